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
#include "base/saturating_clock.h"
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

constexpr char kClassDoc[] =
    "Python wrapper for OrlunePlayback\nProvides simple frame-by-frame playback control";

// ---- Pacing ----

// How long to wait before reading the next frame: the recorded time of the last frame header
// read, counted from the first frame handed out and scaled by `rate`, less the time already
// passed since then. Nothing when no wait is due, and when the rate gives no usable target: a
// rate of 0 (an infinite or undefined target), a negative rate, NaN or infinity never blocks.
// Any positive finite rate paces, however small: a wait longer than the clock can count (the
// scaled time overflows) is the longest wait it can count, never none.
std::optional<Clock::duration> pacing_wait(const PyOrlunePlayback& state,
                                           std::uint64_t frame_ts_ns) {
  if (!state.rate || !state.first_frame_ts_ns || !state.start_instant) return std::nullopt;
  const double rate = *state.rate;
  if (!(rate > 0) || !std::isfinite(rate)) return std::nullopt;
  // Wrapping difference, read as signed: a frame stamped before the first one gives a
  // negative target and goes out at once.
  const auto recorded_ns = static_cast<std::int64_t>(frame_ts_ns - *state.first_frame_ts_ns);
  const double target = static_cast<double>(recorded_ns) / 1e9 / rate;  // may be +-infinity
  const double elapsed = std::chrono::duration<double>(Clock::now() - *state.start_instant).count();
  const double wait_ns = std::round((target - elapsed) * 1e9);
  if (!(wait_ns > 0)) return std::nullopt;
  return saturating_duration_ns(wait_ns);
}

// Waits `wait` on the monotonic clock, keeping the interpreter lock, in slices short enough
// that a signal is handled within a fraction of a second: a recorded time far in the future
// (one damaged header, a tiny rate) must not make the process deaf to Ctrl-C. False, with the
// exception of the signal's handler set, when the handler raised; the caller then returns
// without having read anything, so the pacing state holds for the next call.
bool paced_sleep(Clock::duration wait) {
  constexpr Clock::duration kSlice = std::chrono::milliseconds(50);
  const Clock::time_point start = Clock::now();
  // The end of the wait, or the clock's last instant when the wait reaches past it.
  const Clock::time_point until = saturating_add(start, wait);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min(until - now, kSlice));
    if (PyErr_CheckSignals() != 0) return false;
  }
}

// ---- Constructor ----

// The stub's docstring of __new__; the class's own docstring is the runtime one.
constexpr char kNewDoc[] =
    "Create a new OrlunePlayback instance\n\nArgs:\n    rate: Playback rate (1.0 = real-time, "
    "None = as fast as possible, default: None)\n    loopback: Whether to loop when reaching "
    "the end of file (default: false)\n    filter_points: Whether to filter out invalid points "
    "during playback (default: true)";
constexpr Param kNewParams[] = {
    {"rate", "Optional[float]", none_default},
    {"loopback", "Optional[bool]", none_default},
    {"filter_points", "Optional[bool]", none_default},
};

PyObject* playback_new(PyTypeObject* type, Args a) {
  std::optional<double> rate;
  if (a[0].object != nullptr && a[0].object != Py_None) {
    double value = 0;
    if (!convert(a[0], &value)) return nullptr;
    rate = value;  // not checked: see pacing_wait
  }
  bool loopback = false;
  bool filter_points = true;
  if (!convert_optional(a[1], &loopback) || !convert_optional(a[2], &filter_points)) {
    return nullptr;
  }
  PyOrlunePlayback state;
  state.rate = rate;
  state.playback = std::make_unique<playback::OrlunePlaybackBase>(filter_points);
  state.loopback = loopback;
  return new_instance(type, std::move(state));
}

// ---- Methods ----

constexpr char kOpenDoc[] =
    "Open a file for playback\n\nArgs:\n    file_path: Path to the recording file";
constexpr Param kOpenParams[] = {{"file_path", "str"}};
PyObject* open_file(PyObject* self, Args a) {
  std::string path;
  if (!convert_c_string(a[0], &path)) return nullptr;
  ExclusiveBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  // Cleared whatever the outcome: after a failed open the old file plays on, paced afresh.
  state->clear_pacing();
  auto opened = state->playback->open_file(path);
  if (!opened.ok()) return raise_error(opened.error());
  Py_RETURN_NONE;
}

constexpr char kResetDoc[] = "Reset playback to the beginning of the file";
PyObject* reset_playback(PyObject* self) {
  ExclusiveBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  // The pacing state stays: frames whose scaled time has passed come at once.
  auto rewound = state->playback->reset();
  if (!rewound.ok()) return raise_error(rewound.error());
  Py_RETURN_NONE;
}

constexpr char kEnterDoc[] = "Context manager entry";
PyObject* enter_context(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return Py_NewRef(self);
}

constexpr Param kExitParams[] = {
    {"_exc_type", "Optional[object]"},
    {"_exc_val", "Optional[object]"},
    {"_exc_tb", "Optional[object]"},
};
PyObject* exit_context(PyObject* self, Args /*ignored*/) {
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

constexpr char kIsOpenDoc[] = "Check if a file is currently open";
PyObject* get_is_open(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return PyBool_FromLong(state->playback->is_open() ? 1 : 0);
}

constexpr char kFrameIndexDoc[] = "Get the current frame index";
PyObject* get_frame_index(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return PyLong_FromUnsignedLongLong(state->playback->frames_read());
}

constexpr char kFrameTimestampDoc[] = "Get the current frame timestamp in seconds";
PyObject* get_frame_timestamp(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  return PyFloat_FromDouble(static_cast<double>(state->playback->frame_timestamp_ns()) / 1e9);
}

constexpr char kRateDoc[] = "Get playback rate";
PyObject* get_rate(PyObject* self) {
  SharedBorrow<PyOrlunePlayback> state(self);
  if (!state) return nullptr;
  if (!state->rate) Py_RETURN_NONE;
  return PyFloat_FromDouble(*state->rate);
}

constexpr char kLoopbackDoc[] = "Get loopback setting";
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

// ---- The class ----

constexpr MemberDecl kPlaybackMembers[] = {
    constructor(playback_new, kNewParams, kNewDoc),
    property("is_open", get_is_open, "bool", kIsOpenDoc),
    property("frame_index", get_frame_index, "int", kFrameIndexDoc),
    property("frame_timestamp", get_frame_timestamp, "float", kFrameTimestampDoc),
    property("rate", get_rate, "Optional[float]", kRateDoc),
    property("loopback", get_loopback, "bool", kLoopbackDoc),
    method("open", open_file, kOpenParams, nullptr, kOpenDoc),
    method("reset", reset_playback, nullptr, kResetDoc),
    slot("__iter__", Py_tp_iter, iter_self, "OrlunePlayback",
         "Python iterator support - returns self"),
    slot("__next__", Py_tp_iternext, next_frame, "Optional[OrluneFrame]", ""),
    slot("__repr__", Py_tp_repr, playback_repr, "str", "String representation"),
    method("__enter__", enter_context, "OrlunePlayback", kEnterDoc),
    method("__exit__", exit_context, kExitParams, "bool", ""),
};
constexpr ClassDecl kPlaybackClass =
    class_decl<PyOrlunePlayback>("OrlunePlayback", kClassDoc, kPlaybackMembers);
[[maybe_unused]] const ClassStubRegistration<kPlaybackClass> kPlaybackStubs;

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

PyTypeObject* orlune_playback_type() { return class_type<kPlaybackClass>(); }

}  // namespace orl::py
