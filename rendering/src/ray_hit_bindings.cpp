/*
 * Records into one compute program, by name, the scene buffers and the bindless texture and
 * sampler arrays that its ray-hit tests read. Nothing is dispatched here, so the caller binds the
 * traced structure and dispatches afterwards.
 */
#include "ray_hit_bindings.h"

#include "graphics/graphics_api.h"
#include "rendering/rendering_scene.h"

void bind_ray_hit_inputs(CommandBuffer* cmd, ComputeShader* shader, RenderingScene& scene) {
    TextureManager& textures = scene.textures();
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_VertexBuffer", scene.vertex_buffer());
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_MeshletBuffer", scene.meshlet_buffer());
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_InstanceBuffer", scene.instance_buffer());
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_EntityBuffer", scene.entity_buffer());
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_MaterialBuffer", scene.material_buffer());
    // The leaf map comes from the acceleration-structure set, not from the scene's own buffers.
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_RTASLeafMap", scene.acceleration_structures().leaf_map());
    gfx::cmdb_set_compute_shader_bindless_textures(cmd, shader, "_BindlessTextures2D", textures.textures_2d(),
                                                   textures.texture_2d_count());
    gfx::cmdb_set_compute_shader_bindless_samplers(cmd, shader, "_BindlessSamplers", textures.samplers(),
                                                   textures.sampler_count());
}
