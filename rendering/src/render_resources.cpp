// The shared, scene-independent GPU objects of the passes.
#include "rendering/render_resources.h"

#include "assetdb/texture_asset.h"
#include "core/log.h"
#include "graphics/graphics_api.h"
#include "graphics/sampler_desc.h"
#include "rendering/shader_programs.h"

// Only stores the allocator and sets up the path string and noise tables; no GPU object exists
// until init.
RenderResources::RenderResources(Allocator* allocator)
    : mAllocator(allocator), mResourcesPath(allocator), mNoise(allocator) {}

// The destructor frees no GPU object; it only reports one still held, so release must run before
// destruction. The noise tables are not part of this check.
RenderResources::~RenderResources() {
    if (mGlobalConstants || mFGDTexture || mFGDSampler || mFGDProgram || mFGDAnisotropicTexture || mFGDAnisotropicProgram)
        report_assertion("RenderResources: Destroyed before release; its GPU objects are lost.");
    mResourcesPath.clear();
}

// Releasing first lets init run again without losing the earlier objects. A null or empty path
// leaves the stored path empty.
bool RenderResources::init(Device* device, const char* resourcesPath) {
    release();
    mDevice = device;
    mResourcesPath.clear();
    if (resourcesPath && resourcesPath[0]) mResourcesPath.assign(resourcesPath);

    // The noise tables are set up before the device check, and their result counts toward init's
    // own.
    bool ok = mNoise.init(device, mResourcesPath.c_str());
    if (!device) {
        report_assertion("RenderResources: No device for the render resources.");
        return false;
    }
    // A staged constant buffer of kGlobalConstantsBytes, which the passes bind as _GlobalCB.
    mGlobalConstants = gfx::create_constant_buffer(device, kGlobalConstantsBytes, EConstantBufferType::Staged);

    // Both FGD tables hold only this clear value until upload runs the two programs over them.
    const float4 clear{0.0f, 0.0f, 0.0f, 1.0f};
    mFGDTexture = gfx::create_texture(device, ETextureDimension::Tex2D, kFGDSize, kFGDSize, 1, 1, 1,
                                      ETextureFormat::RG16_Float, &clear, "FGD");
    mFGDAnisotropicTexture = gfx::create_texture(device, ETextureDimension::Tex2D, kFGDAnisotropicWidth,
                                                 kFGDAnisotropicHeight, 1, 1, 1, ETextureFormat::RG16_Float, &clear,
                                                 "FGD anisotropic");

    SamplerDesc sampler;
    sampler.filter = u32(EFilter::Linear);
    sampler.addressU = sampler.addressV = sampler.addressW = u32(EAddressMode::Clamp);
    sampler.borderColor = float4{0.0f, 0.0f, 0.0f, 1.0f};
    mFGDSampler = gfx::create_sampler(device, &sampler);

    mFGDProgram = create_compute_program(device, shader_slot::kPreIntegratedFGD);
    mFGDAnisotropicProgram = create_compute_program(device, shader_slot::kPreIntegratedFGDAnisotropic);
    // True only if the noise tables and all six objects exist. On a partial failure the objects
    // that were created stay held until release.
    return ok && mGlobalConstants && mFGDTexture && mFGDSampler && mFGDProgram && mFGDAnisotropicTexture &&
           mFGDAnisotropicProgram;
}

// Without a queue or command buffer, nothing is recorded and Success is returned. A failed noise
// upload returns before any FGD work. Otherwise each table whose program and texture exist is
// computed, and a missing one is reported without stopping the other.
EQueueResult RenderResources::upload(CommandQueue* queue, CommandBuffer* cmd) {
    if (!queue || !cmd) return EQueueResult::Success;
    const EQueueResult noise = mNoise.upload(queue, cmd);
    if (noise != EQueueResult::Success) return noise;
    const bool table = mFGDProgram && mFGDTexture;
    const bool anisotropic = mFGDAnisotropicProgram && mFGDAnisotropicTexture;
    if (!table)
        report_assertion("RenderResources: The FGD table cannot be computed without its program and texture.");
    if (!anisotropic)
        report_assertion(
            "RenderResources: The anisotropic FGD table cannot be computed without its program and texture.");
    if (!table && !anisotropic) return EQueueResult::Success;
    // The command buffer is reset here, so it must not carry commands the caller still wants
    // submitted.
    gfx::cmdb_reset(cmd);
    if (table) {
        gfx::cmdb_set_compute_shader_texture(cmd, mFGDProgram, kFGDBinding, mFGDTexture);
        // One group per kFGDGroupSize texels along each axis, by integer division.
        gfx::cmdb_dispatch(cmd, mFGDProgram, kFGDSize / kFGDGroupSize, kFGDSize / kFGDGroupSize, 1, true);
        gfx::cmdb_barrier_texture(cmd, mFGDTexture);
    }
    if (anisotropic) {
        gfx::cmdb_set_compute_shader_texture(cmd, mFGDAnisotropicProgram, kFGDBinding, mFGDAnisotropicTexture);
        gfx::cmdb_dispatch(cmd, mFGDAnisotropicProgram, kFGDAnisotropicWidth / kFGDGroupSize,
                           kFGDAnisotropicHeight / kFGDGroupSize, 1, true);
        gfx::cmdb_barrier_texture(cmd, mFGDAnisotropicTexture);
    }
    // Blocks until the GPU has run the dispatches, so the tables are complete when Success
    // returns.
    return gfx::submit_and_wait(queue, cmd);
}

// Each handle is set to null after it is destroyed, so release can repeat and the destructor's
// check passes afterwards.
void RenderResources::release() {
    if (mGlobalConstants) gfx::destroy_constant_buffer(mGlobalConstants);
    if (mFGDTexture) gfx::destroy_texture(mFGDTexture);
    if (mFGDSampler) gfx::destroy_sampler(mFGDSampler);
    if (mFGDProgram) gfx::destroy_compute_shader(mFGDProgram);
    if (mFGDAnisotropicTexture) gfx::destroy_texture(mFGDAnisotropicTexture);
    if (mFGDAnisotropicProgram) gfx::destroy_compute_shader(mFGDAnisotropicProgram);
    mGlobalConstants = nullptr;
    mFGDTexture = nullptr;
    mFGDSampler = nullptr;
    mFGDProgram = nullptr;
    mFGDAnisotropicTexture = nullptr;
    mFGDAnisotropicProgram = nullptr;
    mNoise.release();
}

// Only the two programs are rebuilt; the tables keep what the earlier programs computed until
// upload runs again.
void RenderResources::reload() {
    if (mFGDProgram) gfx::destroy_compute_shader(mFGDProgram);
    mFGDProgram = mDevice ? create_compute_program(mDevice, shader_slot::kPreIntegratedFGD) : nullptr;
    if (mFGDAnisotropicProgram) gfx::destroy_compute_shader(mFGDAnisotropicProgram);
    mFGDAnisotropicProgram =
        mDevice ? create_compute_program(mDevice, shader_slot::kPreIntegratedFGDAnisotropic) : nullptr;
}

// Bytes per texel follow ranges of the format's enum value. An uncompressed size is width x height
// x texel in 64 bits; for example, 256 x 256 RGBA8 gives 262144. A format that no branch covers
// gives 0.
u64 texture_surface_bytes(ETextureFormat format, u32 width, u32 height) {
    const u32 f = u32(format);
    u32 texel = 0;
    if (f <= 3) texel = 1;                 // R8
    else if (f <= 7) texel = 2;            // RG8
    else if (f <= 11) texel = 3;           // RGB8
    else if (f <= 18) texel = 4;           // RGBA8, BGRA8
    else if (f <= 23) texel = 2;           // R16
    else if (f <= 28) texel = 4;           // RG16
    else if (f <= 33) texel = 8;           // RGBA16
    else if (f <= 36) texel = 4;           // R32
    else if (f <= 39) texel = 8;           // RG32
    else if (f <= 42) texel = 12;          // RGB32
    else if (f <= 45) texel = 16;          // RGBA32
    else if (f <= 48) texel = 8;           // R64
    else if (format == ETextureFormat::R11G11B10_Float) texel = 4;
    if (texel) return u64(width) * height * texel;
    if (f >= u32(ETextureFormat::BC1_RGB_UNorm) && f <= u32(ETextureFormat::BC5_UNorm)) {
        // Each block covers 4 x 4 texels, with partial blocks rounded up. A 10 x 6 BC1 surface has
        // 3 x 2 blocks of 8 bytes, 48 in all.
        const u64 blocks = u64((width + 3) / 4) * ((height + 3) / 4);
        return blocks * (f <= u32(ETextureFormat::BC1_RGBA_SRGB) ? 8u : 16u);
    }
    return 0;
}

// Sums the bytes that the copy in upload_texture_asset reads. A volume counts mip 0 of each slice
// even with mips, and an upload without mips counts only mip 0 of one layer. An upload with mips
// counts every level of each layer.
u64 texture_asset_upload_bytes(const TextureAsset& asset, bool withMips) {
    auto level = [&](u32 mip) {
        // Each level halves the size down to 1, and the mip < 32 test avoids shifting by the full
        // width of u32. For example, an 8 x 2 asset is 2 x 1 at mip 2.
        const u32 w = mip < 32 && (asset.width >> mip) ? asset.width >> mip : 1u;
        const u32 h = mip < 32 && (asset.height >> mip) ? asset.height >> mip : 1u;
        return texture_surface_bytes(asset.format, w, h);
    };
    // A format that sizes to 0 makes the whole upload size 0.
    if (level(0) == 0) return 0;
    const bool volume = asset.dimension == ETextureDimension::Tex3D;
    if (!withMips) return volume ? level(0) * (asset.depth ? asset.depth : 1u) : level(0);
    if (volume) return level(0) * (asset.depth ? asset.depth : 1u);
    u64 layer = 0;
    for (u32 mip = 0; mip < asset.mipCount; ++mip) layer += level(mip);
    return layer * (asset.depth ? asset.depth : 1u);
}

Texture* upload_texture_asset(Device* device, CommandQueue* queue, CommandBuffer* cmd, GraphicsBuffer* staging,
                              const TextureAsset& asset, bool withMips, EQueueResult* gpu) {
    // Set first, so every early return reports no GPU failure; only the submission below changes
    // it.
    if (gpu) *gpu = EQueueResult::Success;
    if (!device || !queue || !cmd || !staging) {
        report_assertion(
            "RenderResources: upload_texture_asset needs a device, a queue, a command buffer and a staging buffer.");
        return nullptr;
    }
    const u64 needed = texture_asset_upload_bytes(asset, withMips);
    // Refuses an asset that holds fewer pixel bytes than the copy reads.
    if (needed == 0 || needed > asset.pixels.size()) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "RenderResources: The texture asset holds %u pixel bytes where its upload needs %llu.",
                      asset.pixels.size(), (unsigned long long)needed);
        return nullptr;
    }
    const float4 clear{1.0f, 1.0f, 1.0f, 1.0f};
    Texture* texture = gfx::create_texture(device, asset.dimension, asset.width, asset.height, asset.depth,
                                           withMips ? asset.mipCount : 1u, 0, asset.format, &clear, "");
    if (!texture) return nullptr;  // reported by the graphics layer

    // Only the bytes the copy reads (a volume uploads mip 0, an upload without
    // mips mip 0 of layer 0).
    gfx::graphics_buffer_upload(staging, asset.pixels.data(), needed, 0);
    gfx::cmdb_reset(cmd);
    // With mips the whole texture is copied from offset 0. Without mips the plane copy reads just
    // the mip-0 bytes counted above.
    if (withMips)
        gfx::cmdb_copy_buffer_to_texture(cmd, staging, 0, texture);
    else
        gfx::cmdb_copy_buffer_to_texture_plane(cmd, staging, 0, texture, 0, 0);
    const EQueueResult result = gfx::submit_and_wait(queue, cmd);
    if (gpu) *gpu = result;
    if (result == EQueueResult::Success) return texture;
    // A texture whose pixels never arrived is no texture of the asset.
    gfx::destroy_texture(texture);
    return nullptr;
}
