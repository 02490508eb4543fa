// The scene's acceleration structures kept up to date per frame: a pose
// written through the shared buffers moves the object's shadow (the forward
// mode's shadow rays go through the top-level structure), and frames with
// nothing changed, which keep the structures as they were built, show the same
// image.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "graphics/graphics_api.h"

namespace {

using namespace scene_parts;

class AccelerationStructureImageTest : public FrameImageTest {
protected:
    // The demonstration scene with the ball driven through a shared rigid slot
    // whose owner reports its writes, as the GPU bridge does.
    void drive_ball() {
        constexpr uint2 size(160, 90);
        start(size.x, size.y);
        SceneAsset scene(*memory_globals::default_allocator());
        demo(scene, {demo_camera(size)});
        load(scene);
        Device* device = mServer->device();
        mPosition = gfx::create_graphics_buffer(device, 12, 4, EGraphicsBufferType::Upload, 0, "test position");
        mRotation = gfx::create_graphics_buffer(device, 16, 4, EGraphicsBufferType::Upload, 0, "test rotation");
        const f32 identity[4] = {0, 0, 0, 1};
        gfx::graphics_buffer_upload(mRotation, identity, 16, 0);
        ServerInteropBuffers shared;
        shared.rigidPositions = mPosition;
        shared.rigidRotations = mRotation;
        shared.rigidCount = 1;
        shared.writesReported = true;
        share(shared, {SceneReference{2, string_cache_add("ball", 0, 0, false)}});
    }
    void TearDown() override {
        if (mServer && mServer->scene()) unload();
        for (GraphicsBuffer* b : {mPosition, mRotation})
            if (b) gfx::destroy_graphics_buffer(b);
        FrameImageTest::TearDown();
    }
    void place_ball(float3 position, bool report = true) {
        const f32 values[3] = {position.x, position.y, position.z};
        gfx::graphics_buffer_upload(mPosition, values, 12, 0);
        if (report) mServer->interop_transform().shared_buffers_written();
    }

    GraphicsBuffer* mPosition = nullptr;
    GraphicsBuffer* mRotation = nullptr;
};

f32 luma(const u8* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

// The centre of the pixels that `shadowed` shows clearly darker than `lit`
// and that are not the red ball itself; (-1, -1) when there are none.
float2 shadow_centre(const Image& shadowed, const Image& lit, u32* count) {
    double x = 0.0, y = 0.0;
    u32 n = 0;
    for (u32 py = 0; py < shadowed.height; ++py)
        for (u32 px = 0; px < shadowed.width; ++px) {
            const u8* s = shadowed.at(px, py);
            const bool red = s[0] > s[1] + 40 && s[0] > s[2] + 40;
            if (!red && luma(s) + 12.0f < luma(lit.at(px, py))) {
                x += px + 0.5;
                y += py + 0.5;
                ++n;
            }
        }
    *count = n;
    return n ? float2(f32(x / n), f32(y / n)) : float2(-1.0f, -1.0f);
}

TEST_F(AccelerationStructureImageTest, MovingOnePoseMovesItsShadow) {
    drive_ball();
    // Far below the floor: neither seen nor in the sun's way.
    place_ball(float3(0.0f, -50.0f, 0.0f));
    const Image lit = render(0);
    ASSERT_FALSE(lit.empty());

    place_ball(float3(-1.5f, 0.5f, 1.0f));
    const Image left = render(0);
    save_png(left, "rtas_ball_left");
    // A frame with nothing written since: the same picture, from structures
    // that were not built again.
    EXPECT_EQ(render(0).rgb, left.rgb);

    place_ball(float3(0.5f, 0.5f, 1.5f));
    const Image right = render(0);
    save_png(right, "rtas_ball_right");
    EXPECT_EQ(render(0).rgb, right.rgb);

    u32 leftPixels = 0, rightPixels = 0;
    const float2 leftShadow = shadow_centre(left, lit, &leftPixels);
    const float2 rightShadow = shadow_centre(right, lit, &rightPixels);
    ASSERT_GT(leftPixels, 20u);
    ASSERT_GT(rightPixels, 20u);
    // 2 to the right and a little nearer: the shadow follows the ball across
    // the image.
    EXPECT_GT(rightShadow.x, leftShadow.x + 15.0f) << leftShadow.x << " -> " << rightShadow.x;

    // A write the owner does not report is not applied: the owner's promise is
    // what lets frames skip the poses.
    place_ball(float3(-1.5f, 0.5f, 1.0f), false);
    EXPECT_EQ(render(0).rgb, right.rgb);
    mServer->interop_transform().shared_buffers_written();
    EXPECT_EQ(render(0).rgb, left.rgb);
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
