// Ringdown: the quasi-normal-mode continuation of each multipole after
// merger.
#include "Orvalis.h"
#include "internal/NQC.h"
#include "internal/Ringdown.h"
#include "internal/Toolkit.h"

#include <algorithm>
#include <cmath>

// ===========================================================================
// Ringdown
// ===========================================================================
//
// After merger each multipole is continued by the quasi-normal-mode template
// of the remnant (Damour & Nagar 2014, PRD 90 024054, arXiv:1406.0401;
// Nagar et al. 2020, arXiv:2001.09082), attached with a phase offset that
// keeps the phase continuous at the attachment sample.

namespace {

// Template coefficients of the 35 multipoles.
struct rd_coefs {
  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX];
  double b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX];
  double sr[KMAX], si[KMAX];
};

}  // namespace

// Template of multipole k at x (time since its peak in units of Mbhf):
// psi[0] amplitude, psi[1] phase.
static inline void rd_template(const rd_coefs &c, int k, double x, double *psi) {
  eob_wav_ringdown_template(x, c.a1[k], c.a2[k], c.a3[k], c.a4[k], c.b1[k], c.b2[k], c.b3[k],
                            c.b4[k], c.sr[k], c.si[k], psi);
}

// Ringdown of the higher-multipole model. The peak of multipole k is put at
// t_k = t_pk - Dt - 2 + Dt_lm (t_pk the peak of Omega_orb of dyn by the
// backward scan, Dt = eob_nqc_timeshift, Dt_lm the delay of
// eob_nqc_deltat_lm held as in the NQC determination, nqc_deltat_used): 2M
// before its NQC matching time, so that the template is joined where the NQC
// factor made the multipole agree with it. A template whose fitted peak
// amplitude is negative is used with the multipole's own sign. The
// attachment sample is floor(4/Mbhf) samples after the peak sample, but not
// after the last EOB sample N - 1 (N = dyn->size); from one sample before it
// to the end of the series the multipole is the template (coefficients
// QNMHybridFitCab_HM), with phase offset matched at the attachment sample
// and the amplitude negated where nNegAmp[k] is set. Inputs: dyn (size, time, Omega_orb
// column, nu, X1, X2, chi1, chi2, a1, a2, use_spins, Mbhf > 0, abhf); hlm
// already extended to its final size. Output: hlm rewritten in place for the
// multipoles of hlm->kmask (those without template coefficients drop to zero
// amplitude at constant phase). Fatal: no parameter record (through the fit).
void eob_wav_ringdown_HM(Dynamics *dyn, Waveform_lm *hlm) {
  const int n = hlm->size, N = dyn->size;
  const double *t = hlm->time;
  if (n < 1 || N < 1) return;
  const double Mbh = dyn->Mbhf;

  const int ipk = nqc_peak_backward(dyn->data[EOB_OMGORB], N);
  const double t_pk = dyn->time[ipk];
  const double Dt = eob_nqc_timeshift(dyn->nu, dyn->chi1);
  double Dt_lm[KMAX];
  nqc_deltat_used(dyn, Dt_lm);

  rd_coefs c;
  QNMHybridFitCab_HM(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1 + dyn->a2, Mbh,
                     dyn->abhf, c.a1, c.a2, c.a3, c.a4, c.b1, c.b2, c.b3, c.b4, c.sr, c.si);

  const int shift = (int)(4. / Mbh);  // samples from the peak to the attachment
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    const double t_k = t_pk - Dt - 2. + Dt_lm[k];
    const int ik = nqc_match_lm(t, n, t_k);
    const double xk = t[ik] / Mbh;
    const int jk = std::min(ik + shift, N - 1);

    double psi[2];
    rd_template(c, k, t[jk] / Mbh - xk, psi);
    const double dphi = psi[1] - hlm->phase[k][jk];
    // The template's modulus with the multipole's own sign (a negative
    // fitted peak amplitude would otherwise flip h_lm at the join).
    const double Apk = c.a1[k] * std::tanh(c.a3[k]) + c.a4[k];
    const double sign = (nNegAmp[k] ? -1. : 1.) * (Apk < 0. ? -1. : 1.);
    for (int i = std::max(jk - 1, 0); i < n; i++) {
      rd_template(c, k, t[i] / Mbh - xk, psi);
      hlm->phase[k][i] = psi[1] - dphi;
      hlm->ampli[k][i] = sign * psi[0];
    }
  }
}

// Earlier ringdown: the peak of Omega_orb of dyn (backward scan) refined by a
// seven-point extremum with spacing dyn->dt, missing values after the end of
// the series extrapolated linearly; template time origin
// tau = (t_max - Dt - 2)/Mbhf, moved later for (2,1) and (3,3) by fitted
// delays; attachment one sample before the last sample earlier than
// tau + 2/Mbhf; coefficients QNMHybridFitCab. Inputs and output as
// eob_wav_ringdown_HM; no sign flags. Fatal "Wrong counting (ni)" when the
// seven-point stencil cannot be completed (the peak closer than three samples
// to the start of the series, where nothing may be extrapolated).
void eob_wav_ringdown_v1(Dynamics *dyn, Waveform_lm *hlm) {
  const int n = hlm->size, N = dyn->size;
  const double *t = hlm->time;
  const double Mbh = dyn->Mbhf;
  const double *O = dyn->data[EOB_OMGORB];

  // 1. Peak, refined on seven points.
  const int p = nqc_peak_backward(O, N);
  const int missing = std::max(0, p + 3 - (N - 1));
  if (p < 3 || missing > 3) errorexit(__FILE__, __LINE__, "Wrong counting (ni)\n");
  double st[7];
  for (int j = 0; j < 7 - missing; j++) st[j] = O[p - 3 + j];
  for (int j = 7 - missing; j < 7; j++) st[j] = 2. * st[j - 1] - st[j - 2];
  const double t_max = find_max(7, dyn->dt, dyn->time[p], st, nullptr);

  // 2. Template time origins and attachment times (scaled by Mbhf).
  const double X = 1. - 4. * dyn->nu;
  const double Dt = eob_nqc_timeshift(dyn->nu, dyn->chi1);
  double tau[KMAX];
  for (int k = 0; k < KMAX; k++) tau[k] = (t_max - Dt - 2.) / Mbh;
  tau[0] += (5.70364338 + 1.85804796 * X + 4.0332262 * X * X) / Mbh;
  tau[4] += (4.29550934 - 0.85938 * X) / Mbh;

  // 3. Coefficients.
  rd_coefs c;
  QNMHybridFitCab(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1 + dyn->a2, Mbh,
                  dyn->abhf, c.a1, c.a2, c.a3, c.a4, c.b1, c.b2, c.b3, c.b4, c.sr, c.si);

  // 4.-5. Attachment and template.
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    const double att = tau[k] + 2. / Mbh;
    int last = -1;  // last sample (at most n - 2) earlier than the attachment time
    for (int i = 0; i <= n - 2; i++)
      if (t[i] / Mbh < att) last = i;
    const int jk = std::max(last - 1, 0);

    double psi[2];
    rd_template(c, k, t[jk] / Mbh - tau[k], psi);
    const double dphi = psi[1] - hlm->phase[k][jk];
    for (int i = jk; i < n; i++) {
      rd_template(c, k, t[i] / Mbh - tau[k], psi);
      hlm->phase[k][i] = psi[1] - dphi;
      hlm->ampli[k][i] = psi[0];
    }
  }
}
