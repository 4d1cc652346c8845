// The text of doubles in the output files: format_e and TextLine against
// snprintf byte for byte (edge values at every precision, every power of
// two, exact decimal ties, a large seeded sample of bit patterns and of
// waveform-like values), and the file writers against the printf formats
// they replace, on records holding such values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/Containers.h"
#include "internal/Format.h"
#include "Orvalis.h"

namespace {

std::string printf_e(double x, int p) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*e", p, x);
  return buf;
}

std::string format_e_str(double x, int p) {
  char buf[128];
  std::memset(buf, '#', sizeof buf);
  char *end = format_e(buf, x, p);
  // never more than the promised room
  EXPECT_LE(end - buf, format_e_max(p)) << printf_e(x, p);
  EXPECT_EQ(buf[format_e_max(p)], '#');
  return std::string(buf, end);
}

double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Reports the first mismatch of each precision only (a broken rounding rule
// would otherwise print thousands of lines).
void expect_same(const std::vector<double> &xs, int p, const char *what) {
  for (double x : xs) {
    const std::string want = printf_e(x, p), got = format_e_str(x, p);
    if (want != got) {
      char bits[32];
      uint64_t b;
      std::memcpy(&b, &x, sizeof b);
      std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(b));
      ADD_FAILURE() << what << ", precision " << p << ", bits " << bits << ": printf \"" << want
                    << "\", format_e \"" << got << "\"";
      return;
    }
  }
}

std::vector<double> edge_values() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {
      0., -0., inf, -inf, nan, std::copysign(nan, -1.),
      std::numeric_limits<double>::signaling_NaN(),
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
      DBL_MIN - std::numeric_limits<double>::denorm_min(),  // largest subnormal
      DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, 1., -1., 0.1, 0.5, 1.5, 2.5, -2.5, 9.5,
      // carries into the next power of ten at some precision
      9.9999999995, 9.999999999999999, 0.99999999999999989, 9.9999999999995e-10,
      // exponent width: two digits up to 99, three from 100 on
      1e99, 9.999999999999999e99, 1e100, 1e-99, 1.0000000000000001e-100, 1e-100, 1e300,
      1e-300, 1e22, 1e23, 123456789012345678., 6.02214076e23, 1.602176634e-19, M_PI, -M_E};
  // every power of two: exact decimal expansions of every length, the
  // subnormal ones included
  for (int e = -1074; e <= 1023; e++) v.push_back(std::ldexp(1., e));
  return v;
}

TEST(FormatE, EdgeValuesMatchPrintfAtEveryPrecision) {
  const std::vector<double> v = edge_values();
  for (int p = 0; p <= 40; p++) expect_same(v, p, "edge value");
}

// Exact ties of the decimal rounding: integers below 2^53 whose digit p + 2
// is the last and is a 5, and halves of small odd integers scaled by
// powers of two (ties broken to even, whatever the digit before).
TEST(FormatE, ExactTiesRoundAsPrintfDoes) {
  std::mt19937_64 rng(20261221);
  for (int p = 0; p <= 14; p++) {
    std::vector<double> v;
    const uint64_t lo = static_cast<uint64_t>(std::pow(10., p)), hi = 10 * lo;
    std::uniform_int_distribution<uint64_t> lead(lo, hi - 1);
    for (int i = 0; i < 2000; i++) {
      const double x = static_cast<double>(lead(rng) * 10 + 5);  // p + 2 digits
      v.push_back(x);
      v.push_back(-x);
    }
    for (int odd = 1; odd < 400; odd += 2)
      for (int e = -30; e <= 30; e += 3) v.push_back(std::ldexp(odd * 0.5, e));
    expect_same(v, p, "tie");
  }
}

// The precisions of the files (9, 12, 16) over a large sample, and every
// other precision up to 17 over a smaller one: uniform bit patterns (every
// class of double: NaN payloads, subnormals, both signs, all exponents)
// and the magnitudes of waveforms, dynamics and frequencies.
TEST(FormatE, SeededSampleMatchesPrintf) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> expo(-30., 8.), unit(0., 1.);
  for (int p = 0; p <= 17; p++) {
    const bool file_precision = (p == 9 || p == 12 || p == 16);
    const int n = file_precision ? 200000 : 20000;
    std::vector<double> bits(n), physical(n);
    for (int i = 0; i < n; i++) {
      bits[i] = from_bits(rng());
      const double m = std::pow(10., expo(rng));
      physical[i] = unit(rng) < 0.5 ? -m : m;
    }
    expect_same(bits, p, "bit pattern");
    expect_same(physical, p, "waveform-like value");
  }
}

TEST(FormatE, PrecisionOutOfRangeIsFatal) {
  char buf[64];
  for (int p : {-1, 41}) EXPECT_THROW(format_e(buf, 1., p), FatalError) << p;
}

TEST(TextLine, LinesAreTheFormatStringsOfTheFiles) {
  std::mt19937_64 rng(7);
  std::vector<double> pool = edge_values();
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  TextLine line;  // reused across lines, as the writers do
  for (int i = 0; i < 3000; i++) {
    double v[9];
    for (double &x : v) x = (i % 2) ? pool[pick(rng)] : from_bits(rng());
    char want[1024];
    std::string_view got;
    switch (i % 3) {
      case 0:
        std::snprintf(want, sizeof want, "%.9e %.12e %.12e %.12e %.12e\n", v[0], v[1], v[2], v[3],
                      v[4]);
        got = line.e(v[0], 9).e(v[1], 12).e(v[2], 12).e(v[3], 12).e(v[4], 12).end();
        break;
      case 1:
        std::snprintf(want, sizeof want, "%.9e %.16e %.16e\n", v[0], v[1], v[2]);
        got = line.e(v[0], 9).e(v[1], 16).e(v[2], 16).end();
        break;
      default: {
        int n = std::snprintf(want, sizeof want, "%.9e", v[0]);
        line.e(v[0], 9);
        for (int k = 1; k < 9; k++) {
          n += std::snprintf(want + n, sizeof want - n, " %.12e", v[k]);
          line.e(v[k], 12);
        }
        std::snprintf(want + n, sizeof want - n, "\n");
        got = line.end();
      }
    }
    ASSERT_EQ(std::string(got), std::string(want)) << "line " << i;
  }
}

TEST(TextLine, LineLongerThanItsBufferIsFatalNotAnOverrun) {
  TextLine line;
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; i++) line.e(-DBL_MAX, 40);
      },
      FatalError);
}

// ---------------------------------------------------------------------------
// The writers
// ---------------------------------------------------------------------------

std::vector<std::string> data_lines(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  EXPECT_TRUE(!text.empty() && text.back() == '\n') << path;
  std::vector<std::string> lines;
  std::istringstream is(text);
  for (std::string l; std::getline(is, l);)
    if (l.empty() || l[0] != '#') lines.push_back(l + "\n");
  return lines;
}

std::string line_of(const char *fmt, std::initializer_list<double> v) {
  // the formats have at most five conversions
  double a[5] = {0, 0, 0, 0, 0};
  int i = 0;
  for (double x : v) a[i++] = x;
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, a[0], a[1], a[2], a[3], a[4]);
  return buf;
}

// Records filled with edge values and seeded bit patterns; every data line
// of every file equals what the printf format of that file writes.
class Writers : public ::testing::Test {
 protected:
  int modes[2] = {1, 4};
  EOBParameters p{};
  std::string dir;
  std::vector<double> vals;
  size_t next = 0;

  void SetUp() override {
    char tmpl[] = "/tmp/orvalis_format_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    p.use_mode_lm = p.output_lm = modes;
    p.use_mode_lm_size = p.output_lm_size = 2;
    std::snprintf(p.output_dir, sizeof p.output_dir, "%s", dir.c_str());
    EOBPars = &p;
    vals = edge_values();
    std::mt19937_64 rng(99);
    for (int i = 0; i < 4000; i++) vals.push_back(from_bits(rng()));
  }
  void TearDown() override {
    EOBPars = nullptr;
    std::filesystem::remove_all(dir);
  }
  double value() { return vals[next++ % vals.size()]; }
  // finite only: the sign of a NaN that A cos(phi) makes depends on how the
  // compiler orders the operations, in the writer and in this test alike
  double finite_value() {
    double x;
    do x = value();
    while (!std::isfinite(x));
    return x;
  }
  int rows() const { return static_cast<int>(vals.size()) + 7; }
};

TEST_F(Writers, EveryFileHoldsThePrintfBytes) {
  const int n = rows();
  Waveform *w = nullptr;
  Waveform_alloc(&w, n, "waveform");
  for (int i = 0; i < n; i++)
    for (double *a : {w->time, w->real, w->imag, w->ampli, w->phase}) a[i] = value();
  Waveform_output(w);
  std::vector<std::string> got = data_lines(dir + "/waveform.txt");
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    ASSERT_EQ(got[i], line_of("%.9e %.12e %.12e %.12e %.12e\n",
                              {w->time[i], w->real[i], w->imag[i], w->ampli[i], w->phase[i]}))
        << "waveform.txt row " << i;
  Waveform_free(w);

  WaveformFD *wf = nullptr;
  WaveformFD_alloc(&wf, n, "waveform_fd");
  for (int i = 0; i < n; i++)
    for (double *a : {wf->freq, wf->preal, wf->pimag, wf->creal, wf->cimag}) a[i] = value();
  WaveformFD_output(wf);
  got = data_lines(dir + "/waveform_fd.txt");
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    ASSERT_EQ(got[i],
              line_of("%.9e %.12e %.12e %.12e %.12e\n",
                      {wf->freq[i], wf->preal[i], wf->pimag[i], wf->creal[i], wf->cimag[i]}))
        << "waveform_fd.txt row " << i;
  WaveformFD_free(wf);

  Dynamics *d = nullptr;
  Dynamics_alloc(&d, n, "dyn");
  for (int i = 0; i < n; i++) {
    d->time[i] = value();
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) d->data[v][i] = value();
  }
  Dynamics_output(d);
  got = data_lines(dir + "/dyn.txt");
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    std::string want = line_of("%.9e", {d->time[i]});
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) want += line_of(" %.12e", {d->data[v][i]});
    ASSERT_EQ(got[i], want + "\n") << "dyn.txt row " << i;
  }
  Dynamics_free(d);
}

TEST_F(Writers, MultipoleFilesHoldThePrintfBytes) {
  const int n = rows();
  Waveform_lm *h = nullptr;
  Waveform_lm_alloc(&h, n, "hlm");
  WaveformFD_lm *hf = nullptr;
  WaveformFD_lm_alloc(&hf, n, "hlm");
  for (int i = 0; i < n; i++) {
    h->time[i] = value();
    hf->freq[i] = value();
    for (int k : modes) {
      h->ampli[k][i] = finite_value();
      h->phase[k][i] = finite_value();
      hf->ampli[k][i] = finite_value();
      hf->phase[k][i] = finite_value();
    }
  }
  Waveform_lm_output(h);
  Waveform_lm_output_reim(h);
  WaveformFD_lm_output(hf);
  WaveformFD_lm_output_reim(hf);
  for (int k : modes) {
    const std::string lm = "_l" + std::to_string(LINDEX[k]) + "_m" + std::to_string(MINDEX[k]);
    const struct {
      std::string file;
      const double *x, *A, *phi;
      bool reim;
    } files[] = {{"/hlm" + lm + ".txt", h->time, h->ampli[k], h->phase[k], false},
                 {"/hlm" + lm + "_reim.txt", h->time, h->ampli[k], h->phase[k], true},
                 {"/FD_hlm" + lm + ".txt", hf->freq, hf->ampli[k], hf->phase[k], false},
                 {"/FD_hlm" + lm + "_reim.txt", hf->freq, hf->ampli[k], hf->phase[k], true}};
    for (const auto &f : files) {
      const std::vector<std::string> got = data_lines(dir + f.file);
      ASSERT_EQ(got.size(), static_cast<size_t>(n)) << f.file;
      for (int i = 0; i < n; i++) {
        const double A = f.A[i], phi = f.phi[i];
        const std::string want =
            f.reim ? line_of("%.9e %.12e %.12e\n", {f.x[i], A * std::cos(phi), -A * std::sin(phi)})
                   : line_of("%.9e %.16e %.16e\n", {f.x[i], A, phi});
        ASSERT_EQ(got[i], want) << f.file << " row " << i;
      }
    }
  }
  Waveform_lm_free(h);
  WaveformFD_lm_free(hf);
}

}  // namespace
