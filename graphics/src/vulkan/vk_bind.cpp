// Binding by name: the setters that write one descriptor (or an array of them)
// into a pipeline's current group of descriptor sets, the push constants, and
// the choice of the group a use binds.
//
// A setter prepares the pipeline's ring for the command buffer's recording,
// moves the textures it binds to GENERAL, looks the name up and writes the
// descriptor at once. A name the pipeline does not declare, a resource of the
// wrong kind and a missing mip view are warnings: nothing is written and the
// recording goes on. A group that a use of this recording has already bound
// (a dispatch that did not advance) is never rewritten, since the recorded use
// still reads it: the setter moves on to a fresh group that starts as a copy of
// the bound one.
#include "core/memory_globals.h"
#include "core/scratch_scope.h"
#include "core/stack_allocator.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_api.h"
#include "graphics/storage_windows.h"
#include "vk_command_helpers.h"
#include "vk_commands.h"
#include "vk_device.h"
#include "vk_pipelines.h"

namespace vk_backend {

namespace {

template <class P>
struct PipelineKind;
template <>
struct PipelineKind<ComputeShader> {
    static constexpr VkShaderStageFlags kStages = kComputeStages;
};
template <>
struct PipelineKind<GraphicsPipeline> {
    static constexpr VkShaderStageFlags kStages = kGraphicsStages;
};
template <>
struct PipelineKind<RTPipeline> {
    static constexpr VkShaderStageFlags kStages = kRayTracingStages;
};

// What a setter binds, and so which binding kinds accept it.
enum class Resource : u8 { ConstantBuffer, Buffer, Image, Sampler, AccelerationStructure };

bool kind_accepts(EBindingKind kind, Resource resource) {
    switch (resource) {
    case Resource::ConstantBuffer: return kind == EBindingKind::CBuffer;
    case Resource::Buffer: return kind == EBindingKind::StorageBuffer;
    case Resource::Image: return kind == EBindingKind::RWTexture || kind == EBindingKind::SampledTexture;
    case Resource::Sampler: return kind == EBindingKind::SamplerState;
    case Resource::AccelerationStructure: return kind == EBindingKind::RTAS;
    }
    return false;
}

void warn_unknown(const char* setter, const char* name) {
    KIV_LOG_WARNING(kVulkanApiBindingTag, "%s unknown binding %s", setter, name ? name : "");
}

// Copies every descriptor of one group into another of the same layout.
void copy_group(Device* device, const PipelineLayout* layout, const DescriptorSetGroup* from, DescriptorSetGroup* to) {
    u32 bindings = 0;
    for (const DescriptorSetInfo& info : layout->mSetInfos)
        for (BindingSlot slot : info.slots)
            if (binding_kind(slot) != EBindingKind::Unbound) ++bindings;
    if (bindings == 0) return;
    ScratchScope scratch;
    VkCopyDescriptorSet* copies = scratch.allocate_array<VkCopyDescriptorSet>(bindings);
    if (!copies) {
        report_assertion("Vulkan API: Out of scratch memory for the descriptor copy.");
        return;
    }
    u32 n = 0;
    for (u32 set = 0; set < layout->mSetInfos.mSize; ++set) {
        const DescriptorSetInfo& info = layout->mSetInfos.mData[set];
        for (u32 b = 0; b < info.slots.mSize; ++b) {
            const BindingSlot slot = info.slots.mData[b];
            if (binding_kind(slot) == EBindingKind::Unbound) continue;
            VkCopyDescriptorSet& c = copies[n++];
            c = vk_init<VkCopyDescriptorSet>(VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET);
            c.srcSet = from->mSets.mData[set];
            c.srcBinding = b;
            c.dstSet = to->mSets.mData[set];
            c.dstBinding = b;
            c.descriptorCount = binding_is_array(slot) ? layout->mArrayDescriptors : 1u;
        }
    }
    vkUpdateDescriptorSets(device->mDevice, 0, nullptr, n, copies);
}

// The group a setter writes into: the current one, unless a use of this
// recording has bound it, in which case the ring moves on to a fresh group
// holding the bound group's descriptors.
template <class P>
DescriptorSetGroup* writable_group(CommandBuffer* cmd, P* p) {
    const u32 stamp = cmd->mRecordCount;
    if (p->mBoundStamp == stamp && p->mBoundIndex == p->mSetIndex && p->mSetIndex < p->mSetGroups.mSize) {
        const u32 bound = p->mSetIndex;
        ++p->mSetIndex;
        prepare_descriptor_sets(p, stamp);  // appends a group at the end of the ring
        if (p->mSetIndex < p->mSetGroups.mSize)
            copy_group(p->mDevice, p->mLayout, p->mSetGroups.mData[bound], p->mSetGroups.mData[p->mSetIndex]);
    }
    return p->mSetIndex < p->mSetGroups.mSize ? p->mSetGroups.mData[p->mSetIndex] : nullptr;
}

// The descriptor payload of one write.
struct Payload {
    const VkDescriptorBufferInfo* buffers = nullptr;
    const VkDescriptorImageInfo* images = nullptr;
    const VkAccelerationStructureKHR* structures = nullptr;
    u32 count = 1;
};

// Steps 4 and 5 of every setter: the lookup, the checks of kind and size, and
// the write into the group. `count` may be clamped to the binding's size.
template <class P>
void write_binding(CommandBuffer* cmd, P* p, const char* setter, const char* name, Resource resource, Payload payload,
                   bool array) {
    u32 slot = 0;
    if (!find_binding(p->mBindings, name, &slot)) {
        warn_unknown(setter, name);
        return;
    }
    const EBindingKind kind = binding_kind(slot);
    if (!kind_accepts(kind, resource)) {
        KIV_LOG_WARNING(kVulkanApiBindingTag, "%s binding %s is not of the kind this setter binds.", setter, name);
        return;
    }
    const u32 capacity = binding_is_array(slot) ? p->mLayout->mArrayDescriptors : 1u;
    if (array && payload.count > capacity) {
        KIV_LOG_WARNING(kVulkanApiBindingTag,
                        "%s binding %s holds %u descriptors; %u were given and only the first %u are written.", setter,
                        name, capacity, payload.count, capacity);
        payload.count = capacity;
    }
    DescriptorSetGroup* group = writable_group(cmd, p);
    if (!group) return;
    const u32 set = binding_set(slot);
    if (set >= group->mSets.mSize) {
        report_assertion_failed("i < mSize");
        return;
    }

    VkWriteDescriptorSet write = vk_init<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = group->mSets.mData[set];
    write.dstBinding = binding_number(slot);
    write.dstArrayElement = 0;
    write.descriptorCount = payload.count;
    write.descriptorType = vk_descriptor_type(u32(kind));
    write.pBufferInfo = payload.buffers;
    write.pImageInfo = payload.images;
    VkWriteDescriptorSetAccelerationStructureKHR structures =
        vk_init<VkWriteDescriptorSetAccelerationStructureKHR>(
            VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
    if (payload.structures) {
        structures.accelerationStructureCount = payload.count;
        structures.pAccelerationStructures = payload.structures;
        write.pNext = &structures;
    }
    vkUpdateDescriptorSets(p->mDevice->mDevice, 1, &write, 0, nullptr);
}

// Arrays of descriptor records of the bindless setters: the calling thread's
// stack allocator, or the graphics allocator on a thread without one.
class DescriptorArray {
public:
    explicit DescriptorArray(u64 bytes) {
        StackAllocator* stack = memory_globals::thread_stack_allocator();
        mAllocator = stack ? static_cast<Allocator*>(stack) : gfx::allocator();
        mData = mAllocator ? mAllocator->allocate(bytes, 8) : nullptr;
    }
    ~DescriptorArray() {
        if (mData) mAllocator->deallocate(mData);
    }
    DescriptorArray(const DescriptorArray&) = delete;
    DescriptorArray& operator=(const DescriptorArray&) = delete;
    template <class T>
    T* as() const {
        return static_cast<T*>(mData);
    }

private:
    Allocator* mAllocator = nullptr;
    void* mData = nullptr;
};

// Bindless descriptor counts beyond an array binding are dropped by
// write_binding; the records are built for at most that many.
template <class P>
u32 bindless_records(const P* p, u32 count) {
    const u32 capacity = p->mLayout ? p->mLayout->mArrayDescriptors : 0u;
    return count < capacity ? count : capacity;
}

template <class P>
void set_cbuffer(CommandBuffer* cmd, P* p, const char* setter, const char* name, ConstantBuffer* buffer) {
    prepare_descriptor_sets(p, cmd->mRecordCount);
    if (!buffer) {
        warn_unknown(setter, name);
        return;
    }
    const VkDescriptorBufferInfo info{buffer->mBuffer->mBuffer, 0, buffer->mBuffer->mSize};
    Payload payload;
    payload.buffers = &info;
    write_binding(cmd, p, setter, name, Resource::ConstantBuffer, payload, false);
}

template <class P>
void set_buffer(CommandBuffer* cmd, P* p, const char* setter, const char* name, GraphicsBuffer* buffer, u64 offset) {
    prepare_descriptor_sets(p, cmd->mRecordCount);
    if (!buffer || offset >= buffer->mSize) {
        KIV_LOG_WARNING(kVulkanApiBindingTag, "%s binding %s: no buffer range at offset %llu.", setter,
                        name ? name : "", (unsigned long long)offset);
        return;
    }
    const VkDescriptorBufferInfo info{buffer->mBuffer, offset, storage_buffer_descriptor_range(buffer, offset)};
    Payload payload;
    payload.buffers = &info;
    write_binding(cmd, p, setter, name, Resource::Buffer, payload, false);
}

// A storage binding of an explicit part of a buffer, for programs that reach a
// buffer larger than one binding in windows: the part must lie in the buffer,
// start at a multiple of the device's offset alignment and fit its range.
template <class P>
void set_buffer_range(CommandBuffer* cmd, P* p, const char* setter, const char* name, GraphicsBuffer* buffer,
                      u64 offset, u64 size) {
    prepare_descriptor_sets(p, cmd->mRecordCount);
    if (!buffer || size == 0 || offset >= buffer->mSize || size > buffer->mSize - offset) {
        KIV_LOG_WARNING(kVulkanApiBindingTag, "%s binding %s: no buffer range of %llu bytes at offset %llu.", setter,
                        name ? name : "", (unsigned long long)size, (unsigned long long)offset);
        return;
    }
    const DeviceLimits limits = gfx::device_limits(buffer->mDevice);
    const u64 alignment = limits.minStorageBufferOffsetAlignment ? limits.minStorageBufferOffsetAlignment : 1;
    if (offset % alignment != 0 || size > limits.maxStorageBufferRange) {
        KIV_LOG_WARNING(kVulkanApiBindingTag,
                        "%s binding %s: %llu bytes at offset %llu are not a range the device binds (offsets in "
                        "steps of %llu, at most %llu bytes).",
                        setter, name ? name : "", (unsigned long long)size, (unsigned long long)offset,
                        (unsigned long long)alignment, (unsigned long long)limits.maxStorageBufferRange);
        return;
    }
    const VkDescriptorBufferInfo info{buffer->mBuffer, offset, size};
    Payload payload;
    payload.buffers = &info;
    write_binding(cmd, p, setter, name, Resource::Buffer, payload, false);
}

// The whole-image view shaders read: the depth view of a depth-stencil target.
VkImageView sampled_view(const Texture* texture) {
    return texture->mSampledView ? texture->mSampledView : texture->mView;
}

// Textures, their mip views and render textures: one image view in the layout
// the texture is left in.
template <class P>
void set_image(CommandBuffer* cmd, P* p, const char* setter, const char* name, Texture* texture, VkImageView view) {
    transition_texture(cmd->mCommandBuffer, texture, VK_IMAGE_LAYOUT_GENERAL);
    const VkDescriptorImageInfo info{VK_NULL_HANDLE, view, VkImageLayout(texture->mLayout)};
    Payload payload;
    payload.images = &info;
    write_binding(cmd, p, setter, name, Resource::Image, payload, false);
}

template <class P>
void set_texture(CommandBuffer* cmd, P* p, const char* setter, const char* name, Texture* texture) {
    prepare_descriptor_sets(p, cmd->mRecordCount);
    if (!texture) {
        warn_unknown(setter, name);
        return;
    }
    set_image(cmd, p, setter, name, texture, sampled_view(texture));
}

template <class P>
void set_texture_mip(CommandBuffer* cmd, P* p, const char* setter, const char* name, Texture* texture, u32 mip) {
    if (!texture || mip >= kMaxTextureMipViews || !texture->mMipViews[mip]) {
        KIV_LOG_WARNING(kVulkanApiBindingTag, "%s invalid mip for binding %s.", setter, name ? name : "");
        return;
    }
    prepare_descriptor_sets(p, cmd->mRecordCount);
    set_image(cmd, p, setter, name, texture, texture->mMipViews[mip]);
}

template <class P>
void set_sampler(CommandBuffer* cmd, P* p, const char* setter, const char* name, Sampler* sampler) {
    prepare_descriptor_sets(p, cmd->mRecordCount);
    if (!sampler) {
        warn_unknown(setter, name);
        return;
    }
    const VkDescriptorImageInfo info{sampler->mSampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    Payload payload;
    payload.images = &info;
    write_binding(cmd, p, setter, name, Resource::Sampler, payload, false);
}

template <class P>
void set_rtas(CommandBuffer* cmd, P* p, const char* setter, const char* name, TLAS* tlas) {
    prepare_descriptor_sets(p, cmd->mRecordCount);
    if (!tlas) {
        warn_unknown(setter, name);
        return;
    }
    Payload payload;
    payload.structures = &tlas->mHandle;
    write_binding(cmd, p, setter, name, Resource::AccelerationStructure, payload, false);
}

template <class T>
bool all_present(T* const* items, u32 count) {
    if (!items) return false;
    for (u32 i = 0; i < count; ++i)
        if (!items[i]) return false;
    return true;
}

template <class P>
void set_bindless_buffers(CommandBuffer* cmd, P* p, const char* setter, const char* name,
                          GraphicsBuffer* const* buffers, u32 count) {
    if (count == 0) return;
    prepare_descriptor_sets(p, cmd->mRecordCount);
    if (!all_present(buffers, count)) {
        warn_unknown(setter, name);
        return;
    }
    const u32 records = bindless_records(p, count);
    DescriptorArray array(u64(records) * sizeof(VkDescriptorBufferInfo));
    VkDescriptorBufferInfo* infos = array.as<VkDescriptorBufferInfo>();
    if (!infos) {
        report_assertion("Vulkan API: Out of scratch memory for the bindless descriptors.");
        return;
    }
    for (u32 i = 0; i < records; ++i) infos[i] = {buffers[i]->mBuffer, 0, storage_buffer_descriptor_range(buffers[i], 0)};
    Payload payload;
    payload.buffers = infos;
    payload.count = count;
    write_binding(cmd, p, setter, name, Resource::Buffer, payload, true);
}

template <class P>
void set_bindless_textures(CommandBuffer* cmd, P* p, const char* setter, const char* name, Texture* const* textures,
                           u32 count) {
    if (count == 0) return;
    prepare_descriptor_sets(p, cmd->mRecordCount);
    if (!all_present(textures, count)) {
        warn_unknown(setter, name);
        return;
    }
    const u32 records = bindless_records(p, count);
    DescriptorArray array(u64(records) * sizeof(VkDescriptorImageInfo));
    VkDescriptorImageInfo* infos = array.as<VkDescriptorImageInfo>();
    if (!infos) {
        report_assertion("Vulkan API: Out of scratch memory for the bindless descriptors.");
        return;
    }
    for (u32 i = 0; i < records; ++i) {
        transition_texture(cmd->mCommandBuffer, textures[i], VK_IMAGE_LAYOUT_GENERAL);
        infos[i] = {VK_NULL_HANDLE, sampled_view(textures[i]), VkImageLayout(textures[i]->mLayout)};
    }
    Payload payload;
    payload.images = infos;
    payload.count = count;
    write_binding(cmd, p, setter, name, Resource::Image, payload, true);
}

template <class P>
void set_bindless_samplers(CommandBuffer* cmd, P* p, const char* setter, const char* name, Sampler* const* samplers,
                           u32 count) {
    if (count == 0) return;
    prepare_descriptor_sets(p, cmd->mRecordCount);
    if (!all_present(samplers, count)) {
        warn_unknown(setter, name);
        return;
    }
    const u32 records = bindless_records(p, count);
    DescriptorArray array(u64(records) * sizeof(VkDescriptorImageInfo));
    VkDescriptorImageInfo* infos = array.as<VkDescriptorImageInfo>();
    if (!infos) {
        report_assertion("Vulkan API: Out of scratch memory for the bindless descriptors.");
        return;
    }
    for (u32 i = 0; i < records; ++i) infos[i] = {samplers[i]->mSampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    Payload payload;
    payload.images = infos;
    payload.count = count;
    write_binding(cmd, p, setter, name, Resource::Sampler, payload, true);
}

template <class P>
void push_constants(CommandBuffer* cmd, P* p, const void* data) {
    if (!data || !p->mLayout) return;
    vkCmdPushConstants(cmd->mCommandBuffer, p->mLayout->mPipelineLayout, PipelineKind<P>::kStages, 0,
                       kPushConstantBytes, data);
}

template <class P>
bool acquire_group(CommandBuffer* cmd, P* p, u32* group) {
    *group = 0xFFFFFFFFu;
    if (p->mLayout->mSetLayouts.mSize == 0) return true;  // no descriptor sets to bind
    const u32 stamp = cmd->mRecordCount;
    if (p->mSetStamp != stamp) {
        // No setter has run in this recording: the ring restarts here too, so
        // that the groups of this recording are counted from the first.
        p->mSetStamp = stamp;
        p->mSetIndex = 0;
    }
    if (p->mSetIndex >= p->mSetGroups.mSize) {
        report_assertion_failed("i < mSize");
        return false;
    }
    *group = p->mSetIndex;
    p->mBoundStamp = stamp;
    p->mBoundIndex = p->mSetIndex;
    return true;
}

}  // namespace

bool acquire_group_for_use(CommandBuffer* cmd, ComputeShader* pipeline, u32* group) {
    return acquire_group(cmd, pipeline, group);
}
bool acquire_group_for_use(CommandBuffer* cmd, GraphicsPipeline* pipeline, u32* group) {
    return acquire_group(cmd, pipeline, group);
}
bool acquire_group_for_use(CommandBuffer* cmd, RTPipeline* pipeline, u32* group) {
    return acquire_group(cmd, pipeline, group);
}

// Compute shaders.

void cmdb_set_compute_shader_push_constants(CommandBuffer* cmd, ComputeShader* shader, const void* data) {
    push_constants(cmd, shader, data);
}
void cmdb_set_compute_shader_cbuffer(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                     ConstantBuffer* buffer) {
    set_cbuffer(cmd, shader, "cmdb_set_compute_shader_cbuffer", name, buffer);
}
void cmdb_set_compute_shader_buffer(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                    GraphicsBuffer* buffer) {
    set_buffer(cmd, shader, "cmdb_set_compute_shader_buffer", name, buffer, 0);
}
void cmdb_set_compute_shader_buffer_range(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                          GraphicsBuffer* buffer, u64 offset, u64 size) {
    set_buffer_range(cmd, shader, "cmdb_set_compute_shader_buffer_range", name, buffer, offset, size);
}
void cmdb_set_compute_shader_texture(CommandBuffer* cmd, ComputeShader* shader, const char* name, Texture* texture) {
    set_texture(cmd, shader, "cmdb_set_compute_shader_texture", name, texture);
}
void cmdb_set_compute_shader_texture_mip(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                         Texture* texture, u32 mip) {
    set_texture_mip(cmd, shader, "cmdb_set_compute_shader_texture_mip", name, texture, mip);
}
void cmdb_set_compute_shader_render_texture(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                            RenderTexture* texture) {
    set_texture(cmd, shader, "cmdb_set_compute_shader_render_texture", name, texture);
}
void cmdb_set_compute_shader_sampler(CommandBuffer* cmd, ComputeShader* shader, const char* name, Sampler* sampler) {
    set_sampler(cmd, shader, "cmdb_set_compute_shader_sampler", name, sampler);
}
void cmdb_set_compute_shader_bindless_buffers(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                              GraphicsBuffer* const* buffers, u32 count) {
    set_bindless_buffers(cmd, shader, "vk_backend::cmdb_set_compute_shader_bindless_buffers", name, buffers, count);
}
void cmdb_set_compute_shader_bindless_textures(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                               Texture* const* textures, u32 count) {
    set_bindless_textures(cmd, shader, "cmdb_set_compute_shader_bindless_textures", name, textures, count);
}
void cmdb_set_compute_shader_bindless_samplers(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                               Sampler* const* samplers, u32 count) {
    set_bindless_samplers(cmd, shader, "cmdb_set_compute_shader_bindless_samplers", name, samplers, count);
}
void cmdb_set_compute_shader_rtas(CommandBuffer* cmd, ComputeShader* shader, const char* name, TLAS* tlas) {
    set_rtas(cmd, shader, "cmdb_set_compute_shader_rtas", name, tlas);
}

// Graphics pipelines.

void cmdb_set_graphics_pipeline_push_constants(CommandBuffer* cmd, GraphicsPipeline* pipeline, const void* data) {
    push_constants(cmd, pipeline, data);
}
void cmdb_set_graphics_pipeline_cbuffer(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                        ConstantBuffer* buffer) {
    set_cbuffer(cmd, pipeline, "cmdb_set_graphics_pipeline_cbuffer", name, buffer);
}
void cmdb_set_graphics_pipeline_buffer(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                       GraphicsBuffer* buffer, u64 offset) {
    set_buffer(cmd, pipeline, "cmdb_set_graphics_pipeline_buffer", name, buffer, offset);
}
void cmdb_set_graphics_pipeline_texture(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                        Texture* texture) {
    set_texture(cmd, pipeline, "cmdb_set_graphics_pipeline_texture", name, texture);
}
void cmdb_set_graphics_pipeline_texture_mip(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                            Texture* texture, u32 mip) {
    set_texture_mip(cmd, pipeline, "cmdb_set_graphics_pipeline_texture_mip", name, texture, mip);
}
void cmdb_set_graphics_pipeline_render_texture(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                               RenderTexture* texture) {
    set_texture(cmd, pipeline, "cmdb_set_graphics_pipeline_render_texture", name, texture);
}
void cmdb_set_graphics_pipeline_sampler(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                        Sampler* sampler) {
    set_sampler(cmd, pipeline, "cmdb_set_graphics_pipeline_sampler", name, sampler);
}
void cmdb_set_graphics_pipeline_bindless_buffers(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                                 GraphicsBuffer* const* buffers, u32 count) {
    set_bindless_buffers(cmd, pipeline, "vk_backend::cmdb_set_graphics_pipeline_bindless_buffers", name, buffers,
                         count);
}
void cmdb_set_graphics_pipeline_bindless_textures(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                                  Texture* const* textures, u32 count) {
    set_bindless_textures(cmd, pipeline, "cmdb_set_graphics_pipeline_bindless_textures", name, textures, count);
}
void cmdb_set_graphics_pipeline_bindless_samplers(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name,
                                                  Sampler* const* samplers, u32 count) {
    set_bindless_samplers(cmd, pipeline, "cmdb_set_graphics_pipeline_bindless_samplers", name, samplers, count);
}
void cmdb_set_graphics_pipeline_rtas(CommandBuffer* cmd, GraphicsPipeline* pipeline, const char* name, TLAS* tlas) {
    set_rtas(cmd, pipeline, "cmdb_set_graphics_pipeline_rtas", name, tlas);
}

// Ray-tracing pipelines.

void cmdb_set_rt_pipeline_push_constants(CommandBuffer* cmd, RTPipeline* pipeline, const void* data) {
    push_constants(cmd, pipeline, data);
}
void cmdb_set_rt_pipeline_cbuffer(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, ConstantBuffer* buffer) {
    set_cbuffer(cmd, pipeline, "cmdb_set_rt_pipeline_cbuffer", name, buffer);
}
void cmdb_set_rt_pipeline_buffer(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, GraphicsBuffer* buffer,
                                 u64 offset) {
    set_buffer(cmd, pipeline, "cmdb_set_rt_pipeline_buffer", name, buffer, offset);
}
void cmdb_set_rt_pipeline_texture(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, Texture* texture) {
    set_texture(cmd, pipeline, "cmdb_set_rt_pipeline_texture", name, texture);
}
void cmdb_set_rt_pipeline_texture_mip(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, Texture* texture,
                                      u32 mip) {
    set_texture_mip(cmd, pipeline, "cmdb_set_rt_pipeline_texture_mip", name, texture, mip);
}
void cmdb_set_rt_pipeline_render_texture(CommandBuffer* cmd, RTPipeline* pipeline, const char* name,
                                         RenderTexture* texture) {
    set_texture(cmd, pipeline, "cmdb_set_rt_pipeline_render_texture", name, texture);
}
void cmdb_set_rt_pipeline_sampler(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, Sampler* sampler) {
    set_sampler(cmd, pipeline, "cmdb_set_rt_pipeline_sampler", name, sampler);
}
void cmdb_set_rt_pipeline_bindless_buffers(CommandBuffer* cmd, RTPipeline* pipeline, const char* name,
                                           GraphicsBuffer* const* buffers, u32 count) {
    set_bindless_buffers(cmd, pipeline, "vk_backend::cmdb_set_rt_pipeline_bindless_buffers", name, buffers, count);
}
void cmdb_set_rt_pipeline_bindless_textures(CommandBuffer* cmd, RTPipeline* pipeline, const char* name,
                                            Texture* const* textures, u32 count) {
    set_bindless_textures(cmd, pipeline, "cmdb_set_rt_pipeline_bindless_textures", name, textures, count);
}
void cmdb_set_rt_pipeline_bindless_samplers(CommandBuffer* cmd, RTPipeline* pipeline, const char* name,
                                            Sampler* const* samplers, u32 count) {
    set_bindless_samplers(cmd, pipeline, "cmdb_set_rt_pipeline_bindless_samplers", name, samplers, count);
}
void cmdb_set_rt_pipeline_rtas(CommandBuffer* cmd, RTPipeline* pipeline, const char* name, TLAS* tlas) {
    set_rtas(cmd, pipeline, "cmdb_set_rt_pipeline_rtas", name, tlas);
}

}  // namespace vk_backend

namespace gfx {

void cmdb_set_compute_shader_buffer_range(CommandBuffer* cmd, ComputeShader* shader, const char* name,
                                          GraphicsBuffer* buffer, u64 offset, u64 size) {
    vk_backend::cmdb_set_compute_shader_buffer_range(cmd, shader, name, buffer, offset, size);
}

}  // namespace gfx
