"""Denoising through the renderer module: the module opens OpenImageDenoise from
the pyoidn package of its Python environment (no warning that denoising is off),
and a camera that asks for denoising gets a smooth frame where its twin without
the flag gets a noisy one (one sample per pixel, reference path tracer). Run in
a child interpreter, as the library is opened once per process."""

import importlib.util

import pytest

from conftest import log_lines, run_python

HAS_TORCH = importlib.util.find_spec("torch") is not None
HAS_PYOIDN = importlib.util.find_spec("pyoidn") is not None

CHILD = """
import kiv_py_renderer as kr
import kiv_py_sdk as sdk

path = {path!r}
sdk.startup()
scene = sdk.SceneAsset()
scene.instance_resize(2)
for index, (kind, position, scale) in enumerate([
        (sdk.EPrimitiveType.Plane, (0, 0, -2), (20, 1, 20)),
        (sdk.EPrimitiveType.Sphere, (0, 0.5, -2), (1, 1, 1))]):
    instance = scene.get_instance(index)
    instance.uuid = sdk.generate_uuid()
    instance.type = sdk.EInstanceType.Primitive
    instance.primitive_type = kind
    instance.position = sdk.float3(*position)
    instance.scale = sdk.float3(*scale)
    scene.set_instance(index, instance)
scene.camera_resize(2)
for index, denoise in enumerate([False, True]):
    camera = scene.get_camera(index)
    camera.uuid = sdk.generate_uuid()
    camera.position = sdk.float3(0, 3.0, 1.2)
    camera.rotation = sdk.quaternion(0.4122, 0, 0, 0.9111)  # 0.85 rad down
    camera.resolution = sdk.uint2(64, 48)
    camera.spp = 1
    camera.denoise = denoise
    scene.set_camera(index, camera)
sdk.export_scene_file(path, scene)
sdk.shutdown()

p = kr.BridgeStartupParams()
p.maxViewportWidth = 64
p.maxViewportHeight = 48
p.renderMode = kr.ERenderMode.RefPathTracer
r = kr.KivRenderer()
r.startup(p)
assert r.load_scene_from_file(path)
assert r.allocate_scene_buffers(kr.BridgeUpdateDesc())
assert r.update()
noisy = r.render_frame(0)
denoised = r.render_frame(1)
r.shutdown()

def roughness(frame):
    # Mean difference between horizontal neighbours over the lower half (the floor).
    lower = frame[24:, :, :].int()
    return (lower[:, 1:, :] - lower[:, :-1, :]).abs().float().mean().item()

print("ROUGHNESS", roughness(noisy), roughness(denoised))
"""


@pytest.mark.skipif(not HAS_TORCH, reason="frames come back as torch tensors")
@pytest.mark.skipif(not HAS_PYOIDN, reason="pyoidn is not installed in this environment")
def test_a_camera_that_asks_for_denoising_gets_a_smooth_frame(tmp_path):
    result = run_python(CHILD.format(path=str(tmp_path / "scene.json")), timeout=300)
    assert result.returncode == 0, result.stderr + result.stdout
    lines = log_lines(result.stdout)
    assert not any("Denoising will be disabled" in line for line in lines), lines
    rough = [line for line in result.stdout.splitlines() if line.startswith("ROUGHNESS")]
    assert rough, result.stdout
    noisy, denoised = (float(v) for v in rough[0].split()[1:])
    assert denoised < 0.4 * noisy, (noisy, denoised)
