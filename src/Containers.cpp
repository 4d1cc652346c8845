// The growable series records of the dynamics and the waveform: allocation,
// growth, interpolation onto grids, extraction, joining and their text files.
//
// Records own their arrays in std::vector members; the raw pointers of a
// record always point into those vectors and are re-pointed after every
// change of length.
#include "Orvalis.h"
#include "internal/Containers.h"
#include "internal/Format.h"
#include "internal/OutputFiles.h"
#include "internal/Pars.h"
#include "internal/Toolkit.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// ===========================================================================
// Series containers
// ===========================================================================

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

// Resize one series array to exactly `size` entries (the contents up to the
// smaller length survive). Fatal when memory runs out or the length is
// negative.
static void series_resize(std::vector<double> &v, int size) {
  if (size < 0) errorexit(__FILE__, __LINE__, "negative series length");
  try {
    v.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc &) {
    errorexit(__FILE__, __LINE__, "Out of memory.");
  } catch (const std::length_error &) {
    errorexit(__FILE__, __LINE__, "Out of memory.");
  }
}

// Release an array's storage altogether.
static void series_release(std::vector<double> &v) { std::vector<double>().swap(v); }

// Record names are short literals; a longer one is cut at the buffer.
static void copy_name(char *dst, const char *name) {
  std::snprintf(dst, STRLEN, "%s", name ? name : "");
}

// The parameter record the containers read (mask lists, output directory,
// file headers); fatal when no run has set it.
EOBParameters *run_pars() {
  if (EOBPars == nullptr)
    errorexit(__FILE__, __LINE__, "series containers need the parameter record (EOBPars not set)");
  return EOBPars;
}

// Multipole mask of a series: a copy of the KMAX flags of `given`, or when
// none are given those of the configured run's list use_mode_lm (the listed
// slots; none for an empty list or the list {-1}).
void series_mask(const int *given, int *kmask) {
  if (given != nullptr) {
    for (int k = 0; k < KMAX; k++) kmask[k] = given[k] != 0;
    return;
  }
  EOBParameters *p = run_pars();
  set_multipolar_idx_mask(kmask, KMAX, p->use_mode_lm, p->use_mode_lm_size, 0);
}

// Compose an output path into buf (capacity cap). A path that does not fit
// is rejected like a file that cannot be opened.
static void compose_path(char *buf, size_t cap, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static void compose_path(char *buf, size_t cap, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, cap, fmt, ap);
  va_end(ap);
  if (n >= 0 && static_cast<size_t>(n) < cap) return;
  std::string full;
  if (n > 0) {
    full.resize(static_cast<size_t>(n));
    va_start(ap, fmt);
    std::vsnprintf(full.data(), full.size() + 1, fmt, ap);
    va_end(ap);
  }
  errorexits(__FILE__, __LINE__, "error opening file %s", full.c_str());
}

// Uniform grid x0 + i dx, i = 0..size-1.
std::vector<double> uniform_grid(int size, double x0, double dx) {
  std::vector<double> x;
  series_resize(x, size);
  for (int i = 0; i < size; i++) x[i] = x0 + i * dx;
  return x;
}

// Spline of (x, y) of length n onto the grid xi of the new length.
static std::vector<double> resample(double *x, double *y, int n, std::vector<double> &xi) {
  std::vector<double> yi;
  series_resize(yi, static_cast<int>(xi.size()));
  interp_spline_omp(x, y, n, xi.data(), static_cast<int>(xi.size()), yi.data());
  return yi;
}

static void Dynamics_point(Dynamics *dyn) {
  dyn->time = dyn->time_store.data();
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) dyn->data[v] = dyn->data_store[v].data();
}

// Amplitude and phase, the last two arrays, are null while they hold no
// storage (the records of Waveform_alloc_hpc and WaveformFD_alloc_hpc).
static void Waveform_point(Waveform *w) {
  double **p[5] = {&w->time, &w->real, &w->imag, &w->ampli, &w->phase};
  for (int j = 0; j < 5; j++) *p[j] = (j < 3 || !w->store[j].empty()) ? w->store[j].data() : nullptr;
}

static void WaveformFD_point(WaveformFD *w) {
  double **p[7] = {&w->freq, &w->preal, &w->pimag, &w->creal, &w->cimag, &w->ampli, &w->phase};
  for (int j = 0; j < 7; j++) *p[j] = (j < 5 || !w->store[j].empty()) ? w->store[j].data() : nullptr;
}

// Waveform and WaveformFD: a new record of `size` samples with its first
// `columns` arrays allocated (the others null) ...
template <class Record, void (*Point)(Record *)>
static void polarisations_new(Record **out, int size, const char *name, int columns) {
  std::unique_ptr<Record> w(new Record());
  copy_name(w->name, name);
  w->size = size;
  for (int j = 0; j < columns; j++) series_resize(w->store[j], size);
  Point(w.get());
  *out = w.release();
}

// ... and every array of one (the null ones too) resized to `size`.
template <class Record, void (*Point)(Record *)>
static void polarisations_push(Record *w, int size) {
  for (auto &v : w->store) series_resize(v, size);
  w->size = size;
  Point(w);
}

static void Waveform_lm_point(Waveform_lm *w) {
  w->time = w->time_store.data();
  for (int k = 0; k < KMAX; k++) {
    w->ampli[k] = w->kmask[k] ? w->ampli_store[k].data() : nullptr;
    w->phase[k] = w->kmask[k] ? w->phase_store[k].data() : nullptr;
  }
}

// F and Fdot are pointed only while they hold storage (the resampling onto
// the uniform grid releases them).
static void WaveformFD_lm_point(WaveformFD_lm *w) {
  w->freq = w->freq_store.data();
  for (int k = 0; k < KMAX; k++) {
    const bool on = w->kmask[k] != 0;
    w->ampli[k] = on ? w->ampli_store[k].data() : nullptr;
    w->phase[k] = on ? w->phase_store[k].data() : nullptr;
    w->F[k] = (on && !w->F_store[k].empty()) ? w->F_store[k].data() : nullptr;
    w->Fdot[k] = (on && !w->Fdot_store[k].empty()) ? w->Fdot_store[k].data() : nullptr;
  }
}

// ---------------------------------------------------------------------------
// Grids and multipole masks
// ---------------------------------------------------------------------------

// Number of points of the uniform grid t0, t0 + dt, ... that reaches tN:
// the integer part of (tN - t0)/dt + 1.
int get_uniform_size(const double tN, const double t0, const double dt) {
  const double n = (tN - t0) / dt + 1;
  // Truncation of a value outside the int range is undefined; such a grid
  // (a step far too small for the span) could not be held anyway.
  if (!(n > -2147483648.0 && n < 2147483647.0)) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "uniform grid of %g points from %g to %g in steps of %g",
                  n, t0, tN, dt);
    errorexits(__FILE__, __LINE__, "too many points: %s", msg);
  }
  return static_cast<int>(n);
}

// Mask of the n multipole slots listed in idx[0..m-1]. An empty list
// (m <= 0) or the list {-1} sets every entry to `on` (so "all" only for
// on = 1); otherwise the listed slots are 1 and the rest 0 (indices outside
// 0..n-1 are ignored).
void set_multipolar_idx_mask(int *kmask, int n, const int *idx, int m, int on) {
  for (int k = 0; k < n; k++) kmask[k] = 0;
  if (m <= 0 || (m == 1 && idx[0] == -1)) {
    for (int k = 0; k < n; k++) kmask[k] = on;
    return;
  }
  for (int j = 0; j < m; j++)
    if (idx[j] >= 0 && idx[j] < n) kmask[idx[j]] = 1;
}

// Earlier form of the series mask that reads "use_mode_lm" from the
// parameter database: no slot for an empty list or {-1}, else the listed
// slots. The list copy handed out by the database (malloc'd) is freed. A
// library function: no stage of the run calls it.
void set_multipolar_idx_mask_old(int *kmask, int n) {
  int m = 0;
  int *idx = par_get_arrayi("use_mode_lm", &m);
  for (int k = 0; k < n; k++) kmask[k] = 0;
  if (!(m <= 0 || (m == 1 && idx[0] == -1))) {
    for (int j = 0; j < m; j++)
      if (idx[j] >= 0 && idx[j] < n) kmask[idx[j]] = 1;
  }
  std::free(idx);
}

// ---------------------------------------------------------------------------
// Dynamics
// ---------------------------------------------------------------------------

// New zeroed dynamics record with the time and the eight columns allocated
// (zeroed) for `size` samples.
void Dynamics_alloc(Dynamics **dyn, int size, const char *name) {
  std::unique_ptr<Dynamics> d(new Dynamics());
  copy_name(d->name, name);
  d->size = size;
  series_resize(d->time_store, size);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) series_resize(d->data_store[v], size);
  Dynamics_point(d.get());
  *dyn = d.release();
}

// Copy the binary's constants and the integration settings of EOBPars into
// the record (the series and noflx are left alone; size, dt, t_stop are the
// run's).
void Dynamics_set_params(Dynamics *dyn) {
  const EOBParameters *p = run_pars();
  dyn->store = 0;
  dyn->M = p->M;
  dyn->nu = p->nu;
  dyn->q = p->q;
  dyn->X1 = p->X1;
  dyn->X2 = p->X2;
  dyn->chi1 = p->chi1;
  dyn->chi2 = p->chi2;
  dyn->S1 = p->S1;
  dyn->S2 = p->S2;
  dyn->S = p->S;
  dyn->Sstar = p->Sstar;
  dyn->a1 = p->a1;
  dyn->a2 = p->a2;
  dyn->aK2 = p->aK2;
  dyn->ecc = p->ecc;
  dyn->r_hyp = p->r_hyp;
  dyn->H_hyp = p->H_hyp;
  dyn->j_hyp = p->j_hyp;
  dyn->C_Q1 = p->C_Q1;
  dyn->C_Q2 = p->C_Q2;
  dyn->C_Oct1 = p->C_Oct1;
  dyn->C_Oct2 = p->C_Oct2;
  dyn->C_Hex1 = p->C_Hex1;
  dyn->C_Hex2 = p->C_Hex2;
  dyn->a6c = p->a6c;
  dyn->cN3LO = p->cN3LO;
  dyn->rLR = p->rLR;
  dyn->rLSO = p->rLSO;
  dyn->rLR_tidal = p->rLR_tidal;
  dyn->kapA2 = p->kapA2;
  dyn->kapA3 = p->kapA3;
  dyn->kapA4 = p->kapA4;
  dyn->kapB2 = p->kapB2;
  dyn->kapB3 = p->kapB3;
  dyn->kapB4 = p->kapB4;
  dyn->kapT2 = p->kapT2;
  dyn->kapT3 = p->kapT3;
  dyn->kapT4 = p->kapT4;
  dyn->khatA2 = p->khatA2;
  dyn->khatB2 = p->khatB2;
  dyn->bar_alph2_1 = p->bar_alph2_1;
  dyn->bar_alph2_2 = p->bar_alph2_2;
  dyn->bar_alph3_1 = p->bar_alph3_1;
  dyn->bar_alph3_2 = p->bar_alph3_2;
  dyn->bar_alph2j_1 = p->bar_alph2j_1;
  // The gravitomagnetic couplings of the dynamics are the record's jap*.
  dyn->kapA2j = p->japA2;
  dyn->kapB2j = p->japB2;
  dyn->kapT2j = p->japT2;
  dyn->pGSF_tidal = p->pGSF_tidal;
  dyn->Mbhf = p->Mbhf;
  dyn->abhf = p->abhf;
  dyn->use_tidal = p->use_tidal;
  dyn->use_spins = p->use_spins;
  dyn->use_tidal_gravitomagnetic = p->use_tidal_gravitomagnetic;
  dyn->size = p->size;
  dyn->dt = p->dt;
  dyn->t_stop = p->ode_tmax;
}

// Resize the time and the eight columns to exactly `size` samples (contents
// up to the smaller length kept). Fatal "Out of memory." on failure.
void Dynamics_push(Dynamics **dyn, int size) {
  Dynamics *d = *dyn;
  series_resize(d->time_store, size);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) series_resize(d->data_store[v], size);
  d->size = size;
  Dynamics_point(d);
}

void Dynamics_free(Dynamics *dyn) { delete dyn; }

// Resample the dynamics on the uniform grid t0 + i dt (i < size) with
// natural cubic splines; renamed when name is not empty. The record is
// unchanged if the spline fails.
void Dynamics_interp(Dynamics *dyn, const int size, const double t0, const double dt,
                     const char *name) {
  std::vector<double> t = uniform_grid(size, t0, dt);
  std::vector<double> col[EOB_DYNAMICS_NVARS];
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) col[v] = resample(dyn->time, dyn->data[v], dyn->size, t);
  dyn->time_store.swap(t);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) dyn->data_store[v].swap(col[v]);
  dyn->size = size;
  if (name && name[0]) copy_name(dyn->name, name);
  dyn->dt = dt;
  Dynamics_point(dyn);
}

// Indices [c, e) of the samples of time[0..n-1] copied for the window
// [to, tn]: from the last sample not after to, up to the last sample not
// after tn; a window reaching past the end stops before the last sample.
static void extract_range(const double *time, int n, double to, double tn, int *c, int *e) {
  if (to > tn) errorexit(__FILE__, __LINE__, "Bad choice of times: tn < to");
  if (n < 1) errorexit(__FILE__, __LINE__, "Nothing to extract, the series is empty");
  if (to > time[n - 1]) errorexit(__FILE__, __LINE__, "Nothing to extract, to > time[size-1]");
  if (tn < time[0]) errorexit(__FILE__, __LINE__, "Nothing to extract, tn < time[0]");
  double *t = const_cast<double *>(time);
  *c = (to <= time[0]) ? 0 : find_point_bisection(to, n, t, 1);
  *e = (tn < time[n - 1]) ? find_point_bisection(tn, n, t, 0) : n - 1;
  if (*e < *c) *e = *c;
}

// New record dynb (named name) with the samples of dyna in the window
// [to, tn]; only the series are copied.
void Dynamics_extract(Dynamics *dyna, const double to, const double tn, Dynamics **dynb,
                      const char *name) {
  int c, e;
  extract_range(dyna->time, dyna->size, to, tn, &c, &e);
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, e - c, name);
  std::copy(dyna->time + c, dyna->time + e, d->time);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++)
    std::copy(dyna->data[v] + c, dyna->data[v] + e, d->data[v]);
  *dynb = d;
}

// Where two series meet at time to: the sample a of `first` that is
// overwritten and the sample s of `second` that is copied there. Returns
// false when to lies outside the join range.
static bool join_range(const double *t1, int n1, const double *t2, int n2, double to, int *a,
                       int *s) {
  if (n1 < 1 || n2 < 1) return false;
  if (to > t2[n2 - 1] || to <= t1[0]) return false;
  *a = find_point_bisection(to, n1, const_cast<double *>(t1), 1);
  const int b = find_point_bisection(to, n2, const_cast<double *>(t2), 1);
  // `first` keeps its samples before a and continues with `second` from b.
  // A time common to both (within 1e-10) then appears exactly once, from
  // `second`. (Starting after it, at b + 1, would drop that time from the
  // joined series altogether and leave a gap of two steps in the resampled
  // merger window.)
  *s = b;
  return true;
}

// Continue the earlier-starting of the two records with the other from time
// to on: it keeps its samples before to and takes the other's from there.
void Dynamics_join(Dynamics *dyna, Dynamics *dynb, double to) {
  Dynamics *first = dyna, *second = dynb;
  if (dynb->size > 0 && dyna->size > 0 && dynb->time[0] < dyna->time[0]) std::swap(first, second);
  int a, s;
  if (!join_range(first->time, first->size, second->time, second->size, to, &a, &s)) return;
  const int add = second->size - s;
  Dynamics_push(&first, a + add);
  std::copy(second->time + s, second->time + s + add, first->time + a);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++)
    std::copy(second->data[v] + s, second->data[v] + s + add, first->data[v] + a);
}

// Write "<output_dir>/<name>.txt": a header naming the columns, then time
// and the eight columns per sample.
void Dynamics_output(Dynamics *dyn) {
  const EOBParameters *p = run_pars();
  char fname[STRLEN];
  compose_path(fname, sizeof fname, "%s/%s.txt", p->output_dir, dyn->name);
  OutputFile f(fname);
  f.printf("# t:0");
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) f.printf(" %s:%d", eob_var[v], v + 1);
  f.printf("\n");
  TextLine line;  // "%.9e" then " %.12e" per variable
  for (int i = 0; i < dyn->size; i++) {
    line.e(dyn->time[i], 9);
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) line.e(dyn->data[v][i], 12);
    const std::string_view s = line.end();
    f.write(s.data(), s.size());
  }
  f.commit();
}

// ---------------------------------------------------------------------------
// Waveform (time-domain polarisations)
// ---------------------------------------------------------------------------

void Waveform_alloc(Waveform **wav, int size, const char *name) {
  polarisations_new<Waveform, Waveform_point>(wav, size, name,
                                              std::extent_v<decltype(Waveform::store)>);
}

// As Waveform_alloc with time, real and imag only: the polarisations of a
// run, whose amplitude and phase nothing fills (null; written as zeros).
void Waveform_alloc_hpc(Waveform **wav, int size, const char *name) {
  polarisations_new<Waveform, Waveform_point>(wav, size, name, 3);
}

void Waveform_push(Waveform **wav, int size) {
  polarisations_push<Waveform, Waveform_point>(*wav, size);
}

void Waveform_free(Waveform *wav) { delete wav; }

// Between real/imaginary and amplitude/phase of h = A e^{-i phi}.
// mode 0: real = A cos(phase), imag = -A sin(phase). mode != 0: A = |h| and
// phase = pi - atan2(imag, real), unwrapped once when unw is set.
void Waveform_rmap(Waveform *h, int mode, int unw) {
  if (mode == 0) {
    for (int i = 0; i < h->size; i++) {
      h->real[i] = h->ampli[i] * std::cos(h->phase[i]);
      h->imag[i] = -h->ampli[i] * std::sin(h->phase[i]);
    }
    return;
  }
  if (h->ampli == nullptr) {
    series_resize(h->store[3], h->size);
    series_resize(h->store[4], h->size);
    Waveform_point(h);
  }
  for (int i = 0; i < h->size; i++) {
    h->ampli[i] = std::sqrt(h->real[i] * h->real[i] + h->imag[i] * h->imag[i]);
    h->phase[i] = Pi - std::atan2(h->imag[i], h->real[i]);
  }
  if (unw) unwrap(h->phase, h->size);
}

// Resample real and imaginary parts on the uniform grid t0 + i dt, then
// rebuild amplitude and phase.
void Waveform_interp(Waveform *h, const int size, const double t0, const double dt,
                     const char *name) {
  std::vector<double> t = uniform_grid(size, t0, dt);
  std::vector<double> re = resample(h->time, h->real, h->size, t);
  std::vector<double> im = resample(h->time, h->imag, h->size, t);
  h->store[0].swap(t);
  h->store[1].swap(re);
  h->store[2].swap(im);
  series_resize(h->store[3], size);
  series_resize(h->store[4], size);
  h->size = size;
  if (name && name[0]) copy_name(h->name, name);
  Waveform_point(h);
  Waveform_rmap(h, 1, 0);
}

// Resample amplitude and phase on the uniform grid t0 + i dt, then rebuild
// real and imaginary parts.
void Waveform_interp_ap(Waveform *h, const int size, const double t0, const double dt,
                        const char *name) {
  std::vector<double> t = uniform_grid(size, t0, dt);
  std::vector<double> A = resample(h->time, h->ampli, h->size, t);
  std::vector<double> P = resample(h->time, h->phase, h->size, t);
  h->store[0].swap(t);
  h->store[3].swap(A);
  h->store[4].swap(P);
  series_resize(h->store[1], size);
  series_resize(h->store[2], size);
  h->size = size;
  if (name && name[0]) copy_name(h->name, name);
  Waveform_point(h);
  Waveform_rmap(h, 0, 0);
}

// Header lines of the polarisation files: the binary and the observer.
static void write_binary_header(OutputFile &f, const EOBParameters *p) {
  f.printf("# q=%e chizA=%e chizB=%e f0=%e\n", p->q, p->chi1, p->chi2, p->initial_frequency);
  f.printf("# M=%e LambdaA=[%e,%e,%e] LambdaBl2=[%e,%e,%e]\n", p->M, p->LambdaAl2, p->LambdaAl3,
           p->LambdaAl4, p->LambdaBl2, p->LambdaBl3, p->LambdaBl4);
  f.printf("# D=%e phi=%e iota=%e\n", p->distance, p->coalescence_angle, p->inclination);
}

// Write "<output_dir>/<name>.txt": time, real, imag, ampli, phase (zeros
// when the record holds no amplitude and phase).
void Waveform_output(Waveform *wav) {
  const EOBParameters *p = run_pars();
  char fname[STRLEN];
  compose_path(fname, sizeof fname, "%s/%s.txt", p->output_dir, wav->name);
  OutputFile f(fname);
  write_binary_header(f, p);
  f.printf("# t:0 real:1 imag:2 Ampli:3 Phase:4\n");
  TextLine line;  // "%.9e %.12e %.12e %.12e %.12e\n"
  for (int i = 0; i < wav->size; i++) {
    const std::string_view s = line.e(wav->time[i], 9)
                                   .e(wav->real[i], 12)
                                   .e(wav->imag[i], 12)
                                   .e(wav->ampli ? wav->ampli[i] : 0., 12)
                                   .e(wav->phase ? wav->phase[i] : 0., 12)
                                   .end();
    f.write(s.data(), s.size());
  }
  f.commit();
}

// ---------------------------------------------------------------------------
// WaveformFD (frequency-domain polarisations)
// ---------------------------------------------------------------------------

void WaveformFD_alloc(WaveformFD **wav, int size, const char *name) {
  polarisations_new<WaveformFD, WaveformFD_point>(wav, size, name,
                                                  std::extent_v<decltype(WaveformFD::store)>);
}

// As WaveformFD_alloc with the frequencies and the two polarisations only
// (amplitude and phase null).
void WaveformFD_alloc_hpc(WaveformFD **wav, int size, const char *name) {
  polarisations_new<WaveformFD, WaveformFD_point>(wav, size, name, 5);
}

void WaveformFD_push(WaveformFD **wav, int size) {
  polarisations_push<WaveformFD, WaveformFD_point>(*wav, size);
}

void WaveformFD_free(WaveformFD *wav) { delete wav; }

// Amplitude and phase of h+ + hx (mode != 0), phase = pi - arg, unwrapped
// once when unw is set. Mode 0 is fatal: the two polarisations cannot be
// recovered from one amplitude and phase.
void WaveformFD_rmap(WaveformFD *h, int mode, int unw) {
  if (mode == 0) errorexit(__FILE__, __LINE__, "cannot fill real/imag of cross/plus polarization.");
  if (h->ampli == nullptr) {
    series_resize(h->store[5], h->size);
    series_resize(h->store[6], h->size);
    WaveformFD_point(h);
  }
  for (int i = 0; i < h->size; i++) {
    const double re = h->preal[i] + h->creal[i];
    const double im = h->pimag[i] + h->cimag[i];
    h->ampli[i] = std::sqrt(re * re + im * im);
    h->phase[i] = Pi - std::atan2(im, re);
  }
  if (unw) unwrap(h->phase, h->size);
}

// Resample amplitude and phase on the uniform grid f0 + i df. The four
// polarisation arrays get the new length and hold zeros.
void WaveformFD_interp_ap(WaveformFD *h, const int size, const double f0, const double df,
                          const char *name) {
  std::vector<double> f = uniform_grid(size, f0, df);
  std::vector<double> A = resample(h->freq, h->ampli, h->size, f);
  std::vector<double> P = resample(h->freq, h->phase, h->size, f);
  h->store[0].swap(f);
  h->store[5].swap(A);
  h->store[6].swap(P);
  for (int j = 1; j <= 4; j++) {
    series_release(h->store[j]);
    series_resize(h->store[j], size);
  }
  h->size = size;
  if (name && name[0]) copy_name(h->name, name);
  WaveformFD_point(h);
}

// Write "<output_dir>/<name>.txt": freq, then real and imaginary parts of h+
// and of hx.
void WaveformFD_output(WaveformFD *wav) {
  const EOBParameters *p = run_pars();
  char fname[STRLEN];
  compose_path(fname, sizeof fname, "%s/%s.txt", p->output_dir, wav->name);
  OutputFile f(fname);
  write_binary_header(f, p);
  f.printf("# f:0 real:1 imag:2 Ampli:3 Phase:4\n");
  TextLine line;  // "%.9e %.12e %.12e %.12e %.12e\n"
  for (int i = 0; i < wav->size; i++) {
    const std::string_view s = line.e(wav->freq[i], 9)
                                   .e(wav->preal[i], 12)
                                   .e(wav->pimag[i], 12)
                                   .e(wav->creal[i], 12)
                                   .e(wav->cimag[i], 12)
                                   .end();
    f.write(s.data(), s.size());
  }
  f.commit();
}

// ---------------------------------------------------------------------------
// Waveform_lm (time-domain multipoles)
// ---------------------------------------------------------------------------

// New record with the multipole mask kmask (KMAX flags; null: the mask of
// the configured run's use_mode_lm) and zeroed time and amplitude/phase
// arrays of the active slots.
void Waveform_lm_alloc(Waveform_lm **wav, int size, const char *name, const int *kmask) {
  std::unique_ptr<Waveform_lm> w(new Waveform_lm());
  copy_name(w->name, name);
  series_mask(kmask, w->kmask);
  Waveform_lm *p = w.get();
  Waveform_lm_push(&p, size);  // zero-filled arrays of the active slots
  *wav = w.release();
}

void Waveform_lm_push(Waveform_lm **wav, int size) {
  Waveform_lm *w = *wav;
  series_resize(w->time_store, size);
  for (int k = 0; k < KMAX; k++) {
    if (!w->kmask[k]) continue;
    series_resize(w->ampli_store[k], size);
    series_resize(w->phase_store[k], size);
  }
  w->size = size;
  Waveform_lm_point(w);
}

void Waveform_lm_free(Waveform_lm *wav) { delete wav; }

// Resample the active multipoles on the uniform grid t0 + i dt. Each
// series replaces its sparse samples as soon as it is resampled, so that at
// most one sparse series is alive beside the uniform ones (a long eccentric
// run holds millions of sparse samples of each of 35 multipoles).
void Waveform_lm_interp(Waveform_lm *hlm, const int size, const double t0, const double dt,
                        const char *name) {
  std::vector<double> t = uniform_grid(size, t0, dt);
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    std::vector<double> A = resample(hlm->time, hlm->ampli[k], hlm->size, t);
    hlm->ampli_store[k].swap(A);  // A now holds the sparse samples, freed here
    std::vector<double> P = resample(hlm->time, hlm->phase[k], hlm->size, t);
    hlm->phase_store[k].swap(P);
  }
  hlm->time_store.swap(t);
  hlm->size = size;
  if (name && name[0]) copy_name(hlm->name, name);
  Waveform_lm_point(hlm);
}

// New record hlmb (named name, with the mask of hlma) with the samples of
// hlma in the window [to, tn].
void Waveform_lm_extract(Waveform_lm *hlma, const double to, const double tn, Waveform_lm **hlmb,
                         const char *name) {
  int c, e;
  extract_range(hlma->time, hlma->size, to, tn, &c, &e);
  Waveform_lm *h = nullptr;
  Waveform_lm_alloc(&h, e - c, name, hlma->kmask);
  std::copy(hlma->time + c, hlma->time + e, h->time);
  for (int k = 0; k < KMAX; k++) {
    if (!h->kmask[k] || !hlma->kmask[k]) continue;
    std::copy(hlma->ampli[k] + c, hlma->ampli[k] + e, h->ampli[k]);
    std::copy(hlma->phase[k] + c, hlma->phase[k] + e, h->phase[k]);
  }
  *hlmb = h;
}

// Continue the earlier-starting of the two records with the other from time
// to on (multipoles active in the continued record).
void Waveform_lm_join(Waveform_lm *hlma, Waveform_lm *hlmb, double to) {
  Waveform_lm *first = hlma, *second = hlmb;
  if (hlmb->size > 0 && hlma->size > 0 && hlmb->time[0] < hlma->time[0]) std::swap(first, second);
  int a, s;
  if (!join_range(first->time, first->size, second->time, second->size, to, &a, &s)) return;
  const int add = second->size - s;
  Waveform_lm_push(&first, a + add);
  std::copy(second->time + s, second->time + s + add, first->time + a);
  for (int k = 0; k < KMAX; k++) {
    if (!first->kmask[k] || !second->kmask[k]) continue;
    std::copy(second->ampli[k] + s, second->ampli[k] + s + add, first->ampli[k] + a);
    std::copy(second->phase[k] + s, second->phase[k] + s + add, first->phase[k] + a);
  }
}

// Slots written by the multipole writers: listed in output_lm and held by
// the record.
static void output_mask(const int *kmask, int *out) {
  const EOBParameters *p = run_pars();
  set_multipolar_idx_mask(out, KMAX, p->output_lm, p->output_lm_size, 0);
  for (int k = 0; k < KMAX; k++) out[k] = out[k] && kmask[k];
}

// One file per written slot, "<output_dir>/<name>_l<l>_m<m>.txt": time,
// amplitude, phase.
void Waveform_lm_output(Waveform_lm *wav) {
  int mask[KMAX];
  output_mask(wav->kmask, mask);
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    char fname[2 * STRLEN];
    compose_path(fname, sizeof fname, "%s/%s_l%01d_m%01d.txt", EOBPars->output_dir, wav->name,
                 LINDEX[k], MINDEX[k]);
    OutputFile f(fname);
    TextLine line;  // "%.9e %.16e %.16e\n"
    for (int i = 0; i < wav->size; i++) {
      const std::string_view s =
          line.e(wav->time[i], 9).e(wav->ampli[k][i], 16).e(wav->phase[k][i], 16).end();
      f.write(s.data(), s.size());
    }
    f.commit();
  }
}

// As Waveform_lm_output with real and imaginary parts of h_lm = A e^{-i phi},
// "<output_dir>/<name>_l<l>_m<m>_reim.txt".
void Waveform_lm_output_reim(Waveform_lm *wav) {
  int mask[KMAX];
  output_mask(wav->kmask, mask);
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    char fname[2 * STRLEN];
    compose_path(fname, sizeof fname, "%s/%s_l%01d_m%01d_reim.txt", EOBPars->output_dir,
                 wav->name, LINDEX[k], MINDEX[k]);
    OutputFile f(fname);
    TextLine line;  // "%.9e %.12e %.12e\n"
    for (int i = 0; i < wav->size; i++) {
      const double A = wav->ampli[k][i], phi = wav->phase[k][i];
      const std::string_view s =
          line.e(wav->time[i], 9).e(A * std::cos(phi), 12).e(-A * std::sin(phi), 12).end();
      f.write(s.data(), s.size());
    }
    f.commit();
  }
}

// ---------------------------------------------------------------------------
// WaveformFD_lm (frequency-domain multipoles)
// ---------------------------------------------------------------------------

static void WaveformFD_lm_push(WaveformFD_lm **wav, int size);

// New record with the multipole mask kmask (as for Waveform_lm_alloc).
void WaveformFD_lm_alloc(WaveformFD_lm **wav, int size, const char *name, const int *kmask) {
  std::unique_ptr<WaveformFD_lm> w(new WaveformFD_lm());
  copy_name(w->name, name);
  series_mask(kmask, w->kmask);
  WaveformFD_lm *p = w.get();
  WaveformFD_lm_push(&p, size);  // zero-filled arrays of the active slots
  *wav = w.release();
}

static void WaveformFD_lm_push(WaveformFD_lm **wav, int size) {
  WaveformFD_lm *w = *wav;
  series_resize(w->freq_store, size);
  for (int k = 0; k < KMAX; k++) {
    if (!w->kmask[k]) continue;
    series_resize(w->ampli_store[k], size);
    series_resize(w->phase_store[k], size);
    series_resize(w->F_store[k], size);
    series_resize(w->Fdot_store[k], size);
  }
  w->size = size;
  WaveformFD_lm_point(w);
}

void WaveformFD_lm_free(WaveformFD_lm *wav) { delete wav; }

// Resample each active multipole's amplitude and phase, known along its own
// stationary-point frequencies F[k] from sample first[k] on (0 when first is
// null), at the increasing frequencies f (zero outside the range of those
// F[k]); F and Fdot are released.
void WaveformFD_lm_interp_ap_at(WaveformFD_lm *hlm, std::vector<double> &f,
                                       const int *first, const char *name) {
  const int size = static_cast<int>(f.size());
  std::vector<double> A[KMAX], P[KMAX];
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    if (hlm->F[k] == nullptr)
      errorexit(__FILE__, __LINE__,
                "frequency-domain multipole has no stationary-point frequencies to resample from");
    series_resize(A[k], size);
    series_resize(P[k], size);
    const int s = first ? first[k] : 0, m = hlm->size - s;
    interp_spline_checklim(hlm->F[k] + s, hlm->ampli[k] + s, m, f.data(), size, A[k].data());
    interp_spline_checklim(hlm->F[k] + s, hlm->phase[k] + s, m, f.data(), size, P[k].data());
  }
  hlm->freq_store.swap(f);
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    hlm->ampli_store[k].swap(A[k]);
    hlm->phase_store[k].swap(P[k]);
    series_release(hlm->F_store[k]);
    series_release(hlm->Fdot_store[k]);
  }
  hlm->size = size;
  if (name && name[0]) copy_name(hlm->name, name);
  WaveformFD_lm_point(hlm);
}

// As WaveformFD_lm_interp_ap_at, on the uniform grid f0 + i df.
void WaveformFD_lm_interp_ap(WaveformFD_lm *hlm, const int size, const double f0,
                             const double df, const char *name) {
  std::vector<double> f = uniform_grid(size, f0, df);
  WaveformFD_lm_interp_ap_at(hlm, f, nullptr, name);
}

// One file per written slot, "<output_dir>/FD_<name>_l<l>_m<m>.txt":
// frequency, amplitude, phase.
void WaveformFD_lm_output(WaveformFD_lm *wav) {
  int mask[KMAX];
  output_mask(wav->kmask, mask);
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    char fname[2 * STRLEN];
    compose_path(fname, sizeof fname, "%s/FD_%s_l%01d_m%01d.txt", EOBPars->output_dir, wav->name,
                 LINDEX[k], MINDEX[k]);
    OutputFile f(fname);
    TextLine line;  // "%.9e %.16e %.16e\n"
    for (int i = 0; i < wav->size; i++) {
      const std::string_view s =
          line.e(wav->freq[i], 9).e(wav->ampli[k][i], 16).e(wav->phase[k][i], 16).end();
      f.write(s.data(), s.size());
    }
    f.commit();
  }
}

// As WaveformFD_lm_output with A cos(phase) and -A sin(phase),
// "<output_dir>/FD_<name>_l<l>_m<m>_reim.txt".
void WaveformFD_lm_output_reim(WaveformFD_lm *wav) {
  int mask[KMAX];
  output_mask(wav->kmask, mask);
  for (int k = 0; k < KMAX; k++) {
    if (!mask[k]) continue;
    char fname[2 * STRLEN];
    compose_path(fname, sizeof fname, "%s/FD_%s_l%01d_m%01d_reim.txt", EOBPars->output_dir,
                 wav->name, LINDEX[k], MINDEX[k]);
    OutputFile f(fname);
    TextLine line;  // "%.9e %.12e %.12e\n"
    for (int i = 0; i < wav->size; i++) {
      const double A = wav->ampli[k][i], phi = wav->phase[k][i];
      const std::string_view s =
          line.e(wav->freq[i], 9).e(A * std::cos(phi), 12).e(-A * std::sin(phi), 12).end();
      f.write(s.data(), s.size());
    }
    f.commit();
  }
}

// ---------------------------------------------------------------------------
// Multipoles at one instant, NQC tables
// ---------------------------------------------------------------------------

// New record with the multipole mask kmask (as for Waveform_lm_alloc).
void Waveform_lm_t_alloc(Waveform_lm_t **wav, const int *kmask) {
  std::unique_ptr<Waveform_lm_t> w(new Waveform_lm_t());
  series_mask(kmask, w->kmask);
  *wav = w.release();
}

void Waveform_lm_t_free(Waveform_lm_t *wav) { delete wav; }

// The two zeroed NQC tables of a run (flux and waveform).
void NQCdata_alloc(NQCdata **nqc) {
  std::unique_ptr<NQCdata> d(new (std::nothrow) NQCdata());
  if (!d) errorexit(__FILE__, __LINE__, "Out of memory");
  d->flx = new (std::nothrow) NQCcoefs();
  if (d->flx == nullptr) errorexit(__FILE__, __LINE__, "Out of memory");
  d->hlm = new (std::nothrow) NQCcoefs();
  if (d->hlm == nullptr) {
    delete d->flx;
    errorexit(__FILE__, __LINE__, "Out of memory");
  }
  *nqc = d.release();
}

void NQCdata_free(NQCdata *nqc) {
  if (nqc == nullptr) return;
  delete nqc->flx;
  delete nqc->hlm;
  delete nqc;
}
