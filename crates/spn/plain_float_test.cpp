/*
 * Checks the positional text in two ways: a table of exact expected strings, each produced through
 * both plain_float_text and the fmt formatter, and a sweep over binary exponents that checks every
 * finite text has no exponent, fits in kPlainFloatMaxChars and reads back as the same float.
 */
#include "crates/spn/plain_float.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orl::spn {
namespace {

TEST(PlainFloat, ShortestRoundTripDigitsWithoutExponent) {
  struct Case {
    float value;
    const char* text;
  };
  // The table covers signed zero, the smallest normal and subnormal values, both signs of FLT_MAX,
  // the infinities and NaN of either sign.
  const Case kCases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1.0f, "1"},
      {-1.0f, "-1"},
      {2.2f, "2.2"},
      {0.3f, "0.3"},
      {1.0640635f, "1.0640635"},
      {16777216.0f, "16777216"},
      {123456.79f, "123456.79"},
      {1.5e-5f, "0.000015"},
      {1e-7f, "0.0000001"},
      {-2.5e-10f, "-0.00000000025"},
      {1e20f, "100000000000000000000"},
      {1e30f, "1000000000000000000000000000000"},
      {FLT_MAX, "340282350000000000000000000000000000000"},
      {-FLT_MAX, "-340282350000000000000000000000000000000"},
      {FLT_MIN, "0.000000000000000000000000000000000000011754944"},
      {std::numeric_limits<float>::denorm_min(),
       "0.000000000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plain_float_text(c.value), c.text);
    EXPECT_EQ(fmt::format("{}", PlainFloat{c.value}), c.text);
  }
}

TEST(PlainFloat, TextReadsBackAsTheSameFloat) {
  // A spread of magnitudes from subnormals to the largest finite values.
  for (int e = -149; e <= 127; e += 3) {
    // Several mantissas per exponent; the exponent steps by 3 from -149 and stops exactly at 127.
    for (float m : {1.0f, 1.1f, 1.3333334f, 1.9999999f}) {
      const float v = std::ldexp(m, e);
      if (!std::isfinite(v)) continue;
      const std::string text = plain_float_text(v);
      SCOPED_TRACE(text);
      EXPECT_EQ(text.find('e'), std::string::npos);
      EXPECT_LE(text.size(), kPlainFloatMaxChars);
      // Exact equality: strtof of the text must give the very same float.
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), v);
    }
  }
}

}  // namespace
}  // namespace orl::spn
