// Polarisations from the multipoles (time and frequency domain) and the
// stationary-phase approximation of the multipoles.
#pragma once

#include <cmath>

#include "internal/RunState.h"

int spinsphericalharm(double *rY, double *iY, int s, int l, int m, double phi, double i);
// The harmonics multipole (l, m) is seen through at inclination iota and
// azimuth phi: Y+ = -2Y_lm, Y- = -2Y_l-m and the sign (-1)^l that relates
// h_l-m to conj(h_lm).
struct ModeHarmonics {
  double Yp_r, Yp_i, Ym_r, Ym_i, sgn;
  ModeHarmonics(int l, int m, double phi, double iota) : sgn((l % 2 == 0) ? 1. : -1.) {
    spinsphericalharm(&Yp_r, &Yp_i, -2, l, m, phi, iota);
    spinsphericalharm(&Ym_r, &Ym_i, -2, l, -m, phi, iota);
  }
  // Time domain: A e^{-i Phi} Y+ + (-1)^l A e^{+i Phi} Y- (c = cos Phi,
  // s = sin Phi) added to h+ - i hx, i.e. re to real, -im to imag.
  void add_td(double A, double c, double s, double &real, double &imag) const {
    const double re = A * (c * Yp_r + s * Yp_i) + sgn * A * (c * Ym_r - s * Ym_i);
    const double im = A * (c * Yp_i - s * Yp_r) + sgn * A * (c * Ym_i + s * Ym_r);
    real += re;
    imag -= im;
  }
  // Frequency domain: Y+ + (-1)^l conj(Y-) (plus) and Y+ - (-1)^l conj(Y-)
  // (cross).
  double plus_r() const { return Yp_r + sgn * Ym_r; }
  double plus_i() const { return Yp_i - sgn * Ym_i; }
  double cross_r() const { return Yp_r - sgn * Ym_r; }
  double cross_i() const { return Yp_i + sgn * Ym_i; }
};

// kmask: the multipoles summed (with the allocators' meaning, null the
// run's list), among those hlm holds.
void compute_hpc(Waveform_lm *hlm, double nu, double M, double distance,
                 double amplitude_prefactor, double phi, double iota, Waveform *hpc,
                 const int *kmask = nullptr);
// compute_hpc on the uniform grid t0 + i dt (hpc->size points) straight
// from the multipoles on their own samples (one pass, same bits as
// Waveform_lm_interp followed by compute_hpc).
void compute_hpc_interp(Waveform_lm *hlm, double t0, double dt, double nu, double M,
                        double distance, double amplitude_prefactor, double phi, double iota,
                        Waveform *hpc, const int *kmask = nullptr);
void SPA(Waveform_lm *TDlm, WaveformFD_lm *FDlm);
// SPA and compute_hpc_FD in one pass, without the multipoles on the
// frequency grid (*hpc allocated on the SPA's grid).
void SPA_hpc(Waveform_lm *TDlm, WaveformFD_lm *FDlm, double nu, double M, double distance,
             double amplitude_prefactor, double phi, double iota, WaveformFD **hpc);
void compute_hpc_FD(WaveformFD_lm *hflm, double nu, double M, double distance,
                    double amplitude_prefactor, double phi, double iota, WaveformFD *hpc);
void time_shift_FD(WaveformFD *hpc, double tc);

// Output samples per block of the one-pass polarisations.
inline constexpr int kPolarisationBlock = 256;

// A multipole of exactly zero amplitude and finite phase at every sample:
// its spline is zero everywhere, and what it adds to a polarisation is a
// signed zero, which changes no sum (these start at +0).
inline bool silent_multipole(const double *A, const double *P, int n) {
  for (int i = 0; i < n; i++)
    if (A[i] != 0. || !std::isfinite(P[i])) return false;
  return true;
}
