// The numerical toolkit shared by every area: directory creation, unit
// conversions, finite differences, quadrature, interpolation, extrema and
// phase unwrapping.
//
// Fatal errors are reported through errorexit / errorexits (RunState.cpp),
// which throw FatalError.
#include "Orvalis.h"
#include "internal/RunState.h"
#include "internal/Toolkit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_interp.h>
#include <gsl/gsl_spline.h>

// ===========================================================================
// Numerical toolkit
// ===========================================================================

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

// n! for n = 0..35, exact integers (every entry up to 22! is exactly
// representable; the larger ones are the nearest doubles).
static const double f35[] = {
    1.0,                                          // 0
    1.0,
    2.0,
    6.0,
    24.0,
    120.0,
    720.0,
    5040.0,
    40320.0,
    362880.0,
    3628800.0,                                    // 10
    39916800.0,
    479001600.0,
    6227020800.0,
    87178291200.0,
    1307674368000.0,
    20922789888000.0,
    355687428096000.0,
    6402373705728000.0,
    121645100408832000.0,
    2432902008176640000.0,                        // 20
    51090942171709440000.0,
    1124000727777607680000.0,
    25852016738884976640000.0,
    620448401733239439360000.0,
    15511210043330985984000000.0,
    403291461126605635584000000.0,
    10888869450418352160768000000.0,
    304888344611713860501504000000.0,
    8841761993739701954543616000000.0,
    265252859812191058636308480000000.0,          // 30
    8222838654177922817725562880000000.0,
    263130836933693530167218012160000000.0,
    8683317618811886495518194401280000000.0,
    295232799039604140847618609643520000000.0,
    10333147966386144929666651337523200000000.0,  // 35
};
static_assert(std::size(f35) == 36, "f35 holds 0! .. 35!");

// ln m for m = 1..7 (entry 0 is never read), as needed by the Euler
// logarithm of the multipoles with m <= 7.
static const double Logm[] = {
    0.,
    0.,
    0.6931471805599453094172321,
    1.098612288668109691395245,
    1.386294361119890618834464,
    1.609437912434100374600759,
    1.791759469228055000812477,
    1.945910149055313305105353,
};
static_assert(std::size(Logm) == 8, "Logm holds ln 0 (unused) .. ln 7");

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

// Create directory `name` with every missing parent, through mkdir(2) (no
// shell). Components that already exist as directories are accepted.
// Returns 0 on success, -1 when a component cannot be created or exists as
// something other than a directory (errno tells why).
int system_mkdir(const char *name) {
  if (name == nullptr || name[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  const std::string path(name);
  // Each prefix that ends just before a '/' (and the whole path) is one
  // component; a leading '/' and repeated slashes produce empty or
  // already-handled prefixes.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    if (path[pos - 1] == '/') continue;  // "a//b" or trailing slash
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0777) == 0) continue;
    if (errno != EEXIST) return -1;
    struct stat st;
    if (stat(part.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
  }
  return 0;
}

// Print the current local date and time, in the calendar form
// "Www Mmm dd hh:mm:ss yyyy\n", to standard output. A library function: no
// stage of the run calls it.
void print_date_time() {
  std::time_t now = std::time(nullptr);
  struct tm local;
  char text[64];
  if (localtime_r(&now, &local) == nullptr || asctime_r(&local, text) == nullptr) return;
  std::printf("%s", text);
}

// ---------------------------------------------------------------------------
// Small formulas
// ---------------------------------------------------------------------------

// n! for n >= 0: tabulated up to 35!, above that n (n-1)! recursively.
// Fatal for n < 0.
double fact(int n) {
  if (n < 0) errorexit(__FILE__, __LINE__, " computing a negative factorial.\n");
  if (n <= 35) return f35[n];
  return n * fact(n - 1);
}

// Euler logarithm of the tail factors, eulerlog_m(x) = gamma_E + ln(2 m) +
// 1/2 ln x (Damour, Iyer & Nagar 2009, arXiv:0811.2069, Eq. 18); x is the
// frequency parameter (> 0), m the azimuthal number (>= 1).
double Eulerlog(const double x, const int m) {
  const double logm = (m >= 1 && m <= 7) ? Logm[m] : std::log(static_cast<double>(m));
  return EulerGamma_Log2 + logm + 0.5 * std::log(x);
}

// Symmetric mass ratio nu = q/(1+q)^2 of the mass ratio q = m1/m2 > 0; 0 for
// q <= 0.
double q_to_nu(const double q) {
  if (q <= 0.) return 0.;
  return q / ((1. + q) * (1. + q));
}

// Mass fraction X1 = m1/M >= 1/2 of the symmetric mass ratio 0 <= nu <= 1/4.
// Fatal outside that range.
double nu_to_X1(const double nu) {
  if (nu < 0. || nu > 0.25) errorexit(__FILE__, __LINE__, "sym mass ratio is defined 0<= nu <= 1/4.");
  return 0.5 * (1. + std::sqrt(1. - 4. * nu));
}

// Geometric time units per second for a total mass M [M_sun]: 1/(M T_sun).
double time_units_factor(double M) { return 1. / (M * MSUN_S); }

// A time t [s] in units of the total mass M [M_sun].
double time_units_conversion(double M, double t) { return t / (M * MSUN_S); }

// Kepler separation [M] of a binary of total mass M [M_sun] whose
// gravitational-wave frequency is fHz [Hz]: the orbital frequency is half the
// wave frequency, M Omega = pi fHz M T_sun, and r0 = (M Omega)^(-2/3).
double radius0(double M, double fHz) {
  const double Omega = fHz * M * MSUN_S * 2. * Pi * 0.5;
  return std::cbrt(1. / (Omega * Omega));
}

// ---------------------------------------------------------------------------
// Finite differences and quadrature
// ---------------------------------------------------------------------------

// First derivative of n >= 5 samples f spaced dx, fourth order: centred
// five-point stencil inside, one-sided five-point stencils at the two
// points of each end. Writes df[0..n-1]; returns 0. Fatal for n < 5.
int D0(double *f, double dx, int n, double *df) {
  if (n < 5) errorexit(__FILE__, __LINE__, "D0: a five-point derivative needs at least 5 points");
  const double oo12dx = 1. / (12. * dx);
  for (int i = 2; i < n - 2; i++)
    df[i] = (f[i - 2] - 8. * f[i - 1] + 8. * f[i + 1] - f[i + 2]) * oo12dx;
  df[0] = (-25. * f[0] + 48. * f[1] - 36. * f[2] + 16. * f[3] - 3. * f[4]) * oo12dx;
  df[1] = (-3. * f[0] - 10. * f[1] + 18. * f[2] - 6. * f[3] + f[4]) * oo12dx;
  df[n - 2] = (3. * f[n - 1] + 10. * f[n - 2] - 18. * f[n - 3] + 6. * f[n - 4] - f[n - 5]) * oo12dx;
  df[n - 1] =
      (25. * f[n - 1] - 48. * f[n - 2] + 36. * f[n - 3] - 16. * f[n - 4] + 3. * f[n - 5]) * oo12dx;
  return 0;
}

// Second derivative of n >= 6 samples f spaced dx, fourth order: centred
// five-point stencil inside, one-sided six-point stencils at the two points
// of each end. Writes d2f[0..n-1]; returns 0. Fatal for n < 6.
int D2(double *f, double dx, int n, double *d2f) {
  if (n < 6) errorexit(__FILE__, __LINE__, "D2: a six-point second derivative needs at least 6 points");
  const double oo12dx2 = 1. / (12. * dx * dx);
  for (int i = 2; i < n - 2; i++)
    d2f[i] = (-f[i - 2] + 16. * f[i - 1] - 30. * f[i] + 16. * f[i + 1] - f[i + 2]) * oo12dx2;
  d2f[0] = (45. * f[0] - 154. * f[1] + 214. * f[2] - 156. * f[3] + 61. * f[4] - 10. * f[5]) *
           oo12dx2;
  d2f[1] = (10. * f[0] - 15. * f[1] - 4. * f[2] + 14. * f[3] - 6. * f[4] + f[5]) * oo12dx2;
  d2f[n - 2] = (10. * f[n - 1] - 15. * f[n - 2] - 4. * f[n - 3] + 14. * f[n - 4] - 6. * f[n - 5] +
                f[n - 6]) *
               oo12dx2;
  d2f[n - 1] = (45. * f[n - 1] - 154. * f[n - 2] + 214. * f[n - 3] - 156. * f[n - 4] +
                61. * f[n - 5] - 10. * f[n - 6]) *
               oo12dx2;
  return 0;
}

// First derivative of n >= 2 samples f on the grid x (any spacing), second
// order inside (centred secant), first order at the ends. Returns 0. Fatal
// for n < 2.
int D0_x_2(double *f, double *x, int n, double *df) {
  if (n < 2) errorexit(__FILE__, __LINE__, "D0_x_2: a derivative needs at least 2 points");
  for (int i = 1; i < n - 1; i++) df[i] = (f[i + 1] - f[i - 1]) / (x[i + 1] - x[i - 1]);
  df[0] = (f[0] - f[1]) / (x[0] - x[1]);
  df[n - 1] = (f[n - 2] - f[n - 1]) / (x[n - 2] - x[n - 1]);
  return 0;
}

// Derivative at node x[i] (0 <= i <= 4) of the j-th Lagrange basis
// polynomial of the five nodes x[0..4] (distinct).
double l_deriv(double *x, int i, int j) {
  double Pj = 1.;
  for (int k = 0; k < 5; k++)
    if (k != j) Pj *= x[j] - x[k];
  if (i != j) {
    double num = 1.;
    for (int k = 0; k < 5; k++)
      if (k != i && k != j) num *= x[i] - x[k];
    return num / Pj;
  }
  double sum = 0.;
  for (int l = 0; l < 5; l++) {
    if (l == j) continue;
    double prod = 1.;
    for (int k = 0; k < 5; k++)
      if (k != j && k != l) prod *= x[j] - x[k];
    sum += prod;
  }
  return sum / Pj;
}

// Derivative at node x[i] (0 <= i <= 4) of the quartic through the five
// points (x[k], y[k]).
double d4(double *x, double *y, int i) {
  double d = 0.;
  for (int j = 0; j < 5; j++) d += l_deriv(x, i, j) * y[j];
  return d;
}

// First derivative of n >= 5 samples f on the grid x (any spacing, strictly
// monotonic), fourth order: each point uses the quartic through five
// consecutive points, centred inside and one-sided at the two points of each
// end. Returns 0. Fatal for n < 5.
int D0_x_4(double *f, double *x, int n, double *df) {
  if (n < 5) errorexit(__FILE__, __LINE__, "D0_x_4: a five-point derivative needs at least 5 points");
  df[0] = d4(x, f, 0);
  df[1] = d4(x, f, 1);
  for (int i = 2; i < n - 2; i++) df[i] = d4(x + i - 2, f + i - 2, 2);
  df[n - 2] = d4(x + n - 5, f + n - 5, 3);
  df[n - 1] = d4(x + n - 5, f + n - 5, 4);
  return 0;
}

// Cumulative trapezoidal integral of f over the grid x (unit spacing when x
// is null): sum[0] = 0, sum[i] = integral from x[0] to x[i]. Returns
// sum[n-1] (0 when n < 2; nothing is written for n < 1).
double cumtrapz(double *f, double *x, const int n, double *sum) {
  if (n < 1) return 0.;
  sum[0] = 0.;
  if (x != nullptr) {
    for (int i = 0; i < n - 1; i++) sum[i + 1] = sum[i] + (x[i + 1] - x[i]) * 0.5 * (f[i + 1] + f[i]);
  } else {
    for (int i = 0; i < n - 1; i++) sum[i + 1] = sum[i] + 0.5 * (f[i + 1] + f[i]);
  }
  return sum[n - 1];
}

// Cumulative integral of f over the strictly increasing grid x (n >= 4),
// third order: each interval integrates the cubic through its two end points
// and their two neighbours (at the ends, the cubic through the first or the
// last four points), so cubics are integrated exactly on any grid.
// sum[0] = 0, sum[i] = integral from x[0] to x[i]. Returns sum[n-1]. Fatal
// for n < 4.
double cumint3(double *f, double *x, const int n, double *sum) {
  if (n < 4) errorexit(__FILE__, __LINE__, "cumint3: a cubic quadrature needs at least 4 points");
  // Padded copies: the outer neighbours of the end intervals are x[3] on the
  // left and x[n-4] on the right, which keeps the end cubics inside the data.
  std::vector<double> X(n + 2), F(n + 2);
  for (int k = 0; k < n; k++) {
    X[k + 1] = x[k];
    F[k + 1] = f[k];
  }
  X[0] = x[3];
  F[0] = f[3];
  X[n + 1] = x[n - 4];
  F[n + 1] = f[n - 4];

  sum[0] = 0.;
  for (int i = 0; i < n - 1; i++) {
    const double fm = F[i], f0 = F[i + 1], f1 = F[i + 2], f2 = F[i + 3];
    const double h = X[i + 2] - X[i + 1];
    const double hm = X[i + 1] - X[i];
    const double hp = X[i + 3] - X[i + 2];
    const double N = h * hp * (2. * hp + h) * (h + hp) * (f0 - fm) -
                     (3. * h + 2. * hm + 2. * hp) * (hp - hm) * hm * hp * (f1 - f0) -
                     hm * h * (2. * hm + h) * (hm + h) * (f2 - f1);
    const double Dn = hm * hp * (hm + h) * (h + hp) * (hm + h + hp);
    sum[i + 1] = sum[i] + h * (f0 + f1) / 2. + (h * h / 12.) * N / Dn;
  }
  return sum[n - 1];
}

// ---------------------------------------------------------------------------
// Cubic splines
// ---------------------------------------------------------------------------

namespace {

// A natural cubic spline through n knots with its accelerator, freed on
// every path (including a fatal error thrown while it is alive).
struct NaturalSpline {
  gsl_spline *spline = nullptr;
  gsl_interp_accel *acc = nullptr;

  NaturalSpline(const double *t, const double *y, int n) {
    if (n < 0) n = 0;
    spline = gsl_spline_alloc(gsl_interp_cspline, static_cast<size_t>(n));
    if (spline == nullptr) {
      char msg[STRLEN];
      std::snprintf(msg, sizeof msg,
                    "cubic spline of %d knots cannot be built (a natural cubic spline needs at "
                    "least 3): %s",
                    n, gsl_last_error());
      errorexit(__FILE__, __LINE__, msg);
    }
    acc = gsl_interp_accel_alloc();
    if (acc == nullptr) {
      release();
      errorexit(__FILE__, __LINE__, "Out of memory");
    }
    if (const int status = gsl_spline_init(spline, t, y, static_cast<size_t>(n));
        status != GSL_SUCCESS) {
      char msg[STRLEN];
      if (status == GSL_ENOMEM)  // the tridiagonal solve's working space
        std::snprintf(msg, sizeof msg,
                      "out of memory: cubic spline of %d knots cannot be built (its working "
                      "space of %.0f MiB could not be allocated)",
                      n, 4. * n * sizeof(double) / (1024. * 1024.));
      else
        std::snprintf(msg, sizeof msg,
                      "cubic spline of %d knots cannot be built (abscissae must increase "
                      "strictly): %s",
                      n, gsl_last_error());
      release();
      errorexit(__FILE__, __LINE__, msg);
    }
  }
  ~NaturalSpline() { release(); }
  NaturalSpline(const NaturalSpline &) = delete;
  NaturalSpline &operator=(const NaturalSpline &) = delete;

  void release() {
    if (acc) gsl_interp_accel_free(acc);
    if (spline) gsl_spline_free(spline);
    acc = nullptr;
    spline = nullptr;
  }
};

}  // namespace

// Value at x[i] of a natural cubic spline built over [xmin, xmax]. A point
// that lies outside by rounding only (a uniform grid whose last node
// overshoots the data by a few ulps) is evaluated at the nearest end; any
// other point outside is fatal.
static double gsl_spline_eval_omp(const gsl_spline *spline, double *x, gsl_interp_accel *acc,
                                  int i) {
  double xi = x[i];
  const double xmin = spline->interp->xmin, xmax = spline->interp->xmax;
  const double slack = 1e-12 * (std::fabs(xmin) + std::fabs(xmax));
  if (xi < xmin && xi >= xmin - slack) xi = xmin;
  if (xi > xmax && xi <= xmax + slack) xi = xmax;
  double y;
  if (gsl_spline_eval_e(spline, xi, acc, &y) != GSL_SUCCESS) {
    char msg[STRLEN];
    std::snprintf(msg, sizeof msg, "spline evaluated at %.17g outside its knots [%.17g, %.17g]", xi,
                  xmin, xmax);
    errorexit(__FILE__, __LINE__, msg);
  }
  return y;
}

// Natural cubic spline through the n >= 3 knots (t[k], y[k]) (t strictly
// increasing), evaluated at the ni points ti (inside [t[0], t[n-1]]) into
// yi. Fatal for fewer than 3 knots, non-increasing t or a point outside.
void interp_spline(double *t, double *y, int n, double *ti, int ni, double *yi) {
  NaturalSpline s(t, y, n);
  for (int k = 0; k < ni; k++) yi[k] = gsl_spline_eval_omp(s.spline, ti, s.acc, k);
}

// As interp_spline, evaluating point after point through gsl_spline_eval_omp.
void interp_spline_omp(double *t, double *y, int n, double *ti, int ni, double *yi) {
  NaturalSpline s(t, y, n);
  for (int k = 0; k < ni; k++) yi[k] = gsl_spline_eval_omp(s.spline, ti, s.acc, k);
}

// As interp_spline, but every point at or beyond either end knot
// (ti <= t[0] or ti >= t[n-1]) gets 0 instead of a spline value.
void interp_spline_checklim(double *t, double *y, int n, double *ti, int ni, double *yi) {
  NaturalSpline s(t, y, n);
  const double tmin = t[0], tmax = t[n - 1];
  for (int k = 0; k < ni; k++) {
    if (ti[k] <= tmin || ti[k] >= tmax)
      yi[k] = 0.;
    else
      yi[k] = gsl_spline_eval_omp(s.spline, ti, s.acc, k);
  }
}

// The c coefficient at each knot but the last is half the spline's second
// derivative there (GSL: y'' = 2 c_i + 6 d_i (x - x_i)), read from GSL's
// own spline so that the coefficients are its bit for bit; c vanishes at
// the last knot of a natural spline.
SplineWalk::SplineWalk(const double *x, const double *y, const double *z, int n)
    : x_(x), n_(n), ns_(z ? 2 : 1) {
  s_[0].y = y;
  s_[1].y = z;
  for (int k = 0; k < ns_; k++) {
    Series &q = s_[k];
    NaturalSpline s(x, q.y, n);
    try {
      q.c2.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
      errorexit(__FILE__, __LINE__, "Out of memory.");
    }
    for (int i = 0; i + 1 < n; i++) {
      double ypp;
      if (gsl_spline_eval_deriv2_e(s.spline, x[i], s.acc, &ypp) != GSL_SUCCESS)
        errorexit(__FILE__, __LINE__, "cubic spline: no second derivative at a knot");
      q.c2[i] = 0.5 * ypp;
    }
    q.c2[n - 1] = 0.;
  }
  locate(x[0]);
}

// Moves to the interval of xi (GSL's: the last knot at or below xi, at most
// the last but one) and returns xi, clamped to the knots' range when it is
// outside by rounding only (the slack of gsl_spline_eval_omp).
double SplineWalk::locate(double xi) {
  const double xmin = x_[0], xmax = x_[n_ - 1];
  if (xi < xmin || xi > xmax) {
    const double slack = 1e-12 * (std::fabs(xmin) + std::fabs(xmax));
    if (xi < xmin && xi >= xmin - slack)
      xi = xmin;
    else if (xi > xmax && xi <= xmax + slack)
      xi = xmax;
    else {
      char msg[STRLEN];
      std::snprintf(msg, sizeof msg, "spline evaluated at %.17g outside its knots [%.17g, %.17g]",
                    xi, xmin, xmax);
      errorexit(__FILE__, __LINE__, msg);
    }
  }
  if (xi < x_[j_]) j_ = 0;  // a step back: walk again from the start
  while (j_ < n_ - 2 && xi >= x_[j_ + 1]) j_++;
  // GSL's cspline coefficients of the interval, in its arithmetic
  const double x_hi = x_[j_ + 1];
  xlo_ = x_[j_];
  const double dx = x_hi - xlo_;
  for (int k = 0; k < ns_; k++) {
    Series &q = s_[k];
    q.ylo = q.y[j_];
    const double dy = q.y[j_ + 1] - q.ylo;
    const double c_i = q.c2[j_], c_ip1 = q.c2[j_ + 1];
    q.b = (dy / dx) - dx * (c_ip1 + 2.0 * c_i) / 3.0;
    q.c = c_i;
    q.d = (c_ip1 - c_i) / (3.0 * dx);
  }
  // the last interval also holds its right end
  xhi_ = (j_ == n_ - 2) ? std::nextafter(x_hi, HUGE_VAL) : x_hi;
  return xi;
}

// ---------------------------------------------------------------------------
// Barycentric Lagrange interpolation (Berrut & Trefethen 2004, SIAM Rev. 46,
// 501, second form)
// ---------------------------------------------------------------------------

// Barycentric weights omega_i = 1 / prod_{j != i} (x_i - x_j) of n nodes.
void baryc_weights(int n, double *x, double *omega) {
  for (int i = 0; i < n; i++) {
    double p = 1.;
    for (int j = 0; j < n; j++)
      if (j != i) p *= x[i] - x[j];
    omega[i] = 1. / p;
  }
}

// Interpolating polynomial of the n points (x_i, f_i) at xx, from the
// weights omega. Within 1e-12 of a node the node's value is returned as it
// is; NaN for n < 1.
double baryc_f_weights(double xx, int n, double *f, double *x, double *omega) {
  double num = 0., den = 0.;
  for (int i = 0; i < n; i++) {
    const double d = xx - x[i];
    if (std::fabs(d) <= 1e-12) return f[i];
    const double w = omega[i] / d;
    num += w * f[i];
    den += w;
  }
  return num / den;
}

// As baryc_f_weights, computing the weights itself.
double baryc_f(double xx, int n, double *f, double *x) {
  if (n < 1) return std::numeric_limits<double>::quiet_NaN();  // the empty interpolant, 0/0
  // Local interpolation uses a handful of nodes; keep those on the stack.
  double small[16];
  std::vector<double> large;
  double *omega = small;
  if (n > static_cast<int>(std::size(small))) {
    large.resize(n);
    omega = large.data();
  }
  baryc_weights(n, x, omega);
  return baryc_f_weights(xx, n, f, x, omega);
}

// ---------------------------------------------------------------------------
// Search, local interpolation, extrema
// ---------------------------------------------------------------------------

// First index of a stencil of 2 o points of the ascending grid xp[0..n-1]
// around x, o points at or below x and o above it, clamped to 0..n-2o. For
// o = 0: the index of the first point greater than x (n if none); for o = 1:
// the last point not greater than x, clamped to 0..n-2. Fatal if 2 o > n.
int find_point_bisection(double x, int n, double *xp, int o) {
  if (2 * o > n) errorexit(__FILE__, __LINE__, "not enough point to interpolate");
  if (o > 0) {
    if (x <= xp[o - 1]) return 0;
    if (x > xp[n - o]) return n - 2 * o;
  }
  // Invariant: xp[lo] <= x < xp[hi] with the outer sentinels never read.
  int lo = o - 1, hi = n - o;
  while (hi - 1 != lo) {
    const int mid = (lo + hi) / 2;
    if (xp[mid] > x)
      hi = mid;
    else
      lo = mid;
  }
  return lo - o + 1;
}

// Lagrange interpolation of order points (lowered to nx when larger) of the
// ascending grid x around xx, f the values. The stencil is centred on xx
// and kept inside the grid.
double interp1d(const int order, double xx, int nx, double *f, double *x) {
  const int n = std::min(order, nx);
  if (n < 1) return std::numeric_limits<double>::quiet_NaN();  // no point to interpolate from
  int start = find_point_bisection(xx, nx, x, n / 2);
  // An odd order starts where order - 1 points would; near the upper end
  // that would leave the grid.
  start = std::max(0, std::min(start, nx - n));
  return baryc_f(xx, n, f + start, x + start);
}

// Abscissa of the extremum of n = 3, 5 or 7 samples f spaced dx whose
// central sample (index (n-1)/2) lies at x0: one Newton step on the
// centred-difference slope, x0 - dx D1/D2 (x0 when the curvature vanishes).
// With fmax non-null (n = 3 or 5 only), *fmax receives the Lagrange
// polynomial through the stencil at that abscissa. Fatal for other n, or for
// n = 7 with fmax.
double find_max(const int n, double dx, double x0, double *f, double *fmax) {
  if (n != 3 && n != 5 && n != 7) errorexit(__FILE__, __LINE__, "Implemented only n = 3,5,7");
  const int c = (n - 1) / 2;
  // D1, D2 are the same multiple of dx f' and dx^2 f''.
  double D1, D2;
  if (n == 3) {
    D1 = 0.5 * (f[c + 1] - f[c - 1]);
    D2 = f[c - 1] - 2. * f[c] + f[c + 1];
  } else if (n == 5) {
    D1 = 8. * (f[c + 1] - f[c - 1]) - f[c + 2] + f[c - 2];
    D2 = 16. * (f[c + 1] + f[c - 1]) - 30. * f[c] - (f[c + 2] + f[c - 2]);
  } else {
    D1 = (45. * (f[c + 1] - f[c - 1]) - 9. * (f[c + 2] - f[c - 2]) + f[c + 3] - f[c - 3]) / 60.;
    D2 = (270. * (f[c + 1] + f[c - 1]) - 490. * f[c] - 27. * (f[c + 2] + f[c - 2]) +
          2. * (f[c + 3] + f[c - 3])) /
         180.;
  }
  const double xmax = (D2 == 0.) ? x0 : x0 - dx * D1 / D2;
  if (fmax != nullptr) {
    if (n == 7) errorexit(__FILE__, __LINE__, "Implemented only n = 3,5");
    // Lagrange polynomial through the nodes s = -c..c (in units of dx).
    const double s = (xmax - x0) / dx;
    double val = 0.;
    for (int j = -c; j <= c; j++) {
      double L = 1.;
      for (int k = -c; k <= c; k++)
        if (k != j) L *= (s - k) / static_cast<double>(j - k);
      val += L * f[c + j];
    }
    *fmax = val;
  }
  return xmax;
}

// Abscissa of the extremum of five samples f on the non-uniform grid x: one
// Newton step from x[2] on the slope of the centred secants.
double find_max_grid(double *x, double *f) {
  const double h0 = x[1] - x[0], h1 = x[2] - x[1], h2 = x[3] - x[2], h3 = x[4] - x[3];
  const double D1 = 0.5 * (f[3] - f[2]) / h2 + 0.5 * (f[2] - f[1]) / h1;
  const double D2 = 0.25 * ((f[3] - f[2]) / h2 - (f[1] - f[0]) / h0) / h1 +
                    0.25 * ((f[4] - f[3]) / h3 - (f[2] - f[1]) / h1) / h2;
  return x[2] - D1 / D2;
}

// ---------------------------------------------------------------------------
// Phase unwrapping (in place; each decision uses the uncorrected neighbours)
// ---------------------------------------------------------------------------

// Unwrap a phase that increases: every decrease counts as one wrap of 2 pi.
void unwrap(double *p, const int size) {
  if (size < 2) return;
  double s = 0.;
  double prev = p[0];
  for (int i = 1; i < size; i++) {
    const double cur = p[i];
    if (cur < prev) s += TwoPi;
    prev = cur;
    p[i] = cur + s;
  }
}

// Unwrap a phase of either sense: a rise above 2 pi counts as a wrap
// downwards, a fall below -pi as a wrap upwards.
void unwrap_HM(double *p, const int size) {
  if (size < 2) return;
  double s = 0.;
  double prev = p[0];
  for (int i = 1; i < size; i++) {
    const double cur = p[i];
    if (cur > prev + TwoPi)
      s -= TwoPi;
    else if (cur < prev - Pi)
      s += TwoPi;
    prev = cur;
    p[i] = cur + s;
  }
}

// Unwrap p by the cycle count of the continuous proxy phase r: with
// n_i = floor((r_i - r_0)/2 pi), p_i is moved by whole cycles into
// [p_0 + 2 pi n_i, p_0 + 2 pi (n_i + 1)). With shift0, p is first shifted so
// that it starts at r_0.
void unwrap_proxy(double *p, double *r, const int size, const int shift0) {
  if (size < 1) return;
  std::vector<int> n;
  try {
    n.resize(size);
  } catch (const std::bad_alloc &) {
    errorexit(__FILE__, __LINE__, "Out of memory");
  }
  for (int i = 0; i < size; i++) n[i] = static_cast<int>(std::floor((r[i] - r[0]) / TwoPi));
  if (shift0) {
    const double shift = r[0] - p[0];
    for (int i = 0; i < size; i++) p[i] += shift;
  }
  const double p0 = p[0];
  for (int i = 0; i < size; i++) {
    const double q = p[i] + TwoPi * n[i];
    const double m = std::floor((q - p0) / TwoPi);
    p[i] = q + TwoPi * (n[i] - m);
  }
}
