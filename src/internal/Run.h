// The run of `EOBRun` as stages over one explicit run context.
//
// EOBRun reads the parameter record once into RunConfig, then calls the
// stages in order; each reads what it needs from the context and leaves its
// results there for the next. A stage that fails returns its status (an
// ErrorCode); the run then hands back placeholder results
// (run_placeholder_results). Stages are declared here so that each can be
// run on a prepared context by the tests.
#ifndef ORVALIS_RUN_H
#define ORVALIS_RUN_H

#include <memory>
#include <optional>

#include "Orvalis.h"
#include "internal/Containers.h"
#include "internal/RunState.h"

// ---------------------------------------------------------------------------
// Ownership of the run's records: every record the driver allocates is held
// by one of these until it is handed back, so a fatal error (an exception)
// half-way through a run leaks nothing.
// ---------------------------------------------------------------------------

struct RecordDeleter {
  void operator()(Dynamics *p) const { Dynamics_free(p); }
  void operator()(Waveform *p) const { Waveform_free(p); }
  void operator()(WaveformFD *p) const { WaveformFD_free(p); }
  void operator()(Waveform_lm *p) const { Waveform_lm_free(p); }
  void operator()(WaveformFD_lm *p) const { WaveformFD_lm_free(p); }
  void operator()(Waveform_lm_t *p) const { Waveform_lm_t_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, RecordDeleter>;

// The process-wide NQC tables live exactly for one run.
struct NQCScope {
  NQCScope() { NQCdata_alloc(&NQC); }
  ~NQCScope() {
    NQCdata_free(NQC);
    NQC = nullptr;
  }
  NQCScope(const NQCScope &) = delete;
  NQCScope &operator=(const NQCScope &) = delete;
};

// The configured parameters of a run, read once from the parameter record
// before the first stage. The binary (masses, spins, orbit) lives here for
// the driver; the dynamics record gets its own derived copy (nu, X1, a1, ...)
// from Dynamics_set_params.
struct RunConfig {
  // Binary and orbit, as configured (M in solar masses, or the value given
  // in geometric units).
  double M, q, chi1, chi2;
  double ecc, r_hyp, H_hyp, j_hyp;
  int use_spins, use_tidal;
  // Orbit kind. A NaN counts as non-zero.
  bool is_ecc, is_hyp;
  bool circular;   // neither eccentric nor hyperbolic
  bool eccentric;  // bound eccentric (eccentric, not hyperbolic)

  // Units: time in M of a physical time (1 in geometric units).
  int use_geometric_units;
  double time_factor;
  double initial_frequency;
  int ecc_ics, ecc_freq;

  // Early inspiral.
  int postadiabatic_dynamics;  // 0 for any non-circular orbit
  int postadiabatic_dynamics_stop;
  double postadiabatic_dynamics_rmin;

  // Series and integration.
  int chunk;   // growth chunk of the series (the configured `size`)
  double dt0;  // the configured time step
  int store_dyn;  // whether the dynamics history is kept sample by sample
  int compute_LR, compute_LSO;
  double ode_tmax, ode_stop_radius, ode_abstol, ode_reltol;
  int ode_timestep;
  int use_flm;

  // Merger and ringdown.
  double dt_merger_interp;
  int nqc_coefs_hlm, compute_ringdown, ringdown_extend_array;

  // Observer and output.
  double distance, inclination, coalescence_angle;
  bool fd;  // frequency domain
  int interp_uniform_grid;
  double dt_interp, df;
  bool write_files;
  // The multipoles are wanted on the output grid: returned (the caller did
  // not ask for the polarisations only) or written. Otherwise the
  // polarisations are summed while resampling and the frequency-domain
  // multipoles are not kept.
  bool modes_kept;
  int output_hpc, output_dynamics;
  const char *output_dir;

  // Multipole slots of every series of the run: those of use_mode_lm (none
  // for an empty list or {-1}).
  int kmask[KMAX];
};

// Reads the configuration of a run from p (inputs already checked).
RunConfig run_config(const EOBParameters *p);

using RunRhs = int (*)(double, const double[], double[], void *);

// State of one run: its configuration, the records and what the stages
// found. P is the parameter record the run reports back into (M = 1 in
// geometric units, r0, the characteristic radii, the remnant, size, dt, tc,
// the post-adiabatic switches), as callers read those fields afterwards.
struct RunContext {
  explicit RunContext(EOBParameters *p) : P(p), cfg(run_config(p)) {}

  EOBParameters *P;
  const RunConfig cfg;

  // Records.
  Owned<Dynamics> dyn;         // orbit: scalar state and history
  Owned<Waveform_lm> hlm;      // multipoles, sample by sample
  Owned<Waveform_lm_t> hlm_t;  // multipoles at the current instant
  Owned<WaveformFD_lm> hflm;   // frequency-domain multipoles
  Owned<Waveform> hpc;         // time-domain polarisations
  Owned<WaveformFD> hfpc;      // frequency-domain polarisations
  std::optional<NQCScope> nqc;  // the NQC tables, from stage_series on

  // Start radius and series.
  double r0 = 0.;
  bool postadiab = false;  // the early inspiral is post-adiabatic
  int N_pa = 0;            // samples of the post-adiabatic inspiral
  int length = 0;          // allocated length of the series
  RunRhs rhs = nullptr;

  // Integration state.
  double y[EOB_EVOLVE_NVARS] = {}, dy[EOB_EVOLVE_NVARS] = {};
  bool integrate = true;  // the orbit is integrated after the early inspiral
  int offset = 0;         // first sample produced by the integrator
  int i = 0;              // samples stored (the next one to store)
  int n = 0;              // samples of the multipoles

  // Merger.
  bool plunged = false;  // black holes that plunged: NQC and ringdown apply
  double dt_ringdown = 0.;

  // Output scaling: time of the last sample (in M, or seconds), amplitude
  // prefactor, mass argument of the polarisations, observer angles.
  double tc = 0., amp = 1., mass = 0., phi = 0., iota = 0.;
};

// The stages. Each returns OK or the status that ends the run; a stage that
// does not apply to the run (by orbit kind, domain or switches) does nothing.
// Creates output_dir (when files are written; else ERROR_MKDIR), sets P->M = 1
// in geometric units, allocates dyn with the binary's parameters.
int stage_setup(RunContext &c);
// Neutron stars: the light ring of the tidal potential, which the potential
// itself depends on (ERROR_ROOTFINDER on failure).
int stage_tidal_light_ring(RunContext &c);
// c.r0 from the initial frequency (r_hyp for an encounter); refuses an
// eccentric start with no bound orbit; ERROR_ROOTFINDER if none is found.
int stage_start_radius(RunContext &c);
// Run length (the post-adiabatic grid when c.postadiab), hlm and hlm_t with
// the mask cfg.kmask, the right-hand side c.rhs, the NQC tables.
int stage_series(RunContext &c);
// Light ring (black holes) and last stable orbit when asked (ERROR_ROOTFINDER on
// failure); the remnant Mbhf, abhf of black holes.
int stage_radii_and_remnant(RunContext &c);
// When c.postadiab: samples 0 .. N_pa-1 of the post-adiabatic inspiral
// and the state y the integration starts from (or c.integrate = false).
int stage_postadiabatic_inspiral(RunContext &c);
// Otherwise: the initial data dyn->y0 and y, sample 0.
int stage_initial_data(RunContext &c);
// When c.integrate: the orbit to its stop, c.i samples stored
// (ERROR_ODEINT if the integration fails before merger).
int stage_integrate_to_merger(RunContext &c);
// Trims the series to c.n = c.i samples; time of the orbital-frequency
// peak; eccentric multipoles; unwrapped phases.
int stage_close_inspiral(RunContext &c);
// For black holes that plunged (c.plunged): NQC correction, with the
// merger window joined into the series; c.dt_ringdown.
int stage_nqc_and_merger(RunContext &c);
// Appends ringdown_extend_array ringdown samples at c.dt_ringdown.
int stage_ringdown(RunContext &c);
// c.tc (also P->tc), the amplitude prefactor c.amp, the mass argument
// c.mass and the observer angles c.phi, c.iota.
int stage_units(RunContext &c);
// Refuses uniform outputs too large to hold; resamples hlm onto the
// uniform grid of dt_interp (time domain, interp_uniform_grid).
int stage_output_grid(RunContext &c);
// Time domain: the polarisations hpc.
int stage_polarisations(RunContext &c);
// Frequency domain: the multipoles hflm (stationary phase) and the
// polarisations hfpc.
int stage_frequency_domain(RunContext &c);
// Writes the requested files.
int stage_files(RunContext &c);

// The stages in the order EOBRun runs them, with printable names.
struct RunStage {
  const char *name;
  int (*run)(RunContext &);
};
extern const RunStage run_stages[];
extern const int run_stages_count;

// Results of a run that ended early after c.i stored samples: polarisations
// of zeros and the run's own series cut to the samples they hold (at least
// one), so that every record's length matches its arrays and the time stamps
// handed back increase.
void run_placeholder_results(RunContext &c);

#endif  // ORVALIS_RUN_H
