#pragma once
// The 149 operations of the graphics function table, in slot order.
//
// X(slot, field, name, result, (parameters), (arguments)):
//   slot       the slot number (0 to 148)
//   field      the member of GraphicsAPI that holds the backend function
//   name       the front-end function (the four render-target slots share one name)
//   result     the result type
//   parameters the parameter list, arguments the same names forwarded
//
// "Read-only" pointers point at values the operation only reads; arrays of records
// are pointers to the first of several record pointers.
#include "core/math/vector_types.h"
#include "core/types.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "graphics/pipeline_descriptor.h"
#include "graphics/sampler_desc.h"
#include "graphics/texture_format.h"

#define KIV_GRAPHICS_SLOTS(X)                                                                          \
    /* validation */                                                                                   \
    X(0, request_validation_layer, request_validation_layer, void, (), ())                             \
    /* device */                                                                                       \
    X(1, create_device, create_device, Device*, (EDeviceSelection kind, u32 value), (kind, value))    \
    X(2, destroy_device, destroy_device, void, (Device * device), (device))                            \
    X(3, device_get_vendor, device_get_vendor, EGPUVendor, (Device * device), (device))                \
    X(4, device_name, device_name, const char*, (Device * device), (device))                           \
    X(5, device_native_handle, device_native_handle, void*, (Device * device), (device))               \
    X(6, device_get_queue_family_index, device_get_queue_family_index, u32,                            \
      (Device * device, EQueueType type), (device, type))                                              \
    X(7, device_has_feature, device_has_feature, bool, (Device * device, u32 features), (device, features)) \
    X(8, device_get_memory_size, device_get_memory_size, u64, (Device * device), (device))             \
    X(9, device_get_memory_buffers, device_get_memory_buffers, u64, (Device * device), (device))       \
    X(10, device_get_memory_textures, device_get_memory_textures, u64, (Device * device), (device))    \
    /* window */                                                                                       \
    X(11, create_window, create_window, Window*, (Device * device, i32 width, i32 height, const char* title), \
      (device, width, height, title))                                                                  \
    X(12, destroy_window, destroy_window, void, (Window * window), (window))                           \
    X(13, window_handle_events, window_handle_events, void, (Window * window), (window))               \
    X(14, window_show_cursor, window_show_cursor, void, (Window * window, bool show), (window, show))  \
    X(15, window_set_cursor_position, window_set_cursor_position, void, (Window * window, i32 x, i32 y), \
      (window, x, y))                                                                                  \
    X(16, window_cursor_position, window_cursor_position, void, (Window * window, i32 * position),     \
      (window, position))                                                                              \
    X(17, window_center, window_center, WindowCoords, (Window * window), (window))                     \
    X(18, window_size, window_size, WindowCoords, (Window * window), (window))                         \
    X(19, window_is_minimized, window_is_minimized, bool, (Window * window), (window))                 \
    /* queues */                                                                                       \
    X(20, queue_request, queue_request, CommandQueue*, (Device * device, EQueueType type, u32 index),  \
      (device, type, index))                                                                           \
    X(21, cmdq_submit, cmdq_submit, EQueueResult, (CommandQueue * queue, CommandBuffer * cmd), (queue, cmd)) \
    X(22, cmdq_wait, cmdq_wait, EQueueResult, (CommandQueue * queue), (queue))                         \
    /* swap chain */                                                                                   \
    X(23, create_swap_chain, create_swap_chain, SwapChain*,                                            \
      (Device * device, Window * window, CommandQueue * queue, ETextureFormat format),                 \
      (device, window, queue, format))                                                                 \
    X(24, destroy_swap_chain, destroy_swap_chain, void, (SwapChain * swapChain), (swapChain))          \
    X(25, request_swap_chain_render_texture, request_swap_chain_render_texture, RenderTexture*,        \
      (SwapChain * swapChain), (swapChain))                                                            \
    /* command buffers */                                                                              \
    X(26, create_command_buffer, create_command_buffer, CommandBuffer*, (Device * device, EQueueType type), \
      (device, type))                                                                                  \
    X(27, destroy_command_buffer, destroy_command_buffer, void, (CommandBuffer * cmd), (cmd))          \
    X(28, cmdb_reset, cmdb_reset, void, (CommandBuffer * cmd), (cmd))                                  \
    X(29, cmdb_close, cmdb_close, void, (CommandBuffer * cmd), (cmd))                                  \
    X(30, cmdb_clear_render_texture, cmdb_clear_render_texture, void,                                  \
      (CommandBuffer * cmd, RenderTexture * target, const float4* color), (cmd, target, color))        \
    X(31, cmdb_clear_depth_only, cmdb_clear_depth_only, void,                                          \
      (CommandBuffer * cmd, RenderTexture * target, float depth), (cmd, target, depth))                \
    X(32, cmdb_clear_depth_and_stencil, cmdb_clear_depth_and_stencil, void,                            \
      (CommandBuffer * cmd, RenderTexture * target, float depth, u8 stencil), (cmd, target, depth, stencil)) \
    X(33, cmdb_set_render_targets_1, cmdb_set_render_targets, void,                                    \
      (CommandBuffer * cmd, RenderTexture * rt0), (cmd, rt0))                                          \
    X(34, cmdb_set_render_targets_2, cmdb_set_render_targets, void,                                    \
      (CommandBuffer * cmd, RenderTexture * rt0, RenderTexture * rt1), (cmd, rt0, rt1))                \
    X(35, cmdb_set_render_targets_3, cmdb_set_render_targets, void,                                    \
      (CommandBuffer * cmd, RenderTexture * rt0, RenderTexture * rt1, RenderTexture * rt2),            \
      (cmd, rt0, rt1, rt2))                                                                            \
    X(36, cmdb_set_render_targets_4, cmdb_set_render_targets, void,                                    \
      (CommandBuffer * cmd, RenderTexture * rt0, RenderTexture * rt1, RenderTexture * rt2, RenderTexture * rt3), \
      (cmd, rt0, rt1, rt2, rt3))                                                                       \
    X(37, cmdb_set_viewport, cmdb_set_viewport, void, (CommandBuffer * cmd, i32 x, i32 y, u32 width, u32 height), \
      (cmd, x, y, width, height))                                                                      \
    X(38, cmdb_upload_constant_buffer, cmdb_upload_constant_buffer, void,                              \
      (CommandBuffer * cmd, ConstantBuffer * buffer), (cmd, buffer))                                   \
    X(39, cmdb_copy_graphics_buffer, cmdb_copy_graphics_buffer, void,                                  \
      (CommandBuffer * cmd, GraphicsBuffer * source, u64 sourceOffset, GraphicsBuffer * destination,   \
       u64 destinationOffset, u64 size),                                                               \
      (cmd, source, sourceOffset, destination, destinationOffset, size))                               \
    X(40, cmdb_copy_texture_to_buffer_plane, cmdb_copy_texture_to_buffer_plane, void,                  \
      (CommandBuffer * cmd, Texture * texture, i32 layer, i32 mip, GraphicsBuffer * buffer, u64 offset), \
      (cmd, texture, layer, mip, buffer, offset))                                                      \
    X(41, cmdb_copy_buffer_to_texture_plane, cmdb_copy_buffer_to_texture_plane, void,                  \
      (CommandBuffer * cmd, GraphicsBuffer * buffer, u64 offset, Texture * texture, i32 layer, i32 mip), \
      (cmd, buffer, offset, texture, layer, mip))                                                      \
    X(42, cmdb_copy_buffer_to_texture_mip, cmdb_copy_buffer_to_texture_mip, void,                      \
      (CommandBuffer * cmd, GraphicsBuffer * buffer, u64 offset, Texture * texture, u32 mip),          \
      (cmd, buffer, offset, texture, mip))                                                             \
    X(43, cmdb_copy_buffer_to_texture, cmdb_copy_buffer_to_texture, void,                              \
      (CommandBuffer * cmd, GraphicsBuffer * buffer, u64 offset, Texture * texture), (cmd, buffer, offset, texture)) \
    X(44, cmdb_copy_texture, cmdb_copy_texture, void, (CommandBuffer * cmd, Texture * source, Texture * destination), \
      (cmd, source, destination))                                                                      \
    X(45, cmdb_copy_texture_layer, cmdb_copy_texture_layer, void,                                      \
      (CommandBuffer * cmd, Texture * source, i32 sourceMip, Texture * destination, i32 destinationMip), \
      (cmd, source, sourceMip, destination, destinationMip))                                           \
    X(46, cmdb_copy_texture_to_buffer, cmdb_copy_texture_to_buffer, void,                              \
      (CommandBuffer * cmd, Texture * texture, i32 layer, GraphicsBuffer * buffer, u64 offset),        \
      (cmd, texture, layer, buffer, offset))                                                           \
    X(47, cmdb_copy_texture_region_to_buffer, cmdb_copy_texture_region_to_buffer, void,                \
      (CommandBuffer * cmd, Texture * texture, i32 layer, const i32* offset, const i32* extent,         \
       GraphicsBuffer * buffer, u64 bufferOffset, i32 rowLength),                                      \
      (cmd, texture, layer, offset, extent, buffer, bufferOffset, rowLength))                          \
    X(48, cmdb_resolve_render_texture, cmdb_resolve_render_texture, void,                              \
      (CommandBuffer * cmd, RenderTexture * source, RenderTexture * destination, EResolveMode mode),   \
      (cmd, source, destination, mode))                                                                \
    /* compute-shader bindings and dispatch */                                                         \
    X(49, cmdb_set_compute_shader_push_constants, cmdb_set_compute_shader_push_constants, void,        \
      (CommandBuffer * cmd, ComputeShader * shader, const void* data), (cmd, shader, data))            \
    X(50, cmdb_set_compute_shader_cbuffer, cmdb_set_compute_shader_cbuffer, void,                      \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, ConstantBuffer* buffer),         \
      (cmd, shader, name, buffer))                                                                     \
    X(51, cmdb_set_compute_shader_buffer, cmdb_set_compute_shader_buffer, void,                        \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, GraphicsBuffer* buffer),         \
      (cmd, shader, name, buffer))                                                                     \
    X(52, cmdb_set_compute_shader_texture, cmdb_set_compute_shader_texture, void,                      \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, Texture* texture),               \
      (cmd, shader, name, texture))                                                                    \
    X(53, cmdb_set_compute_shader_texture_mip, cmdb_set_compute_shader_texture_mip, void,              \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, Texture* texture, u32 mip),      \
      (cmd, shader, name, texture, mip))                                                               \
    X(54, cmdb_set_compute_shader_render_texture, cmdb_set_compute_shader_render_texture, void,        \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, RenderTexture* texture),         \
      (cmd, shader, name, texture))                                                                    \
    X(55, cmdb_set_compute_shader_sampler, cmdb_set_compute_shader_sampler, void,                      \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, Sampler* sampler),               \
      (cmd, shader, name, sampler))                                                                    \
    X(56, cmdb_set_compute_shader_bindless_buffers, cmdb_set_compute_shader_bindless_buffers, void,    \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, GraphicsBuffer* const* buffers, u32 count), \
      (cmd, shader, name, buffers, count))                                                             \
    X(57, cmdb_set_compute_shader_bindless_textures, cmdb_set_compute_shader_bindless_textures, void,  \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, Texture* const* textures, u32 count), \
      (cmd, shader, name, textures, count))                                                            \
    X(58, cmdb_set_compute_shader_bindless_samplers, cmdb_set_compute_shader_bindless_samplers, void,  \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, Sampler* const* samplers, u32 count), \
      (cmd, shader, name, samplers, count))                                                            \
    X(59, cmdb_set_compute_shader_rtas, cmdb_set_compute_shader_rtas, void,                            \
      (CommandBuffer * cmd, ComputeShader * shader, const char* name, TLAS* tlas), (cmd, shader, name, tlas)) \
    X(60, cmdb_dispatch, cmdb_dispatch, void,                                                          \
      (CommandBuffer * cmd, ComputeShader * shader, i32 x, i32 y, i32 z, bool advance),                \
      (cmd, shader, x, y, z, advance))                                                                 \
    X(61, cmdb_dispatch_indirect, cmdb_dispatch_indirect, void,                                        \
      (CommandBuffer * cmd, ComputeShader * shader, GraphicsBuffer * arguments, u64 offset, bool advance), \
      (cmd, shader, arguments, offset, advance))                                                       \
    /* graphics-pipeline bindings and draws */                                                         \
    X(62, cmdb_set_graphics_pipeline_push_constants, cmdb_set_graphics_pipeline_push_constants, void,  \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const void* data), (cmd, pipeline, data))     \
    X(63, cmdb_set_graphics_pipeline_cbuffer, cmdb_set_graphics_pipeline_cbuffer, void,                \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, ConstantBuffer* buffer),    \
      (cmd, pipeline, name, buffer))                                                                   \
    X(64, cmdb_set_graphics_pipeline_buffer, cmdb_set_graphics_pipeline_buffer, void,                  \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, GraphicsBuffer* buffer, u64 offset), \
      (cmd, pipeline, name, buffer, offset))                                                           \
    X(65, cmdb_set_graphics_pipeline_texture, cmdb_set_graphics_pipeline_texture, void,                \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, Texture* texture),          \
      (cmd, pipeline, name, texture))                                                                  \
    X(66, cmdb_set_graphics_pipeline_texture_mip, cmdb_set_graphics_pipeline_texture_mip, void,        \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, Texture* texture, u32 mip), \
      (cmd, pipeline, name, texture, mip))                                                             \
    X(67, cmdb_set_graphics_pipeline_render_texture, cmdb_set_graphics_pipeline_render_texture, void,  \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, RenderTexture* texture),    \
      (cmd, pipeline, name, texture))                                                                  \
    X(68, cmdb_set_graphics_pipeline_sampler, cmdb_set_graphics_pipeline_sampler, void,                \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, Sampler* sampler),          \
      (cmd, pipeline, name, sampler))                                                                  \
    X(69, cmdb_set_graphics_pipeline_bindless_buffers, cmdb_set_graphics_pipeline_bindless_buffers, void, \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, GraphicsBuffer* const* buffers, \
       u32 count),                                                                                     \
      (cmd, pipeline, name, buffers, count))                                                           \
    X(70, cmdb_set_graphics_pipeline_bindless_textures, cmdb_set_graphics_pipeline_bindless_textures, void, \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, Texture* const* textures, u32 count), \
      (cmd, pipeline, name, textures, count))                                                          \
    X(71, cmdb_set_graphics_pipeline_bindless_samplers, cmdb_set_graphics_pipeline_bindless_samplers, void, \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, Sampler* const* samplers, u32 count), \
      (cmd, pipeline, name, samplers, count))                                                          \
    X(72, cmdb_set_graphics_pipeline_rtas, cmdb_set_graphics_pipeline_rtas, void,                      \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, const char* name, TLAS* tlas),                \
      (cmd, pipeline, name, tlas))                                                                     \
    X(73, cmdb_draw, cmdb_draw, void,                                                                  \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, i32 primitiveCount, i32 instanceCount,        \
       EPrimitiveTopology topology, u8 polygonMode),                                                   \
      (cmd, pipeline, primitiveCount, instanceCount, topology, polygonMode))                           \
    X(74, cmdb_draw_indirect, cmdb_draw_indirect, void,                                                \
      (CommandBuffer * cmd, GraphicsPipeline * pipeline, GraphicsBuffer * arguments, u64 offset,       \
       EPrimitiveTopology topology, u8 polygonMode),                                                   \
      (cmd, pipeline, arguments, offset, topology, polygonMode))                                       \
    /* ray-tracing-pipeline bindings and traces */                                                     \
    X(75, cmdb_set_rt_pipeline_push_constants, cmdb_set_rt_pipeline_push_constants, void,              \
      (CommandBuffer * cmd, RTPipeline * pipeline, const void* data), (cmd, pipeline, data))           \
    X(76, cmdb_set_rt_pipeline_cbuffer, cmdb_set_rt_pipeline_cbuffer, void,                            \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, ConstantBuffer* buffer),          \
      (cmd, pipeline, name, buffer))                                                                   \
    X(77, cmdb_set_rt_pipeline_buffer, cmdb_set_rt_pipeline_buffer, void,                              \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, GraphicsBuffer* buffer, u64 offset), \
      (cmd, pipeline, name, buffer, offset))                                                           \
    X(78, cmdb_set_rt_pipeline_texture, cmdb_set_rt_pipeline_texture, void,                            \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, Texture* texture),                \
      (cmd, pipeline, name, texture))                                                                  \
    X(79, cmdb_set_rt_pipeline_texture_mip, cmdb_set_rt_pipeline_texture_mip, void,                    \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, Texture* texture, u32 mip),       \
      (cmd, pipeline, name, texture, mip))                                                             \
    X(80, cmdb_set_rt_pipeline_render_texture, cmdb_set_rt_pipeline_render_texture, void,              \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, RenderTexture* texture),          \
      (cmd, pipeline, name, texture))                                                                  \
    X(81, cmdb_set_rt_pipeline_sampler, cmdb_set_rt_pipeline_sampler, void,                            \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, Sampler* sampler),                \
      (cmd, pipeline, name, sampler))                                                                  \
    X(82, cmdb_set_rt_pipeline_bindless_buffers, cmdb_set_rt_pipeline_bindless_buffers, void,          \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, GraphicsBuffer* const* buffers, u32 count), \
      (cmd, pipeline, name, buffers, count))                                                           \
    X(83, cmdb_set_rt_pipeline_bindless_textures, cmdb_set_rt_pipeline_bindless_textures, void,        \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, Texture* const* textures, u32 count), \
      (cmd, pipeline, name, textures, count))                                                          \
    X(84, cmdb_set_rt_pipeline_bindless_samplers, cmdb_set_rt_pipeline_bindless_samplers, void,        \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, Sampler* const* samplers, u32 count), \
      (cmd, pipeline, name, samplers, count))                                                          \
    X(85, cmdb_set_rt_pipeline_rtas, cmdb_set_rt_pipeline_rtas, void,                                  \
      (CommandBuffer * cmd, RTPipeline * pipeline, const char* name, TLAS* tlas), (cmd, pipeline, name, tlas)) \
    X(86, cmdb_trace_rays, cmdb_trace_rays, void,                                                      \
      (CommandBuffer * cmd, RTPipeline * pipeline, i32 width, i32 height, i32 depth),                  \
      (cmd, pipeline, width, height, depth))                                                           \
    /* acceleration-structure builds, barriers, present, queries, events, video */                     \
    X(87, cmdb_build_blas, cmdb_build_blas, void, (CommandBuffer * cmd, BLAS * blas), (cmd, blas))     \
    X(88, cmdb_build_blas_list, cmdb_build_blas_list, void, (CommandBuffer * cmd, BLAS* const* list, u32 count), \
      (cmd, list, count))                                                                              \
    X(89, cmdb_build_tlas, cmdb_build_tlas, void, (CommandBuffer * cmd, TLAS * tlas), (cmd, tlas))     \
    X(90, cmdb_build_tlas_list, cmdb_build_tlas_list, void, (CommandBuffer * cmd, TLAS* const* list, u32 count), \
      (cmd, list, count))                                                                              \
    X(91, cmdb_barrier_graphics_buffer, cmdb_barrier_graphics_buffer, void,                            \
      (CommandBuffer * cmd, GraphicsBuffer * buffer), (cmd, buffer))                                   \
    X(92, cmdb_barrier_texture, cmdb_barrier_texture, void, (CommandBuffer * cmd, Texture * texture), (cmd, texture)) \
    X(93, cmdb_present, cmdb_present, void, (CommandBuffer * cmd, RenderTexture * image, SwapChain * swapChain), \
      (cmd, image, swapChain))                                                                         \
    X(94, cmdb_barrier_render_texture, cmdb_barrier_render_texture, void,                              \
      (CommandBuffer * cmd, RenderTexture * texture), (cmd, texture))                                  \
    X(95, cmdb_enable_query, cmdb_enable_query, void, (CommandBuffer * cmd, Query * query), (cmd, query)) \
    X(96, cmdb_disable_query, cmdb_disable_query, void, (CommandBuffer * cmd, Query * query), (cmd, query)) \
    X(97, cmdb_start_event, cmdb_start_event, void, (CommandBuffer * cmd, const char* name, const float4* color), \
      (cmd, name, color))                                                                              \
    X(98, cmdb_end_event, cmdb_end_event, void, (CommandBuffer * cmd), (cmd))                          \
    X(99, cmdb_encode_video, cmdb_encode_video, void,                                                  \
      (CommandBuffer * cmd, VideoEncoder * encoder, Texture * input, GraphicsBuffer * bitstream),      \
      (cmd, encoder, input, bitstream))                                                                \
    /* pipelines */                                                                                    \
    X(100, create_compute_shader, create_compute_shader, ComputeShader*,                               \
      (Device * device, const ShaderRecord* shader), (device, shader))                                 \
    X(101, destroy_compute_shader, destroy_compute_shader, void, (ComputeShader * shader), (shader))   \
    X(102, create_graphics_pipeline, create_graphics_pipeline, GraphicsPipeline*,                      \
      (Device * device, const GraphicsPipelineDescriptor* descriptor, const ShaderRecord* vertex,       \
       const ShaderRecord* fragment),                                                                  \
      (device, descriptor, vertex, fragment))                                                          \
    X(103, destroy_graphics_pipeline, destroy_graphics_pipeline, void, (GraphicsPipeline * pipeline), (pipeline)) \
    X(104, create_rt_pipeline, create_rt_pipeline, RTPipeline*,                                        \
      (Device * device, const ShaderRecord* rayGen, const ShaderRecord* miss, const ShaderRecord* closestHit), \
      (device, rayGen, miss, closestHit))                                                              \
    X(105, destroy_rt_pipeline, destroy_rt_pipeline, void, (RTPipeline * pipeline), (pipeline))        \
    /* resources */                                                                                    \
    X(106, create_graphics_buffer, create_graphics_buffer, GraphicsBuffer*,                            \
      (Device * device, u64 size, u32 stride, EGraphicsBufferType type, u32 flags, const char* name),  \
      (device, size, stride, type, flags, name))                                                       \
    X(107, destroy_graphics_buffer, destroy_graphics_buffer, void, (GraphicsBuffer * buffer), (buffer)) \
    X(108, graphics_buffer_upload, graphics_buffer_upload, void,                                       \
      (GraphicsBuffer * buffer, const void* data, u64 size, u64 offset), (buffer, data, size, offset)) \
    X(109, graphics_buffer_map, graphics_buffer_map, void*, (GraphicsBuffer * buffer), (buffer))       \
    X(110, graphics_buffer_unmap, graphics_buffer_unmap, void, (GraphicsBuffer * buffer), (buffer))    \
    X(111, graphics_buffer_shared_handle, graphics_buffer_shared_handle, SharedHandle,                 \
      (GraphicsBuffer * buffer), (buffer))                                                             \
    X(112, create_constant_buffer, create_constant_buffer, ConstantBuffer*,                            \
      (Device * device, u32 size, EConstantBufferType type), (device, size, type))                     \
    X(113, destroy_constant_buffer, destroy_constant_buffer, void, (ConstantBuffer * buffer), (buffer)) \
    X(114, cbuffer_set_data, cbuffer_set_data, void, (ConstantBuffer * buffer, const void* data, u32 size), \
      (buffer, data, size))                                                                            \
    X(115, create_sampler, create_sampler, Sampler*, (Device * device, const SamplerDesc* desc), (device, desc)) \
    X(116, destroy_sampler, destroy_sampler, void, (Sampler * sampler), (sampler))                     \
    X(117, create_texture, create_texture, Texture*,                                                   \
      (Device * device, ETextureDimension dimension, u32 width, u32 height, u32 depth, u32 mipCount,   \
       u8 unorderedAccess, ETextureFormat format, const float4* clearValue, const char* name),          \
      (device, dimension, width, height, depth, mipCount, unorderedAccess, format, clearValue, name))  \
    X(118, destroy_texture, destroy_texture, void, (Texture * texture), (texture))                     \
    X(119, texture_get_size, texture_get_size, void,                                                   \
      (Texture * texture, u32 * width, u32 * height, u32 * depth), (texture, width, height, depth))    \
    X(120, create_render_texture, create_render_texture, RenderTexture*,                               \
      (Device * device, ETextureDimension dimension, u32 width, u32 height, u32 depth, u32 mipCount,   \
       ESampleCount samples, u8 unorderedAccess, ETextureFormat format, const float4* clearValue,      \
       const char* name),                                                                              \
      (device, dimension, width, height, depth, mipCount, samples, unorderedAccess, format, clearValue, name)) \
    X(121, destroy_render_texture, destroy_render_texture, void, (RenderTexture * texture), (texture)) \
    X(122, render_texture_get_size, render_texture_get_size, void,                                     \
      (RenderTexture * texture, u32 * width, u32 * height, u32 * depth), (texture, width, height, depth)) \
    X(123, create_blas, create_blas, BLAS*,                                                            \
      (Device * device, GraphicsBuffer * vertices, u32 vertexCount, u32 firstVertex, GraphicsBuffer * indices, \
       u32 triangleCount, u32 primitiveOffset, u32 vertexStride),                                      \
      (device, vertices, vertexCount, firstVertex, indices, triangleCount, primitiveOffset, vertexStride)) \
    X(124, destroy_blas, destroy_blas, void, (BLAS * blas), (blas))                                    \
    X(125, create_tlas, create_tlas, TLAS*, (Device * device, u32 capacity), (device, capacity))       \
    X(126, destroy_tlas, destroy_tlas, void, (TLAS * tlas), (tlas))                                    \
    X(127, tlas_instance_set_blas, tlas_instance_set_blas, u64, (TLAS * tlas, u32 index, BLAS * blas), \
      (tlas, index, blas))                                                                             \
    X(128, tlas_instance_set_transform, tlas_instance_set_transform, void,                             \
      (TLAS * tlas, u32 index, const float4x4* transform), (tlas, index, transform))                   \
    X(129, tlas_upload_instances, tlas_upload_instances, void, (TLAS * tlas), (tlas))                  \
    X(130, tlas_get_instance_buffer, tlas_get_instance_buffer, GraphicsBuffer*, (TLAS * tlas), (tlas)) \
    X(131, create_query, create_query, Query*, (Device * device), (device))                            \
    X(132, destroy_query, destroy_query, void, (Query * query), (query))                               \
    X(133, query_read_timestamps, query_read_timestamps, void,                                         \
      (Query * query, u64 * begin, u64 * end, u64 * durationMicroseconds), (query, begin, end, durationMicroseconds)) \
    /* overlay */                                                                                      \
    X(134, create_imgui, create_imgui, ImGuiBackend*, (Device * device, Window * window, ETextureFormat format), \
      (device, window, format))                                                                        \
    X(135, destroy_imgui, destroy_imgui, void, (ImGuiBackend * backend), (backend))                    \
    X(136, imgui_start_frame, imgui_start_frame, void, (), ())                                         \
    X(137, imgui_render, imgui_render, void, (), ())                                                   \
    X(138, imgui_draw, imgui_draw, void, (CommandBuffer * cmd, ImGuiBackend * backend, RenderTexture * target), \
      (cmd, backend, target))                                                                          \
    X(139, imgui_swap_chain_release, imgui_swap_chain_release, void, (ImGuiBackend * backend), (backend)) \
    X(140, imgui_set_window, imgui_set_window, bool, (ImGuiBackend * backend, Window * window), (backend, window)) \
    /* video encoder */                                                                                \
    X(141, create_video_encoder, create_video_encoder, VideoEncoder*,                                  \
      (Device * device, i32 width, i32 height, u32 bitrate, i32 frameRate, i32 gopSize),               \
      (device, width, height, bitrate, frameRate, gopSize))                                            \
    X(142, destroy_video_encoder, destroy_video_encoder, void, (VideoEncoder * encoder), (encoder))    \
    X(143, video_encoder_bytes_written, video_encoder_bytes_written, u32, (VideoEncoder * encoder), (encoder)) \
    X(144, video_encoder_get_header, video_encoder_get_header, const u8*, (VideoEncoder * encoder, u32 * size), \
      (encoder, size))                                                                                 \
    X(145, video_encoder_set_bitrate, video_encoder_set_bitrate, void, (VideoEncoder * encoder, u32 bitrate), \
      (encoder, bitrate))                                                                              \
    X(146, video_encoder_set_frame_rate, video_encoder_set_frame_rate, void,                           \
      (VideoEncoder * encoder, i32 frameRate), (encoder, frameRate))                                   \
    X(147, video_encoder_force_idr, video_encoder_force_idr, void, (VideoEncoder * encoder), (encoder)) \
    X(148, video_encoder_is_idr_frame, video_encoder_is_idr_frame, bool, (VideoEncoder * encoder), (encoder))

// Number of slots in the table.
constexpr u32 kGraphicsSlotCount = 149;
