// Fixtures shared by the C++ tests: expectations on fatal errors, this
// thread's run state saved and restored around a test, a configured model
// run, and temporary directories.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "Orvalis.h"
#include "internal/RunState.h"

namespace test_helpers {

// Runs `f`, expecting a FatalError whose text contains `what`.
inline void expect_fatal(const std::function<void()> &f, const std::string &what) {
  try {
    f();
    ADD_FAILURE() << "no fatal error; expected \"" << what << "\"";
  } catch (const FatalError &e) {
    EXPECT_NE(std::string(e.what()).find(what), std::string::npos)
        << "message \"" << e.what() << "\" lacks \"" << what << "\"";
  }
}

// Text of the FatalError that `f` raises, "" when it raises none.
inline std::string fatal_text(const std::function<void()> &f) {
  try {
    f();
  } catch (const FatalError &e) {
    return e.what();
  }
  return "";
}

// This thread's run state at construction, put back at destruction: the
// parameter record, the NQC data, the negative-amplitude counters and the
// eight model variants that eob_set_params binds. A test that installs its
// own record or variants holds one, so that no test sees another's.
struct SavedRunState {
  EOBParameters *pars = EOBPars;
  NQCdata *nqc = NQC;
  int neg_amp[KMAX];
  eob_wav_hlm_fn hlm = eob_wav_hlm;
  eob_wav_hlmNewt_fn hlmNewt = eob_wav_hlmNewt;
  eob_wav_flm_fn flm = eob_wav_flm;
  eob_wav_flm_s_fn flm_s = eob_wav_flm_s;
  eob_wav_deltalm_fn deltalm = eob_wav_deltalm;
  eob_dyn_s_get_rc_fn get_rc = eob_dyn_s_get_rc;
  eob_wav_hlmNQC_find_a1a2a3_mrg_fn nqc_mrg = eob_wav_hlmNQC_find_a1a2a3_mrg;
  eob_wav_ringdown_fn ringdown = eob_wav_ringdown;

  SavedRunState() {
    for (int k = 0; k < KMAX; k++) neg_amp[k] = nNegAmp[k];
  }
  ~SavedRunState() {
    EOBPars = pars;
    NQC = nqc;
    for (int k = 0; k < KMAX; k++) nNegAmp[k] = neg_amp[k];
    eob_wav_hlm = hlm;
    eob_wav_hlmNewt = hlmNewt;
    eob_wav_flm = flm;
    eob_wav_flm_s = flm_s;
    eob_wav_deltalm = deltalm;
    eob_dyn_s_get_rc = get_rc;
    eob_wav_hlmNQC_find_a1a2a3_mrg = nqc_mrg;
    eob_wav_ringdown = ringdown;
  }
  SavedRunState(const SavedRunState &) = delete;
  SavedRunState &operator=(const SavedRunState &) = delete;
};

// Every first-call flag of a record raised, as a fresh run has them.
inline void raise_firstcall(EOBParameters *p) {
  for (int &f : p->firstcall) f = 1;
}

// One configured run: the default set `choice` without the polarisation
// file, the caller's changes, the configuration, an optional override of
// what the configuration derived, EOBRun. The records and the parameter
// record live as long as the object; only one object may be alive at a time
// on a thread (EOBPars is per thread).
struct ModelRun {
  EOBParsScope pars;
  RunResults out;
  int status = -1;

  explicit ModelRun(const std::function<void(EOBParameters *)> &set,
                    int choice = DEFAULT_PARS_BBH,
                    const std::function<void(EOBParameters *)> &after_config = nullptr) {
    EOBParameters_defaults(choice, EOBPars);
    EOBPars->output_hpc = 0;
    set(EOBPars);
    raise_firstcall(EOBPars);
    eob_set_params(choice, 1);
    if (after_config) after_config(EOBPars);
    status = EOBRun(&out.hpc, &out.hfpc, &out.hmodes, &out.hfmodes, &out.dyn, choice, 1);
  }
  Waveform_lm *hlm() const { return out.hmodes; }
  Dynamics *dyn() const { return out.dyn; }
  int n() const { return out.hmodes->size; }
  double r_last() const { return out.dyn->data[EOB_RAD][out.dyn->size - 1]; }
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct TempDir {
  std::string path;
  explicit TempDir(const char *prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / prefix).string() + "_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "cannot create a temporary directory " << tmpl;
      return;
    }
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const char *c_str() const { return path.c_str(); }
};

// The run's multipole list: the slots k given, or every slot.
inline void set_modes(EOBParameters *p, std::vector<int> k) {
  EOBParameters_set_mode_lm(p, k.data(), static_cast<int>(k.size()));
}
inline void all_modes(EOBParameters *p) {
  int all[KMAX];
  for (int k = 0; k < KMAX; k++) all[k] = k;
  EOBParameters_set_mode_lm(p, all, KMAX);
}

}  // namespace test_helpers

// A FatalError from `stmt` whose text contains `part`.
#define EXPECT_FATAL(stmt, part) test_helpers::expect_fatal([&] { stmt; }, part)
