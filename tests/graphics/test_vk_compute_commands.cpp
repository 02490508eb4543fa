// Compute work bound by name: dispatches, indirect dispatches, the groups of
// descriptor sets each use takes, the binding warnings, and parts of a buffer
// bound as windows.
#include "command_log.h"
#include "command_test_support.h"
#include "graphics/device_limits.h"
#include "graphics/device_limits_testing.h"
#include "graphics/storage_windows.h"
#include "vulkan/vk_command_buffer.h"
#include "vulkan/vk_pipelines.h"
#include "vulkan/vk_resources.h"

namespace {

struct FillParams {
    u32 count;
    u32 scale;
    u32 bias;
    u32 pad;
};

struct FillPush {
    u32 add;
    u32 pad[15];
};

class ComputeCommandTest : public CommandTest {
protected:
    // A Staged constant buffer holding the parameters, uploaded in the recording.
    ConstantBuffer* params(u32 count, u32 scale, u32 bias) {
        ConstantBuffer* cb = constant_buffer(sizeof(FillParams));
        const FillParams p{count, scale, bias, 0};
        gfx::cbuffer_set_data(cb, &p, sizeof(p));
        return cb;
    }

    // Records the copy of a written storage buffer into a new readback buffer.
    // The buffer barrier must make the shader's writes visible to the copy's
    // transfer read (the synchronisation checks report the copy otherwise).
    GraphicsBuffer* read_back(GraphicsBuffer* source) {
        GraphicsBuffer* out = buffer(source->mSize, EGraphicsBufferType::Readback);
        gfx::cmdb_barrier_graphics_buffer(mCmd, source);
        gfx::cmdb_copy_graphics_buffer(mCmd, source, 0, out, 0, source->mSize);
        return out;
    }
};

TEST_F(ComputeCommandTest, ShaderBoundByNameFillsABuffer) {
    constexpr u32 kCount = 1000;
    ComputeShader* fill = compute(kFillShader);
    ASSERT_NE(fill, nullptr);
    ConstantBuffer* cb = params(kCount, 3, 7);
    GraphicsBuffer* out = buffer(kCount * 4, EGraphicsBufferType::Default);

    begin();
    {
        // The upload's copy is made visible to the shader's uniform-buffer
        // reads, which a barrier must name as such.
        CommandLog log(mCmd->mCommandBuffer);
        gfx::cmdb_upload_constant_buffer(mCmd, cb);
        u32 named = 0;
        for (const LoggedCommand& c : log.commands())
            for (const VkBufferMemoryBarrier2& b : c.buffers)
                if (b.buffer == cb->mBuffer->mBuffer) {
                    ++named;
                    EXPECT_TRUE(b.srcAccessMask & VK_ACCESS_2_TRANSFER_WRITE_BIT);
                    EXPECT_TRUE(b.dstAccessMask & VK_ACCESS_2_UNIFORM_READ_BIT);
                }
        EXPECT_EQ(named, 1u);
    }
    gfx::cmdb_set_compute_shader_cbuffer(mCmd, fill, "_FillCB", cb);
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", out);
    const FillPush push{100, {}};
    gfx::cmdb_set_compute_shader_push_constants(mCmd, fill, &push);
    gfx::cmdb_dispatch(mCmd, fill, (kCount + 63) / 64, 1, 1, true);
    GraphicsBuffer* readback = read_back(out);
    submit_and_wait();

    const std::vector<u32> values = read<u32>(readback, kCount);
    for (u32 i = 0; i < kCount; ++i) ASSERT_EQ(values[i], i * 3 + 7 + 100) << "element " << i;
}

// A staged constant buffer travels whole: written on the CPU into its staging
// copy, copied on the GPU into the buffer the shader reads, and read there
// word by word.
TEST_F(ComputeCommandTest, StagedConstantBufferReachesTheShaderWhole) {
    ComputeShader* words = compute(kConstantWordsShader);
    ConstantBuffer* cb = constant_buffer(48);
    GraphicsBuffer* out = buffer(48, EGraphicsBufferType::Default);
    ASSERT_TRUE(words && cb && out);
    std::vector<u32> data(12);
    for (u32 i = 0; i < 12; ++i) data[i] = 0x01020304u * (i + 1);
    gfx::cbuffer_set_data(cb, data.data(), 48);

    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, cb);
    gfx::cmdb_set_compute_shader_cbuffer(mCmd, words, "_WordsCB", cb);
    gfx::cmdb_set_compute_shader_buffer(mCmd, words, "_OutputBufferRW", out);
    gfx::cmdb_dispatch(mCmd, words, 1, 1, 1, true);
    GraphicsBuffer* readback = read_back(out);
    submit_and_wait();
    EXPECT_EQ(read<u32>(readback, 12), data);
}

TEST_F(ComputeCommandTest, IndirectDispatchTakesItsGroupCountFromTheGpu) {
    constexpr u32 kCount = 256;
    ComputeShader* args = compute(kIndirectArgsShader);
    ComputeShader* fill = compute(kFillShader);
    ASSERT_TRUE(args && fill);
    GraphicsBuffer* argBuffer = buffer(64, EGraphicsBufferType::Default, u32(EGraphicsBufferFlags::IndirectArgs));
    ConstantBuffer* cb = params(kCount, 1, 0);
    GraphicsBuffer* out = buffer(kCount * 4, EGraphicsBufferType::Default);

    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, cb);
    // Two of the four groups: the first 128 elements are written.
    const u32 argPush[16] = {2, 0, 0};
    gfx::cmdb_set_compute_shader_buffer(mCmd, args, "_ArgsRW", argBuffer);
    gfx::cmdb_set_compute_shader_push_constants(mCmd, args, argPush);
    gfx::cmdb_dispatch(mCmd, args, 1, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCmd, argBuffer);

    gfx::cmdb_set_compute_shader_cbuffer(mCmd, fill, "_FillCB", cb);
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", out);
    const FillPush push{1, {}};
    gfx::cmdb_set_compute_shader_push_constants(mCmd, fill, &push);
    gfx::cmdb_dispatch_indirect(mCmd, fill, argBuffer, 0, true);
    GraphicsBuffer* readback = read_back(out);
    submit_and_wait();

    const std::vector<u32> values = read<u32>(readback, kCount);
    for (u32 i = 0; i < kCount; ++i) ASSERT_EQ(values[i], i < 128 ? i + 1 : 0u) << "element " << i;
}

TEST_F(ComputeCommandTest, IndirectDispatchRefusesArgumentsOutsideTheBuffer) {
    ComputeShader* fill = compute(kFillShader);
    GraphicsBuffer* argBuffer = buffer(16, EGraphicsBufferType::Default, u32(EGraphicsBufferFlags::IndirectArgs));
    GraphicsBuffer* plain = buffer(16, EGraphicsBufferType::Default);
    begin();
    gfx::cmdb_dispatch_indirect(mCmd, fill, argBuffer, 8, true);  // 12 bytes from 8 leave the buffer
    gfx::cmdb_dispatch_indirect(mCmd, fill, plain, 0, true);      // not an indirect-argument buffer
    submit_and_wait();
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 2u);
    EXPECT_EQ(fill->mSetIndex, 0u) << "a refused dispatch takes no group";
}

// Two dispatches that share a group (advance false) see the same descriptors;
// with advance set, the second one's setters write a group of their own. A later
// recording starts again at group 0 without making new groups.
TEST_F(ComputeCommandTest, DispatchesShareOrAdvanceGroups) {
    ComputeShader* fill = compute(kFillShader);
    ConstantBuffer* cb = params(64, 1, 0);
    GraphicsBuffer* a = buffer(256, EGraphicsBufferType::Default);
    GraphicsBuffer* b = buffer(256, EGraphicsBufferType::Default);

    for (int recording = 0; recording < 2; ++recording) {
        begin();
        gfx::cmdb_upload_constant_buffer(mCmd, cb);
        gfx::cmdb_set_compute_shader_cbuffer(mCmd, fill, "_FillCB", cb);
        gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", a);
        gfx::cmdb_dispatch(mCmd, fill, 1, 1, 1, true);
        EXPECT_EQ(fill->mSetIndex, 1u);
        gfx::cmdb_set_compute_shader_cbuffer(mCmd, fill, "_FillCB", cb);
        gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", b);
        gfx::cmdb_dispatch(mCmd, fill, 1, 1, 1, false);
        EXPECT_EQ(fill->mSetIndex, 1u);
        gfx::cmdb_dispatch(mCmd, fill, 1, 1, 1, false);  // no setter: the same group again
        EXPECT_EQ(fill->mSetIndex, 1u);
        EXPECT_EQ(fill->mSetGroups.size(), 2u);
        submit_and_wait();
    }
    // A group count of 0 records nothing and keeps the index.
    begin();
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", a);
    gfx::cmdb_dispatch(mCmd, fill, 0, 4, 4, true);
    gfx::cmdb_dispatch(mCmd, fill, 4, -1, 4, true);
    EXPECT_EQ(fill->mSetIndex, 0u);
    submit_and_wait();
}

// A setter between two dispatches of one recording that share a group must not
// rewrite the group the first dispatch has bound: the first dispatch still
// writes its own buffer, and the second one keeps the other bindings.
TEST_F(ComputeCommandTest, SetterAfterABoundDispatchMovesToAFreshGroup) {
    ComputeShader* fill = compute(kFillShader);
    ConstantBuffer* cb = params(64, 2, 1);
    GraphicsBuffer* a = buffer(256, EGraphicsBufferType::Default);
    GraphicsBuffer* b = buffer(256, EGraphicsBufferType::Default);

    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, cb);
    gfx::cmdb_set_compute_shader_cbuffer(mCmd, fill, "_FillCB", cb);
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", a);
    const FillPush first{0, {}};
    gfx::cmdb_set_compute_shader_push_constants(mCmd, fill, &first);
    gfx::cmdb_dispatch(mCmd, fill, 1, 1, 1, false);
    // Only the output changes; the parameters stay bound.
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", b);
    const FillPush second{1000, {}};
    gfx::cmdb_set_compute_shader_push_constants(mCmd, fill, &second);
    gfx::cmdb_dispatch(mCmd, fill, 1, 1, 1, false);
    EXPECT_EQ(fill->mSetIndex, 1u);
    GraphicsBuffer* readA = read_back(a);
    GraphicsBuffer* readB = read_back(b);
    submit_and_wait();

    const std::vector<u32> va = read<u32>(readA, 64);
    const std::vector<u32> vb = read<u32>(readB, 64);
    for (u32 i = 0; i < 64; ++i) {
        ASSERT_EQ(va[i], i * 2 + 1) << "element " << i << " of the first dispatch's buffer";
        ASSERT_EQ(vb[i], i * 2 + 1 + 1000) << "element " << i << " of the second dispatch's buffer";
    }
}

TEST_F(ComputeCommandTest, UnknownNamesAndWrongKindsWarnAndWriteNothing) {
    ComputeShader* fill = compute(kFillShader);
    ConstantBuffer* cb = params(64, 1, 5);
    GraphicsBuffer* out = buffer(256, EGraphicsBufferType::Default);
    GraphicsBuffer* stray = buffer(256, EGraphicsBufferType::Default);

    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, cb);
    gfx::cmdb_set_compute_shader_cbuffer(mCmd, fill, "_FillCB", cb);
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", out);
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_Missing", stray);
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_FillCB", stray);  // a uniform block, not a storage buffer
    gfx::cmdb_set_compute_shader_bindless_buffers(mCmd, fill, "_AlsoMissing", &stray, 1);
    gfx::cmdb_set_compute_shader_bindless_textures(mCmd, fill, "_NoTextures", nullptr, 0);  // count 0: silent
    gfx::cmdb_set_compute_shader_texture_mip(mCmd, fill, "_NoMip", nullptr, 3);
    gfx::cmdb_dispatch(mCmd, fill, 1, 1, 1, true);
    GraphicsBuffer* readback = read_back(out);
    submit_and_wait();

    CapturingLogger& log = mCapture.logger();
    EXPECT_EQ(log.count("VulkanAPI", "cmdb_set_compute_shader_buffer unknown binding _Missing"), 1u);
    EXPECT_EQ(log.count("VulkanAPI", "vk_backend::cmdb_set_compute_shader_bindless_buffers unknown binding "
                                     "_AlsoMissing"),
              1u);
    EXPECT_EQ(log.count("VulkanAPI", "cmdb_set_compute_shader_texture_mip invalid mip for binding _NoMip."), 1u);
    EXPECT_EQ(log.lines_with(LogLevel::Warning, "VulkanAPI").size(), 4u);
    const std::vector<u32> values = read<u32>(readback, 64);
    for (u32 i = 0; i < 64; ++i) ASSERT_EQ(values[i], i + 5);
}

// More buffers than an array binding holds: the first 512 are written, the
// rest dropped with a warning, and the shader reads the written ones.
TEST_F(ComputeCommandTest, BindlessSettersClampToTheArray) {
    ComputeShader* sum = compute(kBindlessSumShader);
    ASSERT_NE(sum, nullptr);
    // The array holds what the device leaves room for; more are given.
    const u32 holds = sum->mLayout->mArrayDescriptors;
    const u32 kGiven = holds + 88;
    std::vector<GraphicsBuffer*> inputs;
    for (u32 i = 0; i < 4; ++i) {
        const u32 word = i + 1;
        inputs.push_back(upload(&word, sizeof(word)));
    }
    // Pad the array to more than it holds with the first buffer.
    while (inputs.size() < kGiven) inputs.push_back(inputs[0]);
    GraphicsBuffer* out = buffer(16, EGraphicsBufferType::Default);

    begin();
    gfx::cmdb_set_compute_shader_bindless_buffers(mCmd, sum, "_InputBuffers", inputs.data(), kGiven);
    gfx::cmdb_set_compute_shader_buffer(mCmd, sum, "_OutputBufferRW", out);
    const u32 push[16] = {4};
    gfx::cmdb_set_compute_shader_push_constants(mCmd, sum, push);
    gfx::cmdb_dispatch(mCmd, sum, 1, 1, 1, true);
    GraphicsBuffer* readback = read_back(out);
    submit_and_wait();

    const std::string h = std::to_string(holds);
    const std::string line = "vk_backend::cmdb_set_compute_shader_bindless_buffers binding _InputBuffers holds " + h +
                             " descriptors; " + std::to_string(kGiven) + " were given and only the first " + h +
                             " are written.";
    EXPECT_EQ(mCapture.logger().count("VulkanAPI", line.c_str()), 1u);
    EXPECT_EQ(read<u32>(readback, 1)[0], 1u + 2u + 3u + 4u);
}

TEST_F(ComputeCommandTest, UseWithoutAGroupIsReportedAndRecordsNothing) {
    ComputeShader* fill = compute(kFillShader);
    ConstantBuffer* cb = params(64, 1, 0);
    GraphicsBuffer* out = buffer(256, EGraphicsBufferType::Default);
    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, cb);
    gfx::cmdb_set_compute_shader_cbuffer(mCmd, fill, "_FillCB", cb);
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", out);
    gfx::cmdb_dispatch(mCmd, fill, 1, 1, 1, true);  // group 0
    gfx::cmdb_dispatch(mCmd, fill, 1, 1, 1, true);  // no setter since: no group 1
    submit_and_wait();
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Assertion failed: i < mSize"), 1u);
    EXPECT_EQ(fill->mSetIndex, 1u);
}

// A part of a buffer bound at an aligned offset is what the shader sees: its
// word 0 is the part's first word, and the words around it stay as they were.
// A part the device cannot bind (off its alignment, past its range, outside
// the buffer) is refused with one warning and binds nothing.
TEST_F(ComputeCommandTest, BufferRangeBindsAWindowAndRefusesWhatTheDeviceCannotBind) {
    const DeviceLimits limits = gfx::device_limits(mDevice);
    const u64 alignment = limits.minStorageBufferOffsetAlignment;
    ASSERT_GE(alignment, 1u);
    ComputeShader* fill = compute(kFillShader);
    ConstantBuffer* whole = params(256, 0, 1000);
    ConstantBuffer* part = params(8, 1, 5);
    const u64 bytes = 256 * 4;
    GraphicsBuffer* out = buffer(bytes, EGraphicsBufferType::Default);
    const u64 offset = alignment * 2;

    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, whole);
    gfx::cmdb_upload_constant_buffer(mCmd, part);
    gfx::cmdb_set_compute_shader_cbuffer(mCmd, fill, "_FillCB", whole);
    gfx::cmdb_set_compute_shader_buffer(mCmd, fill, "_OutputBufferRW", out);
    const FillPush push{0, {}};
    gfx::cmdb_set_compute_shader_push_constants(mCmd, fill, &push);
    gfx::cmdb_dispatch(mCmd, fill, 4, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCmd, out);
    gfx::cmdb_set_compute_shader_cbuffer(mCmd, fill, "_FillCB", part);
    gfx::cmdb_set_compute_shader_buffer_range(mCmd, fill, "_OutputBufferRW", out, offset, 8 * 4);
    gfx::cmdb_dispatch(mCmd, fill, 1, 1, 1, true);
    GraphicsBuffer* readback = read_back(out);
    submit_and_wait();
    const std::vector<u32> values = read<u32>(readback, 256);
    for (u32 i = 0; i < 256; ++i) {
        const u64 local = i - offset / 4;
        const bool inside = i >= offset / 4 && local < 8;
        ASSERT_EQ(values[i], inside ? u32(local + 5) : 1000u) << "word " << i;
    }
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Warning, "VulkanAPI").empty());

    struct Refused {
        const char* what;
        u64 offset;
        u64 size;
        u64 range;  // the device's range lowered to this (0: its own)
    };
    const Refused refused[] = {
        {"an offset between two steps of the alignment", alignment > 1 ? alignment / 2 : 0, 16, 0},
        {"more bytes than one binding reaches", 0, 128, 64},
        {"a range past the end of the buffer", bytes - alignment, alignment * 2, 0},
        {"an offset past the end of the buffer", bytes + alignment, 4, 0},
        {"no bytes", 0, 0, 0},
    };
    for (const Refused& r : refused) {
        if (r.what == refused[0].what && alignment == 1) continue;  // every offset is aligned
        mCapture.logger().clear();
        device_limits_testing::lower_storage_buffer_range(r.range);
        begin();
        gfx::cmdb_set_compute_shader_buffer_range(mCmd, fill, "_OutputBufferRW", out, r.offset, r.size);
        submit_and_wait();
        device_limits_testing::use_device_limits();
        EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "VulkanAPI").size(), 1u) << r.what;
    }
}

// The window of a program: whole units, whole steps of the alignment, within reach.
TEST(StorageWindowTest, WindowsAreWholeUnitsAndAlignedWithinTheRange) {
    struct Case {
        u64 reach, unit, alignment, window;
    };
    const Case cases[] = {
        {u64(1) << 27, 12, 16, 134217696},  // lavapipe's range, four packed pixels: a multiple of 48
        {1024, 12, 16, 1008},
        {1024, 12, 256, 768},
        {1024, 4, 1, 1024},
        {100, 12, 0, 96},    // no alignment: whole units
        {40, 12, 256, 0},    // not one aligned step of whole units fits
        {1024, 0, 16, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storage_window_bytes(c.reach, c.unit, c.alignment), c.window)
            << c.reach << " " << c.unit << " " << c.alignment;
}

}  // namespace
