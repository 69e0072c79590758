// Type-stub descriptions of the module's Python classes and functions.
//
// Every class, methods table and module function that Python sees also has a static
// description here, registered when the library is loaded (on import, and equally when a C
// program links the library). Nothing in the library reads them: tools/stubgen.py loads the
// built library, calls the exported reader orl_stub_registry_json() and writes the Python
// stub file (python/orlune_api.pyi) from them.
//
// The records are not written by hand: each class and module function is declared once
// (declare.h), and ClassStubRegistration / FunctionStubRegistration register the records made
// from that declaration. A class has two records, the class and its members (properties,
// methods, class attributes such as RecordStatus.OK); a module function has one. Type texts
// are written as they should appear in the stub (for example "Optional[int]", "list[str]",
// "numpy.typing.NDArray[numpy.float32]", "OrluneFrame"). Docstrings are given without their
// text signature. Records are constant (constexpr), so that they exist before any static
// initialiser runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace orl::py::stub {

enum class MethodKind : std::uint8_t { Constructor, Instance, Static, Class };
enum class RecordKind : std::uint8_t { Class, Methods, Function };

// The default text of an optional argument, as the stub and the text signature write it. A
// text rather than a function that makes it: the text signatures are built at compile time,
// and a function's address is not a constant expression under the undefined-behaviour
// sanitizer.
using DefaultText = const char*;
inline constexpr DefaultText none_default = "None";

struct Arg {
  const char* name;
  const char* type;
  DefaultText default_text = nullptr;  // null: the argument is required
};

struct Property {
  const char* name;
  const char* type;
  const char* doc;
};

struct Method {
  const char* name;
  MethodKind kind;
  std::span<const Arg> args;
  const char* return_type;  // nullptr: no return value ("None")
  const char* doc;
};

struct Record {
  RecordKind kind;
  const char* name;    // class or function name
  const char* module;  // nullptr: no module of its own
  const char* doc;
  std::span<const Property> getters;  // read-only properties
  std::span<const Property> setters;  // writable properties
  std::span<const char* const> bases;
  std::span<const Method> methods;  // Methods records
  std::span<const Arg> args;        // Function records
  const char* return_type;          // Function records; nullptr: "None"
  // Methods records: constant instances that the class holds.
  std::span<const Property> class_attributes = {};
};

constexpr Record class_record(const char* name, const char* doc) {
  return Record{RecordKind::Class, name, nullptr, doc, {}, {}, {}, {}, {}, nullptr};
}
constexpr Record methods_record(const char* class_name, std::span<const Property> properties,
                                std::span<const Method> methods) {
  return Record{
      RecordKind::Methods, class_name, nullptr, "", properties, {}, {}, methods, {}, nullptr};
}
constexpr Record function_record(const char* name, std::span<const Arg> args,
                                 const char* return_type, const char* doc) {
  return Record{RecordKind::Function, name, nullptr, doc, {}, {}, {}, {}, args, return_type};
}

// The members of a class that also holds class attributes.
constexpr Record methods_record(const char* class_name, std::span<const Property> class_attributes,
                                std::span<const Property> properties,
                                std::span<const Method> methods) {
  Record record = methods_record(class_name, properties, methods);
  record.class_attributes = class_attributes;
  return record;
}

// One link of the process-wide registry. Its constructor pushes the record with one atomic
// compare-and-exchange on the list head and does nothing else.
class Registration {
 public:
  explicit Registration(const Record* record) noexcept;
  const Record* record() const { return record_; }
  const Registration* next() const { return next_; }

 private:
  const Record* record_;
  const Registration* next_ = nullptr;
};

// The registered records, most recently registered first.
const Registration* registered();

}  // namespace orl::py::stub

// The exported reader (C linkage, also declared for the stub generator):
//   const char* orl_stub_registry_json(void);
// returns every record as one JSON document, built on the first call and kept for the process.
