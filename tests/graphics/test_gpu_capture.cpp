// GPU capture tools: absent on this machine, and a RenderDoc already in the
// process (a stand-in library with RenderDoc's name and entry point).
#include <dlfcn.h>

#include <cstdlib>

#include "graphics/gpu_capture.h"
#include "test_support.h"
#include "vulkan/vk_device.h"

#ifndef KIV_FAKE_RENDERDOC_PATH
#error "the tests need the path of the stand-in RenderDoc library"
#endif

namespace {

TEST(GpuCapture, NoToolOnThisMachine) {
    EXPECT_FALSE(gpu_capture::pix_runtime_present());
    EXPECT_FALSE(gpu_capture::gpu_capture_tool_present());
    // Nothing is loaded from anywhere: RenderDoc is only attached when already in
    // the process.
    EXPECT_FALSE(gpu_capture::renderdoc_load());
    EXPECT_FALSE(gpu_capture::renderdoc_loaded());
    EXPECT_EQ(dlopen("librenderdoc.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
    // Captures before (or without) an attached API do nothing.
    gpu_capture::renderdoc_start_frame_capture(nullptr);
    gpu_capture::renderdoc_end_frame_capture(nullptr);
    char buffer[520] = "untouched";
    EXPECT_FALSE(gpu_capture::read_registry_default_value("CLSID", buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "");
}

// Runs in a child process: the stand-in library stays in the process once loaded.
void renderdoc_in_process() {
    void* library = dlopen(KIV_FAKE_RENDERDOC_PATH, RTLD_NOW | RTLD_GLOBAL);
    if (!library) std::exit(10);
    auto starts = reinterpret_cast<int (*)()>(dlsym(library, "fake_renderdoc_starts"));
    auto ends = reinterpret_cast<int (*)()>(dlsym(library, "fake_renderdoc_ends"));
    auto lastDevice = reinterpret_cast<void* (*)()>(dlsym(library, "fake_renderdoc_last_device"));
    if (!starts || !ends || !lastDevice) std::exit(11);

    if (!gpu_capture::gpu_capture_tool_present()) std::exit(12);
    // Before the API is attached a capture does nothing.
    gpu_capture::renderdoc_start_frame_capture(nullptr);
    if (starts() != 0) std::exit(13);
    if (!gpu_capture::renderdoc_load() || !gpu_capture::renderdoc_loaded()) std::exit(14);

    // With a capture tool present the device leaves the external-memory group out.
    if (!gfx::set_backend(GraphicsBackend::Vulkan)) std::exit(15);
    Device* device = gfx::create_device(EDeviceSelection::Best, 0);
    if (!device) std::exit(16);
    if (gfx::device_has_feature(device, u32(EDeviceFeature::ExternalMemory))) std::exit(17);
    if (!gfx::device_has_feature(device, u32(EDeviceFeature::RayTracing))) std::exit(18);

    gpu_capture::renderdoc_start_frame_capture(device);
    gpu_capture::renderdoc_end_frame_capture(device);
    if (starts() != 1 || ends() != 1) std::exit(19);
    // RenderDoc knows a Vulkan device by its instance's dispatch table.
    if (lastDevice() != *reinterpret_cast<void**>(device->mInstance)) std::exit(20);

    gfx::destroy_device(device);
    gfx::shutdown_backend();
    std::exit(0);
}

TEST(GpuCapture, RenderDocAlreadyLoadedIsAttached) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(renderdoc_in_process(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
