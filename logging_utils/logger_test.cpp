#include "logging_utils/logger.h"

#include <gtest/gtest.h>

namespace orl::log {
namespace {
TEST(FilterSpec, Placeholder) { EXPECT_TRUE(parse_filter_spec("").directives.empty()); }
}  // namespace
}  // namespace orl::log
