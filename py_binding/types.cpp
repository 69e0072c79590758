#include "py_binding/types.h"

#include <string>
#include <vector>

namespace orl::py {

PyTypeObject* TypeCell::get(const ClassSpec& spec) {
  if (type_ != nullptr) return type_;
  return guard_as<PyTypeObject*>(nullptr, [&]() -> PyTypeObject* {
    std::vector<PyType_Slot> slots;
    for (PyType_Slot* s = spec.slots; s->slot != 0; ++s) slots.push_back(*s);
    slots.push_back({Py_tp_doc, const_cast<char*>(spec.internal_doc)});
    slots.push_back({0, nullptr});
    // The type may keep a pointer to the name for its whole life (CPython before 3.12 does):
    // the text is the cell's own, and the cell, like the type, lives for the process.
    qualified_name_ = std::string("builtins.") + spec.name;
    PyType_Spec type_spec{};
    type_spec.name = qualified_name_.c_str();
    type_spec.basicsize = spec.basicsize;
    type_spec.itemsize = 0;
    // No Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
    type_spec.flags = Py_TPFLAGS_DEFAULT;
    type_spec.slots = slots.data();
    PyObject* type = PyType_FromSpec(&type_spec);
    if (type == nullptr) return nullptr;
    auto* type_object = reinterpret_cast<PyTypeObject*>(type);
    if (!compat::keep_type_text_signature(type_object, spec.internal_doc)) {
      Py_DECREF(type);
      return nullptr;
    }
    type_ = type_object;  // the cell's reference, kept for the process
    return type_;
  });
}

}  // namespace orl::py
