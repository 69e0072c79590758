// Type-stub descriptions of the module's Python classes and functions.
//
// Every class, methods table and module function that Python sees also has a static
// description here, registered when the library is loaded (on import, and equally when a C
// program links the library). Nothing in the library reads them: tools/stubgen.py loads the
// built library, calls the exported reader orl_stub_registry_json() and writes the Python
// stub file (python/orlune_api.pyi) from them.
//
// Adding a class (two records: the class, and its properties and methods):
//
//   namespace stub = orl::py::stub;
//   constexpr stub::Arg kOpenArgs[] = {{"path", "str"},
//                                      {"looping", "Optional[bool]", stub::none_default}};
//   constexpr stub::Property kProps[] = {{"is_open", "bool", ""}};
//   constexpr stub::Method kMethods[] = {
//       {"__new__", stub::MethodKind::Constructor, {}, "OrlunePlayback", ""},
//       {"open", stub::MethodKind::Instance, kOpenArgs, "None", "Open a data log"}};
//   constexpr stub::Record kClass = stub::class_record("OrlunePlayback", "Reads data logs");
//   constexpr stub::Record kMembers = stub::methods_record("OrlunePlayback", kProps, kMethods);
//   ORL_STUB_REGISTER(kClass);
//   ORL_STUB_REGISTER(kMembers);
//
// Class attributes (constant instances held by the class, such as RecordStatus.OK) are listed,
// with their types and docstrings, in the four-argument methods_record:
//
//   constexpr stub::Property kAttrs[] = {{"OK", "RecordStatus", "Frame recorded"}};
//   constexpr stub::Record kMembers = stub::methods_record("RecordStatus", kAttrs, {}, kMethods);
//
// A module function is one stub::function_record(name, args, return type, doc). Type texts are
// written as they should appear in the stub (for example "Optional[int]", "list[str]",
// "numpy.typing.NDArray[numpy.float32]", "OrluneFrame"). Docstrings are given without their
// text signature. Records must be constant (constexpr) so that they exist before any static
// initialiser runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace orl::py::stub {

enum class MethodKind : std::uint8_t { Constructor, Instance, Static, Class };
enum class RecordKind : std::uint8_t { Class, Methods, Function };

// The default text of an optional argument, produced on demand; constexpr, as the text
// signatures written from it are built at compile time.
using DefaultText = const char* (*)();
constexpr const char* none_default() { return "None"; }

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

#define ORL_STUB_CONCAT_INNER_(a, b) a##b
#define ORL_STUB_CONCAT_(a, b) ORL_STUB_CONCAT_INNER_(a, b)
// Registers a constant stub::Record at load time.
#define ORL_STUB_REGISTER(record)                                               \
  [[maybe_unused]] static const ::orl::py::stub::Registration ORL_STUB_CONCAT_( \
      orl_stub_registration_, __LINE__) {                                       \
    &(record)                                                                   \
  }

// The exported reader (C linkage, also declared for the stub generator):
//   const char* orl_stub_registry_json(void);
// returns every record as one JSON document, built on the first call and kept for the process.
