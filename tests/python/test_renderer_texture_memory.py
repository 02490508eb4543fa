"""A scene's textures where the process's address space is short, as under a
limit on a shared machine: a texture whose memory cannot be mapped is left out
with its line and drawn as a missing texture is, a load without room for the
textures' upload fails with its lines, and the renderer goes on to the next
scene. Each run is a child interpreter, whose address space is its own.
"""

import importlib.util
import json
import os
import struct

import pytest

from conftest import START_RENDERER, run_python

HAS_TORCH = importlib.util.find_spec("torch") is not None
SIDE = 2048
TEXTURE = "big.dds"


def rgba8_dds(side, texel):
    """A DDS file of a side x side RGBA8 texture with its whole mip chain (no
    chain to make on load), every texel the given one."""
    mips = side.bit_length()
    header = struct.pack("<4sIIIIIII44x", b"DDS ", 124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000, side, side, side * 4, 0,
                         mips)
    pixel_format = struct.pack("<II4s20x", 32, 0x4, b"DX10")
    caps = struct.pack("<IIII4x", 0x1000 | 0x400000 | 0x8, 0, 0, 0)
    dx10 = struct.pack("<IIIII", 28, 3, 0, 1, 0)  # R8G8B8A8_UNORM, 2D, one layer
    return header + pixel_format + caps + dx10 + bytes(texel) * sum(max(side >> m, 1) ** 2 for m in range(mips))


def write_scene(directory, name, texture):
    """A box in front of the camera whose albedo is the texture."""
    path = directory / name
    path.write_text(json.dumps({
        "version": 1,
        "instance_array": [{"instance_type": "primitive", "primitive_type": "box", "uuid": 2, "position": [0, 0, -3],
                            "material_override": {"albedo_texture": texture}}],
        "light_array": [{"type": "directional", "direction": [0, 0, -1], "intensity": 3, "uuid": 3}],
        "camera_array": [{"uuid": 1, "resolution": [16, 16]}]}))
    return str(path)


# Loads a scene (under an address-space limit of what the process holds plus a
# margin, where one is given), says how it went and, when it loaded, renders
# it (with torch, the frame's bytes), then unloads it.
STEPS = """
import importlib.util, resource, sys
""" + START_RENDERER + """
HAS_TORCH = importlib.util.find_spec("torch") is not None

def address_space():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

def step(name, scene, margin=None):
    print("step", name, flush=True)
    if margin is not None:
        limit = address_space() + margin * (1 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    ok = r.load_scene_from_file(scene)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    frame = "-"
    if ok:
        assert r.allocate_scene_buffers(kr.BridgeUpdateDesc()) and r.update()
        if HAS_TORCH:
            frame = r.render_frame(0).numpy().tobytes().hex()
        r.unload_scene()
    sys.stdout.flush()
    print("load", ok, frame, flush=True)

for name, scene, margin in STEPS:
    step(name, scene, margin)
r.shutdown()
print("done", flush=True)
"""


def run_steps(steps):
    """Runs the steps in one child; {name: (loaded, frame, log lines)} by step."""
    result = run_python(STEPS.replace("STEPS", repr(steps)), timeout=600)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    out = result.stdout.splitlines()
    assert out[-1] == "done", result.stdout[-3000:]
    outcomes, name, lines = {}, None, []
    for line in out:
        if line.startswith("step "):
            name, lines = line.split(" ", 1)[1], []
        elif line.startswith("load "):
            _, loaded, frame = line.split(" ")
            outcomes[name] = (loaded == "True", frame, [l for l in lines if "CUDA API" not in l])
        elif line.startswith("["):
            lines.append(line)
    return outcomes


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer cannot run under an address-space limit")
def test_a_texture_without_address_space_is_left_out_and_the_next_scene_renders(tmp_path):
    # The texture's 22 MB stay with its asset until the upload, which takes
    # as much again for the upload buffer and again for the texture's memory
    # (lavapipe maps that memory into the process). Stepped margins above
    # what the process holds, after a first load has settled its heap, run
    # out before the upload buffer, then between it and the texture's memory
    # (where lavapipe's queue thread wrote the texels to the failed mapping
    # and ended the process), then not at all.
    (tmp_path / TEXTURE).write_bytes(rgba8_dds(SIDE, (230, 40, 40, 255)))
    scene = write_scene(tmp_path, "scene.json", TEXTURE)
    missing = write_scene(tmp_path, "missing.json", "absent.dds")
    margins = list(range(0, 68, 4))
    steps = [("textured", scene, None), ("missing", missing, None)]
    steps += [(f"margin {m}", scene, m) for m in margins] + [("next", scene, None)]
    outcomes = run_steps(steps)

    textured, missing_frame = outcomes["textured"], outcomes["missing"][1]
    assert textured[0] and textured[2] == [], textured
    assert outcomes["next"][:2] == textured[:2]
    if HAS_TORCH:
        assert textured[1] != missing_frame, "the texture shows"
    left_out = ["[ERROR][KIV][ASSERT_FAILURE] Vulkan API: Failed to map image memory.",
                f"[ERROR][KIV][ASSERT_FAILURE] Texture Manager: The texture {os.path.join(tmp_path, TEXTURE)} did "
                "not reach the GPU; a stand-in takes its place."]
    stepped = [outcomes[f"margin {m}"] for m in margins]
    for loaded, frame, lines in stepped:
        # Every step loads, or fails with its lines.
        assert loaded or lines[-1:] == [f"[ERROR][Rendering Server] Failed to load scene: {scene}"], lines
        if lines == left_out:
            # Drawn as the scene whose texture is missing.
            assert loaded and frame == missing_frame
    assert sum(lines == left_out for _, _, lines in stepped) >= 1, stepped
    assert stepped[-1][:2] == textured[:2]
