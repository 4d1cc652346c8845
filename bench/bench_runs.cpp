// End-to-end runs of the model: median wall time over repetitions and the
// peak resident memory of the process (one process per case, so the peak
// belongs to that case alone).
//
//   bench_runs <case> [repetitions]     (scripts/bench-runs runs them all)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Orvalis.h"
#include "bench_cases.h"

namespace {

// name is matched exactly against the command line; choice picks the default set, and set then
// overrides single fields of it.
struct Case {
  const char *name;
  int choice;
  std::function<void(EOBParameters *)> set;
};

using bench::all_modes;
using bench::bns;
using bench::physical;

const Case cases[] = {
    {"bbh_default", DEFAULT_PARS_BBH, [](EOBParameters *) {}},
    {"bbh_30+30_20Hz_4096Hz", DEFAULT_PARS_BBH,
     [](EOBParameters *p) {
       physical(p, 60., 20.);
       p->interp_uniform_grid = 1;
     }},
    {"bns_20Hz_4096Hz", DEFAULT_PARS_BNS,
     [](EOBParameters *p) {
       bns(p, 20.);
       p->interp_uniform_grid = 1;
     }},
    {"bns_10Hz_4096Hz", DEFAULT_PARS_BNS,
     [](EOBParameters *p) {
       bns(p, 10.);
       p->interp_uniform_grid = 1;
     }},
    {"bns_20Hz_allmodes", DEFAULT_PARS_BNS,
     [](EOBParameters *p) {
       bns(p, 20.);
       all_modes(p);
       p->interp_uniform_grid = 1;
     }},
    {"bns_20Hz_fd", DEFAULT_PARS_BNS,
     [](EOBParameters *p) {
       bns(p, 20.);
       p->domain = DOMAIN_FD_22;
       // A spacing of 1/256 Hz corresponds to a time span of 256 s.
       p->df = 1. / 256.;
     }},
    {"bns_10Hz_fd_allmodes", DEFAULT_PARS_BNS,
     [](EOBParameters *p) {
       bns(p, 10.);
       all_modes(p);
       p->domain = DOMAIN_FD_HM;
       // Four times finer than in the 20 Hz cases, a span of 1024 s: at leading order the inspiral
       // from 10 Hz lasts 2^(8/3), about 6.3, times longer.
       p->df = 1. / 1024.;
     }},
    {"ecc0.2_30+30_20Hz_4096Hz", DEFAULT_PARS_BBH,
     [](EOBParameters *p) {
       physical(p, 60., 20.);
       p->ecc = 0.2;
       p->interp_uniform_grid = 1;
     }},
    {"hyperbolic_scatter", DEFAULT_PARS_BBH,
     [](EOBParameters *p) {
       p->r_hyp = 1500.;
       p->H_hyp = 1.02;
       p->j_hyp = 4.5;
     }},
};

// Each repetition gets its own parameter record and results. The clock covers eob_set_params and
// EOBRun, but neither the filling of the record nor the release of the results, which happens
// after t1.
double run_once(const Case &c) {
  EOBParsScope pars;
  EOBParameters_defaults(c.choice, EOBPars);
  // Keeps the writing of the waveform file out of the timing; it comes before c.set, so a case
  // could still turn it on.
  EOBPars->output_hpc = 0;
  c.set(EOBPars);
  for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 1;
  const auto t0 = std::chrono::steady_clock::now();
  eob_set_params(c.choice, 1);
  RunResults out;
  int status = EOBRun(&out.hpc, &out.hfpc, &out.hmodes, &out.hfmodes, &out.dyn, c.choice, 1);
  const auto t1 = std::chrono::steady_clock::now();
  // A nonzero status is reported on stderr only; the elapsed time is returned all the same.
  if (status) std::fprintf(stderr, "%s: status %d (%s)\n", c.name, status, eob_error_msg[status]);
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  gsl_errors_install();
  if (argc < 2) {
    for (const Case &c : cases) std::printf("%s\n", c.name);
    return 0;
  }
  // atoi gives 0 for text that is not a number; the lower bound of 1 keeps t non-empty for the
  // indexing below.
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  for (const Case &c : cases) {
    if (std::strcmp(c.name, argv[1]) != 0) continue;
    std::vector<double> t;
    for (int i = 0; i < reps; i++) t.push_back(run_once(c));
    std::sort(t.begin(), t.end());
    rusage ru;
    // The peak covers all repetitions of the case. Linux gives ru_maxrss in KiB, hence the
    // division by 1024 for MiB.
    getrusage(RUSAGE_SELF, &ru);
    // With 5 runs the median is t[2], the middle one; with an even count such as 4 it is also
    // t[2], the upper of the two middle times.
    std::printf("%-28s median %9.4f s  (min %8.4f, max %8.4f, %d runs)  peak RSS %7.1f MiB\n", c.name,
                t[t.size() / 2], t.front(), t.back(), reps, ru.ru_maxrss / 1024.);
    return 0;
  }
  std::fprintf(stderr, "unknown case %s\n", argv[1]);
  return 2;
}
