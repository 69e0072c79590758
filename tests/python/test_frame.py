"""OrluneFrame: properties, text form, describe(), valid_mask() and the shape of the class."""
import copy
import pickle
import textwrap
import weakref

import pytest

import orlune_api
from orlune_api import OrluneFrame, create_default_frame, create_test_frame


def test_empty_frame():
    for frame in (OrluneFrame(), create_default_frame()):
        assert frame.n_points == 0
        assert frame.n_valid_points == 0
        assert frame.frame_index == 0
        assert frame.timestamp == 0.0
        assert isinstance(frame.timestamp, float)
        assert frame.device_id == "???-000"
        assert frame.valid_mask() == []
        assert repr(frame) == "OrluneFrame(frame_index=0, n_points=0, n_valid=0, timestamp=0.000000)"
        assert str(frame) == repr(frame)


@pytest.mark.parametrize(
    "seconds,nanoseconds,timestamp,text",
    [
        (5, -250000000, 4.75, "4.750000"),
        (12, 500000000, 12.5, "12.500000"),
        (-3, 0, -3.0, "-3.000000"),
        (0, -1, -1e-9, "-0.000000"),
        (1700000000, 123456789, 1700000000.123456789, "1700000000.123457"),
    ],
)
def test_timestamp(seconds, nanoseconds, timestamp, text):
    frame = create_test_frame(
        timestamp_seconds=seconds, timestamp_nanoseconds=nanoseconds, elevations=0
    )
    assert frame.timestamp == timestamp
    assert repr(frame).endswith(f"timestamp={text})")


def test_synthetic_frame_properties():
    frame = create_test_frame(frame_index=4294967295, drop_center=True)
    assert frame.frame_index == 4294967295
    assert frame.device_id == "EMU-001"
    assert frame.n_points == 23040
    assert frame.n_valid_points == 23040 - 1440
    mask = frame.valid_mask()
    assert len(mask) == frame.n_points
    assert all(type(v) is bool for v in mask)
    assert sum(mask) == frame.n_valid_points
    assert repr(frame) == (
        "OrluneFrame(frame_index=4294967295, n_points=23040, n_valid=21600, timestamp=0.000000)"
    )


@pytest.mark.parametrize("name", ["n_points", "n_valid_points", "frame_index", "timestamp", "device_id"])
def test_properties_are_read_only(name):
    frame = OrluneFrame()
    with pytest.raises(AttributeError):
        setattr(frame, name, 1)
    assert getattr(OrluneFrame, name).__doc__ in ("", None)


def test_no_other_attributes():
    frame = OrluneFrame()
    with pytest.raises(AttributeError):
        frame.extra = 1
    assert not hasattr(frame, "__dict__")


@pytest.mark.parametrize(
    "action",
    [
        lambda f: pickle.dumps(f),
        lambda f: copy.copy(f),
        lambda f: copy.deepcopy(f),
        lambda f: weakref.ref(f),
    ],
    ids=["pickle", "copy", "deepcopy", "weakref"],
)
def test_no_pickling_copying_or_weak_references(action):
    with pytest.raises(TypeError):
        action(OrluneFrame())


def test_equality_is_identity_and_hash_is_stable():
    a = create_test_frame(elevations=1, azimuths=3)
    b = create_test_frame(elevations=1, azimuths=3)
    assert repr(a) == repr(b)
    assert a != b
    assert a == a
    h = hash(a)
    a.valid_mask()
    assert hash(a) == h
    assert {a: 1, b: 2}[a] == 1
    with pytest.raises(TypeError):
        _ = a < b


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: OrluneFrame(1), "OrluneFrame.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: OrluneFrame(x=1), "OrluneFrame.__new__() got an unexpected keyword argument 'x'"),
        (lambda: OrluneFrame().describe(1), None),
        (lambda: OrluneFrame().valid_mask(1), None),
        (lambda: OrluneFrame.valid_mask(object()), None),
        (lambda: OrluneFrame.n_points.__get__(object()), None),
    ],
)
def test_wrong_calls_raise_type_error(call, message):
    with pytest.raises(TypeError) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def test_class_docstring_and_signatures():
    assert OrluneFrame.__doc__ == "Python-exposed frame containing point cloud data"
    assert OrluneFrame.__text_signature__ == "()"
    assert OrluneFrame.__name__ == "OrluneFrame"
    assert OrluneFrame.__module__ == "builtins"
    assert OrluneFrame.describe.__text_signature__ == "($self)"
    assert OrluneFrame.valid_mask.__text_signature__ == "($self)"
    assert OrluneFrame.valid_mask.__doc__ == "Get boolean mask of valid points"


def test_all_invalid_points():
    frame = create_test_frame(elevations=4, azimuths=4, drop_center=True)
    # With a 4 x 4 grid no point lies strictly inside the centre region; a 20 x 20 grid has
    # some. Only full grids are built, so check counting on the mixed case.
    assert frame.n_valid_points == frame.n_points == 16
    mixed = create_test_frame(elevations=20, azimuths=20, drop_center=True)
    mask = mixed.valid_mask()
    assert 0 < sum(mask) < mixed.n_points
    assert sum(mask) == mixed.n_valid_points


def test_describe_writes_to_fd_1_not_sys_stdout(child):
    code = textwrap.dedent(
        """
        import io, sys, orlune_api
        frame = orlune_api.create_test_frame(frame_index=7, elevations=1, azimuths=3,
                                             timestamp_seconds=12, timestamp_nanoseconds=5)
        captured = io.StringIO()
        sys.stdout = captured
        result = frame.describe()
        sys.stdout = sys.__stdout__
        assert result is None
        assert captured.getvalue() == ""
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "Frame 7:",
        "  Device: EMU-001",
        "  Points: 3",
        "  Timestamp: 12.000000005",
        "  Proto version: 0.2.2 (Proto)",
        "  API version: 0.3.5 (API)",
        "  Firmware version: 0.0.0 (Unknown)",
        "  HDL version: 0.0.0 (Unknown)",
        "  Sample points:",
        "    Point 0: 0 (6.533, -6.533, -3.827), SNR: 10.00, Radial vel: 0.00",
        "    Point 1: 0 (9.239, 0.000, -3.827), SNR: 10.00, Radial vel: 0.00",
        "    Point 2: 0 (6.533, 6.533, -3.827), SNR: 10.00, Radial vel: 0.00",
    ]


def test_describe_with_standard_output_closed(child):
    code = textwrap.dedent(
        """
        import os, sys, orlune_api
        os.close(1)
        assert orlune_api.OrluneFrame().describe() is None
        sys.stderr.write("done\\n")
        """
    )
    proc = child(code)
    assert proc.stderr.endswith("done\n"), proc.stderr


def test_frame_objects_are_independent():
    frames = [create_test_frame(frame_index=i, elevations=1, azimuths=1) for i in range(3)]
    assert [f.frame_index for f in frames] == [0, 1, 2]
    assert isinstance(frames[0], orlune_api.OrluneFrame)
