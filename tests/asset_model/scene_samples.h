/*
 * Builds a test scene with a value for every key the scene format writes. fill_every_key fills a
 * SceneAsset with four instances (primitive, dynamic mesh, subscene and one left at the default
 * type), one camera, four lights whose union data is set as directional, point, spot and area in
 * index order, one environment map, one transform animation and one light field. Every text goes
 * through the string cache, so the records hold cache ids. The values differ from the record
 * defaults, so a writer or round-trip test can tell a dropped key from a default one.
 */
#pragma once
// A scene that uses every key of the scene format, with the type-dependent keys
// of every kind.

#include "asset_model/scene_asset.h"
#include "core/string_cache.h"

// Every written key of every table, with the type-dependent keys of each kind.
inline void fill_every_key(SceneAsset& scene) {
    // Texts are interned with string_cache_add, so each field holds an id that string_cache_lookup
    // turns back into text; the string cache must be ready before this runs.
    auto id = [](const char* text) { return string_cache_add(text, 0, 0, false); };
    scene.rootFolder = id("C:/scenes");

    // resize default-constructs the four instances, so any field not set below keeps the defaults
    // that RecordsTest checks.
    scene.instanceArray.resize(4);
    InstanceAsset& prim = scene.instanceArray[0];
    prim.uuid = 1;
    prim.name = id("ball");
    prim.position = float3(1, 2, 3);
    prim.rotation = quaternion(0, 0, 1, 0);
    prim.scale = float3(2, 2, 2);
    prim.smooth = true;
    prim.convertAxis = true;
    // data is a union of the per-type alternatives, so only the member matching the type is
    // written; writing another member would overwrite these bytes.
    prim.type = EInstanceType::Primitive;
    prim.data.primitive.type = EPrimitiveType::Capsule;
    MaterialAsset& m = prim.matOverride;
    m.properties = 0x1FFFF;  // every bit
    m.opacity = EMaterialOpacity::Transparent;
    m.clipping = EMaterialClipping::On;
    m.sidedness = EMaterialSidedness::Double;
    m.normalMode = ENormalMode::Mirror;
    m.features = EMaterialFeatures::Anisotropy;
    m.albedoColor = float4(0.5f, 0.25f, 0.125f, 0.75f);
    m.emission = float3(4, 5, 6);
    m.perceptualRoughness = 0.5f;
    m.metalness = 0.25f;
    m.cutOff = 0.125f;
    m.anisotropy = -0.5f;
    m.uvScale = float2(2, 3);
    m.albedoTexture = id("a.png");
    m.normalTexture = id("n.png");
    m.armTexture = id("arm.png");
    m.emissionTexture = id("e.png");
    m.sampler = id("linear_wrap");

    InstanceAsset& dyn = scene.instanceArray[1];
    dyn.uuid = 2;
    dyn.type = EInstanceType::DynamicMesh;
    dyn.data.dynamicMesh.numVertices = 300;
    dyn.data.dynamicMesh.numTriangles = 100;
    dyn.data.dynamicMesh.dynamicConnectivity = true;
    // Only the Metalness property bit is set, paired with the metalness value it enables, unlike
    // the primitive's override where every bit is on.
    dyn.matOverride.properties = u32(EMaterialProperty::Metalness);
    dyn.matOverride.metalness = 1.0f;

    InstanceAsset& sub = scene.instanceArray[2];
    sub.uuid = 3;
    sub.type = EInstanceType::SubScene;
    sub.data.subscene.uri = id("other.json");

    // The type is not set: the default type is Mesh, so data.mesh.uri is the alternative this
    // instance uses.
    InstanceAsset& mesh = scene.instanceArray[3];
    mesh.uuid = 4;
    mesh.data.mesh.uri = id("m.glb");

    scene.cameraArray.resize(1);
    CameraAsset& cam = scene.cameraArray[0];
    cam.uuid = 10;
    cam.position = float3(0, 1, 5);
    cam.resolution = uint2(1920, 1080);
    cam.nearPlane = 0.5f;
    cam.farPlane = 1000.0f;
    cam.spp = 64;
    cam.denoise = true;
    cam.antiAliasing = EAntiAliasing::MSAA4x;
    cam.cameraProfileURI = id("profile.json");

    // Shared light fields are set in one loop: uuids 20 to 23, units ELightUnit(1) to
    // ELightUnit(4), and shadows on only for indices 0 and 2.
    scene.lightArray.resize(4);
    for (u32 i = 0; i < 4; ++i) {
        LightAsset& light = scene.lightArray[i];
        light.uuid = 20 + i;
        light.type = ELightType(i);
        light.unit = ELightUnit(i + 1);
        light.shadow = i % 2 == 0;
        light.intensity = 2.0f;
        light.color = float3(1, 0.5f, 0.25f);
    }
    // Each light's union member is written once after the loop, in the order the loop gave the
    // types.
    scene.lightArray[0].data.directional.direction = float3(0, -1, 0);
    scene.lightArray[1].data.point.position = float3(1, 1, 1);
    scene.lightArray[1].data.point.range = 10.0f;
    SpotLightData& spot = scene.lightArray[2].data.spot;
    spot.position = float3(2, 2, 2);
    spot.range = 20.0f;
    spot.direction = float3(0, 0, -1);
    spot.outerAngle = 45.0f;
    spot.innerAngle = 30.0f;
    AreaLightData& area = scene.lightArray[3].data.area;
    area.position = float3(3, 3, 3);
    area.range = 30.0f;
    area.rotation = quaternion(0, 1, 0, 0);
    area.shape = EAreaShape::Disc;

    scene.envMapArray.resize(1);
    EnvironmentMapAsset& env = scene.envMapArray[0];
    env.uuid = 30;
    env.rotation = 1.5f;
    env.multiplier = 2.0f;
    env.tint = float3(0.5f, 0.5f, 1.0f);
    env.layout = EEnvMapLayout::VerticalCross;
    env.texture = id("sky.hdr");
    env.parallax = EEnvMapParallax::Box;
    env.parallaxBoxExtent = float3(10, 20, 30);
    env.parallaxBoxCaptureOrigin = float3(1, 2, 3);
    env.parallaxBoxWorldPosition = float3(4, 5, 6);

    scene.animationArray.resize(1);
    AnimationAsset& anim = scene.animationArray[0];
    anim.uuid = 40;
    // The animation targets the instance with uuid 1, the primitive "ball".
    anim.targetUUID = 1;
    anim.type = EAnimationType::Transform;
    // Frame 0 keeps its defaults (time 0, identity rotation); only frame 1 is moved, so both a
    // default and a changed frame are written.
    anim.frameArray.resize(2);
    anim.frameArray[1].timeStamp = 0.5f;
    anim.frameArray[1].transform.position = float3(0, 1, 0);

    scene.lightFieldArray.resize(1);
    LightFieldAsset& field = scene.lightFieldArray[0];
    field.uuid = 50;
    field.type = ELightFieldType::SparseGrid;
    field.uri = id("grid.vdb");
    field.position = float3(1, 0, 0);
    field.scale = float3(3, 3, 3);
    field.tint = float3(0.5f, 1, 1);
}

