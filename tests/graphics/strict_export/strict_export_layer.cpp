// A Vulkan layer for the tests, "VK_LAYER_KIV_strict_export": it makes the
// software device behave, for buffers created with exportable memory, like a
// driver with coarser allocations and a wish for dedicated memory, checks that
// the application honours that, and records what it exported.
//
// - Memory requirements of buffers created for opaque-fd export are rounded up
//   to the configured granularity (as GPU drivers round buffer allocations), so
//   the memory object is larger than the buffer.
// - Such buffers prefer, or require, a dedicated allocation when so configured
//   (VkMemoryDedicatedRequirements).
// - Binding such a buffer to memory smaller than its requirement, or (when
//   required) to memory that is not its dedicated allocation, is a breach.
// - Every opaque fd exported (vkGetMemoryFdKHR) is recorded with the size of its
//   memory object, whether that is a dedicated allocation, where its bytes lie
//   in the fd's file and the device's UUID (exported_memory_truth.h), for the
//   strict importers of the tests.
// - vkGetPhysicalDeviceExternalBufferProperties is answered for opaque fds as a
//   GPU driver answers it: exportable, exportable only as dedicated
//   allocations, or not exportable, as configured; memory allocated for export
//   against that answer is a breach.
// - The ownership transfers of exported buffers to and from the external queue
//   family, and the copies that use them, are recorded in the order they are
//   submitted (strict_ownership.h).
//
// - On request, the Nth submission or fence wait fails as a GPU driver's can
//   (strict_device_loss.cpp): a lost device, or out of memory.
// - On request, the physical devices tell themselves apart as GPUs do: where
//   the driver below lists the same device several times (one software
//   rasteriser per driver manifest), each but the last reports a UUID of its
//   own, and only the last the driver's.
//
// The tests load it through the loader's environment (VK_ADD_LAYER_PATH,
// VK_INSTANCE_LAYERS) and configure it through the functions at the end.

#include <dlfcn.h>
#include <sys/stat.h>
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "exported_memory_truth.h"
#include "strict_device_loss.h"
#include "strict_ownership.h"

#define LAYER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---- configuration and breaches

std::mutex g_mutex;
uint64_t g_granularity = 0;  // 0: requirements as the driver gives them
int g_dedication = 0;        // 0 none, 1 preferred, 2 required
std::string g_breaches;      // one line per breach
unsigned g_breach_count = 0;
// The answer on exporting buffer memory as an opaque fd: 0 exportable, 1
// exportable only as a dedicated allocation, 2 not exportable.
int g_exportAnswer = 0;
constexpr int kExportable = 0, kDedicatedOnly = 1, kNotExportable = 2;
// Whether the physical devices but the last report UUIDs of their own.
bool g_distinctUuids = false;

void breach(const std::string& what) {
    ++g_breach_count;
    g_breaches += what;
    g_breaches += '\n';
}

// ---- dispatch

template <typename T>
void* key_of(T handle) {
    return *reinterpret_cast<void**>(handle);
}

struct InstanceData {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr next = nullptr;
    PFN_vkDestroyInstance destroyInstance = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 getProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceProperties2KHR getProperties2KHR = nullptr;
    PFN_vkGetPhysicalDeviceExternalBufferProperties getExternalBufferProperties = nullptr;
    PFN_vkEnumeratePhysicalDevices enumeratePhysicalDevices = nullptr;
};

struct MemoryData {
    VkDeviceSize size = 0;
    VkBuffer dedicatedBuffer = VK_NULL_HANDLE;
    bool exportable = false;
    void* mapped = nullptr;  // what a map at offset 0 returns, while mapped
};

struct DeviceData {
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr next = nullptr;
    uint8_t uuid[16] = {};
    PFN_vkDestroyDevice destroyDevice = nullptr;
    PFN_vkCreateBuffer createBuffer = nullptr;
    PFN_vkDestroyBuffer destroyBuffer = nullptr;
    PFN_vkGetBufferMemoryRequirements getRequirements = nullptr;
    PFN_vkGetBufferMemoryRequirements2 getRequirements2 = nullptr;
    PFN_vkAllocateMemory allocateMemory = nullptr;
    PFN_vkFreeMemory freeMemory = nullptr;
    PFN_vkMapMemory mapMemory = nullptr;
    PFN_vkUnmapMemory unmapMemory = nullptr;
    PFN_vkBindBufferMemory bindBufferMemory = nullptr;
    PFN_vkGetMemoryFdKHR getMemoryFd = nullptr;
    // What the ownership record follows (strict_ownership.h).
    PFN_vkBeginCommandBuffer beginCommandBuffer = nullptr;
    PFN_vkCmdPipelineBarrier cmdPipelineBarrier = nullptr;
    PFN_vkCmdPipelineBarrier2 cmdPipelineBarrier2 = nullptr;
    PFN_vkCmdCopyBuffer cmdCopyBuffer = nullptr;
    PFN_vkCmdCopyBufferToImage cmdCopyBufferToImage = nullptr;
    PFN_vkCmdCopyImageToBuffer cmdCopyImageToBuffer = nullptr;
    PFN_vkCmdFillBuffer cmdFillBuffer = nullptr;
    PFN_vkCmdUpdateBuffer cmdUpdateBuffer = nullptr;
    std::set<VkBuffer> exportBuffers;  // created for opaque-fd export
    std::map<VkBuffer, VkDeviceSize> inflated;  // their requirement as reported
    std::map<VkBuffer, VkDeviceSize> actual;    // and as the driver gave it
    std::map<VkDeviceMemory, MemoryData> memory;
};

std::map<void*, InstanceData> g_instances;
std::map<void*, DeviceData> g_devices;

DeviceData& device_data(VkDevice device) { return g_devices[key_of(device)]; }

const void* find_in_chain(const void* next, VkStructureType type) {
    for (auto* s = static_cast<const VkBaseInStructure*>(next); s; s = s->pNext)
        if (s->sType == type) return s;
    return nullptr;
}

VkDeviceSize round_up(VkDeviceSize size, VkDeviceSize granularity) {
    return granularity ? (size + granularity - 1) / granularity * granularity : size;
}

// ---- /proc/self/maps: where a host address lies in the file mapped there

bool file_offset_of(const void* address, uint64_t device, uint64_t inode, uint64_t* offset) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return false;
    char line[512];
    bool found = false;
    const uint64_t a = reinterpret_cast<uint64_t>(address);
    while (!found && std::fgets(line, sizeof(line), maps)) {
        unsigned long long start = 0, end = 0, pgoff = 0, ino = 0;
        unsigned major = 0, minor = 0;
        char perms[8];
        if (std::sscanf(line, "%llx-%llx %7s %llx %x:%x %llu", &start, &end, perms, &pgoff, &major, &minor, &ino) != 7)
            continue;
        if (a < start || a >= end || ino != inode) continue;
        (void)device;
        *offset = pgoff + (a - start);
        found = true;
    }
    std::fclose(maps);
    return found;
}

// ---- device entry points

VKAPI_ATTR VkResult VKAPI_CALL layer_CreateBuffer(VkDevice device, const VkBufferCreateInfo* info,
                                                  const VkAllocationCallbacks* allocator, VkBuffer* buffer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    const VkResult result = d.createBuffer(device, info, allocator, buffer);
    auto* external = static_cast<const VkExternalMemoryBufferCreateInfo*>(
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO));
    const bool forExport = external && (external->handleTypes & VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT);
    if (forExport && g_exportAnswer == kNotExportable)
        breach("a buffer was created for export where the driver said its memory cannot be exported");
    if (result == VK_SUCCESS && forExport) d.exportBuffers.insert(*buffer);
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_DestroyBuffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks* allocator) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    if (d.exportBuffers.erase(buffer)) strict_ownership::forget(buffer);
    d.inflated.erase(buffer);
    d.actual.erase(buffer);
    d.destroyBuffer(device, buffer, allocator);
}

void adjust(DeviceData& d, VkBuffer buffer, VkMemoryRequirements& requirements) {
    if (!d.exportBuffers.count(buffer)) return;
    d.actual[buffer] = requirements.size;
    requirements.size = round_up(requirements.size, g_granularity);
    d.inflated[buffer] = requirements.size;
}

VKAPI_ATTR void VKAPI_CALL layer_GetBufferMemoryRequirements(VkDevice device, VkBuffer buffer,
                                                              VkMemoryRequirements* requirements) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    d.getRequirements(device, buffer, requirements);
    adjust(d, buffer, *requirements);
}

VKAPI_ATTR void VKAPI_CALL layer_GetBufferMemoryRequirements2(VkDevice device, const VkBufferMemoryRequirementsInfo2* info,
                                                               VkMemoryRequirements2* requirements) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    d.getRequirements2(device, info, requirements);
    adjust(d, info->buffer, requirements->memoryRequirements);
    if (!d.exportBuffers.count(info->buffer)) return;
    for (auto* s = static_cast<VkBaseOutStructure*>(requirements->pNext); s; s = s->pNext) {
        if (s->sType != VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS) continue;
        auto* dedicated = reinterpret_cast<VkMemoryDedicatedRequirements*>(s);
        if (g_dedication >= 1) dedicated->prefersDedicatedAllocation = VK_TRUE;
        if (g_dedication >= 2) dedicated->requiresDedicatedAllocation = VK_TRUE;
    }
}

VKAPI_ATTR VkResult VKAPI_CALL layer_AllocateMemory(VkDevice device, const VkMemoryAllocateInfo* info,
                                                    const VkAllocationCallbacks* allocator, VkDeviceMemory* memory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    // A dedicated allocation has its buffer's requirement as its size; the
    // driver below knows only its own (smaller) requirement and is asked for that.
    auto* dedicatedTo = static_cast<const VkMemoryDedicatedAllocateInfo*>(
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO));
    VkMemoryAllocateInfo below = *info;
    if (dedicatedTo && d.actual.count(dedicatedTo->buffer) && info->allocationSize == d.inflated[dedicatedTo->buffer])
        below.allocationSize = d.actual[dedicatedTo->buffer];
    const VkResult result = d.allocateMemory(device, &below, allocator, memory);
    if (result != VK_SUCCESS) return result;
    MemoryData m;
    m.size = info->allocationSize;
    auto* exported = static_cast<const VkExportMemoryAllocateInfo*>(
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO));
    m.exportable = exported && (exported->handleTypes & VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT);
    auto* dedicated = static_cast<const VkMemoryDedicatedAllocateInfo*>(
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO));
    if (dedicated) m.dedicatedBuffer = dedicated->buffer;
    if (m.exportable && g_exportAnswer == kNotExportable)
        breach("memory was allocated for export where the driver said it cannot be exported");
    if (m.exportable && g_exportAnswer == kDedicatedOnly && !dedicated)
        breach("memory was allocated for export without being a dedicated allocation, which the driver exports only");
    d.memory[*memory] = m;
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_FreeMemory(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* allocator) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    d.memory.erase(memory);
    d.freeMemory(device, memory, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_MapMemory(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset,
                                               VkDeviceSize size, VkMemoryMapFlags flags, void** data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    const VkResult result = d.mapMemory(device, memory, offset, size, flags, data);
    if (result == VK_SUCCESS && d.memory.count(memory)) d.memory[memory].mapped = static_cast<char*>(*data) - offset;
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_UnmapMemory(VkDevice device, VkDeviceMemory memory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    if (d.memory.count(memory)) d.memory[memory].mapped = nullptr;
    d.unmapMemory(device, memory);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_BindBufferMemory(VkDevice device, VkBuffer buffer, VkDeviceMemory memory,
                                                      VkDeviceSize offset) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    if (d.exportBuffers.count(buffer)) {
        const MemoryData& m = d.memory[memory];
        const auto it = d.inflated.find(buffer);
        if (it != d.inflated.end() && (offset > m.size || m.size - offset < it->second))
            breach("a buffer was bound to memory smaller than its requirement");
        if (g_dedication >= 2 && m.dedicatedBuffer != buffer)
            breach("a buffer that requires a dedicated allocation was bound to memory that is not its own");
        if (m.dedicatedBuffer != VK_NULL_HANDLE && it != d.inflated.end() && m.size != it->second)
            breach("a dedicated allocation's size is not its buffer's requirement");
    }
    return d.bindBufferMemory(device, buffer, memory, offset);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_GetMemoryFdKHR(VkDevice device, const VkMemoryGetFdInfoKHR* info, int* fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = device_data(device);
    const VkResult result = d.getMemoryFd(device, info, fd);
    if (result != VK_SUCCESS || *fd < 0 || info->handleType != VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT) return result;
    MemoryData& m = d.memory[info->memory];
    if (!m.exportable) breach("an fd was exported from memory not allocated for export");
    struct stat st;
    if (fstat(*fd, &st) != 0) return result;
    KivExportedMemory truth{};
    truth.allocationSize = m.size;
    truth.dedicated = m.dedicatedBuffer != VK_NULL_HANDLE ? 1 : 0;
    std::memcpy(truth.deviceUuid, d.uuid, sizeof(truth.deviceUuid));
    // Where the bytes lie in the file: from a host mapping of the memory (the
    // application's, or one of the layer's own for the moment).
    void* mapped = m.mapped;
    bool ownMapping = false;
    if (!mapped && d.mapMemory(device, info->memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) ownMapping = true;
    uint64_t offset = 0;
    if (!mapped || !file_offset_of(mapped, uint64_t(st.st_dev), uint64_t(st.st_ino), &offset))
        breach("the exported memory's bytes could not be found in its file");
    if (ownMapping) d.unmapMemory(device, info->memory);
    truth.dataOffset = offset;
    kiv_exported_memory_record(uint64_t(st.st_dev), uint64_t(st.st_ino), &truth);
    return result;
}

// ---- the ownership record of exported buffers (strict_ownership.h)

bool exported(DeviceData& d, VkBuffer buffer) { return d.exportBuffers.count(buffer) != 0; }

VKAPI_ATTR VkResult VKAPI_CALL layer_BeginCommandBuffer(VkCommandBuffer cmd, const VkCommandBufferBeginInfo* info) {
    std::lock_guard<std::mutex> lock(g_mutex);
    strict_ownership::recording_begun(cmd);
    return g_devices[key_of(cmd)].beginCommandBuffer(cmd, info);
}

VKAPI_ATTR void VKAPI_CALL layer_CmdPipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags srcStages,
                                                    VkPipelineStageFlags dstStages, VkDependencyFlags flags,
                                                    uint32_t memoryCount, const VkMemoryBarrier* memory,
                                                    uint32_t bufferCount, const VkBufferMemoryBarrier* buffers,
                                                    uint32_t imageCount, const VkImageMemoryBarrier* images) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = g_devices[key_of(cmd)];
    for (uint32_t i = 0; i < bufferCount; ++i)
        if (exported(d, buffers[i].buffer))
            strict_ownership::barrier(cmd, buffers[i].buffer, buffers[i].srcQueueFamilyIndex,
                                      buffers[i].dstQueueFamilyIndex);
    d.cmdPipelineBarrier(cmd, srcStages, dstStages, flags, memoryCount, memory, bufferCount, buffers, imageCount,
                         images);
}

VKAPI_ATTR void VKAPI_CALL layer_CmdPipelineBarrier2(VkCommandBuffer cmd, const VkDependencyInfo* dependency) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = g_devices[key_of(cmd)];
    for (uint32_t i = 0; dependency && i < dependency->bufferMemoryBarrierCount; ++i) {
        const VkBufferMemoryBarrier2& b = dependency->pBufferMemoryBarriers[i];
        if (exported(d, b.buffer)) strict_ownership::barrier(cmd, b.buffer, b.srcQueueFamilyIndex, b.dstQueueFamilyIndex);
    }
    d.cmdPipelineBarrier2(cmd, dependency);
}

VKAPI_ATTR void VKAPI_CALL layer_CmdCopyBuffer(VkCommandBuffer cmd, VkBuffer src, VkBuffer dst, uint32_t count,
                                               const VkBufferCopy* regions) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = g_devices[key_of(cmd)];
    if (exported(d, src)) strict_ownership::used(cmd, src);
    if (exported(d, dst)) strict_ownership::used(cmd, dst);
    d.cmdCopyBuffer(cmd, src, dst, count, regions);
}

VKAPI_ATTR void VKAPI_CALL layer_CmdCopyBufferToImage(VkCommandBuffer cmd, VkBuffer src, VkImage dst,
                                                      VkImageLayout layout, uint32_t count,
                                                      const VkBufferImageCopy* regions) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = g_devices[key_of(cmd)];
    if (exported(d, src)) strict_ownership::used(cmd, src);
    d.cmdCopyBufferToImage(cmd, src, dst, layout, count, regions);
}

VKAPI_ATTR void VKAPI_CALL layer_CmdCopyImageToBuffer(VkCommandBuffer cmd, VkImage src, VkImageLayout layout,
                                                      VkBuffer dst, uint32_t count, const VkBufferImageCopy* regions) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = g_devices[key_of(cmd)];
    if (exported(d, dst)) strict_ownership::used(cmd, dst);
    d.cmdCopyImageToBuffer(cmd, src, layout, dst, count, regions);
}

VKAPI_ATTR void VKAPI_CALL layer_CmdFillBuffer(VkCommandBuffer cmd, VkBuffer dst, VkDeviceSize offset,
                                               VkDeviceSize size, uint32_t data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = g_devices[key_of(cmd)];
    if (exported(d, dst)) strict_ownership::used(cmd, dst);
    d.cmdFillBuffer(cmd, dst, offset, size, data);
}

VKAPI_ATTR void VKAPI_CALL layer_CmdUpdateBuffer(VkCommandBuffer cmd, VkBuffer dst, VkDeviceSize offset,
                                                 VkDeviceSize size, const void* data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = g_devices[key_of(cmd)];
    if (exported(d, dst)) strict_ownership::used(cmd, dst);
    d.cmdUpdateBuffer(cmd, dst, offset, size, data);
}

// The command buffers' events join their buffers' records in submission order.
// The submission goes on through the failing queue (strict_device_loss.h): one
// it fails ran nothing and records nothing.
VKAPI_ATTR VkResult VKAPI_CALL layer_QueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                                 VkFence fence) {
    const VkResult result = strict_device_loss_queue_submit(queue, count, submits, fence);
    if (result != VK_SUCCESS) return result;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t c = 0; c < submits[i].commandBufferCount; ++c)
            strict_ownership::submitted(submits[i].pCommandBuffers[c]);
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    PFN_vkDestroyDevice destroy = nullptr;
    strict_device_loss_detach(device);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        destroy = device_data(device).destroyDevice;
        g_devices.erase(key_of(device));
    }
    destroy(device, allocator);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_GetDeviceProcAddr(VkDevice device, const char* name);

PFN_vkVoidFunction intercepted_device_function(const char* name) {
#define KIV_LAYER_ENTRY(fn) \
    if (std::strcmp(name, "vk" #fn) == 0) return reinterpret_cast<PFN_vkVoidFunction>(layer_##fn);
    KIV_LAYER_ENTRY(GetDeviceProcAddr)
    KIV_LAYER_ENTRY(DestroyDevice)
    KIV_LAYER_ENTRY(CreateBuffer)
    KIV_LAYER_ENTRY(DestroyBuffer)
    KIV_LAYER_ENTRY(GetBufferMemoryRequirements)
    KIV_LAYER_ENTRY(GetBufferMemoryRequirements2)
    KIV_LAYER_ENTRY(AllocateMemory)
    KIV_LAYER_ENTRY(FreeMemory)
    KIV_LAYER_ENTRY(MapMemory)
    KIV_LAYER_ENTRY(UnmapMemory)
    KIV_LAYER_ENTRY(BindBufferMemory)
    KIV_LAYER_ENTRY(GetMemoryFdKHR)
    KIV_LAYER_ENTRY(BeginCommandBuffer)
    KIV_LAYER_ENTRY(CmdPipelineBarrier)
    KIV_LAYER_ENTRY(CmdPipelineBarrier2)
    KIV_LAYER_ENTRY(CmdCopyBuffer)
    KIV_LAYER_ENTRY(CmdCopyBufferToImage)
    KIV_LAYER_ENTRY(CmdCopyImageToBuffer)
    KIV_LAYER_ENTRY(CmdFillBuffer)
    KIV_LAYER_ENTRY(CmdUpdateBuffer)
    KIV_LAYER_ENTRY(QueueSubmit)
#undef KIV_LAYER_ENTRY
    if (std::strcmp(name, "vkGetBufferMemoryRequirements2KHR") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(layer_GetBufferMemoryRequirements2);
    if (std::strcmp(name, "vkCmdPipelineBarrier2KHR") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(layer_CmdPipelineBarrier2);
    return strict_device_loss_function(name);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_GetDeviceProcAddr(VkDevice device, const char* name) {
    if (PFN_vkVoidFunction own = intercepted_device_function(name)) return own;
    std::lock_guard<std::mutex> lock(g_mutex);
    return device_data(device).next(device, name);
}

// ---- instance entry points

VKAPI_ATTR VkResult VKAPI_CALL layer_CreateInstance(const VkInstanceCreateInfo* info,
                                                    const VkAllocationCallbacks* allocator, VkInstance* instance) {
    auto* chain = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(info->pNext));
    while (chain && !(chain->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO && chain->function == VK_LAYER_LINK_INFO))
        chain = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(chain->pNext));
    if (!chain) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr next = chain->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    chain->u.pLayerInfo = chain->u.pLayerInfo->pNext;
    auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    const VkResult result = create(info, allocator, instance);
    if (result != VK_SUCCESS) return result;
    std::lock_guard<std::mutex> lock(g_mutex);
    InstanceData& data = g_instances[key_of(*instance)];
    data.instance = *instance;
    data.next = next;
    data.destroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(next(*instance, "vkDestroyInstance"));
    data.getProperties2 =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(next(*instance, "vkGetPhysicalDeviceProperties2"));
    data.getExternalBufferProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceExternalBufferProperties>(
        next(*instance, "vkGetPhysicalDeviceExternalBufferProperties"));
    data.getProperties2KHR =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2KHR>(next(*instance, "vkGetPhysicalDeviceProperties2KHR"));
    data.enumeratePhysicalDevices =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(next(*instance, "vkEnumeratePhysicalDevices"));
    return result;
}

// The UUID a physical device reports, from the driver's `uuid`: while devices
// tell themselves apart, every device but the last the driver lists has the
// driver's UUID with its last two bytes XORed with its position + 1.
void present_uuid(VkPhysicalDevice physicalDevice, const InstanceData& instance, uint8_t uuid[VK_UUID_SIZE]) {
    uint32_t count = 0;
    if (!instance.enumeratePhysicalDevices ||
        instance.enumeratePhysicalDevices(instance.instance, &count, nullptr) != VK_SUCCESS)
        return;
    std::vector<VkPhysicalDevice> devices(count);
    if (instance.enumeratePhysicalDevices(instance.instance, &count, devices.data()) != VK_SUCCESS) return;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        if (devices[i] != physicalDevice) continue;
        uuid[VK_UUID_SIZE - 2] ^= uint8_t((i + 1) >> 8);
        uuid[VK_UUID_SIZE - 1] ^= uint8_t(i + 1);
    }
}

// The driver's properties through `get` (the core entry point or its KHR
// alias), with the UUIDs the devices report.
void get_properties2(VkPhysicalDevice physicalDevice, VkPhysicalDeviceProperties2* properties,
                     PFN_vkGetPhysicalDeviceProperties2 InstanceData::*get) {
    InstanceData instance;
    bool distinct = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        instance = g_instances[key_of(physicalDevice)];
        distinct = g_distinctUuids;
    }
    if (!(instance.*get)) return;
    (instance.*get)(physicalDevice, properties);
    if (!distinct) return;
    for (auto* s = static_cast<VkBaseOutStructure*>(properties->pNext); s; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES)
            present_uuid(physicalDevice, instance, reinterpret_cast<VkPhysicalDeviceIDProperties*>(s)->deviceUUID);
        else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES)
            present_uuid(physicalDevice, instance, reinterpret_cast<VkPhysicalDeviceVulkan11Properties*>(s)->deviceUUID);
    }
}

VKAPI_ATTR void VKAPI_CALL layer_GetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice,
                                                              VkPhysicalDeviceProperties2* properties) {
    get_properties2(physicalDevice, properties, &InstanceData::getProperties2);
}

VKAPI_ATTR void VKAPI_CALL layer_GetPhysicalDeviceProperties2KHR(VkPhysicalDevice physicalDevice,
                                                                 VkPhysicalDeviceProperties2* properties) {
    get_properties2(physicalDevice, properties, &InstanceData::getProperties2KHR);
}

// Opaque fds of buffer memory, as a GPU driver answers for them; other handle
// types as the driver below answers.
VKAPI_ATTR void VKAPI_CALL layer_GetPhysicalDeviceExternalBufferProperties(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceExternalBufferInfo* info,
    VkExternalBufferProperties* properties) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const VkExternalMemoryHandleTypeFlags type = info ? info->handleType : 0;
    if (!info || info->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_BUFFER_INFO || info->usage == 0 ||
        type == 0 || (type & (type - 1)) != 0 || !properties ||
        properties->sType != VK_STRUCTURE_TYPE_EXTERNAL_BUFFER_PROPERTIES) {
        breach("vkGetPhysicalDeviceExternalBufferProperties was asked about no usage, not one handle type, or "
               "without its structures");
        return;
    }
    if (type != VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT) {
        g_instances[key_of(physicalDevice)].getExternalBufferProperties(physicalDevice, info, properties);
        return;
    }
    VkExternalMemoryProperties& p = properties->externalMemoryProperties;
    p = VkExternalMemoryProperties{};
    if (g_exportAnswer == kNotExportable) return;
    p.externalMemoryFeatures = VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT | VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT;
    if (g_exportAnswer == kDedicatedOnly) p.externalMemoryFeatures |= VK_EXTERNAL_MEMORY_FEATURE_DEDICATED_ONLY_BIT;
    p.exportFromImportedHandleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    p.compatibleHandleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
}

VKAPI_ATTR void VKAPI_CALL layer_DestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    PFN_vkDestroyInstance destroy = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        destroy = g_instances[key_of(instance)].destroyInstance;
        g_instances.erase(key_of(instance));
    }
    destroy(instance, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* info,
                                                  const VkAllocationCallbacks* allocator, VkDevice* device) {
    auto* chain = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(info->pNext));
    while (chain && !(chain->sType == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO && chain->function == VK_LAYER_LINK_INFO))
        chain = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(chain->pNext));
    if (!chain) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr nextInstance = chain->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr nextDevice = chain->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    chain->u.pLayerInfo = chain->u.pLayerInfo->pNext;
    InstanceData instance;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        instance = g_instances[key_of(physicalDevice)];
    }
    auto create = reinterpret_cast<PFN_vkCreateDevice>(nextInstance(instance.instance, "vkCreateDevice"));
    const VkResult result = create(physicalDevice, info, allocator, device);
    if (result != VK_SUCCESS) return result;

    VkPhysicalDeviceIDProperties id{};
    id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &id;
    // The UUID the application sees, which the strict importers compare with.
    if (instance.getProperties2) layer_GetPhysicalDeviceProperties2(physicalDevice, &properties);

    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceData& d = g_devices[key_of(*device)];
    d.device = *device;
    d.next = nextDevice;
    std::memcpy(d.uuid, id.deviceUUID, sizeof(d.uuid));
#define KIV_LAYER_NEXT(member, name) d.member = reinterpret_cast<decltype(d.member)>(nextDevice(*device, name));
    KIV_LAYER_NEXT(destroyDevice, "vkDestroyDevice")
    KIV_LAYER_NEXT(createBuffer, "vkCreateBuffer")
    KIV_LAYER_NEXT(destroyBuffer, "vkDestroyBuffer")
    KIV_LAYER_NEXT(getRequirements, "vkGetBufferMemoryRequirements")
    KIV_LAYER_NEXT(getRequirements2, "vkGetBufferMemoryRequirements2")
    KIV_LAYER_NEXT(allocateMemory, "vkAllocateMemory")
    KIV_LAYER_NEXT(freeMemory, "vkFreeMemory")
    KIV_LAYER_NEXT(mapMemory, "vkMapMemory")
    KIV_LAYER_NEXT(unmapMemory, "vkUnmapMemory")
    KIV_LAYER_NEXT(bindBufferMemory, "vkBindBufferMemory")
    KIV_LAYER_NEXT(getMemoryFd, "vkGetMemoryFdKHR")
    KIV_LAYER_NEXT(beginCommandBuffer, "vkBeginCommandBuffer")
    KIV_LAYER_NEXT(cmdPipelineBarrier, "vkCmdPipelineBarrier")
    KIV_LAYER_NEXT(cmdPipelineBarrier2, "vkCmdPipelineBarrier2")
    KIV_LAYER_NEXT(cmdCopyBuffer, "vkCmdCopyBuffer")
    KIV_LAYER_NEXT(cmdCopyBufferToImage, "vkCmdCopyBufferToImage")
    KIV_LAYER_NEXT(cmdCopyImageToBuffer, "vkCmdCopyImageToBuffer")
    KIV_LAYER_NEXT(cmdFillBuffer, "vkCmdFillBuffer")
    KIV_LAYER_NEXT(cmdUpdateBuffer, "vkCmdUpdateBuffer")
#undef KIV_LAYER_NEXT
    strict_device_loss_attach(*device, nextDevice);
    return result;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_GetInstanceProcAddr(VkInstance instance, const char* name) {
    if (std::strcmp(name, "vkGetInstanceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(layer_GetInstanceProcAddr);
    if (std::strcmp(name, "vkCreateInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(layer_CreateInstance);
    if (std::strcmp(name, "vkDestroyInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(layer_DestroyInstance);
    if (std::strcmp(name, "vkCreateDevice") == 0) return reinterpret_cast<PFN_vkVoidFunction>(layer_CreateDevice);
    if (std::strcmp(name, "vkGetPhysicalDeviceExternalBufferProperties") == 0 ||
        std::strcmp(name, "vkGetPhysicalDeviceExternalBufferPropertiesKHR") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(layer_GetPhysicalDeviceExternalBufferProperties);
    if (std::strcmp(name, "vkGetPhysicalDeviceProperties2") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(layer_GetPhysicalDeviceProperties2);
    if (std::strcmp(name, "vkGetPhysicalDeviceProperties2KHR") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(layer_GetPhysicalDeviceProperties2KHR);
    if (PFN_vkVoidFunction own = intercepted_device_function(name)) return own;
    if (!instance) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_instances.find(key_of(instance));
    return it == g_instances.end() ? nullptr : it->second.next(instance, name);
}

}  // namespace

LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
    if (!version || version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
    if (version->loaderLayerInterfaceVersion > 2) version->loaderLayerInterfaceVersion = 2;
    version->pfnGetInstanceProcAddr = layer_GetInstanceProcAddr;
    version->pfnGetDeviceProcAddr = layer_GetDeviceProcAddr;
    version->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}

// ---- the tests' controls

// Rounds the requirements of exportable buffers up to `granularity` bytes (0:
// as the driver gives them) and asks for dedicated allocations (0 no, 1
// preferred, 2 required). Clears the breaches.
LAYER_EXPORT void kiv_strict_export_configure(uint64_t granularity, int dedication) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_granularity = granularity;
    g_dedication = dedication;
    g_breaches.clear();
    g_breach_count = 0;
}

LAYER_EXPORT unsigned kiv_strict_export_breach_count() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_breach_count;
}

// The breaches so far, one a line; the text stays valid until the next call.
LAYER_EXPORT const char* kiv_strict_export_breaches() {
    static std::string copy;
    std::lock_guard<std::mutex> lock(g_mutex);
    copy = g_breaches;
    return copy.c_str();
}

// How vkGetPhysicalDeviceExternalBufferProperties answers for opaque fds from
// now on: 0 exportable (what a GPU driver says), 1 exportable only as dedicated
// allocations, 2 not exportable.
LAYER_EXPORT void kiv_strict_export_answer_export(int answer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_exportAnswer = answer;
}

// The ownership record of an exported buffer (strict_ownership.h); valid until
// the next call.
LAYER_EXPORT const char* kiv_strict_export_ownership(uint64_t buffer) {
    static std::string copy;
    std::lock_guard<std::mutex> lock(g_mutex);
    copy = strict_ownership::record(buffer);
    return copy.c_str();
}

// Another API used the buffer's memory now.
LAYER_EXPORT void kiv_strict_export_external_use(uint64_t buffer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    strict_ownership::external_use(buffer);
}

// Whether the physical devices tell themselves apart from now on (1) or report
// the driver's UUIDs as they are (0).
LAYER_EXPORT void kiv_strict_export_distinct_uuids(int on) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_distinctUuids = on != 0;
}

LAYER_EXPORT void kiv_strict_export_ownership_reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    strict_ownership::reset();
}
