// Shader reflection into binding maps, descriptor-set layouts, pipeline
// layouts and groups of descriptor sets.
#include <spirv_cross/spirv_cross_c.h>

#include <cstring>

#include "core/memory_globals.h"
#include "core/scratch_scope.h"
#include "core/stack_allocator.h"
#include "graphics/shader_library.h"
#include "vk_conversions.h"
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_pipelines.h"

namespace vk_backend {

namespace {

constexpr u32 kSpirvMagic = 0x07230203u;
// Uniform blocks are named after their binding with a five-character prefix
// ("type_GlobalCB" is bound as "_GlobalCB").
constexpr u32 kUniformBlockPrefix = 5;

// Chooses the SPIR-V execution model that an entry point must carry to match the stage. Every
// stage not listed, compute included, falls back to GLCompute.
SpvExecutionModel execution_model(VkShaderStageFlagBits stage) {
    switch (stage) {
    case VK_SHADER_STAGE_VERTEX_BIT:
        return SpvExecutionModelVertex;
    case VK_SHADER_STAGE_FRAGMENT_BIT:
        return SpvExecutionModelFragment;
    case VK_SHADER_STAGE_RAYGEN_BIT_KHR:
        return SpvExecutionModelRayGenerationKHR;
    case VK_SHADER_STAGE_MISS_BIT_KHR:
        return SpvExecutionModelMissKHR;
    case VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR:
        return SpvExecutionModelClosestHitKHR;
    default:
        return SpvExecutionModelGLCompute;
    }
}

// Pairs a SPIRV-Cross resource list with the binding kind that its entries are recorded under.
struct ReflectedList {
    spvc_resource_type type;
    EBindingKind kind;
};

// The resource lists in the order they are reflected.
constexpr ReflectedList kReflectedLists[] = {
    {SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, EBindingKind::CBuffer},
    {SPVC_RESOURCE_TYPE_STORAGE_IMAGE, EBindingKind::RWTexture},
    {SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, EBindingKind::SampledTexture},
    {SPVC_RESOURCE_TYPE_STORAGE_BUFFER, EBindingKind::StorageBuffer},
    {SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, EBindingKind::SamplerState},
    {SPVC_RESOURCE_TYPE_ACCELERATION_STRUCTURE, EBindingKind::RTAS},
};

const char* shader_name(const ShaderRecord* shader) { return shader->name.c_str(); }

// Parses the module into the caller's context and builds a compiler without an output backend,
// used only for reflection. The context takes ownership of the parsed IR and the compiler, so
// destroying the context frees them. The module must contain an entry point with the shader's name
// and the stage's execution model. Each resource of the listed kinds is then written into the map
// under its name. A name already present is overwritten, so when stages are reflected into one map
// in turn, the last stage's slot wins.
bool reflect_module(spvc_context context, const ShaderRecord* shader, VkShaderStageFlagBits stage, BindingMap& map) {
    const u32* words = reinterpret_cast<const u32*>(shader->code.mData);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    // The code size is in bytes and the parser takes words. reflect_shader_bindings has already
    // checked that the size is a multiple of four.
    if (spvc_context_parse_spirv(context, words, shader->code.mSize / 4, &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
            SPVC_SUCCESS) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: Shader \"%s\" cannot be reflected: %s", shader_name(shader),
                      spvc_context_get_last_error_string(context));
        return false;
    }

    const spvc_entry_point* entries = nullptr;
    size_t entryCount = 0;
    bool found = false;
    if (spvc_compiler_get_entry_points(compiler, &entries, &entryCount) == SPVC_SUCCESS) {
        // The search stops at the first entry point that matches both the name and the execution
        // model. An entry point with a null name never matches.
        for (size_t i = 0; i < entryCount && !found; ++i)
            found = entries[i].execution_model == execution_model(stage) && entries[i].name &&
                    std::strcmp(entries[i].name, shader->entryPoint.c_str()) == 0;
    }
    if (!found) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: Shader \"%s\" has no entry point \"%s\" for its stage.",
                      shader_name(shader), shader->entryPoint.c_str());
        return false;
    }

    spvc_resources resources = nullptr;
    if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: Shader \"%s\" cannot be reflected: %s", shader_name(shader),
                      spvc_context_get_last_error_string(context));
        return false;
    }
    for (const ReflectedList& list : kReflectedLists) {
        const spvc_reflected_resource* items = nullptr;
        size_t count = 0;
        // A list that cannot be fetched is skipped rather than failing the whole reflection.
        if (spvc_resources_get_resource_list_for_type(resources, list.type, &items, &count) != SPVC_SUCCESS) continue;
        for (size_t i = 0; i < count; ++i) {
            // A resource without a name is stored under the empty string. find_binding maps a null
            // name to the same key.
            const char* name = items[i].name ? items[i].name : "";
            // A uniform block whose name is too short to carry the prefix keeps it whole.
            if (list.kind == EBindingKind::CBuffer && std::strlen(name) > kUniformBlockPrefix)
                name += kUniformBlockPrefix;
            // SPIRV-Cross reads an absent decoration as 0, so an undecorated resource lands in set
            // 0 or at binding 0.
            const u32 set = spvc_compiler_get_decoration(compiler, items[i].id, SpvDecorationDescriptorSet);
            const u32 binding = spvc_compiler_get_decoration(compiler, items[i].id, SpvDecorationBinding);
            const spvc_type type = spvc_compiler_get_type_handle(compiler, items[i].type_id);
            // Any array dimension, fixed-size or unsized, marks the slot as an array. The set
            // layout then gives it the device's array descriptor count, whatever size the shader
            // declared.
            const bool array = type && spvc_type_get_num_array_dimensions(type) > 0;
            // For example, a uniform block named "type_GlobalCB" is keyed as "_GlobalCB". A
            // sampled texture keeps its name unchanged.
            map[name] = make_binding_slot(list.kind, binding, set, array);
        }
    }
    return true;
}

// Temporary arrays of the set-layout creation: the calling thread's stack
// allocator, or the graphics allocator on a thread without one.
Allocator* layout_scratch() {
    // A thread without a stack allocator returns null here and falls back to the graphics
    // allocator.
    StackAllocator* stack = memory_globals::thread_stack_allocator();
    return stack ? static_cast<Allocator*>(stack) : gfx::allocator();
}

// The slot index is the binding number. Slots of kind Unbound, which fill the holes left by
// build_descriptor_set_infos, are skipped. A first pass counts the bound slots so that both
// scratch arrays are sized exactly. For example, slots [CBuffer, Unbound, SampledTexture array]
// give two bindings: binding 0 with one descriptor, and binding 2 with arrayDescriptors
// descriptors and the partially-bound flag. A set with no bound slot creates an empty layout from
// null arrays.
VkDescriptorSetLayout create_set_layout(Device* device, const DescriptorSetInfo& info, VkShaderStageFlags stages,
                                        u32 arrayDescriptors) {
    u32 bindingCount = 0;
    for (u32 b = 0; b < info.slots.mSize; ++b)
        if (binding_kind(info.slots.mData[b]) != EBindingKind::Unbound) ++bindingCount;

    Allocator* scratch = layout_scratch();
    VkDescriptorSetLayoutBinding* bindings = nullptr;
    VkDescriptorBindingFlags* flags = nullptr;
    if (bindingCount > 0) {
        bindings = static_cast<VkDescriptorSetLayoutBinding*>(
            scratch->allocate(u64(bindingCount) * sizeof(VkDescriptorSetLayoutBinding), 8));
        flags = static_cast<VkDescriptorBindingFlags*>(scratch->allocate(u64(bindingCount) * sizeof(VkDescriptorBindingFlags), 8));
        // Whichever of the two allocations succeeded is handed back before the failure is
        // reported.
        if (!bindings || !flags) {
            scratch->deallocate(flags);
            scratch->deallocate(bindings);
            report_assertion("Vulkan API: Failed to create the descriptor layout.");
            return VK_NULL_HANDLE;
        }
    }
    bool anyArray = false;
    u32 n = 0;
    for (u32 b = 0; b < info.slots.mSize; ++b) {
        const BindingSlot slot = info.slots.mData[b];
        if (binding_kind(slot) == EBindingKind::Unbound) continue;
        const bool array = binding_is_array(slot);
        bindings[n].binding = b;
        // The descriptor type is looked up by the kind's numeric value, the same lookup that
        // descriptor_pool_sizes uses.
        bindings[n].descriptorType = vk_descriptor_type(u32(binding_kind(slot)));
        bindings[n].descriptorCount = array ? arrayDescriptors : 1;
        bindings[n].stageFlags = stages;
        bindings[n].pImmutableSamplers = nullptr;
        // The bindless setters write only the first elements of an array.
        flags[n] = array ? VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT : 0;
        anyArray = anyArray || array;
        ++n;
    }

    VkDescriptorSetLayoutBindingFlagsCreateInfo flagInfo = vk_init<VkDescriptorSetLayoutBindingFlagsCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
    flagInfo.bindingCount = bindingCount;
    flagInfo.pBindingFlags = flags;
    VkDescriptorSetLayoutCreateInfo create = vk_init<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    // The binding-flags record is chained only when some binding is an array. Its bindingCount
    // equals the layout's bindingCount, so each flag lines up with its binding.
    create.pNext = anyArray ? &flagInfo : nullptr;
    create.bindingCount = bindingCount;
    create.pBindings = bindings;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    const VkResult result = vkCreateDescriptorSetLayout(device->mDevice, &create, host_allocation_callbacks(), &layout);
    // The scratch arrays are returned newest first, the reverse of their allocation, whether or
    // not creation succeeded.
    scratch->deallocate(flags);
    scratch->deallocate(bindings);
    if (!vk_check(result, "Vulkan API: Failed to create the descriptor layout.")) return VK_NULL_HANDLE;
    return layout;
}

}  // namespace

// Checks that the blob can be a SPIR-V module before parsing it: at least the 20-byte header of
// five words, a whole number of words, and the magic number in the first word. A fresh reflection
// context is created for each shader and destroyed whatever the outcome.
bool reflect_shader_bindings(const ShaderRecord* shader, VkShaderStageFlagBits stage, BindingMap& map) {
    if (!shader) {
        report_assertion("Vulkan API: A pipeline was given no shader.");
        return false;
    }
    const u32 size = shader->code.mSize;
    u32 magic = 0;
    // The first word is copied out with memcpy so that an unaligned code buffer is never read as a
    // u32. The size test comes first so that blobs shorter than four bytes are not read at all.
    if (size >= 4) std::memcpy(&magic, shader->code.mData, 4);
    if (size < 20 || size % 4 != 0 || magic != kSpirvMagic) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: Shader \"%s\" holds no SPIR-V module.", shader_name(shader));
        return false;
    }
    spvc_context context = nullptr;
    if (spvc_context_create(&context) != SPVC_SUCCESS) {
        report_assertion("Vulkan API: Failed to create the shader reflection context.");
        return false;
    }
    const bool ok = reflect_module(context, shader, stage, map);
    spvc_context_destroy(context);
    return ok;
}

// A null name is looked up as the empty string. slot may be null when only the presence of the
// binding matters.
bool find_binding(const BindingMap& map, const char* name, u32* slot) {
    const BindingSlot* value = map.get(name ? name : "");
    if (!value) return false;
    if (slot) *slot = *value;
    return true;
}

// Works in two passes. The first grows out to the highest set plus one, and each touched set's
// slots to its highest binding plus one, filling the new entries with kUnboundSlot. The second
// stores each slot at its binding and adds its descriptors to the per-kind counts. For example,
// bindings (set 0, binding 2) and (set 1, binding 0) give two sets: set 0 has [unbound, unbound,
// slot] and set 1 has [slot]. If only set 2 is used, sets 0 and 1 exist with no slots. Counts are
// added to what out already holds.
void build_descriptor_set_infos(const BindingMap& map, Vector<DescriptorSetInfo>& out, u32 arrayDescriptors) {
    for (auto it = map.begin(); it != map.end(); ++it) {
        const BindingSlot slot = it->value;
        const u32 set = binding_set(slot);
        const u32 binding = binding_number(slot);
        if (out.mSize < set + 1) out.resize(set + 1);
        DescriptorSetInfo& info = out.mData[set];
        if (info.slots.mSize < binding + 1) info.slots.resize(binding + 1, kUnboundSlot);
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        const BindingSlot slot = it->value;
        DescriptorSetInfo& info = out.mData[binding_set(slot)];
        info.slots.mData[binding_number(slot)] = slot;
        const u32 kind = u32(binding_kind(slot));
        // An array adds arrayDescriptors to its kind, matching the descriptorCount in
        // create_set_layout, so the pool sizes derived from these counts cover the layouts
        // exactly. A kind outside the table is stored but not counted.
        if (kind < kBindingKindCount) info.counts[kind] += binding_is_array(slot) ? arrayDescriptors : 1;
    }
}

// Builds one set layout for every set index up to the highest one used, including empty ones, so
// that set numbers stay equal to their positions in the pipeline layout. The pipeline layout has a
// single push-constant range of kPushConstantBytes at offset 0, visible to all of the given
// stages. Every failure path hands the partly built object to destroy_pipeline_layout. That
// function destroys only the handles created so far.
PipelineLayout* create_pipeline_layout(Device* device, const BindingMap& map, VkShaderStageFlags stages) {
    Allocator* allocator = gfx::allocator();
    PipelineLayout* layout = allocator_new<PipelineLayout>(allocator, allocator, device);
    if (!layout) return nullptr;
    layout->mArrayDescriptors = device->mArrayDescriptors;
    build_descriptor_set_infos(map, layout->mSetInfos, layout->mArrayDescriptors);

    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device->mPhysicalDevice, &properties);
    // Set indices count from zero, so a map that uses set 4 needs five bound sets.
    if (layout->mSetInfos.mSize > properties.limits.maxBoundDescriptorSets) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: A pipeline uses %u descriptor sets; the device binds %u.",
                      layout->mSetInfos.mSize, properties.limits.maxBoundDescriptorSets);
        destroy_pipeline_layout(layout);
        return nullptr;
    }

    for (u32 s = 0; s < layout->mSetInfos.mSize; ++s) {
        VkDescriptorSetLayout setLayout =
            create_set_layout(device, layout->mSetInfos.mData[s], stages, layout->mArrayDescriptors);
        if (!setLayout) {
            destroy_pipeline_layout(layout);
            return nullptr;
        }
        layout->mSetLayouts.push_back(setLayout);
    }

    VkPushConstantRange push{stages, 0, kPushConstantBytes};
    VkPipelineLayoutCreateInfo info = vk_init<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = layout->mSetLayouts.mSize;
    info.pSetLayouts = layout->mSetLayouts.mData;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &push;
    if (!vk_check(vkCreatePipelineLayout(device->mDevice, &info, host_allocation_callbacks(), &layout->mPipelineLayout),
                  "Vulkan API: Failed to create the pipeline layout.")) {
        // The handle is cleared so that destroy_pipeline_layout does not pass a failed handle to
        // vkDestroyPipelineLayout.
        layout->mPipelineLayout = VK_NULL_HANDLE;
        destroy_pipeline_layout(layout);
        return nullptr;
    }
    return layout;
}

// A null layout is ignored. The pipeline layout is destroyed before the set layouts, and the
// object is freed with the allocator stored in it.
void destroy_pipeline_layout(PipelineLayout* layout) {
    if (!layout) return;
    const VkAllocationCallbacks* callbacks = host_allocation_callbacks();
    VkDevice device = layout->mDevice->mDevice;
    if (layout->mPipelineLayout) vkDestroyPipelineLayout(device, layout->mPipelineLayout, callbacks);
    for (VkDescriptorSetLayout setLayout : layout->mSetLayouts) vkDestroyDescriptorSetLayout(device, setLayout, callbacks);
    allocator_delete(layout->mAllocator, layout);
}

// Sums each kind's count over all sets and writes only the nonzero totals, packed from the front
// of out in kind order. For example, set 0 with two CBuffers and set 1 with one CBuffer and 64
// sampled textures give {CBuffer, 3} and {SampledTexture, 64}, and the function returns 2. The
// result never exceeds kBindingKindCount.
u32 descriptor_pool_sizes(const Vector<DescriptorSetInfo>& infos, VkDescriptorPoolSize out[kBindingKindCount]) {
    u32 count = 0;
    for (u32 kind = 0; kind < kBindingKindCount; ++kind) {
        u32 total = 0;
        for (const DescriptorSetInfo& info : infos) total += info.counts[kind];
        if (total == 0) continue;
        out[count].type = vk_descriptor_type(kind);
        out[count].descriptorCount = total;
        ++count;
    }
    return count;
}

// Makes a pool sized for exactly one set per layout and allocates those sets from it in one call.
// infos and layouts must be parallel and non-empty. The free-descriptor-set flag is what allows
// destroy_descriptor_set_group to return the sets one by one with vkFreeDescriptorSets.
DescriptorSetGroup* create_descriptor_set_group(Device* device, const Vector<DescriptorSetInfo>& infos,
                                                const Vector<VkDescriptorSetLayout>& layouts) {
    if (infos.mSize == 0 || layouts.mSize != infos.mSize) {
        report_assertion("Failed to create descriptor pool!");
        return nullptr;
    }
    VkDescriptorPoolSize sizes[kBindingKindCount];
    const u32 sizeCount = descriptor_pool_sizes(infos, sizes);
    if (sizeCount == 0) {
        report_assertion("Failed to create descriptor pool!");
        return nullptr;
    }

    Allocator* allocator = gfx::allocator();
    DescriptorSetGroup* group = allocator_new<DescriptorSetGroup>(allocator, allocator, device);
    if (!group) return nullptr;
    VkDescriptorPoolCreateInfo poolInfo = vk_init<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    poolInfo.maxSets = infos.mSize;
    poolInfo.poolSizeCount = sizeCount;
    poolInfo.pPoolSizes = sizes;
    if (!vk_check(vkCreateDescriptorPool(device->mDevice, &poolInfo, host_allocation_callbacks(), &group->mPool),
                  "Failed to create descriptor pool!")) {
        // The handle is cleared so that the destroy path neither frees sets from it nor destroys
        // it.
        group->mPool = VK_NULL_HANDLE;
        destroy_descriptor_set_group(group);
        return nullptr;
    }
    if (!group->mSets.resize(infos.mSize)) {
        destroy_descriptor_set_group(group);
        return nullptr;
    }
    VkDescriptorSetAllocateInfo alloc = vk_init<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    alloc.descriptorPool = group->mPool;
    alloc.descriptorSetCount = layouts.mSize;
    alloc.pSetLayouts = layouts.mData;
    if (!vk_check(vkAllocateDescriptorSets(device->mDevice, &alloc, group->mSets.mData), "Failed to allocate descriptor set!")) {
        // Emptying the set list stops the destroy path from freeing sets that were never
        // allocated.
        group->mSets.clear();
        destroy_descriptor_set_group(group);
        return nullptr;
    }
    return group;
}

// A null group is ignored. The sets are returned to the pool before the pool is destroyed. Without
// a pool, only the object itself is freed.
void destroy_descriptor_set_group(DescriptorSetGroup* group) {
    if (!group) return;
    VkDevice device = group->mDevice->mDevice;
    if (group->mPool) {
        if (group->mSets.mSize > 0) vkFreeDescriptorSets(device, group->mPool, group->mSets.mSize, group->mSets.mData);
        vkDestroyDescriptorPool(device, group->mPool, host_allocation_callbacks());
    }
    allocator_delete(group->mAllocator, group);
}

}  // namespace vk_backend
