#pragma once
// What a scene's geometry takes in the buffers that hold every mesh of it
// together (rendering_scene.h), counted as the rendering scene lays it out:
// the runtime instances in their order, a mesh asset's vertices and meshlets
// once (at its first instance), a dynamic mesh's for each instance, and the
// meshlets of every instance again in the instance records.
//
// The runtime scene counts its instances as it makes them, so that a dynamic
// mesh is made only where all of it lies inside what one storage-buffer
// binding of the device reaches, with everything laid out before it.
#include "assetdb/asset_id.h"
#include "assetdb/mesh_asset.h"
#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/types.h"

// The mesh payload of a Ready mesh asset, or null: the only meshes whose
// geometry the rendering scene lays out.
const MeshAsset* ready_mesh_asset(AssetId id);

// Vertex slots of a range of n vertices: n in whole blocks of 128. In 64
// bits: a count near 2^32 pads to 2^32, which a u32 would wrap to 0.
u64 padded_vertex_count(u64 n);

// Meshlets of t triangle slots (64 to a meshlet).
u64 meshlet_count(u64 triangles);

// The triangles of sub-mesh j of a mesh asset that the meshlet stream takes,
// reading its index stream from `offset` on: the sub-mesh's count, cut at
// the end of the stream.
u64 submesh_triangles(const MeshAsset& mesh, u32 j, u64 offset);

struct GeometryExtent {
    u64 vertices = 0;         // vertex slots ("Vertices", "Connectivity", the face counter)
    u64 meshlets = 0;         // meshlets of the stream ("Meshlets", "Uv Layouts")
    u64 instances = 0;        // instance records ("Instances", the deformation data)
    u64 dynamicMeshlets = 0;  // meshlets of the dynamic meshes ("Connectivity Overflow")
    u64 entities = 0;         // entity records ("Entities")
};

// The bytes of the largest of the buffers an extent fills.
u64 largest_geometry_buffer(const GeometryExtent& extent);

// The extent of the runtime instances so far, in their order.
class GeometryTally {
public:
    explicit GeometryTally(Allocator* allocator) : mMeshMeshlets(allocator) {}

    // The extent with a dynamic mesh of these counts added next.
    GeometryExtent with_dynamic_mesh(u32 vertices, u32 triangles) const;
    void add_dynamic_mesh(u32 vertices, u32 triangles);
    // An instance of a mesh asset (of a Mesh or Primitive instance): its
    // geometry at the first one, its instance records at each.
    void add_mesh_instance(AssetId mesh);

    const GeometryExtent& extent() const { return mExtent; }
    void clear();

private:
    GeometryExtent mExtent;
    HashMap<u64, u64> mMeshMeshlets;  // meshlets of each mesh asset counted so far
};
