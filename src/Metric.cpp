// Metric: the potentials A(u) and B(u) of the effective EOB metric
//
//   ds^2_eff = -A(r) dt^2 + B(r) dr^2 + r_c^2 dphi^2,
//
// for nonspinning and aligned-spin binaries, point-mass and tidal parts, with
// their exact first and second derivatives. Everything here is straight-line
// arithmetic: these functions run at every right-hand-side evaluation of the
// orbital ODE and inside the root finders of the initial data.
//
// References:
//   Damour, Jaranowski, Schaefer 2000 (gr-qc/0005034): 3PN A and D.
//   Damour, Jaranowski, Schaefer 2015 (arXiv:1502.07245), Bini, Damour 2013
//     (arXiv:1305.4884): 4PN coefficient a5 with its logarithm.
//   Nagar et al. 2018 (arXiv:1806.01772): (1,5) Pade resummation of A, the
//     spinning metric at the centrifugal radius.
//   Bini, Damour, Faye 2012 (arXiv:1202.3565): PN tidal potential.
//   Bini, Damour 2014 (arXiv:1409.6933), Bernuzzi et al. 2015
//     (arXiv:1412.4553), Akcay et al. 2019 (arXiv:1812.02744): self-force
//     resummed tidal factors with the light-ring pole.
#include "Orvalis.h"
#include "internal/Metric.h"
#include "internal/Toolkit.h"

#include <cmath>
#include <limits>

// ---------------------------------------------------------------------------
// Second-order jets: a quantity with its first and second derivative along
// one variable. Used to propagate exact derivatives through the products and
// quotients below without writing every chain rule by hand. With D2 = false
// the second derivative is not formed (left at 0).
// ---------------------------------------------------------------------------

namespace {

struct Jet {
  double v, d, dd;
};

inline Jet jconst(double c) { return {c, 0., 0.}; }

inline Jet operator+(Jet a, Jet b) { return {a.v + b.v, a.d + b.d, a.dd + b.dd}; }
inline Jet operator-(Jet a, Jet b) { return {a.v - b.v, a.d - b.d, a.dd - b.dd}; }
inline Jet operator+(double c, Jet a) { return {c + a.v, a.d, a.dd}; }
inline Jet operator*(double c, Jet a) { return {c * a.v, c * a.d, c * a.dd}; }

template <bool D2> inline Jet mul(Jet a, Jet b) {
  Jet r;
  r.v = a.v * b.v;
  r.d = a.d * b.v + a.v * b.d;
  r.dd = D2 ? a.dd * b.v + 2. * a.d * b.d + a.v * b.dd : 0.;
  return r;
}

template <bool D2> inline Jet quot(Jet a, Jet b) {
  Jet r;
  const double ib = 1. / b.v;
  r.v = a.v * ib;
  r.d = (a.d - r.v * b.d) * ib;
  r.dd = D2 ? (a.dd - 2. * r.d * b.d - r.v * b.dd) * ib : 0.;
  return r;
}

// u^n (n >= 2) as a jet in u.
inline Jet jpow_u(double u, int n) {
  double un2 = 1.;
  for (int i = 2; i < n; i++) un2 *= u;
  const double un1 = un2 * u;
  return {un1 * u, n * un1, n * (n - 1) * un2};
}

// Polynomial c[0] + c[1] u + ... + c[n-1] u^(n-1) as a jet in u (Horner).
template <int N> inline Jet jpoly(double u, const double (&c)[N]) {
  double p = c[N - 1], dp = 0., ddp = 0.;
  for (int i = N - 2; i >= 0; i--) {
    ddp = ddp * u + 2. * dp;
    dp = dp * u + p;
    p = p * u + c[i];
  }
  return {p, dp, ddp};
}

// ---------------------------------------------------------------------------
// nu-only coefficients, cached per thread and keyed on nu: the callers pass nu
// explicitly (no run flag owns these), so a call with another nu simply
// recomputes them and can never see stale values.
// ---------------------------------------------------------------------------

// The (1,5) Pade coefficients are rational in (a5, a6). Each numerator is
// written as n = al + be*a5 + ga*a6 + de*a5^2 with nu-only al, be, ga, de; the
// common denominator is den = den0 + den5*a5.
struct PadeCoef {
  double al, be, ga, de;
};

struct MetricNuCache {
  RunCacheStamp stamp;
  double nu = std::numeric_limits<double>::quiet_NaN();
  double a5c;        // nu-dependent constant part of a5
  double a6log;      // coefficient of ln(u) in a6
  double den0, den5;
  PadeCoef N1, D1, D3, D4, D5;
  double d2, d3;     // D(u) = 1/(1 + d2 u^2 + d3 u^3)
  double dBtidal;    // (8 - 15 nu): tidal correction of B
};

thread_local MetricNuCache mcache;

void metric_nu_cache_fill(double nu) {
  MetricNuCache &c = mcache;
  const double Pi2 = Pi * Pi;
  const double P123 = 123. * Pi2;
  const double nu2 = nu * nu;

  // 4PN (local + log) coefficient of A for circular orbits:
  // a5c0 = -4237/60 + 2275 pi^2/512 + 256/5 ln 2 + 128/5 gamma_E,
  // a5c1 = -221/6 + 41 pi^2/32.
  const double a5c0 = -4237. / 60. + 2275. * Pi2 / 512. + 256. / 5. * std::log(2.) +
                      128. / 5. * EulerGamma;
  const double a5c1 = -221. / 6. + 41. * Pi2 / 32.;
  c.a5c = a5c0 + nu * a5c1;
  c.a6log = -7004. / 105. - 144. / 5. * nu;

  // den = -768 + nu (3584 + 24 a5 - 123 pi^2)
  c.den0 = -768. + nu * (3584. - P123);
  c.den5 = 24. * nu;

  // N1 = -3 [-512 - 32 nu^2 + nu (3520 + 32 a5 + 8 a6 - 123 pi^2)] / den
  c.N1 = {-3. * (-512. - 32. * nu2 + nu * (3520. - P123)), -96. * nu, -24. * nu, 0.};
  // D1 = nu (-3392 - 48 a5 - 24 a6 + 96 nu + 123 pi^2) / den ;  D2 = 2 D1
  c.D1 = {nu * (-3392. + 96. * nu + P123), -48. * nu, -24. * nu, 0.};
  // D3 = -2 nu [6016 + 48 a6 + 3392 nu + 24 a5 (4 + nu) - 246 pi^2 - 123 nu pi^2] / den
  c.D3 = {-2. * nu * (6016. + 3392. * nu - 246. * Pi2 - 123. * nu * Pi2),
          -48. * nu * (4. + nu), -96. * nu, 0.};
  // D4 = -nu [-4608 a6 (nu - 4) + a5 (36864 + nu (72192 - 2952 pi^2))
  //           + nu (2048 (5582 + 9 nu) - 834432 pi^2 + (123 pi^2)^2)] / (96 den)
  c.D4 = {-nu2 * (2048. * (5582. + 9. * nu) - 834432. * Pi2 + P123 * P123) / 96.,
          -nu * (36864. + nu * (72192. - 2952. * Pi2)) / 96., 4608. * nu * (nu - 4.) / 96.,
          0.};
  // D5 = nu [-24 a6 (1536 + nu (123 pi^2 - 3776))
  //          + nu (-2304 a5^2 + 96 a5 (123 pi^2 - 3392)
  //                - (123 pi^2 - 3776)(123 pi^2 - 96 nu - 3008))] / (96 den)
  c.D5 = {-nu2 * (P123 - 3776.) * (P123 - 96. * nu - 3008.) / 96.,
          nu2 * 96. * (P123 - 3392.) / 96., -24. * nu * (1536. + nu * (P123 - 3776.)) / 96.,
          -2304. * nu2 / 96.};

  c.d2 = 6. * nu;
  c.d3 = 2. * (26. - 3. * nu) * nu;
  c.dBtidal = 8. - 15. * nu;
  c.nu = nu;
  c.stamp.renew();
}

inline const MetricNuCache &metric_nu_cache(double nu) {
  if (!mcache.stamp.current() || nu != mcache.nu) metric_nu_cache_fill(nu);
  return mcache;
}

// One Pade coefficient (num/den) as a jet in u, given a5, a6 and den as jets.
template <bool D2> inline Jet pade_coef(const PadeCoef &k, Jet a5, Jet a6, Jet den) {
  Jet n = k.al + (k.be * a5 + k.ga * a6);
  if (k.de != 0.) n = n + k.de * mul<D2>(a5, a5);
  return quot<D2>(n, den);
}

template <bool D2> void a5pnlog_impl(double r, double nu, double *A, double *dA, double *d2A) {
  if (!EOBPars)
    errorexit(__FILE__, __LINE__, "eob_metric_A5PNlog: no parameter record (a6c) is set.");
  const MetricNuCache &c = metric_nu_cache(nu);
  const double u = 1. / r;
  const double a6c = EOBPars->a6c;

  // ln u and its u-derivatives, 1/u and -1/u^2
  const Jet L = {std::log(u), 1. / u, -1. / (u * u)};
  const Jet a5 = c.a5c + (64. / 5.) * L;
  const Jet a6 = a6c + c.a6log * L;
  const Jet den = c.den0 + c.den5 * a5;

  const Jet N1 = pade_coef<D2>(c.N1, a5, a6, den);
  const Jet D1 = pade_coef<D2>(c.D1, a5, a6, den);
  const Jet D2c = 2. * D1;
  const Jet D3 = pade_coef<D2>(c.D3, a5, a6, den);
  const Jet D4 = pade_coef<D2>(c.D4, a5, a6, den);
  const Jet D5 = pade_coef<D2>(c.D5, a5, a6, den);

  const Jet ju = {u, 1., 0.};
  const Jet Num = 1. + mul<D2>(N1, ju);
  // Den = 1 + u (D1 + u (D2 + u (D3 + u (D4 + u D5))))
  Jet Den = D4 + mul<D2>(ju, D5);
  Den = D3 + mul<D2>(ju, Den);
  Den = D2c + mul<D2>(ju, Den);
  Den = D1 + mul<D2>(ju, Den);
  Den = 1. + mul<D2>(ju, Den);

  const Jet Ajet = quot<D2>(Num, Den);
  *A = Ajet.v;
  if (dA) *dA = Ajet.d;
  if constexpr (D2) *d2A = Ajet.dd;
}

// ---------------------------------------------------------------------------
// Tidal factors
// ---------------------------------------------------------------------------

// Light-ring factor b = 1/(1 - rLR u) and its powers b^k as jets in u:
// db/du = rLR b^2, so d(b^k)/du = k rLR b^(k+1), d2(b^k)/du2 = k (k+1) rLR^2 b^(k+2).
inline Jet jbpow(double b, double bk, double k, double rLR) {
  return {bk, k * rLR * bk * b, k * (k + 1.) * rLR * rLR * bk * b * b};
}

// Self-force fits of the 1SF parts of the tidal factors (Bini, Damour 2014;
// Akcay et al. 2019), in u. Coefficients as published, every digit kept.
template <bool D2> Jet tidal_A2tilde(double u) {
  static const double p1[] = {1., -11.576609319, 25.968286032298483};
  static const double p2[] = {1., 0.8400636422};
  static const double q[] = {1., 0., 17.7324036};
  const Jet num = mul<D2>(mul<D2>(Jet{2.5 * u, 2.5, 0.}, jpoly(u, p1)), jpoly(u, p2));
  return quot<D2>(num, jpoly(u, q));
}

template <bool D2> Jet tidal_A3tilde(double u) {
  static const double p1[] = {1., -3.6820949997216643, 5.171003322924513, -7.639164165720986};
  static const double p2[] = {1., -8.63278143009751, 16.36009385150114};
  static const double q[] = {1., 0., 12.319646912775516};
  const Jet num = mul<D2>(mul<D2>(Jet{7.5 * u, 7.5, 0.}, jpoly(u, p1)), jpoly(u, p2));
  return quot<D2>(num, jpoly(u, q));
}

template <bool D2> Jet tidal_Jtilde(double u) {
  static const double p1[] = {1., -3.100367557};
  static const double p2[] = {1., -0.728591192};
  static const double p3[] = {1., -15.04421708};
  static const double q[] = {1., 0., 12.55229698};
  const Jet num = mul<D2>(
      mul<D2>(mul<D2>(Jet{11. / 6. * u, 11. / 6., 0.}, jpoly(u, p1)), jpoly(u, p2)),
      jpoly(u, p3));
  return quot<D2>(num, jpoly(u, q));
}

// Ingredients shared by the resummed factors at one u.
struct TidalBase {
  Jet u, u2, one_m2u, b, b72, bp, A2t, A3t, Jt;
};

template <bool D2>
inline Jet factor_A2(const TidalBase &t, double X) {
  // A2hat(X) = 1 + 3 u^2 b + X A2tilde b^(7/2) + X^2 (337/28) u^2 b^p
  return 1. + (3. * mul<D2>(t.u2, t.b) + X * mul<D2>(t.A2t, t.b72) +
               (X * X * 337. / 28.) * mul<D2>(t.u2, t.bp));
}

template <bool D2>
inline Jet factor_A3(const TidalBase &t, double X) {
  // A3hat(X) = (1 - 2u)(1 + (8/3) u^2 b) + X A3tilde b^(7/2) + X^2 (110/3) u^2 b^p
  return mul<D2>(t.one_m2u, 1. + (8. / 3.) * mul<D2>(t.u2, t.b)) +
         X * mul<D2>(t.A3t, t.b72) + (X * X * 110. / 3.) * mul<D2>(t.u2, t.bp);
}

template <bool D2>
inline Jet factor_J(const TidalBase &t, double X) {
  // Jhat(X) = (1 - 2u) b + X Jtilde b^(7/2) + X^2 u b^p
  return mul<D2>(t.one_m2u, t.b) + X * mul<D2>(t.Jt, t.b72) + (X * X) * mul<D2>(t.u, t.bp);
}

// PN-type term kap u^n (1 + a1 u + a2 u^2) as a jet.
template <bool D2> inline Jet pn_term(double u, int n, double kap, double a1, double a2) {
  const double c[] = {1., a1, a2};
  return kap * mul<D2>(jpow_u(u, n), jpoly(u, c));
}

template <bool D2>
void atidal_impl(double r, Dynamics *dyn, double *AT, double *dAT, double *d2AT) {
  const double u = 1. / r;
  const int ge = dyn->use_tidal;
  const int gm = dyn->use_tidal_gravitomagnetic;
  const double XA = dyn->X1, XB = dyn->X2;

  const bool need_gsf = (ge == TIDES_VESTRA || ge == TIDES_VESTRA3 ||
                         ge == TIDES_VESTRA_BHNS || gm == TIDES_GM_GSF);
  TidalBase t{};
  if (need_gsf) {
    const double rLR = dyn->rLR_tidal, p = dyn->pGSF_tidal;
    const double b = 1. / (1. - rLR * u);
    t.u = {u, 1., 0.};
    t.u2 = {u * u, 2. * u, 2.};
    t.one_m2u = {1. - 2. * u, -2., 0.};
    t.b = jbpow(b, b, 1., rLR);
    t.b72 = jbpow(b, b * b * b * std::sqrt(b), 3.5, rLR);
    t.bp = jbpow(b, std::pow(b, p), p, rLR);
  }

  Jet sum = jconst(0.);

  // Gravitoelectric part
  switch (ge) {
  case TIDES_OFF:
    break;
  case TIDES_NNLO:
    sum = sum - pn_term<D2>(u, 6, dyn->kapT2, dyn->bar_alph2_1, dyn->bar_alph2_2);
    sum = sum - pn_term<D2>(u, 8, dyn->kapT3, dyn->bar_alph3_1, dyn->bar_alph3_2);
    sum = sum - dyn->kapT4 * jpow_u(u, 10);
    break;
  case TIDES_VESTRA: {
    t.A2t = tidal_A2tilde<D2>(u);
    const Jet u6 = jpow_u(u, 6);
    sum = sum - dyn->kapA2 * mul<D2>(u6, factor_A2<D2>(t, XA));
    sum = sum - dyn->kapB2 * mul<D2>(u6, factor_A2<D2>(t, XB));
    sum = sum - pn_term<D2>(u, 8, dyn->kapT3, dyn->bar_alph3_1, dyn->bar_alph3_2);
    sum = sum - dyn->kapT4 * jpow_u(u, 10);
    break;
  }
  case TIDES_VESTRA3:
  case TIDES_VESTRA_BHNS: {
    // Black hole - neutron star binaries use the same self-force resummed
    // l = 2 and l = 3 factors as two stars: the factors depend only on the
    // body's own mass fraction and on the light ring, and the black hole
    // enters with vanishing coupling constants (kapA_l = 0), so only the
    // star's deformability acts. This keeps the strong-field (light-ring)
    // behaviour of the neutron-star model rather than a PN truncation that
    // is least reliable in the high-compactness regime of these binaries.
    t.A2t = tidal_A2tilde<D2>(u);
    t.A3t = tidal_A3tilde<D2>(u);
    const Jet u6 = jpow_u(u, 6), u8 = jpow_u(u, 8);
    sum = sum - dyn->kapA2 * mul<D2>(u6, factor_A2<D2>(t, XA));
    sum = sum - dyn->kapB2 * mul<D2>(u6, factor_A2<D2>(t, XB));
    sum = sum - dyn->kapA3 * mul<D2>(u8, factor_A3<D2>(t, XA));
    sum = sum - dyn->kapB3 * mul<D2>(u8, factor_A3<D2>(t, XB));
    sum = sum - dyn->kapT4 * jpow_u(u, 10);
    break;
  }
  default:
    errorexit(__FILE__, __LINE__, "eob_metric_Atidal: unknown tidal model (use_tidal).");
  }

  // Gravitomagnetic l = 2 part
  switch (gm) {
  case TIDES_GM_OFF:
    break;
  case TIDES_GM_PN:
    sum = sum - pn_term<D2>(u, 7, dyn->kapT2j, dyn->bar_alph2j_1, 0.);
    break;
  case TIDES_GM_GSF: {
    t.Jt = tidal_Jtilde<D2>(u);
    const Jet u7 = jpow_u(u, 7);
    sum = sum - dyn->kapA2j * mul<D2>(u7, factor_J<D2>(t, XA));
    sum = sum - dyn->kapB2j * mul<D2>(u7, factor_J<D2>(t, XB));
    break;
  }
  default:
    errorexit(__FILE__, __LINE__,
              "eob_metric_Atidal: unknown gravitomagnetic tidal model "
              "(use_tidal_gravitomagnetic).");
  }

  *AT = sum.v;
  if (dAT) *dAT = sum.d;
  if constexpr (D2) *d2AT = sum.dd;
}

// Orbital potential A_orb(u) = A_pm + A_T (tides when on) with u-derivatives.
template <bool D2> inline Jet orbital_A(double r, Dynamics *dyn) {
  Jet a{};
  a5pnlog_impl<D2>(r, dyn->nu, &a.v, &a.d, D2 ? &a.dd : nullptr);
  if (dyn->use_tidal) {
    Jet t{};
    atidal_impl<D2>(r, dyn, &t.v, &t.d, D2 ? &t.dd : nullptr);
    a = a + t;
  }
  return a;
}

template <bool D2>
void metric_s_impl(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A,
                   double *dB, double *d2B, double *rc_out = nullptr) {
  const MetricNuCache &c = metric_nu_cache(dyn->nu);
  double rc, drc, d2rc;
  eob_dyn_s_get_rc(r, dyn->nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1,
                   dyn->C_Oct2, dyn->C_Hex1, dyn->C_Hex2, dyn->use_tidal, &rc, &drc, &d2rc);
  if (rc_out) {
    rc_out[0] = rc;
    rc_out[1] = drc;
    rc_out[2] = d2rc;
  }
  const double u = 1. / r, uc = 1. / rc;
  const double uc2 = uc * uc;
  // u_c as a jet in r: du_c/dr = -u_c^2 r_c', d2u_c/dr2 = 2 u_c^3 r_c'^2 - u_c^2 r_c''
  const Jet juc = {uc, -uc2 * drc, 2. * uc2 * uc * drc * drc - uc2 * d2rc};

  // A_orb(u_c) as a jet in r by the chain rule
  const Jet Au = orbital_A<D2>(rc, dyn);
  const Jet Aorb = {Au.v, Au.d * juc.d, D2 ? Au.dd * juc.d * juc.d + Au.d * juc.dd : 0.};

  // A = A_orb(u_c) (1 + 2 u_c)/(1 + 2u)
  const Jet onep2u = {1. + 2. * u, -2. * u * u, 4. * u * u * u};
  const Jet Ajet = mul<D2>(Aorb, quot<D2>(1. + 2. * juc, onep2u));

  // D(u_c) = 1/P(u_c), P = 1 + d2 u_c^2 + d3 u_c^3, as a jet in r
  const double Pv = 1. + c.d2 * uc2 + c.d3 * uc2 * uc;
  const double Pu = 2. * c.d2 * uc + 3. * c.d3 * uc2;
  const double Puu = 2. * c.d2 + 6. * c.d3 * uc;
  const Jet P = {Pv, Pu * juc.d, D2 ? Puu * juc.d * juc.d + Pu * juc.dd : 0.};
  const Jet Djet = quot<D2>(jconst(1.), P);

  // B = (r/r_c)^2 D(u_c)/A
  const Jet q = quot<D2>(Jet{r, 1., 0.}, Jet{rc, drc, d2rc});
  const Jet Bjet = quot<D2>(mul<D2>(mul<D2>(q, q), Djet), Ajet);

  *A = Ajet.v;
  *B = Bjet.v;
  if (dA) *dA = Ajet.d;
  if (dB) *dB = Bjet.d;
  if constexpr (D2) {
    if (d2A) *d2A = Ajet.dd;
    if (d2B) *d2B = Bjet.dd;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public functions
// ---------------------------------------------------------------------------

// Point-mass EOB potential A(u), u = 1/r: the (1,5) Pade approximant in u of
// the 5PN Taylor series
//   T(u) = 1 - 2u + 2 nu u^3 + nu (94/3 - 41 pi^2/32) u^4 + nu a5 u^5 + nu a6 u^6,
// a5 = a5c(nu) + 64/5 ln u (4PN, exact), a6 = a6c + (-7004/105 - 144 nu/5) ln u
// (5PN, a6c the NR-calibrated constant read from EOBPars->a6c). The
// logarithms are held fixed while the approximant is formed; the derivatives
// are the exact ones, including the u-dependence they carry through ln u.
// Inputs: r > 0 [M], nu in [0, 1/4]. Outputs: A, dA = dA/du, d2A = d2A/du2
// (d2A may be null: then it is not formed). Requires EOBPars (for a6c).
void eob_metric_A5PNlog(double r, double nu, double *A, double *dA, double *d2A) {
  if (d2A)
    a5pnlog_impl<true>(r, nu, A, dA, d2A);
  else
    a5pnlog_impl<false>(r, nu, A, dA, nullptr);
}

// Tidal part A_T(u) of the radial potential for the option dyn->use_tidal:
// NNLO: PN series for l = 2, 3 (up to 2PN) and the leading l = 4 term;
// VESTRA: self-force resummed l = 2 factors with the light-ring pole
// b = 1/(1 - rLR_tidal u), PN l = 3, leading l = 4;
// VESTRA3: resummed l = 2 and l = 3, leading l = 4;
// VESTRA_BHNS: as VESTRA3 (the black hole's coupling constants vanish);
// plus the gravitomagnetic l = 2 term of dyn->use_tidal_gravitomagnetic (PN or
// self-force resummed). Inputs: r > rLR_tidal [M], the binary's tidal
// constants in dyn. Outputs: AT, dAT = dA_T/du, d2AT = d2A_T/du2 (may be null:
// then not formed). An unknown option value is fatal.
void eob_metric_Atidal(double r, Dynamics *dyn, double *AT, double *dAT, double *d2AT) {
  if (d2AT)
    atidal_impl<true>(r, dyn, AT, dAT, d2AT);
  else
    atidal_impl<false>(r, dyn, AT, dAT, nullptr);
}

// Nonspinning metric: A = A_pm(u) + A_T(u) (tides when dyn->use_tidal != 0),
// B = D(u)/A + dB_T with the 3PN D(u) = 1/(1 + 6 nu u^2 + 2 (26 - 3 nu) nu u^3)
// and the leading tidal correction dB_T = (8 - 15 nu) kapT2 u^6 (Bini, Damour,
// Faye 2012; kapT2 from EOBPars). Input: r > 0 [M]. Outputs: A, B and the
// r-derivatives dA, d2A, dB; d2B is set to 0 (not needed by the nonspinning
// equations of motion). Derivative pointers may be null.
void eob_metric(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A,
                double *dB, double *d2B) {
  const MetricNuCache &c = metric_nu_cache(dyn->nu);
  const double u = 1. / r, u2 = u * u, u3 = u2 * u;

  double A0, A0u, A0uu = 0.;
  eob_metric_A5PNlog(r, dyn->nu, &A0, &A0u, d2A ? &A0uu : nullptr);

  double dBt = 0., ddBt_dr = 0.;
  if (dyn->use_tidal) {
    double AT, ATu, ATuu = 0.;
    eob_metric_Atidal(r, dyn, &AT, &ATu, d2A ? &ATuu : nullptr);
    A0 += AT;
    A0u += ATu;
    A0uu += ATuu;
    const double k = c.dBtidal * EOBPars->kapT2;
    const double u6 = u3 * u3;
    dBt = k * u6;
    ddBt_dr = -6. * k * u6 * u;
  }

  const double Ar = -u2 * A0u;
  const double D = 1. / (1. + c.d2 * u2 + c.d3 * u3);
  const double dD = 6. * D * D * u3 * (2. * dyn->nu - (3. * dyn->nu - 26.) * dyn->nu * u);

  *A = A0;
  if (dA) *dA = Ar;
  if (d2A) *d2A = 2. * u3 * A0u + u2 * u2 * A0uu;
  *B = D / A0 + dBt;
  if (dB) *dB = (A0 * dD - D * Ar) / (A0 * A0) + ddBt_dr;
  if (d2B) *d2B = 0.;
}

// Spinning metric (Nagar et al. 2018): the orbital potential is evaluated at
// the centrifugal radius r_c(r) (from the configured eob_dyn_s_get_rc, which
// carries the even-in-spin couplings),
//   A = A_orb(u_c) (1 + 2 u_c)/(1 + 2u),   B = (r/r_c)^2 D(u_c)/A,
// which for a test mass is exactly the equatorial Kerr metric. No tidal
// correction of B. Input: r > 0 [M]. Outputs: A, B and the exact r-derivatives
// dA, d2A, dB, d2B (derivative pointers may be null; the second derivatives
// are formed only when asked for). Fatal if no centrifugal-radius variant is
// configured.
void eob_metric_s(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A,
                  double *dB, double *d2B) {
  if (!eob_dyn_s_get_rc)
    errorexit(__FILE__, __LINE__, "eob_metric_s: no centrifugal-radius variant configured.");
  if (d2A || d2B)
    metric_s_impl<true>(r, dyn, A, B, dA, d2A, dB, d2B);
  else
    metric_s_impl<false>(r, dyn, A, B, dA, nullptr, dB, nullptr);
}

// eob_metric_s that also hands back the centrifugal radius it evaluated the
// potential at: rc[0..2] = r_c, dr_c/dr, d2r_c/dr2 (the values of
// eob_dyn_s_get_rc at r), so that the equations of motion need not form it
// again.
void eob_metric_s_rc(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A,
                     double *dB, double *d2B, double *rc) {
  if (!eob_dyn_s_get_rc)
    errorexit(__FILE__, __LINE__, "eob_metric_s: no centrifugal-radius variant configured.");
  if (d2A || d2B)
    metric_s_impl<true>(r, dyn, A, B, dA, d2A, dB, d2B, rc);
  else
    metric_s_impl<false>(r, dyn, A, B, dA, nullptr, dB, nullptr, rc);
}
