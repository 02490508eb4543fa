// Shut-down (auto-destruction of the remaining assets) and the asset report.
#include <algorithm>
#include <cstring>

#include "asset_model/asset_strings.h"
#include "assetdb/asset_db.h"
#include "core/log.h"
#include "core/scratch_scope.h"
#include "scratch_memory.h"

namespace {

constexpr const char* kTag = "ASSETDB";

void log_auto_destroy(AssetId id) {
    const AssetKeyInfo key = decode_asset_id(id);
    KIV_LOG_WARNING(kTag, "Auto-destroying asset [%llu] during shutdown: %s", (unsigned long long)id,
                    key.name.c_str());
}

// Status names of the report (not those of asset_status_to_string).
const char* report_status_text(EAssetStatus status) {
    switch (status) {
    case EAssetStatus::Failed: return "Failed";
    case EAssetStatus::Empty: return "Unloaded";
    case EAssetStatus::Loading: return "Loading";
    case EAssetStatus::Ready: return "Ready";
    case EAssetStatus::Complete: return "Complete";
    default: return "Unknown";
    }
}

}  // namespace

void AssetDB::shutdown() {
    if (!mStarted) return;

    // Roots first: assets that no other asset holds, each taking its own
    // dependencies with it.
    {
        ScratchMemory scratch(mAllocator);
        HashMap<AssetId, bool> dependencies(scratch.allocator());
        Vector<AssetId> roots(scratch.allocator());
        for (const auto& list : mDependencies)
            for (AssetId child : list.value) dependencies[child] = true;
        for (const auto& entry : mRecords)
            if (!dependencies.contains(entry.key)) roots.push_back(entry.key);
        for (AssetId id : roots) {
            log_auto_destroy(id);
            release(id, true);
        }
    }

    // Whatever is left (assets held by several owners, cycles): one reference
    // per pass until each is removed.
    while (mRecords.size() > 0) {
        const AssetId id = mRecords.begin()->key;
        log_auto_destroy(id);
        release(id, true);
    }

    mStarted = false;
    mRecords.clear();
    mDependencies.clear();
    mTypes.clear();
    mStages.clear();
    mLoadFlags.clear();
}

// The chain of assets from the root down to the one being reported, so that a
// dependency cycle is printed once instead of without end.
struct AssetDB::ReportPath {
    AssetId id;
    const ReportPath* parent;

    bool contains(AssetId probe) const {
        for (const ReportPath* p = this; p; p = p->parent)
            if (p->id == probe) return true;
        return false;
    }
};

void AssetDB::report() {
    const u8 savedMask = log_globals::get_level_mask();
    log_globals::set_level_mask(u8(savedMask | u8(LogLevel::Info)));
    {
        ScratchScope scope(memory_globals::initialized() ? memory_globals::thread_linear_allocator() : nullptr);
        Allocator* temp = scope.allocator() ? static_cast<Allocator*>(scope.allocator()) : &mAllocator;
        HashMap<AssetId, bool> nodes(temp);
        for (const auto& entry : mRecords) nodes[entry.key] = false;
        for (const auto& list : mDependencies)
            for (AssetId child : list.value) nodes[child] = true;

        KIV_LOG_INFO(kTag, "--- Asset DB Report ------------");
        for (const auto& node : nodes)
            if (!node.value) report_asset_on_path(node.key, 0, nullptr);
        KIV_LOG_INFO(kTag, "---------------------------------");
    }
    log_globals::set_level_mask(savedMask);
}

void AssetDB::report_asset(AssetId id, int depth) { report_asset_on_path(id, depth, nullptr); }

void AssetDB::report_asset_on_path(AssetId id, int depth, ReportPath* path) {
    // depth x "---", then a space; very deep trees keep the widest indent.
    char indent[200];
    const int dashes = std::min(depth > 0 ? depth * 3 : 0, int(sizeof(indent)) - 2);
    std::memset(indent, '-', size_t(dashes));
    int length = dashes;
    if (depth > 0) indent[length++] = ' ';
    indent[length] = 0;

    const RecordEntry* entry = mRecords.get(id);
    if (!entry) {
        KIV_LOG_INFO(kTag, "%sINVALID ASSET REF: %llu", indent, (unsigned long long)id);
        return;
    }
    const AssetKeyInfo key = decode_asset_id(id);
    KIV_LOG_INFO(kTag, "%s%s [%016llX] = %s, refcnt = %d, status = %s, size = %zu bytes", indent,
                 asset_type_to_string(entry->record.type), (unsigned long long)id, key.name.c_str(), entry->refcount,
                 report_status_text(entry->record.status), size_t(entry->record.buffer.size));

    if (path && path->contains(id)) return;
    const Vector<AssetId>* children = mDependencies.get(id);
    if (!children) return;
    ReportPath here{id, path};
    // Logging adds no record, so the list stays where it is.
    for (u32 i = 0; i < children->size(); ++i) report_asset_on_path(children->mData[i], depth + 1, &here);
}
