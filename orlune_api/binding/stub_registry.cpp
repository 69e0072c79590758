/*
 * Keeps a process-wide, lock-free singly linked list of Registration objects, each pointing at a
 * Record that describes a class, a set of methods or a function, and writes the whole list out as
 * JSON. Each Registration constructor pushes itself at the head with a compare-and-swap, so the
 * list runs from the newest registration to the oldest. registered() returns the head, and next()
 * walks the rest. The exported C function builds the JSON text once and keeps it for the life of
 * the process; it returns that text's C string, or nullptr if the build threw. The helpers write
 * each record's spans of arguments, properties, bases and methods as nested JSON arrays, with null
 * for any absent string.
 */
#include "orlune_api/binding/stub_registry.h"

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace orl::py::stub {
namespace {

// Constant-initialised: it is null before the first static initialiser runs.
std::atomic<const Registration*> g_head{nullptr};

void append_json_string(std::string& out, const char* text) {
  if (text == nullptr) {
    out += "null";
    return;
  }
  out += '"';
  for (const char* p = text; *p != '\0'; ++p) {
    // Reading the byte as unsigned char keeps bytes at 0x80 and above out of the c < 0x20 test,
    // which they would pass as negative signed chars.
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
  // Reached only for a value outside the four enumerators; such a method is written as an instance
  // method.
  return "instance";
}

void append_args(std::string& out, std::span<const Arg> args) {
  out += '[';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    append_json_string(out, args[i].name);
    out += ",\"type\":";
    append_json_string(out, args[i].type);
    out += ",\"default\":";
    // default_text is a function pointer. When it is absent the default is written as null;
    // otherwise its result, which may itself be null, is escaped.
    append_json_string(out, args[i].default_text ? args[i].default_text() : nullptr);
    out += '}';
  }
  out += ']';
}

void append_properties(std::string& out, std::span<const Property> properties) {
  out += '[';
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    append_json_string(out, properties[i].name);
    out += ",\"type\":";
    append_json_string(out, properties[i].type);
    out += ",\"doc\":";
    append_json_string(out, properties[i].doc);
    out += '}';
  }
  out += ']';
}

void append_record(std::string& out, const Record& r) {
  // The enumerator values of r.kind index this table, so its order must stay class, methods,
  // function.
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
  out += ",\"bases\":[";
  for (std::size_t i = 0; i < r.bases.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, r.bases[i]);
  }
  out += "],\"methods\":[";
  for (std::size_t i = 0; i < r.methods.size(); ++i) {
    const Method& m = r.methods[i];
    if (i > 0) out += ',';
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
  }
  out += "],\"args\":";
  append_args(out, r.args);
  out += ",\"return\":";
  append_json_string(out, r.return_type);
  out += ",\"class_attrs\":";
  append_properties(out, r.class_attributes);
  out += '}';
}

}  // namespace

// Sets next_ to the head it last saw; the compare-exchange installs `this` only if the head is
// still that value, and otherwise reloads head and retries. Release ordering makes record_ and
// next_ visible to a thread that reads the head with acquire in registered().
Registration::Registration(const Record* record) noexcept : record_(record) {
  const Registration* head = g_head.load(std::memory_order_relaxed);
  do {
    next_ = head;
  } while (!g_head.compare_exchange_weak(head, this, std::memory_order_release,
                                         std::memory_order_relaxed));
}

// Following next() from here visits every registration made so far, the most recently constructed
// first.
const Registration* registered() { return g_head.load(std::memory_order_acquire); }

}  // namespace orl::py::stub

// The text is built on the first successful call and never freed, so the returned pointer stays
// valid for the rest of the process. Later calls return that same text, so registrations
// constructed after it was built never appear in it.
extern "C" ORL_EXPORT const char* orl_stub_registry_json(void) {
  static std::once_flag once;
  static std::string* json = nullptr;
  try {
    std::call_once(once, [] {
      // The output has the form {"records":[...]}, with one object per record separated by commas;
      // `first` suppresses the comma before the first record.
      auto* text = new std::string("{\"records\":[");
      bool first = true;
      for (auto* r = orl::py::stub::registered(); r != nullptr; r = r->next()) {
        if (!first) *text += ',';
        first = false;
        orl::py::stub::append_record(*text, *r->record());
      }
      *text += "]}";
      // json is assigned only once the text is complete, so the return statement never sees a
      // half-built string.
      json = text;
    });
  } catch (...) {
    // An exception leaves the once flag unset, so a later call tries the build again; this call
    // returns nullptr.
    return nullptr;
  }
  return json != nullptr ? json->c_str() : nullptr;
}
