// Micro-benchmarks of the per-step ingredients: these run at every
// right-hand-side evaluation (the flux, the spinning Hamiltonian) or at every
// stored sample (the 35 multipoles) of a run with tens of thousands of steps.
//
//   make bench
#include <benchmark/benchmark.h>

#include <cmath>

#include "Orvalis.h"
#include "internal/Containers.h"
#include "internal/Dynamics.h"
#include "internal/Flux.h"
#include "internal/Metric.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"

namespace {

// A configured equal-mass, spinning black-hole binary at r = 12: the record,
// its NQC tables and a dynamics state filled by one right-hand-side call.
struct Binary {
  Dynamics *dyn = nullptr;
  double y[4], dy[4];

  // EOBPars and NQC live outside this struct and are allocated here, so two Binary objects must
  // not be alive at once: the second would replace the first one's pointers. The record has to be
  // complete before eob_set_params, and dyn takes its parameters only after that.
  explicit Binary(int use_flm = USEFLM_HM) {
    gsl_errors_install();
    EOBParameters_alloc(&EOBPars);
    EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
    EOBPars->q = 1.;
    EOBPars->chi1 = 0.5;
    EOBPars->chi2 = 0.3;
    EOBPars->use_flm = use_flm;
    int all[KMAX];
    for (int k = 0; k < KMAX; k++) all[k] = k;
    EOBParameters_set_mode_lm(EOBPars, all, KMAX);
    for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 1;
    eob_set_params(DEFAULT_PARS_BBH, 1);
    NQCdata_alloc(&NQC);
    eob_nqc_setcoefs(NQC);
    Dynamics_alloc(&dyn, 0, "dyn");
    Dynamics_set_params(dyn);
    const double r = 12.;
    y[EOB_EVOLVE_RAD] = r;
    y[EOB_EVOLVE_PHI] = 0.3;
    y[EOB_EVOLVE_PRSTAR] = -1e-4;
    // Angular momentum of a circular orbit around a non-spinning black hole of unit mass, which
    // needs r > 3. At r = 12 it is sqrt(144 / 9) = 4.
    y[EOB_EVOLVE_PPHI] = std::sqrt(r * r / (r - 3.));
    // store is raised for this single call, which fills the fields of dyn that BM_Flux35 passes
    // on, and is lowered before anything is timed.
    dyn->store = 1;
    eob_dyn_rhs_s(0., y, dy, dyn);
    dyn->store = 0;
  }
  // The two shared pointers outlive the object, so they are nulled and the next benchmark's Binary
  // starts afresh.
  ~Binary() {
    Dynamics_free(dyn);
    NQCdata_free(NQC);
    NQC = nullptr;
    EOBParameters_free(EOBPars);
    EOBPars = nullptr;
  }
};

void BM_Flux35(benchmark::State &state) {
  Binary b;
  Dynamics *d = b.dyn;
  // Computed outside the loop, so that the timed part is the flux call alone, with the same
  // arguments each time.
  const double x = d->v_phi * d->v_phi;
  for (auto _ : state) {
    double F = eob_flx_Flux_s(x, d->Omg, d->r_omega, d->E, d->Heff, d->jhat, d->r, d->prstar,
                              d->ddotr, d);
    benchmark::DoNotOptimize(F);
  }
}
BENCHMARK(BM_Flux35);

void BM_Multipoles35(benchmark::State &state) {
  Binary b;
  // Changed after the constructor has configured the record, so both arguments share the same
  // setup.
  EOBPars->use_speedytail = (int)state.range(0);
  Waveform_lm_t *h = nullptr;
  Waveform_lm_t_alloc(&h);
  for (auto _ : state) {
    eob_wav_hlm_circ(b.dyn, h);
    benchmark::DoNotOptimize(h->ampli[1]);
  }
  Waveform_lm_t_free(h);
  state.SetLabel(state.range(0) ? "fast tail" : "exact tail");
}
BENCHMARK(BM_Multipoles35)->Arg(0)->Arg(1);

void BM_SpinningHamiltonian(benchmark::State &state) {
  Binary b;
  Dynamics *d = b.dyn;
  // These momenta differ from the constructor's (4 and -1e-4): dyn supplies only the binary's
  // parameters here, not its orbital state.
  const double r = 12., pphi = 3.9, prstar = -1e-3;
  for (auto _ : state) {
    double A, B, dA, d2A, dB, d2B, rc, drc, d2rc;
    double H, Heff, Heff_orb, dr, dprs, dpph, d2prs;
    // The three calls are timed as one chain, because eob_ham_s needs A and dA from the metric and
    // rc and drc from eob_dyn_s_get_rc.
    eob_metric_s(r, d, &A, &B, &dA, &d2A, &dB, &d2B);
    eob_dyn_s_get_rc(r, d->nu, d->a1, d->a2, d->aK2, d->C_Q1, d->C_Q2, d->C_Oct1, d->C_Oct2,
                     d->C_Hex1, d->C_Hex2, d->use_tidal, &rc, &drc, &d2rc);
    eob_ham_s(d->nu, r, rc, drc, pphi, prstar, d->S, d->Sstar, d->chi1, d->chi2, d->X1, d->X2,
              d->aK2, d->cN3LO, A, dA, &H, &Heff, &Heff_orb, &dr, &dprs, &dpph, &d2prs);
    benchmark::DoNotOptimize(H);
    benchmark::DoNotOptimize(dr);
  }
}
BENCHMARK(BM_SpinningHamiltonian);

}  // namespace

BENCHMARK_MAIN();
