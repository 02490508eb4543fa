// The importers' way to acquire the textures that a mesh file's materials name.
#include <cstring>

#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/asset_paths.h"
#include "assetdb/scene_loader.h"
#include "assetdb/texture_loader.h"
#include "core/platform.h"
#include "core/string.h"
#include "scratch_memory.h"

i32 texture_variant(u32 flags) {
    const u32 choices = flags & (TextureFlags::Srgb | TextureFlags::NoMips);
    return choices ? i32(choices) : kNoVariant;
}

u32 register_memory_texture(const char* name, const AssetBlob& bytes, AssetId ids[2]) {
    AssetDB* db = AssetDB::instance();
    if (!db || !name) return 0;
    u32 count = 0;
    for (const u32 flags : {0u, TextureFlags::Srgb}) {
        const AssetId id = db->acquire(name, EAssetType::Texture, texture_variant(flags), bytes,
                                       TextureFlags::FromMemory | flags, false);
        if (id) ids[count++] = id;
    }
    return count;
}

namespace {

// A texture that an importer registered from memory, which has not failed.
bool from_memory(const AssetRecord& record) {
    return record.type != EAssetType::Unknown && record.status != EAssetStatus::Failed &&
           (record.flags & TextureFlags::FromMemory);
}

// The file that a texture name of a mesh file's material stands for.
bool join_texture_path(const char* texturePath, const char* baseDir, String& path) {
    // Named as the scenes name their textures, so that an image that a mesh's
    // material and a scene's material override both name is one texture.
    const char* parts[] = {baseDir, texturePath};
    return join_asset_path(parts, 2, path);
}

}  // namespace

AssetId acquire_relative_texture(const char* texturePath, const char* baseDir, bool srgb) {
    AssetDB* db = AssetDB::instance();
    if (!db || !texturePath) return 0;
    const u32 flags = srgb ? TextureFlags::Srgb : 0u;
    const i32 variant = texture_variant(flags);

    // A texture that an importer registered from memory under this plain name:
    // the record of the asked colour space, else one made now over the bytes
    // of the plain record while it still holds them, else the plain record as
    // it is.
    AssetId memoryId = make_asset_id(texturePath, EAssetType::Texture, variant);
    if (!from_memory(db->get_record(memoryId)) && variant != kNoVariant) {
        const AssetId plainId = make_asset_id(texturePath, EAssetType::Texture, kNoVariant);
        const AssetRecord& plain = db->get_record(plainId);
        if (from_memory(plain) && plain.status == EAssetStatus::Created && plain.buffer.data)
            memoryId = db->acquire(texturePath, EAssetType::Texture, variant, plain.buffer,
                                   TextureFlags::FromMemory | flags, false);
        else
            memoryId = plainId;
    }
    const AssetRecord& existing = db->get_record(memoryId);
    if (from_memory(existing)) {
        if (existing.status == EAssetStatus::Ready) return memoryId;
        if (existing.status == EAssetStatus::Created)
            return db->load(memoryId, flags).status == EAssetStatus::Ready ? memoryId : 0;
        return 0;
    }
    if (!texturePath[0]) return 0;

    AssetId id;
    {
        ScratchMemory scratch(db->allocator());
        String path(scratch.allocator());
        if (!join_texture_path(texturePath, baseDir, path)) return 0;
        id = db->acquire(path.c_str(), EAssetType::Texture, variant, AssetBlob{}, flags, true);
    }
    return db->get_record(id).status == EAssetStatus::Ready ? id : 0;
}

bool relative_texture_named(const char* texturePath, const char* baseDir) {
    AssetDB* db = AssetDB::instance();
    if (!db || !texturePath) return false;
    for (const u32 flags : {0u, TextureFlags::Srgb})
        if (from_memory(db->get_record(make_asset_id(texturePath, EAssetType::Texture, texture_variant(flags)))))
            return true;
    if (!texturePath[0]) return false;
    ScratchMemory scratch(db->allocator());
    String path(scratch.allocator());
    return join_texture_path(texturePath, baseDir, path) && is_regular_file(path.c_str());
}
