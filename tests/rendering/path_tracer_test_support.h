#pragma once
// Fixture of the path tracers' tests: the renderer's resources and a small
// scene (path_tracing_scene.h) rendered by the reference tracer, by the fast
// tracer on the targets of the batch and visibility passes, or by the forward
// pass, at a size of the test's choosing. Frames can be averaged over frame
// indices, as a caller accumulates them.
#include <memory>
#include <string>
#include <vector>

#include "command_log.h"
#include "core/math.h"
#include "core/memory_globals.h"
#include "path_tracing_scene.h"
#include "rendering/batch_pass.h"
#include "rendering/path_tracer_passes.h"
#include "rendering/vg_pass.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/transient_pool.h"
#include "rendering_test_support.h"

struct PtImage {
    u32 width = 0, height = 0;
    std::vector<float3> color;
    std::vector<f32> coverage;   // share of the samples that met geometry (reference tracer)
    std::vector<f32> depth;
    std::vector<u32> gbuffer0;   // two words per pixel (reference tracer)
    float3 at(u32 x, u32 y) const { return color[size_t(y) * width + x]; }
    float3 at(uint2 p) const { return at(p.x, p.y); }
    f32 coverage_at(u32 x, u32 y) const { return coverage[size_t(y) * width + x]; }
    // Whether every sample of a pixel met geometry (the reference tracer's
    // colour is premultiplied by its coverage); true without a coverage.
    bool covered(u32 x, u32 y) const { return coverage.empty() || coverage_at(x, y) >= 1.0f; }
    // Writes the colour (times scale) as a PNG for a person to look at
    // (test_images.h); the name goes without ".png".
    void save(const std::string& name, f32 scale = 1.0f) const;
};

enum class PtTracer { Reference, Fast };
const char* tracer_name(PtTracer t);

// Rec. 709 luminance of a linear colour.
f32 luminance(const float3& c);

// The luminance of frames of one scene (each frame its own samples) over the
// pixels with geometry (a mean above 0).
struct FrameStatistics {
    f64 variance = 0.0;  // per-pixel variance over the frames, mean over the pixels
    f64 mean = 0.0;      // mean luminance over the pixels
    f64 error = 0.0;     // standard error of that mean (pixels and frames taken as independent)
    u32 pixels = 0;
};
FrameStatistics frame_statistics(const std::vector<PtImage>& frames);

class PathTracerTest : public RenderingGpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The image size (re-creates the transient pool); 32 x 32 unless set.
    void set_size(u32 width, u32 height);
    PathTracingScene& scene() { return *mBuilder; }
    // An empty scene again, for another build.
    void reset_scene() {
        mScene->clear();
        mBuilder = std::make_unique<PathTracingScene>(mDevice, mQueue, mCmd, mScene.get());
    }
    // Builds the meshes; false (with a failure) when that did not work.
    bool build(const std::vector<PtMesh>& meshes);
    // The main camera for the following frames.
    void look(const float3& position, const float3& forward, f32 fovY = 1.0471976f);
    // A sphere of radius 1 at the origin (pt_sphere's stacks and slices) of a
    // material, and the camera that sees it from +Z, filling most of the image.
    PtMesh unit_sphere(const PtMaterial& m, u32 stacks = 32, u32 slices = 64);
    void look_at_sphere();
    // The pixel that shows a world point.
    uint2 pixel_of(const float3& p);
    // The unit direction of the camera ray through a pixel's centre.
    float3 pixel_ray(u32 x, u32 y);

    PtImage reference(u32 samples, u16 frame);
    // What the last reference() recorded (command_log.h), and the images it
    // gave the pass: colour, G-buffer 0, coverage and depth.
    std::vector<LoggedCommand> mReferenceCommands;
    VkImage mReferenceImages[4] = {};
    // The fast tracer on the targets of the batch and visibility passes,
    // single-sampled (code 0) or multisampled (2: four samples); without
    // `direct` only the indirect half runs. The colour target starts as the
    // marker, which pixels without geometry keep.
    PtImage fast(u32 samples, u16 frame, bool direct = true, u8 code = 0, const float4& marker = float4(0, 0, 4, 1));
    // The forward pass (no sky).
    PtImage forward();
    // One frame of a tracer (the fast one single-sampled, black where there is
    // no geometry); the mean of `frames` of them, frame indices first, first + 1 ...
    PtImage render(PtTracer tracer, u32 samples, u16 frame);
    PtImage accumulate(PtTracer tracer, u32 samples, u32 frames, u16 first = 0);
    // The statistics (frame_statistics) of `frames` frames of a tracer, frame
    // indices from 0, with the sky's directions drawn from the map's table
    // [0] and from the BRDF alone [1]; the first frame of each saved, at half
    // its brightness, as "<name>_<tracer>" and "<name>_brdf_only_<tracer>".
    // The table is in use again after.
    void sky_sampling_statistics(PtTracer tracer, u32 samples, u32 frames, const std::string& name,
                                 FrameStatistics (&stats)[2]);

    static void expect_near(const float3& actual, const float3& expected, f32 relative, const char* what);
    // The passes, made on first use.
    void use_reference();
    void use_fast();

    std::unique_ptr<RenderResources> mResources;
    std::unique_ptr<RenderingScene> mScene;
    std::unique_ptr<TransientPool> mPool;
    std::unique_ptr<PathTracingScene> mBuilder;
    std::unique_ptr<BatchPass> mBatch;
    std::unique_ptr<VGPass> mVisibility;
    ReferencePathTracerPass mReference{memory_globals::default_allocator()};
    FastPathTracerPass mFast{memory_globals::default_allocator()};
    u32 mWidth = 32, mHeight = 32;
    float3 mEye = float3(0, 1, 6);
    float3 mForward = float3(0, 0, -1);
    f32 mFov = 1.0471976f;

private:
    void begin_frame(u32 samples, u16 frame);
    TransientHandle target(ETextureFormat format, bool storage, u8 sampleCode = 0);
    std::vector<u8> read_target(RenderTexture* t, u32 bytesPerPixel);
    std::vector<float3> read_color(RenderTexture* color);
};
