// Formatting of types that describe themselves with a debug text.
#pragma once

#include <fmt/format.h>

namespace orl {

// The body of a fmt::formatter for a type with `std::string debug_text() const`: "{}" and
// "{:?}" both give that text. A type opts in with
//
//   template <>
//   struct fmt::formatter<Thing> : orl::DebugTextFormatter {};
struct DebugTextFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '?') ++it;
    return it;
  }
  template <typename T, typename Ctx>
  auto format(const T& value, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", value.debug_text());
  }
};

}  // namespace orl
