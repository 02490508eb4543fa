// Scene picking: a ray or a camera pixel traced against the scene's top-level
// structure returns the hit instance and world position, or no hit; rays that
// cannot be traced, unknown cameras and pixels outside the image hit nothing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/memory_globals.h"
#include "rendering/scene_picking.h"
#include "scene_gpu_support.h"

namespace {

constexpr u32 kNone = ScenePicking::kNoHit;

class ScenePickingTest : public SceneGpuTest {
protected:
    void SetUp() override {
        SceneGpuTest::SetUp();
        if (HasFatalFailure()) return;
        mPicking = std::make_unique<ScenePicking>(memory_globals::default_allocator());
        mPicking->init(mDevice);
    }
    void TearDown() override {
        if (mPicking) mPicking->release();
        mPicking.reset();
        SceneGpuTest::TearDown();
    }
    PickRequest request() {
        PickRequest r;
        r.queue = mQueue;
        r.commandBuffer = mCmd;
        r.scene = mScene.get();
        return r;
    }
    PickResult ray(float3 origin, float3 direction, float2 range = float2(0.0f, 1000.0f)) {
        PickRequest r = request();
        r.origin = origin;
        r.direction = direction;
        r.range = range;
        PickResult out{float3(1, 2, 3), 777u};
        EXPECT_TRUE(mPicking->trace_ray(r, &out));
        return out;
    }
    PickResult pixel(i32 camera, u32 x, u32 y) {
        PickRequest r = request();
        r.cameraIndex = camera;
        r.x = x;
        r.y = y;
        PickResult out{float3(1, 2, 3), 777u};
        EXPECT_TRUE(mPicking->pick_pixel(r, &out));
        return out;
    }

    std::unique_ptr<ScenePicking> mPicking;
};

// The world-space direction a camera record looks through screen uv, as the
// CPU reads its inverse view-projection.
float3 view_direction(const GpuCamera& c, float2 uv) {
    const float3 a = screen_to_world_point(uv, kNearDepth, c.inverseViewProjection);
    const float3 b = screen_to_world_point(uv, kFarDepth, c.inverseViewProjection);
    return float3_normalize(b - a);
}

TEST_F(ScenePickingTest, RaysPickTheFirstInstanceTheyHit) {
    load({quad(1, "a", float3(0, 0, 0)), quad(2, "b", float3(0, 0, 4)), quad(3, "c", float3(5, 0, 2))});
    const f32 big = FLT_MAX;
    struct Case {
        const char* what;
        float3 origin, direction;
        float2 range;
        u32 instance;
        float3 position;
    } cases[] = {
        {"front quad first", float3(0.1f, 0.2f, -10), float3(0, 0, 1), float2(0, 1000), 0, float3(0.1f, 0.2f, 0)},
        {"unnormalised direction", float3(0.1f, 0.2f, -10), float3(0, 0, 7), float2(0, 1000), 0, float3(0.1f, 0.2f, 0)},
        {"range starts past the first", float3(0, 0, -10), float3(0, 0, 1), float2(11, 1000), 1, float3(0, 0, 4)},
        {"from behind", float3(0, 0, 10), float3(0, 0, -1), float2(0, 1000), 1, float3(0, 0, 4)},
        {"range ends short", float3(0, 0, -10), float3(0, 0, 1), float2(0, 9), kNone, float3(big, big, big)},
        {"another instance", float3(5.3f, 0, -10), float3(0, 0, 1), float2(-5, 1000), 2, float3(5.3f, 0, 2)},
        {"nothing there", float3(20, 0, -10), float3(0, 0, 1), float2(0, 1000), kNone, float3(big, big, big)},
        {"zero direction", float3(0, 0, -10), float3(0, 0, 0), float2(0, 1000), kNone, float3(big, big, big)},
        {"empty range", float3(0, 0, -10), float3(0, 0, 1), float2(50, 5), kNone, float3(big, big, big)},
        {"not finite", float3(std::numeric_limits<f32>::quiet_NaN(), 0, -10), float3(0, 0, 1), float2(0, 1000), kNone,
         float3(big, big, big)},
    };
    for (const Case& c : cases) {
        const PickResult r = ray(c.origin, c.direction, c.range);
        EXPECT_EQ(r.instance, c.instance) << c.what;
        EXPECT_NEAR(r.position.x, c.position.x, 1e-4f * (1.0f + std::fabs(c.position.x))) << c.what;
        EXPECT_NEAR(r.position.y, c.position.y, 1e-4f * (1.0f + std::fabs(c.position.y))) << c.what;
        EXPECT_NEAR(r.position.z, c.position.z, 1e-4f * (1.0f + std::fabs(c.position.z))) << c.what;
    }
    EXPECT_TRUE(validation_errors().empty());
}

TEST_F(ScenePickingTest, PixelsPickWhatTheCameraSeesThroughThem) {
    CameraAsset camera;
    camera.resolution = uint2(32, 16);
    camera.nearPlane = 0.1f;
    camera.farPlane = 100.0f;
    camera.position = float3(0, 0, 0);
    // Quads on both sides of the camera, 5 away: the one it looks at is hit.
    load({quad(1, "minus", float3(0, 0, -5)), quad(2, "plus", float3(0, 0, 5))}, {camera});
    mScene->cameras().main_camera() = mScene->cameras().get_camera(0);
    mScene->cameras().main_camera().set_position(float3(50, 0, 0));  // the main camera looks past both
    begin();
    mScene->cameras().upload_main(mCmd);
    submit_and_wait();

    const GpuCamera& record = mScene->cameras().get_camera(0);
    const float3 forward = view_direction(record, float2(0.5f, 0.5f));
    ASSERT_GT(std::fabs(forward.z), 0.99f) << "the default camera looks along z";
    const u32 seen = forward.z < 0.0f ? 0u : 1u;

    // The pixel at the centre (16, 8) sees the quad ahead, near its centre.
    const PickResult centre = pixel(0, 16, 8);
    EXPECT_EQ(centre.instance, seen);
    EXPECT_NEAR(std::fabs(centre.position.z), 5.0f, 1e-3f);
    EXPECT_LT(std::fabs(centre.position.x), 0.3f);
    // A corner pixel looks past the quad (a 1 x 1 quad 5 away is a few pixels wide).
    EXPECT_EQ(pixel(0, 0, 0).instance, kNone);
    // The main camera sits at x = 50; two queries in a row are independent.
    EXPECT_EQ(pixel(-1, 16, 8).instance, kNone);
    EXPECT_EQ(pixel(0, 16, 8).instance, seen);
    // Pixels outside the image see nothing.
    EXPECT_EQ(pixel(0, 32, 8).instance, kNone);
    EXPECT_EQ(pixel(0, 16, 16).instance, kNone);

    // A camera the scene does not have: the query does not run.
    PickRequest r = request();
    r.cameraIndex = 1;
    PickResult untouched{float3(1, 2, 3), 777u};
    EXPECT_FALSE(mPicking->pick_pixel(r, &untouched));
    r.cameraIndex = -2;
    EXPECT_FALSE(mPicking->pick_pixel(r, &untouched));
    EXPECT_EQ(untouched.instance, 777u);
    EXPECT_TRUE(validation_errors().empty());
}

TEST_F(ScenePickingTest, SceneWithoutTopLevelStructureRunsNoQuery) {
    load({quad(1, "a", float3(0, 0, 0))}, {}, false);
    PickRequest r = request();
    PickResult out{float3(1, 2, 3), 777u};
    EXPECT_FALSE(mPicking->trace_ray(r, &out));
    EXPECT_EQ(out.instance, 777u);
    EXPECT_EQ(count("Assertion failed: i < mSize"), 1u);
}

// A built scene with nothing to draw (its only instance names a mesh that
// did not load, or it has no instance) has no top-level structure either,
// which is no fault: rays and pixels miss, without a line. They once gave
// the core assertion "i < mSize" before the miss.
TEST_F(ScenePickingTest, SceneWithNothingToDrawMissesWithoutALine) {
    InstanceAsset gone = quad(1, "gone", float3(0, 0, 0));
    gone.data.mesh.uri = text("missing.glb");
    CameraAsset camera;
    camera.resolution = uint2(8, 8);
    const f32 big = FLT_MAX;
    for (const bool withInstance : {true, false}) {
        SCOPED_TRACE(withInstance ? "a mesh that did not load" : "no instance");
        if (mRuntime) mRuntime->destroy();
        mRuntime = nullptr;
        load(withInstance ? std::vector<InstanceAsset>{gone} : std::vector<InstanceAsset>{}, {camera});
        ASSERT_EQ(mScene->tlas(), nullptr);
        mCapture.logger().clear();
        const PickResult hits[] = {ray(float3(0, 0, -10), float3(0, 0, 1)), pixel(0, 4, 4), pixel(-1, 4, 4)};
        for (const PickResult& hit : hits) {
            EXPECT_EQ(hit.instance, kNone);
            EXPECT_EQ(hit.position.x, big);
            EXPECT_EQ(hit.position.y, big);
            EXPECT_EQ(hit.position.z, big);
        }
        EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, KIV_ASSERT_TAG).empty());
        EXPECT_EQ(count("Assertion failed: i < mSize"), 0u);
    }
    EXPECT_TRUE(validation_errors().empty());
}

}  // namespace
