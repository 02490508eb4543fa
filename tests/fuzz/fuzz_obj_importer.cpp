// Fuzzes the OBJ importer with its MTL library: the input up to the first
// "\n#MTL\n" line is the OBJ file, the rest the "lib.mtl" it may name. Any
// input is read and imported without a crash, an overrun or an assertion line
// (see mesh_file_fuzz_support.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "importers/obj_importer.h"
#include "mesh_file_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mesh_fuzz_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n#MTL\n");
    const std::string obj = input.substr(0, split);
    const std::string mtl = split == std::string::npos ? std::string() : input.substr(split + 6);
    const std::string mtlPath = mesh_fuzz_directory() + "/lib.mtl";
    std::FILE* out = std::fopen(mtlPath.c_str(), "wb");
    if (!out) __builtin_trap();
    if (!mtl.empty() && std::fwrite(mtl.data(), 1, mtl.size(), out) != mtl.size()) __builtin_trap();
    std::fclose(out);
    mesh_fuzz_one("input.obj", reinterpret_cast<const uint8_t*>(obj.data()), obj.size(), read_obj_file,
                  import_obj_mesh);
    return 0;
}
