// The one table of parameter keys (read by the parameter-file reader/writer
// and by EOBRunPy alike) and the registry of model variants that
// eob_set_params binds (src/Keys.cpp).
#pragma once

#include <string>

#include "Orvalis.h"
#include "internal/RunState.h"

// Names of an option's values in enumerator order, and the value an unknown
// name reads back as in a parameter file. Names compare exactly.
struct OptionNames {
  const char *const *names;
  int n;
  int fallback;
  bool strict;  // an unknown name is an error, not the fallback
};

// How a key's value is written in a parameter file; EOBRunPy reads Real as
// a finite float, RealToInt as a float truncated towards zero, Integer,
// Switch, Option and YesNo as an integer (an option by its enumerator),
// String as a path and IndexList as a list of multipole indices.
enum class KeyType : unsigned char {
  Real,       // float <-> double field
  Integer,    // integer <-> int field
  Switch,     // integer 0/1 <-> int on/off field (never a libconfig boolean)
  Option,     // option name <-> int enumerator field
  YesNo,      // "no"/"yes" <-> int field; anything but "no" reads as 1
  RealToInt,  // float <-> int field, read back truncated towards zero
  String,     // string <-> char[STRLEN] field
  IndexList,  // integer array <-> owned list of multipole indices k and its length
  RealArray,  // sequence of floats (a dictionary key only)
};
// Role of a key in the parameter file.
enum class FileUse : unsigned char {
  None,         // not a parameter-file key
  Input,        // written from the record and read back
  WrittenOnly,  // written from the record for information, never read back
  Derived,      // a derived quantity, written for information
};
// Role of a key in the EOBRunPy dictionary.
enum class PyUse : unsigned char {
  None,      // not a dictionary key
  Optional,  // applied to the record in `py_order`
  Entry,     // read by EOBRunPy itself (required keys, the tidal
             // polarisabilities that choose the defaults, the overrides
             // applied after the configuration, output shape, frequencies)
};

struct ParKey {
  const char *file;  // parameter-file name, or null
  const char *py;    // EOBRunPy key, or null
  KeyType type;
  FileUse file_use;
  PyUse py_use;
  int py_order;  // position among the Optional keys, -1 for the others
  int nopt;      // integer-coded choice with values 0 .. nopt-1 (0: none)
  double EOBParameters::*real;
  int EOBParameters::*integer;  // also the length of an index list
  char (EOBParameters::*string)[STRLEN];
  const OptionNames *option;
  int *EOBParameters::*list;
  void (*set_list)(EOBParameters *, const int *, int);
};

// Every key, parameter-file keys in the order they are written.
const ParKey *par_keys(int *n);
// The EOBRunPy Optional keys in the order they are applied (*n of them).
const ParKey *const *par_keys_py_optional(int *n);
const ParKey *par_key_file(const char *name);  // by parameter-file name, or null
const ParKey *par_key_py(const char *name);    // by EOBRunPy key, or null
const char *par_key_type_name(KeyType t);      // "real", "integer", ... (for listings)

// ---------------------------------------------------------------------------
// Model variants bound by eob_set_params
// ---------------------------------------------------------------------------

// A resummed-amplitude family (use_flm) and the six functions it binds.
struct AmplitudeVariant {
  int use_flm;
  const char *name;
  eob_wav_hlmNewt_fn hlmNewt;
  eob_wav_flm_fn flm;
  eob_wav_flm_s_fn flm_s;
  eob_wav_deltalm_fn deltalm;
  eob_wav_hlmNQC_find_a1a2a3_mrg_fn nqc_mrg;
  eob_wav_ringdown_fn ringdown;
};
// A centrifugal radius (centrifugal_radius).
struct CentrifugalVariant {
  int centrifugal_radius;
  const char *name;
  eob_dyn_s_get_rc_fn get_rc;
};
// The multipole assembly of a circular or a non-circular orbit.
struct OrbitVariant {
  bool circular;
  const char *name;
  eob_wav_hlm_fn hlm;
};
const AmplitudeVariant *amplitude_variant(int use_flm);  // null: no such family
const CentrifugalVariant *centrifugal_variant(int centrifugal_radius);
const OrbitVariant *orbit_variant(bool circular);
// "amplitudes <name>, centrifugal radius <name>, multipoles <name>" of the
// variants this thread has bound ("none" for an unbound or foreign one).
std::string eob_bound_variants();
