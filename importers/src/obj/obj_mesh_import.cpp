// The OBJ mesh import: faces cut into triangles, vertices shared per shape by
// their attribute triple, sub-meshes per MTL material.
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "assetdb/asset_db.h"
#include "assetdb/material_loader.h"
#include "assetdb/texture_pixels.h"
#include "core/log.h"
#include "importers/mesh_asset.h"
#include "importers/obj_importer.h"
#include "obj_internal.h"
#include "obj_polygons.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// The shape is part of the key, so corners of different shapes never share an output vertex, even
// when their attribute triples are equal.
struct ObjVertexKey {
    i32 shape;
    i32 position;
    i32 normal;
    i32 texcoord;
    bool operator==(const ObjVertexKey& o) const {
        return shape == o.shape && position == o.position && normal == o.normal && texcoord == o.texcoord;
    }
};

// 64-bit FNV-1a of the four little-endian bytes of x (written out: the hash
// of every corner of a file takes a good part of its import).
u64 fnv1a(i32 x) {
    constexpr u64 kPrime = 0x100000001B3ull;
    const u32 v = u32(x);
    // Bytes are mixed from lowest to highest, starting from the FNV offset basis, with one
    // multiply by the FNV prime per byte.
    u64 h = (0xCBF29CE484222325ull ^ (v & 0xFFu)) * kPrime;
    h = (h ^ ((v >> 8) & 0xFFu)) * kPrime;
    h = (h ^ ((v >> 16) & 0xFFu)) * kPrime;
    return (h ^ (v >> 24)) * kPrime;
}

struct ObjVertexKeyHash {
    size_t operator()(const ObjVertexKey& k) const {
        // The four component hashes are combined with shifts between the XORs, so swapped
        // components (for example, normal and texcoord indices) do not cancel out.
        return size_t(fnv1a(k.shape) ^
                      ((fnv1a(k.position) ^ ((fnv1a(k.normal) ^ (fnv1a(k.texcoord) << 1)) << 1)) << 1));
    }
};

float3 map_axes(const float3& v, bool convert) {
    // With convert set, positions and normals go through the z-up to y-up conversion; otherwise
    // they get the fixed component swizzle.
    return convert ? float3_z_up_to_y_up_a(v) : float3_swizzle_negz_y_x(v);
}

AssetId acquire_default_material() {
    AssetDB* db = AssetDB::instance();
    // Returns 0 when there is no asset database.
    return db ? db->acquire("default", EAssetType::Material, kNoVariant, AssetBlob{}, 0, true) : 0;
}

// An attribute index of tuple width `width` that lies inside an array of
// `size` values (-1, none, is allowed when optional).
bool index_inside(int index, size_t width, size_t size, bool optional) {
    // Example: index 4 with width 3 needs 4 × 3 + 3 = 15 values, so it is inside an array of 15
    // and outside one of 14.
    if (index == -1) return optional;
    return index >= 0 && size_t(index) * width + width <= size;
}

void destroy_reader(ObjFileReader* reader) {
    // The allocator is read before the destructor runs, because the reader's fields are gone
    // afterwards.
    Allocator* allocator = reader->owner;
    reader->~ObjFileReader();
    allocator->deallocate(reader);
}

}  // namespace

bool import_obj_mesh(const char* directory, bool convert, AssetBlob& buffer) {
    AssetDB* db = AssetDB::instance();
    // The blob must hold exactly one parsed ObjFileReader. The reader is owned from here on: the
    // buffer is cleared at once, and the reader is destroyed on every return path. On success the
    // buffer holds the new MeshAsset instead.
    if (!buffer.data || buffer.size != sizeof(ObjFileReader)) {
        KIV_LOG_ERROR(kTag, "No parsed OBJ file to import.");
        buffer = AssetBlob{};
        return false;
    }
    ObjFileReader* reader = reinterpret_cast<ObjFileReader*>(buffer.data);
    buffer = AssetBlob{};
    MeshAsset* mesh = db ? create_mesh_asset(&db->allocator()) : nullptr;
    if (!mesh) {
        KIV_LOG_ERROR(kTag, "Failed to allocate the mesh of an OBJ file.");
        destroy_reader(reader);
        return false;
    }
    if (!directory) directory = "";

    const tinyobj::attrib_t& attrib = reader->attrib;
    // The parser gives every vertex a colour (white where the file gives
    // none), so the mesh's colours are its own.
    mesh->hasVertexColors = !attrib.colors.empty();
    // Tracks allocation failures; once false, the remaining pushes and loops are skipped, and the
    // mesh is destroyed further down.
    bool ok = true;
    // Materials: one per sub-mesh; one that did not load is replaced by the default.
    // Each is named by the MTL file that defines it and its name there.
    for (size_t i = 0; i < reader->materials.size(); ++i) {
        tinyobj::material_t& material = reader->materials[i];
        // materialFiles runs parallel to materials; a material without an entry gets an empty file
        // name.
        const char* file = i < reader->materialFiles.size() ? reader->materialFiles[i].c_str() : "";
        // The blob points at the reader's own material record, which is only valid while the
        // reader is alive.
        AssetId id = acquire_named_material("mtl", material.name.c_str(), file, kNoVariant, directory,
                                            AssetBlob{obj_material_record_size(), reinterpret_cast<u8*>(&material)});
        if (id == 0) id = acquire_default_material();
        ok = ok && mesh->materials.push_back(id);
    }
    // A mesh always gets at least one material, so faces mapped to material 0 below have a
    // sub-mesh to go to.
    if (ok && mesh->materials.empty()) ok = mesh->materials.push_back(acquire_default_material());
    ok = ok && mesh->submeshes.resize(mesh->materials.size());
    const u32 materialCount = mesh->submeshes.size();

    // db is not null here, since the mesh could only be created from its allocator.
    Vector<u32> corners(&db->allocator());
    Vector<u32> triangles(&db->allocator());
    std::unordered_map<ObjVertexKey, u32, ObjVertexKeyHash> vertexMap;
    vertexMap.max_load_factor(1.0f);
    // attrib.vertices holds three floats per position, so this reserves about three entries per
    // position, which bounds rehashing for typical files.
    vertexMap.reserve(attrib.vertices.size());

    bool warnedIndex = false;
    bool warnedMaterial = false;
    bool warnedCut = false;
    std::vector<float3> facePositions;
    std::vector<u32> faceTriangles;
    // The corners of a long face (see ObjLongFaces), and the faces read so far.
    std::vector<tinyobj::index_t> longFace;
    const ObjLongFaces& longFaces = reader->longFaces;
    // A cursor into longFaces.faces, which this loop requires to be in increasing face-number
    // order. It advances only when its face is reached.
    size_t nextLong = 0;
    // Counts every parser face across all shapes, skipped ones included, because it is incremented
    // in the loop header; it is matched against longFaces.faces.
    u64 faceNumber = 0;
    for (size_t s = 0; ok && s < reader->shapes.size(); ++s) {
        const tinyobj::mesh_t& shape = reader->shapes[s].mesh;
        // The output vertex of a corner: shared by the corners of the shape
        // with the same attribute triple.
        auto vertex_of = [&](const tinyobj::index_t& idx) -> u32 {
            const ObjVertexKey key{i32(s), idx.vertex_index, idx.normal_index, idx.texcoord_index};
            const auto found = vertexMap.find(key);
            if (found != vertexMap.end()) return found->second;
            const u32 vertexIndex = mesh->vertices.size();
            // The map entry is made before the vertex is pushed. If the push fails, ok turns false
            // and the import ends, so that entry is never used.
            vertexMap.emplace(key, vertexIndex);
            // Every index used here was already checked by index_inside, so the array reads below
            // stay in bounds.
            const size_t v = size_t(idx.vertex_index);
            RenderVertex vertex{};
            vertex.set_position(map_axes(
                float3(attrib.vertices[3 * v], attrib.vertices[3 * v + 1], attrib.vertices[3 * v + 2]), convert));
            if (idx.normal_index >= 0) {
                const size_t n = size_t(idx.normal_index);
                vertex.set_normal(map_axes(
                    float3(attrib.normals[3 * n], attrib.normals[3 * n + 1], attrib.normals[3 * n + 2]), convert));
            }
            if (idx.texcoord_index >= 0) {
                const size_t t = size_t(idx.texcoord_index);
                // V is flipped; for example, an OBJ texcoord v of 0.25 becomes 0.75.
                vertex.set_uv(float2(attrib.texcoords[2 * t], 1.0f - attrib.texcoords[2 * t + 1]));
            }
            // sRGB in the file; values outside [0, 1] are clamped, so
            // none wraps in the 8-bit channel.
            float4 color(1.0f, 1.0f, 1.0f, 1.0f);
            // A vertex without a colour entry keeps white.
            if (!attrib.colors.empty() && 3 * v + 2 < attrib.colors.size())
                color = clamp_color_to_unit(srgb_to_linear(
                    float4(attrib.colors[3 * v], attrib.colors[3 * v + 1], attrib.colors[3 * v + 2], 1.0f)));
            vertex.set_color(color);
            ok = ok && mesh->vertices.push_back(vertex);
            return vertexIndex;
        };
        size_t o = 0;
        for (size_t f = 0; ok && f < shape.num_face_vertices.size(); ++f, ++faceNumber) {
            size_t count = shape.num_face_vertices[f];
            const size_t faceStart = o;
            // The offset advances before any face is skipped, so later faces still find their
            // corners.
            o += count;
            // The parser leaves out faces of fewer than three corners.
            if (count < 3 || faceStart + count > shape.indices.size()) continue;
            const tinyobj::index_t* faceCorners = shape.indices.data() + faceStart;
            if (nextLong < longFaces.faces.size() && longFaces.faces[nextLong] == faceNumber) {
                // The parser's face of its first three corners stands for a long one.
                const size_t first = longFaces.firsts[nextLong];
                ++nextLong;
                // A long face's corners run up to the next long face's first corner, or to the end
                // of the corner list for the last one.
                const size_t end =
                    nextLong < longFaces.faces.size() ? longFaces.firsts[nextLong] : longFaces.corners.size();
                longFace.clear();
                for (size_t c = first; c < end; ++c) {
                    const ObjCorner& corner = longFaces.corners[c];
                    longFace.push_back(tinyobj::index_t{corner.vertex, corner.normal, corner.texcoord});
                }
                // The long corners replace the parser's face only if it has exactly three corners,
                // the long face has more, and its first three corners match the parser's.
                // Otherwise the assertion fires and the three-corner face is kept.
                bool same = count == 3 && longFace.size() > 3;
                for (size_t c = 0; same && c < 3; ++c)
                    same = faceCorners[c].vertex_index == longFace[c].vertex_index &&
                           faceCorners[c].normal_index == longFace[c].normal_index &&
                           faceCorners[c].texcoord_index == longFace[c].texcoord_index;
                if (KIV_ASSERT_MSG(same, "OBJ face of many corners out of step with the parser's faces.")) {
                    faceCorners = longFace.data();
                    count = longFace.size();
                }
            }

            // A missing material list or entry, or -1, maps to material 0, which is the first MTL
            // material or the default one.
            i32 material = shape.material_ids.empty() || f >= shape.material_ids.size() ? 0 : shape.material_ids[f];
            if (material == -1) material = 0;
            // Faces naming a material that does not exist are dropped, with only the first one
            // warned about.
            if (material < 0 || u32(material) >= materialCount) {
                if (!warnedMaterial)
                    KIV_LOG_WARNING(kTag, "OBJ face with material %d of %u: dropped.", material, materialCount);
                warnedMaterial = true;
                continue;
            }
            // A face with any index outside its array goes whole.
            bool inside = true;
            for (size_t c = 0; c < count; ++c) {
                const tinyobj::index_t& idx = faceCorners[c];
                inside = inside && index_inside(idx.vertex_index, 3, attrib.vertices.size(), false) &&
                         index_inside(idx.normal_index, 3, attrib.normals.size(), true) &&
                         index_inside(idx.texcoord_index, 2, attrib.texcoords.size(), true);
            }
            if (!inside) {
                if (!warnedIndex) KIV_LOG_WARNING(kTag, "OBJ face with an attribute index out of range: dropped.");
                warnedIndex = true;
                continue;
            }

            facePositions.clear();
            for (size_t c = 0; c < count; ++c) {
                const size_t v = size_t(faceCorners[c].vertex_index);
                facePositions.emplace_back(attrib.vertices[3 * v], attrib.vertices[3 * v + 1], attrib.vertices[3 * v + 2]);
            }
            faceTriangles.clear();
            // triangulate_face fills faceTriangles with triples of corner positions within this
            // face. When it returns false, the face is still filled as a fan, and only the first
            // such face is warned about.
            if (!triangulate_face(facePositions.data(), u32(count), faceTriangles) && !warnedCut) {
                KIV_LOG_WARNING(kTag,
                                "OBJ face of %zu corners took too long to cut along its outline: filled as a fan.", count);
                warnedCut = true;
            }
            for (size_t t = 0; ok && t < faceTriangles.size(); t += 3) {
                for (size_t c = 0; ok && c < 3; ++c) {
                    const u32 vertexIndex = vertex_of(faceCorners[faceTriangles[t + c]]);
                    ok = ok && corners.push_back(vertexIndex);
                }
                // One material entry per triangle, in step with the three corners just pushed, for
                // assign_triangles_to_submeshes.
                ok = ok && triangles.push_back(u32(material));
                if (ok) ++mesh->submeshes[u32(material)].count;
            }
        }
    }
    // Read before the reader is destroyed. Normals are generated only when the file has none at
    // all.
    const bool hasNormals = !attrib.normals.empty();
    destroy_reader(reader);
    // Frees the map's memory before the remaining steps.
    vertexMap = {};

    if (!ok) {
        KIV_LOG_ERROR(kTag, "Out of memory while importing an OBJ file.");
        destroy_mesh_asset(mesh);
        return false;
    }
    u32 first = 0;
    // Sub-mesh ranges come from prefix sums of the counts; for example, counts 4, 0 and 2 give
    // [0,4), [4,4) and [4,6).
    for (SubMesh& s : mesh->submeshes) {
        s.first = first;
        s.end = first + s.count;
        first = s.end;
    }
    mesh->assign_triangles_to_submeshes(corners, triangles);
    if (!hasNormals) mesh->generate_missing_normals();
    buffer = AssetBlob{u32(sizeof(MeshAsset)), reinterpret_cast<u8*>(mesh)};
    return true;
}
