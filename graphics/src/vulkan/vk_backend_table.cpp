// The Vulkan implementations of the graphics function table.
//
// Operations whose Vulkan side is not part of this build yet are filled with a
// stand-in that reports the operation by name and returns an empty result (null
// records, zero values, false); every slot therefore holds a function.
#include <type_traits>

#include "vk_backend.h"
#include "vk_device.h"
#include "vk_window.h"

namespace vk_backend {

namespace {

#define KIV_GRAPHICS_SLOT_NAME(slot, field, name, Result, params, args) #field,
const char* const kSlotNames[] = {KIV_GRAPHICS_SLOTS(KIV_GRAPHICS_SLOT_NAME)};
#undef KIV_GRAPHICS_SLOT_NAME
static_assert(sizeof(kSlotNames) / sizeof(kSlotNames[0]) == kGraphicsSlotCount, "one name per slot");

void report_unavailable(u32 slot) {
    KIV_LOG_ERROR(kVulkanApiTag, "Vulkan API: %s is not available in this build.", slot_name(slot));
}

template <u32 Slot, class Fn>
struct Unavailable;

template <u32 Slot, class Result, class... Args>
struct Unavailable<Slot, Result (*)(Args...)> {
    static Result call(Args...) {
        report_unavailable(Slot);
        if constexpr (std::is_same_v<Result, SharedHandle>)
            return kInvalidSharedHandle;
        else if constexpr (!std::is_void_v<Result>)
            return Result{};
    }
};

}  // namespace

const char* slot_name(u32 slot) { return slot < kGraphicsSlotCount ? kSlotNames[slot] : ""; }

void fill_function_table(GraphicsAPI& api) {
#define KIV_GRAPHICS_SLOT_UNAVAILABLE(slot, field, name, Result, params, args) \
    api.field = &Unavailable<slot, decltype(api.field)>::call;
    KIV_GRAPHICS_SLOTS(KIV_GRAPHICS_SLOT_UNAVAILABLE)
#undef KIV_GRAPHICS_SLOT_UNAVAILABLE

    // Validation and device.
    api.request_validation_layer = request_validation_layer;
    api.create_device = create_device;
    api.destroy_device = destroy_device;
    api.device_get_vendor = device_get_vendor;
    api.device_name = device_name;
    api.device_native_handle = device_native_handle;
    api.device_get_queue_family_index = device_get_queue_family_index;
    api.device_has_feature = device_has_feature;
    api.device_get_memory_size = device_get_memory_size;
    api.device_get_memory_buffers = device_get_memory_buffers;
    api.device_get_memory_textures = device_get_memory_textures;

    // Window.
    api.create_window = create_window;

    // Queues.
    api.queue_request = queue_request;
}

}  // namespace vk_backend
