// Graphics buffers and constant buffers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "graphics/exported_memory.h"
#include "vk_conversions.h"
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_resources.h"

namespace vk_backend {

namespace {

// Creates Vulkan buffers with their memory, maps and fills them, and builds constant buffers from
// them. Each public creator fills a BufferRequest with usage, memory properties and export or
// video options, then hands it to make_buffer. make_buffer creates the VkBuffer, picks a memory
// type with find_memory_type, allocates the memory and binds it at offset zero, then maps
// host-visible memory once, keeping the pointer only for exportable buffers. Buffers holding that
// persistent pointer are read and written through it; all others are mapped per call through
// map_memory and unmapped again. The device's buffer count and byte total rise on each successful
// make_buffer and fall in destroy_graphics_buffer, where one process-wide release hook sees each
// persistently mapped buffer just before teardown.
constexpr u32 kNoMemoryType = 0xFFFFFFFFu;

// The single process-wide release hook and the user pointer passed back to it; a null hook means
// destroy_graphics_buffer calls nothing.
ExportedMemoryReleaseHook g_releaseHook = nullptr;
void* g_releaseHookUser = nullptr;

// Maps bytes [offset, offset + size) of a memory object. A driver that keeps
// device memory in a file it maps into the process (lavapipe) reports success
// with the mapping at MAP_FAILED (plus the offset) when the process has no
// address space left for it: that is a failure too, and nothing stays mapped.
VkResult map_memory(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size, void** out) {
    void* mapped = nullptr;
    VkResult result = vkMapMemory(device, memory, offset, size, 0, &mapped);
    // The offset is subtracted because the returned pointer already includes it: with offset 64 a
    // failed driver mapping shows up as MAP_FAILED + 64, which minus 64 equals MAP_FAILED. A null
    // pointer on success counts as a failure too.
    if (result == VK_SUCCESS &&
        (!mapped || reinterpret_cast<std::uintptr_t>(mapped) - offset == reinterpret_cast<std::uintptr_t>(MAP_FAILED))) {
        // Undo the mapping the driver reported, so a later call can map the memory object again.
        vkUnmapMemory(device, memory);
        result = VK_ERROR_MEMORY_MAP_FAILED;
        mapped = nullptr;
    }
    *out = mapped;
    return result;
}

bool has_flag(u32 flags, EGraphicsBufferFlags flag) { return (flags & u32(flag)) != 0; }

bool device_has(const Device* device, EDeviceFeature feature) {
    return (device->mCapabilities & u32(feature)) != 0;
}

// Every buffer gets storage usage. The type adds transfer directions: upload buffers are only a
// copy source, readback buffers only a copy destination, and the rest are both. Each flag then
// adds its own usage bit, and BuildInput and ShaderBindingTable also add the device-address usage
// that buffer_device_address needs.
VkBufferUsageFlags buffer_usage(EGraphicsBufferType type, u32 flags) {
    VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    switch (type) {
    case EGraphicsBufferType::Upload:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        break;
    case EGraphicsBufferType::Readback:
        usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    case EGraphicsBufferType::AccelerationStructure:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                 VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
        break;
    default:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    }
    if (has_flag(flags, EGraphicsBufferFlags::Vertex)) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (has_flag(flags, EGraphicsBufferFlags::IndirectArgs)) usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    if (has_flag(flags, EGraphicsBufferFlags::Index)) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (has_flag(flags, EGraphicsBufferFlags::BuildInput))
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT |
                 VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    if (has_flag(flags, EGraphicsBufferFlags::ShaderBindingTable))
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    return usage;
}

// Any type not listed asks for no properties, so the first pass of find_memory_type takes the
// lowest memory type the buffer allows.
VkMemoryPropertyFlags buffer_memory_properties(EGraphicsBufferType type) {
    switch (type) {
    case EGraphicsBufferType::Default:
    case EGraphicsBufferType::AccelerationStructure:
        return VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    case EGraphicsBufferType::Upload:
    case EGraphicsBufferType::Readback:
        return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    default:
        return 0;
    }
}

// The property flags of a memory type of the device.
VkMemoryPropertyFlags memory_type_properties(VkPhysicalDevice physicalDevice, u32 typeIndex) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    // An index past the device's types, such as the failure value of find_memory_type, yields no
    // flags, so callers treat it as not host visible.
    return typeIndex < memory.memoryTypeCount ? memory.memoryTypes[typeIndex].propertyFlags : 0;
}

// Tears down whatever part of a buffer exists and frees the record.
void release_buffer(GraphicsBuffer* b) {
    const VkAllocationCallbacks* callbacks = host_allocation_callbacks();
    // Steps run in reverse order of creation, and each is skipped when its handle is empty, so
    // this also cleans up a buffer that failed part-way through make_buffer; the persistent map is
    // removed before its memory is freed.
    if (b->mPersistentMap) vkUnmapMemory(b->mDevice->mDevice, b->mMemory);
    if (b->mBuffer) vkDestroyBuffer(b->mDevice->mDevice, b->mBuffer, callbacks);
    if (b->mMemory) vkFreeMemory(b->mDevice->mDevice, b->mMemory, callbacks);
    allocator_delete(b->mAllocator, b);
}

// Everything make_buffer needs for one buffer: size, stride, type and flags are copied into the
// GraphicsBuffer record, while the rest only steer creation and allocation.
struct BufferRequest {
    u64 size = 0;
    u32 stride = 0;
    u32 type = 0;
    u32 flags = 0;
    VkBufferUsageFlags usage = 0;
    VkMemoryPropertyFlags properties = 0;
    bool exportable = false;
    EExportDedication dedication = EExportDedication::WherePreferred;  // of exportable memory
    // Adds the device-address allocate flag to the memory allocation.
    bool deviceAddress = false;
    const VkVideoProfileListInfoKHR* videoProfiles = nullptr;  // a bitstream buffer's profiles
};

// What the driver says about exporting a buffer of this usage as an opaque fd
// (vkGetPhysicalDeviceExternalBufferProperties).
struct ExportSupport {
    bool exportable = false;
    bool dedicatedOnly = false;  // the handle type exports only dedicated allocations
};

// Asks about opaque file-descriptor export for a buffer with this usage and no create flags.
ExportSupport query_export_support(VkPhysicalDevice physicalDevice, VkBufferUsageFlags usage) {
    VkPhysicalDeviceExternalBufferInfo info =
        vk_init<VkPhysicalDeviceExternalBufferInfo>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_BUFFER_INFO);
    info.usage = usage;
    info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkExternalBufferProperties properties = vk_init<VkExternalBufferProperties>(VK_STRUCTURE_TYPE_EXTERNAL_BUFFER_PROPERTIES);
    vkGetPhysicalDeviceExternalBufferProperties(physicalDevice, &info, &properties);
    const VkExternalMemoryFeatureFlags features = properties.externalMemoryProperties.externalMemoryFeatures;
    ExportSupport support;
    support.exportable = (features & VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT) != 0;
    support.dedicatedOnly = (features & VK_EXTERNAL_MEMORY_FEATURE_DEDICATED_ONLY_BIT) != 0;
    return support;
}

// Whether the memory of a buffer becomes a dedicated allocation: where the
// driver requires it always, where it only prefers it when the importer can be
// told (WherePreferred).
bool wants_dedicated(const VkMemoryDedicatedRequirements& dedicated, bool dedicatedOnly, EExportDedication dedication) {
    // Example: a driver that only prefers dedication gets a dedicated allocation under
    // WherePreferred. Under any other dedication value it gets a plain allocation unless the
    // driver requires dedication or the handle type exports only dedicated memory.
    if (dedicated.requiresDedicatedAllocation || dedicatedOnly) return true;
    return dedication == EExportDedication::WherePreferred && dedicated.prefersDedicatedAllocation;
}

// Creates the buffer, its memory and the binding; null (everything released)
// when Vulkan refuses any step.
GraphicsBuffer* make_buffer(Device* device, const BufferRequest& request) {
    // Vulkan does not allow a buffer of size zero, so this case is refused before any object is
    // made.
    if (request.size == 0) {
        report_assertion("Vulkan API: Failed to create a buffer.");
        return nullptr;
    }
    // Vulkan takes no buffer above the device's size limit: such a size is
    // refused here rather than handed to the driver.
    const u64 largest = max_buffer_size(device->mPhysicalDevice);
    if (request.size > largest) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: Failed to create a buffer of %llu bytes; the device's largest buffer holds %llu "
                      "bytes.",
                      (unsigned long long)request.size, (unsigned long long)largest);
        return nullptr;
    }
    // The record exists before any Vulkan object, so every failure below frees it through
    // release_buffer, together with whatever handles were already made.
    GraphicsBuffer* b = allocator_new<GraphicsBuffer>(gfx::allocator());
    if (!b) return nullptr;
    b->mAllocator = gfx::allocator();
    b->mDevice = device;
    b->mSize = request.size;
    b->mStride = request.stride;
    b->mType = request.type;
    b->mFlags = request.flags;
    const VkAllocationCallbacks* callbacks = host_allocation_callbacks();

    VkExternalMemoryBufferCreateInfo external = vk_init<VkExternalMemoryBufferCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkBufferCreateInfo info = vk_init<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // Only one extension structure is chained: an exportable request carries the external-memory
    // info, and any other carries the video profile list, which is null for ordinary buffers.
    // create_graphics_buffer never sets both.
    info.pNext = request.exportable ? static_cast<const void*>(&external) : request.videoProfiles;
    info.size = request.size;
    info.usage = request.usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Concurrent sharing is used only for a bitstream buffer whose video and graphics families
    // both exist and differ; the families array must outlive vkCreateBuffer.
    const u32 families[2] = {device->mGraphicsFamily, device->mVideoFamily};
    if (request.videoProfiles && device->mVideoQueueCount > 0 && device->mGraphicsQueueCount > 0 &&
        device->mVideoFamily != device->mGraphicsFamily) {
        // Written by the video-encode queue, read back through the graphics queue.
        info.sharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = families;
    }
    if (!vk_check(vkCreateBuffer(device->mDevice, &info, callbacks, &b->mBuffer), "Vulkan API: Failed to create a buffer.")) {
        // Clear the handle so release_buffer does not destroy a buffer that was never created.
        b->mBuffer = VK_NULL_HANDLE;
        release_buffer(b);
        return nullptr;
    }

    // The driver's requirements, with whether it prefers or requires the memory
    // to be a dedicated allocation of this buffer.
    VkMemoryDedicatedRequirements dedicatedRequirements =
        vk_init<VkMemoryDedicatedRequirements>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS);
    VkMemoryRequirements2 requirements2 = vk_init<VkMemoryRequirements2>(VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2);
    requirements2.pNext = &dedicatedRequirements;
    VkBufferMemoryRequirementsInfo2 requirementsInfo =
        vk_init<VkBufferMemoryRequirementsInfo2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2);
    requirementsInfo.buffer = b->mBuffer;
    vkGetBufferMemoryRequirements2(device->mDevice, &requirementsInfo, &requirements2);
    const VkMemoryRequirements& requirements = requirements2.memoryRequirements;
    // A type with all the requested properties is preferred; failing that, any type the buffer
    // allows is used.
    const u32 typeIndex = find_memory_type(device->mPhysicalDevice, requirements.memoryTypeBits, request.properties);
    VkMemoryAllocateFlagsInfo addressFlags = vk_init<VkMemoryAllocateFlagsInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO);
    addressFlags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkExportMemoryAllocateInfo exportInfo = vk_init<VkExportMemoryAllocateInfo>(VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO);
    exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkMemoryDedicatedAllocateInfo dedicatedInfo =
        vk_init<VkMemoryDedicatedAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
    dedicatedInfo.buffer = b->mBuffer;
    // The allocation chain is built from its tail: device-address flags first, then the export
    // info in front of them, then the dedicated info in front of both. Each structure points to
    // the one added before it.
    const void* chain = request.deviceAddress ? &addressFlags : nullptr;
    if (request.exportable) {
        exportInfo.pNext = chain;
        chain = &exportInfo;
        const ExportSupport support = query_export_support(device->mPhysicalDevice, request.usage);
        if (wants_dedicated(dedicatedRequirements, support.dedicatedOnly, request.dedication)) {
            dedicatedInfo.pNext = chain;
            chain = &dedicatedInfo;
            // Recorded so buffer_exported_memory can tell an importer that the allocation is
            // dedicated.
            b->mDedicated = true;
        }
        b->mExported = true;
    }
    VkMemoryAllocateInfo alloc = vk_init<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.pNext = chain;
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = typeIndex;
    // memory_type_fits rejects the failure index from find_memory_type, and any size larger than
    // the chosen type's whole heap, before vkAllocateMemory is tried.
    if (!memory_type_fits(device->mPhysicalDevice, typeIndex, requirements.size) ||
        vkAllocateMemory(device->mDevice, &alloc, callbacks, &b->mMemory) != VK_SUCCESS) {
        report_assertion("Vulkan API: Failed to allocate buffer memory.");
        // Clear the handle so release_buffer does not free memory that was never allocated.
        b->mMemory = VK_NULL_HANDLE;
        release_buffer(b);
        return nullptr;
    }
    // The driver's requirement can be larger than mSize; exported memory reports both values.
    b->mAllocationSize = requirements.size;
    // Binding at offset zero gives each buffer the start of its own allocation.
    if (!vk_check(vkBindBufferMemory(device->mDevice, b->mBuffer, b->mMemory, 0),
                  "Vulkan API: Failed to bind buffer memory.")) {
        release_buffer(b);
        return nullptr;
    }
    // Memory the host sees is mapped once here (an exportable buffer keeps it
    // mapped).
    if (!map_host_visible_memory(device, b->mMemory, typeIndex, request.exportable ? &b->mPersistentMap : nullptr)) {
        report_assertion("Vulkan API: Failed to map buffer memory.");
        release_buffer(b);
        return nullptr;
    }

    // Counted only on success. destroy_graphics_buffer subtracts the same mSize, which for a
    // shader binding table includes the added alignment.
    device->mBufferCount.fetch_add(1);
    device->mBufferBytes.fetch_add(b->mSize);
    return b;
}

// Written without offset + size, so large values cannot wrap. Example: offset 8, size 8, total 12
// passes the first test and fails the second, since 8 > 12 - 8.
bool range_inside(u64 offset, u64 size, u64 total) { return offset <= total && size <= total - offset; }

// Whether a buffer of this usage can get exportable memory; says why not.
bool export_usable(Device* device, VkBufferUsageFlags usage, const char* name) {
    if (!device_has(device, EDeviceFeature::ExternalMemory)) {
        KIV_LOG_WARNING(kVulkanApiTag, "Vulkan API: The device cannot export memory; buffer \"%s\" is created without it.",
                        name ? name : "");
        return false;
    }
    if (!query_export_support(device->mPhysicalDevice, usage).exportable) {
        KIV_LOG_WARNING(kVulkanApiTag,
                        "Vulkan API: The device cannot export the memory of a buffer of this usage as a file "
                        "descriptor; buffer \"%s\" is created without it.",
                        name ? name : "");
        return false;
    }
    return true;
}

// The GraphicsBuffer a constant buffer's write goes to.
GraphicsBuffer* cbuffer_target(ConstantBuffer* c) {
    // Staged constant buffers are written into the host-visible copy chosen by mCurrentCopy; every
    // other type writes its main buffer.
    return c->mType == u32(EConstantBufferType::Staged) ? c->mCopies[c->mCurrentCopy] : c->mBuffer;
}

}  // namespace

// Makes two passes over the device's memory types, both limited to the bits set in typeBits. The
// first takes the lowest type that has every required property; the second takes the lowest
// allowed type at all. Example: typeBits 0b0110 allows types 1 and 2; if only type 2 has the
// required flags it is chosen, and if neither has them, type 1 is.
u32 find_memory_type(VkPhysicalDevice physicalDevice, u32 typeBits, VkMemoryPropertyFlags required) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    for (u32 i = 0; i < memory.memoryTypeCount; ++i) {
        if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & required) == required) return i;
    }
    for (u32 i = 0; i < memory.memoryTypeCount; ++i) {
        if (typeBits & (1u << i)) return i;
    }
    report_assertion("Vulkan API: Failed to find suitable memory type.");
    // The sentinel is at or past any memoryTypeCount, so memory_type_fits and
    // memory_type_properties treat it as no type.
    return kNoMemoryType;
}

// The size is compared with the whole heap behind the type, not with the space still free in it.
bool memory_type_fits(VkPhysicalDevice physicalDevice, u32 typeIndex, u64 size) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    if (typeIndex >= memory.memoryTypeCount) return false;
    return size <= memory.memoryHeaps[memory.memoryTypes[typeIndex].heapIndex].size;
}

// Returns true without mapping when the type is not host visible. Otherwise it maps the whole
// allocation. With persistent set, the pointer is stored and the memory stays mapped; without it,
// the memory is unmapped at once so later per-call mapping can succeed.
bool map_host_visible_memory(Device* device, VkDeviceMemory memory, u32 typeIndex, void** persistent) {
    if (!(memory_type_properties(device->mPhysicalDevice, typeIndex) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
        return true;
    void* mapped = nullptr;
    if (map_memory(device->mDevice, memory, 0, VK_WHOLE_SIZE, &mapped) != VK_SUCCESS) return false;
    if (persistent)
        *persistent = mapped;
    else
        vkUnmapMemory(device->mDevice, memory);
    return true;
}

// Logs only results other than success, printed as the numeric VkResult.
void vk_check_result(VkResult result) {
    if (result != VK_SUCCESS) KIV_LOG_ERROR(kVulkanApiTag, "Error: VkResult = %d", i32(result));
}

GraphicsBuffer* create_graphics_buffer(Device* device, u64 size, u32 stride, EGraphicsBufferType type, u32 flags,
                                       const char* name) {
    BufferRequest request;
    request.size = size;
    request.stride = stride;
    request.type = u32(type);
    request.flags = flags;
    // Shader binding tables grow by the device's shader group base alignment, and mSize then
    // includes this extra space.
    if (has_flag(flags, EGraphicsBufferFlags::ShaderBindingTable))
        request.size += device->mRayTracingProperties.shaderGroupBaseAlignment;
    request.usage = buffer_usage(type, flags);
    request.properties = buffer_memory_properties(type);
    request.deviceAddress =
        has_flag(flags, EGraphicsBufferFlags::BuildInput) || has_flag(flags, EGraphicsBufferFlags::ShaderBindingTable);

    const bool exportable = has_flag(flags, EGraphicsBufferFlags::Exportable);
    const bool bitstream = has_flag(flags, EGraphicsBufferFlags::VideoBitstream);
    // When both flags are set the problem is reported, but creation continues as an exportable
    // buffer only, because the bitstream branch below needs exportable to be false.
    if (exportable && bitstream) report_assertion("Vulkan API: Exclusive graphics buffer flags specified.");
    if (bitstream && !exportable) {
        // Encoded video is written by the video-encode queue for the device's
        // profile: without one the buffer is refused rather than made with a usage
        // the device does not know.
        if (!device_has(device, EDeviceFeature::VideoEncode)) {
            report_assertion("Vulkan API: Video bitstream buffers need a device with H.264 encode.");
            return nullptr;
        }
        request.usage |= VK_BUFFER_USAGE_VIDEO_ENCODE_DST_BIT_KHR;
        // The profile list lives in the device and must still exist when make_buffer chains it
        // into vkCreateBuffer.
        request.videoProfiles = &device->mH264Profile.list;
    }
    // When export is not usable the request stays non-exportable, and the buffer is still created.
    if (exportable) request.exportable = export_usable(device, request.usage, name);

    GraphicsBuffer* b = make_buffer(device, request);
    if (b) set_object_debug_name(device->mDevice, u64(b->mBuffer), VK_OBJECT_TYPE_BUFFER, name);
    return b;
}

void destroy_graphics_buffer(GraphicsBuffer* buffer) {
    if (!buffer) return;
    Device* device = buffer->mDevice;
    // The hook runs before release_buffer, so the mapping and its memory are still valid while it
    // runs; buffers without a persistent map never reach it.
    if (buffer->mPersistentMap && g_releaseHook)
        g_releaseHook(buffer, buffer->mPersistentMap, buffer->mSize, g_releaseHookUser);
    device->mBufferCount.fetch_sub(1);
    device->mBufferBytes.fetch_sub(buffer->mSize);
    release_buffer(buffer);
}

// Exportable buffers return the same persistent pointer on every call. Others are mapped anew, and
// each such call needs a matching graphics_buffer_unmap before the memory is mapped again, since
// Vulkan allows only one mapping of a memory object at a time.
void* graphics_buffer_map(GraphicsBuffer* buffer) {
    if (buffer->mPersistentMap) return buffer->mPersistentMap;
    void* data = nullptr;
    if (map_memory(buffer->mDevice->mDevice, buffer->mMemory, 0, VK_WHOLE_SIZE, &data) != VK_SUCCESS) {
        report_assertion("Vulkan API: Failed to map memory.");
        return nullptr;
    }
    return data;
}

void graphics_buffer_unmap(GraphicsBuffer* buffer) {
    // A persistent mapping stays until release_buffer, so unmapping here would leave
    // mPersistentMap pointing at unmapped memory.
    if (buffer->mPersistentMap) return;
    vkUnmapMemory(buffer->mDevice->mDevice, buffer->mMemory);
}

void graphics_buffer_upload(GraphicsBuffer* buffer, const void* data, u64 size, u64 offset) {
    // The bounds check comes before the zero-size test, so an empty upload at an offset past the
    // end is still logged.
    if (!range_inside(offset, size, buffer->mSize)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: Upload of %llu bytes at offset %llu does not fit a buffer of %llu bytes.",
                      (unsigned long long)size, (unsigned long long)offset, (unsigned long long)buffer->mSize);
        return;
    }
    if (size == 0) return;
    if (buffer->mPersistentMap) {
        std::memcpy(static_cast<u8*>(buffer->mPersistentMap) + offset, data, size);
        return;
    }
    // Only the written range is mapped, copied and unmapped, so the memory must not be mapped
    // through graphics_buffer_map at the same time.
    void* mapped = nullptr;
    if (map_memory(buffer->mDevice->mDevice, buffer->mMemory, offset, size, &mapped) != VK_SUCCESS) {
        report_assertion("Vulkan API: Failed to map memory.");
        return;
    }
    std::memcpy(mapped, data, size);
    vkUnmapMemory(buffer->mDevice->mDevice, buffer->mMemory);
}

SharedHandle graphics_buffer_shared_handle(GraphicsBuffer* buffer) {
    // Only buffers whose export was granted at creation are queried; the descriptor comes from the
    // device's mGetMemoryHandle for the opaque-fd handle type.
    if (!buffer->mExported) {
        report_assertion("Vulkan API: Only exportable buffers have a shared handle.");
        return kInvalidSharedHandle;
    }
    VkMemoryGetFdInfoKHR info = vk_init<VkMemoryGetFdInfoKHR>(VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR);
    info.memory = buffer->mMemory;
    info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    int fd = kInvalidSharedHandle;
    if (buffer->mDevice->mGetMemoryHandle(buffer->mDevice->mDevice, &info, &fd) != VK_SUCCESS || fd < 0) {
        // A descriptor the query made before failing is not handed on: close it here.
        if (fd >= 0) close(fd);
        report_assertion("Vulkan API: Failed to export the buffer memory.");
        return kInvalidSharedHandle;
    }
    return fd;
}

// Needs a buffer created with device-address usage, which buffer_usage gives only to BuildInput
// and ShaderBindingTable buffers. A zero address is reported but still returned.
u64 buffer_device_address(GraphicsBuffer* buffer) {
    VkBufferDeviceAddressInfo info = vk_init<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
    info.buffer = buffer->mBuffer;
    const u64 address = vkGetBufferDeviceAddress(buffer->mDevice->mDevice, &info);
    if (address == 0) report_assertion("Vulkan API: Buffer address was null.");
    return address;
}

u64 storage_buffer_descriptor_range(const GraphicsBuffer* buffer, u64 offset) {
    // The range runs from offset to the end of the buffer, or is zero when the offset is at or
    // past the end, and is then cut to the limit storage_buffer_range gives. Example: a 100-byte
    // buffer at offset 40 asks for 60 bytes, and a limit of 48 returns 48 with the warning.
    const u64 range = offset < buffer->mSize ? buffer->mSize - offset : 0;
    const u64 limit = storage_buffer_range(buffer->mDevice->mPhysicalDevice, range);
    if (range <= limit) return range;
    KIV_LOG_WARNING(kVulkanApiTag,
                    "Vulkan API: A storage buffer of %llu bytes exceeds the device's range of %llu bytes; shaders see "
                    "only the first %llu bytes.",
                    (unsigned long long)range, (unsigned long long)limit, (unsigned long long)limit);
    return limit;
}

// Constant buffers.

ConstantBuffer* create_constant_buffer(Device* device, u32 size, EConstantBufferType type) {
    // The record is created first so destroy_constant_buffer can release any part made before a
    // failure.
    ConstantBuffer* c = allocator_new<ConstantBuffer>(gfx::allocator());
    if (!c) return nullptr;
    c->mAllocator = gfx::allocator();
    c->mDevice = device;
    c->mType = u32(type);
    c->mSize = size;
    // Rounds up to a multiple of 16: 20 becomes (20 + 15) & ~15 = 32. A size of 0 stays 0, which
    // make_buffer refuses.
    const u64 rounded = (u64(size) + 15) & ~u64(15);

    BufferRequest hostVisible;
    hostVisible.size = rounded;
    hostVisible.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    hostVisible.properties = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    hostVisible.type = u32(EGraphicsBufferType::Upload);
    BufferRequest deviceLocal;
    deviceLocal.size = rounded;
    deviceLocal.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    deviceLocal.properties = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    deviceLocal.type = u32(EGraphicsBufferType::Default);

    bool ok = true;
    // CpuWritable constant buffers live in host-visible memory and are written directly. Every
    // other type gets a device-local buffer with transfer-destination usage, and Staged also gets
    // kConstantBufferCopies host-visible copies that can act as transfer sources. The copy loop
    // stops at the first failure.
    c->mBuffer = make_buffer(device, type == EConstantBufferType::CpuWritable ? hostVisible : deviceLocal);
    ok = c->mBuffer != nullptr;
    if (type == EConstantBufferType::Staged) {
        for (u32 i = 0; ok && i < kConstantBufferCopies; ++i) {
            c->mCopies[i] = make_buffer(device, hostVisible);
            ok = c->mCopies[i] != nullptr;
        }
    }
    if (!ok) {
        // Tears down whatever was created before the failure.
        destroy_constant_buffer(c);
        return nullptr;
    }
    return c;
}

void destroy_constant_buffer(ConstantBuffer* buffer) {
    if (!buffer) return;
    // The main buffer and every copy go through destroy_graphics_buffer, which returns on null and
    // keeps the device counters and release hook in step.
    destroy_graphics_buffer(buffer->mBuffer);
    for (GraphicsBuffer* copy : buffer->mCopies) destroy_graphics_buffer(copy);
    allocator_delete(buffer->mAllocator, buffer);
}

void cbuffer_set_data(ConstantBuffer* buffer, const void* data, u32 size) {
    // Only types whose low bit is set accept CPU writes; any other type is refused with an
    // assertion.
    if ((buffer->mType & 1u) == 0) {
        report_assertion("Vulkan API: Cannot not set from CPU on this type of constant buffer.");
        return;
    }
    GraphicsBuffer* target = cbuffer_target(buffer);
    // The limit is the target's rounded size, so a constant buffer created with 20 bytes accepts
    // writes of up to 32 bytes.
    if (size > target->mSize) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: %u bytes do not fit a constant buffer of %llu bytes.", size,
                      (unsigned long long)target->mSize);
        return;
    }
    if (size == 0) return;
    // Only the first size bytes are mapped, because the copy always starts at offset zero.
    void* mapped = nullptr;
    if (map_memory(buffer->mDevice->mDevice, target->mMemory, 0, size, &mapped) != VK_SUCCESS) {
        report_assertion("Vulkan API: Failed to map memory.");
        return;
    }
    std::memcpy(mapped, data, size);
    vkUnmapMemory(buffer->mDevice->mDevice, target->mMemory);
}

}  // namespace vk_backend

// Host views of exported buffers, for the host-memory stand-in of the CUDA
// driver.

namespace gfx {

// Always asks for a Default-type buffer with only the Exportable flag. If the device cannot export
// this usage, the buffer is still made without export, and buffer_exported_memory then returns
// false for it.
GraphicsBuffer* create_exportable_buffer(Device* device, u64 size, u32 stride, EExportDedication dedication,
                                         const char* name) {
    if (!device) return nullptr;
    vk_backend::BufferRequest request;
    request.size = size;
    request.stride = stride;
    request.type = u32(EGraphicsBufferType::Default);
    request.flags = u32(EGraphicsBufferFlags::Exportable);
    request.usage = vk_backend::buffer_usage(EGraphicsBufferType::Default, request.flags);
    request.properties = vk_backend::buffer_memory_properties(EGraphicsBufferType::Default);
    request.exportable = vk_backend::export_usable(device, request.usage, name);
    request.dedication = dedication;
    GraphicsBuffer* b = vk_backend::make_buffer(device, request);
    if (b) vk_backend::set_object_debug_name(device->mDevice, u64(b->mBuffer), VK_OBJECT_TYPE_BUFFER, name);
    return b;
}

bool buffer_exported_view(GraphicsBuffer* buffer, ExportedMemoryView* out) {
    // A view exists only for buffers holding a persistent map, which make_buffer keeps only for
    // exportable buffers whose chosen memory type is host visible.
    if (!buffer || !out || !buffer->mPersistentMap) return false;
    out->data = buffer->mPersistentMap;
    out->size = buffer->mSize;
    return true;
}

bool buffer_exported_memory(GraphicsBuffer* buffer, ExportedMemoryInfo* out) {
    // Fails for buffers whose export was not granted; allocationSize can exceed size by the
    // driver's memory requirement.
    if (!buffer || !out || !buffer->mExported) return false;
    out->allocationSize = buffer->mAllocationSize;
    out->offset = 0;  // every buffer is bound at the start of its own allocation
    out->size = buffer->mSize;
    out->dedicated = buffer->mDedicated;
    return true;
}

// Each call replaces the previous hook and user pointer, and passing null turns the hook off.
void set_exported_memory_release_hook(ExportedMemoryReleaseHook hook, void* user) {
    vk_backend::g_releaseHook = hook;
    vk_backend::g_releaseHookUser = user;
}

}  // namespace gfx
