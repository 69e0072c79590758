"""What `pip install .` puts into an environment, read from the installed distribution's RECORD
(the file list of the wheel it came from)."""
import importlib.machinery
import importlib.metadata
import pathlib

import pytest

import orlune_api

ROOT = pathlib.Path(__file__).resolve().parents[2]

try:
    DIST = importlib.metadata.distribution("orlune_api")
except importlib.metadata.PackageNotFoundError:
    DIST = None

pytestmark = pytest.mark.skipif(
    DIST is None or "site-packages" not in orlune_api.__file__,
    reason="the module is not installed",
)


def installed_files():
    """The distribution's files outside its .dist-info directory, relative to site-packages."""
    return sorted(
        str(f) for f in DIST.files if not f.parts[0].endswith(".dist-info")
    )


def test_the_module_and_its_stub_package_only():
    module = "orlune_api" + importlib.machinery.EXTENSION_SUFFIXES[0]
    assert installed_files() == sorted(
        [module, "orlune_api-stubs/__init__.pyi", "orlune_api-stubs/py.typed"]
    )
    # The module imported is the one the distribution installed.
    assert pathlib.Path(DIST.locate_file(module)).resolve() == pathlib.Path(
        orlune_api.__file__
    ).resolve()


def test_numpy_is_its_one_dependency():
    # pip installs NumPy with the module, so that the frame arrays work at once; importing the
    # module still does without it (test_module.py).
    assert DIST.metadata.get_all("Requires-Dist") == ["numpy>=1.26"]


def test_the_installed_stubs_are_the_checked_in_ones():
    stub = DIST.locate_file("orlune_api-stubs/__init__.pyi")
    assert pathlib.Path(stub).read_text() == (ROOT / "python" / "orlune_api.pyi").read_text()
    assert pathlib.Path(DIST.locate_file("orlune_api-stubs/py.typed")).read_text() == ""
