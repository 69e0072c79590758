// UTF-8 validation with the exact error positions the library reports: where the valid
// prefix ends and, for a bad sequence, how many bytes make up the bad part (1 to 3).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orl {

struct Utf8Problem {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; empty when the input ends inside a sequence.
  std::optional<std::size_t> error_len;
};

// Returns the first problem in `bytes`, or nothing when all of it is valid UTF-8.
std::optional<Utf8Problem> find_utf8_problem(std::string_view bytes);

// Success, or "invalid utf-8 sequence of {} bytes from index {}" /
// "incomplete utf-8 byte sequence from index {}".
Status check_utf8(std::string_view bytes);

// The text of a NUL-terminated C string, borrowed from it: what every C export does with its
// text arguments. None when `text` is NULL or the bytes before the NUL are not valid UTF-8.
std::optional<std::string_view> c_str_to_text(const char* text);

// The debug form of a text: in double quotes, with \" \\ \n \r \t \0 escaped, other control
// characters as \u{XX}, and bytes that are not valid UTF-8 as \xNN.
std::string debug_quoted(std::string_view bytes);

}  // namespace orl
