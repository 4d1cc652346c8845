// The table of parameter keys and the registry of model variants.
//
// Every setting a run can take has one row here: the record field it fills,
// its type, its name in a parameter file and in the EOBRunPy dictionary (the
// two differ for a few historical spellings), the names of an option's
// values and the range of an integer-coded choice. The parameter-file
// reader/writer (Pars.cpp) and EOBRunPy (Python/Wrap.cpp) both walk this
// table, so a key cannot exist in one reader and be missing from the other
// without a row that says so.
#include <array>
#include <iterator>
#include <string>

#include "Orvalis.h"
#include "internal/Dynamics.h"
#include "internal/Keys.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"
#include "internal/Ringdown.h"

namespace {

// ---------------------------------------------------------------------------
// Option names
// ---------------------------------------------------------------------------

constexpr const char *tides_names[] = {"no", "NNLO", "VESTRA", "VESTRA3", "VESTRA_BHNS"};
constexpr const char *tides_gm_names[] = {"no", "PN", "GSF"};
constexpr const char *centrad_names[] = {"LO", "NLO", "NNLO", "NNLOS4", "NOSPIN", "NOTIDES"};
constexpr const char *eccfreq_names[] = {"periastron", "average", "apastron"};
constexpr const char *eccics_names[] = {"0PA", "1PA"};
constexpr const char *useflm_names[] = {"SSLO", "SSNLO", "SSNNLO", "HM"};
constexpr const char *nqc_names[] = {"no", "auto", "manual"};
constexpr const char *nqc_flx_names[] = {"none", "nrfit_nospin201602", "nrfit_spin202002",
                                         "fromfile"};
constexpr const char *nqc_hlm_names[] = {"none", "nrfit_nospin201602", "nrfit_spin202002",
                                         "fromfile", "compute"};
constexpr const char *ode_tstep_names[] = {"uniform", "adaptive", "adaptive+uniform_after_LSO"};
constexpr const char *domain_names[] = {"TD", "FD_22", "FD_HM"};

static_assert(std::size(tides_names) == TIDES_NOPT);
static_assert(std::size(tides_gm_names) == TIDES_GM_NOPT);
static_assert(std::size(centrad_names) == CENTRAD_NOPT);
static_assert(std::size(eccfreq_names) == ECCFREQ_NOPT);
static_assert(std::size(eccics_names) == ECCICS_NOPT);
static_assert(std::size(useflm_names) == USEFLM_NOPT);
static_assert(std::size(nqc_names) == NQC_NOPT);
static_assert(std::size(nqc_flx_names) == NQC_FLX_NOPT);
static_assert(std::size(nqc_hlm_names) == NQC_HLM_NOPT);
static_assert(std::size(ode_tstep_names) == ODE_TSTEP_NOPT);
static_assert(std::size(domain_names) == DOMAIN_NOPT);

#define OPTION_NAMES(table, fallback) {table, static_cast<int>(std::size(table)), fallback, false}
constexpr OptionNames opt_tides = OPTION_NAMES(tides_names, TIDES_OFF);
constexpr OptionNames opt_tides_gm = OPTION_NAMES(tides_gm_names, TIDES_GM_OFF);
constexpr OptionNames opt_centrad = OPTION_NAMES(centrad_names, CENTRAD_NLO);
constexpr OptionNames opt_eccfreq = OPTION_NAMES(eccfreq_names, ECCFREQ_AVERAGE);
constexpr OptionNames opt_eccics = OPTION_NAMES(eccics_names, ECCICS_1PA);
constexpr OptionNames opt_useflm = OPTION_NAMES(useflm_names, USEFLM_HM);
constexpr OptionNames opt_nqc = OPTION_NAMES(nqc_names, NQC_AUTO);
constexpr OptionNames opt_nqc_flx = OPTION_NAMES(nqc_flx_names, NQC_FLX_NONE);
constexpr OptionNames opt_nqc_hlm = OPTION_NAMES(nqc_hlm_names, NQC_HLM_NONE);
constexpr OptionNames opt_ode_tstep = OPTION_NAMES(ode_tstep_names, ODE_TSTEP_ADAPTIVE);
#undef OPTION_NAMES
// Beyond the historical option set: no name of it has a fallback that old
// files rely on, and a misspelt domain would silently give the wrong one.
constexpr OptionNames opt_domain = {domain_names, static_cast<int>(std::size(domain_names)), 0,
                                    true};

// ---------------------------------------------------------------------------
// Row builders
// ---------------------------------------------------------------------------

using P = EOBParameters;

// Where a row sits in the two readers. py: the dictionary key (null: none);
// order: its place among the optional dictionary keys (-1: read by EOBRunPy
// itself when py is set).
struct Py {
  const char *py;
  int order;
};
constexpr Py no_py = {nullptr, -1};  // a parameter-file key only
constexpr Py entry(const char *k) { return {k, -1}; }
// an optional dictionary key of the parameter-file name (""), or of another
constexpr Py at(int order) { return {"", order}; }
constexpr Py at(const char *k, int order) { return {k, order}; }

constexpr ParKey row(const char *file, KeyType t, FileUse fu, Py py) {
  ParKey k{};
  k.file = file;
  k.type = t;
  k.file_use = fu;
  const bool named = py.py != nullptr;
  k.py = !named ? nullptr : (py.py[0] == '\0' ? file : py.py);
  k.py_use = !named ? PyUse::None : (py.order >= 0 ? PyUse::Optional : PyUse::Entry);
  k.py_order = named ? py.order : -1;
  return k;
}
constexpr ParKey real(const char *f, double P::*m, Py py, FileUse fu = FileUse::Input) {
  ParKey k = row(f, KeyType::Real, fu, py);
  k.real = m;
  return k;
}
constexpr ParKey integer(const char *f, int P::*m, Py py, int nopt = 0,
                         FileUse fu = FileUse::Input) {
  ParKey k = row(f, KeyType::Integer, fu, py);
  k.integer = m;
  k.nopt = nopt;
  return k;
}
constexpr ParKey on_off(const char *f, int P::*m, Py py) {
  ParKey k = row(f, KeyType::Switch, FileUse::Input, py);
  k.integer = m;
  k.nopt = 2;
  return k;
}
constexpr ParKey yes_no(const char *f, int P::*m, Py py) {
  ParKey k = row(f, KeyType::YesNo, FileUse::Input, py);
  k.integer = m;
  k.nopt = 2;
  return k;
}
constexpr ParKey option(const char *f, int P::*m, const OptionNames *o, Py py) {
  ParKey k = row(f, KeyType::Option, FileUse::Input, py);
  k.integer = m;
  k.option = o;
  k.nopt = o->n;
  return k;
}
constexpr ParKey real_to_int(const char *f, int P::*m, Py py) {
  ParKey k = row(f, KeyType::RealToInt, FileUse::Input, py);
  k.integer = m;
  return k;
}
constexpr ParKey text(const char *f, char (P::*m)[STRLEN], Py py) {
  ParKey k = row(f, KeyType::String, FileUse::Input, py);
  k.string = m;
  return k;
}
constexpr ParKey index_list(const char *f, int *P::*l, int P::*n,
                            void (*set)(EOBParameters *, const int *, int), Py py) {
  ParKey k = row(f, KeyType::IndexList, FileUse::Input, py);
  k.list = l;
  k.integer = n;
  k.set_list = set;
  return k;
}
constexpr ParKey derived(const char *f, double P::*m, Py py = no_py) {
  return real(f, m, py, FileUse::Derived);
}
// A dictionary key without a record field of its own (read by EOBRunPy).
constexpr ParKey py_only(const char *py, KeyType t) {
  ParKey k = row(nullptr, t, FileUse::None, entry(py));
  return k;
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

// Parameter-file keys in the order in which they are written and read back:
// the input keys, then the derived quantities; then the dictionary-only keys.
// The number in at(...) is the order in which EOBRunPy applies its optional
// keys (the order its errors are found in).
constexpr ParKey keys[] = {
    real("M", &P::M, entry("M")),
    real("q", &P::q, entry("q")),
    real("chi1", &P::chi1, entry("chi1")),
    real("chi2", &P::chi2, entry("chi2")),
    real("ecc", &P::ecc, at(4)),
    real("r_hyp", &P::r_hyp, at(5)),
    real("H_hyp", &P::H_hyp, at(6)),
    real("j_hyp", &P::j_hyp, at(7)),
    real("distance", &P::distance, at(28)),
    real("inclination", &P::inclination, at(29)),
    // 10
    real("coalescence_angle", &P::coalescence_angle, at(31)),
    real("polarisation", &P::polarization, at("polarization", 30)),
    real("r0", &P::r0, at(0)),
    real("initial_frequency", &P::initial_frequency, at(1)),
    real("LambdaAl2", &P::LambdaAl2, entry("Lambda1")),
    real("LambdaBl2", &P::LambdaBl2, entry("Lambda2")),
    real("LambdaAl3", &P::LambdaAl3, no_py),
    real("LambdaAl4", &P::LambdaAl4, no_py),
    real("LambdaBl3", &P::LambdaBl3, no_py),
    real("LambdaBl4", &P::LambdaBl4, no_py),
    // 20
    real("SigmaAl2", &P::SigmaAl2, no_py),
    real("SigmaBl2", &P::SigmaBl2, no_py),
    real("pGSF_tidal", &P::pGSF_tidal, at(15)),
    on_off("use_spins", &P::use_spins, at(9)),
    option("tides", &P::use_tidal, &opt_tides, at("use_tidal", 10)),
    option("tides_gravitomagnetic", &P::use_tidal_gravitomagnetic, &opt_tides_gm,
           at("use_tidal_gravitomagnetic", 11)),
    integer("use_lambda234_fits", &P::use_lambda234_fits, at(12), Lambda234_fits_NOPT),
    on_off("use_geometric_units", &P::use_geometric_units, at(8)),
    on_off("use_speedytail", &P::use_speedytail, at(13)),
    real("dt_merger_interp", &P::dt_merger_interp, at(16)),
    // 30
    on_off("interp_uniform_grid", &P::interp_uniform_grid, at(14)),
    real("dt_interp", &P::dt_interp, at(17)),
    real("srate_interp", &P::srate_interp, at(19)),
    index_list("use_mode_lm", &P::use_mode_lm, &P::use_mode_lm_size, EOBParameters_set_mode_lm,
               at(32)),
    yes_no("postadiabatic_dynamics", &P::postadiabatic_dynamics, at(34)),
    integer("postadiabatic_dynamics_N", &P::postadiabatic_dynamics_N, at(35)),
    integer("postadiabatic_dynamics_size", &P::postadiabatic_dynamics_size, at(36)),
    real("postadiabatic_dynamics_rmin", &P::postadiabatic_dynamics_rmin, at(38)),
    real("postadiabatic_dynamics_rmin_BNS", &P::postadiabatic_dynamics_rmin, no_py,
         FileUse::WrittenOnly),
    yes_no("postadiabatic_dynamics_stop", &P::postadiabatic_dynamics_stop, at(37)),
    // 40
    option("ecc_freq", &P::ecc_freq, &opt_eccfreq, at(2)),
    option("ecc_ics", &P::ecc_ics, &opt_eccics, at(3)),
    option("centrifugal_radius", &P::centrifugal_radius, &opt_centrad, at(39)),
    option("use_flm", &P::use_flm, &opt_useflm, at(40)),
    on_off("compute_LR", &P::compute_LR, at(44)),
    on_off("compute_LSO", &P::compute_LSO, at(46)),
    real_to_int("compute_LR_guess", &P::compute_LR_guess, at(45)),
    real_to_int("compute_LSO_guess", &P::compute_LSO_guess, at(47)),
    on_off("compute_ringdown", &P::compute_ringdown, at(23)),
    option("nqc", &P::nqc, &opt_nqc, at(41)),
    // 50
    option("nqc_coefs_flx", &P::nqc_coefs_flx, &opt_nqc_flx, at(42)),
    option("nqc_coefs_hlm", &P::nqc_coefs_hlm, &opt_nqc_hlm, at(43)),
    text("nqc_coefs_flx_file", &P::nqc_coefs_flx_file, no_py),
    text("nqc_coefs_hlm_file", &P::nqc_coefs_hlm_file, no_py),
    text("output_dir", &P::output_dir, at(62)),
    on_off("output_hpc", &P::output_hpc, at(48)),
    on_off("output_multipoles", &P::output_multipoles, at(49)),
    index_list("output_lm", &P::output_lm, &P::output_lm_size, EOBParameters_set_output_lm,
               at(33)),
    on_off("output_dynamics", &P::output_dynamics, at(50)),
    on_off("output_nqc", &P::output_nqc, at(51)),
    // 60
    on_off("output_nqc_coefs", &P::output_nqc_coefs, at(52)),
    on_off("output_ringdown", &P::output_ringdown, at(53)),
    real("srate", &P::srate, at(20)),
    real("dt", &P::dt, at(18)),
    // the run sizes its series itself; a dictionary may set the growth chunk
    integer("size", &P::size, at(21), 0, FileUse::WrittenOnly),
    integer("ringdown_extend_array", &P::ringdown_extend_array, at(22)),
    option("ode_timestep", &P::ode_timestep, &opt_ode_tstep, at(54)),
    real("ode_abstol", &P::ode_abstol, at(55)),
    real("ode_reltol", &P::ode_reltol, at(56)),
    real("ode_tmax", &P::ode_tmax, at(57)),
    // 70
    real_to_int("ode_stop_at_radius", &P::ode_stop_radius, at("ode_stop_radius", 58)),
    integer("ode_stop_afterNdt", &P::ode_stop_afterNdt, at(59)),
    integer("openmp_threads", &P::openmp_threads, no_py),
    integer("openmp_timeron", &P::openmp_timeron, no_py),
    // Beyond the historical list, so that a parameter file can also choose
    // the frequency domain and the sigmoids of eccentric runs (as the
    // dictionary can); written after it, so files keep their order.
    option("domain", &P::domain, &opt_domain, at(60)),
    real("df", &P::df, at(61)),
    real("alpha_sigmoid_Newt", &P::alpha_sigmoid_Newt, at(24)),
    real("delta_t0_sigmoid_Newt", &P::delta_t0_sigmoid_Newt, at(25)),
    real("alpha_sigmoid_NQC", &P::alpha_sigmoid_NQC, at(26)),
    real("delta_t0_sigmoid_NQC", &P::delta_t0_sigmoid_NQC, at(27)),

    // Derived quantities, written for information and never read back. The
    // spin-induced multipole constants may be overridden from the dictionary
    // (applied after the configuration).
    derived("nu", &P::nu),
    derived("X1", &P::X1),
    derived("X2", &P::X2),
    derived("S1", &P::S1),
    derived("S2", &P::S2),
    derived("S", &P::S),
    derived("Sstar", &P::Sstar),
    derived("a1", &P::a1),
    derived("a2", &P::a2),
    derived("aK", &P::aK),
    // 10
    derived("aK2", &P::aK2),
    derived("C_Q1", &P::C_Q1, entry("C_Q1")),
    derived("C_Q2", &P::C_Q2, entry("C_Q2")),
    derived("C_Oct1", &P::C_Oct1, entry("C_Oct1")),
    derived("C_Oct2", &P::C_Oct2, entry("C_Oct2")),
    derived("C_Hex1", &P::C_Hex1, entry("C_Hex1")),
    derived("C_Hex2", &P::C_Hex2, entry("C_Hex2")),
    derived("a6c", &P::a6c),
    derived("cN3LO", &P::cN3LO),
    derived("kappaAl2", &P::kapA2),
    // 20
    derived("kappaAl3", &P::kapA3),
    derived("kappaAl4", &P::kapA4),
    derived("kappaBl2", &P::kapB2),
    derived("kappaBl3", &P::kapB3),
    derived("kappaBl4", &P::kapB4),
    derived("kappajAl2", &P::japA2),
    derived("kappajBl2", &P::japB2),
    derived("kappajTl2", &P::japT2),
    derived("kappaTl2", &P::kapT2),
    derived("kappaTl3", &P::kapT3),
    // 30
    derived("kappaTl4", &P::kapT4),
    derived("bar_alph2_1", &P::bar_alph2_1),
    derived("bar_alph2_2", &P::bar_alph2_2),
    derived("bar_alph3_1", &P::bar_alph3_1),
    derived("bar_alph3_2", &P::bar_alph3_2),
    derived("bar_alph2j_1", &P::bar_alph2j_1),
    derived("khatAl2", &P::khatA2),
    derived("khatBl2", &P::khatB2),
    derived("rLR_tidal", &P::rLR_tidal),
    derived("BH_final_mass", &P::Mbhf),
    // 40
    derived("BH_final_spin", &P::abhf),
    derived("rLR", &P::rLR),
    derived("rLSO", &P::rLSO),
    // numeric copies of the two tidal options (the string keys are the inputs)
    integer("use_tidal", &P::use_tidal, no_py, 0, FileUse::Derived),
    integer("use_tidal_gravitomagnetic", &P::use_tidal_gravitomagnetic, no_py, 0,
            FileUse::Derived),

    // Dictionary keys that fill no field of their own.
    py_only("arg_out", KeyType::Integer),  // 0: polarisations; 1: also multipoles, dynamics
    py_only("freqs", KeyType::RealArray),  // frequencies of a frequency-domain run
};

constexpr int n_keys = static_cast<int>(std::size(keys));

constexpr bool same_name(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

constexpr int count(FileUse use) {
  int n = 0;
  for (const ParKey &k : keys) n += k.file_use == use;
  return n;
}
constexpr int n_py_optional() {
  int n = 0;
  for (const ParKey &k : keys) n += k.py_use == PyUse::Optional;
  return n;
}

// Every name once per reader, every optional dictionary key at its own
// place, and the parameter-file keys before the dictionary-only ones.
constexpr bool table_is_consistent() {
  for (int i = 0; i < n_keys; i++) {
    const ParKey &a = keys[i];
    if ((a.file == nullptr) != (a.file_use == FileUse::None)) return false;
    if ((a.py == nullptr) != (a.py_use == PyUse::None)) return false;
    if ((a.py_use == PyUse::Optional) != (a.py_order >= 0)) return false;
    if (a.py_order >= n_py_optional()) return false;
    if (i > 0 && a.file != nullptr && keys[i - 1].file == nullptr) return false;
    for (int j = i + 1; j < n_keys; j++) {
      const ParKey &b = keys[j];
      if (same_name(a.file, b.file) || same_name(a.py, b.py)) return false;
      if (a.py_order >= 0 && a.py_order == b.py_order) return false;
    }
  }
  return true;
}
static_assert(table_is_consistent());
static_assert(count(FileUse::Input) + count(FileUse::WrittenOnly) == 80);
static_assert(count(FileUse::Derived) == 45);

constexpr std::array<const ParKey *, n_py_optional()> py_optional_order() {
  std::array<const ParKey *, n_py_optional()> order{};
  for (const ParKey &k : keys)
    if (k.py_use == PyUse::Optional) order[static_cast<size_t>(k.py_order)] = &k;
  return order;
}
constexpr auto py_optional = py_optional_order();

// ---------------------------------------------------------------------------
// Model variants
// ---------------------------------------------------------------------------

const AmplitudeVariant amplitude_variants[] = {
    {USEFLM_SSLO, "SSLO", eob_wav_hlmNewt_v1, eob_wav_flm_v1, eob_wav_flm_s_SSLO,
     eob_wav_deltalm_v1, eob_wav_hlmNQC_find_a1a2a3_mrg_22, eob_wav_ringdown_v1},
    {USEFLM_SSNLO, "SSNLO", eob_wav_hlmNewt_v1, eob_wav_flm_v1, eob_wav_flm_s_SSNLO,
     eob_wav_deltalm_v1, eob_wav_hlmNQC_find_a1a2a3_mrg_22, eob_wav_ringdown_v1},
    // (SSNNLO names a family that has no implementation)
    {USEFLM_HM, "HM", eob_wav_hlmNewt_HM, eob_wav_flm_HM, eob_wav_flm_s_HM, eob_wav_deltalm_HM,
     eob_wav_hlmNQC_find_a1a2a3_mrg_HM, eob_wav_ringdown_HM},
};

const CentrifugalVariant centrifugal_variants[] = {
    {CENTRAD_LO, "LO", eob_dyn_s_get_rc_LO},
    {CENTRAD_NLO, "NLO", eob_dyn_s_get_rc_NLO},
    {CENTRAD_NNLO, "NNLO", eob_dyn_s_get_rc_NNLO},
    {CENTRAD_NNLOS4, "NNLOS4", eob_dyn_s_get_rc_NNLO_S4},
    {CENTRAD_NOSPIN, "NOSPIN", eob_dyn_s_get_rc_NOSPIN},
    {CENTRAD_NOTIDES, "NOTIDES", eob_dyn_s_get_rc_NOTIDES},
};

const OrbitVariant orbit_variants[] = {
    {true, "circular", eob_wav_hlm_circ},
    {false, "eccentric", eob_wav_hlm_ecc},
};

}  // namespace

const ParKey *par_keys(int *n) {
  if (n) *n = n_keys;
  return keys;
}

const ParKey *const *par_keys_py_optional(int *n) {
  if (n) *n = static_cast<int>(py_optional.size());
  return py_optional.data();
}

const ParKey *par_key_file(const char *name) {
  for (const ParKey &k : keys)
    if (same_name(k.file, name)) return &k;
  return nullptr;
}

const ParKey *par_key_py(const char *name) {
  for (const ParKey &k : keys)
    if (same_name(k.py, name)) return &k;
  return nullptr;
}

const char *par_key_type_name(KeyType t) {
  switch (t) {
    case KeyType::Real: return "real";
    case KeyType::Integer: return "integer";
    case KeyType::Switch: return "switch";
    case KeyType::Option: return "option";
    case KeyType::YesNo: return "yesno";
    case KeyType::RealToInt: return "real_to_int";
    case KeyType::String: return "string";
    case KeyType::IndexList: return "index_list";
    case KeyType::RealArray: return "real_array";
  }
  return "unknown";
}

const AmplitudeVariant *amplitude_variant(int use_flm) {
  for (const AmplitudeVariant &v : amplitude_variants)
    if (v.use_flm == use_flm) return &v;
  return nullptr;
}

const CentrifugalVariant *centrifugal_variant(int centrifugal_radius) {
  for (const CentrifugalVariant &v : centrifugal_variants)
    if (v.centrifugal_radius == centrifugal_radius) return &v;
  return nullptr;
}

const OrbitVariant *orbit_variant(bool circular) {
  for (const OrbitVariant &v : orbit_variants)
    if (v.circular == circular) return &v;
  return nullptr;
}

std::string eob_bound_variants() {
  const char *amp = "none", *rc = "none", *orbit = "none";
  // An amplitude family is recognised only when all six of its functions
  // are bound together.
  for (const AmplitudeVariant &v : amplitude_variants)
    if (eob_wav_hlmNewt == v.hlmNewt && eob_wav_flm == v.flm && eob_wav_flm_s == v.flm_s &&
        eob_wav_deltalm == v.deltalm && eob_wav_hlmNQC_find_a1a2a3_mrg == v.nqc_mrg &&
        eob_wav_ringdown == v.ringdown)
      amp = v.name;
  for (const CentrifugalVariant &v : centrifugal_variants)
    if (eob_dyn_s_get_rc == v.get_rc) rc = v.name;
  for (const OrbitVariant &v : orbit_variants)
    if (eob_wav_hlm == v.hlm) orbit = v.name;
  return std::string("amplitudes ") + amp + ", centrifugal radius " + rc + ", multipoles " + orbit;
}
