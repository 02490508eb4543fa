#pragma once
// Pipelines of the Vulkan backend: compute shaders, graphics pipelines and
// ray-tracing pipelines built from shader-library records, with their
// reflected binding maps, descriptor-set layouts, pipeline layouts (one
// 64-byte push-constant block), rings of descriptor-set groups and, for ray
// tracing, the shader binding table.
//
// Callers bind resources by name: the binding map takes a resource's name to a
// packed BindingSlot. The command buffer's setters call prepare_descriptor_sets
// and then write into group mSetIndex of mSetGroups; draws and traces consume a
// group, dispatches when asked to.
#include "core/hash_map.h"
#include "core/string.h"
#include "core/vector.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "graphics/pipeline_descriptor.h"
#include "vk_common.h"

// Byte 0: EBindingKind; byte 1: binding number; byte 2: set number; byte 3: 1
// for an array (the layout's mArrayDescriptors descriptors), 0 for one.
using BindingSlot = u32;
// A binding number that no resource uses.
constexpr BindingSlot kUnboundSlot = 0xFFFFFF06u;
// Descriptors of an array binding: as many as the device's descriptor limits
// leave room for (array_descriptor_capacity), at most kMaxArrayDescriptors,
// which bounds the memory every group of descriptor sets sets aside for each
// array (a quarter of a mebibyte per thousand descriptors on lavapipe).
constexpr u32 kMaxArrayDescriptors = 4096;
// Without a device to ask: the count every pipeline had before.
constexpr u32 kDefaultArrayDescriptors = 512;
// Number of binding kinds with a descriptor type (CBuffer to RTAS).
constexpr u32 kBindingKindCount = 6;
// Size of the push-constant block of every pipeline.
constexpr u32 kPushConstantBytes = 64;

constexpr BindingSlot make_binding_slot(EBindingKind kind, u32 binding, u32 set, bool array) {
    return u32(kind) | ((binding & 0xFFu) << 8) | ((set & 0xFFu) << 16) | (array ? 1u << 24 : 0u);
}
constexpr EBindingKind binding_kind(BindingSlot s) { return EBindingKind(s & 0xFFu); }
constexpr u32 binding_number(BindingSlot s) { return (s >> 8) & 0xFFu; }
constexpr u32 binding_set(BindingSlot s) { return (s >> 16) & 0xFFu; }
constexpr bool binding_is_array(BindingSlot s) { return (s >> 24) != 0; }

// Binding name -> packed slot (names hashed with MurmurHash64A, looked up by C string).
using BindingMap = HashMap<String, BindingSlot>;

// One descriptor set number of a layout.
struct DescriptorSetInfo {
    explicit DescriptorSetInfo(Allocator* allocator) : mAllocator(allocator), slots(allocator) {}

    Allocator* mAllocator = nullptr;
    Vector<BindingSlot> slots;                 // by binding number; holes hold kUnboundSlot
    u32 counts[kBindingKindCount] = {};        // descriptors per kind in this set
};

struct PipelineLayout {
    PipelineLayout(Allocator* allocator, Device* device)
        : mAllocator(allocator), mDevice(device), mSetLayouts(allocator), mSetInfos(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    Vector<VkDescriptorSetLayout> mSetLayouts;  // set numbers 0 to the highest used
    VkPipelineLayout mPipelineLayout = VK_NULL_HANDLE;
    Vector<DescriptorSetInfo> mSetInfos;
    u32 mArrayDescriptors = kDefaultArrayDescriptors;  // descriptors of each array binding
};

// One complete set of descriptor sets for one use of a pipeline.
struct DescriptorSetGroup {
    DescriptorSetGroup(Allocator* allocator, Device* device) : mAllocator(allocator), mDevice(device), mSets(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkDescriptorPool mPool = VK_NULL_HANDLE;
    Vector<VkDescriptorSet> mSets;  // one per set number
};

struct ComputeShader {
    ComputeShader(Allocator* allocator, Device* device)
        : mAllocator(allocator), mDevice(device), mBindings(allocator), mSetGroups(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkShaderModule mModule = VK_NULL_HANDLE;
    BindingMap mBindings;
    PipelineLayout* mLayout = nullptr;
    VkPipeline mPipeline = VK_NULL_HANDLE;
    u32 mSetStamp = 0;
    u32 mSetIndex = 0;
    Vector<DescriptorSetGroup*> mSetGroups;
    // The group that the latest use bound, and the recording that bound it: a
    // setter must not rewrite a group that a recorded command still reads.
    u32 mBoundStamp = 0;
    u32 mBoundIndex = 0xFFFFFFFFu;
};

struct GraphicsPipeline {
    GraphicsPipeline(Allocator* allocator, Device* device)
        : mAllocator(allocator), mDevice(device), mBindings(allocator), mSetGroups(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    GraphicsPipelineDescriptor mDescriptor;
    VkShaderModule mVertexModule = VK_NULL_HANDLE;
    VkShaderModule mFragmentModule = VK_NULL_HANDLE;
    BindingMap mBindings;
    PipelineLayout* mLayout = nullptr;
    VkPipeline mPipeline = VK_NULL_HANDLE;
    u32 mSetStamp = 0;
    u32 mSetIndex = 0;
    Vector<DescriptorSetGroup*> mSetGroups;
    // The group that the latest use bound, and the recording that bound it: a
    // setter must not rewrite a group that a recorded command still reads.
    u32 mBoundStamp = 0;
    u32 mBoundIndex = 0xFFFFFFFFu;
};

struct RTPipeline {
    RTPipeline(Allocator* allocator, Device* device)
        : mAllocator(allocator), mDevice(device), mBindings(allocator), mSetGroups(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    VkShaderModule mRayGenModule = VK_NULL_HANDLE;
    VkShaderModule mMissModule = VK_NULL_HANDLE;
    VkShaderModule mHitModule = VK_NULL_HANDLE;
    GraphicsBuffer* mSbt = nullptr;
    VkStridedDeviceAddressRegionKHR mRayGenRegion{};
    VkStridedDeviceAddressRegionKHR mMissRegion{};
    VkStridedDeviceAddressRegionKHR mHitRegion{};
    VkStridedDeviceAddressRegionKHR mCallableRegion{};
    BindingMap mBindings;
    PipelineLayout* mLayout = nullptr;
    VkPipeline mPipeline = VK_NULL_HANDLE;
    u32 mSetStamp = 0;
    u32 mSetIndex = 0;
    Vector<DescriptorSetGroup*> mSetGroups;
    // The group that the latest use bound, and the recording that bound it: a
    // setter must not rewrite a group that a recorded command still reads.
    u32 mBoundStamp = 0;
    u32 mBoundIndex = 0xFFFFFFFFu;
};

// Stage masks of the layouts and push constants.
constexpr VkShaderStageFlags kComputeStages = VK_SHADER_STAGE_COMPUTE_BIT;
constexpr VkShaderStageFlags kGraphicsStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kRayTracingStages =
    VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;

namespace vk_backend {

// Slots 100 to 105 of the function table. Creation returns null (having logged
// and released everything it made) when a record is missing, its code is not a
// SPIR-V module with the record's entry point for the stage, or Vulkan refuses
// a step.
ComputeShader* create_compute_shader(Device* device, const ShaderRecord* shader);
void destroy_compute_shader(ComputeShader* shader);
GraphicsPipeline* create_graphics_pipeline(Device* device, const GraphicsPipelineDescriptor* descriptor,
                                           const ShaderRecord* vertex, const ShaderRecord* fragment);
void destroy_graphics_pipeline(GraphicsPipeline* pipeline);
RTPipeline* create_rt_pipeline(Device* device, const ShaderRecord* rayGen, const ShaderRecord* miss,
                               const ShaderRecord* closestHit);
void destroy_rt_pipeline(RTPipeline* pipeline);

// True and the packed slot when the map holds the name.
bool find_binding(const BindingMap& map, const char* name, u32* slot);

// Called by every binding setter before it writes: a new stamp (recording
// number) rewinds mSetIndex to 0; an index at the end of the list appends a
// group. False when there is no group to write into (a pipeline without
// bindings, or a group that could not be made).
bool prepare_descriptor_sets(ComputeShader* pipeline, u32 stamp);
bool prepare_descriptor_sets(GraphicsPipeline* pipeline, u32 stamp);
bool prepare_descriptor_sets(RTPipeline* pipeline, u32 stamp);

// Reflection and layouts (shared by the three pipeline kinds).
// Adds the resources of one SPIR-V module to the map; false (logged) when the
// code cannot be parsed or has no entry point of that name for the stage.
bool reflect_shader_bindings(const ShaderRecord* shader, VkShaderStageFlagBits stage, BindingMap& map);
// An array binding counts arrayDescriptors descriptors.
void build_descriptor_set_infos(const BindingMap& map, Vector<DescriptorSetInfo>& out, u32 arrayDescriptors);
PipelineLayout* create_pipeline_layout(Device* device, const BindingMap& map, VkShaderStageFlags stages);
void destroy_pipeline_layout(PipelineLayout* layout);
// The pool sizes of one group: one per kind the sets use, with its total count.
u32 descriptor_pool_sizes(const Vector<DescriptorSetInfo>& infos, VkDescriptorPoolSize out[kBindingKindCount]);
DescriptorSetGroup* create_descriptor_set_group(Device* device, const Vector<DescriptorSetInfo>& infos,
                                                const Vector<VkDescriptorSetLayout>& layouts);
void destroy_descriptor_set_group(DescriptorSetGroup* group);
// Fills the pipeline's mSbt and the four regions; false (logged) on failure.
bool build_shader_binding_table(Device* device, RTPipeline* pipeline);

}  // namespace vk_backend
