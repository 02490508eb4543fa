#pragma once
// glTF 2.0 mesh files, JSON (".gltf") and binary (".glb"), parsed by tinygltf
// into a MeshAsset with one sub-mesh per glTF material, and glTF materials
// turned into MaterialData.
//
// read_gltf_file parses the file and leaves a GltfSource in the record's
// buffer; import_gltf_mesh consumes it (on every path) and leaves the
// MeshAsset. Images held in the file (a buffer view or a data URI, in JSON and
// binary files alike) go to name_gltf_embedded_image, which names each one
// after the file and registers it as a texture asset over the bytes in memory
// (not loaded); a material that uses it loads it while the model is alive, and
// the import releases those no material loaded, so no texture record ever
// outlives the bytes it points at unloaded. Image files are named by their
// URIs, percent-decoded. A required extension that the importer does not
// apply is read without it, with one line.
//
// The default scene's nodes are instanced (the first scene when none is
// named). Triangle lists, strips and fans are read as the triangles they
// stand for; primitives of points and lines are left out, with one line per
// mode.
//
// Vertices are world-space copies per node instance, mapped to the engine's
// axes: (x, y, z) -> (-z, y, x), or (y, z, x) when conversion is forced. An
// instance whose node transform mirrors (negative determinant) has its
// triangles' winding reversed, as glTF asks, so that front faces stay front.
// COLOR_0 (float, or unsigned byte or short normalized; RGB or RGBA; floats
// clamped to [0, 1]) becomes the vertex colour, which the renderer multiplies
// into the base colour; vertices without it are white. A mesh with COLOR_0 in
// any primitive has vertex colours (MeshAsset::hasVertexColors); an accessor
// that cannot give every vertex of its primitive a colour is dropped with one
// warning.
// TEXCOORD_0 is read from floats, doubles, and normalized unsigned bytes and
// shorts (to [0, 1]). Sparse accessors have their values applied; one
// without a buffer view is zeros but for them.
// Malformed content (accessors, buffer views or indices outside their arrays,
// sparse values outside theirs or sparse indices that do not increase, bad
// strides, cyclic node graphs, vertex indices past the primitive's vertices)
// skips what it touches with one warning; nothing is read outside the parsed
// buffers. A file on which the parser throws is refused like any other file
// it cannot read.
//
// What a file costs follows from its data: accessors are read where they lie
// (never copied, however many primitives use them), the triangles of
// primitives with the same positions, indices and mode are worked out once
// however many primitives and node instances draw them, and a triangle with
// two corners or more at zeros that a sparse accessor only implies (no area)
// is left out. What node instances build stays within the larger of what one
// storage buffer of the device holds (maxStorageBufferRange / 48 vertices,
// in the renderer's blocks of 128, and / 12 triangles, in whole meshlets of
// each sub-mesh) and what the file's own data makes (each set of triangles
// built once): a node instance is built whole or left out, room is kept for
// the file's own data (always built, in part of a node instance whose mesh
// draws it more than once past the bound), and the node instances left out
// are said in one line.
#include <string>
#include <vector>

#include "assetdb/asset_id.h"
#include "assetdb/asset_record.h"
#include "assetdb/material_data.h"
#include "core/allocator.h"
#include "core/math.h"
#include "core/string.h"
#include "core/types.h"
#include "core/vector.h"

namespace tinygltf {
class TinyGLTF;
class Model;
class Node;
struct Material;
struct Image;
struct Accessor;
}  // namespace tinygltf

// The byteOffsets of an accessor's sparse indices and values as the file
// holds them (the parser's own fields lose some values, and differently in
// its versions). kGltfNotAnOffset stands for a value that is not a
// non-negative integer: it lies outside every buffer view.
constexpr u64 kGltfNotAnOffset = ~u64(0);
struct GltfSparseOffsets {
    u64 indices = 0;
    u64 values = 0;
};

// Between the read and the load stage: the parser and its model, with what the
// embedded images need while the model lives. Allocated from the database's
// allocator.
struct GltfSource {
    Allocator* owner;
    tinygltf::TinyGLTF* loader;
    tinygltf::Model* model;
    // Texture assets registered over embedded images (one reference each).
    std::vector<AssetId> embeddedTextures;
    // Bytes of embedded images that the parser held only for the callback (data
    // URIs): kept here while the model lives.
    std::vector<std::vector<u8>> embeddedCopies;
    // The file, for the import's messages.
    std::string path;
    // One entry per accessor when any accessor is sparse, else empty.
    std::vector<GltfSparseOffsets> sparseOffsets;
};

// The source blob of a "gltf:" material request (16 bytes): valid only while
// import_gltf_mesh runs.
struct GltfMaterialSource {
    const tinygltf::Material* material;
    const tinygltf::Model* model;
};
static_assert(sizeof(GltfMaterialSource) == 16);

struct GltfMeshInstance {
    i32 mesh;
    float4x4 world;         // row-major, applied to row vectors
    float3x3 normalMatrix;  // transpose of the inverse of world's upper 3 x 3
    bool mirrored = false;  // world mirrors (gltf_node_mirrors along the node's path)
};

// Instances beyond this many are dropped with one warning (a node graph that
// reaches nodes through many paths multiplies them).
constexpr u32 kMaxGltfInstances = 1u << 17;
// The walk of the node graph stops after entering this many nodes (one line).
constexpr u32 kMaxGltfNodeVisits = 1u << 22;
// A sparse accessor without a buffer view (its elements zeros but for the
// sparse ones) of more elements than this is refused as invalid: nothing in
// the file bounds its size.
constexpr u32 kMaxGltfSparseZeroElements = 1u << 22;
// JSON nested deeper than this is refused before parsing.
constexpr u32 kMaxGltfJsonDepth = 256;

// Mesh read stage: parses the file (binary when its name ends in ".glb", in
// any case); the directory argument is not used. False after "TinyGLTF: %s".
bool read_gltf_file(const char* path, const char* directory, AssetBlob& buffer);
// Mesh load stage: the GltfSource in buffer becomes a MeshAsset (buffer size
// sizeof(MeshAsset)). False only when the buffer holds no source or memory
// runs out.
bool import_gltf_mesh(const char* directory, bool forceAxisConversion, AssetBlob& buffer);

// Fills material from a glTF material (defaults first); textures relative to
// directory. The sampler follows the glTF samplers' wrap modes where the
// engine's samplers (one per material, u and v wrapped alike) express them:
// repeat "default_sampler", clamp to edge "linear_clamp_sampler", mirrored
// repeat "linear_mirror_sampler"; what they cannot express, and texture
// coordinate sets other than 0, are said in one line each. Null material or
// model: one error line, output untouched.
void load_gltf_material(MaterialData* material, const tinygltf::Material* gltfMaterial,
                        const tinygltf::Model* model, const char* directory);
// KHR_materials_anisotropy: features and anisotropy.
void load_gltf_anisotropy(const tinygltf::Material& gltfMaterial, MaterialData& material);

// Appends an instance for every node with a mesh under node (depth first, a
// node before its children). Children that close a cycle and indices outside
// the model are skipped.
void traverse_gltf_nodes(const tinygltf::Model& model, i32 node, const float4x4& parentWorld,
                         Vector<GltfMeshInstance>& instances);
// The node's matrix (16 values) or its translation, rotation and scale.
float4x4 gltf_node_local_matrix(const tinygltf::Node& node);
// Whether the node's own transform mirrors: its matrix's determinant is
// negative, or, for a node given by a scale, an odd number of the scale's
// components are. A zero component counts as the thin positive one a flat
// instance is raised to: a scale of (-1, 0, 1) mirrors, though its matrix's
// determinant is 0. A mesh instanced along a path of nodes mirrors when an odd
// number of them do.
bool gltf_node_mirrors(const tinygltf::Node& node);

// "<path>_embed_image_<index>[_<name>].<ext>", ext from the MIME type (jpg,
// png, bmp, gif, else nothing after the dot).
std::string gltf_embedded_image_name(const char* path, int index, const std::string& imageName,
                                     const std::string& mimeType);

// The parser's image callback; user data is the read's context (the file
// path and the model being parsed).
bool name_gltf_embedded_image(tinygltf::Image* image, const int imageIndex, std::string* error, std::string* warning,
                              int requestedWidth, int requestedHeight, const unsigned char* bytes, int size,
                              void* userData);
