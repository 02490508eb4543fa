"""Frame rate of the forward mode, returned as a torch tensor, next to a minimal
raw-Vulkan rasteriser of the same triangles measured in the same run.

The engine is measured the way a user drives it: kiv_py_renderer's KivRenderer
started in the forward mode, `update()` and `render_frame(camera)` per frame,
each frame a (height, width, 3) uint8 tensor. Every case runs in a process of
its own. The baseline (kiv_bench_frame, built beside the C++ tests) draws the
triangles, instances, camera and light the engine built from the same scene
file with raw Vulkan calls on the same device: depth test, one directional
light, the image read back to host memory every frame. A ratio above 1 means
the engine is the faster one.

Cases: the demo scene (examples/author_scene.py) at 640x480 and 128x128, with
16 cameras of 128x128 and with one camera of 512x512 (the same pixels), at
640x480 again with every material anisotropic (0.8) and under an HDR
environment map without and with a parallax box,
10, 100 and 1000 instances of a 16k-triangle mesh at 640x480, a robot-like
mesh with 0.8% long sliver triangles (generated here) at 640x480 with the sun's
shadows on and off, 40,000 small quads side by side at 640x480 under a sun
without shadows, transparent (alpha 0.5) and opaque, and at 320x240 without
anti-aliasing unless MSAA 4x is named: 200 boxes, one or all of them
transparent or none (with sun shadows, and opaque without them; opaque with
MSAA 4x, with and without shadows), and 100 glTF tori of 4608 triangles whose
texture's alpha never reaches 1 beside a factor of alpha 1, "BLEND" and
"OPAQUE", without anti-aliasing and with MSAA 4x ("--cases boxes,tori" runs
these). The profiler's split of a frame (the demo at 640x480, each figure
the median over the frames) closes the report. Beside the wall time of a round
each case gives its CPU time (all threads of the process, the driver's
included), which other processes on a shared machine do not lengthen.

Usage (bench/frame/run.sh builds what it needs and runs this):
    PYTHONPATH=build/py311/python .venv/py311/bin/python bench/frame/bench_frame.py \
        [--native build/main/bench/frame/kiv_bench_frame] [--images DIR] [--quick]
        [--before-modules OTHER_BUILD/python] [--cases NAME,NAME]
"""

import argparse
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "examples"))

DEMO_CAMERA = ((0.0, 1.5, 6.0), (0.0872, 0.0, 0.0, 0.9962))  # examples/author_scene.py
MESH_TRIANGLES = 16384


# Scenes ---------------------------------------------------------------------

def quat_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz)


def axis_angle(axis, degrees):
    s = math.sin(math.radians(degrees) / 2)
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(math.radians(degrees) / 2))


def ring_camera(index, count, radius=6.0, height=1.5):
    """A camera on a ring around the demo scene, looking 10 degrees down at it;
    camera 0 is the demo's own. The record holds the inverse of the camera's
    turn in the world."""
    theta = 360.0 * index / count
    position = (radius * math.sin(math.radians(theta)), height, radius * math.cos(math.radians(theta)))
    return position, quat_mul(axis_angle((1, 0, 0), 10.0), axis_angle((0, 1, 0), -theta))


def set_cameras(sdk, scene, cameras, width, height):
    scene.camera_resize(len(cameras))
    for index, (position, rotation) in enumerate(cameras):
        camera = scene.get_camera(index)
        camera.uuid = sdk.generate_uuid()
        camera.position = sdk.float3(*position)
        camera.rotation = sdk.quaternion(*rotation)
        camera.resolution = sdk.uint2(width, height)
        camera.antiAliasing = sdk.EAntiAliasing.SMAA
        scene.set_camera(index, camera)


def add_sun(sdk, scene):
    scene.light_resize(1)
    sun = scene.get_light(0)
    sun.uuid = sdk.generate_uuid()
    sun.type = sdk.ELightType.Directional
    sun.directional_direction = sdk.float3(-0.3, -1, -0.4)
    sun.intensity = 3.0
    sun.unit = sdk.ELightUnit.Lux
    scene.set_light(0, sun)


def demo_scene(sdk, directory, name, width, height, cameras, anisotropy=None):
    """The demo scene as examples/author_scene.py writes it, with the given
    cameras at the given size; with an anisotropy, every instance's material
    has that anisotropy."""
    import author_scene
    base = os.path.join(directory, "demo_base.json")
    if not os.path.exists(base):
        author_scene.author(base)
    scene = sdk.SceneAsset()
    assert sdk.import_scene_file(base, scene), base
    set_cameras(sdk, scene, cameras, width, height)
    if anisotropy is not None:
        for index in range(scene.instance_size()):
            inst = scene.get_instance(index)
            inst.matOverride.anisotropy = anisotropy
            inst.matOverride.features = sdk.EMaterialFeatures.Anisotropy
            inst.matOverride.set_properties(sdk.EMaterialProperty.Anisotropy)
            inst.matOverride.set_properties(sdk.EMaterialProperty.Features)
            scene.set_instance(index, inst)
    path = os.path.join(directory, name)
    sdk.export_scene_file(path, scene)
    return path


def write_sky_hdr(path, width=256, height=128):
    """A lat-long HDR image (flat RGBE scanlines): a blue gradient over a grey
    ground with a small bright sun."""
    sun = (0.4, 0.8, 0.3)
    norm = math.sqrt(sum(c * c for c in sun))
    sun = tuple(c / norm for c in sun)
    pixels = bytearray()
    for j in range(height):
        latitude = math.pi / 2 - math.pi * (j + 0.5) / height
        for i in range(width):
            phi = 2 * math.pi * (i + 0.5) / width - math.pi
            d = (math.cos(latitude) * math.cos(phi), math.sin(latitude), math.cos(latitude) * math.sin(phi))
            up = max(d[1], 0.0)
            rgb = [0.5 - 0.3 * up, 0.6 - 0.2 * up, 0.8] if d[1] >= 0 else [0.3, 0.28, 0.25]
            if sum(a * b for a, b in zip(d, sun)) > 0.995:
                rgb = [40.0, 38.0, 34.0]
            peak = max(rgb)
            mantissa, exponent = math.frexp(peak)
            scale = mantissa * 256.0 / peak
            pixels += bytes([int(c * scale) for c in rgb] + [exponent + 128])
    with open(path, "wb") as f:
        f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (height, width) + bytes(pixels))


def demo_sky_scene(sdk, directory, name, width, height, box):
    """The demo scene at 640x480 under an environment map, as seen from the
    capture point or (box) from inside a parallax box around the scene."""
    path = demo_scene(sdk, directory, name, width, height, [DEMO_CAMERA])
    hdr = os.path.join(directory, "sky.hdr")
    if not os.path.exists(hdr):
        write_sky_hdr(hdr)
    scene = sdk.SceneAsset()
    assert sdk.import_scene_file(path, scene), path
    scene.env_map_resize(1)
    env = scene.get_env_map(0)
    env.uuid = sdk.generate_uuid()
    env.texture = "sky.hdr"
    if box:
        env.parallax = sdk.EEnvMapParallax.Box
        env.parallax_box_extent = sdk.float3(12, 5, 12)
        env.parallax_box_capture_origin = sdk.float3(0, -2.5, 0)
        env.parallax_box_world_position = sdk.float3(0, 4, 0)
    scene.set_env_map(0, env)
    sdk.export_scene_file(path, scene)
    return path


def write_torus(path, rings=128, sides=64, major=1.0, minor=0.35):
    """A torus of rings x sides quads: 2 x 128 x 64 = 16384 triangles."""
    lines = []
    for i in range(rings):
        u = 2 * math.pi * i / rings
        for j in range(sides):
            v = 2 * math.pi * j / sides
            n = (math.cos(u) * math.cos(v), math.sin(v), math.sin(u) * math.cos(v))
            lines.append("v %.6f %.6f %.6f" % ((major + minor * math.cos(v)) * math.cos(u), minor * math.sin(v),
                                              (major + minor * math.cos(v)) * math.sin(u)))
            lines.append("vn %.6f %.6f %.6f" % n)
    for i in range(rings):
        for j in range(sides):
            a = i * sides + j + 1
            b = ((i + 1) % rings) * sides + j + 1
            c = ((i + 1) % rings) * sides + (j + 1) % sides + 1
            d = i * sides + (j + 1) % sides + 1
            lines.append("f %d//%d %d//%d %d//%d" % (a, a, c, c, b, b))
            lines.append("f %d//%d %d//%d %d//%d" % (a, a, d, d, c, c))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def grid_scene(sdk, count, spacing, width, height, fill):
    """count instances in a grid of the frame's shape, `spacing` apart, facing a
    camera on +z that sees them all, under the sun; fill(inst, index, x, y, hue)
    makes instance `index` at (x, y), hue running from 0 to 1 over the grid."""
    cols = max(1, math.ceil(math.sqrt(count * width / height)))
    rows = math.ceil(count / cols)
    scene = sdk.SceneAsset()
    scene.instance_resize(count)
    for index in range(count):
        inst = scene.get_instance(index)
        x = (index % cols - (cols - 1) / 2) * spacing
        y = ((rows - 1) / 2 - index // cols) * spacing
        fill(inst, index, x, y, index / max(count, 1))
        scene.set_instance(index, inst)
    half_height = max(rows * spacing / 2, cols * spacing / 2 * height / width) + spacing
    distance = half_height / math.tan(math.radians(30))
    set_cameras(sdk, scene, [((0.0, 0.0, distance), (0.0, 0.0, 0.0, 1.0))], width, height)
    add_sun(sdk, scene)
    return scene


def instances_scene(sdk, directory, count, width, height):
    """count tori in a grid facing the camera, each turned 60 degrees to show its
    ring, all in view."""
    mesh = os.path.join(directory, "torus.obj")
    if not os.path.exists(mesh):
        write_torus(mesh)
    turn = axis_angle((1, 0, 0), 60.0)

    def torus(inst, index, x, y, hue):
        inst.uuid = 1000 + index
        inst.name = "torus%d" % index
        inst.type = sdk.EInstanceType.Mesh
        inst.mesh_uri = "torus.obj"
        inst.position = sdk.float3(x, y, 0.0)
        inst.rotation = sdk.quaternion(*turn)
        inst.matOverride.albedoColor = sdk.float4(0.3 + 0.6 * hue, 0.5, 0.9 - 0.6 * hue, 1.0)
        inst.matOverride.set_properties(sdk.EMaterialProperty.AlbedoColor)

    scene = grid_scene(sdk, count, 2.5, width, height, torus)
    path = os.path.join(directory, "instances_%d.json" % count)
    sdk.export_scene_file(path, scene)
    return path


def quads_scene(sdk, directory, count, transparent, width, height):
    """count small quads (plane primitives, one meshlet each) side by side in a
    grid facing the camera, each at its own depth, lit by a sun without
    shadows: of alpha 0.5 when transparent, else opaque. What the transparent
    frame costs beyond the opaque one is their ordering and blending."""
    spacing = 0.1
    face = axis_angle((1, 0, 0), 90.0)

    def quad(inst, index, x, y, hue):
        inst.uuid = 3000 + index
        inst.name = "quad%d" % index
        inst.type = sdk.EInstanceType.Primitive
        inst.primitive_type = sdk.EPrimitiveType.Plane
        inst.position = sdk.float3(x, y, -((index * 7919) % 97) * 0.01)
        inst.rotation = sdk.quaternion(*face)
        inst.scale = sdk.float3(0.8 * spacing, 1, 0.8 * spacing)
        inst.matOverride.albedoColor = sdk.float4(0.3 + 0.6 * hue, 0.5, 0.9 - 0.6 * hue, 0.5 if transparent else 1.0)
        inst.matOverride.set_properties(sdk.EMaterialProperty.AlbedoColor)
        if transparent:
            inst.matOverride.opacity = sdk.EMaterialOpacity.Transparent
            inst.matOverride.set_properties(sdk.EMaterialProperty.Opacity)

    scene = grid_scene(sdk, count, spacing, width, height, quad)
    sun = scene.get_light(0)
    sun.shadow = False
    scene.set_light(0, sun)
    path = os.path.join(directory, "quads_%d_%s.json" % (count, "transparent" if transparent else "opaque"))
    sdk.export_scene_file(path, scene)
    return path


def write_sliver_robot(path, parts=48, rings=24, sides=32, sliver_share=0.008, seed=7):
    """A robot-like mesh: `parts` cylinders (links) of rings x sides quads spread
    over a 4 x 2 x 2 box, with about `sliver_share` of its triangles long slivers
    between links far apart (each spanning more than 30% of the mesh's diagonal),
    as CAD exports of robots have them. The slivers share vertices with the links
    and stand among their faces in the file, so that they fall into the links'
    meshlets. Returns (triangles, slivers, shortest sliver span / diagonal)."""
    import random
    rng = random.Random(seed)
    positions, normals, faces = [], [], []
    centres = []
    for p in range(parts):
        centre = (rng.uniform(-2.0, 2.0), rng.uniform(0.3, 2.3), rng.uniform(-1.0, 1.0))
        radius, half = rng.uniform(0.05, 0.12), rng.uniform(0.1, 0.25)
        axis = rng.randrange(3)
        centres.append(centre)
        base = len(positions)
        for i in range(rings + 1):
            h = -half + 2 * half * i / rings
            for j in range(sides):
                a = 2 * math.pi * j / sides
                local = [radius * math.cos(a), radius * math.sin(a), h]
                normal = [math.cos(a), math.sin(a), 0.0]
                order = [(0, 1, 2), (1, 2, 0), (2, 0, 1)][axis]
                positions.append(tuple(centre[k] + local[order[k]] for k in range(3)))
                normals.append(tuple(normal[order[k]] for k in range(3)))
        part_faces = []
        for i in range(rings):
            for j in range(sides):
                a = base + i * sides + j
                b = base + i * sides + (j + 1) % sides
                c = base + (i + 1) * sides + (j + 1) % sides
                d = base + (i + 1) * sides + j
                part_faces += [(a, b, c), (a, c, d)]
        faces.append(part_faces)
    lo = [min(v[k] for v in positions) for k in range(3)]
    hi = [max(v[k] for v in positions) for k in range(3)]
    diagonal = math.sqrt(sum((hi[k] - lo[k]) ** 2 for k in range(3)))
    total = sum(len(f) for f in faces)
    count = int(round(total * sliver_share / (1 - sliver_share)))
    per_part = rings * sides + sides
    slivers, shortest = [], float("inf")
    while len(slivers) < count:
        p, q = rng.randrange(parts), rng.randrange(parts)
        a = p * per_part + rng.randrange(per_part)
        j = rng.randrange(rings * sides)
        b, c = q * per_part + j, q * per_part + j + (1 if j % sides != sides - 1 else 1 - sides)
        span = max(math.dist(positions[a], positions[b]), math.dist(positions[a], positions[c]))
        if span < 0.3 * diagonal:
            continue
        shortest = min(shortest, span / diagonal)
        slivers.append((p, (a, b, c)))
    # Each sliver follows a random face of the link it starts from.
    for p, tri in slivers:
        faces[p].insert(rng.randrange(len(faces[p]) + 1), tri)
    lines = ["v %.6f %.6f %.6f" % v for v in positions] + ["vn %.6f %.6f %.6f" % n for n in normals]
    for part_faces in faces:
        for tri in part_faces:
            lines.append("f " + " ".join("%d//%d" % (v + 1, v + 1) for v in tri))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return total + len(slivers), len(slivers), shortest


def sliver_scene(sdk, directory, shadow, width, height):
    """The sliver robot standing over a floor, seen from the front, under a sun
    that casts shadows or not."""
    mesh = os.path.join(directory, "sliver_robot.obj")
    if not os.path.exists(mesh):
        triangles, slivers, shortest = write_sliver_robot(mesh)
        print("sliver robot: %d triangles, %d slivers (%.1f%%), each spanning at least %.0f%% of the diagonal" %
              (triangles, slivers, 100.0 * slivers / triangles, 100.0 * shortest))
    scene = sdk.SceneAsset()
    scene.instance_resize(2)
    floor = scene.get_instance(0)
    floor.uuid, floor.name = 2000, "floor"
    floor.type = sdk.EInstanceType.Primitive
    floor.primitive_type = sdk.EPrimitiveType.Plane
    floor.scale = sdk.float3(12, 1, 12)
    scene.set_instance(0, floor)
    robot = scene.get_instance(1)
    robot.uuid, robot.name = 2001, "robot"
    robot.type = sdk.EInstanceType.Mesh
    robot.mesh_uri = "sliver_robot.obj"
    scene.set_instance(1, robot)
    set_cameras(sdk, scene, [((0.0, 1.6, 4.2), axis_angle((1, 0, 0), 10.0))], width, height)
    add_sun(sdk, scene)
    sun = scene.get_light(0)
    sun.shadow = shadow
    scene.set_light(0, sun)
    path = os.path.join(directory, "sliver_%s.json" % ("shadow" if shadow else "no_shadow"))
    sdk.export_scene_file(path, scene)
    return path


def set_anti_aliasing(path, text):
    """Sets every camera of a scene file to an anti-aliasing mode by its text
    in the file ("none", "msaa_4x", ...): the SDK's enumeration offers the
    post-process modes only."""
    with open(path) as f:
        scene = json.load(f)
    for camera in scene.get("camera_array", []):
        camera["anti_aliasing"] = text
    with open(path, "w") as f:
        json.dump(scene, f, indent=1)


def boxes_scene(sdk, directory, count, transparent, msaa, shadow, width=320, height=240):
    """count boxes (box primitives, turned to show three faces) in a grid
    facing the camera under a sun, without anti-aliasing or with MSAA 4x:
    `transparent` names the boxes of alpha 0.5 ("all", "one": the middle one,
    or "none"). A frame with a few transparent boxes should cost about what
    the same frame with them opaque costs."""
    turn = quat_mul(axis_angle((1, 0, 0), 25.0), axis_angle((0, 1, 0), 35.0))

    def box(inst, index, x, y, hue):
        clear = transparent == "all" or (transparent == "one" and index == count // 2)
        inst.uuid = 4000 + index
        inst.name = "box%d" % index
        inst.type = sdk.EInstanceType.Primitive
        inst.primitive_type = sdk.EPrimitiveType.Box
        inst.position = sdk.float3(x, y, 0.0)
        inst.rotation = sdk.quaternion(*turn)
        inst.scale = sdk.float3(0.8, 0.8, 0.8)
        inst.matOverride.albedoColor = sdk.float4(0.3 + 0.6 * hue, 0.5, 0.9 - 0.6 * hue, 0.5 if clear else 1.0)
        inst.matOverride.set_properties(sdk.EMaterialProperty.AlbedoColor)
        if clear:
            inst.matOverride.opacity = sdk.EMaterialOpacity.Transparent
            inst.matOverride.set_properties(sdk.EMaterialProperty.Opacity)

    scene = grid_scene(sdk, count, 1.5, width, height, box)
    sun = scene.get_light(0)
    sun.shadow = shadow
    scene.set_light(0, sun)
    path = os.path.join(directory, "boxes_%d_%s_%s_%s.json" % (count, transparent, "msaa4x" if msaa else "no_aa",
                                                              "shadow" if shadow else "no_shadow"))
    sdk.export_scene_file(path, scene)
    set_anti_aliasing(path, "msaa_4x" if msaa else "none")
    return path


def write_alpha_texture(path, size=64, low=0.3, high=0.8):
    """An RGBA PNG: a colour checker whose alpha runs from `low` to `high`
    across it (never 1)."""
    rows = b""
    for y in range(size):
        row = bytearray(b"\0")
        for x in range(size):
            check = ((x // 8) + (y // 8)) % 2
            alpha = low + (high - low) * x / (size - 1)
            row += bytes([230 if check else 60, 180, 60 if check else 230, int(round(255 * alpha))])
        rows += bytes(row)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_textured_torus_gltf(path, texture, alpha_mode, rings=48, sides=48, major=1.0, minor=0.35):
    """A glTF torus of rings x sides quads (2 x 48 x 48 = 4608 triangles) with
    uvs, its material's base colour the texture times a factor of alpha 1 (as
    exporters write it), in the given alpha mode ("BLEND" or "OPAQUE")."""
    import base64
    positions, normals, uvs, indices = [], [], [], []
    for i in range(rings + 1):
        u = 2 * math.pi * i / rings
        for j in range(sides + 1):
            v = 2 * math.pi * j / sides
            positions += [(major + minor * math.cos(v)) * math.cos(u), minor * math.sin(v),
                          (major + minor * math.cos(v)) * math.sin(u)]
            normals += [math.cos(u) * math.cos(v), math.sin(v), math.sin(u) * math.cos(v)]
            uvs += [4.0 * i / rings, j / sides]
    for i in range(rings):
        for j in range(sides):
            a, b = i * (sides + 1) + j, (i + 1) * (sides + 1) + j
            indices += [a, b + 1, b, a, a + 1, b + 1]
    vertices = len(positions) // 3
    blobs = [struct.pack("<%df" % len(positions), *positions), struct.pack("<%df" % len(normals), *normals),
             struct.pack("<%df" % len(uvs), *uvs), struct.pack("<%dI" % len(indices), *indices)]
    data, views, offset = b"", [], 0
    for blob in blobs:
        views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(blob)})
        data += blob
        offset += len(blob)
    lo = [min(positions[k::3]) for k in range(3)]
    hi = [max(positions[k::3]) for k in range(3)]
    gltf = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": len(data),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode()}],
        "bufferViews": views,
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": vertices, "type": "VEC3", "min": lo, "max": hi},
            {"bufferView": 1, "componentType": 5126, "count": vertices, "type": "VEC3"},
            {"bufferView": 2, "componentType": 5126, "count": vertices, "type": "VEC2"},
            {"bufferView": 3, "componentType": 5125, "count": len(indices), "type": "SCALAR"}],
        "images": [{"uri": texture}],
        "samplers": [{}],
        "textures": [{"source": 0, "sampler": 0}],
        "materials": [{"name": "torus_" + alpha_mode.lower(), "alphaMode": alpha_mode,
                       "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1], "baseColorTexture": {"index": 0},
                                                "metallicFactor": 0, "roughnessFactor": 0.5}}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2}, "indices": 3,
                                    "material": 0}]}],
        "nodes": [{"mesh": 0}],
        "scenes": [{"nodes": [0]}],
        "scene": 0,
    }
    with open(path, "w") as f:
        json.dump(gltf, f)


def blend_meshes_scene(sdk, directory, count, blend, msaa, width=320, height=240):
    """count glTF tori of 4608 triangles in a grid facing the camera under a
    sun, textured with an alpha that never reaches 1 beside a factor of alpha
    1: "BLEND" (transparent) or the same meshes "OPAQUE"; without
    anti-aliasing or with MSAA 4x."""
    texture = os.path.join(directory, "alpha_ramp.png")
    if not os.path.exists(texture):
        write_alpha_texture(texture)
    mode = "BLEND" if blend else "OPAQUE"
    mesh = "torus_%s.gltf" % mode.lower()
    if not os.path.exists(os.path.join(directory, mesh)):
        write_textured_torus_gltf(os.path.join(directory, mesh), "alpha_ramp.png", mode)
    turn = axis_angle((1, 0, 0), 60.0)

    def torus(inst, index, x, y, hue):
        inst.uuid = 5000 + index
        inst.name = "torus%d" % index
        inst.type = sdk.EInstanceType.Mesh
        inst.mesh_uri = mesh
        inst.position = sdk.float3(x, y, 0.0)
        inst.rotation = sdk.quaternion(*turn)

    scene = grid_scene(sdk, count, 2.5, width, height, torus)
    path = os.path.join(directory, "tori_%d_%s_%s.json" % (count, mode.lower(), "msaa4x" if msaa else "no_aa"))
    sdk.export_scene_file(path, scene)
    set_anti_aliasing(path, "msaa_4x" if msaa else "none")
    return path


# Images ---------------------------------------------------------------------

def png_bytes(width, height, rgb):
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def ppm_to_png(ppm, png):
    with open(ppm, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"\n255\n")
    width, height = (int(v) for v in header.split()[1:3])
    with open(png, "wb") as f:
        f.write(png_bytes(width, height, rest[:width * height * 3]))


# The engine through the module (one case per process) -------------------------

def engine_case(args):
    """Runs in its own process: start-up, the scene, frames; prints one JSON line."""
    import torch
    import kiv_py_renderer as kr

    case = json.loads(args.engine_case)
    params = kr.BridgeStartupParams()
    params.maxViewportWidth, params.maxViewportHeight = case["width"], case["height"]
    params.renderMode = kr.ERenderMode.Forward
    renderer = kr.KivRenderer()
    start = time.perf_counter()
    renderer.startup(params)
    startup = time.perf_counter() - start
    cameras = range(case["cameras"])
    try:
        assert renderer.load_scene_from_file(case["scene"]), "the scene did not load"
        assert renderer.allocate_scene_buffers(kr.BridgeUpdateDesc())
        start = time.perf_counter()
        renderer.update()
        first = renderer.render_frame(0)
        first_frame = time.perf_counter() - start
        assert isinstance(first, torch.Tensor), "no frame"
        if case.get("image"):
            with open(case["image"], "wb") as f:
                f.write(png_bytes(first.shape[1], first.shape[0], first.contiguous().numpy().tobytes()))
        times, cpu_times = [], []
        deadline = time.perf_counter() + case["seconds"]
        while len(times) < case["min_rounds"] or (time.perf_counter() < deadline and len(times) < 1000):
            start, start_cpu = time.perf_counter(), time.process_time()
            renderer.update()
            frames = [renderer.render_frame(c) for c in cameras]
            times.append(time.perf_counter() - start)
            cpu_times.append(time.process_time() - start_cpu)
            assert all(isinstance(f, torch.Tensor) for f in frames)
        times.sort()
        cpu_times.sort()
        result = {"round_s": times[len(times) // 2], "round_cpu_s": cpu_times[len(cpu_times) // 2],
                  "rounds": len(times), "startup_s": startup, "first_frame_s": first_frame,
                  "threads": torch.get_num_threads()}
    finally:
        renderer.shutdown()
    print(json.dumps(result))


def run_engine(scene, width, height, cameras, seconds, min_rounds, image=None, modules=None):
    case = {"scene": scene, "width": width, "height": height, "cameras": cameras, "seconds": seconds,
            "min_rounds": min_rounds, "image": image}
    env = dict(os.environ)
    if modules:
        env["PYTHONPATH"] = modules
    out = subprocess.run([sys.executable, __file__, "--engine-case", json.dumps(case)], capture_output=True,
                         text=True, check=False, env=env)
    lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
    if out.returncode != 0 or not lines:
        sys.exit("engine case failed (%s):\n%s\n%s" % (scene, out.stdout[-2000:], out.stderr[-2000:]))
    return json.loads(lines[-1])


def run_native(native, scene, width, height, frames, engine_frames, images=None, name=None):
    command = [native, scene, str(width), str(height), "--frames", str(frames), "--engine-frames",
               str(engine_frames)]
    if images:
        command += ["--baseline-image", os.path.join(images, name + "_baseline.ppm"), "--engine-image",
                    os.path.join(images, name + "_engine_native.ppm")]
    out = subprocess.run(command, capture_output=True, text=True, check=False)
    lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
    if out.returncode != 0 or not lines:
        sys.exit("native case failed (%s):\n%s\n%s" % (scene, out.stdout[-2000:], out.stderr[-2000:]))
    result = json.loads(lines[-1])
    if images:
        for kind in ("baseline", "engine_native"):
            ppm = os.path.join(images, "%s_%s.ppm" % (name, kind))
            if os.path.exists(ppm):
                ppm_to_png(ppm, ppm[:-4] + ".png")
                os.remove(ppm)
    return result


# The report -----------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--native", default=os.path.join(ROOT, "build", "main", "bench", "frame", "kiv_bench_frame"))
    parser.add_argument("--images", help="directory for the first frame of each case and its baseline (PNG)")
    parser.add_argument("--quick", action="store_true", help="fewer frames (a smoke run)")
    parser.add_argument("--before-modules", help="another build's module directory (an earlier engine), measured "
                        "case by case beside this one")
    parser.add_argument("--cases", help="only the cases whose names contain one of these (comma-separated)")
    parser.add_argument("--engine-case", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.engine_case:
        engine_case(args)
        return

    import kiv_py_sdk as sdk
    seconds, min_rounds, frames = (0.5, 3, 5) if args.quick else (3.0, 10, 30)
    if args.images:
        os.makedirs(args.images, exist_ok=True)
    print("frame benchmark: %d cores, load average %.1f %.1f %.1f" % ((os.cpu_count(),) + os.getloadavg()))
    with tempfile.TemporaryDirectory(prefix="kiv-bench-frame-") as directory:
        sdk.startup()
        try:
            ring16 = [ring_camera(i, 16) for i in range(16)]
            scenes = {
                "demo 640x480": (demo_scene(sdk, directory, "demo_640.json", 640, 480, [DEMO_CAMERA]), 640, 480, 1),
                "demo 128x128": (demo_scene(sdk, directory, "demo_128.json", 128, 128, [DEMO_CAMERA]), 128, 128, 1),
                "demo 16 x 128x128": (demo_scene(sdk, directory, "demo_16x128.json", 128, 128, ring16), 128, 128, 16),
                "demo 512x512": (demo_scene(sdk, directory, "demo_512.json", 512, 512, [DEMO_CAMERA]), 512, 512, 1),
                "demo 640x480, aniso": (demo_scene(sdk, directory, "demo_640_aniso.json", 640, 480, [DEMO_CAMERA],
                                                   anisotropy=0.8), 640, 480, 1),
                "demo, sky map": (demo_sky_scene(sdk, directory, "demo_sky.json", 640, 480, False), 640, 480, 1),
                "demo, sky map in box": (demo_sky_scene(sdk, directory, "demo_box.json", 640, 480, True), 640, 480, 1),
            }
            for n in (10, 100, 1000):
                scenes["%d x 16k triangles" % n] = (instances_scene(sdk, directory, n, 640, 480), 640, 480, 1)
            scenes["slivers, shadows"] = (sliver_scene(sdk, directory, True, 640, 480), 640, 480, 1)
            scenes["slivers, no shadows"] = (sliver_scene(sdk, directory, False, 640, 480), 640, 480, 1)
            for transparent in (True, False):
                scenes["40000 quads, %s" % ("transparent" if transparent else "opaque")] = (
                    quads_scene(sdk, directory, 40000, transparent, 640, 480), 640, 480, 1)
            # Transparent surfaces beside opaque ones, and the cost of MSAA and
            # shadows on opaque ones: 320x240, without anti-aliasing unless
            # "msaa4x" is named.
            for name, (transparent, msaa, shadow) in {
                    "boxes 1 of 200 transparent": ("one", False, True),
                    "boxes 200 opaque": ("none", False, True),
                    "boxes 200 transparent": ("all", False, True),
                    "boxes 200 opaque, no shadows": ("none", False, False),
                    "boxes 200 opaque, msaa4x": ("none", True, True),
                    "boxes 200 opaque, msaa4x, no shadows": ("none", True, False)}.items():
                scenes[name] = (boxes_scene(sdk, directory, 200, transparent, msaa, shadow), 320, 240, 1)
            for blend in (True, False):
                for msaa in (False, True):
                    name = "tori 100 %s%s" % ("blend" if blend else "opaque", ", msaa4x" if msaa else "")
                    scenes[name] = (blend_meshes_scene(sdk, directory, 100, blend, msaa), 320, 240, 1)
        finally:
            sdk.shutdown()
        if args.cases:
            wanted = [c.strip() for c in args.cases.split(",") if c.strip()]
            scenes = {name: v for name, v in scenes.items() if any(w in name for w in wanted)}

        rows, befores = {}, {}
        for name, (scene, width, height, cameras) in scenes.items():
            heavy = name.startswith("1000") or name.startswith("40000")
            slug = name.replace(" ", "_").replace("x", "x")
            image = os.path.join(args.images, slug + "_engine.png") if args.images else None
            rounds = 3 if heavy else min_rounds
            before = None
            if args.before_modules:
                before = run_engine(scene, width, height, cameras, seconds, rounds, modules=args.before_modules)
            engine = run_engine(scene, width, height, cameras, seconds, rounds, image)
            native = run_native(args.native, scene, width, height, 3 if heavy else frames,
                                3 if heavy else frames, args.images, slug)
            rows[name] = (engine, native, cameras)
            befores[name] = before
            print("  measured %-36s engine %.2f ms per round, %.2f ms CPU%s, baseline %.2f ms per frame" %
                  (name, 1e3 * engine["round_s"], 1e3 * engine["round_cpu_s"],
                   " (before: %.2f, %.2f ms CPU)" % (1e3 * before["round_s"], 1e3 * before["round_cpu_s"])
                   if before else "", 1e3 / native["baseline_fps"]),
                  flush=True)

    device = next(iter(rows.values()))[1]["device"]
    print()
    print("device: %s; torch threads: %d; load average now %.1f" %
          (device, next(iter(rows.values()))[0]["threads"], os.getloadavg()[0]))
    print()
    print("%-36s %12s %12s %12s %7s %8s" % ("case", "engine", "native", "baseline", "ratio", "target"))
    targets = {"demo 640x480": 0.7, "demo 128x128": 0.5, "1000 x 16k triangles": 0.7}
    for name, (engine, native, cameras) in rows.items():
        camera_fps = cameras / engine["round_s"]
        ratio = camera_fps / native["baseline_fps"]
        unit = "cam-fps" if cameras > 1 else "fps"
        target = targets.get(name)
        print("%-36s %8.1f %-3s %8.1f fps %8.1f fps %7.2f %8s" %
              (name, camera_fps, unit, native["engine_native_fps"], native["baseline_fps"], ratio,
               (">= %.1f" % target) if target else ""))
    print("  (engine: render_frame returning a tensor, through the module; native: the same frames through")
    print("   the GPU bridge from C++, no Python; baseline: raw Vulkan, same triangles, size and device)")
    if args.before_modules:
        print()
        print("before (%s) and now, through the module:" % args.before_modules)
        for name, (engine, native, cameras) in rows.items():
            before = befores[name]
            print("  %-36s %8.1f -> %8.1f %-7s ratio to baseline %.2f -> %.2f, start-up %4.0f -> %4.0f ms, "
                  "first frame %5.0f -> %5.0f ms" %
                  (name, cameras / before["round_s"], cameras / engine["round_s"],
                   "cam-fps" if cameras > 1 else "fps", cameras / before["round_s"] / native["baseline_fps"],
                   cameras / engine["round_s"] / native["baseline_fps"], 1e3 * before["startup_s"],
                   1e3 * engine["startup_s"], 1e3 * before["first_frame_s"], 1e3 * engine["first_frame_s"]))
        print("CPU time of a round, before and now:")
        for name, (engine, native, cameras) in rows.items():
            before = befores[name]
            print("  %-36s %9.2f -> %9.2f ms, %.2f times" %
                  (name, 1e3 * before["round_cpu_s"], 1e3 * engine["round_cpu_s"],
                   engine["round_cpu_s"] / before["round_cpu_s"]))
        if "demo 16 x 128x128" in rows and "demo 512x512" in rows:
            b16, b512 = befores["demo 16 x 128x128"]["round_s"], befores["demo 512x512"]["round_s"]
            print("  16 x 128x128 vs 512x512: %.2f -> %.2f times" %
                  (b16 / b512, rows["demo 16 x 128x128"][0]["round_s"] / rows["demo 512x512"][0]["round_s"]))
        if "slivers, shadows" in rows and "slivers, no shadows" in rows:
            bs, bp = befores["slivers, shadows"]["round_s"], befores["slivers, no shadows"]["round_s"]
            print("  slivers, shadows vs no shadows: %.2f -> %.2f times" %
                  (bs / bp, rows["slivers, shadows"][0]["round_s"] / rows["slivers, no shadows"][0]["round_s"]))
    print()
    print("triangle throughput (forward mode vs baseline, millions of triangles per second):")
    for name, (engine, native, cameras) in rows.items():
        if "16k" not in name:
            continue
        tris = native["triangles"]
        engine_rate = tris / engine["round_s"] / 1e6
        base_rate = tris * native["baseline_fps"] / 1e6
        print("  %-36s %9d triangles  engine %7.2f  baseline %7.2f  ratio %.2f%s" %
              (name, tris, engine_rate, base_rate, engine_rate / base_rate,
               "  (target >= 0.7)" if name.startswith("1000") else ""))
    print()
    if "demo 16 x 128x128" in rows and "demo 512x512" in rows:
        sixteen = rows["demo 16 x 128x128"][0]["round_s"]
        one = rows["demo 512x512"][0]["round_s"]
        print("16 cameras of 128x128 vs one 512x512 frame (same pixels): %.1f ms vs %.1f ms, %.2f times "
              "(target <= 3)" % (1e3 * sixteen, 1e3 * one, sixteen / one))
    if "slivers, shadows" in rows and "slivers, no shadows" in rows:
        shadows, plain = rows["slivers, shadows"][0]["round_s"], rows["slivers, no shadows"][0]["round_s"]
        print("robot with long sliver triangles, 640x480, sun shadows on vs off: %.1f ms vs %.1f ms, %.2f times "
              "(target <= 2)" % (1e3 * shadows, 1e3 * plain, shadows / plain))
    if "40000 quads, transparent" in rows and "40000 quads, opaque" in rows:
        clear, solid = rows["40000 quads, transparent"][0], rows["40000 quads, opaque"][0]
        print("40000 quads, 640x480, transparent vs opaque: %.1f ms vs %.1f ms, %.2f times; CPU %.1f ms vs %.1f ms, "
              "%.2f times (target: about 1)" %
              (1e3 * clear["round_s"], 1e3 * solid["round_s"], clear["round_s"] / solid["round_s"],
               1e3 * clear["round_cpu_s"], 1e3 * solid["round_cpu_s"], clear["round_cpu_s"] / solid["round_cpu_s"]))
    for clear, solid, target in (("boxes 1 of 200 transparent", "boxes 200 opaque", "<= 1.1"),
                                 ("tori 100 blend", "tori 100 opaque", "<= 1.6"),
                                 ("tori 100 blend, msaa4x", "tori 100 opaque, msaa4x", "<= 2")):
        if clear in rows and solid in rows:
            a, b = rows[clear][0], rows[solid][0]
            print("%s vs %s: %.1f ms vs %.1f ms, %.2f times; CPU %.1f ms vs %.1f ms, %.2f times (target %s)" %
                  (clear, solid, 1e3 * a["round_s"], 1e3 * b["round_s"], a["round_s"] / b["round_s"],
                   1e3 * a["round_cpu_s"], 1e3 * b["round_cpu_s"], a["round_cpu_s"] / b["round_cpu_s"], target))
    print()
    print("start-up and first frame (engine, through the module):")
    for name, (engine, native, cameras) in rows.items():
        print("  %-36s start-up %6.0f ms   first frame %6.0f ms" %
              (name, 1e3 * engine["startup_s"], 1e3 * engine["first_frame_s"]))
    print()
    if "demo 640x480" not in rows:
        return
    native = rows["demo 640x480"][1]
    print("profiler split of a frame (demo 640x480, forward, native path; each the median over the frames):")
    print("  CPU phases (us): " + ", ".join("%s %d" % kv for kv in native["phases_us"].items()))
    print("  GPU stages (us): " + ", ".join("%s %d" % kv for kv in native["stages_us"].items()))


if __name__ == "__main__":
    main()
