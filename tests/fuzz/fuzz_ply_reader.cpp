// Fuzzes the PLY reader and the PLY splat importer: any input is read without
// a crash, an overrun or an assertion line. Every element of a parsed header
// reads whole or is refused; the rows handed out never exceed the header's
// count; the importer fills exactly the vertex count or leaves the field empty.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "importers/gaussian_splats.h"
#include "importers/ply_reader.h"

namespace {

struct Counter {
    u32 expected = 0;
    u32 rows = 0;
    bool begun = false;
};

bool begin_rows(void* user, u32 count) {
    Counter& c = *static_cast<Counter*>(user);
    if (c.begun || count != c.expected) __builtin_trap();
    c.begun = true;
    return true;
}

void take_row(void* user, u32 row, const float*) {
    Counter& c = *static_cast<Counter*>(user);
    if (!c.begun || row != c.rows || row >= c.expected) __builtin_trap();
    ++c.rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        PlyFile file;
        if (file.parse_header(data, size)) {
            for (u32 e = 0; e < file.elements().size(); ++e) {
                const PlyElement& element = file.elements()[e];
                std::vector<u32> properties;
                for (u32 p = 0; p < element.properties.size() && properties.size() < 256; ++p)
                    if (!element.properties[p].is_list()) properties.push_back(p);
                Counter counter;
                counter.expected = element.count;
                const PlyRowSink sink{begin_rows, take_row, &counter};
                const bool ok = file.read_element(e, properties.data(), u32(properties.size()), sink);
                if (ok && counter.rows != element.count) __builtin_trap();
            }
        }

        GaussianField field(memory_globals::default_allocator());
        const u32 length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(size);
        if (import_ply_gaussian_splats(data, length, field)) {
            PlyFile header;
            if (!header.parse_header(data, length)) __builtin_trap();
            const i32 vertex = header.find_element("vertex");
            if (vertex < 0 || field.splats.size() != header.elements()[u32(vertex)].count) __builtin_trap();
            for (const GaussianSplat& s : field.splats)
                if (s.reserved != 0 || s.opacity < 0.0f || s.opacity > 1.0f || s.scale.x < 0.0f) __builtin_trap();
        } else if (field.splats.size() != 0) {
            __builtin_trap();
        }
    }
    fuzz_after_input();
    return 0;
}
