// One declaration per Python class and per module function, and everything made from it.
//
// A class is described once, in one constant table beside the functions that implement it: its
// name and docstring, and for each member (constructor, method, static method, property, slot)
// the name, the C++ implementation, the parameters with their stub types and defaults, the
// stub's return type and the docstring. As Argument Clinic does for CPython's own modules, every
// other form of the class comes from that one source:
//   - the PyMethodDef and PyGetSetDef tables and the type's slots (class_type<C>());
//   - the text signatures the interpreter shows: "name($self, a, b=None)\n--\n\n" before each
//     method's docstring, "Name(a, b=None)\n--\n\n" before the class's (from its constructor);
//   - the Signature that the argument matcher checks each call against, so that its messages
//     name "Class.method" and the parameters as declared;
//   - the type-stub records (ClassStubRegistration<C>) from which tools/stubgen.py writes
//     python/orlune_api.pyi.
// Texts are built at compile time into constant storage; the tables the type object points
// into are built on first use and never destroyed. Adding a parameter is one edit to its
// table row plus the line that converts it.
//
//   constexpr char kOpenDoc[] = "Open a data log";        // each docstring beside its function
//   constexpr Param kOpenParams[] = {{"path", "str"}, {"limit", "Optional[int]", none_default}};
//   PyObject* open_log(PyObject* self, Args a) {           // a[i]: the argument of kOpenParams[i]
//     std::string path;
//     std::uint32_t limit = 0;
//     if (!convert_c_string(a[0], &path) || !convert_optional(a[1], &limit)) return nullptr;
//     ...
//   }
//   constexpr MemberDecl kLogMembers[] = {
//       constructor(log_new, {}, "Create a log reader"),   // the stub's __new__ docstring
//       method("open", open_log, kOpenParams, nullptr, kOpenDoc),
//       property("is_open", get_is_open, "bool", "Check if a file is open"),
//       slot("__repr__", Py_tp_repr, log_repr, "str", "String representation"),
//   };
//   constexpr ClassDecl kLogClass = class_decl<NativeLog>("Log", "Reads logs", kLogMembers);
//   [[maybe_unused]] const ClassStubRegistration<kLogClass> kLogStubs;
//   PyTypeObject* log_type() { return class_type<kLogClass>(); }
//
// A module function is one MemberDecl made by function(); function_def<F>() is its PyMethodDef
// and FunctionStubRegistration<F> registers its stub record.
//
// What the interpreter and the stubs see from each kind of member:
//   constructor  tp_new, matching its parameters; the class's text signature; the stub's
//                __new__ (its doc is the stub's only: the class's docstring is the runtime one)
//   method       a PyMethodDef: METH_NOARGS for an implementation without Args, otherwise
//                METH_FASTCALL | METH_KEYWORDS; "$self" in its text signature
//   static_method  the same with METH_STATIC and without "$self"
//   property     a read-only PyGetSetDef with the docstring; the stub's @property
//   slot         a type slot (Py_tp_repr, Py_tp_richcompare, ...) under the stub's name for it;
//                its doc is the stub's only, as the interpreter documents its slots itself
//   function     a module-level PyMethodDef, text signature without "$module"
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "py_binding/args.h"
#include "py_binding/stub_registry.h"
#include "py_binding/types.h"

// Casts an adapter to the PyCFunction type a PyMethodDef stores.
#define ORL_PY_CFUNC(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

namespace orl::py {

// One parameter, positional-or-keyword: its name, its type as the stub writes it, and the text
// of its default (stub::none_default for the usual None), or nullptr when it is required.
// Required parameters come first.
using Param = stub::Arg;
using stub::none_default;

// The implementations, by calling convention.
using Unary = PyObject* (*)(PyObject* self);  // self is nullptr for static methods
using WithArgs = PyObject* (*)(PyObject* self, Args args);
using Construct = PyObject* (*)(PyTypeObject* type, Args args);
using Compare = PyObject* (*)(PyObject* self, PyObject* other, int op);

enum class MemberKind : std::uint8_t {
  Constructor,
  Method,
  StaticMethod,
  Property,
  Slot,
  Function
};

// One member of a class, or a module function. Made by the functions below; exactly one
// implementation is set.
struct MemberDecl {
  MemberKind kind;
  const char* name;
  Unary unary = nullptr;
  WithArgs with_args = nullptr;
  Construct construct = nullptr;
  Compare compare = nullptr;
  int slot = 0;  // slots: Py_tp_repr, Py_tp_iter, ...
  std::span<const Param> params = {};
  // The stub's type text: the return type (nullptr: None), or the property's type.
  const char* returns = nullptr;
  const char* doc = "";
};

namespace declare_internal {

constexpr MemberDecl member(MemberKind kind, const char* name, Unary body, const char* returns,
                            const char* doc) {
  return {.kind = kind, .name = name, .unary = body, .returns = returns, .doc = doc};
}
constexpr MemberDecl member(MemberKind kind, const char* name, WithArgs body,
                            std::span<const Param> params, const char* returns, const char* doc) {
  return {.kind = kind,
          .name = name,
          .with_args = body,
          .params = params,
          .returns = returns,
          .doc = doc};
}

}  // namespace declare_internal

constexpr MemberDecl constructor(Construct body, std::span<const Param> params,
                                 const char* stub_doc) {
  return {.kind = MemberKind::Constructor,
          .name = "__new__",
          .construct = body,
          .params = params,
          .doc = stub_doc};
}
constexpr MemberDecl method(const char* name, Unary body, const char* returns, const char* doc) {
  return declare_internal::member(MemberKind::Method, name, body, returns, doc);
}
constexpr MemberDecl method(const char* name, WithArgs body, std::span<const Param> params,
                            const char* returns, const char* doc) {
  return declare_internal::member(MemberKind::Method, name, body, params, returns, doc);
}
constexpr MemberDecl static_method(const char* name, Unary body, const char* returns,
                                   const char* doc) {
  return declare_internal::member(MemberKind::StaticMethod, name, body, returns, doc);
}
constexpr MemberDecl property(const char* name, Unary getter, const char* type, const char* doc) {
  return declare_internal::member(MemberKind::Property, name, getter, type, doc);
}
constexpr MemberDecl slot(const char* name, int slot_id, Unary body, const char* returns,
                          const char* stub_doc) {
  MemberDecl member = declare_internal::member(MemberKind::Slot, name, body, returns, stub_doc);
  member.slot = slot_id;
  return member;
}
constexpr MemberDecl slot(const char* name, int slot_id, Compare body,
                          std::span<const Param> params, const char* returns,
                          const char* stub_doc) {
  return {.kind = MemberKind::Slot,
          .name = name,
          .compare = body,
          .slot = slot_id,
          .params = params,
          .returns = returns,
          .doc = stub_doc};
}
constexpr MemberDecl function(const char* name, Unary body, const char* returns, const char* doc) {
  return declare_internal::member(MemberKind::Function, name, body, returns, doc);
}
constexpr MemberDecl function(const char* name, WithArgs body, std::span<const Param> params,
                              const char* returns, const char* doc) {
  return declare_internal::member(MemberKind::Function, name, body, params, returns, doc);
}

// One class holding a native value (see types.h).
struct ClassDecl {
  const char* name;
  const char* doc;
  int basicsize;
  destructor dealloc;
  std::span<const MemberDecl> members;
  // Constant instances the class holds (RecordStatus.OK): names, stub types, docstrings. The
  // class's own type function sets them.
  std::span<const stub::Property> class_attributes = {};
  // False: instances have no hash (the class defines == without a hash that goes with it).
  bool hashable = true;
};

template <typename T>
constexpr ClassDecl class_decl(const char* name, const char* doc,
                               std::span<const MemberDecl> members,
                               std::span<const stub::Property> class_attributes = {},
                               bool hashable = true) {
  return {name,
          doc,
          static_cast<int>(sizeof(Instance<T>)),
          &dealloc_instance<T>,
          members,
          class_attributes,
          hashable};
}

namespace declare_internal {

// ---- Texts, built at compile time ----

// Counts the characters it is given, and stores them when it has somewhere to.
class TextWriter {
 public:
  constexpr TextWriter() = default;
  constexpr explicit TextWriter(char* out) : out_(out) {}
  constexpr TextWriter& operator<<(std::string_view text) {
    for (const char c : text) {
      if (out_ != nullptr) out_[size_] = c;
      ++size_;
    }
    return *this;
  }
  constexpr std::size_t size() const { return size_; }

 private:
  char* out_ = nullptr;
  std::size_t size_ = 0;
};

// The NUL-terminated text that Write writes, in an array of just its size.
template <void (*Write)(TextWriter&)>
constexpr auto make_text() {
  constexpr std::size_t kSize = [] {
    TextWriter counter;
    Write(counter);
    return counter.size();
  }();
  std::array<char, kSize + 1> text{};
  TextWriter writer(text.data());
  Write(writer);
  return text;
}

// "name($self, a, b=None)": the parameter list as the interpreter's text signatures give it.
constexpr void write_signature(TextWriter& w, const char* name, bool with_self,
                               std::span<const Param> params) {
  w << name << "(";
  if (with_self) w << "$self";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (with_self || i > 0) w << ", ";
    w << params[i].name;
    if (params[i].default_text != nullptr) w << "=" << params[i].default_text;
  }
  w << ")";
}

constexpr std::size_t required_count(std::span<const Param> params) {
  std::size_t required = 0;
  while (required < params.size() && params[required].default_text == nullptr) ++required;
  return required;
}

constexpr bool required_first(std::span<const Param> params) {
  for (std::size_t i = required_count(params); i < params.size(); ++i) {
    if (params[i].default_text == nullptr) return false;
  }
  return true;
}

template <std::size_t N>
constexpr std::array<const char*, N> param_names(std::span<const Param> params) {
  std::array<const char*, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = params[i].name;
  return names;
}

// Where a member stands: its declaration and its owner's name (nullptr for a module function).
template <const ClassDecl& C, std::size_t I>
struct ClassMember {
  static constexpr const MemberDecl& kDecl = C.members[I];
  static constexpr const char* kOwner = C.name;
};
template <const MemberDecl& F>
struct ModuleFunction {
  static constexpr const MemberDecl& kDecl = F;
  static constexpr const char* kOwner = nullptr;
};

template <typename Site>
constexpr void write_call_name(TextWriter& w) {
  if constexpr (Site::kOwner != nullptr) w << Site::kOwner << ".";
  w << Site::kDecl.name;
}

template <typename Site>
constexpr void write_member_doc(TextWriter& w) {
  const MemberDecl& m = Site::kDecl;
  write_signature(w, m.name, m.kind == MemberKind::Method, m.params);
  w << "\n--\n\n" << m.doc;
}

// What the interpreter sees of one member: its internal doc and the Signature it is matched by.
template <typename Site>
struct MemberTexts {
  static constexpr const MemberDecl& kDecl = Site::kDecl;
  static_assert(required_first(kDecl.params), "required parameters must come first");
  static constexpr auto kDoc = make_text<&write_member_doc<Site>>();
  static constexpr auto kCallName = make_text<&write_call_name<Site>>();
  static constexpr auto kNames = param_names<kDecl.params.size()>(kDecl.params);
  static constexpr Signature kSignature{kCallName.data(), kNames, required_count(kDecl.params)};
  // Room for the matched arguments: at least one, so that the matcher always has an array.
  static constexpr std::size_t kRoom = kNames.size() > 0 ? kNames.size() : 1;
};

template <const ClassDecl& C>
constexpr void write_class_doc(TextWriter& w) {
  for (const MemberDecl& m : C.members) {
    if (m.kind != MemberKind::Constructor) continue;
    write_signature(w, C.name, false, m.params);
    w << "\n--\n\n";
  }
  w << C.doc;
}

// ---- Entry points ----

template <typename Site>
PyObject* call_with_args(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
  using Texts = MemberTexts<Site>;
  return guard([&]() -> PyObject* {
    std::array<PyObject*, Texts::kRoom> found;
    if (!match_arguments(Texts::kSignature, args, nargs, kwnames, found.data())) return nullptr;
    return Site::kDecl.with_args(self, Args(Texts::kSignature, found.data()));
  });
}

template <typename Site>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  using Texts = MemberTexts<Site>;
  return guard([&]() -> PyObject* {
    std::array<PyObject*, Texts::kRoom> found;
    if (!match_arguments(Texts::kSignature, args, kwargs, found.data())) return nullptr;
    return Site::kDecl.construct(type, Args(Texts::kSignature, found.data()));
  });
}

template <const ClassDecl& C>
PyObject* refuse_construction(PyTypeObject* /*type*/, PyObject* /*args*/,
                              PyObject* /*kwargs*/) noexcept {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", C.name);
  return nullptr;
}

template <typename Site>
PyMethodDef method_def() {
  constexpr const MemberDecl& m = Site::kDecl;
  constexpr int kStatic = m.kind == MemberKind::StaticMethod ? METH_STATIC : 0;
  if constexpr (m.unary != nullptr) {
    return {m.name, ORL_PY_CFUNC(method_noargs<m.unary>), METH_NOARGS | kStatic,
            MemberTexts<Site>::kDoc.data()};
  } else {
    static_assert(m.with_args != nullptr, "a method has an implementation");
    return {m.name, ORL_PY_CFUNC(call_with_args<Site>), METH_FASTCALL | METH_KEYWORDS | kStatic,
            MemberTexts<Site>::kDoc.data()};
  }
}

template <typename Site>
PyGetSetDef getset_def() {
  constexpr const MemberDecl& m = Site::kDecl;
  return {m.name, getter<m.unary>, nullptr, m.doc, nullptr};
}

template <typename Site>
PyType_Slot type_slot() {
  constexpr const MemberDecl& m = Site::kDecl;
  if constexpr (m.kind == MemberKind::Constructor) {
    return {Py_tp_new, reinterpret_cast<void*>(construct<Site>)};
  } else if constexpr (m.compare != nullptr) {
    return {m.slot, reinterpret_cast<void*>(compare_slot<m.compare>)};
  } else {
    return {m.slot, reinterpret_cast<void*>(unary_slot<m.unary>)};
  }
}

// ---- Tables ----

constexpr bool is_method(const MemberDecl& m) {
  return m.kind == MemberKind::Method || m.kind == MemberKind::StaticMethod;
}
constexpr bool is_property(const MemberDecl& m) { return m.kind == MemberKind::Property; }
constexpr bool is_slot(const MemberDecl& m) {
  return m.kind == MemberKind::Constructor || m.kind == MemberKind::Slot;
}
constexpr bool is_stub_method(const MemberDecl& m) { return !is_property(m); }

// The positions, in C's table, of the members that Keep selects.
template <const ClassDecl& C, bool (*Keep)(const MemberDecl&)>
struct Selected {
  static constexpr std::size_t kCount = [] {
    std::size_t count = 0;
    for (const MemberDecl& m : C.members) count += Keep(m) ? 1 : 0;
    return count;
  }();
  static constexpr std::array<std::size_t, kCount> kIndices = [] {
    std::array<std::size_t, kCount> indices{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < C.members.size(); ++i) {
      if (Keep(C.members[i])) indices[next++] = i;
    }
    return indices;
  }();
};

template <const ClassDecl& C, std::size_t... J>
std::array<PyMethodDef, sizeof...(J) + 1> method_defs(std::index_sequence<J...>) {
  using Methods = Selected<C, &is_method>;
  return {{method_def<ClassMember<C, Methods::kIndices[J]>>()...,
           PyMethodDef{nullptr, nullptr, 0, nullptr}}};
}

template <const ClassDecl& C, std::size_t... J>
std::array<PyGetSetDef, sizeof...(J) + 1> getset_defs(std::index_sequence<J...>) {
  using Properties = Selected<C, &is_property>;
  return {{getset_def<ClassMember<C, Properties::kIndices[J]>>()...,
           PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr}}};
}

template <const ClassDecl& C, std::size_t... J>
std::array<PyType_Slot, sizeof...(J)> member_slots(std::index_sequence<J...>) {
  using Slots = Selected<C, &is_slot>;
  return {{type_slot<ClassMember<C, Slots::kIndices[J]>>()...}};
}

constexpr stub::Method stub_method(const ClassDecl& c, const MemberDecl& m) {
  switch (m.kind) {
    case MemberKind::Constructor:
      return {"__new__", stub::MethodKind::Constructor, m.params, c.name, m.doc};
    case MemberKind::StaticMethod:
      return {m.name, stub::MethodKind::Static, m.params, m.returns, m.doc};
    default:
      return {m.name, stub::MethodKind::Instance, m.params, m.returns, m.doc};
  }
}

}  // namespace declare_internal

// The type object of class C, built on first use and kept for the process (a borrowed
// reference), or nullptr with the Python error set. Call with the interpreter lock held.
template <const ClassDecl& C>
PyTypeObject* class_type() {
  using namespace declare_internal;
  using Methods = Selected<C, &is_method>;
  using Properties = Selected<C, &is_property>;
  using Slots = Selected<C, &is_slot>;
  static constexpr auto kDoc = make_text<&write_class_doc<C>>();
  static constexpr bool kHasConstructor = [] {
    for (const MemberDecl& m : C.members) {
      if (m.kind == MemberKind::Constructor) return true;
    }
    return false;
  }();
  // The type object points into these tables for its whole life: built once, never destroyed.
  static auto methods = method_defs<C>(std::make_index_sequence<Methods::kCount>());
  static auto getsets = getset_defs<C>(std::make_index_sequence<Properties::kCount>());
  static auto slots = [] {
    const auto members = member_slots<C>(std::make_index_sequence<Slots::kCount>());
    // The members' slots, dealloc, at most four more, and the closing entry.
    std::array<PyType_Slot, Slots::kCount + 6> all{};
    std::size_t next = 0;
    for (const PyType_Slot& s : members) all[next++] = s;
    all[next++] = {Py_tp_dealloc, reinterpret_cast<void*>(C.dealloc)};
    // A class without a constructor of its own would inherit object's, which makes instances
    // whose native value was never built.
    if (!kHasConstructor) {
      all[next++] = {Py_tp_new, reinterpret_cast<void*>(refuse_construction<C>)};
    }
    if (!C.hashable) {
      all[next++] = {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)};
    }
    if (Methods::kCount > 0) all[next++] = {Py_tp_methods, methods.data()};
    if (Properties::kCount > 0) all[next++] = {Py_tp_getset, getsets.data()};
    all[next] = {0, nullptr};
    return all;
  }();
  static TypeCell cell;
  return cell.get(ClassSpec{C.name, kDoc.data(), C.basicsize, slots.data()});
}

// The PyMethodDef of module function F, for the module to add.
template <const MemberDecl& F>
PyMethodDef function_def() {
  static_assert(F.kind == MemberKind::Function);
  return declare_internal::method_def<declare_internal::ModuleFunction<F>>();
}

// The type-stub records of class C: the class, and its members in table order.
template <const ClassDecl& C>
struct ClassStubs {
  static constexpr auto kProperties = [] {
    using Properties = declare_internal::Selected<C, &declare_internal::is_property>;
    std::array<stub::Property, Properties::kCount> properties{};
    for (std::size_t j = 0; j < Properties::kCount; ++j) {
      const MemberDecl& m = C.members[Properties::kIndices[j]];
      properties[j] = {m.name, m.returns, m.doc};
    }
    return properties;
  }();
  static constexpr auto kMethods = [] {
    using Methods = declare_internal::Selected<C, &declare_internal::is_stub_method>;
    std::array<stub::Method, Methods::kCount> methods{};
    for (std::size_t j = 0; j < Methods::kCount; ++j) {
      methods[j] = declare_internal::stub_method(C, C.members[Methods::kIndices[j]]);
    }
    return methods;
  }();
  static constexpr stub::Record kClass = stub::class_record(C.name, C.doc);
  static constexpr stub::Record kMembers =
      stub::methods_record(C.name, C.class_attributes, kProperties, kMethods);
};

// Registers the stub records of class C when the library is loaded, the class record first.
// One namespace-scope object per class:
//   [[maybe_unused]] const ClassStubRegistration<kFrameClass> kFrameStubs;
template <const ClassDecl& C>
class ClassStubRegistration {
 public:
  ClassStubRegistration() noexcept {}

 private:
  stub::Registration class_{&ClassStubs<C>::kClass};
  stub::Registration members_{&ClassStubs<C>::kMembers};
};

// The type-stub record of module function F, and its registration at load time.
template <const MemberDecl& F>
struct FunctionStubs {
  static constexpr stub::Record kRecord = stub::function_record(F.name, F.params, F.returns, F.doc);
};
template <const MemberDecl& F>
class FunctionStubRegistration {
 public:
  FunctionStubRegistration() noexcept {}

 private:
  stub::Registration record_{&FunctionStubs<F>::kRecord};
};

}  // namespace orl::py
