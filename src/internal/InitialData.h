// Initial data (quasi-circular, eccentric, hyperbolic) and the
// post-adiabatic inspiral.
#pragma once

#include "internal/RunState.h"

// Parameter blocks of the initial-data root searches.
struct DHeff0_tmp_params {
  double rorb, A, dA, rc, drc_dr, ak2, S, Ss, nu, chi1, chi2, X1, X2, c3;
};
struct Omegaorb0_tmp_params {
  double omg_orb0;
  Dynamics *dyn;
};
struct Omegaecc0_tmp_params {
  double omg_orb0;
  Dynamics *dyn;
};

double eob_dyn_r0_Kepler(double f0);
double eob_dyn_r0_eob(double f0, Dynamics *dyn);
double eob_dyn_Omegaorb0(double r, void *params);
double eob_dyn_bisecOmegaorb0(Dynamics *dyn, double omg_orb0, double r0_kepl);
// Both return OK, or ERROR_ROOTFINDER (y_init all NaN) when a bisection
// bracket held no root or a non-finite value came out.
int eob_dyn_ic(double r0, Dynamics *dyn, double y_init[]);
int eob_dyn_ic_s(double r0, Dynamics *dyn, double y_init[]);
double eob_dyn_bisecHeff0_s(double nu, double chi1, double chi2, double X1, double X2, double c3,
                            double pph, double rorb, double A, double dA, double rc,
                            double drc_dr, double ak2, double S, double Ss);

double eob_dyn_r0_ecc(double f0, Dynamics *dyn);
bool eob_dyn_ecc_bound(double p, Dynamics *dyn);
double eob_dyn_ecc_highest_Omega(double f0, Dynamics *dyn);
double eob_dyn_Omegaecc0(double r, void *params);
double eob_dyn_bisecOmegaecc0(Dynamics *dyn, double omg_orb0, double r0_kepl);
double eob_dyn_ecc_j0(double r0, Dynamics *dyn);
// Both return OK, or ERROR_ROOTFINDER (y_init all NaN) when the orbit does
// not exist (e.g. p is NaN from a bisection whose bracket held no root).
int eob_dyn_ic_ecc(double r0, Dynamics *dyn, double y_init[]);
int eob_dyn_ic_ecc_PA(double r0, Dynamics *dyn, double y_init[]);
int eob_dyn_ic_hyp(double r0, double H_ADM, double j_ADM, Dynamics *dyn, double y_init[]);

int eob_dyn_Npostadiabatic(Dynamics *dyn, double r0);
