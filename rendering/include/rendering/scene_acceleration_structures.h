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
#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_types.h"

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
    // The index of a new TLAS of that capacity, or kNone when refused.
    u32 add_tlas(u32 capacity);
    // Adds a BLAS to the per-frame list (once) or takes it out.
    void set_dynamic(u32 blas, bool dynamic);

    void set_instance_blas(u32 tlas, u32 instance, u32 blas);
    void set_instance_transform(u32 tlas, u32 instance, const float4x4* transform);
    void upload_instances(u32 tlas);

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
};
