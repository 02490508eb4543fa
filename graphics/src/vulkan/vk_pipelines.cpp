// Compute shaders, graphics pipelines and ray-tracing pipelines, their rings of
// descriptor-set groups and the shader binding table.
#include <cstring>

#include "core/scratch_scope.h"
#include "graphics/shader_library.h"
#include "vk_conversions.h"
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_pipelines.h"
#include "vk_resources.h"

namespace vk_backend {

namespace {

// Maximum recursion depth of the ray-tracing pipelines.
constexpr u32 kRayRecursionDepth = 8;

// codeSize is given in bytes. The null handle returned on failure is what the callers'
// assignment-and-test chains check.
VkShaderModule create_module(Device* device, const ShaderRecord* shader) {
    VkShaderModuleCreateInfo info = vk_init<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = shader->code.mSize;
    info.pCode = reinterpret_cast<const u32*>(shader->code.mData);
    VkShaderModule module = VK_NULL_HANDLE;
    if (!vk_check(vkCreateShaderModule(device->mDevice, &info, host_allocation_callbacks(), &module),
                  "Vulkan API: Failed to create shader module."))
        return VK_NULL_HANDLE;
    return module;
}

// A null module is ignored, so the release functions can run on pipelines that failed partway
// through creation.
void destroy_module(Device* device, VkShaderModule module) {
    if (module) vkDestroyShaderModule(device->mDevice, module, host_allocation_callbacks());
}

// pName points into the shader record's string, so the record must stay alive until the pipeline
// creation call that uses this record has returned.
VkPipelineShaderStageCreateInfo stage_info(VkShaderStageFlagBits stage, VkShaderModule module,
                                           const ShaderRecord* shader) {
    VkPipelineShaderStageCreateInfo info = vk_init<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage = stage;
    info.module = module;
    info.pName = shader->entryPoint.c_str();
    return info;
}

// Everything the three pipeline kinds share: groups, layout, map, pipeline.
template <class P>
void release_common(P* p) {
    // The groups go first, while their pool's layouts still exist. release() then frees the group
    // vector's storage. A null pipeline handle is skipped, and destroy_pipeline_layout ignores a
    // null layout, so this also cleans up after a failed creation.
    for (DescriptorSetGroup* group : p->mSetGroups) destroy_descriptor_set_group(group);
    p->mSetGroups.release();
    if (p->mPipeline) vkDestroyPipeline(p->mDevice->mDevice, p->mPipeline, host_allocation_callbacks());
    destroy_pipeline_layout(p->mLayout);
}

// A new group appended to the ring; false when it cannot be made.
template <class P>
bool append_group(P* p) {
    // The group holds one descriptor set for each set layout of the pipeline's layout.
    DescriptorSetGroup* group = create_descriptor_set_group(p->mDevice, p->mLayout->mSetInfos, p->mLayout->mSetLayouts);
    if (!group) return false;
    if (!p->mSetGroups.push_back(group)) {
        destroy_descriptor_set_group(group);
        return false;
    }
    return true;
}

// The first group, for a pipeline that has bindings: a pipeline without any
// descriptor set gets none.
template <class P>
bool add_first_group(P* p) {
    // Resets the ring to stamp 0, position 0, whether or not a group is added.
    p->mSetStamp = 0;
    p->mSetIndex = 0;
    return p->mLayout->mSetLayouts.mSize == 0 || append_group(p);
}

// Gives the caller an unused descriptor-set group for the current stamp. A new stamp rewinds the
// ring to its first group, so groups are reused from the start. With the same stamp, once every
// group has been handed out, one more group is appended. For example, with stamp 5, one group and
// position 1, a second group is added and the result is true. The position is never advanced here.
// The result is false for a pipeline without descriptor sets, or when the append fails.
template <class P>
bool prepare_sets(P* p, u32 stamp) {
    if (stamp != p->mSetStamp) {
        p->mSetIndex = 0;
        p->mSetStamp = stamp;
    } else if (p->mSetIndex == p->mSetGroups.mSize && p->mLayout->mSetLayouts.mSize > 0) {
        append_group(p);
    }
    return p->mSetIndex < p->mSetGroups.mSize;
}

// Common parts first, then the shader module, then the object itself. The same order holds for the
// other two pipeline kinds.
void release_compute(ComputeShader* s) {
    release_common(s);
    destroy_module(s->mDevice, s->mModule);
    allocator_delete(s->mAllocator, s);
}

void release_graphics(GraphicsPipeline* p) {
    release_common(p);
    destroy_module(p->mDevice, p->mVertexModule);
    destroy_module(p->mDevice, p->mFragmentModule);
    allocator_delete(p->mAllocator, p);
}

// The binding-table buffer is destroyed here as well, so a failure while it is being filled needs
// no separate cleanup.
void release_rt(RTPipeline* p) {
    release_common(p);
    destroy_graphics_buffer(p->mSbt);
    destroy_module(p->mDevice, p->mRayGenModule);
    destroy_module(p->mDevice, p->mMissModule);
    destroy_module(p->mDevice, p->mHitModule);
    allocator_delete(p->mAllocator, p);
}

}  // namespace

// Each pipeline kind forwards to the shared ring logic.
bool prepare_descriptor_sets(ComputeShader* pipeline, u32 stamp) { return prepare_sets(pipeline, stamp); }
bool prepare_descriptor_sets(GraphicsPipeline* pipeline, u32 stamp) { return prepare_sets(pipeline, stamp); }
bool prepare_descriptor_sets(RTPipeline* pipeline, u32 stamp) { return prepare_sets(pipeline, stamp); }

// Each step runs only if the previous one succeeded. Any failure goes to release_compute, which
// copes with whatever has been created so far. The device's compute-shader count rises only once
// every step has succeeded, and destroy_compute_shader lowers it, so failed creations leave it
// unchanged.
ComputeShader* create_compute_shader(Device* device, const ShaderRecord* shader) {
    Allocator* allocator = gfx::allocator();
    ComputeShader* s = allocator_new<ComputeShader>(allocator, allocator, device);
    if (!s) return nullptr;
    if (!reflect_shader_bindings(shader, VK_SHADER_STAGE_COMPUTE_BIT, s->mBindings) ||
        !(s->mLayout = create_pipeline_layout(device, s->mBindings, kComputeStages)) ||
        !(s->mModule = create_module(device, shader))) {
        release_compute(s);
        return nullptr;
    }

    VkComputePipelineCreateInfo info = vk_init<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = stage_info(VK_SHADER_STAGE_COMPUTE_BIT, s->mModule, shader);
    info.layout = s->mLayout->mPipelineLayout;
    if (!vk_check(vkCreateComputePipelines(device->mDevice, VK_NULL_HANDLE, 1, &info, host_allocation_callbacks(),
                                           &s->mPipeline),
                  "Vulkan API: Failed to create the compute pipeline.")) {
        // The handle is cleared so that release_common does not destroy a pipeline that was never
        // created.
        s->mPipeline = VK_NULL_HANDLE;
        release_compute(s);
        return nullptr;
    }
    set_object_debug_name(device->mDevice, u64(s->mPipeline), VK_OBJECT_TYPE_PIPELINE, shader->name.c_str());
    if (!add_first_group(s)) {
        release_compute(s);
        return nullptr;
    }
    device->mComputeShaderCount.fetch_add(1);
    return s;
}

void destroy_compute_shader(ComputeShader* shader) {
    if (!shader) return;
    shader->mDevice->mComputeShaderCount.fetch_sub(1);
    release_compute(shader);
}

// A null descriptor leaves the default-constructed descriptor in place. Both stages are reflected
// into one binding map, with the fragment shader's slot taking a name the vertex shader also uses.
// The layout is made visible to kGraphicsStages. The render-target limit of 8 matches the fixed
// colorFormats array below.
GraphicsPipeline* create_graphics_pipeline(Device* device, const GraphicsPipelineDescriptor* descriptor,
                                           const ShaderRecord* vertex, const ShaderRecord* fragment) {
    Allocator* allocator = gfx::allocator();
    GraphicsPipeline* p = allocator_new<GraphicsPipeline>(allocator, allocator, device);
    if (!p) return nullptr;
    if (descriptor) p->mDescriptor = *descriptor;
    const GraphicsPipelineDescriptor& d = p->mDescriptor;
    if (d.renderTargetCount > 8) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: A graphics pipeline has at most 8 render targets; %u were given.",
                      d.renderTargetCount);
        release_graphics(p);
        return nullptr;
    }
    if (!reflect_shader_bindings(vertex, VK_SHADER_STAGE_VERTEX_BIT, p->mBindings) ||
        !reflect_shader_bindings(fragment, VK_SHADER_STAGE_FRAGMENT_BIT, p->mBindings) ||
        !(p->mLayout = create_pipeline_layout(device, p->mBindings, kGraphicsStages)) ||
        !(p->mVertexModule = create_module(device, vertex)) || !(p->mFragmentModule = create_module(device, fragment))) {
        release_graphics(p);
        return nullptr;
    }

    const VkPipelineShaderStageCreateInfo stages[2] = {
        stage_info(VK_SHADER_STAGE_VERTEX_BIT, p->mVertexModule, vertex),
        stage_info(VK_SHADER_STAGE_FRAGMENT_BIT, p->mFragmentModule, fragment),
    };
    // The vertex input state declares no vertex buffer bindings or attributes.
    VkPipelineVertexInputStateCreateInfo vertexInput = vk_init<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    VkPipelineInputAssemblyStateCreateInfo assembly = vk_init<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    // Every primitive type other than Triangles gives a line list. Topology is also dynamic state
    // below.
    assembly.topology = d.primitiveType == u32(EPrimitiveTopology::Triangles) ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                                                                              : VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    // Only the counts are given. The viewport and scissor rectangles themselves are dynamic state.
    VkPipelineViewportStateCreateInfo viewport = vk_init<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster = vk_init<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Every cull mode other than Back disables culling. Front faces wind counter-clockwise.
    raster.cullMode = d.cullMode == u32(ECullMode::Back) ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample = vk_init<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineDepthStencilStateCreateInfo depthStencil = vk_init<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    if (d.depthTest) {
        depthStencil.depthTestEnable = VK_TRUE;
        depthStencil.depthWriteEnable = d.depthWrite ? VK_TRUE : VK_FALSE;
        depthStencil.depthCompareOp = vk_depth_compare(d.depthFunc);
    }
    if (d.stencilTest) {
        depthStencil.stencilTestEnable = VK_TRUE;
        // Only the pass operation comes from the descriptor: a failed stencil or depth test keeps
        // the stored value. Only the front-face stencil state is filled in.
        depthStencil.front.failOp = VK_STENCIL_OP_KEEP;
        depthStencil.front.passOp = vk_stencil_op(d.stencilPassOp);
        depthStencil.front.depthFailOp = VK_STENCIL_OP_KEEP;
        depthStencil.front.compareOp = vk_stencil_compare(d.stencilFunc);
        depthStencil.front.compareMask = d.stencilReadMask;
        depthStencil.front.writeMask = d.stencilWriteMask;
        depthStencil.front.reference = d.stencilRef;
    }

    ScratchScope scratch;
    VkPipelineColorBlendAttachmentState* attachments = nullptr;
    VkFormat colorFormats[8] = {};
    if (d.renderTargetCount > 0) {
        attachments = scratch.allocate_array<VkPipelineColorBlendAttachmentState>(d.renderTargetCount);
        if (!attachments) {
            report_assertion("Vulkan API: Failed to create the graphics pipeline.");
            release_graphics(p);
            return nullptr;
        }
    }
    for (u32 i = 0; i < d.renderTargetCount; ++i) {
        VkPipelineColorBlendAttachmentState& a = attachments[i];
        // Each attachment is reset first so that fields not set below hold zero. All targets share
        // the same blend settings.
        a = VkPipelineColorBlendAttachmentState{};
        a.blendEnable = d.blendEnable ? VK_TRUE : VK_FALSE;
        a.srcColorBlendFactor = vk_blend_factor(d.srcColorBlend);
        a.dstColorBlendFactor = vk_blend_factor(d.dstColorBlend);
        a.colorBlendOp = vk_blend_op(d.colorBlendOp);
        a.srcAlphaBlendFactor = vk_blend_factor(d.srcAlphaBlend);
        a.dstAlphaBlendFactor = vk_blend_factor(d.dstAlphaBlend);
        a.alphaBlendOp = vk_blend_op(d.alphaBlendOp);
        a.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
        // The color formats must match the attachments used when rendering with this pipeline.
        colorFormats[i] = to_vk_format(d.renderTargetFormats[i]);
    }
    VkPipelineColorBlendStateCreateInfo blend = vk_init<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = d.renderTargetCount;
    blend.pAttachments = attachments;

    // Vulkan ignores the pipeline's own values for these states, so the command buffer must set
    // the viewport, scissor, topology, polygon mode and sample count before drawing.
    const VkDynamicState dynamicStates[] = {
        VK_DYNAMIC_STATE_VIEWPORT,
        VK_DYNAMIC_STATE_SCISSOR,
        VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
        VK_DYNAMIC_STATE_POLYGON_MODE_EXT,
        VK_DYNAMIC_STATE_RASTERIZATION_SAMPLES_EXT,
    };
    VkPipelineDynamicStateCreateInfo dynamic = vk_init<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = u32(sizeof(dynamicStates) / sizeof(dynamicStates[0]));
    dynamic.pDynamicStates = dynamicStates;

    // The attachment formats follow the tests: a depth format only with the
    // depth test, a stencil format only with the stencil test, and only
    // formats that have that aspect.
    const VkFormat depthFormat = (d.depthTest || d.stencilTest) ? to_vk_format(d.depthFormat) : VK_FORMAT_UNDEFINED;
    // With dynamic rendering, the attachment formats are declared here instead of in a render
    // pass. For example, with the depth test off, the stencil test on and a combined depth-stencil
    // format, the depth format stays undefined and the stencil format is set. With the depth test
    // on and a stencil-only format, the depth format stays undefined.
    VkPipelineRenderingCreateInfo rendering = vk_init<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.viewMask = 0;
    rendering.colorAttachmentCount = d.renderTargetCount;
    rendering.pColorAttachmentFormats = colorFormats;
    rendering.depthAttachmentFormat =
        d.depthTest && is_depth_format(depthFormat) ? depthFormat : VK_FORMAT_UNDEFINED;
    rendering.stencilAttachmentFormat =
        d.stencilTest && has_stencil_aspect(depthFormat) ? depthFormat : VK_FORMAT_UNDEFINED;

    VkGraphicsPipelineCreateInfo info = vk_init<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = p->mLayout->mPipelineLayout;
    // A null render pass together with the chained rendering record selects dynamic rendering.
    info.renderPass = VK_NULL_HANDLE;
    info.subpass = 0;
    if (!vk_check(vkCreateGraphicsPipelines(device->mDevice, VK_NULL_HANDLE, 1, &info, host_allocation_callbacks(),
                                            &p->mPipeline),
                  "Vulkan API: Failed to create the graphics pipeline.")) {
        p->mPipeline = VK_NULL_HANDLE;
        release_graphics(p);
        return nullptr;
    }
    if (!add_first_group(p)) {
        release_graphics(p);
        return nullptr;
    }
    // The pipeline's debug name is the vertex shader's name.
    set_object_debug_name(device->mDevice, u64(p->mPipeline), VK_OBJECT_TYPE_PIPELINE, vertex->name.c_str());
    device->mGraphicsPipelineCount.fetch_add(1);
    return p;
}

void destroy_graphics_pipeline(GraphicsPipeline* pipeline) {
    if (!pipeline) return;
    pipeline->mDevice->mGraphicsPipelineCount.fetch_sub(1);
    release_graphics(pipeline);
}

// Rejects devices without ray tracing before allocating anything. The three shaders are reflected
// into one map and appear in the stage array as indices 0, 1 and 2, which the groups below refer
// to. The binding table can only be built after the pipeline exists, because it copies the
// pipeline's group handles.
RTPipeline* create_rt_pipeline(Device* device, const ShaderRecord* rayGen, const ShaderRecord* miss,
                               const ShaderRecord* closestHit) {
    if (!(device->mCapabilities & u32(EDeviceFeature::RayTracing))) {
        report_assertion("Vulkan API: Ray-tracing pipelines need a device with ray tracing.");
        return nullptr;
    }
    Allocator* allocator = gfx::allocator();
    RTPipeline* p = allocator_new<RTPipeline>(allocator, allocator, device);
    if (!p) return nullptr;
    if (!reflect_shader_bindings(rayGen, VK_SHADER_STAGE_RAYGEN_BIT_KHR, p->mBindings) ||
        !reflect_shader_bindings(miss, VK_SHADER_STAGE_MISS_BIT_KHR, p->mBindings) ||
        !reflect_shader_bindings(closestHit, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, p->mBindings) ||
        !(p->mLayout = create_pipeline_layout(device, p->mBindings, kRayTracingStages)) ||
        !(p->mRayGenModule = create_module(device, rayGen)) || !(p->mMissModule = create_module(device, miss)) ||
        !(p->mHitModule = create_module(device, closestHit))) {
        release_rt(p);
        return nullptr;
    }

    const VkPipelineShaderStageCreateInfo stages[3] = {
        stage_info(VK_SHADER_STAGE_RAYGEN_BIT_KHR, p->mRayGenModule, rayGen),
        stage_info(VK_SHADER_STAGE_MISS_BIT_KHR, p->mMissModule, miss),
        stage_info(VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, p->mHitModule, closestHit),
    };
    // Every shader slot of every group starts as unused. Each group then names only the stage it
    // uses.
    VkRayTracingShaderGroupCreateInfoKHR groups[3];
    for (u32 g = 0; g < 3; ++g) {
        groups[g] = vk_init<VkRayTracingShaderGroupCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
        groups[g].generalShader = VK_SHADER_UNUSED_KHR;
        groups[g].closestHitShader = VK_SHADER_UNUSED_KHR;
        groups[g].anyHitShader = VK_SHADER_UNUSED_KHR;
        groups[g].intersectionShader = VK_SHADER_UNUSED_KHR;
    }
    // Group 0 is ray generation, group 1 is miss, and group 2 is a triangle hit group with only a
    // closest-hit shader. build_shader_binding_table relies on this order.
    groups[0].type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
    groups[0].generalShader = 0;
    groups[1].type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
    groups[1].generalShader = 1;
    groups[2].type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
    groups[2].closestHitShader = 2;

    VkRayTracingPipelineCreateInfoKHR info = vk_init<VkRayTracingPipelineCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR);
    info.stageCount = 3;
    info.pStages = stages;
    info.groupCount = 3;
    info.pGroups = groups;
    info.maxPipelineRayRecursionDepth = kRayRecursionDepth;
    info.layout = p->mLayout->mPipelineLayout;
    // The binding table fetches the group handles from this pipeline: a failed
    // creation stops here.
    if (!vk_check(device->mRayTracing.createRayTracingPipelines(device->mDevice, VK_NULL_HANDLE, VK_NULL_HANDLE, 1,
                                                                 &info, host_allocation_callbacks(), &p->mPipeline),
                  "Vulkan API: Failed to create the ray tracing pipeline.") ||
        !p->mPipeline) {
        p->mPipeline = VK_NULL_HANDLE;
        release_rt(p);
        return nullptr;
    }
    // When the binding table or the first group fails, release_rt also destroys whatever
    // binding-table buffer was already made.
    if (!build_shader_binding_table(device, p) || !add_first_group(p)) {
        release_rt(p);
        return nullptr;
    }
    // The pipeline's debug name is the ray-generation shader's name.
    set_object_debug_name(device->mDevice, u64(p->mPipeline), VK_OBJECT_TYPE_PIPELINE, rayGen->name.c_str());
    device->mRTPipelineCount.fetch_add(1);
    return p;
}

void destroy_rt_pipeline(RTPipeline* pipeline) {
    if (!pipeline) return;
    pipeline->mDevice->mRTPipelineCount.fetch_sub(1);
    release_rt(pipeline);
}

// Lays the three group handles out as records that each start on a shaderGroupBaseAlignment (A)
// boundary, with H bytes of handle per record. The upload buffer is created mappable and is given
// 3 * A bytes. The regions returned all use the aligned handle size S as both stride and size.
bool build_shader_binding_table(Device* device, RTPipeline* pipeline) {
    const RayTracingProperties& rt = device->mRayTracingProperties;
    const u64 A = rt.shaderGroupBaseAlignment;
    const u64 H = rt.shaderGroupHandleSize;
    const u64 S = rt.shaderGroupHandleSizeAligned;
    // A record must be able to hold a whole handle, so a handle larger than the base alignment is
    // rejected along with zero values.
    if (A == 0 || H == 0 || H > A) {
        report_assertion("Vulkan API: The device reports no usable shader group handle layout.");
        return false;
    }
    pipeline->mSbt = create_graphics_buffer(device, 3 * A, u32(S), EGraphicsBufferType::Upload,
                                            u32(EGraphicsBufferFlags::ShaderBindingTable), "SBT");
    if (!pipeline->mSbt) return false;

    ScratchScope scratch;
    u8* handles = static_cast<u8*>(scratch.allocate(3 * H));
    if (!handles) {
        report_assertion("Vulkan API: Failed to fetch the shader group handles.");
        return false;
    }
    // The handle buffer is zeroed before the handles are fetched into it.
    std::memset(handles, 0, 3 * H);
    if (!vk_check(device->mRayTracing.getRayTracingShaderGroupHandles(device->mDevice, pipeline->mPipeline, 0, 3,
                                                                       size_t(3 * H), handles),
                  "Vulkan API: Failed to fetch the shader group handles."))
        return false;

    const u64 address = buffer_device_address(pipeline->mSbt);
    // The buffer's address need not be a multiple of A, so the records start at the next multiple.
    // For example, with A 64 and an address of 0x1010, the misalignment is 16, the offset is 48,
    // and the records start at 0x1040, 0x1080 and 0x10C0.
    const u64 misalignment = address % A;
    const u64 offset = misalignment == 0 ? 0 : A - misalignment;
    u8* mapped = static_cast<u8*>(graphics_buffer_map(pipeline->mSbt));
    if (!mapped) return false;
    for (u64 g = 0; g < 3; ++g) std::memcpy(mapped + offset + g * A, handles + g * H, H);
    graphics_buffer_unmap(pipeline->mSbt);

    const u64 start = address + offset;
    // The regions give address, stride and size. The ray-generation region's size equals its
    // stride. The callable region has size 0 because the pipeline has no callable group, and it
    // reuses the hit record's address.
    pipeline->mRayGenRegion = {start, S, S};
    pipeline->mMissRegion = {start + A, S, S};
    pipeline->mHitRegion = {start + 2 * A, S, S};
    pipeline->mCallableRegion = {start + 2 * A, S, 0};
    return true;
}

}  // namespace vk_backend
