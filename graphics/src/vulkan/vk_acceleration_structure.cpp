// Bottom- and top-level acceleration structures. Creation fills the build
// records and allocates storage and scratch memory; the builds themselves are
// recorded by the command buffer (cmdb_build_blas, cmdb_build_tlas).
#include <cstring>

#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_resources.h"

namespace vk_backend {

namespace {

// Instances are copied byte for byte from mInstances into the upload buffer. Both instance buffers
// are sized capacity × this; for example, capacity 100 gives 6400 bytes.
constexpr u32 kInstanceBytes = sizeof(VkAccelerationStructureInstanceKHR);
static_assert(kInstanceBytes == 64, "the instance record is written to GPU memory as is");

// Reports and returns false when the device lacks the ray tracing bit, so both create functions
// return null before allocating anything.
bool has_ray_tracing(const Device* device) {
    if (device->mCapabilities & u32(EDeviceFeature::RayTracing)) return true;
    report_assertion("Vulkan API: Acceleration structures need a device with ray tracing.");
    return false;
}

// The structure occupies the storage buffer from offset 0 for `size` bytes. That size comes from
// the build-size query made by the caller.
VkAccelerationStructureKHR create_structure(Device* device, GraphicsBuffer* storage, u64 size,
                                            VkAccelerationStructureTypeKHR type) {
    VkAccelerationStructureCreateInfoKHR info = vk_init<VkAccelerationStructureCreateInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
    info.buffer = storage->mBuffer;
    info.offset = 0;
    info.size = size;
    info.type = type;
    VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
    if (device->mRayTracing.createAccelerationStructure(device->mDevice, &info, host_allocation_callbacks(), &handle) !=
        VK_SUCCESS) {
        report_assertion("Vulkan API: Failed to create an acceleration structure.");
        return VK_NULL_HANDLE;
    }
    return handle;
}

void destroy_structure(Device* device, VkAccelerationStructureKHR handle) {
    // A null handle is skipped, so a release after a failed create does not destroy a structure
    // that was never made.
    if (handle) device->mRayTracing.destroyAccelerationStructure(device->mDevice, handle, host_allocation_callbacks());
}

// An index past the capacity is reported as the instance vector's own check
// would, and refused.
bool instance_index_valid(const TLAS* tlas, u32 index) {
    if (index < tlas->mInstances.mSize) return true;
    report_assertion_failed("i < mSize");
    return false;
}

// Used by destroy_blas and by each failure path of create_blas. It does not touch the device's
// structure count, which create_blas raises only on success.
void release_blas(BLAS* b) {
    destroy_graphics_buffer(b->mScratch);
    destroy_structure(b->mDevice, b->mHandle);
    destroy_graphics_buffer(b->mBvh);
    allocator_delete(b->mAllocator, b);
}

// The TLAS counterpart of release_blas, called from destroy_tlas and from every failure path of
// create_tlas.
void release_tlas(TLAS* t) {
    destroy_structure(t->mDevice, t->mHandle);
    destroy_graphics_buffer(t->mTlasBuffer);
    destroy_graphics_buffer(t->mScratch);
    destroy_graphics_buffer(t->mInstanceUpload);
    destroy_graphics_buffer(t->mInstanceBuffer);
    allocator_delete(t->mAllocator, t);
}

}  // namespace

BLAS* create_blas(Device* device, GraphicsBuffer* vertices, u32 vertexCount, u32 firstVertex, GraphicsBuffer* indices,
                  u32 triangleCount, u32 primitiveOffset, u32 vertexStride) {
    if (!has_ray_tracing(device)) return nullptr;
    if (!vertices || !indices || triangleCount == 0) {
        report_assertion("Vulkan API: A bottom-level structure needs vertices, indices and triangles.");
        return nullptr;
    }
    // The build reads 32-bit indices from the primitive offset on and vertices
    // of three floats from the first vertex on; both must lie in their buffers.
    const u64 indexEnd = u64(primitiveOffset) + u64(triangleCount) * 3 * sizeof(u32);
    // Worked example: 2 triangles at offset 12 end at 12 + 2·3·4 = 36 index bytes. Vertices 4 to
    // 13 at stride 12 end at (4 + 10)·12 = 168 bytes.
    const u64 vertexEnd = (u64(firstVertex) + vertexCount) * vertexStride;
    if (primitiveOffset % sizeof(u32) != 0 || vertexStride % sizeof(float) != 0 || indexEnd > indices->mSize ||
        vertexEnd > vertices->mSize) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: A bottom-level structure of %u triangles at offset %u over %u vertices from %u "
                      "(stride %u) does not fit its index buffer of %llu bytes and vertex buffer of %llu bytes.",
                      triangleCount, primitiveOffset, vertexCount, firstVertex, vertexStride,
                      (unsigned long long)indices->mSize, (unsigned long long)vertices->mSize);
        return nullptr;
    }
    // The allocator is stored so release_blas frees the object with the one that made it.
    BLAS* b = allocator_new<BLAS>(gfx::allocator());
    if (!b) return nullptr;
    b->mAllocator = gfx::allocator();
    b->mDevice = device;
    b->mVertices = vertices;
    b->mIndices = indices;

    VkAccelerationStructureGeometryTrianglesDataKHR& tri = b->mGeometry.geometry.triangles;
    b->mGeometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    b->mGeometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    // Rays that test every candidate (a shadow ray takes 1 - alpha at each
    // transparent one) must meet each triangle once; without the second bit a
    // driver may report a candidate more than once.
    b->mGeometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR | VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
    tri.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    tri.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    tri.vertexData.deviceAddress = buffer_device_address(vertices);
    tri.vertexStride = vertexStride;
    tri.maxVertex = vertexCount;
    tri.indexType = VK_INDEX_TYPE_UINT32;
    tri.indexData.deviceAddress = buffer_device_address(indices);
    // An address of 0 means no per-geometry transform. Each placement comes from the instance
    // transform in the top-level structure.
    tri.transformData.deviceAddress = 0;

    b->mRange.primitiveCount = triangleCount;
    b->mRange.primitiveOffset = primitiveOffset;
    // By the Vulkan rules, firstVertex is added to every index the build reads.
    b->mRange.firstVertex = firstVertex;
    b->mRange.transformOffset = 0;

    VkAccelerationStructureBuildGeometryInfoKHR& build = b->mBuildInfo;
    build.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = 1;
    build.pGeometries = &b->mGeometry;

    VkAccelerationStructureBuildSizesInfoKHR sizes = vk_init<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    // The size query needs only the geometry and the triangle count. The scratch address and
    // destination structure are filled in after their buffers exist.
    device->mRayTracing.getAccelerationStructureBuildSizes(device->mDevice,
                                                           VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build,
                                                           &triangleCount, &sizes);
    b->mBvh = create_graphics_buffer(device, sizes.accelerationStructureSize, 4,
                                     EGraphicsBufferType::AccelerationStructure, u32(EGraphicsBufferFlags::BuildInput),
                                     "BLAS BVH");
    b->mScratch = create_graphics_buffer(device, sizes.buildScratchSize, 4, EGraphicsBufferType::AccelerationStructure,
                                         u32(EGraphicsBufferFlags::BuildInput), "Scratch Buffer");
    if (!b->mBvh || !b->mScratch) {
        release_blas(b);
        return nullptr;
    }
    // From here the build record in b is complete apart from the destination. cmdb_build_blas
    // reads mBuildInfo and mRange from it.
    build.scratchData.deviceAddress = buffer_device_address(b->mScratch);
    b->mHandle = create_structure(device, b->mBvh, sizes.accelerationStructureSize,
                                  VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR);
    if (!b->mHandle) {
        release_blas(b);
        return nullptr;
    }
    build.dstAccelerationStructure = b->mHandle;
    // Counted only once creation has fully succeeded; destroy_blas lowers the count before
    // releasing.
    device->mAccelerationStructureCount.fetch_add(1);
    return b;
}

void destroy_blas(BLAS* blas) {
    if (!blas) return;
    blas->mDevice->mAccelerationStructureCount.fetch_sub(1);
    release_blas(blas);
}

u64 blas_device_address(BLAS* blas) {
    VkAccelerationStructureDeviceAddressInfoKHR info = vk_init<VkAccelerationStructureDeviceAddressInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR);
    info.accelerationStructure = blas->mHandle;
    // The address is queried from the driver on each call; tlas_instance_set_blas stores it in an
    // instance.
    return blas->mDevice->mRayTracing.getAccelerationStructureDeviceAddress(blas->mDevice->mDevice, &info);
}

TLAS* create_tlas(Device* device, u32 capacity) {
    if (!has_ray_tracing(device)) return nullptr;
    if (capacity == 0) {
        report_assertion("Vulkan API: A top-level structure needs room for one instance at least.");
        return nullptr;
    }
    TLAS* t = allocator_new<TLAS>(gfx::allocator(), gfx::allocator());
    if (!t) return nullptr;
    t->mDevice = device;
    // All capacity slots exist from the start and are zeroed. An unset slot has reference 0 and
    // mask 0, and by the Vulkan rules a mask of 0 is never hit by any ray.
    if (!t->mInstances.resize(capacity)) {
        release_tlas(t);
        return nullptr;
    }
    std::memset(t->mInstances.data(), 0, u64(capacity) * kInstanceBytes);

    const u64 instanceBytes = u64(capacity) * kInstanceBytes;
    // The host-mapped upload buffer is what tlas_upload_instances fills. The build reads instances
    // from the device buffer, whose address goes into the geometry below.
    t->mInstanceUpload = create_graphics_buffer(device, instanceBytes, kInstanceBytes, EGraphicsBufferType::Upload, 0,
                                                "Instance Buffer Upload");
    t->mInstanceBuffer = create_graphics_buffer(device, instanceBytes, kInstanceBytes, EGraphicsBufferType::Default,
                                                u32(EGraphicsBufferFlags::BuildInput), "Instance Buffer RT");
    if (!t->mInstanceUpload || !t->mInstanceBuffer) {
        release_tlas(t);
        return nullptr;
    }

    VkAccelerationStructureGeometryInstancesDataKHR& inst = t->mGeometry.geometry.instances;
    t->mGeometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    t->mGeometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    t->mGeometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    inst.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    inst.arrayOfPointers = VK_FALSE;
    inst.data.deviceAddress = buffer_device_address(t->mInstanceBuffer);
    // The primitive count is the full capacity, so every slot, set or not, is part of each build.
    t->mRange.primitiveCount = capacity;

    VkAccelerationStructureBuildGeometryInfoKHR& build = t->mBuildInfo;
    build.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = 1;
    build.pGeometries = &t->mGeometry;

    VkAccelerationStructureBuildSizesInfoKHR sizes = vk_init<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    // The capacity serves as the maximum instance count, so the sizes cover a full instance array.
    device->mRayTracing.getAccelerationStructureBuildSizes(device->mDevice,
                                                           VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build,
                                                           &capacity, &sizes);
    t->mTlasBuffer = create_graphics_buffer(device, sizes.accelerationStructureSize, 4,
                                            EGraphicsBufferType::AccelerationStructure,
                                            u32(EGraphicsBufferFlags::BuildInput), "TLAS");
    t->mScratch = create_graphics_buffer(device, sizes.buildScratchSize, 4, EGraphicsBufferType::AccelerationStructure,
                                         u32(EGraphicsBufferFlags::BuildInput), "TLAS Scratch Buffer");
    if (!t->mTlasBuffer || !t->mScratch) {
        release_tlas(t);
        return nullptr;
    }
    build.scratchData.deviceAddress = buffer_device_address(t->mScratch);
    t->mHandle = create_structure(device, t->mTlasBuffer, sizes.accelerationStructureSize,
                                  VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR);
    if (!t->mHandle) {
        release_tlas(t);
        return nullptr;
    }
    build.dstAccelerationStructure = t->mHandle;
    // Counted only once every buffer and the handle exist; destroy_tlas lowers the count again.
    device->mAccelerationStructureCount.fetch_add(1);
    return t;
}

void destroy_tlas(TLAS* tlas) {
    if (!tlas) return;
    tlas->mDevice->mAccelerationStructureCount.fetch_sub(1);
    release_tlas(tlas);
}

u64 tlas_instance_set_blas(TLAS* tlas, u32 index, BLAS* blas) {
    if (!instance_index_valid(tlas, index)) return 0;
    VkAccelerationStructureInstanceKHR& instance = tlas->mInstances.mData[index];
    // Each instance gets fixed settings: custom index 0, mask 0xFF so any cull mask hits it, table
    // offset 0, and forced opaque. The transform is set separately. A null BLAS stores address 0
    // and is reported.
    instance.instanceCustomIndex = 0;
    instance.mask = 0xFF;
    instance.instanceShaderBindingTableRecordOffset = 0;
    instance.flags = VK_GEOMETRY_INSTANCE_FORCE_OPAQUE_BIT_KHR;
    const u64 address = blas ? blas_device_address(blas) : 0;
    if (address == 0) report_assertion("Vulkan API: BLAS address was null.");
    instance.accelerationStructureReference = address;
    return address;
}

void tlas_instance_set_transform(TLAS* tlas, u32 index, const float4x4* transform) {
    if (!instance_index_valid(tlas, index)) return;
    VkTransformMatrixKHR& out = tlas->mInstances.mData[index].transform;
    // Row-vector matrices keep the translation in row 3; the instance transform
    // is the transposed 3 x 4 affine matrix.
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 4; ++c) out.matrix[r][c] = transform->rows[c].e[r];
}

void tlas_upload_instances(TLAS* tlas) {
    void* mapped = graphics_buffer_map(tlas->mInstanceUpload);
    if (!mapped) return;
    // Copies all capacity slots, not only the ones that were set. A failed map copies nothing and
    // leaves mInstancesDirty unchanged.
    std::memcpy(mapped, tlas->mInstances.data(), u64(tlas->mInstances.mSize) * kInstanceBytes);
    graphics_buffer_unmap(tlas->mInstanceUpload);
    tlas->mInstancesDirty = 1;
}

GraphicsBuffer* tlas_get_instance_buffer(TLAS* tlas) { return tlas->mInstanceBuffer; }

}  // namespace vk_backend
