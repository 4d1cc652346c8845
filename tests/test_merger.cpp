// Multipole assembly, NQC determination at merger and ringdown attachment.
//
// The assembly is checked against its defining product and against the
// Newtonian quadrupole at large separation, and for the symmetry that an
// equal-mass, non-spinning (or equal-spin) binary radiates no odd-m
// multipole. The NQC step is checked on a synthetic but smooth merger
// window: after the correction the amplitude, its derivative, the frequency
// and its derivative equal the targets at the matching sample (the four
// conditions are linear in the coefficients, so this holds to rounding with
// the same finite differences); a second pass on the corrected series finds
// nothing left to correct. The ringdown is checked for continuity at the
// attachment, for the quasi-normal-mode frequency and damping of the remnant
// late in the ringdown (Schwarzschild: M omega = 0.373672, M alpha =
// 0.088962, Leaver 1985), and for the full chain NQC -> ringdown, where the
// template-based targets make amplitude and frequency continuous.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Containers.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"
#include "internal/Ringdown.h"
#include "internal/Toolkit.h"

namespace {

constexpr double kTight = 1e-9;  // rounding of a few hundred operations

// ---------------------------------------------------------------------------
// Process-wide state: a BBH parameter record and the HM variants, restored on
// destruction (together with NQC and nNegAmp).
// ---------------------------------------------------------------------------
struct RunState {
  test_helpers::SavedRunState saved;
  EOBParameters p{};

  explicit RunState(std::vector<int> modes = {1}) {
    EOBParameters_defaults(DEFAULT_PARS_BBH, &p);
    test_helpers::raise_firstcall(&p);
    EOBParameters_set_mode_lm(&p, modes.data(), (int)modes.size());
    p.output_nqc_coefs = 0;
    EOBPars = &p;
    NQC = nullptr;
    eob_wav_hlmNewt = eob_wav_hlmNewt_HM;
    eob_wav_flm = eob_wav_flm_HM;
    eob_wav_flm_s = eob_wav_flm_s_HM;
    eob_wav_deltalm = eob_wav_deltalm_HM;
  }
};

// ---------------------------------------------------------------------------
// Assembly
// ---------------------------------------------------------------------------

// One orbital state of a binary at radius r on a circular orbit (Kepler
// frequency, 1PN-accurate effective energy); time derivatives for the
// generic-orbit Newtonian factors small but non-zero.
Dynamics orbit(double q, double chi1, double chi2, double r) {
  Dynamics d{};
  d.nu = q / ((1. + q) * (1. + q));
  d.X1 = q / (1. + q);
  d.X2 = 1. - d.X1;
  d.chi1 = chi1;
  d.chi2 = chi2;
  d.a1 = d.X1 * chi1;
  d.a2 = d.X2 * chi2;
  d.use_spins = (chi1 != 0. || chi2 != 0.);
  d.t = 123.25;
  d.r = r;
  d.r_omega = r;
  d.Omg = std::pow(r, -1.5);
  d.phi = 0.7;
  d.prstar = -1e-3;
  d.ddotr = -1e-4;
  d.Heff = 1. - 0.5 / r;
  d.H = std::sqrt(1. + 2. * d.nu * (d.Heff - 1.)) / d.nu;
  d.jhat = 1.01;
  d.rdot = -1e-3;
  d.r2dot = -1e-5;
  d.Omegadot = 1e-6;
  d.tOmg_pk = 1e4;
  d.C_Q1 = d.C_Q2 = 1.;
  return d;
}

using AsmFn = void (*)(Dynamics *, Waveform_lm_t *);
struct Variant {
  const char *name;
  AsmFn fn;
};
const Variant kVariants[] = {{"circ", eob_wav_hlm_circ},
                             {"ecc", eob_wav_hlm_ecc},
                             {"ecc_sigmoid", eob_wav_hlm_ecc_sigmoid}};

TEST(Assembly, TimeCopiedFreqAndMaskUntouched) {
  RunState s;
  for (const Variant &v : kVariants) {
    Dynamics d = orbit(2., 0.3, -0.2, 12.);
    Waveform_lm_t h{};
    h.time = -1.;
    h.freq = 42.;
    for (int k = 0; k < KMAX; k++) h.kmask[k] = (k % 3 == 0) ? 7 : 0;
    v.fn(&d, &h);
    EXPECT_EQ(h.time, d.t) << v.name;
    EXPECT_EQ(h.freq, 42.) << v.name;
    for (int k = 0; k < KMAX; k++) EXPECT_EQ(h.kmask[k], (k % 3 == 0) ? 7 : 0) << v.name;
  }
}

// A record's mask selects the multipoles computed (an empty mask: all 35).
// The selected ones are the same bits as in the full set, whatever else is
// on (spins, tides, either tail); the others are 0. One record used with
// different masks in turn keeps nothing of the previous call.
TEST(Assembly, MaskSelectsTheMultipolesComputed) {
  RunState s;
  int mask[KMAX] = {};
  mask[1] = mask[4] = 1;
  mask[13] = 7;  // any non-zero entry marks an active multipole
  mask[34] = 1;
  for (const Variant &v : kVariants)
    for (int speedy : {0, 1})
      for (int tides : {0, 1}) {
        s.p.use_speedytail = speedy;
        Dynamics d = orbit(2., 0.3, -0.2, 9.);
        d.use_tidal = tides;
        d.khatA2 = d.khatB2 = 60. * tides;
        Waveform_lm_t all{}, some{};
        v.fn(&d, &all);
        for (int k = 0; k < KMAX; k++) some.kmask[k] = mask[k];
        v.fn(&d, &some);
        const std::string what = std::string(v.name) + (speedy ? " fast" : " exact") +
                                 (tides ? " tides" : "");
        for (int k = 0; k < KMAX; k++) {
          if (mask[k]) {
            EXPECT_EQ(std::memcmp(&some.ampli[k], &all.ampli[k], sizeof(double)), 0) << what << k;
            EXPECT_EQ(std::memcmp(&some.phase[k], &all.phase[k], sizeof(double)), 0) << what << k;
            EXPECT_NE(some.ampli[k], 0.) << what << k;
          } else {
            EXPECT_EQ(some.ampli[k], 0.) << what << k;
            EXPECT_EQ(some.phase[k], 0.) << what << k;
          }
        }
        // Back to the empty mask on the same record: the full set again.
        for (int k = 0; k < KMAX; k++) some.kmask[k] = 0;
        v.fn(&d, &some);
        EXPECT_EQ(std::memcmp(some.ampli, all.ampli, sizeof all.ampli), 0) << what;
        EXPECT_EQ(std::memcmp(some.phase, all.phase, sizeof all.phase), 0) << what;
      }
}

// Without spins, tides and NQC, with eob_wav_hlmNewt_v1 the multipole is the
// plain product of its factors (the v1 Newtonian factor carries the mass
// asymmetry itself); negative Newtonian amplitudes stay negative.
TEST(Assembly, ProductOfFactorsWithNewtonianV1) {
  RunState s;
  eob_wav_hlmNewt = eob_wav_hlmNewt_v1;
  eob_wav_flm = eob_wav_flm_v1;
  eob_wav_deltalm = eob_wav_deltalm_v1;
  for (int speedy : {0, 1}) {
    s.p.use_speedytail = speedy;
    Dynamics d = orbit(3., 0., 0., 9.);
    Waveform_lm_t h{};
    eob_wav_hlm_circ(&d, &h);

    Waveform_lm_t hN{}, T{};
    double rho[KMAX], f[KMAX], dl[KMAX];
    const double Hr = d.nu * d.H, v = d.r_omega * d.Omg;
    eob_wav_hlmNewt_v1(d.r_omega, d.Omg, d.phi, d.nu, &hN);
    eob_wav_flm_v1(v * v, d.nu, rho, f);
    (speedy ? eob_wav_speedyTail : eob_wav_hhatlmTail)(d.Omg, Hr, 2. / std::sqrt(std::exp(1.)), &T);
    eob_wav_deltalm_v1(Hr, d.Omg, d.nu, dl);
    for (int k = 0; k < KMAX; k++) {
      const double S = ((LINDEX[k] + MINDEX[k]) % 2 == 0) ? d.Heff : d.jhat;
      EXPECT_NEAR(h.ampli[k], hN.ampli[k] * f[k] * S * T.ampli[k], 1e-13 * std::fabs(h.ampli[k]))
          << "k=" << k;
      EXPECT_NEAR(h.phase[k], -(hN.phase[k] + T.phase[k] + dl[k]), 1e-12) << "k=" << k;
    }
    EXPECT_LT(h.ampli[3], 0.) << "(3,2) has the factor 3 nu - 1 < 0";
  }
}

// Far from merger the (2,2) multipole is the Newtonian quadrupole,
// h22/nu = 8 sqrt(pi/5) x e^{-i(2 phi - pi)} (1 + O(x)), whatever the
// variant (x = v^2 = 1e-3 here; the tail and residual phase are O(v^3)).
TEST(Assembly, QuadrupoleAtLargeSeparation) {
  RunState s;
  for (const Variant &v : kVariants) {
    Dynamics d = orbit(1.5, 0., 0., 1000.);
    d.rdot = d.r2dot = d.Omegadot = 0.;  // a circular orbit
    Waveform_lm_t h{};
    v.fn(&d, &h);
    const double x = 1. / d.r;
    EXPECT_NEAR(h.ampli[1] / (8. * std::sqrt(Pi / 5.) * x), 1., 5. * x) << v.name;
    EXPECT_NEAR(std::remainder(h.phase[1] - (2. * d.phi - Pi), TwoPi), 0., 0.05) << v.name;
  }
}

// The "compute" and "none" options never read the NQC tables; a table
// option does.
TEST(Assembly, ComputeAndNoneIgnoreNqcTables) {
  RunState s;
  NQCcoefs flx{}, hlm{};
  NQCdata tables{&flx, &hlm};
  for (int k = 0; k < KMAX; k++) {
    hlm.a1[k] = 3.;
    hlm.a2[k] = -2.;
    hlm.b1[k] = 0.5;
    hlm.b2[k] = 0.25;
    hlm.activemode[k] = 1;
  }
  hlm.maxk = KMAX - 1;
  Dynamics d = orbit(2., 0.4, 0.1, 4.);
  d.prstar = -0.1;
  d.ddotr = -0.02;

  Waveform_lm_t ref{};
  s.p.nqc_coefs_hlm = NQC_HLM_NONE;
  eob_wav_hlm_circ(&d, &ref);  // no tables at all (NQC null)
  NQC = &tables;
  for (int opt : {NQC_HLM_NONE, NQC_HLM_COMPUTE}) {
    s.p.nqc_coefs_hlm = opt;
    for (const Variant &v : kVariants) {
      Waveform_lm_t h{}, h0{};
      NQC = nullptr;
      v.fn(&d, &h0);
      NQC = &tables;
      v.fn(&d, &h);
      for (int k = 0; k < KMAX; k++) {
        EXPECT_EQ(h.ampli[k], h0.ampli[k]) << v.name << " k=" << k;
        EXPECT_EQ(h.phase[k], h0.phase[k]) << v.name << " k=" << k;
      }
    }
  }
  s.p.nqc_coefs_hlm = NQC_HLM_FROMFILE;
  Waveform_lm_t h{};
  eob_wav_hlm_circ(&d, &h);
  EXPECT_NE(h.ampli[1], ref.ampli[1]);
  EXPECT_NE(h.phase[1], ref.phase[1]);
}

// The tidal amplitude enters only (2,1), (2,2), (3,1), (3,2), (3,3).
TEST(Assembly, TidalTermOnlyInLowMultipoles) {
  RunState s;
  for (const Variant &v : kVariants) {
    for (double chi : {0., 0.1}) {
      Dynamics d = orbit(1.3, chi, chi, 8.);
      d.use_tidal = 1;
      Waveform_lm_t h0{}, h1{};
      v.fn(&d, &h0);
      d.khatA2 = 150.;
      d.khatB2 = 40.;
      v.fn(&d, &h1);
      for (int k = 0; k < KMAX; k++) {
        if (k <= 4)
          EXPECT_NE(h1.ampli[k], h0.ampli[k]) << v.name << " k=" << k;
        else
          EXPECT_EQ(h1.ampli[k], h0.ampli[k]) << v.name << " k=" << k;
        EXPECT_EQ(h1.phase[k], h0.phase[k]) << v.name << " k=" << k;
      }
    }
  }
}

// Exchanging the two bodies maps h_lm to (-1)^m h_lm: an equal-mass binary
// with equal (or no) spins radiates no odd-m multipole, in every variant
// and family (this needs the mass asymmetry supplied where the Newtonian
// factor omits it).
TEST(Assembly, EqualMassesRadiateNoOddM) {
  RunState s;
  struct Family {
    const char *name;
    eob_wav_hlmNewt_fn newt;
    eob_wav_flm_fn flm;
    eob_wav_flm_s_fn flms;
    int use_flm;
  };
  const Family fams[] = {
      {"HM", eob_wav_hlmNewt_HM, eob_wav_flm_HM, eob_wav_flm_s_HM, USEFLM_HM},
      {"v1/SSNLO", eob_wav_hlmNewt_v1, eob_wav_flm_v1, eob_wav_flm_s_SSNLO, USEFLM_SSNLO},
      {"HM-newt/SSLO", eob_wav_hlmNewt_HM, eob_wav_flm_HM, eob_wav_flm_s_SSLO, USEFLM_SSLO},
  };
  for (const Family &f : fams) {
    eob_wav_hlmNewt = f.newt;
    eob_wav_flm = f.flm;
    eob_wav_flm_s = f.flms;
    s.p.use_flm = f.use_flm;
    for (const Variant &v : kVariants) {
      for (double chi : {0., 0.5}) {
        for (int tides : {0, 1}) {
          Dynamics d = orbit(1., chi, chi, 6.);
          d.use_tidal = tides;
          d.khatA2 = d.khatB2 = 80. * tides;
          Waveform_lm_t h{};
          v.fn(&d, &h);
          for (int k = 0; k < KMAX; k++) {
            if (MINDEX[k] % 2 == 1)
              EXPECT_EQ(h.ampli[k], 0.) << f.name << " " << v.name << " chi=" << chi
                                        << " tides=" << tides << " k=" << k;
            else
              EXPECT_NE(h.ampli[k], 0.) << f.name << " " << v.name << " k=" << k;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Synthetic merger: a smooth orbit whose frequency peaks at t = tp, and
// multipoles with smooth amplitudes and phases m * (integral of Omega).
// ---------------------------------------------------------------------------

struct DynDel {
  void operator()(Dynamics *d) const { Dynamics_free(d); }
};
struct WavDel {
  void operator()(Waveform_lm *w) const { Waveform_lm_free(w); }
};
using DynPtr = std::unique_ptr<Dynamics, DynDel>;
using WavPtr = std::unique_ptr<Waveform_lm, WavDel>;

struct Orbit {
  double tp = 90., Opk = 0.2, O0 = 0.12, w = 12.;
  double Omg(double t) const { return O0 + (Opk - O0) * std::exp(-std::pow((t - tp) / w, 2)); }
  double phi(double t) const {  // integral of Omg from 0
    const double c = (Opk - O0) * w * std::sqrt(Pi) / 2.;
    return O0 * t + c * (std::erf((t - tp) / w) - std::erf(-tp / w));
  }
  double r(double t) const { return 2.2 + 6. / (1. + std::exp((t - tp) / 10.)); }
  double prstar(double t) const { return -0.02 - 0.25 / (1. + std::exp(-(t - tp) / 10.)); }
  double ddotr(double t) const { return -0.005 - 0.06 * std::exp(-std::pow((t - tp) / 10., 2)); }
  double amp(int k, double t) const {
    const double a0 = (MINDEX[k] == 2 && LINDEX[k] == 2) ? 1.3 : 0.3 / LINDEX[k];
    return a0 * (0.75 + 0.25 * std::exp(-std::pow((t - tp + 3.) / 15., 2)));
  }
};

// Dynamics with n samples t_i = i dt (Omega_orb = Omega unless Ofn given).
DynPtr make_dyn(const Orbit &o, int n, double dt, double q = 2., double chi = 0.) {
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, n, "dyn");
  DynPtr p(d);
  d->dt = dt;
  d->nu = q / ((1. + q) * (1. + q));
  d->X1 = q / (1. + q);
  d->X2 = 1. - d->X1;
  d->chi1 = d->chi2 = chi;
  d->a1 = d->X1 * chi;
  d->a2 = d->X2 * chi;
  d->use_spins = 1;
  d->Mbhf = 0.95;
  d->abhf = 0.69;
  for (int i = 0; i < n; i++) {
    const double t = i * dt;
    d->time[i] = t;
    d->data[EOB_RAD][i] = o.r(t);
    d->data[EOB_MOMG][i] = o.Omg(t);
    d->data[EOB_OMGORB][i] = o.Omg(t);
    d->data[EOB_PRSTAR][i] = o.prstar(t);
    d->data[EOB_DDOTR][i] = o.ddotr(t);
    d->data[EOB_PHI][i] = o.phi(t);
  }
  return p;
}

// Multipoles of the mask of EOBPars on the same grid.
WavPtr make_hlm(const Orbit &o, int n, double dt) {
  Waveform_lm *h = nullptr;
  Waveform_lm_alloc(&h, n, "hlm");
  WavPtr p(h);
  for (int i = 0; i < n; i++) {
    const double t = i * dt;
    h->time[i] = t;
    for (int k = 0; k < KMAX; k++) {
      if (!h->kmask[k]) continue;
      h->ampli[k][i] = o.amp(k, t);
      h->phase[k][i] = MINDEX[k] * o.phi(t);
    }
  }
  return p;
}

double norm_l(int l) { return std::sqrt((double)((l + 2) * (l + 1) * l * (l - 1))); }

// Normalised amplitude, its derivative, frequency and its derivative of
// multipole k, with the five-point differences of the toolkit.
struct Observed {
  std::vector<double> A, dA, w, dw;
};
Observed observe(Waveform_lm *h, int k) {
  const int n = h->size;
  const double dt = h->time[1] - h->time[0];
  Observed o{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n),
             std::vector<double>(n)};
  for (int i = 0; i < n; i++) o.A[i] = std::fabs(h->ampli[k][i]) / norm_l(LINDEX[k]);
  D0(o.A.data(), dt, n, o.dA.data());
  D0(h->phase[k], dt, n, o.w.data());
  D0(o.w.data(), dt, n, o.dw.data());
  return o;
}

struct Targets {
  double A, dA, w, dw;
};

// The sample where all four observed quantities equal the targets to
// rounding (-1 if none, -2 if several). Where the two amplitude functions
// are degenerate at the matching sample only the value of the amplitude is
// matched (slope = false: its slope is not compared).
int matched_sample(const Observed &o, const Targets &T, bool slope = true) {
  int found = -1;
  for (size_t i = 0; i < o.A.size(); i++) {
    const bool hit = std::fabs(o.A[i] - T.A) < kTight * std::fabs(T.A) + 1e-14 &&
                     (!slope || std::fabs(o.dA[i] - T.dA) < 1e-10) &&
                     std::fabs(o.w[i] - T.w) < 1e-10 &&
                     std::fabs(o.dw[i] - T.dw) < 1e-10;
    if (hit) found = (found == -1) ? (int)i : -2;
  }
  return found;
}

Targets targets_22(Dynamics *d) {
  Targets T;
  eob_nqc_point(d, &T.A, &T.dA, &T.w, &T.dw);
  return T;
}

// Runs the (2,2) window determination with window = whole run (the same
// orbit, two copies of the multipoles). Returns the matched sample.
struct Run22 {
  DynPtr dyn;
  WavPtr win, run, hnqc;
};
Run22 run_22(const Orbit &o, int n, double dt) {
  Run22 R{make_dyn(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt)};
  eob_wav_hlmNQC_find_a1a2a3_mrg_22(R.dyn.get(), R.win.get(), R.hnqc.get(), R.dyn.get(),
                                    R.run.get());
  return R;
}

// ---------------------------------------------------------------------------
// NQC determination
// ---------------------------------------------------------------------------

// The core property: after the correction the (2,2) multipole meets its four
// targets at the matching sample, the window and the run are corrected
// alike, and the factors are those stored in hnqc.
TEST(NqcMerger, MeetsTargetsAtMatchingSample) {
  RunState s;
  Orbit o;
  const int n = 241;
  const double dt = 0.5;
  Run22 R = run_22(o, n, dt);
  const Targets T = targets_22(R.dyn.get());
  const Observed ob = observe(R.win.get(), 1);
  // Peak at t = 90 (sample 180), t_NQC = 89 = t[178]: j* = 179, match 177.
  EXPECT_EQ(matched_sample(ob, T), 177);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(R.hnqc->time[i], R.win->time[i]);
    EXPECT_NEAR(R.run->ampli[1][i], R.win->ampli[1][i], 1e-14);
    EXPECT_NEAR(R.run->phase[1][i], R.win->phase[1][i], 1e-12);
    EXPECT_NEAR(R.win->ampli[1][i], o.amp(1, i * dt) * R.hnqc->ampli[1][i], 1e-14);
    EXPECT_NEAR(R.win->phase[1][i], 2. * o.phi(i * dt) - R.hnqc->phase[1][i], 1e-11);
  }
  EXPECT_EQ(nNegAmp[1], 0);
}

// Corrected once, the series already meets the targets: a second pass finds
// all four coefficients zero (factor 1, no phase correction).
TEST(NqcMerger, SecondPassFindsNothingToCorrect) {
  RunState s;
  Orbit o;
  const int n = 241;
  const double dt = 0.5;
  Run22 R = run_22(o, n, dt);
  WavPtr hnqc2 = make_hlm(o, n, dt);
  eob_wav_hlmNQC_find_a1a2a3_mrg_22(R.dyn.get(), R.win.get(), hnqc2.get(), R.dyn.get(),
                                    R.run.get());
  for (int i = 0; i < n; i++) {
    EXPECT_NEAR(hnqc2->ampli[1][i], 1., 1e-8) << i;
    EXPECT_NEAR(hnqc2->phase[1][i], 0., 1e-8) << i;
  }
}

// Matching-sample rules and the backward scan of the frequency peak, seen
// through the sample where the corrected multipole meets its targets.
TEST(NqcMerger, MatchingSampleRules) {
  RunState s;
  const double dt = 0.4;
  {  // t_NQC between samples: peak 90 = t[225], t_NQC = 89 in (t[222], t[223])
    Orbit o;
    Run22 R = run_22(o, 300, dt);
    EXPECT_EQ(matched_sample(observe(R.win.get(), 1), targets_22(R.dyn.get())), 221);
  }
  {  // frequency falling throughout: peak at 0, t_NQC < t[0]: match at 0
     // (where n1 and n2 are degenerate: the value alone is matched)
    Orbit o;
    o.tp = -30.;
    o.w = 40.;
    Run22 R = run_22(o, 200, dt);
    EXPECT_EQ(matched_sample(observe(R.win.get(), 1), targets_22(R.dyn.get()), false), 0);
  }
}

TEST(NqcMerger, BackwardPeakScanSkipsSecondToLastSample) {
  RunState s;
  const int n = 241;
  const double dt = 0.5;
  Orbit o;
  Run22 R{make_dyn(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt)};
  // A late rise after the true peak, with O[n-2] the largest value of all:
  // the scan keeps the last sample because O[n-1] > O[n-3].
  double *O = R.dyn->data[EOB_OMGORB];
  O[n - 3] = 0.30;
  O[n - 2] = 0.40;
  O[n - 1] = 0.31;
  eob_wav_hlmNQC_find_a1a2a3_mrg_22(R.dyn.get(), R.win.get(), R.hnqc.get(), R.dyn.get(),
                                    R.run.get());
  // t_pk = t[240] = 120, t_NQC = 119 = t[238]: j* = 239, match 237 (this
  // late, n1 and n2 of the test orbit are nearly degenerate: value only).
  EXPECT_EQ(matched_sample(observe(R.win.get(), 1), targets_22(R.dyn.get()), false), n - 4);

  // With O[n-1] < O[n-3] the scan walks back to the interior peak.
  Run22 R2{make_dyn(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt)};
  R2.dyn->data[EOB_OMGORB][n - 2] = 0.40;
  eob_wav_hlmNQC_find_a1a2a3_mrg_22(R2.dyn.get(), R2.win.get(), R2.hnqc.get(), R2.dyn.get(),
                                    R2.run.get());
  EXPECT_EQ(matched_sample(observe(R2.win.get(), 1), targets_22(R2.dyn.get())), 177);
}

// Near the light ring of rapidly spinning binaries the two amplitude
// functions turn proportional at the matching sample (n2/n1 stationary):
// the value-and-slope solution is two huge terms that cancel there only.
// The correction must still meet the value target, and before the matching
// sample it must stay a next-to-quasi-circular correction, no larger than
// where it is matched. The table gives how nearly degenerate the pair is
// at the match (d = d/dt of n2/n1 there, relative) and how fast the ratio
// drifts away from it (e); the 2 x 2 solution of the first rows grew the
// factor to 10^2-10^4 before the match.
TEST(NqcMerger, DegenerateAmplitudeFunctionsStayBounded) {
  RunState s;
  const int n = 241;
  const double dt = 0.5, tm = 88.5;  // peak at 90, match at sample 177
  struct Case {
    double d, e;
  } cases[] = {{1e-4, 1e-3}, {1e-3, 1e-3}, {1e-5, 3e-4}, {3e-3, 2e-3}};
  for (const Case &c : cases) {
    Orbit o;
    Run22 R{make_dyn(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt)};
    for (int i = 0; i < n; i++) {
      const double t = i * dt, x = t - tm, rO = o.r(t) * o.Omg(t);
      const double n1 = std::pow(o.prstar(t) / rO, 2);
      const double n2 = -0.3 * n1 * (1. + c.d * x + c.e * x * x);
      R.dyn->data[EOB_DDOTR][i] = n2 * o.r(t) * o.Omg(t) * o.Omg(t);
    }
    eob_wav_hlmNQC_find_a1a2a3_mrg_22(R.dyn.get(), R.win.get(), R.hnqc.get(), R.dyn.get(),
                                      R.run.get());
    const Targets T = targets_22(R.dyn.get());
    const Observed ob = observe(R.win.get(), 1);
    const int j = 177;
    EXPECT_NEAR(ob.A[j], T.A, kTight * T.A) << c.d;
    const double fj = std::fabs(R.hnqc->ampli[1][j] - 1.);
    for (int i = 0; i <= j; i++)
      ASSERT_LE(std::fabs(R.hnqc->ampli[1][i] - 1.), 1.05 * fj + 1e-3) << c.d << " i=" << i;
  }
}

// Eccentric runs weight the correction by a sigmoid that is 1 at the
// matching sample and switches the correction off long before merger.
TEST(NqcMerger, SigmoidWeightOfEccentricRuns) {
  RunState s;
  s.p.alpha_sigmoid_NQC = 0.5;
  s.p.delta_t0_sigmoid_NQC = 20.;
  Orbit o;
  const int n = 241;
  const double dt = 0.5;
  Run22 C = run_22(o, n, dt);
  Run22 E{make_dyn(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt), make_hlm(o, n, dt)};
  E.dyn->ecc = 0.1;
  eob_wav_hlmNQC_find_a1a2a3_mrg_22(E.dyn.get(), E.win.get(), E.hnqc.get(), E.dyn.get(),
                                    E.run.get());
  const int j = 177;
  EXPECT_NEAR(E.hnqc->ampli[1][j], C.hnqc->ampli[1][j], 1e-12);
  EXPECT_NEAR(E.hnqc->phase[1][j], C.hnqc->phase[1][j], 1e-12);
  // The weight changes the derivatives, not the value at the matching sample.
  EXPECT_NEAR(observe(E.win.get(), 1).A[j], targets_22(E.dyn.get()).A, 1e-12);
  // t = 0 is 69 M before the sigmoid's centre: weight ~ e^{-34}.
  EXPECT_GT(std::fabs(C.hnqc->ampli[1][0] - 1.), 1e-6);
  EXPECT_LT(std::fabs(E.hnqc->ampli[1][0] - 1.), 1e-12);
  EXPECT_LT(std::fabs(E.hnqc->phase[1][0]), 1e-12);
  // The whole run gets the same weighted factors.
  for (int i = 0; i < n; i++) EXPECT_NEAR(E.run->ampli[1][i], E.win->ampli[1][i], 1e-14);
}

// The whole-run amplitude's first sample decides the sign flag.
TEST(NqcMerger, NegativeAmplitudeFlag) {
  RunState s;
  Orbit o;
  Run22 R{make_dyn(o, 241, 0.5), make_hlm(o, 241, 0.5), make_hlm(o, 241, 0.5),
          make_hlm(o, 241, 0.5)};
  for (int i = 0; i < 241; i++) R.run->ampli[1][i] *= -1.;
  eob_wav_hlmNQC_find_a1a2a3_mrg_22(R.dyn.get(), R.win.get(), R.hnqc.get(), R.dyn.get(),
                                    R.run.get());
  EXPECT_EQ(nNegAmp[1], 1);
}

// The targets taken from the template are its value and time derivatives
// 2M after the peak (checked against centred differences of the template).
TEST(NqcMerger, PostPeakTargetsAreTemplateDerivatives) {
  const double Mbh = 0.95;
  const double c[8] = {0.12, 0.09, -0.4, 0.21, -0.3, 0.18, 1.7, 0.9};
  const double alpha1 = 0.085, omega1 = 0.53;
  Targets T;
  eob_nqc_point_postpeak(Mbh, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], alpha1, omega1, &T.A,
                         &T.dA, &T.w, &T.dw);
  auto psi = [&](double x, int i) {
    double p[2];
    eob_wav_ringdown_template(x, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], alpha1, omega1, p);
    return p[i];
  };
  const double x = 2. / Mbh, h = 1e-3;
  EXPECT_NEAR(T.A, psi(x, 0), 1e-15);
  EXPECT_NEAR(T.dA, (psi(x + h, 0) - psi(x - h, 0)) / (2. * h) / Mbh, 1e-7);
  EXPECT_NEAR(T.w, (psi(x + h, 1) - psi(x - h, 1)) / (2. * h) / Mbh, 1e-7);
  EXPECT_NEAR(T.dw, (psi(x + h, 1) - 2. * psi(x, 1) + psi(x - h, 1)) / (h * h) / (Mbh * Mbh), 1e-5);
}

// The piecewise (2,2) target fits join across the boundaries of their mass
// ranges (a misplaced digit in a leading coefficient would not).
TEST(NqcMerger, TargetFitsJoinAcrossRanges) {
  auto at = [](double nu, bool hm) {
    Dynamics d{};
    d.nu = nu;
    d.X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu));
    d.X2 = 1. - d.X1;
    Targets T{};
    if (hm) {
      double A[KMAX] = {0.}, dA[KMAX] = {0.}, w[KMAX] = {0.}, dw[KMAX] = {0.};
      eob_nqc_point_HM(&d, A, dA, w, dw);
      T = {A[1], dA[1], w[1], dw[1]};
    } else {
      eob_nqc_point(&d, &T.A, &T.dA, &T.w, &T.dw);
    }
    return T;
  };
  const double eps = 1e-9;
  for (double nub : {0.16, 0.2485}) {
    const Targets lo = at(nub, false), hi = at(nub + eps, false);
    EXPECT_NEAR(lo.A / hi.A, 1., 0.01) << nub;
    EXPECT_NEAR(lo.w / hi.w, 1., 0.015) << nub;
    EXPECT_NEAR(lo.dw / hi.dw, 1., 0.05) << nub;
    EXPECT_NEAR(lo.dA / hi.dA, 1., 0.1) << nub;
  }
  const Targets lo = at(0.16, true), hi = at(0.16 + eps, true);
  EXPECT_NEAR(lo.A / hi.A, 1., 0.01);
  EXPECT_NEAR(lo.w / hi.w, 1., 0.02);
  EXPECT_NEAR(lo.dw / hi.dw, 1., 0.01);

  // The higher-multipole (2,2) targets with spins: all four join at
  // nu = 0.16 to the accuracy of the fits (the frequency derivatives
  // differ by up to 4%, the amplitude derivative, a small quantity, by up
  // to 11%); 2M after the peak the amplitude falls, also without spins.
  for (double chi : {-0.9, -0.5, 0., 0.5, 0.9}) {
    auto hm_at = [&](double nu) {
      Dynamics d{};
      d.nu = nu;
      d.X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu));
      d.X2 = 1. - d.X1;
      d.chi1 = d.chi2 = chi;
      d.a1 = d.X1 * chi;
      d.a2 = d.X2 * chi;
      double A[KMAX] = {0.}, dA[KMAX] = {0.}, w[KMAX] = {0.}, dw[KMAX] = {0.};
      eob_nqc_point_HM(&d, A, dA, w, dw);
      return Targets{A[1], dA[1], w[1], dw[1]};
    };
    const Targets l = hm_at(0.16), h = hm_at(0.16 + eps);
    EXPECT_NEAR(l.A / h.A, 1., 0.01) << chi;
    EXPECT_NEAR(l.w / h.w, 1., 0.03) << chi;
    EXPECT_NEAR(l.dw / h.dw, 1., 0.05) << chi;
    EXPECT_LT(l.dA, 0.) << chi;
    EXPECT_NEAR(l.dA / h.dA, 1., 0.15) << chi;
  }
}

TEST(NqcMerger, TimeShiftAndDelays) {
  struct Case {
    double nu, chi1, dt;
  } cases[] = {{0.25, 0.9, 1.}, {0.05, -0.95, 4.}, {0.07, -0.85, 4.}, {0.09, -0.85, 1.},
               {8. / 81., -0.95, 1.}};
  for (const Case &c : cases) EXPECT_EQ(eob_nqc_timeshift(c.nu, c.chi1), c.dt) << c.nu << " " << c.chi1;

  // Every entry without a fit is 0 (also (2,2), the reference).
  for (int spins : {0, 1}) {
    Dynamics d{};
    d.nu = 2. / 9.;
    d.X1 = 2. / 3.;
    d.X2 = 1. / 3.;
    d.use_spins = spins;
    double Dt[KMAX];
    eob_nqc_deltat_lm(&d, Dt);
    for (int k = 0; k < KMAX; k++) {
      const bool has = (k <= 8 && k != 1) || k == 13;
      if (has)
        EXPECT_NE(Dt[k], 0.) << "k=" << k;
      else
        EXPECT_EQ(Dt[k], 0.) << "k=" << k;
    }
  }
}

// Higher multipoles: each meets its own targets at its own matching sample.
// Every multipole with a ringdown template but (2,2) takes its four targets
// from the template 2M after its peak; (2,2) and (3,1), (4,1) (no template
// with spins) keep their fits. The NQC point t_NQC + Dt_lm is held in
// [t_NQC + Dt - 3, t_NQC + 1]: the (4,1), fitted 11.5 M after t_NQC, is
// matched 1 M after it, at the orbital-frequency peak.
TEST(NqcMerger, HigherMultipolesMeetTheirTargets) {
  RunState s({0, 1, 2, 3, 4, 5, 8});
  Orbit o;
  o.tp = 100.;
  const int n = 221;
  const double dt = 0.5;
  DynPtr dyn = make_dyn(o, n, dt);
  WavPtr win = make_hlm(o, n, dt), run = make_hlm(o, n, dt), hnqc = make_hlm(o, n, dt);
  eob_wav_hlmNQC_find_a1a2a3_mrg_HM(dyn.get(), win.get(), hnqc.get(), dyn.get(), run.get());

  double c[10][KMAX];
  QNMHybridFitCab_HM(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1 + dyn->a2, dyn->Mbhf,
                     dyn->abhf, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
  double A[KMAX] = {0.}, dA[KMAX] = {0.}, w[KMAX] = {0.}, dw[KMAX] = {0.};
  eob_nqc_point_HM(dyn.get(), A, dA, w, dw);
  for (int k : {0, 3, 4, 8}) {
    ASSERT_NE(c[8][k], 0.) << k;  // a template
    const double nl = norm_l(LINDEX[k]);
    eob_nqc_point_postpeak(dyn->Mbhf, c[0][k] / nl, c[1][k], c[2][k], c[3][k] / nl, c[4][k],
                           c[5][k], c[6][k], c[7][k], c[8][k], c[9][k], &A[k], &dA[k], &w[k], &dw[k]);
  }
  double Dt[KMAX];
  eob_nqc_deltat_lm(dyn.get(), Dt);
  EXPECT_GT(Dt[5], 10.);
  const double tNQC = 100. - 1.;
  for (int k : {0, 1, 2, 3, 4, 5, 8}) {
    // The (3,1), matched 3 M before the peak of the test orbit, has nearly
    // degenerate amplitude functions there: its slope is only partly met.
    const int j = matched_sample(observe(win.get(), k), {A[k], dA[k], w[k], dw[k]}, k != 2);
    const double tlm = tNQC + std::fmin(std::fmax(Dt[k], 1. - 3.), 1.);
    EXPECT_EQ(j, (int)std::ceil(tlm / dt - 1e-12)) << "k=" << k;
  }
}

// The coefficient file: header, one line per multipole as the variant
// prescribes, and coefficients that reproduce the stored factors.
TEST(NqcMerger, CoefficientFile) {
  RunState s({0, 1, 4});
  test_helpers::TempDir tmp("orvalis_merger");
  ASSERT_FALSE(tmp.path.empty());
  const char *dir = tmp.c_str();
  std::snprintf(s.p.output_dir, STRLEN, "%s", dir);
  s.p.output_nqc_coefs = 1;
  const std::string path = std::string(dir) + "/nqc_coefs.txt";
  Orbit o;
  const int n = 241;
  const double dt = 0.5;

  auto data_lines = [&](std::vector<std::vector<double>> *rows) {
    std::ifstream in(path);
    std::string line;
    int hdr = 0;
    rows->clear();
    while (std::getline(in, line)) {
      if (line[0] == '#') {
        hdr++;
        continue;
      }
      std::istringstream ss(line);
      std::vector<double> v;
      double x;
      while (ss >> x) v.push_back(x);
      rows->push_back(v);
    }
    return hdr;
  };
  std::vector<std::vector<double>> rows;

  Run22 R = run_22(o, n, dt);
  ASSERT_EQ(data_lines(&rows), 2);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 7u);
  EXPECT_EQ(rows[0][0], 1.);
  EXPECT_EQ(rows[0][1], 2.);
  EXPECT_EQ(rows[0][2], 2.);
  // factor = 1 + a1 n1 + a2 n2, phase = b1 n4 + b2 n5 at a sample (%e keeps 7 digits)
  const int i = 150;
  const double t = i * dt, rO = o.r(t) * o.Omg(t), n4 = o.prstar(t) / rO;
  const double n1 = n4 * n4, n2 = o.ddotr(t) / (o.r(t) * o.Omg(t) * o.Omg(t)), n5 = n4 * rO * rO;
  EXPECT_NEAR(1. + rows[0][3] * n1 + rows[0][4] * n2, R.hnqc->ampli[1][i], 1e-6);
  EXPECT_NEAR(rows[0][5] * n4 + rows[0][6] * n5, R.hnqc->phase[1][i], 1e-6);

  {  // HM window: one line per multipole of the mask, increasing k
    DynPtr dyn = make_dyn(o, n, dt);
    WavPtr win = make_hlm(o, n, dt), run = make_hlm(o, n, dt), hn = make_hlm(o, n, dt);
    eob_wav_hlmNQC_find_a1a2a3_mrg_HM(dyn.get(), win.get(), hn.get(), dyn.get(), run.get());
    data_lines(&rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], 0.);
    EXPECT_EQ(rows[1][0], 1.);
    EXPECT_EQ(rows[2][0], 4.);
    // Every multipole has the basis of the (2,2).
    const struct {
      int row, k;
      double m2, m5;
    } basis[] = {{0, 0, n2, n5}, {1, 1, n2, n5}, {2, 4, n2, n5}};
    for (const auto &b : basis) {
      const std::vector<double> &c = rows[b.row];
      EXPECT_NEAR(1. + c[3] * n1 + c[4] * b.m2, hn->ampli[b.k][i], 1e-6) << b.k;
      EXPECT_NEAR(c[5] * n4 + c[6] * b.m5, hn->phase[b.k][i], 1e-6) << b.k;
    }
  }
  {  // whole series: always 35 lines, zeros where nothing was processed
    DynPtr dyn = make_dyn(o, n, dt);
    WavPtr h = make_hlm(o, n, dt), hn = make_hlm(o, n, dt);
    eob_wav_hlmNQC_find_a1a2a3(dyn.get(), h.get(), hn.get());
    data_lines(&rows);
    ASSERT_EQ(rows.size(), 35u);
    for (int k = 0; k < KMAX; k++) {
      EXPECT_EQ(rows[k][0], k);
      EXPECT_EQ(rows[k][1], LINDEX[k]);
      EXPECT_EQ(rows[k][2], MINDEX[k]);
      if (k != 0 && k != 1 && k != 4) {
        for (int c = 3; c < 7; c++) EXPECT_EQ(rows[k][c], 0.) << k;
      }
    }
  }
  std::remove(path.c_str());
  rmdir(dir);
}

// A file that cannot be created, or a directory name too long for a path,
// is a fatal error naming the path, and leaves the multipoles untouched.
TEST(NqcMerger, CoefficientFileErrors) {
  RunState s;
  s.p.output_nqc_coefs = 1;
  Orbit o;
  const int n = 241;
  const double dt = 0.5;
  std::snprintf(s.p.output_dir, STRLEN, "%s", "/nonexistent_orvalis_dir/sub");
  {
    DynPtr dyn = make_dyn(o, n, dt);
    WavPtr win = make_hlm(o, n, dt), run = make_hlm(o, n, dt), hn = make_hlm(o, n, dt);
    EXPECT_FATAL(
        eob_wav_hlmNQC_find_a1a2a3_mrg_22(dyn.get(), win.get(), hn.get(), dyn.get(), run.get()),
        "/nonexistent_orvalis_dir/sub/nqc_coefs.txt");
    EXPECT_EQ(win->ampli[1][177], o.amp(1, 177 * dt));
    EXPECT_EQ(run->phase[1][177], 2. * o.phi(177 * dt));
  }
  std::memset(s.p.output_dir, 'a', STRLEN - 1);
  s.p.output_dir[STRLEN - 1] = '\0';
  {
    DynPtr dyn = make_dyn(o, n, dt);
    WavPtr h = make_hlm(o, n, dt), hn = make_hlm(o, n, dt);
    EXPECT_FATAL(eob_wav_hlmNQC_find_a1a2a3(dyn.get(), h.get(), hn.get()), "path too long");
  }
}

// ---------------------------------------------------------------------------
// Ringdown
// ---------------------------------------------------------------------------

// Whole run of N samples extended by `ext` ringdown samples (same step).
struct RdRun {
  DynPtr dyn;
  WavPtr hlm;
};
RdRun make_rd(const Orbit &o, int N, int ext, double dt, double q, double chi) {
  RdRun R{make_dyn(o, N, dt, q, chi), make_hlm(o, N + ext, dt)};
  return R;
}

struct Coefs {
  double c[10][KMAX];
  void hm(Dynamics *d) {
    QNMHybridFitCab_HM(d->nu, d->X1, d->X2, d->chi1, d->chi2, d->a1 + d->a2, d->Mbhf, d->abhf, c[0],
                       c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
  }
  void tmpl(int k, double x, double *psi) const {
    eob_wav_ringdown_template(x, c[0][k], c[1][k], c[2][k], c[3][k], c[4][k], c[5][k], c[6][k],
                              c[7][k], c[8][k], c[9][k], psi);
  }
};

// Late in the ringdown the (2,2) multipole rings at the fundamental
// quasi-normal mode of the remnant: dphi/dt -> omega_220/Mbhf and
// -d ln A/dt -> alpha_220/Mbhf (Schwarzschild values of Leaver 1985 for a
// non-spinning remnant; the Kerr fit for a spinning one).
TEST(Ringdown, LateRingdownIsTheFundamentalQnm) {
  RunState s;
  Orbit o;
  const int N = 241, ext = 600;
  const double dt = 0.5;
  for (double abh : {0., 0.69}) {
    RdRun R = make_rd(o, N, ext, dt, 2., 0.);
    R.dyn->abhf = abh;
    R.dyn->Mbhf = 0.96;
    eob_wav_ringdown_HM(R.dyn.get(), R.hlm.get());
    double a21[KMAX], a1[KMAX], w1[KMAX];
    QNM_coefs(abh, a21, a1, w1);
    double wexp = w1[1], aexp = a1[1];
    if (abh == 0.) {
      EXPECT_NEAR(w1[1], 0.373672, 2e-4);
      EXPECT_NEAR(a1[1], 0.088962, 2e-4);
    }
    const int i = N + ext - 60;  // about 180 M after the peak
    const double *ph = R.hlm->phase[1], *A = R.hlm->ampli[1];
    const double w = (ph[i + 1] - ph[i - 1]) / (2. * dt);
    const double a = -(std::log(A[i + 1]) - std::log(A[i - 1])) / (2. * dt);
    EXPECT_NEAR(w * R.dyn->Mbhf / wexp, 1., 1e-4) << abh;
    EXPECT_NEAR(a * R.dyn->Mbhf / aexp, 1., 1e-4) << abh;
  }
}

// Attachment: a multipole that already is the template (with any phase
// offset) comes out unchanged, so the ringdown joins it continuously in
// amplitude and phase; the samples before the attachment are untouched.
TEST(Ringdown, TemplateInputIsReproduced) {
  RunState s({1, 3});
  Orbit o;
  const int N = 241, ext = 300;
  const double dt = 0.5;
  RdRun R = make_rd(o, N, ext, dt, 2., 0.1);
  Dynamics *d = R.dyn.get();
  Waveform_lm *h = R.hlm.get();
  Coefs C;
  C.hm(d);
  double Dt[KMAX];
  eob_nqc_deltat_lm(d, Dt);
  for (int k : {1, 3}) {
    // peak of multipole k: t_pk - Dt - 2 + Dt_lm, t_pk = 90
    const double tk = 90. - 1. - 2. + Dt[k];
    const int ik = (int)std::ceil(tk / dt - 1e-12);
    for (int i = 0; i < N + ext; i++) {
      double psi[2];
      C.tmpl(k, (i * dt - ik * dt) / d->Mbhf, psi);
      h->ampli[k][i] = psi[0];
      h->phase[k][i] = psi[1] + 1.234 * k;
    }
  }
  std::vector<double> A1(h->ampli[1], h->ampli[1] + N + ext), P1(h->phase[1], h->phase[1] + N + ext);
  eob_wav_ringdown_HM(d, h);
  for (int i = 0; i < N + ext; i++) {
    EXPECT_NEAR(h->ampli[1][i], A1[i], 1e-13) << i;
    EXPECT_NEAR(h->phase[1][i], P1[i], 1e-10) << i;
  }
}

// The full chain on one run: NQC factors from the template targets make
// the (2,1) multipole agree with the template at the attachment sample,
// so after the ringdown its amplitude and frequency are continuous there.
TEST(Ringdown, NqcThenRingdownIsContinuous) {
  RunState s({0, 1});
  Orbit o;
  const int N = 241, ext = 200;
  const double dt = 0.5;
  DynPtr dyn = make_dyn(o, N, dt, 2., 0.);
  WavPtr run = make_hlm(o, N, dt), hn = make_hlm(o, N, dt);
  eob_wav_hlmNQC_find_a1a2a3(dyn.get(), run.get(), hn.get());
  const Observed before = observe(run.get(), 0);

  WavPtr h = make_hlm(o, N + ext, dt);
  for (int i = 0; i < N; i++) {
    h->ampli[0][i] = run->ampli[0][i];
    h->phase[0][i] = run->phase[0][i];
  }
  eob_wav_ringdown_HM(dyn.get(), h.get());

  double Dt[KMAX];
  eob_nqc_deltat_lm(dyn.get(), Dt);
  const double Dt21 = std::fmin(std::fmax(Dt[0], -2.), 1.);  // as held at merger
  const int ik = (int)std::ceil((90. - 3. + Dt21) / dt - 1e-12);
  const int j = ik + 4;  // floor(4/Mbhf) = 4 samples of 0.5 M: the NQC matching sample
  EXPECT_NEAR(h->ampli[0][j] / run->ampli[0][j], 1., 1e-10);
  EXPECT_NEAR(h->phase[0][j], run->phase[0][j], 1e-10);
  EXPECT_EQ(h->ampli[0][j - 2], run->ampli[0][j - 2]);
  const double w_rd = (h->phase[0][j + 1] - h->phase[0][j - 1]) / (2. * dt);
  EXPECT_NEAR(w_rd / before.w[j], 1., 1e-3);
  const double dA_rd = (h->ampli[0][j + 1] - h->ampli[0][j - 1]) / (2. * dt) / norm_l(2);
  EXPECT_NEAR(dA_rd, before.dA[j], 1e-3 * std::fabs(before.A[j]));
}

TEST(Ringdown, SignFlagAndEqualMassOddModes) {
  RunState s({0, 1, 4});
  Orbit o;
  const int N = 241, ext = 100;
  const double dt = 0.5;
  RdRun R0 = make_rd(o, N, ext, dt, 1., 0.3), R1 = make_rd(o, N, ext, dt, 1., 0.3);
  for (int k = 0; k < KMAX; k++) nNegAmp[k] = 0;
  eob_wav_ringdown_HM(R0.dyn.get(), R0.hlm.get());
  nNegAmp[1] = 1;
  eob_wav_ringdown_HM(R1.dyn.get(), R1.hlm.get());
  const int last = N + ext - 1;
  EXPECT_GT(R0.hlm->ampli[1][last], 0.);
  EXPECT_EQ(R1.hlm->ampli[1][last], -R0.hlm->ampli[1][last]);
  // Equal masses and spins: no odd-m template; zero amplitude, constant phase.
  for (int k : {0, 4}) {
    const double *A = R0.hlm->ampli[k], *P = R0.hlm->phase[k];
    EXPECT_EQ(A[last], 0.) << k;
    EXPECT_EQ(P[last], P[last - 50]) << k;
    EXPECT_GT(A[100], 0.) << k;  // the inspiral is left alone
  }
}

// When the attachment would fall after the last EOB sample, it is that
// sample: the phase is matched there and everything from N - 2 on rewritten.
TEST(Ringdown, AttachmentCappedAtLastDynamicsSample) {
  RunState s;
  Orbit o;
  o.tp = 200.;  // frequency still rising at the end of the run
  o.w = 60.;
  const int N = 241, ext = 100;
  const double dt = 0.5;
  RdRun R = make_rd(o, N, ext, dt, 2., 0.);
  R.dyn->Mbhf = 0.5;  // 8 samples from the peak to the attachment
  std::vector<double> P(R.hlm->phase[1], R.hlm->phase[1] + N + ext);
  std::vector<double> A(R.hlm->ampli[1], R.hlm->ampli[1] + N + ext);
  eob_wav_ringdown_HM(R.dyn.get(), R.hlm.get());
  EXPECT_EQ(R.hlm->ampli[1][N - 3], A[N - 3]);
  EXPECT_NE(R.hlm->ampli[1][N - 2], A[N - 2]);
  EXPECT_NEAR(R.hlm->phase[1][N - 1], P[N - 1], 1e-10);
}

// The earlier ringdown: continuous phase at its attachment, QNM ringing late,
// a peak at the last sample handled by extrapolation, and a peak too close
// to the start of the series is fatal.
TEST(Ringdown, EarlierVariant) {
  RunState s({1});
  s.p.use_spins = 0;
  Orbit o;
  const int N = 241, ext = 400;
  const double dt = 0.5;
  // Interior peak; the true peak just after the end (the last sample is the
  // series' peak, the stencil is completed by extrapolation).
  for (double tp : {90., 120.4}) {
    o.tp = tp;
    RdRun R = make_rd(o, N, ext, dt, 2., 0.);
    R.dyn->use_spins = 0;
    std::vector<double> P(R.hlm->phase[1], R.hlm->phase[1] + N + ext);
    eob_wav_ringdown_v1(R.dyn.get(), R.hlm.get());
    int j = -1;  // the attachment: first rewritten sample
    for (int i = 0; i < N + ext && j < 0; i++)
      if (R.hlm->ampli[1][i] != o.amp(1, i * dt)) j = i;
    ASSERT_GT(j, 0) << tp;
    if (tp == 90.) {
      // symmetric peak on a sample: t_max = 90, template origin 87, attachment
      // time 89: one sample before the last sample earlier than 89
      EXPECT_EQ(j, 176);
    }
    EXPECT_NEAR(R.hlm->phase[1][j], P[j], 1e-10) << tp;
    double sig[10][KMAX];
    QNMHybridFitCab(R.dyn->nu, R.dyn->X1, R.dyn->X2, 0., 0., 0., R.dyn->Mbhf, R.dyn->abhf, sig[0],
                    sig[1], sig[2], sig[3], sig[4], sig[5], sig[6], sig[7], sig[8], sig[9]);
    const int i = N + ext - 20;
    const double w = (R.hlm->phase[1][i + 1] - R.hlm->phase[1][i - 1]) / (2. * dt);
    EXPECT_NEAR(w * R.dyn->Mbhf / sig[9][1], 1., 1e-3) << tp;
  }
  o.tp = -50.;  // frequency falling throughout: the peak is sample 0
  o.w = 60.;
  RdRun R = make_rd(o, N, ext, dt, 2., 0.);
  try {
    eob_wav_ringdown_v1(R.dyn.get(), R.hlm.get());
    FAIL() << "no error";
  } catch (const FatalError &e) {
    EXPECT_NE(std::string(e.what()).find("Wrong counting (ni)"), std::string::npos);
  }
}

}  // namespace
