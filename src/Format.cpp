// std::to_chars in scientific form with a precision gives the correctly
// rounded decimal of the double, the rounding glibc's printf uses, and the
// same exponent form (sign, at least two digits) and spellings of zero,
// infinity and NaN; tests/test_format.cpp holds it to snprintf byte for
// byte.
#include "internal/Format.h"
#include "internal/RunState.h"

#include <charconv>
#include <cstring>

#include "Orvalis.h"

char *format_e(char *out, double x, int p) {
  if (p < 0 || p > 40) errorexit(__FILE__, __LINE__, "format_e: precision out of range");
  const std::to_chars_result r =
      std::to_chars(out, out + format_e_max(p), x, std::chars_format::scientific, p);
  if (r.ec != std::errc()) errorexit(__FILE__, __LINE__, "format_e: no room for the text");
  return r.ptr;
}

TextLine &TextLine::e(double x, int p) {
  if (!open_) {
    n_ = 0;
    open_ = true;
  } else {
    buf_[n_++] = ' ';
  }
  // room for the value and the final '\n'
  if (n_ + format_e_max(p) + 1 > kCapacity)
    errorexit(__FILE__, __LINE__, "TextLine: line longer than its buffer");
  n_ = static_cast<size_t>(format_e(buf_ + n_, x, p) - buf_);
  return *this;
}

std::string_view TextLine::end() {
  if (!open_) n_ = 0;
  buf_[n_++] = '\n';
  open_ = false;
  return {buf_, n_};
}
