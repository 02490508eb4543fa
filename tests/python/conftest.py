"""Shared fixtures for the kiv_py_sdk tests.

The modules are found on PYTHONPATH (build/<kind>/python in the source tree, or the
installed wheel). The SDK's start-up state is process-wide, so tests that need it
use the `started` fixture, which starts the SDK and shuts it down afterwards.
Tests that can end the interpreter, or that read the engine's log lines (printed
by C stdio on standard output), run their code in a child interpreter through
`run_python`.
"""

import ctypes
import os
import struct
import subprocess
import sys
import textwrap

import pytest

import kiv_py_sdk as sdk

_libc = ctypes.CDLL(None)


def flush_c_stdout():
    """Flush C stdio so that log lines printed so far reach the captured fd."""
    _libc.fflush(None)


def f32(value):
    """The value rounded to a 32-bit float, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def doc_body(func):
    """A function's docstring without the signature lines the binding library adds."""
    return func.__doc__.split("\n\n", 1)[1]


def components(value):
    """The components of a math value as a tuple."""
    return tuple(value)


def run_python(code, timeout=120):
    """Run `code` in a fresh interpreter with this test's environment.

    Returns the CompletedProcess with text stdout and stderr. The child sees the
    same PYTHONPATH, so it imports the same build of the modules.
    """
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env.setdefault("PYTHONFAULTHANDLER", "1")
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )


def log_lines(stdout):
    """The engine's log lines in a child's standard output."""
    return [line for line in stdout.splitlines() if line.startswith("[")]


@pytest.fixture
def started():
    """The SDK started for one test and shut down after it."""
    sdk.startup()
    yield sdk
    sdk.shutdown()
