"""OrluneClient over loopback multicast: frames from the simulated sensor, argument rules,
creation failures and the shut-down lines on file descriptor 2.

Traffic stays on this machine: the client joins its group on 127.0.0.1 and the simulator
sends through 127.0.0.1 with a time-to-live of 1."""
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import orlune_api
from orlune_api import OrluneClient

ROOT = pathlib.Path(__file__).resolve().parents[2]
LOOPBACK = "127.0.0.1"
# One group per test that receives, and a port the system found free (the free_port fixture),
# so that tests, and test runs side by side, never see each other's traffic.
GROUP = "239.255.71.{}"


def send_script(sim, group, port, lines):
    """Sends the scripted point groups (one per line) to group:port through 127.0.0.1."""
    subprocess.run(
        [sim, "--multicast", f"{group}:{port}", "--script", "-"],
        input="\n".join(lines) + "\n", text=True, check=True, timeout=30,
    )


def poll(client, timeout=30.0):
    """The first frame the client hands out within `timeout` seconds, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        frame = client.try_receive_frame()
        if frame is not None:
            return frame
        time.sleep(0.01)
    return None


def client_for(n, port, **kwargs):
    group = GROUP.format(n)
    return OrluneClient(f"0.0.0.0:{port}", group, LOOPBACK, **kwargs), group, port


# Frame 1 is the one whose beginning the client never sees for sure, so it is discarded;
# frame 2 (four groups, two of them with invalid points) is published when frame 3 begins.
# Two groups of frame 3 push frame 2 through the noise filter's one-group delay too.
SCRIPT = [
    "1 0 ts=100.0",
    "2 1 ts=101.0",
    "2 2 drop=3",
    "2 3",
    "2 4 drop=3",
    "3 5",
    "3 6",
]


@pytest.mark.parametrize(
    "n,kwargs,expected_points,expected_valid",
    [
        (1, {"disable_spn": True}, 64, 64),
        (2, {"disable_spn": True, "filter_points": None}, 64, 64),
        (3, {"disable_spn": True, "filter_points": False}, 128, 64),
        (4, {"disable_spn": True, "filter_points": np.bool_(False)}, 128, 64),
        (5, {}, 64, None),
    ],
)
def test_a_frame_arrives_once(sim, free_port, n, kwargs, expected_points, expected_valid):
    client, group, port = client_for(n, free_port, **kwargs)
    assert client.try_receive_frame() is None
    send_script(sim, group, port, SCRIPT)
    frame = poll(client)
    assert isinstance(frame, orlune_api.OrluneFrame)
    assert frame.frame_index == 2
    if expected_valid is None:
        # The noise filter may mark points; the frame still holds only valid ones.
        assert 0 < frame.n_points <= expected_points
        assert frame.n_valid_points == frame.n_points
    else:
        assert (frame.n_points, frame.n_valid_points) == (expected_points, expected_valid)
        assert frame.xyz().shape == (expected_points, 3)
    assert client.try_receive_frame() is None
    del client


def test_message_timestamps(sim, free_port):
    client, group, port = client_for(6, free_port, disable_spn=True, use_msg_stamps=True,
                                     track_timing=True)
    send_script(sim, group, port, SCRIPT)
    frame = poll(client)
    assert frame is not None and frame.frame_index == 2
    assert frame.timestamp == pytest.approx(101.0)


def test_each_new_frame_is_handed_out_once(sim, free_port):
    client, group, port = client_for(7, free_port, disable_spn=True)
    send_script(sim, group, port, SCRIPT)
    assert poll(client).frame_index == 2
    send_script(sim, group, port, ["3 7", "4 8"])
    assert poll(client).frame_index == 3
    assert client.try_receive_frame() is None


def test_two_clients_on_one_port_hear_only_their_own_group(sim, free_port):
    # Two sensors on one port, each in its group: a client's frames come from its group only.
    port = free_port
    groups = [GROUP.format(20), GROUP.format(21)]
    clients = [OrluneClient(f"0.0.0.0:{port}", g, LOOPBACK, disable_spn=True) for g in groups]
    send_script(sim, groups[0], port, SCRIPT)
    frame = poll(clients[0])
    assert (frame.frame_index, frame.n_points) == (2, 64)
    assert poll(clients[1], timeout=0.5) is None
    send_script(sim, groups[1], port, ["11 0", "12 1", "13 2"])
    frame = poll(clients[1])
    assert (frame.frame_index, frame.n_points) == (12, 32)
    assert poll(clients[0], timeout=0.5) is None


@pytest.mark.parametrize(
    "args,kwargs,message",
    [
        ((1, "239.255.71.90", LOOPBACK), {}, r"^argument 'bind_addr': "),
        (("0.0.0.0:0", 2.5, LOOPBACK), {}, r"^argument 'group_addr': "),
        (("0.0.0.0:0", "239.255.71.90", None), {}, r"^argument 'interface_addr': "),
        (("0.0.0.0:0", "239.255.71.90", LOOPBACK), {"filter_points": 1},
         r"^argument 'filter_points': "),
        (("0.0.0.0:0", "239.255.71.90", LOOPBACK), {"use_msg_stamps": "no"},
         r"^argument 'use_msg_stamps': "),
        (("0.0.0.0:0", "239.255.71.90", LOOPBACK), {"track_timing": 0},
         r"^argument 'track_timing': "),
        (("0.0.0.0:0", "239.255.71.90", LOOPBACK), {"disable_spn": 1.0},
         r"^argument 'disable_spn': "),
        (("0.0.0.0:0", "239.255.71.90"), {}, r"OrluneClient\.__new__\(\).*interface_addr"),
        (("0.0.0.0:0",) * 3, {"bind_addr": "x"}, r"OrluneClient\.__new__\(\).*bind_addr"),
        ((), {"bind": "x"}, r"OrluneClient\.__new__\(\).*'bind'"),
    ],
)
def test_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        OrluneClient(*args, **kwargs)


@pytest.mark.parametrize("position", [0, 1, 2])
def test_addresses_with_a_nul_are_refused(position):
    # A NUL would end the text the socket calls see: "127.0.0.1\0junk" would bind 127.0.0.1.
    args = ["0.0.0.0:0", "239.255.71.94", LOOPBACK]
    args[position] += "\0junk"
    name = ("bind_addr", "group_addr", "interface_addr")[position]
    with pytest.raises(ValueError, match=rf"^argument '{name}': embedded null character$"):
        OrluneClient(*args)


def test_bind_addr_int_message():
    with pytest.raises(TypeError) as info:
        OrluneClient(1, "239.255.71.90", LOOPBACK)
    assert str(info.value) == "argument 'bind_addr': 'int' object cannot be converted to 'str'"


@pytest.mark.parametrize(
    "bind,group,message",
    [
        ("0.0.0.0:0", "not-a-group", "Failed to create client: invalid IPv4 address syntax"),
        ("0.0.0.0:0", "239.255.71", "Failed to create client: invalid IPv4 address syntax"),
        ("nonsense", "239.255.71.91", "Failed to create client: "),
    ],
)
def test_client_creation_failures(bind, group, message):
    with pytest.raises(IOError) as info:
        OrluneClient(bind, group, LOOPBACK)
    assert type(info.value) is OSError
    assert str(info.value).startswith(message)
    if message.endswith("syntax"):
        assert str(info.value) == message


@pytest.mark.parametrize("value", ["0", "abc", "-2", ""])
def test_unusable_worker_count(child, value):
    code = textwrap.dedent(
        """
        import orlune_api
        try:
            orlune_api.OrluneClient("0.0.0.0:0", "239.255.71.92", "127.0.0.1")
        except OSError as e:
            print(type(e).__name__, str(e))
        """
    )
    proc = child(code, {"ORLUNE_WORKER_THREADS": value})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("OSError Failed to create runtime: "), proc.stdout


def test_worker_count_from_the_environment(child):
    code = textwrap.dedent(
        """
        import orlune_api
        c = orlune_api.OrluneClient("0.0.0.0:0", "239.255.71.93", "127.0.0.1")
        print(c.try_receive_frame())
        """
    )
    proc = child(code, {"ORLUNE_WORKER_THREADS": "2"})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["None"]


def test_shutdown_lines_before_del_returns(sim, child, free_port):
    group, port = GROUP.format(8), free_port
    code = textwrap.dedent(
        f"""
        import os, subprocess, time
        import orlune_api
        orlune_api.init_orlune_logging()
        c = orlune_api.OrluneClient("0.0.0.0:{port}", "{group}", "127.0.0.1", disable_spn=True)
        subprocess.run([{sim!r}, "--multicast", "{group}:{port}", "--script", "-"],
                       input={chr(10).join(SCRIPT)!r}, text=True, check=True, timeout=30)
        deadline = time.monotonic() + 30
        frame = None
        while frame is None and time.monotonic() < deadline:
            frame = c.try_receive_frame()
            time.sleep(0.01)
        print(frame.frame_index)
        os.write(2, b"before del\\n")
        del c
        os.write(2, b"after del\\n")
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["2"]
    lines = proc.stderr.splitlines()
    start, end = lines.index("before del"), lines.index("after del")
    between = lines[start + 1:end]
    assert any("PointsClient shutting down" in line for line in between), proc.stderr
    assert any("Total processed frames: 1" in line for line in between), proc.stderr
    assert any("Total processed point groups: 7" in line for line in between), proc.stderr
    assert any("No dropped point groups" in line for line in between), proc.stderr
    assert all("points_client::points_client" in line for line in between)


def logging_to(log):
    """The start of a child script whose standard error, and with it the library's log lines,
    goes to the file `log`: `logged(text)` tells whether the log holds `text` yet,
    `wait_logged(text)` waits until it does, `wait_frame(client, what)` waits for the client's
    next frame, and `awaited(what, seconds)` ends the child with exit code 3 after saying, on
    standard output, what did not come in time."""
    return textwrap.dedent(
        f"""
        import os, sys, time
        os.dup2(os.open({str(log)!r}, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
        def logged(text):
            with open({str(log)!r}) as log:
                return text in log.read()
        def awaited(what, seconds):
            print(f"not within {{seconds}} s: {{what}}", flush=True)
            sys.exit(3)
        def wait_logged(text, seconds=30):
            deadline = time.monotonic() + seconds
            while not logged(text):
                if time.monotonic() > deadline:
                    awaited(f"the log line {{text!r}}", seconds)
                time.sleep(0.01)
        def wait_frame(client, what, seconds=30):
            deadline = time.monotonic() + seconds
            while (frame := client.try_receive_frame()) is None:
                if time.monotonic() > deadline:
                    awaited(what, seconds)
                time.sleep(0.01)
            return frame
        """
    )


def output_and_log(proc, log):
    """What a child of logging_to() printed, and the end of its log, for a failed assertion."""
    return proc.stdout + proc.stderr + (log.read_text()[-2000:] if log.exists() else "")


# The largest frame the library can read back: the traversal limit of 8,388,608 words less the
# 21 words of a frame message besides its points, at 6 words a point.
MAX_READABLE_FRAME_POINTS = (8 * 1024 * 1024 - 21) // 6
# The flood's pace, in point groups a second, and how long it may go on: a frame reaches its
# size in about a second where the client keeps up, and in a few where it does not.
FLOOD_RATE = 50_000
FLOOD_SECONDS = 60


def test_a_flood_of_one_frame_stays_bounded_and_recordable(sim, child, free_port, tmp_path):
    # A stuck sender replays one valid datagram (frame 2) over and over: the frame stops growing
    # at the largest readable size, the groups past it are counted as dropped with one warning,
    # and the frame published when the index changes is recorded and played back.
    #
    # The replay goes on until the client's log says that the frame reached its size, however
    # many of the datagrams a slow receiver (a sanitized build, a busy machine) leaves to the
    # kernel to drop; a deadline bounds the wait. The log lines go to a file that the child
    # reads as it waits.
    group, port = GROUP.format(10), free_port
    record = str(tmp_path / "flood.bin")
    log = tmp_path / "client.log"
    code = logging_to(log) + textwrap.dedent(
        f"""
        import subprocess
        import orlune_api
        orlune_api.init_orlune_logging()
        c = orlune_api.OrluneClient("0.0.0.0:{port}", "{group}", "127.0.0.1", disable_spn=True)
        def script(lines):
            subprocess.run([{sim!r}, "--multicast", "{group}:{port}", "--script", "-"],
                           input=lines, text=True, check=True, timeout=30)
        script("1 0\\n")
        sensor = subprocess.Popen(
            [{sim!r}, "--multicast", "{group}:{port}", "--stream", "--replay",
             "--start-frame", "2", "--start-seq", "1", "--frames", "1",
             "--groups-per-frame", "4294967295", "--rate", "{FLOOD_RATE}",
             "--seconds", "{FLOOD_SECONDS}"],
            stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + {FLOOD_SECONDS}
        while (not logged("reached its maximum size") and sensor.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.02)
        sensor.kill()
        sensor.wait()
        if not logged("reached its maximum size"):
            awaited("the warning that frame 2 reached its maximum size", {FLOOD_SECONDS})
        # Every datagram of the replay is queued before the group of frame 3 that follows.
        script("3 2\\n")
        frame = wait_frame(c, "frame 2, handed out once frame 3 began")
        status = dict(line.split(":", 1) for line in open("/proc/self/status"))
        print(frame.frame_index, frame.n_points, int(status["VmHWM"].split()[0]) // 1024)
        with orlune_api.OrluneRecorder({record!r}, timestamp_filename=False,
                                       buffer_size_mb=64) as recorder:
            print("ok" if recorder.record_frame(frame) == orlune_api.RecordStatus.OK else "not ok")
        with orlune_api.OrlunePlayback() as playback:
            playback.open({record!r})
            print([f.n_points for f in playback])
        del c
        """
    )
    proc = child(code, timeout=FLOOD_SECONDS + 120)
    assert proc.returncode == 0, output_and_log(proc, log)
    err = log.read_text()
    lines = proc.stdout.splitlines()
    index, points, peak_mib = map(int, lines[0].split())
    full_groups = MAX_READABLE_FRAME_POINTS // 32  # whole groups of 32 valid points
    assert (index, points) == (2, full_groups * 32)
    assert peak_mib < 700, lines[0]
    assert lines[1] == "ok"
    assert lines[2] == f"[{full_groups * 32}]"
    warnings = [l for l in err.splitlines() if "reached its maximum size" in l]
    assert warnings == [warnings[0]] and warnings[0].endswith(
        f"Frame 2 reached its maximum size of {MAX_READABLE_FRAME_POINTS} points; dropping its "
        "further point groups"), err[-2000:]
    # Every group the client handled is in its frame, dropped past the size or, for the one
    # group of frame 1 and of frame 3, in neither: the sequence numbers never skip, so the
    # dropped ones are the groups past the size, and there is at least the one that drew
    # the warning.
    processed = int(re.search(r"Total processed point groups: (\d+)$", err, re.M).group(1))
    dropped = int(re.search(r"Dropped point groups: (\d+) \[", err).group(1))
    assert dropped >= 1
    assert processed == 1 + full_groups + dropped + 1, err[-2000:]


FORK_CHILDREN = {
    # What the forked child does with its copy of the client before it ends.
    "drops it": "del c\nsys.exit(0)",
    "uses it": "assert c.try_receive_frame() is None\nsys.exit(0)",
    "exits at once": "sys.exit(0)",
    "ends the script": "",
}


# The leak checker of a sanitized run cannot judge a child forked from a threaded process: the
# parent's threads, whose thread-local memory it would follow, are not there, and CPython
# abandons the locks of its own runtime in the child on purpose. Nothing changes elsewhere.
NO_LEAK_CHECK = ({"ASAN_OPTIONS": os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"}
                 if "ASAN_OPTIONS" in os.environ else {})


def forking_client_script(sim, n, port, log):
    """The start of a child script: a client on test group n and `port` (client `c`) that logs
    into the file `log` (see logging_to()), `send(lines)` to script the simulated sensor and
    `take()` to wait for the next frame's index."""
    group = GROUP.format(n)
    return logging_to(log) + textwrap.dedent(
        f"""
        import multiprocessing, subprocess, warnings
        import orlune_api
        warnings.simplefilter("ignore", DeprecationWarning)  # fork of a threaded process
        orlune_api.init_orlune_logging()
        c = orlune_api.OrluneClient("0.0.0.0:{port}", "{group}", "127.0.0.1", disable_spn=True)
        def send(lines):
            subprocess.run([{sim!r}, "--multicast", "{group}:{port}", "--script", "-"],
                           input=lines, text=True, check=True, timeout=30)
        def take():
            return wait_frame(c, "a frame").frame_index
        send("1 0\\n2 1\\n3 2\\n")
        print(take(), flush=True)
        """
    )


@pytest.mark.parametrize("n,child_code", [(11 + i, code) for i, code in
                                          enumerate(FORK_CHILDREN.values())],
                         ids=list(FORK_CHILDREN))
def test_fork_leaves_the_parent_receiving(sim, child, free_port, tmp_path, n, child_code):
    log = tmp_path / "client.log"
    code = forking_client_script(sim, n, free_port, log) + textwrap.dedent(
        """
        # Frame 3 waits unread across the fork. The group after the one that publishes it skips
        # a sequence number: once the client has warned of the gap, it has handled both.
        send("4 3\\n4 5\\n")
        wait_logged("Dropped 1 PointGroup messages (1 total)")
        pid = os.fork()
        if pid == 0:
        """
    ) + textwrap.indent(child_code or "pass", "    ") + textwrap.dedent(
        """
        else:
            _, status = os.waitpid(pid, 0)
            print("child", os.waitstatus_to_exitcode(status), flush=True)
            print(take())
            send("5 4\\n")
            print(take())
        """
    )
    proc = child(code, NO_LEAK_CHECK, timeout=120)
    assert proc.returncode == 0, output_and_log(proc, log)
    assert proc.stdout.split() == ["2", "child", "0", "3", "4"], output_and_log(proc, log)


def test_fork_with_multiprocessing(sim, child, free_port, tmp_path):
    log = tmp_path / "client.log"
    code = forking_client_script(sim, 15, free_port, log) + textwrap.dedent(
        """
        def work(flag):
            assert c.try_receive_frame() is None
        ctx = multiprocessing.get_context("fork")
        workers = [ctx.Process(target=work, args=(i,)) for i in range(3)]
        for w in workers:
            w.start()
        for w in workers:
            w.join(30)
        print([w.exitcode for w in workers])
        with ctx.Pool(2) as pool:
            print(pool.map(abs, [-1, -2, -3]))
        send("4 3\\n")
        print(take())
        """
    )
    proc = child(code, NO_LEAK_CHECK, timeout=120)
    assert proc.returncode == 0, output_and_log(proc, log)
    assert proc.stdout.splitlines() == ["2", "[0, 0, 0]", "[1, 2, 3]", "3"], \
        output_and_log(proc, log)


def run_with_closed(fds, code, timeout=120):
    """Runs `code` in a fresh interpreter whose descriptors `fds` are closed from the start (a
    daemon, `cmd 2>&-`); standard output and error are captured unless they are among them."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORLUNE_")}
    env["ORLUNE_WORKER_THREADS"] = "2"
    return subprocess.run([sys.executable, "-c", code], env=env, timeout=timeout, check=False,
                          capture_output=True, text=True,
                          preexec_fn=lambda: [os.close(fd) for fd in fds])


@pytest.mark.parametrize("n,when", [(30, "at start"), (31, "once the client exists")])
def test_log_lines_never_land_in_recordings(sim, free_port, tmp_path, n, when):
    # Standard error is closed while a client's threads log a warning for every gap of a lossy
    # stream, by descriptor number, and the program records frame after frame: no recording
    # may ever be opened on descriptor 2, not even for an instant, or a warning lands in it.
    # The program records 3000 frames, or as many as 20 s allow on a slow or busy machine, but
    # never fewer than 200.
    group, port, most, least, seconds = GROUP.format(n), free_port, 3000, 200, 20
    script = tmp_path / "gapped.txt"
    script.write_text("".join(f"{i // 8} {2 * i}\n" for i in range(4000)))  # every other group
    out = tmp_path / "out"
    out.mkdir()
    code = textwrap.dedent(
        f"""
        import os, subprocess, threading, time
        import orlune_api
        orlune_api.init_orlune_logging()
        client = orlune_api.OrluneClient("0.0.0.0:{port}", "{group}", "127.0.0.1",
                                         disable_spn=True)
        if {when == "once the client exists"}:
            os.close(2)
        done = threading.Event()
        def stream():
            while not done.is_set():
                subprocess.run([{sim!r}, "--multicast", "{group}:{port}", "--script",
                                {str(script)!r}], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
        sender = threading.Thread(target=stream)
        sender.start()
        frame = orlune_api.create_test_frame(frame_index=5, elevations=2, azimuths=3)
        stop, written = time.monotonic() + {seconds}, 0
        while written < {most} and (written < {least} or time.monotonic() < stop):
            with orlune_api.OrluneRecorder(os.path.join({str(out)!r}, f"{{written}}.bin"),
                                           timestamp_filename=False) as recorder:
                recorder.record_frame(frame)
            written += 1
        done.set()
        sender.join()
        del client
        print(os.readlink("/proc/self/fd/2"))
        """
    )
    proc = run_with_closed([2] if when == "at start" else [], code)
    assert proc.returncode == 0, proc.stderr[-2000:]
    # What is written to the closed stream goes nowhere.
    assert proc.stdout == "/dev/null\n"
    count = len(list(out.iterdir()))
    assert least <= count <= most
    sizes = {path.stat().st_size for path in out.iterdir()}
    assert len(sizes) == 1, sorted(sizes)
    for i in range(count):
        with orlune_api.OrlunePlayback() as playback:
            playback.open(str(out / f"{i}.bin"))
            assert [(f.frame_index, f.n_points) for f in playback] == [(5, 6)], i


def test_a_client_outlives_a_reopened_standard_output(free_port):
    # Started with standard output closed, a daemon creates a client and then points the
    # stream at /dev/null. The client's runtime opened its event descriptors above the
    # standard streams, so none of them is replaced, and dropping the client returns.
    code = textwrap.dedent(
        f"""
        import os
        import orlune_api
        client = orlune_api.OrluneClient("0.0.0.0:{free_port}", "{GROUP.format(32)}",
                                         "127.0.0.1")
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        del client
        os.write(2, b"freed\\n")
        """
    )
    proc = run_with_closed([1], code, timeout=30)
    assert (proc.returncode, proc.stderr) == (0, "freed\n")


# The undefined-behaviour sanitizer checks an object's dynamic type by reading the object
# through a pipe, which it cannot open while every descriptor is in use: it then reports a
# fault that is not there, at the first object the runtime constructs.
@pytest.mark.skipif("UBSAN_OPTIONS" in os.environ,
                    reason="the sanitizer's type check needs descriptors of its own")
def test_running_out_of_descriptors_is_an_os_error(child):
    # With every descriptor in use, then one freed after another, each attempt fails with an
    # OSError that says which step ran out (the runtime's event descriptors, then the
    # client's socket) until there are enough.
    code = textwrap.dedent(
        """
        import os, resource
        import orlune_api
        resource.setrlimit(resource.RLIMIT_NOFILE,
                           (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        held = []
        try:
            while len(held) < 64:
                held.append(os.open(os.devnull, os.O_RDONLY))
        except OSError:
            pass
        errors = []
        client = None
        while client is None and held:
            os.close(held.pop())
            try:
                client = orlune_api.OrluneClient("0.0.0.0:0", "239.255.71.95", "127.0.0.1")
            except OSError as e:
                errors.append(str(e))
        print(client is not None)
        print(*sorted(set(errors)), sep="\\n")
        """
    )
    proc = child(code, {"ORLUNE_WORKER_THREADS": "2"})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "True",
        "Failed to create client: Too many open files (os error 24)",
        "Failed to create runtime: Too many open files (os error 24)",
    ]


def test_class_shape():
    assert OrluneClient.__text_signature__ == (
        "(bind_addr, group_addr, interface_addr, filter_points=None, use_msg_stamps=None, "
        "track_timing=None, disable_spn=None)"
    )
    assert OrluneClient.__doc__ == (
        "Python wrapper for PointsClient\nProvides simple interface for receiving frames over UDP"
    )
    assert OrluneClient.try_receive_frame.__text_signature__ == "($self)"
    assert OrluneClient.try_receive_frame.__doc__ == (
        "Try to get the latest frame if available\n\nReturns:\n"
        "    OrluneFrame if new data is available, None otherwise"
    )
    assert OrluneClient.__module__ == "builtins"
    assert OrluneClient.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (OrluneClient,), {})
    public = {name for name in dir(OrluneClient) if not name.startswith("_")}
    assert public == {"try_receive_frame"}


def test_instances_have_no_dict(free_port):
    client, _, _ = client_for(9, free_port)
    with pytest.raises(AttributeError):
        client.extra = 1
    assert repr(client).startswith("<builtins.OrluneClient object at ")


def test_demo_runs_the_whole_road(sim):
    # Sensor -> client -> recorder -> playback, as scripts/demo.sh runs it, shortened.
    proc = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "demo.py"), "--frames", "20",
         "--groups-per-frame", "16", "--rate", "2000", "--frames-per-file", "4"],
        env={**os.environ, "ORL_SENSOR_SIM": sim}, capture_output=True, text=True, timeout=120,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "end to end:" in proc.stdout
    assert "PointsClient shutting down" in proc.stderr
    # The recording went into a temporary directory, which is gone: its path is not printed.
    assert "in a temporary directory, removed on exit (--out DIR keeps them)" in proc.stdout
    assert "orlune_demo_" not in proc.stdout
