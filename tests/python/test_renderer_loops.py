"""Long loops hold nothing back: load-render-unload cycles on one renderer,
start-up/shut-down cycles of the renderer itself, and renderers started again
and again to render a frame each reach a resident size and a count of open file
descriptors or threads that stay level.

A cycle of start-up and shut-down costs about half a second on the software
Vulkan device (the device and every pipeline are made again): the start-up
cycles are most of these tests' time.
"""

import json

from conftest import run_python

LOAD_CYCLES = 100
START_CYCLES = 100
# Growth allowed between the measurement after the warm-up and the last one.
RSS_BOUND_KB = 4096


def test_load_render_unload_and_start_shutdown_cycles_level_off(tmp_path):
    scene = tmp_path / "scene.json"
    scene.write_text(json.dumps({
        "version": 1,
        "instance_array": [{"uuid": 1, "name": "box", "instance_type": "primitive", "primitive_type": "box",
                            "position": [0, 0, -3]}],
        "camera_array": [{"uuid": 2, "position": [0, 0, 0], "rotation": [0, 0, 0, 1], "resolution": [16, 16]}],
    }))
    # In a child of its own: the figures are that process's alone.
    result = run_python(
        f"""
import importlib.util, os
import kiv_py_renderer as kr

def rss_kb():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

def fds():
    return len(os.listdir("/proc/self/fd"))

# Frames come back as tensors where torch is installed; without it the main
# camera renders the same work and hands back nothing.
camera = 0 if importlib.util.find_spec("torch") else kr.kMainCameraIndex
p = kr.BridgeStartupParams()
p.maxViewportWidth = p.maxViewportHeight = 16
p.renderMode = kr.ERenderMode.Forward
r = kr.KivRenderer()
r.startup(p)
for i in range({LOAD_CYCLES}):
    assert r.load_scene_from_file({str(scene)!r})
    assert r.allocate_scene_buffers(kr.BridgeUpdateDesc())
    assert r.update()
    frame = r.render_frame(camera)
    assert camera == kr.kMainCameraIndex or tuple(frame.shape) == (16, 16, 3)
    del frame
    assert r.unload_scene()
    if i + 1 in (20, {LOAD_CYCLES}):
        print("load", i + 1, rss_kb(), fds(), flush=True)
r.shutdown()
for i in range({START_CYCLES}):
    r.startup(p)
    r.shutdown()
    if i + 1 in (10, {START_CYCLES}):
        print("start", i + 1, rss_kb(), fds(), flush=True)
""",
        timeout=600,
    )
    assert result.returncode == 0, result.stderr
    figures = {}
    for line in result.stdout.splitlines():
        if line.startswith(("load ", "start ")):
            kind, cycle, rss, fds = line.split()
            figures[kind, int(cycle)] = (int(rss), int(fds))
    for kind, warm, last in (("load", 20, LOAD_CYCLES), ("start", 10, START_CYCLES)):
        (rss_warm, fds_warm), (rss_last, fds_last) = figures[kind, warm], figures[kind, last]
        assert rss_last - rss_warm < RSS_BOUND_KB, (kind, rss_warm, rss_last)
        assert fds_last == fds_warm, (kind, fds_warm, fds_last)
    assert not [line for line in result.stdout.splitlines() if "ASSERT_FAILURE" in line]


# Every configuration comes round once in the warm-up; the growth is measured
# over the cycles after it, between the lowest resident sizes of the last few
# cycles of each part: a heap arena can hold a megabyte or two for a cycle or
# so (the denoiser's threads end before the device does), until the tear-down
# of a later device trims it.
RESTART_MODES = ["Forward", "FastPathTracer", "RefPathTracer", "Debug"]
RESTART_VIEWPORTS = [(24, 24), (32, 24), (48, 32), (64, 48)]
RESTART_WARM_UP = len(RESTART_MODES) * len(RESTART_VIEWPORTS)
RESTART_MEASURED = 32
RESTART_SAMPLES = 4
RESTART_BOUND_KB = 5 * 1024


def test_renderers_started_again_and_again_level_off(tmp_path):
    # Each device of the software driver starts threads of its own, which take
    # the heap's arenas in a different order each time: what a device leaves
    # held in an arena adds up over the cycles.
    scene = tmp_path / "scene.json"
    scene.write_text(json.dumps({
        "version": 1,
        "instance_array": [{"uuid": 1, "name": "ball", "instance_type": "primitive", "primitive_type": "sphere",
                            "position": [0, 0, -3]}],
        "camera_array": [{"uuid": 2, "position": [0, 0, 0], "rotation": [0, 0, 0, 1], "resolution": [24, 24],
                          "spp": 1, "denoise": True}],
    }))
    ends = (RESTART_WARM_UP, RESTART_WARM_UP + RESTART_MEASURED)
    result = run_python(
        f"""
import ctypes, importlib.util, os
import kiv_py_renderer as kr

def rss_kb():
    # After malloc_trim: what the heap holds, not what it has yet to hand back.
    ctypes.CDLL(None).malloc_trim(0)
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

camera = 0 if importlib.util.find_spec("torch") else kr.kMainCameraIndex
modes = {RESTART_MODES!r}
viewports = {RESTART_VIEWPORTS!r}
for i in range({ends[1]}):
    p = kr.BridgeStartupParams()
    p.renderMode = getattr(kr.ERenderMode, modes[i % len(modes)])
    p.maxViewportWidth, p.maxViewportHeight = viewports[i // len(modes) % len(viewports)]
    r = kr.KivRenderer()
    r.startup(p)
    assert r.load_scene_from_file({str(scene)!r})
    assert r.allocate_scene_buffers(kr.BridgeUpdateDesc())
    assert r.update()
    frame = r.render_frame(camera)
    assert camera == kr.kMainCameraIndex or tuple(frame.shape) == (24, 24, 3)
    del frame
    assert r.unload_scene()
    r.shutdown()
    if any(0 <= end - (i + 1) < {RESTART_SAMPLES} for end in {ends!r}):
        print("cycle", i + 1, rss_kb(), len(os.listdir("/proc/self/task")), flush=True)
""",
        timeout=900,
    )
    assert result.returncode == 0, result.stderr
    figures = {}
    for line in result.stdout.splitlines():
        if line.startswith("cycle "):
            cycle, rss, threads = (int(v) for v in line.split()[1:])
            figures[cycle] = (rss, threads)
    warm, last = ([figures[end - k] for k in range(RESTART_SAMPLES)] for end in ends)
    assert min(rss for rss, _ in last) - min(rss for rss, _ in warm) < RESTART_BOUND_KB, (warm, last)
    assert figures[ends[1]][1] == figures[ends[0]][1], (warm, last)
    assert not [line for line in result.stdout.splitlines() if "ASSERT_FAILURE" in line]
