// Hamiltonians, centrifugal radius, equations of motion, light ring and
// last stable orbit.
#pragma once

#include "internal/RunState.h"

// Evaluates the conservative dynamics at one orbital state and supplies the time derivatives an
// integrator advances. The Hamiltonians take the metric potential as input and, with spin, also a
// centrifugal radius such as the get_rc functions produce. The right-hand sides receive time,
// state and an untyped context, and fill dy. Results mostly leave through pointers, so the caller
// provides the storage.
void eob_ham(double nu, double r, double pphi, double prstar, double A, double dA, double *H,
             double *Heff, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi);
// rc enters beside r, and drc_dr carries its variation into dHeff_dr, so both must have been
// computed at this same r.
void eob_ham_s(double nu, double r, double rc, double drc_dr, double pphi, double prstar,
               double S, double Sstar, double chi1, double chi2, double X1, double X2,
               double aK2, double c3, double A, double dA, double *H, double *Heff,
               double *Heff_orb, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi,
               double *d2Heff_dprstar20);
void eob_dyn_s_GS(double r, double rc, double drc_dr, double d2rc_dr2, double aK2,
                  double prstar, double pph, double nu, double chi1, double chi2, double X1,
                  double X2, double cN3LO, double *ggm);
// The get_rc functions share one parameter list, which lets CentrifugalVariant hold any of them in
// its get_rc pointer; a new argument has to go into all of them together.
void eob_dyn_s_get_rc_LO(double r, double nu, double at1, double at2, double aK2, double C_Q1,
                         double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1,
                         double C_Hex2, int usetidal, double *rc, double *drc_dr,
                         double *d2rc_dr2);
void eob_dyn_s_get_rc_NLO(double r, double nu, double at1, double at2, double aK2, double C_Q1,
                          double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1,
                          double C_Hex2, int usetidal, double *rc, double *drc_dr,
                          double *d2rc_dr2);
void eob_dyn_s_get_rc_NNLO(double r, double nu, double at1, double at2, double aK2,
                           double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                           double C_Hex1, double C_Hex2, int usetidal, double *rc,
                           double *drc_dr, double *d2rc_dr2);
void eob_dyn_s_get_rc_NNLO_S4(double r, double nu, double at1, double at2, double aK2,
                              double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                              double C_Hex1, double C_Hex2, int usetidal, double *rc,
                              double *drc_dr, double *d2rc_dr2);
void eob_dyn_s_get_rc_NOSPIN(double r, double nu, double at1, double at2, double aK2,
                             double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                             double C_Hex1, double C_Hex2, int usetidal, double *rc,
                             double *drc_dr, double *d2rc_dr2);
void eob_dyn_s_get_rc_NOTIDES(double r, double nu, double at1, double at2, double aK2,
                              double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                              double C_Hex1, double C_Hex2, int usetidal, double *rc,
                              double *drc_dr, double *d2rc_dr2);

int eob_dyn_rhs(double t, const double y[], double dy[], void *d);
int eob_dyn_rhs_s(double t, const double y[], double dy[], void *d);
int eob_dyn_rhs_ecc(double t, const double y[], double dy[], void *d);
// While one is alive on a thread, the spinning quasi-circular right-hand side
// keeps the conservative part of its last evaluation for a recording
// (store = 1) evaluation at the same state and record that follows it (the
// integration loop, whose binary is fixed). Nested scopes are allowed.
struct StoredStateReuse {
  // Needs a named local that outlives the integration loop: an unnamed temporary is destroyed at
  // the end of its statement, before the first step.
  StoredStateReuse();
  ~StoredStateReuse();
  StoredStateReuse(const StoredStateReuse &) = delete;
  // A copy would add a second destructor call for one constructor call, and nested scopes would no
  // longer balance.
  StoredStateReuse &operator=(const StoredStateReuse &) = delete;
};
double eob_dyn_get_romg(double r, double prstar, double pphi, Dynamics *dyn);
// The radius comes back through rLR; assigning the int return value to a radius would compile
// without an error.
int eob_dyn_adiabLR(Dynamics *dyn, double *rLR);
int eob_dyn_adiabLSO(Dynamics *dyn, double *rLSO);
