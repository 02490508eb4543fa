"""A call of either module first writes out what Python printed; what that raises
is the call's exception, raised before the engine does anything, as print() would
raise it: a closed pipe, Ctrl+C or a SystemExit from a signal handler while the
write waits on a full pipe, a stream's own error. Streams that hold nothing back
(None, a writer without flush()) cost nothing."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import FILL_STDOUT_PIPE, START_RENDERER, child_env, run_python

SDK_LINE = "[ERROR][KIV][ASSERT_FAILURE] Singleton not initialized."

# A call of each module that logs a line, and one that logs nothing.
CALLS = {
    "sdk": ("import kiv_py_sdk as sdk", "sdk.shutdown()"),
    "renderer": ("import kiv_py_renderer as kr\nr = kr.KivRenderer()", "r.update()"),
    "started renderer, no line": (START_RENDERER, "r.update()"),
}


def child(tmp_path, code):
    """A child interpreter running `code` from a file (its tracebacks show the
    lines), whose standard output and error are pipes that Python buffers, as a
    user's are when piped to another program."""
    script = tmp_path / "program.py"
    script.write_text(textwrap.dedent(code))
    return subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=child_env())


@pytest.mark.parametrize("case", CALLS)
def test_a_closed_pipe_stops_the_program_at_the_next_call(tmp_path, case):
    # As `python loop.py | head -1`: the reader goes after one line, and the
    # program stops with BrokenPipeError where a call writes out what it printed.
    setup, call = CALLS[case]
    proc = child(tmp_path, f"""
{setup}
import sys
for i in range(200_000):
    print(i)
    {call}
sys.stderr.write("ran to its end\\n")
""")
    proc.stdout.readline()
    proc.stdout.close()
    try:
        _, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        pytest.fail("the child did not end")
    err = err.decode()
    assert "ran to its end" not in err
    traceback = err[err.index("Traceback"):]
    assert f"    {call}\n" in traceback and "BrokenPipeError" in traceback


def blocked_in_a_write(pid):
    # The kernel function the process waits in: "pipe_write" ("anon_pipe_write"
    # on newer kernels).
    with open(f"/proc/{pid}/wchan") as f:
        return "pipe_write" in f.read()


@pytest.mark.parametrize("signal_number, raised, status", [
    (signal.SIGINT, "KeyboardInterrupt", -signal.SIGINT),
    (signal.SIGUSR1, "SystemExit", 3),
], ids=["Ctrl+C", "SystemExit"])
@pytest.mark.parametrize("case", ["sdk", "renderer"])
def test_a_signal_while_the_write_waits_on_a_full_pipe_ends_the_call(tmp_path, case, signal_number, raised, status):
    setup, call = CALLS[case]
    proc = child(tmp_path, f"""
import signal, sys
{setup}
signal.signal(signal.SIGUSR1, lambda *_: sys.exit(3))
# Ctrl+C raises KeyboardInterrupt also where SIGINT came in ignored (a job in
# the background of a shell).
signal.signal(signal.SIGINT, signal.default_int_handler)
{FILL_STDOUT_PIPE}
print("printed before the call")
sys.stderr.write("calling\\n")
sys.stderr.flush()
{call}
sys.stderr.write("carried on\\n")
""")
    assert proc.stderr.readline() == b"calling\n"
    deadline = time.monotonic() + 60
    while not blocked_in_a_write(proc.pid):
        if time.monotonic() > deadline:
            proc.kill()
            pytest.fail("the child never waited on the pipe")
    proc.send_signal(signal_number)
    out, err = proc.communicate(timeout=120)
    err = err.decode()
    assert proc.returncode == status, err
    assert "carried on" not in err
    if raised == "KeyboardInterrupt":
        assert f"    {call}\n" in err and err.rstrip().endswith("KeyboardInterrupt"), err
    # The call logged nothing: the engine was not entered.
    assert b"[ERROR]" not in out


def test_what_the_stream_raises_is_the_calls_exception_and_the_engine_does_nothing():
    result = run_python("""
import sys
import kiv_py_sdk as sdk
import kiv_py_renderer as kr

class Refusing:
    def write(self, text):
        return sys.__stdout__.write(text)

    def flush(self):
        sys.__stdout__.flush()
        raise OSError("no flush")

r = kr.KivRenderer()
sys.stdout = Refusing()
print("before")
for call in (sdk.shutdown, r.update, sdk.startup):
    try:
        call()
    except OSError as e:
        sys.__stdout__.write(f"raised {e}\\n")
sys.stdout = sys.__stdout__
print("then")
sdk.shutdown()
""")
    assert result.returncode == 0, result.stderr
    # Nothing was logged, and startup() did not start the SDK: the shutdown()
    # after it finds nothing to take down.
    assert result.stdout.splitlines() == ["before", "raised no flush", "raised no flush", "raised no flush",
                                          "then", SDK_LINE]


@pytest.mark.parametrize("stream", ["None", "a writer without flush()"])
def test_a_stream_that_holds_nothing_back_lets_every_call_through(stream):
    setup = {
        "None": "sys.stdout = None",
        "a writer without flush()": """
class Direct:
    def write(self, text):
        return os.write(1, text.encode())
sys.stdout = Direct()""",
    }[stream]
    result = run_python(f"""
import os, sys
import kiv_py_sdk as sdk
{setup}
print("before")
sdk.shutdown()
print("after")
sys.stdout = sys.__stdout__
""")
    assert result.returncode == 0, result.stderr
    expected = [SDK_LINE] if stream == "None" else ["before", SDK_LINE, "after"]
    assert result.stdout.splitlines() == expected
