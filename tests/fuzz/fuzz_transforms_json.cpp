// Fuzzes the "transforms.json" reader: any text is read or refused without a
// crash, an overrun or an assertion line; what it reads is written and must read
// back into the same values.

#include "assetdb/captured_dataset.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_engine();
    return 0;
}

namespace {

bool same_bits(f32 a, f32 b) { return std::memcmp(&a, &b, sizeof(f32)) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Allocator* heap = memory_globals::default_allocator();
    // The reader takes a NUL-terminated text.
    std::vector<char> text(data, data + size);
    text.push_back(0);
    CapturedDataset* dataset = CapturedDataset::create(heap);
    if (parse_transforms_json(text.data(), dataset, memory_globals::thread_linear_allocator()) ==
        EAssetResult::Success) {
        String written(heap);
        // Huge literals overflow a float and are refused by the writer.
        if (transforms_json_text(*dataset, written)) {
            CapturedDataset* back = CapturedDataset::create(heap);
            if (parse_transforms_json(written.c_str(), back, memory_globals::thread_linear_allocator()) !=
                EAssetResult::Success)
                __builtin_trap();
            if (back->frames.size() != dataset->frames.size() || !same_bits(back->w, dataset->w) ||
                !same_bits(back->k4, dataset->k4) || back->isFisheye != dataset->isFisheye)
                __builtin_trap();
            for (u32 i = 0; i < back->frames.size(); ++i) {
                const CapturedFrame& a = dataset->frames[i];
                const CapturedFrame& b = back->frames[i];
                if (std::memcmp(a.transform, b.transform, sizeof(a.transform)) != 0) __builtin_trap();
                // A path with a NUL reads back cut at it; any other comes back whole.
                if (std::strlen(a.filePath.c_str()) == a.filePath.length() && !(a.filePath == b.filePath))
                    __builtin_trap();
            }
            CapturedDataset::destroy(back);
        }
    }
    CapturedDataset::destroy(dataset);
    fuzz_after_input();
    return 0;
}
