#pragma once
// Fuzzing of the mesh file importers: the input is written to a file of the
// format's extension in a directory of the process's own, then the format's
// read and import stages run on a fresh asset database with the asset types
// that materials and textures need. A successful import must leave a
// consistent plain mesh; a refused one an empty buffer. Everything is freed
// with the database after each input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assetdb/asset_db.h"
#include "assetdb/material_loader.h"
#include "assetdb/mesh_loader.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/texture_loader.h"
#include "fuzz_support.h"
#include "importers/entry_points.h"
#include "importers/mesh_asset.h"

// A plain array: the exit handler that removes the directory runs after
// static objects are gone.
inline char gMeshFuzzDirectory[] = "/tmp/kiv_mesh_fuzz_XXXXXX";

inline std::string mesh_fuzz_directory() { return gMeshFuzzDirectory; }

inline void mesh_fuzz_start() {
    fuzz_start_engine();
    register_importer_entry_points();
    if (!mkdtemp(gMeshFuzzDirectory)) __builtin_trap();
    std::atexit([] {
        char command[64];
        std::snprintf(command, sizeof(command), "rm -rf '%s'", gMeshFuzzDirectory);
        if (std::system(command) != 0) return;
    });
}

// Runs read + import of `file` (a name inside the fuzz directory) holding the bytes.
inline void mesh_fuzz_one(const char* file, const uint8_t* data, size_t size, ReadMeshFileFn read,
                          ImportMeshFn import) {
    const std::string path = mesh_fuzz_directory() + "/" + file;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) __builtin_trap();
    if (size && std::fwrite(data, 1, size, out) != size) __builtin_trap();
    std::fclose(out);

    if (!create_asset_db(*memory_globals::default_allocator())) __builtin_trap();
    register_mesh_loader();
    register_material_loader();
    register_sampler_loader();
    register_texture_loader();
    AssetBlob buffer{};
    if (read(path.c_str(), mesh_fuzz_directory().c_str(), buffer)) {
        if (!buffer.data) __builtin_trap();
        if (import(mesh_fuzz_directory().c_str(), (size & 1) != 0, buffer)) {
            if (buffer.size != sizeof(MeshAsset)) __builtin_trap();
            MeshAsset* mesh = reinterpret_cast<MeshAsset*>(buffer.data);
            if (!mesh_asset_is_consistent(*mesh, false) || mesh->materials.size() != mesh->submeshes.size())
                __builtin_trap();
            destroy_mesh_asset(mesh);
        } else if (buffer.data) {
            __builtin_trap();
        }
    } else if (buffer.data) {
        __builtin_trap();
    }
    destroy_asset_db();
    fuzz_after_input();
}
