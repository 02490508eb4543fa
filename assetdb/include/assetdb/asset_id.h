#pragma once
// Asset ids: the 64-bit string id of an asset's key text, built from its name,
// variant and type and kept in the string cache so that an id can be turned
// back into its parts.
//
// Key text: the name, then "|v<variant>" when a variant is given (not -1,
// printed unsigned) and "|t<type name>" when a type is given (not Unknown):
//   "a.png|ttexture", "a.png|v3|ttexture", "a.png|v3", "a.png".
// A null name stands as "NO_NAME"; an empty key text gives 0, which names no
// asset.
#include <string>
#include <string_view>

#include "asset_model/asset_enums.h"
#include "core/types.h"

using AssetId = u64;

constexpr i32 kNoVariant = -1;

// The decoded form of an id.
struct AssetKeyInfo {
    std::string name;  // the key text up to its first '|'; "INVALID_REF" for an unknown id
    i32 variant = kNoVariant;
    EAssetType type = EAssetType::Unknown;
    bool has_variant = false;
    bool has_type = false;
};

// Builds the key text, interns it in the string cache and returns its id.
// Needs the string cache ("Singleton not initialized." and 0 without it).
AssetId make_asset_id(const char* name, EAssetType type, i32 variant);

// The id that make_asset_id gives a name (without NUL bytes), worked out
// without storing anything, for looking up an asset that may not exist; 0
// where make_asset_id gives 0. The hashed form takes the name's
// StringCache::hash and length, so that the ids of many prefixes of one name
// cost one walk of it (StringCache::hash_on).
AssetId asset_id_of(std::string_view name, EAssetType type, i32 variant);
AssetId asset_id_of_hashed_name(u64 nameHash, size_t nameLength, EAssetType type, i32 variant);

// Splits the key text of an id. Segments after the first '|' that start with
// 'v' give the variant (an unsigned decimal number of at most 32 bits; any
// other text leaves the segment unread), those that start with 't' the type
// (asset_type_from_string); others are skipped.
AssetKeyInfo decode_asset_id(AssetId id);

// The name part of an id's key text without copying it: the text and the
// length of its name (up to the first '|'). Null (length 0) for 0 or an id
// the string cache does not hold. The text stays valid while the cache holds it.
const char* asset_id_key_text(AssetId id, u32* nameLength);
