/*
 * Builds small GPU scenes for the path tracer tests: the free functions make plane, wall and
 * sphere meshes and pack colours, and PathTracingScene uploads textures, skies, lights and meshes
 * into a RenderingScene through staging buffers and one shared command buffer, which each upload
 * resets, records, submits and waits on. The first failed submission is kept in mGpuFailure and
 * makes a later build() fail, so textures and skies go before build(). A sky's sampling table
 * waits in mCdf until build() uploads it as the texture manager's table buffer. set_camera() must
 * run before pixel_of(), which reads the camera it stored.
 */
#include "path_tracing_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assetdb/ibl_asset.h"
#include "assetdb/texture_asset.h"
#include "assetdb/texture_processor.h"
#include "core/math/half.h"
#include "core/memory_globals.h"
#include "graphics/sampler_desc.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"

namespace {

// Sampler list of every scene: materials sample with wrapping, the sky with
// clamping.
constexpr u32 kMaterialSampler = 0;
// These indices match the order in which the constructor appends its two samplers to the scene's
// sampler list.
constexpr u32 kSkySampler = 1;

// The vertex colour is opaque white, so it leaves any material colour as it is.
RenderVertex make_vertex(const float3& p, const float3& n, const float2& uv, const float3& tangent) {
    RenderVertex v{};
    v.position = p;
    v.normal = n;
    v.uv = uv;
    v.tangent = tangent;
    v.color = 0xFFFFFFFFu;
    return v;
}

// Scales a factor meant to lie in [0, 1] to a byte by truncation: 0.5 gives 127 and 1.0 gives 255,
// while 1.5 gives 382, which the mask wraps to 126.
u32 factor_byte(f32 x) { return u32(x * 255.0f) & 0xFFu; }

}  // namespace

// A square of half size h at height y. For both triangles (second − first) × (third − first)
// points along +Y, the same way as the normal.
PtMesh pt_plane(f32 h, f32 y) {
    PtMesh m;
    const float3 up(0, 1, 0), t(1, 0, 0);
    m.vertices = {make_vertex(float3(-h, y, -h), up, float2(0, 0), t), make_vertex(float3(h, y, -h), up, float2(1, 0), t),
                  make_vertex(float3(h, y, h), up, float2(1, 1), t), make_vertex(float3(-h, y, h), up, float2(0, 1), t)};
    m.triangles = {0, 2, 1, 0, 3, 2};
    return m;
}

// A square of half size h facing +Z, centred on c and moved by z along Z. Its v coordinate runs
// downward, so v = 0 is the top edge.
PtMesh pt_wall(f32 h, f32 z, float3 c) {
    PtMesh m;
    const float3 n(0, 0, 1), t(1, 0, 0);
    m.vertices = {make_vertex(c + float3(-h, -h, z), n, float2(0, 1), t), make_vertex(c + float3(h, -h, z), n, float2(1, 1), t),
                  make_vertex(c + float3(h, h, z), n, float2(1, 0), t), make_vertex(c + float3(-h, h, z), n, float2(0, 0), t)};
    m.triangles = {0, 1, 2, 0, 2, 3};
    return m;
}

// A grid of (stacks + 1) × (slices + 1) vertices; the column at phi = 2π repeats the one at phi =
// 0 and each pole repeats once per slice, so the uv coordinates stay continuous. The defaults 32
// and 64 give 33 × 65 = 2145 vertices and 4096 triangles. Theta is measured from the +Y pole.
PtMesh pt_sphere(float3 centre, f32 radius, u32 stacks, u32 slices) {
    PtMesh m;
    for (u32 i = 0; i <= stacks; ++i) {
        const f32 theta = kPi * f32(i) / f32(stacks);
        for (u32 j = 0; j <= slices; ++j) {
            const f32 phi = 2.0f * kPi * f32(j) / f32(slices);
            const float3 n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            // The tangent points the way phi grows, the derivative of the normal with respect to
            // phi.
            const float3 t(-std::sin(phi), 0.0f, std::cos(phi));
            m.vertices.push_back(make_vertex(centre + n * radius, n, float2(f32(j) / slices, f32(i) / stacks), t));
        }
    }
    for (u32 i = 0; i < stacks; ++i)
        for (u32 j = 0; j < slices; ++j) {
            // a is vertex (i, j) and b is (i + 1, j). Near the equator a, a + 1, b winds outward,
            // as in pt_plane. In the top stack a and a + 1 sit on the pole, so that triangle is
            // degenerate; the same holds for b and b + 1 in the bottom stack.
            const u32 a = i * (slices + 1) + j, b = a + slices + 1;
            m.triangles.insert(m.triangles.end(), {a, a + 1, b, a + 1, b + 1, b});
        }
    return m;
}

// Red goes to the lowest byte and alpha to the highest, each converted with factor_byte.
u32 pt_rgba8(const float4& c) {
    return factor_byte(c.x) | (factor_byte(c.y) << 8) | (factor_byte(c.z) << 16) | (factor_byte(c.w) << 24);
}

// Sampler 0 keeps the default description. Sampler 1 clamps all three coordinates.
PathTracingScene::PathTracingScene(Device* device, CommandQueue* queue, CommandBuffer* cmd, RenderingScene* scene)
    : mDevice(device), mQueue(queue), mCmd(cmd), mScene(scene) {
    TextureManager& t = scene->textures();
    SamplerDesc wrap;
    SamplerDesc clamp;
    clamp.addressU = clamp.addressV = clamp.addressW = u32(EAddressMode::Clamp);
    t.mSamplerList.push_back(gfx::create_sampler(device, &wrap));
    t.mSamplerList.push_back(gfx::create_sampler(device, &clamp));
}

bool PathTracingScene::submit_and_wait() {
    const EQueueResult result = gfx::submit_and_wait(mQueue, mCmd);
    keep_gpu_failure(result);
    return result == EQueueResult::Success;
}

// Only the first non-success result is kept, so a later success cannot hide an earlier failure
// that build() checks.
void PathTracingScene::keep_gpu_failure(EQueueResult result) {
    if (mGpuFailure == EQueueResult::Success) mGpuFailure = result;
}

// Copies data into a new default-heap buffer through a temporary upload buffer. It returns null
// when the buffer cannot be made, and destroys it and returns null when the copy's submission
// fails. The staging buffer is destroyed either way.
GraphicsBuffer* PathTracingScene::device_buffer(const void* data, u64 bytes, u32 stride, u32 flags, const char* name) {
    GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, bytes, stride, EGraphicsBufferType::Default, flags, name);
    GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "staging");
    if (b && staging) {
        gfx::graphics_buffer_upload(staging, data, bytes, 0);
        gfx::cmdb_reset(mCmd);
        gfx::cmdb_copy_graphics_buffer(mCmd, staging, 0, b, 0, bytes);
        if (!submit_and_wait()) {
            gfx::destroy_graphics_buffer(b);
            b = nullptr;
        }
    }
    if (staging) gfx::destroy_graphics_buffer(staging);
    return b;
}

// Returns the texture's index in the scene's 2D texture list, or ~0u when it cannot be created or
// uploaded. bytes must cover width × height texels of the format: 4 bytes each for RGBA8 and 16
// for RGBA32 float.
u32 PathTracingScene::add_texture(u32 width, u32 height, ETextureFormat format, const void* data, u64 bytes) {
    Texture* texture = gfx::create_texture(mDevice, ETextureDimension::Tex2D, width, height, 1, 1, 0, format, nullptr,
                                           "path tracing scene texture");
    if (!texture) return ~0u;
    GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, bytes, 16, EGraphicsBufferType::Upload, 0, "staging");
    if (staging) {
        gfx::graphics_buffer_upload(staging, data, bytes, 0);
        gfx::cmdb_reset(mCmd);
        gfx::cmdb_copy_buffer_to_texture(mCmd, staging, 0, texture);
        const bool ran = submit_and_wait();
        gfx::destroy_graphics_buffer(staging);
        if (!ran) {
            gfx::destroy_texture(texture);
            return ~0u;
        }
    }
    Vector<Texture*>& list = mScene->textures().mTexture2DList;
    list.push_back(texture);
    return u32(list.size() - 1);
}

u32 PathTracingScene::add_texture_rgba8(u32 width, u32 height, const std::vector<u32>& texels) {
    return add_texture(width, height, ETextureFormat::RGBA8_UNorm, texels.data(), texels.size() * 4);
}

u32 PathTracingScene::add_texture_rgba32f(u32 width, u32 height, const std::vector<float4>& texels) {
    return add_texture(width, height, ETextureFormat::RGBA32_Float, texels.data(), texels.size() * 16);
}

// Appends an environment map without a sampling table. Clearing mCdf makes build() upload an empty
// table and makes set_sky_table() keep the table switched off.
void PathTracingScene::set_constant_sky(const float3& radiance) {
    // One texel holding the radiance itself: multiplier 1, white tint.
    const std::vector<float4> texel = {float4(radiance.x, radiance.y, radiance.z, 1.0f)};
    GpuEnvMap sky{};
    sky.multiplier = float_to_half(1.0f);
    sky.tint[0] = sky.tint[1] = sky.tint[2] = 255;
    sky.set_no_texture();
    sky.radianceTexture = add_texture_rgba32f(1, 1, texel);
    sky.sampler = kSkySampler;
    mScene->lights().mEnvMaps.push_back(sky);
    mCdf.clear();
}

// Level 0 of the chain is point-sampled from the function, each further level averages it, and
// TextureProcessor derives the sampling table, the prefiltered map and the SH coefficients. The
// map is appended even when a step fails, and the result is false in that case.
bool PathTracingScene::set_hdr_sky(u32 size, const std::function<float3(const float3&)>& radiance,
                                   const char* resourcesPath) {
    Allocator* allocator = memory_globals::default_allocator();
    // The radiance chain: level 0 from the function at the texel centres
    // (2 x 2 points each, so that small bright regions keep their energy),
    // every further level the mean of four texels (equal areas).
    TextureAsset* map = TextureAsset::create(allocator);
    map->format = ETextureFormat::RGBA16_Float;
    map->dimension = ETextureDimension::Tex2D;
    map->width = map->height = size;
    map->depth = 1;
    map->mipCount = kIblMipCount;
    map->pixels.resize(mip_chain_bytes(size, kIblMipCount));
    std::vector<float4> level(size_t(size) * size);
    for (u32 y = 0; y < size; ++y)
        for (u32 x = 0; x < size; ++x) {
            float3 sum(0, 0, 0);
            for (u32 s = 0; s < 4; ++s) {
                // Four points at offsets 0.25 and 0.75 inside the texel. For size 4 and texel (1,
                // 2), sample 3 is at uv ((1 + 0.75) / 4, (2 + 0.75) / 4) = (0.4375, 0.6875).
                const float2 uv((x + 0.25f + 0.5f * (s & 1)) / size, (y + 0.25f + 0.5f * (s >> 1)) / size);
                sum = sum + radiance(env_map_direction(uv));
            }
            level[size_t(y) * size + x] = float4(sum.x * 0.25f, sum.y * 0.25f, sum.z * 0.25f, 1.0f);
        }
    u64 offset = 0;
    // Levels are packed one after another from level 0, at 8 bytes a texel (four halves). side
    // halves down to 1 and then stays 1, so size 8 gives 8, 4, 2, 1, 1 ...
    for (u32 l = 0, side = size; l < kIblMipCount; ++l, side = side > 1 ? side / 2 : 1) {
        u16* out = reinterpret_cast<u16*>(map->pixels.data() + offset);
        for (size_t i = 0; i < size_t(side) * side; ++i)
            for (u32 c = 0; c < 4; ++c) out[4 * i + c] = float_to_half(level[i].e[c]);
        offset += u64(side) * side * 8;
        const u32 next = side > 1 ? side / 2 : 1;
        std::vector<float4> down(size_t(next) * next);
        for (u32 y = 0; y < next; ++y)
            for (u32 x = 0; x < next; ++x) {
                float4 s(0, 0, 0, 0);
                for (u32 k = 0; k < 4; ++k) {
                    // Clamping makes a 1 × 1 level read its one texel four times, so each
                    // following level equals it.
                    const u32 sx = std::min(2 * x + (k & 1), side - 1), sy = std::min(2 * y + (k >> 1), side - 1);
                    s = s + level[size_t(sy) * side + sx];
                }
                down[size_t(y) * next + x] = s * 0.25f;
            }
        level.swap(down);
    }

    TextureProcessor processor(allocator);
    TextureAsset* prefiltered = TextureAsset::create(allocator);
    Vector<u8> cdf(allocator), sh(allocator);
    // The && chain stops at the first failing step, since each later step uses the table built
    // earlier. shutdown() runs in every case.
    bool ok = processor.init(mDevice, resourcesPath) && processor.build_env_map_cdf(*map, cdf) &&
              processor.convolve_env_map(*map, cdf, *prefiltered) && processor.project_env_map_sh(*map, cdf, sh);
    processor.shutdown();
    GpuEnvMap sky{};
    sky.multiplier = float_to_half(1.0f);
    sky.tint[0] = sky.tint[1] = sky.tint[2] = 255;
    sky.set_no_texture();
    if (ok) {
        GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, map->pixels.size(), 16, EGraphicsBufferType::Upload,
                                                              0, "staging");
        Texture* textures[2] = {};
        if (staging) {
            EQueueResult uploaded[2];
            textures[0] = upload_texture_asset(mDevice, mQueue, mCmd, staging, *map, true, &uploaded[0]);
            textures[1] = upload_texture_asset(mDevice, mQueue, mCmd, staging, *prefiltered, true, &uploaded[1]);
            for (EQueueResult result : uploaded) keep_gpu_failure(result);
            gfx::destroy_graphics_buffer(staging);
        }
        Vector<Texture*>& list = mScene->textures().mTexture2DList;
        // Only the textures that were made are appended. When both succeed they are the last two
        // entries, which is what the indices below rely on.
        for (Texture* t : textures)
            if (t) list.push_back(t);
        ok = textures[0] && textures[1];
        if (ok) {
            sky.radianceTexture = u32(list.size() - 2);
            sky.prefilteredTexture = u32(list.size() - 1);
            // Slot 0 names the table that build() uploads from mCdf, which is why the table is
            // copied out here.
            sky.cdfSlot = 0;
            sky.sampler = kSkySampler;
            std::memcpy(sky.sh, sh.data(), sizeof(sky.sh));
            mCdf.assign(cdf.data(), cdf.data() + cdf.size());
        }
    }
    mScene->lights().mEnvMaps.push_back(sky);
    prefiltered->destroy();
    map->destroy();
    cdf.release();
    sh.release();
    return ok;
}

// Changes only the first environment map and does nothing when there is none. 0xFFFFFFFF switches
// the table off, as it does when no table was built. The lights are uploaded again so that the
// change takes effect.
bool PathTracingScene::set_sky_table(bool used) {
    Vector<GpuEnvMap>& maps = mScene->lights().mEnvMaps;
    if (maps.size() == 0) return true;
    maps[0].cdfSlot = used && !mCdf.empty() ? 0u : 0xFFFFFFFFu;
    return upload_lights();
}

// Replaces the first environment map's settings with the asset's packed record and uploads the
// lights again; does nothing without a map.
bool PathTracingScene::set_sky_record(const EnvironmentMapAsset& envMap) {
    Vector<GpuEnvMap>& maps = mScene->lights().mEnvMaps;
    if (maps.size() == 0) return true;
    GpuEnvMap::pack(envMap, maps[0]);
    return upload_lights();
}

bool PathTracingScene::upload_lights() {
    gfx::cmdb_reset(mCmd);
    mScene->lights().upload(mCmd);
    return submit_and_wait();
}

// Type 0 in the low flag bits. The direction is normalized and points from the surface toward the
// light.
void PathTracingScene::add_directional_light(const float3& towardsLight, const float3& radiance, bool shadow) {
    GpuLight light{};
    light.flags = 0u | (shadow ? GpuLight::kShadowBit : 0u);
    light.radiance = radiance;
    light.direction = float3_normalize(towardsLight);
    mScene->lights().mLights.push_back(light);
}

// Type 1 in the low flag bits, with a position and a range instead of a direction.
void PathTracingScene::add_point_light(const float3& position, const float3& radiance, f32 range, bool shadow) {
    GpuLight light{};
    light.flags = 1u | (shadow ? GpuLight::kShadowBit : 0u);
    light.radiance = radiance;
    light.position = position;
    light.range = range;
    mScene->lights().mLights.push_back(light);
}

// Every mesh becomes one entity with an identity transform, one material and one instance per
// 64-triangle meshlet. The shared buffers, one BLAS per mesh under a single TLAS, and the lights
// are then built and submitted. Returns false on any failed upload or build.
bool PathTracingScene::build(const std::vector<PtMesh>& meshes) {
    std::vector<RenderVertex> vertices;
    std::vector<u32> meshlets;
    std::vector<GpuInstance> instances;
    std::vector<GpuEntity> entities;
    std::vector<GpuMaterial> materials;
    std::vector<u32> firstMeshlet;
    std::vector<u32> uvLayouts;  // the raster's bit of each triangle slot
    for (u32 e = 0; e < meshes.size(); ++e) {
        const PtMesh& m = meshes[e];
        // Each mesh starts on a 128-vertex block, padded with zero vertices. After a 2145-vertex
        // sphere the next mesh starts at vertex 2176, which is block 17.
        vertices.resize((vertices.size() + 127) / 128 * 128);
        const u32 first = u32(vertices.size());
        vertices.insert(vertices.end(), m.vertices.begin(), m.vertices.end());
        const u32 triangles = u32(m.triangles.size() / 3);
        // Rounds up: 4096 triangles make 64 meshlets, and 2 triangles make 1.
        const u32 meshletCount = (triangles + 63) / 64;
        GpuEntity entity;
        entity.set_transform(float3(0, 0, 0), quaternion(0, 0, 0, 1), float3(1, 1, 1));
        entity.dynamic = 0;
        entity.meshletCount = meshletCount;
        entity.firstInstance = u32(instances.size());
        entity.vertexBlockCount = (u32(m.vertices.size()) + 127) / 128;
        entity.firstVertexBlock = first / 128;
        // Meshlets are 192 indices long (64 triangles × 3), so dividing the index count gives the
        // meshlet number.
        firstMeshlet.push_back(u32(meshlets.size() / 192));
        const PtMaterial& pm = m.material;
        GpuMaterial material{};
        material.flags = (pm.clipping ? GpuMaterial::kClippingBit : 0u) | (pm.doubleSided ? GpuMaterial::kDoubleSidedBit : 0u) |
                         (pm.anisotropic ? GpuMaterial::kAnisotropyBit : 0u);
        material.albedoColor = pt_rgba8(pm.albedo);
        material.emission = pm.emission;
        // Roughness, metalness and cutoff fill bytes 0 to 2. Anisotropy is remapped from [-1, 1]
        // to [0, 1] for byte 3, so 0 is stored as 127.
        material.factors = factor_byte(pm.roughness) | (factor_byte(pm.metalness) << 8) | (factor_byte(pm.cutoff) << 16) |
                           (factor_byte(std::clamp(pm.anisotropy * 0.5f + 0.5f, 0.0f, 1.0f)) << 24);
        material.albedoTexture = pm.albedoTexture;
        material.armTexture = pm.armTexture;
        material.normalTexture = pm.normalTexture;
        material.emissionTexture = pm.emissionTexture;
        material.sampler = kMaterialSampler;
        material.uvScale = float2(1, 1);
        materials.push_back(material);
        for (u32 k = 0; k < meshletCount; ++k) {
            // The instance carries the mesh index e in its first and third fields and its meshlet
            // number in the second.
            instances.push_back(GpuInstance{e, u32(meshlets.size() / 192), e, instance_flags_of_material(material.flags), 0});
            // Two words per meshlet give one bit for each of its 64 triangle slots.
            uvLayouts.insert(uvLayouts.end(), {0u, 0u});
            for (u32 t = 0; t < 64; ++t) {
                const u32 tri = k * 64 + t;
                // Indices are offset by first so that they address the shared vertex buffer.
                // Unused slots of the last meshlet repeat vertex first three times and never get a
                // layout bit.
                for (u32 c = 0; c < 3; ++c) meshlets.push_back(first + (tri < triangles ? m.triangles[3 * tri + c] : 0));
                if (tri >= triangles) continue;
                const RenderVertex& a = m.vertices[m.triangles[3 * tri]];
                const RenderVertex& b = m.vertices[m.triangles[3 * tri + 1]];
                const RenderVertex& c = m.vertices[m.triangles[3 * tri + 2]];
                // Slot t sets bit t % 32 of word t / 32, so slot 40 sets bit 8 of the meshlet's
                // second word.
                if (uv_layout_mirrored(a.position, b.position, c.position, a.uv, b.uv, c.uv))
                    uvLayouts[uvLayouts.size() - 2 + t / 32] |= 1u << (t % 32);
            }
        }
        entities.push_back(entity);
    }
    RenderingScene& s = *mScene;
    const u32 input = u32(EGraphicsBufferFlags::BuildInput);
    s.mVertexBuffer = device_buffer(vertices.data(), vertices.size() * sizeof(RenderVertex), sizeof(RenderVertex), input, "Vertices");
    s.mMeshletBuffer = device_buffer(meshlets.data(), meshlets.size() * 4, 4, input, "Meshlets");
    s.mInstanceBuffer = device_buffer(instances.data(), instances.size() * sizeof(GpuInstance), sizeof(GpuInstance), 0, "Instances");
    s.mEntityBuffer = device_buffer(entities.data(), entities.size() * sizeof(GpuEntity), sizeof(GpuEntity), 0, "Entities");
    s.mMaterialBuffer = device_buffer(materials.data(), materials.size() * sizeof(GpuMaterial), sizeof(GpuMaterial), 0, "Materials");
    s.mUvLayoutBuffer = device_buffer(uvLayouts.data(), uvLayouts.size() * 4, 4, 0, "Uv Layouts");
    // On failure the buffers that were made stay assigned to the scene.
    if (!s.mVertexBuffer || !s.mMeshletBuffer || !s.mInstanceBuffer || !s.mEntityBuffer || !s.mMaterialBuffer ||
        !s.mUvLayoutBuffer)
        return false;
    for (const GpuInstance& i : instances) s.mInstances.push_back(i);
    for (const GpuEntity& e : entities) s.mEntities.push_back(e);
    mEntityCount = u32(entities.size());
    mInstanceCount = u32(instances.size());

    SceneAccelerationStructures& as = s.acceleration_structures();
    // The build requires the new TLAS to get number 0 and fails otherwise.
    const u32 tlas = as.add_tlas(mEntityCount);
    if (tlas != 0) return false;
    for (u32 e = 0; e < meshes.size(); ++e) {
        const u32 first = entities[e].firstVertexBlock * 128;
        const u32 blas = as.add_mesh_blas(s.mVertexBuffer, vertices.data(), u32(vertices.size()), first,
                                          u32(meshes[e].vertices.size()), s.mMeshletBuffer, meshlets.data(),
                                          u32(meshlets.size()), firstMeshlet[e], entities[e].meshletCount);
        if (blas == SceneAccelerationStructures::kNone) return false;
        as.set_instance_blas(tlas, e, blas);
        as.set_instance_transform(tlas, e, &entities[e].objectToWorld);
    }
    as.upload_instances(tlas);
    // The leaf map, all BLAS and TLAS builds and the light upload share one recording and one
    // submission.
    gfx::cmdb_reset(mCmd);
    as.upload_leaf_map(mCmd);
    as.build(mCmd, SceneAccelerationStructures::kBuildAllBlas | SceneAccelerationStructures::kBuildTlas);
    s.lights().upload(mCmd);
    // A texture the scene's materials name may have failed to go up before.
    if (!submit_and_wait() || mGpuFailure != EQueueResult::Success) return false;
    // The texture manager's table buffer, as the asset database would fill it.
    if (mCdf.empty()) {
        // Without a table a 16-byte zero buffer is bound, so the slot still holds a buffer. A real
        // table is read with a 2-byte stride.
        const u32 noTable[4] = {};
        s.textures().mCdfBuffer = device_buffer(noTable, sizeof(noTable), 4, 0, "cdf");
    } else {
        s.textures().mCdfBuffer = device_buffer(mCdf.data(), mCdf.size(), 2, 0, "cdf");
    }
    return s.textures().mCdfBuffer != nullptr;
}

// samplesFrame keeps the sample count in the low 16 bits and the frame in the high 16 bits: 4
// samples on frame 3 give 0x00030004.
void PathTracingScene::set_camera(u32 width, u32 height, const float3& position, const float3& forward, f32 fovY,
                                  u32 samples, u16 frame) {
    GpuCamera& c = mScene->cameras().main_camera();
    c = GpuCamera();
    c.set_resolution(uint2(width, height));
    c.set_fov(fovY);
    c.set_planes(0.1f, 100.0f);
    // Identity looks down -Z: pitch about X, then yaw about Y.
    const float3 f = float3_normalize(forward);
    // The clamp keeps asin defined when rounding in the normalization pushes y past ±1. A forward
    // of (0, 0, -1) gives pitch 0 and yaw 0, the identity.
    const f32 pitch = std::asin(f.y < -1.0f ? -1.0f : (f.y > 1.0f ? 1.0f : f.y));
    const f32 yaw = std::atan2(-f.x, -f.z);
    const quaternion qp = quaternion_from_axis_angle(float3(1, 0, 0), -pitch);
    const quaternion qy = quaternion_from_axis_angle(float3(0, 1, 0), yaw);
    c.set_rotation(quaternion_mul(qp, qy));
    c.set_position(position);
    c.samplesFrame = (samples & 0xFFFFu) | (u32(frame) << 16);
    c.update_matrices();
}

// The camera position is subtracted first, so the view-projection matrix receives the
// camera-relative point. Clip x from -1 to 1 maps onto 0 to width, and y is flipped so that up is
// row 0. At width 32, x = 0 gives column 16; fractions are truncated.
uint2 PathTracingScene::pixel_of(const float3& p) const {
    const GpuCamera& c = mScene->cameras().main_camera();
    const uint2 size = c.get_resolution();
    const float4 clip = mul_float4_float4x4(float4(p - c.position, 1.0f), c.viewProjection);
    const f32 x = (clip.x / clip.w * 0.5f + 0.5f) * f32(size.x);
    const f32 y = (0.5f - clip.y / clip.w * 0.5f) * f32(size.y);
    return uint2(u32(x), u32(y));
}

// Red is in bits 0–10 and green in bits 11–21, each with 6 mantissa and 5 exponent bits; blue is
// in bits 22–31 with 5 mantissa bits. Exponent 0 is denormal (m·2^-14), and 31 becomes infinity
// for any mantissa. For example, 0x3C0 has exponent 15 and mantissa 0, which gives red 1.0.
float3 pt_unpack_r11g11b10(u32 v) {
    const auto unpack = [](u32 bits, u32 mantissaBits) {
        const u32 exponent = bits >> mantissaBits;
        const u32 mantissa = bits & ((1u << mantissaBits) - 1u);
        const f32 m = f32(mantissa) / f32(1u << mantissaBits);
        if (exponent == 0) return std::ldexp(m, -14);
        if (exponent == 31) return INFINITY;
        return std::ldexp(1.0f + m, i32(exponent) - 15);
    };
    return float3(unpack(v & 0x7FFu, 6), unpack((v >> 11) & 0x7FFu, 6), unpack(v >> 22, 5));
}
