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

// Per-nu weights CNlm p_n(nu)^2 and the power n + 3 of x of each multipole,
// refreshed whenever nu changes (once per run in practice), so the hot path
// computes no nu-only quantity twice.
static thread_local double flx_nu = -1.;
static thread_local double flx_wN[KMAX];
static thread_local int flx_pow[KMAX];
static thread_local double flx_1m2nu_sq;  // (1 - 2 nu)^2
static thread_local double flx_aH;        // 1 - 4 nu + 2 nu^2 = X1^4 + X2^4
static thread_local double flx_cH22;      // 1PN coefficient of rho_H22

static void flx_set_nu(double nu) {
  if (nu == flx_nu) return;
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
    flx_pow[k] = n + 3;
  }
  flx_1m2nu_sq = gsl_pow_2(1. - 2. * nu);
  flx_aH = 1. - 4. * nu + 2. * nu2;
  flx_cH22 = (4. - 21. * nu + 27. * nu2 - 8. * nu3) / (4. * flx_aH);
  flx_nu = nu;
}

// Newtonian flux weights N_lm = CNlm p_n(nu)^2 x^(n+3) of the 35 multipoles
// (N_22 = 32/5 x^5). x = v_phi^2 > 0, nu in (0, 1/4]. Output: Nlm[35].
void eob_flx_FlmNewt(double x, double nu, double *Nlm) {
  flx_set_nu(nu);
  // x^5 .. x^12 by successive multiplication
  double xp[13];
  xp[5] = gsl_pow_5(x);
  for (int j = 6; j <= 12; j++) xp[j] = xp[j - 1] * x;
  for (int k = 0; k < KMAX; k++) Nlm[k] = flx_wN[k] * xp[flx_pow[k]];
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
  static thread_local double c_X1 = NAN, c_X2 = NAN, c_chi1 = NAN, c_chi2 = NAN;
  static thread_local double c4 = 0., c52 = 0.;
  if (X1 != c_X1 || X2 != c_X2 || chi1 != c_chi1 || chi2 != c_chi2) {
    const double d1 = 1. + 3. * chi1 * chi1;
    const double d2 = 1. + 3. * chi2 * chi2;
    c4 = 0.5 * (1. + std::sqrt(1. - chi1 * chi1)) * d1 * gsl_pow_4(X1) +
         0.5 * (1. + std::sqrt(1. - chi2 * chi2)) * d2 * gsl_pow_4(X2);
    c52 = 0.25 * chi1 * d1 * gsl_pow_3(X1) + 0.25 * chi2 * d2 * gsl_pow_3(X2);
    c_X1 = X1;
    c_X2 = X2;
    c_chi1 = chi1;
    c_chi2 = chi2;
  }
  const double v5 = gsl_pow_2(x) * std::sqrt(x);
  return gsl_pow_4(x) * c4 - v5 * c52;
}

// Azimuthal radiation-reaction force of a quasi-circular orbit.
// Inputs: x = v_phi^2 = (r_omega Omega)^2 > 0, Omega the orbital frequency,
// r_omega the radius of the orbital velocity, E = nu H the real energy per
// total mass (argument of the tail), Heff the effective energy, jhat =
// pphi / (r_omega v_phi), and r, pr_star, ddotr for the NQC factor of
// (2,2). The binary (nu, X1, X2, chi1, chi2, a1, a2, C_Q1, C_Q2, use_spins,
// use_tidal and the tidal constants) comes from `dyn`; use_flm and
// nqc_coefs_flx from EOBPars; the NQC coefficients from NQC->flx.
// With spins the odd-m amplitudes of (2,1), (3,1), (3,3), (4,1), (4,3) (and
// (5,5) in the HM family) carry X1 - X2 themselves, so their weights drop
// the factor (1 - 4 nu); with tides and no spins the same holds for (2,1),
// (3,1), (3,3), whose point-mass amplitudes are then multiplied by X1 - X2
// here. With tides the horizon term is left out (neutron stars absorb
// nothing at this order).
// Returns F_phi < 0. No allocation, no checks.
double eob_flx_Flux_s(double x, double Omega, double r_omega, double E, double Heff,
                      double jhat, double r, double pr_star, double ddotr, Dynamics *dyn) {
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
  if (EOBPars->nqc_coefs_flx != NQC_FLX_NONE) {
    Waveform_lm_t hnqc;
    eob_wav_hlmNQC(nu, r, pr_star, Omega, ddotr, NQC->flx, &hnqc);
    n22 = hnqc.ampli[FLX_K22];
  }

  // Flux amplitudes: source (Heff even parity, jhat odd parity) |T| f
  for (int k = 0; k < KMAX; k++) {
    const double source = ((LINDEX[k] + MINDEX[k]) % 2) ? jhat : Heff;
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

  // Sum normalised to the Newtonian (2,2) flux, smallest terms first
  const double N22 = Nlm[FLX_K22];
  double Fhat = 0.;
  for (int k = KMAX - 1; k >= 0; k--) Fhat += hlm[k] * hlm[k] * Nlm[k] / N22;

  if (!use_tidal) {
    if (use_spins)
      Fhat += eob_flx_HorizonFlux_s(x, Heff, jhat, nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2);
    else
      Fhat += eob_flx_HorizonFlux(x, Heff, jhat, nu);
  }

  return -6.4 * nu * gsl_pow_int(r_omega, 4) * gsl_pow_int(Omega, 5) * Fhat;
}

// Same computation as eob_flx_Flux_s (spin terms are selected by
// dyn->use_spins inside).
double eob_flx_Flux(double x, double Omega, double r_omega, double E, double Heff, double jhat,
                    double r, double pr_star, double ddotr, Dynamics *dyn) {
  return eob_flx_Flux_s(x, Omega, r_omega, E, Heff, jhat, r, pr_star, ddotr, dyn);
}
