#include "rendering/scene_acceleration_structures.h"

#include "assetdb/mesh_asset.h"
#include "core/log.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_api.h"
#include "rendering/structure_layout.h"

SceneAccelerationStructures::SceneAccelerationStructures(Allocator* allocator)
    : mAllocator(allocator), mDynamicIndex(allocator), mDynamicList(allocator), mBlasList(allocator),
      mTlasList(allocator), mBlasMap(allocator), mLayoutMaps(allocator), mInstanceBlas(allocator),
      mLayoutBuffers(allocator) {}

namespace {

// A host-written buffer of the structures' own.
GraphicsBuffer* upload_buffer(Device* device, const void* data, u64 bytes, u32 stride, u32 flags, const char* name) {
    GraphicsBuffer* b = gfx::create_graphics_buffer(device, bytes, stride, EGraphicsBufferType::Upload, flags, name);
    if (b) gfx::graphics_buffer_upload(b, data, bytes, 0);
    return b;
}

void destroy(GraphicsBuffer*& buffer) {
    if (buffer) gfx::destroy_graphics_buffer(buffer);
    buffer = nullptr;
}

}  // namespace

u32 SceneAccelerationStructures::add_blas(GraphicsBuffer* vertices, u32 highestVertex, GraphicsBuffer* indices,
                                          u32 triangleCount, u32 indexByteOffset) {
    if (!mDevice) return kNone;
    BLAS* blas = gfx::create_blas(mDevice, vertices, highestVertex, 0, indices, triangleCount, indexByteOffset,
                                  u32(sizeof(RenderVertex)));
    if (!blas) return kNone;
    const u32 index = mBlasList.size();
    if (!mBlasMap.push_back(kNone) || !mBlasList.push_back(blas)) {
        if (mBlasMap.size() > mBlasList.size()) mBlasMap.pop_back();
        gfx::destroy_blas(blas);
        return kNone;
    }
    return index;
}

u32 SceneAccelerationStructures::add_blas_layout(const StructureLayout& layout) {
    if (!mDevice || layout.leafCount == 0 || layout.positions.empty()) return kNone;
    const u32 input = u32(EGraphicsBufferFlags::BuildInput);
    GraphicsBuffer* positions = upload_buffer(mDevice, layout.positions.data(), u64(layout.positions.size()) * 12, 4,
                                              input | u32(EGraphicsBufferFlags::Vertex), "Structure Positions");
    GraphicsBuffer* indices = upload_buffer(mDevice, layout.indices.data(), u64(layout.indices.size()) * 4, 4,
                                            input | u32(EGraphicsBufferFlags::Index), "Structure Indices");
    BLAS* blas = positions && indices ? gfx::create_blas(mDevice, positions, layout.positions.size() - 1, 0, indices,
                                                         layout.leafCount, 0, 12)
                                      : nullptr;
    const u32 mapFirst = mLayoutMaps.size();
    const u32 buffersBefore = mLayoutBuffers.size();
    const bool kept = blas && mLayoutMaps.resize(mapFirst + layout.map.size()) && mLayoutBuffers.push_back(positions) &&
                      mLayoutBuffers.push_back(indices) && mBlasMap.push_back(mapFirst) && mBlasList.push_back(blas);
    if (kept) {
        for (u32 i = 0; i < layout.map.size(); ++i) mLayoutMaps[mapFirst + i] = layout.map[i];
        return mBlasList.size() - 1;
    }
    // Refused (reported by the backend, or out of memory): nothing of it stays.
    if (mBlasMap.size() > mBlasList.size()) mBlasMap.pop_back();
    mLayoutBuffers.resize(buffersBefore);
    mLayoutMaps.resize(mapFirst);
    if (blas) gfx::destroy_blas(blas);
    destroy(indices);
    destroy(positions);
    return kNone;
}

u32 SceneAccelerationStructures::add_mesh_blas(GraphicsBuffer* vertices, const RenderVertex* cpuVertices,
                                               u32 cpuVertexCount, u32 firstVertex, u32 vertexCount,
                                               GraphicsBuffer* meshlets, const u32* cpuSlots, u32 cpuSlotIndexCount,
                                               u32 firstMeshlet, u32 meshletCount) {
    constexpr u32 kSlotIndices = 192;  // 64 triangle slots of a meshlet
    const u64 slotEnd = (u64(firstMeshlet) + meshletCount) * kSlotIndices;
    if (cpuVertices && cpuSlots && u64(firstVertex) + vertexCount <= cpuVertexCount && slotEnd <= cpuSlotIndexCount) {
        StructureLayout layout(mAllocator);
        // The whole leaf map must stay within what one storage-buffer binding
        // reaches: the maps take at most half of it (the rest is room for the
        // instance words), past which a mesh keeps the plain geometry.
        const u64 reach = mDevice ? gfx::device_limits(mDevice).maxStorageBufferRange / 4 : 0;
        if (build_structure_layout(cpuVertices + firstVertex, vertexCount, cpuSlots + u64(firstMeshlet) * kSlotIndices,
                                   meshletCount * 64, firstVertex, layout) &&
            u64(mLayoutMaps.size()) + layout.map.size() <= reach / 2) {
            const u32 blas = add_blas_layout(layout);
            if (blas != kNone) return blas;
        }
    }
    return add_blas(vertices, firstVertex + vertexCount - 1, meshlets, meshletCount * 64, firstMeshlet * 768);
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
    if (index == 0) {
        mInstanceBlas.clear();
        mInstanceBlas.resize(capacity, kNone);
        // Until upload_leaf_map: no instance has a map.
        const u32 empty = 0;
        destroy(mLeafMap);
        mLeafMap = upload_buffer(mDevice, &empty, 4, 4, 0, "Structure Leaf Map");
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
    if (t && b && tlasIndex == 0 && instance < mInstanceBlas.size()) mInstanceBlas[instance] = blasIndex;
}

void SceneAccelerationStructures::set_instance_transform(u32 tlasIndex, u32 instance, const float4x4* transform) {
    if (TLAS* t = tlas(tlasIndex)) gfx::tlas_instance_set_transform(t, instance, transform);
}

void SceneAccelerationStructures::upload_instances(u32 tlasIndex) {
    if (TLAS* t = tlas(tlasIndex)) gfx::tlas_upload_instances(t);
}

bool SceneAccelerationStructures::upload_leaf_map(CommandBuffer* cmd) {
    if (!mDevice || !cmd) return false;
    const u32 instances = mInstanceBlas.size();
    const u64 words = 1 + u64(instances) + mLayoutMaps.size();
    if (words > 0xFFFFFFFFu) return false;
    Vector<u32> map(mAllocator);
    if (!map.resize(u32(words), kNone)) return false;
    map[0] = instances;
    const u32 first = 1 + instances;
    for (u32 i = 0; i < instances; ++i) {
        const u32 b = mInstanceBlas[i];
        if (b < mBlasMap.size() && mBlasMap[b] != kNone) map[1 + i] = first + mBlasMap[b];
    }
    for (u32 i = 0; i < mLayoutMaps.size(); ++i) map[first + i] = mLayoutMaps[i];
    const u64 bytes = words * 4;
    GraphicsBuffer* upload = upload_buffer(mDevice, map.data(), bytes, 4, 0, "Structure Leaf Map Upload");
    GraphicsBuffer* leafMap =
        gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Default, 0, "Structure Leaf Map");
    if (!upload || !leafMap) {
        destroy(upload);
        destroy(leafMap);
        return false;
    }
    gfx::cmdb_copy_graphics_buffer(cmd, upload, 0, leafMap, 0, bytes);
    gfx::cmdb_barrier_graphics_buffer(cmd, leafMap);
    destroy(mLeafMap);
    destroy(mLeafMapUpload);
    mLeafMap = leafMap;
    mLeafMapUpload = upload;  // until the copy has run: destroy_all or the next upload frees it
    return true;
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
    for (GraphicsBuffer*& b : mLayoutBuffers) destroy(b);
    mLayoutBuffers.clear();
    mBlasMap.clear();
    mLayoutMaps.clear();
    mInstanceBlas.clear();
    destroy(mLeafMap);
    destroy(mLeafMapUpload);
}
