#!/usr/bin/env python3
"""tools/check_layers.py on small trees: what it reports and what it lets through."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# Files every tree has: one public header per layer that the cases include.
COMMON = [
    "base/result.h",
    "orlune-proto/capnp_wrappers/message_types.h",
    "crates/udp_base/udp_receiver.h",
    "crates/spn/spn.h",
    "crates/points_client/points_client.h",
    "crates/points_client/runtime.cpp",
    "crates/points_client/internal/queue.h",
    "crates/points_client/client_test_support.h",
    "crates/orlune_recorder/orlune_recorder.h",
    "py_binding/binding.h",
    "orlune-proto/capnp_wrappers/py/frame_py.h",
    "include/orlune_api.h",
    "tools/sim/point_group_builder.h",
]


def run(includer, spelled):
    """(exit status, output) of the checker on the common tree plus `includer` with one line."""
    with tempfile.TemporaryDirectory() as root:
        for path in COMMON + [includer]:
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "a", encoding="utf-8") as f:
                if path == includer:
                    f.write(f'#include "{spelled}"\n')
        proc = subprocess.run(
            [sys.executable, CHECKER, "--root", root],
            capture_output=True, text=True, timeout=60, check=False,
        )
        return proc.returncode, proc.stdout


class CheckLayers(unittest.TestCase):
    REPORTED = [
        # (includer, include, words of the report)
        ("crates/points_client/points_client.cpp", "crates/points_client/py/client_py.h",
         "services may not include py classes (upward)"),
        ("crates/spn/spn.cpp", "crates/points_client/points_client.h",
         "building blocks may not include services (upward)"),
        ("py_binding/args.cpp", "crates/points_client/points_client.h",
         "py binding layer may not include services (outside its layers)"),
        ("crates/points_client/cbind/client_c.cpp", "py_binding/binding.h",
         "C exports may not include py binding layer (outside its layers)"),
        ("crates/points_client/py/client_py.cpp", "include/orlune_api.h",
         "py classes may not include C exports (outside its layers)"),
        ("orlune_api/module.cpp", "crates/points_client/cbind/client_c.h",
         "module shell may not include C exports (outside its layers)"),
        ("crates/orlune_recorder/orlune_recorder.cpp", "crates/points_client/runtime.cpp",
         "another module's source file"),
        ("crates/orlune_recorder/orlune_recorder.cpp", "crates/points_client/internal/queue.h",
         "another module's internals"),
        ("crates/points_client/points_client.cpp", "crates/points_client/client_test_support.h",
         "library code includes test or tool code"),
        ("crates/udp_base/udp_receiver.cpp", "tools/sim/point_group_builder.h",
         "library code includes test or tool code"),
        ("newdir/thing.cpp", "base/result.h", "is in no layer"),
    ]
    ALLOWED = [
        ("crates/points_client/points_client.cpp", "crates/udp_base/udp_receiver.h"),
        ("crates/spn/spn.cpp", "crates/udp_base/udp_receiver.h"),  # a public header across
        ("crates/points_client/py/client_py.cpp", "orlune-proto/capnp_wrappers/py/frame_py.h"),
        ("crates/points_client/py/client_py.cpp", "py_binding/binding.h"),
        ("crates/points_client/cbind/client_c.cpp", "orlune_api.h"),
        ("orlune_api/module.cpp", "crates/points_client/py/client_py.h"),
        ("py_binding/errors.h", "base/result.h"),
        ("crates/points_client/points_client_test.cpp", "tools/sim/point_group_builder.h"),
        ("crates/points_client/runtime.cpp", "crates/points_client/internal/queue.h"),
        ("tests/c/recorder_test.c", "crates/points_client/runtime.cpp"),
        ("bench/py/arrays_bench.cpp", "orlune_api/module.cpp"),
        ("crates/points_client/points_client.cpp", "fmt/format.h"),
    ]

    def test_reported(self):
        for includer, spelled, words in self.REPORTED:
            with self.subTest(includer=includer, include=spelled):
                status, output = run(includer, spelled)
                self.assertEqual(status, 1)
                self.assertEqual(output.count("\n"), 1, output)
                self.assertTrue(output.startswith(f'{includer}:1: #include "{spelled}": '), output)
                self.assertIn(words, output)

    def test_allowed(self):
        for includer, spelled in self.ALLOWED:
            with self.subTest(includer=includer, include=spelled):
                self.assertEqual(run(includer, spelled), (0, ""))


if __name__ == "__main__":
    unittest.main()
