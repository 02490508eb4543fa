#pragma once
// The read stage's payload of an OBJ file.
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "core/allocator.h"
#include "obj_text_filter.h"

struct ObjFileReader {
    Allocator* owner;
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::vector<std::string> materialFiles;  // the MTL file that defines each material
    // Faces of more corners than the parser keeps: the parser holds the face
    // of the first three corners of each in its place.
    ObjLongFaces longFaces;
    std::string warning;
    std::string error;
};

// Where an MTL library named in the OBJ file lies: relative names start from
// the OBJ's directory.
std::string obj_library_path(const std::string& directory, const std::string& library);
