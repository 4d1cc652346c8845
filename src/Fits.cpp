// Fits: closed-form fits to numerical relativity and to neutron-star
// quasi-universal relations, and the quasi-normal-mode ringdown template.
//
// - remnant black hole: Healy & Lousto 2017 (PRD 95 024037, arXiv:1610.09713)
//   and Jimenez-Forteza et al. 2017 (PRD 95 064024, arXiv:1611.00332);
// - EOB calibration parameters a6c and c3 (Nagar et al. 2018,
//   arXiv:1806.01772; Nagar et al. 2020, arXiv:2001.09082; Chiaramello &
//   Nagar 2020, arXiv:2001.11736);
// - tidal and spin-induced multipoles of neutron stars: Yagi 2013
//   (arXiv:1311.0872), Yagi 2014 (arXiv:1406.7587), Godzieba et al. 2020
//   (arXiv:2012.12151), Jimenez-Forteza, Abdelsalhin, Pani & Gualtieri 2018
//   (arXiv:1807.08016);
// - ringdown template and its coefficients: Damour & Nagar 2014
//   (arXiv:1406.0401), Nagar et al. 2019-2020 (arXiv:1904.09550,
//   arXiv:2001.09082);
// - fundamental Kerr quasi-normal modes fitted in the remnant spin (rational
//   fits to the Berti, Cardoso & Will 2006 data, arXiv:gr-qc/0512160).
//
// All fits are pure functions: no state, no allocation. Literals are kept
// with every digit of the published fits.
#include "Orvalis.h"
#include "internal/Fits.h"
#include "internal/NQC.h"
#include "internal/Ringdown.h"
#include "internal/Toolkit.h"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <cstdio>
#include <fstream>
#include <string>

// ---------------------------------------------------------------------------
// Remnant black hole
// ---------------------------------------------------------------------------

// Healy & Lousto 2017 fit coefficients, one row per monomial of the
// fourth-order expansion in S, Delta and dm (order used by
// HealyBBHFitRemnant): L for the final spin, K for the final mass.
struct fit_HealyRow {
  double L, K;
};
static const fit_HealyRow fit_healy[] = {
    {0.68671, 0.951507},     // 0: 1
    {0.613247, -0.051379},   //    S
    {-0.145427, -0.004804},  //    Delta dm
    {-0.115689, -0.054522},  //    S^2
    {-0.005254, -2.2e-05},   //    Delta^2
    {0.801838, 1.995246},    //    dm^2
    {-0.073839, 0.007064},   //    Delta S dm
    {0.004759, -0.017599},   //    S Delta^2
    {-0.078377, -0.119175},  //    S^3
    {1.585809, 0.025},       //    S dm^2
    {-0.00305, -0.068981},   // 10: Delta S^2 dm
    {-0.002968, -0.011383},  //    Delta^3 dm
    {0.004364, -0.002284},   //    Delta^4
    {-0.047204, -0.165658},  //    S^4
    {-0.053099, 0.019403},   //    Delta^2 S^2
    {0.953458, 2.98099},     //    dm^4
    {-0.067998, 0.02025},    //    Delta dm^3
    {0.001629, -0.004091},   //    Delta^2 dm^2
    {-0.066693, 0.078441},   //    S^2 dm^2
};
static constexpr std::size_t fit_healy_n = std::size(fit_healy);

// Remnant mass and spin of a binary black hole with aligned spins (Healy &
// Lousto 2017, eqs. 14-15). The spin is found by fixed-point iteration,
// because the fit contains the specific energy and angular momentum of the
// innermost stable circular orbit of the remnant itself (Bardeen, Press &
// Teukolsky 1972): for nu -> 0 the mass deficit is nu (1 - E_ISCO) and the
// spin gain nu L_ISCO, the plunge of a test body from the ISCO.
// Inputs: chi1 spin of the lighter body, chi2 spin of the heavier body
// (dimensionless, |chi| < 1), q >= 1 the mass ratio.
// Outputs: *mass (units of M) and *spin (dimensionless). No failure.
void HealyBBHFitRemnant(double chi1, double chi2, double q, double *mass, double *spin) {
  const double nu = q / ((1. + q) * (1. + q));
  const double delta = std::sqrt(1. - 4. * nu);
  const double X1 = 0.5 * (1. + delta);
  const double X2 = 1. - X1;
  const double dm = -delta;  // (m_light - m_heavy)/M

  const double S = X2 * X2 * chi1 + X1 * X1 * chi2;
  const double D = X1 * chi2 - X2 * chi1;

  const double S2 = S * S, D2 = D * D, dm2 = dm * dm;
  const double mono[] = {1.,
                         S,
                         D * dm,
                         S2,
                         D2,
                         dm2,
                         D * S * dm,
                         S * D2,
                         S2 * S,
                         S * dm2,
                         D * S2 * dm,
                         D2 * D * dm,
                         D2 * D2,
                         S2 * S2,
                         D2 * S2,
                         dm2 * dm2,
                         D * dm2 * dm,
                         D2 * dm2,
                         S2 * dm2};
  static_assert(std::size(mono) == fit_healy_n, "one monomial per coefficient row");

  double sumL = 0., sumK = 0.;
  for (std::size_t i = 0; i < fit_healy_n; i++) {
    sumL += fit_healy[i].L * mono[i];
    sumK += fit_healy[i].K * mono[i];
  }

  const double dm4 = dm2 * dm2;
  const double dm6 = dm4 * dm2;
  const double nu2 = nu * nu;
  // Real cube roots (std::cbrt), defined for negative arguments too.
  double alpha = S;
  double EISCO = 0.;
  for (int it = 0; it < 20; it++) {
    const double Z1 = 1. + std::cbrt(1. - alpha * alpha) *
                               (std::cbrt(1. + alpha) + std::cbrt(1. - alpha));
    const double Z2 = std::sqrt(3. * alpha * alpha + Z1 * Z1);
    // Z1 <= 3 for |alpha| <= 1, with equality at alpha = 0; near there the
    // rounded cube roots can give 3 - Z1 = -4e-16, whose root would be a NaN.
    // The plunging body orbits with the binary, so its ISCO is prograde
    // about a remnant spinning along the orbit (alpha > 0) and retrograde
    // about one spinning against it: the branch follows the sign of the
    // remnant spin alpha itself. The root vanishes at alpha = 0 (Z1 = 3), so
    // r_ISCO is continuous through a non-spinning remnant (r = 6) and the fit
    // is continuous in the spins. Taking the branch from the sign of the
    // initial spin combination S instead puts a retrograde orbit about a
    // remnant with alpha ~ 0.7 for any S < 0 and jumps at S = 0.
    const double sgn = (alpha < 0.) ? -1. : 1.;
    const double rISCO =
        3. + Z2 - sgn * std::sqrt(std::fmax(0., (3. - Z1) * (3. + Z1 + 2. * Z2)));
    const double rISCO_m3h = 1. / (rISCO * std::sqrt(rISCO));
    EISCO = (1. - 2. / rISCO + alpha * rISCO_m3h) /
            std::sqrt(1. - 3. / rISCO + 2. * alpha * rISCO_m3h);
    const double LISCO = (2. / std::sqrt(3. * rISCO)) * (3. * std::sqrt(rISCO) - 2. * alpha);
    alpha = (1. + 8. * nu) * S * dm4 + nu * LISCO * dm6 + 16. * nu2 * sumL;
  }

  *mass = 16. * nu2 * sumK + dm6 * (1. + nu * (EISCO + 11.));
  *spin = alpha;
}

// Remnant spin of an aligned-spin binary black hole (Jimenez-Forteza et al.
// 2017, eq. 7 with the coefficients of their table I).
// Inputs: nu in [0, 1/4], X1 >= X2 mass fractions, chi1, chi2 spins of body
// 1 and 2. Output: dimensionless remnant spin. No failure.
double JimenezFortezaRemnantSpin(double nu, double X1, double X2, double chi1, double chi2) {
  const double X1sq = X1 * X1, X2sq = X2 * X2;
  const double nu2 = nu * nu, nu3 = nu2 * nu;
  const double delta = std::sqrt(1. - 4. * nu);
  const double S = chi1 * X1sq + chi2 * X2sq;
  const double Shat = S / (X1sq + X2sq);
  const double Shat2 = Shat * Shat, Shat3 = Shat2 * Shat;
  const double Dchi = chi1 - chi2;
  const double Dchi2 = Dchi * Dchi;
  const double sqrt3 = std::sqrt(3.);

  const double N = 0.654 * 0.00954 * (22.83 * nu - 154. * nu2 + 314.72 * nu3) * Shat3 +
                   0.788 * 0.0851 * (8.774 * nu - 32.1 * nu2 + 52.01600000000002 * nu3) * Shat2 -
                   1.00096 * 0.194 *
                       (4.409160168 * nu + 0.512 * nu2 - 8.594562687999995 * nu3) * Shat;
  const double D = 1. - 0.84 * 0.579 * (1.8805 - 4.77 * nu + 19.96799999999999 * nu3) * Shat;
  // Non-spinning part; its leading term 2 sqrt(3) nu is the orbital angular
  // momentum at the Schwarzschild ISCO.
  const double L = (2. * sqrt3 * nu + 20.08492 * nu2 - 12.337000000000002 * nu3) /
                   (1. + 7.237439999999999 * nu);

  return N / D + S + L + 0.322 * delta * nu2 * (1. + 9.33 * nu) * Dchi -
         0.0598 * nu3 * Dchi2 + 2.32 * delta * nu3 * (1. - 3.26 * nu) * Shat * Dchi;
}

// Remnant mass of an aligned-spin binary black hole (Jimenez-Forteza et al.
// 2017, radiated energy eq. 3 and table I). Inputs as for
// JimenezFortezaRemnantSpin. Output: remnant mass in units of M.
double JimenezFortezaRemnantMass(double nu, double X1, double X2, double chi1, double chi2) {
  const double X1sq = X1 * X1, X2sq = X2 * X2;
  const double nu2 = nu * nu, nu3 = nu2 * nu, nu4 = nu3 * nu;
  const double delta = std::sqrt(1. - 4. * nu);
  const double S = chi1 * X1sq + chi2 * X2sq;
  const double Shat = S / (X1sq + X2sq);
  const double Shat2 = Shat * Shat, Shat3 = Shat2 * Shat;
  const double Dchi = chi1 - chi2;
  const double Dchi2 = Dchi * Dchi;

  // Leading coefficient 1 - sqrt(8)/3: the binding energy at the
  // Schwarzschild ISCO.
  const double E0 = 0.05719095841793653 * nu + 0.561 * nu2 - 0.847 * nu3 + 3.145 * nu4;
  const double P =
      1. - 0.209 * 0.346 * (1.809082619999998 + 15.7 * nu - 75.74532191999997 * nu2) * Shat -
      0.197 * 0.211 * (4.27 - 52.31999999999999 * nu2) * Shat2 -
      0.159 * 0.128 * (31.09 - 243.6 * nu + 492.96 * nu2) * Shat3;
  const double Q = 1. - 2.985 * 0.212 * (1.56735 - 0.58 * nu - 6.7576 * nu2) * Shat;
  const double E = E0 * P / Q - 0.0198 * delta * nu * (1. - 4.92 * nu) * Shat * Dchi +
                   0.0112 * nu3 * Dchi2 - 0.098 * delta * nu2 * (1. - 3.23 * nu) * Dchi;
  return 1. - E;
}

// ---------------------------------------------------------------------------
// EOB calibration parameters
// ---------------------------------------------------------------------------

// Effective 5PN coefficient a6c of the A potential, fixed by comparison with
// numerical-relativity waveforms. Input nu in [0, 1/4].
// Quasi-circular (2,2) model (Nagar et al. 2018, arXiv:1806.01772).
double eob_a6c_fit(double nu) { return 81.38 - 1330.6 * nu + 3097.3 * nu * nu; }

// Higher-multipole model (Nagar et al. 2020, arXiv:2001.09082).
double eob_a6c_fit_HM(double nu) {
  const double nu2 = nu * nu, nu3 = nu2 * nu;
  return 5.9951 * (1. - 34.4844 * nu - 79.2997 * nu2 + 713.4451 * nu3) / (1. - 3.167 * nu);
}

// Eccentric model (Chiaramello & Nagar 2020, arXiv:2001.11736).
double eob_a6c_fit_ecc(double nu) {
  return std::exp(20.7013 * nu) * (52.96 * nu * nu - 4.8547 * nu - 0.50395);
}

// Next-to-next-to-next-to-leading-order spin-orbit parameter c3 of the
// gyro-gravitomagnetic ratios. Inputs: nu in [0, 1/4], a1 = X1 chi1,
// a2 = X2 chi2; at = a1 + a2 is the effective Kerr parameter.
double eob_c3_fit_global(double nu, double a1, double a2) {
  const double nu2 = nu * nu, nu3 = nu2 * nu;
  const double delta = std::sqrt(1. - 4. * nu);
  const double at = a1 + a2, at2 = at * at;
  return 43.371638 * (1. - 1.174839 * at + 0.354064 * at2) / (1. - 0.151961 * at) +
         929.579 * nu * delta * at - 9178.87 * nu2 * delta * at +
         23632.3 * nu3 * delta * at - 104.891 * nu2 * (a1 - a2);
}

double eob_c3_fit_HM(double nu, double a1, double a2) {
  const double nu2 = nu * nu;
  const double delta = std::sqrt(1. - 4. * nu);
  const double at = a1 + a2, at2 = at * at, at3 = at2 * at, at4 = at3 * at;
  return 45.235903 *
             (1. - 1.688708 * at + 0.787959 * at2 - 0.01808 * at3 - 0.001906 * at4) /
             (1. - 0.751479 * at) +
         47.3756 * nu * delta * at - 36.1964 * nu2 * (a1 - a2);
}

double eob_c3_fit_ecc(double nu, double a1, double a2) {
  const double nu2 = nu * nu;
  const double delta = std::sqrt(1. - 4. * nu);
  const double at = a1 + a2, at2 = at * at, at3 = at2 * at, at4 = at3 * at;
  return 35.482253 *
             (1. - 1.730483 * at + 1.144438 * at2 + 0.09842 * at3 - 0.329288 * at4) /
             (1. - 0.345207 * at) +
         244.505 * nu * delta * at - 1085.35 * nu2 * delta * at + 148.184 * nu2 * (a1 - a2);
}

// ---------------------------------------------------------------------------
// Characteristic radii, angular momenta and time steps
// ---------------------------------------------------------------------------

// Time step (units of M) of the resampled window around merger; the same
// for every binary.
double get_mrg_timestep(double q, double chi1, double chi2) { return 0.1; }

// Rational factor of the NQC time shift in the spin chi about chi0. A library
// function: no stage of the run calls it.
double eob_nqc_dtfit(const double chi, const double chi0) {
  const double dchi = chi - chi0;
  return (1. - 16.06288206 * dchi) / (1. - 4.04266459 * dchi);
}

// Approximate light-ring radius of the non-spinning EOB dynamics, linear in
// 1 - 4 nu: 1.821044 at nu = 1/4, 3.639505 at nu = 0. A library function: no
// stage of the run calls it.
double eob_approxLR(const double nu) {
  return 1.821043720041472 + 1.818461553848201 * (1. - 4. * nu);
}

// Orbital angular momentum at the last stable orbit, non-spinning binaries.
// Its nu -> 0 value 3.46343 is the Schwarzschild 2 sqrt(3) = 3.4641.
double pph_lso_orbital(const double nu) { return 3.46343 - 0.774482 * nu - 0.692 * nu * nu; }

// Orbital angular momentum at the last stable orbit with an effective spin
// a0; fitted for |a0| < 0.5, evaluated as it is outside.
double pph_lso_spin(const double nu, const double a0) {
  const double nu2 = nu * nu, a02 = a0 * a0;
  return 2. * std::sqrt(3.) * (1. + 9.767215568147924 * nu - 6.519453488314084 * nu2) /
         (1. + 9.999832399778665 * nu - 3.924142989771926 * nu2) *
         (1. - 2.5829502974100746 * a0 + 1.1894184903673561 * a02) /
         (1. - 2.298897170468296 * a0 + 0.6259081961126761 * a02);
}

// Radius of the EOB horizon (zero of A) of the non-spinning dynamics, where
// the evolution is stopped; 2.02156 at nu = 0, close to the Schwarzschild 2.
double horizon_radius(const double nu) {
  const double nu2 = nu * nu, nu3 = nu2 * nu;
  return 2.02156 - 6.85222 * nu + 13.2842 * nu2 - 72.9496 * nu3;
}

// ---------------------------------------------------------------------------
// Tidal polarizabilities and spin-induced multipoles of a neutron star
// ---------------------------------------------------------------------------

// exp(sum c[i] x^i), Horner form.
static double fit_exp_poly(const double *c, int n, double x) {
  double s = c[n - 1];
  for (int i = n - 2; i >= 0; i--) s = s * x + c[i];
  return std::exp(s);
}

// Quasi-universal relations Lambda_ell(Lambda_2) (ell = 3, 4), polynomial in
// x = ln Lambda_2 (Yagi 2013, arXiv:1311.0872, eq. 60 and table I).
static const double fit_yagi13_l3[] = {-1.15, 1.18, 0.0251, -0.00131, 2.52e-05};
static const double fit_yagi13_l4[] = {-2.45, 1.43, 0.0395, -0.00181, 2.8e-05};

// Input: barlam2 > 0 (0 or below gives 0, as for a black hole), ell = 3 or
// 4. Output: dimensionless Lambda_ell. Fatal for any other ell.
double Yagi13_fit_barlamdel(double barlam2, int ell) {
  if (barlam2 <= 0.) return 0.;
  const double x = std::log(barlam2);
  if (ell == 3) return fit_exp_poly(fit_yagi13_l3, (int)std::size(fit_yagi13_l3), x);
  if (ell == 4) return fit_exp_poly(fit_yagi13_l4, (int)std::size(fit_yagi13_l4), x);
  errorexit(__FILE__, __LINE__, "Yagi fits are for ell=3,4.");
}

// The same relations refitted to a large set of equations of state
// (Godzieba, Gamba, Radice & Bernuzzi 2020, arXiv:2012.12151).
static const double fit_godzieba20_l3[] = {-1.052,     1.165,     0.00659,  0.00499,
                                           -0.0007176, 3.741e-05, -6.694e-08};
static const double fit_godzieba20_l4[] = {-2.26,     1.384,     0.0002845, 0.01287,
                                           -0.001856, 0.0001041, -2.08e-06};

double Godzieba20_fit_barlamdel(double barlam2, int ell) {
  if (barlam2 <= 0.) return 0.;
  const double x = std::log(barlam2);
  if (ell == 3) return fit_exp_poly(fit_godzieba20_l3, (int)std::size(fit_godzieba20_l3), x);
  if (ell == 4) return fit_exp_poly(fit_godzieba20_l4, (int)std::size(fit_godzieba20_l4), x);
  errorexit(__FILE__, __LINE__, "Godzieba fits are for ell=3,4.");
}

// Magnetic tidal Love number sigma_2 against Lambda_2 (Yagi 2013).
// Input barlam2 (0 or below gives 0).
double Yagi13_fit_barsigmalambda(double barlam2) {
  static const double c[] = {-2.01, 0.462, 0.0168, -0.000158, -6.03e-06};
  if (barlam2 <= 0.) return 0.;
  return -fit_exp_poly(c, (int)std::size(c), std::log(barlam2));
}

// Gravitomagnetic tidal coefficient Sigma_2 of an irrotational star
// (Jimenez-Forteza, Abdelsalhin, Pani & Gualtieri 2018); negative.
double JFAPG_fit_Sigma_Irrotational(double barlam2) {
  static const double c[] = {-2.03, 0.487, 0.00969, 0.00103, -9.37e-05, 2.24e-06};
  if (barlam2 <= 0.) return 0.;
  return -fit_exp_poly(c, (int)std::size(c), std::log(barlam2));
}

// The same for a star in static fluid equilibrium; positive.
double JFAPG_fit_Sigma_Static(double barlam2) {
  static const double c[] = {-2.66, 0.786, -0.01, 0.00128, -6.37e-05, 1.18e-06};
  if (barlam2 <= 0.) return 0.;
  return fit_exp_poly(c, (int)std::size(c), std::log(barlam2));
}

// ln C_Q of the spin-induced quadrupole against x = ln Lambda_2 (I-Love-Q
// relation, Yagi & Yunes 2013, arXiv:1303.1528).
double logQ(double x) {
  return 0.194 + x * (0.0936 + x * (0.0474 + x * (-0.00421 + x * 0.000123)));
}

// Spin-induced octupole and hexadecapole against the quadrupole C_Q (Yagi
// 2014, arXiv:1406.7587). Input C_Q > 0.
double Yagi14_fit_Coct(double C_Q) {
  const double b = 1.98 * std::pow(C_Q, 0.273) - 0.925;
  return b * b * b;
}

double Yagi14_fit_Chex(double C_Q) {
  const double b = 1.5 * std::pow(C_Q, 0.466) - 0.413;
  const double b2 = b * b;
  return b2 * b2;
}

// ---------------------------------------------------------------------------
// Ringdown template
// ---------------------------------------------------------------------------

// Ringdown template of one multipole (Damour & Nagar 2014, arXiv:1406.0401,
// eqs. 4-6): with x the time after the peak in units of the remnant mass,
//   A(x)   = (c1A tanh(c2A x + c3A) + c4A) exp(-sigmar x),
//   phi(x) = sigmai x + c1phi ln[(1 + c3phi e^{-c2phi x} + c4phi e^{-2 c2phi x})
//                                 / (1 + c3phi + c4phi)].
// Inputs a1..a4 = c1A..c4A, b1..b4 = c1phi..c4phi, sigmar and sigmai the
// inverse damping time and frequency of the fundamental mode (units of
// 1/Mbh). Output psi[0] = amplitude, psi[1] = phase (phi(0) = 0).
void eob_wav_ringdown_template(double x, double a1, double a2, double a3, double a4, double b1,
                               double b2, double b3, double b4, double sigmar, double sigmai,
                               double *psi) {
  const double amp = (a1 * std::tanh(a2 * x + a3) + a4) * std::exp(-sigmar * x);
  const double e = std::exp(-b2 * x);
  const double phase = sigmai * x + b1 * std::log((1. + b3 * e + b4 * e * e) / (1. + b3 + b4));
  psi[0] = amp;
  psi[1] = phase;
}

// ---------------------------------------------------------------------------
// Fundamental quasi-normal modes of the remnant
// ---------------------------------------------------------------------------

// c0 (1 + p1 a + p2 a^2 + p3 a^3) / (1 + q1 a + q2 a^2 + q3 a^3)
struct qnm_Rational {
  double c0, p1, p2, p3, q1, q2, q3;
};
static inline double qnm_eval(const qnm_Rational &f, double a) {
  return f.c0 * (1. + a * (f.p1 + a * (f.p2 + a * f.p3))) /
         (1. + a * (f.q1 + a * (f.q2 + a * f.q3)));
}

// Rational fits in the remnant spin of the Kerr fundamental mode (l, m, 0):
// omega1 = M_f Re(omega_lm0), alpha1 = -M_f Im(omega_lm0) = M_f/tau_lm0, and
// alpha21 = alpha_lm1 - alpha_lm0, the difference of the inverse damping
// times of the first overtone and the fundamental mode. Their a = 0 values
// are the Schwarzschild frequencies (Chandrasekhar & Detweiler 1975; Leaver
// 1985), e.g. M omega_220 = 0.373672 - 0.088962 i.
struct qnm_Row {
  int k;  // multipole index
  qnm_Rational omega1, alpha1, alpha21;
};
static const qnm_Row qnm_rows[] = {
    {0,  // (2,1)
     {0.373672, -0.79546, -0.1908, 0.1146, -0.96337, -0.1495, 0.19522},
     {0.0889623, -1.31253, -0.21033, 0.52502, -1.30041, -0.1566, 0.46204},
     {0.184952, -1.1329, -0.352, 0.4924, -1.10334, -0.3037, 0.4262}},
    {1,  // (2,2)
     {0.373672, -1.5367, 0.5503, 0., -1.87, 0.9848, -0.10943},
     {0.08896, -1.90036, 0.862, 0.0384893, -1.87933, 0.88062, 0.},
     {0.184953, -1.89397, 0.88126, 0.0130256, -1.83901, 0.84162, 0.}},
    {2,  // (3,1)
     {0.599443, -0.70941, -0.16975, 0.08559, -0.82174, -0.16792, 0.14524},
     {0.092703, -1.2345, -0.30447, 0.5446, -1.2263, -0.24223, 0.47738},
     {0.188595, -1.035, -0.3816, 0.4486, -1.023, -0.317, 0.3898}},
    {3,  // (3,2)
     {0.599443, -0.251, -0.891, 0.2706, -0.475, -0.911, 0.4609},
     {0.092703, -1.58277, 0.2783, 0.30503, -1.56797, 0.329, 0.24155},
     {0.188595, -1.5212, 0.1563, 0.3652, -1.4968, 0.1968, 0.3021}},
    {4,  // (3,3)
     {0.599443, -1.84922, 0.9294, -0.07613, -2.18719, 1.4903, -0.3014},
     {0.092703, -1.831, 0.7568, 0.0745, -1.8098, 0.7926, 0.0196},
     {0.188595, -1.8011, 0.7046, 0.0968, -1.7653, 0.7176, 0.0504}},
    {5,  // (4,1)
     {0.809178, -0.68647, -0.185259, 0.0934997, -0.77272, -0.1986852, 0.1485093},
     {0.094164, 1.1018882, -0.88643, -0.78266, 1.1065495, -0.80961, -0.68905},
     {0.19017, 1.0590157, -0.865063, -0.75222, 1.065488, -0.7830051, -0.65814}},
    {6,  // (4,2)
     {0.809178, -0.6644, -0.3357, 0.1425, -0.8366, -0.2921, 0.2254},
     {0.094164, -1.44152, 0.0542, 0.3902, -1.43312, 0.1167, 0.32253},
     {0.19017, -1.3884, 0., 0.39333, -1.37584, 0.0600017, 0.32632}},
    {7,  // (4,3)
     {0.809178, -1.8397, 0.9616, -0.11339, -2.0979, 1.3701, -0.2675},
     {0.094164, -1.7177, 0.532, 0.186, -1.7065, 0.5876, 0.120939},
     {0.19017, -1.686, 0.4724, 0.2139, -1.6684, 0.5198, 0.1508}},
    {8,  // (4,4)
     {0.809178, -1.83156, 0.9016, -0.06579, -2.17745, 1.4753, -0.2961},
     {0.094164, -1.8662, 0.8248, 0.0417, -1.8514, 0.8736, -0.0198},
     {0.19017, -1.8546, 0.8041, 0.0507, -1.8315, 0.8391, -0.0051}},
    {13,  // (5,5)
     {1.012295, -1.5659, 0.5783, 0., -1.9149, 1.0668, -0.14663},
     {0.0948705, -1.8845, 0.8585, 0.0263, -1.874, 0.9147, -0.0384},
     {0.190947, -1.878, 0.8467, 0.0315, -1.8619, 0.8936, -0.0293}},
};

// Quasi-normal-mode quantities of the remnant for the multipoles (2,1),
// (2,2), (3,1), (3,2), (3,3), (4,1), (4,2), (4,3), (4,4), (5,5).
// Input af: dimensionless remnant spin. Outputs (35 entries each, 0 for the
// other multipoles): alpha21, alpha1, omega1 in units of 1/M_f (see above).
void QNM_coefs(double af, double *alpha21, double *alpha1, double *omega1) {
  for (int k = 0; k < KMAX; k++) alpha21[k] = alpha1[k] = omega1[k] = 0.;
  for (const qnm_Row &row : qnm_rows) {
    omega1[row.k] = qnm_eval(row.omega1, af);
    alpha1[row.k] = qnm_eval(row.alpha1, af);
    alpha21[row.k] = qnm_eval(row.alpha21, af);
  }
}

// ---------------------------------------------------------------------------
// Template coefficients from the primary fits
// ---------------------------------------------------------------------------

struct qnm_Out {
  double *a1, *a2, *a3, *a4, *b1, *b2, *b3, *b4, *sigmar, *sigmai;
};

static void qnm_clear(const qnm_Out &o) {
  for (int k = 0; k < KMAX; k++) {
    o.a1[k] = o.a2[k] = o.a3[k] = o.a4[k] = 0.;
    o.b1[k] = o.b2[k] = o.b3[k] = o.b4[k] = 0.;
    o.sigmar[k] = o.sigmai[k] = 0.;
  }
}

// Template coefficients of multipole k from the primary quantities. The
// construction imposes at the peak (x = 0): amplitude A_pk, vanishing
// amplitude derivative when sigmar = alpha1, and phase derivative
// omega1 - domega (= Mbh omega_pk).
// Apk: peak amplitude; c3A, c3phi, c4phi: fitted shape parameters;
// alpha21, alpha1: QNM inverse damping times entering c2, c1A;
// domega = omega1 - Mbh omega_pk; sigmar, sigmai: template decay/frequency.
static void qnm_set(const qnm_Out &o, int k, double Apk, double c3A, double c3phi, double c4phi,
                    double alpha21, double alpha1, double domega, double sigmar,
                    double sigmai) {
  const double c2A = 0.5 * alpha21;
  const double ch = std::cosh(c3A);
  const double c1A = Apk * alpha1 * ch * ch / c2A;
  const double c4A = Apk - c1A * std::tanh(c3A);
  const double c2phi = alpha21;
  const double c1phi = (1. + c3phi + c4phi) * domega / ((2. * c4phi + c3phi) * c2phi);
  o.a1[k] = c1A;
  o.a2[k] = c2A;
  o.a3[k] = c3A;
  o.a4[k] = c4A;
  o.b1[k] = c1phi;
  o.b2[k] = c2phi;
  o.b3[k] = c3phi;
  o.b4[k] = c4phi;
  o.sigmar[k] = sigmar;
  o.sigmai[k] = sigmai;
}

// Primary quantities of one multipole.
struct qnm_Primary {
  double Apk, omgpk, c3A, c3phi, c4phi;
};

// Fits in nu shared by the spinning and non-spinning HM branches (c3A, c3phi,
// c4phi of (2,1), (3,1), (3,2), (4,1), (4,2), (4,3)).
static void qnm_shared_HM(int k, double nu, qnm_Primary &p) {
  const double nu2 = nu * nu, nu3 = nu2 * nu, nu4 = nu3 * nu;
  switch (k) {
    case 0:  // (2,1)
      p.c3A = (0.23882 - 2.2982 * nu + 5.7022 * nu2) / (1. - 7.7463 * nu + 27.266 * nu2);
      p.c3phi = (2.6269 - 37.677 * nu + 181.61 * nu2) / (1. - 16.082 * nu + 89.836 * nu2);
      p.c4phi = (4.355 - 53.763 * nu + 188.06 * nu2) / (1. - 18.427 * nu + 147.16 * nu2);
      break;
    case 2:  // (3,1)
      p.c3A = (3.5042 - 55.171 * nu + 217. * nu2) / (1. - 15.749 * nu + 605.17 * nu3);
      p.c3phi = (nu > 0.08271) ? (29.617 * nu - 6.1719 + 254.24 * nu2) / (1. - 1.5435 * nu)
                               : -2.2732453634235195;
      p.c4phi = 5.4536 * nu + 3.6485;
      break;
    case 3:  // (3,2)
      p.c3A = (0.1877 - 3.0017 * nu + 19.501 * nu2) / (1. - 1.8199 * nu) -
              std::exp(-703.67 * (nu - 2. / 9.) * (nu - 2. / 9.));
      p.c3phi = (0.90944 - 1.8924 * nu + 3.6848 * nu2) / (1. - 8.9739 * nu + 21.024 * nu2);
      p.c4phi = (2.3038 - 50.79 * nu + 334.41 * nu2) / (1. - 18.326 * nu + 99.54 * nu2);
      break;
    case 5:  // (4,1)
      p.c3A = 10.936 * nu + 11.47;
      p.c3phi = (nu >= 10. / 121.) ? 46.632 * nu - 6.0286 : -2.1747;
      p.c4phi = 11.497 * nu + 1.6629;
      break;
    case 6:  // (4,2)
      p.c3A = (0.27143 - 2.2629 * nu + 4.6249 * nu2) / (1. - 7.6762 * nu + 15.117 * nu2);
      p.c3phi = (2.2065 - 17.629 * nu + 65.372 * nu2) / (1. - 4.7744 * nu + 3.1876 * nu2);
      p.c4phi = (nu >= 10. / 49.) ? (132.56 - 1155.5 * nu + 2516.8 * nu2) / (1. - 3.8231 * nu)
                                  : (16.401 * nu - 0.58736) / (1. - 4.5202 * nu);
      break;
    case 7:  // (4,3)
      p.c3A = (-0.02833 + 2.8738 * nu - 31.503 * nu2 + 93.513 * nu3) /
              (1. - 10.051 * nu + 156.14 * nu3);
      p.c3phi = (2.284 - 23.817 * nu + 70.952 * nu2) / (1. - 10.909 * nu + 30.723 * nu2);
      p.c4phi = (2.4966 - 6.2043 * nu) / (1. - 252.47 * nu4);
      break;
    default:
      break;
  }
}

// Non-spinning HM primary quantities of multipole k (Nagar et al. 2020,
// arXiv:2001.09082, tables of the peak quantities and ringdown shapes).
static void qnm_nospin_HM(int k, double nu, double X12, qnm_Primary &p) {
  const double nu2 = nu * nu;
  switch (k) {
    case 0:  // (2,1)
      p.Apk = 0.5238781992 * X12 * (1. + 9.0912 * nu + 3.9331 * nu2) / (1. + 11.108 * nu);
      p.omgpk = 0.2906425497 * (1. - 0.060432 * nu + 1.9995 * nu2) / (1. + 0.23248 * nu);
      qnm_shared_HM(k, nu, p);
      break;
    case 1:  // (2,2)
      p.Apk = 1.44959 * (1. - 0.041285 * nu + 1.5971 * nu2);
      p.omgpk = 0.273356 * (1. + 0.84074 * nu + 1.6976 * nu2);
      p.c3A = 0.75497 * nu - 0.56187;
      p.c3phi = (4.4414 - 63.107 * nu + 296.64 * nu2) / (1. - 13.299 * nu + 69.129 * nu2);
      p.c4phi = (7.1508 - 109.47 * nu) / (1. + 556.34 * nu + 287.42 * nu2);
      break;
    case 2:  // (3,1)
      p.Apk = 0.0623783 * X12 * (1. - 5.49 * nu + 10.915 * nu2);
      p.omgpk = 0.411755 * (1. + 7.5362 * nu2) / (1. - 2.7555 * nu + 38.572 * nu2);
      qnm_shared_HM(k, nu, p);
      break;
    case 3:  // (3,2)
      p.Apk = 0.1990192432 * (1. - 3. * nu) * (1. - 6.142 * nu + 11.372 * nu2) /
              (1. - 3.6448 * nu);
      p.omgpk = 0.4516072248 * (1. - 9.0214 * nu + 21.078 * nu2) /
                (1. - 8.6636 * nu + 19.493 * nu2);
      qnm_shared_HM(k, nu, p);
      break;
    case 4:  // (3,3)
      p.Apk = 0.566016589 * X12 * (1. + 0.098379 * nu + 3.8179 * nu2);
      p.omgpk = 0.4541278937 * (1. + 1.1054 * nu + 2.2957 * nu2);
      p.c3A = 0.93118 * nu - 0.39337;
      p.c3phi = 3.1017 - 6.5849 * nu;
      p.c4phi = (3.4521 - 24.153 * nu + 53.029 * nu2) / (1. + 3.1413 * nu);
      break;
    case 5:  // (4,1)
      p.Apk = 0.00925061 * X12 * (1. - 2. * nu) * (1. - 8.4449 * nu + 26.825 * nu2) /
              (1. - 1.2565 * nu);
      p.omgpk = 0.552201 * (1. - 10.876 * nu + 37.904 * nu2) / (1. - 11.194 * nu + 42.77 * nu2);
      qnm_shared_HM(k, nu, p);
      break;
    case 6:  // (4,2)
      p.Apk = 0.0314363901 * (1. - 3. * nu) * (1. - 4.7096 * nu + 7.3253 * nu2);
      p.omgpk = 0.6175331548 * (1. - 7.0558 * nu + 12.738 * nu2) /
                (1. - 6.0595 * nu + 9.3389 * nu2);
      qnm_shared_HM(k, nu, p);
      break;
    case 7:  // (4,3)
      p.Apk = 0.0941569508 * X12 * (1. - 2. * nu) * (1. - 5.7791 * nu + 12.589 * nu2) /
              (1. - 3.3039 * nu);
      p.omgpk = 0.6361300619 * (1. - 9.0124 * nu + 22.011 * nu2) /
                (1. - 8.732 * nu + 20.518 * nu2);
      qnm_shared_HM(k, nu, p);
      break;
    case 8:  // (4,4)
      p.Apk = 0.2766182761 * (1. - 3. * nu) * (1. - 3.6757 * nu + 0.32156 * nu2) /
              (1. - 3.6784 * nu);
      p.omgpk = 0.6356586393 * (1. + 3.2876 * nu - 29.122 * nu2) /
                (1. + 1.696 * nu - 22.761 * nu2);
      p.c3A = 0.84605 * nu - 0.25808 +
              1.2376 * std::exp(-6054.7 * (nu - 10. / 49.) * (nu - 10. / 49.));
      p.c3phi = (2.3328 - 9.4841 * nu + 19.719 * nu2) / (1. - 2.904 * nu);
      p.c4phi = 3.2761 * nu + 0.94564;
      break;
    case 13:  // (5,5)
      p.Apk = 0.151492 * X12 * (1. - 2. * nu) * (1. - 0.29628 * nu + 6.4207 * nu2);
      p.omgpk = 0.818117 * (1. - 2.8918 * nu - 3.2012 * nu2) / (1. - 3.773 * nu);
      p.c3A = (3.607 * nu - 0.19751 - 14.898 * nu2) / (1. - 20.046 * nu + 108.42 * nu2);
      p.c3phi = 10.945 * nu + 0.83326;
      p.c4phi = (0.45082 - 9.5961 * nu + 52.88 * nu2) / (1. - 19.808 * nu + 99.078 * nu2);
      break;
    default:
      break;
  }
}

// Spinning HM primary quantities of multipole k. Spin variables: Xt = X1 chi1
// - X2 chi2, at = aK, ah = (X12 Xt + at)/2, uh = (X12 at + Xt)/2. eqmass marks
// |nu - 1/4| < 1e-9, where odd-m amplitudes are fitted in |spin| variables.
// The cube roots (omega_pk/2)^(1/3) are real cube roots (std::cbrt).
static void qnm_spin_HM(int k, double nu, double X12, double delta, double Xt, double at,
                        double ah, double uh, bool eqmass, qnm_Primary &p) {
  const double nu2 = nu * nu;
  const double ah2 = ah * ah, ah3 = ah2 * ah, ah4 = ah3 * ah;
  const double at2 = at * at;
  const double X12sq = X12 * X12;
  switch (k) {
    case 0: {  // (2,1)
      p.omgpk = 0.2906425497 * (1. - 0.563075 * nu + 3.28677 * nu2) *
                (1. + (0.179639 - 1.20684 * nu) * ah + (0.425645 * nu - 0.302122) * ah2);
      const double u = eqmass ? -std::fabs(uh) : uh;
      const double c1 = 0.891139 * nu - 0.4281863 - 5.191702 * nu2;
      const double c2 = 3.480139 * nu - 0.335659 + 10.237782 * nu2;
      const double c3 = 0.828923 - 13.867475 * nu + 10.52551 * nu2;
      p.Apk = 0.5238781992 * X12 * (1. + 3.3362232268 * nu + 3.4708521429 * nu2) /
                  (1. + 4.7623643259 * nu) +
              (c1 * u + c2 * u * u) / (1. + c3 * u);
      qnm_shared_HM(k, nu, p);
      break;
    }
    case 1: {  // (2,2)
      p.omgpk = 0.273356 * (1. + 0.84074 * nu + 1.6976 * nu2) *
                (1. + (0.066045 * X12 - 0.42311) / (1. - 0.23876 * X12) * ah - 0.066699 * ah2) /
                (1. + (0.76819 * X12 - 0.83053) / (1. - 0.9201 * X12) * ah);
      // The full omega_pk a_hat (a_hat is about half the spin variable of the
      // earlier (2,2) fit, whose factor has omega_pk/2): the two fits agree.
      p.Apk = (1. + (0.4446696 * X12 - 0.741) / (1. - 0.325431 * X12) * ah - 0.0887 * ah2) /
              (1. + (0.4582812 * X12 - 1.094) / (1. - 0.2124477 * X12) * ah) * 1.44959 *
              (1. - 0.041285 * nu + 1.5971 * nu2) * (1. - p.omgpk * ah);
      p.c3A = (0.1659421 * X12 - 0.398576) * ah + (0.81196 * nu - 0.5585) +
              (0.099805 - 0.2560047 * X12) * ah2 + (0.72125 - 0.9418946 * X12) * ah3;
      p.c3phi = (5.12794 - 1.323643 * X12) * ah + (0.71565 * nu + 3.8436) +
                (9.9136 - 3.555007 * X12) * ah2 + (7.011267 * X12 - 4.1075) * ah3 +
                (32.737824 * X12 - 31.5562) * ah4;
      p.c4phi = (0.779683 * X12 + 8.26539) * ah + (2.2337 * nu + 1.4736) +
                (14.2053 - 0.069638 * X12) * ah2;
      break;
    }
    case 3: {  // (3,2)
      p.omgpk = (1. +
                 (3.25319 * X12 - 0.458126 + 0.535555 * X12sq) / (1. - 8.07905 * X12) * at +
                 (1.00066 * X12 + 0.0474616 - 1.1333 * X12sq) / (1. + 0.601572 * X12) * at2) /
                (1. - 0.486049 * at) * 0.4516072248 * (1. - 9.13525 * nu + 21.488 * nu2) /
                (1. - 8.81384 * nu + 20.0595 * nu2);
      p.Apk = (1. + (4.36263 * nu - 0.258378 - 12.5897 * nu2) /
                        (1. - 7.73233 * nu + 16.2082 * nu2) * at) /
              (1. + (3.04724 * nu + 0.679163 + 46.5711 * nu2) /
                        (1. + 2.10475 * nu + 56.9136 * nu2) * at) *
              0.1990192432 * (1. - 3. * nu) * (1. - 6.06831 * nu + 10.7505 * nu2) /
              (1. - 3.68883 * nu) * (1. + std::cbrt(std::fabs(p.omgpk) / 2.) * at);
      qnm_shared_HM(k, nu, p);
      break;
    }
    case 4: {  // (3,3)
      p.omgpk = 0.4541278937 * (1. + 1.08224 * nu + 2.59333 * nu2) *
                (1. + (0.85777 * nu - 0.406161) / (1. - 0.70066 * nu) * ah - 0.0647944 * ah2) /
                (1. + (2.97025 * nu - 0.748126) / (1. - 3.96242 * nu) * ah);
      const double s = eqmass ? std::fabs(Xt) : Xt;
      const double pp = (0.100069 - 0.401156 * nu) / (1. - 0.141551 * nu - 15.4949 * nu2);
      const double qq = (1.84962 * nu - 0.455859) / (1. - 2.03512 * nu - 4.92334 * nu2);
      p.Apk = 0.566016589 * X12 * (1. - 0.22523 * nu + 3.0569 * nu2) / (1. - 0.396851 * nu) +
              pp * s / (1. + qq * s);
      p.c3A = (1.587606 * X12 - 0.3502608 - 1.555325 * X12sq) * Xt + (1.3225 * nu - 0.41455);
      p.c3phi = 3.0611 - 6.1597 * nu;
      p.c4phi = 1.789 - 5.6684 * nu;
      break;
    }
    case 6: {  // (4,2)
      p.omgpk = (1. + (10.1045 * nu - 2.37589) / (1. - 6.94127 * nu + 12.1857 * nu2) * ah +
                 (1.97249 - 1.62866 * nu) / (1. - 2.6756 * nu - 4.7536 * nu2) * ah2) /
                (1. + (10.071 * nu - 2.36107) / (1. - 6.7299 * nu + 12.0377 * nu2) * ah +
                 (2.16383 - 8.56139 * nu) / (1. - 5.27136 * nu + 5.10653 * nu2) * ah2) *
                0.6175331548 * (1. - 7.44121 * nu + 14.233 * nu2) /
                (1. - 6.61754 * nu + 11.4329 * nu2);
      p.Apk = (1. + (6.53943 * nu - 1.63682) / (1. - 4.00073 * nu) * ah +
               (0.854459 - 0.638688 * nu) / (1. - 3.94066 * nu) * ah2) /
              (1. + (0.120537 - 0.482148 * nu) / (1. - 3.9999999923319502 * nu) * ah +
               (1.25617 * nu - 0.399718) / (1. - 4.04848 * nu) * ah2) *
              0.0314363901 * (1. - 3. * nu) * (1. - 4.56243 * nu + 6.4522 * nu2) *
              (1. + std::cbrt(p.omgpk / 2.) * at);
      qnm_shared_HM(k, nu, p);
      break;
    }
    case 7: {  // (4,3)
      p.omgpk = 0.6361300619 * (1. - 9.02463 * nu + 21.9802 * nu2) /
                (1. - 8.75892 * nu + 20.5624 * nu2) *
                (1. + (11.5224 * nu - 0.973324 - 26.8421 * nu2) / (1. - 2.84285 * nu) * ah +
                 (3.51943 * nu - 0.109921 - 12.1688 * nu2) / (1. - 3.96385 * nu) * ah2) /
                (1. + (5.53433 * nu - 1.08036 + 3.73988 * nu2) / (1. + 4.219 * nu) * ah);
      if (eqmass) {
        p.Apk = (0.00452129 - 0.00471163 * Xt + 0.0291409 * Xt * Xt) / (1. - 0.351031 * Xt);
      } else {
        p.Apk = ((0.02592749 - 0.104206 * nu) / (1. + 7.073534 * nu - 44.374738 * nu2) * at2 +
                 (0.249099 * nu - 0.02132252) / (1. - 7.345984 * nu + 108.923746 * nu2) * at) /
                    (1. + (3.545134 * nu - 0.826977) / (1. + 1.341375 * nu - 19.552083 * nu2) *
                              at) +
                0.0941569508 * X12 * (1. - 2. * nu) * (1. - 5.74386 * nu + 12.6016 * nu2) /
                    (1. - 3.27435 * nu);
      }
      qnm_shared_HM(k, nu, p);
      break;
    }
    case 8: {  // (4,4)
      p.omgpk = (1. +
                 (10.8631 * nu2 - 0.92902 * nu - 0.445192) / (1. - 4.4493 * nu + 3.01808 * nu2) *
                     ah +
                 (1.62523 * nu2 - 0.0985658) / (1. - 7.70486 * nu + 15.06517 * nu2) * ah2 -
                 0.0307812 * ah3) /
                (1. + (0.9379 * nu - 0.801552 + 8.36038 * nu2) /
                          (1. - 4.85774 * nu + 4.80446 * nu2) * ah) *
                0.6356586393 * (1. - 0.964614 * nu - 11.1828 * nu2) /
                (1. - 2.08471 * nu - 6.89287 * nu2);
      p.Apk = (1. +
               (1.2436 * nu - 0.316647 - 1.60555 * nu2) / (1. - 4.05685 * nu + 1.59143 * nu2) *
                   ah +
               (0.837418 * nu - 0.062423 - 2.93528 * nu2) / (1. - 11.5591 * nu + 34.1863 * nu2) *
                   ah2) /
              (1. + (0.950035 * nu - 0.852876 + 7.95168 * nu2) /
                        (1. - 1.26899 * nu - 9.72147 * nu2) * ah) *
              0.2766182761 * (1. - 3. * nu) * (1. - 3.7082 * nu + 0.280906 * nu2) /
              (1. - 3.71276 * nu) * (1. - 0.5 * ah * p.omgpk);
      p.c3A = 3.2099 * nu - 0.41591 - 9.614738 * nu * ah + 122.461125 * nu * ah2;
      p.c3phi = (3.6662 - 30.072 * nu + 76.371 * nu2) / (1. - 3.5522 * nu);
      p.c4phi = 23.216 * nu + 0.21595;
      break;
    }
    case 13: {  // (5,5)
      const double Y = 0.818117 * (1. - 2.8918 * nu - 3.2012 * nu2) / (1. - 3.773 * nu);
      p.omgpk = (1. + (1.487294 * nu - 0.332703) / (1. - 2.058537 * nu) * ah) /
                (1. + (1.454248 * nu - 0.675738) / (1. - 1.301284 * nu) * ah) * Y;
      p.Apk = 0.151492 * delta * (1. - 2. * nu) *
                  (0.9823996027545479 - 0.6458814376485329 * nu + 9.981322773427578 * nu2) +
              0.0436053 / (1. + 5.72069 * nu + 44.868515 * nu2) * Xt /
                  (1. - 0.5769451 / (1. + 12.77709 * nu - 42.548247 * nu2) * Xt);
      p.c3A = (19.271346 * X12 - 12.631409) * Xt * Xt - (0.585373 * X12 + 2.055335) * Xt +
              (9.118751917864008 * nu - 0.597034757970883);
      p.c3phi = 373.31259690128803 * nu2 - 59.692835631247085 * nu + 4.226237960518165 +
                (4.87375 * X12 - 2.687133) * ah + (19.696954 * X12 - 14.629684) * ah2;
      p.c4phi = (36.882645 * X12 - 25.99219) * ah2 + (7.198729 - 3.870998 * X12) * ah +
                (14.911137311027538 * nu + 1.363972334048587);
      break;
    }
    default:
      break;
  }
}

static void qnm_require_pars(const char *who) {
  if (!EOBPars) errorexits(__FILE__, __LINE__, "%s: the parameter record is not set.", who);
}

// Ringdown coefficients of the higher-multipole model (Nagar et al. 2020,
// arXiv:2001.09082): peak amplitude and frequency and the shape parameters
// fitted in (nu, spins), QNMs of the remnant from QNM_coefs.
// Inputs: nu, X1 >= X2, chi1, chi2 of the binary; aK = a1 + a2; Mbh, abh the
// remnant's mass (units of M) and spin. Reads EOBPars->use_spins (fatal if
// EOBPars is unset). Outputs: the ten 35-entry arrays, filled for (2,1),
// (2,2), (3,1), (3,2), (3,3), (4,1), (4,2), (4,3), (4,4), (5,5) without spins
// and the same except (3,1), (4,1) with spins; zero elsewhere. Equal masses
// with equal spins have no odd-m radiation by symmetry: those stay zero.
// A fitted c3A below atanh(-alpha1/alpha21) is raised to it, so that every
// template decays after its peak (see the loop).
void QNMHybridFitCab_HM(double nu, double X1, double X2, double chi1, double chi2, double aK,
                        double Mbh, double abh, double *a1, double *a2, double *a3, double *a4,
                        double *b1, double *b2, double *b3, double *b4, double *sigmar,
                        double *sigmai) {
  qnm_require_pars("QNMHybridFitCab_HM");
  const qnm_Out out{a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai};
  qnm_clear(out);

  double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
  QNM_coefs(abh, alpha21, alpha1, omega1);

  const bool use_spins = EOBPars->use_spins != 0;
  const double X12 = X1 - X2;
  const double delta = std::sqrt(1. - 4. * nu);
  const double Xt = X1 * chi1 - X2 * chi2;
  const double at = aK;
  const double ah = 0.5 * (X12 * Xt + at);
  const double uh = 0.5 * (X12 * at + Xt);
  const bool eqmass = std::fabs(nu - 0.25) < 1e-9;
  const bool eqspin = std::fabs(chi1 - chi2) < 1e-9;
  const bool no_odd_m = eqmass && eqspin;

  static const int ks_nospin[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};
  static const int ks_spin[] = {0, 1, 3, 4, 6, 7, 8, 13};
  const int *ks = use_spins ? ks_spin : ks_nospin;
  const int nk = use_spins ? (int)std::size(ks_spin) : (int)std::size(ks_nospin);

  for (int i = 0; i < nk; i++) {
    const int k = ks[i];
    if (no_odd_m && (MINDEX[k] % 2 == 1)) continue;
    qnm_Primary p{};
    if (use_spins)
      qnm_spin_HM(k, nu, X12, delta, Xt, at, ah, uh, eqmass, p);
    else
      qnm_nospin_HM(k, nu, X12, p);
    // After its peak the template amplitude must decay. With sigmar = alpha1
    // and c2A = alpha21/2, dA/dx = 0 at x = 0 and
    //   d/dx[e^{alpha1 x} dA/dx] = -c1A c2A sech^2(u) (alpha21 tanh(u) + alpha1),
    // u = c2A x + c3A, so |A| decreases for every x > 0 exactly when
    // tanh(c3A) >= -alpha1/alpha21. Outside their calibration region some
    // c3A fits fall below that bound (the (5,5) of nearly equal masses with
    // large opposite spins reaches c3A ~ -9): x = 0 is then a minimum and the
    // "ringdown" grows as e^{(alpha21 - alpha1) x} for ~100 M. Such a c3A is
    // raised to the bound, where the peak is flat to second order.
    double c3A = p.c3A;
    if (alpha1[k] < alpha21[k]) c3A = std::fmax(c3A, std::atanh(-alpha1[k] / alpha21[k]));
    qnm_set(out, k, p.Apk, c3A, p.c3phi, p.c4phi, alpha21[k], alpha1[k],
            omega1[k] - Mbh * p.omgpk, alpha1[k], omega1[k]);
  }
}

// Ringdown coefficients of the earlier (2,2)-driven model (Nagar et al.
// 2019, arXiv:1904.09550; Damour & Nagar 2014). Without spins, (2,1), (2,2),
// (3,3) from fits in nu alone, the decay and frequency of the ringdown
// included (they carry the remnant of a non-spinning binary); with spins,
// (2,2) only, its QNMs fitted in the remnant spin abh. Inputs and outputs as
// for QNMHybridFitCab_HM (abh is read only with spins).
void QNMHybridFitCab(double nu, double X1, double X2, double chi1, double chi2, double aK,
                     double Mbh, double abh, double *a1, double *a2, double *a3, double *a4,
                     double *b1, double *b2, double *b3, double *b4, double *sigmar,
                     double *sigmai) {
  qnm_require_pars("QNMHybridFitCab");
  const qnm_Out out{a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai};
  qnm_clear(out);

  const double nu2 = nu * nu, nu3 = nu2 * nu;

  if (!EOBPars->use_spins) {
    // Columns: alpha21, alpha1 (enters c1A only), c3A, c3phi, c4phi,
    // omega1 - Mbh omega_pk, A_pk, then sigmar and sigmai (the template's
    // decay and frequency).
    {  // (2,1)
      const double alpha21 =
          -0.2741607253846813 * nu2 + 0.0079342900879431 * nu + 0.1835522430667348;
      const double alpha1 =
          -0.1277546304610336 * nu2 + 0.0093615534859368 * nu + 0.0882855170502398;
      const double c3A = -0.943115107094214 * nu + 0.2569989171628133;
      const double c3phi = -3.4479482376671666 * nu + 2.475585645264836;
      const double c4phi = -3.402450407161984 * nu + 1.0650118588151427;
      const double domg = 0.2660644668923829 * nu2 + 0.2276854484140649 * nu + 0.0884880283627388;
      const double Apk = -5.723643263274395 * nu2 + 0.0390010969627653 * nu + 0.4291847351869338;
      const double sr = -0.208936 * nu3 - 0.028103 * nu2 - 0.005383 * nu + 0.08896;
      const double si = 0.733477 * nu3 + 0.188359 * nu2 + 0.220659 * nu + 0.37367;
      qnm_set(out, 0, Apk, c3A, c3phi, c4phi, alpha21, alpha1, domg, sr, si);
    }
    {  // (2,2)
      const double alpha21 =
          -0.3025985041156393 * nu2 + 0.0032794155172817 * nu + 0.1828276903682022;
      const double alpha1 =
          -0.1615300454109702 * nu2 + 0.0147030662812516 * nu + 0.0878204175700328;
      const double c3A = 0.8118901739129283 * nu - 0.5584875090785957;
      const double c3phi = 0.7156419884962878 * nu + 3.8436474282409803;
      const double c4phi = 2.23369607106709 * nu + 1.4736119175780844;
      const double domg = 0.8846304360111242 * nu2 + 0.0872792137250448 * nu + 0.1058414813686749;
      const double Apk = 1.493575028731814 * nu2 + 0.2157497669089671 * nu + 1.429202746828344;
      const double sr = -0.364177 * nu3 + 0.010951 * nu2 - 0.010591 * nu + 0.08896;
      const double si = 2.392808 * nu3 + 0.051309 * nu2 + 0.449425 * nu + 0.37365;
      qnm_set(out, 1, Apk, c3A, c3phi, c4phi, alpha21, alpha1, domg, sr, si);
    }
    {  // (3,3)
      const double alpha21 =
          -0.3620553934265325 * nu2 + 0.0171973908686402 * nu + 0.1865364041200878;
      const double alpha1 =
          -0.1821867653548689 * nu2 + 0.0134440240947561 * nu + 0.0916720214797975;
      const double c3A = 2.7565431398030675 * nu - 0.5506682334306747;
      const double c3phi = -0.2497526471104979 * nu + 2.3737675006958683;
      const double c4phi = -2.953882311031542 * nu + 1.4483501341373066;
      const double domg = 1.334143955089672 * nu2 - 0.1717105341058959 * nu + 0.1694617455660599;
      const double Apk = -9.303438891861484 * nu2 + 1.0189351143222705 * nu + 0.45332521104363;
      const double sr = -0.319703 * nu3 - 0.030076 * nu2 - 0.009034 * nu + 0.0927;
      const double si = 2.957425 * nu3 + 0.178146 * nu2 + 0.70956 * nu + 0.59944;
      qnm_set(out, 4, Apk, c3A, c3phi, c4phi, alpha21, alpha1, domg, sr, si);
    }
    return;
  }

  // Spinning binaries: (2,2) only.
  const double X12 = X1 - X2;
  const double X12sq = X12 * X12;
  const double Xt = X1 * chi1 - X2 * chi2;
  const double a_chk = aK + Xt * X12 / 3.;  // spin variable of A_pk and c3A
  const double a_hat = aK + Xt * X12;       // spin variable of omega_pk and c3phi, c4phi
  const double A = abh;
  const double A2 = A * A, A3 = A2 * A;
  const double ac2 = a_chk * a_chk, ac3 = ac2 * a_chk;
  const double ah2 = a_hat * a_hat, ah3 = ah2 * a_hat, ah4 = ah3 * a_hat;

  const double sr = 0.0889623157 * (1. - 1.8226060896 * A + 0.7015835813 * A2 + 0.1211263886 * A3) /
                    (1. - 1.8002031358 * A + 0.720116602 * A2 + 0.0811633377 * A3);
  const double alpha21 =
      0.1849525596 * (1. - 1.4168096833 * A - 0.0593165805 * A2 + 0.4764196512 * A3) /
      (1. - 1.3595491146 * A - 0.0763529088 * A2 + 0.4385578151 * A3);
  const double si = 0.3736716844 * (1. - 1.7408467418 * A + 0.8082136788 * A2 - 0.0598837831 * A3) /
                    (1. - 2.076406538 * A + 1.3152369374 * A2 - 0.2358960279 * A3);
  const double omgpk =
      (0.273813064427363 + 0.223976694441952 * nu + 0.481958619443355 * nu2) *
      (1. + (-0.1416002395 + 0.0857478 * X12 - 0.122735 * X12sq) * a_hat) /
      (1. + (-0.3484804901 + 0.0826514 * X12 - 0.0760023 * X12sq) * a_hat);
  const double Apk = (1.438424467327531 + 0.100709438291872 * nu + 1.826573640739664 * nu2) *
                     (1. + (-0.2935238329 + 0.176126 * X12 - 0.0820894 * X12sq) * a_chk) /
                     (1. + (-0.472870763 + 0.20491 * X12 - 0.150239 * X12sq) * a_chk) *
                     (1. - 0.5 * a_chk * omgpk);
  const double c3A = (0.0907476903 - 0.115928 * X12) * ac3 +
                     (0.0227344099 - 0.0799343 * X12) * ac2 +
                     (0.0169543 * X12 - 0.1994944332) * a_chk + (0.8298678603 * nu - 0.5615838975);
  const double c3phi = (1.8275 * X12 - 2.0575868122) * ah4 +
                       (0.437747 * X12 - 0.5051534498) * ah3 +
                       (2.5742292762 - 0.904512 * X12) * ah2 +
                       (2.5599640181 - 0.462321 * X12) * a_hat + (0.4558467286 * nu + 3.8883812141);
  const double c4phi = (3.5695199109 - 0.980913 * X12) * ah2 +
                       (4.131240403 - 0.449976 * X12) * a_hat + (2.0822327682 * nu + 1.4996868401);
  qnm_set(out, 1, Apk, c3A, c3phi, c4phi, alpha21, sr, si - Mbh * omgpk, sr, si);
}

// ===========================================================================
// NQC (next-to-quasi-circular) correction factors and their coefficient
// tables: the factor evaluated at one orbital state, the closed-form
// numerical-relativity fits that fill the tables before a run, and the text
// file reader for user-supplied coefficients.
//
// The factor multiplies multipole k by
//   ampli_k = 1 + a1 n1 + a2 n2 + a3 n3,   phase_k = b1 n4 + b2 n5 + b3 n6
// with basis functions that vanish on exactly circular orbits (p_r* = 0,
// r'' = 0), so the corrections act only during the plunge (Damour & Nagar,
// PRD 79, 081503 (2009), arXiv:0902.0136; Nagar et al., PRD 98, 104052
// (2018), arXiv:1806.01772).
// ===========================================================================

// Zero every coefficient, basis value and flag of one table; no multipole is
// active afterwards (maxk = -1). `add` is left alone: it records whether the
// table's option is in use, which is decided before the table is filled.
static void nqc_clear(NQCcoefs *c) {
  for (int k = 0; k < KMAX; k++) {
    c->a1[k] = c->a2[k] = c->a3[k] = 0.;
    c->b1[k] = c->b2[k] = c->b3[k] = 0.;
    for (int j = 0; j < 6; j++) c->n[k][j] = 0.;
    c->activemode[k] = 0;
  }
  c->maxk = -1;
}

// ---------------------------------------------------------------------------
// Non-spinning fits of 2016
// ---------------------------------------------------------------------------

// The three multipoles the non-spinning fits correct.
enum { NQC_K21 = 0, NQC_K22 = 1, NQC_K33 = 4 };

// Amplitude (a1, a2) and phase (b1, b2) coefficients of one multipole.
struct nqc_ab {
  double a1, a2, b1, b2;
};

// Non-spinning fits of the NQC coefficients of (2,1), (2,2), (3,3) to the
// numerical-relativity simulations (calibration of 2016; Nagar et al.,
// PRD 93, 044046 (2016), arXiv:1506.08457), in X = 1 - 4 nu (the fit
// variable is 1 - 4 nu itself, not its root). nu in (0, 1/4]. The a3 and
// b3 coefficients of these fits are zero.
static void nqc_nospin201602_fit(double nu, nqc_ab *c21, nqc_ab *c22, nqc_ab *c33) {
  const double X = 1. - 4. * nu;
  const double X2 = X * X;

  c21->a1 = 0.0162387198 * (7.32653082 * X2 + 1.19616248 * X + 0.73496656);
  c21->a2 = -1.8049246 * X2 + 1.78172686 * X + 0.30865284;
  c21->b1 = -0.0647955017 * (3.59934444 * X2 - 4.08628784 * X + 1.37890907);
  c21->b2 = 1.341069318 * (0.38491989 * X2 + 0.10969453 * X + 0.97513971);

  c22->a1 = -0.0805236959 * (1 - 2.00332326 * X2) / (1 + 3.08595088 * X2);
  c22->a2 = 1.5299534255 * (1 + 1.16438929 * X2) / (1 + 1.92033923 * X2);
  c22->b1 = 0.146768094955 * (1.01691256 + 0.07417121 * X);
  c22->b2 = 0.896911234248 * (0.94295129 - 0.61072011 * X);

  c33->a1 = -0.037768 * (1 - 14.61548907 * X2) / (1 + 2.44559263 * X2);
  c33->a2 = 1.9898 * (1 + 2.09750346 * X2) / (1 + 2.57489466 * X2);
  c33->b1 = 0.14184 * (1.07430512 - 1.23906804 * X + 4.44910652 * X2);
  c33->b2 = 0.61913 * (0.80672432 + 4.07432829 * X - 7.47270977 * X2);
}

// Fill `nqc` with the non-spinning 2016 fits at nu of EOBPars: (2,1), (2,2)
// and (3,3) active, maxk = 4, add = 1; every other multipole inactive with
// zero coefficients.
void eob_nqc_setcoefs_nospin201602(NQCcoefs *nqc) {
  nqc_clear(nqc);
  nqc_ab c[3];
  nqc_nospin201602_fit(EOBPars->nu, &c[0], &c[1], &c[2]);
  const int ks[3] = {NQC_K21, NQC_K22, NQC_K33};
  for (int i = 0; i < 3; i++) {
    const int k = ks[i];
    nqc->activemode[k] = 1;
    nqc->a1[k] = c[i].a1;
    nqc->a2[k] = c[i].a2;
    nqc->a3[k] = 0.;
    nqc->b1[k] = c[i].b1;
    nqc->b2[k] = c[i].b2;
    nqc->b3[k] = 0.;
  }
  nqc->maxk = NQC_K33;
  nqc->add = 1;
}

// ---------------------------------------------------------------------------
// Spinning (2,2) amplitude fits of 2020
// ---------------------------------------------------------------------------

// (1 + p1 y + p2 y^2 + p3 y^3 + p4 y^4) / (1 + q1 y + q2 y^2 + q3 y^3);
// q3 = 0 gives the 4/2 form.
static double nqc_rat43(double y, const double p[4], const double q[3]) {
  const double num = 1. + y * (p[0] + y * (p[1] + y * (p[2] + y * p[3])));
  const double den = 1. + y * (q[0] + y * (q[1] + y * q[2]));
  return num / den;
}

// Mass fractions and the two spin variables of the fits: S = chi1 X1^2 +
// chi2 X2^2 and its normalised form S / (X1^2 + X2^2).
static void nqc_spinvars(double nu, double chi1, double chi2, double *S, double *Shat) {
  const double X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu));
  const double X2 = 1. - X1;
  const double X12sq = X1 * X1 + X2 * X2;
  *S = chi1 * X1 * X1 + chi2 * X2 * X2;
  *Shat = *S / X12sq;
}

// Coefficient a1 of the (2,2) NQC amplitude correction of the spinning
// model (calibration of 2020; Nagar et al., PRD 102, 024077 (2020),
// arXiv:2001.09082), nu in (0, 1/4], |chi_i| <= 1.
// With EOBPars->use_spins = 0 the non-spinning fit in X = 1 - 4 nu is used
// and the spins are ignored. Near equal masses (nu > 0.2485) the fit is in
// the unnormalised S, elsewhere in S / (X1^2 + X2^2); the three nu ranges
// are separate fits and need not join continuously.
double get_a1_fit_22(double nu, double chi1, double chi2) {
  if (!EOBPars->use_spins) {
    const double X = 1. - 4. * nu;
    return 0.070974 / (1. + 0.78635 * X - 9.085105 * X * X);
  }
  double S, Shat;
  nqc_spinvars(nu, chi1, chi2, &S, &Shat);
  const double nu3 = nu * nu * nu;

  if (nu > 0.2485) {
    static const double p[4] = {-5.950663, 9.420324, -10.601339, 17.641549};
    static const double q[3] = {-5.684777, 10.910451, -6.867377};
    return 0.121187 * nqc_rat43(S, p, q);
  }
  if (nu > 0.16) {
    static const double p[4] = {-3.082861, 2.169948, -0.636353, 0.741419};
    static const double q[3] = {-2.843896, 2.709697, -0.832894};
    return nqc_rat43(Shat, p, q) * 0.26132647 * (1. - 4.90302367 * nu + 20.67036124 * nu3) /
           (1. - 3.17109808 * nu);
  }
  const double d = nu - 0.16;
  const double p[4] = {
      -2.287721 * (1. + 7.650946 * d) / (1. + 7.106992 * d),
      -0.598451 * (1. - 60.630748 * d) / (1. - 69.630357 * d),
      0.766069 * (1. + 47.114247 * d) / (1. + 5.733002 * d),
      1.857169 * (1. - 12.905707 * d) / (1. + 5.045688 * d),
  };
  const double q[3] = {
      -2.035234 * (1. + 3.515869 * d) / (1. + 1.564146 * d),
      0.836427 * (1. + 0.642864 * d) / (1. + 2.94789 * d),
      0.297476 * (1. + 31.023038 * d) / (1. + 1.829543 * d),
  };
  return nqc_rat43(Shat, p, q) * 0.341803 * (1. - 1.350488 * nu - 6.353357 * nu3) /
         (1. + 2.216156 * nu);
}

// Coefficient a2 of the (2,2) NQC amplitude correction of the spinning
// model; same papers, ranges and conventions as get_a1_fit_22. The
// non-spinning form is in c = sqrt(1 - 4 nu).
double get_a2_fit_22(double nu, double chi1, double chi2) {
  if (!EOBPars->use_spins) {
    const double c = std::sqrt(1. - 4. * nu);
    return 1.315133 * (1. - 0.324849 * c - 0.304506 * c * c) / (1. - 0.371614 * c);
  }
  double S, Shat;
  nqc_spinvars(nu, chi1, chi2, &S, &Shat);
  const double nu3 = nu * nu * nu;

  if (nu > 0.2485) {
    static const double p[4] = {-4.237724, 1.786023, 10.546205, -9.698233};
    static const double q[3] = {-6.225823, 13.209381, -9.402513};
    return 1.331703 * nqc_rat43(S, p, q);
  }
  if (nu > 0.16) {
    const double p[4] = {
        0.036452 * (1. - 64.360789 * nu),
        0.275707 * (1. - 34.573145 * nu),
        -0.113951,
        -2.531304 * (1. - 7.691661 * nu),
    };
    const double q[3] = {
        -1.025824 * (1. + 4.237539 * nu),
        0.593579 * (1. + 1.661809 * nu),
        -0.939736 * (1. - 6.333442 * nu),
    };
    return nqc_rat43(Shat, p, q) * 1.03364144 * (1. - 3.4619144 * nu - 7.86652243 * nu3) /
           (1. - 3.96268815 * nu);
  }
  const double d = nu - 0.16;
  const double p[4] = {
      -0.886561 * (1. + 15.871482 * d) / (1. + 5.06619 * d),
      -1.953955 * (1. + 7.168498 * d) / (1. + 6.70949 * d),
      1.366537 * (1. + 18.583382 * d) / (1. + 5.764512 * d),
      0.950212 * (1. - 14.038564 * d) / (1. - 17.126231 * d),
  };
  const double q[3] = {
      -2.531 * (1. + 6.387917 * d) / (1. + 3.438456 * d),
      1.723991 * (1. + 8.867098 * d) / (1. + 2.910938 * d),
      0.,  // the low-nu fit is a 4/2 rational form
  };
  return nqc_rat43(Shat, p, q) * 0.929192 * (1. + 1.334263 * nu - 26.38979 * nu3) /
         (1. - 1.289984 * nu);
}

// Fill `nqc` with the spinning 2020 fit at nu, chi1, chi2 of EOBPars: only
// (2,2) active (maxk = 1, add = 1), amplitude coefficients a1, a2 only.
// The fits are unreliable for extreme mass ratios and for large aligned
// spins at moderate mass ratios; there both coefficients are switched off:
// nu < 0.0025, or chi > 0.83 with nu < 0.09, or chi > 0.87 with nu < 0.13,
// chi = (chi1 X1^2 + chi2 X2^2) / (X1^2 + X2^2).
void eob_nqc_setcoefs_spin202002(NQCcoefs *nqc) {
  nqc_clear(nqc);
  const double nu = EOBPars->nu;
  const double chi1 = EOBPars->chi1;
  const double chi2 = EOBPars->chi2;

  double a1 = get_a1_fit_22(nu, chi1, chi2);
  double a2 = get_a2_fit_22(nu, chi1, chi2);

  bool off = nu < 0.0025;
  if (!off) {
    double S, chi;
    nqc_spinvars(nu, chi1, chi2, &S, &chi);
    off = (nu < 0.09 && chi > 0.83) || (nu < 0.13 && chi > 0.87);
  }
  if (off) a1 = a2 = 0.;

  nqc->activemode[NQC_K22] = 1;
  nqc->a1[NQC_K22] = a1;
  nqc->a2[NQC_K22] = a2;
  nqc->maxk = NQC_K22;
  nqc->add = 1;
}

// ---------------------------------------------------------------------------
// Coefficients from a file
// ---------------------------------------------------------------------------

// Fill `nqc` from a text file. Lines starting with '#' are comments; blank
// lines (only white space) are skipped. Every other line is a data line
//   k l m a1 a2 a3 b1 b2 b3
// (l and m are read but not used; k = 0..34 is the multipole index). At most
// 35 data lines are read; a line with k outside 0..34 is counted but
// ignored. Named multipoles become active; maxk is the largest k stored (-1
// if none), add = 1.
// Fatal: the file cannot be opened ("error opening file <name>"), or a data
// line does not start with the seven numbers k, a1..b3 after the two skipped
// integers (message names the file and the line number). Note that the
// file written at merger has only four coefficients per line and is not a
// valid input here.
void eob_nqc_setcoefs_fromfile(NQCcoefs *nqc, const char *fname) {
  std::ifstream in(fname);
  if (!in.is_open()) errorexits(__FILE__, __LINE__, "error opening file %s", fname);

  nqc_clear(nqc);
  std::string line;
  int lineno = 0, ndata = 0, kmax = -1;
  while (ndata < KMAX && std::getline(in, line)) {
    lineno++;
    if (!line.empty() && line[0] == '#') continue;
    if (line.find_first_not_of(" \t\r\n\v\f") == std::string::npos) continue;
    ndata++;

    int k;
    double a1, a2, a3, b1, b2, b3;
    const int nread = std::sscanf(line.c_str(), "%d %*d %*d %lf %lf %lf %lf %lf %lf", &k, &a1,
                                  &a2, &a3, &b1, &b2, &b3);
    if (nread != 7) {
      char msg[STRLEN + 256];
      std::snprintf(msg, sizeof msg,
                    "malformed NQC coefficient line %d in file %s: expected "
                    "\"k l m a1 a2 a3 b1 b2 b3\"",
                    lineno, fname);
      errorexit(__FILE__, __LINE__, msg);
    }
    if (k < 0 || k >= KMAX) continue;

    nqc->a1[k] = a1;
    nqc->a2[k] = a2;
    nqc->a3[k] = a3;
    nqc->b1[k] = b1;
    nqc->b2[k] = b2;
    nqc->b3[k] = b3;
    nqc->activemode[k] = 1;
    if (k > kmax) kmax = k;
  }
  if (in.bad()) errorexits(__FILE__, __LINE__, "error reading file %s", fname);

  nqc->maxk = kmax;
  nqc->add = 1;
}

// ---------------------------------------------------------------------------
// Both tables of a run
// ---------------------------------------------------------------------------

// Fill the flux and the waveform tables from the options nqc_coefs_flx and
// nqc_coefs_hlm of EOBPars (and their file names). "none" leaves a table
// empty with add = 0; "compute" leaves the waveform table empty (its
// coefficients are determined at merger). Fatal only through the file
// reader.
void eob_nqc_setcoefs(NQCdata *nqc) {
  NQCcoefs *flx = nqc->flx;
  NQCcoefs *hlm = nqc->hlm;

  flx->add = (EOBPars->nqc_coefs_flx != NQC_FLX_NONE);
  hlm->add = (EOBPars->nqc_coefs_hlm != NQC_HLM_NONE);

  nqc_clear(flx);
  nqc_clear(hlm);
  if (!flx->add && !hlm->add) return;

  switch (EOBPars->nqc_coefs_flx) {
    case NQC_FLX_NRFIT_NOSPIN_201602: eob_nqc_setcoefs_nospin201602(flx); break;
    case NQC_FLX_NRFIT_SPIN_202002: eob_nqc_setcoefs_spin202002(flx); break;
    case NQC_FLX_FROMFILE: eob_nqc_setcoefs_fromfile(flx, EOBPars->nqc_coefs_flx_file); break;
    default: break;
  }
  switch (EOBPars->nqc_coefs_hlm) {
    case NQC_HLM_NRFIT_NOSPIN_201602: eob_nqc_setcoefs_nospin201602(hlm); break;
    case NQC_HLM_NRFIT_SPIN_202002: eob_nqc_setcoefs_spin202002(hlm); break;
    case NQC_HLM_FROMFILE: eob_nqc_setcoefs_fromfile(hlm, EOBPars->nqc_coefs_hlm_file); break;
    default: break;  // NONE, COMPUTE
  }
}

// ---------------------------------------------------------------------------
// The correction factor
// ---------------------------------------------------------------------------

// The six NQC basis functions at one orbital state, with x = r Omega and
// P = p_r*/x: n1 = P^2, n2 = r''/(r Omega^2), n3 = n1 p_r*^2, n4 = P,
// n5 = Omega^(2/3) P (x^2 P for the (2,2) phase), n6 = p_r*^2 Omega^(2/3) P.
struct nqc_basis {
  double n1, n2, n3, n4, n5, n5_22, n6;
};
static nqc_basis nqc_basis_at(double r, double prstar, double Omega, double ddotr) {
  const double x = r * Omega;
  const double P = prstar / x;
  const double prstar2 = prstar * prstar;
  const double Omg23 = std::cbrt(Omega * Omega);

  const double n1 = P * P;
  const double n2 = ddotr / (r * Omega * Omega);
  const double n3 = n1 * prstar2;
  const double n4 = P;
  const double n5 = Omg23 * P;
  const double n5_22 = x * x * P;
  const double n6 = prstar2 * Omg23 * P;
  return {n1, n2, n3, n4, n5, n5_22, n6};
}

// NQC factors of all 35 multipoles at one orbital state.
// Inputs: r > 0, prstar (tortoise radial momentum), Omega > 0 (orbital
// frequency), ddotr (radial acceleration), the table `nqc`; nu is unused.
// With x = r Omega and P = prstar / (r Omega) the basis functions are
//   n1 = P^2, n2 = ddotr / (r Omega^2), n3 = n1 prstar^2,
//   n4 = P,   n5 = Omega^(2/3) P  ((2,2): x^2 P),  n6 = prstar^2 Omega^(2/3) P.
// Output: hlmnqc->ampli[k] and phase[k] for every k (1 and 0 for inactive
// multipoles); the basis values of the active multipoles are kept in
// nqc->n. No allocation; no checks (Omega = 0 or r = 0 give non-finite
// values).
void eob_wav_hlmNQC(double nu, double r, double prstar, double Omega, double ddotr,
                    NQCcoefs *nqc, Waveform_lm_t *hlmnqc) {
  const int count = (nqc->maxk + 1 < KMAX) ? nqc->maxk + 1 : KMAX;

  const nqc_basis b = nqc_basis_at(r, prstar, Omega, ddotr);
  const double n1 = b.n1, n2 = b.n2, n3 = b.n3, n4 = b.n4, n5 = b.n5, n5_22 = b.n5_22, n6 = b.n6;

  for (int k = 0; k < count; k++) {
    if (!nqc->activemode[k]) continue;
    double *nk = nqc->n[k];
    nk[0] = n1;
    nk[1] = n2;
    nk[2] = n3;
    nk[3] = n4;
    nk[4] = n5;
    nk[5] = n6;
  }
  // The (2,2) phase uses x^2 P as second basis function.
  nqc->n[1][4] = n5_22;
  nqc->n[1][5] = n6;

  for (int k = 0; k < KMAX; k++) {
    hlmnqc->ampli[k] = 1.;
    hlmnqc->phase[k] = 0.;
  }
  for (int k = 0; k < count; k++) {
    if (!nqc->activemode[k]) continue;
    const double *nk = nqc->n[k];
    hlmnqc->ampli[k] = 1. + nqc->a1[k] * nk[0] + nqc->a2[k] * nk[1] + nqc->a3[k] * nk[2];
    hlmnqc->phase[k] = nqc->b1[k] * nk[3] + nqc->b2[k] * nk[4] + nqc->b3[k] * nk[5];
  }
}

// Amplitude factor of the single multipole k of eob_wav_hlmNQC (the same
// basis expressions, so the same bits): what the flux reads of the table,
// at every right-hand side, without the phases and the other multipoles.
// 1 for an inactive k or one beyond maxk. The table is left untouched.
double eob_wav_hlmNQC_ampli(int k, double r, double prstar, double Omega, double ddotr,
                            const NQCcoefs *nqc) {
  const int count = (nqc->maxk + 1 < KMAX) ? nqc->maxk + 1 : KMAX;
  if (k >= count || !nqc->activemode[k]) return 1.;
  const double x = r * Omega;
  const double P = prstar / x;
  const double n1 = P * P;
  const double n2 = ddotr / (r * Omega * Omega);
  const double n3 = n1 * (prstar * prstar);
  return 1. + nqc->a1[k] * n1 + nqc->a2[k] * n2 + nqc->a3[k] * n3;
}

// Legacy evaluation of the non-spinning 2016 NQC factors with the fits built
// in, nu its own argument (0 < nu <= 1/4); same basis functions and output
// convention as eob_wav_hlmNQC: (2,1), (2,2), (3,3) corrected, all other
// multipoles 1 and 0. Kept for comparison; the pipeline does not call it.
void eob_wav_hlmNQC_nospin201602(double nu, double r, double prstar, double Omega,
                                 double ddotr, Waveform_lm_t *hlmnqc) {
  nqc_ab c[3];
  nqc_nospin201602_fit(nu, &c[0], &c[1], &c[2]);

  const nqc_basis b = nqc_basis_at(r, prstar, Omega, ddotr);
  const double n1 = b.n1, n2 = b.n2, n3 = b.n3, n4 = b.n4, n5 = b.n5, n5_22 = b.n5_22, n6 = b.n6;

  for (int k = 0; k < KMAX; k++) {
    hlmnqc->ampli[k] = 1.;
    hlmnqc->phase[k] = 0.;
  }
  // The fits have no a3, b3 terms; they enter with zero weight.
  const int ks[3] = {NQC_K21, NQC_K22, NQC_K33};
  for (int i = 0; i < 3; i++) {
    const int k = ks[i];
    const double m5 = (k == NQC_K22) ? n5_22 : n5;
    hlmnqc->ampli[k] = 1. + c[i].a1 * n1 + c[i].a2 * n2 + 0. * n3;
    hlmnqc->phase[k] = c[i].b1 * n4 + c[i].b2 * m5 + 0. * n6;
  }
}
