#pragma once
// AssetCache: processed assets kept on disk, so that a later load of the same
// asset from the same source with the same flags can skip the asset's stages.
//
// One file per entry, below the root:
//   <root>/textures/<id>_<stamp>_<flags>.texbin   for textures
//   <root>/other/<id>_<stamp>_<flags>.bin         for every other type
// with the id as 16 upper-case hexadecimal digits, the source stamp without
// padding and the combined load flags as 8 digits. The file holds exactly the
// bytes that the type's serialize callback produced: no header, no length, no
// checksum. A changed source changes its stamp and so the name: stale entries
// are never read again (nothing deletes them).
//
// Cache files are untrusted input: a file that cannot be read is a miss with
// one line, and what the bytes mean is checked by the type's deserialize
// callback, whose failure makes the database run the stages as usual.
//
// The database reaches the cache only through AssetCacheHooks
// (asset_cache_hooks), installed by enable_asset_cache when a cache directory
// is given at start-up; without one the cache object exists with the root
// "__cache" and the disk is never consulted.
#include "asset_model/asset_enums.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_id.h"
#include "assetdb/asset_record.h"
#include "core/allocator.h"
#include "core/string.h"
#include "core/types.h"

class AssetCache {
public:
    // The root starts empty.
    explicit AssetCache(Allocator* allocator);
    virtual ~AssetCache();
    AssetCache(const AssetCache&) = delete;
    AssetCache& operator=(const AssetCache&) = delete;

    // Copies the text as the root; null or empty makes it empty. Always true.
    bool set_root(const char* text);
    const char* root() const { return mRoot.c_str(); }
    // Nothing to do: every write reaches the disk at once.
    void flush() {}

    // The entry path of (id, type, stamp, flags), written into out (which keeps
    // its allocator).
    void entry_path(String& out, AssetId id, EAssetType type, u64 stamp, u32 flags) const;

    // Every operation that names an entry first asks AssetDB::source_stamp; a
    // stamp of 0 (the source cannot be identified) stops it without a line:
    // exists and remove give false, read URI Not Found, write Invalid Data.

    // Something exists at the entry path.
    bool exists(const char* uri, AssetId id, EAssetType type, u32 flags) const;
    // The entry's bytes into out, allocated from the asset database's
    // allocator; out is untouched on failure (WARNING "Failed to read cache
    // file: %s" and the file error as a result).
    EAssetResult read(const char* uri, AssetId id, EAssetType type, u32 flags, AssetBlob& out) const;
    // Replaces the entry with the blob's bytes (directories created); the blob
    // stays the caller's.
    EAssetResult write(const char* uri, AssetId id, EAssetType type, u32 flags, const AssetBlob& blob) const;
    // Deletes the entry; false when there was none or it could not be deleted.
    bool remove(const char* uri, AssetId id, EAssetType type, u32 flags) const;
    // Removes the folder of one type ("textures" for Texture, "other" for the
    // rest), or the whole root for Unknown.
    void clear(EAssetType type) const;

    Allocator* allocator() const { return mAllocator; }

private:
    Allocator* mAllocator;
    String mRoot;
};

// The singleton: created on the allocator with the root "__cache"
// ("Singleton already initialized." when one exists: it is replaced). False
// when it cannot be allocated.
bool create_asset_cache(Allocator& allocator);
// Flushes and destroys the singleton ("Singleton not initialized." without
// one); a database that still exists stops using the cache.
void destroy_asset_cache();
// The singleton, or null ("Singleton not initialized.").
AssetCache* get_asset_cache();

// The hooks through which the database calls the singleton.
const AssetCacheHooks* asset_cache_hooks();
// Start-up with a cache directory: sets the singleton's root to it, installs
// the hooks in the asset database and turns its caching on. False (nothing
// changed) without both singletons or with a null or empty directory.
bool enable_asset_cache(const char* directory);
