#include "rendering/scene_acceleration_structures.h"

#include "assetdb/mesh_asset.h"
#include "core/log.h"
#include "graphics/graphics_api.h"

SceneAccelerationStructures::SceneAccelerationStructures(Allocator* allocator)
    : mAllocator(allocator), mDynamicIndex(allocator), mDynamicList(allocator), mBlasList(allocator),
      mTlasList(allocator) {}

u32 SceneAccelerationStructures::add_blas(GraphicsBuffer* vertices, u32 highestVertex, GraphicsBuffer* indices,
                                          u32 triangleCount, u32 indexByteOffset) {
    if (!mDevice) return kNone;
    BLAS* blas = gfx::create_blas(mDevice, vertices, highestVertex, 0, indices, triangleCount, indexByteOffset,
                                  u32(sizeof(RenderVertex)));
    if (!blas) return kNone;
    const u32 index = mBlasList.size();
    if (!mBlasList.push_back(blas)) {
        gfx::destroy_blas(blas);
        return kNone;
    }
    return index;
}

u32 SceneAccelerationStructures::add_tlas(u32 capacity) {
    if (!mDevice) return kNone;
    TLAS* tlas = gfx::create_tlas(mDevice, capacity);
    if (!tlas) return kNone;
    const u32 index = mTlasList.size();
    if (!mTlasList.push_back(tlas)) {
        gfx::destroy_tlas(tlas);
        return kNone;
    }
    return index;
}

void SceneAccelerationStructures::set_dynamic(u32 blasIndex, bool dynamic) {
    BLAS* b = blas(blasIndex);
    if (!b) return;
    const u32* position = mDynamicIndex.get(b);
    if (dynamic) {
        if (position) return;
        const u32 index = mDynamicList.size();
        if (!mDynamicList.push_back(b)) return;
        mDynamicIndex[b] = index;
        return;
    }
    if (!position) return;
    const u32 index = *position;
    const u32 last = mDynamicList.size() - 1;
    if (index != last) {
        BLAS* moved = mDynamicList[last];
        mDynamicList[index] = moved;
        mDynamicIndex[moved] = index;
    }
    mDynamicList.pop_back();
    mDynamicIndex.erase(b);
}

void SceneAccelerationStructures::set_instance_blas(u32 tlasIndex, u32 instance, u32 blasIndex) {
    TLAS* t = tlas(tlasIndex);
    BLAS* b = blas(blasIndex);
    if (t && b) gfx::tlas_instance_set_blas(t, instance, b);
}

void SceneAccelerationStructures::set_instance_transform(u32 tlasIndex, u32 instance, const float4x4* transform) {
    if (TLAS* t = tlas(tlasIndex)) gfx::tlas_instance_set_transform(t, instance, transform);
}

void SceneAccelerationStructures::upload_instances(u32 tlasIndex) {
    if (TLAS* t = tlas(tlasIndex)) gfx::tlas_upload_instances(t);
}

void SceneAccelerationStructures::build(CommandBuffer* cmd, u32 flags) {
    if (flags & kBuildAllBlas) {
        if (!mBlasList.empty()) gfx::cmdb_build_blas_list(cmd, mBlasList.data(), mBlasList.size());
    } else if (flags & kBuildDynamicBlas) {
        if (!mDynamicList.empty()) gfx::cmdb_build_blas_list(cmd, mDynamicList.data(), mDynamicList.size());
    }
    if ((flags & kBuildTlas) && !mTlasList.empty()) gfx::cmdb_build_tlas_list(cmd, mTlasList.data(), mTlasList.size());
}

void SceneAccelerationStructures::destroy_all() {
    mDynamicList.clear();
    mDynamicIndex.clear();
    for (BLAS* b : mBlasList) gfx::destroy_blas(b);
    for (TLAS* t : mTlasList) gfx::destroy_tlas(t);
    mBlasList.clear();
    mTlasList.clear();
}
