// Waveform: the factorised inspiral-plunge multipoles at one instant,
//
//   h_lm = h_lm^(N) * S_eff * T_lm * exp(i delta_lm) * f_lm (* NQC),
//
// l = 2..8, m = 1..l (Damour, Iyer & Nagar 2009, PRD 79 064004,
// arXiv:0811.2069; Pan et al. 2011, PRD 83 064003, arXiv:1006.0431;
// Nagar et al. 2020, PRD 102 024077, arXiv:2001.09082 for the higher
// multipoles). The factors live in NewtonianMultipoles.cpp, Amplitudes.cpp
// and TailPhases.cpp; the NQC corrections in NQC.cpp, the ringdown in
// Ringdown.cpp.
#include "Orvalis.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"

// ===========================================================================
// Multipole assembly
// ===========================================================================
//
// h_lm = h_lm^(N) S T_lm e^{i delta_lm} f_lm (+ tidal part) at one instant,
// stored as amplitude and phase with h_lm = A e^{-i phase} (Damour, Iyer &
// Nagar 2009, arXiv:0811.2069, Eq. (2); Nagar et al. 2020, arXiv:2001.09082).
//
// The mass asymmetry X12 = X1 - X2 of the odd-m multipoles with l <= 5,
// (2,1), (3,1), (3,3), (4,1), (4,3), (5,1), (5,3), (5,5), enters either
// through the Newtonian factor (eob_wav_hlmNewt_v1) or, when the Newtonian
// factor omits it, through the spinning amplitudes (which are written as
// X12 rho^l + spin terms so that they survive for equal masses) or through
// the tidal step. Three configurations get it from none of these: (a) no
// spins and no tides with eob_wav_hlmNewt_HM, (b) no spins and no tides in
// the two non-circular variants, (c) the non-circular variants with spins for
// (5,1), (5,3) and, unless use_flm is HM, (5,5). There the amplitude is
// multiplied by X12 explicitly, exactly as the circular path with spins
// does, so that an equal-mass non-spinning binary radiates no odd-m
// multipole in every variant (as it must by symmetry under exchange of the
// two bodies, which maps h_lm to (-1)^m h_lm).

// Tail length scale b = 2 e^{-1/2} (units of M) of bound orbits.
static const double wav_tail_bphys = 1.213061319425267;

// Odd-m multipoles with l <= 5: (2,1), (3,1), (3,3), (4,1), (4,3), (5,1),
// (5,3), (5,5).
static const int wav_oddm_l5[] = {0, 2, 4, 5, 7, 9, 11, 13};

enum { WAV_ASM_CIRC, WAV_ASM_ECC, WAV_ASM_ECC_SIGMOID };

// Shared body of the three assembly variants (kind: WAV_ASM_*).
static void wav_hlm_assemble(Dynamics *dyn, Waveform_lm_t *hlm, int kind) {
  if (EOBPars == nullptr)
    errorexit(__FILE__, __LINE__, "eob_wav_hlm: the parameter record is not set");
  const EOBParameters *P = EOBPars;
  const double nu = dyn->nu, X12 = dyn->X1 - dyn->X2;
  const double vphi = dyn->r_omega * dyn->Omg;
  const double x = vphi * vphi;
  const double Hreal = nu * dyn->H;
  const bool spins = dyn->use_spins != 0, tides = dyn->use_tidal != 0;
  const bool flm_hm = P->use_flm == USEFLM_HM;
  const bool circ = kind == WAV_ASM_CIRC;

  // The multipoles computed: those of the record's mask, all 35 when the mask
  // is empty (a record not made for a run).
  const int *active = nullptr;
  for (int k = 0; k < KMAX && !active; k++)
    if (hlm->kmask[k]) active = hlm->kmask;

  // 1. Time and source term: H_eff for even parity (l + m even), jhat for odd.
  hlm->time = dyn->t;
  double source[KMAX];
  for (int k = 0; k < KMAX; k++)
    source[k] = ((LINDEX[k] + MINDEX[k]) % 2 == 0) ? dyn->Heff : dyn->jhat;

  // 2. Newtonian factor.
  Waveform_lm_t hNewt;
  if (kind == WAV_ASM_CIRC)
    eob_wav_hlmNewt(dyn->r_omega, dyn->Omg, dyn->phi, nu, &hNewt);
  else if (kind == WAV_ASM_ECC)
    eob_wav_hlmNewt_ecc(dyn, &hNewt);
  else
    eob_wav_hlmNewt_ecc_sigmoid(dyn, &hNewt);

  const double v3 = vphi * vphi * vphi, v5 = v3 * vphi * vphi;
  const double c5 = (2. * nu - 1.) * v5;  // (2 nu - 1) v^5
  // 3. Tides (circular): Newtonian amplitudes without X12 (the tidal step
  //    restores it for non-spinning binaries).
  if (circ && tides) {
    hNewt.ampli[0] = ChlmNewt_ampli[0] * v3;
    hNewt.ampli[2] = ChlmNewt_ampli[2] * v3;
    hNewt.ampli[4] = ChlmNewt_ampli[4] * v3;
    hNewt.ampli[5] = ChlmNewt_ampli[5] * c5;
    hNewt.ampli[7] = ChlmNewt_ampli[7] * c5;
    hNewt.ampli[9] = ChlmNewt_ampli[9] * c5;
    hNewt.ampli[11] = ChlmNewt_ampli[11] * c5;
    hNewt.ampli[13] = ChlmNewt_ampli[13] * c5;
  }

  // 4. Resummed amplitudes.
  double rholm[KMAX], flm[KMAX];
  if (spins) {
    if (circ) {
      // The spinning f_lm carry X12 for (2,1), (3,1), (3,3), (4,1), (4,3)
      // (and (5,5) in the HM family); (5,1), (5,3) keep it here.
      hNewt.ampli[0] = ChlmNewt_ampli[0] * v3;
      hNewt.ampli[9] = ChlmNewt_ampli[9] * c5 * X12;
      hNewt.ampli[11] = ChlmNewt_ampli[11] * c5 * X12;
      if (!flm_hm) {
        hNewt.ampli[2] = ChlmNewt_ampli[2] * v3;
        hNewt.ampli[4] = ChlmNewt_ampli[4] * v3;
        hNewt.ampli[5] = ChlmNewt_ampli[5] * c5;
        hNewt.ampli[7] = ChlmNewt_ampli[7] * c5;
        hNewt.ampli[13] = ChlmNewt_ampli[13] * c5 * X12;
      }
    }
    eob_wav_flm_s(x, nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1, dyn->a2, dyn->C_Q1,
                  dyn->C_Q2, dyn->use_tidal, rholm, flm);
  } else {
    eob_wav_flm(x, nu, rholm, flm);
  }

  // 5. Tail factor and residual phases.
  //    The exact tail costs two complex functions per multipole: only the
  //    multipoles of the record's mask get it (the others stay 0 below).
  Waveform_lm_t tlm;
  if (P->use_speedytail) {
    eob_wav_speedyTail(dyn->Omg, Hreal, wav_tail_bphys, &tlm);
  } else {
    for (int k = 0; k < KMAX; k++) tlm.ampli[k] = tlm.phase[k] = 0.;
    tail_exact(dyn->Omg, Hreal, wav_tail_bphys, active, &tlm);
  }
  double dlm[KMAX];
  eob_wav_deltalm(Hreal, dyn->Omg, nu, dlm);

  // 6. Product of the factors.
  for (int k = 0; k < KMAX; k++) {
    hlm->ampli[k] = hNewt.ampli[k] * flm[k] * source[k] * tlm.ampli[k];
    hlm->phase[k] = -(hNewt.phase[k] + tlm.phase[k] + dlm[k]);
  }

  // The mass asymmetry where no factor supplied it (see the section head).
  if (!spins && !tides) {
    if (!circ || eob_wav_hlmNewt == eob_wav_hlmNewt_HM)
      for (int k : wav_oddm_l5) hlm->ampli[k] *= X12;
  } else if (spins && !circ) {
    hlm->ampli[9] *= X12;
    hlm->ampli[11] *= X12;
    if (!flm_hm) hlm->ampli[13] *= X12;
  }

  // 7. NQC factors from a table; with "compute" they are determined after the
  //    evolution, with "none" there are none.
  if (P->nqc_coefs_hlm != NQC_HLM_NONE && P->nqc_coefs_hlm != NQC_HLM_COMPUTE) {
    if (NQC == nullptr || NQC->hlm == nullptr)
      errorexit(__FILE__, __LINE__, "eob_wav_hlm: NQC coefficient tables are not set");
    Waveform_lm_t hnqc;
    NQCcoefs *tab = NQC->hlm;
    eob_wav_hlmNQC(nu, dyn->r, dyn->prstar, dyn->Omg, dyn->ddotr, tab, &hnqc);
    const int count = (tab->maxk + 1 < KMAX) ? tab->maxk + 1 : KMAX;
    for (int k = 0; k < count; k++) {
      if (!tab->activemode[k]) continue;
      hlm->ampli[k] *= hnqc.ampli[k];
      hlm->phase[k] -= hnqc.phase[k];
    }
  }

  // 8. Tidal amplitude: relative correction times the Newtonian and tail
  //    moduli (the odd-m tidal terms carry their own mass asymmetry).
  if (tides) {
    double hTidal[KMAX];
    eob_wav_hlmTidal(x, dyn, hTidal);
    if (!spins)
      for (int k : wav_oddm_l5) hlm->ampli[k] *= X12;
    for (int k = 0; k < KMAX; k++) hlm->ampli[k] += hNewt.ampli[k] * tlm.ampli[k] * hTidal[k];
  }

  if (active)
    for (int k = 0; k < KMAX; k++)
      if (!active[k]) hlm->ampli[k] = hlm->phase[k] = 0.;
}

// Inspiral-plunge multipoles of a quasi-circular orbit at the current state
// of dyn, h_lm = h^N S T e^{i delta} f (NQC) (+ tidal), for the multipoles
// of hlm->kmask (entries != 0; the others are set to 0), or all 35 when the
// mask is empty.
// Inputs from dyn: t, r, phi, prstar, ddotr, Omg, r_omega, H, Heff, jhat and
// the binary constants (nu, X1, X2, chi1, chi2, a1, a2, C_Q1, C_Q2,
// use_spins, use_tidal and the tidal constants); from EOBPars: use_speedytail,
// use_flm, nqc_coefs_hlm; NQC->hlm when the NQC option is a table. The
// Newtonian, amplitude and residual-phase factors come through the variant
// pointers. Output: hlm->time = t, ampli[k] (signed) and phase[k] (minus the
// argument of h_lm, growing like m phi); freq and kmask untouched. Fatal only
// without EOBPars, or with a table NQC option and no tables; non-finite
// inputs propagate.
void eob_wav_hlm_circ(Dynamics *dyn, Waveform_lm_t *hlm) {
  wav_hlm_assemble(dyn, hlm, WAV_ASM_CIRC);
}

// As eob_wav_hlm_circ for eccentric and hyperbolic orbits: the Newtonian
// factor is the generic-orbit one (eob_wav_hlmNewt_ecc, which also reads the
// time derivatives of r and Omega from dyn) and no Newtonian amplitude is
// overwritten.
void eob_wav_hlm_ecc(Dynamics *dyn, Waveform_lm_t *hlm) { wav_hlm_assemble(dyn, hlm, WAV_ASM_ECC); }

// As eob_wav_hlm_ecc with the Newtonian factor whose non-circular part is
// switched off by a sigmoid after the peak of the orbital frequency
// (eob_wav_hlmNewt_ecc_sigmoid; reads tOmg_pk of dyn).
void eob_wav_hlm_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlm) {
  wav_hlm_assemble(dyn, hlm, WAV_ASM_ECC_SIGMOID);
}
