#pragma once
// The importance-sampling table that an environment-map (ibl) asset carries.
#include "assetdb/asset_id.h"
#include "core/types.h"

// The table bytes of a loaded ibl asset; false when the asset is not loaded
// or holds no table.
bool env_map_cdf(AssetId ibl, const u8** data, u32* size);
