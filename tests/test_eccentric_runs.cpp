// Whole eccentric and hyperbolic runs: the orbit, the merger, the limits
// the non-circular model must reproduce (quasi-circular inspiral as e -> 0,
// the post-Minkowskian scattering angle of a wide encounter) and a grid of
// binaries that must finish with finite output.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gsl/gsl_spline.h>
#include <gtest/gtest.h>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Dynamics.h"
#include "internal/Metric.h"

namespace {

// One configured run of the black-hole defaults (test_helpers.h).
using test_helpers::ModelRun;

bool all_finite(const double *p, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(p[i])) return false;
  return true;
}

bool ends_with(const char *s, const char *tail) {
  const size_t n = std::strlen(s), m = std::strlen(tail);
  return n >= m && std::strcmp(s + n - m, tail) == 0;
}

// A run that plunged: NQC factors applied to the multipoles and the
// ringdown_extend_array (500) ringdown samples appended after the dynamics.
void expect_merger_and_ringdown(const ModelRun &run) {
  EXPECT_LT(run.r_last(), 3.);
  EXPECT_TRUE(ends_with(run.hlm()->name, "_nqc")) << run.hlm()->name;
  EXPECT_EQ(run.hlm()->size, run.dyn()->size + EOBPars->ringdown_extend_array);
  const Waveform_lm *h = run.hlm();
  EXPECT_NEAR(h->time[h->size - 1] - h->time[h->size - 2], EOBPars->dt_merger_interp, 1e-9);
}

// A run that hangs is a failed test, not a stalled suite: the default action
// of SIGALRM ends the test process after `seconds`.
struct RunBudget {
  explicit RunBudget(unsigned seconds) { alarm(seconds); }
  ~RunBudget() { alarm(0); }
};

// Physical units at total mass M [M_sun].
void physical_units(EOBParameters *p, double M) {
  p->use_geometric_units = 0;
  p->M = M;
  p->srate_interp = 4096.;
  p->distance = 100.;
}

// Natural cubic spline y(x) of tabulated data, x increasing.
class Spline {
 public:
  Spline(const std::vector<double> &x, const std::vector<double> &y)
      : acc_(gsl_interp_accel_alloc()), s_(gsl_spline_alloc(gsl_interp_cspline, x.size())) {
    gsl_spline_init(s_, x.data(), y.data(), x.size());
  }
  ~Spline() {
    gsl_spline_free(s_);
    gsl_interp_accel_free(acc_);
  }
  Spline(const Spline &) = delete;
  Spline &operator=(const Spline &) = delete;
  double operator()(double x) const { return gsl_spline_eval(s_, x, acc_); }

 private:
  gsl_interp_accel *acc_;
  gsl_spline *s_;
};

// Radial (epicyclic) frequency of the circular orbit with angular momentum
// j of the nonspinning EOB Hamiltonian of the run's binary: linearising
// dr/dt = sqrt(A/B) dHeff/dp_r* / E and dp_r*/dt = -sqrt(A/B) dHeff/dr / E
// about p_r* = 0 at the stable root r_c of dHeff/dr gives
//   omega_r^2 = (A/B) d2Heff/dr2 / (E^2 Heff),  E = sqrt(1 + 2 nu (Heff - 1)).
// The orbit frequency Omega_r of a slightly eccentric orbit differs from it
// at O(e^2).
double epicyclic_frequency(Dynamics *dyn, double j) {
  const double nu = dyn->nu;
  auto dHeff_dr = [&](double r, double *A, double *B, double *Heff) {
    double dA, d2A, dB, d2B, H, dH;
    eob_metric(r, dyn, A, B, &dA, &d2A, &dB, &d2B);
    eob_ham(nu, r, j, 0., *A, dA, &H, Heff, &dH, nullptr, nullptr);
    return dH;
  };
  double A, B, Heff;
  // dHeff/dr < 0 between the unstable and the stable circular orbit, > 0 outside
  double lo = 8., hi = 60.;
  for (int it = 0; it < 100; it++) {
    const double mid = 0.5 * (lo + hi);
    (dHeff_dr(mid, &A, &B, &Heff) < 0. ? lo : hi) = mid;
  }
  const double rc = 0.5 * (lo + hi), h = 1e-3 * rc;
  const double d2H = (dHeff_dr(rc + h, &A, &B, &Heff) - dHeff_dr(rc - h, &A, &B, &Heff)) / (2. * h);
  dHeff_dr(rc, &A, &B, &Heff);
  const double E2 = 1. + 2. * nu * (Heff - 1.);
  return std::sqrt(A / B * d2H / (E2 * Heff));
}

// ---------------------------------------------------------------------------
// Bound eccentric orbits
// ---------------------------------------------------------------------------

TEST(EccentricRun, FrequencyOscillatesAtTheRadialPeriodAndCircularises) {
  ModelRun run([](EOBParameters *p) { p->ecc = 0.1; });
  ASSERT_EQ(run.status, OK);
  const Dynamics *d = run.dyn();
  const double *O = d->data[EOB_MOMG];

  // Maxima (periastra) and minima (apastra) of Omega over the inspiral,
  // before the last orbits where the radial period is no longer defined.
  std::vector<int> imax, imin;
  for (int i = 1; i + 1 < d->size && d->data[EOB_RAD][i] > 10.; i++) {
    if (O[i] > O[i - 1] && O[i] >= O[i + 1]) imax.push_back(i);
    if (O[i] < O[i - 1] && O[i] <= O[i + 1]) imin.push_back(i);
  }
  ASSERT_GE(imax.size(), 10u);
  ASSERT_GE(imin.size(), 10u);

  // The spacing of consecutive periastra is the radial period 2 pi/Omega_r,
  // ~600 M at the start (the Newtonian 2 pi a^(3/2) would be ~515 M: the
  // relativistic periastron advance is large at p ~ 19). Against the
  // epicyclic frequency at the orbit's current angular momentum: O(e^2)
  // (about 1 per cent at e = 0.1) plus the drift of the period within one
  // orbit.
  Spline pphi_of_t(std::vector<double>(d->time, d->time + d->size),
                   std::vector<double>(d->data[EOB_PPHI], d->data[EOB_PPHI] + d->size));
  double prev_period = 1e30;
  for (size_t k = 0; k + 1 < imax.size(); k++) {
    const double T = d->time[imax[k + 1]] - d->time[imax[k]];
    const double tmid = 0.5 * (d->time[imax[k + 1]] + d->time[imax[k]]);
    const double Tr = 2. * Pi / epicyclic_frequency(run.dyn(), pphi_of_t(tmid));
    EXPECT_NEAR(T / Tr, 1., 0.03) << "periastra " << k << ", " << k + 1;
    EXPECT_LT(T, prev_period);  // the orbit shrinks
    prev_period = T;
  }

  // Eccentricity from the frequency extrema, e_Omega = (sqrt(Om_p) -
  // sqrt(Om_a)) / (sqrt(Om_p) + sqrt(Om_a)) (= e for a Kepler orbit, where
  // Omega ~ (1 + e cos)^2): close to the initial e and decreasing cycle by
  // cycle as radiation reaction circularises the orbit (Peters 1964).
  double prev_e = 1.;
  const size_t ncyc = std::min(imax.size(), imin.size());
  for (size_t k = 0; k < ncyc; k++) {
    const double sp = std::sqrt(O[imax[k]]), sa = std::sqrt(O[imin[k]]);
    const double e_om = (sp - sa) / (sp + sa);
    if (k == 0) {
      EXPECT_NEAR(e_om, 0.1, 0.015);
    }
    EXPECT_LT(e_om, prev_e) << "cycle " << k;
    prev_e = e_om;
  }
  EXPECT_LT(prev_e, 0.5 * 0.1);  // halved well before the plunge

  expect_merger_and_ringdown(run);
  // The ringdown decays: the last (2,2) amplitude is a tiny fraction of the peak.
  const Waveform_lm *h = run.hlm();
  double amax = 0.;
  for (int i = 0; i < h->size; i++) amax = std::fmax(amax, h->ampli[1][i]);
  EXPECT_LT(h->ampli[1][h->size - 1], 1e-3 * amax);
  EXPECT_TRUE(all_finite(run.out.hpc->real, run.out.hpc->size));
}

// (2,2) phase and amplitude as functions of the orbital frequency over the
// inspiral (r > 6), as splines.
struct Inspiral22 {
  std::vector<double> Omg, phase, ampli;
  explicit Inspiral22(const ModelRun &run) {
    const Dynamics *d = run.dyn();
    const Waveform_lm *h = run.hlm();
    for (int i = 1; i < d->size && d->data[EOB_RAD][i] > 6.; i++) {
      Omg.push_back(d->data[EOB_MOMG][i]);
      phase.push_back(h->phase[1][i]);
      ampli.push_back(h->ampli[1][i]);
    }
  }
};

// Phase difference of two inspirals at equal orbital frequency, aligned by
// its mean over the reference band [1.05, 1.2] x the common first frequency
// (averaging over several radial periods: the phase at a given frequency
// is dphi/dOmega ~ 5e4 times as sensitive as Omega itself at the start,
// so a single-frequency alignment would pick up the e ~ 1e-5 wiggles).
// Returns the largest |dphi| and |dA/A| up to Omega_max.
void compare_inspirals(const Inspiral22 &a, const Inspiral22 &b, double Omega_max,
                       double *dphi_max, double *dA_max) {
  Spline pa(a.Omg, a.phase), pb(b.Omg, b.phase), Aa(a.Omg, a.ampli), Ab(b.Omg, b.ampli);
  const double w0 = std::fmax(a.Omg.front(), b.Omg.front());
  ASSERT_LT(Omega_max, std::fmin(a.Omg.back(), b.Omg.back()));
  double mean = 0.;
  int n = 0;
  for (double w = 1.05 * w0; w < 1.2 * w0; w *= 1.001, n++) mean += pa(w) - pb(w);
  mean /= n;
  *dphi_max = *dA_max = 0.;
  for (double w = 1.2 * w0; w < Omega_max; w *= 1.01) {
    *dphi_max = std::fmax(*dphi_max, std::fabs(pa(w) - pb(w) - mean));
    *dA_max = std::fmax(*dA_max, std::fabs(Aa(w) / Ab(w) - 1.));
  }
}

TEST(EccentricRun, VanishingEccentricityApproachesTheQuasiCircularModel) {
  // e = 1e-5 under "1PA": apastron data of an orbit with e = 1e-5 and the
  // eccentric dynamics (non-circular flux factor, radial force).
  double a6c, cN3LO;
  Inspiral22 *ecc = nullptr;
  {
    ModelRun run([](EOBParameters *p) { p->ecc = 1e-5; });
    ASSERT_EQ(run.status, OK);
    expect_merger_and_ringdown(run);
    a6c = EOBPars->a6c;
    cN3LO = EOBPars->cN3LO;
    ecc = new Inspiral22(run);
  }
  std::unique_ptr<Inspiral22> ecc_owner(ecc);

  // The same dynamics from the quasi-circular (post-circular) data, which
  // "0PA" takes for e <= 1e-4: the two differ only by initial data of
  // O(e), so the phases agree to a few 1e-3 rad (the residual e ~ 1e-5
  // wiggles, magnified by dphi/dOmega) and the amplitudes to ~1e-6.
  {
    ModelRun run([](EOBParameters *p) {
      p->ecc = 1e-5;
      p->ecc_ics = ECCICS_0PA;
    });
    ASSERT_EQ(run.status, OK);
    double dphi, dA;
    compare_inspirals(*ecc, Inspiral22(run), 0.06, &dphi, &dA);
    EXPECT_LT(dphi, 1e-2);
    EXPECT_LT(dA, 1e-5);
  }

  // The quasi-circular model of the same binary, with the eccentric run's
  // calibration (a6c, cN3LO differ between the two fits) and without the
  // flux NQC factor (off in eccentric runs), so that only the dynamics and
  // the multipoles differ. The eccentric model does not reduce to it
  // exactly as e -> 0: the non-circular factor X of the (2,2) flux is
  // 1 + O((rdot/r Omega)^2, Omega'/Omega^2), second order in radiation
  // reaction but not zero on a quasi-circular inspiral (X - 1 = 4e-5 at
  // r = 17, 8e-4 at r = 10, 2e-2 at r = 6), and the radial force adds
  // ~15 per cent to the small inspiral drift dp_r*/dt. Measured: dphi = 2e-2
  // rad by Omega = 0.02 (r ~ 13), 0.2 rad by Omega = 0.06 (r ~ 6.5), over
  // ~300 rad of (2,2) phase; amplitudes within 0.6 per cent.
  {
    ModelRun run([](EOBParameters *p) { p->postadiabatic_dynamics = 0; }, DEFAULT_PARS_BBH,
                 [&](EOBParameters *p) {
                   p->a6c = a6c;
                   p->cN3LO = cN3LO;
                   p->nqc_coefs_flx = NQC_FLX_NONE;
                 });
    ASSERT_EQ(run.status, OK);
    const Inspiral22 circ(run);
    double dphi, dA;
    compare_inspirals(*ecc, circ, 0.02, &dphi, &dA);
    EXPECT_LT(dphi, 0.04);
    EXPECT_LT(dA, 5e-4);
    compare_inspirals(*ecc, circ, 0.06, &dphi, &dA);
    EXPECT_LT(dphi, 0.3);
    EXPECT_LT(dA, 1e-2);

    // The cause, along the circular run's own orbit: the eccentric force
    // exceeds the quasi-circular one by X - 1 > 0, growing steeply inward.
    Dynamics *d = run.dyn();
    double prev = 0.;
    for (double r : {15., 10., 6.}) {
      int i = 0;
      while (d->data[EOB_RAD][i] > r) i++;
      double y[EOB_EVOLVE_NVARS] = {d->data[EOB_RAD][i], d->data[EOB_PHI][i],
                                    d->data[EOB_PRSTAR][i], d->data[EOB_PPHI][i]};
      double dy_ecc[EOB_EVOLVE_NVARS], dy_circ[EOB_EVOLVE_NVARS];
      d->store = d->noflx = 0;
      eob_dyn_rhs_ecc(d->time[i], y, dy_ecc, d);
      eob_dyn_rhs(d->time[i], y, dy_circ, d);
      const double excess = dy_ecc[EOB_EVOLVE_PPHI] / dy_circ[EOB_EVOLVE_PPHI] - 1.;
      EXPECT_GT(excess, 4. * prev) << "r = " << r;
      EXPECT_LT(excess, 0.05) << "r = " << r;
      EXPECT_NEAR(dy_ecc[EOB_EVOLVE_RAD], dy_circ[EOB_EVOLVE_RAD], 1e-12);  // same conservative flow
      prev = excess;
    }
  }
}

TEST(EccentricRun, EveryFrequencyConventionAndInitialDataOrderReachesMerger) {
  const double f0 = 0.006, Omg0 = Pi * f0;
  double p_of[ECCFREQ_NOPT] = {0.};
  for (int freq : {ECCFREQ_PERIASTRON, ECCFREQ_AVERAGE, ECCFREQ_APASTRON}) {
    for (int ics : {ECCICS_0PA, ECCICS_1PA}) {
      SCOPED_TRACE(::testing::Message() << "ecc_freq " << freq << " ecc_ics " << ics);
      ModelRun run([&](EOBParameters *p) {
        p->ecc = 0.2;
        p->initial_frequency = f0;
        p->ecc_freq = freq;
        p->ecc_ics = ics;
      });
      ASSERT_EQ(run.status, OK);
      expect_merger_and_ringdown(run);
      EXPECT_TRUE(all_finite(run.out.hpc->real, run.out.hpc->size));
      EXPECT_TRUE(all_finite(run.out.hpc->imag, run.out.hpc->size));
      EXPECT_EQ(EOBPars->postadiabatic_dynamics, 0);

      // Start at the apastron r_a = p/(1 - e), p = EOBPars->r0, where the
      // 0PA data have p_r* = 0 and the 1PA data the inward drift.
      const Dynamics *d = run.dyn();
      EXPECT_NEAR(d->data[EOB_RAD][0], EOBPars->r0 / 0.8, 1e-12);
      if (ics == ECCICS_0PA) {
        EXPECT_EQ(d->data[EOB_PRSTAR][0], 0.);
      } else {
        EXPECT_LT(d->data[EOB_PRSTAR][0], 0.);
      }
      // The initial frequency fixes Omega at apastron, at periastron or
      // their mean.
      const double *O = d->data[EOB_MOMG];
      int ip = 1;  // first periastron
      while (!(O[ip] > O[ip - 1] && O[ip] >= O[ip + 1])) ip++;
      const double Om_a = O[0], Om_p = O[ip];
      const double target = freq == ECCFREQ_APASTRON ? Om_a
                            : freq == ECCFREQ_PERIASTRON ? Om_p
                                                         : 0.5 * (Om_a + Om_p);
      // (the periastron is reached half an orbit later, after radiation
      // reaction has shrunk the orbit: Omega_p is then ~1 per cent higher)
      if (freq == ECCFREQ_APASTRON) {
        EXPECT_NEAR(target / Omg0, 1., 1e-9);
      } else {
        EXPECT_GT(target / Omg0, 1.);
        EXPECT_LT(target / Omg0, 1.02);
      }
      if (ics == ECCICS_1PA) p_of[freq] = EOBPars->r0;
    }
  }
  // The same frequency at a faster point of the orbit means a wider orbit.
  EXPECT_GT(p_of[ECCFREQ_PERIASTRON], p_of[ECCFREQ_AVERAGE]);
  EXPECT_GT(p_of[ECCFREQ_AVERAGE], p_of[ECCFREQ_APASTRON]);
}

TEST(EccentricRun, GridOfBinariesFinishesWithFiniteOutput) {
  for (double e : {0.01, 0.3, 0.6}) {
    for (double q : {1., 3., 10.}) {
      for (double chi : {-0.8, 0., 0.8}) {
        SCOPED_TRACE(::testing::Message() << "e " << e << " q " << q << " chi " << chi);
        ModelRun run([&](EOBParameters *p) {
          p->ecc = e;
          p->q = q;
          p->chi1 = chi;
          p->chi2 = -0.5 * chi;
          p->initial_frequency = 0.006;  // r ~ 14: a short inspiral
        });
        ASSERT_EQ(run.status, OK);
        const Waveform *h = run.out.hpc;
        ASSERT_GT(h->size, 100);
        EXPECT_TRUE(all_finite(h->real, h->size) && all_finite(h->imag, h->size));
        expect_merger_and_ringdown(run);
      }
    }
  }
  // Every multipole, in geometric and in physical units. (The frequency
  // domain is left out: the stationary-phase approximation assumes a
  // monotonic frequency, which eccentric multipoles do not have.)
  for (int variant = 0; variant < 2; variant++) {
    SCOPED_TRACE(::testing::Message() << "variant " << variant);
    ModelRun run([&](EOBParameters *p) {
      p->ecc = 0.3;
      p->q = 3.;
      p->chi1 = 0.8;
      p->chi2 = -0.4;
      p->initial_frequency = 0.006;
      std::vector<int> all(KMAX);
      for (int k = 0; k < KMAX; k++) all[k] = k;
      EOBParameters_set_mode_lm(p, all.data(), KMAX);
      if (variant >= 1) {
        p->use_geometric_units = 0;
        p->M = 60.;
        p->initial_frequency = 20.;
        p->srate_interp = 4096.;
        p->distance = 100.;
      }
    });
    ASSERT_EQ(run.status, OK);
    const Waveform_lm *hl = run.hlm();
    for (int k = 0; k < KMAX; k++)
      ASSERT_TRUE(all_finite(hl->ampli[k], hl->size) && all_finite(hl->phase[k], hl->size)) << k;
    const Waveform *h = run.out.hpc;
    EXPECT_TRUE(all_finite(h->real, h->size) && all_finite(h->imag, h->size));
  }
}

TEST(EccentricRun, OrbitThatDoesNotExistIsAClearError) {
  // Apastron frequency 28.5 Hz at 166 M_sun with e = 0.54: at that frequency
  // the periastron would lie inside the potential barrier (or the horizon),
  // so no bound orbit of that eccentricity exists; before the fix the run
  // ended with a failed root search and one placeholder sample. The error
  // names the highest apastron frequency there is, and the limit is sharp:
  // 1% below it the orbit exists and the binary merges, 1% above it is
  // refused, whatever the order of the initial data.
  auto set = [](double f, int ics) {
    return [=](EOBParameters *p) {
      physical_units(p, 165.78);
      p->q = 4.313;
      p->chi1 = 0.29;
      p->chi2 = -0.001;
      p->initial_frequency = f;
      p->ecc = 0.5379;
      p->ecc_freq = ECCFREQ_APASTRON;
      p->ecc_ics = ics;
    };
  };
  auto refused = [&](double f, int ics, double *f_max) {
    try {
      ModelRun run(set(f, ics));
      return false;
    } catch (const FatalError &e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("no bound eccentric orbit"), std::string::npos) << m;
      EXPECT_NE(m.find("apastron frequency above"), std::string::npos) << m;
      if (f_max) *f_max = std::stod(m.substr(m.find("above") + 6));
      return true;
    }
  };
  for (int ics : {ECCICS_1PA, ECCICS_0PA}) {
    SCOPED_TRACE(::testing::Message() << "ecc_ics " << ics);
    double f_max = 0.;
    ASSERT_TRUE(refused(28.47, ics, &f_max));
    ASSERT_GT(f_max, 1.);
    ASSERT_LT(f_max, 28.47);
    EXPECT_TRUE(refused(1.01 * f_max, ics, nullptr));
    ModelRun run(set(0.99 * f_max, ics));
    ASSERT_EQ(run.status, OK);
    expect_merger_and_ringdown(run);
  }
}

TEST(EccentricRun, NeutronStarsStartWhereverABoundOrbitExists) {
  // Stiff stars (Lambda ~ 2760, 1150), e = 0.544, average frequency: the
  // tidal potential leaves no orbit at all (no real j) below p ~ 5.5, and the
  // start search's bracket [0.5, 1.5] x Kepler guess began there, although
  // the bound orbit sought lies at p = 11.6 (separatrix near 9). The run
  // ended with a failed root search and one placeholder sample. Near the
  // highest frequency (0.97 of it) the start passed as bound in a potential
  // without the tidal light-ring factor, and in the real one (E/M = 1.0035)
  // the stars flew apart to r = 3e7 M by ode_tmax, with status OK. Now every
  // such start merges, and just above the highest frequency the run is
  // refused.
  auto set = [](double f) {
    return [=](EOBParameters *p) {
      EOBParameters_defaults(DEFAULT_PARS_BNS, p);
      p->output_hpc = 0;
      p->q = 1.017599113102602;
      p->chi1 = 0.13141606405449502;
      p->chi2 = 0.184787658473905;
      p->LambdaAl2 = 2758.2534781395966;
      p->LambdaBl2 = 1154.8244484038892;
      p->ecc = 0.544133644842505;
      p->ecc_freq = ECCFREQ_AVERAGE;
      p->ecc_ics = ECCICS_1PA;
      p->initial_frequency = f;
    };
  };
  double f_max = 0.;
  try {
    ModelRun run(set(0.05));
    FAIL() << "no orbit turns that fast, yet the run started";
  } catch (const FatalError &e) {
    const std::string m = e.what();
    ASSERT_NE(m.find("no bound eccentric orbit"), std::string::npos) << m;
    f_max = std::stod(m.substr(m.find("above") + 6));
  }
  ASSERT_GT(f_max, 0.0095);
  for (double f : {0.009521484375, 0.8 * f_max, 0.97 * f_max}) {
    SCOPED_TRACE(::testing::Message() << "initial_frequency " << f);
    RunBudget budget(30);
    ModelRun run(set(f));
    ASSERT_EQ(run.status, OK);
    EXPECT_GT(run.dyn()->size, 10);
    EXPECT_LT(run.r_last(), 6.5);
    EXPECT_TRUE(all_finite(run.hlm()->ampli[1], run.hlm()->size));
  }
  EXPECT_THROW(ModelRun run(set(1.02 * f_max)), FatalError);
}

TEST(EccentricRun, NeutronStarsEndInThePlunge) {
  // Without a ringdown to attach, a non-circular neutron-star run ends like
  // a circular one, 2 M after the orbital frequency peaks in the plunge (or
  // at the light ring of the tidal potential): not where the tidal A(r)
  // vanishes, which the orbit approaches for ever in coordinate time.
  struct Case {
    int use_tidal;
    double ecc;
    int ecc_freq;
  } cases[] = {{TIDES_NNLO, 0.306, ECCFREQ_APASTRON},
               {TIDES_NNLO, 0.1, ECCFREQ_PERIASTRON},
               {TIDES_VESTRA3, 0.306, ECCFREQ_APASTRON}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "use_tidal " << c.use_tidal << " ecc " << c.ecc);
    RunBudget budget(30);
    ModelRun run([&](EOBParameters *p) {
      EOBParameters_defaults(DEFAULT_PARS_BNS, p);
      p->output_hpc = 0;
      p->q = 1.533;
      p->chi1 = -0.251;
      p->chi2 = 0.204;
      p->LambdaAl2 = 1765.7;
      p->LambdaBl2 = 243.2;
      p->use_tidal = c.use_tidal;
      p->ecc = c.ecc;
      p->ecc_freq = c.ecc_freq;
      p->initial_frequency = 0.004;
    });
    ASSERT_EQ(run.status, OK);
    const Dynamics *d = run.dyn();
    const int n = d->size;
    const double *O = d->data[EOB_MOMG];
    int ipk = 0;
    for (int i = 1; i < n; i++)
      if (O[i] > O[ipk]) ipk = i;
    // the last sample is at most 2 M after the first sample past the
    // frequency peak (before the fix: ~10-20 M later, where the orbit
    // freezes), falling in fast
    const double t_past = d->time[std::min(ipk + 1, n - 1)];
    EXPECT_LE(d->time[n - 1] - t_past, 2. + 1e-9);
    EXPECT_LT(d->data[EOB_RAD][n - 1], 6.5);
    EXPECT_LT(d->data[EOB_PRSTAR][n - 1], -0.1);
    EXPECT_TRUE(all_finite(run.hlm()->ampli[1], run.hlm()->size));
  }
}

// ---------------------------------------------------------------------------
// Hyperbolic encounters
// ---------------------------------------------------------------------------

TEST(HyperbolicRun, StartInsideTheBarrierIsAClearError) {
  // E/M = 1.00015 with j = 17.7 at r = 106: the effective potential there,
  // sqrt(A (1 + j^2/r^2)) ~ 1 + 0.014, exceeds the effective energy, so no
  // incoming orbit passes through the start.
  try {
    ModelRun run([](EOBParameters *p) {
      p->q = 5.511;
      p->chi1 = -0.019;
      p->chi2 = 0.767;
      p->r_hyp = 105.81;
      p->H_hyp = 1.000153;
      p->j_hyp = 17.7;
    });
    ADD_FAILURE() << "no error";
  } catch (const FatalError &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("no incoming hyperbolic orbit"), std::string::npos) << m;
    EXPECT_NE(m.find("r_hyp = 105.81"), std::string::npos) << m;
  }
}

TEST(HyperbolicRun, ScatteringEndsOnceTheBodiesFlyApart) {
  // A scattering at 60 M_sun resampled on the uniform grid: the run ends
  // when the outgoing bodies pass the start radius again (not at
  // ode_tmax = 2e8 M, which would be ~2e8 samples), roughly after twice the
  // travel time r0/v.
  RunBudget budget(20);
  ModelRun run([](EOBParameters *p) {
    physical_units(p, 60.);
    p->r_hyp = 100.;
    p->H_hyp = 1.01;
    p->j_hyp = 4.5;
    p->interp_uniform_grid = 1;
  });
  ASSERT_EQ(run.status, OK);
  const Dynamics *d = run.dyn();
  const int n = d->size;
  EXPECT_GT(d->data[EOB_RAD][n - 1], 100.);
  EXPECT_GT(d->data[EOB_PRSTAR][n - 1], 0.);
  EXPECT_LT(d->data[EOB_RAD][n - 2], 100.);  // the first sample beyond it
  const double gamma = 1. + (1.01 * 1.01 - 1.) / (2. * 0.25);
  const double v = std::sqrt(1. - 1. / (gamma * gamma));
  EXPECT_LT(d->time[n - 1], 3. * 100. / v);
  const Waveform *h = run.out.hpc;
  EXPECT_TRUE(all_finite(h->real, h->size) && all_finite(h->imag, h->size));
}

TEST(HyperbolicRun, CapturedMultipoleKeepsItsSign) {
  // The generic-orbit Newtonian (2,2) of an inbound leg cannot vanish while
  // rdot != 0, and the other factors are positive, so |h22| keeps its sign
  // until the ringdown. Both captures made the NQC factor 1 + a1 n1 + a2 n2
  // cross zero on the way in (n1 = (p_r*/(r Omega))^2 grows like r^2);
  // confined to the plunge and held between 1 and its matching value, it
  // keeps its sign, and far from merger the (2,2) is the bare Newtonian
  // one, O(1) in units of nu.
  struct Case {
    double M, q, chi1, chi2, r, H, j;
  } cases[] = {{20.456, 5.756, -0.105, 0.004, 113.53, 1.074944, 6.831},
               {0., 2.887, -0.21, -0.083, 311.45, 1.000856, 3.789}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "H_hyp " << c.H);
    ModelRun run([&](EOBParameters *p) {
      if (c.M > 0.) physical_units(p, c.M);
      p->q = c.q;
      p->chi1 = c.chi1;
      p->chi2 = c.chi2;
      p->r_hyp = c.r;
      p->H_hyp = c.H;
      p->j_hyp = c.j;
    });
    ASSERT_EQ(run.status, OK);
    const Waveform_lm *h = run.hlm();
    const Dynamics *d = run.dyn();
    ASSERT_LT(d->data[EOB_RAD][d->size - 1], 3.);  // captured
    for (int i = 0; i < h->size; i++) ASSERT_GT(h->ampli[1][i], 0.) << "t = " << h->time[i];
    EXPECT_LT(h->ampli[1][0], 5.);
  }
}


// Fast captures (the incoming leg from r ~ 150 lasts ~250 M): the NQC
// factors of the higher multipoles grew with their basis (n1 ~ r^2 on the
// way in) and made (3,3), (3,1) 2-2.4 times the (2,2) peak ~150 M before
// merger, or turned (3,2), (4,1) negative; in the fastest (q = 6.17) the
// factor of (3,1) is negative within the plunge, reaching 21 times the (2,2)
// peak 22 M before it. Far from merger every multipole must be the bare one
// (the generic-orbit Newtonian factor already carries the radial motion),
// and none may exceed the (2,2).
struct Capture {
  double q, chi1, chi2, r, H, j;
};

// start_tol: relative change of every multipole's first sample allowed.
void expect_capture_corrects_only_the_plunge(const Capture &c, double start_tol = 1e-6) {
  SCOPED_TRACE(::testing::Message() << "q " << c.q << " H_hyp " << c.H);
  std::vector<int> all(KMAX);
  for (int k = 0; k < KMAX; k++) all[k] = k;
  auto set = [&](EOBParameters *p) {
    p->q = c.q;
    p->chi1 = c.chi1;
    p->chi2 = c.chi2;
    p->r_hyp = c.r;
    p->H_hyp = c.H;
    p->j_hyp = c.j;
    EOBParameters_set_mode_lm(p, all.data(), KMAX);
  };
  std::vector<double> bare(KMAX);
  {
    ModelRun run(set, DEFAULT_PARS_BBH, [](EOBParameters *p) { p->nqc_coefs_hlm = NQC_HLM_NONE; });
    ASSERT_EQ(run.status, OK);
    for (int k = 0; k < KMAX; k++) bare[k] = run.hlm()->ampli[k][0];
  }
  ModelRun run(set);
  ASSERT_EQ(run.status, OK);
  const Waveform_lm *h = run.hlm();
  ASSERT_LT(run.r_last(), 3.);  // captured
  double peak22 = 0.;
  for (int i = 0; i < h->size; i++) peak22 = std::max(peak22, std::fabs(h->ampli[1][i]));
  for (int k = 0; k < KMAX; k++) {
    SCOPED_TRACE(::testing::Message() << "(l,m) = (" << LINDEX[k] << "," << MINDEX[k] << ")");
    EXPECT_NEAR(h->ampli[k][0], bare[k], start_tol * std::fabs(bare[k]) + 1e-12);
    double peak = 0.;
    for (int i = 0; i < h->size; i++) peak = std::max(peak, std::fabs(h->ampli[k][i]));
    EXPECT_LE(peak, peak22);
  }
}

TEST(HyperbolicRun, CaptureCorrectsOnlyThePlunge) {
  for (const Capture &c : {Capture{2.6056, -0.6579, -0.8316, 139.37, 1.0329454, 4.5380357},
                           Capture{5.6268, -0.9223, -0.0136, 204.11, 1.0331506, 4.9748427}})
    expect_capture_corrects_only_the_plunge(c);
}

// The fastest and the most radial captures. Without the bound on the NQC
// factors of the higher multipoles, the (3,1) and (4,1) of q = 6.2,
// E/M = 1.061 reached 2.5 and 1.1 times the (2,2) peak at r ~ 10, and on the
// others (q >= 10, E/M from 1.0001 to 1.02) the (2,1) factor, which would
// have changed sign far out, was dropped, leaving the bare (2,1), raised by
// the radial fall, at 1.1-1.7 times the (2,2) peak in the last M of the
// plunge. The nearly parabolic ones approach for 600-1000 M; while the
// (2,2) NQC factor was held down by the 50 M time sigmoid only, it still
// moved their first sample by 2-5e-4.
TEST(HyperbolicRun, FastestCapturesStayBelowTheQuadrupole) {
  for (const Capture &c :
       {Capture{10.734, -0.6263, 0.5747, 147.78, 1.0211284, 4.1452948},
        Capture{6.1688196551, 0.8310367754, -0.5831366243, 262.886637114, 1.0609385248,
                4.66023581147}})
    expect_capture_corrects_only_the_plunge(c);
  for (const Capture &c :
       {Capture{16.14963118, -0.6942450617, -0.1963641256, 110.252433671, 1.000132310289302,
                3.80618068025},
        Capture{17.58240363, -0.5865102767, -0.7375262415, 295.139030309, 1.001882715712118,
                3.91402298432},
        Capture{19.73648266, -0.4665130871, -0.5579160706, 283.651262202, 1.003488335468129,
                3.54145914433},
        Capture{13.20094235, -0.99, -0.2543110828, 221.35368316, 1.003129404231438,
                3.7571581777}})
    expect_capture_corrects_only_the_plunge(c);
}

TEST(HyperbolicRun, WideEncounterScattersByThePostMinkowskianAngle) {
  // Effective energy gamma = Heff (the relative Lorentz factor), total
  // energy h = E/M = sqrt(1 + 2 nu (gamma - 1)), angular momentum j =
  // J/(mu M). To leading orders in G (Westpfahl 1985; Damour, PRD 94,
  // 104015 (2016), arXiv:1609.00354; Bini & Damour, PRD 96, 064021 (2017),
  // arXiv:1706.06877)
  //   chi/2 = chi_1/j + chi_2/j^2 + O(1/j^3),
  //   chi_1 = (2 gamma^2 - 1)/sqrt(gamma^2 - 1),
  //   chi_2 = (3 pi/8)(5 gamma^2 - 1)/h,
  // i.e. chi_1PM = 2 (2 gamma^2 - 1)/(gamma^2 - 1) G M h/b with the
  // centre-of-mass impact parameter b = j h/sqrt(gamma^2 - 1). Radiation
  // reaction enters at O(1/j^3), as do the EOB potentials' u^3 terms; the
  // p_r*^4 term is O(nu v^4) at 2PM, negligible at v = 0.3.
  const double nu = 0.25, gamma = 1.05;
  const double h = std::sqrt(1. + 2. * nu * (gamma - 1.));
  const double pinf = std::sqrt(gamma * gamma - 1.);
  const double v = pinf / gamma;
  const double chi1 = (2. * gamma * gamma - 1.) / pinf;
  const double chi2 = 3. * Pi / 8. * (5. * gamma * gamma - 1.) / h;
  double prev = 1.;
  for (double b : {100., 200., 400.}) {
    SCOPED_TRACE(::testing::Message() << "b = " << b);
    const double j = b * pinf / h;
    const double r0 = 100. * b;
    ModelRun run([&](EOBParameters *p) {
      p->r_hyp = r0;
      p->H_hyp = h;
      p->j_hyp = j;
      p->ode_tmax = 2. * r0 / v;  // out to about r0 again
    });
    ASSERT_EQ(run.status, OK);
    const Dynamics *d = run.dyn();
    const int n = d->size;
    ASSERT_GT(n, 10);
    // Scattered: outgoing at the end, far away, no merger, no ringdown.
    EXPECT_GT(d->data[EOB_RAD][n - 1], d->data[EOB_RAD][n - 2]);
    EXPECT_GT(d->data[EOB_RAD][n - 1], 0.9 * r0);
    EXPECT_LT(d->time[n - 2], 2. * r0 / v);  // ends at the first sample at or after ode_tmax
    EXPECT_GE(d->time[n - 1], 2. * r0 / v);
    EXPECT_STREQ(run.hlm()->name, "hlm");
    EXPECT_EQ(run.hlm()->size, n);
    EXPECT_TRUE(all_finite(run.out.hpc->real, run.out.hpc->size));

    // chi = total change of phi - pi, completed to infinity on both legs by
    // the straight-line angle arcsin(b_eff/r). In EOB coordinates the legs
    // have the impact parameter of the effective particle, b_eff = j/p_inf
    // (= b/h); the deflection left beyond r ~ 100 b is a fraction ~ (b/r)^2.
    const double beff = j / pinf;
    const double dphi = d->data[EOB_PHI][n - 1] - d->data[EOB_PHI][0];
    const double chi =
        dphi - Pi + std::asin(beff / d->data[EOB_RAD][0]) + std::asin(beff / d->data[EOB_RAD][n - 1]);
    const double chi_1PM = 2. * chi1 / j;
    const double R = chi / chi_1PM;
    EXPECT_LT(std::fabs(R - 1.), 0.6 * prev);  // -> 1, halving as b doubles
    prev = std::fabs(R - 1.);
    // and the 1/b correction is the 2PM term: (R - 1) j -> chi_2/chi_1
    EXPECT_NEAR((R - 1.) * j / (chi2 / chi1), 1., 0.1);
  }
}

TEST(HyperbolicRun, SlowCloseEncounterIsCapturedAndMerges) {
  // Nearly parabolic (E/M = 1.0001) with j = 3.5 < 4, the capture threshold
  // of a slow test mass in Schwarzschild: the bodies plunge on the first
  // passage.
  ModelRun run([](EOBParameters *p) {
    p->r_hyp = 100.;
    p->H_hyp = 1.0001;
    p->j_hyp = 3.5;
  });
  ASSERT_EQ(run.status, OK);
  expect_merger_and_ringdown(run);
  EXPECT_LT(run.dyn()->data[EOB_PHI][run.dyn()->size - 1], 4. * Pi);  // no long inspiral
  const Waveform *h = run.out.hpc;
  EXPECT_TRUE(all_finite(h->real, h->size) && all_finite(h->imag, h->size));
  // The merger burst dominates: the (2,2) amplitude peaks near the end of
  // the dynamics, far above its value at the start (0.04 nu at r = 100).
  const Waveform_lm *hl = run.hlm();
  int ip = 0;
  for (int i = 1; i < hl->size; i++)
    if (hl->ampli[1][i] > hl->ampli[1][ip]) ip = i;
  EXPECT_GT(hl->time[ip], run.dyn()->time[run.dyn()->size - 1] - 50.);
  EXPECT_GT(hl->ampli[1][ip], 30. * std::fabs(hl->ampli[1][0]));
}

TEST(HyperbolicRun, SpinningEncountersFinish) {
  for (double chi : {-0.8, 0.8}) {
    for (double j : {3.5, 6.}) {
      SCOPED_TRACE(::testing::Message() << "chi " << chi << " j " << j);
      ModelRun run([&](EOBParameters *p) {
        p->q = 2.;
        p->chi1 = chi;
        p->chi2 = 0.5 * chi;
        p->r_hyp = 100.;
        p->H_hyp = 1.0001;
        p->j_hyp = j;
        p->ode_tmax = 3e4;
      });
      ASSERT_EQ(run.status, OK);
      const Waveform *h = run.out.hpc;
      ASSERT_GT(h->size, 10);
      EXPECT_TRUE(all_finite(h->real, h->size) && all_finite(h->imag, h->size));
      if (run.r_last() < 3.) expect_merger_and_ringdown(run);
    }
  }
}

}  // namespace
