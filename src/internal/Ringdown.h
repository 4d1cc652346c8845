// Ringdown: the quasi-normal-mode template and its fits (Fits.cpp), the
// attachment to the multipoles (Ringdown.cpp).
#pragma once

#include "internal/RunState.h"

// Declares the ringdown numerics, split by what crosses between the functions: the two hybrid fits
// take the binary's and the remnant's parameters and fill the a, b and sigma coefficients, the
// same set that the template takes as input together with x, writing its result through psi.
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

// This and eob_wav_ringdown_v1 share the signature eob_wav_ringdown_fn, so either can be bound to
// the per-thread eob_wav_ringdown pointer.
void eob_wav_ringdown_HM(Dynamics *dyn, Waveform_lm *hlm);
void eob_wav_ringdown_v1(Dynamics *dyn, Waveform_lm *hlm);
