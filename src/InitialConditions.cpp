// Quasi-circular initial data: the start radius from the initial frequency
// and the state (r, phi, p_phi, p_r*) on the radiation-reaction-driven
// inspiral at that radius, for nonspinning and spinning binaries.
//
// The state is "post-circular": p_r* is the adiabatic inward momentum that
// the flux balance dr/dt = F_phi/(dj/dr) requires, and p_phi is corrected so
// that the radial equation holds with dp_r*/dt = (dp_r*/dr) dr/dt. Starting
// the integration from it avoids spurious eccentricity (Buonanno & Damour
// 2000, gr-qc/0001013; Damour & Nagar 2007, arXiv:0705.2519).
#include "Orvalis.h"
#include "internal/Dynamics.h"
#include "internal/Flux.h"
#include "internal/InitialData.h"
#include "internal/Metric.h"
#include "internal/Toolkit.h"

#include <cmath>
#include <limits>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_roots.h>
#include <cstdio>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// All bisections of this file: relative interval tolerance, no absolute
// one, at most 200 halvings (about 47 reach 1e-14 on a bracket of width
// ~ the root).
constexpr double kBisecRelTol = 1e-14;
constexpr int kBisecMaxIter = 200;

// Number of points and the index of the centre of the finite-difference
// stencils of the initial data (fourth-order D0 on 12 points).
constexpr int kNgrid = 12;
constexpr int kIcentre = 5;

}  // namespace

// Bisection of F on [lo, hi] with GSL's bisection solver.
// Returns the last root estimate (also after kBisecMaxIter iterations
// without convergence), or NaN when the bracket does not hold a sign change
// (checked before the search, non-finite end values included) or when an
// iteration fails (e.g. a non-finite function value inside the bracket).
// Memory exhaustion of the solver is fatal.
static double bisect(gsl_function *F, double lo, double hi) {
  const double flo = GSL_FN_EVAL(F, lo);
  const double fhi = GSL_FN_EVAL(F, hi);
  if (!std::isfinite(flo) || !std::isfinite(fhi)) return kNaN;
  if (flo == 0.) return lo;
  if (fhi == 0.) return hi;
  if ((flo > 0.) == (fhi > 0.)) return kNaN;

  gsl_root_fsolver *s = gsl_root_fsolver_alloc(gsl_root_fsolver_bisection);
  if (!s) errorexit(__FILE__, __LINE__, "Out of memory allocating the bisection root solver.");
  if (gsl_root_fsolver_set(s, F, lo, hi) != GSL_SUCCESS) {
    gsl_root_fsolver_free(s);
    return kNaN;
  }
  double x = kNaN;
  for (int iter = 0; iter < kBisecMaxIter; iter++) {
    if (gsl_root_fsolver_iterate(s) != GSL_SUCCESS) {
      x = kNaN;
      break;
    }
    x = gsl_root_fsolver_root(s);
    const int status = gsl_root_test_interval(gsl_root_fsolver_x_lower(s),
                                              gsl_root_fsolver_x_upper(s), 0., kBisecRelTol);
    if (status == GSL_SUCCESS) break;
    if (status != GSL_CONTINUE) {
      x = kNaN;
      break;
    }
  }
  gsl_root_fsolver_free(s);
  return x;
}

// Circular angular momentum squared x = p_phi^2 of the spinning Hamiltonian
// with p_r* = 0, from the squared circular condition dHeff/dr = 0,
//   (w^2 - 4 A uc^2 aso^2) x^2 + (2 w dA - 4 A aso^2) x + dA^2 = 0,
// w = d(A uc^2)/dr, aso = S dG_S/dr + S* dG_S*/dr. The discriminant is
// formed in the factored form 16 A aso^2 (A aso^2 - w dA + uc^2 dA^2), which
// equals c^2 - 4 a dA^2 identically but has no cancellation as aso -> 0
// (there it is exactly 0 and x = -dA/w, the nonspinning value).
static double circular_pphi2_s(double A, double dA, double w, double uc2, double aso,
                               bool spinning) {
  const double a = w * w - 4. * A * uc2 * aso * aso;
  const double c = 2. * w * dA - 4. * A * aso * aso;
  if (!spinning) return -c / (2. * a);
  const double disc = 16. * A * aso * aso * (A * aso * aso - w * dA + uc2 * dA * dA);
  if (aso > 0.) return (std::sqrt(disc) - c) / (2. * a);
  return (-c - std::sqrt(disc)) / (2. * a);
}

// Kepler estimate of the initial separation.
// f0: initial gravitational-wave frequency [1/M], > 0 (the orbital frequency
// is pi f0). Returns r0 = (pi f0)^(-2/3) [M].
double eob_dyn_r0_Kepler(double f0) {
  const double omg_orb0 = Pi * f0;
  return std::pow(omg_orb0, -2. / 3.);
}

// EOB-consistent initial separation: the radius of the circular orbit whose
// orbital frequency is pi f0 (nonspinning or spinning Hamiltonian after
// dyn->use_spins). Returns NaN when [0.5, 1.5] times the Kepler radius holds
// no such orbit.
double eob_dyn_r0_eob(double f0, Dynamics *dyn) {
  const double omg_orb0 = Pi * f0;
  const double r0_kepl = eob_dyn_r0_Kepler(f0);
  return eob_dyn_bisecOmegaorb0(dyn, omg_orb0, r0_kepl);
}

// Orbital frequency of the circular orbit at r minus the target frequency.
// r [M] outside the light ring; params: Omegaorb0_tmp_params. Nonspinning:
// j^2 = -dA/(u^2(dA - 2Au)), Omega = A j u^2/(Heff E). Spinning: j from the
// circular condition at the centrifugal radius, Omega = dH/dp_phi including
// the spin-orbit term g_so = S G_S + S* G_S*. Inside the light ring the
// result is NaN.
double eob_dyn_Omegaorb0(double r, void *params) {
  const auto *p = static_cast<const Omegaorb0_tmp_params *>(params);
  Dynamics *dyn = p->dyn;
  const double nu = dyn->nu;
  double A, B, dA, d2A, dB, d2B;
  double Omg;

  if (!dyn->use_spins) {
    eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    const double u = 1. / r, u2 = u * u;
    const double j2 = -dA / (u2 * (dA - 2. * A * u));
    const double j = std::sqrt(j2);
    const double H = std::sqrt(A * (1. + j2 * u2));
    const double E = std::sqrt(1. + 2. * nu * (H - 1.));
    Omg = A * j * u2 / (H * E);
  } else {
    eob_metric_s(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    double rc, drc_dr, d2rc_dr2;
    eob_dyn_s_get_rc(r, nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1,
                     dyn->C_Oct2, dyn->C_Hex1, dyn->C_Hex2, dyn->use_tidal, &rc, &drc_dr,
                     &d2rc_dr2);
    const double uc = 1. / rc, uc2 = uc * uc;
    double ggm[26];
    eob_dyn_s_GS(r, rc, drc_dr, 0., dyn->aK2, 0., 0., nu, dyn->chi1, dyn->chi2, dyn->X1,
                 dyn->X2, dyn->cN3LO, ggm);
    const double S = dyn->S, Ss = dyn->Sstar;
    const double w = uc2 * (dA - 2. * A * uc * drc_dr);
    const double aso = S * ggm[6] + Ss * ggm[7];
    const double gso = S * ggm[2] + Ss * ggm[3];
    const double x = circular_pphi2_s(A, dA, w, uc2, aso, !(S == 0. && Ss == 0.));
    const double j = std::sqrt(x);
    const double H0 = std::sqrt(A * (1. + x * uc2));
    const double E = std::sqrt(1. + 2. * nu * (j * gso + H0 - 1.));
    Omg = (A * j * uc2 / H0 + gso) / E;
  }
  return Omg - p->omg_orb0;
}

// Radius of the circular orbit with orbital frequency omg_orb0 [1/M], by
// bisection on [0.5, 1.5] r0_kepl. Returns the last bisection estimate, or
// NaN when the bracket holds no sign change of eob_dyn_Omegaorb0 (e.g. its
// inner end lies inside the light ring) or the search failed.
double eob_dyn_bisecOmegaorb0(Dynamics *dyn, double omg_orb0, double r0_kepl) {
  Omegaorb0_tmp_params p = {omg_orb0, dyn};
  gsl_function F;
  F.function = &eob_dyn_Omegaorb0;
  F.params = &p;
  return bisect(&F, 0.5 * r0_kepl, 1.5 * r0_kepl);
}

// dHeff/dr of the spinning effective Hamiltonian at p_r* = 0 as a function
// of x = p_phi; its zero is the circular angular momentum at r = rorb.
// params: DHeff0_tmp_params (A, dA = dA/dr and the centrifugal radius rc,
// drc_dr at rorb). With uc = 1/rc, L = 1 + uc^2 x^2:
//   dHeff/dr = (dA L - 2 A uc^3 rc' x^2)/(2 sqrt(A L)) + x (S dG_S/dr + S* dG_S*/dr).
static double eob_dyn_DHeff0(double x, void *params) {
  const auto *p = static_cast<const DHeff0_tmp_params *>(params);
  double ggm[26];
  eob_dyn_s_GS(p->rorb, p->rc, p->drc_dr, 0., p->ak2, 0., x, p->nu, p->chi1, p->chi2, p->X1,
               p->X2, p->c3, ggm);
  const double uc = 1. / p->rc, uc2 = uc * uc, uc3 = uc2 * uc;
  const double x2 = x * x;
  const double L = 1. + uc2 * x2;
  return (p->dA * L - 2. * p->A * uc3 * p->drc_dr * x2) / (2. * std::sqrt(p->A * L)) +
         x * (p->S * ggm[6] + p->Ss * ggm[7]);
}

// Circular angular momentum p_phi of the spinning Hamiltonian at r = rorb,
// by bisection of eob_dyn_DHeff0 on [0.5, 1.5] pph (pph: a guess, e.g. the
// Schwarzschild value r/sqrt(r - 3)). Returns the last bisection estimate,
// or NaN when the bracket holds no sign change or the search failed.
double eob_dyn_bisecHeff0_s(double nu, double chi1, double chi2, double X1, double X2, double c3,
                            double pph, double rorb, double A, double dA, double rc,
                            double drc_dr, double ak2, double S, double Ss) {
  DHeff0_tmp_params p = {rorb, A, dA, rc, drc_dr, ak2, S, Ss, nu, chi1, chi2, X1, X2, c3};
  gsl_function F;
  F.function = &eob_dyn_DHeff0;
  F.params = &p;
  return bisect(&F, 0.5 * pph, 1.5 * pph);
}

// Writes NaN into the eight initial-data slots and reports a root-finder
// failure (so that no partial state is mistaken for a valid one).
static int ic_fail(double y_init[]) {
  for (int k = 0; k < EOB_ID_NVARS; k++) y_init[k] = kNaN;
  return ERROR_ROOTFINDER;
}

static bool all_finite(const double *y, int n) {
  for (int k = 0; k < n; k++)
    if (!std::isfinite(y[k])) return false;
  return true;
}

// Post-circular initial data of a nonspinning binary at separation r0 [M]
// (outside the last stable orbit, where dj/dr > 0).
// Writes y_init[EOB_ID_*]: r0, phi = 0, p_phi, p_r*, p_r = sqrt(B/A) p_r*,
// and j, E = nu H, Omega of the circular orbit at r0.
//  - j^2 = r^3 A'/(2A - r A') and its exact derivative dj/dr;
//  - p_r* = F_phi Heff E sqrt(B/A)/(dj/dr): the adiabatic rate
//    dr/dt = F_phi/(dj/dr) turned into momentum with dr/dt = sqrt(A/B) p_r*/(E Heff);
//  - p_phi = j sqrt(b - z3 p_r*^4/j^2), b = 1 + 2 Heff E sqrt(B/A) (dp_r*/dr) F_phi/((dj/dr) A'),
//    from the radial equation with dp_r*/dt = (dp_r*/dr) dr/dt.
// dp_r*/dr comes from the fourth-order stencil on 12 points spaced 1e-10
// (smooth closed forms allow the narrow spacing).
// Returns 0, or ERROR_ROOTFINDER (y_init all NaN) when a value is not finite
// (e.g. r0 inside the light ring).
int eob_dyn_ic(double r0, Dynamics *dyn, double y_init[]) {
  const double dr = 1e-10;
  const double nu = dyn->nu;
  const double z3 = 2. * nu * (4. - 3. * nu);

  double r[kNgrid], A[kNgrid], B[kNgrid], dA[kNgrid], j[kNgrid], dj[kNgrid];
  double E[kNgrid], Heff[kNgrid], Omg[kNgrid], Fphi[kNgrid], prstar[kNgrid], pr[kNgrid];
  double dprstar_dr[kNgrid];

  for (int i = 0; i < kNgrid; i++) {
    r[i] = r0 + (i - kIcentre) * dr;
    double d2A, dB, d2B;
    eob_metric(r[i], dyn, &A[i], &B[i], &dA[i], &d2A, &dB, &d2B);
    const double ri = r[i], r2 = ri * ri, r3 = r2 * ri;
    const double j2 = r3 * dA[i] / (2. * A[i] - ri * dA[i]);
    j[i] = std::sqrt(j2);
    const double j3 = j2 * j[i];
    dj[i] = -(j3 / r3) *
            (2. - 3. * A[i] / (ri * dA[i]) - A[i] * d2A / (dA[i] * dA[i]));
    Heff[i] = std::sqrt(A[i] * (1. + j2 / r2));
    E[i] = std::sqrt(1. + 2. * nu * (Heff[i] - 1.));
    // Omega = j A/(nu H Heff r^2) with nu H = E (no division by nu, so the
    // test-mass limit nu = 0 is regular).
    Omg[i] = j[i] * A[i] / (E[i] * Heff[i] * r2);
    const double r_omg = ri * std::cbrt(2. * (1. + 2. * nu * (Heff[i] - 1.)) / (r2 * dA[i]));
    const double v_phi = Omg[i] * r_omg;
    const double x = v_phi * v_phi;
    const double jhat = j[i] / (r_omg * v_phi);
    Fphi[i] = eob_flx_Flux(x, Omg[i], r_omg, E[i], Heff[i], jhat, ri, 0., 0., dyn);
    const double sqrtBbyA = std::sqrt(B[i] / A[i]);
    prstar[i] = Fphi[i] * Heff[i] * E[i] * sqrtBbyA / dj[i];
    pr[i] = sqrtBbyA * prstar[i];
  }

  D0(prstar, dr, kNgrid, dprstar_dr);

  const int c = kIcentre;
  const double sqrtBbyA = std::sqrt(B[c] / A[c]);
  const double b =
      1. + 2. * Heff[c] * E[c] * sqrtBbyA * dprstar_dr[c] * Fphi[c] / (dj[c] * dA[c]);
  const double ps2 = prstar[c] * prstar[c];
  const double pphi = j[c] * std::sqrt(b - z3 * ps2 * ps2 / (j[c] * j[c]));

  y_init[EOB_ID_RAD] = r0;
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = pphi;
  y_init[EOB_ID_PRSTAR] = prstar[c];
  y_init[EOB_ID_PR] = pr[c];
  y_init[EOB_ID_J] = j[c];
  y_init[EOB_ID_E0] = E[c];
  y_init[EOB_ID_OMGJ] = Omg[c];

  if (!all_finite(y_init, EOB_ID_NVARS)) return ic_fail(y_init);
  return OK;
}

// Post-circular initial data of a spinning binary (spin-orbit through G_S,
// G_S*, spin-squared terms through the centrifugal radius) at separation
// r0 [M] > 3 (the Schwarzschild guess r/sqrt(r - 3) of the circular
// angular momentum must exist).
// Writes y_init[EOB_ID_*] as eob_dyn_ic does. The circular j comes from a
// bisection at each of 12 points spaced 1e-4, dj/dr and dp_r*/dr from the
// fourth-order stencil; p_r* = F_phi/(k dj/dr) with dr/dt ~ k p_r*, and p_phi
// solves the radial equation dp_r*/dt = -sqrt(A/B)(dHeff/dr)/E with
// dp_r*/dt = (dp_r*/dr)(dj/dr)^-1 F_phi, a quadratic in p_phi at fixed
// orbital Heff and E (Damour & Nagar 2014, arXiv:1406.6913).
// Returns 0, or ERROR_ROOTFINDER (y_init all NaN) when a bisection bracket
// held no root, a search failed or a value is not finite.
int eob_dyn_ic_s(double r0, Dynamics *dyn, double y_init[]) {
  const double dr = 1e-4;
  const double nu = dyn->nu;
  const double z3 = 2. * nu * (4. - 3. * nu);
  const double chi1 = dyn->chi1, chi2 = dyn->chi2, X1 = dyn->X1, X2 = dyn->X2;
  const double c3 = dyn->cN3LO, aK2 = dyn->aK2;
  const double S = dyn->S1 + dyn->S2;
  const double Ss = X2 * dyn->a1 + X1 * dyn->a2;

  double r[kNgrid], A[kNgrid], B[kNgrid], dA[kNgrid], rc[kNgrid], drc_dr[kNgrid];
  double j[kNgrid], dj[kNgrid], E[kNgrid], Omg[kNgrid], Fphi[kNgrid];
  double prstar[kNgrid], pr[kNgrid], dprstar_dr[kNgrid];
  double ggm[26];

  // First pass: circular angular momentum at each point.
  for (int i = 0; i < kNgrid; i++) {
    r[i] = r0 + (i - kIcentre) * dr;
    double d2A, dB, d2B, d2rc_dr2;
    eob_metric_s(r[i], dyn, &A[i], &B[i], &dA[i], &d2A, &dB, &d2B);
    eob_dyn_s_get_rc(r[i], nu, dyn->a1, dyn->a2, aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1,
                     dyn->C_Oct2, dyn->C_Hex1, dyn->C_Hex2, dyn->use_tidal, &rc[i], &drc_dr[i],
                     &d2rc_dr2);
    const double guess = r[i] / std::sqrt(r[i] - 3.);
    j[i] = eob_dyn_bisecHeff0_s(nu, chi1, chi2, X1, X2, c3, guess, r[i], A[i], dA[i], rc[i],
                                drc_dr[i], aK2, S, Ss);
    if (!std::isfinite(j[i])) return ic_fail(y_init);
  }

  D0(j, dr, kNgrid, dj);

  // Second pass: energy, frequency, flux and the adiabatic p_r*.
  for (int i = 0; i < kNgrid; i++) {
    const double uc = 1. / rc[i], uc2 = uc * uc;
    const double ji = j[i];
    const double H0 = std::sqrt(A[i] * (1. + ji * ji * uc2));
    eob_dyn_s_GS(r[i], rc[i], drc_dr[i], 0., aK2, 0., ji, nu, chi1, chi2, X1, X2, c3, ggm);
    const double gso = S * ggm[2] + Ss * ggm[3];
    const double Heff = H0 + ji * gso;
    E[i] = std::sqrt(1. + 2. * nu * (Heff - 1.));
    const double sqrtAbyB = std::sqrt(A[i] / B[i]);
    // dr/dt = k p_r* + O(p_r*^3)
    const double k = sqrtAbyB * (1. / H0 + ji * (S * ggm[10] + Ss * ggm[11])) / E[i];
    Omg[i] = (A[i] * ji * uc2 / H0 + S * ggm[2] + Ss * (ggm[3] + ji * ggm[9])) / E[i];
    const double U = rc[i] * rc[i] * rc[i] *
                     (std::sqrt(A[i] / (ji * ji) + A[i] * uc2) * rc[i] *
                          (S * ggm[6] + Ss * ggm[7]) / A[i] -
                      uc2 * drc_dr[i]) /
                     (-0.5 * dA[i]);
    const double r_omg = std::pow((1. / std::sqrt(U) + gso) / E[i], -2. / 3.);
    const double v_phi = Omg[i] * r_omg;
    const double x = v_phi * v_phi;
    const double jhat = ji / (r_omg * v_phi);
    Fphi[i] = eob_flx_Flux_s(x, Omg[i], r_omg, E[i], Heff, jhat, r[i], 0., 0., dyn);
    prstar[i] = Fphi[i] / (k * dj[i]);
    pr[i] = prstar[i] / sqrtAbyB;
  }

  D0(prstar, dr, kNgrid, dprstar_dr);

  // Radial equation at the centre point, solved for p_phi.
  const int c = kIcentre;
  const double pdot = dprstar_dr[c] / dj[c] * Fphi[c];
  const double uc = 1. / rc[c], uc2 = uc * uc;
  const double jc = j[c];
  const double H0 = std::sqrt(A[c] * (1. + jc * jc * uc2));
  eob_dyn_s_GS(r0, rc[c], drc_dr[c], 0., aK2, 0., jc, nu, chi1, chi2, X1, X2, c3, ggm);
  const double gso = S * ggm[2] + Ss * ggm[3];
  const double Ec = std::sqrt(1. + 2. * nu * (jc * gso + H0 - 1.));
  const double sqrtAbyB = std::sqrt(A[c] / B[c]);
  const double w = uc2 * (dA[c] - 2. * A[c] * uc * drc_dr[c]);
  const double ps2 = prstar[c] * prstar[c];
  const double bq = -(sqrtAbyB / Ec) * (S * ggm[6] + Ss * ggm[7]);
  const double aq = -(sqrtAbyB / (2. * Ec * H0)) * w;
  const double cq = -pdot - (sqrtAbyB / (2. * Ec * H0)) * (z3 * ps2 * ps2 * w + dA[c]);
  const double pphi = (std::sqrt(bq * bq - 4. * aq * cq) - bq) / (2. * aq);

  y_init[EOB_ID_RAD] = r0;
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = pphi;
  y_init[EOB_ID_PRSTAR] = prstar[c];
  y_init[EOB_ID_PR] = pr[c];
  y_init[EOB_ID_J] = jc;
  y_init[EOB_ID_E0] = E[c];
  y_init[EOB_ID_OMGJ] = Omg[c];

  if (!all_finite(y_init, EOB_ID_NVARS)) return ic_fail(y_init);
  return OK;
}

// ===========================================================================
// Initial data of eccentric and hyperbolic orbits.
//
// Bound orbits start at the apastron r_a = p/(1 - e) of the EOB orbit with
// semilatus rectum p and eccentricity e, defined through its two turning
// points r_a and r_p = p/(1 + e): the angular momentum j is the one for
// which both have the same energy at p_r* = 0 (Chiaramello & Nagar, PRD
// 101, 101501 (2020), arXiv:2001.11736). p itself follows from the initial
// frequency under the periastron, average or apastron convention; the
// optional first post-adiabatic radial momentum comes from the flux balance
// dp/dt = F_phi/(dj/dp) (Nagar, Bonino & Rettegno, PRD 103, 104021 (2021),
// arXiv:2101.08624). Hyperbolic encounters start at a given separation on
// the incoming branch of the mass shell of given energy and angular
// momentum (Nagar, Rettegno, Gamba & Bernuzzi, PRD 103, 064013 (2021),
// arXiv:2009.12857).
// ===========================================================================

namespace {

// Stencil of dj/dp in the 1PA data: fourth-order D0 on 12 points spaced
// 1e-4, taken at the centre.
constexpr int ecc_kNgrid = 12;
constexpr int ecc_kIcentre = 5;
constexpr double ecc_kdp = 1e-4;

// The binary's constants as one function needs them, taken either from the
// Dynamics record or from the parameter record.
struct EccBinary {
  double nu, ecc, chi1, chi2, X1, X2, a1, a2, aK2, S, Ss, cN3LO;
  double C_Q1, C_Q2, C_Oct1, C_Oct2, C_Hex1, C_Hex2;
  int use_spins, use_tidal;
};

// S = S1 + S2 and S* = X2 a1 + X1 a2 are formed here from their parts.
template <class T> EccBinary ecc_binary(const T *b) {
  EccBinary B;
  B.nu = b->nu;
  B.ecc = b->ecc;
  B.chi1 = b->chi1;
  B.chi2 = b->chi2;
  B.X1 = b->X1;
  B.X2 = b->X2;
  B.a1 = b->a1;
  B.a2 = b->a2;
  B.aK2 = b->aK2;
  B.S = b->S1 + b->S2;
  B.Ss = b->X2 * b->a1 + b->X1 * b->a2;
  B.cN3LO = b->cN3LO;
  B.C_Q1 = b->C_Q1;
  B.C_Q2 = b->C_Q2;
  B.C_Oct1 = b->C_Oct1;
  B.C_Oct2 = b->C_Oct2;
  B.C_Hex1 = b->C_Hex1;
  B.C_Hex2 = b->C_Hex2;
  B.use_spins = b->use_spins;
  B.use_tidal = b->use_tidal;
  return B;
}

EccBinary ecc_binary_pars() {
  if (!EOBPars) errorexit(__FILE__, __LINE__, "eccentric initial data need a parameter record.");
  return ecc_binary(EOBPars);
}

// Potential A, centrifugal radius r_c and spin-orbit coupling g_so = S G_S +
// S* G_S* (at p_r* = 0) at a turning point r. Without spins r_c = r, g_so = 0.
struct EccTurn {
  double A, rc, gso;
};

EccTurn ecc_turning_point(double r, const EccBinary &b, Dynamics *dyn) {
  EccTurn t;
  double B, dA, d2A, dB, d2B;
  if (!b.use_spins) {
    eob_metric(r, dyn, &t.A, &B, &dA, &d2A, &dB, &d2B);
    t.rc = r;
    t.gso = 0.;
    return t;
  }
  eob_metric_s(r, dyn, &t.A, &B, &dA, &d2A, &dB, &d2B);
  double drc, d2rc;
  eob_dyn_s_get_rc(r, b.nu, b.a1, b.a2, b.aK2, b.C_Q1, b.C_Q2, b.C_Oct1, b.C_Oct2, b.C_Hex1,
                   b.C_Hex2, b.use_tidal, &t.rc, &drc, &d2rc);
  double ggm[26];
  eob_dyn_s_GS(r, t.rc, 0., 0., b.aK2, 0., 0., b.nu, b.chi1, b.chi2, b.X1, b.X2, b.cN3LO, ggm);
  t.gso = b.S * ggm[2] + b.Ss * ggm[3];
  return t;
}

// Angular momentum of the orbit with turning points a (apastron) and p
// (periastron): the root of
//   sqrt(A_a (1 + j^2/rc_a^2)) + j g_a = sqrt(A_p (1 + j^2/rc_p^2)) + j g_p,
// in closed form (squaring twice; the sign in front of the root keeps the
// solution of the unsquared equation):
//   j^2 = (delta sqrt(4 A_a A_p l + 2 Dlt (Dlt t - Sig m)) + Sig l - Dlt m)
//         / (m^2 - 2 t l + l^2),
// delta = g_a - g_p, l = delta^2, Dlt = A_a - A_p, Sig = A_a + A_p,
// m_a,p = A_a,p/rc_a,p^2, t = m_a + m_p, m = m_a - m_p. Without spin-orbit
// coupling j^2 = -Dlt/m. NaN when no such orbit exists.
double ecc_j_turning(const EccTurn &a, const EccTurn &p) {
  const double delta = a.gso - p.gso, l = delta * delta;
  const double Dlt = a.A - p.A, Sig = a.A + p.A;
  const double ma = a.A / (a.rc * a.rc), mp = p.A / (p.rc * p.rc);
  const double t = ma + mp, m = ma - mp;
  const double j2 = (delta * std::sqrt(4. * a.A * p.A * l + 2. * Dlt * (Dlt * t - Sig * m)) +
                     Sig * l - Dlt * m) /
                    (m * m - 2. * t * l + l * l);
  return std::sqrt(j2);
}

// Orbital frequency dH/dp_phi at a turning point of the orbit with angular
// momentum j: Omega = (A j/(H0 rc^2) + g_so)/E, H0 = sqrt(A (1 + j^2/rc^2)),
// E = sqrt(1 + 2 nu (j g_so + H0 - 1)). Also returns E.
double ecc_Omega_turning(const EccTurn &t, double j, double nu, double *E) {
  const double rc2 = t.rc * t.rc;
  const double H0 = std::sqrt(t.A * (1. + j * j / rc2));
  const double E_ = std::sqrt(1. + 2. * nu * (j * t.gso + H0 - 1.));
  if (E) *E = E_;
  return (t.A * j / (H0 * rc2) + t.gso) / E_;
}

[[noreturn]] void ecc_bad_freq(int ecc_freq) {
  char val[32];
  std::snprintf(val, sizeof val, "%d", ecc_freq);
  errorexits(__FILE__, __LINE__,
             "unknown ecc_freq %s (allowed: 0 periastron, 1 average, 2 apastron).", val);
}

int ecc_freq_option() {
  if (!EOBPars) errorexit(__FILE__, __LINE__, "eccentric initial data need a parameter record.");
  const int f = EOBPars->ecc_freq;
  if (f != ECCFREQ_PERIASTRON && f != ECCFREQ_AVERAGE && f != ECCFREQ_APASTRON) ecc_bad_freq(f);
  return f;
}

}  // namespace

// Semilatus rectum p [M] of the eccentric orbit whose orbital frequency is
// pi f0 under the convention EOBPars->ecc_freq (periastron, average of
// periastron and apastron, apastron). f0: initial gravitational-wave
// frequency [1/M] > 0; e = dyn->ecc in (0, 1). The Kepler guess (pi f0)^(-2/3)
// is scaled by (1 + e) for the periastron and by (1 - e) for the apastron
// convention (the Newtonian p at that frequency up to O(e^2)).
// Returns NaN when [0.5, 1.5] times the guess holds no such orbit; an
// unknown ecc_freq is fatal.
double eob_dyn_r0_ecc(double f0, Dynamics *dyn) {
  const double omg_orb0 = Pi * f0;
  double r0 = std::pow(omg_orb0, -2. / 3.);
  switch (ecc_freq_option()) {
    case ECCFREQ_PERIASTRON: r0 *= 1. + dyn->ecc; break;
    case ECCFREQ_APASTRON: r0 *= 1. - dyn->ecc; break;
    default: break;
  }
  return eob_dyn_bisecOmegaecc0(dyn, omg_orb0, r0);
}

// Whether the turning points r_a = p/(1 - e), r_p = p/(1 + e) (e = dyn->ecc)
// of semilatus rectum p [M] bound an orbit: j finite, the periastron
// outside the peak of the potential Heff(r; j, p_r* = 0), i.e. Heff falling
// outwards at r_p, and an energy below the rest mass, Heff(r_a) < 1. Inside
// the peak the two points of equal energy are separated by the barrier, and
// a body released at r_a turns before r_p; above the rest mass r_a lies on
// the outer flank of the barrier (Heff -> 1 at infinity), and a body
// released there escapes.
bool eob_dyn_ecc_bound(double p, Dynamics *dyn) {
  const EccBinary b = ecc_binary(dyn);
  const double rp = p / (1. + b.ecc), ra = p / (1. - b.ecc);
  const double j = ecc_j_turning(ecc_turning_point(ra, b, dyn), ecc_turning_point(rp, b, dyn));
  if (!std::isfinite(j)) return false;
  auto V = [&](double r) {
    const EccTurn t = ecc_turning_point(r, b, dyn);
    return std::sqrt(t.A * (1. + j * j / (t.rc * t.rc))) + j * t.gso;
  };
  return V(rp * (1. + 1e-6)) < V(rp) && V(ra) < 1.;
}

// Highest orbital frequency [1/M], under the convention EOBPars->ecc_freq,
// of the bound orbits with eccentricity e = dyn->ecc: the largest value of
// eob_dyn_Omegaecc0 on 400 geometrically spaced semilatus recta p from 1.5
// times the Kepler guess of eob_dyn_r0_ecc for f0, or from 12 (1 + e)
// (periastron at 12 M, beyond the barrier of every binary) if that is
// larger, down to 1 + e (periastron at 1 M, inside the horizon of every
// remnant), over the orbits that exist (eob_dyn_ecc_bound). 0 when none
// exists.
double eob_dyn_ecc_highest_Omega(double f0, Dynamics *dyn) {
  double hi = std::pow(Pi * f0, -2. / 3.);
  switch (ecc_freq_option()) {
    case ECCFREQ_PERIASTRON: hi *= 1. + dyn->ecc; break;
    case ECCFREQ_APASTRON: hi *= 1. - dyn->ecc; break;
    default: break;
  }
  hi = std::fmax(1.5 * hi, 12. * (1. + dyn->ecc));
  const double lo = std::fmin(1. + dyn->ecc, 0.5 * hi);
  Omegaecc0_tmp_params prm = {0., dyn};
  constexpr int n = 400;
  double best = 0.;
  for (int i = 0; i < n; i++) {
    const double p = hi * std::pow(lo / hi, i / (n - 1.));
    const double Omg = eob_dyn_Omegaecc0(p, &prm);
    if (std::isfinite(Omg) && Omg > best && eob_dyn_ecc_bound(p, dyn)) best = Omg;
  }
  return best;
}

// Orbital frequency of the eccentric orbit with semilatus rectum r = p [M]
// (binary and e from params->dyn), under the convention EOBPars->ecc_freq,
// minus params->omg_orb0. params: Omegaecc0_tmp_params. NaN when no bound
// orbit with these turning points exists. An unknown ecc_freq is fatal.
double eob_dyn_Omegaecc0(double r, void *params) {
  const auto *prm = static_cast<const Omegaecc0_tmp_params *>(params);
  Dynamics *dyn = prm->dyn;
  const int freq = ecc_freq_option();
  const EccBinary b = ecc_binary(dyn);
  const EccTurn ta = ecc_turning_point(r / (1. - b.ecc), b, dyn);
  const EccTurn tp = ecc_turning_point(r / (1. + b.ecc), b, dyn);
  const double j = ecc_j_turning(ta, tp);
  const double Omg_a = ecc_Omega_turning(ta, j, b.nu, nullptr);
  const double Omg_p = ecc_Omega_turning(tp, j, b.nu, nullptr);
  double Omg;
  switch (freq) {
    case ECCFREQ_PERIASTRON: Omg = Omg_p; break;
    case ECCFREQ_APASTRON: Omg = Omg_a; break;
    default: Omg = 0.5 * (Omg_a + Omg_p); break;
  }
  return Omg - prm->omg_orb0;
}

// Semilatus rectum with orbital frequency omg_orb0 [1/M], by bisection of
// eob_dyn_Omegaecc0 on [0.5, 1.5] r0_kepl (relative tolerance 1e-14, at most
// 200 iterations; the last estimate is returned), over the bound orbits of
// that bracket: when its inner end admits none (periastron inside the
// barrier), the inner end moves out to the separatrix, the innermost bound
// orbit, which also has the highest frequency. Returns NaN, not a value,
// when no bound orbit of the bracket has that frequency (the target lies
// outside, or the whole bracket is unbound) or the search failed.
double eob_dyn_bisecOmegaecc0(Dynamics *dyn, double omg_orb0, double r0_kepl) {
  Omegaecc0_tmp_params prm = {omg_orb0, dyn};
  gsl_function F;
  F.function = &eob_dyn_Omegaecc0;
  F.params = &prm;
  double lo = 0.5 * r0_kepl;
  const double hi = 1.5 * r0_kepl;
  if (!eob_dyn_ecc_bound(lo, dyn)) {
    if (!eob_dyn_ecc_bound(hi, dyn)) return kNaN;
    // Orbits are bound from the separatrix outwards: bisect the boundary,
    // keeping the bound side.
    double out = hi;
    for (int iter = 0; iter < 100 && out - lo > 1e-13 * out; iter++) {
      const double mid = 0.5 * (lo + out);
      (eob_dyn_ecc_bound(mid, dyn) ? out : lo) = mid;
    }
    lo = out;
  }
  return bisect(&F, lo, hi);
}

// Angular momentum j of the eccentric orbit with semilatus rectum r0 = p [M]
// and eccentricity e, from the binary's constants in EOBPars (the metric
// reads dyn). Test-mass limit: j^2 = p^2/(p - 3 - e^2). NaN when the orbit
// does not exist (e.g. e = 0, where the closed form is 0/0, or a periastron
// inside the last stable orbit's reach).
double eob_dyn_ecc_j0(double r0, Dynamics *dyn) {
  const EccBinary b = ecc_binary_pars();
  const EccTurn ta = ecc_turning_point(r0 / (1. - b.ecc), b, dyn);
  const EccTurn tp = ecc_turning_point(r0 / (1. + b.ecc), b, dyn);
  return ecc_j_turning(ta, tp);
}

// Initial state at the apastron of the eccentric orbit with semilatus
// rectum r0 = p [M] (binary from dyn), with p_r* = 0 (0PA).
// y_init = (r_a, 0, j, 0, 0, j, E, Omega), E = nu H and Omega at apastron.
// Returns OK, or ERROR_ROOTFINDER with y_init all NaN when the orbit does not
// exist (e.g. p is NaN from a failed search).
int eob_dyn_ic_ecc(double r0, Dynamics *dyn, double y_init[]) {
  const EccBinary b = ecc_binary(dyn);
  const double ra = r0 / (1. - b.ecc);
  const EccTurn ta = ecc_turning_point(ra, b, dyn);
  const EccTurn tp = ecc_turning_point(r0 / (1. + b.ecc), b, dyn);
  const double j = ecc_j_turning(ta, tp);
  double E;
  const double Omg = ecc_Omega_turning(ta, j, b.nu, &E);

  y_init[EOB_ID_RAD] = ra;
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = j;
  y_init[EOB_ID_PRSTAR] = 0.;
  y_init[EOB_ID_PR] = 0.;
  y_init[EOB_ID_J] = j;
  y_init[EOB_ID_E0] = E;
  y_init[EOB_ID_OMGJ] = Omg;
  if (!all_finite(y_init, EOB_ID_NVARS)) return ic_fail(y_init);
  return OK;
}

// Initial state at the apastron of the eccentric orbit with semilatus
// rectum r0 = p [M], with the first post-adiabatic radial momentum (1PA):
// the orbit shrinks at dp/dt = F_phi/(dj/dp) (F_phi of eob_flx_Flux_ecc at
// apastron, dj/dp from eob_dyn_ecc_j0 on a 12-point stencil spaced 1e-4),
// and dr/dt = k p_r* for small p_r* gives p_r* = F_phi/(k dj/dp). The state
// at apastron is evaluated with the spinning metric and Hamiltonian whatever
// the spins (they reduce to the nonspinning ones, without the tidal B
// correction). Binary constants from EOBPars; the metric and flux read dyn
// (whose derivative fields the flux overwrites).
// y_init = (r_a, 0, j, p_r*, p_r, j, E, Omega). Returns OK, or
// ERROR_ROOTFINDER with y_init all NaN when a value is not finite.
int eob_dyn_ic_ecc_PA(double r0, Dynamics *dyn, double y_init[]) {
  const EccBinary b = ecc_binary_pars();
  const double nu = b.nu;
  const double ra = r0 / (1. - b.ecc);

  double jg[ecc_kNgrid], djg[ecc_kNgrid];
  for (int i = 0; i < ecc_kNgrid; i++) jg[i] = eob_dyn_ecc_j0(r0 + (i - ecc_kIcentre) * ecc_kdp, dyn);
  if (!all_finite(jg, ecc_kNgrid)) return ic_fail(y_init);
  D0(jg, ecc_kdp, ecc_kNgrid, djg);
  const double j = jg[ecc_kIcentre];
  const double djdp = djg[ecc_kIcentre];

  double A, B, dA, d2A, dB, d2B, rc, drc, d2rc;
  eob_metric_s(ra, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
  eob_dyn_s_get_rc(ra, nu, b.a1, b.a2, b.aK2, b.C_Q1, b.C_Q2, b.C_Oct1, b.C_Oct2, b.C_Hex1,
                   b.C_Hex2, b.use_tidal, &rc, &drc, &d2rc);
  double ggm[26];
  eob_dyn_s_GS(ra, rc, drc, 0., b.aK2, 0., j, nu, b.chi1, b.chi2, b.X1, b.X2, b.cN3LO, ggm);
  const double uc = 1. / rc, uc2 = uc * uc;
  const double H0 = std::sqrt(A * (1. + j * j * uc2));
  const double gso = b.S * ggm[2] + b.Ss * ggm[3];
  const double Heff = H0 + j * gso;
  const double E = std::sqrt(1. + 2. * nu * (Heff - 1.));
  const double sqrtAbyB = std::sqrt(A / B);
  // dr/dt = k p_r* + O(p_r*^3)
  const double k = sqrtAbyB * (1. / H0 + j * (b.S * ggm[10] + b.Ss * ggm[11])) / E;
  const double Omg = (A * j * uc2 / H0 + b.S * ggm[2] + b.Ss * (ggm[3] + j * ggm[9])) / E;
  const double U = rc * rc * rc *
                   (std::sqrt(A / (j * j) + A * uc2) * rc * (b.S * ggm[6] + b.Ss * ggm[7]) / A -
                    uc2 * drc) /
                   (-0.5 * dA);
  const double r_omg = std::pow((1. / std::sqrt(U) + gso) / E, -2. / 3.);
  const double v_phi = Omg * r_omg;
  const double x = v_phi * v_phi;
  const double jhat = j / (r_omg * v_phi);

  double Fphi = 0., Fr = 0.;
  eob_flx_Flux_ecc(x, Omg, r_omg, E, Heff, jhat, ra, 0., j, 0., 0., &Fphi, &Fr, dyn);

  const double prstar = Fphi / (k * djdp);

  y_init[EOB_ID_RAD] = ra;
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = j;
  y_init[EOB_ID_PRSTAR] = prstar;
  y_init[EOB_ID_PR] = prstar / sqrtAbyB;
  y_init[EOB_ID_J] = eob_dyn_ecc_j0(r0, dyn);
  y_init[EOB_ID_E0] = E;
  y_init[EOB_ID_OMGJ] = Omg;
  if (!all_finite(y_init, EOB_ID_NVARS)) return ic_fail(y_init);
  return OK;
}

// Initial state of a hyperbolic encounter at separation r0 [M] with energy
// H_ADM = E/M > 1 and angular momentum j_ADM = p_phi, on the incoming branch
// (p_r* < 0). Nonspinning metric and Hamiltonian, also in spinning runs.
// The mass shell Heff^2 = A (1 + j^2 u^2) + y + f y^2, y = p_r*^2,
// f = z3 A u^2, Heff = (H_ADM^2 - 1)/(2 nu) + 1, has the positive root
// y = (sqrt(D) - 1)/(2f), D = 1 - 4 f [A (1 + j^2 u^2) - Heff^2], evaluated
// as 2 c/(1 + sqrt(D)), c = Heff^2 - A (1 + j^2 u^2), which is the same
// number without the cancellation at large r0.
// y_init = (r0, 0, j, p_r*, 0, 0, nu H, Omega). Returns 0, or 1 (y_init
// untouched) when D <= 1, i.e. no real incoming momentum at r0.
int eob_dyn_ic_hyp(double r0, double H_ADM, double j_ADM, Dynamics *dyn, double y_init[]) {
  const double nu = dyn->nu;
  const double z3 = 2. * nu * (4. - 3. * nu);
  const double Heff = (H_ADM * H_ADM - 1.) / (2. * nu) + 1.;
  double A, B, dA, d2A, dB, d2B;
  eob_metric(r0, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
  const double u = 1. / r0;
  const double f = z3 * A * u * u;
  const double j = j_ADM;
  const double c = Heff * Heff - A * (1. + j * j * u * u);
  const double D = 1. + 4. * f * c;
  if (!(D > 1.)) return 1;
  const double y = 2. * c / (1. + std::sqrt(D));
  const double prstar = -std::sqrt(y);

  double H, Heff_, dHeff_dpphi;
  eob_ham(nu, r0, j, prstar, A, dA, &H, &Heff_, nullptr, nullptr, &dHeff_dpphi);
  const double E = nu * H;
  if (!std::isfinite(prstar) || !std::isfinite(E)) return 1;

  y_init[EOB_ID_RAD] = r0;
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = j;
  y_init[EOB_ID_PRSTAR] = prstar;
  y_init[EOB_ID_PR] = 0.;
  y_init[EOB_ID_J] = 0.;
  y_init[EOB_ID_E0] = E;
  y_init[EOB_ID_OMGJ] = dHeff_dpphi / E;
  return 0;
}
