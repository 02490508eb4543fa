#pragma once
// The control block of the stand-in for OpenImageDenoise (fake_oidn.cpp): the
// failures a test asks for, the GPUs the library sees, and what the library
// was asked to do. The test finds it through the exported "fake_oidn_control".

#include <cstddef>

struct FakeOidnImage {
    bool set = false;
    size_t offset = 0;
    size_t width = 0;
    size_t height = 0;
    int format = 0;
    size_t pixelStride = 0;
    size_t rowStride = 0;
};

// A GPU of the machine as the library sees it: its device type (CUDA or HIP),
// the UUID the library reports for it, and the one Vulkan reports for it (the
// same on some drivers, not on others). The first GPU of a type is the one a
// device made by type alone runs on.
struct FakeOidnGpu {
    int type = 0;  // 0: no such GPU
    unsigned char uuid[16] = {};
    unsigned char vulkanUuid[16] = {};
};

struct FakeOidnControl {
    // Failures: no device of any type; no shared buffer; the filter's
    // commit, or its execution, sets an error (the output image is left alone).
    bool failNewDevice = false;
    bool failSharedBuffer = false;
    bool failCommit = false;
    bool failExecute = false;

    // The machine's GPUs, and the external memory types their devices import.
    FakeOidnGpu gpus[2];
    int externalMemoryTypes = 1;  // OIDN_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_FD

    // What happened.
    int lastDeviceType = -1;
    bool lastDeviceByUuid = false;
    int committedDevices = 0;
    int liveDevices = 0;
    int liveBuffers = 0;
    int liveFilters = 0;
    int liveDescriptors = 0;  // file descriptors the library owns (imported buffers)
    int executions = 0;
    size_t sharedBytes = 0;
    void* sharedData = nullptr;
    FakeOidnImage images[4];  // color, albedo, normal, output
    int quality = -1;
    int hdr = -1;
    int srgb = -1;

    // Breaches of the library's documented rules, each also a failed call.
    int breaches = 0;
    char lastBreach[256] = {};
};

using FakeOidnControlFunction = FakeOidnControl* (*)();
