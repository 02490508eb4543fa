#pragma once
// Small scenes for the path tracers, built straight into a RenderingScene's
// records the way the rendering scene's build leaves them: one entity per
// mesh (identity transform, one instance per meshlet, one material per
// mesh), the acceleration structures, lights, an environment and the main
// camera. Shared by the path tracers' tests and their benchmark, so it uses
// no test framework: failures come back as false.
//
// Environments: a constant sky (a one-texel radiance map without a sampling
// table) or an HDR map given as a function of the direction, turned into the
// equal-area radiance chain on the CPU and given its sampling table,
// prefiltered map and diffuse coefficients by the asset system's texture
// processor (which needs the renderer's shader library).
#include <functional>
#include <string>
#include <vector>

#include "assetdb/mesh_asset.h"
#include "core/math.h"
#include "core/types.h"
#include "graphics/graphics_api.h"
#include "rendering/scene_lights.h"

class RenderingScene;

struct PtMaterial {
    float4 albedo = float4(1.0f, 1.0f, 1.0f, 1.0f);
    f32 roughness = 1.0f;  // perceptual
    f32 metalness = 0.0f;
    f32 cutoff = 0.5f;
    bool clipping = false;
    bool doubleSided = false;
    // The anisotropy feature and its value in [-1, 1], packed as the scene's
    // materials pack it.
    bool anisotropic = false;
    f32 anisotropy = 0.0f;
    float3 emission = float3(0.0f, 0.0f, 0.0f);
    // Indices in the scene's 2D texture list (add_texture), ~0u for none.
    u32 albedoTexture = ~0u;
    u32 armTexture = ~0u;
    u32 normalTexture = ~0u;
    u32 emissionTexture = ~0u;
};

struct PtMesh {
    std::vector<RenderVertex> vertices;
    std::vector<u32> triangles;  // three local indices per triangle
    PtMaterial material;
};

// A square of side 2 h in the XZ plane at height y, facing +Y (counter-clockwise
// seen from above), uv over [0, 1].
PtMesh pt_plane(f32 halfSize, f32 y = 0.0f);
// A square of side 2 h in the XY plane at depth z, facing +Z, uv over [0, 1],
// tangent +X.
PtMesh pt_wall(f32 halfSize, f32 z, float3 centre = float3(0.0f, 0.0f, 0.0f));
// A UV sphere with smooth normals, uv (longitude, latitude) and tangents along
// the longitude; counter-clockwise seen from outside (the front side).
PtMesh pt_sphere(float3 centre, f32 radius, u32 stacks, u32 slices);

// Packs a colour as the RGBA8 word of the material record and the textures.
u32 pt_rgba8(const float4& c);

class PathTracingScene {
public:
    PathTracingScene(Device* device, CommandQueue* queue, CommandBuffer* cmd, RenderingScene* scene);

    // A texture in the scene's 2D list (destroyed with the scene); its index,
    // ~0u when it could not be made. RGBA8 words (red first) or RGBA32 floats.
    u32 add_texture_rgba8(u32 width, u32 height, const std::vector<u32>& texels);
    u32 add_texture_rgba32f(u32 width, u32 height, const std::vector<float4>& texels);

    // The sky: a constant radiance, or an HDR map of side `size` (a power of
    // two, at least 64) from a function of the world direction. Call before
    // build. false when the texture processor could not prepare the map.
    void set_constant_sky(const float3& radiance);
    bool set_hdr_sky(u32 size, const std::function<float3(const float3&)>& radiance, const char* resourcesPath);
    // Whether the paths may draw sky directions from the HDR sky's table
    // (without, only the BRDF's draws find the sky); re-uploads the record.
    // false when the GPU did not take it.
    [[nodiscard]] bool set_sky_table(bool used);
    // Gives the sky the rotation, multiplier, tint and parallax (mode and box)
    // of an environment map, packed as the scene packs them (GpuEnvMap::pack);
    // re-uploads the record. false when the GPU did not take it.
    [[nodiscard]] bool set_sky_record(const EnvironmentMapAsset& envMap);
    // Lights of the scene (records as SceneLights writes them).
    void add_directional_light(const float3& towardsLight, const float3& radiance, bool shadow = true);
    void add_point_light(const float3& position, const float3& radiance, f32 range, bool shadow = true);

    // Uploads the meshes, materials and lights and builds the structures;
    // false when that failed, or any of the scene's submissions so far did
    // (gpu_failure says how).
    bool build(const std::vector<PtMesh>& meshes);

    // The main camera at a position looking along a direction, vertical field
    // of view in radians.
    void set_camera(u32 width, u32 height, const float3& position, const float3& forward, f32 fovY, u32 samples,
                    u16 frame);
    // The pixel that shows a world point (main camera).
    uint2 pixel_of(const float3& p) const;

    u32 entity_count() const { return mEntityCount; }
    u32 instance_count() const { return mInstanceCount; }
    // The first of the scene's submissions that the GPU did not run (Success:
    // none). The sky's texture processor reports its own failures.
    EQueueResult gpu_failure() const { return mGpuFailure; }

private:
    GraphicsBuffer* device_buffer(const void* data, u64 bytes, u32 stride, u32 flags, const char* name);
    u32 add_texture(u32 width, u32 height, ETextureFormat format, const void* data, u64 bytes);
    bool submit_and_wait();  // false (and mGpuFailure kept) when the GPU did not run it
    bool upload_lights();    // the light and environment records again
    void keep_gpu_failure(EQueueResult result);  // the first failure stays

    Device* mDevice;
    CommandQueue* mQueue;
    CommandBuffer* mCmd;
    RenderingScene* mScene;
    std::vector<u8> mCdf;  // the sky's sampling table, empty for none
    u32 mEntityCount = 0;
    u32 mInstanceCount = 0;
    EQueueResult mGpuFailure = EQueueResult::Success;
};

// Colour of an 11/11/10 float texel.
float3 pt_unpack_r11g11b10(u32 v);
