"""Shared helpers: child interpreters for what must be read from file descriptors 1 and 2."""
import os
import subprocess
import sys

import pytest


def run_child(code, env_update=None, env_remove=(), timeout=60):
    """Runs `code` in a fresh interpreter and returns the finished process (text output)."""
    env = dict(os.environ)
    for name in ("ORLUNE_LOG", "ORLUNE_LOG_STYLE", "NO_COLOR", "CLICOLOR_FORCE", *env_remove):
        env.pop(name, None)
    env.update(env_update or {})
    return subprocess.run(
        [sys.executable, "-c", code],
        env=env,
        capture_output=True,
        text=True,
        timeout=timeout,
        check=False,
    )


@pytest.fixture
def child():
    return run_child
