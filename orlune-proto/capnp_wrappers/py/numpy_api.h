// NumPy's C array API, reached through the capsule NumPy publishes, without NumPy's headers
// and without needing NumPy to import the module. The entries used are addressed by their
// index in NumPy's API table, which NumPy keeps stable across its 1.x and 2.x releases.
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include <cstddef>
#include <string>

namespace orl::py {

class NumpyApi {
 public:
  // The API table, fetched on the first call in the process and kept: import numpy, read its
  // version, pick "numpy._core" (2.x and later) or "numpy.core" (1.x) and take the capsule
  // "_ARRAY_API" of its multiarray module. On failure raises ImportError "Failed to access
  // NumPy array API capsule: <the Python error>" and keeps nothing, so the next call tries
  // again. Call with the interpreter lock held.
  static const NumpyApi* get();

  // The core module the table came from ("numpy._core" or "numpy.core").
  const std::string& core_module() const { return core_module_; }

  // A new float32 array of shape (rows, columns) in C order over `data`, a buffer of
  // rows * columns floats allocated with std::malloc. The array takes the buffer over without
  // copying: its base is a one-dimensional array whose base is a capsule that frees the
  // buffer when the last array using it goes. On failure the buffer is freed and nullptr is
  // returned with the Python error set.
  PyObject* float32_matrix(float* data, std::size_t rows, std::size_t columns) const;

 private:
  NumpyApi(void** table, std::string core_module)
      : table_(table), core_module_(std::move(core_module)) {}
  void** table_;
  std::string core_module_;
};

}  // namespace orl::py
