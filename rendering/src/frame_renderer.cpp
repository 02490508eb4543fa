// The frame renderer: the camera check, "_GlobalCB" and the mode's passes in
// their fixed order, recorded into the caller's command buffer (render adds
// its own submission and wait).
#include "rendering/frame_renderer.h"

#include <cmath>

#include "core/log.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_api.h"
#include "rendering/rendering_profiler.h"
#include "rendering/rendering_scene.h"
#include "rendering/transient_pool.h"

namespace {

constexpr const char* kTag = "FrameRenderer";

}  // namespace

// Maps the camera's anti-aliasing mode to a sample code, the base-two logarithm of a sample count:
// modes 3, 4 and 5 give codes 1, 2 and 3, and msaa_sample_count turns those into 2, 4 and 8
// samples. Every other mode gives 0, one sample a pixel and no multisampled targets.
u8 msaa_sample_code(u32 antiAliasingMode) {
    switch (antiAliasingMode) {
        case 3: return 1;
        case 4: return 2;
        case 5: return 3;
        default: return 0;
    }
}

// Code 0 gives 1 sample and any other code gives 1 << code. For example, code 3 gives 8. The
// result is a single bit, so it can be tested directly against a mask from
// render_texture_sample_counts.
u32 msaa_sample_count(u8 sampleCode) { return sampleCode == 0 ? 1u : (1u << sampleCode); }

// Walks down from the asked code to the first code whose sample count is a bit of the offered
// mask. For example, asked code 3 (8x) with offered mask 0b0101 (1x and 4x) fails at 8 & 5 = 0 and
// returns code 2 at 4 & 5 = 4. Code 0 is never tested: one sample is taken as always available, so
// the loop falls through to 0.
u8 offered_msaa_sample_code(u8 sampleCode, u32 offered) {
    for (u8 code = sampleCode; code > 0; --code)
        if (offered & msaa_sample_count(code)) return code;
    return 0;
}

// Fills the constants that every pass reads as "_GlobalCB". Without a scene, the counts are zero.
// The size is the renderer's size, not the camera's resolution.
GlobalConstants make_global_constants(const FrameRecord& frame, u32 width, u32 height) {
    GlobalConstants c;
    RenderingScene* scene = frame.scene;
    const u32 cameraCount = scene ? scene->cameras().camera_count() : 0;
    // A camera index of -1 selects the slot just past the scene's cameras. For example, with 3
    // scene cameras, index -1 gives slot 3, and index 1 gives slot 1.
    c.cameraSlot = frame.cameraIndex < 0 ? cameraCount : u32(frame.cameraIndex);
    c.lightCount = scene ? scene->lights().light_count() : 0;
    c.entityCount = scene ? scene->entity_count() : 0;
    c.instanceCount = scene ? scene->instance_count() : 0;
    c.globalSetting = frame.globalSetting;
    c.debugView = frame.debugView;
    c.environmentMap = frame.environmentMap;
    // The exposure value is a natural exponent: 0 gives a factor of 1, and -1 gives about 0.37.
    c.exposure = std::exp(frame.exposureValue);
    c.width = width;
    c.height = height;
    // A zero width or height gives an inverse of 0 rather than a division by zero.
    c.inverseWidth = width ? 1.0f / f32(width) : 0.0f;
    c.inverseHeight = height ? 1.0f / f32(height) : 0.0f;
    return c;
}

// Each pass gets the renderer's allocator. mSky and mDepthResolve are not in the list, so they are
// default-constructed.
FrameRenderer::FrameRenderer(Allocator* allocator)
    : mAllocator(allocator), mBatch(allocator), mForward(allocator), mVisibility(allocator),
      mFastPathTracer(allocator), mReferencePathTracer(allocator), mDebug(allocator),
      mSplatting(allocator), mPostProcess(allocator), mLightFieldTrace(allocator), mComposite(allocator),
      mDenoiser(allocator) {}

FrameRenderer::~FrameRenderer() = default;

// Records the device and the sizes, and sets up only what every mode uses. The passes' programs
// wait for prepare, which record calls for each frame's mode. It returns true whatever the
// post-process and denoiser inits do.
bool FrameRenderer::init(const FrameRendererDesc& desc, const char* resourcesPath) {
    mDevice = desc.device;
    mWidth = desc.width;
    mHeight = desc.height;
    mColorFormat = desc.colorFormat;
    // No pass is marked prepared, so the first prepare or record creates the programs of every
    // pass its mode needs.
    mPreparedPasses = 0;
    // The programs of the other passes are created for the render modes that
    // record them (prepare): most of the start-up is theirs, and a mode needs
    // only some of them. The post-process pass loads its tables here, and the
    // denoiser says here whether it can run.
    mPostProcess.init(mDevice, resourcesPath, ETextureFormat(mColorFormat));
    mDenoiser.init(mDevice, mWidth, mHeight);
    // The formats of the multisampled targets: the forward pass's colour and
    // depth, the visibility pass's three targets and depth.
    const u32 depth = gfx::render_texture_sample_counts(mDevice, ETextureFormat::D32_Float);
    // Slot 0 is the forward pass. A sample count is usable only if both its colour format and its
    // depth format offer it, so the masks are ANDed. For example, colour offering 1, 2, 4 and 8
    // with depth offering 1, 2 and 4 leaves 1, 2 and 4.
    mMsaaOffered[0] = gfx::render_texture_sample_counts(mDevice, ETextureFormat::R11G11B10_Float) & depth;
    // Slot 1 is the fast path tracer's visibility targets: the two R32 targets, the RG32 g-buffer
    // and depth. A count must be offered by all three formats.
    mMsaaOffered[1] = gfx::render_texture_sample_counts(mDevice, ETextureFormat::R32_UInt) &
                      gfx::render_texture_sample_counts(mDevice, ETextureFormat::RG32_UInt) & depth;
    // Clears the record of warnings given, so each lowered sample count is warned about again once
    // after an init.
    mMsaaReported = 0;
    return true;
}

// Picks the sample code for one pass slot (0 forward, 1 fast path tracer): the camera's asked
// code, lowered by offered_msaa_sample_code to one the device offers for that slot's formats, or
// to 0.
u8 FrameRenderer::frame_sample_code(const GpuCamera& camera, u32 pass) {
    const u8 asked = msaa_sample_code(u32(camera.get_anti_aliasing()));
    const u8 code = offered_msaa_sample_code(asked, mMsaaOffered[pass]);
    // Four bits per slot cover codes 0 to 3. For example, slot 1 asking for code 3 uses bit 1 * 4
    // + 3 = 7. Each slot and asked code is then warned about only once.
    const u32 bit = 1u << (pass * 4 + asked);
    // The warning is given only when the code was lowered. A camera asking for no MSAA always gets
    // code 0 and never warns.
    if (code != asked && !(mMsaaReported & bit)) {
        mMsaaReported |= bit;
        KIV_LOG_WARNING(kTag,
                        "render: the device offers no MSAA %ux for the %s targets; the camera renders with %u "
                        "sample%s a pixel.",
                        msaa_sample_count(asked), pass == 0 ? "forward" : "fast path tracer",
                        msaa_sample_count(code), code == 0 ? "" : "s");
    }
    return code;
}

namespace {

// The passes whose programs a render mode records, one bit each.
enum PassBit : u32 {
    // Bit flags that prepare, prepared and reload combine to know which passes have programs. The
    // post-process pass and the denoiser have no bit: init sets them up.
    kBatchBit = 1u << 0,
    kSkyBit = 1u << 1,
    kForwardBit = 1u << 2,
    kVisibilityBit = 1u << 3,
    kFastPathTracerBit = 1u << 4,
    kReferencePathTracerBit = 1u << 5,
    kDebugBit = 1u << 6,
    kSplattingBit = 1u << 7,
    kLightFieldTraceBit = 1u << 8,
    kCompositeBit = 1u << 9,
    kDepthResolveBit = 1u << 10,
};

// Returns the set of passes a mode records. An unknown mode gives 0, so prepare creates nothing
// for it and prepared reports it as ready once a device is set.
u32 passes_of_mode(u32 renderMode) {
    // The shaded modes end in the splat or light-field tail; the path tracers
    // render a scene without instances as the forward mode does.
    constexpr u32 kForwardPasses =
        kBatchBit | kSkyBit | kForwardBit | kSplattingBit | kLightFieldTraceBit | kCompositeBit | kDepthResolveBit;
    switch (renderMode) {
        case render_mode::kForward: return kForwardPasses;
        // The forward set is included because record draws a scene with no instances in forward
        // mode even when a path tracer is asked for.
        case render_mode::kFastPathTracer: return kForwardPasses | kVisibilityBit | kFastPathTracerBit;
        case render_mode::kRefPathTracer: return kForwardPasses | kReferencePathTracerBit;
        // The debug mode needs only its own pass. It draws straight into the caller's target.
        case render_mode::kDebug: return kDebugBit;
        default: return 0;
    }
}

}  // namespace

// Creates only the programs that the mode needs and that have not been created yet. It does
// nothing before init or after release, when there is no device.
void FrameRenderer::prepare(u32 renderMode) {
    if (!mDevice) return;
    // For example, after forward frames, a first fast path tracer frame gives missing =
    // kVisibilityBit | kFastPathTracerBit. Only those two inits run.
    const u32 missing = passes_of_mode(renderMode) & ~mPreparedPasses;
    if (missing == 0) return;
    // The bits are set whatever each init returns, so a later prepare never calls that init again.
    // reload is what recreates the programs.
    mPreparedPasses |= missing;
    // In the frame renderer's order of its passes.
    if (missing & kBatchBit) mBatch.init(mDevice);
    if (missing & kSkyBit) mSky.init(mDevice, ETextureFormat::R11G11B10_Float, ETextureFormat::D32_Float);
    if (missing & kForwardBit) mForward.init(mDevice);
    if (missing & kVisibilityBit) mVisibility.init(mDevice);
    if (missing & kFastPathTracerBit) mFastPathTracer.init(mDevice);
    if (missing & kReferencePathTracerBit) mReferencePathTracer.init(mDevice);
    if (missing & kDebugBit) mDebug.init(mDevice, ETextureFormat(mColorFormat), ETextureFormat::D32_Float);
    if (missing & kSplattingBit) mSplatting.init(mDevice, ETextureFormat::RGBA16_Float, ETextureFormat::D32_Float);
    if (missing & kLightFieldTraceBit) mLightFieldTrace.init(mDevice);
    if (missing & kCompositeBit) mComposite.init(mDevice);
    if (missing & kDepthResolveBit) mDepthResolve.init(mDevice);
}

// True only when every pass the mode needs has been prepared. For example, after forward frames
// only, the debug mode is not prepared, while the forward mode is.
bool FrameRenderer::prepared(u32 renderMode) const {
    const u32 needed = passes_of_mode(renderMode);
    return mDevice && (mPreparedPasses & needed) == needed;
}

// Passes the post-process pass's result straight through to the caller.
EQueueResult FrameRenderer::upload(CommandQueue* queue, CommandBuffer* cmd) {
    // Only the post-process pass has data to upload (its look-up textures).
    return mPostProcess.upload(queue, cmd);
}

// After release, mDevice is null, so prepare does nothing until init runs again, and the prepared
// set is emptied to match.
void FrameRenderer::release() {
    // Denoiser first, then the passes in member order.
    mDenoiser.release();
    mBatch.release();
    mSky.release();
    mForward.release();
    mVisibility.release();
    mFastPathTracer.release();
    mReferencePathTracer.release();
    mDebug.release();
    mSplatting.release();
    mPostProcess.release();
    mLightFieldTrace.release();
    mComposite.release();
    mDepthResolve.release();
    mPreparedPasses = 0;
    mDevice = nullptr;
}

// Stores only the new size. Later frames compare each camera's resolution against it, and the
// global constants report it.
void FrameRenderer::resize(u32 width, u32 height) {
    mWidth = width;
    mHeight = height;
}

// Recreates the programs of the prepared passes only. The post-process pass and the denoiser are
// always reloaded, since init set them up.
void FrameRenderer::reload() {
    // Passes whose programs were never created have none to recreate.
    const u32 p = mPreparedPasses;
    if (p & kBatchBit) mBatch.reload();
    if (p & kSkyBit) mSky.reload();
    if (p & kSplattingBit) mSplatting.reload();
    if (p & kForwardBit) mForward.reload();
    if (p & kVisibilityBit) mVisibility.reload();
    if (p & kReferencePathTracerBit) mReferencePathTracer.reload();
    if (p & kFastPathTracerBit) mFastPathTracer.reload();
    if (p & kDebugBit) mDebug.reload();
    mPostProcess.reload();
    if (p & kLightFieldTraceBit) mLightFieldTrace.reload();
    if (p & kCompositeBit) mComposite.reload();
    if (p & kDepthResolveBit) mDepthResolve.reload();
    mDenoiser.reload();
}

// Records the frame into a freshly reset command buffer, then submits it and waits. A refused
// frame is never submitted, because record refuses before writing any command.
EFrameResult FrameRenderer::render(const FrameRecord& frame, RenderTexture* colorTarget) {
    if (frame.commandBuffer) gfx::cmdb_reset(frame.commandBuffer);
    const EFrameResult result = record(frame, colorTarget);
    if (result == EFrameResult::Refused) return result;
    // After a failed denoising step the rest is submitted all the same, so
    // that the GPU runs what the recording assumed it would.
    const EQueueResult submitted = gfx::submit_and_wait(frame.queue, frame.commandBuffer);
    // The first failure wins: a failed submission inside denoise is not overwritten by this later
    // one succeeding.
    if (mGpuFailure == EQueueResult::Success) mGpuFailure = submitted;
    frame.profiler->end_phase(ProfilerPhase::Render);
    // A GPU failure replaces Rendered or Incomplete with GpuFailed.
    return mGpuFailure == EQueueResult::Success ? result : EFrameResult::GpuFailed;
}

// Checks the frame record and the camera, writes the global constants, and records the passes of
// the frame's mode. Every refusal comes before anything is recorded or any profiler phase begins.
EFrameResult FrameRenderer::record(const FrameRecord& frame, RenderTexture* colorTarget) {
    RenderingScene* scene = frame.scene;
    if (!scene || !frame.commandBuffer || !frame.queue || !frame.pool || !frame.resources || !frame.profiler) {
        KIV_LOG_ERROR(kTag, "render: the frame record misses its scene, command buffer, pool, resources or profiler.");
        return EFrameResult::Refused;
    }
    SceneCameras& cameras = scene->cameras();
    // Index -1 is accepted, as is any index below the scene's camera count. For example, with 2
    // cameras, -1, 0 and 1 pass, and 2 or -2 are refused.
    if (frame.cameraIndex < -1 || (frame.cameraIndex >= 0 && u32(frame.cameraIndex) >= cameras.camera_count())) {
        KIV_LOG_ERROR(kTag, "render: camera index %d out of range (%u scene cameras).", frame.cameraIndex,
                      cameras.camera_count());
        return EFrameResult::Refused;
    }
    const GpuCamera& camera = cameras.get_camera(u32(frame.cameraIndex));
    const uint2 resolution = camera.get_resolution();
    // A camera larger than the renderer's size in either direction is refused. For example, a
    // 1920x1200 camera on a 1920x1080 renderer is refused, while an equal size is accepted.
    if (resolution.x > mWidth || resolution.y > mHeight) return EFrameResult::Refused;
    CommandBuffer* cmd = frame.commandBuffer;
    RenderingProfiler* profiler = frame.profiler;
    // Reset per frame, so a failure from an earlier frame does not mark this one as failed.
    mGpuFailure = EQueueResult::Success;
    profiler->begin_phase(ProfilerPhase::Render);
    // A mode the renderer was not prepared for gets its programs now.
    prepare(frame.renderMode);
    profiler->begin_stage(cmd, ProfilerStage::Render);

    // One sample a pixel unless a mode draws into multisampled targets.
    frame.resources->set_raster_samples(1);
    // The constants are uploaded through the command buffer, ahead of every pass that reads them.
    if (frame.resources->global_constants()) {
        const GlobalConstants constants = make_global_constants(frame, mWidth, mHeight);
        gfx::cbuffer_set_data(frame.resources->global_constants(), &constants, sizeof(constants));
        gfx::cmdb_upload_constant_buffer(cmd, frame.resources->global_constants());
    }

    // The path tracers render a scene without instances as the forward mode does.
    bool complete = true;
    switch (frame.renderMode) {
        case render_mode::kForward: complete = render_forward(frame, colorTarget); break;
        case render_mode::kFastPathTracer:
            if (scene->instance_count() == 0)
                complete = render_forward(frame, colorTarget);
            else
                complete = render_fast_path_tracer(frame, colorTarget);
            break;
        case render_mode::kRefPathTracer:
            if (scene->instance_count() == 0)
                complete = render_forward(frame, colorTarget);
            else
                complete = render_reference_path_tracer(frame, colorTarget);
            break;
        case render_mode::kDebug: complete = render_debug(frame, colorTarget); break;
        // An unknown mode leaves the target untouched and, with complete still true, reports the
        // frame as Rendered.
        default: break;  // no mode: nothing recorded
    }

    profiler->end_stage(cmd, ProfilerStage::Render);
    profiler->end_phase(ProfilerPhase::Render);
    // denoise may already have submitted part of this frame. A failure there is reported here,
    // ahead of the mode's own result.
    if (mGpuFailure != EQueueResult::Success) return EFrameResult::GpuFailed;
    return complete ? EFrameResult::Rendered : EFrameResult::Incomplete;
}

// The modes' pass sequences.
bool FrameRenderer::render_forward(const FrameRecord& frame, RenderTexture* colorTarget) {
    TransientPool& pool = *frame.pool;
    RenderingProfiler& profiler = *frame.profiler;
    RenderingScene& scene = *frame.scene;
    RenderResources& resources = *frame.resources;
    CommandBuffer* cmd = frame.commandBuffer;
    const GpuCamera& camera = scene.cameras().get_camera(u32(frame.cameraIndex));
    const uint2 resolution = camera.get_resolution();
    // Slot 0 limits the sample count to what the forward colour and depth formats both offer.
    const u8 sampleCode = frame_sample_code(camera, 0);
    resources.set_raster_samples(msaa_sample_count(sampleCode));
    const u16 tex2D = u16(ETextureDimension::Tex2D);

    // color and depth are single-sampled. In the multisampled cases they receive the resolves.
    TransientHandle color = pool.get_render_texture(tex2D, 0, 1, u32(ETextureFormat::R11G11B10_Float), 1);
    TransientHandle depth = pool.get_render_texture(tex2D, 0, 0, u32(ETextureFormat::D32_Float), 1);
    // Batch writes the indirect draw arguments here, and the forward pass reads 16 bytes per batch
    // from them.
    TransientHandle arguments = pool.get_buffer(BatchPass::kDrawArgumentBytes, 4,
                                                u32(EGraphicsBufferFlags::IndirectArgs),
                                                u32(EGraphicsBufferType::Default));
    TransientHandle indirection = pool.get_buffer(BatchPass::indirection_bytes(scene.instance_count()), 4, 0,
                                                  u32(EGraphicsBufferType::Default));
    // Set once the forward pass has written the colour target; without it the
    // target holds whatever an earlier frame left in the pool.
    bool drawn = false;
    bool tail = false;  // the light field and the composite ran
    // When any target is missing, nothing is recorded, drawn stays false, and post_process clears
    // the caller's target to black.
    if (color.empty() || depth.empty() || arguments.empty() || indirection.empty()) {
        KIV_LOG_ERROR(kTag, "render: the forward targets could not be acquired.");
    } else {
        profiler.begin_stage(cmd, ProfilerStage::Batch);
        mBatch.record(scene, resources, pool, cmd, arguments.buffer(), indirection.buffer());
        profiler.end_stage(cmd, ProfilerStage::Batch);
        // Single-sampled: opaque draws, then the sky, then the light fields merged by render_tail,
        // then the transparent instances over all of it.
        if (sampleCode == 0) {
            profiler.begin_stage(cmd, ProfilerStage::Forward);
            mForward.record(scene, resources, resolution.x, resolution.y, cmd, arguments.buffer(),
                            indirection.buffer(), color.render_texture(), depth.render_texture());
            profiler.end_stage(cmd, ProfilerStage::Forward);
            profiler.begin_stage(cmd, ProfilerStage::Sky);
            mSky.record(scene, resources, resolution.x, resolution.y, cmd, color.render_texture(),
                        depth.render_texture());
            profiler.end_stage(cmd, ProfilerStage::Sky);
            tail = render_tail(frame, resolution, color.render_texture(), depth.render_texture(), nullptr, nullptr);
            mForward.record_transparent(scene, resources, pool, resolution.x, resolution.y, cmd, color.render_texture(),
                                        depth.render_texture());
            drawn = true;
        } else {
            // The multisampled targets, plus a single-sampled coverage target that the resolve
            // writes and render_tail reads.
            TransientHandle colorMS = pool.get_render_texture(tex2D, sampleCode, 0, u32(ETextureFormat::R11G11B10_Float), 1);
            TransientHandle depthMS = pool.get_render_texture(tex2D, sampleCode, 0, u32(ETextureFormat::D32_Float), 1);
            TransientHandle coverage = pool.get_render_texture(tex2D, 0, 1, u32(ETextureFormat::RG8_UNorm), 1);
            if (colorMS.empty() || depthMS.empty() || coverage.empty()) {
                KIV_LOG_ERROR(kTag, "render: the multisampled forward targets could not be acquired.");
            } else if (scene.transparent_instance_count() > 0) {
                tail = render_forward_samples(frame, resolution, color.render_texture(), depth.render_texture(),
                                              colorMS.render_texture(), depthMS.render_texture(), arguments.buffer(),
                                              indirection.buffer());
                drawn = true;
            } else {
                profiler.begin_stage(cmd, ProfilerStage::Forward);
                mForward.record(scene, resources, resolution.x, resolution.y, cmd, arguments.buffer(),
                                indirection.buffer(), colorMS.render_texture(), depthMS.render_texture());
                // Without transparent instances, the opaque image is resolved at once. The sky
                // then goes to its own target, which the composite puts behind the pixels the
                // coverage target leaves uncovered.
                mForward.resolve(resolution.x, resolution.y, msaa_sample_count(sampleCode), cmd,
                                 colorMS.render_texture(), depthMS.render_texture(), color.render_texture(),
                                 coverage.render_texture());
                // The sky and the light fields test against this single-sampled depth.
                mDepthResolve.record(cmd, resolution.x, resolution.y, depthMS.render_texture(),
                                     depth.render_texture());
                profiler.end_stage(cmd, ProfilerStage::Forward);
                drawn = true;
                // The multisampled targets are handed back before the sky target is taken, so the
                // pool can give their memory to it.
                pool.release(depthMS);
                pool.release(colorMS);
                // If no sky target is acquired, sky stays empty. render_tail then gets coverage
                // without a background, reports it, and returns false.
                TransientHandle sky = pool.get_render_texture(tex2D, 0, 0, u32(ETextureFormat::R11G11B10_Float), 1);
                if (!sky.empty()) {
                    profiler.begin_stage(cmd, ProfilerStage::Sky);
                    mSky.record(scene, resources, resolution.x, resolution.y, cmd, sky.render_texture(),
                                depth.render_texture());
                    profiler.end_stage(cmd, ProfilerStage::Sky);
                }
                tail = render_tail(frame, resolution, color.render_texture(), depth.render_texture(),
                                   coverage.render_texture(), sky.render_texture());
                pool.release(sky);
            }
            pool.release(depthMS);
            pool.release(colorMS);
            pool.release(coverage);
        }
    }
    pool.release(arguments);
    pool.release(indirection);
    // A null colour makes post_process clear the target to black instead of showing a target that
    // was never written.
    post_process(frame, drawn ? color.render_texture() : nullptr, colorTarget);
    pool.release(color);
    pool.release(depth);
    // Incomplete when the colour was not drawn or when the light fields or the composite failed.
    return drawn && tail;
}

namespace {

// True when the scene has any splats or a voxel light field, the two sources that
// render_light_field draws.
bool has_light_fields(RenderingScene& scene) {
    return scene.splat_fields().splat_count() > 0 || scene.voxel_light_field().present();
}

}  // namespace

// Records the multisampled forward frame that has transparent instances: opaque draws, sky, light
// fields composited over the samples, transparent instances, then one averaging resolve into
// color.
bool FrameRenderer::render_forward_samples(const FrameRecord& frame, uint2 resolution, RenderTexture* color,
                                           RenderTexture* depth, RenderTexture* colorMS, RenderTexture* depthMS,
                                           GraphicsBuffer* arguments, GraphicsBuffer* indirection) {
    RenderingProfiler& profiler = *frame.profiler;
    RenderingScene& scene = *frame.scene;
    RenderResources& resources = *frame.resources;
    CommandBuffer* cmd = frame.commandBuffer;
    profiler.begin_stage(cmd, ProfilerStage::Forward);
    mForward.record(scene, resources, resolution.x, resolution.y, cmd, arguments, indirection, colorMS, depthMS);
    // The light fields are depth-tested against the resolved depth; nothing
    // else of this frame reads it.
    const bool lightFields = has_light_fields(scene);
    // The depth resolve is recorded only when light fields will read it.
    if (lightFields) mDepthResolve.record(cmd, resolution.x, resolution.y, depthMS, depth);
    profiler.end_stage(cmd, ProfilerStage::Forward);
    profiler.begin_stage(cmd, ProfilerStage::Sky);
    // The sky is drawn straight into the multisampled colour, so no separate sky target or
    // coverage is needed here.
    mSky.record(scene, resources, resolution.x, resolution.y, cmd, colorMS, depthMS);
    profiler.end_stage(cmd, ProfilerStage::Sky);
    bool tail = true;
    if (lightFields) {
        TransientHandle lightField;
        bool drawnLightField = false;
        // withSky is false because the sky is already in colorMS. On failure, tail becomes false,
        // the rest is still recorded, and the frame reports Incomplete.
        tail = render_light_field(frame, resolution, depth, false, lightField, drawnLightField);
        if (drawnLightField)
            mComposite.record_over_samples(cmd, resolution.x, resolution.y, lightField.render_texture(), colorMS);
        frame.pool->release(lightField);
    }
    mForward.record_transparent(scene, resources, *frame.pool, resolution.x, resolution.y, cmd, colorMS, depthMS);
    gfx::cmdb_resolve_render_texture(cmd, colorMS, color, EResolveMode::Average);
    // With no light fields, tail stays true.
    return tail;
}

// Takes the batch buffers and records the batch pass. If either buffer is not acquired, no batch
// is recorded and the empty handle is left for the caller to check.
void FrameRenderer::record_batches(const FrameRecord& frame, TransientHandle& arguments,
                                   TransientHandle& indirection) {
    TransientPool& pool = *frame.pool;
    arguments = pool.get_buffer(BatchPass::kDrawArgumentBytes, 4, u32(EGraphicsBufferFlags::IndirectArgs),
                                u32(EGraphicsBufferType::Default));
    indirection = pool.get_buffer(BatchPass::indirection_bytes(frame.scene->instance_count()), 4, 0,
                                  u32(EGraphicsBufferType::Default));
    if (arguments.empty() || indirection.empty()) return;
    frame.profiler->begin_stage(frame.commandBuffer, ProfilerStage::Batch);
    mBatch.record(*frame.scene, *frame.resources, pool, frame.commandBuffer, arguments.buffer(), indirection.buffer());
    frame.profiler->end_stage(frame.commandBuffer, ProfilerStage::Batch);
}

// Runs the denoiser on the colour recorded so far. Because the filter works outside the command
// buffer, this submits and waits in the middle of the frame.
void FrameRenderer::denoise(const FrameRecord& frame, RenderTexture* color, RenderTexture* gbuffer) {
    // After a failed submission the frame is lost already.
    if (!mDenoiser.is_enabled() || mGpuFailure != EQueueResult::Success) return;
    const uint2 resolution = frame.scene->cameras().get_camera(u32(frame.cameraIndex)).get_resolution();
    // Too small a frame is skipped with one warning for the renderer's lifetime.
    // mSmallFrameReported is set again on each skip.
    if (!Denoiser::filters(resolution.x, resolution.y)) {
        if (!mSmallFrameReported)
            KIV_LOG_WARNING(Denoiser::kTag,
                            "Denoiser: Frames smaller than %u x %u pixels are not denoised (this one is %u x %u): "
                            "the filter shifts the colours of images that small.",
                            Denoiser::kMinimumSide, Denoiser::kMinimumSide, resolution.x, resolution.y);
        mSmallFrameReported = true;
        return;
    }
    CommandBuffer* cmd = frame.commandBuffer;
    DenoiserInputs in;
    in.queue = frame.queue;
    in.cmd = cmd;
    in.width = resolution.x;
    in.height = resolution.y;
    in.color = color;
    in.gbuffer0 = gbuffer;
    frame.profiler->begin_stage(cmd, ProfilerStage::Denoise);
    mDenoiser.pack(in);
    // The filter runs outside the command buffer: what was recorded so far
    // must have finished. When it may not have, the filter is not given data
    // that may never have been written; the frame is no frame, and the rest
    // of it is recorded and submitted only for the GPU to run what the
    // recording assumed.
    mGpuFailure = gfx::submit_and_wait(frame.queue, cmd);
    if (mGpuFailure == EQueueResult::Success) mDenoiser.execute(in);
    // The buffer is reset whether or not the submission succeeded, so the passes recorded after
    // this start in an empty buffer, which render submits at the end.
    gfx::cmdb_reset(cmd);
    // unpack is recorded into the reset buffer, so it runs in the frame's final submission.
    if (mGpuFailure == EQueueResult::Success) mDenoiser.unpack(in);
    frame.profiler->end_stage(cmd, ProfilerStage::Denoise);
}

// Records the fast path tracer's frame: batches, visibility pass, sky, indirect tracing, optional
// denoise, direct tracing, then render_tail and post-processing. The layout depends on the sample
// code.
bool FrameRenderer::render_fast_path_tracer(const FrameRecord& frame, RenderTexture* colorTarget) {
    TransientPool& pool = *frame.pool;
    RenderingProfiler& profiler = *frame.profiler;
    RenderingScene& scene = *frame.scene;
    RenderResources& resources = *frame.resources;
    CommandBuffer* cmd = frame.commandBuffer;
    const GpuCamera& camera = scene.cameras().get_camera(u32(frame.cameraIndex));
    const uint2 resolution = camera.get_resolution();
    // Slot 1 limits the sample count to what the visibility targets' formats all offer.
    const u8 sampleCode = frame_sample_code(camera, 1);
    resources.set_raster_samples(msaa_sample_count(sampleCode));
    const u16 tex2D = u16(ETextureDimension::Tex2D);
    const u32 r11g11b10 = u32(ETextureFormat::R11G11B10_Float);
    const u32 rg32 = u32(ETextureFormat::RG32_UInt);
    const u32 r32 = u32(ETextureFormat::R32_UInt);
    const u32 depthFormat = u32(ETextureFormat::D32_Float);

    TransientHandle arguments, indirection;
    record_batches(frame, arguments, indirection);
    TransientHandle gbuffer = pool.get_render_texture(tex2D, 0, 1, rg32, 1);
    TransientHandle color = pool.get_render_texture(tex2D, 0, 1, r11g11b10, 1);
    TransientHandle depth = pool.get_render_texture(tex2D, 0, 0, depthFormat, 1);

    FastPathTracerInputs in;
    in.pool = &pool;
    in.scene = &scene;
    in.resources = &resources;
    in.cmd = cmd;
    in.width = resolution.x;
    in.height = resolution.y;
    in.samplesPerPixel = path_tracer_samples_per_pixel(camera.get_samples_per_pixel());
    in.gbuffer0 = gbuffer.render_texture();
    in.depth = depth.render_texture();
    in.color = color.render_texture();

    bool drawn = false;  // the colour target written this frame
    bool tail = false;   // the light field and the composite ran
    // Every shared target must exist, including the batch buffers, which record_batches leaves
    // empty on failure.
    const bool ready = !arguments.empty() && !indirection.empty() && !gbuffer.empty() && !color.empty() &&
                       !depth.empty();
    if (!ready) {
        KIV_LOG_ERROR(kTag, "render: the path tracer's targets could not be acquired.");
    } else if (sampleCode == 0) {
        TransientHandle v1 = pool.get_render_texture(tex2D, 0, 1, r32, 1);
        TransientHandle v2 = pool.get_render_texture(tex2D, 0, 1, r32, 1);
        if (!v1.empty() && !v2.empty()) {
            profiler.begin_stage(cmd, ProfilerStage::VGPass);
            mVisibility.record(scene, resources, resolution.x, resolution.y, cmd, arguments.buffer(),
                               indirection.buffer(), v1.render_texture(), gbuffer.render_texture(),
                               v2.render_texture(), depth.render_texture());
            profiler.end_stage(cmd, ProfilerStage::VGPass);
            profiler.begin_stage(cmd, ProfilerStage::Sky);
            mSky.record(scene, resources, resolution.x, resolution.y, cmd, color.render_texture(),
                        depth.render_texture());
            profiler.end_stage(cmd, ProfilerStage::Sky);
            // The tracer's inputs point at the single-sampled targets. in.gbuffer0 was already set
            // to gbuffer.
            in.sampleCountCode = 0;
            in.visibility = v1.render_texture();
            in.gbuffer1 = v2.render_texture();
            profiler.begin_stage(cmd, ProfilerStage::FPTIndirect);
            mFastPathTracer.record_indirect(in);
            profiler.end_stage(cmd, ProfilerStage::FPTIndirect);
            // The denoiser is recorded between the indirect and direct steps, so it receives the
            // colour as the indirect step left it.
            if (camera.get_denoise()) denoise(frame, color.render_texture(), gbuffer.render_texture());
            profiler.begin_stage(cmd, ProfilerStage::FPTDirect);
            mFastPathTracer.record_direct(in);
            profiler.end_stage(cmd, ProfilerStage::FPTDirect);
            // No coverage is passed, so render_tail runs the composite only when there are light
            // fields.
            tail = render_tail(frame, resolution, color.render_texture(), depth.render_texture(), nullptr, nullptr);
            drawn = true;
        } else {
            KIV_LOG_ERROR(kTag, "render: the path tracer's visibility targets could not be acquired.");
        }
        pool.release(v1);
        pool.release(v2);
    } else {
        // Multisampled: the visibility targets and depth are multisampled. The resolve fills the
        // single-sampled g-buffer and coverage, and a depth resolve fills depth.
        TransientHandle v1MS = pool.get_render_texture(tex2D, sampleCode, 0, r32, 1);
        TransientHandle gbufferMS = pool.get_render_texture(tex2D, sampleCode, 0, rg32, 1);
        TransientHandle v2MS = pool.get_render_texture(tex2D, sampleCode, 0, r32, 1);
        TransientHandle depthMS = pool.get_render_texture(tex2D, sampleCode, 0, depthFormat, 1);
        TransientHandle coverage = pool.get_render_texture(tex2D, 0, 1, u32(ETextureFormat::RG8_UNorm), 1);
        if (!v1MS.empty() && !gbufferMS.empty() && !v2MS.empty() && !depthMS.empty() && !coverage.empty()) {
            profiler.begin_stage(cmd, ProfilerStage::VGPass);
            mVisibility.record(scene, resources, resolution.x, resolution.y, cmd, arguments.buffer(),
                               indirection.buffer(), v1MS.render_texture(), gbufferMS.render_texture(),
                               v2MS.render_texture(), depthMS.render_texture());
            mVisibility.resolve(resolution.x, resolution.y, msaa_sample_count(sampleCode), cmd,
                                gbufferMS.render_texture(), depthMS.render_texture(), gbuffer.render_texture(),
                                coverage.render_texture());
            mDepthResolve.record(cmd, resolution.x, resolution.y, depthMS.render_texture(), depth.render_texture());
            profiler.end_stage(cmd, ProfilerStage::VGPass);
            // Released before the sky target is taken, so the pool can reuse its memory. The
            // g-buffer and visibility targets stay because the tracer reads them.
            pool.release(depthMS);
            TransientHandle sky = pool.get_render_texture(tex2D, 0, 1, r11g11b10, 1);
            if (!sky.empty()) {
                profiler.begin_stage(cmd, ProfilerStage::Sky);
                mSky.record(scene, resources, resolution.x, resolution.y, cmd, sky.render_texture(),
                            depth.render_texture());
                profiler.end_stage(cmd, ProfilerStage::Sky);
                // The tracer shades only the pixels geometry covers; the composite adds
                // the sky behind the rest, so they must start black, not with what an
                // earlier frame left in the pooled target.
                const float4 black(0.0f, 0.0f, 0.0f, 0.0f);
                gfx::cmdb_clear_render_texture(cmd, color.render_texture(), &black);
                // The tracer now reads the multisampled visibility targets. The denoiser below
                // still receives the single-sampled resolved g-buffer.
                in.sampleCountCode = sampleCode;
                in.visibility = v1MS.render_texture();
                in.gbuffer0 = gbufferMS.render_texture();
                in.gbuffer1 = v2MS.render_texture();
                in.coverage = coverage.render_texture();
                profiler.begin_stage(cmd, ProfilerStage::FPTIndirect);
                mFastPathTracer.record_indirect(in);
                profiler.end_stage(cmd, ProfilerStage::FPTIndirect);
                if (camera.get_denoise()) denoise(frame, color.render_texture(), gbuffer.render_texture());
                profiler.begin_stage(cmd, ProfilerStage::FPTDirect);
                mFastPathTracer.record_direct(in);
                profiler.end_stage(cmd, ProfilerStage::FPTDirect);
                tail = render_tail(frame, resolution, color.render_texture(), depth.render_texture(),
                                   coverage.render_texture(), sky.render_texture());
                drawn = true;
            } else {
                // Without the sky, the tracer is not recorded, drawn stays false, and post_process
                // clears the target to black.
                KIV_LOG_ERROR(kTag, "render: the sky target could not be acquired.");
            }
            pool.release(sky);
        } else {
            KIV_LOG_ERROR(kTag, "render: the path tracer's multisampled targets could not be acquired.");
        }
        pool.release(depthMS);
        pool.release(coverage);
        pool.release(gbufferMS);
        pool.release(v2MS);
        pool.release(v1MS);
    }
    // gbuffer is handed back before post-processing, which does not read it.
    pool.release(gbuffer);
    pool.release(arguments);
    pool.release(indirection);
    post_process(frame, drawn ? color.render_texture() : nullptr, colorTarget);
    pool.release(color);
    pool.release(depth);
    return drawn && tail;
}

// Records the reference path tracer's frame single-sampled. The raster samples stay at the 1 that
// record set.
bool FrameRenderer::render_reference_path_tracer(const FrameRecord& frame, RenderTexture* colorTarget) {
    TransientPool& pool = *frame.pool;
    RenderingProfiler& profiler = *frame.profiler;
    RenderingScene& scene = *frame.scene;
    CommandBuffer* cmd = frame.commandBuffer;
    const GpuCamera& camera = scene.cameras().get_camera(u32(frame.cameraIndex));
    const uint2 resolution = camera.get_resolution();
    const u16 tex2D = u16(ETextureDimension::Tex2D);

    TransientHandle color = pool.get_render_texture(tex2D, 0, 1, u32(ETextureFormat::R11G11B10_Float), 1);
    TransientHandle gbuffer = pool.get_render_texture(tex2D, 0, 1, u32(ETextureFormat::RG32_UInt), 1);
    TransientHandle depth = pool.get_render_texture(tex2D, 0, 0, u32(ETextureFormat::D32_Float), 1);
    TransientHandle coverage = pool.get_render_texture(tex2D, 0, 1, u32(ETextureFormat::RG8_UNorm), 1);
    const bool ready = !color.empty() && !gbuffer.empty() && !depth.empty() && !coverage.empty();
    bool tail = false;  // the light field and the composite (with the sky) ran
    if (ready) {
        ReferencePathTracerInputs in;
        in.scene = &scene;
        in.resources = frame.resources;
        in.pool = &pool;
        in.width = resolution.x;
        in.height = resolution.y;
        in.samplesPerPixel = path_tracer_samples_per_pixel(camera.get_samples_per_pixel());
        in.cmd = cmd;
        in.color = color.render_texture();
        in.gbuffer0 = gbuffer.render_texture();
        in.depth = depth.render_texture();
        in.coverage = coverage.render_texture();
        profiler.begin_stage(cmd, ProfilerStage::ReferencePT);
        mReferencePathTracer.record(in);
        profiler.end_stage(cmd, ProfilerStage::ReferencePT);
        // The sky gets its own target. The composite in render_tail puts it behind the tracer's
        // image, using coverage.
        TransientHandle sky = pool.get_render_texture(tex2D, 0, 1, u32(ETextureFormat::R11G11B10_Float), 1);
        if (!sky.empty()) {
            profiler.begin_stage(cmd, ProfilerStage::Sky);
            mSky.record(scene, *frame.resources, resolution.x, resolution.y, cmd, sky.render_texture(),
                        depth.render_texture());
            profiler.end_stage(cmd, ProfilerStage::Sky);
        }
        // Denoising follows the sky recording, and the g-buffer is handed back only after the
        // denoiser has read it.
        if (camera.get_denoise()) denoise(frame, color.render_texture(), gbuffer.render_texture());
        pool.release(gbuffer);
        // Without the sky target render_tail says so: the composite that puts
        // the sky behind the tracer's image cannot run.
        tail = render_tail(frame, resolution, color.render_texture(), depth.render_texture(), coverage.render_texture(),
                           sky.render_texture());
        // The tracer's colour is post-processed even when render_tail failed, so the frame shows
        // the image without its sky or light fields rather than black.
        post_process(frame, color.render_texture(), colorTarget);
        pool.release(sky);
    } else {
        KIV_LOG_ERROR(kTag, "render: the path tracer's targets could not be acquired.");
        // Without the tracer's targets, the caller's target is cleared to black.
        post_process(frame, nullptr, colorTarget);
    }
    pool.release(gbuffer);
    pool.release(color);
    pool.release(depth);
    pool.release(coverage);
    // The result reflects only the tail. A failed denoising submission shows up in record as
    // GpuFailed.
    return tail;
}

// The debug view draws directly into the caller's target with a single-sampled depth target. There
// is no post-processing when it draws.
bool FrameRenderer::render_debug(const FrameRecord& frame, RenderTexture* colorTarget) {
    TransientPool& pool = *frame.pool;
    RenderingProfiler& profiler = *frame.profiler;
    const uint2 resolution = frame.scene->cameras().get_camera(u32(frame.cameraIndex)).get_resolution();
    TransientHandle depth = pool.get_render_texture(u16(ETextureDimension::Tex2D), u8(ESampleCount::One), 0,
                                                    u32(ETextureFormat::D32_Float), 1);
    profiler.begin_stage(frame.commandBuffer, ProfilerStage::Debug);
    const bool drawn = !depth.empty();
    if (drawn)
        mDebug.record(*frame.scene, *frame.resources, frame.commandBuffer, resolution.x, resolution.y, colorTarget,
                      depth.render_texture());
    else
        KIV_LOG_ERROR(kTag, "render: the debug view's depth target could not be acquired.");
    profiler.end_stage(frame.commandBuffer, ProfilerStage::Debug);
    pool.release(depth);
    // Only when the depth target is missing is the target cleared to black, since then nothing
    // else wrote it.
    if (!drawn) post_process(frame, nullptr, colorTarget);
    return drawn;
}

// Adds the light fields and, when there is coverage, the background, into color through the
// composite. coverage and background come together from the multisampled and reference paths, and
// both are null on the single-sampled paths.
bool FrameRenderer::render_tail(const FrameRecord& frame, uint2 resolution, RenderTexture* color, RenderTexture* depth,
                                RenderTexture* coverage, RenderTexture* background) {
    // A coverage target without a background means the sky target was not acquired. Without the
    // sky, the composite is skipped and the frame reports Incomplete.
    if (coverage && !background) {
        KIV_LOG_ERROR(kTag, "render: the sky target could not be acquired; the frame lacks its sky.");
        return false;
    }
    // Single-sampled, the composite only merges light fields: without any there
    // is nothing to do.
    if (!coverage && !has_light_fields(*frame.scene)) return true;
    TransientHandle lightField;
    bool drawn = false;
    // Fails only when the light-field target cannot be acquired. The colour then keeps its
    // uncomposited image.
    if (!render_light_field(frame, resolution, depth, coverage != nullptr, lightField, drawn)) return false;

    CompositeInputs composite;
    composite.width = resolution.x;
    composite.height = resolution.y;
    // With lightField at 0, the composite ignores the cleared light-field target but still puts
    // the background behind uncovered pixels.
    composite.lightField = drawn ? 1 : 0;
    composite.cmd = frame.commandBuffer;
    composite.color = color;
    composite.lightFieldTarget = lightField.render_texture();
    composite.coverage = coverage;
    composite.background = background;
    mComposite.record(composite);
    frame.pool->release(lightField);
    return true;
}

// Takes and clears a light-field target, then records at most one source into it. lightField stays
// owned by the caller, who must hand it back to the pool.
bool FrameRenderer::render_light_field(const FrameRecord& frame, uint2 resolution, RenderTexture* depth,
                                       bool withSky, TransientHandle& lightField, bool& drawn) {
    TransientPool& pool = *frame.pool;
    RenderingProfiler& profiler = *frame.profiler;
    CommandBuffer* cmd = frame.commandBuffer;
    drawn = false;
    lightField = pool.get_render_texture(u16(ETextureDimension::Tex2D), 0, 1, u32(ETextureFormat::RGBA16_Float), 1);
    if (lightField.empty()) {
        KIV_LOG_ERROR(kTag, "render: the light-field target could not be acquired; the frame lacks its light fields%s.",
                      withSky ? " and its sky" : "");
        return false;
    }
    const float4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    // Cleared to zero alpha, so pixels no source writes leave the colour unchanged when
    // composited.
    gfx::cmdb_clear_render_texture(cmd, lightField.render_texture(), &clear);

    LightFieldPassInputs inputs;
    inputs.scene = frame.scene;
    inputs.resources = frame.resources;
    inputs.pool = &pool;
    inputs.width = resolution.x;
    inputs.height = resolution.y;
    inputs.cmd = cmd;
    inputs.lightFieldTarget = lightField.render_texture();
    inputs.depth = depth;
    profiler.begin_stage(cmd, ProfilerStage::GaussianSplatting);
    const bool splats = mSplatting.record(inputs);
    profiler.end_stage(cmd, ProfilerStage::GaussianSplatting);
    profiler.begin_stage(cmd, ProfilerStage::VoxelLightFieldTrace);
    // The voxel trace runs only when splatting recorded nothing. For example, a scene with both
    // splats and a voxel field that splats this frame shows only the splats. The trace's profiler
    // stage is recorded either way.
    const bool traced = !splats && mLightFieldTrace.record(inputs);
    profiler.end_stage(cmd, ProfilerStage::VoxelLightFieldTrace);
    drawn = splats || traced;
    // Returns true even when neither source drew. drawn tells the caller whether the target holds
    // anything.
    return true;
}

// Post-processes color into the caller's target. A null colour, meaning the mode drew nothing,
// clears the target instead.
void FrameRenderer::post_process(const FrameRecord& frame, RenderTexture* color, RenderTexture* colorTarget) {
    if (!color) {
        // Nothing was drawn: the frame is opaque black rather than what the
        // target held before.
        const float4 black(0.0f, 0.0f, 0.0f, 1.0f);
        // With no caller target, there is nothing to clear.
        if (colorTarget) gfx::cmdb_clear_render_texture(frame.commandBuffer, colorTarget, &black);
        return;
    }
    RenderingProfiler& profiler = *frame.profiler;
    SceneCameras& cameras = frame.scene->cameras();
    PostProcessInputs inputs;
    inputs.pool = frame.pool;
    inputs.resources = frame.resources;
    inputs.scene = frame.scene;
    // The camera the frame was recorded for, whose settings the post-process pass reads alongside
    // the camera buffer.
    inputs.camera = &cameras.get_camera(u32(frame.cameraIndex));
    inputs.cmd = frame.commandBuffer;
    inputs.colorInput = color;
    inputs.output = colorTarget;
    inputs.cameraBuffer = cameras.cam_buffer();
    profiler.begin_stage(frame.commandBuffer, ProfilerStage::PostProcess);
    mPostProcess.record(inputs);
    profiler.end_stage(frame.commandBuffer, ProfilerStage::PostProcess);
}
