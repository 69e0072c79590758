"""A quick check of the built module under any interpreter, without NumPy or pytest: the
module's shape, argument errors, logging and sub-interpreters. Run by tools/python_versions.sh
for every CPython the machine has."""
import sys, pickle, copy
import orlune_api as o
F = o.OrluneFrame
assert o.__all__ == ['OrluneFrame', 'init_orlune_logging', 'create_default_frame', 'create_test_frame'], o.__all__
assert F.__text_signature__ == "()", F.__text_signature__
assert F.__doc__ == "Python-exposed frame containing point cloud data"
assert F.__module__ == "builtins"
f = o.create_test_frame(timestamp_seconds=5, timestamp_nanoseconds=-250000000, drop_center=True)
assert f.timestamp == 4.75 and f.n_valid_points == 21600 and f.device_id == "EMU-001"
assert repr(f) == "OrluneFrame(frame_index=0, n_points=23040, n_valid=21600, timestamp=4.750000)"
for bad in (lambda: o.create_test_frame(drop_center=1), lambda: F(1), lambda: pickle.dumps(f), lambda: type("X", (F,), {})):
    try: bad(); raise SystemExit("no error")
    except TypeError as e: print("TypeError:", e)
try: o.create_test_frame(frame_index=-1)
except OverflowError as e: print("OverflowError:", e)
try: o.create_test_frame(range="x")
except TypeError as e: print("TypeError:", e, "| cause:", repr(e.__cause__))
try: f.xyz()
except ImportError as e: print("ImportError:", e)
o.init_orlune_logging()
try: o.init_orlune_logging()
except RuntimeError as e: print("RuntimeError:", e)
import _testcapi
_testcapi.run_in_subinterp("import sys\ntry:\n import orlune_api\nexcept ImportError as e:\n sys.stdout.write('sub ImportError: %s\\n' % e)\n")
print(sys.version.split()[0], "OK")
