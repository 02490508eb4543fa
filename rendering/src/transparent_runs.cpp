#include "rendering/transparent_runs.h"

#include <cstring>

#include "rendering/rendering_scene.h"
#include "rendering/scene_materials.h"
#include "rendering/texture_manager.h"

namespace {

u32 float_bits(f32 value) {
    u32 word;
    std::memcpy(&word, &value, 4);
    return word;
}

// One past the last of an entity's instances that the list holds; its first
// for an entity without meshlets or beyond the list.
u32 instances_end(const GpuEntity& entity, u32 instanceCount) {
    if (entity.meshletCount == RenderingScene::kNone || entity.firstInstance >= instanceCount)
        return entity.firstInstance;
    const u32 room = instanceCount - entity.firstInstance;
    return entity.firstInstance + (entity.meshletCount < room ? entity.meshletCount : room);
}

// The vertex alphas of an entry: the one all its vertices share, or
// kVaryingAlpha.
struct VertexAlpha {
    f32 alpha = 1.0f;  // of an entry without vertices: the white they are drawn in
    bool any = false;
    void add(const RenderVertex& v) {
        const f32 a = f32(v.color >> 24) / 255.0f;
        if (!any) alpha = a;
        else if (a != alpha) alpha = TransparentRuns::kVaryingAlpha;
        any = true;
    }
};

}  // namespace

bool build_transparent_runs(const GpuInstance* instances, u32 instanceCount, const GpuEntity* entities, u32 entityCount,
                            const RenderVertex* vertices, u32 vertexCount, const u32* meshletIndices,
                            u32 meshletIndexCount, TransparentRuns& out) {
    out.words.clear();
    out.vertexAlpha.clear();
    out.runCount = 0;
    out.instanceCount = 0;
    out.dynamicRunCount = 0;
    // Counted first: the runs come before the list, the list before the
    // dynamic runs.
    u32 runs = 0, listed = 0, dynamicRuns = 0;
    for (u32 e = 0; e < entityCount; ++e) {
        const GpuEntity& entity = entities[e];
        const u32 end = instances_end(entity, instanceCount);
        u32 n = 0;
        for (u32 i = entity.firstInstance; i < end; ++i) n += (instances[i].flags & GpuInstance::kTransparent) ? 1 : 0;
        if (n == 0) continue;
        ++runs;
        listed += n;
        dynamicRuns += entity.dynamic ? 1 : 0;
    }
    if (runs == 0) return true;
    if (!out.words.resize(runs * TransparentRuns::kRunWords + 2 * listed + dynamicRuns) ||
        !out.vertexAlpha.resize(listed, 1.0f)) {
        out.words.clear();
        out.vertexAlpha.clear();
        return false;
    }
    u32 run = 0, entry = 0, dynamicRun = 0;
    u32* list = out.words.data() + runs * TransparentRuns::kRunWords;
    u32* entryRuns = list + listed;
    u32* dynamicList = entryRuns + listed;
    for (u32 e = 0; e < entityCount && run < runs; ++e) {
        const GpuEntity& entity = entities[e];
        const u32 end = instances_end(entity, instanceCount);
        const u32 first = entry;
        float3 lo(0.0f, 0.0f, 0.0f), hi(0.0f, 0.0f, 0.0f);
        bool bounded = false;
        // A dynamic mesh's triangles are the caller's: any of its vertices may
        // be a corner.
        VertexAlpha dynamicAlpha;
        if (entity.dynamic) {
            const u64 first = u64(entity.firstVertexBlock) * RenderingScene::kVertexBlock;
            for (u64 v = first; v < first + entity.vertexCount && v < vertexCount; ++v) dynamicAlpha.add(vertices[v]);
        }
        for (u32 i = entity.firstInstance; i < end; ++i) {
            if (!(instances[i].flags & GpuInstance::kTransparent)) continue;
            entryRuns[entry] = run;
            if (entity.dynamic) {
                out.vertexAlpha[entry] = dynamicAlpha.alpha;
                list[entry++] = i;
                continue;  // its indices are the caller's, written later
            }
            VertexAlpha alpha;
            const u64 base = u64(instances[i].meshlet) * RenderingScene::kMeshletIndices;
            for (u64 k = base; k < base + RenderingScene::kMeshletIndices && k < meshletIndexCount; ++k) {
                const u32 v = meshletIndices[k];
                if (v >= vertexCount) continue;
                alpha.add(vertices[v]);
                const float3& p = vertices[v].position;
                if (!bounded) {
                    lo = hi = p;
                    bounded = true;
                    continue;
                }
                lo = float3(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
                hi = float3(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
            }
            out.vertexAlpha[entry] = alpha.alpha;
            list[entry++] = i;
        }
        if (entry == first) continue;  // nothing transparent
        u32* r = out.words.data() + run * TransparentRuns::kRunWords;
        r[0] = e;
        r[1] = first;
        r[2] = entry - first;
        r[3] = entity.dynamic ? TransparentRuns::kRunDynamic : 0;
        r[4] = float_bits(0.5f * (lo.x + hi.x));
        r[5] = float_bits(0.5f * (lo.y + hi.y));
        r[6] = float_bits(0.5f * (lo.z + hi.z));
        r[7] = entity.dynamic ? dynamicRun : 0;
        if (entity.dynamic) dynamicList[dynamicRun++] = run;
        ++run;
    }
    out.runCount = runs;
    out.instanceCount = listed;
    out.dynamicRunCount = dynamicRuns;
    return true;
}

f32 material_alpha_bound(const GpuMaterial& material, const TextureManager& textures) {
    const f32 factor = f32(material.albedoColor >> 24) / 255.0f;
    if (material.albedoTexture == TextureManager::kInvalidIndex) return factor;
    f32 texture = textures.texture_2d_max_alpha(material.albedoTexture);
    const f32 border = textures.sampler_border_alpha(material.sampler);
    texture = border > texture ? border : texture;
    // A texture of no positive alpha gives none, whatever the factor.
    return texture > 0.0f ? factor * texture : 0.0f;
}

bool transparent_depth_entries(const TransparentRuns& runs, const GpuInstance* instances, u32 instanceCount,
                               const f32* materialBounds, u32 materialCount, Vector<u32>& out) {
    out.clear();
    // Far below the 8-bit step (1 / 255) that lies between a texel of
    // alpha 1 and the next one down.
    constexpr f32 kMargin = 1.0f / 4096.0f;
    const u32* list = runs.words.data() + u64(runs.runCount) * TransparentRuns::kRunWords;
    for (u32 entry = 0; entry < runs.instanceCount && entry < runs.vertexAlpha.size(); ++entry) {
        const u32 instance = list[entry];
        if (instance >= instanceCount) continue;
        const u32 material = instances[instance].material;
        const f32 bound = material < materialCount ? materialBounds[material] : 1.0f;
        const f32 vertex = runs.vertexAlpha[entry];
        // A material of no alpha shows nothing, whatever its vertices.
        if (!(bound > 0.0f) || !(vertex > 0.0f)) continue;
        if (!(bound * vertex >= kTransparentOpaqueAlpha - kMargin)) continue;
        if (!out.push_back(instance)) return false;
    }
    return true;
}
