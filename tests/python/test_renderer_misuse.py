"""The renderer under bad input and misuse, as a careless or hostile caller meets it:
malformed files named by a scene, refused calls and descriptions, scenes that
include themselves, and renderers dropped without shutdown() or left behind by
the thread that started them. Each either works or says in one line what was
wrong; nothing escapes as a C++ exception or stays held.
"""

import json
import struct

import numpy as np
import pytest

from conftest import captured_lines, log_lines, run_python, started_renderer

import kiv_py_renderer as kr
import kiv_py_sdk as sdk

SIZE = 16


def camera(resolution=(SIZE, SIZE), **more):
    return dict({"uuid": 1, "position": [0, 0, 0], "rotation": [0, 0, 0, 1], "resolution": list(resolution)}, **more)


def box(z, uuid=10, name="box"):
    return {"uuid": uuid, "name": name, "instance_type": "primitive", "primitive_type": "box", "position": [0, 0, z]}


def write_scene(path, instances=(), cameras=(camera(),)):
    path.write_text(json.dumps({"version": 1, "instance_array": list(instances), "camera_array": list(cameras)}))
    return str(path)


def glb_whose_parser_throws():
    """A GLB whose buffer has no uri and a byte length of 0 over a BIN chunk: the
    glTF parser throws a range error on it instead of refusing it."""
    text = b'{"asset":{"version":"2.0"},"buffers":[{"byteLength":0}]}'
    text += b" " * (-len(text) % 4)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", 4, 0x004E4942) + b"\0" * 4
    return b"glTF" + struct.pack("<II", 2, 12 + len(body)) + body


@pytest.fixture
def renderer():
    with started_renderer(SIZE) as r:
        yield r


def test_malformed_files_of_a_scene_are_refused_in_one_line_each(renderer, tmp_path, capfd):
    (tmp_path / "throws.glb").write_bytes(glb_whose_parser_throws())
    (tmp_path / "garbage.obj").write_bytes(bytes((i * 97 + 13) & 0xFF for i in range(512)))
    (tmp_path / "empty.obj").write_bytes(b"")
    meshes = [{"uuid": 20 + i, "name": name, "instance_type": "mesh", "uri": name}
              for i, name in enumerate(["throws.glb", "garbage.obj", "empty.obj"])]
    path = write_scene(tmp_path / "scene.json", meshes + [box(-3)],
                       [camera((-64, 64.5), spp=-5)])
    captured_lines(capfd)
    # The scene loads with what could be read: no exception reaches Python.
    assert renderer.load_scene_from_file(path) is True
    lines = captured_lines(capfd)
    directory = str(tmp_path)
    for expected in [
        f"[WARNING][ASSETDB] OBJ file holds no faces: {directory}/garbage.obj",
        f"[WARNING][ASSETDB] OBJ file holds no faces: {directory}/empty.obj",
        f"[WARNING][SceneAssetImporter] camera_array element 0 of {path}: \"resolution\" cannot be [-64, 64.5]; "
        "the default 256 x 256 is kept.",
        f"[WARNING][SceneAssetImporter] camera_array element 0 of {path}: \"spp\" cannot be -5; the default 1 is "
        "kept.",
    ]:
        assert expected in lines
    glb = [line for line in lines if "TinyGLTF" in line]
    assert len(glb) == 1 and glb[0].startswith("[WARNING][ASSETDB] TinyGLTF: Malformed file (")
    assert glb[0].endswith(f"): {directory}/throws.glb")
    assert renderer.unload_scene() is True


def test_a_second_scene_load_says_why_it_is_refused(renderer, tmp_path, capfd):
    path = write_scene(tmp_path / "scene.json", [box(-3)])
    assert renderer.load_scene_from_file(path) is True
    captured_lines(capfd)
    assert renderer.load_scene_from_file(path) is False
    assert captured_lines(capfd) == [
        f"[ERROR][GPUBridge] load_scene_from_file: A scene is already loaded: call unload_scene first ({path})."
    ]


def test_a_camera_without_pixels_gives_no_frame(renderer, tmp_path, capfd):
    path = write_scene(tmp_path / "scene.json", [box(-3)], [camera((0, 0))])
    assert renderer.load_scene_from_file(path) is True
    assert renderer.allocate_scene_buffers(kr.BridgeUpdateDesc()) is True
    captured_lines(capfd)
    # Not a (0, 0, 3) tensor: nothing, and why.
    assert renderer.render_frame(0) is None
    assert captured_lines(capfd) == [
        "[ERROR][GPUBridge] render_frame: Camera 0 has a resolution of 0 x 0: there is nothing to render."
    ]


def reference(uuid, name):
    ref = kr.SceneReference()
    ref.targetUUID = uuid
    ref.nodeName = name
    return ref


def test_descriptions_that_do_not_fit_the_scene_are_refused(renderer, tmp_path, capfd):
    sheet = {"uuid": 30, "name": "sheet", "instance_type": "dynamic_mesh", "num_vertices": 3, "num_triangles": 1}
    path = write_scene(tmp_path / "scene.json", [box(-3), sheet])
    assert renderer.load_scene_from_file(path) is True
    cases = [
        # (deformable objects, vertices, triangles, references, the line)
        (2, 6, 2, [reference(30, "sheet"), reference(30, "sheet")],
         "allocate_scene_buffers: 2 deformable objects but the scene has 1 dynamic meshes."),
        (1, 3, 1, [reference(10, "box")],
         "allocate_scene_buffers: Deformable object 0 (reference 0) names an instance that is not a dynamic mesh."),
        (1, 3, 5, [reference(30, "sheet")],
         "allocate_scene_buffers: The deformable objects have 3 vertices and 1 triangles, the description gives 3 "
         "and 5."),
    ]
    for objects, vertices, triangles, references, line in cases:
        desc = kr.BridgeUpdateDesc()
        desc.numDeformObjects = objects
        desc.numDeformVertices = vertices
        desc.numDeformTriangles = triangles
        desc.reference_resize(len(references))
        for slot, ref in enumerate(references):
            desc.set_reference(slot, ref)
        captured_lines(capfd)
        assert renderer.allocate_scene_buffers(desc) is False, line
        assert captured_lines(capfd) == ["[ERROR][GPUBridge] " + line]
    desc = kr.BridgeUpdateDesc()
    desc.numDeformObjects, desc.numDeformVertices, desc.numDeformTriangles = 1, 3, 1
    desc.reference_resize(1)
    desc.set_reference(0, reference(30, "sheet"))
    assert renderer.allocate_scene_buffers(desc) is True


def test_a_pointer_the_device_refuses_is_named_with_the_bytes_it_could_not_read(renderer, tmp_path, capfd):
    # Every array of a frame's update, one at a time at an address nothing is
    # mapped at: one line names the field, the address and the byte range.
    sheet = {"uuid": 30, "name": "sheet", "instance_type": "dynamic_mesh", "num_vertices": 3, "num_triangles": 1}
    assert renderer.load_scene_from_file(write_scene(tmp_path / "scene.json", [box(-3), sheet])) is True
    desc = kr.BridgeUpdateDesc()
    desc.numRigidGeom, desc.numCameras = 1, 1
    desc.numDeformObjects, desc.numDeformVertices, desc.numDeformTriangles = 1, 3, 1
    desc.reference_resize(2)
    desc.set_reference(0, reference(10, "box"))
    desc.set_reference(1, reference(30, "sheet"))
    assert renderer.allocate_scene_buffers(desc) is True
    arrays = {  # field: the array it points at
        "rigidGeomPosPtr": np.zeros((1, 3), np.float32),
        "rigidGeomRotPtr": np.array([[0, 0, 0, 1]], np.float32),
        "camPosPtr": np.zeros((1, 3), np.float32),
        "camRotPtr": np.array([[0, 0, 0, 1]], np.float32),
        "deformVertexPosPtr": np.eye(3, dtype=np.float32),
        "deformVertexUVsPtr": np.zeros((3, 2), np.float32),
        "deformTriangleIndicesPtr": np.array([[0, 1, 2]], np.uint32),
    }
    unmapped = 0x1000
    for refused in arrays:
        data = kr.BridgeUpdateData()
        data.numRigidGeom, data.numCameras = 1, 1
        data.numDeformObjects, data.numDeformVertices, data.numDeformTriangles = 1, 3, 1
        for field, array in arrays.items():
            setattr(data, field, unmapped if field == refused else array.ctypes.data)
        captured_lines(capfd)
        assert renderer.update_scene_buffers(data) is False, refused
        size = arrays[refused].nbytes
        assert [line for line in captured_lines(capfd) if line.startswith("[ERROR][GPUBridge]")] == [
            f"[ERROR][GPUBridge] update_scene: {refused} = 0x1000: bytes 0x1000 to {unmapped + size:#x} "
            f"({size} bytes) could not be read."
        ]
    # With every address readable the update goes through without a word.
    for field, array in arrays.items():
        setattr(data, field, array.ctypes.data)
    assert renderer.update_scene_buffers(data) is True
    assert captured_lines(capfd) == []


def hit_z(renderer):
    position = sdk.float3()
    assert renderer.trace_ray(sdk.float3(0, 0, 0), sdk.float3(0, 0, -1), sdk.float2(0, 100), position,
                              kr.SceneReference()) is True
    return position.z


@pytest.mark.parametrize("instances", [[{"uuid": 3, "name": "gone", "instance_type": "mesh", "uri": "gone.glb"}],
                                       []], ids=["mesh_not_loaded", "no_instance"])
def test_a_scene_with_nothing_to_draw_answers_queries_with_a_miss_in_no_line(renderer, tmp_path, capfd, instances):
    """Its only instance names a mesh that does not load, or it has none: rays and
    pixels miss as they miss elsewhere (the core assertion "i < mSize" once came
    first)."""
    assert renderer.load_scene_from_file(write_scene(tmp_path / "scene.json", instances)) is True
    captured_lines(capfd)
    big = (3.4028234663852886e38,) * 3
    for query in (lambda p, r: renderer.trace_ray(sdk.float3(0, 0, 5), sdk.float3(0, 0, -1), sdk.float2(0, 100), p, r),
                  lambda p, r: renderer.pick_pixel(0, sdk.uint2(SIZE // 2, SIZE // 2), p, r),
                  lambda p, r: renderer.pick_pixel(kr.kMainCameraIndex, sdk.uint2(0, 0), p, r)):
        position, ref = sdk.float3(1, 2, 3), reference(5, "kept")
        assert query(position, ref) is False
        assert tuple(position) == big
        assert (ref.targetUUID, ref.nodeName) == (2**64 - 1, "")
    assert captured_lines(capfd) == []


def test_a_scene_that_includes_itself_is_let_go_and_reloads_as_edited(renderer, tmp_path, capfd):
    path = tmp_path / "loop.json"
    myself = {"uuid": 40, "name": "again", "instance_type": "subscene", "uri": "loop.json"}
    write_scene(path, [box(-3), myself])
    captured_lines(capfd)
    assert renderer.load_scene_from_file(str(path)) is True
    assert [line for line in captured_lines(capfd) if "includes itself" in line] == [
        f"[WARNING][ASSETDB] Scene {path} includes itself through the sub-scene {tmp_path}/loop.json: the "
        "sub-scene is left out."
    ]
    assert hit_z(renderer) == pytest.approx(-2.5, abs=1e-3)
    assert renderer.unload_scene() is True
    # Edited and loaded again: the new scene, not the one the first load kept.
    write_scene(path, [box(-6), myself])
    assert renderer.load_scene_from_file(str(path)) is True
    assert hit_z(renderer) == pytest.approx(-5.5, abs=1e-3)
    assert renderer.unload_scene() is True


# What every child below starts with; SMALL starts quickly (forward frames up
# to SIZE x SIZE).
CHILD_PREAMBLE = f"""
import gc, sys, threading
import kiv_py_sdk as sdk
import kiv_py_renderer as kr
SMALL = kr.BridgeStartupParams()
SMALL.maxViewportWidth = SMALL.maxViewportHeight = {SIZE}
SMALL.renderMode = kr.ERenderMode.Forward
"""


def run_renderer_child(code, timeout=120):
    result = run_python(CHILD_PREAMBLE + code, timeout=timeout)
    assert result.returncode == 0, result.stderr
    return result


def test_a_started_renderer_that_python_collects_is_shut_down():
    result = run_renderer_child(
        """
r = kr.KivRenderer()
r.startup(SMALL)
del r
# Everything went: a new renderer starts, and its shut-down finds nothing left over.
r = kr.KivRenderer()
r.startup(SMALL)
r.shutdown()
print("OK")
"""
    )
    assert result.stdout.splitlines()[-1] == "OK"
    # The collected renderer went down as shutdown() takes it down: no service
    # brought up twice, nothing leaked.
    assert not [line for line in log_lines(result.stdout) if "ASSERT_FAILURE" in line]


TAKE_OVER = "[WARNING][KivRenderer] The thread that started the renderer has ended; this thread carries on with it."


def test_a_renderer_whose_thread_ended_is_taken_over_by_the_next_thread(tmp_path):
    # The thread's end is known the moment join() returns, whenever its own
    # last clean-up runs: the call right after the join is never refused. A
    # thread that receives the ended thread's id is not taken for it: it takes
    # the renderer over with scratch allocators of its own, which the scene's
    # acceleration structures need (the ray hits the box).
    scene = write_scene(tmp_path / "scene.json", [box(-3)])
    result = run_renderer_child(
        f"""
held, out = [], []

def start():
    r = kr.KivRenderer()
    r.startup(SMALL)
    held.append(r)

for _ in range(6):
    t = threading.Thread(target=start)
    t.start(); t.join()
    r = held.pop()
    out.append((r.update(), r.unload_scene()))
    r.shutdown()
print("chain", out == [(True, False)] * 6)

def trace():
    r = held.pop()
    position = sdk.float3()
    hit = r.load_scene_from_file({scene!r}) and r.trace_ray(
        sdk.float3(0, 0, 0), sdk.float3(0, 0, -1), sdk.float2(0, 100), position, kr.SceneReference())
    print("hit", hit, round(position.z, 3))
    r.shutdown()

a = threading.Thread(target=start)
a.start(); a.join()
b = threading.Thread(target=trace)
b.start(); b.join()

r = kr.KivRenderer()
r.startup(SMALL)
del r  # collected on the thread that started it: shut down
r = kr.KivRenderer()
r.startup(SMALL)
r.shutdown()
print("OK")
"""
    )
    out = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert out == ["chain True", "hit True -2.5", "OK"]
    lines = log_lines(result.stdout)
    assert lines.count(TAKE_OVER) == 7
    assert not [line for line in lines if "ASSERT_FAILURE" in line]


FORKED = ("this process was forked from one whose renderer was started, and the renderer cannot run without the "
          "driver threads that fork() left behind: start renderers after forking, or use the 'spawn' start method "
          "of multiprocessing.")


def test_a_forked_child_refuses_every_call_at_once_and_the_parent_keeps_working(tmp_path):
    # The child has none of the driver's threads: a call that went on would wait
    # for them for ever. It is refused in one line; collecting the renderer and
    # leaving the interpreter do not wait either. The parent renders and traces
    # as before.
    scene = write_scene(tmp_path / "scene.json", [box(-3)])
    result = run_renderer_child(
        f"""
import os
r = kr.KivRenderer()
r.startup(SMALL)
r.load_scene_from_file({scene!r})
r.allocate_scene_buffers(kr.BridgeUpdateDesc())

def hit_z():
    position = sdk.float3()
    r.trace_ray(sdk.float3(0, 0, 0), sdk.float3(0, 0, -1), sdk.float2(0, 100), position, kr.SceneReference())
    return round(position.z, 3)

print("parent before", r.update(), r.render_frame(kr.kMainCameraIndex), hit_z(), flush=True)
calls = [
    ("startup", lambda: kr.KivRenderer().startup(SMALL)),
    ("load_scene_from_file", lambda: r.load_scene_from_file({scene!r})),
    ("update_scene", r.update_scene),
    ("unload_scene", r.unload_scene),
    ("allocate_scene_buffers", lambda: r.allocate_scene_buffers(kr.BridgeUpdateDesc())),
    ("update_scene_buffers", lambda: r.update_scene_buffers(kr.BridgeUpdateData())),
    ("set_deform_entity_active_triangles", lambda: r.set_deform_entity_active_triangles(0, 1)),
    ("update", r.update),
    ("render_frame", lambda: r.render_frame(0)),
    ("trace_ray", lambda: r.trace_ray(sdk.float3(), sdk.float3(0, 0, -1), sdk.float2(0, 9), sdk.float3(),
                                      kr.SceneReference())),
    ("pick_pixel", lambda: r.pick_pixel(0, sdk.uint2(0, 0), sdk.float3(), kr.SceneReference())),
    ("set_env_map", lambda: r.set_env_map(0)),
    ("shutdown", r.shutdown),
]
pid = os.fork()
if pid == 0:
    for name, call in calls:
        try:
            call()
        except RuntimeError as e:
            print("child", e, flush=True)
        else:
            print("child ran", name, flush=True)
    del r, calls
    gc.collect()
    print("child collected", flush=True)
    sys.exit(0)  # the interpreter's exit, with its clean-up
print("child status", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
print("parent after", r.update(), r.render_frame(kr.kMainCameraIndex), hit_z())
r.shutdown()
"""
    )
    out = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    names = ["startup", "load_scene_from_file", "update_scene", "unload_scene", "allocate_scene_buffers",
             "update_scene_buffers", "set_deform_entity_active_triangles", "update", "render_frame", "trace_ray",
             "pick_pixel", "set_env_map", "shutdown"]
    assert out == ["parent before True None -2.5"] + [f"child KivRenderer.{name}: {FORKED}" for name in names] + [
        "child collected", "child status 0", "parent after True None -2.5"]
    assert not [line for line in log_lines(result.stdout) if "ASSERT_FAILURE" in line]


def test_a_fork_pool_refuses_the_renderer_in_its_workers():
    # A multiprocessing pool of forked workers (the kind PyTorch data loaders
    # use): each worker's call fails at once, the pool ends, the parent goes on.
    result = run_renderer_child(
        """
import multiprocessing
r = kr.KivRenderer()
r.startup(SMALL)

def work(i):
    try:
        r.render_frame(kr.kMainCameraIndex)
    except RuntimeError as e:
        return str(e)
    return "rendered"

with multiprocessing.get_context("fork").Pool(2) as pool:
    print(set(pool.map(work, range(4))))
print("parent", r.update())
r.shutdown()
"""
    )
    out = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert out == [repr({f"KivRenderer.render_frame: {FORKED}"}), "parent True"]


def test_a_renderer_collected_on_another_thread_is_shut_down_by_the_next_startup():
    result = run_renderer_child(
        """
box = [kr.KivRenderer()]
box[0].startup(SMALL)

def drop():
    box.pop()  # the last reference goes on this thread
    gc.collect()

t = threading.Thread(target=drop)
t.start(); t.join()

def start_here():
    try:
        kr.KivRenderer().startup(SMALL)
    except RuntimeError as e:
        print("other thread ->", e)

t = threading.Thread(target=start_here)
t.start(); t.join()
r = kr.KivRenderer()
r.startup(SMALL)  # shuts the collected one down first
r.shutdown()
print("OK")
"""
    )
    out = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert out == [
        "other thread -> KivRenderer.startup: a renderer collected without shutdown() is still started on another "
        "thread: it is shut down by the next startup() on that thread, or on any thread once that one has ended.",
        "OK",
    ]
    lines = log_lines(result.stdout)
    assert lines.count("[WARNING][KivRenderer] A started renderer was collected on another thread than its own: it "
                       "is shut down by the next startup().") == 1
    assert not [line for line in lines if "ASSERT_FAILURE" in line]
