// Eccentric radiation reaction and eccentric / hyperbolic initial data.
//
// Physics first: the non-circular (2,2) factor must be the ratio of the
// Newtonian quadrupole angular-momentum fluxes and reproduce Peters' orbit
// average; the time derivatives of the orbit must be the derivatives along
// an orbit integrated independently; the initial data must reproduce the
// Schwarzschild test-mass orbit, give equal energies at both turning points,
// sit at an apastron of the equations of motion and go over to the circular
// data as e -> 0; the hyperbolic state must lie on the requested energy shell.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Containers.h"
#include "internal/Dynamics.h"
#include "internal/Fits.h"
#include "internal/Flux.h"
#include "internal/InitialData.h"
#include "internal/Metric.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"

namespace {

// The model state the tests need: a black-hole parameter record, the variant
// pointers, optional NQC tables and a Dynamics record holding the binary.
// Restores every global afterwards.
class Eccentric : public ::testing::Test {
 protected:
  test_helpers::SavedRunState saved;
  EOBParameters p{};
  Dynamics dyn{};
  NQCdata *nqc = nullptr;

  void SetUp() override {
    eob_wav_flm = eob_wav_flm_HM;
    eob_wav_flm_s = eob_wav_flm_s_HM;
    eob_dyn_s_get_rc = eob_dyn_s_get_rc_NLO;
    eob_wav_deltalm = eob_wav_deltalm_HM;
    eob_wav_hlmNewt = eob_wav_hlmNewt_HM;
    EOBParameters_defaults(DEFAULT_PARS_BBH, &p);
    p.nqc_coefs_flx = NQC_FLX_NONE;
    p.nqc_coefs_hlm = NQC_HLM_NONE;
    p.use_tidal = TIDES_OFF;
    EOBPars = &p;
  }

  void TearDown() override { NQCdata_free(nqc); }

  // Black-hole binary of symmetric mass ratio nu, spins chi1, chi2 and
  // eccentricity e, in the parameter record and in dyn; the per-run caches
  // are invalidated as an entry does.
  void binary(double nu, double chi1, double chi2, int use_spins, double e = 0.) {
    const double X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu)), X2 = 1. - X1;
    p.nu = nu;
    p.q = X1 / X2;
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
    p.a6c = eob_a6c_fit_ecc(nu);
    p.cN3LO = eob_c3_fit_ecc(nu, p.a1, p.a2);
    p.use_spins = use_spins;
    p.use_tidal = TIDES_OFF;
    p.ecc = e;
    for (int k = 0; k < FIRSTCALL_NOPT; k++) p.firstcall[k] = 1;
    dyn = Dynamics{};
    Dynamics_set_params(&dyn);
  }

  void nqc_tables(int nqc_flx) {
    p.nqc_coefs_flx = nqc_flx;
    if (!nqc) NQCdata_alloc(&nqc);
    eob_nqc_setcoefs(nqc);
    NQC = nqc;
  }
};

// ---------------------------------------------------------------------------
// Non-circular factor of the Newtonian (2,2) flux
// ---------------------------------------------------------------------------

// Ratio of the Newtonian angular-momentum flux of the mass quadrupole
// I = r^2 exp(2 i phi) (Im I'' conj(I''')) on a generic orbit to its value on
// the circular orbit of the same r and Omega, from the jet (r, r', r'',
// r''') and (Omega, Omega', Omega'').
double quadrupole_J_ratio(double r, double rd, double r2, double r3, double W, double Wd,
                          double W2) {
  using C = std::complex<double>;
  const double R = r * r, Rd = 2. * r * rd, R2 = 2. * rd * rd + 2. * r * r2,
               R3 = 6. * rd * r2 + 2. * r * r3;
  const C I2(R2 - 4. * W * W * R, 4. * W * Rd + 2. * Wd * R);
  const C I3(R3 - 12. * W * W * Rd - 12. * W * Wd * R,
             6. * W * R2 + 6. * Wd * Rd + 2. * W2 * R - 8. * W * W * W * R);
  return std::imag(I2 * std::conj(I3)) / (-32. * std::pow(W, 5) * std::pow(r, 4));
}

TEST(FphiNewtPref, IsTheQuadrupoleAngularMomentumFluxRatio) {
  struct Case {
    double r, rd, r2, r3, W, Wd, W2;
  };
  const Case cases[] = {
      {10., 0., 0., 0., 0.03, 0., 0.},  // circular: exactly 1
      {10., 0.1, -2e-3, 1e-4, 0.03, -1e-3, 2e-4},
      {6.5, -0.25, 1e-2, -3e-3, 0.07, 5e-3, -1e-3},
      {40., 0.3, 1e-4, 2e-6, 0.004, -2e-5, 3e-7},
  };
  for (const Case &c : cases) {
    const double X = Fphi_NewtPref(c.r, c.W, c.rd, c.r2, c.r3, c.Wd, c.W2);
    EXPECT_NEAR(X, quadrupole_J_ratio(c.r, c.rd, c.r2, c.r3, c.W, c.Wd, c.W2), 1e-13 * std::fabs(X))
        << "r = " << c.r;
  }
  EXPECT_EQ(Fphi_NewtPref(10., 0.03, 0., 0., 0., 0., 0.), 1.);
}

// Averaged over a Kepler ellipse, -(32/5) nu r^4 Omega^5 X must be Peters'
// (1964) angular-momentum loss -(32/5) nu a^(-7/2) (1 + 7e^2/8)/(1 - e^2)^2
// (per reduced mass, M = 1): the (2,+-2) multipoles carry all of the
// quadrupole's angular-momentum flux.
TEST(FphiNewtPref, KeplerAverageIsPeters) {
  const double pK = 20.;
  for (double e : {0.1, 0.5, 0.8}) {
    const int n = 4000;
    const double sp = std::sqrt(pK), a = pK / (1. - e * e);
    double integral = 0.;  // int F dt = int F dphi/Omega, trapezoid (spectral for periodic)
    for (int i = 0; i < n; i++) {
      const double ph = 2. * Pi * i / n;
      const double r = pK / (1. + e * std::cos(ph));
      const double W = sp / (r * r);
      const double rd = e * std::sin(ph) / sp;
      const double r2 = e * std::cos(ph) * W / sp;
      const double Wd = -2. * sp * rd / (r * r * r);
      const double r3 = -e * std::sin(ph) * W * W / sp + e * std::cos(ph) * Wd / sp;
      const double W2 = -2. * sp * (r2 / (r * r * r) - 3. * rd * rd / (r * r * r * r));
      const double F = -6.4 * std::pow(r, 4) * std::pow(W, 5) * Fphi_NewtPref(r, W, rd, r2, r3, Wd, W2);
      integral += F / W;
    }
    const double avg = integral * (2. * Pi / n) / (2. * Pi * std::pow(a, 1.5));
    const double peters = -6.4 * std::pow(a, -3.5) * (1. + 7. / 8. * e * e) / ((1. - e * e) * (1. - e * e));
    EXPECT_NEAR(avg, peters, 1e-12 * std::fabs(peters)) << "e = " << e;
  }
}

// ---------------------------------------------------------------------------
// Radial force
// ---------------------------------------------------------------------------

TEST_F(Eccentric, RadialForceIsOddInPrstarWithLeadingOrderLimit) {
  binary(0.2, 0., 0., 0);
  EXPECT_EQ(eob_flx_Fr_ecc_BD(8., 0., 4., &dyn), 0.);
  for (double r : {5., 12., 40.}) {
    const double Fr = eob_flx_Fr_ecc_BD(r, -0.07, 4., &dyn);
    EXPECT_LT(Fr, 0.);
    EXPECT_EQ(eob_flx_Fr_ecc_BD(r, 0.07, 4., &dyn), -Fr);
    EXPECT_EQ(eob_flx_Fr_ecc_BD(r, -0.07, 9., &dyn), Fr);  // p_phi does not enter
  }
  // leading order (32/3) nu u^4 p_r* (1 + O(u)): relative deviation ~ |a| u
  const double r = 1e4, pr = -0.01;
  const double lo = 32. / 3. * 0.2 * std::pow(r, -4) * pr;
  EXPECT_NEAR(eob_flx_Fr_ecc_BD(r, pr, 4., &dyn) / lo, 1., 3. * 2.72 / r);
}

// ---------------------------------------------------------------------------
// Time derivatives of the orbit along the flow
// ---------------------------------------------------------------------------

// Hamilton's equations with constant forces F_phi, F_r: the flow along which
// eob_flx_Fphi_ecc differentiates.
struct Flow {
  Dynamics *dyn;
  double Fphi, Fr;
};

int flow_rhs(double t, const double y[], double dy[], void *params) {
  const Flow *f = static_cast<const Flow *>(params);
  Dynamics *d = f->dyn;
  const double r = y[0], pr = y[2], pph = y[3];
  double A, B, dA, d2A, dB, d2B, H, Heff, Hr, Hp, Hphi;
  if (d->use_spins) {
    double rc, drc, d2rc, Horb, d2H0;
    eob_metric_s(r, d, &A, &B, &dA, &d2A, &dB, &d2B);
    eob_dyn_s_get_rc(r, d->nu, d->a1, d->a2, d->aK2, d->C_Q1, d->C_Q2, d->C_Oct1, d->C_Oct2,
                     d->C_Hex1, d->C_Hex2, d->use_tidal, &rc, &drc, &d2rc);
    eob_ham_s(d->nu, r, rc, drc, pph, pr, d->S, d->Sstar, d->chi1, d->chi2, d->X1, d->X2, d->aK2,
              d->cN3LO, A, dA, &H, &Heff, &Horb, &Hr, &Hp, &Hphi, &d2H0);
  } else {
    eob_metric(r, d, &A, &B, &dA, &d2A, &dB, &d2B);
    eob_ham(d->nu, r, pph, pr, A, dA, &H, &Heff, &Hr, &Hp, &Hphi);
  }
  const double E = d->nu * H, s = std::sqrt(A / B);
  dy[0] = s * Hp / E;
  dy[1] = Hphi / E;
  dy[2] = -s * Hr / E + s * f->Fr;
  dy[3] = f->Fphi;
  return GSL_SUCCESS;
}

// State at time t_c along the flow from y0.
void advance(Flow *flow, const double y0[4], double t_c, double yc[4]) {
  gsl_odeiv2_system sys = {flow_rhs, nullptr, 4, flow};
  gsl_odeiv2_driver *drv =
      gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-3, 1e-14, 1e-14);
  double t = 0.;
  for (int i = 0; i < 4; i++) yc[i] = y0[i];
  EXPECT_EQ(gsl_odeiv2_driver_apply(drv, &t, t_c, yc), GSL_SUCCESS);
  gsl_odeiv2_driver_free(drv);
}

// Samples of r and Omega at k h, k = -4..4, along the flow through yc at
// t = 0 (integrated forwards and backwards), with rdot and Omega at yc.
struct Samples {
  double r[9], Omg[9];
  double rdot, Omg_c;
};

Samples sample_around(Flow *flow, const double yc[4], double h) {
  gsl_odeiv2_system sys = {flow_rhs, nullptr, 4, flow};
  Samples S;
  double dy[4];
  flow_rhs(0., yc, dy, flow);
  S.r[4] = yc[0];
  S.Omg[4] = dy[1];
  S.rdot = dy[0];
  S.Omg_c = dy[1];
  for (int dir = -1; dir <= 1; dir += 2) {
    gsl_odeiv2_driver *drv =
        gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, dir * 1e-3, 1e-14, 1e-14);
    double y[4] = {yc[0], yc[1], yc[2], yc[3]};
    double t = 0.;
    for (int k = 1; k <= 4; k++) {
      EXPECT_EQ(gsl_odeiv2_driver_apply(drv, &t, dir * k * h, y), GSL_SUCCESS);
      flow_rhs(t, y, dy, flow);
      S.r[4 + dir * k] = y[0];
      S.Omg[4 + dir * k] = dy[1];
    }
    gsl_odeiv2_driver_free(drv);
  }
  return S;
}

// Central differences on 9 points (offsets -4..4): first and second
// derivative to eighth order, third to sixth order.
double fd1(const double *f, double h) {
  const double c[4] = {4. / 5., -1. / 5., 4. / 105., -1. / 280.};
  double s = 0.;
  for (int k = 1; k <= 4; k++) s += c[k - 1] * (f[4 + k] - f[4 - k]);
  return s / h;
}
double fd2(const double *f, double h) {
  const double c[4] = {8. / 5., -1. / 5., 8. / 315., -1. / 560.};
  double s = -205. / 72. * f[4];
  for (int k = 1; k <= 4; k++) s += c[k - 1] * (f[4 + k] + f[4 - k]);
  return s / (h * h);
}
double fd3(const double *f, double h) {
  const double c[4] = {-61. / 30., 169. / 120., -3. / 10., 7. / 240.};
  double s = 0.;
  for (int k = 1; k <= 4; k++) s += c[k - 1] * (f[4 + k] - f[4 - k]);
  return s / (h * h * h);
}

// The part of the third derivative of r that the nonspinning closed form
// leaves out because the nonspinning metric returns d2B = 0:
// -B'' rdot^3/(2B), with B'' from a central difference of dB/dr. Zero with
// spins (the spinning metric returns the true d2B).
double missing_r3dot(Dynamics *d, double r, double rdot) {
  if (d->use_spins) return 0.;
  const double dr = 1e-4;
  double A, B, dA, d2A, dBp, dBm, d2B;
  eob_metric(r + dr, d, &A, &B, &dA, &d2A, &dBp, &d2B);
  eob_metric(r - dr, d, &A, &B, &dA, &d2A, &dBm, &d2B);
  const double Bpp = (dBp - dBm) / (2. * dr);
  eob_metric(r, d, &A, &B, &dA, &d2A, &dBp, &d2B);
  return -Bpp * rdot * rdot * rdot / (2. * B);
}

// Finds the F_phi argument whose second-pass force F_phi X1 is the flow's
// force: the stored Omega' is affine in that force, so a secant search
// matching it to the flow's Omega' converges in a few steps.
double match_force(const double yc[4], const Samples &S, double G, double Fr,
                   double Omgdot_target, Dynamics *d) {
  auto Omgdot = [&](double F) {
    eob_flx_Fphi_ecc(yc[0], yc[2], yc[3], S.Omg_c, S.rdot, F, Fr, d);
    return d->Omegadot - Omgdot_target;
  };
  double F0 = G, F1 = 0.9 * G, g0 = Omgdot(F0), g1 = Omgdot(F1);
  for (int it = 0; it < 50 && g1 != 0. && std::fabs(F1 - F0) > 1e-15 * std::fabs(F1); it++) {
    const double F2 = F1 - g1 * (F1 - F0) / (g1 - g0);
    F0 = F1;
    g0 = g1;
    F1 = F2;
    g1 = Omgdot(F1);
  }
  return F1;
}

// The derivatives that eob_flx_Fphi_ecc stores are the time derivatives
// along an independently integrated orbit (rk8pd, tolerance 1e-14; 9-point
// differences with step 0.5: errors ~1e-10 in r'', Omega', Omega'' and
// ~1e-8 in r''', well inside the tolerances), a
// quarter of a radial period after the apastron of an eccentric orbit,
// nonspinning and spinning, with and without (exaggerated) constant forces.
// With a force G the argument F_phi whose second pass uses G = F_phi X1 is
// fixed by matching Omega'; then the other derivatives must match, and
// X1 = G/F_phi must be the factor of the derivatives along the flow with
// force F_phi itself.
TEST_F(Eccentric, DerivativesFollowTheIntegratedOrbit) {
  struct Case {
    double nu, chi1, chi2;
    int use_spins;
    double Fphi, Fr;
  };
  const Case cases[] = {
      {0.25, 0., 0., 0, 0., 0.},      {0.1, 0., 0., 0, 0., 2e-4},
      {0.1, 0., 0., 0, -1e-3, 1e-4},  {0.2, 0.7, -0.4, 1, 0., 0.},
      {0.2, 0.7, -0.4, 1, 0., -2e-4}, {0.16, -0.5, 0.8, 1, -1e-3, 1e-4},
  };
  const double pK = 12., e = 0.3, t_c = 60., h = 0.5;
  for (const Case &c : cases) {
    SCOPED_TRACE("nu = " + std::to_string(c.nu) + ", chi1 = " + std::to_string(c.chi1) +
                 ", Fphi = " + std::to_string(c.Fphi) + ", Fr = " + std::to_string(c.Fr));
    binary(c.nu, c.chi1, c.chi2, c.use_spins, e);
    double yid[EOB_ID_NVARS];
    ASSERT_EQ(eob_dyn_ic_ecc(pK, &dyn, yid), OK);
    const double y0[4] = {yid[EOB_ID_RAD], 0., yid[EOB_ID_PRSTAR], yid[EOB_ID_PPHI]};
    Flow flow = {&dyn, c.Fphi, c.Fr};
    double yc[4];
    advance(&flow, y0, t_c, yc);
    const Samples S = sample_around(&flow, yc, h);
    ASSERT_LT(S.rdot, -0.02);  // well away from the turning points

    const double r2_num = fd2(S.r, h), r3_num = fd3(S.r, h);
    const double W1_num = fd1(S.Omg, h), W2_num = fd2(S.Omg, h);
    EXPECT_NEAR(fd1(S.r, h), S.rdot, 1e-11);

    const double Farg =
        c.Fphi != 0. ? match_force(yc, S, c.Fphi, c.Fr, W1_num, &dyn) : 0.;
    const double X = eob_flx_Fphi_ecc(yc[0], yc[2], yc[3], S.Omg_c, S.rdot, Farg, c.Fr, &dyn);
    const double miss = missing_r3dot(&dyn, yc[0], S.rdot);

    EXPECT_EQ(dyn.rdot, S.rdot);
    EXPECT_NEAR(dyn.r2dot, r2_num, 1e-9 * std::fabs(r2_num));
    EXPECT_NEAR(dyn.r3dot + miss, r3_num, 1e-6 * std::fabs(r3_num));
    EXPECT_NEAR(dyn.Omegadot, W1_num, 1e-9 * std::fabs(W1_num));
    EXPECT_NEAR(dyn.Omega2dot, W2_num, 1e-9 * std::fabs(W2_num));
    EXPECT_DOUBLE_EQ(X, Fphi_NewtPref(yc[0], S.Omg_c, S.rdot, dyn.r2dot, dyn.r3dot,
                                      dyn.Omegadot, dyn.Omega2dot));

    if (c.Fphi != 0.) {
      Flow flow1 = {&dyn, Farg, c.Fr};
      const Samples S1 = sample_around(&flow1, yc, h);
      const double X1 = Fphi_NewtPref(yc[0], S1.Omg_c, S1.rdot, fd2(S1.r, h),
                                      fd3(S1.r, h) - miss, fd1(S1.Omg, h), fd2(S1.Omg, h));
      EXPECT_NEAR(c.Fphi / Farg, X1, 1e-8);
      EXPECT_GT(std::fabs(X1 - 1.), 1e-2);  // the second pass matters here
    }
  }
}

// Time reversal (p_r* -> -p_r*, rdot -> -rdot) with zero forces flips r',
// r''' and Omega' and keeps r'', Omega'' and the factor X.
TEST_F(Eccentric, TimeReversalFlipsTheOddDerivatives) {
  for (int spins : {0, 1}) {
    SCOPED_TRACE(spins ? "spinning" : "nonspinning");
    binary(0.2, spins ? 0.6 : 0., spins ? -0.3 : 0., spins);
    Flow flow = {&dyn, 0., 0.};
    double y[4] = {9., 0., -0.12, 3.6}, dy[4];
    flow_rhs(0., y, dy, &flow);
    const double X = eob_flx_Fphi_ecc(y[0], y[2], y[3], dy[1], dy[0], 0., 0., &dyn);
    const Dynamics fwd = dyn;
    const double Xb = eob_flx_Fphi_ecc(y[0], -y[2], y[3], dy[1], -dy[0], 0., 0., &dyn);
    const double tol = 1e-14;
    EXPECT_EQ(dyn.rdot, -fwd.rdot);
    EXPECT_NEAR(dyn.r2dot, fwd.r2dot, tol * std::fabs(fwd.r2dot));
    EXPECT_NEAR(dyn.r3dot, -fwd.r3dot, tol * std::fabs(fwd.r3dot));
    EXPECT_NEAR(dyn.Omegadot, -fwd.Omegadot, tol * std::fabs(fwd.Omegadot));
    EXPECT_NEAR(dyn.Omega2dot, fwd.Omega2dot, tol * std::fabs(fwd.Omega2dot));
    EXPECT_NEAR(Xb, X, tol);
    EXPECT_GT(std::fabs(fwd.r3dot), 1e-7);  // nothing vanishes trivially
    EXPECT_GT(std::fabs(fwd.Omegadot), 1e-5);
  }
}

// At a turning point without forces r''' = Omega' = 0, r'' is the radial
// acceleration of the equations of motion, and the record's higher
// derivatives are cleared.
TEST_F(Eccentric, TurningPointWithoutForces) {
  for (int spins : {0, 1}) {
    SCOPED_TRACE(spins ? "spinning" : "nonspinning");
    binary(0.15, spins ? -0.7 : 0., spins ? 0.9 : 0., spins);
    double y[4] = {11., 0., 0., 3.9}, dy[4];
    dyn.store = 1;
    dyn.noflx = 1;
    eob_dyn_rhs_ecc(0., y, dy, &dyn);
    dyn.store = 0;
    const double ddotr = dyn.ddotr;
    dyn.r4dot = dyn.r5dot = dyn.Omega3dot = dyn.Omega4dot = 1.;
    eob_flx_Fphi_ecc(y[0], 0., y[3], dy[1], 0., 0., 0., &dyn);
    EXPECT_EQ(dyn.r3dot, 0.);
    EXPECT_EQ(dyn.Omegadot, 0.);
    EXPECT_NEAR(dyn.r2dot, ddotr, 1e-13 * std::fabs(ddotr));
    EXPECT_EQ(dyn.r4dot, 0.);
    EXPECT_EQ(dyn.r5dot, 0.);
    EXPECT_EQ(dyn.Omega3dot, 0.);
    EXPECT_EQ(dyn.Omega4dot, 0.);
  }
}

// ---------------------------------------------------------------------------
// Azimuthal force
// ---------------------------------------------------------------------------

// F_phi differs from the quasi-circular force only through the (2,2) term:
// F_phi - F_qc = -(32/5) nu r_omega^4 Omega^5 (X - 1) h_22^2 with
// h_22 = Heff |T_22| f_22 n_22 and X the factor for F_qc and F_r; the
// equations of motion use exactly these forces.
TEST_F(Eccentric, FluxChangesOnlyThe22Term) {
  struct Case {
    double nu, chi1, chi2;
    int use_spins, nqc_flx;
  };
  const Case cases[] = {
      {0.2, 0., 0., 0, NQC_FLX_NONE},
      {0.2, 0.6, -0.2, 1, NQC_FLX_NONE},
      {0.25, 0., 0., 0, NQC_FLX_NRFIT_NOSPIN_201602},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("nu = " + std::to_string(c.nu) + ", spins = " + std::to_string(c.use_spins));
    binary(c.nu, c.chi1, c.chi2, c.use_spins);
    if (c.nqc_flx != NQC_FLX_NONE) nqc_tables(c.nqc_flx);
    const double r = 9., pr = -0.1, pph = 3.7;
    double y[4] = {r, 0., pr, pph}, dy[4];
    dyn.store = 1;
    eob_dyn_rhs_ecc(0., y, dy, &dyn);
    dyn.store = 0;
    const double Omg = dyn.Omg, r_omg = dyn.r_omega, E = dyn.E, Heff = dyn.Heff;
    const double jhat = dyn.jhat, ddotr = dyn.ddotr, x = dyn.v_phi * dyn.v_phi;

    double Fphi, Fr;
    eob_flx_Flux_ecc(x, Omg, r_omg, E, Heff, jhat, r, pr, pph, dy[0], ddotr, &Fphi, &Fr, &dyn);
    EXPECT_EQ(dy[EOB_EVOLVE_PPHI], Fphi);
    EXPECT_EQ(Fr, eob_flx_Fr_ecc_BD(r, pr, pph, &dyn));

    const double Fqc = eob_flx_Flux_s(x, Omg, r_omg, E, Heff, jhat, r, pr, ddotr, &dyn);
    const double X = eob_flx_Fphi_ecc(r, pr, pph, Omg, dy[0], Fqc, Fr, &dyn);
    double MT[KMAX], rho[KMAX], flm[KMAX];
    eob_flx_Tlm(E * Omg, MT);
    if (c.use_spins)
      eob_wav_flm_s(x, c.nu, dyn.X1, dyn.X2, dyn.chi1, dyn.chi2, dyn.a1, dyn.a2, dyn.C_Q1,
                    dyn.C_Q2, dyn.use_tidal, rho, flm);
    else
      eob_wav_flm(x, c.nu, rho, flm);
    double n22 = 1.;
    if (c.nqc_flx != NQC_FLX_NONE) {
      Waveform_lm_t hn;
      eob_wav_hlmNQC(c.nu, r, pr, Omg, ddotr, NQC->flx, &hn);
      n22 = hn.ampli[1];
      EXPECT_GT(std::fabs(n22 - 1.), 1e-6);
    }
    const double h22 = Heff * MT[1] * flm[1] * n22;
    const double expected =
        Fqc - 6.4 * c.nu * std::pow(r_omg, 4) * std::pow(Omg, 5) * (X - 1.) * h22 * h22;
    EXPECT_NEAR(Fphi, expected, 1e-13 * std::fabs(Fqc));
    EXPECT_GT(std::fabs(X - 1.), 0.05);
  }
}

// ---------------------------------------------------------------------------
// Eccentric initial data
// ---------------------------------------------------------------------------

// Test mass on Schwarzschild (nu = 0, A = 1 - 2u exactly): the orbit with
// semilatus rectum p and eccentricity e has j^2 = p^2/(p - 3 - e^2)
// (Cutler, Kennefick & Poisson 1994), down to the separatrix p = 6 + 2e.
TEST_F(Eccentric, TestMassAngularMomentum) {
  struct Case {
    double p, e;
  };
  for (const Case c : {Case{8., 0.2}, Case{12., 0.5}, Case{30., 0.8}, Case{7.5, 0.7}}) {
    binary(0., 0., 0., 0, c.e);
    const double j = eob_dyn_ecc_j0(c.p, &dyn);
    EXPECT_NEAR(j * j, c.p * c.p / (c.p - 3. - c.e * c.e), 1e-12 * j * j)
        << "p = " << c.p << ", e = " << c.e;
  }
}

// Orbital frequency at the periastron, the average, and at the apastron:
// Omega_p > (Omega_a + Omega_p)/2 > Omega_a. The semilatus rectum found for
// a frequency reproduces it, is largest when the frequency is the
// periastron's, and at large p follows Kepler: Omega_p = (1 + e)^2 p^(-3/2).
TEST_F(Eccentric, FrequencyConventions) {
  struct Case {
    double nu, chi1, chi2;
    int use_spins;
  };
  const Case cases[] = {{0., 0., 0., 0}, {0.25, 0., 0., 0}, {0.2, 0.7, -0.4, 1}, {0.1, -0.9, -0.9, 1}};
  const double e = 0.4, f0 = 0.004;
  for (const Case &c : cases) {
    SCOPED_TRACE("nu = " + std::to_string(c.nu) + ", chi1 = " + std::to_string(c.chi1));
    binary(c.nu, c.chi1, c.chi2, c.use_spins, e);
    Omegaecc0_tmp_params prm = {0., &dyn};
    double Omg[3], pK[3];
    for (int conv : {ECCFREQ_PERIASTRON, ECCFREQ_AVERAGE, ECCFREQ_APASTRON}) {
      p.ecc_freq = conv;
      Omg[conv] = eob_dyn_Omegaecc0(12., &prm);
      pK[conv] = eob_dyn_r0_ecc(f0, &dyn);
      Omegaecc0_tmp_params target = {Pi * f0, &dyn};
      EXPECT_NEAR(eob_dyn_Omegaecc0(pK[conv], &target), 0., 1e-13 * Pi * f0);
    }
    EXPECT_GT(Omg[ECCFREQ_PERIASTRON], Omg[ECCFREQ_AVERAGE]);
    EXPECT_GT(Omg[ECCFREQ_AVERAGE], Omg[ECCFREQ_APASTRON]);
    EXPECT_DOUBLE_EQ(Omg[ECCFREQ_AVERAGE],
                     0.5 * (Omg[ECCFREQ_PERIASTRON] + Omg[ECCFREQ_APASTRON]));
    EXPECT_GT(pK[ECCFREQ_PERIASTRON], pK[ECCFREQ_AVERAGE]);
    EXPECT_GT(pK[ECCFREQ_AVERAGE], pK[ECCFREQ_APASTRON]);
  }
  binary(0., 0., 0., 0, e);
  p.ecc_freq = ECCFREQ_PERIASTRON;
  const double f_low = 1e-4;
  const double p_kepler = std::pow((1. + e) * (1. + e) / (Pi * f_low), 2. / 3.);
  EXPECT_NEAR(eob_dyn_r0_ecc(f_low, &dyn) / p_kepler, 1., 0.03);
}

// Energy per unit mass of the binary's effective Hamiltonian at (r, p_r*,
// p_phi), with the record's spin configuration.
double heff_at(Dynamics *d, double r, double pr, double pph) {
  double A, B, dA, d2A, dB, d2B, H, Heff;
  if (!d->use_spins) {
    eob_metric(r, d, &A, &B, &dA, &d2A, &dB, &d2B);
    eob_ham(d->nu, r, pph, pr, A, dA, &H, &Heff, nullptr, nullptr, nullptr);
    return Heff;
  }
  double rc, drc, d2rc, Horb;
  eob_metric_s(r, d, &A, &B, &dA, &d2A, &dB, &d2B);
  eob_dyn_s_get_rc(r, d->nu, d->a1, d->a2, d->aK2, d->C_Q1, d->C_Q2, d->C_Oct1, d->C_Oct2,
                   d->C_Hex1, d->C_Hex2, d->use_tidal, &rc, &drc, &d2rc);
  eob_ham_s(d->nu, r, rc, drc, pph, pr, d->S, d->Sstar, d->chi1, d->chi2, d->X1, d->X2, d->aK2,
            d->cN3LO, A, dA, &H, &Heff, &Horb, nullptr, nullptr, nullptr, nullptr);
  return Heff;
}

// The 0PA state is the apastron of a bound orbit of the equations of motion:
// same energy at r_a and r_p (the closed form of j picks the right root with
// spin-orbit coupling), dr/dt = 0 with the radial acceleration pointing in
// at r_a and out at r_p, and E, Omega those of the equations of motion.
TEST_F(Eccentric, ZeroPAStateIsAnApastron) {
  struct Case {
    double nu, chi1, chi2;
    int use_spins;
  };
  const Case cases[] = {
      {0.25, 0., 0., 0}, {0.2, 0.7, -0.4, 1}, {0.1, -0.9, 0.5, 1}, {0.22, 0.95, 0.95, 1}};
  const double pK = 10., e = 0.4;
  for (const Case &c : cases) {
    SCOPED_TRACE("nu = " + std::to_string(c.nu) + ", chi1 = " + std::to_string(c.chi1));
    binary(c.nu, c.chi1, c.chi2, c.use_spins, e);
    double yid[EOB_ID_NVARS];
    ASSERT_EQ(eob_dyn_ic_ecc(pK, &dyn, yid), OK);
    const double ra = pK / (1. - e), rp = pK / (1. + e), j = yid[EOB_ID_PPHI];
    EXPECT_EQ(yid[EOB_ID_RAD], ra);
    EXPECT_EQ(yid[EOB_ID_PHI], 0.);
    EXPECT_EQ(yid[EOB_ID_PRSTAR], 0.);
    EXPECT_EQ(yid[EOB_ID_PR], 0.);
    EXPECT_EQ(yid[EOB_ID_J], j);
    EXPECT_NEAR(j, eob_dyn_ecc_j0(pK, &dyn), 1e-14 * j);
    EXPECT_NEAR(heff_at(&dyn, ra, 0., j), heff_at(&dyn, rp, 0., j), 1e-14);

    double dy_a[4], dy_p[4];
    double ya[4] = {ra, 0., 0., j}, yp[4] = {rp, 0., 0., j};
    dyn.noflx = 1;
    eob_dyn_rhs_ecc(0., yp, dy_p, &dyn);
    dyn.store = 1;
    eob_dyn_rhs_ecc(0., ya, dy_a, &dyn);
    dyn.store = 0;
    EXPECT_EQ(dy_a[EOB_EVOLVE_RAD], 0.);
    EXPECT_LT(dy_a[EOB_EVOLVE_PRSTAR], 0.);
    EXPECT_GT(dy_p[EOB_EVOLVE_PRSTAR], 0.);
    EXPECT_NEAR(dy_a[EOB_EVOLVE_PHI], yid[EOB_ID_OMGJ], 1e-14 * yid[EOB_ID_OMGJ]);
    EXPECT_NEAR(dyn.E, yid[EOB_ID_E0], 1e-14);
  }
}

// The 1PA state differs from the 0PA one only by an inward radial momentum
// (F_phi < 0 and dj/dp > 0 shrink the orbit).
TEST_F(Eccentric, OnePAStateMovesInwards) {
  for (int spins : {0, 1}) {
    SCOPED_TRACE(spins ? "spinning" : "nonspinning");
    binary(0.2, spins ? 0.5 : 0., spins ? 0.3 : 0., spins, 0.4);
    double y0[EOB_ID_NVARS], y1[EOB_ID_NVARS];
    ASSERT_EQ(eob_dyn_ic_ecc(14., &dyn, y0), OK);
    ASSERT_EQ(eob_dyn_ic_ecc_PA(14., &dyn, y1), OK);
    for (int k : {EOB_ID_RAD, EOB_ID_PHI, EOB_ID_PPHI, EOB_ID_J, EOB_ID_E0, EOB_ID_OMGJ})
      EXPECT_NEAR(y1[k], y0[k], 1e-14 * std::fabs(y0[k])) << "slot " << k;
    EXPECT_LT(y1[EOB_ID_PRSTAR], 0.);
    EXPECT_GT(y1[EOB_ID_PRSTAR], -1e-2);
    EXPECT_LT(y1[EOB_ID_PR], y1[EOB_ID_PRSTAR]);  // p_r = sqrt(B/A) p_r*, B > A
  }
}

// As e -> 0 the eccentric data go over to the circular data of
// eob_dyn_ic_s at r0 = p: j and E converge as e^2, the apastron frequency
// as Omega_a/Omega_c - 1 = -2e (Newtonian, plus O(1/p) corrections), and the
// 1PA radial momentum approaches the circular inspiral's linearly in e
// (under "1PA" no circular fallback is taken).
TEST_F(Eccentric, SmallEccentricityApproachesCircularData) {
  for (int spins : {0, 1}) {
    SCOPED_TRACE(spins ? "spinning" : "nonspinning");
    const double pK = 15., chi1 = spins ? 0.5 : 0., chi2 = spins ? -0.3 : 0.;
    binary(0.2, chi1, chi2, spins);
    double yc[EOB_ID_NVARS];
    ASSERT_EQ(eob_dyn_ic_s(pK, &dyn, yc), OK);
    double prev[4] = {0., 0., 0., 0.};
    const int order[4] = {2, 2, 1, 1};
    for (double e : {1e-2, 1e-3, 1e-4}) {
      binary(0.2, chi1, chi2, spins, e);
      double y0[EOB_ID_NVARS], y1[EOB_ID_NVARS];
      ASSERT_EQ(eob_dyn_ic_ecc(pK, &dyn, y0), OK);
      ASSERT_EQ(eob_dyn_ic_ecc_PA(pK, &dyn, y1), OK);
      EXPECT_NEAR(y0[EOB_ID_RAD], pK, 1.1 * e * pK);
      EXPECT_NEAR(y0[EOB_ID_OMGJ] / yc[EOB_ID_OMGJ] - 1., -2. * e, 0.2 * e);
      const double d[4] = {std::fabs(y0[EOB_ID_J] / yc[EOB_ID_J] - 1.),
                           std::fabs(y0[EOB_ID_E0] / yc[EOB_ID_E0] - 1.),
                           std::fabs(y0[EOB_ID_OMGJ] / yc[EOB_ID_OMGJ] - 1.),
                           std::fabs(y1[EOB_ID_PRSTAR] / yc[EOB_ID_PRSTAR] - 1.)};
      for (int k = 0; k < 4; k++) {
        if (prev[k] > 0.) {
          EXPECT_LT(d[k], 1.1 * std::pow(0.1, order[k]) * prev[k]) << "quantity " << k;
        }
        prev[k] = d[k];
      }
      EXPECT_LT(d[3], 10. * e);
    }
  }
}

// A bisection whose bracket holds no root reports NaN, and the initial data
// built on it report ERROR_ROOTFINDER with NaN slots rather than an orbit.
TEST_F(Eccentric, BracketWithoutRootIsReported) {
  binary(0.2, 0., 0., 0, 0.3);
  p.ecc_freq = ECCFREQ_AVERAGE;
  const double f0 = 0.002, rK = std::pow(Pi * f0, -2. / 3.);
  EXPECT_TRUE(std::isfinite(eob_dyn_bisecOmegaecc0(&dyn, Pi * f0, rK)));
  EXPECT_TRUE(std::isnan(eob_dyn_bisecOmegaecc0(&dyn, Pi * f0, 3. * rK)));  // root below 1.5 rK
  EXPECT_TRUE(std::isnan(eob_dyn_bisecOmegaecc0(&dyn, Pi * f0, 0.4 * rK)));  // root above 1.5 x 0.4 rK
  EXPECT_TRUE(std::isnan(eob_dyn_r0_ecc(0.05, &dyn)));  // no bound orbit at the inner end
  double y[EOB_ID_NVARS];
  EXPECT_EQ(eob_dyn_ic_ecc(eob_dyn_r0_ecc(0.05, &dyn), &dyn, y), ERROR_ROOTFINDER);
  for (double v : y) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(eob_dyn_ic_ecc_PA(std::nan(""), &dyn, y), ERROR_ROOTFINDER);
  for (double v : y) EXPECT_TRUE(std::isnan(v));
}

// Every frequency that some bound orbit of eccentricity e reaches has a
// start: the search finds a bound orbit of exactly that frequency, also
// where the inner end of its bracket lies inside the separatrix (at e = 0.6
// and half the highest average frequency the bracket starts at p = 3.9,
// inside the separatrix at p = 4.8, and the orbit lies at p = 8.6). Just
// above the highest frequency there is none (before, the search could
// return an orbit of the unbound branch there).
TEST_F(Eccentric, EveryReachableFrequencyHasABoundStart) {
  for (double e : {0.1, 0.3, 0.6}) {
    for (int conv : {ECCFREQ_PERIASTRON, ECCFREQ_AVERAGE, ECCFREQ_APASTRON}) {
      SCOPED_TRACE(::testing::Message() << "e " << e << ", ecc_freq " << conv);
      binary(0.2, 0.3, -0.2, 1, e);
      p.ecc_freq = conv;
      const double f_max = eob_dyn_ecc_highest_Omega(0.002, &dyn) / Pi;
      ASSERT_GT(f_max, 0.);
      for (double frac : {0.2, 0.35, 0.5, 0.7, 0.9, 0.98}) {
        const double f0 = frac * f_max;
        const double r0 = eob_dyn_r0_ecc(f0, &dyn);
        ASSERT_TRUE(std::isfinite(r0)) << "f0 = " << frac << " f_max";
        EXPECT_TRUE(eob_dyn_ecc_bound(r0, &dyn)) << "f0 = " << frac << " f_max";
        Omegaecc0_tmp_params target = {Pi * f0, &dyn};
        EXPECT_NEAR(eob_dyn_Omegaecc0(r0, &target), 0., 1e-12 * Pi * f0);
      }
      EXPECT_TRUE(std::isnan(eob_dyn_r0_ecc(1.02 * f_max, &dyn)));
    }
  }
}

TEST_F(Eccentric, UnknownFrequencyConventionIsFatal) {
  binary(0.2, 0., 0., 0, 0.3);
  p.ecc_freq = 7;
  EXPECT_FATAL(eob_dyn_r0_ecc(0.002, &dyn), "unknown ecc_freq 7");
  Omegaecc0_tmp_params prm = {0.01, &dyn};
  EXPECT_THROW(eob_dyn_Omegaecc0(12., &prm), FatalError);
}

// ---------------------------------------------------------------------------
// Hyperbolic initial data
// ---------------------------------------------------------------------------

// The incoming state lies on the requested energy shell (E = H_ADM exactly
// up to rounding), with Omega from the equations of motion; at large r0 the
// momentum approaches the Newtonian free fall p = sqrt(p_inf^2 + 2/r0),
// p_inf^2 = Heff^2 - 1; spins do not enter.
TEST_F(Eccentric, HyperbolicStateIsOnTheEnergyShell) {
  struct Case {
    double nu, r0, H, j;
  };
  const Case cases[] = {{0.25, 1e4, 1.02, 4.5}, {0.25, 100., 1.02, 4.5}, {0.1, 30., 1.005, 4.},
                        {0.2, 12., 1.01, 4.2}};
  for (const Case &c : cases) {
    SCOPED_TRACE("r0 = " + std::to_string(c.r0));
    binary(c.nu, 0., 0., 0);
    double y[EOB_ID_NVARS];
    ASSERT_EQ(eob_dyn_ic_hyp(c.r0, c.H, c.j, &dyn, y), 0);
    EXPECT_EQ(y[EOB_ID_RAD], c.r0);
    EXPECT_EQ(y[EOB_ID_PPHI], c.j);
    EXPECT_LT(y[EOB_ID_PRSTAR], 0.);
    EXPECT_NEAR(y[EOB_ID_E0], c.H, 1e-14);
    EXPECT_NEAR(heff_at(&dyn, c.r0, y[EOB_ID_PRSTAR], c.j), (c.H * c.H - 1.) / (2. * c.nu) + 1.,
                1e-14);
    double yy[4] = {c.r0, 0., y[EOB_ID_PRSTAR], c.j}, dy[4];
    dyn.noflx = 1;
    eob_dyn_rhs_ecc(0., yy, dy, &dyn);
    EXPECT_NEAR(y[EOB_ID_OMGJ], dy[EOB_EVOLVE_PHI], 1e-15 * dy[EOB_EVOLVE_PHI]);

    binary(c.nu, 0.6, -0.4, 1);
    double ys[EOB_ID_NVARS];
    ASSERT_EQ(eob_dyn_ic_hyp(c.r0, c.H, c.j, &dyn, ys), 0);
    for (int k = 0; k < EOB_ID_NVARS; k++) EXPECT_EQ(ys[k], y[k]) << "slot " << k;
  }

  binary(0.25, 0., 0., 0);
  const double H = 1.02, Heff = (H * H - 1.) / 0.5 + 1., pinf = std::sqrt(Heff * Heff - 1.);
  for (double r0 : {1e4, 1e5}) {
    double y[EOB_ID_NVARS];
    ASSERT_EQ(eob_dyn_ic_hyp(r0, H, 4.5, &dyn, y), 0);
    // p_r* = -(p_inf + 1/(p_inf r0) + O(1/r0^2))
    EXPECT_NEAR((y[EOB_ID_PRSTAR] + pinf) * r0 * pinf, -1., 20. / (pinf * pinf * r0));
  }
}

// No real incoming momentum (bound energy at large r0, or angular momentum
// beyond the centrifugal barrier): return 1 and leave y_init alone.
TEST_F(Eccentric, HyperbolicWithoutIncomingMomentumIsRejected) {
  binary(0.25, 0., 0., 0);
  struct Case {
    double r0, H, j;
  };
  for (const Case c : {Case{1e3, 0.99, 4.}, Case{10., 1.001, 10.}}) {
    double y[EOB_ID_NVARS];
    for (double &v : y) v = 42.;
    EXPECT_EQ(eob_dyn_ic_hyp(c.r0, c.H, c.j, &dyn, y), 1) << "r0 = " << c.r0;
    for (double v : y) EXPECT_EQ(v, 42.);
  }
}

}  // namespace
