// Compute, graphics and ray-tracing pipelines built from the test shader
// library: their binding maps, set layouts, descriptor-set groups and shader
// binding table, and a dispatch and a trace recorded by hand over the groups.
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "gpu_test_support.h"
#include "graphics/device_limits.h"
#include "graphics/shader_library.h"
#include "shader_library_support.h"
#include "vulkan/vk_conversions.h"
#include "vulkan/vk_pipelines.h"

using namespace vk_backend;

namespace {

class VulkanPipelineTest : public GpuWorkTest {
protected:
    void SetUp() override {
        GpuWorkTest::SetUp();
        // When the base setup has already failed fatally, return before touching the library;
        // mLibrary then stays null, and TearDown's delete of a null pointer does nothing.
        if (HasFatalFailure()) return;
        mLibrary = new ShaderLibrary(memory_globals::default_allocator());
        mLibrary->set_root_path(test_shader_directory().c_str());
        mLibrary->load();
        // A failed ASSERT here stops the test before its body runs. Eleven is the number of
        // records the library must hold for every kTestSlot used below to resolve.
        ASSERT_EQ(mLibrary->shader_count(), 11u) << "the test shader library did not load";
    }
    void TearDown() override {
        delete mLibrary;
        GpuWorkTest::TearDown();
    }

    // Looks up a record by library slot. The tests pass these records straight to the create
    // functions.
    const ShaderRecord* shader(u32 slot) { return mLibrary->get_shader(slot); }

    ShaderLibrary* mLibrary = nullptr;
};

// One row of an expected reflection: the name the map is searched with, plus the kind, binding
// number, set and array flag that make_binding_slot packs into one u32.
struct ExpectedBinding {
    const char* name;
    EBindingKind kind;
    u32 binding;
    u32 set;
    bool array;
};

// Checks the map size first, so reflected names missing from the list fail the test. Each row is
// then looked up by name and compared both as a packed slot and through each decoder, so a wrong
// encoder and a wrong decoder show up separately. A missing name's ASSERT returns only from this
// helper, so later rows go unchecked.
void expect_bindings(const BindingMap& map, std::vector<ExpectedBinding> expected) {
    EXPECT_EQ(map.size(), u32(expected.size()));
    for (const ExpectedBinding& e : expected) {
        u32 slot = 0;
        ASSERT_TRUE(find_binding(map, e.name, &slot)) << e.name;
        EXPECT_EQ(slot, make_binding_slot(e.kind, e.binding, e.set, e.array)) << e.name;
        EXPECT_EQ(binding_kind(slot), e.kind) << e.name;
        EXPECT_EQ(binding_number(slot), e.binding) << e.name;
        EXPECT_EQ(binding_set(slot), e.set) << e.name;
        EXPECT_EQ(binding_is_array(slot), e.array) << e.name;
    }
}

// Raw descriptor writes into one set, standing in for the binding setters.
struct DescriptorWriter {
    // Device used for vkUpdateDescriptorSets; set is the one descriptor set every call writes
    // into.
    VkDevice device;
    VkDescriptorSet set;

    // Writes one descriptor at once, with no copies. Vulkan reads the info structs during the
    // call, so callers may pass pointers to locals. Exactly one of buffer, image or next carries
    // the payload, according to type.
    void write(u32 binding, VkDescriptorType type, const VkDescriptorBufferInfo* buffer,
               const VkDescriptorImageInfo* image, const void* next = nullptr) {
        VkWriteDescriptorSet w = vk_init<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        // next carries the acceleration-structure extension struct for tlas(); it is null for
        // other kinds.
        w.pNext = next;
        w.dstSet = set;
        w.dstBinding = binding;
        w.descriptorCount = 1;
        w.descriptorType = type;
        w.pBufferInfo = buffer;
        w.pImageInfo = image;
        vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
    }
    void buffer(u32 binding, VkDescriptorType type, GraphicsBuffer* b) {
        // Binds the buffer from offset 0, over the range storage_buffer_descriptor_range gives for
        // that offset.
        VkDescriptorBufferInfo info{b->mBuffer, 0, storage_buffer_descriptor_range(b, 0)};
        write(binding, type, &info, nullptr);
    }
    void image(u32 binding, VkDescriptorType type, Texture* t) {
        // No sampler for sampled or storage images. The layout is whatever the texture currently
        // tracks, so a caller that transitions the image must update mLayout before calling this.
        VkDescriptorImageInfo info{VK_NULL_HANDLE, t->mView, VkImageLayout(t->mLayout)};
        write(binding, type, nullptr, &info);
    }
    void sampler(u32 binding, Sampler* s) {
        // A pure sampler descriptor; for this type Vulkan ignores the view and layout, so null and
        // undefined are enough.
        VkDescriptorImageInfo info{s->mSampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        write(binding, VK_DESCRIPTOR_TYPE_SAMPLER, nullptr, &info);
    }
    void tlas(u32 binding, TLAS* t) {
        // Acceleration structures are not written through buffer or image info. The handle travels
        // in this pNext struct, which points at the TLAS's own handle field.
        VkWriteDescriptorSetAccelerationStructureKHR as = vk_init<VkWriteDescriptorSetAccelerationStructureKHR>(
            VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
        as.accelerationStructureCount = 1;
        as.pAccelerationStructures = &t->mHandle;
        write(binding, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, nullptr, nullptr, &as);
    }
};

// A scene of one triangle in the plane z = 5 that covers the z axis and lies
// at x > -1, built into a BLAS and a one-instance TLAS.
struct TriangleScene {
    // All four stay null until create(); destroy() assumes create() ran.
    GraphicsBuffer* vertices = nullptr;
    GraphicsBuffer* indices = nullptr;
    BLAS* blas = nullptr;
    TLAS* tlas = nullptr;

    // Vertices (-1,-10,5), (10,-10,5) and (-1,10,5) lie in z = 5. For example, (2.5, 0, 5) is
    // inside: the hypotenuse gives 20x + 11y - 90 = -40, the same sign as at the right-angle
    // corner. (-2.5, 0, 5) is outside, since x < -1.
    void create(Device* device) {
        const float v[] = {-1, -10, 5, 10, -10, 5, -1, 10, 5};
        const u32 i[] = {0, 1, 2};
        // Element sizes: a float3 of 12 bytes per vertex and a 4-byte u32 per index. The
        // BuildInput flag marks both as acceleration-structure build inputs.
        vertices = gfx::create_graphics_buffer(device, sizeof(v), 12, EGraphicsBufferType::Default,
                                               u32(EGraphicsBufferFlags::BuildInput), "Vertices");
        indices = gfx::create_graphics_buffer(device, sizeof(i), 4, EGraphicsBufferType::Default,
                                              u32(EGraphicsBufferFlags::BuildInput), "Indices");
        // Data is uploaded here, but the structures are only built when record_build is recorded
        // and submitted.
        gfx::graphics_buffer_upload(vertices, v, sizeof(v), 0);
        gfx::graphics_buffer_upload(indices, i, sizeof(i), 0);
        blas = gfx::create_blas(device, vertices, 3, 0, indices, 1, 0, 12);
        tlas = gfx::create_tlas(device, 1);
        // An identity instance transform keeps object space equal to world space, so the ray tests
        // can reason about the plane z = 5 directly.
        const float4x4 identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
        gfx::tlas_instance_set_transform(tlas, 0, &identity);
        gfx::tlas_instance_set_blas(tlas, 0, blas);
        // Instances must be uploaded before the TLAS build is recorded, since the build reads
        // them.
        gfx::tlas_upload_instances(tlas);
    }
    void record_build(CommandBuffer* cmd) {
        // The BLAS is recorded first because the TLAS instance refers to it.
        gfx::cmdb_build_blas(cmd, blas);
        gfx::cmdb_build_tlas(cmd, tlas);
    }
    void destroy() {
        // Destroys the TLAS before the BLAS its instance references, then the input buffers.
        gfx::destroy_tlas(tlas);
        gfx::destroy_blas(blas);
        gfx::destroy_graphics_buffer(vertices);
        gfx::destroy_graphics_buffer(indices);
    }
};

TEST_F(VulkanPipelineTest, ComputeShaderReflectsEveryKindIntoItsSets) {
    // The binding probe uses sets 0 and 2 and one binding of every kind, including an unbounded
    // texture array.
    ComputeShader* cs = gfx::create_compute_shader(mDevice, shader(kTestSlotBindingProbe));
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(mDevice->mComputeShaderCount.load(), 1u);
    expect_bindings(cs->mBindings, {
                                       {"_GlobalCB", EBindingKind::CBuffer, 0, 0, false},
                                       {"_OutputBufferRW", EBindingKind::StorageBuffer, 1, 0, false},
                                       {"_InputTexture", EBindingKind::SampledTexture, 2, 0, false},
                                       {"_LinearSampler", EBindingKind::SamplerState, 3, 0, false},
                                       {"_SceneAS", EBindingKind::RTAS, 5, 0, false},
                                       {"_OutputTextureRW", EBindingKind::RWTexture, 0, 2, false},
                                       {"_Textures", EBindingKind::SampledTexture, 1, 2, true},
                                   });
    // Names are matched whole: the block's "type_"-prefixed form is not a key, and an unknown name
    // returns false. A null out pointer is accepted.
    EXPECT_FALSE(find_binding(cs->mBindings, "type_GlobalCB", nullptr));
    EXPECT_FALSE(find_binding(cs->mBindings, "_Missing", nullptr));

    // Sets 0 and 2 are used: three layouts, the middle one empty.
    const PipelineLayout* layout = cs->mLayout;
    // The set count is the highest used set plus one, so set 1 gets an empty layout and bound set
    // indices match the shader's.
    ASSERT_EQ(layout->mSetLayouts.mSize, 3u);
    ASSERT_EQ(layout->mSetInfos.mSize, 3u);
    const DescriptorSetInfo& set0 = layout->mSetInfos.mData[0];
    // Slots run up to the highest binding, 5, so there are six, and unused binding 4 is marked
    // kUnboundSlot.
    ASSERT_EQ(set0.slots.mSize, 6u);
    EXPECT_EQ(set0.slots.mData[4], kUnboundSlot) << "binding 4 is a hole";
    EXPECT_EQ(layout->mSetInfos.mData[1].slots.mSize, 0u);
    // The empty set contributes nothing to any kind's count, so it adds nothing to the pool sizes.
    for (u32 kind = 0; kind < kBindingKindCount; ++kind) EXPECT_EQ(layout->mSetInfos.mData[1].counts[kind], 0u);
    const DescriptorSetInfo& set2 = layout->mSetInfos.mData[2];
    // The array holds as many descriptors as the device allows, within the
    // cap: on lavapipe (a million per stage) the cap, far more than 512.
    const u32 arrays = layout->mArrayDescriptors;
    // The array size is decided once per device and shared by every layout. The same value is
    // reported to callers as maxBindlessDescriptors.
    EXPECT_EQ(arrays, mDevice->mArrayDescriptors);
    EXPECT_EQ(arrays, array_descriptor_capacity(mDevice->mPhysicalDevice));
    EXPECT_GT(arrays, 512u);
    EXPECT_LE(arrays, kMaxArrayDescriptors);
    EXPECT_EQ(gfx::device_limits(mDevice).maxBindlessDescriptors, arrays);
    // The unbounded "_Textures" array counts as arrays sampled-texture descriptors in set 2, while
    // the single storage image counts as one.
    EXPECT_EQ(set2.counts[u32(EBindingKind::SampledTexture)], arrays);
    EXPECT_EQ(set2.counts[u32(EBindingKind::RWTexture)], 1u);

    // Every kind is used: six pool sizes, the array counted that many times.
    VkDescriptorPoolSize sizes[kBindingKindCount];
    // Six kinds are used, so there are six pool sizes. The third entry, sampled images, holds
    // arrays + 1: the array in set 2 plus "_InputTexture" in set 0.
    ASSERT_EQ(descriptor_pool_sizes(layout->mSetInfos, sizes), 6u);
    EXPECT_EQ(sizes[2].type, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    EXPECT_EQ(sizes[2].descriptorCount, arrays + 1);

    // One group of three sets to begin with.
    ASSERT_EQ(cs->mSetGroups.mSize, 1u);
    // Creation allocates one group with a set for each layout, the empty set 1 included. The index
    // and stamp start at zero.
    EXPECT_EQ(cs->mSetGroups.mData[0]->mSets.mSize, 3u);
    EXPECT_EQ(cs->mSetIndex, 0u);
    EXPECT_EQ(cs->mSetStamp, 0u);

    gfx::destroy_compute_shader(cs);
    // Destroying the shader brings the device's live count back to zero.
    EXPECT_EQ(mDevice->mComputeShaderCount.load(), 0u);
}

// prepare_descriptor_sets(shader, recordCount) rewinds mSetIndex to 0 on the first call of a new
// recording. It appends a group only when mSetIndex has moved past the last existing one.
TEST_F(VulkanPipelineTest, GroupsRewindPerRecordingAndGrowOnlyWhenUsedUp) {
    ComputeShader* cs = gfx::create_compute_shader(mDevice, shader(kTestSlotBindingProbe));
    ASSERT_NE(cs, nullptr);

    // Recording 1: the first setter rewinds; a use that advances makes the next
    // setter append a group.
    EXPECT_TRUE(prepare_descriptor_sets(cs, 1));
    EXPECT_EQ(cs->mSetIndex, 0u);
    // A second setter in the same recording, with no use in between, keeps both the index and the
    // group count.
    EXPECT_TRUE(prepare_descriptor_sets(cs, 1));
    EXPECT_EQ(cs->mSetGroups.mSize, 1u) << "setters without a use share the group";
    // Stands in for the increment a dispatch would make after consuming the current group.
    cs->mSetIndex += 1;  // a dispatch that advances
    // Trace: groups 1, index 1 → index equals size, so a new group is appended and used.
    EXPECT_TRUE(prepare_descriptor_sets(cs, 1));
    EXPECT_EQ(cs->mSetGroups.mSize, 2u);
    EXPECT_EQ(cs->mSetIndex, 1u);
    // The appended group owns its own sets rather than sharing the first group's.
    EXPECT_NE(cs->mSetGroups.mData[0]->mSets.mData[0], cs->mSetGroups.mData[1]->mSets.mData[0]);

    // Recording 2 reuses both groups.
    EXPECT_TRUE(prepare_descriptor_sets(cs, 2));
    EXPECT_EQ(cs->mSetIndex, 0u);
    cs->mSetIndex += 1;
    EXPECT_TRUE(prepare_descriptor_sets(cs, 2));
    EXPECT_EQ(cs->mSetGroups.mSize, 2u);
    gfx::destroy_compute_shader(cs);

    // A shader without bindings has no group to prepare.
    ComputeShader* bare = gfx::create_compute_shader(mDevice, shader(kTestSlotPushOnly));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->mBindings.size(), 0u);
    EXPECT_EQ(bare->mLayout->mSetLayouts.mSize, 0u);
    EXPECT_EQ(bare->mSetGroups.mSize, 0u);
    EXPECT_FALSE(prepare_descriptor_sets(bare, 1));
    EXPECT_EQ(bare->mSetGroups.mSize, 0u);
    gfx::destroy_compute_shader(bare);
}

// Every binding of the probe is written except elements 1 to 511 of the
// "_Textures" array, which the layout marks partially bound; the dispatch reads
// the uniform block, both textures through the sampler, the acceleration
// structure, and writes the storage buffer and image.
TEST_F(VulkanPipelineTest, DispatchReadsEveryKindWithAPartlyWrittenArray) {
    ComputeShader* cs = gfx::create_compute_shader(mDevice, shader(kTestSlotBindingProbe));
    ASSERT_NE(cs, nullptr);
    TriangleScene scene;
    scene.create(mDevice);
    ASSERT_TRUE(scene.blas && scene.tlas);

    // 32 bytes: a float4 of (100, 0, 0, 0), then the u32 count 4 at byte 16, then zeros.
    // cbuffer_set_data only stages the data; the upload is recorded later with
    // cmdb_upload_constant_buffer.
    ConstantBuffer* globals = gfx::create_constant_buffer(mDevice, 32, EConstantBufferType::Staged);
    const float globalData[8] = {100.0f, 0, 0, 0, 0, 0, 0, 0};
    const u32 count = 4;
    std::vector<u8> cb(32, 0);
    std::memcpy(cb.data(), globalData, 16);
    std::memcpy(cb.data() + 16, &count, 4);
    gfx::cbuffer_set_data(globals, cb.data(), 32);

    // A default-constructed float4 is passed as each texture's clear value.
    const float4 clear;
    Texture* input = gfx::create_texture(mDevice, ETextureDimension::Tex2D, 1, 1, 1, 1, 0, ETextureFormat::RGBA8_UNorm,
                                         &clear, "Input");
    Texture* element = gfx::create_texture(mDevice, ETextureDimension::Tex2D, 1, 1, 1, 1, 0,
                                           ETextureFormat::RGBA8_UNorm, &clear, "Element");
    Texture* output = gfx::create_texture(mDevice, ETextureDimension::Tex2D, 4, 1, 1, 1, 1, ETextureFormat::RGBA8_UNorm,
                                          &clear, "Output");
    SamplerDesc linear;
    Sampler* sampler = gfx::create_sampler(mDevice, &linear);
    GraphicsBuffer* values = gfx::create_graphics_buffer(mDevice, 64, 4, EGraphicsBufferType::Default, 0, "Values");
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, 64, 4, EGraphicsBufferType::Readback, 0, "Back");
    // Staging layout: bytes 0-3 hold the input texel, bytes 4-7 the array element's texel, and
    // bytes 64-127 zeros. The zeros feed both the 4x1 output image and the 64-byte values buffer.
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, 256, 4, EGraphicsBufferType::Upload, 0, "Up");
    const u8 texels[] = {128, 0, 0, 255, 64, 0, 0, 255};
    std::vector<u8> zeros(64, 0);
    gfx::graphics_buffer_upload(upload, texels, sizeof(texels), 0);
    gfx::graphics_buffer_upload(upload, zeros.data(), 64, 64);

    // begin() starts the recording whose mRecordCount stamps the descriptor-set groups below.
    begin();
    scene.record_build(mCmd);
    gfx::cmdb_upload_constant_buffer(mCmd, globals);
    gfx::cmdb_copy_buffer_to_texture(mCmd, upload, 0, input);
    gfx::cmdb_copy_buffer_to_texture(mCmd, upload, 4, element);
    gfx::cmdb_copy_buffer_to_texture(mCmd, upload, 64, output);
    // values starts zeroed, so any entry the shader leaves alone reads back as 0.
    gfx::cmdb_copy_graphics_buffer(mCmd, upload, 64, values, 0, 64);

    // With this recording's count, prepare rewinds to group 0. The group at mSetIndex is the one
    // this dispatch must use.
    ASSERT_TRUE(prepare_descriptor_sets(cs, mCmd->mRecordCount));
    DescriptorSetGroup* group = cs->mSetGroups.mData[cs->mSetIndex];
    // Only sets 0 and 2 have bindings to write; empty set 1 is still bound below, since all three
    // sets are bound from index 0.
    DescriptorWriter set0{mDevice->mDevice, group->mSets.mData[0]};
    DescriptorWriter set2{mDevice->mDevice, group->mSets.mData[2]};
    // The uniform block is written over the constant buffer's whole GPU buffer, which got its data
    // from the upload recorded above.
    VkDescriptorBufferInfo cbInfo{globals->mBuffer->mBuffer, 0, globals->mBuffer->mSize};
    set0.write(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, &cbInfo, nullptr);
    set0.buffer(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, values);
    set0.image(2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, input);
    set0.sampler(3, sampler);
    set0.tlas(5, scene.tlas);
    set2.image(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, output);
    // Written to one element only; the other elements of "_Textures" stay unwritten, as the test's
    // description allows.
    set2.image(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, element);  // element 0 only

    // The push block is zeroed; its first four bytes hold textureCount 1, matching the one array
    // element written above.
    u8 push[kPushConstantBytes] = {};
    const u32 textureCount = 1;
    std::memcpy(push, &textureCount, 4);
    VkCommandBuffer cmd = mCmd->mCommandBuffer;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cs->mPipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cs->mLayout->mPipelineLayout, 0,
                            group->mSets.mSize, group->mSets.mData, 0, nullptr);
    // The stage mask and byte count must match the push-constant range in the pipeline layout.
    vkCmdPushConstants(cmd, cs->mLayout->mPipelineLayout, kComputeStages, 0, kPushConstantBytes, push);
    vkCmdDispatch(cmd, 1, 1, 1);
    // Makes the shader's writes to values visible to the transfer that copies them into readback.
    VkMemoryBarrier barrier = vk_init<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    gfx::cmdb_copy_graphics_buffer(mCmd, values, 0, readback, 0, 64);
    submit_and_wait();

    // (128 + 64) / 255 x 100 = 75, plus 1 for the hit of the ray along +z.
    std::vector<u32> result(16);
    const std::vector<u8> bytes = read_buffer(readback, 64);
    std::memcpy(result.data(), bytes.data(), 64);
    // Each of the first count = 4 entries should hold 76, and the remaining 12 keep the 0 copied
    // from the staging zeros.
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(result[i], i < count ? 76u : 0u) << i;

    gfx::destroy_compute_shader(cs);
    // The shader is destroyed before the scene, whose TLAS its descriptor set still names.
    scene.destroy();
    gfx::destroy_constant_buffer(globals);
    for (Texture* t : {input, element, output}) gfx::destroy_texture(t);
    gfx::destroy_sampler(sampler);
    for (GraphicsBuffer* b : {values, readback, upload}) gfx::destroy_graphics_buffer(b);
}

TEST_F(VulkanPipelineTest, GraphicsPipelineJoinsItsStagesAndListsOnlyUsedKinds) {
    GraphicsPipelineDescriptor descriptor;
    GraphicsPipeline* p =
        gfx::create_graphics_pipeline(mDevice, &descriptor, shader(kTestSlotTexturedVS), shader(kTestSlotTexturedPS));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mDevice->mGraphicsPipelineCount.load(), 1u);
    // Set 0 comes from the globals and vertex data, and set 1 from the texture and sampler, giving
    // the two layouts checked next.
    expect_bindings(p->mBindings, {
                                      {"_GlobalCB", EBindingKind::CBuffer, 0, 0, false},
                                      {"_VertexBuffer", EBindingKind::StorageBuffer, 1, 0, false},
                                      {"_ColorTexture", EBindingKind::SampledTexture, 0, 1, false},
                                      {"_PointSampler", EBindingKind::SamplerState, 1, 1, false},
                                  });
    EXPECT_EQ(p->mLayout->mSetLayouts.mSize, 2u);
    VkDescriptorPoolSize sizes[kBindingKindCount];
    // Only the four kinds in use get pool sizes, each holding a single descriptor; unused kinds
    // such as acceleration structures and storage images are left out.
    ASSERT_EQ(descriptor_pool_sizes(p->mLayout->mSetInfos, sizes), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NE(sizes[i].type, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR);
        EXPECT_NE(sizes[i].type, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
        EXPECT_EQ(sizes[i].descriptorCount, 1u);
    }
    EXPECT_EQ(p->mSetGroups.mSize, 1u);
    // The stored descriptor records the first colour target format of the default descriptor.
    EXPECT_EQ(p->mDescriptor.renderTargetFormats[0], u32(ETextureFormat::RGBA16_Float));
    gfx::destroy_graphics_pipeline(p);

    // Depth, stencil, blending, several targets and stale formats past the count.
    GraphicsPipelineDescriptor full;
    // With two targets, index 2 lies past the count, so its None format must never be read.
    full.renderTargetCount = 2;
    full.renderTargetFormats[1] = u32(ETextureFormat::RGBA8_UNorm);
    full.renderTargetFormats[2] = u32(ETextureFormat::None);
    full.depthTest = 1;
    full.depthFunc = u32(ECompareFunc::LessEqual);
    full.depthWrite = 0;
    full.stencilTest = 1;
    full.stencilPassOp = u32(EStencilOp::Replace);
    full.blendEnable = 1;
    full.srcColorBlend = u32(EBlendFactor::SrcAlpha);
    full.dstColorBlend = u32(EBlendFactor::InvSrcAlpha);
    full.cullMode = 1;
    full.primitiveType = u32(EPrimitiveTopology::Lines);
    // The log is cleared so that only assert-tagged errors from this one creation are counted.
    mCapture.logger().clear();
    GraphicsPipeline* q =
        gfx::create_graphics_pipeline(mDevice, &full, shader(kTestSlotTexturedVS), shader(kTestSlotTexturedPS));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 0u) << "format 62 past the count is not read";
    gfx::destroy_graphics_pipeline(q);

    // No descriptors at all: no set layout and no group; no colour target.
    GraphicsPipelineDescriptor none;
    // Zero colour targets; the fullscreen and solid shaders declare no descriptors.
    none.renderTargetCount = 0;
    GraphicsPipeline* bare =
        gfx::create_graphics_pipeline(mDevice, &none, shader(kTestSlotFullscreenVS), shader(kTestSlotSolidPS));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->mLayout->mSetLayouts.mSize, 0u);
    EXPECT_EQ(bare->mSetGroups.mSize, 0u);
    // Like the push-only compute shader, a pipeline without sets has nothing to prepare.
    EXPECT_FALSE(prepare_descriptor_sets(bare, 1));
    gfx::destroy_graphics_pipeline(bare);
    EXPECT_EQ(mDevice->mGraphicsPipelineCount.load(), 0u);
}

TEST_F(VulkanPipelineTest, ANameInSeveralStagesKeepsTheLastStagesPlace) {
    BindingMap map(memory_globals::default_allocator());
    // Both stages are reflected into the same map, vertex first.
    ASSERT_TRUE(reflect_shader_bindings(shader(kTestSlotTexturedVS), VK_SHADER_STAGE_VERTEX_BIT, map));
    ASSERT_TRUE(reflect_shader_bindings(shader(kTestSlotMovedGlobalPS), VK_SHADER_STAGE_FRAGMENT_BIT, map));
    u32 slot = 0;
    ASSERT_TRUE(find_binding(map, "_GlobalCB", &slot));
    // The fragment stage's binding 1 in set 3 replaces the vertex stage's binding 0 in set 0 for
    // "_GlobalCB" instead of adding a second entry.
    EXPECT_EQ(slot, make_binding_slot(EBindingKind::CBuffer, 1, 3, false));
    // A uniform block too short to lose its prefix keeps its whole name.
    ASSERT_TRUE(find_binding(map, "Tiny", &slot));
    EXPECT_EQ(slot, make_binding_slot(EBindingKind::CBuffer, 0, 3, false));
    // Three names in all, since the repeated "_GlobalCB" is counted once.
    EXPECT_EQ(map.size(), 3u);
}

TEST_F(VulkanPipelineTest, RecordsThatAreNotModulesForTheirStageAreRefused) {
    ShaderRecord garbage(memory_globals::default_allocator());
    // The entry point is named, but the 64 bytes 0 to 63 are not a shader module.
    garbage.entryPoint.assign("main");
    garbage.code.resize(64);
    for (u32 i = 0; i < 64; ++i) garbage.code.mData[i] = u8(i);
    ShaderRecord unnamed(memory_globals::default_allocator());
    const ShaderRecord* probe = shader(kTestSlotBindingProbe);
    // Valid code with an empty entry point, which must be refused too.
    unnamed.code = probe->code;  // a valid module whose entry point the record does not name

    mCapture.logger().clear();
    EXPECT_EQ(gfx::create_compute_shader(mDevice, nullptr), nullptr);
    EXPECT_EQ(gfx::create_compute_shader(mDevice, &garbage), nullptr);
    EXPECT_EQ(gfx::create_compute_shader(mDevice, &unnamed), nullptr);
    GraphicsPipelineDescriptor descriptor;
    // A compute module given as the vertex stage.
    EXPECT_EQ(gfx::create_graphics_pipeline(mDevice, &descriptor, probe, shader(kTestSlotSolidPS)), nullptr);
    // Closest-hit and miss are swapped against the order used in the ray-tracing tests below, so
    // each lands in a stage it was not built for.
    EXPECT_EQ(gfx::create_rt_pipeline(mDevice, shader(kTestSlotRayGen), shader(kTestSlotClosestHit),
                                      shader(kTestSlotMiss)),
              nullptr);
    // One assert-tagged error per refused call, five calls in all. None of them leaves a live
    // object counted.
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 5u);
    EXPECT_EQ(mDevice->mComputeShaderCount.load(), 0u);
    EXPECT_EQ(mDevice->mGraphicsPipelineCount.load(), 0u);
    EXPECT_EQ(mDevice->mRTPipelineCount.load(), 0u);
}

TEST_F(VulkanPipelineTest, RayTracingPipelineHasAnAlignedBindingTable) {
    // Arguments run raygen, miss, closest hit, which also gives the group order 0, 1 and 2.
    RTPipeline* rt = gfx::create_rt_pipeline(mDevice, shader(kTestSlotRayGen), shader(kTestSlotMiss),
                                             shader(kTestSlotClosestHit));
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(mDevice->mRTPipelineCount.load(), 1u);
    expect_bindings(rt->mBindings, {
                                       {"_SceneAS", EBindingKind::RTAS, 0, 0, false},
                                       {"_OutputTextureRW", EBindingKind::RWTexture, 1, 0, false},
                                       {"_CameraCB", EBindingKind::CBuffer, 2, 0, false},
                                       {"_RTInstanceDataRW", EBindingKind::StorageBuffer, 3, 0, false},
                                   });
    EXPECT_EQ(rt->mSetGroups.mSize, 1u);

    // lavapipe: base alignment 32, handles of 32 bytes aligned to 16.
    const RayTracingProperties& p = mDevice->mRayTracingProperties;
    const u64 A = p.shaderGroupBaseAlignment, H = p.shaderGroupHandleSize, S = p.shaderGroupHandleSizeAligned;
    EXPECT_EQ(A, 32u);
    EXPECT_EQ(H, 32u);
    EXPECT_EQ(S, 32u);
    ASSERT_NE(rt->mSbt, nullptr);
    // Four base alignments of room: raygen, miss and hit regions start A apart, and the raygen
    // start is rounded up to A from the buffer address. With start < D + A, the hit region ends by
    // start + 2A + S ≤ D + 4A.
    EXPECT_EQ(rt->mSbt->mSize, 4 * A);
    EXPECT_EQ(rt->mSbt->mStride, S);

    const u64 D = buffer_device_address(rt->mSbt);
    const u64 start = rt->mRayGenRegion.deviceAddress;
    EXPECT_EQ(start % A, 0u);
    EXPECT_GE(start, D);
    EXPECT_LT(start, D + A);
    EXPECT_EQ(rt->mRayGenRegion.stride, S);
    EXPECT_EQ(rt->mRayGenRegion.size, S);
    EXPECT_EQ(rt->mMissRegion.deviceAddress, start + A);
    EXPECT_EQ(rt->mMissRegion.size, S);
    EXPECT_EQ(rt->mHitRegion.deviceAddress, start + 2 * A);
    EXPECT_EQ(rt->mHitRegion.size, S);
    // There are no callable shaders: an empty region placed at the hit address.
    EXPECT_EQ(rt->mCallableRegion.deviceAddress, start + 2 * A);
    EXPECT_EQ(rt->mCallableRegion.size, 0u);

    // The table holds the three group handles at their regions.
    std::vector<u8> handles(3 * H);
    // The driver returns the three handles packed H bytes apart, while the table places them A
    // bytes apart from the aligned start.
    ASSERT_EQ(mDevice->mRayTracing.getRayTracingShaderGroupHandles(mDevice->mDevice, rt->mPipeline, 0, 3,
                                                                   handles.size(), handles.data()),
              VK_SUCCESS);
    const u8* table = static_cast<const u8*>(gfx::graphics_buffer_map(rt->mSbt));
    for (u64 g = 0; g < 3; ++g)
        EXPECT_EQ(std::memcmp(table + (start - D) + g * A, handles.data() + g * H, H), 0) << "group " << g;
    gfx::graphics_buffer_unmap(rt->mSbt);

    gfx::destroy_rt_pipeline(rt);
    EXPECT_EQ(mDevice->mRTPipelineCount.load(), 0u);
}

// Two rays along x = -0.5 z and x = +0.5 z: the first misses the triangle, the
// second hits it, and the hit reads its colour from the instance data.
TEST_F(VulkanPipelineTest, TraceThroughTheBindingTableReachesMissAndHit) {
    RTPipeline* rt = gfx::create_rt_pipeline(mDevice, shader(kTestSlotRayGen), shader(kTestSlotMiss),
                                             shader(kTestSlotClosestHit));
    ASSERT_NE(rt, nullptr);
    TriangleScene scene;
    scene.create(mDevice);
    ConstantBuffer* camera = gfx::create_constant_buffer(mDevice, 32, EConstantBufferType::Staged);
    const float cameraData[8] = {0, 0, 0, 1, 0, 0, 1, 0};
    gfx::cbuffer_set_data(camera, cameraData, sizeof(cameraData));
    // The instance data is one float4 colour per instance, 16 bytes for the single instance.
    GraphicsBuffer* instances = gfx::create_graphics_buffer(mDevice, 16, 16, EGraphicsBufferType::Default, 0, "Inst");
    // As RGBA8 this becomes 255, 153 (0.6 × 255), 0, 255, the hit pixel expected below.
    const float color[4] = {1.0f, 0.6f, 0.0f, 1.0f};
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, 16, 16, EGraphicsBufferType::Upload, 0, "Up");
    gfx::graphics_buffer_upload(upload, color, 16, 0);
    const float4 clear;
    Texture* output = gfx::create_texture(mDevice, ETextureDimension::Tex2D, 2, 1, 1, 1, 1, ETextureFormat::RGBA8_UNorm,
                                          &clear, "Output");
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, 8, 4, EGraphicsBufferType::Readback, 0, "Back");

    begin();
    scene.record_build(mCmd);
    gfx::cmdb_upload_constant_buffer(mCmd, camera);
    gfx::cmdb_copy_graphics_buffer(mCmd, upload, 0, instances, 0, 16);
    VkCommandBuffer cmd = mCmd->mCommandBuffer;
    u32 layout = output->mLayout;
    // Storage-image writes need the GENERAL layout. The new layout is stored back into the texture
    // so that DescriptorWriter::image and the later copy use it.
    transition_image_layout(cmd, output->mImage, 1, 1, &layout, VK_IMAGE_LAYOUT_GENERAL, 0, 0);
    output->mLayout = layout;

    // With this recording's count, prepare rewinds to group 0 of the RT pipeline.
    ASSERT_TRUE(prepare_descriptor_sets(rt, mCmd->mRecordCount));
    DescriptorSetGroup* group = rt->mSetGroups.mData[rt->mSetIndex];
    DescriptorWriter set0{mDevice->mDevice, group->mSets.mData[0]};
    set0.tlas(0, scene.tlas);
    set0.image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, output);
    VkDescriptorBufferInfo cbInfo{camera->mBuffer->mBuffer, 0, camera->mBuffer->mSize};
    set0.write(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, &cbInfo, nullptr);
    set0.buffer(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, instances);

    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, rt->mPipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, rt->mLayout->mPipelineLayout, 0,
                            group->mSets.mSize, group->mSets.mData, 0, nullptr);
    // A 2x1x1 launch traces one ray per output pixel, through the four regions computed at
    // creation.
    mDevice->mRayTracing.cmdTraceRays(cmd, &rt->mRayGenRegion, &rt->mMissRegion, &rt->mHitRegion,
                                      &rt->mCallableRegion, 2, 1, 1);
    VkMemoryBarrier barrier = vk_init<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    // Makes the ray-tracing writes visible to the copy into readback.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
    // Two RGBA8 texels are 8 bytes, the whole readback buffer.
    gfx::cmdb_copy_texture_to_buffer(mCmd, output, 0, readback, 0);
    submit_and_wait();

    const std::vector<u8> pixels = read_buffer(readback, 8);
    // Pixel 0 is the miss, opaque black; pixel 1 is the hit, showing the instance colour.
    EXPECT_EQ(pixels, (std::vector<u8>{0, 0, 0, 255, 255, 153, 0, 255}));

    gfx::destroy_rt_pipeline(rt);
    scene.destroy();
    gfx::destroy_constant_buffer(camera);
    gfx::destroy_texture(output);
    // The pipeline goes first, before the scene, camera and buffers its last trace used.
    for (GraphicsBuffer* b : {instances, upload, readback}) gfx::destroy_graphics_buffer(b);
}

}  // namespace
