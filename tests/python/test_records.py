"""Record classes: defaults, methods, type-tested accessors, overlapping data and
text forms."""

import json

import pytest

import kiv_py_sdk as sdk
from conftest import doc_body, f32

ALL_ONES = 2**64 - 1
P = sdk.EMaterialProperty


def values(obj, props):
    out = {}
    for name in props:
        v = getattr(obj, name)
        out[name] = tuple(v) if isinstance(v, (sdk.float2, sdk.float3, sdk.float4, sdk.quaternion, sdk.uint2)) else v
    return out


DEFAULTS = [
    (sdk.MaterialAsset, {
        "opacity": sdk.EMaterialOpacity.Opaque, "clipping": sdk.EMaterialClipping.Off,
        "sidedness": sdk.EMaterialSidedness.Single, "normalMode": sdk.ENormalMode.Flip,
        "features": sdk.EMaterialFeatures.Standard, "albedoColor": (1, 1, 1, 1), "emission": (0, 0, 0),
        "perceptualRoughness": 1.0, "metalness": 0.0, "cutOff": 0.5, "anisotropy": 0.0, "uvScale": (1, 1),
        "albedoTexture": "", "normalTexture": "", "armTexture": "", "emissionTexture": "", "sampler": ""}),
    (sdk.InstanceAsset, {
        "uuid": ALL_ONES, "name": "", "position": (0, 0, 0), "rotation": (0, 0, 0, 1), "scale": (1, 1, 1),
        "type": sdk.EInstanceType.Mesh, "mesh_uri": "", "subscene_uri": "", "enabled": True, "smooth": False,
        "convertAxis": False}),
    (sdk.CameraAsset, {
        "uuid": ALL_ONES, "position": (0, 0, 0), "rotation": (0, 0, 0, 1), "resolution": (256, 256),
        "nearPlane": 0.10000000149011612, "farPlane": 100.0, "spp": 1, "denoise": False,
        "antiAliasing": sdk.EAntiAliasing.Off, "cameraProfileURI": ""}),
    (sdk.LightAsset, {
        "uuid": ALL_ONES, "color": (1, 1, 1), "intensity": 1.0, "unit": sdk.ELightUnit.Lux, "shadow": True}),
    (sdk.EnvironmentMapAsset, {
        "uuid": ALL_ONES, "layout": sdk.EEnvMapLayout.LongLat, "multiplier": 1.0, "tint": (1, 1, 1),
        "rotation": 0.0, "parallax": sdk.EEnvMapParallax.Off, "texture": ""}),
    (sdk.LightFieldAsset, {
        "uuid": ALL_ONES, "type": sdk.ELightFieldType.GaussianField, "position": (0, 0, 0),
        "rotation": (0, 0, 0, 1), "scale": (1, 1, 1), "tint": (1, 1, 1), "uri": ""}),
    (sdk.LensOpticalData, {"fovY": 1.0471975803375244}),
    (sdk.LensDistortionData, {"k1": 0.0, "k2": 0.0, "k3": 0.0}),
    (sdk.ChromaticAberrationData, {"lateralRScale": 0.0, "lateralBScale": 0.0}),
    (sdk.LensVignetteData, {"tint": (1, 1, 1), "strength": 0.0, "k1": 0.0, "k2": 0.0}),
    (sdk.SensorData, {"sensorHeight": 24.0}),
    (sdk.ColorManagementData, {"toneMapper": sdk.EToneMapper.Off, "lutURI": ""}),
]


@pytest.mark.parametrize("cls,expected", DEFAULTS, ids=[c.__name__ for c, _ in DEFAULTS])
def test_defaults(cls, expected):
    assert values(cls(), expected) == expected


def test_fov_default_bits():
    import struct

    assert struct.pack("<f", sdk.LensOpticalData().fovY) == struct.pack("<I", 0x3F860A92)
    assert sdk.CameraProfileAsset().lens.optical.fovY == sdk.LensOpticalData().fovY


def test_instance_defaults_of_the_override():
    mat = sdk.InstanceAsset().matOverride
    assert (mat.perceptualRoughness, mat.cutOff, tuple(mat.albedoColor)) == (1.0, 0.5, (1, 1, 1, 1))
    assert not any(mat.has_properties(p) for p in P)


# --- MaterialAsset property bits ---------------------------------------------------

def test_material_property_bits():
    mat = sdk.MaterialAsset()
    mat.metalness = 0.3
    assert not mat.has_properties(P.Metalness)
    mat.set_properties(P.Metalness)
    assert mat.has_properties(flag=P.Metalness) and mat.metalness == f32(0.3)

    mat = sdk.MaterialAsset()
    mat.set_properties(P.Opacity | P.Clipping)
    assert mat.has_properties(P.Opacity) and mat.has_properties(P.Clipping)
    assert mat.has_properties(P.Opacity | P.Sidedness)
    mat.clear_properties(P.Opacity)
    assert not mat.has_properties(P.Opacity) and mat.has_properties(P.Clipping)

    mat.set_properties(4)
    assert mat.has_properties(P.Sidedness)
    for bad in (3, sdk.EMaterialOpacity.Transparent, None, 1.0, -1):
        with pytest.raises(TypeError):
            mat.set_properties(bad)

    full = sdk.MaterialAsset()
    for p in P:
        full.set_properties(p)
    assert not full.has_properties(P.Off)
    full.set_properties(~P.Off)
    assert full.has_properties(P.Sampler)
    empty = sdk.MaterialAsset()
    empty.set_properties(P.Off)
    assert not any(empty.has_properties(p) for p in P)


def test_material_sampler_accepts_any_text(started):
    mat = sdk.MaterialAsset()
    mat.sampler = "not a sampler at all"
    assert mat.sampler == "not a sampler at all"
    mat.albedoTexture = "a.png"
    assert (mat.normalTexture, mat.armTexture) == ("", "")


# --- InstanceAsset ------------------------------------------------------------------

NEW_INSTANCE_REPR = (
    "InstanceAsset = {uuid=18446744073709551615,  position=float3(0, 0, 0), rotation=quaternion(0, 0, 0, 1), "
    "scale=float3(1, 1, 1), type=mesh, data=MeshData(uri=Invalid), matOverride=MaterialAsset(...), "
    "enabled=True, smooth=False, convertAxis=False}"
)


def test_instance_repr():
    inst = sdk.InstanceAsset()
    assert repr(inst) == NEW_INSTANCE_REPR
    inst.position = sdk.float3(0.1, -2.5, 1e7)
    inst.uuid = 42
    inst.smooth = True
    assert repr(inst).startswith("InstanceAsset = {uuid=42,  position=float3(0.1, -2.5, 1e+07), ")
    assert repr(inst).endswith("smooth=True, convertAxis=False}")
    inst.type = sdk.EInstanceType.Primitive
    assert inst.primitive_type is sdk.EPrimitiveType.Plane
    inst.primitive_type = sdk.EPrimitiveType.Box
    assert ", type=primitive, data=PrimitiveData(type=box), " in repr(inst)
    inst.type = sdk.EInstanceType.DynamicMesh
    assert (inst.dynamicMesh_numVertices, inst.dynamicMesh_numTriangles) == (0, 0)
    assert inst.dynamicMesh_dynamicConnectivity is False
    inst.dynamicMesh_numVertices = 4294967295
    inst.dynamicMesh_dynamicConnectivity = True
    assert ", type=dynamic_mesh, data=DynamicMeshData(numVertices=4294967295, numTriangles=0), " in repr(inst)
    # A sub-scene made of it names no file (the SDK is not started in this test).
    inst.type = sdk.EInstanceType.SubScene
    assert ", type=subscene, data=SubSceneData(uri=Invalid), " in repr(inst)


def test_instance_uris_are_one_file_name_of_mesh_and_subscene(started):
    inst = sdk.InstanceAsset()
    inst.mesh_uri = "meshes/robot.glb"
    assert inst.subscene_uri == "meshes/robot.glb"
    assert ", data=MeshData(uri=StringCache(meshes/robot.glb)), " in repr(inst)
    inst.type = sdk.EInstanceType.SubScene
    assert ", data=SubSceneData(uri=StringCache(meshes/robot.glb)), " in repr(inst)
    inst.subscene_uri = "scenes/room.json"
    inst.type = sdk.EInstanceType.Mesh
    assert inst.mesh_uri == "scenes/room.json"


MESH_URI = "foo/bar.obj"
NOT_PRIMITIVE = "InstanceAsset is not of type EInstanceType::Primitive"
NOT_DYNAMIC = "InstanceAsset is not of type EInstanceType::DynamicMesh"
NO_FILE = "InstanceAsset is not of type EInstanceType::Mesh or EInstanceType::SubScene"
DATA_FIELDS = ["primitive_type", "mesh_uri", "subscene_uri", "dynamicMesh_numVertices", "dynamicMesh_numTriangles",
               "dynamicMesh_dynamicConnectivity"]
# A value of each field other than its default.
DATA_VALUES = {"primitive_type": sdk.EPrimitiveType.Cylinder, "mesh_uri": MESH_URI, "subscene_uri": MESH_URI,
               "dynamicMesh_numVertices": 10, "dynamicMesh_numTriangles": 8, "dynamicMesh_dynamicConnectivity": True}


def data_of(inst):
    """Every type-specific field as the instance reads it: its value, or the
    RuntimeError's text."""
    out = {}
    for name in DATA_FIELDS:
        try:
            out[name] = getattr(inst, name)
        except RuntimeError as err:
            out[name] = str(err)
    return out


def instance_with_data(kind):
    """An instance of the type with a value other than the default in each of
    its type-specific fields."""
    inst = sdk.InstanceAsset()
    inst.type = kind
    for name in DATA_FIELDS:
        try:
            setattr(inst, name, DATA_VALUES[name])
        except RuntimeError:
            pass
    return inst


# What each type-specific field reads on an instance of each type that holds
# data (the values of DATA_VALUES where the type has that field). A file name
# belongs to Mesh and SubScene; the other types have none.
READS = {
    sdk.EInstanceType.Primitive: {
        "primitive_type": sdk.EPrimitiveType.Cylinder, "mesh_uri": "", "subscene_uri": "",
        "dynamicMesh_numVertices": NOT_DYNAMIC, "dynamicMesh_numTriangles": NOT_DYNAMIC,
        "dynamicMesh_dynamicConnectivity": NOT_DYNAMIC},
    sdk.EInstanceType.DynamicMesh: {
        "primitive_type": NOT_PRIMITIVE, "mesh_uri": "", "subscene_uri": "", "dynamicMesh_numVertices": 10,
        "dynamicMesh_numTriangles": 8, "dynamicMesh_dynamicConnectivity": True},
    sdk.EInstanceType.Mesh: {
        "primitive_type": NOT_PRIMITIVE, "mesh_uri": MESH_URI, "subscene_uri": MESH_URI,
        "dynamicMesh_numVertices": NOT_DYNAMIC, "dynamicMesh_numTriangles": NOT_DYNAMIC,
        "dynamicMesh_dynamicConnectivity": NOT_DYNAMIC},
    sdk.EInstanceType.SubScene: {
        "primitive_type": NOT_PRIMITIVE, "mesh_uri": MESH_URI, "subscene_uri": MESH_URI,
        "dynamicMesh_numVertices": NOT_DYNAMIC, "dynamicMesh_numTriangles": NOT_DYNAMIC,
        "dynamicMesh_dynamicConnectivity": NOT_DYNAMIC},
}
# The text of the RuntimeError that writing each field raises on each type, or
# None where it is written.
WRITES = {
    sdk.EInstanceType.Primitive: {"primitive_type": None, "mesh_uri": NO_FILE, "subscene_uri": NO_FILE,
                                  "dynamicMesh_numVertices": NOT_DYNAMIC, "dynamicMesh_numTriangles": NOT_DYNAMIC,
                                  "dynamicMesh_dynamicConnectivity": NOT_DYNAMIC},
    sdk.EInstanceType.DynamicMesh: {"primitive_type": NOT_PRIMITIVE, "mesh_uri": NO_FILE, "subscene_uri": NO_FILE,
                                    "dynamicMesh_numVertices": None, "dynamicMesh_numTriangles": None,
                                    "dynamicMesh_dynamicConnectivity": None},
    sdk.EInstanceType.Mesh: {"primitive_type": NOT_PRIMITIVE, "mesh_uri": None, "subscene_uri": None,
                             "dynamicMesh_numVertices": NOT_DYNAMIC, "dynamicMesh_numTriangles": NOT_DYNAMIC,
                             "dynamicMesh_dynamicConnectivity": NOT_DYNAMIC},
    sdk.EInstanceType.SubScene: {"primitive_type": NOT_PRIMITIVE, "mesh_uri": None, "subscene_uri": None,
                                 "dynamicMesh_numVertices": NOT_DYNAMIC, "dynamicMesh_numTriangles": NOT_DYNAMIC,
                                 "dynamicMesh_dynamicConnectivity": NOT_DYNAMIC},
}
# Replacement values for the write table: other than DATA_VALUES.
OTHER_VALUES = {"primitive_type": sdk.EPrimitiveType.Box, "mesh_uri": "other/mesh.glb",
                "subscene_uri": "other/scene.json", "dynamicMesh_numVertices": 3, "dynamicMesh_numTriangles": 1,
                "dynamicMesh_dynamicConnectivity": False}
KINDS = list(READS)


@pytest.mark.parametrize("kind", KINDS, ids=[k.name for k in KINDS])
def test_every_field_of_every_instance_type_reads_and_writes_its_own_data(started, kind):
    inst = instance_with_data(kind)
    assert data_of(inst) == READS[kind]
    for name in DATA_FIELDS:
        before = data_of(inst)
        refused = WRITES[kind][name]
        if refused is None:
            setattr(inst, name, OTHER_VALUES[name])
            assert getattr(inst, name) == OTHER_VALUES[name]
            setattr(inst, name, DATA_VALUES[name])
        else:
            with pytest.raises(RuntimeError) as err:
                setattr(inst, name, OTHER_VALUES[name])
            assert str(err.value) == refused
        # A refused write changes nothing, not even the other fields.
        assert data_of(inst) == before, name
    # An argument that does not convert is a TypeError on every type.
    with pytest.raises(TypeError):
        inst.mesh_uri = 7
    with pytest.raises(TypeError):
        inst.subscene_uri = None
    assert data_of(inst) == READS[kind]


# A change of type: Primitive and DynamicMesh start from their defaults
# (Plane; no vertices, no triangles, fixed connectivity), as a new instance of
# the type reads; Mesh and SubScene keep the file name they share and take
# none from another type; setting the type an instance has keeps its data.
def fresh(kind):
    defaults = {"primitive_type": sdk.EPrimitiveType.Plane, "mesh_uri": "", "subscene_uri": "",
                "dynamicMesh_numVertices": 0, "dynamicMesh_numTriangles": 0, "dynamicMesh_dynamicConnectivity": False}
    return {name: read if isinstance(read, str) and read != MESH_URI else defaults[name]
            for name, read in READS[kind].items()}


def after_change(old, new):
    files = (sdk.EInstanceType.Mesh, sdk.EInstanceType.SubScene)
    return READS[new] if old == new or (old in files and new in files) else fresh(new)


@pytest.mark.parametrize("new", KINDS, ids=[k.name for k in KINDS])
@pytest.mark.parametrize("old", KINDS, ids=[k.name for k in KINDS])
def test_a_change_of_type_starts_from_the_new_types_defaults(started, old, new):
    inst = instance_with_data(old)
    inst.type = new
    assert inst.type is new
    assert data_of(inst) == after_change(old, new)


# The file holds what the record reads: the instance's type word and only its
# own data, never "unknown" nor another type's bits; read back, the instance
# reads the same.
@pytest.mark.parametrize("new", KINDS, ids=[k.name for k in KINDS])
@pytest.mark.parametrize("old", KINDS, ids=[k.name for k in KINDS])
def test_a_changed_instance_exports_and_imports_as_it_reads(started, tmp_path, old, new):
    inst = instance_with_data(old)
    inst.type = new
    scene = sdk.SceneAsset()
    scene.instance_resize(1)
    scene.set_instance(0, inst)
    path = tmp_path / "changed.json"
    sdk.export_scene_file(str(path), scene)
    written = json.loads(path.read_text())["instance_array"][0]
    word = {sdk.EInstanceType.Primitive: "primitive", sdk.EInstanceType.DynamicMesh: "dynamic_mesh",
            sdk.EInstanceType.Mesh: "mesh", sdk.EInstanceType.SubScene: "subscene"}[new]
    data = {key: written[key] for key in ("primitive_type", "num_vertices", "num_triangles", "dynamic_connectivity",
                                          "uri") if key in written}
    reads = after_change(old, new)
    expected = {
        sdk.EInstanceType.Primitive: lambda: {"primitive_type": reads["primitive_type"].name.lower()},
        sdk.EInstanceType.DynamicMesh: lambda: dict(
            {"num_vertices": reads["dynamicMesh_numVertices"], "num_triangles": reads["dynamicMesh_numTriangles"]},
            **({"dynamic_connectivity": True} if reads["dynamicMesh_dynamicConnectivity"] else {})),
        sdk.EInstanceType.Mesh: lambda: {"uri": reads["mesh_uri"]},
        sdk.EInstanceType.SubScene: lambda: {"uri": reads["subscene_uri"]},
    }[new]()
    assert (written["instance_type"], data) == (word, expected)

    again = sdk.SceneAsset()
    assert sdk.import_scene_file(str(path), again)
    assert again.instance_size() == 1
    assert data_of(again.get_instance(0)) == reads
    del scene, again


def test_instance_type_enum_is_not_int():
    inst = sdk.InstanceAsset()
    assert inst.type != 2 and inst.type.value == 2
    inst.type = 3
    assert inst.type is sdk.EInstanceType.SubScene
    with pytest.raises(TypeError):
        inst.type = 4


# Type-tested accessors: (factory of a record of another type, property, text,
# a well-formed value, a value that does not convert)
TYPE_TESTED = [
    (sdk.InstanceAsset, "primitive_type", "InstanceAsset is not of type EInstanceType::Primitive",
     sdk.EPrimitiveType.Box, 5),
    (sdk.InstanceAsset, "dynamicMesh_numVertices", "InstanceAsset is not of type EInstanceType::DynamicMesh", 3, -1),
    (sdk.InstanceAsset, "dynamicMesh_numTriangles", "InstanceAsset is not of type EInstanceType::DynamicMesh", 3,
     1.5),
    (sdk.InstanceAsset, "dynamicMesh_dynamicConnectivity", "InstanceAsset is not of type EInstanceType::DynamicMesh",
     True, 1),
    (sdk.LightAsset, "directional_direction", "LightAsset is not of type ELightType::Directional", sdk.float3(), 1),
    (sdk.LightAsset, "spot_position", "LightAsset is not of type ELightType::Spot", sdk.float3(), (1, 2, 3)),
    (sdk.LightAsset, "spot_range", "LightAsset is not of type ELightType::Spot", 5.0, "far"),
    (sdk.LightAsset, "spot_direction", "LightAsset is not of type ELightType::Spot", sdk.float3(), sdk.float4()),
    (sdk.LightAsset, "spot_outerAngle", "LightAsset is not of type ELightType::Spot", 30, None),
    (sdk.LightAsset, "spot_innerAngle", "LightAsset is not of type ELightType::Spot", 20, None),
    (sdk.LightAsset, "point_position", "LightAsset is not of type ELightType::Point", sdk.float3(), None),
    (sdk.LightAsset, "point_range", "LightAsset is not of type ELightType::Point", 1.0, "x"),
    (sdk.LightAsset, "area_position", "LightAsset is not of type ELightType::Area", sdk.float3(), None),
    (sdk.LightAsset, "area_rotation", "LightAsset is not of type ELightType::Area", sdk.quaternion(),
     sdk.float4()),
    (sdk.LightAsset, "area_range", "LightAsset is not of type ELightType::Area", 1.0, None),
    (sdk.LightAsset, "area_shape", "LightAsset is not of type ELightType::Area", sdk.EAreaShape.Disc, 4),
    (sdk.EnvironmentMapAsset, "parallax_box_extent", "EnvironmentMapAsset is not of type EEnvMapParallax::Box",
     sdk.float3(), None),
    (sdk.EnvironmentMapAsset, "parallax_box_capture_origin",
     "EnvironmentMapAsset is not of type EEnvMapParallax::Box", sdk.float3(), (0, 0, 0)),
    (sdk.EnvironmentMapAsset, "parallax_box_world_position",
     "EnvironmentMapAsset is not of type EEnvMapParallax::Box", sdk.float3(), sdk.quaternion()),
]


@pytest.mark.parametrize("factory,prop,text,good,bad", TYPE_TESTED, ids=[t[1] for t in TYPE_TESTED])
def test_type_tested_accessors(factory, prop, text, good, bad):
    obj = factory()
    with pytest.raises(RuntimeError) as err:
        getattr(obj, prop)
    assert str(err.value) == text
    with pytest.raises(RuntimeError) as err:
        setattr(obj, prop, good)
    assert str(err.value) == text
    # A value that does not convert is a TypeError whatever the type.
    with pytest.raises(TypeError):
        setattr(obj, prop, bad)
    assert getattr(type(obj), prop).__doc__.endswith(
        " Raises RuntimeError if the object's 'type' does not match this property."
    )


def test_type_tested_getters_return_copies():
    light = sdk.LightAsset()
    light.type = sdk.ELightType.Spot
    pos = light.spot_position
    pos.x = 9
    assert light.spot_position.x == 0
    light.spot_position = pos
    assert light.spot_position.x == 9
    light.color.x = 0.25
    assert light.color.x == 0.25

    env = sdk.EnvironmentMapAsset()
    env.parallax = sdk.EEnvMapParallax.Box
    ext = env.parallax_box_extent
    ext.y = 3
    assert tuple(env.parallax_box_extent) == (0, 0, 0)
    env.parallax_box_extent = sdk.float3(1, 2, 3)
    env.parallax = 0
    with pytest.raises(RuntimeError):
        env.parallax_box_extent
    env.parallax = sdk.EEnvMapParallax.Box
    assert tuple(env.parallax_box_extent) == (1, 2, 3)
    env.tint.y = 0.5
    assert tuple(env.tint) == (1, 0.5, 1)


# --- LightAsset ---------------------------------------------------------------------

def test_new_light_has_no_kind():
    light = sdk.LightAsset()
    with pytest.raises(ValueError) as err:
        light.type
    assert str(err.value) == "4 is not a valid ELightType."
    light.type = sdk.ELightType.Point
    assert tuple(light.point_position) == (0, 1, 0) and light.point_range == 0.0
    light.type = sdk.ELightType.Directional
    assert tuple(light.directional_direction) == (0, 1, 0)
    light.type = sdk.ELightType.Area
    assert tuple(light.area_rotation) == (0, 0, 0, 0)
    assert light.area_shape is sdk.EAreaShape.Rectangle


def test_light_alternatives_overlap():
    light = sdk.LightAsset()
    light.type = sdk.ELightType.Spot
    light.spot_position = sdk.float3(1, 2, 3)
    light.spot_range = 10
    light.spot_direction = sdk.float3(0, -1, 0)
    light.spot_outerAngle = 45
    light.spot_innerAngle = 30.0
    light.type = sdk.ELightType.Point
    assert tuple(light.point_position) == (1, 2, 3) and light.point_range == 10
    with pytest.raises(RuntimeError):
        light.spot_range = 5.0
    assert light.point_range == 10
    light.type = sdk.ELightType.Area
    assert tuple(light.area_rotation) == (0, -1, 0, 45)
    with pytest.raises(ValueError) as err:
        light.area_shape
    assert str(err.value) == f"{0x41F00000} is not a valid EAreaShape."


# --- CameraAsset --------------------------------------------------------------------

NEW_CAMERA_REPR = (
    "CameraAsset(uuid=18446744073709551615, position=(0, 0, 0), rotation=(0, 0, 0, 1), resolution=(256, 256), "
    "nearPlane=0.1, farPlane=100, spp=1, denoise=False, antiAliasing=none, cameraProfile=)"
)


def test_camera_repr(started):
    cam = sdk.CameraAsset()
    assert repr(cam) == NEW_CAMERA_REPR
    cam.cameraProfileURI = "profiles/wide.json"
    cam.antiAliasing = sdk.EAntiAliasing.SMAA
    cam.denoise = True
    cam.resolution = sdk.uint2(1920, 1080)
    cam.nearPlane = 0.0000001
    cam.farPlane = 123456789
    assert repr(cam) == (
        "CameraAsset(uuid=18446744073709551615, position=(0, 0, 0), rotation=(0, 0, 0, 1), "
        "resolution=(1920, 1080), nearPlane=1e-07, farPlane=1.23457e+08, spp=1, denoise=True, "
        "antiAliasing=smaa, cameraProfile=profiles/wide.json)"
    )


# --- CameraProfileAsset -------------------------------------------------------------

def test_camera_profile_repr_and_nested_copies():
    profile = sdk.CameraProfileAsset()
    assert repr(profile) == "CameraProfileAsset(fovY=1.0472, toneMapper=none)"
    profile.lens.optical.fovY = 0.5
    profile.colorManagement.toneMapper = sdk.EToneMapper.LUT
    assert repr(profile) == "CameraProfileAsset(fovY=0.5, toneMapper=lut)"
    profile.colorManagement.toneMapper = 2
    assert profile.colorManagement.toneMapper is sdk.EToneMapper.Neutral

    other = sdk.CameraProfileAsset()
    other.lens = profile.lens
    other.lens.optical.fovY = 0.25
    assert profile.lens.optical.fovY == 0.5


@pytest.mark.parametrize("cls", [sdk.LensOpticalData, sdk.LensDistortionData, sdk.ChromaticAberrationData,
                                 sdk.LensVignetteData, sdk.LensData, sdk.SensorData, sdk.ColorManagementData,
                                 sdk.CameraProfileAsset, sdk.MaterialAsset, sdk.InstanceAsset, sdk.CameraAsset,
                                 sdk.LightAsset, sdk.EnvironmentMapAsset, sdk.LightFieldAsset])
def test_constructors_take_no_arguments(cls):
    with pytest.raises(TypeError):
        cls(1)


@pytest.mark.parametrize("cls", [sdk.MaterialAsset, sdk.LightAsset, sdk.EnvironmentMapAsset, sdk.LightFieldAsset,
                                 sdk.LensData])
def test_records_without_text_form(cls):
    assert repr(cls()).startswith(f"<kiv_py_sdk.{cls.__name__} object at 0x")


@pytest.mark.parametrize("cls", [sdk.TransformFrameData, sdk.FrameAsset, sdk.AnimationAsset])
def test_animation_classes_have_no_constructor(cls):
    with pytest.raises(TypeError):
        cls()


# --- Docstrings that the texts fix --------------------------------------------------

@pytest.mark.parametrize(
    "obj,doc",
    [
        (sdk.MaterialAsset, "A physically-based material description. When used as 'InstanceAsset.matOverride', "
                            "only the fields whose 'EMaterialProperty' bit is set are applied."),
        (sdk.MaterialAsset.sampler,
         "String describing the sampler state. The string is using this format: '<filter>_<mode>', where <filter> "
         "is one of ['linear', 'point'/'nearest', 'aniso4', 'aniso8', 'aniso16'] and <mode> is one of ['clamp', "
         "'wrap'/'repeat', 'mirror', 'mirror-once', 'border']. For example, 'linear_wrap' or 'aniso16_mirror'. "
         "The special value 'default_sampler' can be used to request the default sampler state (linear_wrap)."),
        (sdk.MaterialAsset.features, "Optional shading feature set (e.g. anisotropy)."),
        (sdk.InstanceAsset, "An instance placed in the scene. The active fields depend on 'type'; type-specific "
                            "accessors raise RuntimeError when used on the wrong type."),
        (sdk.InstanceAsset.dynamicMesh_dynamicConnectivity,
         "If True, the dynamic mesh connectivity (triangle indices) can change at runtime, it's used for surfaces "
         "that are remeshed every frame. if False, it is fixed and only vertex data can change. Raises "
         "RuntimeError if the object's 'type' does not match this property."),
        (sdk.InstanceAsset.matOverride, "Per-instance material override. Only fields whose 'properties' bit is set "
                                        "replace the asset's defaults."),
        (sdk.InstanceAsset.mesh_uri, "Path to the mesh file. Valid only when type == EInstanceType.Mesh."),
        (sdk.CameraProfileAsset, "Optical and imaging settings of a camera, stored as a reusable asset."),
        (sdk.LensVignetteData.tint, "Vignette chromatic tint color (RGB). Realistic values are close to cyan."),
        (sdk.CameraAsset, "A view of the scene defined by a transform, projection and a referenced camera profile."),
        (sdk.CameraAsset.cameraProfileURI, "URI of the camera profile asset file referenced by this camera."),
        (sdk.LightAsset, "A scene light. The active fields depend on 'type'; type-specific accessors raise "
                         "RuntimeError if used on the wrong type."),
        (sdk.LightAsset.spot_innerAngle, "Inner cone half-angle, in degrees, where the light is at full intensity. "
                                         "Raises RuntimeError if the object's 'type' does not match this property."),
        (sdk.EnvironmentMapAsset, "Image-based environment map providing infinite-distance lighting."),
        (sdk.FrameAsset, "A single keyframe of an animation. The active fields depend on the parent "
                         "AnimationAsset's 'type'."),
        (sdk.AnimationAsset.frameArray, "Underlying vector of keyframes; prefer the indexed 'frame' accessors."),
        (sdk.LightFieldAsset, "A captured radiance field placed in the scene."),
        (sdk.SceneAsset, "Top-level scene container holding all instances, lights, cameras, environment maps, "
                         "animations and light fields."),
    ],
)
def test_docstrings(obj, doc):
    assert obj.__doc__ == doc


@pytest.mark.parametrize(
    "func,doc",
    [
        (sdk.MaterialAsset.__init__, "Construct a default-initialized material asset."),
        (sdk.MaterialAsset.has_properties, "Return True if the given EMaterialProperty flag is set in 'properties'."),
        (sdk.CameraProfileAsset.__init__, "Construct a default-initialized camera profile asset."),
        (sdk.AnimationAsset.get_frame, "Return the frame at the given index. A FrameAsset is a single keyframe of "
                                       "this animation."),
        (sdk.SceneAsset.get_env_map, "Return the env_map at the given index. An EnvironmentMapAsset provides "
                                     "image-based lighting."),
        (sdk.SceneAsset.light_field_size, "Return the number of light_field entries."),
        (sdk.import_camera_profile_file, "Load a JSON camera profile file from 'path' into the given "
                                         "CameraProfileAsset. Returns True on success."),
        (sdk.export_scene_file, "Serialize 'scene' to JSON and write it to 'path'."),
    ],
)
def test_method_docstrings(func, doc):
    assert doc_body(func) == doc
