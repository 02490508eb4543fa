"""The modules live in the main interpreter only. An import in a legacy
sub-interpreter (made with Py_NewInterpreter, as embedding hosts make them), on
the main thread or another, raises ImportError before anything is registered
or shared; the process lives on, and the end of the sub-interpreter changes
nothing for the main interpreter's modules."""

import subprocess

import pytest

from conftest import START_RENDERER, run_python

pytest.importorskip("_testcapi")

MODULES = ["kiv_py_sdk", "kiv_py_renderer"]


@pytest.mark.parametrize("main_first", [True, False], ids=["imported by the main interpreter first",
                                                            "imported by a sub-interpreter first"])
@pytest.mark.parametrize("module", MODULES)
def test_a_sub_interpreter_is_refused_and_the_main_interpreter_carries_on(module, main_first):
    code = f"""
import os, threading, _testcapi
if {main_first}:
    import {module}
in_sub = '''
import os
try:
    import {module}
except ImportError as e:
    os.write(1, ("ImportError: %s\\\\n" % e).encode())
else:
    os.write(1, b"imported\\\\n")
'''
worker = threading.Thread(target=_testcapi.run_in_subinterp, args=(in_sub,))
worker.start()
worker.join()
_testcapi.run_in_subinterp(in_sub)
import kiv_py_sdk as sdk
sdk.startup()
sdk.shutdown()
""" + START_RENDERER + """
print("update", r.update())
r.shutdown()
print("main interpreter done")
"""
    try:
        result = run_python(code, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the child did not end within 120 s")
    assert result.returncode == 0, result.stderr
    refused = f"ImportError: module {module} does not support loading in subinterpreters"
    assert [line for line in result.stdout.splitlines() if not line.startswith("[WARNING][CUDA API]")] == [
        refused, refused, "update True", "main interpreter done"]
