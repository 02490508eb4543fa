#pragma once
// The recording commands of the command buffer beyond its cycle and the basic
// transfers (vk_command_buffer.h): barriers, texture uploads, copies and
// readbacks by mip, layer and plane, clears, the multisample resolve, render
// targets and viewport, the present marker, binding by name, dispatch, draw,
// ray tracing, acceleration-structure build lists and debug events.
#include "core/math/vector_types.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "graphics/texture_format.h"
#include "vk_common.h"

namespace vk_backend {

// Barriers (vk_command_barriers.cpp).
void cmdb_barrier_graphics_buffer(CommandBuffer* cmd, GraphicsBuffer* buffer);
void cmdb_barrier_texture(CommandBuffer* cmd, Texture* texture);
void cmdb_barrier_render_texture(CommandBuffer* cmd, RenderTexture* texture);

// Texture transfers (vk_command_copies.cpp).
void cmdb_copy_buffer_to_texture_mip(CommandBuffer* cmd, GraphicsBuffer* buffer, u64 offset, Texture* texture, u32 mip);
void cmdb_copy_buffer_to_texture_plane(CommandBuffer* cmd, GraphicsBuffer* buffer, u64 offset, Texture* texture,
                                       i32 layer, i32 mip);
void cmdb_copy_texture(CommandBuffer* cmd, Texture* source, Texture* destination);
void cmdb_copy_texture_layer(CommandBuffer* cmd, Texture* source, i32 sourceMip, Texture* destination,
                             i32 destinationMip);
void cmdb_copy_texture_region_to_buffer(CommandBuffer* cmd, Texture* texture, i32 layer, const i32* offset,
                                        const i32* extent, GraphicsBuffer* buffer, u64 bufferOffset, i32 rowLength);
void cmdb_copy_texture_to_buffer_plane(CommandBuffer* cmd, Texture* texture, i32 layer, i32 mip,
                                       GraphicsBuffer* buffer, u64 offset);

// Clears, resolve, render targets, viewport and present (vk_command_render.cpp).
void cmdb_clear_render_texture(CommandBuffer* cmd, RenderTexture* target, const float4* color);
void cmdb_clear_depth_only(CommandBuffer* cmd, RenderTexture* target, float depth);
void cmdb_clear_depth_and_stencil(CommandBuffer* cmd, RenderTexture* target, float depth, u8 stencil);
void cmdb_resolve_render_texture(CommandBuffer* cmd, RenderTexture* source, RenderTexture* destination,
                                 EResolveMode mode);
void cmdb_set_render_targets_1(CommandBuffer* cmd, RenderTexture* rt0);
void cmdb_set_render_targets_2(CommandBuffer* cmd, RenderTexture* rt0, RenderTexture* rt1);
void cmdb_set_render_targets_3(CommandBuffer* cmd, RenderTexture* rt0, RenderTexture* rt1, RenderTexture* rt2);
void cmdb_set_render_targets_4(CommandBuffer* cmd, RenderTexture* rt0, RenderTexture* rt1, RenderTexture* rt2,
                               RenderTexture* rt3);
void cmdb_set_viewport(CommandBuffer* cmd, i32 x, i32 y, u32 width, u32 height);
void cmdb_present(CommandBuffer* cmd, RenderTexture* image, SwapChain* swapChain);
// Begins a dynamic-rendering pass over the command buffer's render targets for
// a draw with the pipeline; the draw ends it. False, with nothing recorded,
// when the viewport leaves no render area inside the targets (a warning says
// so).
bool begin_dynamic_rendering(CommandBuffer* cmd, GraphicsPipeline* pipeline);

// Binding by name (vk_bind.cpp).
void cmdb_set_compute_shader_push_constants(CommandBuffer* cmd, ComputeShader* shader, const void* data);
void cmdb_set_compute_shader_cbuffer(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                     ConstantBuffer* buffer);
void cmdb_set_compute_shader_buffer(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                    GraphicsBuffer* buffer);
// [offset, offset + size) of the buffer; refused (a warning) unless it lies in
// the buffer at an aligned offset and within the device's range.
void cmdb_set_compute_shader_buffer_range(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                          GraphicsBuffer* buffer, u64 offset, u64 size);
void cmdb_set_compute_shader_texture(CommandBuffer* cmd, ComputeShader* shader, const char* name, Texture* texture);
void cmdb_set_compute_shader_texture_mip(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                         Texture* texture, u32 mip);
void cmdb_set_compute_shader_render_texture(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                            RenderTexture* texture);
void cmdb_set_compute_shader_sampler(CommandBuffer* cmd, ComputeShader* shader, const char* name, Sampler* sampler);
void cmdb_set_compute_shader_bindless_buffers(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                              GraphicsBuffer* const* buffers, u32 count);
void cmdb_set_compute_shader_bindless_textures(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                               Texture* const* textures, u32 count);
void cmdb_set_compute_shader_bindless_samplers(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                               Sampler* const* samplers, u32 count);
void cmdb_set_compute_shader_rtas(CommandBuffer* cmd, ComputeShader* shader, const char* name, TLAS* tlas);

void cmdb_set_graphics_pipeline_push_constants(CommandBuffer* cmd, GraphicsPipeline* pipeline, const void* data);
void cmdb_set_graphics_pipeline_cbuffer(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                        ConstantBuffer* buffer);
void cmdb_set_graphics_pipeline_buffer(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                       GraphicsBuffer* buffer, u64 offset);
void cmdb_set_graphics_pipeline_texture(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                        Texture* texture);
void cmdb_set_graphics_pipeline_texture_mip(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                            Texture* texture, u32 mip);
void cmdb_set_graphics_pipeline_render_texture(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                               RenderTexture* texture);
void cmdb_set_graphics_pipeline_sampler(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                        Sampler* sampler);
void cmdb_set_graphics_pipeline_bindless_buffers(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                                 GraphicsBuffer* const* buffers, u32 count);
void cmdb_set_graphics_pipeline_bindless_textures(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                                  Texture* const* textures, u32 count);
void cmdb_set_graphics_pipeline_bindless_samplers(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                                  Sampler* const* samplers, u32 count);
void cmdb_set_graphics_pipeline_rtas(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name, TLAS* tlas);

void cmdb_set_rt_pipeline_push_constants(CommandBuffer* cmd, RTPipeline* pipeline, const void* data);
void cmdb_set_rt_pipeline_cbuffer(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, ConstantBuffer* buffer);
void cmdb_set_rt_pipeline_buffer(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, GraphicsBuffer* buffer,
                                 u64 offset);
void cmdb_set_rt_pipeline_texture(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, Texture* texture);
void cmdb_set_rt_pipeline_texture_mip(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, Texture* texture,
                                      u32 mip);
void cmdb_set_rt_pipeline_render_texture(CommandBuffer* cmd, RTPipeline* pipeline, const char* name,
                                         RenderTexture* texture);
void cmdb_set_rt_pipeline_sampler(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, Sampler* sampler);
void cmdb_set_rt_pipeline_bindless_buffers(CommandBuffer* cmd, RTPipeline* pipeline, const char* name,
                                           GraphicsBuffer* const* buffers, u32 count);
void cmdb_set_rt_pipeline_bindless_textures(CommandBuffer* cmd, RTPipeline* pipeline, const char* name,
                                            Texture* const* textures, u32 count);
void cmdb_set_rt_pipeline_bindless_samplers(CommandBuffer* cmd, RTPipeline* pipeline, const char* name,
                                            Sampler* const* samplers, u32 count);
void cmdb_set_rt_pipeline_rtas(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, TLAS* tlas);

// The group of descriptor sets a use binds (vk_bind.cpp): rewinds the ring for
// a recording that has not prepared the pipeline yet, reports a use with no
// group left ("i < mSize") and returns false then; true for a pipeline without
// descriptor sets (nothing to bind) and for a group that is ready, which it
// marks as bound in this recording.
bool acquire_group_for_use(CommandBuffer* cmd, ComputeShader* pipeline, u32* group);
bool acquire_group_for_use(CommandBuffer* cmd, GraphicsPipeline* pipeline, u32* group);
bool acquire_group_for_use(CommandBuffer* cmd, RTPipeline* pipeline, u32* group);

// Work (vk_command_work.cpp).
void cmdb_dispatch(CommandBuffer* cmd, ComputeShader* shader, i32 x, i32 y, i32 z, bool advance);
void cmdb_dispatch_indirect(CommandBuffer* cmd, ComputeShader* shader, GraphicsBuffer* arguments, u64 offset,
                            bool advance);
void cmdb_draw(CommandBuffer* cmd, GraphicsPipeline* pipeline, i32 count, i32 instances, EPrimitiveTopology type,
               u8 polygonMode);
void cmdb_draw_indirect(CommandBuffer* cmd, GraphicsPipeline* pipeline, GraphicsBuffer* arguments, u64 offset,
                        EPrimitiveTopology type, u8 polygonMode);
void cmdb_trace_rays(CommandBuffer* cmd, RTPipeline* pipeline, i32 width, i32 height, i32 depth);
void cmdb_build_blas_list(CommandBuffer* cmd, BLAS* const* list, u32 count);
void cmdb_build_tlas_list(CommandBuffer* cmd, TLAS* const* list, u32 count);
void cmdb_start_event(CommandBuffer* cmd, const char* name, const float4* color);
void cmdb_end_event(CommandBuffer* cmd);

}  // namespace vk_backend
