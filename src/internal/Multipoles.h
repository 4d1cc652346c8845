// The factorised multipoles: Newtonian factors (NewtonianMultipoles.cpp),
// resummed amplitudes (Amplitudes.cpp), tail factors, residual phases and
// tidal terms (TailPhases.cpp), their assembly at one instant (Waveform.cpp).
#pragma once

#include "internal/RunState.h"

// l and m of multipole index k = 0..34, (2,1), (2,2), (3,1), ..., (8,8),
// at compile time (the kernels unroll their loops over k with them).
constexpr int mode_l(int k) {
  int l = 2;
  while (k >= l) k -= l++;
  return l;
}
constexpr int mode_m(int k) {
  int l = 2;
  while (k >= l) k -= l++;
  return k + 1;
}
static_assert(mode_l(0) == 2 && mode_m(0) == 1 && mode_m(1) == 2 && mode_l(9) == 5 &&
              mode_m(9) == 1 && mode_l(34) == 8 && mode_m(34) == 8);

// Modulus c_lm of the constant Newtonian prefactor of each multipole (the
// assembly rebuilds the odd-m Newtonian amplitudes with or without X12 from
// it).
extern const double ChlmNewt_ampli[KMAX];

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
// The exact tail of the multipoles k with active[k] != 0 (all 35 when active
// is null); the other entries of tlm are left as they are.
void tail_exact(double Omega, double Hreal, double bphys, const int *active, Waveform_lm_t *tlm);
void eob_wav_speedyTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm);
void eob_flx_Tlm(const double w, double *MTlm);
void eob_wav_deltalm_v1(double Hreal, double Omega, double nu, double *dlm);
void eob_wav_deltalm_HM(double Hreal, double Omega, double nu, double *dlm);
void eob_wav_hlmTidal(double x, Dynamics *dyn, double *hTidallm);

void eob_wav_hlm_circ(Dynamics *dyn, Waveform_lm_t *hlm);
void eob_wav_hlm_ecc(Dynamics *dyn, Waveform_lm_t *hlm);
void eob_wav_hlm_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlm);
