"""What small scene files cost to load: a glTF file of a few hundred bytes that
declares millions of vertices, a dynamic mesh larger than the device binds, and
dynamic meshes that the device binds one by one but not together, load with what
they really make; a load that runs out of memory fails with an
error and never ends the process. Each load runs in a child interpreter, whose
peak memory and address space are its own.
"""

import base64
import json
import struct

import pytest

from conftest import START_RENDERER, log_lines, run_python

MB = 1 << 20


def write_scene(directory, instance):
    """A scene of one instance and a camera."""
    path = directory / "scene.json"
    path.write_text(json.dumps({"version": 1, "instance_array": [instance],
                                "camera_array": [{"uuid": 1, "resolution": [16, 16]}]}))
    return path


def data_uri(data):
    return "data:application/octet-stream;base64," + base64.b64encode(data).decode()


def sparse_zeros_gltf(directory):
    """A glTF file whose POSITION accessor has 4,194,303 elements, no buffer view
    and one sparse value, drawn by the 8 primitives of one mesh."""
    data = struct.pack("<I3f", 0, 1, 2, 3)
    gltf = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": len(data), "uri": data_uri(data)}],
            "bufferViews": [{"buffer": 0, "byteLength": 4}, {"buffer": 0, "byteOffset": 4, "byteLength": 12}],
            "accessors": [{"componentType": 5126, "count": 4194303, "type": "VEC3",
                           "sparse": {"count": 1, "indices": {"bufferView": 0, "componentType": 5125},
                                      "values": {"bufferView": 1}}}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}] * 8}]}
    (directory / "sparse.gltf").write_text(json.dumps(gltf))
    return write_scene(directory, {"instance_type": "mesh", "uri": "sparse.gltf", "uuid": 2})


def fanned_nodes_gltf(directory):
    """A glTF file of one triangle, a mesh of 60 primitives, and nodes that fan
    out 20 ways 4 levels deep (160,000 paths to the mesh)."""
    data = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    gltf = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": 36, "uri": data_uri(data)}],
            "bufferViews": [{"buffer": 0, "byteLength": 36}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}] * 60}],
            "nodes": [{"children": [level] * 20} for level in range(1, 5)] + [{"mesh": 0}],
            "scenes": [{"nodes": [0]}]}
    (directory / "fan.gltf").write_text(json.dumps(gltf))
    return write_scene(directory, {"instance_type": "mesh", "uri": "fan.gltf", "uuid": 2})


def huge_dynamic_mesh(directory):
    return write_scene(directory, {"instance_type": "dynamic_mesh", "num_vertices": 16777216,
                                   "num_triangles": 16777216, "name": "cloth", "uuid": 3})


LOAD_AND_MEASURE = """
import resource, sys
""" + START_RENDERER + """
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
ok = r.load_scene_from_file(sys.argv[1])
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
sys.stdout.flush()
print("load", ok, "grew", grown // 1024, "MB", flush=True)
r.shutdown()
"""


@pytest.mark.parametrize("make, line", [
    (sparse_zeros_gltf, None),
    (huge_dynamic_mesh, "[WARNING][Scene Instance] Instance 'cloth' of {scene} is left out: its dynamic mesh of "
                        "16777216 vertices and 16777216 triangles is larger than the device's buffers hold "
                        "(2796160 vertices, 4194304 triangles)."),
], ids=["sparse accessor of implied zeros", "dynamic mesh past the device"])
def test_a_small_file_loads_with_what_it_really_makes(tmp_path, make, line):
    scene = make(tmp_path)
    result = run_python(LOAD_AND_MEASURE.replace("sys.argv[1]", repr(str(scene))), timeout=300)
    assert result.returncode == 0, result.stderr
    out = result.stdout.splitlines()
    verdict = [l for l in out if l.startswith("load ")]
    assert verdict and verdict[0].startswith("load True"), result.stdout
    assert int(verdict[0].split()[3]) < 100, result.stdout
    lines = [l for l in log_lines(result.stdout) if "CUDA API" not in l and "missing normals" not in l]
    assert lines == ([line.format(scene=scene)] if line else []), result.stdout


def test_dynamic_meshes_that_fit_one_by_one_are_bounded_across_the_scene(tmp_path):
    # Four dynamic meshes, each as large as the device binds alone (2,796,160
    # vertices, 4,194,304 triangles at 128 MiB): the first fills the buffers
    # they share, the others are left out before anything is made for them,
    # one line each, and no buffer of the scene passes the device's range.
    meshes = [{"instance_type": "dynamic_mesh", "num_vertices": 2796160, "num_triangles": 4194304,
               "name": "cloth%d" % i, "uuid": i} for i in range(1, 5)]
    scene = tmp_path / "scene.json"
    scene.write_text(json.dumps({"version": 1, "instance_array": meshes,
                                 "camera_array": [{"uuid": 9, "resolution": [16, 16]}]}))
    result = run_python(LOAD_AND_MEASURE.replace("sys.argv[1]", repr(str(scene))), timeout=300)
    assert result.returncode == 0, result.stderr
    verdict = [l for l in result.stdout.splitlines() if l.startswith("load ")]
    assert verdict and verdict[0].startswith("load True"), result.stdout
    # The first mesh's own buffers (about 1 GB on the way to the GPU), not four times them.
    assert int(verdict[0].split()[3]) < 1500, result.stdout
    lines = [l for l in log_lines(result.stdout) if "CUDA API" not in l]
    assert lines == ["[WARNING][Scene Instance] Instance 'cloth%d' of %s is left out: with its dynamic mesh of "
                     "2796160 vertices and 4194304 triangles, the scene's geometry would take 268435456 bytes of "
                     "one buffer, more than the device's buffers hold (134217728 bytes)." % (i, scene)
                     for i in (2, 3, 4)], result.stdout


SWEEP = """
import resource, sys
""" + START_RENDERER + """
def address_space():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

for margin in MARGINS:
    limit = address_space() + margin * (1 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    ok = r.load_scene_from_file(sys.argv[1])
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    sys.stdout.flush()
    print("margin", margin, "load", ok, flush=True)
    if ok:
        r.unload_scene()
r.shutdown()
print("done", flush=True)
"""


def test_a_load_that_runs_out_of_memory_fails_and_the_renderer_goes_on(tmp_path):
    # The node instances build what the device's buffers hold (about 800 MB on
    # the way to the GPU): with the address space the process has, plus a
    # margin, the load runs out at one step or another of the import, the
    # uploads and the acceleration structures, and fails there with its line;
    # with room enough it loads.
    scene = fanned_nodes_gltf(tmp_path)
    margins = [320, 400, 480, 560, 640, 720, 800, 4096]
    code = SWEEP.replace("MARGINS", repr(margins)).replace("sys.argv[1]", repr(str(scene)))
    result = run_python(code, timeout=600)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    out = result.stdout.splitlines()
    assert out[-1] == "done"
    loads = [l for l in out if l.startswith("margin ")]
    assert [l.split()[1] for l in loads] == [str(m) for m in margins]
    assert loads[-1].endswith("load True")
    # A step that ran out on the way to the GPU says so.
    failed = [l for l in loads if l.endswith("load False")]
    assert failed, result.stdout
    assert "[ERROR][Renderer] set_scene: The scene did not reach the GPU: the GPU ran out of memory." in out
    assert not any("leak" in l.lower() for l in out), result.stdout
