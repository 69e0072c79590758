#include "crates/orlune_playback_base/py/playback_py.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/platform.h"
#include "crates/orlune_playback_base/orlune_playback_base.h"
#include "orlune-proto/capnp_wrappers/py/frame_py.h"
#include "py_binding/binding.h"

namespace orl::py {
namespace {

using Clock = std::chrono::steady_clock;

// The native state of one OrlunePlayback. `first_frame_ts_ns` and `start_instant` form the
// pacing state: both set (by the first frame handed out while a rate is given) or both clear
// (after construction, open and a loop rewind).
struct PyOrlunePlayback {
  std::optional<double> rate;
  std::optional<std::uint64_t> first_frame_ts_ns;
  // Behind a pointer because the reader is not movable and the object takes its state over
  // by moving it.
  std::unique_ptr<playback::OrlunePlaybackBase> playback;
  std::optional<Clock::time_point> start_instant;
  bool loopback = false;

  void clear_pacing() {
    first_frame_ts_ns.reset();
    start_instant.reset();
  }
};

using PlaybackInstance = Instance<PyOrlunePlayback>;

#define ORL_PLAYBACK_DOC \
  "Python wrapper for OrlunePlayback\nProvides simple frame-by-frame playback control"
#define ORL_OPEN_DOC "Open a file for playback\n\nArgs:\n    file_path: Path to the recording file"
#define ORL_RESET_DOC "Reset playback to the beginning of the file"
#define ORL_ENTER_DOC "Context manager entry"
#define ORL_IS_OPEN_DOC "Check if a file is currently open"
#define ORL_FRAME_INDEX_DOC "Get the current frame index"
#define ORL_FRAME_TIMESTAMP_DOC "Get the current frame timestamp in seconds"
#define ORL_RATE_DOC "Get playback rate"
#define ORL_LOOPBACK_DOC "Get loopback setting"

constexpr const char kClassDoc[] = ORL_PLAYBACK_DOC;
constexpr const char kInternalDoc[] =
    "OrlunePlayback(rate=None, loopback=None, filter_points=None)\n--\n\n" ORL_PLAYBACK_DOC;

// ---- Pacing ----

// How long to wait before reading the next frame: the recorded time of the last frame header
// read, counted from the first frame handed out and scaled by `rate`, less the time already
// passed since then. Nothing when that is not a finite, positive duration the clock can
// represent: a rate of 0 (an infinite or undefined target), a negative rate, NaN, infinity,
// or a rate so small that the wait would overflow, never blocks.
std::optional<Clock::duration> pacing_wait(const PyOrlunePlayback& state,
                                           std::uint64_t frame_ts_ns) {
  if (!state.rate || !state.first_frame_ts_ns || !state.start_instant) return std::nullopt;
  // Wrapping difference, read as signed: a frame stamped before the first one gives a
  // negative target and goes out at once.
  const auto recorded_ns = static_cast<std::int64_t>(frame_ts_ns - *state.first_frame_ts_ns);
  const double target = static_cast<double>(recorded_ns) / 1e9 / *state.rate;
  const double elapsed = std::chrono::duration<double>(Clock::now() - *state.start_instant).count();
  const double wait_ns = std::round((target - elapsed) * 1e9);
  constexpr double kLongestNs = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
  if (!std::isfinite(wait_ns) || wait_ns <= 0 || wait_ns >= kLongestNs) return std::nullopt;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(wait_ns)));
}

// Waits `wait` on the monotonic clock, keeping the interpreter lock, in slices short enough
// that a signal is handled within a fraction of a second: a recorded time far in the future
// (one damaged header) must not make the process deaf to Ctrl-C. False, with the exception of
// the signal's handler set, when the handler raised; the caller then returns without having
// read anything, so the pacing state holds for the next call.
bool paced_sleep(Clock::duration wait) {
  constexpr Clock::duration kSlice = std::chrono::milliseconds(50);
  const Clock::time_point until = Clock::now() + wait;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min(until - now, kSlice));
    if (PyErr_CheckSignals() != 0) return false;
  }
}

// ---- Constructor ----

constexpr const char* kNewParams[] = {"rate", "loopback", "filter_points"};
constexpr Signature kNewSignature{"OrlunePlayback.__new__", kNewParams, 0};

PyObject* playback_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* a[3];
  if (!match_arguments(kNewSignature, args, kwargs, a)) return nullptr;
  std::optional<double> rate;
  if (a[0] != nullptr && a[0] != Py_None) {
    double value = 0;
    if (!convert(a[0], "rate", &value)) return nullptr;
    rate = value;  // not checked: see pacing_wait
  }
  bool loopback = false;
  bool filter_points = true;
  if (!convert_optional(a[1], "loopback", &loopback) ||
      !convert_optional(a[2], "filter_points", &filter_points)) {
    return nullptr;
  }
  PyOrlunePlayback state;
  state.rate = rate;
  state.playback = std::make_unique<playback::OrlunePlaybackBase>(filter_points);
  state.loopback = loopback;
  return new_instance(type, std::move(state));
}

// ---- Methods ----

constexpr const char* kOpenParams[] = {"file_path"};
constexpr Signature kOpenSignature{"OrlunePlayback.open", kOpenParams, 1};

PyObject* open_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!match_arguments(kOpenSignature, args, nargs, kwnames, a)) return nullptr;
  std::string path;
  if (!convert_c_string(a[0], "file_path", &path)) return nullptr;
  ExclusiveBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  // Cleared whatever the outcome: after a failed open the old file plays on, paced afresh.
  state->clear_pacing();
  auto opened = state->playback->open_file(path);
  if (!opened.ok()) return raise_error(opened.error());
  Py_RETURN_NONE;
}

PyObject* reset_playback(PyObject* self) {
  ExclusiveBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  // The pacing state stays: frames whose scaled time has passed come at once.
  auto rewound = state->playback->reset();
  if (!rewound.ok()) return raise_error(rewound.error());
  Py_RETURN_NONE;
}

PyObject* enter_context(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return Py_NewRef(self);
}

constexpr const char* kExitParams[] = {"_exc_type", "_exc_val", "_exc_tb"};
constexpr Signature kExitSignature{"OrlunePlayback.__exit__", kExitParams, 3};

PyObject* exit_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!match_arguments(kExitSignature, args, nargs, kwnames, a)) return nullptr;
  ExclusiveBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  // Neither closes nor rewinds; an exception raised in the block propagates.
  Py_RETURN_FALSE;
}

// ---- Iterator ----

PyObject* iter_self(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return Py_NewRef(self);
}

void warn_skipped(const playback::FrameReadError& error) {
  const std::string line = fmt::format("Warning: Skipping invalid frame: {}\n", error.text());
  platform::write_stderr(line.data(), line.size());
}

// One frame per call. Invalid frames are skipped within the call; at the end of the file a
// looping playback rewinds once per call, so a file without a valid frame ends the iteration
// (returns nullptr with no exception set) instead of spinning.
PyObject* next_frame(PyObject* self) {
  ExclusiveBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  playback::OrlunePlaybackBase& reader = *state->playback;
  bool rewound = false;
  for (;;) {
    if (auto wait = pacing_wait(*state, reader.frame_timestamp_ns())) {
      if (!paced_sleep(*wait)) return nullptr;
    }
    const auto status = reader.next_frame();
    if (status.ok()) {
      if (state->rate && !state->first_frame_ts_ns) {
        state->first_frame_ts_ns = reader.frame_timestamp_ns();
        state->start_instant = Clock::now();
      }
      return frame_to_python(reader.frame());
    }
    const playback::FrameReadError& error = status.error();
    switch (error.kind()) {
      case playback::FrameReadError::Kind::InvalidFrame:
        warn_skipped(error);
        continue;
      case playback::FrameReadError::Kind::EndOfFile: {
        if (!state->loopback || rewound) return nullptr;
        auto reset = reader.reset();
        if (!reset.ok()) return raise_error(reset.error());
        state->clear_pacing();
        rewound = true;
        continue;
      }
      default:
        return raise_error(Error(fmt::format("Error: {}", error.debug_text())));
    }
  }
}

// ---- Properties and repr ----

PyObject* get_is_open(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return PyBool_FromLong(state->playback->is_open() ? 1 : 0);
}

PyObject* get_frame_index(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return PyLong_FromUnsignedLongLong(state->playback->frames_read());
}

PyObject* get_frame_timestamp(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return PyFloat_FromDouble(static_cast<double>(state->playback->frame_timestamp_ns()) / 1e9);
}

PyObject* get_rate(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  if (!state->rate) Py_RETURN_NONE;
  return PyFloat_FromDouble(*state->rate);
}

PyObject* get_loopback(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return PyBool_FromLong(state->loopback ? 1 : 0);
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

PyObject* playback_repr(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  const std::string rate = state->rate ? fmt::format("Some({})", rate_text(*state->rate)) : "None";
  const std::string text =
      fmt::format("OrlunePlayback(rate={}, loopback={}, filter_points={}, is_open={})", rate,
                  bool_text(state->loopback), bool_text(state->playback->filter_points()),
                  bool_text(state->playback->is_open()));
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyMethodDef kMethods[] = {
    {"open", ORL_PY_CFUNC(method_fastcall<open_file>), METH_FASTCALL | METH_KEYWORDS,
     "open($self, file_path)\n--\n\n" ORL_OPEN_DOC},
    {"reset", ORL_PY_CFUNC(method_noargs<reset_playback>), METH_NOARGS,
     "reset($self)\n--\n\n" ORL_RESET_DOC},
    {"__enter__", ORL_PY_CFUNC(method_noargs<enter_context>), METH_NOARGS,
     "__enter__($self)\n--\n\n" ORL_ENTER_DOC},
    {"__exit__", ORL_PY_CFUNC(method_fastcall<exit_context>), METH_FASTCALL | METH_KEYWORDS,
     "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSets[] = {
    {"is_open", getter<get_is_open>, nullptr, ORL_IS_OPEN_DOC, nullptr},
    {"frame_index", getter<get_frame_index>, nullptr, ORL_FRAME_INDEX_DOC, nullptr},
    {"frame_timestamp", getter<get_frame_timestamp>, nullptr, ORL_FRAME_TIMESTAMP_DOC, nullptr},
    {"rate", getter<get_rate>, nullptr, ORL_RATE_DOC, nullptr},
    {"loopback", getter<get_loopback>, nullptr, ORL_LOOPBACK_DOC, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(new_slot<playback_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PyOrlunePlayback>)},
    {Py_tp_repr, reinterpret_cast<void*>(unary_slot<playback_repr>)},
    {Py_tp_iter, reinterpret_cast<void*>(unary_slot<iter_self>)},
    {Py_tp_iternext, reinterpret_cast<void*>(unary_slot<next_frame>)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSets},
    {0, nullptr},
};

// ---- Type-stub records ----

namespace stub = ::orl::py::stub;

constexpr stub::Arg kStubNewArgs[] = {
    {"rate", "Optional[float]", stub::none_default},
    {"loopback", "Optional[bool]", stub::none_default},
    {"filter_points", "Optional[bool]", stub::none_default},
};
constexpr stub::Arg kStubOpenArgs[] = {{"file_path", "str"}};
constexpr stub::Arg kStubExitArgs[] = {
    {"_exc_type", "Optional[object]"},
    {"_exc_val", "Optional[object]"},
    {"_exc_tb", "Optional[object]"},
};

constexpr stub::Property kStubProperties[] = {
    {"is_open", "bool", ORL_IS_OPEN_DOC},
    {"frame_index", "int", ORL_FRAME_INDEX_DOC},
    {"frame_timestamp", "float", ORL_FRAME_TIMESTAMP_DOC},
    {"rate", "Optional[float]", ORL_RATE_DOC},
    {"loopback", "bool", ORL_LOOPBACK_DOC},
};

constexpr const char kStubNewDoc[] =
    "Create a new OrlunePlayback instance\n\nArgs:\n    rate: Playback rate (1.0 = real-time, "
    "None = as fast as possible, default: None)\n    loopback: Whether to loop when reaching "
    "the end of file (default: false)\n    filter_points: Whether to filter out invalid points "
    "during playback (default: true)";

constexpr stub::Method kStubMethods[] = {
    {"__new__", stub::MethodKind::Constructor, kStubNewArgs, "OrlunePlayback", kStubNewDoc},
    {"open", stub::MethodKind::Instance, kStubOpenArgs, nullptr, ORL_OPEN_DOC},
    {"reset", stub::MethodKind::Instance, {}, nullptr, ORL_RESET_DOC},
    {"__iter__",
     stub::MethodKind::Instance,
     {},
     "OrlunePlayback",
     "Python iterator support - returns self"},
    {"__next__", stub::MethodKind::Instance, {}, "Optional[OrluneFrame]", ""},
    {"__repr__", stub::MethodKind::Instance, {}, "str", "String representation"},
    {"__enter__", stub::MethodKind::Instance, {}, "OrlunePlayback", ORL_ENTER_DOC},
    {"__exit__", stub::MethodKind::Instance, kStubExitArgs, "bool", ""},
};

constexpr stub::Record kStubClass = stub::class_record("OrlunePlayback", kClassDoc);
constexpr stub::Record kStubMembers =
    stub::methods_record("OrlunePlayback", kStubProperties, kStubMethods);
ORL_STUB_REGISTER(kStubClass);
ORL_STUB_REGISTER(kStubMembers);

}  // namespace

std::string rate_text(double rate) {
  if (std::isnan(rate)) return "NaN";
  if (std::isinf(rate)) return rate > 0 ? "inf" : "-inf";
  char buffer[64];
  const double magnitude = std::fabs(rate);
  if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // Shortest digits in exponent form, written as "1.5e16" / "1e-5": no plus sign and no
  // leading zeros in the exponent.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  const auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  const auto first_digit = exponent.find_first_not_of('0');
  exponent = first_digit == std::string::npos ? "0" : exponent.substr(first_digit);
  return mantissa + "e" + sign + exponent;
}

PyTypeObject* orlune_playback_type() {
  static TypeCell cell;
  return cell.get(ClassSpec{"OrlunePlayback", kInternalDoc,
                            static_cast<int>(sizeof(PlaybackInstance)), kSlots});
}

}  // namespace orl::py
