"""The example scripts run as a user runs them: a scene authored with the SDK,
then rendered by the renderer module into a PPM image whose size is the camera's
and whose pixels are not all one colour."""

import importlib.util
import os
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
HAS_TORCH = importlib.util.find_spec("torch") is not None


def run_example(name, *args):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *map(str, args)],
                          capture_output=True, text=True, env=os.environ.copy(), timeout=300)


def test_authored_scene_renders_into_an_image(tmp_path):
    scene = tmp_path / "scene.json"
    authored = run_example("author_scene.py", scene)
    assert authored.returncode == 0, authored.stderr
    assert scene.exists()
    if not HAS_TORCH:
        pytest.skip("frames come back as torch tensors; torch is not installed for this interpreter")
    image = tmp_path / "frame.ppm"
    rendered = run_example("render_scene.py", scene, image)
    assert rendered.returncode == 0, rendered.stdout + rendered.stderr
    data = image.read_bytes()
    magic, size, depth, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and size == b"1280 720" and depth == b"255"
    assert len(pixels) == 1280 * 720 * 3
    assert len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3 * 997))) > 10


def test_render_example_refuses_a_scene_without_cameras(tmp_path):
    if not HAS_TORCH:
        pytest.skip("torch is not installed for this interpreter")
    scene = tmp_path / "empty.json"
    scene.write_text('{"version": 1, "camera_array": []}')
    rendered = run_example("render_scene.py", scene, tmp_path / "frame.ppm")
    assert rendered.returncode != 0
    assert "no camera" in rendered.stderr
    assert not (tmp_path / "frame.ppm").exists()
