/*
 * Builds the table through which the rest of the program reaches this library's importers, mesh
 * generators and mesh operations, then installs it. Most entries are the library's free functions
 * as they are. Captureless lambdas adapt the MeshAsset member functions and the two material
 * loaders, whose source records travel as const void* and are cast back to their tinyobj and
 * tinygltf types here.
 */
#include "importers/entry_points.h"

#include "importers/gaussian_splats.h"
#include "importers/gltf_importer.h"
#include "importers/image_hdr.h"
#include "importers/image_loader.h"
#include "importers/mesh_asset.h"
#include "importers/obj_importer.h"
#include "importers/primitives.h"
#include "importers/stl_importer.h"
#include "importers/urdf.h"

ImporterEntryPoints importers_library_entry_points() {
    ImporterEntryPoints entries;
    entries.import_urdf = import_urdf;
    entries.generate_box_mesh = generate_box_mesh;
    entries.generate_sphere_mesh = generate_sphere_mesh;
    entries.generate_plane_mesh = generate_plane_mesh;
    entries.generate_cylinder_mesh = generate_cylinder_mesh;
    entries.generate_capsule_mesh = generate_capsule_mesh;
    // The mesh operations are MeshAsset members, so each is wrapped in a lambda taking the mesh;
    // the drop and repack wrappers pass on what the members return.
    entries.drop_unusable_triangles = [](MeshAsset& mesh) { return mesh.drop_triangles_with_unusable_positions(); };
    entries.smooth_mesh = [](MeshAsset& mesh) { mesh.smooth(); };
    entries.evaluate_mesh_tangents = [](MeshAsset& mesh) { mesh.evaluate_tangents(); };
    entries.repack_mesh_as_meshlets = [](MeshAsset& mesh) { return mesh.repack_as_meshlets(); };
    entries.import_ply_gaussian_splats = import_ply_gaussian_splats;
    entries.import_spz_gaussian_splats = import_spz_gaussian_splats;
    entries.load_image_from_memory = load_image_from_memory;
    entries.image_failure_reason = image_failure_reason;
    entries.radiance_hdr_size = radiance_hdr_size;
    entries.load_radiance_hdr_resampled = load_radiance_hdr_resampled;
    entries.read_stl_file = read_stl_file;
    entries.import_stl_mesh = import_stl_mesh;
    entries.read_obj_file = read_obj_file;
    entries.import_obj_mesh = import_obj_mesh;
    // objMaterial must point to a tinyobj::material_t: the cast is unchecked, so any other record
    // would be read as one.
    entries.load_obj_material = [](MaterialData* material, const char* name, const void* objMaterial,
                                   const char* directory) {
        load_obj_material(material, name, static_cast<const tinyobj::material_t*>(objMaterial), directory);
    };
    // Called once while the table is built and stored as a value, not as a function.
    entries.obj_material_record_size = obj_material_record_size();
    entries.read_gltf_file = read_gltf_file;
    entries.import_gltf_mesh = import_gltf_mesh;
    // gltfMaterial and gltfModel must be a tinygltf::Material and the tinygltf::Model whose
    // textures, images and samplers its indices refer to.
    entries.load_gltf_material = [](MaterialData* material, const void* gltfMaterial, const void* gltfModel,
                                    const char* directory) {
        load_gltf_material(material, static_cast<const tinygltf::Material*>(gltfMaterial),
                           static_cast<const tinygltf::Model*>(gltfModel), directory);
    };
    return entries;
}

void register_importer_entry_points() { set_importer_entry_points(importers_library_entry_points()); }
