#!/usr/bin/env python3
"""Speed of the frame arrays, run by hand (not part of the tests).

Each array method of a default synthetic frame (23,040 points) is timed against numpy.copy of
an array of the same output size, in the same run; then 100,000 calls of
create_test_frame(elevations=4, azimuths=8).xyz() check that resident memory stays flat.

    PYTHONPATH=build python3 bench/python_arrays.py
"""
import resource
import sys
import timeit

import numpy as np

import orlune_api

TARGETS = {"xyz": 2.0, "points_extended": None, "spherical": 10.0}


def best_of(stmt, number, repeat=7):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def resident_kib():
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * resource.getpagesize() // 1024


def main():
    frame = orlune_api.create_test_frame()
    print(f"frame: {frame!r}")
    failures = 0
    for name, target in TARGETS.items():
        method = getattr(frame, name)
        reference = np.empty_like(method())
        t_method = best_of(method, 200)
        t_copy = best_of(lambda: np.copy(reference), 200)
        ratio = t_method / t_copy
        verdict = ""
        if target is not None:
            verdict = "ok" if ratio <= target else f"OVER TARGET {target}x"
            failures += ratio > target
        print(
            f"{name:16} {t_method * 1e6:9.1f} us   copy {reference.shape} "
            f"{t_copy * 1e6:7.1f} us   ratio {ratio:5.2f}x {verdict}"
        )

    def small():
        orlune_api.create_test_frame(elevations=4, azimuths=8).xyz()

    for _ in range(1000):
        small()
    before = resident_kib()
    for _ in range(100_000):
        small()
    after = resident_kib()
    print(f"100,000 x create_test_frame(elevations=4, azimuths=8).xyz(): resident "
          f"{before} KiB -> {after} KiB ({after - before:+d} KiB)")
    if after - before > 1024:
        failures += 1
        print("resident size grew by more than 1 MiB")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
