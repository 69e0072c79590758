/*
 * Table-driven checks of the address parsers declared in address.h: parse_ipv4,
 * parse_socket_address and resolve_socket_address. Each test walks a static case table, tags any
 * failure with the input text through SCOPED_TRACE, and compares either the rendered result or the
 * exact error text. In the first two tables a nullptr second column means the text must be
 * rejected; in the third it means the text must resolve.
 */
#include "crates/udp_base/address.h"

#include <gtest/gtest.h>

namespace orl::udp {
namespace {

TEST(Address, ParsesIpv4Literals) {
  struct Case {
    const char* text;
    const char* parsed;  // nullptr: rejected
  };
  static constexpr Case kCases[] = {
      {"224.0.0.0", "224.0.0.0"},   {"127.0.0.1", "127.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0"},       {"239.255.0.1:4444", nullptr},
      {"256.0.0.1", nullptr},       {"01.2.3.4", nullptr},
      {"1.2.3", nullptr},           {"1.2.3.4.5", nullptr},
      {"localhost", nullptr},       {"", nullptr},
      {" 1.2.3.4", nullptr},        {"1.2.3.4 ", nullptr},
      {"1..3.4", nullptr},          {"::1", nullptr},
      {"1.2.3.0004", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_ipv4(c.text);
    // ASSERT rather than EXPECT, so a wrong accept or reject stops the case before the optional is
    // dereferenced.
    ASSERT_EQ(parsed.has_value(), c.parsed != nullptr);
    if (parsed) {
      // The parsed address is printed back with inet_ntop, so the check compares text;
      // INET_ADDRSTRLEN holds the longest dotted quad.
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &*parsed, text, sizeof text);
      EXPECT_STREQ(text, c.parsed);
    }
  }
}

TEST(Address, ParsesSocketAddressLiterals) {
  struct Case {
    const char* text;
    const char* parsed;  // nullptr: rejected
  };
  // Ports, unlike octets, may have leading zeros ("0080" becomes 80). A numeric scope id is
  // accepted but absent from to_string, a named one ("%eth0") is rejected, and an IPv6 literal
  // needs brackets.
  static constexpr Case kCases[] = {
      {"0.0.0.0:4444", "0.0.0.0:4444"},
      {"239.1.1.1:5000", "239.1.1.1:5000"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"127.0.0.1:65535", "127.0.0.1:65535"},
      {"127.0.0.1:0080", "127.0.0.1:80"},
      {"[::]:4444", "[::]:4444"},
      {"[::1]:80", "[::1]:80"},
      {"[ff02::1]:5000", "[ff02::1]:5000"},
      {"[fe80::1%2]:80", "[fe80::1]:80"},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"localhost:4444", nullptr},
      {"::1:80", nullptr},
      {"[::1]", nullptr},
      {"[::1]80", nullptr},
      {"[fe80::1%eth0]:80", nullptr},
      {"239.1.1.1", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_socket_address(c.text);
    ASSERT_EQ(parsed.has_value(), c.parsed != nullptr);
    if (parsed) {
      EXPECT_EQ(parsed->to_string(), c.parsed);
    }
  }
}

TEST(Address, ResolvesHostNamesAndReportsBadTexts) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: resolves
  };
  static constexpr Case kCases[] = {
      {"127.0.0.1:4444", nullptr},
      {"[::1]:4444", nullptr},
      {"localhost:4444", nullptr},
      {"localhost", "invalid socket address"},
      {"localhost:99999", "invalid port value"},
      {"localhost:", "invalid port value"},
      {"localhost:http", "invalid port value"},
      {"127.0.0.1:65536", "invalid port value"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto resolved = resolve_socket_address(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(resolved.ok()) << resolved.error().text();
      ASSERT_FALSE(resolved->empty());
      // Every address the resolver returns must carry the given port, not only the first.
      for (const auto& address : *resolved) EXPECT_EQ(address.port(), 4444);
    } else {
      ASSERT_FALSE(resolved.ok());
      EXPECT_EQ(resolved.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace orl::udp
