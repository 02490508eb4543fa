"""Poses, cameras and a deformable mesh driven through tensors, as a robotics loop
drives them, and what the frames show of them: an object appears where its pose
tensor puts it (its commanded position projected through the camera), turns as
its rotation says, a camera moved or turned through its tensors shifts the view
by the projected amount, and the vertices of a deformable mesh draw it where they
say. On the host-memory device the tensors are CPU tensors handed over by their
data_ptr(), and frames come back on the CPU.

The frames are saved as PNG images under conftest.IMAGE_DIR.
"""

import math

import numpy as np
import pytest

from conftest import add_sun, project, save_png, started_renderer

import kiv_py_renderer as kr
import kiv_py_sdk as sdk

torch = pytest.importorskip("torch")

WIDTH, HEIGHT = 120, 80  # not square: a wrong aspect ratio shows as a horizontal error
BALL, BAR, SHEET = 501, 502, 503
BALL_RADIUS = 0.25
IDENTITY = (0.0, 0.0, 0.0, 1.0)
# Far below the cameras: out of every view and of the light between the sun and
# the objects (an object parked behind the cameras would shadow them).
AWAY = (0.0, -100.0, 0.0)


def axis_angle(axis, degrees):
    s = math.sin(math.radians(degrees) / 2)
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(math.radians(degrees) / 2))


def author_scene(path):
    """A red ball, a green bar and a yellow deformable triangle (three vertices),
    two cameras and a sun behind them, in front of the sky."""
    sdk.startup()
    try:
        scene = sdk.SceneAsset()
        scene.instance_resize(3)
        for index, (uuid, name, scale, color) in enumerate([
            (BALL, "ball", (BALL_RADIUS,) * 3, (0.9, 0.05, 0.05)),
            (BAR, "bar", (1.6, 0.2, 0.2), (0.05, 0.8, 0.05)),
            (SHEET, "sheet", (1, 1, 1), (0.9, 0.9, 0.05)),
        ]):
            inst = scene.get_instance(index)
            inst.uuid = uuid
            inst.name = name
            if uuid == SHEET:
                inst.type = sdk.EInstanceType.DynamicMesh
                inst.dynamicMesh_numVertices = 3
                inst.dynamicMesh_numTriangles = 1
            else:
                inst.type = sdk.EInstanceType.Primitive
                inst.primitive_type = sdk.EPrimitiveType.Sphere if uuid == BALL else sdk.EPrimitiveType.Box
            inst.scale = sdk.float3(*scale)
            inst.matOverride.albedoColor = sdk.float4(*color, 1.0)
            inst.matOverride.set_properties(sdk.EMaterialProperty.AlbedoColor)
            scene.set_instance(index, inst)
        scene.camera_resize(2)
        for index in range(2):
            camera = scene.get_camera(index)
            camera.uuid = sdk.generate_uuid()
            camera.resolution = sdk.uint2(WIDTH, HEIGHT)
            scene.set_camera(index, camera)
        add_sun(scene, direction=(0, 0, -1))
        sdk.export_scene_file(str(path), scene)
    finally:
        sdk.shutdown()
    return str(path)


class Loop:
    """A started renderer with the scene loaded and its buffers allocated, and the
    tensors that drive it: two rigid slots (ball, bar), both cameras and the
    deformable triangle."""

    def __init__(self, renderer):
        self.renderer = renderer
        self.rigid_pos = torch.zeros(2, 3)
        self.rigid_rot = torch.zeros(2, 4)
        self.cam_pos = torch.zeros(2, 3)
        self.cam_rot = torch.zeros(2, 4)
        self.vertices = torch.zeros(3, 3)
        self.uvs = torch.zeros(3, 2)
        self.triangles = torch.tensor([[0, 1, 2]], dtype=torch.int32)
        data = kr.BridgeUpdateData()
        data.numRigidGeom = 2
        data.rigidGeomPosPtr = self.rigid_pos.data_ptr()
        data.rigidGeomRotPtr = self.rigid_rot.data_ptr()
        data.numCameras = 2
        data.camPosPtr = self.cam_pos.data_ptr()
        data.camRotPtr = self.cam_rot.data_ptr()
        data.numDeformObjects = 1
        data.numDeformVertices = 3
        data.numDeformTriangles = 1
        data.deformVertexPosPtr = self.vertices.data_ptr()
        data.deformVertexUVsPtr = self.uvs.data_ptr()
        data.deformTriangleIndicesPtr = self.triangles.data_ptr()
        self.data = data
        self.pose(ball=AWAY, bar=AWAY)
        self.sheet([AWAY] * 3)
        for camera in range(2):
            self.camera(camera, (0, 0, 0), IDENTITY)

    def pose(self, ball=None, bar=None, bar_rot=IDENTITY):
        if ball is not None:
            self.rigid_pos[0] = torch.tensor(ball)
            self.rigid_rot[0] = torch.tensor(IDENTITY)
        if bar is not None:
            self.rigid_pos[1] = torch.tensor(bar)
            self.rigid_rot[1] = torch.tensor(bar_rot)

    def camera(self, index, position, rotation):
        self.cam_pos[index] = torch.tensor(position, dtype=torch.float32)
        self.cam_rot[index] = torch.tensor(rotation, dtype=torch.float32)

    def sheet(self, vertices):
        self.vertices[:] = torch.tensor(vertices, dtype=torch.float32)

    def frame(self, camera, name=None):
        assert self.renderer.update_scene_buffers(self.data) is True
        assert self.renderer.update() is True
        image = self.renderer.render_frame(camera)
        assert isinstance(image, torch.Tensor) and image.shape == (HEIGHT, WIDTH, 3)
        if name:
            save_png(name, image)
        return image.numpy().astype(int)

    def shows(self, camera, name):
        """The pixels where camera's frame shows an object: those that differ from
        the same view with every object taken out of it."""
        image = self.frame(camera, name)
        kept = self.rigid_pos.clone(), self.vertices.clone()
        self.pose(ball=AWAY, bar=AWAY)
        self.sheet([AWAY] * 3)
        background = self.frame(camera)
        self.rigid_pos[:], self.vertices[:] = kept
        return np.abs(image - background).sum(axis=-1) > 24


@pytest.fixture(scope="module")
def loop(tmp_path_factory):
    path = author_scene(tmp_path_factory.mktemp("poses") / "poses.json")
    with started_renderer(WIDTH, HEIGHT) as renderer:
        assert renderer.load_scene_from_file(path) is True
        desc = kr.BridgeUpdateDesc()
        desc.numRigidGeom = 2
        desc.numCameras = 2
        desc.numDeformObjects = 1
        desc.numDeformVertices = 3
        desc.numDeformTriangles = 1
        desc.reference_resize(3)
        for slot, (uuid, name) in enumerate([(BALL, "ball"), (BAR, "bar"), (SHEET, "sheet")]):
            ref = kr.SceneReference()
            ref.targetUUID = uuid
            ref.nodeName = name
            desc.set_reference(slot, ref)
        assert renderer.allocate_scene_buffers(desc) is True
        del desc
        yield Loop(renderer)


def centroid(mask):
    """The centre of the pixels of a mask, in pixel coordinates (pixel i spans
    [i, i + 1)), or None when it is empty."""
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return None
    return xs.mean() + 0.5, ys.mean() + 0.5


def axis_angle_of(mask):
    """The direction of a mask's long axis in the image, in degrees
    counter-clockwise from +x as seen on screen (y up)."""
    ys, xs = np.nonzero(mask)
    x, y = xs - xs.mean(), -(ys - ys.mean())
    return math.degrees(0.5 * math.atan2(2 * (x * y).mean(), (x * x).mean() - (y * y).mean()))


def near(found, expected, tolerance):
    return found is not None and math.dist(found, expected) <= tolerance


@pytest.mark.parametrize("position", [(0.0, 0.0, -5.0), (1.2, 0.6, -5.0), (-1.5, -0.5, -4.0), (0.4, -0.9, -7.0)])
def test_the_ball_appears_where_its_pose_tensor_puts_it(loop, position):
    loop.pose(ball=position, bar=AWAY)
    mask = loop.shows(0, "pose_ball_%+.1f_%+.1f_%+.1f" % position)
    expected = project(position, (0, 0, 0), IDENTITY, WIDTH, HEIGHT)
    found = centroid(mask)
    assert near(found, expected, 1.0), (found, expected)
    # Its size is the projected one too: a disc of the sphere's angular radius.
    radius = math.sqrt(mask.sum() / math.pi)
    expected_radius = HEIGHT / 2 / math.tan(math.pi / 6) * BALL_RADIUS / -position[2]
    assert abs(radius - expected_radius) < 1.0, (radius, expected_radius)


@pytest.mark.parametrize("degrees", [0.0, 30.0, -50.0, 90.0])
def test_the_bar_turns_as_its_rotation_tensor_says(loop, degrees):
    # A rotation about the axis the camera looks along turns the bar on screen by
    # the same angle, counter-clockwise for a positive angle.
    loop.pose(ball=AWAY, bar=(0.0, 0.0, -6.0), bar_rot=axis_angle((0, 0, 1), degrees))
    mask = loop.shows(0, "pose_bar_%+03d" % degrees)
    assert near(centroid(mask), (WIDTH / 2, HEIGHT / 2), 1.0)
    difference = (axis_angle_of(mask) - degrees + 90) % 180 - 90
    assert abs(difference) < 3.0, (axis_angle_of(mask), degrees)


CAMERA_POSES = [
    # name, position, rotation (world directions into the view)
    ("still", (0.0, 0.0, 0.0), IDENTITY),
    ("right", (0.8, 0.0, 0.0), IDENTITY),  # the camera moves right: the ball moves left
    ("up_back", (0.0, 0.5, 1.5), IDENTITY),
    ("yaw", (0.0, 0.0, 0.0), axis_angle((0, 1, 0), 12.0)),  # turned right: the ball moves left
    ("pitch", (0.0, 0.0, 0.0), axis_angle((1, 0, 0), -8.0)),  # turned up: the ball moves down
    ("roll_moved", (-0.5, 0.3, 0.0), axis_angle((0, 0, 1), 25.0)),
]


@pytest.mark.parametrize("name,position,rotation", CAMERA_POSES, ids=[c[0] for c in CAMERA_POSES])
def test_a_camera_moved_through_its_tensors_sees_the_ball_where_its_pose_says(loop, name, position, rotation):
    ball = (0.6, 0.3, -5.0)
    loop.pose(ball=ball, bar=AWAY)
    loop.camera(0, (0, 0, 0), IDENTITY)
    loop.camera(1, position, rotation)
    expected = project(ball, position, rotation, WIDTH, HEIGHT)
    found = centroid(loop.shows(1, "camera_" + name))
    assert near(found, expected, 1.0), (found, expected)
    # The other camera keeps its own pose.
    assert near(centroid(loop.shows(0, None)), project(ball, (0, 0, 0), IDENTITY, WIDTH, HEIGHT), 1.0)


def test_directions_of_camera_motion(loop):
    # The signs the table above relies on, stated plainly: a camera moved or turned
    # to the right shows the ball further left, one turned up shows it lower.
    ball = (0.0, 0.0, -5.0)
    loop.pose(ball=ball, bar=AWAY)
    loop.camera(1, (0, 0, 0), IDENTITY)
    x0, y0 = centroid(loop.shows(1, None))
    loop.camera(1, (0.5, 0, 0), IDENTITY)
    assert centroid(loop.shows(1, None))[0] < x0 - 4
    loop.camera(1, (0, 0, 0), axis_angle((0, 1, 0), 10.0))
    assert centroid(loop.shows(1, None))[0] < x0 - 4
    loop.camera(1, (0, 0, 0), axis_angle((1, 0, 0), -10.0))
    assert centroid(loop.shows(1, None))[1] > y0 + 4


def test_a_deformable_triangle_is_drawn_where_its_vertex_tensor_puts_it(loop):
    loop.pose(ball=AWAY, bar=AWAY)
    loop.camera(0, (0, 0, 0), IDENTITY)
    for index, (dx, dy) in enumerate([(0.0, 0.0), (1.0, -0.4)]):
        # Facing the camera (counter-clockwise as it sees them), at one depth: the
        # triangle's projection is its vertices' projection, centroid included.
        vertices = [(dx - 0.8, dy - 0.6, -5.0), (dx + 0.8, dy - 0.6, -5.0), (dx, dy + 0.7, -5.0)]
        loop.sheet(vertices)
        mask = loop.shows(0, "deformable_%d" % index)
        corners = [project(v, (0, 0, 0), IDENTITY, WIDTH, HEIGHT) for v in vertices]
        expected = tuple(sum(c[i] for c in corners) / 3 for i in range(2))
        found = centroid(mask)
        assert near(found, expected, 1.0), (found, expected)
        area = abs((corners[1][0] - corners[0][0]) * (corners[2][1] - corners[0][1]) -
                   (corners[2][0] - corners[0][0]) * (corners[1][1] - corners[0][1])) / 2
        assert abs(mask.sum() - area) < 0.1 * area, (mask.sum(), area)
    loop.sheet([AWAY] * 3)
