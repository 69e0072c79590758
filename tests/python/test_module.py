"""The module shell: registration order, identity on re-import, sub-interpreters, import
side effects."""
import sys
import textwrap

import pytest

import orlune_api

# The fixed registration order; classes not built yet keep their places in it.
FULL_ORDER = [
    "OrluneFrame",
    "OrlunePlayback",
    "OrluneClient",
    "OrluneRecorder",
    "RecordStatus",
    "init_orlune_logging",
    "create_default_frame",
    "create_test_frame",
]


def test_all_follows_the_registration_order():
    expected = [name for name in FULL_ORDER if hasattr(orlune_api, name)]
    assert orlune_api.__all__ == expected
    assert set(expected) >= {
        "OrluneFrame",
        "init_orlune_logging",
        "create_default_frame",
        "create_test_frame",
    }
    for name in orlune_api.__all__:
        assert getattr(orlune_api, name) is not None


def test_module_docstring_is_empty():
    assert orlune_api.__doc__ == ""


def test_reimport_returns_the_same_module():
    first = orlune_api
    frame_class = orlune_api.OrluneFrame
    del sys.modules["orlune_api"]
    try:
        import orlune_api as again
    finally:
        sys.modules["orlune_api"] = first
    assert again is first
    assert again.OrluneFrame is frame_class
    assert again.__all__ == first.__all__


@pytest.mark.parametrize(
    "name,module",
    [
        ("OrluneFrame", "builtins"),
        ("init_orlune_logging", "orlune_api"),
        ("create_default_frame", "orlune_api"),
        ("create_test_frame", "orlune_api"),
    ],
)
def test_module_names(name, module):
    assert getattr(orlune_api, name).__module__ == module


@pytest.mark.parametrize("name", ["OrluneFrame"])
def test_classes_cannot_be_subclassed(name):
    base = getattr(orlune_api, name)
    with pytest.raises(TypeError):
        type("Sub", (base,), {})
    assert base.__bases__ == (object,)


@pytest.mark.parametrize(
    "name,signature",
    [
        ("init_orlune_logging", "()"),
        ("create_default_frame", "()"),
        (
            "create_test_frame",
            "(timestamp_seconds=None, timestamp_nanoseconds=None, frame_index=None, "
            "elevations=None, azimuths=None, range=None, drop_center=None)",
        ),
    ],
)
def test_function_text_signatures(name, signature):
    assert getattr(orlune_api, name).__text_signature__ == signature


SUBINTERP_IMPORT = (
    "import sys\n"
    "try:\n"
    "    import orlune_api\n"
    "    sys.stdout.write('sub: imported\\n')\n"
    "except ImportError as e:\n"
    "    sys.stdout.write('sub: ImportError\\n')\n"
)


def test_sub_interpreter_import_fails_after_main_import(child):
    code = textwrap.dedent(
        f"""
        import _testcapi
        import orlune_api
        for _ in range(2):
            _testcapi.run_in_subinterp({SUBINTERP_IMPORT!r})
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["sub: ImportError", "sub: ImportError"]


def test_the_first_interpreter_owns_the_module(child):
    code = textwrap.dedent(
        f"""
        import _testcapi
        _testcapi.run_in_subinterp({SUBINTERP_IMPORT!r})
        try:
            import orlune_api
            print("main: imported")
        except ImportError as e:
            print("main: ImportError", e)
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    if sys.version_info >= (3, 13):
        # From 3.13 on, an import of a single-phase module in a sub-interpreter runs the entry
        # point in the main interpreter first, so the main interpreter owns the module.
        assert lines == ["sub: ImportError", "main: imported"]
    else:
        assert lines[0] == "sub: imported"
        assert lines[1].startswith("main: ImportError")


def test_import_writes_nothing_installs_no_logger_and_needs_no_numpy(child):
    code = textwrap.dedent(
        """
        import sys
        sys.modules["numpy"] = None  # any import of NumPy fails
        import orlune_api
        frame = orlune_api.create_test_frame(elevations=2, azimuths=2)
        assert frame.n_points == 4
        assert "numpy" not in [m for m in sys.modules if sys.modules[m] is not None]
        # No logger yet: the first installation succeeds.
        orlune_api.init_orlune_logging()
        """
    )
    proc = child(code, env_update={"ORLUNE_LOG": "trace"})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == ""
    assert proc.stderr == ""
