// Next-to-quasi-circular (NQC) corrections: the peak targets, their
// determination at merger and their application to the multipoles.
#include "Orvalis.h"
#include "internal/NQC.h"
#include "internal/OutputFiles.h"
#include "internal/Ringdown.h"
#include "internal/Toolkit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
void nqc_deltat_used(Dynamics *dyn, double *Dt_lm) {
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
int nqc_peak_backward(const double *O, int n) {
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
int nqc_match_lm(const double *t, int n, double tm) {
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
// The (2,2) included: unconfined, its factor grew like r^2 on the approach
// of a fast capture and lifted |h22| to 315 nu at r = 86 M, 150 M before
// merger (q = 5.3, chi1 = 0.78, E/M = 1.048).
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
  double clo[KMAX], chi[KMAX];  // bounds on w (a1 n1 + a2 n2); infinite: none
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
    const double c = w * (R.a1[k] * b.n1[i] + R.a2[k] * b.n2[i]);
    const double fa = 1. + std::clamp(c, R.clo[k], R.chi[k]);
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
    R.confine[k] = confine;
    R.Kr[k] = 1.;
    R.clo[k] = -INFINITY;
    R.chi[k] = INFINITY;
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
  // On a capture the relative correction c = w (a1 n1 + a2 n2) of every
  // multipole is held between 0 and its value c_j at the matching sample,
  // where the targets fix it: the factor moves the bare amplitude towards
  // the target and never the other way. Unbounded, it left the plunge in
  // two ways. The basis n1 = (p_r*/(r Omega))^2 of a fast infall peaks far
  // from merger (n1 = 25 at r = 10.6 against 2.3 at the matching sample,
  // q = 6.2, chi1 = 0.83, E/M = 1.061), inside the radial confinement: the
  // factor lifted the (3,1) to 27 times its bare value there, 2.5 times the
  // (2,2) peak (the (4,1) to 1.1 times). And where the bare multipole lies
  // far above its target (the radial fall raises the generic-orbit (2,1) of
  // nearly parabolic captures at q >= 10), the factor at the matching
  // sample is 0.2-0.3, crossed zero farther out and was dropped by the
  // sign rule of the driver, which left the bare (2,1) at 1.1-1.7 times the
  // (2,2) peak. The (2,2) did the same: its bare amplitude, raised by the
  // radial fall to 1.7 times the circular peak at merger (q = 1, j = 3.5
  // and q = 4, j = 4, H_hyp = 1.01; above the Newtonian bound 3/2 + 3E of
  // an orbit of energy E at r <= 3 M, 1.50 and 1.69), has a factor of ~0.6
  // there that crossed zero farther out on many captures and was dropped;
  // where it was not (q = 4, j = 4: kept for H_hyp = 1.001-1.007, dropped
  // for 1.007-1.02) the amplitude at the frequency peak jumped from 1.53 to
  // 2.49 nu between neighbouring energies. A bound symmetric about 0,
  // |c| <= |c_j|, still let the factor rise above 1 before it fell to its
  // matching value: the (2,2) of q = 1, j = 3.5 rose 30% above the bare
  // amplitude 20 M before merger, and 4% of the sweep's captures exceeded
  // the Newtonian bound in their last 50 M (none does with this bound).
  // Bounded so, the factor lies between 1 and 1 + c_j = A_target/A_bare,
  // which is positive: it never changes sign (the driver's sign rule does
  // not fire), it meets the value target (the slope target too, unless the
  // bound holds it at the matching sample), and it is continuous in time
  // and in the coefficients, so in the parameters. At the frequency peak
  // the (2,2) of every capture of the sweep lies within 0.95-1.14 times
  // that of the circular binary of the same masses and spins.
  if (confine)
    for (int k = 0; k < KMAX; k++) {
      if (!R.confine[k]) continue;
      const int j = R.jmatch[k];
      const double cj = R.a1[k] * B.n1[j] + R.a2[k] * B.n2[j];
      R.clo[k] = std::fmin(cj, 0.);
      R.chi[k] = std::fmax(cj, 0.);
    }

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
