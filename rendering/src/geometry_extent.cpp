// What a scene's geometry takes in the rendering scene's shared buffers.
#include "rendering/geometry_extent.h"

#include "assetdb/asset_db.h"
#include "rendering/rendering_scene.h"

const MeshAsset* ready_mesh_asset(AssetId id) {
    AssetDB* db = AssetDB::instance();
    if (!db || id == 0) return nullptr;
    const AssetRecord& record = db->get_record(id);
    if (record.status != EAssetStatus::Ready || !record.buffer.data || record.buffer.size != sizeof(MeshAsset))
        return nullptr;
    return reinterpret_cast<const MeshAsset*>(record.buffer.data);
}

u64 padded_vertex_count(u64 n) {
    constexpr u64 block = RenderingScene::kVertexBlock;
    return (n + block - 1) / block * block;
}

u64 meshlet_count(u64 triangles) {
    constexpr u64 slots = RenderingScene::kMeshletTriangles;
    return (triangles + slots - 1) / slots;
}

u64 submesh_triangles(const MeshAsset& mesh, u32 j, u64 offset) {
    const u64 t = mesh.submeshes[j].count;
    const u64 size = mesh.indices.size();
    const u64 available = offset < size ? (size - offset) / 3 : 0;
    return t < available ? t : available;
}

u64 largest_geometry_buffer(const GeometryExtent& e) {
    // Each buffer at its bytes per unit; those not listed take less per unit
    // than one that is ("Connectivity", the face counter and the vertex
    // schedule than "Vertices", "Uv Layouts" than "Meshlets", "Instances" and
    // the instance schedule than the deformation data).
    const u64 bytes[] = {
        e.vertices * sizeof(RenderVertex),
        e.meshlets * RenderingScene::kMeshletIndices * sizeof(u32),
        e.instances * RenderingScene::kDeformationBytesPerInstance,
        (1 + e.dynamicMeshlets * RenderingScene::kMeshletTriangles * 3) * sizeof(u32),
        e.entities * sizeof(GpuEntity),
    };
    u64 largest = 0;
    for (u64 b : bytes) largest = b > largest ? b : largest;
    return largest;
}

GeometryExtent GeometryTally::with_dynamic_mesh(u32 vertices, u32 triangles) const {
    GeometryExtent e = mExtent;
    const u64 meshlets = meshlet_count(triangles);
    e.vertices += padded_vertex_count(vertices);
    e.meshlets += meshlets;
    e.instances += meshlets;
    e.dynamicMeshlets += meshlets;
    e.entities += 1;
    return e;
}

void GeometryTally::add_dynamic_mesh(u32 vertices, u32 triangles) { mExtent = with_dynamic_mesh(vertices, triangles); }

void GeometryTally::add_mesh_instance(AssetId id) {
    mExtent.entities += 1;
    if (const u64* known = mMeshMeshlets.get(id)) {
        mExtent.instances += *known;
        return;
    }
    // As the rendering scene adds a mesh: nothing for one that is not loaded
    // or has no vertex, else its vertices and the whole meshlets of its
    // sub-meshes.
    u64 meshlets = 0;
    const MeshAsset* mesh = ready_mesh_asset(id);
    if (mesh && !mesh->vertices.empty()) {
        u64 offset = 0;
        for (u32 j = 0; j < mesh->submeshes.size(); ++j) {
            const u64 t = submesh_triangles(*mesh, j, offset);
            meshlets += meshlet_count(t);
            offset += t * 3;
        }
        mExtent.vertices += padded_vertex_count(mesh->vertices.size());
        mExtent.meshlets += meshlets;
    }
    mExtent.instances += meshlets;
    mMeshMeshlets[id] = meshlets;
}

void GeometryTally::clear() {
    mExtent = GeometryExtent();
    mMeshMeshlets.clear();
}
