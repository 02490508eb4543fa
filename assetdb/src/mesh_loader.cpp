// The mesh and primitive asset types.
#include "assetdb/mesh_loader.h"

#include <cstring>
#include <sys/stat.h>

#include "asset_model/asset_strings.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/importer_entry_points.h"
#include "assetdb/mesh_asset.h"
#include "assetdb/scene_loader.h"
#include "core/log.h"
#include "scratch_memory.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// The reader and importer of a mesh file format; both null for a format that
// is not a mesh format.
struct MeshFormat {
    // True for GLTF, GLB, OBJ and STL even when their entry points are null, so callers can tell
    // an unknown extension from a known format with no importer.
    bool known;
    ReadMeshFileFn read;
    ImportMeshFn import;
};

// GLTF and GLB share one reader and one importer; every other format comes back unknown with both
// entries null.
MeshFormat mesh_format(EFileFormat format) {
    const ImporterEntryPoints& entries = importer_entry_points();
    switch (format) {
        case EFileFormat::GLTF:
        case EFileFormat::GLB: return {true, entries.read_gltf_file, entries.import_gltf_mesh};
        case EFileFormat::OBJ: return {true, entries.read_obj_file, entries.import_obj_mesh};
        case EFileFormat::STL: return {true, entries.read_stl_file, entries.import_stl_mesh};
        default: return {false, nullptr, nullptr};
    }
}

// An unknown extension is only a warning, while a known format with no importer is logged as an
// error below.
void log_unsupported_extension(EFileFormat format, const char* uri) {
    KIV_LOG_WARNING(kTag, "Unsupported mesh file extension: %s for file: %s", extension_from_file_format(format), uri);
}

void log_missing_importer(EFileFormat format, const char* uri) {
    KIV_LOG_ERROR(kTag, "No importer for %s files is available to load mesh: %s", extension_from_file_format(format),
                  uri);
}

// A null or empty path is false without calling stat. Success means something of any kind exists
// there, a directory included.
bool path_exists(const char* path) {
    struct stat info;
    return path && path[0] && ::stat(path, &info) == 0;
}

// The record's mesh, or null when its buffer holds none.
MeshAsset* mesh_of(const AssetRecord* record) {
    // Only a buffer of exactly sizeof(MeshAsset) bytes is taken for a mesh; a buffer of any other
    // size gives null.
    if (!record->buffer.data || record->buffer.size != sizeof(MeshAsset)) return nullptr;
    return reinterpret_cast<MeshAsset*>(record->buffer.data);
}

// A stage that fails once the mesh exists destroys it: the database frees
// nothing of a failed asset.
EAssetResult fail_with_mesh(AssetRecord* record, EAssetResult result) {
    // The buffer is reset after the mesh is destroyed, so later stages and release_mesh_asset find
    // no mesh to touch.
    destroy_mesh_asset(mesh_of(record));
    record->buffer = AssetBlob{};
    return result;
}

// Packs the mesh as meshlets; false (mesh destroyed, buffer emptied, one line)
// when the entry is missing or the packed stream cannot be held.
EAssetResult repack(MeshAsset& mesh, const char* uri, AssetRecord* record) {
    const RepackMeshFn repackFn = importer_entry_points().repack_mesh_as_meshlets;
    if (!repackFn) {
        KIV_LOG_ERROR(kTag, "No meshlet packing is available for mesh asset: %s", uri);
        return fail_with_mesh(record, EAssetResult::InvalidData);
    }
    // A false result from the packer is read as an allocation failure, so it is reported as
    // OutOfMemory rather than InvalidData.
    if (!repackFn(mesh)) {
        KIV_LOG_ERROR(kTag, "Out of memory while creating the meshlets of: %s", uri);
        return fail_with_mesh(record, EAssetResult::OutOfMemory);
    }
    return EAssetResult::Success;
}

}  // namespace

// load_mesh imports from the buffer that read_mesh filled, and the later stages all work on the
// mesh that load_mesh left in that buffer. With no database, nothing is registered and nothing is
// logged.
void register_mesh_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::Mesh, "read_mesh", read_mesh);
    db->register_stage(EAssetType::Mesh, "load_mesh", load_mesh);
    db->register_stage(EAssetType::Mesh, "smooth_mesh", smooth_mesh);
    db->register_stage(EAssetType::Mesh, "evaluate_mesh_tangents", evaluate_mesh_tangents);
    db->register_stage(EAssetType::Mesh, "repack_mesh_as_meshlets", repack_mesh_as_meshlets);
    db->type_info(EAssetType::Mesh).release = release_mesh_asset;
}

// A primitive's buffer holds a MeshAsset as well, so it shares the mesh release.
void register_primitive_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::Primitive, "instantiate_primitive", instantiate_primitive);
    db->type_info(EAssetType::Primitive).release = release_mesh_asset;
}

// The parent directory handed to mesh readers and importers. A bare name such as "model.obj" gives
// an empty string, unlike scene_directory, which would give "./". "a/b/model.obj" gives "a/b", and
// "C:x.obj" gives "C:".
void mesh_directory(const char* path, String& out) {
    const bool hasSeparator = path && (std::strchr(path, '/') || std::strchr(path, '\\'));
    // Without a separator the parent is empty; a drive-relative "C:x.obj"
    // keeps its drive as the scene directory does.
    const bool driveOnly = path && path[0] && path[1] == ':';
    if (!hasSeparator && !driveOnly) {
        out.clear();
        return;
    }
    scene_directory(path, out);
}

// Bit 1 is smoothing and bit 2 is axis conversion. Plain ConvertAxis counts from either flag set,
// but not for glTF; ForceConvertAxis counts only from typeFlags. For example, OBJ with Smooth and
// ConvertAxis gives 3, GLB with ConvertAxis alone gives kNoVariant, and GLB with ForceConvertAxis
// in typeFlags gives 2. These are the same rules load_mesh applies.
i32 mesh_variant(EFileFormat format, u32 flags, u32 typeFlags) {
    const bool gltf = format == EFileFormat::GLTF || format == EFileFormat::GLB;
    const bool smooth = ((flags | typeFlags) & MeshLoadFlags::Smooth) != 0;
    const bool convert = (typeFlags & MeshLoadFlags::ForceConvertAxis) != 0 ||
                         (!gltf && ((flags | typeFlags) & MeshLoadFlags::ConvertAxis) != 0);
    const i32 variant = (smooth ? 1 : 0) | (convert ? 2 : 0);
    // Zero means no choice was made, so such loads all share the kNoVariant key.
    return variant ? variant : kNoVariant;
}

EAssetResult read_mesh(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    // A missing file is reported before the format is looked at, as URINotFound rather than
    // InvalidData.
    if (!path_exists(uri)) {
        KIV_LOG_WARNING(kTag, "Mesh file does not exist: %s", uri);
        return EAssetResult::URINotFound;
    }
    const MeshFormat format = mesh_format(record->format);
    if (!format.known) {
        log_unsupported_extension(record->format, uri);
        return EAssetResult::InvalidData;
    }
    // Both halves must exist before anything is read: an intermediate that no
    // importer consumes could never be freed.
    if (!format.read || !format.import) {
        log_missing_importer(record->format, uri);
        return EAssetResult::InvalidData;
    }
    // The directory string lives in scratch memory that ends with this call, so the reader gets a
    // pointer that is valid only for its own duration.
    ScratchMemory scratch(db->allocator());
    String directory(scratch.allocator());
    mesh_directory(uri, directory);
    // The reader fills record->buffer itself; a false result gives InvalidData with no further log
    // line here.
    return format.read(uri, directory.c_str(), record->buffer) ? EAssetResult::Success : EAssetResult::InvalidData;
}

EAssetResult load_mesh(const char* uri, AssetRecord* record, u32 typeFlags, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    const MeshFormat format = mesh_format(record->format);
    if (!format.known) {
        log_unsupported_extension(record->format, uri);
        return EAssetResult::InvalidData;
    }
    // This stage needs only the importer, but it checks the format again because it runs as a
    // separate stage.
    if (!format.import) {
        log_missing_importer(record->format, uri);
        return EAssetResult::InvalidData;
    }
    const bool convert = ((typeFlags | record->flags) & MeshLoadFlags::ConvertAxis) != 0;
    // Force comes only from the mesh type's load flags, never from the record's own flags.
    const bool force = (typeFlags & MeshLoadFlags::ForceConvertAxis) != 0;

    ScratchMemory scratch(db->allocator());
    String directory(scratch.allocator());
    mesh_directory(uri, directory);
    bool imported;
    // For glTF, plain conversion is refused with a warning and only a forced conversion reaches
    // the importer; every other format converts on either flag.
    if (record->format == EFileFormat::GLTF || record->format == EFileFormat::GLB) {
        if (convert)
            KIV_LOG_WARNING(kTag, "Mesh asset: %s - Direct aixs conversion not allowed for GLTF/GLB files.", uri);
        if (force) KIV_LOG_INFO(kTag, "Mesh asset: %s - Axis conversion has been forced on this GLTF/GLB file.", uri);
        imported = format.import(directory.c_str(), force, record->buffer);
    } else {
        imported = format.import(directory.c_str(), convert || force, record->buffer);
    }
    if (!imported) return EAssetResult::InvalidData;
    // Triangles that cannot be drawn go before any processing sees them.
    MeshAsset* mesh = mesh_of(record);
    const DropTrianglesFn drop = importer_entry_points().drop_unusable_triangles;
    if (mesh && drop) {
        // The count is taken before dropping, so the message reports against the original total.
        // For example, 300 indices make 100 triangles.
        const u32 triangles = mesh->indices.size() / 3;
        // Returns how many triangles were removed; zero logs nothing. When the entry or the mesh
        // is missing, this step is skipped and the stage still succeeds.
        if (const u32 dropped = drop(*mesh))
            KIV_LOG_WARNING(kTag, "Mesh asset: %u of %u triangles have non-finite or out-of-range positions and were dropped: %s",
                            dropped, triangles, uri);
    }
    return EAssetResult::Success;
}

EAssetResult smooth_mesh(const char* uri, AssetRecord* record, u32 typeFlags, u32) {
    MeshAsset* mesh = mesh_of(record);
    if (!mesh) {
        KIV_LOG_ERROR(kTag, "Invalid mesh asset for smoothing: %s", uri);
        return EAssetResult::InvalidData;
    }
    // The mesh is checked before the flag, but a missing smoothing entry fails the load only when
    // smoothing was asked for.
    if (((record->flags | typeFlags) & MeshLoadFlags::Smooth) == 0) return EAssetResult::Success;
    const ProcessMeshFn smoothFn = importer_entry_points().smooth_mesh;
    if (!smoothFn) {
        KIV_LOG_ERROR(kTag, "No mesh smoothing is available for mesh asset: %s", uri);
        return fail_with_mesh(record, EAssetResult::InvalidData);
    }
    smoothFn(*mesh);
    return EAssetResult::Success;
}

// Unlike smoothing, tangents are evaluated on every mesh, with no flag to turn them off.
EAssetResult evaluate_mesh_tangents(const char* uri, AssetRecord* record, u32, u32) {
    MeshAsset* mesh = mesh_of(record);
    if (!mesh) {
        KIV_LOG_ERROR(kTag, "Invalid mesh asset for tangent evaluation: %s", uri);
        return EAssetResult::InvalidData;
    }
    const ProcessMeshFn tangentsFn = importer_entry_points().evaluate_mesh_tangents;
    if (!tangentsFn) {
        KIV_LOG_ERROR(kTag, "No tangent evaluation is available for mesh asset: %s", uri);
        return fail_with_mesh(record, EAssetResult::InvalidData);
    }
    tangentsFn(*mesh);
    return EAssetResult::Success;
}

EAssetResult repack_mesh_as_meshlets(const char* uri, AssetRecord* record, u32, u32) {
    MeshAsset* mesh = mesh_of(record);
    // No mesh was found, so there is nothing to destroy and the buffer is left as it is.
    if (!mesh) {
        KIV_LOG_ERROR(kTag, "Invalid mesh asset for meshlet creation: %s", uri);
        return EAssetResult::InvalidData;
    }
    return repack(*mesh, uri, record);
}

// The name is a primitive's name, not a path; the two trailing flag arguments are unused.
EAssetResult instantiate_primitive(const char* name, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    const ImporterEntryPoints& entries = importer_entry_points();
    enum class Shape { Box, Sphere, Plane, Cylinder, Capsule, None };
    struct Named {
        const char* name;
        Shape shape;
        bool available;
    };
    const Named table[] = {
        {"box", Shape::Box, entries.generate_box_mesh != nullptr},
        {"sphere", Shape::Sphere, entries.generate_sphere_mesh != nullptr},
        {"plane", Shape::Plane, entries.generate_plane_mesh != nullptr},
        {"cylinder", Shape::Cylinder, entries.generate_cylinder_mesh != nullptr},
        {"capsule", Shape::Capsule, entries.generate_capsule_mesh != nullptr},
    };
    const Named* found = nullptr;
    // Every entry is compared, but the names are distinct, so at most one matches; a null name
    // matches none.
    for (const Named& entry : table)
        if (name && std::strcmp(name, entry.name) == 0) found = &entry;
    // The name is checked before anything is allocated, so a refused name
    // leaves nothing behind.
    if (!found) {
        KIV_LOG_WARNING(kTag, "Unknown primitive type: %s. Supported types: box, sphere, plane, cylinder and capsule.",
                        name ? name : "");
        return EAssetResult::InvalidData;
    }
    // The tangent and meshlet entries are required here, before any allocation, so the steps after
    // generation cannot fail for a missing entry.
    if (!found->available || !entries.evaluate_mesh_tangents || !entries.repack_mesh_as_meshlets) {
        KIV_LOG_ERROR(kTag, "No generator is available for primitive: %s", name);
        return EAssetResult::InvalidData;
    }

    MeshAsset* mesh = create_mesh_asset(&db->allocator());
    if (!mesh) {
        KIV_LOG_ERROR(kTag, "Failed to allocate the mesh for primitive: %s", name);
        return EAssetResult::OutOfMemory;
    }
    switch (found->shape) {
        case Shape::Box: entries.generate_box_mesh(*mesh, 1.0f); break;
        case Shape::Sphere: entries.generate_sphere_mesh(*mesh, 1.0f, 128); break;
        case Shape::Plane: entries.generate_plane_mesh(*mesh, 1.0f, 1.0f); break;
        case Shape::Cylinder: entries.generate_cylinder_mesh(*mesh, 1.0f, 2.0f, 64); break;
        case Shape::Capsule: entries.generate_capsule_mesh(*mesh, 1.0f, 2.0f, 64); break;
        // No table entry carries None, so this case is never chosen.
        case Shape::None: break;
    }
    // The buffer is set before the empty check so that fail_with_mesh can reach the mesh through
    // mesh_of and destroy it.
    record->buffer.data = reinterpret_cast<u8*>(mesh);
    record->buffer.size = u32(sizeof(MeshAsset));
    // A generator that found no memory leaves the mesh empty (and says so):
    // an empty shape is not a loaded primitive.
    if (mesh->vertices.empty()) return fail_with_mesh(record, EAssetResult::OutOfMemory);
    entries.evaluate_mesh_tangents(*mesh);
    // A failed repack destroys the mesh and empties the buffer, as for a loaded mesh.
    return repack(*mesh, name, record);
}

EAssetResult release_mesh_asset(const char*, AssetRecord* record) {
    // Only Ready or Complete records own a mesh; in any other status the buffer is left untouched.
    // Every path reports Success.
    if (record->status != EAssetStatus::Ready && record->status != EAssetStatus::Complete) return EAssetResult::Success;
    if (!record->buffer.data) return EAssetResult::Success;
    // A buffer of the wrong size is reported and left in place rather than destroyed as a mesh.
    if (record->buffer.size != sizeof(MeshAsset)) {
        report_assertion("Incorrect buffer for mesh asset");
        return EAssetResult::Success;
    }
    destroy_mesh_asset(reinterpret_cast<MeshAsset*>(record->buffer.data));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}
