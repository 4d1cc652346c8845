// Text of doubles for the output files: the bytes printf's "%.<p>e" writes,
// at a fraction of its cost (the files are written line by line with these
// instead of a format string parsed per call).
#pragma once

#include <cstddef>
#include <string_view>

// Longest text format_e writes at precision p: sign, digit, point, p
// digits, 'e', exponent sign and three digits ("-nan", "-inf" are shorter).
constexpr int format_e_max(int p) { return p + 8; }

// Writes x exactly as std::printf("%.<p>e", x) does in the C locale (the
// correctly rounded decimal, ties to even; "-0.0...e+00"; an exponent of at
// least two digits; "inf", "nan" with the sign of x), without a terminating
// NUL, at `out`, which has room for format_e_max(p) bytes; returns the end.
// 0 <= p <= 40.
char *format_e(char *out, double x, int p);

// One line of an output file: values as "%.<p>e", one space between them,
// '\n' at the end.
class TextLine {
 public:
  // Appends x (after a space unless it is the first value of the line).
  TextLine &e(double x, int p);
  // The line with its '\n' (valid until the next e()); the next e() starts
  // a new line.
  std::string_view end();

 private:
  static constexpr size_t kCapacity = 1024;
  char buf_[kCapacity];
  size_t n_ = 0;
  bool open_ = false;
};
