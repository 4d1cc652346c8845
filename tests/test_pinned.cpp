// Frozen values of the model, to guard refactoring: the resummed amplitudes
// of every multipole, the quasi-normal-mode, peak and remnant fits, and
// checksums of whole runs. They say nothing about correctness (the physics
// tests do); they say that nothing moved. The tables live in tests/pinned/,
// one row per value with its provenance; scripts/pin-values rewrites them
// from the current code, which is legitimate only for a deliberate change of
// the physics, explained in the commit.
//
// Built twice: as the test (tables compared bit for bit, each failure naming
// the row, the pinned and the current value and their relative difference),
// and with ORVALIS_PIN_VALUES_MAIN as the generator `pin_values`, which
// computes the same rows in the same order and prints what changed.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef ORVALIS_PIN_VALUES_MAIN
#include <gtest/gtest.h>
#endif

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Fits.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"
#include "internal/Ringdown.h"

namespace {

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

// One pinned scalar: a unique key, its value, where it comes from.
struct Row {
  std::string key;
  double value;
  std::string provenance;
};

// One pinned output array of a run: its length, a hash of all its bytes, a
// hash of each of kChunks consecutive blocks (to locate a drift) and the
// value at kSamples evenly spaced indices (to size it).
constexpr int kChunks = 16;
constexpr int kSamples = 16;
struct ArrayRow {
  std::string key;
  int size = 0;
  uint64_t hash = 0;
  uint64_t chunk[kChunks] = {};
  double sample[kSamples] = {};
  std::string provenance;
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  va_list ap, again;
  va_start(ap, f);
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, f, ap);
  va_end(ap);
  std::string s(n > 0 ? n : 0, '\0');
  std::vsnprintf(s.data(), s.size() + 1, f, again);
  va_end(again);
  return s;
}

// Shortest text that reads back as the same double.
std::string num(double v) {
  for (int p = 15; p <= 17; p++) {
    std::string s = fmt("%.*g", p, v);
    if (std::strtod(s.c_str(), nullptr) == v ||
        (std::isnan(v) && s.find("nan") != std::string::npos))
      return s;
  }
  return fmt("%.17g", v);
}

std::string lm(int k) { return fmt("l=%d m=%d", LINDEX[k], MINDEX[k]); }

// FNV-1a over bytes.
uint64_t fnv1a(const void *p, size_t n, uint64_t h = 14695981039346656037ull) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// Chunk j of an array of n values covers [chunk_begin(j), chunk_begin(j+1)).
int chunk_begin(int j, int n) { return (int)((long long)j * n / kChunks); }
int sample_index(int j, int n) {
  return n < 2 ? 0 : (int)((long long)j * (n - 1) / (kSamples - 1));
}

ArrayRow array_row(const std::string &key, const double *a, int n, const std::string &prov) {
  ArrayRow r;
  r.key = key;
  r.size = n;
  r.provenance = prov;
  r.hash = fnv1a(a, sizeof(double) * (size_t)n);
  for (int j = 0; j < kChunks; j++) {
    const int b = chunk_begin(j, n), e = chunk_begin(j + 1, n);
    r.chunk[j] = fnv1a(a + b, sizeof(double) * (size_t)(e - b));
  }
  for (int j = 0; j < kSamples; j++) r.sample[j] = n > 0 ? a[sample_index(j, n)] : 0.;
  return r;
}

// A table: scalar rows or array rows, written to tests/pinned/<name>.csv.
struct Table {
  std::string name;
  std::vector<Row> rows;
  std::vector<ArrayRow> arrays;
  std::string commit;  // of the code the values come from
  void add(const std::string &key, double v, const std::string &prov) {
    rows.push_back({key, v, prov + " @" + commit});
  }
  void add_array(const std::string &key, const double *a, int n, const std::string &prov) {
    arrays.push_back(array_row(key, a, n, prov + " @" + commit));
  }
};

// ---------------------------------------------------------------------------
// The pinned quantities
// ---------------------------------------------------------------------------

// Binaries at which the coefficient fits are pinned: equal and unequal
// masses, near the test-mass end, with spins of both signs.
struct Binary {
  double q, chi1, chi2;
  double nu() const { return q / ((1. + q) * (1. + q)); }
  double X1() const { return q / (1. + q); }
  double X2() const { return 1. / (1. + q); }
};
const Binary kBinaries[] = {
    {1., 0., 0.}, {1., 0.8, 0.8}, {3., 0.5, -0.3}, {8., -0.7, 0.2}, {20., 0.95, 0.}};

// The cases of the fits that read the spin switch: every binary above with
// spins on, and the non-spinning branch at a few mass ratios.
struct FitCase {
  Binary b;
  int use_spins;
  std::string tag() const;
};
std::vector<FitCase> fit_cases() {
  std::vector<FitCase> c;
  for (const Binary &b : kBinaries) c.push_back({b, 1});
  for (double q : {1., 3., 8., 20.}) c.push_back({{q, 0., 0.}, 0});
  return c;
}

// The fits read the spin switch of the run's parameter record: a zeroed
// record with only that switch set, for the lifetime of the object.
struct SpinSwitch {
  EOBParameters pars{};
  EOBParameters *saved;
  explicit SpinSwitch(int use_spins) : saved(EOBPars) {
    pars.use_spins = use_spins;
    EOBPars = &pars;
  }
  ~SpinSwitch() { EOBPars = saved; }
  SpinSwitch(const SpinSwitch &) = delete;
  SpinSwitch &operator=(const SpinSwitch &) = delete;
};

std::string bin_args(const Binary &b) {
  return fmt("nu, X1, X2 of q=%g, chi1=%g, chi2=%g", b.q, b.chi1, b.chi2);
}

// Resummed amplitudes rho_lm and f_lm of every multipole. The orbital
// families are polynomials (or Pade approximants) in x whose lowest
// coefficients b1(nu), b2(nu) dominate at small x and the highest at large
// x; x up to 4 amplifies the higher coefficients so that a slip in any
// digit that reaches double precision moves some row.
void amplitudes(Table &t) {
  // The orbital families follow nu without a parameter record; the spin
  // families call the orbital one through the run pointer.
  EOBParameters *saved_pars = EOBPars;
  eob_wav_flm_fn saved_flm = eob_wav_flm;
  EOBPars = nullptr;
  const double xs[] = {0.01, 0.1, 0.3, 1., 4.};
  const double nus[] = {0.25, 0.1875, 0.09, 0.01};
  struct Orbital {
    const char *name;
    eob_wav_flm_fn fn;
    const char *cite;
  } orbital[] = {
      {"flm_v1", eob_wav_flm_v1, "Damour, Iyer & Nagar 2009 App. C + 4PN/5PN test mass"},
      {"flm_HM", eob_wav_flm_HM, "Nagar et al. 2020 arXiv:2001.09082; Messina et al. 2018"},
  };
  for (const Orbital &o : orbital)
    for (double nu : nus)
      for (double x : xs) {
        double rho[KMAX], f[KMAX];
        o.fn(x, nu, rho, f);
        const std::string prov =
            fmt("eob_wav_%s(x=%g, nu=%s) [%s]", o.name, x, num(nu).c_str(), o.cite);
        for (int k = 0; k < KMAX; k++) {
          const std::string key =
              fmt("%s x=%g nu=%s %s", o.name, x, num(nu).c_str(), lm(k).c_str());
          t.add(key + " rho", rho[k], prov);
          t.add(key + " f", f[k], prov);
        }
      }

  struct Spin {
    const char *name;
    eob_wav_flm_s_fn fn;
    eob_wav_flm_fn orbital;
  } spin[] = {
      {"flm_s_SSLO", eob_wav_flm_s_SSLO, eob_wav_flm_v1},
      {"flm_s_SSNLO", eob_wav_flm_s_SSNLO, eob_wav_flm_v1},
      {"flm_s_HM", eob_wav_flm_s_HM, eob_wav_flm_HM},
  };
  const double xs_s[] = {0.05, 0.3};
  for (const Spin &s : spin) {
    eob_wav_flm = s.orbital;
    for (const Binary &b : kBinaries)
      for (int tidal = 0; tidal < 2; tidal++) {
        // tidal = 1: neutron-star quadrupoles C_Q = 5, 7, for two of the
        // spinning binaries
        if (tidal && !(&b == &kBinaries[1] || &b == &kBinaries[2])) continue;
        const double CQ1 = tidal ? 5. : 1., CQ2 = tidal ? 7. : 1.;
        for (double x : xs_s) {
          double rho[KMAX], f[KMAX];
          const double a1 = b.X1() * b.chi1, a2 = b.X2() * b.chi2;
          s.fn(x, b.nu(), b.X1(), b.X2(), b.chi1, b.chi2, a1, a2, CQ1, CQ2, tidal, rho, f);
          const std::string args = fmt("x=%g, %s, a_i=X_i chi_i, C_Q1=%g, C_Q2=%g, usetidal=%d", x,
                                       bin_args(b).c_str(), CQ1, CQ2, tidal);
          const std::string prov =
              fmt("eob_wav_%s(%s) [Damour & Nagar 2014; Nagar et al. 2016, 2020]", s.name,
                  args.c_str());
          for (int k = 0; k < KMAX; k++) {
            const std::string key = fmt("%s x=%g q=%g chi1=%g chi2=%g tidal=%d %s", s.name, x, b.q,
                                        b.chi1, b.chi2, tidal, lm(k).c_str());
            t.add(key + " rho", rho[k], prov);
            t.add(key + " f", f[k], prov);
          }
        }
      }
  }
  eob_wav_flm = saved_flm;
  EOBPars = saved_pars;
}

std::string FitCase::tag() const {
  return fmt("q=%g chi1=%g chi2=%g use_spins=%d", b.q, b.chi1, b.chi2, use_spins);
}

// A dynamics record holding only the binary, as the fits read it.
Dynamics binary_dynamics(const Binary &b, int use_spins) {
  Dynamics d{};
  d.nu = b.nu();
  d.q = b.q;
  d.X1 = b.X1();
  d.X2 = b.X2();
  d.chi1 = b.chi1;
  d.chi2 = b.chi2;
  d.a1 = d.X1 * b.chi1;
  d.a2 = d.X2 * b.chi2;
  d.use_spins = use_spins;
  return d;
}

void remnant_fits(Table &t) {
  for (const Binary &b : kBinaries) {
    // Healy & Lousto take the lighter body's spin first.
    double mass, spin;
    HealyBBHFitRemnant(b.chi2, b.chi1, b.q, &mass, &spin);
    const std::string hargs = fmt("chi1=%g, chi2=%g, q=%g", b.chi2, b.chi1, b.q);
    const std::string hprov =
        fmt("HealyBBHFitRemnant(%s) [Healy & Lousto 2017, arXiv:1610.09713, eqs. 14-15]",
            hargs.c_str());
    t.add(fmt("Healy q=%g chi1=%g chi2=%g mass", b.q, b.chi1, b.chi2), mass, hprov);
    t.add(fmt("Healy q=%g chi1=%g chi2=%g spin", b.q, b.chi1, b.chi2), spin, hprov);
    const std::string jprov = "[Jimenez-Forteza et al. 2017, arXiv:1611.00332, eqs. 3, 7, table I]";
    t.add(fmt("JimenezForteza q=%g chi1=%g chi2=%g mass", b.q, b.chi1, b.chi2),
          JimenezFortezaRemnantMass(b.nu(), b.X1(), b.X2(), b.chi1, b.chi2),
          fmt("JimenezFortezaRemnantMass(%s) %s", bin_args(b).c_str(), jprov.c_str()));
    t.add(fmt("JimenezForteza q=%g chi1=%g chi2=%g spin", b.q, b.chi1, b.chi2),
          JimenezFortezaRemnantSpin(b.nu(), b.X1(), b.X2(), b.chi1, b.chi2),
          fmt("JimenezFortezaRemnantSpin(%s) %s", bin_args(b).c_str(), jprov.c_str()));
  }
}

// Calibration fits of the potentials and the (2,2) NQC amplitude
// coefficients.
void calibration_fits(Table &t) {
  for (double nu : {0.25, 0.1875, 0.09876543209876543, 0.045351473922902494, 0.01}) {
    const std::string n = num(nu);
    t.add("a6c nu=" + n, eob_a6c_fit(nu),
          fmt("eob_a6c_fit(%s) [Nagar et al. 2018, arXiv:1806.01772]", n.c_str()));
    t.add("a6c_HM nu=" + n, eob_a6c_fit_HM(nu),
          fmt("eob_a6c_fit_HM(%s) [Nagar et al. 2020, arXiv:2001.09082]", n.c_str()));
    t.add("a6c_ecc nu=" + n, eob_a6c_fit_ecc(nu),
          fmt("eob_a6c_fit_ecc(%s) [Chiaramello & Nagar 2020, arXiv:2001.11736]", n.c_str()));
  }
  for (const Binary &b : kBinaries) {
    const double nu = b.nu(), a1 = b.X1() * b.chi1, a2 = b.X2() * b.chi2;
    const std::string n = num(nu), a = fmt("a1=%s, a2=%s", num(a1).c_str(), num(a2).c_str());
    t.add(fmt("c3 q=%g chi1=%g chi2=%g", b.q, b.chi1, b.chi2), eob_c3_fit_global(nu, a1, a2),
          fmt("eob_c3_fit_global(nu=%s, %s) [Nagar et al. 2018]", n.c_str(), a.c_str()));
    t.add(fmt("c3_HM q=%g chi1=%g chi2=%g", b.q, b.chi1, b.chi2), eob_c3_fit_HM(nu, a1, a2),
          fmt("eob_c3_fit_HM(nu=%s, %s) [Nagar et al. 2020]", n.c_str(), a.c_str()));
    t.add(fmt("c3_ecc q=%g chi1=%g chi2=%g", b.q, b.chi1, b.chi2), eob_c3_fit_ecc(nu, a1, a2),
          fmt("eob_c3_fit_ecc(nu=%s, %s) [Chiaramello & Nagar 2020]", n.c_str(), a.c_str()));
  }
  for (const FitCase &c : fit_cases()) {
    SpinSwitch sw(c.use_spins);
    const Binary &b = c.b;
    const std::string args = fmt("nu=%s, chi1=%g, chi2=%g; use_spins=%d", num(b.nu()).c_str(),
                                 b.chi1, b.chi2, c.use_spins);
    const char *cite = "[Nagar et al. 2020, arXiv:2001.09082]";
    t.add("nqc a1_22 " + c.tag(), get_a1_fit_22(b.nu(), b.chi1, b.chi2),
          fmt("get_a1_fit_22(%s) %s", args.c_str(), cite));
    t.add("nqc a2_22 " + c.tag(), get_a2_fit_22(b.nu(), b.chi1, b.chi2),
          fmt("get_a2_fit_22(%s) %s", args.c_str(), cite));
  }
}

// Kerr fundamental modes in the remnant spin, and the ringdown template
// coefficients of both families per multipole.
void qnm_fits(Table &t) {
  for (double af : {-0.9, -0.3, 0., 0.3, 0.69, 0.95}) {
    double a21[KMAX], a1[KMAX], w1[KMAX];
    QNM_coefs(af, a21, a1, w1);
    const std::string prov =
        fmt("QNM_coefs(af=%g) [rational fits to Berti, Cardoso & Will 2006, gr-qc/0512160]", af);
    for (int k = 0; k < KMAX; k++) {
      if (a21[k] == 0. && a1[k] == 0. && w1[k] == 0.) continue;
      t.add(fmt("QNM af=%g %s alpha21", af, lm(k).c_str()), a21[k], prov);
      t.add(fmt("QNM af=%g %s alpha1", af, lm(k).c_str()), a1[k], prov);
      t.add(fmt("QNM af=%g %s omega1", af, lm(k).c_str()), w1[k], prov);
    }
  }
  struct Family {
    const char *name;
    decltype(&QNMHybridFitCab_HM) fn;
  } fam[] = {{"QNMHybridFitCab_HM", QNMHybridFitCab_HM}, {"QNMHybridFitCab", QNMHybridFitCab}};
  const char *names[] = {"c1A",   "c2A",   "c3A",   "c4A",    "c1phi",
                         "c2phi", "c3phi", "c4phi", "sigmar", "sigmai"};
  for (const Family &f : fam)
    for (const FitCase &fc : fit_cases()) {
      SpinSwitch sw(fc.use_spins);
      const Binary &b = fc.b;
      // the remnant as the run computes it
      const double nu = b.nu(), X1 = b.X1(), X2 = b.X2();
      const double Mbh = JimenezFortezaRemnantMass(nu, X1, X2, b.chi1, b.chi2);
      const double abh = JimenezFortezaRemnantSpin(nu, X1, X2, b.chi1, b.chi2);
      const double aK = X1 * b.chi1 + X2 * b.chi2;
      double c[10][KMAX];
      f.fn(nu, X1, X2, b.chi1, b.chi2, aK, Mbh, abh, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
           c[8], c[9]);
      const std::string prov =
          fmt("%s(%s, aK=X1 chi1+X2 chi2, Mbh, abh=Jimenez-Forteza fits; use_spins=%d) [Damour & "
              "Nagar 2014 arXiv:1406.0401; Nagar et al. 2019-2020 arXiv:1904.09550, 2001.09082]",
              f.name, bin_args(b).c_str(), fc.use_spins);
      for (int k = 0; k < KMAX; k++) {
        bool any = false;
        for (int j = 0; j < 10; j++) any = any || c[j][k] != 0.;
        if (!any) continue;
        for (int j = 0; j < 10; j++)
          t.add(fmt("%s %s %s %s", f.name, fc.tag().c_str(), lm(k).c_str(), names[j]), c[j][k],
                prov);
      }
    }
}

// Peak targets of the NQC step and the peak delays of the multipoles.
void peak_fits(Table &t) {
  for (const FitCase &fc : fit_cases()) {
    const Binary &b = fc.b;
    const int use_spins = fc.use_spins;
    SpinSwitch sw(use_spins);
    Dynamics d = binary_dynamics(b, use_spins);
    const std::string tag = fc.tag();
    const std::string args = fmt("dyn{%s, use_spins=%d}", bin_args(b).c_str(), use_spins);
    const char *cite =
        "[Nagar et al. 2020 arXiv:2001.09082; Riemenschneider et al. 2021 arXiv:2104.07533]";
    double A, dA, w, dw;
    eob_nqc_point(&d, &A, &dA, &w, &dw);
    const std::string p22 = fmt("eob_nqc_point(%s) %s", args.c_str(), cite);
    t.add("nqc_point " + tag + " A", A, p22);
    t.add("nqc_point " + tag + " dA", dA, p22);
    t.add("nqc_point " + tag + " omg", w, p22);
    t.add("nqc_point " + tag + " domg", dw, p22);

    // entries the HM targets leave alone stay NaN and are not pinned
    double vA[KMAX], vdA[KMAX], vw[KMAX], vdw[KMAX];
    for (int k = 0; k < KMAX; k++) vA[k] = vdA[k] = vw[k] = vdw[k] = NAN;
    eob_nqc_point_HM(&d, vA, vdA, vw, vdw);
    const std::string phm = fmt("eob_nqc_point_HM(%s) %s", args.c_str(), cite);
    const double *v[] = {vA, vdA, vw, vdw};
    const char *vn[] = {"A", "dA", "omg", "domg"};
    for (int k = 0; k < KMAX; k++)
      for (int j = 0; j < 4; j++)
        if (!std::isnan(v[j][k]))
          t.add(fmt("nqc_point_HM %s %s %s", tag.c_str(), lm(k).c_str(), vn[j]), v[j][k], phm);

    double Dt[KMAX];
    eob_nqc_deltat_lm(&d, Dt);
    const std::string pdt =
        fmt("eob_nqc_deltat_lm(%s) [Nagar et al. 2020 arXiv:2001.09082]", args.c_str());
    for (int k = 0; k < KMAX; k++)
      if (Dt[k] != 0.) t.add(fmt("deltat_lm %s %s", tag.c_str(), lm(k).c_str()), Dt[k], pdt);
    t.add("nqc_timeshift " + tag, eob_nqc_timeshift(b.nu(), b.chi1),
          fmt("eob_nqc_timeshift(nu=%s, chi1=%g)", num(b.nu()).c_str(), b.chi1));
  }
}

// ---------------------------------------------------------------------------
// Whole runs
// ---------------------------------------------------------------------------

// One configured run: defaults of `choice`, the case's changes, the model
// configuration and EOBRun; the records live as long as the object.
using test_helpers::ModelRun;

using test_helpers::all_modes;
using test_helpers::set_modes;

struct RunCase {
  const char *table;  // the file that pins it
  const char *name;
  int choice;
  const char *settings;  // the changes to the defaults, as text
  std::function<void(EOBParameters *)> set;
};

// Short runs (high initial frequency) over the families of the model.
const std::vector<RunCase> &run_cases() {
  static const std::vector<RunCase> cases = {
      {"runs_bbh", "bbh_q1", DEFAULT_PARS_BBH, "defaults", [](EOBParameters *) {}},
      {"runs_bbh", "bbh_q3_spins_allmodes", DEFAULT_PARS_BBH,
       "q=3 chi1=0.6 chi2=-0.4 all modes M=30 f0=30Hz distance=100 inclination=0.7 "
       "coalescence_angle=0.3 polarization=0.2",
       [](EOBParameters *p) {
         p->q = 3.;
         p->chi1 = 0.6;
         p->chi2 = -0.4;
         all_modes(p);
         p->use_geometric_units = 0;
         p->M = 30.;
         p->initial_frequency = 30.;
         p->distance = 100.;
         p->inclination = 0.7;
         p->coalescence_angle = 0.3;
         p->polarization = 0.2;
       }},
      {"runs_bbh", "bbh_q2_22family", DEFAULT_PARS_BBH,
       "q=2 chi1=0.3 chi2=0.1 use_flm=SSNLO centrifugal_radius=NNLO "
       "nqc_coefs_hlm=NRFIT_SPIN_202002 f0=0.008",
       [](EOBParameters *p) {
         p->q = 2.;
         p->chi1 = 0.3;
         p->chi2 = 0.1;
         p->use_flm = USEFLM_SSNLO;
         p->centrifugal_radius = CENTRAD_NNLO;
         p->nqc_coefs_hlm = NQC_HLM_NRFIT_SPIN_202002;
         p->initial_frequency = 0.008;
       }},
      {"runs_matter_ecc_hyp", "bns_tidal", DEFAULT_PARS_BNS,
       "q=1.2 chi1=0.05 chi2=-0.05 LambdaAl2=400 LambdaBl2=300 modes (2,1),(2,2),(3,3) f0=0.008",
       [](EOBParameters *p) {
         p->q = 1.2;
         p->chi1 = 0.05;
         p->chi2 = -0.05;
         p->LambdaAl2 = 400.;
         p->LambdaBl2 = 300.;
         set_modes(p, {0, 1, 4});
         p->initial_frequency = 0.008;
       }},
      {"runs_matter_ecc_hyp", "bhns", DEFAULT_PARS_BBH,
       "q=5 chi1=0.3 LambdaBl2=400 use_tidal=VESTRA_BHNS use_flm=SSNLO nqc=NO "
       "centrifugal_radius=NNLO "
       "lambda234 fits=YAGI13 f0=0.01",
       [](EOBParameters *p) {
         p->q = 5.;
         p->chi1 = 0.3;
         p->LambdaBl2 = 400.;
         p->use_tidal = TIDES_VESTRA_BHNS;
         p->use_flm = USEFLM_SSNLO;
         p->nqc = NQC_NO;
         p->nqc_coefs_flx = NQC_FLX_NONE;
         p->nqc_coefs_hlm = NQC_HLM_NONE;
         p->centrifugal_radius = CENTRAD_NNLO;
         p->use_lambda234_fits = Lambda234_fits_YAGI13;
         p->initial_frequency = 0.01;
       }},
      {"runs_matter_ecc_hyp", "eccentric", DEFAULT_PARS_BBH,
       "ecc=0.2 q=2 chi1=0.2 modes (2,2),(3,3),(4,4) f0=0.008",
       [](EOBParameters *p) {
         p->ecc = 0.2;
         p->q = 2.;
         p->chi1 = 0.2;
         set_modes(p, {1, 4, 8});
         p->initial_frequency = 0.008;
       }},
      {"runs_matter_ecc_hyp", "hyperbolic", DEFAULT_PARS_BBH,
       "r_hyp=100 H_hyp=1.0001 j_hyp=3.5 modes (2,1),(2,2)",
       [](EOBParameters *p) {
         p->r_hyp = 100.;
         p->H_hyp = 1.0001;
         p->j_hyp = 3.5;
         set_modes(p, {0, 1});
       }},
      {"runs_fd", "fd_22", DEFAULT_PARS_BBH,
       "domain=FD_22 q=1.5 chi1=-0.2 srate_interp=0.4 df=2e-4 f0=0.006",
       [](EOBParameters *p) {
         p->domain = DOMAIN_FD_22;
         p->q = 1.5;
         p->chi1 = -0.2;
         p->srate_interp = 0.4;
         p->df = 2e-4;
         p->initial_frequency = 0.006;
       }},
      {"runs_fd", "fd_hm", DEFAULT_PARS_BBH,
       "domain=FD_HM q=2 chi2=0.5 modes (2,1),(2,2),(3,3),(4,4) M=40 f0=20Hz df=0.25 "
       "srate_interp=2048 tc=0.01 inclination=1",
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
       }},
  };
  return cases;
}

void run_arrays(Table &t, const RunCase &c, const std::string &prov) {
  ModelRun run(c.set, c.choice);
  const std::string n = c.name;
  const double status = run.status;
  t.add_array(n + " status", &status, 1, prov);
  if (const Waveform *h = run.out.hpc) {
    t.add_array(n + " hpc time", h->time, h->size, prov);
    t.add_array(n + " hpc real", h->real, h->size, prov);
    t.add_array(n + " hpc imag", h->imag, h->size, prov);
  }
  if (const Waveform_lm *h = run.out.hmodes) {
    t.add_array(n + " hlm time", h->time, h->size, prov);
    for (int k = 0; k < KMAX; k++)
      if (h->kmask[k]) {
        t.add_array(n + " hlm " + lm(k) + " ampli", h->ampli[k], h->size, prov);
        t.add_array(n + " hlm " + lm(k) + " phase", h->phase[k], h->size, prov);
      }
  }
  if (const WaveformFD *h = run.out.hfpc) {
    t.add_array(n + " hfpc freq", h->freq, h->size, prov);
    t.add_array(n + " hfpc preal", h->preal, h->size, prov);
    t.add_array(n + " hfpc pimag", h->pimag, h->size, prov);
    t.add_array(n + " hfpc creal", h->creal, h->size, prov);
    t.add_array(n + " hfpc cimag", h->cimag, h->size, prov);
  }
  if (const WaveformFD_lm *h = run.out.hfmodes) {
    t.add_array(n + " hflm freq", h->freq, h->size, prov);
    for (int k = 0; k < KMAX; k++)
      if (h->kmask[k]) {
        t.add_array(n + " hflm " + lm(k) + " ampli", h->ampli[k], h->size, prov);
        t.add_array(n + " hflm " + lm(k) + " phase", h->phase[k], h->size, prov);
      }
  }
  if (const Dynamics *d = run.out.dyn) {
    t.add_array(n + " dyn t", d->time, d->size, prov);
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++)
      t.add_array(n + " dyn " + eob_var[v], d->data[v], d->size, prov);
  }
  // the remnant and the radii the run settled on
  const double scalars[] = {EOBPars->Mbhf, EOBPars->abhf, EOBPars->r0, EOBPars->rLR, EOBPars->rLSO};
  const char *names[] = {"Mbhf", "abhf", "r0", "rLR", "rLSO"};
  for (int j = 0; j < 5; j++) t.add_array(n + " " + names[j], &scalars[j], 1, prov);
}

void runs(Table &t) {
  for (const RunCase &c : run_cases()) {
    if (t.name != c.table) continue;
    const char *def = c.choice == DEFAULT_PARS_BNS ? "BNS" : "BBH";
    run_arrays(t, c, fmt("EOBRun(defaults %s; %s)", def, c.settings));
  }
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Rows are `key,value,provenance` or, for arrays,
// `key,size,hash,chunk hashes,samples,provenance`; a key or provenance
// holding a comma is quoted. The value reads back bit for bit.
std::string csv_field(const std::string &s) {
  if (s.find_first_of(",\"") == std::string::npos) return s;
  std::string q = "\"";
  for (char ch : s) q += (ch == '"') ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

std::vector<std::string> csv_split(const std::string &line) {
  std::vector<std::string> f(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    const char ch = line[i];
    if (quoted) {
      if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        f.back() += '"';
        i++;
      } else if (ch == '"') {
        quoted = false;
      } else {
        f.back() += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      f.emplace_back();
    } else {
      f.back() += ch;
    }
  }
  return f;
}

std::string hex(uint64_t h) { return fmt("%016" PRIx64, h); }

std::string table_text(const Table &t) {
  std::ostringstream o;
  if (t.arrays.empty()) {
    o << "key,value,provenance\n";
    for (const Row &r : t.rows)
      o << csv_field(r.key) << ',' << num(r.value) << ',' << csv_field(r.provenance) << '\n';
  } else {
    o << "key,size,hash,chunk_hashes,samples,provenance\n";
    for (const ArrayRow &r : t.arrays) {
      o << csv_field(r.key) << ',' << r.size << ',' << hex(r.hash) << ',';
      for (int j = 0; j < kChunks; j++) o << (j ? " " : "") << hex(r.chunk[j]);
      o << ',';
      for (int j = 0; j < kSamples; j++) o << (j ? " " : "") << num(r.sample[j]);
      o << ',' << csv_field(r.provenance) << '\n';
    }
  }
  return o.str();
}

std::string pinned_path(const std::string &dir, const std::string &name) {
  return dir + "/tests/pinned/" + name + ".csv";
}

// Reads a table back; false if the file is missing.
bool read_table(const std::string &path, Table &t, std::string &error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  std::getline(in, line);
  const bool arrays = line.rfind("key,size,", 0) == 0;
  int lineno = 1;
  while (std::getline(in, line)) {
    lineno++;
    if (line.empty()) continue;
    const std::vector<std::string> f = csv_split(line);
    if (!arrays && f.size() == 3) {
      t.rows.push_back({f[0], std::strtod(f[1].c_str(), nullptr), f[2]});
    } else if (arrays && f.size() == 6) {
      ArrayRow r;
      r.key = f[0];
      r.size = std::atoi(f[1].c_str());
      r.hash = std::strtoull(f[2].c_str(), nullptr, 16);
      std::istringstream ch(f[3]), sa(f[4]);
      for (int j = 0; j < kChunks; j++) {
        std::string w;
        ch >> w;
        r.chunk[j] = std::strtoull(w.c_str(), nullptr, 16);
      }
      for (int j = 0; j < kSamples; j++) {
        std::string w;
        sa >> w;
        r.sample[j] = std::strtod(w.c_str(), nullptr);
      }
      r.provenance = f[5];
      t.arrays.push_back(r);
    } else {
      error = fmt("%s:%d: malformed row", path.c_str(), lineno);
      return false;
    }
  }
  return true;
}

double rel_diff(double a, double b, double scale) {
  if (a == b || (std::isnan(a) && std::isnan(b))) return 0.;
  const double s = std::fmax(std::fabs(scale), std::fmax(std::fabs(a), std::fabs(b)));
  return s > 0. ? std::fabs(a - b) / s : INFINITY;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every difference between a pinned table and the current values, one line
// each (empty: identical). Scalars are compared bit for bit; arrays by
// length and hashes, with the first drifting block and the largest sampled
// difference relative to the array's largest sample.
std::vector<std::string> compare(const Table &pinned, const Table &now) {
  std::vector<std::string> out;
  std::map<std::string, const Row *> prow;
  std::map<std::string, const ArrayRow *> parr;
  for (const Row &r : pinned.rows) prow[r.key] = &r;
  for (const ArrayRow &r : pinned.arrays) parr[r.key] = &r;
  std::map<std::string, bool> seen;
  for (const Row &r : now.rows) {
    if (seen.count(r.key)) out.push_back(fmt("key \"%s\" is produced twice", r.key.c_str()));
    seen[r.key] = true;
    auto it = prow.find(r.key);
    if (it == prow.end()) {
      out.push_back(fmt("new row \"%s\" = %s (not pinned)", r.key.c_str(), num(r.value).c_str()));
    } else if (!same_bits(it->second->value, r.value)) {
      out.push_back(fmt("\"%s\": pinned %s, now %s (rel. diff %.2e)  from %s", r.key.c_str(),
                        num(it->second->value).c_str(), num(r.value).c_str(),
                        rel_diff(it->second->value, r.value, 0.), it->second->provenance.c_str()));
    }
  }
  for (const ArrayRow &r : now.arrays) {
    if (seen.count(r.key)) out.push_back(fmt("key \"%s\" is produced twice", r.key.c_str()));
    seen[r.key] = true;
    auto it = parr.find(r.key);
    if (it == parr.end()) {
      out.push_back(fmt("new array \"%s\" of %d values (not pinned)", r.key.c_str(), r.size));
      continue;
    }
    const ArrayRow &p = *it->second;
    bool same_samples = true;
    for (int j = 0; j < kSamples; j++)
      same_samples = same_samples && same_bits(p.sample[j], r.sample[j]);
    if (p.size == r.size && p.hash == r.hash && same_samples) continue;
    std::string msg = fmt("\"%s\":", r.key.c_str());
    if (p.size != r.size) msg += fmt(" length pinned %d, now %d;", p.size, r.size);
    int chunk = -1;
    for (int j = 0; j < kChunks && chunk < 0; j++)
      if (p.chunk[j] != r.chunk[j]) chunk = j;
    if (p.size == r.size && chunk >= 0)
      msg += fmt(" first drift in samples [%d, %d);", chunk_begin(chunk, r.size),
                 chunk_begin(chunk + 1, r.size));
    double scale = 0., worst = 0.;
    int jworst = -1;
    for (int j = 0; j < kSamples; j++) scale = std::fmax(scale, std::fabs(p.sample[j]));
    for (int j = 0; j < kSamples; j++) {
      const double d = rel_diff(p.sample[j], r.sample[j], scale);
      if (d > worst || (jworst < 0 && !same_bits(p.sample[j], r.sample[j]))) {
        worst = d;
        jworst = j;
      }
    }
    if (jworst >= 0)
      msg +=
          fmt(" largest sampled difference at index %d (of the pinned length): pinned %s, now %s, "
              "%.2e of the largest sample;",
              sample_index(jworst, p.size), num(p.sample[jworst]).c_str(),
              num(r.sample[jworst]).c_str(), worst);
    else
      msg += " sampled values equal, bytes differ between them;";
    if (worst > 1e-15) msg += " beyond 1e-15;";
    out.push_back(msg + "  from " + p.provenance);
  }
  for (const Row &r : pinned.rows)
    if (!seen.count(r.key))
      out.push_back(fmt("pinned row \"%s\" is no longer produced", r.key.c_str()));
  for (const ArrayRow &r : pinned.arrays)
    if (!seen.count(r.key))
      out.push_back(fmt("pinned array \"%s\" is no longer produced", r.key.c_str()));
  return out;
}

// The tables, in the order the generator writes them. Runs are split in
// three tables so that each test process stays short.
struct TableSpec {
  const char *name;
  std::function<void(Table &)> fill;
};
const std::vector<TableSpec> &table_specs() {
  static const std::vector<TableSpec> specs = {
      {"amplitudes", amplitudes},
      {"remnant_fits", remnant_fits},
      {"calibration_fits", calibration_fits},
      {"qnm_fits", qnm_fits},
      {"peak_fits", peak_fits},
      {"runs_bbh", runs},
      {"runs_matter_ecc_hyp", runs},
      {"runs_fd", runs},
  };
  return specs;
}

Table compute(const TableSpec &s, const std::string &commit) {
  Table t;
  t.name = s.name;
  t.commit = commit;
  s.fill(t);
  return t;
}

}  // namespace

#ifndef ORVALIS_PIN_VALUES_MAIN

namespace {

void expect_pinned(const char *name) {
  for (const TableSpec &s : table_specs()) {
    if (std::string(s.name) != name) continue;
    Table pinned;
    std::string error;
    const std::string path = pinned_path(ORVALIS_SOURCE_DIR, name);
    ASSERT_TRUE(read_table(path, pinned, error)) << error << " (scripts/pin-values writes it)";
    const Table now = compute(s, "");
    const std::vector<std::string> diffs = compare(pinned, now);
    std::string all;
    for (size_t i = 0; i < diffs.size() && i < 40; i++) all += "  " + diffs[i] + "\n";
    if (diffs.size() > 40) all += fmt("  ... and %zu more\n", diffs.size() - 40);
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " difference(s) against " << path << ":\n" << all;
    return;
  }
  FAIL() << "no table " << name;
}

}  // namespace

TEST(Pinned, ResummedAmplitudes) { expect_pinned("amplitudes"); }
TEST(Pinned, RemnantFits) { expect_pinned("remnant_fits"); }
TEST(Pinned, CalibrationFits) { expect_pinned("calibration_fits"); }
TEST(Pinned, QuasiNormalModeAndRingdownFits) { expect_pinned("qnm_fits"); }
TEST(Pinned, PeakFits) { expect_pinned("peak_fits"); }
TEST(Pinned, BinaryBlackHoleRuns) { expect_pinned("runs_bbh"); }
TEST(Pinned, MatterEccentricAndHyperbolicRuns) { expect_pinned("runs_matter_ecc_hyp"); }
TEST(Pinned, FrequencyDomainRuns) { expect_pinned("runs_fd"); }

TEST(Pinned, EveryRunCaseBelongsToATable) {
  for (const RunCase &c : run_cases()) {
    bool found = false;
    for (const TableSpec &s : table_specs()) found = found || c.table == std::string(s.name);
    EXPECT_TRUE(found) << c.name << " names the unknown table " << c.table;
  }
}

// The comparison itself: a drift in one value is reported with its place.
TEST(Pinned, ComparisonLocatesADrift) {
  std::vector<double> a(1000);
  for (int i = 0; i < 1000; i++) a[i] = std::sin(0.01 * i);
  Table p, n;
  p.add_array("x", a.data(), 1000, "test");
  p.add("s", 1.5, "test");
  a[700] = std::nextafter(a[700], 2.);
  n.add_array("x", a.data(), 1000, "test");
  n.add("s", std::nextafter(1.5, 2.), "test");
  const std::vector<std::string> d = compare(p, n);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NE(d[0].find("\"s\": pinned 1.5, now 1.5000000000000002"), std::string::npos) << d[0];
  EXPECT_NE(d[1].find("first drift in samples [687, 750)"), std::string::npos) << d[1];
  // and both kinds of table read back bit for bit
  const std::string path = ::testing::TempDir() + "pinned_roundtrip.csv";
  std::string error;
  std::ofstream(path) << table_text(n);
  Table arrays;
  ASSERT_TRUE(read_table(path, arrays, error)) << error;
  Table only;
  only.arrays = n.arrays;
  EXPECT_TRUE(compare(only, arrays).empty());
  Table back;
  Table scalars;
  scalars.add("k,\"quoted\"", -0.1 / 3., "p, with comma");
  std::ofstream(path) << table_text(scalars);
  ASSERT_TRUE(read_table(path, back, error)) << error;
  ASSERT_EQ(back.rows.size(), 1u);
  EXPECT_EQ(back.rows[0].key, "k,\"quoted\"");
  EXPECT_TRUE(same_bits(back.rows[0].value, -0.1 / 3.));
  EXPECT_TRUE(compare(scalars, back).empty());
  std::remove(path.c_str());
}

#else  // the generator

// pin_values SOURCE_DIR [COMMIT] [TABLE...]: rewrites the tables (all, or
// the named ones) of SOURCE_DIR/tests/pinned from the current code and
// prints, per table, what changed against the previous file.
int main(int argc, char **argv) {
  gsl_errors_install();
  if (argc < 2) {
    std::fprintf(stderr, "usage: pin_values SOURCE_DIR [COMMIT] [TABLE...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string commit = argc > 2 ? argv[2] : "unknown";
  std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);
  int changed = 0;
  try {
    for (const TableSpec &s : table_specs()) {
      if (!only.empty() && std::find(only.begin(), only.end(), s.name) == only.end()) continue;
      const std::string path = pinned_path(dir, s.name);
      const Table now = compute(s, commit);
      Table old;
      std::string error;
      const bool had = read_table(path, old, error);
      const std::vector<std::string> diffs = had ? compare(old, now) : std::vector<std::string>{};
      const std::string text = table_text(now);
      std::string tmp = path + ".tmp";
      {
        std::ofstream out(tmp);
        out << text;
        out.close();
        if (!out) {
          std::fprintf(stderr, "pin_values: cannot write %s\n", tmp.c_str());
          return 1;
        }
      }
      if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "pin_values: cannot replace %s\n", path.c_str());
        return 1;
      }
      const size_t n = now.rows.size() + now.arrays.size();
      if (!had)
        std::printf("%s: new, %zu rows\n", s.name, n);
      else if (diffs.empty())
        std::printf("%s: %zu rows, unchanged\n", s.name, n);
      else
        std::printf("%s: %zu rows, %zu changed:\n", s.name, n, diffs.size());
      for (const std::string &d : diffs) std::printf("  %s\n", d.c_str());
      changed += (int)diffs.size();
    }
  } catch (const FatalError &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

#endif
