// Orvalis: effective-one-body waveforms of coalescing compact binaries.
//
// The one shared header: physical constants, enumerations, the records that
// travel between the areas of the model, the process-wide run state and the
// declarations of every function another area calls. Helpers used inside a
// single area stay `static` in its source.
//
// Units: geometric units of the total mass M (G = c = 1) throughout, unless a
// comment says otherwise. u = 1/r, nu = m1 m2 / M^2, X1 = m1/M >= X2 = m2/M.
#pragma once

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gsl/gsl_interp.h>
#include <gsl/gsl_spline.h>

// ---------------------------------------------------------------------------
// Physical constants (one place; each with its unit, full precision)
// ---------------------------------------------------------------------------

#ifndef Pi
#define Pi (3.14159265358979323846264338328)
#endif
#define TwoPi (6.283185307179586476925286766559)
#define Sqrt2 (1.41421356237309504880168872421)
#define Sqrt3 (1.73205080756887729352744634151)
#define EulerGamma (0.5772156649015328606065121)
// gamma_E + ln 2, the constant of the Euler logarithm
#define EulerGamma_Log2 (1.2703628454614782)

// G M_sun / c^3 [s]: the solar mass expressed as a time
#define MSUN_S (4.925491025543576e-6)
// G M_sun / c^2 [m]: the solar mass expressed as a length
#define MSUN_M (1476.6250614046494)
// one megaparsec [m]
#define MPC_M (3.085677581491367e22)

// ---------------------------------------------------------------------------
// Multipole indexing: k = 0..34 runs over (l, m), l = 2..8, m = 1..l
// ---------------------------------------------------------------------------

#define KMAX (35)
extern const int LINDEX[KMAX];
extern const int MINDEX[KMAX];

// ---------------------------------------------------------------------------
// Indices of the state, initial-data and dynamics-series vectors
// ---------------------------------------------------------------------------

enum { EOB_EVOLVE_RAD, EOB_EVOLVE_PHI, EOB_EVOLVE_PRSTAR, EOB_EVOLVE_PPHI, EOB_EVOLVE_NVARS };
enum {
  EOB_ID_RAD, EOB_ID_PHI, EOB_ID_PPHI, EOB_ID_PRSTAR, EOB_ID_PR,
  EOB_ID_J, EOB_ID_E0, EOB_ID_OMGJ, EOB_ID_NVARS
};
enum {
  EOB_RAD, EOB_PHI, EOB_PPHI, EOB_MOMG, EOB_DDOTR, EOB_PRSTAR, EOB_OMGORB, EOB_E0,
  EOB_DYNAMICS_NVARS
};
// Column names of the dynamics series in files and Python dictionaries.
extern const char *const eob_var[EOB_DYNAMICS_NVARS];

// ---------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------

// Result of a run; 0 is success.
enum { OK, ERROR_OUTOFMEM, ERROR_FILEOPEN, ERROR_MKDIR, ERROR_ROOTFINDER, ERROR_ODEINT, NERROR };
extern const char *const eob_error_msg[NERROR];

// Result of the light-ring and last-stable-orbit searches; 0 is success.
enum { ROOT_ERRORS_NO, ROOT_ERRORS_BRACKET, ROOT_ERRORS_MAXITS, ROOT_ERRORS_NOSUCC, ROOT_ERRORS };
extern const char *const root_finder_error_msg[ROOT_ERRORS];

// ---------------------------------------------------------------------------
// Options (numbers in the record, names in the parameter file)
// ---------------------------------------------------------------------------

enum { DEFAULT_PARS_BBH, DEFAULT_PARS_BNS, DEFAULT_PARS_BHNS, DEFAULT_PARS_NOPT };
enum { TIDES_OFF, TIDES_NNLO, TIDES_VESTRA, TIDES_VESTRA3, TIDES_VESTRA_BHNS, TIDES_NOPT };
enum { TIDES_GM_OFF, TIDES_GM_PN, TIDES_GM_GSF, TIDES_GM_NOPT };
enum { Lambda234_fits_NO, Lambda234_fits_YAGI13, Lambda234_fits_GODZIEBA20, Lambda234_fits_NOPT };
enum { ECCFREQ_PERIASTRON, ECCFREQ_AVERAGE, ECCFREQ_APASTRON, ECCFREQ_NOPT };
enum { ECCICS_0PA, ECCICS_1PA, ECCICS_NOPT };
enum {
  CENTRAD_LO, CENTRAD_NLO, CENTRAD_NNLO, CENTRAD_NNLOS4, CENTRAD_NOSPIN, CENTRAD_NOTIDES,
  CENTRAD_NOPT
};
enum { USEFLM_SSLO, USEFLM_SSNLO, USEFLM_SSNNLO, USEFLM_HM, USEFLM_NOPT };
enum { NQC_NO, NQC_AUTO, NQC_MANUAL, NQC_NOPT };
enum {
  NQC_FLX_NONE, NQC_FLX_NRFIT_NOSPIN_201602, NQC_FLX_NRFIT_SPIN_202002, NQC_FLX_FROMFILE,
  NQC_FLX_NOPT
};
enum {
  NQC_HLM_NONE, NQC_HLM_NRFIT_NOSPIN_201602, NQC_HLM_NRFIT_SPIN_202002, NQC_HLM_FROMFILE,
  NQC_HLM_COMPUTE, NQC_HLM_NOPT
};
enum { ODE_TSTEP_UNIFORM, ODE_TSTEP_ADAPTIVE, ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO, ODE_TSTEP_NOPT };
enum { DOMAIN_TD, DOMAIN_FD_22, DOMAIN_FD_HM, DOMAIN_NOPT };
enum { FIRSTCALL_EOBWAVFLMV1, FIRSTCALL_EOBWAVFLMHM, FIRSTCALL_EOBDYNSGS, FIRSTCALL_NOPT };

#define STRLEN (1024)

// ---------------------------------------------------------------------------
// Fatal errors
// ---------------------------------------------------------------------------

// A fatal condition of the model (impossible parameters, unknown option,
// unreadable file, ...). `what()` is the full text
// "Error: <message>  (<file>, line <n>)". The standalone program prints it to
// standard error and exits with status 1; the Python module turns it into a
// Python exception, so a bad input never ends the interpreter.
struct FatalError : std::runtime_error {
  explicit FatalError(const std::string &text) : std::runtime_error(text) {}
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// The parameter record of one run (fields in the documented order).
struct EOBParameters {
  double M, nu, q, X1, X2, chi1, chi2, S1, S2, S, Sstar, a1, a2, aK, aK2;
  double ecc, r_hyp, H_hyp, j_hyp;
  double C_Q1, C_Q2, C_Oct1, C_Oct2, C_Hex1, C_Hex2;
  double a6c, cN3LO;
  double rLR, rLSO;
  double LambdaAl2, LambdaAl3, LambdaAl4;
  double LambdaBl2, LambdaBl3, LambdaBl4;
  double SigmaAl2, SigmaBl2;
  double kapA2, kapA3, kapA4, kapB2, kapB3, kapB4, kapT2, kapT3, kapT4;
  double japA2, japA3, japA4, japB2, japB3, japB4, japT2, japT3, japT4;
  double khatA2, khatB2;
  double bar_alph2_1, bar_alph2_2, bar_alph3_1, bar_alph3_2, bar_alph2j_1;
  double kapA2j, kapB2j, kapT2j;
  double rLR_tidal;
  double pGSF_tidal;
  double Mbhf, abhf;
  double r0;
  double initial_frequency;
  double distance, inclination, polarization, coalescence_angle;
  int use_tidal, use_spins, use_tidal_gravitomagnetic, use_lambda234_fits;
  int use_geometric_units, use_speedytail;
  double dt_merger_interp, dt_interp, srate_interp;
  int interp_uniform_grid;
  int *use_mode_lm;  // owned (see EOBParameters_set_mode_lm)
  int use_mode_lm_size;
  int ecc_freq, ecc_ics;
  int postadiabatic_dynamics, postadiabatic_dynamics_stop, postadiabatic_dynamics_N;
  int postadiabatic_dynamics_size;
  double postadiabatic_dynamics_rmin;
  int centrifugal_radius, use_flm;
  int compute_LR, compute_LSO, compute_LR_guess, compute_LSO_guess, compute_ringdown;
  int nqc, nqc_coefs_flx, nqc_coefs_hlm;
  char nqc_coefs_flx_file[STRLEN], nqc_coefs_hlm_file[STRLEN];
  char output_dir[STRLEN];
  int output_hpc, output_multipoles, output_dynamics, output_nqc, output_nqc_coefs,
      output_ringdown;
  int *output_lm;  // owned (see EOBParameters_set_output_lm)
  int output_lm_size;
  double srate, dt;
  int size, ringdown_extend_array;
  int ode_timestep;
  double ode_abstol, ode_reltol, ode_tmax;
  int ode_stop_afterNdt;
  int ode_stop, ode_stop_MOmgpeak;
  int ode_stop_radius;
  int openmp_threads, openmp_timeron;
  int firstcall[FIRSTCALL_NOPT];
  double delta_t0_sigmoid_NQC, alpha_sigmoid_NQC;
  double delta_t0_sigmoid_Newt, alpha_sigmoid_Newt;
  int domain;
  double df;
  double tc;
  // Frequencies of the frequency domain (increasing, > 0; Hz, or 1/M in
  // geometric units); empty: the uniform grid initial_frequency + i df.
  std::vector<double> freqs;

  // Storage behind the two index lists.
  std::vector<int> use_mode_lm_store, output_lm_store;
};

// Time-domain polarisations.
struct Waveform {
  int size;
  double *time, *real, *imag, *ampli, *phase;
  char name[STRLEN];
  std::vector<double> store[5];
};

// Frequency-domain polarisations: h+ = preal + i pimag, hx = creal + i cimag.
struct WaveformFD {
  int size;
  double *freq, *preal, *pimag, *creal, *cimag, *ampli, *phase;
  char name[STRLEN];
  std::vector<double> store[7];
};

// Time-domain multipoles; only slots with kmask[k] = 1 hold arrays.
struct Waveform_lm {
  int size;
  double *time;
  double *ampli[KMAX], *phase[KMAX];
  char name[STRLEN];
  int kmask[KMAX];
  std::vector<double> time_store;
  std::vector<double> ampli_store[KMAX], phase_store[KMAX];
};

// Frequency-domain multipoles; F and Fdot are the frequency of each
// multipole's stationary point and its time derivative.
struct WaveformFD_lm {
  int size;
  double *freq;
  double *ampli[KMAX], *phase[KMAX], *F[KMAX], *Fdot[KMAX];
  char name[STRLEN];
  int kmask[KMAX];
  std::vector<double> freq_store;
  std::vector<double> ampli_store[KMAX], phase_store[KMAX], F_store[KMAX], Fdot_store[KMAX];
};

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

// The orbital dynamics: current state, integration control, the stored
// series and the binary's constants.
struct Dynamics {
  char name[STRLEN];
  int store;  // the right-hand side records the state when set
  int noflx;  // the right-hand side skips radiation reaction when set

  // current state
  double t, r, phi, pphi, prstar, ddotr, Omg, Omg_orb;
  double rdot, r2dot, r3dot, r4dot, r5dot;
  double Omegadot, Omega2dot, Omega3dot, Omega4dot;
  double tOmg_pk;
  double H, Heff, Heff_orb, E, jhat, r_omega, psi, v_phi;
  double A, dA, d2A, B, dB;
  double MOmg, MOmg_prev, tMOmgpeak;

  // integration
  double y[EOB_EVOLVE_NVARS], dy[EOB_EVOLVE_NVARS], y0[EOB_ID_NVARS];
  double dt, t_stop, ti;
  int ode_timestep;
  bool ode_stop, ode_stop_MOmgpeak, ode_stop_radius;

  // series
  int size;
  double *time;
  double *data[EOB_DYNAMICS_NVARS];

  // binary constants (copied from the parameter record)
  double M, nu, q, X1, X2, chi1, chi2, S1, S2, S, Sstar, a1, a2, aK2;
  double ecc, r_hyp, H_hyp, j_hyp;
  double C_Q1, C_Q2, C_Oct1, C_Oct2, C_Hex1, C_Hex2;
  double a6c, cN3LO, rLR, rLSO;
  double kapA2, kapA3, kapA4, kapB2, kapB3, kapB4, kapT2, kapT3, kapT4;
  double khatA2, khatB2;
  double bar_alph2_1, bar_alph2_2, bar_alph3_1, bar_alph3_2, bar_alph2j_1;
  double kapA2j, kapB2j, kapT2j;
  double rLR_tidal, pGSF_tidal;
  double Mbhf, abhf;
  int use_tidal, use_spins, use_tidal_gravitomagnetic;

  std::vector<double> time_store;
  std::vector<double> data_store[EOB_DYNAMICS_NVARS];
};

// Parameter blocks of the initial-data root searches.
struct DHeff0_tmp_params {
  double rorb, A, dA, rc, drc_dr, ak2, S, Ss, nu, chi1, chi2, X1, X2, c3;
};
struct Omegaorb0_tmp_params {
  double omg_orb0;
  Dynamics *dyn;
};
struct Omegaecc0_tmp_params {
  double omg_orb0;
  Dynamics *dyn;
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
// Process-wide run state (one set per thread, so that independent threads
// can compute independent waveforms)
// ---------------------------------------------------------------------------

extern thread_local EOBParameters *EOBPars;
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

// The parameter database (libconfig) lives in Pars; its handles are declared
// there because only that area and its tests touch them.

// ---------------------------------------------------------------------------
// Main: run driver and standalone entry
// ---------------------------------------------------------------------------

int EOBRun(Waveform **hpc, WaveformFD **hfpc, Waveform_lm **hmodes, WaveformFD_lm **hfmodes,
           Dynamics **dynf, int default_choice, int firstcall);
// Range check of every input of a run, before anything runs: each option
// and switch against its enumeration, every float finite and within its
// physical range (q >= 1, |chi| <= 1, Lambda >= 0, ecc in [0, 1), an
// unbound hyperbolic encounter, positive steps, rates, tolerances and
// sigmoid steepness), the multipole lists, and the lengths whose arithmetic
// must fit an int (size, ringdown_extend_array, the post-adiabatic grid).
// Fatal, naming the parameter, the value and the accepted range (the table
// in README.md). Valid before and after eob_set_params: the standalone
// entry calls it before the configuration and before params.txt is written,
// the Python entry while it configures, and EOBRun first of all.
void EOBRun_check_inputs(const EOBParameters *p);

// Ownership helpers of the two entries: this thread's parameter record for
// the lifetime of a scope (scopes nest: the enclosing record is current
// again afterwards), and the five result records of one run, released on
// every way out (fatal errors included).
struct EOBParsScope {
  EOBParsScope();
  ~EOBParsScope();
  EOBParameters *previous;
  EOBParsScope(const EOBParsScope &) = delete;
  EOBParsScope &operator=(const EOBParsScope &) = delete;
};
struct RunResults {
  Waveform *hpc = nullptr;
  WaveformFD *hfpc = nullptr;
  Waveform_lm *hmodes = nullptr;
  WaveformFD_lm *hfmodes = nullptr;
  Dynamics *dyn = nullptr;
  RunResults() = default;
  RunResults(const RunResults &) = delete;
  RunResults &operator=(const RunResults &) = delete;
  ~RunResults();  // frees in the order hpc, hfpc, hmodes, hfmodes, dyn
};
// The standalone program's body: `orvalis [FILE.par]`, `-h`/`--help`,
// `--version`, `--` before a file name that starts with '-'. Returns the
// process exit status (2 for a wrong command line, else the run's status);
// fatal errors propagate as FatalError.
int orvalis_main(int argc, char **argv);

// ---------------------------------------------------------------------------
// Pars: parameter record, model configuration, parameter database
// ---------------------------------------------------------------------------

void EOBParameters_alloc(EOBParameters **eobp);
void EOBParameters_free(EOBParameters *eobp);
void EOBParameters_defaults(int choose, EOBParameters *eobp);
int EOBParameters_defaults_from_lambda(double Lambda1, double Lambda2, EOBParameters *eobp);
// Replace the index lists (the old lists are released).
void EOBParameters_set_mode_lm(EOBParameters *eobp, const int *idx, int n);
void EOBParameters_set_output_lm(EOBParameters *eobp, const int *idx, int n);

void eob_set_params(int default_choice, int firstcall);

void par_db_init();
void par_db_free();
void par_db_screen(const int pr);
void par_add_d(const char *key, double val);
void par_add_i(const char *key, int val);
void par_add_b(const char *key, int val);
void par_add_s(const char *key, const char *val);
void par_add_arrayi(const char *key, int *a, int size);
void par_add_arrayd(const char *key, double *a, int size);
void par_set_d(const char *key, double val);
void par_set_i(const char *key, int val);
void par_set_b(const char *key, int val);
void par_set_s(const char *key, const char *val);
void par_set_arrayi(const char *key, int *array, int n);
void par_set_arrayd(const char *key, double *array, int n);
double par_get_d(const char *key);
int par_get_i(const char *key);
int par_get_b(const char *key);
const char *par_get_s(const char *key);
int *par_get_arrayi(const char *key, int *n);
double *par_get_arrayd(const char *key, int *n);
void par_db_from_EOBPar(EOBParameters *eobp);
void par_db_default();
void EOBParameters_set_from_db(EOBParameters *eobp);
void par_file_parse(const char *fname);
void par_file_parse_merge(const char *fname);
void par_db_default_fromfile();
void par_db_write_file(const char *name);

// ---------------------------------------------------------------------------
// Utils: output files
// ---------------------------------------------------------------------------

// A text file that appears complete or not at all. The text goes to a
// temporary file beside the target (".<name>.<pid>-<tid>-<n>.tmp", unique
// per process and thread, created with the usual permissions), every write
// is checked, and commit() flushes, syncs, closes and renames it over the
// target: a reader, a concurrent writer of the same path or a kill sees the
// old file or one complete new one, never a torn one. Opening fails with
// the fatal "error opening file <path>"; a failed write, flush, close or
// rename (a full disk, a file-size limit) is fatal "error writing file
// <path>: <reason>" and removes the temporary; a writer destroyed before
// commit() (an exception unwinding) removes it too.
class OutputFile {
 public:
  explicit OutputFile(const char *path);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void write(const char *text, size_t n);
  void commit();
  const char *path() const { return target.c_str(); }

 private:
  [[noreturn]] void fail(int err);
  void discard();
  std::string target, temporary;
  std::FILE *fp = nullptr;
  int slot = -1;
};
// Removes every temporary file an OutputFile of this process is writing.
// Async-signal-safe: the standalone program calls it from its handler of
// SIGINT/SIGTERM/SIGHUP before the signal ends the process.
void output_files_remove_temporaries();

// ---------------------------------------------------------------------------
// Utils: series containers
// ---------------------------------------------------------------------------

void Dynamics_alloc(Dynamics **dyn, int size, const char *name);
void Dynamics_set_params(Dynamics *dyn);
void Dynamics_push(Dynamics **dyn, int size);
void Dynamics_free(Dynamics *dyn);
void Dynamics_output(Dynamics *dyn);
void Dynamics_interp(Dynamics *dyn, const int size, const double t0, const double dt,
                     const char *name);
void Dynamics_extract(Dynamics *dyna, const double to, const double tn, Dynamics **dynb,
                      const char *name);
void Dynamics_join(Dynamics *dyna, Dynamics *dynb, double to);

void Waveform_alloc(Waveform **wav, int size, const char *name);
void Waveform_push(Waveform **wav, int size);
void Waveform_free(Waveform *wav);
void Waveform_output(Waveform *wav);
void Waveform_interp(Waveform *h, const int size, const double t0, const double dt,
                     const char *name);
void Waveform_interp_ap(Waveform *h, const int size, const double t0, const double dt,
                        const char *name);
void Waveform_rmap(Waveform *h, int mode, int unw);

void WaveformFD_alloc(WaveformFD **wav, int size, const char *name);
void WaveformFD_push(WaveformFD **wav, int size);
void WaveformFD_free(WaveformFD *wav);
void WaveformFD_output(WaveformFD *wav);
void WaveformFD_interp_ap(WaveformFD *h, const int size, const double f0, const double df,
                          const char *name);
void WaveformFD_rmap(WaveformFD *h, int mode, int unw);

// The allocators take the multipole mask of the new record: kmask[k] != 0
// for every slot k (k < KMAX) that holds arrays. Without one (null) the
// record gets the mask of the configured run's list EOBPars->use_mode_lm:
// the listed slots, none for an empty list or {-1}.
void Waveform_lm_alloc(Waveform_lm **wav, int size, const char *name,
                       const int *kmask = nullptr);
void Waveform_lm_push(Waveform_lm **wav, int size);
void Waveform_lm_free(Waveform_lm *wav);
void Waveform_lm_output(Waveform_lm *wav);
void Waveform_lm_output_reim(Waveform_lm *wav);
void Waveform_lm_interp(Waveform_lm *hlm, const int size, const double t0, const double dt,
                        const char *name);
void Waveform_lm_extract(Waveform_lm *hlma, const double to, const double tn,
                         Waveform_lm **hlmb, const char *name);
void Waveform_lm_join(Waveform_lm *hlma, Waveform_lm *hlmb, double to);

void WaveformFD_lm_alloc(WaveformFD_lm **wav, int size, const char *name,
                         const int *kmask = nullptr);
void WaveformFD_lm_push(WaveformFD_lm **wav, int size);
void WaveformFD_lm_free(WaveformFD_lm *wav);
void WaveformFD_lm_output(WaveformFD_lm *wav);
void WaveformFD_lm_output_reim(WaveformFD_lm *wav);
void WaveformFD_lm_interp_ap(WaveformFD_lm *hlm, const int size, const double f0,
                             const double df, const char *name);

void Waveform_lm_t_alloc(Waveform_lm_t **wav, const int *kmask = nullptr);
void Waveform_lm_t_free(Waveform_lm_t *wav);

void NQCdata_alloc(NQCdata **nqc);
void NQCdata_free(NQCdata *nqc);

int get_uniform_size(const double tN, const double t0, const double dt);
void set_multipolar_idx_mask(int *kmask, int n, const int *idx, int m, int on);
void set_multipolar_idx_mask_old(int *kmask, int n);

// ---------------------------------------------------------------------------
// Utils: numerical toolkit
// ---------------------------------------------------------------------------

[[noreturn]] void errorexit(const char *file, int line, const char *s);
[[noreturn]] void errorexits(const char *file, int line, const char *s, const char *t);
int system_mkdir(const char *name);
void print_date_time();

double fact(int n);
double Eulerlog(const double x, const int m);
double q_to_nu(const double q);
double nu_to_X1(const double nu);
double time_units_factor(double M);
double time_units_conversion(double M, double t);
double radius0(double M, double fHz);

int D0(double *f, double dx, int n, double *df);
int D2(double *f, double dx, int n, double *d2f);
int D0_x_2(double *f, double *x, int n, double *df);
int D0_x_4(double *f, double *x, int n, double *df);
double d4(double *x, double *y, int i);
double l_deriv(double *x, int i, int j);
double cumtrapz(double *f, double *x, const int n, double *sum);
double cumint3(double *f, double *x, const int n, double *sum);

void interp_spline(double *t, double *y, int n, double *ti, int ni, double *yi);
void interp_spline_omp(double *t, double *y, int n, double *ti, int ni, double *yi);
double gsl_spline_eval_omp(const gsl_spline *spline, double *x, gsl_interp_accel *acc, int i);
void interp_spline_checklim(double *t, double *y, int n, double *ti, int ni, double *yi);
void baryc_weights(int n, double *x, double *omega);
double baryc_f_weights(double xx, int n, double *f, double *x, double *omega);
double baryc_f(double xx, int n, double *f, double *x);
int find_point_bisection(double x, int n, double *xp, int o);
double interp1d(const int order, double xx, int nx, double *f, double *x);
double find_max(const int n, double dx, double x0, double *f, double *fmax);
double find_max_grid(double *x, double *f);
void unwrap(double *p, const int size);
void unwrap_HM(double *p, const int size);
void unwrap_proxy(double *p, double *r, const int size, const int shift0);

// Route GSL's errors into this library's fatal-error path instead of GSL's
// aborting default handler. Called by every entry; cheap and idempotent.
void gsl_errors_install();
// Text of the last GSL error seen by this thread ("" if none).
const char *gsl_last_error();

// ---------------------------------------------------------------------------
// Utils: polarisations and frequency domain
// ---------------------------------------------------------------------------

double wigner_d_function(int l, int m, int s, double i);
int spinsphericalharm(double *rY, double *iY, int s, int l, int m, double phi, double i);
// kmask: the multipoles summed (with the allocators' meaning, null the
// run's list), among those hlm holds.
void compute_hpc(Waveform_lm *hlm, double nu, double M, double distance,
                 double amplitude_prefactor, double phi, double iota, Waveform *hpc,
                 const int *kmask = nullptr);
void SPA(Waveform_lm *TDlm, WaveformFD_lm *FDlm);
void compute_hpc_FD(WaveformFD_lm *hflm, double nu, double M, double distance,
                    double amplitude_prefactor, double phi, double iota, WaveformFD *hpc);
void time_shift_FD(WaveformFD *hpc, double tc);

// ---------------------------------------------------------------------------
// Metric: potentials A(u), B(u)
// ---------------------------------------------------------------------------

void eob_metric_A5PNlog(double r, double nu, double *A, double *dA, double *d2A);
void eob_metric_Atidal(double r, Dynamics *dyn, double *AT, double *dAT, double *d2AT);
void eob_metric(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A,
                double *dB, double *d2B);
void eob_metric_s(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A,
                  double *dB, double *d2B);

// ---------------------------------------------------------------------------
// Dynamics: Hamiltonians, centrifugal radius, equations of motion, radii
// ---------------------------------------------------------------------------

void eob_ham(double nu, double r, double pphi, double prstar, double A, double dA, double *H,
             double *Heff, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi);
void eob_ham_s(double nu, double r, double rc, double drc_dr, double pphi, double prstar,
               double S, double Sstar, double chi1, double chi2, double X1, double X2,
               double aK2, double c3, double A, double dA, double *H, double *Heff,
               double *Heff_orb, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi,
               double *d2Heff_dprstar20);
void eob_dyn_s_GS(double r, double rc, double drc_dr, double d2rc_dr2, double aK2,
                  double prstar, double pph, double nu, double chi1, double chi2, double X1,
                  double X2, double cN3LO, double *ggm);
void eob_dyn_s_get_rc_LO(double r, double nu, double at1, double at2, double aK2, double C_Q1,
                         double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1,
                         double C_Hex2, int usetidal, double *rc, double *drc_dr,
                         double *d2rc_dr2);
void eob_dyn_s_get_rc_NLO(double r, double nu, double at1, double at2, double aK2, double C_Q1,
                          double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1,
                          double C_Hex2, int usetidal, double *rc, double *drc_dr,
                          double *d2rc_dr2);
void eob_dyn_s_get_rc_NNLO(double r, double nu, double at1, double at2, double aK2,
                           double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                           double C_Hex1, double C_Hex2, int usetidal, double *rc,
                           double *drc_dr, double *d2rc_dr2);
void eob_dyn_s_get_rc_NNLO_S4(double r, double nu, double at1, double at2, double aK2,
                              double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                              double C_Hex1, double C_Hex2, int usetidal, double *rc,
                              double *drc_dr, double *d2rc_dr2);
void eob_dyn_s_get_rc_NOSPIN(double r, double nu, double at1, double at2, double aK2,
                             double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                             double C_Hex1, double C_Hex2, int usetidal, double *rc,
                             double *drc_dr, double *d2rc_dr2);
void eob_dyn_s_get_rc_NOTIDES(double r, double nu, double at1, double at2, double aK2,
                              double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                              double C_Hex1, double C_Hex2, int usetidal, double *rc,
                              double *drc_dr, double *d2rc_dr2);

int eob_dyn_rhs(double t, const double y[], double dy[], void *d);
int eob_dyn_rhs_s(double t, const double y[], double dy[], void *d);
int eob_dyn_rhs_ecc(double t, const double y[], double dy[], void *d);
double eob_dyn_get_romg(double r, double prstar, double pphi, Dynamics *dyn);
double eob_dyn_fLR(double r, void *params);
double eob_dyn_fLSO(double r, void *params);
int eob_dyn_adiabLR(Dynamics *dyn, double *rLR);
int eob_dyn_adiabLSO(Dynamics *dyn, double *rLSO);

// ---------------------------------------------------------------------------
// Flux: radiation reaction
// ---------------------------------------------------------------------------

double eob_flx_Flux(double x, double Omega, double r_omega, double E, double Heff, double jhat,
                    double r, double pr_star, double ddotr, Dynamics *dyn);
double eob_flx_Flux_s(double x, double Omega, double r_omega, double E, double Heff,
                      double jhat, double r, double pr_star, double ddotr, Dynamics *dyn);
void eob_flx_FlmNewt(double x, double nu, double *Nlm);
double eob_flx_HorizonFlux(double x, double Heff, double jhat, double nu);
double eob_flx_HorizonFlux_s(double x, double Heff, double jhat, double nu, double X1,
                             double X2, double chi1, double chi2);
void eob_flx_Flux_ecc(double x, double Omega, double r_omega, double E, double Heff,
                      double jhat, double r, double pr_star, double pphi, double rdot,
                      double ddotr, double *Fphi, double *Fr, Dynamics *dyn);
double eob_flx_Fr_ecc_BD(double r, double prstar, double pphi, Dynamics *dyn);
double eob_flx_Fphi_ecc(double r, double prstar, double pphi, double Omg, double rdot,
                        double Fphi, double Fr, Dynamics *dyn);
double Fphi_NewtPref(double r, double Omg, double rdot, double r2dot, double r3dot,
                     double Omgdot, double Omg2dot);

// ---------------------------------------------------------------------------
// InitialConditions: quasi-circular, eccentric and hyperbolic initial data
// ---------------------------------------------------------------------------

double eob_dyn_r0_Kepler(double f0);
double eob_dyn_r0_eob(double f0, Dynamics *dyn);
double eob_dyn_Omegaorb0(double r, void *params);
double eob_dyn_bisecOmegaorb0(Dynamics *dyn, double omg_orb0, double r0_kepl);
// Both return OK, or ERROR_ROOTFINDER (y_init all NaN) when a bisection
// bracket held no root or a non-finite value came out.
int eob_dyn_ic(double r0, Dynamics *dyn, double y_init[]);
int eob_dyn_ic_s(double r0, Dynamics *dyn, double y_init[]);
double eob_dyn_DHeff0(double x, void *params);
double eob_dyn_bisecHeff0_s(double nu, double chi1, double chi2, double X1, double X2, double c3,
                            double pph, double rorb, double A, double dA, double rc,
                            double drc_dr, double ak2, double S, double Ss);

double eob_dyn_r0_ecc(double f0, Dynamics *dyn);
bool eob_dyn_ecc_bound(double p, Dynamics *dyn);
double eob_dyn_ecc_highest_Omega(double f0, Dynamics *dyn);
double eob_dyn_Omegaecc0(double r, void *params);
double eob_dyn_bisecOmegaecc0(Dynamics *dyn, double omg_orb0, double r0_kepl);
double eob_dyn_ecc_j0(double r0, Dynamics *dyn);
// Both return OK, or ERROR_ROOTFINDER (y_init all NaN) when the orbit does
// not exist (e.g. p is NaN from a bisection whose bracket held no root).
int eob_dyn_ic_ecc(double r0, Dynamics *dyn, double y_init[]);
int eob_dyn_ic_ecc_PA(double r0, Dynamics *dyn, double y_init[]);
int eob_dyn_ic_hyp(double r0, double H_ADM, double j_ADM, Dynamics *dyn, double y_init[]);

// ---------------------------------------------------------------------------
// PostAdiab: post-adiabatic inspiral
// ---------------------------------------------------------------------------

int eob_dyn_Npostadiabatic(Dynamics *dyn, double r0);

// ---------------------------------------------------------------------------
// Waveform: Newtonian multipoles, resummed amplitudes, tail, residual phases,
// tidal waveform, assembly, NQC factors and determination, ringdown
// ---------------------------------------------------------------------------

void eob_wav_hlmNewt_v1(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt);
void eob_wav_hlmNewt_HM(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt);
void eob_wav_hlmNewt_ecc(Dynamics *dyn, Waveform_lm_t *hlmNewt);
void eob_wav_hlmNewt_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlmNewt);

void eob_wav_flm_v1(double x, double nu, double *rholm, double *flm);
void eob_wav_flm_HM(double x, double nu, double *rholm, double *flm);
void eob_wav_flm_s_SSLO(double x, double nu, double X1, double X2, double chi1, double chi2,
                        double a1, double a2, double C_Q1, double C_Q2, int usetidal,
                        double *rholm, double *flm);
void eob_wav_flm_s_SSNLO(double x, double nu, double X1, double X2, double chi1, double chi2,
                         double a1, double a2, double C_Q1, double C_Q2, int usetidal,
                         double *rholm, double *flm);
void eob_wav_flm_s_HM(double x, double nu, double X1, double X2, double chi1, double chi2,
                      double a1, double a2, double C_Q1, double C_Q2, int usetidal,
                      double *rholm, double *flm);

void eob_wav_hhatlmTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm);
void eob_wav_speedyTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm);
void eob_flx_Tlm(const double w, double *MTlm);
void eob_wav_deltalm_v1(double Hreal, double Omega, double nu, double *dlm);
void eob_wav_deltalm_HM(double Hreal, double Omega, double nu, double *dlm);
void eob_wav_hlmTidal(double x, Dynamics *dyn, double *hTidallm);

void eob_wav_hlm_circ(Dynamics *dyn, Waveform_lm_t *hlm);
void eob_wav_hlm_ecc(Dynamics *dyn, Waveform_lm_t *hlm);
void eob_wav_hlm_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlm);

void eob_wav_hlmNQC(double nu, double r, double prstar, double Omega, double ddotr,
                    NQCcoefs *nqc, Waveform_lm_t *hlmnqc);
void eob_wav_hlmNQC_nospin201602(double nu, double r, double prstar, double Omega,
                                 double ddotr, Waveform_lm_t *hlmnqc);

void eob_wav_hlmNQC_find_a1a2a3_mrg_22(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg,
                                       Waveform_lm *hnqc, Dynamics *dyn, Waveform_lm *hlm);
void eob_wav_hlmNQC_find_a1a2a3_mrg_HM(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg,
                                       Waveform_lm *hnqc, Dynamics *dyn, Waveform_lm *hlm);
void eob_wav_hlmNQC_find_a1a2a3(Dynamics *dyn, Waveform_lm *h, Waveform_lm *hnqc);
void eob_nqc_point(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp,
                   double *domg_tmp);
void eob_nqc_point_HM(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp,
                      double *domg_tmp);
void eob_nqc_point_postpeak(double Mbh, double c1A, double c2A, double c3A, double c4A,
                            double c1phi, double c2phi, double c3phi, double c4phi,
                            double alpha1, double omega1, double *A_tmp, double *dA_tmp,
                            double *omg_tmp, double *domg_tmp);
double eob_nqc_timeshift(double nu, double chi1);
void eob_nqc_deltat_lm(Dynamics *dyn, double *Dt_lm);

void eob_wav_ringdown_HM(Dynamics *dyn, Waveform_lm *hlm);
void eob_wav_ringdown_v1(Dynamics *dyn, Waveform_lm *hlm);

// ---------------------------------------------------------------------------
// Fits: NQC tables and files, remnant and calibration fits, ringdown template
// and quasi-normal modes
// ---------------------------------------------------------------------------

void eob_nqc_setcoefs(NQCdata *nqc);
void eob_nqc_setcoefs_nospin201602(NQCcoefs *nqc);
void eob_nqc_setcoefs_spin202002(NQCcoefs *nqc);
void eob_nqc_setcoefs_fromfile(NQCcoefs *nqc, const char *fname);
double get_a1_fit_22(double nu, double chi1, double chi2);
double get_a2_fit_22(double nu, double chi1, double chi2);

void HealyBBHFitRemnant(double chi1, double chi2, double q, double *mass, double *spin);
double JimenezFortezaRemnantSpin(double nu, double X1, double X2, double chi1, double chi2);
double JimenezFortezaRemnantMass(double nu, double X1, double X2, double chi1, double chi2);
double eob_a6c_fit(double nu);
double eob_a6c_fit_HM(double nu);
double eob_a6c_fit_ecc(double nu);
double eob_c3_fit_global(double nu, double a1, double a2);
double eob_c3_fit_HM(double nu, double a1, double a2);
double eob_c3_fit_ecc(double nu, double a1, double a2);
double eob_nqc_dtfit(const double chi, const double chi0);
double get_mrg_timestep(double q, double chi1, double chi2);
double eob_approxLR(const double nu);
double pph_lso_orbital(const double nu);
double pph_lso_spin(const double nu, const double a0);
double horizon_radius(const double nu);
double Yagi13_fit_barlamdel(double barlam2, int ell);
double Godzieba20_fit_barlamdel(double barlam2, int ell);
double Yagi13_fit_barsigmalambda(double barlam2);
double JFAPG_fit_Sigma_Irrotational(double barlam2);
double JFAPG_fit_Sigma_Static(double barlam2);
double logQ(double x);
double Yagi14_fit_Coct(double C_Q);
double Yagi14_fit_Chex(double C_Q);

void eob_wav_ringdown_template(double x, double a1, double a2, double a3, double a4, double b1,
                               double b2, double b3, double b4, double sigmar, double sigmai,
                               double *psi);
void QNMHybridFitCab_HM(double nu, double X1, double X2, double chi1, double chi2, double aK,
                        double Mbh, double abh, double *a1, double *a2, double *a3, double *a4,
                        double *b1, double *b2, double *b3, double *b4, double *sigmar,
                        double *sigmai);
void QNMHybridFitCab(double nu, double X1, double X2, double chi1, double chi2, double aK,
                     double Mbh, double abh, double *a1, double *a2, double *a3, double *a4,
                     double *b1, double *b2, double *b3, double *b4, double *sigmar,
                     double *sigmai);
void QNM_coefs(double af, double *alpha21, double *alpha1, double *omega1);
