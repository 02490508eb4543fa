// The interop transform component's indirection table: the caller's scene
// references resolved to runtime instances.
#include <cstring>

#include "asset_model/scene_asset.h"
#include "assetdb/asset_db.h"
#include "core/hash_map.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/scratch_scope.h"
#include "core/string_cache.h"
#include "rendering/interop_transform.h"
#include "rendering/scene_instance.h"

namespace {

constexpr const char* kTag = "Transform Component";
constexpr const char* kNotReady = "Interop Transform: Sub-scene asset not ready.";

// The chain of scene assets being walked, innermost first, as the runtime
// scene keeps it: a SubScene naming one of them is left out there, and here.
// Each scene's instances are placed under its SubScene instance's own
// transform (the identity at the top).
struct Ancestry {
    const SceneAsset* scene;
    const Ancestry* parent;
    float3 position = float3(0.0f, 0.0f, 0.0f);
    quaternion rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    float3 scale = float3(1.0f, 1.0f, 1.0f);
};

// The ancestry of a SubScene's scene: placed by that SubScene instance.
Ancestry inside(const SceneAsset* child, const InstanceAsset& subscene, const Ancestry* parent) {
    return Ancestry{child, parent, subscene.position, subscene.rotation, subscene.scale};
}

bool in_ancestry(const Ancestry* a, const SceneAsset* scene) {
    for (; a; a = a->parent)
        if (a->scene == scene) return true;
    return false;
}

// The payload of a loaded scene asset, or null. Ready and Complete both hold
// the payload (the runtime scene expands either).
const SceneAsset* loaded_scene(AssetId id) {
    AssetDB* db = AssetDB::instance();
    if (!db) return nullptr;
    const AssetRecord& record = db->get_record(id);
    if ((record.status != EAssetStatus::Ready && record.status != EAssetStatus::Complete) || !record.buffer.data ||
        record.buffer.size != sizeof(SceneAsset))
        return nullptr;
    return reinterpret_cast<const SceneAsset*>(record.buffer.data);
}

// Whether the instance, in the scene that `here` holds, becomes one runtime
// instance of its own: the runtime scene leaves out dynamic meshes without
// geometry and instances whose world transform cannot be placed.
bool makes_runtime_instance(const InstanceAsset& instance, const Ancestry* here) {
    switch (instance.type) {
        case EInstanceType::Primitive:
        case EInstanceType::Mesh:
            break;
        case EInstanceType::DynamicMesh:
            if (instance.data.dynamicMesh.numVertices == 0 || instance.data.dynamicMesh.numTriangles == 0) return false;
            break;
        default:
            return false;
    }
    float3 position, scale;
    quaternion rotation;
    MeshBounds bounds;
    return world_transform_of(instance, here->position, here->rotation, here->scale, position, rotation, scale,
                              bounds) == EInstancePlacement::Placed;
}

// The SubScene's scene when it is expanded under this ancestry, or null
// (reporting a scene that is not loaded).
const SceneAsset* expanded_subscene(const InstanceAsset& instance, const Ancestry* ancestry) {
    const SceneAsset* child = loaded_scene(instance.data.subscene.uri);
    if (!child) {
        report_assertion(kNotReady);
        return nullptr;
    }
    return in_ancestry(ancestry, child) ? nullptr : child;
}

u32 runtime_count(const Ancestry& scene);

// Runtime instances of one entry of the instance array of the scene `here` holds.
u32 runtime_count(const InstanceAsset& instance, const Ancestry* here) {
    if (instance.type != EInstanceType::SubScene) return makes_runtime_instance(instance, here) ? 1 : 0;
    const SceneAsset* child = expanded_subscene(instance, here);
    return child ? runtime_count(inside(child, instance, here)) : 0;
}

// Runtime instances a scene expands into.
u32 runtime_count(const Ancestry& here) {
    u32 n = 0;
    for (const InstanceAsset& instance : here.scene->instanceArray) n += runtime_count(instance, &here);
    return n;
}

bool asks_dynamic_connectivity(const SceneAsset& scene, const Ancestry* parent) {
    const Ancestry here{&scene, parent};
    for (const InstanceAsset& instance : scene.instanceArray) {
        if (instance.type == EInstanceType::DynamicMesh && instance.data.dynamicMesh.dynamicConnectivity) return true;
        if (instance.type != EInstanceType::SubScene) continue;
        const SceneAsset* child = loaded_scene(instance.data.subscene.uri);
        if (child && !in_ancestry(&here, child) && asks_dynamic_connectivity(*child, &here)) return true;
    }
    return false;
}

bool name_is(StringCacheId id, const char* name) { return std::strcmp(string_cache_lookup(id), name) == 0; }

// The runtime index of the instance a reference names, or kUnresolved; then
// `leftOut` receives the instance it names that the runtime scene left out,
// if any.
u32 resolve(const SceneAsset& scene, const SceneReference& reference, const char* name,
            const InstanceAsset*& leftOut) {
    const Ancestry top{&scene, nullptr};
    leftOut = nullptr;
    u32 t = 0;
    for (const InstanceAsset& instance : scene.instanceArray) {
        if (instance.uuid != reference.targetUUID) {
            t += runtime_count(instance, &top);
            continue;
        }
        if (instance.type != EInstanceType::SubScene) {
            if (!makes_runtime_instance(instance, &top)) {
                if (name_is(instance.name, name) && !leftOut) leftOut = &instance;
                continue;
            }
            if (name_is(instance.name, name)) return t;
            t += 1;
            continue;
        }
        // The named instance inside the SubScene: its runtime index there.
        const SceneAsset* child = loaded_scene(instance.data.subscene.uri);
        if (!child) {
            report_assertion(kNotReady);
            return InteropTransformComponent::kUnresolved;
        }
        if (in_ancestry(&top, child)) continue;  // expands into nothing
        const Ancestry inner = inside(child, instance, &top);
        u32 k = 0;
        for (const InstanceAsset& candidate : child->instanceArray) {
            if (name_is(candidate.name, name)) {
                if (candidate.type == EInstanceType::SubScene) break;  // no runtime instance of its own
                if (makes_runtime_instance(candidate, &inner)) return t + k;
                leftOut = &candidate;
                break;
            }
            k += runtime_count(candidate, &inner);
        }
        // A part the SubScene does not have (a link missing from a robot) is
        // reported as a wrong name on a top-level object is.
        break;
    }
    KIV_LOG_WARNING(kTag, "Interop Transform: Could not find instance for scene ref '%s' (UUID: %llu).", name,
                    (unsigned long long)reference.targetUUID);
    return InteropTransformComponent::kUnresolved;
}

}  // namespace

void InteropTransformComponent::build_indirection(AssetId sceneId, const SceneInstance& instances) {
    const SceneAsset* scene = loaded_scene(sceneId);
    if (!scene) {
        report_assertion(kNotReady);
        return;
    }
    dynamicConnectivity = asks_dynamic_connectivity(*scene, nullptr) ? 1 : 0;

    const u32 slots = references.size();
    const u32 runtimeCount = instances.instance_count();
    leftOutMeshes.clear();
    if (!slotToInstance.resize(slots) || !instanceToSlot.resize(runtimeCount) || !leftOutMeshes.resize(slots)) {
        report_assertion("Interop Transform: Out of memory for the indirection table.");
        slotToInstance.clear();
        instanceToSlot.clear();
        leftOutMeshes.clear();
        return;
    }
    for (u32& s : slotToInstance) s = kUnresolved;
    for (u32& s : instanceToSlot) s = kUnresolved;

    ScratchScope scratch;
    Allocator* temporary = scratch.allocator() ? static_cast<Allocator*>(scratch.allocator())
                                               : memory_globals::default_allocator();
    const u64 wanted = u64(f64(slots) * 1.37);
    const u32 buckets = wanted > 26 ? u32(wanted < 0x7FFFFFFFull ? wanted : 0x7FFFFFFFull) : 26u;
    const u32 spill = u32(u64(buckets) * 37 / 100 + 1);
    HashMap<u32, u32> owner(temporary, buckets, spill);
    // A table too large for the scratch space comes from the heap.
    if (owner.slot_count() == 0) owner = HashMap<u32, u32>(memory_globals::default_allocator(), buckets, spill);

    for (u32 i = 0; i < slots; ++i) {
        const SceneReference& reference = references[i];
        const char* name = string_cache_lookup(reference.nodeName);
        const InstanceAsset* leftOut = nullptr;
        const u32 t = resolve(*scene, reference, name, leftOut);
        if (t == kUnresolved) {
            if (leftOut && leftOut->type == EInstanceType::DynamicMesh)
                leftOutMeshes[i] =
                    LeftOutMesh{1, leftOut->data.dynamicMesh.numVertices, leftOut->data.dynamicMesh.numTriangles};
            continue;
        }
        if (t >= runtimeCount) {
            // The runtime scene is not the one the asset expands into: no slot
            // may drive an entity that does not exist.
            report_assertion("Transform Component: Index past the number of existing instances.");
            continue;
        }
        if (owner.contains(t)) {
            KIV_LOG_WARNING(kTag, "Multiple references at pointing to the same instance.");
        } else {
            owner[t] = i;
            slotToInstance[i] = t;
        }
        // A later reference to the same instance owns the reverse entry.
        instanceToSlot[t] = i;
    }
}
