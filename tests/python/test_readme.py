"""The examples of README.md are what the tests run.

The Python example runs as written: taken out of the file and run in a child interpreter in an
empty directory, against the simulated sensor streaming to the example's group and port, which
are replaced by a group of this test and a free port. The CMake blocks are, byte for byte, the
CMakeLists.txt files of the consumer projects under tests/consumer/, which the "C package"
stage of scripts/test.sh builds against an installation and runs; the C++ block is lines of the
C++ consumer's program, in their order."""
import pathlib
import re
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# What the example names as its sensor's group and port.
README_GROUP = "239.255.0.1"
README_PORT = 4444
GROUP = "239.255.74.1"

FRAME_LINE = re.compile(
    r"OrluneFrame\(frame_index=\d+, n_points=(\d+), n_valid=(\d+), timestamp=\d+\.\d{6}\)")


def readme_blocks(language):
    """The fenced blocks of README.md in that language, as bytes, each with its last newline."""
    text = (ROOT / "README.md").read_bytes()
    fence = re.escape(f"```{language}\n".encode())
    return re.findall(rb"^" + fence + rb"(.*?)^```$", text, flags=re.MULTILINE | re.DOTALL)


def readme_example():
    blocks = readme_blocks("python")
    assert len(blocks) == 1, "README.md has one Python example"
    return blocks[0].decode("utf-8")


def test_the_cmake_blocks_are_the_consumer_projects():
    consumers = ROOT / "tests" / "consumer"
    blocks = readme_blocks("cmake")
    assert len(blocks) == 2, "README.md has the C and the C++ consumer's CMakeLists.txt"
    assert blocks[0] == (consumers / "c" / "CMakeLists.txt").read_bytes()
    assert blocks[1] == (consumers / "cpp" / "CMakeLists.txt").read_bytes()


def test_the_cpp_block_is_taken_from_the_cpp_consumer():
    blocks = readme_blocks("cpp")
    assert len(blocks) == 1, "README.md has one C++ example"
    program = (ROOT / "tests" / "consumer" / "cpp" / "decode.cpp").read_text(encoding="utf-8")
    lines = [line.strip() for line in program.splitlines()]
    # Each line of the block, but for the marks of what is left out, is a line of the
    # program (indented as the block likes), and they come in the program's order.
    at = 0
    for line in blocks[0].decode("utf-8").splitlines():
        if line.strip() in ("", "// ..."):
            continue
        try:
            at = lines.index(line.strip(), at) + 1
        except ValueError:
            pytest.fail(f"not a line of decode.cpp after the ones before it: {line.strip()}")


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
