"""A program that reads its own standard output through a thread of its own (a
log-forwarding or output-capturing thread), which needs the interpreter lock
between reads: the engine's lines never wait for that reader while the writing
thread holds the lock, nor does fork() wait for a thread that waits on it. The
lines stay whole and in order with what Python printed."""

import subprocess
import sys
import textwrap

import pytest

from conftest import END_READING, READ_BY_A_THREAD, child_env

def run_reading_its_output(code, timeout=300):
    """Runs code between READ_BY_A_THREAD and END_READING in a child; returns
    the lines of its standard output."""
    try:
        result = subprocess.run([sys.executable, "-c", READ_BY_A_THREAD + textwrap.dedent(code) + END_READING],
                                capture_output=True, text=True, timeout=timeout, env=child_env())
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child did not end within {timeout} s")
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


ASSERT = "[ERROR][KIV][ASSERT_FAILURE] "

# Calls that log one line while they keep the interpreter lock: (set-up, the
# call, its line).
LOCK_KEPT_CALLS = {
    "renderer set_env_map": ("import kiv_py_renderer as kr\nr = kr.KivRenderer()", "r.set_env_map(0)",
                             "[ERROR][GPUBridge] set_env_map: Bridge not started."),
    "renderer set_deform_entity_active_triangles": (
        "import kiv_py_renderer as kr\nr = kr.KivRenderer()", "r.set_deform_entity_active_triangles(0, 0)",
        "[ERROR][GPUBridge] set_deform_entity_active_triangles: Bridge not started."),
    "renderer BridgeUpdateDesc()": (
        "import kiv_py_renderer as kr\ndef call():\n    try:\n        kr.BridgeUpdateDesc()\n"
        "    except RuntimeError:\n        pass", "call()", ASSERT + "Memory Globals: Memory globals not initialized."),
    "sdk shutdown": ("import kiv_py_sdk as sdk", "sdk.shutdown()", ASSERT + "Singleton not initialized."),
    "sdk string property": (
        "import kiv_py_sdk as sdk\nsdk.startup()\nm = sdk.InstanceAsset()\nm.name = 'm'\nsdk.shutdown()\n"
        "def call():\n    try:\n        m.name\n    except RuntimeError:\n        pass", "call()",
        ASSERT + "Singleton not initialized."),
}


@pytest.mark.parametrize("case", LOCK_KEPT_CALLS)
def test_lines_logged_while_a_call_keeps_the_lock_never_wait_for_the_reader(case):
    setup, call, line = LOCK_KEPT_CALLS[case]
    calls = 20_000
    out = run_reading_its_output(f"""
{setup}
print("set up")
for i in range({calls}):
    print(i)
    {call}
print("done")
""")
    out = out[out.index("set up") + 1:]
    expected = [text for i in range(calls) for text in (str(i), line)] + ["done"]
    assert out == expected


FORKS = {
    # The child logs a line of its own and ends.
    "os.fork": (500, """
pid = os.fork()
if pid == 0:
    r.set_env_map(0)
    os._exit(0)
statuses.add(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
"""),
    "multiprocessing fork": (1000, """
p = forking.Process(target=r.set_env_map, args=(0,))
p.start()
p.join()
statuses.add(p.exitcode)
"""),
}


@pytest.mark.parametrize("how", FORKS)
def test_fork_beside_threads_that_log_while_the_reader_waits_for_the_lock(how):
    # Three threads log through the renderer with the lock released, and wait
    # on the full pipe; the main thread forks meanwhile, holding the lock, which
    # the reader needs before it can empty the pipe.
    forks, fork = FORKS[how]
    out = run_reading_its_output(f"""
import multiprocessing, warnings
import kiv_py_renderer as kr
warnings.simplefilter("ignore", DeprecationWarning)  # fork() beside threads
forking = multiprocessing.get_context("fork")
r = kr.KivRenderer()
stop = threading.Event()
def log():
    while not stop.is_set():
        r.update()
threads = [threading.Thread(target=log) for _ in range(3)]
for t in threads:
    t.start()
statuses = set()
for _ in range({forks}):
{textwrap.indent(fork, "    ")}
stop.set()
for t in threads:
    t.join()
print("forked", {forks}, "statuses", sorted(statuses))
""")
    assert out[-1] == f"forked {forks} statuses [0]"
    assert out.count("[ERROR][GPUBridge] set_env_map: Bridge not started.") == forks
    assert set(out[:-1]) == {"[ERROR][GPUBridge] update: Bridge not started.",
                             "[ERROR][GPUBridge] set_env_map: Bridge not started."}
