#pragma once
// One object placed in the scene. `data` holds the alternative that `type` selects;
// the alternatives overlap: the mesh and subscene uri are the same 64 bits, whose
// low half is also the primitive type and the vertex count and whose high half is
// the triangle count.

#include "asset_model/asset_enums.h"
#include "asset_model/material_asset.h"
#include "core/math.h"
#include "core/string_cache.h"
#include "core/types.h"

#include <cstddef>
#include <type_traits>

constexpr u64 kInvalidUUID = ~u64(0);

struct PrimitiveData {
    EPrimitiveType type;
};

struct DynamicMeshData {
    u32 numVertices;
    u32 numTriangles;
    bool dynamicConnectivity;  // the triangle indices may change every frame
};

struct MeshData {
    StringCacheId uri;
};

struct SubSceneData {
    StringCacheId uri;
};

union InstanceData {
    PrimitiveData primitive;
    DynamicMeshData dynamicMesh;
    MeshData mesh;
    SubSceneData subscene;
};

struct InstanceAsset {
    u64 uuid;
    StringCacheId name;
    float3 position;
    quaternion rotation;
    float3 scale;
    EInstanceType type;
    InstanceData data;
    MaterialAsset matOverride;
    bool enabled;
    bool smooth;       // generate smooth shading normals on import
    bool convertAxis;  // convert Z-up source data to Y-up on import
    // The link of a robot description whose visual this instance is: the
    // link's number (from 1, in the robot's order), which the visuals of one
    // link share, so that they are one node of the scene, moved by one slot.
    // 0 for every other instance (scene files, Python): each is a node of its
    // own. Set only by the robot importer; scene files neither hold nor keep it.
    u32 robotLink;

    InstanceAsset();
};

static_assert(sizeof(InstanceData) == 16 && alignof(InstanceData) == 8);
static_assert(offsetof(DynamicMeshData, dynamicConnectivity) == 8);
static_assert(sizeof(InstanceAsset) == 200 && alignof(InstanceAsset) == 8);
static_assert(offsetof(InstanceAsset, name) == 8 && offsetof(InstanceAsset, position) == 16 &&
              offsetof(InstanceAsset, rotation) == 28 && offsetof(InstanceAsset, scale) == 44 &&
              offsetof(InstanceAsset, type) == 56 && offsetof(InstanceAsset, data) == 64 &&
              offsetof(InstanceAsset, matOverride) == 80 && offsetof(InstanceAsset, enabled) == 192 &&
              offsetof(InstanceAsset, smooth) == 193 && offsetof(InstanceAsset, convertAxis) == 194 &&
              offsetof(InstanceAsset, robotLink) == 196);
static_assert(std::is_trivially_copyable_v<InstanceAsset> && std::is_standard_layout_v<InstanceAsset>);
