// Quasi-circular initial data and the post-adiabatic inspiral.
//
// The checks are physical wherever possible: the test-mass limit must give
// the Schwarzschild and Kerr circular orbits exactly, the circular energy,
// frequency and angular momentum must obey the first law dE = nu Omega dj,
// the inward momentum must reproduce the energy balance dE/dt = nu Omega F,
// and the post-adiabatic solution must solve the full equations of motion
// and converge order by order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Containers.h"
#include "internal/Dynamics.h"
#include "internal/Fits.h"
#include "internal/Flux.h"
#include "internal/InitialData.h"
#include "internal/Metric.h"
#include "internal/Multipoles.h"
#include "internal/Toolkit.h"

namespace {

// Schwarzschild and Kerr (equatorial, Boyer-Lindquist r, M = 1) circular
// orbits per unit mass, signed a (a < 0 retrograde): Bardeen, Press &
// Teukolsky 1972. The EOB Hamiltonian at nu = 0 is exactly this geodesic
// motion (Damour & Nagar 2014, arXiv:1406.6913).
double kerr_den(double r, double a) { return std::pow(r, 0.75) * std::sqrt(r * std::sqrt(r) - 3. * std::sqrt(r) + 2. * a); }
double kerr_L(double r, double a) { return (r * r - 2. * a * std::sqrt(r) + a * a) / kerr_den(r, a); }
double kerr_E(double r, double a) { return (r * std::sqrt(r) - 2. * std::sqrt(r) + a) / kerr_den(r, a); }
double kerr_Omega(double r, double a) { return 1. / (r * std::sqrt(r) + a); }

double rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

// The model state a test needs: the parameter record (read by the metric,
// flux and amplitude caches), the variant pointers, and a Dynamics record
// with the binary's constants. Restores every global afterwards.
class InitialData : public ::testing::Test {
 protected:
  test_helpers::SavedRunState saved;
  EOBParameters p{};
  Dynamics dyn{};

  void SetUp() override {
    eob_wav_flm = eob_wav_flm_HM;
    eob_wav_flm_s = eob_wav_flm_s_HM;
    eob_dyn_s_get_rc = eob_dyn_s_get_rc_NLO;
    eob_wav_deltalm = eob_wav_deltalm_HM;
    eob_wav_hlmNewt = eob_wav_hlmNewt_HM;
    p.use_flm = USEFLM_HM;
    p.nqc_coefs_flx = NQC_FLX_NONE;
    p.use_speedytail = 1;
    p.use_tidal = TIDES_OFF;
    p.postadiabatic_dynamics_N = 8;
    EOBPars = &p;
  }

  // Black-hole binary (spin-induced constants 1, no tides) of symmetric mass
  // ratio nu and spins chi1, chi2, written into the parameter record and into
  // d; the per-run caches are invalidated as an entry would do.
  void binary(Dynamics *d, double nu, double chi1, double chi2, int use_spins) {
    const double X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu)), X2 = 1. - X1;
    p.nu = nu;
    p.X1 = X1;
    p.X2 = X2;
    p.chi1 = chi1;
    p.chi2 = chi2;
    p.a1 = X1 * chi1;
    p.a2 = X2 * chi2;
    p.S1 = X1 * X1 * chi1;
    p.S2 = X2 * X2 * chi2;
    p.S = p.S1 + p.S2;
    p.Sstar = X2 * p.a1 + X1 * p.a2;
    p.aK2 = (p.a1 + p.a2) * (p.a1 + p.a2);
    p.C_Q1 = p.C_Q2 = p.C_Oct1 = p.C_Oct2 = p.C_Hex1 = p.C_Hex2 = 1.;
    p.a6c = eob_a6c_fit_HM(nu);
    p.cN3LO = eob_c3_fit_HM(nu, p.a1, p.a2);
    p.use_spins = use_spins;
    for (int k = 0; k < FIRSTCALL_NOPT; k++) p.firstcall[k] = 1;

    d->nu = nu;
    d->X1 = X1;
    d->X2 = X2;
    d->chi1 = chi1;
    d->chi2 = chi2;
    d->a1 = p.a1;
    d->a2 = p.a2;
    d->S1 = p.S1;
    d->S2 = p.S2;
    d->S = p.S;
    d->Sstar = p.Sstar;
    d->aK2 = p.aK2;
    d->C_Q1 = d->C_Q2 = d->C_Oct1 = d->C_Oct2 = d->C_Hex1 = d->C_Hex2 = 1.;
    d->a6c = p.a6c;
    d->cN3LO = p.cN3LO;
    d->use_spins = use_spins;
    d->use_tidal = TIDES_OFF;
  }

  // Initial data by the path the driver takes for the binary of d (default:
  // the fixture's record).
  int ic(double r0, double y[EOB_ID_NVARS], Dynamics *d = nullptr) {
    if (!d) d = &dyn;
    return d->use_spins ? eob_dyn_ic_s(r0, d, y) : eob_dyn_ic(r0, d, y);
  }
};

// ---------------------------------------------------------------------------
// Start radius and circular frequency
// ---------------------------------------------------------------------------

TEST(InitialRadius, KeplerRadiusOfOrbitalFrequency) {
  // r0 = Omega^(-2/3) with Omega = pi f0 (the orbital frequency is half the
  // wave frequency, f0 in cycles).
  struct {
    double f0, r0;
  } cases[] = {{1. / Pi, 1.}, {1e-3 / Pi, 100.}, {8. / Pi, 0.25}};
  for (const auto &c : cases) EXPECT_NEAR(eob_dyn_r0_Kepler(c.f0), c.r0, 1e-14 * c.r0) << c.f0;
}

TEST_F(InitialData, CircularFrequencyInTheTestMassLimitIsKerr) {
  // nu = 0: Omega_circ = 1/(r^(3/2) + a) for every spin, and the radius of a
  // given frequency is exactly the Kepler radius when a = 0.
  for (double chi : {0., 0.5, -0.5, 0.9}) {
    binary(&dyn, 0., chi, 0., 1);
    Omegaorb0_tmp_params prm = {0., &dyn};
    for (double r : {4., 10., 30.})
      EXPECT_LT(rel(eob_dyn_Omegaorb0(r, &prm), kerr_Omega(r, chi)), 1e-13) << chi << " " << r;
  }
  for (int spins : {0, 1}) {
    binary(&dyn, 0., 0., 0., spins);
    for (double rK : {10., 30.}) {
      const double f0 = std::pow(rK, -1.5) / Pi;
      EXPECT_LT(rel(eob_dyn_r0_eob(f0, &dyn), rK), 1e-13) << spins << " " << rK;
    }
  }
}

TEST_F(InitialData, CircularFrequencyWithZeroSpinsMatchesNonspinning) {
  Dynamics ns{};
  binary(&ns, 2. / 9., 0., 0., 0);
  binary(&dyn, 2. / 9., 0., 0., 1);
  Omegaorb0_tmp_params p_ns = {0., &ns}, p_s = {0., &dyn};
  for (double r : {5., 12., 40.})
    EXPECT_LT(rel(eob_dyn_Omegaorb0(r, &p_s), eob_dyn_Omegaorb0(r, &p_ns)), 1e-14) << r;
}

TEST_F(InitialData, EobRadiusHasTheRequestedFrequency) {
  for (int spins : {0, 1}) {
    binary(&dyn, 0.25, 0.6 * spins, -0.4 * spins, spins);
    const double f0 = 0.004;
    const double r = eob_dyn_r0_eob(f0, &dyn);
    ASSERT_TRUE(std::isfinite(r));
    Omegaorb0_tmp_params prm = {Pi * f0, &dyn};
    EXPECT_LT(std::fabs(eob_dyn_Omegaorb0(r, &prm)), 1e-12 * Pi * f0) << spins;
    // Same frequency, comparable size: the EOB correction to Kepler is 1PN.
    EXPECT_LT(rel(r, eob_dyn_r0_Kepler(f0)), 0.1) << spins;
  }
}

// ---------------------------------------------------------------------------
// Bisections without a root in their bracket
// ---------------------------------------------------------------------------

TEST_F(InitialData, BracketWithoutRootIsReportedNotReturned) {
  binary(&dyn, 0.25, 0.3, 0.3, 1);
  // Frequency 0.01 lies far outside the [50, 150] bracket (Omega ~ 3e-3..5e-4).
  EXPECT_TRUE(std::isnan(eob_dyn_bisecOmegaorb0(&dyn, 0.01, 100.)));
  // Kepler radius 4 at nu = 0: the inner end 2 lies inside the light ring
  // r = 3, where no circular orbit exists (NaN frequency).
  binary(&dyn, 0., 0., 0., 0);
  EXPECT_TRUE(std::isnan(eob_dyn_r0_eob(std::pow(4., -1.5) / Pi, &dyn)));

  // Angular-momentum bisection: a guess ten times too large has no root in
  // [5, 15] times it; the right guess finds the circular orbit.
  binary(&dyn, 0., 0., 0., 1);
  const double r = 10., A = 1. - 2. / r, dA = 2. / (r * r);
  const double j = r / std::sqrt(r - 3.);
  EXPECT_TRUE(std::isnan(eob_dyn_bisecHeff0_s(0., 0., 0., 1., 0., 0., 10. * j, r, A, dA, r, 1.,
                                              0., 0., 0.)));
  EXPECT_LT(rel(eob_dyn_bisecHeff0_s(0., 0., 0., 1., 0., 0., 1.2 * j, r, A, dA, r, 1., 0., 0.,
                                     0.),
                j),
            1e-13);

  // The initial data turn such failures into a status, with no state: inside
  // the test-mass light ring there is no circular orbit (nonspinning), and
  // the spinning bisection has no guess r/sqrt(r - 3) (any nu).
  struct {
    double nu;
    int spins;
  } cases[] = {{0., 0}, {0., 1}, {0.25, 1}};
  double y[EOB_ID_NVARS];
  for (const auto &c : cases) {
    binary(&dyn, c.nu, 0., 0., c.spins);
    for (double r0 : {2.5, 2.9}) {
      EXPECT_EQ(ic(r0, y), ERROR_ROOTFINDER) << c.nu << " " << c.spins << " " << r0;
      for (double v : y) EXPECT_TRUE(std::isnan(v));
    }
    EXPECT_EQ(ic(15., y), OK);
  }
}

// ---------------------------------------------------------------------------
// Initial data: limits and consistency
// ---------------------------------------------------------------------------

TEST_F(InitialData, NoRadiationReactionGivesTheCircularOrbit) {
  // At nu = 0 the flux vanishes: p_r* = p_r = 0 and p_phi = j, which for
  // every spin is the Kerr (Schwarzschild) circular angular momentum.
  struct {
    int spins;
    double chi;
  } cases[] = {{0, 0.}, {1, 0.}, {1, 0.5}, {1, -0.5}};
  for (const auto &c : cases) {
    binary(&dyn, 0., c.chi, 0., c.spins);
    for (double r0 : {8., 20.}) {
      double y[EOB_ID_NVARS];
      ASSERT_EQ(ic(r0, y), OK);
      EXPECT_EQ(y[EOB_ID_RAD], r0);
      EXPECT_EQ(y[EOB_ID_PHI], 0.);
      EXPECT_EQ(y[EOB_ID_PRSTAR], 0.) << c.spins << " " << c.chi << " " << r0;
      EXPECT_EQ(y[EOB_ID_PR], 0.);
      EXPECT_LT(rel(y[EOB_ID_PPHI], y[EOB_ID_J]), 1e-13);
      EXPECT_LT(rel(y[EOB_ID_J], kerr_L(r0, c.chi)), 1e-13);
      EXPECT_LT(rel(y[EOB_ID_OMGJ], kerr_Omega(r0, c.chi)), 1e-13);
      EXPECT_EQ(y[EOB_ID_E0], 1.);
    }
  }
}

TEST_F(InitialData, RecordingAStateChangesNothingInItsEvaluation) {
  // The right-hand sides form the metric's second derivatives only for the
  // record: with and without `store` the derivatives are the same bits, and
  // the record holds the metric of the state (with d2A) and its velocity.
  for (int spins : {0, 1}) {
    binary(&dyn, 0.2, 0.4 * spins, -0.3 * spins, spins);
    auto rhs = spins ? eob_dyn_rhs_s : eob_dyn_rhs;
    const double y[EOB_EVOLVE_NVARS] = {9.5, 0.3, -2e-3, 3.6};
    double plain[EOB_EVOLVE_NVARS], stored[EOB_EVOLVE_NVARS];
    dyn.store = dyn.noflx = 0;
    rhs(1., y, plain, &dyn);
    dyn.store = 1;
    rhs(1., y, stored, &dyn);
    dyn.store = 0;
    for (int v = 0; v < EOB_EVOLVE_NVARS; v++)
      EXPECT_EQ(std::memcmp(&plain[v], &stored[v], sizeof(double)), 0) << spins << " " << v;
    double A, B, dA, d2A, dB, d2B;
    (spins ? eob_metric_s : eob_metric)(y[EOB_EVOLVE_RAD], &dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    EXPECT_EQ(dyn.r, y[EOB_EVOLVE_RAD]);
    EXPECT_EQ(dyn.A, A) << spins;
    EXPECT_EQ(dyn.dA, dA) << spins;
    EXPECT_EQ(dyn.d2A, d2A) << spins;
    EXPECT_NE(dyn.d2A, 0.) << spins;
    EXPECT_EQ(dyn.B, B) << spins;
    EXPECT_EQ(dyn.dB, dB) << spins;
    EXPECT_EQ(dyn.Omg, plain[EOB_EVOLVE_PHI]) << spins;
    // An evaluation without `store` leaves the record as it is.
    const double y2[EOB_EVOLVE_NVARS] = {7., 0.1, -5e-3, 3.2};
    rhs(2., y2, plain, &dyn);
    EXPECT_EQ(dyn.r, y[EOB_EVOLVE_RAD]);
    EXPECT_EQ(dyn.d2A, d2A) << spins;
  }
}

TEST_F(InitialData, RecordingReusesOnlyTheLastEvaluationOfTheSameState) {
  // Inside the integration's reuse scope a recording evaluation takes the
  // conservative part of the evaluation just before it when that was of the
  // same state and record: the record (with the metric's second
  // derivatives) and the derivatives are those of a fresh evaluation, bit
  // for bit; after another state, or another binary at the same state, the
  // state is evaluated afresh.
  binary(&dyn, 0.2, 0.5, -0.3, 1);
  Dynamics other{};
  binary(&other, 0.16, -0.2, 0.6, 1);
  binary(&dyn, 0.2, 0.5, -0.3, 1);
  const double y[EOB_EVOLVE_NVARS] = {9.5, 0.3, -2e-3, 3.6};
  const double y2[EOB_EVOLVE_NVARS] = {7., 0.1, -5e-3, 3.2};
  auto record = [](const Dynamics &d) {
    return std::vector<double>{d.t, d.r, d.phi, d.pphi, d.prstar, d.Omg, d.Omg_orb,
                               d.H, d.Heff, d.E, d.A, d.dA, d.d2A, d.B, d.dB,
                               d.r_omega, d.v_phi, d.jhat, d.ddotr};
  };
  auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  auto evaluate = [](Dynamics *d, const double *state, int store) {
    std::vector<double> dy(EOB_EVOLVE_NVARS);
    d->store = d->noflx = store;
    eob_dyn_rhs_s(1., state, dy.data(), d);
    d->store = d->noflx = 0;
    return dy;
  };
  const std::vector<double> dy_fresh = evaluate(&dyn, y, 1);
  const std::vector<double> fresh = record(dyn);
  ASSERT_NE(dyn.d2A, 0.);

  const StoredStateReuse scope;
  struct Before {
    const char *what;
    Dynamics *d;
    const double *state;
  } cases[] = {{"same state", &dyn, y}, {"other state", &dyn, y2}, {"other binary", &other, y}};
  for (const Before &c : cases) {
    evaluate(&dyn, y2, 1);  // another record in between
    evaluate(c.d, c.state, 0);
    const std::vector<double> dy = evaluate(&dyn, y, 1);
    EXPECT_TRUE(same(dy, dy_fresh)) << c.what;
    EXPECT_TRUE(same(record(dyn), fresh)) << c.what;
  }
}

TEST_F(InitialData, SmallMassRatioApproachesGeodesics) {
  // nu = 1e-7: j, Omega and the binding energy (E - 1)/nu -> E_geo - 1 agree
  // with the geodesic values up to O(nu) corrections; p_r* is O(nu).
  const double nu = 1e-7;
  struct {
    int spins;
    double chi;
  } cases[] = {{0, 0.}, {1, 0.}, {1, 0.7}, {1, -0.4}};
  for (const auto &c : cases) {
    binary(&dyn, nu, c.chi, 0., c.spins);
    for (double r0 : {10., 25.}) {
      double y[EOB_ID_NVARS];
      ASSERT_EQ(ic(r0, y), OK);
      EXPECT_LT(rel(y[EOB_ID_J], kerr_L(r0, c.chi)), 1e-5) << c.spins << " " << c.chi;
      EXPECT_LT(rel(y[EOB_ID_OMGJ], kerr_Omega(r0, c.chi)), 1e-5);
      EXPECT_LT(rel((y[EOB_ID_E0] - 1.) / nu, kerr_E(r0, c.chi) - 1.), 1e-4);
      EXPECT_LT(std::fabs(y[EOB_ID_PRSTAR]), 10. * nu);
      EXPECT_LT(y[EOB_ID_PRSTAR], 0.);
    }
  }
}

TEST_F(InitialData, SpinningPathWithZeroSpinsMatchesNonspinning) {
  Dynamics ns{};
  for (double nu : {0.25, 2. / 9.}) {
    binary(&ns, nu, 0., 0., 0);
    binary(&dyn, nu, 0., 0., 1);
    for (double r0 : {12., 20.}) {
      double y_ns[EOB_ID_NVARS], y_s[EOB_ID_NVARS];
      ASSERT_EQ(eob_dyn_ic(r0, &ns, y_ns), OK);
      ASSERT_EQ(eob_dyn_ic_s(r0, &dyn, y_s), OK);
      // The circular orbit: bisection tolerance 1e-14.
      EXPECT_LT(rel(y_s[EOB_ID_J], y_ns[EOB_ID_J]), 1e-12) << nu << " " << r0;
      EXPECT_LT(rel(y_s[EOB_ID_E0], y_ns[EOB_ID_E0]), 1e-12);
      EXPECT_LT(rel(y_s[EOB_ID_OMGJ], y_ns[EOB_ID_OMGJ]), 1e-12);
      // The inspiral: numerical dj/dr (spacing 1e-4) against the exact one,
      // and the spinning flux, whose odd-parity and high multipoles carry the
      // mass asymmetry differently and differ from the nonspinning flux by a
      // few 1e-6 at zero spin.
      EXPECT_LT(rel(y_s[EOB_ID_PRSTAR], y_ns[EOB_ID_PRSTAR]), 3e-5);
      EXPECT_LT(rel(y_s[EOB_ID_PR], y_ns[EOB_ID_PR]), 3e-5);
      EXPECT_LT(rel(y_s[EOB_ID_PPHI], y_ns[EOB_ID_PPHI]), 3e-8);
    }
  }
}

// Comparable masses, with and without spins, at r0 = 15.
struct Binary {
  double nu, chi1, chi2;
  int spins;
};
const Binary kBinaries[] = {
    {0.25, 0., 0., 0}, {0.1875, 0., 0., 0}, {0.25, 0.5, 0.5, 1}, {0.1875, 0.6, -0.3, 1},
    {0.25, -0.8, -0.8, 1}};

TEST_F(InitialData, InspiralStateFallsInward) {
  // F_phi < 0 and dj/dr > 0 outside the last stable orbit: p_r* < 0, and the
  // radial equation with dp_r*/dr > 0 lowers p_phi below the circular j.
  for (const auto &b : kBinaries) {
    binary(&dyn, b.nu, b.chi1, b.chi2, b.spins);
    double y[EOB_ID_NVARS];
    ASSERT_EQ(ic(15., y), OK);
    EXPECT_LT(y[EOB_ID_PRSTAR], 0.) << b.nu << " " << b.chi1 << " " << b.chi2;
    EXPECT_LT(y[EOB_ID_PR], 0.);
    EXPECT_LT(y[EOB_ID_PPHI], y[EOB_ID_J]);
    EXPECT_GT(y[EOB_ID_PPHI], 0.999 * y[EOB_ID_J]);
  }
}

TEST_F(InitialData, FirstLawAndEnergyBalance) {
  // Circular orbits obey dE/dr = nu Omega dj/dr (E = nu H, dH = Omega dp_phi).
  // The inward drift then follows from the energy balance
  // dE/dt = nu Omega F_phi: dr/dt = nu Omega F_phi/(dE/dr), which p_r* must
  // reproduce through Hamilton's equation dr/dt = sqrt(A/B) dHeff/dp_r*/E.
  // F_phi is evaluated on the circular orbit with the waveform radius of
  // eob_dyn_get_romg; dE/dr and dj/dr by central differences.
  const double r0 = 15., h = 1e-3;
  for (const auto &b : kBinaries) {
    binary(&dyn, b.nu, b.chi1, b.chi2, b.spins);
    double y[EOB_ID_NVARS], yp[EOB_ID_NVARS], ym[EOB_ID_NVARS];
    ASSERT_EQ(ic(r0, y), OK);
    ASSERT_EQ(ic(r0 + h, yp), OK);
    ASSERT_EQ(ic(r0 - h, ym), OK);
    const double dE_dr = (yp[EOB_ID_E0] - ym[EOB_ID_E0]) / (2. * h);
    const double dj_dr = (yp[EOB_ID_J] - ym[EOB_ID_J]) / (2. * h);
    const double nu = b.nu, Omg = y[EOB_ID_OMGJ], E = y[EOB_ID_E0], j = y[EOB_ID_J];
    EXPECT_LT(rel(dE_dr, nu * Omg * dj_dr), 1e-7) << nu << " " << b.chi1 << " " << b.chi2;

    const double Heff = (E * E - 1.) / (2. * nu) + 1.;
    const double r_omg = eob_dyn_get_romg(r0, 0., j, &dyn);
    const double v = Omg * r_omg;
    const double F = b.spins ? eob_flx_Flux_s(v * v, Omg, r_omg, E, Heff, j / (r_omg * v), r0,
                                              0., 0., &dyn)
                             : eob_flx_Flux(v * v, Omg, r_omg, E, Heff, j / (r_omg * v), r0, 0.,
                                            0., &dyn);
    const double rdot_balance = nu * Omg * F / dE_dr;

    double A, B, dA, d2A, dB, d2B, H, He, Horb, dHr, dHp, dHj, d2H;
    if (b.spins) {
      double rc, drc, d2rc;
      eob_metric_s(r0, &dyn, &A, &B, &dA, &d2A, &dB, &d2B);
      eob_dyn_s_get_rc(r0, nu, dyn.a1, dyn.a2, dyn.aK2, 1., 1., 1., 1., 1., 1., 0, &rc, &drc,
                       &d2rc);
      eob_ham_s(nu, r0, rc, drc, j, y[EOB_ID_PRSTAR], dyn.S, dyn.Sstar, dyn.chi1, dyn.chi2,
                dyn.X1, dyn.X2, dyn.aK2, dyn.cN3LO, A, dA, &H, &He, &Horb, &dHr, &dHp, &dHj,
                &d2H);
    } else {
      eob_metric(r0, &dyn, &A, &B, &dA, &d2A, &dB, &d2B);
      eob_ham(nu, r0, j, y[EOB_ID_PRSTAR], A, dA, &H, &He, &dHr, &dHp, &dHj);
    }
    // Hamilton's equation at the full state (p_phi = j, p_r*) carries the
    // O(p_r*^2) terms the adiabatic rate neglects.
    const double rdot_ham = std::sqrt(A / B) * dHp / (nu * H);
    const double ps2 = y[EOB_ID_PRSTAR] * y[EOB_ID_PRSTAR];
    EXPECT_LT(rel(rdot_ham, rdot_balance), 1e-8 + 4. * ps2)
        << nu << " " << b.chi1 << " " << b.chi2;
  }
}

TEST_F(InitialData, WideBinaryInspiralsAtThePetersRate) {
  // Leading order (Peters 1964): dr/dt = -(64/5) nu / r^3, with 1PN
  // corrections of relative size O(1)/r.
  for (int spins : {0, 1}) {
    binary(&dyn, 0.25, 0., 0., spins);
    const double r0 = 1000.;
    double y[EOB_ID_NVARS];
    ASSERT_EQ(ic(r0, y), OK);
    // dr/dt = sqrt(A/B) p_r*/(E Heff) + O(p_r*^3), and A/B -> 1, E Heff -> 1
    // up to O(1/r).
    const double rdot = y[EOB_ID_PRSTAR];
    const double peters = -64. / 5. * 0.25 / (r0 * r0 * r0);
    EXPECT_LT(rel(rdot, peters), 3. / r0) << spins;
  }
}

// ---------------------------------------------------------------------------
// Post-adiabatic inspiral
// ---------------------------------------------------------------------------

class PostAdiabatic : public InitialData {
 protected:
  std::vector<Dynamics *> owned;

  void TearDown() override {
    for (Dynamics *d : owned) Dynamics_free(d);
    InitialData::TearDown();
  }

  // Runs the PA inspiral of the binary b from r0 down to r_end at order N on
  // the driver's grid, n = floor((r0 - r_end)/0.1) + 1.
  Dynamics *run(const Binary &b, double r0, double r_end, int N) {
    const int n = static_cast<int>(std::floor((r0 - r_end) / 0.1 + 1e-9)) + 1;
    Dynamics *d = nullptr;
    Dynamics_alloc(&d, n, "dyn");
    owned.push_back(d);
    binary(d, b.nu, b.chi1, b.chi2, b.spins);
    p.postadiabatic_dynamics_N = N;
    EXPECT_EQ(eob_dyn_Npostadiabatic(d, r0), 0);
    return d;
  }
};

const Binary kPABinaries[] = {{0.25, 0., 0., 0}, {0.1875, 0.6, -0.3, 1}};

TEST_F(PostAdiabatic, SeriesStartAtTheOriginAndAdvance) {
  for (const auto &b : kPABinaries) {
    const double r0 = 20.;
    Dynamics *d = run(b, r0, 14., 8);
    const int n = d->size;
    ASSERT_EQ(n, 61);
    EXPECT_EQ(d->time[0], 0.);
    EXPECT_EQ(d->data[EOB_PHI][0], 0.);
    for (int i = 0; i < n; i++) {
      EXPECT_DOUBLE_EQ(d->data[EOB_RAD][i], r0 - 0.1 * i);
      EXPECT_LT(d->data[EOB_PRSTAR][i], 0.) << i;
      EXPECT_GT(d->data[EOB_MOMG][i], 0.);
      EXPECT_GT(d->data[EOB_OMGORB][i], 0.);
      EXPECT_EQ(d->data[EOB_E0][i], 0.);  // energy column not written
      if (i > 0) {
        EXPECT_GT(d->time[i], d->time[i - 1]) << i;
        EXPECT_GT(d->data[EOB_PHI][i], d->data[EOB_PHI][i - 1]) << i;
        EXPECT_LT(d->data[EOB_PPHI][i], d->data[EOB_PPHI][i - 1]) << i;
      }
    }
    EXPECT_NEAR(d->data[EOB_RAD][n - 1], 14., 1e-12);
    // The state handed to the integrator is the last grid point.
    EXPECT_EQ(d->t, d->time[n - 1]);
    EXPECT_EQ(d->r, d->data[EOB_RAD][n - 1]);
    EXPECT_EQ(d->phi, d->data[EOB_PHI][n - 1]);
    EXPECT_EQ(d->pphi, d->data[EOB_PPHI][n - 1]);
    EXPECT_EQ(d->prstar, d->data[EOB_PRSTAR][n - 1]);
    EXPECT_EQ(d->Omg, d->data[EOB_MOMG][n - 1]);
    EXPECT_EQ(d->Omg_orb, d->data[EOB_OMGORB][n - 1]);
    EXPECT_EQ(d->ddotr, d->data[EOB_DDOTR][n - 1]);
  }
}

TEST_F(PostAdiabatic, LowOrdersReproduceTheInitialData) {
  // Order 1 is the adiabatic inspiral (circular p_phi, p_r* from the flux
  // balance), order 2 adds the p_phi correction of the radial equation: the
  // same approximations as the initial data, up to the grid's fourth-order
  // finite differences. Compared at interior points.
  for (const auto &b : kPABinaries) {
    Dynamics *d1 = run(b, 20., 14., 1);
    Dynamics *d2 = run(b, 20., 14., 2);
    for (int i : {5, 30, 55}) {
      const double r = d1->data[EOB_RAD][i];
      double y[EOB_ID_NVARS];
      ASSERT_EQ(ic(r, y, d1), OK);
      EXPECT_LT(rel(d1->data[EOB_PPHI][i], y[EOB_ID_J]), 1e-12) << b.spins << " " << r;
      EXPECT_LT(rel(d1->data[EOB_PRSTAR][i], y[EOB_ID_PRSTAR]), 1e-6) << b.spins << " " << r;
      // Omega is dH/dp_phi at the inspiralling state: the radial kinetic
      // term p_r*^2/2 in Heff lowers it by about p_r*^2/2 relative.
      const double ps2 = y[EOB_ID_PRSTAR] * y[EOB_ID_PRSTAR];
      EXPECT_LT(rel(d1->data[EOB_MOMG][i], y[EOB_ID_OMGJ]), ps2);
      EXPECT_LT(d1->data[EOB_MOMG][i], y[EOB_ID_OMGJ]);
      EXPECT_LT(rel(d2->data[EOB_PPHI][i], y[EOB_ID_PPHI]), 1e-8) << b.spins << " " << r;
    }
  }
}

TEST_F(PostAdiabatic, HighOrderStartAgreesWithInitialData) {
  // The 8th-order state at r0 differs from the (1PA p_r*, 2PA p_phi) initial
  // data only by the higher PA orders, suppressed by the small inspiral rate.
  for (const auto &b : kPABinaries) {
    Dynamics *d = run(b, 20., 14., 8);
    double y[EOB_ID_NVARS];
    ASSERT_EQ(ic(20., y, d), OK);
    // The first neglected correction of the initial data, 3PA in p_r*, is
    // ~1e-4 relative at r = 20; 4PA in p_phi is ~1e-9.
    EXPECT_LT(rel(d->data[EOB_PPHI][0], y[EOB_ID_PPHI]), 1e-7) << b.spins;
    EXPECT_LT(rel(d->data[EOB_PRSTAR][0], y[EOB_ID_PRSTAR]), 1e-3) << b.spins;
  }
}

TEST_F(PostAdiabatic, HigherOrdersConverge) {
  // Successive updates of the same momentum shrink: p_r* at orders 1, 3, 5, 7
  // and p_phi at orders 2, 4, 6, 8. Each update is suppressed by the square
  // of the small inspiral rate (a factor ~100 at r <= 20); ask for 10.
  for (const auto &b : kPABinaries) {
    std::vector<Dynamics *> d(9, nullptr);
    for (int N = 1; N <= 8; N++) d[N] = run(b, 20., 14., N);
    auto maxdiff = [&](int N1, int N2, int col) {
      double m = 0.;
      for (int i = 0; i < d[N1]->size; i++)
        m = std::fmax(m, std::fabs(d[N2]->data[col][i] - d[N1]->data[col][i]));
      return m;
    };
    double prev = std::numeric_limits<double>::infinity();
    for (int N = 1; N + 2 <= 7; N += 2) {
      const double m = maxdiff(N, N + 2, EOB_PRSTAR);
      EXPECT_LT(m, 0.1 * prev) << b.spins << " p_r* " << N;
      prev = m;
    }
    prev = std::numeric_limits<double>::infinity();
    for (int N = 2; N + 2 <= 8; N += 2) {
      const double m = maxdiff(N, N + 2, EOB_PPHI);
      EXPECT_LT(m, 0.1 * prev) << b.spins << " p_phi " << N;
      prev = m;
    }
  }
}

TEST_F(PostAdiabatic, SolutionSatisfiesTheEquationsOfMotion) {
  // Along the PA solution the time derivatives of r, phi, p_r*, p_phi (taken
  // along the grid: d/dt = (dt/dr)^-1 d/dr) must equal the right-hand side
  // of the full equations of motion with radiation reaction.
  for (const auto &b : kPABinaries) {
    Dynamics *d = run(b, 20., 14., 8);
    const int n = d->size;
    std::vector<double> dt(n), dphi(n), dpr(n), dpphi(n);
    D0(d->time, -0.1, n, dt.data());
    D0(d->data[EOB_PHI], -0.1, n, dphi.data());
    D0(d->data[EOB_PRSTAR], -0.1, n, dpr.data());
    D0(d->data[EOB_PPHI], -0.1, n, dpphi.data());
    d->store = 0;
    d->noflx = 0;
    for (int i = 5; i < n - 5; i += 10) {
      double y[EOB_EVOLVE_NVARS], rhs[EOB_EVOLVE_NVARS];
      y[EOB_EVOLVE_RAD] = d->data[EOB_RAD][i];
      y[EOB_EVOLVE_PHI] = d->data[EOB_PHI][i];
      y[EOB_EVOLVE_PRSTAR] = d->data[EOB_PRSTAR][i];
      y[EOB_EVOLVE_PPHI] = d->data[EOB_PPHI][i];
      if (b.spins)
        eob_dyn_rhs_s(d->time[i], y, rhs, d);
      else
        eob_dyn_rhs(d->time[i], y, rhs, d);
      // Residuals: the neglected 9PA order and the grid's finite differences.
      EXPECT_LT(rel(1. / dt[i], rhs[EOB_EVOLVE_RAD]), 1e-7) << b.spins << " " << i;
      EXPECT_LT(rel(dphi[i] / dt[i], rhs[EOB_EVOLVE_PHI]), 1e-9) << b.spins << " " << i;
      EXPECT_LT(rel(dpphi[i] / dt[i], rhs[EOB_EVOLVE_PPHI]), 1e-7) << b.spins << " " << i;
      EXPECT_LT(rel(dpr[i] / dt[i], rhs[EOB_EVOLVE_PRSTAR]), 1e-7) << b.spins << " " << i;
    }
  }
}

TEST_F(PostAdiabatic, ZeroSpinsOnTheSpinningPathMatchNonspinning) {
  // Same conservative dynamics; the spinning flux differs from the
  // nonspinning one by ~1e-6 at zero spin (see the initial-data test), which
  // bounds the agreement of p_r* and of the time.
  Dynamics *ns = run({0.25, 0., 0., 0}, 18., 14., 8);
  Dynamics *s = run({0.25, 0., 0., 1}, 18., 14., 8);
  for (int i = 0; i < ns->size; i++) {
    EXPECT_LT(rel(s->data[EOB_PPHI][i], ns->data[EOB_PPHI][i]), 1e-9) << i;
    EXPECT_LT(rel(s->data[EOB_PRSTAR][i], ns->data[EOB_PRSTAR][i]), 3e-6) << i;
    EXPECT_LT(rel(s->data[EOB_MOMG][i], ns->data[EOB_MOMG][i]), 1e-9) << i;
    if (i > 0) {
      EXPECT_LT(rel(s->time[i], ns->time[i]), 3e-6) << i;
    }
  }
}

TEST_F(PostAdiabatic, NonPositiveOrderRunsTheAdiabaticInspiral) {
  Dynamics *d1 = run(kPABinaries[0], 18., 14., 1);
  for (int N : {0, -3}) {
    Dynamics *d = run(kPABinaries[0], 18., 14., N);
    for (int i = 0; i < d->size; i++) {
      EXPECT_EQ(d->time[i], d1->time[i]) << N << " " << i;
      for (int col : {EOB_PHI, EOB_PPHI, EOB_PRSTAR, EOB_MOMG})
        EXPECT_EQ(d->data[col][i], d1->data[col][i]) << N << " " << i;
    }
  }
}

TEST_F(PostAdiabatic, TooShortGridOrMissingParametersAreFatal) {
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, 4, "dyn");
  owned.push_back(d);
  binary(d, 0.25, 0., 0., 0);
  EXPECT_THROW(eob_dyn_Npostadiabatic(d, 15.), FatalError);
  Dynamics_push(&d, 20);
  owned.back() = d;
  EOBPars = nullptr;
  EXPECT_THROW(eob_dyn_Npostadiabatic(d, 15.), FatalError);
  EOBPars = &p;
}

}  // namespace
