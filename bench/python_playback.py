#!/usr/bin/env python3
"""Python playback speed: iterating an OrlunePlayback over a recording of 23,040-point frames,
taking xyz() of every frame, next to plain file read() calls over the same file in the same
run (frame header, then body, nothing else). Run by hand after `pip install .`:

    python3 bench/python_playback.py [--frames N] [--repeat R] [--dir DIR]

Prints frames/s and MB/s of file for each way (best of R passes; the file is read once first
so that every pass reads from the page cache).
"""
import argparse
import os
import pathlib
import struct
import sys
import tempfile
import time

import numpy as np

import orlune_api

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import datalog_writer  # noqa: E402

POINTS_PER_FRAME = 23_040


def write_recording(path, frames):
    """Frames 0.1 s apart; one point in ten is invalid."""
    drops = np.ones(POINTS_PER_FRAME, dtype=np.uint16)
    drops[::10] = 3
    points = datalog_writer.make_points(POINTS_PER_FRAME, drops)
    records = []
    for i in range(frames):
        ns = i * 100_000_000
        body = datalog_writer.encode_frame(i, 1_700_000_000 + ns // 10**9, ns % 10**9, points)
        records.append((1_700_000_000 + ns // 10**9, ns % 10**9, body))
    datalog_writer.write_log(path, records)


def plain_read(path):
    frames = 0
    with open(path, "rb", buffering=0) as f:
        f.read(datalog_writer.PREAMBLE_SIZE)
        body = bytearray(4 << 20)
        while True:
            header = f.read(datalog_writer.FRAME_HEADER_SIZE)
            if len(header) < datalog_writer.FRAME_HEADER_SIZE:
                break
            size = struct.unpack_from("<I", header, 20)[0]
            if f.readinto(memoryview(body)[:size]) != size:
                break
            frames += 1
    return frames


def playback(path, filter_points):
    frames = 0
    with orlune_api.OrlunePlayback(filter_points=filter_points) as pb:
        pb.open(str(path))
        for frame in pb:
            frame.xyz()
            frames += 1
    return frames


def best_of(repeat, fn, *args):
    best = None
    frames = 0
    for _ in range(repeat):
        start = time.perf_counter()
        frames = fn(*args)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return frames, best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=128)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--dir", help="where to write the recording (default: a temporary dir)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        path = pathlib.Path(tmp) / "bench.bin"
        write_recording(path, args.frames)
        size_mb = os.path.getsize(path) / 1e6
        plain_read(path)  # into the page cache
        print(f"recording: {args.frames} frames of {POINTS_PER_FRAME} points, {size_mb:.1f} MB")
        for name, fn, fn_args in [
            ("plain read()", plain_read, (path,)),
            ("OrlunePlayback + xyz() (filter_points=True)", playback, (path, True)),
            ("OrlunePlayback + xyz() (filter_points=False)", playback, (path, False)),
        ]:
            frames, secs = best_of(args.repeat, fn, *fn_args)
            assert frames == args.frames, (name, frames)
            print(f"{name:48s} {frames / secs:10.0f} frames/s {size_mb / secs:10.0f} MB/s")


if __name__ == "__main__":
    main()
