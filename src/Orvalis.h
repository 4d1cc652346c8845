// Orvalis: effective-one-body waveforms of coalescing compact binaries.
//
// The public header: physical constants, enumerations, the records a run
// takes and returns, this thread's parameter record and the functions the
// Python module, the standalone program and other callers use. The areas
// of the model declare their own functions in src/internal/.
//
// Units: geometric units of the total mass M (G = c = 1) throughout, unless a
// comment says otherwise. u = 1/r, nu = m1 m2 / M^2, X1 = m1/M >= X2 = m2/M.
#pragma once

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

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
  // Set by a caller that reads only the polarisations (EOBRunPy without
  // arg_out): the multipoles are then not resampled onto the output grid
  // nor kept there, unless output_multipoles asks for their files. 0 (the
  // default) keeps them.
  int polarisations_only;
  // Frequencies of the frequency domain (increasing, > 0; Hz, or 1/M in
  // geometric units); empty: the uniform grid initial_frequency + i df.
  std::vector<double> freqs;

  // Storage behind the two index lists.
  std::vector<int> use_mode_lm_store, output_lm_store;
};

// Time-domain polarisations. ampli and phase are null in the polarisations
// of a finished run (Waveform_alloc_hpc: nothing fills them there).
struct Waveform {
  int size;
  double *time, *real, *imag, *ampli, *phase;
  char name[STRLEN];
  std::vector<double> store[5];
};

// Frequency-domain polarisations: h+ = preal + i pimag, hx = creal + i cimag.
// ampli and phase are null in the polarisations of a finished run
// (WaveformFD_alloc_hpc) until WaveformFD_rmap fills them.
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

// ---------------------------------------------------------------------------
// This thread's parameter record (run state is per thread, so that
// independent threads can compute independent waveforms)
// ---------------------------------------------------------------------------

extern thread_local EOBParameters *EOBPars;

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
// Parameter record and model configuration
// ---------------------------------------------------------------------------

void EOBParameters_alloc(EOBParameters **eobp);
void EOBParameters_free(EOBParameters *eobp);
void EOBParameters_defaults(int choose, EOBParameters *eobp);
int EOBParameters_defaults_from_lambda(double Lambda1, double Lambda2, EOBParameters *eobp);
// Replace the index lists (the old lists are released).
void EOBParameters_set_mode_lm(EOBParameters *eobp, const int *idx, int n);
void EOBParameters_set_output_lm(EOBParameters *eobp, const int *idx, int n);

void eob_set_params(int default_choice, int firstcall);

// Release the records a run returns (RunResults does it on every way out).
void Dynamics_free(Dynamics *dyn);
void Waveform_free(Waveform *wav);
void WaveformFD_free(WaveformFD *wav);
void Waveform_lm_free(Waveform_lm *wav);
void WaveformFD_lm_free(WaveformFD_lm *wav);

// Removes every temporary file an OutputFile of this process is writing.
// Async-signal-safe: the standalone program calls it from its handler of
// SIGINT/SIGTERM/SIGHUP before the signal ends the process.
void output_files_remove_temporaries();

// Route GSL's errors into this library's fatal-error path instead of GSL's
// aborting default handler. Called by every entry; cheap and idempotent.
void gsl_errors_install();
