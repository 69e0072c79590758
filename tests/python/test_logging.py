"""init_orlune_logging: one installation per process, lines on file descriptor 2."""
import textwrap

import orlune_api

ALREADY = "Logging has already been initialized. Call init_logging() only once."


def test_second_installation_raises_runtime_error(child):
    code = textwrap.dedent(
        f"""
        import orlune_api
        assert orlune_api.init_orlune_logging() is None
        try:
            orlune_api.init_orlune_logging()
        except RuntimeError as e:
            assert str(e) == {ALREADY!r}, str(e)
            print("RuntimeError")
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "RuntimeError\n"


def test_c_installation_after_python_changes_nothing(child):
    code = textwrap.dedent(
        """
        import ctypes, orlune_api
        orlune_api.init_orlune_logging()
        lib = ctypes.CDLL(orlune_api.__file__)
        lib.orlune_log_init_c()
        lib.orlune_log_init_c()
        print("ok")
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "ok\n"


def test_python_installation_after_c_raises(child):
    code = textwrap.dedent(
        """
        import ctypes, orlune_api
        ctypes.CDLL(orlune_api.__file__).orlune_log_init_c()
        try:
            orlune_api.init_orlune_logging()
        except RuntimeError:
            print("RuntimeError")
        """
    )
    proc = child(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "RuntimeError\n"


def test_logger_writes_to_fd_2_not_sys_stderr(child):
    # An invalid directive makes the installation itself write a warning line: it reaches the
    # process's standard error although sys.stderr is replaced.
    code = textwrap.dedent(
        """
        import io, sys, orlune_api
        captured = io.StringIO()
        sys.stderr = captured
        orlune_api.init_orlune_logging()
        sys.stderr = sys.__stderr__
        assert captured.getvalue() == "", captured.getvalue()
        """
    )
    proc = child(code, env_update={"ORLUNE_LOG": "info,spn=loud"})
    assert proc.returncode == 0, proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == 1, proc.stderr
    assert lines[0].startswith("warning: invalid logging spec '")
    assert lines[0].endswith("', ignoring it")


def test_takes_no_arguments():
    try:
        orlune_api.init_orlune_logging(1)
    except TypeError as e:
        assert "takes no arguments" in str(e)
    else:
        raise AssertionError("no TypeError")


def test_docstring():
    doc = orlune_api.init_orlune_logging.__doc__
    assert doc.startswith("Initialize Orlune logging system from Python\n\n")
    assert doc.endswith("Raises:\n    RuntimeError: If logging has already been initialized")
    for line in [
        "- TRACE: Very detailed diagnostic information for fine-grained debugging",
        "- DEBUG: Detailed diagnostic information",
        "- INFO: General informational messages (default)",
        "- WARN: Warning messages for potentially harmful situations",
        "- ERROR: Error messages for failures",
    ]:
        assert line in doc.splitlines()
