#include "orlune-proto/capnp_wrappers/capnp_wrapper.h"

#include <gtest/gtest.h>

namespace orl {
namespace {

TEST(FrameRoundTrip, DefaultFrame) {
  OrluneFrameWrapper frame;
  std::vector<std::uint8_t> buf(4096);
  auto n = frame.serialize_to_buffer(buf);
  ASSERT_TRUE(n.ok()) << n.error().text();
  OrluneFrameWrapper back;
  back.points.resize(3);
  ASSERT_TRUE(back.update_from_buffer(std::span(buf.data(), *n)).ok());
  EXPECT_EQ(back.points.size(), 0u);
  EXPECT_EQ(back.header, frame.header);
}

}  // namespace
}  // namespace orl
