// The shared, scene-independent GPU objects of the passes.
#include "rendering/render_resources.h"

#include "core/log.h"
#include "graphics/graphics_api.h"
#include "graphics/sampler_desc.h"
#include "rendering/shader_programs.h"

RenderResources::RenderResources(Allocator* allocator)
    : mAllocator(allocator), mResourcesPath(allocator), mNoise(allocator) {}

RenderResources::~RenderResources() {
    if (mGlobalConstants || mFGDTexture || mFGDSampler || mFGDProgram)
        report_assertion("RenderResources: Destroyed before release; its GPU objects are lost.");
    mResourcesPath.clear();
}

bool RenderResources::init(Device* device, const char* resourcesPath) {
    release();
    mDevice = device;
    mResourcesPath.clear();
    if (resourcesPath && resourcesPath[0]) mResourcesPath.assign(resourcesPath);

    bool ok = mNoise.init(device, mResourcesPath.c_str());
    if (!device) {
        report_assertion("RenderResources: No device for the render resources.");
        return false;
    }
    mGlobalConstants = gfx::create_constant_buffer(device, kGlobalConstantsBytes, EConstantBufferType::Staged);

    const float4 clear{0.0f, 0.0f, 0.0f, 1.0f};
    mFGDTexture = gfx::create_texture(device, ETextureDimension::Tex2D, kFGDSize, kFGDSize, 1, 1, 1,
                                      ETextureFormat::RG16_Float, &clear, "FGD");

    SamplerDesc sampler;
    sampler.filter = u32(EFilter::Linear);
    sampler.addressU = sampler.addressV = sampler.addressW = u32(EAddressMode::Clamp);
    sampler.borderColor = float4{0.0f, 0.0f, 0.0f, 1.0f};
    mFGDSampler = gfx::create_sampler(device, &sampler);

    mFGDProgram = create_compute_program(device, shader_slot::kPreIntegratedFGD);
    return ok && mGlobalConstants && mFGDTexture && mFGDSampler && mFGDProgram;
}

void RenderResources::upload(CommandQueue* queue, CommandBuffer* cmd) {
    if (!queue || !cmd) return;
    mNoise.upload(queue, cmd);
    if (!mFGDProgram || !mFGDTexture) {
        report_assertion("RenderResources: The FGD table cannot be computed without its program and texture.");
        return;
    }
    gfx::cmdb_reset(cmd);
    gfx::cmdb_set_compute_shader_texture(cmd, mFGDProgram, kFGDBinding, mFGDTexture);
    gfx::cmdb_dispatch(cmd, mFGDProgram, kFGDSize / kFGDGroupSize, kFGDSize / kFGDGroupSize, 1, true);
    gfx::cmdb_barrier_texture(cmd, mFGDTexture);
    gfx::cmdb_close(cmd);
    gfx::cmdq_submit(queue, cmd);
    gfx::cmdq_wait(queue);
}

void RenderResources::release() {
    if (mGlobalConstants) gfx::destroy_constant_buffer(mGlobalConstants);
    if (mFGDTexture) gfx::destroy_texture(mFGDTexture);
    if (mFGDSampler) gfx::destroy_sampler(mFGDSampler);
    if (mFGDProgram) gfx::destroy_compute_shader(mFGDProgram);
    mGlobalConstants = nullptr;
    mFGDTexture = nullptr;
    mFGDSampler = nullptr;
    mFGDProgram = nullptr;
    mNoise.release();
}

void RenderResources::reload() {
    if (mFGDProgram) gfx::destroy_compute_shader(mFGDProgram);
    mFGDProgram = mDevice ? create_compute_program(mDevice, shader_slot::kPreIntegratedFGD) : nullptr;
}
