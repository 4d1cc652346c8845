// Run driver and standalone entry.
//
// `EOBRun` computes one waveform from the configured parameter record: start
// radius, early inspiral (post-adiabatic or initial data), adaptive
// integration of the orbit with the multipoles recorded at every accepted
// step, NQC correction and ringdown at merger, units, polarisations, files.
// The stages (src/Run.h) run strictly in order on one run context: the
// configuration read once from EOBPars, the records, and what the earlier
// stages found.
//
// `orvalis_main` is the body of the program `orvalis [file.par]`.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "Orvalis.h"
#include "internal/Containers.h"
#include "internal/Dynamics.h"
#include "internal/Fits.h"
#include "internal/InitialData.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"
#include "internal/Pars.h"
#include "internal/Polarisations.h"
#include "internal/Toolkit.h"
#include "internal/Run.h"

namespace {

// Resize an owned series with its _push function. The record stays owned
// while the push runs, so a push that fails (out of memory) leaks nothing.
template <class T>
void push_owned(Owned<T> &rec, void (*push)(T **, int), int size) {
  T *p = rec.get();
  push(&p, size);
  if (p != rec.get()) {
    rec.release();
    rec.reset(p);
  }
}

// GSL's integrator objects of one run.
struct OdeObjects {
  gsl_odeiv2_driver *driver = nullptr;
  gsl_odeiv2_step *step = nullptr;
  gsl_odeiv2_control *control = nullptr;
  gsl_odeiv2_evolve *evolve = nullptr;
  ~OdeObjects() {
    if (evolve) gsl_odeiv2_evolve_free(evolve);
    if (control) gsl_odeiv2_control_free(control);
    if (step) gsl_odeiv2_step_free(step);
    if (driver) gsl_odeiv2_driver_free(driver);
  }
};

int files_requested(const EOBParameters *p) {
  return p->output_multipoles + p->output_dynamics + p->output_hpc + p->output_nqc;
}

// Copy the active multipoles of the instant record into sample i.
void store_multipoles(Waveform_lm *hlm, const Waveform_lm_t *hlm_t, int i) {
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    hlm->ampli[k][i] = hlm_t->ampli[k];
    hlm->phase[k][i] = hlm_t->phase[k];
  }
}

void store_dynamics(Dynamics *dyn, int i) {
  dyn->time[i] = dyn->t;
  dyn->data[EOB_RAD][i] = dyn->r;
  dyn->data[EOB_PHI][i] = dyn->phi;
  dyn->data[EOB_PPHI][i] = dyn->pphi;
  dyn->data[EOB_MOMG][i] = dyn->Omg;
  dyn->data[EOB_DDOTR][i] = dyn->ddotr;
  dyn->data[EOB_PRSTAR][i] = dyn->prstar;
  dyn->data[EOB_OMGORB][i] = dyn->Omg_orb;
  dyn->data[EOB_E0][i] = dyn->E;
}

// Time of the orbital-frequency maximum nearest the end of the stored
// series. The scan skips the second-to-last sample (it starts at n-1 and
// compares with n-3, n-4, ...); the five-point estimate needs two samples on
// either side, so a maximum closer than that to an end (a run stopped while
// the frequency still rises) takes the sample time itself.
double orbital_frequency_peak_time(const Dynamics *dyn, int n) {
  const double *w = dyn->data[EOB_OMGORB];
  int j = n - 1;
  for (int k = n - 3; k >= 0; k--) {
    if (w[k] < w[j]) break;
    j = k;
  }
  if (j < 2 || j > n - 3) return dyn->time[j];
  double tpk = find_max_grid(&dyn->time[j - 2], const_cast<double *>(&w[j - 2]));
  if (!std::isfinite(tpk) || tpk < dyn->time[j - 2] || tpk > dyn->time[j + 2]) return dyn->time[j];
  return tpk;
}

// Largest radius r <= 3 at which the centrifugal radius r_c(r) of the run's
// configuration ceases to exist (r_c^2 <= 0), or 0 if it exists down to
// r = 0.05. With spins, the higher-order spin-squared terms of r_c^2 are
// negative at small r and can close it above the horizon (equal masses,
// chi ~ 0.5-0.6, NNLO: r_c -> 0 at r = 1.203): there dr_c/dr diverges, the
// plunge freezes in coordinate time short of the point, and a run that has
// no frequency-peak stop never reaches its stop radius.
double centrifugal_radius_end(const Dynamics *dyn) {
  const auto exists = [dyn](double r) {
    double rc, drc, d2rc;
    eob_dyn_s_get_rc(r, dyn->nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2,
                     dyn->C_Oct1, dyn->C_Oct2, dyn->C_Hex1, dyn->C_Hex2, dyn->use_tidal, &rc,
                     &drc, &d2rc);
    return rc > 0. && std::isfinite(rc) && std::isfinite(drc);
  };
  const double h = 0.01;
  for (double r = 3.; r > 0.05; r -= h) {
    if (exists(r - h)) continue;
    double lo = r - h, hi = r;  // exists(hi), not exists(lo)
    for (int it = 0; it < 50; it++) {
      const double mid = 0.5 * (lo + hi);
      (exists(mid) ? hi : lo) = mid;
    }
    return hi;
  }
  return 0.;
}

// Neutron stars on a non-circular orbit have no NQC factors and no ringdown:
// their run ends 2 M after the orbital frequency peaks in the plunge. Over
// that last stretch the orbit falls almost radially (|rdot| ~ r Omega) while
// Omega collapses towards the horizon of the tidal potential, and the
// time derivatives of r and Omega that the generic-orbit Newtonian
// multipoles are built from become huge: the current quadrupole (2,1) of a
// Lambda ~ 3000 binary grows to 190 times its circular value in the last
// 3 M, and even the sigmoid's residual weight (~0.12 there) makes it 5
// times the (2,2) peak. A black-hole binary never shows this stretch (its
// NQC window and ringdown replace it). After the merger of the stars (the
// (2,2) amplitude peak of the final plunge) every multipole therefore keeps
// the relative non-circular correction it has at that peak: the circular-form
// multipole of each later sample times the ratio (modulus and phase) of the
// two forms at the peak. Continuous at the peak; nothing changes for
// circular orbits (the ratio is 1). The final plunge: the samples over which
// r decreases monotonically up to the end.
void hold_noncircular_correction_after_merger(Dynamics *dyn, Waveform_lm *hlm,
                                              Waveform_lm_t *hlm_t, int n, bool hyperbolic) {
  if (n < 3 || !hlm->kmask[1]) return;
  const double *r = dyn->data[EOB_RAD];
  int j0 = n - 1;
  while (j0 > 0 && r[j0 - 1] > r[j0]) j0--;
  // A fast encounter can start with a larger (2,2) than at its merger (the
  // Newtonian rdot^2 term of the infall): its merger is sought inside
  // r = 10, as for the black-hole captures' merger window.
  if (hyperbolic)
    while (j0 < n - 1 && r[j0] > 10.) j0++;
  const double *a22 = hlm->ampli[1];
  int jm = j0;
  for (int j = j0; j < n; j++)
    if (std::fabs(a22[j]) > std::fabs(a22[jm])) jm = j;
  if (jm >= n - 1) return;

  // The circular form: the non-circular part switched off long before.
  struct Restore {
    double *field, saved;
    ~Restore() { *field = saved; }
  } restore{&EOBPars->delta_t0_sigmoid_Newt, EOBPars->delta_t0_sigmoid_Newt};
  EOBPars->delta_t0_sigmoid_Newt = INFINITY;
  double rho[KMAX], dphi[KMAX], y[EOB_EVOLVE_NVARS], dy[EOB_EVOLVE_NVARS];
  for (int j = jm; j < n; j++) {
    dyn->t = dyn->time[j];
    y[EOB_EVOLVE_RAD] = r[j];
    y[EOB_EVOLVE_PHI] = dyn->data[EOB_PHI][j];
    y[EOB_EVOLVE_PRSTAR] = dyn->data[EOB_PRSTAR][j];
    y[EOB_EVOLVE_PPHI] = dyn->data[EOB_PPHI][j];
    eob_dyn_rhs_ecc(dyn->t, y, dy, dyn);
    eob_wav_hlm_ecc_sigmoid(dyn, hlm_t);
    for (int k = 0; k < KMAX; k++) {
      if (!hlm->kmask[k]) continue;
      if (j == jm) {
        const double a = hlm_t->ampli[k];
        rho[k] = (a != 0. && std::isfinite(hlm->ampli[k][j] / a)) ? hlm->ampli[k][j] / a : 1.;
        dphi[k] = std::remainder(hlm->phase[k][j] - hlm_t->phase[k], 2. * Pi);
        continue;
      }
      hlm->ampli[k][j] = rho[k] * hlm_t->ampli[k];
      hlm->phase[k][j] = hlm_t->phase[k] + dphi[k];
    }
  }
}

// Amplitude of multipole k of h, copied (empty when k is not active).
std::vector<double> copy_amplitude(const Waveform_lm *h, int k) {
  if (!h->kmask[k]) return {};
  return std::vector<double>(h->ampli[k], h->ampli[k] + h->size);
}

// The NQC amplitude factor 1 + a1 n1 + a2 n2 of the (2,2) multipole is
// fixed at one matching sample near merger. On non-circular orbits its basis
// functions (p_r*/(r Omega))^2 and rddot/(r Omega^2) grow far beyond their
// merger values on radial legs (like r^2 on a hyperbolic approach, where
// r Omega ~ j/r), and the sigmoid that confines the correction to the merger
// (width 1/alpha_sigmoid_NQC = 50 M, centred 100 M before the matching time)
// barely suppresses it on a fast encounter that lasts ~200 M: the factor
// then crosses zero, and the amplitude changes sign, which the (2,2) of a
// source that moves (rdot != 0) never does. Such a correction is unsound:
// the multipole keeps its bare amplitude, bare(i) for the samples i < n of h
// (its phase correction stays). Returns whether it did. The higher
// multipoles follow the same rule: their factors, solved for targets far
// from the bare values at the matching point, reach |a1 n1| ~ 10-100 a few
// tens of M before merger on fast captures (q = 6, chi1 = 0.83: (3,1) at 21
// times the (2,2) peak, negative), while a zero of a bare multipole (a
// spin-dependent f_lm that vanishes) is kept where it is.
// On captures the factors are confined to the plunge and held between 1 and
// their matching value (NQC.cpp), so they keep their sign and the rule does
// not fire there; it guards the bound eccentric runs.
template <class Bare>
bool restore_sign_flipping_nqc(Waveform_lm *h, int k, int n, const Bare &bare) {
  if (!h->kmask[k]) return false;
  bool flips = false;
  for (int i = 0; i < n && !flips; i++) {
    const double b = bare(i);
    flips = (b > 0. && !(h->ampli[k][i] > 0.)) || (b < 0. && !(h->ampli[k][i] < 0.));
  }
  if (!flips) return false;
  for (int i = 0; i < n; i++) h->ampli[k][i] = bare(i);
  return true;
}

// Largest output the driver resamples on a uniform grid. A run that would
// exceed it (a long scattering or inspiral at a high sampling rate) is
// refused before anything is allocated, naming the size.
constexpr double kMaxUniformOutputBytes = 8. * 1024. * 1024. * 1024.;

// Refuses a uniform grid from t0 to tN in steps of dt holding `columns`
// series of doubles (what: the record resampled).
void check_uniform_output_size(double tN, double t0, double dt, int columns, const char *what) {
  const double samples = (tN - t0) / dt + 1.;
  const double bytes = samples * columns * (double)sizeof(double);
  if (bytes <= kMaxUniformOutputBytes) return;
  char msg[320];
  std::snprintf(msg, sizeof msg,
                "%s on a uniform grid of %.4g samples (dt_interp = %g M over %g M) would need "
                "%.1f GiB, more than the %.0f GiB allowed; lower srate_interp, ode_tmax or the "
                "number of multipoles",
                what, samples, dt, tN - t0, bytes / (1024. * 1024. * 1024.),
                kMaxUniformOutputBytes / (1024. * 1024. * 1024.));
  errorexits(__FILE__, __LINE__, "output too large: %s", msg);
}

}  // namespace

// ---------------------------------------------------------------------------
// EOBRun
// ---------------------------------------------------------------------------

// Longest series a run may hold (samples). The series are indexed by int;
// growth and extension are checked against this bound, so no length
// arithmetic can overflow.
constexpr int kMaxSeries = 200000000;

namespace {

// Fatal error naming the parameter, the value received and what is allowed.
[[noreturn]] void bad_input(const char *key, const char *allowed, double value) {
  char msg[256];
  std::snprintf(msg, sizeof msg, "%s must be %s, got %.17g", key, allowed, value);
  errorexit(__FILE__, __LINE__, msg);
}

void need_finite(const char *key, double v) {
  if (!std::isfinite(v)) bad_input(key, "finite", v);
}
void need_positive(const char *key, double v) {
  if (!(std::isfinite(v) && v > 0.)) bad_input(key, "finite and > 0", v);
}
void need_nonnegative(const char *key, double v) {
  if (!(std::isfinite(v) && v >= 0.)) bad_input(key, "finite and >= 0", v);
}
void need_int_range(const char *key, int v, int lo, int hi) {
  if (v < lo || v > hi) {
    char allowed[64];
    std::snprintf(allowed, sizeof allowed, "an integer in [%d, %d]", lo, hi);
    bad_input(key, allowed, v);
  }
}
void need_switch(const char *key, int v) { need_int_range(key, v, 0, 1); }
// An option: one of the enumerators 0 .. count-1.
void need_option(const char *key, int v, int count) {
  if (v < 0 || v >= count) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "unknown option for %s: %d (allowed 0 .. %d)", key, v,
                  count - 1);
    errorexit(__FILE__, __LINE__, msg);
  }
}

// Number of post-adiabatic grid points from r0 to r_min (spacing 0.1),
// computed in double so that no radius can overflow an int.
double postadiabatic_points(double r0, double r_min) {
  return std::floor(std::fabs(r0 - r_min) / 0.1) + 1.;
}

// Start radius of a circular run, as the driver will compute it.
double circular_start_radius(const EOBParameters *p) {
  const double f = p->use_geometric_units ? p->initial_frequency
                                          : p->initial_frequency / time_units_factor(p->M);
  return std::fmax(14., eob_dyn_r0_Kepler(f));
}

}  // namespace

void EOBRun_check_inputs(const EOBParameters *p) {
  auto fail = [](const char *what) { errorexit(__FILE__, __LINE__, what); };
  const bool geometric = p->use_geometric_units == 1;

  // Options and switches, each against its enumeration.
  need_switch("use_geometric_units", p->use_geometric_units);
  need_switch("use_spins", p->use_spins);
  need_switch("use_speedytail", p->use_speedytail);
  need_switch("interp_uniform_grid", p->interp_uniform_grid);
  need_switch("postadiabatic_dynamics", p->postadiabatic_dynamics);
  need_switch("postadiabatic_dynamics_stop", p->postadiabatic_dynamics_stop);
  need_switch("compute_LR", p->compute_LR);
  need_switch("compute_LSO", p->compute_LSO);
  need_switch("compute_ringdown", p->compute_ringdown);
  need_switch("output_hpc", p->output_hpc);
  need_switch("output_multipoles", p->output_multipoles);
  need_switch("output_dynamics", p->output_dynamics);
  need_switch("output_nqc", p->output_nqc);
  need_switch("output_nqc_coefs", p->output_nqc_coefs);
  need_switch("output_ringdown", p->output_ringdown);
  need_option("use_tidal", p->use_tidal, TIDES_NOPT);
  need_option("use_tidal_gravitomagnetic", p->use_tidal_gravitomagnetic, TIDES_GM_NOPT);
  need_option("use_lambda234_fits", p->use_lambda234_fits, Lambda234_fits_NOPT);
  need_option("ecc_freq", p->ecc_freq, ECCFREQ_NOPT);
  need_option("ecc_ics", p->ecc_ics, ECCICS_NOPT);
  need_option("centrifugal_radius", p->centrifugal_radius, CENTRAD_NOPT);
  need_option("use_flm", p->use_flm, USEFLM_NOPT);
  if (p->use_flm == USEFLM_SSNNLO) fail("unknown option for use_flm");  // no such family
  need_option("nqc", p->nqc, NQC_NOPT);
  need_option("nqc_coefs_flx", p->nqc_coefs_flx, NQC_FLX_NOPT);
  need_option("nqc_coefs_hlm", p->nqc_coefs_hlm, NQC_HLM_NOPT);
  if (p->domain < DOMAIN_TD || p->domain >= DOMAIN_NOPT) fail("unknown option for domain");
  // (ode_timestep: 0 uniform, 2 adaptive then uniform, any other adaptive)

  // Multipoles: indices k = 0..34; the lone -1 marks "no multipole".
  // An empty list, like {-1}, is the marker for "no multipole series".
  if (p->use_mode_lm_size < 0 || (p->use_mode_lm_size > 0 && p->use_mode_lm == nullptr))
    fail("use_mode_lm must list multipole indices k in [0, 34]");
  if (!(p->use_mode_lm_size == 1 && p->use_mode_lm[0] == -1))
    for (int i = 0; i < p->use_mode_lm_size; i++)
      need_int_range("use_mode_lm entry", p->use_mode_lm[i], 0, KMAX - 1);
  if (p->output_lm_size > 0 && p->output_lm == nullptr) fail("output_lm has no entries");
  for (int i = 0; i < p->output_lm_size; i++)
    need_int_range("output_lm entry", p->output_lm[i], -1, KMAX - 1);

  // Integers with a size.
  if (p->size < 1) fail("size must be >= 1 (the growth chunk of the series)");
  need_int_range("size", p->size, 1, 10000000);
  if (p->ringdown_extend_array < 0) fail("ringdown_extend_array must be >= 0");
  need_int_range("ringdown_extend_array", p->ringdown_extend_array, 0, 10000000);
  need_int_range("postadiabatic_dynamics_N", p->postadiabatic_dynamics_N, 0, 100);

  // The binary.
  need_finite("M", p->M);
  if (!geometric) need_positive("M", p->M);
  need_finite("q", p->q);
  if (!(p->q >= 1.)) bad_input("q", ">= 1 (m1/m2, body 1 the heavier)", p->q);
  for (auto [key, chi] : {std::pair{"chi1", p->chi1}, std::pair{"chi2", p->chi2}})
    if (!(std::fabs(chi) <= 1.)) bad_input(key, "in [-1, 1]", chi);
  const std::pair<const char *, double> lambdas[] = {
      {"LambdaAl2", p->LambdaAl2}, {"LambdaAl3", p->LambdaAl3}, {"LambdaAl4", p->LambdaAl4},
      {"LambdaBl2", p->LambdaBl2}, {"LambdaBl3", p->LambdaBl3}, {"LambdaBl4", p->LambdaBl4}};
  for (auto [key, v] : lambdas) need_nonnegative(key, v);
  need_finite("SigmaAl2", p->SigmaAl2);
  need_finite("SigmaBl2", p->SigmaBl2);
  need_nonnegative("pGSF_tidal", p->pGSF_tidal);

  // Orbit.
  if (!(p->ecc >= 0. && p->ecc < 1.)) fail("ecc must lie in [0, 1)");
  if (!(p->r_hyp >= 0.) || !std::isfinite(p->r_hyp)) fail("r_hyp must be >= 0");
  if (p->r_hyp > 0.) {
    // an encounter from r_hyp needs its energy E/M >= 1 (unbound) and an
    // angular momentum j > 0
    need_finite("H_hyp", p->H_hyp);
    if (!(p->H_hyp >= 1.)) bad_input("H_hyp", ">= 1 for a hyperbolic encounter (r_hyp > 0)", p->H_hyp);
    if (!(std::isfinite(p->j_hyp) && p->j_hyp > 0.))
      bad_input("j_hyp", "finite and > 0 for a hyperbolic encounter (r_hyp > 0)", p->j_hyp);
  } else {
    need_finite("H_hyp", p->H_hyp);
    need_finite("j_hyp", p->j_hyp);
  }
  if (p->r_hyp == 0. && !(p->initial_frequency > 0.)) fail("initial_frequency must be > 0");
  need_finite("initial_frequency", p->initial_frequency);

  // Observer.
  need_finite("distance", p->distance);
  if (!geometric) need_positive("distance", p->distance);
  need_finite("inclination", p->inclination);
  need_finite("polarization", p->polarization);
  need_finite("coalescence_angle", p->coalescence_angle);

  // Sampling and integration. In physical units the steps follow from the
  // rates (and the mass), in geometric units they are given.
  if (geometric) {
    if (!(p->dt > 0.) || !std::isfinite(p->dt)) fail("dt must be > 0");
  } else {
    need_positive("srate", p->srate);
    if (!std::isfinite(1. / (p->srate * p->M * MSUN_S)))
      fail("srate and M give a time step 1/(srate M T_sun) that is not finite");
  }
  if (!(p->dt_merger_interp > 0.) || !std::isfinite(p->dt_merger_interp))
    fail("dt_merger_interp must be > 0");
  const bool fd = p->domain != DOMAIN_TD;
  if (p->interp_uniform_grid && !fd) {
    if (geometric && !(p->dt_interp > 0. && std::isfinite(p->dt_interp)))
      fail("dt_interp must be > 0");
    if (!geometric) need_positive("srate_interp", p->srate_interp);
  }
  if (fd && !(p->df > 0. && std::isfinite(p->df))) fail("df must be > 0");
  if (fd && !(p->srate_interp > 0.)) fail("srate_interp must be > 0");
  need_nonnegative("ode_abstol", p->ode_abstol);
  need_nonnegative("ode_reltol", p->ode_reltol);
  if (p->ode_abstol == 0. && p->ode_reltol == 0.) fail("ode_abstol and ode_reltol must not both be 0");
  need_positive("ode_tmax", p->ode_tmax);

  // Eccentric smoothing: C = 1/(1 + exp(alpha (t - t0))) switches the
  // eccentric part off after t0 only for alpha > 0.
  need_positive("alpha_sigmoid_Newt", p->alpha_sigmoid_Newt);
  need_finite("delta_t0_sigmoid_Newt", p->delta_t0_sigmoid_Newt);
  need_positive("alpha_sigmoid_NQC", p->alpha_sigmoid_NQC);
  need_finite("delta_t0_sigmoid_NQC", p->delta_t0_sigmoid_NQC);

  // The early inspiral on the post-adiabatic grid (one point per 0.1 M of
  // separation) must fit in memory: beyond 1e7 points (r0 ~ 1e6 M, far
  // beyond any detector band) it cannot be held.
  const bool circular = p->ecc == 0. && p->r_hyp == 0.;
  if (p->postadiabatic_dynamics && circular) {
    const double r0 = circular_start_radius(p);
    if (!(r0 <= 1e6)) fail("initial_frequency too low: the inspiral would start beyond r = 1e6 M");
    if (!p->use_tidal) {
      need_positive("postadiabatic_dynamics_rmin", p->postadiabatic_dynamics_rmin);
      if (!(postadiabatic_points(r0, p->postadiabatic_dynamics_rmin) <= 1e7))
        fail("postadiabatic_dynamics_rmin: the post-adiabatic grid from r0 would exceed 1e7 points");
    }
  } else {
    need_finite("postadiabatic_dynamics_rmin", p->postadiabatic_dynamics_rmin);
  }
}

// ---------------------------------------------------------------------------
// The stages of a run
// ---------------------------------------------------------------------------

RunConfig run_config(const EOBParameters *P) {
  RunConfig c{};
  c.M = P->M;
  c.q = P->q;
  c.chi1 = P->chi1;
  c.chi2 = P->chi2;
  c.ecc = P->ecc;
  c.r_hyp = P->r_hyp;
  c.H_hyp = P->H_hyp;
  c.j_hyp = P->j_hyp;
  c.use_spins = P->use_spins;
  c.use_tidal = P->use_tidal;
  c.is_ecc = !(c.ecc == 0.);
  c.is_hyp = !(c.r_hyp == 0.);
  c.circular = !c.is_ecc && !c.is_hyp;
  c.eccentric = c.is_ecc && !c.is_hyp;

  c.use_geometric_units = P->use_geometric_units;
  c.time_factor = P->use_geometric_units ? 1. : time_units_factor(c.M);
  c.initial_frequency = P->initial_frequency;
  c.ecc_ics = P->ecc_ics;
  c.ecc_freq = P->ecc_freq;

  c.postadiabatic_dynamics = c.circular ? P->postadiabatic_dynamics : 0;
  c.postadiabatic_dynamics_stop = P->postadiabatic_dynamics_stop;
  c.postadiabatic_dynamics_rmin = P->postadiabatic_dynamics_rmin;

  c.chunk = P->size;
  c.dt0 = P->dt;
  // Storage of the dynamics history: always for eccentric runs and for the
  // post-adiabatic inspiral; otherwise a tidal run keeps it only when it is
  // written (a long neutron-star inspiral then holds the scalar state only).
  // A hyperbolic encounter of neutron stars is short and needs its history
  // for the multipoles after the merger of a capture.
  if (c.is_ecc || (c.circular && c.postadiabatic_dynamics) || (c.is_hyp && c.use_tidal))
    c.store_dyn = 1;
  else
    c.store_dyn = c.use_tidal ? P->output_dynamics : 1;
  c.compute_LR = P->compute_LR;
  c.compute_LSO = P->compute_LSO;
  c.ode_tmax = P->ode_tmax;
  c.ode_stop_radius = P->ode_stop_radius;
  c.ode_abstol = P->ode_abstol;
  c.ode_reltol = P->ode_reltol;
  c.ode_timestep = P->ode_timestep;
  c.use_flm = P->use_flm;

  c.dt_merger_interp = P->dt_merger_interp;
  c.nqc_coefs_hlm = P->nqc_coefs_hlm;
  c.compute_ringdown = P->compute_ringdown;
  c.ringdown_extend_array = P->ringdown_extend_array;

  c.distance = P->distance;
  c.inclination = P->inclination;
  c.coalescence_angle = P->coalescence_angle;
  c.fd = P->domain != DOMAIN_TD;
  c.interp_uniform_grid = P->interp_uniform_grid;
  c.dt_interp = P->dt_interp;
  c.df = P->df;
  c.write_files = files_requested(P) != 0;
  c.modes_kept = !P->polarisations_only || (c.write_files && P->output_multipoles);
  c.output_hpc = P->output_hpc;
  c.output_dynamics = P->output_dynamics;
  c.output_dir = P->output_dir;

  set_multipolar_idx_mask(c.kmask, KMAX, P->use_mode_lm, P->use_mode_lm_size, 0);
  return c;
}

void run_placeholder_results(RunContext &c) {
  const int keep = c.i > 1 ? c.i : 1;
  if (!c.dyn) {
    Dynamics *d = nullptr;
    Dynamics_alloc(&d, keep, "dyn");
    c.dyn.reset(d);
  } else {
    push_owned(c.dyn, Dynamics_push, keep);
  }
  if (!c.hlm) {
    Waveform_lm *h = nullptr;
    Waveform_lm_alloc(&h, keep, "hlm", c.cfg.kmask);
    c.hlm.reset(h);
  } else {
    push_owned(c.hlm, Waveform_lm_push, keep);
  }
  if (c.cfg.fd) {
    const int m = get_uniform_size(c.cfg.initial_frequency, c.cfg.initial_frequency, c.cfg.df);
    WaveformFD *w = nullptr;
    WaveformFD_alloc(&w, m, "waveform_fd");
    c.hfpc.reset(w);
    WaveformFD_lm *h = nullptr;
    WaveformFD_lm_alloc(&h, m, "hlm_fd", c.cfg.kmask);
    c.hflm.reset(h);
  } else {
    Waveform *w = nullptr;
    Waveform_alloc(&w, keep, "waveform");
    c.hpc.reset(w);
    for (int j = 0; j < keep; j++) c.hpc->time[j] = c.hlm->time[j];
    c.hflm.reset();
  }
}

int stage_setup(RunContext &c) {
  if (c.cfg.write_files && system_mkdir(c.cfg.output_dir)) return ERROR_MKDIR;
  if (c.cfg.use_geometric_units) c.P->M = 1.;
  if (!c.cfg.circular) c.P->postadiabatic_dynamics = 0;
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, 0, "dyn");
  c.dyn.reset(d);
  Dynamics_set_params(c.dyn.get());
  c.dyn->store = c.dyn->noflx = 0;
  return OK;
}

// The light ring of the tidal potential enters the tidal part of A(r) (its
// light-ring factor), so it is found before the start radius: the search
// for an eccentric start and its bound-orbit test must see the potential the
// orbit will move in (without it, a stiff star's start near the separatrix
// passed as bound and then escaped).
int stage_tidal_light_ring(RunContext &c) {
  const RunConfig &k = c.cfg;
  if (!k.use_tidal) return OK;
  Dynamics *dyn = c.dyn.get();
  dyn->use_tidal = TIDES_NNLO;
  dyn->use_spins = 0;
  int status = eob_dyn_adiabLR(dyn, &dyn->rLR_tidal);
  dyn->use_tidal = k.use_tidal;
  dyn->use_spins = k.use_spins;
  if (status) {
    if (status > 0) std::printf("%s\n", root_finder_error_msg[status]);
    return ERROR_ROOTFINDER;
  }
  c.P->rLR_tidal = dyn->rLR_tidal;
  return OK;
}

int stage_start_radius(RunContext &c) {
  const RunConfig &k = c.cfg;
  Dynamics *dyn = c.dyn.get();
  const bool ecc_orbit =
      k.eccentric && (k.ecc_ics == ECCICS_1PA || (k.ecc_ics == ECCICS_0PA && k.ecc > 1e-4));
  double r0;
  if (k.is_hyp) {
    r0 = k.r_hyp;
  } else {
    const double f0 = k.initial_frequency / k.time_factor;
    if (k.circular) {
      r0 = eob_dyn_r0_Kepler(f0);
    } else if (ecc_orbit) {
      r0 = eob_dyn_r0_ecc(f0, dyn);
    } else {
      r0 = eob_dyn_r0_Kepler(f0);
    }
  }
  if (!k.is_ecc) r0 = std::fmax(14., r0);
  c.r0 = c.P->r0 = r0;

  // No bound orbit of that eccentricity turns as fast as asked (at a high
  // apastron frequency with a large e the periastron would fall inside the
  // potential barrier, or inside the horizon): refused, naming the highest
  // frequency there is. Started anyway, such a binary falls from the
  // apastron straight into the plunge without a periastron passage.
  if (ecc_orbit && !(std::isfinite(r0) && eob_dyn_ecc_bound(r0, dyn))) {
    const double f0 = k.initial_frequency / k.time_factor;
    const double f_max = eob_dyn_ecc_highest_Omega(f0, dyn) / Pi;
    if (f0 > f_max) {
      static const char *conv[] = {"periastron", "average", "apastron"};
      static const char *article[] = {"a", "an", "an"};
      const int f = (k.ecc_freq >= 0 && k.ecc_freq < 3) ? k.ecc_freq : 1;
      char msg[320];
      std::snprintf(msg, sizeof msg,
                    "ecc = %.17g with the %s frequency initial_frequency = %.17g: no bound orbit "
                    "of that eccentricity reaches %s %s frequency above %.6g (its periastron "
                    "would lie inside the potential barrier)",
                    k.ecc, conv[f], k.initial_frequency, article[f], conv[f],
                    f_max * k.time_factor);
      errorexits(__FILE__, __LINE__, "no bound eccentric orbit: %s", msg);
    }
  }
  // A start radius that could not be found (no root of the frequency
  // condition) ends the run as a failed root search, not as a NaN orbit.
  if (!std::isfinite(r0)) return ERROR_ROOTFINDER;
  return OK;
}

int stage_series(RunContext &c) {
  const RunConfig &k = c.cfg;
  // Run length: one chunk, or the post-adiabatic grid.
  c.length = k.chunk;
  c.N_pa = 0;
  c.postadiab = k.postadiabatic_dynamics != 0;
  if (c.postadiab) {
    const double r_min = k.use_tidal ? 14. : k.postadiabatic_dynamics_rmin;
    const double points = postadiabatic_points(c.r0, r_min);  // <= 1e7 by the input check
    if (!(points <= 1e7)) errorexit(__FILE__, __LINE__, "post-adiabatic grid too long");
    c.N_pa = static_cast<int>(points);
    // The post-adiabatic inspiral runs inwards from r0 to r_min: an end
    // radius at or beyond the start leaves it nothing to do (on a grid
    // running outwards the integration would never reach its stop).
    if (c.N_pa <= 10 || !(r_min < c.r0))
      c.postadiab = false;
    else
      c.length = c.N_pa;
  }
  c.P->size = c.length;

  // Containers and right-hand side.
  push_owned(c.dyn, Dynamics_push, c.length);
  Waveform_lm *h = nullptr;
  Waveform_lm_alloc(&h, c.length, "hlm", k.kmask);
  c.hlm.reset(h);
  Waveform_lm_t *ht = nullptr;
  Waveform_lm_t_alloc(&ht, k.kmask);
  c.hlm_t.reset(ht);
  c.rhs = !k.circular ? eob_dyn_rhs_ecc : (k.use_spins ? eob_dyn_rhs_s : eob_dyn_rhs);

  // NQC tables.
  c.nqc.emplace();
  eob_nqc_setcoefs(NQC);
  return OK;
}

int stage_radii_and_remnant(RunContext &c) {
  const RunConfig &k = c.cfg;
  Dynamics *dyn = c.dyn.get();
  auto root_failed = [](int status) {
    if (status > 0) std::printf("%s\n", root_finder_error_msg[status]);
    return ERROR_ROOTFINDER;
  };
  // (the tidal light ring was found before the start radius)
  if (!k.use_tidal && k.compute_LR) {
    int status = eob_dyn_adiabLR(dyn, &dyn->rLR);
    if (status) return root_failed(status);
    c.P->rLR = dyn->rLR;
  }
  if (k.compute_LSO) {
    int status = eob_dyn_adiabLSO(dyn, &dyn->rLSO);
    if (status) return root_failed(status);
    c.P->rLSO = dyn->rLSO;
  }
  if (dyn->use_tidal == 0) {
    // The remnant-mass fit labels the lighter hole 1: its spin goes first.
    HealyBBHFitRemnant(k.chi2, k.chi1, k.q, &dyn->Mbhf, &dyn->abhf);
    dyn->abhf = JimenezFortezaRemnantSpin(dyn->nu, dyn->X1, dyn->X2, k.chi1, k.chi2);
    c.P->Mbhf = dyn->Mbhf;
    c.P->abhf = dyn->abhf;
  }
  return OK;
}

int stage_postadiabatic_inspiral(RunContext &c) {
  if (!c.postadiab) return OK;
  Dynamics *dyn = c.dyn.get();
  double *y = c.y, *dy = c.dy;
  const int N_pa = c.N_pa;
  eob_dyn_Npostadiabatic(dyn, c.r0);
  for (int j = 0; j < N_pa; j++) c.hlm->time[j] = dyn->time[j];
  dyn->store = dyn->noflx = 1;
  for (int j = 0; j < N_pa; j++) {
    y[EOB_EVOLVE_RAD] = dyn->data[EOB_RAD][j];
    y[EOB_EVOLVE_PHI] = dyn->data[EOB_PHI][j];
    y[EOB_EVOLVE_PRSTAR] = dyn->data[EOB_PRSTAR][j];
    y[EOB_EVOLVE_PPHI] = dyn->data[EOB_PPHI][j];
    c.rhs(dyn->t, y, dy, dyn);
    eob_wav_hlm(dyn, c.hlm_t.get());
    store_multipoles(c.hlm.get(), c.hlm_t.get(), j);
  }
  bool stop = c.cfg.postadiabatic_dynamics_stop != 0;
  if (dyn->time[N_pa - 1] > c.cfg.ode_tmax) stop = true;
  if (stop) c.P->postadiabatic_dynamics_stop = 1;
  dyn->store = dyn->noflx = 0;
  c.i = N_pa;
  if (stop) {
    c.integrate = false;
    c.offset = 0;
  } else {
    c.offset = N_pa;
    dyn->y0[EOB_ID_RAD] = y[EOB_EVOLVE_RAD] = dyn->r;
    dyn->y0[EOB_ID_PHI] = y[EOB_EVOLVE_PHI] = dyn->phi;
    dyn->y0[EOB_ID_PPHI] = y[EOB_EVOLVE_PPHI] = dyn->pphi;
    dyn->y0[EOB_ID_PRSTAR] = y[EOB_EVOLVE_PRSTAR] = dyn->prstar;
    dyn->y0[EOB_ID_OMGJ] = dyn->Omg;
    dyn->dt = std::fmin(10., (dyn->time[N_pa - 1] - dyn->time[N_pa - 2]) / 2.);
  }
  return OK;
}

int stage_initial_data(RunContext &c) {
  if (c.postadiab) return OK;
  const RunConfig &k = c.cfg;
  Dynamics *dyn = c.dyn.get();
  double *y = c.y, *dy = c.dy;
  const double r0 = c.r0;
  int status = 0;
  if (k.is_hyp) {
    // No real incoming momentum: the effective potential at r_hyp exceeds
    // the energy, i.e. the start lies inside the centrifugal barrier (or
    // the energy is below the rest mass). No orbit passes there.
    if (eob_dyn_ic_hyp(k.r_hyp, k.H_hyp, k.j_hyp, dyn, dyn->y0)) {
      char msg[256];
      std::snprintf(msg, sizeof msg,
                    "r_hyp = %.17g, H_hyp = %.17g, j_hyp = %.17g: the effective potential at "
                    "r_hyp exceeds the energy (the start lies inside the centrifugal barrier)",
                    k.r_hyp, k.H_hyp, k.j_hyp);
      errorexits(__FILE__, __LINE__, "no incoming hyperbolic orbit: %s", msg);
    }
  } else if (k.is_ecc) {
    if (k.ecc_ics == ECCICS_1PA)
      status = eob_dyn_ic_ecc_PA(r0, dyn, dyn->y0);
    else if (k.ecc_ics == ECCICS_0PA && k.ecc > 1e-4)
      status = eob_dyn_ic_ecc(r0, dyn, dyn->y0);
    else if (k.ecc_ics == ECCICS_0PA)
      status = eob_dyn_ic_s(r0, dyn, dyn->y0);
    else
      errorexit(__FILE__, __LINE__, "Unrecognized eccentric_ic flag.\n");
  } else {
    status = k.use_spins ? eob_dyn_ic_s(r0, dyn, dyn->y0) : eob_dyn_ic(r0, dyn, dyn->y0);
  }
  if (status) return ERROR_ROOTFINDER;
  dyn->t = 0.;
  dyn->r = dyn->y0[EOB_ID_RAD];
  dyn->phi = 0.;
  dyn->pphi = dyn->y0[EOB_ID_PPHI];
  dyn->prstar = dyn->y0[EOB_ID_PRSTAR];
  dyn->Omg = dyn->y0[EOB_ID_OMGJ];
  dyn->ddotr = 0.;
  dyn->Omg_orb = 0.;
  dyn->E = dyn->y0[EOB_ID_E0];
  y[EOB_EVOLVE_RAD] = dyn->r;
  y[EOB_EVOLVE_PHI] = 0.;
  y[EOB_EVOLVE_PRSTAR] = dyn->prstar;
  y[EOB_EVOLVE_PPHI] = dyn->pphi;
  if (k.store_dyn) store_dynamics(dyn, 0);
  dyn->store = dyn->noflx = 1;
  c.rhs(dyn->t, y, dy, dyn);
  dyn->store = dyn->noflx = 0;
  eob_wav_hlm(dyn, c.hlm_t.get());
  c.hlm->time[0] = 0.;
  store_multipoles(c.hlm.get(), c.hlm_t.get(), 0);
  c.offset = 0;
  c.i = 1;
  dyn->dt = k.dt0;
  return OK;
}

int stage_integrate_to_merger(RunContext &c) {
  if (!c.integrate) return OK;
  const RunConfig &k = c.cfg;
  EOBParameters *P = c.P;
  Dynamics *dyn = c.dyn.get();
  double *y = c.y, *dy = c.dy;
  const bool circular = k.circular, is_hyp = k.is_hyp;
  const int use_spins = k.use_spins, use_tidal = k.use_tidal;
  const double dtmrg = get_mrg_timestep(k.q, k.chi1, k.chi2);
  dyn->ode_stop = false;
  dyn->ode_stop_MOmgpeak = false;
  dyn->t_stop = k.ode_tmax;
  double r_stop = k.ode_stop_radius;
  if (!circular) r_stop = std::fmax(r_stop, horizon_radius(dyn->nu) + 0.2);
  // Neutron stars on non-circular orbits merge at the light ring of the
  // tidal potential (inside it the plunge is certain, as for the circular
  // runs that end at the frequency peak near it). Without this stop the
  // orbit freezes where the tidal A(r) vanishes, outside the black-hole
  // horizon, and coordinate time crawls on for ever.
  if (!circular && use_tidal && dyn->rLR_tidal > 0.) r_stop = std::fmax(r_stop, dyn->rLR_tidal);
  // Non-circular runs end before the centrifugal radius closes, with the
  // margin kept above the horizon; the orbital frequency peaks well
  // outside (r ~ 1.7 where r_c closes at 1.2).
  if (!circular && use_spins) {
    const double r_c_end = centrifugal_radius_end(dyn);
    if (r_c_end > 0.) r_stop = std::fmax(r_stop, r_c_end + 0.2);
  }
  dyn->ode_stop_radius = (r_stop > 0);
  int tstep = (k.ode_timestep == ODE_TSTEP_UNIFORM)                      ? ODE_TSTEP_UNIFORM
              : (k.ode_timestep == ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO) ? ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO
                                                                         : ODE_TSTEP_ADAPTIVE;
  dyn->ode_timestep = tstep;
  if (tstep == ODE_TSTEP_UNIFORM) dyn->dt = k.dt0;
  P->dt = dyn->dt;

  gsl_odeiv2_system sys = {c.rhs, nullptr, EOB_EVOLVE_NVARS, dyn};
  OdeObjects ode;
  ode.driver = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rkf45, dyn->dt, k.ode_abstol,
                                             k.ode_reltol);
  ode.step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rkf45, EOB_EVOLVE_NVARS);
  ode.control = gsl_odeiv2_control_y_new(k.ode_abstol, k.ode_reltol);
  ode.evolve = gsl_odeiv2_evolve_alloc(EOB_EVOLVE_NVARS);
  if (!ode.driver || !ode.step || !ode.control || !ode.evolve)
    errorexits(__FILE__, __LINE__, "cannot set up the ODE integrator: %s", gsl_last_error());
  // A state pinned at a horizon of the effective metric (A -> 0) needs ever
  // smaller sub-steps; past this count the driver reports failure instead
  // of halving its step without end (a normal end after the peak).
  gsl_odeiv2_driver_set_nmax(ode.driver, 10000);

  auto driver_step = [&](double h) {
    dyn->ti = dyn->t + h;
    return gsl_odeiv2_driver_apply(ode.driver, &dyn->t, dyn->ti, y);
  };
  auto adaptive_step = [&]() {
    return gsl_odeiv2_evolve_apply(ode.evolve, ode.control, ode.step, &sys, &dyn->t, dyn->t_stop,
                                   &dyn->dt, y);
  };

  int &i = c.i;
  // The stepper's last evaluation of a step is at the state recorded next.
  const StoredStateReuse reuse_recorded_state;
  dyn->MOmg_prev = 0.;
  const bool tidal_noncirc = !circular && use_tidal;
  bool falling_prev = false;
  bool plunge_peak = false;
  while (!dyn->ode_stop) {
    // Step.
    int status;
    if (tstep == ODE_TSTEP_UNIFORM || (tstep == ODE_TSTEP_ADAPTIVE && dyn->ode_stop_MOmgpeak)) {
      status = driver_step(dyn->dt);
    } else if (tstep == ODE_TSTEP_ADAPTIVE) {
      status = adaptive_step();
    } else if (dyn->r > dyn->rLSO) {
      status = adaptive_step();
    } else {
      dyn->dt = dtmrg;
      status = driver_step(dtmrg);
    }

    // Evaluate and record the accepted state.
    dyn->store = dyn->noflx = 1;
    dyn->r = y[EOB_EVOLVE_RAD];
    dyn->phi = y[EOB_EVOLVE_PHI];
    dyn->prstar = y[EOB_EVOLVE_PRSTAR];
    dyn->pphi = y[EOB_EVOLVE_PPHI];
    c.rhs(dyn->t, y, dy, dyn);
    dyn->store = dyn->noflx = 0;
    eob_wav_hlm(dyn, c.hlm_t.get());
    dyn->MOmg = use_spins ? dyn->Omg_orb : dyn->Omg;

    // Abort and end tests.
    // A step that fails, or leaves any part of the state non-finite (on the
    // frozen tail of a tidal plunge GSL may accept a NaN p_phi with r still
    // finite), is not stored.
    bool finite_state = true;
    for (int v = 0; v < EOB_EVOLVE_NVARS; v++) finite_state = finite_state && std::isfinite(y[v]);
    const bool bad_step = (status != GSL_SUCCESS) || !finite_state;
    if (!circular) {
      if (bad_step) {
        dyn->ode_stop = true;
        break;
      }
    } else if (dyn->ode_stop_MOmgpeak) {
      if (bad_step || dyn->MOmg > dyn->MOmg_prev) {
        dyn->ode_stop = true;
        break;
      }
      dyn->MOmg_prev = dyn->MOmg;
    } else if (status != GSL_SUCCESS) {
      std::printf("GSL Error = %d", status);
      return ERROR_ODEINT;
    }
    if (!std::isfinite(dyn->r)) {
      std::printf("%.1f\t%.3f\t%.3f\n", k.q, k.chi1, k.chi2);
      std::printf("ODE solver returned NaN radius.\n");
      return ERROR_ODEINT;
    }

    // Grow. The dynamics history is kept only when it is stored.
    if (i == c.length) {
      if (c.length > kMaxSeries - k.chunk)
        errorexit(__FILE__, __LINE__, "the run's series would exceed 200000000 samples");
      c.length += k.chunk;
      P->size = c.length;
      push_owned(c.hlm, Waveform_lm_push, c.length);
      if (k.store_dyn) push_owned(c.dyn, Dynamics_push, c.length);
    }

    // Store.
    c.hlm->time[i] = c.hlm_t->time;
    store_multipoles(c.hlm.get(), c.hlm_t.get(), i);
    if (k.store_dyn) store_dynamics(dyn, i);

    // Stop conditions. The adaptive evolver never steps past t_stop: it
    // lands on it exactly, so reaching t_stop ends the run (a strict test
    // would store that same sample forever).
    if (dyn->t >= dyn->t_stop) dyn->ode_stop = true;
    if (dyn->ode_stop_radius && dyn->r < r_stop) dyn->ode_stop = true;
    // A scattering is over once the unbound bodies fly apart beyond the
    // start radius: nothing but a weakening memory tail follows, and the
    // run would otherwise go on to ode_tmax.
    if (is_hyp && dyn->r > k.r_hyp && dyn->prstar > 0. && dyn->E >= dyn->nu)
      dyn->ode_stop = true;

    // Peak of the orbital frequency.
    if (dyn->ode_stop_MOmgpeak || !circular) {
      if (dyn->t >= dyn->t_stop) {
        dyn->ode_stop = true;
        i++;
        break;
      }
      // Neutron stars on a non-circular orbit have no ringdown to attach:
      // like the circular ones they end 2 M after the orbital frequency
      // peaks in the plunge. While the bodies fall in, Omega falls only
      // once the orbit is inside the peak of Omega(r), near the light
      // ring. At a periastron Omega peaks too, but there p_r* vanishes (up
      // to radiation-reaction offsets of order 1e-5), while in a plunge the
      // radial momentum is comparable to the tangential one p_phi/r: a fall
      // is taken for the plunge only when p_r* < -p_phi/(10 r).
      if (tidal_noncirc && !plunge_peak) {
        const bool falling = dyn->prstar < -0.1 * dyn->pphi / dyn->r;
        if (falling && falling_prev && dyn->MOmg < dyn->MOmg_prev) {
          plunge_peak = true;
          dyn->tMOmgpeak = dyn->t;
          dyn->t_stop = dyn->t + 2.;
        }
        dyn->MOmg_prev = dyn->MOmg;
        falling_prev = falling;
      }
    } else if (dyn->MOmg < dyn->MOmg_prev) {
      dyn->tMOmgpeak = dyn->t;
      dyn->dt = std::fmin(dyn->dt, dtmrg);
      dyn->ode_stop_MOmgpeak = true;
      dyn->t_stop = dyn->t + 2.;
      // The longer HM continuation feeds the NQC window and the ringdown,
      // which tidal runs never get: past their merger the orbit only freezes
      // onto the horizon of the tidal potential (A -> 0, Omega_orb -> 0).
      if (k.use_flm == USEFLM_HM && !use_tidal) {
        dyn->dt = 0.1;
        dyn->t_stop = dyn->t + 10.;
      }
    } else {
      dyn->MOmg_prev = dyn->MOmg;
    }
    i++;
  }
  return OK;
}

int stage_close_inspiral(RunContext &c) {
  const RunConfig &k = c.cfg;
  double *y = c.y, *dy = c.dy;
  // The run has n samples; both series shrink to that length.
  const int n = c.n = c.i;
  c.P->size = n;
  push_owned(c.hlm, Waveform_lm_push, n);
  push_owned(c.dyn, Dynamics_push, n);
  Dynamics *dyn = c.dyn.get();
  Waveform_lm *hlm = c.hlm.get();

  // Orbital-frequency peak.
  if (k.store_dyn) dyn->tOmg_pk = orbital_frequency_peak_time(dyn, n);

  // Eccentric multipoles, smoothed into the plunge by a sigmoid.
  if (k.eccentric) {
    dyn->store = 1;
    for (int j = 0; j < n; j++) {
      dyn->t = dyn->time[j];
      y[EOB_EVOLVE_RAD] = dyn->data[EOB_RAD][j];
      y[EOB_EVOLVE_PHI] = dyn->data[EOB_PHI][j];
      y[EOB_EVOLVE_PRSTAR] = dyn->data[EOB_PRSTAR][j];
      y[EOB_EVOLVE_PPHI] = dyn->data[EOB_PPHI][j];
      eob_dyn_rhs_ecc(dyn->t, y, dy, dyn);
      eob_wav_hlm_ecc_sigmoid(dyn, c.hlm_t.get());
      store_multipoles(hlm, c.hlm_t.get(), j);
    }
    dyn->store = 0;
  }
  if (!k.circular && k.use_tidal && k.store_dyn) {
    dyn->store = 1;
    hold_noncircular_correction_after_merger(dyn, hlm, c.hlm_t.get(), n, k.is_hyp);
    dyn->store = 0;
  }

  // Phase unwrapping.
  if (k.use_flm == USEFLM_HM || k.is_ecc) {
    for (int m = 0; m < KMAX; m++)
      if (hlm->kmask[m]) unwrap_HM(&hlm->phase[m][c.offset], n - c.offset);
  }
  return OK;
}

int stage_nqc_and_merger(RunContext &c) {
  const RunConfig &k = c.cfg;
  Dynamics *dyn = c.dyn.get();
  c.plunged = k.use_tidal == 0 && dyn->r < 3.;
  if (!c.plunged) return OK;
  const bool circular = k.circular;
  int &n = c.n;
  const bool window = (dyn->ode_timestep == ODE_TSTEP_ADAPTIVE) || (k.use_flm == USEFLM_HM);
  if (window) {
    const double tlast = c.hlm->time[n - 1];
    const double tn = tlast + 2. * k.dt0;
    double to = tlast - 20.;
    if (k.is_hyp) {
      to = dyn->time[0];
      for (int j = n - 2; j >= 0; j--)
        if (dyn->data[EOB_RAD][j] > 10.) {
          to = dyn->time[j];
          break;
        }
    }
    Waveform_lm *hm = nullptr;
    Waveform_lm_extract(c.hlm.get(), to, tn, &hm, "hlm_mrg");
    Owned<Waveform_lm> hlm_mrg(hm);
    Dynamics *dm = nullptr;
    Dynamics_extract(dyn, to, tn, &dm, "dyn_mrg");
    Owned<Dynamics> dyn_mrg(dm);
    const double dtm = (k.use_flm == USEFLM_HM) ? 0.5 : std::fmin(k.dt_merger_interp, dyn->dt);
    double t0 = dyn->tOmg_pk - 8.;
    while (t0 < hlm_mrg->time[0]) t0 += dtm;
    const int m = get_uniform_size(hlm_mrg->time[hlm_mrg->size - 1], t0, dtm);
    Waveform_lm_interp(hlm_mrg.get(), m, t0, dtm, "hlm_mrg_interp");
    Dynamics_interp(dyn_mrg.get(), m, t0, dtm, "dyn_mrg_interp");
    if (k.nqc_coefs_hlm == NQC_HLM_COMPUTE) {
      Waveform_lm *hn = nullptr;
      Waveform_lm_alloc(&hn, hlm_mrg->size, "hlm_nqc", k.kmask);
      Owned<Waveform_lm> hnqc(hn);
      // bare (2,2) amplitudes, in case its NQC factor turns out unsound
      std::vector<double> bare_run[KMAX], bare_mrg[KMAX];
      if (!circular) {
        for (int s = 0; s < KMAX; s++) {
          bare_run[s] = copy_amplitude(c.hlm.get(), s);
          bare_mrg[s] = copy_amplitude(hlm_mrg.get(), s);
        }
      }
      eob_wav_hlmNQC_find_a1a2a3_mrg(dyn_mrg.get(), hlm_mrg.get(), hnqc.get(), dyn,
                                     c.hlm.get());
      std::strncat(hlm_mrg->name, "_nqc", STRLEN - std::strlen(hlm_mrg->name) - 1);
      Waveform_lm_join(c.hlm.get(), hlm_mrg.get(), hlm_mrg->time[0]);
      Dynamics_join(dyn, dyn_mrg.get(), dyn_mrg->time[0]);
      n = c.hlm->size;
      c.P->size = n;
      if (!circular) {
        // The joined series: the run's samples before the window, then the
        // window's from the sample that starts the joined tail.
        Waveform_lm *hlm = c.hlm.get();
        int b = 0;
        while (b < n && hlm->time[b] < hlm_mrg->time[0]) b++;
        int s0 = 0;
        while (b < n && s0 < hlm_mrg->size && hlm_mrg->time[s0] < hlm->time[b]) s0++;
        for (int s = 0; s < KMAX; s++)
          restore_sign_flipping_nqc(hlm, s, n, [&](int i) {
            return i < b ? bare_run[s][i] : bare_mrg[s][s0 + i - b];
          });
      }
      std::strncat(c.hlm->name, "_nqc", STRLEN - std::strlen(c.hlm->name) - 1);
    }
    c.dt_ringdown = k.dt_merger_interp;
  } else {
    if (k.nqc_coefs_hlm == NQC_HLM_COMPUTE) {
      Waveform_lm *hn = nullptr;
      Waveform_lm_alloc(&hn, n, "hlm_nqc", k.kmask);
      Owned<Waveform_lm> hnqc(hn);
      std::vector<double> bare[KMAX];
      if (!circular)
        for (int s = 0; s < KMAX; s++) bare[s] = copy_amplitude(c.hlm.get(), s);
      eob_wav_hlmNQC_find_a1a2a3(dyn, c.hlm.get(), hnqc.get());
      if (!circular)
        for (int s = 0; s < KMAX; s++)
          restore_sign_flipping_nqc(c.hlm.get(), s, n, [&](int i) { return bare[s][i]; });
      std::strncat(c.hlm->name, "_nqc", STRLEN - std::strlen(c.hlm->name) - 1);
    }
    c.dt_ringdown = k.dt0;
  }
  return OK;
}

int stage_ringdown(RunContext &c) {
  if (!c.plunged || !c.cfg.compute_ringdown) return OK;
  int &n = c.n;
  const int e = c.cfg.ringdown_extend_array;  // <= 1e7 by the input check
  if (n > kMaxSeries - e)
    errorexit(__FILE__, __LINE__, "the ringdown extension would exceed 200000000 samples");
  push_owned(c.hlm, Waveform_lm_push, n + e);
  Waveform_lm *hlm = c.hlm.get();
  for (int j = n; j < n + e; j++) hlm->time[j] = hlm->time[j - 1] + c.dt_ringdown;
  c.P->size = n + e;
  eob_wav_ringdown(c.dyn.get(), hlm);
  n += e;
  return OK;
}

int stage_units(RunContext &c) {
  const RunConfig &k = c.cfg;
  EOBParameters *P = c.P;
  const double M = k.M;
  c.tc = c.hlm->time[c.n - 1];
  c.amp = 1.;
  c.mass = M;
  if (!k.use_geometric_units) {
    const double D = k.distance * MPC_M;
    c.amp = k.fd ? M * M * c.dyn->nu * MSUN_M * MSUN_S / D : M * c.dyn->nu * MSUN_M / D;
    c.mass = M * MSUN_S;
    c.tc *= c.mass;
  }
  P->tc = c.tc;
  c.phi = 0.5 * Pi - k.coalescence_angle;
  c.iota = k.inclination;
  return OK;
}

int stage_output_grid(RunContext &c) {
  // The uniform grids of the output are checked first, so that nothing is
  // written or allocated for a run that is refused.
  const RunConfig &k = c.cfg;
  const Dynamics *dyn = c.dyn.get();
  if (k.write_files && k.output_dynamics && k.interp_uniform_grid)
    check_uniform_output_size(dyn->time[dyn->size - 1], dyn->time[0], k.dt_interp,
                              1 + EOB_DYNAMICS_NVARS, "the dynamics");
  if (k.fd || !k.interp_uniform_grid) return OK;
  // time, amplitude and phase of every active multipole, then the five
  // columns of the polarisation record
  Waveform_lm *hlm = c.hlm.get();
  int &n = c.n;
  int active = 0;
  for (int s = 0; s < KMAX; s++) active += hlm->kmask[s] != 0;
  check_uniform_output_size(hlm->time[n - 1], hlm->time[0], k.dt_interp, 6 + 2 * active,
                            "the multipoles and polarisations");
  n = get_uniform_size(hlm->time[n - 1], hlm->time[0], k.dt_interp);
  if (k.modes_kept) Waveform_lm_interp(hlm, n, hlm->time[0], k.dt_interp, "hlm_interp");
  return OK;
}

int stage_polarisations(RunContext &c) {
  if (c.cfg.fd) return OK;
  const RunConfig &k = c.cfg;
  Waveform *w = nullptr;
  Waveform_alloc_hpc(&w, c.n, "waveform");
  c.hpc.reset(w);
  // Multipoles nobody reads on the output grid are not put there: the
  // polarisations are summed while resampling (the grid starts at the
  // multipoles' first sample).
  if (k.interp_uniform_grid && !k.modes_kept)
    compute_hpc_interp(c.hlm.get(), c.hlm->time[0], k.dt_interp, c.dyn->nu, c.mass, k.distance,
                       c.amp, c.phi, c.iota, w, k.kmask);
  else
    compute_hpc(c.hlm.get(), c.dyn->nu, c.mass, k.distance, c.amp, c.phi, c.iota, w, k.kmask);
  return OK;
}

int stage_frequency_domain(RunContext &c) {
  if (!c.cfg.fd) return OK;
  WaveformFD_lm *h = nullptr;
  WaveformFD_lm_alloc(&h, c.n, "hflm", c.cfg.kmask);
  c.hflm.reset(h);
  WaveformFD *w = nullptr;
  if (c.cfg.modes_kept) {
    SPA(c.hlm.get(), h);
    WaveformFD_alloc_hpc(&w, h->size, "waveform");
    c.hfpc.reset(w);
    compute_hpc_FD(h, c.dyn->nu, c.mass, c.cfg.distance, c.amp, c.phi, c.iota, w);
  } else {
    // each multipole summed straight into the polarisations on its own range
    SPA_hpc(c.hlm.get(), h, c.dyn->nu, c.mass, c.cfg.distance, c.amp, c.phi, c.iota, &w);
    c.hfpc.reset(w);
    c.hflm.reset();
  }
  time_shift_FD(w, c.tc);
  return OK;
}

int stage_files(RunContext &c) {
  const RunConfig &k = c.cfg;
  if (!k.write_files) return OK;
  if (k.output_hpc) {
    if (k.fd)
      WaveformFD_output(c.hfpc.get());
    else
      Waveform_output(c.hpc.get());
  }
  if (k.output_dynamics) {
    Dynamics *dyn = c.dyn.get();
    if (k.interp_uniform_grid) {
      const int nd = dyn->size;
      Dynamics_interp(dyn, get_uniform_size(dyn->time[nd - 1], dyn->time[0], k.dt_interp),
                      dyn->time[0], k.dt_interp, "dyn_interp");
    }
    Dynamics_output(dyn);
  }
  return OK;
}

const RunStage run_stages[] = {
    {"setup", stage_setup},
    {"tidal light ring", stage_tidal_light_ring},
    {"start radius", stage_start_radius},
    {"series", stage_series},
    {"radii and remnant", stage_radii_and_remnant},
    {"post-adiabatic inspiral", stage_postadiabatic_inspiral},
    {"initial data", stage_initial_data},
    {"integration to merger", stage_integrate_to_merger},
    {"close inspiral", stage_close_inspiral},
    {"NQC and merger", stage_nqc_and_merger},
    {"ringdown", stage_ringdown},
    {"units", stage_units},
    {"output grid", stage_output_grid},
    {"polarisations", stage_polarisations},
    {"frequency domain", stage_frequency_domain},
    {"files", stage_files},
};
const int run_stages_count = sizeof run_stages / sizeof run_stages[0];

int EOBRun(Waveform **hpc, WaveformFD **hfpc, Waveform_lm **hmodes, WaveformFD_lm **hfmodes,
           Dynamics **dynf, int default_choice, int firstcall) {
  (void)default_choice;
  (void)firstcall;
  gsl_errors_install();
  eob_caches_reset();  // nothing cached for an earlier binary is reused
  EOBRun_check_inputs(EOBPars);
  RunContext c(EOBPars);

  int status = OK;
  for (const RunStage &stage : run_stages)
    if ((status = stage.run(c)) != OK) break;
  if (status != OK) run_placeholder_results(c);

  // Hand back: the polarisations of the run's domain, the multipoles (the
  // frequency-domain ones only in the frequency domain), the dynamics.
  if (c.cfg.fd)
    *hfpc = c.hfpc.release();
  else
    *hpc = c.hpc.release();
  *hmodes = c.hlm.release();
  *hfmodes = c.hflm.release();
  *dynf = c.dyn.release();
  return status;
}

// ---------------------------------------------------------------------------
// Standalone entry
// ---------------------------------------------------------------------------

EOBParsScope::EOBParsScope() : previous(EOBPars) { EOBParameters_alloc(&EOBPars); }
EOBParsScope::~EOBParsScope() {
  EOBParameters_free(EOBPars);
  EOBPars = previous;
}

RunResults::~RunResults() {
  Waveform_free(hpc);
  WaveformFD_free(hfpc);
  Waveform_lm_free(hmodes);
  WaveformFD_lm_free(hfmodes);
  Dynamics_free(dyn);
}

namespace {

// Keeps the parameter database alive only between its init and free.
struct DatabaseScope {
  DatabaseScope() { par_db_init(); }
  ~DatabaseScope() { par_db_free(); }
};

}  // namespace

#ifndef ORVALIS_VERSION
#define ORVALIS_VERSION "unknown"
#endif

namespace {

// Exit status of a command line the program cannot follow.
constexpr int kUsageError = 2;

void print_usage(std::FILE *f) {
  std::fputs(
      "Usage: orvalis [FILE.par]\n"
      "       orvalis -h | --help | --version\n"
      "\n"
      "Computes one effective-one-body waveform of a compact binary and writes it as\n"
      "text files into the output directory (parameter output_dir, default ./data).\n"
      "\n"
      "FILE.par  optional parameter file in libconfig syntax, one `key = value;` per\n"
      "          line; it needs only the keys it changes. Every other key keeps the\n"
      "          binary-black-hole default; par/default.par in the source tree lists\n"
      "          every key with its default and its type. With a file, the merged\n"
      "          parameters are also written to <output_dir>/params.txt.\n"
      "          (Use `orvalis -- FILE` for a file whose name starts with '-'.)\n"
      "\n"
      "Exit status:\n"
      "  0  success\n"
      "  1  fatal error: bad parameter file or value, unreadable input file,\n"
      "     output file that cannot be written (the message is on standard error)\n"
      "  2  wrong command line\n"
      "  3  the output directory cannot be created\n"
      "  4  a root search failed (light ring, last stable orbit, initial data)\n"
      "  5  the orbit integration failed before merger\n",
      f);
}

// The files a finished run left in output_dir, for the closing line.
std::string written_files(const EOBParameters *p, const RunResults &out, bool params) {
  std::string names;
  auto add = [&](const std::string &name) {
    const std::string path = std::string(p->output_dir) + "/" + name;
    if (access(path.c_str(), F_OK) != 0) return;
    names += names.empty() ? "" : ", ";
    names += name;
  };
  if (p->output_hpc) add("waveform.txt");
  if (p->output_dynamics && out.dyn) add(std::string(out.dyn->name) + ".txt");
  if (p->output_nqc_coefs) add("nqc_coefs.txt");
  if (params) add("params.txt");
  return names;
}

}  // namespace

int orvalis_main(int argc, char **argv) {
  gsl_errors_install();

  // Command line: at most one parameter file; -h/--help, --version.
  const char *file = nullptr;
  bool options_done = false;
  for (int a = 1; a < argc; a++) {
    const char *arg = argv[a];
    if (!options_done && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        options_done = true;
      } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
        print_usage(stdout);
        return 0;
      } else if (std::strcmp(arg, "--version") == 0) {
        std::printf("orvalis %s\n", ORVALIS_VERSION);
        return 0;
      } else {
        std::fprintf(stderr, "orvalis: unknown option %s\n", arg);
        print_usage(stderr);
        return kUsageError;
      }
      continue;
    }
    if (file != nullptr) {
      std::fprintf(stderr, "orvalis: one parameter file at most (got \"%s\" and \"%s\")\n", file,
                   arg);
      print_usage(stderr);
      return kUsageError;
    }
    file = arg;
  }

  EOBParsScope pars;
  EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);

  for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 1;
  int default_choice = DEFAULT_PARS_BBH;
  bool params_written = false;
  if (file != nullptr) {
    DatabaseScope db;
    par_db_from_EOBPar(EOBPars);
    par_file_parse_merge(file);
    par_db_screen(0);
    EOBParameters_set_from_db(EOBPars);
    if (EOBPars->LambdaAl2 > 1. && EOBPars->LambdaBl2 > 1.) default_choice = DEFAULT_PARS_BNS;
    // The copy of the parameters is a record of a run: it is written only
    // once the inputs have passed every check (the configuration's own
    // included), so a rejected file leaves no params.txt behind.
    EOBRun_check_inputs(EOBPars);
    eob_set_params(default_choice, 1);
    EOBRun_check_inputs(EOBPars);
    if (files_requested(EOBPars)) {
      if (system_mkdir(EOBPars->output_dir)) {
        std::printf("ERROR(Orvalis): %s\n", eob_error_msg[ERROR_MKDIR]);
        return ERROR_MKDIR;
      }
      par_db_write_file("params.txt");
      params_written = true;
    }
  }

  if (file == nullptr) eob_set_params(default_choice, 1);
  RunResults out;
  int status = EOBRun(&out.hpc, &out.hfpc, &out.hmodes, &out.hfmodes, &out.dyn, default_choice, 1);
  if (status) {
    std::printf("ERROR(Orvalis): %s\n", eob_error_msg[status]);
    return status;
  }
  const std::string names = written_files(EOBPars, out, params_written);
  if (names.empty())
    std::printf("Orvalis: done; no output files requested\n");
  else
    std::printf("Orvalis: done; wrote %s into %s\n", names.c_str(), EOBPars->output_dir);
  return status;
}
