/*
 * Builds the CPU-side assets of the scene record tests: a string cache, an asset database whose
 * IBL stage makes assets in memory, the sampler loader and a texture manager. tear_down undoes
 * them in reverse.
 */
#include "scene_records_support.h"

#include <cstring>

#include "assetdb/ibl_asset.h"
#include "assetdb/sampler_loader.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"

namespace {

EAssetResult make_ibl(const char* uri, AssetRecord* record, u32, u32) {
    // Comparing the first 10 characters, the length of "ibl_broken", fails every name that starts
    // with it.
    if (std::strncmp(uri, "ibl_broken", 10) == 0) return EAssetResult::InvalidData;
    IblAsset* ibl = IblAsset::create(&AssetDB::instance()->allocator());
    if (!ibl) return EAssetResult::OutOfMemory;
    ibl->radiance = kIblRadiance;
    ibl->prefiltered = kIblPrefiltered;
    ibl->sh.resize(kIblShBytes);
    // The coefficient bytes run 1, 2, … kIblShBytes, as u8.
    for (u32 i = 0; i < kIblShBytes; ++i) ibl->sh[i] = u8(i + 1);
    record->buffer = AssetBlob{u32(sizeof(IblAsset)), reinterpret_cast<u8*>(ibl)};
    return EAssetResult::Success;
}

EAssetResult free_ibl(const char*, AssetRecord* record) {
    // A record whose blob is already empty is only reset.
    if (record->buffer.data) reinterpret_cast<IblAsset*>(record->buffer.data)->destroy();
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

}  // namespace

void SceneRecordsAssets::set_up() {
    Singleton<StringCache>::create(memory_globals::default_allocator());
    ASSERT_TRUE(create_asset_db(*memory_globals::default_allocator()));
    db().register_stage(EAssetType::IBL, "make_ibl", make_ibl);
    db().type_info(EAssetType::IBL).release = free_ibl;
    register_sampler_loader();
    mTextures = std::make_unique<TextureManager>(memory_globals::default_allocator());
}

void SceneRecordsAssets::tear_down() {
    // The texture manager goes before the asset database is destroyed.
    mTextures.reset();
    if (Singleton<AssetDB>::exists()) destroy_asset_db();
    if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
}

AssetId SceneRecordsAssets::ibl_asset(const char* name) {
    return db().acquire(name, EAssetType::IBL, -1, AssetBlob{}, 0, true);
}
