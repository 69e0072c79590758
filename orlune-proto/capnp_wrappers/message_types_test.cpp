#include "orlune-proto/capnp_wrappers/message_types.h"

#include <gtest/gtest.h>

namespace orl {
namespace {
TEST(Version, Text) { EXPECT_EQ(kApiVersion.to_string(), "0.3.5"); }
}  // namespace
}  // namespace orl
