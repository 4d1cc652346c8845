// Whole runs of the model: the driver's stage rules, and the physics of the
// complete inspiral-merger-ringdown waveform.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gsl/gsl_fft_complex.h>
#include <gtest/gtest.h>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Containers.h"
#include "internal/Fits.h"
#include "internal/NQC.h"
#include "internal/Ringdown.h"

namespace {

// One configured run: black-hole defaults (or neutron-star ones), the
// caller's changes, configuration, EOBRun. The records stay alive with the
// object; the parameter record is released with it.
using test_helpers::ModelRun;

using test_helpers::set_modes;

// Index of the largest amplitude of slot k.
int peak_index(const Waveform_lm *h, int k) {
  int j = 0;
  for (int i = 1; i < h->size; i++)
    if (h->ampli[k][i] > h->ampli[k][j]) j = i;
  return j;
}

// Centred derivative of y at sample i of the (possibly non-uniform) grid t.
double ddt(const double *y, const double *t, int i) {
  return (y[i + 1] - y[i - 1]) / (t[i + 1] - t[i - 1]);
}

bool all_finite(const double *p, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(p[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Stage rules
// ---------------------------------------------------------------------------

TEST(RunStages, StartRadiusIsNeverBelowFourteen) {
  // Kepler radius of M f = 0.02 is (0.02 pi)^(-2/3) = 6.3
  ModelRun run([](EOBParameters *p) { p->initial_frequency = 0.02; });
  ASSERT_EQ(run.status, OK);
  EXPECT_EQ(EOBPars->r0, 14.);
  EXPECT_NEAR(run.dyn()->data[EOB_RAD][0], 14., 1e-12);
}

TEST(RunStages, ShortPostAdiabaticGridFallsBackToTheIntegrator) {
  // r0 = 18.45; with r_min = 17.9 the grid would have N = 6 <= 10 points.
  ModelRun run([](EOBParameters *p) { p->postadiabatic_dynamics_rmin = 17.9; });
  ASSERT_EQ(run.status, OK);
  EXPECT_EQ(EOBPars->postadiabatic_dynamics, 1);  // the request stays recorded
  // Integrated from t = 0 with the entry step: no 0.1-spaced radial grid.
  const Dynamics *d = run.dyn();
  EXPECT_GT(d->data[EOB_RAD][0] - d->data[EOB_RAD][1], 0.);
  EXPECT_LT(d->data[EOB_RAD][0] - d->data[EOB_RAD][1], 0.01);
  EXPECT_LT(d->data[EOB_RAD][d->size - 1], 3.);
}

TEST(RunStages, PostAdiabaticPartPastTmaxEndsTheRun) {
  ModelRun run([](EOBParameters *p) { p->ode_tmax = 100.; });
  ASSERT_EQ(run.status, OK);
  const int N = (int)std::floor(std::fabs(EOBPars->r0 - 14.) / 0.1) + 1;
  EXPECT_EQ(run.n(), N);  // no integration, no NQC, no ringdown
  EXPECT_EQ(run.out.hpc->size, N);
  EXPECT_NEAR(run.dyn()->data[EOB_RAD][N - 1], 14., 0.1);
  EXPECT_EQ(EOBPars->postadiabatic_dynamics_stop, 1);
  EXPECT_STREQ(run.hlm()->name, "hlm");
}

TEST(RunStages, TidalRunsGetNoMergerNorRingdown) {
  ModelRun run([](EOBParameters *p) {
    p->LambdaAl2 = p->LambdaBl2 = 400.;
    p->compute_ringdown = 1;
  }, DEFAULT_PARS_BNS);
  ASSERT_EQ(run.status, OK);
  EXPECT_STREQ(run.hlm()->name, "hlm");  // no "_nqc"
  EXPECT_EQ(run.hlm()->time[run.n() - 1], run.dyn()->time[run.dyn()->size - 1]);
  EXPECT_GT(EOBPars->rLR_tidal, 2.);
}

TEST(RunStages, BlackHolesGetNqcAndRingdown) {
  ModelRun run([](EOBParameters *) {});
  ASSERT_EQ(run.status, OK);
  EXPECT_STREQ(run.hlm()->name, "hlm_nqc");
  // The ringdown extends the joined merger window from its last sample, the
  // end of the dynamics, by ringdown_extend_array = 500 samples spaced by
  // dt_merger_interp = 0.5.
  const Waveform_lm *h = run.hlm();
  const int n = run.n(), e = EOBPars->ringdown_extend_array;
  ASSERT_EQ(e, 500);
  EXPECT_EQ(h->time[n - 1 - e], run.dyn()->time[run.dyn()->size - 1]);
  for (int j = n - e; j < n; j++) ASSERT_EQ(h->time[j], h->time[j - 1] + 0.5) << j;
  EXPECT_NEAR(h->time[n - 1] - h->time[n - 1 - e], 500 * 0.5, 1e-9);
}

TEST(RunStages, TimeStepModeFiveBehavesAsAdaptive) {
  ModelRun a([](EOBParameters *p) { p->ode_timestep = 1; });
  std::vector<double> t1(a.out.hpc->time, a.out.hpc->time + a.out.hpc->size);
  std::vector<double> h1(a.out.hpc->real, a.out.hpc->real + a.out.hpc->size);
  ModelRun b([](EOBParameters *p) { p->ode_timestep = 5; });
  ASSERT_EQ(b.out.hpc->size, (int)t1.size());
  for (size_t i = 0; i < t1.size(); i++) {
    ASSERT_EQ(b.out.hpc->time[i], t1[i]);
    ASSERT_EQ(b.out.hpc->real[i], h1[i]);
  }
}

TEST(RunStages, StopAfterTheFrequencyPeak) {
  // After the orbital-frequency peak the steps are fixed (0.1 in the HM
  // family) and the run ends at the first sample at or after the peak plus
  // 10 M (HM family) or 2 M ((2,2) family), unless the stop radius r = 1 is
  // crossed first: the equal-mass HM plunge does, about 5 M after the peak;
  // at q = 8 the span is reached.
  struct Case {
    int use_flm;
    double q, span;
    bool by_radius;
  };
  const Case cases[] = {{USEFLM_HM, 1., 10., true},
                        {USEFLM_HM, 8., 10., false},
                        {USEFLM_SSNLO, 1., 2., false},
                        {USEFLM_SSNLO, 8., 2., false}};
  for (const Case &c : cases) {
    ModelRun run([&](EOBParameters *p) {
      p->q = c.q;
      p->use_flm = c.use_flm;
      p->compute_ringdown = 0;
      p->nqc_coefs_hlm = NQC_HLM_NONE;
      p->nqc = NQC_MANUAL;
    });
    ASSERT_EQ(run.status, OK);
    const Dynamics *d = run.dyn();
    const int n = d->size;
    const double *t = d->time, *r = d->data[EOB_RAD];
    const double t_stop = d->tMOmgpeak + c.span;
    const double r_stop = EOBPars->ode_stop_radius;
    SCOPED_TRACE(testing::Message() << "use_flm " << c.use_flm << ", q " << c.q);
    if (c.by_radius) {
      EXPECT_LT(r[n - 1], r_stop);  // the first sample inside the stop radius
      EXPECT_GE(r[n - 2], r_stop);
      EXPECT_LT(t[n - 1], t_stop);
    } else {
      EXPECT_GE(r[n - 1], r_stop);
      EXPECT_LT(t[n - 2], t_stop);  // the first sample at or after the span
      EXPECT_GE(t[n - 1], t_stop);
    }
    // from the sample that detected the peak on, one fixed step
    int ipk = 0;
    while (t[ipk] < d->tMOmgpeak) ipk++;
    ASSERT_EQ(t[ipk], d->tMOmgpeak);
    const double h = t[ipk + 1] - t[ipk];
    if (c.use_flm == USEFLM_HM) {
      EXPECT_NEAR(h, 0.1, 1e-9);
    }
    EXPECT_LE(h, 0.1 + 1e-9);
    for (int i = ipk + 1; i < n - 1; i++) ASSERT_NEAR(t[i + 1] - t[i], h, 1e-9) << i;
  }
}

TEST(RunStages, UniformGridChangesOnlyTheTimeDomainLength) {
  ModelRun plain([](EOBParameters *) {});
  const double t0 = plain.hlm()->time[0], tN = plain.hlm()->time[plain.n() - 1];
  ModelRun uni([](EOBParameters *p) {
    p->interp_uniform_grid = 1;
    p->dt_interp = 0.5;
  });
  EXPECT_EQ(uni.out.hpc->size, get_uniform_size(tN, t0, 0.5));
  EXPECT_NEAR(uni.out.hpc->time[1] - uni.out.hpc->time[0], 0.5, 1e-12);

  auto fd = [](int uniform) {
    return [uniform](EOBParameters *p) {
      p->domain = DOMAIN_FD_22;
      p->interp_uniform_grid = uniform;
      p->srate_interp = 0.4;  // f_max = 0.2 / M
      p->df = 1e-4;
    };
  };
  ModelRun f0(fd(0)), f1(fd(1));
  ASSERT_EQ(f0.out.hfpc->size, f1.out.hfpc->size);
  for (int i = 0; i < f0.out.hfpc->size; i++) ASSERT_EQ(f0.out.hfpc->preal[i], f1.out.hfpc->preal[i]);
}

TEST(RunStages, RemnantUsesEachBodysOwnSpin) {
  // The remnant mass comes from one NR fit (Healy & Lousto) and the spin
  // from another (Jimenez-Forteza et al.); both must see the heavier hole's
  // spin on the heavier hole. The independent mass fit of the second family
  // then agrees with the first to its accuracy, and a spin on the heavy
  // hole changes the remnant far more than one on the light hole.
  for (double q : {2., 4., 8.}) {
    ModelRun run([&](EOBParameters *p) {
      p->q = q;
      p->chi1 = 0.9;
      p->chi2 = 0.;
      p->ode_tmax = 100.;  // only the remnant is needed
    });
    const double nu = EOBPars->nu, X1 = EOBPars->X1, X2 = EOBPars->X2;
    EXPECT_NEAR(EOBPars->Mbhf, JimenezFortezaRemnantMass(nu, X1, X2, 0.9, 0.), 2e-3) << q;
    EXPECT_GT(EOBPars->abhf, 0.85) << q;
  }
}

// Every per-run cache starts afresh with each run: a run on a thread that has
// just computed another binary gives the waveform of a fresh start, also when
// the caller leaves the first-call flags cleared (nothing but the run start
// then tells the mass-ratio caches that the binary changed).
TEST(RunStages, NothingCachedForOneBinaryReachesTheNextRun) {
  const auto second = [](EOBParameters *p) {
    p->q = 3.;
    p->chi1 = 0.5;
    p->chi2 = -0.3;
    set_modes(p, {0, 1, 4});  // (2,1), (2,2), (3,3)
  };
  ModelRun fresh(second);
  ASSERT_EQ(fresh.status, OK);
  ModelRun other([](EOBParameters *p) {
    p->q = 1.2;
    p->chi1 = -0.4;
    p->chi2 = 0.6;
  });
  ASSERT_EQ(other.status, OK);

  EOBParsScope pars;
  RunResults out;
  EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
  EOBPars->output_hpc = 0;
  second(EOBPars);
  eob_set_params(DEFAULT_PARS_BBH, 1);
  for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 0;
  ASSERT_EQ(EOBRun(&out.hpc, &out.hfpc, &out.hmodes, &out.hfmodes, &out.dyn, DEFAULT_PARS_BBH, 1),
            OK);
  const Waveform_lm *a = fresh.hlm(), *b = out.hmodes;
  ASSERT_EQ(b->size, a->size);
  for (int k : {0, 1, 4}) {
    ASSERT_TRUE(a->kmask[k] && b->kmask[k]) << "k " << k;
    for (int i = 0; i < a->size; i++) {
      ASSERT_EQ(b->ampli[k][i], a->ampli[k][i]) << "k " << k << ", sample " << i;
      ASSERT_EQ(b->phase[k][i], a->phase[k][i]) << "k " << k << ", sample " << i;
    }
  }
}

// Bit patterns of everything a run returns: the polarisations and every
// multipole series with its mask.
std::vector<double> run_bits(const ModelRun &run) {
  std::vector<double> v;
  const Waveform *h = run.out.hpc;
  v.push_back(h->size);
  v.insert(v.end(), h->time, h->time + h->size);
  v.insert(v.end(), h->real, h->real + h->size);
  v.insert(v.end(), h->imag, h->imag + h->size);
  const Waveform_lm *m = run.hlm();
  for (int k = 0; k < KMAX; k++) {
    v.push_back(m->kmask[k]);
    if (!m->kmask[k]) continue;
    v.insert(v.end(), m->ampli[k], m->ampli[k] + m->size);
    v.insert(v.end(), m->phase[k], m->phase[k] + m->size);
  }
  return v;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(RunStages, RunsInSequenceOnOneThreadEqualFreshRuns) {
  // Whatever a run leaves in the thread's state (coefficient caches, tables
  // of the amplitudes, the multipoles computed) must not reach the next run:
  // (2,2) only, then every multipole, then back, across binaries and
  // amplitude families, each equal bit for bit to the same run made alone on
  // a thread of its own.
  struct Case {
    const char *name;
    int choice;
    std::function<void(EOBParameters *)> set;
  };
  std::vector<int> all(KMAX);
  for (int k = 0; k < KMAX; k++) all[k] = k;
  const Case cases[] = {
      {"q1 (2,2)", DEFAULT_PARS_BBH, [](EOBParameters *) {}},
      {"q3 spins all", DEFAULT_PARS_BBH,
       [&](EOBParameters *p) {
         p->q = 3.;
         p->chi1 = 0.6;
         p->chi2 = -0.4;
         set_modes(p, all);
       }},
      {"q1 (2,2) exact tail after all", DEFAULT_PARS_BBH, [](EOBParameters *) {}},
      {"bns (2,1) (3,3)", DEFAULT_PARS_BNS,
       [](EOBParameters *p) {
         p->LambdaAl2 = p->LambdaBl2 = 400.;
         p->initial_frequency = 0.008;
         set_modes(p, {0, 4});
       }},
      {"q3 spins (2,2) fast tail", DEFAULT_PARS_BBH,
       [](EOBParameters *p) {
         p->q = 3.;
         p->chi1 = 0.6;
         p->chi2 = -0.4;
         p->use_speedytail = 1;
       }},
      {"q3 spins all again", DEFAULT_PARS_BBH,
       [&](EOBParameters *p) {
         p->q = 3.;
         p->chi1 = 0.6;
         p->chi2 = -0.4;
         set_modes(p, all);
       }},
  };
  std::vector<std::vector<double>> seq, fresh;
  for (const Case &c : cases) {
    ModelRun run(c.set, c.choice);
    ASSERT_EQ(run.status, 0) << c.name;
    seq.push_back(run_bits(run));
  }
  for (const Case &c : cases) {
    std::vector<double> bits;
    std::thread t([&] {
      ModelRun run(c.set, c.choice);
      if (run.status == 0) bits = run_bits(run);
    });
    t.join();
    fresh.push_back(bits);
  }
  for (size_t i = 0; i < std::size(cases); i++)
    EXPECT_TRUE(same_bits(seq[i], fresh[i])) << cases[i].name;
}

// ---------------------------------------------------------------------------
// Physics of whole runs
// ---------------------------------------------------------------------------

TEST(RunPhysics, RingdownApproachesTheRemnantsFundamentalMode) {
  for (double chi : {0., 0.6}) {
    ModelRun run([&](EOBParameters *p) {
      p->q = 2.;
      p->chi1 = p->chi2 = chi;
    });
    ASSERT_EQ(run.status, OK);
    const Waveform_lm *h = run.hlm();
    double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
    QNM_coefs(EOBPars->abhf, alpha21, alpha1, omega1);
    // 40-60 M after the amplitude peak the overtones have died away
    const int ip = peak_index(h, 1);
    int i = ip;
    while (h->time[i] < h->time[ip] + 50.) i++;
    const double omega = ddt(h->phase[1], h->time, i);
    const double gamma = -ddt(h->ampli[1], h->time, i) / h->ampli[1][i];
    EXPECT_NEAR(omega, omega1[1] / EOBPars->Mbhf, 1e-3 * omega1[1]);
    EXPECT_NEAR(gamma, alpha1[1] / EOBPars->Mbhf, 2e-2 * alpha1[1]);
  }
}

TEST(RunPhysics, NqcMatchesTheNumericalRelativityPeak) {
  // After the NQC correction the (2,2) amplitude and frequency at the
  // matching time t_NQC = t_peak(Omega) - 1 equal the fitted NR values;
  // the tail of the run is uniformly sampled there (step 0.5), so centred
  // differences resolve the derivatives to O(dt^2).
  ModelRun run([](EOBParameters *p) {
    p->q = 1.5;
    p->chi1 = 0.2;
    p->chi2 = -0.1;
    p->compute_ringdown = 0;
  });
  ASSERT_EQ(run.status, OK);
  const Waveform_lm *h = run.hlm();
  const Dynamics *d = run.dyn();
  double A_t, dA_t, w_t, dw_t;
  eob_nqc_point(run.dyn(), &A_t, &dA_t, &w_t, &dw_t);
  // frequency peak of the resampled tail (backward scan as the NQC step)
  const double *O = d->data[EOB_OMGORB];
  int c = d->size - 1;
  for (int k = d->size - 3; k >= 0 && !(O[c] > O[k]); k--) c = k;
  const double tnqc = d->time[c] - eob_nqc_timeshift(d->nu, d->chi1);
  int j = 0;
  while (h->time[j] < tnqc) j++;  // the matching sample of the per-multipole rule
  const double A = h->ampli[1][j] / std::sqrt(24.);
  const double dA = ddt(h->ampli[1], h->time, j) / std::sqrt(24.);
  const double w = ddt(h->phase[1], h->time, j);
  EXPECT_NEAR(A, A_t, 1e-3 * A_t);
  EXPECT_NEAR(dA, dA_t, 2e-4);
  EXPECT_NEAR(w, w_t, 2e-3 * w_t);
}

TEST(RunPhysics, PostAdiabaticInspiralAgreesWithIntegration) {
  // Same binary with and without the post-adiabatic early inspiral: compare
  // the orbital phase as a function of radius, at radii the integrated run
  // passes after the hand-over. 8th-order post-adiabatic solution: the two
  // orbits agree to far less than a radian over ~100 orbits.
  ModelRun pa([](EOBParameters *p) { p->q = 3.; p->chi1 = 0.3; });
  ModelRun ode([](EOBParameters *p) {
    p->q = 3.;
    p->chi1 = 0.3;
    p->postadiabatic_dynamics = 0;
  });
  ASSERT_EQ(pa.status, OK);
  ASSERT_EQ(ode.status, OK);
  auto phase_at = [](const Dynamics *d, double r) {
    int i = 1;
    while (d->data[EOB_RAD][i] > r) i++;
    const double f = (r - d->data[EOB_RAD][i - 1]) / (d->data[EOB_RAD][i] - d->data[EOB_RAD][i - 1]);
    return d->data[EOB_PHI][i - 1] + f * (d->data[EOB_PHI][i] - d->data[EOB_PHI][i - 1]);
  };
  const double r0 = EOBPars->r0;
  const double ref = r0 - 0.5;  // phases measured from here
  for (double r : {14., 12., 8.}) {
    const double dphi_pa = phase_at(pa.dyn(), r) - phase_at(pa.dyn(), ref);
    const double dphi_ode = phase_at(ode.dyn(), r) - phase_at(ode.dyn(), ref);
    EXPECT_NEAR(dphi_pa, dphi_ode, 0.05) << "r = " << r;
  }
}

TEST(RunPhysics, EqualMassesRadiateNoOddMMultipoles) {
  ModelRun run([](EOBParameters *p) { set_modes(p, {0, 1, 2, 3, 4, 5, 6, 7, 8, 13}); });
  ASSERT_EQ(run.status, OK);
  const Waveform_lm *h = run.hlm();
  const double a22 = h->ampli[1][peak_index(h, 1)];
  for (int k : {0, 2, 4, 5, 7, 13}) {  // odd m
    double amax = 0.;
    for (int i = 0; i < h->size; i++) amax = std::fmax(amax, std::fabs(h->ampli[k][i]));
    EXPECT_LT(amax, 1e-10 * a22) << "(" << LINDEX[k] << "," << MINDEX[k] << ")";
  }
  for (int k : {3, 6, 8}) {  // even m radiate (the (3,2) amplitude is negative)
    double amax = 0.;
    for (int i = 0; i < h->size; i++) amax = std::fmax(amax, std::fabs(h->ampli[k][i]));
    EXPECT_GT(amax, 1e-3 * a22) << "(" << LINDEX[k] << "," << MINDEX[k] << ")";
  }
}

TEST(RunPhysics, StationaryPhaseAgreesWithTheFourierTransformInTheInspiral) {
  // Time domain on a uniform grid, windowed and Fourier transformed, against
  // the stationary-phase (2,2) in the frequency domain: the amplitudes of
  // h+ agree in the inspiral band to the SPA's accuracy (a few per cent).
  const double M = 20., f0 = 25.;
  auto physical = [&](EOBParameters *p) {
    p->use_geometric_units = 0;
    p->M = M;
    p->initial_frequency = f0;
    p->srate_interp = 2048.;
    p->distance = 100.;
  };
  ModelRun td([&](EOBParameters *p) {
    physical(p);
    p->interp_uniform_grid = 1;
  });
  ModelRun fd([&](EOBParameters *p) {
    physical(p);
    p->domain = DOMAIN_FD_22;
    p->df = 0.125;
  });
  ASSERT_EQ(td.status, OK);
  ASSERT_EQ(fd.status, OK);
  const Waveform *h = td.out.hpc;
  const int n = h->size;
  const double dt = h->time[1] - h->time[0];
  int N = 1;
  while (N < 2 * n) N *= 2;
  std::vector<double> z(2 * N, 0.);
  for (int i = 0; i < n; i++) {
    // taper the abrupt start over its first 5 per cent; the ringdown ends
    // the signal smoothly by itself
    const double x = (double)i / (n - 1), a = 0.05;
    const double w = (x < a) ? 0.5 * (1 - std::cos(Pi * x / a)) : 1.;
    z[2 * i] = h->real[i] * w;
  }
  ASSERT_EQ(gsl_fft_complex_radix2_forward(z.data(), 1, N), 0);
  const double dfT = 1. / (N * dt);
  const WaveformFD *F = fd.out.hfpc;
  int checked = 0;
  for (double f = 40.; f <= 120.; f += 10.) {
    const int i = (int)std::lround(f / dfT);
    const double aT = std::hypot(z[2 * i], z[2 * i + 1]) * dt;
    const int k = (int)std::lround((f - F->freq[0]) / (F->freq[1] - F->freq[0]));
    const double aF = std::hypot(F->preal[k], F->pimag[k]);
    // average over neighbouring bins against the FFT's ripple
    double aT_avg = 0.;
    const int w = (int)std::lround(2. / dfT);
    for (int j = i - w; j <= i + w; j++) aT_avg += std::hypot(z[2 * j], z[2 * j + 1]) * dt;
    aT_avg /= (2 * w + 1);
    EXPECT_NEAR(aT_avg / aF, 1., 0.08) << "f = " << f << " (" << aT << ")";
    checked++;
  }
  EXPECT_GT(checked, 5);
}

// ---------------------------------------------------------------------------
// A grid of binaries
// ---------------------------------------------------------------------------

TEST(RunGrid, BinariesFinishWithFiniteOutput) {
  struct Case {
    double q, chi1, chi2, L1, L2;
    int bns;
  } cases[] = {
      {1., 0., 0., 0., 0., 0},     {1., 0.95, 0.95, 0., 0., 0}, {1., -0.95, -0.95, 0., 0., 0},
      {3., 0.5, -0.5, 0., 0., 0},  {8., -0.8, 0.3, 0., 0., 0},  {20., 0.95, 0., 0., 0., 0},
      {20., -0.95, 0.5, 0., 0., 0}, {1., 0., 0., 400., 400., 1}, {1.2, 0.05, -0.05, 400., 300., 1},
      {5., 0.3, 0., 0., 400., 2},
  };
  for (const Case &c : cases) {
    for (int variant = 0; variant < 4; variant++) {
      ModelRun run(
          [&](EOBParameters *p) {
            p->q = c.q;
            p->chi1 = c.chi1;
            p->chi2 = c.chi2;
            p->LambdaAl2 = c.L1;
            p->LambdaBl2 = c.L2;
            if (c.bns == 2) {  // black hole - neutron star
              p->use_tidal = TIDES_VESTRA_BHNS;
              p->use_flm = USEFLM_SSNLO;
              p->nqc = NQC_NO;
              p->nqc_coefs_flx = NQC_FLX_NONE;
              p->nqc_coefs_hlm = NQC_HLM_NONE;
              p->centrifugal_radius = CENTRAD_NNLO;
              p->use_lambda234_fits = Lambda234_fits_YAGI13;
            }
            if (variant >= 1) {  // every multipole
              std::vector<int> all(KMAX);
              for (int k = 0; k < KMAX; k++) all[k] = k;
              set_modes(p, all);
            }
            if (variant >= 2) {
              p->use_geometric_units = 0;
              p->M = c.bns ? 2.8 + 4. * (c.bns == 2) : 30.;
              p->initial_frequency = 40.;
              p->srate_interp = 4096.;
              p->distance = 100.;
            }
            if (variant == 3) {
              p->domain = DOMAIN_FD_HM;
              p->df = 0.5;
            }
          },
          c.bns == 1 ? DEFAULT_PARS_BNS : DEFAULT_PARS_BBH);
      SCOPED_TRACE(::testing::Message() << "q=" << c.q << " chi=" << c.chi1 << "," << c.chi2
                                        << " L=" << c.L1 << "," << c.L2 << " variant " << variant);
      ASSERT_EQ(run.status, OK);
      if (variant < 3) {
        const Waveform *h = run.out.hpc;
        ASSERT_GT(h->size, 10);
        EXPECT_TRUE(all_finite(h->real, h->size) && all_finite(h->imag, h->size));
      } else {
        const WaveformFD *h = run.out.hfpc;
        ASSERT_GT(h->size, 10);
        EXPECT_TRUE(all_finite(h->preal, h->size) && all_finite(h->cimag, h->size));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

// A run that hangs is a failed test, not a stalled suite: the default action
// of SIGALRM ends the test process after `seconds`.
struct RunBudget {
  explicit RunBudget(unsigned seconds) { alarm(seconds); }
  ~RunBudget() { alarm(0); }
};

TEST(RunEnds, ReachingTmaxBeforeMergerEndsTheRun) {
  // The adaptive evolver lands exactly on t_stop = ode_tmax; the run must end
  // there (with increasing time stamps, no merger), in every mode that
  // steps adaptively before the frequency peak, and in the test-mass limit,
  // where the inspiral takes ~1e12 M and ode_tmax always ends it.
  struct Case {
    const char *what;
    std::function<void(EOBParameters *)> set;
  } cases[] = {
      {"integrated inspiral", [](EOBParameters *p) {
         p->postadiabatic_dynamics = 0;
         p->ode_tmax = 1000.;
       }},
      {"start at r = 14", [](EOBParameters *p) { p->initial_frequency = 0.02; p->ode_tmax = 2.; }},
      {"adaptive, uniform after the LSO", [](EOBParameters *p) {
         p->postadiabatic_dynamics = 0;
         p->ode_timestep = ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO;
         p->ode_tmax = 1000.;
       }},
      {"q = 1e9", [](EOBParameters *p) {
         p->postadiabatic_dynamics = 0;
         p->q = 1e9;
         p->ode_tmax = 1e5;
       }},
      {"spinning, uniform grid", [](EOBParameters *p) {
         p->postadiabatic_dynamics = 0;
         p->chi1 = 0.5;
         p->interp_uniform_grid = 1;
         p->ode_tmax = 1000.;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RunBudget budget(20);
    ModelRun run(c.set);
    ASSERT_EQ(run.status, OK);
    const Waveform_lm *h = run.hlm();
    const Dynamics *d = run.dyn();
    EXPECT_DOUBLE_EQ(d->time[d->size - 1], EOBPars->ode_tmax);
    EXPECT_GT(d->data[EOB_RAD][d->size - 1], 6.);  // still inspiralling
    // no NQC, no ringdown
    EXPECT_STREQ(h->name, EOBPars->interp_uniform_grid ? "hlm_interp" : "hlm");
    for (int i = 1; i < d->size; i++) ASSERT_GT(d->time[i], d->time[i - 1]) << i;
    EXPECT_TRUE(all_finite(h->ampli[1], h->size));
    EXPECT_TRUE(all_finite(run.out.hpc->real, run.out.hpc->size));
  }
}

TEST(RunEnds, UniformGridBeyondTheMemoryLimitIsRefusedBeforeAllocating) {
  // ~5e10 samples of 8 columns: the error names the cause and the size.
  try {
    ModelRun run([](EOBParameters *p) {
      p->initial_frequency = 0.002;
      p->ode_tmax = 1e4;
      p->interp_uniform_grid = 1;
      p->dt_interp = 1e-6;
    });
    ADD_FAILURE() << "no error";
  } catch (const FatalError &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("output too large"), std::string::npos) << m;
    EXPECT_NE(m.find("e+10 samples"), std::string::npos) << m;
    EXPECT_NE(m.find("GiB"), std::string::npos) << m;
  }
}

TEST(RunFailures, UncreatableOutputDirectoryGivesPlaceholders) {
  char tmpl[] = "/tmp/orvalis_run_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string blocker = std::string(tmpl) + "/file";
  FILE *f = std::fopen(blocker.c_str(), "w");
  std::fclose(f);
  ModelRun run([&](EOBParameters *p) {
    p->output_hpc = 1;
    std::snprintf(p->output_dir, STRLEN, "%s/sub", blocker.c_str());
  });
  EXPECT_EQ(run.status, ERROR_MKDIR);
  ASSERT_NE(run.out.hpc, nullptr);
  ASSERT_NE(run.out.hmodes, nullptr);
  ASSERT_NE(run.out.dyn, nullptr);
  EXPECT_EQ(run.out.hpc->size, run.out.hmodes->size);
  std::remove(blocker.c_str());
  rmdir(tmpl);
}

TEST(RunFailures, RootFinderFailureIsReported) {
  // A tidal potential whose light ring lies outside the search bracket.
  ModelRun run([](EOBParameters *p) {
    p->LambdaAl2 = p->LambdaBl2 = 1e7;
  }, DEFAULT_PARS_BNS);
  EXPECT_EQ(run.status, ERROR_ROOTFINDER);
  ASSERT_NE(run.out.hpc, nullptr);
  EXPECT_EQ(run.out.hpc->size, run.out.hmodes->size);
}

TEST(RunFailures, MeaninglessSettingsAreFatalBeforeAnythingRuns) {
  struct Case {
    const char *message;
    std::function<void(EOBParameters *)> set;
  } cases[] = {
      {"size must be >= 1", [](EOBParameters *p) { p->size = 0; }},
      {"ringdown_extend_array must be >= 0", [](EOBParameters *p) { p->ringdown_extend_array = -1; }},
      {"unknown option for domain", [](EOBParameters *p) { p->domain = 3; }},
      {"ecc must lie in [0, 1)", [](EOBParameters *p) { p->ecc = -0.1; }},
      {"ecc must lie in [0, 1)", [](EOBParameters *p) { p->ecc = 1.; }},
      {"r_hyp must be >= 0", [](EOBParameters *p) { p->r_hyp = -10.; }},
      {"initial_frequency must be > 0", [](EOBParameters *p) { p->initial_frequency = 0.; }},
      {"dt must be > 0", [](EOBParameters *p) { p->dt = 0.; }},
      {"dt_merger_interp must be > 0", [](EOBParameters *p) { p->dt_merger_interp = 0.; }},
      {"df must be > 0", [](EOBParameters *p) { p->domain = DOMAIN_FD_22; p->df = 0.; }},
      {"initial_frequency too low", [](EOBParameters *p) { p->initial_frequency = 1e-12; }},
      // lengths whose arithmetic would overflow an int
      {"ringdown_extend_array must be an integer in [0, 10000000], got 2147483647",
       [](EOBParameters *p) { p->ringdown_extend_array = 2147483647; }},
      {"size must be an integer in [1, 10000000]", [](EOBParameters *p) { p->size = 2147483647; }},
      {"postadiabatic_dynamics_rmin must be finite and > 0",
       [](EOBParameters *p) { p->postadiabatic_dynamics_rmin = -1e300; }},
      {"postadiabatic_dynamics_N must be an integer in [0, 100]",
       [](EOBParameters *p) { p->postadiabatic_dynamics_N = 1000000000; }},
      // options outside their enumerations
      {"unknown option for nqc: 99", [](EOBParameters *p) { p->nqc = 99; }},
      {"unknown option for nqc_coefs_flx", [](EOBParameters *p) { p->nqc_coefs_flx = 99; }},
      {"unknown option for nqc_coefs_hlm: -1",
       [](EOBParameters *p) { p->nqc = NQC_MANUAL; p->nqc_coefs_hlm = -1; }},
      {"unknown option for use_lambda234_fits: 7",
       [](EOBParameters *p) { p->use_lambda234_fits = 7; }},
      {"use_geometric_units must be an integer in [0, 1], got 5",
       [](EOBParameters *p) { p->use_geometric_units = 5; }},
      {"use_spins must be an integer in [0, 1], got -7", [](EOBParameters *p) { p->use_spins = -7; }},
      {"compute_ringdown must be an integer in [0, 1], got -1",
       [](EOBParameters *p) { p->compute_ringdown = -1; }},
      {"unknown option for use_tidal",
       [](EOBParameters *p) {
         p->use_tidal = 5;
         p->use_lambda234_fits = Lambda234_fits_YAGI13;
         p->LambdaAl2 = p->LambdaBl2 = 400.;
       }},
      {"unknown option for use_flm", [](EOBParameters *p) { p->use_flm = USEFLM_SSNNLO; }},
      {"use_mode_lm entry must be an integer in [0, 34], got 35",
       [](EOBParameters *p) { set_modes(p, {35}); }},
      {"use_mode_lm entry must be an integer in [0, 34], got 1000000000",
       [](EOBParameters *p) { set_modes(p, {1, 1000000000}); }},
      // physics
      {"LambdaAl2 must be finite and >= 0", [](EOBParameters *p) { p->LambdaAl2 = p->LambdaBl2 = -5.; }},
      {"q must be >= 1", [](EOBParameters *p) { p->q = 0.5; }},
      {"chi2 must be in [-1, 1]", [](EOBParameters *p) { p->chi2 = 1.5; }},
      {"alpha_sigmoid_Newt must be finite and > 0, got nan",
       [](EOBParameters *p) { p->alpha_sigmoid_Newt = NAN; p->ecc = 0.1; }},
      {"H_hyp must be >= 1 for a hyperbolic encounter",
       [](EOBParameters *p) { p->r_hyp = 35.; }},  // H_hyp, j_hyp left at 0
      {"j_hyp must be finite and > 0", [](EOBParameters *p) { p->r_hyp = 35.; p->H_hyp = 1.02; }},
      {"ode_tmax must be finite and > 0", [](EOBParameters *p) { p->ode_tmax = 0.; }},
      {"ode_abstol and ode_reltol must not both be 0",
       [](EOBParameters *p) { p->ode_abstol = p->ode_reltol = 0.; }},
      {"distance must be finite and > 0",
       [](EOBParameters *p) { p->use_geometric_units = 0; p->M = 60.; p->initial_frequency = 20.; p->distance = 0.; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FATAL(ModelRun run([&](EOBParameters *p) {
                   c.set(p);
                   p->output_hpc = 1;  // nothing may be written either
                   std::snprintf(p->output_dir, STRLEN, "%s", "/nonexistent-orvalis-dir/out");
                 }),
                 c.message);
  }
  EXPECT_NE(access("/nonexistent-orvalis-dir", F_OK), 0);
}

// The edges of the accepted ranges are accepted.
TEST(RunFailures, BoundaryValuesPassTheInputCheck) {
  const std::function<void(EOBParameters *)> cases[] = {
      [](EOBParameters *p) { p->q = 1.; p->chi1 = 1.; p->chi2 = -1.; },
      [](EOBParameters *p) { p->ringdown_extend_array = 0; p->size = 1; },
      [](EOBParameters *p) { p->ringdown_extend_array = 10000000; p->size = 10000000; },
      [](EOBParameters *p) { p->postadiabatic_dynamics_N = 0; p->postadiabatic_dynamics_rmin = 1e-3; },
      [](EOBParameters *p) { set_modes(p, {-1}); },  // the documented "no multipole"
      [](EOBParameters *p) { set_modes(p, {0, 34, 34}); },
      [](EOBParameters *p) { p->LambdaAl2 = 0.; p->pGSF_tidal = 0.; p->ode_abstol = 0.; },
      [](EOBParameters *p) { p->r_hyp = 1500.; p->H_hyp = 1.; p->j_hyp = 4.5; },
      [](EOBParameters *p) { p->ode_timestep = 5; },  // any value but 0 and 2 is adaptive
      [](EOBParameters *p) { p->M = -3.; p->distance = 0.; p->dt_interp = -1.; },  // unused here
  };
  for (const auto &set : cases) {
    EOBParsScope pars;
    EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
    set(EOBPars);
    EXPECT_NO_THROW(EOBRun_check_inputs(EOBPars)) << &set - cases;
  }
}

// Memory that runs out while the series are extended for the ringdown is a
// fatal error that leaks nothing: the series stay owned while they grow.
// Measured in a child process under an address-space limit (not possible
// under AddressSanitizer, which reserves its shadow memory up front).
TEST(RunFailures, OutOfMemoryInTheRingdownExtensionLeaksNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limits do not combine with AddressSanitizer";
#else
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    auto failing_run = [] {
      try {
        // 3 x 80 MB for the extended series: beyond the limit below
        ModelRun run([](EOBParameters *p) { p->ringdown_extend_array = 10000000; });
      } catch (const FatalError &e) {
        return std::strstr(e.what(), "Out of memory") != nullptr;
      }
      return false;
    };
    auto heap = [] {
      const struct mallinfo2 m = mallinfo2();
      return static_cast<long>(m.uordblks + m.hblkhd);
    };
    long pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (160ul << 20);
    rlimit r{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &r) != 0) _exit(10);
    if (!failing_run()) _exit(11);  // warm-up: caches of the first run
    const long before = heap();
    for (int i = 0; i < 10; i++)
      if (!failing_run()) _exit(11);
    _exit(heap() - before < 4096 ? 0 : 12);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 11) << "the extension did not run out of memory";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "heap grew over ten failing runs";
#endif
}

TEST(RunFailures, FrequencyDomainOfAnOscillatingFrequencyIsAClearError) {
  // An eccentric orbit's multipoles have a frequency that rises and falls
  // with the radial motion: no single stationary point per frequency, for
  // the (2,2) alone as for all multipoles.
  std::vector<int> all(KMAX);
  for (int k = 0; k < KMAX; k++) all[k] = k;
  const struct {
    int domain;
    std::vector<int> modes;
  } cases[] = {{DOMAIN_FD_22, {1}}, {DOMAIN_FD_HM, all}};
  for (const auto &c : cases) {
    try {
      ModelRun run([&](EOBParameters *p) {
        p->ecc = 0.3;
        p->q = 3.;
        p->chi1 = 0.8;
        p->chi2 = -0.4;
        p->use_geometric_units = 0;
        p->M = 60.;
        p->initial_frequency = 20.;
        p->srate_interp = 4096.;
        p->domain = c.domain;
        set_modes(p, c.modes);
      });
      ADD_FAILURE() << "no error for domain " << c.domain;
    } catch (const FatalError &e) {
      EXPECT_NE(std::string(e.what()).find("monotonically increasing frequency"), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
