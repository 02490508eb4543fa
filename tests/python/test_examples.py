"""The example scripts run as a user runs them: a scene authored with the SDK,
rendered by the renderer module into a PPM image that shows what the example
says (its camera looking 10 degrees down at objects standing on the floor), and
the robotics loop driving poses and cameras from tensors frame after frame."""

import importlib.util
import math
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import project, save_png

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
HAS_TORCH = importlib.util.find_spec("torch") is not None


def run_example(name, *args, prelude=None):
    """Runs an example as a script; `prelude`, when given, is Python code run first
    in the same interpreter."""
    script = os.path.join(EXAMPLES, name)
    command = [sys.executable, script]
    if prelude:
        command = [sys.executable, "-c", prelude + "\nimport runpy, sys\nsys.argv = sys.argv[1:]\n"
                   "sys.path.insert(0, sys.argv[0].rpartition('/')[0])\n"
                   "runpy.run_path(sys.argv[0], run_name='__main__')", script]
    return subprocess.run(command + [str(a) for a in args], capture_output=True, text=True,
                          env=os.environ.copy(), timeout=300)


def test_authored_scene_renders_into_an_image(tmp_path):
    scene = tmp_path / "scene.json"
    authored = run_example("author_scene.py", scene)
    assert authored.returncode == 0, authored.stderr
    assert scene.exists()
    assert "SceneAsset(version=1," in authored.stdout  # the file's version, as read back
    if not HAS_TORCH:
        pytest.skip("frames come back as torch tensors; torch is not installed for this interpreter")
    image = tmp_path / "frame.ppm"
    rendered = run_example("render_scene.py", scene, image)
    assert rendered.returncode == 0, rendered.stdout + rendered.stderr
    frame = read_ppm(image)
    assert frame.shape == (720, 1280, 3)
    save_png("example_author_scene", frame)
    assert len(np.unique(frame.reshape(-1, 3), axis=0)) > 10

    # The camera stands at (0, 1.5, 6) and looks 10 degrees down (its rotation turns
    # world directions into its view: +10 degrees about x), so the floor's far
    # edge, 16 ahead and 1.5 below it, lies 4.6 degrees above the middle of the frame.
    eye, looking_down = (0.0, 1.5, 6.0), (math.sin(math.radians(5)), 0.0, 0.0, math.cos(math.radians(5)))
    _, edge_row = project((0.0, 0.0, -10.0), eye, looking_down, 1280, 720)
    assert edge_row < 360 - 40
    column = frame[:, 400].astype(int).sum(axis=1)  # left of the ball: sky, then floor
    found = next(y for y in range(1, 720) if column[y] - column[y - 1] > 60)
    assert abs(found - edge_row) <= 3, (found, edge_row)

    # The ball, a sphere of radius 0.5 at height 0.5, rests on the floor: its lowest
    # pixel is where the point it touches the floor at is seen (within the sliver
    # of its underside that the camera sees past that point).
    rgb = frame.astype(int)
    red = (rgb[..., 0] > rgb[..., 1] + 60) & (rgb[..., 0] > rgb[..., 2] + 60)
    lowest = np.nonzero(red.any(axis=1))[0].max() + 1
    _, touch_row = project((-1.5, 0.0, 0.0), eye, looking_down, 1280, 720)
    assert abs(lowest - touch_row) <= 3, (lowest, touch_row)


def read_ppm(path):
    magic, size, depth, pixels = path.read_bytes().split(b"\n", 3)
    assert magic == b"P6" and depth == b"255"
    width, height = map(int, size.split())
    assert len(pixels) == width * height * 3
    return np.frombuffer(pixels, np.uint8).reshape(height, width, 3)


def test_render_example_refuses_a_scene_without_cameras(tmp_path):
    if not HAS_TORCH:
        pytest.skip("torch is not installed for this interpreter")
    scene = tmp_path / "empty.json"
    scene.write_text('{"version": 1, "camera_array": []}')
    rendered = run_example("render_scene.py", scene, tmp_path / "frame.ppm")
    assert rendered.returncode != 0
    assert "no camera" in rendered.stderr
    assert not (tmp_path / "frame.ppm").exists()


def test_robot_loop_drives_poses_and_cameras_every_frame(tmp_path):
    if not HAS_TORCH:
        pytest.skip("the loop's poses are torch tensors; torch is not installed for this interpreter")
    ran = run_example("robot_loop.py", tmp_path, 6)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert "rendered 6 frames from 2 cameras" in ran.stdout
    # No line of the engine's complains: every pose reached its object.
    assert not [line for line in ran.stdout.splitlines() if line.startswith(("[ERROR]", "[WARNING][Transform"))]
    frames = {(camera, index): read_ppm(tmp_path / f"robot_cam{camera}_frame{index:03d}.ppm")
              for camera in (0, 1) for index in (0, 5)}
    for (camera, index), frame in frames.items():
        assert frame.shape == (240, 320, 3)
        save_png(f"example_robot_cam{camera}_frame{index}", frame)
    # Camera 0 stands still while the objects move; camera 1 circles the scene.
    for camera in (0, 1):
        changed = np.abs(frames[camera, 0].astype(int) - frames[camera, 5]).sum(axis=-1) > 30
        assert changed.mean() > 0.01, camera
    still_background = np.abs(frames[0, 0].astype(int) - frames[0, 5])[:40].sum(axis=-1) > 30
    assert still_background.mean() < 0.01  # the sky above the objects is where it was


@pytest.mark.parametrize("blocker", ["parent is a file", "scene file is a directory"])
def test_robot_loop_says_in_one_line_why_its_output_cannot_be_written(tmp_path, blocker):
    # Neither a traceback nor a leak report: the scene it was authoring is gone
    # before the SDK shuts down, also when its export failed.
    if not HAS_TORCH:
        pytest.skip("the loop's poses are torch tensors; torch is not installed for this interpreter")
    if blocker == "parent is a file":
        (tmp_path / "file").write_text("")
        out_dir = tmp_path / "file" / "out"
    else:
        out_dir = tmp_path / "out"
        (out_dir / "robot_scene.json").mkdir(parents=True)
    ran = run_example("robot_loop.py", out_dir, 2)
    assert ran.returncode == 1
    assert len(ran.stderr.splitlines()) == 1 and ran.stderr.startswith("robot_loop: ["), ran.stderr
    assert str(out_dir) in ran.stderr
    assert [line for line in ran.stdout.splitlines() if line.startswith("[")] == []


def test_robot_loop_tensors_are_float32_whatever_torchs_default(tmp_path):
    # The renderer reads raw float32 at each tensor's address and cannot check the
    # dtype: the example gives it, so a program that made float64 torch's default
    # gets the very same frames, not poses read from float64 bytes.
    if not HAS_TORCH:
        pytest.skip("the loop's poses are torch tensors; torch is not installed for this interpreter")
    runs = {}
    for name, prelude in (("float32", None), ("float64", "import torch\ntorch.set_default_dtype(torch.float64)")):
        ran = run_example("robot_loop.py", tmp_path / name, 2, prelude=prelude)
        assert ran.returncode == 0, ran.stdout + ran.stderr
        runs[name] = {(camera, index): read_ppm(tmp_path / name / f"robot_cam{camera}_frame{index:03d}.ppm")
                      for camera in (0, 1) for index in (0, 1)}
    for key, frame in runs["float32"].items():
        assert np.array_equal(runs["float64"][key], frame), key
