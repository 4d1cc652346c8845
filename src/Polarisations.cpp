// Polarisations built from the multipoles, in the time and the frequency
// domain (spin-weighted spherical harmonics, the sum over multipoles, the
// time shift of the frequency-domain polarisations).
#include "Orvalis.h"
#include "internal/Containers.h"
#include "internal/Polarisations.h"
#include "internal/Toolkit.h"

#include <algorithm>
#include <cmath>

// ===========================================================================
// Polarisations and frequency domain
// ===========================================================================

// Wigner d^l_{m s}(i) (Goldberg et al. 1967, J. Math. Phys. 8, 2155) with
// c = cos(i/2), s~ = sin(i/2):
// sqrt((l+m)!(l-m)!(l+s)!(l-s)!) sum_k (-1)^k c^(2l+m-s-2k) s~^(2k+s-m) /
// (k! (l+m-k)! (l-s-k)! (k+s-m)!), k from max(0, m-s) to min(l+m, l-s).
static double wigner_d_function(int l, int m, int s, double i) {
  const double costheta = std::cos(0.5 * i);
  const double sintheta = std::sin(0.5 * i);
  const int ki = std::max(0, m - s);
  const int kf = std::min(l + m, l - s);
  double sum = 0.;
  for (int k = ki; k <= kf; k++) {
    const double num = std::pow(-1., k) * std::pow(costheta, 2 * l + m - s - 2 * k) *
                       std::pow(sintheta, 2 * k + s - m);
    sum += num / (fact(k) * fact(l + m - k) * fact(l - s - k) * fact(k + s - m));
  }
  return std::sqrt(fact(l + m) * fact(l - m) * fact(l + s) * fact(l - s)) * sum;
}

// Spin-weighted spherical harmonic sY_lm(i, phi) =
// (-1)^(-s) sqrt((2l+1)/4pi) d^l_{m,-s}(i) e^{i m phi}, as real part rY and
// imaginary part iY; i is the polar angle (inclination), phi the azimuth.
// Returns 0; fatal unless l >= 0 and |m| <= l.
int spinsphericalharm(double *rY, double *iY, int s, int l, int m, double phi, double i) {
  if (l < 0 || m < -l || m > l) errorexit(__FILE__, __LINE__, " wrong (l,m) inside spinspharmY\n");
  const double c = std::pow(-1., -s) * std::sqrt((2. * l + 1.) / (4. * Pi));
  const double dWigner = c * wigner_d_function(l, m, -s, i);
  *rY = std::cos(m * phi) * dWigner;
  *iY = std::sin(m * phi) * dWigner;
  return 0;
}

// Multipoles summed into the polarisations: those of the mask `modes` (as
// for the series: null means the configured run's use_mode_lm) that the
// series holds (kmask).
static void polarisation_mask(const int *kmask, const int *modes, int *mask) {
  series_mask(modes, mask);
  for (int k = 0; k < KMAX; k++) mask[k] = mask[k] && kmask[k];
}

// Time-domain polarisations seen at inclination iota and azimuth phi:
// h+ - i hx = sum_lm [h_lm -2Y_lm + h_l-m -2Y_l-m], with h_lm = A e^{-i Phi}
// and h_l-m = (-1)^l conj(h_lm). Times are scaled by M, amplitudes by
// amplitude_prefactor; nu and distance do not enter. hpc needs at least the
// length of hlm. The sum runs over the multipoles of the mask kmask that hlm
// holds.
void compute_hpc(Waveform_lm *hlm, double nu, double M, double distance,
                 double amplitude_prefactor, double phi, double iota, Waveform *hpc,
                 const int *kmask) {
  int mask[KMAX];
  polarisation_mask(hlm->kmask, kmask, mask);
  const int n = hlm->size;
  if (hpc->size < n) errorexit(__FILE__, __LINE__, "polarisation record shorter than the multipoles");
  for (int i = 0; i < n; i++) {
    hpc->time[i] = M * hlm->time[i];
    hpc->real[i] = 0.;
    hpc->imag[i] = 0.;
  }
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    const ModeHarmonics Y(LINDEX[k], MINDEX[k], phi, iota);
    const double *Alm = hlm->ampli[k], *Plm = hlm->phase[k];
    for (int i = 0; i < n; i++) {
      const double A = amplitude_prefactor * Alm[i];
      Y.add_td(A, std::cos(Plm[i]), std::sin(Plm[i]), hpc->real[i], hpc->imag[i]);
    }
  }
}

// compute_hpc on the uniform grid t0 + i dt (hpc->size points) straight from
// the multipoles on their own time samples: each point is splined as
// Waveform_lm_interp would, in the same arithmetic, and summed at once, so
// the result is that of Waveform_lm_interp followed by compute_hpc, without
// the multipoles on the grid. kmask as for compute_hpc.
void compute_hpc_interp(Waveform_lm *hlm, double t0, double dt, double nu, double M,
                        double distance, double amplitude_prefactor, double phi, double iota,
                        Waveform *hpc, const int *kmask) {
  int mask[KMAX];
  polarisation_mask(hlm->kmask, kmask, mask);
  const int n = hpc->size;
  for (int i = 0; i < n; i++) {
    hpc->time[i] = M * (t0 + i * dt);
    hpc->real[i] = 0.;
    hpc->imag[i] = 0.;
  }
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    const ModeHarmonics Y(LINDEX[k], MINDEX[k], phi, iota);
    SplineWalk AP(hlm->time, hlm->ampli[k], hlm->phase[k], hlm->size);
    if (silent_multipole(hlm->ampli[k], hlm->phase[k], hlm->size)) continue;
    // in blocks: the splines, the sines and cosines, then the sums, each a
    // loop of its own that keeps its operands in registers
    double *real = hpc->real, *imag = hpc->imag;
    for (int i0 = 0; i0 < n; i0 += kPolarisationBlock) {
      const int nb = std::min(kPolarisationBlock, n - i0);
      double Ab[kPolarisationBlock], Pb[kPolarisationBlock], cb[kPolarisationBlock],
          sb[kPolarisationBlock];
      for (int j = 0; j < nb; j++) {
        const double t = t0 + (i0 + j) * dt;
        double A;
        AP(t, A, Pb[j]);
        Ab[j] = amplitude_prefactor * A;
      }
      for (int j = 0; j < nb; j++) {
        cb[j] = std::cos(Pb[j]);
        sb[j] = std::sin(Pb[j]);
      }
      for (int j = 0; j < nb; j++) {
        Y.add_td(Ab[j], cb[j], sb[j], real[i0 + j], imag[i0 + j]);
      }
    }
  }
}
// Frequency-domain polarisations from the SPA multipoles A_f e^{i Psi}.
// h+ - i hx = sum_lm [h_lm Y_lm + (-1)^l conj(h_lm) Y_l-m]; at f > 0 only the
// terms in conj(h_lm) = A e^{+i Phi} are stationary, and their transform
// int dt e^{-2 pi i f t} A e^{i Phi} is A_f e^{-i Psi}. Hence
// h+~ = 1/2 sum A_f e^{-i Psi} [conj(Y_lm) + (-1)^l Y_l-m],
// hx~ = -i/2 sum A_f e^{-i Psi} [conj(Y_lm) - (-1)^l Y_l-m].
// The record holds the complex conjugates of these (the Fourier convention
// e^{+2 pi i f t}):
// conj(h+~) = sum A e^{i Psi} [Y_lm + (-1)^l conj(Y_l-m)],
// conj(hx~) = sum i A e^{i Psi} [Y_lm - (-1)^l conj(Y_l-m)],
// A = amplitude_prefactor A_f / 2. Each m thus carries e^{+i m phi}, as in
// the time domain. In physical units (M the mass in seconds) the
// multipoles' frequencies are converted in place to Hz; the output
// frequencies are the run's `freqs` when given. nu and distance do not enter.
void compute_hpc_FD(WaveformFD_lm *hflm, double nu, double M, double distance,
                    double amplitude_prefactor, double phi, double iota, WaveformFD *hpc) {
  const EOBParameters *p = run_pars();
  const int n = hflm->size;
  if (hpc->size < n) errorexit(__FILE__, __LINE__, "polarisation record shorter than the multipoles");
  if (!p->use_geometric_units) {
    const double conv = time_units_factor(M / MSUN_S);
    for (int i = 0; i < n; i++) hflm->freq[i] *= conv;
  }
  const bool given = static_cast<int>(p->freqs.size()) == n;
  for (int i = 0; i < n; i++) {
    hpc->freq[i] = given ? p->freqs[i] : hflm->freq[i];
    hpc->preal[i] = hpc->pimag[i] = hpc->creal[i] = hpc->cimag[i] = 0.;
  }
  for (int k = 0; k < KMAX; k++) {
    if (!hflm->kmask[k]) continue;
    const ModeHarmonics Y(LINDEX[k], MINDEX[k], phi, iota);
    const double P_r = Y.plus_r(), P_i = Y.plus_i();
    const double C_r = Y.cross_r(), C_i = Y.cross_i();
    const double *Af = hflm->ampli[k], *Psi = hflm->phase[k];
    for (int i = 0; i < n; i++) {
      const double A = 0.5 * amplitude_prefactor * Af[i];
      const double zr = A * std::cos(Psi[i]), zi = A * std::sin(Psi[i]);
      hpc->preal[i] += zr * P_r - zi * P_i;
      hpc->pimag[i] += zr * P_i + zi * P_r;
      // i z C
      hpc->creal[i] += -(zr * C_i + zi * C_r);
      hpc->cimag[i] += zr * C_r - zi * C_i;
    }
  }
}

// Shift both frequency-domain polarisations in time by tc (same unit as
// 1/freq): h~(f) -> h~(f) e^{-2 pi i f tc}.
void time_shift_FD(WaveformFD *hpc, double tc) {
  for (int i = 0; i < hpc->size; i++) {
    const double arg = TwoPi * hpc->freq[i] * tc;
    const double c = std::cos(arg), s = std::sin(arg);
    const double pr = hpc->preal[i], pi = hpc->pimag[i];
    const double cr = hpc->creal[i], ci = hpc->cimag[i];
    hpc->preal[i] = pr * c + pi * s;
    hpc->pimag[i] = pi * c - pr * s;
    hpc->creal[i] = cr * c + ci * s;
    hpc->cimag[i] = ci * c - cr * s;
  }
}
