#include "rendering/voxel_light_field_trace_pass.h"

#include "core/log.h"
#include "graphics/graphics_api.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"

VoxelLightFieldTracePass::~VoxelLightFieldTracePass() {
    if (mTrace || mProperties)
        report_assertion("VoxelLightFieldTracePass: Destroyed before release; its GPU objects are lost.");
}

bool VoxelLightFieldTracePass::init(Device* device) {
    mDevice = device;
    mTrace = create_compute_program(device, shader_slot::kVoxelLightFieldTrace);
    mProperties = gfx::create_constant_buffer(device, u32(sizeof(VoxelLightFieldProperties)), EConstantBufferType::Staged);
    return mTrace && mProperties;
}

void VoxelLightFieldTracePass::reload() {
    if (!mDevice) return;
    if (mTrace) gfx::destroy_compute_shader(mTrace);
    mTrace = create_compute_program(mDevice, shader_slot::kVoxelLightFieldTrace);
}

void VoxelLightFieldTracePass::release() {
    if (mTrace) gfx::destroy_compute_shader(mTrace);
    if (mProperties) gfx::destroy_constant_buffer(mProperties);
    mTrace = nullptr;
    mProperties = nullptr;
    mDevice = nullptr;
}

bool VoxelLightFieldTracePass::record(const LightFieldPassInputs& in) {
    if (!in.scene) return false;
    SceneVoxelLightField& field = in.scene->voxel_light_field();
    VoxelLightFieldSource source;
    source.present = field.present();
    source.properties = field.properties();
    source.nodes = field.nodes_buffer();
    source.voxels = field.voxel_buffer();
    source.cameras = in.scene->cameras().cam_buffer();
    return record(in, source);
}

bool VoxelLightFieldTracePass::record(const LightFieldPassInputs& in, const VoxelLightFieldSource& source) {
    if (!source.present) return false;
    if (!in.resources || !in.cmd || !in.lightFieldTarget || !in.depth || !source.nodes || !source.voxels ||
        !source.cameras || !mTrace || !mProperties || in.width == 0 || in.height == 0)
        return false;
    CommandBuffer* cmd = in.cmd;
    gfx::cmdb_set_compute_shader_cbuffer(cmd, mTrace, "_GlobalCB", in.resources->global_constants());
    gfx::cbuffer_set_data(mProperties, &source.properties, u32(sizeof(source.properties)));
    gfx::cmdb_upload_constant_buffer(cmd, mProperties);
    gfx::cmdb_set_compute_shader_render_texture(cmd, mTrace, "_DepthTexture", in.depth);
    gfx::cmdb_set_compute_shader_cbuffer(cmd, mTrace, "_VoxelLightFieldPropertiesCB", mProperties);
    gfx::cmdb_set_compute_shader_buffer(cmd, mTrace, "_CameraBuffer", source.cameras);
    gfx::cmdb_set_compute_shader_buffer(cmd, mTrace, "_LightFieldOctree", source.nodes);
    gfx::cmdb_set_compute_shader_buffer(cmd, mTrace, "_VoxelLightFieldData", source.voxels);
    gfx::cmdb_set_compute_shader_render_texture(cmd, mTrace, "_LightFieldTexture", in.lightFieldTarget);
    gfx::cmdb_dispatch(cmd, mTrace, i32((in.width + kGroupSize - 1) / kGroupSize),
                       i32((in.height + kGroupSize - 1) / kGroupSize), 1, true);
    gfx::cmdb_barrier_render_texture(cmd, in.lightFieldTarget);
    return true;
}
