/*
 * Runs the last full-screen steps of a frame: optional FXAA or SMAA antialiasing into a pooled
 * temporary, then a final step that writes the output format with blue-noise dithering. init
 * creates the pipelines, two clamped samplers and the SMAA area and search textures from texture
 * assets. upload copies those tables to the GPU and records whether it succeeded. record picks the
 * mode from the camera and falls back to no antialiasing whenever a pipeline, table or pooled
 * target is missing. release destroys the GPU objects and returns the assets, while reload
 * rebuilds only the pipelines.
 */
#include "rendering/post_process_pass.h"

#include <cstring>

#include "assetdb/asset_db.h"
#include "assetdb/texture_asset.h"
#include "core/log.h"
#include "core/string.h"
#include "graphics/graphics_api.h"
#include "graphics/pipeline_descriptor.h"
#include "graphics/sampler_desc.h"
#include "raster_bindings.h"
#include "rendering/gpu_camera.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"
#include "rendering/transient_pool.h"

namespace {

// Ten consecutive shader slots starting at kPostProcessFirst, a vertex and a fragment shader for
// each of the five pipelines; the order of these constants is the slot order.
constexpr u32 kFxaaVertex = shader_slot::kPostProcessFirst;  // 74
constexpr u32 kFxaaFragment = kFxaaVertex + 1;
constexpr u32 kSmaaEdgesVertex = kFxaaVertex + 2;
constexpr u32 kSmaaEdgesFragment = kFxaaVertex + 3;
constexpr u32 kSmaaWeightsVertex = kFxaaVertex + 4;
constexpr u32 kSmaaWeightsFragment = kFxaaVertex + 5;
constexpr u32 kSmaaBlendVertex = kFxaaVertex + 6;
constexpr u32 kSmaaBlendFragment = kFxaaVertex + 7;
constexpr u32 kFinalVertex = kFxaaVertex + 8;
constexpr u32 kFinalFragment = kFxaaVertex + 9;

// Texture asset load flags of the tables (kept as they are: no mips, no
// conversion).
constexpr u32 kTableLoadFlags = 2;

// Upper bound for each bindless array the final step binds; larger counts are clamped in record.
constexpr u32 kBindlessCapacity = 512;

// One colour target of the given format; every other descriptor field keeps its default.
GraphicsPipelineDescriptor single_target(ETextureFormat format) {
    GraphicsPipelineDescriptor d;
    d.renderTargetCount = 1;
    d.renderTargetFormats[0] = u32(format);
    return d;
}

// Both SMAA stencil steps use this descriptor. With Always, the edges step writes 1 into stencil
// bit 0 wherever it draws. With Equal against reference 1, the weights step runs only on pixels
// the edges step marked. Depth testing is off, so only the stencil gates them.
GraphicsPipelineDescriptor smaa_stencil_target(ETextureFormat format, ECompareFunc compare) {
    GraphicsPipelineDescriptor d = single_target(format);
    d.depthFormat = u32(ETextureFormat::D32_Float_S8_UInt);
    d.depthTest = 0;
    d.stencilTest = 1;
    d.stencilFunc = u32(compare);
    d.stencilPassOp = u32(EStencilOp::Replace);
    d.stencilRef = 1;
    d.stencilReadMask = 1;
    d.stencilWriteMask = 1;
    return d;
}

// Clamp addressing on all three axes with no anisotropy; only the filter differs between the two
// samplers.
Sampler* clamped_sampler(Device* device, EFilter filter) {
    SamplerDesc desc;
    desc.filter = u32(filter);
    desc.addressU = desc.addressV = desc.addressW = u32(EAddressMode::Clamp);
    desc.maxAnisotropy = 1;
    return gfx::create_sampler(device, &desc);
}

// Every post-process step draws through this call with the same counts, topology and fill mode,
// and binds no vertex buffer.
void draw_full_screen(CommandBuffer* cmd, GraphicsPipeline* pipeline) {
    gfx::cmdb_draw(cmd, pipeline, 1, 1, EPrimitiveTopology::Triangles, u8(EPolygonMode::Fill));
}

// How the final step dithers into the output: the 8-bit formats get one step
// of blue noise (in their own encoding), every other format none.
u32 dither_mode(ETextureFormat format) {
    switch (format) {
        case ETextureFormat::RGBA8_UNorm:
        case ETextureFormat::BGRA8_UNorm: return post_process_dither::kUnorm8;
        case ETextureFormat::RGBA8_SRGB:
        case ETextureFormat::BGRA8_SRGB: return post_process_dither::kSrgb8;
        default: return post_process_dither::kNone;
    }
}

}  // namespace

// Only the final pipeline, the two tables and the linear sampler are checked; release must run
// first, while the device still exists.
PostProcessPass::~PostProcessPass() {
    if (mFinal || mAreaTexture || mSearchTexture || mLinearSampler)
        report_assertion("PostProcessPass: Destroyed before release; its GPU objects are lost.");
}

// Returns true in every case. A missing pipeline, sampler or table is handled where it is used:
// record drops the antialiasing that needs it and upload does nothing.
bool PostProcessPass::init(Device* device, const char* resourcesPath, ETextureFormat outputFormat) {
    mDevice = device;
    mOutputFormat = outputFormat;
    create_pipelines();
    mLinearSampler = clamped_sampler(device, EFilter::Linear);
    mPointSampler = clamped_sampler(device, EFilter::Point);
    mAreaTexture = load_table(resourcesPath, kAreaTexturePath, mAreaAsset);
    mSearchTexture = load_table(resourcesPath, kSearchTexturePath, mSearchAsset);
    // Set to 1 only by an upload that succeeds.
    mSmaaUploaded = 0;
    return true;
}

// Acquires the texture asset at resourcesPath + relative, with a null path counting as empty. It
// returns a one-mip GPU texture of the asset's size and format, whose contents come later from
// upload. id keeps the acquired asset for upload and release even when no texture is created.
Texture* PostProcessPass::load_table(const char* resourcesPath, const char* relative, AssetId& id) {
    String path(mAllocator);
    path.append(resourcesPath ? resourcesPath : "");
    path.append(relative);
    AssetDB* db = AssetDB::instance();
    const TextureAsset* asset = nullptr;
    if (db) {
        id = db->acquire(path.c_str(), EAssetType::Texture, kNoVariant, AssetBlob{}, kTableLoadFlags, true);
        const AssetRecord& record = db->get_record(id);
        // The payload is read only when the id is nonzero and the record is Ready.
        if (id != 0 && record.status == EAssetStatus::Ready)
            asset = static_cast<const TextureAsset*>(db->get_payload(id));
    }
    // A table that did not load has no size to create a texture from; SMAA is
    // skipped instead.
    if (!asset || asset->width == 0 || asset->height == 0 || asset->pixels.size() == 0 ||
        asset->pixels.size() < texture_surface_bytes(asset->format, asset->width, asset->height)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "PostProcessPass: Failed to texture.");
        return nullptr;
    }
    const float4 clear(0.0f, 0.0f, 0.0f, 1.0f);
    // One mip: upload copies the first surface only.
    return gfx::create_texture(mDevice, ETextureDimension::Tex2D, asset->width, asset->height, 1, 1, 0, asset->format,
                               &clear, "");
}

// Copies both tables through one staging buffer, the area table at offset 0 and the search table
// right after it. The pixels are read from the asset payloads acquired in load_table. When a
// texture, the database or a payload is missing, it returns Success without work and leaves
// mSmaaUploaded as it was.
EQueueResult PostProcessPass::upload(CommandQueue* queue, CommandBuffer* cmd) {
    if (!mAreaTexture || !mSearchTexture) return EQueueResult::Success;
    AssetDB* db = AssetDB::instance();
    if (!db) return EQueueResult::Success;
    const TextureAsset* area = static_cast<const TextureAsset*>(db->get_payload(mAreaAsset));
    const TextureAsset* search = static_cast<const TextureAsset*>(db->get_payload(mSearchAsset));
    if (!area || !search) return EQueueResult::Success;
    // Only the first surface of each table is copied, matching the one-mip textures.
    const u64 areaBytes = texture_surface_bytes(area->format, area->width, area->height);
    const u64 searchBytes = texture_surface_bytes(search->format, search->width, search->height);
    GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, areaBytes + searchBytes, 4,
                                                          EGraphicsBufferType::Upload, 0, "Upload Buffer");
    if (!staging) return EQueueResult::Success;
    gfx::graphics_buffer_upload(staging, area->pixels.data(), areaBytes, 0);
    gfx::graphics_buffer_upload(staging, search->pixels.data(), searchBytes, areaBytes);
    // Both copies go into one submission, and the wait lets the staging buffer be destroyed right
    // after.
    gfx::cmdb_reset(cmd);
    gfx::cmdb_copy_buffer_to_texture_plane(cmd, staging, 0, mAreaTexture, 0, 0);
    gfx::cmdb_copy_buffer_to_texture_plane(cmd, staging, areaBytes, mSearchTexture, 0, 0);
    const EQueueResult result = gfx::submit_and_wait(queue, cmd);
    gfx::destroy_graphics_buffer(staging);
    mSmaaUploaded = result == EQueueResult::Success ? 1 : 0;
    return result;
}

// The FXAA and SMAA blend pipelines target R11G11B10_Float, and the final pipeline targets
// mOutputFormat as set by init.
void PostProcessPass::create_pipelines() {
    mFxaa = create_graphics_program(mDevice, single_target(ETextureFormat::R11G11B10_Float), kFxaaVertex, kFxaaFragment);
    mFinal = create_graphics_program(mDevice, single_target(mOutputFormat), kFinalVertex, kFinalFragment);
    mSmaaEdges = create_graphics_program(mDevice, smaa_stencil_target(ETextureFormat::RG8_UNorm, ECompareFunc::Always),
                                         kSmaaEdgesVertex, kSmaaEdgesFragment);
    mSmaaWeights = create_graphics_program(mDevice, smaa_stencil_target(ETextureFormat::RGBA8_UNorm, ECompareFunc::Equal),
                                           kSmaaWeightsVertex, kSmaaWeightsFragment);
    mSmaaBlend = create_graphics_program(mDevice, single_target(ETextureFormat::R11G11B10_Float), kSmaaBlendVertex,
                                         kSmaaBlendFragment);
}

void PostProcessPass::destroy_pipelines() {
    // Each pointer is nulled after it is destroyed, so record sees a missing pipeline and a second
    // call destroys nothing twice.
    GraphicsPipeline** pipelines[] = {&mFxaa, &mFinal, &mSmaaEdges, &mSmaaWeights, &mSmaaBlend};
    for (GraphicsPipeline** p : pipelines) {
        if (*p) gfx::destroy_graphics_pipeline(*p);
        *p = nullptr;
    }
}

void PostProcessPass::reload() {
    // Does nothing after release, because release clears mDevice.
    if (!mDevice) return;
    destroy_pipelines();
    create_pipelines();
}

// Pipelines and samplers go first, then the assets are returned and the textures destroyed.
// mDevice is cleared last, so reload does nothing until init runs again.
void PostProcessPass::release() {
    destroy_pipelines();
    if (mLinearSampler) gfx::destroy_sampler(mLinearSampler);
    if (mPointSampler) gfx::destroy_sampler(mPointSampler);
    mLinearSampler = mPointSampler = nullptr;
    if (mAreaAsset != 0 || mSearchAsset != 0) {
        if (AssetDB* db = AssetDB::instance()) {
            if (mAreaAsset != 0) db->release(mAreaAsset, true);
            if (mSearchAsset != 0) db->release(mSearchAsset, true);
        }
    }
    // The ids are cleared even when no asset database existed to release them.
    mAreaAsset = mSearchAsset = 0;
    if (mAreaTexture) gfx::destroy_texture(mAreaTexture);
    if (mSearchTexture) gfx::destroy_texture(mSearchTexture);
    mAreaTexture = mSearchTexture = nullptr;
    mSmaaUploaded = 0;
    mDevice = nullptr;
}

// Records the antialiasing step, if any, and then the final step into in.output. Nothing is
// recorded when a required input or the final pipeline is missing.
void PostProcessPass::record(const PostProcessInputs& in) {
    if (!in.pool || !in.resources || !in.camera || !in.cmd || !in.colorInput || !in.output || !in.cameraBuffer ||
        !mFinal)
        return;
    CommandBuffer* cmd = in.cmd;
    ConstantBuffer* globals = in.resources->global_constants();
    const uint2 size = in.camera->get_resolution();
    EAntiAliasing mode = in.camera->get_anti_aliasing();
    // SMAA needs its uploaded tables and all three of its pipelines, and FXAA needs its own
    // pipeline. Otherwise the frame runs without antialiasing.
    if (mode == EAntiAliasing::SMAA && (!smaa_ready() || !mSmaaEdges || !mSmaaWeights || !mSmaaBlend))
        mode = EAntiAliasing::Off;
    if (mode == EAntiAliasing::FXAA && !mFxaa) mode = EAntiAliasing::Off;
    gfx::cmdb_set_viewport(cmd, 0, 0, size.x, size.y);

    // Holds the antialiased image, which replaces colorInput as the final step's source; it stays
    // empty when no antialiasing runs.
    TransientHandle temporary;
    RenderTexture* source = in.colorInput;
    if (mode == EAntiAliasing::FXAA || mode == EAntiAliasing::SMAA) {
        // When the pool gives no target, antialiasing is dropped for this frame and source stays
        // colorInput.
        temporary = in.pool->get_render_texture(u16(ETextureDimension::Tex2D), u8(ESampleCount::One), 0,
                                                u32(kTemporaryFormat), 1);
        if (temporary.empty()) {
            mode = EAntiAliasing::Off;
        } else {
            source = temporary.render_texture();
        }
    }

    if (mode == EAntiAliasing::SMAA) {
        // Three more pooled targets: the edges, the blend weights, and the stencil that limits the
        // weights step to edge pixels.
        TransientHandle edges = in.pool->get_render_texture(u16(ETextureDimension::Tex2D), u8(ESampleCount::One), 0,
                                                            u32(ETextureFormat::RG8_UNorm), 1);
        TransientHandle weights = in.pool->get_render_texture(u16(ETextureDimension::Tex2D), u8(ESampleCount::One), 0,
                                                              u32(ETextureFormat::RGBA8_UNorm), 1);
        TransientHandle stencil = in.pool->get_render_texture(u16(ETextureDimension::Tex2D), u8(ESampleCount::One), 0,
                                                              u32(ETextureFormat::D32_Float_S8_UInt), 1);
        if (!edges.empty() && !weights.empty() && !stencil.empty()) {
            const float4 noEdges(0.0f, 0.0f, 0.0f, 1.0f);
            gfx::cmdb_clear_render_texture(cmd, edges.render_texture(), &noEdges);
            // The weight step writes only the edge pixels the stencil marks; the
            // blending reads every pixel's weights, which must be none, not what
            // an earlier frame left in the pooled target.
            const float4 noWeights(0.0f, 0.0f, 0.0f, 0.0f);
            gfx::cmdb_clear_render_texture(cmd, weights.render_texture(), &noWeights);
            // The stencil is cleared to 0, so only pixels the edges step marks with 1 pass the
            // Equal test of the weights step.
            gfx::cmdb_clear_depth_and_stencil(cmd, stencil.render_texture(), 1.0f, 0);

            gfx::cmdb_set_render_targets(cmd, edges.render_texture(), stencil.render_texture());
            gfx::cmdb_set_graphics_pipeline_cbuffer(cmd, mSmaaEdges, "_GlobalCB", globals);
            gfx::cmdb_set_graphics_pipeline_buffer(cmd, mSmaaEdges, "_CameraBuffer", in.cameraBuffer, 0);
            gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mSmaaEdges, "_ColorTexture", in.colorInput);
            gfx::cmdb_set_graphics_pipeline_sampler(cmd, mSmaaEdges, "_PointSampler", mPointSampler);
            draw_full_screen(cmd, mSmaaEdges);
            // Each barrier orders a step's writes before the next step samples that target.
            gfx::cmdb_barrier_render_texture(cmd, edges.render_texture());

            gfx::cmdb_set_render_targets(cmd, weights.render_texture(), stencil.render_texture());
            gfx::cmdb_set_graphics_pipeline_cbuffer(cmd, mSmaaWeights, "_GlobalCB", globals);
            gfx::cmdb_set_graphics_pipeline_buffer(cmd, mSmaaWeights, "_CameraBuffer", in.cameraBuffer, 0);
            gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mSmaaWeights, "_EdgeTexture", edges.render_texture());
            gfx::cmdb_set_graphics_pipeline_texture(cmd, mSmaaWeights, "_AreaTexture", mAreaTexture);
            gfx::cmdb_set_graphics_pipeline_texture(cmd, mSmaaWeights, "_SearchTexture", mSearchTexture);
            gfx::cmdb_set_graphics_pipeline_sampler(cmd, mSmaaWeights, "_LinearSampler", mLinearSampler);
            draw_full_screen(cmd, mSmaaWeights);
            gfx::cmdb_barrier_render_texture(cmd, weights.render_texture());

            // The blend writes the temporary, reading colorInput and the weights.
            gfx::cmdb_set_render_targets(cmd, source);
            gfx::cmdb_set_graphics_pipeline_cbuffer(cmd, mSmaaBlend, "_GlobalCB", globals);
            gfx::cmdb_set_graphics_pipeline_buffer(cmd, mSmaaBlend, "_CameraBuffer", in.cameraBuffer, 0);
            gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mSmaaBlend, "_ColorTexture", in.colorInput);
            gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mSmaaBlend, "_BlendTexture", weights.render_texture());
            gfx::cmdb_set_graphics_pipeline_sampler(cmd, mSmaaBlend, "_LinearSampler", mLinearSampler);
            draw_full_screen(cmd, mSmaaBlend);
            gfx::cmdb_barrier_render_texture(cmd, source);
        } else {
            // The temporaries could not be made: the frame goes on without SMAA.
            in.pool->release(temporary);
            // The temporary was released just above, so the final step reads the input image
            // directly.
            source = in.colorInput;
        }
        // The three SMAA targets go back to the pool on both paths; only the temporary lives on,
        // as the final step's source.
        in.pool->release(edges);
        in.pool->release(weights);
        in.pool->release(stencil);
    } else if (mode == EAntiAliasing::FXAA) {
        // The camera's image is the colour input's top-left corner.
        const u32 region[16] = {size.x, size.y};
        // The push constants carry the camera's resolution in their first two words, and the rest
        // of the 64-byte block is zero.
        gfx::cmdb_set_render_targets(cmd, source);
        gfx::cmdb_set_graphics_pipeline_push_constants(cmd, mFxaa, region);
        gfx::cmdb_set_graphics_pipeline_cbuffer(cmd, mFxaa, "_GlobalCB", globals);
        gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mFxaa, "_ColorTexture", in.colorInput);
        gfx::cmdb_set_graphics_pipeline_sampler(cmd, mFxaa, "_LinearSampler", mLinearSampler);
        draw_full_screen(cmd, mFxaa);
        gfx::cmdb_barrier_render_texture(cmd, source);
    }

    // source is the antialiased temporary, or colorInput when no antialiasing ran.
    gfx::cmdb_set_graphics_pipeline_cbuffer(cmd, mFinal, "_GlobalCB", globals);
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, mFinal, "_CameraBuffer", in.cameraBuffer, 0);
    gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mFinal, "_ColorTexture", source);
    gfx::cmdb_set_graphics_pipeline_sampler(cmd, mFinal, "_LinearSampler", mLinearSampler);
    Texture* const* textures2D = in.textures2D;
    u32 texture2DCount = in.texture2DCount;
    Texture* const* textures3D = in.textures3D;
    u32 texture3DCount = in.texture3DCount;
    Sampler* const* samplers = in.samplers;
    u32 samplerCount = in.samplerCount;
    // A scene's texture manager replaces the arrays given in the inputs; without a scene, the
    // caller's arrays are used.
    if (in.scene) {
        TextureManager& textures = in.scene->textures();
        textures2D = textures.textures_2d();
        texture2DCount = textures.texture_2d_count();
        textures3D = textures.textures_3d();
        texture3DCount = textures.texture_3d_count();
        samplers = textures.samplers();
        samplerCount = textures.sampler_count();
    }
    // Each bindless array holds at most 512 descriptors.
    texture2DCount = textures2D ? (texture2DCount < kBindlessCapacity ? texture2DCount : kBindlessCapacity) : 0;
    // A null array counts as zero entries whatever its count, and a count of 700 becomes 512.
    texture3DCount = textures3D ? (texture3DCount < kBindlessCapacity ? texture3DCount : kBindlessCapacity) : 0;
    samplerCount = samplers ? (samplerCount < kBindlessCapacity ? samplerCount : kBindlessCapacity) : 0;
    // Push constants: the source's inverse size (the camera's image is its
    // top-left corner), how many 3D textures, samplers and 2D textures are
    // bound, so that the shader reads no unbound element, and the dither of
    // the output's encoding.
    u32 sourceWidth = 1, sourceHeight = 1, sourceDepth = 1;
    gfx::render_texture_get_size(source, &sourceWidth, &sourceHeight, &sourceDepth);
    u32 push[16] = {};
    // A zero size is taken as 1 so nothing divides by zero; a 1920-wide source puts the float
    // 1/1920 in word 0.
    const f32 inverseSize[2] = {1.0f / f32(sourceWidth ? sourceWidth : 1), 1.0f / f32(sourceHeight ? sourceHeight : 1)};
    // The two floats are copied bit for bit into words 0 and 1 of the u32 block.
    std::memcpy(push, inverseSize, sizeof(inverseSize));
    push[2] = texture3DCount;
    push[3] = samplerCount;
    push[4] = texture2DCount;
    push[5] = dither_mode(mOutputFormat);
    gfx::cmdb_set_render_targets(cmd, in.output);
    gfx::cmdb_set_graphics_pipeline_push_constants(cmd, mFinal, push);
    // Binds the blue-noise buffers the final step dithers with.
    raster::bind_dither_noise(cmd, mFinal, *in.resources);
    // Each bindless array is bound only when it has entries.
    if (textures2D && texture2DCount)
        gfx::cmdb_set_graphics_pipeline_bindless_textures(cmd, mFinal, "_BindlessTextures2D", textures2D, texture2DCount);
    if (textures3D && texture3DCount)
        gfx::cmdb_set_graphics_pipeline_bindless_textures(cmd, mFinal, "_BindlessTextures3D", textures3D, texture3DCount);
    if (samplers && samplerCount)
        gfx::cmdb_set_graphics_pipeline_bindless_samplers(cmd, mFinal, "_BindlessSamplers", samplers, samplerCount);
    draw_full_screen(cmd, mFinal);
    gfx::cmdb_barrier_render_texture(cmd, in.output);
    // The temporary returns to the pool only after the final draw that reads it has been recorded.
    in.pool->release(temporary);
}
