// Fuzzes the STL importer: any file is read and imported without a crash, an
// overrun or an assertion line (see mesh_file_fuzz_support.h).
#include <cstddef>
#include <cstdint>

#include "importers/stl_importer.h"
#include "mesh_file_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mesh_fuzz_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mesh_fuzz_one("input.stl", data, size, read_stl_file, import_stl_mesh);
    return 0;
}
