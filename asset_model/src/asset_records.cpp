// Construction of the asset records. Every constructor clears all of the
// record's bytes first (padding included, so records compare and hash as bytes)
// and then stores the defaults that are not zero.

#include "asset_model/animation_asset.h"
#include "asset_model/camera_asset.h"
#include "asset_model/camera_profile_asset.h"
#include "asset_model/environment_map_asset.h"
#include "asset_model/instance_asset.h"
#include "asset_model/light_asset.h"
#include "asset_model/light_field_asset.h"
#include "asset_model/material_asset.h"
#include "asset_model/scene_asset.h"

#include <cstring>

namespace {

template <class T>
void clear_bytes(T* record) {
    std::memset(static_cast<void*>(record), 0, sizeof(T));
}

constexpr quaternion kIdentity(0.0f, 0.0f, 0.0f, 1.0f);

void set_material_defaults(MaterialAsset& m) {
    clear_bytes(&m);
    m.albedoColor = float4(1.0f, 1.0f, 1.0f, 1.0f);
    m.perceptualRoughness = 1.0f;
    m.cutOff = 0.5f;
    m.uvScale = float2(1.0f, 1.0f);
}

void set_vignette_defaults(LensVignetteData& v) {
    clear_bytes(&v);
    v.tint = float3(1.0f, 1.0f, 1.0f);
}

constexpr f32 kDefaultFovY = 1.0471976f;  // 60 degrees, bit pattern 0x3F860A92

void set_lens_defaults(LensData& lens) {
    clear_bytes(&lens);
    lens.optical.fovY = kDefaultFovY;
    lens.vignette.tint = float3(1.0f, 1.0f, 1.0f);
}

void set_sensor_defaults(SensorData& sensor) {
    clear_bytes(&sensor);
    sensor.sensorHeight = 24.0f;
}

}  // namespace

MaterialAsset::MaterialAsset() { set_material_defaults(*this); }

InstanceAsset::InstanceAsset() {
    clear_bytes(this);
    uuid = kInvalidUUID;
    rotation = kIdentity;
    scale = float3(1.0f, 1.0f, 1.0f);
    type = EInstanceType::Mesh;
    set_material_defaults(matOverride);
    enabled = true;
}

CameraAsset::CameraAsset() {
    clear_bytes(this);
    uuid = kInvalidUUID;
    rotation = kIdentity;
    resolution = uint2(256, 256);
    nearPlane = 0.1f;
    farPlane = 100.0f;
    spp = 1;
}

LightAsset::LightAsset() {
    clear_bytes(this);
    uuid = kInvalidUUID;
    type = kLightTypeNone;
    color = float3(1.0f, 1.0f, 1.0f);
    intensity = 1.0f;
    unit = ELightUnit::Lux;
    shadow = true;
    data.directional.direction = float3(0.0f, 1.0f, 0.0f);
}

EnvironmentMapAsset::EnvironmentMapAsset() {
    clear_bytes(this);
    uuid = kInvalidUUID;
    multiplier = 1.0f;
    tint = float3(1.0f, 1.0f, 1.0f);
}

LightFieldAsset::LightFieldAsset() {
    clear_bytes(this);
    uuid = kInvalidUUID;
    rotation = kIdentity;
    scale = float3(1.0f, 1.0f, 1.0f);
    tint = float3(1.0f, 1.0f, 1.0f);
}

TransformFrameData::TransformFrameData() {
    clear_bytes(this);
    rotation = kIdentity;
}

FrameAsset::FrameAsset() {
    clear_bytes(this);
    transform.rotation = kIdentity;
}

AnimationAsset::AnimationAsset(Allocator* allocator_)
    : allocator(allocator_),
      uuid(kInvalidUUID),
      targetUUID(kInvalidUUID),
      type(kAnimationTypeNone),
      frameArray(allocator_) {}

AnimationAsset::AnimationAsset(const AnimationAsset& other)
    : allocator(other.allocator),
      uuid(other.uuid),
      targetUUID(other.targetUUID),
      type(other.type),
      frameArray(other.frameArray.mAllocator ? other.frameArray.mAllocator : other.allocator) {
    frameArray.set_capacity(other.frameArray.mSize);
    frameArray.append(other.frameArray.mData, other.frameArray.mSize);
}

AnimationAsset& AnimationAsset::operator=(const AnimationAsset& other) {
    if (this == &other) return *this;
    uuid = other.uuid;
    targetUUID = other.targetUUID;
    type = other.type;
    if (frameArray.resize(other.frameArray.mSize) && other.frameArray.mSize > 0)
        std::memcpy(static_cast<void*>(frameArray.mData), other.frameArray.mData,
                    sizeof(FrameAsset) * other.frameArray.mSize);
    return *this;
}

LensOpticalData::LensOpticalData() {
    clear_bytes(this);
    fovY = kDefaultFovY;
}

LensDistortionData::LensDistortionData() { clear_bytes(this); }

ChromaticAberrationData::ChromaticAberrationData() { clear_bytes(this); }

LensVignetteData::LensVignetteData() { set_vignette_defaults(*this); }

LensData::LensData() { set_lens_defaults(*this); }

SensorData::SensorData() { set_sensor_defaults(*this); }

ColorManagementData::ColorManagementData() { clear_bytes(this); }

CameraProfileAsset::CameraProfileAsset() {
    clear_bytes(this);
    set_lens_defaults(lens);
    set_sensor_defaults(sensor);
}

SceneAsset::SceneAsset(Allocator& allocator_)
    : allocator(&allocator_),
      version(kSceneVersionUnset),
      rootFolder(0),
      instanceArray(&allocator_),
      lightArray(&allocator_),
      cameraArray(&allocator_),
      envMapArray(&allocator_),
      animationArray(&allocator_),
      lightFieldArray(&allocator_) {}

SceneAsset::SceneAsset(const SceneAsset& other)
    : allocator(other.allocator),
      version(other.version),
      rootFolder(other.rootFolder),
      instanceArray(other.instanceArray),
      lightArray(other.lightArray),
      cameraArray(other.cameraArray),
      envMapArray(other.envMapArray),
      animationArray(other.animationArray),
      lightFieldArray(other.lightFieldArray) {}

SceneAsset* SceneAsset::create(Allocator& allocator) {
    void* block = allocator.allocate(sizeof(SceneAsset), 8);
    return block ? new (block) SceneAsset(allocator) : nullptr;
}

void SceneAsset::destroy(SceneAsset* scene) {
    if (!scene) return;
    Allocator* owner = scene->allocator;
    scene->~SceneAsset();
    owner->deallocate(scene);
}
