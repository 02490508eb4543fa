// The validation messenger callback.
#include "vk_debug_messenger.h"

namespace vk_backend {

VkDebugUtilsMessengerCreateInfoEXT debug_messenger_create_info(bool addressBindingReport) {
    VkDebugUtilsMessengerCreateInfoEXT info =
        vk_init<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    // The address-binding type is asked for only when the caller passes true, which
    // create_device_on does once the device offers the address-binding-report group.
    if (addressBindingReport) info.messageType |= VK_DEBUG_UTILS_MESSAGE_TYPE_DEVICE_ADDRESS_BINDING_BIT_EXT;
    info.pfnUserCallback = debug_messenger_callback;
    return info;
}

VKAPI_ATTR VkBool32 VKAPI_CALL debug_messenger_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                        VkDebugUtilsMessageTypeFlagsEXT,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    // A callback without data has nothing to log.
    if (!data) return VK_FALSE;
    // Listed messages are dropped before any formatting, whatever their severity.
    if (validation_message_suppressed(data->messageIdNumber, data->pMessage)) return VK_FALSE;
    // The highest severity bit present wins; a severity with none of the three checked bits stays
    // Verbose.
    LogLevel level = LogLevel::Verbose;
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
        level = LogLevel::Error;
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
        level = LogLevel::Warning;
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
        level = LogLevel::Info;
    // A message without text logs an empty string after the prefix.
    KIV_LOG(level, kDebugLayerTag, "Messenger: %s", data->pMessage ? data->pMessage : "");
    // VK_FALSE tells the layer not to abort the Vulkan call that raised the message.
    return VK_FALSE;
}

}  // namespace vk_backend
