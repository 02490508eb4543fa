// Fuzzes the camera-profile reader: any input is read without a crash, an overrun
// or an assertion line, and what it gives is written as a text that reads back.

#include "asset_model/camera_profile_json.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Allocator& heap = *memory_globals::default_allocator();
    {
        CameraProfileAsset profile;
        if (parse_camera_profile_json(reinterpret_cast<const char*>(data), size, profile)) {
            String text(&heap);
            // Reading never produces a number the writer refuses: numbers beyond
            // the float range are refused at load.
            JsonWriteFailure failure;
            const bool written = write_camera_profile_json(profile, text, (size & 1) != 0, &failure);
            if (!written && failure.path[0] != 0) __builtin_trap();
            if (written) {
                CameraProfileAsset back;
                if (!parse_camera_profile_json(text.c_str(), text.length(), back)) __builtin_trap();
                if (back.colorManagement.toneMapper != profile.colorManagement.toneMapper) __builtin_trap();
            }
        }
    }
    fuzz_after_input();
    return 0;
}
