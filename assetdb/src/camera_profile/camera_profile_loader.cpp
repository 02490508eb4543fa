// The lut and camera_profile asset types.
#include "assetdb/camera_profile_loader.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "asset_model/asset_strings.h"
#include "asset_model/camera_profile_asset.h"
#include "asset_model/camera_profile_json.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/asset_system.h"
#include "assetdb/lens_distortion.h"
#include "assetdb/lut_file.h"
#include "assetdb/scene_loader.h"
#include "assetdb/texture_asset.h"
#include "assetdb/texture_loader.h"
#include "core/file_utils.h"
#include "core/log.h"
#include "core/string_cache.h"
#include "scratch_memory.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// Accepts digits and dots only. For example, "1.777" passes, while "" and "16x9" fail; more than
// one dot is not rejected.
bool is_aspect_suffix(const char* text) {
    if (!text || text[0] == 0) return false;
    for (const char* c = text; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || *c == '.')) return false;
    return true;
}

// The aspect ratio a profile was acquired with: its flags read as a float.
f32 aspect_of(const AssetRecord& record) {
    f32 aspect = 0.0f;
    // The bits of the flags are copied into a float; memcpy avoids reading the integer through a
    // float pointer.
    std::memcpy(&aspect, &record.flags, sizeof(aspect));
    return aspect;
}

// Fills "camera_disto_lut:<id>" again from the Ready profile that made it.
bool refill_distortion_table(AssetId owner, TextureAsset& texture) {
    // Registered as the filler for "camera_disto_lut:" textures. It succeeds only when the owner
    // is a camera profile whose buffer has exactly the size of a parsed CameraProfileAsset, which
    // holds only after load_camera_profile has run.
    AssetDB* db = AssetDB::instance();
    if (!db) return false;
    const AssetRecord& record = db->get_record(owner);
    if (record.type != EAssetType::CameraProfile || record.buffer.size != sizeof(CameraProfileAsset)) return false;
    const CameraProfileAsset& profile = *reinterpret_cast<const CameraProfileAsset*>(record.buffer.data);
    LensDistortion distortion;
    distortion.k1 = profile.lens.distortion.k1;
    distortion.k2 = profile.lens.distortion.k2;
    distortion.k3 = profile.lens.distortion.k3;
    // The table is rebuilt with the aspect the profile was acquired with and its vertical field of
    // view, the same inputs load_camera_profile uses.
    distortion.build_lut(aspect_of(record), profile.lens.optical.fovY, texture);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// LUTs

void register_lut_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::LUT, "load_lut", load_lut);
    // The release hook destroys the TextureAsset that load_lut stores in the buffer.
    db->type_info(EAssetType::LUT).release = release_lut_asset;
}

namespace {

// The largest side of a 3D texture on the device the asset system works for.
u32 max_3d_texture_side() { return asset_device_limits().maxImageDimension3D; }

}  // namespace

EAssetResult load_lut(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();
    // From here on, every failure path calls lut_file_free before returning.
    LutFile* file = lut_file_load(uri, allocator);
    if (!file) {
        KIV_LOG_ERROR(kTag, "Failed to load LUT from file: %s", uri);
        return EAssetResult::InvalidData;
    }
    if (file->tables.empty()) {
        KIV_LOG_ERROR(kTag, "LUT file contains no entries: %s", uri);
        lut_file_free(file);
        return EAssetResult::InvalidData;
    }
    // Only the first table in the file is used; any others are ignored.
    const LutTable& table = file->tables.mData[0];
    if (table.dimension != 3) {
        KIV_LOG_ERROR(kTag, "Only 3D LUTs are supported (got %dD): %s", int(table.dimension), uri);
        lut_file_free(file);
        return EAssetResult::InvalidData;
    }
    if (table.channels != 3) {
        KIV_LOG_ERROR(kTag, "Only 3-channel LUTs are supported (got %d channels): %s", int(table.channels), uri);
        lut_file_free(file);
        return EAssetResult::InvalidData;
    }
    // Both data types a file may store arrive as 32-bit floats.
    if (table.dataType != ELutDataType::Float32 && table.dataType != ELutDataType::Float16) {
        KIV_LOG_ERROR(kTag, "Only Float32 LUTs are supported: %s", uri);
        lut_file_free(file);
        return EAssetResult::InvalidData;
    }

    // A table no 3D texture of the device could hold is refused here, where
    // the file is known, rather than when the GPU image cannot be made.
    const u32 largestSide = max_3d_texture_side();
    if (table.size[0] > largestSide || table.size[1] > largestSide || table.size[2] > largestSide) {
        KIV_LOG_ERROR(kTag, "LUT %s is %u x %u x %u texels; the device takes 3D textures of at most %u a side.", uri,
                      table.size[0], table.size[1], table.size[2], largestSide);
        lut_file_free(file);
        return EAssetResult::InvalidData;
    }

    // The reader gives exactly size x size x size entries of three floats.
    const u64 texels = u64(table.size[0]) * table.size[1] * table.size[2];
    const u64 pixelBytes = texels * 16;
    // The record's size field is 32 bits, so the pixels plus the TextureAsset header must fit in
    // it.
    if (texels * 3 != table.data.size() || pixelBytes + sizeof(TextureAsset) > 0xFFFFFFFFull) {
        KIV_LOG_ERROR(kTag, "Failed to load LUT from file: %s", uri);
        lut_file_free(file);
        return EAssetResult::InvalidData;
    }
    TextureAsset* texture = TextureAsset::create(&allocator);
    if (!texture || !texture->pixels.resize_uninitialized(u32(pixelBytes))) {
        if (texture) texture->destroy();
        lut_file_free(file);
        KIV_LOG_ERROR(kTag, "Failed to allocate the LUT texture for: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    texture->format = ETextureFormat::RGBA32_Float;
    texture->dimension = ETextureDimension::Tex3D;
    texture->width = table.size[0];
    texture->height = table.size[1];
    texture->depth = table.size[2];
    texture->mipCount = 1;
    f32* texel = reinterpret_cast<f32*>(texture->pixels.data());
    const f32* entry = table.data.data();
    // The RGB values are copied as they are, and alpha is set to 1 to fill the fourth channel.
    for (u64 i = 0; i < texels; ++i) {
        texel[4 * i + 0] = entry[3 * i + 0];
        texel[4 * i + 1] = entry[3 * i + 1];
        texel[4 * i + 2] = entry[3 * i + 2];
        texel[4 * i + 3] = 1.0f;
    }
    lut_file_free(file);
    // The buffer holds a TextureAsset pointer, and its size counts the header plus the pixels.
    record->buffer.data = reinterpret_cast<u8*>(texture);
    record->buffer.size = u32(pixelBytes + sizeof(TextureAsset));
    return EAssetResult::Success;
}

EAssetResult release_lut_asset(const char*, AssetRecord* record) {
    if (record->buffer.data) reinterpret_cast<TextureAsset*>(record->buffer.data)->destroy();
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

// ---------------------------------------------------------------------------
// Camera profiles

void register_camera_profile_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    // The stages are registered in this order: read_camera_profile leaves the raw file bytes in
    // the buffer, and load_camera_profile expects to find them there.
    db->register_stage(EAssetType::CameraProfile, "read_camera_profile", read_camera_profile);
    db->register_stage(EAssetType::CameraProfile, "load_camera_profile", load_camera_profile);
    db->type_info(EAssetType::CameraProfile).release = release_camera_profile_asset;
    // Lets the database refill empty textures whose names start with this prefix from the profile
    // that owns them.
    register_empty_texture_filler("camera_disto_lut:", refill_distortion_table);
}

// Strips a trailing ":<aspect>". For example, "cam.json:1.777" gives "cam.json", while
// "C:/x/cam.json" is kept whole because the text after its last colon is not an aspect.
void camera_profile_file_path(const char* uri, String& out) {
    const char* text = uri ? uri : "";
    const char* colon = std::strrchr(text, ':');
    if (colon && is_aspect_suffix(colon + 1))
        out.assign(text, u32(colon - text));
    else
        out.assign(text);
}

// An absolute LUT path is used as it is. A relative one is appended to the profile's directory
// from scene_directory, with a '/' added between them when needed.
void camera_profile_lut_path(const char* profileUri, const char* lutText, String& out) {
    const char* text = lutText ? lutText : "";
    if (is_absolute_scene_path(text)) {
        out.assign(text);
        return;
    }
    scene_directory(profileUri, out);
    const u32 length = out.length();
    if (length == 0 || (out.c_str()[length - 1] != '/' && out.c_str()[length - 1] != '\\')) out.append('/');
    out.append(text);
}

EAssetResult read_camera_profile(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    ScratchMemory scratch(db->allocator());
    String path(scratch.allocator());
    // The uri may carry an aspect suffix, so the real file path is worked out in scratch memory
    // first.
    camera_profile_file_path(uri, path);
    const FileResult file = read_file(path.c_str(), record->buffer, db->allocator());
    const EAssetResult result = asset_result_from_file_error(file);
    if (result != EAssetResult::Success)
        KIV_LOG_ERROR(kTag, "Failed to read camera profile file: %s (%s)", path.c_str(), asset_result_to_string(result));
    return result;
}

EAssetResult load_camera_profile(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();
    if (!record->buffer.data || record->buffer.size == 0) {
        KIV_LOG_ERROR(kTag, "No file content buffer for camera profile: %s", uri);
        return EAssetResult::InvalidData;
    }
    // The file bytes are ours from here on: they go on every path, and a
    // profile that fails leaves an empty buffer behind.
    const AssetBlob bytes = record->buffer;
    record->buffer = AssetBlob{};
    CameraProfileAsset* profile = allocator_new<CameraProfileAsset>(&allocator);
    if (!profile) {
        allocator.deallocate(bytes.data);
        KIV_LOG_ERROR(kTag, "Failed to allocate the camera profile for: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    const bool parsed = parse_camera_profile_json(reinterpret_cast<const char*>(bytes.data), bytes.size, *profile, uri);
    // The raw bytes are freed right after parsing, whether or not parsing succeeded.
    allocator.deallocate(bytes.data);
    if (!parsed) {
        allocator_delete(&allocator, profile);
        KIV_LOG_ERROR(kTag, "Camera file was not valid: %s", uri);
        return EAssetResult::InvalidData;
    }

    // After parsing, lutURI holds a string-cache handle to the path text. Here it is replaced by
    // the id of the acquired LUT asset.
    if (profile->colorManagement.lutURI != 0) {
        ScratchMemory scratch(allocator);
        String lutPath(scratch.allocator());
        camera_profile_lut_path(uri, string_cache_lookup(profile->colorManagement.lutURI), lutPath);
        // The handle becomes an asset id (0 when none can be made): a string
        // handle must never be read as an id.
        profile->colorManagement.lutURI = db->acquire(lutPath.c_str(), EAssetType::LUT, kNoVariant, AssetBlob{}, 0, true);
    }

    // A distortion table is built only for non-identity coefficients and a positive, finite
    // aspect; otherwise lutAssetId stays 0.
    const f32 aspect = aspect_of(*record);
    LensDistortion distortion;
    distortion.k1 = profile->lens.distortion.k1;
    distortion.k2 = profile->lens.distortion.k2;
    distortion.k3 = profile->lens.distortion.k3;
    profile->lens.distortion.lutAssetId = 0;
    if (!distortion.is_identity() && aspect > 0.0f && std::isfinite(aspect)) {
        // The name is the prefix plus 16 hex digits, 34 characters with the terminator, which fits
        // in 48. The id is made from the full uri, aspect suffix included, so each aspect gets its
        // own table.
        char name[48];
        std::snprintf(name, sizeof(name), "camera_disto_lut:%016" PRIX64,
                      make_asset_id(uri, EAssetType::CameraProfile, kNoVariant));
        const AssetId table = db->acquire(name, EAssetType::Texture, kNoVariant, AssetBlob{}, TextureFlags::Empty, true);
        TextureAsset* texture = nullptr;
        // The texture is filled only if it was created and is Ready.
        if (table != 0 && db->get_record(table).status == EAssetStatus::Ready)
            texture = static_cast<TextureAsset*>(db->get_payload(table));
        if (texture) {
            distortion.build_lut(aspect, profile->lens.optical.fovY, *texture);
            // build_lut sizes the pixels, so the recorded payload size is updated to the pixels
            // plus the header.
            db->set_payload_size(table, u32(texture->pixels.size() + sizeof(TextureAsset)));
            profile->lens.distortion.lutAssetId = table;
        } else {
            KIV_LOG_ERROR(kTag, "Failed to create the lens distortion table for camera profile: %s", uri);
        }
    }

    record->buffer.data = reinterpret_cast<u8*>(profile);
    record->buffer.size = u32(sizeof(CameraProfileAsset));
    return EAssetResult::Success;
}

EAssetResult release_camera_profile_asset(const char*, AssetRecord* record) {
    // Records that are neither Ready nor Complete are left untouched and reported as released.
    if (record->status != EAssetStatus::Ready && record->status != EAssetStatus::Complete) return EAssetResult::Success;
    // The size check tells a parsed profile apart from other bytes. A mismatch is asserted, but
    // any buffer present is still freed.
    if (!record->buffer.data || record->buffer.size != sizeof(CameraProfileAsset))
        report_assertion("Incorrect buffer for camera profile file");
    AssetDB* db = AssetDB::instance();
    if (db && record->buffer.data) db->allocator().deallocate(record->buffer.data);
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}
