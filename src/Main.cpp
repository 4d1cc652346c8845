// Run driver and standalone entry.
//
// `EOBRun` computes one waveform from the configured parameter record: start
// radius, early inspiral (post-adiabatic or initial data), adaptive
// integration of the orbit with the multipoles recorded at every accepted
// step, NQC correction and ringdown at merger, units, polarisations, files.
// The stages run strictly in order; later ones read what earlier ones left in
// the dynamics record and in EOBPars.
//
// `orvalis_main` is the body of the program `orvalis [file.par]`.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "Orvalis.h"

namespace {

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
};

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

}  // namespace

// ---------------------------------------------------------------------------
// EOBRun
// ---------------------------------------------------------------------------

void EOBRun_check_inputs(const EOBParameters *p) {
  auto fail = [](const char *what) { errorexit(__FILE__, __LINE__, what); };
  if (p->size < 1) fail("size must be >= 1 (the growth chunk of the series)");
  if (p->ringdown_extend_array < 0) fail("ringdown_extend_array must be >= 0");
  if (p->domain < DOMAIN_TD || p->domain >= DOMAIN_NOPT) fail("unknown option for domain");
  if (!(p->ecc >= 0. && p->ecc < 1.)) fail("ecc must lie in [0, 1)");
  if (!(p->r_hyp >= 0.)) fail("r_hyp must be >= 0");
  if (p->r_hyp == 0. && !(p->initial_frequency > 0.)) fail("initial_frequency must be > 0");
  if (!(p->dt > 0.)) fail("dt must be > 0");
  if (!(p->dt_merger_interp > 0.)) fail("dt_merger_interp must be > 0");
  if (p->interp_uniform_grid && p->domain == DOMAIN_TD && !(p->dt_interp > 0.))
    fail("dt_interp must be > 0");
  if (p->domain != DOMAIN_TD && !(p->df > 0.)) fail("df must be > 0");
  if (p->domain != DOMAIN_TD && !(p->srate_interp > 0.)) fail("srate_interp must be > 0");
  // The post-adiabatic grid has one point per 0.1 M of separation: beyond
  // 1e7 points (r0 ~ 1e6 M, far beyond any detector band) it cannot be held.
  if (p->postadiabatic_dynamics && p->ecc == 0. && p->r_hyp == 0. && p->use_geometric_units &&
      std::pow(Pi * p->initial_frequency, -2. / 3.) > 1e6)
    fail("initial_frequency too low: the inspiral would start beyond r = 1e6 M");
  if (p->postadiabatic_dynamics && p->ecc == 0. && p->r_hyp == 0. && !p->use_geometric_units &&
      radius0(p->M, p->initial_frequency) > 1e6)
    fail("initial_frequency too low: the inspiral would start beyond r = 1e6 M");
}


int EOBRun(Waveform **hpc, WaveformFD **hfpc, Waveform_lm **hmodes, WaveformFD_lm **hfmodes,
           Dynamics **dynf, int default_choice, int firstcall) {
  (void)default_choice;
  (void)firstcall;
  gsl_errors_install();
  EOBParameters *P = EOBPars;
  EOBRun_check_inputs(P);
  const bool fd = (P->domain != DOMAIN_TD);

  // Valid results for a run that ends early: polarisations of zeros and the
  // run's own series as they stand (or one-sample placeholders).
  auto hand_back_placeholders = [&](Owned<Dynamics> &dyn, Owned<Waveform_lm> &hlm) {
    if (!dyn) {
      Dynamics *d = nullptr;
      Dynamics_alloc(&d, 1, "dyn");
      dyn.reset(d);
    }
    if (!hlm) {
      Waveform_lm *h = nullptr;
      Waveform_lm_alloc(&h, 1, "hlm");
      hlm.reset(h);
    }
    if (fd) {
      const int m = get_uniform_size(P->initial_frequency, P->initial_frequency, P->df);
      WaveformFD_alloc(hfpc, m, "waveform_fd");
      WaveformFD_lm_alloc(hfmodes, m, "hlm_fd");
    } else {
      Waveform_alloc(hpc, hlm->size, "waveform");
      *hfmodes = nullptr;
    }
    *hmodes = hlm.release();
    *dynf = dyn.release();
  };

  Owned<Dynamics> dyn;
  Owned<Waveform_lm> hlm;

  // 1. Output directory.
  const bool write_files = files_requested(P) != 0;
  if (write_files && system_mkdir(P->output_dir)) {
    hand_back_placeholders(dyn, hlm);
    return ERROR_MKDIR;
  }

  // 2. Units and saved inputs.
  const double M = P->M, q = P->q, chi1 = P->chi1, chi2 = P->chi2;
  const double ecc = P->ecc, r_hyp = P->r_hyp, H_hyp = P->H_hyp, j_hyp = P->j_hyp;
  const int use_spins = P->use_spins, use_tidal = P->use_tidal;
  const double dt0 = P->dt;
  double time_factor = 1.;
  if (P->use_geometric_units)
    P->M = 1.;
  else
    time_factor = time_units_factor(M);

  // 3. Orbit kind and flags. A NaN counts as non-zero.
  const bool is_ecc = !(ecc == 0.);
  const bool is_hyp = !(r_hyp == 0.);
  const bool circular = !is_ecc && !is_hyp;
  const bool eccentric = is_ecc && !is_hyp;  // for the stages that mean "bound eccentric"
  if (!circular) P->postadiabatic_dynamics = 0;
  // Storage of the dynamics history: always for eccentric runs and for the
  // post-adiabatic inspiral; otherwise a tidal run keeps it only when it is
  // written (a long neutron-star inspiral then holds the scalar state only).
  int store_dyn;
  if (is_ecc || (circular && P->postadiabatic_dynamics))
    store_dyn = 1;
  else
    store_dyn = use_tidal ? P->output_dynamics : 1;
  int postadiab = circular ? P->postadiabatic_dynamics : 0;
  const int chunk = P->size;

  // 4. Dynamics record.
  {
    Dynamics *d = nullptr;
    Dynamics_alloc(&d, 0, "dyn");
    dyn.reset(d);
  }
  Dynamics_set_params(dyn.get());
  dyn->store = dyn->noflx = 0;

  // 5. Start radius.
  double r0;
  if (is_hyp) {
    r0 = r_hyp;
  } else {
    const double f0 = P->initial_frequency / time_factor;
    if (circular) {
      r0 = eob_dyn_r0_Kepler(f0);
    } else if (P->ecc_ics == ECCICS_1PA || (P->ecc_ics == ECCICS_0PA && ecc > 1e-4)) {
      r0 = eob_dyn_r0_ecc(f0, dyn.get());
    } else {
      r0 = eob_dyn_r0_Kepler(f0);
    }
  }
  if (!is_ecc) r0 = std::fmax(14., r0);
  P->r0 = r0;

  // A start radius that could not be found (no root of the frequency
  // condition) ends the run as a failed root search, not as a NaN orbit.
  if (!std::isfinite(r0)) {
    hand_back_placeholders(dyn, hlm);
    return ERROR_ROOTFINDER;
  }

  // 6. Run length.
  int length = chunk;
  int N_pa = 0;
  if (postadiab) {
    const double r_min = use_tidal ? 14. : P->postadiabatic_dynamics_rmin;
    N_pa = (int)std::floor(std::fabs(r0 - r_min) / 0.1) + 1;
    if (N_pa <= 10)
      postadiab = 0;
    else
      length = N_pa;
  }
  P->size = length;

  // 7. Containers and right-hand side.
  {
    Dynamics *d = dyn.release();
    Dynamics_push(&d, length);
    dyn.reset(d);
    Waveform_lm *h = nullptr;
    Waveform_lm_alloc(&h, length, "hlm");
    hlm.reset(h);
  }
  Owned<Waveform_lm_t> hlm_t;
  {
    Waveform_lm_t *h = nullptr;
    Waveform_lm_t_alloc(&h);
    hlm_t.reset(h);
  }
  int (*rhs)(double, const double[], double[], void *) =
      !circular ? eob_dyn_rhs_ecc : (use_spins ? eob_dyn_rhs_s : eob_dyn_rhs);

  // 8. NQC tables.
  NQCScope nqc_scope;
  eob_nqc_setcoefs(NQC);

  // 9. Characteristic radii and remnant.
  auto root_failed = [&](int status) {
    if (status > 0) std::printf("%s\n", root_finder_error_msg[status]);
    hand_back_placeholders(dyn, hlm);
    return ERROR_ROOTFINDER;
  };
  if (use_tidal) {
    dyn->use_tidal = TIDES_NNLO;
    dyn->use_spins = 0;
    int status = eob_dyn_adiabLR(dyn.get(), &dyn->rLR_tidal);
    dyn->use_tidal = P->use_tidal;
    dyn->use_spins = P->use_spins;
    if (status) return root_failed(status);
    P->rLR_tidal = dyn->rLR_tidal;
  } else if (P->compute_LR) {
    int status = eob_dyn_adiabLR(dyn.get(), &dyn->rLR);
    if (status) return root_failed(status);
    P->rLR = dyn->rLR;
  }
  if (P->compute_LSO) {
    int status = eob_dyn_adiabLSO(dyn.get(), &dyn->rLSO);
    if (status) return root_failed(status);
    P->rLSO = dyn->rLSO;
  }
  if (dyn->use_tidal == 0) {
    // The remnant-mass fit labels the lighter hole 1: its spin goes first.
    HealyBBHFitRemnant(chi2, chi1, q, &dyn->Mbhf, &dyn->abhf);
    dyn->abhf = JimenezFortezaRemnantSpin(dyn->nu, dyn->X1, dyn->X2, chi1, chi2);
    P->Mbhf = dyn->Mbhf;
    P->abhf = dyn->abhf;
  }

  // 10. Early inspiral: post-adiabatic solution or initial data.
  double y[EOB_EVOLVE_NVARS], dy[EOB_EVOLVE_NVARS];
  int offset = 0;  // first sample produced by the integrator
  int i = 0;       // next sample to store
  bool integrate = true;
  if (postadiab) {
    eob_dyn_Npostadiabatic(dyn.get(), r0);
    for (int j = 0; j < N_pa; j++) hlm->time[j] = dyn->time[j];
    dyn->store = dyn->noflx = 1;
    for (int j = 0; j < N_pa; j++) {
      y[EOB_EVOLVE_RAD] = dyn->data[EOB_RAD][j];
      y[EOB_EVOLVE_PHI] = dyn->data[EOB_PHI][j];
      y[EOB_EVOLVE_PRSTAR] = dyn->data[EOB_PRSTAR][j];
      y[EOB_EVOLVE_PPHI] = dyn->data[EOB_PPHI][j];
      rhs(dyn->t, y, dy, dyn.get());
      eob_wav_hlm(dyn.get(), hlm_t.get());
      store_multipoles(hlm.get(), hlm_t.get(), j);
    }
    if (dyn->time[N_pa - 1] > P->ode_tmax) P->postadiabatic_dynamics_stop = 1;
    dyn->store = dyn->noflx = 0;
    i = N_pa;
    if (P->postadiabatic_dynamics_stop) {
      integrate = false;
      offset = 0;
    } else {
      offset = N_pa;
      dyn->y0[EOB_ID_RAD] = y[EOB_EVOLVE_RAD] = dyn->r;
      dyn->y0[EOB_ID_PHI] = y[EOB_EVOLVE_PHI] = dyn->phi;
      dyn->y0[EOB_ID_PPHI] = y[EOB_EVOLVE_PPHI] = dyn->pphi;
      dyn->y0[EOB_ID_PRSTAR] = y[EOB_EVOLVE_PRSTAR] = dyn->prstar;
      dyn->y0[EOB_ID_OMGJ] = dyn->Omg;
      dyn->dt = std::fmin(10., (dyn->time[N_pa - 1] - dyn->time[N_pa - 2]) / 2.);
    }
  } else {
    int status = 0;
    if (is_hyp) {
      if (eob_dyn_ic_hyp(r_hyp, H_hyp, j_hyp, dyn.get(), dyn->y0)) {
        hand_back_placeholders(dyn, hlm);
        return ERROR_ROOTFINDER;
      }
    } else if (is_ecc) {
      if (P->ecc_ics == ECCICS_1PA)
        status = eob_dyn_ic_ecc_PA(r0, dyn.get(), dyn->y0);
      else if (P->ecc_ics == ECCICS_0PA && ecc > 1e-4)
        status = eob_dyn_ic_ecc(r0, dyn.get(), dyn->y0);
      else if (P->ecc_ics == ECCICS_0PA)
        status = eob_dyn_ic_s(r0, dyn.get(), dyn->y0);
      else
        errorexit(__FILE__, __LINE__, "Unrecognized eccentric_ic flag.\n");
    } else {
      status = use_spins ? eob_dyn_ic_s(r0, dyn.get(), dyn->y0) : eob_dyn_ic(r0, dyn.get(), dyn->y0);
    }
    if (status) {
      hand_back_placeholders(dyn, hlm);
      return ERROR_ROOTFINDER;
    }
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
    if (store_dyn) store_dynamics(dyn.get(), 0);
    dyn->store = dyn->noflx = 1;
    rhs(dyn->t, y, dy, dyn.get());
    dyn->store = dyn->noflx = 0;
    eob_wav_hlm(dyn.get(), hlm_t.get());
    hlm->time[0] = 0.;
    store_multipoles(hlm.get(), hlm_t.get(), 0);
    offset = 0;
    i = 1;
    dyn->dt = dt0;
  }

  // 11.-12. Integration.
  const double dtmrg = get_mrg_timestep(q, chi1, chi2);
  if (integrate) {
    dyn->ode_stop = false;
    dyn->ode_stop_MOmgpeak = false;
    dyn->t_stop = P->ode_tmax;
    double r_stop = P->ode_stop_radius;
    if (!circular) r_stop = std::fmax(r_stop, horizon_radius(dyn->nu) + 0.2);
    dyn->ode_stop_radius = (r_stop > 0);
    int tstep = (P->ode_timestep == ODE_TSTEP_UNIFORM)                      ? ODE_TSTEP_UNIFORM
                : (P->ode_timestep == ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO) ? ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO
                                                                            : ODE_TSTEP_ADAPTIVE;
    dyn->ode_timestep = tstep;
    if (tstep == ODE_TSTEP_UNIFORM) dyn->dt = dt0;
    P->dt = dyn->dt;

    gsl_odeiv2_system sys = {rhs, nullptr, EOB_EVOLVE_NVARS, dyn.get()};
    OdeObjects ode;
    ode.driver = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rkf45, dyn->dt, P->ode_abstol,
                                               P->ode_reltol);
    ode.step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rkf45, EOB_EVOLVE_NVARS);
    ode.control = gsl_odeiv2_control_y_new(P->ode_abstol, P->ode_reltol);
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

    dyn->MOmg_prev = 0.;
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
      rhs(dyn->t, y, dy, dyn.get());
      dyn->store = dyn->noflx = 0;
      eob_wav_hlm(dyn.get(), hlm_t.get());
      dyn->MOmg = use_spins ? dyn->Omg_orb : dyn->Omg;

      // Abort and end tests.
      const bool bad_step = (status != GSL_SUCCESS) || !std::isfinite(y[EOB_EVOLVE_RAD]);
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
        hand_back_placeholders(dyn, hlm);
        return ERROR_ODEINT;
      }
      if (!std::isfinite(dyn->r)) {
        std::printf("%.1f\t%.3f\t%.3f\n", q, chi1, chi2);
        std::printf("ODE solver returned NaN radius.\n");
        hand_back_placeholders(dyn, hlm);
        return ERROR_ODEINT;
      }

      // Grow. The dynamics history is kept only when it is stored.
      if (i == length) {
        length += chunk;
        P->size = length;
        Waveform_lm *h = hlm.release();
        Waveform_lm_push(&h, length);
        hlm.reset(h);
        if (store_dyn) {
          Dynamics *d = dyn.release();
          Dynamics_push(&d, length);
          dyn.reset(d);
        }
      }

      // Store.
      hlm->time[i] = hlm_t->time;
      store_multipoles(hlm.get(), hlm_t.get(), i);
      if (store_dyn) store_dynamics(dyn.get(), i);

      // Stop conditions.
      if (dyn->t > dyn->t_stop) dyn->ode_stop = true;
      if (dyn->ode_stop_radius && dyn->r < r_stop) dyn->ode_stop = true;

      // Peak of the orbital frequency.
      if (dyn->ode_stop_MOmgpeak || !circular) {
        if (dyn->t >= dyn->t_stop) {
          dyn->ode_stop = true;
          i++;
          break;
        }
      } else if (dyn->MOmg < dyn->MOmg_prev) {
        dyn->tMOmgpeak = dyn->t;
        dyn->dt = std::fmin(dyn->dt, dtmrg);
        dyn->ode_stop_MOmgpeak = true;
        dyn->t_stop = dyn->t + 2.;
        // The longer HM continuation feeds the NQC window and the ringdown,
        // which tidal runs never get: past their merger the orbit only freezes
        // onto the horizon of the tidal potential (A -> 0, Omega_orb -> 0).
        if (P->use_flm == USEFLM_HM && !use_tidal) {
          dyn->dt = 0.1;
          dyn->t_stop = dyn->t + 10.;
        }
      } else {
        dyn->MOmg_prev = dyn->MOmg;
      }
      i++;
    }
  }

  // The run has n samples; both series shrink to that length.
  int n = i;
  P->size = n;
  {
    Waveform_lm *h = hlm.release();
    Waveform_lm_push(&h, n);
    hlm.reset(h);
    Dynamics *d = dyn.release();
    Dynamics_push(&d, n);
    dyn.reset(d);
  }

  // 13. Orbital-frequency peak.
  if (store_dyn) dyn->tOmg_pk = orbital_frequency_peak_time(dyn.get(), n);

  // 14. Eccentric multipoles, smoothed into the plunge by a sigmoid.
  if (eccentric) {
    dyn->store = 1;
    for (int j = 0; j < n; j++) {
      dyn->t = dyn->time[j];
      y[EOB_EVOLVE_RAD] = dyn->data[EOB_RAD][j];
      y[EOB_EVOLVE_PHI] = dyn->data[EOB_PHI][j];
      y[EOB_EVOLVE_PRSTAR] = dyn->data[EOB_PRSTAR][j];
      y[EOB_EVOLVE_PPHI] = dyn->data[EOB_PPHI][j];
      eob_dyn_rhs_ecc(dyn->t, y, dy, dyn.get());
      eob_wav_hlm_ecc_sigmoid(dyn.get(), hlm_t.get());
      store_multipoles(hlm.get(), hlm_t.get(), j);
    }
    dyn->store = 0;
  }

  // 15. Phase unwrapping.
  if (P->use_flm == USEFLM_HM || is_ecc) {
    for (int k = 0; k < KMAX; k++)
      if (hlm->kmask[k]) unwrap_HM(&hlm->phase[k][offset], n - offset);
  }

  // 16. Merger and ringdown (black holes that plunged).
  if (P->use_tidal == 0 && dyn->r < 3.) {
    double dtr;
    const bool window = (dyn->ode_timestep == ODE_TSTEP_ADAPTIVE) || (P->use_flm == USEFLM_HM);
    if (window) {
      const double tlast = hlm->time[n - 1];
      const double tn = tlast + 2. * dt0;
      double to = tlast - 20.;
      if (is_hyp) {
        to = dyn->time[0];
        for (int j = n - 2; j >= 0; j--)
          if (dyn->data[EOB_RAD][j] > 10.) {
            to = dyn->time[j];
            break;
          }
      }
      Waveform_lm *hm = nullptr;
      Waveform_lm_extract(hlm.get(), to, tn, &hm, "hlm_mrg");
      Owned<Waveform_lm> hlm_mrg(hm);
      Dynamics *dm = nullptr;
      Dynamics_extract(dyn.get(), to, tn, &dm, "dyn_mrg");
      Owned<Dynamics> dyn_mrg(dm);
      const double dtm = (P->use_flm == USEFLM_HM) ? 0.5 : std::fmin(P->dt_merger_interp, dyn->dt);
      double t0 = dyn->tOmg_pk - 8.;
      while (t0 < hlm_mrg->time[0]) t0 += dtm;
      const int m = get_uniform_size(hlm_mrg->time[hlm_mrg->size - 1], t0, dtm);
      Waveform_lm_interp(hlm_mrg.get(), m, t0, dtm, "hlm_mrg_interp");
      Dynamics_interp(dyn_mrg.get(), m, t0, dtm, "dyn_mrg_interp");
      if (P->nqc_coefs_hlm == NQC_HLM_COMPUTE) {
        Waveform_lm *hn = nullptr;
        Waveform_lm_alloc(&hn, hlm_mrg->size, "hlm_nqc");
        Owned<Waveform_lm> hnqc(hn);
        eob_wav_hlmNQC_find_a1a2a3_mrg(dyn_mrg.get(), hlm_mrg.get(), hnqc.get(), dyn.get(),
                                       hlm.get());
        std::strncat(hlm_mrg->name, "_nqc", STRLEN - std::strlen(hlm_mrg->name) - 1);
        Waveform_lm_join(hlm.get(), hlm_mrg.get(), hlm_mrg->time[0]);
        Dynamics_join(dyn.get(), dyn_mrg.get(), dyn_mrg->time[0]);
        n = hlm->size;
        P->size = n;
        std::strncat(hlm->name, "_nqc", STRLEN - std::strlen(hlm->name) - 1);
      }
      dtr = P->dt_merger_interp;
    } else {
      if (P->nqc_coefs_hlm == NQC_HLM_COMPUTE) {
        Waveform_lm *hn = nullptr;
        Waveform_lm_alloc(&hn, n, "hlm_nqc");
        Owned<Waveform_lm> hnqc(hn);
        eob_wav_hlmNQC_find_a1a2a3(dyn.get(), hlm.get(), hnqc.get());
        std::strncat(hlm->name, "_nqc", STRLEN - std::strlen(hlm->name) - 1);
      }
      dtr = dt0;
    }
    if (P->compute_ringdown) {
      const int e = P->ringdown_extend_array;
      Waveform_lm *h = hlm.release();
      Waveform_lm_push(&h, n + e);
      hlm.reset(h);
      for (int j = n; j < n + e; j++) hlm->time[j] = hlm->time[j - 1] + dtr;
      P->size = n + e;
      eob_wav_ringdown(dyn.get(), hlm.get());
      n += e;
    }
  }

  // 17. Units, amplitude and angles.
  P->tc = hlm->time[n - 1];
  double amp = 1., mass = M;
  if (!P->use_geometric_units) {
    const double D = P->distance * MPC_M;
    amp = fd ? M * M * dyn->nu * MSUN_M * MSUN_S / D : M * dyn->nu * MSUN_M / D;
    mass = M * MSUN_S;
    P->tc *= mass;
  }
  const double phi = 0.5 * Pi - P->coalescence_angle;
  const double iota = P->inclination;

  // 18. Polarisations.
  Owned<WaveformFD_lm> hflm;
  if (fd) {
    WaveformFD_lm *h = nullptr;
    WaveformFD_lm_alloc(&h, n, "hflm");
    hflm.reset(h);
    SPA(hlm.get(), hflm.get());
    WaveformFD_alloc(hfpc, hflm->size, "waveform");
    compute_hpc_FD(hflm.get(), dyn->nu, mass, P->distance, amp, phi, iota, *hfpc);
    time_shift_FD(*hfpc, P->tc);
  } else {
    if (P->interp_uniform_grid) {
      n = get_uniform_size(hlm->time[n - 1], hlm->time[0], P->dt_interp);
      Waveform_lm_interp(hlm.get(), n, hlm->time[0], P->dt_interp, "hlm_interp");
    }
    Waveform_alloc(hpc, n, "waveform");
    compute_hpc(hlm.get(), dyn->nu, mass, P->distance, amp, phi, iota, *hpc);
  }

  // 19. Files.
  if (write_files) {
    if (P->output_hpc) {
      if (fd)
        WaveformFD_output(*hfpc);
      else
        Waveform_output(*hpc);
    }
    if (P->output_dynamics) {
      if (P->interp_uniform_grid) {
        const int nd = dyn->size;
        Dynamics_interp(dyn.get(), get_uniform_size(dyn->time[nd - 1], dyn->time[0], P->dt_interp),
                        dyn->time[0], P->dt_interp, "dyn_interp");
      }
      Dynamics_output(dyn.get());
    }
  }

  // 20. Hand back.
  *hmodes = hlm.release();
  *hfmodes = hflm.release();
  *dynf = dyn.release();
  return OK;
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

int orvalis_main(int argc, char **argv) {
  gsl_errors_install();
  EOBParsScope pars;
  EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);

  int default_choice = DEFAULT_PARS_BBH;
  if (argc > 1) {
    DatabaseScope db;
    par_db_from_EOBPar(EOBPars);
    par_file_parse_merge(argv[1]);
    par_db_screen(0);
    EOBParameters_set_from_db(EOBPars);
    if (files_requested(EOBPars)) {
      if (system_mkdir(EOBPars->output_dir)) {
        std::printf("ERROR(Orvalis): %s\n", eob_error_msg[ERROR_MKDIR]);
        return ERROR_MKDIR;
      }
      par_db_write_file("params.txt");
    }
    if (EOBPars->LambdaAl2 > 1. && EOBPars->LambdaBl2 > 1.) default_choice = DEFAULT_PARS_BNS;
  }

  for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 1;

  eob_set_params(default_choice, 1);
  RunResults out;
  int status = EOBRun(&out.hpc, &out.hfpc, &out.hmodes, &out.hfmodes, &out.dyn, default_choice, 1);
  if (status) std::printf("ERROR(Orvalis): %s\n", eob_error_msg[status]);
  return status;
}
