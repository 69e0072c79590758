#!/usr/bin/env python3
"""Lists the #include lines of the library that go against its layering.

Every source directory belongs to one layer; a layer may include the layers listed for it in
MAY_INCLUDE, which are the layers beneath it on its own side (C callers or Python callers), and
never one above it. Across modules of one layer only public headers may be used: never another
module's sources, internal/ or detail/ folders or test support. Tests, tools, benchmarks and
fuzz targets may include anything; the library may include none of them.

    tools/check_layers.py              # the tree this script is in
    tools/check_layers.py --root DIR   # another checkout
Prints one line per offending #include and exits with 1 when there is one, else prints nothing
and exits with 0.
"""
import argparse
import os
import re
import sys

BASE = "base"
WIRE = "wire format"
BLOCKS = "building blocks"
SERVICES = "services"
PY_BINDING = "py binding layer"
CBIND = "C exports"
PY_CLASSES = "py classes"
SHELL = "module shell"
OUTSIDE = "tests and tools"

# Directory -> layer, longest prefix first; `*/py/` and `*/cbind/` folders of any module belong
# to the Python classes and the C exports.
DIRECTORIES = {
    "base/": BASE,
    "logging_utils/": BASE,
    "orlune-proto/": WIRE,
    "crates/udp_base/": BLOCKS,
    "crates/spn/": BLOCKS,
    "point_group_handler/": BLOCKS,
    "crates/timing_tracker/": BLOCKS,
    "recording_utils/": BLOCKS,
    "crates/file_utils/": BLOCKS,
    "frame_utils/": BLOCKS,
    "crates/points_client/": SERVICES,
    "crates/orlune_recorder/": SERVICES,
    "crates/orlune_playback_base/": SERVICES,
    "py_binding/": PY_BINDING,
    "include/": CBIND,
    "orlune_api/": SHELL,
    "tests/": OUTSIDE,
    "tools/": OUTSIDE,
    "bench/": OUTSIDE,
    "fuzz/": OUTSIDE,
}

# Height of each layer, to tell an upward include from one across to the other side.
HEIGHT = {BASE: 0, WIRE: 1, BLOCKS: 2, SERVICES: 3, PY_BINDING: 4, CBIND: 4, PY_CLASSES: 5, SHELL: 6}
NATIVE = {BASE, WIRE, BLOCKS, SERVICES}
MAY_INCLUDE = {
    BASE: {BASE},
    WIRE: {BASE, WIRE},
    BLOCKS: {BASE, WIRE, BLOCKS},
    SERVICES: NATIVE,
    # The binding layer knows no module: only base.
    PY_BINDING: {BASE, PY_BINDING},
    CBIND: NATIVE | {CBIND},
    PY_CLASSES: NATIVE | {PY_BINDING, PY_CLASSES},
    SHELL: NATIVE | {PY_BINDING, PY_CLASSES, SHELL},
}

# Test sources and test support, wherever they stand.
TEST_FILE = re.compile(
    r"(_test\.(c|cc|cpp)|_probe\.cpp|test_support\.h|_test_\w+\.h)$|(^|/)testing/"
)
HEADER = re.compile(r"\.(h|hh|hpp)$")
SOURCE = re.compile(r"\.(h|hh|hpp|c|cc|cpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SKIPPED_DIRS = re.compile(r"^(\.|build|_skbuild|dist$)")


def place(path):
    """(layer, module) of a path relative to the root, or (None, None) outside every layer."""
    prefixes = sorted(DIRECTORIES, key=len, reverse=True)
    for prefix in prefixes:
        if path.startswith(prefix) and DIRECTORIES[prefix] == OUTSIDE:
            return OUTSIDE, prefix.rstrip("/")
    for marker, layer in (("/py/", PY_CLASSES), ("/cbind/", CBIND)):
        if marker in path:
            return layer, path[: path.index(marker) + len(marker) - 1]
    for prefix in prefixes:
        if path.startswith(prefix):
            return DIRECTORIES[prefix], prefix.rstrip("/")
    return None, None


def sources(root):
    for directory, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not SKIPPED_DIRS.match(d))
        for name in sorted(files):
            if SOURCE.search(name):
                yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def resolve(root, includer, spelled, quoted):
    """The included file relative to the root, or None for one outside the project."""
    candidates = [spelled]
    if quoted:
        candidates += [os.path.join(os.path.dirname(includer), spelled), "include/" + spelled]
    for candidate in candidates:
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    # Generated headers (the schema's code in the build tree) are spelled from the root.
    if quoted and place(spelled)[0] is not None:
        return spelled
    return None


def problem(includer, target):
    """Why `includer` may not include `target`, or None when it may."""
    if TEST_FILE.search(includer):
        return None
    layer, module = place(includer)
    if layer == OUTSIDE:
        return None
    if layer is None:
        return "is in no layer: give its directory one in tools/check_layers.py"
    target_layer, target_module = place(target)
    if target_layer == OUTSIDE or TEST_FILE.search(target):
        return "library code includes test or tool code"
    if target_layer is None:
        return None
    if target_layer not in MAY_INCLUDE[layer]:
        direction = "upward" if HEIGHT[target_layer] > HEIGHT[layer] else "outside its layers"
        return f"{layer} may not include {target_layer} ({direction})"
    if target_module != module:
        if not HEADER.search(target):
            return "includes another module's source file"
        if re.search(r"(^|/)(internal|detail)/", target):
            return "includes another module's internals"
    return None


def check(root):
    found = []
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                spelled = match.group(1) or match.group(2)
                target = resolve(root, path, spelled, match.group(1) is not None)
                if target is None:
                    continue
                why = problem(path, target)
                if why:
                    found.append(f'{path}:{number}: #include "{spelled}": {why}')
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    )
    args = parser.parse_args()
    found = check(args.root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
