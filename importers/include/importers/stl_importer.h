#pragma once
// Binary STL files: one sub-mesh with the "default" material, three unshared
// vertices per facet carrying the facet's stored normal (smoothing welds them
// later). ASCII STL is refused: the file size must be exactly 84 + 50 n bytes
// for the facet count n in its header.
#include "assetdb/asset_record.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"

// One facet as stored: 50 bytes, so the fields are byte arrays (little-endian
// float triples and a u16) that are copied out, never referenced in place.
struct StlTriangle {
    u8 normal[12];
    u8 corner0[12];
    u8 corner1[12];
    u8 corner2[12];
    u8 attributeByteCount[2];  // not interpreted
};
static_assert(sizeof(StlTriangle) == 50 && alignof(StlTriangle) == 1);

// The read stage's payload (from the database's allocator).
using StlTriangleArray = Vector<StlTriangle>;

// Facet counts above this are refused as corrupt (3 vertices of 48 bytes per
// facet must stay addressable by 32-bit indices).
constexpr u32 kMaxStlTriangles = 0xFFFFFFFFu / 3;

// Mesh read stage (the directory is not used). False after one warning.
bool read_stl_file(const char* path, const char* directory, AssetBlob& buffer);
// Mesh load stage: the StlTriangleArray in buffer becomes a MeshAsset.
bool import_stl_mesh(const char* directory, bool convertAxis, AssetBlob& buffer);
