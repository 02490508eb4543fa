// Fuzzes the ".smcube" reader: any bytes are read or refused without a crash,
// an overrun or an assertion line, and what it accepts keeps the format's
// promises: every table holds exactly its entries of finite floats, with the
// sizes, channel counts and dimensions the format allows.

#include "assetdb/lut_file.h"
#include "fuzz_support.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Allocator* heap = memory_globals::default_allocator();
    {
        LutFile file(heap);
        LutParseError error;
        if (parse_smcube_lut(data, size, file, &error)) {
            uint64_t numbers = 0;
            for (const LutTable& table : file.tables) {
                if (table.dimension < 1 || table.dimension > 3) __builtin_trap();
                if (table.channels < 1 || table.channels > 4) __builtin_trap();
                uint64_t entries = 1;
                for (u32 axis = 0; axis < 3; ++axis) {
                    if (table.size[axis] < 1 || table.size[axis] > 65536) __builtin_trap();
                    if (axis >= table.dimension && table.size[axis] != 1) __builtin_trap();
                    entries *= table.size[axis];
                }
                if (table.data.size() != entries * table.channels) __builtin_trap();
                for (const f32 v : table.data)
                    if (!std::isfinite(v)) __builtin_trap();
                for (u32 c = 0; c < 3; ++c)
                    if (!(table.domainMin[c] < table.domainMax[c])) __builtin_trap();
                numbers += table.data.size();
            }
            // Every number came out of the input: at least two bytes each.
            if (numbers * 2 > size) __builtin_trap();
        } else {
            if (!file.tables.empty() || error.message[0] == 0) __builtin_trap();
        }
    }
    fuzz_after_input();
    return 0;
}
