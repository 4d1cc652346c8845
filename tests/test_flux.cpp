// Quasi-circular radiation reaction: the resummed multipolar flux against
// the post-Newtonian energy flux, the Newtonian weights against the
// Newtonian multipoles, the consistency of the spin, tidal and NQC paths,
// and the horizon absorption.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Flux.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"

namespace {

// Which amplitude family a test runs with.
enum Family { HM, V1 };

struct Binary {
  double nu, chi1 = 0., chi2 = 0.;
  int use_spins = 0, use_tidal = 0;
};

// Installs a parameter record, the amplitude pointers and (optionally) NQC
// tables, and restores the process-wide state afterwards.
class Flux : public ::testing::Test {
 protected:
  void SetUp() override {
    EOBPars = &p_;
    NQC = nullptr;
  }

  // Configure the run for one binary; every call refreshes the amplitude
  // caches, as an entry does before each run.
  void use(const Binary &b, Family fam) {
    p_.use_flm = (fam == HM) ? USEFLM_HM : USEFLM_SSLO;
    p_.nqc_coefs_flx = NQC_FLX_NONE;
    for (int i = 0; i < FIRSTCALL_NOPT; i++) p_.firstcall[i] = 1;
    p_.nu = b.nu;
    eob_wav_flm = (fam == HM) ? eob_wav_flm_HM : eob_wav_flm_v1;
    eob_wav_flm_s = (fam == HM) ? eob_wav_flm_s_HM : eob_wav_flm_s_SSLO;

    dyn_ = Dynamics{};
    dyn_.nu = b.nu;
    dyn_.X1 = 0.5 * (1. + std::sqrt(1. - 4. * b.nu));
    dyn_.X2 = 1. - dyn_.X1;
    dyn_.chi1 = b.chi1;
    dyn_.chi2 = b.chi2;
    dyn_.a1 = dyn_.X1 * b.chi1;
    dyn_.a2 = dyn_.X2 * b.chi2;
    dyn_.C_Q1 = dyn_.C_Q2 = 1.;  // black holes
    dyn_.use_spins = b.use_spins;
    dyn_.use_tidal = b.use_tidal;
  }

  // Post-Newtonian circular-orbit energy and angular momentum as functions
  // of x = (M Omega)^(2/3) (Blanchet, Living Rev. Relativ. 17, 2 (2014),
  // Eqs. 233-234), through 3PN: e = (E - M)/mu, j = J/(mu M).
  static double pn_e(double x, double nu) {
    const double pi2 = Pi * Pi;
    return -0.5 * x *
           (1. + (-3. / 4. - nu / 12.) * x +
            (-27. / 8. + 19. / 8. * nu - nu * nu / 24.) * x * x +
            (-675. / 64. + (34445. / 576. - 205. / 96. * pi2) * nu - 155. / 96. * nu * nu -
             35. / 5184. * nu * nu * nu) *
                x * x * x);
  }
  static double pn_j(double x, double nu) {
    const double pi2 = Pi * Pi;
    return (1. + (3. / 2. + nu / 6.) * x + (27. / 8. - 19. / 8. * nu + nu * nu / 24.) * x * x +
            (135. / 16. + (-6889. / 144. + 41. / 24. * pi2) * nu + 31. / 24. * nu * nu +
             7. / 1296. * nu * nu * nu) *
                x * x * x) /
           std::sqrt(x);
  }

  // The circular orbit of frequency parameter x: Omega = x^(3/2) and
  // r_omega = 1/x (the EOB radius r_omega obeys Kepler's law Omega^2
  // r_omega^3 = 1 on circular orbits, so v_phi^2 = x); real energy E = 1 +
  // nu e(x), effective energy from the EOB energy map E^2 = 1 + 2 nu (Heff
  // - 1), jhat = j / (r_omega v_phi); p_r* = r'' = 0.
  struct Orbit {
    double Omega, r_omega, E, Heff, jhat;
  };
  Orbit circ(double x) const {
    const double nu = dyn_.nu;
    const double e = pn_e(x, nu);
    return {std::pow(x, 1.5), 1. / x, 1. + nu * e, 1. + e + 0.5 * nu * e * e,
            pn_j(x, nu) * std::sqrt(x)};
  }

  // Energy flux L = -nu Omega F_phi (energy balance) on that orbit divided
  // by the Newtonian 32/5 nu^2 x^5; for this orbit it equals the normalised
  // sum Fhat of the flux (horizon term included).
  double Lhat(double x) {
    const Orbit o = circ(x);
    const double nu = dyn_.nu;
    const double F = eob_flx_Flux(x, o.Omega, o.r_omega, o.E, o.Heff, o.jhat, o.r_omega, 0.,
                                  0., &dyn_);
    return -nu * o.Omega * F / (6.4 * nu * nu * std::pow(x, 5));
  }

  test_helpers::SavedRunState saved_;
  EOBParameters p_{};
  Dynamics dyn_{};
};

// Post-Newtonian energy flux of non-spinning circular binaries through
// 3.5PN, divided by 32/5 nu^2 x^5 (Blanchet 2014, Eq. 314).
double pn_flux(double x, double nu) {
  const double pi2 = Pi * Pi;
  const double nu2 = nu * nu, nu3 = nu2 * nu;
  const double f2 = -1247. / 336. - 35. / 12. * nu;
  const double f3 = 4. * Pi;
  const double f4 = -44711. / 9072. + 9271. / 504. * nu + 65. / 18. * nu2;
  const double f5 = (-8191. / 672. - 583. / 24. * nu) * Pi;
  const double f6 = 6643739519. / 69854400. + 16. / 3. * pi2 - 1712. / 105. * EulerGamma -
                    856. / 105. * std::log(16. * x) + (-134543. / 7776. + 41. / 48. * pi2) * nu -
                    94403. / 3024. * nu2 - 775. / 324. * nu3;
  const double f7 = (-16285. / 504. + 214745. / 1728. * nu + 193385. / 3024. * nu2) * Pi;
  const double v = std::sqrt(x);
  return 1. + x * (f2 + v * (f3 + v * (f4 + v * (f5 + v * (f6 + v * f7)))));
}

// ---------------------------------------------------------------------------
// Newtonian weights
// ---------------------------------------------------------------------------

// Each weight is the Newtonian energy flux of its multipole,
// (m Omega)^2 |h_lm^N|^2 / (8 pi) with h_lm^N from the Newtonian multipoles
// (both signs of m; 32/5 x^5 for (2,2)): ties the flux table to the
// multipole normalisations and mass-ratio factors, multipole by multipole.
TEST_F(Flux, WeightsAreNewtonianMultipoleFluxes) {
  for (double nu : {0.25, 0.16, 0.03}) {
    const double x = 0.04, Omega = std::pow(x, 1.5);
    double N[KMAX];
    eob_flx_FlmNewt(x, nu, N);
    Waveform_lm_t h{};
    eob_wav_hlmNewt_v1(1. / x, Omega, 0., nu, &h);
    for (int k = 0; k < KMAX; k++) {
      const double m = MINDEX[k];
      const double expect = m * m * Omega * Omega * h.ampli[k] * h.ampli[k] / (8. * Pi);
      EXPECT_NEAR(N[k], expect, 1e-13 * std::fabs(N[1])) << "nu=" << nu << " k=" << k;
      if (expect != 0.) {
        EXPECT_NEAR(N[k] / expect, 1., 1e-13) << "nu=" << nu << " k=" << k;
      }
    }
    EXPECT_DOUBLE_EQ(N[1], 6.4 * std::pow(x, 5));
  }
}

// ---------------------------------------------------------------------------
// Post-Newtonian limit
// ---------------------------------------------------------------------------

// The resummed flux, Taylor-expanded in x, reproduces the PN flux through
// 3.5PN order for every nu: the tail factor (with the real energy in its
// argument) carries the half-integer orders (4 pi x^(3/2) and its nu
// dependence at 2.5PN and 3.5PN), the residual amplitudes the integer ones
// including the 3PN logarithm. The remainder is 4PN, c4(x) x^4 with c4 = a +
// b log x + O(x^(1/2)) of order -10^2 .. -10^3 (horizon absorption
// included); c4 is bounded and varies slowly between the separations
// tested. An error delta at 3PN would add delta / x to c4 (10^4 delta at x
// = 1e-4), so a misprinted 3PN coefficient shows as a jump. Below x = 1e-4
// rounding (1e-16 / x^4) swamps c4, so the smallest x tested is 1e-4.
TEST_F(Flux, ReproducesPostNewtonianFluxThrough3PN) {
  const double xs[] = {1e-4, 4e-4, 1.6e-3, 6.4e-3};
  for (Family fam : {HM, V1}) {
    for (double nu : {0.25, 0.2, 0.1, 0.01, 1e-4}) {
      use({nu}, fam);
      double c4[4];
      for (int i = 0; i < 4; i++) {
        const double x = xs[i];
        c4[i] = (Lhat(x) - pn_flux(x, nu)) / (x * x * x * x);
      }
      for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(std::string(fam == HM ? "HM" : "v1") + " nu=" + std::to_string(nu) +
                     " x=" + std::to_string(xs[i]));
        EXPECT_LT(std::fabs(c4[i]), 1000.);
        if (i > 0) {
          EXPECT_LT(std::fabs(c4[i] - c4[i - 1]), 150.);
        }
      }
    }
  }
}

// Leading spin-orbit flux (Kidder 1995; Blanchet 2014, Eq. 414): the 1.5PN
// coefficient 4 pi - 4 S_l - (5/4) delta Sigma_l with S_l = X1^2 chi1 +
// X2^2 chi2, Sigma_l = X2 chi2 - X1 chi1, delta = X1 - X2, i.e.
//   -X1 chi1 (11/4 X1 + 5/4 X2) - X2 chi2 (11/4 X2 + 5/4 X1)
// (test-mass limit -11/4 chi, Tagoshi et al. 1996). The part of the flux
// odd in the spins, divided by x^(3/2), tends to it with O(x) corrections
// (2.5PN spin-orbit and horizon terms); spin-spin terms cancel in the odd
// part.
TEST_F(Flux, LeadingSpinOrbitTerm) {
  struct Case {
    double nu, chi1, chi2;
  } cases[] = {{0.25, 0.6, 0.6}, {0.25, 0.8, -0.4}, {0.1875, 0.7, 0.2}, {0.09, -0.5, 0.9},
               {0.01, 0.9, 0.}};
  for (Family fam : {HM, V1}) {
    for (const Case &cs : cases) {
      use({cs.nu, cs.chi1, cs.chi2, 1}, fam);
      const double X1 = dyn_.X1, X2 = dyn_.X2;
      const double cSO = -X1 * cs.chi1 * (11. / 4. * X1 + 5. / 4. * X2) -
                         X2 * cs.chi2 * (11. / 4. * X2 + 5. / 4. * X1);
      for (double x : {1e-5, 1e-4}) {
        use({cs.nu, cs.chi1, cs.chi2, 1}, fam);
        const double Lp = Lhat(x);
        use({cs.nu, -cs.chi1, -cs.chi2, 1}, fam);
        const double Lm = Lhat(x);
        const double odd = 0.5 * (Lp - Lm) / std::pow(x, 1.5);
        EXPECT_NEAR(odd, cSO, 5. * x)
            << (fam == HM ? "HM" : "v1") << " nu=" << cs.nu << " chi=" << cs.chi1 << ","
            << cs.chi2 << " x=" << x;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Consistency of the spin, tidal and NQC paths
// ---------------------------------------------------------------------------

// With spins enabled but zero, the odd-m amplitudes carry X1 - X2 and their
// weights drop (1 - 4 nu): the multipolar sum must equal the non-spinning
// one. The horizon terms differ (different resummations) and are removed.
TEST_F(Flux, ZeroSpinsReproduceNonSpinningSum) {
  for (Family fam : {HM, V1}) {
    for (double nu : {0.2, 0.12, 0.05}) {
      for (double x : {0.02, 0.1, 0.2}) {
        use({nu, 0., 0., 1}, fam);
        const Orbit o = circ(x);
        const double Fs =
            Lhat(x) - eob_flx_HorizonFlux_s(x, o.Heff, o.jhat, nu, dyn_.X1, dyn_.X2, 0., 0.);
        use({nu}, fam);
        const double Fn = Lhat(x) - eob_flx_HorizonFlux(x, o.Heff, o.jhat, nu);
        EXPECT_NEAR(Fs, Fn, 1e-13 * Fn) << nu << " " << x;
      }
    }
  }
}

// Tidal runs add no horizon absorption (spins or not); with vanishing tidal
// constants the multipolar sum is the point-mass one.
// Only black holes absorb. With tides on but no tidal amplitudes, a body
// with a tidal coupling (a star) drops its share of the horizon term and a
// body without one (a black hole) keeps it: two black holes give the
// point-mass flux, two stars lose the whole term, and the shares of the two
// bodies add up (a black hole with a star keeps exactly its own part).
TEST_F(Flux, OnlyTheBlackHolesOfATidalBinaryAbsorb) {
  const double nu = 0.2, x = 0.08;
  for (int spins : {0, 1}) {
    const double chi = spins ? 0.3 : 0.;
    use({nu, chi, -chi, spins, 0}, HM);
    const double Fpm = Lhat(x);
    const Orbit o = circ(x);
    const double H = spins ? eob_flx_HorizonFlux_s(x, o.Heff, o.jhat, nu, dyn_.X1, dyn_.X2, chi,
                                                   -chi)
                           : eob_flx_HorizonFlux(x, o.Heff, o.jhat, nu);
    ASSERT_NE(H, 0.);
    auto F = [&](bool star1, bool star2) {
      use({nu, chi, -chi, spins, TIDES_NNLO}, HM);
      dyn_.kapA2 = star1 ? 1. : 0.;  // khat and the gravitomagnetic kappas stay 0
      dyn_.kapB2 = star2 ? 1. : 0.;
      return Lhat(x);
    };
    SCOPED_TRACE(spins ? "spins" : "no spins");
    EXPECT_NEAR(F(false, false), Fpm, 1e-13 * Fpm);
    EXPECT_NEAR(F(true, true), Fpm - H, 1e-13 * Fpm);
    const double bh1 = F(false, true) - (Fpm - H), bh2 = F(true, false) - (Fpm - H);
    if (!spins) {
      EXPECT_GT(bh1, bh2);  // the heavier hole absorbs more
    }
    EXPECT_NEAR(bh1 + bh2, H, 1e-13 * Fpm);
  }
}

// The flux table changes only the (2,2) term, by the square of its NQC
// amplitude factor; other active multipoles of the table are ignored.
TEST_F(Flux, NQCFactorScalesOnlyThe22Term) {
  const double nu = 0.2, x = 0.1;
  const double Omega = std::pow(x, 1.5), r = 1. / x, prstar = -0.05, ddotr = -0.002;
  const double E = 0.97, Heff = 0.95, jhat = 1.1;
  use({nu}, HM);

  NQCcoefs only22{}, many{};
  only22.activemode[1] = 1;
  only22.a1[1] = 0.3;
  only22.a2[1] = 1.2;
  only22.maxk = 1;
  many = only22;
  for (int k : {0, 4, 8}) {
    many.activemode[k] = 1;
    many.a1[k] = 5.;
    many.a2[k] = -7.;
  }
  many.maxk = 8;

  auto flux = [&](NQCcoefs *tab) {
    NQCcoefs hlm{};
    NQCdata d{tab, &hlm};
    NQC = tab ? &d : nullptr;
    p_.nqc_coefs_flx = tab ? NQC_FLX_FROMFILE : NQC_FLX_NONE;
    for (int i = 0; i < FIRSTCALL_NOPT; i++) p_.firstcall[i] = 1;
    const double F = eob_flx_Flux(x, Omega, r, E, Heff, jhat, r, prstar, ddotr, &dyn_);
    NQC = nullptr;
    return F;
  };
  const double F0 = flux(nullptr);  // option none: NQC is never touched
  const double F1 = flux(&only22);
  const double F2 = flux(&many);
  EXPECT_EQ(F1, F2);

  Waveform_lm_t n{};
  eob_wav_hlmNQC(nu, r, prstar, Omega, ddotr, &only22, &n);
  double T[KMAX], rho[KMAX], f[KMAX];
  eob_flx_Tlm(E * Omega, T);
  for (int i = 0; i < FIRSTCALL_NOPT; i++) p_.firstcall[i] = 1;
  eob_wav_flm_HM(x, nu, rho, f);
  const double h22 = Heff * T[1] * f[1];
  const double pref = -6.4 * nu * std::pow(r, 4) * std::pow(Omega, 5);
  EXPECT_NEAR(F1 - F0, pref * (n.ampli[1] * n.ampli[1] - 1.) * h22 * h22, 1e-13 * std::fabs(F0));
  EXPECT_NE(n.ampli[1], 1.);
}

// ---------------------------------------------------------------------------
// Horizon absorption
// ---------------------------------------------------------------------------

// Both forms start at 4PN with the same coefficient X1^4 + X2^4 = 1 - 4 nu
// + 2 nu^2 for non-spinning holes (Poisson & Sasaki 1995, per hole); with
// spin the leading term is the 2.5PN spin-down -chi (1 + 3 chi^2) X^3 / 4
// (Tagoshi, Mano & Takasugi 1997), odd in the spins and negative for
// aligned spins (energy extracted from the holes).
TEST_F(Flux, HorizonFluxLeadingOrders) {
  for (double nu : {0.25, 0.1, 0.01}) {
    const double X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu)), X2 = 1. - X1;
    const double a = std::pow(X1, 4) + std::pow(X2, 4);
    const double x = 1e-5;
    EXPECT_NEAR(eob_flx_HorizonFlux(x, 1., 1., nu) / std::pow(x, 4), a, 1e-4) << nu;
    EXPECT_NEAR(eob_flx_HorizonFlux_s(x, 1., 1., nu, X1, X2, 0., 0.) / std::pow(x, 4), a, 1e-14)
        << nu;

    const double chi1 = 0.7, chi2 = -0.2;
    const double lead = -0.25 * (chi1 * (1. + 3. * chi1 * chi1) * std::pow(X1, 3) +
                                 chi2 * (1. + 3. * chi2 * chi2) * std::pow(X2, 3));
    const double Hp = eob_flx_HorizonFlux_s(x, 1., 1., nu, X1, X2, chi1, chi2);
    const double Hm = eob_flx_HorizonFlux_s(x, 1., 1., nu, X1, X2, -chi1, -chi2);
    EXPECT_NEAR(0.5 * (Hp - Hm) / std::pow(x, 2.5), lead, 1e-12) << nu;
    EXPECT_LT(Hp, 0.);
  }
}

}  // namespace
