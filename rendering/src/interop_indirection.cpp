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
// Each scene's instances are placed under its SubScene instance's transform
// composed with those above it (the identity at the top).
struct Ancestry {
    const SceneAsset* scene;
    const Ancestry* parent;
    float3 position = float3(0.0f, 0.0f, 0.0f);
    quaternion rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    float3 scale = float3(1.0f, 1.0f, 1.0f);
};

// The ancestry of a SubScene's scene: placed by that SubScene instance under
// its parent's placement.
Ancestry inside(const SceneAsset* child, const InstanceAsset& subscene, const Ancestry* parent) {
    Ancestry a{child, parent};
    compose_transforms(subscene.position, subscene.rotation, subscene.scale, parent->position, parent->rotation,
                       parent->scale, a.position, a.rotation, a.scale);
    return a;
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

bool is_mesh_or_primitive(const InstanceAsset& instance) {
    return instance.type == EInstanceType::Mesh || instance.type == EInstanceType::Primitive;
}

// The runtime instances of the scene node whose first entry is `first` of a
// scene's instance array (the scene `here` holds): that entry and, when it is
// a mesh or primitive, the meshes and primitives right after it with its uuid
// and name, as the visuals of one robot link stand. Their runtime indices
// follow one another.
u32 node_runtime_count(const Vector<InstanceAsset>& array, u32 first, const Ancestry* here) {
    const InstanceAsset& head = array[first];
    u32 n = makes_runtime_instance(head, here) ? 1 : 0;
    if (!is_mesh_or_primitive(head)) return n;
    for (u32 i = first + 1; i < array.size(); ++i) {
        const InstanceAsset& next = array[i];
        if (!is_mesh_or_primitive(next) || next.uuid != head.uuid || next.name != head.name) break;
        n += makes_runtime_instance(next, here) ? 1 : 0;
    }
    return n;
}

// The runtime instances a reference names: the first one's index and how
// many (the node's); count 0 when it names none, and then the instance it
// names that the runtime scene left out, if any.
struct NodeMatch {
    u32 first = InteropTransformComponent::kUnresolved;
    u32 count = 0;
    const InstanceAsset* leftOut = nullptr;
};

// The runtime instances that a name names in the scene `here` holds,
// expanded from runtime index `first` on: the first of its own instances that
// has the name decides (a SubScene so named, or an instance without a runtime
// instance of its own, names none); when none has it, the first found inside
// the SubScenes it places, in their order and at every depth, so that a robot
// inside a work-cell is named by the work-cell's uuid and its link's name.
// `named`: whether some instance there has the name; a mesh, primitive or
// dynamic mesh so named that the runtime scene left out is the match's leftOut.
NodeMatch find_named(const Ancestry& here, u32 first, const char* name, bool& named) {
    const Vector<InstanceAsset>& instances = here.scene->instanceArray;
    named = false;
    u32 k = 0;
    for (u32 c = 0; c < instances.size(); ++c) {
        const InstanceAsset& candidate = instances[c];
        if (name_is(candidate.name, name)) {
            named = true;
            if (candidate.type == EInstanceType::SubScene) return NodeMatch{};
            const u32 n = node_runtime_count(instances, c, &here);
            return n > 0 ? NodeMatch{first + k, n} : NodeMatch{InteropTransformComponent::kUnresolved, 0, &candidate};
        }
        k += runtime_count(candidate, &here);
    }
    k = 0;
    for (const InstanceAsset& candidate : instances) {
        if (candidate.type != EInstanceType::SubScene) {
            k += makes_runtime_instance(candidate, &here) ? 1 : 0;
            continue;
        }
        const SceneAsset* child = expanded_subscene(candidate, &here);
        if (!child) continue;
        const Ancestry inner = inside(child, candidate, &here);
        const NodeMatch match = find_named(inner, first + k, name, named);
        if (named) return match;
        k += runtime_count(inner);
    }
    return NodeMatch{};
}

NodeMatch resolve(const SceneAsset& scene, const SceneReference& reference, const char* name) {
    const InstanceAsset* leftOut = nullptr;
    const Ancestry top{&scene, nullptr};
    u32 t = 0;
    const Vector<InstanceAsset>& instances = scene.instanceArray;
    for (u32 i = 0; i < instances.size(); ++i) {
        const InstanceAsset& instance = instances[i];
        if (instance.uuid != reference.targetUUID) {
            t += runtime_count(instance, &top);
            continue;
        }
        if (instance.type != EInstanceType::SubScene) {
            if (!name_is(instance.name, name)) {
                t += makes_runtime_instance(instance, &top) ? 1 : 0;
                continue;
            }
            const u32 n = node_runtime_count(instances, i, &top);
            if (n > 0) return NodeMatch{t, n};
            if (!leftOut) leftOut = &instance;
            continue;
        }
        // The named instance inside the SubScene: its runtime index there.
        const SceneAsset* child = loaded_scene(instance.data.subscene.uri);
        if (!child) {
            report_assertion(kNotReady);
            return NodeMatch{};
        }
        if (in_ancestry(&top, child)) continue;  // expands into nothing
        bool named = false;
        const NodeMatch match = find_named(inside(child, instance, &top), t, name, named);
        if (match.count > 0) return match;
        if (match.leftOut) leftOut = match.leftOut;
        // A part the SubScene does not have (a link missing from a robot), or
        // one named but without a runtime instance of its own, is reported as
        // a wrong name on a top-level object is.
        break;
    }
    KIV_LOG_WARNING(kTag, "Interop Transform: Could not find instance for scene ref '%s' (UUID: %llu).", name,
                    (unsigned long long)reference.targetUUID);
    return NodeMatch{InteropTransformComponent::kUnresolved, 0, leftOut};
}

// Where a part of a node stands relative to the node's first instance, in
// that instance's frame (its rotation normalised): the pose that keeps it
// there when the first instance is driven.
RigidFollower follower_of(const RuntimeInstance& first, const RuntimeInstance& part, u32 entity, u32 slot) {
    const quaternion inverse = quaternion_conjugate(quaternion_normalize(first.rotation));
    RigidFollower f;
    f.entity = entity;
    f.slot = slot;
    const float3 offset = quaternion_rotate(inverse, part.position - first.position);
    const quaternion turn = quaternion_normalize(inverse * quaternion_normalize(part.rotation));
    f.position = float4(offset, 0.0f);
    f.rotation = float4(turn.x, turn.y, turn.z, turn.w);
    return f;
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

    followers.clear();
    RuntimeInstance* const* runtime = instances.instances();
    for (u32 i = 0; i < slots; ++i) {
        const SceneReference& reference = references[i];
        const char* name = string_cache_lookup(reference.nodeName);
        const NodeMatch match = resolve(*scene, reference, name);
        if (match.count == 0) {
            const InstanceAsset* leftOut = match.leftOut;
            if (leftOut && leftOut->type == EInstanceType::DynamicMesh)
                leftOutMeshes[i] =
                    LeftOutMesh{1, leftOut->data.dynamicMesh.numVertices, leftOut->data.dynamicMesh.numTriangles};
            continue;
        }
        const u32 t = match.first;
        if (t >= runtimeCount || match.count > runtimeCount - t) {
            // The runtime scene is not the one the asset expands into: no slot
            // may drive an entity that does not exist.
            report_assertion("Transform Component: Index past the number of existing instances.");
            continue;
        }
        const bool owned = !owner.contains(t);
        if (owned) {
            owner[t] = i;
            slotToInstance[i] = t;
        } else {
            KIV_LOG_WARNING(kTag, "Multiple references at pointing to the same instance.");
        }
        // A later reference to the same node owns the reverse entries. The
        // node's further instances (a robot link's further visuals) follow
        // the slot's pose where they stand relative to its first.
        for (u32 j = 0; j < match.count; ++j) {
            instanceToSlot[t + j] = i;
            if (owned && j > 0 && !followers.push_back(follower_of(*runtime[t], *runtime[t + j], t + j, i)))
                report_assertion("Interop Transform: Out of memory for the indirection table.");
        }
    }
}
