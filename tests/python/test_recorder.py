"""OrluneRecorder and RecordStatus: recording synthetic frames into data-log files, splits and
limits, argument and validation errors, finalization and the context manager."""
import inspect
import os
import pathlib
import re
import struct
import subprocess
import sys
import textwrap
import time
import weakref

import numpy as np
import pytest

import orlune_api
from orlune_api import OrluneRecorder, RecordStatus, create_test_frame

OK, SPLIT, STOP = RecordStatus.OK, RecordStatus.SPLIT, RecordStatus.STOP

PREFIX = struct.Struct("<4sI")  # magic, file_header_size
FILE_HEADER = struct.Struct("<qiIIQ")  # created s, created ns, API version, frame header size, 0
FRAME_HEADER = struct.Struct("<qiIIIH")  # ts s, ts ns, message version, index in log, size, type
API_VERSION_WORD = 0x00030552  # 0.3.5, release type 5, component API (2)
PROTO_VERSION_WORD = 0x00020251  # 0.2.2, release type 5, component Proto (1)
MESSAGE_TYPE_FRAME = 2
MB = 1048576

VALIDATION_FAILED = "RecorderConfig validation failed"


def small_frame(i=0):
    return create_test_frame(
        timestamp_seconds=1_700_000_000 + i,
        timestamp_nanoseconds=1000 * i + 7,
        frame_index=100 + i,
        elevations=2,
        azimuths=3,
    )


def sized_frame(approx_bytes):
    """A synthetic frame whose serialized message is a little over `approx_bytes` bytes."""
    points = max(1, approx_bytes // 48)
    return create_test_frame(elevations=1, azimuths=points)


def read_log(path):
    """The file's prefix, file header and (frame header, body) pairs; fails on a torn file."""
    data = pathlib.Path(path).read_bytes()
    prefix = PREFIX.unpack_from(data, 0)
    header = FILE_HEADER.unpack_from(data, PREFIX.size)
    frames = []
    offset = PREFIX.size + FILE_HEADER.size
    while offset < len(data):
        frame_header = FRAME_HEADER.unpack_from(data, offset)
        offset += FRAME_HEADER.size
        size = frame_header[4]
        body = data[offset : offset + size]
        assert len(body) == size, "frame body cut short"
        frames.append((frame_header, body))
        offset += size
    return prefix, header, frames


def stream_framed_length(body):
    """Length of the stream-framed Cap'n Proto message at the start of `body`, from its
    segment table (segment count - 1, then one word count per segment, padded to 8 bytes)."""
    (count_minus_one,) = struct.unpack_from("<I", body, 0)
    count = count_minus_one + 1
    sizes = struct.unpack_from(f"<{count}I", body, 4)
    table = 4 * (1 + count)
    table += table % 8
    return table + 8 * sum(sizes)


def files_in(directory):
    return sorted(p.name for p in pathlib.Path(directory).iterdir())


def record_all(recorder, frames):
    return [recorder.record_frame(f) for f in frames]


# ---- Construction and the files it makes ----


def test_new_recorder_with_defaults_opens_a_time_stamped_file(tmp_path):
    before = time.time()
    rec = OrluneRecorder(str(tmp_path / "run.orln"))
    assert rec.is_active is True
    assert rec.frames_recorded == 0
    assert rec.split_count == 1
    assert repr(rec) == "OrluneRecorder(frames_recorded=0, split_count=1, active=true)"
    assert str(rec) == repr(rec)
    (name,) = files_in(tmp_path)
    assert re.fullmatch(r"run_\d{8}_\d{6}\.orln", name)
    assert rec.finalize() is None

    prefix, header, frames = read_log(tmp_path / name)
    assert prefix == (b"ORLN", 28)
    created_s, created_ns, api_version, frame_header_size, total_frames = header
    assert before - 1 <= created_s <= time.time() + 1
    assert 0 <= created_ns < 1_000_000_000
    assert (api_version, frame_header_size, total_frames) == (API_VERSION_WORD, 26, 0)
    assert frames == []
    assert (tmp_path / name).stat().st_size == 36


def test_frames_are_written_whole_with_their_headers(tmp_path):
    path = tmp_path / "run.bin"
    rec = OrluneRecorder(str(path), timestamp_filename=False)
    frames = [small_frame(i) for i in range(3)]
    assert record_all(rec, frames) == [OK, OK, OK]
    assert rec.frames_recorded == 3
    rec.finalize()

    assert files_in(tmp_path) == ["run.bin"]
    _, _, written = read_log(path)
    assert len(written) == 3
    for i, (frame_header, body) in enumerate(written):
        ts_s, ts_ns, version, index_in_log, size, message_type = frame_header
        assert (ts_s, ts_ns) == (1_700_000_000 + i, 1000 * i + 7)
        assert version == PROTO_VERSION_WORD
        assert index_in_log == i
        assert message_type == MESSAGE_TYPE_FRAME
        assert size == len(body) == stream_framed_length(body)


def test_frames_are_on_disk_before_finalize(tmp_path):
    path = tmp_path / "run.orln"
    rec = OrluneRecorder(str(path), timestamp_filename=False)
    rec.record_frame(small_frame(0))
    rec.record_frame(small_frame(1))
    _, _, written = read_log(path)
    assert [h[3] for h, _ in written] == [0, 1]
    rec.finalize()


def open_files_under(directory):
    """Files under `directory` that this process holds open (Linux /proc)."""
    fd_dir = pathlib.Path("/proc/self/fd")
    targets = []
    for fd in fd_dir.iterdir():
        try:
            targets.append(os.readlink(fd))
        except OSError:
            pass  # the descriptor of the listing itself, already closed
    return [t for t in targets if t.startswith(str(directory))]


@pytest.mark.skipif(not pathlib.Path("/proc/self/fd").is_dir(), reason="needs /proc")
def test_dropping_or_finalizing_closes_the_file(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "a.orln"), timestamp_filename=False)
    rec.record_frame(small_frame())
    assert open_files_under(tmp_path) == [str(tmp_path / "a.orln")]
    del rec
    assert open_files_under(tmp_path) == []
    assert len(read_log(tmp_path / "a.orln")[2]) == 1

    rec = OrluneRecorder(str(tmp_path / "b.orln"), timestamp_filename=False)
    rec.finalize()
    assert open_files_under(tmp_path) == []


def test_missing_directories_are_created(tmp_path):
    path = tmp_path / "a" / "b" / "run.orln"
    with OrluneRecorder(str(path), timestamp_filename=False) as rec:
        assert rec.record_frame(small_frame()) == OK
    assert len(read_log(path)[2]) == 1


# ---- Splits and limits ----


def test_frames_per_file_splits_into_numbered_files(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"), timestamp_filename=False, frames_per_file=2)
    statuses = record_all(rec, [small_frame(i) for i in range(5)])
    assert statuses == [OK, OK, SPLIT, OK, SPLIT]
    assert (rec.frames_recorded, rec.split_count) == (5, 3)
    rec.finalize()
    names = files_in(tmp_path)
    assert names == ["run.000.orln", "run.001.orln", "run.002.orln"]
    indices = [[h[3] for h, _ in read_log(tmp_path / n)[2]] for n in names]
    # The position in the recording runs on across the files.
    assert indices == [[0, 1], [2, 3], [4]]


def test_time_stamped_split_files_share_the_start_time(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"), frames_per_file=1)
    record_all(rec, [small_frame(i) for i in range(3)])
    rec.finalize()
    names = files_in(tmp_path)
    assert len(names) == 3
    stamps = {re.fullmatch(r"run_(\d{8}_\d{6})\.(\d{3})\.orln", n).group(1) for n in names}
    assert len(stamps) == 1
    assert [n[-8:] for n in names] == ["000.orln", "001.orln", "002.orln"]


def test_max_total_frames_stops_after_the_frame_that_reaches_it(tmp_path):
    path = tmp_path / "run.orln"
    rec = OrluneRecorder(str(path), timestamp_filename=False, max_total_frames=3)
    assert record_all(rec, [small_frame(i) for i in range(4)]) == [OK, OK, STOP, STOP]
    # A stop changes nothing in the object: it stays active until it is finalized.
    assert rec.is_active
    assert rec.frames_recorded == 3
    rec.finalize()
    assert len(read_log(path)[2]) == 3


def test_size_per_file_lets_the_crossing_frame_in(tmp_path):
    frame = sized_frame(600_000)
    rec = OrluneRecorder(str(tmp_path / "run.orln"), timestamp_filename=False, size_per_file_mb=1)
    assert record_all(rec, [frame] * 5) == [OK, OK, SPLIT, OK, SPLIT]
    rec.finalize()
    names = files_in(tmp_path)
    assert [len(read_log(tmp_path / n)[2]) for n in names] == [2, 2, 1]
    assert (tmp_path / names[0]).stat().st_size > MB


def test_max_total_size_counts_preambles_and_headers(tmp_path):
    frame = sized_frame(600_000)
    path = tmp_path / "run.orln"
    rec = OrluneRecorder(str(path), timestamp_filename=False, max_total_size_mb=1)
    # The second frame crosses the limit: written, and reported as STOP.
    assert record_all(rec, [frame] * 3) == [OK, STOP, STOP]
    rec.finalize()
    assert len(read_log(path)[2]) == 2


def test_total_limit_wins_over_a_due_split(tmp_path):
    rec = OrluneRecorder(
        str(tmp_path / "run.orln"), timestamp_filename=False, frames_per_file=2, max_total_frames=2
    )
    assert record_all(rec, [small_frame(i) for i in range(3)]) == [OK, STOP, STOP]
    assert rec.split_count == 1
    rec.finalize()
    assert files_in(tmp_path) == ["run.000.orln"]


def test_duration_per_file_splits_after_whole_seconds(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"), timestamp_filename=False, duration_per_file=1)
    assert rec.record_frame(small_frame(0)) == OK
    time.sleep(1.1)
    assert rec.record_frame(small_frame(1)) == SPLIT
    assert rec.record_frame(small_frame(2)) == OK
    rec.finalize()
    assert files_in(tmp_path) == ["run.000.orln", "run.001.orln"]


def test_max_total_duration_stops_without_writing(tmp_path):
    path = tmp_path / "run.orln"
    rec = OrluneRecorder(str(path), timestamp_filename=False, max_total_duration=1)
    assert rec.record_frame(small_frame(0)) == OK
    time.sleep(1.1)
    assert rec.record_frame(small_frame(1)) == STOP
    assert rec.frames_recorded == 1
    rec.finalize()
    assert len(read_log(path)[2]) == 1


# ---- Arguments ----


@pytest.mark.parametrize(
    "args,kwargs,error,message",
    [
        ((), {}, TypeError, "OrluneRecorder.__new__() missing 1 required positional argument: 'output_path'"),
        (("r.orln",) + (None,) * 9, {}, TypeError,
         "OrluneRecorder.__new__() takes from 1 to 9 positional arguments but 10 were given"),
        (("r.orln",), {"frames": 1}, TypeError,
         "OrluneRecorder.__new__() got an unexpected keyword argument 'frames'"),
        (("r.orln",), {"output_path": "s.orln"}, TypeError,
         "OrluneRecorder.__new__() got multiple values for argument 'output_path'"),
        ((pathlib.Path("r.orln"),), {}, TypeError,
         "argument 'output_path': 'PosixPath' object cannot be converted to 'str'"),
        ((None,), {}, TypeError, "argument 'output_path': 'NoneType' object cannot be converted to 'str'"),
        (("r.orln",), {"timestamp_filename": 1}, TypeError,
         "argument 'timestamp_filename': 'int' object cannot be converted to 'bool'"),
        (("r.orln",), {"frames_per_file": -1}, OverflowError,
         "argument 'frames_per_file': can't convert negative int to unsigned"),
        (("r.orln",), {"frames_per_file": 2**32}, OverflowError,
         "argument 'frames_per_file': int too big to convert"),
        (("r.orln",), {"max_total_frames": 2**32}, OverflowError,
         "argument 'max_total_frames': int too big to convert"),
        (("r.orln",), {"duration_per_file": 2**64}, OverflowError,
         "argument 'duration_per_file': int too big to convert"),
        (("r.orln",), {"max_total_size_mb": -5}, OverflowError,
         "argument 'max_total_size_mb': can't convert negative int to unsigned"),
        (("r.orln",), {"buffer_size_mb": 2**64}, OverflowError,
         "argument 'buffer_size_mb': int too big to convert"),
        (("r.orln",), {"size_per_file_mb": "1"}, TypeError,
         "argument 'size_per_file_mb': 'str' object cannot be interpreted as an integer"),
        (("r.orln",), {"max_total_duration": 1.5}, TypeError,
         "argument 'max_total_duration': 'float' object cannot be interpreted as an integer"),
        # The first argument that fails, in parameter order, is the one reported.
        (("r.orln",), {"frames_per_file": -1, "timestamp_filename": 1}, TypeError,
         "argument 'timestamp_filename': 'int' object cannot be converted to 'bool'"),
        (("r\0x.orln",), {}, ValueError, "argument 'output_path': embedded null character"),
    ],
)
def test_constructor_argument_errors(tmp_path, monkeypatch, args, kwargs, error, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as info:
        OrluneRecorder(*args, **kwargs)
    assert str(info.value) == message
    assert files_in(tmp_path) == []


@pytest.mark.parametrize(
    "name,kwargs",
    [
        ("run.orln", {"frames_per_file": 0}),
        ("run.orln", {"duration_per_file": 0}),
        ("run.orln", {"max_total_frames": 0}),
        ("run.orln", {"max_total_duration": 0}),
        ("run.orln", {"size_per_file_mb": 0}),
        ("run.orln", {"max_total_size_mb": 0}),
        ("run.orln", {"buffer_size_mb": 0}),
        ("run.orln", {"buffer_size_mb": 65}),
        ("run.orln", {"frames_per_file": 10, "max_total_frames": 5}),
        ("run.orln", {"duration_per_file": 10, "max_total_duration": 5}),
        ("run.orln", {"size_per_file_mb": 3, "max_total_size_mb": 2}),
        ("run.txt", {}),
        ("run.BIN", {}),
        ("run", {}),
        (".orln", {}),
        ("", {}),
    ],
)
def test_invalid_configurations_raise_oserror(tmp_path, name, kwargs):
    with pytest.raises(OSError) as info:
        OrluneRecorder(str(tmp_path / name) if name else "", **kwargs)
    assert type(info.value) is OSError
    assert str(info.value) == VALIDATION_FAILED
    assert files_in(tmp_path) == []


@pytest.mark.parametrize(
    "kwargs",
    [
        {"buffer_size_mb": 1},
        {"buffer_size_mb": 64},
        {"timestamp_filename": np.bool_(False)},
        {"frames_per_file": 3, "max_total_frames": 3},
        {"size_per_file_mb": 1, "max_total_size_mb": 1},
        {"duration_per_file": 2**64 - 1},
        # Megabyte counts whose byte count overflows 64 bits: no limit is ever reached.
        {"max_total_size_mb": 2**64 - 1},
        {name: None for name in ("timestamp_filename", "frames_per_file", "duration_per_file",
                                 "size_per_file_mb", "max_total_frames", "max_total_duration",
                                 "max_total_size_mb", "buffer_size_mb")},
    ],
)
def test_accepted_configurations(tmp_path, kwargs):
    with OrluneRecorder(str(tmp_path / "run.orln"), **kwargs) as rec:
        assert rec.record_frame(small_frame()) == OK


def test_all_arguments_by_position(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"), False, 2, 100, 10, 3, 100, 20, 2)
    assert record_all(rec, [small_frame(i) for i in range(4)]) == [OK, OK, STOP, STOP]
    rec.finalize()
    assert files_in(tmp_path) == ["run.000.orln", "run.001.orln"]


def test_existing_output_file_is_refused_and_kept(tmp_path):
    path = tmp_path / "run.orln"
    path.write_bytes(b"keep me")
    with pytest.raises(OSError) as info:
        OrluneRecorder(str(path), timestamp_filename=False)
    assert str(info.value) == f'Failed to create recorder: Output file "{path}" already exists'
    assert path.read_bytes() == b"keep me"


@pytest.mark.parametrize(
    "under,message",
    [
        ("file/sub", 'Failed to create recorder: Failed to create output directory: "{dir}"'),
        # The directory "exists" (as a file): opening the output file inside it fails.
        ("file", "Failed to create recorder: Not a directory (os error 20)"),
    ],
)
def test_output_directory_that_cannot_be_used(tmp_path, under, message):
    (tmp_path / "file").write_bytes(b"")
    directory = tmp_path / under
    with pytest.raises(OSError) as info:
        OrluneRecorder(str(directory / "run.orln"))
    assert str(info.value) == message.format(dir=directory)


# ---- record_frame ----


def test_record_frame_argument_errors(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"))
    cases = [
        ((), {}, "OrluneRecorder.record_frame() missing 1 required positional argument: 'frame'"),
        (("x",), {}, "argument 'frame': 'str' object cannot be converted to 'OrluneFrame'"),
        ((None,), {}, "argument 'frame': 'NoneType' object cannot be converted to 'OrluneFrame'"),
        ((small_frame(), small_frame()), {},
         "OrluneRecorder.record_frame() takes 1 positional argument but 2 were given"),
        ((), {"frames": small_frame()},
         "OrluneRecorder.record_frame() got an unexpected keyword argument 'frames'"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError) as info:
            rec.record_frame(*args, **kwargs)
        assert str(info.value) == message
    assert rec.record_frame(frame=small_frame()) == OK
    assert rec.frames_recorded == 1


def test_frame_larger_than_the_buffer_is_refused(tmp_path):
    path = tmp_path / "run.orln"
    rec = OrluneRecorder(str(path), timestamp_filename=False, buffer_size_mb=1)
    with pytest.raises(OSError) as info:
        rec.record_frame(sized_frame(1_200_000))
    assert str(info.value) == "Failed to record frame: Buffer too small"
    assert (rec.frames_recorded, rec.is_active) == (0, True)
    assert rec.record_frame(small_frame()) == OK
    rec.finalize()
    assert [h[3] for h, _ in read_log(path)[2]] == [0]


def test_frame_that_could_never_be_read_back_is_refused(tmp_path):
    # 1,638,000 points take more words than the reader's traversal limit: whatever the buffer,
    # such a frame is refused with its own error before anything is written.
    path = tmp_path / "run.orln"
    rec = OrluneRecorder(str(path), timestamp_filename=False, buffer_size_mb=64)
    assert rec.record_frame(small_frame()) == OK
    size = path.stat().st_size
    with pytest.raises(OSError) as info:
        rec.record_frame(create_test_frame(elevations=4095, azimuths=400))
    assert str(info.value) == (
        "Failed to record frame: Frame of 1638000 points is too large to be read back: its "
        "message of 9828021 words exceeds the reader's traversal limit of 8388608 words")
    assert (rec.frames_recorded, path.stat().st_size) == (1, size)
    assert rec.record_frame(small_frame(1)) == OK
    rec.finalize()
    assert [h[3] for h, _ in read_log(path)[2]] == [0, 1]


def test_status_objects_are_new_each_time(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"))
    status = rec.record_frame(small_frame())
    assert status is not RecordStatus.OK
    assert status == RecordStatus.OK
    assert rec.record_frame(small_frame()) is not status


# ---- finalize and the finalized state ----


def test_finalized_recorder(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"))
    rec.record_frame(small_frame())
    assert rec.finalize() is None
    assert rec.is_active is False
    assert (rec.frames_recorded, rec.split_count) == (0, 0)
    assert repr(rec) == "OrluneRecorder(active=false)"
    assert rec.finalize() is None
    with pytest.raises(OSError) as info:
        rec.record_frame(small_frame())
    assert type(info.value) is OSError
    assert str(info.value) == "Recorder has already been finalized"
    # The argument is checked first.
    with pytest.raises(TypeError):
        rec.record_frame("x")
    assert rec.__exit__(None, None, None) is False
    assert rec.__enter__() is rec


# ---- Context manager ----


def test_with_binds_the_recorder_and_finalizes_it(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"), timestamp_filename=False)
    with rec as bound:
        assert bound is rec
        bound.record_frame(small_frame())
    assert not rec.is_active
    assert len(read_log(tmp_path / "run.orln")[2]) == 1


def test_exception_in_with_block_propagates_after_finalization(tmp_path):
    path = tmp_path / "run.orln"
    with pytest.raises(KeyError):
        with OrluneRecorder(str(path), timestamp_filename=False) as rec:
            rec.record_frame(small_frame())
            raise KeyError("boom")
    assert not rec.is_active
    assert len(read_log(path)[2]) == 1


def test_exit_arguments(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"))
    with pytest.raises(TypeError) as info:
        rec.__exit__()
    assert str(info.value) == (
        "OrluneRecorder.__exit__() missing 3 required positional arguments: "
        "'_exc_type', '_exc_val', and '_exc_tb'"
    )
    assert rec.is_active
    assert rec.__exit__(_exc_type=None, _exc_val=None, _exc_tb=None) is False
    assert not rec.is_active


# ---- Failing writes (child process with a file-size limit) ----


@pytest.mark.skipif(sys.platform == "win32", reason="needs a file-size limit (RLIMIT_FSIZE)")
def test_write_failures_are_reported(child, tmp_path):
    code = textwrap.dedent(
        f"""
        import os, resource, signal
        from orlune_api import OrluneRecorder, create_test_frame

        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        def limit(size):
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.RLIM_INFINITY))

        def show(call):
            try:
                call()
                print("no error")
            except OSError as e:
                print(type(e).__name__, e)

        # The 36-byte preamble does not fit: no recorder, and no file left behind.
        limit(20)
        show(lambda: OrluneRecorder({str(tmp_path / "a.orln")!r}, timestamp_filename=False))
        print(os.path.exists({str(tmp_path / "a.orln")!r}))

        # The preamble fits, a frame does not.
        limit(100)
        rec = OrluneRecorder({str(tmp_path / "b.orln")!r}, timestamp_filename=False)
        show(lambda: rec.record_frame(create_test_frame(elevations=1, azimuths=1)))
        print(rec.frames_recorded, rec.is_active)
        show(rec.finalize)
        print(os.path.getsize({str(tmp_path / "b.orln")!r}))
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    too_large = "File too large (os error 27)"
    assert proc.stdout.splitlines() == [
        f"OSError Failed to create recorder: {too_large}",
        "False",
        f"OSError Failed to record frame: {too_large}",
        "0 True",
        "no error",
        # The torn frame was taken back: the file ends after its preamble.
        "36",
    ]


@pytest.mark.skipif(not pathlib.Path("/proc/self/fd").is_dir(), reason="needs /proc")
def test_finalize_failure_still_finalizes(child, tmp_path):
    # The recorder's descriptor is closed behind its back, so closing the file fails.
    code = textwrap.dedent(
        f"""
        import os
        from orlune_api import OrluneRecorder

        def close_behind(path):
            for fd in os.listdir("/proc/self/fd"):
                try:
                    if os.readlink(f"/proc/self/fd/{{fd}}") == path:
                        os.close(int(fd))
                except OSError:
                    pass

        def show(call):
            try:
                print("returned", call())
            except OSError as e:
                print(type(e).__name__, e)

        path = {str(tmp_path / "a.orln")!r}
        rec = OrluneRecorder(path, timestamp_filename=False)
        close_behind(path)
        show(rec.finalize)
        print(rec.is_active, repr(rec))
        show(rec.finalize)

        def with_block():
            path = {str(tmp_path / "b.orln")!r}
            with OrluneRecorder(path, timestamp_filename=False) as rec:
                close_behind(path)
            return rec.is_active
        show(with_block)

        def with_block_raising():
            path = {str(tmp_path / "c.orln")!r}
            try:
                with OrluneRecorder(path, timestamp_filename=False):
                    close_behind(path)
                    raise KeyError("inside")
            except OSError as e:
                print("context", repr(e.__context__))
                raise
        show(with_block_raising)
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    failed = "OSError Failed to finalize: Bad file descriptor (os error 9)"
    assert proc.stdout.splitlines() == [
        failed,
        "False OrluneRecorder(active=false)",
        "returned None",
        failed,
        "context KeyError('inside')",
        failed,
    ]


# ---- Log lines (child process, logger on file descriptor 2) ----


def test_log_lines_of_a_recording(child, tmp_path):
    path = tmp_path / "run.orln"
    code = textwrap.dedent(
        f"""
        import orlune_api
        orlune_api.init_orlune_logging()
        rec = orlune_api.OrluneRecorder({str(path)!r}, timestamp_filename=False)
        rec.record_frame(orlune_api.create_test_frame(elevations=1, azimuths=1))
        rec.finalize()
        import sys; sys.stderr.write("second finalize\\n"); sys.stderr.flush()
        rec.finalize()
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stderr.splitlines()
    messages = [line.split("] ", 1)[-1] for line in lines]
    assert messages == [
        f'Starting new file: "{path}"',
        f'Final file: "{path}" (1 frames, 0 MB)',
        "Recording complete: 1 total frames in 1 files",
        "second finalize",
    ]
    assert all("orlune_recorder::orlune_recorder" in line for line in lines[:3])


def test_validation_details_go_to_the_log(child, tmp_path):
    code = textwrap.dedent(
        f"""
        import orlune_api
        orlune_api.init_orlune_logging()
        try:
            orlune_api.OrluneRecorder({str(tmp_path / "run.txt")!r}, frames_per_file=0)
        except OSError as e:
            print(e)
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == VALIDATION_FAILED + "\n"
    # One validation run: the summary line appears once, followed by every broken rule.
    assert proc.stderr.count(VALIDATION_FAILED) == 1
    assert [line.split("] ", 1)[1] for line in proc.stderr.splitlines()[-2:]] == [
        " - Invalid file extension '.txt'. Only '.bin' and '.orln' are supported",
        " - frames_per_file must be greater than 0",
    ]


def test_a_process_without_standard_streams_keeps_its_recordings_whole(tmp_path):
    # Started with descriptors 1 and 2 closed (a daemon, `cmd 1>&- 2>&-`), a process gets those
    # numbers for the next files it opens: here the two recordings. Frame summaries, skip
    # warnings and log lines are written to 1 and 2 by number; none may land in a recording.
    frame_path = tmp_path / "invalid.bin"
    with OrluneRecorder(str(frame_path), timestamp_filename=False) as rec:
        rec.record_frame(small_frame())
    data = bytearray(frame_path.read_bytes())
    # The frame header's message type says PointGroup: the frame is skipped with a warning.
    struct.pack_into("<H", data, PREFIX.size + FILE_HEADER.size + FRAME_HEADER.size - 2, 1)
    frame_path.write_bytes(bytes(data))
    paths = [tmp_path / "first.bin", tmp_path / "second.bin"]
    code = textwrap.dedent(
        f"""
        import orlune_api
        orlune_api.init_orlune_logging()
        recorders = [orlune_api.OrluneRecorder(p, timestamp_filename=False)
                     for p in {[str(p) for p in paths]!r}]
        playback = orlune_api.OrlunePlayback()
        playback.open({str(frame_path)!r})
        assert list(playback) == []
        for i in range(3):
            frame = orlune_api.create_test_frame(frame_index=i, elevations=2, azimuths=3)
            frame.describe()
            for rec in recorders:
                rec.record_frame(frame)
        for rec in recorders:
            rec.finalize()
        """
    )
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORLUNE_")}
    env["ORLUNE_LOG"] = "trace"

    def close_standard_streams():
        os.close(1)
        os.close(2)

    proc = subprocess.run([sys.executable, "-c", code], env=env, timeout=60,
                          preexec_fn=close_standard_streams, check=False)
    assert proc.returncode == 0
    for path in paths:
        prefix, _, frames = read_log(path)
        assert prefix == (b"ORLN", 28)
        assert len(frames) == 3
        playback = orlune_api.OrlunePlayback()
        playback.open(str(path))
        assert [f.frame_index for f in playback] == [0, 1, 2]


# ---- RecordStatus ----


@pytest.mark.parametrize(
    "status,text,representation",
    [(OK, "ok", "RecordStatus.OK"), (SPLIT, "split", "RecordStatus.SPLIT"),
     (STOP, "stop", "RecordStatus.STOP")],
)
def test_status_texts(status, text, representation):
    assert str(status) == text
    assert repr(status) == representation


def test_status_class_attributes_are_single_objects():
    assert RecordStatus.OK is RecordStatus.OK
    assert type(RecordStatus.SPLIT) is RecordStatus


@pytest.mark.parametrize(
    "left,right,equal",
    [(OK, OK, True), (OK, SPLIT, False), (SPLIT, STOP, False), (STOP, STOP, True),
     (OK, 1, False), (1, OK, False), (OK, "ok", False), (OK, None, False)],
)
def test_status_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


def test_status_has_no_order_no_hash_and_no_constructor():
    with pytest.raises(TypeError):
        OK < STOP  # noqa: B015
    with pytest.raises(TypeError):
        OK >= OK  # noqa: B015
    with pytest.raises(TypeError):
        hash(OK)
    with pytest.raises(TypeError):
        {OK}
    with pytest.raises(TypeError) as info:
        RecordStatus()
    assert str(info.value) == "No constructor defined for RecordStatus"


# ---- Class shape, docstrings, signatures ----


@pytest.mark.parametrize("cls", [OrluneRecorder, RecordStatus])
def test_class_shape(cls):
    assert cls.__module__ == "builtins"
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_instances_have_no_dict_and_no_weak_references(tmp_path):
    rec = OrluneRecorder(str(tmp_path / "run.orln"))
    for obj in (rec, OK):
        with pytest.raises(AttributeError):
            obj.anything = 1
        with pytest.raises(TypeError):
            weakref.ref(obj)
    for name in ("frames_recorded", "split_count", "is_active"):
        with pytest.raises(AttributeError):
            setattr(rec, name, 1)
    other = OrluneRecorder(str(tmp_path / "other.orln"))
    assert rec != other and rec == rec
    assert hash(rec) != hash(other)


def test_docstrings_and_signatures():
    assert OrluneRecorder.__doc__ == (
        "Python wrapper for OrluneRecorder\n"
        "Provides interface for recording frames to disk with automatic file splitting"
    )
    assert OrluneRecorder.__text_signature__ == (
        "(output_path, timestamp_filename=None, frames_per_file=None, duration_per_file=None, "
        "size_per_file_mb=None, max_total_frames=None, max_total_duration=None, "
        "max_total_size_mb=None, buffer_size_mb=None)"
    )
    assert list(inspect.signature(OrluneRecorder).parameters)[:2] == [
        "output_path", "timestamp_filename"]
    assert OrluneRecorder.record_frame.__text_signature__ == "($self, frame)"
    assert OrluneRecorder.record_frame.__doc__.startswith("Record a frame to disk\n\nArgs:\n")
    assert OrluneRecorder.record_frame.__doc__.endswith(
        "    - RecordStatus.STOP: Recording limit reached, should stop recording")
    assert OrluneRecorder.finalize.__text_signature__ == "($self)"
    assert OrluneRecorder.finalize.__doc__ == (
        "Finalize the recording and close all files\n\nThis should be called when recording is "
        "complete to ensure\nall data is written and files are properly closed."
    )
    assert OrluneRecorder.__enter__.__doc__ == "Context manager entry"
    assert OrluneRecorder.__exit__.__text_signature__ == "($self, _exc_type, _exc_val, _exc_tb)"
    assert OrluneRecorder.__exit__.__doc__ == "Context manager exit - ensures recording is finalized"
    assert OrluneRecorder.frames_recorded.__doc__ == (
        "Get the total number of frames recorded across all files")
    assert OrluneRecorder.split_count.__doc__ == "Get the number of files created (split count)"
    assert OrluneRecorder.is_active.__doc__ == "Check if the recorder is still active (not finalized)"
    assert RecordStatus.__doc__ == "Simple result status for recording operations"
    assert RecordStatus.__text_signature__ is None


def test_module_places():
    names = orlune_api.__all__
    assert names.index("OrluneRecorder") + 1 == names.index("RecordStatus")
    assert names.index("RecordStatus") < names.index("init_orlune_logging")


def stub_records(name):
    """The library's load-time type-stub records (class and members) of class `name`."""
    import ctypes
    import json

    reader = ctypes.CDLL(orlune_api.__file__).orl_stub_registry_json
    reader.restype = ctypes.c_char_p
    records = json.loads(reader().decode("utf-8"))["records"]
    return [r for r in records if r["name"] == name]


def test_type_stub_records():
    (status_class, status_members) = sorted(stub_records("RecordStatus"), key=lambda r: r["kind"])
    assert (status_class["kind"], status_class["doc"]) == ("class", RecordStatus.__doc__)
    assert [(a["name"], a["type"]) for a in status_members["class_attrs"]] == [
        ("OK", "RecordStatus"), ("SPLIT", "RecordStatus"), ("STOP", "RecordStatus")]
    assert status_members["class_attrs"][1]["doc"] == (
        "Frame recorded, but file was split due to reaching limits")
    assert [(m["name"], m["return"], m["doc"]) for m in status_members["methods"]] == [
        ("__eq__", "bool", ""), ("__str__", "str", ""), ("__repr__", "str", "")]
    assert status_members["methods"][0]["args"] == [
        {"name": "other", "type": "RecordStatus", "default": None}]

    (rec_class, rec_members) = sorted(stub_records("OrluneRecorder"), key=lambda r: r["kind"])
    # The class docstring without the text signature.
    assert rec_class["doc"] == OrluneRecorder.__doc__
    assert [p["name"] for p in rec_members["getters"]] == [
        "frames_recorded", "split_count", "is_active"]
    assert [p["type"] for p in rec_members["getters"]] == ["int", "int", "bool"]
    methods = rec_members["methods"]
    assert [m["name"] for m in methods] == [
        "__new__", "record_frame", "finalize", "__repr__", "__enter__", "__exit__"]
    new_args = methods[0]["args"]
    assert [a["name"] for a in new_args] == list(inspect.signature(OrluneRecorder).parameters)
    assert new_args[0] == {"name": "output_path", "type": "str", "default": None}
    assert {a["default"] for a in new_args[1:]} == {"None"}
    assert new_args[1]["type"] == "Optional[bool]"
    assert {a["type"] for a in new_args[2:]} == {"Optional[int]"}
    assert methods[0]["doc"].startswith("Create a new OrluneRecorder instance\n\nArgs:\n")
    assert [a["type"] for a in methods[5]["args"]] == ["Optional[Any]"] * 3
    assert methods[5]["return"] == "bool"
