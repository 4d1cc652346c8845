// Tests of the EOB metric potentials, Hamiltonians, centrifugal radius and
// gyro-gravitomagnetic functions.
//
// The strongest checks are physical limits that no transcription error
// survives: the test-mass limit (Schwarzschild light ring and last stable
// orbit, Kerr circular geodesics), the post-Newtonian binding energy of
// circular orbits through 4PN and its leading spin-orbit terms, the Pade
// approximant against the Taylor series it resums, and the weak-field limits
// of the tidal factors. Every closed-form derivative is checked against a
// high-order central finite difference.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Containers.h"
#include "internal/Dynamics.h"
#include "internal/Metric.h"

namespace {

constexpr double kA5c0 = 23.503389242603433;   // 4PN, nu^0 part of a5 (Bini, Damour 2013)
constexpr double kA5c1 = -24.187902694437597;  // 4PN, nu^1 part of a5

// Installs a parameter record (a6c, kapT2, first-call flags set) and a
// centrifugal-radius variant; restores the previous process-wide state.
struct RunState {
  test_helpers::SavedRunState saved;
  EOBParameters p{};
  explicit RunState(double a6c = 0., eob_dyn_s_get_rc_fn rc = eob_dyn_s_get_rc_NLO) {
    p.a6c = a6c;
    test_helpers::raise_firstcall(&p);
    EOBPars = &p;
    eob_dyn_s_get_rc = rc;
  }
};

// A binary of mass ratio q = m1/m2 >= 1 (q = inf: test mass) with aligned
// spins; black holes unless tidal constants are added.
Dynamics make_binary(double q, double chi1, double chi2, double cN3LO = 0.) {
  Dynamics d{};
  d.X1 = std::isinf(q) ? 1. : q / (1. + q);
  d.X2 = 1. - d.X1;
  d.nu = d.X1 * d.X2;
  d.q = q;
  d.chi1 = chi1;
  d.chi2 = chi2;
  d.a1 = d.X1 * chi1;
  d.a2 = d.X2 * chi2;
  d.aK2 = (d.a1 + d.a2) * (d.a1 + d.a2);
  d.S = d.X1 * d.X1 * chi1 + d.X2 * d.X2 * chi2;
  d.Sstar = d.X2 * d.a1 + d.X1 * d.a2;
  d.C_Q1 = d.C_Q2 = d.C_Oct1 = d.C_Oct2 = d.C_Hex1 = d.C_Hex2 = 1.;
  d.cN3LO = cN3LO;
  d.use_spins = (chi1 != 0. || chi2 != 0.);
  return d;
}

// Two neutron stars (or a black hole, kapA = 0, and a star) with realistic
// tidal constants and spin-induced multipoles.
void add_tides(Dynamics &d, int model, int gm, bool bh_a = false) {
  d.use_tidal = model;
  d.use_tidal_gravitomagnetic = gm;
  d.kapA2 = bh_a ? 0. : 60.;
  d.kapB2 = 90.;
  d.kapA3 = bh_a ? 0. : 120.;
  d.kapB3 = 210.;
  d.kapT2 = d.kapA2 + d.kapB2;
  d.kapT3 = d.kapA3 + d.kapB3;
  d.kapT4 = 300.;
  d.kapA2j = bh_a ? 0. : 8.;
  d.kapB2j = 11.;
  d.kapT2j = d.kapA2j + d.kapB2j;
  d.bar_alph2_1 = 1.3;
  d.bar_alph2_2 = 4.1;
  d.bar_alph3_1 = 1.9;
  d.bar_alph3_2 = 2.7;
  d.bar_alph2j_1 = 0.8;
  d.rLR_tidal = 3.2;
  d.pGSF_tidal = 4.;
  d.C_Q1 = bh_a ? 1. : 5.7;
  d.C_Q2 = 7.2;
  d.C_Oct1 = bh_a ? 1. : 12.;
  d.C_Oct2 = 17.;
  d.C_Hex1 = bh_a ? 1. : 30.;
  d.C_Hex2 = 45.;
}

// 8th-order central differences.
double fd1(const std::function<double(double)> &f, double x, double h) {
  static const double c[4] = {4. / 5., -1. / 5., 4. / 105., -1. / 280.};
  double s = 0.;
  for (int k = 1; k <= 4; k++) s += c[k - 1] * (f(x + k * h) - f(x - k * h));
  return s / h;
}
double fd2(const std::function<double(double)> &f, double x, double h) {
  static const double c[4] = {8. / 5., -1. / 5., 8. / 315., -1. / 560.};
  double s = -205. / 72. * f(x);
  for (int k = 1; k <= 4; k++) s += c[k - 1] * (f(x + k * h) + f(x - k * h));
  return s / (h * h);
}

// Rounding of an 8-point difference is ~3 eps |f|/h^order; the bound leaves a
// wide margin above it while staying far below the size of any missing term.
void expect_fd(double analytic, double numeric, double fscale, double h, int order,
               const std::string &what) {
  const double tol = 1e-8 * std::fabs(analytic) + 1e-11 * fscale / std::pow(h, order);
  EXPECT_NEAR(analytic, numeric, tol) << what;
}

std::string tag(const char *name, double a, double b = NAN, double c = NAN) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s (%g, %g, %g)", name, a, b, c);
  return buf;
}

const eob_dyn_s_get_rc_fn kRcVariants[] = {eob_dyn_s_get_rc_LO,      eob_dyn_s_get_rc_NLO,
                                           eob_dyn_s_get_rc_NNLO,    eob_dyn_s_get_rc_NNLO_S4,
                                           eob_dyn_s_get_rc_NOSPIN,  eob_dyn_s_get_rc_NOTIDES};
const char *const kRcNames[] = {"LO", "NLO", "NNLO", "NNLO_S4", "NOSPIN", "NOTIDES"};

void get_rc(eob_dyn_s_get_rc_fn f, const Dynamics &d, double r, double *rc, double *drc,
            double *d2rc) {
  f(r, d.nu, d.a1, d.a2, d.aK2, d.C_Q1, d.C_Q2, d.C_Oct1, d.C_Oct2, d.C_Hex1, d.C_Hex2,
    d.use_tidal, rc, drc, d2rc);
}

// ---------------------------------------------------------------------------
// Circular orbits: the Hamiltonian of a binary at p_r* = 0, the angular
// momentum solving dH_eff/dr = 0, and the gauge-invariant pair (x, E_b) with
// x = (M Omega)^(2/3), Omega = dH/dp_phi, E_b = (H_real - M)/mu.
// ---------------------------------------------------------------------------

struct Orbit {
  double pphi, x, Eb, Heff;
};

struct Model {
  Dynamics dyn;
  bool spin;

  void ham(double r, double pphi, double *H, double *Heff, double *dHr, double *dHpphi) {
    double A, B, dA;
    if (spin) {
      double rc, drc;
      eob_metric_s(r, &dyn, &A, &B, &dA, nullptr, nullptr, nullptr);
      get_rc(eob_dyn_s_get_rc, dyn, r, &rc, &drc, nullptr);
      double Horb;
      eob_ham_s(dyn.nu, r, rc, drc, pphi, 0., dyn.S, dyn.Sstar, dyn.chi1, dyn.chi2, dyn.X1,
                dyn.X2, dyn.aK2, dyn.cN3LO, A, dA, H, Heff, &Horb, dHr, nullptr, dHpphi,
                nullptr);
    } else {
      eob_metric(r, &dyn, &A, &B, &dA, nullptr, nullptr, nullptr);
      eob_ham(dyn.nu, r, pphi, 0., A, dA, H, Heff, dHr, nullptr, dHpphi);
    }
  }

  Orbit circular(double r) {
    double H, Heff, dHr, dHp;
    auto f = [&](double pphi) {
      ham(r, pphi, &H, &Heff, &dHr, &dHp);
      return dHr;
    };
    double lo = 0.2 * std::sqrt(r), hi = 5. * std::sqrt(r);
    EXPECT_GT(f(lo), 0.);
    EXPECT_LT(f(hi), 0.);
    for (int it = 0; it < 200 && hi - lo > 4e-16 * hi; it++) {
      const double mid = 0.5 * (lo + hi);
      (f(mid) > 0. ? lo : hi) = mid;
    }
    Orbit o;
    o.pphi = 0.5 * (lo + hi);
    ham(r, o.pphi, &H, &Heff, &dHr, &dHp);
    // H_real/M = sqrt(1 + 2 nu (H_eff - 1)) = nu H; Omega = dH/dp_phi =
    // (dH_eff/dp_phi)/(nu H), E_b = H - 1/nu, written without the cancellation
    // of H - 1/nu (which would cost 1/nu in precision); both hold at nu = 0.
    const double w = std::sqrt(1. + 2. * dyn.nu * (Heff - 1.));
    if (dyn.nu > 0.) {
      EXPECT_NEAR(dyn.nu * H, w, 1e-15);
    }
    const double Omega = dHp / w;
    o.x = std::cbrt(Omega * Omega);
    o.Eb = 2. * (Heff - 1.) / (1. + w);
    o.Heff = Heff;
    return o;
  }

  // The circular orbit of given frequency parameter x.
  Orbit at_x(double x) {
    double lo = 0.5 / x, hi = 2. / x;
    for (int it = 0; it < 200 && hi - lo > 4e-16 * hi; it++) {
      const double mid = 0.5 * (lo + hi);
      (circular(mid).x > x ? lo : hi) = mid;
    }
    return circular(0.5 * (lo + hi));
  }
};

// Post-Newtonian binding energy of circular orbits, E_b/(-x/2) - 1 by order
// (Blanchet, Living Rev. Relativ. 17, 2 (2014), Eq. 233, with the 4PN term of
// Bini, Damour 2013 and Damour, Jaranowski, Schaefer 2014).
double pn_e1(double nu) { return -0.75 - nu / 12.; }
double pn_e2(double nu) { return -27. / 8. + 19. / 8. * nu - nu * nu / 24.; }
double pn_e3(double nu) {
  const double Pi2 = Pi * Pi;
  return -675. / 64. + (34445. / 576. - 205. / 96. * Pi2) * nu - 155. / 96. * nu * nu -
         35. / 5184. * nu * nu * nu;
}
double pn_e4(double nu, double x) {
  const double Pi2 = Pi * Pi, nu2 = nu * nu;
  return -3969. / 128. +
         (-123671. / 5760. + 9037. / 1536. * Pi2 + 896. / 15. * EulerGamma +
          448. / 15. * std::log(16. * x)) *
             nu +
         (-498449. / 3456. + 3157. / 576. * Pi2) * nu2 + 301. / 1728. * nu2 * nu +
         77. / 31104. * nu2 * nu2;
}

// Spin-orbit coefficients of E_b/(-x/2) at 1.5PN, 2.5PN and 3.5PN (Blanchet
// 2014, Eq. 415), with S_l/M^2 = X1^2 chi1 + X2^2 chi2,
// Sigma_l/M^2 = X2 chi2 - X1 chi1, delta = X1 - X2.
void pn_so(const Dynamics &d, double *lo, double *nlo, double *nnlo) {
  const double nu = d.nu, S = d.S, Sig = d.X2 * d.chi2 - d.X1 * d.chi1, del = d.X1 - d.X2;
  *lo = 14. / 3. * S + 2. * del * Sig;
  *nlo = (11. - 61. / 9. * nu) * S + del * (3. - 10. / 3. * nu) * Sig;
  *nnlo = (135. / 4. - 367. / 4. * nu + 29. / 12. * nu * nu) * S +
          del * (27. / 4. - 39. * nu + 5. / 4. * nu * nu) * Sig;
}

}  // namespace

// ===========================================================================
// Point-mass potential A(u)
// ===========================================================================

TEST(MetricA5PNlog, TestMassLimitIsSchwarzschild) {
  RunState run(-45.);  // a6c multiplies nu: irrelevant here
  for (double r : {2.2, 3., 6., 17.5, 1e3}) {
    const double u = 1. / r;
    double A, dA, d2A;
    eob_metric_A5PNlog(r, 0., &A, &dA, &d2A);
    EXPECT_NEAR(A, 1. - 2. * u, 1e-15) << r;
    EXPECT_NEAR(dA, -2., 1e-14) << r;
    EXPECT_NEAR(d2A, 0., 1e-13) << r;

    Dynamics d = make_binary(INFINITY, 0., 0.);
    double B, Ar, d2Ar, dB, d2B = 1.;
    eob_metric(r, &d, &A, &B, &Ar, &d2Ar, &dB, &d2B);
    EXPECT_NEAR(B, 1. / (1. - 2. * u), 1e-14 * B) << r;
    EXPECT_NEAR(Ar, 2. * u * u, 1e-15) << r;
    EXPECT_NEAR(d2Ar, -4. * u * u * u, 1e-15) << r;
    EXPECT_EQ(d2B, 0.);
  }
}

// A is the (1,5) Pade approximant of the 5PN Taylor series T(u): A - T must
// start at u^7. A wrong digit in any of N1, D1..D5 or in the 3PN/4PN
// coefficients leaves a u^4..u^6 remainder, i.e. (A - T)/u^7 growing like a
// negative power of u instead of staying of order c7 (a few thousand, slowly
// varying through ln u).
TEST(MetricA5PNlog, PadeMatchesTaylorSeriesThroughU6) {
  const double Pi2 = Pi * Pi;
  for (double a6c : {-110., 0., 40.}) {
    RunState run(a6c);
    for (double nu : {0.25, 0.16, 0.05}) {
      // (A - T)/u^7 at u and 4u: smooth (ratio ~1, ln u only) if A - T = O(u^7);
      // a remainder d u^6 would add d/u, four times larger at the smaller u.
      double rem[2];
      const double us[2] = {0.008, 0.032};
      for (int i = 0; i < 2; i++) {
        const double u = us[i], L = std::log(u);
        const double a5 = kA5c0 + nu * kA5c1 + 64. / 5. * L;
        const double a6 = a6c + (-7004. / 105. - 144. / 5. * nu) * L;
        const double T = 1. - 2. * u + 2. * nu * std::pow(u, 3) +
                         nu * (94. / 3. - 41. / 32. * Pi2) * std::pow(u, 4) +
                         nu * a5 * std::pow(u, 5) + nu * a6 * std::pow(u, 6);
        double A, dA;
        eob_metric_A5PNlog(1. / u, nu, &A, &dA, nullptr);
        rem[i] = (A - T) / std::pow(u, 7);
        EXPECT_LT(std::fabs(rem[i]), 3e3) << tag("(A-T)/u^7", a6c, nu, u);
      }
      EXPECT_LT(std::fabs(rem[0] - rem[1]), 0.45 * std::fmax(std::fabs(rem[0]), std::fabs(rem[1])) + 2.)
          << tag("(A-T)/u^7 not smooth", a6c, nu) << " " << rem[0] << " " << rem[1];
    }
  }
}

TEST(MetricA5PNlog, DerivativesMatchFiniteDifferences) {
  for (double a6c : {-110., 25.}) {
    RunState run(a6c);
    for (double nu : {0., 0.09, 0.25}) {
      for (double r : {1.8, 2.5, 4., 12., 80.}) {
        const double u = 1. / r, h = 2e-3 * u;
        auto A = [&](double uu) {
          double a, da;
          eob_metric_A5PNlog(1. / uu, nu, &a, &da, nullptr);
          return a;
        };
        auto dA = [&](double uu) {
          double a, da;
          eob_metric_A5PNlog(1. / uu, nu, &a, &da, nullptr);
          return da;
        };
        double a, da, d2a;
        eob_metric_A5PNlog(r, nu, &a, &da, &d2a);
        expect_fd(da, fd1(A, u, h), 1., h, 1, tag("dA/du", a6c, nu, r));
        expect_fd(d2a, fd1(dA, u, h), std::fabs(da), h, 1, tag("d2A/du2", a6c, nu, r));
        expect_fd(d2a, fd2(A, u, h), 1., h, 2, tag("d2A/du2 (2nd diff)", a6c, nu, r));
      }
    }
  }
}

// ===========================================================================
// Tidal potential A_T(u)
// ===========================================================================

TEST(MetricAtidal, DerivativesMatchFiniteDifferences) {
  RunState run;
  for (int ge : {TIDES_NNLO, TIDES_VESTRA, TIDES_VESTRA3, TIDES_VESTRA_BHNS}) {
    for (int gm : {TIDES_GM_OFF, TIDES_GM_PN, TIDES_GM_GSF}) {
      for (double q : {1., 1.7}) {
        Dynamics d = make_binary(q, 0., 0.);
        add_tides(d, ge, gm, ge == TIDES_VESTRA_BHNS);
        for (double r : {4., 6., 15.}) {
          const double u = 1. / r, h = 2e-3 * u;
          auto AT = [&](double uu) {
            double a, da;
            eob_metric_Atidal(1. / uu, &d, &a, &da, nullptr);
            return a;
          };
          auto dAT = [&](double uu) {
            double a, da;
            eob_metric_Atidal(1. / uu, &d, &a, &da, nullptr);
            return da;
          };
          double a, da, d2a;
          eob_metric_Atidal(r, &d, &a, &da, &d2a);
          ASSERT_LT(a, 0.);  // tides are attractive
          const std::string w = tag("tidal model, gm, r", ge, gm, r);
          expect_fd(da, fd1(AT, u, h), std::fabs(a), h, 1, "dA_T/du " + w);
          expect_fd(d2a, fd1(dAT, u, h), std::fabs(da), h, 1, "d2A_T/du2 " + w);
        }
      }
    }
  }
}

// Weak-field limits of the tidal factors. The PN tidal potential of one body
// is -kap_A^(l) u^(2l+2) (1 + alpha1^(l) u + ...) with the 1PN coefficients
// alpha1^(2) = 5/2 X_A and alpha1^(3) = -2 + 15/2 X_A (Bini, Damour, Faye
// 2012); the self-force resummed factors must reproduce them whatever the
// light-ring pole. g(u) = (-A_T/(kap u^n) - 1)/u = alpha1 + O(u) is
// extrapolated from u and 2u.
TEST(MetricAtidal, ResummedFactorsReproduce1PNCoefficients) {
  RunState run;
  auto alpha1 = [](Dynamics &d, double kap, int n) {
    double g[2];
    for (int i = 0; i < 2; i++) {
      const double u = 2e-4 * (i + 1);
      double a, da;
      eob_metric_Atidal(1. / u, &d, &a, &da, nullptr);
      g[i] = (-a / (kap * std::pow(u, n)) - 1.) / u;
    }
    return 2. * g[0] - g[1];
  };
  for (double q : {1., 1.5, 4.}) {
    for (int body = 0; body < 2; body++) {
      Dynamics d = make_binary(q, 0., 0.);
      add_tides(d, TIDES_VESTRA3, TIDES_GM_OFF);
      const double XA = body == 0 ? d.X1 : d.X2;
      d.kapT4 = 0.;
      // only the l = 2 deformability of one body
      d.kapA3 = d.kapB3 = 0.;
      (body == 0 ? d.kapB2 : d.kapA2) = 0.;
      const double k2 = body == 0 ? d.kapA2 : d.kapB2;
      EXPECT_NEAR(alpha1(d, k2, 6), 2.5 * XA, 1e-4) << q << " " << body;
      d.use_tidal = TIDES_VESTRA;
      d.kapT3 = 0.;
      EXPECT_NEAR(alpha1(d, k2, 6), 2.5 * XA, 1e-4) << q << " " << body;
      // only the l = 3 deformability of one body
      d.use_tidal = TIDES_VESTRA3;
      d.kapA2 = d.kapB2 = 0.;
      d.kapA3 = body == 0 ? 150. : 0.;
      d.kapB3 = body == 1 ? 150. : 0.;
      EXPECT_NEAR(alpha1(d, 150., 8), -2. + 7.5 * XA, 1e-4) << q << " " << body;
    }
  }
}

// 2PN coefficients of the resummed factors: alpha2^(2) = 3 + c X + 337/28 X^2
// and alpha2^(3) = 8/3 + c' X + 110/3 X^2 (Bini, Damour, Faye 2012). The
// constant is the test-mass (Schwarzschild) tidal factor and the X^2 term the
// 2PN self-interaction; the linear term is carried by the self-force fit
// together with the light-ring pole and is not fixed by PN theory alone.
// Probed through the mass fraction X1 of body A, which the factors read.
TEST(MetricAtidal, ResummedFactorsReproduce2PNTestMassAndQuadraticTerms) {
  RunState run;
  auto alpha2 = [](Dynamics &d, double kap, int n, double a1) {
    double h[2];
    for (int i = 0; i < 2; i++) {
      const double u = 1e-4 * (i + 1);
      double a, da;
      eob_metric_Atidal(1. / u, &d, &a, &da, nullptr);
      h[i] = (-a / (kap * std::pow(u, n)) - 1. - a1 * u) / (u * u);
    }
    return 2. * h[0] - h[1];
  };
  double al2[3], al3[3];
  const double Xs[3] = {0., 0.5, 1.};
  for (int i = 0; i < 3; i++) {
    Dynamics d = make_binary(1., 0., 0.);
    add_tides(d, TIDES_VESTRA3, TIDES_GM_OFF);
    d.X1 = Xs[i];
    d.kapB2 = d.kapA3 = d.kapB3 = d.kapT4 = 0.;
    al2[i] = alpha2(d, d.kapA2, 6, 2.5 * Xs[i]);
    d.kapA2 = 0.;
    d.kapA3 = 150.;
    al3[i] = alpha2(d, 150., 8, -2. + 7.5 * Xs[i]);
  }
  EXPECT_NEAR(al2[0], 3., 1e-4);
  EXPECT_NEAR(al2[0] - 2. * al2[1] + al2[2], 2. * 337. / 28. * 0.25, 1e-4);
  EXPECT_NEAR(al3[0], 8. / 3., 1e-4);
  EXPECT_NEAR(al3[0] - 2. * al3[1] + al3[2], 2. * 110. / 3. * 0.25, 1e-4);
}

// Small-u form of the PN model: A_T = -kapT2 u^6 - (kapT2 alpha21 + kapT2j) u^7 + O(u^8).
TEST(MetricAtidal, NNLOWithPNGravitomagneticLeadingTerms) {
  RunState run;
  Dynamics d = make_binary(1.3, 0., 0.);
  add_tides(d, TIDES_NNLO, TIDES_GM_PN);
  for (double u : {1e-3, 1e-2}) {
    double a, da;
    eob_metric_Atidal(1. / u, &d, &a, &da, nullptr);
    const double lead = -d.kapT2 * std::pow(u, 6) -
                        (d.kapT2 * d.bar_alph2_1 + d.kapT2j) * std::pow(u, 7);
    EXPECT_LT(std::fabs(a - lead), 2. * d.kapT2 * d.bar_alph2_2 * std::pow(u, 8)) << u;
  }
}

// Black hole - neutron star binaries: with the black hole's coupling constants
// zero, the star enters through the same resummed l = 2, 3 factors as in a
// neutron-star binary (the chosen gravitoelectric model for this option).
TEST(MetricAtidal, BlackHoleNeutronStarUsesStarResummedFactors) {
  RunState run;
  for (int gm : {TIDES_GM_OFF, TIDES_GM_GSF}) {
    Dynamics bhns = make_binary(4., 0., 0.);
    add_tides(bhns, TIDES_VESTRA_BHNS, gm, true);
    Dynamics ref = bhns;
    ref.use_tidal = TIDES_VESTRA3;
    for (double r : {3.5, 8.}) {
      double a, da, d2a, b, db, d2b;
      eob_metric_Atidal(r, &bhns, &a, &da, &d2a);
      eob_metric_Atidal(r, &ref, &b, &db, &d2b);
      EXPECT_DOUBLE_EQ(a, b);
      EXPECT_DOUBLE_EQ(da, db);
      EXPECT_DOUBLE_EQ(d2a, d2b);
      EXPECT_LT(a, 0.);
    }
  }
}

TEST(MetricAtidal, UnknownModelIsFatal) {
  RunState run;
  Dynamics d = make_binary(1., 0., 0.);
  add_tides(d, 7, TIDES_GM_OFF);
  double a, da;
  EXPECT_FATAL(eob_metric_Atidal(5., &d, &a, &da, nullptr), "unknown tidal model");
  add_tides(d, TIDES_NNLO, 5);
  EXPECT_THROW(eob_metric_Atidal(5., &d, &a, &da, nullptr), FatalError);
}

// ===========================================================================
// Metrics A, B
// ===========================================================================

TEST(Metric, NonspinningDerivativesMatchFiniteDifferences) {
  for (bool tides : {false, true}) {
    for (double q : {1., 2.5, 12.}) {
      RunState run(-60.);
      Dynamics d = make_binary(q, 0., 0.);
      if (tides) add_tides(d, TIDES_VESTRA3, TIDES_GM_GSF);
      run.p.kapT2 = d.kapT2;
      for (double r : {4., 7., 20.}) {
        const double h = 2e-3 * r;
        double A, B, dA, d2A, dB, d2B;
        auto val = [&](double rr, int which) {
          eob_metric(rr, &d, &A, &B, &dA, &d2A, &dB, &d2B);
          return which == 0 ? A : which == 1 ? dA : B;
        };
        eob_metric(r, &d, &A, &B, &dA, &d2A, &dB, &d2B);
        const double A0 = A, B0 = B, dA0 = dA, d2A0 = d2A, dB0 = dB;
        EXPECT_EQ(d2B, 0.);
        const std::string w = tag("tides, q, r", tides, q, r);
        expect_fd(dA0, fd1([&](double x) { return val(x, 0); }, r, h), A0, h, 1, "dA/dr " + w);
        expect_fd(d2A0, fd1([&](double x) { return val(x, 1); }, r, h), std::fabs(dA0), h, 1,
                  "d2A/dr2 " + w);
        expect_fd(dB0, fd1([&](double x) { return val(x, 2); }, r, h), B0, h, 1, "dB/dr " + w);
      }
    }
  }
}

TEST(MetricS, DerivativesMatchFiniteDifferences) {
  struct Spin {
    double q, chi1, chi2;
  };
  const Spin spins[] = {{1., 0.7, -0.4}, {3., -0.9, 0.3}, {1.4, 0.5, 0.6}};
  for (bool tides : {false, true}) {
    for (int v = 0; v < 6; v++) {
      RunState run(-80., kRcVariants[v]);
      for (const Spin &s : spins) {
        Dynamics d = make_binary(s.q, s.chi1, s.chi2);
        if (tides) add_tides(d, TIDES_VESTRA3, TIDES_GM_GSF);
        for (double r : {tides ? 5.5 : 2.6, 8., 15.}) {
          const double h = 2e-3 * r;
          double A, B, dA, d2A, dB, d2B;
          auto val = [&](double rr, int which) {
            eob_metric_s(rr, &d, &A, &B, &dA, &d2A, &dB, &d2B);
            return which == 0 ? A : which == 1 ? dA : which == 2 ? B : dB;
          };
          eob_metric_s(r, &d, &A, &B, &dA, &d2A, &dB, &d2B);
          const double A0 = A, B0 = B, dA0 = dA, d2A0 = d2A, dB0 = dB, d2B0 = d2B;
          const std::string w = std::string(kRcNames[v]) + tag(" tides, chi1, r", tides, s.chi1, r);
          expect_fd(dA0, fd1([&](double x) { return val(x, 0); }, r, h), A0, h, 1, "dA " + w);
          expect_fd(d2A0, fd1([&](double x) { return val(x, 1); }, r, h), std::fabs(dA0), h, 1,
                    "d2A " + w);
          expect_fd(dB0, fd1([&](double x) { return val(x, 2); }, r, h), B0, h, 1, "dB " + w);
          expect_fd(d2B0, fd1([&](double x) { return val(x, 3); }, r, h), std::fabs(dB0), h, 1,
                    "d2B " + w);
          // the second derivatives are optional outputs
          double A2, B2, dA2, dB2;
          eob_metric_s(r, &d, &A2, &B2, &dA2, nullptr, &dB2, nullptr);
          EXPECT_EQ(A2, A0);
          EXPECT_EQ(dB2, dB0);
        }
      }
    }
  }
}

// r_c = r turns the spinning metric into the nonspinning one, except for the
// leading tidal correction of B, dB_T = (8 - 15 nu) kapT2 u^6 (Bini, Damour,
// Faye 2012), which only the nonspinning metric carries.
TEST(MetricS, NoSpinVariantReproducesNonspinningMetric) {
  for (bool tides : {false, true}) {
    RunState run(-70., eob_dyn_s_get_rc_NOSPIN);
    Dynamics d = make_binary(1.8, 0.4, 0.2);
    if (tides) add_tides(d, TIDES_VESTRA, TIDES_GM_PN);
    run.p.kapT2 = d.kapT2;
    for (double r : {4., 9.}) {
      double A, B, dA, d2A, dB, d2B, As, Bs, dAs, d2As, dBs, d2Bs;
      eob_metric(r, &d, &A, &B, &dA, &d2A, &dB, &d2B);
      eob_metric_s(r, &d, &As, &Bs, &dAs, &d2As, &dBs, &d2Bs);
      EXPECT_NEAR(As, A, 1e-15);
      EXPECT_NEAR(dAs, dA, 1e-15);
      EXPECT_NEAR(d2As, d2A, 1e-15);
      const double u = 1. / r, k = tides ? (8. - 15. * d.nu) * d.kapT2 : 0.;
      EXPECT_NEAR(B - Bs, k * std::pow(u, 6), 1e-14 * std::fabs(B)) << tides << " " << r;
      EXPECT_NEAR(dB - dBs, -6. * k * std::pow(u, 7), 1e-14 * std::fabs(dB)) << tides << " " << r;
    }
  }
}

// Test mass around a Kerr black hole (q -> inf, chi1 = a): the spinning
// metric is the equatorial Kerr metric in Boyer-Lindquist coordinates,
// A = Delta/(r^2 + a^2 + 2a^2/r) = (1 - 2u + a^2 u^2)/(1 + a^2 u^2 + 2 a^2 u^3),
// B = r^2/Delta, Delta = r^2 - 2r + a^2.
TEST(MetricS, TestMassLimitIsEquatorialKerr) {
  for (eob_dyn_s_get_rc_fn rc : {eob_dyn_s_get_rc_LO, eob_dyn_s_get_rc_NLO,
                                 eob_dyn_s_get_rc_NNLO, eob_dyn_s_get_rc_NNLO_S4,
                                 eob_dyn_s_get_rc_NOTIDES}) {
    RunState run(-100., rc);
    for (double a : {-0.95, -0.3, 0.6, 0.99}) {
      Dynamics d = make_binary(INFINITY, a, 0.);
      for (double r : {2.2, 3., 7., 40.}) {  // outside the horizon for every a
        const double u = 1. / r, a2 = a * a;
        double A, B, dA, d2A, dB, d2B;
        eob_metric_s(r, &d, &A, &B, &dA, &d2A, &dB, &d2B);
        EXPECT_NEAR(A, (1. - 2. * u + a2 * u * u) / (1. + a2 * u * u + 2. * a2 * u * u * u),
                    1e-14)
            << a << " " << r;
        EXPECT_NEAR(B, r * r / (r * r - 2. * r + a2), 1e-13 * std::fabs(B)) << a << " " << r;
      }
    }
  }
}

TEST(MetricS, MissingCentrifugalRadiusIsFatal) {
  RunState run(0., nullptr);
  Dynamics d = make_binary(1., 0.1, 0.1);
  double A, B, dA, d2A, dB, d2B;
  EXPECT_THROW(eob_metric_s(5., &d, &A, &B, &dA, &d2A, &dB, &d2B), FatalError);
}

// ===========================================================================
// Centrifugal radius
// ===========================================================================

TEST(CentrifugalRadius, DerivativesMatchFiniteDifferences) {
  struct Spin {
    double q, chi1, chi2;
  };
  const Spin spins[] = {{1., 0.8, -0.5}, {2.7, -0.6, 0.9}, {1.2, 0.95, 0.95}};
  for (bool tides : {false, true}) {
    for (int v = 0; v < 6; v++) {
      for (const Spin &s : spins) {
        Dynamics d = make_binary(s.q, s.chi1, s.chi2);
        if (tides) add_tides(d, TIDES_VESTRA3, TIDES_GM_OFF);
        for (double r : {2.2, 5., 30.}) {
          const double h = 2e-3 * r;
          double rc, drc, d2rc;
          get_rc(kRcVariants[v], d, r, &rc, &drc, &d2rc);
          auto f = [&](double rr, bool first) {
            double a, b, c;
            get_rc(kRcVariants[v], d, rr, &a, &b, &c);
            return first ? b : a;
          };
          const std::string w = std::string(kRcNames[v]) + tag(" tides, chi1, r", tides, s.chi1, r);
          ASSERT_TRUE(std::isfinite(rc)) << w;
          expect_fd(drc, fd1([&](double x) { return f(x, false); }, r, h), rc, h, 1, "rc' " + w);
          expect_fd(d2rc, fd1([&](double x) { return f(x, true); }, r, h), std::fabs(drc), h, 1,
                    "rc'' " + w);
        }
      }
    }
  }
}

// Without spins there are no spin-squared couplings: r_c = r in every variant.
TEST(CentrifugalRadius, NonspinningIsIdentity) {
  for (bool tides : {false, true}) {
    for (int v = 0; v < 6; v++) {
      Dynamics d = make_binary(2., 0., 0.);
      if (tides) add_tides(d, TIDES_VESTRA, TIDES_GM_OFF);
      for (double r : {2.5, 11.}) {
        double rc, drc, d2rc;
        get_rc(kRcVariants[v], d, r, &rc, &drc, &d2rc);
        EXPECT_NEAR(rc, r, 1e-15 * r) << kRcNames[v];
        EXPECT_NEAR(drc, 1., 1e-15) << kRcNames[v];
        EXPECT_NEAR(d2rc, 0., 1e-15) << kRcNames[v];
      }
    }
  }
}

// Test mass (nu = 0: X1 = 1, a2 = X2 chi2 = 0) around a black hole of spin a
// = chi1: every variant but NOSPIN gives the equatorial Kerr value
// r_c^2 = r^2 + a^2 (1 + 2u), with the black-hole forms and with the
// neutron-star forms (C_Q1 = 1; the test body's own constants do not enter).
// The NNLO spin-squared u^2 terms must cancel exactly at this order.
TEST(CentrifugalRadius, TestMassLimitIsKerr) {
  for (int v = 0; v < 6; v++) {
    if (kRcVariants[v] == eob_dyn_s_get_rc_NOSPIN) continue;
    for (int tides : {0, 1}) {
      if (tides && kRcVariants[v] == eob_dyn_s_get_rc_NOTIDES) continue;  // drops C_Q a^2
      for (double a : {-0.9, 0.5, 0.99}) {
        for (double r : {2., 4., 15.}) {
          double rc, drc, d2rc;
          kRcVariants[v](r, 0., a, 0., a * a, 1., 3.7, 1., 9., 1., 21., tides, &rc, &drc, &d2rc);
          EXPECT_NEAR(rc * rc, r * r + a * a * (1. + 2. / r), 1e-14 * r * r)
              << kRcNames[v] << (tides ? " tides" : "") << " a=" << a << " r=" << r;
        }
      }
    }
  }
}

// The neutron-star forms (tides on) with the multipole constants of a Kerr
// black hole (C_Q = C_Oct = C_Hex = 1) are the black-hole forms, for every
// mass ratio and pair of spins: NLO, NNLO and NNLO_S4 (whose spin-quartic
// octupole/hexadecapole term then vanishes).
TEST(CentrifugalRadius, NeutronStarFormsReduceToBlackHolesForKerrMultipoles) {
  auto rc2 = [](eob_dyn_s_get_rc_fn f, double r, double nu, double a1, double a2, int tides) {
    double rc, drc, d2rc;
    f(r, nu, a1, a2, (a1 + a2) * (a1 + a2), 1., 1., 1., 1., 1., 1., tides, &rc, &drc, &d2rc);
    return rc * rc;
  };
  const double pairs[][2] = {{0.6, -0.3}, {-0.2, 0.45}, {0.7, 0.1}, {0.4, 0.4}};
  for (eob_dyn_s_get_rc_fn f : {eob_dyn_s_get_rc_NLO, eob_dyn_s_get_rc_NNLO,
                                eob_dyn_s_get_rc_NNLO_S4}) {
    for (double nu : {0.25, 0.2, 0.1, 0.02}) {
      for (double r : {2.5, 6.}) {
        for (const auto &a : pairs) {
          const double off = rc2(f, r, nu, a[0], a[1], 0);
          EXPECT_NEAR(rc2(f, r, nu, a[0], a[1], 1), off, 1e-14 * off)
              << (f == eob_dyn_s_get_rc_NLO ? "NLO" : f == eob_dyn_s_get_rc_NNLO ? "NNLO" : "S4")
              << " nu=" << nu << " r=" << r << " a=" << a[0] << "," << a[1];
        }
      }
    }
  }
}

// ===========================================================================
// Gyro-gravitomagnetic functions
// ===========================================================================

namespace {

// G_S, G_S* and their derivatives along r at fixed p_r* (r_c following r
// through the NNLO centrifugal radius, so that r_c' and r_c'' are not trivial)
// and along p_r* at fixed r.
struct GSProbe {
  Dynamics d;
  void eval(double r, double p, double *g) const {
    double rc, drc, d2rc;
    get_rc(eob_dyn_s_get_rc_NNLO, d, r, &rc, &drc, &d2rc);
    eob_dyn_s_GS(r, rc, drc, d2rc, d.aK2, p, 3.1, d.nu, d.chi1, d.chi2, d.X1, d.X2, d.cN3LO, g);
  }
  double entry(double r, double p, int k) const {
    double g[26];
    eval(r, p, g);
    return g[k];
  }
};

}  // namespace

TEST(GyroGravitomagnetic, DerivativesMatchFiniteDifferences) {
  // entry = d/dr of entry   and   entry = d/dp_r* of entry
  const int by_r[][2] = {{6, 2},  {7, 3},  {14, 6},  {15, 7},  {18, 4},
                         {19, 5}, {22, 18}, {23, 19}, {24, 16}, {25, 17}};
  const int by_p[][2] = {{4, 2},   {5, 3},   {16, 4},  {17, 5},  {18, 6},
                         {19, 7},  {20, 16}, {21, 17}, {22, 14}, {23, 15}, {24, 18}, {25, 19}};
  for (double q : {1., 4.}) {
    for (double c3 : {0., 45.}) {
      RunState run;
      GSProbe g{make_binary(q, 0.6, -0.3, c3)};
      for (double r : {1.9, 3., 8.}) {
        for (double p : {-0.35, 0., 0.2}) {
          double ggm[26];
          g.eval(r, p, ggm);
          const std::string w = tag("q, r, p", q, r, p);
          for (const auto &e : by_r) {
            const double h = 2e-3 * r;
            const double num = fd1([&](double x) { return g.entry(x, p, e[1]); }, r, h);
            expect_fd(ggm[e[0]], num, std::fabs(ggm[e[1]]), h, 1,
                      "ggm[" + std::to_string(e[0]) + "] " + w);
          }
          for (const auto &e : by_p) {
            const double h = 2e-3;
            const double num = fd1([&](double x) { return g.entry(r, x, e[1]); }, p, h);
            expect_fd(ggm[e[0]], num, std::fabs(ggm[e[1]]), h, 1,
                      "ggm[" + std::to_string(e[0]) + "] " + w);
          }
          EXPECT_EQ(ggm[8], 0.);
          EXPECT_EQ(ggm[9], 0.);
          EXPECT_EQ(ggm[10], ggm[12]);
          EXPECT_EQ(ggm[11], ggm[13]);
          if (p != 0.) {
            EXPECT_NEAR(ggm[10], ggm[4] / p, 1e-13 * std::fabs(ggm[10])) << w;
            EXPECT_NEAR(ggm[11], ggm[5] / p, 1e-13 * std::fabs(ggm[11])) << w;
          } else {  // dG/dp_r* / p_r* -> d2G/dp_r*2
            EXPECT_NEAR(ggm[10], ggm[16], 1e-14 * std::fabs(ggm[16])) << w;
            EXPECT_NEAR(ggm[11], ggm[17], 1e-14 * std::fabs(ggm[17])) << w;
          }
          double rc, drc, d2rc;  // G_S = 2 u u_c^2/den_S, G_S* = 3/2 u_c^3/den_S*
          get_rc(eob_dyn_s_get_rc_NNLO, g.d, r, &rc, &drc, &d2rc);
          EXPECT_NEAR(ggm[2], 2. / (r * rc * rc) * ggm[0], 1e-15 * ggm[2]) << w;
          EXPECT_NEAR(ggm[3], 1.5 / (rc * rc * rc) * ggm[1], 1e-15 * ggm[3]) << w;
        }
      }
    }
  }
}

// The coefficient cache belongs to the run: refreshed once after the run's
// first-call flag is set, then reused whatever nu a caller passes.
TEST(GyroGravitomagnetic, CoefficientCacheFollowsTheRunFlag) {
  RunState run;
  Dynamics d = make_binary(1., 0.5, 0.5, 20.);
  auto G = [&](double nu, double c3) {
    double g[26];
    eob_dyn_s_GS(4., 4.1, 1.01, 0., d.aK2, 0.1, 3., nu, 0., 0., 0.5, 0.5, c3, g);
    return g[2] + g[3];
  };
  ASSERT_EQ(run.p.firstcall[FIRSTCALL_EOBDYNSGS], 1);
  const double g25 = G(0.25, 20.);
  EXPECT_EQ(run.p.firstcall[FIRSTCALL_EOBDYNSGS], 0);
  EXPECT_EQ(run.p.firstcall[FIRSTCALL_EOBWAVFLMV1], 1);  // other flags untouched
  EXPECT_EQ(G(0.1, 5.), g25);                           // stale by design within a run
  run.p.firstcall[FIRSTCALL_EOBDYNSGS] = 1;
  const double g10 = G(0.1, 5.);
  EXPECT_NE(g10, g25);
  EXPECT_EQ(run.p.firstcall[FIRSTCALL_EOBDYNSGS], 0);

  // Without a parameter record no run owns the cache: keyed on (nu, cN3LO).
  EOBPars = nullptr;
  EXPECT_EQ(G(0.25, 20.), g25);
  EXPECT_EQ(G(0.1, 5.), g10);
  EXPECT_NE(G(0.1, 6.), g10);
}

// ===========================================================================
// Hamiltonians
// ===========================================================================

TEST(Hamiltonian, NonspinningDerivativesMatchFiniteDifferences) {
  RunState run(-50.);
  for (double q : {1., 6.}) {
    Dynamics d = make_binary(q, 0., 0.);
    for (double r : {2.5, 5., 14.}) {
      for (double pphi : {0., 3.6}) {
        for (double prstar : {0., -0.3, 0.15}) {
          auto Heff = [&](double rr, double pp, double pr) {
            double A, B, dA, H, He;
            eob_metric(rr, &d, &A, &B, &dA, nullptr, nullptr, nullptr);
            eob_ham(d.nu, rr, pp, pr, A, dA, &H, &He, nullptr, nullptr, nullptr);
            return He;
          };
          double A, B, dA, H, He, dr, dp, dj;
          eob_metric(r, &d, &A, &B, &dA, nullptr, nullptr, nullptr);
          eob_ham(d.nu, r, pphi, prstar, A, dA, &H, &He, &dr, &dp, &dj);
          const std::string w = tag("r, pphi, prstar", r, pphi, prstar);
          EXPECT_NEAR(H, std::sqrt(1. + 2. * d.nu * (He - 1.)) / d.nu, 1e-14 * H) << w;
          if (pphi == 0. && prstar == 0.) {
            EXPECT_NEAR(He, std::sqrt(A), 1e-15) << w;
          }
          const double hr = 2e-3 * r, hp = 2e-3;
          expect_fd(dr, fd1([&](double x) { return Heff(x, pphi, prstar); }, r, hr), He, hr, 1,
                    "dHeff/dr " + w);
          expect_fd(dp, fd1([&](double x) { return Heff(r, pphi, x); }, prstar, hp), He, hp, 1,
                    "dHeff/dprstar " + w);
          expect_fd(dj, fd1([&](double x) { return Heff(r, x, prstar); }, pphi, hp), He, hp, 1,
                    "dHeff/dpphi " + w);
        }
      }
    }
  }
}

TEST(Hamiltonian, SpinningDerivativesMatchFiniteDifferences) {
  struct Case {
    double q, chi1, chi2;
    bool tides;
    eob_dyn_s_get_rc_fn rc;
  };
  const Case cases[] = {{1., 0.8, 0.6, false, eob_dyn_s_get_rc_NLO},
                        {3.5, -0.7, 0.4, false, eob_dyn_s_get_rc_NNLO},
                        {1.3, 0.3, -0.2, true, eob_dyn_s_get_rc_NNLO_S4},
                        {1.6, 0.1, 0.2, true, eob_dyn_s_get_rc_NOTIDES}};
  for (const Case &c : cases) {
    RunState run(-90., c.rc);
    Dynamics d = make_binary(c.q, c.chi1, c.chi2, 30.);
    if (c.tides) add_tides(d, TIDES_VESTRA, TIDES_GM_PN);
    for (double r : {c.tides ? 6. : 2.4, 9.}) {
      for (double pphi : {0., 3.9}) {
        for (double prstar : {0., -0.25, 0.4}) {
          auto Heff = [&](double rr, double pp, double pr) {
            double A, B, dA, rc, drc, H, He, Ho;
            eob_metric_s(rr, &d, &A, &B, &dA, nullptr, nullptr, nullptr);
            get_rc(c.rc, d, rr, &rc, &drc, nullptr);
            eob_ham_s(d.nu, rr, rc, drc, pp, pr, d.S, d.Sstar, d.chi1, d.chi2, d.X1, d.X2, d.aK2,
                      d.cN3LO, A, dA, &H, &He, &Ho, nullptr, nullptr, nullptr, nullptr);
            return He;
          };
          double A, B, dA, rc, drc, H, He, Ho, dr, dp, dj, d2p0;
          eob_metric_s(r, &d, &A, &B, &dA, nullptr, nullptr, nullptr);
          get_rc(c.rc, d, r, &rc, &drc, nullptr);
          eob_ham_s(d.nu, r, rc, drc, pphi, prstar, d.S, d.Sstar, d.chi1, d.chi2, d.X1, d.X2,
                    d.aK2, d.cN3LO, A, dA, &H, &He, &Ho, &dr, &dp, &dj, &d2p0);
          const std::string w = tag("r, pphi, prstar", r, pphi, prstar);
          EXPECT_NEAR(H, std::sqrt(1. + 2. * d.nu * (He - 1.)) / d.nu, 1e-14 * H) << w;
          if (pphi == 0.) {
            EXPECT_EQ(He, Ho) << w;
          }
          const double hr = 2e-3 * r, hp = 2e-3;
          expect_fd(dr, fd1([&](double x) { return Heff(x, pphi, prstar); }, r, hr), He, hr, 1,
                    "dHeff/dr " + w);
          expect_fd(dp, fd1([&](double x) { return Heff(r, pphi, x); }, prstar, hp), He, hp, 1,
                    "dHeff/dprstar " + w);
          expect_fd(dj, fd1([&](double x) { return Heff(r, x, prstar); }, pphi, hp), He, hp, 1,
                    "dHeff/dpphi " + w);
          if (prstar == 0.)  // exact p_r*-curvature at p_r* = 0
            expect_fd(d2p0, fd2([&](double x) { return Heff(r, pphi, x); }, 0., hp), He, hp, 2,
                      "d2Heff/dprstar2 " + w);
        }
      }
    }
  }
}

// Without spins the spinning Hamiltonian is the nonspinning one.
TEST(Hamiltonian, SpinningReducesToNonspinningWithoutSpins) {
  for (int v = 0; v < 6; v++) {
    RunState run(-30., kRcVariants[v]);
    Dynamics d = make_binary(2.2, 0., 0., 40.);
    for (double r : {3., 10.}) {
      double A, B, dA, As, Bs, dAs, rc, drc;
      eob_metric(r, &d, &A, &B, &dA, nullptr, nullptr, nullptr);
      eob_metric_s(r, &d, &As, &Bs, &dAs, nullptr, nullptr, nullptr);
      get_rc(kRcVariants[v], d, r, &rc, &drc, nullptr);
      double H, He, dr, dp, dj, Hs, Hes, Ho, drs, dps, djs;
      eob_ham(d.nu, r, 4.2, -0.2, A, dA, &H, &He, &dr, &dp, &dj);
      eob_ham_s(d.nu, r, rc, drc, 4.2, -0.2, d.S, d.Sstar, 0., 0., d.X1, d.X2, d.aK2, d.cN3LO, As,
                dAs, &Hs, &Hes, &Ho, &drs, &dps, &djs, nullptr);
      EXPECT_NEAR(Hs, H, 1e-14 * H) << kRcNames[v];
      EXPECT_NEAR(Hes, He, 1e-15) << kRcNames[v];
      EXPECT_EQ(Ho, Hes) << kRcNames[v];
      EXPECT_NEAR(drs, dr, 1e-14) << kRcNames[v];
      EXPECT_NEAR(dps, dp, 1e-14) << kRcNames[v];
      EXPECT_NEAR(djs, dj, 1e-14) << kRcNames[v];
    }
  }
}

// ===========================================================================
// Circular orbits: test-mass limits and post-Newtonian binding energy
// ===========================================================================

// nu -> 0: A = 1 - 2u; light ring (maximum of A u^2) at r = 3; last stable
// orbit (minimum of the circular p_phi^2 = dA/dr / (2 A u^3 - u^2 dA/dr)) at
// r = 6 with p_phi = 2 sqrt 3 and binding energy 1 - sqrt(8/9).
TEST(CircularOrbits, SchwarzschildLightRingAndLastStableOrbit) {
  RunState run(-100.);
  Dynamics d = make_binary(INFINITY, 0., 0.);
  auto bisect = [](const std::function<double(double)> &f, double lo, double hi) {
    const double flo = f(lo);
    for (int it = 0; it < 200 && hi - lo > 1e-15 * hi; it++) {
      const double mid = 0.5 * (lo + hi);
      ((f(mid) > 0.) == (flo > 0.) ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
  };
  auto AB = [&](double r, double *A, double *dA) {
    double B, d2A, dB, d2B;
    eob_metric(r, &d, A, &B, dA, &d2A, &dB, &d2B);
  };
  // d(A u^2)/dr = u^2 dA/dr - 2 A u^3
  const double rLR = bisect([&](double r) {
    double A, dA;
    AB(r, &A, &dA);
    return dA / (r * r) - 2. * A / (r * r * r);
  }, 2.5, 4.);
  EXPECT_NEAR(rLR, 3., 1e-12);

  auto j2 = [&](double r) {
    double A, dA;
    AB(r, &A, &dA);
    const double u = 1. / r;
    return dA / (2. * A * u * u * u - u * u * dA);
  };
  const double rLSO = bisect([&](double r) { return fd1(j2, r, 1e-2); }, 5., 7.5);
  EXPECT_NEAR(rLSO, 6., 1e-8);
  EXPECT_NEAR(j2(rLSO), 12., 1e-12);

  Model m{d, false};
  const Orbit o = m.circular(6.);
  EXPECT_NEAR(o.pphi, 2. * std::sqrt(3.), 1e-12);
  EXPECT_NEAR(o.Eb, std::sqrt(8. / 9.) - 1., 1e-14);
  EXPECT_NEAR(o.x, 1. / 6., 1e-14);  // M Omega = r^(-3/2) on circular geodesics
}

// Test mass around a Kerr black hole: circular equatorial geodesics (Bardeen,
// Press, Teukolsky 1972), E = (1 - 2v^2 + a v^3)/sqrt(1 - 3v^2 + 2a v^3) with
// v = r_BL^(-1/2) and M Omega = 1/(r_BL^(3/2) + a); here compared through the
// gauge-invariant E(Omega).
TEST(CircularOrbits, TestMassFollowsKerrCircularGeodesics) {
  RunState run(-100., eob_dyn_s_get_rc_NLO);
  for (double a : {-0.9, -0.4, 0.3, 0.7, 0.95}) {
    Model m{make_binary(INFINITY, a, 0.), true};
    for (double r : {7., 12., 40.}) {
      const Orbit o = m.circular(r);
      const double Omega = std::pow(o.x, 1.5);
      const double rBL = std::cbrt(std::pow(1. / Omega - a, 2.));
      const double v = 1. / std::sqrt(rBL);
      const double E = (1. - 2. * v * v + a * v * v * v) /
                       std::sqrt(1. - 3. * v * v + 2. * a * v * v * v);
      EXPECT_NEAR(o.Heff, E, 1e-13) << a << " " << r;
      EXPECT_NEAR(rBL, r, 1e-9 * r) << a << " " << r;  // EOB r is Boyer-Lindquist r here
    }
  }
}

// Nonspinning binding energy of circular orbits against the PN series,
// e(x) = E_b/(-x/2) = 1 + e1 x + e2 x^2 + e3 x^3 + e4(ln x) x^4 + O(x^5).
// The Pade resummation keeps the Taylor series of A through u^6 and the EOB
// energy map is exact, so the EOB e(x) must agree with the 3PN series up to a
// remainder e4 x^4 (A's 4PN term a5, here known exactly) and with the 4PN
// series up to x^5 (the 5PN term carries the calibrated a6c and 5PN logs).
// At r = 100, 200, 400 (x ~ 0.01 .. 0.0025) the scaled remainder
// R4 = (e - e_4PN)/x^5 therefore stays O(100) and varies only like
// alpha + beta ln x: its second difference over the three (log-equally
// spaced) radii is a few units. Any wrong digit in the 1PN..3PN part of A
// would make R4 grow like 1/x^k, a 4PN one like 1/x. The precision of
// E_b (~1e-16 in H_eff) limits the test to r <= 400.
TEST(CircularOrbits, BindingEnergyMatchesPostNewtonianSeriesThrough4PN) {
  for (double a6c : {-100., 0.}) {
    RunState run(a6c);
    for (double q : {1., 2., 5., 20.}) {
      Model m{make_binary(q, 0., 0.), false};
      const double nu = m.dyn.nu;
      double R4[3];
      int i = 0;
      for (double r : {100., 200., 400.}) {
        const Orbit o = m.circular(r);
        const double x = o.x;
        const double e = o.Eb / (-0.5 * x);
        const double e3PN = 1. + x * (pn_e1(nu) + x * (pn_e2(nu) + x * pn_e3(nu)));
        R4[i] = (e - e3PN - pn_e4(nu, x) * std::pow(x, 4)) / std::pow(x, 5);
        EXPECT_LT(std::fabs(R4[i]), 400.) << tag("a6c, q, r", a6c, q, r);
        i++;
      }
      EXPECT_LT(std::fabs(R4[2] - 2. * R4[1] + R4[0]), 10.)
          << tag("a6c, q", a6c, q) << ": " << R4[0] << " " << R4[1] << " " << R4[2];
    }
  }
}

// Spin-orbit part of the binding energy: the odd-in-spin combination
// g(x) = [e(x; chi) - e(x; -chi)]/(2 x^(3/2)) = lo + nlo x + nnlo x^2 + ...
// at equal x (Blanchet 2014, Eq. 415; G_S and G_S* are exact through NNLO).
// lo is checked by extrapolation from x = 0.001, 0.002 and nlo by the slope
// once the nnlo term is removed. The x^2 term of g also holds the leading
// spin-cubed couplings (3.5PN), of relative size chi^2; for nnlo the spins are
// therefore scaled down by 10 and g is extrapolated from x = 0.002, 0.004.
TEST(CircularOrbits, SpinOrbitBindingEnergyMatchesPostNewtonianSeries) {
  struct Spin {
    double q, chi1, chi2;
  };
  const Spin spins[] = {{1., 0.5, 0.5}, {3., 0.8, -0.3}, {1.5, -0.6, 0.2}};
  auto g_of = [](Model &plus, Model &minus, double x) {
    const double ep = plus.at_x(x).Eb, em = minus.at_x(x).Eb;
    return 0.5 * (ep - em) / (-0.5 * x) / std::pow(x, 1.5);
  };
  for (eob_dyn_s_get_rc_fn rc : {eob_dyn_s_get_rc_NLO, eob_dyn_s_get_rc_NNLO}) {
    RunState run(-100., rc);
    for (const Spin &s : spins) {
      for (double scale : {1., 0.1}) {
        run.p.firstcall[FIRSTCALL_EOBDYNSGS] = 1;  // a new binary: a new run
        Model plus{make_binary(s.q, scale * s.chi1, scale * s.chi2, 30.), true};
        Model minus{make_binary(s.q, -scale * s.chi1, -scale * s.chi2, 30.), true};
        double lo, nlo, nnlo;
        pn_so(plus.dyn, &lo, &nlo, &nnlo);
        const std::string w = tag("q, chi1, chi2", s.q, scale * s.chi1, scale * s.chi2);
        if (scale == 1.) {
          const double x1 = 1e-3, x2 = 2e-3;
          const double g1 = g_of(plus, minus, x1), g2 = g_of(plus, minus, x2);
          EXPECT_NEAR(2. * g1 - g2, lo, 1e-4) << "LO " << w;
          const double slope = (g2 - nnlo * x2 * x2 - g1 + nnlo * x1 * x1) / (x2 - x1);
          EXPECT_NEAR(slope, nlo, 2e-3) << "NLO " << w;
        } else {
          const double x1 = 2e-3, x2 = 4e-3;
          const double R1 = (g_of(plus, minus, x1) - lo - nlo * x1) / (x1 * x1);
          const double R2 = (g_of(plus, minus, x2) - lo - nlo * x2) / (x2 * x2);
          EXPECT_NEAR(2. * R1 - R2, nnlo, 0.01 * std::fabs(nnlo)) << "NNLO " << w;
        }
      }
    }
  }
}

namespace {

// The light-ring radius the driver uses as the pole of the resummed tides:
// the NNLO tidal potential without spins, for the binary of a configured
// record, with every tidal coupling scaled by `scale` (0: point masses).
int tidal_light_ring(double scale, double *rLR) {
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, 0, "dyn");
  Dynamics_set_params(d);
  for (double *k : {&d->kapA2, &d->kapA3, &d->kapA4, &d->kapB2, &d->kapB3, &d->kapB4, &d->kapT2,
                    &d->kapT3, &d->kapT4, &d->kapA2j, &d->kapB2j, &d->kapT2j})
    *k *= scale;
  d->use_tidal = scale > 0. ? TIDES_NNLO : TIDES_OFF;
  d->use_spins = 0;
  const int status = eob_dyn_adiabLR(d, rLR);
  Dynamics_free(d);
  return status;
}

}  // namespace

// A light ring exists for every deformability a user may give, two stars or
// a black hole with a star, and as the tides vanish it tends to the light
// ring of the point masses (1.81 at equal masses: a search starting at 2.1
// failed for Lambda = 1.01).
TEST(CircularOrbits, TidalLightRingExistsForEveryLambdaAndTendsToThePointMassOne) {
  for (double q : {1., 1.5, 3., 8.}) {
    for (int stars : {1, 2}) {
      // two stars: the neutron-star model whatever Lambda (its repulsive
      // gravitomagnetic tides pull the light ring in at small Lambda)
      auto configure = [&](double L) {
        if (stars == 2)
          EOBParameters_defaults(DEFAULT_PARS_BNS, EOBPars);
        else
          EOBParameters_defaults_from_lambda(0., L, EOBPars);
        EOBPars->q = q;
        EOBPars->LambdaAl2 = stars == 2 ? L : 0.;
        EOBPars->LambdaBl2 = L;
        eob_set_params(0, 1);
      };
      SCOPED_TRACE(::testing::Message() << "q=" << q << " stars=" << stars);
      EOBParsScope pars;
      for (double lg = -3.; lg <= std::log10(5000.) + 1e-9; lg += 0.25) {
        configure(std::pow(10., lg));
        double r = 0.;
        ASSERT_EQ(tidal_light_ring(1., &r), ROOT_ERRORS_NO) << "Lambda=" << std::pow(10., lg);
        EXPECT_GT(r, 1.5);
      }
      configure(400.);
      double r0 = 0., r = 0.;
      ASSERT_EQ(tidal_light_ring(0., &r0), ROOT_ERRORS_NO);
      ASSERT_EQ(tidal_light_ring(1e-9, &r), ROOT_ERRORS_NO);
      EXPECT_NEAR(r, r0, 1e-6);
    }
  }
}
