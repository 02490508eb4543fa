"""Threads that call the modules while the interpreter ends, or while it forks.
Non-daemon threads end before it does, and the program's exit functions may
still stop and join threads that call the modules, whenever they were
registered. After them, a daemon thread's call in flight delays the exit until
it has come back, and a call a daemon thread begins afterwards stops that thread
for good before it does anything. The process never aborts on their account,
and the engine never runs while the interpreter is taken down. A child forked
while other threads log can log at once."""

import importlib.util
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import FILL_STDOUT_PIPE, START_RENDERER, child_env, run_python


def run_piped_output(code, timeout=120):
    """Runs code in a child whose standard output is a pipe that Python buffers;
    returns (exit status, standard output, standard error)."""
    try:
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                                timeout=timeout, env=child_env())
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child did not end within {timeout} s")
    return result.returncode, result.stdout, result.stderr


def run_piped(code, timeout=120):
    """run_piped_output without the standard output: (exit status, standard error)."""
    status, _, err = run_piped_output(code, timeout)
    return status, err


def test_a_daemon_thread_logging_while_the_interpreter_ends():
    # The daemon's calls write out what was printed (giving the lock up) and
    # log; the main thread prints and ends meanwhile. Before, a thread ended in
    # the middle of such a call aborted the process about every other run.
    code = """
import threading
import kiv_py_sdk as sdk
def log_for_ever():
    while True:
        sdk.shutdown()
threading.Thread(target=log_for_ever, daemon=True).start()
for i in range(1000):
    print("main", i)
"""
    for _ in range(20):
        status, err = run_piped(code)
        assert status == 0, err


SCENE = """
import json, os, tempfile
scene = os.path.join(tempfile.mkdtemp(), "scene.json")
with open(scene, "w") as f:
    json.dump({"version": 1,
               "camera_array": [{"uuid": 1, "position": [0, 0, 3], "rotation": [0, 0, 0, 1], "resolution": [32, 32]}],
               "instance_array": [{"uuid": 2, "name": "box", "instance_type": "primitive", "primitive_type": "box",
                                   "position": [0, 0, 0]}]}, f)
"""


def test_a_daemon_thread_rendering_while_the_interpreter_ends():
    # Frames returned as tensors where torch is there (torch gives the lock up
    # within the call too), else the main camera's. The frames are kept: torch
    # gives the lock up where it frees a tensor too, and a daemon thread ended
    # there aborts the process inside torch, whatever the modules do.
    camera = "0" if importlib.util.find_spec("torch") else "kr.kMainCameraIndex"
    code = SCENE + f"""
import threading
import kiv_py_renderer as kr
first = threading.Event()
def render_for_ever():
    p = kr.BridgeStartupParams()
    p.maxViewportWidth = p.maxViewportHeight = 32
    p.renderMode = kr.ERenderMode.Forward
    r = kr.KivRenderer()
    r.startup(p)
    assert r.load_scene_from_file(scene) and r.allocate_scene_buffers(kr.BridgeUpdateDesc())
    frames = []
    while True:
        frames.append(r.render_frame({camera}))
        first.set()
threading.Thread(target=render_for_ever, daemon=True).start()
first.wait()
print("main ends")
"""
    for _ in range(3):
        status, err = run_piped(code)
        assert status == 0, err


def test_the_exit_waits_for_a_daemon_threads_call_in_flight(tmp_path):
    # The daemon's call writes out what it printed first, and that waits: the
    # pipe is full and nothing reads it. The main thread ends meanwhile; its
    # exit waits until the call has come back, once the pipe is read: the
    # call's line is there.
    script = tmp_path / "program.py"
    script.write_text(FILL_STDOUT_PIPE + textwrap.dedent("""
import sys, threading
import kiv_py_sdk as sdk
def call():
    print()
    print("printed by the daemon")
    sdk.shutdown()
daemon = threading.Thread(target=call, daemon=True)
daemon.start()
wchan = f"/proc/self/task/{daemon.native_id}/wchan"
while "pipe_write" not in open(wchan).read():
    pass
sys.stderr.write("main ends\\n")
sys.stderr.flush()
"""))
    proc = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=child_env())
    assert proc.stderr.readline() == "main ends\n"
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert out.splitlines()[-2:] == ["printed by the daemon", "[ERROR][KIV][ASSERT_FAILURE] Singleton not initialized."]


def test_a_child_forked_while_another_thread_is_in_a_call_exits():
    # The other thread's call waits in writing out what was printed (a stream
    # of the caller's own, which waits for an event); the child has only the
    # forking thread, and nothing of that call is waited for at its exit.
    result = run_python("""
import os, sys, threading
import kiv_py_sdk as sdk
entered, release = threading.Event(), threading.Event()
class Waiting:
    def write(self, text):
        return sys.__stdout__.write(text)
    def flush(self):
        entered.set()
        release.wait()
        sys.__stdout__.flush()
sys.stdout = Waiting()
caller = threading.Thread(target=sdk.shutdown)
caller.start()
entered.wait()
pid = os.fork()
if pid == 0:
    sys.stdout = sys.__stdout__
    sys.exit(7)
_, status = os.waitpid(pid, 0)
release.set()
caller.join()
sys.stdout = sys.__stdout__
print("child", os.waitstatus_to_exitcode(status))
""", timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["[ERROR][KIV][ASSERT_FAILURE] Singleton not initialized.", "child 7"]


# A daemon worker that imports the modules itself and calls them without
# pause: (its set-up, one round of calls, its end).
WORKER_CALLS = {
    "sdk": ("import kiv_py_sdk as sdk", "sdk.startup(); sdk.shutdown()", ""),
    "renderer": (START_RENDERER, "r.update()", "r.shutdown()"),
    "both": ("import kiv_py_sdk as sdk\n" + START_RENDERER, "sdk.startup(); sdk.shutdown(); r.update()",
             "r.shutdown()"),
}


def worker_and_handler(worker):
    """Code of a child: `worker`, a daemon thread (not started) that calls the
    modules without pause (WORKER_CALLS[worker]) until stopped, and `stop_worker`,
    an exit handler that stops it and joins it; `running` is set once the
    worker has made a round of calls."""
    setup, calls, end = WORKER_CALLS[worker]
    return f"""
import atexit, threading
stop, running = threading.Event(), threading.Event()
def work():
{textwrap.indent(setup, "    ")}
    while not stop.is_set():
        {calls}
        running.set()
    {end}
    print("worker stopped")
worker = threading.Thread(target=work, daemon=True)
def stop_worker():
    # Before it stops the worker, the program's shut-down lets it finish
    # another round of calls.
    running.clear()
    running.wait()
    stop.set()
    worker.join()
    print("joined")
"""


def printed(out):
    """A child's standard output without the host-memory CUDA device's warnings."""
    return [line for line in out.splitlines() if not line.startswith("[WARNING][CUDA API]")]


@pytest.mark.parametrize("registered", ["before", "after"])
@pytest.mark.parametrize("worker", WORKER_CALLS)
def test_an_exit_function_that_stops_and_joins_a_worker_ends_the_program(worker, registered):
    # The program's exit function, registered before the worker imports the
    # modules or after, stops the worker and joins it: the modules' own wait
    # comes after it, so the worker's calls go on until it stops.
    register = "atexit.register(stop_worker)"
    code = worker_and_handler(worker) + f"""
{register if registered == "before" else ""}
worker.start()
running.wait()
{register if registered == "after" else ""}
print("main ends")
"""
    status, out, err = run_piped_output(code, timeout=60)
    assert status == 0, err
    assert printed(out) == ["main ends", "worker stopped", "joined"]


# What a thread that is no daemon does once the main thread has ended, as it
# is joined: each registers an exit function, after the modules' own and after
# threading's exit hooks.
LATE_REGISTRATIONS = {
    "imports logging": "import logging",
    "makes its first temporary directory": "import tempfile\n    tempfile.TemporaryDirectory()",
    "registers the handler itself": "atexit.register(stop_worker)",
}


@pytest.mark.parametrize("late", LATE_REGISTRATIONS)
def test_an_exit_function_that_stops_and_joins_a_worker_ends_the_program_whatever_registers_late(late):
    # Python runs every exit function registered by then, the late one among
    # them; the worker's calls go on until the handler has stopped it. Before,
    # the worker stopped for good at its next call while the handler joined it.
    code = worker_and_handler("sdk") + f"""
{"" if late == "registers the handler itself" else "atexit.register(stop_worker)"}
def late():
    threading.main_thread().join()  # the interpreter has begun to end
    {LATE_REGISTRATIONS[late]}
    print("late")
worker.start()
running.wait()
threading.Thread(target=late).start()
print("main ends")
"""
    status, out, err = run_piped_output(code, timeout=60)
    assert status == 0, err
    assert printed(out) == ["main ends", "late", "worker stopped", "joined"]


def test_exit_functions_run_as_they_do_without_the_modules():
    # Order, errors, functions registered or unregistered on the way, and the
    # exit status: the same with the modules imported as without.
    program = """
import atexit, sys
def say(text):
    print(text)
def fails():
    raise ValueError("raised by an exit function")
def unregistered():
    print("unregistered")
atexit.register(say, "registered first")
atexit.register(fails)
atexit.register(unregistered)
{imports}
atexit.register(lambda: atexit.register(say, "registered while exiting"))
atexit.register(say, "registered after the import")
atexit.unregister(unregistered)
print("main ends")
sys.exit(3)
"""
    results = []
    for imports in ("pass", "import kiv_py_sdk, kiv_py_renderer\nkiv_py_sdk.startup()\nkiv_py_sdk.shutdown()"):
        status, out, err = run_piped_output(program.replace("{imports}", imports))
        results.append((status, out, re.sub(r"0x[0-9a-f]+", "0x...", err)))
    assert results[0][0] == 3 and results[0][1].splitlines() == ["main ends", "registered after the import",
                                                                  "registered first"]
    assert "ValueError: raised by an exit function" in results[0][2]
    assert results[1] == results[0]


def test_a_child_forked_while_other_threads_log_logs_and_exits():
    # Two threads log through the renderer without pause while the main thread
    # forks; each child logs a line of its own and exits at once, whoever held
    # the logger's locks as it was forked, and the parent's threads go on.
    status, out, err = run_piped_output("""
import os, threading, time, warnings
import kiv_py_renderer as kr
warnings.simplefilter("ignore", DeprecationWarning)  # fork() beside threads
r = kr.KivRenderer()
stop = threading.Event()
calls = [0, 0]
def log(i):
    while not stop.is_set():
        r.update()
        calls[i] += 1
threads = [threading.Thread(target=log, args=(i,)) for i in range(2)]
for t in threads:
    t.start()
while min(calls) == 0:
    time.sleep(0.001)
children = []
for _ in range(100):
    time.sleep(0.001)  # the threads run meanwhile
    pid = os.fork()
    if pid == 0:
        r.set_env_map(0)
        os._exit(0)
    children.append(pid)
# A child still there long after the others is stuck on a lock.
deadline = time.monotonic() + 60
ended = hung = 0
for pid in children:
    while not (done := os.waitpid(pid, os.WNOHANG)[0]) and time.monotonic() < deadline:
        time.sleep(0.005)
    if done:
        ended += 1
    else:
        hung += 1
        os.kill(pid, 9)
        os.waitpid(pid, 0)
after_forks = list(calls)
while min(c - a for c, a in zip(calls, after_forks)) < 10 and time.monotonic() < deadline + 60:
    time.sleep(0.001)
stop.set()
for t in threads:
    t.join()
print("ended", ended, "hung", hung, "went on", min(c - a for c, a in zip(calls, after_forks)) >= 10)
""", timeout=300)
    assert status == 0, err
    lines = out.splitlines()
    assert lines[-1] == "ended 100 hung 0 went on True"
    assert lines.count("[ERROR][GPUBridge] set_env_map: Bridge not started.") == 100
    assert set(lines[:-1]) == {"[ERROR][GPUBridge] update: Bridge not started.",
                               "[ERROR][GPUBridge] set_env_map: Bridge not started."}
