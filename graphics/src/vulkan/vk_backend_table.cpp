// The Vulkan implementations of the graphics function table.
//
// Operations whose Vulkan side is not part of this build yet are filled with a
// stand-in that reports the operation by name and returns an empty result (null
// records, zero values, false); every slot therefore holds a function.
#include <type_traits>

#include "vk_backend.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_pipelines.h"
#include "vk_resources.h"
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
    api.cmdq_submit = cmdq_submit;
    api.cmdq_wait = cmdq_wait;

    // Command buffers: recording cycle, transfers, builds and queries.
    api.create_command_buffer = create_command_buffer;
    api.destroy_command_buffer = destroy_command_buffer;
    api.cmdb_reset = cmdb_reset;
    api.cmdb_close = cmdb_close;
    api.cmdb_copy_graphics_buffer = cmdb_copy_graphics_buffer;
    api.cmdb_copy_buffer_to_texture = cmdb_copy_buffer_to_texture;
    api.cmdb_copy_texture_to_buffer = cmdb_copy_texture_to_buffer;
    api.cmdb_upload_constant_buffer = cmdb_upload_constant_buffer;
    api.cmdb_build_blas = cmdb_build_blas;
    api.cmdb_build_tlas = cmdb_build_tlas;
    api.cmdb_enable_query = cmdb_enable_query;
    api.cmdb_disable_query = cmdb_disable_query;

    // Pipelines.
    api.create_compute_shader = create_compute_shader;
    api.destroy_compute_shader = destroy_compute_shader;
    api.create_graphics_pipeline = create_graphics_pipeline;
    api.destroy_graphics_pipeline = destroy_graphics_pipeline;
    api.create_rt_pipeline = create_rt_pipeline;
    api.destroy_rt_pipeline = destroy_rt_pipeline;

    // Resources.
    api.create_graphics_buffer = create_graphics_buffer;
    api.destroy_graphics_buffer = destroy_graphics_buffer;
    api.graphics_buffer_upload = graphics_buffer_upload;
    api.graphics_buffer_map = graphics_buffer_map;
    api.graphics_buffer_unmap = graphics_buffer_unmap;
    api.graphics_buffer_shared_handle = graphics_buffer_shared_handle;
    api.create_constant_buffer = create_constant_buffer;
    api.destroy_constant_buffer = destroy_constant_buffer;
    api.cbuffer_set_data = cbuffer_set_data;
    api.create_sampler = create_sampler;
    api.destroy_sampler = destroy_sampler;
    api.create_texture = create_texture;
    api.destroy_texture = destroy_texture;
    api.texture_get_size = texture_get_size;
    api.create_render_texture = create_render_texture;
    api.destroy_render_texture = destroy_render_texture;
    api.render_texture_get_size = render_texture_get_size;
    api.create_blas = create_blas;
    api.destroy_blas = destroy_blas;
    api.create_tlas = create_tlas;
    api.destroy_tlas = destroy_tlas;
    api.tlas_instance_set_blas = tlas_instance_set_blas;
    api.tlas_instance_set_transform = tlas_instance_set_transform;
    api.tlas_upload_instances = tlas_upload_instances;
    api.tlas_get_instance_buffer = tlas_get_instance_buffer;
    api.create_query = create_query;
    api.destroy_query = destroy_query;
    api.query_read_timestamps = query_read_timestamps;
}

}  // namespace vk_backend
