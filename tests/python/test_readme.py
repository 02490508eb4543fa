"""The README's loop runs as written: the renderer starts in the mode the README
names, two objects and two cameras are driven from float32 tensors, and each
camera's frame shows the objects where their poses put them."""

import importlib.util
import math
import os
import re

import numpy as np
import pytest

from conftest import project, run_python, save_png

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
HAS_TORCH = importlib.util.find_spec("torch") is not None


def readme_loop():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## Driving a scene from tensors every frame"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


# The scene and the three names the README's loop leaves to the program.
PRELUDE = """
import math, os, sys
import numpy as np
import torch
os.chdir({workdir!r})
sys.path.insert(0, {examples!r})
from robot_loop import author_scene, orbit_camera
author_scene("scene.json")  # cameras 0 and 1; "ball" (uuid 101) and "crate" (102) among its objects

BALL, CRATE = (0.0, 0.4, 0.0), (-1.2, 0.4, 1.2)
target = torch.tensor([0.0, 0.4, 0.0], dtype=torch.float32)
def simulate(step):
    return torch.tensor([BALL, CRATE]), torch.tensor([[0.0, 0.0, 0.0, 1.0]] * 2)
def cameras(step):
    poses = [orbit_camera(yaw, math.radians(20), 4.5, target) for yaw in (0.0, math.radians(90))]
    return torch.stack([p for p, _ in poses]), torch.stack([r for _, r in poses])
steps = 2
"""

EPILOGUE = """
for camera, frame in enumerate(frames):
    assert frame.dtype == torch.uint8 and frame.shape == (240, 320, 3), (frame.dtype, frame.shape)
    np.save(f"frame{camera}.npy", frame.numpy())
    pos, rot = cameras(0)
    np.save(f"camera{camera}.npy", np.concatenate([pos[camera].numpy(), rot[camera].numpy()]))
"""


def test_readme_loop_renders_the_poses_it_writes(tmp_path):
    if not HAS_TORCH:
        pytest.skip("the README's loop uses torch tensors; torch is not installed for this interpreter")
    code = PRELUDE.format(workdir=str(tmp_path), examples=os.path.join(ROOT, "examples")) + readme_loop() + EPILOGUE
    ran = run_python(code, timeout=300)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert not [line for line in ran.stdout.splitlines() if line.startswith("[ERROR]")], ran.stdout
    for camera in (0, 1):
        frame = np.load(tmp_path / f"frame{camera}.npy")
        save_png(f"readme_loop_cam{camera}", frame)
        pose = np.load(tmp_path / f"camera{camera}.npy")
        rgb = frame.astype(int)
        # The ball is red, the crate orange-brown (robot_loop's colours).
        for centre, colour in (((0.0, 0.4, 0.0), "red"), ((-1.2, 0.4, 1.2), "orange")):
            x, y = project(centre, pose[:3], pose[3:], 320, 240)
            r, g, b = rgb[int(y), int(x)]
            if colour == "red":
                assert r > g + 60 and r > b + 60, (camera, x, y, r, g, b)
            else:
                assert r > b + 40 and g > b and r > g, (camera, x, y, r, g, b)
