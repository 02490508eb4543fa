// The texture asset type: its stages, its cache conversion and its source stamp.
#include "assetdb/texture_loader.h"

#include <cstring>

#include "asset_model/asset_strings.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/asset_system.h"
#include "assetdb/importer_entry_points.h"
#include "assetdb/texture_processor.h"
#include "core/file_utils.h"
#include "core/log.h"
#include "core/string.h"
#include "scratch_memory.h"
#include "texture_records.h"

namespace {

// Log tag used by every message in this file.
constexpr const char* kTag = "ASSETDB";

// The file bytes of a record go back to the database's allocator unless an
// importer gave them from memory (they are its own).
void free_file_bytes(Allocator& allocator, AssetRecord* record) {
    if (!(record->flags & TextureFlags::FromMemory)) allocator.deallocate(record->buffer.data);
    // The buffer is cleared in both cases, so no later stage sees the pointer.
    record->buffer = AssetBlob{};
}

struct EmptyTextureFillerEntry {
    const char* prefix;
    EmptyTextureFiller filler;
};
constexpr u32 kMaxEmptyTextureFillers = 8;
// A slot with a null prefix is free. The prefix is kept by pointer, not copied, so its string must
// outlive the registration.
EmptyTextureFillerEntry gEmptyTextureFillers[kMaxEmptyTextureFillers] = {};

// Fills an empty texture that is loaded again after its asset filled it: the
// name "<prefix><16 hexadecimal digits>" names the asset, which must be Ready
// (while it is still loading, it fills the texture itself).
void refill_empty_texture(const char* uri, TextureAsset& texture) {
    AssetDB* db = AssetDB::instance();
    for (const EmptyTextureFillerEntry& entry : gEmptyTextureFillers) {
        if (!entry.prefix) continue;
        const size_t length = std::strlen(entry.prefix);
        // A match needs the prefix and exactly 16 more characters: a 5-character prefix needs a
        // 21-character uri.
        if (std::strncmp(uri, entry.prefix, length) != 0 || std::strlen(uri) != length + 16) continue;
        const AssetId owner = parse_hex_u64(std::string_view(uri + length, 16));
        const EAssetStatus status = db ? db->get_record(owner).status : EAssetStatus::Empty;
        // The first matching prefix ends the search, whether or not the texture gets filled.
        if (owner == 0 || (status != EAssetStatus::Ready && status != EAssetStatus::Complete)) return;
        if (!entry.filler(owner, texture))
            KIV_LOG_WARNING(kTag, "The texture %s could not be filled again; it stays empty.", uri);
        return;
    }
}

}  // namespace

const char* image_failure_text(int result) {
    // Only this result asks the importer for a detailed reason. Any other result, a missing hook
    // or a null text falls back to the generic result string.
    constexpr int kDecodeFailed = 4;
    if (result == kDecodeFailed) {
        const ImageFailureReasonFn reason = importer_entry_points().image_failure_reason;
        const char* text = reason ? reason() : nullptr;
        if (text) return text;
    }
    return asset_result_to_string(EAssetResult(result));
}

void register_empty_texture_filler(const char* prefix, EmptyTextureFiller filler) {
    // Registering a prefix again, compared by content, replaces its filler in place, so repeats do
    // not use up slots.
    for (EmptyTextureFillerEntry& entry : gEmptyTextureFillers)
        if (entry.prefix && std::strcmp(entry.prefix, prefix) == 0) {
            entry.filler = filler;
            return;
        }
    for (EmptyTextureFillerEntry& entry : gEmptyTextureFillers)
        if (!entry.prefix) {
            entry = {prefix, filler};
            return;
        }
    // Reached when all eight slots hold other prefixes; the filler is dropped.
    report_assertion("Texture loader: Too many empty-texture fillers.");
}

void register_texture_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    // load_texture expects the buffer that read_texture leaves, and mip_generation expects the
    // texture that load_texture leaves.
    db->register_stage(EAssetType::Texture, "read_texture", read_texture);
    db->register_stage(EAssetType::Texture, "load_texture", load_texture);
    db->register_stage(EAssetType::Texture, "mip_generation", mip_generation);
    AssetTypeInfo& info = db->type_info(EAssetType::Texture);
    info.deserialize = deserialize_texture_asset;
    info.serialize = serialize_texture_asset;
    info.release = release_texture_asset;
    info.source_stamp = texture_source_stamp;
}

EAssetResult read_texture(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();

    // An ARM reference reads no file. A zeroed ArmCombinData is parsed from the uri and stored
    // with its exact size, so load_texture can tell it apart from file bytes.
    if (record->flags & TextureFlags::ArmReference) {
        void* block = allocator.allocate(sizeof(ArmCombinData), alignof(ArmCombinData));
        if (!block) return EAssetResult::OutOfMemory;
        std::memset(block, 0, sizeof(ArmCombinData));
        ArmCombinData* data = static_cast<ArmCombinData*>(block);
        const EAssetResult result = parse_arm_texture_reference(uri, data);
        if (result != EAssetResult::Success) {
            allocator.deallocate(block);
            return result;
        }
        record->buffer = AssetBlob{u32(sizeof(ArmCombinData)), static_cast<u8*>(block)};
        record->format = EFileFormat::Unknown;
        return EAssetResult::Success;
    }
    // Memory and empty textures have nothing to read, so their buffer is left as it is.
    if (record->flags & (TextureFlags::FromMemory | TextureFlags::Empty)) return EAssetResult::Success;

    // read_file allocates the bytes from the database allocator, which is why free_file_bytes
    // returns them there.
    const EAssetResult result = asset_result_from_file_error(read_file(uri, record->buffer, allocator));
    if (result != EAssetResult::Success)
        KIV_LOG_ERROR(kTag, "Failed to read texture file: %s (%s)", uri, asset_result_to_string(result));
    return result;
}

EAssetResult load_texture(const char* uri, AssetRecord* record, u32 typeFlags, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();
    const bool arm = (record->flags & TextureFlags::ArmReference) != 0;
    // What the read stage left: the ARM sources, or the file bytes.
    ArmCombinData* armData = arm && record->buffer.size == sizeof(ArmCombinData)
                                 ? reinterpret_cast<ArmCombinData*>(record->buffer.data)
                                 : nullptr;

    // The texture is created before the source data is released, so even when that fails, each
    // path below still frees what read_texture left.
    TextureAsset* texture = TextureAsset::create(&allocator);
    if (!texture) {
        KIV_LOG_ERROR(kTag, "Failed to allocate TextureAsset for: %s", uri);
        if (arm) {
            allocator.deallocate(armData);
            record->buffer = AssetBlob{};
        } else if (!(record->flags & TextureFlags::Empty)) {
            free_file_bytes(allocator, record);
        }
        return EAssetResult::OutOfMemory;
    }

    EAssetResult result;
    if (arm) {
        result = combine_arm_textures(armData, texture);
        allocator.deallocate(armData);
        record->buffer = AssetBlob{};
    } else if (record->flags & TextureFlags::Empty) {
        refill_empty_texture(uri, *texture);
        record->buffer = texture_blob(texture);
        return EAssetResult::Success;
    } else {
        const LoadImageFromMemoryFn loadImage = importer_entry_points().load_image_from_memory;
        if (!loadImage) {
            KIV_LOG_ERROR(kTag, "No image loader is available for texture: %s", uri);
            result = EAssetResult::InvalidData;
        } else {
            // sRGB can be asked for by the record's flags or by the type flags.
            const bool srgb = ((record->flags | typeFlags) & TextureFlags::Srgb) != 0;
            const int loaded = loadImage(record->format, record->buffer.data, record->buffer.size, srgb, texture,
                                         &allocator);
            // The loader's int result is read as an EAssetResult, with 0 meaning success.
            result = EAssetResult(loaded);
            if (loaded != 0) KIV_LOG_ERROR(kTag, "Failed to load texture: %s - %s", uri, image_failure_text(loaded));
        }
        // The file bytes are released whether the load succeeded or not.
        free_file_bytes(allocator, record);
    }

    if (result != EAssetResult::Success) {
        texture->destroy();
        return result;
    }
    // From here on the buffer holds the texture, which later stages reach through texture_of.
    record->buffer = texture_blob(texture);
    return EAssetResult::Success;
}

EAssetResult mip_generation(const char* uri, AssetRecord* record, u32 typeFlags, u32) {
    // Mips are built only when either flag set asks for them and neither NoMips nor Empty is set
    // on the record.
    if (!((typeFlags | record->flags) & TextureFlags::GenerateMips)) return EAssetResult::Success;
    if (record->flags & (TextureFlags::NoMips | TextureFlags::Empty)) return EAssetResult::Success;
    TextureAsset* texture = texture_of(*record);
    if (!texture) {
        KIV_LOG_WARNING(kTag, "Failed to allocate TextureAsset for: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    // An existing chain of two or more levels is kept as it is.
    if (texture->mipCount >= 2) return EAssetResult::Success;
    // The chain is the texture processor's, although it needs none of its GPU objects.
    TextureProcessor* processor = get_texture_processor();
    if (processor ? processor->generate_mips(texture) : generate_texture_mips(*texture))
        record->buffer.size = texture_blob(texture).size;
    else
        KIV_LOG_WARNING(kTag, "Mip generation failed for TextureAsset: %s", uri);
    return EAssetResult::Success;
}

EAssetResult serialize_texture_asset(const char*, AssetRecord* record) {
    // An empty texture is filled after its load by the asset that made it: its
    // bytes are never the cache's (the payload stays in place, nothing to store).
    if (record->flags & TextureFlags::Empty) return EAssetResult::Success;
    AssetDB* db = AssetDB::instance();
    const TextureAsset* texture = texture_of(*record);
    if (!db || !texture) return EAssetResult::InvalidData;
    const u64 size = texture->serialized_size();
    // AssetBlob sizes are u32, so a larger texture cannot be stored.
    if (size > 0xFFFFFFFFull) return EAssetResult::InvalidData;
    u8* bytes = static_cast<u8*>(db->allocator().allocate(size, 8));
    record->buffer = AssetBlob{u32(size), bytes};
    if (!bytes) return EAssetResult::OutOfMemory;
    BinarySerializer serializer(record->buffer);
    u32 offset = 0;
    // On failure the bytes are freed and the buffer is cleared, so the database never sees a
    // partly written blob.
    if (!texture->serialize(serializer, offset)) {
        db->allocator().deallocate(bytes);
        record->buffer = AssetBlob{};
        return EAssetResult::InvalidData;
    }
    return EAssetResult::Success;
}

EAssetResult deserialize_texture_asset(const char* uri, AssetRecord* record) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();
    // The cached bytes are ours on every path; the buffer never keeps a freed
    // block, so the database has nothing left to free when this fails.
    const AssetBlob cached = record->buffer;
    record->buffer = AssetBlob{};
    TextureAsset* texture = TextureAsset::create(&allocator);
    if (!texture) {
        allocator.deallocate(cached.data);
        return EAssetResult::OutOfMemory;
    }
    const BinarySerializer serializer(cached);
    u32 offset = 0;
    bool ok = texture->deserialize(serializer, offset);
    // A cache entry whose pixels are shorter than its level-0 size is rejected.
    if (ok && !texture_holds_level0(*texture)) {
        KIV_LOG_WARNING(kTag, "Cached texture holds fewer texels than it describes: %s", uri);
        ok = false;
    }
    // The cached bytes are freed before the result check, so both paths release them.
    allocator.deallocate(cached.data);
    if (!ok) {
        texture->destroy();
        return EAssetResult::InvalidData;
    }
    record->buffer = texture_blob(texture);
    return EAssetResult::Success;
}

EAssetResult release_texture_asset(const char*, AssetRecord* record) {
    // Records in any other status are left alone.
    if (record->status != EAssetStatus::Ready && record->status != EAssetStatus::Complete)
        return EAssetResult::Success;
    if (TextureAsset* texture = texture_of(*record)) {
        texture->destroy();
        record->buffer = AssetBlob{};
    }
    return EAssetResult::Success;
}

u64 texture_source_stamp(const char* uri, EAssetType, u32 flags) {
    // An empty texture has no source (even should a file bear its name).
    if (!uri || (flags & TextureFlags::Empty)) return 0;
    if (flags & TextureFlags::FromMemory) {
        // A memory texture named "<container>_embed_..." takes the write time of its container
        // file, which is the uri up to the first "_embed_". Without that marker the stamp is 0.
        const char* embed = std::strstr(uri, "_embed_");
        if (!embed) return 0;
        AssetDB* db = AssetDB::instance();
        if (!db) return 0;
        ScratchMemory scratch(db->allocator());
        const String container(scratch.allocator(), uri, u32(embed - uri));
        return file_last_write_time(container.c_str());
    }
    if (!(flags & TextureFlags::ArmReference)) return file_last_write_time(uri);

    // An ARM reference gives up to three source ids, and zero ids are skipped. The stamp is the
    // newest write time among the source files, so changing any one of them changes it.
    AssetId ids[3];
    if (!arm_reference_ids(uri, ids)) return 0;
    u64 newest = 0;
    for (AssetId id : ids) {
        if (id == 0) continue;
        const AssetKeyInfo key = decode_asset_id(id);
        const u64 stamp = file_last_write_time(key.name.c_str());
        if (stamp > newest) newest = stamp;
    }
    return newest;
}
