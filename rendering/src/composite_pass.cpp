#include "rendering/composite_pass.h"

#include "core/log.h"
#include "graphics/graphics_api.h"
#include "rendering/shader_programs.h"

CompositePass::~CompositePass() {
    if (mLightField || mWithCoverage) report_assertion("CompositePass: Destroyed before release; its programs are lost.");
}

bool CompositePass::init(Device* device) {
    mDevice = device;
    create_programs();
    return mLightField && mWithCoverage;
}

void CompositePass::create_programs() {
    mLightField = create_compute_program(mDevice, shader_slot::kCompositeFirst);
    mWithCoverage = create_compute_program(mDevice, shader_slot::kCompositeFirst + 1);
}

void CompositePass::destroy_programs() {
    if (mLightField) gfx::destroy_compute_shader(mLightField);
    if (mWithCoverage) gfx::destroy_compute_shader(mWithCoverage);
    mLightField = mWithCoverage = nullptr;
}

void CompositePass::reload() {
    if (!mDevice) return;
    destroy_programs();
    create_programs();
}

void CompositePass::release() {
    destroy_programs();
    mDevice = nullptr;
}

void CompositePass::record(const CompositeInputs& in) {
    if (!in.cmd || !in.color || !in.lightFieldTarget || in.width == 0 || in.height == 0) return;
    struct {
        u32 width, height;
        u32 unused[14];
    } push = {in.width, in.height, {}};
    ComputeShader* program = nullptr;
    if (in.coverage) {
        if (!in.background || !mWithCoverage) return;
        program = mWithCoverage;
        gfx::cmdb_set_compute_shader_push_constants(in.cmd, program, &push);
        gfx::cmdb_set_compute_shader_render_texture(in.cmd, program, "_LightFieldTexture", in.lightFieldTarget);
        gfx::cmdb_set_compute_shader_render_texture(in.cmd, program, "_CoverageTexture", in.coverage);
        gfx::cmdb_set_compute_shader_render_texture(in.cmd, program, "_BackgroundTexture", in.background);
        gfx::cmdb_set_compute_shader_render_texture(in.cmd, program, "_ColorTextureRW", in.color);
    } else {
        if (in.lightField == 0 || !mLightField) return;
        program = mLightField;
        gfx::cmdb_set_compute_shader_push_constants(in.cmd, program, &push);
        gfx::cmdb_set_compute_shader_render_texture(in.cmd, program, "_LightFieldTexture", in.lightFieldTarget);
        gfx::cmdb_set_compute_shader_render_texture(in.cmd, program, "_ColorTextureRW", in.color);
    }
    gfx::cmdb_dispatch(in.cmd, program, i32((in.width + kGroupSize - 1) / kGroupSize),
                       i32((in.height + kGroupSize - 1) / kGroupSize), 1, true);
    gfx::cmdb_barrier_render_texture(in.cmd, in.color);
}
