#pragma once
// The validation messenger: its callback, which hands every message to the
// engine's logger under "VulkanDebugLayer", and the list of message ids that are
// known not to concern the engine.
#include "vk_common.h"

namespace vk_backend {

// Severities VERBOSE, INFO, WARNING and ERROR; types GENERAL, VALIDATION and
// PERFORMANCE, plus DEVICE_ADDRESS_BINDING when the device reports bindings.
VkDebugUtilsMessengerCreateInfoEXT debug_messenger_create_info(bool addressBindingReport);

// Logs the message at the level of its severity as "Messenger: %s"; returns VK_FALSE.
VKAPI_ATTR VkBool32 VKAPI_CALL debug_messenger_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                        VkDebugUtilsMessageTypeFlagsEXT types,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                        void* userData);

// A validation message that comes only from the age of the installed validation
// layer or from a limitation of the driver, never from the engine's own use of
// the API (see vk_validation_suppressions.cpp for each id and its reason).
// Messages are matched by id and, for generic ids shared by many messages, by a
// fragment of their text as well.
struct SuppressedValidationMessage {
    i32 messageIdNumber;
    const char* messageIdName;
    const char* textFragment;  // null: every message of the id
    const char* reason;
};
bool validation_message_suppressed(i32 messageIdNumber, const char* message);
// The whole list, for the tests.
const SuppressedValidationMessage* suppressed_validation_messages(u32* count);

}  // namespace vk_backend
