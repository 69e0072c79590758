"""OrlunePlayback: reading data logs frame by frame, pacing, looping, skipping invalid frames,
its errors, properties and text form. The files are written byte by byte (tools/datalog_writer.py)."""
import ctypes
import os
import pathlib
import selectors
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import orlune_api
from orlune_api import OrlunePlayback

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
import datalog_writer as dl  # noqa: E402

T0 = 1_700_000_000


def frame_body(index, n_points=32, drop_reason=dl.DROP_VALID, message_type=dl.MESSAGE_ORLUNE_FRAME):
    return dl.encode_frame(
        frame_index=index, seconds=T0, nanoseconds=index,
        points=dl.make_points(n_points, drop_reason), message_type=message_type,
    )


def write(tmp_path, frames, name="rec.bin", **kw):
    path = tmp_path / name
    dl.write_log(path, frames, **kw)
    return str(path)


def valid_frames(count, step_ns=100_000_000, start_index=0):
    """`count` valid frames whose headers are `step_ns` apart."""
    out = []
    for i in range(count):
        ns = i * step_ns
        out.append((T0 + ns // 1_000_000_000, ns % 1_000_000_000, frame_body(start_index + i)))
    return out


def invalid_content(i):
    """A frame whose content says PointGroup: skipped with a warning."""
    return (T0, i, frame_body(i, message_type=dl.MESSAGE_POINT_GROUP))


def run_playback_child(child, path, body, **kwargs):
    code = textwrap.dedent(
        f"""
        import orlune_api
        pb = orlune_api.OrlunePlayback({', '.join(f'{k}={v!r}' for k, v in kwargs.items())})
        pb.open({path!r})
        """
    ) + textwrap.dedent(body)
    return child(code)


# ---- Construction, properties, text form ----

def test_new_object_state():
    pb = OrlunePlayback()
    assert (pb.is_open, pb.frame_index, pb.frame_timestamp, pb.rate, pb.loopback) == (
        False, 0, 0.0, None, False)
    assert repr(pb) == "OrlunePlayback(rate=None, loopback=false, filter_points=true, is_open=false)"


@pytest.mark.parametrize(
    "rate,text",
    [
        (2, "Some(2.0)"),
        (0.25, "Some(0.25)"),
        (0.1, "Some(0.1)"),
        (0.0, "Some(0.0)"),
        (-1.5, "Some(-1.5)"),
        (0.0001, "Some(0.0001)"),
        (1e-5, "Some(1e-5)"),
        (1e16, "Some(1e16)"),
        (1.5e16, "Some(1.5e16)"),
        (123456789.0, "Some(123456789.0)"),
        (float("nan"), "Some(NaN)"),
        (float("inf"), "Some(inf)"),
        (float("-inf"), "Some(-inf)"),
    ],
)
def test_repr_rate(rate, text):
    pb = OrlunePlayback(rate, True, False)
    assert repr(pb) == f"OrlunePlayback(rate={text}, loopback=true, filter_points=false, is_open=false)"


def test_keywords_and_none_are_defaults():
    pb = OrlunePlayback(rate=None, loopback=None, filter_points=None)
    assert repr(pb) == repr(OrlunePlayback())
    assert OrlunePlayback(rate=3).rate == 3.0
    assert OrlunePlayback(loopback=np.bool_(True)).loopback is True


@pytest.mark.parametrize(
    "kwargs,param",
    [
        ({"rate": "fast"}, "rate"),
        ({"loopback": 1}, "loopback"),
        ({"filter_points": 0}, "filter_points"),
        ({"loopback": "yes"}, "loopback"),
    ],
)
def test_constructor_type_errors_name_the_parameter(kwargs, param):
    with pytest.raises(TypeError, match=rf"^argument '{param}': "):
        OrlunePlayback(**kwargs)


def test_constructor_argument_matching():
    with pytest.raises(TypeError, match="unexpected keyword argument 'speed'"):
        OrlunePlayback(speed=1)
    with pytest.raises(TypeError):
        OrlunePlayback(1, True, True, 4)


def test_open_takes_only_str(tmp_path):
    path = write(tmp_path, valid_frames(1))
    pb = OrlunePlayback()
    with pytest.raises(TypeError, match=r"^argument 'file_path': "):
        pb.open(pathlib.Path(path))
    with pytest.raises(TypeError):
        pb.open()
    pb.open(file_path=path)
    assert pb.is_open


def test_open_refuses_a_path_with_a_nul(tmp_path):
    # A NUL would end the path the operating system sees: "a.bin\0.evil" would open a.bin.
    path = write(tmp_path, valid_frames(3, step_ns=10_000_000))
    pb = OrlunePlayback(rate=1.0)
    pb.open(path)
    assert next(pb).frame_index == 0
    assert next(pb).frame_index == 1
    with pytest.raises(ValueError, match=r"^argument 'file_path': embedded null character$"):
        pb.open(path + "\0.evil")
    # Nothing changed: the same file, position and pacing (the third frame still waits for
    # the second's recorded time, 10 ms after the first).
    assert pb.is_open and pb.frame_index == 2
    assert next(pb).frame_index == 2


def test_properties_are_read_only():
    pb = OrlunePlayback()
    for name in ("is_open", "frame_index", "frame_timestamp", "rate", "loopback"):
        with pytest.raises(AttributeError):
            setattr(pb, name, 1)


def test_docstrings_and_signatures():
    assert OrlunePlayback.__doc__ == (
        "Python wrapper for OrlunePlayback\nProvides simple frame-by-frame playback control")
    assert OrlunePlayback.__text_signature__ == "(rate=None, loopback=None, filter_points=None)"
    assert OrlunePlayback.open.__text_signature__ == "($self, file_path)"
    assert OrlunePlayback.open.__doc__ == (
        "Open a file for playback\n\nArgs:\n    file_path: Path to the recording file")
    assert OrlunePlayback.reset.__doc__ == "Reset playback to the beginning of the file"
    assert OrlunePlayback.__enter__.__doc__ == "Context manager entry"
    assert OrlunePlayback.__exit__.__text_signature__ == "($self, _exc_type, _exc_val, _exc_tb)"
    assert OrlunePlayback.is_open.__doc__ == "Check if a file is currently open"
    assert OrlunePlayback.frame_timestamp.__doc__ == "Get the current frame timestamp in seconds"
    assert OrlunePlayback.__module__ == "builtins"
    with pytest.raises(TypeError):
        type("Sub", (OrlunePlayback,), {})


# ---- Reading ----

def test_frames_in_order_with_index_and_timestamp(tmp_path):
    path = write(tmp_path, valid_frames(3))
    pb = OrlunePlayback()
    pb.open(path)
    assert pb.is_open and pb.frame_index == 0 and pb.frame_timestamp == 0.0
    seen = []
    for frame in pb:
        assert isinstance(frame, orlune_api.OrluneFrame)
        seen.append((frame.frame_index, frame.n_points, pb.frame_index, pb.frame_timestamp))
    assert seen == [
        (0, 32, 1, pytest.approx(T0 + 0.0)),
        (1, 32, 2, pytest.approx(T0 + 0.1)),
        (2, 32, 3, pytest.approx(T0 + 0.2)),
    ]
    # At the end it stays at the end.
    with pytest.raises(StopIteration):
        next(pb)
    assert pb.frame_index == 3


def test_frames_are_independent_copies(tmp_path):
    path = write(tmp_path, valid_frames(2))
    pb = OrlunePlayback()
    pb.open(path)
    first, second = next(pb), next(pb)
    assert (first.frame_index, second.frame_index) == (0, 1)
    np.testing.assert_array_equal(first.xyz(), dl.make_points(32)[["x", "y", "z"]].tolist())


@pytest.mark.parametrize("filter_points,expected", [(None, 5), (True, 5), (False, 32)])
def test_filter_points(tmp_path, filter_points, expected):
    drops = np.full(32, 3, dtype=np.uint16)
    kept = [1, 4, 9, 20, 31]
    drops[kept] = dl.DROP_VALID
    body = dl.encode_frame(points=dl.make_points(32, drops))
    path = write(tmp_path, [(T0, 0, body)])
    pb = OrlunePlayback(filter_points=filter_points)
    pb.open(path)
    frame = next(pb)
    assert frame.n_points == expected
    if expected == 5:
        np.testing.assert_array_equal(frame.xyz()[:, 0], dl.make_points(32)["x"][kept])


def test_reset_rewinds(tmp_path):
    path = write(tmp_path, valid_frames(3))
    pb = OrlunePlayback()
    pb.open(path)
    assert [f.frame_index for f in (next(pb), next(pb))] == [0, 1]
    assert pb.reset() is None
    assert pb.frame_index == 0
    assert pytest.approx(T0 + 0.1) == pb.frame_timestamp  # the last header read stays
    assert [f.frame_index for f in pb] == [0, 1, 2]


def test_loopback_returns_to_the_first_frame(tmp_path):
    path = write(tmp_path, valid_frames(3))
    pb = OrlunePlayback(loopback=True)
    pb.open(path)
    indices = [next(pb).frame_index for _ in range(7)]
    assert indices == [0, 1, 2, 0, 1, 2, 0]
    assert pb.frame_index == 1


def test_loopback_over_a_file_without_frames_ends(tmp_path):
    path = write(tmp_path, [])
    assert os.path.getsize(path) == dl.PREAMBLE_SIZE
    pb = OrlunePlayback(loopback=True)
    pb.open(path)
    assert list(pb) == []
    assert list(pb) == []


def test_second_file_keeps_the_last_header_until_read(tmp_path):
    first = write(tmp_path, valid_frames(2), "a.bin")
    second = write(tmp_path, [(T0 + 50, 0, frame_body(7))], "b.bin")
    pb = OrlunePlayback()
    pb.open(first)
    list(pb)
    pb.open(second)
    assert pb.frame_index == 0
    assert pytest.approx(T0 + 0.1) == pb.frame_timestamp
    assert next(pb).frame_index == 7
    assert pb.frame_timestamp == pytest.approx(T0 + 50)


def test_context_manager_keeps_the_file_open(tmp_path):
    path = write(tmp_path, valid_frames(2))
    with OrlunePlayback() as pb:
        pb.open(path)
        assert next(pb).frame_index == 0
    assert pb.is_open
    assert pb.__exit__(None, None, None) is False
    assert next(pb).frame_index == 1
    with pytest.raises(ValueError, match="inside"):
        with pb:
            raise ValueError("inside")


def record_with_the_native_recorder(base_path, bodies, frames_per_file):
    """Records serialized frames through the library's C interface; returns the file count."""
    lib = ctypes.CDLL(orlune_api.__file__)
    lib.orlune_recorder_create.restype = ctypes.c_void_p
    lib.orlune_recorder_create.argtypes = [
        ctypes.c_char_p, ctypes.c_bool, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint64,
        ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_size_t]
    handle_ptr = ctypes.POINTER(ctypes.c_void_p)
    lib.orlune_recorder_record_frame.restype = ctypes.c_int32
    lib.orlune_recorder_record_frame.argtypes = [handle_ptr, ctypes.c_char_p, ctypes.c_size_t]
    lib.orlune_recorder_split_count.restype = ctypes.c_uint32
    lib.orlune_recorder_split_count.argtypes = [handle_ptr]
    lib.orlune_recorder_finalize.restype = ctypes.c_int32
    lib.orlune_recorder_finalize.argtypes = [ctypes.c_void_p]
    raw = lib.orlune_recorder_create(os.fsencode(base_path), False, frames_per_file, 0, 0, 0, 0,
                                     0, 4)
    assert raw
    handle = ctypes.c_void_p(raw)
    for body in bodies:
        assert lib.orlune_recorder_record_frame(ctypes.byref(handle), body, len(body)) in (0, 1)
    files = lib.orlune_recorder_split_count(ctypes.byref(handle))
    assert lib.orlune_recorder_finalize(handle) == 1
    return files


def test_files_written_by_the_native_recorder(tmp_path):
    drops = np.where(np.arange(64) % 4 == 0, 3, dl.DROP_VALID).astype(np.uint16)
    bodies = [dl.encode_frame(frame_index=10 + i, seconds=T0 + i, nanoseconds=5,
                              points=dl.make_points(64, drops)) for i in range(5)]
    assert record_with_the_native_recorder(tmp_path / "rec.bin", bodies, 2) == 3
    paths = sorted(str(p) for p in tmp_path.glob("rec*.bin"))
    assert len(paths) == 3
    seen = []
    pb = OrlunePlayback()
    for path in paths:
        pb.open(path)
        for frame in pb:
            seen.append((frame.frame_index, frame.n_points, frame.timestamp))
    assert seen == [(10 + i, 48, pytest.approx(T0 + i + 5e-9)) for i in range(5)]


# ---- Errors ----

def test_next_without_a_file():
    with pytest.raises(OSError) as info:
        next(OrlunePlayback())
    assert str(info.value) == 'Error: IOError("No file is open")'


def test_reset_without_a_file():
    with pytest.raises(OSError, match=r"^No file is open$"):
        OrlunePlayback().reset()


@pytest.mark.parametrize(
    "content,message",
    [
        (None, "No such file or directory (os error 2)"),
        (b"ORLN" + bytes(16), "failed to fill whole buffer"),
        (b"", "failed to fill whole buffer"),
        (b"ORLM" + bytes(32), "Invalid file signature, not a valid Orlune data log."),
    ],
)
def test_open_failures_keep_the_open_file(tmp_path, content, message):
    good = write(tmp_path, valid_frames(3), "good.bin")
    bad = tmp_path / "bad.bin"
    if content is not None:
        bad.write_bytes(content)
    pb = OrlunePlayback()
    pb.open(good)
    assert next(pb).frame_index == 0
    with pytest.raises(IOError) as info:
        pb.open(str(bad))
    assert str(info.value) == message
    assert pb.is_open
    assert [f.frame_index for f in pb] == [1, 2]


@pytest.mark.parametrize("kind", ["fifo", "directory", "socket", "/dev/null"])
def test_open_refuses_at_once_what_is_not_a_regular_file(tmp_path, child, kind):
    # In a child with a time limit: a FIFO nobody writes to must not hang the open.
    good = write(tmp_path, valid_frames(2), "good.bin")
    target = str(tmp_path / "target.bin")
    setup = ""
    if kind == "fifo":
        os.mkfifo(target)
    elif kind == "directory":
        os.mkdir(target)
    elif kind == "socket":
        setup = f"import socket\ns = socket.socket(socket.AF_UNIX)\ns.bind({target!r})\n"
    else:
        target = kind
    code = setup + textwrap.dedent(
        f"""
        import orlune_api
        pb = orlune_api.OrlunePlayback()
        pb.open({good!r})
        next(pb)
        try:
            pb.open({target!r})
        except OSError as e:
            print(type(e).__name__, e)
        print(pb.is_open, [f.frame_index for f in pb])
        """
    )
    proc = child(code, timeout=20)
    assert proc.returncode == 0, proc.stderr
    expected = {
        "fifo": "Not a regular file: a FIFO",
        "directory": "Is a directory (os error 21)",
        "socket": "No such device or address (os error 6)",
        "/dev/null": "Not a regular file: a character device",
    }[kind]
    assert proc.stdout.splitlines() == [f"OSError {expected}", "True [1]"]


def test_file_header_size_field_is_not_used(tmp_path):
    path = write(tmp_path, valid_frames(2), file_header_size=40)
    pb = OrlunePlayback()
    pb.open(path)
    assert [f.frame_index for f in pb] == [0, 1]


def test_body_cut_short(tmp_path):
    path = write(tmp_path, valid_frames(2))
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 10)
    pb = OrlunePlayback()
    pb.open(path)
    assert next(pb).frame_index == 0
    with pytest.raises(OSError) as info:
        next(pb)
    assert str(info.value) == 'Error: IOError("failed to fill whole buffer")'
    with pytest.raises(StopIteration):
        next(pb)


def test_header_cut_short_is_the_end(tmp_path):
    path = write(tmp_path, valid_frames(1))
    with open(path, "ab") as f:
        f.write(bytes(10))
    pb = OrlunePlayback()
    pb.open(path)
    assert [f.frame_index for f in pb] == [0]


def test_undecodable_body_raises_and_reading_goes_on(tmp_path):
    frames = valid_frames(2)
    frames.insert(1, (T0, 0, b"\xff" * 64))
    path = write(tmp_path, frames)
    pb = OrlunePlayback()
    pb.open(path)
    assert next(pb).frame_index == 0
    with pytest.raises(OSError, match=r'^Error: ParseError\(".*"\)$'):
        next(pb)
    assert next(pb).frame_index == 1


def test_a_forked_child_reading_leaves_the_parents_place_alone(tmp_path, child):
    # Parent and child share the open file after fork; each reads the whole file on its own.
    # Frames larger than the read buffer, so that every frame is read from the file.
    path = write(tmp_path, [(T0, i, frame_body(i, n_points=1000)) for i in range(4)])
    proc = run_playback_child(
        child, path,
        """
        import os
        print("parent", next(pb).frame_index, flush=True)
        pid = os.fork()
        if pid == 0:
            print("child", [next(pb).frame_index for _ in range(2)], flush=True)
            os._exit(0)
        os.waitpid(pid, 0)
        print("parent", [f.frame_index for f in pb], pb.frame_index)
        """,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["parent 0", "child [1, 2]", "parent [1, 2, 3] 4"]


# ---- Invalid frames (warnings on file descriptor 2) ----

def test_invalid_frames_are_skipped_with_a_warning(tmp_path, child):
    frames = valid_frames(3)
    frames.insert(1, invalid_content(9))
    frames.insert(3, (T0, 0, frame_body(8), dl.MESSAGE_POINT_GROUP))
    path = write(tmp_path, frames)
    proc = run_playback_child(
        child, path,
        """
        import sys
        print([f.frame_index for f in pb], pb.frame_index)
        sys.stderr.write("py-stderr\\n")
        """,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["[0, 1, 2] 3"]
    assert proc.stderr.splitlines() == [
        "Warning: Skipping invalid frame: Unexpected message type: PointGroup, expected OrluneFrame",
        "Warning: Skipping invalid frame: Frame header message type (1) doesn't match frame "
        "content message type (OrluneFrame)",
        "py-stderr",
    ]


def test_warnings_bypass_sys_stderr(tmp_path, child):
    path = write(tmp_path, [invalid_content(0)])
    proc = run_playback_child(
        child, path,
        """
        import io, sys
        sys.stderr = io.StringIO()
        print(list(pb))
        """,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr.count("Warning: Skipping invalid frame: ") == 1


def test_only_invalid_frames_with_loopback_terminates(tmp_path, child):
    path = write(tmp_path, [invalid_content(i) for i in range(3)])
    proc = run_playback_child(child, path, "print(list(pb), pb.frame_index)\n", loopback=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["[] 0"]
    # Each warning twice: before and after the one rewind.
    assert proc.stderr.count("Warning: Skipping invalid frame: ") == 6


def test_many_invalid_frames_in_one_call(tmp_path, child):
    body = frame_body(0, n_points=0, message_type=dl.MESSAGE_POINT_GROUP)
    frames = [(T0, 0, body)] * 10_000 + [(T0, 0, frame_body(5, n_points=0))]
    path = write(tmp_path, frames)
    proc = run_playback_child(child, path, "print(next(pb).frame_index, pb.frame_index)\n")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["5 1"]
    assert proc.stderr.count("\n") == 10_000


# ---- Pacing ----

def timed(pb):
    start = time.monotonic()
    out = []
    for frame in pb:
        out.append((frame.frame_index, time.monotonic() - start))
    return out


def test_pacing_follows_the_recorded_times_scaled_by_the_rate(tmp_path):
    # Ten frames 1 s apart at rate 10: frame k is released at the scaled time of frame k-1,
    # (k-1) * 0.1 s after the first; the last one at 0.8 s. Unscaled it would come at 8 s, and
    # scaled the wrong way round at 80 s: the bound on the last leaves a busy machine seconds.
    path = write(tmp_path, valid_frames(10, step_ns=1_000_000_000))
    pb = OrlunePlayback(rate=10.0)
    pb.open(path)
    times = timed(pb)
    assert [i for i, _ in times] == list(range(10))
    for k in range(2, 10):
        assert times[k][1] >= (k - 1) * 0.1 - 0.005
    assert times[-1][1] < 4.0


def test_reset_keeps_pacing_and_open_restarts_it(tmp_path):
    path = write(tmp_path, valid_frames(4, step_ns=200_000_000))
    pb = OrlunePlayback(rate=1.0)
    pb.open(path)
    next(pb), next(pb), next(pb)  # the third is released 0.2 s after the first
    pb.reset()
    # The clock runs on: the rewound first frame waits for the scaled time of the last header
    # read (0.4 s), the next one (target 0) comes at once.
    start = time.monotonic()
    assert next(pb).frame_index == 0
    assert time.monotonic() - start >= 0.15
    pb.open(path)
    # A fresh clock: the third frame waits 0.2 s after the first again.
    start = time.monotonic()
    next(pb), next(pb), next(pb)
    assert time.monotonic() - start >= 0.19


def test_frame_before_the_first_goes_out_at_once(tmp_path):
    # Frame 2 is released at the time of frame 1, before the first: at once. Paced from the
    # frame before it instead, it would wait 30 s.
    frames = [(T0 + 100, 0, frame_body(0)), (T0, 0, frame_body(1)), (T0 + 30, 0, frame_body(2))]
    path = write(tmp_path, frames)
    pb = OrlunePlayback(rate=1.0)
    pb.open(path)
    start = time.monotonic()
    assert [f.frame_index for f in pb] == [0, 1, 2]
    assert time.monotonic() - start < 10.0


@pytest.mark.parametrize("rate", ["0.0", "-1.0", "float('nan')", "float('inf')"])
def test_unusable_rates_never_block(tmp_path, child, rate):
    # Frames an hour apart: any real wait would outlast the child's time limit.
    frames = [(T0 + 3600 * i, 0, frame_body(i)) for i in range(4)]
    path = write(tmp_path, frames)
    code = f"import orlune_api\npb = orlune_api.OrlunePlayback(rate={rate}, loopback=True)\n"
    code += f"pb.open({path!r})\nprint([next(pb).frame_index for _ in range(9)])\n"
    proc = child(code, timeout=30)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "[0, 1, 2, 3, 0, 1, 2, 3, 0]"



def read_child_lines(proc, count, on_line=None, seconds=20):
    """Up to `count` lines of the child's standard output, read as they come for at most
    `seconds`; `on_line(line)` runs on each as soon as it is read, while the child goes on."""
    lines, pending = [], b""
    deadline = time.monotonic() + seconds
    with selectors.DefaultSelector() as sel:
        sel.register(proc.stdout, selectors.EVENT_READ)
        while len(lines) < count and time.monotonic() < deadline:
            if not sel.select(timeout=max(0.0, deadline - time.monotonic())):
                break
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending and len(lines) < count:
                line, pending = pending.split(b"\n", 1)
                lines.append(line.decode())
                if on_line is not None:
                    on_line(lines[-1])
    assert pending == b"", pending  # nothing read past the lines asked for
    return lines


# For the children that are sent SIGINT: Ctrl-C raises KeyboardInterrupt even where the test
# run itself was started with SIGINT ignored, as a background job is.
DEFAULT_SIGINT = "signal.signal(signal.SIGINT, signal.default_int_handler)"


@pytest.mark.parametrize(
    "rate,second_frame_s",
    [
        # A damaged second header 11 days after the first: the third frame would be held for
        # 11 days.
        (1.0, 1_000_000),
        # Frames 0.1 s apart played at a tiny rate: the third frame is held for 1e11 s, or
        # longer than the clock can count, where the scaled time overflows. Never less.
        (1e-12, 0.1),
        (1e-300, 0.1),
        (5e-324, 0.1),
    ],
)
def test_ctrl_c_ends_a_paced_wait(tmp_path, rate, second_frame_s):
    # SIGINT interrupts the wait within a fraction of a second, twice: the pacing state is
    # still there after the first interruption, and nothing was read meanwhile.
    second_ns = int(second_frame_s * 1_000_000_000)
    frames = [(T0, 0, frame_body(0)),
              (T0 + second_ns // 1_000_000_000, second_ns % 1_000_000_000, frame_body(1)),
              (T0 + 1, 0, frame_body(2))]
    path = write(tmp_path, frames)
    code = textwrap.dedent(
        f"""
        import signal, sys, time, orlune_api
        {DEFAULT_SIGINT}
        pb = orlune_api.OrlunePlayback(rate={rate!r})
        pb.open({path!r})
        print([next(pb).frame_index, next(pb).frame_index])
        for attempt in range(2):
            start = time.monotonic()
            try:
                print("waiting", flush=True)
                next(pb)
                print("no interruption")
            except KeyboardInterrupt:
                print("interrupted after %.3f s" % (time.monotonic() - start), flush=True)
        print("frame_index", pb.frame_index)
        """
    )
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)

    def interrupt_a_wait(line):
        if line == "waiting":
            time.sleep(0.3)  # well inside the wait
            proc.send_signal(signal.SIGINT)

    try:
        lines = read_child_lines(proc, 6, interrupt_a_wait)
        proc.wait(timeout=10)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 0, proc.stderr.read()
    assert lines[0] == "[0, 1]"
    assert lines[1] == "waiting" and lines[3] == "waiting"
    for line in (lines[2], lines[4]):
        assert line.startswith("interrupted after "), lines
        assert float(line.split()[2]) < 5.0
    assert lines[5] == "frame_index 2"


def test_ctrl_c_in_another_thread_waits_for_the_end_of_the_pacing(tmp_path):
    # CPython runs signal handlers in the main thread only: a paced wait in another thread is
    # not cut short by SIGINT, and the main thread raises KeyboardInterrupt once the wait has
    # ended and released the interpreter lock.
    frames = [(T0, 0, frame_body(0)), (T0 + 2, 0, frame_body(1)), (T0 + 4, 0, frame_body(2))]
    path = write(tmp_path, frames)
    code = textwrap.dedent(
        f"""
        import signal, threading, time, orlune_api
        {DEFAULT_SIGINT}
        pb = orlune_api.OrlunePlayback(rate=1.0)
        pb.open({path!r})
        start = time.monotonic()
        print([next(pb).frame_index, next(pb).frame_index])
        result, done = [], threading.Event()
        def play():
            print("waiting", flush=True)  # the frame after is held until 2 s after the first
            try:
                result.append(next(pb).frame_index)
            except BaseException as e:
                result.append(type(e).__name__)
            done.set()
        player = threading.Thread(target=play)
        # An Event rather than join(): in some CPython versions a join() that KeyboardInterrupt
        # ends leaves the thread marked as stopped while it runs on.
        try:
            player.start()
            done.wait(30)
            print("no interruption")
        except KeyboardInterrupt:
            print("main thread interrupted after %.3f s" % (time.monotonic() - start), flush=True)
        done.wait(30)
        player.join()
        print(result)
        """
    )
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        head = read_child_lines(proc, 2)
        assert head == ["[0, 1]", "waiting"], head
        time.sleep(0.3)  # well inside the wait
        proc.send_signal(signal.SIGINT)
        out, err = (b.decode() for b in proc.communicate(timeout=20))
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 0, err
    interrupted, result = out.splitlines()
    assert interrupted.startswith("main thread interrupted after "), out
    assert float(interrupted.split()[-2]) >= 1.9
    assert result == "[2]", out + err
