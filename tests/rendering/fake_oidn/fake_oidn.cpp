// A stand-in for OpenImageDenoise with the entry points the denoiser resolves,
// for the denoiser's tests: its failures are set through the control block
// (fake_oidn.h), it records what it is asked, and its "filter" copies the
// colour image of a host buffer to the output image.
#include "fake_oidn.h"

#include <cstring>
#include <string>

#include "rendering/oidn_api.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct OIDNDeviceImpl {
    int type = 0;
    OIDNError error = OIDN_ERROR_NONE;
};
struct OIDNBufferImpl {
    OIDNDeviceImpl* device = nullptr;
    void* data = nullptr;
    size_t bytes = 0;
};
struct OIDNFilterImpl {
    OIDNDeviceImpl* device = nullptr;
    OIDNBufferImpl* buffers[4] = {};
};

namespace {

FakeOidnControl g_control;
OIDNError g_constructionError = OIDN_ERROR_NONE;

int image_index(const char* name) {
    const char* names[4] = {"color", "albedo", "normal", "output"};
    for (int i = 0; i < 4; ++i)
        if (name && std::strcmp(name, names[i]) == 0) return i;
    return -1;
}

OIDNDevice new_device(int type) {
    if (g_control.failNewDevice) {
        g_constructionError = OIDN_ERROR_UNSUPPORTED_HARDWARE;
        return nullptr;
    }
    g_control.lastDeviceType = type;
    ++g_control.liveDevices;
    OIDNDevice device = new OIDNDeviceImpl;
    device->type = type;
    return device;
}

OIDNBuffer new_buffer(OIDNDevice device, void* data, size_t bytes) {
    if (!device || g_control.failSharedBuffer) {
        if (device) device->error = OIDN_ERROR_INVALID_ARGUMENT;
        return nullptr;
    }
    ++g_control.liveBuffers;
    g_control.sharedBytes = bytes;
    g_control.sharedData = data;
    return new OIDNBufferImpl{device, data, bytes};
}

}  // namespace

FAKE_EXPORT FakeOidnControl* fake_oidn_control() { return &g_control; }

FAKE_EXPORT OIDNDevice oidnNewDevice(OIDNDeviceType type) { return new_device(type); }
FAKE_EXPORT OIDNDevice oidnNewCUDADevice(const int*, const cudaStream_t*, int) { return new_device(OIDN_DEVICE_TYPE_CUDA); }
FAKE_EXPORT OIDNDevice oidnNewHIPDevice(const int*, const hipStream_t*, int) { return new_device(OIDN_DEVICE_TYPE_HIP); }
FAKE_EXPORT void oidnCommitDevice(OIDNDevice device) {
    if (device) ++g_control.committedDevices;
}
FAKE_EXPORT OIDNError oidnGetDeviceError(OIDNDevice device, const char** message) {
    OIDNError& slot = device ? device->error : g_constructionError;
    const OIDNError error = slot;
    slot = OIDN_ERROR_NONE;
    if (message) *message = error == OIDN_ERROR_NONE ? nullptr : "fake failure";
    return error;
}
FAKE_EXPORT void oidnReleaseDevice(OIDNDevice device) {
    if (!device) return;
    --g_control.liveDevices;
    delete device;
}
FAKE_EXPORT OIDNBuffer oidnNewSharedBuffer(OIDNDevice device, void* data, size_t bytes) {
    return new_buffer(device, data, bytes);
}
FAKE_EXPORT OIDNBuffer oidnNewSharedBufferFromFD(OIDNDevice device, OIDNExternalMemoryTypeFlag, int, size_t bytes) {
    return new_buffer(device, nullptr, bytes);
}
FAKE_EXPORT void oidnReleaseBuffer(OIDNBuffer buffer) {
    if (!buffer) return;
    --g_control.liveBuffers;
    delete buffer;
}
FAKE_EXPORT OIDNFilter oidnNewFilter(OIDNDevice device, const char* type) {
    if (!device || !type || std::string(type) != "RT") return nullptr;
    ++g_control.liveFilters;
    return new OIDNFilterImpl{device, {}};
}
FAKE_EXPORT void oidnSetFilterImage(OIDNFilter filter, const char* name, OIDNBuffer buffer, OIDNFormat format,
                                    size_t width, size_t height, size_t offset, size_t pixelStride, size_t rowStride) {
    const int i = image_index(name);
    if (!filter || i < 0) return;
    filter->buffers[i] = buffer;
    g_control.images[i] = FakeOidnImage{true, offset, width, height, int(format), pixelStride, rowStride};
}
FAKE_EXPORT void oidnSetFilterBool(OIDNFilter, const char* name, bool value) {
    if (std::string(name) == "hdr") g_control.hdr = value;
    if (std::string(name) == "srgb") g_control.srgb = value;
}
FAKE_EXPORT void oidnSetFilterInt(OIDNFilter, const char* name, int value) {
    if (std::string(name) == "quality") g_control.quality = value;
}
FAKE_EXPORT void oidnCommitFilter(OIDNFilter) {}
FAKE_EXPORT void oidnExecuteFilter(OIDNFilter filter) {
    if (!filter) return;
    ++g_control.executions;
    if (g_control.failExecute) {
        filter->device->error = OIDN_ERROR_OUT_OF_MEMORY;
        return;
    }
    // The "denoised" image is the colour image, half floats copied as they are.
    const FakeOidnImage& color = g_control.images[0];
    const FakeOidnImage& output = g_control.images[3];
    OIDNBuffer in = filter->buffers[0];
    OIDNBuffer out = filter->buffers[3];
    const size_t bytes = color.width * color.height * 6;
    if (!in || !out || !in->data || !out->data || color.offset + bytes > in->bytes || output.offset + bytes > out->bytes)
        return;
    std::memmove(static_cast<char*>(out->data) + output.offset, static_cast<const char*>(in->data) + color.offset,
                 bytes);
}
FAKE_EXPORT void oidnReleaseFilter(OIDNFilter filter) {
    if (!filter) return;
    --g_control.liveFilters;
    delete filter;
}
