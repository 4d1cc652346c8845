// Parameter record, its default sets, and the keyed parameter database with
// its file format: merge rules, option names, read-back, the written copy
// "params.txt", the installation's default file, and the limits of the
// fixed-size fields.
#include <libconfig.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orvalis.h"
#include "internal/Keys.h"
#include "test_helpers.h"
#include "internal/Dynamics.h"
#include "internal/Fits.h"
#include "internal/Multipoles.h"
#include "internal/Pars.h"
#include "internal/Ringdown.h"

// The database handle lives in the parameter area; the tests read it to
// compare whole databases.
extern thread_local config_t *cf;
// Refers to the setting the par_add functions created last. The declaration must stay thread_local
// like the definition, because a plain extern would name a different kind of storage.
extern thread_local config_setting_t *csetting;

namespace {

using test_helpers::expect_fatal;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// Every field of the record, so that "nothing else changed" is checked in
// full.
#define DOUBLE_FIELDS(X)                                                                   \
  X(M) X(nu) X(q) X(X1) X(X2) X(chi1) X(chi2) X(S1) X(S2) X(S) X(Sstar) X(a1) X(a2) X(aK)  \
  X(aK2) X(ecc) X(r_hyp) X(H_hyp) X(j_hyp) X(C_Q1) X(C_Q2) X(C_Oct1) X(C_Oct2) X(C_Hex1)   \
  X(C_Hex2) X(a6c) X(cN3LO) X(rLR) X(rLSO) X(LambdaAl2) X(LambdaAl3) X(LambdaAl4)          \
  X(LambdaBl2) X(LambdaBl3) X(LambdaBl4) X(SigmaAl2) X(SigmaBl2) X(kapA2) X(kapA3)         \
  X(kapA4) X(kapB2) X(kapB3) X(kapB4) X(kapT2) X(kapT3) X(kapT4) X(japA2) X(japA3)         \
  X(japA4) X(japB2) X(japB3) X(japB4) X(japT2) X(japT3) X(japT4) X(khatA2) X(khatB2)       \
  X(bar_alph2_1) X(bar_alph2_2) X(bar_alph3_1) X(bar_alph3_2) X(bar_alph2j_1) X(kapA2j)    \
  X(kapB2j) X(kapT2j) X(rLR_tidal) X(pGSF_tidal) X(Mbhf) X(abhf) X(r0)                     \
  X(initial_frequency) X(distance) X(inclination) X(polarization) X(coalescence_angle)     \
  X(dt_merger_interp) X(dt_interp) X(srate_interp) X(postadiabatic_dynamics_rmin) X(srate) \
  X(dt) X(ode_abstol) X(ode_reltol) X(ode_tmax) X(delta_t0_sigmoid_NQC)                    \
  X(alpha_sigmoid_NQC) X(delta_t0_sigmoid_Newt) X(alpha_sigmoid_Newt) X(df) X(tc)
// The entries are pasted after "a." and "b.", so an array element such as firstcall[0] works as
// well as a plain member. A field added to the record has to be entered in one of these two lists,
// otherwise the comparisons pass without looking at it. The path strings and the index lists are
// compared separately.
#define INT_FIELDS(X)                                                                       \
  X(use_tidal) X(use_spins) X(use_tidal_gravitomagnetic) X(use_lambda234_fits)              \
  X(use_geometric_units) X(use_speedytail) X(interp_uniform_grid) X(use_mode_lm_size)       \
  X(ecc_freq) X(ecc_ics) X(postadiabatic_dynamics) X(postadiabatic_dynamics_stop)           \
  X(postadiabatic_dynamics_N) X(postadiabatic_dynamics_size) X(centrifugal_radius)          \
  X(use_flm) X(compute_LR) X(compute_LSO) X(compute_LR_guess) X(compute_LSO_guess)          \
  X(compute_ringdown) X(nqc) X(nqc_coefs_flx) X(nqc_coefs_hlm) X(output_hpc)                \
  X(output_multipoles) X(output_dynamics) X(output_nqc) X(output_nqc_coefs)                 \
  X(output_ringdown) X(output_lm_size) X(size) X(ringdown_extend_array) X(ode_timestep)     \
  X(ode_stop_afterNdt) X(ode_stop) X(ode_stop_MOmgpeak) X(ode_stop_radius)                  \
  X(openmp_threads) X(openmp_timeron) X(firstcall[0]) X(firstcall[1]) X(firstcall[2])       \
  X(domain)

// A null pointer gives an empty vector, so a record whose list was never set compares equal to one
// whose list was emptied. For a non-null pointer, n must be the true length of the array.
std::vector<int> list_of(const int *a, int n) { return a ? std::vector<int>(a, a + n) : std::vector<int>(); }

// The two records agree field by field (doubles bit for bit).
void expect_same_record(const EOBParameters &a, const EOBParameters &b) {
// The comparison is operator ==, under which 0.0 equals -0.0 and a NaN differs from itself. A test
// that cares about the sign of zero has to check signbit as well. The field name is printed
// because the line number is the same for every field.
#define CMP(f) EXPECT_EQ(a.f, b.f) << "field " #f;
  DOUBLE_FIELDS(CMP)
  INT_FIELDS(CMP)
#undef CMP
  EXPECT_STREQ(a.nqc_coefs_flx_file, b.nqc_coefs_flx_file);
  EXPECT_STREQ(a.nqc_coefs_hlm_file, b.nqc_coefs_hlm_file);
  EXPECT_STREQ(a.output_dir, b.output_dir);
  // Lists are compared by content, since two records keep them in separate storage and their
  // pointers differ even when the lists agree.
  EXPECT_EQ(list_of(a.use_mode_lm, a.use_mode_lm_size), list_of(b.use_mode_lm, b.use_mode_lm_size));
  EXPECT_EQ(list_of(a.output_lm, a.output_lm_size), list_of(b.output_lm, b.output_lm_size));
}

// dst = src, with dst's index lists pointing at its own storage.
void copy_record(EOBParameters *dst, const EOBParameters *src) {
  *dst = *src;
  // The struct assignment has copied src's raw list pointers, so dst would read src's storage and
  // dangle once src is freed or its list replaced. The setters copy the elements into dst's own
  // store and repoint the list there.
  EOBParameters_set_mode_lm(dst, src->use_mode_lm, src->use_mode_lm_size);
  EOBParameters_set_output_lm(dst, src->output_lm, src->output_lm_size);
}

// A record that owns itself (freed on scope exit).
struct Record {
  EOBParameters *p = nullptr;
  // With the default of -1 no default set is applied and the record keeps the zeroes of
  // EOBParameters_alloc. A test uses that to show that values come from somewhere else, such as a
  // file.
  explicit Record(int choice = -1) {
    EOBParameters_alloc(&p);
    if (choice >= 0) EOBParameters_defaults(choice, p);
  }
  ~Record() { EOBParameters_free(p); }
  // A copy would hold the same pointer, and both destructors would free it. Use copy_record to
  // duplicate the contents.
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  EOBParameters *operator->() { return p; }
  EOBParameters &operator*() { return *p; }
};

// The whole database in libconfig syntax.
std::string db_text() {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  config_write(cf, f);
  // The stream must be closed before buf and len are read, because open_memstream brings them up
  // to date only on a flush or close. The buffer then belongs to the caller, hence the free after
  // the copy into s.
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The database built from `p`, as text (uses and releases the database).
std::string db_text_of(EOBParameters *p) {
  // Any database that is open at this point is lost, since par_db_init starts an empty one. Take
  // the text of an open database with db_text before calling this. Two results are equal only if
  // keys, values and key order all agree.
  par_db_init();
  par_db_from_EOBPar(p);
  std::string s = db_text();
  par_db_free();
  return s;
}

// A file that can't be opened gives an empty string, so a test that searches the text fails on its
// expectation.
std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A fresh temporary directory, removed afterwards; the database and records
// are released whatever a test left behind.
class Pars : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path, write would put its files into the root directory, so the test stops
    // here.
    ASSERT_FALSE(tmp.path.empty());
    dir = tmp.path;
  }
  // Releasing twice is allowed, so a test may free the database itself or lose it in a failed
  // write.
  void TearDown() override { par_db_free(); }
  test_helpers::TempDir tmp{"orvalis_pars"};

  std::string write(const std::string &name, const std::string &text) {
    const std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the caller opens the path. An existing file of that name is replaced, which lets one test
    // call this repeatedly with "in.par".
    std::ofstream(path) << text;
    return path;
  }

  std::string dir;
};

// The standalone sequence: black-hole record, database from it, the file
// `text` merged over it, read back into the record.
class Merge : public Pars {
 protected:
  // rec and bbh start out equal. A test merges text into rec by way of the database, makes the
  // change it expects by hand in bbh, and then compares the two in full.
  void SetUp() override {
    Pars::SetUp();
    EOBParameters_alloc(&rec);
    EOBParameters_defaults(DEFAULT_PARS_BBH, rec);
    EOBParameters_alloc(&bbh);
    EOBParameters_defaults(DEFAULT_PARS_BBH, bbh);
    par_db_init();
    par_db_from_EOBPar(rec);
  }
  void TearDown() override {
    EOBParameters_free(rec);
    EOBParameters_free(bbh);
    Pars::TearDown();
  }

  // The database is not reset between calls, so several merges in one test add up. If the parse is
  // fatal the read-back is not reached and rec keeps its former values, which the tests of
  // rejected input rely on.
  void merge(const std::string &text) {
    par_file_parse_merge(write("in.par", text).c_str());
    EOBParameters_set_from_db(rec);
  }

  EOBParameters *rec = nullptr;  // merged
  EOBParameters *bbh = nullptr;  // untouched black-hole defaults
};

// ---------------------------------------------------------------------------
// Record and defaults
// ---------------------------------------------------------------------------

TEST(Record, AllocZeroesAndFreeAcceptsNull) {
  EOBParameters *p = nullptr;
  EOBParameters_alloc(&p);
  ASSERT_NE(p, nullptr);
  // Value initialisation gives zero numbers, empty strings and null pointers, which is the state
  // expected from the allocator.
  EOBParameters zero{};
  expect_same_record(*p, zero);
  // The comparison above can't tell a null list from an empty one, so the pointers are checked on
  // their own.
  EXPECT_EQ(p->use_mode_lm, nullptr);
  EXPECT_EQ(p->output_lm, nullptr);
  EOBParameters_free(p);
  EOBParameters_free(nullptr);
}

// The black-hole column of the documented table: every field not listed
// here is 0 after the defaults.
TEST(Record, BlackHoleDefaultsAreTheDocumentedTable) {
  Record r(DEFAULT_PARS_BBH);
  // The expected record starts from zero, so a default that is set but not assigned below makes
  // the comparison fail just as a wrong value does.
  EOBParameters e{};
  e.M = 1.0;
  e.q = 1.0;
  e.pGSF_tidal = 4.0;
  e.initial_frequency = 0.004;
  e.distance = 1.0;
  e.use_spins = 1;
  e.use_geometric_units = 1;
  e.dt_merger_interp = 0.5;
  e.dt_interp = 0.5;
  e.srate_interp = 4096.0;
  e.use_mode_lm_size = 1;
  e.ecc_freq = ECCFREQ_AVERAGE;
  e.ecc_ics = ECCICS_1PA;
  e.postadiabatic_dynamics = 1;
  e.postadiabatic_dynamics_N = 8;
  e.postadiabatic_dynamics_size = 800;
  e.postadiabatic_dynamics_rmin = 14.0;
  e.centrifugal_radius = CENTRAD_NLO;
  e.use_flm = USEFLM_HM;
  e.compute_LR_guess = 3;
  e.compute_LSO_guess = 6;
  e.compute_ringdown = 1;
  e.nqc = NQC_AUTO;
  e.nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
  e.nqc_coefs_hlm = NQC_HLM_COMPUTE;
  std::strcpy(e.output_dir, "./data");
  e.output_hpc = 1;
  e.output_lm_size = 1;
  e.srate = 4096.0;
  e.dt = 0.5;
  e.size = 500;
  e.ringdown_extend_array = 500;
  e.ode_timestep = ODE_TSTEP_ADAPTIVE;
  e.ode_abstol = 1e-13;
  e.ode_reltol = 1e-11;
  e.ode_tmax = 2e8;
  e.ode_stop_afterNdt = 4;
  e.ode_stop_radius = 1;
  e.openmp_threads = 1;
  e.delta_t0_sigmoid_NQC = 100.0;
  e.alpha_sigmoid_NQC = 0.02;
  e.delta_t0_sigmoid_Newt = 100.0;
  e.alpha_sigmoid_Newt = 0.02;
  e.df = 1.0;
  const int k22[] = {1};
  // The expected lists go through the setters because the record has to own its elements. Pointing
  // the field at k22 directly would bypass the store that belongs to it.
  EOBParameters_set_mode_lm(&e, k22, 1);
  EOBParameters_set_output_lm(&e, k22, 1);
  expect_same_record(*r, e);
  // (2,2) is slot 1
  EXPECT_EQ(LINDEX[r->use_mode_lm[0]], 2);
  EXPECT_EQ(MINDEX[r->use_mode_lm[0]], 2);
}

// The neutron-star set differs from the black-hole set in exactly the tidal
// switches, the centrifugal radius, the amplitude family and NQC.
TEST(Record, NeutronStarDefaultsDifferOnlyWhereDocumented) {
  Record bns(DEFAULT_PARS_BNS);
  Record e(DEFAULT_PARS_BBH);
  e->use_tidal = TIDES_VESTRA3;
  e->use_tidal_gravitomagnetic = TIDES_GM_PN;
  e->use_lambda234_fits = Lambda234_fits_YAGI13;
  e->centrifugal_radius = CENTRAD_NNLO;
  e->use_flm = USEFLM_SSNLO;
  e->nqc = NQC_NO;
  e->nqc_coefs_flx = NQC_FLX_NONE;
  e->nqc_coefs_hlm = NQC_HLM_NONE;
  expect_same_record(*bns, *e);
  // The raw numbers are pinned as well. The comparison above uses the enumerators on its expected
  // side and would follow along if they were renumbered.
  EXPECT_EQ(bns->use_tidal, 3);
  EXPECT_EQ(bns->use_flm, 1);
  EXPECT_EQ(bns->centrifugal_radius, 2);
}

// Black hole-neutron star binaries have no default set of their own; a
// rejected choice leaves the record as it was.
TEST(Record, UnknownDefaultChoiceIsFatalAndChangesNothing) {
  // One choice that exists as an enumerator but has no set, one below the range and one just past
  // its end.
  for (int choice : {int(DEFAULT_PARS_BHNS), -1, int(DEFAULT_PARS_NOPT)}) {
    // The neutron-star set is used as the starting state because it differs from the black-hole
    // set, so a rejected call that had begun to write black-hole values would show.
    Record r(DEFAULT_PARS_BNS);
    Record before(DEFAULT_PARS_BNS);
    expect_fatal([&] { EOBParameters_defaults(choice, r.p); },
                 "unknown default parameter choice.");
    expect_same_record(*r, *before);
  }
}

TEST(Record, IndexListSettersReplaceTheOwnedLists) {
  Record r(DEFAULT_PARS_BBH);
  const int idx[] = {0, 1, 4};
  EOBParameters_set_mode_lm(r.p, idx, 3);
  EXPECT_EQ(list_of(r->use_mode_lm, r->use_mode_lm_size), std::vector<int>({0, 1, 4}));
  // The list pointer must lead into the record's own vector and not to idx, so that the caller's
  // array may go out of scope after the call.
  EXPECT_EQ(r->use_mode_lm, r->use_mode_lm_store.data());
  EXPECT_EQ(list_of(r->output_lm, r->output_lm_size), std::vector<int>({1}));  // untouched
  // A null pointer is accepted together with a count of 0 and empties the list. A negative count
  // is fatal and the message names the list.
  EOBParameters_set_output_lm(r.p, nullptr, 0);
  EXPECT_EQ(r->output_lm_size, 0);
  expect_fatal([&] { EOBParameters_set_mode_lm(r.p, idx, -1); }, "use_mode_lm");
}

// ---------------------------------------------------------------------------
// Merge rules
// ---------------------------------------------------------------------------

TEST_F(Merge, FloatChangesOnlyItsKey) {
  // The decimal point matters. "q = 2" is an integer literal and would be rejected for a float
  // key.
  merge("q = 2.0;\n");
  bbh->q = 2.0;
  expect_same_record(*rec, *bbh);
}

TEST_F(Merge, SettingsTheFileOmitsKeepTheRecordsValues) {
  Record start(DEFAULT_PARS_BBH);
  start->chi1 = 0.5;
  // The database made in SetUp is replaced by one built from start. rec itself still has chi1 = 0
  // at this point, so the 0.5 expected at the end can only have reached it through the database.
  par_db_free();
  par_db_init();
  par_db_from_EOBPar(start.p);
  merge("chi2 = -0.25;\nuse_spins = 0;\n");
  bbh->chi1 = 0.5;
  bbh->chi2 = -0.25;
  bbh->use_spins = 0;
  expect_same_record(*rec, *bbh);
}

// The file's value must have the stored type, with no conversion, and only
// keys the database holds can be set. A rejected file changes nothing, even
// the settings before the offending one.
TEST_F(Merge, TypeMismatchOrUnknownKeyIsFatalAndChangesNothing) {
  // Each entry is well-formed for libconfig, so it gets past the reader and is refused by the
  // check of key and type. The key is cut off at the first space, which means an entry needs a
  // space before its equals sign.
  const char *bad[] = {
      "q = 2;",                  // integer for a float
      "use_spins = true;",       // booleans: switches are integers
      "use_spins = 1.0;",        // float for an integer
      "tides = 1;",              // number for an option name
      "output_dir = 5;",         // number for a string
      "q = \"2.0\";",            // string for a float
      "use_mode_lm = 1;",        // scalar for a list
      "q = [1];",                // list for a scalar
      "use_mode_lm = [1.0];",    // list of floats
      "use_mode_lm = [\"a\"];",  // list of strings
      "no_such_key = 1.0;",      // unknown key
      "Q = 2.0;",                // key names are case-sensitive
  };
  for (const char *line : bad) {
    SCOPED_TRACE(line);
    // The text of the whole database is taken before the rejected merges, so a change to any key
    // would show and not only one to the key under test.
    const std::string before = db_text();
    // the message names the key and the line of the file
    const std::string key(line, std::strcspn(line, " "));
    expect_fatal([&] { merge(std::string("chi1 = 0.5;\n") + line + "\n"); },
                 "unknown parameter/wrong type for " + key + ": ");
    expect_fatal([&] { merge(std::string("chi1 = 0.5;\n") + line + "\n"); }, "in.par, line 2)");
    EXPECT_EQ(db_text(), before);
  }
}

// A float literal beyond the double range reads as infinity, which no
// parameter can take.
TEST_F(Merge, NonFiniteFloatIsFatal) {
  // Both literals have the right type for their key, so the type check alone would let them
  // through. A double ends near 1.8e308, which makes 1e999 read as plus infinity and -1e400 as
  // minus infinity.
  for (const char *line : {"q = 1e999;", "chi1 = -1e400;"}) {
    SCOPED_TRACE(line);
    expect_fatal([&] { merge(std::string(line) + "\n"); }, "the value is not a finite number");
  }
}

// libconfig 1.5 wraps a decimal integer beyond 32 bits modulo 2^32
// (4294967797 would read as 501): such a literal is rejected, wherever it
// is, while the same digits in a string, a comment or a float are fine.
TEST_F(Merge, IntegerLiteralsBeyondThirtyTwoBitsAreFatal) {
  // The cases cover a wrapped value, one below the smallest int, a hexadecimal 2^32, an element on
  // the second line of a list, and a number too long even for 64 bits that is written without
  // spaces.
  for (const char *text : {"ringdown_extend_array = 4294967797;", "size = -2147483649;",
                           "size = 0x100000000;", "use_mode_lm = [1,\n 4294967297];",
                           "ode_stop_afterNdt=99999999999999999999999;"}) {
    SCOPED_TRACE(text);
    expect_fatal([&] { merge(std::string(text) + "\n"); }, "does not fit a 32-bit integer");
  }
  expect_fatal([&] { merge("q = 2.0;\n\nuse_mode_lm = [1,\n 4294967297];\n"); }, "line 4)");
  // These values lie on or inside the limits. 0xFFFFFFFF fits in 32 bits and reads as -1. The
  // digits of 4294967297 are allowed in a string, in both kinds of comment and in a float, with or
  // without an exponent, so the check has to tell such text from integer literals.
  merge("ringdown_extend_array = 2147483647;\nsize = -2147483648;\nopenmp_threads = 0xFFFFFFFF;\n"
        "output_dir = \"4294967297\"; # 4294967297\n/* 4294967297 */ q = 4294967297.0;\n"
        "chi1 = 4294967297e-10;\n");
  EXPECT_EQ(rec->ringdown_extend_array, 2147483647);
  EXPECT_EQ(rec->openmp_threads, -1);
  EXPECT_STREQ(rec->output_dir, "4294967297");
  // The value is 2^32 + 1, which a double holds exactly, so equality is the right test.
  EXPECT_EQ(rec->q, 4294967297.0);
}

// An unknown option name keeps its fallback but says so, naming the key,
// the value and the fallback; a name of the table says nothing. The output
// domain (an option without historical fallback) rejects unknown names.
TEST_F(Merge, UnknownOptionNamesWarnAndUnknownDomainsAreFatal) {
  // An empty warning means that nothing at all may be printed. Otherwise the text only has to
  // occur somewhere in the output, so a case can give just the part it cares about.
  const struct {
    const char *text, *warning;
  } cases[] = {
      {"tides = \"NNLO\";", ""},
      {"tides = \"vestra3\";", "Warning: tides = \"vestra3\" is not one of \"no\", \"NNLO\", "},
      {"use_flm = \"hm\";", "\"SSNNLO\", \"HM\"; using \"HM\"\n"},
      {"nqc = \"No\";", "Warning: nqc = \"No\" is not one of"},
      {"postadiabatic_dynamics = \"maybe\";",
       "Warning: postadiabatic_dynamics = \"maybe\" is neither \"yes\" nor \"no\"; using \"yes\""},
      {"postadiabatic_dynamics_stop = \"no\";", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The database is rebuilt from the black-hole record for each case, so an unknown name left by
    // the previous one can't add a warning to the output captured next.
    par_db_free();
    par_db_init();
    par_db_from_EOBPar(bbh);
    testing::internal::CaptureStderr();
    merge(std::string(c.text) + "\n");
    const std::string err = testing::internal::GetCapturedStderr();
    if (*c.warning)
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
  }
  merge("domain = \"FD_HM\";\n");
  EXPECT_EQ(rec->domain, DOMAIN_FD_HM);
  // An incomplete name, a name in the wrong case and one with a trailing space. None is trimmed or
  // completed to a valid domain.
  for (const char *bad : {"FD", "td", "FD_22 "}) {
    SCOPED_TRACE(bad);
    expect_fatal([&] { merge(std::string("domain = \"") + bad + "\";\n"); },
                 std::string("unknown value of domain: \"") + bad + "\"");
  }
}

TEST_F(Merge, SettingKindsWithoutAParameterAreFatal) {
  // A list in round brackets, a group and a 64-bit integer. libconfig can read all three, but no
  // parameter has such a type, so the merge has to refuse them itself.
  for (const char *line : {"q = (1.0, 2.0);", "q = { a = 1; };", "use_spins = 1L;"}) {
    SCOPED_TRACE(line);
    expect_fatal([&] { merge(std::string(line) + "\n"); }, "unkown parameter type.");
  }
}

TEST_F(Merge, UnreadableFileIsFatalAfterLibconfigsReport) {
  // libconfig's report goes to stderr, while the fatal message is checked by expect_fatal. The two
  // are captured separately, and each capture has to be ended before the next one starts.
  testing::internal::CaptureStderr();
  expect_fatal([&] { merge("q = 2.0;\nchi1 = ;\n"); }, "Problem reading file.");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("in.par = 2 - syntax error"), std::string::npos) << err;

  testing::internal::CaptureStderr();
  expect_fatal([&] { par_file_parse_merge((dir + "/missing.par").c_str()); },
               "Problem reading file.");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("missing.par"), std::string::npos);
  // The broken file set q to 2.0 on its first, valid line. The value 1.0 shows that nothing is
  // merged until the whole file has been read.
  EXPECT_EQ(par_get_d("q"), 1.0);  // database intact
}

// libconfig refuses a file in which a key occurs twice.
TEST_F(Merge, RepeatedKeyIsRejectedByTheReader) {
  testing::internal::CaptureStderr();
  // Neither the first nor the last value wins. The refusal comes from reading the file, before any
  // merge rule applies.
  expect_fatal([&] { merge("q = 2.0;\nq = 3.0;\n"); }, "Problem reading file.");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("duplicate"), std::string::npos);
}

// One row of the option table: the text written in the file and the integer expected in the
// record. The pointer to member lets a single loop check a different field in each row.
struct OptionCase {
  const char *key, *value;
  int EOBParameters::*field;
  int expected;
};

// Names compare exactly; an unknown name reads back as the table's fallback.
TEST_F(Merge, OptionNamesAndFallbacks) {
  // Rows for the same key are ordered so that a valid name often comes before an unknown one.
  // "VESTRA_BHNS" followed by "nonsense" must give TIDES_OFF, which shows that the fallback is
  // fixed and is not the value held before.
  const OptionCase cases[] = {
      {"tides", "VESTRA_BHNS", &EOBParameters::use_tidal, TIDES_VESTRA_BHNS},
      {"tides", "nonsense", &EOBParameters::use_tidal, TIDES_OFF},
      {"tides", "vestra3", &EOBParameters::use_tidal, TIDES_OFF},
      {"tides", "undefined", &EOBParameters::use_tidal, TIDES_OFF},
      {"tides_gravitomagnetic", "GSF", &EOBParameters::use_tidal_gravitomagnetic, TIDES_GM_GSF},
      {"tides_gravitomagnetic", "pn", &EOBParameters::use_tidal_gravitomagnetic, TIDES_GM_OFF},
      {"centrifugal_radius", "NOTIDES", &EOBParameters::centrifugal_radius, CENTRAD_NOTIDES},
      {"centrifugal_radius", "nnlo", &EOBParameters::centrifugal_radius, CENTRAD_NLO},
      {"ecc_freq", "periastron", &EOBParameters::ecc_freq, ECCFREQ_PERIASTRON},
      {"ecc_freq", "mean", &EOBParameters::ecc_freq, ECCFREQ_AVERAGE},
      {"ecc_ics", "0PA", &EOBParameters::ecc_ics, ECCICS_0PA},
      {"ecc_ics", "2PA", &EOBParameters::ecc_ics, ECCICS_1PA},
      {"use_flm", "SSLO", &EOBParameters::use_flm, USEFLM_SSLO},
      {"use_flm", "sslo", &EOBParameters::use_flm, USEFLM_HM},
      {"use_flm", "hm", &EOBParameters::use_flm, USEFLM_HM},
      {"nqc", "manual", &EOBParameters::nqc, NQC_MANUAL},
      {"nqc", "No", &EOBParameters::nqc, NQC_AUTO},
      {"nqc_coefs_flx", "fromfile", &EOBParameters::nqc_coefs_flx, NQC_FLX_FROMFILE},
      {"nqc_coefs_flx", "compute", &EOBParameters::nqc_coefs_flx, NQC_FLX_NONE},  // hlm only
      {"nqc_coefs_hlm", "compute", &EOBParameters::nqc_coefs_hlm, NQC_HLM_COMPUTE},
      {"nqc_coefs_hlm", "nrfit_nospin201602", &EOBParameters::nqc_coefs_hlm,
       NQC_HLM_NRFIT_NOSPIN_201602},
      {"nqc_coefs_hlm", "", &EOBParameters::nqc_coefs_hlm, NQC_HLM_NONE},
      {"ode_timestep", "adaptive+uniform_after_LSO", &EOBParameters::ode_timestep,
       ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO},
      {"ode_timestep", "uniform ", &EOBParameters::ode_timestep, ODE_TSTEP_ADAPTIVE},
      {"ode_timestep", "uni", &EOBParameters::ode_timestep, ODE_TSTEP_ADAPTIVE},
  };
  // The database is deliberately kept from row to row, so each merge overwrites the name left by
  // the previous row for that key.
  for (const OptionCase &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
    merge(std::string(c.key) + " = \"" + c.value + "\";\n");
    EXPECT_EQ(rec->*c.field, c.expected);
  }
}

// Every value of every option survives record -> database -> record.
TEST_F(Merge, EveryOptionValueRoundTrips) {
  // n is the number of values the option has, taken from the closing enumerator of its list. The
  // loop runs from 0 to n - 1, so a new value is covered as soon as it is added before that
  // enumerator.
  struct {
    int EOBParameters::*field;
    int n;
  } options[] = {
      {&EOBParameters::use_tidal, TIDES_NOPT},
      {&EOBParameters::use_tidal_gravitomagnetic, TIDES_GM_NOPT},
      {&EOBParameters::centrifugal_radius, CENTRAD_NOPT},
      {&EOBParameters::ecc_freq, ECCFREQ_NOPT},
      {&EOBParameters::ecc_ics, ECCICS_NOPT},
      {&EOBParameters::use_flm, USEFLM_NOPT},
      {&EOBParameters::nqc, NQC_NOPT},
      {&EOBParameters::nqc_coefs_flx, NQC_FLX_NOPT},
      {&EOBParameters::nqc_coefs_hlm, NQC_HLM_NOPT},
      {&EOBParameters::ode_timestep, ODE_TSTEP_NOPT},
  };
  for (auto &o : options)
    for (int v = 0; v < o.n; v++) {
      Record r(DEFAULT_PARS_BBH);
      (*r).*o.field = v;
      par_db_free();
      par_db_init();
      par_db_from_EOBPar(r.p);
      // The target starts from the other default set. A field that was not read back therefore
      // keeps that set's value and fails for each v that differs from it.
      Record back(DEFAULT_PARS_BNS);
      EOBParameters_set_from_db(back.p);
      EXPECT_EQ((*back).*o.field, v);
    }
}

TEST_F(Merge, PostAdiabaticFlagsAreOffOnlyForNo) {
  // Only the exact text "no" switches the flag off. Different case, a trailing space and even the
  // empty string leave it on.
  const struct {
    const char *value;
    int expected;
  } cases[] = {{"no", 0}, {"yes", 1}, {"maybe", 1}, {"No", 1}, {"no ", 1}, {"", 1}};
  for (const char *key : {"postadiabatic_dynamics", "postadiabatic_dynamics_stop"})
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(key) + " = \"" + c.value + "\"");
      merge(std::string(key) + " = \"" + c.value + "\";\n");
      EXPECT_EQ(std::string(key) == "postadiabatic_dynamics" ? rec->postadiabatic_dynamics
                                                             : rec->postadiabatic_dynamics_stop,
                c.expected);
    }
}

// Float keys of integer fields truncate towards zero.
TEST_F(Merge, FloatKeysOfIntegerFieldsTruncate) {
  // The three values separate truncation from the alternatives. Rounding would turn 2.7 into 3 and
  // 4.99 into 5, and rounding down would turn -1.5 into -2, whereas 2, 4 and -1 are expected.
  merge("ode_stop_at_radius = 2.7;\ncompute_LR_guess = 4.99;\ncompute_LSO_guess = -1.5;\n");
  EXPECT_EQ(rec->ode_stop_radius, 2);
  EXPECT_EQ(rec->compute_LR_guess, 4);
  EXPECT_EQ(rec->compute_LSO_guess, -1);
  // The value is finite and has the right type but no int can hold it. Converting it would be
  // undefined behaviour in C++, so the range has to be checked before the cast, and the record
  // keeps the 2 read earlier.
  expect_fatal([&] { merge("ode_stop_at_radius = 1e300;\n"); }, "ode_stop_at_radius");
  EXPECT_EQ(rec->ode_stop_radius, 2);
}

TEST_F(Merge, IndexListsReplaceTheRecordsLists) {
  // The entries are positions in the LINDEX and MINDEX tables: 0 is (2,1), 1 is (2,2) and 4 is
  // (3,3).
  merge("use_mode_lm = [0, 1, 4];\n");
  ASSERT_EQ(rec->use_mode_lm_size, 3);
  const int l[] = {2, 2, 3}, m[] = {1, 2, 3};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(LINDEX[rec->use_mode_lm[i]], l[i]);
    EXPECT_EQ(MINDEX[rec->use_mode_lm[i]], m[i]);
  }
  EXPECT_EQ(list_of(rec->output_lm, rec->output_lm_size), std::vector<int>({1}));
  // An empty list is valid input and gives size 0. It has no element whose type could be checked,
  // and it leaves the other list alone.
  merge("output_lm = [];\n");
  EXPECT_EQ(rec->output_lm_size, 0);
  EXPECT_EQ(rec->use_mode_lm_size, 3);
}

// Keys written for information only do not reach the record.
// Each is named in a warning, with its line.
TEST_F(Merge, InformationalKeysAreNotReadBack) {
  testing::internal::CaptureStderr();
  // Each value differs from what the database holds, which is what triggers the warnings.
  // use_tidal is the integer companion of the option name "tides", and setting it to 3 must not
  // switch tides on in the record.
  merge("size = 7;\npostadiabatic_dynamics_rmin_BNS = 20.0;\nnu = 0.2;\nuse_tidal = 3;\n"
        "rLR = 3.1;\n");
  const std::string err = testing::internal::GetCapturedStderr();
  expect_same_record(*rec, *bbh);
  int line = 1;
  for (const char *key : {"size", "postadiabatic_dynamics_rmin_BNS", "nu", "use_tidal", "rLR"}) {
    const std::string w = std::string("Warning: ") + key + " is derived or informational and is "
                          "not read; its value in the file (" + dir + "/in.par, line " +
                          std::to_string(line++) + ") has no effect\n";
    EXPECT_NE(err.find(w), std::string::npos) << w << " in\n" << err;
  }
  // the values the database already holds (a copy of default.par, a
  // written params.txt) pass silently
  testing::internal::CaptureStderr();
  // The 7 and the 0.2 are silent only because the merge above has already stored them in the
  // database. With other values both keys would warn again.
  merge("q = 2.0;\nsize = 7;\nnu = 0.2;\nkappaAl2 = 0.0;\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Which field each numeric key carries, in both directions: every field gets
// its own value, so a key wired to the wrong field shows.
TEST_F(Merge, EachNumericKeyCarriesItsOwnField) {
  using P = EOBParameters;
  // The input flag separates keys that are read back from those that are only written. A key that
  // changes from derived to input needs its flag changed here too.
  const struct {
    const char *key;
    double P::*field;
    bool input;
  } reals[] = {
      {"M", &P::M, true}, {"q", &P::q, true}, {"chi1", &P::chi1, true},
      {"chi2", &P::chi2, true}, {"ecc", &P::ecc, true}, {"r_hyp", &P::r_hyp, true},
      {"H_hyp", &P::H_hyp, true}, {"j_hyp", &P::j_hyp, true},
      {"distance", &P::distance, true}, {"inclination", &P::inclination, true},
      {"coalescence_angle", &P::coalescence_angle, true},
      {"polarisation", &P::polarization, true}, {"r0", &P::r0, true},
      {"initial_frequency", &P::initial_frequency, true},
      {"LambdaAl2", &P::LambdaAl2, true}, {"LambdaBl2", &P::LambdaBl2, true},
      {"LambdaAl3", &P::LambdaAl3, true}, {"LambdaAl4", &P::LambdaAl4, true},
      {"LambdaBl3", &P::LambdaBl3, true}, {"LambdaBl4", &P::LambdaBl4, true},
      {"SigmaAl2", &P::SigmaAl2, true}, {"SigmaBl2", &P::SigmaBl2, true},
      {"pGSF_tidal", &P::pGSF_tidal, true},
      {"dt_merger_interp", &P::dt_merger_interp, true},
      {"dt_interp", &P::dt_interp, true}, {"srate_interp", &P::srate_interp, true},
      {"postadiabatic_dynamics_rmin", &P::postadiabatic_dynamics_rmin, true},
      {"srate", &P::srate, true}, {"dt", &P::dt, true},
      {"ode_abstol", &P::ode_abstol, true}, {"ode_reltol", &P::ode_reltol, true},
      {"ode_tmax", &P::ode_tmax, true},
      // derived: written only
      {"nu", &P::nu, false}, {"X1", &P::X1, false}, {"X2", &P::X2, false},
      {"S1", &P::S1, false}, {"S2", &P::S2, false}, {"S", &P::S, false},
      {"Sstar", &P::Sstar, false}, {"a1", &P::a1, false}, {"a2", &P::a2, false},
      {"aK", &P::aK, false}, {"aK2", &P::aK2, false}, {"C_Q1", &P::C_Q1, false},
      {"C_Q2", &P::C_Q2, false}, {"C_Oct1", &P::C_Oct1, false},
      {"C_Oct2", &P::C_Oct2, false}, {"C_Hex1", &P::C_Hex1, false},
      {"C_Hex2", &P::C_Hex2, false}, {"a6c", &P::a6c, false},
      {"cN3LO", &P::cN3LO, false}, {"kappaAl2", &P::kapA2, false},
      {"kappaAl3", &P::kapA3, false}, {"kappaAl4", &P::kapA4, false},
      {"kappaBl2", &P::kapB2, false}, {"kappaBl3", &P::kapB3, false},
      {"kappaBl4", &P::kapB4, false}, {"kappajAl2", &P::japA2, false},
      {"kappajBl2", &P::japB2, false}, {"kappajTl2", &P::japT2, false},
      {"kappaTl2", &P::kapT2, false}, {"kappaTl3", &P::kapT3, false},
      {"kappaTl4", &P::kapT4, false}, {"bar_alph2_1", &P::bar_alph2_1, false},
      {"bar_alph2_2", &P::bar_alph2_2, false}, {"bar_alph3_1", &P::bar_alph3_1, false},
      {"bar_alph3_2", &P::bar_alph3_2, false}, {"bar_alph2j_1", &P::bar_alph2j_1, false},
      {"khatAl2", &P::khatA2, false}, {"khatBl2", &P::khatB2, false},
      {"rLR_tidal", &P::rLR_tidal, false}, {"BH_final_mass", &P::Mbhf, false},
      {"BH_final_spin", &P::abhf, false}, {"rLR", &P::rLR, false},
      {"rLSO", &P::rLSO, false},
  };
  const struct {
    const char *key;
    int P::*field;
    // These integers are stored as floats in the database, so reading them with par_get_i would be
    // fatal.
    bool as_float;  // written as a float, read back truncated
  } ints[] = {
      {"use_spins", &P::use_spins, false},
      {"use_lambda234_fits", &P::use_lambda234_fits, false},
      {"use_geometric_units", &P::use_geometric_units, false},
      {"use_speedytail", &P::use_speedytail, false},
      {"interp_uniform_grid", &P::interp_uniform_grid, false},
      {"postadiabatic_dynamics_N", &P::postadiabatic_dynamics_N, false},
      {"postadiabatic_dynamics_size", &P::postadiabatic_dynamics_size, false},
      {"compute_LR", &P::compute_LR, false}, {"compute_LSO", &P::compute_LSO, false},
      {"compute_LR_guess", &P::compute_LR_guess, true},
      {"compute_LSO_guess", &P::compute_LSO_guess, true},
      {"compute_ringdown", &P::compute_ringdown, false},
      {"output_hpc", &P::output_hpc, false},
      {"output_multipoles", &P::output_multipoles, false},
      {"output_dynamics", &P::output_dynamics, false}, {"output_nqc", &P::output_nqc, false},
      {"output_nqc_coefs", &P::output_nqc_coefs, false},
      {"output_ringdown", &P::output_ringdown, false},
      {"ringdown_extend_array", &P::ringdown_extend_array, false},
      {"ode_stop_at_radius", &P::ode_stop_radius, true},
      {"ode_stop_afterNdt", &P::ode_stop_afterNdt, false},
      {"openmp_threads", &P::openmp_threads, false},
      {"openmp_timeron", &P::openmp_timeron, false},
  };
  Record r(DEFAULT_PARS_BBH);
  double v = 0.5;
  // The values are 1.5, 2.5, 3.5 and so on. No two keys share one, and a double holds each
  // exactly, so a swapped pair of keys gives a clear mismatch.
  for (auto &k : reals) (*r).*k.field = (v += 1.0);
  int n = 10;
  // The integers start at 11 and also differ from one another, so no two integer keys can be
  // confused.
  for (auto &k : ints) (*r).*k.field = ++n;
  // The tidal switches stay out of the table because they are stored twice, as an option name and
  // as an integer. Valid enumerators are used here since an arbitrary number would have no name.
  r->use_tidal = TIDES_NNLO;
  r->use_tidal_gravitomagnetic = TIDES_GM_GSF;
  par_db_free();
  par_db_init();
  par_db_from_EOBPar(r.p);
  for (auto &k : reals) EXPECT_EQ(par_get_d(k.key), (*r).*k.field) << k.key;
  for (auto &k : ints)
    EXPECT_EQ(k.as_float ? par_get_d(k.key) : par_get_i(k.key), (*r).*k.field) << k.key;
  EXPECT_EQ(par_get_i("use_tidal"), TIDES_NNLO);
  EXPECT_EQ(par_get_i("use_tidal_gravitomagnetic"), TIDES_GM_GSF);
  // This key repeats the field of postadiabatic_dynamics_rmin and has none of its own.
  EXPECT_EQ(par_get_d("postadiabatic_dynamics_rmin_BNS"), r->postadiabatic_dynamics_rmin);
  EXPECT_EQ(par_get_i("size"), r->size);

  Record back(DEFAULT_PARS_BBH);
  EOBParameters_set_from_db(back.p);
  // Derived fields are 0 in the black-hole defaults, while the database holds a non-zero value for
  // each of them. Finding 0 in back proves that the key was ignored on reading.
  for (auto &k : reals)
    EXPECT_EQ((*back).*k.field, k.input ? (*r).*k.field : 0.0) << k.key;
  for (auto &k : ints) EXPECT_EQ((*back).*k.field, (*r).*k.field) << k.key;
}

// ---------------------------------------------------------------------------
// Fixed-size fields and paths
// ---------------------------------------------------------------------------

// The three path fields hold at most 1023 characters; a longer value is
// rejected naming its key and leaves the record as it was.
TEST_F(Merge, OverlongStringsAreRejected) {
  for (const char *key : {"nqc_coefs_flx_file", "nqc_coefs_hlm_file", "output_dir"}) {
    SCOPED_TRACE(key);
    // With the terminating zero, 1023 characters fill a buffer of 1024 bytes, and one character
    // more would run over its end.
    const std::string fits(1023, 'a'), over(1024, 'a');
    merge(std::string(key) + " = \"" + fits + "\";\n");
    EXPECT_EQ(std::strlen(std::string(key) == "output_dir" ? rec->output_dir
                          : std::string(key) == "nqc_coefs_flx_file" ? rec->nqc_coefs_flx_file
                                                                     : rec->nqc_coefs_hlm_file),
              1023u);
    // rec has already been changed by the accepted value, so it can't be compared with bbh. A
    // separate copy holds the state just before the rejected merge.
    Record before;
    copy_record(before.p, rec);
    expect_fatal([&] { merge(std::string(key) + " = \"" + over + "\";\n"); }, key);
    expect_same_record(*rec, *before);
    merge(std::string(key) + " = \"\";\n");  // restore for the next key
  }
}

TEST_F(Merge, OverlongKeysAreRejected) {
  // The key is 1101 characters long. The limit applies to the name before it is looked up, so the
  // message is about its length and not about an unknown parameter.
  const std::string longkey = "k" + std::string(1100, 'x');
  expect_fatal([&] { merge(longkey + " = 1.0;\n"); }, "longer than 1023 characters");
  // 1023 characters fit: this one is merely unknown
  expect_fatal([&] { merge("k" + std::string(1022, 'x') + " = 1.0;\n"); },
               "unknown parameter/wrong type for");
}

TEST_F(Pars, WritePathLongerThanTheBufferIsRejected) {
  Record r(DEFAULT_PARS_BBH);
  // output_dir of 1012 characters (components within NAME_MAX):
  // 1012 + "/" + "params.txt" = 1023 characters fits exactly
  std::string out = dir;
  while (1012 - out.size() > 201) out += "/" + std::string(200, 'd');
  // The loop adds 201 characters at a time, a slash and 200 letters, as long as more than 201 are
  // left. This line uses up the rest. A directory of 30 characters leaves 982, four rounds reduce
  // that to 178, and the last component gets a slash and 177 letters.
  out += "/" + std::string(1012 - out.size() - 1, 'd');
  ASSERT_EQ(out.size(), 1012u);
  ASSERT_TRUE(std::filesystem::create_directories(out));
  std::strcpy(r->output_dir, out.c_str());
  par_db_init();
  par_db_from_EOBPar(r.p);
  par_db_write_file("params.txt");
  EXPECT_TRUE(std::filesystem::exists(out + "/params.txt"));
  // The extra character makes the full path 1012 + 1 + 11 = 1024 characters, one more than fits.
  // The message names output_dir because that is the setting the user can shorten.
  expect_fatal([] { par_db_write_file("params.txt2"); }, "output_dir");
  EXPECT_NE(cf, nullptr);  // rejected before writing: the database stays
}

// ---------------------------------------------------------------------------
// Written copy "params.txt"
// ---------------------------------------------------------------------------

// Write the database of `r` into its output_dir, read the file back into a
// fresh database and a fresh black-hole record.
void write_and_read_back(EOBParameters *r, EOBParameters *back) {
  par_db_init();
  par_db_from_EOBPar(r);
  par_db_write_file("params.txt");
  // The database that was written is dropped before the file is read, so whatever arrives in back
  // has passed through the file. The second database stays open and is released by the fixture.
  par_db_free();
  par_db_init();
  par_file_parse((std::string(r->output_dir) + "/params.txt").c_str());
  EOBParameters_set_from_db(back);
}

TEST_F(Pars, WrittenDefaultsReadBackToTheSameRecord) {
  Record r(DEFAULT_PARS_BBH);
  // output_dir is itself a parameter, so the temporary directory is written to the file and has to
  // come back with the rest.
  std::strcpy(r->output_dir, dir.c_str());
  // The target starts as a neutron-star record, so the settings in which the two default sets
  // differ must really be read from the file for the records to agree.
  Record back(DEFAULT_PARS_BNS);
  write_and_read_back(r.p, back.p);
  expect_same_record(*back, *r);
  // the file is plain libconfig: one line per key, in database order
  const std::string text = slurp(dir + "/params.txt");
  // rfind with start position 0 only tests the beginning of the text, so M and q must be the first
  // two lines. On failure just the first 80 characters are printed.
  EXPECT_EQ(text.rfind("M = 1.0;\nq = 1.0;\n", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("\nuse_mode_lm = [ 1 ];\n"), std::string::npos);
  EXPECT_NE(text.find("\ntides = \"no\";\n"), std::string::npos);
  EXPECT_NE(text.find("\npostadiabatic_dynamics = \"yes\";\n"), std::string::npos);
  EXPECT_NE(text.find("\nnu = 0.0;\n"), std::string::npos);
}

TEST_F(Pars, WrittenNonDefaultValuesReadBackToTheSameRecord) {
  Record r(DEFAULT_PARS_BBH);
  r->M = 2.7;
  r->q = 1.23456789012345;  // 15 significant digits survive the writer
  r->chi1 = 0.25;
  r->chi2 = -0.125;
  r->ecc = 0.1;
  r->distance = 100.0;
  r->inclination = 0.3;
  r->polarization = 0.7;
  r->LambdaAl2 = 400.0;
  r->LambdaBl2 = 1e-3;
  r->initial_frequency = 0.0035;
  r->use_tidal = TIDES_VESTRA3;
  r->use_tidal_gravitomagnetic = TIDES_GM_GSF;
  r->use_spins = 0;
  r->use_lambda234_fits = Lambda234_fits_GODZIEBA20;
  r->ecc_freq = ECCFREQ_APASTRON;
  r->ecc_ics = ECCICS_0PA;
  r->postadiabatic_dynamics = 0;
  r->postadiabatic_dynamics_stop = 1;
  r->postadiabatic_dynamics_rmin = 20.5;
  r->centrifugal_radius = CENTRAD_NNLOS4;
  r->use_flm = USEFLM_SSNNLO;
  r->compute_LR_guess = 5;
  // A negative integer stored under a float key has to keep its sign through both conversions.
  r->compute_LSO_guess = -7;
  r->nqc = NQC_MANUAL;
  r->nqc_coefs_flx = NQC_FLX_FROMFILE;
  r->nqc_coefs_hlm = NQC_HLM_FROMFILE;
  // The quotes here and the backslash in the next name have special meaning inside a libconfig
  // string. They come back unchanged only if the writer escapes them.
  std::strcpy(r->nqc_coefs_flx_file, "coefs \"flux\".txt");
  std::strcpy(r->nqc_coefs_hlm_file, "/a/b\\c.txt");
  std::strcpy(r->output_dir, dir.c_str());
  r->output_multipoles = 1;
  // The lists have different lengths and one holds a negative entry, so mixed-up lists or sizes
  // would show.
  const int modes[] = {0, 1, 4, 34}, out[] = {-1};
  EOBParameters_set_mode_lm(r.p, modes, 4);
  EOBParameters_set_output_lm(r.p, out, 1);
  r->srate = 16384.0;
  r->ode_timestep = ODE_TSTEP_UNIFORM;
  r->ode_abstol = 1e-9;
  r->ode_tmax = 1.5e7;
  r->ode_stop_radius = -3;
  r->openmp_threads = 8;
  Record back(DEFAULT_PARS_BBH);
  write_and_read_back(r.p, back.p);
  expect_same_record(*back, *r);
}

// Every double reads back bit for bit, however many digits it needs.
TEST_F(Pars, WrittenFloatsReadBackBitForBit) {
  Record r(DEFAULT_PARS_BBH);
  std::strcpy(r->output_dir, dir.c_str());
  r->q = 4. / 3.;                              // 17 significant digits
  r->chi1 = 0.1 + 0.2;                         // 0.30000000000000004
  // The neighbour of 0.5 differs from it in the last bit only, so a writer that drops a digit
  // gives back 0.5 itself.
  r->chi2 = -std::nextafter(0.5, 1.);
  r->M = std::nextafter(1., 2.);
  r->distance = 4.9406564584124654e-324;      // the smallest subnormal
  r->ode_tmax = 1.7976931348623157e308;       // the largest double
  r->ecc = -0.;
  r->initial_frequency = 1e22;
  r->inclination = 2.5e-13;
  Record back(DEFAULT_PARS_BNS);
  write_and_read_back(r.p, back.p);
  expect_same_record(*back, *r);
  // The record comparison accepts 0.0 in place of -0.0, so the sign has to be tested here.
  EXPECT_TRUE(std::signbit(back->ecc));
  const std::string text = slurp(dir + "/params.txt");
  // With 15 digits this value would be printed as 0.3, which is a different double. All 17 digits
  // are needed to get the same bits back.
  EXPECT_NE(text.find("\nchi1 = 0.30000000000000004;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ninitial_frequency = 1e+22;\n"), std::string::npos) << text;
  // The fraction must be written even for zero. Without it libconfig would read "-0" as an
  // integer, which has the wrong type and no sign. In 1e+22 above, the exponent already marks the
  // number as a float.
  EXPECT_NE(text.find("\necc = -0.0;\n"), std::string::npos) << text;
}

// The merged copy is itself a valid input file.
TEST_F(Merge, WrittenCopyMergesBackUnchanged) {
  merge("q = 3.0;\nuse_mode_lm = [0, 1];\ntides = \"NNLO\";\n");
  // This changes the database only. rec was filled earlier and doesn't know the directory, which
  // is why it is copied into rec by hand before the comparison.
  par_set_s("output_dir", dir.c_str());
  par_db_write_file("params.txt");
  Record again(DEFAULT_PARS_BBH);
  par_db_free();
  par_db_init();
  par_db_from_EOBPar(again.p);
  // The written file also contains the derived and informational keys, so it can be merged only
  // because those are accepted and not treated as unknown.
  par_file_parse_merge((dir + "/params.txt").c_str());
  EOBParameters_set_from_db(again.p);
  std::strcpy(rec->output_dir, dir.c_str());
  expect_same_record(*again, *rec);
}

TEST_F(Pars, WriteFailureReleasesTheDatabase) {
  Record r(DEFAULT_PARS_BBH);
  // The parent directories don't exist and are not created by the writer, so opening the file
  // fails although the path is short enough.
  std::strcpy(r->output_dir, (dir + "/no/such/dir").c_str());
  par_db_init();
  par_db_from_EOBPar(r.p);
  testing::internal::CaptureStderr();
  expect_fatal([] { par_db_write_file("params.txt"); }, "Problem writing file");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error writing file " + dir + "/no/such/dir/params.txt\n");
  // Unlike a path that is too long, which is rejected before writing and keeps the database, a
  // failed write releases it. Later calls must then report a missing database and not use a stale
  // handle.
  EXPECT_EQ(cf, nullptr);
  par_db_free();  // the entry's scope guard frees again
  expect_fatal([] { par_get_d("q"); }, "not initialised");
}

// ---------------------------------------------------------------------------
// Default parameter file and the constant default set
// ---------------------------------------------------------------------------

// Restores the environment variable ORVALIS after a test.
struct OrvalisEnv {
  std::string saved;
  // Tells a variable that was not set from one that was set to an empty string, so that the
  // destructor can restore either state.
  bool had;
  OrvalisEnv() {
    const char *v = std::getenv("ORVALIS");
    had = v != nullptr;
    // The text is copied because the pointer from getenv may become invalid when the test calls
    // setenv.
    if (had) saved = v;
  }
  // Restoring in the destructor also covers a test that returns early from a failed ASSERT.
  ~OrvalisEnv() {
    if (had)
      setenv("ORVALIS", saved.c_str(), 1);
    else
      unsetenv("ORVALIS");
  }
};

// par/default.par holds every input key with its black-hole default.
TEST_F(Pars, DefaultFileGivesTheBlackHoleDefaults) {
  OrvalisEnv env;
  ASSERT_EQ(setenv("ORVALIS", ORVALIS_SOURCE_DIR, 1), 0);
  Record bbh(DEFAULT_PARS_BBH);
  Record r;  // all zero: every input key must come from the file
  par_db_init();
  par_db_default_fromfile();
  EOBParameters_set_from_db(r.p);
  par_db_free();
  EXPECT_STREQ(std::getenv("ORVALIS"), ORVALIS_SOURCE_DIR);  // not modified
  // Same value in every input key: compare the databases built from both
  // ("size" is not read back, so the record keeps its own).
  r->size = bbh->size;
  // The database texts are compared and not the records, because a field without a key stays 0 in
  // r whatever the file says. The text covers just the settings that have a key.
  EXPECT_EQ(db_text_of(r.p), db_text_of(bbh.p));

  // and every key of the file is one the program accepts, with its type
  par_db_init();
  par_db_from_EOBPar(bbh.p);
  // Merging is the strict way to read the file: a key the program doesn't know or a value of the
  // wrong type would be fatal here. The target is a neutron-star record, so the values in which it
  // differs must be replaced by those of the file.
  par_file_parse_merge((std::string(ORVALIS_SOURCE_DIR) + "/par/default.par").c_str());
  Record merged(DEFAULT_PARS_BNS);
  EOBParameters_set_from_db(merged.p);
  merged->size = bbh->size;
  EXPECT_EQ(db_text_of(merged.p), db_text_of(bbh.p));
}

TEST_F(Pars, DefaultFileNeedsTheEnvironmentVariable) {
  OrvalisEnv env;
  unsetenv("ORVALIS");
  par_db_init();
  // The hint about the variable goes to stdout, apart from the fatal message, and is compared in
  // full.
  testing::internal::CaptureStdout();
  expect_fatal([] { par_db_default_fromfile(); },
               "Default values for parameters cannot be set.\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Enviroment variable 'ORVALIS' is not set\n");

  // The variable is now set but leads to a directory without the file, so the failure moves from
  // the lookup of the variable to the reading of the file.
  ASSERT_EQ(setenv("ORVALIS", dir.c_str(), 1), 0);  // no par/default.par there
  testing::internal::CaptureStderr();
  expect_fatal([] { par_db_default_fromfile(); }, "Problem reading file.");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(dir + "/par/default.par"),
            std::string::npos);
}

TEST_F(Pars, ConstantDefaultSetIsTheBlackHoleSetWithItsExceptions) {
  par_db_init();
  par_db_default();
  // The text is taken while the database is open, since db_text_of below replaces and releases it.
  const std::string constant = db_text();
  EXPECT_EQ(par_get_i("use_spins"), 0);
  EXPECT_STREQ(par_get_s("postadiabatic_dynamics"), "no");
  EXPECT_STREQ(par_get_s("ode_timestep"), "uniform");
  // The key is stored as a float although its field is an integer, so it has to be read with
  // par_get_d.
  EXPECT_EQ(par_get_d("ode_stop_at_radius"), 2.0);
  par_db_free();

  Record e(DEFAULT_PARS_BBH);
  const int all[] = {-1};
  e->use_spins = 0;
  EOBParameters_set_mode_lm(e.p, all, 1);
  EOBParameters_set_output_lm(e.p, all, 1);
  e->postadiabatic_dynamics = 0;
  e->postadiabatic_dynamics_size = 1000;
  e->postadiabatic_dynamics_stop = 1;
  e->nqc_coefs_flx = NQC_FLX_NONE;
  e->nqc_coefs_hlm = NQC_HLM_NONE;
  std::strcpy(e->output_dir, "./data/");
  e->size = 1;
  e->ode_timestep = ODE_TSTEP_UNIFORM;
  e->ode_tmax = 1e9;
  e->ode_stop_radius = 2;
  // Equal texts also mean equal key order, so a parameter added to one of the two ways of filling
  // the database must be added at the same place in the other.
  EXPECT_EQ(constant, db_text_of(e.p));
}

// ---------------------------------------------------------------------------
// Database operations
// ---------------------------------------------------------------------------

TEST_F(Pars, GettersAndSettersAreStrictlyTyped) {
  par_db_init();
  par_add_d("x", 1.5);
  par_add_i("n", 3);
  par_add_b("flag", 1);
  par_add_s("name", "abc");
  int ai[] = {4, 5};
  double ad[] = {0.5, -2.0};
  par_add_arrayi("ai", ai, 2);
  par_add_arrayd("ad", ad, 2);
  EXPECT_STREQ(config_setting_name(csetting), "ad");  // the setting added last

  EXPECT_EQ(par_get_d("x"), 1.5);
  EXPECT_EQ(par_get_i("n"), 3);
  EXPECT_EQ(par_get_i("flag"), 1);  // switches are integers
  EXPECT_STREQ(par_get_s("name"), "abc");
  int n = 0;
  // The getter stores the length in n and returns an array that the caller has to release with
  // free.
  int *gi = par_get_arrayi("ai", &n);
  EXPECT_EQ(std::vector<int>(gi, gi + n), std::vector<int>({4, 5}));
  std::free(gi);
  double *gd = par_get_arrayd("ad", &n);
  EXPECT_EQ(std::vector<double>(gd, gd + n), std::vector<double>({0.5, -2.0}));
  std::free(gd);

  par_set_d("x", 2.5);
  par_set_i("n", -1);
  par_set_s("name", "de");
  int ni[] = {7};
  // A list may change its length when it is set. This one goes from two elements to one, and the
  // float list below from two to three.
  par_set_arrayi("ai", ni, 1);
  double nd[] = {1.0, 2.0, 3.0};
  par_set_arrayd("ad", nd, 3);
  EXPECT_EQ(par_get_d("x"), 2.5);
  EXPECT_EQ(par_get_i("n"), -1);
  EXPECT_STREQ(par_get_s("name"), "de");
  gi = par_get_arrayi("ai", &n);
  EXPECT_EQ(std::vector<int>(gi, gi + n), std::vector<int>({7}));
  std::free(gi);
  gd = par_get_arrayd("ad", &n);
  EXPECT_EQ(n, 3);
  std::free(gd);

  // No conversion takes place in either direction. The flag was added with par_add_b but is stored
  // as an integer, so par_get_b fails on it, and an array must match in its element type as well.
  // std::function gives the lambdas one common type for the loop.
  for (auto f : std::vector<std::function<void()>>{
           [] { par_get_d("n"); }, [] { par_get_i("x"); }, [] { par_get_b("flag"); },
           [] { par_get_s("x"); }, [] { par_get_d("missing"); },
           [] { int k; par_get_arrayi("missing", &k); },
           [] { int k; par_get_arrayi("x", &k); },
           [] { int k; par_get_arrayd("ai", &k); }})
    expect_fatal(f, "unknown parameter");
  // The setters follow the same rule and never create a key, so a missing name is as fatal as a
  // wrong type.
  for (auto f : std::vector<std::function<void()>>{
           [] { par_set_d("n", 1.0); }, [] { par_set_i("x", 1); }, [] { par_set_b("flag", 1); },
           [] { par_set_s("x", "a"); }, [] { par_set_d("missing", 1.0); },
           [] { int k[] = {1}; par_set_arrayi("x", k, 1); },
           [] { int k[] = {1}; par_set_arrayi("missing", k, 1); }})
    expect_fatal(f, "unknown parameter/wrong type for");
  EXPECT_EQ(par_get_d("x"), 2.5);  // the rejected calls changed nothing
  // Adding an existing key is an error and does not overwrite it. Changing a value is the job of
  // the par_set functions.
  expect_fatal([] { par_add_d("x", 0.0); }, "x");  // keys are unique
}

TEST_F(Pars, ScreenWritesTheDatabaseOnlyWhenAsked) {
  par_db_init();
  par_add_d("q", 1.0);
  testing::internal::CaptureStderr();
  par_db_screen(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  par_db_screen(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "q = 1.0;\n");
}

TEST_F(Pars, DatabaseLifecycle) {
  // Calling this with no database open has to be harmless, because cleanup code runs whether or
  // not a test created one.
  par_db_free();  // without init
  expect_fatal([] { par_add_d("q", 1.0); }, "not initialised");
  par_db_init();
  par_add_d("q", 1.0);
  par_db_init();  // a second init starts empty
  expect_fatal([] { par_get_d("q"); }, "unknown parameter");
  par_db_free();
  par_db_free();
  EXPECT_EQ(cf, nullptr);
}

// A whole-file read replaces the database's contents.
TEST_F(Pars, FileParseReplacesTheDatabase) {
  par_db_init();
  par_add_d("old", 1.0);
  // In contrast to a merge, q doesn't have to exist beforehand: the file alone decides which keys
  // there are, and "old" is gone.
  par_file_parse(write("a.par", "q = 2.0;\n").c_str());
  EXPECT_EQ(par_get_d("q"), 2.0);
  expect_fatal([] { par_get_d("old"); }, "unknown parameter");
  par_add_d("chi1", 0.5);  // the new root takes additions
  EXPECT_EQ(par_get_d("chi1"), 0.5);
  testing::internal::CaptureStderr();
  expect_fatal([&] { par_file_parse(write("b.par", "q = \n").c_str()); }, "Problem reading file.");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("b.par = "), std::string::npos);
}

// ---------------------------------------------------------------------------
// Model configuration
// ---------------------------------------------------------------------------

// A fresh record with the given defaults and changes, configured.
class Configure : public ::testing::Test {
 protected:
  void SetUp() override { EOBParameters_alloc(&EOBPars); }
  void TearDown() override {
    EOBParameters_free(EOBPars);
    // The pointer is global, so it is cleared to keep a later test from reaching the freed record.
    EOBPars = nullptr;
  }
  // The defaults come first, then the test's changes, then the derivation of everything that
  // depends on them. As the defaults reset the record each time, a test may call this again after
  // a rejected configuration.
  void configure(int choice, const std::function<void(EOBParameters *)> &set) {
    EOBParameters_defaults(choice, EOBPars);
    set(EOBPars);
    eob_set_params(choice, 1);
  }
};

TEST_F(Configure, BlackHoleDefaultsGiveTheDocumentedModel) {
  configure(DEFAULT_PARS_BBH, [](EOBParameters *p) { p->q = 3.; p->chi1 = 0.4; p->chi2 = -0.2; });
  const EOBParameters *p = EOBPars;
  // With q = 3 the mass fractions are 3/4 and 1/4, and nu is their product, 3/16. The spins follow
  // as a1 = 0.75 * 0.4 = 0.3 and a2 = 0.25 * -0.2 = -0.05. S weights each chi with the square of
  // its fraction, and Sstar multiplies each a with the fraction of the other body.
  EXPECT_DOUBLE_EQ(p->nu, 3. / 16.);
  EXPECT_DOUBLE_EQ(p->X1, 0.75);
  EXPECT_DOUBLE_EQ(p->a1, 0.3);
  EXPECT_DOUBLE_EQ(p->a2, -0.05);
  EXPECT_DOUBLE_EQ(p->S, 0.5625 * 0.4 - 0.0625 * 0.2);
  EXPECT_DOUBLE_EQ(p->Sstar, 0.25 * 0.3 + 0.75 * -0.05);
  for (double c : {p->C_Q1, p->C_Q2, p->C_Oct1, p->C_Oct2, p->C_Hex1, p->C_Hex2}) EXPECT_EQ(c, 1.);
  EXPECT_EQ(p->nqc_coefs_flx, NQC_FLX_NRFIT_SPIN_202002);
  EXPECT_EQ(p->nqc_coefs_hlm, NQC_HLM_COMPUTE);
  // The expected value comes from the fit function itself, so this checks which fit is chosen and
  // not the numbers it gives.
  EXPECT_EQ(p->a6c, eob_a6c_fit_HM(p->nu));
  EXPECT_EQ(p->cN3LO, eob_c3_fit_HM(p->nu, p->a1, p->a2));
  // The configuration selects routines through global function pointers. Comparing addresses shows
  // which variant a later run would call.
  EXPECT_EQ(eob_wav_flm, &eob_wav_flm_HM);
  EXPECT_EQ(eob_wav_hlm, &eob_wav_hlm_circ);
  EXPECT_EQ(eob_dyn_s_get_rc, &eob_dyn_s_get_rc_NLO);
  EXPECT_EQ(eob_wav_ringdown, &eob_wav_ringdown_HM);
  // geometric units: the sampling rate follows the step, M and D are 1
  EXPECT_EQ(p->srate, 2.);
  EXPECT_EQ(p->M, 1.);
  EXPECT_EQ(p->distance, 1.);
  // The starting radius follows from Kepler's law with the orbital frequency pi times 0.004, which
  // gives about 18.5.
  EXPECT_DOUBLE_EQ(p->r0, std::pow(Pi * 0.004, -2. / 3.));
}

TEST_F(Configure, NeutronStarsGetTidesAndTheQuadrupoleModel) {
  configure(DEFAULT_PARS_BNS, [](EOBParameters *p) { p->LambdaAl2 = p->LambdaBl2 = 400.; });
  const EOBParameters *p = EOBPars;
  EXPECT_EQ(eob_wav_flm, &eob_wav_flm_v1);
  EXPECT_EQ(eob_wav_flm_s, &eob_wav_flm_s_SSNLO);
  EXPECT_EQ(eob_dyn_s_get_rc, &eob_dyn_s_get_rc_NNLO);
  EXPECT_EQ(p->nqc_coefs_flx, NQC_FLX_NONE);
  EXPECT_EQ(p->nqc_coefs_hlm, NQC_HLM_NONE);
  EXPECT_EQ(p->cN3LO, 0.);
  EXPECT_EQ(p->a6c, eob_a6c_fit(p->nu));
  // equal stars: kappa^T_2 = 2 * 3 Lambda (1/2)^5 = 3 Lambda / 16, and the
  // spin-induced quadrupole of a neutron star exceeds the black hole's 1
  EXPECT_DOUBLE_EQ(p->kapT2, 3. * 400. / 16.);
  // Only the quadrupole Lambda was set. The higher one is filled in from the fit that the
  // neutron-star defaults select.
  EXPECT_EQ(p->LambdaAl3, Yagi13_fit_barlamdel(400., 3));
  EXPECT_GT(p->C_Q1, 1.);
  EXPECT_GT(p->bar_alph2_1, 0.);
}

TEST_F(Configure, EccentricBlackHolesInAutomaticMode) {
  // A non-zero eccentricity alone changes the automatic choice: the flux coefficients are switched
  // off, other fits supply a6c and cN3LO, and the eccentric waveform routine replaces the circular
  // one.
  configure(DEFAULT_PARS_BBH, [](EOBParameters *p) { p->ecc = 0.1; });
  EXPECT_EQ(EOBPars->nqc_coefs_flx, NQC_FLX_NONE);
  EXPECT_EQ(EOBPars->nqc_coefs_hlm, NQC_HLM_COMPUTE);
  EXPECT_EQ(EOBPars->a6c, eob_a6c_fit_ecc(EOBPars->nu));
  EXPECT_EQ(EOBPars->cN3LO, eob_c3_fit_ecc(EOBPars->nu, EOBPars->a1, EOBPars->a2));
  EXPECT_EQ(eob_wav_hlm, &eob_wav_hlm_ecc);
}

TEST_F(Configure, PhysicalUnitsConvertTheSampling) {
  configure(DEFAULT_PARS_BBH, [](EOBParameters *p) {
    p->use_geometric_units = 0;
    p->M = 50.;
    p->initial_frequency = 20.;
    p->srate = 4096.;
    p->srate_interp = 2048.;
  });
  // The step in seconds is divided by the total mass in seconds. 50 solar masses are about 2.46e-4
  // s and 1/4096 s is about 2.44e-4 s, so dt is about 0.99. The interpolation step at half the
  // rate is twice as long.
  EXPECT_DOUBLE_EQ(EOBPars->dt, 1. / 4096. / (50. * MSUN_S));
  EXPECT_DOUBLE_EQ(EOBPars->dt_interp, 1. / 2048. / (50. * MSUN_S));
  // Kepler: (M Omega)^(-2/3) with Omega = pi f
  EXPECT_NEAR(EOBPars->r0, std::pow(Pi * 20. * 50. * MSUN_S, -2. / 3.), 1e-12 * EOBPars->r0);
}

TEST_F(Configure, ImpossibleConfigurationsAreFatal) {
  // The black-hole defaults have every Lambda at 0, so the tidal coupling is 0 and a tidal model
  // has nothing to work with.
  expect_fatal([&] { configure(DEFAULT_PARS_BBH, [](EOBParameters *p) { p->use_tidal = TIDES_NNLO; }); },
               "kappaT2 must be >0");
  // This value has a valid option name and survives the database, so the refusal has to come from
  // the configuration step.
  expect_fatal([&] { configure(DEFAULT_PARS_BBH, [](EOBParameters *p) { p->use_flm = USEFLM_SSNNLO; }); },
               "unknown option for use_flm");
  expect_fatal([&] { configure(DEFAULT_PARS_BBH, [](EOBParameters *p) { p->centrifugal_radius = 6; }); },
               "unknown option for centrifugal_radius");
}

}  // namespace
