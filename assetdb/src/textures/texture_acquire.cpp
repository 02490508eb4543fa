// The importers' way to acquire the textures that a mesh file's materials name.
#include <cstring>
#include <string>
#include <vector>

#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/asset_paths.h"
#include "assetdb/scene_loader.h"
#include "assetdb/texture_loader.h"
#include "core/path_walk.h"
#include "core/platform.h"
#include "core/string.h"
#include "core/string_cache.h"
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
    AssetId memoryId = asset_id_of(texturePath, EAssetType::Texture, variant);
    if (!from_memory(db->get_record(memoryId)) && variant != kNoVariant) {
        const AssetId plainId = asset_id_of(texturePath, EAssetType::Texture, kNoVariant);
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

namespace {

// A texture registered from memory, in either colour space, under the name
// whose StringCache::hash is `nameHash`.
bool named_in_memory(const AssetDB& db, u64 nameHash, size_t nameLength) {
    for (const u32 flags : {0u, TextureFlags::Srgb})
        if (from_memory(db.get_record(
                asset_id_of_hashed_name(nameHash, nameLength, EAssetType::Texture, texture_variant(flags)))))
            return true;
    return false;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Whether the texture name `text` cut to its first `end` bytes may name a
// regular file once joined to the folder as relative_texture_named joins it:
// not where the walk of the folder and the whole text (each '\' written
// '/'), whose text starts `start` bytes into the walk's path, finds no file
// there. A name that ends with a separator names a folder, and "." elements
// at its end are left out of the joined path, so that the file is the element
// before them (or the folder itself, which is left to the exact lookup).
bool may_name_file(PathWalk& walk, size_t start, std::string_view text, size_t end) {
    if (is_separator(text[end - 1])) return false;
    while (end > 0 && text[end - 1] == '.' && (end == 1 || is_separator(text[end - 2]))) {
        --end;
        while (end > 0 && is_separator(text[end - 1])) --end;
    }
    return end == 0 || walk.regular_file(start + end);
}

}  // namespace

bool relative_texture_named(const char* texturePath, const char* baseDir) {
    AssetDB* db = AssetDB::instance();
    if (!db || !texturePath) return false;
    const size_t length = std::strlen(texturePath);
    if (named_in_memory(*db, StringCache::hash_on(kFnv1aOffsetBasis, texturePath, length), length)) return true;
    if (!texturePath[0]) return false;
    ScratchMemory scratch(db->allocator());
    String path(scratch.allocator());
    return join_texture_path(texturePath, baseDir, path) && is_regular_file(path.c_str());
}

size_t first_relative_texture_named(std::span<const std::string_view> readings, const char* baseDir) {
    const size_t count = readings.size();
    AssetDB* db = AssetDB::instance();
    if (!db || count == 0) return count;
    const std::string_view text = readings[0];
    // Each reading's ids and file, the shortest first: the hashes of the
    // names go on from one to the next, and the walk of the joined text
    // enters each folder once.
    char head[4] = {};
    text.copy(head, 3);
    std::string path;
    bool walkable = true;  // else every reading is looked up as it is
    if (!is_absolute_scene_path(head)) {
        ScratchMemory scratch(db->allocator());
        String folder(scratch.allocator());
        const char* parts[] = {baseDir};
        walkable = join_asset_path(parts, 1, folder);
        path.assign(folder.c_str(), folder.length());
        if (!path.empty() && path.back() != '/') path += '/';
    }
    const size_t start = path.size();
    for (const char c : text) path += c == '\\' ? '/' : c;
    PathWalk walk(std::move(path));
    std::vector<u8> inMemory(count), mayBeFile(count);
    u64 hash = kFnv1aOffsetBasis;
    size_t hashed = 0;
    for (size_t i = count; i-- > 0;) {
        const size_t end = readings[i].size();
        hash = StringCache::hash_on(hash, text.data() + hashed, end - hashed);
        hashed = end;
        inMemory[i] = named_in_memory(*db, hash, end);
        mayBeFile[i] = !walkable || may_name_file(walk, start, text, end);
    }
    for (size_t i = 0; i < count; ++i)
        if (inMemory[i] || (mayBeFile[i] && relative_texture_named(std::string(readings[i]).c_str(), baseDir)))
            return i;
    return count;
}
