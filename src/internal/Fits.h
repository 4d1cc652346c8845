// Remnant, calibration and tidal fits, characteristic radii, angular
// momenta and time steps.
#pragma once

#include "internal/RunState.h"

// Maps the parameters of a binary to remnant properties, calibration coefficients, tidal
// quantities and characteristic scales, with plain numbers in and out and no Dynamics record.
// Argument order differs between functions: here the mass ratio q comes last, in get_mrg_timestep
// it comes first, and others take nu instead. Since all are doubles, the compiler cannot catch a
// swap. For q = 2, nu = q/(1+q)^2 = 2/9.
void HealyBBHFitRemnant(double chi1, double chi2, double q, double *mass, double *spin);
double JimenezFortezaRemnantSpin(double nu, double X1, double X2, double chi1, double chi2);
double JimenezFortezaRemnantMass(double nu, double X1, double X2, double chi1, double chi2);
double eob_a6c_fit(double nu);
double eob_a6c_fit_HM(double nu);
double eob_a6c_fit_ecc(double nu);
double eob_c3_fit_global(double nu, double a1, double a2);
double eob_c3_fit_HM(double nu, double a1, double a2);
double eob_c3_fit_ecc(double nu, double a1, double a2);
double get_mrg_timestep(double q, double chi1, double chi2);
double eob_nqc_dtfit(const double chi, const double chi0);  // no caller in the run
double eob_approxLR(const double nu);  // no caller in the run
double pph_lso_orbital(const double nu);
double pph_lso_spin(const double nu, const double a0);
double horizon_radius(const double nu);
double Yagi13_fit_barlamdel(double barlam2, int ell);
double Godzieba20_fit_barlamdel(double barlam2, int ell);
double Yagi13_fit_barsigmalambda(double barlam2);
double JFAPG_fit_Sigma_Irrotational(double barlam2);
double JFAPG_fit_Sigma_Static(double barlam2);
double logQ(double x);
double Yagi14_fit_Coct(double C_Q);
double Yagi14_fit_Chex(double C_Q);
