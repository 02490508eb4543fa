#pragma once
// The importers' functions that the asset loaders call. The importers library
// builds on this one, so it fills this table (register_importer_entry_points,
// importers/entry_points.h) before the asset system loads anything; a loader
// whose importer is missing fails its asset with one line instead of calling it.
#include "asset_model/asset_enums.h"
#include "asset_model/scene_asset.h"
#include "assetdb/asset_record.h"
#include "assetdb/gaussian_field.h"
#include "assetdb/material_data.h"
#include "assetdb/mesh_asset.h"
#include "assetdb/texture_asset.h"
#include "core/allocator.h"
#include "core/types.h"

// Builds scene instances from a URDF robot description; mesh file names stay
// as written, to be joined by scene reference resolution. False after
// logging on failure.
using ImportUrdfFn = bool (*)(const u8* bytes, u64 size, const char* baseDirectory, SceneAsset& scene);

// Mesh files come in two steps. The read function parses the file at path
// (directory: its parent, where the files it names are looked for) and stores
// its parsed intermediate in buffer. The import function of the same format
// then consumes that intermediate on every path and, on success, puts in its
// place a MeshAsset allocated from the asset database's allocator (buffer size
// sizeof(MeshAsset)), with normals generated where the file has none; on
// failure it leaves the buffer empty. convertAxis turns a Z-up source into the
// engine's Y-up. Both return false after logging.
using ReadMeshFileFn = bool (*)(const char* path, const char* directory, AssetBlob& buffer);
using ImportMeshFn = bool (*)(const char* directory, bool convertAxis, AssetBlob& buffer);

// Procedural shapes: each replaces an empty mesh's contents with its shape and
// the "default" material; an allocation failure leaves the mesh empty.
using GenerateBoxMeshFn = void (*)(MeshAsset& mesh, float size);
using GenerateSphereMeshFn = void (*)(MeshAsset& mesh, float radius, u32 segments);
using GeneratePlaneMeshFn = void (*)(MeshAsset& mesh, float width, float depth);
using GenerateCylinderMeshFn = void (*)(MeshAsset& mesh, float radius, float height, i32 segments);
using GenerateCapsuleMeshFn = void (*)(MeshAsset& mesh, float radius, float height, u32 segments);

// Mesh processing (MeshAsset::smooth, MeshAsset::evaluate_tangents and
// MeshAsset::repack_as_meshlets). Repacking returns false, the mesh left in
// its plain form, when the packed stream cannot be held.
using ProcessMeshFn = void (*)(MeshAsset& mesh);
// MeshAsset::drop_triangles_with_unusable_positions: how many triangles went.
using DropTrianglesFn = u32 (*)(MeshAsset& mesh);
using RepackMeshFn = bool (*)(MeshAsset& mesh);

// Gaussian splat files held in memory (PLY, SPZ) into an empty field; the
// bytes stay the caller's. False after logging, with the field's splats empty.
using ImportGaussianSplatsFn = bool (*)(const u8* bytes, u32 size, GaussianField& field);

// Decodes an image file held in memory into an allocated, empty texture, the
// decoder chosen by the file format of the name's extension; `allocator`
// serves the decoder's own allocations. Returns an asset result: 0, 1 (no
// memory), 3 (no data, no decoder, a DDS or EXR file refused) or 4 (the image
// library could not decode it; the failure reason says why). The texture may
// be left partly filled on failure.
using LoadImageFromMemoryFn = int (*)(EFileFormat fileFormat, const void* data, u64 size, bool srgb,
                                      TextureAsset* texture, Allocator* allocator);
// Why the last image-library decode on this thread failed; null when none did.
using ImageFailureReasonFn = const char* (*)();
// Radiance HDR files read at a reduced size: the width and height the header
// gives (false when the bytes are not such a file), and the decode into an
// empty texture of width x height RGBA32_Float texels, each the mean of the
// file's texels under it, that holds no more than the result and one row of
// the file. The decode returns a result as load_image_from_memory does.
using RadianceHdrSizeFn = bool (*)(const u8* data, u64 size, u32& width, u32& height);
using LoadRadianceHdrResampledFn = int (*)(const u8* data, u64 size, u32 width, u32 height, TextureAsset* texture);

// Materials found in mesh files. Each fills colour, factors and flags of a
// material that holds its defaults, acquires its textures relative to the
// directory (acquire_relative_texture; albedo as sRGB) and names the sampler
// "default_sampler". glTF: the glTF material and the model it belongs to.
// OBJ: the material's asset name and the OBJ reader's material record, whose
// size in bytes is obj_material_record_size.
using LoadGltfMaterialFn = void (*)(MaterialData* material, const void* gltfMaterial, const void* gltfModel,
                                    const char* directory);
using LoadObjMaterialFn = void (*)(MaterialData* material, const char* name, const void* objMaterial,
                                   const char* directory);

struct ImporterEntryPoints {
    ImportUrdfFn import_urdf = nullptr;

    ReadMeshFileFn read_gltf_file = nullptr;  // .gltf (text) and .glb (binary)
    ReadMeshFileFn read_obj_file = nullptr;   // .obj with its .mtl files
    ReadMeshFileFn read_stl_file = nullptr;   // binary .stl
    ImportMeshFn import_gltf_mesh = nullptr;  // converts the axes only when forced
    ImportMeshFn import_obj_mesh = nullptr;
    ImportMeshFn import_stl_mesh = nullptr;

    GenerateBoxMeshFn generate_box_mesh = nullptr;
    GenerateSphereMeshFn generate_sphere_mesh = nullptr;
    GeneratePlaneMeshFn generate_plane_mesh = nullptr;
    GenerateCylinderMeshFn generate_cylinder_mesh = nullptr;
    GenerateCapsuleMeshFn generate_capsule_mesh = nullptr;

    DropTrianglesFn drop_unusable_triangles = nullptr;
    ProcessMeshFn smooth_mesh = nullptr;
    ProcessMeshFn evaluate_mesh_tangents = nullptr;
    RepackMeshFn repack_mesh_as_meshlets = nullptr;

    ImportGaussianSplatsFn import_ply_gaussian_splats = nullptr;
    ImportGaussianSplatsFn import_spz_gaussian_splats = nullptr;

    LoadImageFromMemoryFn load_image_from_memory = nullptr;
    ImageFailureReasonFn image_failure_reason = nullptr;
    RadianceHdrSizeFn radiance_hdr_size = nullptr;
    LoadRadianceHdrResampledFn load_radiance_hdr_resampled = nullptr;

    LoadGltfMaterialFn load_gltf_material = nullptr;
    LoadObjMaterialFn load_obj_material = nullptr;
    u32 obj_material_record_size = 0;
};

// Replaces the table (copied); a default-constructed table clears it.
void set_importer_entry_points(const ImporterEntryPoints& entryPoints);
const ImporterEntryPoints& importer_entry_points();
