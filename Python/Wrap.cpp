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

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Orvalis.h"

namespace {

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

// Float value of `obj` (any real number, NumPy scalars included). Sets a
// TypeError naming the key and returns false otherwise.
bool as_double(PyObject *obj, const char *key, double *out) {
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PyNumber_Check(obj) || PyComplex_Check(obj)) {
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

bool as_int_list(PyObject *obj, const char *key, std::vector<int> *out) {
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
    bool ok = as_int(item, key, &(*out)[(size_t)i]);
    Py_DECREF(item);
    if (!ok) return false;
  }
  return true;
}

// Borrowed value of `key`, or null when absent (never sets an error).
PyObject *get(PyObject *dict, const char *key) { return PyDict_GetItemString(dict, key); }

bool finite_or_raise(double v, const char *key) {
  if (std::isfinite(v)) return true;
  PyErr_Format(PyExc_ValueError, "key \"%s\": value must be finite, got %R", key,
               PyFloat_FromDouble(v));
  return false;
}

// ---------------------------------------------------------------------------
// Optional keys
// ---------------------------------------------------------------------------

enum KeyKind { KEY_FLOAT, KEY_FLOAT_TO_INT, KEY_INT, KEY_LIST };

struct OptionalKey {
  const char *key;
  KeyKind kind;
  size_t offset;  // of the field in EOBParameters (unused for the lists)
};

#define FIELD(f) offsetof(EOBParameters, f)

// In the order the keys are applied.
const OptionalKey optional_keys[] = {
    {"r0", KEY_FLOAT, FIELD(r0)},
    {"initial_frequency", KEY_FLOAT, FIELD(initial_frequency)},
    {"ecc_freq", KEY_INT, FIELD(ecc_freq)},
    {"ecc_ics", KEY_INT, FIELD(ecc_ics)},
    {"ecc", KEY_FLOAT, FIELD(ecc)},
    {"r_hyp", KEY_FLOAT, FIELD(r_hyp)},
    {"H_hyp", KEY_FLOAT, FIELD(H_hyp)},
    {"j_hyp", KEY_FLOAT, FIELD(j_hyp)},
    {"use_geometric_units", KEY_INT, FIELD(use_geometric_units)},
    {"use_spins", KEY_INT, FIELD(use_spins)},
    {"use_tidal", KEY_INT, FIELD(use_tidal)},
    {"use_tidal_gravitomagnetic", KEY_INT, FIELD(use_tidal_gravitomagnetic)},
    {"use_lambda234_fits", KEY_INT, FIELD(use_lambda234_fits)},
    {"use_speedytail", KEY_INT, FIELD(use_speedytail)},
    {"interp_uniform_grid", KEY_INT, FIELD(interp_uniform_grid)},
    {"pGSF_tidal", KEY_FLOAT, FIELD(pGSF_tidal)},
    {"dt_merger_interp", KEY_FLOAT, FIELD(dt_merger_interp)},
    {"dt_interp", KEY_FLOAT, FIELD(dt_interp)},
    {"dt", KEY_FLOAT, FIELD(dt)},
    {"srate_interp", KEY_FLOAT, FIELD(srate_interp)},
    {"srate", KEY_FLOAT, FIELD(srate)},
    {"size", KEY_INT, FIELD(size)},
    {"ringdown_extend_array", KEY_INT, FIELD(ringdown_extend_array)},
    {"compute_ringdown", KEY_INT, FIELD(compute_ringdown)},
    {"alpha_sigmoid_Newt", KEY_FLOAT, FIELD(alpha_sigmoid_Newt)},
    {"delta_t0_sigmoid_Newt", KEY_FLOAT, FIELD(delta_t0_sigmoid_Newt)},
    {"alpha_sigmoid_NQC", KEY_FLOAT, FIELD(alpha_sigmoid_NQC)},
    {"delta_t0_sigmoid_NQC", KEY_FLOAT, FIELD(delta_t0_sigmoid_NQC)},
    {"distance", KEY_FLOAT, FIELD(distance)},
    {"inclination", KEY_FLOAT, FIELD(inclination)},
    {"polarization", KEY_FLOAT, FIELD(polarization)},
    {"coalescence_angle", KEY_FLOAT, FIELD(coalescence_angle)},
    {"use_mode_lm", KEY_LIST, 0},
    {"output_lm", KEY_LIST, 0},
    {"postadiabatic_dynamics", KEY_INT, FIELD(postadiabatic_dynamics)},
    {"postadiabatic_dynamics_N", KEY_INT, FIELD(postadiabatic_dynamics_N)},
    {"postadiabatic_dynamics_size", KEY_INT, FIELD(postadiabatic_dynamics_size)},
    {"postadiabatic_dynamics_stop", KEY_INT, FIELD(postadiabatic_dynamics_stop)},
    {"postadiabatic_dynamics_rmin", KEY_FLOAT, FIELD(postadiabatic_dynamics_rmin)},
    {"centrifugal_radius", KEY_INT, FIELD(centrifugal_radius)},
    {"use_flm", KEY_INT, FIELD(use_flm)},
    {"nqc", KEY_INT, FIELD(nqc)},
    {"nqc_coefs_flx", KEY_INT, FIELD(nqc_coefs_flx)},
    {"nqc_coefs_hlm", KEY_INT, FIELD(nqc_coefs_hlm)},
    {"compute_LR", KEY_INT, FIELD(compute_LR)},
    {"compute_LR_guess", KEY_FLOAT_TO_INT, FIELD(compute_LR_guess)},
    {"compute_LSO", KEY_INT, FIELD(compute_LSO)},
    {"compute_LSO_guess", KEY_FLOAT_TO_INT, FIELD(compute_LSO_guess)},
    {"output_hpc", KEY_INT, FIELD(output_hpc)},
    {"output_multipoles", KEY_INT, FIELD(output_multipoles)},
    {"output_dynamics", KEY_INT, FIELD(output_dynamics)},
    {"output_nqc", KEY_INT, FIELD(output_nqc)},
    {"output_nqc_coefs", KEY_INT, FIELD(output_nqc_coefs)},
    {"output_ringdown", KEY_INT, FIELD(output_ringdown)},
    {"ode_timestep", KEY_INT, FIELD(ode_timestep)},
    {"ode_abstol", KEY_FLOAT, FIELD(ode_abstol)},
    {"ode_reltol", KEY_FLOAT, FIELD(ode_reltol)},
    {"ode_tmax", KEY_FLOAT, FIELD(ode_tmax)},
    {"ode_stop_radius", KEY_FLOAT_TO_INT, FIELD(ode_stop_radius)},
    {"ode_stop_afterNdt", KEY_INT, FIELD(ode_stop_afterNdt)},
    {"domain", KEY_INT, FIELD(domain)},
    {"df", KEY_FLOAT, FIELD(df)},
};

// Floats that must be finite wherever they are given.
const char *const finite_keys[] = {"r0", "initial_frequency", "ecc", "r_hyp", "H_hyp", "j_hyp",
                                   "distance", "inclination", "coalescence_angle", "dt", "df",
                                   "srate", "srate_interp", "dt_interp", "dt_merger_interp"};

// Sets every optional key present in `dict` on EOBPars. Returns 0, or -1
// with a Python error set (TypeError or ValueError naming the key).
int SetOptionalVariables(PyObject *dict) {
  char *base = reinterpret_cast<char *>(EOBPars);
  for (const OptionalKey &k : optional_keys) {
    PyObject *v = get(dict, k.key);
    if (!v) continue;
    switch (k.kind) {
      case KEY_FLOAT: {
        double d;
        if (!as_double(v, k.key, &d)) return -1;
        *reinterpret_cast<double *>(base + k.offset) = d;
        break;
      }
      case KEY_FLOAT_TO_INT: {
        double d;
        if (!as_double(v, k.key, &d)) return -1;
        if (!std::isfinite(d) || std::fabs(d) > 2e9) {
          PyErr_Format(PyExc_ValueError, "key \"%s\": value out of range", k.key);
          return -1;
        }
        *reinterpret_cast<int *>(base + k.offset) = (int)d;
        break;
      }
      case KEY_INT: {
        int i;
        if (!as_int(v, k.key, &i)) return -1;
        *reinterpret_cast<int *>(base + k.offset) = i;
        break;
      }
      case KEY_LIST: {
        std::vector<int> list;
        if (!as_int_list(v, k.key, &list)) return -1;
        if (std::strcmp(k.key, "use_mode_lm") == 0)
          EOBParameters_set_mode_lm(EOBPars, list.data(), (int)list.size());
        else
          EOBParameters_set_output_lm(EOBPars, list.data(), (int)list.size());
        break;
      }
    }
  }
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
  for (const char *key : finite_keys) {
    PyObject *v = get(dict, key);
    double d;
    if (v && as_double(v, key, &d) && !finite_or_raise(d, key)) return -1;
    if (PyErr_Occurred()) return -1;
  }
  for (const char *key : {"Lambda1", "Lambda2"}) {
    PyObject *v = get(dict, key);
    double d;
    if (v && as_double(v, key, &d) && !finite_or_raise(d, key)) return -1;
    if (PyErr_Occurred()) return -1;
  }
  if (P->q < 1.) {
    PyErr_Format(PyExc_ValueError,
                 "key \"q\": the mass ratio m1/m2 must be >= 1 (body 1 is the heavier), got %S",
                 PyFloat_FromDouble(P->q));
    return -1;
  }
  if (std::fabs(P->chi1) > 1. || std::fabs(P->chi2) > 1.) {
    const char *key = std::fabs(P->chi1) > 1. ? "chi1" : "chi2";
    PyErr_Format(PyExc_ValueError, "key \"%s\": |chi| must be <= 1", key);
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
PyObject *new_array(const double *p, int n) {
  npy_intp dims[1] = {n};
  PyObject *a = PyArray_SimpleNew(1, dims, NPY_DOUBLE);
  if (!a) return nullptr;
  if (n > 0) std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject *>(a)), p, sizeof(double) * n);
  return a;
}

// {"k": (amplitude, phase)} of the active slots, n samples each.
PyObject *multipole_dict(double *const *ampli, double *const *phase, const int *kmask, int n,
                         int size) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  if (n > size) n = size;  // never read past the multipole arrays
  for (int k = 0; k < KMAX; k++) {
    if (!kmask[k]) continue;
    Ref a(new_array(ampli[k], n)), p(new_array(phase[k], n));
    if (!a || !p) return nullptr;
    Ref pair(Py_BuildValue("(OO)", a.p, p.p));
    if (!pair) return nullptr;
    char key[8];
    std::snprintf(key, sizeof key, "%i", k);
    if (PyDict_SetItemString(dict.p, key, pair.p) < 0) return nullptr;
  }
  return dict.release();
}

PyObject *dynamics_dict(const Dynamics *dyn) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  Ref t(new_array(dyn->time, dyn->size));
  if (!t || PyDict_SetItemString(dict.p, "t", t.p) < 0) return nullptr;
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) {
    Ref a(new_array(dyn->data[v], dyn->size));
    if (!a || PyDict_SetItemString(dict.p, eob_var[v], a.p) < 0) return nullptr;
  }
  return dict.release();
}

// ---------------------------------------------------------------------------
// EOBRunPy
// ---------------------------------------------------------------------------

PyObject *EOBRunPy(PyObject *self, PyObject *args) {
  PyObject *dict = nullptr;
  if (!PyArg_ParseTuple(args, "O!", &PyDict_Type, &dict)) return nullptr;

  // Required keys, read before anything is allocated.
  const char *required_keys[] = {"M", "q", "chi1", "chi2"};
  double required[4];
  for (int i = 0; i < 4; i++) {
    PyObject *v = get(dict, required_keys[i]);
    if (!v) {
      PyErr_Format(PyExc_KeyError, "missing required key \"%s\"", required_keys[i]);
      return nullptr;
    }
    if (!as_double(v, required_keys[i], &required[i])) return nullptr;
  }
  int arg_out = 0;
  if (PyObject *v = get(dict, "arg_out"); v && !as_int(v, "arg_out", &arg_out)) return nullptr;
  if (arg_out != 0 && arg_out != 1) {
    PyErr_SetString(PyExc_ValueError, "ERROR: arg_out has to be equal to 0 or 1");
    return nullptr;
  }
  double lambda[2] = {0., 0.};
  bool has_lambda[2] = {false, false};
  const char *lambda_keys[2] = {"Lambda1", "Lambda2"};
  for (int i = 0; i < 2; i++) {
    if (PyObject *v = get(dict, lambda_keys[i])) {
      if (!as_double(v, lambda_keys[i], &lambda[i])) return nullptr;
      has_lambda[i] = true;
    }
  }
  const char *spin_keys[6] = {"C_Q1", "C_Q2", "C_Oct1", "C_Oct2", "C_Hex1", "C_Hex2"};
  double spin_consts[6];
  bool has_spin_const[6];
  for (int i = 0; i < 6; i++) {
    PyObject *v = get(dict, spin_keys[i]);
    has_spin_const[i] = (v != nullptr);
    if (v && (!as_double(v, spin_keys[i], &spin_consts[i]) ||
              !finite_or_raise(spin_consts[i], spin_keys[i])))
      return nullptr;
  }

  gsl_errors_install();
  EOBParsScope pars;
  RunResults out;
  int default_choice = DEFAULT_PARS_BBH;
  try {
    EOBParameters *P = EOBPars;
    if (has_lambda[0]) P->LambdaAl2 = lambda[0];
    if (has_lambda[1]) P->LambdaBl2 = lambda[1];
    default_choice = (P->LambdaAl2 > 1. && P->LambdaBl2 > 1.) ? DEFAULT_PARS_BNS : DEFAULT_PARS_BBH;
    EOBParameters_defaults(default_choice, P);
    if (has_lambda[0]) P->LambdaAl2 = lambda[0];
    if (has_lambda[1]) P->LambdaBl2 = lambda[1];
    P->M = required[0];
    P->q = required[1];
    P->chi1 = required[2];
    P->chi2 = required[3];
    for (int i = 0; i < FIRSTCALL_NOPT; i++) P->firstcall[i] = 1;
    if (SetOptionalVariables(dict) < 0) return nullptr;
    if (validate_inputs(dict) < 0) return nullptr;
    eob_set_params(default_choice, 1);
    double *fields[6] = {&P->C_Q1, &P->C_Q2, &P->C_Oct1, &P->C_Oct2, &P->C_Hex1, &P->C_Hex2};
    for (int i = 0; i < 6; i++)
      if (has_spin_const[i]) *fields[i] = spin_consts[i];
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }

  // The run: pure computation on this thread's own state.
  int status = OK;
  bool failed = false;
  std::string failure;
  Py_BEGIN_ALLOW_THREADS
  try {
    status = EOBRun(&out.hpc, &out.hfpc, &out.hmodes, &out.hfmodes, &out.dyn, default_choice, 1);
  } catch (const FatalError &e) {
    failed = true;
    failure = e.what();
  } catch (const std::bad_alloc &) {
    failed = true;
    failure = "out of memory";
  }
  Py_END_ALLOW_THREADS
  if (failed) return raise_fatal(FatalError(failure), PyExc_RuntimeError);
  if (status) {
    std::printf("ERROR(Orvalis): %s\n", eob_error_msg[status]);
    std::fflush(stdout);
  }

  // Results.
  if (EOBPars->domain != DOMAIN_TD) {
    WaveformFD *h = out.hfpc;
    const int n = h->size;
    Ref f(new_array(h->freq, n)), pr(new_array(h->preal, n)), pi(new_array(h->pimag, n)),
        cr(new_array(h->creal, n)), ci(new_array(h->cimag, n));
    if (!f || !pr || !pi || !cr || !ci) return nullptr;
    if (arg_out == 0) return Py_BuildValue("(OOOOO)", f.p, pr.p, pi.p, cr.p, ci.p);
    WaveformFD_lm *m = out.hfmodes;
    Ref modes(multipole_dict(m->ampli, m->phase, m->kmask, n, m->size));
    if (!modes) return nullptr;
    return Py_BuildValue("(OOOOOO)", f.p, pr.p, pi.p, cr.p, ci.p, modes.p);
  }
  Waveform *h = out.hpc;
  const int n = h->size;
  Ref t(new_array(h->time, n)), re(new_array(h->real, n)), im(new_array(h->imag, n));
  if (!t || !re || !im) return nullptr;
  if (arg_out == 0) return Py_BuildValue("(OOO)", t.p, re.p, im.p);
  Waveform_lm *m = out.hmodes;
  Ref modes(multipole_dict(m->ampli, m->phase, m->kmask, n, m->size));
  Ref dyn(dynamics_dict(out.dyn));
  if (!modes || !dyn) return nullptr;
  return Py_BuildValue("(OOOOO)", t.p, re.p, im.p, modes.p, dyn.p);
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
  if (!check_binary(q, 0., 0.)) return nullptr;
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
  if (!check_binary(q, chi1, chi2)) return nullptr;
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
  if (!check_binary(q, chi1, chi2)) return nullptr;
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
  return Py_BuildValue("d", j0);
}

PyObject *pph_lso_spin_py(PyObject *self, PyObject *args) {
  double nu, a0;
  if (!PyArg_ParseTuple(args, "dd", &nu, &a0)) return nullptr;
  try {
    return Py_BuildValue("d", pph_lso_spin(nu, a0));
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }
}

PyObject *pph_lso_orbital_py(PyObject *self, PyObject *args) {
  double nu;
  if (!PyArg_ParseTuple(args, "d", &nu)) return nullptr;
  try {
    return Py_BuildValue("d", pph_lso_orbital(nu));
  } catch (const FatalError &e) {
    return raise_fatal(e, PyExc_ValueError);
  }
}

PyObject *eob_c3_fit_HM_py(PyObject *self, PyObject *args) {
  double nu;
  if (!PyArg_ParseTuple(args, "d", &nu)) return nullptr;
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
  double A, dA, d2A;
  eob_metric_A5PNlog(r, nu, &A, &dA, &d2A);
  return Py_BuildValue("ddd", A, dA, d2A);
}

PyMethodDef methods[] = {
    {"EOBRunPy", EOBRunPy, METH_VARARGS, "Generate a time or frequency domain Orvalis waveform"},
    {"eob_metric_A5PNlog_py", eob_metric_A5PNlog_py, METH_VARARGS,
     "Compute the A(r) metric potential"},
    {"eob_c3_fit_HM_py", eob_c3_fit_HM_py, METH_VARARGS, "Fit to compute the c3 for nonspinning BBH"},
    {"pph_lso_orbital_py", pph_lso_orbital_py, METH_VARARGS,
     "Fit to compute pphi_lso in the non-spinning case"},
    {"pph_lso_spin_py", pph_lso_spin_py, METH_VARARGS,
     "Fit to compute pphi_lso in the spinning case (|chi|<0.5)"},
    {"eob_ham_s_py", eob_ham_s_py, METH_VARARGS,
     "Compute the spinning EOB hamiltonian for BBH systems"},
    {"eob_j0_circ", eob_j0_circ, METH_VARARGS,
     "Compute the (circular) value of j corresponding to an initial separation r"},
    {"eob_metricAB_py", eob_metricAB_py, METH_VARARGS, "Compute the metric potentials"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "EOBRun_module", "Some documentation", -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_EOBRun_module(void) {
  PyObject *m = PyModule_Create2(&module, 1013);
  if (!m) return nullptr;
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
