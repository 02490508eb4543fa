// The material asset type.
#include "assetdb/material_loader.h"

#include <cstring>
#include <new>

#include "assetdb/asset_db.h"
#include "assetdb/importer_entry_points.h"
#include "assetdb/sampler_loader.h"
#include "core/cstring_utils.h"
#include "core/log.h"
#include "core/string.h"
#include "scratch_memory.h"

namespace {

// The log tag for this loader's warnings and errors.
constexpr const char* kTag = "ASSETDB";

// The length test comes first, so strncmp is never asked for more than the uri holds.
bool has_prefix(const char* uri, u32 length, const char* prefix, u32 prefixLength) {
    return length >= prefixLength && std::strncmp(uri, prefix, prefixLength) == 0;
}

// "mtl:" and "gltf:" names: the text after the prefix holds the material name
// and the file that defines it (both escaped, so the first two ':' end them)
// and then the directory, which this returns (empty when the name has none).
const char* material_directory(const char* afterPrefix) {
    // For "Wood:lib.mtl:assets/" this returns "assets/"; with only one ':' it returns "".
    const char* fileStart = std::strchr(afterPrefix, ':');
    const char* directory = fileStart ? std::strchr(fileStart + 1, ':') : nullptr;
    return directory ? directory + 1 : "";
}

// The text with ':' written "%3A" and '%' "%25", so that it holds no ':'.
bool append_escaped(String& text, const char* part) {
    // A null part is appended as nothing, and the loop stops at the first failed append. For
    // example, "a:b%" becomes "a%3Ab%25".
    bool built = true;
    for (const char* c = part ? part : ""; built && *c; ++c)
        built = *c == ':' ? text.append("%3A") : *c == '%' ? text.append("%25") : text.append(*c);
    return built;
}

// Fills the payload from the record's source blob, or with the defaults.
void fill_material(MaterialData* material, const char* uri, const AssetBlob& source) {
    // Chooses the source by prefix, in order; each failing case falls back to the default
    // material.
    const u32 length = u32(std::strlen(uri));
    const ImporterEntryPoints& entries = importer_entry_points();

    if (has_prefix(uri, length, "name:", 5)) {
        make_default_material(material, uri);
        return;
    }
    if (has_prefix(uri, length, "text:", 5)) {
        KIV_LOG_WARNING(kTag, "Text-based materials not yet implemented, using default for: %s", uri);
        make_default_material(material, uri);
        return;
    }
    // At three characters or fewer, none of the longer prefixes can match.
    if (length <= 3) {
        make_default_material(material, uri);
        return;
    }
    if (has_prefix(uri, length, "mem:", 4)) {
        // The blob must be exactly one MaterialData, copied byte for byte.
        if (source.data && source.size == sizeof(MaterialData)) {
            std::memcpy(static_cast<void*>(material), source.data, sizeof(MaterialData));
            return;
        }
        KIV_LOG_WARNING(kTag, "Memory-based material without valid buffer data, using default for: %s", uri);
        make_default_material(material, uri);
        return;
    }
    if (has_prefix(uri, length, "mtl:", 4)) {
        // A record size of 0 from the importer table rejects every source.
        if (!source.data || entries.obj_material_record_size == 0 || source.size != entries.obj_material_record_size) {
            KIV_LOG_WARNING(kTag, "Path-based material without buffer data, using default for: %s", uri);
            make_default_material(material, uri);
            return;
        }
        if (!entries.load_obj_material) {
            KIV_LOG_WARNING(kTag, "No OBJ importer is available, using default for: %s", uri);
            make_default_material(material, uri);
            return;
        }
        entries.load_obj_material(material, uri, source.data, material_directory(uri + 4));
        return;
    }
    // Four characters cannot hold "gltf:", which is five.
    if (length == 4) {
        make_default_material(material, uri);
        return;
    }
    if (has_prefix(uri, length, "gltf:", 5)) {
        // The blob holds two pointers stored back to back, passed to the glTF importer unchanged.
        if (!source.data || source.size != 2 * sizeof(void*)) {
            KIV_LOG_WARNING(kTag, "GLTF material without buffer data, using default for: %s", uri);
            make_default_material(material, uri);
            return;
        }
        if (!entries.load_gltf_material) {
            KIV_LOG_WARNING(kTag, "No glTF importer is available, using default for: %s", uri);
            make_default_material(material, uri);
            return;
        }
        const void* pointers[2];
        // Copied out so the pointers are read without assuming the blob's alignment.
        std::memcpy(pointers, source.data, sizeof(pointers));
        entries.load_gltf_material(material, pointers[0], pointers[1], material_directory(uri + 5));
        return;
    }
    make_default_material(material, uri);
}

}  // namespace

// Does nothing without an AssetDB.
void register_material_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::Material, "load_material", load_material);
    db->type_info(EAssetType::Material).release = release_material_asset;
}

// Resets the material, then gives it the shared default sampler. Without an AssetDB the sampler
// keeps its reset value.
void make_default_material(MaterialData* material, const char*) {
    if (!material) return;
    *material = MaterialData{};
    AssetDB* db = AssetDB::instance();
    if (db) material->sampler = db->acquire("default_sampler", EAssetType::Sampler, kNoVariant, AssetBlob{}, 0, true);
}

// Reads the source blob through fill_material before record->buffer is replaced by the new
// material.
EAssetResult load_material(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();
    void* block = allocator.allocate(sizeof(MaterialData), alignof(MaterialData));
    if (!block) {
        KIV_LOG_ERROR(kTag, "Failed to allocate material for: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    MaterialData* material = new (block) MaterialData();
    // A null uri becomes "", whose length of 0 leads to the default material.
    fill_material(material, uri ? uri : "", record->buffer);
    // The record now owns the block, which release_material_asset frees.
    record->buffer = AssetBlob{u32(sizeof(MaterialData)), static_cast<u8*>(block)};
    return EAssetResult::Success;
}

// Frees the block that load_material stored, then clears the blob.
EAssetResult release_material_asset(const char*, AssetRecord* record) {
    if (AssetDB* db = AssetDB::instance()) db->allocator().deallocate(record->buffer.data);
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

// Builds "prefix:name:file:directory". Name and file are escaped so that material_directory finds
// the directory after the second ':'; "mtl", "a:b", "x.mtl", "d/" gives "mtl:a%3Ab:x.mtl:d/".
AssetId acquire_named_material(const char* prefix, const char* name, const char* file, i32 index,
                               const char* directory, const AssetBlob& source) {
    AssetDB* db = AssetDB::instance();
    if (!db) return 0;
    AssetId id;
    {
        // The scratch scope ends before get_record, so the name text is freed first.
        ScratchMemory scratch(db->allocator());
        String text(scratch.allocator());
        const bool built = text.assign(prefix ? prefix : "") && text.append(':') && append_escaped(text, name) &&
                           text.append(':') && append_escaped(text, file) && text.append(':') &&
                           text.append(directory ? directory : "");
        if (!built) return 0;
        // A negative index asks for no variant.
        id = db->acquire(text.c_str(), EAssetType::Material, index < 0 ? kNoVariant : index, source, 0, true);
    }
    // 0 unless the material is ready.
    return db->get_record(id).status == EAssetStatus::Ready ? id : 0;
}
