// The key table that the parameter file and the Python dictionary share,
// and the registry of model variants that the configuration binds.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orvalis.h"
#include "internal/Keys.h"
#include "internal/Multipoles.h"
#include "internal/Pars.h"
#include "test_helpers.h"

namespace {

using test_helpers::expect_fatal;

std::vector<const ParKey *> rows(bool (*pick)(const ParKey &)) {
  int n = 0;
  const ParKey *k = par_keys(&n);
  std::vector<const ParKey *> out;
  for (int i = 0; i < n; i++)
    if (pick(k[i])) out.push_back(&k[i]);
  return out;
}

bool file_input(const ParKey &k) { return k.file_use == FileUse::Input; }
bool file_informational(const ParKey &k) {
  return k.file_use == FileUse::WrittenOnly || k.file_use == FileUse::Derived;
}

// The value a row reads from a record, as text (index lists as "[a,b]").
std::string value_of(const ParKey &k, const EOBParameters &p) {
  char buf[64];
  switch (k.type) {
    case KeyType::Real: std::snprintf(buf, sizeof buf, "%.17g", p.*k.real); return buf;
    case KeyType::String: return p.*k.string;
    case KeyType::IndexList: {
      std::string s = "[";
      for (int i = 0; i < p.*k.integer; i++) s += std::to_string((p.*k.list)[i]) + ",";
      return s + "]";
    }
    case KeyType::RealArray: return "";
    default: return std::to_string(p.*k.integer);
  }
}

// Changes the field of row k to another value that the file can carry.
void perturb(const ParKey &k, EOBParameters *p, const std::string &spare_dir) {
  switch (k.type) {
    case KeyType::Real: p->*k.real = p->*k.real * 1.5 + 0.375; break;
    case KeyType::Integer: p->*k.integer += 3; break;
    case KeyType::Switch:
    case KeyType::YesNo: p->*k.integer = 1 - p->*k.integer; break;
    case KeyType::Option: p->*k.integer = (p->*k.integer + 1) % k.option->n; break;
    case KeyType::RealToInt: p->*k.integer += 2; break;
    case KeyType::String: std::snprintf(p->*k.string, STRLEN, "%s", spare_dir.c_str()); break;
    case KeyType::IndexList: {
      const int idx[3] = {0, 4, 34};
      k.set_list(p, idx, 3);
      break;
    }
    case KeyType::RealArray: break;
  }
}

// A copy of `src` whose index lists are its own.
EOBParameters copy_of(const EOBParameters &src) {
  EOBParameters r = src;
  EOBParameters_set_mode_lm(&r, src.use_mode_lm, src.use_mode_lm_size);
  EOBParameters_set_output_lm(&r, src.output_lm, src.output_lm_size);
  return r;
}

// Writes the record `written` as a parameter file into its output_dir,
// merges the file over a database built from `base` and reads it back into
// `read`.
void round_trip(EOBParameters written, EOBParameters base, EOBParameters *read) {
  par_db_init();
  par_db_from_EOBPar(&written);
  par_db_write_file("keys.par");
  par_db_free();
  par_db_init();
  par_db_from_EOBPar(&base);
  par_file_parse_merge((std::string(written.output_dir) + "/keys.par").c_str());
  EOBParameters_set_from_db(read);
  par_db_free();
}

// Two rows on one record field.
bool same_field(const ParKey &a, const ParKey &b) {
  return (a.real && a.real == b.real) || (a.integer && a.integer == b.integer) ||
         (a.string && a.string == b.string);
}

class KeyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    spare = tmp.path + "/spare";
    std::filesystem::create_directory(spare);
    EOBParameters_defaults(DEFAULT_PARS_BBH, &base);
    std::snprintf(base.output_dir, STRLEN, "%s", tmp.path.c_str());
  }
  void TearDown() override { par_db_free(); }
  test_helpers::TempDir tmp{"orvalis_keys"};
  std::string spare;
  EOBParameters base{};
};

// Each input key, changed alone, is written under its name, read back into
// its own field, and moves no other input key: two rows on one field, a
// name the reader does not know, or a type that does not survive the file
// would each break it.
TEST_F(KeyTable, EveryInputKeyRoundTripsThroughAFileIntoItsOwnField) {
  const auto inputs = rows(file_input);
  ASSERT_FALSE(inputs.empty());
  for (const ParKey *k : inputs) {
    SCOPED_TRACE(k->file);
    EOBParameters changed = copy_of(base);
    perturb(*k, &changed, spare);
    ASSERT_NE(value_of(*k, changed), value_of(*k, base));
    EOBParameters read = copy_of(base);
    round_trip(copy_of(changed), copy_of(base), &read);
    for (const ParKey *other : inputs) {
      if (other == k)
        EXPECT_EQ(value_of(*other, read), value_of(*k, changed));
      else
        EXPECT_EQ(value_of(*other, read), value_of(*other, base)) << "moved " << other->file;
    }
  }
}

// Derived and informational keys are written but never read back: a file
// that changes them (each with a warning) leaves the record as it was. (The
// rows that copy an input's field, such as the numeric "use_tidal", are
// left out: their value follows the input.)
TEST_F(KeyTable, InformationalKeysAreWrittenButNotRead) {
  const auto inputs = rows(file_input);
  std::vector<const ParKey *> info;
  for (const ParKey *k : rows(file_informational)) {
    bool shared = false;
    for (const ParKey *in : inputs) shared = shared || same_field(*k, *in);
    if (!shared) info.push_back(k);
  }
  ASSERT_GT(info.size(), 40u);
  EOBParameters changed = copy_of(base);
  for (const ParKey *k : info) perturb(*k, &changed, spare);
  EOBParameters read = copy_of(base);
  ::testing::internal::CaptureStderr();
  round_trip(copy_of(changed), copy_of(base), &read);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  for (const ParKey *k : inputs) EXPECT_EQ(value_of(*k, read), value_of(*k, base)) << k->file;
  for (const ParKey *k : info) {
    EXPECT_EQ(value_of(*k, read), value_of(*k, base)) << k->file;
    EXPECT_NE(warnings.find(std::string("Warning: ") + k->file + " is derived or informational"),
              std::string::npos)
        << k->file;
  }
}

// Every name of every option reads back as its enumerator, and an integer
// in place of the name is refused by its type.
TEST_F(KeyTable, EveryOptionNameIsReadAsItsEnumerator) {
  for (const ParKey *k : rows([](const ParKey &r) { return r.type == KeyType::Option; })) {
    SCOPED_TRACE(k->file);
    ASSERT_NE(k->option, nullptr);
    EXPECT_EQ(k->nopt, k->option->n);
    for (int v = 0; v < k->option->n; v++) {
      const std::string path = tmp.path + "/option.par";
      FILE *f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fprintf(f, "%s = \"%s\";\n", k->file, k->option->names[v]);
      std::fclose(f);
      EOBParameters read = copy_of(base);
      par_db_init();
      par_db_from_EOBPar(&base);
      par_file_parse_merge(path.c_str());
      EOBParameters_set_from_db(&read);
      par_db_free();
      EXPECT_EQ(read.*k->integer, v) << k->option->names[v];
    }
    const std::string path = tmp.path + "/number.par";
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%s = 1;\n", k->file);
    std::fclose(f);
    par_db_init();
    par_db_from_EOBPar(&base);
    expect_fatal([&] { par_file_parse_merge(path.c_str()); }, "unknown parameter/wrong type for");
    par_db_free();
  }
}

// The lookups find every row under its own names, and the dictionary's
// optional keys come in their application order, each once.
TEST(KeyLookup, NamesFindTheirRowsAndTheDictionaryOrderIsComplete) {
  int n = 0;
  const ParKey *keys = par_keys(&n);
  int n_optional = 0;
  for (int i = 0; i < n; i++) {
    if (keys[i].file) {
      EXPECT_EQ(par_key_file(keys[i].file), &keys[i]) << keys[i].file;
    }
    if (keys[i].py) {
      EXPECT_EQ(par_key_py(keys[i].py), &keys[i]) << keys[i].py;
    }
    n_optional += keys[i].py_use == PyUse::Optional;
  }
  int m = 0;
  const ParKey *const *order = par_keys_py_optional(&m);
  ASSERT_EQ(m, n_optional);
  for (int i = 0; i < m; i++) {
    EXPECT_EQ(order[i]->py_order, i);
    EXPECT_EQ(order[i]->py_use, PyUse::Optional);
  }
  EXPECT_EQ(par_key_file("no_such_key"), nullptr);
  EXPECT_EQ(par_key_py(nullptr), nullptr);
  // the historical spellings: one row, two names
  EXPECT_EQ(par_key_file("polarisation"), par_key_py("polarization"));
  EXPECT_EQ(par_key_file("tides"), par_key_py("use_tidal"));
  EXPECT_EQ(par_key_file("ode_stop_at_radius"), par_key_py("ode_stop_radius"));
  EXPECT_EQ(par_key_file("LambdaAl2"), par_key_py("Lambda1"));
}

// ---------------------------------------------------------------------------
// Model variants
// ---------------------------------------------------------------------------

class Variants : public ::testing::Test {
 protected:
  test_helpers::SavedRunState saved;
  EOBParsScope pars;
  void configure(const std::function<void(EOBParameters *)> &set) {
    EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
    set(EOBPars);
    eob_set_params(DEFAULT_PARS_BBH, 1);
  }
};

// Each amplitude family and centrifugal radius that the option names offers
// is bound under the option's own name; a name without an implementation is
// refused with the configuration's message.
TEST_F(Variants, EveryOptionBindsTheVariantOfItsName) {
  const ParKey *flm = par_key_file("use_flm");
  ASSERT_NE(flm, nullptr);
  for (int v = 0; v < flm->option->n; v++) {
    const char *name = flm->option->names[v];
    SCOPED_TRACE(name);
    const AmplitudeVariant *a = amplitude_variant(v);
    if (a == nullptr) {
      expect_fatal([&] { configure([&](EOBParameters *p) { p->use_flm = v; }); },
                   "unknown option for use_flm");
      continue;
    }
    EXPECT_STREQ(a->name, name);
    configure([&](EOBParameters *p) { p->use_flm = v; });
    EXPECT_EQ(eob_wav_flm, a->flm);
    EXPECT_EQ(eob_wav_flm_s, a->flm_s);
    EXPECT_EQ(eob_wav_ringdown, a->ringdown);
    EXPECT_NE(eob_bound_variants().find(std::string("amplitudes ") + name + ","),
              std::string::npos)
        << eob_bound_variants();
  }
  EXPECT_EQ(amplitude_variant(USEFLM_SSNNLO), nullptr);
  expect_fatal([&] { configure([](EOBParameters *p) { p->use_flm = USEFLM_NOPT; }); },
               "unknown option for use_flm");

  const ParKey *rc = par_key_file("centrifugal_radius");
  ASSERT_NE(rc, nullptr);
  for (int v = 0; v < rc->option->n; v++) {
    const char *name = rc->option->names[v];
    const CentrifugalVariant *c = centrifugal_variant(v);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_STREQ(c->name, name);
    configure([&](EOBParameters *p) { p->centrifugal_radius = v; });
    EXPECT_EQ(eob_dyn_s_get_rc, c->get_rc) << name;
    EXPECT_NE(eob_bound_variants().find(std::string("centrifugal radius ") + name + ","),
              std::string::npos)
        << eob_bound_variants();
  }
  expect_fatal([&] { configure([](EOBParameters *p) { p->centrifugal_radius = -1; }); },
               "unknown option for centrifugal_radius");
}

// Circular binaries assemble their multipoles with the circular form; an
// eccentric or a hyperbolic one with the general form.
TEST_F(Variants, TheOrbitChoosesTheMultipoleAssembly) {
  struct Case {
    double ecc, r_hyp;
    const char *name;
  } cases[] = {{0., 0., "circular"}, {0.1, 0., "eccentric"}, {0., 200., "eccentric"}};
  for (const Case &c : cases) {
    configure([&](EOBParameters *p) {
      p->ecc = c.ecc;
      p->r_hyp = c.r_hyp;
    });
    EXPECT_EQ(eob_wav_hlm, orbit_variant(c.ecc == 0. && c.r_hyp == 0.)->hlm);
    EXPECT_NE(eob_bound_variants().find(std::string("multipoles ") + c.name), std::string::npos)
        << eob_bound_variants();
  }
  // a variant the registry does not hold is not given a name
  eob_wav_hlm = eob_wav_hlm_ecc_sigmoid;
  EXPECT_NE(eob_bound_variants().find("multipoles none"), std::string::npos);
}

}  // namespace
