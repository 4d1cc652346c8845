// Post-adiabatic (PA) inspiral: the early quasi-circular inspiral solved
// order by order in the radiation-reaction time scale on a fixed radial grid
// instead of by ODE integration (Nagar & Rettegno 2019, arXiv:1805.03891;
// Rettegno, Martinetti, Nagar, Bini et al. 2020, arXiv:1911.10818).
//
// Order 0 is the circular orbit at every radius. Odd orders update p_r* from
// the angular equation (flux balance) dp_phi/dt = (dp_phi/dr) dr/dt = F_phi;
// even orders update p_phi from the radial equation
// dp_r*/dt = (dp_r*/dr) dr/dt. Radial derivatives along the grid come from
// the fourth-order stencil, time and phase from quadrature of dt/dr and
// dphi/dr over r.
#include "Orvalis.h"
#include "internal/Dynamics.h"
#include "internal/Flux.h"
#include "internal/InitialData.h"
#include "internal/Metric.h"
#include "internal/Toolkit.h"

#include <cmath>
#include <vector>

namespace {

// Radial spacing of the grid set up by the run driver: r_i = r0 - 0.1 i.
constexpr double kPAdr = 0.1;

// Per-call working storage: one column of n doubles per grid quantity,
// sized once on entry.
struct PAWork {
  std::vector<double> A, B, dA, rc, drc_dr;
  std::vector<double> sqrtAbyB, uc2, dAuc2_dr;  // dAuc2_dr = w = d(A uc^2)/dr
  std::vector<double> gso, dgso_dr, dgso_dr0, dgso_dprstar, qso;
  std::vector<double> Heff, Heff_orb, E, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff;
  std::vector<double> dpphi_dr, dprstar_dr, dt_dr, dphi_dr;

  explicit PAWork(int n)
      : A(n), B(n), dA(n), rc(n), drc_dr(n), sqrtAbyB(n), uc2(n), dAuc2_dr(n),
        gso(n), dgso_dr(n), dgso_dr0(n), dgso_dprstar(n), qso(n), Heff(n), Heff_orb(n), E(n),
        dHeff_dr(n), dHeff_dprstar(n), dHeff_dpphi(n), d2Heff(n), dpphi_dr(n), dprstar_dr(n),
        dt_dr(n), dphi_dr(n) {}
};

}  // namespace

// Spin-orbit combinations at grid point i and momentum prstar (G_S, G_S* at
// p_phi = 0): dg_so/dr, dg_so/dp_r* and q_so = (dg_so/dp_r*)/p_r*; with
// `full` also g_so and the frozen order-0 copy of dg_so/dr.
static void pa_spin_orbit(Dynamics *dyn, double r, int i, double prstar, bool full,
                          PAWork &w) {
  double ggm[26];
  eob_dyn_s_GS(r, w.rc[i], w.drc_dr[i], 0., dyn->aK2, prstar, 0., dyn->nu, dyn->chi1,
               dyn->chi2, dyn->X1, dyn->X2, dyn->cN3LO, ggm);
  const double S = dyn->S, Ss = dyn->Sstar;
  w.dgso_dr[i] = S * ggm[6] + Ss * ggm[7];
  w.dgso_dprstar[i] = S * ggm[4] + Ss * ggm[5];
  w.qso[i] = S * ggm[10] + Ss * ggm[11];
  if (full) {
    w.gso[i] = S * ggm[2] + Ss * ggm[3];
    w.dgso_dr0[i] = w.dgso_dr[i];
  }
}

// Hamiltonian and its derivatives at grid point i, state (r, pphi, prstar);
// writes Heff, Heff_orb, E = nu H, the three first derivatives and the
// p_r*-curvature d used for r-double-dot (d2Heff_dprstar20 with spins,
// (1 + 2 z3 A u^2 p_r*^2)/Heff without).
static void pa_hamiltonian(Dynamics *dyn, double r, double pphi, double prstar, int i,
                           double z3, PAWork &w) {
  const double nu = dyn->nu;
  double H;
  if (dyn->use_spins) {
    eob_ham_s(nu, r, w.rc[i], w.drc_dr[i], pphi, prstar, dyn->S, dyn->Sstar, dyn->chi1,
              dyn->chi2, dyn->X1, dyn->X2, dyn->aK2, dyn->cN3LO, w.A[i], w.dA[i], &H, &w.Heff[i],
              &w.Heff_orb[i], &w.dHeff_dr[i], &w.dHeff_dprstar[i], &w.dHeff_dpphi[i],
              &w.d2Heff[i]);
  } else {
    eob_ham(nu, r, pphi, prstar, w.A[i], w.dA[i], &H, &w.Heff[i], &w.dHeff_dr[i],
            &w.dHeff_dprstar[i], &w.dHeff_dpphi[i]);
    w.Heff_orb[i] = w.Heff[i];
    const double u = 1. / r;
    w.d2Heff[i] = (1. + 2. * z3 * w.A[i] * u * u * prstar * prstar) / w.Heff[i];
  }
  w.E[i] = nu * H;
}

// Radius r_omega of the flux and waveform at point i (current p_phi, the
// p_r* = 0 forms of the Hamiltonian; spin-orbit terms of order 0).
static double pa_romega(Dynamics *dyn, double r, double pphi, int i, const PAWork &w) {
  const double nu = dyn->nu;
  const double A = w.A[i], dA = w.dA[i];
  if (!dyn->use_spins) {
    const double u = 1. / r;
    const double H0 = std::sqrt(A * (1. + pphi * pphi * u * u));
    return r * std::cbrt(2. * (1. + 2. * nu * (H0 - 1.)) / (r * r * dA));
  }
  const double rc = w.rc[i], uc2 = w.uc2[i];
  const double H0 = std::sqrt(A * (1. + pphi * pphi * uc2));
  const double E0 = std::sqrt(1. + 2. * nu * (w.gso[i] * pphi + H0 - 1.));
  const double U = rc * rc * rc *
                   std::fabs((std::sqrt(A / (pphi * pphi) + A * uc2) * rc * w.dgso_dr0[i] / A -
                              uc2 * w.drc_dr[i]) /
                             (-0.5 * dA));
  return std::pow((1. / std::sqrt(U) + w.gso[i]) / E0, -2. / 3.);
}

// Loads the series values of point i into the record's current state, as
// the flux (and the functions it calls) read the state from there.
static void pa_load_state(Dynamics *dyn, int i) {
  dyn->r = dyn->data[EOB_RAD][i];
  dyn->phi = dyn->data[EOB_PHI][i];
  dyn->pphi = dyn->data[EOB_PPHI][i];
  dyn->Omg = dyn->data[EOB_MOMG][i];
  dyn->ddotr = dyn->data[EOB_DDOTR][i];
  dyn->prstar = dyn->data[EOB_PRSTAR][i];
  dyn->Omg_orb = dyn->data[EOB_OMGORB][i];
}

// Post-adiabatic inspiral on the radial grid r_i = r0 - 0.1 i, i = 0..n-1,
// n = dyn->size (the caller has sized the series; n >= 5 for the stencils).
// Orders 1..N with N = EOBPars->postadiabatic_dynamics_N; each odd order
// updates p_r* (flux balance), each even order p_phi (radial equation).
// Writes time (t_0 = 0) and the columns EOB_RAD, EOB_PHI (phi_0 = 0),
// EOB_PPHI, EOB_MOMG, EOB_DDOTR, EOB_PRSTAR, EOB_OMGORB of the record, and
// leaves the current state (t, r, phi, pphi, prstar, Omg, ddotr, Omg_orb) at
// the last grid point for the hand-over to the integrator.
// N <= 0 is run as N = 1, the adiabatic inspiral: circular p_phi and p_r*
// from the flux balance alone. Order 0 has p_r* = 0 and so no dr/dt, from
// which time and phase could follow; order 1 is the lowest order with an
// inspiral.
// Radii too close to the light ring give NaN in the series (the caller keeps
// the grid outside). Returns 0. Fatal: no parameter record, or n < 5.
int eob_dyn_Npostadiabatic(Dynamics *dyn, double r0) {
  if (!EOBPars) errorexit(__FILE__, __LINE__, "post-adiabatic inspiral: no parameter record.");
  const int n = dyn->size;
  if (n < 5)
    errorexit(__FILE__, __LINE__, "post-adiabatic inspiral: the grid needs at least 5 points.");
  const int N = EOBPars->postadiabatic_dynamics_N >= 1 ? EOBPars->postadiabatic_dynamics_N : 1;

  const double nu = dyn->nu;
  const double z3 = 2. * nu * (4. - 3. * nu);
  const bool spins = dyn->use_spins != 0;

  double *t_col = dyn->time;
  double *r_col = dyn->data[EOB_RAD];
  double *phi_col = dyn->data[EOB_PHI];
  double *pphi_col = dyn->data[EOB_PPHI];
  double *Omg_col = dyn->data[EOB_MOMG];
  double *ddotr_col = dyn->data[EOB_DDOTR];
  double *prstar_col = dyn->data[EOB_PRSTAR];
  double *Omgorb_col = dyn->data[EOB_OMGORB];

  PAWork w(n);

  // Order 0: circular orbits.
  for (int i = 0; i < n; i++) {
    const double r = r0 - kPAdr * i;
    double d2A, dB, d2B;
    if (spins) {
      eob_metric_s(r, dyn, &w.A[i], &w.B[i], &w.dA[i], &d2A, &dB, &d2B);
      double d2rc_dr2;
      eob_dyn_s_get_rc(r, nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1,
                       dyn->C_Oct2, dyn->C_Hex1, dyn->C_Hex2, dyn->use_tidal, &w.rc[i],
                       &w.drc_dr[i], &d2rc_dr2);
      pa_spin_orbit(dyn, r, i, 0., true, w);
    } else {
      eob_metric(r, dyn, &w.A[i], &w.B[i], &w.dA[i], &d2A, &dB, &d2B);
      w.rc[i] = r;
      w.drc_dr[i] = 1.;
      w.gso[i] = w.dgso_dr[i] = w.dgso_dr0[i] = w.dgso_dprstar[i] = w.qso[i] = 0.;
    }
    const double A = w.A[i], dA = w.dA[i];
    const double uc = 1. / w.rc[i];
    w.sqrtAbyB[i] = std::sqrt(A / w.B[i]);
    w.uc2[i] = uc * uc;
    w.dAuc2_dr[i] = w.uc2[i] * (dA - 2. * A * uc * w.drc_dr[i]);

    // Circular p_phi^2 from dHeff/dr = 0 (squared when spin-orbit terms enter).
    const double wi = w.dAuc2_dr[i];
    double pphi2;
    if (!spins) {
      pphi2 = -dA / wi;
    } else {
      const double a = w.dgso_dr[i];
      const double c = 2. * wi * dA - 4. * A * a * a;
      const double d = wi * wi - 4. * A * w.uc2[i] * a * a;
      // c^2 - 4 d dA^2 in factored form: no cancellation as a -> 0.
      const double disc = 16. * A * a * a * (A * a * a - wi * dA + w.uc2[i] * dA * dA);
      if (disc < 0.)
        pphi2 = -c / (2. * d);
      else if (a > 0.)
        pphi2 = (std::sqrt(disc) - c) / (2. * d);
      else
        pphi2 = (-c - std::sqrt(disc)) / (2. * d);
    }
    const double pphi = std::sqrt(pphi2);

    // (without spins d = 1/Heff at p_r* = 0)
    pa_hamiltonian(dyn, r, pphi, 0., i, z3, w);

    r_col[i] = r;
    phi_col[i] = 0.;
    pphi_col[i] = pphi;
    prstar_col[i] = 0.;
    ddotr_col[i] = -(A / w.B[i]) * w.dHeff_dr[i] * w.d2Heff[i];
    Omg_col[i] = w.dHeff_dpphi[i] / w.E[i];
    Omgorb_col[i] = pphi * A * w.uc2[i] / (w.E[i] * w.Heff_orb[i]);
  }
  // r decreases along the grid: step -0.1.
  D0(pphi_col, -kPAdr, n, w.dpphi_dr.data());

  // Orders 1..N.
  for (int k = 1; k <= N; k++) {
    const bool odd = (k % 2) == 1;
    for (int i = 0; i < n; i++) {
      pa_load_state(dyn, i);
      const double r = r_col[i];
      const double A = w.A[i], dA = w.dA[i], uc2 = w.uc2[i], wi = w.dAuc2_dr[i];
      double pphi = pphi_col[i];
      double prstar = prstar_col[i];

      if (odd) {
        // p_r* from dr/dt = F_phi/(dp_phi/dr) = sqrt(A/B)(dHeff/dp_r*)/E.
        const double r_omg = pa_romega(dyn, r, pphi, i, w);
        const double Omg = Omg_col[i];
        const double v_phi = Omg * r_omg;
        const double x = v_phi * v_phi;
        const double jhat = pphi / (r_omg * v_phi);
        const double Fphi =
            spins ? eob_flx_Flux_s(x, Omg, r_omg, w.E[i], w.Heff[i], jhat, r, prstar,
                                   ddotr_col[i], dyn)
                  : eob_flx_Flux(x, Omg, r_omg, w.E[i], w.Heff[i], jhat, r, prstar,
                                 ddotr_col[i], dyn);
        const double bracket =
            (1. + 2. * z3 * A * uc2 * prstar * prstar) / w.Heff_orb[i] + pphi * w.qso[i];
        prstar = Fphi / (w.dpphi_dr[i] * (w.sqrtAbyB[i] / w.E[i]) * bracket);
        if (spins) pa_spin_orbit(dyn, r, i, prstar, false, w);
      } else {
        // p_phi from dHeff/dr + (dp_r*/dr) dHeff/dp_r* = 0 at fixed Heff_orb:
        // w p_phi^2 + J p_phi + C = 0, w < 0 outside the light ring.
        const double dpr = w.dprstar_dr[i];
        const double ps2 = prstar * prstar;
        const double J = 2. * w.Heff_orb[i] * (w.dgso_dr[i] + dpr * w.dgso_dprstar[i]);
        const double C = (1. + 2. * z3 * A * uc2 * ps2) * 2. * prstar * dpr + dA +
                         z3 * ps2 * ps2 * wi;
        pphi = (-J - std::sqrt(J * J - 4. * wi * C)) / (2. * wi);
      }

      pa_hamiltonian(dyn, r, pphi, prstar, i, z3, w);
      const double E = w.E[i];
      const double Omg = w.dHeff_dpphi[i] / E;
      w.dt_dr[i] = E / (w.sqrtAbyB[i] * w.dHeff_dprstar[i]);
      w.dphi_dr[i] = Omg * w.dt_dr[i];

      pphi_col[i] = pphi;
      prstar_col[i] = prstar;
      ddotr_col[i] = -(A / w.B[i]) * w.dHeff_dr[i] * w.d2Heff[i];
      Omg_col[i] = Omg;
      Omgorb_col[i] = pphi * A * uc2 / (E * w.Heff_orb[i]);
    }
    if (odd)
      D0(prstar_col, -kPAdr, n, w.dprstar_dr.data());
    else
      D0(pphi_col, -kPAdr, n, w.dpphi_dr.data());
  }

  // Time and phase by quadrature over the (decreasing) radius.
  cumint3(w.dt_dr.data(), r_col, n, t_col);
  cumint3(w.dphi_dr.data(), r_col, n, phi_col);

  const int last = n - 1;
  dyn->t = t_col[last];
  dyn->r = r_col[last];
  dyn->phi = phi_col[last];
  dyn->pphi = pphi_col[last];
  dyn->prstar = prstar_col[last];
  dyn->Omg = Omg_col[last];
  dyn->ddotr = ddotr_col[last];
  dyn->Omg_orb = Omgorb_col[last];
  return 0;
}
