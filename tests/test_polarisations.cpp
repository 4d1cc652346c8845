// Polarisations: spin-weighted harmonics against closed forms and their
// orthonormality, time- and frequency-domain polarisations of single
// multipoles against the explicit quadrupole-type formulas, the time shift,
// and the stationary-phase transform of a Newtonian chirp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Containers.h"
#include "internal/Polarisations.h"

namespace {

// Closed forms of the s = -2 harmonics (e.g. Ajith et al. 2007,
// arXiv:0709.0093, Eq. II.9), real amplitude without the e^{i m phi}.
double Y2(int m, double iota) {
  const double c = std::cos(iota), s = std::sin(iota);
  switch (m) {
    case 2: return std::sqrt(5. / (64. * Pi)) * (1. + c) * (1. + c);
    case 1: return std::sqrt(5. / (16. * Pi)) * s * (1. + c);
    case 0: return std::sqrt(15. / (32. * Pi)) * s * s;
    case -1: return std::sqrt(5. / (16. * Pi)) * s * (1. - c);
    case -2: return std::sqrt(5. / (64. * Pi)) * (1. - c) * (1. - c);
  }
  return 0.;
}
double Y3pm3(int m, double iota) {
  const double c = std::cos(0.5 * iota), s = std::sin(0.5 * iota);
  return m == 3 ? -std::sqrt(21. / (2. * Pi)) * std::pow(c, 5) * s
                : std::sqrt(21. / (2. * Pi)) * c * std::pow(s, 5);
}

TEST(SpinWeightedHarmonics, L2AndL3AgainstClosedForms) {
  for (double iota : {0., 0.3, 1.1, Pi / 2, 2.5, Pi}) {
    for (double phi : {0., 0.7, -2.}) {
      for (int m = -2; m <= 2; m++) {
        double re, im;
        EXPECT_EQ(spinsphericalharm(&re, &im, -2, 2, m, phi, iota), 0);
        EXPECT_NEAR(re, Y2(m, iota) * std::cos(m * phi), 1e-14) << m << " " << iota;
        EXPECT_NEAR(im, Y2(m, iota) * std::sin(m * phi), 1e-14) << m << " " << iota;
      }
      for (int m : {-3, 3}) {
        double re, im;
        spinsphericalharm(&re, &im, -2, 3, m, phi, iota);
        EXPECT_NEAR(re, Y3pm3(m, iota) * std::cos(m * phi), 1e-14);
        EXPECT_NEAR(im, Y3pm3(m, iota) * std::sin(m * phi), 1e-14);
      }
    }
  }
  double re, im;
  EXPECT_THROW(spinsphericalharm(&re, &im, -2, 2, 3, 0., 0.), FatalError);
  EXPECT_THROW(spinsphericalharm(&re, &im, -2, -1, 0, 0., 0.), FatalError);
}

TEST(SpinWeightedHarmonics, OrthonormalOnTheSphereUpToL8) {
  // 2 pi int_0^pi Y_lm Y_l'm sin(iota) d iota = delta_ll' (Simpson's rule).
  const int N = 2000;
  const double h = Pi / N;
  auto Y = [](int l, int m, double iota) {
    double re, im;
    spinsphericalharm(&re, &im, -2, l, m, 0., iota);
    return re;
  };
  for (int m = -8; m <= 8; m++) {
    for (int l = std::max(2, std::abs(m)); l <= 8; l++) {
      for (int lp = l; lp <= std::min(8, l + 1); lp++) {
        double sum = 0.;
        for (int i = 0; i <= N; i++) {
          const double x = i * h;
          const double w = (i == 0 || i == N) ? 1. : (i % 2 ? 4. : 2.);
          sum += w * Y(l, m, x) * Y(lp, m, x) * std::sin(x);
        }
        sum *= 2. * Pi * h / 3.;
        EXPECT_NEAR(sum, l == lp ? 1. : 0., 1e-9) << "l=" << l << " l'=" << lp << " m=" << m;
      }
    }
  }
}

// Parameter record with a chosen multipole list; EOBPars points to it.
class Polarisations : public ::testing::Test {
 protected:
  test_helpers::SavedRunState saved;
  std::vector<int> modes{1};
  EOBParameters p{};
  void SetUp() override {
    use_modes(modes);
    p.use_geometric_units = 1;
    p.M = 1.;
    EOBPars = &p;
  }
  void use_modes(const std::vector<int> &m) {
    modes = m;
    p.use_mode_lm = modes.data();
    p.use_mode_lm_size = static_cast<int>(modes.size());
  }
  // Multipole series with A = 1 + 0.01 t, Phi = 0.3 t in every held slot.
  static Waveform_lm *series(int n) {
    Waveform_lm *h = nullptr;
    Waveform_lm_alloc(&h, n, "hlm");
    for (int i = 0; i < n; i++) {
      h->time[i] = 0.5 * i;
      for (int k = 0; k < KMAX; k++) {
        if (!h->kmask[k]) continue;
        h->ampli[k][i] = 1. + 0.01 * h->time[i];
        h->phase[k][i] = 0.3 * h->time[i];
      }
    }
    return h;
  }
};

TEST_F(Polarisations, TimeDomainQuadrupoleAndOctupoleFormulas) {
  const int n = 40;
  const double M = 2., amp = 0.5;
  // (2,2) alone: h+ = A (a + b) cos(Phi - 2 phi), hx = A (a - b) sin(...),
  // a, b the amplitudes of -2Y22 and -2Y2-2 (the quadrupole formula's
  // (1 + cos^2 iota) and 2 cos iota).
  for (double iota : {0., 0.6, Pi / 2, 2.4}) {
    const double phi = 0.4;
    Waveform_lm *h = series(n);
    Waveform *w = nullptr;
    Waveform_alloc(&w, n, "waveform");
    compute_hpc(h, 0.25, M, 1., amp, phi, iota, w);
    const double a = Y2(2, iota), b = Y2(-2, iota);
    for (int i = 0; i < n; i++) {
      const double A = amp * h->ampli[1][i], psi = h->phase[1][i] - 2. * phi;
      EXPECT_EQ(w->time[i], M * h->time[i]);
      EXPECT_NEAR(w->real[i], A * (a + b) * std::cos(psi), 1e-14) << iota << " " << i;
      EXPECT_NEAR(w->imag[i], A * (a - b) * std::sin(psi), 1e-14) << iota << " " << i;
    }
    Waveform_lm_free(h);
    Waveform_free(w);
  }
  // (3,3) alone (odd l: h_3-3 = -conj h_33): h+ = A (a - b) cos(Phi - 3 phi),
  // hx = A (a + b) sin(Phi - 3 phi).
  use_modes({4});
  const double iota = 1.0, phi = -0.3;
  Waveform_lm *h = series(n);
  Waveform *w = nullptr;
  Waveform_alloc(&w, n, "waveform");
  compute_hpc(h, 0.25, 1., 1., 1., phi, iota, w);
  const double a = Y3pm3(3, iota), b = Y3pm3(-3, iota);
  for (int i = 0; i < n; i++) {
    const double A = h->ampli[4][i], psi = h->phase[4][i] - 3. * phi;
    EXPECT_NEAR(w->real[i], A * (a - b) * std::cos(psi), 1e-14) << i;
    EXPECT_NEAR(w->imag[i], A * (a + b) * std::sin(psi), 1e-14) << i;
  }
  Waveform_lm_free(h);
  Waveform_free(w);
}

TEST_F(Polarisations, FaceOnOnlyMEqualsTwoRadiates) {
  // At iota = 0 only -2Y_l2 is non-zero: (3,3) and (2,1) give nothing, (3,2)
  // does.
  use_modes({0, 3, 4});
  Waveform_lm *h = series(10);
  Waveform *w = nullptr;
  Waveform_alloc(&w, 10, "waveform");
  compute_hpc(h, 0.25, 1., 1., 1., 0.2, 0., w);
  double face = 0.;
  for (int i = 0; i < 10; i++) face += std::fabs(w->real[i]) + std::fabs(w->imag[i]);
  EXPECT_GT(face, 1.);  // the (3,2) multipole
  // Now ask for (2,1) and (3,3) only (the series still holds three slots).
  use_modes({0, 4});
  compute_hpc(h, 0.25, 1., 1., 1., 0.2, 0., w);
  for (int i = 0; i < 10; i++) {
    EXPECT_NEAR(w->real[i], 0., 1e-15);
    EXPECT_NEAR(w->imag[i], 0., 1e-15);
  }
  // The selection given as a mask argument overrides the run's list: (3,2)
  // alone radiates all of the face-on signal.
  int only_32[KMAX] = {};
  only_32[3] = 1;
  compute_hpc(h, 0.25, 1., 1., 1., 0.2, 0., w, only_32);
  double face_32 = 0.;
  for (int i = 0; i < 10; i++) face_32 += std::fabs(w->real[i]) + std::fabs(w->imag[i]);
  EXPECT_NEAR(face_32, face, 1e-12 * face);
  Waveform_lm_free(h);
  Waveform_free(w);
}

TEST_F(Polarisations, SeriesWithoutMultipolesGivesZero) {
  use_modes({-1});  // the containers then hold no slot; compute_hpc sums nothing
  Waveform_lm *h = series(5);
  Waveform *w = nullptr;
  Waveform_alloc(&w, 5, "waveform");
  w->real[2] = w->imag[3] = 9.;
  compute_hpc(h, 0.25, 1., 1., 1., 0., 0.3, w);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(w->real[i], 0.);
    EXPECT_EQ(w->imag[i], 0.);
  }
  Waveform_lm_free(h);
  Waveform_free(w);
}

// Frequency-domain multipole record with A_f = 1/f, Psi = 10 f in the held
// slots on f = 0.01, 0.02, ...
WaveformFD_lm *fd_series(int n) {
  WaveformFD_lm *h = nullptr;
  WaveformFD_lm_alloc(&h, n, "hflm");
  for (int i = 0; i < n; i++) {
    h->freq[i] = 0.01 * (i + 1);
    for (int k = 0; k < KMAX; k++) {
      if (!h->kmask[k]) continue;
      h->ampli[k][i] = 1. / h->freq[i];
      h->phase[k][i] = 10. * h->freq[i];
    }
  }
  return h;
}

TEST_F(Polarisations, FrequencyDomainSignRuleForEvenAndOddL) {
  const int n = 12;
  const double amp = 3., iota = 0.8, phi = 0.25;
  struct Case {
    int k, l, m;
  } cases[] = {{1, 2, 2}, {4, 3, 3}};
  for (const Case &c : cases) {
    use_modes({c.k});
    WaveformFD_lm *h = fd_series(n);
    WaveformFD *w = nullptr;
    WaveformFD_alloc(&w, n, "waveform");
    compute_hpc_FD(h, 0.25, 1., 1., amp, phi, iota, w);
    const double a = c.l == 2 ? Y2(2, iota) : Y3pm3(3, iota);
    const double b = c.l == 2 ? Y2(-2, iota) : Y3pm3(-3, iota);
    const double sgn = c.l % 2 ? -1. : 1.;
    for (int i = 0; i < n; i++) {
      // h+ = A/2 e^{i(Psi + m phi)} (a + (-1)^l b), hx = i A/2 e^{i(...)} (a - (-1)^l b):
      // the conjugate of the transform of the time domain, whose multipole m
      // carries e^{i m phi}
      const double A = 0.5 * amp * h->ampli[c.k][i];
      const double x = h->phase[c.k][i] + c.m * phi;
      EXPECT_EQ(w->freq[i], h->freq[i]);
      EXPECT_NEAR(w->preal[i], A * (a + sgn * b) * std::cos(x), 1e-13) << c.l << " " << i;
      EXPECT_NEAR(w->pimag[i], A * (a + sgn * b) * std::sin(x), 1e-13);
      EXPECT_NEAR(w->creal[i], -A * (a - sgn * b) * std::sin(x), 1e-13);
      EXPECT_NEAR(w->cimag[i], A * (a - sgn * b) * std::cos(x), 1e-13);
    }
    WaveformFD_lm_free(h);
    WaveformFD_free(w);
  }
}

TEST_F(Polarisations, FrequencyDomainPhysicalUnitsGiveHertz) {
  p.use_geometric_units = 0;
  const double Msec = 10. * MSUN_S;
  WaveformFD_lm *h = fd_series(4);
  WaveformFD *w = nullptr;
  WaveformFD_alloc(&w, 4, "waveform");
  compute_hpc_FD(h, 0.25, Msec, 1., 1., 0., 0., w);
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(w->freq[i], 0.01 * (i + 1) / Msec, 1e-9);
    EXPECT_EQ(h->freq[i], w->freq[i]);  // converted in place
  }
  WaveformFD_lm_free(h);
  WaveformFD_free(w);
}

TEST(TimeShiftFD, PhaseRampAndInverse) {
  WaveformFD *w = nullptr;
  WaveformFD_alloc(&w, 5, "w");
  for (int i = 0; i < 5; i++) {
    w->freq[i] = 10. + 7. * i;
    w->preal[i] = 1. + i;
    w->pimag[i] = -0.5 * i;
    w->creal[i] = 0.3;
    w->cimag[i] = 2. - i;
  }
  std::vector<double> orig(w->preal, w->preal + 5), origc(w->cimag, w->cimag + 5);
  time_shift_FD(w, 0.);
  for (int i = 0; i < 5; i++) EXPECT_EQ(w->preal[i], orig[i]);
  const double tc = 0.0123;
  time_shift_FD(w, tc);
  // h+ multiplied by e^{-2 pi i f tc}.
  for (int i = 0; i < 5; i++) {
    const double x = -TwoPi * w->freq[i] * tc;
    EXPECT_NEAR(w->preal[i], (1. + i) * std::cos(x) + 0.5 * i * std::sin(x), 1e-14);
    EXPECT_NEAR(w->pimag[i], (1. + i) * std::sin(x) - 0.5 * i * std::cos(x), 1e-14);
  }
  time_shift_FD(w, -tc);
  for (int i = 0; i < 5; i++) {
    EXPECT_NEAR(w->preal[i], orig[i], 1e-14);
    EXPECT_NEAR(w->cimag[i], origc[i], 1e-14);
  }
  WaveformFD_free(w);
}

// Newtonian chirp of the (2,2) multipole: F(t) = F0 (1 - t/tau)^(-3/8),
// Phi = 2 pi int F dt, A = F^(2/3). Its stationary-phase transform at f is
// A(t_f)/sqrt(Fdot(t_f)) with phase 2 pi f t_f - Phi(t_f) - pi/4, where
// F(t_f) = f.
struct Chirp {
  double F0 = 0.004, tau = 1000.;
  double F(double t) const { return F0 * std::pow(1. - t / tau, -3. / 8.); }
  double Phi(double t) const { return TwoPi * F0 * tau * 1.6 * (1. - std::pow(1. - t / tau, 5. / 8.)); }
  double Fdot(double t) const { return 0.375 * F0 / tau * std::pow(1. - t / tau, -11. / 8.); }
  double t_of_f(double f) const { return tau * (1. - std::pow(F0 / f, 8. / 3.)); }
};

class SPATest : public Polarisations {
 protected:
  Chirp ch;
  int n = 3001;
  double dt = 0.3;  // up to t = 900, F = 0.0095
  Waveform_lm *td = nullptr;
  WaveformFD_lm *fd = nullptr;
  void make(double f0) {
    p.srate_interp = 0.04;  // Nyquist 0.02
    p.initial_frequency = f0;
    p.df = 1e-5;
    td = nullptr;
    Waveform_lm_alloc(&td, n, "hlm");
    for (int i = 0; i < n; i++) {
      const double t = i * dt;
      td->time[i] = t;
      td->ampli[1][i] = std::pow(ch.F(t), 2. / 3.);
      td->phase[1][i] = ch.Phi(t);
    }
    WaveformFD_lm_alloc(&fd, n, "hflm");
    SPA(td, fd);
  }
  void TearDown() override {
    Waveform_lm_free(td);
    WaveformFD_lm_free(fd);
  }
};

TEST_F(SPATest, NewtonianChirpMatchesTheStationaryPhaseFormula) {
  make(0.0045);  // the chirp starts below the band: no low-frequency fill
  const int Nf = get_uniform_size(0.02, 0.0045, 1e-5);
  ASSERT_EQ(fd->size, Nf);
  EXPECT_EQ(fd->F[1], nullptr);
  const double Flast = ch.F((n - 1) * dt);
  int inside = 0;
  for (int i = 0; i < Nf; i++) {
    const double f = fd->freq[i];
    EXPECT_NEAR(f, 0.0045 + i * 1e-5, 1e-15);
    if (f >= Flast) {  // Fdot grows to the end: nothing is continued
      EXPECT_EQ(fd->ampli[1][i], 0.) << f;
      continue;
    }
    const double tf = ch.t_of_f(f);
    if (tf > (n - 1) * dt - 30.) continue;  // one-sided derivatives at the end
    const double A = std::pow(f, 2. / 3.) / std::sqrt(ch.Fdot(tf));
    const double Psi = TwoPi * f * tf - ch.Phi(tf) - 0.25 * Pi;
    EXPECT_NEAR(fd->ampli[1][i] / A, 1., 1e-6) << f;
    EXPECT_NEAR(fd->phase[1][i], Psi, 1e-5) << f;
    inside++;
  }
  EXPECT_GT(inside, 400);
}

TEST_F(SPATest, ChirpStartingAboveTheBandFollowsItsPowerLawToTheGridStart) {
  make(0.003);  // F(0) = 0.004 > f0
  // Below its first frequency the chirp is extended with the stationary-
  // phase law of the leading order, A_f ~ f^(-7/6), which the Newtonian
  // chirp obeys exactly, and the phase slope dPsi/df = 2 pi t(0) = 0.
  const double A0 = std::pow(ch.F0, 2. / 3.) / std::sqrt(ch.Fdot(0.));
  const double Psi0 = -ch.Phi(0.) - 0.25 * Pi;
  int below = 0;
  for (int i = 0; i < fd->size && fd->freq[i] <= ch.F0; i++, below++) {
    const double f = fd->freq[i];
    EXPECT_NEAR(fd->ampli[1][i] / (A0 * std::pow(f / ch.F0, -7. / 6.)), 1., 1e-6) << f;
    EXPECT_NEAR(fd->phase[1][i], Psi0, 1e-9) << f;
  }
  EXPECT_EQ(below, static_cast<int>((ch.F0 - 0.003) / 1e-5) + 1);
}

TEST_F(SPATest, SmallWigglesOfFdotDoNotEndTheInspiral) {
  // A ripple of 2% in Fdot all along the chirp (what the numerical second
  // derivative of an adaptively sampled phase looks like): the stationary-
  // phase amplitude follows the chirp to the end, not the (F_p/F)^(10/3)
  // continuation from the first local maximum of Fdot.
  const double eps = 1e-4, T = 50.;
  p.srate_interp = 0.04;
  p.initial_frequency = 0.0045;
  p.df = 1e-5;
  Waveform_lm_alloc(&td, n, "hlm");
  for (int i = 0; i < n; i++) {
    const double t = i * dt;
    td->time[i] = t;
    td->ampli[1][i] = std::pow(ch.F(t), 2. / 3.);
    td->phase[1][i] = ch.Phi(t) + eps * std::sin(TwoPi * t / T);
  }
  WaveformFD_lm_alloc(&fd, n, "hflm");
  SPA(td, fd);
  for (double f : {0.005, 0.007, 0.009}) {
    const int i = static_cast<int>(std::lround((f - 0.0045) / 1e-5));
    const double A = std::pow(f, 2. / 3.) / std::sqrt(ch.Fdot(ch.t_of_f(f)));
    EXPECT_NEAR(fd->ampli[1][i] / A, 1., 0.02) << f;
  }
}

TEST_F(Polarisations, SPAContinuesPastThePeakOfFdot) {
  // F rises through a tanh step: Fdot peaks at tp, after which the
  // frequency is continued on a ladder to Nyquist with A ~ F^(-10/3) and a
  // phase linear in F with slope 2 pi t_p.
  const double F0 = 0.004, dF = 0.004, tp = 300., wdt = 40.;
  const int n = 1001;
  const double dt = 0.5;
  p.srate_interp = 0.04;
  p.initial_frequency = 0.0045;
  p.df = 1e-5;
  Waveform_lm *td = nullptr;
  Waveform_lm_alloc(&td, n, "hlm");
  for (int i = 0; i < n; i++) {
    const double t = i * dt, x = (t - tp) / wdt;
    td->time[i] = t;
    td->ampli[1][i] = 1.;
    td->phase[1][i] = TwoPi * (F0 * t + 0.5 * dF * (t + wdt * std::log(std::cosh(x))));
  }
  WaveformFD_lm *fd = nullptr;
  WaveformFD_lm_alloc(&fd, n, "hflm");
  SPA(td, fd);
  // Ladder range: from about F(tp) = 0.006 to Nyquist.
  auto at = [&](double f) { return static_cast<int>(std::lround((f - 0.0045) / 1e-5)); };
  const int i1 = at(0.008), i2 = at(0.016);
  const double f1 = fd->freq[i1], f2 = fd->freq[i2];
  EXPECT_NEAR(fd->ampli[1][i1] / fd->ampli[1][i2], std::pow(f2 / f1, 10. / 3.), 1e-4);
  const double slope = (fd->phase[1][i2] - fd->phase[1][i1]) / (f2 - f1);
  EXPECT_NEAR(slope / TwoPi, tp, dt + 1e-6);
  Waveform_lm_free(td);
  WaveformFD_lm_free(fd);
}

// ---------------------------------------------------------------------------
// Polarisations summed while resampling (no multipoles on the output grid)
// against resampling the multipoles first
// ---------------------------------------------------------------------------

bool same_bits(const double *a, const double *b, int n) {
  return n == 0 || std::memcmp(a, b, sizeof(double) * static_cast<size_t>(n)) == 0;
}

struct OnePassCase {
  const char *name;
  int choice;
  std::function<void(EOBParameters *)> set;
};

using test_helpers::set_modes;

// Both paths give the same bits: time and frequency domain, one multipole
// and many, geometric and physical units, observers off the axes, the
// run's own frequencies; the one-pass run keeps no multipoles on the grid.
TEST(OnePassPolarisations, EqualTheMultipolesResampledFirst) {
  std::vector<int> all(KMAX);
  for (int k = 0; k < KMAX; k++) all[k] = k;
  const std::vector<OnePassCase> cases = {
      {"TD (2,2) uniform, geometric", DEFAULT_PARS_BBH,
       [](EOBParameters *p) {
         p->interp_uniform_grid = 1;
         p->dt_interp = 0.3;
         p->initial_frequency = 0.01;
       }},
      {"TD all modes, spins, physical units", DEFAULT_PARS_BBH,
       [&](EOBParameters *p) {
         p->q = 3.;
         p->chi1 = 0.6;
         p->chi2 = -0.4;
         set_modes(p, all);
         p->use_geometric_units = 0;
         p->M = 30.;
         p->initial_frequency = 30.;
         p->interp_uniform_grid = 1;
         p->srate_interp = 8192.;
         p->distance = 100.;
         p->inclination = 0.7;
         p->coalescence_angle = 0.3;
       }},
      {"TD equal masses, all modes (the odd m vanish)", DEFAULT_PARS_BBH,
       [&](EOBParameters *p) {
         set_modes(p, all);
         p->initial_frequency = 0.012;
         p->interp_uniform_grid = 1;
         p->dt_interp = 0.4;
         p->inclination = 1.3;
       }},
      {"TD BNS (2,1),(2,2),(3,3), edge-on", DEFAULT_PARS_BNS,
       [](EOBParameters *p) {
         p->q = 1.2;
         p->LambdaAl2 = 400.;
         p->LambdaBl2 = 300.;
         set_modes(p, {0, 1, 4});
         p->initial_frequency = 0.012;
         p->interp_uniform_grid = 1;
         p->dt_interp = 0.7;
         p->inclination = 0.5 * Pi;
         p->coalescence_angle = 1.1;
       }},
      {"TD non-uniform grid", DEFAULT_PARS_BBH,
       [](EOBParameters *p) {
         set_modes(p, {0, 1, 4});
         p->initial_frequency = 0.01;
         p->inclination = 2.2;
       }},
      {"FD (2,2), geometric", DEFAULT_PARS_BBH,
       [](EOBParameters *p) {
         p->domain = DOMAIN_FD_22;
         p->q = 1.5;
         p->chi1 = -0.2;
         p->srate_interp = 0.4;
         p->df = 2e-4;
         p->initial_frequency = 0.006;
         p->inclination = 0.4;
       }},
      {"FD four modes, physical units", DEFAULT_PARS_BBH,
       [](EOBParameters *p) {
         p->domain = DOMAIN_FD_HM;
         p->q = 2.;
         p->chi2 = 0.5;
         set_modes(p, {0, 1, 4, 8});
         p->use_geometric_units = 0;
         p->M = 40.;
         p->initial_frequency = 20.;
         p->df = 0.25;
         p->srate_interp = 2048.;
         p->tc = 0.01;
         p->inclination = 1.;
         p->coalescence_angle = -0.6;
       }},
      {"FD equal masses, all modes (the odd m vanish)", DEFAULT_PARS_BBH,
       [&](EOBParameters *p) {
         p->domain = DOMAIN_FD_HM;
         set_modes(p, all);
         p->use_geometric_units = 0;
         p->M = 30.;
         p->initial_frequency = 20.;
         p->df = 0.5;
         p->srate_interp = 4096.;
         p->inclination = 0.9;
       }},
      {"FD all modes on given frequencies", DEFAULT_PARS_BBH,
       [&](EOBParameters *p) {
         p->domain = DOMAIN_FD_HM;
         set_modes(p, all);
         p->use_geometric_units = 0;
         p->M = 20.;
         p->q = 4.;
         p->initial_frequency = 20.;
         p->srate_interp = 4096.;
         p->inclination = 2.;
         for (double f = 20.; f < 2100.; f *= 1.003) p->freqs.push_back(f);
       }},
  };
  for (const OnePassCase &c : cases) {
    SCOPED_TRACE(c.name);
    test_helpers::ModelRun kept(c.set, c.choice);
    test_helpers::ModelRun one(
        [&](EOBParameters *p) {
          c.set(p);
          p->polarisations_only = 1;
        },
        c.choice);
    ASSERT_EQ(kept.status, OK);
    ASSERT_EQ(one.status, OK);
    if (const Waveform *a = kept.out.hpc) {
      const Waveform *b = one.out.hpc;
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(a->size, b->size);
      ASSERT_GT(a->size, 100);
      EXPECT_TRUE(same_bits(a->time, b->time, a->size));
      EXPECT_TRUE(same_bits(a->real, b->real, a->size));
      EXPECT_TRUE(same_bits(a->imag, b->imag, a->size));
      EXPECT_EQ(b->ampli, nullptr);
      EXPECT_EQ(b->phase, nullptr);
      EXPECT_EQ(kept.out.hmodes->size, a->size);
      if (EOBPars->interp_uniform_grid) {  // the one-pass run's record
        // its multipoles stay on their own, fewer, samples
        EXPECT_LT(one.out.hmodes->size, b->size);
      }
    }
    if (const WaveformFD *a = kept.out.hfpc) {
      const WaveformFD *b = one.out.hfpc;
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(a->size, b->size);
      ASSERT_GT(a->size, 100);
      EXPECT_TRUE(same_bits(a->freq, b->freq, a->size));
      EXPECT_TRUE(same_bits(a->preal, b->preal, a->size));
      EXPECT_TRUE(same_bits(a->pimag, b->pimag, a->size));
      EXPECT_TRUE(same_bits(a->creal, b->creal, a->size));
      EXPECT_TRUE(same_bits(a->cimag, b->cimag, a->size));
      EXPECT_NE(kept.out.hfmodes, nullptr);
      EXPECT_EQ(one.out.hfmodes, nullptr);
    }
  }
}

}  // namespace
