// Fuzzes the ".cube" reader: any text is read or refused without a crash, an
// overrun or an assertion line, and what it accepts keeps the format's promises:
// every table holds exactly its declared entries of three finite floats.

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
        if (parse_cube_lut(reinterpret_cast<const char*>(data), size, file, &error)) {
            if (file.tables.size() > 2) __builtin_trap();
            for (const LutTable& table : file.tables) {
                const uint64_t entries = uint64_t(table.size[0]) * table.size[1] * table.size[2];
                if (table.data.size() != entries * 3) __builtin_trap();
                if (table.dimension == 3 && (table.size[0] != table.size[1] || table.size[1] != table.size[2]))
                    __builtin_trap();
                if (table.size[0] < 2) __builtin_trap();
                for (const f32 v : table.data)
                    if (!std::isfinite(v)) __builtin_trap();
                for (u32 c = 0; c < 3; ++c)
                    if (!(table.domainMin[c] < table.domainMax[c])) __builtin_trap();
            }
        } else {
            if (!file.tables.empty() || error.message[0] == 0) __builtin_trap();
        }
    }
    fuzz_after_input();
    return 0;
}
