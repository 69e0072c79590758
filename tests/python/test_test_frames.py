"""create_test_frame and create_default_frame."""
import numpy as np
import pytest

from orlune_api import OrluneFrame, create_default_frame, create_test_frame

MAX_I64 = 2**63 - 1


def test_default_synthetic_frame():
    frame = create_test_frame()
    assert isinstance(frame, OrluneFrame)
    assert frame.n_points == 23040
    assert frame.device_id == "EMU-001"
    pts = frame.points_extended()
    assert pts[0, 10] == 0 and pts[0, 5] == 0
    np.testing.assert_allclose(pts[0, 0:3], [6.5328, -6.5328, -3.8268], atol=5e-5)
    np.testing.assert_allclose(pts[-1, 0:3], [6.5328, 6.5328, 3.8268], atol=5e-5)
    assert pts[-1, 10] == np.float32(719 * 4096 + 31)
    assert pts[-1, 5] == np.float32(2879 * 16384)
    np.testing.assert_array_equal(pts[0:8, 5], 0)
    np.testing.assert_array_equal(pts[8:16, 5], 16384)
    sph = frame.spherical(degrees=True)
    np.testing.assert_allclose(sph[:, 0], 10.0, rtol=1e-6)
    assert sph[0, 1] == pytest.approx(-45, abs=1e-4) and sph[0, 2] == pytest.approx(-22.5, abs=1e-4)
    assert sph[-1, 1] == pytest.approx(45, abs=1e-4) and sph[-1, 2] == pytest.approx(22.5, abs=1e-4)


def test_drop_center():
    frame = create_test_frame(drop_center=True)
    pts = frame.points()
    dropped = pts[:, 6] == 21.0
    assert np.count_nonzero(dropped) == 1440
    n = np.arange(frame.n_points)
    e, a = n // 720, n % 720
    inside = (e >= 12) & (e <= 19) & (a >= 270) & (a <= 449)
    np.testing.assert_array_equal(dropped, inside)
    np.testing.assert_array_equal(pts[dropped, 4], 0.0)
    np.testing.assert_array_equal(pts[~dropped, 4], 10.0)
    np.testing.assert_array_equal(pts[~dropped, 6], 1.0)


@pytest.mark.parametrize(
    "kwargs,n_points",
    [
        ({"elevations": 1, "azimuths": 1}, 1),
        ({"elevations": 0}, 0),
        ({"azimuths": 0}, 0),
        ({"elevations": 0, "azimuths": 2**64 - 1}, 0),
        ({"elevations": 4096, "azimuths": 1}, 4096),
        ({"elevations": 3, "azimuths": 5, "range": 5}, 15),
        ({"elevations": 2, "azimuths": 2, "drop_center": np.True_}, 4),
        ({"timestamp_seconds": MAX_I64, "timestamp_nanoseconds": -(2**31), "elevations": 0}, 0),
    ],
)
def test_sizes_and_accepted_arguments(kwargs, n_points):
    frame = create_test_frame(**kwargs)
    assert frame.n_points == n_points
    assert frame.device_id == "EMU-001"


def test_single_point_sits_at_the_lower_left_corner():
    sph = create_test_frame(elevations=1, azimuths=1).spherical(degrees=True)
    assert sph[0, 1] == pytest.approx(-45, abs=1e-4)
    assert sph[0, 2] == pytest.approx(-22.5, abs=1e-4)


def test_highest_elevation_index():
    special = create_test_frame(elevations=4096, azimuths=1).special_test()
    assert special[:, 1].max() == 4095.0


def test_range_as_int_and_positional_arguments():
    frame = create_test_frame(1, 2, 3, 2, 2, 5, False)
    assert frame.frame_index == 3
    assert frame.timestamp == pytest.approx(1.000000002)
    np.testing.assert_allclose(frame.spherical()[:, 0], 5.0, rtol=1e-6)


def test_none_means_default():
    frame = create_test_frame(None, None, None, None, None, None, None)
    assert frame.n_points == 23040
    assert frame.frame_index == 0 and frame.timestamp == 0.0
    np.testing.assert_allclose(frame.spherical()[:, 0], 10.0, rtol=1e-6)


@pytest.mark.parametrize(
    "kwargs,error,message",
    [
        ({"drop_center": 1}, TypeError, "argument 'drop_center': 'int' object cannot be converted to 'bool'"),
        ({"drop_center": "yes"}, TypeError, "argument 'drop_center': 'str' object cannot be converted to 'bool'"),
        ({"elevations": 1.5}, TypeError, "argument 'elevations': 'float' object cannot be interpreted as an integer"),
        ({"azimuths": "3"}, TypeError, "argument 'azimuths': 'str' object cannot be interpreted as an integer"),
        ({"range": "far"}, TypeError, "argument 'range': must be real number, not str"),
        ({"frame_index": -1}, OverflowError, "argument 'frame_index': can't convert negative int to unsigned"),
        ({"frame_index": 2**32}, OverflowError, "argument 'frame_index': int too big to convert"),
        ({"elevations": -1}, OverflowError, "argument 'elevations': can't convert negative int to unsigned"),
        ({"azimuths": 2**64}, OverflowError, "argument 'azimuths': int too big to convert"),
        ({"timestamp_seconds": 2**63}, OverflowError, "argument 'timestamp_seconds': int too big to convert"),
        ({"timestamp_seconds": -(2**63) - 1}, OverflowError, "argument 'timestamp_seconds': int too small to convert"),
        ({"timestamp_nanoseconds": 2**31}, OverflowError, "argument 'timestamp_nanoseconds': int too big to convert"),
        ({"elevations": 4097, "azimuths": 1}, ValueError, "Elevation must be less than 4096"),
        ({"elevations": 2**64 - 1}, ValueError, "Elevation must be less than 4096"),
    ],
)
def test_argument_errors(kwargs, error, message):
    with pytest.raises(error) as info:
        create_test_frame(**kwargs)
    assert type(info.value) is error
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args,kwargs,message",
    [
        ((0,) * 8, {}, "create_test_frame() takes from 0 to 7 positional arguments but 8 were given"),
        ((), {"ranges": 1.0}, "create_test_frame() got an unexpected keyword argument 'ranges'"),
        ((0,), {"timestamp_seconds": 0}, "create_test_frame() got multiple values for argument 'timestamp_seconds'"),
    ],
)
def test_argument_matching_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        create_test_frame(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("elevations,azimuths", [(4096, 2**62), (4096, 2**60), (2, 2**63)])
def test_absurd_sizes_raise_memory_error(elevations, azimuths):
    with pytest.raises(MemoryError):
        create_test_frame(elevations=elevations, azimuths=azimuths)


def test_default_frame():
    frame = create_default_frame()
    assert frame.n_points == 0
    assert frame.frame_index == 0
    assert frame.timestamp == 0.0
    assert frame.device_id == "???-000"
    with pytest.raises(TypeError):
        create_default_frame(1)


def test_docstrings():
    doc = create_default_frame.__doc__
    assert doc.splitlines() == [
        "Create a default, empty OrluneFrame for Python",
        "",
        "This function creates a minimal frame with all default values.",
        "Useful for testing serialization/deserialization or as a starting",
        "point for manual frame construction.",
        "",
        "Returns:",
        "    PyOrluneFrame: An empty frame with default header and no points",
    ]
    lines = create_test_frame.__doc__.splitlines()
    assert lines[0] == (
        "Create a test OrluneFrame with synthetic point cloud data arranged in a curved wall pattern"
    )
    for first, second in [
        ("    range (Optional[float]): Distance to the wall in meters.",
         "        Defaults to 10.0. All points will be at approximately this distance."),
        ("    drop_center (Optional[bool]): Whether to mark center region points as invalid.",
         "        Defaults to False. When True, simulates obstruction or invalid returns in FOV center."),
    ]:
        assert lines[lines.index(first) + 1] == second
    assert "16384" in create_test_frame.__doc__ and "EMU-001" in create_test_frame.__doc__
