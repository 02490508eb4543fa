#pragma once
// The images of the H.264 encoder: its input pictures (encode source) and its
// reconstructed pictures (the DPB). One kind of image serves both where the
// driver offers that combination of usages for the profile; otherwise each
// gets the usage, format, tiling and flags the driver offers for it alone
// (vkGetPhysicalDeviceVideoFormatPropertiesKHR). A plain choice over what the
// queries returned: nothing here touches a device.
#include "core/types.h"
#include "vk_common.h"

struct VideoPictureKind {
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;
    VkImageCreateFlags flags = 0;
    VkImageUsageFlags usage = 0;  // the video usages images of this kind are made with
};

struct VideoPictureFormats {
    bool usable = false;
    bool combined = false;  // one kind of image is both source and DPB picture
    VideoPictureKind source;
    VideoPictureKind dpb;
};

namespace vk_backend {

// The input is the engine's two-plane 4:2:0 format (texture format 61), in the
// first entry offering it (optimal tiling preferred); the DPB takes the entry
// offered for the DPB usage alone (the input's format preferred). `both` is
// what the driver offers for source and DPB usage together, `source` and `dpb`
// what it offers for each alone.
VideoPictureFormats choose_video_picture_formats(const VkVideoFormatPropertiesKHR* both, u32 bothCount,
                                                 const VkVideoFormatPropertiesKHR* source, u32 sourceCount,
                                                 const VkVideoFormatPropertiesKHR* dpb, u32 dpbCount);

}  // namespace vk_backend
