// Internal run state: the records used inside one run, the signatures and
// per-thread bindings of the model variants, the per-run cache generation,
// fatal errors and the last GSL error.
#pragma once

#include "Orvalis.h"

// Result of the light-ring and last-stable-orbit searches; 0 is success.
enum { ROOT_ERRORS_NO, ROOT_ERRORS_BRACKET, ROOT_ERRORS_MAXITS, ROOT_ERRORS_NOSUCC, ROOT_ERRORS };
extern const char *const root_finder_error_msg[ROOT_ERRORS];

// ---------------------------------------------------------------------------
// Records used inside a run
// ---------------------------------------------------------------------------

// Multipoles at one instant.
struct Waveform_lm_t {
  double time, freq;
  double ampli[KMAX], phase[KMAX];
  int kmask[KMAX];
};

// One NQC coefficient table for the 35 multipoles.
struct NQCcoefs {
  double a1[KMAX], a2[KMAX], a3[KMAX];
  double b1[KMAX], b2[KMAX], b3[KMAX];
  double n[KMAX][6];
  int activemode[KMAX];
  int maxk;
  int add;
};

// The two NQC tables of a run: the flux's and the waveform's.
struct NQCdata {
  NQCcoefs *flx;
  NQCcoefs *hlm;
};

// ---------------------------------------------------------------------------
// Signatures of the model variants
// ---------------------------------------------------------------------------

typedef void (*eob_wav_hlm_fn)(Dynamics *dyn, Waveform_lm_t *hlm);
typedef void (*eob_wav_hlmNewt_fn)(double r, double Omega, double phi, double nu,
                                   Waveform_lm_t *hlmNewt);
typedef void (*eob_wav_flm_fn)(double x, double nu, double *rholm, double *flm);
typedef void (*eob_wav_flm_s_fn)(double x, double nu, double X1, double X2, double chi1,
                                 double chi2, double a1, double a2, double C_Q1, double C_Q2,
                                 int usetidal, double *rholm, double *flm);
typedef void (*eob_wav_deltalm_fn)(double Hreal, double Omega, double nu, double *dlm);
typedef void (*eob_dyn_s_get_rc_fn)(double r, double nu, double at1, double at2, double aK2,
                                    double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                                    double C_Hex1, double C_Hex2, int usetidal, double *rc,
                                    double *drc_dr, double *d2rc_dr2);
typedef void (*eob_wav_hlmNQC_find_a1a2a3_mrg_fn)(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg,
                                                  Waveform_lm *hnqc, Dynamics *dyn,
                                                  Waveform_lm *hlm);
typedef void (*eob_wav_ringdown_fn)(Dynamics *dyn, Waveform_lm *hlm);

// ---------------------------------------------------------------------------
// Per-thread run state
// ---------------------------------------------------------------------------

extern thread_local NQCdata *NQC;
extern thread_local int nNegAmp[KMAX];

extern thread_local eob_wav_hlm_fn eob_wav_hlm;
extern thread_local eob_wav_hlmNewt_fn eob_wav_hlmNewt;
extern thread_local eob_wav_flm_fn eob_wav_flm;
extern thread_local eob_wav_flm_s_fn eob_wav_flm_s;
extern thread_local eob_wav_deltalm_fn eob_wav_deltalm;
extern thread_local eob_dyn_s_get_rc_fn eob_dyn_s_get_rc;
extern thread_local eob_wav_hlmNQC_find_a1a2a3_mrg_fn eob_wav_hlmNQC_find_a1a2a3_mrg;
extern thread_local eob_wav_ringdown_fn eob_wav_ringdown;

// ---------------------------------------------------------------------------
// Per-run caches
// ---------------------------------------------------------------------------
//
// Coefficients that depend only on the binary (nu, mass fractions, spins,
// quadrupoles) are computed once and kept per thread, so that the hot paths
// (every right-hand-side evaluation) compute nothing twice. Every such cache
// has one rule: it holds a RunCacheStamp and the key it was filled for, and
// it is refilled when the stamp is out of date or the key differs.
// eob_caches_reset(), called once at the start of every run, puts every
// stamp out of date, so nothing filled for one binary survives into the
// next run; the key covers direct calls with other arguments outside a run
// (tests, the Python module's ingredient functions). The orbital f_lm and
// the gyro-gravitomagnetic coefficients keep, inside a run, the binary of
// their first call: there the run's first-call flag (set by the entries,
// cleared by the cache) takes the place of the key.
//
// Tables that are constant for the process (factorials, logarithms, fit
// coefficients, Newtonian prefactors) are plain `static const` data.

extern thread_local unsigned long eob_cache_generation;
// Starts a new cache generation on this thread: every per-run cache is
// refilled at its next use.
void eob_caches_reset();

struct RunCacheStamp {
  unsigned long generation = 0;  // never current: the counter starts at 1
  bool current() const { return generation == eob_cache_generation; }
  void renew() { generation = eob_cache_generation; }
};

// ---------------------------------------------------------------------------
// Fatal errors and GSL errors
// ---------------------------------------------------------------------------

[[noreturn]] void errorexit(const char *file, int line, const char *s);
[[noreturn]] void errorexits(const char *file, int line, const char *s, const char *t);

const char *gsl_last_error();
