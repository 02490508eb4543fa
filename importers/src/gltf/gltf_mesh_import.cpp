// The glTF mesh import: node instances, triangle lists, shared vertices per
// primitive instance and sub-meshes per material.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <utility>

#include <tiny_gltf.h>

#include "assetdb/asset_db.h"
#include "assetdb/asset_system.h"
#include "assetdb/material_loader.h"
#include "core/log.h"
#include "gltf_accessors.h"
#include "gltf_internal.h"
#include "importers/gltf_import_testing.h"
#include "importers/mesh_asset.h"

namespace {

constexpr const char* kTag = "ASSETDB";
constexpr u32 kWhite = 0xFFFFFFFFu;
constexpr u32 kNoSlot = 0xFFFFFFFFu;  // no output vertex, no triangle list
// The renderer keeps a mesh's vertices in whole blocks of this many in its
// vertex buffer, and each sub-mesh's triangles in whole meshlets.
constexpr u64 kRendererVertexBlock = 128;

std::atomic<u64> g_triangleListsMade{0};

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

// The triangles of a primitive as glTF lays them out: from its index data
// (unsigned bytes, shorts or ints, tightly packed) or, without, from the
// vertex numbers; a list takes three indices a triangle (one or two left over
// are ignored), strip triangle i is (i, i + 1, i + 2) with every second one
// turned over (i, i + 2, i + 1) to keep the winding, fan triangle i is
// (i + 1, i + 2, 0).
struct TriangleSource {
    const u8* indices = nullptr;  // null: the vertex numbers
    u32 indexSize = 0;
    u32 count = 0;  // indices, or vertices
    int mode = TINYGLTF_MODE_TRIANGLES;

    u64 triangle_count() const {
        if (mode == TINYGLTF_MODE_TRIANGLES) return count / 3;
        return count >= 3 ? u64(count) - 2 : 0;
    }
    u32 index(u64 i) const { return indices ? read_gltf_unsigned(indices + i * indexSize, indexSize) : u32(i); }
    void corners(u64 t, u32 out[3]) const {
        if (mode == TINYGLTF_MODE_TRIANGLES) {
            for (u32 c = 0; c < 3; ++c) out[c] = index(3 * t + c);
        } else if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            out[0] = index(t + 1);
            out[1] = index(t + 2);
            out[2] = index(0);
        } else {
            const u64 odd = t & 1;
            out[0] = index(t);
            out[1] = index(t + 1 + odd);
            out[2] = index(t + 2 - odd);
        }
    }
};

const char* primitive_mode_name(int mode) {
    switch (mode) {
        case TINYGLTF_MODE_POINTS: return "POINTS";
        case TINYGLTF_MODE_LINE: return "LINES";
        case TINYGLTF_MODE_LINE_LOOP: return "LINE_LOOP";
        case TINYGLTF_MODE_LINE_STRIP: return "LINE_STRIP";
        default: return "unknown";
    }
}

int attribute_accessor(const tinygltf::Primitive& primitive, const char* name) {
    const auto it = primitive.attributes.find(name);
    return it == primitive.attributes.end() ? -2 : it->second;
}

// The triangles that primitives with the same positions, indices and mode
// share, made once however many primitives and node instances use them, and
// given back after the last of them.
struct TriangleList {
    Vector<u32> corners;  // three per triangle kept: places in `sources`
    Vector<u32> sources;  // the source vertices the triangles use, each once
    u64 usesLeft = 0;     // primitive instances still to come that use it
    u32 submesh = 0;      // where the room kept for its first build is
    u32 weighedBy = 0;    // the last weighing that counted it as built first
    bool made = false;
    bool built = false;   // a node instance has built it
    bool usable = false;  // false: the primitive is skipped (its line given)
    explicit TriangleList(Allocator* allocator) : corners(allocator), sources(allocator) {}
};

// What one glTF primitive draws, worked out at the first node instance of
// its mesh. Primitives that draw nothing (points and lines, or unreadable
// positions) have no list.
struct PrimitivePlan {
    bool planned = false;
    u32 list = kNoSlot;  // its TriangleList
    u32 submesh = 0;
    GltfAccessorView positions, normals, uvs, colors;
};

// The import's temporaries.
struct ImportState {
    ImportState(Allocator* allocator, std::string file, const tinygltf::Model& model,
                const std::vector<GltfSparseOffsets>& sparseOffsets)
        : allocator(allocator),
          path(std::move(file)),
          accessors(model, sparseOffsets),
          instances(allocator),
          corners(allocator),
          triangles(allocator),
          slots(allocator),
          touched(allocator) {}
    Allocator* allocator;
    std::string path;  // the file, for messages
    GltfAccessorViews accessors;
    Vector<GltfMeshInstance> instances;
    Vector<u32> corners;    // three output vertices per triangle
    Vector<u32> triangles;  // sub-mesh of each triangle
    // Per source vertex of the primitive being built: its output vertex, or
    // kNoSlot; touched lists the ones set.
    Vector<u32> slots;
    Vector<u32> touched;

    // The primitives of every mesh, and the node instances of each mesh.
    std::vector<size_t> firstPlan;
    std::vector<PrimitivePlan> plans;
    std::vector<u64> meshInstances;
    // The triangle lists, found by (positions, indices, mode).
    std::map<std::tuple<int, int, int>, u32> listIndex;
    std::vector<TriangleList> lists;

    // What the node instances build stays within the larger of what one
    // storage buffer of the device holds and what the file's own data makes
    // (each triangle list built once). Held: what is built, plus the room
    // kept for the lists no node instance has built yet; triangles per
    // sub-mesh, in whole meshlets.
    u64 maxVertices = 0, maxTriangles = 0;
    u64 heldVertices = 0, heldSlots = 0;
    std::vector<u64> heldTriangles;  // per sub-mesh
    // The node instance being weighed: per sub-mesh, the triangles held once
    // it is built, for the sub-meshes in weighedSubmeshes (weighedStamp: the
    // weighing that last set them, of `weighings` so far).
    std::vector<u64> weighed;
    std::vector<u32> weighedStamp;
    std::vector<u32> weighedSubmeshes;
    u32 weighings = 0;
    u64 leftOutInstances = 0, partInstances = 0, leftOutVertices = 0, leftOutTriangles = 0, nodeInstances = 0;

    // Primitives left out for their mode: bit m for modes 0 to 3 (points and
    // lines); other modes, the first such value.
    u32 leftOutModes = 0;
    int otherMode = 0;
    bool otherModeLeftOut = false;
};

// Works out what primitive p of mesh m draws: its sub-mesh, its attributes
// (with their lines) and its triangle list. False only when memory runs out.
bool plan_primitive(const tinygltf::Model& model, ImportState& state, MeshAsset& mesh, u32 meshIndex, u32 p,
                    bool& missingNormals) {
    PrimitivePlan& plan = state.plans[state.firstPlan[meshIndex] + p];
    plan.planned = true;
    const tinygltf::Primitive& primitive = model.meshes[meshIndex].primitives[p];
    const i32 meshNumber = i32(meshIndex);
    const u32 materialCount = mesh.submeshes.size();
    plan.submesh = primitive.material < 0 ? 0u : u32(primitive.material);
    if (plan.submesh >= materialCount) plan.submesh = 0;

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

    // Positions (without them, a primitive has no vertex to draw).
    const int positionAccessor = attribute_accessor(primitive, "POSITION");
    if (positionAccessor != -2) {
        if (positionAccessor < 0 || size_t(positionAccessor) >= model.accessors.size()) {
            KIV_LOG_WARNING(kTag, "Invalid position accessor %d in mesh %d: primitive skipped", positionAccessor,
                            meshNumber);
            return true;
        }
        const tinygltf::Accessor& accessor = model.accessors[size_t(positionAccessor)];
        if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT &&
            accessor.componentType != TINYGLTF_COMPONENT_TYPE_DOUBLE) {
            KIV_LOG_WARNING(kTag, "Unsupported position component type: %d", accessor.componentType);
            return true;
        }
        if (!state.accessors.float_attribute(positionAccessor, 3, plan.positions)) {
            KIV_LOG_WARNING(kTag, "Invalid position accessor %d in mesh %d: primitive skipped", positionAccessor,
                            meshNumber);
            return true;
        }
    }

    // Normals: missing ones are generated after the import; an unreadable
    // or unsupported accessor only drops them.
    const int normalAccessor = attribute_accessor(primitive, "NORMAL");
    if (normalAccessor == -2) {
        missingNormals = true;
    } else if (!state.accessors.float_attribute(normalAccessor, 3, plan.normals)) {
        KIV_LOG_WARNING(kTag, "Invalid normal accessor %d in mesh %d: normals dropped", normalAccessor, meshNumber);
        plan.normals = GltfAccessorView{};
    }

    const int uvAccessor = attribute_accessor(primitive, "TEXCOORD_0");
    if (uvAccessor != -2 && !state.accessors.texcoord_attribute(uvAccessor, plan.uvs)) {
        KIV_LOG_WARNING(kTag, "Invalid texture coordinate accessor %d in mesh %d: coordinates dropped", uvAccessor,
                        meshNumber);
        plan.uvs = GltfAccessorView{};
    }

    // Vertex colours (linear, as glTF stores them): the base colour is
    // factor x texture x COLOR_0. Vertices without them are white, which makes
    // a mesh whose primitives have COLOR_0 in part still right as a whole. An
    // accessor with fewer colours than the primitive has vertices is invalid:
    // it would leave the rest white.
    const int colorAccessor = attribute_accessor(primitive, "COLOR_0");
    if (colorAccessor != -2) {
        bool supported;
        bool read = state.accessors.color_attribute(colorAccessor, plan.colors, supported);
        if (read && plan.colors.count < plan.positions.count) read = false;
        if (!read) {
            KIV_LOG_WARNING(kTag, "%s vertex colour accessor %d in mesh %d: colours dropped",
                            supported ? "Invalid" : "Unsupported", colorAccessor, meshNumber);
            plan.colors = GltfAccessorView{};
        }
        if (!plan.colors.empty()) mesh.hasVertexColors = true;
    }

    const auto key = std::make_tuple(positionAccessor, primitive.indices, mode);
    const auto found = state.listIndex.find(key);
    if (found != state.listIndex.end()) {
        plan.list = found->second;
    } else {
        plan.list = u32(state.lists.size());
        state.lists.emplace_back(state.allocator);
        state.listIndex.emplace(key, plan.list);
    }
    state.lists[plan.list].usesLeft += state.meshInstances[meshIndex];
    return true;
}

// Gives the list's source vertices their places in `sources` and turns its
// corners into those places. With positions in the file, through a mark per
// source vertex (their number is the file's); over implied zeros, whose
// number only the file's text gives, by sorting what the corners use.
bool number_sources(ImportState& state, TriangleList& list, const GltfAccessorView& positions) {
    Vector<u32>& corners = list.corners;
    Vector<u32>& sources = list.sources;
    sources.clear();
    if (positions.bytes) {
        if (state.slots.size() < positions.count && !state.slots.resize(positions.count, kNoSlot)) return false;
        for (u32& v : corners) {
            u32& slot = state.slots[v];
            if (slot == kNoSlot) {
                slot = sources.size();
                if (!sources.push_back(v)) return false;
            }
            v = slot;
        }
        for (const u32 v : sources) state.slots[v] = kNoSlot;
        return true;
    }
    if (corners.empty()) return true;
    if (!sources.resize(corners.size())) return false;
    std::memcpy(sources.data(), corners.data(), u64(corners.size()) * sizeof(u32));
    std::sort(sources.begin(), sources.end());
    sources.resize(u32(std::unique(sources.begin(), sources.end()) - sources.begin()));
    for (u32& v : corners) v = u32(std::lower_bound(sources.begin(), sources.end(), v) - sources.begin());
    return true;
}

// Fills a primitive's triangle list: its triangles, each corner checked
// against the positions, less those with two or more corners at zeros that
// the file only implies (a sparse accessor's elements that it gives no value
// for): they have no area and nothing to draw. False only when memory runs out.
bool make_triangle_list(const tinygltf::Model& model, ImportState& state, const PrimitivePlan& plan,
                        TriangleList& list, u32 instanceIndex, i32 meshNumber, u32 primitiveIndex) {
    list.made = true;
    list.usable = false;
    g_triangleListsMade.fetch_add(1, std::memory_order_relaxed);
    const tinygltf::Primitive& primitive = model.meshes[size_t(meshNumber)].primitives[primitiveIndex];
    const GltfAccessorView& positions = plan.positions;

    TriangleSource source;
    source.mode = primitive.mode;
    source.count = positions.count;
    if (primitive.indices >= 0) {
        if (size_t(primitive.indices) >= model.accessors.size()) {
            KIV_LOG_WARNING(kTag, "Invalid index accessor %d in mesh %d: primitive skipped", primitive.indices,
                            meshNumber);
            return true;
        }
        const tinygltf::Accessor& accessor = model.accessors[size_t(primitive.indices)];
        if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
            accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
            accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
            KIV_LOG_WARNING(kTag, "Unsupported index component type: %d", accessor.componentType);
            return true;
        }
        const u32 size = gltf_component_size(accessor.componentType);
        source.indices = accessor.sparse.isSparse ? nullptr : gltf_accessor_bytes(model, accessor, size, size);
        if (!source.indices || accessor.count > 0xFFFFFFFFull) {
            KIV_LOG_WARNING(kTag, "Invalid index accessor of primitive %u of mesh %d (instance %u): primitive skipped",
                            primitiveIndex, meshNumber, instanceIndex);
            return true;
        }
        source.indexSize = size;
        source.count = u32(accessor.count);
    }
    const u64 triangleCount = source.triangle_count();
    if (triangleCount * 3 > 0xFFFFFFFFull) {
        KIV_LOG_WARNING(kTag, "Too many triangles in primitive %u of mesh %d: primitive skipped: %s", primitiveIndex,
                        meshNumber, state.path.c_str());
        return true;
    }

    // A triangle is kept unless two of its corners are implied zeros.
    auto keep = [&](const u32 c[3]) {
        if (positions.bytes) return true;
        const u32 implied = u32(!positions.given(c[0])) + u32(!positions.given(c[1])) + u32(!positions.given(c[2]));
        return implied < 2;
    };
    auto append = [&](const u32 c[3]) {
        return list.corners.push_back(c[0]) && list.corners.push_back(c[1]) && list.corners.push_back(c[2]);
    };
    if (!source.indices && !positions.bytes) {
        // Over implied zeros, only the triangles at the file's sparse elements
        // can be kept: those are looked at, in order, and no other.
        u64 next = 0;
        for (u32 i = 0; i < positions.sparseCount; ++i) {
            const u64 e = positions.sparse_index(i);
            // The triangles that element e is a corner of (a fan's first
            // element is a corner of all of them).
            u64 from = source.mode == TINYGLTF_MODE_TRIANGLES ? e / 3 : (e >= 2 ? e - 2 : 0);
            u64 to = source.mode == TINYGLTF_MODE_TRIANGLES ? e / 3 : e;
            if (source.mode == TINYGLTF_MODE_TRIANGLE_FAN) {
                if (e == 0) to = triangleCount;  // every triangle: kept where another corner is given too
                else to = e - 1;
            }
            if (from < next) from = next;
            for (u64 t = from; t <= to && t < triangleCount; ++t) {
                u32 c[3];
                source.corners(t, c);
                if (keep(c) && !append(c)) return false;
                next = t + 1;
            }
        }
    } else {
        for (u64 t = 0; t < triangleCount; ++t) {
            u32 c[3];
            source.corners(t, c);
            // An index past the primitive's vertices would take a vertex from
            // outside the mesh: the primitive is refused whole.
            for (u32 k = 0; k < 3; ++k) {
                if (c[k] >= positions.count) {
                    KIV_LOG_WARNING(kTag, "Index %u of primitive %u of mesh %d is past its %u vertices: primitive "
                                    "skipped: %s",
                                    c[k], primitiveIndex, meshNumber, positions.count, state.path.c_str());
                    list.corners.release();
                    return true;
                }
            }
            if (keep(c) && !append(c)) return false;
        }
    }
    if (!number_sources(state, list, positions)) return false;
    list.usable = true;
    return true;
}

// Room for `count` elements: the growth rule's capacity, but never more than
// `most` (what the bound lets the import build) unless the count itself is.
template <class T>
bool grow_within(Vector<T>& v, u64 count, u64 most) {
    if (count <= v.capacity()) return true;
    if (count > 0xFFFFFFFFull) return false;
    u64 capacity = vector_grown_capacity(v.capacity(), u32(count));
    if (capacity > most) capacity = most > count ? most : count;
    return v.set_capacity(u32(capacity));
}

// Builds one primitive of one node instance from its triangle list: a vertex
// for each source vertex its triangles use (shared within the primitive
// instance only), in world space. False only when memory runs out.
bool build_primitive(ImportState& state, MeshAsset& mesh, const GltfMeshInstance& instance, const PrimitivePlan& plan,
                     const TriangleList& list, bool force) {
    const u32 triangleCount = list.corners.size() / 3;
    const u32 sourceCount = list.sources.size();
    if (!grow_within(mesh.vertices, u64(mesh.vertices.size()) + sourceCount, state.maxVertices) ||
        !grow_within(state.corners, u64(state.corners.size()) + list.corners.size(), 3 * state.maxTriangles) ||
        !grow_within(state.triangles, u64(state.triangles.size()) + triangleCount, state.maxTriangles) ||
        !state.touched.reserve(sourceCount) ||
        (state.slots.size() < sourceCount && !state.slots.resize(sourceCount, kNoSlot)))
        return false;
    // A node transform that mirrors the mesh turns its winding over: its
    // triangles take corners 1 and 2 swapped, so that the front faces keep
    // their side. The nodes on the path tell it (gltf_node_mirrors), also
    // where a zero scale leaves the world matrix without a determinant's sign.
    const bool mirrored = instance.mirrored;
    const u32* corners = list.corners.data();
    state.touched.clear();
    for (u32 t = 0; t < triangleCount; ++t) {
        for (u32 c = 0; c < 3; ++c) {
            const u32 local = corners[3 * t + (mirrored && c != 0 ? 3 - c : c)];
            u32& slot = state.slots[local];
            if (slot == kNoSlot) {
                slot = mesh.vertices.size();
                state.touched.push_back(local);
                const u32 v = list.sources[local];
                RenderVertex vertex{};
                vertex.color = kWhite;
                float p[3];
                plan.positions.read(v, p, 3);
                const float4 w = mul_float4_float4x4(float4(p[0], p[1], p[2], 1.0f), instance.world);
                vertex.set_position(map_axes(float3(w.x, w.y, w.z), force));
                if (v < plan.normals.count) {
                    float n[3];
                    plan.normals.read(v, n, 3);
                    const float3 m = mul_float3_float3x3(float3(n[0], n[1], n[2]), instance.normalMatrix);
                    const float length = float3_length(m);
                    vertex.set_normal(map_axes(length > 0.0f ? m / length : float3(0.0f, 0.0f, 0.0f), force));
                }
                if (v < plan.uvs.count) {
                    float uv[2];
                    plan.uvs.read(v, uv, 2);
                    vertex.set_uv(float2(uv[0], uv[1]));
                }
                if (v < plan.colors.count) {
                    float rgba[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                    plan.colors.read(v, rgba, plan.colors.components);
                    vertex.color = pack_rgba8_unorm(clamp_color_to_unit(float4(rgba[0], rgba[1], rgba[2], rgba[3])));
                }
                mesh.vertices.push_back(vertex);
            }
            state.corners.push_back(slot);
        }
        state.triangles.push_back(plan.submesh);
    }
    mesh.submeshes[plan.submesh].count += triangleCount;
    for (const u32 local : state.touched) state.slots[local] = kNoSlot;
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

u64 gltf_import_testing::triangle_lists_made() { return g_triangleListsMade.load(std::memory_order_relaxed); }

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

u64 meshlet_slots(u64 triangles) {
    return (triangles + kMeshletMaxTriangles - 1) / kMeshletMaxTriangles * kMeshletMaxTriangles;
}

const tinygltf::Mesh* instance_mesh(const tinygltf::Model& model, const GltfMeshInstance& instance) {
    return instance.mesh >= 0 && size_t(instance.mesh) < model.meshes.size() ? &model.meshes[size_t(instance.mesh)]
                                                                               : nullptr;
}

// Plans every primitive that a node instance draws and makes each triangle
// list at its first use, in the order the instances build them. Every list
// then knows how many primitive instances use it before any is built (so it
// is made once and given back after the last), and what the file's own data
// makes (each list built once, in the sub-mesh of its first use) is held for
// it from the start. False only when memory runs out.
bool plan_instances(const tinygltf::Model& model, ImportState& state, MeshAsset& mesh, bool& missingNormals) {
    state.firstPlan.assign(model.meshes.size(), 0);
    size_t plans = 0;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        state.firstPlan[m] = plans;
        plans += model.meshes[m].primitives.size();
    }
    state.plans.assign(plans, PrimitivePlan{});
    state.meshInstances.assign(model.meshes.size(), 0);
    for (const GltfMeshInstance& instance : state.instances)
        if (instance_mesh(model, instance)) ++state.meshInstances[size_t(instance.mesh)];
    state.heldTriangles.assign(mesh.submeshes.size(), 0);
    state.weighed.assign(mesh.submeshes.size(), 0);
    state.weighedStamp.assign(mesh.submeshes.size(), 0);

    for (u32 i = 0; i < state.instances.size(); ++i) {
        const tinygltf::Mesh* gltfMesh = instance_mesh(model, state.instances[i]);
        if (!gltfMesh) continue;
        const u32 meshIndex = u32(state.instances[i].mesh);
        for (u32 p = 0; p < u32(gltfMesh->primitives.size()); ++p) {
            PrimitivePlan& plan = state.plans[state.firstPlan[meshIndex] + p];
            if (!plan.planned && !plan_primitive(model, state, mesh, meshIndex, p, missingNormals)) return false;
            if (plan.list == kNoSlot) continue;
            TriangleList& list = state.lists[plan.list];
            if (list.made) continue;
            if (!make_triangle_list(model, state, plan, list, i, i32(meshIndex), p)) return false;
            if (!list.usable) continue;
            list.submesh = plan.submesh;
            state.heldVertices += list.sources.size();
            state.heldTriangles[plan.submesh] += list.corners.size() / 3;
        }
    }
    for (const u64 triangles : state.heldTriangles) state.heldSlots += meshlet_slots(triangles);
    return true;
}

// What node instance i builds (or, with `ownOnly`, only the primitives that
// build a list first), and what is held once it has: the room held for the
// lists it builds first becomes theirs. The sub-meshes it changes are left in
// `weighedSubmeshes`, with their new triangles in `weighed`.
struct Weighing {
    u64 vertices = 0, triangles = 0;  // what the instance builds
    u64 heldVertices = 0, heldSlots = 0;
    bool fits(const ImportState& state) const {
        return heldVertices <= state.maxVertices && heldSlots <= state.maxTriangles;
    }
};

Weighing weigh_instance(const tinygltf::Mesh& gltfMesh, ImportState& state, u32 i, bool ownOnly) {
    const u32 meshIndex = u32(state.instances[i].mesh);
    const u32 stamp = ++state.weighings;
    Weighing w;
    w.heldVertices = state.heldVertices;
    state.weighedSubmeshes.clear();
    auto add = [&](u32 submesh, i64 count) {
        if (state.weighedStamp[submesh] != stamp) {
            state.weighedStamp[submesh] = stamp;
            state.weighedSubmeshes.push_back(submesh);
            state.weighed[submesh] = state.heldTriangles[submesh];
        }
        state.weighed[submesh] = u64(i64(state.weighed[submesh]) + count);
    };
    for (u32 p = 0; p < u32(gltfMesh.primitives.size()); ++p) {
        const PrimitivePlan& plan = state.plans[state.firstPlan[meshIndex] + p];
        if (plan.list == kNoSlot || !state.lists[plan.list].usable) continue;
        TriangleList& list = state.lists[plan.list];
        const bool first = !list.built && list.weighedBy != stamp;
        if (ownOnly && !first) continue;
        const u64 vertices = list.sources.size(), triangles = list.corners.size() / 3;
        w.vertices += vertices;
        w.triangles += triangles;
        w.heldVertices += vertices;
        add(plan.submesh, i64(triangles));
        if (first) {
            list.weighedBy = stamp;
            w.heldVertices -= vertices;
            add(list.submesh, -i64(triangles));
        }
    }
    w.heldSlots = state.heldSlots;
    for (const u32 s : state.weighedSubmeshes)
        w.heldSlots = w.heldSlots - meshlet_slots(state.heldTriangles[s]) + meshlet_slots(state.weighed[s]);
    return w;
}

// Builds every node instance, in order, whole or not at all: what they build
// stays within the larger of what one storage buffer of the device holds
// (vertices of 48 bytes in the renderer's blocks, triangles of three indices
// in whole meshlets per sub-mesh) and what the file's own data makes. Room is
// held for the file's own data, so every triangle list is built once: a node
// instance that does not fit still builds the lists it is the first to build
// (a mesh whose primitives draw one list more than once, past the bound),
// and node instances that place copies past the rest are left out (the
// caller says so once). False only when memory runs out.
bool build_instances(const tinygltf::Model& model, ImportState& state, MeshAsset& mesh, bool force,
                     bool& missingNormals) {
    if (!plan_instances(model, state, mesh, missingNormals)) return false;
    const u64 range = asset_device_limits().maxStorageBufferRange;
    const u64 deviceVertices = range / (kRendererVertexBlock * sizeof(RenderVertex)) * kRendererVertexBlock;
    const u64 deviceSlots = range / (kMeshletIndexCount * sizeof(u32)) * kMeshletMaxTriangles;
    state.maxVertices = std::max(deviceVertices, state.heldVertices);
    state.maxTriangles = std::max(deviceSlots, state.heldSlots);

    for (u32 i = 0; i < state.instances.size(); ++i) {
        const tinygltf::Mesh* gltfMesh = instance_mesh(model, state.instances[i]);
        if (!gltfMesh) {
            KIV_LOG_WARNING(kTag, "Node refers to mesh %d of %u in a gltf file: skipped.", state.instances[i].mesh,
                            u32(model.meshes.size()));
            continue;
        }
        ++state.nodeInstances;
        const Weighing whole = weigh_instance(*gltfMesh, state, i, false);
        bool ownOnly = false, build = whole.fits(state);
        Weighing built = whole;
        if (!build) {
            built = weigh_instance(*gltfMesh, state, i, true);
            ownOnly = build = built.triangles > 0 && built.fits(state);
            if (!build) built = Weighing{};
            ++(build ? state.partInstances : state.leftOutInstances);
            state.leftOutVertices += whole.vertices - built.vertices;
            state.leftOutTriangles += whole.triangles - built.triangles;
        }
        if (build) {
            state.heldVertices = built.heldVertices;
            state.heldSlots = built.heldSlots;
            for (const u32 s : state.weighedSubmeshes) state.heldTriangles[s] = state.weighed[s];
        }
        const u32 meshIndex = u32(state.instances[i].mesh);
        for (u32 p = 0; p < u32(gltfMesh->primitives.size()); ++p) {
            const PrimitivePlan& plan = state.plans[state.firstPlan[meshIndex] + p];
            if (plan.list == kNoSlot) continue;
            TriangleList& list = state.lists[plan.list];
            if (build && list.usable && !(ownOnly && list.built)) {
                list.built = true;
                if (!build_primitive(state, mesh, state.instances[i], plan, list, force)) return false;
            }
            // A list that no primitive instance still needs goes.
            if (--list.usesLeft == 0) {
                list.corners.release();
                list.sources.release();
            }
        }
    }
    return true;
}

}  // namespace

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
    ImportState state(&db->allocator(), source->path.c_str(), model, source->sparseOffsets);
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
    if (ok) ok = build_instances(model, state, *mesh, force, missingNormals);
    if (ok && state.leftOutInstances + state.partInstances > 0)
        KIV_LOG_WARNING(kTag, "Node instances of a gltf file build more than the device's buffers hold: %llu of %llu "
                        "node instances (%llu vertices, %llu triangles) are left out%s, past %llu vertices or %llu "
                        "triangles: %s",
                        (unsigned long long)(state.leftOutInstances + state.partInstances),
                        (unsigned long long)state.nodeInstances,
                        (unsigned long long)state.leftOutVertices, (unsigned long long)state.leftOutTriangles,
                        state.partInstances ? " or built in part" : "", (unsigned long long)state.maxVertices, (unsigned long long)state.maxTriangles,
                        state.path.c_str());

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
        KIV_LOG_ERROR(kTag, "Out of memory while importing a gltf file: %s", state.path.c_str());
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
