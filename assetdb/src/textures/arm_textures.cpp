// ARM references: one ambient-occlusion / roughness / metalness texture
// combined from three loaded textures.
#include <cstring>

#include "assetdb/asset_db.h"
#include "assetdb/texture_loader.h"
#include "assetdb/texture_pixels.h"
#include "core/cstring_utils.h"
#include "core/log.h"
#include "texture_records.h"

namespace {

// Log tag for this file's messages.
constexpr const char* kTag = "ASSETDB";

// Row count from which the combination is spread over threads.
constexpr u64 kParallelTexels = 16384;

// The texel bytes of a source, or null when it has none to sample: an absent
// source, or one whose pixels are shorter than its RGBA8 level 0 (the channel
// then takes its fallback rather than reading past them).
const u8* source_texels(const TextureAsset* source) {
    if (!source || source->width == 0 || source->height == 0) return nullptr;
    if (u64(source->width) * source->height * 4u > source->pixels.size()) return nullptr;
    return source->pixels.data();
}

}  // namespace

EAssetResult parse_arm_texture_reference(const char* name, ArmCombinData* out) {
    AssetId ids[3] = {0, 0, 0};
    // At least one of the three ids must be nonzero. A zero id leaves its field untouched and gets
    // no lookup.
    if (!out || !arm_reference_ids(name, ids) || (ids[0] == 0 && ids[1] == 0 && ids[2] == 0)) {
        KIV_LOG_WARNING(kTag, "Invalid ARM texture reference: %s", name ? name : "");
        return EAssetResult::InvalidData;
    }
    // Only names starting with "arm_m" make the blue (metalness) fallback 255; any other name
    // makes it 0.
    out->metalDefault = string_starts_with(name, "arm_m");
    TextureAsset** fields[3] = {&out->ao, &out->roughness, &out->metalness};
    const char* kinds[3] = {"AO", "Roughness", "Metalness"};
    for (u32 i = 0; i < 3; ++i) {
        if (ids[i] == 0) continue;
        const EAssetResult result = fetch_arm_source(ids[i], fields[i], kinds[i], ETextureFormat::RGBA8_UNorm);
        // The first source that fails ends the parse, and its result is returned.
        if (result != EAssetResult::Success) return result;
    }
    return EAssetResult::Success;
}

EAssetResult get_ready_texture(AssetId id, TextureAsset** out, const char* kind) {
    AssetDB* db = AssetDB::instance();
    if (!db || !out) return EAssetResult::InvalidData;
    const AssetRecord& record = db->get_record(id);
    // Only a texture record holds a TextureAsset: an id of another type is no
    // source, whatever its payload.
    TextureAsset* texture = record.type == EAssetType::Texture &&
                                    (record.status == EAssetStatus::Ready || record.status == EAssetStatus::Complete)
                                ? texture_of(record)
                                : nullptr;
    if (!texture) {
        KIV_LOG_WARNING(kTag, "%s source texture not ready: %s", kind, decode_asset_id(id).name.c_str());
        return EAssetResult::InvalidData;
    }
    *out = texture;
    return EAssetResult::Success;
}

EAssetResult fetch_arm_source(AssetId id, TextureAsset** out, const char* kind, ETextureFormat expected) {
    TextureAsset* texture = nullptr;
    const EAssetResult result = get_ready_texture(id, &texture, kind);
    if (result != EAssetResult::Success) return result;
    // A ready texture of another format is refused with InvalidData rather than converted.
    if (texture->format != expected) {
        KIV_LOG_WARNING(kTag, "%s source texture is not in the expected format: %s", kind,
                        decode_asset_id(id).name.c_str());
        return EAssetResult::InvalidData;
    }
    *out = texture;
    return EAssetResult::Success;
}

EAssetResult combine_arm_textures(const ArmCombinData* data, TextureAsset* out) {
    if (!data) {
        report_assertion("NULL ArmCombinData pointer");
        return EAssetResult::InvalidData;
    }
    if (!out) return EAssetResult::InvalidData;
    const TextureAsset* sources[3] = {data->ao, data->roughness, data->metalness};
    const char* messages[3] = {"AO texture is not in RGBA8 format", "Roughness texture is not in RGBA8 format",
                               "Metalness texture is not in RGBA8 format"};
    // The output takes the largest width and the largest height among the sources, and is at least
    // 1 × 1. Example: 512×256 and 256×1024 sources give 512×1024.
    u32 W = 1, H = 1;
    for (u32 i = 0; i < 3; ++i) {
        if (!sources[i]) continue;
        if (sources[i]->format != ETextureFormat::RGBA8_UNorm) report_assertion(messages[i]);
        if (sources[i]->width > W) W = sources[i]->width;
        if (sources[i]->height > H) H = sources[i]->height;
    }
    const u64 bytes = u64(W) * H * 4u;
    // The pixel buffer is sized by a u32, so 4 bytes per texel must stay below 4 GiB.
    if (bytes > 0xFFFFFFFFull) {
        KIV_LOG_ERROR(kTag, "ARM texture of %u x %u texels is too large.", W, H);
        return EAssetResult::InvalidData;
    }
    if (!out->pixels.resize_uninitialized(u32(bytes))) return EAssetResult::OutOfMemory;
    out->format = ETextureFormat::RGBA8_UNorm;
    out->dimension = ETextureDimension::Tex2D;
    out->width = W;
    out->height = H;
    out->depth = 1;
    out->mipCount = 1;

    struct Channel {
        const u8* texels;
        u32 w, h;
    };
    Channel channels[3];
    for (u32 i = 0; i < 3; ++i) {
        // Source i supplies output channel i: AO goes to red, roughness to green and metalness to
        // blue.
        channels[i].texels = source_texels(sources[i]);
        channels[i].w = sources[i] ? sources[i]->width : 0;
        channels[i].h = sources[i] ? sources[i]->height : 0;
    }
    const u8 blueFallback = data->metalDefault ? 255 : 0;
    u8* pixels = out->pixels.data();
    // The row index is signed for the OpenMP loop. Each row writes its own slice of the output, so
    // no two threads write the same bytes.
    const i64 rows = i64(H);
#pragma omp parallel for schedule(static) if (u64(W) * H >= kParallelTexels)
    for (i64 row = 0; row < rows; ++row) {
        const u32 y = u32(row);
        u8* dst = pixels + u64(y) * W * 4u;
        for (u32 x = 0; x < W; ++x, dst += 4) {
            dst[0] = read_scaled_channel(channels[0].texels, channels[0].w, channels[0].h, x, y, W, H, 0, 255, 4);
            dst[1] = read_scaled_channel(channels[1].texels, channels[1].w, channels[1].h, x, y, W, H, 1, 255, 4);
            dst[2] = read_scaled_channel(channels[2].texels, channels[2].w, channels[2].h, x, y, W, H, 2,
                                         blueFallback, 4);
            // Alpha is always fully opaque.
            dst[3] = 255;
        }
    }
    return EAssetResult::Success;
}
