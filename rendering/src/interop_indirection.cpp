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
// composed with those above it (the identity at the top). `runtime` is the
// runtime scene the walk counts the instances of.
struct Ancestry {
    const SceneAsset* scene;
    const Ancestry* parent;
    const SceneInstance* runtime;
    float3 position = float3(0.0f, 0.0f, 0.0f);
    quaternion rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    float3 scale = float3(1.0f, 1.0f, 1.0f);
};

// The ancestry of a SubScene's scene: placed by that SubScene instance under
// its parent's placement.
Ancestry inside(const SceneAsset* child, const InstanceAsset& subscene, const Ancestry* parent) {
    Ancestry a{child, parent, parent->runtime};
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

// Whether the instance, in the scene that `here` holds, met where `t`
// runtime instances stand before it, becomes one runtime instance of its
// own: the runtime scene leaves out dynamic meshes without geometry or that
// the device's buffers do not hold there, and instances whose world
// transform cannot be placed.
bool makes_runtime_instance(const InstanceAsset& instance, const Ancestry* here, u32 t) {
    switch (instance.type) {
        case EInstanceType::Primitive:
        case EInstanceType::Mesh:
            break;
        case EInstanceType::DynamicMesh:
            if (instance.data.dynamicMesh.numVertices == 0 || instance.data.dynamicMesh.numTriangles == 0 ||
                here->runtime->dynamic_mesh_left_out(instance, t))
                return false;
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
// (reporting a scene that is not loaded when `report` is set).
const SceneAsset* expanded_subscene(const InstanceAsset& instance, const Ancestry* ancestry, bool report = true) {
    const SceneAsset* child = loaded_scene(instance.data.subscene.uri);
    if (!child) {
        if (report) report_assertion(kNotReady);
        return nullptr;
    }
    return in_ancestry(ancestry, child) ? nullptr : child;
}

u32 runtime_count(const Ancestry& scene, u32 first, bool report);

// Runtime instances of one entry of the instance array of the scene `here`
// holds, met where `t` runtime instances stand before it (reporting a
// SubScene whose scene is not loaded when `report` is set).
u32 runtime_count(const InstanceAsset& instance, const Ancestry* here, u32 t, bool report = true) {
    if (instance.type != EInstanceType::SubScene) return makes_runtime_instance(instance, here, t) ? 1 : 0;
    const SceneAsset* child = expanded_subscene(instance, here, report);
    return child ? runtime_count(inside(child, instance, here), t, report) : 0;
}

// Runtime instances a scene expands into, its first at runtime index `first`.
u32 runtime_count(const Ancestry& here, u32 first, bool report = true) {
    u32 n = 0;
    for (const InstanceAsset& instance : here.scene->instanceArray)
        n += runtime_count(instance, &here, first + n, report);
    return n;
}

bool asks_dynamic_connectivity(const SceneAsset& scene, const Ancestry* parent, const SceneInstance& runtime) {
    const Ancestry here{&scene, parent, &runtime};
    for (const InstanceAsset& instance : scene.instanceArray) {
        if (instance.type == EInstanceType::DynamicMesh && instance.data.dynamicMesh.dynamicConnectivity) return true;
        if (instance.type != EInstanceType::SubScene) continue;
        const SceneAsset* child = loaded_scene(instance.data.subscene.uri);
        if (child && !in_ancestry(&here, child) && asks_dynamic_connectivity(*child, &here, runtime)) return true;
    }
    return false;
}

bool name_is(StringCacheId id, const char* name) { return std::strcmp(string_cache_lookup(id), name) == 0; }

bool is_mesh_or_primitive(const InstanceAsset& instance) {
    return instance.type == EInstanceType::Mesh || instance.type == EInstanceType::Primitive;
}

// Whether an entry of a scene's instance array is part of the node whose
// first entry is `head`: a robot link's visuals are one node (the robot
// importer gives them the link's number); any other instance is a node alone,
// whatever its neighbours' uuids and names.
bool in_node(const InstanceAsset& head, const InstanceAsset& entry) {
    return &entry == &head || (head.robotLink != 0 && entry.robotLink == head.robotLink &&
                               is_mesh_or_primitive(head) && is_mesh_or_primitive(entry));
}

// The runtime indices of the node whose first entry is entry `head` of the
// scene `here` holds, that entry's runtime index being `t` when it has one:
// that entry's and, for a robot link's visual, those of the link's other
// visuals (the importer lists them after the first). Empty when none of them
// has a runtime instance. False when memory runs out.
bool node_members(const Ancestry& here, u32 head, u32 t, Vector<u32>& members) {
    members.clear();
    const Vector<InstanceAsset>& array = here.scene->instanceArray;
    const InstanceAsset& first = array[head];
    if (first.robotLink == 0) return !makes_runtime_instance(first, &here, t) || members.push_back(t);
    for (u32 i = head; i < array.size(); ++i) {
        const u32 n = runtime_count(array[i], &here, t);
        if (n > 0 && in_node(first, array[i]) && !members.push_back(t)) return false;
        t += n;
    }
    return true;
}

// How many nodes of the scene `here` holds, its first runtime instance at
// index `first`, have a name and a runtime instance (a robot link's visuals
// count once): among its own instances (only those of the uuid, when `uuid`
// is given) and, at every depth, inside the SubScenes it places (of the
// uuid): those a reference chooses from. Two robots of one model in a
// work-cell each have the link.
u32 nodes_named(const Ancestry& here, const u64* uuid, const char* name, u32 first) {
    // Positions matter only where the runtime scene left dynamic meshes out
    // for the device's buffers: without any, no entry is expanded just to
    // count its instances.
    const bool positioned = here.runtime->buffer_refusal_count() > 0;
    u32 n = 0;
    u32 link = 0;
    u32 t = first;
    for (const InstanceAsset& entry : here.scene->instanceArray) {
        const u32 at = t;
        if (positioned) t += runtime_count(entry, &here, at, false);
        if (uuid && entry.uuid != *uuid) continue;
        if (entry.type == EInstanceType::SubScene) {
            if (const SceneAsset* child = expanded_subscene(entry, &here, false))
                n += nodes_named(inside(child, entry, &here), nullptr, name, at);
            continue;
        }
        if (!name_is(entry.name, name) || !makes_runtime_instance(entry, &here, at)) continue;
        if (entry.robotLink != 0 && entry.robotLink == link) continue;  // the link counted already
        link = entry.robotLink;
        ++n;
    }
    return n;
}

// The node a reference names: its runtime instances are in the caller's
// list (the first is the one the slot drives), or, when it names none, the
// instance it names that the runtime scene left out, if any.
struct NodeMatch {
    bool found = false;
    const InstanceAsset* leftOut = nullptr;
    bool outOfMemory = false;
};

// The runtime instances that a name names in the scene `here` holds,
// expanded from runtime index `first` on: the first of its own instances that
// has the name decides (a SubScene so named, or an instance without a runtime
// instance of its own, names none); when none has it, the first found inside
// the SubScenes it places, in their order and at every depth, so that a robot
// inside a work-cell is named by the work-cell's uuid and its link's name.
// `named`: whether some instance there has the name; a mesh, primitive or
// dynamic mesh so named that the runtime scene left out is the match's leftOut.
NodeMatch find_named(const Ancestry& here, u32 first, const char* name, bool& named, Vector<u32>& members) {
    const Vector<InstanceAsset>& instances = here.scene->instanceArray;
    named = false;
    u32 k = 0;
    for (u32 c = 0; c < instances.size(); ++c) {
        const InstanceAsset& candidate = instances[c];
        if (!name_is(candidate.name, name)) {
            k += runtime_count(candidate, &here, first + k);
            continue;
        }
        named = true;
        if (candidate.type == EInstanceType::SubScene) return NodeMatch{};
        NodeMatch match;
        if (!node_members(here, c, first + k, members)) {
            match.outOfMemory = true;
            return match;
        }
        match.found = !members.empty();
        if (!match.found) match.leftOut = &candidate;
        return match;
    }
    k = 0;
    for (const InstanceAsset& candidate : instances) {
        if (candidate.type != EInstanceType::SubScene) {
            k += makes_runtime_instance(candidate, &here, first + k) ? 1 : 0;
            continue;
        }
        const SceneAsset* child = expanded_subscene(candidate, &here);
        if (!child) continue;
        const Ancestry inner = inside(child, candidate, &here);
        const NodeMatch match = find_named(inner, first + k, name, named, members);
        if (named) return match;
        k += runtime_count(inner, first + k);
    }
    return NodeMatch{};
}

NodeMatch resolve(const SceneAsset& scene, const SceneInstance& runtime, const SceneReference& reference,
                  const char* name, Vector<u32>& members) {
    const InstanceAsset* leftOut = nullptr;
    const Ancestry top{&scene, nullptr, &runtime};
    u32 t = 0;
    const Vector<InstanceAsset>& instances = scene.instanceArray;
    for (u32 i = 0; i < instances.size(); ++i) {
        const InstanceAsset& instance = instances[i];
        if (instance.uuid != reference.targetUUID) {
            t += runtime_count(instance, &top, t);
            continue;
        }
        if (instance.type != EInstanceType::SubScene) {
            if (!name_is(instance.name, name)) {
                t += makes_runtime_instance(instance, &top, t) ? 1 : 0;
                continue;
            }
            NodeMatch match;
            if (!node_members(top, i, t, members)) {
                match.outOfMemory = true;
                return match;
            }
            if (!members.empty()) {
                match.found = true;
                return match;
            }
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
        const NodeMatch match = find_named(inside(child, instance, &top), t, name, named, members);
        if (match.found || match.outOfMemory) return match;
        if (match.leftOut) leftOut = match.leftOut;
        // A part the SubScene does not have (a link missing from a robot), or
        // one named but without a runtime instance of its own, is reported as
        // a wrong name on a top-level object is.
        break;
    }
    KIV_LOG_WARNING(kTag, "Interop Transform: Could not find instance for scene ref '%s' (UUID: %llu).", name,
                    (unsigned long long)reference.targetUUID);
    NodeMatch none;
    none.leftOut = leftOut;
    return none;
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
    dynamicConnectivity = asks_dynamic_connectivity(*scene, nullptr, instances) ? 1 : 0;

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
    Vector<u32> members(temporary);
    for (u32 i = 0; i < slots; ++i) {
        const SceneReference& reference = references[i];
        const char* name = string_cache_lookup(reference.nodeName);
        const NodeMatch match = resolve(*scene, instances, reference, name, members);
        if (match.outOfMemory) {
            report_assertion("Interop Transform: Out of memory for the indirection table.");
            continue;
        }
        if (!match.found) {
            const InstanceAsset* leftOut = match.leftOut;
            if (leftOut && leftOut->type == EInstanceType::DynamicMesh)
                leftOutMeshes[i] =
                    LeftOutMesh{1, leftOut->data.dynamicMesh.numVertices, leftOut->data.dynamicMesh.numTriangles};
            continue;
        }
        // Instances that share a uuid and name are not one node, nor are
        // those a name names in two SubScenes (two robots of one model in a
        // work-cell): the slot drives the first, and says so once.
        const Ancestry top{scene, nullptr, &instances};
        const u32 named = nodes_named(top, &reference.targetUUID, name, 0);
        if (named > 1)
            KIV_LOG_WARNING(kTag, "Interop Transform: Scene ref '%s' (UUID: %llu) names %u instances; its slot drives "
                            "the first.", name, (unsigned long long)reference.targetUUID, named);
        bool inside = true;
        for (u32 m : members) inside &= m < runtimeCount;
        if (!inside) {
            // The runtime scene is not the one the asset expands into: no slot
            // may drive an entity that does not exist.
            report_assertion("Transform Component: Index past the number of existing instances.");
            continue;
        }
        const u32 t = members[0];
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
        for (u32 j = 0; j < members.size(); ++j) {
            instanceToSlot[members[j]] = i;
            if (owned && j > 0 && !followers.push_back(follower_of(*runtime[t], *runtime[members[j]], members[j], i)))
                report_assertion("Interop Transform: Out of memory for the indirection table.");
        }
    }
}
