/*
 * Scans bytes for the first UTF-8 fault and reports where the valid prefix ends and how long the
 * bad part is. check_utf8, c_str_to_text and debug_quoted each build on that one scan.
 * debug_quoted calls it again on whatever follows each fault, so one bad byte does not hide the
 * rest.
 */
#include "base/utf8.h"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

namespace orl {

// Follows the maximal-subpart rule: a bad sequence is as long as the longest prefix of a
// well-formed sequence it starts with (at least one byte).
std::optional<Utf8Problem> find_utf8_problem(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    // Narrowing the second byte's range rejects overlongs after E0 and F0, surrogates after ED and
    // code points past U+10FFFF after F4, each as a one-byte error.
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Continuation bytes, C0, C1 and F5 to FF never start a sequence.
      return Utf8Problem{i, 1};
    }
    // Second byte.
    if (i + 1 >= n) return Utf8Problem{i, std::nullopt};
    // A bad second byte leaves the lead byte alone as the bad part: ED A0 80 reports length 1 at
    // its index.
    if (s[i + 1] < lo || s[i + 1] > hi) return Utf8Problem{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Problem{i, std::nullopt};
      // Once the second byte is valid, the bad part is the k bytes before the first
      // non-continuation: F0 9F 98 'x' gives k = 3.
      if ((s[i + k] & 0xC0) != 0x80) return Utf8Problem{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

Status check_utf8(std::string_view bytes) {
  auto problem = find_utf8_problem(bytes);
  if (!problem) return {};
  if (problem->error_len) {
    return Error(fmt::format("invalid utf-8 sequence of {} bytes from index {}",
                             *problem->error_len, problem->valid_up_to));
  }
  return Error(fmt::format("incomplete utf-8 byte sequence from index {}", problem->valid_up_to));
}

std::optional<std::string_view> c_str_to_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  if (find_utf8_problem(view)) return std::nullopt;
  return view;
}

std::string debug_quoted(std::string_view bytes) {
  std::string out = "\"";
  auto escape_valid = [&out](std::string_view valid) {
    for (char c : valid) {
      const auto u = static_cast<unsigned char>(c);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (u < 0x20 || u == 0x7F) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", u);
          } else {
            out += c;
          }
      }
    }
  };
  while (!bytes.empty()) {
    auto problem = find_utf8_problem(bytes);
    if (!problem) {
      escape_valid(bytes);
      break;
    }
    escape_valid(bytes.substr(0, problem->valid_up_to));
    // Input cut off inside a sequence has no error_len, so everything left is bad: "ab" then C3
    // prints C3 as \xC3.
    const std::size_t bad = problem->error_len.value_or(bytes.size() - problem->valid_up_to);
    for (std::size_t i = 0; i < bad; ++i) {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}",
                     static_cast<unsigned char>(bytes[problem->valid_up_to + i]));
    }
    bytes.remove_prefix(problem->valid_up_to + bad);
  }
  out += '"';
  return out;
}

}  // namespace orl
