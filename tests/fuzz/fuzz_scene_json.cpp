// Fuzzes the scene reader: any input is read without a crash, an overrun or an
// assertion line; whatever it gives is written, and the written text must read
// back into the same number of records.

#include "asset_model/scene_json.h"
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
        SceneAsset scene(heap);
        if (parse_scene_json(reinterpret_cast<const char*>(data), size, scene)) {
            String text(&heap);
            // Reading never produces a number the writer refuses: numbers beyond
            // the float range are refused at load.
            JsonWriteFailure failure;
            const bool written = write_scene_json(scene, text, (size & 1) != 0, &failure);
            if (!written && failure.path[0] != 0) __builtin_trap();
            if (written) {
                SceneAsset back(heap);
                if (!parse_scene_json(text.c_str(), text.length(), back)) __builtin_trap();
                u32 typedLights = 0;
                for (const LightAsset& light : scene.lightArray) typedLights += u32(light.type) < 4 ? 1 : 0;
                if (back.instanceArray.mSize != scene.instanceArray.mSize ||
                    back.cameraArray.mSize != scene.cameraArray.mSize || back.lightArray.mSize != typedLights ||
                    back.envMapArray.mSize != scene.envMapArray.mSize ||
                    back.animationArray.mSize != scene.animationArray.mSize ||
                    back.lightFieldArray.mSize != scene.lightFieldArray.mSize)
                    __builtin_trap();
            }
        }
    }
    fuzz_after_input();
    return 0;
}
