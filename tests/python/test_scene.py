"""SceneAsset arrays, animation tracks, and scene and camera-profile files authored
in Python, exported, imported again and compared."""

import json
import math
import os
import pathlib

import pytest

import kiv_py_sdk as sdk
from conftest import f32, flush_c_stdout, log_lines, path_forms, run_python

ALL_ONES = 2**64 - 1
FRESH_SCENE_REPR = (
    "SceneAsset(version=4294967295, rootFolder=, instanceArray.size=0, lightArray.size=0, cameraArray.size=0, "
    "envMapArray.size=0, animationArray.size=0)"
)

FAMILIES = [
    ("instance", sdk.InstanceAsset),
    ("light", sdk.LightAsset),
    ("camera", sdk.CameraAsset),
    ("env_map", sdk.EnvironmentMapAsset),
    ("animation", None),  # no constructor: a track comes out of a scene
    ("light_field", sdk.LightFieldAsset),
]


def test_fresh_scene(started):
    scene = sdk.SceneAsset()
    assert repr(scene) == FRESH_SCENE_REPR
    assert (scene.version, scene.rootFolder) == (4294967295, "")
    for family, _ in FAMILIES:
        assert getattr(scene, f"{family}_size")() == 0


@pytest.mark.parametrize("family,cls", FAMILIES, ids=[f for f, _ in FAMILIES])
def test_array_access(started, family, cls):
    scene = sdk.SceneAsset()
    get, put = getattr(scene, f"get_{family}"), getattr(scene, f"set_{family}")
    resize, size = getattr(scene, f"{family}_resize"), getattr(scene, f"{family}_size")
    with pytest.raises(IndexError) as err:
        get(0)
    assert str(err.value) == "Index out of range"
    value = cls() if cls else None
    if cls:
        with pytest.raises(IndexError) as err:
            put(0, value)
        assert str(err.value) == "Index out of range"
    with pytest.raises(TypeError):
        get(-1)
    with pytest.raises(TypeError):
        resize(-1)
    with pytest.raises(TypeError):
        resize(2**32)
    # Text is refused like any other wrong type, never read as a number.
    for text in ("1", b"1", bytearray(b"1")):
        with pytest.raises(TypeError):
            resize(text)
        with pytest.raises(TypeError):
            get(text)
    assert size() == 0

    resize(size=5)
    assert size() == 5
    with pytest.raises(IndexError):
        get(5)
    # The getter copies: changing the copy leaves the scene as it was until set.
    element = get(index=1)
    element.uuid = 7
    assert get(1).uuid == ALL_ONES
    put(index=1, value=element)
    assert get(1).uuid == 7
    element.uuid = 8
    assert get(1).uuid == 7
    with pytest.raises(TypeError):
        put(1, sdk.float3())
    with pytest.raises(TypeError):
        put(1, None)

    # Shrinking keeps the first elements; growing again gives fresh defaults.
    resize(2)
    assert size() == 2 and get(1).uuid == 7
    resize(5)
    assert [get(i).uuid for i in range(5)] == [ALL_ONES, 7, ALL_ONES, ALL_ONES, ALL_ONES]


def test_grown_records_have_their_defaults(started):
    scene = sdk.SceneAsset()
    scene.instance_resize(3)
    inst = scene.get_instance(2)
    assert inst.type is sdk.EInstanceType.Mesh and inst.enabled
    assert tuple(inst.matOverride.albedoColor) == (1, 1, 1, 1) and inst.matOverride.cutOff == 0.5
    inst.type = sdk.EInstanceType.DynamicMesh
    assert (inst.dynamicMesh_numVertices, inst.dynamicMesh_numTriangles) == (0, 0)

    scene.light_resize(2)
    light = scene.get_light(1)
    with pytest.raises(ValueError):
        light.type
    light.type = sdk.ELightType.Spot
    assert tuple(light.spot_position) == (0, 1, 0)

    scene.camera_resize(1)
    cam = scene.get_camera(0)
    assert (tuple(cam.resolution), cam.nearPlane, cam.farPlane) == ((256, 256), f32(0.1), 100.0)

    scene.env_map_resize(1)
    env = scene.get_env_map(0)
    assert (env.multiplier, tuple(env.tint), env.parallax) == (1.0, (1, 1, 1), sdk.EEnvMapParallax.Off)

    scene.light_field_resize(1)
    field = scene.get_light_field(0)
    assert (field.type, tuple(field.rotation), tuple(field.scale)) == (
        sdk.ELightFieldType.GaussianField, (0, 0, 0, 1), (1, 1, 1))


def test_scene_properties_and_repr(started):
    scene = sdk.SceneAsset()
    scene.version = 1
    assert scene.version == 1
    for bad in (-1, 2**32, 1.0, "1", b"1"):
        with pytest.raises(TypeError):
            scene.version = bad
    scene.rootFolder = "assets"
    # Cut at the NUL it would name another folder.
    with pytest.raises(ValueError, match="^embedded null character in SceneAsset.rootFolder$"):
        scene.rootFolder = "other\0ignored"
    assert scene.rootFolder == "assets"
    scene.rootFolder = ""
    assert scene.rootFolder == ""
    scene.rootFolder = "data/robots"
    scene.light_field_resize(3)
    scene.instance_resize(2)
    assert repr(scene) == (
        "SceneAsset(version=1, rootFolder=data/robots, instanceArray.size=2, lightArray.size=0, "
        "cameraArray.size=0, envMapArray.size=0, animationArray.size=0)"
    )


def test_animation_tracks(started):
    scene = sdk.SceneAsset()
    scene.animation_resize(1)
    track = scene.get_animation(0)
    assert (track.frame_size(), track.uuid, track.targetUUID) == (0, ALL_ONES, ALL_ONES)
    with pytest.raises(ValueError) as err:
        track.type
    assert str(err.value) == "1 is not a valid EAnimationType."
    with pytest.raises(IndexError) as err:
        track.get_frame(0)
    assert str(err.value) == "Index out of range"
    track.type = 0
    assert track.type is sdk.EAnimationType.Transform
    with pytest.raises(TypeError):
        track.type = 1

    track.frame_resize(3)
    frames = [track.get_frame(i) for i in range(3)]
    assert [(f.timeStamp, tuple(f.transform_position), tuple(f.transform_rotation)) for f in frames] == [
        (0.0, (0, 0, 0), (0, 0, 0, 1))] * 3
    frame = track.get_frame(1)
    frame.timeStamp = 0.5
    pos = frame.transform_position
    pos.x = 4  # a copy: the frame is unchanged
    assert frame.transform_position.x == 0
    frame.transform_position = sdk.float3(1, 2, 3)
    assert track.get_frame(1).timeStamp == 0.0
    track.set_frame(1, frame)
    assert (track.get_frame(1).timeStamp, tuple(track.get_frame(1).transform_position)) == (0.5, (1, 2, 3))
    with pytest.raises(IndexError):
        track.set_frame(3, frame)
    with pytest.raises(TypeError):
        track.get_frame(-1)
    with pytest.raises(TypeError):
        track.set_frame(0, None)

    # The scene's track changes only when the copy is stored back.
    assert scene.get_animation(0).frame_size() == 0
    track.uuid, track.targetUUID = 11, 12
    scene.set_animation(0, track)
    stored = scene.get_animation(0)
    assert (stored.uuid, stored.targetUUID, stored.frame_size()) == (11, 12, 3)
    assert stored.get_frame(1).timeStamp == 0.5
    track.frame_resize(1)
    assert scene.get_animation(0).frame_size() == 3
    assert track.get_frame(0).timeStamp == 0.0

    # frameArray: the keyframes as a list of copies, and whole-list assignment.
    listed = stored.frameArray
    assert [f.timeStamp for f in listed] == [0.0, 0.5, 0.0]
    stored.frameArray = listed[1:]
    assert stored.frame_size() == 2 and stored.get_frame(0).timeStamp == 0.5
    with pytest.raises(TypeError):
        stored.frameArray = [1, 2]

    scene.animation_resize(0)
    assert scene.animation_size() == 0


# --- Files ----------------------------------------------------------------------

def unit(x, y, z, w):
    n = math.sqrt(x * x + y * y + z * z + w * w)
    return sdk.quaternion(x / n, y / n, z / n, w / n)


def author_scene():
    scene = sdk.SceneAsset()
    scene.rootFolder = "assets"
    scene.instance_resize(6)

    floor = scene.get_instance(0)
    floor.uuid = sdk.generate_uuid()
    floor.name = "floor"
    floor.type = sdk.EInstanceType.Primitive
    floor.primitive_type = sdk.EPrimitiveType.Plane
    floor.scale = sdk.float3(20, 1, 20)
    mat = floor.matOverride
    mat.albedoColor = sdk.float4(0.5, 0.5, 0.45, 0.75)
    mat.perceptualRoughness = 0.9
    mat.sampler = "aniso16_wrap"
    mat.albedoTexture = "textures/tiles.png"
    mat.uvScale = sdk.float2(8, 8)
    mat.opacity = sdk.EMaterialOpacity.Transparent
    mat.clipping = sdk.EMaterialClipping.On
    mat.sidedness = sdk.EMaterialSidedness.Double
    mat.normalMode = sdk.ENormalMode.Mirror
    mat.emission = sdk.float3(0.1, 0.2, 0.3)
    mat.metalness = 0.25
    mat.cutOff = 0.3
    mat.anisotropy = -0.5
    mat.features = sdk.EMaterialFeatures.Anisotropy
    mat.normalTexture = "textures/tiles_n.png"
    mat.armTexture = "textures/tiles_arm.png"
    mat.emissionTexture = "textures/tiles_e.png"
    for flag in sdk.EMaterialProperty:
        mat.set_properties(flag)
    scene.set_instance(0, floor)

    ball = scene.get_instance(1)
    ball.type = sdk.EInstanceType.Primitive
    ball.primitive_type = sdk.EPrimitiveType.Sphere
    ball.position = sdk.float3(0, 1, 0)
    ball.rotation = unit(0.1, 0.2, 0.3, 0.9)
    ball.smooth = True
    scene.set_instance(1, ball)

    robot = scene.get_instance(2)
    robot.mesh_uri = "meshes/robot.glb"
    robot.convertAxis = True
    robot.matOverride.metalness = 0.8
    robot.matOverride.set_properties(sdk.EMaterialProperty.Metalness)
    scene.set_instance(2, robot)

    cloth = scene.get_instance(3)
    cloth.type = sdk.EInstanceType.DynamicMesh
    cloth.dynamicMesh_numVertices = 1024
    cloth.dynamicMesh_numTriangles = 2000
    cloth.dynamicMesh_dynamicConnectivity = True
    scene.set_instance(3, cloth)

    room = scene.get_instance(4)
    room.type = sdk.EInstanceType.SubScene
    room.subscene_uri = "scenes/room.json"
    scene.set_instance(4, room)

    box = scene.get_instance(5)
    box.type = sdk.EInstanceType.Primitive
    box.primitive_type = sdk.EPrimitiveType.Box
    scene.set_instance(5, box)

    scene.camera_resize(2)
    cam = scene.get_camera(0)
    cam.uuid = sdk.generate_uuid()
    cam.position = sdk.float3(0, 2, 8)
    cam.rotation = unit(-0.1, 0, 0, 1)
    cam.resolution = sdk.uint2(1280, 720)
    cam.nearPlane, cam.farPlane, cam.spp, cam.denoise = 0.05, 500, 16, True
    cam.antiAliasing = sdk.EAntiAliasing.SMAA
    cam.cameraProfileURI = "profiles/wide.json"
    scene.set_camera(0, cam)

    scene.light_resize(5)
    kinds = [sdk.ELightType.Directional, sdk.ELightType.Point, sdk.ELightType.Spot, sdk.ELightType.Area]
    for i, kind in enumerate(kinds):
        light = scene.get_light(i)
        light.type = kind
        light.color = sdk.float3(1, 0.9, 0.8)
        light.intensity = 3.5 + i
        light.unit = sdk.ELightUnit(i)
        light.shadow = i % 2 == 0
        scene.set_light(i, light)
    sun = scene.get_light(0)
    sun.directional_direction = sdk.float3(0, -1, 0)
    scene.set_light(0, sun)
    bulb = scene.get_light(1)
    bulb.point_position, bulb.point_range = sdk.float3(1, 3, 1), 12
    scene.set_light(1, bulb)
    spot = scene.get_light(2)
    spot.spot_position, spot.spot_direction = sdk.float3(0, 4, 0), sdk.float3(0, -1, 0)
    spot.spot_range, spot.spot_innerAngle, spot.spot_outerAngle = 20, 15, 30
    scene.set_light(2, spot)
    panel = scene.get_light(3)
    panel.area_position, panel.area_rotation, panel.area_range = sdk.float3(0, 5, 0), unit(1, 0, 0, 1), 8
    scene.set_light(3, panel)
    # Light 4 keeps its default: no kind, written without a type and skipped on reading.

    scene.env_map_resize(1)
    env = scene.get_env_map(0)
    env.uuid, env.rotation, env.multiplier = 5, 1.25, 0.5
    env.tint = sdk.float3(1, 0.5, 0.25)
    env.layout = sdk.EEnvMapLayout.HorizontalCross
    env.texture = "hdri/sky.hdr"
    env.parallax = sdk.EEnvMapParallax.Box
    env.parallax_box_extent = sdk.float3(10, 4, 10)
    env.parallax_box_capture_origin = sdk.float3(0, 1.5, 0)
    env.parallax_box_world_position = sdk.float3(2, 0, 2)
    scene.set_env_map(0, env)

    scene.animation_resize(1)
    track = scene.get_animation(0)
    track.uuid, track.targetUUID, track.type = 21, floor.uuid, sdk.EAnimationType.Transform
    track.frame_resize(2)
    frame = track.get_frame(1)
    frame.timeStamp = 1.5
    frame.transform_position = sdk.float3(0, 0.5, 0)
    frame.transform_rotation = unit(0, 1, 0, 1)
    track.set_frame(1, frame)
    scene.set_animation(0, track)

    scene.light_field_resize(1)
    field = scene.get_light_field(0)
    field.uuid, field.type, field.uri = 31, sdk.ELightFieldType.SparseGrid, "fields/room.vdb"
    field.position, field.rotation = sdk.float3(1, 2, 3), unit(0, 0, 1, 1)
    field.scale, field.tint = sdk.float3(2, 2, 2), sdk.float3(0.9, 1, 1)
    scene.set_light_field(0, field)
    return scene


def snapshot(value):
    """Every property of a record, recursively, as plain Python values."""
    if isinstance(value, (sdk.float2, sdk.float3, sdk.float4, sdk.uint2, sdk.uint3, sdk.uint4)):
        return tuple(value)
    if isinstance(value, sdk.quaternion):
        # The reader normalises rotations in single precision.
        return tuple(round(c, 5) for c in value)
    if isinstance(value, list):
        return [snapshot(v) for v in value]
    if isinstance(value, sdk.MaterialAsset):
        out = {n: snapshot(getattr(value, n)) for n in dir(type(value))
               if isinstance(getattr(type(value), n), property)}
        out["bits"] = [p.name for p in sdk.EMaterialProperty if value.has_properties(p)]
        return out
    if type(value).__module__ == "kiv_py_sdk" and not isinstance(value, __import__("enum").Enum):
        out = {}
        for name in dir(type(value)):
            if isinstance(getattr(type(value), name), property):
                try:
                    out[name] = snapshot(getattr(value, name))
                except (RuntimeError, ValueError) as e:
                    out[name] = type(e).__name__
        return out
    return value


def scene_snapshot(scene):
    out = {"version": scene.version, "rootFolder": scene.rootFolder}
    for family, _ in FAMILIES:
        items = [getattr(scene, f"get_{family}")(i) for i in range(getattr(scene, f"{family}_size")())]
        out[family] = [snapshot(x) for x in items]
        if family == "animation":
            out["frames"] = [[snapshot(t.get_frame(i)) for i in range(t.frame_size())] for t in items]
    return out


def test_scene_file_round_trip(started, tmp_path):
    scene = author_scene()
    path = tmp_path / "scene.json"
    assert sdk.export_scene_file(str(path), scene) is None

    text = path.read_text()
    doc = json.loads(text)
    assert list(doc) == ["version", "asset_root_path", "instance_array", "camera_array", "light_array",
                         "environment_map_array", "animation_array", "light_field_array"]
    assert text.startswith('{\n    "version": 1,')  # the pretty layout

    loaded = sdk.SceneAsset()
    assert sdk.import_scene_file(path=str(path), scene=loaded) is True
    expected = scene_snapshot(scene)
    got = scene_snapshot(loaded)
    # What the format does not carry: the light without a kind is skipped, the
    # version becomes 1, an area light's shape is not stored.
    expected["version"] = 1
    expected["light"] = expected["light"][:4]
    assert got == expected


def test_import_adds_to_the_scene_and_reports_failures(started, tmp_path, capfd):
    path = tmp_path / "one.json"
    scene = sdk.SceneAsset()
    scene.camera_resize(1)
    sdk.export_scene_file(str(path), scene)
    assert sdk.import_scene_file(str(path), scene)
    assert scene.camera_size() == 2  # the reader appends to what is there

    target = sdk.SceneAsset()
    assert sdk.import_scene_file(str(tmp_path / "missing.json"), target) is False
    (tmp_path / "bad.json").write_text('{"version": 2}')
    assert sdk.import_scene_file(str(tmp_path / "bad.json"), target) is False
    (tmp_path / "broken.json").write_bytes(b'{"instance_array": [\xff')
    assert sdk.import_scene_file(str(tmp_path / "broken.json"), target) is False
    (tmp_path / "empty.json").write_bytes(b"")
    assert sdk.import_scene_file(str(tmp_path / "empty.json"), target) is False
    assert sdk.import_scene_file(str(tmp_path), target) is False
    assert repr(target) == FRESH_SCENE_REPR
    flush_c_stdout()
    lines = log_lines(capfd.readouterr().out)
    # A file that cannot be read is one line naming it and the reason.
    missing = [line for line in lines if "missing.json" in line]
    assert missing == ['[ERROR][Kiv Python SDK] Kiv Python SDK: Could not read the scene file "'
                       + str(tmp_path / "missing.json") + '" (No such file or directory).']
    assert ('[ERROR][Kiv Python SDK] Kiv Python SDK: Could not read the scene file "'
            + str(tmp_path / "empty.json") + '" (the file is empty).') in lines
    assert any(str(tmp_path) + '" (' in line and "directory" in line.lower() for line in lines), lines
    assert not any("The document is empty." in line for line in lines)
    # A version the reader does not know is the reason, and says so.
    assert ('[ERROR][SceneAsset] parse_scene_json: ' + str(tmp_path / "bad.json")
            + ': "version" is 2, not 1: this reader knows version 1 only; the scene is not read.') in lines
    assert len(lines) == 5, lines  # and the broken file's parse line

    with pytest.raises(TypeError):
        sdk.import_scene_file(bytearray(bytes(path)), target)  # as open(), no mutable bytes
    with pytest.raises(TypeError):
        sdk.import_scene_file(str(path), None)
    with pytest.raises(TypeError):
        sdk.export_scene_file(None, target)


def test_camera_profile_file_round_trip(started, tmp_path):
    profile = sdk.CameraProfileAsset()
    lens = profile.lens
    lens.optical.fovY = 0.9
    lens.distortion.k1, lens.distortion.k2, lens.distortion.k3 = -0.12, 0.03, -0.001
    lens.chromaticAberration.lateralRScale, lens.chromaticAberration.lateralBScale = 1.002, 0.998
    lens.vignette.strength, lens.vignette.k1, lens.vignette.k2 = 0.6, -0.3, 0.05
    lens.vignette.tint = sdk.float3(0.8, 1, 1)
    profile.sensor.sensorHeight = 15.6
    profile.colorManagement.toneMapper = sdk.EToneMapper.LUT
    profile.colorManagement.lutURI = "luts/film.cube"

    path = tmp_path / "profile.json"
    assert sdk.export_camera_profile_file(str(path), profile) is None
    doc = json.loads(path.read_text())
    assert list(doc) == ["version", "lens", "sensor", "color_management"]
    assert doc["color_management"] == {"tone_mapper": "lut", "lut_uri": "luts/film.cube"}

    loaded = sdk.CameraProfileAsset()
    assert sdk.import_camera_profile_file(camera_profile=loaded, path=str(path)) is True
    a, b = snapshot(profile), snapshot(loaded)
    assert b["lens"]["optical"]["fovY"] == pytest.approx(a["lens"]["optical"]["fovY"], rel=1e-6)
    a["lens"]["optical"]["fovY"] = b["lens"]["optical"]["fovY"]
    assert a == b
    assert repr(loaded) == "CameraProfileAsset(fovY=0.9, toneMapper=lut)"


def test_camera_profile_import_failure_keeps_the_profile(started, tmp_path, capfd):
    profile = sdk.CameraProfileAsset()
    profile.sensor.sensorHeight = 30
    assert sdk.import_camera_profile_file(str(tmp_path / "none.json"), profile) is False
    assert profile.sensor.sensorHeight == 30.0
    flush_c_stdout()
    assert log_lines(capfd.readouterr().out) == [
        '[ERROR][Kiv Python SDK] Kiv Python SDK: Could not read the camera profile file "'
        + str(tmp_path / "none.json") + '" (No such file or directory).']
    with pytest.raises(TypeError):
        sdk.import_camera_profile_file(None, profile)
    with pytest.raises(TypeError):
        sdk.export_camera_profile_file(str(tmp_path / "p.json"), None)


# A word that names no member of an enumeration key, in each key of the scene
# format: (array, element, key, word, what the key takes, whether the element
# is skipped, a check of the record read otherwise). A word of a type that an
# element cannot do without skips the element; any other keeps the field's
# default. Either way one line names the word, the key and the element.
INSTANCE = '"instance_type": "dynamic_mesh", '
UNKNOWN_WORDS = [
    ("instance_array", '{"instance_type": "sphere", "uri": "m.obj"}', "instance_type", "sphere",
     '"primitive", "dynamic_mesh", "mesh" or "subscene"', True, None),
    ("instance_array", '{"instance_type": "primitive", "primitive_type": "cone"}', "primitive_type", "cone",
     '"plane", "sphere", "cylinder", "capsule" or "box"', True, None),
    ("instance_array", "{" + INSTANCE + '"material_override": {"opacity_type": "glass"}}', "opacity_type", "glass",
     '"opaque" or "transparent"', False,
     lambda s: not s.get_instance(0).matOverride.has_properties(sdk.EMaterialProperty.Opacity)
     and s.get_instance(0).matOverride.opacity is sdk.EMaterialOpacity.Opaque),
    ("instance_array", "{" + INSTANCE + '"material_override": {"normal_mode": "Mirror"}}', "normal_mode", "Mirror",
     '"flip", "mirror" or "none"', False,
     lambda s: not s.get_instance(0).matOverride.has_properties(sdk.EMaterialProperty.NormalMode)
     and s.get_instance(0).matOverride.normalMode is sdk.ENormalMode.Flip),
    ("camera_array", '{"anti_aliasing": "taa"}', "anti_aliasing", "taa",
     '"none", "fxaa", "smaa", "msaa_2x", "msaa_4x" or "msaa_8x"', False,
     lambda s: s.get_camera(0).antiAliasing is sdk.EAntiAliasing.Off),
    ("light_array", '{"type": "laser", "intensity": 5}', "type", "laser", '"directional", "point", "spot" or "area"',
     True, None),
    ("light_array", '{"type": "point", "unit": "watt"}', "unit", "watt",
     '"lux", "lumen", "candela", "nit" or "ev100"', False, lambda s: s.get_light(0).unit is sdk.ELightUnit.Lux),
]
# Keys whose lines were always given (in their own words), now naming the
# element and the key: environment-map parallax and layout, animation and
# light-field types.
OLD_WORDS = [
    ("environment_map_array", '{"parallax": "sphere"}', "parallax_sphere",
     "[WARNING][SceneParser] parse_env_maps: Unkown environment map type sphere (environment_map_array element 0 of "
     "{path}, \"parallax\")", lambda s: s.get_env_map(0).parallax is sdk.EEnvMapParallax.Off),
    ("environment_map_array", '{"layout": "cubemap"}', "layout_cubemap",
     "[WARNING][SceneParser] parse_env_maps: Unkown environment map layout cubemap (environment_map_array element 0 "
     "of {path}, \"layout\")", lambda s: s.get_env_map(0).layout is sdk.EEnvMapLayout.LongLat),
    ("animation_array", '{"type": "scale"}', "animation_scale",
     "[WARNING][SceneParser] parse_scene_animation: Unkown animation type scale (animation_array element 0 of {path}, "
     "\"type\")", lambda s: s.animation_size() == 1),
    ("light_field_array", '{"type": "nerf", "uri": "f.ply"}', "light_field_nerf",
     "[WARNING][SceneParser] parse_scene_light_field: Unkown light field type nerf (light_field_array element 0 of "
     "{path}, \"type\")", lambda s: s.get_light_field(0).type is sdk.ELightFieldType.GaussianField),
]


def size_of(scene, array):
    family = {"instance_array": "instance", "camera_array": "camera", "light_array": "light",
              "environment_map_array": "env_map", "animation_array": "animation",
              "light_field_array": "light_field"}[array]
    return getattr(scene, f"{family}_size")()


def import_one_element(tmp_path, capfd, array, element, name):
    path = tmp_path / f"{name}.json"
    path.write_text('{"version": 1, "%s": [%s]}' % (array, element))
    scene = sdk.SceneAsset()
    assert sdk.import_scene_file(str(path), scene) is True
    flush_c_stdout()
    return path, scene, log_lines(capfd.readouterr().out)


def exports_cleanly(scene, tmp_path):
    """The scene saves without an "unknown" word, and reads back as it was."""
    out = tmp_path / "saved.json"
    sdk.export_scene_file(str(out), scene)
    text = out.read_text()
    assert '"unknown"' not in text
    again = sdk.SceneAsset()
    assert sdk.import_scene_file(str(out), again)
    assert scene_snapshot(again) == scene_snapshot(scene)


@pytest.mark.parametrize("array,element,key,word,expected,skipped,check", UNKNOWN_WORDS,
                         ids=[f"{w[2]}_{w[3]}" for w in UNKNOWN_WORDS])
def test_an_unknown_word_gives_one_line_and_no_record_of_an_invalid_type(
        started, tmp_path, capfd, array, element, key, word, expected, skipped, check):
    path, scene, lines = import_one_element(tmp_path, capfd, array, element, key)
    outcome = "the element is skipped" if skipped else "it is ignored"
    place = f"{array} element 0 of {path}" + (", material_override" if key in ("opacity_type", "normal_mode") else "")
    assert lines == [f'[WARNING][SceneAssetImporter] {place}: "{key}" cannot be "{word}" (expected {expected}); '
                     f"{outcome}."]
    assert size_of(scene, array) == (0 if skipped else 1)
    if check:
        assert check(scene)
    exports_cleanly(scene, tmp_path)
    del scene


@pytest.mark.parametrize("array,element,name,line,check", OLD_WORDS, ids=[w[2] for w in OLD_WORDS])
def test_unknown_words_of_the_other_keys_name_their_element(started, tmp_path, capfd, array, element, name, line,
                                                             check):
    path, scene, lines = import_one_element(tmp_path, capfd, array, element, name)
    assert lines == [line.format(path=path)]
    assert check(scene)
    exports_cleanly(scene, tmp_path)
    del scene


def test_an_unknown_tone_mapper_gives_one_line(started, tmp_path, capfd):
    path = tmp_path / "profile.json"
    path.write_text('{"color_management": {"tone_mapper": "filmic"}}')
    profile = sdk.CameraProfileAsset()
    profile.colorManagement.toneMapper = sdk.EToneMapper.Reinhard
    assert sdk.import_camera_profile_file(str(path), profile) is True
    assert profile.colorManagement.toneMapper is sdk.EToneMapper.Off
    flush_c_stdout()
    assert log_lines(capfd.readouterr().out) == [
        f'[WARNING][CameraProfileAsset] color_management of {path}: "tone_mapper" cannot be "filmic" (expected '
        '"none", "reinhard", "neutral", "aces_1_3" or "lut"); no tone mapper is used.']


# Elements without a key they cannot do without: skipped, one line each naming
# the element and the key; the elements around them are read.
def test_elements_without_their_required_key_are_skipped_with_one_line(started, tmp_path, capfd):
    path = tmp_path / "missing_keys.json"
    path.write_text(json.dumps({"version": 1, "instance_array": [
        {"type": "mesh", "uri": "m.obj", "uuid": 1},
        {"instance_type": None, "uuid": 2},
        {"instance_type": "primitive", "uuid": 3},
        {"instance_type": "primitive", "primitive_type": "box", "uuid": 4},
    ], "light_array": [
        {"intensity": 3.0, "uuid": 5},
        {"type": "spot", "uuid": 6},
    ]}))
    scene = sdk.SceneAsset()
    assert sdk.import_scene_file(str(path), scene) is True
    assert [scene.get_instance(i).uuid for i in range(scene.instance_size())] == [4]
    assert [scene.get_light(i).uuid for i in range(scene.light_size())] == [6]
    flush_c_stdout()
    types = '(expected "primitive", "dynamic_mesh", "mesh" or "subscene"); the element is skipped.'
    at = f"[WARNING][SceneAssetImporter] instance_array element {{}} of {path}: "
    assert log_lines(capfd.readouterr().out) == [
        at.format(0) + '"instance_type" is missing ' + types,
        at.format(1) + '"instance_type" is missing ' + types,
        at.format(2) + '"primitive_type" is missing (expected "plane", "sphere", "cylinder", "capsule" or "box"); '
                       "the element is skipped.",
        f"[WARNING][SceneAssetImporter] light_array element 0 of {path}: \"type\" is missing (expected "
        '"directional", "point", "spot" or "area"); the element is skipped.',
    ]
    exports_cleanly(scene, tmp_path)
    del scene


# A name that is not UTF-8 (a dataset named in a legacy encoding) in each string
# field of the two file formats: where it stands in the document, the record
# that holds it (a scene array's first element, the scene, or the profile), and
# the record's property. The export writes the document's layout back.
NAME = b"d\xe9p\xf4t/caf\xe9\xff.obj"
MESH = {"instance_type": "mesh", "uri": "m.obj"}
NAMED_FIELDS = [
    ({"instance_array": [{"instance_type": "mesh", "uri": NAME}]}, "instance", "mesh_uri"),
    ({"instance_array": [{"instance_type": "subscene", "uri": NAME}]}, "instance", "subscene_uri"),
    ({"instance_array": [dict(MESH, material_override={"albedo_texture": NAME})]}, "instance",
     "matOverride.albedoTexture"),
    ({"instance_array": [dict(MESH, material_override={"normal_texture": NAME})]}, "instance",
     "matOverride.normalTexture"),
    ({"instance_array": [dict(MESH, material_override={"arm_texture": NAME})]}, "instance",
     "matOverride.armTexture"),
    ({"instance_array": [dict(MESH, material_override={"emission_texture": NAME})]}, "instance",
     "matOverride.emissionTexture"),
    ({"camera_array": [{"camera_profile": NAME}]}, "camera", "cameraProfileURI"),
    ({"environment_map_array": [{"texture": NAME}]}, "env_map", "texture"),
    ({"light_field_array": [{"uri": NAME}]}, "light_field", "uri"),
    ({"asset_root_path": NAME}, "scene", "rootFolder"),
    ({"color_management": {"tone_mapper": "lut", "lut_uri": NAME}}, "profile", "colorManagement.lutURI"),
    # Text that names no file: read and written back the same way.
    ({"instance_array": [dict(MESH, name=NAME)]}, "instance", "name"),
    ({"instance_array": [dict(MESH, material_override={"sampler": NAME})]}, "instance", "matOverride.sampler"),
]
LABEL_FIELDS = ("name", "matOverride.sampler")


def document_bytes(doc):
    """A JSON document whose NAME values are written as their bytes."""
    return json.dumps(doc, ensure_ascii=False, default=os.fsdecode).encode("utf-8", "surrogateescape")


def read_document(data):
    """A JSON document's bytes read as file names are: a byte that is not UTF-8
    becomes a surrogate escape."""
    return json.loads(data.decode("utf-8", "surrogateescape"))


def named_places(doc, found=()):
    """The key paths of the NAME values in a document that read_document read."""
    items = doc.items() if isinstance(doc, dict) else enumerate(doc) if isinstance(doc, list) else ()
    places = []
    for key, value in items:
        if value == os.fsdecode(NAME):
            places.append(found + (key,))
        places += named_places(value, found + (key,))
    return places


@pytest.mark.parametrize("doc,family,prop", NAMED_FIELDS, ids=[p for _, _, p in NAMED_FIELDS])
def test_names_that_are_not_utf8_survive_import_property_and_export(started, tmp_path, doc, family, prop):
    profile = family == "profile"
    source, out = tmp_path / "in.json", tmp_path / "out.json"
    source.write_bytes(document_bytes(dict(doc, version=1)))
    assert NAME in source.read_bytes()
    holder = sdk.CameraProfileAsset() if profile else sdk.SceneAsset()
    assert (sdk.import_camera_profile_file if profile else sdk.import_scene_file)(source, holder) is True
    record = holder if family in ("scene", "profile") else getattr(holder, f"get_{family}")(0)
    *path, attr = prop.split(".")
    owner = record
    for step in path:
        owner = getattr(owner, step)
    assert getattr(owner, attr) == os.fsdecode(NAME)
    # The text forms show the bytes as escapes, which print on any stream.
    for shown in (repr(record), repr(holder)):
        shown.encode("utf-8")
    if prop in ("mesh_uri", "subscene_uri", "cameraProfileURI", "rootFolder"):
        assert "d\\xe9p\\xf4t/caf\\xe9\\xff.obj" in repr(record)

    # What was read is taken back, and so is every form of a file name.
    forms = {"str": os.fsdecode(NAME)} if prop in LABEL_FIELDS else path_forms(NAME)
    places = named_places(read_document(document_bytes(doc)))
    assert len(places) == 1
    for form, value in forms.items():
        setattr(owner, attr, "other")
        setattr(owner, attr, value)
        if not profile and family != "scene":
            getattr(holder, f"set_{family}")(0, record)
        (sdk.export_camera_profile_file if profile else sdk.export_scene_file)(out, holder)
        assert named_places(read_document(out.read_bytes())) == places, form
    del holder, record, owner


def test_msaa_camera_from_a_file(started, tmp_path):
    path = tmp_path / "msaa.json"
    path.write_text(json.dumps({"version": 1, "camera_array": [{"anti_aliasing": "msaa_4x", "spp": 4}]}))
    scene = sdk.SceneAsset()
    assert sdk.import_scene_file(str(path), scene)
    cam = scene.get_camera(0)
    with pytest.raises(ValueError) as err:
        cam.antiAliasing
    assert str(err.value) == "4 is not a valid EAntiAliasing."
    assert ", spp=4, denoise=False, antiAliasing=msaa_4x, " in repr(cam)


def test_author_scene_example(tmp_path):
    script = pathlib.Path(__file__).resolve().parents[2] / "examples" / "author_scene.py"
    out = tmp_path / "example.json"
    result = run_python(f"import sys, runpy; sys.argv = ['author_scene.py', {str(out)!r}]; "
                        f"runpy.run_path({str(script)!r}, run_name='__main__')")
    assert result.returncode == 0, result.stderr
    assert log_lines(result.stdout) == []
    sdk.startup()
    try:
        scene = sdk.SceneAsset()
        assert sdk.import_scene_file(str(out), scene)
        names = [scene.get_instance(i).name for i in range(scene.instance_size())]
        assert names == ["floor", "ball", "crate", "pill"]
        assert scene.get_instance(0).primitive_type is sdk.EPrimitiveType.Plane
        assert (scene.camera_size(), scene.light_size()) == (1, 1)
        assert scene.get_light(0).type is sdk.ELightType.Directional
        del scene
    finally:
        sdk.shutdown()
