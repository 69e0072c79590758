/*
 * Makes the logger installer callable from Python as init_orlune_logging. A failed or throwing
 * installation becomes a RuntimeError with a fixed message, and a successful one returns None. The
 * function is declared once with its signature text and docstring. That declaration feeds both a
 * stub registration object and the exported PyMethodDef.
 */
#include "logging_utils/py/init_logging_py.h"

#include "logging_utils/logger.h"
#include "py_binding/binding.h"

namespace orl::py {
namespace {

constexpr char kInitOrluneLoggingDoc[] =
    "Initialize Orlune logging system from Python\n"
    "\n"
    "Sets up logging to standard error with INFO as the default level. The ORLUNE_LOG\n"
    "environment variable is honoured for custom configuration.\n"
    "\n"
    "The logging system supports multiple levels:\n"
    "- TRACE: Very detailed diagnostic information for fine-grained debugging\n"
    "- DEBUG: Detailed diagnostic information\n"
    "- INFO: General informational messages (default)\n"
    "- WARN: Warning messages for potentially harmful situations\n"
    "- ERROR: Error messages for failures\n"
    "\n"
    "This function should be called only once, typically during application startup.\n"
    "\n"
    "Environment Variables:\n"
    "    ORLUNE_LOG: Sets the log level. Values:\n"
    "        - trace (most verbose)\n"
    "        - debug\n"
    "        - info (default)\n"
    "        - warn\n"
    "        - error\n"
    "        - off (all logging disabled)\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If logging has already been initialized";

PyObject* init_orlune_logging(PyObject* /*module*/) {
  bool installed = false;
  try {
    // Only ok() is kept; the Status error text is not passed on to Python.
    installed = log::orlune_log_init().ok();
  } catch (...) {
    // Any failure of the installation reads as "already initialized" to Python callers.
    installed = false;
  }
  if (!installed) {
    PyErr_SetString(PyExc_RuntimeError,
                    "Logging has already been initialized. Call init_logging() only once.");
    // Returning nullptr with an error set is how the CPython API raises the exception.
    return nullptr;
  }
  Py_RETURN_NONE;
}

constexpr MemberDecl kInitOrluneLogging =
    function("init_orlune_logging", init_orlune_logging, "None", kInitOrluneLoggingDoc);
// Marked [[maybe_unused]] because nothing refers to the object by name.
[[maybe_unused]] const FunctionStubRegistration<kInitOrluneLogging> kInitOrluneLoggingStubs;

}  // namespace

PyMethodDef kInitOrluneLoggingDef = function_def<kInitOrluneLogging>();

}  // namespace orl::py
