// Definitions behind the headers: the read-only index and message
// tables, the process-wide (per-thread) run state and cache generation,
// fatal-error reporting and the bridge from GSL's error handler to it. Every
// area links against this.
#include "Orvalis.h"
#include "internal/Dynamics.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"
#include "internal/Ringdown.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <gsl/gsl_errno.h>

// (l, m) of slot k: l = 2..8, m = 1..l, ordered by l then m.
const int LINDEX[KMAX] = {2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                          6, 6, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8};
const int MINDEX[KMAX] = {1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2, 3, 4, 5, 1, 2, 3, 4,
                          5, 6, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 8};

const char *const eob_var[EOB_DYNAMICS_NVARS] = {"r",      "phi",  "Pphi",       "MOmega",
                                                 "ddor",   "Prstar", "MOmega_orb", "E"};

const char *const eob_error_msg[NERROR] = {"ok",
                                           "out of memory",
                                           "error opening file",
                                           "error while making directory",
                                           "root finder failed.",
                                           "ODE solver failed."};

const char *const root_finder_error_msg[ROOT_ERRORS] = {
    "none", "root is not bracketed.", "root finder did not converged.", "root finder failed."};

thread_local EOBParameters *EOBPars = nullptr;
thread_local NQCdata *NQC = nullptr;
thread_local int nNegAmp[KMAX] = {0};

thread_local unsigned long eob_cache_generation = 1;
void eob_caches_reset() { ++eob_cache_generation; }

// Until a configuration binds them, the variants are the black-hole
// defaults: HM family, circular assembly, NLO centrifugal radius.
thread_local eob_wav_hlm_fn eob_wav_hlm = eob_wav_hlm_circ;
thread_local eob_wav_hlmNewt_fn eob_wav_hlmNewt = eob_wav_hlmNewt_HM;
thread_local eob_wav_flm_fn eob_wav_flm = eob_wav_flm_HM;
thread_local eob_wav_flm_s_fn eob_wav_flm_s = eob_wav_flm_s_HM;
thread_local eob_wav_deltalm_fn eob_wav_deltalm = eob_wav_deltalm_HM;
thread_local eob_dyn_s_get_rc_fn eob_dyn_s_get_rc = eob_dyn_s_get_rc_NLO;
thread_local eob_wav_hlmNQC_find_a1a2a3_mrg_fn eob_wav_hlmNQC_find_a1a2a3_mrg =
    eob_wav_hlmNQC_find_a1a2a3_mrg_HM;
thread_local eob_wav_ringdown_fn eob_wav_ringdown = eob_wav_ringdown_HM;

// ---------------------------------------------------------------------------
// Fatal errors
// ---------------------------------------------------------------------------

// Callers pass __FILE__; the message names the source file without its
// directory, as the build location says nothing to the user.
static const char *source_name(const char *file) {
  const char *slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

[[noreturn]] void errorexit(const char *file, int line, const char *s) {
  std::string text = "Error: ";
  text += s;
  char where[STRLEN + 64];
  std::snprintf(where, sizeof where, "  (%s, line %d)\n", source_name(file), line);
  text += where;
  throw FatalError(text);
}

// `s` is a format with exactly one "%s", filled with `t`.
[[noreturn]] void errorexits(const char *file, int line, const char *s, const char *t) {
  int n = std::snprintf(nullptr, 0, s, t);
  std::string msg(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(msg.data(), msg.size() + 1, s, t);
  errorexit(file, line, msg.c_str());
}

// ---------------------------------------------------------------------------
// GSL errors
// ---------------------------------------------------------------------------

// GSL's default handler aborts the process. Ours only remembers the reason;
// every call into GSL checks its status (or null result) and turns a failure
// into a FatalError, which unwinds through our code only, never through GSL.
static thread_local char gsl_reason[512] = "";

static void gsl_record_error(const char *reason, const char *file, int line, int gsl_errno) {
  std::snprintf(gsl_reason, sizeof gsl_reason, "%s (gsl: %s, line %d, errno %d)",
                reason ? reason : "", file ? source_name(file) : "", line, gsl_errno);
}

void gsl_errors_install() {
  static std::once_flag once;
  std::call_once(once, [] { gsl_set_error_handler(&gsl_record_error); });
}

const char *gsl_last_error() { return gsl_reason; }

// Installed when the library is loaded, so no GSL failure can abort.
static const bool gsl_errors_installed = (gsl_errors_install(), true);
