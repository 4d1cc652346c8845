// Dynamics: EOB Hamiltonians, centrifugal radius and gyro-gravitomagnetic
// functions (the equations of motion build on them).
//
// Units: geometric units of the total mass M; momenta per reduced mass mu
// (p_phi in mu M, p_r* the tortoise radial momentum); H = H_real/mu.
//
// References:
//   Buonanno, Damour 1999 (gr-qc/9811091): EOB energy map
//     H_real = M sqrt(1 + 2 nu (H_eff/mu - 1)).
//   Damour, Jaranowski, Schaefer 2000 (gr-qc/0005034): 3PN p_r^4 term,
//     z3 = 2 nu (4 - 3 nu).
//   Damour 2001 (gr-qc/0103018): leading spin-spin coupling through the
//     effective Kerr parameter a0 = a1 + a2.
//   Damour, Nagar 2014 (arXiv:1406.6913): centrifugal radius r_c, NLO
//     spin-squared terms, gyro-gravitomagnetic functions in the DJS gauge.
//   Nagar et al. 2018 (arXiv:1806.01772), Nagar et al. 2019
//     (arXiv:1812.07923): NNLO spin-squared terms, spin-induced multipoles of
//     neutron stars in r_c.
#include "Orvalis.h"
#include "internal/Dynamics.h"
#include "internal/Flux.h"
#include "internal/Metric.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_roots.h>

// ===========================================================================
// Hamiltonians, centrifugal radius, gyro-gravitomagnetic functions
// ===========================================================================

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// z3 = 2 nu (4 - 3 nu), coefficient of the 3PN p_r*^4 u^2 term of H_eff;
// cached per thread and keyed on nu (callers pass nu explicitly).
struct HamNuCache {
  RunCacheStamp stamp;
  double nu = kNaN;
  double z3 = 0.;
};
thread_local HamNuCache hcache;

inline double ham_z3(double nu) {
  if (!hcache.stamp.current() || nu != hcache.nu) {
    hcache.z3 = 2. * nu * (4. - 3. * nu);
    hcache.nu = nu;
    hcache.stamp.renew();
  }
  return hcache.z3;
}

// Coefficients of the denominators of G_S and G_S* (Damour-Jaranowski-Schaefer
// spin gauge; N3LO c30, cs30 carry the NR-calibrated cN3LO).
struct GSCoefs {
  RunCacheStamp stamp;
  double nu = kNaN, c3 = kNaN;  // the values they were computed from
  double c10, c20, c30, c02, c12, c04;
  double cs10, cs20, cs30, cs40, cs02, cs12, cs04;
};
thread_local GSCoefs gscache;

void gs_coefs_fill(double nu, double cN3LO) {
  GSCoefs &c = gscache;
  const double nu2 = nu * nu;
  c.c10 = 5. / 16. * nu;
  c.c20 = 51. / 8. * nu + 41. / 256. * nu2;
  c.c30 = nu * cN3LO;
  c.c02 = 27. / 16. * nu;
  c.c12 = 12. * nu - 49. / 128. * nu2;
  c.c04 = -5. / 16. * nu + 169. / 256. * nu2;
  c.cs10 = 3. / 4. + nu / 2.;
  c.cs20 = 27. / 16. + 29. / 4. * nu + 3. / 8. * nu2;
  c.cs30 = nu * cN3LO + 135. / 32.;
  c.cs40 = 2835. / 256.;
  c.cs02 = 5. / 4. + 3. / 2. * nu;
  c.cs12 = 4. + 11. * nu - 7. / 8. * nu2;
  c.cs04 = 5. / 48. + 25. / 12. * nu + 3. / 8. * nu2;
  c.nu = nu;
  c.c3 = cN3LO;
  c.stamp.renew();
}

// The cache belongs to the run: it is refreshed on the first call of a run
// (stamp out of date) or after the run's FIRSTCALL_EOBDYNSGS flag was set
// (the flag is then cleared) and is otherwise reused as it is, whatever nu
// the caller passes. Without a parameter record (stand-alone use) no run
// owns it, so it is keyed on (nu, cN3LO) and a call with other values
// recomputes it.
inline const GSCoefs &gs_coefs(double nu, double cN3LO) {
  if (EOBPars) {
    if (EOBPars->firstcall[FIRSTCALL_EOBDYNSGS] || !gscache.stamp.current()) {
      gs_coefs_fill(nu, cN3LO);
      EOBPars->firstcall[FIRSTCALL_EOBDYNSGS] = 0;
    }
  } else if (!gscache.stamp.current() || nu != gscache.nu || cN3LO != gscache.c3) {
    gs_coefs_fill(nu, cN3LO);
  }
  return gscache;
}

// Derivatives of a quotient G = N(r)/den(r, p) needed by the ggm table, from
// those of the numerator (r only) and of the denominator (r and p = p_r*).
// Q = 1/den:  Q_x = -D_x/D^2,  Q_xy = -D_xy/D^2 + 2 D_x D_y/D^3,
// Q_xyz = -D_xyz/D^2 + 2 (D_xy D_z + D_xz D_y + D_yz D_x)/D^3 - 6 D_x D_y D_z/D^4.
struct GDeriv {
  double iden, G, Gp, Gr, Grr, Gpp, Grp, Gppp, Grrp, Grpp;
};

inline GDeriv g_derivs(double N, double Nr, double Nrr, double D, double Dr, double Drr,
                       double Dp, double Dpp, double Dppp, double Drp, double Drpp,
                       double Drrp) {
  const double Q = 1. / D, Q2 = Q * Q, Q3 = Q2 * Q, Q4 = Q2 * Q2;
  const double Qr = -Dr * Q2, Qp = -Dp * Q2;
  const double Qrr = -Drr * Q2 + 2. * Dr * Dr * Q3;
  const double Qpp = -Dpp * Q2 + 2. * Dp * Dp * Q3;
  const double Qrp = -Drp * Q2 + 2. * Dr * Dp * Q3;
  const double Qppp = -Dppp * Q2 + 6. * Dpp * Dp * Q3 - 6. * Dp * Dp * Dp * Q4;
  const double Qrrp = -Drrp * Q2 + 2. * (Drr * Dp + 2. * Drp * Dr) * Q3 - 6. * Dr * Dr * Dp * Q4;
  const double Qrpp = -Drpp * Q2 + 2. * (Drp * Dp + Drp * Dp + Dpp * Dr) * Q3 -
                      6. * Dr * Dp * Dp * Q4;
  GDeriv g;
  g.iden = Q;
  g.G = N * Q;
  g.Gp = N * Qp;
  g.Gr = Nr * Q + N * Qr;
  g.Grr = Nrr * Q + 2. * Nr * Qr + N * Qrr;
  g.Gpp = N * Qpp;
  g.Grp = Nr * Qp + N * Qrp;
  g.Gppp = N * Qppp;
  g.Grrp = Nrr * Qp + 2. * Nr * Qrp + N * Qrrp;
  g.Grpp = Nr * Qpp + N * Qrpp;
  return g;
}

// The first-order part of g_derivs (iden, G, Gp, Gr; the rest left 0), the
// same expressions: what the Hamiltonian and r_omega read at every
// right-hand side.
inline GDeriv g_derivs_first(double N, double Nr, double D, double Dr, double Dp) {
  const double Q = 1. / D, Q2 = Q * Q;
  const double Qr = -Dr * Q2, Qp = -Dp * Q2;
  GDeriv g{};
  g.iden = Q;
  g.G = N * Q;
  g.Gp = N * Qp;
  g.Gr = Nr * Q + N * Qr;
  return g;
}

// r_c = sqrt(r^2 + c0 (1 + 2u) + c1 u + c2 u^2) and its exact r-derivatives.
inline void rc_from_coefs(double r, double c0, double c1, double c2, double *rc,
                          double *drc_dr, double *d2rc_dr2) {
  const double u = 1. / r, u2 = u * u, u3 = u2 * u;
  const double rc2 = r * r + c0 * (1. + 2. * u) + c1 * u + c2 * u2;
  const double rcv = std::sqrt(rc2);
  const double drc = (r - c0 * u2 - 0.5 * c1 * u2 - c2 * u3) / rcv;
  *rc = rcv;
  if (drc_dr) *drc_dr = drc;
  if (d2rc_dr2) *d2rc_dr2 = (1. + (2. * c0 + c1) * u3 + 3. * c2 * u2 * u2 - drc * drc) / rcv;
}

// nu-only coefficients of the spin-squared combinations, keyed on nu.
struct RcNuCache {
  RunCacheStamp stamp;
  double nu = kNaN;
  double s;                        // sqrt(1 - 4 nu) = X1 - X2
  double nlo11, nlo22, nlo12;      // NLO, tides off: a1^2, a2^2, a1 a2
  double nloq;                     // NLO, tides on: -17/4 - nu/2
  double nnlo_pp, nnlo_mm, nnlo_pm;  // NNLO, tides off: a+^2, a-^2, s a+ a-
  double nnq_sq, nnq_a0, nnq_12, nnq_sq_s, nnq_d_s;  // NNLO, tides on
};
thread_local RcNuCache rcache;

inline const RcNuCache &rc_nu_cache(double nu) {
  if (!rcache.stamp.current() || nu != rcache.nu) {
    RcNuCache &c = rcache;
    const double nu2 = nu * nu;
    c.s = std::sqrt(1. - 4. * nu);
    c.nlo11 = -(5. / 4. - 5. / 4. * c.s + nu / 2.);
    c.nlo22 = -(5. / 4. + 5. / 4. * c.s + nu / 2.);
    c.nlo12 = nu - 2.;
    c.nloq = -17. / 4. - nu / 2.;
    // NNLO, black holes. In the test-mass limit (nu -> 0, a+ = a- = a, s = 1)
    // r_c^2 must stay the equatorial Kerr r^2 + a^2 (1 + 2u), so the u^2
    // coefficient -189/32 + 11/32 + 89/16 vanishes; it is also the value the
    // neutron-star form gives for C_Q = 1 (163/28 - 29/112 = 89/16).
    c.nnlo_pp = -(417. / 32. * nu + 189. / 32.);
    c.nnlo_mm = 11. / 32. - 127. / 32. * nu + 3. / 8. * nu2;
    c.nnlo_pm = c.s * (89. / 16. - 21. / 8. * nu);
    // NNLO with spin-induced quadrupoles: -2171/112 = -(89/16 + 387/28) is
    // what makes the form equal the black-hole one for C_Q = 1 and so keeps
    // the Kerr limit of a black hole with a star.
    c.nnq_sq = -2171. / 112. - 269. / 28. * nu + 3. / 8. * nu2;
    c.nnq_a0 = 387. / 28. - 207. / 28. * nu;
    c.nnq_12 = -281. / 7. - 187. / 56. * nu - 3. / 4. * nu2;
    c.nnq_sq_s = 163. / 28. * c.s;
    c.nnq_d_s = (-29. / 112. - 21. / 8. * nu) * c.s;
    c.nu = nu;
    c.stamp.renew();
  }
  return rcache;
}

// a0^2(Q) = 2 a1 a2 + C_Q1 a1^2 + C_Q2 a2^2: effective Kerr parameter squared
// with the stars' spin-induced quadrupoles (= (a1 + a2)^2 for black holes).
inline double a02_Q(double a1, double a2, double CQ1, double CQ2) {
  return 2. * a1 * a2 + CQ1 * a1 * a1 + CQ2 * a2 * a2;
}

// NLO spin-squared term (coefficient of u in r_c^2), black holes.
inline double dA2_NLO_bh(const RcNuCache &c, double a1, double a2) {
  return c.nlo12 * a1 * a2 + c.nlo22 * a2 * a2 + c.nlo11 * a1 * a1;
}

// NLO spin-squared term with spin-induced quadrupoles C_Q1, C_Q2.
inline double dA2_NLO_q(const RcNuCache &c, double a1, double a2, double CQ1, double CQ2) {
  const double a11 = a1 * a1, a22 = a2 * a2;
  return c.nlo12 * a1 * a2 + c.s * ((CQ1 + 0.25) * a11 - (CQ2 + 0.25) * a22) +
         (3. * CQ1 + c.nloq) * a11 + (3. * CQ2 + c.nloq) * a22;
}

// NNLO spin-squared term (coefficient of u^2), black holes, in a+- = a1 +- a2.
inline double dA2_NNLO_bh(const RcNuCache &c, double a1, double a2) {
  const double ap = a1 + a2, am = a1 - a2;
  return c.nnlo_pp * ap * ap + c.nnlo_mm * am * am + c.nnlo_pm * ap * am;
}

// NNLO spin-squared term with spin-induced quadrupoles.
inline double dA2_NNLO_q(const RcNuCache &c, double a1, double a2, double CQ1, double CQ2) {
  const double a11 = a1 * a1, a22 = a2 * a2;
  return c.nnq_sq * (a11 + a22) + c.nnq_a0 * a02_Q(a1, a2, CQ1, CQ2) + c.nnq_12 * a1 * a2 +
         c.nnq_sq_s * (CQ1 * a11 - CQ2 * a22) + c.nnq_d_s * (a11 - a22);
}

// Spin-quartic term of the stars' octupoles and hexadecapoles (coefficient of
// u^2, added in NNLO_S4 with tides on).
inline double dA2_S4(double a1, double a2, double CQ1, double CQ2, double CO1, double CO2,
                     double CH1, double CH2) {
  const double a11 = a1 * a1, a22 = a2 * a2;
  return 0.75 * (CH1 - CQ1 * CQ1) * a11 * a11 + 3. * (CO1 - CQ1) * a11 * a1 * a2 +
         3. * (CQ1 * CQ2 - 1.) * a11 * a22 + 3. * (CO2 - CQ2) * a1 * a22 * a2 +
         0.75 * (CH2 - CQ2 * CQ2) * a22 * a22;
}

}  // namespace

// Nonspinning effective and real Hamiltonians (DJS gauge, 3PN p_r*^4 term):
//   H_eff = sqrt(A (1 + p_phi^2 u^2) + p_r*^2 + z3 A u^2 p_r*^4),
//   H = sqrt(1 + 2 nu (H_eff - 1))/nu,  z3 = 2 nu (4 - 3 nu).
// Inputs: nu in (0, 1/4], r > 0 [M], p_phi, p_r*, A(r), dA/dr. Outputs: H and
// H_eff; the partial derivatives of H_eff (r at fixed momenta, p_r*, p_phi)
// where the pointer is not null.
void eob_ham(double nu, double r, double pphi, double prstar, double A, double dA, double *H,
             double *Heff, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi) {
  const double z3 = ham_z3(nu);
  const double u = 1. / r, u2 = u * u, u3 = u2 * u;
  const double pphi2 = pphi * pphi;
  const double prstar2 = prstar * prstar, prstar4 = prstar2 * prstar2;

  const double Heff_ = std::sqrt(A * (1. + pphi2 * u2) + prstar2 + z3 * A * u2 * prstar4);
  const double iHeff = 1. / Heff_;

  *Heff = Heff_;
  *H = std::sqrt(1. + 2. * nu * (Heff_ - 1.)) / nu;
  if (dHeff_dr) *dHeff_dr = 0.5 * (dA + (pphi2 + z3 * prstar4) * (u2 * dA - 2. * A * u3)) * iHeff;
  if (dHeff_dprstar) *dHeff_dprstar = (prstar + 2. * z3 * A * u2 * prstar2 * prstar) * iHeff;
  if (dHeff_dpphi) *dHeff_dpphi = A * u2 * pphi * iHeff;
}

template <bool Full>
static void gs_eval(double r, double rc, double drc_dr, double d2rc_dr2, double prstar,
                    double nu, double cN3LO, double *ggm);

// Aligned-spin effective and real Hamiltonians (Damour, Nagar 2014):
//   H_eff = H_eff^orb + p_phi (G_S S + G_S* S*),
//   H_eff^orb = sqrt(A (1 + p_phi^2 u_c^2 + z3 p_r*^4 u_c^2) + p_r*^2),
// with A, dA/dr from eob_metric_s and r_c, dr_c/dr from the configured
// centrifugal radius; S = X1^2 chi1 + X2^2 chi2, S* = X2 a1 + X1 a2; c3 the
// N3LO spin-orbit parameter. Outputs: H, H_eff, H_eff^orb; the partial
// derivatives of H_eff and d2Heff_dprstar20 (the p_r*-curvature of H_eff in
// the form it takes at p_r* = 0) where the pointer is not null.
void eob_ham_s(double nu, double r, double rc, double drc_dr, double pphi, double prstar,
               double S, double Sstar, double chi1, double chi2, double X1, double X2,
               double aK2, double c3, double A, double dA, double *H, double *Heff,
               double *Heff_orb, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi,
               double *d2Heff_dprstar20) {
  const double z3 = ham_z3(nu);
  double ggm[26];
  gs_eval<false>(r, rc, drc_dr, 0., prstar, nu, c3, ggm);  // reads ggm[2..13] only
  const double GS = ggm[2], GSs = ggm[3];

  const double uc = 1. / rc, uc2 = uc * uc, uc3 = uc2 * uc;
  const double pphi2 = pphi * pphi;
  const double prstar2 = prstar * prstar, prstar4 = prstar2 * prstar2;

  const double Q = 1. + pphi2 * uc2 + z3 * prstar4 * uc2;
  const double Horb = std::sqrt(A * Q + prstar2);
  const double iHorb = 1. / Horb;
  const double Heff_ = Horb + (GS * S + GSs * Sstar) * pphi;

  *Heff_orb = Horb;
  *Heff = Heff_;
  *H = std::sqrt(1. + 2. * nu * (Heff_ - 1.)) / nu;

  if (dHeff_dr)
    *dHeff_dr = 0.5 * (Q * dA - 2. * A * uc3 * drc_dr * (z3 * prstar4 + pphi2)) * iHorb +
                (ggm[6] * S + ggm[7] * Sstar) * pphi;
  const double curv = (1. + 2. * z3 * A * uc2 * prstar2) * iHorb;
  if (dHeff_dprstar) *dHeff_dprstar = prstar * curv + (ggm[4] * S + ggm[5] * Sstar) * pphi;
  if (d2Heff_dprstar20) *d2Heff_dprstar20 = curv + (ggm[12] * S + ggm[13] * Sstar) * pphi;
  if (dHeff_dpphi) *dHeff_dpphi = A * uc2 * pphi * iHorb + GS * S + (GSs + ggm[9] * pphi) * Sstar;
}

// Gyro-gravitomagnetic functions of the spin-orbit coupling in the DJS gauge
// (Damour, Jaranowski, Schaefer 2008, arXiv:0803.0915; Nagar 2011,
// arXiv:1106.4349; Damour, Nagar 2014) at N3LO, evaluated at the centrifugal
// radius:
//   G_S  = 2 u u_c^2 / den_S,    den_S  = 1 + c10 u_c + c20 u_c^2 + c30 u_c^3
//                                        + (c02 + c12 u_c) p^2 + c04 p^4,
//   G_S* = 3/2 u_c^3 / den_S*,   den_S* = 1 + cs10 u_c + ... + cs40 u_c^4
//                                        + (cs02 + cs12 u_c) p^2 + cs04 p^4,
// p = p_r*. Inputs: r, r_c and its first two r-derivatives (d2rc_dr2 enters
// only ggm[14], [15], [22], [23]; pass 0 when those are not used), p_r*, nu
// and cN3LO (they fill the per-run coefficient cache, see gs_coefs); aK2, pph,
// chi1, chi2, X1, X2 do not enter. Output: ggm[26], the functions, their
// reciprocal denominators and exact partial derivatives up to third order
// (r-derivatives at fixed momenta, through u_c(r) included).
//
// gs_eval is its body; Full = false computes only the entries up to first
// order, ggm[0..13], with the same expressions (ggm[14..25] untouched,
// d2rc_dr2 not read): all that the Hamiltonian and r_omega of every
// right-hand side need.
template <bool Full>
static void gs_eval(double r, double rc, double drc_dr, double d2rc_dr2, double prstar,
                    double nu, double cN3LO, double *ggm) {
  const GSCoefs &c = gs_coefs(nu, cN3LO);

  const double u = 1. / r, u2 = u * u;
  const double uc = 1. / rc, uc2 = uc * uc, uc3 = uc2 * uc, uc4 = uc2 * uc2;
  const double p = prstar, p2 = p * p, p3 = p2 * p, p4 = p2 * p2;

  // r-derivatives of u and u_c
  const double ur = -u2, urr = 2. * u2 * u;
  const double ucr = -uc2 * drc_dr;
  const double ucrr = 2. * uc3 * drc_dr * drc_dr - uc2 * d2rc_dr2;

  // G_S: N = 2 u u_c^2
  const double w = uc2, wr = 2. * uc * ucr, wrr = 2. * ucr * ucr + 2. * uc * ucrr;
  const double N = 2. * u * w;
  const double Nr = 2. * (ur * w + u * wr);
  const double Nrr = 2. * (urr * w + 2. * ur * wr + u * wrr);

  const double D = 1. + c.c10 * uc + c.c20 * uc2 + c.c30 * uc3 + c.c02 * p2 + c.c12 * uc * p2 +
                   c.c04 * p4;
  const double Duc = c.c10 + 2. * c.c20 * uc + 3. * c.c30 * uc2 + c.c12 * p2;
  const double Ducuc = 2. * c.c20 + 6. * c.c30 * uc;
  const double Dr = Duc * ucr;
  const double Drr = Ducuc * ucr * ucr + Duc * ucrr;
  const double Dp = 2. * p * (c.c02 + c.c12 * uc) + 4. * c.c04 * p3;
  const double Dpp = 2. * (c.c02 + c.c12 * uc) + 12. * c.c04 * p2;
  const double Dppp = 24. * c.c04 * p;
  const double Drp = 2. * p * c.c12 * ucr;
  const double Drpp = 2. * c.c12 * ucr;
  const double Drrp = 2. * p * c.c12 * ucrr;
  const GDeriv g = Full ? g_derivs(N, Nr, Nrr, D, Dr, Drr, Dp, Dpp, Dppp, Drp, Drpp, Drrp)
                       : g_derivs_first(N, Nr, D, Dr, Dp);

  // G_S*: N* = 3/2 u_c^3
  const double Ns = 1.5 * uc3;
  const double Nsr = 4.5 * uc2 * ucr;
  const double Nsrr = 9. * uc * ucr * ucr + 4.5 * uc2 * ucrr;

  const double Ds = 1. + c.cs10 * uc + c.cs20 * uc2 + c.cs30 * uc3 + c.cs40 * uc4 +
                    c.cs02 * p2 + c.cs12 * uc * p2 + c.cs04 * p4;
  const double Dsuc = c.cs10 + 2. * c.cs20 * uc + 3. * c.cs30 * uc2 + 4. * c.cs40 * uc3 +
                      c.cs12 * p2;
  const double Dsucuc = 2. * c.cs20 + 6. * c.cs30 * uc + 12. * c.cs40 * uc2;
  const double Dsr = Dsuc * ucr;
  const double Dsrr = Dsucuc * ucr * ucr + Dsuc * ucrr;
  const double Dsp = 2. * p * (c.cs02 + c.cs12 * uc) + 4. * c.cs04 * p3;
  const double Dspp = 2. * (c.cs02 + c.cs12 * uc) + 12. * c.cs04 * p2;
  const double Dsppp = 24. * c.cs04 * p;
  const double Dsrp = 2. * p * c.cs12 * ucr;
  const double Dsrpp = 2. * c.cs12 * ucr;
  const double Dsrrp = 2. * p * c.cs12 * ucrr;
  const GDeriv gs = Full ? g_derivs(Ns, Nsr, Nsrr, Ds, Dsr, Dsrr, Dsp, Dspp, Dsppp, Dsrp, Dsrpp,
                                    Dsrrp)
                        : g_derivs_first(Ns, Nsr, Ds, Dsr, Dsp);

  // dG/dp_r* divided by p_r*, finite at p_r* = 0
  const double GSp_over_p = -2. * N * g.iden * g.iden * (c.c02 + c.c12 * uc + 2. * c.c04 * p2);
  const double GSsp_over_p =
      -2. * Ns * gs.iden * gs.iden * (c.cs02 + c.cs12 * uc + 2. * c.cs04 * p2);

  ggm[0] = g.iden;
  ggm[1] = gs.iden;
  ggm[2] = g.G;
  ggm[3] = gs.G;
  ggm[4] = g.Gp;
  ggm[5] = gs.Gp;
  ggm[6] = g.Gr;
  ggm[7] = gs.Gr;
  ggm[8] = 0.;
  ggm[9] = 0.;
  ggm[10] = GSp_over_p;
  ggm[11] = GSsp_over_p;
  ggm[12] = GSp_over_p;
  ggm[13] = GSsp_over_p;
  if constexpr (!Full) return;
  ggm[14] = g.Grr;
  ggm[15] = gs.Grr;
  ggm[16] = g.Gpp;
  ggm[17] = gs.Gpp;
  ggm[18] = g.Grp;
  ggm[19] = gs.Grp;
  ggm[20] = g.Gppp;
  ggm[21] = gs.Gppp;
  ggm[22] = g.Grrp;
  ggm[23] = gs.Grrp;
  ggm[24] = g.Grpp;
  ggm[25] = gs.Grpp;
}

void eob_dyn_s_GS(double r, double rc, double drc_dr, double d2rc_dr2, double aK2,
                  double prstar, double pph, double nu, double chi1, double chi2, double X1,
                  double X2, double cN3LO, double *ggm) {
  gs_eval<true>(r, rc, drc_dr, d2rc_dr2, prstar, nu, cN3LO, ggm);
}

// ---------------------------------------------------------------------------
// Centrifugal radius r_c(r): r_c^2 = r^2 + c0 (1 + 2u) + c1 u + c2 u^2 carries
// the even-in-spin couplings into the orbital Hamiltonian (Damour, Nagar
// 2014). For a test mass, r_c^2 = r^2 + a^2 (1 + 2u) is exactly the equatorial
// Kerr value. Common inputs: r > 0 [M], nu, at1 = X1 chi1, at2 = X2 chi2,
// aK2 = (at1 + at2)^2, the spin-induced quadrupole, octupole and hexadecapole
// constants of the two bodies, usetidal (non-zero: neutron-star form with the
// C_Q constants; zero: black holes). Outputs: r_c, dr_c/dr, d2r_c/dr2 (the
// derivative pointers may be null). r_c^2 < 0 yields NaN.
// ---------------------------------------------------------------------------

// Leading order: effective Kerr parameter only (black holes keep the NLO term,
// which is then identical to NLO).
void eob_dyn_s_get_rc_LO(double r, double nu, double at1, double at2, double aK2, double C_Q1,
                         double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1,
                         double C_Hex2, int usetidal, double *rc, double *drc_dr,
                         double *d2rc_dr2) {
  const RcNuCache &c = rc_nu_cache(nu);
  if (usetidal)
    rc_from_coefs(r, a02_Q(at1, at2, C_Q1, C_Q2), 0., 0., rc, drc_dr, d2rc_dr2);
  else
    rc_from_coefs(r, aK2, dA2_NLO_bh(c, at1, at2), 0., rc, drc_dr, d2rc_dr2);
}

// Next-to-leading order in the spin-squared couplings.
void eob_dyn_s_get_rc_NLO(double r, double nu, double at1, double at2, double aK2, double C_Q1,
                          double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1,
                          double C_Hex2, int usetidal, double *rc, double *drc_dr,
                          double *d2rc_dr2) {
  const RcNuCache &c = rc_nu_cache(nu);
  if (usetidal)
    rc_from_coefs(r, a02_Q(at1, at2, C_Q1, C_Q2), dA2_NLO_q(c, at1, at2, C_Q1, C_Q2), 0., rc,
                  drc_dr, d2rc_dr2);
  else
    rc_from_coefs(r, aK2, dA2_NLO_bh(c, at1, at2), 0., rc, drc_dr, d2rc_dr2);
}

// Next-to-next-to-leading order.
void eob_dyn_s_get_rc_NNLO(double r, double nu, double at1, double at2, double aK2,
                           double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                           double C_Hex1, double C_Hex2, int usetidal, double *rc,
                           double *drc_dr, double *d2rc_dr2) {
  const RcNuCache &c = rc_nu_cache(nu);
  if (usetidal)
    rc_from_coefs(r, a02_Q(at1, at2, C_Q1, C_Q2), dA2_NLO_q(c, at1, at2, C_Q1, C_Q2),
                  dA2_NNLO_q(c, at1, at2, C_Q1, C_Q2), rc, drc_dr, d2rc_dr2);
  else
    rc_from_coefs(r, aK2, dA2_NLO_bh(c, at1, at2), dA2_NNLO_bh(c, at1, at2), rc, drc_dr,
                  d2rc_dr2);
}

// NNLO plus, for neutron stars, the spin-quartic octupole and hexadecapole
// couplings.
void eob_dyn_s_get_rc_NNLO_S4(double r, double nu, double at1, double at2, double aK2,
                              double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                              double C_Hex1, double C_Hex2, int usetidal, double *rc,
                              double *drc_dr, double *d2rc_dr2) {
  const RcNuCache &c = rc_nu_cache(nu);
  if (usetidal)
    rc_from_coefs(r, a02_Q(at1, at2, C_Q1, C_Q2), dA2_NLO_q(c, at1, at2, C_Q1, C_Q2),
                  dA2_NNLO_q(c, at1, at2, C_Q1, C_Q2) +
                      dA2_S4(at1, at2, C_Q1, C_Q2, C_Oct1, C_Oct2, C_Hex1, C_Hex2),
                  rc, drc_dr, d2rc_dr2);
  else
    rc_from_coefs(r, aK2, dA2_NLO_bh(c, at1, at2), dA2_NNLO_bh(c, at1, at2), rc, drc_dr,
                  d2rc_dr2);
}

// No spin-squared couplings: r_c = r.
void eob_dyn_s_get_rc_NOSPIN(double r, double nu, double at1, double at2, double aK2,
                             double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                             double C_Hex1, double C_Hex2, int usetidal, double *rc,
                             double *drc_dr, double *d2rc_dr2) {
  *rc = r;
  if (drc_dr) *drc_dr = 1.;
  if (d2rc_dr2) *d2rc_dr2 = 0.;
}

// Black-hole couplings even for neutron stars: with tides on only the mixed
// term 2 a1 a2 of the effective Kerr parameter is kept (C_Q1 = C_Q2 = 0).
void eob_dyn_s_get_rc_NOTIDES(double r, double nu, double at1, double at2, double aK2,
                              double C_Q1, double C_Q2, double C_Oct1, double C_Oct2,
                              double C_Hex1, double C_Hex2, int usetidal, double *rc,
                              double *drc_dr, double *d2rc_dr2) {
  const RcNuCache &c = rc_nu_cache(nu);
  if (usetidal)
    rc_from_coefs(r, 2. * at1 * at2, 0., 0., rc, drc_dr, d2rc_dr2);
  else
    rc_from_coefs(r, aK2, dA2_NLO_bh(c, at1, at2), 0., rc, drc_dr, d2rc_dr2);
}

// ---------------------------------------------------------------------------
// Equations of motion and characteristic radii
//
// Hamilton's equations for the real Hamiltonian H(r, p_r*, p_phi) with the
// effective one through dH/dHeff = 1/E (E = nu H):
//   dr/dt      =  sqrt(A/B) dHeff/dp_r* / E,
//   dphi/dt    =  Omega = dHeff/dp_phi / E,
//   dp_r*/dt   = -sqrt(A/B) dHeff/dr / E      (+ radial radiation reaction),
//   dp_phi/dt  =  F_phi                        (azimuthal radiation reaction),
// with p_r* = sqrt(A/B) p_r the tortoise radial momentum (Damour, Nagar 2007;
// Damour, Nagar 2014 for spins).
// ---------------------------------------------------------------------------

namespace {

inline double eom_z3(double nu) { return 2. * nu * (4. - 3. * nu); }

// r_omega with spins: the radius that makes Kepler's law hold for the
// circular orbit through (r, p_phi), v_phi = r_omega Omega (Damour, Nagar
// 2014, from the circular-orbit relation of the spinning Hamiltonian).
double eom_romg_spin(const Dynamics *d, double r, double pphi, double A, double dA, double rc,
                     double drc) {
  double ggm[26];
  gs_eval<false>(r, rc, drc, 0., 0., d->nu, d->cN3LO, ggm);  // reads ggm[2, 3, 6, 7] only
  const double uc = 1. / rc, uc2 = uc * uc;
  const double H0 = std::sqrt(A * (1. + pphi * pphi * uc2));
  const double J = ggm[2] * d->S + ggm[3] * d->Sstar;
  const double E0 = std::sqrt(1. + 2. * d->nu * (pphi * J + H0 - 1.));
  const double dGso = d->S * ggm[6] + d->Sstar * ggm[7];
  const double U = std::fabs((std::sqrt(A / (pphi * pphi) + A * uc2) * rc * dGso / A - uc2 * drc) /
                             (-0.5 * dA)) *
                   rc * rc * rc;
  return std::pow((1. / std::sqrt(U) + J) / E0, -2. / 3.);
}

// Spinning conservative part shared by the quasi-circular and the eccentric
// right-hand sides.
struct SpinState {
  double A, B, dA, d2A, dB, d2B, rc, drc, d2rc;
  double H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20;
};

void eom_spin_state(const Dynamics *d, double r, double prstar, double pphi, SpinState *s) {
  // The second derivatives of the metric go only into the stored record.
  const bool second = d->store != 0;
  s->d2A = s->d2B = 0.;
  // The metric hands back the centrifugal radius it was evaluated at.
  double rc[3];
  eob_metric_s_rc(r, const_cast<Dynamics *>(d), &s->A, &s->B, &s->dA,
                  second ? &s->d2A : nullptr, &s->dB, second ? &s->d2B : nullptr, rc);
  s->rc = rc[0];
  s->drc = rc[1];
  s->d2rc = rc[2];
  eob_ham_s(d->nu, r, s->rc, s->drc, pphi, prstar, d->S, d->Sstar, d->chi1, d->chi2, d->X1, d->X2,
            d->aK2, d->cN3LO, s->A, s->dA, &s->H, &s->Heff, &s->Heff_orb, &s->dHeff_dr,
            &s->dHeff_dprstar, &s->dHeff_dpphi, &s->d2Heff_dprstar20);
}

// The conservative part of the spinning quasi-circular right-hand side at
// the state of its last evaluation. The stepper's last evaluation of an
// accepted step is at the new state (its derivatives start the next step),
// and the integration then records that same state (store = 1, no flux):
// within the scope of a StoredStateReuse the recording evaluation takes the
// conservative part from the previous one and forms only the metric's
// second derivatives, which the record adds. Keyed on the record and the
// bits of (r, p_r*, p_phi); the binary does not change inside the scope.
struct SpinConservative {
  SpinState s;
  double E, sqrtAbyB, drdt, Omg, dprstardt, ddotr, r_omega, v_phi, x, jhat;
};
struct StoredStateCache {
  int scopes = 0;     // open StoredStateReuse scopes on this thread
  bool valid = false;
  const Dynamics *dyn = nullptr;
  double r = 0., prstar = 0., pphi = 0.;
  SpinConservative c;
};
thread_local StoredStateCache stored_state;

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Record an evaluated state in the dynamics record (the right-hand sides do
// this when the driver raises `store`).
void eom_record(Dynamics *dyn, double t, const double y[], double Omg, double Omg_orb, double E,
                const SpinState &s, double r_omega, double v_phi, double jhat, double ddotr) {
  dyn->t = t;
  dyn->r = y[EOB_EVOLVE_RAD];
  dyn->phi = y[EOB_EVOLVE_PHI];
  dyn->pphi = y[EOB_EVOLVE_PPHI];
  dyn->prstar = y[EOB_EVOLVE_PRSTAR];
  dyn->Omg = Omg;
  dyn->Omg_orb = Omg_orb;
  dyn->H = s.H;
  dyn->Heff = s.Heff;
  dyn->E = E;
  dyn->A = s.A;
  dyn->dA = s.dA;
  dyn->d2A = s.d2A;
  dyn->B = s.B;
  dyn->dB = s.dB;
  dyn->r_omega = r_omega;
  dyn->v_phi = v_phi;
  dyn->jhat = jhat;
  dyn->ddotr = ddotr;
}

}  // namespace

// Nonspinning quasi-circular right-hand side (GSL callback form; the
// parameter block is the Dynamics record). Always returns GSL_SUCCESS.
int eob_dyn_rhs(double t, const double y[], double dy[], void *d) {
  Dynamics *dyn = static_cast<Dynamics *>(d);
  const double nu = dyn->nu, z3 = eom_z3(nu);
  const double r = y[EOB_EVOLVE_RAD], prstar = y[EOB_EVOLVE_PRSTAR], pphi = y[EOB_EVOLVE_PPHI];
  const double u = 1. / r, u2 = u * u, u3 = u2 * u;
  const double prstar2 = prstar * prstar, prstar3 = prstar2 * prstar, prstar4 = prstar2 * prstar2;

  double A, B, dA, d2A = 0., dB, d2B;
  // d2A goes only into the stored record.
  eob_metric(r, dyn, &A, &B, &dA, dyn->store ? &d2A : nullptr, &dB, &d2B);
  double H, Heff, dHeff_dr, dHeff_dprstar;
  eob_ham(nu, r, pphi, prstar, A, dA, &H, &Heff, &dHeff_dr, &dHeff_dprstar, nullptr);
  const double E = nu * H;
  const double sqrtAbyB = std::sqrt(A / B);
  const double w = 1. / (E * Heff);

  const double I = prstar + 2. * z3 * A * u2 * prstar3;
  const double drdt = sqrtAbyB * I * w;
  const double Omg = pphi * A * u2 * w;
  const double dprstardt =
      -sqrtAbyB * (dA + (pphi * pphi + z3 * prstar4) * (u2 * dA - 2. * A * u3)) * 0.5 * w;

  // r_omega from the circular-orbit Kepler law of the potential A.
  const double psi = 2. * (1. + 2. * nu * (std::sqrt(A * (1. + pphi * pphi * u2)) - 1.)) /
                     (r * r * dA);
  const double r_omega = r * std::cbrt(psi);
  const double v_phi = Omg * r_omega;
  const double x = v_phi * v_phi;
  const double jhat = pphi / (r_omega * v_phi);

  // r-double-dot along the conservative flow, in closed form.
  const double N = nu / (E * E) + 1. / Heff;
  const double ddotr =
      drdt * sqrtAbyB * w *
          (2. * z3 * prstar3 * (u2 * dA - 2. * A * u3) +
           I * (dA / (2. * A) - dB / (2. * B) - N * dHeff_dr)) +
      dprstardt * sqrtAbyB * w * (1. + 6. * z3 * A * u2 * prstar2 - N * I * dHeff_dprstar);

  const double Fphi =
      dyn->noflx ? 0. : eob_flx_Flux(x, Omg, r_omega, E, Heff, jhat, r, prstar, ddotr, dyn);

  dy[EOB_EVOLVE_RAD] = drdt;
  dy[EOB_EVOLVE_PHI] = Omg;
  dy[EOB_EVOLVE_PRSTAR] = dprstardt;
  dy[EOB_EVOLVE_PPHI] = Fphi;

  if (dyn->store) {
    SpinState s{};
    s.A = A;
    s.B = B;
    s.dA = dA;
    s.d2A = d2A;
    s.dB = dB;
    s.H = H;
    s.Heff = Heff;
    eom_record(dyn, t, y, Omg, Omg, E, s, r_omega, v_phi, jhat, ddotr);
    dyn->psi = psi;
  }
  return GSL_SUCCESS;
}

// Spinning quasi-circular right-hand side. Always returns GSL_SUCCESS.
int eob_dyn_rhs_s(double t, const double y[], double dy[], void *d) {
  Dynamics *dyn = static_cast<Dynamics *>(d);
  const double nu = dyn->nu;
  const double r = y[EOB_EVOLVE_RAD], prstar = y[EOB_EVOLVE_PRSTAR], pphi = y[EOB_EVOLVE_PPHI];

  StoredStateCache &sc = stored_state;
  const bool in_scope = sc.scopes > 0;
  const bool reuse = in_scope && dyn->store && sc.valid && sc.dyn == dyn && same_bits(sc.r, r) &&
                     same_bits(sc.prstar, prstar) && same_bits(sc.pphi, pphi);
  SpinConservative local;
  SpinConservative &c = in_scope ? sc.c : local;
  if (reuse) {
    double A, B, dA, dB;
    eob_metric_s(r, dyn, &A, &B, &dA, &c.s.d2A, &dB, &c.s.d2B);
  } else {
    SpinState &s = c.s;
    eom_spin_state(dyn, r, prstar, pphi, &s);
    c.E = nu * s.H;
    c.sqrtAbyB = std::sqrt(s.A / s.B);
    c.drdt = c.sqrtAbyB * s.dHeff_dprstar / c.E;
    c.Omg = s.dHeff_dpphi / c.E;
    c.dprstardt = -c.sqrtAbyB * s.dHeff_dr / c.E;
    c.ddotr = c.sqrtAbyB * (s.d2Heff_dprstar20 / c.E) * c.dprstardt;

    c.r_omega = eom_romg_spin(dyn, r, pphi, s.A, s.dA, s.rc, s.drc);
    c.v_phi = c.Omg * c.r_omega;
    c.x = c.v_phi * c.v_phi;
    c.jhat = pphi / (c.r_omega * c.v_phi);
  }
  if (in_scope) {
    sc.valid = true;
    sc.dyn = dyn;
    sc.r = r;
    sc.prstar = prstar;
    sc.pphi = pphi;
  }
  const SpinState &s = c.s;
  const double E = c.E, drdt = c.drdt, Omg = c.Omg, dprstardt = c.dprstardt, ddotr = c.ddotr;
  const double r_omega = c.r_omega, v_phi = c.v_phi, x = c.x, jhat = c.jhat;

  const double Fphi =
      dyn->noflx ? 0. : eob_flx_Flux_s(x, Omg, r_omega, E, s.Heff, jhat, r, prstar, ddotr, dyn);

  dy[EOB_EVOLVE_RAD] = drdt;
  dy[EOB_EVOLVE_PHI] = Omg;
  dy[EOB_EVOLVE_PRSTAR] = dprstardt;
  dy[EOB_EVOLVE_PPHI] = Fphi;

  if (dyn->store) {
    const double uc = 1. / s.rc;
    const double Omg_orb = s.A * uc * uc * pphi / (E * s.Heff_orb);
    eom_record(dyn, t, y, Omg, Omg_orb, E, s, r_omega, v_phi, jhat, ddotr);
  }
  return GSL_SUCCESS;
}

StoredStateReuse::StoredStateReuse() { stored_state.scopes++; }
StoredStateReuse::~StoredStateReuse() {
  if (--stored_state.scopes == 0) stored_state.valid = false;
}

// Eccentric and hyperbolic right-hand side, with or without spins: the
// conservative flow plus the azimuthal and radial forces of the generic-orbit
// radiation reaction. Always returns GSL_SUCCESS.
int eob_dyn_rhs_ecc(double t, const double y[], double dy[], void *d) {
  Dynamics *dyn = static_cast<Dynamics *>(d);
  const double nu = dyn->nu;
  const double r = y[EOB_EVOLVE_RAD], prstar = y[EOB_EVOLVE_PRSTAR], pphi = y[EOB_EVOLVE_PPHI];

  SpinState s;
  if (dyn->use_spins) {
    eom_spin_state(dyn, r, prstar, pphi, &s);
  } else {
    eob_metric(r, dyn, &s.A, &s.B, &s.dA, &s.d2A, &s.dB, &s.d2B);
    eob_ham(nu, r, pphi, prstar, s.A, s.dA, &s.H, &s.Heff, &s.dHeff_dr, &s.dHeff_dprstar,
            &s.dHeff_dpphi);
    s.rc = r;
    s.drc = 1.;
    s.Heff_orb = s.Heff;
    s.d2Heff_dprstar20 = 1. / s.Heff;
  }
  const double E = nu * s.H;
  const double sqrtAbyB = std::sqrt(s.A / s.B);
  const double drdt = sqrtAbyB * s.dHeff_dprstar / E;
  const double Omg = s.dHeff_dpphi / E;
  const double dprstardt_cons = -sqrtAbyB * s.dHeff_dr / E;
  const double ddotr = sqrtAbyB * (s.d2Heff_dprstar20 / E) * dprstardt_cons;

  const double r_omega = eob_dyn_get_romg(r, prstar, pphi, dyn);
  const double v_phi = Omg * r_omega;
  const double x = v_phi * v_phi;
  const double jhat = pphi / (r_omega * v_phi);

  double Fphi = 0., Fr = 0.;
  eob_flx_Flux_ecc(x, Omg, r_omega, E, s.Heff, jhat, r, prstar, pphi, drdt, ddotr, &Fphi, &Fr, dyn);

  dy[EOB_EVOLVE_RAD] = drdt;
  dy[EOB_EVOLVE_PHI] = Omg;
  dy[EOB_EVOLVE_PRSTAR] = dprstardt_cons + sqrtAbyB * Fr;
  dy[EOB_EVOLVE_PPHI] = dyn->noflx ? 0. : Fphi;

  if (dyn->store) {
    const double uc = 1. / s.rc;
    const double Omg_orb = pphi * s.A * uc * uc / (E * s.Heff_orb);
    eom_record(dyn, t, y, Omg, Omg_orb, E, s, r_omega, v_phi, jhat, ddotr);
  }
  return GSL_SUCCESS;
}

// r_omega at (r, p_phi); p_r* does not enter.
double eob_dyn_get_romg(double r, double prstar, double pphi, Dynamics *dyn) {
  (void)prstar;
  if (!dyn->use_spins) {
    double A, B, dA, d2A, dB, d2B;
    eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    const double u = 1. / r;
    const double psi =
        2. * (1. + 2. * dyn->nu * (std::sqrt(A * (1. + pphi * pphi * u * u)) - 1.)) / (r * r * dA);
    return r * std::cbrt(psi);
  }
  double A, B, dA, d2A, dB, d2B, rc[3];
  eob_metric_s_rc(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B, rc);
  return eom_romg_spin(dyn, r, pphi, A, dA, rc[0], rc[1]);
}

// Light ring: maximum of A u^2 (circular photon orbit), the zero of
// A - (r/2) dA/dr, for the nonspinning potential (tides included).
static double eob_dyn_fLR(double r, void *params) {
  Dynamics *dyn = static_cast<Dynamics *>(params);
  double A, B, dA, d2A, dB, d2B;
  eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
  return A - 0.5 * r * dA;
}

// Last stable orbit: the stationary point of the circular angular momentum
// j^2(u) = -A'/(u^2 A)' (primes: d/du), i.e. the zero of
// A'(2A + 4uA' + u^2 A'') - A''(u^2 A' + 2uA).
static double eob_dyn_fLSO(double r, void *params) {
  Dynamics *dyn = static_cast<Dynamics *>(params);
  double A, B, dA, d2A, dB, d2B;
  eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
  const double u = 1. / r;
  const double Ap = -r * r * dA;
  const double App = r * r * r * r * d2A + 2. * r * r * r * dA;
  return Ap * (2. * A + 4. * u * Ap + u * u * App) - App * (u * u * Ap + 2. * u * A);
}

namespace {

// Brent search for a zero of f in [lo, hi] (relative tolerance 1e-10, at most
// 200 iterations). A bracket without a sign change is reported as
// ROOT_ERRORS_BRACKET before the search, a non-finite end value as
// ROOT_ERRORS_NOSUCC (the solver would refuse either).
int eom_brent(double (*f)(double, void *), Dynamics *dyn, double lo, double hi, double *root) {
  const double flo = f(lo, dyn), fhi = f(hi, dyn);
  if (!std::isfinite(flo) || !std::isfinite(fhi)) {  // the solver would refuse these
    *root = 0.;
    return ROOT_ERRORS_NOSUCC;
  }
  if (flo * fhi > 0.) {
    *root = 0.;
    return ROOT_ERRORS_BRACKET;
  }
  gsl_function F = {f, dyn};
  gsl_root_fsolver *s = gsl_root_fsolver_alloc(gsl_root_fsolver_brent);
  if (!s) errorexits(__FILE__, __LINE__, "cannot allocate the root finder: %s", gsl_last_error());
  int status = gsl_root_fsolver_set(s, &F, lo, hi);
  int result = ROOT_ERRORS_NOSUCC;
  double x = lo;
  if (status == GSL_SUCCESS) {
    result = ROOT_ERRORS_MAXITS;
    for (int iter = 0; iter < 200; iter++) {
      status = gsl_root_fsolver_iterate(s);
      x = gsl_root_fsolver_root(s);
      if (status != GSL_SUCCESS) {
        result = ROOT_ERRORS_NOSUCC;
        break;
      }
      status = gsl_root_test_interval(gsl_root_fsolver_x_lower(s), gsl_root_fsolver_x_upper(s), 0.,
                                      1e-10);
      if (status == GSL_SUCCESS) {
        result = ROOT_ERRORS_NO;
        break;
      }
      if (status != GSL_CONTINUE) {
        result = ROOT_ERRORS_NOSUCC;
        break;
      }
    }
  }
  gsl_root_fsolver_free(s);
  *root = std::isfinite(x) ? x : 0.;
  return result;
}

}  // namespace

// Light-ring radius of the nonspinning potential (with tides when the record
// has them). Returns a ROOT_ERRORS_* code. As Lambda -> 0 the tidal light
// ring tends to the point-mass one, 1.81 at nu = 1/4, and the repulsive
// gravitomagnetic term of irrotational stars can pull it further in (1.77 at
// nu = 1/4, Lambda = 0.03): the tidal brackets start at 1.5, below which the
// function has no root for any q in [1, 20] and Lambda in [1e-4, 5000].
int eob_dyn_adiabLR(Dynamics *dyn, double *rLR) {
  double lo = 1.8, hi = 3.1;
  if (dyn->use_tidal) {
    lo = 1.5;
    hi = (EOBPars && EOBPars->use_tidal == TIDES_VESTRA_BHNS) ? 5.6 : 5.9;
  }
  return eom_brent(eob_dyn_fLR, dyn, lo, hi, rLR);
}

// Last-stable-orbit radius of the nonspinning potential. Returns a
// ROOT_ERRORS_* code.
int eob_dyn_adiabLSO(Dynamics *dyn, double *rLSO) {
  const double lo = 4.5, hi = dyn->use_tidal ? 36. : 6.2;
  return eom_brent(eob_dyn_fLSO, dyn, lo, hi, rLSO);
}
