/*
 * Keeps one record per AssetId with a reference count, plus per-type callbacks, ordered stages,
 * load flags and per-parent dependency lists. acquire creates a record and runs on_create. load
 * runs processing: if the cache hooks are enabled and the type can deserialize, it tries the cache
 * first; otherwise it runs on_prepare and then every stage of the type in registration order, and
 * finally serializes the result into the cache. complete, unload and release drive the later
 * callbacks, and release also releases dependencies recursively before erasing the record.
 * Callbacks always receive a copy of the record that is written back afterwards, because a
 * callback may acquire or release assets and so change mRecords. While a load runs, mLoadingParent
 * makes every acquire record a dependency of the asset being loaded.
 */
#include "assetdb/asset_db.h"

#include <cstring>
#include <string>
#include <utility>

#include "asset_model/asset_strings.h"
#include "core/file_utils.h"
#include "core/log.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "scratch_memory.h"

namespace {

constexpr const char* kTag = "ASSETDB";
// Returned by reference from get_data for unknown or unloaded records, so it must have static
// lifetime.
const AssetBlob kEmptyBlob{};

// Both Ready and Complete count as holding a usable payload for get_data and set_payload_size.
bool is_loaded(EAssetStatus status) { return status == EAssetStatus::Ready || status == EAssetStatus::Complete; }

}  // namespace

// The uri that the callbacks of a record receive: the name part of its key
// text. A key text without a '|' is handed out as the string cache holds it;
// otherwise the name is copied to scratch memory for the duration.
struct AssetDB::UriText {
    // asset_id_key_text gives the whole key text and the length of its name part; a '|' after the
    // name means text[length] is not 0.
    UriText(AssetId id, Allocator& fallback) : mScratch(fallback) {
        u32 length = 0;
        const char* text = asset_id_key_text(id, &length);
        // An id with no key text still gets a printable uri, so callbacks never receive null.
        if (!text) {
            mText = "INVALID_REF";
            return;
        }
        // The name runs to the terminator, so the string cache's text is used without copying.
        if (text[length] == 0) {
            mText = text;
            return;
        }
        // When scratch memory is not linear, the copy has to be freed explicitly, which the
        // destructor does through fallback.
        char* copy = static_cast<char*>(mScratch.allocator()->allocate(u64(length) + 1, 1));
        if (copy && !mScratch.linear()) mOwner = &fallback;
        // Linear scratch ran out: the copy comes straight from fallback, and the destructor frees
        // it there.
        if (!copy && mScratch.linear()) {
            copy = static_cast<char*>(fallback.allocate(u64(length) + 1, 1));
            if (copy) mOwner = &fallback;
        }
        if (!copy) {
            // No memory for the copy: the whole key text still names the asset.
            mText = text;
            return;
        }
        std::memcpy(copy, text, length);
        copy[length] = 0;
        mText = copy;
        mOwned = copy;
    }
    // Frees only copies taken outside linear scratch; linear scratch is released with mScratch.
    ~UriText() {
        if (mOwner) mOwner->deallocate(mOwned);
    }
    UriText(const UriText&) = delete;
    UriText& operator=(const UriText&) = delete;

    const char* c_str() const { return mText; }

    // Declared first so it is built before, and destroyed after, the text that may live on it.
    ScratchMemory mScratch;
    const char* mText = "";
    char* mOwned = nullptr;
    Allocator* mOwner = nullptr;  // set when the copy is not on scratch memory
};

AssetDB::AssetDB(Allocator& allocator)
    : mAllocator(allocator),
      mRecords(&allocator),
      mTypes(&allocator),
      mStages(&allocator),
      mLoadFlags(&allocator),
      mDependencies(&allocator) {}

// Reports when the database is destroyed while it is still marked as started.
AssetDB::~AssetDB() {
    if (mStarted) report_assertion("Asset DB was not properly shutdown.");
}

AssetDB* AssetDB::instance() { return Singleton<AssetDB>::get(); }

// Each call drops every record and dependency list without running any callback; mLoadingParent is
// reset only on the first start.
bool AssetDB::startup() {
    mRecords.clear();
    mDependencies.clear();
    if (!mStarted) {
        mLoadingParent = 0;
        mStarted = true;
    }
    return true;
}

// ---- records ------------------------------------------------------------------

AssetId AssetDB::acquire(const char* name, EAssetType type, i32 variant, const AssetBlob& source, u32 flags,
                         bool loadNow) {
    // An id of 0 means the asset cannot be named. The warning is only logged once the string cache
    // exists.
    const AssetId id = make_asset_id(name, type, variant);
    if (id == 0) {
        if (Singleton<StringCache>::exists()) KIV_LOG_WARNING(kTag, "Cannot acquire an asset without a name.");
        return 0;
    }

    // During a parent's load the child is added to the parent's list once. A repeated acquire of a
    // child that is already listed returns at once and adds no reference.
    if (mLoadingParent != 0) {
        Vector<AssetId>& siblings = mDependencies[mLoadingParent];
        for (AssetId known : siblings)
            if (known == id) return id;
        siblings.push_back(id);
    }

    // A known id only gains a reference; its status and callbacks are left as they are.
    if (RecordEntry* entry = mRecords.get(id)) {
        ++entry->refcount;
        return id;
    }

    // The record is built locally and inserted only after on_create, so the callback never sees a
    // half-made entry in the table.
    AssetRecord record{};
    record.type = type;
    record.format = EFileFormat::Unknown;
    if (name) {
        // The format comes from the lower-cased extension: "rock.PNG" is looked up as "png".
        const std::string extension = file_extension_lower(name);
        record.format = file_format_from_extension(extension.c_str(), u32(extension.size()));
    }
    record.variant = variant;
    record.flags = flags;
    record.status = EAssetStatus::Created;
    record.stage = 0;
    record.buffer = source;
    record.result = EAssetResult::Success;

    if (const AssetTypeInfo* info = find_type_info(type); info && info->on_create) {
        const AssetCallbackFn onCreate = info->on_create;
        const EAssetResult result = onCreate(name, &record);
        // A failed on_create still inserts the record, marked Failed with refcount 1, so the
        // caller must release it.
        if (result != EAssetResult::Success) {
            record.status = EAssetStatus::Failed;
            record.result = result;
        }
        // The callback may itself have acquired this id.
        if (RecordEntry* entry = mRecords.get(id)) {
            ++entry->refcount;
            return id;
        }
    }

    // kNotFound here means the table could not grow; the record, including anything on_create
    // allocated, is dropped and 0 returned.
    const u32 slot = mRecords.insert_key(id);
    if (slot == HashMap<AssetId, RecordEntry>::kNotFound) {
        KIV_LOG_ERROR(kTag, "Out of memory while adding the asset: %s", name ? name : "NO_NAME");
        return 0;
    }
    RecordEntry& entry = mRecords.entry(slot).value;
    entry.record = record;
    entry.refcount = 1;

    // A record that failed on_create is never loaded.
    if (loadNow && record.status == EAssetStatus::Created) load(id, 0);
    return id;
}

// A copy rather than a reference, so it stays valid when the table changes.
AssetRecord AssetDB::copy_of(AssetId id) const { return get_record(id); }

// False when a callback erased the record meanwhile; callers then stop touching it.
bool AssetDB::write_back(AssetId id, const AssetRecord& copy) {
    RecordEntry* entry = mRecords.get(id);
    if (!entry) return false;
    entry->record = copy;
    return true;
}

AssetRecord AssetDB::fail(AssetId id, EAssetResult result) {
    RecordEntry* entry = mRecords.get(id);
    if (!entry) return kAssetRecordNotFound;
    entry->record.status = EAssetStatus::Failed;
    entry->record.result = result;
    return entry->record;
}

// Only a Created record is processed. Any other status, Loading included, is returned unchanged,
// which stops a load from re-entering itself through a cycle.
AssetRecord AssetDB::load(AssetId id, u32 flags) {
    RecordEntry* entry = mRecords.get(id);
    if (!entry) return kAssetRecordNotFound;
    if (entry->record.status != EAssetStatus::Created) return entry->record;

    // A type with no registered callbacks has nothing to run and becomes Ready at once.
    if (!find_type_info(entry->record.type)) {
        entry->record.status = EAssetStatus::Ready;
        entry->record.result = EAssetResult::Success;
        return entry->record;
    }

    entry->record.status = EAssetStatus::Loading;
    entry->record.flags |= flags;
    // Saved and restored so that nested loads attach their acquires to the right parent; the uri's
    // scratch memory ends before the restore.
    const AssetId savedParent = mLoadingParent;
    mLoadingParent = id;
    {
        UriText uri(id, mAllocator);
        run_processing(id, uri.c_str());
    }
    mLoadingParent = savedParent;
    return copy_of(id);
}

void AssetDB::run_processing(AssetId id, const char* uri) {
    const RecordEntry* entry = mRecords.get(id);
    if (!entry) return;
    const EAssetType type = entry->record.type;
    const u32 globalFlags = get_load_flags(EAssetType::Unknown);
    const u32 typeFlags = get_load_flags(type);
    // The cache key's flags combine all three sources: record 0x1, type 0x4 and global 0x0 give
    // 0x5.
    const u32 cacheFlags = entry->record.flags | typeFlags | globalFlags;

    if (mCacheEnabled && mCacheHooks) {
        const AssetTypeInfo* info = find_type_info(type);
        // The cache is tried only for types that can deserialize; a hit skips on_prepare and every
        // stage.
        if (info && info->deserialize && run_cached(id, uri, cacheFlags)) return;
    }

    if (const AssetTypeInfo* info = find_type_info(type); info && info->on_prepare) {
        const AssetCallbackFn onPrepare = info->on_prepare;
        AssetRecord copy = mRecords.get(id)->record;
        const EAssetResult result = onPrepare(uri, &copy);
        if (!write_back(id, copy)) return;
        if (result != EAssetResult::Success) {
            fail(id, result);
            return;
        }
    }

    // The list is looked up again for every stage: a stage may load an asset of
    // a type seen for the first time, which can move the table of lists.
    for (u32 index = 0;; ++index) {
        const Vector<AssetStage>* stages = find_stages(type);
        if (!stages || index >= stages->size()) break;
        const AssetStage stage = stages->mData[index];
        RecordEntry* current = mRecords.get(id);
        if (!current) return;
        current->record.stage = stage.name;
        // A stage without a function still marks the record with its name before it is skipped.
        if (!stage.fn) continue;
        AssetRecord copy = current->record;
        // A stage gets the type and global flags separately; the record's own flags travel in the
        // copy.
        const EAssetResult result = stage.fn(uri, &copy, typeFlags, globalFlags);
        if (!write_back(id, copy)) return;
        if (result != EAssetResult::Success) {
            fail(id, result);
            return;
        }
    }

    // Stages may erase the record, so it is looked up again before being marked Ready and stored.
    RecordEntry* done = mRecords.get(id);
    if (!done) return;
    done->record.status = EAssetStatus::Ready;
    done->record.result = EAssetResult::Success;
    store_cached(id, uri, cacheFlags);
}

// Called only right after run_processing found the entry, so the lookup is not checked.
bool AssetDB::run_cached(AssetId id, const char* uri, u32 cacheFlags) {
    const RecordEntry* entry = mRecords.get(id);
    const EAssetType type = entry->record.type;
    if (!mCacheHooks->exists || !mCacheHooks->read || !mCacheHooks->exists(uri, id, type, cacheFlags)) return false;
    AssetBlob cached{};
    const EAssetResult read = mCacheHooks->read(uri, id, type, cacheFlags, cached);
    // A successful read of an empty blob is freed here; a missing or failed read falls back to
    // full processing.
    if (read != EAssetResult::Success || !cached.data || cached.size == 0) {
        if (read == EAssetResult::Success && cached.data) mAllocator.deallocate(cached.data);
        return false;
    }

    AssetRecord copy = mRecords.get(id)->record;
    // The cached blob replaces whatever buffer the record held before deserialize runs.
    copy.buffer = cached;
    const AssetCallbackFn deserialize = find_type_info(type)->deserialize;
    const EAssetResult result = deserialize(uri, &copy);
    // The record vanished during deserialize; true is returned so processing does not run on a
    // missing record.
    if (!write_back(id, copy)) return true;
    RecordEntry* current = mRecords.get(id);
    if (result == EAssetResult::Success) {
        current->record.status = EAssetStatus::Ready;
        current->record.result = EAssetResult::Success;
        return true;
    }
    // A failed deserialize frees the record's buffer and empties it, then returns false so the
    // full processing path runs.
    mAllocator.deallocate(current->record.buffer.data);
    current->record.buffer = AssetBlob{};
    return false;
}

// Serializes a copy of the record; only a newly allocated buffer is written to the cache, and that
// buffer is freed afterwards. A failed write is ignored.
void AssetDB::store_cached(AssetId id, const char* uri, u32 cacheFlags) {
    if (!mCacheEnabled || !mCacheHooks || !mCacheHooks->write) return;
    const AssetTypeInfo* info = find_type_info(mRecords.get(id)->record.type);
    if (!info || !info->serialize) return;
    const AssetCallbackFn serialize = info->serialize;
    const AssetRecord record = mRecords.get(id)->record;
    AssetRecord copy = record;
    if (serialize(uri, &copy) != EAssetResult::Success) return;
    // A callback that left the payload in place has nothing of its own to give.
    if (!copy.buffer.data || copy.buffer.size == 0 || copy.buffer.data == record.buffer.data) return;
    mCacheHooks->write(uri, id, copy.type, cacheFlags, copy.buffer);
    mAllocator.deallocate(copy.buffer.data);
}

// Only a Ready record runs on_complete; a type without on_complete moves straight to Complete.
AssetRecord AssetDB::complete(AssetId id) {
    RecordEntry* entry = mRecords.get(id);
    if (!entry) return kAssetRecordNotFound;
    if (entry->record.status != EAssetStatus::Ready) return entry->record;

    const AssetTypeInfo* info = find_type_info(entry->record.type);
    if (!info || !info->on_complete) {
        entry->record.status = EAssetStatus::Complete;
        entry->record.result = EAssetResult::Success;
        return entry->record;
    }
    const AssetCallbackFn onComplete = info->on_complete;
    AssetRecord copy = entry->record;
    // mLoadingParent is put back after the callback, whatever loads the callback ran.
    const AssetId savedParent = mLoadingParent;
    EAssetResult result;
    {
        UriText uri(id, mAllocator);
        result = onComplete(uri.c_str(), &copy);
    }
    mLoadingParent = savedParent;
    if (!write_back(id, copy)) return kAssetRecordNotFound;
    if (result == EAssetResult::Success) {
        entry = mRecords.get(id);
        entry->record.status = EAssetStatus::Complete;
        entry->record.result = EAssetResult::Success;
        return entry->record;
    }
    return fail(id, result);
}

// Records below Ready in the enum's order are left alone, as are referenced records unless force
// is set. A successful release callback returns the record to Created; a failed one leaves it
// Failed.
AssetRecord AssetDB::unload(AssetId id, bool force) {
    RecordEntry* entry = mRecords.get(id);
    if (!entry) return kAssetRecordNotFound;
    if (i32(entry->record.status) < i32(EAssetStatus::Ready)) return entry->record;
    if (entry->refcount > 0 && !force) return entry->record;

    const AssetTypeInfo* info = find_type_info(entry->record.type);
    EAssetResult result = EAssetResult::Success;
    if (info && info->release) {
        const AssetCallbackFn releaseFn = info->release;
        AssetRecord copy = entry->record;
        {
            UriText uri(id, mAllocator);
            result = releaseFn(uri.c_str(), &copy);
        }
        if (!write_back(id, copy)) return kAssetRecordNotFound;
        entry = mRecords.get(id);
    }
    entry->record.status = result == EAssetResult::Success ? EAssetStatus::Created : EAssetStatus::Failed;
    entry->record.result = result;
    return entry->record;
}

// Erases the record and returns a snapshot marked Empty with no buffer.
AssetRecord AssetDB::removed_copy(AssetId id, const AssetRecord& record, EAssetResult result) {
    AssetRecord copy = record;
    copy.status = EAssetStatus::Empty;
    copy.buffer = AssetBlob{};
    copy.result = result;
    mRecords.erase(id);
    return copy;
}

// Drops one reference and goes on only when none are left; a record already at 0 goes straight on.
AssetRecord AssetDB::release(AssetId id, bool unloadAsset) {
    RecordEntry* entry = mRecords.get(id);
    if (!entry) return kAssetRecordNotFound;
    if (entry->refcount > 0) {
        --entry->refcount;
        if (entry->refcount > 0) return entry->record;
    }
    // What the caller gets when the record goes away while its dependencies
    // are released (a dependency cycle releases it from inside).
    AssetRecord gone = entry->record;
    gone.status = EAssetStatus::Empty;
    gone.buffer = AssetBlob{};
    gone.result = EAssetResult::Success;

    // The list is moved out and erased before the children are released, so a cycle that reaches
    // this id again finds no list and cannot recurse forever.
    if (Vector<AssetId>* list = mDependencies.get(id)) {
        Vector<AssetId> children(std::move(*list));
        mDependencies.erase(id);
        for (AssetId child : children) release(child, unloadAsset);
    }

    entry = mRecords.get(id);
    if (!entry) return gone;
    // The refcount is now 0, so unload without force proceeds.
    if (unloadAsset && i32(entry->record.status) >= i32(EAssetStatus::Ready)) {
        unload(id, false);
        entry = mRecords.get(id);
        if (!entry) return gone;
    }

    // Only a Created record, one that was never loaded or was unloaded successfully, gets
    // on_destroy and is erased. A failing on_destroy keeps the record, marked Failed.
    if (entry->record.status == EAssetStatus::Created) {
        if (const AssetTypeInfo* info = find_type_info(entry->record.type); info && info->on_destroy) {
            const AssetCallbackFn onDestroy = info->on_destroy;
            AssetRecord copy = entry->record;
            EAssetResult result;
            {
                UriText uri(id, mAllocator);
                result = onDestroy(uri.c_str(), &copy);
            }
            if (!write_back(id, copy)) return gone;
            if (result != EAssetResult::Success) return fail(id, result);
            entry = mRecords.get(id);
        }
        return removed_copy(id, entry->record, EAssetResult::Success);
    }
    // With unloadAsset set, a record that is not Created (for example one whose unload failed) is
    // erased anyway and reports its last result; otherwise it stays in the table with refcount 0.
    if (unloadAsset) return removed_copy(id, entry->record, entry->record.result);
    return entry->record;
}

// Logs for any status other than Ready (Complete included) but returns the record's buffer pointer
// either way.
void* AssetDB::get_payload(AssetId id) {
    const AssetRecord& record = get_record(id);
    if (record.status != EAssetStatus::Ready) {
        const AssetKeyInfo key = decode_asset_id(id);
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Failed to load asset: %s", key.name.c_str());
    }
    return record.buffer.data;
}

const AssetBlob& AssetDB::get_data(AssetId id) const {
    const RecordEntry* entry = mRecords.get(id);
    if (!entry || !is_loaded(entry->record.status)) return kEmptyBlob;
    return entry->record.buffer;
}

// The reference points into the record table and can go stale after any acquire that inserts a
// record.
const AssetRecord& AssetDB::get_record(AssetId id) const {
    const RecordEntry* entry = mRecords.get(id);
    return entry ? entry->record : kAssetRecordNotFound;
}

// Changes only the recorded size; the buffer itself is neither reallocated nor checked against it.
bool AssetDB::set_payload_size(AssetId id, u32 size) {
    RecordEntry* entry = mRecords.get(id);
    if (!entry || !is_loaded(entry->record.status) || !entry->record.buffer.data) return false;
    entry->record.buffer.size = size;
    return true;
}

i32 AssetDB::get_refcount(AssetId id) const {
    const RecordEntry* entry = mRecords.get(id);
    return entry ? entry->refcount : 0;
}

// ---- dependencies -------------------------------------------------------------

void AssetDB::add_dependency(AssetId parent, AssetId child) {
    Vector<AssetId>& list = mDependencies[parent];
    for (AssetId known : list)
        if (known == child) return;
    list.push_back(child);
}

const Vector<AssetId>* AssetDB::find_dependencies(AssetId parent) const { return mDependencies.get(parent); }

// ---- type registry ------------------------------------------------------------

void AssetDB::register_stage(EAssetType type, const char* name, AssetStageFn fn) {
    // The name is interned for AssetStage. Stages run in registration order, and registering the
    // same stage twice runs it twice.
    const u64 nameId = string_cache_add(name, 0, 0, false);
    mStages[type].push_back(AssetStage{nameId, fn});
    // A type with stages always has its callback entry, so that its stages run.
    type_info(type);
}

// operator[] creates an empty entry for a new type.
AssetTypeInfo& AssetDB::type_info(EAssetType type) { return mTypes[type]; }

const AssetTypeInfo* AssetDB::find_type_info(EAssetType type) const { return mTypes.get(type); }

const Vector<AssetStage>* AssetDB::find_stages(EAssetType type) const { return mStages.get(type); }

// Flags for EAssetType::Unknown act as the global flags that run_processing adds to every type.
void AssetDB::set_load_flags(u32 flags, EAssetType type) { mLoadFlags[type] = flags; }

u32 AssetDB::get_load_flags(EAssetType type) const {
    const u32* flags = mLoadFlags.get(type);
    return flags ? *flags : 0;
}

// Uses the type's own stamp callback when it has one, otherwise the file's last write time; with
// no uri the stamp is 0, which the cache treats as "no entry".
u64 AssetDB::source_stamp(const char* uri, EAssetType type, u32 flags) const {
    const AssetTypeInfo* info = find_type_info(type);
    if (info && info->source_stamp) return info->source_stamp(uri, type, flags);
    return uri ? file_last_write_time(uri) : 0;
}

// ---- singleton ----------------------------------------------------------------

bool create_asset_db(Allocator& allocator) {
    // The allocator is passed twice: the singleton is allocated from it, and the constructor keeps
    // it for the tables.
    if (!Singleton<AssetDB>::create(&allocator, allocator)) return false;
    return Singleton<AssetDB>::get()->startup();
}

// shutdown runs before the object is freed, so the destructor's check sees a stopped database.
void destroy_asset_db() {
    AssetDB* db = Singleton<AssetDB>::get();
    if (!db) return;
    db->shutdown();
    Singleton<AssetDB>::destroy();
}
