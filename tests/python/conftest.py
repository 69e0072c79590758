"""Shared helpers: child interpreters for what must be read from file descriptors 1 and 2, the
simulated sensor, and UDP ports that are free, so that test runs side by side never share one."""
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIM = os.environ.get("ORL_SENSOR_SIM", str(ROOT / "build" / "tools" / "sensor_sim"))
sys.path.insert(0, str(ROOT / "tools"))
from free_port import free_udp_port  # noqa: E402


def run_child(code, env_update=None, env_remove=(), timeout=60, cwd=None):
    """Runs `code` in a fresh interpreter (in `cwd`, when given) and returns the finished
    process (text output)."""
    env = dict(os.environ)
    for name in ("ORLUNE_LOG", "ORLUNE_LOG_STYLE", "NO_COLOR", "CLICOLOR_FORCE", *env_remove):
        env.pop(name, None)
    env.update(env_update or {})
    return subprocess.run(
        [sys.executable, "-c", code],
        env=env,
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=timeout,
        check=False,
    )


@pytest.fixture
def child():
    return run_child


@pytest.fixture
def free_port():
    """A UDP port free on 0.0.0.0, for a client bound to the wildcard address."""
    return free_udp_port("0.0.0.0")


@pytest.fixture(scope="session")
def sim():
    """Path of the simulated sensor (tools/sim/sensor_sim.cpp); its multicast leaves through
    127.0.0.1 with a time-to-live of 1."""
    if not os.access(SIM, os.X_OK):
        pytest.fail(f"sensor simulator not built: {SIM} (set ORL_SENSOR_SIM)")
    return SIM
