"""Render a scene file with kiv_py_renderer and save the first camera's frame.

Starts the renderer on the resources installed next to the module, loads the
scene, renders its first camera in forward (raster) mode and writes the frame,
a (height, width, 3) uint8 torch tensor, as a binary PPM image. Usage:

    python examples/render_scene.py scene.json [frame.ppm]
"""

import json
import sys

import torch  # noqa: F401  (frames come back as torch tensors)

import kiv_py_renderer as kr


def camera_resolution(path):
    with open(path, encoding="utf-8") as f:
        cameras = json.load(f).get("camera_array", [])
    if not cameras:
        sys.exit(f"{path}: the scene has no camera to render")
    width, height = cameras[0]["resolution"]
    return int(width), int(height)


def save_ppm(path, frame):
    """Writes a (height, width, 3) uint8 frame as a binary PPM image."""
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (frame.shape[1], frame.shape[0]))
        f.write(frame.cpu().contiguous().numpy().tobytes())


def start_renderer(width, height):
    """A renderer started in forward (raster) mode for frames up to width x height."""
    params = kr.BridgeStartupParams()
    params.maxViewportWidth = width
    params.maxViewportHeight = height
    params.renderMode = kr.ERenderMode.Forward
    renderer = kr.KivRenderer()
    renderer.startup(params)
    return renderer


def render(scene_path, image_path):
    width, height = camera_resolution(scene_path)
    renderer = start_renderer(width, height)
    try:
        if not renderer.load_scene_from_file(scene_path):
            sys.exit(f"{scene_path}: the scene did not load")
        if not renderer.allocate_scene_buffers(kr.BridgeUpdateDesc()) or not renderer.update():
            sys.exit("the renderer could not prepare the frame")
        frame = renderer.render_frame(0)
        if frame is None:
            sys.exit("the frame was not rendered")
        save_ppm(image_path, frame)
        print(f"wrote {image_path}: {frame.shape[1]} x {frame.shape[0]} on {frame.device}")
    finally:
        renderer.shutdown()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    try:
        render(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "frame.ppm")
    except OSError as e:  # a scene that cannot be read or an image that cannot be written
        sys.exit(f"render_scene: {e}")
    except RuntimeError as e:  # a renderer that could not start says why
        sys.exit(str(e))


if __name__ == "__main__":
    main()
