// Utils: the numerical toolkit shared by every area (directory creation,
// unit conversions, finite differences, quadrature, interpolation, extrema,
// phase unwrapping), the growable series records of the dynamics and the
// waveform with their text files, and the polarisations built from the
// multipoles in the time and the frequency domain.
//
// Fatal errors are reported through errorexit / errorexits (Orvalis.cpp),
// which throw FatalError. Records own their arrays in std::vector members;
// the raw pointers of a record always point into those vectors and are
// re-pointed after every change of length.
#include "Orvalis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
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

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

// Temporaries being written, for output_files_remove_temporaries: a fixed
// table (a signal handler may neither lock nor allocate). A name is
// registered before the file is created and cleared only after it has been
// renamed or removed, so a signal at any moment finds it (unlinking a name
// that no longer exists is harmless: the names are unique). More writers at
// once than slots only lose the clean-up on a signal, never the atomicity of
// the files.
namespace {
constexpr int kTempSlots = 64;
constexpr size_t kTempPath = 2 * STRLEN + 96;
std::atomic<bool> temp_used[kTempSlots];
char temp_path[kTempSlots][kTempPath];

int temp_register(const std::string &path) {
  if (path.size() >= kTempPath) return -1;
  for (int s = 0; s < kTempSlots; s++) {
    bool expected = false;
    // claim: false -> true, then fill; the handler skips a slot whose path
    // is still empty
    if (!temp_used[s].compare_exchange_strong(expected, true)) continue;
    std::memcpy(temp_path[s], path.c_str(), path.size() + 1);
    return s;
  }
  return -1;
}

void temp_unregister(int s) {
  if (s < 0) return;
  temp_path[s][0] = '\0';
  temp_used[s].store(false);
}

std::atomic<unsigned> temp_counter{0};
}  // namespace

void output_files_remove_temporaries() {
  for (int s = 0; s < kTempSlots; s++)
    if (temp_used[s].load() && temp_path[s][0] != '\0') unlink(temp_path[s]);
}

OutputFile::OutputFile(const char *path) : target(path ? path : "") {
  const size_t slash = target.rfind('/');
  const std::string dir = (slash == std::string::npos) ? std::string() : target.substr(0, slash + 1);
  const std::string base = (slash == std::string::npos) ? target : target.substr(slash + 1);
  if (base.empty()) errorexits(__FILE__, __LINE__, "error opening file %s", target.c_str());
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    char tag[96];
    std::snprintf(tag, sizeof tag, ".%ld-%ld-%u.tmp", static_cast<long>(getpid()),
                  static_cast<long>(gettid()), temp_counter.fetch_add(1));
    temporary = dir + "." + base + tag;
    slot = temp_register(temporary);
    // 0666 minus the umask: the permissions a plain fopen would give
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int err = errno;
    temp_unregister(slot);
    slot = -1;
    errno = err;
    if (err != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    char msg[64 + 2 * STRLEN];
    std::snprintf(msg, sizeof msg, "error opening file %s: %s", target.c_str(), std::strerror(err));
    temporary.clear();
    errorexit(__FILE__, __LINE__, msg);
  }
  fp = fdopen(fd, "w");
  if (fp == nullptr) {
    const int err = errno;
    close(fd);
    fail(err);
  }
}

OutputFile::~OutputFile() { discard(); }

// Close and remove the temporary (nothing happens after commit()).
void OutputFile::discard() {
  if (temporary.empty()) return;
  if (fp) std::fclose(fp);
  fp = nullptr;
  unlink(temporary.c_str());
  temp_unregister(slot);
  slot = -1;
  temporary.clear();
}

void OutputFile::fail(int err) {
  discard();
  char msg[64 + 2 * STRLEN];
  std::snprintf(msg, sizeof msg, "error writing file %s: %s", target.c_str(),
                std::strerror(err ? err : EIO));
  errorexit(__FILE__, __LINE__, msg);
}

void OutputFile::printf(const char *fmt, ...) {
  if (fp == nullptr) fail(EBADF);
  va_list ap;
  va_start(ap, fmt);
  errno = 0;
  const int n = std::vfprintf(fp, fmt, ap);
  va_end(ap);
  if (n < 0) fail(errno);
}

void OutputFile::write(const char *text, size_t n) {
  if (fp == nullptr) fail(EBADF);
  errno = 0;
  if (n > 0 && std::fwrite(text, 1, n, fp) != n) fail(errno);
}

void OutputFile::commit() {
  if (fp == nullptr) fail(EBADF);
  errno = 0;
  if (std::fflush(fp) != 0 || std::ferror(fp)) fail(errno);
  // on disk before it replaces the old file: a crash right after the
  // rename must not leave an empty file in its place
  if (fsync(fileno(fp)) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
  std::FILE *f = fp;
  fp = nullptr;
  if (std::fclose(f) != 0) fail(errno);
  if (std::rename(temporary.c_str(), target.c_str()) != 0) fail(errno);
  temp_unregister(slot);
  slot = -1;
  temporary.clear();
}

// Print the current local date and time, in the calendar form
// "Www Mmm dd hh:mm:ss yyyy\n", to standard output.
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
    if (gsl_spline_init(spline, t, y, static_cast<size_t>(n)) != GSL_SUCCESS) {
      char msg[STRLEN];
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
double gsl_spline_eval_omp(const gsl_spline *spline, double *x, gsl_interp_accel *acc, int i) {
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

// ===========================================================================
// Series containers
// ===========================================================================

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

// Resize one series array to exactly `size` entries (the contents up to the
// smaller length survive). Fatal when memory runs out or the length is
// negative.
static void series_resize(std::vector<double> &v, int size) {
  if (size < 0) errorexit(__FILE__, __LINE__, "negative series length");
  try {
    v.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc &) {
    errorexit(__FILE__, __LINE__, "Out of memory.");
  } catch (const std::length_error &) {
    errorexit(__FILE__, __LINE__, "Out of memory.");
  }
}

// Release an array's storage altogether.
static void series_release(std::vector<double> &v) { std::vector<double>().swap(v); }

// Record names are short literals; a longer one is cut at the buffer.
static void copy_name(char *dst, const char *name) {
  std::snprintf(dst, STRLEN, "%s", name ? name : "");
}

// The parameter record the containers read (mask lists, output directory,
// file headers); fatal when no run has set it.
static EOBParameters *run_pars() {
  if (EOBPars == nullptr)
    errorexit(__FILE__, __LINE__, "series containers need the parameter record (EOBPars not set)");
  return EOBPars;
}

// Multipole mask of a series: a copy of the KMAX flags of `given`, or when
// none are given those of the configured run's list use_mode_lm (the listed
// slots; none for an empty list or the list {-1}).
static void series_mask(const int *given, int *kmask) {
  if (given != nullptr) {
    for (int k = 0; k < KMAX; k++) kmask[k] = given[k] != 0;
    return;
  }
  EOBParameters *p = run_pars();
  set_multipolar_idx_mask(kmask, KMAX, p->use_mode_lm, p->use_mode_lm_size, 0);
}

// Compose an output path into buf (capacity cap). A path that does not fit
// is rejected like a file that cannot be opened.
static void compose_path(char *buf, size_t cap, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static void compose_path(char *buf, size_t cap, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, cap, fmt, ap);
  va_end(ap);
  if (n >= 0 && static_cast<size_t>(n) < cap) return;
  std::string full;
  if (n > 0) {
    full.resize(static_cast<size_t>(n));
    va_start(ap, fmt);
    std::vsnprintf(full.data(), full.size() + 1, fmt, ap);
    va_end(ap);
  }
  errorexits(__FILE__, __LINE__, "error opening file %s", full.c_str());
}


// Uniform grid x0 + i dx, i = 0..size-1.
static std::vector<double> uniform_grid(int size, double x0, double dx) {
  std::vector<double> x;
  series_resize(x, size);
  for (int i = 0; i < size; i++) x[i] = x0 + i * dx;
  return x;
}

// Spline of (x, y) of length n onto the grid xi of the new length.
static std::vector<double> resample(double *x, double *y, int n, std::vector<double> &xi) {
  std::vector<double> yi;
  series_resize(yi, static_cast<int>(xi.size()));
  interp_spline_omp(x, y, n, xi.data(), static_cast<int>(xi.size()), yi.data());
  return yi;
}

static void Dynamics_point(Dynamics *dyn) {
  dyn->time = dyn->time_store.data();
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) dyn->data[v] = dyn->data_store[v].data();
}

static void Waveform_point(Waveform *w) {
  double **p[5] = {&w->time, &w->real, &w->imag, &w->ampli, &w->phase};
  for (int j = 0; j < 5; j++) *p[j] = w->store[j].data();
}

static void WaveformFD_point(WaveformFD *w) {
  double **p[7] = {&w->freq, &w->preal, &w->pimag, &w->creal, &w->cimag, &w->ampli, &w->phase};
  for (int j = 0; j < 7; j++) *p[j] = w->store[j].data();
}

static void Waveform_lm_point(Waveform_lm *w) {
  w->time = w->time_store.data();
  for (int k = 0; k < KMAX; k++) {
    w->ampli[k] = w->kmask[k] ? w->ampli_store[k].data() : nullptr;
    w->phase[k] = w->kmask[k] ? w->phase_store[k].data() : nullptr;
  }
}

// F and Fdot are pointed only while they hold storage (the resampling onto
// the uniform grid releases them).
static void WaveformFD_lm_point(WaveformFD_lm *w) {
  w->freq = w->freq_store.data();
  for (int k = 0; k < KMAX; k++) {
    const bool on = w->kmask[k] != 0;
    w->ampli[k] = on ? w->ampli_store[k].data() : nullptr;
    w->phase[k] = on ? w->phase_store[k].data() : nullptr;
    w->F[k] = (on && !w->F_store[k].empty()) ? w->F_store[k].data() : nullptr;
    w->Fdot[k] = (on && !w->Fdot_store[k].empty()) ? w->Fdot_store[k].data() : nullptr;
  }
}

// ---------------------------------------------------------------------------
// Grids and multipole masks
// ---------------------------------------------------------------------------

// Number of points of the uniform grid t0, t0 + dt, ... that reaches tN:
// the integer part of (tN - t0)/dt + 1.
int get_uniform_size(const double tN, const double t0, const double dt) {
  const double n = (tN - t0) / dt + 1;
  // Truncation of a value outside the int range is undefined; such a grid
  // (a step far too small for the span) could not be held anyway.
  if (!(n > -2147483648.0 && n < 2147483647.0)) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "uniform grid of %g points from %g to %g in steps of %g",
                  n, t0, tN, dt);
    errorexits(__FILE__, __LINE__, "too many points: %s", msg);
  }
  return static_cast<int>(n);
}

// Mask of the n multipole slots listed in idx[0..m-1]. An empty list
// (m <= 0) or the list {-1} sets every entry to `on` (so "all" only for
// on = 1); otherwise the listed slots are 1 and the rest 0 (indices outside
// 0..n-1 are ignored).
void set_multipolar_idx_mask(int *kmask, int n, const int *idx, int m, int on) {
  for (int k = 0; k < n; k++) kmask[k] = 0;
  if (m <= 0 || (m == 1 && idx[0] == -1)) {
    for (int k = 0; k < n; k++) kmask[k] = on;
    return;
  }
  for (int j = 0; j < m; j++)
    if (idx[j] >= 0 && idx[j] < n) kmask[idx[j]] = 1;
}

// Earlier form of the series mask that reads "use_mode_lm" from the
// parameter database: no slot for an empty list or {-1}, else the listed
// slots. The list copy handed out by the database (malloc'd) is freed.
void set_multipolar_idx_mask_old(int *kmask, int n) {
  int m = 0;
  int *idx = par_get_arrayi("use_mode_lm", &m);
  for (int k = 0; k < n; k++) kmask[k] = 0;
  if (!(m <= 0 || (m == 1 && idx[0] == -1))) {
    for (int j = 0; j < m; j++)
      if (idx[j] >= 0 && idx[j] < n) kmask[idx[j]] = 1;
  }
  std::free(idx);
}

// ---------------------------------------------------------------------------
// Dynamics
// ---------------------------------------------------------------------------

// New zeroed dynamics record with the time and the eight columns allocated
// (zeroed) for `size` samples.
void Dynamics_alloc(Dynamics **dyn, int size, const char *name) {
  std::unique_ptr<Dynamics> d(new Dynamics());
  copy_name(d->name, name);
  d->size = size;
  series_resize(d->time_store, size);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) series_resize(d->data_store[v], size);
  Dynamics_point(d.get());
  *dyn = d.release();
}

// Copy the binary's constants and the integration settings of EOBPars into
// the record (the series and noflx are left alone; size, dt, t_stop are the
// run's).
void Dynamics_set_params(Dynamics *dyn) {
  const EOBParameters *p = run_pars();
  dyn->store = 0;
  dyn->M = p->M;
  dyn->nu = p->nu;
  dyn->q = p->q;
  dyn->X1 = p->X1;
  dyn->X2 = p->X2;
  dyn->chi1 = p->chi1;
  dyn->chi2 = p->chi2;
  dyn->S1 = p->S1;
  dyn->S2 = p->S2;
  dyn->S = p->S;
  dyn->Sstar = p->Sstar;
  dyn->a1 = p->a1;
  dyn->a2 = p->a2;
  dyn->aK2 = p->aK2;
  dyn->ecc = p->ecc;
  dyn->r_hyp = p->r_hyp;
  dyn->H_hyp = p->H_hyp;
  dyn->j_hyp = p->j_hyp;
  dyn->C_Q1 = p->C_Q1;
  dyn->C_Q2 = p->C_Q2;
  dyn->C_Oct1 = p->C_Oct1;
  dyn->C_Oct2 = p->C_Oct2;
  dyn->C_Hex1 = p->C_Hex1;
  dyn->C_Hex2 = p->C_Hex2;
  dyn->a6c = p->a6c;
  dyn->cN3LO = p->cN3LO;
  dyn->rLR = p->rLR;
  dyn->rLSO = p->rLSO;
  dyn->rLR_tidal = p->rLR_tidal;
  dyn->kapA2 = p->kapA2;
  dyn->kapA3 = p->kapA3;
  dyn->kapA4 = p->kapA4;
  dyn->kapB2 = p->kapB2;
  dyn->kapB3 = p->kapB3;
  dyn->kapB4 = p->kapB4;
  dyn->kapT2 = p->kapT2;
  dyn->kapT3 = p->kapT3;
  dyn->kapT4 = p->kapT4;
  dyn->khatA2 = p->khatA2;
  dyn->khatB2 = p->khatB2;
  dyn->bar_alph2_1 = p->bar_alph2_1;
  dyn->bar_alph2_2 = p->bar_alph2_2;
  dyn->bar_alph3_1 = p->bar_alph3_1;
  dyn->bar_alph3_2 = p->bar_alph3_2;
  dyn->bar_alph2j_1 = p->bar_alph2j_1;
  // The gravitomagnetic couplings of the dynamics are the record's jap*.
  dyn->kapA2j = p->japA2;
  dyn->kapB2j = p->japB2;
  dyn->kapT2j = p->japT2;
  dyn->pGSF_tidal = p->pGSF_tidal;
  dyn->Mbhf = p->Mbhf;
  dyn->abhf = p->abhf;
  dyn->use_tidal = p->use_tidal;
  dyn->use_spins = p->use_spins;
  dyn->use_tidal_gravitomagnetic = p->use_tidal_gravitomagnetic;
  dyn->size = p->size;
  dyn->dt = p->dt;
  dyn->t_stop = p->ode_tmax;
}

// Resize the time and the eight columns to exactly `size` samples (contents
// up to the smaller length kept). Fatal "Out of memory." on failure.
void Dynamics_push(Dynamics **dyn, int size) {
  Dynamics *d = *dyn;
  series_resize(d->time_store, size);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) series_resize(d->data_store[v], size);
  d->size = size;
  Dynamics_point(d);
}

void Dynamics_free(Dynamics *dyn) { delete dyn; }

// Resample the dynamics on the uniform grid t0 + i dt (i < size) with
// natural cubic splines; renamed when name is not empty. The record is
// unchanged if the spline fails.
void Dynamics_interp(Dynamics *dyn, const int size, const double t0, const double dt,
                     const char *name) {
  std::vector<double> t = uniform_grid(size, t0, dt);
  std::vector<double> col[EOB_DYNAMICS_NVARS];
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) col[v] = resample(dyn->time, dyn->data[v], dyn->size, t);
  dyn->time_store.swap(t);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) dyn->data_store[v].swap(col[v]);
  dyn->size = size;
  if (name && name[0]) copy_name(dyn->name, name);
  dyn->dt = dt;
  Dynamics_point(dyn);
}

// Indices [c, e) of the samples of time[0..n-1] copied for the window
// [to, tn]: from the last sample not after to, up to the last sample not
// after tn; a window reaching past the end stops before the last sample.
static void extract_range(const double *time, int n, double to, double tn, int *c, int *e) {
  if (to > tn) errorexit(__FILE__, __LINE__, "Bad choice of times: tn < to");
  if (n < 1) errorexit(__FILE__, __LINE__, "Nothing to extract, the series is empty");
  if (to > time[n - 1]) errorexit(__FILE__, __LINE__, "Nothing to extract, to > time[size-1]");
  if (tn < time[0]) errorexit(__FILE__, __LINE__, "Nothing to extract, tn < time[0]");
  double *t = const_cast<double *>(time);
  *c = (to <= time[0]) ? 0 : find_point_bisection(to, n, t, 1);
  *e = (tn < time[n - 1]) ? find_point_bisection(tn, n, t, 0) : n - 1;
  if (*e < *c) *e = *c;
}

// New record dynb (named name) with the samples of dyna in the window
// [to, tn]; only the series are copied.
void Dynamics_extract(Dynamics *dyna, const double to, const double tn, Dynamics **dynb,
                      const char *name) {
  int c, e;
  extract_range(dyna->time, dyna->size, to, tn, &c, &e);
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, e - c, name);
  std::copy(dyna->time + c, dyna->time + e, d->time);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++)
    std::copy(dyna->data[v] + c, dyna->data[v] + e, d->data[v]);
  *dynb = d;
}

// Where two series meet at time to: the sample a of `first` that is
// overwritten and the sample s of `second` that is copied there. Returns
// false when to lies outside the join range.
static bool join_range(const double *t1, int n1, const double *t2, int n2, double to, int *a,
                       int *s) {
  if (n1 < 1 || n2 < 1) return false;
  if (to > t2[n2 - 1] || to <= t1[0]) return false;
  *a = find_point_bisection(to, n1, const_cast<double *>(t1), 1);
  const int b = find_point_bisection(to, n2, const_cast<double *>(t2), 1);
  // `first` keeps its samples before a and continues with `second` from b.
  // A time common to both (within 1e-10) then appears exactly once, from
  // `second`. (Starting after it, at b + 1, would drop that time from the
  // joined series altogether and leave a gap of two steps in the resampled
  // merger window.)
  *s = b;
  return true;
}

// Continue the earlier-starting of the two records with the other from time
// to on: it keeps its samples before to and takes the other's from there.
void Dynamics_join(Dynamics *dyna, Dynamics *dynb, double to) {
  Dynamics *first = dyna, *second = dynb;
  if (dynb->size > 0 && dyna->size > 0 && dynb->time[0] < dyna->time[0]) std::swap(first, second);
  int a, s;
  if (!join_range(first->time, first->size, second->time, second->size, to, &a, &s)) return;
  const int add = second->size - s;
  Dynamics_push(&first, a + add);
  std::copy(second->time + s, second->time + s + add, first->time + a);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++)
    std::copy(second->data[v] + s, second->data[v] + s + add, first->data[v] + a);
}

// Write "<output_dir>/<name>.txt": a header naming the columns, then time
// and the eight columns per sample.
void Dynamics_output(Dynamics *dyn) {
  const EOBParameters *p = run_pars();
  char fname[STRLEN];
  compose_path(fname, sizeof fname, "%s/%s.txt", p->output_dir, dyn->name);
  OutputFile f(fname);
  f.printf("# t:0");
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) f.printf(" %s:%d", eob_var[v], v + 1);
  f.printf("\n");
  for (int i = 0; i < dyn->size; i++) {
    f.printf("%.9e", dyn->time[i]);
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) f.printf(" %.12e", dyn->data[v][i]);
    f.printf("\n");
  }
  f.commit();
}

// ---------------------------------------------------------------------------
// Waveform (time-domain polarisations)
// ---------------------------------------------------------------------------

void Waveform_alloc(Waveform **wav, int size, const char *name) {
  std::unique_ptr<Waveform> w(new Waveform());
  copy_name(w->name, name);
  w->size = size;
  for (auto &v : w->store) series_resize(v, size);
  Waveform_point(w.get());
  *wav = w.release();
}

void Waveform_push(Waveform **wav, int size) {
  Waveform *w = *wav;
  for (auto &v : w->store) series_resize(v, size);
  w->size = size;
  Waveform_point(w);
}

void Waveform_free(Waveform *wav) { delete wav; }

// Between real/imaginary and amplitude/phase of h = A e^{-i phi}.
// mode 0: real = A cos(phase), imag = -A sin(phase). mode != 0: A = |h| and
// phase = pi - atan2(imag, real), unwrapped once when unw is set.
void Waveform_rmap(Waveform *h, int mode, int unw) {
  if (mode == 0) {
    for (int i = 0; i < h->size; i++) {
      h->real[i] = h->ampli[i] * std::cos(h->phase[i]);
      h->imag[i] = -h->ampli[i] * std::sin(h->phase[i]);
    }
    return;
  }
  for (int i = 0; i < h->size; i++) {
    h->ampli[i] = std::sqrt(h->real[i] * h->real[i] + h->imag[i] * h->imag[i]);
    h->phase[i] = Pi - std::atan2(h->imag[i], h->real[i]);
  }
  if (unw) unwrap(h->phase, h->size);
}

// Resample real and imaginary parts on the uniform grid t0 + i dt, then
// rebuild amplitude and phase.
void Waveform_interp(Waveform *h, const int size, const double t0, const double dt,
                     const char *name) {
  std::vector<double> t = uniform_grid(size, t0, dt);
  std::vector<double> re = resample(h->time, h->real, h->size, t);
  std::vector<double> im = resample(h->time, h->imag, h->size, t);
  h->store[0].swap(t);
  h->store[1].swap(re);
  h->store[2].swap(im);
  series_resize(h->store[3], size);
  series_resize(h->store[4], size);
  h->size = size;
  if (name && name[0]) copy_name(h->name, name);
  Waveform_point(h);
  Waveform_rmap(h, 1, 0);
}

// Resample amplitude and phase on the uniform grid t0 + i dt, then rebuild
// real and imaginary parts.
void Waveform_interp_ap(Waveform *h, const int size, const double t0, const double dt,
                        const char *name) {
  std::vector<double> t = uniform_grid(size, t0, dt);
  std::vector<double> A = resample(h->time, h->ampli, h->size, t);
  std::vector<double> P = resample(h->time, h->phase, h->size, t);
  h->store[0].swap(t);
  h->store[3].swap(A);
  h->store[4].swap(P);
  series_resize(h->store[1], size);
  series_resize(h->store[2], size);
  h->size = size;
  if (name && name[0]) copy_name(h->name, name);
  Waveform_point(h);
  Waveform_rmap(h, 0, 0);
}

// Header lines of the polarisation files: the binary and the observer.
static void write_binary_header(OutputFile &f, const EOBParameters *p) {
  f.printf("# q=%e chizA=%e chizB=%e f0=%e\n", p->q, p->chi1, p->chi2, p->initial_frequency);
  f.printf("# M=%e LambdaA=[%e,%e,%e] LambdaBl2=[%e,%e,%e]\n", p->M, p->LambdaAl2, p->LambdaAl3,
           p->LambdaAl4, p->LambdaBl2, p->LambdaBl3, p->LambdaBl4);
  f.printf("# D=%e phi=%e iota=%e\n", p->distance, p->coalescence_angle, p->inclination);
}

// Write "<output_dir>/<name>.txt": time, real, imag, ampli, phase.
void Waveform_output(Waveform *wav) {
  const EOBParameters *p = run_pars();
  char fname[STRLEN];
  compose_path(fname, sizeof fname, "%s/%s.txt", p->output_dir, wav->name);
  OutputFile f(fname);
  write_binary_header(f, p);
  f.printf("# t:0 real:1 imag:2 Ampli:3 Phase:4\n");
  for (int i = 0; i < wav->size; i++)
    f.printf("%.9e %.12e %.12e %.12e %.12e\n", wav->time[i], wav->real[i], wav->imag[i],
             wav->ampli[i], wav->phase[i]);
  f.commit();
}

// ---------------------------------------------------------------------------
// WaveformFD (frequency-domain polarisations)
// ---------------------------------------------------------------------------

void WaveformFD_alloc(WaveformFD **wav, int size, const char *name) {
  std::unique_ptr<WaveformFD> w(new WaveformFD());
  copy_name(w->name, name);
  w->size = size;
  for (auto &v : w->store) series_resize(v, size);
  WaveformFD_point(w.get());
  *wav = w.release();
}

void WaveformFD_push(WaveformFD **wav, int size) {
  WaveformFD *w = *wav;
  for (auto &v : w->store) series_resize(v, size);
  w->size = size;
  WaveformFD_point(w);
}

void WaveformFD_free(WaveformFD *wav) { delete wav; }

// Amplitude and phase of h+ + hx (mode != 0), phase = pi - arg, unwrapped
// once when unw is set. Mode 0 is fatal: the two polarisations cannot be
// recovered from one amplitude and phase.
void WaveformFD_rmap(WaveformFD *h, int mode, int unw) {
  if (mode == 0) errorexit(__FILE__, __LINE__, "cannot fill real/imag of cross/plus polarization.");
  for (int i = 0; i < h->size; i++) {
    const double re = h->preal[i] + h->creal[i];
    const double im = h->pimag[i] + h->cimag[i];
    h->ampli[i] = std::sqrt(re * re + im * im);
    h->phase[i] = Pi - std::atan2(im, re);
  }
  if (unw) unwrap(h->phase, h->size);
}

// Resample amplitude and phase on the uniform grid f0 + i df. The four
// polarisation arrays get the new length and hold zeros.
void WaveformFD_interp_ap(WaveformFD *h, const int size, const double f0, const double df,
                          const char *name) {
  std::vector<double> f = uniform_grid(size, f0, df);
  std::vector<double> A = resample(h->freq, h->ampli, h->size, f);
  std::vector<double> P = resample(h->freq, h->phase, h->size, f);
  h->store[0].swap(f);
  h->store[5].swap(A);
  h->store[6].swap(P);
  for (int j = 1; j <= 4; j++) {
    series_release(h->store[j]);
    series_resize(h->store[j], size);
  }
  h->size = size;
  if (name && name[0]) copy_name(h->name, name);
  WaveformFD_point(h);
}

// Write "<output_dir>/<name>.txt": freq, then real and imaginary parts of h+
// and of hx.
void WaveformFD_output(WaveformFD *wav) {
  const EOBParameters *p = run_pars();
  char fname[STRLEN];
  compose_path(fname, sizeof fname, "%s/%s.txt", p->output_dir, wav->name);
  OutputFile f(fname);
  write_binary_header(f, p);
  f.printf("# f:0 real:1 imag:2 Ampli:3 Phase:4\n");
  for (int i = 0; i < wav->size; i++)
    f.printf("%.9e %.12e %.12e %.12e %.12e\n", wav->freq[i], wav->preal[i], wav->pimag[i],
             wav->creal[i], wav->cimag[i]);
  f.commit();
}

// ---------------------------------------------------------------------------
// Waveform_lm (time-domain multipoles)
// ---------------------------------------------------------------------------

// New record with the multipole mask kmask (KMAX flags; null: the mask of
// the configured run's use_mode_lm) and zeroed time and amplitude/phase
// arrays of the active slots.
void Waveform_lm_alloc(Waveform_lm **wav, int size, const char *name, const int *kmask) {
  std::unique_ptr<Waveform_lm> w(new Waveform_lm());
  copy_name(w->name, name);
  series_mask(kmask, w->kmask);
  Waveform_lm *p = w.get();
  Waveform_lm_push(&p, size);  // zero-filled arrays of the active slots
  *wav = w.release();
}

void Waveform_lm_push(Waveform_lm **wav, int size) {
  Waveform_lm *w = *wav;
  series_resize(w->time_store, size);
  for (int k = 0; k < KMAX; k++) {
    if (!w->kmask[k]) continue;
    series_resize(w->ampli_store[k], size);
    series_resize(w->phase_store[k], size);
  }
  w->size = size;
  Waveform_lm_point(w);
}

void Waveform_lm_free(Waveform_lm *wav) { delete wav; }

// Resample the active multipoles on the uniform grid t0 + i dt.
void Waveform_lm_interp(Waveform_lm *hlm, const int size, const double t0, const double dt,
                        const char *name) {
  std::vector<double> t = uniform_grid(size, t0, dt);
  std::vector<double> A[KMAX], P[KMAX];
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    A[k] = resample(hlm->time, hlm->ampli[k], hlm->size, t);
    P[k] = resample(hlm->time, hlm->phase[k], hlm->size, t);
  }
  hlm->time_store.swap(t);
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    hlm->ampli_store[k].swap(A[k]);
    hlm->phase_store[k].swap(P[k]);
  }
  hlm->size = size;
  if (name && name[0]) copy_name(hlm->name, name);
  Waveform_lm_point(hlm);
}

// New record hlmb (named name, with the mask of hlma) with the samples of
// hlma in the window [to, tn].
void Waveform_lm_extract(Waveform_lm *hlma, const double to, const double tn, Waveform_lm **hlmb,
                         const char *name) {
  int c, e;
  extract_range(hlma->time, hlma->size, to, tn, &c, &e);
  Waveform_lm *h = nullptr;
  Waveform_lm_alloc(&h, e - c, name, hlma->kmask);
  std::copy(hlma->time + c, hlma->time + e, h->time);
  for (int k = 0; k < KMAX; k++) {
    if (!h->kmask[k] || !hlma->kmask[k]) continue;
    std::copy(hlma->ampli[k] + c, hlma->ampli[k] + e, h->ampli[k]);
    std::copy(hlma->phase[k] + c, hlma->phase[k] + e, h->phase[k]);
  }
  *hlmb = h;
}

// Continue the earlier-starting of the two records with the other from time
// to on (multipoles active in the continued record).
void Waveform_lm_join(Waveform_lm *hlma, Waveform_lm *hlmb, double to) {
  Waveform_lm *first = hlma, *second = hlmb;
  if (hlmb->size > 0 && hlma->size > 0 && hlmb->time[0] < hlma->time[0]) std::swap(first, second);
  int a, s;
  if (!join_range(first->time, first->size, second->time, second->size, to, &a, &s)) return;
  const int add = second->size - s;
  Waveform_lm_push(&first, a + add);
  std::copy(second->time + s, second->time + s + add, first->time + a);
  for (int k = 0; k < KMAX; k++) {
    if (!first->kmask[k] || !second->kmask[k]) continue;
    std::copy(second->ampli[k] + s, second->ampli[k] + s + add, first->ampli[k] + a);
    std::copy(second->phase[k] + s, second->phase[k] + s + add, first->phase[k] + a);
  }
}

// Slots written by the multipole writers: listed in output_lm and held by
// the record.
static void output_mask(const int *kmask, int *out) {
  const EOBParameters *p = run_pars();
  set_multipolar_idx_mask(out, KMAX, p->output_lm, p->output_lm_size, 0);
  for (int k = 0; k < KMAX; k++) out[k] = out[k] && kmask[k];
}

// One file per written slot, "<output_dir>/<name>_l<l>_m<m>.txt": time,
// amplitude, phase.
void Waveform_lm_output(Waveform_lm *wav) {
  int mask[KMAX];
  output_mask(wav->kmask, mask);
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    char fname[2 * STRLEN];
    compose_path(fname, sizeof fname, "%s/%s_l%01d_m%01d.txt", EOBPars->output_dir, wav->name,
                 LINDEX[k], MINDEX[k]);
    OutputFile f(fname);
    for (int i = 0; i < wav->size; i++)
      f.printf("%.9e %.16e %.16e\n", wav->time[i], wav->ampli[k][i], wav->phase[k][i]);
    f.commit();
  }
}

// As Waveform_lm_output with real and imaginary parts of h_lm = A e^{-i phi},
// "<output_dir>/<name>_l<l>_m<m>_reim.txt".
void Waveform_lm_output_reim(Waveform_lm *wav) {
  int mask[KMAX];
  output_mask(wav->kmask, mask);
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    char fname[2 * STRLEN];
    compose_path(fname, sizeof fname, "%s/%s_l%01d_m%01d_reim.txt", EOBPars->output_dir,
                 wav->name, LINDEX[k], MINDEX[k]);
    OutputFile f(fname);
    for (int i = 0; i < wav->size; i++) {
      const double A = wav->ampli[k][i], phi = wav->phase[k][i];
      f.printf("%.9e %.12e %.12e\n", wav->time[i], A * std::cos(phi), -A * std::sin(phi));
    }
    f.commit();
  }
}

// ---------------------------------------------------------------------------
// WaveformFD_lm (frequency-domain multipoles)
// ---------------------------------------------------------------------------

// New record with the multipole mask kmask (as for Waveform_lm_alloc).
void WaveformFD_lm_alloc(WaveformFD_lm **wav, int size, const char *name, const int *kmask) {
  std::unique_ptr<WaveformFD_lm> w(new WaveformFD_lm());
  copy_name(w->name, name);
  series_mask(kmask, w->kmask);
  WaveformFD_lm *p = w.get();
  WaveformFD_lm_push(&p, size);  // zero-filled arrays of the active slots
  *wav = w.release();
}

void WaveformFD_lm_push(WaveformFD_lm **wav, int size) {
  WaveformFD_lm *w = *wav;
  series_resize(w->freq_store, size);
  for (int k = 0; k < KMAX; k++) {
    if (!w->kmask[k]) continue;
    series_resize(w->ampli_store[k], size);
    series_resize(w->phase_store[k], size);
    series_resize(w->F_store[k], size);
    series_resize(w->Fdot_store[k], size);
  }
  w->size = size;
  WaveformFD_lm_point(w);
}

void WaveformFD_lm_free(WaveformFD_lm *wav) { delete wav; }

// Resample each active multipole's amplitude and phase, known along its own
// stationary-point frequencies F[k] from sample first[k] on (0 when first is
// null), at the increasing frequencies f (zero outside the range of those
// F[k]); F and Fdot are released.
static void WaveformFD_lm_interp_ap_at(WaveformFD_lm *hlm, std::vector<double> &f,
                                       const int *first, const char *name) {
  const int size = static_cast<int>(f.size());
  std::vector<double> A[KMAX], P[KMAX];
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    if (hlm->F[k] == nullptr)
      errorexit(__FILE__, __LINE__,
                "frequency-domain multipole has no stationary-point frequencies to resample from");
    series_resize(A[k], size);
    series_resize(P[k], size);
    const int s = first ? first[k] : 0, m = hlm->size - s;
    interp_spline_checklim(hlm->F[k] + s, hlm->ampli[k] + s, m, f.data(), size, A[k].data());
    interp_spline_checklim(hlm->F[k] + s, hlm->phase[k] + s, m, f.data(), size, P[k].data());
  }
  hlm->freq_store.swap(f);
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    hlm->ampli_store[k].swap(A[k]);
    hlm->phase_store[k].swap(P[k]);
    series_release(hlm->F_store[k]);
    series_release(hlm->Fdot_store[k]);
  }
  hlm->size = size;
  if (name && name[0]) copy_name(hlm->name, name);
  WaveformFD_lm_point(hlm);
}

// As WaveformFD_lm_interp_ap_at, on the uniform grid f0 + i df.
void WaveformFD_lm_interp_ap(WaveformFD_lm *hlm, const int size, const double f0,
                             const double df, const char *name) {
  std::vector<double> f = uniform_grid(size, f0, df);
  WaveformFD_lm_interp_ap_at(hlm, f, nullptr, name);
}

// One file per written slot, "<output_dir>/FD_<name>_l<l>_m<m>.txt":
// frequency, amplitude, phase.
void WaveformFD_lm_output(WaveformFD_lm *wav) {
  int mask[KMAX];
  output_mask(wav->kmask, mask);
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    char fname[2 * STRLEN];
    compose_path(fname, sizeof fname, "%s/FD_%s_l%01d_m%01d.txt", EOBPars->output_dir, wav->name,
                 LINDEX[k], MINDEX[k]);
    OutputFile f(fname);
    for (int i = 0; i < wav->size; i++)
      f.printf("%.9e %.16e %.16e\n", wav->freq[i], wav->ampli[k][i], wav->phase[k][i]);
    f.commit();
  }
}

// As WaveformFD_lm_output with A cos(phase) and -A sin(phase),
// "<output_dir>/FD_<name>_l<l>_m<m>_reim.txt".
void WaveformFD_lm_output_reim(WaveformFD_lm *wav) {
  int mask[KMAX];
  output_mask(wav->kmask, mask);
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    char fname[2 * STRLEN];
    compose_path(fname, sizeof fname, "%s/FD_%s_l%01d_m%01d_reim.txt", EOBPars->output_dir,
                 wav->name, LINDEX[k], MINDEX[k]);
    OutputFile f(fname);
    for (int i = 0; i < wav->size; i++) {
      const double A = wav->ampli[k][i], phi = wav->phase[k][i];
      f.printf("%.9e %.12e %.12e\n", wav->freq[i], A * std::cos(phi), -A * std::sin(phi));
    }
    f.commit();
  }
}

// ---------------------------------------------------------------------------
// Multipoles at one instant, NQC tables
// ---------------------------------------------------------------------------

// New record with the multipole mask kmask (as for Waveform_lm_alloc).
void Waveform_lm_t_alloc(Waveform_lm_t **wav, const int *kmask) {
  std::unique_ptr<Waveform_lm_t> w(new Waveform_lm_t());
  series_mask(kmask, w->kmask);
  *wav = w.release();
}

void Waveform_lm_t_free(Waveform_lm_t *wav) { delete wav; }

// The two zeroed NQC tables of a run (flux and waveform).
void NQCdata_alloc(NQCdata **nqc) {
  std::unique_ptr<NQCdata> d(new (std::nothrow) NQCdata());
  if (!d) errorexit(__FILE__, __LINE__, "Out of memory");
  d->flx = new (std::nothrow) NQCcoefs();
  if (d->flx == nullptr) errorexit(__FILE__, __LINE__, "Out of memory");
  d->hlm = new (std::nothrow) NQCcoefs();
  if (d->hlm == nullptr) {
    delete d->flx;
    errorexit(__FILE__, __LINE__, "Out of memory");
  }
  *nqc = d.release();
}

void NQCdata_free(NQCdata *nqc) {
  if (nqc == nullptr) return;
  delete nqc->flx;
  delete nqc->hlm;
  delete nqc;
}

// ===========================================================================
// Polarisations and frequency domain
// ===========================================================================

// Wigner d^l_{m s}(i) (Goldberg et al. 1967, J. Math. Phys. 8, 2155) with
// c = cos(i/2), s~ = sin(i/2):
// sqrt((l+m)!(l-m)!(l+s)!(l-s)!) sum_k (-1)^k c^(2l+m-s-2k) s~^(2k+s-m) /
// (k! (l+m-k)! (l-s-k)! (k+s-m)!), k from max(0, m-s) to min(l+m, l-s).
double wigner_d_function(int l, int m, int s, double i) {
  const double costheta = std::cos(0.5 * i);
  const double sintheta = std::sin(0.5 * i);
  const int ki = std::max(0, m - s);
  const int kf = std::min(l + m, l - s);
  double sum = 0.;
  for (int k = ki; k <= kf; k++) {
    const double num = std::pow(-1., k) * std::pow(costheta, 2 * l + m - s - 2 * k) *
                       std::pow(sintheta, 2 * k + s - m);
    sum += num / (fact(k) * fact(l + m - k) * fact(l - s - k) * fact(k + s - m));
  }
  return std::sqrt(fact(l + m) * fact(l - m) * fact(l + s) * fact(l - s)) * sum;
}

// Spin-weighted spherical harmonic sY_lm(i, phi) =
// (-1)^(-s) sqrt((2l+1)/4pi) d^l_{m,-s}(i) e^{i m phi}, as real part rY and
// imaginary part iY; i is the polar angle (inclination), phi the azimuth.
// Returns 0; fatal unless l >= 0 and |m| <= l.
int spinsphericalharm(double *rY, double *iY, int s, int l, int m, double phi, double i) {
  if (l < 0 || m < -l || m > l) errorexit(__FILE__, __LINE__, " wrong (l,m) inside spinspharmY\n");
  const double c = std::pow(-1., -s) * std::sqrt((2. * l + 1.) / (4. * Pi));
  const double dWigner = c * wigner_d_function(l, m, -s, i);
  *rY = std::cos(m * phi) * dWigner;
  *iY = std::sin(m * phi) * dWigner;
  return 0;
}

// Multipoles summed into the polarisations: those of the mask `modes` (as
// for the series: null means the configured run's use_mode_lm) that the
// series holds (kmask).
static void polarisation_mask(const int *kmask, const int *modes, int *mask) {
  series_mask(modes, mask);
  for (int k = 0; k < KMAX; k++) mask[k] = mask[k] && kmask[k];
}

// Time-domain polarisations seen at inclination iota and azimuth phi:
// h+ - i hx = sum_lm [h_lm -2Y_lm + h_l-m -2Y_l-m], with h_lm = A e^{-i Phi}
// and h_l-m = (-1)^l conj(h_lm). Times are scaled by M, amplitudes by
// amplitude_prefactor; nu and distance do not enter. hpc needs at least the
// length of hlm. The sum runs over the multipoles of the mask kmask that hlm
// holds.
void compute_hpc(Waveform_lm *hlm, double nu, double M, double distance,
                 double amplitude_prefactor, double phi, double iota, Waveform *hpc,
                 const int *kmask) {
  int mask[KMAX];
  polarisation_mask(hlm->kmask, kmask, mask);
  const int n = hlm->size;
  if (hpc->size < n) errorexit(__FILE__, __LINE__, "polarisation record shorter than the multipoles");
  for (int i = 0; i < n; i++) {
    hpc->time[i] = M * hlm->time[i];
    hpc->real[i] = 0.;
    hpc->imag[i] = 0.;
  }
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    const int l = LINDEX[k], m = MINDEX[k];
    double Yp_r, Yp_i, Ym_r, Ym_i;
    spinsphericalharm(&Yp_r, &Yp_i, -2, l, m, phi, iota);
    spinsphericalharm(&Ym_r, &Ym_i, -2, l, -m, phi, iota);
    const double sgn = (l % 2 == 0) ? 1. : -1.;
    const double *Alm = hlm->ampli[k], *Plm = hlm->phase[k];
    for (int i = 0; i < n; i++) {
      const double A = amplitude_prefactor * Alm[i];
      const double c = std::cos(Plm[i]), s = std::sin(Plm[i]);
      // A e^{-i Phi} Y+  +  (-1)^l A e^{+i Phi} Y-
      const double re = A * (c * Yp_r + s * Yp_i) + sgn * A * (c * Ym_r - s * Ym_i);
      const double im = A * (c * Yp_i - s * Yp_r) + sgn * A * (c * Ym_i + s * Ym_r);
      hpc->real[i] += re;
      hpc->imag[i] -= im;
    }
  }
}

// Exponent e of the leading-order stationary-phase amplitude of multipole
// (l, m), A_f ~ f^e: |h_lm| ~ x^((l+eps)/2) with x ~ F^(2/3), eps = 0 for
// l + m even and 1 for odd, and Fdot ~ F^(11/3), so e = (l+eps)/3 - 11/6
// (-7/6 for (2,2)).
static double spa_amplitude_exponent(int l, int m) {
  const int eps = (l + m) % 2;
  return (l + eps) / 3. - 11. / 6.;
}

// Stationary-phase approximation of each time-domain multipole h_lm =
// A e^{-i Phi} (Sathyaprakash & Dhurandhar 1991, Phys. Rev. D 44, 3819): with
// F = Phi'/2pi and Fdot = F', the Fourier amplitude at frequency F(t) is
// A/sqrt(|Fdot|) and the phase 2pi F t - Phi - pi/4.
//
// The approximation holds along the inspiral sweep, while F increases and
// Fdot grows towards merger. The sweep ends at the largest Fdot reached
// while F still increases: the numerical Fdot wiggles by a few per cent
// along the inspiral (adaptive steps, the start of the run), so its first
// local maximum is no end. From there the frequency is continued on an even
// ladder up to Nyquist, with the amplitude falling as (F_p/F)^(10/3) and the
// phase linear in F with the stationary-phase slope dPsi/dF = 2pi t_p. An
// orbit that is not circular has a frequency that falls and rises with the
// radial motion long before merger: no single stationary point per
// frequency, a fatal error.
//
// The result is sampled at the run's frequencies `freqs` when given, else
// on the uniform grid initial_frequency + i df below half srate_interp; it
// is 0 below initial_frequency and from half srate_interp on (the ladder's
// last step overshoots it). A multipole that starts above initial_frequency
// is extended down to it with its leading-order amplitude power law and the
// phase slope 2pi t of its first sample, so that the value at a frequency
// does not depend on the grid.
// FDlm has the length and mask of TDlm; at least 5 samples are needed.
void SPA(Waveform_lm *TDlm, WaveformFD_lm *FDlm) {
  const EOBParameters *p = run_pars();
  double fmax = 0.5 * p->srate_interp;
  double f0 = p->initial_frequency;
  const double df = p->df;
  std::vector<double> grid;
  if (!p->freqs.empty())
    grid = p->freqs;
  else
    grid = uniform_grid(get_uniform_size(fmax, f0, df), f0, df);
  if (!p->use_geometric_units) {
    const double tuf = time_units_factor(p->M);
    fmax /= tuf;
    f0 /= tuf;
    for (double &f : grid) f /= tuf;
  }
  const int Nf = static_cast<int>(grid.size());
  const int n = TDlm->size;
  if (FDlm->size < n) errorexit(__FILE__, __LINE__, "frequency-domain record shorter than the multipoles");
  if (n < 5) errorexit(__FILE__, __LINE__, "SPA needs at least 5 time samples");
  const bool circular = p->ecc == 0. && p->r_hyp == 0.;
  double *t = TDlm->time;
  int active[KMAX];
  // First sample of each multipole's sweep and its stationary point:
  // frequency, amplitude, phase.
  int first[KMAX] = {0};
  double F_start[KMAX], A_start[KMAX], Psi_start[KMAX];
  for (int k = 0; k < KMAX; k++) active[k] = TDlm->kmask[k] && FDlm->kmask[k];

  for (int k = 0; k < KMAX; k++) {
    if (!active[k]) continue;
    if (FDlm->F[k] == nullptr || FDlm->Fdot[k] == nullptr)
      errorexit(__FILE__, __LINE__, "frequency-domain multipole lacks its F/Fdot arrays");
    double *F = FDlm->F[k], *Fdot = FDlm->Fdot[k];
    double *Af = FDlm->ampli[k], *Psi = FDlm->phase[k];
    const double *A = TDlm->ampli[k], *Phi = TDlm->phase[k];
    D0_x_4(TDlm->phase[k], t, n, F);
    D0_x_4(F, t, n, Fdot);
    for (int i = 0; i < n; i++) {
      F[i] /= TwoPi;
      Fdot[i] /= TwoPi;
    }
    for (int i = 0; i < n; i++) {
      Psi[i] = TwoPi * F[i] * t[i] - Phi[i] - 0.25 * Pi;
      Af[i] = A[i] / std::sqrt(std::fabs(Fdot[i]));
    }
    // Start of the sweep: the first two derivatives are one-sided and the
    // third spans the first, most uneven, steps of an adaptive grid; a
    // frequency that does not increase there is their error, and those
    // samples are left out.
    int s = 0;
    for (int i = 0; i < 3 && i + 5 < n; i++)
      if (!(F[i + 1] > F[i])) s = i + 1;
    first[k] = s;
    F_start[k] = F[s];
    A_start[k] = Af[s];
    Psi_start[k] = Psi[s];

    // End of the sweep: the largest Fdot while F increases.
    int nF = s + 1;
    while (nF < n && F[nF] > F[nF - 1]) nF++;
    int pk = s, pk_all = s;
    for (int i = s + 1; i < n; i++) {
      if (i < nF && Fdot[i] > Fdot[pk]) pk = i;
      if (Fdot[i] > Fdot[pk_all]) pk_all = i;
    }
    // A turn within the last tenth of the sweep in frequency is the merger
    // itself (the join of the merger window), not the radial motion, whose
    // first turn comes within an orbit of the start.
    if (!circular && nF <= pk_all && F[pk] < 0.9 * F[pk_all])
      errorexits(__FILE__, __LINE__,
                 "the frequency domain needs a monotonically increasing frequency of every "
                 "multipole; it decreases for %s (an eccentric orbit?)",
                 (std::string("(l,m) = (") + std::to_string(LINDEX[k]) + "," +
                  std::to_string(MINDEX[k]) + ")")
                     .c_str());
    const int j = pk + 1;
    const double Fp = F[pk], Ap = Af[pk], Psip = Psi[pk], tp = t[pk];
    if (j < n && fmax > F[j]) {
      // n - 1 - j intervals reach fmax; with a single sample left, one step.
      const double step = (fmax - Fp) / std::max(1, (n - 1) - j);
      for (int q = 1; pk + q < n; q++) {
        const double Fq = Fp + q * step;
        F[pk + q] = Fq;
        Af[pk + q] = Ap * std::pow(Fp / Fq, 10. / 3.);
        Psi[pk + q] = Psip + TwoPi * tp * (Fq - Fp);
      }
    } else if (j < n) {
      // Above the band already: push the rest out of it.
      for (int q = 1; pk + q < n; q++) {
        F[pk + q] = Fp + q;
        Af[pk + q] = Ap;
      }
    }
  }

  WaveformFD_lm_interp_ap_at(FDlm, grid, first, "");

  for (int k = 0; k < KMAX; k++) {
    if (!active[k]) continue;
    double *Af = FDlm->ampli[k], *Psi = FDlm->phase[k];
    const double e = spa_amplitude_exponent(LINDEX[k], MINDEX[k]);
    for (int i = 0; i < Nf; i++) {
      const double f = FDlm->freq[i];
      if (f < f0 || f >= fmax) {
        Af[i] = Psi[i] = 0.;
      } else if (f <= F_start[k]) {
        // Below the multipole's first stationary point.
        Af[i] = A_start[k] * std::pow(f / F_start[k], e);
        Psi[i] = Psi_start[k] + TwoPi * t[first[k]] * (f - F_start[k]);
      }
    }
  }
}

// Frequency-domain polarisations from the SPA multipoles A_f e^{i Psi}.
// h+ - i hx = sum_lm [h_lm Y_lm + (-1)^l conj(h_lm) Y_l-m]; at f > 0 only the
// terms in conj(h_lm) = A e^{+i Phi} are stationary, and their transform
// int dt e^{-2 pi i f t} A e^{i Phi} is A_f e^{-i Psi}. Hence
// h+~ = 1/2 sum A_f e^{-i Psi} [conj(Y_lm) + (-1)^l Y_l-m],
// hx~ = -i/2 sum A_f e^{-i Psi} [conj(Y_lm) - (-1)^l Y_l-m].
// The record holds the complex conjugates of these (the Fourier convention
// e^{+2 pi i f t}):
// conj(h+~) = sum A e^{i Psi} [Y_lm + (-1)^l conj(Y_l-m)],
// conj(hx~) = sum i A e^{i Psi} [Y_lm - (-1)^l conj(Y_l-m)],
// A = amplitude_prefactor A_f / 2. Each m thus carries e^{+i m phi}, as in
// the time domain. In physical units (M the mass in seconds) the
// multipoles' frequencies are converted in place to Hz; the output
// frequencies are the run's `freqs` when given. nu and distance do not enter.
void compute_hpc_FD(WaveformFD_lm *hflm, double nu, double M, double distance,
                    double amplitude_prefactor, double phi, double iota, WaveformFD *hpc) {
  const EOBParameters *p = run_pars();
  const int n = hflm->size;
  if (hpc->size < n) errorexit(__FILE__, __LINE__, "polarisation record shorter than the multipoles");
  if (!p->use_geometric_units) {
    const double conv = time_units_factor(M / MSUN_S);
    for (int i = 0; i < n; i++) hflm->freq[i] *= conv;
  }
  const bool given = static_cast<int>(p->freqs.size()) == n;
  for (int i = 0; i < n; i++) {
    hpc->freq[i] = given ? p->freqs[i] : hflm->freq[i];
    hpc->preal[i] = hpc->pimag[i] = hpc->creal[i] = hpc->cimag[i] = 0.;
  }
  for (int k = 0; k < KMAX; k++) {
    if (!hflm->kmask[k]) continue;
    const int l = LINDEX[k], m = MINDEX[k];
    double Yp_r, Yp_i, Ym_r, Ym_i;
    spinsphericalharm(&Yp_r, &Yp_i, -2, l, m, phi, iota);
    spinsphericalharm(&Ym_r, &Ym_i, -2, l, -m, phi, iota);
    const double sgn = (l % 2 == 0) ? 1. : -1.;
    // Y+ +- (-1)^l conj(Y-)
    const double P_r = Yp_r + sgn * Ym_r, P_i = Yp_i - sgn * Ym_i;
    const double C_r = Yp_r - sgn * Ym_r, C_i = Yp_i + sgn * Ym_i;
    const double *Af = hflm->ampli[k], *Psi = hflm->phase[k];
    for (int i = 0; i < n; i++) {
      const double A = 0.5 * amplitude_prefactor * Af[i];
      const double zr = A * std::cos(Psi[i]), zi = A * std::sin(Psi[i]);
      hpc->preal[i] += zr * P_r - zi * P_i;
      hpc->pimag[i] += zr * P_i + zi * P_r;
      // i z C
      hpc->creal[i] += -(zr * C_i + zi * C_r);
      hpc->cimag[i] += zr * C_r - zi * C_i;
    }
  }
}

// Shift both frequency-domain polarisations in time by tc (same unit as
// 1/freq): h~(f) -> h~(f) e^{-2 pi i f tc}.
void time_shift_FD(WaveformFD *hpc, double tc) {
  for (int i = 0; i < hpc->size; i++) {
    const double arg = TwoPi * hpc->freq[i] * tc;
    const double c = std::cos(arg), s = std::sin(arg);
    const double pr = hpc->preal[i], pi = hpc->pimag[i];
    const double cr = hpc->creal[i], ci = hpc->cimag[i];
    hpc->preal[i] = pr * c + pi * s;
    hpc->pimag[i] = pi * c - pr * s;
    hpc->creal[i] = cr * c + ci * s;
    hpc->cimag[i] = ci * c - cr * s;
  }
}
