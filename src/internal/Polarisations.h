// Polarisations from the multipoles (time and frequency domain) and the
// stationary-phase approximation of the multipoles.
#pragma once

#include "internal/RunState.h"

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
