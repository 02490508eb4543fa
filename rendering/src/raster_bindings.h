#pragma once
// Binding of the scene and renderer resources that the raster pipelines
// share, by their names.
#include "graphics/graphics_types.h"
#include "graphics/pipeline_descriptor.h"

class RenderingScene;
class RenderResources;

namespace raster {

// "_GlobalCB" and "_CameraBuffer", and the push constants: the samples a
// pixel of the targets drawn into (RenderResources::raster_samples).
void bind_frame(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene, RenderResources& resources);
// "_VertexBuffer", "_MeshletBuffer", "_InstanceBuffer", "_EntityBuffer", "_MaterialBuffer",
// "_UvLayoutBuffer".
void bind_geometry(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene);
// "_BindlessTextures2D" and "_BindlessSamplers".
void bind_material_textures(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene);
// "_LightBuffer", "_RTAS", "_BindlessTexturesCube", "_FGDTexture", "_FGDSampler",
// "_FGDAnisotropicTexture".
void bind_lighting(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene, RenderResources& resources);
// "_EnvMapDataBuffer".
void bind_environment(CommandBuffer* cmd, GraphicsPipeline* pipeline, RenderingScene& scene);
// The blue-noise tables of the dithers: "_Rank1Buffer", "_ScramblingKeyBuffer"
// (the 1-sample keys) and "_LDBNOffsetBuffer".
void bind_dither_noise(CommandBuffer* cmd, GraphicsPipeline* pipeline, const RenderResources& resources);

// A multisample resolve: the program reads the multisampled `sourceName`
// texture and "_DepthTextureMS" and writes the resolved `targetName` texture and
// "_CoverageTextureRW", in 8 x 8 groups over width x height.
void record_resolve(CommandBuffer* cmd, ComputeShader* shader, u32 width, u32 height, u32 sampleCount,
                    const char* sourceName, RenderTexture* source, RenderTexture* depthMS, const char* targetName,
                    RenderTexture* target, RenderTexture* coverage);

// The descriptor of a pipeline with one or three colour targets, depth test
// greater-or-equal (the depth is reversed: 1 at the near plane, 0 at the far
// plane and where nothing was drawn), no blending, no stencil.
GraphicsPipelineDescriptor pipeline_descriptor(u32 colorFormat, u32 depthFormat, bool depthWrite, bool cullBack);
// The descriptor of a full-screen draw that writes the 32-bit float depth
// target its fragments give (gl_FragDepth) and nothing else: no colour
// target, every fragment written (depth test always).
GraphicsPipelineDescriptor depth_write_descriptor();
// Blending over what the target holds by the fragment's alpha: colour =
// source x `source` factor + target x (1 - alpha); the target's alpha kept.
// SrcAlpha for straight colour, One for premultiplied colour.
void blend_over(GraphicsPipelineDescriptor& d, EBlendFactor source);

}  // namespace raster
