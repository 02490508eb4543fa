#pragma once
// Fixture of the splat, light-field, composite and post-process pass tests: the
// renderer's shader library, a transient pool and the render resources of a
// small frame, helpers to make targets with known texels, the frame constants
// and a camera buffer, and to read targets back as floats.
#include <optional>
#include <vector>

#include "core/math.h"
#include "rendering/gaussian_splatting_pass.h"
#include "rendering/gpu_camera.h"
#include "rendering/render_resources.h"
#include "rendering/transient_pool.h"
#include "rendering_test_support.h"

class FxPassTest : public RenderingGpuTest {
protected:
    static constexpr u32 kWidth = 16;
    static constexpr u32 kHeight = 16;

    FxPassTest();
    void SetUp() override;
    void TearDown() override;

    // A render texture destroyed with the test, cleared to `clear`.
    RenderTexture* target(u32 width, u32 height, ETextureFormat format, u8 storage = 0,
                          float4 clear = float4(0.0f, 0.0f, 0.0f, 0.0f));
    // Writes RGBA 32-bit float texels (row by row) into a target of that format.
    void fill(RenderTexture* texture, const std::vector<float4>& texels);
    // The texels of an RGBA 32-bit or 16-bit float or an R11G11B10 float target
    // (sampled; alpha 1), row by row; of an RGBA 8-bit target the stored bytes
    // (0 to 255, not normalised).
    std::vector<float4> read(RenderTexture* texture, u32 width, u32 height, ETextureFormat format);
    std::vector<float4> read_through_probe(RenderTexture* texture, u32 width, u32 height);

    // Records the upload of the frame constants.
    void set_globals(const GlobalConstants& globals);
    // A device buffer holding the cameras (slot i at 384 i), destroyed with the test.
    GraphicsBuffer* camera_buffer(const std::vector<GpuCamera>& cameras);
    // A camera of the frame's size looking down -z from `position`.
    static GpuCamera make_camera(u32 width, u32 height, float3 position = float3(0.0f, 0.0f, 0.0f));
    GlobalConstants frame_globals() const;
    // What a light-field pass records into: the fixture's resources, pool and
    // command buffer, a frame of width x height, the field and depth targets.
    LightFieldPassInputs light_field_inputs(RenderTexture* field, RenderTexture* depth, u32 width = kWidth,
                                            u32 height = kHeight) const;

    // Made at set-up and gone before the memory check of the tear-down.
    std::optional<TransientPool> mPoolStorage;
    std::optional<RenderResources> mResourcesStorage;
    TransientPool* mPool = nullptr;
    RenderResources* mResources = nullptr;
    std::vector<RenderTexture*> mTargets;
    std::vector<GraphicsBuffer*> mBuffers;
};
