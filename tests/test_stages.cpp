// The stages of a run, each run alone on a context that the earlier stages
// prepared: the physics each one is responsible for, and the placeholder
// results of a run that ends early.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orvalis.h"
#include "internal/Run.h"

namespace {

// A configured run (black-hole defaults with the caller's changes) whose
// stages are run one by one.
struct StagedRun {
  EOBParsScope pars;
  std::unique_ptr<RunContext> c;

  explicit StagedRun(const std::function<void(EOBParameters *)> &set) {
    gsl_errors_install();
    EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
    EOBPars->output_hpc = 0;
    set(EOBPars);
    for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 1;
    eob_set_params(DEFAULT_PARS_BBH, 1);
    EOBRun_check_inputs(EOBPars);
    c = std::make_unique<RunContext>(EOBPars);
  }

  // Runs the stages before `stage` (each must succeed).
  void prepare(int (*stage)(RunContext &)) {
    for (int s = 0; s < run_stages_count && run_stages[s].run != stage; s++)
      ASSERT_EQ(run_stages[s].run(*c), OK) << "stage " << run_stages[s].name;
  }
};

// Fundamental (2,2) quasi-normal mode of a Kerr hole of spin a, in units of
// its mass (fits of Berti, Cardoso & Will 2006, accurate to a few percent):
// frequency M omega and quality factor Q = omega tau / 2.
double kerr_qnm22_omega(double a) { return 1.5251 - 1.1568 * std::pow(1. - a, 0.1292); }
double kerr_qnm22_quality(double a) { return 0.7 + 1.4187 * std::pow(1. - a, -0.499); }

TEST(StageInitialData, CircularOrbitTurnsAtTheRequestedFrequency) {
  // The start radius is the Kepler radius of the requested frequency and
  // the initial data the circular orbit there. In Schwarzschild-like
  // coordinates Kepler's law holds exactly for a test mass, so Omega r0^(3/2)
  // differs from 1 only by terms of order nu/r0. The orbit already falls in
  // at the quadrupole rate dr/dt = -(64/5) nu / r^3, and the (2,2) multipole
  // (per nu) has its Newtonian size 8 sqrt(pi/5) x up to the 1PN factor
  // ~ 1 - 1.7 x. Each deviation shrinks as the start moves out.
  double prev[3] = {1., 1., 1.};
  for (double f0 : {0.0045, 0.0016, 0.00057}) {  // r0 ~ 17, 34, 68
    StagedRun run([f0](EOBParameters *p) {
      p->initial_frequency = f0;
      p->postadiabatic_dynamics = 0;
    });
    run.prepare(stage_initial_data);
    ASSERT_EQ(stage_initial_data(*run.c), OK);
    const RunContext &c = *run.c;
    const Dynamics *dyn = c.dyn.get();
    const double r0 = c.r0, nu = dyn->nu;
    ASSERT_EQ(nu, 0.25);
    EXPECT_DOUBLE_EQ(r0, std::pow(Pi * f0, -2. / 3.));
    const double omega = dyn->y0[EOB_ID_OMGJ];
    const double x = std::pow(omega, 2. / 3.);
    const double dev[3] = {
        std::fabs(omega / (Pi * f0) - 1.),
        std::fabs(dyn->prstar / (-64. / 5. * nu / (r0 * r0 * r0)) - 1.),
        std::fabs(c.hlm->ampli[1][0] / (8. * std::sqrt(Pi / 5.) * x) - 1.),
    };
    EXPECT_LT(dev[0], nu / r0) << f0;
    EXPECT_LT(dev[1], 3. / r0) << f0;
    EXPECT_LT(dev[2], 2. / r0) << f0;
    for (int d = 0; d < 3; d++) {
      EXPECT_LT(dev[d], prev[d]) << "deviation " << d << " at f0 = " << f0;
      prev[d] = dev[d];
    }
    // The state of sample 0 is the one handed to the integrator.
    EXPECT_EQ(c.i, 1);
    EXPECT_EQ(c.y[EOB_EVOLVE_RAD], r0);
    EXPECT_EQ(c.y[EOB_EVOLVE_PPHI], dyn->pphi);
    EXPECT_EQ(dyn->data[EOB_RAD][0], r0);
    EXPECT_EQ(c.hlm->time[0], 0.);
  }
}

TEST(StageRingdown, AttachesContinuouslyAndRingsAtTheKerrMode) {
  // The ringdown continues the merger multipole without a jump, and at late
  // times rings at the fundamental mode of the remnant (frequency and
  // damping of a Kerr hole of mass Mbhf and spin abhf).
  struct Case {
    double q, chi1, chi2;
  } cases[] = {{1., 0., 0.}, {3., 0.5, 0.2}};
  for (const Case &k : cases) {
    StagedRun run([&](EOBParameters *p) {
      p->q = k.q;
      p->chi1 = k.chi1;
      p->chi2 = k.chi2;
      p->use_spins = 1;
    });
    run.prepare(stage_ringdown);
    RunContext &c = *run.c;
    ASSERT_TRUE(c.plunged);
    const int n0 = c.n;
    ASSERT_EQ(stage_ringdown(c), OK);
    const int e = EOBPars->ringdown_extend_array;
    ASSERT_EQ(c.n, n0 + e);
    const Waveform_lm *h = c.hlm.get();
    const double *A = h->ampli[1], *phi = h->phase[1], *t = h->time;
    for (int j = n0; j < c.n; j++) EXPECT_DOUBLE_EQ(t[j] - t[j - 1], c.dt_ringdown);

    // No jump at the junction: the steps into the extension are of the
    // size of the steps before it.
    const double dA_before = std::fabs(A[n0 - 1] - A[n0 - 2]);
    const double dA_at = std::fabs(A[n0] - A[n0 - 1]);
    EXPECT_LT(dA_at, 3. * dA_before + 1e-6 * A[n0 - 1]) << k.q;
    const double w_before = (phi[n0 - 1] - phi[n0 - 2]) / (t[n0 - 1] - t[n0 - 2]);
    const double w_at = (phi[n0] - phi[n0 - 1]) / (t[n0] - t[n0 - 1]);
    EXPECT_NEAR(w_at / w_before, 1., 0.05) << k.q;

    // Late ringing, 30 M to 40 M after the junction.
    const double Mf = EOBPars->Mbhf, af = EOBPars->abhf;
    const double omega = kerr_qnm22_omega(af) / Mf;
    const double tau = 2. * kerr_qnm22_quality(af) / kerr_qnm22_omega(af) * Mf;
    const int j1 = n0 + static_cast<int>(30. / c.dt_ringdown);
    const int j2 = n0 + static_cast<int>(40. / c.dt_ringdown);
    ASSERT_LT(j2, c.n);
    const double w_late = std::fabs(phi[j2] - phi[j1]) / (t[j2] - t[j1]);
    const double tau_late = (t[j2] - t[j1]) / std::log(A[j1] / A[j2]);
    EXPECT_NEAR(w_late / omega, 1., 0.02) << "q = " << k.q << ", af = " << af;
    EXPECT_NEAR(tau_late / tau, 1., 0.05) << "q = " << k.q << ", af = " << af;
  }
}

TEST(StageSeries, ContainersHoldTheSlotsOfTheRunsList) {
  // The series of a run hold the slots of its use_mode_lm, none for the
  // marker lists; the mask is the run's, whatever the global list says
  // later.
  struct Case {
    std::vector<int> list;
    std::vector<int> held;
  } cases[] = {{{1}, {1}}, {{0, 1, 4, 34}, {0, 1, 4, 34}}, {{-1}, {}}, {{}, {}}};
  for (const Case &k : cases) {
    StagedRun run([&](EOBParameters *p) {
      EOBParameters_set_mode_lm(p, k.list.data(), static_cast<int>(k.list.size()));
    });
    run.prepare(stage_series);
    int other = 7;
    EOBParameters_set_mode_lm(EOBPars, &other, 1);  // not read by the stage
    ASSERT_EQ(stage_series(*run.c), OK);
    for (int s = 0; s < KMAX; s++) {
      bool want = false;
      for (int l : k.held) want = want || l == s;
      EXPECT_EQ(run.c->hlm->kmask[s] != 0, want) << "slot " << s << ", list size " << k.list.size();
      EXPECT_EQ(run.c->hlm_t->kmask[s] != 0, want) << "slot " << s;
      EXPECT_EQ(run.c->hlm->ampli[s] != nullptr, want) << "slot " << s;
    }
  }
}

TEST(PlaceholderResults, EveryRecordMatchesItsArraysAfterAnEarlyEnd) {
  // A run that ends early keeps the samples it stored (at least one) and
  // hands back polarisations of zeros on the same times (time domain) or on
  // the one-point frequency grid (frequency domain).
  struct Case {
    bool fd;
    int stored;
  } cases[] = {{false, 0}, {false, 1}, {false, 7}, {true, 7}};
  for (const Case &k : cases) {
    StagedRun run([&](EOBParameters *p) {
      if (k.fd) {
        p->domain = DOMAIN_FD_22;
        p->srate_interp = 0.5;
        p->df = 1e-4;
      }
    });
    RunContext &c = *run.c;
    if (k.stored > 0) {
      run.prepare(stage_integrate_to_merger);
      ASSERT_EQ(stage_integrate_to_merger(c), OK);
      ASSERT_GT(c.i, k.stored);
      c.i = k.stored;  // as if the integration had failed there
    }
    run_placeholder_results(c);
    const int keep = k.stored > 1 ? k.stored : 1;
    ASSERT_TRUE(c.dyn && c.hlm);
    EXPECT_EQ(c.dyn->size, keep);
    EXPECT_EQ(c.hlm->size, keep);
    EXPECT_EQ(c.hlm->kmask[1], 1);
    if (k.fd) {
      ASSERT_TRUE(c.hfpc && c.hflm);
      EXPECT_FALSE(c.hpc);
      EXPECT_EQ(c.hfpc->size, 1);
      EXPECT_EQ(c.hflm->size, 1);
      EXPECT_EQ(c.hflm->kmask[1], 1);
    } else {
      ASSERT_TRUE(c.hpc);
      EXPECT_FALSE(c.hflm);
      ASSERT_EQ(c.hpc->size, keep);
      for (int j = 0; j < keep; j++) {
        EXPECT_EQ(c.hpc->time[j], c.hlm->time[j]);
        EXPECT_EQ(c.hpc->real[j], 0.);
        EXPECT_EQ(c.hpc->imag[j], 0.);
        if (j > 0) {
          EXPECT_GT(c.hlm->time[j], c.hlm->time[j - 1]);
        }
      }
    }
  }
}

}  // namespace
