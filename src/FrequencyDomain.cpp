// Frequency-domain multipoles from the time-domain ones by the
// stationary-phase approximation (SPA).
#include "Orvalis.h"
#include "internal/Containers.h"
#include "internal/Polarisations.h"
#include "internal/Toolkit.h"

#include <algorithm>
#include <cmath>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

// D0_x_4 on a fixed grid for many series: the Lagrange weights of each
// point's five-point stencil depend on the grid only, so they are computed
// once, and each derivative is the sum of d4, in its order, bit for bit.
class GridDerivative {
 public:
  GridDerivative(double *x, int n) : n_(n) {
    try {
      w_.resize(5 * static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
      errorexit(__FILE__, __LINE__, "Out of memory.");
    }
    for (int i = 0; i < n; i++) {
      const int o = offset(i);
      for (int j = 0; j < 5; j++) w_[5 * i + j] = l_deriv(x + o, i - o, j);
    }
  }
  void operator()(const double *f, double *df) const {
    for (int i = 0; i < n_; i++) {
      const double *y = f + offset(i), *w = &w_[5 * static_cast<size_t>(i)];
      double d = 0.;
      for (int j = 0; j < 5; j++) d += w[j] * y[j];
      df[i] = d;
    }
  }

 private:
  // first node of the stencil of point i: centred inside, one-sided at the ends
  int offset(int i) const { return i < 2 ? 0 : (i < n_ - 2 ? i - 2 : n_ - 5); }
  int n_;
  std::vector<double> w_;
};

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
  // Each sounding multipole's projection on the polarisations, spline and
  // continuation below its first stationary point.
  struct Term {
    double P_r, P_i, C_r, C_i, Fend, e, Fs, As, Ps, ts;
    SplineWalk AP;
  };
  std::vector<Term> terms;
  terms.reserve(KMAX);
  for (int k = 0; k < KMAX; k++) {
    if (!active[k] || !FDlm->kmask[k]) continue;
    const int l = LINDEX[k], m = MINDEX[k];
    const ModeHarmonics Y(l, m, sum.phi, sum.iota);
    const int s = first[k];
    const double *F = FDlm->F[k] + s;
    SplineWalk AP(F, FDlm->ampli[k] + s, FDlm->phase[k] + s, n - s);
    if (silent_multipole(FDlm->ampli[k] + s, FDlm->phase[k] + s, n - s)) continue;
    terms.push_back({Y.plus_r(), Y.plus_i(), Y.cross_r(), Y.cross_i(),
                     F[n - s - 1], spa_amplitude_exponent(l, m), F_start[k], A_start[k],
                     Psi_start[k], t[s], std::move(AP)});
  }
  const double half = 0.5 * sum.amplitude_prefactor;
  double *preal = hpc->preal, *pimag = hpc->pimag, *creal = hpc->creal, *cimag = hpc->cimag;
  // Block by block of the grid, every multipole in turn (the order of each
  // sum is the multipoles' order), so that the block of the polarisations
  // stays in cache while they are added up; within a block only the
  // frequencies where the multipole is not zero are kept.
  for (int i0 = 0; i0 < Nf; i0 += kPolarisationBlock) {
    const int i1 = std::min(Nf, i0 + kPolarisationBlock);
    for (Term &T : terms) {
      int ib[kPolarisationBlock];
      double ab[kPolarisationBlock], pb[kPolarisationBlock], cb[kPolarisationBlock],
          sb[kPolarisationBlock];
      int nb = 0;
      for (int i = i0; i < i1; i++) {
        const double f = grid[i];
        double a, psi;
        if (f < f0 || f >= fmax) continue;  // zero
        if (f <= T.Fs) {
          a = T.As * std::pow(f / T.Fs, T.e);
          psi = T.Ps + TwoPi * T.ts * (f - T.Fs);
        } else if (f >= T.Fend) {
          continue;  // beyond the last stationary point: zero
        } else {
          T.AP(f, a, psi);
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
      const double P_r = T.P_r, P_i = T.P_i, C_r = T.C_r, C_i = T.C_i;
#if defined(__SSE2__)
      if (nb == kPolarisationBlock) {
        // the whole block: the same operations on contiguous frequencies,
        // two at a time (each lane rounds as the scalar loop below does)
        double *pr = preal + i0, *pi = pimag + i0, *cr = creal + i0, *ci = cimag + i0;
        static_assert(kPolarisationBlock % 2 == 0, "blocks of pairs");
        const __m128d h = _mm_set1_pd(half), vPr = _mm_set1_pd(P_r), vPi = _mm_set1_pd(P_i),
                      vCr = _mm_set1_pd(C_r), vCi = _mm_set1_pd(C_i), sign = _mm_set1_pd(-0.);
        for (int j = 0; j < kPolarisationBlock; j += 2) {
          const __m128d A = _mm_mul_pd(h, _mm_loadu_pd(ab + j));
          const __m128d zr = _mm_mul_pd(A, _mm_loadu_pd(cb + j)),
                        zi = _mm_mul_pd(A, _mm_loadu_pd(sb + j));
          _mm_storeu_pd(pr + j, _mm_add_pd(_mm_loadu_pd(pr + j),
                                           _mm_sub_pd(_mm_mul_pd(zr, vPr), _mm_mul_pd(zi, vPi))));
          _mm_storeu_pd(pi + j, _mm_add_pd(_mm_loadu_pd(pi + j),
                                           _mm_add_pd(_mm_mul_pd(zr, vPi), _mm_mul_pd(zi, vPr))));
          _mm_storeu_pd(
              cr + j,
              _mm_add_pd(_mm_loadu_pd(cr + j),
                         _mm_xor_pd(sign, _mm_add_pd(_mm_mul_pd(zr, vCi), _mm_mul_pd(zi, vCr)))));
          _mm_storeu_pd(ci + j, _mm_add_pd(_mm_loadu_pd(ci + j),
                                           _mm_sub_pd(_mm_mul_pd(zr, vCr), _mm_mul_pd(zi, vCi))));
        }
        continue;
      }
#endif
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
  const GridDerivative D0(t, n);

  for (int k = 0; k < KMAX; k++) {
    if (!active[k]) continue;
    if (FDlm->F[k] == nullptr || FDlm->Fdot[k] == nullptr)
      errorexit(__FILE__, __LINE__, "frequency-domain multipole lacks its F/Fdot arrays");
    double *F = FDlm->F[k], *Fdot = FDlm->Fdot[k];
    double *Af = FDlm->ampli[k], *Psi = FDlm->phase[k];
    const double *A = TDlm->ampli[k], *Phi = TDlm->phase[k];
    D0(TDlm->phase[k], F);
    D0(F, Fdot);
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
