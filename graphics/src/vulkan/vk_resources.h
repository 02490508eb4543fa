#pragma once
// GPU resources of the Vulkan backend: graphics and constant buffers, textures
// and render textures with their mip views, samplers, acceleration structures
// and timestamp queries. Every record comes from the graphics allocator, keeps
// it and goes back to it; every creation and destruction updates the Device's
// live counters. A creation that fails in Vulkan logs its message, destroys
// what it had made and returns null.
#include "core/allocator.h"
#include "core/math/vector_types.h"
#include "core/vector.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "graphics/sampler_desc.h"
#include "graphics/texture_format.h"
#include "vk_common.h"

// Mip views a texture has room for.
constexpr u32 kMaxTextureMipViews = 16;
// Host-visible copies of a Staged constant buffer.
constexpr u32 kConstantBufferCopies = 3;

struct GraphicsBuffer {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkBuffer mBuffer = VK_NULL_HANDLE;
    VkDeviceMemory mMemory = VK_NULL_HANDLE;  // the buffer's own allocation, bound at offset 0
    u64 mSize = 0;                            // as allocated (with the binding-table growth)
    u32 mStride = 0;
    u32 mType = 0;   // EGraphicsBufferType
    u32 mFlags = 0;  // EGraphicsBufferFlags
    // Exportable buffers in host-visible memory stay mapped for their whole
    // life: this is the memory another API sees through the exported handle.
    void* mPersistentMap = nullptr;
    // The memory object behind the buffer: its size (what an importer of the
    // exported handle is told), and whether it is a dedicated allocation of
    // this buffer. The buffer's bytes begin at offset 0 of it.
    u64 mAllocationSize = 0;
    bool mDedicated = false;
    // The memory was allocated exportable (the buffer may be shared with other
    // APIs and take part in ownership transfers with them).
    bool mExported = false;
};

struct ConstantBuffer {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    u32 mType = 0;  // EConstantBufferType
    GraphicsBuffer* mCopies[kConstantBufferCopies] = {};  // host-visible copies (Staged only)
    GraphicsBuffer* mBuffer = nullptr;                   // the uniform buffer shaders read
    u32 mSize = 0;                                       // as requested
    u32 mCurrentCopy = 0;
};

// Textures and render textures share this record.
struct Texture {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkImage mImage = VK_NULL_HANDLE;
    VkImageView mView = VK_NULL_HANDLE;  // the whole image
    VkImageView mMipViews[kMaxTextureMipViews] = {};
    // Depth-stencil render textures only: the depth aspect alone, the view that
    // shaders read (a sampled view may not hold both aspects).
    VkImageView mSampledView = VK_NULL_HANDLE;
    VkDeviceMemory mMemory = VK_NULL_HANDLE;
    u64 mMemorySize = 0;
    u32 mLayout = VK_IMAGE_LAYOUT_UNDEFINED;  // tracked by the layout transitions
    // 1 once a rendering pass attached the image, until a barrier that names it:
    // the next pass that attaches it in the same layout needs one first.
    u8 mAttachmentWritten = 0;
    u32 mWidth = 0;
    u32 mHeight = 0;
    u32 mDepth = 0;  // the depth argument: layers for the array dimensions
    u32 mMipCount = 0;
    VkFormat mFormat = VK_FORMAT_UNDEFINED;
    u16 mDimension = 0;    // ETextureDimension
    u8 mRenderTarget = 0;  // 1 for render textures
    u8 mSampleCount = 0;   // ESampleCount
    float4 mClearValue = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct Sampler {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkSampler mSampler = VK_NULL_HANDLE;
    u8 mCustomBorderColor = 0;  // counts against the device's custom-border-colour samplers
};

struct BLAS {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    GraphicsBuffer* mBvh = nullptr;  // "BLAS BVH"
    VkAccelerationStructureKHR mHandle = VK_NULL_HANDLE;
    VkAccelerationStructureGeometryKHR mGeometry{};
    VkAccelerationStructureBuildRangeInfoKHR mRange{};
    VkAccelerationStructureBuildGeometryInfoKHR mBuildInfo{};  // points at mGeometry
    GraphicsBuffer* mScratch = nullptr;  // "Scratch Buffer"
    GraphicsBuffer* mVertices = nullptr;
    GraphicsBuffer* mIndices = nullptr;
};

struct TLAS {
    explicit TLAS(Allocator* allocator) : mAllocator(allocator), mInstances(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    Vector<VkAccelerationStructureInstanceKHR> mInstances;  // one per capacity slot
    GraphicsBuffer* mInstanceUpload = nullptr;              // "Instance Buffer Upload"
    u8 mInstancesDirty = 0;                                 // uploaded, not yet copied by a build
    GraphicsBuffer* mInstanceBuffer = nullptr;              // "Instance Buffer RT"
    GraphicsBuffer* mTlasBuffer = nullptr;                  // "TLAS"
    VkAccelerationStructureKHR mHandle = VK_NULL_HANDLE;
    VkAccelerationStructureGeometryKHR mGeometry{};
    VkAccelerationStructureBuildRangeInfoKHR mRange{};
    VkAccelerationStructureBuildGeometryInfoKHR mBuildInfo{};  // points at mGeometry
    GraphicsBuffer* mScratch = nullptr;                        // "TLAS Scratch Buffer"
};

struct Query {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkQueryPool mPool = VK_NULL_HANDLE;  // two timestamps: begin, end
    u8 mWritten = 0;
};

namespace vk_backend {

// Buffers.
GraphicsBuffer* create_graphics_buffer(Device* device, u64 size, u32 stride, EGraphicsBufferType type, u32 flags,
                                       const char* name);
void destroy_graphics_buffer(GraphicsBuffer* buffer);
// Copies size bytes to [offset, offset + size); refused (logged) when the range
// leaves the buffer or the memory cannot be mapped.
void graphics_buffer_upload(GraphicsBuffer* buffer, const void* data, u64 size, u64 offset);
void* graphics_buffer_map(GraphicsBuffer* buffer);
void graphics_buffer_unmap(GraphicsBuffer* buffer);
// A new file descriptor of an Exportable buffer's memory (opaque fd). The
// caller owns it: it passes it on or closes it. kInvalidSharedHandle on failure.
SharedHandle graphics_buffer_shared_handle(GraphicsBuffer* buffer);
u64 buffer_device_address(GraphicsBuffer* buffer);
// The descriptor range of a storage-buffer binding at offset: the rest of the
// buffer, cut to the device's maxStorageBufferRange (with a warning) when larger.
u64 storage_buffer_descriptor_range(const GraphicsBuffer* buffer, u64 offset);
// The bytes a storage binding of `bytes` may reach on the device: `bytes`
// itself when within the range every device has, else the device's
// maxStorageBufferRange (as a test may have lowered it).
u64 storage_buffer_range(VkPhysicalDevice physicalDevice, u64 bytes);
// The largest buffer the device creates (maxBufferSize, Vulkan 1.3); no bound
// for a device of an earlier version, which does not report one.
u64 max_buffer_size(VkPhysicalDevice physicalDevice);

// Constant buffers.
ConstantBuffer* create_constant_buffer(Device* device, u32 size, EConstantBufferType type);
void destroy_constant_buffer(ConstantBuffer* buffer);
// Writes [0, size) of the current copy; refused (logged) for a buffer the CPU
// may not write and for a size beyond the buffer.
void cbuffer_set_data(ConstantBuffer* buffer, const void* data, u32 size);

// Textures.
Texture* create_texture(Device* device, ETextureDimension dimension, u32 width, u32 height, u32 depth, u32 mipCount,
                        u8 unorderedAccess, ETextureFormat format, const float4* clearValue, const char* name);
RenderTexture* create_render_texture(Device* device, ETextureDimension dimension, u32 width, u32 height, u32 depth,
                                     u32 mipCount, ESampleCount samples, u8 unorderedAccess, ETextureFormat format,
                                     const float4* clearValue, const char* name);
// The sample counts (VkSampleCountFlags) of the 2D render textures of a format
// that create_render_texture makes; 1 without a device, 0 for a format the
// device does not draw into.
u32 render_texture_sample_counts(Device* device, ETextureFormat format, u8 unorderedAccess);
// A reconstructed picture of the video encoder (its DPB), of the kind the device
// offers for those: the input pictures' kind, or one of its own where the
// device does not offer one image for both usages.
Texture* create_video_dpb_texture(Device* device, u32 width, u32 height, const char* name);
void destroy_texture(Texture* texture);
void destroy_render_texture(RenderTexture* texture);
void texture_get_size(Texture* texture, u32* width, u32* height, u32* depth);
void render_texture_get_size(RenderTexture* texture, u32* width, u32* height, u32* depth);

// Samplers.
Sampler* create_sampler(Device* device, const SamplerDesc* desc);
void destroy_sampler(Sampler* sampler);

// Acceleration structures.
BLAS* create_blas(Device* device, GraphicsBuffer* vertices, u32 vertexCount, u32 firstVertex, GraphicsBuffer* indices,
                  u32 triangleCount, u32 primitiveOffset, u32 vertexStride);
void destroy_blas(BLAS* blas);
u64 blas_device_address(BLAS* blas);
TLAS* create_tlas(Device* device, u32 capacity);
void destroy_tlas(TLAS* tlas);
u64 tlas_instance_set_blas(TLAS* tlas, u32 index, BLAS* blas);
void tlas_instance_set_transform(TLAS* tlas, u32 index, const float4x4* transform);
void tlas_upload_instances(TLAS* tlas);
GraphicsBuffer* tlas_get_instance_buffer(TLAS* tlas);

// Queries.
Query* create_query(Device* device);
void destroy_query(Query* query);
void query_read_timestamps(Query* query, u64* begin, u64* end, u64* durationMicroseconds);

// Support.
// The first memory type allowed by typeBits with all required flags, else the
// first allowed one; 0xFFFFFFFF (logged) when none is allowed.
u32 find_memory_type(VkPhysicalDevice physicalDevice, u32 typeBits, VkMemoryPropertyFlags required);
// True when an allocation of size bytes can come from the memory type: the
// type exists and its heap is at least that large (a larger request is
// refused here instead of being handed to the driver).
bool memory_type_fits(VkPhysicalDevice physicalDevice, u32 typeIndex, u64 size);
// Whether new memory of a type is memory the device can use: memory the host
// sees is mapped whole (and stays mapped at *persistent when that is given,
// else is unmapped at once). Memory that cannot be mapped, where the process
// has no address space left, is no memory whether the caller or the driver
// writes it through a mapping: lavapipe maps device memory when it allocates
// it, and its queue thread copies into a buffer or an image through that
// mapping even when it failed. Memory the host does not see needs nothing.
bool map_host_visible_memory(Device* device, VkDeviceMemory memory, u32 typeIndex, void** persistent);
// The overlay's result check: logs "Error: VkResult = %d" for a non-zero result.
void vk_check_result(VkResult result);

}  // namespace vk_backend
