/*
 * Lays the light-field target over the frame's colour. A compute path blends it either alone or
 * with coverage and a background, and a full-screen graphics pipeline blends it premultiplied over
 * every sample of a multisampled colour target. init must come before record; reload recreates the
 * programs on the same device. release must come before destruction, or the destructor reports the
 * lost programs.
 */
#include "rendering/composite_pass.h"

#include "core/log.h"
#include "graphics/graphics_api.h"
#include "raster_bindings.h"
#include "rendering/shader_programs.h"

CompositePass::~CompositePass() {
    if (mLightField || mWithCoverage || mOverSamples)
        report_assertion("CompositePass: Destroyed before release; its programs are lost.");
}

bool CompositePass::init(Device* device) {
    mDevice = device;
    create_programs();
    // Fails when any of the three programs is missing, but mDevice stays set so a later reload can
    // retry.
    return mLightField && mWithCoverage && mOverSamples;
}

// Creates over the current pointers without destroying them, so reload destroys first.
void CompositePass::create_programs() {
    mLightField = create_compute_program(mDevice, shader_slot::kCompositeFirst);
    mWithCoverage = create_compute_program(mDevice, shader_slot::kCompositeFirst + 1);
    // Premultiplied over: sample = light field + (1 - its alpha) x sample.
    GraphicsPipelineDescriptor d = raster::pipeline_descriptor(u32(ETextureFormat::R11G11B10_Float),
                                                               u32(ETextureFormat::D32_Float), false, false);
    // With the depth test off, every sample of the target is blended.
    d.depthTest = 0;
    raster::blend_over(d, EBlendFactor::One);
    mOverSamples = create_graphics_program(mDevice, d, shader_slot::kPostProcessFirst,
                                           shader_slot::kLightFieldOverSamples);
}

void CompositePass::destroy_programs() {
    if (mLightField) gfx::destroy_compute_shader(mLightField);
    if (mWithCoverage) gfx::destroy_compute_shader(mWithCoverage);
    if (mOverSamples) gfx::destroy_graphics_pipeline(mOverSamples);
    // Nulling lets the destructor's check and a second release see nothing left.
    mLightField = mWithCoverage = nullptr;
    mOverSamples = nullptr;
}

void CompositePass::reload() {
    // Does nothing before init or after release, since there is no device to create on.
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
    // Width and height are followed by 14 unused words, 16 words or 64 bytes of push constants in
    // all.
    struct {
        u32 width, height;
        u32 unused[14];
    } push = {in.width, in.height, {}};
    ComputeShader* program = nullptr;
    // Coverage selects the program: the coverage path also needs a background, and the plain path
    // needs in.lightField non-zero. Either path records nothing when its program is null.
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
    // Groups are rounded up per axis, so partial tiles at the right and bottom edges are covered.
    gfx::cmdb_dispatch(in.cmd, program, i32((in.width + kGroupSize - 1) / kGroupSize),
                       i32((in.height + kGroupSize - 1) / kGroupSize), 1, true);
    // The barrier makes the composited colour visible to the passes recorded after this one.
    gfx::cmdb_barrier_render_texture(in.cmd, in.color);
}

void CompositePass::record_over_samples(CommandBuffer* cmd, u32 width, u32 height, RenderTexture* lightFieldTarget,
                                        RenderTexture* colorMS) {
    if (!cmd || !lightFieldTarget || !colorMS || !mOverSamples || width == 0 || height == 0) return;
    gfx::cmdb_set_viewport(cmd, 0, 0, width, height);
    gfx::cmdb_set_render_targets(cmd, colorMS);
    gfx::cmdb_set_graphics_pipeline_render_texture(cmd, mOverSamples, "_LightFieldTexture", lightFieldTarget);
    // The blend is applied to each sample of colorMS; the barrier then orders the result for
    // whatever resolves or reads it.
    gfx::cmdb_draw(cmd, mOverSamples, 1, 1, EPrimitiveTopology::Triangles, 0);
    gfx::cmdb_barrier_render_texture(cmd, colorMS);
}
