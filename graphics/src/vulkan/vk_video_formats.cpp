// The choice of the H.264 encoder's image kinds.
#include "vk_video_formats.h"

namespace vk_backend {

namespace {

constexpr VkFormat kInputFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;

// The entry of this format, optimal tiling first; null when there is none.
const VkVideoFormatPropertiesKHR* find(const VkVideoFormatPropertiesKHR* entries, u32 count, VkFormat format) {
    const VkVideoFormatPropertiesKHR* found = nullptr;
    for (u32 i = 0; i < count; ++i) {
        if (entries[i].format != format) continue;
        if (entries[i].imageTiling == VK_IMAGE_TILING_OPTIMAL) return &entries[i];
        if (!found) found = &entries[i];
    }
    return found;
}

VideoPictureKind kind_of(const VkVideoFormatPropertiesKHR& entry, VkImageUsageFlags usage) {
    VideoPictureKind k;
    k.format = entry.format;
    k.tiling = entry.imageTiling;
    k.flags = entry.imageCreateFlags;
    k.usage = usage;
    return k;
}

}  // namespace

VideoPictureFormats choose_video_picture_formats(const VkVideoFormatPropertiesKHR* both, u32 bothCount,
                                                 const VkVideoFormatPropertiesKHR* source, u32 sourceCount,
                                                 const VkVideoFormatPropertiesKHR* dpb, u32 dpbCount) {
    VideoPictureFormats f;
    constexpr VkImageUsageFlags kSource = VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR;
    constexpr VkImageUsageFlags kDpb = VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;
    if (const VkVideoFormatPropertiesKHR* entry = find(both, bothCount, kInputFormat)) {
        f.usable = true;
        f.combined = true;
        f.source = f.dpb = kind_of(*entry, kSource | kDpb);
        return f;
    }
    const VkVideoFormatPropertiesKHR* input = find(source, sourceCount, kInputFormat);
    const VkVideoFormatPropertiesKHR* reference = find(dpb, dpbCount, kInputFormat);
    if (!reference && dpbCount > 0) reference = &dpb[0];
    if (!input || !reference) return f;
    f.usable = true;
    f.source = kind_of(*input, kSource);
    f.dpb = kind_of(*reference, kDpb);
    return f;
}

}  // namespace vk_backend
