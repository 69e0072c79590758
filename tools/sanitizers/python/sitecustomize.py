"""Start-up hook of the interpreters of the sanitized Python test run: scripts/sanitize.sh puts
this directory on PYTHONPATH, so the main test process and every Python child it starts load it.

It moves the leak check of the main interpreter to the moment the interpreter begins to exit
(its atexit handlers run before it tears its modules down). What the interpreter and NumPy keep
for the whole process is still reachable then, while memory that the library lost is not. The
teardown itself would orphan some of what they keep (NumPy holds references that only module
teardown drops), and none of that is the library's doing. Sub-interpreters load this file too:
their exit comes while the main interpreter is still running, so they register nothing.
"""
import atexit
import ctypes

_check = getattr(ctypes.CDLL(None), "__lsan_do_leak_check", None)
_api = ctypes.pythonapi
_api.PyInterpreterState_Get.restype = ctypes.c_void_p
_api.PyInterpreterState_Main.restype = ctypes.c_void_p
if _check is not None and _api.PyInterpreterState_Get() == _api.PyInterpreterState_Main():
    atexit.register(_check)
