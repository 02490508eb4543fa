"""The engine's log lines and Python's own output on standard output come in the
order they were written, also where Python buffers its output (a pipe, without
PYTHONUNBUFFERED, as the children here run): what the caller printed before a
call goes out before the lines the engine logs during it."""

import pytest

from conftest import run_python

ASSERT = "[ERROR][KIV][ASSERT_FAILURE] "

# A call of each module that logs one line and returns: (setup, call, the line).
# The renderer logs update's line with the interpreter lock released, and
# set_env_map's with it held.
ONE_LINE_CALLS = {
    "sdk": ("import kiv_py_sdk as sdk", "sdk.shutdown()", ASSERT + "Singleton not initialized."),
    "renderer, lock released": ("import kiv_py_renderer as kr\nr = kr.KivRenderer()", "r.update()",
                                "[ERROR][GPUBridge] update: Bridge not started."),
    "renderer, lock held": ("import kiv_py_renderer as kr\nr = kr.KivRenderer()", "r.set_env_map(0)",
                            "[ERROR][GPUBridge] set_env_map: Bridge not started."),
}

# The child's sys.stdout keeps what print() writes until a block is full.
BUFFERED = "import sys\nassert not sys.stdout.write_through and not sys.stdout.line_buffering\n"


def run_child(code):
    result = run_python(BUFFERED + code)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


@pytest.mark.parametrize("case", ONE_LINE_CALLS)
def test_a_line_comes_between_what_was_printed_before_and_after_the_call(case):
    setup, call, line = ONE_LINE_CALLS[case]
    assert run_child(f"{setup}\nprint('before')\n{call}\nprint('after')\n") == ["before", line, "after"]


def test_a_flush_that_fails_leaves_the_line_and_the_call_as_they_were():
    out = run_child("""
import kiv_py_sdk as sdk

class Stdout:
    def write(self, text):
        return sys.__stdout__.write(text)

    def flush(self):
        sys.__stdout__.flush()
        raise OSError("no flush")

sys.stdout = Stdout()
print("before")
assert sdk.shutdown() is None
print("after")
sys.stdout = sys.__stdout__
""")
    assert out == ["before", ASSERT + "Singleton not initialized.", "after"]


def test_an_exception_propagating_while_a_line_is_logged_stays_as_it_was():
    # The renderer's last reference is on the evaluation stack when int() raises:
    # it is collected, and shut down with a leak line (the desc still lives),
    # while the ValueError propagates.
    out = run_child("""
import kiv_py_renderer as kr
p = kr.BridgeStartupParams()
p.maxViewportWidth = p.maxViewportHeight = 64
p.renderMode = kr.ERenderMode.Forward
r = kr.KivRenderer()
r.startup(p)
desc = kr.BridgeUpdateDesc()
desc.reference_resize(4)
held = [r]
del r
print("before")
try:
    (held.pop(), int("not a number"))
except ValueError as e:
    print("caught", e)
print("after")
""")
    assert out[out.index("before"):] == [
        "before", ASSERT + "KivRendererImplPy: Memory leak detected.",
        "caught invalid literal for int() with base 10: 'not a number'", "after"]
