// The rendering server as one object: start-up and shut-down without leftovers,
// scenes, frames and their failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "asset_model/scene_json.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "graphics/graphics_api.h"
#include "importers/entry_points.h"
#include "rendering/rendering_server.h"
#include "rendering/scene_instance.h"
#include "rendering_test_support.h"

namespace {

Allocator* heap() { return memory_globals::default_allocator(); }

constexpr u32 kSize = 64;

class RenderingServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mBytesBefore = memory_globals::bytes_in_use();
        Singleton<StringCache>::create(heap());
        register_importer_entry_points();
        mServer = static_cast<RenderingServer*>(heap()->allocate(sizeof(RenderingServer), 8));
        new (mServer) RenderingServer(heap());
    }
    void TearDown() override {
        if (mServer) {
            mServer->shutdown();
            mServer->~RenderingServer();
            heap()->deallocate(mServer);
        }
        if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
        expect_no_validation_errors(mCapture.logger());
        EXPECT_EQ(memory_globals::bytes_in_use(), mBytesBefore) << "memory left behind by the server";
        if (HasFailure())
            for (const LoggedLine& l : mCapture.logger().lines())
                if (l.tag != "VulkanDebugLayer") std::printf("  log [%s] %s\n", l.tag.c_str(), l.text.c_str());
    }
    std::string write_scene(uint2 cameraResolution) {
        SceneAsset scene(*heap());
        // Unit boxes ahead of and behind the camera: whichever way it looks along z, it sees one.
        for (f32 z : {-3.0f, 3.0f}) {
            InstanceAsset box;
            box.uuid = z < 0.0f ? 10 : 20;
            box.name = string_cache_add(z < 0.0f ? "near" : "far", 0, 0, false);
            box.type = EInstanceType::Primitive;
            box.data.primitive.type = EPrimitiveType::Box;
            box.position = float3(0.0f, 0.0f, z);
            scene.instanceArray.push_back(box);
        }
        CameraAsset camera;
        camera.position = float3(0.0f, 0.0f, 0.0f);
        camera.nearPlane = 0.1f;
        camera.farPlane = 100.0f;
        camera.resolution = cameraResolution;
        scene.cameraArray.push_back(camera);
        String text(heap());
        EXPECT_TRUE(write_scene_json(scene, text, false));
        mDir.write("/scene.json", text.c_str(), text.length());
        return mDir.path() + "/scene.json";
    }
    u32 count(const char* tag, const char* text) { return mCapture.logger().count(tag, text); }

    ScopedLogCapture mCapture;
    TempDir mDir;
    RenderingServer* mServer = nullptr;
    u64 mBytesBefore = 0;
};

TEST_F(RenderingServerTest, StartsAndShutsDownWithoutLeftovers) {
    ASSERT_TRUE(mServer->startup(kSize, kSize, assets_dir().c_str(), server_component::kInterop));
    EXPECT_EQ(mServer->window_component(), nullptr);
    EXPECT_EQ(mServer->renderer().format(), u32(ETextureFormat::RGBA8_SRGB));
    EXPECT_NE(mServer->device(), nullptr);
    EXPECT_EQ(mServer->scene(), nullptr);
    EXPECT_FALSE(mServer->render(-1));  // no scene
    EXPECT_EQ(mServer->last_render_result(), render_result::kNoScene);
    EXPECT_TRUE(mServer->update());
    mServer->shutdown();
    EXPECT_EQ(mServer->width(), 0u);
    EXPECT_EQ(mServer->device(), nullptr);
    EXPECT_FALSE(Singleton<ShaderLibrary>::exists());
    // The one error of the server's own: the interop read-back had no shared
    // buffer for the frame (SMAA tables that are not installed are the
    // post-process pass's lines).
    for (const LoggedLine& l : mCapture.logger().lines())
        if (l.level == LogLevel::Error && l.tag != "ASSETDB" && l.text != "PostProcessPass: Failed to texture.") {
            EXPECT_EQ(l.text, "InteropReadbackComponent: Color buffer size is smaller than the required readback size.");
        }
}

TEST_F(RenderingServerTest, ScenesLoadRenderAndUnload) {
    ASSERT_TRUE(mServer->startup(kSize, kSize, assets_dir().c_str(),
                                 server_component::kInterop | server_component::kReadback));
    ASSERT_NE(mServer->readback_component(), nullptr);

    const std::string missing = mDir.path() + "/missing.json";
    EXPECT_FALSE(mServer->load_scene(missing.c_str()));
    EXPECT_EQ(count("Rendering Server", ("Scene file does not exist: " + missing).c_str()), 1u);
    EXPECT_EQ(mServer->scene(), nullptr);

    mServer->unload_scene();
    EXPECT_EQ(count(kAssertTag, "Rendering Server: Unload scene called without any prior scene loading."), 1u);

    ASSERT_TRUE(mServer->load_scene(write_scene(uint2(kSize, kSize)).c_str()));
    ASSERT_NE(mServer->scene(), nullptr);
    GpuCamera& main = mServer->renderer().main_camera();
    EXPECT_EQ(main.get_resolution().x, kSize);
    EXPECT_EQ(main.get_resolution().y, kSize);
    EXPECT_EQ(main.get_frame_index(), 0u);
    EXPECT_FLOAT_EQ(main.get_position().y, 0.0f);  // the first scene camera's, not the default
    {
        // Before any frame rendered it, a pick through the main camera sees the
        // main camera the load set up.
        float3 position;
        SceneReference reference;
        ASSERT_TRUE(mServer->pick_pixel(-1, uint2(kSize / 2, kSize / 2), position, reference));
        EXPECT_NEAR(std::fabs(position.z), 2.5f, 1e-3f);
    }

    EXPECT_FALSE(mServer->render(3));  // no such camera
    EXPECT_EQ(mServer->last_render_result(), render_result::kRefused);
    mServer->renderer().mRenderMode = render_mode::kCount;  // the phases alone
    EXPECT_TRUE(mServer->render(0));
    EXPECT_TRUE(mServer->render(-1));
    EXPECT_EQ(main.get_frame_index(), 1u);

    // A box fills the middle of the first camera's view; a corner misses.
    float3 position;
    SceneReference reference;
    reference.targetUUID = 7;
    EXPECT_FALSE(mServer->pick_pixel(0, uint2(0, 0), position, reference));
    EXPECT_EQ(position.x, 3.4028235e38f);
    EXPECT_EQ(reference.targetUUID, 0xFFFFFFFFFFFFFFFFull);
    ASSERT_TRUE(mServer->pick_pixel(0, uint2(kSize / 2, kSize / 2), position, reference));
    EXPECT_NEAR(std::fabs(position.z), 2.5f, 1e-3f);  // the box's near face
    EXPECT_EQ(reference.targetUUID, 0xFFFFFFFFFFFFFFFFull);  // no slot drives it
    EXPECT_TRUE(mServer->trace_ray(float3(0, 0, 0), float3(0, 0, 1), float2(0, 100), position, reference));
    EXPECT_NEAR(position.z, 2.5f, 1e-3f);
    EXPECT_FALSE(mServer->trace_ray(float3(0, 5, 0), float3(0, 0, 1), float2(0, 100), position, reference));

    // A second scene replaces the first.
    ASSERT_TRUE(mServer->load_scene(write_scene(uint2(kSize + 1, kSize)).c_str()));
    EXPECT_FALSE(mServer->render(0));  // camera larger than the render size
    EXPECT_EQ(mServer->last_render_result(), render_result::kRefused);
    EXPECT_TRUE(mServer->unload_scene());
    EXPECT_EQ(mServer->scene(), nullptr);
}

TEST_F(RenderingServerTest, InteropBuffersDrivePickingReferencesAndTheColourCopy) {
    ASSERT_TRUE(mServer->startup(kSize, kSize, assets_dir().c_str(), server_component::kInterop));
    ServerInteropBuffers buffers;
    Vector<SceneReference> references(heap());
    mServer->set_interop_buffers(buffers, references);  // no scene yet
    EXPECT_EQ(count(kAssertTag, "RenderingServer: The scene instance was nullptr."), 1u);

    ASSERT_TRUE(mServer->load_scene(write_scene(uint2(kSize, kSize)).c_str()));
    const u64 bytes = u64(kSize) * kSize * 3;
    GraphicsBuffer* color = gfx::create_graphics_buffer(mServer->device(), bytes, 4, EGraphicsBufferType::Readback, 0,
                                                        "test camera colour");
    ASSERT_NE(color, nullptr);
    u8* mapped = static_cast<u8*>(gfx::graphics_buffer_map(color));
    std::memset(mapped, 0xEE, bytes);
    gfx::graphics_buffer_unmap(color);
    buffers.cameraColor = color;
    buffers.cameraColorBytes = u32(bytes);
    references.push_back(SceneReference{20, string_cache_add("far", 0, 0, false)});
    mServer->set_interop_buffers(buffers, references);
    ASSERT_EQ(mServer->interop_transform().instanceToSlot.size(), 2u);
    EXPECT_EQ(mServer->interop_transform().instanceToSlot[1], 0u);

    // The box at +z is driven by slot 0: its reference comes back; the other box has none.
    float3 position;
    SceneReference reference;
    ASSERT_TRUE(mServer->trace_ray(float3(0, 0, 0), float3(0, 0, 1), float2(0, 100), position, reference));
    EXPECT_EQ(reference.targetUUID, 20u);
    EXPECT_STREQ(string_cache_lookup(reference.nodeName), "far");
    ASSERT_TRUE(mServer->trace_ray(float3(0, 0, 0), float3(0, 0, -1), float2(0, 100), position, reference));
    EXPECT_EQ(reference.targetUUID, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_NEAR(position.z, -2.5f, 1e-3f);

    // A frame lands in the shared colour buffer as 8-bit RGB.
    ASSERT_TRUE(mServer->render(0));
    mapped = static_cast<u8*>(gfx::graphics_buffer_map(color));
    u32 untouched = 0;
    for (u64 i = 0; i < bytes; ++i) untouched += mapped[i] == 0xEE;
    gfx::graphics_buffer_unmap(color);
    EXPECT_LT(untouched, bytes / 4) << "the frame was not packed into the shared buffer";
    EXPECT_EQ(count(kAssertTag, "InteropReadbackComponent: Color buffer size is smaller than the required readback size."), 0u);
    mServer->unload_scene();
    gfx::destroy_graphics_buffer(color);
}

TEST_F(RenderingServerTest, WindowFlagRendersBgraAndSurvivesWithoutADisplay) {
    ASSERT_TRUE(mServer->startup(kSize, kSize, assets_dir().c_str(), server_component::kWindow | server_component::kInterop));
    ASSERT_NE(mServer->window_component(), nullptr);
    EXPECT_EQ(mServer->renderer().format(), u32(ETextureFormat::BGRA8_SRGB));
    EXPECT_EQ(mServer->window_component()->mFormat, u32(ETextureFormat::BGRA8_SRGB));
    EXPECT_TRUE(mServer->window_component()->mOpen);
    // Without a display the window is not created: one line, and frames present nothing.
    if (!mServer->window_component()->mWindow) {
        EXPECT_EQ(count("WindowComponent", "startup: Failed to create a window."), 1u);
    }
    EXPECT_TRUE(mServer->update());
    EXPECT_FALSE(mServer->render(-1));
    EXPECT_EQ(mServer->last_render_result(), render_result::kNoScene);
}

TEST_F(RenderingServerTest, SceneWithoutCamerasPutsTheMainCameraAtItsDefault) {
    ASSERT_TRUE(mServer->startup(kSize, kSize, assets_dir().c_str(), server_component::kInterop));
    SceneAsset scene(*heap());
    String text(heap());
    ASSERT_TRUE(write_scene_json(scene, text, false));
    mDir.write("/empty.json", text.c_str(), text.length());
    ASSERT_TRUE(mServer->load_scene((mDir.path() + "/empty.json").c_str()));
    const GpuCamera& main = mServer->renderer().main_camera();
    EXPECT_FLOAT_EQ(main.get_position().y, 1.0f);
    EXPECT_FLOAT_EQ(main.get_position().z, -5.0f);
    EXPECT_NEAR(main.get_fov(), 1.0471976f, 1e-3f);  // stored as a half float
    EXPECT_EQ(mServer->renderer().mEnvironmentMap, -1);
}

}  // namespace

namespace {

// A scene the renderer refused (a SceneSet callback said no) is destroyed by
// the server; the renderer must not keep pointing at it or at a GPU scene
// built from it.
TEST_F(RenderingServerTest, SceneTheRendererRefusesIsNotKeptAnywhere) {
    ASSERT_TRUE(mServer->startup(kSize, kSize, assets_dir().c_str(), server_component::kInterop));
    struct Refuse {
        static bool call(Renderer*, void*, void*) { return false; }
    };
    mServer->renderer().add_callback(EInjectionPoint::SceneSet, Refuse::call, 255, nullptr);
    const std::string path = write_scene(uint2(kSize, kSize));
    EXPECT_FALSE(mServer->load_scene(path.c_str()));
    EXPECT_EQ(count("Rendering Server", ("Failed to load scene: " + path).c_str()), 1u);
    EXPECT_EQ(mServer->scene(), nullptr);
    EXPECT_EQ(mServer->renderer().scene(), nullptr);
    EXPECT_EQ(mServer->renderer().gpu_scene().instance_count(), 0u);
    EXPECT_FALSE(mServer->render(-1));
    EXPECT_EQ(mServer->last_render_result(), render_result::kNoScene);
}

// A second start-up would make a second device, command buffer and renderer
// over the first ones: it is refused and leaves the running server as it was;
// one shut-down then leaves nothing behind (the fixture checks).
TEST_F(RenderingServerTest, SecondStartupIsRefused) {
    ASSERT_TRUE(mServer->startup(kSize, kSize, assets_dir().c_str(), server_component::kInterop));
    Device* device = mServer->device();
    EXPECT_FALSE(mServer->startup(kSize * 2, kSize, assets_dir().c_str(), server_component::kInterop));
    EXPECT_EQ(count("RenderingServer", "startup: the server is already started."), 1u);
    EXPECT_EQ(mServer->device(), device);
    EXPECT_EQ(mServer->width(), kSize);
    EXPECT_EQ(mServer->renderer().width(), kSize);
}

}  // namespace
