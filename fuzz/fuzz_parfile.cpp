// libFuzzer harness over the parameter-file path of the standalone program:
// black-hole defaults -> database -> the input merged as a file -> record ->
// input check -> configuration -> params.txt -> read back into a record with
// the other default set -> configuration again.
//
// Properties: nothing crashes, leaks or hits undefined behaviour (the build
// adds AddressSanitizer and UndefinedBehaviorSanitizer); every rejection is
// a FatalError; and the written copy reproduces the run: the record read
// back from params.txt equals the merged one in every input field, doubles
// bit for bit. A violation aborts, so libFuzzer keeps the input.
//
//   make fuzz FUZZ_SECONDS=60
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Orvalis.h"
#include "internal/Pars.h"

namespace {

// A directory of this process for the input file and params.txt.
const std::string &work_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/orvalis_fuzz_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

void write_file(const std::string &path, const uint8_t *data, size_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

template <class T>
bool same_bits(const T &a, const T &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every field a parameter file can set, compared exactly.
bool same_inputs(const EOBParameters &a, const EOBParameters &b) {
  const double EOBParameters::*reals[] = {
      &EOBParameters::M, &EOBParameters::q, &EOBParameters::chi1, &EOBParameters::chi2,
      &EOBParameters::ecc, &EOBParameters::r_hyp, &EOBParameters::H_hyp, &EOBParameters::j_hyp,
      &EOBParameters::distance, &EOBParameters::inclination, &EOBParameters::coalescence_angle,
      &EOBParameters::polarization, &EOBParameters::r0, &EOBParameters::initial_frequency,
      &EOBParameters::LambdaAl2, &EOBParameters::LambdaBl2, &EOBParameters::LambdaAl3,
      &EOBParameters::LambdaAl4, &EOBParameters::LambdaBl3, &EOBParameters::LambdaBl4,
      &EOBParameters::SigmaAl2, &EOBParameters::SigmaBl2, &EOBParameters::pGSF_tidal,
      &EOBParameters::dt_merger_interp, &EOBParameters::dt_interp, &EOBParameters::srate_interp,
      &EOBParameters::postadiabatic_dynamics_rmin, &EOBParameters::srate, &EOBParameters::dt,
      &EOBParameters::ode_abstol, &EOBParameters::ode_reltol, &EOBParameters::ode_tmax,
      &EOBParameters::df, &EOBParameters::alpha_sigmoid_Newt,
      &EOBParameters::delta_t0_sigmoid_Newt, &EOBParameters::alpha_sigmoid_NQC,
      &EOBParameters::delta_t0_sigmoid_NQC};
  for (auto f : reals)
    if (!same_bits(a.*f, b.*f)) return false;
  const int EOBParameters::*ints[] = {
      &EOBParameters::use_spins, &EOBParameters::use_tidal,
      &EOBParameters::use_tidal_gravitomagnetic, &EOBParameters::use_lambda234_fits,
      &EOBParameters::use_geometric_units, &EOBParameters::use_speedytail,
      &EOBParameters::interp_uniform_grid, &EOBParameters::postadiabatic_dynamics,
      &EOBParameters::postadiabatic_dynamics_N, &EOBParameters::postadiabatic_dynamics_size,
      &EOBParameters::postadiabatic_dynamics_stop, &EOBParameters::ecc_freq,
      &EOBParameters::ecc_ics, &EOBParameters::centrifugal_radius, &EOBParameters::use_flm,
      &EOBParameters::compute_LR, &EOBParameters::compute_LSO, &EOBParameters::compute_LR_guess,
      &EOBParameters::compute_LSO_guess, &EOBParameters::compute_ringdown, &EOBParameters::nqc,
      &EOBParameters::nqc_coefs_flx, &EOBParameters::nqc_coefs_hlm, &EOBParameters::output_hpc,
      &EOBParameters::output_multipoles, &EOBParameters::output_dynamics,
      &EOBParameters::output_nqc, &EOBParameters::output_nqc_coefs,
      &EOBParameters::output_ringdown, &EOBParameters::ringdown_extend_array,
      &EOBParameters::ode_timestep, &EOBParameters::ode_stop_radius,
      &EOBParameters::ode_stop_afterNdt, &EOBParameters::openmp_threads,
      &EOBParameters::openmp_timeron, &EOBParameters::domain};
  for (auto f : ints)
    if (a.*f != b.*f) return false;
  auto list = [](const int *p, int n) { return p ? std::vector<int>(p, p + n) : std::vector<int>(); };
  return std::strcmp(a.nqc_coefs_flx_file, b.nqc_coefs_flx_file) == 0 &&
         std::strcmp(a.nqc_coefs_hlm_file, b.nqc_coefs_hlm_file) == 0 &&
         std::strcmp(a.output_dir, b.output_dir) == 0 &&
         list(a.use_mode_lm, a.use_mode_lm_size) == list(b.use_mode_lm, b.use_mode_lm_size) &&
         list(a.output_lm, a.output_lm_size) == list(b.output_lm, b.output_lm_size);
}

// Defaults, database, merge of `file`, record (in EOBPars).
void read_parameter_file(int defaults, const std::string &file) {
  EOBParameters_defaults(defaults, EOBPars);
  par_db_init();
  par_db_from_EOBPar(EOBPars);
  par_file_parse_merge(file.c_str());
  EOBParameters_set_from_db(EOBPars);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  gsl_errors_install();
  const std::string in = work_dir() + "/in.par";
  write_file(in, data, size);

  EOBParsScope first;
  try {
    read_parameter_file(DEFAULT_PARS_BBH, in);
    EOBRun_check_inputs(EOBPars);
    // the copy goes into this process's directory, which the record then
    // names too (the only field the harness changes)
    par_set_s("output_dir", work_dir().c_str());
    std::snprintf(EOBPars->output_dir, STRLEN, "%s", work_dir().c_str());
    par_db_write_file("params.txt");
    par_db_free();
  } catch (const FatalError &) {
    par_db_free();
    return 0;  // a rejected file: the error path is what was exercised
  }

  // Read back, starting from the other default set so that every value
  // must come from the file.
  const EOBParameters *merged = EOBPars;
  EOBParsScope second;
  try {
    read_parameter_file(DEFAULT_PARS_BNS, work_dir() + "/params.txt");
    par_db_free();
  } catch (const FatalError &e) {
    std::fprintf(stderr, "params.txt written for an accepted file cannot be read: %s", e.what());
    std::abort();
  }
  EOBPars->size = merged->size;  // not read back: each record keeps its own
  if (!same_inputs(*merged, *EOBPars)) {
    std::fprintf(stderr, "params.txt does not reproduce the parameters\n");
    std::abort();
  }

  // The configuration of the accepted record.
  try {
    const int choice = (EOBPars->LambdaAl2 > 1. && EOBPars->LambdaBl2 > 1.) ? DEFAULT_PARS_BNS
                                                                            : DEFAULT_PARS_BBH;
    for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 1;
    eob_set_params(choice, 1);
    EOBRun_check_inputs(EOBPars);
  } catch (const FatalError &) {
  }
  return 0;
}
