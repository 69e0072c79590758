#!/usr/bin/env python3
"""Memory of decoding a frame whose message describes millions of points without data: a
data-log file of one frame whose point list holds N zero-sized elements (the message itself is
a few hundred bytes), read with OrlunePlayback. Run by hand after `pip install .`:

    python3 bench/python_empty_points.py [--points N] [--filter-points]

Prints the process's resident memory (VmRSS) and its peak (VmHWM) before reading, after one
next() and after xyz(). Without --filter-points the frame keeps every point (all of them
default points, none valid); with it the decoded points are dropped as invalid. The default N,
8,388,591, is the most such a frame can hold and still be read: the reader charges one word a
zero-sized element against its limit of 8,388,608 words, and the rest of this message takes 17.
"""
import argparse
import os
import pathlib
import struct
import sys
import tempfile

import orlune_api

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import datalog_writer  # noqa: E402


def empty_points_frame(n):
    """A frame message without points, its point list then turned into `n` zero-sized elements:
    word 3 of the segment points to an inline-composite list of no words, whose tag (word 15)
    counts `n` elements of no data and no pointers."""
    body = bytearray(datalog_writer.encode_frame(frame_index=7))
    segment = 8  # after the stream framing's segment table
    struct.pack_into("<Q", body, segment + 3 * 8, 1 | (11 << 2) | (7 << 32))
    struct.pack_into("<Q", body, segment + 15 * 8, n << 2)
    return bytes(body)


def memory():
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            name, value = line.split(":", 1)
            fields[name] = int(value.split()[0]) if value.strip().endswith("kB") else 0
    return f"VmRSS {fields['VmRSS'] / 1024:7.1f} MiB, VmHWM {fields['VmHWM'] / 1024:7.1f} MiB"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=8_388_591)
    parser.add_argument("--filter-points", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="orl_empty_points_") as tmp:
        path = os.path.join(tmp, "empty_points.bin")
        datalog_writer.write_log(path, [(1, 0, empty_points_frame(args.points))])
        print(f"file: {os.path.getsize(path)} bytes; before reading: {memory()}")
        with orlune_api.OrlunePlayback(filter_points=args.filter_points) as playback:
            playback.open(path)
            frame = next(playback)
            print(f"after next(): {memory()}  ({frame})")
            xyz = frame.xyz()
            print(f"after xyz():  {memory()}  (array {xyz.shape}, {xyz.nbytes} bytes)")


if __name__ == "__main__":
    main()
