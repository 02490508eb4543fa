#pragma once
// The strict export layer's failing queue (strict_device_loss.cpp), as the
// layer's dispatch uses it: the entry points it takes over, and the devices it
// follows. The tests drive it through strict_queue_failure.h.
#include <vulkan/vulkan.h>

#define STRICT_LAYER_EXPORT extern "C" __attribute__((visibility("default")))

// The calls a test may have fail.
enum class EStrictQueueCall : int { Submit = 0, Wait = 1 };

// The layer's own function for a device-level entry point it takes over, or null.
PFN_vkVoidFunction strict_device_loss_function(const char* name);
// vkQueueSubmit as the failing queue answers it (the rest of the layer, which
// takes vkQueueSubmit over itself, submits through this).
VkResult strict_device_loss_queue_submit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence);
// A device the layer made: the driver's entry points below it are looked up.
void strict_device_loss_attach(VkDevice device, PFN_vkGetDeviceProcAddr next);
void strict_device_loss_detach(VkDevice device);
