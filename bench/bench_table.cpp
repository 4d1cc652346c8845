// The table of the speed and memory goals, each figure measured in this one
// process (memory in a fresh child process of its own):
//
//   bench_table                    the whole table
//   bench_table --child-mem CASE   (internal) peak memory growth of one run
//   bench_table --instr CASE       one measured region for callgrind
//                                  (scripts/bench-instr: CASE is bns_run,
//                                  bns_floor, bns_fd22, bns_fdhm)
//
// Instructions are user-space instruction counts of the calling thread
// (perf_event_open); where the kernel refuses the counter, the ratio is one
// of minimum wall times and the table says so. The floor of the time-domain
// output is the plain loop below: a natural cubic spline of the run's own
// sparse (2,2) amplitude and phase onto the same uniform grid, h+ and hx
// formed with one sincos per sample. Nothing cheaper produces that output.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Orvalis.h"
#include "bench_cases.h"

namespace {

// ---------------------------------------------------------------------------
// Counters
// ---------------------------------------------------------------------------

// User-space instructions retired by this thread; ok() is false where the
// kernel does not allow the counter (a container, perf_event_paranoid > 2).
class InstrCounter {
 public:
  InstrCounter() {
    perf_event_attr a{};
    a.type = PERF_TYPE_HARDWARE;
    a.size = sizeof a;
    a.config = PERF_COUNT_HW_INSTRUCTIONS;
    a.disabled = 1;
    a.exclude_kernel = 1;
    a.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
  }
  ~InstrCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void start() {
    if (fd_ < 0) return;
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  double stop() {
    if (fd_ < 0) return 0.;
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    long long n = 0;
    if (read(fd_, &n, sizeof n) != sizeof n) return 0.;
    return static_cast<double>(n);
  }

 private:
  int fd_ = -1;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM).
double status_bytes(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line[n] == ':')
      return std::atof(line.c_str() + n + 1) * 1024.;
  return 0.;
}

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------

struct BenchCase {
  int choice;
  void (*set)(EOBParameters *);
};

using bench::all_modes;
using bench::bns;
using bench::physical;

// As EOBRunPy runs it without arg_out: the polarisations only.
const BenchCase bns10_td = {DEFAULT_PARS_BNS, [](EOBParameters *p) {
                         bns(p, 10.);
                         p->interp_uniform_grid = 1;
                         p->polarisations_only = 1;
                       }};
// The same binary on the integrator's own grid: the sparse multipole the
// floor resamples.
const BenchCase bns10_sparse = {DEFAULT_PARS_BNS, [](EOBParameters *p) { bns(p, 10.); }};
const BenchCase bns20_td = {DEFAULT_PARS_BNS, [](EOBParameters *p) {
                         bns(p, 20.);
                         p->interp_uniform_grid = 1;
                       }};
const BenchCase bns20_fd22 = {DEFAULT_PARS_BNS, [](EOBParameters *p) {
                           bns(p, 20.);
                           p->domain = DOMAIN_FD_22;
                           p->df = 1. / 256.;
                           p->polarisations_only = 1;
                         }};
const BenchCase bns20_fdhm = {DEFAULT_PARS_BNS, [](EOBParameters *p) {
                           bns20_fd22.set(p);
                           all_modes(p);
                           p->domain = DOMAIN_FD_HM;
                         }};

// One configured run and its results (the parameter record outlives them).
struct Run {
  EOBParsScope pars;
  RunResults out;
  int status = OK;
};

// Configures the record from the case (then `extra`, if any) without
// running.
void configure(const BenchCase &s, void (*extra)(EOBParameters *) = nullptr) {
  EOBParameters_defaults(s.choice, EOBPars);
  EOBPars->output_hpc = 0;
  s.set(EOBPars);
  if (extra) extra(EOBPars);
  for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 1;
}

// The run as EOBRunPy and the program make it, once the record is
// configured.
extern "C" __attribute__((noinline)) int bench_measured_run(Run *r, int choice) {
  eob_set_params(choice, 1);
  return EOBRun(&r->out.hpc, &r->out.hfpc, &r->out.hmodes, &r->out.hfmodes, &r->out.dyn, choice, 1);
}

std::unique_ptr<Run> run(const BenchCase &s, void (*extra)(EOBParameters *) = nullptr) {
  auto r = std::make_unique<Run>();
  configure(s, extra);
  r->status = bench_measured_run(r.get(), s.choice);
  if (r->status) std::fprintf(stderr, "run ended with status %d\n", r->status);
  return r;
}

// Bytes of the arrays a caller gets back: time and h+, hx (time domain),
// frequency and the real and imaginary parts of h+ and hx (frequency
// domain).
double bytes_returned(const Run &r) {
  if (r.out.hpc && r.out.hpc->size > 0) return 3. * sizeof(double) * r.out.hpc->size;
  if (r.out.hfpc) return 5. * sizeof(double) * r.out.hfpc->size;
  return 0.;
}

// ---------------------------------------------------------------------------
// The output floor
// ---------------------------------------------------------------------------

// Second derivatives of the natural cubic spline through (x, y).
std::vector<double> natural_spline(const std::vector<double> &x, const std::vector<double> &y) {
  const size_t n = x.size();
  std::vector<double> y2(n, 0.), u(n, 0.);
  for (size_t i = 1; i + 1 < n; i++) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.;
    y2[i] = (sig - 1.) / p;
    const double d =
        (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6. * d / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  for (size_t i = n - 1; i-- > 1;) y2[i] = y2[i] * y2[i + 1] + u[i];
  return y2;
}

// The sparse (2,2) multipole and the uniform grid the run resamples it on.
struct FloorInput {
  std::vector<double> t, A, phi;
  double t0 = 0., dt = 0.;
  int size = 0;
};

struct FloorOutput {
  std::unique_ptr<double[]> t, hp, hc;
};

// h+ - i hx = h22 Y22 for the face-on observer (Y2-2 vanishes there), with
// h22 = A e^{-i phi}: what producing the output costs at all.
extern "C" __attribute__((noinline)) void bench_measured_floor(const FloorInput *in,
                                                               FloorOutput *out) {
  const std::vector<double> &x = in->t;
  const std::vector<double> a2 = natural_spline(x, in->A), p2 = natural_spline(x, in->phi);
  const int n = in->size, last = static_cast<int>(x.size()) - 2;
  out->t.reset(new double[n]);
  out->hp.reset(new double[n]);
  out->hc.reset(new double[n]);
  double *t = out->t.get(), *hp = out->hp.get(), *hc = out->hc.get();
  const double K = 0.63078313050504001;  // Y22 at inclination 0: sqrt(5 / (4 pi))
  int j = 0;
  for (int i = 0; i < n; i++) {
    const double ti = in->t0 + i * in->dt;
    while (j < last && x[j + 1] <= ti) j++;
    const double h = x[j + 1] - x[j], b = (ti - x[j]) / h, a = 1. - b;
    const double c = h * h / 6., ca = (a * a * a - a) * c, cb = (b * b * b - b) * c;
    const double A = a * in->A[j] + b * in->A[j + 1] + ca * a2[j] + cb * a2[j + 1];
    const double phi = a * in->phi[j] + b * in->phi[j + 1] + ca * p2[j] + cb * p2[j + 1];
    double s, co;
    sincos(phi, &s, &co);
    t[i] = ti;
    hp[i] = K * A * co;
    hc[i] = K * A * s;
  }
}

FloorInput floor_input() {
  FloorInput in;
  {
    auto sparse = run(bns10_sparse);
    const Waveform_lm *m = sparse->out.hmodes;
    in.t.assign(m->time, m->time + m->size);
    in.A.assign(m->ampli[1], m->ampli[1] + m->size);
    in.phi.assign(m->phase[1], m->phase[1] + m->size);
  }
  auto uniform = run(bns10_td);
  const Waveform *h = uniform->out.hpc;
  in.size = h->size;
  in.t0 = h->time[0];
  in.dt = h->size > 1 ? (h->time[h->size - 1] - h->time[0]) / (h->size - 1) : 0.;
  // the grid within the knots (the run's own grid may start a rounding
  // error before the first knot)
  in.t0 = std::max(in.t0, in.t.front());
  return in;
}

// ---------------------------------------------------------------------------
// Memory: a fresh child process per figure
// ---------------------------------------------------------------------------

const BenchCase *case_by_name(const char *name) {
  if (!std::strcmp(name, "bns10_td")) return &bns10_td;
  if (!std::strcmp(name, "bns20_fdhm")) return &bns20_fdhm;
  if (!std::strcmp(name, "bns20_fd22")) return &bns20_fd22;
  return nullptr;
}

// Child: peak resident memory growth over the run and the bytes returned.
int child_mem(const char *name) {
  const BenchCase *s = case_by_name(name);
  if (!s) return 2;
  gsl_errors_install();
  auto r = std::make_unique<Run>();
  configure(*s);
  // the high-water mark restarts from the current resident set ("5": reset
  // peak RSS, Linux >= 4.0); where it cannot, the old peak is the base
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const double base = std::max(status_bytes("VmRSS"), status_bytes("VmHWM"));
  r->status = bench_measured_run(r.get(), s->choice);
  const double peak = status_bytes("VmHWM");
  std::printf("%.0f %.0f\n", peak - base, bytes_returned(*r));
  return r->status;
}

std::string self_path;

// Runs this program as a child measuring `name`: {growth, returned} bytes.
bool measure_memory(const char *name, double *growth, double *returned) {
  const std::string cmd = "'" + self_path + "' --child-mem " + name;
  std::FILE *p = popen(cmd.c_str(), "r");
  if (!p) return false;
  const bool ok = std::fscanf(p, "%lf %lf", growth, returned) == 2;
  return pclose(p) == 0 && ok;
}

// The same through the Python module, in a fresh interpreter (the module
// built beside this program, Debian's interpreter that sees NumPy):
// {growth, returned} bytes of EOBRunPy with the options `pars` (a dict
// literal).
const char *python_mem_script = R"(
import sys
import EOBRun_module as m
def field(name):
    for line in open("/proc/self/status"):
        if line.startswith(name + ":"):
            return float(line.split()[1]) * 1024
pars = dict(M=2.7, q=1.0, chi1=0.0, chi2=0.0, Lambda1=400.0, Lambda2=400.0, distance=100.0,
            use_geometric_units=0, srate_interp=4096.0, output_hpc=0, **eval(sys.argv[1]))
try:
    open("/proc/self/clear_refs", "w").write("5")
except OSError:
    pass
base = max(field("VmRSS"), field("VmHWM"))
out = m.EOBRunPy(pars)
peak = field("VmHWM")
print(peak - base, sum(a.nbytes for a in out[:5 if pars.get("domain", 0) else 3]))
)";

bool measure_memory_python(const char *pars, double *growth, double *returned) {
  const std::string dir = self_path.substr(0, self_path.rfind('/'));
  const std::string cmd = "PYTHONPATH='" + dir + "/python' /usr/bin/python3 -c '" +
                          python_mem_script + "' \"" + pars + "\" 2>/dev/null";
  std::FILE *p = popen(cmd.c_str(), "r");
  if (!p) return false;
  const bool ok = std::fscanf(p, "%lf %lf", growth, returned) == 2;
  return pclose(p) == 0 && ok;
}

// ---------------------------------------------------------------------------
// Figures
// ---------------------------------------------------------------------------

// Minimum wall time of `reps` calls of f.
template <class F>
double min_time(int reps, F &&f) {
  double best = 1e300;
  for (int i = 0; i < reps; i++) {
    const double t0 = now();
    f();
    best = std::min(best, now() - t0);
  }
  return best;
}

struct Row {
  std::string figure, today, goal, measured;
};
std::vector<Row> rows;

std::string fmt(const char *f, double a, double b = 0., double c = 0.) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

void figure_floor() {
  FloorInput in = floor_input();
  InstrCounter ic;
  // warm: the first run fills the per-process tables
  { run(bns10_td); }
  auto r = std::make_unique<Run>();
  configure(bns10_td);
  ic.start();
  double t0 = now();
  bench_measured_run(r.get(), bns10_td.choice);
  const double t_run = now() - t0;
  const double i_run = ic.stop();
  r.reset();
  FloorOutput out;
  bench_measured_floor(&in, &out);  // warm
  ic.start();
  t0 = now();
  bench_measured_floor(&in, &out);
  const double t_floor = now() - t0;
  const double i_floor = ic.stop();
  std::string m;
  if (ic.ok())
    m = fmt("%.2f (%.2f G / %.2f G instr.)", i_run / i_floor, i_run / 1e9, i_floor / 1e9);
  else
    m = fmt("%.2f (time: %.3f s / %.3f s)", t_run / t_floor, t_run, t_floor);
  m += fmt("; %.0f samples", in.size);
  rows.push_back({"BNS 1.35+1.35, L=400, 10 Hz, TD (2,2), 4096 Hz: run / output floor", "2.45",
                  "<= 1.3", m});
}

void figure_memory_td() {
  double g = 0., b = 0.;
  std::string m = measure_memory("bns10_td", &g, &b)
                      ? fmt("C++ %.2f (%.0f MB / %.0f MB)", g / b, g / 1e6, b / 1e6)
                      : "C++ failed";
  m += measure_memory_python("dict(initial_frequency=10.0, interp_uniform_grid=1)", &g, &b)
           ? fmt("; Python %.2f (%.0f MB / %.0f MB)", g / b, g / 1e6, b / 1e6)
           : "; Python: no module";
  rows.push_back({"same: peak memory growth / bytes returned", "3.7", "<= 1.5", m});
}

void figure_bbh_instr() {
  rows.push_back({"BBH 30+30 from 20 Hz, TD (2,2), standalone: instructions", "109 M", "<= 40 M",
                  "make bench-instr"});
}

void figure_fd() {
  { run(bns20_fd22); }
  // interleaved, so that a burst of load on a shared machine hits both
  double t22 = 1e300, thm = 1e300;
  for (int i = 0; i < 7; i++) {
    t22 = std::min(t22, min_time(1, [] { run(bns20_fd22); }));
    thm = std::min(thm, min_time(1, [] { run(bns20_fdhm); }));
  }
  double g = 0., b = 0.;
  std::string mem = measure_memory("bns20_fdhm", &g, &b)
                        ? fmt("C++ %.0f MB = %.1f x %.0f MB returned", g / 1e6, g / b, b / 1e6)
                        : "C++ memory: failed";
  mem += measure_memory_python(
             "dict(initial_frequency=20.0, domain=2, df=1/256, use_mode_lm=list(range(35)))", &g,
             &b)
             ? fmt("; Python %.0f MB = %.1f x", g / 1e6, g / b)
             : "; Python: no module";
  rows.push_back({"FD all 35 multipoles / FD (2,2), BNS 20 Hz, df = 1/256", "9.9x time, 348 MB",
                  "<= 4x time, mem <= 3x returned",
                  fmt("%.1fx time (%.3f s / %.3f s); ", thm / t22, thm, t22) + mem});
}

void figure_writing() {
  char dir[] = "/tmp/orvalis-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    rows.push_back({"standalone: writing waveform.txt / computing it", "10x", "<= 2x", "no tmp"});
    return;
  }
  static std::string out_dir;
  out_dir = dir;
  { run(bns20_td); }
  const double t_compute = min_time(3, [] { run(bns20_td); });
  const double t_total = min_time(3, [] {
    run(bns20_td, [](EOBParameters *p) {
      p->output_hpc = 1;
      std::snprintf(p->output_dir, STRLEN, "%s", out_dir.c_str());
    });
  });
  struct stat st {};
  const std::string file = out_dir + "/waveform.txt";
  const double size = stat(file.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.;
  unlink(file.c_str());
  rmdir(dir);
  rows.push_back({"standalone: writing waveform.txt / computing it (BNS 20 Hz, 4096 Hz)", "10x",
                  "<= 2x, same bytes",
                  fmt("%.2fx (%.3f s - %.3f s; ", (t_total - t_compute) / t_compute, t_total,
                      t_compute) +
                      fmt("%.0f MB file)", size / 1e6)});
}

// A bank of BBH about 30+30 M_sun from 20 Hz, 4096 Hz, on `threads` threads.
double bank(int threads, int count) {
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> m1(28., 34.), m2(26., 30.), s(-0.3, 0.3);
  struct B {
    double M, q, chi1, chi2;
  };
  std::vector<B> bank(count);
  for (B &b : bank) {
    const double a = m1(rng), c = m2(rng);
    b = {a + c, std::max(a, c) / std::min(a, c), s(rng), s(rng)};
  }
  std::atomic<int> next{0};
  auto worker = [&] {
    gsl_errors_install();
    for (int i; (i = next++) < count;) {
      static thread_local const B *cur;
      cur = &bank[i];
      run({DEFAULT_PARS_BBH, [](EOBParameters *p) {
             physical(p, cur->M, 20.);
             p->q = cur->q;
             p->chi1 = cur->chi1;
             p->chi2 = cur->chi2;
             p->interp_uniform_grid = 1;
           }});
    }
  };
  const double t0 = now();
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; k++) pool.emplace_back(worker);
  for (auto &t : pool) t.join();
  return now() - t0;
}

void figure_threads() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int T = static_cast<int>(std::min(8u, cores));
  const int count = 200;
  const double t1 = bank(1, count);
  const double tT = bank(T, count);
  rows.push_back({fmt("threads: %.0f BBH waveforms on %.0f threads / 1 thread", count, T),
                  "6.4x (loaded)", fmt(">= %.1fx (0.8 x threads, idle)", 0.8 * T),
                  fmt("%.2fx (%.2f s / %.2f s)", t1 / tT, t1, tT)});
}

std::string machine() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  return model + fmt(", %.0f cores, load %.2f %.2f", std::thread::hardware_concurrency(), load[0],
                     load[1]) +
         fmt(" %.2f", load[2]);
}

void print_table() {
  size_t w[4] = {6, 5, 4, 8};
  for (const Row &r : rows) {
    w[0] = std::max(w[0], r.figure.size());
    w[1] = std::max(w[1], r.today.size());
    w[2] = std::max(w[2], r.goal.size());
  }
  std::printf("| %-*s | %-*s | %-*s | %s |\n", int(w[0]), "Figure", int(w[1]), "Today", int(w[2]),
              "Goal", "Measured");
  std::printf("|%s|%s|%s|----------|\n", std::string(w[0] + 2, '-').c_str(),
              std::string(w[1] + 2, '-').c_str(), std::string(w[2] + 2, '-').c_str());
  for (const Row &r : rows)
    std::printf("| %-*s | %-*s | %-*s | %s |\n", int(w[0]), r.figure.c_str(), int(w[1]),
                r.today.c_str(), int(w[2]), r.goal.c_str(), r.measured.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  gsl_errors_install();
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  self_path = n > 0 ? std::string(path, n) : std::string(argv[0]);
  if (argc == 3 && !std::strcmp(argv[1], "--child-mem")) return child_mem(argv[2]);
  if (argc == 3 && !std::strcmp(argv[1], "--instr")) {
    // one region for callgrind --toggle-collect=bench_measured_*
    if (!std::strcmp(argv[2], "bns_run")) {
      auto r = run(bns10_td);
      return r->status;
    }
    if (!std::strcmp(argv[2], "bns_fd22") || !std::strcmp(argv[2], "bns_fdhm")) {
      auto r = run(std::strcmp(argv[2], "bns_fd22") ? bns20_fdhm : bns20_fd22);
      return r->status;
    }
    if (!std::strcmp(argv[2], "bns_floor")) {
      FloorInput in = floor_input();
      FloorOutput out;
      bench_measured_floor(&in, &out);
      return 0;
    }
    return 2;
  }
  std::printf("Machine: %s\n", machine().c_str());
  std::fflush(stdout);
  figure_floor();
  figure_memory_td();
  figure_bbh_instr();
  figure_fd();
  figure_writing();
  figure_threads();
  std::printf("\n");
  print_table();
  std::printf("\nMachine after: %s\n", machine().c_str());
  return 0;
}
