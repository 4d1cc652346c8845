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
// and the amplitude negated where nNegAmp[k] is set (on captures, dyn->r_hyp
// > 0, scaled to the multipole's own amplitude at its first template
// sample; see below). Inputs: dyn (size, time, Omega_orb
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
  // Captures: the template starts from the multipole's own amplitude.
  //
  // On a quasi-circular or bound eccentric plunge the NQC factor brings the
  // multipole onto the template at the attachment, and the template's
  // amplitude, fitted to circular mergers, continues it. A capture from an
  // unbound orbit falls in faster than any circular plunge: its bare (2,2)
  // at merger, raised by the infall, exceeds the circular fit (3.3 nu
  // against a fitted peak of 1.47 nu at q = 4.1, E/M = 1.065; up to 4.7 nu
  // at E/M = 1.076), and its NQC amplitude factor, which would pull it down,
  // is often not applied (a factor that would change the sign of the (2,2)
  // somewhere on the approach is dropped by the driver). The circular
  // template then cut the amplitude by up to 3.1 times within one sample at
  // the join, in 99 of 169 captures of a random sample by more than 26%.
  // The remnant rings with the amplitude the merger gave it: on captures the
  // template amplitude of every multipole is scaled by one constant so that
  // it equals the multipole's own amplitude at the first template sample.
  // Frequency and damping are the template's, so the late ringdown is still
  // the remnant's quasi-normal mode. The scale is 0.99-1.05 where the NQC
  // factor met its target and 1.3-3.1 where it was dropped, so where the
  // driver's rule switches between neighbouring binaries the ringdown
  // amplitude changes with the merger amplitude. Circular and bound
  // eccentric runs keep the template as fitted.
  const bool capture = !(dyn->r_hyp == 0.);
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
    double gain = (nNegAmp[k] ? -1. : 1.) * (Apk < 0. ? -1. : 1.);  // sign (and scale)
    const int i0 = std::max(jk - 1, 0);
    if (capture) {
      rd_template(c, k, t[i0] / Mbh - xk, psi);
      const double s = std::fabs(hlm->ampli[k][i0]) / std::fabs(psi[0]);
      if (std::isfinite(s) && s > 0.) gain *= s;
    }
    for (int i = i0; i < n; i++) {
      rd_template(c, k, t[i] / Mbh - xk, psi);
      hlm->phase[k][i] = psi[1] - dphi;
      hlm->ampli[k][i] = gain * psi[0];
    }
  }
}

// Earlier ringdown: the peak of Omega_orb of dyn (backward scan) refined by a
// seven-point extremum with spacing dyn->dt, missing values after the end of
// the series extrapolated linearly; template time origin
// tau = (t_max - Dt - 2)/Mbhf, moved later for (2,1) and (3,3) by fitted
// delays; attachment one sample before the last sample earlier than
// tau + 2/Mbhf; coefficients QNMHybridFitCab; on captures the template
// amplitude is scaled to the multipole's own at the attachment. Inputs and
// output as eob_wav_ringdown_HM; no sign flags. Fatal "Wrong counting (ni)" when the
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

  // 4.-5. Attachment and template (on captures scaled to the multipole's
  // own amplitude at the attachment, as in eob_wav_ringdown_HM).
  const bool capture = !(dyn->r_hyp == 0.);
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
    double scale = 1.;
    if (capture) {
      const double s = std::fabs(hlm->ampli[k][jk]) / std::fabs(psi[0]);
      if (std::isfinite(s) && s > 0.) scale = s;
    }
    for (int i = jk; i < n; i++) {
      rd_template(c, k, t[i] / Mbh - tau[k], psi);
      hlm->phase[k][i] = psi[1] - dphi;
      hlm->ampli[k][i] = scale * psi[0];
    }
  }
}
