// The importance-sampling tables of environment-map assets.
#include "texture_manager_env_maps.h"

bool env_map_cdf(AssetId ibl, const u8** data, u32* size) {
    *data = nullptr;
    *size = 0;
    return false;
}
