/*
 * Builds asset ids as string-cache hashes of a key text made of the name followed by an optional
 * "|v<variant>" and "|t<type name>", and turns an id back into those parts by looking its key text
 * up in the same cache. make_asset_id formats the whole key into the cache, which is what later
 * lets decode_asset_id recover the name. asset_id_of and asset_id_of_hashed_name only hash: they
 * hash the name, then continue that hash over the suffix bytes, and store no text. Every entry
 * point needs the StringCache singleton and returns 0, or an invalid key, without it.
 */
#include "assetdb/asset_id.h"

#include <cstdio>
#include <cstring>

#include "asset_model/asset_strings.h"
#include "core/singleton.h"
#include "core/string_cache.h"

namespace {

// The key text after the name: "|v<variant>" when a variant is given, then
// "|t<type name>" when a type is.
struct KeySuffix {
    char text[64];
    u32 length;
};

// Example: variant 3 with an Unknown type gives "|v3" and length 3; with no variant and an Unknown
// type the zero-initialised text stays empty and length is 0. The variant is printed as u32, so a
// negative variant other than kNoVariant appears as its unsigned value.
KeySuffix key_suffix(EAssetType type, i32 variant) {
    KeySuffix suffix{};
    int n = 0;
    if (variant != kNoVariant) n = std::snprintf(suffix.text, sizeof(suffix.text), "|v%u", u32(variant));
    if (type != EAssetType::Unknown)
        n += std::snprintf(suffix.text + n, sizeof(suffix.text) - size_t(n), "|t%s", asset_type_to_string(type));
    // The length is the sum of what the snprintf calls report.
    suffix.length = u32(n);
    return suffix;
}

}  // namespace

AssetId make_asset_id(const char* name, EAssetType type, i32 variant) {
    StringCache* cache = Singleton<StringCache>::get();
    if (!cache) return 0;
    // A null name is keyed as "NO_NAME", so it still gets an id that can be decoded.
    if (!name) name = "NO_NAME";
    return cache->format("%s%s", name, key_suffix(type, variant).text);
}

AssetId asset_id_of_hashed_name(u64 nameHash, size_t nameLength, EAssetType type, i32 variant) {
    if (!Singleton<StringCache>::get()) return 0;
    const KeySuffix suffix = key_suffix(type, variant);
    // An empty name with no variant or type gives 0 instead of a hash of nothing.
    if (nameLength == 0 && suffix.length == 0) return 0;
    return StringCache::hash_on(nameHash, suffix.text, suffix.length);
}

AssetId asset_id_of(std::string_view name, EAssetType type, i32 variant) {
    // The name is hashed from kFnv1aOffsetBasis with an explicit size, so a string_view need not
    // be null-terminated.
    return asset_id_of_hashed_name(StringCache::hash_on(kFnv1aOffsetBasis, name.data(), name.size()), name.size(),
                                   type, variant);
}

const char* asset_id_key_text(AssetId id, u32* nameLength) {
    if (nameLength) *nameLength = 0;
    if (id == 0) return nullptr;
    StringCache* cache = Singleton<StringCache>::get();
    const char* text = cache ? cache->find(id) : nullptr;
    if (!text) return nullptr;
    if (nameLength) {
        // The name length is the text up to the first '|'. For example, "rock|v2" gives 4, and a
        // key with no bar counts in full.
        const char* bar = std::strchr(text, '|');
        *nameLength = u32(bar ? bar - text : std::strlen(text));
    }
    return text;
}

namespace {

// An unsigned decimal number of 1 to 10 digits that fits 32 bits.
bool parse_variant(const char* text, size_t length, u32* out) {
    // At most ten digits, so the u64 accumulator cannot overflow; a value such as 4294967296 still
    // fits ten digits and is refused by the 32-bit check below.
    if (length == 0 || length > 10) return false;
    u64 value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + u64(text[i] - '0');
    }
    if (value > 0xFFFFFFFFull) return false;
    *out = u32(value);
    return true;
}

}  // namespace

AssetKeyInfo decode_asset_id(AssetId id) {
    AssetKeyInfo info;
    u32 nameLength = 0;
    const char* text = asset_id_key_text(id, &nameLength);
    if (!text) {
        info.name = "INVALID_REF";
        return info;
    }
    info.name.assign(text, nameLength);
    const char* cursor = text + nameLength;
    // Walks each '|' segment. Example: "rock|v2|tmesh" yields the name "rock", variant 2 and a
    // type parsed from "mesh". Segments starting with other letters are skipped, and a bad variant
    // such as "v2x" leaves has_variant unset.
    while (*cursor == '|') {
        const char* segment = cursor + 1;
        const char* end = std::strchr(segment, '|');
        const size_t length = end ? size_t(end - segment) : std::strlen(segment);
        if (length > 0 && segment[0] == 'v') {
            u32 variant = 0;
            if (parse_variant(segment + 1, length - 1, &variant)) {
                // The cast undoes the u32 printing done in key_suffix, so a negative variant comes
                // back as it was given.
                info.variant = i32(variant);
                info.has_variant = true;
            }
        } else if (length > 0 && segment[0] == 't') {
            info.type = asset_type_from_string(segment + 1, u32(length - 1));
            // has_type is set whatever asset_type_from_string makes of the text.
            info.has_type = true;
        }
        // The cursor lands on the next '|' or on the terminator, which ends the loop.
        cursor = segment + length;
    }
    return info;
}
