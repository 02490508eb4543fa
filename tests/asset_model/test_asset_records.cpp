// Record defaults, overlapping alternatives and the array behaviour of records.

#include "test_support.h"

#include "asset_model/camera_profile_asset.h"
#include "asset_model/scene_asset.h"

#include <cstring>

namespace {

// Copies the float's four bytes into an integer, so a test can compare exact bit patterns instead
// of float equality; memcpy avoids reading one type through a pointer to another.
u32 bits(f32 f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

template <class T>
bool padding_is_zero_after_construction() {
    // Construct over a block full of garbage: the constructor must clear every byte
    // it does not set, padding included, so two default records compare equal.
    alignas(T) unsigned char a[sizeof(T)];
    alignas(T) unsigned char b[sizeof(T)];
    // The two blocks start from different garbage bytes, so memcmp only passes if the constructor
    // writes every byte, padding included. No destructor runs on these objects, so only records
    // that own no memory belong in this check.
    std::memset(a, 0xAB, sizeof(a));
    std::memset(b, 0x5C, sizeof(b));
    new (a) T();
    new (b) T();
    return std::memcmp(a, b, sizeof(T)) == 0;
}

class RecordsTest : public AssetModelTest {};

// SceneAsset and AnimationAsset are not listed: they hold an allocator and arrays, which this
// raw-block check does not fit.
TEST_F(RecordsTest, PlainRecordsClearEveryByte) {
    EXPECT_TRUE(padding_is_zero_after_construction<MaterialAsset>());
    EXPECT_TRUE(padding_is_zero_after_construction<InstanceAsset>());
    EXPECT_TRUE(padding_is_zero_after_construction<CameraAsset>());
    EXPECT_TRUE(padding_is_zero_after_construction<LightAsset>());
    EXPECT_TRUE(padding_is_zero_after_construction<EnvironmentMapAsset>());
    EXPECT_TRUE(padding_is_zero_after_construction<LightFieldAsset>());
    EXPECT_TRUE(padding_is_zero_after_construction<FrameAsset>());
    EXPECT_TRUE(padding_is_zero_after_construction<CameraProfileAsset>());
}

// Creating and destroying a scene on heap() must bring bytes_in_use back to its starting value
// even after an array has grown.
TEST_F(RecordsTest, NewSceneIsEmptyAndReturnsEveryByte) {
    const u64 before = memory_globals::bytes_in_use();
    SceneAsset* scene = SceneAsset::create(heap());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->allocator, &heap());
    // A new scene's version is all ones and its rootFolder is id 0.
    EXPECT_EQ(scene->version, 0xFFFFFFFFu);
    EXPECT_EQ(scene->rootFolder, 0u);
    EXPECT_EQ(scene->instanceArray.mSize + scene->lightArray.mSize + scene->cameraArray.mSize +
                  scene->envMapArray.mSize + scene->animationArray.mSize + scene->lightFieldArray.mSize,
              0u);
    EXPECT_EQ(scene->animationArray.mAllocator, &heap());
    EXPECT_EQ(scene->lightFieldArray.mAllocator, &heap());
    // The array grows before destroy, so destroy must also free the array storage for the byte
    // count to match.
    scene->instanceArray.resize(1);
    SceneAsset::destroy(scene);
    EXPECT_EQ(memory_globals::bytes_in_use(), before);
}

TEST_F(RecordsTest, InstanceDefaultsThroughResize) {
    SceneAsset scene(heap());
    ASSERT_TRUE(scene.instanceArray.resize(2));
    // Growing an empty array to two elements allocates a capacity of ten, not two.
    EXPECT_EQ(scene.instanceArray.mCapacity, 10u);
    for (const InstanceAsset& inst : scene.instanceArray) {
        EXPECT_EQ(inst.uuid, ~0ull);
        EXPECT_EQ(inst.name, 0u);
        EXPECT_EQ(inst.type, EInstanceType::Mesh);
        // Sums and products check three components in one expectation; they rely on the defaults
        // being exactly 0 and 1.
        EXPECT_EQ(inst.position.x + inst.position.y + inst.position.z, 0.0f);
        EXPECT_EQ(inst.rotation.w, 1.0f);
        EXPECT_EQ(inst.rotation.x + inst.rotation.y + inst.rotation.z, 0.0f);
        EXPECT_EQ(inst.scale.x * inst.scale.y * inst.scale.z, 1.0f);
        EXPECT_TRUE(inst.enabled);
        EXPECT_FALSE(inst.smooth);
        EXPECT_FALSE(inst.convertAxis);
        // The whole data union is compared with zero bytes, so every alternative starts zeroed
        // whichever one is read.
        const unsigned char zero[sizeof(InstanceData)] = {};
        EXPECT_EQ(std::memcmp(&inst.data, zero, sizeof(zero)), 0);
        const MaterialAsset& m = inst.matOverride;
        EXPECT_EQ(m.properties, 0u);
        EXPECT_EQ(m.albedoColor.x + m.albedoColor.y + m.albedoColor.z + m.albedoColor.w, 4.0f);
        EXPECT_EQ(m.perceptualRoughness, 1.0f);
        EXPECT_EQ(m.metalness, 0.0f);
        EXPECT_EQ(m.cutOff, 0.5f);
        EXPECT_EQ(m.uvScale.x, 1.0f);
        EXPECT_EQ(m.uvScale.y, 1.0f);
        EXPECT_EQ(m.opacity, EMaterialOpacity::Opaque);
        EXPECT_EQ(m.normalMode, ENormalMode::Flip);
        EXPECT_EQ(m.features, EMaterialFeatures::Standard);
    }
}

TEST_F(RecordsTest, LightCameraEnvMapLightFieldDefaults) {
    LightAsset light;
    EXPECT_EQ(u32(light.type), 4u);
    EXPECT_EQ(light.color.x + light.color.y + light.color.z, 3.0f);
    EXPECT_EQ(light.intensity, 1.0f);
    EXPECT_EQ(light.unit, ELightUnit::Lux);
    EXPECT_TRUE(light.shadow);
    // Every alternative's first float3 lies at the same bytes, so the default (0, 1, 0) shows
    // through each of the four.
    for (const float3* v : {&light.data.directional.direction, &light.data.point.position, &light.data.spot.position,
                            &light.data.area.position}) {
        EXPECT_EQ(v->x, 0.0f);
        EXPECT_EQ(v->y, 1.0f);
        EXPECT_EQ(v->z, 0.0f);
    }
    EXPECT_EQ(light.data.area.rotation.w, 0.0f);  // the union's tail is zero, not an identity rotation

    CameraAsset cam;
    EXPECT_EQ(cam.resolution.x, 256u);
    EXPECT_EQ(cam.resolution.y, 256u);
    // nearPlane is checked by its bit pattern, so any change to its default literal is caught
    // exactly.
    EXPECT_EQ(bits(cam.nearPlane), 0x3DCCCCCDu);
    EXPECT_EQ(cam.farPlane, 100.0f);
    EXPECT_EQ(cam.spp, 1u);
    EXPECT_FALSE(cam.denoise);
    EXPECT_EQ(cam.antiAliasing, EAntiAliasing::Off);
    EXPECT_EQ(cam.cameraProfileURI, 0u);
    EXPECT_EQ(cam.rotation.w, 1.0f);

    EnvironmentMapAsset env;
    EXPECT_EQ(env.uuid, ~0ull);
    EXPECT_EQ(env.rotation, 0.0f);
    EXPECT_EQ(env.multiplier, 1.0f);
    EXPECT_EQ(env.tint.x + env.tint.y + env.tint.z, 3.0f);
    EXPECT_EQ(env.layout, EEnvMapLayout::LongLat);
    EXPECT_EQ(env.parallax, EEnvMapParallax::None);

    LightFieldAsset field;
    EXPECT_EQ(field.uuid, ~0ull);
    EXPECT_EQ(field.type, ELightFieldType::GaussianField);
    EXPECT_EQ(field.rotation.w, 1.0f);
    // Both scale.x and tint.z default to 1, giving 2.
    EXPECT_EQ(field.scale.x + field.tint.z, 2.0f);

    FrameAsset frame;
    EXPECT_EQ(frame.timeStamp, 0.0f);
    EXPECT_EQ(frame.transform.rotation.w, 1.0f);
}

TEST_F(RecordsTest, CameraProfileDefaults) {
    CameraProfileAsset p;
    // The same bit pattern that reading "fov_y": 60 produces in the camera-profile JSON tests.
    EXPECT_EQ(bits(p.lens.optical.fovY), 0x3F860A92u);
    EXPECT_EQ(p.lens.distortion.k1 + p.lens.distortion.k2 + p.lens.distortion.k3, 0.0f);
    EXPECT_EQ(p.lens.distortion.lutAssetId, 0u);
    EXPECT_EQ(p.lens.vignette.tint.x + p.lens.vignette.tint.y + p.lens.vignette.tint.z, 3.0f);
    EXPECT_EQ(p.lens.reserved, 0u);
    EXPECT_EQ(p.sensor.sensorHeight, 24.0f);
    EXPECT_EQ(p.sensor.reserved, 0u);
    EXPECT_EQ(p.colorManagement.toneMapper, EToneMapper::Off);
    EXPECT_EQ(p.colorManagement.lutURI, 0u);
}

TEST_F(RecordsTest, AlternativesOverlap) {
    InstanceAsset inst;
    // The 64-bit uri is read back through the 32-bit alternatives: the low half is at offset 0
    // (primitive type and numVertices) and the high half is numTriangles, as on a little-endian
    // layout.
    inst.data.mesh.uri = 0x1122334455667788ull;
    EXPECT_EQ(u32(inst.data.primitive.type), 0x55667788u);
    EXPECT_EQ(inst.data.dynamicMesh.numVertices, 0x55667788u);
    EXPECT_EQ(inst.data.dynamicMesh.numTriangles, 0x11223344u);
    EXPECT_EQ(inst.data.subscene.uri, inst.data.mesh.uri);
    // Writing the primitive type changes only the low 32 bits of the shared word; Box is 4,
    // matching its place in the primitive texts.
    inst.data.primitive.type = EPrimitiveType::Box;
    EXPECT_EQ(inst.data.mesh.uri & 0xFFFFFFFFull, 4u);

    LightAsset light;
    // The area rotation's four floats overlap spot.direction and outerAngle (0.2 reads as
    // direction.y, 0.4 as outerAngle); the shape's integer 2 shows as the raw bits of innerAngle;
    // range sits where point.range does.
    light.data.area.rotation = quaternion(0.1f, 0.2f, 0.3f, 0.4f);
    light.data.area.shape = EAreaShape::Tube;
    light.data.area.range = 7.0f;
    EXPECT_EQ(light.data.spot.direction.y, 0.2f);
    EXPECT_EQ(light.data.spot.outerAngle, 0.4f);
    EXPECT_EQ(bits(light.data.spot.innerAngle), 2u);
    EXPECT_EQ(light.data.point.range, 7.0f);
}

TEST_F(RecordsTest, ShrinkingAnimationsReleasesTheirFrames) {
    SceneAsset scene(heap());
    const u64 empty = memory_globals::bytes_in_use();
    ASSERT_TRUE(scene.animationArray.resize(3));
    for (AnimationAsset& anim : scene.animationArray) {
        // Each animation built by resize takes the scene's allocator, and so does its frame array,
        // so its frames are counted on heap().
        EXPECT_EQ(anim.allocator, &heap());
        EXPECT_EQ(anim.frameArray.mAllocator, &heap());
        EXPECT_EQ(anim.uuid, ~0ull);
        EXPECT_EQ(anim.targetUUID, ~0ull);
        EXPECT_EQ(u32(anim.type), 1u);
        ASSERT_TRUE(anim.frameArray.resize(5));
    }
    const u64 withFrames = memory_globals::bytes_in_use();
    // Dropping two animations destroys them and frees their frames, while the array keeps its
    // capacity of ten.
    scene.animationArray.resize(1);
    EXPECT_EQ(scene.animationArray.mCapacity, 10u);
    EXPECT_LT(memory_globals::bytes_in_use(), withFrames);
    // Only set_capacity(0) frees the array's own block; after it, bytes_in_use is back at the
    // empty scene's count.
    scene.animationArray.set_capacity(0);
    EXPECT_EQ(scene.animationArray.mData, nullptr);
    EXPECT_EQ(memory_globals::bytes_in_use(), empty);

    // Other arrays only lower their size.
    scene.lightArray.resize(4);
    scene.lightArray[3].intensity = 9.0f;
    scene.lightArray.resize(2);
    EXPECT_EQ(scene.lightArray.mCapacity, 10u);
    // Growing again default-constructs the new slots, so the intensity 9 written before shrinking
    // is gone and the default 1 is back.
    scene.lightArray.resize(4);
    EXPECT_EQ(scene.lightArray[3].intensity, 1.0f);
}

TEST_F(RecordsTest, AnimationCopiesOwnTheirFrames) {
    AnimationAsset a(heap());
    a.uuid = 5;
    a.type = EAnimationType::Transform;
    ASSERT_TRUE(a.frameArray.resize(3));
    a.frameArray[2].timeStamp = 2.5f;

    // A copy allocates its own frames with capacity equal to the source's size (3), not the growth
    // capacity.
    AnimationAsset copy(a);
    EXPECT_EQ(copy.frameArray.mCapacity, 3u);
    EXPECT_NE(copy.frameArray.mData, a.frameArray.mData);
    EXPECT_EQ(copy.frameArray[2].timeStamp, 2.5f);
    EXPECT_EQ(copy.uuid, 5u);

    AnimationAsset target(heap());
    target = a;
    EXPECT_EQ(target.frameArray.mSize, 3u);
    EXPECT_EQ(target.type, EAnimationType::Transform);
    // Assignment copies deeply: changing the source's frame afterwards leaves the target's 2.5.
    a.frameArray[2].timeStamp = 9.0f;
    EXPECT_EQ(target.frameArray[2].timeStamp, 2.5f);
    // Assigning a fresh animation empties the target's frames.
    target = AnimationAsset(heap());
    EXPECT_EQ(target.frameArray.mSize, 0u);
}

TEST_F(RecordsTest, SceneCopyIsDeepAndExact) {
    SceneAsset scene(heap());
    scene.version = 1;
    scene.rootFolder = id("root");
    scene.instanceArray.resize(3);
    scene.animationArray.resize(2);
    scene.animationArray[1].frameArray.resize(4);
    scene.animationArray[1].frameArray[3].timeStamp = 3.0f;

    // A scene copy sizes each array to the source's size and deep-copies the frames inside
    // animations; the rootFolder id compares equal because ids are shared string-cache entries.
    SceneAsset copy(scene);
    EXPECT_EQ(copy.rootFolder, scene.rootFolder);
    EXPECT_EQ(copy.instanceArray.mCapacity, 3u);
    EXPECT_EQ(copy.animationArray.mCapacity, 2u);
    EXPECT_NE(copy.animationArray[1].frameArray.mData, scene.animationArray[1].frameArray.mData);
    EXPECT_EQ(copy.animationArray[1].frameArray[3].timeStamp, 3.0f);
}

}  // namespace
