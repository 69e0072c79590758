"""The NumPy arrays of OrluneFrame and their column lists."""
import textwrap

import numpy as np
import pytest

from orlune_api import OrluneFrame, create_default_frame, create_test_frame

# method, columns method, k, column names
ARRAYS = [
    ("xyz", "xyz_columns", ["x", "y", "z"]),
    ("xyzv", "xyzv_columns", ["x", "y", "z", "radial_vel"]),
    ("spherical", "spherical_columns", ["range", "azimuth", "elevation"]),
    ("spherical_v", "spherical_v_columns", ["range", "azimuth", "elevation", "radial_vel"]),
    (
        "points",
        "points_columns",
        ["x", "y", "z", "radial_vel", "snr_linear", "nanosecs_since_frame", "drop_reason"],
    ),
    (
        "points_extended",
        "points_extended_columns",
        [
            "x", "y", "z", "radial_vel", "snr_linear", "nanosecs_since_frame", "drop_reason",
            "calibrated_reflectance", "noise_mean_estimate", "min_ramp_snr", "point_index",
        ],
    ),
    (
        "special_test",
        "special_test_columns",
        ["azimuth_idx", "elevation_idx", "range", "radial_vel", "snr_linear"],
    ),
]
SPHERICAL = ["spherical", "valid_spherical", "spherical_v", "valid_spherical_v"]


@pytest.fixture(scope="module")
def wall():
    return create_test_frame(drop_center=True)


@pytest.mark.parametrize("method,columns_method,names", ARRAYS)
def test_columns(method, columns_method, names):
    assert getattr(OrluneFrame, columns_method)() == names
    assert getattr(OrluneFrame(), columns_method)() == names
    assert getattr(OrluneFrame, columns_method).__doc__ == (
        f"Get column names for the {method}() array"
    )
    assert getattr(OrluneFrame, columns_method).__text_signature__ == "()"


@pytest.mark.parametrize("method,columns_method,names", ARRAYS)
@pytest.mark.parametrize("prefix", ["", "valid_"])
def test_shape_dtype_layout(wall, method, columns_method, names, prefix):
    array = getattr(wall, prefix + method)()
    rows = wall.n_valid_points if prefix else wall.n_points
    assert array.shape == (rows, len(names))
    assert array.dtype == np.float32
    assert array.flags.c_contiguous and array.flags.aligned and array.flags.writeable
    # A reshaped view of a flat array whose base frees the buffer.
    assert not array.flags.owndata
    assert array.base.ndim == 1 and array.base.size == rows * len(names)
    assert array.base.base is not None and not isinstance(array.base.base, np.ndarray)


@pytest.mark.parametrize("method,columns_method,names", ARRAYS)
@pytest.mark.parametrize("make", [OrluneFrame, create_default_frame])
def test_empty_frames(method, columns_method, names, make):
    frame = make()
    for prefix in ("", "valid_"):
        array = getattr(frame, prefix + method)()
        assert array.shape == (0, len(names))
        assert array.dtype == np.float32


def test_values_of_a_synthetic_frame(wall):
    pts = wall.points_extended()
    xyz = wall.xyz()
    np.testing.assert_array_equal(pts[:, 0:3], xyz)
    np.testing.assert_array_equal(wall.xyzv()[:, 0:3], xyz)
    np.testing.assert_array_equal(wall.points(), pts[:, 0:7])
    # nanosecs_since_frame steps by 16384 every 8 points
    n = np.arange(wall.n_points)
    np.testing.assert_array_equal(pts[:, 5], (16384 * (n // 8)).astype(np.float32))
    # drop reasons 1 and 21
    assert set(np.unique(pts[:, 6])) == {1.0, 21.0}
    assert np.count_nonzero(pts[:, 6] == 21.0) == 1440
    np.testing.assert_array_equal(pts[:, 8], 1.0)  # noise_mean_estimate
    e, a = n // 720, n % 720
    np.testing.assert_array_equal(pts[:, 10], (a * 4096 + e).astype(np.float32))
    special = wall.special_test()
    np.testing.assert_array_equal(special[:, 0], a.astype(np.float32))
    np.testing.assert_array_equal(special[:, 1], e.astype(np.float32))
    np.testing.assert_allclose(special[:, 2], 10.0, rtol=1e-6)


def test_valid_twins_skip_invalid_points(wall):
    mask = np.array(wall.valid_mask())
    for method, _, _ in ARRAYS:
        plain = getattr(wall, method)()
        np.testing.assert_array_equal(getattr(wall, "valid_" + method)(), plain[mask])
    assert not np.any(wall.valid_points()[:, 6] == 21.0)


def test_valid_twins_equal_plain_when_all_valid():
    frame = create_test_frame(elevations=3, azimuths=5)
    for method, _, _ in ARRAYS:
        np.testing.assert_array_equal(
            getattr(frame, "valid_" + method)(), getattr(frame, method)()
        )


def spherical_reference(xyz, degrees):
    """The float32 formulas, element by element in NumPy float32 arithmetic."""
    x, y, z = xyz[:, 0], xyz[:, 1], xyz[:, 2]
    rng = np.sqrt((x * x + y * y) + z * z)
    az = np.arctan2(y, x)
    h = np.sqrt(x * x + y * y)
    el = np.arctan2(z, h)
    if degrees:
        az = az * np.float32(57.29578)
        el = el * np.float32(57.29578)
    return rng, az, el


@pytest.mark.parametrize("degrees", [None, False, True, np.True_, np.False_])
def test_spherical_values(wall, degrees):
    result = wall.spherical(degrees) if degrees is not None else wall.spherical()
    rng, az, el = spherical_reference(wall.xyz(), bool(degrees))
    np.testing.assert_array_equal(result[:, 0], rng)
    # atan2 of the C library and of NumPy may differ in the last bit.
    np.testing.assert_allclose(result[:, 1], az, rtol=2e-7, atol=1e-6)
    np.testing.assert_allclose(result[:, 2], el, rtol=2e-7, atol=1e-6)
    if degrees:
        assert result[0, 1] == pytest.approx(-45.0, abs=1e-4)
        assert result[0, 2] == pytest.approx(-22.5, abs=1e-4)
    sv = wall.spherical_v(degrees=degrees)
    np.testing.assert_array_equal(sv[:, 0:3], result)
    np.testing.assert_array_equal(sv[:, 3], wall.xyzv()[:, 3])


@pytest.mark.parametrize("method", SPHERICAL)
@pytest.mark.parametrize(
    "args,kwargs,message",
    [
        ((1,), {}, "argument 'degrees': 'int' object cannot be converted to 'bool'"),
        ((), {"degrees": 0}, "argument 'degrees': 'int' object cannot be converted to 'bool'"),
        ((), {"degrees": "yes"}, "argument 'degrees': 'str' object cannot be converted to 'bool'"),
        ((True, True), {}, "OrluneFrame.{m}() takes from 0 to 1 positional arguments but 2 were given"),
        ((), {"radians": True}, "OrluneFrame.{m}() got an unexpected keyword argument 'radians'"),
        ((True,), {"degrees": True}, "OrluneFrame.{m}() got multiple values for argument 'degrees'"),
    ],
)
def test_spherical_argument_errors(method, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(OrluneFrame(), method)(*args, **kwargs)
    assert str(info.value) == message.format(m=method)


@pytest.mark.parametrize("method", [m for m, _, _ in ARRAYS if m not in SPHERICAL])
def test_no_argument_methods_refuse_arguments(method):
    with pytest.raises(TypeError):
        getattr(OrluneFrame(), method)(True)


def test_writes_do_not_reach_the_frame():
    frame = create_test_frame(elevations=2, azimuths=2)
    first = frame.xyz()
    expected = first.copy()
    first[:] = 0
    np.testing.assert_array_equal(frame.xyz(), expected)
    assert frame.xyz() is not frame.xyz()


def test_array_outlives_frame():
    array = create_test_frame(elevations=2, azimuths=2).points()
    base = array.base
    del base
    assert array.shape == (4, 7)
    assert float(array[0, 4]) == 10.0


@pytest.mark.parametrize(
    "name,signature,doc_start",
    [
        ("xyz", "($self)", "Get XYZ coordinates as (N, 3) array"),
        ("valid_xyz", "($self)", "Get XYZ coordinates as (N, 3) array, filtering out invalid points\n"),
        ("spherical", "($self, degrees=None)", "Get spherical coordinates as (N, 3) array [range, azimuth, elevation]\n\nArgs:\n    degrees (bool)"),
        ("points", "($self)", "Get points as a 2D array (N, 7) with columns:\n[x, y, z, radial_vel, snr_linear, nanosecs_since_frame, drop_reason]"),
        ("special_test", "($self)", "Get special test data as (N, 5) array"),
    ],
)
def test_method_docs(name, signature, doc_start):
    method = getattr(OrluneFrame, name)
    assert method.__text_signature__ == signature
    assert method.__doc__.startswith(doc_start)


def test_numpy_missing_then_found(child):
    code = textwrap.dedent(
        """
        import sys
        saved = sys.modules.pop("numpy", None)
        sys.modules["numpy"] = None
        import orlune_api
        frame = orlune_api.create_test_frame(elevations=1, azimuths=2)
        for _ in range(2):
            try:
                frame.xyz()
            except Exception as e:
                print(type(e).__name__, str(e))
        print(frame.xyz_columns(), frame.n_points, frame.valid_mask())
        del sys.modules["numpy"]
        print(frame.xyz().shape)
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    for line in lines[:2]:
        assert line.startswith("ImportError Failed to access NumPy array API capsule: ")
    assert lines[2] == "['x', 'y', 'z'] 2 [True, True]"
    assert lines[3] == "(2, 3)"
