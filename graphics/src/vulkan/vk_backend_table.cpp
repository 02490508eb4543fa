// The Vulkan implementations of the graphics function table: every slot holds
// the backend's own function (the graphics-API tests check that none is left
// empty).
#include "vk_backend.h"
#include "vk_command_buffer.h"
#include "vk_commands.h"
#include "vk_device.h"
#include "vk_overlay.h"
#include "vk_pipelines.h"
#include "vk_queue.h"
#include "vk_resources.h"
#include "vk_swap_chain.h"
#include "vk_video_encoder.h"
#include "vk_window.h"

namespace vk_backend {

void fill_function_table(GraphicsAPI& api) {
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
    api.destroy_window = destroy_window;
    api.window_handle_events = window_handle_events;
    api.window_show_cursor = window_show_cursor;
    api.window_set_cursor_position = window_set_cursor_position;
    api.window_cursor_position = window_cursor_position;
    api.window_center = window_center;
    api.window_size = window_size;
    api.window_is_minimized = window_is_minimized;

    // Queues and swap chain.
    api.queue_request = queue_request;
    api.cmdq_submit = cmdq_submit;
    api.cmdq_wait = cmdq_wait;
    api.create_swap_chain = create_swap_chain;
    api.destroy_swap_chain = destroy_swap_chain;
    api.request_swap_chain_render_texture = request_swap_chain_render_texture;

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

    // Command buffers: barriers, texture transfers, clears, resolve, targets and present.
    api.cmdb_clear_render_texture = cmdb_clear_render_texture;
    api.cmdb_clear_depth_only = cmdb_clear_depth_only;
    api.cmdb_clear_depth_and_stencil = cmdb_clear_depth_and_stencil;
    api.cmdb_set_render_targets_1 = cmdb_set_render_targets_1;
    api.cmdb_set_render_targets_2 = cmdb_set_render_targets_2;
    api.cmdb_set_render_targets_3 = cmdb_set_render_targets_3;
    api.cmdb_set_render_targets_4 = cmdb_set_render_targets_4;
    api.cmdb_set_viewport = cmdb_set_viewport;
    api.cmdb_copy_texture_to_buffer_plane = cmdb_copy_texture_to_buffer_plane;
    api.cmdb_copy_buffer_to_texture_plane = cmdb_copy_buffer_to_texture_plane;
    api.cmdb_copy_buffer_to_texture_mip = cmdb_copy_buffer_to_texture_mip;
    api.cmdb_copy_texture = cmdb_copy_texture;
    api.cmdb_copy_texture_layer = cmdb_copy_texture_layer;
    api.cmdb_copy_texture_region_to_buffer = cmdb_copy_texture_region_to_buffer;
    api.cmdb_resolve_render_texture = cmdb_resolve_render_texture;
    api.cmdb_barrier_graphics_buffer = cmdb_barrier_graphics_buffer;
    api.cmdb_barrier_texture = cmdb_barrier_texture;
    api.cmdb_barrier_render_texture = cmdb_barrier_render_texture;
    api.cmdb_present = cmdb_present;
    api.cmdb_build_blas_list = cmdb_build_blas_list;
    api.cmdb_build_tlas_list = cmdb_build_tlas_list;
    api.cmdb_start_event = cmdb_start_event;
    api.cmdb_end_event = cmdb_end_event;
    api.cmdb_encode_video = cmdb_encode_video;

    // Binding by name and the work that uses the bindings.
    api.cmdb_set_compute_shader_push_constants = cmdb_set_compute_shader_push_constants;
    api.cmdb_set_compute_shader_cbuffer = cmdb_set_compute_shader_cbuffer;
    api.cmdb_set_compute_shader_buffer = cmdb_set_compute_shader_buffer;
    api.cmdb_set_compute_shader_texture = cmdb_set_compute_shader_texture;
    api.cmdb_set_compute_shader_texture_mip = cmdb_set_compute_shader_texture_mip;
    api.cmdb_set_compute_shader_render_texture = cmdb_set_compute_shader_render_texture;
    api.cmdb_set_compute_shader_sampler = cmdb_set_compute_shader_sampler;
    api.cmdb_set_compute_shader_bindless_buffers = cmdb_set_compute_shader_bindless_buffers;
    api.cmdb_set_compute_shader_bindless_textures = cmdb_set_compute_shader_bindless_textures;
    api.cmdb_set_compute_shader_bindless_samplers = cmdb_set_compute_shader_bindless_samplers;
    api.cmdb_set_compute_shader_rtas = cmdb_set_compute_shader_rtas;
    api.cmdb_set_graphics_pipeline_push_constants = cmdb_set_graphics_pipeline_push_constants;
    api.cmdb_set_graphics_pipeline_cbuffer = cmdb_set_graphics_pipeline_cbuffer;
    api.cmdb_set_graphics_pipeline_buffer = cmdb_set_graphics_pipeline_buffer;
    api.cmdb_set_graphics_pipeline_texture = cmdb_set_graphics_pipeline_texture;
    api.cmdb_set_graphics_pipeline_texture_mip = cmdb_set_graphics_pipeline_texture_mip;
    api.cmdb_set_graphics_pipeline_render_texture = cmdb_set_graphics_pipeline_render_texture;
    api.cmdb_set_graphics_pipeline_sampler = cmdb_set_graphics_pipeline_sampler;
    api.cmdb_set_graphics_pipeline_bindless_buffers = cmdb_set_graphics_pipeline_bindless_buffers;
    api.cmdb_set_graphics_pipeline_bindless_textures = cmdb_set_graphics_pipeline_bindless_textures;
    api.cmdb_set_graphics_pipeline_bindless_samplers = cmdb_set_graphics_pipeline_bindless_samplers;
    api.cmdb_set_graphics_pipeline_rtas = cmdb_set_graphics_pipeline_rtas;
    api.cmdb_set_rt_pipeline_push_constants = cmdb_set_rt_pipeline_push_constants;
    api.cmdb_set_rt_pipeline_cbuffer = cmdb_set_rt_pipeline_cbuffer;
    api.cmdb_set_rt_pipeline_buffer = cmdb_set_rt_pipeline_buffer;
    api.cmdb_set_rt_pipeline_texture = cmdb_set_rt_pipeline_texture;
    api.cmdb_set_rt_pipeline_texture_mip = cmdb_set_rt_pipeline_texture_mip;
    api.cmdb_set_rt_pipeline_render_texture = cmdb_set_rt_pipeline_render_texture;
    api.cmdb_set_rt_pipeline_sampler = cmdb_set_rt_pipeline_sampler;
    api.cmdb_set_rt_pipeline_bindless_buffers = cmdb_set_rt_pipeline_bindless_buffers;
    api.cmdb_set_rt_pipeline_bindless_textures = cmdb_set_rt_pipeline_bindless_textures;
    api.cmdb_set_rt_pipeline_bindless_samplers = cmdb_set_rt_pipeline_bindless_samplers;
    api.cmdb_set_rt_pipeline_rtas = cmdb_set_rt_pipeline_rtas;
    api.cmdb_dispatch = cmdb_dispatch;
    api.cmdb_dispatch_indirect = cmdb_dispatch_indirect;
    api.cmdb_draw = cmdb_draw;
    api.cmdb_draw_indirect = cmdb_draw_indirect;
    api.cmdb_trace_rays = cmdb_trace_rays;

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

    // Overlay.
    api.create_imgui = create_imgui;
    api.destroy_imgui = destroy_imgui;
    api.imgui_start_frame = imgui_start_frame;
    api.imgui_render = imgui_render;
    api.imgui_draw = imgui_draw;
    api.imgui_swap_chain_release = imgui_swap_chain_release;
    api.imgui_set_window = imgui_set_window;

    // Video encoder.
    api.create_video_encoder = create_video_encoder;
    api.destroy_video_encoder = destroy_video_encoder;
    api.video_encoder_bytes_written = video_encoder_bytes_written;
    api.video_encoder_get_header = video_encoder_get_header;
    api.video_encoder_set_bitrate = video_encoder_set_bitrate;
    api.video_encoder_set_frame_rate = video_encoder_set_frame_rate;
    api.video_encoder_force_idr = video_encoder_force_idr;
    api.video_encoder_is_idr_frame = video_encoder_is_idr_frame;
}

}  // namespace vk_backend
