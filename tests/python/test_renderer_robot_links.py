"""A robot's link driven from the link frame a physics engine reports, through the
helpers the README gives: at the joint's origin it stands where the file puts it,
turned at its joint it lands where the link frame, the visual's origin and the
axis conversion put it (also when its first visual draws nothing: a COLLADA or a
missing mesh, or one whose triangles have no area), and a slot naming a link the
robot does not have is reported. Two robots of one model in a work-cell name
their link twice, which allocate_scene_buffers says; placed as the README says,
each with a uuid of its own, they are driven apart. Boxes authored in Python
without a uuid and named alike are driven one by their slot. The frames are saved
as PNG images under conftest.IMAGE_DIR.
"""

import json
import math
import os
import re
import struct

import numpy as np
import pytest

from conftest import add_sun, captured_lines, project, save_png, started_renderer

import kiv_py_renderer as kr
import kiv_py_sdk as sdk

torch = pytest.importorskip("torch")

WIDTH, HEIGHT = 120, 80
IDENTITY = (0.0, 0.0, 0.0, 1.0)


# A robot arm whose link is driven from the link frame a physics engine gives,
# through the README's helpers. Its joint and its visual both have an offset and
# a turn, so a helper that dropped either, or the axis conversion, shows.
ARM_ROBOT = """<?xml version="1.0"?>
<robot name="arm">
  <link name="base"><visual><origin xyz="0 0 0.1"/><geometry><box size="0.6 0.6 0.2"/></geometry>
    <material name="grey"><color rgba="0.5 0.5 0.5 1"/></material></visual></link>
  <link name="arm">FIRST_VISUAL<visual><origin xyz="0.35 0 0.05" rpy="0 0.3 0.4"/><geometry><box size="0.7 0.12 0.12"/></geometry>
    <material name="red"><color rgba="0.9 0.05 0.05 1"/></material></visual></link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="arm"/>
    <origin xyz="0.1 -0.2 0.5" rpy="0.2 0 0.6"/><axis xyz="0 0 1"/></joint>
</robot>
"""
ROBOT = 7
JOINT_XYZ, JOINT_RPY = (0.1, -0.2, 0.5), (0.2, 0.0, 0.6)
VISUAL_XYZ, VISUAL_RPY = (0.35, 0.0, 0.05), (0.0, 0.3, 0.4)
ROBOT_CAMERA = (-0.1, 0.6, 1.6)


def readme_robot_helpers():
    """The README's helpers for driving a robot's links, as a namespace."""
    root = os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("### Driving a robot's links"):]
    namespace = {}
    exec(re.search(r"```python\n(.*?)```", section, re.S).group(1), namespace)
    return namespace


def rotation_matrix(roll, pitch, yaw):
    """The URDF meaning of an "rpy", as a matrix: Rz(yaw) Ry(pitch) Rx(roll)."""
    cr, sr, cp, sp, cy, sy = (math.cos(roll), math.sin(roll), math.cos(pitch), math.sin(pitch), math.cos(yaw),
                              math.sin(yaw))
    rz = np.array([[cy, -sy, 0], [sy, cy, 0], [0, 0, 1]])
    ry = np.array([[cp, 0, sp], [0, 1, 0], [-sp, 0, cp]])
    rx = np.array([[1, 0, 0], [0, cr, -sr], [0, sr, cr]])
    return rz @ ry @ rx


def export_robot_scene(path, camera_position=ROBOT_CAMERA):
    scene = sdk.SceneAsset()
    scene.instance_resize(1)
    robot = scene.get_instance(0)
    robot.uuid = ROBOT
    robot.name = "arm_robot"
    robot.type = sdk.EInstanceType.SubScene
    robot.subscene_uri = "arm.urdf"
    robot.convertAxis = True
    scene.set_instance(0, robot)
    scene.camera_resize(1)
    camera = scene.get_camera(0)
    camera.uuid = sdk.generate_uuid()
    camera.position = sdk.float3(*camera_position)
    camera.resolution = sdk.uint2(WIDTH, HEIGHT)
    scene.set_camera(0, camera)
    add_sun(scene, direction=(0.3, -1, -1))
    sdk.export_scene_file(path, scene)


# Visuals that draw nothing, first in the arm's link: a mesh in a format that is
# not read (COLLADA, common in ROS packages), a mesh file that is not there and a
# mesh whose triangles all have zero area, each with an origin of its own.
FIRST_VISUALS = {
    "none": "",
    "collada": '<visual><origin xyz="0.1 0.2 0.3" rpy="0.5 0 0"/><geometry><mesh filename="meshes/arm.dae"/>'
               '</geometry></visual>',
    "missing": '<visual><origin xyz="-0.2 0 0.4"/><geometry><mesh filename="meshes/gone.stl"/></geometry></visual>',
    "zero_area": '<visual><origin xyz="0.3 0.1 -0.1"/><geometry><mesh filename="meshes/flat.stl"/></geometry>'
                 '</visual>',
}


def stl_without_area():
    """A binary STL of two triangles whose corners lie on one line each."""
    triangles = [((0, 0, 0), (0.1, 0.1, 0.1), (0.3, 0.3, 0.3)), ((0, 0, 0), (0.4, 0, 0), (0.2, 0, 0))]
    body = b"".join(struct.pack("<12fH", 0, 0, 0, *[c for corner in t for c in corner], 0) for t in triangles)
    return b"\0" * 80 + struct.pack("<I", len(triangles)) + body


def write_arm_robot(folder, first_visual=""):
    """The arm robot's file and the meshes its first visuals name."""
    folder.mkdir(exist_ok=True)
    (folder / "arm.urdf").write_text(ARM_ROBOT.replace("FIRST_VISUAL", first_visual))
    (folder / "meshes").mkdir(exist_ok=True)
    (folder / "meshes" / "arm.dae").write_text('<?xml version="1.0"?><COLLADA version="1.4.1"><asset/></COLLADA>\n')
    (folder / "meshes" / "flat.stl").write_bytes(stl_without_area())


def author_robot_scene(folder, first_visual=""):
    """The arm robot as a sub-scene (uuid 7, at the origin, convert_axis), a
    camera in front of it and a sun. The records are gone before the SDK stops."""
    write_arm_robot(folder, first_visual)
    path = str(folder / "robot.json")
    sdk.startup()
    try:
        export_robot_scene(path)
    finally:
        sdk.shutdown()
    return path


def allocate_slots(renderer, references, cameras=0):
    """Allocates the shared buffers with one rigid slot per (uuid, name)."""
    desc = kr.BridgeUpdateDesc()
    desc.numRigidGeom = len(references)
    desc.numCameras = cameras
    desc.reference_resize(len(references))
    for slot, (uuid, name) in enumerate(references):
        ref = kr.SceneReference()
        ref.targetUUID, ref.nodeName = uuid, name
        desc.set_reference(slot, ref)
    assert renderer.allocate_scene_buffers(desc) is True
    del desc


def rigid_slots(count):
    """Float32 rigid tensors of count slots and the update record that points at them."""
    rigid_pos = torch.zeros(count, 3, dtype=torch.float32)
    rigid_rot = torch.zeros(count, 4, dtype=torch.float32)
    data = kr.BridgeUpdateData()
    data.numRigidGeom = count
    data.rigidGeomPosPtr, data.rigidGeomRotPtr = rigid_pos.data_ptr(), rigid_rot.data_ptr()
    return rigid_pos, rigid_rot, data


def arm_visual_pose(helpers, angle):
    """The pose of the arm's visual through the README's helpers, from the link
    frame a physics engine reports with the shoulder at angle: the base at the
    world's origin, the joint's origin, then its turn about its axis (z)."""
    link_rot = helpers["quat_mul"](torch.tensor([helpers["quat_from_rpy"](*JOINT_RPY)]),
                                   torch.tensor([helpers["quat_from_rpy"](0.0, 0.0, angle)]))
    pos, rot = helpers["link_visual_poses"](torch.tensor([JOINT_XYZ]), link_rot, torch.tensor([VISUAL_XYZ]),
                                            torch.tensor([helpers["quat_from_rpy"](*VISUAL_RPY)]))
    return pos[0], rot[0]


def arm_centre(angle):
    """Where the link frame and the visual's origin put the arm's centre with the
    shoulder at angle (worked out with matrices, not with the README's
    quaternions), in the engine's Y-up axes."""
    link = rotation_matrix(*JOINT_RPY) @ rotation_matrix(0.0, 0.0, angle)
    centre = np.array(JOINT_XYZ) + link @ np.array(VISUAL_XYZ)
    return centre[1], centre[2], centre[0]


def red_pixels(image):
    return (image[..., 0] > 100) & (image[..., 0] > 2 * image[..., 1]) & (image[..., 0] > 2 * image[..., 2])


def centroid(mask):
    """The centre of the pixels of a mask, in pixel coordinates, or None when empty."""
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return None
    return xs.mean() + 0.5, ys.mean() + 0.5


def near(found, expected, tolerance):
    return found is not None and math.dist(found, expected) <= tolerance


@pytest.mark.parametrize("first", ["none", "collada", "missing", "zero_area"])
def test_a_robot_link_driven_from_its_link_frame_lands_where_the_readme_says(tmp_path, capfd, first):
    """The slot takes the pose of the link's first visual that draws, whatever
    visuals before it draw nothing."""
    helpers = readme_robot_helpers()
    path = author_robot_scene(tmp_path, FIRST_VISUALS[first])
    with started_renderer(WIDTH, HEIGHT) as renderer:
        assert renderer.load_scene_from_file(path) is True
        assert renderer.allocate_scene_buffers(kr.BridgeUpdateDesc()) is True
        still = renderer.render_frame(0).numpy().astype(int)
        save_png(f"robot_link_still_{first}", still)
        assert red_pixels(still).sum() > 100, "the arm stands in the view"

        # Slot 0 drives the arm; slot 1 names a link the robot does not have,
        # which is reported as a wrong name at the top would be.
        captured_lines(capfd)
        allocate_slots(renderer, [(ROBOT, "arm"), (ROBOT, "gripper")])
        assert captured_lines(capfd) == [
            "[WARNING][Transform Component] Interop Transform: Could not find instance for scene ref 'gripper' "
            "(UUID: 7)."]

        rigid_pos, rigid_rot, data = rigid_slots(2)

        def drive(angle, name):
            rigid_pos[0], rigid_rot[0] = arm_visual_pose(helpers, angle)
            rigid_rot[1] = torch.tensor(IDENTITY)
            assert renderer.update_scene_buffers(data) is True
            assert renderer.update() is True
            frame = renderer.render_frame(0).numpy().astype(int)
            save_png(name, frame)
            return frame

        # At the joint's origin the driven arm stands where the file puts it.
        same = drive(0.0, f"robot_link_driven_at_rest_{first}")
        differing = (np.abs(same - still).sum(axis=-1) > 24).sum()
        assert differing <= 0.002 * WIDTH * HEIGHT, differing

        # Turned at the shoulder, its centre shows where the link frame, the
        # visual's origin and the axis conversion put it.
        angle = 0.9
        turned = drive(angle, f"robot_link_driven_turned_{first}")
        expected = project(arm_centre(angle), ROBOT_CAMERA, IDENTITY, WIDTH, HEIGHT)
        found = centroid(red_pixels(turned))
        assert near(found, expected, 1.5), (found, expected)
        assert not near(centroid(red_pixels(still)), expected, 4.0), "the turn moves the arm visibly"


# Two arm robots side by side, seen from farther back than one.
PAIR_CAMERA = (0.0, 0.9, 2.8)
PAIR_X = 0.8  # the robots stand at -PAIR_X and +PAIR_X along the engine's x


def robot_instance(uuid, x, uri="robots/arm.urdf"):
    return {"instance_type": "subscene", "uri": uri, "convert_axis": True, "name": f"arm_{uuid}", "uuid": uuid,
            "position": [x, 0, 0]}


def write_pair_scene(path, instances):
    """A scene file of these instances (JSON records) with a camera that sees
    both robots and a sun."""
    sdk.startup()
    try:
        export_robot_scene(str(path), PAIR_CAMERA)
    finally:
        sdk.shutdown()
    data = json.loads(path.read_text())
    data["instance_array"] = instances
    path.write_text(json.dumps(data))
    return str(path)


def names_line(name, uuid, count):
    return (f"[WARNING][Transform Component] Interop Transform: Scene ref '{name}' (UUID: {uuid}) names {count} "
            "instances; its slot drives the first.")


def test_two_robots_of_one_model_in_a_work_cell_name_their_links_twice(tmp_path, capfd):
    """A work-cell placing two arm robots, placed with uuid 7: a slot naming a link
    drives the first robot's, and allocate_scene_buffers says once per slot that
    the reference names two (the second robot's link once said nothing)."""
    write_arm_robot(tmp_path / "robots")
    (tmp_path / "cell.json").write_text(json.dumps(
        {"version": 1, "instance_array": [robot_instance(11, -PAIR_X), robot_instance(12, PAIR_X)]}))
    path = write_pair_scene(tmp_path / "scene.json", [
        {"instance_type": "subscene", "uri": "cell.json", "name": "cell", "uuid": ROBOT}])
    with started_renderer(WIDTH, HEIGHT) as renderer:
        assert renderer.load_scene_from_file(path) is True
        captured_lines(capfd)
        allocate_slots(renderer, [(ROBOT, "arm"), (ROBOT, "base"), (ROBOT, "arm")])
        assert captured_lines(capfd) == [names_line("arm", ROBOT, 2), names_line("base", ROBOT, 2),
                                         names_line("arm", ROBOT, 2),
                                         "[WARNING][Transform Component] Multiple references at pointing to the same "
                                         "instance."]


def readme_two_robots():
    """The instances of the README's example of two robots of one model."""
    root = os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("### Driving a robot's links"):]
    return json.loads("{" + re.search(r"```json\n(.*?)```", section, re.S).group(1) + "}")["instance_array"]


def test_two_robots_of_one_model_placed_as_the_readme_says_are_driven_apart(tmp_path, capfd):
    """The README's two robots of one model, each placed by the loaded scene with a
    uuid of its own: a slot per robot names its arm alone, and each arm lands where
    its own link frame and its robot's placement put it, whatever the other does."""
    helpers = readme_robot_helpers()
    instances = readme_two_robots()
    write_arm_robot(tmp_path / "robots")
    path = write_pair_scene(tmp_path / "scene.json", instances)
    robots = [(r["uuid"], r["position"]) for r in instances]
    assert len(robots) == 2 and robots[0][1][0] < 0 < robots[1][1][0], "one robot on each side of the view"
    with started_renderer(WIDTH, HEIGHT) as renderer:
        assert renderer.load_scene_from_file(path) is True
        captured_lines(capfd)
        allocate_slots(renderer, [(uuid, "arm") for uuid, _ in robots])
        assert captured_lines(capfd) == []

        rigid_pos, rigid_rot, data = rigid_slots(2)

        def drive(angles, name):
            for slot, ((_, at), angle) in enumerate(zip(robots, angles)):
                pos, rot = arm_visual_pose(helpers, angle)
                # The robot's placement in front (unturned here).
                rigid_pos[slot], rigid_rot[slot] = pos + torch.tensor(at), rot
            assert renderer.update_scene_buffers(data) is True
            assert renderer.update() is True
            frame = renderer.render_frame(0).numpy().astype(int)
            save_png(name, frame)
            return frame

        def expected(angle, at):
            return project(tuple(c + a for c, a in zip(arm_centre(angle), at)), PAIR_CAMERA, IDENTITY, WIDTH, HEIGHT)

        def halves(frame):
            red = red_pixels(frame)
            left, right = red.copy(), red.copy()
            left[:, WIDTH // 2:] = False
            right[:, :WIDTH // 2] = False
            return left, right

        first = drive((0.9, -0.8), "two_robots_driven_apart")
        for arm, (_, at), angle in zip(halves(first), robots, (0.9, -0.8)):
            assert arm.sum() > 40, "each arm shows on its side"
            assert near(centroid(arm), expected(angle, at), 1.5), (centroid(arm), expected(angle, at))
        # The second robot's turn moves its arm alone.
        second = drive((0.9, 0.5), "two_robots_second_turned")
        left_before, right_before = halves(first)
        left_after, right_after = halves(second)
        assert (left_before == left_after).all(), "the first arm stays"
        assert near(centroid(right_after), expected(0.5, robots[1][1]), 1.5)
        assert not near(centroid(right_before), centroid(right_after), 4.0), "the second arm moved visibly"


# A table whose grey top and four red legs are all visuals of one link, as
# pybullet's table and many ROS descriptions lay them out.
TABLE_ROBOT = """<?xml version="1.0"?>
<robot name="table">
  <link name="table">
    <visual><origin xyz="0 0 0.6"/><geometry><box size="1.5 1 0.05"/></geometry>
      <material name="grey"><color rgba="0.5 0.5 0.5 1"/></material></visual>
    <visual><origin xyz="0.65 0.4 0.29"/><geometry><box size="0.1 0.1 0.58"/></geometry>
      <material name="red"><color rgba="0.9 0.05 0.05 1"/></material></visual>
    <visual><origin xyz="-0.65 0.4 0.29"/><geometry><box size="0.1 0.1 0.58"/></geometry><material name="red"/></visual>
    <visual><origin xyz="0.65 -0.4 0.29"/><geometry><box size="0.1 0.1 0.58"/></geometry><material name="red"/></visual>
    <visual><origin xyz="-0.65 -0.4 0.29"/><geometry><box size="0.1 0.1 0.58"/></geometry><material name="red"/></visual>
  </link>
</robot>
"""
TOP_XYZ = (0.0, 0.0, 0.6)
LEG_XYZ = (0.65, 0.4, 0.29)  # the leg the queries look at, a front one
TABLE_CAMERA = (0.0, 1.3, 2.6)


def test_a_link_with_several_visuals_is_driven_traced_and_picked_whole(tmp_path):
    """A slot naming the link takes the pose of its first visual, as the README's
    helpers give it, and the legs follow where the link frame puts them: a ray
    and a pick that meet a leg report the link. The camera is driven to see it."""
    helpers = readme_robot_helpers()
    path = author_robot_scene(tmp_path)
    (tmp_path / "arm.urdf").write_text(TABLE_ROBOT)  # the robot the scene includes
    with started_renderer(WIDTH, HEIGHT) as renderer:
        assert renderer.load_scene_from_file(path) is True
        allocate_slots(renderer, [(ROBOT, "table")], cameras=1)

        # The link frame a physics engine reports: moved and turned about z.
        link_xyz, link_rpy = (0.2, -0.1, 0.0), (0.0, 0.0, 0.5)
        link_rot = torch.tensor([helpers["quat_from_rpy"](*link_rpy)])
        pos, rot = helpers["link_visual_poses"](torch.tensor([link_xyz]), link_rot, torch.tensor([TOP_XYZ]),
                                                torch.tensor([IDENTITY]))
        data = kr.BridgeUpdateData()
        data.numRigidGeom, data.numCameras = 1, 1
        rigid_pos, rigid_rot = pos.float().contiguous(), rot.float().contiguous()
        cam_pos = torch.tensor([TABLE_CAMERA], dtype=torch.float32)
        cam_rot = torch.tensor([[math.sin(0.2), 0.0, 0.0, math.cos(0.2)]], dtype=torch.float32)  # 0.4 rad down
        data.rigidGeomPosPtr, data.rigidGeomRotPtr = rigid_pos.data_ptr(), rigid_rot.data_ptr()
        data.camPosPtr, data.camRotPtr = cam_pos.data_ptr(), cam_rot.data_ptr()
        assert renderer.update_scene_buffers(data) is True
        assert renderer.update() is True
        frame = renderer.render_frame(0).numpy().astype(int)
        save_png("robot_link_several_visuals_driven", frame)
        assert red_pixels(frame).sum() > 40, "the legs show"

        # Where the link frame and the leg's origin put the leg (matrices, Z-up),
        # in the engine's Y-up axes.
        link = rotation_matrix(*link_rpy)
        leg = np.array(link_xyz) + link @ np.array(LEG_XYZ)
        leg_yup = (leg[1], leg[2], leg[0])
        # A ray back along the link's x at the leg's height meets its near face.
        start = np.array(link_xyz) + link @ (np.array(LEG_XYZ) + np.array([3.0, 0.0, 0.0]))
        along = link @ np.array([-1.0, 0.0, 0.0])
        position, hit_ref = sdk.float3(), kr.SceneReference()
        assert renderer.trace_ray(sdk.float3(start[1], start[2], start[0]), sdk.float3(along[1], along[2], along[0]),
                                  sdk.float2(0, 100), position, hit_ref) is True
        near_face = np.array(link_xyz) + link @ (np.array(LEG_XYZ) + np.array([0.05, 0.0, 0.0]))
        assert math.dist(tuple(position), (near_face[1], near_face[2], near_face[0])) < 1e-3
        assert (hit_ref.targetUUID, hit_ref.nodeName) == (ROBOT, "table")

        x, y = project(leg_yup, TABLE_CAMERA, tuple(cam_rot[0].tolist()), WIDTH, HEIGHT)
        position, hit_ref = sdk.float3(), kr.SceneReference()
        assert renderer.pick_pixel(0, sdk.uint2(int(x), int(y)), position, hit_ref) is True
        assert math.dist(tuple(position), leg_yup) < 0.1
        assert (hit_ref.targetUUID, hit_ref.nodeName) == (ROBOT, "table")


def test_instances_authored_without_a_uuid_and_named_alike_are_driven_one_by_their_slot(tmp_path, capfd):
    """Three boxes named "crate" with a ball among them, authored in Python without
    a uuid (it reads as 2^64 - 1): the slot naming them drives the first alone,
    allocate_scene_buffers says once that the reference names three, and rays
    meet the other crates where the file puts them, reporting no slot."""
    path = str(tmp_path / "crates.json")
    crates = [(-1.2, 0.0, -4.0), (-0.4, 0.0, -4.0), (1.2, 0.0, -4.0)]
    sdk.startup()
    try:
        scene = sdk.SceneAsset()
        parts = [("crate", crates[0]), ("crate", crates[1]), ("ball", (0.4, 0.0, -4.0)), ("crate", crates[2])]
        scene.instance_resize(len(parts))
        for index, (name, at) in enumerate(parts):
            inst = scene.get_instance(index)
            inst.name = name
            inst.type = sdk.EInstanceType.Primitive
            inst.primitive_type = sdk.EPrimitiveType.Box if name == "crate" else sdk.EPrimitiveType.Sphere
            inst.position = sdk.float3(*at)
            inst.scale = sdk.float3(0.5, 0.5, 0.5) if name == "crate" else sdk.float3(0.25, 0.25, 0.25)
            scene.set_instance(index, inst)
        scene.camera_resize(1)
        camera = scene.get_camera(0)
        camera.uuid = 1
        camera.resolution = sdk.uint2(WIDTH, HEIGHT)
        scene.set_camera(0, camera)
        add_sun(scene, direction=(0.3, -1, -1))
        sdk.export_scene_file(path, scene)
    finally:
        sdk.shutdown()
    no_uuid = 2**64 - 1
    with started_renderer(WIDTH, HEIGHT) as renderer:
        assert renderer.load_scene_from_file(path) is True
        captured_lines(capfd)
        allocate_slots(renderer, [(no_uuid, "crate")])
        assert captured_lines(capfd) == [
            "[WARNING][Transform Component] Interop Transform: Scene ref 'crate' (UUID: 18446744073709551615) names 3 "
            "instances; its slot drives the first."]

        # The first crate lifted by 1.
        lifted = (crates[0][0], 1.0, crates[0][2])
        rigid_pos = torch.tensor([lifted], dtype=torch.float32)
        rigid_rot = torch.tensor([IDENTITY], dtype=torch.float32)
        data = kr.BridgeUpdateData()
        data.numRigidGeom = 1
        data.rigidGeomPosPtr, data.rigidGeomRotPtr = rigid_pos.data_ptr(), rigid_rot.data_ptr()
        assert renderer.update_scene_buffers(data) is True
        assert renderer.update() is True
        save_png("crates_without_uuid_driven", renderer.render_frame(0).numpy())

        def down_onto(at):
            position, hit = sdk.float3(), kr.SceneReference()
            met = renderer.trace_ray(sdk.float3(at[0], 3.0, at[2]), sdk.float3(0, -1, 0), sdk.float2(0, 100),
                                     position, hit)
            return met, tuple(position), (hit.targetUUID, hit.nodeName)

        met, position, hit = down_onto(lifted)
        assert met and math.dist(position, (lifted[0], 1.25, lifted[2])) < 1e-3 and hit == (no_uuid, "crate")
        for at in crates[1:]:
            met, position, hit = down_onto(at)
            assert met and math.dist(position, (at[0], 0.25, at[2])) < 1e-3, (at, position)
            assert hit == (no_uuid, ""), "a crate no slot drives"
