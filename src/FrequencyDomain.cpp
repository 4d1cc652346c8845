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
void SPA(Waveform_lm *TDlm, WaveformFD_lm *FDlm) {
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
