#pragma once
// Shared by the glTF reader and the mesh import.
#include <vector>

#include "importers/gltf_importer.h"

// Destroys the parser, the model and the record itself (from its owner).
void destroy_gltf_source(GltfSource* source);

// The byteOffsets of every accessor's sparse indices and values (zeros for one
// without them) as the JSON text holds them, for `accessorCount` accessors.
std::vector<GltfSparseOffsets> read_gltf_sparse_offsets(const u8* text, u64 length, size_t accessorCount);
