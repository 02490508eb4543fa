#include "rendering/transparent_runs.h"

#include <cstring>

#include "rendering/rendering_scene.h"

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

}  // namespace

bool build_transparent_runs(const GpuInstance* instances, u32 instanceCount, const GpuEntity* entities, u32 entityCount,
                            const RenderVertex* vertices, u32 vertexCount, const u32* meshletIndices,
                            u32 meshletIndexCount, TransparentRuns& out) {
    out.words.clear();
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
    if (!out.words.resize(runs * TransparentRuns::kRunWords + 2 * listed + dynamicRuns)) {
        out.words.clear();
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
        for (u32 i = entity.firstInstance; i < end; ++i) {
            if (!(instances[i].flags & GpuInstance::kTransparent)) continue;
            entryRuns[entry] = run;
            list[entry++] = i;
            if (entity.dynamic) continue;  // its indices are the caller's, written later
            const u64 base = u64(instances[i].meshlet) * RenderingScene::kMeshletIndices;
            for (u64 k = base; k < base + RenderingScene::kMeshletIndices && k < meshletIndexCount; ++k) {
                const u32 v = meshletIndices[k];
                if (v >= vertexCount) continue;
                const float3& p = vertices[v].position;
                if (!bounded) {
                    lo = hi = p;
                    bounded = true;
                    continue;
                }
                lo = float3(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
                hi = float3(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
            }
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
