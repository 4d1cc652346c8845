// Newtonian multipoles and resummed amplitudes f_lm = rho_lm^l.
//
// The strongest checks are physics the factors must reproduce whatever their
// internal bookkeeping: the Newtonian prefactors against the closed-form
// normalisation times the spherical harmonic, the mass-ratio factors against
// c_n(nu) = X2^(n-1) + (-1)^n X1^(n-1), the generalised non-circular
// multipoles against an independent evaluation of the time derivatives of the
// radiative moments, the post-Newtonian amplitudes of h_lm, the Schwarzschild
// and Kerr test-mass expansions of rho_lm, and the consistency of the model
// families among themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Multipoles.h"

namespace {

using cplx = std::complex<double>;

int parity(int k) { return (LINDEX[k] + MINDEX[k]) % 2; }
int npow(int k) { return LINDEX[k] + parity(k); }

cplx as_complex(const Waveform_lm_t &h, int k) { return std::polar(h.ampli[k], h.phase[k]); }

// Angle difference wrapped to (-pi, pi].
double wrap(double a) { return std::remainder(a, TwoPi); }

double dfact(int n) {  // n!!
  double f = 1.;
  for (int i = n; i > 1; i -= 2) f *= i;
  return f;
}

// Sets EOBPars to a zeroed record with every first-call flag raised, and the
// orbital amplitude pointer; both restored on destruction.
struct RunState {
  test_helpers::SavedRunState saved;
  EOBParameters pars{};
  explicit RunState(eob_wav_flm_fn flm = eob_wav_flm_HM) {
    raise_flags();
    EOBPars = &pars;
    eob_wav_flm = flm;
  }
  void raise_flags() { test_helpers::raise_firstcall(&pars); }
};

struct Flm {
  double rho[KMAX], f[KMAX];
};

Flm orbital(eob_wav_flm_fn fn, double x, double nu) {
  Flm r;
  fn(x, nu, r.rho, r.f);
  return r;
}

}  // namespace

// ===========================================================================
// Newtonian multipoles
// ===========================================================================

// |C_lm| = |n_lm^(eps)| |Y_{l-eps,m}(pi/2, 0)| (Damour, Iyer & Nagar 2009,
// Sec. II), with n^(0) = (im)^l 8 pi/(2l+1)!! sqrt((l+1)(l+2)/(l(l-1)))
// and n^(1) = -(im)^l 16 pi i/(2l+1)!! sqrt((2l+1)(l+2)(l^2-m^2) /
// ((2l-1)(l+1)l(l-1))); the phase is arg(n_lm Y) up to the sign carried by
// the mass-ratio factor, so it is compared modulo pi.
TEST(NewtonianMultipoles, PrefactorsAreNormalisationTimesHarmonic) {
  Waveform_lm_t h{};
  // v = 1, nu = 0: p_n = +-1, so |ampli| is the constant prefactor.
  eob_wav_hlmNewt_v1(1., 1., 0., 0., &h);
  for (int k = 0; k < KMAX; k++) {
    const int l = LINDEX[k], m = MINDEX[k], e = parity(k);
    const double dl = dfact(2 * l + 1);
    double nmod;
    if (e == 0)
      nmod = std::pow(m, l) * 8. * Pi / dl * std::sqrt((l + 1.) * (l + 2.) / (l * (l - 1.)));
    else
      nmod = std::pow(m, l) * 16. * Pi / dl *
             std::sqrt((2. * l + 1.) * (l + 2.) * (l * l - m * m) /
                       ((2. * l - 1.) * (l + 1.) * l * (l - 1.)));
    const int lp = l - e;  // lp + m is even: the harmonic does not vanish at pi/2
    const double Pabs = dfact(lp + m - 1) / dfact(lp - m);
    double ratio = 1.;  // (lp - m)! / (lp + m)!
    for (int i = lp - m + 1; i <= lp + m; i++) ratio /= i;
    const double Yabs = std::sqrt((2. * lp + 1.) / (4. * Pi) * ratio) * Pabs;
    EXPECT_NEAR(std::fabs(h.ampli[k]), nmod * Yabs, 1e-13 * nmod * Yabs) << "k = " << k;

    // arg(n Y): (im)^l gives l pi/2, the current factor -i gives -pi/2, and
    // Y_{lp,-m}(pi/2, 0) = (-1)^m Y_{lp,m} is real.
    const double arg = l * Pi / 2. - e * Pi / 2.;
    EXPECT_NEAR(std::remainder(h.phase[k] - arg, Pi), 0., 1e-14) << "k = " << k;
  }
  EXPECT_NEAR(h.ampli[1], 8. * std::sqrt(Pi / 5.), 1e-14);
}

// The mass-ratio factor of h_lm^(N) is c_n(nu) = X2^(n-1) + (-1)^n X1^(n-1),
// n = l + eps (Damour, Iyer & Nagar 2009, Sec. II), and h^(N) scales as v^n: the ratio to the
// test-mass value at v = 1 is (-1)^n c_n(nu) v^n for every multipole.
TEST(NewtonianMultipoles, MassRatioFactorsAndVelocityPowers) {
  Waveform_lm_t h0{}, h{};
  eob_wav_hlmNewt_v1(1., 1., 0., 0., &h0);
  const double r = 7.3, Om = 0.043, phi = 0.61, v = r * Om;
  for (double nu : {0.05, 0.16, 0.2222222222222222, 0.25}) {
    const double X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu)), X2 = 1. - X1;
    eob_wav_hlmNewt_v1(r, Om, phi, nu, &h);
    for (int k = 0; k < KMAX; k++) {
      const int n = npow(k);
      const double cn = std::pow(X2, n - 1) + ((n % 2) ? -1. : 1.) * std::pow(X1, n - 1);
      const double expect = ((n % 2) ? -1. : 1.) * cn * std::pow(v, n);
      EXPECT_NEAR(h.ampli[k] / h0.ampli[k], expect, 1e-13 * std::pow(v, n))
          << "nu = " << nu << " k = " << k;
      EXPECT_NEAR(wrap(h.phase[k] - (h0.phase[k] - MINDEX[k] * phi)), 0., 1e-13);
    }
  }
}

// Equal masses: every odd-m multipole (mass factor proportional to s = X1 - X2)
// vanishes in the
// one-velocity variant; the higher-multipole variant moves the asymmetry of
// its l <= 5 ones into f_lm, so only l >= 6 ones vanish there.
TEST(NewtonianMultipoles, EqualMassOddParity) {
  Waveform_lm_t a{}, b{};
  eob_wav_hlmNewt_v1(9., 0.035, 0.3, 0.25, &a);
  eob_wav_hlmNewt_HM(9., 0.035, 0.3, 0.25, &b);
  for (int k = 0; k < KMAX; k++) {
    const bool odd_m = MINDEX[k] % 2;
    if (odd_m) {
      EXPECT_EQ(a.ampli[k], 0.) << "k = " << k;
    } else {
      EXPECT_NE(a.ampli[k], 0.) << "k = " << k;
    }
    if (odd_m && LINDEX[k] >= 6) {
      EXPECT_EQ(b.ampli[k], 0.) << "k = " << k;
    } else {
      EXPECT_NE(b.ampli[k], 0.) << "k = " << k;
    }
  }
  // (3,2) keeps the negative sign of 3 nu - 1 in the amplitude.
  EXPECT_LT(a.ampli[3], 0.);
  EXPECT_LT(b.ampli[3], 0.);
}

// On a Kepler orbit (r = Omega^(-2/3)) the two velocities of the
// higher-multipole variant coincide: it must equal the one-velocity variant,
// up to the factor s it leaves to f_lm in the odd-m l <= 5 multipoles.
TEST(NewtonianMultipoles, HigherMultipoleVariantOnKeplerOrbit) {
  const double nu = 0.16, s = std::sqrt(1. - 4. * nu);
  const double Om = 0.021, r = std::pow(Om, -2. / 3.);
  Waveform_lm_t a{}, b{};
  eob_wav_hlmNewt_v1(r, Om, 1.7, nu, &a);
  eob_wav_hlmNewt_HM(r, Om, 1.7, nu, &b);
  for (int k = 0; k < KMAX; k++) {
    const double expect = (LINDEX[k] <= 5 && MINDEX[k] % 2) ? a.ampli[k] / s : a.ampli[k];
    EXPECT_NEAR(b.ampli[k], expect, 1e-12 * std::fabs(expect)) << "k = " << k;
    EXPECT_DOUBLE_EQ(b.phase[k], a.phase[k]) << "k = " << k;
  }
}

// Omega < 0 (a retrograde orbit, or the sign of Omega through the plunge):
// each factor v_Omega^n stands for the principal complex cube root of Omega
// to the n, h = r Omega changes sign. So h(-Omega) = h(Omega) (-1)^(hpow)
// e^{i n pi/3} with the powers of the variant's table.
TEST(NewtonianMultipoles, NegativeFrequencyUsesPrincipalCubeRoot) {
  struct Pow {
    int hpow, opow;
  };
  const Pow pw[14] = {{3, 0}, {2, 0}, {0, 3}, {2, 2}, {1, 2}, {0, 5}, {1, 3},
                      {2, 3}, {2, 2}, {5, 0}, {6, 0}, {5, 0}, {6, 0}, {1, 4}};
  const double r = 6.5, Om = 0.05, phi = 0.4, nu = 0.2;
  Waveform_lm_t p{}, n{};
  eob_wav_hlmNewt_HM(r, Om, phi, nu, &p);
  eob_wav_hlmNewt_HM(r, -Om, phi, nu, &n);
  for (int k = 0; k < KMAX; k++) {
    const int hpow = k < 14 ? pw[k].hpow : npow(k), opow = k < 14 ? pw[k].opow : 0;
    const cplx expect =
        as_complex(p, k) * std::pow(-1., hpow) * std::polar(1., opow * Pi / 3.);
    EXPECT_LT(std::abs(as_complex(n, k) - expect), 1e-13 * std::abs(expect)) << "k = " << k;
  }
}

namespace {

// A planar trajectory with polynomial r(t) (degree 5) and Omega(t) (degree 4)
// around t = 0, phi(t) = phi0 + int Omega; the record holds its derivatives at
// t = 0.
struct Trajectory {
  double rc[6] = {11.3, -0.071, 0.0031, -2.2e-4, 1.7e-5, -1.1e-6};
  double wc[5] = {0.0236, 6.1e-4, -3.3e-5, 2.9e-6, -1.3e-7};
  double phi0 = 0.37;

  cplx r(cplx t) const {
    cplx s = 0.;
    for (int i = 5; i >= 0; i--) s = s * t + rc[i];
    return s;
  }
  cplx Omega(cplx t) const {
    cplx s = 0.;
    for (int i = 4; i >= 0; i--) s = s * t + wc[i];
    return s;
  }
  cplx dphi(cplx t) const {  // phi(t) - phi0
    cplx s = 0.;
    for (int i = 4; i >= 0; i--) s = s * t + wc[i] / (i + 1.);
    return s * t;
  }
  void fill(Dynamics &d) const {
    d.r = rc[0];
    d.rdot = rc[1];
    d.r2dot = 2. * rc[2];
    d.r3dot = 6. * rc[3];
    d.r4dot = 24. * rc[4];
    d.r5dot = 120. * rc[5];
    d.Omg = wc[0];
    d.Omegadot = wc[1];
    d.Omega2dot = 2. * wc[2];
    d.Omega3dot = 6. * wc[3];
    d.Omega4dot = 24. * wc[4];
    d.phi = phi0;
  }
};

// N_lm = e^{i m phi} (d/dt)^l [Q e^{-i m phi}] / (-i m)^l at t = 0, the l-th
// derivative by Cauchy's integral on a circle (trapezoidal rule, exponentially
// accurate for this entire function).
cplx generalised_multipole(const Trajectory &tr, int l, int m, bool current) {
  const int N = 96;
  const double rad = 2.;
  cplx sum = 0.;
  for (int j = 0; j < N; j++) {
    const cplx z = std::polar(rad, TwoPi * j / N);
    cplx Q = std::pow(tr.r(z), current ? l + 1 : l);
    if (current) Q *= tr.Omega(z);
    sum += Q * std::exp(cplx(0., -m) * tr.dphi(z)) / std::pow(z, l);
  }
  double lfact = 1.;
  for (int i = 2; i <= l; i++) lfact *= i;
  return lfact * (sum / (double)N) / std::pow(cplx(0., -m), l);
}

const int ecc_modes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};

}  // namespace

// The ten non-circular multipoles follow from the time derivatives of the
// radiative moments (Chiaramello & Nagar 2020, arXiv:2001.11736): with the
// circular term (r Omega)^n replaced by v^n (v = r_omega Omega), and (2,2)
// rescaled by (v / r Omega)^2. Compared, through the ratio to the same
// instant with all derivatives zero, with an independent evaluation of the
// derivatives.
TEST(NewtonianMultipoles, NonCircularMatchesTimeDerivativesOfMoments) {
  Trajectory tr;
  Dynamics dyn{}, circ{};
  tr.fill(dyn);
  dyn.nu = 0.19;
  dyn.r_omega = 1.013 * dyn.r;
  circ.r = dyn.r;
  circ.Omg = dyn.Omg;
  circ.phi = dyn.phi;
  circ.nu = dyn.nu;
  circ.r_omega = dyn.r_omega;
  Waveform_lm_t h{}, h0{};
  eob_wav_hlmNewt_ecc(&dyn, &h);
  eob_wav_hlmNewt_ecc(&circ, &h0);

  const double rw = dyn.r * dyn.Omg, v = dyn.r_omega * dyn.Omg;
  for (int k : ecc_modes) {
    const int l = LINDEX[k], m = MINDEX[k], n = npow(k);
    const cplx N = generalised_multipole(tr, l, m, parity(k));
    const cplx Nhat = (k == 1) ? N * (v * v) / (rw * rw) : N - std::pow(rw, n) + std::pow(v, n);
    const cplx got = as_complex(h, k) / as_complex(h0, k) * std::pow(v, n);
    EXPECT_LT(std::abs(got - Nhat), 1e-9 * std::abs(Nhat)) << "k = " << k;
  }
  // The other 25 are the circular ones.
  for (int k = 9; k < KMAX; k++) {
    if (k == 13) continue;
    EXPECT_EQ(h.ampli[k], h0.ampli[k]);
    EXPECT_EQ(h.phase[k], h0.phase[k]);
  }
}

// With all derivatives zero and r_omega = r the non-circular variant is the
// circular one, without s in the odd-m l <= 5 multipoles.
TEST(NewtonianMultipoles, NonCircularReducesToCircular) {
  const double nu = 0.1, s = std::sqrt(1. - 4. * nu);
  Dynamics dyn{};
  dyn.r = dyn.r_omega = 8.1;
  dyn.Omg = 0.041;
  dyn.phi = 2.3;
  dyn.nu = nu;
  Waveform_lm_t e{}, c{};
  eob_wav_hlmNewt_ecc(&dyn, &e);
  eob_wav_hlmNewt_v1(dyn.r, dyn.Omg, dyn.phi, nu, &c);
  for (int k = 0; k < KMAX; k++) {
    const double expect = (LINDEX[k] <= 5 && MINDEX[k] % 2) ? c.ampli[k] / s : c.ampli[k];
    EXPECT_NEAR(e.ampli[k], expect, 1e-13 * std::fabs(expect)) << "k = " << k;
    EXPECT_NEAR(wrap(e.phase[k] - c.phase[k]), 0., 1e-13) << "k = " << k;
  }
}

// The sigmoid weight interpolates linearly (in the complex multipole)
// between the circular form in v and the full non-circular one: weight 1/2 at
// t = t_pk - Dt0, the circular form long after.
TEST(NewtonianMultipoles, SigmoidSwitchesOffNonCircularTerms) {
  RunState st;
  st.pars.alpha_sigmoid_Newt = 0.43;
  st.pars.delta_t0_sigmoid_Newt = 12.;
  Trajectory tr;
  Dynamics dyn{}, circ{};
  tr.fill(dyn);
  dyn.nu = 0.22;
  dyn.r_omega = 0.99 * dyn.r;
  dyn.tOmg_pk = 500.;
  circ = dyn;
  circ.rdot = circ.r2dot = circ.r3dot = circ.r4dot = circ.r5dot = 0.;
  circ.Omegadot = circ.Omega2dot = circ.Omega3dot = circ.Omega4dot = 0.;
  Waveform_lm_t full{}, c0{}, half{}, late{};
  eob_wav_hlmNewt_ecc(&dyn, &full);
  eob_wav_hlmNewt_ecc(&circ, &c0);
  dyn.t = 488.;
  eob_wav_hlmNewt_ecc_sigmoid(&dyn, &half);
  dyn.t = 700.;
  eob_wav_hlmNewt_ecc_sigmoid(&dyn, &late);
  for (int k = 0; k < KMAX; k++) {
    const cplx mid = 0.5 * (as_complex(full, k) + as_complex(c0, k));
    EXPECT_LT(std::abs(as_complex(half, k) - mid), 1e-13 * std::abs(mid)) << "k = " << k;
    EXPECT_LT(std::abs(as_complex(late, k) - as_complex(c0, k)), 1e-13 * std::abs(mid))
        << "k = " << k;
  }
}

// ===========================================================================
// Orbital resummed amplitudes
// ===========================================================================

// As x -> 0 every rho_lm and f_lm tends to 1 (the Newtonian limit), at the
// rate of the 1PN coefficient.
TEST(OrbitalAmplitudes, NewtonianLimit) {
  RunState st;
  for (auto fn : {eob_wav_flm_v1, eob_wav_flm_HM}) {
    for (double nu : {0.0, 0.1, 0.25}) {
      st.raise_flags();
      const double x = 1e-9;
      const Flm a = orbital(fn, x, nu);
      for (int k = 0; k < KMAX; k++) {
        EXPECT_LT(std::fabs(a.rho[k] - 1.), 3. * x) << "nu = " << nu << " k = " << k;
        EXPECT_LT(std::fabs(a.f[k] - 1.), 3. * LINDEX[k] * x) << "k = " << k;
        EXPECT_DOUBLE_EQ(a.f[k], std::pow(a.rho[k], LINDEX[k]));
      }
    }
  }
}

// Test-mass (Schwarzschild) limit: the residual amplitudes of a particle on
// circular orbits, Damour, Iyer & Nagar 2009, Eqs. (C1)ff (with Fujita & Iyer
// 2010 for the 3PN terms):
//   rho = 1 + b1 x + b2 x^2 + (b3 + e3 E_m(x)) x^3 + O(x^4 ln x).
TEST(OrbitalAmplitudes, SchwarzschildTestMassLimit) {
  struct Case {
    int k;
    double b1, b2, b3, e3;
  };
  const Case cases[] = {
      {0, -59. / 56., -47009. / 56448., 7613184941. / 2607897600., -107. / 105.},  // (2,1)
      {1, -43. / 42., -20555. / 10584., 1556919113. / 122245200., -428. / 105.},   // (2,2)
      {2, -13. / 18., 101. / 7128., NAN, 0.},                                      // (3,1)
      {3, -164. / 135., -180566. / 200475., NAN, 0.},                              // (3,2)
      {4, -7. / 6., -6719. / 3960., 3203101567. / 227026800., -26. / 7.},          // (3,3)
      {5, -301. / 264., NAN, NAN, 0.},                                             // (4,1)
      {6, -191. / 220., -3190529. / 8808800., NAN, 0.},                            // (4,2)
      {7, -111. / 88., NAN, NAN, 0.},                                              // (4,3)
      {8, -269. / 220., -14210377. / 8808800., NAN, 0.},                           // (4,4)
      {13, -487. / 390., NAN, NAN, 0.},                                            // (5,5)
  };
  RunState st;
  for (auto fn : {eob_wav_flm_v1, eob_wav_flm_HM}) {
    st.raise_flags();
    for (double x : {1e-2, 1e-3}) {
      const Flm a = orbital(fn, x, 0.);
      for (const Case &c : cases) {
        const int m = MINDEX[c.k];
        const double Em = EulerGamma_Log2 + std::log((double)m) + 0.5 * std::log(x);
        // Compare through the highest known order n; remainder O(x^(n+1)).
        double T = 1. + c.b1 * x, tol = 5. * x * x;
        if (!std::isnan(c.b2)) {
          T += c.b2 * x * x;
          tol = 20. * x * x * x;
        }
        if (!std::isnan(c.b3)) {
          T += (c.b3 + c.e3 * Em) * x * x * x;
          tol = 20. * x * x * x * x;
        }
        EXPECT_NEAR(a.rho[c.k], T, tol) << "x = " << x << " k = " << c.k;
      }
    }
  }
}

// Post-Newtonian amplitudes of h_lm (Kidder 2008, arXiv:0710.0614; Blanchet,
// Living Rev. Relativ. 17, 2 (2014), Sec. 9.5). Beyond the Newtonian factor
// the modulus of h_lm is S_hat T_lm f_lm, whose non-tail part through 1PN
// (2PN for (2,2)) is S_hat f_lm, with the source S_hat = E_eff (even parity)
// = 1 - x/2 + (3/8 + nu/6) x^2 (l + m even), or j_hat = 1 + (3/2 + nu/6) x
// (l + m odd).
// This tests the nu dependence of b1 (and b2 of (2,2)).
TEST(OrbitalAmplitudes, ReproducePostNewtonianAmplitudes) {
  struct Case {
    int k;
    double (*a1)(double nu);  // 1PN coefficient relative to Newtonian order
  };
  const Case cases[] = {
      {0, [](double nu) { return -17. / 28. + 5. / 7. * nu; }},  // (2,1)
      {1, [](double nu) { return -107. / 42. + 55. / 42. * nu; }},
      {2, [](double nu) { return -8. / 3. - 2. / 3. * nu; }},  // (3,1)
      {3, [](double nu) { return (-193. / 90. + 145. / 18. * nu - 73. / 18. * nu * nu) / (1. - 3. * nu); }},
      {4, [](double nu) { return -4. + 2. * nu; }},  // (3,3)
      {6, [](double nu) { return (-1311. / 330. + 805. / 66. * nu - 19. / 22. * nu * nu) / (1. - 3. * nu); }},
      {8, [](double nu) { return (-1779. / 330. + 1273. / 66. * nu - 175. / 22. * nu * nu) / (1. - 3. * nu); }},
  };
  RunState st;
  for (auto fn : {eob_wav_flm_v1, eob_wav_flm_HM}) {
    for (double nu : {0.0, 0.1, 0.25}) {
      st.raise_flags();
      for (const Case &c : cases) {
        const double x = 1e-6;
        const double S = parity(c.k) ? 1. + (1.5 + nu / 6.) * x : 1. - 0.5 * x;
        const double A = S * orbital(fn, x, nu).f[c.k];
        EXPECT_NEAR((A - 1.) / x, c.a1(nu), 2e-5) << "nu = " << nu << " k = " << c.k;
      }
      // (2,2) through 2PN: -2173/1512 - 1069/216 nu + 2047/1512 nu^2.
      const double x = 1e-5;
      const double S = 1. - 0.5 * x + (3. / 8. + nu / 6.) * x * x;
      const double A = S * orbital(fn, x, nu).f[1];
      const double a1 = -107. / 42. + 55. / 42. * nu;
      const double a2 = -2173. / 1512. - 1069. / 216. * nu + 2047. / 1512. * nu * nu;
      EXPECT_NEAR((A - 1. - a1 * x) / (x * x), a2, 2e-3) << "nu = " << nu;
    }
  }
}

// The two orbital families share b1, b2, b3; they differ first at the order
// where the higher-multipole family adds coefficients or resums: x^4 for
// (5,2), (5,4) and l = 6; x^5 for (3,2), (4,*), (5,1), (5,3), (5,5); x^6 for
// (2,1), (3,1), (3,3). A mistaken Pade approximant would differ at lower
// order. (2,2), l = 7 and l = 8 are the same function in both.
TEST(OrbitalAmplitudes, FamiliesAgreeThroughSharedOrders) {
  const int first_diff[KMAX] = {6, 0, 6, 5, 6, 5, 5, 5, 5, 5, 4, 5, 4, 5, 4, 4, 4, 4,
                                4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  RunState st;
  const double nu = 0.15;
  for (double x : {0.3, 0.05, 1e-2, 5e-3}) {
    const Flm a = orbital(eob_wav_flm_v1, x, nu), b = orbital(eob_wav_flm_HM, x, nu);
    for (int k = 0; k < KMAX; k++) {
      if (first_diff[k] == 0) {
        EXPECT_DOUBLE_EQ(a.rho[k], b.rho[k]) << "x = " << x << " k = " << k;
        EXPECT_DOUBLE_EQ(a.f[k], b.f[k]);
      } else if (x <= 1e-2) {
        const double L = 1. + std::fabs(std::log(x));
        EXPECT_LT(std::fabs(a.rho[k] - b.rho[k]), 100. * std::pow(x, first_diff[k]) * L * L)
            << "x = " << x << " k = " << k;
      }
    }
  }
}

// (7,2), (7,4), (7,6) and l = 8 stop at 2PN: rho = 1 + b1 x + b2 x^2 exactly,
// so (rho - 1)/x is linear in x even far from x = 0.
TEST(OrbitalAmplitudes, HighestMultipolesAreQuadratic) {
  RunState st;
  for (auto fn : {eob_wav_flm_v1, eob_wav_flm_HM}) {
    const double xs[3] = {0.05, 0.2, 0.35};
    Flm a[3];
    for (int i = 0; i < 3; i++) a[i] = orbital(fn, xs[i], 0.2);
    for (int k : {21, 23, 25, 27, 28, 29, 30, 31, 32, 33, 34}) {
      double g[3];
      for (int i = 0; i < 3; i++) g[i] = (a[i].rho[k] - 1.) / xs[i];
      const double s01 = (g[1] - g[0]) / (xs[1] - xs[0]), s12 = (g[2] - g[1]) / (xs[2] - xs[1]);
      EXPECT_NEAR(s01, s12, 1e-12) << "k = " << k;
      EXPECT_NE(s01, 0.);
    }
  }
}

// The first-call flag of each family refreshes its nu-dependent coefficients
// once (and is cleared); each family owns its flag.
TEST(OrbitalAmplitudes, CacheFollowsFirstCallFlags) {
  RunState st;
  const double x = 0.08;
  const Flm v1_02 = orbital(eob_wav_flm_v1, x, 0.2);
  const Flm hm_02 = orbital(eob_wav_flm_HM, x, 0.2);
  EXPECT_EQ(st.pars.firstcall[FIRSTCALL_EOBWAVFLMV1], 0);
  EXPECT_EQ(st.pars.firstcall[FIRSTCALL_EOBWAVFLMHM], 0);
  EXPECT_EQ(st.pars.firstcall[FIRSTCALL_EOBDYNSGS], 1);

  // A new run at nu = 0.1, then back to nu = 0.2: fresh values each time.
  st.pars.firstcall[FIRSTCALL_EOBWAVFLMV1] = 1;
  const Flm v1_01 = orbital(eob_wav_flm_v1, x, 0.1);
  EXPECT_NE(v1_01.rho[1], v1_02.rho[1]);
  st.pars.firstcall[FIRSTCALL_EOBWAVFLMV1] = 1;
  const Flm again = orbital(eob_wav_flm_v1, x, 0.2);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(again.rho[k], v1_02.rho[k]) << "k = " << k;

  // Raising only the v1 flag leaves the other family's cache alone: its
  // nu-only coefficients still belong to nu = 0.2 ((2,1) has no other nu).
  st.pars.firstcall[FIRSTCALL_EOBWAVFLMV1] = 1;
  orbital(eob_wav_flm_v1, x, 0.1);
  EXPECT_EQ(orbital(eob_wav_flm_HM, x, 0.1).rho[0], hm_02.rho[0]);
  st.pars.firstcall[FIRSTCALL_EOBWAVFLMHM] = 1;
  EXPECT_NE(orbital(eob_wav_flm_HM, x, 0.1).rho[0], hm_02.rho[0]);
  EXPECT_EQ(st.pars.firstcall[FIRSTCALL_EOBWAVFLMHM], 0);

  // Without a parameter record the coefficients follow nu.
  EOBPars = nullptr;
  const Flm no_rec = orbital(eob_wav_flm_v1, x, 0.2);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(no_rec.rho[k], v1_02.rho[k]);
}

// ===========================================================================
// Spin-dependent amplitudes
// ===========================================================================

namespace {

struct Binary {
  double nu, X1, X2, a1, a2, CQ1, CQ2;
  int tidal;
};

Binary binary(double q, double chi1, double chi2, double CQ1 = 1., double CQ2 = 1., int tidal = 0) {
  Binary b;
  b.X1 = q / (1. + q);
  b.X2 = 1. - b.X1;
  b.nu = b.X1 * b.X2;
  b.a1 = b.X1 * chi1;
  b.a2 = b.X2 * chi2;
  b.CQ1 = CQ1;
  b.CQ2 = CQ2;
  b.tidal = tidal;
  return b;
}

Flm spin(eob_wav_flm_s_fn fn, double x, const Binary &b) {
  Flm r;
  fn(x, b.nu, b.X1, b.X2, b.a1 / b.X1, b.X2 > 0 ? b.a2 / b.X2 : 0., b.a1, b.a2, b.CQ1, b.CQ2,
     b.tidal, r.rho, r.f);
  return r;
}

struct SpinFamily {
  eob_wav_flm_s_fn fn;
  eob_wav_flm_fn orbital;
};
const SpinFamily families[3] = {{eob_wav_flm_s_SSLO, eob_wav_flm_v1},
                                {eob_wav_flm_s_SSNLO, eob_wav_flm_v1},
                                {eob_wav_flm_s_HM, eob_wav_flm_HM}};

}  // namespace

// The spin variants leave rho_lm as the orbital variant wrote it, change f_lm
// only of the multipoles they model, and for equal non-spinning masses give
// f = 0 where f carries X1 - X2 and the orbital f elsewhere.
TEST(SpinAmplitudes, OrbitalPartAndEqualMassLimit) {
  for (const SpinFamily &fam : families) {
    RunState st(fam.orbital);
    const bool hm = fam.fn == eob_wav_flm_s_HM;
    const double x = 0.07;
    const Flm orb_s = orbital(fam.orbital, x, binary(1.7, 0.6, -0.3).nu);
    const Flm s = spin(fam.fn, x, binary(1.7, 0.6, -0.3));
    for (int k = 0; k < KMAX; k++) {
      EXPECT_EQ(s.rho[k], orb_s.rho[k]) << "k = " << k;
      const bool modelled = k <= 8 || (hm && k == 13);
      if (!modelled) {
        EXPECT_EQ(s.f[k], orb_s.f[k]) << "k = " << k;
      }
    }

    st.raise_flags();  // a new run, at nu = 1/4
    const Binary eq = binary(1., 0., 0.);
    const Flm orb = orbital(fam.orbital, x, eq.nu);
    const Flm e = spin(fam.fn, x, eq);
    for (int k = 0; k < KMAX; k++) {
      const bool asym = k == 0 || k == 2 || k == 4 || k == 5 || k == 7 || (hm && k == 13);
      if (asym) {
        EXPECT_EQ(e.f[k], 0.) << "k = " << k;
      } else {
        EXPECT_DOUBLE_EQ(e.f[k], orb.f[k]) << "k = " << k;
      }
    }
  }
}

// Test-mass limit on a Kerr black hole of spin chi (Pan, Buonanno, Fujita,
// Racine & Tagoshi 2011, PRD 83 064003, arXiv:1006.0431):
//   rho22 = rho22(Schwarzschild) - 2/3 chi v^3 + 1/2 chi^2 v^4 - 34/21 chi v^5
//           + 89/252 chi^2 v^6 + (18733/15876 chi + 1/3 chi^3) v^7 + ...
// The three variants are truncations of it: through v^5 (SSLO), v^6 (SSNLO)
// and v^6 plus the cubic v^7 term (HM), so the spin part is exact.
TEST(SpinAmplitudes, KerrTestMassLimitOf22) {
  const int last[3] = {5, 6, 7};
  for (int i = 0; i < 3; i++) {
    const SpinFamily &fam = families[i];
    RunState st(fam.orbital);
    for (double chi : {0.9, -0.5}) {
      Binary b{0., 1., 0., chi, 0., 1., 1., 0};
      for (double v : {0.3, 0.1}) {
        const double x = v * v;
        const Flm s = spin(fam.fn, x, b);
        const double spin_part = std::sqrt(s.f[1]) - s.rho[1];
        double expect = -2. / 3. * chi * std::pow(v, 3) + 0.5 * chi * chi * std::pow(v, 4) -
                        34. / 21. * chi * std::pow(v, 5);
        if (last[i] >= 6) expect += 89. / 252. * chi * chi * std::pow(v, 6);
        if (last[i] >= 7) expect += 1. / 3. * chi * chi * chi * std::pow(v, 7);
        EXPECT_NEAR(spin_part, expect, 1e-15) << "variant " << i << " chi = " << chi;
      }
    }
  }
}

// For black holes (C_Q1 = C_Q2 = 1) the forms written with the spin-induced
// quadrupoles of neutron stars reduce to the black-hole forms.
TEST(SpinAmplitudes, BlackHoleQuadrupolesReduceTidalForms) {
  for (const SpinFamily &fam : families) {
    RunState st(fam.orbital);
    for (double x : {0.02, 0.12}) {
      const Flm bh = spin(fam.fn, x, binary(2.5, 0.7, -0.4, 1., 1., 0));
      const Flm ns = spin(fam.fn, x, binary(2.5, 0.7, -0.4, 1., 1., 1));
      for (int k = 0; k < KMAX; k++)
        EXPECT_NEAR(ns.f[k], bh.f[k], 1e-14 * std::fabs(bh.f[k])) << "x = " << x << " k = " << k;
      // and the quadrupoles do enter when they differ from 1
      const Flm ns2 = spin(fam.fn, x, binary(2.5, 0.7, -0.4, 5.3, 7.1, 1));
      EXPECT_NE(ns2.f[1], ns.f[1]);
    }
  }
}

// The higher-multipole spin forms resum the same post-Newtonian content as
// the next-to-leading-order ones: expanded, they agree through v^4 in (2,1),
// (3,1), (3,3), through the leading spin order in (3,2), (4,*), and (2,2)
// differs exactly by the v^7 term 7/12 ahat^3 - 1/4 X12 a12 ahat^2. (The
// higher-multipole odd-m spin factors carry no spin-induced quadrupole, so
// the comparison is for black holes, with the tidal form of (2,2) checked
// separately.)
TEST(SpinAmplitudes, HigherMultipoleFormsExpandToNextToLeadingOrder) {
  // order p: |f_HM - f_SSNLO| = O(v^p)
  const int order[9] = {5, 0, 5, 3, 5, 3, 5, 3, 5};
  for (int tidal : {0, 1}) {
    const Binary b = binary(3.1, 0.55, -0.35, tidal ? 4.2 : 1., tidal ? 6.6 : 1., tidal);
    const bool bh_forms_only = tidal;  // with C_Q != 1 only (2,2) is shared
    const double X12 = b.X1 - b.X2, ah = b.a1 + b.a2, a12 = b.a1 - b.a2;
    double ratio[9];
    double d_prev[9] = {0};
    for (double v : {0.02, 0.01}) {
      const double x = v * v;
      Flm nlo, hm;
      {
        RunState st(eob_wav_flm_v1);
        nlo = spin(eob_wav_flm_s_SSNLO, x, b);
      }
      {
        RunState st(eob_wav_flm_HM);
        hm = spin(eob_wav_flm_s_HM, x, b);
      }
      const double t7 = (7. / 12. * ah - 0.25 * X12 * a12) * ah * ah * std::pow(v, 7);
      EXPECT_NEAR(hm.f[1], std::pow(std::sqrt(nlo.f[1]) + t7, 2), 1e-15);
      for (int k = 0; k < 9; k++) {
        if (order[k] == 0 || (bh_forms_only && (k == 0 || k == 2 || k == 4))) continue;
        const double d = std::fabs(hm.f[k] - nlo.f[k]);
        EXPECT_LT(d, 50. * std::pow(v, order[k])) << "tidal = " << tidal << " k = " << k;
        if (d_prev[k] > 0.) ratio[k] = d_prev[k] / d;
        d_prev[k] = d;
      }
    }
    // halving v divides the difference by about 2^p
    for (int k = 0; k < 9; k++) {
      if (order[k] == 0 || (bh_forms_only && (k == 0 || k == 2 || k == 4))) continue;
      EXPECT_GT(std::log2(ratio[k]), order[k] - 0.5) << "tidal = " << tidal << " k = " << k;
    }
  }
}
