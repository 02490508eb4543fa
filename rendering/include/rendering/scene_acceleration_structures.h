#pragma once
// SceneAccelerationStructures: the ray-tracing structures of the rendering
// scene.
//
// One bottom-level structure (BLAS) per distinct mesh asset and one per
// dynamic-mesh entity, all over the scene's shared "Vertices" and "Meshlets"
// buffers, and one top-level structure (TLAS 0) with one instance per entity:
// instance j belongs to entity j, so shaders find the entity of a hit through
// the instance's position. BLAS indices are positions in the creation-order
// list; the dynamic list holds the structures rebuilt every frame.
//
// A mesh with long triangles gets a structure over geometry of its own
// (structure_layout.h): its leaves are not the mesh's triangle slots, and
// the leaf map ("_RTASLeafMap", next to "_RTAS") tells shaders what a leaf
// stands for. Map words: the instance count E, then per instance the first
// word of its structure's leaf map (kNone: the leaves are the mesh's slots),
// then the structures' maps.
#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_types.h"

struct RenderVertex;
struct StructureLayout;

class SceneAccelerationStructures {
public:
    static constexpr u32 kNone = 0xFFFFFFFFu;

    // Build flags.
    static constexpr u32 kBuildAllBlas = 1;
    static constexpr u32 kBuildDynamicBlas = 2;
    static constexpr u32 kBuildTlas = 4;

    explicit SceneAccelerationStructures(Allocator* allocator);
    // Frees the lists; the structures must have gone with destroy_all.
    ~SceneAccelerationStructures() = default;
    SceneAccelerationStructures(const SceneAccelerationStructures&) = delete;
    SceneAccelerationStructures& operator=(const SceneAccelerationStructures&) = delete;

    void set_device(Device* device) { mDevice = device; }
    Device* device() const { return mDevice; }

    // One opaque triangle geometry over a vertex buffer of 48-byte vertices
    // (position at byte 0) and u32 indices from a byte offset. The index of
    // the new BLAS, or kNone when the backend refuses it (reported there).
    u32 add_blas(GraphicsBuffer* vertices, u32 highestVertex, GraphicsBuffer* indices, u32 triangleCount,
                 u32 indexByteOffset);
    // A BLAS over a mesh's own structure layout: its positions and leaf
    // indices go into buffers of the structure's (kept until destroy_all),
    // its map into the leaf map. kNone when refused.
    u32 add_blas_layout(const StructureLayout& layout);
    // The BLAS of a static mesh: over its own layout when it has long
    // triangles (build_structure_layout), else add_blas over its meshlets.
    // `cpuVertices` and `cpuSlots` are the CPU copies of the two buffers;
    // the mesh's vertices start at firstVertex, its meshlets at firstMeshlet.
    u32 add_mesh_blas(GraphicsBuffer* vertices, const RenderVertex* cpuVertices, u32 cpuVertexCount, u32 firstVertex,
                      u32 vertexCount, GraphicsBuffer* meshlets, const u32* cpuSlots, u32 cpuSlotIndexCount,
                      u32 firstMeshlet, u32 meshletCount);
    // The index of a new TLAS of that capacity, or kNone when refused.
    u32 add_tlas(u32 capacity);
    // Adds a BLAS to the per-frame list (once) or takes it out.
    void set_dynamic(u32 blas, bool dynamic);

    void set_instance_blas(u32 tlas, u32 instance, u32 blas);
    void set_instance_transform(u32 tlas, u32 instance, const float4x4* transform);
    void upload_instances(u32 tlas);
    // The leaf map of TLAS 0's instances as they now stand: records its upload
    // into a new map buffer (the previous one goes). add_tlas leaves a map that
    // names no structure of its own.
    bool upload_leaf_map(CommandBuffer* cmd);
    GraphicsBuffer* leaf_map() const { return mLeafMap; }

    // Records the builds: flag 1 every BLAS, otherwise flag 2 the dynamic
    // ones; then, with flag 4, every TLAS. Empty lists record nothing.
    void build(CommandBuffer* cmd, u32 flags);
    // Destroys every structure and empties the lists (the device is kept).
    void destroy_all();

    u32 blas_count() const { return mBlasList.size(); }
    u32 tlas_count() const { return mTlasList.size(); }
    u32 dynamic_count() const { return mDynamicList.size(); }
    BLAS* blas(u32 index) const { return index < mBlasList.size() ? mBlasList[index] : nullptr; }
    TLAS* tlas(u32 index) const { return index < mTlasList.size() ? mTlasList[index] : nullptr; }
    BLAS* const* dynamic_list() const { return mDynamicList.data(); }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    HashMap<BLAS*, u32> mDynamicIndex;
    Vector<BLAS*> mDynamicList;
    Vector<BLAS*> mBlasList;
    Vector<TLAS*> mTlasList;
    // Per BLAS: the first word of its map in mLayoutMaps, kNone for the plain
    // geometry; per instance of TLAS 0: its BLAS.
    Vector<u32> mBlasMap;
    Vector<u32> mLayoutMaps;
    Vector<u32> mInstanceBlas;
    Vector<GraphicsBuffer*> mLayoutBuffers;  // positions and indices of the layouts
    GraphicsBuffer* mLeafMap = nullptr;
    GraphicsBuffer* mLeafMapUpload = nullptr;
};
