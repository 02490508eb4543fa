// A stand-in for OpenImageDenoise with the entry points the denoiser resolves,
// for the denoiser's tests: its failures are set through the control block
// (fake_oidn.h), it records what it is asked, and its "filter" copies the
// colour image of a buffer to the output image.
//
// Its GPU devices (CUDA, HIP) hold the denoiser to the library's documented
// rules for memory shared with a graphics API, each breach a failed call with
// an error on the device and a line in the control block:
// - the device runs on the GPU whose memory it imports (the exporter's device as
//   recorded by the strict export layer, exported_memory_truth.h);
// - the device is committed before buffers are made;
// - the handle type is one of the device's "externalMemoryTypes";
// - the size is that of the exported memory object, which must not be a
//   dedicated allocation (the library cannot be told);
// - an imported fd is the library's from a successful import until the buffer
//   is released, when it closes it; a failed import leaves it alone;
// - the filter's four images are set and lie inside their buffers when it
//   executes (a device would fail the execution; the fake writes nothing).
// Imported buffers map the exported memory through the fd, so the filter reads
// and writes the bytes Vulkan sees.
#include "fake_oidn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "exported_memory_truth.h"
#include "rendering/oidn_api.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct OIDNDeviceImpl {
    int type = 0;
    unsigned char vulkanUuid[16] = {};  // of a GPU device: the GPU as Vulkan names it
    bool committed = false;
    OIDNError error = OIDN_ERROR_NONE;
};
struct OIDNBufferImpl {
    OIDNDeviceImpl* device = nullptr;
    void* data = nullptr;
    size_t bytes = 0;
    // An imported buffer: the fd the library owns, its file, its mapping.
    int fd = -1;
    dev_t fileDevice = 0;
    ino_t fileInode = 0;
    size_t mapped = 0;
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

bool is_gpu(int type) { return type == OIDN_DEVICE_TYPE_CUDA || type == OIDN_DEVICE_TYPE_HIP; }

// Whether an image of three halves a pixel is set on a buffer and every byte
// of it (with its strides, 0 meaning packed) lies inside that buffer.
bool image_in_buffer(const FakeOidnImage& image, const OIDNBufferImpl* buffer) {
    if (!image.set || !buffer || !buffer->data || image.width == 0 || image.height == 0) return false;
    const size_t pixel = image.pixelStride ? image.pixelStride : 6;
    const size_t row = image.rowStride ? image.rowStride : image.width * pixel;
    if (pixel < 6 || row < (image.width - 1) * pixel + 6) return false;
    const size_t extent = (image.height - 1) * row + (image.width - 1) * pixel + 6;
    return image.offset <= buffer->bytes && extent <= buffer->bytes - image.offset;
}

// A breach of the library's rules: an error on the device, and a line.
void breach(OIDNDeviceImpl* device, const char* what) {
    ++g_control.breaches;
    std::snprintf(g_control.lastBreach, sizeof(g_control.lastBreach), "%s", what);
    if (device) device->error = OIDN_ERROR_INVALID_ARGUMENT;
}

// The fd of an imported buffer must still be the library's own.
bool owns_fd(const OIDNBufferImpl* buffer) {
    struct stat st;
    return buffer->fd < 0 ||
           (fstat(buffer->fd, &st) == 0 && st.st_dev == buffer->fileDevice && st.st_ino == buffer->fileInode);
}

OIDNDevice new_device(int type, const FakeOidnGpu* gpu) {
    if (g_control.failNewDevice) {
        g_constructionError = OIDN_ERROR_UNSUPPORTED_HARDWARE;
        return nullptr;
    }
    g_control.lastDeviceType = type;
    g_control.lastDeviceByUuid = false;
    ++g_control.liveDevices;
    OIDNDevice device = new OIDNDeviceImpl;
    device->type = type;
    if (gpu) std::memcpy(device->vulkanUuid, gpu->vulkanUuid, 16);
    return device;
}

// A GPU device made by type alone runs on the first GPU of that type.
OIDNDevice new_gpu_device(int type) {
    for (const FakeOidnGpu& gpu : g_control.gpus)
        if (gpu.type == type) return new_device(type, &gpu);
    g_constructionError = OIDN_ERROR_UNSUPPORTED_HARDWARE;
    return nullptr;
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

FAKE_EXPORT OIDNDevice oidnNewDevice(OIDNDeviceType type) {
    return is_gpu(type) ? new_gpu_device(type) : new_device(type, nullptr);
}
FAKE_EXPORT OIDNDevice oidnNewCUDADevice(const int*, const cudaStream_t*, int) { return new_gpu_device(OIDN_DEVICE_TYPE_CUDA); }
FAKE_EXPORT OIDNDevice oidnNewHIPDevice(const int*, const hipStream_t*, int) { return new_gpu_device(OIDN_DEVICE_TYPE_HIP); }
FAKE_EXPORT OIDNDevice oidnNewDeviceByUUID(const void* uuid) {
    for (const FakeOidnGpu& gpu : g_control.gpus) {
        if (!gpu.type || !uuid || std::memcmp(gpu.uuid, uuid, 16) != 0) continue;
        OIDNDevice device = new_device(gpu.type, &gpu);
        if (device) g_control.lastDeviceByUuid = true;
        return device;
    }
    g_constructionError = OIDN_ERROR_INVALID_ARGUMENT;  // no such physical device
    return nullptr;
}
FAKE_EXPORT int oidnGetNumPhysicalDevices() {
    int n = 0;
    for (const FakeOidnGpu& gpu : g_control.gpus) n += gpu.type ? 1 : 0;
    return n;
}
FAKE_EXPORT int oidnGetPhysicalDeviceInt(int id, const char* name) {
    int n = 0;
    for (const FakeOidnGpu& gpu : g_control.gpus) {
        if (!gpu.type) continue;
        if (n++ == id && name && std::strcmp(name, "type") == 0) return gpu.type;
    }
    return 0;
}
FAKE_EXPORT int oidnGetDeviceInt(OIDNDevice device, const char* name) {
    if (!device || !name) return 0;
    if (std::strcmp(name, "type") == 0) return device->type;
    if (std::strcmp(name, "externalMemoryTypes") == 0) return is_gpu(device->type) ? g_control.externalMemoryTypes : 0;
    device->error = OIDN_ERROR_INVALID_ARGUMENT;
    return 0;
}
FAKE_EXPORT void oidnCommitDevice(OIDNDevice device) {
    if (!device) return;
    device->committed = true;
    ++g_control.committedDevices;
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
FAKE_EXPORT OIDNBuffer oidnNewSharedBufferFromFD(OIDNDevice device, OIDNExternalMemoryTypeFlag type, int fd,
                                                 size_t bytes) {
    if (!device) return nullptr;
    if (g_control.failSharedBuffer) {
        device->error = OIDN_ERROR_INVALID_ARGUMENT;
        return nullptr;
    }
    if (!device->committed) {
        breach(device, "a buffer made on a device not committed");
        return nullptr;
    }
    const int supported = is_gpu(device->type) ? g_control.externalMemoryTypes : 0;
    if ((type & supported) != type || type == 0) {
        breach(device, "external memory type not supported by the device");
        return nullptr;
    }
    KivExportedMemory truth{};
    uint64_t fileDevice = 0, fileInode = 0;
    if (kiv_exported_memory_describe(fd, &truth, &fileDevice, &fileInode) < 0) {
        breach(device, "an import names an fd that is not open");
        return nullptr;
    }
    static const unsigned char kUnknown[16] = {};
    if (std::memcmp(truth.deviceUuid, kUnknown, 16) != 0 && std::memcmp(truth.deviceUuid, device->vulkanUuid, 16) != 0) {
        breach(device, "memory of another physical device imported");
        return nullptr;
    }
    if (bytes != truth.allocationSize) {
        breach(device, "an import's size is not the size of the memory object");
        return nullptr;
    }
    if (truth.dedicated) {
        breach(device, "a dedicated allocation imported (the library cannot be told)");
        return nullptr;
    }
    void* data = kiv_exported_memory_map(fd, &truth, 0, bytes);
    if (!data) {
        device->error = OIDN_ERROR_OUT_OF_MEMORY;
        return nullptr;
    }
    ++g_control.liveBuffers;
    ++g_control.liveDescriptors;
    g_control.sharedBytes = bytes;
    g_control.sharedData = data;
    OIDNBuffer buffer = new OIDNBufferImpl{device, data, bytes};
    buffer->fd = fd;  // the library's from here on
    buffer->fileDevice = dev_t(fileDevice);
    buffer->fileInode = ino_t(fileInode);
    buffer->mapped = bytes;
    return buffer;
}
FAKE_EXPORT void oidnReleaseBuffer(OIDNBuffer buffer) {
    if (!buffer) return;
    --g_control.liveBuffers;
    if (buffer->fd >= 0) {
        if (!owns_fd(buffer)) {
            breach(buffer->device, "the fd of an imported buffer was closed or reused by someone else");
        } else {
            close(buffer->fd);
        }
        --g_control.liveDescriptors;
        kiv_exported_memory_unmap(buffer->data, buffer->mapped);
    }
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
FAKE_EXPORT void oidnCommitFilter(OIDNFilter filter) {
    if (filter && g_control.failCommit) filter->device->error = OIDN_ERROR_INVALID_OPERATION;
}
FAKE_EXPORT void oidnExecuteFilter(OIDNFilter filter) {
    if (!filter) return;
    ++g_control.executions;
    if (g_control.failExecute) {
        filter->device->error = OIDN_ERROR_OUT_OF_MEMORY;
        return;
    }
    for (OIDNBuffer b : filter->buffers) {
        if (b && !owns_fd(b)) {
            breach(filter->device, "the fd of an imported buffer was closed or reused by someone else");
            return;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (!image_in_buffer(g_control.images[i], filter->buffers[i])) {
            breach(filter->device, "an image of the filter is missing or lies outside its buffer");
            return;
        }
    }
    // The "denoised" image is the colour image, half floats copied as they are.
    const FakeOidnImage& color = g_control.images[0];
    const FakeOidnImage& output = g_control.images[3];
    OIDNBuffer in = filter->buffers[0];
    OIDNBuffer out = filter->buffers[3];
    const size_t bytes = color.width * color.height * 6;
    if (output.width != color.width || output.height != color.height) {
        breach(filter->device, "the output image's size is not the colour image's");
        return;
    }
    std::memmove(static_cast<char*>(out->data) + output.offset, static_cast<const char*>(in->data) + color.offset,
                 bytes);
}
FAKE_EXPORT void oidnReleaseFilter(OIDNFilter filter) {
    if (!filter) return;
    --g_control.liveFilters;
    delete filter;
}
