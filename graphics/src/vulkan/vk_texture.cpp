// Textures and render textures (one record layout), with a view of the whole
// image and one view per mip level.
#include "vk_conversions.h"
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_resources.h"

namespace vk_backend {

namespace {

struct TextureSpec {
    u16 dimension = 0;
    u32 width = 0;
    u32 height = 0;
    u32 depth = 0;
    u32 mipCount = 0;
    u8 samples = 0;  // ESampleCount
    u8 unorderedAccess = 0;
    u8 renderTarget = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    float4 clearValue;
    const char* name = nullptr;
    // A reconstructed picture of the video encoder (its DPB), of the kind the
    // device chose for those (vk_video_formats.h); video input pictures are the
    // textures of the two-plane 4:2:0 format.
    bool videoDpb = false;
};

// A video picture: an input of the encoder, or one of its reconstructed pictures.
bool is_video_picture(const TextureSpec& s) { return s.videoDpb || is_video_format(s.format); }

// The usage of a render texture: copied, sampled, drawn into, and written by
// compute shaders when asked (colour formats only).
VkImageUsageFlags render_texture_usage(VkFormat format, u8 unorderedAccess) {
    const bool depthFormat = is_depth_format(format);
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                              VK_IMAGE_USAGE_SAMPLED_BIT;
    usage |= depthFormat ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (!depthFormat && unorderedAccess == 1) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    return usage;
}

// The view type of a whole image. Images with several layers get array views
// (a 2D view may cover one layer only), one-dimensional images 1D views.
VkImageViewType whole_view_type(u16 dimension, u32 layers, bool renderTarget) {
    if (renderTarget) {
        // A render texture's views cover its first layer.
        if (dimension == u16(ETextureDimension::Tex1D) || dimension == u16(ETextureDimension::Tex1DArray))
            return VK_IMAGE_VIEW_TYPE_1D;
        return dimension == u16(ETextureDimension::Tex3D) ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
    }
    switch (ETextureDimension(dimension)) {
    case ETextureDimension::Tex1D:
        return VK_IMAGE_VIEW_TYPE_1D;
    case ETextureDimension::Tex1DArray:
        return VK_IMAGE_VIEW_TYPE_1D_ARRAY;
    case ETextureDimension::Tex2DArray:
        return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case ETextureDimension::Tex3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    case ETextureDimension::TexCube:
        return layers > 6 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
    case ETextureDimension::TexCubeArray:
        return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    default:
        return VK_IMAGE_VIEW_TYPE_2D;
    }
}

u32 mip_levels_for(u32 width, u32 height, u32 depth3d) {
    u32 largest = width > height ? width : height;
    if (depth3d > largest) largest = depth3d;
    u32 levels = 1;
    while (largest > 1) {
        largest >>= 1;
        ++levels;
    }
    return levels;
}

void release_texture(Texture* t) {
    const VkAllocationCallbacks* callbacks = host_allocation_callbacks();
    VkDevice device = t->mDevice->mDevice;
    for (VkImageView view : t->mMipViews)
        if (view) vkDestroyImageView(device, view, callbacks);
    if (t->mSampledView) vkDestroyImageView(device, t->mSampledView, callbacks);
    if (t->mView) vkDestroyImageView(device, t->mView, callbacks);
    if (t->mImage) vkDestroyImage(device, t->mImage, callbacks);
    if (t->mMemory) vkFreeMemory(device, t->mMemory, callbacks);
    allocator_delete(t->mAllocator, t);
}

VkImageView make_view(Device* device, const Texture* t, VkImageViewType type, VkImageAspectFlags aspect, u32 baseMip,
                      u32 mipCount, u32 layers) {
    VkImageViewCreateInfo info = vk_init<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = t->mImage;
    info.viewType = type;
    info.format = t->mFormat;
    info.subresourceRange.aspectMask = aspect;
    info.subresourceRange.baseMipLevel = baseMip;
    info.subresourceRange.levelCount = mipCount;
    info.subresourceRange.baseArrayLayer = 0;
    info.subresourceRange.layerCount = layers;
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(device->mDevice, &info, host_allocation_callbacks(), &view) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return view;
}

// Checks the arguments Vulkan would reject outright; logs and returns false.
bool check_texture_spec(Device* device, const TextureSpec& s) {
    if (s.dimension > u16(ETextureDimension::TexCubeArray)) {
        report_assertion("Vulkan API: Failed to create image!");
        return false;
    }
    const bool is3d = s.dimension == u16(ETextureDimension::Tex3D);
    if (s.width == 0 || s.height == 0 || s.depth == 0 || s.mipCount == 0) {
        report_assertion("Vulkan API: Failed to create image!");
        return false;
    }
    if (!s.renderTarget && is_cube_dimension(s.dimension) && (s.width != s.height || s.depth % 6 != 0)) {
        report_assertion("Vulkan API: Failed to create image!");
        return false;
    }
    if (s.mipCount > kMaxTextureMipViews) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: A texture has at most %u mips; %u were requested.",
                      kMaxTextureMipViews, s.mipCount);
        return false;
    }
    if (s.mipCount > mip_levels_for(s.width, s.height, is3d ? s.depth : 1)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: %u mips are too many for a %ux%u texture.", s.mipCount, s.width,
                      s.height);
        return false;
    }
    if (is_video_picture(s)) {
        // Two-plane 4:2:0 pictures are made for the video encoder alone: they need
        // the device's H.264 profile, and their chroma plane halves both sides.
        if (!(device->mCapabilities & u32(EDeviceFeature::VideoEncode))) {
            report_assertion("Vulkan API: Video textures need a device with H.264 encode.");
            return false;
        }
        if (s.renderTarget || s.dimension != u16(ETextureDimension::Tex2D) || s.depth != 1 || s.mipCount != 1) {
            report_assertion("Vulkan API: A video texture is a 2D texture of one mip and one layer.");
            return false;
        }
        if (s.width % 2 != 0 || s.height % 2 != 0) {
            KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: A video texture has an even width and height; %ux%u was given.",
                          s.width, s.height);
            return false;
        }
    }
    return true;
}

// Asks the device whether it makes such an image (format, usage, extent, mips,
// layers, samples), so that an unsupported request is refused with a message
// rather than handed to the driver.
bool image_supported(Device* device, const VkImageCreateInfo& info) {
    VkPhysicalDeviceImageFormatInfo2 query =
        vk_init<VkPhysicalDeviceImageFormatInfo2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2);
    // Video pictures are asked about for the profile they are made for.
    query.pNext = (info.usage & (VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR))
                      ? &device->mH264Profile.list
                      : nullptr;
    query.format = info.format;
    query.type = info.imageType;
    query.tiling = info.tiling;
    query.usage = info.usage;
    query.flags = info.flags;
    VkImageFormatProperties2 properties = vk_init<VkImageFormatProperties2>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2);
    const VkResult result = vkGetPhysicalDeviceImageFormatProperties2(device->mPhysicalDevice, &query, &properties);
    const VkImageFormatProperties& limits = properties.imageFormatProperties;
    const bool ok = result == VK_SUCCESS && info.extent.width <= limits.maxExtent.width &&
                    info.extent.height <= limits.maxExtent.height && info.extent.depth <= limits.maxExtent.depth &&
                    info.mipLevels <= limits.maxMipLevels && info.arrayLayers <= limits.maxArrayLayers &&
                    (limits.sampleCounts & info.samples) != 0;
    if (!ok)
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: Failed to create image! The device makes no %ux%ux%u image of format %d with %u "
                      "mips, %u layers and this usage.",
                      info.extent.width, info.extent.height, info.extent.depth, i32(info.format), info.mipLevels,
                      info.arrayLayers);
    return ok;
}

Texture* make_texture(Device* device, const TextureSpec& s) {
    if (!check_texture_spec(device, s)) return nullptr;
    Texture* t = allocator_new<Texture>(gfx::allocator());
    if (!t) return nullptr;
    t->mAllocator = gfx::allocator();
    t->mDevice = device;
    t->mWidth = s.width;
    t->mHeight = s.height;
    t->mDepth = s.depth;
    t->mMipCount = s.mipCount;
    t->mFormat = s.format;
    t->mDimension = s.dimension;
    t->mRenderTarget = s.renderTarget;
    t->mSampleCount = s.samples;
    t->mClearValue = s.clearValue;

    const bool depthFormat = is_depth_format(s.format);
    const bool arrayDimension = is_array_dimension(s.dimension);
    const u32 layers = arrayDimension ? s.depth : 1;

    VkImageCreateInfo info = vk_init<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.flags = (!s.renderTarget && is_cube_dimension(s.dimension)) ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    info.imageType = vk_image_type(s.dimension);
    info.format = s.format;
    info.extent = {s.width, s.height, arrayDimension ? 1u : s.depth};
    info.mipLevels = s.mipCount;
    info.arrayLayers = layers;
    info.samples = s.renderTarget ? vk_sample_count(s.samples) : VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // Video pictures: encoder input and reconstructed pictures of the device's
    // profile, written on the graphics queue and read on the video-encode queue,
    // made as the device offers them: one kind for both, or each its own
    // (format, tiling, flags and the video usage the format query gave).
    const bool video = is_video_picture(s);
    const u32 families[2] = {device->mGraphicsFamily, device->mVideoFamily};
    if (video) {
        const VideoPictureFormats& pictures = device->mVideoPictures;
        const VideoPictureKind& kind = s.videoDpb ? pictures.dpb : pictures.source;
        info.pNext = &device->mH264Profile.list;
        info.format = kind.format;
        info.tiling = kind.tiling;
        info.flags |= kind.flags;
        info.usage = kind.usage;
        // Input pictures are filled by copies; reconstructed pictures of their
        // own kind are only ever the encoder's.
        if (!s.videoDpb || pictures.combined) info.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        if (s.unorderedAccess == 1) report_assertion("VulkanAPI: Video texture do not support the UAV flag.");
    } else if (s.renderTarget) {
        info.usage = render_texture_usage(s.format, s.unorderedAccess);
    } else if (s.unorderedAccess == 1) {
        info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    }
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (video && device->mVideoQueueCount > 0 && device->mGraphicsQueueCount > 0 &&
        device->mVideoFamily != device->mGraphicsFamily) {
        // Used by both queues without ownership transfers.
        info.sharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = families;
    }
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!image_supported(device, info)) {
        release_texture(t);
        return nullptr;
    }
    const VkAllocationCallbacks* callbacks = host_allocation_callbacks();
    if (!vk_check(vkCreateImage(device->mDevice, &info, callbacks, &t->mImage), "Vulkan API: Failed to create image!")) {
        t->mImage = VK_NULL_HANDLE;
        release_texture(t);
        return nullptr;
    }

    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device->mDevice, t->mImage, &requirements);
    VkMemoryAllocateInfo alloc = vk_init<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex =
        find_memory_type(device->mPhysicalDevice, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!memory_type_fits(device->mPhysicalDevice, alloc.memoryTypeIndex, requirements.size) ||
        vkAllocateMemory(device->mDevice, &alloc, callbacks, &t->mMemory) != VK_SUCCESS) {
        report_assertion("Vulkan API: Failed to allocate image memory!");
        t->mMemory = VK_NULL_HANDLE;
        release_texture(t);
        return nullptr;
    }
    t->mMemorySize = requirements.size;
    // Memory the driver cannot map cannot receive the image's texels.
    if (!map_host_visible_memory(device, t->mMemory, alloc.memoryTypeIndex, nullptr)) {
        report_assertion("Vulkan API: Failed to map image memory.");
        release_texture(t);
        return nullptr;
    }
    if (!vk_check(vkBindImageMemory(device->mDevice, t->mImage, t->mMemory, 0), "Vulkan API: Failed to bind image memory!")) {
        release_texture(t);
        return nullptr;
    }

    // A depth image has no colour aspect to view: a render texture's view takes
    // depth and stencil (it is attached), a texture's the depth it is sampled by.
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    if (depthFormat) {
        aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
        if (s.renderTarget && has_stencil_aspect(s.format)) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
    }
    // A render texture's whole-image view always covers one layer.
    const u32 viewLayers = s.renderTarget ? 1u : layers;
    const VkImageViewType viewType = whole_view_type(s.dimension, viewLayers, s.renderTarget != 0);
    t->mView = make_view(device, t, viewType, aspect, 0, s.mipCount, viewLayers);
    if (!t->mView) {
        report_assertion(s.renderTarget ? "Failed to create image view!" : "Vulkan API: Failed to create image view!");
        release_texture(t);
        return nullptr;
    }
    if (aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
        t->mSampledView = make_view(device, t, viewType, VK_IMAGE_ASPECT_DEPTH_BIT, 0, s.mipCount, viewLayers);
        if (!t->mSampledView) {
            report_assertion("Failed to create image view!");
            release_texture(t);
            return nullptr;
        }
    }
    if (!(s.renderTarget && depthFormat)) {
        for (u32 mip = 0; mip < s.mipCount; ++mip) {
            t->mMipViews[mip] = make_view(device, t, viewType, aspect, mip, 1, viewLayers);
            if (!t->mMipViews[mip]) {
                report_assertion("Vulkan API: Failed to create mip image view!");
                release_texture(t);
                return nullptr;
            }
        }
    }

    device->mTextureCount.fetch_add(1);
    device->mTextureBytes.fetch_add(t->mMemorySize);
    if (s.name && s.name[0]) {
        VkDebugUtilsObjectNameInfoEXT nameInfo = vk_init<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
        nameInfo.objectType = VK_OBJECT_TYPE_IMAGE;
        nameInfo.objectHandle = u64(t->mImage);
        nameInfo.pObjectName = s.name;
        device->mDebugUtils.setObjectName(device->mDevice, &nameInfo);
    }
    return t;
}

}  // namespace

Texture* create_texture(Device* device, ETextureDimension dimension, u32 width, u32 height, u32 depth, u32 mipCount,
                        u8 unorderedAccess, ETextureFormat format, const float4* clearValue, const char* name) {
    TextureSpec s;
    s.dimension = u16(dimension);
    s.width = width;
    s.height = height;
    s.depth = depth;
    s.mipCount = mipCount;
    s.unorderedAccess = unorderedAccess;
    s.format = to_vk_format(u32(format));
    if (clearValue) s.clearValue = *clearValue;
    s.name = name;
    return make_texture(device, s);
}

RenderTexture* create_render_texture(Device* device, ETextureDimension dimension, u32 width, u32 height, u32 depth,
                                     u32 mipCount, ESampleCount samples, u8 unorderedAccess, ETextureFormat format,
                                     const float4* clearValue, const char* name) {
    TextureSpec s;
    s.dimension = u16(dimension);
    s.width = width;
    s.height = height;
    s.depth = depth;
    s.mipCount = mipCount;
    s.samples = u8(samples);
    s.unorderedAccess = unorderedAccess;
    s.renderTarget = 1;
    s.format = to_vk_format(u32(format));
    if (clearValue) s.clearValue = *clearValue;
    s.name = name;
    if (is_depth_format(s.format) && s.mipCount > 1) {
        KIV_LOG_WARNING(kVulkanApiTag,
                        "A render texture creation was requested with %u mips. The mip count is forced to 1.",
                        s.mipCount);
        s.mipCount = 1;
    }
    return make_texture(device, s);
}

u32 render_texture_sample_counts(Device* device, ETextureFormat format, u8 unorderedAccess) {
    if (!device || device->mPhysicalDevice == VK_NULL_HANDLE) return VK_SAMPLE_COUNT_1_BIT;
    VkPhysicalDeviceImageFormatInfo2 query =
        vk_init<VkPhysicalDeviceImageFormatInfo2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2);
    query.format = to_vk_format(u32(format));
    query.type = VK_IMAGE_TYPE_2D;
    query.tiling = VK_IMAGE_TILING_OPTIMAL;
    query.usage = render_texture_usage(query.format, unorderedAccess);
    VkImageFormatProperties2 properties = vk_init<VkImageFormatProperties2>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2);
    if (vkGetPhysicalDeviceImageFormatProperties2(device->mPhysicalDevice, &query, &properties) != VK_SUCCESS)
        return 0;
    return properties.imageFormatProperties.sampleCounts;
}

Texture* create_video_dpb_texture(Device* device, u32 width, u32 height, const char* name) {
    if (!device || !device->mVideoPictures.usable) {
        report_assertion("Vulkan API: Video textures need a device with H.264 encode.");
        return nullptr;
    }
    TextureSpec s;
    s.dimension = u16(ETextureDimension::Tex2D);
    s.width = width;
    s.height = height;
    s.depth = 1;
    s.mipCount = 1;
    s.format = device->mVideoPictures.dpb.format;
    s.name = name;
    s.videoDpb = true;
    return make_texture(device, s);
}

void destroy_texture(Texture* texture) {
    if (!texture) return;
    texture->mDevice->mTextureCount.fetch_sub(1);
    texture->mDevice->mTextureBytes.fetch_sub(texture->mMemorySize);
    release_texture(texture);
}

void destroy_render_texture(RenderTexture* texture) { destroy_texture(texture); }

void texture_get_size(Texture* texture, u32* width, u32* height, u32* depth) {
    if (width) *width = texture->mWidth;
    if (height) *height = texture->mHeight;
    if (depth) *depth = texture->mDepth;
}

void render_texture_get_size(RenderTexture* texture, u32* width, u32* height, u32* depth) {
    texture_get_size(texture, width, height, depth);
}

}  // namespace vk_backend
