// Waveform: the factorised inspiral-plunge multipoles
//
//   h_lm = h_lm^(N) * S_eff * T_lm * exp(i delta_lm) * f_lm (* NQC),
//
// l = 2..8, m = 1..l (Damour, Iyer & Nagar 2009, PRD 79 064004,
// arXiv:0811.2069; Pan et al. 2011, PRD 83 064003, arXiv:1006.0431;
// Nagar et al. 2020, PRD 102 024077, arXiv:2001.09082 for the higher
// multipoles). This file holds the Newtonian factors h_lm^(N), the resummed
// amplitude corrections f_lm = rho_lm^l (orbital and spin-dependent), the
// tail factors T_lm, the residual phases delta_lm and the tidal terms, their
// assembly into h_lm at each instant, the next-to-quasi-circular (NQC)
// corrections determined at merger and the attachment of the ringdown.
//
// Per-run caches of mass-ratio-only coefficients are `static thread_local`:
// every hot-path function here (called at each right-hand-side evaluation
// through the flux, and at each stored sample) allocates nothing and computes
// nothing that depends on nu alone more than once per run.
#include "Orvalis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_result.h>

// ===========================================================================
// Newtonian multipoles
// ===========================================================================

// Constant prefactor of h_lm^(N), written c_lm e^{i theta_lm}: modulus
// c_lm = |n_lm^(eps)| |Y^{l-eps,-m}(pi/2, 0)| of Damour, Iyer & Nagar 2009,
// Sec. II (normalisation times the scalar harmonic in the orbital plane);
// (2,2) is 8 sqrt(pi/5). The mass-ratio factor and v^(l+eps) multiply it.
static const double ChlmNewt_ampli[KMAX] = {
    2.1137745587232057,     6.341323676169617,     0.1412325034218127,
    1.7864655618418102,     4.9229202032627635,    0.023872650234580958,
    0.2250735048768909,     1.7053495827316825,    4.763908164911493,
    0.001122165903318321,   // k = 9
    0.06333806741197714,    0.2945348827200268,    1.755276012972272,
    5.0817902739730565,     0.00014954736544380072, 0.005296595280255638,
    0.10342548105284892,    0.3713362832603404,    1.8983258440274462,
    5.727111757630886,      // k = 19
    5.184622059790144e-06,  0.0012191691413436815, 0.011783593824950922,
    0.14639129995388936,    0.4653654097044924,    2.125638973894669,
    6.685178460621457,      5.544857791513756e-07, 7.634733312508374e-05,
    0.0035325099828546302,  // k = 29
    0.020498882180040177,   0.19579402814926014,   0.5845710157781496,
    2.442078999663557,      7.9955401278763745,
};

// Argument theta_lm of the same prefactor: an exact multiple of pi/2.
static const double ChlmNewt_phase[KMAX] = {
    3. * Pi / 2., Pi,           3. * Pi / 2., 0.,           Pi / 2.,      //  0: (2,1)..(3,3)
    Pi / 2.,      0.,           3. * Pi / 2., Pi,                         //  5: (4,1)..(4,4)
    Pi / 2.,      Pi,           3. * Pi / 2., 0.,           Pi / 2.,      //  9: (5,1)..(5,5)
    3. * Pi / 2., Pi,           Pi / 2.,      0.,           3. * Pi / 2., // 14: (6,1)..(6,5)
    Pi,                                                                   // 19: (6,6)
    3. * Pi / 2., 0.,           Pi / 2.,      Pi,           3. * Pi / 2., // 20: (7,1)..(7,5)
    0.,           Pi / 2.,                                                // 25: (7,6), (7,7)
    3. * Pi / 2., 0.,           Pi / 2.,      Pi,           3. * Pi / 2., // 27: (8,1)..(8,5)
    0.,           Pi / 2.,      Pi,                                       // 32: (8,6)..(8,8)
};

// Mass-ratio factors of the Newtonian multipoles, with s = sqrt(1 - 4 nu) =
// X1 - X2. p_n(nu) belongs to n = l + eps (Damour, Iyer & Nagar 2009, Sec. II); NEWT_P5NOS is
// p_5 without the factor s, used where f_lm carries the mass asymmetry.
enum {
  NEWT_P2,     // 1
  NEWT_P3,     // s
  NEWT_P4,     // 3 nu - 1
  NEWT_P5,     // (2 nu - 1) s
  NEWT_P6,     // 1 - 5 nu + 5 nu^2
  NEWT_P7,     // (1 - 4 nu + 3 nu^2) s
  NEWT_P8,     // 7 nu^3 - 14 nu^2 + 7 nu - 1
  NEWT_P9,     // (4 nu^3 - 10 nu^2 + 6 nu - 1) s
  NEWT_P3NOS,  // 1 (p_3 without s)
  NEWT_P5NOS,  // 2 nu - 1
  NEWT_NP
};

// The factors for the nu of the last call; a run has one nu, so they are
// computed once per run (and again only when nu changes).
static thread_local double newt_nu_cached = NAN;
static thread_local double newt_p[NEWT_NP];

static const double *newt_mass_factors(double nu) {
  if (!(nu == newt_nu_cached)) {
    const double s = std::sqrt(1. - 4. * nu);
    const double nu2 = nu * nu, nu3 = nu2 * nu;
    newt_p[NEWT_P2] = 1.;
    newt_p[NEWT_P3] = s;
    newt_p[NEWT_P4] = 3. * nu - 1.;
    newt_p[NEWT_P5] = (2. * nu - 1.) * s;
    newt_p[NEWT_P6] = 1. - 5. * nu + 5. * nu2;
    newt_p[NEWT_P7] = (1. - 4. * nu + 3. * nu2) * s;
    newt_p[NEWT_P8] = 7. * nu3 - 14. * nu2 + 7. * nu - 1.;
    newt_p[NEWT_P9] = (4. * nu3 - 10. * nu2 + 6. * nu - 1.) * s;
    newt_p[NEWT_P3NOS] = 1.;
    newt_p[NEWT_P5NOS] = 2. * nu - 1.;
    newt_nu_cached = nu;
  }
  return newt_p;
}

// n = l + eps, the power of v of multipole k (eps = (l + m) mod 2).
static const int newt_n[KMAX] = {
    3, 2, 3, 4, 3, 5, 4, 5, 4, 5,  //  0
    6, 5, 6, 5, 7, 6, 7, 6, 7, 6,  // 10
    7, 8, 7, 8, 7, 8, 7, 9, 8, 9,  // 20
    8, 9, 8, 9, 8,                 // 30
};

// Mass-ratio factor of multipole k in eob_wav_hlmNewt_v1: p_n with n = l + eps.
static const int newt_fac_v1[KMAX] = {
    NEWT_P3, NEWT_P2, NEWT_P3, NEWT_P4, NEWT_P3, NEWT_P5, NEWT_P4, NEWT_P5, NEWT_P4,
    NEWT_P5,  //  9
    NEWT_P6, NEWT_P5, NEWT_P6, NEWT_P5, NEWT_P7, NEWT_P6, NEWT_P7, NEWT_P6, NEWT_P7,
    NEWT_P6,  // 19
    NEWT_P7, NEWT_P8, NEWT_P7, NEWT_P8, NEWT_P7, NEWT_P8, NEWT_P7, NEWT_P9, NEWT_P8,
    NEWT_P9,  // 29
    NEWT_P8, NEWT_P9, NEWT_P8, NEWT_P9, NEWT_P8,
};

// Fills ampli[k] = ChlmNewt_ampli[k] * p[fac[k]] * v^n and
// phase[k] = ChlmNewt_phase[k] - m phi for the multipoles k0 <= k < k1.
static void newt_circular(double v, double phi, const double *p, const int *fac, int k0, int k1,
                          Waveform_lm_t *h) {
  double vn[10];
  vn[0] = 1.;
  for (int i = 1; i < 10; i++) vn[i] = vn[i - 1] * v;
  for (int k = k0; k < k1; k++) {
    h->ampli[k] = ChlmNewt_ampli[k] * p[fac[k]] * vn[newt_n[k]];
    h->phase[k] = ChlmNewt_phase[k] - MINDEX[k] * phi;
  }
}

// Newtonian multipoles of a quasi-circular orbit with one velocity v = r Omega
// for all multipoles (Damour, Iyer & Nagar 2009, Sec. II).
// Inputs: r the radius that defines the orbital velocity (r_omega), Omega the
// orbital frequency, phi the orbital phase, nu in (0, 1/4].
// Output: hlmNewt->ampli[k] (signed: it keeps the sign of p_n, e.g. 3 nu - 1 <
// 0) and hlmNewt->phase[k] = theta_lm - m phi for all 35 k; time, freq and
// kmask are left alone. No failure (nu > 1/4 gives NaN where s enters).
void eob_wav_hlmNewt_v1(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt) {
  newt_circular(r * Omega, phi, newt_mass_factors(nu), newt_fac_v1, 0, KMAX, hlmNewt);
}

// Per-multipole recipe of eob_wav_hlmNewt_HM for l <= 5: amplitude factor
// p * h^hpow * vO^opow with h = r Omega and vO = |Omega|^(1/3), the Kepler
// velocity. The odd-m multipoles here carry no factor s: their f_lm
// carries the mass asymmetry.
struct newt_hm_recipe {
  int fac, hpow, opow;
};
static const newt_hm_recipe newt_hm[14] = {
    {NEWT_P3NOS, 3, 0},  // (2,1)
    {NEWT_P2, 2, 0},     // (2,2)
    {NEWT_P3NOS, 0, 3},  // (3,1)
    {NEWT_P4, 2, 2},     // (3,2)
    {NEWT_P3NOS, 1, 2},  // (3,3)
    {NEWT_P5NOS, 0, 5},  // (4,1)
    {NEWT_P4, 1, 3},     // (4,2)
    {NEWT_P5NOS, 2, 3},  // (4,3)
    {NEWT_P4, 2, 2},     // (4,4)
    {NEWT_P5NOS, 5, 0},  // (5,1)
    {NEWT_P6, 6, 0},     // (5,2)
    {NEWT_P5NOS, 5, 0},  // (5,3)
    {NEWT_P6, 6, 0},     // (5,4)
    {NEWT_P5NOS, 1, 4},  // (5,5)
};

// Newtonian multipoles of a quasi-circular orbit in which some l <= 5 factors
// use the Kepler velocity vO = |Omega|^(1/3) in place of h = r Omega (Nagar et
// al. 2020, arXiv:2001.09082, Sec. II); l >= 6 as eob_wav_hlmNewt_v1.
// Inputs and outputs as eob_wav_hlmNewt_v1. For Omega < 0 the factor vO^n
// stands for the principal complex cube root of Omega raised to n, whose
// argument n pi/3 is added to the phase. No failure.
void eob_wav_hlmNewt_HM(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt) {
  const double *p = newt_mass_factors(nu);
  const double h = r * Omega;
  const double vO = std::cbrt(std::fabs(Omega));
  double hn[7], vOn[6];
  hn[0] = 1.;
  for (int i = 1; i < 7; i++) hn[i] = hn[i - 1] * h;
  vOn[0] = 1.;
  for (int i = 1; i < 6; i++) vOn[i] = vOn[i - 1] * vO;
  for (int k = 0; k < 14; k++) {
    const newt_hm_recipe &c = newt_hm[k];
    hlmNewt->ampli[k] = ChlmNewt_ampli[k] * p[c.fac] * hn[c.hpow] * vOn[c.opow];
    hlmNewt->phase[k] = ChlmNewt_phase[k] - MINDEX[k] * phi;
  }
  newt_circular(h, phi, p, newt_fac_v1, 14, KMAX, hlmNewt);
  if (Omega < 0.) {
    for (int k = 0; k < 14; k++) hlmNewt->phase[k] += newt_hm[k].opow * (Pi / 3.);
  }
}

// ---------------------------------------------------------------------------
// Non-circular Newtonian multipoles
// ---------------------------------------------------------------------------
//
// The generalised Newtonian multipole is the l-th time derivative of the
// leading mass (Q = r^l) or current (Q = r^(l+1) Omega) moment along the
// orbit, N_lm = e^{i m phi} (d/dt)^l [Q e^{-i m phi}] / (-i m)^l (Chiaramello
// & Nagar 2020, PRD 101 101501, arXiv:2001.11736; Nagar, Bonino &
// Rettegno 2021, arXiv:2101.08624). It is evaluated exactly as truncated
// Taylor series ("jets") in time around the current instant: with the jets of
// r(t), Omega(t) and phi(t) - phi(t0), the chain rule is carried out by series
// multiplication and exponentiation, so N_lm = l! [Q e^{-i m (phi - phi0)}]_l /
// (-i m)^l. For a circular orbit N_lm = (r Omega)^(l + eps).

#define NEWT_JET (6)  // orders 0..5: up to the fifth derivative of (5,5)

// c = a * b truncated at order n (0 <= order <= n).
static inline void newt_jet_mul(const double *a, const double *b, double *c, int n) {
  for (int k = 0; k <= n; k++) {
    double s = 0.;
    for (int j = 0; j <= k; j++) s += a[j] * b[k - j];
    c[k] = s;
  }
}

// The ten generalised multipoles: index k, l, m, current (1) or mass (0)
// type, and the index into newt_p of q_lm (their mass asymmetry, when odd,
// lives in f_lm).
struct newt_ecc_mode {
  int k, l, m, current, fac;
};
static const newt_ecc_mode newt_ecc_modes[10] = {
    {0, 2, 1, 1, NEWT_P3NOS}, {1, 2, 2, 0, NEWT_P2},    {2, 3, 1, 0, NEWT_P3NOS},
    {3, 3, 2, 1, NEWT_P4},    {4, 3, 3, 0, NEWT_P3NOS}, {5, 4, 1, 1, NEWT_P5NOS},
    {6, 4, 2, 0, NEWT_P4},    {7, 4, 3, 1, NEWT_P5NOS}, {8, 4, 4, 0, NEWT_P4},
    {13, 5, 5, 0, NEWT_P5NOS},
};

// Mass-ratio factor of the 25 circular multipoles of the non-circular
// variants: as eob_wav_hlmNewt_v1, but (5,1) and (5,3) without s. Entries of
// the ten generalised multipoles are unused.
static const int newt_fac_ecc[KMAX] = {
    NEWT_P3NOS, NEWT_P2, NEWT_P3NOS, NEWT_P4, NEWT_P3NOS, NEWT_P5NOS, NEWT_P4, NEWT_P5NOS,
    NEWT_P4,    NEWT_P5NOS,  //  9
    NEWT_P6,    NEWT_P5NOS, NEWT_P6, NEWT_P5NOS, NEWT_P7, NEWT_P6, NEWT_P7, NEWT_P6, NEWT_P7,
    NEWT_P6,  // 19
    NEWT_P7,    NEWT_P8, NEWT_P7, NEWT_P8, NEWT_P7, NEWT_P8, NEWT_P7, NEWT_P9, NEWT_P8,
    NEWT_P9,  // 29
    NEWT_P8,    NEWT_P9, NEWT_P8, NEWT_P9, NEWT_P8,
};

// Shared body of the two non-circular variants. C in [0, 1] weighs the
// non-circular part of the ten generalised multipoles (C = 1: full).
static void newt_ecc(const Dynamics *dyn, double C, Waveform_lm_t *h) {
  const double *p = newt_mass_factors(dyn->nu);
  const double r = dyn->r, Omg = dyn->Omg, phi = dyn->phi;
  const double v = dyn->r_omega * Omg;  // the circular velocity
  const double rw = r * Omg;

  // The 25 circular multipoles (those with l <= 5 are overwritten below).
  newt_circular(v, phi, p, newt_fac_ecc, 9, KMAX, h);

  // Jets (Taylor coefficients f^(k)/k!) of r, Omega and phi - phi0.
  double rj[NEWT_JET] = {r, dyn->rdot, dyn->r2dot / 2., dyn->r3dot / 6., dyn->r4dot / 24.,
                         dyn->r5dot / 120.};
  const double wj[NEWT_JET] = {Omg, dyn->Omegadot, dyn->Omega2dot / 2., dyn->Omega3dot / 6.,
                               dyn->Omega4dot / 24., 0.};
  double ph[NEWT_JET];
  ph[0] = 0.;
  for (int k = 1; k < NEWT_JET; k++) ph[k] = wj[k - 1] / k;

  // Powers r^1..r^5 and r^p Omega for the current moments (p = 3, 4, 5).
  double rp[6][NEWT_JET];
  std::memcpy(rp[1], rj, sizeof rj);
  for (int q = 2; q <= 5; q++) newt_jet_mul(rp[q - 1], rj, rp[q], NEWT_JET - 1);
  double rpw[6][NEWT_JET];
  for (int q = 3; q <= 5; q++) newt_jet_mul(rp[q], wj, rpw[q], NEWT_JET - 1);

  // e^{-i m (phi - phi0)} for m = 1..5, from E' = a' E with a = -i m (phi - phi0):
  // k E_k = sum_{j=1..k} j a_j E_{k-j}.
  std::complex<double> E[6][NEWT_JET];
  for (int m = 1; m <= 5; m++) {
    E[m][0] = 1.;
    for (int k = 1; k < NEWT_JET; k++) {
      std::complex<double> s = 0.;
      for (int j = 1; j <= k; j++) s += (double)j * std::complex<double>(0., -m * ph[j]) * E[m][k - j];
      E[m][k] = s / (double)k;
    }
  }

  static const double factorial[6] = {1., 1., 2., 6., 24., 120.};
  for (const newt_ecc_mode &g : newt_ecc_modes) {
    const int l = g.l, m = g.m, n = l + g.current;
    const double *Q = g.current ? rpw[l + 1] : rp[l];
    std::complex<double> s = 0.;
    for (int j = 0; j <= l; j++) s += Q[j] * E[m][l - j];
    // (-i m)^l
    std::complex<double> iml = 1.;
    for (int j = 0; j < l; j++) iml *= std::complex<double>(0., -m);
    const std::complex<double> N = factorial[l] * s / iml;

    double rwn = 1., vn = 1.;
    for (int j = 0; j < n; j++) {
      rwn *= rw;
      vn *= v;
    }
    std::complex<double> Nhat;
    if (g.k == 1) {
      // (2,2): rescale the whole multipole to the circular velocity.
      Nhat = (vn / rwn) * (rwn + C * (N - rwn));
    } else {
      // the others: replace the circular term (r Omega)^n by v^n.
      Nhat = vn + C * (N - rwn);
    }
    h->ampli[g.k] = std::abs(Nhat) * p[g.fac] * ChlmNewt_ampli[g.k];
    h->phase[g.k] = std::atan2(Nhat.imag(), Nhat.real()) - m * phi + ChlmNewt_phase[g.k];
  }
}

// Newtonian multipoles of a generic planar orbit: (2,1), (2,2), (3,1), (3,2),
// (3,3), (4,1), (4,2), (4,3), (4,4), (5,5) from the time derivatives of r and
// Omega (generalised multipoles N_lm above, with the circular term (r Omega)^n
// replaced by v^n, v = r_omega Omega; for (2,2) the whole multipole is scaled
// by (v / (r Omega))^2); the other 25 as circular multipoles in v. No odd
// multipole with l <= 5 carries the factor s.
// Inputs from dyn: r, phi, Omg, r_omega, nu, rdot..r5dot, Omegadot..Omega4dot
// (the caller fills them). Output: ampli (>= 0 up to q_lm's sign for the ten)
// and phase of all 35 multipoles. No checks: Omega = 0 makes (2,2) non-finite.
void eob_wav_hlmNewt_ecc(Dynamics *dyn, Waveform_lm_t *hlmNewt) { newt_ecc(dyn, 1., hlmNewt); }

// As eob_wav_hlmNewt_ecc, with the non-circular part of the ten generalised
// multipoles weighted by C = 1 / (1 + exp(alpha (t - (t_pk - Dt0)))), so that
// they go over smoothly to their circular form near merger. alpha =
// EOBPars->alpha_sigmoid_Newt, Dt0 = EOBPars->delta_t0_sigmoid_Newt; t and
// t_pk = tOmg_pk from dyn. Requires EOBPars.
void eob_wav_hlmNewt_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlmNewt) {
  const double alpha = EOBPars->alpha_sigmoid_Newt;
  const double t0 = dyn->tOmg_pk - EOBPars->delta_t0_sigmoid_Newt;
  const double C = 1. / (1. + std::exp(alpha * (dyn->t - t0)));
  newt_ecc(dyn, C, hlmNewt);
}

// ===========================================================================
// Resummed amplitudes f_lm = rho_lm^l
// ===========================================================================
//
// rho_lm is the Taylor polynomial T_lm(x) = 1 + b1 x + ... + b6 x^6 in
// x = v_phi^2 (Damour, Iyer & Nagar 2009, Appendix C, with the 4PN and
// 5PN test-mass terms and the higher-multipole completions of Messina et al.
// 2018, PRD 97 084016, arXiv:1801.02366, and Nagar et al. 2020), or in the
// higher-multipole family a Pade approximant of it.
//
// Cache: b1(nu), b2(nu) and the x-independent part of b3..b6 (which depends
// on nu for (2,2), (3,1), (3,3)) are stored once per run, when the owning
// first-call flag of EOBPars is set; each call adds the logarithmic parts
// E_m = Eulerlog(x, m) and L = ln x.

#define FLM_NCOEF (7)  // x^0 .. x^6

// b1(nu) (column 1) and b2(nu) (column 2) for all 35 multipoles; the same in
// both orbital variants.
static void flm_fill_b12(double nu, double (*c)[FLM_NCOEF]) {
  const double nu2 = nu * nu, nu3 = nu2 * nu, nu4 = nu3 * nu;
  const double c6 = 1. - 5. * nu + 5. * nu2;
  const double c7 = 1. - 4. * nu + 3. * nu2;
  const double d8 = 7. * nu3 - 14. * nu2 + 7. * nu - 1.;
  const double d9 = 4. * nu3 - 10. * nu2 + 6. * nu - 1.;
  const double m3 = 3. * nu - 1., m2 = 2. * nu - 1.;

  // (2,1)
  c[0][1] = -59. / 56. + 23. / 84. * nu;
  c[0][2] = -47009. / 56448. - 10993. / 14112. * nu + 617. / 4704. * nu2;
  // (2,2)
  c[1][1] = -43. / 42. + 55. / 84. * nu;
  c[1][2] = -20555. / 10584. - 33025. / 21168. * nu + 19583. / 42336. * nu2;
  // (3,1)
  c[2][1] = -13. / 18. - 2. / 9. * nu;
  c[2][2] = 101. / 7128. - 1685. / 1782. * nu - 829. / 1782. * nu2;
  // (3,2)
  c[3][1] = (328. - 1115. * nu + 320. * nu2) / (270. * m3);
  c[3][2] = (-1444528. + 8050045. * nu - 4725605. * nu2 - 20338960. * nu3 + 3085640. * nu4) /
            (1603800. * m3 * m3);
  // (3,3)
  c[4][1] = -7. / 6. + 2. / 3. * nu;
  c[4][2] = -6719. / 3960. - 1861. / 990. * nu + 149. / 330. * nu2;
  // (4,1)
  c[5][1] = (602. - 1385. * nu + 288. * nu2) / (528. * m2);
  c[5][2] = -0.36778992787515513;
  // (4,2)
  c[6][1] = (1146. - 3530. * nu + 285. * nu2) / (1320. * m3);
  c[6][2] = -(114859044. - 295834536. * nu - 1204388696. * nu2 + 3047981160. * nu3 +
              379526805. * nu4) /
            (317116800. * m3 * m3);
  // (4,3)
  c[7][1] = (222. - 547. * nu + 160. * nu2) / (176. * m2);
  c[7][2] = -0.9783218202252293;
  // (4,4)
  c[8][1] = (1614. - 5870. * nu + 2625. * nu2) / (1320. * m3);
  c[8][2] = (-511573572. + 2338945704. * nu - 313857376. * nu2 - 6733146000. * nu3 +
             1252563795. * nu4) /
            (317116800. * m3 * m3);
  // (5,1) -- k = 9
  c[9][1] = (319. - 626. * nu + 8. * nu2) / (390. * m2);
  c[9][2] = -0.1047896120973044;
  // (5,2)
  c[10][1] = (-15828. + 84679. * nu - 104930. * nu2 + 21980. * nu3) / (13650. * c6);
  c[10][2] = -0.4629337197600934;
  // (5,3)
  c[11][1] = (375. - 850. * nu + 176. * nu2) / (390. * m2);
  c[11][2] = -0.5788010707241477;
  // (5,4)
  c[12][1] = (-17448. + 96019. * nu - 127610. * nu2 + 33320. * nu3) / (13650. * c6);
  c[12][2] = -1.0442142414362194;
  // (5,5)
  c[13][1] = (487. - 1298. * nu + 512. * nu2) / (390. * m2);
  c[13][2] = -1.5749727622804546;
  // (6,1)
  c[14][1] = (-161. + 694. * nu - 670. * nu2 + 124. * nu3) / (144. * c7);
  c[14][2] = -0.29175486850885135;
  // (6,2)
  c[15][1] = (-74. + 378. * nu - 413. * nu2 + 49. * nu3) / (84. * c6);
  c[15][2] = -0.24797525070634313;
  // (6,3)
  c[16][1] = (-169. + 742. * nu - 750. * nu2 + 156. * nu3) / (144. * c7);
  c[16][2] = -0.5605554442947213;
  // (6,4)
  c[17][1] = (-86. + 462. * nu - 581. * nu2 + 133. * nu3) / (84. * c6);
  c[17][2] = -0.7228451986855349;
  // (6,5)
  c[18][1] = (-185. + 838. * nu - 910. * nu2 + 220. * nu3) / (144. * c7);
  c[18][2] = -1.0973940686333457;
  // (6,6) -- k = 19
  c[19][1] = (-106. + 602. * nu - 861. * nu2 + 273. * nu3) / (84. * c6);
  c[19][2] = -1.5543111183867486;
  // (7,1)
  c[20][1] = (-618. + 2518. * nu - 2083. * nu2 + 228. * nu3) / (714. * c7);
  c[20][2] = -0.1508235111143767;
  // (7,2)
  c[21][1] = (16832. - 123489. * nu + 273924. * nu2 - 190239. * nu3 + 32760. * nu4) /
             (14994. * d8);
  c[21][2] = -0.351319484450667;
  // (7,3)
  c[22][1] = (-666. + 2806. * nu - 2563. * nu2 + 420. * nu3) / (714. * c7);
  c[22][2] = -0.37187416047628863;
  // (7,4)
  c[23][1] = (17756. - 131805. * nu + 298872. * nu2 - 217959. * nu3 + 41076. * nu4) /
             (14994. * d8);
  c[23][2] = -0.6473746896670599;
  // (7,5)
  c[24][1] = (-762. + 3382. * nu - 3523. * nu2 + 804. * nu3) / (714. * c7);
  c[24][2] = -0.8269193364414116;
  // (7,6)
  c[25][1] = (2144. - 16185. * nu + 37828. * nu2 - 29351. * nu3 + 6104. * nu4) / (1666. * d8);
  c[25][2] = -1.1403265020692532;
  // (7,7)
  c[26][1] = (-906. + 4246. * nu - 4963. * nu2 + 1380. * nu3) / (714. * c7);
  c[26][2] = -1.5418467934923434;
  // (8,1)
  c[27][1] = (20022. - 126451. * nu + 236922. * nu2 - 138430. * nu3 + 21640. * nu4) /
             (18240. * d9);
  c[27][2] = -0.26842133517043704;
  // (8,2)
  c[28][1] = (2462. - 17598. * nu + 37119. * nu2 - 22845. * nu3 + 3063. * nu4) / (2736. * d8);
  c[28][2] = -0.2261796441029474;
  // (8,3) -- k = 29
  c[29][1] = (20598. - 131059. * nu + 249018. * nu2 - 149950. * nu3 + 24520. * nu4) /
             (18240. * d9);
  c[29][2] = -0.4196774909106648;
  // (8,4)
  c[30][1] = (2666. - 19434. * nu + 42627. * nu2 - 28965. * nu3 + 4899. * nu4) / (2736. * d8);
  c[30][2] = -0.47652059150068155;
  // (8,5)
  c[31][1] = (4350. - 28055. * nu + 54642. * nu2 - 34598. * nu3 + 6056. * nu4) / (3648. * d9);
  c[31][2] = -0.7220789990670207;
  // (8,6)
  c[32][1] = (1002. - 7498. * nu + 17269. * nu2 - 13055. * nu3 + 2653. * nu4) / (912. * d8);
  c[32][2] = -0.9061610303170207;
  // (8,7)
  c[33][1] = (23478. - 154099. * nu + 309498. * nu2 - 207550. * nu3 + 38920. * nu4) /
             (18240. * d9);
  c[33][2] = -1.175404252991305;
  // (8,8)
  c[34][1] = (3482. - 26778. * nu + 64659. * nu2 - 53445. * nu3 + 12243. * nu4) / (2736. * d8);
  c[34][2] = -1.5337092502821381;
}

// One coefficient b_j (j = 3..6) of multipole k:
//   b_j = c0 + cE E_m + cL L + cL2 L^2,  E_m = Eulerlog(x, m), L = ln x,
// plus, for b3 of (2,2), (3,1), (3,3), a nu-polynomial added when the cache
// is filled. hm = 1 marks the terms present only in the higher-multipole
// family. Multipoles without a row have b3 = ... = b6 = 0.
struct flm_term {
  int k, j, hm;
  double c0, cE, cL, cL2;
};
static const flm_term flm_terms[] = {
    // (2,1)
    {0, 3, 0, 2.9192806270460925, -107. / 105., 0., 0.},
    {0, 4, 0, -1.28235780892213, 6313. / 5880., 0., 0.},
    {0, 5, 0, -3.8466571723355227, 0.8486467106683944, 0., 0.},
    {0, 6, 1, -0.5361453134743557, 0., -1.5600367264240624, 11449. / 88200.},
    // (2,2)
    {1, 3, 0, 12.736034731834051, -428. / 105., 0., 0.},
    {1, 4, 0, -2.4172313935587004, 9202. / 2205., 0., 0.},
    {1, 5, 0, -30.14143102836864, 439877. / 55566., 0., 0.},
    // (3,1)
    {2, 3, 0, 1.9098284139598072, -26. / 63., 0., 0.},
    {2, 4, 0, 0.5368150316615179, 169. / 567., 0., 0.},
    {2, 5, 0, 1.4497991763035063, -0.0058477188106817735, 0., 0.},  // 10
    // (3,2)
    {3, 3, 0, 6.220997955214429, -104. / 63., 0., 0.},
    {3, 4, 0, -3.4527288879001268, 17056. / 8505., 0., 0.},
    {3, 5, 1, -4.527041916522104, 0., 0.7434273758553593, 0.},
    {3, 6, 1, 2.981937332103236, 0., -4.174659406514164, 1352. / 3969.},
    // (3,3)
    {4, 3, 0, 14.10891386831863, -26. / 7., 0., 0.},
    {4, 4, 0, -6.723375314944128, 13. / 3., 0., 0.},
    {4, 5, 0, -29.568699895427518, 87347. / 13860., 0., 0.},
    {4, 6, 1, 4.243421536501654, 0., -18.544715779075535, 169. / 98.},
    // (4,1)
    {5, 3, 0, 0.6981550175535535, -1571. / 6930., 0., 0.},
    {5, 4, 0, -0.7931524512893319, 0.2584672482399755, 0., 0.},  // 20
    {5, 5, 1, -0.7387476952133781, 0., 0.04168816570648404, 0.},
    {5, 6, 1, -0.6064347876689996, 0., -0.07814851722217524, 0.006423857727970282},
    // (4,2)
    {6, 3, 0, 848238724511. / 219761942400., -199276197120. / 219761942400., 0., 0.},
    {6, 4, 0, -0.6621921297263365, 0.787251738160829, 0., 0.},
    {6, 5, 1, 0.06645231153714223, 0., 0.1642172945446263, 0.},
    {6, 6, 1, 4.702094939698349, 0., -1.4492579183627639, 0.10278172364752451},
    // (4,3)
    {7, 3, 0, 8.519456157072423, -1571. / 770., 0., 0.},
    {7, 4, 0, -5.353216984886716, 174381. / 67760., 0., 0.},
    {7, 5, 1, -6.009171404553495, 0., 0.9980153114115813, 0.},
    {7, 6, 1, 4.946612919993593, 0., -6.324527902445177, 0.5203324759655928},  // 30
    // (4,4)
    {8, 3, 0, 15.108111214795123, -12568. / 3465., 0., 0.},
    {8, 4, 0, -8.857121657199649, 4.434988849534304, 0., 0.},
    {8, 5, 1, -14.633690582678764, 0., 2.9256460798810267, 0.},
    {8, 6, 1, 5.370820281253527, 0., -18.028080626090983, 1.6445075783603922},
    // (5,1)
    {9, 3, 0, 0.642701885362399, -1546. / 10725., 0., 0.},
    {9, 4, 0, -0.07651588046467575, 0.11790664036817883, 0., 0.},
    {9, 5, 1, 0.21122562893780544, 0., 0.007552668545567954, 0.},
    {9, 6, 1, 0.6954698480021734, 0., -0.045868829656707945, 0.0025973734113594253},
    // (5,2)
    {10, 3, 0, 2.354458371550237, -6184. / 10725., 0., 0.},
    {10, 4, 1, -0.3626116833872829, 0., 0.3342993826686134, 0.},  // 40
    {10, 5, 1, -1.2210109278350054, 0., 0.13346303603712903, 0.},
    {10, 6, 1, 0.3307525613092741, 0., -0.5563049901981456, 0.041557974581750805},
    // (5,3)
    {11, 3, 0, 5.733973288504755, -4638. / 3575., 0., 0.},
    {11, 4, 0, -1.9573287625526001, 2319. / 1859., 0., 0.},
    {11, 5, 1, -1.2893903635541462, 0., 0.3754516595830205, 0.},
    {11, 6, 1, 5.534516111977199, 0., -2.7581826438099877, 0.21038724632011346},
    // (5,4)
    {12, 3, 0, 10.252052781721588, -24736. / 10725., 0., 0.},
    {12, 4, 1, 0.9710490992022113, 0., 1.474060052767745, 0.},
    {12, 5, 1, -7.1507394017332215, 0., 1.204181047839922, 0.},
    {12, 6, 1, 6.158685718798627, 0., -8.019325343664953, 0.6649275933080129},  // 50
    // (5,5)
    {13, 3, 0, 15.939827047208668, -1546. / 429., 0., 0.},
    {13, 4, 0, -10.272578060123237, 376451. / 83655., 0., 0.},
    {13, 5, 1, -14.6765788895478, 0., 2.837887984248931, 0.},
    {13, 6, 1, 5.945650657963235, 0., -17.987106103978597, 1.623358382099641},
    // (6,1)
    {14, 3, 0, 0.21653486654395454, -901. / 9009., 0., 0.},
    {14, 4, 1, -0.4191005874775984, 0., 0.05590898299231632, 0.},
    {14, 5, 1, -0.5470367600420012, 0., 0.014589362666582032, 0.},
    {14, 6, 1, -0.670468777932017, 0., -0.010612705664941704, 0.001250277515678781},
    // (6,2)
    {15, 3, 0, 1.7942694138754138, -3604. / 9009., 0., 0.},
    {15, 4, 1, 0.11894436114207466, 0., 0.17621003335289048, 0.},  // 60
    {15, 5, 1, -0.020168519020176922, 0., 0.049600555197339365, 0.},
    {15, 6, 1, 1.309213587926891, 0., -0.2999857992501745, 0.020004440250860497},
    // (6,3)
    {16, 3, 0, 4.002558222882566, -901. / 1001., 0., 0.},
    {16, 4, 1, -0.1730141439953753, 0., 11713. / 22176., 0.},
    {16, 5, 1, -1.8598787273050426, 0., 0.25227794970506684, 0.},
    {16, 6, 1, 1.5038409846301928, 0., -1.338879975568653, 0.10127247876998127},
    // (6,4)
    {17, 3, 0, 7.359388663371044, -14416. / 9009., 0., 0.},
    {17, 4, 1, 1.1251294602654682, 0., 0.8191385334242477, 0.},
    {17, 5, 1, -2.526252757555509, 0., 0.5783403476662599, 0.},
    {17, 6, 1, 6.219386619889917, 0., -4.058212416583905, 0.32007104401376796},  // 70
    // (6,5)
    {18, 3, 0, 11.623366217471297, -22525. / 9009., 0., 0.},
    {18, 4, 1, 1.1674823841175552, 0., 1.6060810331643665, 0.},
    {18, 5, 1, -8.03974835627666, 0., 1.3718948493709684, 0.},
    {18, 6, 1, 6.951424091591444, 0., -9.365685783541718, 0.7814234472992382},
    // (6,6)
    {19, 3, 0, 16.645950799433503, -3604. / 1001., 0., 0.},
    {19, 4, 1, 2.5867656736437215, 0., 47753. / 21021., 0.},
    {19, 5, 1, -14.719871717781357, 0., 2.7980705647681527, 0.},
    {19, 6, 1, 6.313182769619637, 0., -18.073907939714612, 1.6203596603197004},
    // (7,1), (7,3), (7,5), (7,7)
    {20, 3, 0, 0.2581280702019663, -0.07355557607658449, 0., 0.},
    {22, 3, 0, 3.0835293524055283, -35844. / 54145., 0., 0.},  // 80
    {24, 3, 0, 8.750589067052443, -59740. / 32487., 0., 0.},
    {26, 3, 0, 17.255875091408523, -11948. / 3315., 0., 0.},
};
static const int flm_nterms = (int)std::size(flm_terms);

// nu-dependent part of b3 of (2,2), (3,1), (3,3).
static void flm_add_b3nu(double nu, double (*c)[FLM_NCOEF]) {
  const double nu2 = nu * nu, nu3 = nu2 * nu;
  c[1][3] += -2.902228713904598 * nu - 1.9301558466099282 * nu2 + 0.2715020968103451 * nu3;
  c[2][3] += -2.5392962422372443 * nu + 174535. / 75816. * nu2 - 0.5813492634480288 * nu3;
  c[4][3] += -2.9238579082803917 * nu - 1.7781727531727531 * nu2 + 12011. / 46332. * nu3;
}

// Per-run cache of one orbital variant: the x-independent part of every
// coefficient, columns 0..6, for the nu it was filled with.
struct flm_cache {
  double c[KMAX][FLM_NCOEF];
  double nu;
  bool filled;
};
static thread_local flm_cache flm_cache_v1, flm_cache_HM;

// Refills `cache` for nu when the first-call flag of the run is set (and
// clears it), or on the very first use. Without a parameter record (helper
// code, tests) the cache follows nu instead.
static void flm_refresh(flm_cache &cache, int flag, int hm, double nu) {
  bool refresh = !cache.filled;
  if (EOBPars) {
    if (EOBPars->firstcall[flag]) {
      refresh = true;
      EOBPars->firstcall[flag] = 0;
    }
  } else if (!(nu == cache.nu)) {
    refresh = true;
  }
  if (!refresh) return;
  for (int k = 0; k < KMAX; k++) {
    cache.c[k][0] = 1.;
    for (int j = 1; j < FLM_NCOEF; j++) cache.c[k][j] = 0.;
  }
  flm_fill_b12(nu, cache.c);
  for (int i = 0; i < flm_nterms; i++) {
    const flm_term &t = flm_terms[i];
    if (t.hm && !hm) continue;
    cache.c[t.k][t.j] = t.c0;
  }
  flm_add_b3nu(nu, cache.c);
  cache.nu = nu;
  cache.filled = true;
}

// ln m, m = 0..7 (entry 0 unused), for the Euler logarithms.
static const double flm_logm[8] = {0.,          0.,          std::log(2.), std::log(3.),
                                   std::log(4.), std::log(5.), std::log(6.), std::log(7.)};

// Coefficients of multipoles k at this x: the cached part plus the
// logarithmic terms, E_m = gamma_E + ln 2 + ln m + (1/2) ln x.
static void flm_coefs_at(const flm_cache &cache, int hm, double x, double (*b)[FLM_NCOEF]) {
  std::memcpy(b, cache.c, sizeof cache.c);
  const double L = std::log(x);
  double E[8];
  for (int m = 1; m < 8; m++) E[m] = EulerGamma_Log2 + flm_logm[m] + 0.5 * L;
  const double L2 = L * L;
  for (int i = 0; i < flm_nterms; i++) {
    const flm_term &t = flm_terms[i];
    if (t.hm && !hm) continue;
    b[t.k][t.j] += t.cE * E[MINDEX[t.k]] + t.cL * L + t.cL2 * L2;
  }
}

// T(x) = sum_{j <= n} c_j x^j (Horner).
static inline double flm_taylor(const double *c, int n, double x) {
  double s = c[n];
  for (int j = n - 1; j >= 0; j--) s = s * x + c[j];
  return s;
}

// Pade approximant P[n/2] of the series c_0 + c_1 x + ... + c_{n+2} x^{n+2}
// (c_0 = 1): denominator 1 + d1 x + d2 x^2 fixed by the orders x^{n+1},
// x^{n+2} (Cramer's rule on c_{n+1} + d1 c_n + d2 c_{n-1} = 0,
// c_{n+2} + d1 c_{n+1} + d2 c_n = 0), numerator coefficients
// c_j + d1 c_{j-1} + d2 c_{j-2}, j = 0..n.
static double flm_pade_n2(const double *c, int n, double x) {
  const double det = c[n] * c[n] - c[n - 1] * c[n + 1];
  const double d1 = (c[n - 1] * c[n + 2] - c[n] * c[n + 1]) / det;
  const double d2 = (c[n + 1] * c[n + 1] - c[n] * c[n + 2]) / det;
  double num = 0.;
  for (int j = n; j >= 0; j--) {
    double a = c[j];
    if (j >= 1) a += d1 * c[j - 1];
    if (j >= 2) a += d2 * c[j - 2];
    num = num * x + a;
  }
  return num / (1. + x * (d1 + x * d2));
}

// f = rho^l, integer power.
static inline double flm_ipow(double rho, int l) {
  double f = rho;
  for (int i = 1; i < l; i++) f *= rho;
  return f;
}

// Orbital residual amplitudes rho_lm = T_lm(x) (polynomial through x^5) and
// f_lm = rho_lm^l for all 35 multipoles (Damour, Iyer & Nagar 2009,
// Appendix C, with their 4PN/5PN test-mass completions).
// Inputs: x = v_phi^2 > 0, nu in (0, 1/4]. Outputs: rholm[35], flm[35]
// (caller-owned). The nu-only coefficients are cached per run through
// EOBPars->firstcall[FIRSTCALL_EOBWAVFLMV1] (cleared here). No failure.
void eob_wav_flm_v1(double x, double nu, double *rholm, double *flm) {
  flm_refresh(flm_cache_v1, FIRSTCALL_EOBWAVFLMV1, 0, nu);
  double b[KMAX][FLM_NCOEF];
  flm_coefs_at(flm_cache_v1, 0, x, b);
  for (int k = 0; k < KMAX; k++) {
    rholm[k] = flm_taylor(b[k], 5, x);
    flm[k] = flm_ipow(rholm[k], LINDEX[k]);
  }
}

// Multipoles Pade-resummed in the higher-multipole family: P[4/2] of the
// polynomial through x^6.
static const bool flm_pade42[KMAX] = {
    false, false, false, true,  true,  true,  false, true,  false, false,  //  0
    true,  true,  true,  false, false, true,  true,  true,  true,  true,   // 10
};  // l = 7, 8: false

// Orbital residual amplitudes of the higher-multipole family (Nagar et al.
// 2020, arXiv:2001.09082; Messina et al. 2018): the Taylor polynomials through
// x^6, Pade-resummed where that improves their strong-field behaviour:
// (2,1) P[5/1]; (3,1) P[3/2] of its x^5 polynomial; (3,2), (3,3), (4,1),
// (4,3), (5,2), (5,3), (5,4), (6,2)..(6,6) P[4/2]; the others (among them
// (2,2)) plain T_lm. f_lm = rho_lm^l. Inputs, outputs and cache as
// eob_wav_flm_v1, with the flag FIRSTCALL_EOBWAVFLMHM. No failure; a
// vanishing Pade denominator (not met in the physical range) gives inf/NaN.
void eob_wav_flm_HM(double x, double nu, double *rholm, double *flm) {
  flm_refresh(flm_cache_HM, FIRSTCALL_EOBWAVFLMHM, 1, nu);
  double b[KMAX][FLM_NCOEF];
  flm_coefs_at(flm_cache_HM, 1, x, b);
  for (int k = 0; k < KMAX; k++) {
    const double *c = b[k];
    double rho;
    if (k == 0) {
      // (2,1): P[5/1], denominator 1 - (b6/b5) x, written over b5.
      const double b1 = c[1], b2 = c[2], b3 = c[3], b4 = c[4], b5 = c[5], b6 = c[6];
      const double num =
          b5 + x * ((b5 * b1 - b6) +
                    x * ((b5 * b2 - b1 * b6) +
                         x * ((b5 * b3 - b2 * b6) + x * ((b5 * b4 - b3 * b6) + x * (b5 * b5 - b4 * b6)))));
      rho = num / (b5 - b6 * x);
    } else if (k == 2) {
      rho = flm_pade_n2(c, 3, x);  // (3,1): P[3/2]
    } else if (flm_pade42[k]) {
      rho = flm_pade_n2(c, 4, x);
    } else {
      rho = flm_taylor(c, 6, x);
    }
    rholm[k] = rho;
    flm[k] = flm_ipow(rho, LINDEX[k]);
  }
}

// ---------------------------------------------------------------------------
// Spin-dependent amplitudes
// ---------------------------------------------------------------------------
//
// Spin-orbit and spin-spin terms of f_lm for spins aligned with the orbital
// angular momentum (Damour & Nagar 2014, PRD 90 044018, arXiv:1406.6913;
// Nagar et al. 2016, PRD 93 044046; Messina et al. 2018; Nagar et al. 2020).
// The odd-m multipoles are written with the mass asymmetry X12 = X1 - X2
// explicit, f = X12 rho^l + (spin terms), so that the spin terms survive for
// equal masses; the circular assembly then drops s from their Newtonian
// factors. Notation: v = sqrt(x), ahat = a1 + a2, a12 = a1 - a2; with the
// spin-induced quadrupoles C_Q1, C_Q2 of neutron stars when tides are on.
//
// Every coefficient below depends on the binary only (nu, X1, X2, a1, a2,
// C_Q1, C_Q2, usetidal), constant along a run: each variant keeps them for
// the inputs of its last call and recomputes them when any input changes.

struct flm_spin_key {
  double nu, X1, X2, a1, a2, C_Q1, C_Q2;
  int usetidal;
};

static inline bool flm_key_same(const flm_spin_key &a, const flm_spin_key &b) {
  return a.nu == b.nu && a.X1 == b.X1 && a.X2 == b.X2 && a.a1 == b.a1 && a.a2 == b.a2 &&
         a.C_Q1 == b.C_Q1 && a.C_Q2 == b.C_Q2 && a.usetidal == b.usetidal;
}

// Coefficients of the SSLO/SSNLO forms and of S22 (shared with the HM
// variant). The suffix _n is the power of v.
struct flm_ss_coefs {
  double X12;
  double c21_1, c21_3, c21_4;                // (2,1): added to X12 rho^2
  double c22_3, c22_4, c22_5, c22_6, c22_7;  // (2,2): added to rho22
  double c31_3, c31_4;                       // (3,1): added to X12 rho^3
  double c32_1;                              // (3,2): added to rho32
  double c33_3, c33_4;                       // (3,3): added to X12 rho^3
  double c4odd_1;                            // (4,1), (4,3): added to X12 rho^4
  double c42_3, c44_3;                       // (4,2), (4,4): added to rho
};

// Leading-order (nlo = 0) or next-to-leading-order (nlo = 1) spin-spin
// coefficients; c22_7 (HM only) is left 0.
static void flm_ss_fill(const flm_spin_key &p, int nlo, flm_ss_coefs &c) {
  const double nu = p.nu, X12 = p.X1 - p.X2, a1 = p.a1, a2 = p.a2;
  const double ahat = a1 + a2, a12 = a1 - a2;
  const double a1s = a1 * a1, a2s = a2 * a2, a1a2 = a1 * a2, ahat2 = ahat * ahat;
  c = flm_ss_coefs{};
  c.X12 = X12;
  c.c21_1 = -1.5 * a12;
  c.c21_3 = (79. / 84. * nu + 110. / 21.) * a12 - 13. / 84. * X12 * ahat;
  c.c22_3 = -0.5 * ahat - X12 * a12 / 6.;
  c.c22_4 = p.usetidal ? 0.5 * (p.C_Q1 * a1s + 2. * a1a2 + p.C_Q2 * a2s) : 0.5 * ahat2;
  c.c22_5 = (-52. / 63. - 19. / 504. * nu) * ahat - (209. / 504. * nu + 50. / 63.) * X12 * a12;
  c.c31_3 = (13. / 2. * nu - 9. / 4.) * a12 + 0.25 * X12 * ahat;
  c.c32_1 = (ahat - X12 * a12) / (3. * (1. - 3. * nu));
  c.c33_3 = (5. / 2. * nu - 0.25) * a12 - 7. / 4. * X12 * ahat;
  c.c4odd_1 = (a12 * (5. - 10. * nu) - 5. * X12 * ahat) / (8. * nu - 4.);
  c.c42_3 = -ahat / 30. - (19. - 39. * nu) / (30. - 90. * nu) * X12 * a12;
  c.c44_3 = -19. / 30. * ahat - (1. - 21. * nu) / (30. - 90. * nu) * X12 * a12;
  if (!nlo) return;

  // Next-to-leading-order spin-spin terms. With C_Q1 = C_Q2 = 1 (black
  // holes) the tidal forms reduce to the others.
  const double Q = p.C_Q1 * a1s + p.C_Q2 * a2s;
  const double Qm = p.C_Q1 * a1s - p.C_Q2 * a2s;
  if (p.usetidal) {
    const double C = 3. * X12 * (a1a2 + 0.5 * Q);
    c.c21_4 = (12. * Q - 9. * a1s + 10. * a1a2 - 9. * a2s) * X12 / 8. - 19. / 8. * (a1s - a2s) - Qm;
    c.c22_6 = (383. / 252. * nu - 85. / 63.) * a1a2 - (2. / 3. + 5. / 18. * nu) * (a1s + a2s) +
              (27. / 56. * nu + 1. / 7.) * Q + 2. / 9. * X12 * (a1s - a2s) + 55. / 84. * X12 * Qm;
    c.c31_4 = -4. * Qm + C;
    c.c33_4 = C;
  } else {
    const double B = 1.5 * ahat2 * X12;
    c.c21_4 = ((3. * a1s + 10. * a1a2 + 3. * a2s) * X12 - 27. * (a1s - a2s)) / 8.;
    c.c22_6 = (442. * X12 * ahat * a12 + (243. * nu - 302.) * ahat2 + 2. * (19. - 70. * nu) * a12 * a12) /
              504.;
    c.c31_4 = -4. * (a1s - a2s) + B;
    c.c33_4 = B;
  }
}

// Shared body of SSLO and SSNLO: overwrite the spin-dependent f_lm.
static void flm_ss_apply(const flm_ss_coefs &c, double x, const double *rholm, double *flm) {
  const double v = std::sqrt(x), v2 = x, v3 = v2 * v, v4 = v2 * v2, v5 = v4 * v, v6 = v4 * v2;
  const double X12 = c.X12;
  const double r21 = rholm[0], r31 = rholm[2], r33 = rholm[4];
  flm[0] = r21 * r21 * X12 + c.c21_1 * v + c.c21_3 * v3 + c.c21_4 * v4;
  const double s22 = rholm[1] + c.c22_3 * v3 + c.c22_4 * v4 + c.c22_5 * v5 + c.c22_6 * v6;
  flm[1] = s22 * s22;
  flm[2] = r31 * r31 * r31 * X12 + c.c31_3 * v3 + c.c31_4 * v4;
  flm[3] = flm_ipow(rholm[3] + c.c32_1 * v, 3);
  flm[4] = r33 * r33 * r33 * X12 + c.c33_3 * v3 + c.c33_4 * v4;
  flm[5] = flm_ipow(rholm[5], 4) * X12 + c.c4odd_1 * v;
  flm[6] = flm_ipow(rholm[6] + c.c42_3 * v3, 4);
  flm[7] = flm_ipow(rholm[7], 4) * X12 + c.c4odd_1 * v;
  flm[8] = flm_ipow(rholm[8] + c.c44_3 * v3, 4);
}

static thread_local flm_spin_key flm_sslo_key = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, -1};
static thread_local flm_ss_coefs flm_sslo_c;
static thread_local flm_spin_key flm_ssnlo_key = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, -1};
static thread_local flm_ss_coefs flm_ssnlo_c;

// Spinning f_lm with leading-order spin-orbit and spin-spin terms (Damour &
// Nagar 2014, arXiv:1406.6913; Nagar et al. 2016): calls eob_wav_flm (the
// orbital variant in force) and then overwrites f_lm of (2,1), (2,2), (3,1),
// (3,2), (3,3), (4,1), (4,2), (4,3), (4,4); rholm stays the orbital one.
// Inputs: x = v_phi^2 > 0, nu, mass fractions X1 >= X2, chi1, chi2 (unused),
// a1 = X1 chi1, a2 = X2 chi2, spin-induced quadrupoles C_Q1, C_Q2 (used when
// usetidal != 0). Outputs: rholm[35], flm[35]. No failure.
void eob_wav_flm_s_SSLO(double x, double nu, double X1, double X2, double chi1, double chi2,
                        double a1, double a2, double C_Q1, double C_Q2, int usetidal,
                        double *rholm, double *flm) {
  eob_wav_flm(x, nu, rholm, flm);
  const flm_spin_key key = {nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal};
  if (!flm_key_same(key, flm_sslo_key)) {
    flm_ss_fill(key, 0, flm_sslo_c);
    flm_sslo_key = key;
  }
  flm_ss_apply(flm_sslo_c, x, rholm, flm);
}

// As eob_wav_flm_s_SSLO, plus the next-to-leading-order spin-spin terms of
// (2,1) and (3,1), (3,3) (order v^4) and (2,2) (v^6 inside rho22) (Nagar et al.
// 2018, PRD 98 104052, arXiv:1806.01772). Same inputs and outputs.
void eob_wav_flm_s_SSNLO(double x, double nu, double X1, double X2, double chi1, double chi2,
                         double a1, double a2, double C_Q1, double C_Q2, int usetidal,
                         double *rholm, double *flm) {
  eob_wav_flm(x, nu, rholm, flm);
  const flm_spin_key key = {nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal};
  if (!flm_key_same(key, flm_ssnlo_key)) {
    flm_ss_fill(key, 1, flm_ssnlo_c);
    flm_ssnlo_key = key;
  }
  flm_ss_apply(flm_ssnlo_c, x, rholm, flm);
}

// Coefficients of the higher-multipole spin forms (powers of v in the
// suffix; d*_ denominators, 1 + ... implied).
struct flm_hm_coefs {
  flm_ss_coefs ss;                    // S22 through v^7 (c22_3..c22_7), X12
  double a12;                         // for (2,1)
  double d1_3, d1_4, d1_5;            // (2,1): D1
  double d2_2, d2_3, d2_4;            // (2,1): D2
  double w31_3, w31_4, w31_5;         // (3,1): W
  double d31_3, d31_4, d31_5;         // (3,1): denominator
  double e32_1, e32_3, e32_5;         // (3,2): added to rho32
  double d33_3, d33_4, d33_5;         // (3,3): denominator
  double w33_3, w33_5;                // (3,3): added term
  double j4_1;                        // (4,1), (4,3): J = X12 + j4_1 v
  double g42_3, g42_5, g42_7, g42_9, g42_9L;  // (4,2)
  double h44_3, h44_5, h44_7;         // (4,4)
  double d55_3, d55_4, w55_3;         // (5,5)
};

static void flm_hm_fill(const flm_spin_key &p, flm_hm_coefs &c) {
  const double nu = p.nu, nu2 = nu * nu, X12 = p.X1 - p.X2, a1 = p.a1, a2 = p.a2;
  const double ahat = a1 + a2, a12 = a1 - a2, ahat2 = ahat * ahat;
  c = flm_hm_coefs{};
  flm_ss_fill(p, 1, c.ss);
  c.ss.c22_7 = (7. / 12. * ahat - 0.25 * X12 * a12) * ahat2;
  c.a12 = a12;

  c.d1_3 = 13. / 84. * ahat;
  c.d1_4 = -(3. * a2 + a1) * (3. * a1 + a2) / 8.;
  c.d1_5 = (14705. / 7056. - 12743. / 7056. * nu) * ahat;
  c.d2_2 = 349. / 252. + 74. / 63. * nu;
  c.d2_3 = -9. / 4. * ahat;
  c.d2_4 = 65969. / 31752. + 89477. / 31752. * nu + 46967. / 31752. * nu2 - 0.5 * ahat2;

  c.w31_3 = 0.25 * a12 * (26. * nu - 9.);
  c.w31_4 = 0.25 * a12 * (-16. * ahat);
  c.w31_5 = 0.25 * a12 * (66. * nu2 - 95. * nu + 9.) / 9.;
  c.d31_3 = -0.25 * ahat;
  c.d31_4 = -1.5 * ahat2;
  c.d31_5 = (13. - 449. * nu) / 36. * ahat;

  const double m3 = 1. - 3. * nu;
  c.e32_1 = (ahat - X12 * a12) / (3. * m3);
  c.e32_3 = ((1793. / 1620. - 2.635802469135802 * nu - 1.8734567901234567 * nu2) * X12 * a12 -
             (0.884567901234568 - 3.41358024691358 * nu + 797. / 324. * nu2) * ahat) /
            (m3 * m3);
  c.e32_5 = -2571199. / 1924560. * ahat - 1844993. / 1924560. * X12 * a12;

  c.d33_3 = 7. / 4. * ahat;
  c.d33_4 = -1.5 * ahat2;
  c.d33_5 = (211. - 127. * nu) / 60. * ahat;
  c.w33_3 = 0.25 * a12 * (10. * nu - 1.);
  c.w33_5 = 0.25 * a12 * (671. * nu - 169. + 182. * nu2) / 15.;

  c.j4_1 = -5. / (4. * (2. * nu - 1.)) * X12 * ahat - 5. / 4. * a12;

  c.g42_3 = -ahat / 30. - (19. - 39. * nu) / (30. - 90. * nu) * X12 * a12;
  c.g42_5 = -219. / 550. * ahat + 92. / 275. * X12 * a12;
  c.g42_7 = -1.245162901492447 * ahat + 0.6414503261889626 * X12 * a12;
  c.g42_9 = -1.3519220653268411 * X12 * a12 - 2.610507662240481 * ahat;
  c.g42_9L = 10697. / 103950. * X12 * a12 - 17581. / 103950. * ahat;

  c.h44_3 = -19. / 30. * ahat - (1. - 21. * nu) / (30. - 90. * nu) * X12 * a12;
  c.h44_5 = -199. / 550. * ahat - 491. / 550. * X12 * a12;
  c.h44_7 = 0.012143034995307722 * X12 * a12 + 1.9942241584173401 * ahat;

  c.d55_3 = 10. / 3. * ahat;
  c.d55_4 = -2.5 * ahat2;
  c.w55_3 = 10. * nu * (1. - 3. * nu) / (3. - 6. * nu) * a12;
}

static thread_local flm_spin_key flm_hm_key = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, -1};
static thread_local flm_hm_coefs flm_hm_c;

// Spinning f_lm of the higher-multipole family (Nagar et al. 2020,
// arXiv:2001.09082; Messina et al. 2018): the odd-m (2,1), (3,1), (3,3),
// (4,1), (4,3), (5,5) as rho^l times X12 over a resummed spin factor plus
// spin-orbit terms; (2,2), (3,2), (4,2), (4,4) with the spin terms added to
// rho. Calls eob_wav_flm (eob_wav_flm_HM in this family) first; the other
// multipoles, among them (5,1) and (5,3) (no X12 here: their Newtonian factor
// keeps it), keep the orbital f_lm. Inputs and outputs as
// eob_wav_flm_s_SSLO. No failure.
void eob_wav_flm_s_HM(double x, double nu, double X1, double X2, double chi1, double chi2,
                      double a1, double a2, double C_Q1, double C_Q2, int usetidal,
                      double *rholm, double *flm) {
  eob_wav_flm(x, nu, rholm, flm);
  const flm_spin_key key = {nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal};
  if (!flm_key_same(key, flm_hm_key)) {
    flm_hm_fill(key, flm_hm_c);
    flm_hm_key = key;
  }
  const flm_hm_coefs &c = flm_hm_c;
  const flm_ss_coefs &s = c.ss;
  const double X12 = s.X12;
  const double v = std::sqrt(x), v2 = x, v3 = v2 * v, v4 = v2 * v2, v5 = v4 * v, v6 = v3 * v3,
               v7 = v6 * v, v9 = v7 * v2;
  const double L = std::log(x);

  // (2,1)
  const double D1 = 1. + c.d1_3 * v3 + c.d1_4 * v4 + c.d1_5 * v5;
  const double D2 = 1. + c.d2_2 * v2 + c.d2_3 * v3 + c.d2_4 * v4;
  flm[0] = rholm[0] * rholm[0] * (X12 / D1 - 1.5 * v * c.a12 / D2);
  // (2,2)
  const double r22 = rholm[1] + s.c22_3 * v3 + s.c22_4 * v4 + s.c22_5 * v5 + s.c22_6 * v6 +
                     s.c22_7 * v7;
  flm[1] = r22 * r22;
  // (3,1)
  const double W31 = c.w31_3 * v3 + c.w31_4 * v4 + c.w31_5 * v5;
  const double D31 = 1. + c.d31_3 * v3 + c.d31_4 * v4 + c.d31_5 * v5;
  flm[2] = flm_ipow(rholm[2], 3) * (W31 + X12 / D31);
  // (3,2)
  flm[3] = flm_ipow(rholm[3] + c.e32_1 * v + c.e32_3 * v3 + c.e32_5 * v5, 3);
  // (3,3)
  const double D33 = 1. + c.d33_3 * v3 + c.d33_4 * v4 + c.d33_5 * v5;
  flm[4] = flm_ipow(rholm[4], 3) * (X12 / D33 + c.w33_3 * v3 + c.w33_5 * v5);
  // (4,1), (4,3)
  const double J = X12 + c.j4_1 * v;
  flm[5] = flm_ipow(rholm[5], 4) * J;
  flm[7] = flm_ipow(rholm[7], 4) * J;
  // (4,2)
  flm[6] = flm_ipow(rholm[6] + c.g42_3 * v3 + c.g42_5 * v5 + c.g42_7 * v7 +
                        (c.g42_9 + c.g42_9L * L) * v9,
                    4);
  // (4,4)
  flm[8] = flm_ipow(rholm[8] + c.h44_3 * v3 + c.h44_5 * v5 + c.h44_7 * v7, 4);
  // (5,5)
  flm[13] = flm_ipow(rholm[13], 5) * (X12 / (1. + c.d55_3 * v3 + c.d55_4 * v4) + c.w55_3 * v3);
}

// ===========================================================================
// Tail factors, residual phases and tidal amplitude corrections of the
// factorised multipoles h_lm = h_lm^N S T_lm e^{i delta_lm} f_lm.
//
// The tail factor T_lm resums the leading logarithms produced when the wave
// scatters off the static curvature of the binary's total mass-energy;
// delta_lm collects the remaining (non-logarithmic) phase of the multipole;
// the tidal terms are the PN amplitude corrections of deformable stars.
// All functions evaluate one instant for the 35 multipoles (k = 0..34).
// ===========================================================================

namespace {

// l! for l = 0..8, exact in double precision.
constexpr double tail_factorial[9] = {1., 1., 2., 6., 24., 120., 720., 5040., 40320.};

// ln m for m = 0..8 (entry 0 unused), so that the fast tail needs one
// logarithm per call: ln(2 m Omega b) = ln(2 Omega b) + ln m.
constexpr double tail_lnm[9] = {0., 0., 0.6931471805599453, 1.0986122886681098,
                                1.3862943611198906, 1.6094379124341003, 1.791759469228055,
                                1.9459101490553132, 2.0794415416798357};

// pi^2 as the residual-phase Pade coefficients were derived with it.
constexpr double tail_Pi2 = 9.869604401089358;

// Index k of the multipole (l, m), l = 2..8, m = 1..l.
constexpr int tail_k(int l, int m) { return (l - 1) * l / 2 - 1 + (m - 1); }

// Fit of the argument of the tail factor,
//   arg T_lm = 2 khat ln(2 m Omega b) - 2 sigma khat (1 + A khat^2 + B khat^3
//              + C khat^4 + D khat^5),
// with sigma = psi(l+1) = H_l - gamma_E the exact linear (small-khat) term of
// arg Gamma(l+1-2i khat) and A..D fitted over the inspiral-plunge range
// (Omega <~ 0.15, H_real ~ 0.95, so khat <~ 0.14 m), where the fit matches
// the exact argument to better than 1e-5 rad modulo 2 pi.
// Unlike the principal value of the log-gamma, the fit is continuous in khat.
struct tail_fit_row {
  double sigma, A, B, C, D;
};
const tail_fit_row tail_fit[] = {
    // 0
    {0.9227843350984671, 0.1113090643348557, 0.0004643273300862, -0.0221835462237291, 0.0058366730167965},  // (2,1)
    {0.9227843350984671, 0.1112593821157397, 0.0009375605440004, -0.0235386333304348, 0.0070452306758401},  // (2,2)
    {1.2561176684318005, 0.0424759238428813, 5.97134489198e-05, -0.0042911639711832, 0.0006914295465364},  // (3,1)
    {1.2561176684318005, 0.0424489015884926, 0.0002551406918111, -0.0047431560217121, 0.0010322294603561},  // (3,2)
    {1.2561176684318005, 0.0424717446800903, 0.0001741036904709, -0.0046577314472149, 0.001005756313565},  // (3,3)
    {1.5061176684318005, 0.0215953972500844, 1.24649041611e-05, -0.0013089557502947, 0.0001394203795507},  // (4,1)
    {1.5061176684318005, 0.0215873812155663, 6.85496215625e-05, -0.001434396820539, 0.0002309706405978},  // (4,2)
    {1.5061176684318005, 0.0215776183122621, 0.000113116040939, -0.0014978542575474, 0.0002596611624417},  // (4,3)
    {1.5061176684318005, 0.0216017621863542, 4.19907542591e-05, -0.0014329302934532, 0.0002409588083156},  // (4,4)
    {1.7061176684318005, 0.0128123696874894, 3.5218982282e-06, -0.0005167994164556, 3.86949167221e-05},  // (5,1)
    // 10
    {1.7061176684318005, 0.0128097056242375, 2.19211271097e-05, -0.0005573939123058, 6.79154947896e-05},  // (5,2)
    {1.7061176684318005, 0.0128038943888768, 4.73186962874e-05, -0.0005921030407223, 8.30199015202e-05},  // (5,3)
    {1.7061176684318005, 0.0128025242617949, 5.24142634057e-05, -0.0005978284714483, 8.50120755064e-05},  // (5,4)
    {1.7061176684318005, 0.0128202485907368, 1.06823372552e-05, -0.0005673965369076, 7.80125513602e-05},  // (5,5)
    {1.8727843350984672, 0.0083762045692408, 1.2237574387e-06, -0.0002409269302708, 1.3303438466e-05},  // (6,1)
    {1.8727843350984672, 0.008375191388614, 8.1742188269e-06, -0.0002561516055118, 2.41813441339e-05},  // (6,2)
    {1.8727843350984672, 0.0083724067460769, 2.01940563214e-05, -0.0002723768586352, 3.11573885555e-05},  // (6,3)
    {1.8727843350984672, 0.008369443596186, 2.95722761753e-05, -0.0002815958312453, 3.40233089866e-05},  // (6,4)
    {1.8727843350984672, 0.0083710364141552, 2.60539631956e-05, -0.0002792078156272, 3.35167900637e-05},  // (6,5)
    {1.8727843350984672, 0.0083834483913443, 1.8994753518e-06, -0.0002646630240693, 3.07571022927e-05},  // (6,6)
    // 20
    {2.01564147795561, 0.0058540393221396, 4.93294299e-07, -0.0001261183503407, 5.3305073331e-06},  // (7,1)
    {2.01564147795561, 0.0058536069384738, 3.4477210351e-06, -0.0001325622938779, 9.914312929e-06},  // (7,2)
    {2.01564147795561, 0.0058522594457692, 9.229440636e-06, -0.0001403198638518, 1.32296989826e-05},  // (7,3)
    {2.01564147795561, 0.0058502436535615, 1.55143073237e-05, -0.0001464084186977, 1.50959309402e-05},  // (7,4)
    {2.01564147795561, 0.0058491157293566, 1.83386499818e-05, -0.0001485971591029, 1.56304390748e-05},  // (7,5)
    {2.01564147795561, 0.0058514875071582, 1.37922469695e-05, -0.0001459023931717, 1.51274875147e-05},  // (7,6)
    {2.01564147795561, 0.0058602498033381, -7.075155453e-07, -0.0001384829633836, 1.39320508803e-05},  // (7,7)
    {2.14064147795561, 0.0042956812356573, 2.223410995e-07, -7.19062974278e-05, 2.3959090314e-06},  // (8,1)
    {2.14064147795561, 0.0042954784390887, 1.6045317657e-06, -7.49128468013e-05, 4.5285807761e-06},  // (8,2)
    {2.14064147795561, 0.0042947951664056, 4.5260028113e-06, -7.88187384314e-05, 6.191897983e-06},  // (8,3)
    // 30
    {2.14064147795561, 0.0042935886137697, 8.2655700107e-06, -8.24202283094e-05, 7.2894226381e-06},  // (8,4)
    {2.14064147795561, 0.0042923691461384, 1.12393599417e-05, -8.46673495936e-05, 7.8251853305e-06},  // (8,5)
    {2.14064147795561, 0.0042922256848799, 1.15758243113e-05, -8.49054394951e-05, 7.8772667984e-06},  // (8,6)
    {2.14064147795561, 0.0042945927126022, 7.6838709956e-06, -8.2926974924e-05, 7.5606242809e-06},  // (8,7)
    {2.14064147795561, 0.0043009106861259, -1.4020591745e-06, -7.88883333858e-05, 6.995621527e-06},  // (8,8)
};
static_assert(std::size(tail_fit) == KMAX, "one fit row per multipole");

// ln Gamma(zr + i zi) through GSL, with a failure turned into a fatal error.
void tail_lngamma_complex(double zr, double zi, int l, int m, double *lnr, double *arg) {
  gsl_sf_result r, a;
  int status = gsl_sf_lngamma_complex_e(zr, zi, &r, &a);
  if (status != GSL_SUCCESS) {
    char msg[640];
    std::snprintf(msg, sizeof msg,
                  "eob_wav_hhatlmTail: complex log-gamma failed for (l,m) = (%d,%d) at "
                  "%g%+gi: %s",
                  l, m, zr, zi, gsl_last_error());
    errorexit(__FILE__, __LINE__, msg);
  }
  *lnr = r.val;
  *arg = a.val;
}

}  // namespace

// Exact tail factor T_lm = Gamma(l+1-2i khat)/Gamma(l+1) e^{pi khat}
// e^{2i khat ln(2 m Omega b)}, khat = m Omega H_real (Damour, Iyer & Nagar
// 2009, arXiv:0811.2069).
// Omega: orbital frequency (either sign; Omega < 0 gives the mirror image,
// the same modulus and the opposite phase); Hreal: real EOB energy nu*H in
// units of M; bphys: tail length scale in units of M (2/sqrt(e)).
// Output: tlm->ampli = |T_lm|, tlm->phase = arg T_lm for all 35 multipoles;
// the phase is a principal value and can jump by 2 pi between calls.
// Omega = 0 gives a NaN phase (0 * ln 0). A GSL failure is fatal.
void eob_wav_hhatlmTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm) {
  for (int k = 0; k < KMAX; k++) {
    const int l = LINDEX[k], m = MINDEX[k];
    const double khat = m * Omega * Hreal;
    double lnGamma1, arg1, lnGamma0, arg0;
    tail_lngamma_complex(l + 1., -2. * khat, l, m, &lnGamma1, &arg1);
    tail_lngamma_complex(l + 1., 0., l, m, &lnGamma0, &arg0);
    if (Omega > 0.) {
      tlm->ampli[k] = std::exp(Pi * khat + lnGamma1 - lnGamma0);
      tlm->phase[k] = arg1 + 2. * khat * std::log(2. * m * Omega * bphys);
    } else {
      tlm->ampli[k] = std::exp(lnGamma1 - lnGamma0 - Pi * khat);
      tlm->phase[k] = arg1 + 2. * khat * std::log(-2. * m * Omega * bphys);
    }
  }
}

// Closed-form modulus of the tail factor, from |Gamma(1+iy)|^2 =
// pi y / sinh(pi y) and Gamma(z+1) = z Gamma(z):
//   |T_lm|^2 = 4 pi khat/(1 - e^{-4 pi khat}) prod_{j=1..l} (j^2 + 4 khat^2) / (l!)^2,
// khat = m w. Input w = Omega H_real >= 0 (w = 0 gives the limit 1).
// Output MTlm[35] = |T_lm|. Used by the flux at every right-hand side, so it
// costs one expm1 per m and the products are built up along l.
void eob_flx_Tlm(const double w, double *MTlm) {
  for (int m = 1; m <= 8; m++) {
    const double khat = m * w;
    const double x = 4. * Pi * khat;
    // x/(1 - e^{-x}) with expm1, accurate as x -> 0 where 1 - e^{-x} cancels
    const double eps = (x != 0.) ? -x / std::expm1(-x) : 1.;
    const double fourk2 = 4. * khat * khat;
    double prod = 1.;
    for (int l = 1; l <= 8; l++) {
      prod *= l * l + fourk2;
      if (l >= 2 && l >= m) MTlm[tail_k(l, m)] = std::sqrt(eps * prod) / tail_factorial[l];
    }
  }
}

// Fast tail factor: the modulus in closed form (eob_flx_Tlm) and the argument
// from the fit tail_fit, continuous in khat = m Omega H_real. Valid for
// Omega > 0 and khat up to about 1. Arguments and outputs as
// eob_wav_hhatlmTail.
void eob_wav_speedyTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm) {
  eob_flx_Tlm(Omega * Hreal, tlm->ampli);
  const double ln2Ob = std::log(2. * Omega * bphys);
  for (int k = 0; k < KMAX; k++) {
    const int m = MINDEX[k];
    const tail_fit_row &c = tail_fit[k];
    const double khat = m * Omega * Hreal;
    const double poly = 1. + khat * khat * (c.A + khat * (c.B + khat * (c.C + khat * c.D)));
    tlm->phase[k] = 2. * khat * (ln2Ob + tail_lnm[m]) - 2. * c.sigma * khat * poly;
  }
}

namespace {

// nu-dependent coefficients of the residual phases, refreshed whenever nu
// differs from the cached value (nu is an argument, not a run constant of
// these functions, so the cache keys on it directly; `ready` is false until
// the first fill).
struct tail_dlm_common {
  bool ready;
  double nu;
  double a22, n22, d22, f22;  // delta22
  double g31, e31;            // delta31
  double k33, e33;            // delta33
  double c41, c55;            // delta41, delta55
};
struct tail_dlm_v1 {
  bool ready;
  double nu;
  double n21, d21a, d21b;  // delta21
  double c32, c42, c43, c44;
};
struct tail_dlm_hm {
  bool ready;
  double nu;
  double n21a, n21b, d21;                         // delta21
  double c32, p32a, p32b, c42, p42a, p42b;        // delta32, delta42
  double c43, p43a, p43b, c44, p44a, p44b;        // delta43, delta44
};

thread_local tail_dlm_common tail_dc{};
thread_local tail_dlm_v1 tail_dv1{};
thread_local tail_dlm_hm tail_dhm{};

void tail_dlm_common_set(double nu) {
  if (tail_dc.ready && nu == tail_dc.nu) return;
  const double nu2 = nu * nu;
  tail_dc.ready = true;
  tail_dc.nu = nu;
  tail_dc.a22 = 35. * nu2 * 136080.;
  tail_dc.n22 = 35. * nu2 * (154975. - 1359276. * nu);
  tail_dc.d22 = 35. * nu2 * (154975. + 40404. * nu);
  tail_dc.f22 = 808920. * nu * Pi;
  tail_dc.g31 = 4641. * nu;
  tail_dc.e31 = 18207. * nu2;
  tail_dc.k33 = 94770. * Pi / (566279. * nu);
  tail_dc.e33 = 80897. * nu / 3159.;
  tail_dc.c41 = (2. + 507. * nu) / (10. * (1. - 2. * nu));
  tail_dc.c55 = (96875. + 857528. * nu) / (131250. * (1. - 2. * nu));
}

// The five residual phases shared by both variants: (2,2), (3,1), (3,3),
// (4,1), (5,5). All other entries of dlm are zeroed.
void tail_dlm_common_eval(double HO, double y, double sqrty, double y3, double *dlm) {
  for (int k = 0; k < KMAX; k++) dlm[k] = 0.;
  const tail_dlm_common &c = tail_dc;
  const double F = c.f22 * sqrty + 1355965.2094568647 * y;
  dlm[1] = 7. / 3. * HO * (c.a22 + c.n22 * y + F) / (c.a22 + c.d22 * y + F);
  const double G = c.g31 + 1690. * Pi * sqrty;
  dlm[2] = 13. / 30. * HO * G / (c.e31 * y + G);
  const double K = 1. + c.k33 * sqrty;
  dlm[4] = 13. / 10. * HO * K / (K + c.e33 * y);
  dlm[5] = c.c41 * HO + 1.424370002536671 * y3;
  dlm[13] = c.c55 * HO;
}

}  // namespace

// Residual phases delta_lm, Pade-resummed 3.5PN expansions in
// y = (H_real Omega)^{2/3} (Damour, Iyer & Nagar 2009, arXiv:0811.2069),
// the nu-dependent 2.5PN terms resummed together with the 3PN pi terms.
// At small y and fixed nu > 0 they reproduce, e.g.,
//   delta22 = 7/3 y^{3/2} + 428/105 pi y^3 - 24 nu y^{5/2}.
// Inputs: Hreal = nu H (units of M), Omega > 0, 0 < nu <= 1/4.
// Output dlm[35]: entries (2,1), (2,2), (3,1), (3,2), (3,3), (4,1), (4,2),
// (4,3), (4,4), (5,5); every other entry 0. nu = 0 is singular (delta33).
void eob_wav_deltalm_v1(double Hreal, double Omega, double nu, double *dlm) {
  const double HO = Hreal * Omega;
  const double y = std::cbrt(Hreal * Hreal * Omega * Omega);
  const double sqrty = std::sqrt(y);
  const double y3 = y * y * y;

  tail_dlm_common_set(nu);
  if (!tail_dv1.ready || nu != tail_dv1.nu) {
    tail_dv1.ready = true;
    tail_dv1.nu = nu;
    tail_dv1.n21 = 69020. * nu;
    // 2465 nu 28 = 69020 nu, the numerator's: the leading (2,1) phase is the
    // PN 2/3 y^{3/2} (with 2456 it would be 0.37% high, and the limits y -> 0
    // and nu -> 0 would not commute).
    tail_dv1.d21a = 2465. * nu * 28.;
    tail_dv1.d21b = 2465. * nu * 493. * nu;
    tail_dv1.c32 = (10. + 33. * nu) / (15. * (1. - 3. * nu));
    tail_dv1.c42 = 7. * (1. + 6. * nu) / (15. * (1. - 3. * nu));
    tail_dv1.c43 = (486. + 4961. * nu) / (810. * (1. - 2. * nu));
    tail_dv1.c44 = (112. + 219. * nu) / (120. * (1. - 3. * nu));
  }
  tail_dlm_common_eval(HO, y, sqrty, y3, dlm);

  const tail_dlm_v1 &c = tail_dv1;
  const double pis = 5992. * Pi * sqrty;
  dlm[0] = 2. / 3. * HO * (c.n21 + pis) / (c.d21a + c.d21b * y + pis);
  dlm[3] = c.c32 * HO + 7.779181808889012 * y3;
  dlm[6] = c.c42 * HO + 5.697480010146684 * y3;
  dlm[7] = c.c43 * HO + 12.81933002283004 * y3;
  dlm[8] = c.c44 * HO + 22.789920040586736 * y3;
}

// Residual phases of the higher-multipole model (Nagar et al. 2020,
// arXiv:1904.09550): as eob_wav_deltalm_v1 for (2,2), (3,1), (3,3), (4,1),
// (5,5); (2,1) with the 2.5PN nu term resummed at the numerator; (3,2),
// (4,2), (4,3), (4,4) as Pade approximants whose expansion reproduces the
// 1.5PN and 3PN (pi) terms. Arguments and output as eob_wav_deltalm_v1;
// also singular at nu = 1/3 and 1/2.
void eob_wav_deltalm_HM(double Hreal, double Omega, double nu, double *dlm) {
  const double HO = Hreal * Omega;
  const double y = std::cbrt(Hreal * Hreal * Omega * Omega);
  const double sqrty = std::sqrt(y);
  const double y3 = y * y * y;

  tail_dlm_common_set(nu);
  if (!tail_dhm.ready || nu != tail_dhm.nu) {
    const double nu2 = nu * nu;
    tail_dhm.ready = true;
    tail_dhm.nu = nu;
    tail_dhm.n21a = 2465. * nu * 28.;
    tail_dhm.n21b = 2465. * nu * 493. * nu;
    tail_dhm.d21 = 69020. * nu;

    const double a32 = 10. + 33. * nu;
    const double P32 = 558110. + 167433. * nu - 5525289. * nu2 + 1443429.6436593186 -
                       1393470. * nu * tail_Pi2 + 2864160. * nu2 * tail_Pi2;
    tail_dhm.c32 = a32 / (15. * (1. - 3. * nu));
    tail_dhm.p32a = 260. / 7. * (3. * nu - 1.) / a32 * Pi;
    tail_dhm.p32b = (8. / 1323.) / (a32 * a32) * P32;

    const double a42 = 1. + 6. * nu;
    const double P42 = -858240537. - 5149443222. * nu - 2133508435.541726 +
                       1664631600. * nu * tail_Pi2;
    tail_dhm.c42 = 7. * a42 / (15. * (1. - 3. * nu));
    tail_dhm.p42a = 3.8862090290661717 * (3. * nu - 1.) / a42 * Pi;
    tail_dhm.p42b = 4.5894559544175235e-8 * (3. * nu - 1.) / (a42 * a42) * P42;

    const double a43 = 486. + 4961. * nu;
    const double P43 = 53627484834. + 440164685191. * nu - 1094839309718. * nu2 +
                       167137438304.89334 - 153861917640. * nu * tail_Pi2 +
                       239985582960. * nu2 * tail_Pi2;
    tail_dhm.c43 = a43 / (810. * (1. - 2. * nu));
    tail_dhm.p43a = 3305.220779220779 * (2. * nu - 1.) / a43 * Pi;
    tail_dhm.p43b = 0.00045538876707707876 / (a43 * a43) * P43;

    const double a44 = 112. + 219. * nu;
    const double P44 = -13731848592. - 26850668229. * nu - 34136134968.667618 +
                       19327698800. * nu * tail_Pi2;
    tail_dhm.c44 = a44 / (120. * (1. - 3. * nu));
    tail_dhm.p44a = 870.5108225108225 * (3. * nu - 1.) / a44 * Pi;
    tail_dhm.p44b = 0.00014392533873053355 * (3. * nu - 1.) / (a44 * a44) * P44;
  }
  tail_dlm_common_eval(HO, y, sqrty, y3, dlm);

  const tail_dlm_hm &c = tail_dhm;
  const double pis = 5992. * Pi * sqrty;
  dlm[0] = 2. / 3. * HO * (c.n21a - c.n21b * y + pis) / (pis + c.d21);
  dlm[3] = c.c32 * HO / (1. + c.p32a * HO + c.p32b * y3);
  dlm[6] = c.c42 * HO / (1. + c.p42a * HO + c.p42b * y3);
  dlm[7] = c.c43 * HO / (1. + c.p43a * HO + c.p43b * y3);
  dlm[8] = c.c44 * HO / (1. + c.p44a * HO + c.p44b * y3);
}

namespace {

// Mass-ratio-only coefficients of the tidal amplitudes, cached on (X1, X2, nu).
struct tail_tidal_coefs {
  bool ready;
  double X1, X2, nu;
  double c21A, c21B;          // 3(3 - 4 X1), 3(3 - 4 X2)
  double c22A, c22B;          // 2 (X1/X2 + 3), 2 (X2/X1 + 3)
  double beta1, beta2;        // beta(X1), beta(X2)
  double gam1, gam2;          // gamma(X1), gamma(X2)
  double zeta1, zeta2;        // zeta(X1), zeta(X2)
  double c32A, c32B;          // 8 (3 X^2 - 2 X + 1)/(1 - 3 nu) for X2 (kappaA), X1 (kappaB)
  double gm31A, gm31B, gm33A, gm33B;  // 1/2 (4 - 17 X), 1/2 (4 - 9 X)
  double gm32;                // (4/3)/(1 - 3 nu)
};
thread_local tail_tidal_coefs tail_tc{};

double tail_beta(double X) {
  return (-202. + 560. * X - 340. * X * X + 45. * X * X * X) / (42. * (3. - 2. * X));
}
double tail_gamma(double X) {
  return (-6. - 5. * X + 131. * X * X - 130. * X * X * X) / (36. * (1. - X));
}
double tail_zeta(double X) { return (X - 3.) * (10. * X * X - 25. * X + 14.) / (12. * (1. - X)); }

void tail_tidal_set(double X1, double X2, double nu) {
  tail_tidal_coefs &c = tail_tc;
  if (c.ready && X1 == c.X1 && X2 == c.X2 && nu == c.nu) return;
  c.ready = true;
  c.X1 = X1;
  c.X2 = X2;
  c.nu = nu;
  c.c21A = 3. * (3. - 4. * X1);
  c.c21B = 3. * (3. - 4. * X2);
  c.c22A = 2. * (X1 / X2 + 3.);
  c.c22B = 2. * (X2 / X1 + 3.);
  c.beta1 = tail_beta(X1);
  c.beta2 = tail_beta(X2);
  c.gam1 = tail_gamma(X1);
  c.gam2 = tail_gamma(X2);
  c.zeta1 = tail_zeta(X1);
  c.zeta2 = tail_zeta(X2);
  c.c32A = 8. * (3. * X2 * X2 - 2. * X2 + 1.) / (1. - 3. * nu);
  c.c32B = 8. * (3. * X1 * X1 - 2. * X1 + 1.) / (1. - 3. * nu);
  c.gm31A = 0.5 * (4. - 17. * X2);
  c.gm31B = 0.5 * (4. - 17. * X1);
  c.gm33A = 0.5 * (4. - 9. * X2);
  c.gm33B = 0.5 * (4. - 9. * X1);
  c.gm32 = 4. / 3. / (1. - 3. * nu);
}

}  // namespace

// Tidal amplitude corrections, relative to the Newtonian multipole, of a
// binary of deformable bodies A (mass X1) and B (mass X2): gravitoelectric
// quadrupolar terms at leading and next-to-leading order (Vines, Flanagan &
// Hinderer 2011, arXiv:1101.1673; Damour, Nagar & Villain 2012,
// arXiv:1203.4352) plus, when use_tidal_gravitomagnetic is TIDES_GM_PN or
// TIDES_GM_GSF, the leading gravitomagnetic terms (Banihashemi & Vines 2018).
// Inputs: x = v_phi^2; from dyn: nu, X1, X2, khatA2, khatB2, kapA2j, kapB2j,
// kapT2j, use_tidal_gravitomagnetic.
// Output hTidallm[35]: (2,1), (2,2), (3,1), (3,2), (3,3); every other entry 0.
// Relabelling the bodies leaves the even-m terms and flips the odd-m ones.
void eob_wav_hlmTidal(double x, Dynamics *dyn, double *hTidallm) {
  for (int k = 0; k < KMAX; k++) hTidallm[k] = 0.;
  tail_tidal_set(dyn->X1, dyn->X2, dyn->nu);
  const tail_tidal_coefs &c = tail_tc;
  const double kA = dyn->khatA2, kB = dyn->khatB2;
  const double x5 = x * x * x * x * x, x6 = x5 * x;

  hTidallm[0] = (c.c21B * kB - c.c21A * kA) * x5;
  hTidallm[1] = (kA * c.c22A * (1. + c.beta1 * x) + kB * c.c22B * (1. + c.beta2 * x)) * x5;
  hTidallm[2] = (-12. * kA * dyn->X2 * (1. + c.gam1 * x) + 12. * kB * dyn->X1 * (1. + c.gam2 * x)) * x5;
  hTidallm[3] = (c.c32B * kB + c.c32A * kA) * x5;
  hTidallm[4] = (-12. * kA * dyn->X2 * (1. + c.zeta1 * x) + 12. * kB * dyn->X1 * (1. + c.zeta2 * x)) * x5;

  if (dyn->use_tidal_gravitomagnetic == TIDES_GM_PN ||
      dyn->use_tidal_gravitomagnetic == TIDES_GM_GSF) {
    const double jA = dyn->kapA2j, jB = dyn->kapB2j, jT = dyn->kapT2j;
    hTidallm[0] += 0.5 * (jB / dyn->X1 - jA / dyn->X2) * x5;
    hTidallm[1] += 14. / 9. * jT * x6;
    hTidallm[2] += (c.gm31A * jA - c.gm31B * jB) * x6;
    hTidallm[3] += c.gm32 * jT * x5;
    hTidallm[4] += (c.gm33A * jA - c.gm33B * jB) * x6;
  }
}

// ===========================================================================
// Multipole assembly
// ===========================================================================
//
// h_lm = h_lm^(N) S T_lm e^{i delta_lm} f_lm (+ tidal part) at one instant,
// stored as amplitude and phase with h_lm = A e^{-i phase} (Damour, Iyer &
// Nagar 2009, arXiv:0811.2069, Eq. (2); Nagar et al. 2020, arXiv:2001.09082).
//
// The mass asymmetry X12 = X1 - X2 of the odd-m multipoles with l <= 5,
// (2,1), (3,1), (3,3), (4,1), (4,3), (5,1), (5,3), (5,5), enters either
// through the Newtonian factor (eob_wav_hlmNewt_v1) or, when the Newtonian
// factor omits it, through the spinning amplitudes (which are written as
// X12 rho^l + spin terms so that they survive for equal masses) or through
// the tidal step. Three configurations get it from none of these: (a) no
// spins and no tides with eob_wav_hlmNewt_HM, (b) no spins and no tides in
// the two non-circular variants, (c) the non-circular variants with spins for
// (5,1), (5,3) and, unless use_flm is HM, (5,5). There the amplitude is
// multiplied by X12 explicitly, exactly as the circular path with spins
// does, so that an equal-mass non-spinning binary radiates no odd-m
// multipole in every variant (as it must by symmetry under exchange of the
// two bodies, which maps h_lm to (-1)^m h_lm).

// Tail length scale b = 2 e^{-1/2} (units of M) of bound orbits.
static const double wav_tail_bphys = 1.213061319425267;

// Odd-m multipoles with l <= 5: (2,1), (3,1), (3,3), (4,1), (4,3), (5,1),
// (5,3), (5,5).
static const int wav_oddm_l5[] = {0, 2, 4, 5, 7, 9, 11, 13};

enum { WAV_ASM_CIRC, WAV_ASM_ECC, WAV_ASM_ECC_SIGMOID };

// Shared body of the three assembly variants (kind: WAV_ASM_*).
static void wav_hlm_assemble(Dynamics *dyn, Waveform_lm_t *hlm, int kind) {
  if (EOBPars == nullptr)
    errorexit(__FILE__, __LINE__, "eob_wav_hlm: the parameter record is not set");
  const EOBParameters *P = EOBPars;
  const double nu = dyn->nu, X12 = dyn->X1 - dyn->X2;
  const double vphi = dyn->r_omega * dyn->Omg;
  const double x = vphi * vphi;
  const double Hreal = nu * dyn->H;
  const bool spins = dyn->use_spins != 0, tides = dyn->use_tidal != 0;
  const bool flm_hm = P->use_flm == USEFLM_HM;
  const bool circ = kind == WAV_ASM_CIRC;

  // 1. Time and source term: H_eff for even parity (l + m even), jhat for odd.
  hlm->time = dyn->t;
  double source[KMAX];
  for (int k = 0; k < KMAX; k++)
    source[k] = ((LINDEX[k] + MINDEX[k]) % 2 == 0) ? dyn->Heff : dyn->jhat;

  // 2. Newtonian factor.
  Waveform_lm_t hNewt;
  if (kind == WAV_ASM_CIRC)
    eob_wav_hlmNewt(dyn->r_omega, dyn->Omg, dyn->phi, nu, &hNewt);
  else if (kind == WAV_ASM_ECC)
    eob_wav_hlmNewt_ecc(dyn, &hNewt);
  else
    eob_wav_hlmNewt_ecc_sigmoid(dyn, &hNewt);

  const double v3 = vphi * vphi * vphi, v5 = v3 * vphi * vphi;
  const double c5 = (2. * nu - 1.) * v5;  // (2 nu - 1) v^5
  // 3. Tides (circular): Newtonian amplitudes without X12 (the tidal step
  //    restores it for non-spinning binaries).
  if (circ && tides) {
    hNewt.ampli[0] = ChlmNewt_ampli[0] * v3;
    hNewt.ampli[2] = ChlmNewt_ampli[2] * v3;
    hNewt.ampli[4] = ChlmNewt_ampli[4] * v3;
    hNewt.ampli[5] = ChlmNewt_ampli[5] * c5;
    hNewt.ampli[7] = ChlmNewt_ampli[7] * c5;
    hNewt.ampli[9] = ChlmNewt_ampli[9] * c5;
    hNewt.ampli[11] = ChlmNewt_ampli[11] * c5;
    hNewt.ampli[13] = ChlmNewt_ampli[13] * c5;
  }

  // 4. Resummed amplitudes.
  double rholm[KMAX], flm[KMAX];
  if (spins) {
    if (circ) {
      // The spinning f_lm carry X12 for (2,1), (3,1), (3,3), (4,1), (4,3)
      // (and (5,5) in the HM family); (5,1), (5,3) keep it here.
      hNewt.ampli[0] = ChlmNewt_ampli[0] * v3;
      hNewt.ampli[9] = ChlmNewt_ampli[9] * c5 * X12;
      hNewt.ampli[11] = ChlmNewt_ampli[11] * c5 * X12;
      if (!flm_hm) {
        hNewt.ampli[2] = ChlmNewt_ampli[2] * v3;
        hNewt.ampli[4] = ChlmNewt_ampli[4] * v3;
        hNewt.ampli[5] = ChlmNewt_ampli[5] * c5;
        hNewt.ampli[7] = ChlmNewt_ampli[7] * c5;
        hNewt.ampli[13] = ChlmNewt_ampli[13] * c5 * X12;
      }
    }
    eob_wav_flm_s(x, nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1, dyn->a2, dyn->C_Q1,
                  dyn->C_Q2, dyn->use_tidal, rholm, flm);
  } else {
    eob_wav_flm(x, nu, rholm, flm);
  }

  // 5. Tail factor and residual phases.
  Waveform_lm_t tlm;
  if (P->use_speedytail)
    eob_wav_speedyTail(dyn->Omg, Hreal, wav_tail_bphys, &tlm);
  else
    eob_wav_hhatlmTail(dyn->Omg, Hreal, wav_tail_bphys, &tlm);
  double dlm[KMAX];
  eob_wav_deltalm(Hreal, dyn->Omg, nu, dlm);

  // 6. Product of the factors.
  for (int k = 0; k < KMAX; k++) {
    hlm->ampli[k] = hNewt.ampli[k] * flm[k] * source[k] * tlm.ampli[k];
    hlm->phase[k] = -(hNewt.phase[k] + tlm.phase[k] + dlm[k]);
  }

  // The mass asymmetry where no factor supplied it (see the section head).
  if (!spins && !tides) {
    if (!circ || eob_wav_hlmNewt == eob_wav_hlmNewt_HM)
      for (int k : wav_oddm_l5) hlm->ampli[k] *= X12;
  } else if (spins && !circ) {
    hlm->ampli[9] *= X12;
    hlm->ampli[11] *= X12;
    if (!flm_hm) hlm->ampli[13] *= X12;
  }

  // 7. NQC factors from a table; with "compute" they are determined after the
  //    evolution, with "none" there are none.
  if (P->nqc_coefs_hlm != NQC_HLM_NONE && P->nqc_coefs_hlm != NQC_HLM_COMPUTE) {
    if (NQC == nullptr || NQC->hlm == nullptr)
      errorexit(__FILE__, __LINE__, "eob_wav_hlm: NQC coefficient tables are not set");
    Waveform_lm_t hnqc;
    NQCcoefs *tab = NQC->hlm;
    eob_wav_hlmNQC(nu, dyn->r, dyn->prstar, dyn->Omg, dyn->ddotr, tab, &hnqc);
    const int count = (tab->maxk + 1 < KMAX) ? tab->maxk + 1 : KMAX;
    for (int k = 0; k < count; k++) {
      if (!tab->activemode[k]) continue;
      hlm->ampli[k] *= hnqc.ampli[k];
      hlm->phase[k] -= hnqc.phase[k];
    }
  }

  // 8. Tidal amplitude: relative correction times the Newtonian and tail
  //    moduli (the odd-m tidal terms carry their own mass asymmetry).
  if (tides) {
    double hTidal[KMAX];
    eob_wav_hlmTidal(x, dyn, hTidal);
    if (!spins)
      for (int k : wav_oddm_l5) hlm->ampli[k] *= X12;
    for (int k = 0; k < KMAX; k++) hlm->ampli[k] += hNewt.ampli[k] * tlm.ampli[k] * hTidal[k];
  }
}

// Inspiral-plunge multipoles of a quasi-circular orbit at the current state
// of dyn, h_lm = h^N S T e^{i delta} f (NQC) (+ tidal), all 35 multipoles.
// Inputs from dyn: t, r, phi, prstar, ddotr, Omg, r_omega, H, Heff, jhat and
// the binary constants (nu, X1, X2, chi1, chi2, a1, a2, C_Q1, C_Q2,
// use_spins, use_tidal and the tidal constants); from EOBPars: use_speedytail,
// use_flm, nqc_coefs_hlm; NQC->hlm when the NQC option is a table. The
// Newtonian, amplitude and residual-phase factors come through the variant
// pointers. Output: hlm->time = t, ampli[k] (signed) and phase[k] (minus the
// argument of h_lm, growing like m phi); freq and kmask untouched. Fatal only
// without EOBPars, or with a table NQC option and no tables; non-finite
// inputs propagate.
void eob_wav_hlm_circ(Dynamics *dyn, Waveform_lm_t *hlm) {
  wav_hlm_assemble(dyn, hlm, WAV_ASM_CIRC);
}

// As eob_wav_hlm_circ for eccentric and hyperbolic orbits: the Newtonian
// factor is the generic-orbit one (eob_wav_hlmNewt_ecc, which also reads the
// time derivatives of r and Omega from dyn) and no Newtonian amplitude is
// overwritten.
void eob_wav_hlm_ecc(Dynamics *dyn, Waveform_lm_t *hlm) { wav_hlm_assemble(dyn, hlm, WAV_ASM_ECC); }

// As eob_wav_hlm_ecc with the Newtonian factor whose non-circular part is
// switched off by a sigmoid after the peak of the orbital frequency
// (eob_wav_hlmNewt_ecc_sigmoid; reads tOmg_pk of dyn).
void eob_wav_hlm_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlm) {
  wav_hlm_assemble(dyn, hlm, WAV_ASM_ECC_SIGMOID);
}

// ===========================================================================
// NQC determination at merger
// ===========================================================================
//
// The next-to-quasi-circular factor of multipole k,
//   h_lm -> h_lm (1 + a1 n1 + a2 n2) e^{-i (b1 n4 + b2 n5)},
// with n1 = p_r*^2/(r Omega)^2, n2 = rddot/(r Omega^2), n4 = p_r*/(r Omega),
// n5 = n4 (r Omega)^2 (Damour & Nagar 2014, arXiv:1406.6913, Sec. IV;
// Nagar et al. 2020, arXiv:2001.09082 for the higher multipoles), is fixed
// at a matching time near merger by four conditions: the corrected
// amplitude, its time derivative, the corrected frequency and its
// derivative equal target values fitted to numerical relativity. The
// conditions are linear in (a1, a2) and in (b1, b2); the 2 x 2 systems are
// solved by Cramer's rule at the matching sample.

// sqrt((l+2)(l+1) l (l-1)): the spin-weight -2 normalisation that turns
// |h_lm| into the amplitude the targets are fitted for.
static double nqc_norm(int l) { return std::sqrt((double)((l + 2) * (l + 1) * l * (l - 1))); }

// Delay of the (2,2) matching time before the peak of the orbital frequency
// (units of M): 4 for strongly anti-aligned primaries of large mass ratio,
// (chi1 < -0.9, nu < 8/81, i.e. q > 8) or (chi1 < -0.8, nu < 11/144,
// i.e. q > 11), else 1. No failure.
double eob_nqc_timeshift(double nu, double chi1) {
  if ((chi1 < -0.9 && nu < 8. / 81.) || (chi1 < -0.8 && nu < 11. / 144.)) return 4.;
  return 1.;
}

// Shared (2,2) target formulas of eob_nqc_point and eob_nqc_point_HM for
// nu > 0.16 (two fits in the effective spin at = a1 + a2).
static void nqc_point_22_high(double nu, double at, double *A, double *dA, double *omg,
                              double *domg) {
  const double at2 = at * at, at3 = at2 * at, at4 = at3 * at;
  if (nu > 0.2485) {
    *A = 0.31973334 - 7.6165e-4 * at + 0.00344489 * at2 + 0.00435589 * at3 + 0.00178195 * at4;
    *dA = -0.00195014 + 0.00123845 * at + 1.2469e-4 * at2 - 2.455e-4 * at3 + 9.27e-6 * at4;
    *omg = 0.38321834 + 0.07084587 * at + 0.02290799 * at2 + 0.01604555 * at3 + 0.00603482 * at4;
    *domg = 0.01190548 + 4.1219e-4 * at - 4.9714e-4 * at2 + 3.8123e-4 * at3 + 2.4066e-4 * at4;
  } else {
    *A = (0.28034978 + 0.15597465 * nu) + (0.02704959 - 0.11617413 * nu) * at +
         (0.06586192 * nu - 0.01180039) * at2 + (0.04680896 * nu - 0.00632114) * at3;
    *dA = (-0.00105397 - 0.00362779 * nu) + (7.154e-4 + 0.00218838 * nu) * at +
          (0.00199855 * nu - 2.7474e-4) * at2 + (6.202e-5 - 0.00130824 * nu) * at3;
    *omg = (0.27022141 + 0.46908067 * nu) / (1. + (0.64131115 * nu - 0.37878384) * at);
    *domg = (0.00548217 + 0.02504442 * nu) + (7.4001e-4 + 6.1175e-4 * nu) * at;
  }
}

// Targets of the (2,2) multipole at its matching time: normalised amplitude
// A = |h22|/sqrt(24), its time derivative, frequency and frequency derivative
// (units of M), fitted to numerical relativity in nu and the spins (Nagar et
// al. 2020, arXiv:2001.09082; Riemenschneider et al. 2021,
// arXiv:2104.07533). Inputs from dyn: nu, X1, X2, chi1, chi2, a1, a2.
// Outputs: the four scalars. No failure.
void eob_nqc_point(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp,
                   double *domg_tmp) {
  const double nu = dyn->nu, at = dyn->a1 + dyn->a2;
  if (nu > 0.16) {
    nqc_point_22_high(nu, at, A_tmp, dA_tmp, omg_tmp, domg_tmp);
    return;
  }
  const double nu2 = nu * nu, nu3 = nu2 * nu;
  const double X12 = dyn->X1 - dyn->X2, X122 = X12 * X12;
  const double c = dyn->X1 * dyn->chi1 - dyn->X2 * dyn->chi2;
  const double ah = at + X12 * c;       // ahat
  const double ac = at + X12 * c / 3.;  // acheck
  const double omg = (1. + (-0.118098 * X122 + 0.0998056 * X12 - 0.1460961247) * ah) /
                     (1. + (-0.0740285 * X122 + 0.0921551 * X12 - 0.3430184009) * ah) *
                     (0.2863992248 + 0.2512395608 * nu + 0.5427169903 * nu2);
  *domg_tmp = (1. + (-0.0153068 * X122 + 0.0461239 * X12 + 0.0604556289) * ah +
               (-0.0500886 * X122 + 0.0711715 * X12 - 0.0299583285) * ah * ah) *
              (0.006493492 + 0.0045213831 * nu) / (1. - 1.4466409969 * nu);
  *A_tmp = (1. + (-0.0425947 * X122 + 0.143066 * X12 - 0.2750516062) * ac) /
           (1. + (-0.111902 * X122 + 0.176955 * X12 - 0.4693776065) * ac) *
           (0.2948879452 - 0.0427442282 * nu + 0.816755804 * nu2 - 0.9862040409 * nu3) *
           (1. - 0.5 * omg * ac);
  *dA_tmp = omg * ((-0.00239069 * X122 + 0.00129393 * X12 + 0.0037461628) * ac /
                       (1. + (0.0636082543 - 0.0534209 * X12 - 0.186101 * X122) * ac) +
                   (-0.0042142765 - 0.0847947167 * nu) / (1. + 16.1559461812 * nu));
  *omg_tmp = omg;
}

// Targets of the higher-multipole model (Nagar et al. 2020,
// arXiv:2001.09082): writes A, dA/dt, omega, domega/dt of (2,2) (k = 1),
// (3,1) (k = 2), (3,3) (k = 4), (4,1) (k = 5), (5,5) (k = 13), and dA/dt of
// (4,4) (k = 8), into the caller's arrays of 35; every other entry is left as
// it was. Amplitudes normalised by sqrt((l+2)(l+1)l(l-1)). Inputs from dyn:
// nu, X1, X2, chi1, chi2, a1, a2. No failure.
void eob_nqc_point_HM(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp,
                      double *domg_tmp) {
  const double nu = dyn->nu, nu2 = nu * nu;
  const double X12 = dyn->X1 - dyn->X2;
  const double c = dyn->X1 * dyn->chi1 - dyn->X2 * dyn->chi2;
  const double at = dyn->a1 + dyn->a2;
  const double d = 0.5 * (X12 * c + at), e = d * d;

  // (2,2)
  if (nu > 0.16) {
    nqc_point_22_high(nu, at, &A_tmp[1], &dA_tmp[1], &omg_tmp[1], &domg_tmp[1]);
  } else {
    const double omg = (1. + (-0.338008 * X12 - 0.4655) / (1. + 1.077812 * X12) * d +
                        (0.0555533 * X12 - 0.078787) / (1. - 0.312861 * X12) * e) *
                       0.285588 * (1. + 0.91704 * nu + 1.7912 * nu2) /
                       (1. + (0.289185 * X12 - 0.852284) / (1. - 0.195838 * X12) * d);
    omg_tmp[1] = omg;
    domg_tmp[1] = (5.13197e-4 * X12 - 9.6073e-4) * e + (0.001425242 - 6.3766e-5 * X12) * d +
                  0.00628027 * (1. + 2.4351 * nu + 4.4928 * nu2);
    A_tmp[1] = (1. + (0.009335 * X12 - 0.705226) / (1. + 0.582869 * X12) * d - 0.0953944 * e) *
               0.294773 * (1. - 0.052697 * nu + 1.6088 * nu2) * (1. - omg * d) /
               (1. + (-0.140747 * X12 - 1.08728) / (1. + 0.505807 * X12) * d);
    // The non-spinning derivative plus the spin bracket scaled by
    // omega/(2 sqrt 6). Read as a product of the two, the target would
    // vanish without spins (and be ~1e-6 with them), 2M after the peak
    // where the amplitude falls: the (2,2) would then peak at its NQC
    // point, 2M late, with a kink into the template. As a sum it joins the
    // nu > 0.16 branch at nu = 0.16 to within 4% without spins and 11% for
    // equal spins in [-0.95, 0.95] (where the frequency fits differ by up
    // to 3%), and the (2,2) of q = 10 then peaks at the template's peak
    // time with its fitted amplitude (1.4605).
    dA_tmp[1] = -0.00119366 * (1. + 2.86637 * nu - 1.3667 * nu2) +
                (0.5 * omg / std::sqrt(6.)) *
                    ((0.008732589 * X12 - 0.0064409) * e + (0.0267953 - 0.015395218 * X12) * d);
  }

  // (3,1)
  A_tmp[2] = 0.00520201 * X12 * (1. - 4.9441 * nu + 8.9339 * nu2);
  dA_tmp[2] = -4.3382e-4 * (1. - 9.0479 * nu + 23.054 * nu2) / (1. + 88.626 * nu2);
  omg_tmp[2] = 0.485186 * (1. - 0.4421 * nu - 6.8184 * nu2);
  domg_tmp[2] = 0.0673118 * (1. + 13.318 * nu) / (1. + 70.552 * nu);

  // (3,3)
  A_tmp[4] = ((0.0092449444 + 0.0067063 * nu) / (1. + 4.814781 * nu) * c +
              (0.0111876 * nu - 8.7052e-5) / (1. - 1.079532 * nu) * c * c) /
                 (1. + (2.967227 * nu - 0.4796687) / (1. - 2.571783 * nu) * c) +
             0.0512928 * X12 * (1. + 0.09537 * nu + 3.7217 * nu2);
  dA_tmp[4] = ((0.0001046803 - 0.0004671176 * nu) / (1. - 4.0270198 * nu) * e +
               0.0001415043 * d) /
                  (1. - 0.422066 * d) -
              3.9568e-4 * (1. + 1.0985 * nu - 13.458 * nu2);
  omg_tmp[4] = 0.476647 * (1. + 1.0886 * nu + 3.0658 * nu2) *
               (1. - (0.2362713 + 0.085544 * nu) * d) / (1. - (0.5828922 + 0.523365 * nu) * d);
  domg_tmp[4] = 0.0110394 * (1. + 2.7962 * nu) + (0.0290846 * nu - 4.5666e-4) * d +
                (0.0087659 * nu - 0.00388909) * e;

  // (4,1)
  A_tmp[5] = 4.3987e-4 * X12 * (1. - 2. * nu) * (1. - 8.4975 * nu + 27.31 * nu2) /
             (1. - 1.2002 * nu);
  dA_tmp[5] = -1.827e-5 * (1. - 2.8242 * nu - 3.1871 * nu2);
  omg_tmp[5] = 0.735051 * (1. - 8.3628 * nu + 20.529 * nu2) / (1. - 7.4883 * nu + 18.695 * nu2);
  domg_tmp[5] = 0.0739078 * (1. + 0.99186 * nu - 19.435 * nu2);

  // (4,4): amplitude derivative only
  dA_tmp[8] = -1.52614e-4 * (1. - 7.63783 * nu + 15.8089 * nu2) /
                  (1. - 5.88951 * nu + 11.1555 * nu2) +
              (3.76236e-5 - 6.45958e-5 * nu) / (1. - 2.35613 * nu) * d /
                  (1. - (0.819379 + 298.678 * nu) / (1. - 1063.08 * nu) * d);

  // (5,5), with kappa = 1/sqrt(840) normalising the spin part
  const double kappa = 0.03450327796711771;
  A_tmp[13] = 0.00516272 * X12 * (1. - 2. * nu) * (1. - 0.68569 * nu + 7.7267 * nu2) +
              kappa * (0.0440293 - 0.0829447 * nu) / (1. + 8.434479 * nu) * c /
                  (1. + (1.197758 * nu - 0.5749409) / (1. - 0.260704 * nu) * c);
  dA_tmp[13] = kappa *
                   ((0.0002250231 + 0.00171106 * nu) * c + (0.0002322527 + 0.00475246 * nu) * c * c) /
                   (1. + (6.508129 * nu - 0.822364) * c) -
               6.58001e-5 * (1. - 3.3212 * nu);
  omg_tmp[13] = 0.855016 * (1. + 1.1639 * nu) *
                (1. - (0.3577869 + 1.711526 * nu) * d - (0.0627735 + 1.546737 * nu) * e) /
                (1. - (0.7053108 + 2.02389 * nu) * d);
  domg_tmp[13] = 0.0178326 * (1. + 3.1304 * nu) + (0.1384369 * nu - 0.01040098) * d +
                 (0.2250689 * nu - 0.03244646) * e;
}

// Targets from the ringdown template: amplitude, its time derivative,
// frequency and its derivative of the template
//   A(x) = e^{-alpha1 x} (c1A tanh(c2A x + c3A) + c4A),
//   phi(x) = omega1 x + c1phi ln[(1 + c3phi e^{-c2phi x} + c4phi e^{-2 c2phi x})
//                                / (1 + c3phi + c4phi)]
// at x = 2/Mbh (2M after the peak, x in units of the remnant mass Mbh),
// converted from x to time (d/dt = (1/Mbh) d/dx). Inputs: Mbh > 0, the
// template coefficients (amplitude ones already normalised as the target),
// alpha1, omega1 (units of 1/Mbh). Outputs: the four targets. No failure;
// Mbh = 0 gives non-finite values.
void eob_nqc_point_postpeak(double Mbh, double c1A, double c2A, double c3A, double c4A,
                            double c1phi, double c2phi, double c3phi, double c4phi,
                            double alpha1, double omega1, double *A_tmp, double *dA_tmp,
                            double *omg_tmp, double *domg_tmp) {
  const double x = 2. / Mbh;
  const double arg = c2A * x + c3A;
  const double T = std::tanh(arg);
  const double ch = std::cosh(arg);
  const double decay = std::exp(-alpha1 * x);
  const double E = std::exp(-c2phi * x), E2 = E * E;
  const double c2phi2 = c2phi * c2phi;
  const double Dn = 1. + c3phi * E + c4phi * E2;
  const double N = -c2phi * c3phi * E - 2. * c2phi * c4phi * E2;
  const double Np = c2phi2 * c3phi * E + 4. * c2phi2 * c4phi * E2;

  *A_tmp = decay * (c1A * T + c4A);
  *dA_tmp = (c1A * c2A * decay / (ch * ch) - alpha1 * decay * (c1A * T + c4A)) / Mbh;
  *omg_tmp = (c1phi * N / Dn + omega1) / Mbh;
  *domg_tmp = (c1phi * Np / Dn - c1phi * N * N / (Dn * Dn)) / (Mbh * Mbh);
}

// Delays Dt_lm (units of M) of the amplitude peak of each multipole after the
// (2,2) one, fitted to numerical relativity (Nagar et al. 2020,
// arXiv:2001.09082). Inputs from dyn: nu, X1, X2, chi1, chi2, use_spins.
// Output Dt_lm[35]: (3,1), (4,1), (5,5) always; (2,1), (3,2), (3,3), (4,2),
// (4,3), (4,4) with the non-spinning or the spinning fits; all others 0.
// No failure.
void eob_nqc_deltat_lm(Dynamics *dyn, double *Dt_lm) {
  const double nu = dyn->nu, nu2 = nu * nu, nu3 = nu2 * nu, nu4 = nu3 * nu;
  for (int k = 0; k < KMAX; k++) Dt_lm[k] = 0.;

  Dt_lm[2] = 12.9338 * (1. - 25.615 * nu2) / (1. + 0.88803 * nu + 16.292 * nu2);
  Dt_lm[5] = 13.1116 * (1. - 9.6225 * nu + 38.451 * nu2) / (1. - 7.7998 * nu + 32.405 * nu2);
  Dt_lm[13] = 6.561811 *
              (1. - 91.2039 * nu + 2556.5123 * nu2 - 11325.217 * nu3 + 27767.2164 * nu4) /
              (1. - 66.0362 * nu + 1762.4169 * nu2);

  if (!dyn->use_spins) {
    Dt_lm[0] = 11.75925 * (1. - 3.764 * nu + 6.9051 * nu2);
    Dt_lm[3] = 9.16665 * (1. - 11.398 * nu + 33.244 * nu2) / (1. - 8.1976 * nu + 19.537 * nu2);
    Dt_lm[4] = 3.42593 * (1. - 0.11298 * nu + 5.0056 * nu2);
    Dt_lm[6] = 11.66665 * (1. - 3.8284 * nu - 12.399 * nu2);
    Dt_lm[7] = 9.53705 * (1. - 11.345 * nu + 38.813 * nu2) / (1. - 7.5049 * nu + 22.399 * nu2);
    Dt_lm[8] = 5.27778 * (1. - 8.4686 * nu + 18.006 * nu2) / (1. - 6.7964 * nu + 11.368 * nu2);
    return;
  }

  const double X1 = dyn->X1, X2 = dyn->X2, X12 = X1 - X2;
  const double X122 = X12 * X12, X123 = X122 * X12;
  const double at = X1 * dyn->chi1 + X2 * dyn->chi2;
  const double ah = 0.5 * (X12 * (X1 * dyn->chi1 - X2 * dyn->chi2) + at);
  const double ah2 = ah * ah;

  // (2,1)
  Dt_lm[0] = (26.5056 * nu + 11.75925 * X122) * (1. - 2.0728 * nu * X12) *
             (1. + (0.0472289 - 1976.13 * X12) / (1. + 3719.88 * X12) * at +
              (0.115583 - 2545.41 * X12) / (1. + 5277.62 * X12) * at * at);

  // (3,2)
  double F32;
  if (nu < 0.2) {
    F32 = (1. +
           (-0.34161 - 0.037634 * nu + 12.456704 * nu2 + 2.670868 * nu3) /
               (1. - 12.255859 * nu + 37.843505 * nu2) * ah +
           (-0.46107 - 25.058475 * nu + 449.470722 * nu2 - 1413.508735 * nu3) /
               (1. - 11.852596 * nu + 41.348059 * nu2) * ah2) /
          (1. + (0.34744 - 5.65071 * nu - 9.567484 * nu2 + 173.182999 * nu3) /
                    (1. - 10.938605 * nu + 35.670656 * nu2) * ah);
  } else {
    F32 = (1. +
           (0.15477 + 2.497188 * X12 - 7.532596 * X122 + 4.645986 * X123) /
               (1. - 3.652524 * X12 + 3.398687 * X122) * ah +
           (-0.755639 + 7.054185 * X12 - 12.260185 * X122 + 5.724802 * X123) /
               (1. - 3.242611 * X12 + 2.714232 * X122) * ah2) /
          (1. + (0.21816 + 2.614565 * X12 - 9.507583 * X122 + 7.321586 * X123) /
                    (1. - 3.937568 * X12 + 4.58497 * X122) * ah);
  }
  Dt_lm[3] = 9.16665 * (1. - 11.3497 * nu + 32.9144 * nu2) / (1. - 8.36579 * nu + 20.1017 * nu2) *
             F32;

  // (3,3)
  Dt_lm[4] = 3.42593 * (1. + 0.183349 * nu + 4.22361 * nu2) *
             (1. - (0.49791 + 1.9478 * nu) / (1. + 13.9828 * nu) * ah +
              (1.25084 * nu - 0.18754) / (1. - 3.41811 * nu) * ah2) /
             (1. - (1.07291 + 1043.15 * nu) / (1. + 1033.85 * nu) * ah);

  // (4,2)
  double p = 0., q = 0., r = 0., s = 0.;
  if (nu >= 0.24) {
    p = 24.604717;
    q = -0.808279;
    r = 62.471781;
    s = 48.340961;
  }
  Dt_lm[6] = 11.66665 * (1. - 9.8446172795 * nu + 23.3229430582 * nu2) /
             (1. - 5.7604819848 * nu + 7.1217930024 * nu2) *
             (1. + (p * nu - 1.3002045) / (1. + q * nu) * ah) /
             (1. + (r * nu - 0.9494348) / (1. + s * nu) * ah);

  // (4,3)
  Dt_lm[7] = (1. +
              (-1.371832 + 3.215984 * nu + 42.133767 * nu2) /
                  (1. - 9.440398 * nu + 35.160776 * nu2) * ah +
              (0.362375 + 1.133942 * nu - 10.356311 * nu2) /
                  (1. - 6.701429 * nu + 10.72696 * nu2) * ah2) /
             (1. + (-1.0808402 - 6.036207 * nu + 67.730599 * nu2) /
                       (1. - 3.082275 * nu + 11.547917 * nu2) * ah) *
             9.53705 * (1. - 11.2377 * nu + 38.3177 * nu2) / (1. - 7.29734 * nu + 21.4267 * nu2);

  // (4,4)
  Dt_lm[8] = 5.27778 * (1. - 8.35574 * nu + 17.5288 * nu2) / (1. - 6.50259 * nu + 10.1575 * nu2) *
             (1. + (0.00159701 - 2.28656 * X12 + 1.66532 * X122) * ah) /
             (1. + (-1.14134 - 0.589331 * X12 + 0.708784 * X122) * ah);
}

// ---------------------------------------------------------------------------
// Determination and application of the factors
// ---------------------------------------------------------------------------

// Delays of the higher-multipole NQC points after t_NQC, as they are used.
// The fitted Dt_lm reach 13 M ((3,1), (4,1)) and put the NQC point of a
// multipole up to 12 M after the peak of the orbital frequency, where the
// EOB plunge no longer describes the binary: Omega falls (through zero for
// anti-aligned spins, where every basis function diverges), the bare
// multipoles collapse and their frequency changes sign, and the 2 x 2 solve
// asks for factors of 10^4 (the (4,1) at q = 14, chi = -0.6). Even where the
// plunge is sound, the two amplitude functions, which grow monotonically
// towards merger, cannot move the bare peak (about 1.5 M before the
// orbital-frequency peak) to a later fitted one: matched 2 M after a peak
// 4 M after the (2,2) one, the (4,4) of q = 1 rises 22% above its fitted
// peak amplitude before the template takes over. So the NQC point
// t_NQC + Dt_lm is held in [t_NQC + Dt - 3, t_NQC + 1]: no later than the
// orbital-frequency peak for the usual Dt = 1, and than t_NQC + 1 where
// strongly anti-aligned binaries start the plunge 4 M earlier (their
// multipoles collapse right after it); no earlier than 3 M before the
// orbital-frequency peak, since before it the phase basis (n4 ~ p_r*) is
// too small to carry a correction: the (4,2), fitted 8 M before the (2,2)
// peak near equal masses, would have its frequency wound back to -0.25 at
// 9 M before the orbital-frequency peak (q = 1.18, chi = 0.78, -0.88).
// Each multipole keeps its fitted peak amplitude and template; its peak
// comes between 2 M before and 1 M after the (2,2) one, instead of up to
// 8 M before or 13 M after it. The determination and the ringdown use the
// same delays and so join at the same sample.
static void nqc_deltat_used(Dynamics *dyn, double *Dt_lm) {
  eob_nqc_deltat_lm(dyn, Dt_lm);
  const double Dt = eob_nqc_timeshift(dyn->nu, dyn->chi1);
  for (int k = 0; k < KMAX; k++) Dt_lm[k] = std::fmin(std::fmax(Dt_lm[k], Dt - 3.), 1.);
}

// Peak of the orbital frequency O[0..n-1] by a backward scan: the candidate
// starts at the last sample and is compared with n-3, n-4, ... (n-2 is never
// examined: the last two samples lie past the stop of the evolution and the
// scan must not be caught by a one-sample wiggle there); the scan stops at
// the first sample lower than the candidate, otherwise that sample becomes
// the candidate. Returns the candidate's index (0 for an empty series).
static int nqc_peak_backward(const double *O, int n) {
  if (n < 1) return 0;
  int c = n - 1;
  for (int i = n - 3; i >= 0; i--) {
    if (O[c] > O[i]) break;
    c = i;
  }
  return c;
}

// First index of the largest O[0..n-1].
static int nqc_peak_global(const double *O, int n) {
  int c = 0;
  for (int i = 1; i < n; i++)
    if (O[i] > O[c]) c = i;
  return c;
}

// Common (2,2) rule: with j* the first j >= 1 with t[j] > tm, the sample
// j* - 2, never below 0; 0 when no sample is later than tm.
static int nqc_match_22(const double *t, int n, double tm) {
  for (int j = 1; j < n; j++)
    if (t[j] > tm) return (j >= 2) ? j - 2 : 0;
  return 0;
}

// Per-multipole rule: the smallest i <= n-2 with t[i] >= tm; n-1 when tm is
// after t[n-2] (or n < 2); 0 when t[0] >= tm.
static int nqc_match_lm(const double *t, int n, double tm) {
  if (n < 2) return 0;
  if (t[0] >= tm) return 0;
  for (int i = 0; i <= n - 2; i++)
    if (t[i] >= tm) return i;
  return n - 1;
}

// On an unbound orbit the basis grows without bound on the way in: r Omega =
// j/r -> 0 while p_r* tends to the incoming momentum, so n1 ~ r^2 and n4 ~ r.
// The time sigmoid below (width 50 M) cannot hold that down on a fast
// encounter, whose whole approach from r ~ 150 lasts ~250 M: there the
// factor reached 10-20 times the bare multipole ((3,3), (3,1)) or changed
// its sign, ~150 M before merger. The generic-orbit Newtonian factor already
// carries the radial motion exactly; the NQC factor only corrects the
// plunge. On hyperbolic encounters it is therefore also confined to the
// plunge in radius: a logistic weight, 0.95 or more inside the last stable
// orbit of any Kerr remnant (r <= 9 M) and below 1e-3 beyond 19 M,
// normalised to 1 at the matching sample so the targets are still met.
// The (2,2) is left to its own rule (a factor that would change its sign is
// dropped by the driver): confined, its factor survives on near-parabolic
// direct plunges (q = 1, j = 3.5) and lifts the amplitude to 1.5 times the
// bare peak 12 M before the frequency peak.
constexpr double kNqcConfineRadius = 12.;  // [M]
constexpr double kNqcConfineWidth = 1.;    // [M]
static inline double nqc_radial_weight(double r) {
  return 1. / (1. + std::exp((r - kNqcConfineRadius) / kNqcConfineWidth));
}

namespace {

// Basis functions on one series of n samples (from its dynamics columns).
struct nqc_basis {
  std::vector<double> n1, n2, n4, n5;
  std::vector<double> wr;  // radial confinement (empty: none)
  void fill(const Dynamics *d, int n, bool confine = false) {
    n1.resize(n);
    n2.resize(n);
    n4.resize(n);
    n5.resize(n);
    const double *r = d->data[EOB_RAD], *Omg = d->data[EOB_MOMG];
    const double *ddotr = d->data[EOB_DDOTR], *prstar = d->data[EOB_PRSTAR];
    for (int i = 0; i < n; i++) {
      const double rO = r[i] * Omg[i];
      n4[i] = prstar[i] / rO;
      n1[i] = n4[i] * n4[i];
      n2[i] = ddotr[i] / (r[i] * Omg[i] * Omg[i]);
      n5[i] = n4[i] * rO * rO;
    }
    wr.clear();
    if (confine) {
      wr.resize(n);
      for (int i = 0; i < n; i++) wr[i] = nqc_radial_weight(r[i]);
    }
  }
};

// Weight of the two-function solution of the amplitude system whose two
// terms a1 n1, a2 n2 at the matching sample are u1 and u2 (relative to the
// amplitude). Both functions vanish in the circular inspiral and grow towards
// merger; near the light ring of rapidly spinning binaries the orbital
// frequency and the ratio rddot r/p_r*^2 become stationary, the two
// functions turn proportional and the value-and-slope system
// degenerates: its solution is two terms of up to 10^2 times the amplitude
// that cancel at the matching sample only, and 20-60 M earlier, where the
// functions are no longer proportional, leave a factor of 4 (the (2,2) of
// q = 12, chi1 = 0.945 peaks at 5.4 nu instead of 1.5 nu 60 M before
// merger; (2,1) and (3,3) rise above the (2,2); at chi = 0.9, q = 10-14 a
// second (2,2) hump 20 M before merger, within 1% of the peak, made the
// global maximum jump between neighbouring q). The part the two terms
// cancel, C = (|u1| + |u2| - |u1 + u2|)/2, is below 0.45 wherever the pair
// is well determined. From C = 1/2 to C = 1 the solution is blended
// linearly into the one-function solution (first function only) that meets
// the value but leaves the slope to the bare multipole; both meet the value,
// so every blend does, and the result is continuous in the parameters.
static double nqc_degeneracy_weight(double u1, double u2) {
  const double C = 0.5 * (std::fabs(u1) + std::fabs(u2) - std::fabs(u1 + u2));
  if (!(C > 0.5)) return 1.;
  return std::fmax(0., 2. * (1. - C));
}

// Coefficients and bookkeeping of one determination.
struct nqc_result {
  bool process[KMAX];
  int jmatch[KMAX];
  double a1[KMAX], a2[KMAX], b1[KMAX], b2[KMAX];
  double K[KMAX];  // sigmoid normalisation (1 without sigmoid)
  bool confine[KMAX];  // radial confinement applied
  double Kr[KMAX];     // its normalisation
};

}  // namespace

// Sigmoid of eccentric and hyperbolic runs, 1/(1 + exp(-alpha (t - ts))).
static inline double nqc_sigmoid(double alpha, double t, double ts) {
  return 1. / (1. + std::exp(-alpha * (t - ts)));
}

// Multiplies the amplitude of multipole k of h (n samples, times t) by the
// NQC factor and subtracts the phase correction, with the basis b of the
// same series; optionally stores factor and correction in fac_a, fac_p.
static void nqc_apply(const nqc_result &R, int k, const nqc_basis &b, const double *t, int n,
                      bool sigmoid, double alpha, double ts, double *ampli, double *phase,
                      double *fac_a, double *fac_p) {
  for (int i = 0; i < n; i++) {
    double w = sigmoid ? nqc_sigmoid(alpha, t[i], ts) * R.K[k] : 1.;
    if (R.confine[k]) w *= b.wr[i] * R.Kr[k];
    const double fa = 1. + w * (R.a1[k] * b.n1[i] + R.a2[k] * b.n2[i]);
    const double fp = w * (R.b1[k] * b.n4[i] + R.b2[k] * b.n5[i]);
    ampli[i] *= fa;
    phase[i] -= fp;
    if (fac_a) fac_a[i] = fa;
    if (fac_p) fac_p[i] = fp;
  }
}

// Creates output_dir + "/nqc_coefs.txt" (written to a temporary beside it
// and renamed into place by nqc_coefs_write). A path that does not fit, or a
// file that cannot be created, is fatal (naming the path).
static std::unique_ptr<OutputFile> nqc_coefs_open() {
  const char *dir = EOBPars->output_dir;
  const size_t len = strnlen(dir, STRLEN);
  const std::string shown(dir, len);
  char path[STRLEN];
  const int n = std::snprintf(path, sizeof path, "%.*s/nqc_coefs.txt", (int)len, dir);
  if (len == STRLEN || n < 0 || (size_t)n >= sizeof path)
    errorexits(__FILE__, __LINE__, "NQC coefficient file: path too long (output_dir \"%s\")",
               shown.c_str());
  return std::make_unique<OutputFile>(path);
}

// Writes the two header lines and one line per multipole of `which`
// (k, l, m, a1, a2, b1, b2) and puts the file in place; fatal on a write
// error.
static void nqc_coefs_write(OutputFile &f, const nqc_result &R, const bool *which) {
  const EOBParameters *P = EOBPars;
  f.printf("# q=%e chizA=%e chizB=%e f0=%e\n", P->q, P->chi1, P->chi2, P->initial_frequency);
  f.printf("# M=%e LambdaA=[%e,%e,%e] LambdaBl2=[%e,%e,%e]\n", P->M, P->LambdaAl2, P->LambdaAl3,
           P->LambdaAl4, P->LambdaBl2, P->LambdaBl3, P->LambdaBl4);
  for (int k = 0; k < KMAX; k++) {
    if (!which[k]) continue;
    f.printf("%d %d %d %e %e %e %e\n", k, LINDEX[k], MINDEX[k], R.a1[k], R.a2[k], R.b1[k],
             R.b2[k]);
  }
  f.commit();
}

enum { NQC_PEAK_BACKWARD, NQC_PEAK_GLOBAL };
enum { NQC_FILE_22, NQC_FILE_MASK, NQC_FILE_ALL };

// The determination on the series (dyn_w, h_w) for the multipoles in
// `process`, applied to h_w (factors into hnqc) and, when hlm is not null,
// to the whole run (dyn, hlm). hm selects the higher-multipole targets with
// per-multipole matching and basis replacements, otherwise the (2,2)
// targets with the common (2,2) rule. Binary constants are read from dyn.
static void nqc_determine(Dynamics *dyn_w, Waveform_lm *h_w, Waveform_lm *hnqc, Dynamics *dyn,
                          Waveform_lm *hlm, const bool *process, bool hm, int peak_rule,
                          int file_rule) {
  if (EOBPars == nullptr)
    errorexit(__FILE__, __LINE__, "NQC determination: the parameter record is not set");
  const EOBParameters *P = EOBPars;
  const int n = h_w->size;
  if (dyn_w->size < n || hnqc->size < n)
    errorexit(__FILE__, __LINE__, "NQC determination: dynamics and multipoles differ in length");
  if (hlm && dyn->size < hlm->size)
    errorexit(__FILE__, __LINE__, "NQC determination: dynamics and multipoles differ in length");
  for (int k = 0; k < KMAX; k++) {
    if (!process[k]) continue;
    if (!h_w->kmask[k] || !hnqc->kmask[k] || (hlm && !hlm->kmask[k]))
      errorexit(__FILE__, __LINE__, "NQC determination: the multipole masks of the series differ");
  }
  if (n < 2) errorexit(__FILE__, __LINE__, "NQC determination: too few samples");

  // The file first, so that a file that cannot be created leaves the
  // multipoles as they were.
  std::unique_ptr<OutputFile> file;
  if (P->output_nqc_coefs) file = nqc_coefs_open();

  const double *t = h_w->time;
  const double dt = t[1] - t[0];

  // 1. Times of the factors.
  std::copy(t, t + n, hnqc->time);

  // 2. Targets (zero for multipoles without a fit).
  double At[KMAX] = {0.}, dAt[KMAX] = {0.}, omgt[KMAX] = {0.}, domgt[KMAX] = {0.};
  double Dt_lm[KMAX] = {0.};
  if (hm) {
    double c1A[KMAX], c2A[KMAX], c3A[KMAX], c4A[KMAX];
    double c1p[KMAX], c2p[KMAX], c3p[KMAX], c4p[KMAX], sr[KMAX], si[KMAX];
    QNMHybridFitCab_HM(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1 + dyn->a2,
                       dyn->Mbhf, dyn->abhf, c1A, c2A, c3A, c4A, c1p, c2p, c3p, c4p, sr, si);
    // Every multipole with a ringdown template, (2,2) excepted, takes all
    // four targets from the template at its NQC point, where the template
    // is attached: the join is then continuous with its first derivative.
    // The separate fits of (3,1), (3,3), (4,1), (5,5) and of dA/dt of (4,4)
    // are not the template's values there (dA/dt of (4,4) is half the
    // template's slope at q = 1, that of (5,5) 0.4-2 times it), and each
    // mismatch is a kink at the join. Those fits remain the targets of
    // multipoles without a template ((3,1), (4,1) with spins).
    double fA[KMAX] = {0.}, fdA[KMAX] = {0.}, fomg[KMAX] = {0.}, fdomg[KMAX] = {0.};
    eob_nqc_point_HM(dyn, fA, fdA, fomg, fdomg);
    for (int k = 0; k < KMAX; k++) {
      const bool tmpl = (sr[k] != 0.) && (k != 1);
      if (!tmpl) {
        At[k] = fA[k], dAt[k] = fdA[k], omgt[k] = fomg[k], domgt[k] = fdomg[k];
        continue;
      }
      const double norm = nqc_norm(LINDEX[k]);
      c1A[k] /= norm;
      c4A[k] /= norm;
      eob_nqc_point_postpeak(dyn->Mbhf, c1A[k], c2A[k], c3A[k], c4A[k], c1p[k], c2p[k], c3p[k],
                             c4p[k], sr[k], si[k], &At[k], &dAt[k], &omgt[k], &domgt[k]);
    }
    nqc_deltat_used(dyn, Dt_lm);
  } else {
    eob_nqc_point(dyn, &At[1], &dAt[1], &omgt[1], &domgt[1]);
  }

  // 3. Basis on the series worked on, and the derivatives of n4, n5.
  const bool confine = !(dyn->r_hyp == 0.);
  nqc_basis B;
  B.fill(dyn_w, n, confine);
  std::vector<double> dn4(n), d2n4(n), dn5(n), d2n5(n);
  D0(B.n4.data(), dt, n, dn4.data());
  D0(dn4.data(), dt, n, d2n4.data());
  D0(B.n5.data(), dt, n, dn5.data());
  D0(dn5.data(), dt, n, d2n5.data());

  // 4. Peak of the orbital frequency and matching samples.
  const double *O = dyn_w->data[EOB_OMGORB];
  const int ipk = (peak_rule == NQC_PEAK_BACKWARD) ? nqc_peak_backward(O, n) : nqc_peak_global(O, n);
  const double t_pk = t[ipk];
  const double t_NQC = t_pk - eob_nqc_timeshift(dyn->nu, dyn->chi1);

  nqc_result R{};
  for (int k = 0; k < KMAX; k++) {
    R.process[k] = process[k];
    R.K[k] = 1.;
    R.confine[k] = confine && k != 1;
    R.Kr[k] = 1.;
    R.jmatch[k] = hm ? nqc_match_lm(t, n, t_NQC + Dt_lm[k]) : nqc_match_22(t, n, t_NQC);
  }
  // Every multipole keeps the (2,2) basis n2 = rddot/(r Omega^2) and
  // n5 = n4 (r Omega)^2. The replacements n2' = n1 Omega^(2/3) and
  // n5' = n4 Omega^(2/3) proposed for (2,1) and, by eccentricity and spin
  // signs, for (3,1)-(5,5) are proportional to n1 and n4 to first order
  // wherever Omega is stationary, and the higher multipoles are matched at
  // or within a few M of the peak of Omega: the amplitude system turned
  // singular there (coefficients of 10^3 drove the factor of (2,1) to 25
  // times the (2,2) peak at q = 2, chi = 0.5, and (3,2) of eccentric runs
  // to 3.7 times), and so does the frequency row of the phase system. Its
  // coefficients (10^3-10^4 for rapidly spinning primaries, whose Omega
  // plateaus near the light ring) wind the phase of the inspiral: at
  // q = 7.5, chi1 = 0.99 the frequency of (4,4) was -0.12 (4 Omega = +0.23)
  // 500 M before merger and that of (2,1) 8 Omega 50 M before it, and the
  // frequency domain, built from these multipoles, matched the transform of
  // the polarisations to 0.98 only (0.9988 with the (2,2) basis).

  // 5. Solve the two 2 x 2 systems of every processed multipole.
  std::vector<double> A(n), dA(n), P1(n), P2(n), dP1(n), dP2(n), omg(n), domg(n);
  for (int k = 0; k < KMAX; k++) {
    if (!process[k]) continue;
    const double norm = nqc_norm(LINDEX[k]);
    const double *amp = h_w->ampli[k];
    for (int i = 0; i < n; i++) {
      A[i] = std::fabs(amp[i]) / norm;
      P1[i] = B.n1[i] * A[i];
      P2[i] = B.n2[i] * A[i];
    }
    D0(A.data(), dt, n, dA.data());
    D0(P1.data(), dt, n, dP1.data());
    D0(P2.data(), dt, n, dP2.data());
    D0(h_w->phase[k], dt, n, omg.data());
    D0(omg.data(), dt, n, domg.data());

    const double *amp_run = hlm ? hlm->ampli[k] : amp;
    nNegAmp[k] = (amp_run[0] <= 0.) ? 1 : 0;

    const int j = R.jmatch[k];
    // A_k is a modulus: a negative fitted peak amplitude (a multipole that
    // changes sign across the parameter space) is the target of |h_lm|.
    const double sg = (At[k] < 0.) ? -1. : 1.;
    const double rA = sg * At[k] - A[j], rdA = sg * dAt[k] - dA[j];
    const double rw = omg[j] - omgt[k], rdw = domg[j] - domgt[k];
    const double oD = 1. / (P1[j] * dP2[j] - P2[j] * dP1[j]);
    if (std::isfinite(oD)) {
      R.a1[k] = (dP2[j] * rA - P2[j] * rdA) * oD;
      R.a2[k] = (P1[j] * rdA - dP1[j] * rA) * oD;
      // Relative terms a1 n1, a2 n2 of the factor at the matching sample.
      const double w = nqc_degeneracy_weight(R.a1[k] * B.n1[j], R.a2[k] * B.n2[j]);
      if (w < 1.) {
        const double a1v = rA / P1[j];
        R.a1[k] = w * R.a1[k] + (1. - w) * (std::isfinite(a1v) ? a1v : 0.);
        R.a2[k] *= w;
      }
    }
    // A multipole without a frequency fit keeps its phase: a zero target
    // would stop its rotation at merger (where it turns at about m Omega),
    // running its frequency down to 0 within a few M, which also leaves no
    // frequency-domain image; its amplitude is still driven to zero before
    // the ringdown ends it.
    if (omgt[k] == 0. && domgt[k] == 0.) continue;
    const double oDp = 1. / (dn4[j] * d2n5[j] - dn5[j] * d2n4[j]);
    if (std::isfinite(oDp)) {
      R.b1[k] = (d2n5[j] * rw - dn5[j] * rdw) * oDp;
      R.b2[k] = (dn4[j] * rdw - d2n4[j] * rw) * oDp;
    }
  }

  // 6. Sigmoid weight of non-circular runs, 1 at the matching sample.
  const bool sigmoid = !(dyn->ecc == 0.) || !(dyn->r_hyp == 0.);
  const double alpha = P->alpha_sigmoid_NQC;
  const double ts = t_NQC - P->delta_t0_sigmoid_NQC;
  if (sigmoid)
    for (int k = 0; k < KMAX; k++) R.K[k] = 1. + std::exp(-alpha * (t[R.jmatch[k]] - ts));
  if (confine)
    for (int k = 0; k < KMAX; k++) R.Kr[k] = 1. / B.wr[R.jmatch[k]];

  // 7. Apply to the series worked on, keeping the factors in hnqc.
  for (int k = 0; k < KMAX; k++) {
    if (!process[k]) continue;
    nqc_apply(R, k, B, t, n, sigmoid, alpha, ts, h_w->ampli[k], h_w->phase[k], hnqc->ampli[k],
              hnqc->phase[k]);
  }

  // 8. Apply to the whole run with the same coefficients.
  if (hlm) {
    nqc_basis Bf;
    Bf.fill(dyn, hlm->size, confine);
    for (int k = 0; k < KMAX; k++) {
      if (!process[k]) continue;
      nqc_apply(R, k, Bf, hlm->time, hlm->size, sigmoid, alpha, ts, hlm->ampli[k], hlm->phase[k],
                nullptr, nullptr);
    }
  }

  // 9. Coefficient file.
  if (file) {
    bool which[KMAX];
    for (int k = 0; k < KMAX; k++) {
      if (file_rule == NQC_FILE_22) which[k] = (k == 1);
      else if (file_rule == NQC_FILE_MASK) which[k] = hlm ? hlm->kmask[k] != 0 : process[k];
      else which[k] = true;
    }
    nqc_coefs_write(*file, R, which);
  }
}

// NQC factor of the (2,2) multipole determined on the merger window and
// applied to the window and to the whole run. Inputs: dyn_mrg, hlm_mrg the
// window on a uniform grid (columns r, Omega, rddot, p_r*, Omega_orb of
// dyn_mrg; (2,2) amplitude and phase of hlm_mrg); dyn, hlm the whole run
// (binary constants from dyn). Targets from eob_nqc_point; matching at the
// common (2,2) sample before t_NQC = t_peak(Omega_orb) - Dt. Outputs: hnqc
// (window length) receives the times, the (2,2) factor and phase
// correction; hlm_mrg and hlm are corrected in place; nNegAmp[1] set;
// output_dir/nqc_coefs.txt written when output_nqc_coefs is set.
// Fatal: no parameter record, no (2,2) multipole, inconsistent lengths or
// masks, fewer than 5 samples, a coefficient file that cannot be created.
void eob_wav_hlmNQC_find_a1a2a3_mrg_22(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg,
                                       Waveform_lm *hnqc, Dynamics *dyn, Waveform_lm *hlm) {
  if (!hlm_mrg->kmask[1])
    errorexit(__FILE__, __LINE__, "NQC determination: the (2,2) multipole is not in the series");
  bool process[KMAX] = {false};
  process[1] = true;
  nqc_determine(dyn_mrg, hlm_mrg, hnqc, dyn, hlm, process, false, NQC_PEAK_BACKWARD, NQC_FILE_22);
}

// As eob_wav_hlmNQC_find_a1a2a3_mrg_22 for every multipole of hlm_mrg->kmask
// with the higher-multipole targets (template values 2M after the peak for
// every multipole with a ringdown template but (2,2); fits for (2,2) and for
// (3,1), (4,1) without a template; zero for the others), each matched at its
// own time t_NQC + Dt_lm with Dt_lm held in [Dt - 3, 1] (nqc_deltat_used),
// with the basis of the (2,2) for every multipole. Reads the remnant
// Mbhf, abhf of dyn. Same outputs (one file line per multipole of the mask)
// and failures.
void eob_wav_hlmNQC_find_a1a2a3_mrg_HM(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg,
                                       Waveform_lm *hnqc, Dynamics *dyn, Waveform_lm *hlm) {
  bool process[KMAX];
  for (int k = 0; k < KMAX; k++) process[k] = hlm_mrg->kmask[k] != 0;
  nqc_determine(dyn_mrg, hlm_mrg, hnqc, dyn, hlm, process, true, NQC_PEAK_BACKWARD, NQC_FILE_MASK);
}

// NQC factors determined and applied on the whole run (uniform time step):
// every multipole of h->kmask; the higher-multipole targets when use_flm is
// HM, else the (2,2) targets of eob_nqc_point and zero targets for the rest
// (amplitude driven to zero, phase left alone, as for every multipole without
// a frequency target); t_peak the first global maximum of Omega_orb. Outputs: hnqc (run length)
// receives times and factors; h corrected in place; nNegAmp set; the
// coefficient file has 35 lines. Failures as the window variants.
void eob_wav_hlmNQC_find_a1a2a3(Dynamics *dyn, Waveform_lm *h, Waveform_lm *hnqc) {
  if (EOBPars == nullptr)
    errorexit(__FILE__, __LINE__, "NQC determination: the parameter record is not set");
  bool process[KMAX];
  for (int k = 0; k < KMAX; k++) process[k] = h->kmask[k] != 0;
  nqc_determine(dyn, h, hnqc, dyn, nullptr, process, EOBPars->use_flm == USEFLM_HM,
                NQC_PEAK_GLOBAL, NQC_FILE_ALL);
}

// ===========================================================================
// Ringdown
// ===========================================================================
//
// After merger each multipole is continued by the quasi-normal-mode template
// of the remnant (Damour & Nagar 2014, PRD 90 024054, arXiv:1406.0401;
// Nagar et al. 2020, arXiv:2001.09082), attached with a phase offset that
// keeps the phase continuous at the attachment sample.

namespace {

// Template coefficients of the 35 multipoles.
struct rd_coefs {
  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX];
  double b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX];
  double sr[KMAX], si[KMAX];
};

}  // namespace

// Template of multipole k at x (time since its peak in units of Mbhf):
// psi[0] amplitude, psi[1] phase.
static inline void rd_template(const rd_coefs &c, int k, double x, double *psi) {
  eob_wav_ringdown_template(x, c.a1[k], c.a2[k], c.a3[k], c.a4[k], c.b1[k], c.b2[k], c.b3[k],
                            c.b4[k], c.sr[k], c.si[k], psi);
}

// Ringdown of the higher-multipole model. The peak of multipole k is put at
// t_k = t_pk - Dt - 2 + Dt_lm (t_pk the peak of Omega_orb of dyn by the
// backward scan, Dt = eob_nqc_timeshift, Dt_lm the delay of
// eob_nqc_deltat_lm held as in the NQC determination, nqc_deltat_used): 2M
// before its NQC matching time, so that the template is joined where the NQC
// factor made the multipole agree with it. A template whose fitted peak
// amplitude is negative is used with the multipole's own sign. The
// attachment sample is floor(4/Mbhf) samples after the peak sample, but not
// after the last EOB sample N - 1 (N = dyn->size); from one sample before it
// to the end of the series the multipole is the template (coefficients
// QNMHybridFitCab_HM), with phase offset matched at the attachment sample
// and the amplitude negated where nNegAmp[k] is set. Inputs: dyn (size, time, Omega_orb
// column, nu, X1, X2, chi1, chi2, a1, a2, use_spins, Mbhf > 0, abhf); hlm
// already extended to its final size. Output: hlm rewritten in place for the
// multipoles of hlm->kmask (those without template coefficients drop to zero
// amplitude at constant phase). Fatal: no parameter record (through the fit).
void eob_wav_ringdown_HM(Dynamics *dyn, Waveform_lm *hlm) {
  const int n = hlm->size, N = dyn->size;
  const double *t = hlm->time;
  if (n < 1 || N < 1) return;
  const double Mbh = dyn->Mbhf;

  const int ipk = nqc_peak_backward(dyn->data[EOB_OMGORB], N);
  const double t_pk = dyn->time[ipk];
  const double Dt = eob_nqc_timeshift(dyn->nu, dyn->chi1);
  double Dt_lm[KMAX];
  nqc_deltat_used(dyn, Dt_lm);

  rd_coefs c;
  QNMHybridFitCab_HM(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1 + dyn->a2, Mbh,
                     dyn->abhf, c.a1, c.a2, c.a3, c.a4, c.b1, c.b2, c.b3, c.b4, c.sr, c.si);

  const int shift = (int)(4. / Mbh);  // samples from the peak to the attachment
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    const double t_k = t_pk - Dt - 2. + Dt_lm[k];
    const int ik = nqc_match_lm(t, n, t_k);
    const double xk = t[ik] / Mbh;
    const int jk = std::min(ik + shift, N - 1);

    double psi[2];
    rd_template(c, k, t[jk] / Mbh - xk, psi);
    const double dphi = psi[1] - hlm->phase[k][jk];
    // The template's modulus with the multipole's own sign (a negative
    // fitted peak amplitude would otherwise flip h_lm at the join).
    const double Apk = c.a1[k] * std::tanh(c.a3[k]) + c.a4[k];
    const double sign = (nNegAmp[k] ? -1. : 1.) * (Apk < 0. ? -1. : 1.);
    for (int i = std::max(jk - 1, 0); i < n; i++) {
      rd_template(c, k, t[i] / Mbh - xk, psi);
      hlm->phase[k][i] = psi[1] - dphi;
      hlm->ampli[k][i] = sign * psi[0];
    }
  }
}

// Earlier ringdown: the peak of Omega_orb of dyn (backward scan) refined by a
// seven-point extremum with spacing dyn->dt, missing values after the end of
// the series extrapolated linearly; template time origin
// tau = (t_max - Dt - 2)/Mbhf, moved later for (2,1) and (3,3) by fitted
// delays; attachment one sample before the last sample earlier than
// tau + 2/Mbhf; coefficients QNMHybridFitCab. Inputs and output as
// eob_wav_ringdown_HM; no sign flags. Fatal "Wrong counting (ni)" when the
// seven-point stencil cannot be completed (the peak closer than three samples
// to the start of the series, where nothing may be extrapolated).
void eob_wav_ringdown_v1(Dynamics *dyn, Waveform_lm *hlm) {
  const int n = hlm->size, N = dyn->size;
  const double *t = hlm->time;
  const double Mbh = dyn->Mbhf;
  const double *O = dyn->data[EOB_OMGORB];

  // 1. Peak, refined on seven points.
  const int p = nqc_peak_backward(O, N);
  const int missing = std::max(0, p + 3 - (N - 1));
  if (p < 3 || missing > 3) errorexit(__FILE__, __LINE__, "Wrong counting (ni)\n");
  double st[7];
  for (int j = 0; j < 7 - missing; j++) st[j] = O[p - 3 + j];
  for (int j = 7 - missing; j < 7; j++) st[j] = 2. * st[j - 1] - st[j - 2];
  const double t_max = find_max(7, dyn->dt, dyn->time[p], st, nullptr);

  // 2. Template time origins and attachment times (scaled by Mbhf).
  const double X = 1. - 4. * dyn->nu;
  const double Dt = eob_nqc_timeshift(dyn->nu, dyn->chi1);
  double tau[KMAX];
  for (int k = 0; k < KMAX; k++) tau[k] = (t_max - Dt - 2.) / Mbh;
  tau[0] += (5.70364338 + 1.85804796 * X + 4.0332262 * X * X) / Mbh;
  tau[4] += (4.29550934 - 0.85938 * X) / Mbh;

  // 3. Coefficients.
  rd_coefs c;
  QNMHybridFitCab(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1 + dyn->a2, Mbh,
                  dyn->abhf, c.a1, c.a2, c.a3, c.a4, c.b1, c.b2, c.b3, c.b4, c.sr, c.si);

  // 4.-5. Attachment and template.
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    const double att = tau[k] + 2. / Mbh;
    int last = -1;  // last sample (at most n - 2) earlier than the attachment time
    for (int i = 0; i <= n - 2; i++)
      if (t[i] / Mbh < att) last = i;
    const int jk = std::max(last - 1, 0);

    double psi[2];
    rd_template(c, k, t[jk] / Mbh - tau[k], psi);
    const double dphi = psi[1] - hlm->phase[k][jk];
    for (int i = jk; i < n; i++) {
      rd_template(c, k, t[i] / Mbh - tau[k], psi);
      hlm->phase[k][i] = psi[1] - dphi;
      hlm->ampli[k][i] = psi[0];
    }
  }
}
