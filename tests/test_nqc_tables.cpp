// NQC correction factors and the ways their tables are filled: the basis
// functions of the factor, the closed-form fits, the coefficient-file reader
// and the legacy non-spinning evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/NQC.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;

// A parameter record installed as EOBPars for the lifetime of the fixture.
class NQCTables : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.nu = 0.25;
    EOBPars = &p_;
  }

  // A table with every field set to junk, to show that fillers start clean.
  static void dirty(NQCcoefs *c) {
    for (int k = 0; k < KMAX; k++) {
      c->a1[k] = c->a2[k] = c->a3[k] = c->b1[k] = c->b2[k] = c->b3[k] = 7.;
      for (int j = 0; j < 6; j++) c->n[k][j] = 7.;
      c->activemode[k] = 1;
    }
    c->maxk = 34;
    c->add = 7;
  }
  static int nactive(const NQCcoefs &c) {
    int n = 0;
    for (int k = 0; k < KMAX; k++) n += c.activemode[k];
    return n;
  }

  test_helpers::SavedRunState saved_;
  EOBParameters p_{};
};

// An orbital state late in the plunge, with every basis function O(0.1-1).
struct State {
  double r = 2.9, prstar = -0.31, Omega = 0.16, ddotr = -0.052;
};

// ---------------------------------------------------------------------------
// The factor
// ---------------------------------------------------------------------------

TEST_F(NQCTables, ZeroCoefficientsGiveUnitFactor) {
  NQCcoefs c{};
  for (int k = 0; k < KMAX; k++) c.activemode[k] = 1;
  c.maxk = 34;
  State s;
  Waveform_lm_t h{};
  eob_wav_hlmNQC(0.25, s.r, s.prstar, s.Omega, s.ddotr, &c, &h);
  for (int k = 0; k < KMAX; k++) {
    EXPECT_EQ(h.ampli[k], 1.) << "k=" << k;
    EXPECT_EQ(h.phase[k], 0.) << "k=" << k;
  }
}

// One non-zero coefficient at a time: the factor is 1 + basis (amplitude) or
// the basis itself (phase), with the basis functions written out by hand.
TEST_F(NQCTables, EachCoefficientMultipliesItsBasisFunction) {
  State s;
  const double r = s.r, pr = s.prstar, W = s.Omega, rdd = s.ddotr;
  const double x = r * W, P = pr / x, W23 = std::pow(W, 2. / 3.);
  const double basis[6] = {P * P, rdd / (r * W * W), P * P * pr * pr, P, W23 * P,
                           pr * pr * W23 * P};
  const double basis22_5 = x * x * P;  // (2,2) uses r Omega p_r* instead of Omega^(2/3) P

  for (int k : {0, 1, 4, 20, 34}) {
    for (int j = 0; j < 6; j++) {
      NQCcoefs c{};
      c.activemode[k] = 1;
      c.maxk = 34;
      double *coef[6] = {c.a1, c.a2, c.a3, c.b1, c.b2, c.b3};
      coef[j][k] = 1.;
      Waveform_lm_t h{};
      eob_wav_hlmNQC(0.1, r, pr, W, rdd, &c, &h);
      const double expect = (k == 1 && j == 4) ? basis22_5 : basis[j];
      const double got = (j < 3) ? h.ampli[k] - 1. : h.phase[k];
      EXPECT_NEAR(got, expect, 1e-14 * (1. + std::fabs(expect))) << "k=" << k << " basis " << j + 1;
      for (int i = 0; i < KMAX; i++) {
        if (i == k) continue;
        EXPECT_EQ(h.ampli[i], 1.);
        EXPECT_EQ(h.phase[i], 0.);
      }
    }
  }
}

// The basis functions vanish on a circular orbit (p_r* = r'' = 0): any
// table gives the unit factor there, so the flux and the early inspiral are
// unchanged by the corrections.
TEST_F(NQCTables, FactorIsOneOnCircularOrbit) {
  p_.nu = 0.2;
  NQCcoefs c{};
  eob_nqc_setcoefs_nospin201602(&c);
  Waveform_lm_t h{};
  eob_wav_hlmNQC(0.2, 10., 0., std::pow(10., -1.5), 0., &c, &h);
  for (int k = 0; k < KMAX; k++) {
    EXPECT_EQ(h.ampli[k], 1.);
    EXPECT_EQ(h.phase[k], 0.);
  }
}

// Only k < maxk + 1 with activemode set is evaluated; the (2,2) basis slots
// 5 and 6 are stored even when (2,2) is inactive.
TEST_F(NQCTables, OnlyActiveModesBelowMaxkAreEvaluated) {
  NQCcoefs c{};
  for (int k = 0; k < KMAX; k++) c.a1[k] = c.b1[k] = 0.5;
  c.activemode[1] = 1;
  c.activemode[5] = 1;  // above maxk: ignored
  c.maxk = 1;
  State s;
  Waveform_lm_t h{};
  eob_wav_hlmNQC(0.25, s.r, s.prstar, s.Omega, s.ddotr, &c, &h);
  EXPECT_NE(h.ampli[1], 1.);
  EXPECT_NE(h.phase[1], 0.);
  for (int k = 0; k < KMAX; k++) {
    if (k == 1) continue;
    EXPECT_EQ(h.ampli[k], 1.) << "k=" << k;
    EXPECT_EQ(h.phase[k], 0.) << "k=" << k;
  }
  EXPECT_EQ(c.n[5][0], 0.);  // not touched

  NQCcoefs none{};
  none.maxk = -1;
  eob_wav_hlmNQC(0.25, s.r, s.prstar, s.Omega, s.ddotr, &none, &h);
  const double x = s.r * s.Omega, P = s.prstar / x;
  EXPECT_DOUBLE_EQ(none.n[1][4], x * x * P);
  EXPECT_DOUBLE_EQ(none.n[1][5], s.prstar * s.prstar * std::cbrt(s.Omega * s.Omega) * P);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(h.ampli[k], 1.);
}

// The single-multipole amplitude the flux reads is the factor of the full
// evaluation, bit for bit, for every k of tables with one, three or many
// active multipoles (inactive ones, and those above maxk, give 1), at a
// set of states from the plunge outwards; it leaves the table as it was.
TEST_F(NQCTables, SingleMultipoleAmplitudeIsTheTableFactor) {
  NQCcoefs spin{}, nospin{}, many{};
  p_.nu = 0.2;
  p_.chi1 = 0.4;
  p_.chi2 = -0.2;
  p_.X1 = 0.5 * (1. + std::sqrt(1. - 4. * p_.nu));
  p_.X2 = 1. - p_.X1;
  eob_nqc_setcoefs_spin202002(&spin);
  eob_nqc_setcoefs_nospin201602(&nospin);
  for (int k = 0; k < KMAX; k++) {
    many.a1[k] = 0.3 + 0.01 * k;
    many.a2[k] = -1.7 + 0.02 * k;
    many.a3[k] = 2.1 - 0.05 * k;
    many.activemode[k] = (k % 3 != 2);
  }
  many.maxk = 30;  // 31..34 active but above maxk
  for (int k = 31; k < KMAX; k++) many.activemode[k] = 1;
  const State plunge;
  // from the plunge out to r = 12, both signs of the momenta
  std::vector<State> states;
  for (int i = 0; i < 40; i++) {
    State st;
    st.r = plunge.r + 0.23 * i;
    st.Omega = std::pow(st.r, -1.5) * (1. + 0.01 * (i % 7));
    st.prstar = plunge.prstar * std::pow(plunge.r / st.r, 2.) * ((i % 5 == 4) ? -1. : 1.);
    st.ddotr = plunge.ddotr * std::pow(plunge.r / st.r, 3.) * ((i % 3 == 2) ? -1. : 1.);
    states.push_back(st);
  }
  for (NQCcoefs *c : {&spin, &nospin, &many}) {
    for (const auto &st : states) {
      Waveform_lm_t h{};
      NQCcoefs scratch = *c;
      eob_wav_hlmNQC(0.2, st.r, st.prstar, st.Omega, st.ddotr, &scratch, &h);
      NQCcoefs before;
      std::memcpy(&before, c, sizeof before);
      for (int k = 0; k < KMAX; k++) {
        const double a = eob_wav_hlmNQC_ampli(k, st.r, st.prstar, st.Omega, st.ddotr, c);
        EXPECT_EQ(std::memcmp(&a, &h.ampli[k], sizeof a), 0)
            << "k=" << k << " maxk=" << c->maxk << " r=" << st.r << ": " << a << " vs "
            << h.ampli[k];
      }
      EXPECT_EQ(std::memcmp(&before, c, sizeof before), 0);
    }
  }
  EXPECT_NE(eob_wav_hlmNQC_ampli(1, plunge.r, plunge.prstar, plunge.Omega, plunge.ddotr, &spin),
            1.);
  EXPECT_EQ(eob_wav_hlmNQC_ampli(33, plunge.r, plunge.prstar, plunge.Omega, plunge.ddotr, &many),
            1.);
}

// ---------------------------------------------------------------------------
// Fillers and the run's two tables
// ---------------------------------------------------------------------------

TEST_F(NQCTables, BothOptionsNoneLeaveBothTablesEmpty) {
  NQCcoefs flx, hlm;
  dirty(&flx);
  dirty(&hlm);
  NQCdata d{&flx, &hlm};
  p_.nqc_coefs_flx = NQC_FLX_NONE;
  p_.nqc_coefs_hlm = NQC_HLM_NONE;
  eob_nqc_setcoefs(&d);
  for (const NQCcoefs *c : {&flx, &hlm}) {
    EXPECT_EQ(c->add, 0);
    EXPECT_EQ(c->maxk, -1);
    EXPECT_EQ(nactive(*c), 0);
    for (int k = 0; k < KMAX; k++) {
      EXPECT_EQ(c->a1[k], 0.);
      EXPECT_EQ(c->b3[k], 0.);
      EXPECT_EQ(c->n[k][5], 0.);
    }
  }
}

// Which multipoles each option switches on, and the add flags.
TEST_F(NQCTables, OptionsSelectActiveModes) {
  struct Case {
    int flx, hlm;
    int flx_add, flx_maxk, flx_nactive;
    int hlm_add, hlm_maxk, hlm_nactive;
  } cases[] = {
      {NQC_FLX_NRFIT_NOSPIN_201602, NQC_HLM_NONE, 1, 4, 3, 0, -1, 0},
      {NQC_FLX_NRFIT_SPIN_202002, NQC_HLM_COMPUTE, 1, 1, 1, 1, -1, 0},
      {NQC_FLX_NONE, NQC_HLM_NRFIT_NOSPIN_201602, 0, -1, 0, 1, 4, 3},
      {NQC_FLX_NRFIT_NOSPIN_201602, NQC_HLM_NRFIT_SPIN_202002, 1, 4, 3, 1, 1, 1},
  };
  p_.nu = 0.2;
  p_.chi1 = 0.3;
  p_.chi2 = -0.1;
  p_.use_spins = 1;
  for (const Case &cs : cases) {
    NQCcoefs flx, hlm;
    dirty(&flx);
    dirty(&hlm);
    NQCdata d{&flx, &hlm};
    p_.nqc_coefs_flx = cs.flx;
    p_.nqc_coefs_hlm = cs.hlm;
    eob_nqc_setcoefs(&d);
    SCOPED_TRACE("flx=" + std::to_string(cs.flx) + " hlm=" + std::to_string(cs.hlm));
    EXPECT_EQ(flx.add, cs.flx_add);
    EXPECT_EQ(flx.maxk, cs.flx_maxk);
    EXPECT_EQ(nactive(flx), cs.flx_nactive);
    EXPECT_EQ(hlm.add, cs.hlm_add);
    EXPECT_EQ(hlm.maxk, cs.hlm_maxk);
    EXPECT_EQ(nactive(hlm), cs.hlm_nactive);
  }
}

TEST_F(NQCTables, NonSpinningFitsCorrect21_22_33Only) {
  p_.nu = 0.16;
  NQCcoefs c;
  dirty(&c);
  eob_nqc_setcoefs_nospin201602(&c);
  EXPECT_EQ(c.maxk, 4);
  EXPECT_EQ(c.add, 1);
  for (int k = 0; k < KMAX; k++) {
    const bool on = (k == 0 || k == 1 || k == 4);
    EXPECT_EQ(c.activemode[k], on ? 1 : 0) << "k=" << k;
    EXPECT_EQ(c.a3[k], 0.);
    EXPECT_EQ(c.b3[k], 0.);
    if (on) {
      EXPECT_NE(c.a1[k], 0.);
      EXPECT_NE(c.a2[k], 0.);
      EXPECT_NE(c.b1[k], 0.);
      EXPECT_NE(c.b2[k], 0.);
    } else {
      EXPECT_EQ(c.a1[k], 0.);
      EXPECT_EQ(c.b2[k], 0.);
    }
  }
}

// The spinning fit is switched off for extreme mass ratios and for large
// aligned spins at moderate mass ratios, and only there.
TEST_F(NQCTables, SpinningFitCutoffs) {
  struct Case {
    double nu, chi;
    bool on;
  } cases[] = {
      {0.25, 0.9, true},     // cut-offs apply only below nu = 0.13
      {0.08, 0.9, false},    // chi > 0.83 and nu < 0.09
      {0.08, 0.8, true},
      {0.12, 0.85, true},    // 0.83 < chi <= 0.87 needs nu < 0.09
      {0.12, 0.88, false},   // chi > 0.87 and nu < 0.13
      {0.14, 0.95, true},
      {0.002, 0.0, false},   // nu < 0.0025 whatever the spin
      {0.08, -0.95, true},   // anti-aligned spins are never cut
  };
  p_.use_spins = 1;
  for (const Case &cs : cases) {
    p_.nu = cs.nu;
    p_.chi1 = p_.chi2 = cs.chi;
    NQCcoefs c;
    dirty(&c);
    eob_nqc_setcoefs_spin202002(&c);
    SCOPED_TRACE("nu=" + std::to_string(cs.nu) + " chi=" + std::to_string(cs.chi));
    EXPECT_EQ(c.maxk, 1);
    EXPECT_EQ(c.add, 1);
    EXPECT_EQ(nactive(c), 1);
    EXPECT_EQ(c.activemode[1], 1);
    EXPECT_EQ(c.a3[1], 0.);
    EXPECT_EQ(c.b1[1], 0.);
    EXPECT_EQ(c.b2[1], 0.);
    EXPECT_EQ(c.b3[1], 0.);
    if (cs.on) {
      EXPECT_EQ(c.a1[1], get_a1_fit_22(cs.nu, cs.chi, cs.chi));
      EXPECT_EQ(c.a2[1], get_a2_fit_22(cs.nu, cs.chi, cs.chi));
      EXPECT_NE(c.a2[1], 0.);
    } else {
      EXPECT_EQ(c.a1[1], 0.);
      EXPECT_EQ(c.a2[1], 0.);
    }
  }
}

// The spinning (2,2) amplitude fits change formula at nu = 0.2485 (S
// against S / (X1^2 + X2^2)) and at nu = 0.16; the boundaries belong to the
// lower range. Reference values from an independent evaluation of the
// published rational forms (chi1 = 0.5, chi2 = 0.3).
TEST_F(NQCTables, SpinningFitBranches) {
  struct Case {
    double nu, a1, a2;
  } cases[] = {
      {0.24851, 0.05627493636173586, 1.893351119868248},     // near equal masses, in S
      {0.2485, 0.037788115548617385, 1.968573793432408},     // mid range, in S-hat
      {0.1600001, -0.019679171063417773, 1.9127806761048942},
      {0.16, -0.05165643668686432, 2.322239381581191},       // low range, nu-dependent p, q
      {0.1, -0.13135668763856, 2.3820614052689946},
  };
  p_.use_spins = 1;
  for (const Case &cs : cases) {
    EXPECT_NEAR(get_a1_fit_22(cs.nu, 0.5, 0.3), cs.a1, 1e-13) << "nu=" << cs.nu;
    EXPECT_NEAR(get_a2_fit_22(cs.nu, 0.5, 0.3), cs.a2, 1e-13) << "nu=" << cs.nu;
  }
}

TEST_F(NQCTables, FitsIgnoreSpinsWhenSpinsAreOff) {
  p_.use_spins = 0;
  for (double nu : {0.25, 0.2, 0.1}) {
    EXPECT_EQ(get_a1_fit_22(nu, 0.8, -0.4), get_a1_fit_22(nu, 0., 0.));
    EXPECT_EQ(get_a2_fit_22(nu, 0.8, -0.4), get_a2_fit_22(nu, 0., 0.));
  }
  // Equal masses: both non-spinning forms reduce to their leading constant.
  EXPECT_DOUBLE_EQ(get_a1_fit_22(0.25, 0., 0.), 0.070974);
  EXPECT_DOUBLE_EQ(get_a2_fit_22(0.25, 0., 0.), 1.315133);
}

// ---------------------------------------------------------------------------
// Coefficient files
// ---------------------------------------------------------------------------

class NQCFile : public NQCTables {
 protected:
  void SetUp() override {
    NQCTables::SetUp();
    ASSERT_FALSE(tmp_.path.empty());
    dir_ = tmp_.path;
  }
  std::string write(const std::string &name, const std::string &text) {
    const std::string path = dir_ + "/" + name;
    FILE *f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  }
  // Text of the fatal error raised by filling a table from `path`.
  static std::string fatal_text(const std::string &path) {
    NQCcoefs c{};
    return test_helpers::fatal_text([&] { eob_nqc_setcoefs_fromfile(&c, path.c_str()); });
  }

  test_helpers::TempDir tmp_{"nqc_tables"};
  std::string dir_;
};

TEST_F(NQCFile, RoundTrip) {
  const std::string path = write("coefs.txt",
                                 "# q=1.000000e+00 chizA=0 chizB=0\n"
                                 "# k l m a1 a2 a3 b1 b2 b3\n"
                                 "1 2 2 0.1 -1.25 3e-3 0.5 -0.75 1.5e+1\n"
                                 "\n"
                                 "4 3 3 -0.2 2.5 0 1.125 0 -2\n"
                                 "35 9 9 1 1 1 1 1 1\n"
                                 "-1 0 0 1 1 1 1 1 1\n");
  NQCcoefs c;
  dirty(&c);
  eob_nqc_setcoefs_fromfile(&c, path.c_str());
  EXPECT_EQ(c.add, 1);
  EXPECT_EQ(c.maxk, 4);
  EXPECT_EQ(nactive(c), 2);
  EXPECT_EQ(c.activemode[1], 1);
  EXPECT_EQ(c.activemode[4], 1);
  const double want1[6] = {0.1, -1.25, 3e-3, 0.5, -0.75, 15.};
  const double want4[6] = {-0.2, 2.5, 0., 1.125, 0., -2.};
  const double got1[6] = {c.a1[1], c.a2[1], c.a3[1], c.b1[1], c.b2[1], c.b3[1]};
  const double got4[6] = {c.a1[4], c.a2[4], c.a3[4], c.b1[4], c.b2[4], c.b3[4]};
  for (int j = 0; j < 6; j++) {
    EXPECT_EQ(got1[j], want1[j]);
    EXPECT_EQ(got4[j], want4[j]);
  }
  EXPECT_EQ(c.a1[0], 0.);  // not named: zero and inactive

  // Through the run's setup, into the waveform table only.
  NQCcoefs flx, hlm;
  NQCdata d{&flx, &hlm};
  p_.nqc_coefs_flx = NQC_FLX_NONE;
  p_.nqc_coefs_hlm = NQC_HLM_FROMFILE;
  std::snprintf(p_.nqc_coefs_hlm_file, STRLEN, "%s", path.c_str());
  eob_nqc_setcoefs(&d);
  EXPECT_EQ(flx.add, 0);
  EXPECT_EQ(flx.maxk, -1);
  EXPECT_EQ(hlm.maxk, 4);
  EXPECT_EQ(hlm.b3[1], 15.);
}

// At most 35 data lines are read, out-of-range indices included; a
// malformed line after the 35th is never parsed.
TEST_F(NQCFile, ReadsAtMost35DataLines) {
  std::string text = "# header\n-1 0 0 9 9 9 9 9 9\n";
  for (int k = 0; k < 34; k++) text += std::to_string(k) + " 0 0 1 2 3 4 5 6\n";
  text += "34 8 8 1 1 1 1 1 1\n";  // 36th data line: not read
  text += "garbage\n";
  const std::string path = write("long.txt", text);
  NQCcoefs c{};
  eob_nqc_setcoefs_fromfile(&c, path.c_str());
  EXPECT_EQ(c.maxk, 33);
  EXPECT_EQ(nactive(c), 34);
  EXPECT_EQ(c.activemode[34], 0);
  EXPECT_EQ(c.b3[33], 6.);
}

TEST_F(NQCFile, MalformedLineIsFatalAndNamesFileAndLine) {
  struct Case {
    const char *name, *text;
    const char *line;
  } cases[] = {
      // four coefficients, as in the file written at merger
      {"four.txt", "# header\n1 2 2 0.1 0.2 0.3 0.4\n", "line 2"},
      {"short.txt", "0 2 1 1 2 3 4 5 6\n1 2 2 1 2 3 4 5\n", "line 2"},
      {"text.txt", "0 2 1 1 2 3 4 5 6\n\n# ok\nk l m a1 a2 a3 b1 b2 b3\n", "line 4"},
      {"blankhash.txt", "  # indented comment is a data line\n", "line 1"},
  };
  for (const Case &cs : cases) {
    const std::string path = write(cs.name, cs.text);
    const std::string msg = fatal_text(path);
    SCOPED_TRACE(cs.name);
    EXPECT_NE(msg.find("Error: "), std::string::npos) << msg;
    EXPECT_NE(msg.find(path), std::string::npos) << msg;
    EXPECT_NE(msg.find(cs.line), std::string::npos) << msg;
  }
}

TEST_F(NQCFile, UnreadableFileIsFatal) {
  const std::string path = dir_ + "/missing.txt";
  const std::string msg = fatal_text(path);
  EXPECT_NE(msg.find("error opening file"), std::string::npos) << msg;
  EXPECT_NE(msg.find(path), std::string::npos) << msg;

  NQCcoefs flx{}, hlm{};
  NQCdata d{&flx, &hlm};
  p_.nqc_coefs_flx = NQC_FLX_FROMFILE;
  std::snprintf(p_.nqc_coefs_flx_file, STRLEN, "%s", path.c_str());
  EXPECT_THROW(eob_nqc_setcoefs(&d), FatalError);
}

// ---------------------------------------------------------------------------
// Legacy evaluator
// ---------------------------------------------------------------------------

TEST_F(NQCTables, LegacyNonSpinningAgreesWithTablePath) {
  struct Orbit {
    double r, prstar, Omega, ddotr;
  } orbits[] = {{2.9, -0.31, 0.16, -0.052}, {5.0, -0.05, 0.085, -0.004}, {1.8, -0.6, 0.2, 0.03}};
  for (double nu : {0.25, 0.2222, 0.1, 0.01}) {
    p_.nu = nu;
    NQCcoefs c{};
    eob_nqc_setcoefs_nospin201602(&c);
    for (const Orbit &o : orbits) {
      Waveform_lm_t a{}, b{};
      eob_wav_hlmNQC(nu, o.r, o.prstar, o.Omega, o.ddotr, &c, &a);
      eob_wav_hlmNQC_nospin201602(nu, o.r, o.prstar, o.Omega, o.ddotr, &b);
      for (int k = 0; k < KMAX; k++) {
        EXPECT_NEAR(a.ampli[k], b.ampli[k], 4 * kEps * std::fabs(a.ampli[k])) << nu << " " << k;
        EXPECT_NEAR(a.phase[k], b.phase[k], 4 * kEps * (1. + std::fabs(a.phase[k])))
            << nu << " " << k;
      }
      EXPECT_NE(b.ampli[0], 1.);
      EXPECT_NE(b.phase[4], 0.);
    }
  }
}

// The legacy evaluator takes nu from its argument, not from EOBPars.
TEST_F(NQCTables, LegacyUsesItsOwnNu) {
  State s;
  Waveform_lm_t a{}, b{};
  p_.nu = 0.25;
  eob_wav_hlmNQC_nospin201602(0.1, s.r, s.prstar, s.Omega, s.ddotr, &a);
  p_.nu = 0.05;
  eob_wav_hlmNQC_nospin201602(0.1, s.r, s.prstar, s.Omega, s.ddotr, &b);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(a.ampli[k], b.ampli[k]);
}

}  // namespace
