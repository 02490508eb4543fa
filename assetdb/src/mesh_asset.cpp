/*
 * Makes a MeshAsset owned by an allocator; destroy releases its four arrays, then frees it through
 * that owner.
 */
#include "assetdb/mesh_asset.h"

MeshAsset* create_mesh_asset(Allocator* owner) {
    if (!owner) return nullptr;
    return allocator_new<MeshAsset>(owner, owner);
}

void destroy_mesh_asset(MeshAsset* mesh) {
    if (!mesh) return;
    mesh->materials.release();
    mesh->submeshes.release();
    mesh->indices.release();
    mesh->vertices.release();
    allocator_delete(mesh->owner, mesh);
}
