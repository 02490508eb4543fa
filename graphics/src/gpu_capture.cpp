// GPU capture tools: presence test and RenderDoc's in-application API.
#include "graphics/gpu_capture.h"

#include <dlfcn.h>

#include "vulkan/vk_device.h"

namespace gpu_capture {

namespace {

// RenderDoc's library and entry point, and the API version asked for (1.4.1).
constexpr const char* kRenderDocLibrary = "librenderdoc.so";
constexpr const char* kRenderDocGetApi = "RENDERDOC_GetAPI";
constexpr int kRenderDocApiVersion = 10401;

using RenderDocGetApiFn = int (*)(int version, void** api);
using RenderDocStartFrameCaptureFn = void (*)(void* device, void* window);
using RenderDocEndFrameCaptureFn = u32 (*)(void* device, void* window);

// RenderDoc's published API table: a sequence of function pointers, of which the
// 20th starts and the 22nd ends a frame capture.
constexpr u32 kStartFrameCaptureEntry = 19;
constexpr u32 kEndFrameCaptureEntry = 21;
struct RenderDocApi {
    void* entries[kEndFrameCaptureEntry + 1];
};

RenderDocApi* gRenderDocApi = nullptr;
bool gRenderDocLoaded = false;
void* gRenderDocModule = nullptr;

// The module of RenderDoc when it is already in the process; never loads it.
void* loaded_renderdoc_module() { return dlopen(kRenderDocLibrary, RTLD_NOW | RTLD_NOLOAD); }

// RenderDoc identifies a Vulkan device by the dispatch table of its instance,
// which the loader keeps at the start of the instance object.
void* renderdoc_device_pointer(Device* device) {
    if (!device || device->mInstance == VK_NULL_HANDLE) return nullptr;
    return *reinterpret_cast<void**>(device->mInstance);
}

}  // namespace

bool pix_runtime_present() { return false; }

bool gpu_capture_tool_present() {
    if (pix_runtime_present()) return true;
    void* module = loaded_renderdoc_module();
    if (!module) return false;
    dlclose(module);
    return true;
}

bool renderdoc_load() {
    if (pix_runtime_present()) return true;
    void* module = loaded_renderdoc_module();
    if (!module) return gRenderDocLoaded;
    auto getApi = reinterpret_cast<RenderDocGetApiFn>(dlsym(module, kRenderDocGetApi));
    if (!getApi) {
        dlclose(module);
        return gRenderDocLoaded;
    }
    void* api = nullptr;
    gRenderDocLoaded = getApi(kRenderDocApiVersion, &api) == 1 && api != nullptr;
    if (gRenderDocLoaded) {
        gRenderDocApi = static_cast<RenderDocApi*>(api);
        // The reference keeps the library, and so the API table, in the process.
        if (gRenderDocModule) dlclose(gRenderDocModule);
        gRenderDocModule = module;
    } else {
        dlclose(module);
    }
    return gRenderDocLoaded;
}

bool renderdoc_loaded() { return gRenderDocLoaded; }

void renderdoc_start_frame_capture(Device* device) {
    if (!gRenderDocApi) return;
    auto start = reinterpret_cast<RenderDocStartFrameCaptureFn>(gRenderDocApi->entries[kStartFrameCaptureEntry]);
    if (start) start(renderdoc_device_pointer(device), nullptr);
}

void renderdoc_end_frame_capture(Device* device) {
    if (!gRenderDocApi) return;
    auto end = reinterpret_cast<RenderDocEndFrameCaptureFn>(gRenderDocApi->entries[kEndFrameCaptureEntry]);
    if (end) end(renderdoc_device_pointer(device), nullptr);
}

bool read_registry_default_value(const char*, char* output, u32 outputBytes) {
    if (output && outputBytes > 0) output[0] = '\0';
    return false;
}

}  // namespace gpu_capture
