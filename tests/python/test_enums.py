"""Enumerations: their kinds, members, docstrings and exports into the module."""

import enum

import pytest

import kiv_py_sdk as sdk

# Registration order of the module, with each enumeration's members (in
# registration order) and whether its members are exported into the module.
ENUMS = [
    ("EMaterialProperty", True, [
        ("Off", 0), ("Opacity", 1), ("Clipping", 2), ("Sidedness", 4), ("NormalMode", 8), ("Features", 16),
        ("AlbedoColor", 32), ("Emission", 64), ("PerceptualRoughness", 128), ("Metalness", 256),
        ("CutOffValue", 512), ("Anisotropy", 1024), ("UVScale", 2048), ("AlbedoTexture", 4096),
        ("NormalTexture", 8192), ("ArmTexture", 16384), ("EmissionTexture", 32768), ("Sampler", 65536)]),
    ("EMaterialFeatures", True, [("Standard", 0), ("Anisotropy", 1)]),
    ("EMaterialOpacity", True, [("Opaque", 0), ("Transparent", 1)]),
    ("EMaterialClipping", True, [("Off", 0), ("On", 1)]),
    ("EMaterialSidedness", True, [("Single", 0), ("Double", 1)]),
    ("ENormalMode", True, [("Flip", 0), ("Mirror", 1), ("Off", 2)]),
    ("EInstanceType", True, [("Primitive", 0), ("DynamicMesh", 1), ("Mesh", 2), ("SubScene", 3)]),
    ("EPrimitiveType", False, [("Plane", 0), ("Sphere", 1), ("Cylinder", 2), ("Capsule", 3), ("Box", 4)]),
    ("EToneMapper", True, [("Off", 0), ("Reinhard", 1), ("Neutral", 2), ("ACES_1_3", 3), ("LUT", 4)]),
    ("EAntiAliasing", True, [("Off", 0), ("FXAA", 1), ("SMAA", 2)]),
    ("ELightType", False, [("Directional", 0), ("Point", 1), ("Spot", 2), ("Area", 3)]),
    ("ELightUnit", False, [("Lux", 0), ("Lumen", 1), ("Candela", 2), ("Nit", 3), ("EV100", 4)]),
    ("EAreaShape", False, [("Rectangle", 0), ("Sphere", 1), ("Tube", 2), ("Disc", 3)]),
    ("EEnvMapLayout", False, [("LongLat", 0), ("Column", 1), ("Row", 2), ("HorizontalCross", 3),
                              ("VerticalCross", 4)]),
    ("EEnvMapParallax", False, [("Off", 0), ("Box", 1)]),
    ("EAnimationType", False, [("Transform", 0)]),
    ("ELightFieldType", False, [("SparseGrid", 1), ("GaussianField", 0)]),
]


@pytest.mark.parametrize("name,exported,members", ENUMS)
def test_members_in_registration_order(name, exported, members):
    cls = getattr(sdk, name)
    assert [(m.name, m.value) for m in cls] == members
    for member_name, value in members:
        assert cls[member_name] is cls(value) is getattr(cls, member_name)


@pytest.mark.parametrize("name,exported,members", ENUMS)
def test_kind(name, exported, members):
    cls = getattr(sdk, name)
    if name == "EMaterialProperty":
        assert issubclass(cls, enum.IntFlag)
        assert cls.Opacity == 1
    else:
        assert issubclass(cls, enum.Enum) and not issubclass(cls, int)
        first = next(iter(cls))
        assert first != first.value


def test_exports_resolve_to_the_last_exporter():
    winners = {}
    for name, exported, members in ENUMS:
        if exported:
            for member_name, _ in members:
                winners[member_name] = getattr(sdk, name)[member_name]
    for member_name, member in winners.items():
        assert getattr(sdk, member_name) is member, member_name
    assert sdk.Off is sdk.EAntiAliasing.Off
    assert sdk.Anisotropy is sdk.EMaterialFeatures.Anisotropy
    assert sdk.Mirror is sdk.ENormalMode.Mirror and sdk.On is sdk.EMaterialClipping.On
    assert sdk.Transparent is sdk.EMaterialOpacity.Transparent
    assert sdk.Mesh is sdk.EInstanceType.Mesh and sdk.LUT is sdk.EToneMapper.LUT


@pytest.mark.parametrize(
    "name", ["Directional", "Spot", "Lux", "Rectangle", "Capsule", "Plane", "Sphere", "LongLat", "Box",
             "Transform", "SparseGrid", "GaussianField"]
)
def test_unexported_members_are_not_module_attributes(name):
    assert not hasattr(sdk, name)


def test_material_property_flag_arithmetic():
    P = sdk.EMaterialProperty
    both = P.Opacity | P.Clipping
    assert type(both) is P and both.value == 3 and both == 3
    assert (both & P.Clipping) is P.Clipping
    inverted = ~P.Opacity
    assert type(inverted) is P
    assert inverted & P.Opacity == 0 and inverted & P.Sampler == P.Sampler
    assert P.ArmTexture.value == 16384 and P.EmissionTexture.value == 32768 and P.Sampler.value == 65536
    assert sdk.EMaterialOpacity.Opaque != 0
    assert sdk.EAntiAliasing.FXAA != 1 and sdk.EAntiAliasing.FXAA.value == 1
    assert sdk.ENormalMode.Off.value == 2 and sdk.EMaterialClipping.Off.value == 0


@pytest.mark.parametrize(
    "obj,doc",
    [
        (sdk.EMaterialProperty, "Bit flags identifying which fields of a MaterialAsset are explicitly set. "
                                "Used by MaterialAsset.matOverride to mark which overrides should be applied."),
        (sdk.EMaterialProperty.CutOffValue, "The 'cutOff' field is set."),
        (sdk.EMaterialFeatures.Anisotropy, "Standard PBR with anisotropic specular highlights."),
        (sdk.ENormalMode, "How shading normals on back faces are derived from the front-face normal."),
        (sdk.ENormalMode.Mirror, "Mirror the normal across the geometric normal on back faces."),
        (sdk.EInstanceType, "Kind of instance, which selects the active type-specific fields on InstanceAsset."),
        (sdk.EInstanceType.Mesh, "Mesh loaded from a file referenced by 'mesh_uri'."),
        (sdk.EPrimitiveType.Capsule, "Unit capsule primitive."),
        (sdk.EToneMapper.Neutral, "Neutral tone mapping operator (Frostbite Neutral)."),
        (sdk.EAntiAliasing, "Post-process anti-aliasing technique."),
        (sdk.EAntiAliasing.SMAA, "Subpixel Morphological Anti-Aliasing."),
        (sdk.ELightType.Directional, "Infinite directional light (e.g. sun)."),
        (sdk.ELightUnit.EV100, "Exposure value at ISO 100."),
        (sdk.EAreaShape.Tube, "Tube/capsule emitter."),
        (sdk.EEnvMapLayout, "Pixel layout used by an environment map texture."),
        (sdk.EEnvMapLayout.LongLat, "Equirectangular (longitude/latitude) panorama."),
        (sdk.EAnimationType.Transform, "Animates the world-space transform (position and rotation) of the target."),
        (sdk.ELightFieldType, "Representation used by a LightFieldAsset."),
        (sdk.ELightFieldType.GaussianField, "Gaussian splat / 3DGS radiance field."),
    ],
)
def test_docstrings(obj, doc):
    assert obj.__doc__ == doc
