#pragma once
// SceneLights: the lights and environment maps of a runtime scene as two GPU
// arrays, the 64-byte GpuLight records of "Lights" (bound by the passes as
// "_LightBuffer") and the 100-byte GpuEnvMap records of "Env Lights" (bound as
// "_EnvMapDataBuffer"). The shaders read them through
// shaders/include/scene_lights.glsl.
//
// set rebuilds both lists from the runtime scene (once per scene, and every
// frame with scene playback), registering the environment maps' textures,
// importance-sampling tables and sampler in the texture manager; upload stages
// them through a buffer of its own ("Update Buffer") and records the copies.
// Buffers only grow: with fixed counts a frame costs two writes into the
// staging buffer and two copies.
//
// Records refer to textures, samplers and table slots by bindless index;
// 0xFFFFFFFF means none.
#include <cstddef>
#include <type_traits>

#include "asset_model/environment_map_asset.h"
#include "asset_model/light_asset.h"
#include "assetdb/asset_id.h"
#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_types.h"

class SceneInstance;
class TextureManager;
struct RuntimeEnvironmentMap;
struct RuntimeLight;

struct GpuLight {
    u32 flags;            // bits 0-2 ELightType, bit 3 shadow
    float3 radiance;      // colour x intensity (the light's unit is not applied)
    float3 direction;     // directional: towards the light; spot: the cone axis (unit length)
    float3 position;      // point, spot, area
    f32 range;            // point, spot
    f32 innerAngle;       // spot cone half-angles, radians
    f32 outerAngle;
    u32 reserved[3];

    static constexpr u32 kTypeMask = 0x7u;
    static constexpr u32 kShadowBit = 0x8u;

    // Writes the fields the light's type owns into an existing record; the
    // others keep their contents (zero in a new record). An area light writes
    // its type and position and is reported as unsupported; an unknown type
    // writes only radiance and shadow.
    static void pack(const LightAsset& light, GpuLight& out);
};

static_assert(sizeof(GpuLight) == 64 && alignof(GpuLight) == 4);
static_assert(offsetof(GpuLight, radiance) == 4 && offsetof(GpuLight, direction) == 16 &&
              offsetof(GpuLight, position) == 28 && offsetof(GpuLight, range) == 40 &&
              offsetof(GpuLight, innerAngle) == 44 && offsetof(GpuLight, outerAngle) == 48 &&
              offsetof(GpuLight, reserved) == 52);
static_assert(std::is_trivially_copyable_v<GpuLight> && std::is_standard_layout_v<GpuLight>);

struct GpuEnvMap {
    u16 multiplier;           // half
    u16 rotation;             // half, radians about the world up axis
    u8 tint[3];               // R, G, B as 8-bit fractions
    u8 parallax;              // EEnvMapParallax
    u32 radianceTexture;      // index in the 2D texture list
    u32 prefilteredTexture;   // index in the 2D texture list
    u32 cdfSlot;              // importance-sampling table slot in "_EnvMapCDFBuffer"
    u32 sampler;              // index of "linear_clamp_sampler" in the sampler list
    u16 boxExtent[3];         // halves, box parallax only
    u16 boxCapturePosition[3];
    u16 boxWorldPosition[3];
    u16 reserved0;
    u8 sh[54];                // nine diffuse SH coefficients x RGB, halves, as the IBL asset holds them
    u16 reserved1;

    // Rotation, multiplier, tint, parallax mode and (box parallax) the three
    // box vectors; the texture words and the coefficients are left alone.
    static void pack(const EnvironmentMapAsset& envMap, GpuEnvMap& out);
    // Whether a map's parallax box can correct its lookups, judged on the
    // halves the record holds as the shaders judge them
    // (shaders/raster/sky_common.glsl): the box is the world position plus
    // and minus the extent on each axis, and the extent must be above 0 on
    // every axis, everything finite, and the capture point (the world
    // position plus the capture position) strictly inside the box. The
    // shaders look a map with an unusable box up without parallax.
    static bool box_usable(const EnvironmentMapAsset& envMap);
    // The four index words of a map without (usable) textures.
    void set_no_texture();
};

static_assert(sizeof(GpuEnvMap) == 100 && alignof(GpuEnvMap) == 4);
static_assert(offsetof(GpuEnvMap, rotation) == 2 && offsetof(GpuEnvMap, tint) == 4 &&
              offsetof(GpuEnvMap, parallax) == 7 && offsetof(GpuEnvMap, radianceTexture) == 8 &&
              offsetof(GpuEnvMap, prefilteredTexture) == 12 && offsetof(GpuEnvMap, cdfSlot) == 16 &&
              offsetof(GpuEnvMap, sampler) == 20 && offsetof(GpuEnvMap, boxExtent) == 24 &&
              offsetof(GpuEnvMap, boxCapturePosition) == 30 && offsetof(GpuEnvMap, boxWorldPosition) == 36 &&
              offsetof(GpuEnvMap, reserved0) == 42 && offsetof(GpuEnvMap, sh) == 44 &&
              offsetof(GpuEnvMap, reserved1) == 98);
static_assert(std::is_trivially_copyable_v<GpuEnvMap> && std::is_standard_layout_v<GpuEnvMap>);

// An 8-bit fraction: trunc(clamp(x, 0, 1) x 255); NaN gives 0.
u8 pack_unorm8(f32 x);

class SceneLights {
public:
    static constexpr u32 kNoIndex = 0xFFFFFFFFu;
    // Slack of the GPU buffers beyond the records (8 lights, 2 environment
    // maps) and of the staging buffer, so that no buffer is ever empty.
    static constexpr u32 kLightsSlack = 512;
    static constexpr u32 kEnvMapsSlack = 200;
    static constexpr u32 kUpdateSlack = 712;

    explicit SceneLights(Allocator* allocator);
    // Frees the lists; the buffers and the sampler must have gone with release.
    ~SceneLights();
    SceneLights(const SceneLights&) = delete;
    SceneLights& operator=(const SceneLights&) = delete;

    // Stores the device and acquires the sampler asset "linear_clamp_sampler".
    void init(Device* device);
    // Rebuilds both lists, one record per runtime light and environment map
    // in the scene's order.
    void set(const SceneInstance& scene, TextureManager& textures);
    // The same from the runtime records themselves.
    void set(const RuntimeLight* const* lights, u32 lightCount, const RuntimeEnvironmentMap* const* envMaps,
             u32 envMapCount, TextureManager& textures);
    // Sizes the buffers and records the copies of both lists (see the file
    // comment). Without a device nothing happens.
    void upload(CommandBuffer* cmd);
    // Empties both lists.
    void clear();
    // Destroys the three buffers.
    void release_buffers();
    // Frees the lists, destroys the buffers and releases the sampler asset
    // (with unload).
    void release();

    u32 light_count() const { return mLights.size(); }
    u32 env_map_count() const { return mEnvMaps.size(); }
    const GpuLight* lights() const { return mLights.data(); }
    const GpuEnvMap* env_maps() const { return mEnvMaps.data(); }
    GraphicsBuffer* lights_buffer() const { return mLightsBuffer; }
    GraphicsBuffer* env_maps_buffer() const { return mEnvMapsBuffer; }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    Vector<GpuLight> mLights;
    Vector<GpuEnvMap> mEnvMaps;
    AssetId mLinearClampSampler = 0;
    GraphicsBuffer* mLightsBuffer = nullptr;
    GraphicsBuffer* mEnvMapsBuffer = nullptr;
    GraphicsBuffer* mUpdateBuffer = nullptr;
    u32 mUpdateBufferSize = 0;
    u32 mLightsCapacity = 0;
    u32 mEnvMapsCapacity = 0;

private:
    void set_env_map_textures(AssetId ibl, GpuEnvMap& out, TextureManager& textures);
    bool ensure_buffer(GraphicsBuffer*& buffer, u32& capacity, u64 bytes, u32 stride, u32 type, const char* name);
};
