// Fuzzes the glTF importer: the first byte's low bit picks a binary (".glb")
// or JSON (".gltf") file, the rest is the file. Any input is read and imported
// without a crash, an overrun or an assertion line (see mesh_file_fuzz_support.h).
#include <cstddef>
#include <cstdint>

#include "importers/gltf_importer.h"
#include "mesh_file_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mesh_fuzz_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    mesh_fuzz_one((data[0] & 1) ? "input.glb" : "input.gltf", data + 1, size - 1, read_gltf_file, import_gltf_mesh);
    return 0;
}
