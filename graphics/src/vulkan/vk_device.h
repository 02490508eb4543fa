#pragma once
// The Vulkan device record, its command queues and the device operations
// (instance, physical-device choice, extension groups, feature chain, queues,
// entry points of device extensions, validation messenger, live-object counters).
#include <atomic>

#include "core/allocator.h"
#include "core/string.h"
#include "core/vector.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "vk_common.h"
#include "vk_video_formats.h"

// Frames in flight: the semaphores of each queue come in rings of three.
constexpr u32 kFramesInFlight = 3;
// Queues taken from one family at most.
constexpr u32 kMaxQueuesPerFamily = 4;

// One Vulkan queue of a Device with the synchronisation of the engine's frame
// model. Its storage belongs to the Device.
struct CommandQueue {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkQueue mQueue = VK_NULL_HANDLE;
    VkFence mFence = VK_NULL_HANDLE;  // signalled by every submission, reset by the wait
    VkSemaphore mImageSemaphores[kFramesInFlight] = {};   // signalled by swap-chain acquisition
    VkSemaphore mRenderSemaphores[kFramesInFlight] = {};  // signalled by a presenting submission
    u32 mFrameIndex = 0;
    u32 mImageIndex = 0;
    // A submission has signalled (or will signal) the fence and no wait has
    // consumed it yet.
    bool mSubmitted = false;
    // A wait could not reset the fence: the next submission resets it first.
    bool mFenceSignalled = false;
};

struct ExtendedDynamicStateFunctions {
    PFN_vkCmdSetPrimitiveTopologyEXT setPrimitiveTopology = nullptr;
    PFN_vkCmdSetPolygonModeEXT setPolygonMode = nullptr;
    PFN_vkCmdSetRasterizationSamplesEXT setRasterizationSamples = nullptr;
};

struct RayTracingFunctions {
    PFN_vkCreateAccelerationStructureKHR createAccelerationStructure = nullptr;
    PFN_vkDestroyAccelerationStructureKHR destroyAccelerationStructure = nullptr;
    PFN_vkGetAccelerationStructureBuildSizesKHR getAccelerationStructureBuildSizes = nullptr;
    PFN_vkGetAccelerationStructureDeviceAddressKHR getAccelerationStructureDeviceAddress = nullptr;
    PFN_vkCmdBuildAccelerationStructuresKHR cmdBuildAccelerationStructures = nullptr;
    PFN_vkCreateRayTracingPipelinesKHR createRayTracingPipelines = nullptr;
    PFN_vkCmdTraceRaysKHR cmdTraceRays = nullptr;
    PFN_vkGetRayTracingShaderGroupHandlesKHR getRayTracingShaderGroupHandles = nullptr;
};

struct RayTracingProperties {
    u32 shaderGroupBaseAlignment = 0;
    u32 shaderGroupHandleSize = 0;
    u32 shaderGroupHandleAlignment = 0;
    u32 shaderGroupHandleSizeAligned = 0;  // handle size rounded up to the handle alignment
};

struct DebugUtilsFunctions {
    PFN_vkCreateDebugUtilsMessengerEXT createMessenger = nullptr;
    PFN_vkDestroyDebugUtilsMessengerEXT destroyMessenger = nullptr;
    PFN_vkCmdBeginDebugUtilsLabelEXT cmdBeginLabel = nullptr;
    PFN_vkCmdEndDebugUtilsLabelEXT cmdEndLabel = nullptr;
    PFN_vkSetDebugUtilsObjectNameEXT setObjectName = nullptr;
};

struct VideoFunctions {
    PFN_vkGetPhysicalDeviceVideoFormatPropertiesKHR getPhysicalDeviceVideoFormatProperties = nullptr;
    PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR getPhysicalDeviceVideoCapabilities = nullptr;
    PFN_vkCreateVideoSessionKHR createVideoSession = nullptr;
    PFN_vkDestroyVideoSessionKHR destroyVideoSession = nullptr;
    PFN_vkCreateVideoSessionParametersKHR createVideoSessionParameters = nullptr;
    PFN_vkDestroyVideoSessionParametersKHR destroyVideoSessionParameters = nullptr;
    PFN_vkUpdateVideoSessionParametersKHR updateVideoSessionParameters = nullptr;
    PFN_vkGetVideoSessionMemoryRequirementsKHR getVideoSessionMemoryRequirements = nullptr;
    PFN_vkBindVideoSessionMemoryKHR bindVideoSessionMemory = nullptr;
    PFN_vkCmdBeginVideoCodingKHR cmdBeginVideoCoding = nullptr;
    PFN_vkCmdControlVideoCodingKHR cmdControlVideoCoding = nullptr;
    PFN_vkCmdEncodeVideoKHR cmdEncodeVideo = nullptr;
    PFN_vkCmdEndVideoCodingKHR cmdEndVideoCoding = nullptr;
    PFN_vkGetEncodedVideoSessionParametersKHR getEncodedVideoSessionParameters = nullptr;
    // Core, and loaded with or without video: the read of the encode feedback query.
    PFN_vkGetQueryPoolResults getQueryPoolResults = nullptr;
};

// The device's one video profile: H.264 Main, 4:2:0, 8 bit. The list points at the
// profile and the profile at the H.264 profile, so the record must not move once
// filled (it lives inside the Device, which never moves).
struct H264ProfileChain {
    VkVideoEncodeH264ProfileInfoKHR h264{};
    VkVideoProfileInfoKHR profile{};
    VkVideoProfileListInfoKHR list{};
};

// What the capability query reports for the profile, as far as the encoder
// depends on it.
struct VideoEncodeLimits {
    VkVideoCapabilityFlagsKHR flags = 0;
    u64 bitstreamSizeAlignment = 1;  // the encode's bitstream range is a multiple of it
    u32 minExtent[2] = {0, 0};
    u32 maxDpbSlots = 0;
    u32 maxActiveReferencePictures = 0;
    VkVideoEncodeRateControlModeFlagsKHR rateControlModes = 0;
    u64 maxBitrate = 0;
    VkVideoEncodeFeedbackFlagsKHR feedbackFlags = 0;
    // The highest H.264 level the device encodes (INVALID: not reported).
    StdVideoH264LevelIdc maxLevel = STD_VIDEO_H264_LEVEL_IDC_INVALID;
    // The rate controller wants the frames left in the GOP with each coding
    // scope that carries rate control (VkVideoEncodeH264GopRemainingFrameInfoKHR).
    bool requiresGopRemainingFrames = false;
    bool prefersGopRemainingFrames = false;
};

struct Device {
    explicit Device(Allocator* allocator)
        : mAllocator(allocator), mName(allocator), mGraphicsQueues(allocator), mVideoQueues(allocator) {}

    Allocator* mAllocator = nullptr;
    VkInstance mInstance = VK_NULL_HANDLE;
    VkPhysicalDevice mPhysicalDevice = VK_NULL_HANDLE;
    VkDevice mDevice = VK_NULL_HANDLE;
    String mName;
    EGPUVendor mVendor = EGPUVendor(4);  // unknown until the physical device is read

    u32 mGraphicsFamily = 0xFFFFFFFFu;
    u32 mGraphicsQueueCount = 0;
    Vector<CommandQueue> mGraphicsQueues;
    u32 mVideoFamily = 0xFFFFFFFFu;
    u32 mVideoQueueCount = 0;
    Vector<CommandQueue> mVideoQueues;

    float mTimestampPeriod = 0.0f;  // nanoseconds per timestamp tick
    bool mWindowSystemAvailable = true;
    // What ended the device's use (a loss, a refused submission): nothing is
    // submitted or waited for any more (graphics/device_failure.h).
    EQueueResult mFailure = EQueueResult::Success;
    bool failed() const { return mFailure != EQueueResult::Success; }
    bool mAddressBindingReport = false;  // the address-binding-report group is enabled
    u32 mCapabilities = 0;               // EDeviceFeature bits
    u32 mArrayDescriptors = 512;         // descriptors of every array binding (array_descriptor_capacity;
                                         // kDefaultArrayDescriptors until the device is made)
    bool mKeepsProcessHeap = false;      // counted by keep_process_heap (vk_process_heap.h)

    ExtendedDynamicStateFunctions mDynamicState;
    RayTracingProperties mRayTracingProperties;
    RayTracingFunctions mRayTracing;
    // Exports a memory allocation as an opaque file descriptor (the platform's form
    // of the shared memory handle).
    PFN_vkGetMemoryFdKHR mGetMemoryHandle = nullptr;
    bool mMemoryBudget = false;  // VK_EXT_memory_budget is offered: heap usage can be read
    // Sampler features enabled where the device has them.
    bool mSamplerMirrorOnce = false;     // samplerMirrorClampToEdge
    bool mCustomBorderColors = false;    // custom border colours without a format
    u32 mMaxCustomBorderColorSamplers = 0;
    std::atomic<u32> mCustomBorderColorSamplers{0};  // live samplers with a custom border colour
    DebugUtilsFunctions mDebugUtils;
    VkDebugUtilsMessengerEXT mDebugMessenger = VK_NULL_HANDLE;

    VideoFunctions mVideo;
    H264ProfileChain mH264Profile;
    VkExtensionProperties mVideoHeaderVersion{};
    u32 mVideoMaxExtent[2] = {0, 0};
    VkFormat mVideoPictureFormat = VK_FORMAT_UNDEFINED;  // the encoder's input format
    VideoPictureFormats mVideoPictures;                   // its input and reconstructed pictures
    VideoEncodeLimits mVideoLimits;

    // Live objects, changed by the create and destroy operations of the resources
    // and pipelines; checked when the device is destroyed.
    std::atomic<u64> mBufferBytes{0};
    std::atomic<u64> mTextureBytes{0};
    std::atomic<u32> mTextureCount{0};
    std::atomic<u32> mBufferCount{0};
    std::atomic<u32> mComputeShaderCount{0};
    std::atomic<u32> mGraphicsPipelineCount{0};
    std::atomic<u32> mRTPipelineCount{0};
    std::atomic<u32> mSamplerCount{0};
    std::atomic<u32> mAccelerationStructureCount{0};
};

namespace vk_backend {

// Slots 0 to 10 of the function table.
void request_validation_layer();
bool validation_layer_requested();
Device* create_device(EDeviceSelection kind, u32 value);
// The device on the physical device whose UUID (VkPhysicalDeviceIDProperties::
// deviceUUID) is `uuid`, among the first kMaxPhysicalDevices; null when there is
// none, with no line of its own.
Device* create_device_with_uuid(const u8 uuid[16]);
// Both of the above: with a UUID the selection is not looked at.
Device* create_device_on(EDeviceSelection kind, u32 value, const u8* uuid);
// A physical device's UUID; false when it reports none (all zero).
bool physical_device_uuid(VkPhysicalDevice physicalDevice, u8 out[16]);
// Descriptors of each array binding of the pipelines made on the device: what
// its per-stage and per-set limits leave room for next to a pipeline's other
// bindings (three texture arrays, one sampler array), at most
// kMaxArrayDescriptors (vk_pipelines.h).
u32 array_descriptor_capacity(VkPhysicalDevice physicalDevice);
void destroy_device(Device* device);
EGPUVendor device_get_vendor(Device* device);
const char* device_name(Device* device);
void* device_native_handle(Device* device);
u32 device_get_queue_family_index(Device* device, EQueueType type);
bool device_has_feature(Device* device, u32 features);
u64 device_get_memory_size(Device* device);
u64 device_get_memory_buffers(Device* device);
u64 device_get_memory_textures(Device* device);

// Queue records, set up and torn down with the device.
void init_command_queue(Device* device, CommandQueue* queue, u32 family, u32 index);
void destroy_command_queue(CommandQueue* queue);
// Slot 20: the queue of a type at an index, or null.
CommandQueue* queue_request(Device* device, EQueueType type, u32 index);

// The video-encode queue family: the last family whose queues encode video and
// whose codec operations (VkQueueFamilyVideoPropertiesKHR, read through `query`)
// include H.264 encode. Video family and queue count are reset first; the count
// stays 0 when no family qualifies.
void find_video_encode_family(Device* device, PFN_vkGetPhysicalDeviceQueueFamilyProperties2 query);
// Fills the device's H.264 profile, then reads the encode capabilities and
// picture formats of that profile through the device's video entry points. Where they are missing, a query fails or the answer leaves
// nothing the encoder can use, encoding is off: VideoEncode is cleared, the
// limits are emptied and the entry points replaced by ones that do nothing. A
// failed capability query is reported once, as the reason.
void probe_video_encode(Device* device);

// Physical-device choice by memory, for the Best selection: the device of the
// highest type score whose DEVICE_LOCAL heap is the largest; -1 when none has one.
struct PhysicalDeviceSummary {
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    u32 heapCount = 0;
    VkMemoryHeap heaps[VK_MAX_MEMORY_HEAPS] = {};
};
u32 device_type_score(VkPhysicalDeviceType type);
i32 pick_best_physical_device(const PhysicalDeviceSummary* devices, u32 count);

}  // namespace vk_backend
