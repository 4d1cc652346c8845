// Radiation reaction of quasi-circular orbits: the azimuthal force F_phi
// from the factorised and resummed multipolar energy flux (l = 2..8,
// m = 1..l) plus the flux absorbed by the black-hole horizons.
//
// Flux of multipole (l,m): F_lm = F_lm^N |S_eff T_lm f_lm n_lm|^2, with the
// Newtonian flux F_lm^N, the effective source (energy for even parity,
// angular momentum for odd parity), the tail modulus, the resummed
// amplitude and the NQC factor (Damour, Iyer & Nagar, PRD 79, 064004
// (2009), arXiv:0811.2069; Pan et al., PRD 83, 064003 (2011),
// arXiv:1006.0431 for the spin terms). The force is
//   F_phi = -(32/5) nu r_omega^4 Omega^5 Fhat,   Fhat = sum F_lm / F_22^N,
// so that on a circular orbit -Omega F_phi nu is the energy flux.
#include "Orvalis.h"
#include "internal/Dynamics.h"
#include "internal/Flux.h"
#include "internal/Metric.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"

#include <cmath>

#include <gsl/gsl_math.h>

// Newtonian flux of multipole k divided by p_n(nu)^2 x^(n+3), n = l + (l+m)%2:
//   (m Omega)^2 |h_lm^N|^2 / (8 pi) (both signs of m) per nu^2 x^(n+3), in
//   units of c^5/G;
// (2,2) gives the quadrupole formula 32/5.
static const double CNlm[KMAX] = {
    8. / 45.,               32. / 5.,                 // (2,1) (2,2)
    1. / 1260.,             32. / 63.,                // (3,1) (3,2)
    243. / 28.,                                       // (3,3)
    2.2675736961451248e-05, 32. / 3969.,              // (4,1) (4,2)
    729. / 700.,            8192. / 567.,             // (4,3) (4,4)
    5.010421677088344e-08,                            // (5,1)  k = 9
    0.0006384836014465644,  0.03106534090909091,      // (5,2) (5,3)
    1.9614216236438458,     25.688197074915823,       // (5,4) (5,5)
    8.898517797026696e-10,  4.464920289836115e-06,    // (6,1) (6,2)
    0.003830520129221428,   0.08778390483440988,      // (6,3) (6,4)
    3.584607999290539,      46.98226573426573,        // (6,5) (6,6)  k = 19
    1.0695333890657086e-12, 2.3656367312710969e-07,   // (7,1) (7,2)
    4.972309783123969e-05,  0.013643024456211269,     // (7,3) (7,4)
    0.21542115380351798,    6.472046810332524,        // (7,5) (7,6)
    87.1329124642076,                                 // (7,7)
    1.2233225038333268e-14, 9.27700678929842e-10,     // (8,1) (8,2)
    4.468579053461083e-06,                            // (8,3)  k = 29
    0.0002675102834551229,  0.03813282951314997,      // (8,4) (8,5)
    0.4894825318738884,     11.627213264559293,       // (8,6) (8,7)
    162.79300083906728,                               // (8,8)
};

// Multipole indices used below.
enum { FLX_K21 = 0, FLX_K22 = 1, FLX_K31 = 2, FLX_K33 = 4, FLX_K41 = 5, FLX_K43 = 7, FLX_K55 = 13 };

// Parity of each multipole (l + m odd: the source is the angular momentum)
// and the power n + 3 of x in its Newtonian flux, n = l + (l + m) % 2.
struct FlxModeTables {
  bool odd[KMAX];
  int pow[KMAX];
};
static constexpr FlxModeTables flx_mode_tables() {
  FlxModeTables t{};
  for (int k = 0; k < KMAX; k++) {
    const int l = mode_l(k), m = mode_m(k);
    t.odd[k] = (l + m) % 2 != 0;
    t.pow[k] = l + (l + m) % 2 + 3;
  }
  return t;
}
static constexpr FlxModeTables kFlxModes = flx_mode_tables();
static constexpr const bool *kFlxOdd = kFlxModes.odd;

// Per-nu weights CNlm p_n(nu)^2 of each multipole, refreshed whenever nu
// changes (once per run in practice), so the hot path computes no nu-only
// quantity twice.
static thread_local RunCacheStamp flx_stamp;
static thread_local double flx_nu = -1.;
static thread_local double flx_wN[KMAX];
static thread_local double flx_1m2nu_sq;  // (1 - 2 nu)^2
static thread_local double flx_aH;        // 1 - 4 nu + 2 nu^2 = X1^4 + X2^4
static thread_local double flx_cH22;      // 1PN coefficient of rho_H22

static void flx_set_nu(double nu) {
  if (flx_stamp.current() && nu == flx_nu) return;
  const double s2 = 1. - 4. * nu;  // s^2, s = X1 - X2
  const double nu2 = nu * nu, nu3 = nu2 * nu;
  // p_n(nu)^2 for n = 2..9 (mass-ratio factors of the Newtonian multipoles)
  double p2[10] = {0.};
  p2[2] = 1.;
  p2[3] = s2;
  p2[4] = gsl_pow_2(3. * nu - 1.);
  p2[5] = gsl_pow_2(2. * nu - 1.) * s2;
  p2[6] = gsl_pow_2(1. - 5. * nu + 5. * nu2);
  p2[7] = gsl_pow_2(1. - 4. * nu + 3. * nu2) * s2;
  p2[8] = gsl_pow_2(7. * nu3 - 14. * nu2 + 7. * nu - 1.);
  p2[9] = gsl_pow_2(4. * nu3 - 10. * nu2 + 6. * nu - 1.) * s2;
  for (int k = 0; k < KMAX; k++) {
    const int n = LINDEX[k] + (LINDEX[k] + MINDEX[k]) % 2;
    flx_wN[k] = CNlm[k] * p2[n];
  }
  flx_1m2nu_sq = gsl_pow_2(1. - 2. * nu);
  flx_aH = 1. - 4. * nu + 2. * nu2;
  flx_cH22 = (4. - 21. * nu + 27. * nu2 - 8. * nu3) / (4. * flx_aH);
  flx_nu = nu;
  flx_stamp.renew();
}

// Newtonian flux weights N_lm = CNlm p_n(nu)^2 x^(n+3) of the 35 multipoles
// (N_22 = 32/5 x^5). x = v_phi^2 > 0, nu in (0, 1/4]. Output: Nlm[35].
void eob_flx_FlmNewt(double x, double nu, double *Nlm) {
  flx_set_nu(nu);
  // x^5 .. x^12 by successive multiplication
  double xp[13];
  xp[5] = gsl_pow_5(x);
  for (int j = 6; j <= 12; j++) xp[j] = xp[j - 1] * x;
  const double *wN = flx_wN;
#pragma GCC unroll 35
  for (int k = 0; k < KMAX; k++) Nlm[k] = wN[k] * xp[kFlxModes.pow[k]];
}

// Horizon absorption of two non-spinning black holes, normalised to the
// Newtonian (2,2) flux: leading 4PN order x^4 (Poisson & Sasaki 1995,
// Alvi 2001) with the resummed residual amplitudes of the (2,2) and (2,1)
// horizon multipoles (Nagar & Akcay, PRD 85, 044025 (2012),
// arXiv:1112.2840). x = v_phi^2, Heff and jhat the even and odd sources,
// nu in (0, 1/4].
double eob_flx_HorizonFlux(double x, double Heff, double jhat, double nu) {
  flx_set_nu(nu);
  const double rhoH22 = 1. + x * (flx_cH22 + x * (4.78752 + x * (26.760136 + x * 43.861478)));
  const double rhoH21 = 1. + x * (0.58121 + x * (1.01059 + x * (7.955729 + x * 1.650228)));
  const double x4 = gsl_pow_4(x);
  return flx_aH * (gsl_pow_4(rhoH22) * x4 * Heff * Heff +
                   gsl_pow_4(rhoH21) * x4 * x * jhat * jhat);
}

// Horizon absorption of two spinning black holes at leading order,
// normalised to the Newtonian (2,2) flux (Tagoshi, Mano & Takasugi, Prog.
// Theor. Phys. 98, 829 (1997); Alvi, PRD 64, 104020 (2001)):
//   x^4 sum_i (1 + sqrt(1 - chi_i^2)) (1 + 3 chi_i^2) X_i^4 / 2
//   - x^(5/2) sum_i chi_i (1 + 3 chi_i^2) X_i^3 / 4;
// the 2.5PN term is the spin-down energy extracted from the horizons.
// Heff, jhat and nu do not enter. |chi_i| <= 1, else not a number.
double eob_flx_HorizonFlux_s(double x, double Heff, double jhat, double nu, double X1,
                             double X2, double chi1, double chi2) {
  static thread_local RunCacheStamp stamp;
  static thread_local double c_X1 = NAN, c_X2 = NAN, c_chi1 = NAN, c_chi2 = NAN;
  static thread_local double c4 = 0., c52 = 0.;
  if (!stamp.current() || X1 != c_X1 || X2 != c_X2 || chi1 != c_chi1 || chi2 != c_chi2) {
    const double d1 = 1. + 3. * chi1 * chi1;
    const double d2 = 1. + 3. * chi2 * chi2;
    c4 = 0.5 * (1. + std::sqrt(1. - chi1 * chi1)) * d1 * gsl_pow_4(X1) +
         0.5 * (1. + std::sqrt(1. - chi2 * chi2)) * d2 * gsl_pow_4(X2);
    c52 = 0.25 * chi1 * d1 * gsl_pow_3(X1) + 0.25 * chi2 * d2 * gsl_pow_3(X2);
    c_X1 = X1;
    c_X2 = X2;
    c_chi1 = chi1;
    c_chi2 = chi2;
    stamp.renew();
  }
  const double v5 = gsl_pow_2(x) * std::sqrt(x);
  return gsl_pow_4(x) * c4 - v5 * c52;
}

// Terms of the resummed flux normalised to the Newtonian (2,2) flux,
// term[k] = h_k^2 N_k/N_22 for the 35 multipoles, and the horizon
// absorption of the black holes, shared by the quasi-circular and the
// eccentric force (the latter rescales the (2,2) term). Inputs as
// eob_flx_Flux_s.
// With spins the odd-m amplitudes of (2,1), (3,1), (3,3), (4,1), (4,3) (and
// (5,5) in the HM family) carry X1 - X2 themselves, so their weights drop
// the factor (1 - 4 nu); with tides and no spins the same holds for (2,1),
// (3,1), (3,3), whose point-mass amplitudes are then multiplied by X1 - X2
// here. Neutron stars absorb nothing: with tides only a black-hole body
// (no tidal coupling) contributes a horizon term. No allocation, no checks.
static void flx_terms(double x, double Omega, double E, double Heff, double jhat, double r,
                      double pr_star, double ddotr, Dynamics *dyn, double *term,
                      double *horizon) {
  const double nu = dyn->nu;
  const int use_spins = dyn->use_spins;
  const int use_tidal = dyn->use_tidal;

  double Nlm[KMAX], MTlm[KMAX], rholm[KMAX], flm[KMAX], hlm[KMAX];

  // Newtonian weights
  eob_flx_FlmNewt(x, nu, Nlm);
  if (use_spins || use_tidal) {
    const double x6 = gsl_pow_6(x);
    Nlm[FLX_K21] = CNlm[FLX_K21] * x6;
    Nlm[FLX_K31] = CNlm[FLX_K31] * x6;
    Nlm[FLX_K33] = CNlm[FLX_K33] * x6;
  }
  if (use_spins) {
    const double w8 = flx_1m2nu_sq * gsl_pow_8(x);
    Nlm[FLX_K41] = CNlm[FLX_K41] * w8;
    Nlm[FLX_K43] = CNlm[FLX_K43] * w8;
    if (EOBPars->use_flm == USEFLM_HM) Nlm[FLX_K55] = CNlm[FLX_K55] * w8;
  }

  // Tail modulus, |T_lm| at k = m E Omega
  eob_flx_Tlm(E * Omega, MTlm);

  // Resummed amplitudes
  if (use_spins) {
    eob_wav_flm_s(x, nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1, dyn->a2, dyn->C_Q1,
                  dyn->C_Q2, use_tidal, rholm, flm);
  } else {
    eob_wav_flm(x, nu, rholm, flm);
  }

  // NQC amplitude factor of (2,2) only
  double n22 = 1.;
  if (EOBPars->nqc_coefs_flx != NQC_FLX_NONE)
    n22 = eob_wav_hlmNQC_ampli(FLX_K22, r, pr_star, Omega, ddotr, NQC->flx);

  // Flux amplitudes: source (Heff even parity, jhat odd parity) |T| f
#pragma GCC unroll 35
  for (int k = 0; k < KMAX; k++) {
    const double source = kFlxOdd[k] ? jhat : Heff;
    hlm[k] = source * MTlm[k] * flm[k];
  }
  hlm[FLX_K22] *= n22;

  // Tidal amplitudes add to the point-mass ones
  if (use_tidal) {
    double hTidal[KMAX];
    eob_wav_hlmTidal(x, dyn, hTidal);
    if (!use_spins) {
      const double X12 = dyn->X1 - dyn->X2;
      hlm[FLX_K21] *= X12;
      hlm[FLX_K31] *= X12;
      hlm[FLX_K33] *= X12;
    }
    for (int k = 0; k < KMAX; k++) hlm[k] += MTlm[k] * hTidal[k];
  }

  const double N22 = Nlm[FLX_K22];
#pragma GCC unroll 35
  for (int k = 0; k < KMAX; k++) term[k] = hlm[k] * hlm[k] * Nlm[k] / N22;

  // Only black holes absorb: with tides, a body without tidal coupling is
  // the black hole of a black hole-neutron star binary and keeps its share
  // (its X_i terms; without spins the X_i^4 part of a = X1^4 + X2^4).
  *horizon = 0.;
  const bool bh1 = !use_tidal || !(dyn->kapA2 > 0.), bh2 = !use_tidal || !(dyn->kapB2 > 0.);
  if (bh1 || bh2) {
    const double X1 = bh1 ? dyn->X1 : 0., X2 = bh2 ? dyn->X2 : 0.;
    if (use_spins) {
      *horizon = eob_flx_HorizonFlux_s(x, Heff, jhat, nu, X1, X2, dyn->chi1, dyn->chi2);
    } else {
      *horizon = eob_flx_HorizonFlux(x, Heff, jhat, nu);
      if (!(bh1 && bh2))
        *horizon *= gsl_pow_4(X1 + X2) / (gsl_pow_4(dyn->X1) + gsl_pow_4(dyn->X2));
    }
  }
}

// Fhat, the sum of the terms of flx_terms with the (2,2) term scaled by X22
// (1 on quasi-circular orbits), from the smallest terms up, plus the
// horizon term.
static double flx_sum(const double *term, double horizon, double X22) {
  double Fhat = 0.;
#pragma GCC unroll 35
  for (int k = KMAX - 1; k > FLX_K22; k--) Fhat += term[k];
  Fhat += X22 * term[FLX_K22];
  for (int k = FLX_K22 - 1; k >= 0; k--) Fhat += term[k];
  return Fhat + horizon;
}

// Azimuthal radiation-reaction force of a quasi-circular orbit.
// Inputs: x = v_phi^2 = (r_omega Omega)^2 > 0, Omega the orbital frequency,
// r_omega the radius of the orbital velocity, E = nu H the real energy per
// total mass (argument of the tail), Heff the effective energy, jhat =
// pphi / (r_omega v_phi), and r, pr_star, ddotr for the NQC factor of
// (2,2). The binary (nu, X1, X2, chi1, chi2, a1, a2, C_Q1, C_Q2, use_spins,
// use_tidal and the tidal constants) comes from `dyn`; use_flm and
// nqc_coefs_flx from EOBPars; the NQC coefficients from NQC->flx. The
// multipolar terms are those of flx_terms.
// Returns F_phi < 0. No allocation, no checks.
double eob_flx_Flux_s(double x, double Omega, double r_omega, double E, double Heff,
                      double jhat, double r, double pr_star, double ddotr, Dynamics *dyn) {
  double term[KMAX], horizon;
  flx_terms(x, Omega, E, Heff, jhat, r, pr_star, ddotr, dyn, term, &horizon);
  return -6.4 * dyn->nu * gsl_pow_int(r_omega, 4) * gsl_pow_int(Omega, 5) *
         flx_sum(term, horizon, 1.);
}

// Same computation as eob_flx_Flux_s (spin terms are selected by
// dyn->use_spins inside).
double eob_flx_Flux(double x, double Omega, double r_omega, double E, double Heff, double jhat,
                    double r, double pr_star, double ddotr, Dynamics *dyn) {
  return eob_flx_Flux_s(x, Omega, r_omega, E, Heff, jhat, r, pr_star, ddotr, dyn);
}

// ===========================================================================
// Radiation reaction of eccentric and hyperbolic orbits.
//
// The azimuthal force is the quasi-circular resummed flux with its leading
// (2,2) term dressed by the ratio of the generic-orbit to the circular
// Newtonian (2,2) angular-momentum flux; that ratio needs the time
// derivatives r', r'', r''', Omega', Omega'' of the orbit, which are formed
// here in closed form along the Hamiltonian flow. The radial force is the
// Pade-resummed 2PN expression of Bini & Damour. (Chiaramello & Nagar, PRD
// 101, 101501 (2020), arXiv:2001.11736; Nagar, Bonino & Rettegno, PRD 103,
// 104021 (2021), arXiv:2101.08624; Bini & Damour, PRD 86, 124012 (2012),
// arXiv:1210.2834 for F_r.)
// ===========================================================================

namespace {

// nu-only coefficients, keyed on nu (one value per run in practice):
// z3 of the p_r*^4 term and the two coefficients of the F_r denominator.
struct EccNuCoefs {
  RunCacheStamp stamp;
  double nu = -1.;
  double z3 = 0.;
  double fr_a = 0.;   // a = -573/280 - 118/35 nu
  double fr_c2 = 0.;  // a^2 - (-237433 + 175311 nu + 70794 nu^2)/15120
};
thread_local EccNuCoefs ecc_nu;

const EccNuCoefs &ecc_nu_coefs(double nu) {
  if (!ecc_nu.stamp.current() || nu != ecc_nu.nu) {
    EccNuCoefs &c = ecc_nu;
    c.z3 = 2. * nu * (4. - 3. * nu);
    c.fr_a = -2.0464285714285713 - 3.3714285714285714 * nu;
    c.fr_c2 = c.fr_a * c.fr_a - (-237433. + 175311. * nu + 70794. * nu * nu) / 15120.;
    c.nu = nu;
    c.stamp.renew();
  }
  return ecc_nu;
}

// Everything the time derivatives along the flow need at one phase-space
// point, computed once and shared by the two passes of eob_flx_Fphi_ecc.
// The effective Hamiltonian is written
//   Heff = Horb + pphi g(r, p),   Horb^2 = A + f (pphi^2 + z3 p^4) + p^2,
// with p = p_r*, f = A u_c^2 and g = S G_S + S* G_S* (g = 0 without spins,
// where u_c = u). Derivatives: primes are d/dr at fixed momenta.
struct EccFlowPoint {
  double nu, z3, p, pphi;
  double s, s1, s2;  // sqrt(A/B) and its first two r-derivatives
  double A1, A2;     // A', A''
  double f, M, N;    // f, f', f''
  double Horb, E;
  // g and its partial derivatives (r and p = p_r*)
  double g, gr, gp, grr, grp, gpp, grrp, grpp, gppp;
};

// Time derivatives of the orbit along the flow with constant forces F_phi,
// F_r (rdot and Omg given by the caller).
struct EccFlowDerivs {
  double r2dot, r3dot, Omgdot, Omg2dot;
};

void ecc_flow_point(double r, double prstar, double pphi, Dynamics *dyn, EccFlowPoint *P) {
  const double nu = dyn->nu;
  P->nu = nu;
  P->z3 = ecc_nu_coefs(nu).z3;
  P->p = prstar;
  P->pphi = pphi;

  double A, B, dA, d2A, dB, d2B;
  double rc, drc, d2rc;
  double Heff;
  if (dyn->use_spins) {
    eob_metric_s(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    eob_dyn_s_get_rc(r, nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1,
                     dyn->C_Oct2, dyn->C_Hex1, dyn->C_Hex2, dyn->use_tidal, &rc, &drc, &d2rc);
    const double S = dyn->S1 + dyn->S2;
    const double Ss = dyn->X2 * dyn->a1 + dyn->X1 * dyn->a2;
    double ggm[26];
    eob_dyn_s_GS(r, rc, drc, d2rc, dyn->aK2, prstar, pphi, nu, dyn->chi1, dyn->chi2, dyn->X1,
                 dyn->X2, dyn->cN3LO, ggm);
    P->g = S * ggm[2] + Ss * ggm[3];
    P->gp = S * ggm[4] + Ss * ggm[5];
    P->gr = S * ggm[6] + Ss * ggm[7];
    P->grr = S * ggm[14] + Ss * ggm[15];
    P->gpp = S * ggm[16] + Ss * ggm[17];
    P->grp = S * ggm[18] + Ss * ggm[19];
    P->gppp = S * ggm[20] + Ss * ggm[21];
    P->grrp = S * ggm[22] + Ss * ggm[23];
    P->grpp = S * ggm[24] + Ss * ggm[25];
    double H, Horb;
    eob_ham_s(nu, r, rc, drc, pphi, prstar, S, Ss, dyn->chi1, dyn->chi2, dyn->X1, dyn->X2,
              dyn->aK2, dyn->cN3LO, A, dA, &H, &Heff, &Horb, nullptr, nullptr, nullptr,
              nullptr);
    P->Horb = Horb;
  } else {
    // d2B = 0 as the nonspinning metric returns it
    eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    rc = r;
    drc = 1.;
    d2rc = 0.;
    P->g = P->gp = P->gr = P->grr = P->gpp = P->grp = P->gppp = P->grrp = P->grpp = 0.;
    double H;
    eob_ham(nu, r, pphi, prstar, A, dA, &H, &Heff, nullptr, nullptr, nullptr);
    P->Horb = Heff;
  }
  // E = nu H, formed from Heff so that it stays regular as nu -> 0
  P->E = std::sqrt(1. + 2. * nu * (Heff - 1.));

  // s = sqrt(A/B) and its r-derivatives
  const double s = std::sqrt(A / B);
  const double W = dA * B - dB * A;  // B^2 d(A/B)/dr
  P->s = s;
  P->s1 = W / (2. * B * B * s);
  P->s2 = (d2A * B * B - A * B * d2B - 2. * dA * dB * B + 2. * dB * dB * A) / (2. * s * B * B * B) -
          s * W * W / (4. * B * B * A * A);

  // f = A u_c^2 and its r-derivatives
  const double uc = 1. / rc, uc2 = uc * uc, uc3 = uc2 * uc;
  const double w1 = -2. * uc3 * drc;                                // (u_c^2)'
  const double w2 = 6. * uc2 * uc2 * drc * drc - 2. * uc3 * d2rc;  // (u_c^2)''
  P->A1 = dA;
  P->A2 = d2A;
  P->f = A * uc2;
  P->M = dA * uc2 + A * w1;
  P->N = d2A * uc2 + 2. * dA * w1 + A * w2;
}

// Exact time derivatives along
//   dr/dt = s dHeff/dp / E,  dphi/dt = dHeff/dpphi / E,
//   dp/dt = -s dHeff/dr / E + s F_r,  dpphi/dt = F_phi,
// with F_phi, F_r held constant. The energy balance dH/dt = Omega F_phi +
// rdot F_r (H = E/nu) gives dE/dt and d2E/dt2 without differentiating the
// Hamiltonian again. Q = 1/(Horb E) with Q' = -Q qb, Q'' = Q gamma.
void ecc_flow_derivs(const EccFlowPoint &P, double rdot, double Omg, double Fphi, double Fr,
                     EccFlowDerivs *D) {
  const double nu = P.nu, z3 = P.z3, p = P.p, pphi = P.pphi;
  const double s = P.s, s1s = P.s1 / s;
  const double f = P.f, M = P.M, N = P.N, E = P.E, Horb = P.Horb;
  const double p2 = p * p, p3 = p2 * p;
  const double Q = 1. / (Horb * E);
  const double iE = 1. / E;
  const double as = pphi * pphi + z3 * p2 * p2;

  // dp_r*/dt
  const double pdot = -s * (0.5 * Q * (P.A1 + as * M) + pphi * P.gr * iE) + s * Fr;

  // energies: Edot, dHeff/dt, dHorb/dt, qb = d(Horb E)/dt / (Horb E)
  const double P1 = Omg * Fphi + rdot * Fr;
  const double Edot = nu * P1;
  const double Heffdot = E * P1;
  const double gdot = P.gr * rdot + P.gp * pdot;
  const double Horbdot = Heffdot - Fphi * P.g - pphi * gdot;
  const double beta = Horbdot * E + Horb * Edot;
  const double qb = Q * beta;

  // Omega = Q f pphi + g/E
  const double Omgdot =
      Q * (f * (Fphi - pphi * qb) + M * rdot * pphi) + gdot * iE - P.g * Edot * iE * iE;

  // rdot = s (Q I + K), I = p + 2 z3 f p^3, K = pphi g_p/E
  const double I = p + 2. * z3 * f * p3;
  const double Idot = pdot * (1. + 6. * z3 * f * p2) + 2. * z3 * M * rdot * p3;
  const double K = pphi * P.gp * iE;
  const double gpdot = P.grp * rdot + P.gpp * pdot;
  const double Kdot = (Fphi * P.gp + pphi * gpdot) * iE - K * Edot * iE;
  const double r2dot = s * (Q * (Idot - qb * I) + Kdot) + s1s * rdot * rdot;

  // second derivatives of the energies
  const double P2 = Omgdot * Fphi + r2dot * Fr;
  const double E2dot = nu * P2;
  const double Heff2dot = nu * P1 * P1 + E * P2;
  const double grdot = P.grr * rdot + P.grp * pdot;
  const double p2dot =
      s1s * rdot * pdot -
      s * (0.5 * Q *
               ((P.A2 + as * N) * rdot - qb * (P.A1 + as * M) +
                M * (2. * pphi * Fphi + 4. * z3 * p3 * pdot)) +
           (Fphi * P.gr + pphi * grdot) * iE - pphi * P.gr * Edot * iE * iE);
  const double g2dot = P.grr * rdot * rdot + 2. * P.grp * rdot * pdot + P.gpp * pdot * pdot +
                       P.gr * r2dot + P.gp * p2dot;
  const double Horb2dot = Heff2dot - 2. * Fphi * gdot - pphi * g2dot;
  const double beta_dot = Horb2dot * E + 2. * Horbdot * Edot + Horb * E2dot;
  const double gamma = 2. * qb * qb - Q * beta_dot;

  // second derivative of 1/E, times E: 2 (Edot/E)^2 - E2dot/E
  const double iE2fac = 2. * Edot * Edot * iE * iE - E2dot * iE;

  const double Omg2dot =
      Q * (pphi * N * rdot * rdot + pphi * M * r2dot + 2. * M * rdot * (Fphi - pphi * qb) +
           f * (pphi * gamma - 2. * Fphi * qb)) +
      (g2dot - 2. * gdot * Edot * iE + P.g * iE2fac) * iE;

  const double gp2dot = P.grrp * rdot * rdot + 2. * P.grpp * rdot * pdot + P.gppp * pdot * pdot +
                        P.grp * r2dot + P.gpp * p2dot;
  const double gpE_dot = (gpdot - P.gp * Edot * iE) * iE;                           // d(g_p/E)/dt
  const double gpE_2dot = (gp2dot - 2. * gpdot * Edot * iE + P.gp * iE2fac) * iE;  // d2(g_p/E)/dt2
  const double K2dot = 2. * Fphi * gpE_dot + pphi * gpE_2dot;

  const double r3dot =
      s * Q *
          (2. * z3 * p *
               (f * ((3. * p2dot - 6. * pdot * qb + gamma * p) * p + 6. * pdot * pdot) +
                M * (p2 * (r2dot - 2. * rdot * qb) + 6. * p * pdot * rdot) +
                N * rdot * rdot * p2) +
           gamma * p + p2dot - 2. * pdot * qb) +
      s * K2dot + ((3. * r2dot - 2. * s1s * rdot * rdot) * P.s1 + P.s2 * rdot * rdot) * rdot / s;

  D->r2dot = r2dot;
  D->r3dot = r3dot;
  D->Omgdot = Omgdot;
  D->Omg2dot = Omg2dot;
}

}  // namespace

// Radial radiation-reaction force per reduced mass, the 2PN expression of
// Bini & Damour (2012) resummed as a (0,2) Pade approximant in u = 1/r:
//   F_r = (32/3) nu u^4 p_r* / (1 - a u + (a^2 - c) u^2),
//   a = -573/280 - 118/35 nu,  c = (-237433 + 175311 nu + 70794 nu^2)/15120.
// Inputs: r > 0 [M], p_r*; pphi does not enter. Odd in p_r*, 0 at p_r* = 0.
double eob_flx_Fr_ecc_BD(double r, double prstar, double pphi, Dynamics *dyn) {
  const EccNuCoefs &c = ecc_nu_coefs(dyn->nu);
  const double u = 1. / r, u4 = gsl_pow_4(u);
  return 32. / 3. * dyn->nu * u4 * prstar / (1. - c.fr_a * u + c.fr_c2 * u * u);
}

// Ratio of the generic-orbit to the circular Newtonian (2,2) angular-momentum
// flux, Im(I'' conj(I''')) / Im(..)_circ with I = r^2 exp(2 i phi) the
// quadrupole moment, written through the derivatives of r and Omega up to
// the third and second order. Inputs: r > 0, Omg != 0, rdot ... Omg2dot.
// X = 1 for a circular orbit (all derivatives 0); Omg = 0 is undefined.
double Fphi_NewtPref(double r, double Omg, double rdot, double r2dot, double r3dot,
                     double Omgdot, double Omg2dot) {
  const double w = 1. / Omg, u = 1. / r;
  const double w2 = w * w, w3 = w2 * w, w4 = w2 * w2, w5 = w4 * w;
  const double u2 = u * u, u3 = u2 * u, u4 = u2 * u2;
  const double rdot2 = rdot * rdot, rdot3 = rdot2 * rdot;
  return 1. + 4. * w2 * u2 * rdot2 - 2. * w2 * u * r2dot + 0.75 * w4 * Omgdot * Omgdot +
         0.75 * w4 * u2 * r2dot * r2dot + 0.75 * w4 * u4 * rdot2 * rdot2 - 0.25 * w3 * Omg2dot +
         3. * w3 * u * rdot * Omgdot + 0.125 * w5 * u2 * Omg2dot * rdot2 +
         0.125 * w5 * u * Omg2dot * r2dot + 0.75 * w5 * u3 * rdot3 * Omgdot +
         0.375 * w5 * u2 * rdot * Omgdot * r2dot - 0.125 * w5 * u * Omgdot * r3dot -
         0.5 * w4 * u2 * rdot * r3dot;
}

// Non-circular factor X of the (2,2) flux at (r, p_r*, p_phi).
// Inputs: Omg = dphi/dt and rdot = dr/dt of the equations of motion, Fphi
// the quasi-circular azimuthal force, Fr the radial force. The derivatives
// r'', r''', Omega', Omega'' are exact time derivatives along the flow with
// F_phi and F_r held constant (nonspinning: with the d2B = 0 of the
// nonspinning metric; spinning: all spin-orbit terms of G_S, G_S* kept, with
// the centrifugal radius and the true d2B of the spinning metric). Two
// passes: the first with F_phi = Fphi gives X1, the second with F_phi =
// Fphi X1 gives X, the factor returned. Writes rdot, r2dot, r3dot, Omegadot,
// Omega2dot of the second pass into dyn and zeroes r4dot, r5dot, Omega3dot,
// Omega4dot.
double eob_flx_Fphi_ecc(double r, double prstar, double pphi, double Omg, double rdot,
                        double Fphi, double Fr, Dynamics *dyn) {
  EccFlowPoint P;
  ecc_flow_point(r, prstar, pphi, dyn, &P);

  EccFlowDerivs D;
  ecc_flow_derivs(P, rdot, Omg, Fphi, Fr, &D);
  const double X1 = Fphi_NewtPref(r, Omg, rdot, D.r2dot, D.r3dot, D.Omgdot, D.Omg2dot);

  ecc_flow_derivs(P, rdot, Omg, Fphi * X1, Fr, &D);
  const double X = Fphi_NewtPref(r, Omg, rdot, D.r2dot, D.r3dot, D.Omgdot, D.Omg2dot);

  dyn->rdot = rdot;
  dyn->r2dot = D.r2dot;
  dyn->r3dot = D.r3dot;
  dyn->Omegadot = D.Omgdot;
  dyn->Omega2dot = D.Omg2dot;
  dyn->r4dot = 0.;
  dyn->r5dot = 0.;
  dyn->Omega3dot = 0.;
  dyn->Omega4dot = 0.;
  return X;
}

// Azimuthal and radial radiation-reaction forces of a generic (eccentric or
// hyperbolic) orbit.
// Inputs as eob_flx_Flux_s (x = (r_omega Omega)^2, Omega, r_omega, E = nu H,
// Heff, jhat, r, pr_star, ddotr for the NQC factor) plus pphi and rdot =
// dr/dt. Outputs: *Fphi, the quasi-circular force with its (2,2) term
// multiplied by the non-circular factor of eob_flx_Fphi_ecc; *Fr, the radial
// force of eob_flx_Fr_ecc_BD. Writes the orbit's time derivatives into dyn.
void eob_flx_Flux_ecc(double x, double Omega, double r_omega, double E, double Heff,
                      double jhat, double r, double pr_star, double pphi, double rdot,
                      double ddotr, double *Fphi, double *Fr, Dynamics *dyn) {
  double term[KMAX], horizon;
  flx_terms(x, Omega, E, Heff, jhat, r, pr_star, ddotr, dyn, term, &horizon);
  const double pref = -6.4 * dyn->nu * gsl_pow_int(r_omega, 4) * gsl_pow_int(Omega, 5);
  const double Fphi0 = pref * flx_sum(term, horizon, 1.);

  const double Fr_ = eob_flx_Fr_ecc_BD(r, pr_star, pphi, dyn);
  *Fr = Fr_;

  const double X = eob_flx_Fphi_ecc(r, pr_star, pphi, Omega, rdot, Fphi0, Fr_, dyn);
  *Fphi = pref * flx_sum(term, horizon, X);
}
