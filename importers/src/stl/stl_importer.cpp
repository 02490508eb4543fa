// Binary STL reading and import.
#include "importers/stl_importer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "assetdb/asset_db.h"
#include "assetdb/mesh_asset.h"
#include "core/log.h"
#include "core/platform.h"

namespace {

constexpr const char* kTag = "ASSETDB";
// An 80-byte header followed by the 32-bit triangle count at offset 80.
constexpr u64 kHeaderSize = 84;

// Normals and corners both pass through here, so they always share one frame.
float3 map_axes(const float3& v, bool convert) {
    return convert ? float3_z_up_to_y_up_a(v) : float3_swizzle_negz_y_x(v);
}

// The array was constructed with placement new on the database allocator, so it is destroyed
// explicitly and freed through the allocator it recorded. Null is accepted, which lets failure
// paths call it unconditionally.
void destroy_triangles(StlTriangleArray* triangles) {
    if (!triangles) return;
    Allocator* allocator = triangles->allocator();
    triangles->~StlTriangleArray();
    allocator->deallocate(triangles);
}

// Closes the file on every return path.
struct FileCloser {
    std::FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

}  // namespace

bool read_stl_file(const char* path, const char*, AssetBlob& buffer) {
    AssetDB* db = AssetDB::instance();
    if (!db || !path) return false;
    // Only regular files: opening a pipe would wait for a writer.
    FileCloser file{is_regular_file(path) ? std::fopen(path, "rb") : nullptr};
    if (!file.file) {
        KIV_LOG_WARNING(kTag, "Failed to open STL file: %s", path);
        return false;
    }
    long end = -1;
    if (std::fseek(file.file, 0, SEEK_END) == 0) end = std::ftell(file.file);
    if (end < 0 || std::fseek(file.file, 0, SEEK_SET) != 0 || u64(end) < kHeaderSize) {
        KIV_LOG_WARNING(kTag, "Invalid STL data in file: %s", path);
        return false;
    }
    const u64 size = u64(end);
    u8 header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, file.file) != kHeaderSize) {
        KIV_LOG_WARNING(kTag, "Invalid STL data in file: %s", path);
        return false;
    }
    u32 count;
    // memcpy reads the count without an unaligned load.
    std::memcpy(&count, header + 80, 4);
    if (count == 0) {
        KIV_LOG_WARNING(kTag, "STL file contains no triangles: %s", path);
        return false;
    }
    // Each triangle record is 50 bytes: 12 floats (the normal and three corners) and a 2-byte
    // attribute. For example, 2 triangles need 84 + 100 = 184 bytes. Any difference in either
    // direction is refused.
    const u64 expected = kHeaderSize + 50ull * count;
    if (size != expected) {
        KIV_LOG_WARNING(kTag,
                        "STL file size unexpected (%llu instead of %llu): either it's an ASCII STL (unsupported) or "
                        "corrupted binary: %s",
                        (unsigned long long)size, (unsigned long long)expected, path);
        return false;
    }
    if (count > kMaxStlTriangles) {
        KIV_LOG_WARNING(kTag, "STL file has too many triangles (%u): %s", count, path);
        return false;
    }

    Allocator& allocator = db->allocator();
    void* block = allocator.allocate(sizeof(StlTriangleArray), alignof(StlTriangleArray));
    StlTriangleArray* triangles = block ? new (block) StlTriangleArray(&allocator) : nullptr;
    if (!triangles || !triangles->reserve(count > 10 ? count : 10) || !triangles->resize(count)) {
        KIV_LOG_ERROR(kTag, "Failed to allocate memory for STL triangles: %s", path);
        destroy_triangles(triangles);
        return false;
    }
    // All count records are read straight into the array in a single call.
    if (std::fread(triangles->data(), sizeof(StlTriangle), count, file.file) != count) {
        KIV_LOG_WARNING(kTag, "Failed to read STL triangles: %s", path);
        destroy_triangles(triangles);
        return false;
    }
    // The blob hands ownership of the array to import_stl_mesh. Its size serves as the check made
    // there.
    buffer = AssetBlob{u32(sizeof(StlTriangleArray)), reinterpret_cast<u8*>(triangles)};
    return true;
}

// Takes the triangle array out of the buffer and clears the buffer at once. The array is destroyed
// on every path after that.
bool import_stl_mesh(const char*, bool convert, AssetBlob& buffer) {
    AssetDB* db = AssetDB::instance();
    if (!buffer.data || buffer.size != sizeof(StlTriangleArray)) {
        KIV_LOG_ERROR(kTag, "No STL triangles to import.");
        buffer = AssetBlob{};
        return false;
    }
    StlTriangleArray* triangles = reinterpret_cast<StlTriangleArray*>(buffer.data);
    buffer = AssetBlob{};
    MeshAsset* mesh = db ? create_mesh_asset(&db->allocator()) : nullptr;
    const u32 n = triangles->size();
    if (!mesh || !mesh->vertices.resize(3 * n) || !mesh->indices.resize(3 * n) || !mesh->submeshes.resize(1) ||
        !mesh->materials.reserve(1)) {
        KIV_LOG_ERROR(kTag, "Out of memory while importing %u STL triangles.", n);
        destroy_mesh_asset(mesh);
        destroy_triangles(triangles);
        return false;
    }
    mesh->materials.push_back(db->acquire("default", EAssetType::Material, kNoVariant, AssetBlob{}, 0, true));
    mesh->submeshes[0] = SubMesh{0, n, n};

    // Every triangle gets the same three texture coordinates, one per corner.
    const float2 uvs[3] = {float2(0.0f, 0.0f), float2(1.0f, 0.0f), float2(0.0f, 1.0f)};
    for (u32 f = 0; f < n; ++f) {
        float values[12];
        // Copies only the 12 floats of the record and leaves out the attribute bytes.
        std::memcpy(values, triangles->data() + f, sizeof(values));
        const float3 normal = map_axes(float3(values[0], values[1], values[2]), convert);
        const float3 corners[3] = {float3(values[3], values[4], values[5]), float3(values[6], values[7], values[8]),
                                   float3(values[9], values[10], values[11])};
        for (u32 c = 0; c < 3; ++c) {
            // Vertices are not shared between triangles: n triangles make 3n vertices, and the
            // index of each is simply k = 3f + c.
            const u32 k = 3 * f + c;
            RenderVertex& v = mesh->vertices[k];
            v.set_position(map_axes(corners[c], convert));
            v.set_normal(normal);
            v.set_uv(uvs[c]);
            mesh->indices[k] = k;
        }
    }
    // Once copied, the triangles are freed, and the buffer now owns the mesh.
    destroy_triangles(triangles);
    buffer = AssetBlob{u32(sizeof(MeshAsset)), reinterpret_cast<u8*>(mesh)};
    return true;
}
