"""The type-stub records the library registers at load time, and the generated stub file."""
import ctypes
import importlib.util
import json
import pathlib

import pytest

import orlune_api

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def records():
    reader = ctypes.CDLL(orlune_api.__file__).orl_stub_registry_json
    reader.restype = ctypes.c_char_p
    return json.loads(reader().decode("utf-8"))["records"]


def find(records, kind, name):
    found = [r for r in records if r["kind"] == kind and r["name"] == name]
    assert len(found) == 1, (kind, name)
    return found[0]


def test_frame_records(records):
    cls = find(records, "class", "OrluneFrame")
    assert cls["module"] is None
    assert cls["doc"] == "Python-exposed frame containing point cloud data"
    assert cls["getters"] == [] and cls["setters"] == [] and cls["bases"] == []
    members = find(records, "methods", "OrluneFrame")
    assert [(p["name"], p["type"], p["doc"]) for p in members["getters"]] == [
        ("n_points", "int", ""),
        ("n_valid_points", "int", ""),
        ("frame_index", "int", ""),
        ("timestamp", "float", ""),
        ("device_id", "str", ""),
    ]
    methods = {m["name"]: m for m in members["methods"]}
    assert len(methods) == 1 + 7 + 14 + 3
    assert methods["__new__"]["kind"] == "constructor"
    assert methods["__new__"]["return"] == "OrluneFrame"
    assert methods["xyz_columns"]["kind"] == "static"
    assert methods["xyz_columns"]["return"] == "list[str]"
    assert methods["spherical"]["args"] == [
        {"name": "degrees", "type": "Optional[bool]", "default": "None"}
    ]
    assert methods["xyz"]["return"] == "numpy.typing.NDArray[numpy.float32]"
    assert methods["valid_mask"]["return"] == "list[bool]"
    assert methods["__repr__"]["doc"] == "String representation for debugging"
    assert methods["describe"]["return"] is None
    # The records carry the same docstrings as the Python methods.
    for name, method in methods.items():
        if name not in ("__new__", "__repr__"):
            assert method["doc"] == getattr(orlune_api.OrluneFrame, name).__doc__, name


@pytest.mark.parametrize(
    "name,returns,args",
    [
        ("init_orlune_logging", "None", []),
        ("create_default_frame", "OrluneFrame", []),
        (
            "create_test_frame",
            "OrluneFrame",
            [
                ("timestamp_seconds", "Optional[int]"),
                ("timestamp_nanoseconds", "Optional[int]"),
                ("frame_index", "Optional[int]"),
                ("elevations", "Optional[int]"),
                ("azimuths", "Optional[int]"),
                ("range", "Optional[float]"),
                ("drop_center", "Optional[bool]"),
            ],
        ),
    ],
)
def test_function_records(records, name, returns, args):
    record = find(records, "function", name)
    assert record["return"] == returns
    assert [(a["name"], a["type"]) for a in record["args"]] == args
    assert all(a["default"] == "None" for a in record["args"])
    assert record["doc"] == getattr(orlune_api, name).__doc__


def test_checked_in_stub_is_current(records):
    spec = importlib.util.spec_from_file_location("stubgen", ROOT / "tools" / "stubgen.py")
    stubgen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(stubgen)
    assert stubgen.render(records) == (ROOT / "python" / "orlune_api.pyi").read_text()


@pytest.mark.skipif(
    "site-packages" not in orlune_api.__file__, reason="the module is not installed"
)
def test_type_checker_finds_the_installed_stubs(tmp_path):
    import os
    import subprocess
    import sys

    (tmp_path / "use.py").write_text(
        "import orlune_api\n"
        "frame = orlune_api.create_test_frame(elevations=2)\n"
        "count: str = frame.n_points\n"
    )
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    proc = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "use.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300, check=False,
    )
    assert "import-not-found" not in proc.stdout, proc.stdout
    assert 'Incompatible types in assignment (expression has type "int"' in proc.stdout, proc.stdout
