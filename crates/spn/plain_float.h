// Positional text for 32-bit floats: the shortest decimal that reads back as the same float,
// written without an exponent however large or small the value is.
//
//   1.0f -> "1"     2.2f -> "2.2"     1e-7f -> "0.0000001"     1e30f -> "1" followed by 30 zeros
//   -0.0f -> "-0"   NaN (any sign) -> "NaN"   infinities -> "inf", "-inf"
//
// fmt's "{}" gives the same digits but switches to exponent notation outside a range; wrapping
// a value in PlainFloat forces the positional form. Formatting allocates nothing of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace orl::spn {

// Room for the longest text: a subnormal needs at most 50 characters (sign, "0.", zeros and
// up to 9 significant digits), the largest finite value 40 (sign and 39 integer digits).
inline constexpr std::size_t kPlainFloatMaxChars = 64;

// Writes the text of `value` at `out` (at least kPlainFloatMaxChars bytes) and returns its
// length.
std::size_t write_plain_float(float value, char* out);

// The same text as a string.
std::string plain_float_text(float value);

// Marks a float for positional formatting: fmt::format("{}", PlainFloat{v}).
struct PlainFloat {
  float value;
};

}  // namespace orl::spn

template <>
struct fmt::formatter<orl::spn::PlainFloat> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(orl::spn::PlainFloat f, FormatContext& ctx) const -> decltype(ctx.out()) {
    char text[orl::spn::kPlainFloatMaxChars];
    std::size_t n = orl::spn::write_plain_float(f.value, text);
    return fmt::formatter<std::string_view>::format(std::string_view(text, n), ctx);
  }
};
