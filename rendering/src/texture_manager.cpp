// The texture manager: registration tables and the upload of a scene's
// textures, samplers and environment-map tables.
#include "rendering/texture_manager.h"

#include <cstring>

#include "assetdb/asset_db.h"
#include "assetdb/texture_asset.h"
#include "assetdb/texture_pixels.h"
#include "core/log.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_api.h"
#include "graphics/sampler_desc.h"
#include "rendering/render_resources.h"
#include "texture_manager_env_maps.h"

namespace {

constexpr const char* kTag = "TextureManager";

// The kind numbers follow the order of the tables array in upload (2D, 3D, cube). A loop index
// there can therefore be passed straight to upload_table and create_stand_in as the kind.
enum TextureKind : u32 { kKind2D = 0, kKind3D = 1, kKindCube = 2 };

bool is_loaded(const AssetRecord& record) {
    return record.status == EAssetStatus::Ready || record.status == EAssetStatus::Complete;
}

// The texture of a loaded record, or null.
const TextureAsset* texture_of(const AssetRecord& record) {
    if (!is_loaded(record) || !record.buffer.data) return nullptr;
    // The record's buffer is read directly as a TextureAsset. The pointer is only usable while the
    // asset stays loaded, and upload unloads every registered texture once all tables are on the
    // GPU.
    return reinterpret_cast<const TextureAsset*>(record.buffer.data);
}

void report_failed_texture(AssetId id) {
    KIV_LOG_ERROR(KIV_ASSERT_TAG, "Failed to load texture: %s", decode_asset_id(id).name.c_str());
}

// Stand-in for a texture that did not load: one white RGBA8 texel per layer.
// The 3D textures are colour look-up tables, whose stand-in is the 2 x 2 x 2
// identity table (a white one would turn the whole frame white).
constexpr u32 kStandInBytes = 4 * 8;

// Builds a temporary TextureAsset and uploads it through the same path as a loaded one. It returns
// null when the pixel array cannot grow or the upload gives no texture, and *gpu then tells a
// queue failure apart from a refused texture.
Texture* create_stand_in(Allocator* allocator, Device* device, CommandQueue* queue, CommandBuffer* cmd,
                         GraphicsBuffer* staging, u32 kind, EQueueResult* gpu) {
    TextureAsset texel(allocator);
    texel.format = ETextureFormat::RGBA8_UNorm;
    texel.dimension = kind == kKind3D ? ETextureDimension::Tex3D
                                      : (kind == kKindCube ? ETextureDimension::TexCube : ETextureDimension::Tex2D);
    texel.width = texel.height = texel.mipCount = 1;
    // A cube's six faces are stored as six depth layers of one white texel each.
    texel.depth = kind == kKindCube ? 6 : 1;
    if (kind == kKind3D) texel.width = texel.height = texel.depth = 2;
    const u32 count = texel.width * texel.height * texel.depth;
    Texture* texture = nullptr;
    // Every byte starts at 255, so alpha is opaque in every kind, and 2D and cube texels stay
    // white.
    if (texel.pixels.resize(4 * count, u8(255))) {
        // Bit 0 of the texel index is x, bit 1 is y and bit 2 is z. For example, i = 5 (binary
        // 101) gives red 255, green 0, blue 255: the corner x=1, y=0, z=1.
        if (kind == kKind3D)
            for (u32 i = 0; i < count; ++i)  // x, y, z of the corner into red, green, blue
                for (u32 channel = 0; channel < 3; ++channel)
                    texel.pixels[4 * i + channel] = (i >> channel) & 1u ? u8(255) : u8(0);
        texture = upload_texture_asset(device, queue, cmd, staging, texel, true, gpu);
    }
    // The CPU pixels are released on every path, whether or not a texture was made.
    texel.pixels.release();
    return texture;
}

}  // namespace

// Returns the id's index in registration order, and id 0 is never registered. A repeated id
// returns its first answer. That includes kInvalidIndex for an id refused over capacity, since the
// refusal is stored in indices without adding to ids. A failed push_back stores nothing, so a
// later add of that id tries again.
u32 TextureManager::Table::add(AssetId id, u32 capacity) {
    if (id == 0) return kInvalidIndex;
    if (const u32* known = indices.get(id)) return *known;
    const u32 index = ids.size();
    // Example: with capacity 3 and ids a, b, c already held, a fourth distinct id gets
    // kInvalidIndex. Every later add of it returns the same without growing ids.
    if (index >= capacity) {
        indices[id] = kInvalidIndex;
        return kInvalidIndex;
    }
    if (!ids.push_back(id)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Texture Manager: Out of memory for a registration.");
        return kInvalidIndex;
    }
    indices[id] = index;
    return index;
}

void TextureManager::Table::clear() {
    indices.clear();
    ids.clear();
}

TextureManager::TextureManager(Allocator* allocator)
    : mAllocator(allocator),
      mTextures2D(allocator),
      mTextures3D(allocator),
      mTexturesCube(allocator),
      mSamplers(allocator),
      mEnvMaps(allocator),
      mSamplerList(allocator),
      mTexture2DList(allocator),
      mTexture3DList(allocator),
      mTextureCubeList(allocator),
      mTexture2DMaxAlpha(allocator),
      mSamplerBorderAlpha(allocator) {}

// Only GPU objects are checked here. Registrations alone may be dropped without calling release.
TextureManager::~TextureManager() {
    if (mCdfBuffer || !mSamplerList.empty() || !mTexture2DList.empty() || !mTexture3DList.empty() ||
        !mTextureCubeList.empty())
        report_assertion("Texture Manager: Destroyed before release; its GPU objects are lost.");
}

void TextureManager::set_device(Device* device) {
    mDevice = device;
    // The device's bindless limit caps the texture and sampler tables. Without a device the cap is
    // kInvalidIndex.
    mCapacity = device ? gfx::device_limits(device).maxBindlessDescriptors : kInvalidIndex;
}

u32 TextureManager::add_texture(AssetId texture) { return mTextures2D.add(texture, mCapacity); }
u32 TextureManager::add_texture_3d(AssetId texture) { return mTextures3D.add(texture, mCapacity); }
u32 TextureManager::add_texture_cube(AssetId texture) { return mTexturesCube.add(texture, mCapacity); }
u32 TextureManager::add_sampler(AssetId sampler) {
    const u32 index = mSamplers.add(sampler, mCapacity);
    // A refused sampler leaves its users the scene's first one.
    return index == kInvalidIndex && sampler != 0 && !mSamplers.ids.empty() ? 0 : index;
}
// Environment maps are registered without the device's bindless capacity.
u32 TextureManager::add_env_map(AssetId ibl) { return mEnvMaps.add(ibl); }

// Forgets registrations only. GPU objects stay until release or the next upload.
void TextureManager::clear() {
    mTextures2D.clear();
    mTextures3D.clear();
    mTexturesCube.clear();
    mSamplers.clear();
    mEnvMaps.clear();
}

// Destroys every GPU object made by upload and empties the per-index lists and alpha tables. Null
// entries are skipped, and a second call finds the lists empty.
void TextureManager::release() {
    for (Vector<Texture*>* list : {&mTexture2DList, &mTexture3DList, &mTextureCubeList}) {
        for (Texture* texture : *list)
            if (texture) gfx::destroy_texture(texture);
        list->clear();
    }
    for (Sampler* sampler : mSamplerList)
        if (sampler) gfx::destroy_sampler(sampler);
    mSamplerList.clear();
    mTexture2DMaxAlpha.clear();
    mSamplerBorderAlpha.clear();
    if (mCdfBuffer) gfx::destroy_graphics_buffer(mCdfBuffer);
    mCdfBuffer = nullptr;
}

// Steps, in order: release the previous objects, report refusals, then load pending textures while
// finding the largest pixel block. Next it creates one upload buffer and uploads the 2D, 3D and
// cube tables and the environment tables, stopping at the first failure. Finally it unloads the
// CPU pixels and creates the samplers. With no asset database there is nothing to do.
EQueueResult TextureManager::upload(CommandQueue* queue, CommandBuffer* cmd) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EQueueResult::Success;
    if (!mDevice || !queue || !cmd) {
        report_assertion("Texture Manager: upload needs a device, a queue and a command buffer.");
        return EQueueResult::Success;
    }
    // GPU objects of an earlier upload are replaced, not leaked.
    release();
    report_refused();

    // Load what is still unloaded and find the largest pixel block.
    u64 largest = 0;
    const Table* tables[3] = {&mTextures2D, &mTextures3D, &mTexturesCube};
    for (u32 kind = 0; kind < 3; ++kind) {
        for (AssetId id : tables[kind]->ids) {
            AssetRecord record = db->get_record(id);
            // Only assets still in the Created status are loaded here. An asset in any other
            // unloaded status is reported as failed.
            if (record.status == EAssetStatus::Created) {
                db->load(id, record.flags);
                record = db->get_record(id);
            }
            const TextureAsset* texture = texture_of(record);
            if (!texture) {
                report_failed_texture(id);
                continue;
            }
            // A non-square cube texture is only logged; it is still uploaded.
            if (kind == kKindCube && texture->width != texture->height)
                KIV_LOG_ERROR(KIV_ASSERT_TAG, "Texture Cube: %s is not square.", decode_asset_id(id).name.c_str());
            if (texture->pixels.size() > largest) largest = texture->pixels.size();
        }
    }
    // All environment tables are copied in one block, so they need count * kEnvMapCdfBytes of
    // staging together. For example, three maps need three slots.
    const u64 envBytes = u64(mEnvMaps.ids.size()) * kEnvMapCdfBytes;
    u64 stagingSize = largest > envBytes ? largest : envBytes;
    const bool anyTexture = !mTextures2D.ids.empty() || !mTextures3D.ids.empty() || !mTexturesCube.ids.empty();
    if (anyTexture && stagingSize < kStandInBytes) stagingSize = kStandInBytes;
    // With nothing to upload, mCdfBuffer still gets a 1-byte buffer, as upload_env_maps gives it
    // when there are no maps.
    if (stagingSize == 0) {
        mCdfBuffer = gfx::create_graphics_buffer(mDevice, 1, 1, EGraphicsBufferType::Default, 0, nullptr);
        return EQueueResult::Success;
    }

    // Without the upload buffer (the device's memory, or the process's address
    // space for it, is short) no texture reaches the GPU, not even a stand-in:
    // the upload fails rather than leave indices that name no texture.
    GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, stagingSize, 4, EGraphicsBufferType::Upload, 0,
                                                          "Texture Manager Upload");
    // This is the result reported when the staging buffer cannot be created.
    EQueueResult result = EQueueResult::OutOfDeviceMemory;
    if (staging) {
        // Each stage runs only if every earlier one succeeded. Only the 2D table records
        // per-texture maximum alpha.
        result = upload_table(mTextures2D, kKind2D, mTexture2DList, queue, cmd, staging, &mTexture2DMaxAlpha);
        if (result == EQueueResult::Success)
            result = upload_table(mTextures3D, kKind3D, mTexture3DList, queue, cmd, staging, nullptr);
        if (result == EQueueResult::Success)
            result = upload_table(mTexturesCube, kKindCube, mTextureCubeList, queue, cmd, staging, nullptr);
        if (result == EQueueResult::Success) result = upload_env_maps(queue, cmd, staging);
        // The staging buffer is destroyed on success and on failure alike.
        gfx::destroy_graphics_buffer(staging);
    } else {
        report_assertion("Texture Manager: The upload buffer could not be created.");
    }
    if (result != EQueueResult::Success) {
        // The pixels stay with their assets: a later upload may still use them.
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Texture Manager: The scene's textures did not reach the GPU: %s.",
                      queue_result_text(result));
        return result;
    }

    // The pixels live on the GPU only from here on.
    for (const Table* table : tables)
        for (AssetId id : table->ids) db->unload(id, true);

    create_samplers();
    return EQueueResult::Success;
}

EQueueResult TextureManager::upload_table(const Table& table, u32 kind, Vector<Texture*>& list, CommandQueue* queue,
                                          CommandBuffer* cmd, GraphicsBuffer* staging, Vector<f32>* maxAlpha) {
    AssetDB* db = AssetDB::instance();
    if (!list.resize(table.ids.size())) {
        report_assertion("Texture Manager: Out of memory for a texture list.");
        return EQueueResult::Success;
    }
    // Without room for the alphas every texture counts as reaching 1.
    if (maxAlpha && !maxAlpha->resize(table.ids.size(), 1.0f)) maxAlpha->clear();
    for (u32 index = 0; index < table.ids.size(); ++index) {
        const AssetId id = table.ids[index];
        const TextureAsset* asset = texture_of(db->get_record(id));
        Texture* texture = nullptr;
        EQueueResult gpu = EQueueResult::Success;
        if (!asset) {
            report_failed_texture(id);
        } else {
            texture = upload_texture_asset(mDevice, queue, cmd, staging, *asset, true, &gpu);
            // The GPU cannot hold it (the graphics layer said why): the
            // texture is left out, as one that did not load is.
            if (!texture && gpu == EQueueResult::Success)
                KIV_LOG_ERROR(KIV_ASSERT_TAG, "Texture Manager: The texture %s did not reach the GPU; a stand-in "
                              "takes its place.", decode_asset_id(id).name.c_str());
        }
        if (texture && maxAlpha && index < maxAlpha->size()) (*maxAlpha)[index] = texture_max_alpha(*asset);
        if (!texture && gpu == EQueueResult::Success) {
            texture = create_stand_in(mAllocator, mDevice, queue, cmd, staging, kind, &gpu);
            // Without its stand-in the index would name no texture.
            if (!texture && gpu == EQueueResult::Success) gpu = EQueueResult::OutOfDeviceMemory;
        }
        list[index] = texture;
        if (gpu != EQueueResult::Success) return gpu;
    }
    return EQueueResult::Success;
}

// Packs each environment map's table into one host block, one kEnvMapCdfBytes slot per map in
// registration order. Slot i starts at i * kEnvMapCdfBytes. The block goes through staging into
// mCdfBuffer with a single submit.
EQueueResult TextureManager::upload_env_maps(CommandQueue* queue, CommandBuffer* cmd, GraphicsBuffer* staging) {
    const u32 count = mEnvMaps.ids.size();
    const u64 bytes = u64(count) * kEnvMapCdfBytes;
    mCdfBuffer = gfx::create_graphics_buffer(mDevice, count ? bytes : 1, 2, EGraphicsBufferType::Default, 0, nullptr);
    // With no maps, or when the buffer could not be created, nothing is copied and the result is
    // Success.
    if (count == 0 || !mCdfBuffer) return EQueueResult::Success;

    Vector<u8> tables(mAllocator);
    if (!tables.resize(u32(bytes))) {
        report_assertion("Texture Manager: Out of memory for the environment tables.");
        return EQueueResult::Success;
    }
    AssetDB* db = AssetDB::instance();
    for (u32 slot = 0; slot < count; ++slot) {
        db->get_payload(mEnvMaps.ids[slot]);  // reports an environment map that is not Ready
        const u8* cdf = nullptr;
        u32 size = 0;
        // A map with no table is skipped, and its slot keeps the contents that resize gave it.
        if (!env_map_cdf(mEnvMaps.ids[slot], &cdf, &size)) continue;
        if (size != kEnvMapCdfBytes) report_assertion("Texture Manager: The CDF has the wrong size.");
        // A short table leaves the rest of its slot zero.
        std::memcpy(tables.data() + u64(slot) * kEnvMapCdfBytes, cdf, size < kEnvMapCdfBytes ? size : kEnvMapCdfBytes);
    }
    // upload sized staging to at least count * kEnvMapCdfBytes, so the whole block fits.
    gfx::graphics_buffer_upload(staging, tables.data(), bytes, 0);
    // Because the buffer is reset first, this copy is the only command recorded for this submit.
    gfx::cmdb_reset(cmd);
    gfx::cmdb_copy_graphics_buffer(cmd, staging, 0, mCdfBuffer, 0, bytes);
    const EQueueResult result = gfx::submit_and_wait(queue, cmd);
    tables.release();
    return result;
}

// Logs one warning per table with a nonzero refused count. The total shown is the refused count
// plus the accepted ids. For example, 200 refused with 1000 held reads "200 of the scene's 1200".
void TextureManager::report_refused() const {
    const struct {
        const Table& table;
        const char* what;
        const char* instead;
    } lists[] = {
        {mTextures2D, "2D textures", "draws without them"},
        {mTextures3D, "3D textures", "draws without them"},
        {mTexturesCube, "cube textures", "draws without them"},
        {mSamplers, "samplers", "samples with the scene's first sampler"},
    };
    for (const auto& list : lists) {
        const u32 refused = list.table.refused();
        if (refused == 0) continue;
        KIV_LOG_WARNING(kTag,
                        "TextureManager: %u of the scene's %u %s are left out, as the device binds %u in one "
                        "array; what uses them %s.",
                        refused, refused + list.table.ids.size(), list.what, mCapacity, list.instead);
    }
}

// Creates one sampler per registered id, in index order, from the SamplerDesc bytes in its record.
// A default desc is used when the record is not loaded or is too small. Each sampler's border
// alpha is recorded alongside.
void TextureManager::create_samplers() {
    AssetDB* db = AssetDB::instance();
    if (!mSamplerList.resize(mSamplers.ids.size())) {
        report_assertion("Texture Manager: Out of memory for the sampler list.");
        return;
    }
    if (!mSamplerBorderAlpha.resize(mSamplers.ids.size(), 1.0f)) mSamplerBorderAlpha.clear();
    for (u32 index = 0; index < mSamplers.ids.size(); ++index) {
        const AssetRecord& record = db->get_record(mSamplers.ids[index]);
        SamplerDesc desc;  // the default sampler stands in for one that did not load
        if (!is_loaded(record)) report_assertion("Rendering Scene: Failed to load sampler.");
        else if (record.buffer.data && record.buffer.size >= sizeof(SamplerDesc))
            std::memcpy(static_cast<void*>(&desc), record.buffer.data, sizeof(SamplerDesc));
        mSamplerList[index] = gfx::create_sampler(mDevice, &desc);
        // A device without border colours of its own reads one of the
        // standard ones, opaque black among them.
        const u32 border = u32(EAddressMode::Border);
        // A border alpha of w above 1 keeps that value; anything else reads as 1. Only samplers
        // using Border addressing on U or V get it, and all others get 0. Example: a border of w =
        // 0 with addressU Border records 1.
        const f32 borderAlpha = desc.borderColor.w > 1.0f ? desc.borderColor.w : 1.0f;
        if (index < mSamplerBorderAlpha.size())
            mSamplerBorderAlpha[index] = desc.addressU == border || desc.addressV == border ? borderAlpha : 0.0f;
    }
}
