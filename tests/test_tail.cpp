// Tail factors, residual phases and tidal amplitude corrections.
//
// Reference values come from physics, not from the code: the Gamma-function
// form of the tail factor and its small-frequency (leading-logarithm)
// expansion, the PN expansions of the residual phases (Damour, Iyer & Nagar
// 2009, arXiv:0811.2069), and the linearity and body-relabelling symmetry of
// the tidal corrections.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_psi.h>

#include "Orvalis.h"
#include "internal/Multipoles.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Tail length scale passed by the callers: 2/sqrt(e).
const double kB = 2. * std::exp(-0.5);

int kindex(int l, int m) { return (l - 1) * l / 2 - 1 + (m - 1); }

// Phase difference reduced to (-pi, pi].
double wrap(double d) { return d - TwoPi * std::round(d / TwoPi); }

// |Gamma(l+1-2i khat)| e^{pi khat} / l!, from GSL's complex log-gamma.
double tail_modulus_closed_form(int l, double khat) {
  gsl_sf_result lnr, arg;
  gsl_sf_lngamma_complex_e(l + 1., -2. * khat, &lnr, &arg);
  return std::exp(lnr.val + Pi * khat - gsl_sf_lnfact(l));
}

// ---------------------------------------------------------------------------
// Tail factor
// ---------------------------------------------------------------------------

// The fitted argument of the fast tail equals the exact (principal-value)
// argument modulo 2 pi over the inspiral-plunge range Omega <= 0.15 with
// H_real ~ 0.95, where khat = m Omega H_real reaches 1.14 for m = 8; the
// moduli of the exact tail, the fast tail and the flux's closed form agree.
TEST(Tail, FastTailMatchesExactTail) {
  Waveform_lm_t exact{}, fast{};
  double MTlm[KMAX];
  for (double Hreal : {0.93, 0.95, 0.97}) {
    for (int i = 1; i <= 150; i++) {
      const double Omega = 0.001 * i;
      eob_wav_hhatlmTail(Omega, Hreal, kB, &exact);
      eob_wav_speedyTail(Omega, Hreal, kB, &fast);
      eob_flx_Tlm(Omega * Hreal, MTlm);
      for (int k = 0; k < KMAX; k++) {
        SCOPED_TRACE(testing::Message() << "k=" << k << " Omega=" << Omega << " H=" << Hreal);
        EXPECT_LT(std::fabs(wrap(fast.phase[k] - exact.phase[k])), 1e-5);
        EXPECT_NEAR(fast.ampli[k], exact.ampli[k], 64 * kEps * exact.ampli[k]);
        EXPECT_EQ(fast.ampli[k], MTlm[k]);
      }
    }
  }
}

// |T_lm| = |Gamma(l+1-2i khat)| e^{pi khat}/l! for every l, across the
// regime from khat << 1 (|T| ~ 1 + pi khat) to khat > 1, where |T| grows
// like e^{2 pi khat}.
TEST(Tail, ClosedFormModulusEqualsGammaFunction) {
  double MTlm[KMAX];
  for (double khat : {1e-6, 1e-3, 0.05, 0.3, 0.8, 1.5, 3.0}) {
    for (int k = 0; k < KMAX; k++) {
      const int l = LINDEX[k], m = MINDEX[k];
      eob_flx_Tlm(khat / m, MTlm);
      const double ref = tail_modulus_closed_form(l, khat);
      EXPECT_NEAR(MTlm[k], ref, 64 * kEps * ref) << "l=" << l << " m=" << m << " khat=" << khat;
    }
  }
}

// As Omega -> 0+ the tail factor tends to 1. Its expansion in khat,
//   ln|T_lm| = pi khat - 2 psi'(l+1) khat^2 + O(khat^4),
//   arg T_lm = 2 khat [ln(2 m Omega b) - psi(l+1)] + 4/3 psi''(l+1) khat^3 + O(khat^5),
// is the leading-logarithm series the tail resums; the fast tail carries the
// same linear term, so sigma = psi(l+1) is recovered from it.
TEST(Tail, SmallFrequencyLimit) {
  const double Hreal = 0.99;
  Waveform_lm_t exact{}, fast{};
  double MTlm[KMAX];
  for (double Omega : {1e-3, 1e-5, 1e-8}) {
    eob_wav_hhatlmTail(Omega, Hreal, kB, &exact);
    eob_wav_speedyTail(Omega, Hreal, kB, &fast);
    for (int k = 0; k < KMAX; k++) {
      const int l = LINDEX[k], m = MINDEX[k];
      SCOPED_TRACE(testing::Message() << "l=" << l << " m=" << m << " Omega=" << Omega);
      const double khat = m * Omega * Hreal, k2 = khat * khat;
      const double lnamp = Pi * khat - 2. * gsl_sf_psi_1_int(l + 1) * k2;
      const double L = std::log(2. * m * Omega * kB);
      const double arg =
          2. * khat * (L - gsl_sf_psi_int(l + 1)) + 4. / 3. * gsl_sf_psi_n(2, l + 1.) * k2 * khat;
      // ln|Gamma| of order ln l! ~ 10 carries ~10 eps of rounding
      EXPECT_NEAR(std::log(exact.ampli[k]), lnamp, 2. * k2 * k2 + 64 * kEps);
      EXPECT_NEAR(exact.phase[k], arg, 2. * k2 * k2 * khat + 8 * kEps * std::fabs(khat * L));
      EXPECT_NEAR(std::log(fast.ampli[k]), lnamp, 2. * k2 * k2 + 64 * kEps);
      // sigma from the linear term of the fitted argument
      const double sigma = (2. * khat * L - fast.phase[k]) / (2. * khat);
      EXPECT_NEAR(sigma, gsl_sf_psi_int(l + 1), 1e-12 + 0.2 * k2);
      // and the tail factor itself tends to 1
      EXPECT_NEAR(exact.ampli[k], 1., 4. * khat);
      EXPECT_NEAR(exact.phase[k], 0., 4. * khat * (std::fabs(L) + 3.));
    }
  }
  eob_flx_Tlm(0., MTlm);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(MTlm[k], 1.) << "k=" << k;
}

// A retrograde orbit (Omega < 0) is the mirror image of the prograde one:
// same modulus, opposite phase.
TEST(Tail, NegativeFrequencyIsMirrorImage) {
  Waveform_lm_t pos{}, neg{};
  for (double Omega : {0.004, 0.05, 0.12}) {
    eob_wav_hhatlmTail(Omega, 0.96, kB, &pos);
    eob_wav_hhatlmTail(-Omega, 0.96, kB, &neg);
    for (int k = 0; k < KMAX; k++) {
      EXPECT_NEAR(neg.ampli[k], pos.ampli[k], 16 * kEps * pos.ampli[k]) << "k=" << k;
      EXPECT_NEAR(neg.phase[k], -pos.phase[k], 64 * kEps * (1. + std::fabs(pos.phase[k])))
          << "k=" << k;
    }
  }
}

// The length scale b enters only through the logarithm: changing it shifts
// every phase by 2 khat ln(b'/b) and leaves the modulus alone.
TEST(Tail, LengthScaleShiftsPhaseByLogarithm) {
  const double Omega = 0.03, Hreal = 0.97, b2 = 3.7;
  Waveform_lm_t e1{}, e2{}, f1{}, f2{};
  eob_wav_hhatlmTail(Omega, Hreal, kB, &e1);
  eob_wav_hhatlmTail(Omega, Hreal, b2, &e2);
  eob_wav_speedyTail(Omega, Hreal, kB, &f1);
  eob_wav_speedyTail(Omega, Hreal, b2, &f2);
  for (int k = 0; k < KMAX; k++) {
    const double shift = 2. * MINDEX[k] * Omega * Hreal * std::log(b2 / kB);
    EXPECT_NEAR(wrap(e2.phase[k] - e1.phase[k] - shift), 0., 1e-13) << "k=" << k;
    EXPECT_NEAR(f2.phase[k] - f1.phase[k], shift, 1e-13) << "k=" << k;
    EXPECT_EQ(e2.ampli[k], e1.ampli[k]);
    EXPECT_EQ(f2.ampli[k], f1.ampli[k]);
  }
}

// ---------------------------------------------------------------------------
// Residual phases
// ---------------------------------------------------------------------------

// PN expansion delta_lm = c1 y^{3/2} + cpi pi y^3 + cnu nu y^{5/2} + ...,
// y = (H_real Omega)^{2/3} (Damour, Iyer & Nagar 2009, eqs. for delta_lm).
// The pi y^3 coefficients follow the test-mass rule c(l,m) ~ m^2 within each
// l + m parity class (e.g. (2,1) = (2,2)/4, (3,1) = (3,3)/9).
struct DeltaPN {
  int l, m;
  double (*c1)(double nu);
  double cpi, cnu;
};
const DeltaPN kDeltaPN[] = {
    {2, 1, [](double) { return 2. / 3.; }, 107. / 105., -493. / 42.},
    {2, 2, [](double) { return 7. / 3.; }, 428. / 105., -24.},
    {3, 1, [](double) { return 13. / 30.; }, 13. / 21., -17. / 10.},
    {3, 2, [](double nu) { return (10. + 33. * nu) / (15. * (1. - 3. * nu)); }, 52. / 21., 0.},
    {3, 3, [](double) { return 13. / 10.; }, 39. / 7., -80897. / 2430.},
    {4, 1, [](double nu) { return (2. + 507. * nu) / (10. * (1. - 2. * nu)); }, 1571. / 3465., 0.},
    {4, 2, [](double nu) { return 7. * (1. + 6. * nu) / (15. * (1. - 3. * nu)); }, 6284. / 3465., 0.},
    {4, 3, [](double nu) { return (486. + 4961. * nu) / (810. * (1. - 2. * nu)); }, 1571. / 385., 0.},
    {4, 4, [](double nu) { return (112. + 219. * nu) / (120. * (1. - 3. * nu)); }, 25136. / 3465., 0.},
    {5, 5, [](double nu) { return (96875. + 857528. * nu) / (131250. * (1. - 2. * nu)); }, 0., 0.},
};

bool has_delta(int k) {
  for (const DeltaPN &c : kDeltaPN)
    if (kindex(c.l, c.m) == k) return true;
  return false;
}

// At small y (y << nu^2, where the Pade forms are expanded) both variants
// reproduce the PN series through the nu y^{5/2} and pi y^3 terms; the first
// neglected terms are O(y^{7/2}/nu). Down to y = 1e-9 the check resolves the
// low-order coefficients to about five digits, the leading 2/3 of (2,1)
// included in both Pade forms. nu is cycled so that the per-nu caches must be
// refreshed between calls. Every other multipole is exactly 0.
TEST(ResidualPhase, SmallFrequencyPNExpansion) {
  const double Hreal = 0.98;
  for (double nu : {0.25, 0.1, 0.05, 0.25}) {
    for (double y : {1e-5, 1e-7, 1e-9}) {
      const double Omega = std::pow(y, 1.5) / Hreal;
      double dv1[KMAX], dhm[KMAX];
      for (int k = 0; k < KMAX; k++) dv1[k] = dhm[k] = NAN;
      eob_wav_deltalm_v1(Hreal, Omega, nu, dv1);
      eob_wav_deltalm_HM(Hreal, Omega, nu, dhm);
      const double y32 = std::pow(y, 1.5);
      const double tol = 20. * std::pow(y, 3.5) / nu + 64 * kEps * y32;
      for (const DeltaPN &c : kDeltaPN) {
        const int k = kindex(c.l, c.m);
        SCOPED_TRACE(testing::Message() << "(" << c.l << "," << c.m << ") nu=" << nu << " y=" << y);
        const double pn = c.c1(nu) * y32 + c.cpi * Pi * y * y * y + c.cnu * nu * y * y32;
        EXPECT_NEAR(dhm[k], pn, tol);
        EXPECT_NEAR(dv1[k], pn, tol);
      }
      for (int k = 0; k < KMAX; k++) {
        if (has_delta(k)) continue;
        EXPECT_EQ(dv1[k], 0.) << "k=" << k;
        EXPECT_EQ(dhm[k], 0.) << "k=" << k;
      }
    }
  }
}

// Where the v1 phases are the 1.5PN term plus the 3PN pi term alone
// ((3,2), (4,1), (4,2), (4,3), (4,4)), the decimal y^3 coefficients are the
// PN rationals times pi; at y = 0.01 the y^3 term is 1e-3 of the total, so it
// is resolved to ~1e-12.
TEST(ResidualPhase, V1CubicCoefficientsArePNRationalsTimesPi) {
  const double nu = 0.2, Hreal = 1., y = 0.01;
  double d[KMAX];
  eob_wav_deltalm_v1(Hreal, std::pow(y, 1.5), nu, d);
  for (const DeltaPN &c : kDeltaPN) {
    if (c.cnu != 0. || c.cpi == 0.) continue;
    const double cpi = (d[kindex(c.l, c.m)] - c.c1(nu) * std::pow(y, 1.5)) / (Pi * y * y * y);
    EXPECT_NEAR(cpi, c.cpi, 1e-11 * c.cpi) << "(" << c.l << "," << c.m << ")";
  }
}

// The two variants share (2,2), (3,1), (3,3), (4,1), (5,5) also beyond the
// PN regime, near merger.
TEST(ResidualPhase, VariantsShareCommonMultipoles) {
  double dv1[KMAX], dhm[KMAX];
  for (double nu : {0.25, 0.16, 0.08}) {
    eob_wav_deltalm_v1(0.95, 0.12, nu, dv1);
    eob_wav_deltalm_HM(0.95, 0.12, nu, dhm);
    for (int k : {kindex(2, 2), kindex(3, 1), kindex(3, 3), kindex(4, 1), kindex(5, 5)}) {
      EXPECT_EQ(dv1[k], dhm[k]) << "k=" << k << " nu=" << nu;
      EXPECT_GT(dv1[k], 0.) << "k=" << k << " nu=" << nu;
    }
  }
}

// ---------------------------------------------------------------------------
// Tidal amplitude corrections
// ---------------------------------------------------------------------------

// A neutron-star binary with unequal masses and unequal tidal coefficients,
// the gravitomagnetic terms switched on.
class Tidal : public testing::Test {
 protected:
  void SetUp() override {
    dyn.X1 = 0.58;
    dyn.X2 = 1. - dyn.X1;
    dyn.nu = dyn.X1 * dyn.X2;
    dyn.khatA2 = 47.;
    dyn.khatB2 = 121.;
    dyn.kapA2j = 3.1;
    dyn.kapB2j = -7.4;
    dyn.kapT2j = 2.2;
    dyn.use_tidal_gravitomagnetic = TIDES_GM_PN;
  }
  void eval(Dynamics &d, double out[KMAX]) {
    for (int k = 0; k < KMAX; k++) out[k] = NAN;
    eob_wav_hlmTidal(x, &d, out);
  }
  static bool tidal_mode(int k) { return k <= kindex(3, 3); }  // (2,1) .. (3,3)
  Dynamics dyn{};
  const double x = 0.09;
};

TEST_F(Tidal, VanishesWithoutTidalCoefficients) {
  Dynamics point = dyn;
  point.khatA2 = point.khatB2 = point.kapA2j = point.kapB2j = point.kapT2j = 0.;
  double h[KMAX];
  eval(point, h);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(h[k], 0.) << "k=" << k;
}

// The corrections are linear in the tidal coefficients: scaling all of them
// scales the result, and the contributions of body A, body B and the
// gravitomagnetic terms add up. Entries beyond (3,3) stay exactly 0.
TEST_F(Tidal, LinearInTidalCoefficients) {
  double h[KMAX], h3[KMAX], hA[KMAX], hB[KMAX], hGM[KMAX];
  eval(dyn, h);
  Dynamics d = dyn;
  d.khatA2 *= 3.;
  d.khatB2 *= 3.;
  d.kapA2j *= 3.;
  d.kapB2j *= 3.;
  d.kapT2j *= 3.;
  eval(d, h3);
  Dynamics a = dyn, b = dyn, gm = dyn;
  a.khatB2 = a.kapA2j = a.kapB2j = a.kapT2j = 0.;
  b.khatA2 = b.kapA2j = b.kapB2j = b.kapT2j = 0.;
  gm.khatA2 = gm.khatB2 = 0.;
  eval(a, hA);
  eval(b, hB);
  eval(gm, hGM);
  for (int k = 0; k < KMAX; k++) {
    if (!tidal_mode(k)) {
      EXPECT_EQ(h[k], 0.) << "k=" << k;
      continue;
    }
    EXPECT_NE(h[k], 0.) << "k=" << k;
    const double tol = 16 * kEps * (std::fabs(hA[k]) + std::fabs(hB[k]) + std::fabs(hGM[k]));
    EXPECT_NEAR(h3[k], 3. * h[k], 3. * tol) << "k=" << k;
    EXPECT_NEAR(hA[k] + hB[k] + hGM[k], h[k], tol) << "k=" << k;
  }
}

// Relabelling the bodies (X1 <-> X2 with their tidal coefficients) is a
// rotation by pi of the binary: even-m multipoles are unchanged, odd-m ones
// change sign. For identical stars the odd-m corrections vanish.
TEST_F(Tidal, RelabellingBodiesFlipsOddM) {
  Dynamics s = dyn;
  std::swap(s.X1, s.X2);
  std::swap(s.khatA2, s.khatB2);
  std::swap(s.kapA2j, s.kapB2j);
  double h[KMAX], hs[KMAX];
  for (int gm : {TIDES_GM_OFF, TIDES_GM_PN}) {
    dyn.use_tidal_gravitomagnetic = s.use_tidal_gravitomagnetic = gm;
    eval(dyn, h);
    eval(s, hs);
    for (int k = 0; k <= kindex(3, 3); k++) {
      const double sign = (MINDEX[k] % 2) ? -1. : 1.;
      EXPECT_NEAR(hs[k], sign * h[k], 64 * kEps * std::fabs(h[k])) << "k=" << k << " gm=" << gm;
    }
  }
  Dynamics twin = dyn;
  twin.X1 = twin.X2 = 0.5;
  twin.nu = 0.25;
  twin.khatB2 = twin.khatA2;
  twin.kapB2j = twin.kapA2j;
  eval(twin, h);
  for (int k : {kindex(2, 1), kindex(3, 1), kindex(3, 3)}) EXPECT_EQ(h[k], 0.) << "k=" << k;
  for (int k : {kindex(2, 2), kindex(3, 2)}) EXPECT_GT(h[k], 0.) << "k=" << k;
}

// PN structure: the gravitoelectric part is x^5 (1 + c x), a leading-order
// term with a 1PN correction, so h/x^5 is linear in x; the gravitomagnetic
// part is a pure power, x^5 for (2,1), (3,2) and x^6 otherwise. The switch
// TIDES_GM_OFF drops exactly that part, and TIDES_GM_GSF keeps the same
// amplitude terms as TIDES_GM_PN.
TEST_F(Tidal, PNOrderAndGravitomagneticSwitch) {
  auto at = [&](Dynamics &d, double xx, double out[KMAX]) {
    for (int k = 0; k < KMAX; k++) out[k] = NAN;
    eob_wav_hlmTidal(xx, &d, out);
  };
  Dynamics ge = dyn, gsf = dyn;
  ge.use_tidal_gravitomagnetic = TIDES_GM_OFF;
  gsf.use_tidal_gravitomagnetic = TIDES_GM_GSF;
  double g1[KMAX], g2[KMAX], g3[KMAX], t1[KMAX], t2[KMAX], s1[KMAX];
  at(ge, 0.02, g1);
  at(ge, 0.04, g2);
  at(ge, 0.06, g3);
  at(dyn, 0.02, t1);
  at(dyn, 0.04, t2);
  at(gsf, 0.02, s1);
  for (int k = 0; k <= kindex(3, 3); k++) {
    SCOPED_TRACE(testing::Message() << "k=" << k);
    const double p1 = g1[k] / std::pow(0.02, 5), p2 = g2[k] / std::pow(0.04, 5),
                 p3 = g3[k] / std::pow(0.06, 5);
    EXPECT_NEAR(p3 - p2, p2 - p1, 1e-11 * std::fabs(p1));
    const double n = (k == kindex(2, 1) || k == kindex(3, 2)) ? 5. : 6.;
    const double gm1 = t1[k] - g1[k], gm2 = t2[k] - g2[k];
    EXPECT_NE(gm1, 0.);
    EXPECT_NEAR(gm2 / gm1, std::pow(2., n), 1e-9);
    EXPECT_EQ(s1[k], t1[k]);
  }
}

}  // namespace
