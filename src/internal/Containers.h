// Series containers of the dynamics and the waveform: allocation, growth,
// resampling, extraction, joining, text files, grids and multipole masks.
#pragma once

#include <vector>

#include "internal/RunState.h"

void Dynamics_alloc(Dynamics **dyn, int size, const char *name);
void Dynamics_set_params(Dynamics *dyn);
void Dynamics_push(Dynamics **dyn, int size);
void Dynamics_output(Dynamics *dyn);
void Dynamics_interp(Dynamics *dyn, const int size, const double t0, const double dt,
                     const char *name);
void Dynamics_extract(Dynamics *dyna, const double to, const double tn, Dynamics **dynb,
                      const char *name);
void Dynamics_join(Dynamics *dyna, Dynamics *dynb, double to);

void Waveform_alloc(Waveform **wav, int size, const char *name);
// The polarisation record of a finished run: no amplitude and phase arrays
// (null; nothing fills them there).
void Waveform_alloc_hpc(Waveform **wav, int size, const char *name);
void Waveform_push(Waveform **wav, int size);
void Waveform_output(Waveform *wav);
void Waveform_interp(Waveform *h, const int size, const double t0, const double dt,
                     const char *name);
void Waveform_interp_ap(Waveform *h, const int size, const double t0, const double dt,
                        const char *name);
void Waveform_rmap(Waveform *h, int mode, int unw);

void WaveformFD_alloc(WaveformFD **wav, int size, const char *name);
void WaveformFD_alloc_hpc(WaveformFD **wav, int size, const char *name);
void WaveformFD_push(WaveformFD **wav, int size);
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
void Waveform_lm_output(Waveform_lm *wav);
void Waveform_lm_output_reim(Waveform_lm *wav);
void Waveform_lm_interp(Waveform_lm *hlm, const int size, const double t0, const double dt,
                        const char *name);
void Waveform_lm_extract(Waveform_lm *hlma, const double to, const double tn,
                         Waveform_lm **hlmb, const char *name);
void Waveform_lm_join(Waveform_lm *hlma, Waveform_lm *hlmb, double to);

void WaveformFD_lm_alloc(WaveformFD_lm **wav, int size, const char *name,
                         const int *kmask = nullptr);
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
// The multipole mask of a series: a copy of the KMAX flags of given, or with
// none given the configured run's list use_mode_lm (none for {} or {-1}).
void series_mask(const int *given, int *kmask);
void set_multipolar_idx_mask_old(int *kmask, int n);  // no caller in the run

// The parameter record the containers read; fatal when no run has set it.
EOBParameters *run_pars();
// Uniform grid x0 + i dx, i = 0..size-1.
std::vector<double> uniform_grid(int size, double x0, double dx);
// Resample the frequency-domain multipoles at the increasing frequencies f
// from sample first[k] of each (0 when first is null).
void WaveformFD_lm_interp_ap_at(WaveformFD_lm *hlm, std::vector<double> &f, const int *first,
                                const char *name);
