#pragma once
// FrameRenderer: records one frame of one camera into the renderer's command
// buffer. Each render mode is a fixed sequence of passes; intermediate targets
// come from the transient pool and go back to it within the frame, every pass
// is wrapped in a profiler stage, and the frame constant block "_GlobalCB" is
// filled and uploaded once per frame.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "rendering/batch_pass.h"
#include "rendering/composite_pass.h"
#include "rendering/debug_pass.h"
#include "rendering/depth_resolve_pass.h"
#include "rendering/denoiser.h"
#include "rendering/forward_pass.h"
#include "rendering/gaussian_splatting_pass.h"
#include "rendering/path_tracer_passes.h"
#include "rendering/post_process_pass.h"
#include "rendering/render_resources.h"
#include "rendering/sky_pass.h"
#include "rendering/transient_pool.h"
#include "rendering/vg_pass.h"
#include "rendering/voxel_light_field_trace_pass.h"

class RenderingScene;
class RenderingProfiler;
class TransientPool;

// Render modes (the values the bridge's ERenderMode carries).
namespace render_mode {
constexpr u32 kForward = 0;
constexpr u32 kFastPathTracer = 1;
constexpr u32 kRefPathTracer = 2;
constexpr u32 kDebug = 3;
constexpr u32 kCount = 4;  // no mode: the frame records no pass
}  // namespace render_mode

// Number of debug views (EDebugView values 0..14).
constexpr u32 kDebugViewCount = 15;

// The shared per-frame state, filled by the renderer; read-only here.
struct FrameRecord {
    CommandQueue* queue = nullptr;
    CommandBuffer* commandBuffer = nullptr;
    u32 renderMode = render_mode::kForward;
    u32 debugView = 0;
    u32 globalSetting = 0;
    i32 environmentMap = -1;
    f32 exposureValue = 0.0f;  // EV; "_GlobalCB" carries e raised to it
    RenderingScene* scene = nullptr;
    RenderResources* resources = nullptr;
    i32 cameraIndex = -1;  // -1: the main camera
    TransientPool* pool = nullptr;
    RenderingProfiler* profiler = nullptr;
};

struct FrameRendererDesc {
    Device* device = nullptr;
    RenderResources* resources = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32 colorFormat = 62;  // ETextureFormat of "ColorRT"
};

// What FrameRenderer::render did.
enum class EFrameResult : u8 {
    Rendered = 0,    // recorded (and, by render, submitted and waited for)
    Refused = 1,     // camera larger than the render size, or no such camera: nothing recorded
    Incomplete = 2,  // recorded, but a pass whose target could not be acquired is missing (one ERROR line)
    GpuFailed = 3,   // a submission or wait of the frame failed (FrameRenderer::gpu_failure says why): nothing of
                     // it is to be used, though what is recorded after the failure is still submitted, for the GPU
                     // to run what the recording assumed
};

// Anti-aliasing of a camera: MSAA for modes 3, 4, 5 (sample codes 1, 2, 3 and
// 2, 4, 8 samples); 0 samples code for every other mode.
u8 msaa_sample_code(u32 antiAliasingMode);
u32 msaa_sample_count(u8 sampleCode);
// The sample code a multisampled frame takes when the device offers only the
// sample counts `offered` (one bit per count, as
// gfx::render_texture_sample_counts gives them) for its targets: the code asked
// for when its count is offered, else that of the nearest offered count below
// it, else 0 (single-sampled).
u8 offered_msaa_sample_code(u8 sampleCode, u32 offered);

// The 48 bytes of "_GlobalCB" for a frame (the camera slot of -1 is the main
// camera's, after the scene cameras).
GlobalConstants make_global_constants(const FrameRecord& frame, u32 width, u32 height);

class FrameRenderer {
public:
    explicit FrameRenderer(Allocator* allocator);
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Stores device and size, loads the post-process pass's tables and sets the
    // denoiser up. The other passes' programs come with prepare. True.
    bool init(const FrameRendererDesc& desc, const char* resourcesPath);
    // Creates the programs of the passes a render mode records that do not
    // exist yet (the path tracers also take the forward passes, which draw a
    // scene without instances). record prepares the frame's mode itself; done
    // beforehand, the first frame of the mode does not pay for it.
    void prepare(u32 renderMode);
    bool prepared(u32 renderMode) const;
    // Uploads the data of the passes that have any (the post-process look-up
    // tables); what the submission came to.
    EQueueResult upload(CommandQueue* queue, CommandBuffer* cmd);
    // Releases every pass.
    void release();
    // Stores the size the frames are checked against; no pass is told.
    void resize(u32 width, u32 height);
    // Recreates the programs of every prepared pass from the shader library.
    void reload();

    // Records one frame of the record's camera into the colour target, after
    // what the command buffer already holds; the caller submits it. Only the
    // denoising step submits and waits in the middle (and the recording then
    // goes on in the same command buffer); should that fail, the filter does
    // not run on the unwritten data and the frame is GpuFailed. A refused
    // frame records nothing.
    EFrameResult record(const FrameRecord& frame, RenderTexture* colorTarget);
    // The frame on its own: resets the command buffer, records, submits and
    // waits.
    EFrameResult render(const FrameRecord& frame, RenderTexture* colorTarget);
    // Why the last frame was GpuFailed.
    EQueueResult gpu_failure() const { return mGpuFailure; }

    u32 width() const { return mWidth; }
    u32 height() const { return mHeight; }
    Device* device() const { return mDevice; }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    u32 mWidth = 0;
    u32 mHeight = 0;
    u32 mColorFormat = 62;
    u32 mPreparedPasses = 0;  // passes whose programs exist, one bit each (prepare)
    // The sample counts the device offers for the multisampled targets of the
    // forward pass [0] and of the visibility pass [1] (all of each one's
    // formats), and which counts asked for were said to be missing (a bit
    // per mode and sample code).
    u32 mMsaaOffered[2] = {1u, 1u};
    u32 mMsaaReported = 0;
    // The passes, in the order the frame renderer holds them: batch, sky,
    // forward, visibility, fast path tracer, reference path tracer, debug,
    // gaussian splatting, post-process, voxel light field, composite,
    // denoiser.
    BatchPass mBatch;
    SkyPass mSky;
    ForwardPass mForward;
    VGPass mVisibility;
    FastPathTracerPass mFastPathTracer;
    ReferencePathTracerPass mReferencePathTracer;
    DebugPass mDebug;
    GaussianSplattingPass mSplatting;
    PostProcessPass mPostProcess;
    VoxelLightFieldTracePass mLightFieldTrace;
    CompositePass mComposite;
    Denoiser mDenoiser;
    // The multisampled depth of the forward and visibility passes to the
    // farthest sample, on devices with and without that resolve.
    DepthResolvePass mDepthResolve;

private:
    bool mSmallFrameReported = false;  // a frame too small to denoise was said once
    // The sample code of a camera's MSAA in the forward pass (0) or the
    // visibility pass (1): the nearest count the device offers for its
    // targets (offered_msaa_sample_code), with one WARNING line the first time
    // a count asked for is missing.
    u8 frame_sample_code(const GpuCamera& camera, u32 pass);
    EQueueResult mGpuFailure = EQueueResult::Success;  // of the frame being recorded

    // Each mode's passes; false (after one ERROR line) when a target could
    // not be acquired and the frame lacks a pass.
    bool render_forward(const FrameRecord& frame, RenderTexture* colorTarget);
    bool render_fast_path_tracer(const FrameRecord& frame, RenderTexture* colorTarget);
    bool render_reference_path_tracer(const FrameRecord& frame, RenderTexture* colorTarget);
    bool render_debug(const FrameRecord& frame, RenderTexture* colorTarget);
    // Splats or the voxel light field over the colour, merged by the composite
    // pass (coverage and background only after multisampling, where the
    // composite also puts the sky behind the partly covered pixels; nothing
    // single-sampled without light fields). False, after one ERROR line, when
    // the light-field target or the background is missing: the composite could
    // not run.
    bool render_tail(const FrameRecord& frame, uint2 resolution, RenderTexture* color, RenderTexture* depth,
                     RenderTexture* coverage, RenderTexture* background);
    // Splats or the voxel light field into a light-field target of the pool
    // (acquired here, cleared, depth-tested against `depth`); `drawn` says
    // whether anything was. False, after one ERROR line (which names the sky
    // too when `withSky`), when the target could not be acquired.
    bool render_light_field(const FrameRecord& frame, uint2 resolution, RenderTexture* depth, bool withSky,
                            TransientHandle& lightField, bool& drawn);
    // The multisampled forward frame of a scene with transparent instances:
    // the opaque batches, the sky and the light fields into every sample,
    // then the transparent instances blended over each sample against its own
    // depth, then the average of the samples into `color` (and, for the light
    // fields, their farthest depth into `depth`). False when the light fields
    // could not be drawn.
    bool render_forward_samples(const FrameRecord& frame, uint2 resolution, RenderTexture* color, RenderTexture* depth,
                                RenderTexture* colorMS, RenderTexture* depthMS, GraphicsBuffer* arguments,
                                GraphicsBuffer* indirection);
    // Stage 5: the batch pass into the draw arguments and the indirection.
    void record_batches(const FrameRecord& frame, TransientHandle& arguments, TransientHandle& indirection);
    // The denoising step between the path tracers' halves (stage 10, with a
    // mid-frame submit and wait); nothing while the denoiser has no device,
    // nor for a frame the filter would discolour (Denoiser::filters), which
    // one line says the first time.
    void denoise(const FrameRecord& frame, RenderTexture* color, RenderTexture* gbuffer);
    // Stage 14: the colour through the post-process pass into "ColorRT"; with
    // no colour (a mode whose targets could not be acquired) "ColorRT" is
    // cleared to opaque black instead.
    void post_process(const FrameRecord& frame, RenderTexture* color, RenderTexture* colorTarget);
};
