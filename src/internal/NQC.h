// Next-to-quasi-circular corrections: the factors and their coefficient
// tables (Fits.cpp), the peak targets and the determination at merger
// (NQC.cpp).
#pragma once

#include "internal/RunState.h"

void eob_wav_hlmNQC(double nu, double r, double prstar, double Omega, double ddotr,
                    NQCcoefs *nqc, Waveform_lm_t *hlmnqc);
double eob_wav_hlmNQC_ampli(int k, double r, double prstar, double Omega, double ddotr,
                            const NQCcoefs *nqc);
void eob_wav_hlmNQC_nospin201602(double nu, double r, double prstar, double Omega,
                                 double ddotr, Waveform_lm_t *hlmnqc);

void eob_nqc_setcoefs(NQCdata *nqc);
void eob_nqc_setcoefs_nospin201602(NQCcoefs *nqc);
void eob_nqc_setcoefs_spin202002(NQCcoefs *nqc);
void eob_nqc_setcoefs_fromfile(NQCcoefs *nqc, const char *fname);
double get_a1_fit_22(double nu, double chi1, double chi2);
double get_a2_fit_22(double nu, double chi1, double chi2);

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

// Shared with the ringdown attachment, which joins each multipole at the
// same sample as the determination: the delays Dt_lm held in [Dt - 3, 1],
// the backward scan for the frequency peak, and the per-multipole matching
// sample (the smallest i <= n-2 with t[i] >= tm).
void nqc_deltat_used(Dynamics *dyn, double *Dt_lm);
int nqc_peak_backward(const double *O, int n);
int nqc_match_lm(const double *t, int n, double tm);
