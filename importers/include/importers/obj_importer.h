#pragma once
// Wavefront OBJ files with their MTL libraries, parsed by tinyobjloader into a
// MeshAsset with one sub-mesh per MTL material, and MTL materials turned into
// MaterialData (with the ARM texture that combines ambient occlusion,
// roughness and metalness maps).
//
// read_obj_file parses the file (vertex colours on, MTL files looked for in
// the OBJ's directory) and leaves the parsed record in the buffer;
// import_obj_mesh consumes it on every path. The text reads alike whichever
// parser version is installed, as the tools that write such files mean it
// (see src/obj/obj_text_filter.h): a UTF-8 byte-order mark is skipped, every
// library an "mtllib" names is read (a name with spaces whole when such a
// file exists), material names keep their spaces, a fourth number of a "v"
// statement is a weight (not a colour), and a texture coordinate or normal
// index of 0 reads as none. Faces are cut into triangles by the import (see
// src/obj/obj_polygons.h). Vertices are shared per shape by their (position,
// normal, texcoord) triple; v of a texture coordinate is flipped; positions
// and normals are mapped to the engine's axes ((x, y, z) -> (-z, y, x), or
// (y, z, x) with conversion). Faces with any attribute index or material
// outside the parsed arrays are dropped whole with one warning; a relative
// (negative) index counts back from the elements given before its line, and
// one that reaches before the first is outside too (but for a texture
// coordinate or normal index one before the first, which reads as none), as
// is a vertex index of 0 and an index beyond 32 bits.
#include <string>

#include "assetdb/asset_record.h"
#include "assetdb/material_data.h"
#include "assetdb/mesh_asset.h"
#include "core/types.h"

namespace tinyobj {
struct material_t;
}

// Mesh read stage. False after "TinyObjReader: %s".
bool read_obj_file(const char* path, const char* directory, AssetBlob& buffer);
// Mesh load stage.
bool import_obj_mesh(const char* directory, bool convertAxis, AssetBlob& buffer);

// The size of the parser's material record: the source blob of an "mtl:"
// material request.
u32 obj_material_record_size();

// Fills material from an MTL material record (defaults first); name is the
// material asset's name, for messages; textures relative to directory. A
// texture offset ("-o") is not applied: one line names it.
void load_obj_material(MaterialData* material, const char* name, const tinyobj::material_t* objMaterial,
                       const char* directory);
// armTexture of material: the metalness map, or the combination of the
// ambient-occlusion, roughness and metalness maps when they differ.
void make_arm_texture_key(const tinyobj::material_t& objMaterial, const char* directory, MaterialData& material);
// "arm_m:" (metallic value given) or "arm__:" and the three ids in hexadecimal.
std::string arm_texture_name(bool metallicGiven, AssetId ambientOcclusion, AssetId roughness, AssetId metalness);

// The MTL text with "Pr -1" and "Pm -1" after every "newmtl" statement, so
// that a material that does not give them reads them as -1.
std::string mark_missing_mtl_values(const std::string& mtl);

// Debugging aid: writes the mesh's vertices (position and colour) and
// triangles as an OBJ file at directory + fileName (no separator added).
// False after one line when the file cannot be written.
bool write_debug_obj(const char* fileName, const char* directory, const MeshAsset& mesh);
