"""A scene's box and a robot's link named with bytes that are not UTF-8 (names in a
legacy encoding), driven through slots whose SceneReference names them as the SDK
reads them or as their bytes: the slots move them, and trace_ray and pick_pixel
give each slot's reference back in the form the SDK reads names. A hit on an
object that no slot drives, and a miss, give the empty reference. The frames are
saved as PNG images under conftest.IMAGE_DIR where torch is installed.
"""

import json
import math
import os

import numpy as np
import pytest

from conftest import captured_lines, project, save_png, started_renderer

import kiv_py_renderer as kr
import kiv_py_sdk as sdk

SIZE = 32
BOX, ROBOT, PLAIN = 10, 7, 11
BOX_NAME, LINK_NAME = b"b\xe9o\xff", b"l\xe9nk"
# Where the slots put the box (a unit cube) and the link (a cube of 0.5), and
# where the box that no slot drives stands.
BOX_AT, LINK_AT, PLAIN_AT = (0.0, 0.0, -3.0), (1.2, 0.0, -4.0), (-1.5, 0.0, -4.0)
IDENTITY = (0.0, 0.0, 0.0, 1.0)
FLT_MAX = 3.4028234663852886e38
U64_MAX = 2**64 - 1

ROBOT_FILE = b"""<?xml version="1.0"?>
<robot name="r\xe9bot">
  <link name="%s"><visual><geometry><box size="0.5 0.5 0.5"/></geometry></visual></link>
</robot>
""" % LINK_NAME


def write_scene(folder):
    """The box and the robot out of view until driven, the plain box in view,
    and a camera at the origin looking down -z. Written byte for byte, as a
    scene file in a legacy encoding is."""
    (folder / "robot.urdf").write_bytes(ROBOT_FILE)
    doc = {
        "version": 1,
        "instance_array": [
            {"uuid": BOX, "name": "BOX_NAME", "instance_type": "primitive", "primitive_type": "box",
             "position": [0, -50, 0]},
            {"uuid": ROBOT, "name": "robot", "instance_type": "subscene", "uri": "robot.urdf", "convert_axis": True,
             "position": [0, -50, 0]},
            {"uuid": PLAIN, "name": "plain", "instance_type": "primitive", "primitive_type": "box",
             "position": list(PLAIN_AT)},
        ],
        "camera_array": [{"uuid": 1, "position": [0, 0, 0], "rotation": list(IDENTITY), "resolution": [SIZE, SIZE]}],
    }
    path = folder / "scene.json"
    path.write_bytes(json.dumps(doc).encode().replace(b'"BOX_NAME"', b'"' + BOX_NAME + b'"'))
    return str(path)


def box_name_as_the_sdk_reads_it(path):
    sdk.startup()
    try:
        scene = sdk.SceneAsset()
        assert sdk.import_scene_file(path, scene) is True
        name = scene.get_instance(0).name
        del scene
    finally:
        sdk.shutdown()
    return name


def trace(renderer, towards, ref=None):
    """trace_ray from the camera towards a point: (hit, position, reference)."""
    length = math.sqrt(sum(c * c for c in towards))
    position, ref = sdk.float3(), ref or kr.SceneReference()
    hit = renderer.trace_ray(sdk.float3(0, 0, 0), sdk.float3(*(c / length for c in towards)), sdk.float2(0, 100),
                             position, ref)
    return hit, tuple(position), ref


def pick(renderer, point):
    x, y = project(point, (0, 0, 0), IDENTITY, SIZE, SIZE)
    position, ref = sdk.float3(), kr.SceneReference()
    hit = renderer.pick_pixel(0, sdk.uint2(int(x), int(y)), position, ref)
    return hit, tuple(position), ref


def frame(renderer, name):
    """Renders a frame, which brings the poses to the GPU's scene and to the
    queries, and returns camera 0's image where there is torch to hold it."""
    try:
        import torch  # noqa: F401
    except ImportError:
        assert renderer.render_frame(kr.kMainCameraIndex) is None
        return None  # frames come back as torch tensors
    image = renderer.render_frame(0).numpy().astype(int)
    save_png(name, image)
    return image


@pytest.mark.parametrize("form", ["str", "bytes"])
def test_a_box_and_a_link_named_in_bytes_that_are_not_utf8_are_driven_traced_and_picked(tmp_path, capfd, form):
    path = write_scene(tmp_path)
    read = box_name_as_the_sdk_reads_it(path)
    assert read == os.fsdecode(BOX_NAME) == "b\udce9o\udcff"
    names = {BOX: read if form == "str" else BOX_NAME,
             ROBOT: os.fsdecode(LINK_NAME) if form == "str" else LINK_NAME}

    with started_renderer(SIZE) as renderer:
        # Without a scene nothing is asked, and nothing written.
        given = kr.SceneReference()
        given.targetUUID, given.nodeName = 5, names[BOX]
        hit, position, ref = trace(renderer, BOX_AT, given)
        assert hit is False and position == (0.0, 0.0, 0.0)
        assert (ref.targetUUID, ref.nodeName) == (5, "b\udce9o\udcff")

        assert renderer.load_scene_from_file(path) is True
        desc = kr.BridgeUpdateDesc()
        desc.numRigidGeom = 2
        desc.reference_resize(2)
        for slot, uuid in enumerate((BOX, ROBOT)):
            ref = kr.SceneReference()
            ref.targetUUID, ref.nodeName = uuid, names[uuid]
            desc.set_reference(slot, ref)
        captured_lines(capfd)
        assert renderer.allocate_scene_buffers(desc) is True
        del desc
        assert captured_lines(capfd) == [], "both slots name their instance"
        before = frame(renderer, f"node_names_{form}_before")

        positions = np.array([BOX_AT, LINK_AT], dtype=np.float32)
        rotations = np.array([IDENTITY, IDENTITY], dtype=np.float32)
        data = kr.BridgeUpdateData()
        data.numRigidGeom, data.rigidGeomPosPtr, data.rigidGeomRotPtr = 2, positions.ctypes.data, rotations.ctypes.data
        assert renderer.update_scene_buffers(data) is True
        assert renderer.update() is True
        after = frame(renderer, f"node_names_{form}_driven")

        # Each query names the slot's instance in the form the SDK reads names,
        # whichever form the slot was given.
        expected = {BOX: ((0.0, 0.0, -2.5), "b\udce9o\udcff"), ROBOT: ((1.2 * 3.75 / 4, 0.0, -3.75), "l\udce9nk")}
        for uuid, point in ((BOX, BOX_AT), (ROBOT, LINK_AT)):
            at, name = expected[uuid]
            for query in (trace, pick):
                hit, position, ref = query(renderer, point)
                assert hit is True, (uuid, query.__name__)
                assert (ref.targetUUID, ref.nodeName) == (uuid, name), query.__name__
                assert os.fsencode(ref.nodeName) == (BOX_NAME if uuid == BOX else LINK_NAME)
                if query is trace:
                    assert position == pytest.approx(at, abs=1e-3), uuid
                else:
                    assert position[2] == pytest.approx(at[2], abs=1e-3), uuid

        # An object that no slot drives is hit, with the empty reference whatever
        # was passed in; a miss leaves the position at FLT_MAX.
        hit, position, ref = trace(renderer, PLAIN_AT, given)
        assert hit is True and ref is given
        assert position[2] == pytest.approx(-3.5, abs=1e-3)
        assert (ref.targetUUID, ref.nodeName) == (U64_MAX, "")
        hit, position, ref = trace(renderer, (0.0, 0.0, 1.0), given)
        assert hit is False
        assert position == (FLT_MAX,) * 3 and (ref.targetUUID, ref.nodeName) == (U64_MAX, "")

        if before is not None:
            # The driven box fills the middle and the link stands right of it;
            # before, the middle showed the sky around nothing.
            for point, half in ((BOX_AT, 0.5), (LINK_AT, 0.25)):
                x, y = project(point, (0, 0, 0), IDENTITY, SIZE, SIZE)
                changed = np.abs(after[int(y), int(x)] - before[int(y), int(x)]).sum()
                assert changed > 60, (point, changed)
