/*
 * Serialises the statically registered stub records into one JSON document. Each Registration
 * constructor pushes itself onto a lock-free singly linked list whose head is g_head. registered()
 * reads that head, and registry_json walks the list newest-first, handing each record to
 * append_record and its array and string helpers. The exported C function builds the text on its
 * first successful call and returns a pointer to it.
 */
#include "py_binding/stub_registry.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/platform.h"

namespace orl::py::stub {
namespace {

// Constant-initialised: it is null before the first static initialiser runs.
std::atomic<const Registration*> g_head{nullptr};

// Writes a C string as a JSON string literal, or as JSON null for a null pointer: a required
// argument's null default becomes "default":null, and "None" becomes "default":"None".
void append_json_string(std::string& out, const char* text) {
  if (text == nullptr) {
    out += "null";
    return;
  }
  out += '"';
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);  // UTF-8 passes through unchanged
        }
    }
  }
  out += '"';
}

// The switch covers every enumerator; the final return only handles a value outside them.
const char* kind_name(MethodKind kind) {
  switch (kind) {
    case MethodKind::Constructor:
      return "constructor";
    case MethodKind::Instance:
      return "instance";
    case MethodKind::Static:
      return "static";
    case MethodKind::Class:
      return "class";
  }
  return "instance";
}

// "[e0,e1,...]", each element written by `append_one`.
template <typename T, typename F>
void append_array(std::string& out, std::span<const T> items, F append_one) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_one(items[i]);
  }
  out += ']';
}

void append_args(std::string& out, std::span<const Arg> args) {
  append_array(out, args, [&out](const Arg& a) {
    out += "{\"name\":";
    append_json_string(out, a.name);
    out += ",\"type\":";
    append_json_string(out, a.type);
    out += ",\"default\":";
    append_json_string(out, a.default_text);
    out += '}';
  });
}

void append_properties(std::string& out, std::span<const Property> properties) {
  append_array(out, properties, [&out](const Property& p) {
    out += "{\"name\":";
    append_json_string(out, p.name);
    out += ",\"type\":";
    append_json_string(out, p.type);
    out += ",\"doc\":";
    append_json_string(out, p.doc);
    out += '}';
  });
}

void append_record(std::string& out, const Record& r) {
  // This table is indexed by RecordKind's underlying value, so its order must match the enum:
  // Class, Methods, Function.
  static constexpr const char* kKinds[] = {"class", "methods", "function"};
  out += "{\"kind\":\"";
  out += kKinds[static_cast<int>(r.kind)];
  out += "\",\"name\":";
  append_json_string(out, r.name);
  out += ",\"module\":";
  append_json_string(out, r.module);
  out += ",\"doc\":";
  append_json_string(out, r.doc);
  out += ",\"getters\":";
  append_properties(out, r.getters);
  out += ",\"setters\":";
  append_properties(out, r.setters);
  out += ",\"bases\":";
  append_array(out, r.bases, [&out](const char* base) { append_json_string(out, base); });
  out += ",\"methods\":";
  append_array(out, r.methods, [&out](const Method& m) {
    out += "{\"name\":";
    append_json_string(out, m.name);
    out += ",\"kind\":\"";
    out += kind_name(m.kind);
    out += "\",\"args\":";
    append_args(out, m.args);
    out += ",\"return\":";
    append_json_string(out, m.return_type);
    out += ",\"doc\":";
    append_json_string(out, m.doc);
    out += '}';
  });
  // Every record writes every field, whatever its kind. Empty spans give [] and null pointers give
  // null, so a class record has "methods":[] and "return":null.
  out += ",\"args\":";
  append_args(out, r.args);
  out += ",\"return\":";
  append_json_string(out, r.return_type);
  out += ",\"class_attrs\":";
  append_properties(out, r.class_attributes);
  out += '}';
}

}  // namespace

Registration::Registration(const Record* record) noexcept : record_(record) {
  const Registration* head = g_head.load(std::memory_order_relaxed);
  // On failure, compare_exchange_weak reloads the current head into `head`, so the loop relinks
  // next_ and retries; a spurious failure also just retries. Release ordering makes next_ visible
  // before this node becomes the head.
  do {
    next_ = head;
  } while (!g_head.compare_exchange_weak(head, this, std::memory_order_release,
                                         std::memory_order_relaxed));
}

// Acquire pairs with the release in the constructor, so a reader sees each node's record_ and
// next_.
const Registration* registered() { return g_head.load(std::memory_order_acquire); }

namespace {

// Every registered record, as one JSON document.
std::string registry_json() {
  std::string text = "{\"records\":[";
  bool first = true;
  for (auto* r = registered(); r != nullptr; r = r->next()) {
    if (!first) text += ',';
    first = false;
    append_record(text, *r->record());
  }
  text += "]}";
  return text;
}

}  // namespace
}  // namespace orl::py::stub

// C linkage for the stub generator; no exception crosses into the C caller.
extern "C" ORL_EXPORT const char* orl_stub_registry_json(void) {
  try {
    // Built on the first call; a call that throws leaves it unbuilt, and the next one tries
    // again. The text lives for the process, so the pointer stays valid for every caller.
    static const std::string json = orl::py::stub::registry_json();
    return json.c_str();
  } catch (...) {
    // Returned when building the text threw, for example when an allocation failed.
    return nullptr;
  }
}
