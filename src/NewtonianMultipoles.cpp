// Newtonian factors h_lm^(N) of the factorised multipoles, circular and
// non-circular (l = 2..8, m = 1..l), with their per-run mass-ratio caches.
#include "Orvalis.h"
#include "internal/Multipoles.h"

#include <cmath>
#include <complex>
#include <cstring>

// ===========================================================================
// Newtonian multipoles
// ===========================================================================

// Constant prefactor of h_lm^(N), written c_lm e^{i theta_lm}: modulus
// c_lm = |n_lm^(eps)| |Y^{l-eps,-m}(pi/2, 0)| of Damour, Iyer & Nagar 2009,
// Sec. II (normalisation times the scalar harmonic in the orbital plane);
// (2,2) is 8 sqrt(pi/5). The mass-ratio factor and v^(l+eps) multiply it.
const double ChlmNewt_ampli[KMAX] = {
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
static thread_local RunCacheStamp newt_stamp;
static thread_local double newt_nu_cached = NAN;
static thread_local double newt_p[NEWT_NP];

static const double *newt_mass_factors(double nu) {
  if (!newt_stamp.current() || !(nu == newt_nu_cached)) {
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
    newt_stamp.renew();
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
