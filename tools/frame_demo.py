#!/usr/bin/env python3
"""The Python side of the main job: a synthetic frame, its summary and the shapes of its
arrays."""
import sys

import orlune_api


def main():
    frame = orlune_api.create_test_frame(
        timestamp_seconds=1700000000,
        timestamp_nanoseconds=123456789,
        frame_index=42,
        drop_center=True,
    )
    print(frame)
    print(f"Device {frame.device_id}: {frame.n_valid_points} of {frame.n_points} points valid")
    # describe() writes straight to file descriptor 1: flush what Python holds first so that
    # the lines come out in order.
    sys.stdout.flush()
    frame.describe()
    arrays = [
        ("xyz", frame.xyz()),
        ("valid_xyz", frame.valid_xyz()),
        ("spherical(degrees=True)", frame.spherical(degrees=True)),
        ("points", frame.points()),
        ("points_extended", frame.points_extended()),
        ("special_test", frame.special_test()),
    ]
    for name, array in arrays:
        print(f"{name:24} shape {array.shape} {array.dtype}")
    ranges = frame.spherical()[:, 0]
    print(f"range: min {ranges.min():.4f} m, max {ranges.max():.4f} m")
    return 0


if __name__ == "__main__":
    sys.exit(main())
