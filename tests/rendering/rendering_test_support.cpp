/*
 * Sets up the GPU fixtures of the rendering tests and gives them helpers for submission, read-back
 * and temporary files. A global test environment turns on the synchronisation checks and requests
 * the validation layer before any fixture makes its device, but only when
 * kFramesUnderSynchronisationChecks is set. RenderingGpuTest adds graphics queue 0 and one command
 * buffer to the Vulkan device fixture. RendererGpuTest stacks the shader library, string cache,
 * importers, asset system and a renderer on top, and undoes them in reverse before the base
 * teardown counts leaked buffers and textures. Every helper records into the same command buffer
 * and resets it first.
 */
#include "rendering_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "asset_model/scene_json.h"
#include "assetdb/asset_system.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "importers/entry_points.h"
#include "rendering/renderer.h"
#include "rendering/scene_instance.h"
#include "synchronisation_checks.h"
#include "vulkan/vk_device.h"

// KIV_ASSETS_DIR comes from the build; each call makes a new string.
std::string assets_dir() { return KIV_ASSETS_DIR; }

namespace {

// Every device of the rendering tests, the rendering servers' included, runs
// on the validation layer with its synchronisation checks (in the plain
// build): a pass that leaves out a barrier fails the test that records it.
class SynchronisationCheckEnvironment : public ::testing::Environment {
public:
    // gtest runs this once, before the first test's SetUp, so the checks and the layer request are
    // in place before any device exists.
    void SetUp() override {
        if (!kFramesUnderSynchronisationChecks) return;
        synchronisation_checks(true);
        vk_backend::request_validation_layer();
    }
};

// Registering in a static initialiser puts the environment in place before main runs the tests;
// gtest owns the object, and the pointer is kept only so the initialiser runs.
const ::testing::Environment* const gSynchronisationChecks =
    ::testing::AddGlobalTestEnvironment(new SynchronisationCheckEnvironment);

}  // namespace

void RenderingGpuTest::SetUp() {
    VulkanDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    // A failed ASSERT here returns from SetUp, and gtest then skips the test body.
    mQueue = gfx::queue_request(mDevice, EQueueType::Graphics, 0);
    ASSERT_NE(mQueue, nullptr);
    mCmd = gfx::create_command_buffer(mDevice, EQueueType::Graphics);
    ASSERT_NE(mCmd, nullptr);
}

void RenderingGpuTest::TearDown() {
    // The engine's log is printed only for a failed test, leaving out the validation layer's
    // lines.
    if (HasFailure())
        for (const LoggedLine& l : mCapture.logger().lines())
            if (l.tag != "VulkanDebugLayer") std::printf("  log [%s] %s\n", l.tag.c_str(), l.text.c_str());
    // The shader library and the command buffer go before the leak counts are read.
    if (Singleton<ShaderLibrary>::exists()) Singleton<ShaderLibrary>::destroy();
    if (mCmd) gfx::destroy_command_buffer(mCmd);
    mCmd = nullptr;
    if (mDevice) {
        // Any buffer or texture still counted here was not destroyed by the test or the fixtures
        // above.
        EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u) << "buffers left alive";
        EXPECT_EQ(gfx::device_get_memory_textures(mDevice), 0u) << "textures left alive";
    }
    VulkanDeviceTest::TearDown();
}

void RendererGpuTest::SetUp() {
    RenderingGpuTest::SetUp();
    if (HasFatalFailure()) return;
    // Each step stops at a fatal failure, so no asset system or renderer starts without a loaded
    // shader library.
    load_shader_library();
    if (HasFatalFailure()) return;
    Allocator* heap = memory_globals::default_allocator();
    Singleton<StringCache>::create(heap);
    register_importer_entry_points();
    start_asset_system(*heap, assets_dir().c_str(), mDevice, nullptr);
    mRenderer = std::make_unique<Renderer>(heap);
}

void RendererGpuTest::set_scene_asset(const SceneAsset& scene, const char* name) {
    Allocator* heap = memory_globals::default_allocator();
    String text(heap);
    ASSERT_TRUE(write_scene_json(scene, text, false));
    mDir.write(std::string("/") + name, text.c_str(), text.length());
    // The file goes to "<dir>/<name>", the same path read back here, since write joins the
    // directory and "/name".
    mScene = SceneInstance::create((mDir.path() + "/" + name).c_str(), heap);
    ASSERT_NE(mScene, nullptr);
    ASSERT_TRUE(mRenderer->set_scene(mScene));
}

void RendererGpuTest::TearDown() {
    if (mRenderer) {
        // The renderer lets go of the scene before it is released; the scene is destroyed only
        // after that, and the asset system stops only after the renderer is gone.
        if (mRenderer->scene()) mRenderer->unset_scene();
        mRenderer->release();
    }
    if (mScene) mScene->destroy();
    mScene = nullptr;
    mRenderer.reset();
    stop_asset_system();
    if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
    RenderingGpuTest::TearDown();
}

std::vector<LoggedLine> RenderingGpuTest::reported() {
    std::vector<LoggedLine> out;
    for (const LoggedLine& l : mCapture.logger().lines())
        if (l.tag != "VulkanDebugLayer") out.push_back(l);
    return out;
}

void RenderingGpuTest::load_shader_library() {
    ASSERT_TRUE(Singleton<ShaderLibrary>::create(memory_globals::default_allocator()));
    ShaderLibrary* library = Singleton<ShaderLibrary>::get();
    library->set_root_path(assets_dir().c_str());
    library->load();
    ASSERT_GT(library->shader_count(), 0u) << "the renderer's shader library did not load";
}

void RenderingGpuTest::create_empty_shader_library() {
    ASSERT_TRUE(Singleton<ShaderLibrary>::create(memory_globals::default_allocator()));
}

void RenderingGpuTest::submit_and_wait() {
    ASSERT_EQ(gfx::submit_and_wait(mQueue, mCmd), EQueueResult::Success);
}

std::vector<u8> RenderingGpuTest::read_buffer(GraphicsBuffer* buffer, u64 size) {
    // A failed map returns an empty vector; unmap is still called.
    const u8* mapped = static_cast<const u8*>(gfx::graphics_buffer_map(buffer));
    std::vector<u8> out;
    if (mapped) out.assign(mapped, mapped + size);
    gfx::graphics_buffer_unmap(buffer);
    return out;
}

std::vector<u8> RenderingGpuTest::read_device_buffer(GraphicsBuffer* buffer, u64 size) {
    // The copy reuses the fixture's command buffer, so begin discards anything recorded there. A
    // failed submit only ends the helper submit_and_wait, so the read-back still runs.
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, size, 4, EGraphicsBufferType::Readback, 0, "test readback");
    if (!readback) return {};
    begin();
    gfx::cmdb_copy_graphics_buffer(mCmd, buffer, 0, readback, 0, size);
    submit_and_wait();
    std::vector<u8> out = read_buffer(readback, size);
    gfx::destroy_graphics_buffer(readback);
    return out;
}

TempDir::TempDir() {
    // mkdtemp rewrites the X's in place. On failure mPath stays empty, and the destructor then
    // does nothing.
    char pattern[] = "/tmp/kiv-rendering-tests-XXXXXX";
    if (mkdtemp(pattern)) mPath = pattern;
}

TempDir::~TempDir() {
    if (mPath.empty()) return;
    std::error_code ignored;
    // The error_code overload reports failures instead of throwing, and the errors are ignored.
    std::filesystem::remove_all(mPath, ignored);
}

void TempDir::write(const std::string& relative, const void* data, size_t bytes) {
    // relative is appended as it is, so it must start with "/": "/scene.json" gives
    // "<dir>/scene.json". Every missing parent directory is created.
    const std::filesystem::path file = mPath + relative;
    std::filesystem::create_directories(file.parent_path());
    FILE* f = std::fopen(file.c_str(), "wb");
    // A failed open returns from write without writing anything.
    ASSERT_NE(f, nullptr) << file;
    // Zero bytes leaves an empty file.
    if (bytes) {
        EXPECT_EQ(std::fwrite(data, 1, bytes, f), bytes);
    }
    std::fclose(f);
}
