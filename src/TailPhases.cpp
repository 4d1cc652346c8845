// Tail factors T_lm, residual phases delta_lm and the tidal amplitude
// corrections of the factorised multipoles.
#include "Orvalis.h"
#include "internal/Multipoles.h"

#include <array>
#include <cmath>
#include <iterator>
#include <cstdio>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_result.h>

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

// ln Gamma(l+1) = ln l!, l = 0..8: the real denominator of the exact tail,
// the same for every instant. Taken once from the same complex log-gamma as
// the numerator, so that |T_lm| -> 1 as Omega -> 0 holds to the last bit.
static const double *tail_lnfactorial() {
  static const std::array<double, 9> table = [] {
    std::array<double, 9> t{};
    for (int l = 2; l <= 8; l++) {
      double arg;
      tail_lngamma_complex(l + 1., 0., l, l, &t[l], &arg);
    }
    return t;
  }();
  return table.data();
}

// The exact tail of the multipoles k with active[k] != 0 (all 35 when active
// is null); the other entries of tlm are left as they are.
void tail_exact(double Omega, double Hreal, double bphys, const int *active,
                Waveform_lm_t *tlm) {
  const double *lnfact = tail_lnfactorial();
  for (int k = 0; k < KMAX; k++) {
    if (active && !active[k]) continue;
    const int l = LINDEX[k], m = MINDEX[k];
    const double khat = m * Omega * Hreal;
    double lnGamma1, arg1;
    tail_lngamma_complex(l + 1., -2. * khat, l, m, &lnGamma1, &arg1);
    const double lnGamma0 = lnfact[l];
    if (Omega > 0.) {
      tlm->ampli[k] = std::exp(Pi * khat + lnGamma1 - lnGamma0);
      tlm->phase[k] = arg1 + 2. * khat * std::log(2. * m * Omega * bphys);
    } else {
      tlm->ampli[k] = std::exp(lnGamma1 - lnGamma0 - Pi * khat);
      tlm->phase[k] = arg1 + 2. * khat * std::log(-2. * m * Omega * bphys);
    }
  }
}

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
  tail_exact(Omega, Hreal, bphys, nullptr, tlm);
}

// Closed-form modulus of the tail factor, from |Gamma(1+iy)|^2 =
// pi y / sinh(pi y) and Gamma(z+1) = z Gamma(z):
//   |T_lm|^2 = 4 pi khat/(1 - e^{-4 pi khat}) prod_{j=1..l} (j^2 + 4 khat^2) / (l!)^2,
// khat = m w. Input w = Omega H_real >= 0 (w = 0 gives the limit 1).
// Output MTlm[35] = |T_lm|. Used by the flux at every right-hand side, so it
// costs one expm1 per m and the products are built up along l.
void eob_flx_Tlm(const double w, double *MTlm) {
  // The products of the eight m advance together along l (each in its own
  // order j = 1..l, as for one m at a time).
  double eps[8], fourk2[8], prod[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++) {
    const double khat = (i + 1) * w;
    const double x = 4. * Pi * khat;
    // x/(1 - e^{-x}) with expm1, accurate as x -> 0 where 1 - e^{-x} cancels
    eps[i] = (x != 0.) ? -x / std::expm1(-x) : 1.;
    fourk2[i] = 4. * khat * khat;
    prod[i] = 1.;
  }
#pragma GCC unroll 8
  for (int l = 1; l <= 8; l++) {
    const double l2 = l * l;
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) prod[i] *= l2 + fourk2[i];
    if (l < 2) continue;
    double *T = MTlm + tail_k(l, 1);  // (l, 1) .. (l, l) are consecutive
#pragma GCC unroll 8
    for (int i = 0; i < l; i++) T[i] = std::sqrt(eps[i] * prod[i]) / tail_factorial[l];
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

// nu-dependent coefficients of the residual phases, refreshed on the first
// call of a run or whenever nu differs from the cached value (nu is an
// argument, not a run constant of these functions, so the cache keys on it
// directly).
struct tail_dlm_common {
  RunCacheStamp stamp;
  double nu;
  double a22, n22, d22, f22;  // delta22
  double g31, e31;            // delta31
  double k33, e33;            // delta33
  double c41, c55;            // delta41, delta55
};
struct tail_dlm_v1 {
  RunCacheStamp stamp;
  double nu;
  double n21, d21a, d21b;  // delta21
  double c32, c42, c43, c44;
};
struct tail_dlm_hm {
  RunCacheStamp stamp;
  double nu;
  double n21a, n21b, d21;                         // delta21
  double c32, p32a, p32b, c42, p42a, p42b;        // delta32, delta42
  double c43, p43a, p43b, c44, p44a, p44b;        // delta43, delta44
};

thread_local tail_dlm_common tail_dc{};
thread_local tail_dlm_v1 tail_dv1{};
thread_local tail_dlm_hm tail_dhm{};

void tail_dlm_common_set(double nu) {
  if (tail_dc.stamp.current() && nu == tail_dc.nu) return;
  const double nu2 = nu * nu;
  tail_dc.stamp.renew();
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
  if (!tail_dv1.stamp.current() || nu != tail_dv1.nu) {
    tail_dv1.stamp.renew();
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
  if (!tail_dhm.stamp.current() || nu != tail_dhm.nu) {
    const double nu2 = nu * nu;
    tail_dhm.stamp.renew();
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
  RunCacheStamp stamp;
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
  if (c.stamp.current() && X1 == c.X1 && X2 == c.X2 && nu == c.nu) return;
  c.stamp.renew();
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
