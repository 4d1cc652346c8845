// Frequency-domain multipoles from the time-domain ones by the
// stationary-phase approximation (SPA).
#include "Orvalis.h"
#include "internal/Containers.h"
#include "internal/Polarisations.h"
#include "internal/Toolkit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Exponent e of the leading-order stationary-phase amplitude of multipole
// (l, m), A_f ~ f^e: |h_lm| ~ x^((l+eps)/2) with x ~ F^(2/3), eps = 0 for
// l + m even and 1 for odd, and Fdot ~ F^(11/3), so e = (l+eps)/3 - 11/6
// (-7/6 for (2,2)).
static double spa_amplitude_exponent(int l, int m) {
  const int eps = (l + m) % 2;
  return (l + eps) / 3. - 11. / 6.;
}

// Where the polarisations go when the SPA sums them at once (SPA_hpc): the
// arguments of compute_hpc_FD.
struct SpaSum {
  double M, amplitude_prefactor, phi, iota;
  WaveformFD **hpc;
};

// The end of the SPA and compute_hpc_FD in one: each multipole, known along
// its stationary-point frequencies F[k] from sample first[k] on, is splined
// at the grid frequencies of its own range (continued below F_start as the
// SPA continues it, zero outside [f0, fmax) and from the last F[k] on) and
// summed straight into h+~ and hx~, in the arithmetic and order of
// WaveformFD_lm_interp_ap_at, the SPA's continuation and compute_hpc_FD, so
// the values are theirs bit for bit.
static void spa_sum_polarisations(const WaveformFD_lm *FDlm, const std::vector<double> &grid,
                                  const int *active, const int *first, const double *F_start,
                                  const double *A_start, const double *Psi_start,
                                  const double *t, double f0, double fmax, const SpaSum &sum) {
  const EOBParameters *p = run_pars();
  const int Nf = static_cast<int>(grid.size()), n = FDlm->size;
  WaveformFD_alloc_hpc(sum.hpc, Nf, "waveform");
  WaveformFD *hpc = *sum.hpc;
  const double conv = p->use_geometric_units ? 1. : time_units_factor(sum.M / MSUN_S);
  const bool given = static_cast<int>(p->freqs.size()) == Nf;
  for (int i = 0; i < Nf; i++) {
    hpc->freq[i] = given ? p->freqs[i] : (p->use_geometric_units ? grid[i] : grid[i] * conv);
    hpc->preal[i] = hpc->pimag[i] = hpc->creal[i] = hpc->cimag[i] = 0.;
  }
  for (int k = 0; k < KMAX; k++) {
    if (!active[k] || !FDlm->kmask[k]) continue;
    const int l = LINDEX[k], m = MINDEX[k];
    double Yp_r, Yp_i, Ym_r, Ym_i;
    spinsphericalharm(&Yp_r, &Yp_i, -2, l, m, sum.phi, sum.iota);
    spinsphericalharm(&Ym_r, &Ym_i, -2, l, -m, sum.phi, sum.iota);
    const double sgn = (l % 2 == 0) ? 1. : -1.;
    const double P_r = Yp_r + sgn * Ym_r, P_i = Yp_i - sgn * Ym_i;
    const double C_r = Yp_r - sgn * Ym_r, C_i = Yp_i + sgn * Ym_i;
    const int s = first[k];
    const double *F = FDlm->F[k] + s;
    SplineWalk AP(F, FDlm->ampli[k] + s, FDlm->phase[k] + s, n - s);
    if (silent_multipole(FDlm->ampli[k] + s, FDlm->phase[k] + s, n - s)) continue;
    const double Fend = F[n - s - 1];
    const double e = spa_amplitude_exponent(l, m);
    const double half = 0.5 * sum.amplitude_prefactor;
    const double Fs = F_start[k], As = A_start[k], Ps = Psi_start[k], ts = t[s];
    double *preal = hpc->preal, *pimag = hpc->pimag, *creal = hpc->creal, *cimag = hpc->cimag;
    // in blocks as compute_hpc_interp, keeping only the frequencies where
    // the multipole is not zero
    for (int i0 = 0; i0 < Nf; i0 += kPolarisationBlock) {
      const int i1 = std::min(Nf, i0 + kPolarisationBlock);
      int ib[kPolarisationBlock];
      double ab[kPolarisationBlock], pb[kPolarisationBlock], cb[kPolarisationBlock],
          sb[kPolarisationBlock];
      int nb = 0;
      for (int i = i0; i < i1; i++) {
        const double f = grid[i];
        double a, psi;
        if (f < f0 || f >= fmax) continue;  // zero
        if (f <= Fs) {
          a = As * std::pow(f / Fs, e);
          psi = Ps + TwoPi * ts * (f - Fs);
        } else if (f >= Fend) {
          continue;  // beyond the last stationary point: zero
        } else {
          AP(f, a, psi);
        }
        if (a == 0. && std::isfinite(psi)) continue;  // adds a signed zero
        ib[nb] = i;
        ab[nb] = a;
        pb[nb] = psi;
        nb++;
      }
      for (int j = 0; j < nb; j++) {
        cb[j] = std::cos(pb[j]);
        sb[j] = std::sin(pb[j]);
      }
      for (int j = 0; j < nb; j++) {
        const int i = ib[j];
        const double A = half * ab[j];
        const double zr = A * cb[j], zi = A * sb[j];
        preal[i] += zr * P_r - zi * P_i;
        pimag[i] += zr * P_i + zi * P_r;
        creal[i] += -(zr * C_i + zi * C_r);
        cimag[i] += zr * C_r - zi * C_i;
      }
    }
  }
}

// Stationary-phase approximation of each time-domain multipole h_lm =
// A e^{-i Phi} (Sathyaprakash & Dhurandhar 1991, Phys. Rev. D 44, 3819): with
// F = Phi'/2pi and Fdot = F', the Fourier amplitude at frequency F(t) is
// A/sqrt(|Fdot|) and the phase 2pi F t - Phi - pi/4.
//
// The approximation holds along the inspiral sweep, while F increases and
// Fdot grows towards merger. The sweep ends at the largest Fdot reached
// while F still increases: the numerical Fdot wiggles by a few per cent
// along the inspiral (adaptive steps, the start of the run), so its first
// local maximum is no end. From there the frequency is continued on an even
// ladder up to Nyquist, with the amplitude falling as (F_p/F)^(10/3) and the
// phase linear in F with the stationary-phase slope dPsi/dF = 2pi t_p. An
// orbit that is not circular has a frequency that falls and rises with the
// radial motion long before merger: no single stationary point per
// frequency, a fatal error.
//
// The result is sampled at the run's frequencies `freqs` when given, else
// on the uniform grid initial_frequency + i df below half srate_interp; it
// is 0 below initial_frequency and from half srate_interp on (the ladder's
// last step overshoots it). A multipole that starts above initial_frequency
// is extended down to it with its leading-order amplitude power law and the
// phase slope 2pi t of its first sample, so that the value at a frequency
// does not depend on the grid.
// FDlm has the length and mask of TDlm; at least 5 samples are needed.
// With `sum`, the multipoles are summed into the polarisations along the
// grid instead (spa_sum_polarisations) and FDlm keeps their stationary
// points.
static void spa(Waveform_lm *TDlm, WaveformFD_lm *FDlm, const SpaSum *sum) {
  const EOBParameters *p = run_pars();
  double fmax = 0.5 * p->srate_interp;
  double f0 = p->initial_frequency;
  const double df = p->df;
  std::vector<double> grid;
  if (!p->freqs.empty())
    grid = p->freqs;
  else
    grid = uniform_grid(get_uniform_size(fmax, f0, df), f0, df);
  if (!p->use_geometric_units) {
    const double tuf = time_units_factor(p->M);
    fmax /= tuf;
    f0 /= tuf;
    for (double &f : grid) f /= tuf;
  }
  const int Nf = static_cast<int>(grid.size());
  const int n = TDlm->size;
  if (FDlm->size < n) errorexit(__FILE__, __LINE__, "frequency-domain record shorter than the multipoles");
  if (n < 5) errorexit(__FILE__, __LINE__, "SPA needs at least 5 time samples");
  const bool circular = p->ecc == 0. && p->r_hyp == 0.;
  double *t = TDlm->time;
  int active[KMAX];
  // First sample of each multipole's sweep and its stationary point:
  // frequency, amplitude, phase.
  int first[KMAX] = {0};
  double F_start[KMAX], A_start[KMAX], Psi_start[KMAX];
  for (int k = 0; k < KMAX; k++) active[k] = TDlm->kmask[k] && FDlm->kmask[k];

  for (int k = 0; k < KMAX; k++) {
    if (!active[k]) continue;
    if (FDlm->F[k] == nullptr || FDlm->Fdot[k] == nullptr)
      errorexit(__FILE__, __LINE__, "frequency-domain multipole lacks its F/Fdot arrays");
    double *F = FDlm->F[k], *Fdot = FDlm->Fdot[k];
    double *Af = FDlm->ampli[k], *Psi = FDlm->phase[k];
    const double *A = TDlm->ampli[k], *Phi = TDlm->phase[k];
    D0_x_4(TDlm->phase[k], t, n, F);
    D0_x_4(F, t, n, Fdot);
    for (int i = 0; i < n; i++) {
      F[i] /= TwoPi;
      Fdot[i] /= TwoPi;
    }
    for (int i = 0; i < n; i++) {
      Psi[i] = TwoPi * F[i] * t[i] - Phi[i] - 0.25 * Pi;
      Af[i] = A[i] / std::sqrt(std::fabs(Fdot[i]));
    }
    // Start of the sweep: the first two derivatives are one-sided and the
    // third spans the first, most uneven, steps of an adaptive grid; a
    // frequency that does not increase there is their error, and those
    // samples are left out.
    int s = 0;
    for (int i = 0; i < 3 && i + 5 < n; i++)
      if (!(F[i + 1] > F[i])) s = i + 1;
    first[k] = s;
    F_start[k] = F[s];
    A_start[k] = Af[s];
    Psi_start[k] = Psi[s];

    // End of the sweep: the largest Fdot while F increases.
    int nF = s + 1;
    while (nF < n && F[nF] > F[nF - 1]) nF++;
    int pk = s, pk_all = s;
    for (int i = s + 1; i < n; i++) {
      if (i < nF && Fdot[i] > Fdot[pk]) pk = i;
      if (Fdot[i] > Fdot[pk_all]) pk_all = i;
    }
    // A turn within the last tenth of the sweep in frequency is the merger
    // itself (the join of the merger window), not the radial motion, whose
    // first turn comes within an orbit of the start.
    if (!circular && nF <= pk_all && F[pk] < 0.9 * F[pk_all])
      errorexits(__FILE__, __LINE__,
                 "the frequency domain needs a monotonically increasing frequency of every "
                 "multipole; it decreases for %s (an eccentric orbit?)",
                 (std::string("(l,m) = (") + std::to_string(LINDEX[k]) + "," +
                  std::to_string(MINDEX[k]) + ")")
                     .c_str());
    const int j = pk + 1;
    const double Fp = F[pk], Ap = Af[pk], Psip = Psi[pk], tp = t[pk];
    if (j < n && fmax > F[j]) {
      // n - 1 - j intervals reach fmax; with a single sample left, one step.
      const double step = (fmax - Fp) / std::max(1, (n - 1) - j);
      for (int q = 1; pk + q < n; q++) {
        const double Fq = Fp + q * step;
        F[pk + q] = Fq;
        Af[pk + q] = Ap * std::pow(Fp / Fq, 10. / 3.);
        Psi[pk + q] = Psip + TwoPi * tp * (Fq - Fp);
      }
    } else if (j < n) {
      // Above the band already: push the rest out of it.
      for (int q = 1; pk + q < n; q++) {
        F[pk + q] = Fp + q;
        Af[pk + q] = Ap;
      }
    }
  }

  if (sum) {
    spa_sum_polarisations(FDlm, grid, active, first, F_start, A_start, Psi_start, t, f0, fmax,
                          *sum);
    return;
  }
  WaveformFD_lm_interp_ap_at(FDlm, grid, first, "");

  for (int k = 0; k < KMAX; k++) {
    if (!active[k]) continue;
    double *Af = FDlm->ampli[k], *Psi = FDlm->phase[k];
    const double e = spa_amplitude_exponent(LINDEX[k], MINDEX[k]);
    for (int i = 0; i < Nf; i++) {
      const double f = FDlm->freq[i];
      if (f < f0 || f >= fmax) {
        Af[i] = Psi[i] = 0.;
      } else if (f <= F_start[k]) {
        // Below the multipole's first stationary point.
        Af[i] = A_start[k] * std::pow(f / F_start[k], e);
        Psi[i] = Psi_start[k] + TwoPi * t[first[k]] * (f - F_start[k]);
      }
    }
  }
}

void SPA(Waveform_lm *TDlm, WaveformFD_lm *FDlm) { spa(TDlm, FDlm, nullptr); }

// SPA and compute_hpc_FD in one pass, without the multipoles on the
// frequency grid: *hpc is allocated on the SPA's grid and holds what
// compute_hpc_FD would give for FDlm after SPA; FDlm is left with the
// stationary points only.
void SPA_hpc(Waveform_lm *TDlm, WaveformFD_lm *FDlm, double nu, double M, double distance,
             double amplitude_prefactor, double phi, double iota, WaveformFD **hpc) {
  (void)nu;
  (void)distance;
  const SpaSum sum = {M, amplitude_prefactor, phi, iota, hpc};
  spa(TDlm, FDlm, &sum);
}
