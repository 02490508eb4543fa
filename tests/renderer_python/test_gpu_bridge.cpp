// The GPU bridge before it is started: start-up refuses a missing resources path
// and leaves the bridge not started; every other method reports that the bridge is
// not started and returns false or 0, touching none of its arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cuda_test_support.h"
#include "renderer_python/bridge_main_camera.h"
#include "renderer_python/gpu_bridge.h"

namespace {

class GPUBridgeTest : public CudaTest {};

TEST_F(GPUBridgeTest, StartsNotStartedOwningNothing) {
    // Built over stale bytes, as inside a fresh Python object.
    alignas(GPUBridge) unsigned char storage[sizeof(GPUBridge)];
    std::memset(storage, 0xAB, sizeof(storage));
    const GPUBridge* bridge = new (storage) GPUBridge();
    EXPECT_FALSE(bridge->mStarted);
    EXPECT_EQ(bridge->mCudaContext, nullptr);
    EXPECT_EQ(bridge->mColorOutput, 0u);
    EXPECT_EQ(bridge->mMaxViewportWidth, 0u);
    EXPECT_EQ(bridge->mMaxViewportHeight, 0u);
    EXPECT_EQ(bridge->mUpdateData.numCameras, 0u);
    EXPECT_EQ(bridge->mUpdateData.camPosPtr, 0u);
    EXPECT_EQ(bridge->mUpdateData.deformTriangleIndicesPtr, 0u);
    EXPECT_EQ(bridge->mUpdateData.numDeformObjects, 0u);
    // Nothing was allocated.
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
}

TEST_F(GPUBridgeTest, StartupChecksTheResourcesPathAndStaysNotStarted) {
    const std::string dir = ::testing::TempDir();
    const std::string file = dir + "/kiv_bridge_not_a_dir";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    struct Case {
        const char* path;
        std::string line;
    } cases[] = {
        {nullptr, "GPUBridge|startup: Internal resources path is empty."},
        {"", "GPUBridge|startup: Internal resources path is empty."},
        {"/nonexistent/kiv/assets",
         "GPUBridge|startup: Internal resources path does not exist or is not a directory: /nonexistent/kiv/assets"},
        {file.c_str(),
         "GPUBridge|startup: Internal resources path does not exist or is not a directory: " + file},
    };
    for (const Case& c : cases) {
        GPUBridge bridge;
        mLog.mLines.clear();
        EXPECT_FALSE(bridge.startup(BridgeStartupParams{}, c.path));
        EXPECT_EQ(lines_of(mLog), std::vector<std::string>{c.line});
        EXPECT_FALSE(bridge.mStarted);
        EXPECT_EQ(bridge.mCudaContext, nullptr);
    }
    std::remove(file.c_str());
}

// Fault: a maximum viewport without pixels, or one whose colour buffer does not
// fit the shared buffer's 32-bit size, started a bridge that could never hand
// a frame back; the sentinel render mode and debug view started one that drew
// nothing or magenta. Each is refused before anything starts, in one line.
TEST_F(GPUBridgeTest, StartupRefusesParamsNoFrameCanComeFrom) {
    struct Case {
        u32 width, height;
        ERenderMode mode;
        EDebugView view;
        const char* line;
    } cases[] = {
        {0, 0, ERenderMode::Forward, EDebugView::Meshlet,
         "GPUBridge|startup: The maximum viewport size (0 x 0) has no pixels."},
        {640, 0, ERenderMode::Forward, EDebugView::Meshlet,
         "GPUBridge|startup: The maximum viewport size (640 x 0) has no pixels."},
        {100000, 100000, ERenderMode::Forward, EDebugView::Meshlet,
         "GPUBridge|startup: The maximum viewport size (100000 x 100000) needs a colour buffer of 30000000000 "
         "bytes; at most 4294967295 can be shared."},
        {64, 64, ERenderMode::Count, EDebugView::Meshlet,
         "GPUBridge|startup: Render mode 4 with debug view 0 is not a mode to render in."},
        {64, 64, ERenderMode::Debug, EDebugView::Count,
         "GPUBridge|startup: Render mode 3 with debug view 15 is not a mode to render in."},
    };
    const std::string dir = ::testing::TempDir();
    for (const Case& c : cases) {
        BridgeStartupParams params;
        params.maxViewportWidth = c.width;
        params.maxViewportHeight = c.height;
        params.renderMode = c.mode;
        params.debugView = c.view;
        GPUBridge bridge;
        mLog.mLines.clear();
        EXPECT_FALSE(bridge.startup(params, dir.c_str()));
        EXPECT_EQ(lines_of(mLog), std::vector<std::string>{c.line});
        EXPECT_FALSE(bridge.mStarted);
        EXPECT_EQ(bridge.mServer, nullptr);
    }
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
}

TEST_F(GPUBridgeTest, MethodsBeforeStartupReportAndReturnFalse) {
    GPUBridge bridge;
    BridgeUpdateDesc desc;
    BridgeUpdateData data;
    data.numCameras = 1;
    float3 origin(1, 2, 3), direction(0, 0, 1), position(5, 6, 7);
    float2 range(0, 100);
    uint2 pixel(4, 5);
    SceneReference ref{11, 12};

    struct Case {
        const char* method;
        bool result;
    } cases[] = {
        {"load_scene_from_file", bridge.load_scene_from_file("scene.json")},
        {"update_scene", bridge.update_scene()},
        {"unload_scene", bridge.unload_scene()},
        {"allocate_scene_buffers", bridge.allocate_scene_buffers(desc)},
        {"update_scene_buffers", bridge.update_scene_buffers(data)},
        {"set_deform_entity_active_triangles", bridge.set_deform_entity_active_triangles(0, 100)},
        {"update", bridge.update()},
        {"render_frame", bridge.render_frame(kMainCameraIndex) != 0},
        {"render_frame", bridge.render_frame(0) != 0},
        {"trace_ray", bridge.trace_ray(origin, direction, range, position, ref)},
        {"pick_pixel", bridge.pick_pixel(0, pixel, position, ref)},
        {"set_env_map", bridge.set_env_map(0)},
        {"shutdown", bridge.shutdown()},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_FALSE(c.result) << c.method;
        expected.push_back(std::string("GPUBridge|") + c.method + ": Bridge not started.");
    }
    EXPECT_EQ(lines_of(mLog), expected);
    for (const LogLine& line : mLog.mLines) EXPECT_EQ(line.level, LogLevel::Error);
    // The out-arguments keep what the caller put there; the bridge took nothing over.
    EXPECT_EQ(position.x, 5.0f);
    EXPECT_EQ(position.z, 7.0f);
    EXPECT_EQ(ref.targetUUID, 11u);
    EXPECT_EQ(ref.nodeName, 12u);
    EXPECT_EQ(bridge.mUpdateData.numCameras, 0u);
}

}  // namespace
