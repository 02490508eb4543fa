"""Importing the modules changes nothing about which thread Python takes for
its main thread: a first import on a thread that is not the main one (started
with _thread, or a native thread of a host that embeds Python) leaves the main
thread Python's main thread, with its event loop."""

import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

from conftest import child_env

# Code of the main thread, once the other thread has run: what Python takes
# for the main thread, and its event loop (which asyncio makes only there).
ON_THE_MAIN_THREAD = """
import asyncio, threading, warnings
warnings.simplefilter("ignore", DeprecationWarning)
print(threading.current_thread() is threading.main_thread(), threading.current_thread().name)
print(type(asyncio.get_event_loop()).__name__)
"""

EXPECTED = ["True MainThread", "_UnixSelectorEventLoop"]

# The first import of the modules, before anything has imported threading.
FIRST = "import sys; assert 'threading' not in sys.modules; "


def run(command, timeout=60):
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=child_env())
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child did not end within {timeout} s")
    return result.returncode, [line for line in result.stdout.splitlines() if not line.startswith("[")], result.stderr


def on_a_thread_of_its_own(imports):
    """A program whose first import runs on a thread started with _thread."""
    return f"""
import _thread
done = _thread.allocate_lock()
done.acquire()
def first_import():
    {imports}
    done.release()
_thread.start_new_thread(first_import, ())
done.acquire()
""" + ON_THE_MAIN_THREAD


@pytest.mark.parametrize("imports", ["import kiv_py_sdk", "import kiv_py_renderer",
                                     "import kiv_py_sdk, kiv_py_renderer; kiv_py_sdk.startup(); kiv_py_sdk.shutdown()"])
def test_a_first_import_on_a_thread_started_with_thread_leaves_the_main_thread(imports):
    assert run([sys.executable, "-c", on_a_thread_of_its_own("pass")])[:2] == (0, EXPECTED)
    status, out, err = run([sys.executable, "-c", on_a_thread_of_its_own(FIRST + imports)])
    assert (status, out) == (0, EXPECTED), err


@pytest.fixture(scope="module")
def embedding_host(tmp_path_factory):
    """embedding_host.c built against this interpreter's libpython."""
    cc = shutil.which("cc")
    if cc is None or not sysconfig.get_config_var("Py_ENABLE_SHARED"):
        pytest.skip("needs a C compiler and a shared libpython")
    host = tmp_path_factory.mktemp("host") / "embedding_host"
    libdir = sysconfig.get_config_var("LIBDIR")
    subprocess.run([cc, str(pathlib.Path(__file__).with_name("embedding_host.c")), "-o", str(host),
                    "-I" + sysconfig.get_paths()["include"], "-L" + libdir, "-Wl,-rpath," + libdir,
                    "-lpython" + sysconfig.get_config_var("LDVERSION"), "-pthread"], check=True)
    return str(host)


@pytest.mark.parametrize("imports", ["import kiv_py_sdk", "import kiv_py_renderer"])
def test_a_first_import_on_a_native_thread_of_an_embedding_host_leaves_the_main_thread(embedding_host, imports):
    assert run([embedding_host, "pass", ON_THE_MAIN_THREAD])[:2] == (0, EXPECTED)
    status, out, err = run([embedding_host, FIRST + imports, ON_THE_MAIN_THREAD])
    assert (status, out) == (0, EXPECTED), err
