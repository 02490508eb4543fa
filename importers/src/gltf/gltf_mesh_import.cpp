// The glTF mesh import: node instances, accessors, shared vertices per
// primitive instance and sub-meshes per material.
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <tiny_gltf.h>

#include "assetdb/asset_db.h"
#include "assetdb/material_loader.h"
#include "core/hash_map.h"
#include "core/log.h"
#include "gltf_internal.h"
#include "importers/mesh_asset.h"

namespace {

constexpr const char* kTag = "ASSETDB";
constexpr u32 kWhite = 0xFFFFFFFFu;

// A source vertex of one primitive of one instance.
struct GltfVertexKey {
    u32 instance;
    u32 primitive;
    u32 vertex;
};

struct GltfVertexKeyHasher {
    u32 hash(const GltfVertexKey& k) const {
        const u64 h = (u64((k.instance << 16) | (k.primitive & 0xFFFFu)) << 32) | k.vertex;
        return u32(murmur_hash64a_u64(h) >> 32);
    }
    bool equal(const GltfVertexKey& a, const GltfVertexKey& b) const {
        return a.instance == b.instance && a.primitive == b.primitive && a.vertex == b.vertex;
    }
};

u32 component_size(int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_INT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        case TINYGLTF_COMPONENT_TYPE_DOUBLE: return 8;
        default: return 0;
    }
}

u32 component_count(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR: return 1;
        case TINYGLTF_TYPE_VEC2: return 2;
        case TINYGLTF_TYPE_VEC3: return 3;
        case TINYGLTF_TYPE_VEC4: return 4;
        case TINYGLTF_TYPE_MAT2: return 4;
        case TINYGLTF_TYPE_MAT3: return 9;
        case TINYGLTF_TYPE_MAT4: return 16;
        default: return 0;
    }
}

// The bytes of an accessor's element 0, once every element (`readBytes` bytes
// at every `stride`) is known to lie inside the accessor's buffer view and the
// view inside its buffer. Null for accessors without a (valid) buffer view.
// Sparse values are not applied here.
const u8* accessor_bytes(const tinygltf::Model& model, const tinygltf::Accessor& accessor, u64 readBytes,
                         u64 stride) {
    if (accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size()) return nullptr;
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) return nullptr;
    const std::vector<unsigned char>& data = model.buffers[size_t(view.buffer)].data;
    const u64 bufferSize = data.size();
    if (view.byteOffset > bufferSize || view.byteLength > bufferSize - view.byteOffset) return nullptr;
    const u64 size = view.byteLength;
    const u64 start = accessor.byteOffset;
    if (start > size) return nullptr;
    const u8* first = data.data() + view.byteOffset + start;
    if (accessor.count == 0) return first;
    // Last element: start + (count - 1) x stride + readBytes, without overflow.
    const u64 count = accessor.count;
    if (stride != 0 && count - 1 > (size - start) / stride) return nullptr;
    const u64 last = start + (count - 1) * stride;
    if (readBytes > size - last) return nullptr;
    return first;
}

// `length` bytes at `offset` into a buffer view, once they lie inside the view
// and the view inside its buffer; null otherwise.
const u8* view_range(const tinygltf::Model& model, int viewIndex, u64 offset, u64 length) {
    if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size()) return nullptr;
    const tinygltf::BufferView& view = model.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) return nullptr;
    const std::vector<unsigned char>& data = model.buffers[size_t(view.buffer)].data;
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) return nullptr;
    if (offset > view.byteLength || length > view.byteLength - offset) return nullptr;
    return data.data() + view.byteOffset + offset;
}

// A world matrix's normal matrix.
float3x3 upper_3x3(const float4x4& world) {
    return float3x3(world[0].x, world[0].y, world[0].z, world[1].x, world[1].y, world[1].z, world[2].x, world[2].y,
                    world[2].z);
}

float3x3 normal_matrix_of(const float4x4& world) { return float3x3_transpose(float3x3_inverse(upper_3x3(world))); }

float3 map_axes(const float3& v, bool force) { return force ? float3_z_up_to_y_up_a(v) : float3_swizzle_negz_y_x(v); }

AssetId acquire_default_material() {
    AssetDB* db = AssetDB::instance();
    return db ? db->acquire("default", EAssetType::Material, kNoVariant, AssetBlob{}, 0, true) : 0;
}

// `count` indices of one primitive, tightly packed, as u32. False (with a
// warning) for types other than u8, u16 and u32 or data outside the buffer.
bool read_indices(const tinygltf::Model& model, const tinygltf::Accessor& accessor, Vector<u32>& out,
                  u32 instance, i32 mesh, u32 primitive) {
    const u32 size = component_size(accessor.componentType);
    if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
        KIV_LOG_WARNING(kTag, "Unsupported index component type: %d", accessor.componentType);
        return false;
    }
    const u8* bytes = accessor.sparse.isSparse ? nullptr : accessor_bytes(model, accessor, size, size);
    if (!bytes || accessor.count > 0xFFFFFFFFull || !out.resize(u32(accessor.count))) {
        KIV_LOG_WARNING(kTag, "Invalid index accessor of primitive %u of mesh %d (instance %u): primitive skipped",
                        primitive, mesh, instance);
        return false;
    }
    for (u32 i = 0; i < out.size(); ++i) {
        if (size == 1) {
            out[i] = bytes[i];
        } else if (size == 2) {
            u16 v;
            std::memcpy(&v, bytes + 2ull * i, 2);
            out[i] = v;
        } else {
            std::memcpy(&out[i], bytes + 4ull * i, 4);
        }
    }
    return true;
}

// The file's sparse byteOffsets of an accessor (zeros when none is sparse).
const GltfSparseOffsets& sparse_offsets_of(const std::vector<GltfSparseOffsets>& sparseOffsets, int accessorIndex) {
    static const GltfSparseOffsets kNone;
    return size_t(accessorIndex) < sparseOffsets.size() ? sparseOffsets[size_t(accessorIndex)] : kNone;
}

// Reads a float or double attribute; other component types leave out empty
// (and return true). False for an accessor that cannot be read.
bool read_attribute(const tinygltf::Model& model, const std::vector<GltfSparseOffsets>& sparseOffsets,
                    int accessorIndex, Vector<float>& out, bool& supported) {
    out.clear();
    supported = false;
    if (accessorIndex < 0 || size_t(accessorIndex) >= model.accessors.size()) return false;
    const tinygltf::Accessor& accessor = model.accessors[size_t(accessorIndex)];
    const GltfSparseOffsets& sparse = sparse_offsets_of(sparseOffsets, accessorIndex);
    if (accessor.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
        supported = true;
        return read_gltf_accessor<float>(model, accessor, sparse, out);
    }
    if (accessor.componentType == TINYGLTF_COMPONENT_TYPE_DOUBLE) {
        supported = true;
        return read_gltf_accessor<double>(model, accessor, sparse, out);
    }
    return true;
}

// TEXCOORD_0: float or double, or unsigned byte or short normalized (read to
// [0, 1]); other types leave out empty (and return true). False for an
// accessor that cannot be read.
bool read_texcoords(const tinygltf::Model& model, const std::vector<GltfSparseOffsets>& sparseOffsets,
                    int accessorIndex, Vector<float>& out) {
    out.clear();
    if (accessorIndex < 0 || size_t(accessorIndex) >= model.accessors.size()) return false;
    const tinygltf::Accessor& accessor = model.accessors[size_t(accessorIndex)];
    const GltfSparseOffsets& sparse = sparse_offsets_of(sparseOffsets, accessorIndex);
    switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return read_gltf_accessor<float>(model, accessor, sparse, out);
        case TINYGLTF_COMPONENT_TYPE_DOUBLE: return read_gltf_accessor<double>(model, accessor, sparse, out);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return !accessor.normalized || read_gltf_accessor<u8>(model, accessor, sparse, out);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return !accessor.normalized || read_gltf_accessor<u16>(model, accessor, sparse, out);
        default: return true;
    }
}

// The triangle list that a strip or a fan of indices stands for, as glTF
// lays them out: strip triangle i is (i, i + 1, i + 2) with every second one
// turned over (i, i + 2, i + 1) to keep the winding; fan triangle i is
// (i + 1, i + 2, 0). False when the list cannot be held.
bool strip_or_fan_triangles(int mode, const Vector<u32>& indices, Vector<u32>& out) {
    out.clear();
    const u32 n = indices.size();
    if (n < 3) return true;
    if (u64(n - 2) * 3 > 0xFFFFFFFFull || !out.resize(3 * (n - 2))) return false;
    for (u32 i = 0; i + 2 < n; ++i) {
        u32* t = &out[3 * i];
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            t[0] = indices[i + 1];
            t[1] = indices[i + 2];
            t[2] = indices[0];
        } else {
            const u32 odd = i & 1;
            t[0] = indices[i];
            t[1] = indices[i + 1 + odd];
            t[2] = indices[i + 2 - odd];
        }
    }
    return true;
}

const char* primitive_mode_name(int mode) {
    switch (mode) {
        case TINYGLTF_MODE_POINTS: return "POINTS";
        case TINYGLTF_MODE_LINE: return "LINES";
        case TINYGLTF_MODE_LINE_LOOP: return "LINE_LOOP";
        case TINYGLTF_MODE_LINE_STRIP: return "LINE_STRIP";
        default: return "unknown";
    }
}

// COLOR_0: float, or unsigned byte or short normalized, as RGB or RGBA.
// False (with `supported` saying whether the types were the cause) when the
// colours cannot be read; `components` is 3 or 4.
bool read_colors(const tinygltf::Model& model, const std::vector<GltfSparseOffsets>& sparseOffsets,
                 int accessorIndex, Vector<float>& out, u32& components, bool& supported) {
    out.clear();
    supported = false;
    if (accessorIndex < 0 || size_t(accessorIndex) >= model.accessors.size()) return false;
    const tinygltf::Accessor& accessor = model.accessors[size_t(accessorIndex)];
    if (accessor.type != TINYGLTF_TYPE_VEC3 && accessor.type != TINYGLTF_TYPE_VEC4) return false;
    components = accessor.type == TINYGLTF_TYPE_VEC3 ? 3 : 4;
    supported = true;
    const GltfSparseOffsets& sparse = sparse_offsets_of(sparseOffsets, accessorIndex);
    switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return read_gltf_accessor<float>(model, accessor, sparse, out);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return read_gltf_accessor<u8>(model, accessor, sparse, out);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return read_gltf_accessor<u16>(model, accessor, sparse, out);
        default: supported = false; return false;
    }
}

int attribute_accessor(const tinygltf::Primitive& primitive, const char* name) {
    const auto it = primitive.attributes.find(name);
    return it == primitive.attributes.end() ? -2 : it->second;
}

// The import's temporaries.
struct ImportState {
    ImportState(Allocator* allocator, std::string file, const std::vector<GltfSparseOffsets>& sparse)
        : path(std::move(file)),
          sparseOffsets(sparse),
          instances(allocator),
          vertexMap(allocator),
          corners(allocator),
          triangles(allocator),
          positions(allocator),
          normals(allocator),
          uvs(allocator),
          colors(allocator),
          indices(allocator),
          listed(allocator) {}
    std::string path;  // the file, for messages
    const std::vector<GltfSparseOffsets>& sparseOffsets;  // the file's, per accessor
    Vector<GltfMeshInstance> instances;
    HashMap<GltfVertexKey, u32, GltfVertexKeyHasher> vertexMap;
    Vector<u32> corners;    // three output vertices per triangle
    Vector<u32> triangles;  // sub-mesh of each triangle
    Vector<float> positions;
    Vector<float> normals;
    Vector<float> uvs;
    Vector<float> colors;  // COLOR_0, colorComponents floats per vertex
    u32 colorComponents = 4;
    Vector<u32> indices;
    Vector<u32> listed;  // the triangle list of a strip or fan
    // Primitives left out for their mode: bit m for modes 0 to 3 (points and
    // lines); other modes, the first such value.
    u32 leftOutModes = 0;
    int otherMode = 0;
    bool otherModeLeftOut = false;
};

// Adds one primitive of one instance. False only when memory runs out.
bool add_primitive(const tinygltf::Model& model, ImportState& state, MeshAsset& mesh, u32 instanceIndex,
                   u32 primitiveIndex, const tinygltf::Primitive& primitive, bool force, bool& missingNormals) {
    const GltfMeshInstance& instance = state.instances[instanceIndex];
    const u32 materialCount = mesh.submeshes.size();
    u32 submesh = primitive.material < 0 ? 0u : u32(primitive.material);
    if (submesh >= materialCount) submesh = 0;

    // Triangles, strips and fans are drawn; points and lines are left out.
    const int mode = primitive.mode;
    if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
        mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        if (mode >= TINYGLTF_MODE_POINTS && mode <= TINYGLTF_MODE_LINE_STRIP) {
            state.leftOutModes |= 1u << mode;
        } else if (!state.otherModeLeftOut) {
            state.otherModeLeftOut = true;
            state.otherMode = mode;
        }
        return true;
    }

    // Positions.
    state.positions.clear();
    const int positionAccessor = attribute_accessor(primitive, "POSITION");
    if (positionAccessor != -2) {
        if (positionAccessor < 0 || size_t(positionAccessor) >= model.accessors.size()) {
            KIV_LOG_WARNING(kTag, "Invalid position accessor %d in mesh %d: primitive skipped", positionAccessor,
                            instance.mesh);
            return true;
        }
        const tinygltf::Accessor& accessor = model.accessors[size_t(positionAccessor)];
        if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT &&
            accessor.componentType != TINYGLTF_COMPONENT_TYPE_DOUBLE) {
            KIV_LOG_WARNING(kTag, "Unsupported position component type: %d", accessor.componentType);
            return true;
        }
        bool supported;
        if (!read_attribute(model, state.sparseOffsets, positionAccessor, state.positions, supported)) {
            KIV_LOG_WARNING(kTag, "Invalid position accessor %d in mesh %d: primitive skipped", positionAccessor,
                            instance.mesh);
            return true;
        }
    }

    // Normals: missing ones are generated after the import; an unreadable
    // or unsupported accessor only drops them.
    state.normals.clear();
    const int normalAccessor = attribute_accessor(primitive, "NORMAL");
    if (normalAccessor == -2) {
        missingNormals = true;
    } else {
        bool supported;
        if (!read_attribute(model, state.sparseOffsets, normalAccessor, state.normals, supported)) {
            KIV_LOG_WARNING(kTag, "Invalid normal accessor %d in mesh %d: normals dropped", normalAccessor,
                            instance.mesh);
            state.normals.clear();
        }
    }

    state.uvs.clear();
    const int uvAccessor = attribute_accessor(primitive, "TEXCOORD_0");
    if (uvAccessor != -2) {
        if (!read_texcoords(model, state.sparseOffsets, uvAccessor, state.uvs)) {
            KIV_LOG_WARNING(kTag, "Invalid texture coordinate accessor %d in mesh %d: coordinates dropped",
                            uvAccessor, instance.mesh);
            state.uvs.clear();
        }
    }

    // Vertex colours (linear, as glTF stores them): the base colour is
    // factor x texture x COLOR_0. Vertices without them are white, which makes
    // a mesh whose primitives have COLOR_0 in part still right as a whole. An
    // accessor with fewer colours than the primitive has vertices is invalid:
    // it would leave the rest white.
    state.colors.clear();
    const int colorAccessor = attribute_accessor(primitive, "COLOR_0");
    if (colorAccessor != -2) {
        bool supported;
        bool read =
            read_colors(model, state.sparseOffsets, colorAccessor, state.colors, state.colorComponents, supported);
        if (read && state.colors.size() / state.colorComponents < state.positions.size() / 3) read = false;
        if (!read) {
            KIV_LOG_WARNING(kTag, "%s vertex colour accessor %d in mesh %d: colours dropped",
                            supported ? "Invalid" : "Unsupported", colorAccessor, instance.mesh);
            state.colors.clear();
        }
        if (!state.colors.empty()) mesh.hasVertexColors = true;
    }

    // Indices.
    state.indices.clear();
    if (primitive.indices < 0) {
        const u32 count = state.positions.size() / 3;
        if (!state.indices.resize(count)) return false;
        for (u32 i = 0; i < count; ++i) state.indices[i] = i;
    } else {
        if (size_t(primitive.indices) >= model.accessors.size()) {
            KIV_LOG_WARNING(kTag, "Invalid index accessor %d in mesh %d: primitive skipped", primitive.indices,
                            instance.mesh);
            return true;
        }
        if (!read_indices(model, model.accessors[size_t(primitive.indices)], state.indices, instanceIndex,
                          instance.mesh, primitiveIndex))
            return true;
    }
    if (mode != TINYGLTF_MODE_TRIANGLES) {
        if (!strip_or_fan_triangles(mode, state.indices, state.listed)) {
            KIV_LOG_WARNING(kTag, "Too many triangles in primitive %u of mesh %d: primitive skipped: %s",
                            primitiveIndex, instance.mesh, state.path.c_str());
            return true;
        }
        state.indices.swap(state.listed);
    }

    const u32 positionFloats = state.positions.size();
    const u32 normalFloats = state.normals.size();
    const u32 uvFloats = state.uvs.size();
    const u32 colorFloats = state.colors.size();
    const u32 colorComponents = state.colorComponents;
    const u32 indexCount = state.indices.size() / 3 * 3;  // trailing indices are ignored
    // An index past the primitive's vertices would take a vertex from outside
    // the mesh: the primitive is refused whole.
    const u32 vertexCount = positionFloats / 3;
    for (u32 i = 0; i < indexCount; ++i) {
        if (state.indices[i] >= vertexCount) {
            KIV_LOG_WARNING(kTag, "Index %u of primitive %u of mesh %d is past its %u vertices: primitive skipped: %s",
                            state.indices[i], primitiveIndex, instance.mesh, vertexCount, state.path.c_str());
            return true;
        }
    }
    // A node transform that mirrors the mesh turns its winding over: its
    // triangles take corners 1 and 2 swapped, so that the front faces keep
    // their side. The nodes on the path tell it (gltf_node_mirrors), also
    // where a zero scale leaves the world matrix without a determinant's sign.
    const bool mirrored = instance.mirrored;
    for (u32 t = 0; t < indexCount; t += 3) {
        for (u32 c = 0; c < 3; ++c) {
            const u32 v = state.indices[t + (mirrored && c != 0 ? 3 - c : c)];
            const GltfVertexKey key{instanceIndex, primitiveIndex, v};
            const u32 slot = state.vertexMap.insert_key(key);
            if (slot == state.vertexMap.kNotFound) return false;
            u32& value = state.vertexMap.entry(slot).value;
            // A new key's value is 0 and so is the first vertex: new keys are
            // told apart by the map having grown.
            if (state.vertexMap.size() > mesh.vertices.size()) {
                value = mesh.vertices.size();
                RenderVertex vertex{};
                vertex.color = kWhite;
                if (u64(v) * 3 + 2 < positionFloats) {
                    const float4 p(state.positions[3 * v], state.positions[3 * v + 1], state.positions[3 * v + 2],
                                   1.0f);
                    const float4 w = mul_float4_float4x4(p, instance.world);
                    vertex.set_position(map_axes(float3(w.x, w.y, w.z), force));
                }
                if (u64(v) * 3 + 2 < normalFloats) {
                    const float3 n = mul_float3_float3x3(
                        float3(state.normals[3 * v], state.normals[3 * v + 1], state.normals[3 * v + 2]),
                        instance.normalMatrix);
                    const float length = float3_length(n);
                    vertex.set_normal(map_axes(length > 0.0f ? n / length : float3(0.0f, 0.0f, 0.0f), force));
                }
                if (u64(v) * 2 + 1 < uvFloats) vertex.set_uv(float2(state.uvs[2 * v], state.uvs[2 * v + 1]));
                if (u64(v) * colorComponents + colorComponents <= colorFloats) {
                    const float* c = &state.colors[v * colorComponents];
                    vertex.color = pack_rgba8_unorm(
                        clamp_color_to_unit(float4(c[0], c[1], c[2], colorComponents == 4 ? c[3] : 1.0f)));
                }
                if (!mesh.vertices.push_back(vertex)) return false;
            }
            if (!state.corners.push_back(value)) return false;
        }
        if (!state.triangles.push_back(submesh)) return false;
        ++mesh.submeshes[submesh].count;
    }
    return true;
}

// Acquires the model's materials (or "default"), one per sub-mesh; each is
// named by the file and its index there, whatever its name says.
bool add_materials(const tinygltf::Model& model, const char* file, const char* directory, MeshAsset& mesh) {
    for (size_t i = 0; i < model.materials.size(); ++i) {
        const tinygltf::Material& material = model.materials[i];
        const GltfMaterialSource source{&material, &model};
        AssetId id = acquire_named_material("gltf", material.name.c_str(), file, i32(i), directory,
                                            AssetBlob{u32(sizeof(source)), reinterpret_cast<u8*>(
                                                                               const_cast<GltfMaterialSource*>(&source))});
        // Every sub-mesh keeps a material: one that did not load is replaced
        // by the default.
        if (id == 0) id = acquire_default_material();
        if (!mesh.materials.push_back(id)) return false;
    }
    if (mesh.materials.empty() && !mesh.materials.push_back(acquire_default_material())) return false;
    return mesh.submeshes.resize(mesh.materials.size());
}

}  // namespace

float4x4 gltf_node_local_matrix(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) {
        float4x4 m;
        for (u32 i = 0; i < 16; ++i) m[i / 4][i % 4] = float(node.matrix[i]);
        return m;
    }
    float3 t(0.0f, 0.0f, 0.0f);
    quaternion r(0.0f, 0.0f, 0.0f, 1.0f);
    float3 s(1.0f, 1.0f, 1.0f);
    if (node.translation.size() == 3) t = float3(float(node.translation[0]), float(node.translation[1]), float(node.translation[2]));
    if (node.rotation.size() == 4)
        r = quaternion(float(node.rotation[0]), float(node.rotation[1]), float(node.rotation[2]), float(node.rotation[3]));
    if (node.scale.size() == 3) s = float3(float(node.scale[0]), float(node.scale[1]), float(node.scale[2]));
    return float4x4_from_trs(t, r, s);
}

bool gltf_node_mirrors(const tinygltf::Node& node) {
    if (node.matrix.size() != 16 && node.scale.size() == 3) {
        u32 negative = 0, zero = 0;
        for (const double c : node.scale) {
            negative += float(c) < 0.0f;
            zero += float(c) == 0.0f;
        }
        if (zero > 0) return negative % 2 == 1;
    }
    return float3x3_determinant(upper_3x3(gltf_node_local_matrix(node))) < 0.0f;
}

namespace {

// What one import's traversals share: the nodes on the current path (all
// clear between calls) and the warnings already given.
struct NodeTraversal {
    std::vector<u8> onPath;
    u64 visits = 0;  // nodes entered, over every path
    bool warnedCycle = false;
    bool warnedCount = false;
};

void traverse_nodes(const tinygltf::Model& model, i32 node, const float4x4& parentWorld,
                    Vector<GltfMeshInstance>& instances, NodeTraversal& traversal) {
    const u32 nodeCount = u32(model.nodes.size() > 0x7FFFFFFFu ? 0x7FFFFFFFu : model.nodes.size());
    if (node < 0 || u32(node) >= nodeCount) return;
    std::vector<u8>& onPath = traversal.onPath;
    if (onPath.size() < nodeCount) onPath.resize(nodeCount, 0);

    // Depth first without recursion (node chains may be long); a child that is
    // already on the path closes a cycle and is skipped.
    struct Frame {
        i32 node;
        u32 nextChild;
        float4x4 world;
        bool mirrored;
    };
    std::vector<Frame> stack;

    auto enter = [&](i32 index, const float4x4& parent, bool parentMirrored) {
        const tinygltf::Node& n = model.nodes[size_t(index)];
        const float4x4 world = float4x4_mul(gltf_node_local_matrix(n), parent);
        const bool mirrored = parentMirrored != gltf_node_mirrors(n);
        if (n.mesh >= 0) {
            if (instances.size() >= kMaxGltfInstances) {
                if (!traversal.warnedCount)
                    KIV_LOG_WARNING(kTag, "More than %u mesh instances in a gltf file; the rest are skipped.",
                                    kMaxGltfInstances);
                traversal.warnedCount = true;
            } else {
                instances.push_back(GltfMeshInstance{n.mesh, world, normal_matrix_of(world), mirrored});
            }
        }
        onPath[size_t(index)] = 1;
        stack.push_back(Frame{index, 0, world, mirrored});
    };

    // A node reached through many paths is entered once per path: a graph of
    // shared nodes can have exponentially many, so the walk is bounded.
    if (traversal.visits >= kMaxGltfNodeVisits) return;
    enter(node, parentWorld, float3x3_determinant(upper_3x3(parentWorld)) < 0.0f);
    ++traversal.visits;
    while (!stack.empty()) {
        Frame& top = stack.back();
        const tinygltf::Node& n = model.nodes[size_t(top.node)];
        if (top.nextChild >= n.children.size()) {
            onPath[size_t(top.node)] = 0;
            stack.pop_back();
            continue;
        }
        const int child = n.children[top.nextChild++];
        if (child < 0 || u32(child) >= nodeCount) continue;
        if (onPath[size_t(child)]) {
            if (!traversal.warnedCycle)
                KIV_LOG_WARNING(kTag, "Cycle in the node graph of a gltf file at node %d: skipped.", child);
            traversal.warnedCycle = true;
            continue;
        }
        if (traversal.visits >= kMaxGltfNodeVisits) {
            if (!traversal.warnedCount)
                KIV_LOG_WARNING(kTag, "More than %u node visits in a gltf file; the rest are skipped.",
                                kMaxGltfNodeVisits);
            traversal.warnedCount = true;
            break;
        }
        const float4x4 world = top.world;
        enter(child, world, top.mirrored);
        ++traversal.visits;
    }
    for (const Frame& frame : stack) onPath[size_t(frame.node)] = 0;
}

}  // namespace

void traverse_gltf_nodes(const tinygltf::Model& model, i32 node, const float4x4& parentWorld,
                         Vector<GltfMeshInstance>& instances) {
    NodeTraversal traversal;
    traverse_nodes(model, node, parentWorld, instances, traversal);
}

namespace {

// A component as a float: floats as they are, unsigned integers normalized.
float accessor_float(float v) { return v; }
float accessor_float(double v) { return float(v); }
float accessor_float(u8 v) { return float(v) / 255.0f; }
float accessor_float(u16 v) { return float(v) / 65535.0f; }

// Writes a sparse accessor's values over its elements in out (count x
// components floats): `sparse.count` element indices (unsigned byte, short
// or int) and as many elements of values, both tightly packed, at the file's
// byteOffsets into their views. False when either lies outside its view or an
// index outside the accessor.
template <class T>
bool apply_sparse_values(const tinygltf::Model& model, const tinygltf::Accessor& accessor,
                         const GltfSparseOffsets& offsets, u32 components, Vector<float>& out) {
    const auto& sparse = accessor.sparse;
    if (sparse.count < 1 || u64(sparse.count) > accessor.count) return false;
    const int indexType = sparse.indices.componentType;
    if (indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        return false;
    const u64 n = u64(sparse.count);
    const u32 indexSize = component_size(indexType);
    const u64 elementBytes = u64(sizeof(T)) * components;
    const u8* indices = view_range(model, sparse.indices.bufferView, offsets.indices, n * indexSize);
    const u8* values = view_range(model, sparse.values.bufferView, offsets.values, n * elementBytes);
    if (!indices || !values) return false;
    for (u64 i = 0; i < n; ++i) {
        u32 element = 0;
        if (indexSize == 1) {
            element = indices[i];
        } else if (indexSize == 2) {
            u16 v;
            std::memcpy(&v, indices + 2 * i, 2);
            element = v;
        } else {
            std::memcpy(&element, indices + 4 * i, 4);
        }
        if (element >= accessor.count) return false;
        for (u32 c = 0; c < components; ++c) {
            T value;
            std::memcpy(&value, values + i * elementBytes + u64(c) * sizeof(T), sizeof(T));
            out[element * components + c] = accessor_float(value);
        }
    }
    return true;
}

}  // namespace

template <class T>
bool read_gltf_accessor(const tinygltf::Model& model, const tinygltf::Accessor& accessor,
                        const GltfSparseOffsets& sparseOffsets, Vector<float>& out) {
    out.clear();
    const u32 components = component_count(accessor.type);
    const u32 size = component_size(accessor.componentType);
    if (components == 0 || size == 0) return false;
    const u64 floats = u64(accessor.count) * components;
    if (accessor.count > 0xFFFFFFFFull || floats > 0xFFFFFFFFull) return false;
    const bool sparse = accessor.sparse.isSparse;
    if (accessor.bufferView < 0 && sparse) {
        // A sparse accessor without a buffer view starts from zeros, as many
        // as it claims: a few bytes of text could claim gigabytes of them.
        if (accessor.count > kMaxGltfSparseZeroElements || !out.resize(u32(floats), 0.0f)) return false;
    } else {
        if (accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size()) return false;
        const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
        u64 stride = view.byteStride;
        if (stride == 0) stride = u64(size) * components;
        const u64 readBytes = u64(sizeof(T)) * components;
        const u8* bytes = accessor_bytes(model, accessor, readBytes, stride);
        if (!bytes || !out.resize(u32(floats))) return false;
        u32 k = 0;
        for (u64 e = 0; e < accessor.count; ++e) {
            const u8* element = bytes + e * stride;
            for (u32 c = 0; c < components; ++c) {
                T value;
                std::memcpy(&value, element + u64(c) * sizeof(T), sizeof(T));
                out[k++] = accessor_float(value);
            }
        }
    }
    if (sparse && !apply_sparse_values<T>(model, accessor, sparseOffsets, components, out)) {
        out.clear();
        return false;
    }
    return true;
}

template bool read_gltf_accessor<float>(const tinygltf::Model&, const tinygltf::Accessor&, const GltfSparseOffsets&,
                                         Vector<float>&);
template bool read_gltf_accessor<double>(const tinygltf::Model&, const tinygltf::Accessor&, const GltfSparseOffsets&,
                                         Vector<float>&);
template bool read_gltf_accessor<u8>(const tinygltf::Model&, const tinygltf::Accessor&, const GltfSparseOffsets&,
                                         Vector<float>&);
template bool read_gltf_accessor<u16>(const tinygltf::Model&, const tinygltf::Accessor&, const GltfSparseOffsets&,
                                         Vector<float>&);

bool import_gltf_mesh(const char* directory, bool force, AssetBlob& buffer) {
    AssetDB* db = AssetDB::instance();
    if (!buffer.data || buffer.size != sizeof(GltfSource)) {
        KIV_LOG_ERROR(kTag, "No parsed gltf file to import.");
        buffer = AssetBlob{};
        return false;
    }
    GltfSource* source = reinterpret_cast<GltfSource*>(buffer.data);
    buffer = AssetBlob{};
    const std::vector<AssetId> embedded = std::move(source->embeddedTextures);
    // Embedded textures that no material loaded point at the model's bytes:
    // they go with it.
    auto finish = [&](MeshAsset* mesh) {
        destroy_gltf_source(source);
        if (db) {
            for (AssetId id : embedded) {
                const AssetRecord& record = db->get_record(id);
                if (record.status != EAssetStatus::Ready && record.status != EAssetStatus::Complete)
                    db->release(id, true);
            }
        }
        return mesh;
    };
    if (!db) {
        finish(nullptr);
        return false;
    }

    const tinygltf::Model& model = *source->model;
    MeshAsset* mesh = create_mesh_asset(&db->allocator());
    if (!mesh) {
        KIV_LOG_ERROR(kTag, "Failed to allocate the mesh of a gltf file.");
        finish(nullptr);
        return false;
    }

    bool ok = add_materials(model, source->path.c_str(), directory ? directory : "", *mesh);
    ImportState state(&db->allocator(), source->path.c_str(), source->sparseOffsets);
    bool missingNormals = false;
    if (ok) {
        const size_t meshCount = model.meshes.size();
        ok = state.instances.reserve(u32(meshCount > 10 ? (meshCount > kMaxGltfInstances ? kMaxGltfInstances : meshCount) : 10));
        // The default scene, or the first when the file names none.
        NodeTraversal traversal;
        if (!model.scenes.empty()) {
            const int named = model.defaultScene;
            const tinygltf::Scene& scene =
                model.scenes[named >= 0 && size_t(named) < model.scenes.size() ? size_t(named) : 0];
            for (int root : scene.nodes) traverse_nodes(model, root, float4x4_identity(), state.instances, traversal);
        }
        if (state.instances.empty()) {
            const float3x3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
            for (size_t j = 0; j < meshCount && j < kMaxGltfInstances; ++j)
                state.instances.push_back(GltfMeshInstance{i32(j), float4x4_identity(), identity});
        }
    }
    for (u32 i = 0; ok && i < state.instances.size(); ++i) {
        const i32 meshIndex = state.instances[i].mesh;
        if (meshIndex < 0 || size_t(meshIndex) >= model.meshes.size()) {
            KIV_LOG_WARNING(kTag, "Node refers to mesh %d of %u in a gltf file: skipped.", meshIndex,
                            u32(model.meshes.size()));
            continue;
        }
        const std::vector<tinygltf::Primitive>& primitives = model.meshes[size_t(meshIndex)].primitives;
        for (size_t p = 0; ok && p < primitives.size(); ++p)
            ok = add_primitive(model, state, *mesh, i, u32(p), primitives[p], force, missingNormals);
    }

    if (ok) {
        u32 first = 0;
        for (SubMesh& s : mesh->submeshes) {
            s.first = first;
            s.end = first + s.count;
            first = s.end;
        }
    }
    finish(mesh);
    if (!ok) {
        KIV_LOG_ERROR(kTag, "Out of memory while importing a gltf file.");
        destroy_mesh_asset(mesh);
        return false;
    }
    mesh->assign_triangles_to_submeshes(state.corners, state.triangles);
    for (int mode = TINYGLTF_MODE_POINTS; mode <= TINYGLTF_MODE_LINE_STRIP; ++mode)
        if (state.leftOutModes & (1u << mode))
            KIV_LOG_WARNING(kTag, "Primitives of mode %d (%s) are left out: only triangles are drawn: %s", mode,
                            primitive_mode_name(mode), state.path.c_str());
    if (state.otherModeLeftOut)
        KIV_LOG_WARNING(kTag, "Primitives of mode %d (%s) are left out: only triangles are drawn: %s",
                        state.otherMode, primitive_mode_name(state.otherMode), state.path.c_str());
    if (missingNormals) {
        KIV_LOG_WARNING("GTLF Importer", "Some meshes in the gltf file had missing normals, generating fallback normals.");
        mesh->generate_missing_normals();
    }
    buffer = AssetBlob{u32(sizeof(MeshAsset)), reinterpret_cast<u8*>(mesh)};
    return true;
}
