// Validation messages that are not about the engine's use of Vulkan.
//
// Every entry names one message id of the Khronos validation layer and why it is
// dropped. Only two reasons are admitted: the installed layer is older than the
// API or extensions the engine uses (Debian 12 ships layer 1.3.239 next to a
// Vulkan 1.4 driver), or the driver has a limitation that the engine cannot avoid.
// Never add an id here to hide a mistake of the engine.
#include <cstring>

#include "vk_debug_messenger.h"

namespace vk_backend {

namespace {

const SuppressedValidationMessage kSuppressed[] = {
    {i32(0x79de34d4), "VUID_Undefined", "VK_KHR_compute_shader_derivatives is not supported by this layer",
     "Layer age: the 1.3.239 layer does not know VK_KHR_compute_shader_derivatives (promoted from the NV "
     "extension after it was released) and warns that it cannot validate it."},
    {i32(0xcc147767), "VUID-vkCmdDraw-colorAttachmentCount-06188",
     "must match corresponding VkPipelineMultisampleStateCreateInfo sample count",
     "Layer age: every graphics pipeline takes its sample count from VK_DYNAMIC_STATE_RASTERIZATION_SAMPLES_EXT, "
     "which makes the multisample state's count unused; the 1.3.239 layer still compares the attachments with it "
     "(later layers skip the check for that dynamic state)."},
    {i32(0x5a7fa309), "VUID-vkCmdDrawIndirect-colorAttachmentCount-06188",
     "must match corresponding VkPipelineMultisampleStateCreateInfo sample count",
     "Layer age: the indirect-draw form of the check above; the pipeline's sample count is the dynamic "
     "VK_DYNAMIC_STATE_RASTERIZATION_SAMPLES_EXT, which the 1.3.239 layer ignores."},
    {i32(0xfe37f251), "VUID-vkCmdDraw-pDepthAttachment-06189",
     "must match corresponding VkPipelineMultisampleStateCreateInfo::rasterizationSamples",
     "Layer age: the depth-attachment form of the same check for direct draws (a multisampled depth target "
     "under a full-screen draw); the sample count is the dynamic VK_DYNAMIC_STATE_RASTERIZATION_SAMPLES_EXT, "
     "which the 1.3.239 layer ignores."},
    {i32(0x01389f82), "VUID-vkCmdDrawIndirect-pDepthAttachment-06189",
     "must match corresponding VkPipelineMultisampleStateCreateInfo::rasterizationSamples",
     "Layer age: the depth-attachment form of the same check for indirect draws; the sample count is the "
     "dynamic VK_DYNAMIC_STATE_RASTERIZATION_SAMPLES_EXT, which the 1.3.239 layer ignores."},
    {0, "Loader Message", "which is older than the application specified API version",
     "Layer age: the loader warns that the 1.3 layer is older than the Vulkan 1.4 the engine asks for; the "
     "engine uses nothing of 1.4 that the layer would have to know."},
};

}  // namespace

bool validation_message_suppressed(i32 messageIdNumber, const char* message) {
    for (const SuppressedValidationMessage& m : kSuppressed) {
        if (m.messageIdNumber != messageIdNumber) continue;
        if (!m.textFragment || (message && std::strstr(message, m.textFragment))) return true;
    }
    return false;
}

const SuppressedValidationMessage* suppressed_validation_messages(u32* count) {
    if (count) *count = u32(sizeof(kSuppressed) / sizeof(kSuppressed[0]));
    return kSuppressed;
}

}  // namespace vk_backend
