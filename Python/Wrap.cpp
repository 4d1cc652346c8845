// The Python extension module `EOBRun_module`.
//
// `EOBRunPy(dict)` configures one parameter record from a dictionary, runs
// the model and returns NumPy arrays; seven helpers evaluate single model
// ingredients. Every call builds and frees its own record. Nothing here can
// end the interpreter: the model's fatal errors arrive as FatalError and
// leave as Python exceptions, after every record of the call is released.
// The run itself executes without the interpreter lock; the model keeps its
// run state per thread, so several Python threads may compute waveforms at
// once.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <pthread.h>
#include <string>
#include <vector>

#include "Orvalis.h"
#include "internal/Containers.h"
#include "internal/Dynamics.h"
#include "internal/Fits.h"
#include "internal/Keys.h"
#include "internal/Flux.h"
#include "internal/Metric.h"
#include "internal/Multipoles.h"
#include "internal/NQC.h"
#include "internal/Ringdown.h"
#include "internal/Toolkit.h"
#include "OwnedArray.h"
#include "RunJob.h"

namespace {

// Warning and exception classes of the module, created at import.
PyObject *UnknownKeyWarning = nullptr;  // a key that no function reads (UserWarning)
PyObject *EOBRunWarning = nullptr;      // a run that ended early (RuntimeWarning)
PyObject *OutputError = nullptr;        // files not written (OSError and RuntimeError)

// Status of the last run EOBRunPy completed on this thread (last_status()).
thread_local int last_run_status = OK;

// ---------------------------------------------------------------------------
// The turn at Python work
// ---------------------------------------------------------------------------

// Threads that compute many waveforms at once (a bank) take turns at the
// Python work around their runs. A thread holding the turn gives it up
// while its run goes on without the interpreter lock, and takes it back
// *before* it asks for the lock again. So only the holder of the turn wants
// the lock: it keeps it through every NumPy call that lets it go, instead
// of losing it at each of them to a thread coming back from its run (on a
// virtual machine every such hand-over costs a wake-up of tens of
// microseconds). The order is always turn, then interpreter lock.
PyThread_type_lock python_turn = nullptr;
thread_local int turn_depth = 0;  // this thread's nested holds

PyObject *turn_acquire(PyObject *, PyObject *) {
  if (turn_depth == 0) {
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(python_turn, WAIT_LOCK);
    Py_END_ALLOW_THREADS
  }
  turn_depth++;
  Py_RETURN_NONE;
}

PyObject *turn_release(PyObject *, PyObject *) {
  if (turn_depth == 0) {
    PyErr_SetString(PyExc_RuntimeError, "this thread does not hold the turn");
    return nullptr;
  }
  if (--turn_depth == 0) PyThread_release_lock(python_turn);
  Py_RETURN_NONE;
}

PyObject *turn_held(PyObject *, PyObject *) { return PyBool_FromLong(turn_depth > 0); }

// A forked child has only the forking thread: a turn held by another
// thread at the fork would never be given back. The child gets a lock of
// its own, held if the forking thread held the turn.
void turn_after_fork() {
  python_turn = PyThread_allocate_lock();
  if (python_turn && turn_depth > 0) PyThread_acquire_lock(python_turn, WAIT_LOCK);
}

// ---------------------------------------------------------------------------
// Scope guards for the per-call model state
// ---------------------------------------------------------------------------

// A dynamics record configured from the current parameter record.
struct DynamicsScope {
  Dynamics *dyn = nullptr;
  DynamicsScope() {
    Dynamics_alloc(&dyn, 0, "dyn");
    Dynamics_set_params(dyn);
  }
  ~DynamicsScope() { Dynamics_free(dyn); }
};

// Strong reference that is dropped on scope exit unless released.
struct Ref {
  PyObject *p = nullptr;
  Ref() = default;
  explicit Ref(PyObject *o) : p(o) {}
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  ~Ref() { Py_XDECREF(p); }
  PyObject *release() {
    PyObject *o = p;
    p = nullptr;
    return o;
  }
  explicit operator bool() const { return p != nullptr; }
};

// A model error raised while the input was being turned into a
// configuration is the caller's fault (ValueError); later it is the model's
// (RuntimeError). The text is the model's own message.
PyObject *raise_fatal(const FatalError &e, PyObject *type) {
  std::string msg = e.what();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  PyErr_SetString(type, msg.c_str());
  return nullptr;
}

// ---------------------------------------------------------------------------
// Dictionary access with the key in every message
// ---------------------------------------------------------------------------

// True for Python and NumPy booleans: True is not a mass ratio of 1, and
// True is not the multipole index 1.
bool is_bool(PyObject *obj) { return PyBool_Check(obj) || PyArray_IsScalar(obj, Bool); }

// An array that is not one real number (zero-dimensional real arrays are).
bool is_not_a_real_array(PyObject *obj) {
  if (!PyArray_Check(obj)) return false;
  auto *a = reinterpret_cast<PyArrayObject *>(obj);
  return PyArray_NDIM(a) != 0 || PyArray_ISBOOL(a) || PyArray_ISCOMPLEX(a) || !PyArray_ISNUMBER(a);
}

// Float value of `obj` (any real number, NumPy scalars included). Sets a
// TypeError naming the key and returns false otherwise (booleans, strings,
// complex numbers, arrays of more than one value).
bool as_double(PyObject *obj, const char *key, double *out) {
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PyNumber_Check(obj) || PyComplex_Check(obj) ||
      is_bool(obj) || is_not_a_real_array(obj)) {
    PyErr_Format(PyExc_TypeError, "key \"%s\": expected a real number, got %s", key,
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  double v = PyFloat_AsDouble(obj);
  if (v == -1. && PyErr_Occurred()) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "key \"%s\": expected a real number, got %s", key,
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  *out = v;
  return true;
}

// Integer value of `obj` (int, bool or an integer NumPy scalar; floats are
// rejected so that 0.5 is never silently truncated).
bool as_int(PyObject *obj, const char *key, int *out) {
  if (!PyIndex_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "key \"%s\": expected an integer, got %s", key,
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  PyObject *idx = PyNumber_Index(obj);
  if (!idx) return false;
  int overflow = 0;
  long v = PyLong_AsLongAndOverflow(idx, &overflow);
  Py_DECREF(idx);
  if (overflow || v > INT32_MAX || v < INT32_MIN) {
    PyErr_Format(PyExc_ValueError, "key \"%s\": integer out of range", key);
    return false;
  }
  *out = (int)v;
  return true;
}

// A list (or tuple) of multipole indices k, each in 0..KMAX-1; the single
// entry -1 and the empty list are the "no multipole" marker of the model.
bool as_index_list(PyObject *obj, const char *key, std::vector<int> *out) {
  if (!PyList_Check(obj) && !PyTuple_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "key \"%s\": expected a list of integers, got %s", key,
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  Py_ssize_t n = PySequence_Size(obj);
  out->resize((size_t)n);
  for (Py_ssize_t i = 0; i < n; i++) {
    PyObject *item = PySequence_GetItem(obj, i);
    if (!item) return false;
    bool ok = !is_bool(item) && as_int(item, key, &(*out)[(size_t)i]);
    if (!ok && !PyErr_Occurred())
      PyErr_Format(PyExc_TypeError, "key \"%s\": expected a list of integers, got an entry %R",
                   key, item);
    Py_DECREF(item);
    if (!ok) return false;
  }
  if (n == 1 && (*out)[0] == -1) return true;
  for (int k : *out) {
    if (k >= 0 && k < KMAX) continue;
    PyErr_Format(PyExc_ValueError,
                 "key \"%s\": multipole index %d out of range: indices k lie in 0..%d "
                 "((2,1), (2,2), (3,1), ..., (8,8)); [-1] or [] selects none",
                 key, k, KMAX - 1);
    return false;
  }
  return true;
}

// Path value of `obj` (str, bytes or os.PathLike) in the file-system
// encoding, non-empty and short enough for the record's buffer.
bool as_path(PyObject *obj, const char *key, char *out, size_t cap) {
  Ref fs(PyOS_FSPath(obj));
  if (!fs) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "key \"%s\": expected a path (str, bytes or os.PathLike), got %s",
                 key, Py_TYPE(obj)->tp_name);
    return false;
  }
  PyObject *raw = nullptr;
  if (!PyUnicode_FSConverter(fs.p, &raw)) {
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "key \"%s\": not a valid path (embedded null byte?)", key);
    return false;
  }
  Ref bytes(raw);
  const Py_ssize_t n = PyBytes_GET_SIZE(raw);
  if (n == 0) {
    PyErr_Format(PyExc_ValueError, "key \"%s\": the path must not be empty", key);
    return false;
  }
  if ((size_t)n >= cap) {
    PyErr_Format(PyExc_ValueError, "key \"%s\": the path is longer than %d bytes", key,
                 (int)cap - 1);
    return false;
  }
  std::memcpy(out, PyBytes_AS_STRING(raw), (size_t)n + 1);
  return true;
}

// Borrowed value of `key`, or null when absent (never sets an error).
PyObject *get(PyObject *dict, const char *key) { return PyDict_GetItemString(dict, key); }

bool finite_or_raise(double v, const char *key) {
  if (std::isfinite(v)) return true;
  PyErr_Format(PyExc_ValueError, "key \"%s\": value must be finite, got %R", key,
               Ref(PyFloat_FromDouble(v)).p);
  return false;
}

// ---------------------------------------------------------------------------
// Optional keys
// ---------------------------------------------------------------------------

// The dictionary keys are rows of the key table (Keys.cpp), shared with the
// parameter file: a row's `py` is its key here, `py_use` says whether
// SetOptionalVariables applies it (in `py_order`) or EOBRunPy reads it
// itself.

bool is_known_key(const char *key) { return par_key_py(key) != nullptr; }

// The key probably meant by an unknown string key (new reference), or null:
// the Python name of a parameter-file spelling, else the closest known key
// by difflib's similarity ratio. Never leaves an error set.
PyObject *probable_key(PyObject *key) {
  if (!PyUnicode_Check(key)) return nullptr;
  // a parameter-file spelling of a key that the dictionary names otherwise
  int nkeys = 0;
  const ParKey *keys = par_keys(&nkeys);
  for (int i = 0; i < nkeys; i++) {
    const ParKey &k = keys[i];
    if (k.file && k.py && std::strcmp(k.file, k.py) != 0 &&
        PyUnicode_CompareWithASCIIString(key, k.file) == 0)
      return PyUnicode_FromString(k.py);
  }
  Ref known(PyList_New(0));
  Ref difflib(PyImport_ImportModule("difflib"));
  bool ok = known && difflib;
  auto add = [&](const char *k) {
    Ref u(ok ? PyUnicode_FromString(k) : nullptr);
    ok = u && PyList_Append(known.p, u.p) == 0;
  };
  for (int i = 0; i < nkeys; i++)
    if (keys[i].py) add(keys[i].py);
  Ref match(ok ? PyObject_CallMethod(difflib.p, "get_close_matches", "OOid", key, known.p, 1, 0.7)
               : nullptr);
  PyObject *best = nullptr;
  if (match && PyList_Check(match.p) && PyList_GET_SIZE(match.p) == 1) {
    best = PyList_GET_ITEM(match.p, 0);
    Py_INCREF(best);
  }
  PyErr_Clear();
  return best;
}

// Extra keys are accepted, but each key that nothing reads gets an
// UnknownKeyWarning: a misspelt key would otherwise leave its setting at the
// default without a word. Returns -1 when the caller's warning filter turns
// the warning into an error.
int warn_unknown_keys(PyObject *dict, const char *where) {
  Ref keys(PyDict_Keys(dict));  // a snapshot: warning hooks may run Python code
  if (!keys) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.p); i++) {
    PyObject *key = PyList_GET_ITEM(keys.p, i);
    if (PyUnicode_Check(key)) {
      const char *k = PyUnicode_AsUTF8(key);
      if (!k) PyErr_Clear();  // unencodable (lone surrogates): unknown
      if (k && is_known_key(k)) continue;
    }
    Ref hint(probable_key(key));
    int rc;
    if (hint)
      rc = PyErr_WarnFormat(UnknownKeyWarning, 1, "%s: unknown key %R ignored (did you mean %R?)",
                            where, key, hint.p);
    else if (!PyUnicode_Check(key))
      rc = PyErr_WarnFormat(UnknownKeyWarning, 1, "%s: key %R ignored (keys are strings)", where,
                            key);
    else
      rc = PyErr_WarnFormat(UnknownKeyWarning, 1, "%s: unknown key %R ignored", where, key);
    if (rc < 0) return -1;
  }
  return 0;
}

// Sets every optional key present in `dict` on EOBPars. Every float must be
// finite. Returns 0, or -1 with a Python error set (TypeError or ValueError
// naming the key, or a warning turned into an error by the caller's filter).
int SetOptionalVariables(PyObject *dict) {
  EOBParameters *P = EOBPars;
  int n = 0;
  const ParKey *const *order = par_keys_py_optional(&n);
  for (int i = 0; i < n; i++) {
    const ParKey &k = *order[i];
    PyObject *v = get(dict, k.py);
    if (!v) continue;
    switch (k.type) {
      case KeyType::Real: {
        double d;
        if (!as_double(v, k.py, &d) || !finite_or_raise(d, k.py)) return -1;
        P->*k.real = d;
        break;
      }
      case KeyType::RealToInt: {
        double d;
        if (!as_double(v, k.py, &d)) return -1;
        if (!std::isfinite(d) || std::fabs(d) > 2e9) {
          PyErr_Format(PyExc_ValueError, "key \"%s\": value out of range", k.py);
          return -1;
        }
        P->*k.integer = (int)d;
        break;
      }
      // options and yes/no flags by their numbers; the ranges are checked
      // with every other input (EOBRun_check_inputs)
      case KeyType::Integer:
      case KeyType::Switch:
      case KeyType::Option:
      case KeyType::YesNo: {
        int iv;
        if (!as_int(v, k.py, &iv)) return -1;
        P->*k.integer = iv;
        break;
      }
      case KeyType::IndexList: {
        std::vector<int> list;
        if (!as_index_list(v, k.py, &list)) return -1;
        if (k.set_list == EOBParameters_set_mode_lm && (list.empty() || list[0] == -1) &&
            PyErr_WarnEx(PyExc_UserWarning,
                         "key \"use_mode_lm\": [-1] or [] computes no multipole, so h+ and "
                         "hx are zero; list the indices k (1 is (2,2)) to compute",
                         1) < 0)
          return -1;
        k.set_list(P, list.data(), (int)list.size());
        break;
      }
      case KeyType::String:
        if (!as_path(v, k.py, P->*k.string, STRLEN)) return -1;
        break;
      case KeyType::RealArray: break;  // not an optional key
    }
  }
  return 0;
}

// The optional "freqs": the frequencies at which the frequency domain is
// evaluated instead of the uniform df grid (Hz, or 1/M in geometric units).
// A one-dimensional sequence of real numbers, finite, > 0 and strictly
// increasing, for a frequency-domain run only. Returns 0, or -1 with a
// TypeError or ValueError naming the key.
int SetFrequencies(PyObject *dict) {
  PyObject *v = get(dict, "freqs");
  if (!v) return 0;
  Ref any(PyArray_FROM_O(v));
  if (!any) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "key \"freqs\": expected a sequence of real numbers, got %s",
                 Py_TYPE(v)->tp_name);
    return -1;
  }
  PyArrayObject *a = reinterpret_cast<PyArrayObject *>(any.p);
  const int type = PyArray_TYPE(a);
  if (PyArray_NDIM(a) != 1 || !(PyTypeNum_ISINTEGER(type) || PyTypeNum_ISFLOAT(type))) {
    PyErr_Format(PyExc_TypeError,
                 "key \"freqs\": expected a one-dimensional sequence of real numbers, got %s",
                 Py_TYPE(v)->tp_name);
    return -1;
  }
  Ref d(PyArray_FROMANY(any.p, NPY_DOUBLE, 1, 1, NPY_ARRAY_IN_ARRAY | NPY_ARRAY_FORCECAST));
  if (!d) return -1;
  PyArrayObject *darr = reinterpret_cast<PyArrayObject *>(d.p);
  const npy_intp n = PyArray_SIZE(darr);
  const double *f = static_cast<const double *>(PyArray_DATA(darr));
  if (n < 1 || n > INT32_MAX) {
    PyErr_Format(PyExc_ValueError, "key \"freqs\": expected 1 to %d frequencies, got %zd",
                 INT32_MAX, (Py_ssize_t)n);
    return -1;
  }
  for (npy_intp i = 0; i < n; i++) {
    if (!std::isfinite(f[i]) || !(f[i] > 0.)) {
      PyErr_Format(PyExc_ValueError,
                   "key \"freqs\": every frequency must be finite and > 0, got %R at index %zd",
                   Ref(PyFloat_FromDouble(f[i])).p, (Py_ssize_t)i);
      return -1;
    }
    if (i > 0 && !(f[i] > f[i - 1])) {
      PyErr_Format(PyExc_ValueError,
                   "key \"freqs\": the frequencies must be strictly increasing, got %R after %R "
                   "at index %zd",
                   Ref(PyFloat_FromDouble(f[i])).p, Ref(PyFloat_FromDouble(f[i - 1])).p,
                   (Py_ssize_t)i);
      return -1;
    }
  }
  if (EOBPars->domain == DOMAIN_TD) {
    PyErr_SetString(PyExc_ValueError,
                    "key \"freqs\": frequencies are for the frequency domain only (\"domain\" 1 "
                    "or 2), got \"domain\" 0");
    return -1;
  }
  EOBPars->freqs.assign(f, f + n);
  return 0;
}

// Physically impossible or non-finite inputs, rejected before anything runs.
int validate_inputs(PyObject *dict) {
  const EOBParameters *P = EOBPars;
  struct {
    const char *key;
    double value;
  } required[] = {{"M", P->M}, {"q", P->q}, {"chi1", P->chi1}, {"chi2", P->chi2}};
  for (auto &r : required)
    if (!finite_or_raise(r.value, r.key)) return -1;
  for (const char *key : {"Lambda1", "Lambda2"}) {
    PyObject *v = get(dict, key);
    double d;
    if (v && as_double(v, key, &d) && !finite_or_raise(d, key)) return -1;
    if (PyErr_Occurred()) return -1;
  }
  if (P->q < 1.) {
    PyErr_Format(PyExc_ValueError,
                 "key \"q\": the mass ratio m1/m2 must be >= 1 (body 1 is the heavier), got %S",
                 Ref(PyFloat_FromDouble(P->q)).p);
    return -1;
  }
  if (std::fabs(P->chi1) > 1. || std::fabs(P->chi2) > 1.) {
    const char *key = std::fabs(P->chi1) > 1. ? "chi1" : "chi2";
    PyErr_Format(PyExc_ValueError, "key \"%s\": |chi| must be <= 1", key);
    return -1;
  }
  // A hyperbolic encounter starts from (r_hyp, H_hyp, j_hyp); without the
  // energy or the angular momentum there is no initial state (j = 0, the
  // head-on plunge, is not part of the model).
  if (P->r_hyp != 0. && (P->H_hyp == 0. || P->j_hyp == 0.)) {
    PyErr_Format(PyExc_ValueError,
                 "key \"r_hyp\": a hyperbolic encounter needs \"H_hyp\" (energy E/M) and "
                 "\"j_hyp\" (angular momentum), both non-zero; got H_hyp = %S, j_hyp = %S",
                 Ref(PyFloat_FromDouble(P->H_hyp)).p, Ref(PyFloat_FromDouble(P->j_hyp)).p);
    return -1;
  }
  if (!P->use_geometric_units) {
    if (!(P->M > 0.)) {
      PyErr_SetString(PyExc_ValueError, "key \"M\": the total mass must be > 0 in physical units");
      return -1;
    }
    if (!(P->distance > 0.)) {
      PyErr_SetString(PyExc_ValueError,
                      "key \"distance\": the distance must be > 0 in physical units");
      return -1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Arrays
// ---------------------------------------------------------------------------

// New one-dimensional array of doubles holding a copy of p[0..n-1].
// Data pointer of a one-dimensional array of doubles.
double *pyvector_to_Carrayptrs(PyArrayObject *arrayin) {
  return static_cast<double *>(PyArray_DATA(arrayin));
}

PyObject *new_array(const double *p, int n) {
  npy_intp dims[1] = {n};
  PyObject *a = PyArray_SimpleNew(1, dims, NPY_DOUBLE);
  if (!a) return nullptr;
  if (n > 0)
    std::memcpy(pyvector_to_Carrayptrs(reinterpret_cast<PyArrayObject *>(a)), p, sizeof(double) * n);
  return a;
}

// True when every float in `obj` (a float, an array, or tuples and dicts of
// them) is finite.
bool all_finite(PyObject *obj) {
  if (PyFloat_Check(obj)) return std::isfinite(PyFloat_AS_DOUBLE(obj));
  if (PyArray_Check(obj)) {
    auto *a = reinterpret_cast<PyArrayObject *>(obj);
    const double *p = static_cast<const double *>(PyArray_DATA(a));
    const npy_intp n = PyArray_SIZE(a);  // a call through NumPy's table: once
    bool finite = true;
    for (npy_intp i = 0; i < n; i++) finite &= std::isfinite(p[i]);
    return finite;
  }
  if (PyTuple_Check(obj)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); i++)
      if (!all_finite(PyTuple_GET_ITEM(obj, i))) return false;
    return true;
  }
  if (PyDict_Check(obj)) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(obj, &pos, &key, &value))
      if (!all_finite(value)) return false;
  }
  return true;
}

// {"k": (amplitude, phase)} of the active slots, n samples each; the
// arrays take over the record's storage (the record's raw pointers to it
// must not be read again).
PyObject *multipole_dict(std::vector<double> *ampli, std::vector<double> *phase,
                         const int *kmask, int n, int size) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  if (n > size) n = size;  // never read past the multipole arrays
  for (int k = 0; k < KMAX; k++) {
    if (!kmask[k]) continue;
    Ref a(owned_array::adopt(ampli[k], n)), p(owned_array::adopt(phase[k], n));
    if (!a || !p) return nullptr;
    // a slot that was copied instead is released now, so that a long run is
    // never held twice (the record is not read after this)
    std::vector<double>().swap(ampli[k]);
    std::vector<double>().swap(phase[k]);
    Ref pair(Py_BuildValue("(OO)", a.p, p.p));
    if (!pair) return nullptr;
    char key[8];
    std::snprintf(key, sizeof key, "%i", k);
    if (PyDict_SetItemString(dict.p, key, pair.p) < 0) return nullptr;
  }
  return dict.release();
}

// The arrays take over the record's storage.
PyObject *dynamics_dict(Dynamics *dyn) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  Ref t(owned_array::adopt(dyn->time_store, dyn->size));
  if (!t || PyDict_SetItemString(dict.p, "t", t.p) < 0) return nullptr;
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) {
    Ref a(owned_array::adopt(dyn->data_store[v], dyn->size));
    if (!a || PyDict_SetItemString(dict.p, eob_var[v], a.p) < 0) return nullptr;
  }
  return dict.release();
}

// ---------------------------------------------------------------------------
// EOBRunPy
// ---------------------------------------------------------------------------

// The first n values of `v` (at most its size, the span its array shows)
// are finite.
bool finite_span(const std::vector<double> &v, int n) {
  const size_t m = std::min(static_cast<size_t>(std::max(n, 0)), v.size());
  bool finite = true;
  for (size_t i = 0; i < m; i++) finite &= std::isfinite(v[i]);
  return finite;
}

// The multipole slots exactly as multipole_dict turns them into arrays.
template <class Modes>
bool finite_modes(const Modes *m, int n) {
  if (n > m->size) n = m->size;
  for (int k = 0; k < KMAX; k++)
    if (m->kmask[k] && !(finite_span(m->ampli_store[k], n) && finite_span(m->phase_store[k], n)))
      return false;
  return true;
}

// Index in the result tuple of the first entry that will hold a NaN or an
// infinity, -1 when none does. Reads only this thread's run records, so it
// runs while other threads hold the interpreter lock.
int first_nonfinite_entry(const RunResults &out, bool fd, int arg_out) {
  if (fd) {
    const WaveformFD *h = out.hfpc;
    for (int i = 0; i < 5; i++)
      if (!finite_span(h->store[i], h->size)) return i;
    if (arg_out && !finite_modes(out.hfmodes, h->size)) return 5;
    return -1;
  }
  const Waveform *h = out.hpc;
  for (int i = 0; i < 3; i++)
    if (!finite_span(h->store[i], h->size)) return i;
  if (!arg_out) return -1;
  if (!finite_modes(out.hmodes, h->size)) return 3;
  const Dynamics *dyn = out.dyn;
  if (!finite_span(dyn->time_store, dyn->size)) return 4;
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++)
    if (!finite_span(dyn->data_store[v], dyn->size)) return 4;
  return -1;
}

// The result tuple of a run, or a RuntimeError naming the entry `bad` that
// holds a NaN or an infinity (see first_nonfinite_entry): the model has left
// the region where it is sound, and such a waveform must not reach a caller
// as if it were one.
PyObject *finite_run_result(PyObject *result, int bad, const char *const *names) {
  if (!result || bad < 0) return result;
  Py_DECREF(result);
  PyErr_Format(PyExc_RuntimeError,
               "the run produced non-finite values in \"%s\": the model is not sound at "
               "these parameters",
               names[bad]);
  return nullptr;
}

// Output files are requested (the run then creates its output directory).
bool files_requested(const EOBParameters *P) {
  return P->output_multipoles || P->output_dynamics || P->output_hpc || P->output_nqc;
}

const char *status_message(int status) {
  return (status > 0 && status < NERROR) ? eob_error_msg[status] : "unknown failure";
}

// A run that ended with a failure status. Files that could not be written
// raise OutputError and memory exhaustion MemoryError; any other early end
// (a failed root search, the integrator) keeps the placeholder results and
// issues an EOBRunWarning whose `status` is the code and `reason` the
// message. Returns false with the Python error set (also when the caller's
// filter turns the warning into an error).
bool report_status(int status, const char *dir) {
  const char *msg = status_message(status);
  if (status == ERROR_MKDIR || status == ERROR_FILEOPEN) {
    PyErr_Format(OutputError, "%s (status %d; output directory %s)", msg, status, dir);
    return false;
  }
  if (status == ERROR_OUTOFMEM) {
    PyErr_NoMemory();
    return false;
  }
  Ref text(PyUnicode_FromFormat(
      "the run ended early with status %d (%s); the polarisations returned are placeholder "
      "zeros",
      status, msg));
  Ref warning(text ? PyObject_CallFunctionObjArgs(EOBRunWarning, text.p, nullptr) : nullptr);
  Ref code(PyLong_FromLong(status)), reason(PyUnicode_FromString(msg));
  Ref warnings(PyImport_ImportModule("warnings"));
  if (!warning || !code || !reason || !warnings ||
      PyObject_SetAttrString(warning.p, "status", code.p) < 0 ||
      PyObject_SetAttrString(warning.p, "reason", reason.p) < 0)
    return false;
  // stacklevel 1: the warning points at the Python line that called EOBRunPy.
  Ref r(PyObject_CallMethod(warnings.p, "warn", "Oi", warning.p, 1));
  return bool(r);
}

// The thread's current parameter record is `p` for the scope's lifetime.
struct CurrentPars {
  EOBParameters *previous;
  explicit CurrentPars(EOBParameters *p) : previous(EOBPars) { EOBPars = p; }
  ~CurrentPars() { EOBPars = previous; }
  CurrentPars(const CurrentPars &) = delete;
  CurrentPars &operator=(const CurrentPars &) = delete;
};

}  // namespace

bool job_configure(PyObject *dict, RunJob &job, const char *where) {
  if (warn_unknown_keys(dict, where) < 0) return false;

  // Required keys, read before anything is allocated.
  const char *required_keys[] = {"M", "q", "chi1", "chi2"};
  double required[4];
  for (int i = 0; i < 4; i++) {
    PyObject *v = get(dict, required_keys[i]);
    if (!v) {
      PyErr_Format(PyExc_KeyError, "missing required key \"%s\"", required_keys[i]);
      return false;
    }
    if (!as_double(v, required_keys[i], &required[i])) return false;
  }
  int arg_out = 0;
  if (PyObject *v = get(dict, "arg_out"); v && !as_int(v, "arg_out", &arg_out)) return false;
  if (arg_out != 0 && arg_out != 1) {
    std::printf("ERROR: arg_out has to be equal to 0 or 1");
    std::fflush(stdout);
    PyErr_SetString(PyExc_ValueError, "ERROR: arg_out has to be equal to 0 or 1");
    return false;
  }
  job.arg_out = arg_out;
  double lambda[2] = {0., 0.};
  bool has_lambda[2] = {false, false};
  const char *lambda_keys[2] = {"Lambda1", "Lambda2"};
  for (int i = 0; i < 2; i++) {
    if (PyObject *v = get(dict, lambda_keys[i])) {
      if (!as_double(v, lambda_keys[i], &lambda[i])) return false;
      has_lambda[i] = true;
    }
  }
  const char *spin_keys[6] = {"C_Q1", "C_Q2", "C_Oct1", "C_Oct2", "C_Hex1", "C_Hex2"};
  for (int i = 0; i < 6; i++) {
    PyObject *v = get(dict, spin_keys[i]);
    job.has_spin_const[i] = (v != nullptr);
    if (v && (!as_double(v, spin_keys[i], &job.spin_consts[i]) ||
              !finite_or_raise(job.spin_consts[i], spin_keys[i])))
      return false;
  }

  gsl_errors_install();
  try {
    EOBParameters_alloc(&job.pars);
    CurrentPars current(job.pars);
    EOBParameters *P = job.pars;
    job.default_choice = EOBParameters_defaults_from_lambda(lambda[0], lambda[1], P);
    if (has_lambda[0]) P->LambdaAl2 = lambda[0];
    if (has_lambda[1]) P->LambdaBl2 = lambda[1];
    P->M = required[0];
    P->q = required[1];
    P->chi1 = required[2];
    P->chi2 = required[3];
    for (int i = 0; i < FIRSTCALL_NOPT; i++) P->firstcall[i] = 1;
    if (SetOptionalVariables(dict) < 0) return false;
    if (SetFrequencies(dict) < 0) return false;
    if (validate_inputs(dict) < 0) return false;
  } catch (const FatalError &e) {
    raise_fatal(e, PyExc_ValueError);
    return false;
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

void job_run(RunJob &job) noexcept {
  CurrentPars current(job.pars);
  EOBParameters *P = job.pars;
  try {
    eob_set_params(job.default_choice, 1);
    EOBRun_check_inputs(P);
    double *fields[6] = {&P->C_Q1, &P->C_Q2, &P->C_Oct1, &P->C_Oct2, &P->C_Hex1, &P->C_Hex2};
    for (int i = 0; i < 6; i++)
      if (job.has_spin_const[i]) *fields[i] = job.spin_consts[i];
  } catch (const FatalError &e) {
    job.failed = job.failed_in_setup = true;
    job.failure = e.what();
    return;
  } catch (const std::bad_alloc &) {
    job.failed = true;
    job.failure = "out of memory";
    return;
  } catch (...) {
    job.failed = true;
    job.failure = "unexpected failure while the run was configured";
    return;
  }
  // The output directory is created here rather than by the run, so that a
  // failure carries the system's reason.
  if (files_requested(P)) {
    errno = 0;
    if (system_mkdir(P->output_dir) != 0) {
      job.mkdir_errno = errno ? errno : EIO;
      return;
    }
  }
  // Without arg_out only the polarisations are read.
  P->polarisations_only = job.arg_out == 0;
  try {
    RunResults &out = job.out;
    job.status = EOBRun(&out.hpc, &out.hfpc, &out.hmodes, &out.hfmodes, &out.dyn,
                        job.default_choice, 1);
    job.fd = P->domain != DOMAIN_TD;
    job.nonfinite = first_nonfinite_entry(out, job.fd, job.arg_out);
  } catch (const FatalError &e) {
    job.failed = true;
    job.failure = e.what();
  } catch (const std::bad_alloc &) {
    job.failed = true;
    job.failure = "out of memory";
  } catch (...) {
    job.failed = true;
    job.failure = "unexpected failure inside the run";
  }
}

PyObject *job_result(RunJob &job) {
  if (job.failed)
    return raise_fatal(FatalError(job.failure),
                       job.failed_in_setup ? PyExc_ValueError : PyExc_RuntimeError);
  if (job.mkdir_errno) {
    const int e = job.mkdir_errno;
    Ref reason(PyUnicode_FromFormat("cannot create the output directory (%s)", std::strerror(e)));
    Ref path(PyUnicode_DecodeFSDefault(job.pars->output_dir));
    Ref exc(reason && path ? PyObject_CallFunction(OutputError, "iOO", e, reason.p, path.p)
                           : nullptr);
    if (exc) PyErr_SetObject(OutputError, exc.p);
    return nullptr;
  }
  const int status = job.status;
  last_run_status = status;
  if (status) {
    std::printf("ERROR(Orvalis): %s\n", status_message(status));
    std::fflush(stdout);
    if (!report_status(status, job.pars->output_dir)) return nullptr;
  }
  RunResults &out = job.out;
  const int nonfinite = job.nonfinite, arg_out = job.arg_out;

  // Results: the arrays take over the records' storage (no copy); the
  // records are freed empty.
  if (job.fd) {
    WaveformFD *h = out.hfpc;
    const int n = h->size;
    Ref f(owned_array::adopt(h->store[0], n)), pr(owned_array::adopt(h->store[1], n)),
        pi(owned_array::adopt(h->store[2], n)), cr(owned_array::adopt(h->store[3], n)),
        ci(owned_array::adopt(h->store[4], n));
    if (!f || !pr || !pi || !cr || !ci) return nullptr;
    static const char *const names[] = {"freq", "preal", "pimag", "creal", "cimag", "multipoles"};
    if (arg_out == 0)
      return finite_run_result(Py_BuildValue("(OOOOO)", f.p, pr.p, pi.p, cr.p, ci.p), nonfinite,
                               names);
    WaveformFD_lm *m = out.hfmodes;
    Ref modes(multipole_dict(m->ampli_store, m->phase_store, m->kmask, n, m->size));
    if (!modes) return nullptr;
    return finite_run_result(Py_BuildValue("(OOOOOO)", f.p, pr.p, pi.p, cr.p, ci.p, modes.p),
                             nonfinite, names);
  }
  Waveform *h = out.hpc;
  const int n = h->size;
  Ref t(owned_array::adopt(h->store[0], n)), re(owned_array::adopt(h->store[1], n)),
      im(owned_array::adopt(h->store[2], n));
  if (!t || !re || !im) return nullptr;
  static const char *const names[] = {"time", "real", "imag", "multipoles", "dynamics"};
  if (arg_out == 0)
    return finite_run_result(Py_BuildValue("(OOO)", t.p, re.p, im.p), nonfinite, names);
  Waveform_lm *m = out.hmodes;
  Ref modes(multipole_dict(m->ampli_store, m->phase_store, m->kmask, n, m->size));
  Ref dyn(dynamics_dict(out.dyn));
  if (!modes || !dyn) return nullptr;
  return finite_run_result(Py_BuildValue("(OOOOO)", t.p, re.p, im.p, modes.p, dyn.p), nonfinite,
                           names);
}

namespace {

PyObject *EOBRunPy(PyObject *self, PyObject *args) {
  PyObject *dict = nullptr;
  if (!PyArg_ParseTuple(args, "O!", &PyDict_Type, &dict)) return nullptr;
  RunJob job;
  if (!job_configure(dict, job, "EOBRunPy")) return nullptr;
  // The run: pure computation on this thread's own state. A thread that
  // holds the turn at Python work hands it on meanwhile.
  const bool turn = turn_depth > 0;
  Py_BEGIN_ALLOW_THREADS
  if (turn) PyThread_release_lock(python_turn);
  job_run(job);
  if (turn) PyThread_acquire_lock(python_turn, WAIT_LOCK);
  Py_END_ALLOW_THREADS
  return job_result(job);
}

// ---------------------------------------------------------------------------
// Domains of the ingredient functions: every argument is checked before the
// model sees it, with the argument's name in the message, and a result that
// is still not finite is refused (see `finite_result`).
// ---------------------------------------------------------------------------

// One named positional argument for the finiteness check.
struct NamedValue {
  const char *name;
  double value;
};

bool finite_args(std::initializer_list<NamedValue> args) {
  for (const NamedValue &a : args) {
    if (std::isfinite(a.value)) continue;
    PyErr_Format(PyExc_ValueError, "argument \"%s\" must be finite, got %S", a.name,
                 Ref(PyFloat_FromDouble(a.value)).p);
    return false;
  }
  return true;
}

// nu = m1 m2 / M^2 of a binary: (0, 1/4]; the test-mass limit nu = 0 only
// where the function has one (`with_test_mass`).
bool check_nu(double nu, bool with_test_mass = false) {
  if (!finite_args({{"nu", nu}})) return false;
  if (!((with_test_mass ? nu >= 0. : nu > 0.) && nu <= 0.25)) {
    PyErr_Format(PyExc_ValueError, "argument \"nu\" must lie in %s, got %S",
                 with_test_mass ? "[0, 1/4]" : "(0, 1/4]", Ref(PyFloat_FromDouble(nu)).p);
    return false;
  }
  return true;
}

// Each value must be finite and > 0 (radii, frequencies, energies, x = v^2).
bool check_positive(std::initializer_list<NamedValue> args) {
  if (!finite_args(args)) return false;
  for (const NamedValue &a : args) {
    if (a.value > 0.) continue;
    PyErr_Format(PyExc_ValueError, "argument \"%s\" must be > 0, got %S", a.name,
                 Ref(PyFloat_FromDouble(a.value)).p);
    return false;
  }
  return true;
}
bool check_positive(const char *name, double v) { return check_positive({{name, v}}); }

// Dimensionless spins and Kerr parameters: finite, |a| <= 1.
bool check_spin(const char *name, double a) {
  if (!finite_args({{name, a}})) return false;
  if (std::fabs(a) <= 1.) return true;
  PyErr_Format(PyExc_ValueError, "argument \"%s\" must satisfy |%s| <= 1, got %S", name, name,
               Ref(PyFloat_FromDouble(a)).p);
  return false;
}

// The last line of every ingredient's domain: arguments that pass the checks
// but still leave the formula (a fit far outside its data, a radius inside
// the light ring) give a ValueError, never a NaN or an infinity.
template <PyObject *(*F)(PyObject *, PyObject *)>
PyObject *finite_result(PyObject *self, PyObject *args) {
  PyObject *r = F(self, args);
  if (r == nullptr || all_finite(r)) return r;
  Py_DECREF(r);
  PyErr_SetString(PyExc_ValueError,
                  "no finite result for these arguments: they lie outside the domain of the "
                  "function");
  return nullptr;
}

// ---------------------------------------------------------------------------
// Helpers: single model ingredients
// ---------------------------------------------------------------------------

// A black-hole record configured for one evaluation.
void configure_bbh(double q, double chi1, double chi2) {
  EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
  EOBPars->q = q;
  EOBPars->chi1 = chi1;
  EOBPars->chi2 = chi2;
  eob_set_params(0, 1);
  for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 1;
}

bool check_binary(double q, double chi1, double chi2) {
  if (!std::isfinite(q) || !std::isfinite(chi1) || !std::isfinite(chi2)) {
    PyErr_SetString(PyExc_ValueError, "q, chi1 and chi2 must be finite");
    return false;
  }
  if (q < 1.) {
    PyErr_SetString(PyExc_ValueError, "q must be >= 1 (body 1 is the heavier)");
    return false;
  }
  if (std::fabs(chi1) > 1. || std::fabs(chi2) > 1.) {
    PyErr_SetString(PyExc_ValueError, "|chi1| and |chi2| must be <= 1");
    return false;
  }
  return true;
}

PyObject *eob_metricAB_py(PyObject *self, PyObject *args) {
  double r, q;
  if (!PyArg_ParseTuple(args, "dd", &r, &q)) return nullptr;
  if (!check_positive("r", r) || !check_binary(q, 0., 0.)) return nullptr;
  gsl_errors_install();
  EOBParsScope pars;
  double A, B, dA, d2A, dB, d2B;
  try {
    configure_bbh(q, 0., 0.);
    DynamicsScope d;
    eob_metric_s(r, d.dyn, &A, &B, &dA, &d2A, &dB, &d2B);
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }
  return Py_BuildValue("dd", A, B);
}

PyObject *eob_ham_s_py(PyObject *self, PyObject *args) {
  double r, q, pphi, prstar, chi1, chi2;
  if (!PyArg_ParseTuple(args, "dddddd", &r, &q, &pphi, &prstar, &chi1, &chi2)) return nullptr;
  if (!check_positive("r", r) || !finite_args({{"pphi", pphi}, {"prstar", prstar}}) ||
      !check_binary(q, chi1, chi2))
    return nullptr;
  gsl_errors_install();
  EOBParsScope pars;
  double H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20;
  try {
    configure_bbh(q, chi1, chi2);
    DynamicsScope d;
    const EOBParameters *P = EOBPars;
    const double nu = q_to_nu(q);
    double rc, drc_dr, d2rc_dr2, A, B, dA, d2A, dB, d2B;
    eob_dyn_s_get_rc(r, nu, P->a1, P->a2, P->aK2, P->C_Q1, P->C_Q2, P->C_Oct1, P->C_Oct2,
                     P->C_Hex1, P->C_Hex2, P->use_tidal, &rc, &drc_dr, &d2rc_dr2);
    eob_metric_s(r, d.dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    eob_ham_s(nu, r, rc, drc_dr, pphi, prstar, P->S, P->Sstar, chi1, chi2, P->X1, P->X2, P->aK2,
              P->cN3LO, A, dA, &H, &Heff, &Heff_orb, &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi,
              &d2Heff_dprstar20);
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }
  return Py_BuildValue("ddddddd", H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi,
                       d2Heff_dprstar20);
}

PyObject *eob_j0_circ(PyObject *self, PyObject *args) {
  double r, q, chi1, chi2;
  if (!PyArg_ParseTuple(args, "dddd", &r, &q, &chi1, &chi2)) return nullptr;
  if (!check_positive("r", r) || !check_binary(q, chi1, chi2)) return nullptr;
  gsl_errors_install();
  EOBParsScope pars;
  double j0;
  try {
    configure_bbh(q, chi1, chi2);
    DynamicsScope d;
    Dynamics *dyn = d.dyn;
    std::printf("S = %f, Sstar=%f\n", dyn->S, dyn->Sstar);
    double A, B, dA, d2A, dB, d2B, rc, drc, d2rc, ggm[26];
    eob_metric_s(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    eob_dyn_s_get_rc(r, dyn->nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1,
                     dyn->C_Oct2, dyn->C_Hex1, dyn->C_Hex2, dyn->use_tidal, &rc, &drc, &d2rc);
    eob_dyn_s_GS(r, rc, drc, 0., dyn->aK2, 0., 0., dyn->nu, chi1, chi2, dyn->X1, dyn->X2,
                 dyn->cN3LO, ggm);
    // Circular orbit: dHeff/dr = 0 at p_r* = 0, squared, is a quadratic in
    // x = j^2 with the derivative of the spin-orbit couplings G'.
    const double u = (dA - 2. * A * drc / rc) / (rc * rc);
    const double Gp = dyn->S * ggm[6] + dyn->Sstar * ggm[7];
    const double G2 = u * u - 4. * A * Gp * Gp / (rc * rc);
    const double h = 2. * dA * u - 4. * A * Gp * Gp;
    // h^2 - 4 G2 dA^2 in factored form: the two large terms cancel exactly
    // as the spin-orbit coupling vanishes, which would cost half the digits
    // of j0 there.
    const double D = 16. * A * Gp * Gp * (A * Gp * Gp - u * dA + dA * dA / (rc * rc));
    double x;
    if (D < 0.)
      x = -h / (2. * G2);
    else if (Gp > 0.)
      x = (-h + std::sqrt(D)) / (2. * G2);
    else
      x = (-h - std::sqrt(D)) / (2. * G2);
    j0 = std::sqrt(x);
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }
  if (!std::isfinite(j0)) {
    PyErr_Format(PyExc_ValueError, "argument \"r\": no circular orbit at r = %S",
                 Ref(PyFloat_FromDouble(r)).p);
    return nullptr;
  }
  return Py_BuildValue("d", j0);
}

PyObject *pph_lso_spin_py(PyObject *self, PyObject *args) {
  double nu, a0;
  if (!PyArg_ParseTuple(args, "dd", &nu, &a0)) return nullptr;
  if (!check_nu(nu) || !check_spin("a0", a0)) return nullptr;
  try {
    return Py_BuildValue("d", pph_lso_spin(nu, a0));
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }
}

PyObject *pph_lso_orbital_py(PyObject *self, PyObject *args) {
  double nu;
  if (!PyArg_ParseTuple(args, "d", &nu)) return nullptr;
  if (!check_nu(nu)) return nullptr;
  try {
    return Py_BuildValue("d", pph_lso_orbital(nu));
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }
}

PyObject *eob_c3_fit_HM_py(PyObject *self, PyObject *args) {
  double nu;
  if (!PyArg_ParseTuple(args, "d", &nu)) return nullptr;
  if (!check_nu(nu)) return nullptr;
  try {
    return Py_BuildValue("d", eob_c3_fit_HM(nu, 0., 0.));
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }
}

PyObject *eob_metric_A5PNlog_py(PyObject *self, PyObject *args) {
  // The record is set up before parsing and released however the call ends.
  EOBParsScope pars;
  double r, nu;
  try {
    EOBParameters_defaults(DEFAULT_PARS_BNS, EOBPars);
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_RuntimeError);
  }
  if (!PyArg_ParseTuple(args, "dd", &r, &nu)) return nullptr;
  if (!check_positive("r", r) || !check_nu(nu, true)) return nullptr;
  double A, dA, d2A;
  eob_metric_A5PNlog(r, nu, &A, &dA, &d2A);
  return Py_BuildValue("ddd", A, dA, d2A);
}

// ---------------------------------------------------------------------------
// Model ingredients: the factors of the waveform and the flux, the NQC and
// ringdown fits and the characteristic radii, each evaluated by the same
// functions a run calls, on a model configured exactly as EOBRunPy
// configures it. Every call owns its parameter record, NQC tables and
// dynamics record and releases them however it ends; nothing is kept
// between calls, and the first-call flags are raised on every call so that
// the per-run coefficient caches always belong to this call's mass ratio.
// ---------------------------------------------------------------------------

// Option fields with a closed set of values: a number outside it is an
// error here (the run would silently treat it as "none" or misbehave).
bool check_option_values() {
  const EOBParameters *P = EOBPars;
  struct {
    const char *key;
    int value, nopt;
  } opts[] = {
      {"use_spins", P->use_spins, 2},
      {"use_tidal", P->use_tidal, TIDES_NOPT},
      {"use_tidal_gravitomagnetic", P->use_tidal_gravitomagnetic, TIDES_GM_NOPT},
      {"use_lambda234_fits", P->use_lambda234_fits, Lambda234_fits_NOPT},
      {"use_speedytail", P->use_speedytail, 2},
      {"centrifugal_radius", P->centrifugal_radius, CENTRAD_NOPT},
      {"use_flm", P->use_flm, USEFLM_NOPT},
      {"nqc", P->nqc, NQC_NOPT},
      {"nqc_coefs_flx", P->nqc_coefs_flx, NQC_FLX_NOPT},
      {"nqc_coefs_hlm", P->nqc_coefs_hlm, NQC_HLM_NOPT},
  };
  for (auto &o : opts) {
    if (o.value >= 0 && o.value < o.nopt) continue;
    PyErr_Format(PyExc_ValueError, "key \"%s\": unknown option value %d", o.key, o.value);
    return false;
  }
  if (P->use_flm == USEFLM_SSNNLO) {
    PyErr_SetString(PyExc_ValueError, "key \"use_flm\": the option SSNNLO is not available");
    return false;
  }
  return true;
}

// The configured model of one ingredient call: parameter record, and on
// request the NQC tables and a dynamics record with the remnant. Released
// in reverse order on every way out.
struct Model {
  EOBParsScope pars;
  Dynamics *dyn = nullptr;
  NQCdata *nqc = nullptr;
  NQCdata *saved_nqc = nullptr;
  int default_choice = DEFAULT_PARS_BBH;

  Model() { gsl_errors_install(); }
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;
  ~Model() {
    Dynamics_free(dyn);
    if (nqc) {
      NQCdata_free(nqc);
      NQC = saved_nqc;
    }
  }

  // Configure the record as EOBRunPy does: "Lambda1"/"Lambda2" of `opts`
  // (or `lambdas`, which win) pick the defaults (neutron stars when both
  // exceed 1, a black hole with a neutron star when only one is > 0); then
  // q, chi1, chi2, the optional keys, validation, the derived quantities
  // and the six spin-induced constants of `opts`. Keys "M", "q", "chi1",
  // "chi2" and "arg_out" of `opts` are not read: the
  // positional arguments define the binary. Returns false with a Python
  // error set (TypeError, ValueError).
  bool configure(double q, double chi1, double chi2, PyObject *opts,
                 const double *lambdas = nullptr) {
    Ref empty;
    if (opts == nullptr || opts == Py_None) {
      empty.p = PyDict_New();
      if (!empty) return false;
      opts = empty.p;
    } else if (!PyDict_Check(opts)) {
      PyErr_Format(PyExc_TypeError, "the model options must be a dictionary, got %s",
                   Py_TYPE(opts)->tp_name);
      return false;
    }
    if (!check_binary(q, chi1, chi2)) return false;
    if (warn_unknown_keys(opts, "model options") < 0) return false;

    double lambda[2] = {0., 0.};
    bool has_lambda[2] = {false, false};
    const char *lambda_keys[2] = {"Lambda1", "Lambda2"};
    for (int i = 0; i < 2; i++) {
      if (lambdas) {
        lambda[i] = lambdas[i];
        has_lambda[i] = true;
      } else if (PyObject *v = get(opts, lambda_keys[i])) {
        if (!as_double(v, lambda_keys[i], &lambda[i])) return false;
        has_lambda[i] = true;
      }
    }
    const char *spin_keys[6] = {"C_Q1", "C_Q2", "C_Oct1", "C_Oct2", "C_Hex1", "C_Hex2"};
    double spin_consts[6];
    bool has_spin_const[6];
    for (int i = 0; i < 6; i++) {
      PyObject *v = get(opts, spin_keys[i]);
      has_spin_const[i] = (v != nullptr);
      if (v && (!as_double(v, spin_keys[i], &spin_consts[i]) ||
                !finite_or_raise(spin_consts[i], spin_keys[i])))
        return false;
    }
    try {
      EOBParameters *P = EOBPars;
      default_choice = EOBParameters_defaults_from_lambda(lambda[0], lambda[1], P);
      if (has_lambda[0]) P->LambdaAl2 = lambda[0];
      if (has_lambda[1]) P->LambdaBl2 = lambda[1];
      P->q = q;
      P->chi1 = chi1;
      P->chi2 = chi2;
      for (int i = 0; i < FIRSTCALL_NOPT; i++) P->firstcall[i] = 1;
      if (SetOptionalVariables(opts) < 0) return false;
      if (validate_inputs(opts) < 0) return false;
      if (!check_option_values()) return false;
      eob_set_params(default_choice, 1);
      double *fields[6] = {&P->C_Q1, &P->C_Q2, &P->C_Oct1, &P->C_Oct2, &P->C_Hex1, &P->C_Hex2};
      for (int i = 0; i < 6; i++)
        if (has_spin_const[i]) *fields[i] = spin_consts[i];
      for (int i = 0; i < FIRSTCALL_NOPT; i++) P->firstcall[i] = 1;
    } catch (const FatalError &e) {
      raise_fatal(e, PyExc_ValueError);
      return false;
    }
    return true;
  }

  // The dynamics record of the configured binary (as the driver builds it).
  bool with_dynamics() {
    try {
      Dynamics_alloc(&dyn, 0, "dyn");
      Dynamics_set_params(dyn);
      dyn->store = dyn->noflx = 0;
    } catch (const FatalError &e) {
      raise_fatal(e, PyExc_RuntimeError);
      return false;
    }
    return true;
  }

  // The run's NQC tables, filled from the configured options (a table file
  // that cannot be read is the caller's error).
  bool with_nqc() {
    try {
      saved_nqc = NQC;
      NQCdata_alloc(&nqc);
      NQC = nqc;
      eob_nqc_setcoefs(NQC);
    } catch (const FatalError &e) {
      raise_fatal(e, PyExc_ValueError);
      return false;
    }
    return true;
  }

  // Remnant mass and spin exactly as the driver fixes them: the mass of
  // Healy & Lousto (2017), whose body 1 is the lighter one (so chi2 goes
  // first), and the spin of Jimenez-Forteza et al. (2017).
  void set_remnant() {
    EOBParameters *P = EOBPars;
    HealyBBHFitRemnant(P->chi2, P->chi1, P->q, &dyn->Mbhf, &dyn->abhf);
    dyn->abhf = JimenezFortezaRemnantSpin(P->nu, P->X1, P->X2, P->chi1, P->chi2);
    P->Mbhf = dyn->Mbhf;
    P->abhf = dyn->abhf;
  }
};

// Runs `f` (pure model computation); a fatal model error becomes a
// RuntimeError with the model's message.
template <class F>
bool compute(F &&f) {
  try {
    f();
    return true;
  } catch (const FatalError &e) {
    raise_fatal(e, PyExc_RuntimeError);
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  }
  return false;
}

PyObject *array35(const double *p) { return new_array(p, KMAX); }

// (array, array) of the 35 multipoles.
PyObject *array35_pair(const double *a, const double *b) {
  Ref x(array35(a)), y(array35(b));
  if (!x || !y) return nullptr;
  return Py_BuildValue("(OO)", x.p, y.p);
}

// Tuple of n arrays of 35 values.
PyObject *array35_tuple(std::initializer_list<const double *> arrays) {
  Ref t(PyTuple_New((Py_ssize_t)arrays.size()));
  if (!t) return nullptr;
  Py_ssize_t i = 0;
  for (const double *p : arrays) {
    PyObject *a = array35(p);
    if (!a) return nullptr;
    PyTuple_SET_ITEM(t.p, i++, a);  // steals the reference
  }
  return t.release();
}

// --- Radiation reaction ----------------------------------------------------

PyObject *eob_flx_Flux_py(PyObject *, PyObject *args) {
  double x, Omega, r_omega, E, Heff, jhat, r, prstar, ddotr, q, chi1, chi2;
  PyObject *opts = nullptr;
  if (!PyArg_ParseTuple(args, "dddddddddddd|O", &x, &Omega, &r_omega, &E, &Heff, &jhat, &r,
                        &prstar, &ddotr, &q, &chi1, &chi2, &opts))
    return nullptr;
  if (!finite_args({{"jhat", jhat}, {"prstar", prstar}, {"ddotr", ddotr}}) ||
      !check_positive(
          {{"x", x}, {"Omega", Omega}, {"r_omega", r_omega}, {"E", E}, {"Heff", Heff}, {"r", r}}))
    return nullptr;
  Model model;
  if (!model.configure(q, chi1, chi2, opts) || !model.with_nqc() || !model.with_dynamics())
    return nullptr;
  double F = 0.;
  if (!compute([&] {
        Dynamics *d = model.dyn;
        F = EOBPars->use_spins ? eob_flx_Flux_s(x, Omega, r_omega, E, Heff, jhat, r, prstar, ddotr, d)
                               : eob_flx_Flux(x, Omega, r_omega, E, Heff, jhat, r, prstar, ddotr, d);
      }))
    return nullptr;
  return Py_BuildValue("d", F);
}

PyObject *eob_flx_HorizonFlux_py(PyObject *, PyObject *args) {
  double x, Heff, jhat, q, chi1 = 0., chi2 = 0.;
  PyObject *c1 = nullptr, *c2 = nullptr;
  if (!PyArg_ParseTuple(args, "dddd|OO", &x, &Heff, &jhat, &q, &c1, &c2)) return nullptr;
  if ((c1 == nullptr) != (c2 == nullptr)) {
    PyErr_SetString(PyExc_TypeError, "give both chi1 and chi2, or neither");
    return nullptr;
  }
  const bool spinning = (c1 != nullptr);
  if (spinning && (!as_double(c1, "chi1", &chi1) || !as_double(c2, "chi2", &chi2)))
    return nullptr;
  if (!finite_args({{"x", x}, {"Heff", Heff}, {"jhat", jhat}}) || !check_positive("x", x) ||
      !check_binary(q, chi1, chi2))
    return nullptr;
  const double nu = q_to_nu(q), X1 = nu_to_X1(nu), X2 = 1. - X1;
  const double F = spinning ? eob_flx_HorizonFlux_s(x, Heff, jhat, nu, X1, X2, chi1, chi2)
                            : eob_flx_HorizonFlux(x, Heff, jhat, nu);
  return Py_BuildValue("d", F);
}

// --- Waveform factors --------------------------------------------------------

PyObject *eob_wav_flm_py(PyObject *, PyObject *args) {
  double x, q, chi1, chi2;
  PyObject *opts = nullptr;
  if (!PyArg_ParseTuple(args, "dddd|O", &x, &q, &chi1, &chi2, &opts)) return nullptr;
  if (!finite_args({{"x", x}}) || !check_positive("x", x)) return nullptr;
  Model model;
  if (!model.configure(q, chi1, chi2, opts)) return nullptr;
  double rholm[KMAX] = {}, flm[KMAX] = {};
  if (!compute([&] {
        const EOBParameters *P = EOBPars;
        if (P->use_spins)
          eob_wav_flm_s(x, P->nu, P->X1, P->X2, P->chi1, P->chi2, P->a1, P->a2, P->C_Q1, P->C_Q2,
                        P->use_tidal, rholm, flm);
        else
          eob_wav_flm(x, P->nu, rholm, flm);
      }))
    return nullptr;
  return array35_pair(rholm, flm);
}

PyObject *eob_flx_Tlm_py(PyObject *, PyObject *args) {
  double w;
  if (!PyArg_ParseTuple(args, "d", &w)) return nullptr;
  if (!finite_args({{"w", w}})) return nullptr;
  double MTlm[KMAX] = {};
  eob_flx_Tlm(w, MTlm);
  return array35(MTlm);
}

PyObject *eob_wav_hhatlmTail_py(PyObject *, PyObject *args) {
  double Omega, Hreal, bphys;
  int speedy = 0;
  if (!PyArg_ParseTuple(args, "ddd|p", &Omega, &Hreal, &bphys, &speedy)) return nullptr;
  if (!finite_args({{"Omega", Omega}, {"Hreal", Hreal}, {"bphys", bphys}})) return nullptr;
  if (speedy ? !(Omega > 0.) : Omega == 0.) {
    PyErr_SetString(PyExc_ValueError, speedy ? "the fast tail needs Omega > 0"
                                             : "the tail phase needs Omega != 0");
    return nullptr;
  }
  if (!check_positive({{"Hreal", Hreal}, {"bphys", bphys}})) return nullptr;
  gsl_errors_install();
  Waveform_lm_t tlm{};
  if (!compute([&] {
        if (speedy)
          eob_wav_speedyTail(Omega, Hreal, bphys, &tlm);
        else
          eob_wav_hhatlmTail(Omega, Hreal, bphys, &tlm);
      }))
    return nullptr;
  return array35_pair(tlm.ampli, tlm.phase);
}

PyObject *eob_wav_deltalm_py(PyObject *, PyObject *args) {
  double Hreal, Omega, q;
  PyObject *opts = nullptr;
  if (!PyArg_ParseTuple(args, "ddd|O", &Hreal, &Omega, &q, &opts)) return nullptr;
  if (!check_positive({{"Hreal", Hreal}, {"Omega", Omega}})) return nullptr;
  Model model;
  if (!model.configure(q, 0., 0., opts)) return nullptr;
  double dlm[KMAX] = {};
  if (!compute([&] { eob_wav_deltalm(Hreal, Omega, EOBPars->nu, dlm); })) return nullptr;
  return array35(dlm);
}

PyObject *eob_wav_hlmTidal_py(PyObject *, PyObject *args) {
  double x, q, L[2];
  PyObject *opts = nullptr;
  if (!PyArg_ParseTuple(args, "dddd|O", &x, &q, &L[0], &L[1], &opts)) return nullptr;
  if (!finite_args({{"Lambda1", L[0]}, {"Lambda2", L[1]}}) || !check_positive("x", x))
    return nullptr;
  if (L[0] < 0. || L[1] < 0.) {
    PyErr_SetString(PyExc_ValueError, "Lambda1 and Lambda2 must be >= 0");
    return nullptr;
  }
  Model model;
  if (!model.configure(q, 0., 0., opts, L) || !model.with_dynamics()) return nullptr;
  double h[KMAX] = {};
  if (!compute([&] { eob_wav_hlmTidal(x, model.dyn, h); })) return nullptr;
  return array35(h);
}

PyObject *eob_wav_hlmNewt_py(PyObject *, PyObject *args) {
  double r, Omega, phi, q;
  PyObject *opts = nullptr;
  if (!PyArg_ParseTuple(args, "dddd|O", &r, &Omega, &phi, &q, &opts)) return nullptr;
  if (!finite_args({{"phi", phi}}) || !check_positive({{"r", r}, {"Omega", Omega}}))
    return nullptr;
  Model model;
  if (!model.configure(q, 0., 0., opts)) return nullptr;
  Waveform_lm_t h{};
  if (!compute([&] { eob_wav_hlmNewt(r, Omega, phi, EOBPars->nu, &h); })) return nullptr;
  return array35_pair(h.ampli, h.phase);
}

PyObject *eob_wav_hlmNQC_py(PyObject *, PyObject *args) {
  double r, prstar, Omega, ddotr, q, chi1, chi2;
  PyObject *opts = nullptr;
  if (!PyArg_ParseTuple(args, "ddddddd|O", &r, &prstar, &Omega, &ddotr, &q, &chi1, &chi2, &opts))
    return nullptr;
  if (!finite_args({{"prstar", prstar}, {"ddotr", ddotr}}) ||
      !check_positive({{"r", r}, {"Omega", Omega}}))
    return nullptr;
  Model model;
  if (!model.configure(q, chi1, chi2, opts) || !model.with_nqc()) return nullptr;
  Waveform_lm_t flx{}, hlm{};
  if (!compute([&] {
        const double nu = EOBPars->nu;
        eob_wav_hlmNQC(nu, r, prstar, Omega, ddotr, NQC->flx, &flx);
        eob_wav_hlmNQC(nu, r, prstar, Omega, ddotr, NQC->hlm, &hlm);
      }))
    return nullptr;
  Ref f(array35_pair(flx.ampli, flx.phase)), h(array35_pair(hlm.ampli, hlm.phase));
  if (!f || !h) return nullptr;
  return Py_BuildValue("{sOsO}", "flx", f.p, "hlm", h.p);
}

// --- Remnant, calibration and ringdown fits ------------------------------------

PyObject *HealyBBHFitRemnant_py(PyObject *, PyObject *args) {
  double chi1, chi2, q;
  if (!PyArg_ParseTuple(args, "ddd", &chi1, &chi2, &q)) return nullptr;
  if (!check_binary(q, chi1, chi2)) return nullptr;
  double mass, spin;
  HealyBBHFitRemnant(chi1, chi2, q, &mass, &spin);
  return Py_BuildValue("dd", mass, spin);
}

// (q, chi1, chi2), body 1 the heavier, to (nu, X1, X2).
bool binary_from_q(PyObject *args, double *nu, double *X1, double *X2, double *chi1,
                   double *chi2) {
  double q;
  if (!PyArg_ParseTuple(args, "ddd", &q, chi1, chi2)) return false;
  if (!check_binary(q, *chi1, *chi2)) return false;
  *nu = q_to_nu(q);
  *X1 = nu_to_X1(*nu);
  *X2 = 1. - *X1;
  return true;
}

PyObject *JimenezFortezaRemnantSpin_py(PyObject *, PyObject *args) {
  double nu, X1, X2, chi1, chi2;
  if (!binary_from_q(args, &nu, &X1, &X2, &chi1, &chi2)) return nullptr;
  return Py_BuildValue("d", JimenezFortezaRemnantSpin(nu, X1, X2, chi1, chi2));
}

PyObject *JimenezFortezaRemnantMass_py(PyObject *, PyObject *args) {
  double nu, X1, X2, chi1, chi2;
  if (!binary_from_q(args, &nu, &X1, &X2, &chi1, &chi2)) return nullptr;
  return Py_BuildValue("d", JimenezFortezaRemnantMass(nu, X1, X2, chi1, chi2));
}

PyObject *QNM_coefs_py(PyObject *, PyObject *args) {
  double af;
  if (!PyArg_ParseTuple(args, "d", &af)) return nullptr;
  if (!finite_args({{"af", af}})) return nullptr;
  if (std::fabs(af) > 1.) {
    PyErr_SetString(PyExc_ValueError, "|af| must be <= 1");
    return nullptr;
  }
  double alpha21[KMAX] = {}, alpha1[KMAX] = {}, omega1[KMAX] = {};
  QNM_coefs(af, alpha21, alpha1, omega1);
  return array35_tuple({alpha21, alpha1, omega1});
}

// Both ringdown fits, on the configured model and the run's remnant.
PyObject *qnm_hybrid(PyObject *args, bool hm) {
  double q, chi1, chi2;
  PyObject *opts = nullptr;
  if (!PyArg_ParseTuple(args, "ddd|O", &q, &chi1, &chi2, &opts)) return nullptr;
  Model model;
  if (!model.configure(q, chi1, chi2, opts) || !model.with_dynamics()) return nullptr;
  double c[10][KMAX] = {};
  if (!compute([&] {
        model.set_remnant();
        const Dynamics *d = model.dyn;
        auto fit = hm ? QNMHybridFitCab_HM : QNMHybridFitCab;
        fit(d->nu, d->X1, d->X2, d->chi1, d->chi2, d->a1 + d->a2, d->Mbhf, d->abhf, c[0], c[1],
            c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
      }))
    return nullptr;
  return array35_tuple({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]});
}

PyObject *QNMHybridFitCab_HM_py(PyObject *, PyObject *args) { return qnm_hybrid(args, true); }
PyObject *QNMHybridFitCab_py(PyObject *, PyObject *args) { return qnm_hybrid(args, false); }

PyObject *eob_nqc_point_HM_py(PyObject *, PyObject *args) {
  double q, chi1, chi2;
  PyObject *opts = nullptr;
  if (!PyArg_ParseTuple(args, "ddd|O", &q, &chi1, &chi2, &opts)) return nullptr;
  Model model;
  if (!model.configure(q, chi1, chi2, opts) || !model.with_dynamics()) return nullptr;
  double A[KMAX] = {}, dA[KMAX] = {}, omg[KMAX] = {}, domg[KMAX] = {};
  if (!compute([&] {
        model.set_remnant();
        eob_nqc_point_HM(model.dyn, A, dA, omg, domg);
      }))
    return nullptr;
  return array35_tuple({A, dA, omg, domg});
}

PyObject *eob_a6c_fit_HM_py(PyObject *, PyObject *args) {
  double nu;
  if (!PyArg_ParseTuple(args, "d", &nu)) return nullptr;
  if (!check_nu(nu)) return nullptr;
  return Py_BuildValue("d", eob_a6c_fit_HM(nu));
}

PyObject *eob_c3_fit_global_py(PyObject *, PyObject *args) {
  double nu, a1, a2;
  if (!PyArg_ParseTuple(args, "ddd", &nu, &a1, &a2)) return nullptr;
  if (!check_nu(nu) || !check_spin("a1", a1) || !check_spin("a2", a2)) return nullptr;
  return Py_BuildValue("d", eob_c3_fit_global(nu, a1, a2));
}

// Fits of one neutron-star quantity in one real argument (> 0 where the fit
// is a power of it).
PyObject *scalar_fit(PyObject *args, const char *name, double (*fit)(double),
                     bool positive = false) {
  double v;
  if (!PyArg_ParseTuple(args, "d", &v)) return nullptr;
  if (positive ? !check_positive(name, v) : !finite_args({{name, v}})) return nullptr;
  return Py_BuildValue("d", fit(v));
}

PyObject *barlamdel_fit(PyObject *args, double (*fit)(double, int)) {
  double barlam2;
  int ell;
  if (!PyArg_ParseTuple(args, "di", &barlam2, &ell)) return nullptr;
  if (!finite_args({{"barlam2", barlam2}})) return nullptr;
  double v = 0.;
  try {
    v = fit(barlam2, ell);
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }
  return Py_BuildValue("d", v);
}

PyObject *Yagi13_fit_barlamdel_py(PyObject *, PyObject *args) {
  return barlamdel_fit(args, Yagi13_fit_barlamdel);
}
PyObject *Godzieba20_fit_barlamdel_py(PyObject *, PyObject *args) {
  return barlamdel_fit(args, Godzieba20_fit_barlamdel);
}
PyObject *Yagi13_fit_barsigmalambda_py(PyObject *, PyObject *args) {
  return scalar_fit(args, "barlam2", Yagi13_fit_barsigmalambda);
}
PyObject *JFAPG_fit_Sigma_Irrotational_py(PyObject *, PyObject *args) {
  return scalar_fit(args, "barlam2", JFAPG_fit_Sigma_Irrotational);
}
PyObject *JFAPG_fit_Sigma_Static_py(PyObject *, PyObject *args) {
  return scalar_fit(args, "barlam2", JFAPG_fit_Sigma_Static);
}
PyObject *logQ_py(PyObject *, PyObject *args) { return scalar_fit(args, "x", logQ); }
PyObject *Yagi14_fit_Coct_py(PyObject *, PyObject *args) {
  return scalar_fit(args, "C_Q", Yagi14_fit_Coct, true);
}
PyObject *Yagi14_fit_Chex_py(PyObject *, PyObject *args) {
  return scalar_fit(args, "C_Q", Yagi14_fit_Chex, true);
}

// --- Characteristic radii -------------------------------------------------------

// Light ring or last stable orbit of the configured binary, searched as the
// driver does. With tides the light ring is the driver's tidal one
// (rLR_tidal: NNLO tidal potential, spins off).
PyObject *characteristic_radius(PyObject *args, bool light_ring) {
  double q, chi1, chi2;
  PyObject *opts = nullptr;
  if (!PyArg_ParseTuple(args, "ddd|O", &q, &chi1, &chi2, &opts)) return nullptr;
  Model model;
  if (!model.configure(q, chi1, chi2, opts) || !model.with_dynamics()) return nullptr;
  double radius = 0.;
  int status = ROOT_ERRORS_NO;
  if (!compute([&] {
        Dynamics *d = model.dyn;
        if (!light_ring) {
          status = eob_dyn_adiabLSO(d, &radius);
        } else if (d->use_tidal) {
          d->use_tidal = TIDES_NNLO;
          d->use_spins = 0;
          status = eob_dyn_adiabLR(d, &radius);
        } else {
          status = eob_dyn_adiabLR(d, &radius);
        }
      }))
    return nullptr;
  if (status != ROOT_ERRORS_NO) {
    const char *msg = (status > 0 && status < ROOT_ERRORS) ? root_finder_error_msg[status]
                                                            : "root finder failed.";
    PyErr_Format(PyExc_RuntimeError, "%s search: %s", light_ring ? "light-ring" : "LSO", msg);
    return nullptr;
  }
  return Py_BuildValue("d", radius);
}

PyObject *eob_dyn_adiabLR_py(PyObject *, PyObject *args) {
  return characteristic_radius(args, true);
}
PyObject *eob_dyn_adiabLSO_py(PyObject *, PyObject *args) {
  return characteristic_radius(args, false);
}

PyObject *last_status(PyObject *, PyObject *) { return PyLong_FromLong(last_run_status); }

// The key table as a list of dicts, one per key (see key_table.__doc__).
PyObject *key_table(PyObject *, PyObject *) {
  static const char *const file_uses[] = {nullptr, "input", "written", "derived"};
  static const char *const py_uses[] = {nullptr, "optional", "entry"};
  int n = 0;
  const ParKey *keys = par_keys(&n);
  Ref rows(PyList_New(0));
  if (!rows) return nullptr;
  for (int i = 0; i < n; i++) {
    const ParKey &k = keys[i];
    Ref options(k.option ? PyTuple_New(k.option->n) : (Py_INCREF(Py_None), Py_None));
    if (!options) return nullptr;
    for (int j = 0; k.option && j < k.option->n; j++) {
      PyObject *name = PyUnicode_FromString(k.option->names[j]);
      if (!name) return nullptr;
      PyTuple_SET_ITEM(options.p, j, name);
    }
    auto opt_str = [](const char *c) -> PyObject * {
      if (c) return PyUnicode_FromString(c);
      Py_RETURN_NONE;
    };
    Ref file(opt_str(k.file)), py(opt_str(k.py)),
        fuse(opt_str(file_uses[static_cast<int>(k.file_use)])),
        puse(opt_str(py_uses[static_cast<int>(k.py_use)]));
    if (!file || !py || !fuse || !puse) return nullptr;
    Ref row(Py_BuildValue("{s:O,s:O,s:s,s:O,s:O,s:i,s:O,s:i}", "file", file.p, "py", py.p, "type",
                          par_key_type_name(k.type), "file_use", fuse.p, "py_use", puse.p,
                          "py_order", k.py_order, "options", options.p, "nopt", k.nopt));
    if (!row || PyList_Append(rows.p, row.p) < 0) return nullptr;
  }
  return rows.release();
}

// ---------------------------------------------------------------------------
// Method table
// ---------------------------------------------------------------------------

// Shared text of the optional model-options argument.
#define OPTS_DOC                                                                              \
  "opts: optional dict of model options, read exactly as EOBRunPy reads its keys "          \
  "(\"use_spins\", \"use_flm\", \"use_tidal\", \"nqc\", \"nqc_coefs_flx\", ...; "          \
  "\"Lambda1\"/\"Lambda2\" both > 1 select the neutron-star defaults, only one > 0 the "   \
  "black-hole defaults with neutron-star tides, otherwise the black-hole defaults apply; "  \
  "\"C_Q1\"... override the spin-induced constants). The "                                \
  "positional arguments define the binary; \"M\", \"q\", \"chi1\", \"chi2\" in opts are "   \
  "ignored.\n"
#define BINARY_DOC                                                                            \
  "q = m1/m2 >= 1 (body 1 the heavier), chi1, chi2: dimensionless aligned spins, |chi| <= 1.\n"
#define K_DOC                                                                                 \
  "Arrays have 35 float64 entries in the multipole index order k: (2,1), (2,2), (3,1), "    \
  "(3,2), (3,3), (4,1), ..., (8,8).\n"
#define ERR_DOC                                                                               \
  "Raises TypeError for wrong types, ValueError for arguments outside the domain (non-finite " \
  "values, q < 1, |chi| > 1, radii, frequencies or x that are not > 0, unknown option "     \
  "values) and for results that would not be finite."

PyMethodDef methods[] = {
    {"EOBRunPy", EOBRunPy, METH_VARARGS, "Generate a time or frequency domain Orvalis waveform"},
    {"eob_metric_A5PNlog_py", finite_result<eob_metric_A5PNlog_py>, METH_VARARGS,
     "Compute the A(r) metric potential"},
    {"eob_c3_fit_HM_py", finite_result<eob_c3_fit_HM_py>, METH_VARARGS, "Fit to compute the c3 for nonspinning BBH"},
    {"pph_lso_orbital_py", finite_result<pph_lso_orbital_py>, METH_VARARGS,
     "Fit to compute pphi_lso in the non-spinning case"},
    {"pph_lso_spin_py", finite_result<pph_lso_spin_py>, METH_VARARGS,
     "Fit to compute pphi_lso in the spinning case (|chi|<0.5)"},
    {"eob_ham_s_py", finite_result<eob_ham_s_py>, METH_VARARGS,
     "Compute the spinning EOB hamiltonian for BBH systems"},
    {"eob_j0_circ", finite_result<eob_j0_circ>, METH_VARARGS,
     "Compute the (circular) value of j corresponding to an initial separation r"},
    {"eob_metricAB_py", finite_result<eob_metricAB_py>, METH_VARARGS, "Compute the metric potentials"},
    {"eob_flx_Flux_py", finite_result<eob_flx_Flux_py>, METH_VARARGS,
     "eob_flx_Flux_py(x, Omega, r_omega, E, Heff, jhat, r, prstar, ddotr, q, chi1, chi2[, opts])"
     " -> float\n\n"
     "Azimuthal radiation-reaction force F_phi = dp_phi/dt (negative) of the quasi-circular "
     "flux, exactly as the run evaluates it (spinning form when use_spins is on), with the "
     "configured amplitude family, spins, tides and the flux NQC table.\n"
     "x = (r_omega*Omega)^2 > 0; Omega: orbital frequency [1/M]; r_omega [M]; E = nu*H: real "
     "energy [M]; Heff: effective Hamiltonian; jhat = pphi/(r_omega^2 Omega); r [M]; prstar; "
     "ddotr [1/M] (the last three enter only the NQC factor).\n" BINARY_DOC OPTS_DOC ERR_DOC},
    {"eob_flx_HorizonFlux_py", finite_result<eob_flx_HorizonFlux_py>, METH_VARARGS,
     "eob_flx_HorizonFlux_py(x, Heff, jhat, q[, chi1, chi2]) -> float\n\n"
     "Horizon-absorption term of the flux, normalised to the Newtonian (2,2) flux. Without "
     "spins the nonspinning resummed form (eob_flx_HorizonFlux); with chi1 and chi2 given the "
     "spinning form (eob_flx_HorizonFlux_s, in which Heff and jhat do not enter).\n" BINARY_DOC
         ERR_DOC},
    {"eob_wav_flm_py", finite_result<eob_wav_flm_py>, METH_VARARGS,
     "eob_wav_flm_py(x, q, chi1, chi2[, opts]) -> (rho_lm, f_lm)\n\n"
     "Resummed residual amplitudes rho_lm and amplitude factors f_lm at x = v_phi^2 > 0 from "
     "the configured orbital and spin families (eob_wav_flm_s when use_spins is on, "
     "eob_wav_flm otherwise).\n" BINARY_DOC OPTS_DOC K_DOC ERR_DOC},
    {"eob_flx_Tlm_py", finite_result<eob_flx_Tlm_py>, METH_VARARGS,
     "eob_flx_Tlm_py(w) -> |T_lm|\n\n"
     "Modulus of the tail factor of the 35 multipoles at w = Omega*Hreal (Hreal = nu*H, the "
     "real EOB energy in units of M).\n" K_DOC},
    {"eob_wav_hhatlmTail_py", finite_result<eob_wav_hhatlmTail_py>, METH_VARARGS,
     "eob_wav_hhatlmTail_py(Omega, Hreal, bphys[, speedy]) -> (amplitude, phase)\n\n"
     "Tail factor T_lm: modulus and argument. Omega [1/M] != 0, Hreal = nu*H [M], bphys the "
     "tail length scale (the run uses 2 exp(-1/2) = 1.213061319425267). speedy true: the fast "
     "closed-form modulus with the fitted continuous argument (needs Omega > 0); false "
     "(default): the exact complex log-gamma form, argument in (-pi, pi] plus the logarithm.\n"
         K_DOC},
    {"eob_wav_deltalm_py", finite_result<eob_wav_deltalm_py>, METH_VARARGS,
     "eob_wav_deltalm_py(Hreal, Omega, q[, opts]) -> delta_lm\n\n"
     "Residual phases delta_lm [rad] of the configured family (HM or not, from use_flm). "
     "Hreal = nu*H [M], Omega [1/M]; entries other than (2,1), (2,2), (3,1), (3,2), (3,3), "
     "(4,1), (4,2), (4,3), (4,4), (5,5) are 0.\n" OPTS_DOC K_DOC ERR_DOC},
    {"eob_wav_hlmTidal_py", finite_result<eob_wav_hlmTidal_py>, METH_VARARGS,
     "eob_wav_hlmTidal_py(x, q, Lambda1, Lambda2[, opts]) -> htidal_lm\n\n"
     "Tidal amplitude corrections (additive, relative to the Newtonian multipole) at x = "
     "v_phi^2, for quadrupolar tidal polarizabilities Lambda1 (heavier body), Lambda2 >= 0 "
     "(these win over \"Lambda1\"/\"Lambda2\" in opts and choose the defaults as EOBRunPy "
     "does). Only (2,1), (2,2), (3,1), (3,2), (3,3) are non-zero; "
     "use_tidal_gravitomagnetic adds the gravitomagnetic terms.\n" OPTS_DOC K_DOC ERR_DOC},
    {"eob_wav_hlmNewt_py", finite_result<eob_wav_hlmNewt_py>, METH_VARARGS,
     "eob_wav_hlmNewt_py(r, Omega, phi, q[, opts]) -> (amplitude, phase)\n\n"
     "Newtonian circular multipoles of the configured variant (HM or v1, from use_flm): signed "
     "amplitude per nu and phase ChlmNewt_phase - m*phi [rad]. The run passes r = r_omega [M], "
     "Omega [1/M], phi the orbital phase [rad].\n" OPTS_DOC K_DOC ERR_DOC},
    {"eob_wav_hlmNQC_py", finite_result<eob_wav_hlmNQC_py>, METH_VARARGS,
     "eob_wav_hlmNQC_py(r, prstar, Omega, ddotr, q, chi1, chi2[, opts]) -> "
     "{\"flx\": (amplitude, phase), \"hlm\": (amplitude, phase)}\n\n"
     "NQC amplitude factors and phase corrections [rad] at one orbital state (r > 0 [M], "
     "prstar, Omega > 0 [1/M], ddotr [1/M]) from the two tables a run fills before its "
     "evolution: \"flx\" the flux's table (the flux uses only its (2,2) amplitude), \"hlm\" "
     "the waveform's. Inactive multipoles and empty tables (option \"none\", or \"compute\" "
     "whose coefficients are only found at merger) give 1 and 0.\n" BINARY_DOC OPTS_DOC K_DOC
         ERR_DOC},
    {"HealyBBHFitRemnant_py", finite_result<HealyBBHFitRemnant_py>, METH_VARARGS,
     "HealyBBHFitRemnant_py(chi1, chi2, q) -> (mass, spin)\n\n"
     "Remnant mass [M] and dimensionless spin of the Healy & Lousto fit, with the argument "
     "order of the C function: in this fit body 1 is the LIGHTER body, so chi1 is the spin of "
     "the lighter body and chi2 that of the heavier one; q >= 1. (A run calls it with the "
     "heavier body's spin second: HealyBBHFitRemnant_py(chi_light, chi_heavy, q).)\n" ERR_DOC},
    {"JimenezFortezaRemnantSpin_py", finite_result<JimenezFortezaRemnantSpin_py>, METH_VARARGS,
     "JimenezFortezaRemnantSpin_py(q, chi1, chi2) -> float\n\n"
     "Remnant dimensionless spin of the Jimenez-Forteza et al. fit (the one a run uses).\n"
         BINARY_DOC ERR_DOC},
    {"JimenezFortezaRemnantMass_py", finite_result<JimenezFortezaRemnantMass_py>, METH_VARARGS,
     "JimenezFortezaRemnantMass_py(q, chi1, chi2) -> float\n\n"
     "Remnant mass [M] of the Jimenez-Forteza et al. fit.\n" BINARY_DOC ERR_DOC},
    {"QNM_coefs_py", finite_result<QNM_coefs_py>, METH_VARARGS,
     "QNM_coefs_py(af) -> (alpha21, alpha1, omega1)\n\n"
     "Fundamental quasi-normal mode of a Kerr hole of dimensionless spin |af| <= 1: inverse "
     "damping time alpha1 and frequency omega1, and alpha21 = alpha2 - alpha1 of the first "
     "two overtones, all in units of 1/M_remnant; zero for multipoles without a fit ((2,1)..."
     "(4,4) and (5,5) have one).\n" K_DOC},
    {"QNMHybridFitCab_HM_py", finite_result<QNMHybridFitCab_HM_py>, METH_VARARGS,
     "QNMHybridFitCab_HM_py(q, chi1, chi2[, opts]) -> (a1, a2, a3, a4, b1, b2, b3, b4, sigmar,"
     " sigmai)\n\n"
     "Ringdown-template coefficients of the HM fits (c1A..c4A, c1phi..c4phi, alpha1, omega1 "
     "in units of the remnant mass) for the remnant a run uses: mass from "
     "HealyBBHFitRemnant(chi2, chi1, q), spin from JimenezFortezaRemnantSpin. use_spins of "
     "opts selects the spinning fits.\n" BINARY_DOC OPTS_DOC K_DOC ERR_DOC},
    {"QNMHybridFitCab_py", finite_result<QNMHybridFitCab_py>, METH_VARARGS,
     "QNMHybridFitCab_py(q, chi1, chi2[, opts]) -> (a1, a2, a3, a4, b1, b2, b3, b4, sigmar, "
     "sigmai)\n\n"
     "As QNMHybridFitCab_HM_py with the earlier fits ((2,1), (2,2), (3,3) without spins, "
     "(2,2) with spins).\n" BINARY_DOC OPTS_DOC K_DOC ERR_DOC},
    {"eob_nqc_point_HM_py", finite_result<eob_nqc_point_HM_py>, METH_VARARGS,
     "eob_nqc_point_HM_py(q, chi1, chi2[, opts]) -> (A, dA, omega, domega)\n\n"
     "NQC target values of the HM fits: amplitude A (normalised by sqrt((l+2)(l+1)l(l-1)), "
     "per nu), its time derivative dA [1/M], frequency omega [1/M] and its derivative domega "
     "[1/M^2] at the matching time, for (2,2), (3,1), (3,3), (4,1), (5,5) and dA of (4,4); the "
     "other entries are 0. The dynamics record carries the run's remnant.\n" BINARY_DOC OPTS_DOC
         K_DOC ERR_DOC},
    {"eob_a6c_fit_HM_py", finite_result<eob_a6c_fit_HM_py>, METH_VARARGS,
     "eob_a6c_fit_HM_py(nu) -> float\n\nCalibration parameter a6c of the HM model, 0 < nu <= "
     "1/4."},
    {"eob_c3_fit_global_py", finite_result<eob_c3_fit_global_py>, METH_VARARGS,
     "eob_c3_fit_global_py(nu, a1, a2) -> float\n\nSpin-orbit calibration parameter c3 of the "
     "non-HM model; a1 = X1*chi1, a2 = X2*chi2, 0 < nu <= 1/4."},
    {"Yagi13_fit_barlamdel_py", finite_result<Yagi13_fit_barlamdel_py>, METH_VARARGS,
     "Yagi13_fit_barlamdel_py(barlam2, ell) -> float\n\nTidal polarizability Lambda_ell, ell = "
     "3 or 4, from the quadrupolar Lambda_2 (Yagi 2013); 0 for barlam2 <= 0. Another ell: "
     "ValueError."},
    {"Godzieba20_fit_barlamdel_py", finite_result<Godzieba20_fit_barlamdel_py>, METH_VARARGS,
     "Godzieba20_fit_barlamdel_py(barlam2, ell) -> float\n\nAs Yagi13_fit_barlamdel_py with the "
     "fit of Godzieba et al. (2020)."},
    {"Yagi13_fit_barsigmalambda_py", finite_result<Yagi13_fit_barsigmalambda_py>, METH_VARARGS,
     "Yagi13_fit_barsigmalambda_py(barlam2) -> float\n\nMagnetic tidal Love number fit in "
     "Lambda_2 (Yagi 2013); 0 for barlam2 <= 0."},
    {"JFAPG_fit_Sigma_Irrotational_py", finite_result<JFAPG_fit_Sigma_Irrotational_py>, METH_VARARGS,
     "JFAPG_fit_Sigma_Irrotational_py(barlam2) -> float\n\nGravitomagnetic tidal coefficient "
     "Sigma_2 of irrotational stars in Lambda_2 (the one the model uses); 0 for barlam2 <= 0."},
    {"JFAPG_fit_Sigma_Static_py", finite_result<JFAPG_fit_Sigma_Static_py>, METH_VARARGS,
     "JFAPG_fit_Sigma_Static_py(barlam2) -> float\n\nGravitomagnetic tidal coefficient Sigma_2 "
     "of static stars in Lambda_2; 0 for barlam2 <= 0."},
    {"logQ_py", finite_result<logQ_py>, METH_VARARGS,
     "logQ_py(x) -> float\n\nln C_Q, the spin-induced quadrupole, as a function of x = "
     "ln Lambda_2 (Yagi-Yunes I-Love-Q)."},
    {"Yagi14_fit_Coct_py", finite_result<Yagi14_fit_Coct_py>, METH_VARARGS,
     "Yagi14_fit_Coct_py(C_Q) -> float\n\nSpin-induced octupole constant from C_Q (Yagi et al. "
     "2014)."},
    {"Yagi14_fit_Chex_py", finite_result<Yagi14_fit_Chex_py>, METH_VARARGS,
     "Yagi14_fit_Chex_py(C_Q) -> float\n\nSpin-induced hexadecapole constant from C_Q (Yagi et "
     "al. 2014)."},
    {"eob_dyn_adiabLR_py", finite_result<eob_dyn_adiabLR_py>, METH_VARARGS,
     "eob_dyn_adiabLR_py(q, chi1, chi2[, opts]) -> float\n\n"
     "Light-ring radius [M] of the nonspinning EOB potential of the configured binary, found "
     "as a run finds it (with tides: the tidal light ring of the NNLO tidal potential). "
     "RuntimeError with the root finder's message when the search fails.\n" BINARY_DOC OPTS_DOC
         ERR_DOC},
    {"eob_dyn_adiabLSO_py", finite_result<eob_dyn_adiabLSO_py>, METH_VARARGS,
     "eob_dyn_adiabLSO_py(q, chi1, chi2[, opts]) -> float\n\n"
     "Last-stable-orbit radius [M] of the nonspinning EOB potential (with tides when they are "
     "on). RuntimeError with the root finder's message when the search fails.\n" BINARY_DOC
         OPTS_DOC ERR_DOC},
    {"key_table", key_table, METH_NOARGS,
     "key_table() -> list of dict\n\n"
     "The parameter keys of EOBRunPy and of the parameter file, one dict per key, parameter-"
     "file keys in the order the file is written: \"file\" (parameter-file name or None), "
     "\"py\" (EOBRunPy key or None), \"type\" (\"real\", \"integer\", \"switch\" (0/1), "
     "\"option\" (a name in the file, its index in the dictionary), \"yesno\" (\"no\"/\"yes\" "
     "in the file, 0/1 in the dictionary), \"real_to_int\", \"string\", \"index_list\" "
     "(multipole indices k), \"real_array\"), \"file_use\" (\"input\", \"written\" for "
     "information, \"derived\", or None), \"py_use\" (\"optional\", \"entry\" for the keys "
     "EOBRunPy reads itself, or None), \"py_order\" (the order in which optional keys are "
     "applied, else -1), \"options\" (the names of an option's values in enumerator order, "
     "or None), \"nopt\" (values 0 .. nopt-1 of an integer-coded choice, 0 when unbounded)."},
    {"last_status", last_status, METH_NOARGS,
     "last_status() -> int\n\n"
     "Status code of the last run EOBRunPy completed on this thread: 0 when it ran to the end; "
     "4 (root finder failed) or 5 (ODE solver failed) when it ended early and returned "
     "placeholder zeros, as the EOBRunWarning of that call reports. Calls that raise leave it "
     "unchanged."},
    {"_turn_acquire", turn_acquire, METH_NOARGS,
     "_turn_acquire() -> None\n\n"
     "Waits for the turn at Python work (without the interpreter lock) and holds it; nested "
     "calls of one thread count. While the holder's EOBRunPy run goes on, the turn passes to "
     "another thread."},
    {"_turn_release", turn_release, METH_NOARGS,
     "_turn_release() -> None\n\nUndoes one _turn_acquire of this thread (RuntimeError when "
     "it holds none)."},
    {"_turn_held", turn_held, METH_NOARGS,
     "_turn_held() -> bool\n\nWhether this thread holds the turn."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "EOBRun_module", "Some documentation", -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Creates the module's warning and exception classes once and adds them to
// the module. Returns false with the Python error set.
static bool add_classes(PyObject *m) {
  struct {
    PyObject **cls;
    const char *name, *doc;
    PyObject *base;
  } classes[] = {
      {&UnknownKeyWarning, "EOBRun_module.UnknownKeyWarning",
       "A dictionary key that no function reads (ignored; a close known key is suggested).",
       PyExc_UserWarning},
      {&EOBRunWarning, "EOBRun_module.EOBRunWarning",
       "A run that ended early (a failed root search or integration): the call returned "
       "placeholder zeros. Attributes: status (the status code, also last_status()) and reason "
       "(its message).",
       PyExc_RuntimeWarning},
      {&OutputError, "EOBRun_module.OutputError",
       "Output files could not be written (the output directory cannot be created, a file "
       "cannot be opened). A subclass of OSError and of RuntimeError.",
       nullptr},
  };
  for (auto &c : classes) {
    if (!*c.cls) {
      Ref bases(c.base ? Py_NewRef(c.base) : PyTuple_Pack(2, PyExc_OSError, PyExc_RuntimeError));
      if (!bases) return false;
      *c.cls = PyErr_NewExceptionWithDoc(c.name, c.doc, bases.p, nullptr);
      if (!*c.cls) return false;
    }
    const char *short_name = std::strrchr(c.name, '.') + 1;
    if (PyModule_AddObjectRef(m, short_name, *c.cls) < 0) return false;
  }
  return true;
}

PyMODINIT_FUNC PyInit_EOBRun_module(void) {
  if (!python_turn) {
    python_turn = PyThread_allocate_lock();
    if (!python_turn) return PyErr_NoMemory();
    pthread_atfork(nullptr, nullptr, turn_after_fork);
  }
  PyObject *m = PyModule_Create2(&module, 1013);
  if (!m) return nullptr;
  if (!add_classes(m) || !add_run_pool(m)) {
    Py_DECREF(m);
    return nullptr;
  }
  // NumPy's array API (prints NumPy's own message and raises ImportError on
  // a mismatch).
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}
