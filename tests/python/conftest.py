"""Shared fixtures for the kiv_py_sdk tests.

The modules are found on PYTHONPATH (build/<kind>/python in the source tree, or the
installed wheel). The SDK's start-up state is process-wide, so tests that need it
use the `started` fixture, which starts the SDK and shuts it down afterwards.
Tests that can end the interpreter, or that read the engine's log lines (written
straight to standard output's file), run their code in a child interpreter
through `run_python`.
"""

import contextlib
import ctypes
import math
import os
import pathlib
import struct
import subprocess
import sys
import textwrap
import zlib

import numpy as np
import pytest

import kiv_py_sdk as sdk

# The examples' own scene-authoring helpers serve the tests' scenes too.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
from author_scene import add_sun  # noqa: E402,F401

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


class FsPath:
    """An os.PathLike that is no pathlib.Path: its __fspath__ gives the name as
    it was given, str or bytes."""

    def __init__(self, name):
        self.name = name

    def __fspath__(self):
        return self.name


def path_forms(name):
    """A file name (bytes) in each form a path argument takes, as open() takes it:
    the str os.fsdecode gives (a byte that is not UTF-8 becomes a surrogate
    escape), the bytes themselves, a pathlib.Path and an os.PathLike of the bytes."""
    return {"str": os.fsdecode(name), "bytes": name, "pathlib.Path": pathlib.Path(os.fsdecode(name)),
            "os.PathLike": FsPath(name)}


def child_env(extra=None):
    """The environment of a child interpreter: this test's, plus `extra`. The
    child sees the same PYTHONPATH, so it imports the same build of the modules,
    and buffers its standard output as a user's program does when it is piped to
    a file: PYTHONUNBUFFERED is dropped unless `extra` sets it."""
    env = dict(os.environ)
    env.pop("PYTHONUNBUFFERED", None)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env.setdefault("PYTHONFAULTHANDLER", "1")
    env.update(extra or {})
    return env


def run_python(code, timeout=120, env=None):
    """Run `code` in a fresh interpreter with child_env(env).

    Returns the CompletedProcess with text stdout and stderr; standard output is
    a pipe that Python buffers.
    """
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=child_env(env),
    )


# Code of a child interpreter: `r`, a renderer started for frames of 16 x 16.
START_RENDERER = """
import kiv_py_renderer as kr
p = kr.BridgeStartupParams()
p.maxViewportWidth = p.maxViewportHeight = 16
p.renderMode = kr.ERenderMode.Forward
r = kr.KivRenderer()
r.startup(p)
"""

# Code of a child interpreter: fills the pipe of its standard output, so that
# the next write to it waits for the reader.
FILL_STDOUT_PIPE = """
import fcntl, os
flags = fcntl.fcntl(1, fcntl.F_GETFL)
fcntl.fcntl(1, fcntl.F_SETFL, flags | os.O_NONBLOCK)
try:
    while True:
        os.write(1, b"x" * 4096)
except BlockingIOError:
    pass
fcntl.fcntl(1, fcntl.F_SETFL, flags)
"""


# The child's standard output is a pipe of its own that a thread of the child
# reads and forwards to the test. The pipe keeps one page, so it is full
# whenever the reader is behind. The child buffers what it prints (no
# PYTHONUNBUFFERED).
READ_BY_A_THREAD = """
import fcntl, os, sys, threading
assert not sys.stdout.write_through and not sys.stdout.line_buffering
forward_to = os.dup(1)
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
os.dup2(write_end, 1)
os.close(write_end)
def forward():
    while data := os.read(read_end, 65536):
        while data:
            data = data[os.write(forward_to, data):]
reader = threading.Thread(target=forward, daemon=True)  # a program that fails ends
reader.start()
"""

# Gives standard output back to the test and waits for the reader to forward
# the rest.
END_READING = """
sys.stdout.flush()
os.dup2(forward_to, 1)
reader.join()
"""


def log_lines(stdout):
    """The engine's log lines in a child's standard output."""
    return [line for line in stdout.splitlines() if line.startswith("[")]


def captured_lines(capfd):
    """The engine's log lines printed in this process since the last call."""
    flush_c_stdout()
    return log_lines(capfd.readouterr().out)


@contextlib.contextmanager
def started_renderer(width, height=None):
    """A KivRenderer started in the forward mode for frames up to width x height
    (square when height is None), shut down on leaving."""
    import kiv_py_renderer as kr

    p = kr.BridgeStartupParams()
    p.maxViewportWidth = width
    p.maxViewportHeight = width if height is None else height
    p.renderMode = kr.ERenderMode.Forward
    r = kr.KivRenderer()
    r.startup(p)
    try:
        yield r
    finally:
        r.shutdown()


# Where the tests' frames are saved as PNG images, to be looked at.
IMAGE_DIR = os.environ.get(
    "KIV_TEST_IMAGES", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test_images", "python"))


def save_png(name, rgb):
    """Saves a (height, width, 3) uint8 array (or CPU tensor) as IMAGE_DIR/<name>.png."""
    height, width, _ = rgb.shape
    data = np.ascontiguousarray(np.asarray(rgb), dtype=np.uint8).tobytes()
    rows = b"".join(b"\0" + data[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    os.makedirs(IMAGE_DIR, exist_ok=True)
    with open(os.path.join(IMAGE_DIR, name + ".png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# The vertical field of view of a camera without a profile (60 degrees), as the
# camera record stores it: a half float.
DEFAULT_FOV_Y = struct.unpack("<e", struct.pack("<e", math.pi / 3))[0]


def quat_rotate(q, v):
    """v rotated by the unit quaternion q = (x, y, z, w)."""
    x, y, z, w = q
    # t = 2 (u x v); v' = v + w t + u x t
    tx, ty, tz = 2 * (y * v[2] - z * v[1]), 2 * (z * v[0] - x * v[2]), 2 * (x * v[1] - y * v[0])
    return (v[0] + w * tx + y * tz - z * ty, v[1] + w * ty + z * tx - x * tz, v[2] + w * tz + x * ty - y * tx)


def project(point, cam_pos, cam_rot, width, height, fov_y=DEFAULT_FOV_Y):
    """The pixel coordinates (x right, y down; pixel i spans [i, i + 1)) at which a
    camera sees a world point. A camera's rotation turns world directions into its
    view, which looks down -z with x to the right and y up."""
    vx, vy, vz = quat_rotate(cam_rot, [p - c for p, c in zip(point, cam_pos)])
    f = 1.0 / math.tan(fov_y / 2)
    ndc_x = f * height / width * vx / -vz
    ndc_y = f * vy / -vz
    return (ndc_x + 1) / 2 * width, (1 - ndc_y) / 2 * height


@pytest.fixture
def started():
    """The SDK started for one test and shut down after it."""
    sdk.startup()
    yield sdk
    sdk.shutdown()
