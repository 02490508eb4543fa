// The environment-map (ibl) asset type: file, decoded image, radiance map,
// then the sampling table, prefiltered map and spherical harmonics.
#include "assetdb/ibl_asset.h"

#include <cstdio>

#include "asset_model/asset_enums.h"
#include "asset_model/asset_strings.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/asset_system.h"
#include "assetdb/importer_entry_points.h"
#include "assetdb/texture_asset.h"
#include "assetdb/texture_convert.h"
#include "assetdb/texture_loader.h"
#include "assetdb/texture_pixels.h"
#include "assetdb/texture_processor.h"
#include "core/file_utils.h"
#include "core/log.h"
#include "textures/texture_records.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// The record's IblAsset, or null.
IblAsset* ibl_of(const AssetRecord& record) {
    if (!record.buffer.data || record.buffer.size < sizeof(IblAsset)) return nullptr;
    return reinterpret_cast<IblAsset*>(record.buffer.data);
}

// The texture payload of a Ready texture asset, or null.
TextureAsset* ready_texture(AssetDB& db, AssetId id) {
    const AssetRecord& record = db.get_record(id);
    if (record.type != EAssetType::Texture || record.status != EAssetStatus::Ready) return nullptr;
    return texture_of(record);
}

// The size the database reports for an ibl payload: the serialized sizes of
// both textures, the structure, and the sampling table.
u32 ibl_size(AssetDB& db, const IblAsset& ibl) {
    u64 size = sizeof(IblAsset) + ibl.cdf.size();
    for (AssetId id : {ibl.radiance, ibl.prefiltered})
        if (const TextureAsset* texture = ready_texture(db, id)) size += texture->serialized_size();
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(size);
}

// "ibl_rad:%016llX" or "ibl_pre:%016llX" of the ibl asset's id, acquired as an
// empty texture (a dependency of the ibl asset being loaded).
AssetId acquire_ibl_texture(AssetDB& db, const char* format, AssetId key) {
    char name[32];
    std::snprintf(name, sizeof(name), format, static_cast<unsigned long long>(key));
    return db.acquire(name, EAssetType::Texture, kNoVariant, AssetBlob{}, TextureFlags::Empty, true);
}

// The size at which a lat-long Radiance HDR image is read when it is wider
// than the radiance map this device allows: that map's side across, the
// height in proportion. False when the image is read whole.
bool reduced_env_size(EFileFormat format, u32 layout, const AssetBlob& bytes, uint2& file, uint2& reduced) {
    const ImporterEntryPoints& entries = importer_entry_points();
    const TextureProcessor* processor = get_texture_processor();
    if (format != EFileFormat::HDR || layout != u32(EEnvMapLayout::LongLat) || !processor || !processor->ready() ||
        !entries.radiance_hdr_size || !entries.load_radiance_hdr_resampled ||
        !entries.radiance_hdr_size(bytes.data, bytes.size, file.x, file.y))
        return false;
    const u32 side = radiance_map_size(file.x, processor->mLimits);
    if (side >= file.x) return false;
    const u64 height = (u64(file.y) * side + file.x / 2) / file.x;
    reduced = uint2(side, u32(height < 1 ? 1 : height > file.y ? file.y : height));
    return true;
}

// The decoded environment image of a file's bytes in a format the texture
// processor takes: 8-bit images as sRGB, HDR and EXR as they are, and any
// other format the decoder gives (a DDS file's block-compressed or narrow
// texels) converted. A lat-long HDR image wider than the radiance map the
// device allows is read row by row at that map's width (one line says so),
// so that even the largest (16384 x 8192) never has to be held whole. Null
// with the result when it cannot be had, after one line that says why.
TextureAsset* decode_env_image(const char* uri, EFileFormat format, u32 layout, const AssetBlob& bytes,
                               Allocator& allocator, EAssetResult& result) {
    const ImporterEntryPoints& entries = importer_entry_points();
    const LoadImageFromMemoryFn loadImage = entries.load_image_from_memory;
    TextureAsset* image = loadImage ? TextureAsset::create(&allocator) : nullptr;
    result = loadImage ? EAssetResult::OutOfMemory : EAssetResult::InvalidData;
    if (!image) return nullptr;
    uint2 file, reduced;
    int loaded;
    if (reduced_env_size(format, layout, bytes, file, reduced)) {
        KIV_LOG_WARNING(kTag,
                        "The environment map %s (%u x %u texels) is read at %u x %u texels: its radiance map is %u "
                        "texels per side, the largest this device allows.",
                        uri, file.x, file.y, reduced.x, reduced.y, reduced.x);
        loaded = entries.load_radiance_hdr_resampled(bytes.data, bytes.size, reduced.x, reduced.y, image);
    } else {
        loaded = loadImage(format, bytes.data, bytes.size, true, image, &allocator);
    }
    result = EAssetResult(loaded);
    if (loaded != 0) {
        KIV_LOG_ERROR(kTag, "Failed to load environment map: %s - %s", uri, image_failure_text(loaded));
        image->destroy();
        return nullptr;
    }
    if (texel_size(*image) == 0) {
        if (!texture_format_convertible(image->format)) {
            KIV_LOG_ERROR(kTag, "IBL images of texture format %u cannot be prepared: %s", u32(image->format), uri);
            result = EAssetResult::InvalidData;
        } else if (!convert_texture_format(*image, *image)) {
            KIV_LOG_ERROR(kTag, "The IBL image could not be converted to a format the processor takes: %s", uri);
            result = EAssetResult::InvalidData;
        }
        if (result != EAssetResult::Success) {
            image->destroy();
            return nullptr;
        }
    }
    return image;
}

// Gives the decoded image the shape of its layout: a column of six square
// faces becomes a cube. False for layouts the processor does not know.
bool shape_env_image(TextureAsset& image, u32 layout) {
    if (layout == u32(EEnvMapLayout::LongLat)) return true;
    if (layout != u32(EEnvMapLayout::Column)) return false;
    image.dimension = ETextureDimension::TexCube;
    image.height /= 6;
    image.depth = 6;
    // The faces are consecutive only in the column's first level (the pixels
    // hold the column's whole levels, not per-face chains), so the cube is
    // that level alone.
    image.mipCount = 1;
    return true;
}

// Tells the database what an ibl texture holds once it is filled.
void note_filled(AssetDB& db, AssetId id, TextureAsset& texture) { db.set_payload_size(id, texture_blob(&texture).size); }

// Fills "ibl_rad:<id>" again from the Ready ibl asset's file.
bool refill_radiance(AssetId owner, TextureAsset& out) {
    AssetDB* db = AssetDB::instance();
    TextureProcessor* processor = get_texture_processor();
    if (!db || !processor) return false;
    const AssetRecord record = db->get_record(owner);
    if (record.type != EAssetType::IBL) return false;
    const AssetKeyInfo key = decode_asset_id(owner);
    Allocator& allocator = db->allocator();
    AssetBlob bytes{};
    if (read_file(key.name.c_str(), bytes, allocator) != FileResult::Ok) return false;
    EAssetResult result;
    TextureAsset* image = decode_env_image(key.name.c_str(), record.format, record.flags, bytes, allocator, result);
    allocator.deallocate(bytes.data);
    if (!image) return false;
    const bool filled = shape_env_image(*image, record.flags) && processor->build_radiance_map(*image, out);
    image->destroy();
    return filled;
}

// Fills "ibl_pre:<id>" again from the Ready ibl asset's radiance map and
// sampling table (the radiance map is loaded again first when it was
// unloaded too).
bool refill_prefiltered(AssetId owner, TextureAsset& out) {
    AssetDB* db = AssetDB::instance();
    TextureProcessor* processor = get_texture_processor();
    if (!db || !processor || db->get_record(owner).type != EAssetType::IBL) return false;
    const IblAsset* ibl = ibl_of(db->get_record(owner));
    if (!ibl) return false;
    const AssetId radianceId = ibl->radiance;
    if (db->get_record(radianceId).status == EAssetStatus::Created) db->load(radianceId, 0);
    const TextureAsset* radiance = ready_texture(*db, radianceId);
    ibl = ibl_of(db->get_record(owner));
    return radiance && ibl && processor->convolve_env_map(*radiance, ibl->cdf, out);
}

}  // namespace

void register_ibl_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::IBL, "read_ibl", read_ibl);
    db->register_stage(EAssetType::IBL, "load_ibl", load_ibl);
    db->register_stage(EAssetType::IBL, "convert_ibl", convert_ibl);
    db->register_stage(EAssetType::IBL, "process_ibl", process_ibl);
    db->type_info(EAssetType::IBL).release = release_ibl_asset;
    register_empty_texture_filler("ibl_rad:", refill_radiance);
    register_empty_texture_filler("ibl_pre:", refill_prefiltered);
}

EAssetResult read_ibl(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    return asset_result_from_file_error(read_file(uri, record->buffer, db->allocator()));
}

EAssetResult load_ibl(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();
    // The file bytes are freed whatever the outcome: a failed record keeps no
    // buffer that anything would free later.
    const AssetBlob bytes = record->buffer;
    record->buffer = AssetBlob{};
    EAssetResult result;
    TextureAsset* image = decode_env_image(uri, record->format, record->flags, bytes, allocator, result);
    allocator.deallocate(bytes.data);
    if (!image) return result;
    record->buffer = texture_blob(image);
    return EAssetResult::Success;
}

EAssetResult convert_ibl(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    TextureAsset* image = texture_of(*record);
    if (!image) return EAssetResult::InvalidData;
    IblAsset* ibl = IblAsset::create(&db->allocator());
    if (!ibl) {
        image->destroy();
        record->buffer = AssetBlob{};
        return EAssetResult::OutOfMemory;
    }

    const AssetId key = make_asset_id(uri, EAssetType::IBL, kNoVariant);
    ibl->radiance = acquire_ibl_texture(*db, "ibl_rad:%016llX", key);
    ibl->prefiltered = acquire_ibl_texture(*db, "ibl_pre:%016llX", key);
    TextureAsset* radiance = ready_texture(*db, ibl->radiance);

    bool converted = false;
    TextureProcessor* processor = get_texture_processor();
    if (!shape_env_image(*image, record->flags)) {
        KIV_LOG_ERROR(kTag, "IBL conversion only supports longlat layout for now.");
    } else if (radiance && processor) {
        converted = processor->build_radiance_map(*image, *radiance);
        if (converted) note_filled(*db, ibl->radiance, *radiance);
    }
    image->destroy();

    if (!converted) {
        db->release(ibl->prefiltered, true);
        db->release(ibl->radiance, true);
        ibl->destroy();
        record->buffer = AssetBlob{};
        return EAssetResult::InvalidData;
    }
    record->buffer = AssetBlob{ibl_size(*db, *ibl), reinterpret_cast<u8*>(ibl)};
    return EAssetResult::Success;
}

EAssetResult process_ibl(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    IblAsset* ibl = ibl_of(*record);
    if (!ibl) return EAssetResult::InvalidData;
    const TextureAsset* radiance = ready_texture(*db, ibl->radiance);
    TextureAsset* prefiltered = ready_texture(*db, ibl->prefiltered);
    TextureProcessor* processor = get_texture_processor();

    const char* failure = nullptr;
    if (!processor || !radiance || !prefiltered || !processor->build_env_map_cdf(*radiance, ibl->cdf))
        failure = "IBL CDF generation failed for: %s";
    else if (!processor->convolve_env_map(*radiance, ibl->cdf, *prefiltered))
        failure = "IBL convolution failed for: %s";
    else if (!processor->project_env_map_sh(*radiance, ibl->cdf, ibl->sh))
        failure = "IBL diffuse SH projection failed for: %s";
    if (failure) {
        // The two textures stay dependencies of the asset and go with it.
        ibl->destroy();
        record->buffer = AssetBlob{};
        KIV_LOG_ERROR(kTag, failure, uri);
        return EAssetResult::InvalidData;
    }
    note_filled(*db, ibl->prefiltered, *prefiltered);
    record->buffer.size = ibl_size(*db, *ibl);
    return EAssetResult::Success;
}

EAssetResult release_ibl_asset(const char*, AssetRecord* record) {
    if (record->status != EAssetStatus::Ready && record->status != EAssetStatus::Complete) return EAssetResult::Success;
    if (IblAsset* ibl = ibl_of(*record)) {
        ibl->destroy();
        record->buffer = AssetBlob{};
    }
    return EAssetResult::Success;
}
