#include "crates/spn/plain_float.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace orl::spn {

namespace {

std::size_t put(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return s.size();
}

}  // namespace

std::size_t write_plain_float(float value, char* out) {
  if (std::isnan(value)) return put(out, "NaN");
  if (std::isinf(value)) return put(out, value < 0 ? "-inf" : "inf");

  // The shortest round-trip digits come from to_chars in scientific form ("d.ddde+XX"); they
  // are then laid out around the decimal point by hand.
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof(sci), std::fabs(value), std::chars_format::scientific);
  const char* end = res.ptr;
  const char* e_pos = sci;
  while (*e_pos != 'e') ++e_pos;

  char digits[16];
  int n_digits = 0;
  for (const char* p = sci; p < e_pos; ++p) {
    if (*p != '.') digits[n_digits++] = *p;
  }
  int exponent = 0;
  std::from_chars(e_pos[1] == '+' ? e_pos + 2 : e_pos + 1, end, exponent);

  std::size_t n = 0;
  if (std::signbit(value)) out[n++] = '-';
  if (exponent < 0) {
    // 0.000ddd
    out[n++] = '0';
    out[n++] = '.';
    for (int i = 0; i < -exponent - 1; ++i) out[n++] = '0';
    for (int i = 0; i < n_digits; ++i) out[n++] = digits[i];
  } else if (exponent + 1 >= n_digits) {
    // ddd000: an integer, padded with zeros after the significant digits.
    for (int i = 0; i < n_digits; ++i) out[n++] = digits[i];
    for (int i = n_digits; i <= exponent; ++i) out[n++] = '0';
  } else {
    // dd.ddd
    for (int i = 0; i < n_digits; ++i) {
      if (i == exponent + 1) out[n++] = '.';
      out[n++] = digits[i];
    }
  }
  return n;
}

std::string plain_float_text(float value) {
  char text[kPlainFloatMaxChars];
  return std::string(text, write_plain_float(value, text));
}

}  // namespace orl::spn
