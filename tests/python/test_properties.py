"""How every kind of record property converts and refuses values, and how
properties of a math or record type refer into their owner."""

import gc
import os
import pathlib

import pytest

import kiv_py_sdk as sdk
from conftest import FsPath, f32, path_forms


def instance_of(type_):
    inst = sdk.InstanceAsset()
    inst.type = type_
    return inst


def light_of(type_):
    light = sdk.LightAsset()
    light.type = type_
    return light


Dyn = lambda: instance_of(sdk.EInstanceType.DynamicMesh)  # noqa: E731
Spot = lambda: light_of(sdk.ELightType.Spot)  # noqa: E731
Point = lambda: light_of(sdk.ELightType.Point)  # noqa: E731
Area = lambda: light_of(sdk.ELightType.Area)  # noqa: E731

FLOATS = [
    (sdk.MaterialAsset, "perceptualRoughness"), (sdk.MaterialAsset, "metalness"), (sdk.MaterialAsset, "cutOff"),
    (sdk.MaterialAsset, "anisotropy"), (sdk.LensOpticalData, "fovY"), (sdk.LensDistortionData, "k3"),
    (sdk.ChromaticAberrationData, "lateralBScale"), (sdk.LensVignetteData, "strength"),
    (sdk.LensVignetteData, "k2"), (sdk.SensorData, "sensorHeight"), (sdk.CameraAsset, "nearPlane"),
    (sdk.CameraAsset, "farPlane"), (sdk.LightAsset, "intensity"), (Spot, "spot_range"),
    (Spot, "spot_outerAngle"), (Spot, "spot_innerAngle"), (Point, "point_range"), (Area, "area_range"),
    (sdk.EnvironmentMapAsset, "multiplier"), (sdk.EnvironmentMapAsset, "rotation"),
]
U32 = [(sdk.CameraAsset, "spp"), (Dyn, "dynamicMesh_numVertices"), (Dyn, "dynamicMesh_numTriangles")]
U64 = [
    (sdk.InstanceAsset, "uuid"), (sdk.CameraAsset, "uuid"), (sdk.LightAsset, "uuid"),
    (sdk.EnvironmentMapAsset, "uuid"), (sdk.LightFieldAsset, "uuid"),
]
BOOLS = [
    (sdk.InstanceAsset, "enabled"), (sdk.InstanceAsset, "smooth"), (sdk.InstanceAsset, "convertAxis"),
    (Dyn, "dynamicMesh_dynamicConnectivity"), (sdk.CameraAsset, "denoise"), (sdk.LightAsset, "shadow"),
]


def SceneAsset():
    return sdk.SceneAsset()  # needs the SDK started


# Text fields: a name and the sampler text. The rest of the string fields name files.
LABELS = [(sdk.MaterialAsset, "sampler"), (sdk.InstanceAsset, "name")]
FILE_NAMES = [
    (sdk.MaterialAsset, "albedoTexture"), (sdk.MaterialAsset, "normalTexture"), (sdk.MaterialAsset, "armTexture"),
    (sdk.MaterialAsset, "emissionTexture"), (sdk.InstanceAsset, "mesh_uri"), (sdk.InstanceAsset, "subscene_uri"),
    (sdk.ColorManagementData, "lutURI"), (sdk.CameraAsset, "cameraProfileURI"), (sdk.EnvironmentMapAsset, "texture"),
    (sdk.LightFieldAsset, "uri"), (SceneAsset, "rootFolder"),
]
STRINGS = LABELS + FILE_NAMES


def ids(table):
    return [f"{getattr(f, '__name__', 'typed')}.{p}" for f, p in table]


def refuses(obj, prop, value):
    before = getattr(obj, prop)
    with pytest.raises(TypeError):
        setattr(obj, prop, value)
    assert getattr(obj, prop) == before


@pytest.mark.parametrize("factory,prop", FLOATS, ids=ids(FLOATS))
def test_float_properties(factory, prop):
    obj = factory()
    setattr(obj, prop, 0.1)
    assert getattr(obj, prop) == f32(0.1) == 0.10000000149011612
    setattr(obj, prop, 3)
    assert getattr(obj, prop) == 3.0 and type(getattr(obj, prop)) is float
    for bad in ("1.0", None, sdk.float3()):
        refuses(obj, prop, bad)


@pytest.mark.parametrize("factory,prop", U32, ids=ids(U32))
def test_u32_properties(factory, prop):
    obj = factory()
    setattr(obj, prop, 2**32 - 1)
    assert getattr(obj, prop) == 4294967295
    setattr(obj, prop, 0)
    # Text is not an integer, whatever int() would make of it.
    for bad in (-1, 2**32, 1.0, None, "1", b"1", bytearray(b"1")):
        refuses(obj, prop, bad)


@pytest.mark.parametrize("factory,prop", U64, ids=ids(U64))
def test_uuid_properties(factory, prop):
    obj = factory()
    assert getattr(obj, prop) == 18446744073709551615
    setattr(obj, prop, 0)
    assert getattr(obj, prop) == 0
    setattr(obj, prop, 0xFFFFFFFFFFFFFFFF)
    assert getattr(obj, prop) == 2**64 - 1
    setattr(obj, prop, sdk.generate_uuid())
    for bad in (-1, 2**64, 1.0, None, "7", b"7"):
        refuses(obj, prop, bad)


@pytest.mark.parametrize("factory,prop", BOOLS, ids=ids(BOOLS))
def test_bool_properties(factory, prop):
    obj = factory()
    for value in (True, False, True):
        setattr(obj, prop, value)
        assert getattr(obj, prop) is value
    for bad in (1, 0, None, "True", 1.0):
        refuses(obj, prop, bad)


@pytest.mark.parametrize("factory,prop", STRINGS, ids=ids(STRINGS))
def test_string_properties(started, factory, prop):
    obj, other = factory(), factory()
    assert getattr(obj, prop) == ""
    setattr(obj, prop, "textures/brick_albedo.png")
    assert getattr(obj, prop) == "textures/brick_albedo.png"
    setattr(other, prop, "textures/brick_albedo.png")
    assert getattr(other, prop) == getattr(obj, prop)

    class Path(str):
        pass

    setattr(obj, prop, Path("sub/\u00e9t\u00e9.png"))
    assert getattr(obj, prop) == "sub/\u00e9t\u00e9.png" and type(getattr(obj, prop)) is str
    # A text that names no file is no path.
    bad = [None, 5, bytearray(b"name")]
    if (factory, prop) in LABELS:
        bad += [b"bytes", pathlib.Path("a")]
    for value in bad:
        refuses(obj, prop, value)
    setattr(obj, prop, "")
    assert getattr(obj, prop) == ""


@pytest.mark.parametrize("factory,prop", STRINGS, ids=ids(STRINGS))
def test_text_that_is_not_utf8_reads_as_surrogate_escapes_and_is_taken_back(started, factory, prop):
    # Bytes that are not UTF-8 (a name in a legacy encoding, read from a scene
    # file byte for byte) read as os.fsdecode gives them, and what was read gives
    # the same bytes back. A file name also comes as bytes or a path object.
    name = b"d\xe9p\xf4t/caf\xe9\xff.obj"
    obj = factory()
    forms = path_forms(name) if (factory, prop) in FILE_NAMES else {"str": os.fsdecode(name)}
    for form, value in forms.items():
        setattr(obj, prop, "")
        setattr(obj, prop, value)
        assert getattr(obj, prop) == os.fsdecode(name), form
        assert os.fsencode(getattr(obj, prop)) == name
    copy = factory()
    setattr(copy, prop, getattr(obj, prop))
    assert getattr(copy, prop) == getattr(obj, prop)
    # Escapes beside text that is UTF-8.
    setattr(obj, prop, forms["str"].replace("\udce9", "\u00e9"))
    assert getattr(obj, prop) == os.fsdecode(name.replace(b"\xe9", "\u00e9".encode()))


def refused_value(obj, prop, value, message):
    before = getattr(obj, prop)
    with pytest.raises(ValueError) as refused:
        setattr(obj, prop, value)
    assert str(refused.value) == message
    assert getattr(obj, prop) == before


@pytest.mark.parametrize("factory,prop", STRINGS, ids=ids(STRINGS))
def test_string_properties_refuse_a_nul_and_text_that_stands_for_no_bytes(started, factory, prop):
    # Cut at its NUL, "mesh.obj\0.png" would be "mesh.obj": another file. It is
    # refused in every form the property takes, as a path argument refuses it,
    # and the property keeps its value.
    obj = factory()
    setattr(obj, prop, "kept.png")
    name = f"{type(obj).__name__}.{prop}"
    file_name = (factory, prop) in FILE_NAMES
    for text in (b"mesh.obj\0.png", b"\0", b"\xe9\0"):
        forms = path_forms(text) if file_name else {"str": os.fsdecode(text)}
        for value in forms.values():
            refused_value(obj, prop, value, f"embedded null character in {name}")
    # A surrogate that is no escape of a byte stands for no bytes at all: refused
    # by the property's name and for what it is (a file name, or a name: the
    # record's name, the sampler's), not as a str the property would not take.
    # A long value is quoted by its first 40 characters and its length.
    what = "a file name" if file_name else "a name"
    long = "a" * 1048705 + "\udfff"
    for text, at, quoted in (("\ud800", 0, repr("\ud800")), ("x\udc7fy", 1, repr("x\udc7fy")),
                             ("caf\udce9/\udfff.png", 5, repr("caf\udce9/\udfff.png")),
                             (long, 1048705, repr("a" * 40) + "... (1048706 characters)")):
        for value in [text, pathlib.Path(text), FsPath(text)] if file_name else [text]:
            refused_value(obj, prop, value, f"{name}: {quoted} cannot be encoded as {what}: the character "
                                            f"{text[at]!r} at position {at} stands for no byte.")
    assert getattr(obj, prop) == "kept.png"


# A scene itself needs the SDK started.
RECORD_STRINGS = [(f, p) for f, p in STRINGS if f is not SceneAsset]


@pytest.mark.parametrize("factory,prop", RECORD_STRINGS, ids=ids(RECORD_STRINGS))
def test_string_properties_empty_text_needs_no_startup(factory, prop):
    obj = factory()
    setattr(obj, prop, "")
    assert getattr(obj, prop) == ""


ENUM_PROPS = [
    # factory, property, enumeration, an int that is a member's value, an int that is not
    (sdk.MaterialAsset, "opacity", sdk.EMaterialOpacity, 1, 2),
    (sdk.MaterialAsset, "clipping", sdk.EMaterialClipping, 1, 2),
    (sdk.MaterialAsset, "sidedness", sdk.EMaterialSidedness, 1, 2),
    (sdk.MaterialAsset, "normalMode", sdk.ENormalMode, 2, 3),
    (sdk.MaterialAsset, "features", sdk.EMaterialFeatures, 1, 2),
    (sdk.InstanceAsset, "type", sdk.EInstanceType, 3, 4),
    (lambda: instance_of(sdk.EInstanceType.Primitive), "primitive_type", sdk.EPrimitiveType, 4, 5),
    (sdk.ColorManagementData, "toneMapper", sdk.EToneMapper, 2, 9),
    (sdk.CameraAsset, "antiAliasing", sdk.EAntiAliasing, 2, 3),
    (sdk.LightAsset, "type", sdk.ELightType, 3, 4),
    (sdk.LightAsset, "unit", sdk.ELightUnit, 4, 5),
    (Area, "area_shape", sdk.EAreaShape, 3, 4),
    (sdk.EnvironmentMapAsset, "layout", sdk.EEnvMapLayout, 2, 5),
    (sdk.EnvironmentMapAsset, "parallax", sdk.EEnvMapParallax, 1, 2),
    (sdk.LightFieldAsset, "type", sdk.ELightFieldType, 1, 2),
]


@pytest.mark.parametrize("factory,prop,enum_cls,good,bad", ENUM_PROPS,
                         ids=[f"{e.__name__}.{p}" for _, p, e, _, _ in ENUM_PROPS])
def test_enumeration_properties(factory, prop, enum_cls, good, bad):
    obj = factory()
    setattr(obj, prop, good)
    assert getattr(obj, prop) is enum_cls(good)
    for member in enum_cls:
        setattr(obj, prop, member)
        assert getattr(obj, prop) is member
    # A member of another enumeration, with a value that this one has.
    other = sdk.EAntiAliasing.FXAA if enum_cls is not sdk.EAntiAliasing else sdk.ELightUnit.Lumen
    for value in (bad, -1, other, str(good), None):
        refuses(obj, prop, value)


# Properties of a math or record type bound to a field: the getter refers into the
# owner and keeps it alive, the setter copies.
REFERENCES = [
    (sdk.MaterialAsset, "albedoColor", sdk.float4),
    (sdk.MaterialAsset, "emission", sdk.float3),
    (sdk.MaterialAsset, "uvScale", sdk.float2),
    (sdk.InstanceAsset, "position", sdk.float3),
    (sdk.InstanceAsset, "rotation", sdk.quaternion),
    (sdk.InstanceAsset, "scale", sdk.float3),
    (sdk.InstanceAsset, "matOverride", sdk.MaterialAsset),
    (sdk.CameraAsset, "position", sdk.float3),
    (sdk.CameraAsset, "rotation", sdk.quaternion),
    (sdk.CameraAsset, "resolution", sdk.uint2),
    (sdk.LightAsset, "color", sdk.float3),
    (sdk.EnvironmentMapAsset, "tint", sdk.float3),
    (sdk.LightFieldAsset, "position", sdk.float3),
    (sdk.LightFieldAsset, "rotation", sdk.quaternion),
    (sdk.LightFieldAsset, "scale", sdk.float3),
    (sdk.LightFieldAsset, "tint", sdk.float3),
    (sdk.LensVignetteData, "tint", sdk.float3),
    (sdk.LensData, "optical", sdk.LensOpticalData),
    (sdk.LensData, "distortion", sdk.LensDistortionData),
    (sdk.LensData, "chromaticAberration", sdk.ChromaticAberrationData),
    (sdk.LensData, "vignette", sdk.LensVignetteData),
    (sdk.CameraProfileAsset, "lens", sdk.LensData),
    (sdk.CameraProfileAsset, "sensor", sdk.SensorData),
    (sdk.CameraProfileAsset, "colorManagement", sdk.ColorManagementData),
]

# How to change a value of each class, and how to see the change.
TOUCH = {
    sdk.MaterialAsset: (lambda v: setattr(v, "metalness", 0.75), lambda v: v.metalness == 0.75),
    sdk.LensOpticalData: (lambda v: setattr(v, "fovY", 0.5), lambda v: v.fovY == 0.5),
    sdk.LensDistortionData: (lambda v: setattr(v, "k1", 0.25), lambda v: v.k1 == 0.25),
    sdk.ChromaticAberrationData: (lambda v: setattr(v, "lateralRScale", 2.0), lambda v: v.lateralRScale == 2.0),
    sdk.LensVignetteData: (lambda v: setattr(v, "strength", 0.5), lambda v: v.strength == 0.5),
    sdk.LensData: (lambda v: setattr(v.optical, "fovY", 0.25), lambda v: v.optical.fovY == 0.25),
    sdk.SensorData: (lambda v: setattr(v, "sensorHeight", 36.0), lambda v: v.sensorHeight == 36.0),
    sdk.ColorManagementData: (lambda v: setattr(v, "toneMapper", sdk.EToneMapper.LUT),
                              lambda v: v.toneMapper is sdk.EToneMapper.LUT),
}


def touch(value):
    if type(value) in TOUCH:
        change, seen = TOUCH[type(value)]
        change(value)
        return seen
    value.x = 42
    return lambda w: w.x == 42


@pytest.mark.parametrize("factory,prop,cls", REFERENCES, ids=[f"{f.__name__}.{p}" for f, p, _ in REFERENCES])
def test_math_and_record_properties_refer_into_the_owner(factory, prop, cls):
    owner = factory()
    ref = getattr(owner, prop)
    assert type(ref) is cls
    seen = touch(ref)
    assert seen(getattr(owner, prop))

    # The reference keeps its owner alive after every other reference is gone.
    orphan = getattr(factory(), prop)
    gc.collect()
    junk = [factory() for _ in range(64)]  # would reuse a freed owner's memory
    seen = touch(orphan)
    assert seen(orphan)
    del junk

    # Assigning copies: later changes to the assigned object do not reach the owner.
    fresh = cls()
    setattr(owner, prop, fresh)
    seen = touch(fresh)
    assert not seen(getattr(owner, prop))
    # A reference taken earlier reads the field, not a copy.
    assert not seen(ref)

    with pytest.raises(TypeError):
        setattr(owner, prop, None)
    wrong = sdk.float4() if cls is not sdk.float4 else sdk.float3()
    with pytest.raises(TypeError):
        setattr(owner, prop, wrong)


def test_references_chain_through_nested_records():
    profile = sdk.CameraProfileAsset()
    tint = profile.lens.vignette.tint
    del profile
    gc.collect()
    tint.y = 0.5
    assert tuple(tint) == (1.0, 0.5, 1.0)

    inst = sdk.InstanceAsset()
    inst.matOverride.albedoColor.w = 0.5
    inst.matOverride.set_properties(sdk.EMaterialProperty.Opacity)
    assert inst.matOverride.albedoColor.w == 0.5
    assert inst.matOverride.has_properties(sdk.EMaterialProperty.Opacity)


@pytest.mark.parametrize(
    "obj", [sdk.MaterialAsset(), sdk.InstanceAsset(), sdk.CameraAsset(), sdk.LightAsset(), sdk.LensData(),
            sdk.CameraProfileAsset(), sdk.EnvironmentMapAsset(), sdk.LightFieldAsset()],
    ids=lambda o: type(o).__name__,
)
def test_records_have_no_dict_and_compare_by_identity(obj):
    import weakref

    with pytest.raises(AttributeError):
        obj.not_a_property = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)
    twin = type(obj)()
    assert obj != twin and obj == obj
    with pytest.raises(TypeError):
        type(obj)(1)

    class Derived(type(obj)):
        pass

    assert isinstance(Derived(), type(obj))
