/*
 * Turns a C string into a text view, returning no value for a null pointer or for text that
 * find_utf8_problem flags.
 */
#include "crates/udp_base/udp_base.h"

#include "base/utf8.h"

namespace orl::udp {

std::optional<std::string_view> c_str_to_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  if (find_utf8_problem(view)) return std::nullopt;
  return view;
}

}  // namespace orl::udp
