// The disk cache of processed assets.
#include "assetdb/asset_cache.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "asset_model/asset_strings.h"
#include "core/file_utils.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/singleton.h"
#include "scratch_memory.h"

namespace {

// Tag used by every log line of the cache.
constexpr const char* kTag = "AssetCache";
// Relative root that create_asset_cache installs; enable_asset_cache replaces it.
constexpr const char* kDefaultRoot = "__cache";

// Textures get their own folder and every other type shares "other", so clear() for any
// non-texture type removes the entries of all non-texture types.
const char* folder_of(EAssetType type) { return type == EAssetType::Texture ? "textures" : "other"; }
const char* extension_of(EAssetType type) { return type == EAssetType::Texture ? ".texbin" : ".bin"; }

// The stamp of an entry's source; 0 when it cannot be identified.
u64 stamp_of(const char* uri, EAssetType type, u32 flags) {
    // With no database there is no stamp, so the entry gets no path and is treated as absent.
    AssetDB* db = AssetDB::instance();
    return db ? db->source_stamp(uri, type, flags) : 0;
}

// The entry path of an operation on scratch memory: empty when the source has
// no stamp or the root is empty (an entry below the file system's root is
// never meant).
struct EntryPath {
    EntryPath(const AssetCache& cache, const char* uri, AssetId id, EAssetType type, u32 flags)
        : scratch(*cache.allocator()), path(scratch.allocator()) {
        // An empty root leaves the path empty, so every operation treats the entry as missing
        // instead of writing below the file system root.
        if (cache.root()[0] == 0) return;
        const u64 stamp = stamp_of(uri, type, flags);
        if (stamp == 0) return;
        cache.entry_path(path, id, type, stamp, flags);
    }
    // Both an empty root and a stamp of 0 show up here as an empty path.
    bool valid() const { return !path.empty(); }

    // Declared before path so that path's allocator exists when path is built and outlives it when
    // both are destroyed.
    ScratchMemory scratch;
    String path;
};

}  // namespace

AssetCache::AssetCache(Allocator* allocator) : mAllocator(allocator), mRoot(allocator) {}

AssetCache::~AssetCache() = default;

// Null or empty text clears the root, which disables every entry lookup; the result is always
// true.
bool AssetCache::set_root(const char* text) {
    if (!text || text[0] == 0)
        mRoot.clear();
    else
        mRoot.assign(text);
    return true;
}

void AssetCache::entry_path(String& out, AssetId id, EAssetType type, u64 stamp, u32 flags) const {
    char name[64];
    // For example, id 0x1A, stamp 0x5F, flags 3 and a texture give
    // "<root>/textures/000000000000001A_5F_00000003.texbin", 49 characters. A new stamp or new
    // flags name a new file, and the old one stays on disk.
    std::snprintf(name, sizeof(name), "%016" PRIX64 "_%" PRIX64 "_%08X%s", id, stamp, flags, extension_of(type));
    out.assign(mRoot.c_str());
    out.append('/');
    out.append(folder_of(type));
    out.append('/');
    out.append(name);
}

bool AssetCache::exists(const char* uri, AssetId id, EAssetType type, u32 flags) const {
    const EntryPath entry(*this, uri, id, type, flags);
    return entry.valid() && path_exists(entry.path.c_str());
}

// The blob is allocated from the database's allocator, the one the database frees cached data
// with.
EAssetResult AssetCache::read(const char* uri, AssetId id, EAssetType type, u32 flags, AssetBlob& out) const {
    const EntryPath entry(*this, uri, id, type, flags);
    if (!entry.valid()) return EAssetResult::URINotFound;
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::URINotFound;
    const FileResult file = read_file(entry.path.c_str(), out, db->allocator());
    if (file != FileResult::Ok) {
        KIV_LOG_WARNING(kTag, "Failed to read cache file: %s", entry.path.c_str());
        return asset_result_from_file_error(file);
    }
    return EAssetResult::Success;
}

// Makes the entry's folder first; a folder that cannot be made reports URINotFound, and an entry
// without a path reports InvalidData.
EAssetResult AssetCache::write(const char* uri, AssetId id, EAssetType type, u32 flags, const AssetBlob& blob) const {
    const EntryPath entry(*this, uri, id, type, flags);
    if (!entry.valid()) return EAssetResult::InvalidData;
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(entry.path.c_str()).parent_path();
    std::filesystem::create_directories(parent, error);
    if (error || !is_directory(parent.c_str())) {
        KIV_LOG_ERROR(kTag, "Failed to create cache directory for: %s", entry.path.c_str());
        return EAssetResult::URINotFound;
    }
    const FileResult file = write_file(entry.path.c_str(), blob);
    if (file != FileResult::Ok) {
        KIV_LOG_ERROR(kTag, "Failed to write cache file: %s", entry.path.c_str());
        return asset_result_from_file_error(file);
    }
    return EAssetResult::Success;
}

// False both for a missing entry and for a failed delete; only the failure is logged.
bool AssetCache::remove(const char* uri, AssetId id, EAssetType type, u32 flags) const {
    if (mRoot.empty()) {
        KIV_LOG_WARNING(kTag, "Cache root not set, cannot delete from cache");
        return false;
    }
    const EntryPath entry(*this, uri, id, type, flags);
    if (!entry.valid() || !path_exists(entry.path.c_str())) return false;
    std::error_code error;
    if (!std::filesystem::remove(entry.path.c_str(), error) || error) {
        KIV_LOG_ERROR(kTag, "Failed to delete cache file: %s", entry.path.c_str());
        return false;
    }
    return true;
}

void AssetCache::clear(EAssetType type) const {
    if (mRoot.empty()) {
        KIV_LOG_WARNING(kTag, "Cache root not set, cannot clear cache");
        return;
    }
    if (!path_exists(mRoot.c_str())) return;
    std::error_code error;
    // Unknown removes the whole root; any other type removes only its folder.
    if (type == EAssetType::Unknown) {
        std::filesystem::remove_all(mRoot.c_str(), error);
        if (error) KIV_LOG_ERROR(kTag, "Failed to remove cache directory: %s", mRoot.c_str());
        return;
    }
    ScratchMemory scratch(*mAllocator);
    String folder(scratch.allocator(), mRoot.c_str());
    folder.append('/');
    folder.append(folder_of(type));
    if (!path_exists(folder.c_str())) return;
    std::filesystem::remove_all(folder.c_str(), error);
    if (error) KIV_LOG_ERROR(kTag, "Failed to remove directory: %s", folder.c_str());
}

// ---------------------------------------------------------------------------
// The singleton and the database's hooks

bool create_asset_cache(Allocator& allocator) {
    // Sets the root but installs no hooks; the database does not use the cache until
    // enable_asset_cache.
    if (!Singleton<AssetCache>::create(&allocator)) return false;
    return Singleton<AssetCache>::get()->set_root(kDefaultRoot);
}

void destroy_asset_cache() {
    // The cache is flushed before it is destroyed.
    if (AssetCache* cache = Singleton<AssetCache>::get()) cache->flush();
    Singleton<AssetCache>::destroy();
    // A database that outlives the cache stops calling it.
    if (Singleton<AssetDB>::exists()) {
        AssetDB* db = AssetDB::instance();
        db->set_cache_hooks(nullptr);
        db->set_cache_enabled(false);
    }
}

AssetCache* get_asset_cache() { return Singleton<AssetCache>::get(); }

namespace {

// Without a cache object each hook reports a miss or invalid data, never a failure of its own.
bool hook_exists(const char* uri, AssetId id, EAssetType type, u32 flags) {
    const AssetCache* cache = get_asset_cache();
    return cache && cache->exists(uri, id, type, flags);
}

EAssetResult hook_read(const char* uri, AssetId id, EAssetType type, u32 flags, AssetBlob& out) {
    const AssetCache* cache = get_asset_cache();
    return cache ? cache->read(uri, id, type, flags, out) : EAssetResult::URINotFound;
}

EAssetResult hook_write(const char* uri, AssetId id, EAssetType type, u32 flags, const AssetBlob& blob) {
    const AssetCache* cache = get_asset_cache();
    return cache ? cache->write(uri, id, type, flags, blob) : EAssetResult::InvalidData;
}

// Static table that the database keeps a pointer to while the cache is enabled.
const AssetCacheHooks kHooks = {hook_exists, hook_read, hook_write};

}  // namespace

const AssetCacheHooks* asset_cache_hooks() { return &kHooks; }

// Needs both singletons: it sets the root, installs the hooks and turns caching on, in that order.
bool enable_asset_cache(const char* directory) {
    if (!directory || directory[0] == 0) return false;
    AssetCache* cache = get_asset_cache();
    AssetDB* db = AssetDB::instance();
    if (!cache || !db) return false;
    cache->set_root(directory);
    db->set_cache_hooks(&kHooks);
    db->set_cache_enabled(true);
    return true;
}
