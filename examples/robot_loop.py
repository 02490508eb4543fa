"""Drive a scene from PyTorch tensors every frame, as a robotics loop does.

Authors a small scene (a floor, a ball, a crate, a pill, two cameras and a sun),
starts the renderer, loads the scene and, every frame, writes the poses of the
three objects and of both cameras into tensors, hands the tensors' addresses to
the renderer and receives each camera's frame as a (height, width, 3) uint8
tensor. The first and the last frame of each camera are saved as PPM images.
Usage:

    python examples/robot_loop.py [output_dir] [frames]

With a CUDA driver the pose tensors live on the GPU (device="cuda") and frames
come back as CUDA tensors; without one a host-memory device stands in, the pose
tensors are CPU tensors and frames come back on the CPU. Either way the renderer
takes the tensors' data_ptr() and reads them in place during update_scene_buffers.
"""

import math
import os
import sys

import torch

import kiv_py_renderer as kr
import kiv_py_sdk as sdk

from author_scene import add_primitive, add_sun
from render_scene import save_ppm, start_renderer

WIDTH, HEIGHT = 320, 240
OBJECTS = [  # name, uuid, shape, scale (unit sizes: box edge 1, sphere radius 1), colour
    ("ball", 101, sdk.EPrimitiveType.Sphere, (0.4, 0.4, 0.4), (0.8, 0.1, 0.1)),
    ("crate", 102, sdk.EPrimitiveType.Box, (0.8, 0.8, 0.8), (0.7, 0.5, 0.2)),
    ("pill", 103, sdk.EPrimitiveType.Capsule, (0.3, 0.3, 0.3), (0.1, 0.3, 0.8)),
]
CAMERAS = 2


def author_scene(path):
    sdk.startup()
    scene = None
    try:
        scene = sdk.SceneAsset()
        scene.instance_resize(1 + len(OBJECTS))
        add_primitive(scene, 0, "floor", sdk.EPrimitiveType.Plane, (0, 0, 0), (20, 1, 20), (0.35, 0.35, 0.35),
                      roughness=None)
        for index, (name, uuid, shape, scale, color) in enumerate(OBJECTS, start=1):
            add_primitive(scene, index, name, shape, (0, 0, 0), scale, color, uuid=uuid, roughness=None)
        # The renderer drives every scene camera; their poses here are replaced by
        # the first frame's.
        scene.camera_resize(CAMERAS)
        for index in range(CAMERAS):
            camera = scene.get_camera(index)
            camera.uuid = sdk.generate_uuid()
            camera.resolution = sdk.uint2(WIDTH, HEIGHT)
            scene.set_camera(index, camera)
        add_sun(scene)
        sdk.export_scene_file(path, scene)
    finally:
        # A scene still alive at shutdown is reported as a leak, also when the
        # export failed (the exception's traceback would keep it alive).
        del scene
        sdk.shutdown()


def axis_angle(axis, angle):
    """The unit quaternion (x, y, z, w) turning by `angle` radians about `axis`."""
    s = math.sin(angle / 2)
    return torch.tensor([axis[0] * s, axis[1] * s, axis[2] * s, math.cos(angle / 2)], dtype=torch.float32)


def qmul(a, b):
    """Hamilton product: the rotation b, then a."""
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return torch.stack([aw * bx + ax * bw + ay * bz - az * by,
                        aw * by - ax * bz + ay * bw + az * bx,
                        aw * bz + ax * by - ay * bx + az * bw,
                        aw * bw - ax * bx - ay * by - az * bz])


def orbit_camera(yaw, pitch, distance, target):
    """Position and rotation of a camera circling `target`, turned by `yaw` about
    the vertical and looking `pitch` radians down at it. A camera's rotation turns
    world directions into the camera's view (x right, y up, looking down -z): the
    inverse of the camera's turn in the world, here pitch after the reverse yaw."""
    offset = torch.tensor([math.cos(pitch) * math.sin(yaw), math.sin(pitch), math.cos(pitch) * math.cos(yaw)],
                          dtype=torch.float32)
    rotation = qmul(axis_angle((1, 0, 0), pitch), axis_angle((0, 1, 0), -yaw))
    return target + distance * offset, rotation


def allocate_buffers(renderer):
    """One rigid slot per object, named by its instance's UUID and name, and both cameras.
    The renderer keeps what it needs of the description, which must be gone
    before the renderer shuts down."""
    desc = kr.BridgeUpdateDesc()
    desc.numRigidGeom = len(OBJECTS)
    desc.numCameras = CAMERAS
    desc.reference_resize(len(OBJECTS))
    for slot, (name, uuid, *_rest) in enumerate(OBJECTS):
        ref = kr.SceneReference()
        ref.targetUUID = uuid
        ref.nodeName = name
        desc.set_reference(slot, ref)
    return renderer.allocate_scene_buffers(desc)


def run(out_dir, frames):
    os.makedirs(out_dir, exist_ok=True)
    scene_path = os.path.join(out_dir, "robot_scene.json")
    author_scene(scene_path)

    renderer = start_renderer(WIDTH, HEIGHT)
    try:
        if not renderer.load_scene_from_file(scene_path):
            sys.exit(f"{scene_path}: the scene did not load")

        if not allocate_buffers(renderer):
            sys.exit("the scene buffers could not be allocated")

        # The tensors the loop writes every frame: float32 and C-contiguous (the
        # renderer reads raw memory at data_ptr() and cannot check either), one row
        # per slot: float3 positions and (x, y, z, w) quaternions. The dtype is
        # given, never left to torch's default, which a program may have changed.
        device = "cpu"  # "cuda" with a CUDA driver
        rigid_pos = torch.zeros(len(OBJECTS), 3, dtype=torch.float32, device=device)
        rigid_rot = torch.zeros(len(OBJECTS), 4, dtype=torch.float32, device=device)
        cam_pos = torch.zeros(CAMERAS, 3, dtype=torch.float32, device=device)
        cam_rot = torch.zeros(CAMERAS, 4, dtype=torch.float32, device=device)
        data = kr.BridgeUpdateData()
        data.numRigidGeom = len(OBJECTS)
        data.rigidGeomPosPtr = rigid_pos.data_ptr()
        data.rigidGeomRotPtr = rigid_rot.data_ptr()
        data.numCameras = CAMERAS
        data.camPosPtr = cam_pos.data_ptr()
        data.camRotPtr = cam_rot.data_ptr()

        target = torch.tensor([0.0, 0.4, 0.0], dtype=torch.float32)
        for frame in range(frames):
            t = frame / max(frames - 1, 1)
            # The ball circles the crate, the crate turns in place, the pill slides.
            angle = 2 * math.pi * t
            rigid_pos[0] = torch.tensor([1.6 * math.cos(angle), 0.4, 1.6 * math.sin(angle)], dtype=torch.float32)
            rigid_rot[0] = axis_angle((0, 1, 0), -angle)
            rigid_pos[1] = torch.tensor([0.0, 0.4, 0.0], dtype=torch.float32)
            rigid_rot[1] = axis_angle((0, 1, 0), math.pi * t)
            rigid_pos[2] = torch.tensor([-1.0 + 2.0 * t, 0.6, -1.5], dtype=torch.float32)
            rigid_rot[2] = torch.tensor([0.0, 0.0, 0.0, 1.0], dtype=torch.float32)
            # Camera 0 stands still in front; camera 1 circles the scene.
            cam_pos[0], cam_rot[0] = orbit_camera(0.0, math.radians(20), 4.5, target)
            cam_pos[1], cam_rot[1] = orbit_camera(math.radians(90) * t + math.radians(30), math.radians(35), 5.0,
                                                  target)

            if not renderer.update_scene_buffers(data) or not renderer.update():
                sys.exit(f"frame {frame}: the scene could not be updated")
            for camera in range(CAMERAS):
                image = renderer.render_frame(camera)
                if image is None:
                    sys.exit(f"frame {frame}: camera {camera} was not rendered")
                if frame in (0, frames - 1):
                    path = os.path.join(out_dir, f"robot_cam{camera}_frame{frame:03d}.ppm")
                    save_ppm(path, image)
        print(f"rendered {frames} frames from {CAMERAS} cameras of {WIDTH} x {HEIGHT} into {out_dir}")
    finally:
        renderer.shutdown()


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "robot_loop"
    try:
        frames = int(sys.argv[2]) if len(sys.argv) > 2 else 48
    except ValueError:
        sys.exit(f"frames must be a number, not {sys.argv[2]!r}")
    if frames < 1:
        sys.exit("frames must be at least 1")
    try:
        run(out_dir, frames)
    except OSError as e:  # an output directory that cannot be made or written
        sys.exit(f"robot_loop: {e}")
    except RuntimeError as e:  # a renderer that could not start says why
        sys.exit(str(e))


if __name__ == "__main__":
    main()
