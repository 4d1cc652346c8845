// Parameter record, model configuration and keyed parameter database.
//
// The record `EOBParameters` carries every input of a run; its two default
// sets (black holes, neutron stars) are fixed here. The standalone program
// reads its inputs from a libconfig file: the record is written into a keyed
// database (one top-level setting per parameter), the file is merged over it
// with strict typing, and the result is copied back into the record and
// written out as a record of the run ("params.txt"). `eob_set_params` (at the
// end) derives the dependent quantities and binds the model variants.
//
// libconfig C API (M. Lindner, libconfig 1.5): settings are typed (int,
// int64, float, string, bool, array, list, group) and, with auto-conversion
// off (the default), a setting of one type is never read or written as
// another. The database relies on that: a float parameter needs a value with
// a decimal point or an exponent in the file, an integer parameter an
// integer, an option a quoted name.
#include <libconfig.h>
#include <gsl/gsl_math.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "Orvalis.h"
#include "internal/Dynamics.h"
#include "internal/Fits.h"
#include "internal/Keys.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"
#include "internal/OutputFiles.h"
#include "internal/Pars.h"
#include "internal/Ringdown.h"
#include "internal/Toolkit.h"

// ---------------------------------------------------------------------------
// Process-wide database handles (one database per thread at a time)
// ---------------------------------------------------------------------------

thread_local config_t cfg;                      // the configuration itself
thread_local config_t *cf = nullptr;            // &cfg between par_db_init and par_db_free
thread_local config_setting_t *csroot = nullptr;    // root group: every key lives here
thread_local config_setting_t *csetting = nullptr;  // the setting added last

// ---------------------------------------------------------------------------
// Parameter record
// ---------------------------------------------------------------------------

// Allocate one zero-filled record (value-initialisation zeroes every scalar,
// array and pointer) and store it in *eobp. Allocation failure is not checked
// (operator new throws std::bad_alloc).
void EOBParameters_alloc(EOBParameters **eobp) { *eobp = new EOBParameters(); }

// Release a record and the index lists it owns; null is ignored.
void EOBParameters_free(EOBParameters *eobp) { delete eobp; }

// Replace one of the record's owned index lists by a copy of idx[0..n-1]
// (n = 0 gives an empty list). Fatal for n < 0 or idx = null with n > 0.
static void set_index_list(std::vector<int> &store, int *&list, int &size, const int *idx, int n,
                           const char *what) {
  if (n < 0 || (n > 0 && idx == nullptr))
    errorexits(__FILE__, __LINE__, "invalid multipole index list for %s", what);
  store.assign(idx, idx + n);
  list = store.data();
  size = n;
}

// Replace the list of multipole indices k (0..34, or -1 for "all" where the
// caller accepts it) that the run computes.
void EOBParameters_set_mode_lm(EOBParameters *eobp, const int *idx, int n) {
  set_index_list(eobp->use_mode_lm_store, eobp->use_mode_lm, eobp->use_mode_lm_size, idx, n,
                 "use_mode_lm");
}

// Replace the list of multipole indices k written by the multipole writers.
void EOBParameters_set_output_lm(EOBParameters *eobp, const int *idx, int n) {
  set_index_list(eobp->output_lm_store, eobp->output_lm, eobp->output_lm_size, idx, n,
                 "output_lm");
}

// Write one of the default sets into the record.
//   choose: DEFAULT_PARS_BBH (binary black holes) or DEFAULT_PARS_BNS
//           (binary neutron stars).
// The black-hole set describes a non-spinning equal-mass binary in geometric
// units starting at M f = 0.004: higher-multipole amplitudes, NLO centrifugal
// radius, post-adiabatic early inspiral to r = 14, NQC determined at merger,
// ringdown, (2,2) only. The neutron-star set adds tides (VESTRA3, PN
// gravitomagnetic, Yagi 2013 fits for Lambda_3,4; arXiv:1311.0872), the NNLO
// centrifugal radius and the (2,2)-calibrated SSNLO amplitudes without NQC.
// Fields that are outputs of a run (ode_stop flags, first-call flags,
// kap*2j, jap*3, jap*4) are left alone. Any other choice, DEFAULT_PARS_BHNS
// included, is fatal "unknown default parameter choice." and leaves the
// record untouched: a black hole-neutron star binary starts from the
// black-hole set plus the caller's tidal parameters.
void EOBParameters_defaults(int choose, EOBParameters *eobp) {
  if (choose != DEFAULT_PARS_BBH && choose != DEFAULT_PARS_BNS)
    errorexit(__FILE__, __LINE__, "unknown default parameter choice.");

  EOBParameters *p = eobp;

  // binary
  p->M = 1.0;
  p->nu = 0.;
  p->q = 1.0;
  p->X1 = 0.;
  p->X2 = 0.;
  p->chi1 = 0.;
  p->chi2 = 0.;
  p->S1 = 0.;
  p->S2 = 0.;
  p->S = 0.;
  p->Sstar = 0.;
  p->a1 = 0.;
  p->a2 = 0.;
  p->aK = 0.;
  p->aK2 = 0.;
  p->ecc = 0.;
  p->r_hyp = 0.;
  p->H_hyp = 0.;
  p->j_hyp = 0.;
  p->C_Q1 = 0.;
  p->C_Q2 = 0.;
  p->C_Oct1 = 0.;
  p->C_Oct2 = 0.;
  p->C_Hex1 = 0.;
  p->C_Hex2 = 0.;
  p->a6c = 0.;
  p->cN3LO = 0.;
  p->rLR = 0.;
  p->rLSO = 0.;

  // tides
  p->LambdaAl2 = 0.;
  p->LambdaAl3 = 0.;
  p->LambdaAl4 = 0.;
  p->LambdaBl2 = 0.;
  p->LambdaBl3 = 0.;
  p->LambdaBl4 = 0.;
  p->SigmaAl2 = 0.;
  p->SigmaBl2 = 0.;
  p->kapA2 = 0.;
  p->kapA3 = 0.;
  p->kapA4 = 0.;
  p->kapB2 = 0.;
  p->kapB3 = 0.;
  p->kapB4 = 0.;
  p->kapT2 = 0.;
  p->kapT3 = 0.;
  p->kapT4 = 0.;
  p->japA2 = 0.;
  p->japB2 = 0.;
  p->japT2 = 0.;
  p->khatA2 = 0.;
  p->khatB2 = 0.;
  p->bar_alph2_1 = 0.;
  p->bar_alph2_2 = 0.;
  p->bar_alph3_1 = 0.;
  p->bar_alph3_2 = 0.;
  p->bar_alph2j_1 = 0.;
  p->rLR_tidal = 0.;
  p->pGSF_tidal = 4.0;
  p->Mbhf = 0.;
  p->abhf = 0.;

  // initial state and observer
  p->r0 = 0.;
  p->initial_frequency = 0.004;
  p->distance = 1.0;
  p->inclination = 0.;
  p->polarization = 0.;
  p->coalescence_angle = 0.;

  // model switches
  p->use_tidal = TIDES_OFF;
  p->use_spins = 1;
  p->use_tidal_gravitomagnetic = TIDES_GM_OFF;
  p->use_lambda234_fits = Lambda234_fits_NO;
  p->use_geometric_units = 1;
  p->use_speedytail = 0;
  p->dt_merger_interp = 0.5;
  p->dt_interp = 0.5;
  p->srate_interp = 4096.0;
  p->interp_uniform_grid = 0;
  const int k22[1] = {1};  // (l, m) = (2, 2)
  EOBParameters_set_mode_lm(p, k22, 1);
  p->ecc_freq = ECCFREQ_AVERAGE;
  p->ecc_ics = ECCICS_1PA;
  p->postadiabatic_dynamics = 1;
  p->postadiabatic_dynamics_stop = 0;
  p->postadiabatic_dynamics_N = 8;
  p->postadiabatic_dynamics_size = 800;
  p->postadiabatic_dynamics_rmin = 14.0;
  p->centrifugal_radius = CENTRAD_NLO;
  p->use_flm = USEFLM_HM;
  p->compute_LR = 0;
  p->compute_LSO = 0;
  p->compute_LR_guess = 3;
  p->compute_LSO_guess = 6;
  p->compute_ringdown = 1;
  p->nqc = NQC_AUTO;
  p->nqc_coefs_flx = NQC_FLX_NONE;
  p->nqc_coefs_hlm = NQC_HLM_NONE;
  p->nqc_coefs_flx_file[0] = '\0';
  p->nqc_coefs_hlm_file[0] = '\0';

  // output
  std::snprintf(p->output_dir, STRLEN, "%s", "./data");
  p->output_hpc = 1;
  p->output_multipoles = 0;
  p->output_dynamics = 0;
  p->output_nqc = 0;
  p->output_nqc_coefs = 0;
  p->output_ringdown = 0;
  EOBParameters_set_output_lm(p, k22, 1);

  // integration
  p->srate = 4096.0;
  p->dt = 0.5;
  p->size = 500;
  p->ringdown_extend_array = 500;
  p->ode_timestep = ODE_TSTEP_ADAPTIVE;
  p->ode_abstol = 1e-13;
  p->ode_reltol = 1e-11;
  p->ode_tmax = 2e8;
  p->ode_stop_afterNdt = 4;
  p->ode_stop_radius = 1;
  p->openmp_threads = 1;
  p->openmp_timeron = 0;

  // sigmoids of the eccentric NQC step and Newtonian multipoles
  p->delta_t0_sigmoid_NQC = 100.0;
  p->alpha_sigmoid_NQC = 0.02;
  p->delta_t0_sigmoid_Newt = 100.0;
  p->alpha_sigmoid_Newt = 0.02;

  // frequency domain
  p->domain = DOMAIN_TD;
  p->df = 1.0;
  p->tc = 0.;

  if (choose == DEFAULT_PARS_BBH) {
    p->nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
    p->nqc_coefs_hlm = NQC_HLM_COMPUTE;
  } else {
    p->use_tidal = TIDES_VESTRA3;
    p->use_tidal_gravitomagnetic = TIDES_GM_PN;
    p->use_lambda234_fits = Lambda234_fits_YAGI13;
    p->centrifugal_radius = CENTRAD_NNLO;
    p->use_flm = USEFLM_SSNLO;
    p->nqc = NQC_NO;
  }
}

// The default set that the bodies' quadrupolar polarisabilities select
// (Lambda1 of the heavier body, Lambda2; an absent one is 0), written into
// `eobp`. Both > 1: two neutron stars. Exactly one > 0 and the other a black
// hole (Lambda <= 0): the black-hole set with the star's tides,
// TIDES_VESTRA_BHNS (self-force resummed gravitoelectric tides, whose test-mass limit is a star
// deformed by a much heavier black hole), PN gravitomagnetic tides and
// Lambda_3, Lambda_4 from the Yagi 2013 relations. Anything else: the
// black-hole set. Returns DEFAULT_PARS_BNS, DEFAULT_PARS_BHNS or
// DEFAULT_PARS_BBH.
int EOBParameters_defaults_from_lambda(double Lambda1, double Lambda2, EOBParameters *eobp) {
  if (Lambda1 > 1. && Lambda2 > 1.) {
    EOBParameters_defaults(DEFAULT_PARS_BNS, eobp);
    return DEFAULT_PARS_BNS;
  }
  EOBParameters_defaults(DEFAULT_PARS_BBH, eobp);
  if ((Lambda1 > 0.) == (Lambda2 > 0.)) return DEFAULT_PARS_BBH;
  eobp->use_tidal = TIDES_VESTRA_BHNS;
  eobp->use_tidal_gravitomagnetic = TIDES_GM_PN;
  eobp->use_lambda234_fits = Lambda234_fits_YAGI13;
  return DEFAULT_PARS_BHNS;
}

// ---------------------------------------------------------------------------
// Option names in the parameter file (the name tables belong to the rows of
// the key table, Keys.cpp)
// ---------------------------------------------------------------------------

// Name of an option value; a value outside the enumeration is written as
// "undefined", which no table matches, so it reads back as the fallback.
static const char *option_name(const OptionNames &opt, int value) {
  return (value >= 0 && value < opt.n) ? opt.names[value] : "undefined";
}

// "a", "b", "c": the names of an option, for messages.
static std::string option_list(const OptionNames &opt) {
  std::string list;
  for (int i = 0; i < opt.n; i++) list += std::string(i ? ", \"" : "\"") + opt.names[i] + "\"";
  return list;
}

// Enumerator of an option name `name` of key `key`: the first exact match.
// An unknown name reads as the fallback of the table, with a warning naming
// the key, the value and the fallback; for a strict option it is fatal.
static int option_value(const OptionNames &opt, const char *key, const char *name) {
  for (int i = 0; i < opt.n; i++)
    if (std::strcmp(opt.names[i], name) == 0) return i;
  if (opt.strict) {
    const std::string msg = std::string("unknown value of ") + key + ": \"" + name +
                            "\" (allowed: " + option_list(opt) + ")";
    errorexit(__FILE__, __LINE__, msg.c_str());
  }
  std::fprintf(stderr, "Warning: %s = \"%s\" is not one of %s; using \"%s\"\n", key, name,
               option_list(opt).c_str(), opt.names[opt.fallback]);
  return opt.fallback;
}

// ---------------------------------------------------------------------------
// Database primitives
// ---------------------------------------------------------------------------

// Root group of the database; fatal when the database is not initialised.
static config_setting_t *db_root() {
  if (cf == nullptr) errorexit(__FILE__, __LINE__, "parameter database is not initialised");
  return csroot;
}

// The top-level setting named `key`, or null. Looked up by member name, not
// by libconfig path, so a key is always one whole name.
static config_setting_t *db_member(const char *key) {
  config_setting_t *root = db_root();
  return key ? config_setting_get_member(root, key) : nullptr;
}

// Create the database: an empty configuration whose root group will hold
// every key. An existing database is released first.
void par_db_init() {
  par_db_free();
  config_init(&cfg);
  cf = &cfg;
  csroot = config_root_setting(cf);
  csetting = nullptr;
}

// Release the database. Safe without init and when called twice (the
// standalone entry frees from a scope guard, also after an error path that
// has already released it).
void par_db_free() {
  if (cf != nullptr) config_destroy(cf);
  cf = nullptr;
  csroot = nullptr;
  csetting = nullptr;
}

// pr != 0: write the whole database to standard error in libconfig syntax.
void par_db_screen(const int pr) {
  if (pr && cf != nullptr) config_write(cf, stderr);
}

// Add a top-level setting of libconfig type `type`; fatal when the key is
// null, already present, or not a valid libconfig name.
static config_setting_t *db_add(const char *key, int type) {
  config_setting_t *root = db_root();
  if (key == nullptr) errorexit(__FILE__, __LINE__, "parameter without a name");
  config_setting_t *s = config_setting_add(root, key, type);
  if (s == nullptr)
    errorexits(__FILE__, __LINE__, "cannot add parameter %s (duplicate or invalid name)", key);
  csetting = s;
  return s;
}

void par_add_d(const char *key, double val) {
  config_setting_set_float(db_add(key, CONFIG_TYPE_FLOAT), val);
}

void par_add_i(const char *key, int val) {
  config_setting_set_int(db_add(key, CONFIG_TYPE_INT), val);
}

// On/off switches are stored as integers 0/1, never as libconfig booleans.
void par_add_b(const char *key, int val) {
  config_setting_set_int(db_add(key, CONFIG_TYPE_INT), val);
}

void par_add_s(const char *key, const char *val) {
  config_setting_set_string(db_add(key, CONFIG_TYPE_STRING), val ? val : "");
}

void par_add_arrayi(const char *key, int *a, int size) {
  if (size < 0 || (size > 0 && a == nullptr))
    errorexits(__FILE__, __LINE__, "invalid integer array for parameter %s", key);
  config_setting_t *s = db_add(key, CONFIG_TYPE_ARRAY);
  for (int i = 0; i < size; i++)
    if (config_setting_set_int_elem(s, -1, a[i]) == nullptr)
      errorexit(__FILE__, __LINE__, "out of memory");
}

void par_add_arrayd(const char *key, double *a, int size) {
  if (size < 0 || (size > 0 && a == nullptr))
    errorexits(__FILE__, __LINE__, "invalid float array for parameter %s", key);
  config_setting_t *s = db_add(key, CONFIG_TYPE_ARRAY);
  for (int i = 0; i < size; i++)
    if (config_setting_set_float_elem(s, -1, a[i]) == nullptr)
      errorexit(__FILE__, __LINE__, "out of memory");
}

// The existing setting `key` of libconfig type `type` for the setters;
// missing key or other type is fatal (the message names the key).
static config_setting_t *db_setting_for_set(const char *key, int type) {
  config_setting_t *s = db_member(key);
  if (s == nullptr || config_setting_type(s) != type)
    errorexits(__FILE__, __LINE__, "unknown parameter/wrong type for %s", key);
  return s;
}

void par_set_d(const char *key, double val) {
  config_setting_set_float(db_setting_for_set(key, CONFIG_TYPE_FLOAT), val);
}

void par_set_i(const char *key, int val) {
  config_setting_set_int(db_setting_for_set(key, CONFIG_TYPE_INT), val);
}

// Sets a boolean setting. The database stores switches as integers, so for
// every key it builds this is the type-mismatch error.
void par_set_b(const char *key, int val) {
  config_setting_set_bool(db_setting_for_set(key, CONFIG_TYPE_BOOL), val);
}

void par_set_s(const char *key, const char *val) {
  config_setting_set_string(db_setting_for_set(key, CONFIG_TYPE_STRING), val ? val : "");
}

// Drop the array setting `key` from its parent so that a new one can take
// its place (at the end of the database).
static void db_remove_array(const char *key) {
  config_setting_t *s = db_setting_for_set(key, CONFIG_TYPE_ARRAY);
  if (!config_setting_remove(config_setting_parent(s), key))
    errorexits(__FILE__, __LINE__, "error removing array %s", key);
}

void par_set_arrayi(const char *key, int *array, int n) {
  const std::string name = key ? key : "";  // key may alias the setting's own name
  db_remove_array(name.c_str());
  par_add_arrayi(name.c_str(), array, n);
}

void par_set_arrayd(const char *key, double *array, int n) {
  const std::string name = key ? key : "";
  db_remove_array(name.c_str());
  par_add_arrayd(name.c_str(), array, n);
}

// The existing setting `key` of libconfig type `type` for the getters;
// missing key or other type is fatal "unknown parameter".
static config_setting_t *db_setting_for_get(const char *key, int type) {
  config_setting_t *s = db_member(key);
  if (s == nullptr || config_setting_type(s) != type)
    errorexits(__FILE__, __LINE__, "unknown parameter %s", key);
  return s;
}

double par_get_d(const char *key) {
  return config_setting_get_float(db_setting_for_get(key, CONFIG_TYPE_FLOAT));
}

int par_get_i(const char *key) {
  return config_setting_get_int(db_setting_for_get(key, CONFIG_TYPE_INT));
}

int par_get_b(const char *key) {
  return config_setting_get_bool(db_setting_for_get(key, CONFIG_TYPE_BOOL));
}

// The database's own copy of the string; valid until the database is freed.
const char *par_get_s(const char *key) {
  const char *s = config_setting_get_string(db_setting_for_get(key, CONFIG_TYPE_STRING));
  return s ? s : "";
}

// Elements of the array setting `key`, all of libconfig type `elem_type`,
// in a fresh malloc'ed buffer (caller frees with free()). Fatal "unknown
// parameter" for a missing key, a setting that is no array, or elements of
// another type; "out of memory" when the buffer cannot be allocated.
template <typename T>
static T *db_get_array(const char *key, int *n, int elem_type) {
  config_setting_t *s = db_setting_for_get(key, CONFIG_TYPE_ARRAY);
  const int len = config_setting_length(s);
  T *a = static_cast<T *>(std::malloc(sizeof(T) * static_cast<size_t>(len > 0 ? len : 1)));
  if (a == nullptr) errorexit(__FILE__, __LINE__, "out of memory");
  for (int i = 0; i < len; i++) {
    const config_setting_t *e = config_setting_get_elem(s, static_cast<unsigned>(i));
    if (e == nullptr || config_setting_type(e) != elem_type) {
      std::free(a);
      errorexits(__FILE__, __LINE__, "unknown parameter %s", key);
    }
    if constexpr (std::is_same_v<T, int>)
      a[i] = config_setting_get_int(e);
    else
      a[i] = config_setting_get_float(e);
  }
  if (n) *n = len;
  return a;
}

int *par_get_arrayi(const char *key, int *n) { return db_get_array<int>(key, n, CONFIG_TYPE_INT); }

double *par_get_arrayd(const char *key, int *n) {
  return db_get_array<double>(key, n, CONFIG_TYPE_FLOAT);
}

// ---------------------------------------------------------------------------
// Record <-> database
// ---------------------------------------------------------------------------

// Build the database from a record: every input key, then every derived key,
// in table order. Options are written by name, the post-adiabatic flags as
// "no"/"yes". Requires an initialised, empty database.
void par_db_from_EOBPar(EOBParameters *eobp) {
  if (eobp == nullptr) errorexit(__FILE__, __LINE__, "no parameter record");
  const EOBParameters &p = *eobp;
  int n = 0;
  const ParKey *keys = par_keys(&n);
  for (int i = 0; i < n; i++) {
    const ParKey &k = keys[i];
    if (k.file == nullptr) continue;
    switch (k.type) {
      case KeyType::Real: par_add_d(k.file, p.*k.real); break;
      case KeyType::Integer: par_add_i(k.file, p.*k.integer); break;
      case KeyType::Switch: par_add_b(k.file, p.*k.integer); break;
      case KeyType::Option: par_add_s(k.file, option_name(*k.option, p.*k.integer)); break;
      case KeyType::YesNo: par_add_s(k.file, p.*k.integer ? "yes" : "no"); break;
      case KeyType::RealToInt: par_add_d(k.file, static_cast<double>(p.*k.integer)); break;
      case KeyType::String: {
        // bounded: a field filled to the last byte need not be terminated
        const char *f = p.*k.string;
        par_add_s(k.file, std::string(f, strnlen(f, STRLEN)).c_str());
        break;
      }
      case KeyType::IndexList: par_add_arrayi(k.file, p.*k.list, p.*k.integer); break;
      case KeyType::RealArray:
        errorexits(__FILE__, __LINE__, "parameter %s has no parameter-file form", k.file);
    }
  }
}

// A constant default set (black-hole values with a few differences, derived
// keys 0) for a database that is filled without a record.
void par_db_default() {
  EOBParameters *p = nullptr;
  EOBParameters_alloc(&p);
  try {
    EOBParameters_defaults(DEFAULT_PARS_BBH, p);
    const int all[1] = {-1};
    p->use_spins = 0;
    EOBParameters_set_mode_lm(p, all, 1);
    EOBParameters_set_output_lm(p, all, 1);
    p->postadiabatic_dynamics = 0;
    p->postadiabatic_dynamics_size = 1000;
    p->postadiabatic_dynamics_stop = 1;
    p->nqc_coefs_flx = NQC_FLX_NONE;
    p->nqc_coefs_hlm = NQC_HLM_NONE;
    std::snprintf(p->output_dir, STRLEN, "%s", "./data/");
    p->size = 1;
    p->ode_timestep = ODE_TSTEP_UNIFORM;
    p->ode_tmax = 1e9;
    p->ode_stop_radius = 2;
    par_db_from_EOBPar(p);
  } catch (...) {
    EOBParameters_free(p);
    throw;
  }
  EOBParameters_free(p);
}

// Float value `v` of key `key` truncated towards zero; fatal when it is not
// finite or does not fit an int (the conversion would be undefined).
static int truncate_to_int(const char *key, double v) {
  if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0))
    errorexits(__FILE__, __LINE__, "value of parameter %s does not fit an integer", key);
  return static_cast<int>(v);
}

// Copy every input key of the database into the record (the derived keys,
// "postadiabatic_dynamics_rmin_BNS" and "size" are not read). Unknown option
// names take the fallback of their table. The record is changed only when
// every key has been read: a missing key or a value of the wrong type
// ("unknown parameter"), or a string longer than the record's 1023-character
// fields (fatal, naming the key), leaves it as it was.
void EOBParameters_set_from_db(EOBParameters *eobp) {
  if (eobp == nullptr) errorexit(__FILE__, __LINE__, "no parameter record");
  EOBParameters next = *eobp;
  int nkeys = 0;
  const ParKey *keys = par_keys(&nkeys);
  for (int i = 0; i < nkeys; i++) {
    const ParKey &k = keys[i];
    if (k.file_use != FileUse::Input) continue;
    switch (k.type) {
      case KeyType::Real: next.*k.real = par_get_d(k.file); break;
      case KeyType::Integer:
      case KeyType::Switch: next.*k.integer = par_get_i(k.file); break;
      case KeyType::Option:
        next.*k.integer = option_value(*k.option, k.file, par_get_s(k.file));
        break;
      case KeyType::YesNo: {
        const char *v = par_get_s(k.file);
        next.*k.integer = std::strcmp(v, "no") == 0 ? 0 : 1;
        if (std::strcmp(v, "no") != 0 && std::strcmp(v, "yes") != 0)
          std::fprintf(stderr, "Warning: %s = \"%s\" is neither \"yes\" nor \"no\"; using \"yes\"\n",
                       k.file, v);
        break;
      }
      case KeyType::RealToInt: next.*k.integer = truncate_to_int(k.file, par_get_d(k.file)); break;
      case KeyType::String: {
        const char *v = par_get_s(k.file);
        const size_t len = std::strlen(v);
        if (len >= STRLEN)
          errorexits(__FILE__, __LINE__,
                     "value of parameter %s is longer than 1023 characters", k.file);
        std::memcpy(next.*k.string, v, len + 1);
        break;
      }
      case KeyType::IndexList: {
        int n = 0;
        int *a = par_get_arrayi(k.file, &n);
        k.set_list(&next, a, n);
        std::free(a);
        break;
      }
      case KeyType::RealArray: break;  // no parameter-file form
    }
  }
  *eobp = std::move(next);
  // the moved buffers keep their addresses; point the lists at them anyway
  eobp->use_mode_lm = eobp->use_mode_lm_store.data();
  eobp->output_lm = eobp->output_lm_store.data();
}

// ---------------------------------------------------------------------------
// Parameter files
// ---------------------------------------------------------------------------

// Print libconfig's report of a failed read: file, line, text. For an I/O
// failure libconfig gives no file name, so the requested one is shown.
static void report_read_error(const config_t *c, const char *fname) {
  const char *file = config_error_file(c);
  const char *text = config_error_text(c);
  std::fprintf(stderr, "%s = %d - %s\n", file ? file : (fname ? fname : ""),
               config_error_line(c), text ? text : "");
}

// libconfig 1.5 reads a decimal integer literal that does not fit 32 bits
// without a word of warning, wrapped modulo 2^32 (4294967797 becomes 501).
// After a successful read the file's text is scanned for such literals
// (outside strings and comments; an L suffix makes a 64-bit integer, which
// the merge rejects by its type): fatal, naming the literal and its line.
static void check_integer_literals(const char *fname) {
  std::FILE *f = std::fopen(fname, "rb");
  if (f == nullptr) return;  // libconfig has just read it; nothing to add
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '*' || c == '.';
  };
  int line = 1;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '\n') {
      line++;
    } else if (c == '"') {  // string, with backslash escapes
      for (i++; i < text.size() && text[i] != '"'; i++) {
        if (text[i] == '\\') i++;
        else if (text[i] == '\n') line++;
      }
    } else if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      while (i + 1 < text.size() && text[i + 1] != '\n') i++;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      for (i += 2; i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/'); i++)
        if (text[i] == '\n') line++;
      i++;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // a number starts at a digit that does not continue a name ("k2"),
      // possibly after a sign ("-5", but not the "-" inside "a-5")
      const size_t start = i;
      bool negative = false;
      if (start > 0 && name_char(text[start - 1])) {
        while (i + 1 < text.size() && name_char(text[i + 1])) i++;
        continue;
      }
      if (start > 0 && text[start - 1] == '-') {
        if (start > 1 && name_char(text[start - 2])) continue;
        negative = true;
      }
      size_t j = start;
      while (j < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
              ((text[j] == '+' || text[j] == '-') && (text[j - 1] == 'e' || text[j - 1] == 'E'))))
        j++;
      const std::string tok = text.substr(start, j - start);
      i = j - 1;
      const bool hex = tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X');
      if (!hex && tok.find_first_of(".eE") != std::string::npos) continue;  // a float
      if (tok.back() == 'L') continue;                                        // 64-bit
      errno = 0;
      const unsigned long long v = std::strtoull(tok.c_str(), nullptr, hex ? 16 : 10);
      const unsigned long long limit =
          hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
      if (errno == ERANGE || v > limit) {
        char msg[192 + 512];
        std::snprintf(msg, sizeof msg,
                      "integer %s%.40s does not fit a 32-bit integer (%.512s, line %d)",
                      negative ? "-" : "", tok.c_str(), fname, line);
        errorexit(__FILE__, __LINE__, msg);
      }
    }
  }
}

// Read a whole parameter file into the database, replacing its contents.
// Fatal "Problem reading file." after libconfig's report on a read or
// syntax error (the database then holds whatever libconfig kept).
void par_file_parse(const char *fname) {
  db_root();
  const int ok = fname != nullptr && config_read_file(cf, fname);
  csroot = config_root_setting(cf);  // a read replaces the root group
  csetting = nullptr;
  if (!ok) {
    report_read_error(cf, fname);
    errorexit(__FILE__, __LINE__, "Problem reading file.");
  }
  check_integer_literals(fname);
}

// Releases a temporary configuration on every way out of the merge.
struct ConfigGuard {
  config_t *c;
  ~ConfigGuard() { config_destroy(c); }
};

// What a libconfig setting type is called in messages.
static const char *type_name(int type) {
  switch (type) {
    case CONFIG_TYPE_INT: return "an integer";
    case CONFIG_TYPE_INT64: return "a 64-bit integer";
    case CONFIG_TYPE_FLOAT: return "a float";
    case CONFIG_TYPE_STRING: return "a string";
    case CONFIG_TYPE_BOOL: return "a boolean";
    case CONFIG_TYPE_ARRAY: return "an array";
    case CONFIG_TYPE_LIST: return "a list";
    case CONFIG_TYPE_GROUP: return "a group";
    default: return "a setting of no known type";
  }
}

// " (file, line n)" of a setting read from a file.
static std::string where_in_file(const config_setting_t *s) {
  const char *file = config_setting_source_file(s);
  char buf[64];
  std::snprintf(buf, sizeof buf, "line %u", static_cast<unsigned>(config_setting_source_line(s)));
  return std::string(" (") + (file ? std::string(file) + ", " : std::string()) + buf + ")";
}

// Keys written into the database for information only: the derived
// quantities and the input keys that are not read back.
static bool informational_key(const char *key) {
  const ParKey *k = par_key_file(key);
  return k != nullptr && k->file_use != FileUse::Input;
}

// Checks a file setting against the database before anything is changed,
// and applies it. Only keys the database holds can be set, and the file's
// value must have the stored type, with no conversion: booleans are rejected
// (switches are integers), arrays must hold integers, floats must be finite
// (a literal such as 1e999 overflows), other kinds of setting (lists, groups,
// 64-bit integers) are fatal "unkown parameter type.". Every message names
// the key and its line in the file. A key that is written for information
// only is accepted; a value of it other than the database's draws a warning
// that it has no effect.
static void merge_setting(const config_setting_t *s, bool apply) {
  const char *name = config_setting_name(s);
  if (name == nullptr) name = "";
  const size_t len = std::strlen(name);
  if (len >= STRLEN) {
    char msg[128];
    std::snprintf(msg, sizeof msg,
                  "parameter name longer than 1023 characters in file: %.32s...", name);
    errorexit(__FILE__, __LINE__, msg);
  }
  char key[STRLEN];
  std::memcpy(key, name, len + 1);

  const int type = config_setting_type(s);
  switch (type) {
    case CONFIG_TYPE_INT:
    case CONFIG_TYPE_FLOAT:
    case CONFIG_TYPE_STRING:
    case CONFIG_TYPE_BOOL:
    case CONFIG_TYPE_ARRAY: break;
    default: {
      const std::string msg = std::string("unkown parameter type. ") + key + " is " +
                              type_name(type) + where_in_file(s);
      errorexit(__FILE__, __LINE__, msg.c_str());
    }
  }

  if (!apply) {
    // the checks of the setters, done before the first change
    const config_setting_t *target = db_member(key);
    std::string why;
    if (target == nullptr)
      why = ": no such parameter";
    else if (config_setting_type(target) != type)
      why = std::string(": the file gives ") + type_name(type) + ", the parameter is " +
            type_name(config_setting_type(target));
    else if (type == CONFIG_TYPE_FLOAT && !std::isfinite(config_setting_get_float(s)))
      why = ": the value is not a finite number";
    else if (type == CONFIG_TYPE_ARRAY) {
      const int n = config_setting_length(s);
      for (int i = 0; i < n && why.empty(); i++)
        if (config_setting_type(config_setting_get_elem(s, static_cast<unsigned>(i))) !=
            CONFIG_TYPE_INT)
          why = ": the array elements must be integers";
    }
    if (!why.empty()) {
      const std::string msg =
          std::string("unknown parameter/wrong type for ") + key + why + where_in_file(s);
      errorexit(__FILE__, __LINE__, msg.c_str());
    }
    return;
  }

  // (a copy of default.par or of a written params.txt repeats the values
  // the database holds: only a value that would have mattered is reported)
  const bool changes = type == CONFIG_TYPE_INT     ? par_get_i(key) != config_setting_get_int(s)
                       : type == CONFIG_TYPE_FLOAT ? par_get_d(key) != config_setting_get_float(s)
                                                   : true;
  if (changes && informational_key(key))
    std::fprintf(stderr,
                 "Warning: %s is derived or informational and is not read; its value in the "
                 "file%s has no effect\n",
                 key, where_in_file(s).c_str());

  switch (type) {
    case CONFIG_TYPE_INT: par_set_i(key, config_setting_get_int(s)); break;
    case CONFIG_TYPE_FLOAT: par_set_d(key, config_setting_get_float(s)); break;
    case CONFIG_TYPE_STRING: par_set_s(key, config_setting_get_string(s)); break;
    case CONFIG_TYPE_BOOL: par_set_b(key, config_setting_get_bool(s)); break;
    case CONFIG_TYPE_ARRAY: {
      const int n = config_setting_length(s);
      std::vector<int> a;
      try {
        a.resize(static_cast<size_t>(n));
      } catch (const std::bad_alloc &) {
        errorexit(__FILE__, __LINE__, "out of memory");
      }
      for (int i = 0; i < n; i++) a[i] = config_setting_get_int_elem(s, i);
      par_set_arrayi(key, a.data(), n);
      break;
    }
  }
}

// Merge a parameter file into the database: each top-level setting of the
// file, in file order, overwrites the key of the same name. The whole file
// is checked first, so a rejected file leaves the database unchanged.
// Failures: "%s = %d - %s" and "Problem reading file." on a read or syntax
// error (libconfig also rejects a key that occurs twice); the type and key
// errors of merge_setting.
void par_file_parse_merge(const char *fname) {
  db_root();
  config_t file;
  config_init(&file);
  ConfigGuard guard{&file};
  if (fname == nullptr || !config_read_file(&file, fname)) {
    report_read_error(&file, fname);
    errorexit(__FILE__, __LINE__, "Problem reading file.");
  }
  check_integer_literals(fname);
  config_setting_t *root = config_root_setting(&file);
  const int n = config_setting_length(root);
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < n; i++)
      merge_setting(config_setting_get_elem(root, static_cast<unsigned>(i)), pass == 1);
}

// Read the installation's default parameter file, $ORVALIS/par/default.par,
// into the database. Fatal when the environment variable is not set.
void par_db_default_fromfile() {
  const char *dir = std::getenv("ORVALIS");
  if (dir == nullptr) {
    std::printf("Enviroment variable '%s' is not set\n", "ORVALIS");
    errorexit(__FILE__, __LINE__, "Default values for parameters cannot be set.\n");
  }
  const std::string path = std::string(dir) + "/par/default.par";
  par_file_parse(path.c_str());
}

// Shortest of %.15g .. %.17g that reads back as the same double, written so
// that libconfig parses it as a float (a decimal point or an exponent).
static std::string float_text(double v) {
  char buf[40];
  for (int digits = 15; digits <= 17; digits++) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::string t = buf;
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

// A string in libconfig syntax: quoted, with \" \\ \n \r \t \f and \xNN
// for the other control characters.
static std::string string_text(const char *v) {
  std::string t = "\"";
  for (const char *c = v ? v : ""; *c; c++) {
    const unsigned char u = static_cast<unsigned char>(*c);
    switch (u) {
      case '"': t += "\\\""; break;
      case '\\': t += "\\\\"; break;
      case '\n': t += "\\n"; break;
      case '\r': t += "\\r"; break;
      case '\t': t += "\\t"; break;
      case '\f': t += "\\f"; break;
      default:
        if (u < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", u);
          t += hex;
        } else {
          t += *c;
        }
    }
  }
  return t + "\"";
}

// `value` of one scalar setting in libconfig syntax; fatal for a float
// that is not finite (no literal reads back as it).
static std::string value_text(const config_setting_t *s, const char *key) {
  switch (config_setting_type(s)) {
    case CONFIG_TYPE_INT: return std::to_string(config_setting_get_int(s));
    case CONFIG_TYPE_INT64: return std::to_string(config_setting_get_int64(s)) + "L";
    case CONFIG_TYPE_FLOAT: {
      const double v = config_setting_get_float(s);
      if (!std::isfinite(v))
        errorexits(__FILE__, __LINE__, "cannot write parameter %s: its value is not finite", key);
      return float_text(v);
    }
    case CONFIG_TYPE_BOOL: return config_setting_get_bool(s) ? "true" : "false";
    case CONFIG_TYPE_STRING: return string_text(config_setting_get_string(s));
    default: errorexits(__FILE__, __LINE__, "cannot write parameter %s: not a scalar", key);
  }
}

// The database as libconfig text, one `key = value;` line per setting in
// database order (arrays as [ a, b ]), every float with the digits that
// read back as the same double.
static std::string db_file_text() {
  std::string text;
  config_setting_t *root = db_root();
  const int n = config_setting_length(root);
  for (int i = 0; i < n; i++) {
    const config_setting_t *s = config_setting_get_elem(root, static_cast<unsigned>(i));
    const char *key = config_setting_name(s);
    text += key;
    text += " = ";
    if (config_setting_type(s) == CONFIG_TYPE_ARRAY) {
      const int m = config_setting_length(s);
      text += "[ ";
      for (int j = 0; j < m; j++) {
        if (j) text += ", ";
        text += value_text(config_setting_get_elem(s, static_cast<unsigned>(j)), key);
      }
      text += m ? " ]" : "]";
    } else {
      text += value_text(s, key);
    }
    text += ";\n";
  }
  return text;
}

// Write the database as a libconfig file output_dir + "/" + name, with
// output_dir from the database's own key. The file appears complete or not
// at all (OutputFile). Fatal when the path exceeds 1023 characters; on a
// write failure "Error writing file %s" to standard error, the database is
// released and the error is fatal "Problem writing file" with the reason.
void par_db_write_file(const char *name) {
  const char *dir = par_get_s("output_dir");
  if (name == nullptr) name = "";
  char path[STRLEN];
  const int n = std::snprintf(path, sizeof path, "%s/%s", dir, name);
  if (n < 0 || n >= STRLEN)
    errorexits(__FILE__, __LINE__,
               "output_dir + \"/%s\" is longer than 1023 characters (parameter output_dir)",
               name);
  const std::string text = db_file_text();
  std::string failure;
  try {
    OutputFile f(path);
    f.write(text.data(), text.size());
    f.commit();
  } catch (const FatalError &e) {
    // "Error: <reason>  (<source>, line <n>)\n": keep the reason
    failure = e.what();
    if (failure.rfind("Error: ", 0) == 0) failure.erase(0, 7);
    const size_t at = failure.rfind("  (");
    if (at != std::string::npos) failure.erase(at);
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "Error writing file %s\n", path);
    par_db_free();
    errorexits(__FILE__, __LINE__, "Problem writing file (%s)", failure.c_str());
  }
}
// ---------------------------------------------------------------------------
// Model configuration
// ---------------------------------------------------------------------------

// Derive every dependent field of EOBPars from its inputs and bind the model
// variants the options select. Calling it again re-derives everything, so it
// runs after the last change of an input. Both arguments are unused.
//
// Tidal coupling constants: kappa^A_l = 2 k^A_l (X_A/C_A)^(2l+1) X_B/X_A
// written with the dimensionless polarisabilities Lambda_l = (2/(2l-1)!!) k_l
// / C^(2l+1), e.g. kappa^A_2 = 3 Lambda^A_2 X_A^5 / q (Damour & Nagar 2010,
// PRD 81 084016; Bini, Damour & Faye 2012 for the PN coefficients bar_alpha).
void eob_set_params(int default_choice, int firstcall) {
  (void)default_choice;
  (void)firstcall;
  EOBParameters *P = EOBPars;

  // Masses and spins.
  P->nu = q_to_nu(P->q);
  P->X1 = nu_to_X1(P->nu);
  P->X2 = 1. - P->X1;
  const double X1 = P->X1, X2 = P->X2, q = P->q;
  P->S1 = X1 * X1 * P->chi1;
  P->S2 = X2 * X2 * P->chi2;
  P->S = P->S1 + P->S2;
  P->a1 = X1 * P->chi1;
  P->a2 = X2 * P->chi2;
  P->aK = P->a1 + P->a2;
  P->aK2 = P->aK * P->aK;
  P->Sstar = X2 * P->a1 + X1 * P->a2;

  // Higher tidal polarisabilities from quasi-universal relations.
  if (P->use_lambda234_fits == Lambda234_fits_YAGI13) {
    P->LambdaAl3 = Yagi13_fit_barlamdel(P->LambdaAl2, 3);
    P->LambdaBl3 = Yagi13_fit_barlamdel(P->LambdaBl2, 3);
    P->LambdaAl4 = Yagi13_fit_barlamdel(P->LambdaAl2, 4);
    P->LambdaBl4 = Yagi13_fit_barlamdel(P->LambdaBl2, 4);
  } else if (P->use_lambda234_fits == Lambda234_fits_GODZIEBA20) {
    P->LambdaAl3 = Godzieba20_fit_barlamdel(P->LambdaAl2, 3);
    P->LambdaBl3 = Godzieba20_fit_barlamdel(P->LambdaBl2, 3);
    P->LambdaAl4 = Godzieba20_fit_barlamdel(P->LambdaAl2, 4);
    P->LambdaBl4 = Godzieba20_fit_barlamdel(P->LambdaBl2, 4);
  } else if (P->use_tidal) {
    // Without the fits a star keeps the caller's Lambda_3, Lambda_4; one that
    // was given only its Lambda_2 (a neutron star never has Lambda_3 = 0)
    // gets them from the same quasi-universal relations.
    double *L3[2] = {&P->LambdaAl3, &P->LambdaBl3}, *L4[2] = {&P->LambdaAl4, &P->LambdaBl4};
    const double L2[2] = {P->LambdaAl2, P->LambdaBl2};
    for (int b = 0; b < 2; b++) {
      if (!(L2[b] > 0.)) continue;
      if (!(*L3[b] > 0.)) *L3[b] = Yagi13_fit_barlamdel(L2[b], 3);
      if (!(*L4[b] > 0.)) *L4[b] = Yagi13_fit_barlamdel(L2[b], 4);
    }
  }
  P->SigmaAl2 = JFAPG_fit_Sigma_Irrotational(P->LambdaAl2);
  P->SigmaBl2 = JFAPG_fit_Sigma_Irrotational(P->LambdaBl2);

  // Tidal coupling constants.
  P->kapA2 = 3. * P->LambdaAl2 * gsl_pow_int(X1, 5) / q;
  P->kapA3 = 15. * P->LambdaAl3 * gsl_pow_int(X1, 7) / q;
  P->kapA4 = 105. * P->LambdaAl4 * gsl_pow_int(X1, 9) / q;
  P->kapB2 = 3. * P->LambdaBl2 * gsl_pow_int(X2, 5) * q;
  P->kapB3 = 15. * P->LambdaBl3 * gsl_pow_int(X2, 7) * q;
  P->kapB4 = 105. * P->LambdaBl4 * gsl_pow_int(X2, 9) * q;
  P->kapT2 = P->kapA2 + P->kapB2;
  P->kapT3 = P->kapA3 + P->kapB3;
  P->kapT4 = P->kapA4 + P->kapB4;
  P->japA2 = 24. * P->SigmaAl2 * gsl_pow_int(X1, 5) / q;
  P->japB2 = 24. * P->SigmaBl2 * gsl_pow_int(X2, 5) * q;
  P->japT2 = P->japA2 + P->japB2;

  if (P->use_tidal) {
    if (!(P->kapT2 > 0.)) errorexit(__FILE__, __LINE__, "kappaT2 must be >0");
    if (!(P->kapT3 > 0.)) errorexit(__FILE__, __LINE__, "kappaT3 must be >0");
    if (!(P->kapT4 > 0.)) errorexit(__FILE__, __LINE__, "kappaT4 must be >0");
    const double kA2 = P->kapA2, kB2 = P->kapB2, kA3 = P->kapA3, kB3 = P->kapB3;
    P->bar_alph2_1 = (5. / 2. * X1 * kA2 + 5. / 2. * X2 * kB2) / P->kapT2;
    P->bar_alph2_2 = ((3. + X1 / 8. + 337. / 28. * X1 * X1) * kA2 +
                      (3. + X2 / 8. + 337. / 28. * X2 * X2) * kB2) /
                     P->kapT2;
    P->bar_alph3_1 = ((15. / 2. * X1 - 2.) * kA3 + (15. / 2. * X2 - 2.) * kB3) / P->kapT3;
    P->bar_alph3_2 = ((8. / 3. - 311. / 24. * X1 + 110. / 3. * X1 * X1) * kA3 +
                      (8. / 3. - 311. / 24. * X2 + 110. / 3. * X2 * X2) * kB3) /
                     P->kapT3;
    P->bar_alph2j_1 = ((1. + 11. / 6. * X1 + X1 * X1) * P->japA2 +
                       (1. + 11. / 6. * X2 + X2 * X2) * P->japB2) /
                      P->japT2;
  }

  P->khatA2 = 3. / 2. * P->LambdaAl2 * (X2 / X1) * gsl_pow_int(X1, 5);
  P->khatB2 = 3. / 2. * P->LambdaBl2 * (X1 / X2) * gsl_pow_int(X2, 5);

  // Spin-induced multipoles: 1 for black holes, quasi-universal relations
  // in Lambda_2 for neutron stars.
  P->C_Q1 = P->C_Q2 = P->C_Oct1 = P->C_Oct2 = P->C_Hex1 = P->C_Hex2 = 1.;
  if (P->LambdaAl2 > 0.) {
    P->C_Q1 = std::exp(logQ(std::log(P->LambdaAl2)));
    P->C_Oct1 = Yagi14_fit_Coct(P->C_Q1);
    P->C_Hex1 = Yagi14_fit_Chex(P->C_Q1);
  }
  if (P->LambdaBl2 > 0.) {
    P->C_Q2 = std::exp(logQ(std::log(P->LambdaBl2)));
    P->C_Oct2 = Yagi14_fit_Coct(P->C_Q2);
    P->C_Hex2 = Yagi14_fit_Chex(P->C_Q2);
  }

  // NQC tables and calibration coefficients. A NaN counts as non-zero.
  // (The automatic mode replaces the two table choices: an out-of-range
  // value is reported before it is overwritten, as in every other mode.)
  const struct {
    const char *key;
    int value, count;
  } nqc_options[] = {{"nqc", P->nqc, NQC_NOPT},
                     {"nqc_coefs_flx", P->nqc_coefs_flx, NQC_FLX_NOPT},
                     {"nqc_coefs_hlm", P->nqc_coefs_hlm, NQC_HLM_NOPT}};
  for (const auto &o : nqc_options)
    if (o.value < 0 || o.value >= o.count) {
      char msg[128];
      std::snprintf(msg, sizeof msg, "unknown option for %s: %d (allowed 0 .. %d)", o.key,
                    o.value, o.count - 1);
      errorexit(__FILE__, __LINE__, msg);
    }
  const bool circular = (P->ecc == 0.) && (P->r_hyp == 0.);
  const bool black_holes = (P->use_tidal == TIDES_OFF);
  P->a6c = 0.;
  // The spin-orbit calibration is that of black holes also for a black hole
  // with a neutron star (one body without deformability): the binary must
  // tend to the black-hole one as the star's Lambda -> 0, and its large spins
  // are those of the black hole.
  const bool one_star = (P->LambdaAl2 > 0.) != (P->LambdaBl2 > 0.);
  bool c3_fit = black_holes || one_star;
  if (P->nqc == NQC_AUTO) {
    if (!black_holes) {
      P->nqc_coefs_flx = NQC_FLX_NONE;
      P->nqc_coefs_hlm = NQC_HLM_NONE;
    } else if (circular) {
      if (P->use_spins) {
        P->nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
        P->nqc_coefs_hlm = NQC_HLM_COMPUTE;
      } else {
        P->nqc_coefs_flx = NQC_FLX_NRFIT_NOSPIN_201602;
        P->nqc_coefs_hlm = NQC_HLM_NRFIT_NOSPIN_201602;
      }
    } else {
      P->nqc_coefs_flx = NQC_FLX_NONE;
      P->nqc_coefs_hlm = NQC_HLM_COMPUTE;
    }
  }
  if (!(P->ecc == 0.)) {
    P->a6c = eob_a6c_fit_ecc(P->nu);
    P->cN3LO = c3_fit ? eob_c3_fit_ecc(P->nu, P->a1, P->a2) : 0.;
  } else if (P->use_flm == USEFLM_HM) {
    P->a6c = eob_a6c_fit_HM(P->nu);
    P->cN3LO = c3_fit ? eob_c3_fit_HM(P->nu, P->a1, P->a2) : 0.;
  } else {
    P->a6c = eob_a6c_fit(P->nu);
    P->cN3LO = c3_fit ? eob_c3_fit_global(P->nu, P->a1, P->a2) : 0.;
  }

  // Units and sampling.
  const double f = P->initial_frequency;
  if (P->use_geometric_units) {
    P->r0 = std::pow(Pi * f, -2. / 3.);
    P->srate = 1. / P->dt;
    P->distance = 1.;
    P->M = 1.;
  } else {
    P->dt_interp = time_units_conversion(P->M, 1. / P->srate_interp);
    P->r0 = radius0(P->M, f);
    P->dt = time_units_conversion(P->M, 1. / P->srate);
  }

  // Model variants, looked up in their registries (Keys.cpp).
  const AmplitudeVariant *amp = amplitude_variant(P->use_flm);
  if (amp == nullptr) errorexit(__FILE__, __LINE__, "unknown option for use_flm");
  eob_wav_hlmNewt = amp->hlmNewt;
  eob_wav_flm = amp->flm;
  eob_wav_flm_s = amp->flm_s;
  eob_wav_deltalm = amp->deltalm;
  eob_wav_hlmNQC_find_a1a2a3_mrg = amp->nqc_mrg;
  eob_wav_ringdown = amp->ringdown;
  eob_wav_hlm = orbit_variant(circular)->hlm;
  const CentrifugalVariant *rc = centrifugal_variant(P->centrifugal_radius);
  if (rc == nullptr) errorexit(__FILE__, __LINE__, "unknown option for centrifugal_radius");
  eob_dyn_s_get_rc = rc->get_rc;
}
