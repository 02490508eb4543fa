// The importance-sampling tables of environment-map assets.
#include "texture_manager_env_maps.h"

#include "assetdb/asset_db.h"
#include "assetdb/ibl_asset.h"
#include "rendering/texture_manager.h"

// Each slot that upload_env_maps copies is exactly one IBL asset's table in size.
static_assert(TextureManager::kEnvMapCdfBytes == kIblCdfBytes);

// Both outputs are cleared first, so a false return always leaves null and 0.
bool env_map_cdf(AssetId ibl, const u8** data, u32* size) {
    *data = nullptr;
    *size = 0;
    AssetDB* db = AssetDB::instance();
    if (!db) return false;
    const AssetBlob& blob = db->get_data(ibl);
    if (!blob.data) return false;
    const IblAsset* asset = reinterpret_cast<const IblAsset*>(blob.data);
    *data = asset->cdf.data();
    *size = asset->cdf.size();
    return *data != nullptr;
}
