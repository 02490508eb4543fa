#pragma once
// Binding of what a compute program that includes ray_hits.glsl reads of the
// scene to tell which hits count (clipped texels, single-sided faces,
// opacity), by their names.
#include "graphics/graphics_types.h"

class RenderingScene;

// "_VertexBuffer", "_MeshletBuffer", "_InstanceBuffer", "_EntityBuffer",
// "_MaterialBuffer", "_RTASLeafMap", "_BindlessTextures2D" and
// "_BindlessSamplers". The structure itself is the caller's to bind, under
// the name the program traces against.
void bind_ray_hit_inputs(CommandBuffer* cmd, ComputeShader* shader, RenderingScene& scene);
