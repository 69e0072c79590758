/*
 * Tests the messages check_utf8 builds from a problem's position and length, c_str_to_text's
 * borrowing and rejection, and how Error keeps its context.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace orl {
namespace {

TEST(Utf8, ReportsWhereAndHowLong) {
  struct Case {
    std::string bytes;
    std::string expected;  // empty: valid
  };
  // The bad cases cover each result of the scan: length 1 for a bad lead or second byte, 2 and 3
  // for a later non-continuation, and no length for input cut off inside a sequence.
  const Case kCases[] = {
      {"", ""},
      {"plain ascii", ""},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"ab\xC3", "incomplete utf-8 byte sequence from index 2"},
      {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"x\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    auto status = check_utf8(c.bytes);
    if (c.expected.empty()) {
      EXPECT_TRUE(status.ok());
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text(), c.expected);
    }
  }
}

TEST(CStrToText, NoneForNullAndInvalidUtf8) {
  EXPECT_FALSE(c_str_to_text(nullptr).has_value());
  EXPECT_FALSE(c_str_to_text("bad \xff byte").has_value());
  EXPECT_FALSE(c_str_to_text("cut \xe2\x82").has_value());
  const char* text = "0.0.0.0:4444 \xe2\x82\xac";
  auto view = c_str_to_text(text);
  ASSERT_TRUE(view.has_value());
  // Comparing data() pointers rather than contents shows that the view points into the caller's
  // string.
  EXPECT_EQ(view->data(), text);  // borrowed, not copied
  EXPECT_EQ(*view, text);
  // An empty C string is valid UTF-8, so the result is an empty view, not none.
  EXPECT_EQ(c_str_to_text(""), std::string_view());
}

TEST(Error, OutermostContextIsTheText) {
  Error e("root cause");
  EXPECT_EQ(e.text(), "root cause");
  // The added context becomes text(), while root() still reaches the first message.
  Error wrapped = std::move(e).with_context("Failed to open");
  EXPECT_EQ(wrapped.text(), "Failed to open");
  EXPECT_EQ(wrapped.root(), "root cause");
}

}  // namespace
}  // namespace orl
