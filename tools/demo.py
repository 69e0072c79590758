#!/usr/bin/env python3
"""The main job: the whole road of a datagram, from Python.

    simulated sensor --(loopback multicast)--> OrluneClient --> recorder (split files)
        --> OrlunePlayback

The sensor (build/tools/sensor_sim) streams point groups to a multicast group on the loopback
interface (out through 127.0.0.1, time-to-live 1: nothing leaves this machine); an OrluneClient
that joined the group on 127.0.0.1 hands the frames out; each frame is recorded into data-log
files split every few frames; the files are played back. A summary of frames, points and drops
at each stage is printed, and the run fails unless the stages agree.

    tools/demo.py [--frames N] [--groups-per-frame G] [--rate GROUPS_PER_S] [--out DIR]
"""
import argparse
import glob
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import orlune_api

from free_port import free_udp_port  # tools/, the directory of this script

ROOT = pathlib.Path(__file__).resolve().parents[1]

GROUP = "239.255.0.73"
POINTS_PER_GROUP = 32


def make_recorder(output_path, frames_per_file):
    return orlune_api.OrluneRecorder(
        str(output_path), timestamp_filename=False, frames_per_file=frames_per_file)


def find_sim():
    sim = os.environ.get("ORL_SENSOR_SIM", str(ROOT / "build" / "tools" / "sensor_sim"))
    if not os.access(sim, os.X_OK):
        raise SystemExit(f"sensor simulator not found: {sim} (build it, or set ORL_SENSOR_SIM)")
    return sim


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--groups-per-frame", type=int, default=72)
    parser.add_argument("--rate", type=float, default=3600.0, help="point groups per second")
    parser.add_argument("--frames-per-file", type=int, default=10)
    parser.add_argument("--out", help="directory to keep the recording in (default: a "
                        "temporary one, removed on exit)")
    args = parser.parse_args()
    sim = find_sim()
    if args.out:
        out_dir = pathlib.Path(args.out)
        out_dir.mkdir(parents=True, exist_ok=True)
        return run(args, sim, out_dir, f"under {out_dir}")
    with tempfile.TemporaryDirectory(prefix="orlune_demo_") as tmp:
        return run(args, sim, pathlib.Path(tmp),
                   "in a temporary directory, removed on exit (--out DIR keeps them)")


def run(args, sim, out_dir, where):
    """Runs the demo, recording into out_dir; where says where the recording is, for the
    summary (a temporary directory is not named: it is gone once the demo is over)."""
    base = out_dir / "demo.bin"
    orlune_api.init_orlune_logging()

    # 1. The client joins the group on the loopback interface only.
    port = free_udp_port()  # never another program's traffic
    client = orlune_api.OrluneClient(f"0.0.0.0:{port}", GROUP, "127.0.0.1", disable_spn=True)
    recorder = make_recorder(base, args.frames_per_file)
    sender = subprocess.Popen(
        [sim, "--multicast", f"{GROUP}:{port}", "--stream", "--frames", str(args.frames),
         "--groups-per-frame", str(args.groups_per_frame), "--rate", str(args.rate)],
        stdout=subprocess.PIPE, text=True)

    # 2. Take every frame the client hands out while the sensor streams, and record it. The
    # first frame is never published (the client cannot know it saw its beginning) and the
    # last only becomes complete when a following frame begins, which never comes: the last
    # one published is the one before it, once the client has handled the last frame's first
    # group, which may be after the sensor is done. It is waited for, a few seconds at most
    # (it is not published if that group was lost).
    received = []
    received_points = 0
    incomplete = 0
    last_publishable = args.frames - 2
    deadline = time.monotonic() + 30
    sensor_done_at = None
    while time.monotonic() < deadline:
        frame = client.try_receive_frame()
        if frame is not None:
            received.append(frame.frame_index)
            received_points += frame.n_points
            incomplete += frame.n_points != args.groups_per_frame * POINTS_PER_GROUP
            recorder.record_frame(frame)
            if frame.frame_index == last_publishable:
                break
            continue
        if sender.poll() is not None:
            sensor_done_at = sensor_done_at or time.monotonic()
            if last_publishable < 1 or time.monotonic() - sensor_done_at > 5:
                break
        time.sleep(0.0005)
    sender_line = sender.communicate(timeout=30)[0].strip()
    frames_recorded, files = recorder.frames_recorded, recorder.split_count
    recorder.finalize()
    sys.stdout.flush()
    del client  # logs the client's shut-down summary (frames taken and dropped, groups lost)

    # 3. Play every file back, in order.
    paths = sorted(glob.glob(str(out_dir / "demo*.bin")))
    played = []
    played_points = 0
    for path in paths:
        with orlune_api.OrlunePlayback() as playback:
            playback.open(path)
            for frame in playback:
                played.append(frame.frame_index)
                played_points += frame.n_points

    sent_groups = args.frames * args.groups_per_frame
    points_per_frame = args.groups_per_frame * POINTS_PER_GROUP
    publishable = max(0, last_publishable)
    taken = set(received)
    missed = [i for i in range(1, args.frames - 1) if i not in taken]
    print(f"sensor:    {sender_line}: {args.frames} frames of {points_per_frame} points "
          f"({sent_groups * POINTS_PER_GROUP} points)")
    print(f"client:    {len(received)} frames, {received_points} points taken "
          f"({publishable} publishable; {len(missed)} not taken: replaced or lost; "
          f"{incomplete} short of points: groups lost)")
    print(f"recorder:  {frames_recorded} frames in {files} files {where}")
    print(f"playback:  {len(played)} frames, {played_points} points from {len(paths)} files")

    problems = []
    if played != received or played_points != received_points:
        problems.append("the playback differs from what was recorded")
    if frames_recorded != len(received) or files != len(paths):
        problems.append("the recorder's counts differ from the files")
    # How many frames a caller takes depends on how often it asks: a frame not taken before
    # the next one is published is replaced, which is what a busy machine shows. None at all
    # is a fault.
    if publishable > 0 and not received:
        problems.append("no frame reached the client")
    if problems:
        for p in problems:
            print(f"FAILED: {p}")
        return 1
    print("end to end: every frame taken from the client was recorded and played back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
