"""Lines that one call logs while it keeps the interpreter lock (an SDK import
of a scene whose instance_array holds a million numbers, one warning each):
written as they come wherever standard output has room for them, so they are
there while the call runs and the call holds no more memory than one that logs
nothing; only what would wait is held, up to a bound, and the lines past it are
counted in one line that says how many were left out."""

import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

from conftest import END_READING, READ_BY_A_THREAD, child_env

LINES = 1_000_000
LINE = "[WARNING][SceneAssetImporter] instance_array element {} was not an object."
LEFT_OUT = re.compile(r"\[WARNING\]\[ConsoleLogger\] ConsoleLogger: (\d+) lines? left out "
                      r"while standard output had no room\.")


@pytest.fixture(scope="module")
def scenes(tmp_path_factory):
    """Two scene files of the same size: one whose instance_array holds LINES
    numbers, and one where they stand under a key the reader passes over."""
    folder = tmp_path_factory.mktemp("scenes")
    numbers = ",".join(["1"] * LINES)
    paths = {}
    for name, key in (("lines", "instance_array"), ("no lines", "not_read")):
        paths[name] = folder / f"{name.replace(' ', '_')}.json"
        paths[name].write_text(f'{{"version": 1, "{key}": [{numbers}]}}')
    return paths


def import_scene(path, before_the_call=""):
    """A child's code: imports the scene, with before_the_call just before it,
    and tells on standard error how far its resident memory grew in the call
    at its peak (the peak is set back to the memory resident at the start)."""
    return textwrap.dedent(f"""
        import sys
        import kiv_py_sdk as sdk
        def resident_kib(field):
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith(field))
        sdk.startup()
        scene = sdk.SceneAsset()
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        resident = resident_kib("VmRSS:")
        """) + textwrap.dedent(before_the_call) + textwrap.dedent(f"""
        sdk.import_scene_file({str(path)!r}, scene)
        print("grown KiB", resident_kib("VmHWM:") - resident, file=sys.stderr)
        """)


def read_terminal(master, deadline):
    """What the child wrote to the terminal until it closed it."""
    out = []
    while time.monotonic() < deadline:
        if not select.select([master], [], [], 1)[0]:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:  # the last descriptor of the other side is closed
            break
        if not data:
            break
        out.append(data)
    return b"".join(out)


def run_onto(output, code, timeout=120):
    """Runs code in a child whose standard output is the given kind of file;
    returns its exit status, what reached standard output and its standard
    error."""
    env = child_env()
    args = [sys.executable, "-c", code]
    try:
        if output == "file":
            with tempfile.TemporaryFile() as out:
                result = subprocess.run(args, stdout=out, stderr=subprocess.PIPE, env=env, timeout=timeout)
                out.seek(0)
                return result.returncode, out.read().decode(), result.stderr.decode()
        if output == "terminal":
            master, slave = pty.openpty()
            try:
                with subprocess.Popen(args, stdout=slave, stderr=subprocess.PIPE, env=env) as process:
                    os.close(slave)
                    slave = -1
                    out = read_terminal(master, time.monotonic() + timeout)
                    _, err = process.communicate(timeout=timeout)
                    return process.returncode, out.decode(), err.decode()
            finally:
                os.close(master)
                if slave >= 0:
                    os.close(slave)
        if output == "pipe read by a thread of the program":
            args[2] = READ_BY_A_THREAD + code + END_READING
        result = subprocess.run(args, capture_output=True, env=env, timeout=timeout)
        return result.returncode, result.stdout.decode(), result.stderr.decode()
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child did not end within {timeout} s")


def accounted(out):
    """Checks the engine lines in out: element i's line for each i from 0 in
    order, each whole, with every stretch left out said by one line in its
    place. Returns the elements accounted for and how many were left out."""
    element = left_out = 0
    for line in out.splitlines():
        if line.startswith("[WARNING][ConsoleLogger]"):
            count = int(LEFT_OUT.fullmatch(line)[1])
            element += count
            left_out += count
        elif line.startswith("["):
            assert line == LINE.format(element)
            element += 1
    return element, left_out


def grown_mib(err):
    return int(re.search(r"grown KiB (\d+)", err)[1]) / 1024


# Where standard output goes: (how far beyond a call that logs nothing its
# peak memory may grow, whether lines are left out).
OUTPUTS = {
    # Takes every line at once.
    "file": (4, "never"),
    # A pipe the test reads: it has room, but a reader that falls far behind
    # has lines held, up to the bound.
    "pipe": (24, "maybe"),
    # The reader needs the lock that the call keeps: the pipe fills at once,
    # lines are held up to the bound, and the rest are counted.
    "pipe read by a thread of the program": (24, "always"),
}


@pytest.mark.parametrize("output", OUTPUTS)
def test_a_call_that_logs_many_lines_holds_a_bounded_memory_for_them(scenes, output):
    allowed_mib, left_out = OUTPUTS[output]
    status, out, err = run_onto(output, import_scene(scenes["lines"]))
    assert status == 0, err
    status, quiet, quiet_err = run_onto(output, import_scene(scenes["no lines"]))
    assert status == 0 and accounted(quiet) == (0, 0), quiet_err

    elements, counted = accounted(out)
    assert elements == LINES
    assert {"never": counted == 0, "maybe": True, "always": counted > 0}[left_out], counted
    held_mib = grown_mib(err) - grown_mib(quiet_err)
    assert held_mib < allowed_mib, f"the call's lines held {held_mib:.1f} MiB"


@pytest.mark.parametrize("output", ["file", "pipe", "terminal"])
def test_the_lines_a_call_logged_are_out_when_it_is_killed_in_the_middle(scenes, output):
    # Killed once the call has run for four times the processor time that
    # reading the scene without lines has just taken in the same child: past
    # its first lines however loaded the machine is, far from their end (the
    # lines take twenty times as long as the reading).
    status, out, err = run_onto(output, import_scene(scenes["lines"], f"""
        import signal
        import time
        start = time.process_time()
        sdk.import_scene_file({str(scenes["no lines"])!r}, sdk.SceneAsset())
        reading = time.process_time() - start
        signal.signal(signal.SIGPROF, signal.SIG_DFL)
        signal.setitimer(signal.ITIMER_PROF, 4 * reading)
        """))
    assert status == -signal.SIGPROF, f"the call was not killed in the middle: {status} {err}"
    elements, _ = accounted(out)
    assert 0 < elements < LINES
