#pragma once
// Shared by the glTF reader and the mesh import.
#include "importers/gltf_importer.h"

// Destroys the parser, the model and the record itself (from its owner).
void destroy_gltf_source(GltfSource* source);
