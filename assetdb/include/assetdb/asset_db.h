#pragma once
// AssetDB: the process-wide owner of every asset the renderer loads.
//
// A caller names an asset by a name (normally a file path), a type and a
// variant and gets its AssetId back; the database keeps one record per id with
// its status, flags, payload and last result, counts references, runs the
// type's processing when the asset is loaded, remembers which assets were
// acquired while another one was loading (its dependencies) and releases those
// with it.
//
// Usual use: acquire with loadNow set (or acquire, then load), get_record or
// get_data to check the status, get_payload to use the payload, and release
// with unload set when done.
//
// Re-entrant, single-threaded: stages acquire, load and release other assets
// from inside a load. A callback always works on a copy of the record that is
// written back afterwards, so records may move while it runs; references from
// get_record are valid only until the next record is added.
#include "asset_model/asset_enums.h"
#include "assetdb/asset_id.h"
#include "assetdb/asset_record.h"
#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/types.h"
#include "core/vector.h"

// The disk cache as the load processing uses it; the asset cache installs it
// (AssetDB::set_cache_hooks). read fills the blob from the database's
// allocator; write leaves the blob to its caller.
struct AssetCacheHooks {
    bool (*exists)(const char* uri, AssetId id, EAssetType type, u32 flags);
    EAssetResult (*read)(const char* uri, AssetId id, EAssetType type, u32 flags, AssetBlob& out);
    EAssetResult (*write)(const char* uri, AssetId id, EAssetType type, u32 flags, const AssetBlob& blob);
};

class AssetDB {
public:
    struct RecordEntry {
        AssetRecord record;
        i32 refcount;
    };

    explicit AssetDB(Allocator& allocator);
    // Reports "Asset DB was not properly shutdown." when still started; frees
    // the tables, never the payloads.
    virtual ~AssetDB();
    AssetDB(const AssetDB&) = delete;
    AssetDB& operator=(const AssetDB&) = delete;

    // The singleton ("Singleton not initialized." and null when absent).
    static AssetDB* instance();

    // Empties the records and dependencies and marks the database started.
    bool startup();
    // Auto-destroys every remaining asset, roots first, then empties every
    // table (types, stages and load flags included). Nothing when not started.
    void shutdown();
    bool started() const { return mStarted; }

    // The id of (name, type, variant). With an asset loading, the id joins its
    // dependency list; an id that is there already returns at once without a
    // new reference. An existing record gains a reference and is otherwise left
    // alone (never loaded or merged here). A new record starts Created with one
    // reference (Failed when on_create fails), its buffer a copy of source (the
    // bytes stay the caller's unless the type's stages take them over), and is
    // loaded when loadNow is set. 0 when no id can be made (empty key text, no
    // string cache): nothing is created.
    AssetId acquire(const char* name, EAssetType type, i32 variant, const AssetBlob& source, u32 flags,
                    bool loadNow);
    // Runs the type's processing for a Created record (flags ORed into its
    // own); any other record comes back unchanged. A type without callbacks
    // becomes Ready at once with the buffer it has.
    AssetRecord load(AssetId id, u32 flags);
    // Ready -> Complete through on_complete.
    AssetRecord complete(AssetId id);
    // Ready or Complete with no reference left (or forced) -> Created through
    // the type's release callback.
    AssetRecord unload(AssetId id, bool force);
    // Drops one reference; at zero releases the dependencies (depth first),
    // unloads when asked and removes the record. The copy of a removed record
    // has status Empty and an empty buffer.
    AssetRecord release(AssetId id, bool unload);

    // The payload pointer; an asset that is not Ready is reported ("Failed to
    // load asset: %s") and its pointer returned all the same (null without a
    // record).
    void* get_payload(AssetId id);
    // The buffer of a Ready or Complete asset, else an empty blob.
    const AssetBlob& get_data(AssetId id) const;
    // The record, or kAssetRecordNotFound.
    const AssetRecord& get_record(AssetId id) const;
    // The reference count; 0 without a record.
    i32 get_refcount(AssetId id) const;
    // Sets the size of a Ready or Complete asset's buffer, for a payload that
    // another asset filled after its load (an empty texture): the report then
    // shows what the payload holds. False (nothing changed) for any other record.
    bool set_payload_size(AssetId id, u32 size);

    void add_dependency(AssetId parent, AssetId child);
    // The parent's dependency list in order of first acquisition, or null.
    const Vector<AssetId>* find_dependencies(AssetId parent) const;
    AssetId loading_parent() const { return mLoadingParent; }

    // Type registry. register_stage appends (no duplicate check; a stage
    // registered twice runs twice) and makes sure the type has its callback
    // entry. type_info creates the entry when absent (the reference is valid
    // until the next type is added); find_type_info never creates one.
    void register_stage(EAssetType type, const char* name, AssetStageFn fn);
    AssetTypeInfo& type_info(EAssetType type);
    const AssetTypeInfo* find_type_info(EAssetType type) const;
    const Vector<AssetStage>* find_stages(EAssetType type) const;

    // Load flags handed to every stage: per type, and under Unknown for all
    // types. set replaces the word; get gives 0 when none was set.
    void set_load_flags(u32 flags, EAssetType type);
    u32 get_load_flags(EAssetType type) const;

    // The type's source_stamp callback, else the file's last-write time (0 when
    // it does not exist).
    u64 source_stamp(const char* uri, EAssetType type, u32 flags) const;

    void set_cache_enabled(bool enabled) { mCacheEnabled = enabled; }
    bool cache_enabled() const { return mCacheEnabled; }
    // The hooks stay the caller's; null detaches the cache.
    void set_cache_hooks(const AssetCacheHooks* hooks) { mCacheHooks = hooks; }

    // Logs the asset tree at INFO (whatever the logger's mask) under "ASSETDB".
    void report();
    // One line of the report for id, then its dependencies one level deeper.
    void report_asset(AssetId id, int depth);

    Allocator& allocator() const { return mAllocator; }
    u32 record_count() const { return mRecords.size(); }

private:
    struct UriText;
    struct ReportPath;

    void run_processing(AssetId id, const char* uri);
    bool run_cached(AssetId id, const char* uri, u32 cacheFlags);
    void store_cached(AssetId id, const char* uri, u32 cacheFlags);
    // Writes a callback's copy back; false when the record has gone meanwhile.
    bool write_back(AssetId id, const AssetRecord& copy);
    AssetRecord fail(AssetId id, EAssetResult result);
    AssetRecord copy_of(AssetId id) const;
    AssetRecord removed_copy(AssetId id, const AssetRecord& record, EAssetResult result);
    void report_asset_on_path(AssetId id, int depth, ReportPath* path);

    Allocator& mAllocator;
    bool mStarted = false;
    HashMap<AssetId, RecordEntry> mRecords;
    HashMap<EAssetType, AssetTypeInfo> mTypes;
    HashMap<EAssetType, Vector<AssetStage>> mStages;
    HashMap<EAssetType, u32> mLoadFlags;
    HashMap<AssetId, Vector<AssetId>> mDependencies;
    AssetId mLoadingParent = 0;
    bool mCacheEnabled = false;
    const AssetCacheHooks* mCacheHooks = nullptr;
};

// The singleton: created on the allocator and started; false when it cannot be
// allocated ("Singleton already initialized." when one exists: it is replaced).
bool create_asset_db(Allocator& allocator);
// Shuts the singleton down, destroys it and returns its memory.
void destroy_asset_db();
