/*
 * Checks that a type opting into DebugTextFormatter prints its debug text for both plain and "?"
 * specs, alone or mixed in one string.
 */
#include "base/debug_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Described {
  std::string debug_text() const { return "Described { value: 7 }"; }
};

}  // namespace

template <>
struct fmt::formatter<Described> : orl::DebugTextFormatter {};

namespace orl {
namespace {

TEST(DebugTextFormatter, PlainAndDebugFormsAreTheDebugText) {
  EXPECT_EQ(fmt::format("{}", Described{}), "Described { value: 7 }");
  // parse consumes the "?", so fmt accepts this spec.
  EXPECT_EQ(fmt::format("{:?}", Described{}), "Described { value: 7 }");
  EXPECT_EQ(fmt::format("<{}|{:?}>", Described{}, Described{}),
            "<Described { value: 7 }|Described { value: 7 }>");
}

}  // namespace
}  // namespace orl
