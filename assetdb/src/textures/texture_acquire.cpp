// The importers' way to acquire the textures that a mesh file's materials name.
#include <cstring>

#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/scene_loader.h"
#include "assetdb/texture_loader.h"
#include "core/string.h"
#include "scratch_memory.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// base_dir joined with path in generic form: an absolute path stands alone,
// one separator goes between the two, and every '\' becomes '/'.
bool join_texture_path(const char* baseDir, const char* path, String& out) {
    bool ok;
    if (is_absolute_scene_path(path) || !baseDir || !baseDir[0]) {
        ok = out.assign(path);
    } else {
        const u32 baseLength = u32(std::strlen(baseDir));
        ok = out.assign(baseDir, baseLength) && (is_separator(baseDir[baseLength - 1]) || out.append('/')) &&
             out.append(path);
    }
    if (!ok) return false;
    for (char* c = out.data(); c && *c; ++c)
        if (*c == '\\') *c = '/';
    return true;
}

}  // namespace

AssetId acquire_relative_texture(const char* texturePath, const char* baseDir, bool srgb) {
    AssetDB* db = AssetDB::instance();
    if (!db || !texturePath) return 0;
    const u32 flags = srgb ? TextureFlags::Srgb : 0u;

    // A texture that an importer registered from memory under this plain name.
    const AssetId memoryId = make_asset_id(texturePath, EAssetType::Texture, kNoVariant);
    const AssetRecord& existing = db->get_record(memoryId);
    if (existing.type != EAssetType::Unknown && existing.status != EAssetStatus::Failed &&
        (existing.flags & TextureFlags::FromMemory)) {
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
        if (!join_texture_path(baseDir, texturePath, path)) return 0;
        id = db->acquire(path.c_str(), EAssetType::Texture, kNoVariant, AssetBlob{}, flags, true);
    }
    return db->get_record(id).status == EAssetStatus::Ready ? id : 0;
}
