#pragma once
// The control block of the stand-in for OpenImageDenoise (fake_oidn.cpp): the
// failures a test asks for and what the library was asked to do. The test
// finds it through the exported "fake_oidn_control".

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

struct FakeOidnControl {
    // Failures: no device of any type; no shared buffer; the filter's
    // execution sets an error (the output image is left alone).
    bool failNewDevice = false;
    bool failSharedBuffer = false;
    bool failExecute = false;

    // What happened.
    int lastDeviceType = -1;
    int committedDevices = 0;
    int liveDevices = 0;
    int liveBuffers = 0;
    int liveFilters = 0;
    int executions = 0;
    size_t sharedBytes = 0;
    void* sharedData = nullptr;
    FakeOidnImage images[4];  // color, albedo, normal, output
    int quality = -1;
    int hdr = -1;
    int srgb = -1;
};

using FakeOidnControlFunction = FakeOidnControl* (*)();
