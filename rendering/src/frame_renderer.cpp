// The frame renderer: the camera check, "_GlobalCB", the mode's passes in
// their fixed order, one submission and one wait.
#include "rendering/frame_renderer.h"

#include <cmath>

#include "core/log.h"
#include "graphics/graphics_api.h"
#include "rendering/rendering_profiler.h"
#include "rendering/rendering_scene.h"
#include "rendering/transient_pool.h"

namespace {

constexpr const char* kTag = "FrameRenderer";

const char* mode_name(u32 mode) {
    switch (mode) {
        case render_mode::kForward: return "Forward";
        case render_mode::kFastPathTracer: return "FastPathTracer";
        case render_mode::kRefPathTracer: return "RefPathTracer";
        case render_mode::kDebug: return "Debug";
        default: return "None";
    }
}

}  // namespace

u8 msaa_sample_code(u32 antiAliasingMode) {
    switch (antiAliasingMode) {
        case 3: return 1;
        case 4: return 2;
        case 5: return 3;
        default: return 0;
    }
}

u32 msaa_sample_count(u8 sampleCode) { return sampleCode == 0 ? 1u : (1u << sampleCode); }

GlobalConstants make_global_constants(const FrameRecord& frame, u32 width, u32 height) {
    GlobalConstants c;
    RenderingScene* scene = frame.scene;
    const u32 cameraCount = scene ? scene->cameras().camera_count() : 0;
    c.cameraSlot = frame.cameraIndex < 0 ? cameraCount : u32(frame.cameraIndex);
    c.lightCount = scene ? scene->lights().light_count() : 0;
    c.entityCount = scene ? scene->entity_count() : 0;
    c.instanceCount = scene ? scene->instance_count() : 0;
    c.globalSetting = frame.globalSetting;
    c.debugView = frame.debugView;
    c.environmentMap = frame.environmentMap;
    c.exposure = std::exp(frame.exposureValue);
    c.width = width;
    c.height = height;
    c.inverseWidth = width ? 1.0f / f32(width) : 0.0f;
    c.inverseHeight = height ? 1.0f / f32(height) : 0.0f;
    return c;
}

FrameRenderer::FrameRenderer(Allocator* allocator) : mAllocator(allocator) {}

FrameRenderer::~FrameRenderer() = default;

bool FrameRenderer::init(const FrameRendererDesc& desc, const char* resourcesPath) {
    (void)resourcesPath;
    mDevice = desc.device;
    mWidth = desc.width;
    mHeight = desc.height;
    mColorFormat = desc.colorFormat;
    // Pass initialisation, in this order: batch, sky (60, 49), forward, visibility,
    // fast path tracer, reference path tracer, debug (colour format, 49), gaussian
    // splatting (29, 49), post-process (resources path, colour format), voxel light
    // field, composite, denoiser ({width, height}). Each joins here as it lands.
    return true;
}

void FrameRenderer::upload(CommandQueue* queue, CommandBuffer* cmd) {
    // Only the post-process pass has data to upload (its look-up textures).
    (void)queue;
    (void)cmd;
}

void FrameRenderer::release() {
    // Denoiser first, then the passes in member order.
    mDevice = nullptr;
}

void FrameRenderer::resize(u32 width, u32 height) {
    mWidth = width;
    mHeight = height;
}

void FrameRenderer::reload() {}

bool FrameRenderer::mode_available(u32 renderMode) {
    switch (renderMode) {
        // Not yet in this build: the raster passes (batch, forward, sky), the
        // path tracers, the debug pass, and the splat, composite and
        // post-process passes.
        case render_mode::kForward:
        case render_mode::kFastPathTracer:
        case render_mode::kRefPathTracer:
        case render_mode::kDebug: return false;
        default: return true;
    }
}

EFrameResult FrameRenderer::render(const FrameRecord& frame, RenderTexture* colorTarget) {
    RenderingScene* scene = frame.scene;
    if (!scene || !frame.commandBuffer || !frame.queue) {
        KIV_LOG_ERROR(kTag, "render: no scene or command buffer.");
        return EFrameResult::Refused;
    }
    SceneCameras& cameras = scene->cameras();
    if (frame.cameraIndex < -1 || (frame.cameraIndex >= 0 && u32(frame.cameraIndex) >= cameras.camera_count())) {
        KIV_LOG_ERROR(kTag, "render: camera index %d out of range (%u scene cameras).", frame.cameraIndex,
                      cameras.camera_count());
        return EFrameResult::Refused;
    }
    const GpuCamera& camera = cameras.get_camera(u32(frame.cameraIndex));
    const uint2 resolution = camera.get_resolution();
    if (resolution.x > mWidth || resolution.y > mHeight) return EFrameResult::Refused;
    if (!mode_available(frame.renderMode)) {
        KIV_LOG_ERROR(kTag, "render: render mode %s (%u) cannot render yet.", mode_name(frame.renderMode),
                      frame.renderMode);
        return EFrameResult::ModeUnavailable;
    }

    CommandBuffer* cmd = frame.commandBuffer;
    RenderingProfiler* profiler = frame.profiler;
    if (profiler) profiler->begin_phase(ProfilerPhase::Render);
    gfx::cmdb_reset(cmd);
    if (profiler) profiler->begin_stage(cmd, ProfilerStage::Render);

    if (frame.resources && frame.resources->global_constants()) {
        const GlobalConstants constants = make_global_constants(frame, mWidth, mHeight);
        gfx::cbuffer_set_data(frame.resources->global_constants(), &constants, sizeof(constants));
        gfx::cmdb_upload_constant_buffer(cmd, frame.resources->global_constants());
    }

    switch (frame.renderMode) {
        case render_mode::kForward: render_forward(frame, colorTarget); break;
        case render_mode::kFastPathTracer:
            if (scene->instance_count() == 0)
                render_forward(frame, colorTarget);
            else
                render_fast_path_tracer(frame, colorTarget);
            break;
        case render_mode::kRefPathTracer:
            if (scene->instance_count() == 0)
                render_forward(frame, colorTarget);
            else
                render_reference_path_tracer(frame, colorTarget);
            break;
        case render_mode::kDebug: render_debug(frame, colorTarget); break;
        default: break;  // no mode: nothing recorded
    }

    if (profiler) profiler->end_stage(cmd, ProfilerStage::Render);
    gfx::cmdb_close(cmd);
    gfx::cmdq_submit(frame.queue, cmd);
    gfx::cmdq_wait(frame.queue);
    if (profiler) profiler->end_phase(ProfilerPhase::Render);
    return EFrameResult::Rendered;
}

// The modes' pass sequences. Each is reached only when mode_available says
// its passes are in this build.
void FrameRenderer::render_forward(const FrameRecord& frame, RenderTexture* colorTarget) {
    (void)frame;
    (void)colorTarget;
}

void FrameRenderer::render_fast_path_tracer(const FrameRecord& frame, RenderTexture* colorTarget) {
    (void)frame;
    (void)colorTarget;
}

void FrameRenderer::render_reference_path_tracer(const FrameRecord& frame, RenderTexture* colorTarget) {
    (void)frame;
    (void)colorTarget;
}

void FrameRenderer::render_debug(const FrameRecord& frame, RenderTexture* colorTarget) {
    (void)frame;
    (void)colorTarget;
}
