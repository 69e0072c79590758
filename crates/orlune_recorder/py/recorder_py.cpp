#include "crates/orlune_recorder/py/recorder_py.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

constexpr char kStatusClassDoc[] = "Simple result status for recording operations";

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

PyObject* status_str(PyObject* self) {
  return PyUnicode_FromString(kStatusNames[status_slot(self)]);
}

PyObject* status_repr(PyObject* self) {
  return PyUnicode_FromString(kStatusReprs[status_slot(self)]);
}

// == compares values between two statuses and leaves every other pairing to Python (the
// other operand, then identity); != is the negation of Python's == on the same operands;
// statuses have no order.
constexpr Param kOtherParam[] = {{"other", "RecordStatus"}};
PyObject* status_richcompare(PyObject* self, PyObject* other, int op) {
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

// The instances the class holds, one per outcome: the attribute at position i holds i + 1.
constexpr stub::Property kStatusAttributes[] = {
    {"OK", "RecordStatus", "Frame recorded successfully, continue recording"},
    {"SPLIT", "RecordStatus", "Frame recorded, but file was split due to reaching limits"},
    {"STOP", "RecordStatus", "Recording limit reached, should stop recording"},
};
constexpr MemberDecl kStatusMembers[] = {
    slot("__eq__", Py_tp_richcompare, status_richcompare, kOtherParam, "bool", ""),
    slot("__str__", Py_tp_str, status_str, "str", ""),
    slot("__repr__", Py_tp_repr, status_repr, "str", ""),
};
// No constructor: statuses come from the recorder and the class attributes. No hash: equal statuses
// are distinct objects and there is no hash that goes with ==.
constexpr ClassDecl kStatusClass = class_decl<StatusValue>(
    "RecordStatus", kStatusClassDoc, kStatusMembers, kStatusAttributes, /*hashable=*/false);
[[maybe_unused]] const ClassStubRegistration<kStatusClass> kStatusStubs;

// ---- OrluneRecorder ----

// The state behind an OrluneRecorder object: the native recorder while the object is active,
// nothing once it is finalized (there is no way back). Dropping an active object drops the
// recorder, which flushes and closes its file without log lines.
using HeldRecorder = std::optional<rec::OrluneRecorder>;
using ReadBorrow = SharedBorrow<HeldRecorder>;
using WriteBorrow = ExclusiveBorrow<HeldRecorder>;

constexpr char kRecorderClassDoc[] =
    "Python wrapper for OrluneRecorder\nProvides interface for recording frames to disk with "
    "automatic file splitting";

// Raises OSError with `prefix` followed by the error's text.
PyObject* raise_prefixed(const char* prefix, const Error& error) {
  return raise_error(Error(fmt::format("{}{}", prefix, error.text())));
}

// An optional limit: absent when the argument was not given or is None.
template <typename T>
bool convert_limit(Argument argument, std::optional<T>* out) {
  if (argument.object == nullptr || argument.object == Py_None) return true;
  T value{};
  if (!convert(argument, &value)) return false;
  *out = value;
  return true;
}

// The stub's docstring of __new__; the class's own docstring is the runtime one.
constexpr char kNewDoc[] =
    "Create a new OrluneRecorder instance\n\nArgs:\n"
    "    output_path: Base path for output recording file(s)\n"
    "    timestamp_filename: Whether to add timestamp to filename (default: true)\n"
    "    frames_per_file: Maximum frames per file before splitting (None = no limit)\n"
    "    duration_per_file: Maximum seconds per file before splitting (None = no limit)\n"
    "    size_per_file_mb: Maximum MB per file before splitting (None = no limit)\n"
    "    max_total_frames: Maximum total frames across all files (None = no limit)\n"
    "    max_total_duration: Maximum total seconds across all files (None = no limit)\n"
    "    max_total_size_mb: Maximum total MB across all files (None = no limit)\n"
    "    buffer_size_mb: Frame buffer size in MB for writing (default: 4, advanced users only)";
constexpr Param kNewParams[] = {
    {"output_path", "str"},
    {"timestamp_filename", "Optional[bool]", none_default},
    {"frames_per_file", "Optional[int]", none_default},
    {"duration_per_file", "Optional[int]", none_default},
    {"size_per_file_mb", "Optional[int]", none_default},
    {"max_total_frames", "Optional[int]", none_default},
    {"max_total_duration", "Optional[int]", none_default},
    {"max_total_size_mb", "Optional[int]", none_default},
    {"buffer_size_mb", "Optional[int]", none_default},
};

PyObject* recorder_new(PyTypeObject* type, Args a) {
  std::string output_path;
  bool timestamp_filename = true;
  std::optional<std::uint32_t> frames_per_file;
  std::optional<std::uint64_t> duration_per_file;
  std::optional<std::uint64_t> size_per_file_mb;
  std::optional<std::uint32_t> max_total_frames;
  std::optional<std::uint64_t> max_total_duration;
  std::optional<std::uint64_t> max_total_size_mb;
  std::size_t buffer_size_mb = rec::kDefaultBufferSize / rec::kBytesPerMb;
  if (!convert_c_string(a[0], &output_path)) return nullptr;
  if (!convert_optional(a[1], &timestamp_filename) || !convert_limit(a[2], &frames_per_file) ||
      !convert_limit(a[3], &duration_per_file) || !convert_limit(a[4], &size_per_file_mb) ||
      !convert_limit(a[5], &max_total_frames) || !convert_limit(a[6], &max_total_duration) ||
      !convert_limit(a[7], &max_total_size_mb) || !convert_optional(a[8], &buffer_size_mb)) {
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

constexpr char kRecordFrameDoc[] =
    "Record a frame to disk\n\nArgs:\n    frame: OrluneFrame to record\n\nReturns:\n"
    "    RecordStatus indicating the result:\n"
    "    - RecordStatus.OK: Frame recorded successfully, continue recording\n"
    "    - RecordStatus.SPLIT: Frame recorded, but file was split due to limits\n"
    "    - RecordStatus.STOP: Recording limit reached, should stop recording";
constexpr Param kRecordFrameParams[] = {{"frame", "OrluneFrame"}};
PyObject* record_frame(PyObject* self, Args a) {
  WriteBorrow held(self);
  if (!held) return nullptr;
  // The frame is read in place: OrluneFrame objects never change, and the interpreter lock is
  // held until the frame is written.
  const OrluneFrameWrapper* frame = frame_from_python(a[0].object, a[0].param);
  if (frame == nullptr) return nullptr;
  if (!held->has_value()) return raise_error(Error("Recorder has already been finalized"));
  auto outcome = (*held)->record_frame(*frame);
  if (!outcome.ok()) return raise_prefixed("Failed to record frame: ", outcome.error());
  return new_status(static_cast<StatusValue>(outcome->code() + 1));
}

constexpr char kFinalizeDoc[] =
    "Finalize the recording and close all files\n\nThis should be called when recording is "
    "complete to ensure\nall data is written and files are properly closed.";
PyObject* finalize(PyObject* self) {
  WriteBorrow held(self);
  if (!held) return nullptr;
  if (!finalize_held(*held)) return nullptr;
  Py_RETURN_NONE;
}

constexpr char kEnterDoc[] = "Context manager entry";
PyObject* enter_context(PyObject* self) {
  ReadBorrow held(self);
  if (!held) return nullptr;
  return Py_NewRef(self);
}

constexpr char kExitDoc[] = "Context manager exit - ensures recording is finalized";
constexpr Param kExitParams[] = {
    {"_exc_type", "Optional[Any]"}, {"_exc_val", "Optional[Any]"}, {"_exc_tb", "Optional[Any]"}};
PyObject* exit_context(PyObject* self, Args /*ignored*/) {
  WriteBorrow held(self);
  if (!held) return nullptr;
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

constexpr char kFramesRecordedDoc[] = "Get the total number of frames recorded across all files";
PyObject* get_frames_recorded(PyObject* self) {
  ReadBorrow held(self);
  if (!held) return nullptr;
  return PyLong_FromUnsignedLong(held->has_value() ? (*held)->frames_recorded() : 0);
}

constexpr char kSplitCountDoc[] = "Get the number of files created (split count)";
PyObject* get_split_count(PyObject* self) {
  ReadBorrow held(self);
  if (!held) return nullptr;
  return PyLong_FromUnsignedLong(held->has_value() ? (*held)->split_count() : 0);
}

constexpr char kIsActiveDoc[] = "Check if the recorder is still active (not finalized)";
PyObject* get_is_active(PyObject* self) {
  ReadBorrow held(self);
  if (!held) return nullptr;
  return Py_NewRef(held->has_value() ? Py_True : Py_False);
}

constexpr MemberDecl kRecorderMembers[] = {
    constructor(recorder_new, kNewParams, kNewDoc),
    property("frames_recorded", get_frames_recorded, "int", kFramesRecordedDoc),
    property("split_count", get_split_count, "int", kSplitCountDoc),
    property("is_active", get_is_active, "bool", kIsActiveDoc),
    method("record_frame", record_frame, kRecordFrameParams, "RecordStatus", kRecordFrameDoc),
    method("finalize", finalize, nullptr, kFinalizeDoc),
    slot("__repr__", Py_tp_repr, recorder_repr, "str", "String representation"),
    method("__enter__", enter_context, "OrluneRecorder", kEnterDoc),
    method("__exit__", exit_context, kExitParams, "bool", kExitDoc),
};
constexpr ClassDecl kRecorderClass =
    class_decl<HeldRecorder>("OrluneRecorder", kRecorderClassDoc, kRecorderMembers);
[[maybe_unused]] const ClassStubRegistration<kRecorderClass> kRecorderStubs;

}  // namespace

PyTypeObject* orlune_recorder_type() { return class_type<kRecorderClass>(); }

PyTypeObject* record_status_type() {
  // Set once, together with the class: every access to RecordStatus.OK gives the same object.
  static bool attributes_set = false;
  PyTypeObject* type = class_type<kStatusClass>();
  if (type == nullptr || attributes_set) return type;
  const std::span<const stub::Property> attributes = kStatusClass.class_attributes;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    Ref status = Ref::steal(new_instance(type, static_cast<StatusValue>(i + 1)));
    if (!status) return nullptr;
    PyObject* holder = reinterpret_cast<PyObject*>(type);
    if (PyObject_SetAttrString(holder, attributes[i].name, status.get()) < 0) return nullptr;
  }
  attributes_set = true;
  return type;
}

}  // namespace orl::py
