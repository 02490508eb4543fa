"""Frames of every render mode through the Python module on the Vulkan validation
layer, forced onto the process from its environment, with the synchronisation
checks and the setting that lets newer layers see what shaders read and write:
the layer prints nothing about the engine. Run in a child interpreter, as the
layer is read when the first Vulkan instance is made."""

import importlib.util
import os
import re

import pytest

from conftest import run_python

HAS_TORCH = importlib.util.find_spec("torch") is not None

LAYER_ENV = {
    "VK_INSTANCE_LAYERS": "VK_LAYER_KHRONOS_validation",
    "VK_LAYER_ENABLES": "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT",
    "VK_KHRONOS_VALIDATION_SYNCVAL_SHADER_ACCESSES_HEURISTIC": "true",
    # Errors and warnings, printed on standard output.
    "VK_LAYER_REPORT_FLAGS": "error,warn",
    "VK_LAYER_DEBUG_ACTION": "VK_DBG_LAYER_ACTION_LOG_MSG",
    # The loader says which layers it loads (on standard error).
    "VK_LOADER_DEBUG": "layer",
}

# What only the age of Debian 12's layer (1.3.239) makes it print: it does not know
# the extension and says it cannot check it.
LAYER_AGE = ["VK_KHR_compute_shader_derivatives is not supported by this layer"]

CHILD = """
import importlib.util
import sys
import kiv_py_renderer as kr
import kiv_py_sdk as sdk
sys.path.insert(0, {examples!r})
from author_scene import author

path = {path!r}
sdk.startup()
author(path)
scene = sdk.SceneAsset()
assert sdk.import_scene_file(path, scene)
camera = scene.get_camera(0)
camera.resolution = sdk.uint2(64, 36)
camera.spp = 4
camera.denoise = True
scene.set_camera(0, camera)
sdk.export_scene_file(path, scene)
sdk.shutdown()

# Frames come back as tensors where torch is installed; without it the main camera
# renders the same work and hands back nothing.
camera = 0 if importlib.util.find_spec("torch") else kr.kMainCameraIndex
for mode in ("Forward", "FastPathTracer", "RefPathTracer", "Debug"):
    p = kr.BridgeStartupParams()
    p.maxViewportWidth, p.maxViewportHeight = 64, 36
    p.renderMode = getattr(kr.ERenderMode, mode)
    r = kr.KivRenderer()
    r.startup(p)
    assert r.load_scene_from_file(path)
    assert r.allocate_scene_buffers(kr.BridgeUpdateDesc())
    for _ in range(2):
        assert r.update()
        frame = r.render_frame(camera)
    lit = -1 if frame is None else int((frame.float().mean(dim=2) > 8).sum())
    r.shutdown()
    print("FRAME", mode, lit, flush=True)
"""


def test_frames_of_every_mode_leave_the_validation_layer_silent(tmp_path):
    examples = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    result = run_python(CHILD.format(examples=examples, path=str(tmp_path / "scene.json")),
                        timeout=600, env=LAYER_ENV)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    assert "Loading layer library libVkLayer_khronos_validation.so" in result.stderr, result.stderr[-2000:]
    frames = re.findall(r"^FRAME (\w+) (-?\d+)$", result.stdout, re.M)
    assert [mode for mode, _ in frames] == ["Forward", "FastPathTracer", "RefPathTracer", "Debug"], output
    # Every mode draws the scene: most of its pixels are lit (where frames come back).
    for mode, lit in frames:
        assert int(lit) > 64 * 36 // 2 if HAS_TORCH else int(lit) == -1, (mode, lit)
    messages = [line for line in output.splitlines()
                if "Validation" in line and not any(known in line for known in LAYER_AGE)]
    assert messages == [], "\n".join(messages[:20])
