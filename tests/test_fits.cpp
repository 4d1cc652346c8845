// Tests of the remnant, calibration and tidal fits and of the ringdown
// template with its quasi-normal-mode fits.
//
// The reference values are derived independently of the fitted formulas:
// Kerr quasi-normal modes from Leaver's continued-fraction method (Leaver
// 1985, Proc. R. Soc. A 402 285), itself checked against the published
// Schwarzschild and Kerr frequencies (Berti, Cardoso & Will 2006, PRD 73
// 064030); the Kerr innermost stable circular orbit found by minimising the
// circular-orbit energy (Bardeen, Press & Teukolsky 1972); numerical
// relativity values of the equal-mass non-spinning merger.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Fits.h"
#include "internal/Ringdown.h"

namespace {

using cplx = std::complex<double>;

// ---------------------------------------------------------------------------
// Kerr quasi-normal modes by Leaver's method (units 2M = 1, a = j/2, time
// dependence e^{-i omega t}, spin weight s = -2 for gravitational waves).
// ---------------------------------------------------------------------------

// Continued fraction beta_0 - alpha_0 gamma_1/(beta_1 - alpha_1 gamma_2/...)
// in its inv-th inversion (Leaver 1985, eq. 14), which makes the inv-th root
// the best conditioned one. N terms.
template <class FA, class FB, class FG>
cplx leaver_cf(FA alpha, FB beta, FG gamma, int inv, int N) {
  cplx r = beta(N);
  for (int j = N - 1; j > inv; j--) r = beta(j) - alpha(j) * gamma(j + 1) / r;
  const cplx up = alpha(inv) * gamma(inv + 1) / r;
  cplx d = beta(0);
  for (int j = 1; j <= inv; j++) d = beta(j) - alpha(j - 1) * gamma(j) / d;
  return d - up;
}

// Angular (spin-weighted spheroidal) equation, separation constant A.
cplx leaver_angular(cplx A, double a, cplx w, int s, int m, int inv) {
  const double k1 = 0.5 * std::abs(m - s), k2 = 0.5 * std::abs(m + s);
  const cplx c = a * w;
  const double ds = s;
  auto alpha = [&](int n) { return cplx(-2. * (n + 1) * (n + 2. * k1 + 1.)); };
  auto beta = [&](int n) {
    const double x = n;
    return x * (x - 1.) + 2. * x * (k1 + k2 + 1. - 2. * c) -
           (2. * c * (2. * k1 + ds + 1.) - (k1 + k2) * (k1 + k2 + 1.)) -
           (c * c + ds * (ds + 1.) + A);
  };
  auto gamma = [&](int n) { return 2. * c * (double(n) + k1 + k2 + ds); };
  return leaver_cf(alpha, beta, gamma, inv, 60);
}

// Radial equation (Leaver 1985, eq. 25).
cplx leaver_radial(cplx w, cplx A, double a, int si, int mi, int inv) {
  const double s = si, m = mi;
  const cplx I(0., 1.);
  const double b = std::sqrt(1. - 4. * a * a);
  const cplx t = w / 2. - a * m;
  const cplx c0 = 1. - s - I * w - (2. * I / b) * t;
  const cplx c1 = -4. + 2. * I * w * (2. + b) + (4. * I / b) * t;
  const cplx c2 = s + 3. - 3. * I * w - (2. * I / b) * t;
  const cplx c3 = w * w * (4. + 2. * b - a * a) - 2. * a * m * w - s - 1. + (2. + b) * I * w - A +
                  ((4. * w + 2. * I) / b) * t;
  const cplx c4 = s + 1. - 2. * w * w - (2. * s + 3.) * I * w - ((4. * w + 2. * I) / b) * t;
  auto alpha = [&](int n) { const double x = n; return x * x + (c0 + 1.) * x + c0; };
  auto beta = [&](int n) { const double x = n; return -2. * x * x + (c1 + 2.) * x + c3; };
  auto gamma = [&](int n) {
    const double x = n;
    return x * x + (c2 - 3.) * x + c4 - c2 + 2.;
  };
  return leaver_cf(alpha, beta, gamma, inv, 3000);
}

// Newton iteration with a finite-difference derivative (both fractions are
// analytic in their unknown).
template <class F>
cplx newton(F f, cplx z, double tol) {
  for (int it = 0; it < 100; it++) {
    const cplx h = 1e-7 * (1. + std::abs(z));
    const cplx fz = f(z);
    const cplx dz = fz * h / (f(z + h) - fz);
    z -= dz;
    if (std::abs(dz) < tol * (1. + std::abs(z))) break;
  }
  return z;
}

// M omega_lmn of a Kerr black hole of dimensionless spin j, followed from
// the Schwarzschild value (known to Leaver's precision) in small spin steps.
class KerrQNM {
 public:
  KerrQNM(int l, int m, int n) : l_(l), m_(m), n_(n) {
    // Starting values near the Schwarzschild M omega_ln; Newton refines them.
    static const double w0[6][2][2] = {{}, {},
                                       {{0.3737, -0.0890}, {0.3467, -0.2739}},
                                       {{0.5994, -0.0927}, {0.5826, -0.2813}},
                                       {{0.8092, -0.0942}, {0.7970, -0.2843}},
                                       {{1.0123, -0.0949}, {1.0020, -0.2861}}};
    w_ = 2. * cplx(w0[l][n][0], w0[l][n][1]);
    A_ = double(l * (l + 1) - 2);  // l(l+1) - s(s+1) at a = 0
    j_ = 0.;
    solve(0.);
  }
  // M omega at spin j (|j| < 1); steps from the last spin solved.
  cplx at(double j) {
    const double step = 0.02;
    while (std::fabs(j - j_) > step) solve(j_ + (j > j_ ? step : -step));
    solve(j);
    return w_ / 2.;
  }

 private:
  void solve(double j) {
    const double a = j / 2.;
    const int linv = l_ - std::max(std::abs(m_), 2);
    auto Aof = [&](cplx w) {
      return newton([&](cplx A) { return leaver_angular(A, a, w, -2, m_, linv); }, A_, 1e-14);
    };
    w_ = newton([&](cplx w) { return leaver_radial(w, Aof(w), a, -2, m_, n_); }, w_, 1e-13);
    A_ = Aof(w_);
    j_ = j;
  }
  int l_, m_, n_;
  cplx w_, A_;
  double j_;
};

// ---------------------------------------------------------------------------
// Kerr circular orbits (Bardeen, Press & Teukolsky 1972), signed spin a.
// ---------------------------------------------------------------------------

double kerr_Ecirc(double r, double a) {
  const double v3 = 1. / (r * std::sqrt(r));
  return (1. - 2. / r + a * v3) / std::sqrt(1. - 3. / r + 2. * a * v3);
}
double kerr_Lcirc(double r, double a) {
  const double sr = std::sqrt(r);
  return (r * r - 2. * a * sr + a * a) / (sr * std::sqrt(r * r - 3. * r + 2. * a * sr));
}
// The ISCO is the minimum of the energy along the circular orbits; golden
// section search between the light ring and r = 12.
double kerr_rISCO(double a) {
  double lo = (a < 0.) ? 3.1 : 1.6, hi = 12.;
  if (a > 0.8) lo = 1.2;
  for (int i = 0; i < 200; i++) {
    const double m1 = lo + 0.381966 * (hi - lo), m2 = lo + 0.618034 * (hi - lo);
    if (kerr_Ecirc(m1, a) < kerr_Ecirc(m2, a))
      hi = m2;
    else
      lo = m1;
  }
  return 0.5 * (lo + hi);
}

// ---------------------------------------------------------------------------
// Ringdown coefficients of one binary.
// ---------------------------------------------------------------------------

struct Binary {
  double q, chi1, chi2;
  double nu() const { return q / ((1. + q) * (1. + q)); }
  double X1() const { return q / (1. + q); }
  double X2() const { return 1. / (1. + q); }
  double aK() const { return X1() * chi1 + X2() * chi2; }
};

struct Coefs {
  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX], b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX],
      sr[KMAX], si[KMAX];
  bool any(int k) const {
    return a1[k] != 0. || a2[k] != 0. || a3[k] != 0. || a4[k] != 0. || b1[k] != 0. ||
           b2[k] != 0. || b3[k] != 0. || b4[k] != 0. || sr[k] != 0. || si[k] != 0.;
  }
  void psi(int k, double x, double *out) const {
    eob_wav_ringdown_template(x, a1[k], a2[k], a3[k], a4[k], b1[k], b2[k], b3[k], b4[k], sr[k],
                              si[k], out);
  }
  double amp(int k, double x) const { double p[2]; psi(k, x, p); return p[0]; }
  double phase(int k, double x) const { double p[2]; psi(k, x, p); return p[1]; }
};

enum class Fit { HM, V1 };

// Fills every array with NaN first, so that the fit must clear what it does
// not set. Sets and restores EOBPars.
Coefs ringdown_coefs(Fit fit, int use_spins, const Binary &b, double Mbh, double abh) {
  Coefs c;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double *arr : {c.a1, c.a2, c.a3, c.a4, c.b1, c.b2, c.b3, c.b4, c.sr, c.si})
    for (int k = 0; k < KMAX; k++) arr[k] = nan;
  test_helpers::SavedRunState saved;
  EOBParameters p{};
  p.use_spins = use_spins;
  EOBPars = &p;
  if (fit == Fit::HM)
    QNMHybridFitCab_HM(b.nu(), b.X1(), b.X2(), b.chi1, b.chi2, b.aK(), Mbh, abh, c.a1, c.a2,
                       c.a3, c.a4, c.b1, c.b2, c.b3, c.b4, c.sr, c.si);
  else
    QNMHybridFitCab(b.nu(), b.X1(), b.X2(), b.chi1, b.chi2, b.aK(), Mbh, abh, c.a1, c.a2, c.a3,
                    c.a4, c.b1, c.b2, c.b3, c.b4, c.sr, c.si);
  return c;
}

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kStep = 1e-4;  // finite-difference step in x (units of M_f)

// Centred derivative of a smooth function of x.
template <class F>
double ddx(F f, double x, double h = 1e-4) {
  return (f(x + h) - f(x - h)) / (2. * h);
}

int kindex(int l, int m) {
  for (int k = 0; k < KMAX; k++)
    if (LINDEX[k] == l && MINDEX[k] == m) return k;
  return -1;
}

// Remnant of the driver: Healy-Lousto mass, Jimenez-Forteza spin.
void remnant(const Binary &b, double *Mf, double *af) {
  double spin;
  HealyBBHFitRemnant(b.chi2, b.chi1, b.q, Mf, &spin);  // body 1 of the fit is the lighter
  *af = JimenezFortezaRemnantSpin(b.nu(), b.X1(), b.X2(), b.chi1, b.chi2);
}

using test_helpers::fatal_text;

// The (l, m) slots that carry a fundamental-mode fit.
const int QNM_LM[][2] = {{2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3},
                         {4, 1}, {4, 2}, {4, 3}, {4, 4}, {5, 5}};

}  // namespace

// ===========================================================================
// Quasi-normal modes
// ===========================================================================

// The continued-fraction solver reproduces the published frequencies; every
// later comparison rests on it.
TEST(KerrQNMReference, ReproducesPublishedFrequencies) {
  struct Case {
    int l, m, n;
    double j, re, im, tol;
  };
  // Berti, Cardoso & Will 2006 (and Leaver 1985 for a = 0): M omega_lmn.
  const Case cases[] = {
      {2, 2, 0, 0.0, 0.373672, -0.088962, 2e-6}, {2, 2, 1, 0.0, 0.346711, -0.273915, 2e-6},
      {3, 3, 0, 0.0, 0.599443, -0.092703, 2e-6}, {2, 1, 0, 0.0, 0.373672, -0.088962, 2e-6},
      {4, 4, 0, 0.0, 0.809178, -0.094164, 2e-6}, {5, 5, 0, 0.0, 1.012295, -0.094871, 2e-6},
      {2, 2, 0, 0.5, 0.4641, -0.0856, 1e-4},     {2, 2, 0, 0.7, 0.5326, -0.0808, 1e-4},
      {2, 2, 0, 0.9, 0.6716, -0.0649, 1e-4},
  };
  for (const Case &c : cases) {
    KerrQNM mode(c.l, c.m, c.n);
    const cplx w = mode.at(c.j);
    EXPECT_NEAR(w.real(), c.re, c.tol) << c.l << c.m << c.n << " j=" << c.j;
    EXPECT_NEAR(w.imag(), c.im, c.tol) << c.l << c.m << c.n << " j=" << c.j;
  }
  // Co-rotating modes speed up with spin, and the (2,1) and (2,2) modes,
  // degenerate for Schwarzschild, split.
  KerrQNM m22(2, 2, 0), m21(2, 1, 0);
  EXPECT_GT(m22.at(0.5).real(), m21.at(0.5).real() + 0.03);
}

// QNM_coefs returns, in units of the remnant mass M_f, omega1 = M_f Re(omega_lm0)
// (frequency of the fundamental mode), alpha1 = -M_f Im(omega_lm0) = M_f/tau_lm0
// (its inverse damping time) and alpha21 = alpha_lm1 - alpha_lm0 (first
// overtone minus fundamental). The rational fits reach a few 1e-4 over most
// of the range; the worst cases up to j = 0.9 are 2.4e-3 in omega1 ((4,3)),
// 2.0e-3 in alpha1 ((3,2)) and 5.6e-3 in alpha21 ((3,1)).
TEST(QNMCoefs, MatchKerrModesOfTheRemnant) {
  const double tol_omega1 = 3e-3, tol_alpha1 = 3e-3, tol_alpha21 = 7e-3;
  for (const auto &lm : QNM_LM) {
    const int l = lm[0], m = lm[1], k = kindex(l, m);
    KerrQNM n0(l, m, 0), n1(l, m, 1);
    for (double j = -0.5; j <= 0.9 + 1e-9; j += 0.1) {
      // walk down to -0.5 first, then up: the solver follows the mode
      const cplx w0 = n0.at(j), w1 = n1.at(j);
      double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
      QNM_coefs(j, alpha21, alpha1, omega1);
      EXPECT_NEAR(omega1[k] / w0.real(), 1., tol_omega1) << "(" << l << "," << m << ") j=" << j;
      EXPECT_NEAR(alpha1[k] / -w0.imag(), 1., tol_alpha1) << "(" << l << "," << m << ") j=" << j;
      EXPECT_NEAR(alpha21[k] / (w0.imag() - w1.imag()), 1., tol_alpha21)
          << "(" << l << "," << m << ") j=" << j;
    }
  }
}

TEST(QNMCoefs, OtherMultipolesAreCleared) {
  double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
  for (int k = 0; k < KMAX; k++) alpha21[k] = alpha1[k] = omega1[k] = 1.;
  QNM_coefs(0.7, alpha21, alpha1, omega1);
  for (int k = 0; k < KMAX; k++) {
    bool fitted = false;
    for (const auto &lm : QNM_LM) fitted |= (kindex(lm[0], lm[1]) == k);
    if (fitted) continue;
    EXPECT_EQ(alpha21[k], 0.) << k;
    EXPECT_EQ(alpha1[k], 0.) << k;
    EXPECT_EQ(omega1[k], 0.) << k;
  }
}

// ===========================================================================
// Ringdown template and its coefficients
// ===========================================================================

// A small set of binaries covering equal and unequal masses, aligned and
// anti-aligned spins.
static const Binary kBinaries[] = {
    {1.0, 0.0, 0.0}, {1.0, 0.6, -0.2}, {1.5, 0.0, 0.0}, {2.0, 0.5, 0.5},
    {3.0, -0.7, 0.3}, {6.0, 0.8, 0.0}, {10.0, -0.4, -0.4},
};

// The construction of the coefficients imposes at the peak x = 0: phase 0,
// a stationary amplitude (sigmar = alpha1), and the peak amplitude and
// frequency of the binary, independent of the remnant that the ringdown
// later relaxes to.
TEST(RingdownTemplateHM, PeakConditionsImposedByTheConstruction) {
  for (int use_spins = 0; use_spins <= 1; use_spins++) {
    for (const Binary &b : kBinaries) {
      const Coefs c1 = ringdown_coefs(Fit::HM, use_spins, b, 0.95, 0.68);
      const Coefs c2 = ringdown_coefs(Fit::HM, use_spins, b, 0.90, 0.30);
      for (int k = 0; k < KMAX; k++) {
        ASSERT_EQ(c1.any(k), c2.any(k));
        if (!c1.any(k)) continue;
        SCOPED_TRACE("use_spins=" + std::to_string(use_spins) + " q=" + std::to_string(b.q) +
                     " k=" + std::to_string(k));
        const double A0 = c1.amp(k, 0.);
        // A(0) = c1A tanh(c3A) + c4A cancels to A_pk; with a large c3A (the
        // (3,1) and (4,1) fits reach c3A ~ 10-14) c1A ~ A_pk e^{2 c3A} and
        // the rounding of the cancellation sets the attainable accuracy.
        const double round1 = 8. * kEps * (std::fabs(c1.a1[k]) + std::fabs(c1.a4[k]));
        const double round2 = 8. * kEps * (std::fabs(c2.a1[k]) + std::fabs(c2.a4[k]));
        EXPECT_EQ(c1.phase(k, 0.), 0.);
        EXPECT_NEAR(ddx([&](double x) { return c1.amp(k, x); }, 0., kStep), 0.,
                    1e-7 * std::fabs(A0) + round1 / kStep);
        // amplitude and frequency at the peak: functions of the binary only
        EXPECT_NEAR(c2.amp(k, 0.), A0, 1e-13 * std::fabs(A0) + round1 + round2);
        const double w1 = ddx([&](double x) { return c1.phase(k, x); }, 0.) / 0.95;
        const double w2 = ddx([&](double x) { return c2.phase(k, x); }, 0.) / 0.90;
        EXPECT_NEAR(w1, w2, 1e-6 * std::fabs(w1));
        EXPECT_TRUE(std::isfinite(A0) && std::isfinite(w1));
      }
    }
  }
}

// Long after the peak the template is the fundamental Kerr mode of the
// remnant: dphi/dx -> omega1, -d ln A/dx -> alpha1 (units of M_f).
TEST(RingdownTemplateHM, RelaxesToTheKerrModeOfTheRemnant) {
  const Binary b{2.0, 0.3, 0.0};
  double Mf, af;
  remnant(b, &Mf, &af);
  const Coefs c = ringdown_coefs(Fit::HM, 1, b, Mf, af);
  for (const auto &lm : QNM_LM) {
    const int k = kindex(lm[0], lm[1]);
    if (!c.any(k)) continue;
    const cplx w = KerrQNM(lm[0], lm[1], 0).at(af);
    const double x = 300.;
    EXPECT_NEAR(ddx([&](double y) { return c.phase(k, y); }, x, 1e-2) / w.real(), 1., 3e-3) << k;
    EXPECT_NEAR(-ddx([&](double y) { return std::log(std::fabs(c.amp(k, y))); }, x, 1e-2) /
                    -w.imag(),
                1., 3e-3)
        << k;
  }
}

// Which multipoles get coefficients. Equal masses with equal spins radiate
// no odd-m multipoles (the binary is symmetric under a rotation by pi).
TEST(RingdownTemplateHM, MultipoleContent) {
  const int odd[] = {0, 2, 4, 5, 7, 13};  // (2,1) (3,1) (3,3) (4,1) (4,3) (5,5)
  const int even[] = {1, 3, 6, 8};        // (2,2) (3,2) (4,2) (4,4)
  struct Case {
    Binary b;
    int use_spins;
    bool odd_present, k31_k41_present;
  };
  const Case cases[] = {
      {{1.0, 0.0, 0.0}, 0, false, false}, {{1.0, 0.5, 0.5}, 1, false, false},
      {{1.0, -0.3, -0.3}, 1, false, false}, {{1.0, 0.5, -0.1}, 1, true, false},
      {{1.2, 0.0, 0.0}, 0, true, true},   {{1.2, 0.2, 0.2}, 1, true, false},
  };
  for (const Case &cs : cases) {
    const Coefs c = ringdown_coefs(Fit::HM, cs.use_spins, cs.b, 0.95, 0.6);
    SCOPED_TRACE("q=" + std::to_string(cs.b.q) + " chi1=" + std::to_string(cs.b.chi1) +
                 " chi2=" + std::to_string(cs.b.chi2) + " spins=" +
                 std::to_string(cs.use_spins));
    for (int k : even) EXPECT_TRUE(c.any(k)) << k;
    for (int k : {0, 4, 7, 13}) EXPECT_EQ(c.any(k), cs.odd_present) << k;
    for (int k : {2, 5}) EXPECT_EQ(c.any(k), cs.k31_k41_present) << k;
    for (int k = 0; k < KMAX; k++) {
      bool listed = false;
      for (int j : odd) listed |= (j == k);
      for (int j : even) listed |= (j == k);
      if (!listed) {
        EXPECT_FALSE(c.any(k)) << k;  // cleared, not left as NaN
      }
    }
  }
  // Without spins the odd-m peak amplitudes vanish continuously as the mass
  // asymmetry X1 - X2 goes to zero.
  const Coefs near = ringdown_coefs(Fit::HM, 0, {1.0001, 0., 0.}, 0.95, 0.68);
  const double dX = 1.0001 / 2.0001 - 1. / 2.0001;
  for (int k : odd) EXPECT_LT(std::fabs(near.amp(k, 0.)), dX) << k;
}

// Equal-mass non-spinning merger: (2,2) peak amplitude |h22| r/(nu M) and
// peak frequency M omega_22 of numerical relativity (SXS:BBH:0001 and the
// NR catalogues used in Nagar et al. 2020: |h22| r/M ~ 0.394, i.e.
// |h22|/nu ~ 1.578, and M omega ~ 0.360; taken to 0.5%). Both fit families must reproduce it; so must the spinning
// fits evaluated at zero spin.
TEST(RingdownTemplate, EqualMassNonSpinningPeakMatchesNR) {
  const Binary b{1., 0., 0.};
  double Mf, af;
  remnant(b, &Mf, &af);
  const int k22 = kindex(2, 2);
  for (Fit fit : {Fit::HM, Fit::V1}) {
    for (int spins = 0; spins <= 1; spins++) {
      const Coefs c = ringdown_coefs(fit, spins, b, Mf, af);
      EXPECT_NEAR(c.amp(k22, 0.), 1.578, 0.008) << int(fit) << spins;
      EXPECT_NEAR(ddx([&](double x) { return c.phase(k22, x); }, 0.) / Mf, 0.360, 0.0018)
          << int(fit) << spins;
    }
  }
}

// The spinning HM fits are refits of the non-spinning ones: at zero spins
// the two agree within the fits' accuracy (up to 8% in the weak (5,5) and
// (4,2) amplitudes, 4% in frequency).
TEST(RingdownTemplateHM, SpinningFitsReduceToNonSpinningAtZeroSpin) {
  for (double q : {1.5, 2., 4., 8.}) {
    const Binary b{q, 0., 0.};
    const Coefs c0 = ringdown_coefs(Fit::HM, 0, b, 0.95, 0.6);
    const Coefs c1 = ringdown_coefs(Fit::HM, 1, b, 0.95, 0.6);
    for (int k : {0, 1, 3, 4, 6, 7, 8, 13}) {
      EXPECT_NEAR(c1.amp(k, 0.) / c0.amp(k, 0.), 1., 0.1) << "q=" << q << " k=" << k;
      const double w0 = ddx([&](double x) { return c0.phase(k, x); }, 0.);
      const double w1 = ddx([&](double x) { return c1.phase(k, x); }, 0.);
      EXPECT_NEAR(w1 / w0, 1., 0.05) << "q=" << q << " k=" << k;
    }
  }
}

// The spinning (2,2) peak amplitudes of the HM fits and of the earlier fits
// are independent fits of the same numerical-relativity quantity (the
// earlier ones in a = a_tilde + X_tilde X12/3, about twice the HM a_hat near
// equal masses, hence their factor 1 - a omega_pk/2 where the HM fit has
// 1 - a_hat omega_pk). Over q <= 8 and |chi| <= 0.9 they agree within 2%;
// an HM factor 1 - a_hat omega_pk/2 would put them up to 26% apart.
TEST(RingdownTemplateHM, SpinningPeakAmplitudeAgreesWithTheEarlierFit) {
  const int k22 = kindex(2, 2);
  for (double q : {1., 1.5, 2., 3., 4., 6., 8.}) {
    for (double chi1 : {-0.9, -0.5, 0.5, 0.9}) {
      for (double chi2 : {-0.5, 0., 0.5}) {
        const Binary b{q, chi1, chi2};
        double Mf, af;
        remnant(b, &Mf, &af);
        const double hm = ringdown_coefs(Fit::HM, 1, b, Mf, af).amp(k22, 0.);
        const double v1 = ringdown_coefs(Fit::V1, 1, b, Mf, af).amp(k22, 0.);
        EXPECT_NEAR(hm / v1, 1., 0.02) << "q=" << q << " chi=" << chi1 << "," << chi2;
      }
    }
  }
}

// The earlier fits: for non-spinning binaries the decay and frequency are
// fitted in nu, so they must be the Kerr (2,2), (2,1), (3,3) modes of the
// remnant of that binary (Schwarzschild at nu -> 0); with spins the (2,2)
// mode is fitted in the remnant spin. The nu fits carry the NR remnant
// spin, hence the wider tolerance.
TEST(RingdownTemplateV1, DecayAndFrequencyAreKerrModesOfTheRemnant) {
  const int lms[][2] = {{2, 1}, {2, 2}, {3, 3}};
  for (double q : {1., 1.5, 3., 8., 1e4}) {
    const Binary b{q, 0., 0.};
    double Mf, af;
    remnant(b, &Mf, &af);
    const Coefs c = ringdown_coefs(Fit::V1, 0, b, Mf, af);
    for (const auto &lm : lms) {
      const int k = kindex(lm[0], lm[1]);
      const cplx w = KerrQNM(lm[0], lm[1], 0).at(af);
      EXPECT_NEAR(c.si[k] / w.real(), 1., 5e-3) << "q=" << q << " k=" << k;
      EXPECT_NEAR(c.sr[k] / -w.imag(), 1., 1e-2) << "q=" << q << " k=" << k;
    }
    for (int k = 0; k < KMAX; k++)
      if (k != 0 && k != 1 && k != 4) {
        EXPECT_FALSE(c.any(k)) << k;
      }
  }
  KerrQNM n0(2, 2, 0), n1(2, 2, 1);
  for (double af : {0., 0.3, 0.6, 0.9}) {
    const Coefs c = ringdown_coefs(Fit::V1, 1, {2., 0.5, 0.5}, 0.93, af);
    const cplx w0 = n0.at(af), w1 = n1.at(af);
    EXPECT_NEAR(c.si[1] / w0.real(), 1., 2e-3) << af;
    EXPECT_NEAR(c.sr[1] / -w0.imag(), 1., 2e-3) << af;
    EXPECT_NEAR(c.b2[1] / (w0.imag() - w1.imag()), 1., 3e-3) << af;  // c2phi = alpha21
    for (int k = 0; k < KMAX; k++)
      if (k != 1) {
        EXPECT_FALSE(c.any(k)) << k;
      }
    // with spins sigmar = alpha1: the amplitude is stationary at the peak
    EXPECT_NEAR(ddx([&](double x) { return c.amp(1, x); }, 0.), 0., 1e-6);
    EXPECT_EQ(c.phase(1, 0.), 0.);
  }
}

TEST(RingdownFits, RequireTheParameterRecord) {
  double a[10][KMAX];
  EOBPars = nullptr;
  EXPECT_THROW(QNMHybridFitCab_HM(0.25, 0.5, 0.5, 0., 0., 0., 0.95, 0.68, a[0], a[1], a[2],
                                  a[3], a[4], a[5], a[6], a[7], a[8], a[9]),
               FatalError);
  EXPECT_THROW(QNMHybridFitCab(0.25, 0.5, 0.5, 0., 0., 0., 0.95, 0.68, a[0], a[1], a[2], a[3],
                               a[4], a[5], a[6], a[7], a[8], a[9]),
               FatalError);
}

// ===========================================================================
// Remnant black hole
// ===========================================================================

// Equal-mass non-spinning merger in numerical relativity: M_f = 0.95162 M,
// a_f = 0.68646 (Scheel et al. 2009, SXS:BBH:0001; Healy et al. 2014).
TEST(Remnant, EqualMassNonSpinningMatchesNR) {
  double Mf, af;
  HealyBBHFitRemnant(0., 0., 1., &Mf, &af);
  EXPECT_NEAR(Mf, 0.95162, 3e-4);
  EXPECT_NEAR(af, 0.68646, 1e-3);
  EXPECT_NEAR(JimenezFortezaRemnantSpin(0.25, 0.5, 0.5, 0., 0.), 0.68646, 1e-3);
  EXPECT_NEAR(JimenezFortezaRemnantMass(0.25, 0.5, 0.5, 0., 0.), 0.95162, 3e-4);
}

// Extreme mass ratio: the small body plunges from the ISCO of the large
// one, so the remnant has the large body's spin and the mass deficit is nu
// times the binding energy 1 - E_ISCO(chi) (Healy's fit iterates on it for
// every spin; Jimenez-Forteza's builds in the Schwarzschild value). Without
// spin the remnant spin grows by nu L_ISCO = 2 sqrt(3) nu.
TEST(Remnant, TestMassLimit) {
  const double q = 1e6;
  const double nu = q / ((1. + q) * (1. + q)), X1 = q / (1. + q), X2 = 1. - X1;
  for (double chi : {-0.8, -0.4, 0., 0.5, 0.9}) {
    double Mf, af;
    HealyBBHFitRemnant(0., chi, q, &Mf, &af);
    const double EISCO = kerr_Ecirc(kerr_rISCO(chi), chi);
    EXPECT_NEAR((1. - Mf) / nu, 1. - EISCO, 1e-4 * (1. - EISCO)) << chi;
    EXPECT_NEAR(af, chi, 1e-5) << chi;
    EXPECT_NEAR(JimenezFortezaRemnantSpin(nu, X1, X2, chi, 0.), chi, 1e-5) << chi;
  }
  // Healy's spin: the heavy body's spin S (1 + 8 nu) dm^4 plus the orbital
  // angular momentum nu L_ISCO(a_f) brought in from the remnant's ISCO.
  const double delta = std::sqrt(1. - 4. * nu);
  for (double chi : {-0.8, 0., 0.5, 0.9}) {
    double Mf, af;
    HealyBBHFitRemnant(0., chi, q, &Mf, &af);
    const double spin_part = (1. + 8. * nu) * X1 * X1 * chi * std::pow(delta, 4);
    EXPECT_NEAR((af - spin_part) / nu, kerr_Lcirc(kerr_rISCO(chi), chi), 1e-3) << chi;
  }
  double Mf, af;
  HealyBBHFitRemnant(0., 0., q, &Mf, &af);
  EXPECT_NEAR(af / nu, 2. * std::sqrt(3.), 1e-4);
  EXPECT_NEAR(JimenezFortezaRemnantSpin(nu, X1, X2, 0., 0.) / nu, 2. * std::sqrt(3.), 1e-4);
  EXPECT_NEAR((1. - JimenezFortezaRemnantMass(nu, X1, X2, 0., 0.)) / nu,
              1. - std::sqrt(8.) / 3., 1e-4);
}

// The remnant is a smooth function of the spins: the ISCO the fit iterates
// on is that of the remnant's own spin, continuous through S = 0 (where the
// remnant still spins along the orbit). Lines through S = 0 in the spins of
// both bodies; across a step of 2e-6 the mass may change only by its slope
// (|dM/dchi| < 0.1), not jump.
TEST(Remnant, ContinuousThroughZeroSpinCombination) {
  for (double q : {1., 1.5, 4., 10., 20.}) {
    const double X1 = q / (1. + q), X2 = 1. - X1;
    // (chi1, chi2) = t (d1, d2) + (c1, c2) with S(t = 0) = 0.
    const double lines[][4] = {{1., 1., 0., 0.},
                               {1., 0., -X1 * X1 * 0.3 / (X2 * X2), 0.3},
                               {0., 1., 0.5, -X2 * X2 * 0.5 / (X1 * X1)}};
    for (const auto &l : lines) {
      if (std::fabs(l[2]) >= 1. || std::fabs(l[3]) >= 1.) continue;
      double Mm, am, M0, a0, Mp, ap;
      const double h = 1e-6;
      HealyBBHFitRemnant(l[2] - h * l[0], l[3] - h * l[1], q, &Mm, &am);
      HealyBBHFitRemnant(l[2], l[3], q, &M0, &a0);
      HealyBBHFitRemnant(l[2] + h * l[0], l[3] + h * l[1], q, &Mp, &ap);
      EXPECT_LT(std::fabs(Mp - Mm), 0.1 * 2. * h) << "q=" << q << " line " << l[0] << l[1];
      EXPECT_LT(std::fabs(M0 - 0.5 * (Mp + Mm)), 1e-9) << "q=" << q;
      EXPECT_LT(std::fabs(ap - am), 2. * 2. * h) << "q=" << q;
    }
  }
}

// Aligned spins add to the final spin and to the radiated energy (orbital
// hang-up); the two independent NR fits agree within their accuracy.
TEST(Remnant, AlignedSpinTrendsAndAgreementOfTheFits) {
  for (double q : {1., 1.5, 2., 4., 8.}) {
    const double nu = q / ((1. + q) * (1. + q)), X1 = q / (1. + q), X2 = 1. - X1;
    double prev_af = -2., prev_Mf = 2., prev_afJ = -2., prev_MfJ = 2.;
    for (double chi = -0.9; chi <= 0.9 + 1e-9; chi += 0.1) {
      double Mf, af;
      HealyBBHFitRemnant(chi, chi, q, &Mf, &af);
      const double afJ = JimenezFortezaRemnantSpin(nu, X1, X2, chi, chi);
      const double MfJ = JimenezFortezaRemnantMass(nu, X1, X2, chi, chi);
      EXPECT_GT(af, prev_af);
      // Healy's mass fit turns over by up to 8e-4 for q >= 4 and chi <= -0.7,
      // outside its NR coverage; the radiated energy is monotonic above.
      if (chi > -0.65) {
        EXPECT_LT(Mf, prev_Mf) << "q=" << q << " chi=" << chi;
      }
      EXPECT_GT(afJ, prev_afJ);
      EXPECT_LT(MfJ, prev_MfJ);
      EXPECT_NEAR(af, afJ, 0.01) << "q=" << q << " chi=" << chi;
      EXPECT_NEAR(Mf, MfJ, 0.003) << "q=" << q << " chi=" << chi;
      EXPECT_LT(af, 1.);
      prev_af = af, prev_Mf = Mf, prev_afJ = afJ, prev_MfJ = MfJ;
    }
  }
}

// Equal masses: the two bodies are interchangeable. Includes S = 0 with
// Delta != 0 (chi1 = -chi2).
TEST(Remnant, EqualMassExchangeSymmetry) {
  const double pairs[][2] = {{0.5, -0.5}, {0.8, -0.2}, {-0.6, 0.1}, {0.9, 0.3}};
  for (const auto &p : pairs) {
    double M12, a12, M21, a21;
    HealyBBHFitRemnant(p[0], p[1], 1., &M12, &a12);
    HealyBBHFitRemnant(p[1], p[0], 1., &M21, &a21);
    EXPECT_DOUBLE_EQ(M12, M21);
    EXPECT_DOUBLE_EQ(a12, a21);
    EXPECT_DOUBLE_EQ(JimenezFortezaRemnantSpin(0.25, 0.5, 0.5, p[0], p[1]),
                     JimenezFortezaRemnantSpin(0.25, 0.5, 0.5, p[1], p[0]));
    EXPECT_NEAR(a12, JimenezFortezaRemnantSpin(0.25, 0.5, 0.5, p[0], p[1]), 0.01);
  }
  // S = 0: opposite equal spins nearly cancel, close to the non-spinning value
  double M0, a0, Ms, as;
  HealyBBHFitRemnant(0., 0., 1., &M0, &a0);
  HealyBBHFitRemnant(0.5, -0.5, 1., &Ms, &as);
  EXPECT_NEAR(as, a0, 5e-3);
  EXPECT_NEAR(Ms, M0, 1e-3);
}

// ===========================================================================
// Characteristic radii and angular momenta
// ===========================================================================

// nu -> 0: the last stable orbit is the Kerr ISCO of the effective spin, the
// EOB horizon the Schwarzschild one. The spinning fit is calibrated for
// |a0| < 0.5 and reaches 1% of the test-mass value there.
TEST(CharacteristicRadii, TestMassLimits) {
  EXPECT_NEAR(pph_lso_orbital(0.), 2. * std::sqrt(3.), 1e-3);
  EXPECT_NEAR(pph_lso_spin(0., 0.), 2. * std::sqrt(3.), 1e-12);
  for (double a0 = -0.5; a0 <= 0.5 + 1e-9; a0 += 0.1) {
    const double L = kerr_Lcirc(kerr_rISCO(a0), a0);
    EXPECT_NEAR(pph_lso_spin(0., a0) / L, 1., 0.01) << a0;
  }
  EXPECT_NEAR(horizon_radius(0.), 2., 0.03);
  // the spinning fit at zero spin and the non-spinning fit describe the same
  // LSO for every nu
  for (double nu = 0.; nu <= 0.25 + 1e-12; nu += 0.025)
    EXPECT_NEAR(pph_lso_spin(nu, 0.) / pph_lso_orbital(nu), 1., 2e-3) << nu;
  // nu > 0 lowers the LSO angular momentum (Buonanno & Damour 2000)
  EXPECT_LT(pph_lso_orbital(0.25), pph_lso_orbital(0.));
  EXPECT_LT(pph_lso_spin(0.25, 0.), pph_lso_spin(0., 0.));
}

// ===========================================================================
// Neutron-star tidal and spin-induced multipoles
// ===========================================================================

TEST(TidalFits, ZeroForNoTidalPolarizability) {
  for (double lam : {0., -3.}) {
    EXPECT_EQ(Yagi13_fit_barlamdel(lam, 7), 0.);  // ell not even looked at
    EXPECT_EQ(Godzieba20_fit_barlamdel(lam, 2), 0.);
    EXPECT_EQ(Yagi13_fit_barsigmalambda(lam), 0.);
    EXPECT_EQ(JFAPG_fit_Sigma_Irrotational(lam), 0.);
    EXPECT_EQ(JFAPG_fit_Sigma_Static(lam), 0.);
  }
}

TEST(TidalFits, OnlyEllThreeAndFour) {
  const std::string y = fatal_text([] { Yagi13_fit_barlamdel(400., 2); });
  EXPECT_NE(y.find("Error: Yagi fits are for ell=3,4."), std::string::npos) << y;
  EXPECT_NE(y.find("Fits.cpp"), std::string::npos) << y;
  const std::string g = fatal_text([] { Godzieba20_fit_barlamdel(400., 5); });
  EXPECT_NE(g.find("Error: Godzieba fits are for ell=3,4."), std::string::npos) << g;
}

// Two independent fits of the same quasi-universal relations (Yagi 2013 to a
// handful of equations of state, Godzieba et al. 2020 to many): they agree
// to better than 10% over the neutron-star range, and Lambda_ell grows with
// Lambda_2.
TEST(TidalFits, IndependentUniversalRelationsAgree) {
  double prev3 = 0., prev4 = 0.;
  for (double lam : {10., 30., 100., 300., 1000.}) {
    for (int ell : {3, 4}) {
      const double y = Yagi13_fit_barlamdel(lam, ell), g = Godzieba20_fit_barlamdel(lam, ell);
      EXPECT_NEAR(y / g, 1., 0.1) << "Lambda2=" << lam << " ell=" << ell;
    }
    const double l3 = Godzieba20_fit_barlamdel(lam, 3), l4 = Godzieba20_fit_barlamdel(lam, 4);
    EXPECT_GT(l3, prev3);
    EXPECT_GT(l4, prev4);
    prev3 = l3, prev4 = l4;
  }
}

// The irrotational magnetic Love number fitted by Yagi 2013 and the
// irrotational gravitomagnetic coefficient of Jimenez-Forteza et al. 2018
// describe the same response (negative); the static one is positive.
TEST(TidalFits, GravitomagneticSignsAndAgreement) {
  for (double lam : {1., 10., 100., 1000., 5000.}) {
    const double irr = JFAPG_fit_Sigma_Irrotational(lam);
    EXPECT_LT(irr, 0.);
    EXPECT_GT(JFAPG_fit_Sigma_Static(lam), 0.);
    EXPECT_NEAR(Yagi13_fit_barsigmalambda(lam) / irr, 1., 0.08) << lam;
  }
}

// Spin-induced multipoles grow with the deformability (C_Q = 1 ... ~10 over
// the neutron-star range) and keep the ordering C_Q < C_Oct < C_Hex of the
// three-hair relations (Yagi et al. 2014).
TEST(SpinInducedMultipoles, OrderingOverTheNeutronStarRange) {
  double prevQ = 0.;
  for (double lam : {10., 100., 400., 1000., 3000.}) {
    const double CQ = std::exp(logQ(std::log(lam)));
    EXPECT_GT(CQ, prevQ);
    EXPECT_GT(CQ, 1.);
    EXPECT_LT(CQ, 12.);
    EXPECT_GT(Yagi14_fit_Coct(CQ), CQ);
    EXPECT_GT(Yagi14_fit_Chex(CQ), Yagi14_fit_Coct(CQ));
    prevQ = CQ;
  }
}
