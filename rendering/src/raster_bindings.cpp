/*
 * Bind helpers for raster pipelines: they set shared buffers, textures, samplers and push
 * constants by shader resource name, build pipeline descriptors, and record the multisample
 * resolve dispatch. Each bind function only records bindings on the given pipeline, so it must run
 * before the draw that uses them. The resources come from the rendering scene and from
 * RenderResources. bind_dither_noise is also used by the post-process final step.
 */
#include "raster_bindings.h"

#include "graphics/graphics_api.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"

namespace raster {

// Binds the per-frame constants and the camera buffer. The 64-byte push block carries the raster
// sample count in word 0 and zeros after it.
void bind_frame(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene, RenderResources& resources) {
    gfx::cmdb_set_graphics_pipeline_cbuffer(cmd, pipeline, "_GlobalCB", resources.global_constants());
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_CameraBuffer", scene.cameras().cam_buffer(), 0);
    const u32 push[16] = {resources.raster_samples()};
    gfx::cmdb_set_graphics_pipeline_push_constants(cmd, pipeline, push);
}

// The six geometry buffers, each bound from offset 0.
void bind_geometry(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene) {
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_VertexBuffer", scene.vertex_buffer(), 0);
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_MeshletBuffer", scene.meshlet_buffer(), 0);
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_InstanceBuffer", scene.instance_buffer(), 0);
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_EntityBuffer", scene.entity_buffer(), 0);
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_MaterialBuffer", scene.material_buffer(), 0);
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_UvLayoutBuffer", scene.uv_layout_buffer(), 0);
}

// Binds every 2D texture and sampler of the scene's texture manager, with the counts the manager
// reports.
void bind_material_textures(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene) {
    TextureManager& textures = scene.textures();
    gfx::cmdb_set_graphics_pipeline_bindless_textures(cmd, pipeline, "_BindlessTextures2D", textures.textures_2d(),
                                                      textures.texture_2d_count());
    gfx::cmdb_set_graphics_pipeline_bindless_samplers(cmd, pipeline, "_BindlessSamplers", textures.samplers(),
                                                      textures.sampler_count());
}

// Lighting inputs: the light list, the top-level acceleration structure with its leaf map, the
// cube maps, and the FGD tables with their sampler.
void bind_lighting(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene, RenderResources& resources) {
    TextureManager& textures = scene.textures();
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_LightBuffer", scene.lights().lights_buffer(), 0);
    gfx::cmdb_set_graphics_pipeline_rtas(cmd, pipeline, "_RTAS", scene.tlas());
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_RTASLeafMap", scene.acceleration_structures().leaf_map(), 0);
    gfx::cmdb_set_graphics_pipeline_bindless_textures(cmd, pipeline, "_BindlessTexturesCube", textures.textures_cube(),
                                                      textures.texture_cube_count());
    gfx::cmdb_set_graphics_pipeline_texture(cmd, pipeline, "_FGDTexture", resources.fgd_texture());
    gfx::cmdb_set_graphics_pipeline_sampler(cmd, pipeline, "_FGDSampler", resources.fgd_sampler());
    gfx::cmdb_set_graphics_pipeline_texture(cmd, pipeline, "_FGDAnisotropicTexture", resources.fgd_anisotropic_texture());
}

void bind_environment(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene) {
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_EnvMapDataBuffer", scene.lights().env_maps_buffer(), 0);
}

// Binds the rank-1 and offsets buffers and the scrambling-key buffer of index 1, all from offset
// 0.
void bind_dither_noise(CommandBuffer* cmd, GraphicsPipeline* pipeline, const RenderResources& resources) {
    const LDBN& noise = resources.ldbn();
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_Rank1Buffer", noise.get_rank1_buffer(), 0);
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_ScramblingKeyBuffer", noise.get_scrambling_key_buffer(1), 0);
    gfx::cmdb_set_graphics_pipeline_buffer(cmd, pipeline, "_LDBNOffsetBuffer", noise.get_offsets_buffer(), 0);
}

// Colour blends with the caller's source factor and one minus source alpha on the destination. The
// alpha factors are Zero for the source and One for the destination.
void blend_over(GraphicsPipelineDescriptor& d, EBlendFactor source) {
    d.blendEnable = 1;
    d.srcColorBlend = u32(source);
    d.dstColorBlend = u32(EBlendFactor::InvSrcAlpha);
    d.srcAlphaBlend = u32(EBlendFactor::Zero);
    d.dstAlphaBlend = u32(EBlendFactor::One);
}

// One colour target with depth testing on and the reversed compare. Depth writes and back-face
// culling are chosen by the caller, and stencil and blending are off.
GraphicsPipelineDescriptor pipeline_descriptor(u32 colorFormat, u32 depthFormat, bool depthWrite, bool cullBack) {
    GraphicsPipelineDescriptor d;
    d.renderTargetCount = 1;
    d.renderTargetFormats[0] = colorFormat;
    d.depthFormat = depthFormat;
    d.depthTest = 1;
    d.depthFunc = u32(ECompareFunc::GreaterEqual);  // the depth is reversed: nearer is larger
    d.depthWrite = depthWrite ? 1 : 0;
    d.stencilTest = 0;
    d.blendEnable = 0;
    d.cullMode = u32(cullBack ? ECullMode::Back : ECullMode::None);
    d.primitiveType = u32(EPrimitiveTopology::Triangles);
    return d;
}

// Depth-only: there is no colour target, and with the compare set to Always every drawn fragment
// writes D32 float depth. Back faces are culled.
GraphicsPipelineDescriptor depth_write_descriptor() {
    GraphicsPipelineDescriptor d;
    d.renderTargetCount = 0;
    d.depthFormat = u32(ETextureFormat::D32_Float);
    d.depthTest = 1;
    d.depthFunc = u32(ECompareFunc::Always);
    d.depthWrite = 1;
    d.stencilTest = 0;
    d.blendEnable = 0;
    d.cullMode = u32(ECullMode::Back);
    d.primitiveType = u32(EPrimitiveTopology::Triangles);
    return d;
}

// Resolves a multisample source into target and coverage. The source and target binding names come
// from the caller, while the depth and coverage names are fixed. With no shader, nothing is
// recorded.
void record_resolve(CommandBuffer* cmd, ComputeShader* shader, u32 width, u32 height, u32 sampleCount,
                    const char* sourceName, RenderTexture* source, RenderTexture* depthMS, const char* targetName,
                    RenderTexture* target, RenderTexture* coverage) {
    if (!shader) return;  // reported when it was created
    constexpr u32 kGroupSize = 8;
    // The push-constant setter always reads the whole 64-byte block.
    const u32 push[16] = {width, height, sampleCount};
    gfx::cmdb_set_compute_shader_push_constants(cmd, shader, push);
    gfx::cmdb_set_compute_shader_render_texture(cmd, shader, sourceName, source);
    gfx::cmdb_set_compute_shader_render_texture(cmd, shader, "_DepthTextureMS", depthMS);
    gfx::cmdb_set_compute_shader_render_texture(cmd, shader, targetName, target);
    gfx::cmdb_set_compute_shader_render_texture(cmd, shader, "_CoverageTextureRW", coverage);
    // Group counts round up to whole 8x8 groups: a 1921x1080 target gives 241x135 groups.
    gfx::cmdb_dispatch(cmd, shader, i32((width + kGroupSize - 1) / kGroupSize),
                       i32((height + kGroupSize - 1) / kGroupSize), 1, true);
    // Both storage images stay in their layout: binding them later records no
    // barrier, so each write is ordered here before the passes that read it.
    gfx::cmdb_barrier_render_texture(cmd, target);
    gfx::cmdb_barrier_render_texture(cmd, coverage);
}

}  // namespace raster
