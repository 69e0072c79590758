#include "orlune-proto/capnp_wrappers/py/numpy_api.h"

#include <cstdlib>
#include <string>

#include "py_binding/errors.h"
#include "py_binding/ref.h"

namespace orl::py {
namespace {

// Indices in NumPy's array API table and the few constants used with them.
constexpr int kArrayTypeIndex = 2;          // PyTypeObject PyArray_Type
constexpr int kDescrFromTypeIndex = 45;     // PyArray_Descr* (int type_num)
constexpr int kNewFromDescrIndex = 94;      // PyObject* (PyTypeObject*, PyArray_Descr*, int nd,
                                            //   npy_intp const* dims, npy_intp const* strides,
                                            //   void* data, int flags, PyObject* obj)
constexpr int kNewshapeIndex = 135;         // PyObject* (PyArrayObject*, PyArray_Dims*, NPY_ORDER)
constexpr int kSetBaseObjectIndex = 282;    // int (PyArrayObject*, PyObject* base), steals base
constexpr int kNpyFloat = 11;               // NPY_FLOAT
constexpr int kNpyArrayWriteable = 0x0400;  // NPY_ARRAY_WRITEABLE
constexpr int kNpyAnyOrder = -1;            // NPY_ANYORDER: the array's own order

using npy_intp = Py_intptr_t;
struct PyArrayDims {
  npy_intp* ptr;
  int len;
};
using DescrFromTypeFn = PyObject* (*)(int);
using NewFromDescrFn = PyObject* (*)(PyTypeObject*, PyObject*, int, const npy_intp*,
                                     const npy_intp*, void*, int, PyObject*);
using NewshapeFn = PyObject* (*)(PyObject*, PyArrayDims*, int);
using SetBaseObjectFn = int (*)(PyObject*, PyObject*);

constexpr const char* kCapsuleName = "orlune_api.array_buffer";

void free_buffer_capsule(PyObject* capsule) {
  std::free(PyCapsule_GetPointer(capsule, kCapsuleName));
}

// The lookup itself; nullptr with the Python error set on failure.
void** fetch_table(std::string* core_module) {
  Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
  if (!numpy) return nullptr;
  Ref version = Ref::steal(PyObject_GetAttrString(numpy.get(), "__version__"));
  if (!version) return nullptr;
  Ref lib = Ref::steal(PyImport_ImportModule("numpy.lib"));
  if (!lib) return nullptr;
  Ref numpy_version =
      Ref::steal(PyObject_CallMethod(lib.get(), "NumpyVersion", "O", version.get()));
  if (!numpy_version) return nullptr;
  Ref major = Ref::steal(PyObject_GetAttrString(numpy_version.get(), "major"));
  if (!major) return nullptr;
  const long major_number = PyLong_AsLong(major.get());
  if (major_number == -1 && PyErr_Occurred()) return nullptr;
  *core_module = major_number >= 2 ? "numpy._core" : "numpy.core";
  const std::string multiarray_name = *core_module + ".multiarray";
  Ref multiarray = Ref::steal(PyImport_ImportModule(multiarray_name.c_str()));
  if (!multiarray) return nullptr;
  Ref capsule = Ref::steal(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
  if (!capsule) return nullptr;
  if (!PyCapsule_CheckExact(capsule.get())) {
    PyErr_SetString(PyExc_TypeError, "_ARRAY_API is not a capsule");
    return nullptr;
  }
  void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
  if (table == nullptr) return nullptr;
  // The capsule's table lives in NumPy's extension module, which stays loaded for the rest
  // of the process once imported.
  return static_cast<void**>(table);
}

}  // namespace

const NumpyApi* NumpyApi::get() {
  // Written once, under the interpreter lock.
  static const NumpyApi* api = nullptr;
  if (api != nullptr) return api;
  std::string core_module;
  void** table = fetch_table(&core_module);
  if (table == nullptr) {
    // "Failed to access NumPy array API capsule: ModuleNotFoundError: No module named ..."
    raise_chained(PyExc_ImportError, "Failed to access NumPy array API capsule: ", true);
    return nullptr;
  }
  api = new NumpyApi(table, std::move(core_module));
  return api;
}

PyObject* NumpyApi::float32_matrix(float* data, std::size_t rows, std::size_t columns) const {
  Ref capsule = Ref::steal(PyCapsule_New(data, kCapsuleName, &free_buffer_capsule));
  if (!capsule) {
    std::free(data);
    return nullptr;
  }
  // From here on the capsule owns the buffer.
  auto descr_from_type = reinterpret_cast<DescrFromTypeFn>(table_[kDescrFromTypeIndex]);
  auto new_from_descr = reinterpret_cast<NewFromDescrFn>(table_[kNewFromDescrIndex]);
  auto set_base = reinterpret_cast<SetBaseObjectFn>(table_[kSetBaseObjectIndex]);
  auto newshape = reinterpret_cast<NewshapeFn>(table_[kNewshapeIndex]);
  auto* array_type = static_cast<PyTypeObject*>(table_[kArrayTypeIndex]);

  PyObject* descr = descr_from_type(kNpyFloat);
  if (descr == nullptr) return nullptr;
  npy_intp flat_dims[1] = {static_cast<npy_intp>(rows * columns)};
  // Steals the descriptor reference, also on failure.
  Ref flat = Ref::steal(
      new_from_descr(array_type, descr, 1, flat_dims, nullptr, data, kNpyArrayWriteable, nullptr));
  if (!flat) return nullptr;
  // Steals the capsule reference, also on failure.
  if (set_base(flat.get(), capsule.release()) < 0) return nullptr;
  npy_intp shape[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(columns)};
  PyArrayDims dims{shape, 2};
  return newshape(flat.get(), &dims, kNpyAnyOrder);
}

}  // namespace orl::py
