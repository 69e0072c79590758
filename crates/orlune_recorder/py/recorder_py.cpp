#include "crates/orlune_recorder/py/recorder_py.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "crates/orlune_recorder/orlune_recorder.h"
#include "crates/orlune_recorder/recorder_config.h"
#include "orlune-proto/capnp_wrappers/py/frame_py.h"
#include "py_binding/binding.h"

namespace orl::py {
namespace {

// ---- RecordStatus ----

// The state of a RecordStatus object: 1 (ok), 2 (split) or 3 (stop), the native outcome's
// code plus one. Objects never change after they are made.
using StatusValue = std::uint8_t;
using PyRecordStatus = Instance<StatusValue>;

constexpr const char kStatusClassDoc[] = "Simple result status for recording operations";

constexpr const char* kStatusNames[] = {"ok", "split", "stop"};
constexpr const char* kStatusReprs[] = {"RecordStatus.OK", "RecordStatus.SPLIT",
                                        "RecordStatus.STOP"};

std::size_t status_slot(PyObject* self) {
  const StatusValue value = value_of<StatusValue>(self);
  return value >= 1 && value <= 3 ? value - 1u : 0u;
}

PyObject* new_status(StatusValue value) {
  PyTypeObject* type = record_status_type();
  if (type == nullptr) return nullptr;
  return new_instance(type, StatusValue{value});
}

PyObject* status_new(PyTypeObject* /*type*/, PyObject* /*args*/, PyObject* /*kwargs*/) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for RecordStatus");
  return nullptr;
}

PyObject* status_str(PyObject* self) {
  return PyUnicode_FromString(kStatusNames[status_slot(self)]);
}

PyObject* status_repr(PyObject* self) {
  return PyUnicode_FromString(kStatusReprs[status_slot(self)]);
}

// == compares values between two statuses and leaves every other pairing to Python (the
// other operand, then identity); != is the negation of Python's == on the same operands;
// statuses have no order.
PyObject* status_richcompare_body(PyObject* self, PyObject* other, int op) {
  PyTypeObject* type = record_status_type();
  if (type == nullptr) return nullptr;
  const bool both = Py_TYPE(self) == type && Py_TYPE(other) == type;
  switch (op) {
    case Py_EQ:
      if (!both) Py_RETURN_NOTIMPLEMENTED;
      return Py_NewRef(value_of<StatusValue>(self) == value_of<StatusValue>(other) ? Py_True
                                                                                   : Py_False);
    case Py_NE: {
      Ref equal = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!equal) return nullptr;
      const int truth = PyObject_IsTrue(equal.get());
      if (truth < 0) return nullptr;
      return Py_NewRef(truth != 0 ? Py_False : Py_True);
    }
    default:
      Py_RETURN_NOTIMPLEMENTED;
  }
}

PyObject* status_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  return guard([&] { return status_richcompare_body(self, other, op); });
}

PyType_Slot kStatusSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(status_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<StatusValue>)},
    {Py_tp_str, reinterpret_cast<void*>(unary_slot<status_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(unary_slot<status_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(status_richcompare)},
    // Equal statuses are distinct objects and there is no hash that goes with ==.
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---- OrluneRecorder ----

// The state behind an OrluneRecorder object: the native recorder while the object is active,
// nothing once it is finalized (there is no way back). Dropping an active object drops the
// recorder, which flushes and closes its file without log lines.
using HeldRecorder = std::optional<rec::OrluneRecorder>;
using PyOrluneRecorder = Instance<HeldRecorder>;
using ReadBorrow = SharedBorrow<HeldRecorder>;
using WriteBorrow = ExclusiveBorrow<HeldRecorder>;

#define ORL_RECORDER_CLASS_DOC                                                     \
  "Python wrapper for OrluneRecorder\nProvides interface for recording frames to " \
  "disk with automatic file splitting"
#define ORL_RECORDER_SIGNATURE                                                            \
  "(output_path, timestamp_filename=None, frames_per_file=None, duration_per_file=None, " \
  "size_per_file_mb=None, max_total_frames=None, max_total_duration=None, "               \
  "max_total_size_mb=None, buffer_size_mb=None)"
#define ORL_RECORDER_NEW_DOC                                                             \
  "Create a new OrluneRecorder instance\n\nArgs:\n"                                      \
  "    output_path: Base path for output recording file(s)\n"                            \
  "    timestamp_filename: Whether to add timestamp to filename (default: true)\n"       \
  "    frames_per_file: Maximum frames per file before splitting (None = no limit)\n"    \
  "    duration_per_file: Maximum seconds per file before splitting (None = no limit)\n" \
  "    size_per_file_mb: Maximum MB per file before splitting (None = no limit)\n"       \
  "    max_total_frames: Maximum total frames across all files (None = no limit)\n"      \
  "    max_total_duration: Maximum total seconds across all files (None = no limit)\n"   \
  "    max_total_size_mb: Maximum total MB across all files (None = no limit)\n"         \
  "    buffer_size_mb: Frame buffer size in MB for writing (default: 4, advanced users only)"
#define ORL_RECORD_FRAME_DOC                                                        \
  "Record a frame to disk\n\nArgs:\n    frame: OrluneFrame to record\n\nReturns:\n" \
  "    RecordStatus indicating the result:\n"                                       \
  "    - RecordStatus.OK: Frame recorded successfully, continue recording\n"        \
  "    - RecordStatus.SPLIT: Frame recorded, but file was split due to limits\n"    \
  "    - RecordStatus.STOP: Recording limit reached, should stop recording"
#define ORL_FINALIZE_DOC                                                                \
  "Finalize the recording and close all files\n\nThis should be called when recording " \
  "is complete to ensure\nall data is written and files are properly closed."
#define ORL_ENTER_DOC "Context manager entry"
#define ORL_EXIT_DOC "Context manager exit - ensures recording is finalized"
#define ORL_FRAMES_RECORDED_DOC "Get the total number of frames recorded across all files"
#define ORL_SPLIT_COUNT_DOC "Get the number of files created (split count)"
#define ORL_IS_ACTIVE_DOC "Check if the recorder is still active (not finalized)"

constexpr const char kRecorderClassDoc[] = ORL_RECORDER_CLASS_DOC;
constexpr const char kRecorderInternalDoc[] =
    "OrluneRecorder" ORL_RECORDER_SIGNATURE "\n--\n\n" ORL_RECORDER_CLASS_DOC;

// Raises OSError with `prefix` followed by the error's text.
PyObject* raise_prefixed(const char* prefix, const Error& error) {
  return raise_error(Error(fmt::format("{}{}", prefix, error.text())));
}

// An optional limit: absent when the argument was not given or is None.
template <typename T>
bool convert_limit(PyObject* object, const char* param, std::optional<T>* out) {
  if (object == nullptr || object == Py_None) return true;
  T value{};
  if (!convert(object, param, &value)) return false;
  *out = value;
  return true;
}

constexpr const char* kNewParams[] = {
    "output_path",        "timestamp_filename", "frames_per_file",
    "duration_per_file",  "size_per_file_mb",   "max_total_frames",
    "max_total_duration", "max_total_size_mb",  "buffer_size_mb",
};
constexpr Signature kNewSignature{"OrluneRecorder.__new__", kNewParams, 1};

PyObject* recorder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* a[std::size(kNewParams)];
  if (!match_arguments(kNewSignature, args, kwargs, a)) return nullptr;

  std::string output_path;
  bool timestamp_filename = true;
  std::optional<std::uint32_t> frames_per_file;
  std::optional<std::uint64_t> duration_per_file;
  std::optional<std::uint64_t> size_per_file_mb;
  std::optional<std::uint32_t> max_total_frames;
  std::optional<std::uint64_t> max_total_duration;
  std::optional<std::uint64_t> max_total_size_mb;
  std::size_t buffer_size_mb = rec::kDefaultBufferSize / rec::kBytesPerMb;
  if (!convert_c_string(a[0], "output_path", &output_path)) return nullptr;
  if (!convert_optional(a[1], "timestamp_filename", &timestamp_filename) ||
      !convert_limit(a[2], "frames_per_file", &frames_per_file) ||
      !convert_limit(a[3], "duration_per_file", &duration_per_file) ||
      !convert_limit(a[4], "size_per_file_mb", &size_per_file_mb) ||
      !convert_limit(a[5], "max_total_frames", &max_total_frames) ||
      !convert_limit(a[6], "max_total_duration", &max_total_duration) ||
      !convert_limit(a[7], "max_total_size_mb", &max_total_size_mb) ||
      !convert_optional(a[8], "buffer_size_mb", &buffer_size_mb)) {
    return nullptr;
  }

  rec::RecorderConfig config;
  config.output_path = std::move(output_path);
  config.timestamp_filename = timestamp_filename;
  config.frames_per_file = frames_per_file;
  config.duration_per_file = duration_per_file;
  if (size_per_file_mb) config.size_per_file = rec::mb_to_bytes(*size_per_file_mb);
  config.max_total_frames = max_total_frames;
  config.max_total_duration = max_total_duration;
  if (max_total_size_mb) config.max_total_size = rec::mb_to_bytes(*max_total_size_mb);
  config.buffer_size = rec::mb_to_buffer_bytes(buffer_size_mb);

  // Validation logs every broken rule itself; Python sees only its summary line.
  if (auto valid = config.validate(); !valid.ok()) return raise_error(valid.error());
  auto recorder = rec::OrluneRecorder::create(std::move(config));
  if (!recorder.ok()) return raise_prefixed("Failed to create recorder: ", recorder.error());
  return new_instance(type, HeldRecorder(std::move(recorder).value()));
}

// Finalizes the recorder held in `held`, which is empty from the first step on, whatever
// follows. An empty slot is nothing to do. False with OSError set when finalization fails.
bool finalize_held(HeldRecorder& held) {
  HeldRecorder taken;
  taken.swap(held);
  if (!taken) return true;
  const Status done = std::move(*taken).finalize();
  if (!done.ok()) {
    raise_prefixed("Failed to finalize: ", done.error());
    return false;
  }
  return true;
}

constexpr const char* kFrameParam[] = {"frame"};
constexpr Signature kRecordFrameSignature{"OrluneRecorder.record_frame", kFrameParam, 1};

PyObject* record_frame(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  WriteBorrow held(self);
  if (!held) return nullptr;
  PyObject* found[1];
  if (!match_arguments(kRecordFrameSignature, args, nargs, kwnames, found)) return nullptr;
  // The frame is read in place: OrluneFrame objects never change, and the interpreter lock is
  // held until the frame is written.
  const OrluneFrameWrapper* frame = frame_from_python(found[0], "frame");
  if (frame == nullptr) return nullptr;
  if (!held->has_value()) return raise_error(Error("Recorder has already been finalized"));
  auto outcome = (*held)->record_frame(*frame);
  if (!outcome.ok()) return raise_prefixed("Failed to record frame: ", outcome.error());
  return new_status(static_cast<StatusValue>(outcome->code() + 1));
}

PyObject* finalize(PyObject* self) {
  WriteBorrow held(self);
  if (!held) return nullptr;
  if (!finalize_held(*held)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* enter_context(PyObject* self) {
  ReadBorrow held(self);
  if (!held) return nullptr;
  return Py_NewRef(self);
}

constexpr const char* kExitParams[] = {"_exc_type", "_exc_val", "_exc_tb"};
constexpr Signature kExitSignature{"OrluneRecorder.__exit__", kExitParams, 3};

PyObject* exit_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  WriteBorrow held(self);
  if (!held) return nullptr;
  PyObject* ignored[std::size(kExitParams)];
  if (!match_arguments(kExitSignature, args, nargs, kwnames, ignored)) return nullptr;
  // False: an exception raised inside the with-block goes on after the files are closed.
  if (!finalize_held(*held)) return nullptr;
  return Py_NewRef(Py_False);
}

PyObject* recorder_repr(PyObject* self) {
  ReadBorrow held(self);
  if (!held) return nullptr;
  const std::string text =
      held->has_value()
          ? fmt::format("OrluneRecorder(frames_recorded={}, split_count={}, active=true)",
                        (*held)->frames_recorded(), (*held)->split_count())
          : std::string("OrluneRecorder(active=false)");
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* get_frames_recorded(PyObject* self) {
  ReadBorrow held(self);
  if (!held) return nullptr;
  return PyLong_FromUnsignedLong(held->has_value() ? (*held)->frames_recorded() : 0);
}

PyObject* get_split_count(PyObject* self) {
  ReadBorrow held(self);
  if (!held) return nullptr;
  return PyLong_FromUnsignedLong(held->has_value() ? (*held)->split_count() : 0);
}

PyObject* get_is_active(PyObject* self) {
  ReadBorrow held(self);
  if (!held) return nullptr;
  return Py_NewRef(held->has_value() ? Py_True : Py_False);
}

PyMethodDef kRecorderMethods[] = {
    {"record_frame", ORL_PY_CFUNC(method_fastcall<record_frame>), METH_FASTCALL | METH_KEYWORDS,
     "record_frame($self, frame)\n--\n\n" ORL_RECORD_FRAME_DOC},
    {"finalize", ORL_PY_CFUNC(method_noargs<finalize>), METH_NOARGS,
     "finalize($self)\n--\n\n" ORL_FINALIZE_DOC},
    {"__enter__", ORL_PY_CFUNC(method_noargs<enter_context>), METH_NOARGS,
     "__enter__($self)\n--\n\n" ORL_ENTER_DOC},
    {"__exit__", ORL_PY_CFUNC(method_fastcall<exit_context>), METH_FASTCALL | METH_KEYWORDS,
     "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n" ORL_EXIT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kRecorderGetSets[] = {
    {"frames_recorded", getter<get_frames_recorded>, nullptr, ORL_FRAMES_RECORDED_DOC, nullptr},
    {"split_count", getter<get_split_count>, nullptr, ORL_SPLIT_COUNT_DOC, nullptr},
    {"is_active", getter<get_is_active>, nullptr, ORL_IS_ACTIVE_DOC, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kRecorderSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(new_slot<recorder_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<HeldRecorder>)},
    {Py_tp_repr, reinterpret_cast<void*>(unary_slot<recorder_repr>)},
    {Py_tp_methods, kRecorderMethods},
    {Py_tp_getset, kRecorderGetSets},
    {0, nullptr},
};

// ---- Type-stub records ----

namespace stub = ::orl::py::stub;

constexpr stub::Property kStubStatusAttributes[] = {
    {"OK", "RecordStatus", "Frame recorded successfully, continue recording"},
    {"SPLIT", "RecordStatus", "Frame recorded, but file was split due to reaching limits"},
    {"STOP", "RecordStatus", "Recording limit reached, should stop recording"},
};
constexpr stub::Arg kStubEqArgs[] = {{"other", "RecordStatus"}};
constexpr stub::Method kStubStatusMethods[] = {
    {"__eq__", stub::MethodKind::Instance, kStubEqArgs, "bool", ""},
    {"__str__", stub::MethodKind::Instance, {}, "str", ""},
    {"__repr__", stub::MethodKind::Instance, {}, "str", ""},
};

constexpr stub::Property kStubRecorderProperties[] = {
    {"frames_recorded", "int", ORL_FRAMES_RECORDED_DOC},
    {"split_count", "int", ORL_SPLIT_COUNT_DOC},
    {"is_active", "bool", ORL_IS_ACTIVE_DOC},
};
constexpr stub::Arg kStubNewArgs[] = {
    {"output_path", "str"},
    {"timestamp_filename", "Optional[bool]", stub::none_default},
    {"frames_per_file", "Optional[int]", stub::none_default},
    {"duration_per_file", "Optional[int]", stub::none_default},
    {"size_per_file_mb", "Optional[int]", stub::none_default},
    {"max_total_frames", "Optional[int]", stub::none_default},
    {"max_total_duration", "Optional[int]", stub::none_default},
    {"max_total_size_mb", "Optional[int]", stub::none_default},
    {"buffer_size_mb", "Optional[int]", stub::none_default},
};
constexpr stub::Arg kStubRecordFrameArgs[] = {{"frame", "OrluneFrame"}};
constexpr stub::Arg kStubExitArgs[] = {
    {"_exc_type", "Optional[Any]"}, {"_exc_val", "Optional[Any]"}, {"_exc_tb", "Optional[Any]"}};
constexpr stub::Method kStubRecorderMethods[] = {
    {"__new__", stub::MethodKind::Constructor, kStubNewArgs, "OrluneRecorder",
     ORL_RECORDER_NEW_DOC},
    {"record_frame", stub::MethodKind::Instance, kStubRecordFrameArgs, "RecordStatus",
     ORL_RECORD_FRAME_DOC},
    {"finalize", stub::MethodKind::Instance, {}, nullptr, ORL_FINALIZE_DOC},
    {"__repr__", stub::MethodKind::Instance, {}, "str", "String representation"},
    {"__enter__", stub::MethodKind::Instance, {}, "OrluneRecorder", ORL_ENTER_DOC},
    {"__exit__", stub::MethodKind::Instance, kStubExitArgs, "bool", ORL_EXIT_DOC},
};

constexpr stub::Record kStubStatusClass = stub::class_record("RecordStatus", kStatusClassDoc);
constexpr stub::Record kStubRecorderClass = stub::class_record("OrluneRecorder", kRecorderClassDoc);
constexpr stub::Record kStubStatusMembers =
    stub::methods_record("RecordStatus", kStubStatusAttributes, {}, kStubStatusMethods);
constexpr stub::Record kStubRecorderMembers =
    stub::methods_record("OrluneRecorder", kStubRecorderProperties, kStubRecorderMethods);
ORL_STUB_REGISTER(kStubStatusClass);
ORL_STUB_REGISTER(kStubRecorderClass);
ORL_STUB_REGISTER(kStubStatusMembers);
ORL_STUB_REGISTER(kStubRecorderMembers);

}  // namespace

PyTypeObject* orlune_recorder_type() {
  static TypeCell cell;
  return cell.get(ClassSpec{"OrluneRecorder", kRecorderInternalDoc,
                            static_cast<int>(sizeof(PyOrluneRecorder)), kRecorderSlots});
}

PyTypeObject* record_status_type() {
  static TypeCell cell;
  // Set once, together with the class: every access to RecordStatus.OK gives the same object.
  static bool attributes_set = false;
  PyTypeObject* type = cell.get(ClassSpec{"RecordStatus", kStatusClassDoc,
                                          static_cast<int>(sizeof(PyRecordStatus)), kStatusSlots});
  if (type == nullptr || attributes_set) return type;
  constexpr const char* kAttributes[] = {"OK", "SPLIT", "STOP"};
  for (std::size_t i = 0; i < std::size(kAttributes); ++i) {
    Ref status = Ref::steal(new_instance(type, static_cast<StatusValue>(i + 1)));
    if (!status) return nullptr;
    if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), kAttributes[i], status.get()) <
        0) {
      return nullptr;
    }
  }
  attributes_set = true;
  return type;
}

}  // namespace orl::py
