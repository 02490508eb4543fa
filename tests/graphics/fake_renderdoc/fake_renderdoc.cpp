// A stand-in for RenderDoc's in-application library, for the capture tests: it
// exports the API entry point and counts the frame captures it is asked for.
#include <cstdint>

namespace {

int gStarts = 0;
int gEnds = 0;
void* gLastDevice = nullptr;

void start_frame_capture(void* device, void*) {
    ++gStarts;
    gLastDevice = device;
}

uint32_t end_frame_capture(void* device, void*) {
    ++gEnds;
    gLastDevice = device;
    return 1;
}

// The published table holds 27 function pointers; captures start at entry 19 and
// end at entry 21.
void* gApi[27] = {};

}  // namespace

extern "C" __attribute__((visibility("default"))) int RENDERDOC_GetAPI(int version, void** api) {
    if (version != 10401 || !api) return 0;
    gApi[19] = reinterpret_cast<void*>(&start_frame_capture);
    gApi[21] = reinterpret_cast<void*>(&end_frame_capture);
    *api = gApi;
    return 1;
}

extern "C" __attribute__((visibility("default"))) int fake_renderdoc_starts() { return gStarts; }
extern "C" __attribute__((visibility("default"))) int fake_renderdoc_ends() { return gEnds; }
extern "C" __attribute__((visibility("default"))) void* fake_renderdoc_last_device() { return gLastDevice; }
