// The lights and environment maps of a scene as GPU records, and their upload.
#include "rendering/scene_lights.h"

#include <cmath>
#include <cstring>

#include "assetdb/asset_db.h"
#include "assetdb/ibl_asset.h"
#include "core/log.h"
#include "graphics/graphics_api.h"
#include "rendering/scene_instance.h"
#include "rendering/texture_manager.h"

namespace {

// Multiplying degrees by this gives radians, so 90 becomes about 1.5708.
constexpr f32 kDegreesToRadians = 3.1415927f / 180.0f;

void pack_half3(const float3& v, u16 out[3]) {
    out[0] = float_to_half(v.x);
    out[1] = float_to_half(v.y);
    out[2] = float_to_half(v.z);
}

}  // namespace

// Inside the range the value is truncated, not rounded: 0.5 gives 127 and 0.999 gives 254, and
// only values of 1 or more reach 255.
u8 pack_unorm8(f32 x) {
    // Out-of-range values saturate instead of wrapping around in 8 bits (a
    // tint of 1.5 would otherwise read as 0.49); NaN fails both tests.
    if (!(x > 0.0f)) return 0;
    if (!(x < 1.0f)) return 255;
    return u8(x * 255.0f);
}

// Updates out in place. The shadow bit is set or cleared, other bits outside kTypeMask are kept,
// and the type bits are replaced. Fields a type does not write keep whatever out held before; a
// point light, for example, leaves direction and the angles untouched.
void GpuLight::pack(const LightAsset& light, GpuLight& out) {
    out.radiance = light.color * light.intensity;
    out.flags = light.shadow ? (out.flags | kShadowBit) : (out.flags & ~kShadowBit);
    const u32 keep = out.flags & ~kTypeMask;
    switch (light.type) {
    case ELightType::Directional:
        out.flags = keep | u32(ELightType::Directional);
        // Stored negated, so the record holds the opposite of the asset's direction.
        out.direction = -float3_normalize(light.data.directional.direction);
        break;
    case ELightType::Point:
        out.flags = keep | u32(ELightType::Point);
        out.position = light.data.point.position;
        out.range = light.data.point.range;
        break;
    case ELightType::Spot:
        out.flags = keep | u32(ELightType::Spot);
        out.direction = float3_normalize(light.data.spot.direction);
        out.position = light.data.spot.position;
        out.range = light.data.spot.range;
        // Cone angles are read in degrees and stored in radians, so 30 becomes about 0.5236.
        out.innerAngle = light.data.spot.innerAngle * kDegreesToRadians;
        out.outerAngle = light.data.spot.outerAngle * kDegreesToRadians;
        break;
    // Area lights keep only their type and position, and every pack of one reports it as
    // unsupported.
    case ELightType::Area:
        out.flags = keep | u32(ELightType::Area);
        out.position = light.data.area.position;
        report_assertion("Rendering Scene: Light type not supported.");
        break;
    // An unknown type still gets its radiance and shadow bit, but its type bits stay as they were.
    default:
        break;
    }
}

// The box fields are written only for Box parallax; for other modes they keep their previous
// contents.
void GpuEnvMap::pack(const EnvironmentMapAsset& envMap, GpuEnvMap& out) {
    // The asset's rotation is already in radians (the scene format's unit).
    out.rotation = float_to_half(envMap.rotation);
    out.multiplier = float_to_half(envMap.multiplier);
    out.tint[0] = pack_unorm8(envMap.tint.x);
    out.tint[1] = pack_unorm8(envMap.tint.y);
    out.tint[2] = pack_unorm8(envMap.tint.z);
    out.parallax = u8(envMap.parallax);
    if (envMap.parallax == EEnvMapParallax::Box) {
        pack_half3(envMap.parallaxBoxExtent, out.boxExtent);
        pack_half3(envMap.parallaxBoxCaptureOrigin, out.boxCapturePosition);
        pack_half3(envMap.parallaxBoxWorldPosition, out.boxWorldPosition);
    }
}

// Tests each axis after rounding to half precision, as the record stores the values. The capture
// point, taken as the centre plus the capture origin, must lie strictly between centre - extent
// and centre + extent. With centre 0 and extent 1, capture 0.5 passes and capture 1 fails.
// Infinite bounds, NaN and negative extents all fail.
bool GpuEnvMap::box_usable(const EnvironmentMapAsset& envMap) {
    const f32 extent[3] = {envMap.parallaxBoxExtent.x, envMap.parallaxBoxExtent.y, envMap.parallaxBoxExtent.z};
    const f32 capture[3] = {envMap.parallaxBoxCaptureOrigin.x, envMap.parallaxBoxCaptureOrigin.y,
                            envMap.parallaxBoxCaptureOrigin.z};
    const f32 centre[3] = {envMap.parallaxBoxWorldPosition.x, envMap.parallaxBoxWorldPosition.y,
                           envMap.parallaxBoxWorldPosition.z};
    for (u32 i = 0; i < 3; ++i) {
        const f32 e = half_to_float(float_to_half(extent[i]));
        const f32 c = half_to_float(float_to_half(centre[i]));
        const f32 p = c + half_to_float(float_to_half(capture[i]));
        const f32 low = c - e, high = c + e;
        if (!(std::isfinite(low) && std::isfinite(high) && low < p && p < high)) return false;
    }
    return true;
}

// Marks all four slots unused with kNoIndex and leaves the shading values as they are.
void GpuEnvMap::set_no_texture() {
    radianceTexture = SceneLights::kNoIndex;
    prefilteredTexture = SceneLights::kNoIndex;
    cdfSlot = SceneLights::kNoIndex;
    sampler = SceneLights::kNoIndex;
}

SceneLights::SceneLights(Allocator* allocator) : mAllocator(allocator), mLights(allocator), mEnvMaps(allocator) {}

// Asserts that release_buffers() ran first; only the CPU arrays are freed here.
SceneLights::~SceneLights() {
    KIV_ASSERT(mLightsBuffer == nullptr && mEnvMapsBuffer == nullptr && mUpdateBuffer == nullptr);
    mLights.release();
    mEnvMaps.release();
}

// The sampler is acquired once and kept across repeated calls; a later call only replaces the
// device.
void SceneLights::init(Device* device) {
    mDevice = device;
    AssetDB* db = AssetDB::instance();
    if (!db || mLinearClampSampler != 0) return;
    mLinearClampSampler = db->acquire("linear_clamp_sampler", EAssetType::Sampler, -1, AssetBlob{}, 0, true);
}

void SceneLights::set(const SceneInstance& scene, TextureManager& textures) {
    set(scene.lights(), scene.light_count(), scene.environment_maps(), scene.environment_map_count(), textures);
}

void SceneLights::set(const RuntimeLight* const* lights, u32 lightCount, const RuntimeEnvironmentMap* const* envMaps,
                      u32 envMapCount, TextureManager& textures) {
    // Both arrays are resized before anything is packed. If either resize fails, both are emptied,
    // and upload() then makes only its minimal buffers.
    if (!mLights.resize(lightCount) || !mEnvMaps.resize(envMapCount)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Rendering Scene: Out of memory for the light records.");
        mLights.clear();
        mEnvMaps.clear();
        return;
    }
    // pack keeps the flag bits other than type and shadow from whatever the slot held before.
    for (u32 i = 0; i < lightCount; ++i) GpuLight::pack(lights[i]->asset, mLights[i]);
    for (u32 i = 0; i < envMapCount; ++i) {
        const EnvironmentMapAsset& asset = envMaps[i]->asset;
        GpuEnvMap& record = mEnvMaps[i];
        GpuEnvMap::pack(asset, record);
        // After loading, the texture reference holds the environment map's ibl asset.
        const AssetId ibl = AssetId(asset.texture);
        if (ibl != 0)
            set_env_map_textures(ibl, record, textures);
        else
            record.set_no_texture();
    }
}

// A ready ibl asset fills the four texture-manager slots and the sh coefficients. The coefficients
// are copied only when the payload is exactly the record's size; otherwise they are zeroed.
void SceneLights::set_env_map_textures(AssetId ibl, GpuEnvMap& out, TextureManager& textures) {
    AssetDB* db = AssetDB::instance();
    const IblAsset* payload = db ? static_cast<const IblAsset*>(db->get_payload(ibl)) : nullptr;
    // A map whose ibl asset did not become Ready (reported by get_payload)
    // reads like one without a texture; its coefficients are zeroed.
    const EAssetStatus status = db ? db->get_record(ibl).status : EAssetStatus::Failed;
    if (!payload || (status != EAssetStatus::Ready && status != EAssetStatus::Complete)) {
        out.set_no_texture();
        std::memset(out.sh, 0, sizeof(out.sh));
        return;
    }
    out.radianceTexture = textures.add_texture(payload->radiance);
    out.prefilteredTexture = textures.add_texture(payload->prefiltered);
    out.cdfSlot = textures.add_env_map(ibl);
    out.sampler = textures.add_sampler(mLinearClampSampler);
    if (payload->sh.size() == sizeof(out.sh))
        std::memcpy(out.sh, payload->sh.data(), sizeof(out.sh));
    else
        std::memset(out.sh, 0, sizeof(out.sh));
}

// Always destroys the old buffer first, so its contents are lost even when creating the new one
// fails; on failure, buffer is null and capacity is 0. The size limit exists because capacity is a
// u32: 0x100000000 bytes would wrap to 0.
bool SceneLights::ensure_buffer(GraphicsBuffer*& buffer, u32& capacity, u64 bytes, u32 stride, u32 type,
                                const char* name) {
    if (buffer) gfx::destroy_graphics_buffer(buffer);
    buffer = nullptr;
    capacity = 0;
    if (bytes > 0xFFFFFFFFull) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Rendering Scene: The light records do not fit in one buffer.");
        return false;
    }
    buffer = gfx::create_graphics_buffer(mDevice, bytes, stride, EGraphicsBufferType(type), 0, name);
    if (!buffer) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Rendering Scene: Failed to create the light buffer \"%s\".", name);
        return false;
    }
    capacity = u32(bytes);
    return true;
}

// The staging layout puts light records at offset 0 and env-map records at offset c, where c and d
// each count at least one record. With no lights and two env maps, c is one GpuLight, so the env
// maps start one light record in. Each buffer is recreated only when it is smaller than needed,
// with its slack added, so growth within the slack reuses it.
void SceneLights::upload(CommandBuffer* cmd) {
    if (!mDevice) return;
    const u64 lightCount = mLights.size();
    const u64 envMapCount = mEnvMaps.size();
    constexpr u32 kDefault = u32(EGraphicsBufferType::Default);
    constexpr u32 kUpload = u32(EGraphicsBufferType::Upload);
    if (lightCount == 0 && envMapCount == 0) {
        // Minimal buffers, so that the passes always have something to bind.
        if (mLightsCapacity == 0)
            ensure_buffer(mLightsBuffer, mLightsCapacity, sizeof(GpuLight), sizeof(GpuLight), kDefault, "Lights");
        if (mEnvMapsCapacity == 0)
            ensure_buffer(mEnvMapsBuffer, mEnvMapsCapacity, sizeof(GpuEnvMap), sizeof(GpuEnvMap), kDefault,
                          "Env Lights");
        return;
    }
    const u64 lightBytes = lightCount * sizeof(GpuLight);
    const u64 envMapBytes = envMapCount * sizeof(GpuEnvMap);
    const u64 c = (lightCount > 0 ? lightCount : 1) * sizeof(GpuLight);
    const u64 d = (envMapCount > 0 ? envMapCount : 1) * sizeof(GpuEnvMap);
    // A creation failure returns before any copy is recorded, and the buffer that failed is left
    // null.
    if (mUpdateBufferSize < c + d &&
        !ensure_buffer(mUpdateBuffer, mUpdateBufferSize, lightBytes + envMapBytes + kUpdateSlack, sizeof(GpuLight),
                       kUpload, "Update Buffer"))
        return;
    if (mLightsCapacity < c &&
        !ensure_buffer(mLightsBuffer, mLightsCapacity, lightBytes + kLightsSlack, sizeof(GpuLight), kDefault, "Lights"))
        return;
    if (mEnvMapsCapacity < d && !ensure_buffer(mEnvMapsBuffer, mEnvMapsCapacity, envMapBytes + kEnvMapsSlack,
                                               sizeof(GpuEnvMap), kDefault, "Env Lights"))
        return;
    // Each copy fills its destination from the staging buffer, but never reads
    // past the staging buffer's end: buffers that grew at different times can
    // leave a destination larger than what follows its block.
    if (lightCount > 0) {
        gfx::graphics_buffer_upload(mUpdateBuffer, mLights.data(), lightBytes, 0);
        const u64 bytes = mLightsCapacity < mUpdateBufferSize ? mLightsCapacity : mUpdateBufferSize;
        gfx::cmdb_copy_graphics_buffer(cmd, mUpdateBuffer, 0, mLightsBuffer, 0, bytes);
    }
    if (envMapCount > 0) {
        gfx::graphics_buffer_upload(mUpdateBuffer, mEnvMaps.data(), envMapBytes, c);
        // Example: a 1000-byte staging buffer with c = 200 leaves at most 800 bytes for the
        // env-map copy to read.
        const u64 available = mUpdateBufferSize - c;
        const u64 bytes = mEnvMapsCapacity < available ? mEnvMapsCapacity : available;
        gfx::cmdb_copy_graphics_buffer(cmd, mUpdateBuffer, c, mEnvMapsBuffer, 0, bytes);
    }
}

// Empties the record arrays but keeps the GPU buffers and the sampler.
void SceneLights::clear() {
    mLights.clear();
    mEnvMaps.clear();
}

// Frees the three GPU buffers and zeroes their capacities, so the next upload() recreates them;
// the destructor requires this to have run.
void SceneLights::release_buffers() {
    if (mLightsBuffer) gfx::destroy_graphics_buffer(mLightsBuffer);
    if (mEnvMapsBuffer) gfx::destroy_graphics_buffer(mEnvMapsBuffer);
    if (mUpdateBuffer) gfx::destroy_graphics_buffer(mUpdateBuffer);
    mLightsBuffer = mEnvMapsBuffer = mUpdateBuffer = nullptr;
    mLightsCapacity = mEnvMapsCapacity = mUpdateBufferSize = 0;
}

// Full teardown of the arrays, the GPU buffers and the sampler acquired in init(). Because the
// sampler is zeroed, a later init() acquires it again.
void SceneLights::release() {
    mLights.release();
    mEnvMaps.release();
    release_buffers();
    if (mLinearClampSampler != 0) {
        if (AssetDB* db = AssetDB::instance()) db->release(mLinearClampSampler, true);
        mLinearClampSampler = 0;
    }
}
