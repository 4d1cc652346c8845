// Radiation reaction.
#pragma once

#include "internal/RunState.h"

// Computes the radiation reaction on the orbit from its instantaneous state. The first two
// functions share a signature and return a single value, while the eccentric one writes an
// azimuthal and a radial part through Fphi and Fr.
double eob_flx_Flux(double x, double Omega, double r_omega, double E, double Heff, double jhat,
                    double r, double pr_star, double ddotr, Dynamics *dyn);
double eob_flx_Flux_s(double x, double Omega, double r_omega, double E, double Heff,
                      double jhat, double r, double pr_star, double ddotr, Dynamics *dyn);
void eob_flx_FlmNewt(double x, double nu, double *Nlm);
double eob_flx_HorizonFlux(double x, double Heff, double jhat, double nu);
double eob_flx_HorizonFlux_s(double x, double Heff, double jhat, double nu, double X1,
                             double X2, double chi1, double chi2);
void eob_flx_Flux_ecc(double x, double Omega, double r_omega, double E, double Heff,
                      double jhat, double r, double pr_star, double pphi, double rdot,
                      double ddotr, double *Fphi, double *Fr, Dynamics *dyn);
double eob_flx_Fr_ecc_BD(double r, double prstar, double pphi, Dynamics *dyn);
// Fphi and Fr are inputs by value here, so they must be computed before the call.
double eob_flx_Fphi_ecc(double r, double prstar, double pphi, double Omg, double rdot,
                        double Fphi, double Fr, Dynamics *dyn);
// Needs derivatives of r up to the third and of Omg up to the second, all at the same instant.
double Fphi_NewtPref(double r, double Omg, double rdot, double r2dot, double r3dot,
                     double Omgdot, double Omg2dot);
