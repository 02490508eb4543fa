#pragma once
// How the texture stages find and store a TextureAsset in a record, and the
// id positions of ARM reference names.
#include <cstring>

#include "assetdb/asset_id.h"
#include "assetdb/asset_record.h"
#include "assetdb/texture_asset.h"
#include "assetdb/texture_pixels.h"
#include "core/file_utils.h"
#include "core/types.h"

// The record's texture, or null when its buffer holds none.
inline TextureAsset* texture_of(const AssetRecord& record) {
    if (!record.buffer.data || record.buffer.size < sizeof(TextureAsset)) return nullptr;
    return reinterpret_cast<TextureAsset*>(record.buffer.data);
}

// {pixel bytes + structure size, texture}, the size saturated at 2^32 - 1.
inline AssetBlob texture_blob(TextureAsset* texture) {
    const u64 size = u64(texture->pixels.size()) + sizeof(TextureAsset);
    return AssetBlob{size > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(size), reinterpret_cast<u8*>(texture)};
}

// True unless the texture is in a format of known texel size and its pixels
// are shorter than level 0 of every layer.
inline bool texture_holds_level0(const TextureAsset& texture) {
    const u32 bytes = texel_size(texture);
    if (bytes == 0) return true;
    const u64 layers = texture.depth > 0 ? texture.depth : 1;
    const u64 texels = u64(texture.width) * texture.height;
    if (texels != 0 && layers > (u64(1) << 32) / texels) return false;
    return texels * layers * bytes <= texture.pixels.size();
}

// Character positions of the three ids of an ARM reference name.
constexpr u32 kArmIdPositions[3] = {6, 23, 40};

// The AO, roughness and metalness ids of an ARM reference name (an id that is
// not 16 hexadecimal digits reads as 0); false for a name shorter than 40
// characters, whose third id would start beyond its end.
inline bool arm_reference_ids(const char* name, AssetId ids[3]) {
    const size_t length = name ? std::strlen(name) : 0;
    if (length < kArmIdPositions[2]) return false;
    for (u32 i = 0; i < 3; ++i)
        ids[i] = parse_hex_u64(std::string_view(name + kArmIdPositions[i], length - kArmIdPositions[i]));
    return true;
}
