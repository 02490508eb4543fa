"""The engine's log lines and Python's own output on standard output come in the
order they were written, also where Python buffers its output (a pipe, without
PYTHONUNBUFFERED, as the children here run): what the caller printed before a
call goes out before the lines the engine logs during it. Each line is whole,
whoever else writes meanwhile; and writing Python's output out never stops the
engine's own work (engine locks, threads, sub-interpreters)."""

import json
import subprocess
import sys

import pytest

from conftest import START_RENDERER, child_env, run_python

ASSERT = "[ERROR][KIV][ASSERT_FAILURE] "
SDK_LINE = ASSERT + "Singleton not initialized."
UPDATE_LINE = "[ERROR][GPUBridge] update: Bridge not started."

# A call of each module that logs one line and returns: (setup, call, the line).
# The renderer logs update's line with the interpreter lock released, and
# set_env_map's with it held.
ONE_LINE_CALLS = {
    "sdk": ("import kiv_py_sdk as sdk", "sdk.shutdown()", SDK_LINE),
    "renderer, lock released": ("import kiv_py_renderer as kr\nr = kr.KivRenderer()", "r.update()", UPDATE_LINE),
    "renderer, lock held": ("import kiv_py_renderer as kr\nr = kr.KivRenderer()", "r.set_env_map(0)",
                            "[ERROR][GPUBridge] set_env_map: Bridge not started."),
}

# The child's sys.stdout keeps what print() writes until a block is full.
BUFFERED = "import sys\nassert not sys.stdout.write_through and not sys.stdout.line_buffering\n"


def run_child(code, timeout=120):
    try:
        result = run_python(BUFFERED + code, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child did not end within {timeout} s")
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


@pytest.mark.parametrize("case", ONE_LINE_CALLS)
def test_a_line_comes_between_what_was_printed_before_and_after_the_call(case):
    setup, call, line = ONE_LINE_CALLS[case]
    assert run_child(f"{setup}\nprint('before')\n{call}\nprint('after')\n") == ["before", line, "after"]


@pytest.mark.parametrize("case", ONE_LINE_CALLS)
def test_a_line_logged_while_the_interpreter_ends_comes_after_what_was_printed(case):
    # An object collected as the interpreter ends prints, then calls the engine.
    setup, call, line = ONE_LINE_CALLS[case]
    out = run_child(f"""
{setup}
class Goodbye:
    def __del__(self):
        print("goodbye")
        {call}
keep = Goodbye()
print("main done")
""")
    assert out == ["main done", "goodbye", line]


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


def test_lines_of_the_two_modules_stay_whole_side_by_side(tmp_path):
    # The renderer logs a line for each of a scene's instances with the lock
    # released, while another thread logs through the SDK without pause; every
    # line comes out whole.
    scene = tmp_path / "scene.json"
    scene.write_text(json.dumps({"version": 1, "instance_array": [
        {"uuid": 10 + i, "name": f"m{i}", "instance_type": "mesh"} for i in range(100)]}))
    loads = 20
    out = run_child(START_RENDERER + f"""
import threading
import kiv_py_sdk as sdk
done = threading.Event()
def sdk_lines():
    while not done.is_set():
        sdk.shutdown()
t = threading.Thread(target=sdk_lines)
t.start()
for _ in range({loads}):
    r.load_scene_from_file({str(scene)!r})
    r.unload_scene()
done.set()
t.join()
r.shutdown()
""")
    mesh_line = "[WARNING][SceneAssetParser:] Mesh instance provided without an URI."
    broken = [line for line in out if line not in (mesh_line, SDK_LINE) and not line.startswith("[WARNING][CUDA API]")]
    assert broken == []
    assert out.count(mesh_line) == 100 * loads and out.count(SDK_LINE) > 0


def test_a_long_line_stays_whole_while_another_thread_prints(tmp_path):
    # Lines longer than a block of the C stream's buffer (4 KiB), logged with
    # the lock released while another thread prints without pause. Standard
    # output is a file, where the system keeps each write whole (on a pipe it
    # does so only while the pipe has room for it, for Python's own writes as
    # well). Python writes its output in blocks that end anywhere, so the check
    # is that each engine line stands whole in the output.
    lines = 400
    path = "/nonexistent/" + "p" * 6000
    out_file = tmp_path / "stdout.txt"
    with open(out_file, "w") as out:
        result = subprocess.run([sys.executable, "-c", BUFFERED + START_RENDERER + f"""
import threading
done = threading.Event()
def chatter():
    while not done.is_set():
        print("P" * 100)
t = threading.Thread(target=chatter)
t.start()
for _ in range({lines}):
    r.load_scene_from_file({path!r})
done.set()
t.join()
r.shutdown()
"""], stdout=out, stderr=subprocess.PIPE, text=True, timeout=120, env=child_env())
    assert result.returncode == 0, result.stderr
    text = out_file.read_text()
    line = f"[ERROR][Rendering Server] Scene file does not exist: {path}\n"
    assert text.count("[ERROR][Rendering Server] Scene file") == lines
    assert text.count(line) == lines


def test_lines_logged_under_an_engine_lock_while_others_print_and_call_do_not_hang():
    # A second startup() logs its lines holding the memory globals' lock; other
    # threads meanwhile print without pause and make the same call. Nothing here
    # waits on Python while it holds an engine lock.
    starts = 1000
    out = run_child(f"""
import threading
import kiv_py_sdk as sdk
sdk.startup()
done = threading.Event()
def chatter():
    while not done.is_set():
        print("x" * 5000)
def start_again():
    for _ in range({starts}):
        sdk.startup()
printer = threading.Thread(target=chatter)
printer.start()
starters = [threading.Thread(target=start_again) for _ in range(2)]
for t in starters: t.start()
for t in starters: t.join()
done.set()
printer.join()
print("done")
""", timeout=60)
    assert out[-1] == "done"
    engine = [line for line in out if line.startswith("[")]
    assert engine and all(line in (ASSERT + "Memory Globals: Memory globals already initialized.",
                                   ASSERT + "Memory Globals: Thread already registered.",
                                   ASSERT + "Singleton already initialized.") for line in engine)


def test_calls_work_once_a_sub_interpreter_has_existed():
    # Once a sub-interpreter existed, PyGILState_Check() answers yes on every
    # thread; the calls that check the lock is released must not believe it.
    out = run_child("""
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters
interpreters.destroy(interpreters.create())
import kiv_py_renderer as kr
print("not started", kr.KivRenderer().update())
""" + START_RENDERER + """
print("started", r.update())
r.shutdown()
print("done")
""")
    assert [line for line in out if not line.startswith("[WARNING][CUDA API]")] == [
        UPDATE_LINE, "not started False", "started True", "done"]


def test_no_lock_line_while_another_thread_holds_the_lock():
    # update() checks that it released the lock; meanwhile another thread runs
    # pure Python and holds the lock at nearly every moment it can. Only the
    # calling thread's own hold counts. A short switch interval hands the lock
    # over at each release.
    out = run_child(START_RENDERER + """
import sys, threading
sys.setswitchinterval(1e-5)
done = False
def spin():
    while not done:
        pass
spinner = threading.Thread(target=spin)
spinner.start()
for _ in range(50_000):
    r.update()
done = True
spinner.join()
r.shutdown()
print("done")
""")
    assert [line for line in out if not line.startswith("[WARNING][CUDA API]")] == ["done"]


def test_the_lock_check_answers_for_the_calling_thread():
    # The check the renderer makes: with the lock held it says so, also while
    # another thread waits for the lock; released, it never does, however often
    # the other thread takes it meanwhile.
    pytest.importorskip("kiv_py_boundary_probe")
    out = run_child("""
import sys, threading
import kiv_py_boundary_probe as probe
sys.setswitchinterval(1e-5)
done = False
held_by_spinner = []
def spin():
    while not done:
        held_by_spinner.append(probe.lock_held())
        del held_by_spinner[:-1]
spinner = threading.Thread(target=spin)
spinner.start()
released = [probe.lock_held_once_released() for _ in range(50_000)]
held = [probe.lock_held() for _ in range(1000)]
done = True
spinner.join()
print(released.count(True), held.count(False), held_by_spinner)
""")
    assert out == ["0 0 [True]"]
