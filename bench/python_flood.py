#!/usr/bin/env python3
"""Resident memory of a client under a stuck sender: the simulated sensor replays one valid
point group (one frame index, one sequence number) as fast as it can, to a client on loopback
multicast. Run by hand after `pip install .` and a build of tools/sensor_sim:

    python3 bench/python_flood.py [--seconds S] [--sim build/tools/sensor_sim]

Prints the process's resident memory every second, its peak (VmHWM), the size of the frame
published once the index changes, and the client's shut-down summary (on standard error).
"""
import argparse
import pathlib
import subprocess
import sys
import time

import orlune_api

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
from free_port import free_udp_port  # noqa: E402

GROUP = "239.255.72.1"
PORT = free_udp_port()


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def send_script(sim, text):
    subprocess.run([sim, "--multicast", f"{GROUP}:{PORT}", "--script", "-"], input=text,
                   text=True, check=True, timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--sim", default=str(ROOT / "build" / "tools" / "sensor_sim"))
    args = parser.parse_args()

    orlune_api.init_orlune_logging()
    client = orlune_api.OrluneClient(f"0.0.0.0:{PORT}", GROUP, "127.0.0.1", disable_spn=True)
    send_script(args.sim, "1 0\n")  # frame 1 is discarded; frame 2 is the flooded one
    flood = subprocess.Popen(
        [args.sim, "--multicast", f"{GROUP}:{PORT}", "--stream", "--replay", "--start-frame",
         "2", "--start-seq", "1", "--frames", "1", "--groups-per-frame", "4000000000",
         "--seconds", str(args.seconds)],
        stdout=subprocess.PIPE, text=True)
    start = time.monotonic()
    while flood.poll() is None:
        time.sleep(1.0)
        print(f"{time.monotonic() - start:5.1f} s  VmRSS {status_kib('VmRSS') / 1024:8.1f} MiB")
    print(flood.stdout.read().strip())
    time.sleep(0.5)
    send_script(args.sim, "3 2\n")
    frame = None
    deadline = time.monotonic() + 30
    while frame is None and time.monotonic() < deadline:
        frame = client.try_receive_frame()
        time.sleep(0.01)
    print("published frame:", None if frame is None else f"{frame.n_points} points")
    print(f"peak resident memory (VmHWM): {status_kib('VmHWM') / 1024:.1f} MiB")
    del frame
    del client


if __name__ == "__main__":
    main()
