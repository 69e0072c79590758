"""The Python example of README.md runs as written: taken out of the file and run in a child
interpreter in an empty directory, against the simulated sensor streaming to the example's
group and port, which are replaced by a group of this test and a free port."""
import pathlib
import re
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]

# What the example names as its sensor's group and port.
README_GROUP = "239.255.0.1"
README_PORT = 4444
GROUP = "239.255.74.1"

FRAME_LINE = re.compile(
    r"OrluneFrame\(frame_index=\d+, n_points=(\d+), n_valid=(\d+), timestamp=\d+\.\d{6}\)")


def readme_example():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"^```python\n(.*?)^```$", text, flags=re.MULTILINE | re.DOTALL)
    assert len(blocks) == 1, "README.md has one Python example"
    return blocks[0]


def test_the_python_example_runs_as_written(sim, child, free_port, tmp_path):
    example = readme_example()
    assert f'OrluneClient("0.0.0.0:{README_PORT}", "{README_GROUP}", "127.0.0.1")' in example
    code = example.replace(README_GROUP, GROUP).replace(f":{README_PORT}", f":{free_port}")
    assert str(README_PORT) not in code

    # The sensor streams for at most a minute, 250 frames of 16 groups a second, from before
    # the example's client exists until it is done.
    sensor = subprocess.Popen(
        [sim, "--multicast", f"{GROUP}:{free_port}", "--stream", "--frames", "15000",
         "--groups-per-frame", "16", "--rate", "4000", "--seconds", "60"],
        stdout=subprocess.DEVNULL)
    try:
        proc = child(code, timeout=60, cwd=tmp_path)
    finally:
        sensor.kill()
        sensor.wait(timeout=10)

    assert proc.returncode == 0, proc.stderr[-2000:]
    # One frame recorded and played back: the one line the playback loop prints.
    lines = proc.stdout.splitlines()
    assert len(lines) == 1, proc.stdout
    match = FRAME_LINE.fullmatch(lines[0])
    assert match, lines[0]
    n_points, n_valid = map(int, match.groups())
    assert 0 < n_points <= 16 * 32 and n_valid == n_points
    assert sorted(p.name for p in tmp_path.iterdir()) == ["run.bin"]
