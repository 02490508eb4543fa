"""Frames from a running renderer: a scene authored with kiv_py_sdk is loaded from
its file, rendered in the forward (raster) mode from its camera and handed back as
a uint8 tensor (on the CPU here, where the host-memory device stands in for CUDA);
and the calls the bridge refuses: frames before a scene or before its buffers,
cameras it does not have or cannot fit, and buffers from the caller that do not
match the allocation or have no memory behind them.
"""

import ctypes
import importlib.util
import os

import pytest

from conftest import add_sun, captured_lines, path_forms, save_png, started_renderer

import kiv_py_renderer as kr
import kiv_py_sdk as sdk

ASSERT = "[ERROR][KIV][ASSERT_FAILURE] "
MAX_SIZE = 64
BALL_UUID = 77
HAS_TORCH = importlib.util.find_spec("torch") is not None


def author_scene(path, *resolutions):
    """A red sphere straight ahead of the cameras (one per resolution, all at the
    origin looking down -z), lit by a sun, in front of the sky."""
    sdk.startup()
    try:
        scene = sdk.SceneAsset()
        scene.instance_resize(1)
        ball = scene.get_instance(0)
        ball.uuid = BALL_UUID
        ball.name = "ball"
        ball.type = sdk.EInstanceType.Primitive
        ball.primitive_type = sdk.EPrimitiveType.Sphere
        ball.position = sdk.float3(0, 0, -4)
        ball.scale = sdk.float3(2, 2, 2)
        ball.matOverride.albedoColor = sdk.float4(0.9, 0.1, 0.1, 1.0)
        ball.matOverride.set_properties(sdk.EMaterialProperty.AlbedoColor)
        scene.set_instance(0, ball)

        scene.camera_resize(len(resolutions))
        for index, resolution in enumerate(resolutions):
            camera = scene.get_camera(index)
            camera.uuid = sdk.generate_uuid()
            camera.position = sdk.float3(0, 0, 0)
            camera.resolution = sdk.uint2(*resolution)
            scene.set_camera(index, camera)

        add_sun(scene, direction=(0, 0, -1))
        sdk.export_scene_file(str(path), scene)
    finally:
        sdk.shutdown()
    return str(path)


@pytest.fixture(scope="module")
def scene_file(tmp_path_factory):
    # A square camera, and one wider than high so that the tensor's (height, width)
    # order shows.
    return author_scene(tmp_path_factory.mktemp("scene") / "ball.json", (MAX_SIZE, MAX_SIZE), (MAX_SIZE, 48))


@pytest.fixture
def renderer():
    with started_renderer(MAX_SIZE) as r:
        yield r


def test_a_scene_camera_frame_comes_back_as_a_tensor(renderer, scene_file):
    assert renderer.load_scene_from_file(scene_file) is True
    assert renderer.allocate_scene_buffers(kr.BridgeUpdateDesc()) is True
    assert renderer.update() is True
    # The main camera is rendered but never exported.
    assert renderer.render_frame(kr.kMainCameraIndex) is None
    if not HAS_TORCH:
        # Without torch the export has nowhere to go: the binding's error propagates.
        with pytest.raises(TypeError):
            renderer.render_frame(0)
        return
    import torch

    first = renderer.render_frame(0)
    assert isinstance(first, torch.Tensor)
    assert first.shape == (MAX_SIZE, MAX_SIZE, 3) and first.dtype == torch.uint8
    assert first.device.type == "cpu" and first.is_contiguous()
    # The red sphere fills the middle of the image; a corner shows the blue sky.
    centre = first[MAX_SIZE // 2, MAX_SIZE // 2]
    corner = first[0, 0]
    assert int(centre[0]) > int(centre[2]) + 50
    assert int(corner[2]) > int(corner[0])
    wide = renderer.render_frame(1)
    assert wide.shape == (48, MAX_SIZE, 3) and wide.dtype == torch.uint8 and wide.is_contiguous()

    # Each frame is a copy of its own: the next frame does not change the first.
    kept = first.clone()
    second = renderer.render_frame(0)
    assert second.data_ptr() != first.data_ptr()
    second.zero_()
    assert torch.equal(first, kept)
    assert torch.equal(renderer.render_frame(0), kept)


@pytest.mark.skipif(not HAS_TORCH, reason="frames are exported through torch")
def test_a_frame_packed_in_windows_comes_back_whole(tmp_path, capfd):
    # 4100 x 2048 pixels are more four-pixel groups than one dispatch of the
    # packing program reaches (65535 workgroups of 32 on lavapipe): the frame is
    # packed in two windows of the colour buffer. A red block fills the bottom
    # rows edge to edge under the sky; every row comes back, the last too.
    width, height = 4100, 2048
    path = str(tmp_path / "block.json")
    sdk.startup()
    try:
        scene = sdk.SceneAsset()
        scene.instance_resize(1)
        block = scene.get_instance(0)
        block.uuid = 5
        block.name = "block"
        block.type = sdk.EInstanceType.Primitive
        block.primitive_type = sdk.EPrimitiveType.Box
        block.position = sdk.float3(0, -2.2, -4)
        block.scale = sdk.float3(20, 2, 1)
        block.matOverride.albedoColor = sdk.float4(0.8, 0.05, 0.05, 1.0)
        block.matOverride.set_properties(sdk.EMaterialProperty.AlbedoColor)
        scene.set_instance(0, block)
        scene.camera_resize(1)
        camera = scene.get_camera(0)
        camera.uuid = 9
        camera.position = sdk.float3(0, 0, 0)
        camera.resolution = sdk.uint2(width, height)
        scene.set_camera(0, camera)
        add_sun(scene, direction=(0, -0.5, -1))
        sdk.export_scene_file(path, scene)
        del block, camera, scene
    finally:
        sdk.shutdown()

    with started_renderer(width, height) as r:
        captured_lines(capfd)
        assert r.load_scene_from_file(path) is True
        assert r.allocate_scene_buffers(kr.BridgeUpdateDesc()) is True
        frame = r.render_frame(0).numpy()
        lines = captured_lines(capfd)
    save_png("large_frame_windows", frame[::4, ::4])
    assert frame.shape == (height, width, 3)
    assert int((frame.reshape(height, -1).max(axis=1) == 0).sum()) == 0, "black rows"
    bottom = frame[-4:].reshape(-1, 3).mean(axis=0)
    top = frame[:4].reshape(-1, 3).mean(axis=0)
    assert bottom[0] > bottom[1] + 60, bottom
    assert top[2] > top[0], top
    # The last pixels are the block's, as the first of the row is.
    assert abs(frame[-1, -1].astype(int) - frame[-1, 0].astype(int)).max() <= 8
    assert [line for line in lines if line.startswith(("[ERROR]", "[WARNING][Vulkan"))] == []


def test_a_scene_named_in_a_legacy_encoding_loads_by_every_form_of_its_path(renderer, tmp_path, capfd):
    # A file name is bytes to the system: a dataset named in Latin-1 reaches Python
    # as a str with surrogate escapes. The scene's folder and file are named so,
    # and its mesh is found beside it, through the folder's name.
    folder = os.fsencode(tmp_path) + b"/caf\xe9"
    os.mkdir(folder)
    with open(folder + b"/quad.obj", "w") as f:
        # A square of side 2 facing +z (the importer maps a file's (x, y, z) to
        # (-z, y, x)), placed 4 ahead of the camera: the middle of the frame.
        f.write("v 0 -1 1\nv 0 -1 -1\nv 0 1 -1\nv 0 1 1\nf 1 2 3\nf 1 3 4\n")
    scene_name = folder + b"/sc\xe8ne.json"
    sdk.startup()
    try:
        scene = sdk.SceneAsset()
        scene.instance_resize(1)
        quad = scene.get_instance(0)
        quad.uuid = 5
        quad.type = sdk.EInstanceType.Mesh
        quad.mesh_uri = "quad.obj"
        quad.position = sdk.float3(0, 0, -4)
        quad.matOverride.albedoColor = sdk.float4(0.9, 0.1, 0.1, 1.0)
        quad.matOverride.set_properties(sdk.EMaterialProperty.AlbedoColor)
        scene.set_instance(0, quad)
        scene.camera_resize(1)
        camera = scene.get_camera(0)
        camera.uuid = 6
        camera.resolution = sdk.uint2(MAX_SIZE, MAX_SIZE)
        scene.set_camera(0, camera)
        add_sun(scene, direction=(0, 0, -1))
        sdk.export_scene_file(scene_name, scene)
        del scene
    finally:
        sdk.shutdown()

    captured_lines(capfd)
    for form, path in path_forms(scene_name).items():
        assert renderer.load_scene_from_file(path) is True, form
        assert renderer.allocate_scene_buffers(kr.BridgeUpdateDesc()) is True
        assert renderer.update() is True
        if HAS_TORCH:
            frame = renderer.render_frame(0)
            save_png("legacy_encoding_" + form, frame)
            # The red square in the middle, the blue sky in a corner.
            centre, corner = frame[MAX_SIZE // 2, MAX_SIZE // 2], frame[0, 0]
            assert int(centre[0]) > int(centre[2]) + 50, (form, centre)
            assert int(corner[2]) > int(corner[0]), (form, corner)
        assert renderer.unload_scene() is True
    assert captured_lines(capfd) == []


def test_frames_need_a_scene_and_a_camera_it_has(renderer, scene_file, capfd):
    captured_lines(capfd)
    # Before a scene: nothing is rendered.
    assert renderer.render_frame(0) is None
    assert renderer.render_frame(kr.kMainCameraIndex) is None
    assert renderer.allocate_scene_buffers(kr.BridgeUpdateDesc()) is False
    assert renderer.unload_scene() is False
    assert renderer.load_scene_from_file(scene_file + ".missing") is False
    captured_lines(capfd)

    assert renderer.load_scene_from_file(scene_file) is True
    # One scene at a time: a second load is refused, with the reason.
    assert renderer.load_scene_from_file(scene_file) is False
    assert captured_lines(capfd) == [
        f"[ERROR][GPUBridge] load_scene_from_file: A scene is already loaded: call unload_scene first ({scene_file})."
    ]
    # A scene camera's frame reaches Python through the buffers that
    # allocate_scene_buffers sets up: before it there is no frame, and one line says so.
    assert renderer.render_frame(0) is None
    assert captured_lines(capfd) == [
        "[ERROR][GPUBridge] render_frame: No scene buffers allocated: call allocate_scene_buffers first."
    ]
    for index in (2, 2**31, 2**32 - 2):
        assert renderer.render_frame(index) is None
    lines = [line for line in captured_lines(capfd) if "Invalid camera index" in line]
    assert lines == [
        ASSERT + "GPUBridge: render_frame: Invalid camera index 2, only 2 cameras in the scene.",
        ASSERT + "GPUBridge: render_frame: Invalid camera index -2147483648, only 2 cameras in the scene.",
        ASSERT + "GPUBridge: render_frame: Invalid camera index -2, only 2 cameras in the scene.",
    ]
    assert renderer.set_env_map(0) is False  # the scene has no environment map
    assert renderer.unload_scene() is True
    assert renderer.render_frame(0) is None


def test_a_camera_larger_than_the_viewport_is_refused(renderer, tmp_path, capfd):
    path = author_scene(tmp_path / "large.json", (MAX_SIZE + 1, 16))
    assert renderer.load_scene_from_file(path) is True
    captured_lines(capfd)
    assert renderer.render_frame(0) is None
    assert captured_lines(capfd) == [
        "[ERROR][GPUBridge] render_frame: Camera resolution (65 x 16) exceeds maximum viewport size (64 x 64)."
    ]


def test_buffers_from_the_caller_are_checked(renderer, scene_file, capfd):
    assert renderer.load_scene_from_file(scene_file) is True
    desc = kr.BridgeUpdateDesc()
    desc.numRigidGeom = 1
    desc.numCameras = 1  # the scene has two: the camera update would read past one entry
    assert renderer.allocate_scene_buffers(desc) is False
    desc.numCameras = 2
    ref = kr.SceneReference()
    ref.targetUUID = BALL_UUID  # the rigid slot drives the ball
    desc.reference_resize(1)
    desc.set_reference(0, ref)
    assert renderer.allocate_scene_buffers(desc) is True
    del desc

    # The caller's memory: a ctypes array here (a CPU tensor or a NumPy array alike).
    # On the host-memory device it is device memory as it stands.
    poses = (ctypes.c_float * 21)(
        0, 0, -4,  # the ball's position
        0, 0, 0, 1,  # its rotation
        0, 0, 0, 0, 0, 0,  # the cameras' positions
        0, 0, 0, 1, 0, 0, 0, 1,  # their rotations
    )
    address = ctypes.addressof(poses)
    data = kr.BridgeUpdateData()
    data.numRigidGeom = 1
    data.numCameras = 2
    data.rigidGeomPosPtr = address
    data.rigidGeomRotPtr = address + 12
    data.camPosPtr = address + 28
    data.camRotPtr = address + 52

    def changed(**fields):
        bad = kr.BridgeUpdateData()
        for name in ("numRigidGeom", "numCameras", "rigidGeomPosPtr", "rigidGeomRotPtr", "camPosPtr", "camRotPtr"):
            setattr(bad, name, getattr(data, name))
        for name, value in fields.items():
            setattr(bad, name, value)
        return bad

    cases = [
        (changed(numCameras=1), "GPUBridge: Scene structure has changed, re-allocation required."),
        (changed(numRigidGeom=0), "GPUBridge: Scene structure has changed, re-allocation required."),
        (changed(rigidGeomPosPtr=0), "Inconsistency detected in rigid geometries."),
        # Deformable objects the allocation has none of.
        (changed(numDeformObjects=1), "GPUBridge: Scene structure has changed, re-allocation required."),
        (changed(camRotPtr=0), "Inconsistency detected in cameras."),
    ]
    captured_lines(capfd)
    for bad, line in cases:
        assert renderer.update_scene_buffers(bad) is False, line
        assert captured_lines(capfd) == [ASSERT + line]
    assert renderer.update_scene_buffers(data) is True
    assert captured_lines(capfd) == []

    # An address with no readable memory behind it fails the copy and says so, as a
    # driver does, instead of ending the process.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
    libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    prot_none, map_private_anonymous = 0, 0x02 | 0x20
    guarded = libc.mmap(None, 4096, prot_none, map_private_anonymous, -1, 0)
    assert guarded not in (None, ctypes.c_void_p(-1).value)
    try:
        assert renderer.update_scene_buffers(changed(camPosPtr=guarded)) is False
        assert "[ERROR][CUDA API] Driver API ERROR:" in captured_lines(capfd)
    finally:
        libc.munmap(guarded, 4096)
    # Rendering goes on with the buffers as they were.
    assert renderer.update() is True
    assert renderer.render_frame(kr.kMainCameraIndex) is None
    assert not any("GPUBridge: Failed to copy" in line for line in captured_lines(capfd))
