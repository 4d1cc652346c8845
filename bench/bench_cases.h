// Settings shared by the end-to-end benchmarks (bench_table, bench_runs):
// the physical-unit binaries they time.
#pragma once

#include "Orvalis.h"

namespace bench {

// A binary of total mass M [M_sun] from f0 [Hz], sampled at 4096 Hz, at
// 100 Mpc.
inline void physical(EOBParameters *p, double M, double f0) {
  p->use_geometric_units = 0;
  p->M = M;
  p->initial_frequency = f0;
  p->srate_interp = 4096.;
  p->distance = 100.;
}

// The 1.35 + 1.35 M_sun neutron-star binary, Lambda = 400, from f0 [Hz].
inline void bns(EOBParameters *p, double f0) {
  physical(p, 2.7, f0);
  p->LambdaAl2 = p->LambdaBl2 = 400.;
}

// Every multipole: the explicit list k = 0..34 (the list {-1} selects no
// multipole series at all).
inline void all_modes(EOBParameters *p) {
  int all[KMAX];
  for (int k = 0; k < KMAX; k++) all[k] = k;
  EOBParameters_set_mode_lm(p, all, KMAX);
}

}  // namespace bench
