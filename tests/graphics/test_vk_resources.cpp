// Buffers, constant buffers, textures, render textures, samplers, queries and
// acceleration structures on the platform's driver with the validation layer:
// each kind is created, filled, read back and destroyed, and the device's live
// counters return to zero.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "address_space_limit.h"
#include "gpu_test_support.h"
#include "graphics/exported_memory.h"

using namespace vk_backend;

namespace {

using VulkanResourceTest = GpuWorkTest;

// The same 4096 bytes pass through four kinds of buffer, upload to default to acceleration
// structure to readback. Only a round trip through every buffer leaves the readback equal to the
// source.
TEST_F(VulkanResourceTest, BuffersOfEveryTypeTravelThroughTheDevice) {
    const std::vector<u8> data = byte_pattern(4096, 3);
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, 4096, 4, EGraphicsBufferType::Upload, 0, "Upload");
    GraphicsBuffer* device = gfx::create_graphics_buffer(
        mDevice, 4096, 16, EGraphicsBufferType::Default,
        EGraphicsBufferFlags::Vertex | EGraphicsBufferFlags::Index | u32(EGraphicsBufferFlags::IndirectArgs), "Default");
    GraphicsBuffer* structure = gfx::create_graphics_buffer(mDevice, 4096, 4, EGraphicsBufferType::AccelerationStructure,
                                                            u32(EGraphicsBufferFlags::BuildInput), "Structure");
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, 4096, 4, EGraphicsBufferType::Readback, 0, "Readback");
    ASSERT_TRUE(upload && device && structure && readback);
    // Memory is counted by the requested sizes, whatever the stride. Four buffers of 4096 bytes
    // give 16384 bytes.
    EXPECT_EQ(mDevice->mBufferCount.load(), 4u);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 4u * 4096u);
    EXPECT_EQ(device->mStride, 16u);
    // A buffer flagged as a build input gets a device address, which a build reads its geometry
    // through.
    EXPECT_NE(buffer_device_address(structure), 0u);

    // The host write goes into the upload buffer before recording. The first GPU copy then reads
    // it.
    gfx::graphics_buffer_upload(upload, data.data(), 4096, 0);
    begin();
    gfx::cmdb_copy_graphics_buffer(mCmd, upload, 0, device, 0, 4096);
    gfx::cmdb_copy_graphics_buffer(mCmd, device, 0, structure, 0, 4096);
    // A copy larger than both buffers copies what fits.
    gfx::cmdb_copy_graphics_buffer(mCmd, structure, 0, readback, 0, 1u << 20);
    submit_and_wait();
    // Equality with the source shows that each of the three copies moved every byte, including the
    // oversized last one.
    EXPECT_EQ(read_buffer(readback, 4096), data);

    for (GraphicsBuffer* b : {upload, device, structure, readback}) gfx::destroy_graphics_buffer(b);
}

// The upload buffer is 256 bytes. Three writes that leave it are refused, and one that just fits
// is kept.
TEST_F(VulkanResourceTest, UploadsOutsideTheBufferAreRefused) {
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, 256, 4, EGraphicsBufferType::Upload, 0, "Upload");
    ASSERT_NE(upload, nullptr);
    // The buffer is zeroed first, so the final check can tell a refused write from stale memory.
    std::vector<u8> zeros(256, 0);
    gfx::graphics_buffer_upload(upload, zeros.data(), 256, 0);

    const std::vector<u8> data = byte_pattern(64, 1);
    gfx::graphics_buffer_upload(upload, data.data(), 64, 192);  // ends exactly at the end
    // The logger is cleared here so that only the three refused uploads below are counted.
    mCapture.logger().clear();
    // 193 + 64 = 257, one byte past the end, so this is refused.
    gfx::graphics_buffer_upload(upload, data.data(), 64, 193);
    gfx::graphics_buffer_upload(upload, data.data(), 64, ~0ull - 10);  // offset + size wraps
    // 257 bytes cannot fit a 256-byte buffer even at offset 0.
    gfx::graphics_buffer_upload(upload, data.data(), 257, 0);
    // There is one error line for each of the three refused uploads, and none for the write that
    // fits exactly.
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 3u);

    // Only bytes 192 to 255 hold the pattern, and the first 192 are still zero. So no refused
    // write landed even partly.
    const std::vector<u8> contents = read_buffer(upload, 256);
    EXPECT_EQ(std::vector<u8>(contents.begin() + 192, contents.end()), data);
    EXPECT_EQ(std::vector<u8>(contents.begin(), contents.begin() + 192), std::vector<u8>(192, 0));
    gfx::destroy_graphics_buffer(upload);
}

TEST_F(VulkanResourceTest, BindingTableBuffersGrowByTheBaseAlignment) {
    // A is the device's shader group base alignment. It is queried so the expectations hold on any
    // device.
    const u64 A = mDevice->mRayTracingProperties.shaderGroupBaseAlignment;
    ASSERT_GT(A, 0u);
    GraphicsBuffer* sbt = gfx::create_graphics_buffer(mDevice, 3 * A, 32, EGraphicsBufferType::Upload,
                                                      u32(EGraphicsBufferFlags::ShaderBindingTable), "SBT");
    ASSERT_NE(sbt, nullptr);
    // A request of 3A, already aligned, still gains one A. With A = 64, 192 bytes become 256.
    EXPECT_EQ(sbt->mSize, 4 * A);
    // The memory counter tracks the grown size, not the requested one. It drops back to zero on
    // destroy.
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 4 * A);
    gfx::destroy_graphics_buffer(sbt);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u);
}

TEST_F(VulkanResourceTest, ExportableBufferHandsOutOwnedFileDescriptorsAndAHostView) {
    GraphicsBuffer* shared = gfx::create_graphics_buffer(mDevice, 1 << 16, 4, EGraphicsBufferType::Default,
                                                         u32(EGraphicsBufferFlags::Exportable), "Shared");
    ASSERT_NE(shared, nullptr);
    // Each query returns a descriptor that the caller owns and must close, as done further down.
    const SharedHandle first = gfx::graphics_buffer_shared_handle(shared);
    const SharedHandle second = gfx::graphics_buffer_shared_handle(shared);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second) << "each query hands out a descriptor of its own";
    // Equal device and inode numbers from fstat show that the two distinct descriptors refer to
    // one underlying object.
    struct stat a, b;
    ASSERT_EQ(fstat(first, &a), 0);
    ASSERT_EQ(fstat(second, &b), 0);
    EXPECT_EQ(a.st_dev, b.st_dev);
    EXPECT_EQ(a.st_ino, b.st_ino) << "both name the same memory";
    // Both closes succeeding shows that each descriptor was open and belonged to this process.
    EXPECT_EQ(close(first), 0);
    EXPECT_EQ(close(second), 0);

    // The host view is the memory the GPU writes.
    ExportedMemoryView view;
    ASSERT_TRUE(gfx::buffer_exported_view(shared, &view));
    // The view spans the whole 64 KiB buffer.
    EXPECT_EQ(view.size, u64(1 << 16));
    // The data reaches the shared buffer only by a GPU copy. A match through the host view
    // therefore shows that the view aliases the device memory.
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, 1 << 16, 4, EGraphicsBufferType::Upload, 0, "Upload");
    const std::vector<u8> data = byte_pattern(1 << 16, 9);
    gfx::graphics_buffer_upload(upload, data.data(), data.size(), 0);
    begin();
    gfx::cmdb_copy_graphics_buffer(mCmd, upload, 0, shared, 0, data.size());
    submit_and_wait();
    EXPECT_EQ(std::memcmp(view.data, data.data(), data.size()), 0);

    // The release hook sees the view before it goes away.
    struct Seen {
        // These fields record the hook's last arguments, and calls counts how often it ran.
        GraphicsBuffer* buffer = nullptr;
        void* data = nullptr;
        u64 size = 0;
        u32 calls = 0;
    } seen;
    // The hook receives the buffer, the view's pointer and size, and the user pointer given here.
    gfx::set_exported_memory_release_hook(
        [](GraphicsBuffer* buffer, void* data, u64 size, void* user) {
            Seen* s = static_cast<Seen*>(user);
            s->buffer = buffer;
            s->data = data;
            s->size = size;
            ++s->calls;
        },
        &seen);
    // Destroying a buffer that is not exportable must leave the hook uncalled.
    gfx::destroy_graphics_buffer(upload);
    EXPECT_EQ(seen.calls, 0u) << "only exportable buffers have a view";
    // The pointer is kept only for comparison, since shared no longer names a live buffer after
    // the destroy.
    GraphicsBuffer* expected = shared;
    gfx::destroy_graphics_buffer(shared);
    // The hook is unset before seen goes out of scope, so later destroys cannot write into a dead
    // stack object.
    gfx::set_exported_memory_release_hook(nullptr, nullptr);
    EXPECT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.buffer, expected);
    // The hook sees the same pointer and size that buffer_exported_view returned. So it runs
    // before that memory is released.
    EXPECT_EQ(seen.data, view.data);
    EXPECT_EQ(seen.size, view.size);

    // A buffer that is not exportable has neither a handle nor a view.
    GraphicsBuffer* plain = gfx::create_graphics_buffer(mDevice, 64, 4, EGraphicsBufferType::Default, 0, "Plain");
    // The logger is cleared so the single error line from the refused handle query can be counted.
    mCapture.logger().clear();
    EXPECT_EQ(gfx::graphics_buffer_shared_handle(plain), kInvalidSharedHandle);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 1u);
    // A refused view query returns false. It leaves nothing for the caller to release.
    EXPECT_FALSE(gfx::buffer_exported_view(plain, &view));
    gfx::destroy_graphics_buffer(plain);
}

// Exportable and VideoBitstream cannot be combined. The creation reports this once and still
// returns a buffer.
TEST_F(VulkanResourceTest, ExclusiveFlagsAreReportedAndTheBufferStillMade) {
    mCapture.logger().clear();
    GraphicsBuffer* b =
        gfx::create_graphics_buffer(mDevice, 64, 4, EGraphicsBufferType::Default,
                                    EGraphicsBufferFlags::Exportable | EGraphicsBufferFlags::VideoBitstream, "Both");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: Exclusive graphics buffer flags specified."), 1u);
    gfx::destroy_graphics_buffer(b);
}

// Fault: a buffer above the device's size limit (maxBufferSize, 4 GiB on
// Debian 13's lavapipe) went to vkCreateBuffer, which Vulkan forbids
// (VUID-VkBufferCreateInfo-size-06409). Such a size is refused before the
// call, in one line naming the size and the limit, for every kind of buffer.
TEST_F(VulkanResourceTest, FailedCreationReturnsNullAndLeavesNothingBehind) {
    // maxBufferSize comes from the maintenance4 properties, which are reached by chaining them
    // through pNext of the properties2 query.
    VkPhysicalDeviceMaintenance4Properties maintenance4 =
        vk_init<VkPhysicalDeviceMaintenance4Properties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES);
    VkPhysicalDeviceProperties2 properties = vk_init<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties.pNext = &maintenance4;
    vkGetPhysicalDeviceProperties2(mDevice->mPhysicalDevice, &properties);
    const u64 largest = maintenance4.maxBufferSize;
    // The limit must be below 64 GiB, so that both sizes tried below lie above it.
    ASSERT_LT(largest, u64(64) << 30);
    // Two sizes are tried: one byte over the limit, and 64 GiB.
    for (const u64 size : {u64(largest + 1), u64(64) << 30}) {
        // The expected line names the requested size and the limit. It is rebuilt for each size.
        const std::string line = "Vulkan API: Failed to create a buffer of " + std::to_string(size) +
                                 " bytes; the device's largest buffer holds " + std::to_string(largest) + " bytes.";
        EXPECT_EQ(gfx::create_graphics_buffer(mDevice, size, 4, EGraphicsBufferType::Default, 0, "Huge"), nullptr);
        EXPECT_EQ(gfx::create_exportable_buffer(mDevice, size, 4, EExportDedication::WherePreferred, "Huge"), nullptr);
        // Both creation functions log the same line, so there are two per size.
        EXPECT_EQ(mCapture.logger().count(kAssertTag, line.c_str()), 2u) << line;
    }
    // There are two sizes times two calls, and no other error lines appear.
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 4u);
    // A zero-byte buffer is refused. The texture calls that follow each break one rule of their
    // own.
    EXPECT_EQ(gfx::create_graphics_buffer(mDevice, 0, 4, EGraphicsBufferType::Default, 0, "Empty"), nullptr);
    const float4 clear;
    // A texture of width 0 is refused.
    EXPECT_EQ(gfx::create_texture(mDevice, ETextureDimension::Tex2D, 0, 4, 1, 1, 0, ETextureFormat::RGBA8_UNorm,
                                  &clear, "Empty"),
              nullptr);
    // A 4 by 4 texture has only three levels (4, 2, 1), so 4 mips are refused.
    EXPECT_EQ(gfx::create_texture(mDevice, ETextureDimension::Tex2D, 4, 4, 1, 4, 0, ETextureFormat::RGBA8_UNorm,
                                  &clear, "TooManyMips"),
              nullptr);
    // A side of 131072 = 2^17 has room for 18 levels. So 17 mips are refused here for exceeding
    // the per-mip view slots, and the texture test checks 16 of those.
    EXPECT_EQ(gfx::create_texture(mDevice, ETextureDimension::Tex2D, 1 << 17, 1 << 17, 1, 17, 0,
                                  ETextureFormat::RGBA8_UNorm, &clear, "BeyondTheMipViews"),
              nullptr);
    // A block-compressed format has no storage use; 256 GiB exceed the device's heap.
    EXPECT_EQ(gfx::create_texture(mDevice, ETextureDimension::Tex2D, 64, 64, 1, 1, 1, ETextureFormat::BC1_RGBA_UNorm,
                                  &clear, "StorageBlocks"),
              nullptr);
    // 16384 × 16384 texels × 64 layers × 16 bytes per RGBA32 float texel = 256 GiB.
    EXPECT_EQ(gfx::create_texture(mDevice, ETextureDimension::Tex2DArray, 16384, 16384, 64, 1, 0,
                                  ETextureFormat::RGBA32_Float, &clear, "Huge"),
              nullptr);
    // Of the texture calls, only the huge array gets as far as memory allocation, which logs one
    // line.
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: Failed to allocate image memory!"), 1u);
    // A TLAS of zero instances is refused. So is a BLAS with no vertex or index buffer.
    EXPECT_EQ(gfx::create_tlas(mDevice, 0), nullptr);
    EXPECT_EQ(gfx::create_blas(mDevice, nullptr, 3, 0, nullptr, 1, 0, 12), nullptr);
    // None of the refused creations leaves a counted object behind.
    expect_no_live_resources();
}

// Fault: lavapipe maps a memory object into the process as it allocates it,
// and where the process has no address space left it still reports success,
// with the mapping at MAP_FAILED; binding an image to such memory succeeds
// too, and the queue thread then copied a texture's texels to MAP_FAILED and
// ended the process. Memory that cannot be mapped now makes no texture and no
// render texture, as it makes no buffer, each refused in one line; with the
// room back the same texture is made and receives its texels.
TEST_F(VulkanResourceTest, MemoryThatCannotBeMappedMakesNoTextureOrBuffer) {
#if KIV_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    // 2048 × 2048 texels × 4 bytes = 16 MiB. That is four times the 4 MiB the limit leaves.
    constexpr u32 kSide = 2048;  // 16 MiB of texels where the limit leaves 4 MiB
    constexpr u64 kBytes = u64(kSide) * kSide * 4;
    const float4 clear(0.0f, 0.0f, 0.0f, 1.0f);
    // The same creation is used both under the limit and after it, so the second success matches
    // the first refusal exactly.
    auto make = [&] {
        return gfx::create_texture(mDevice, ETextureDimension::Tex2D, kSide, kSide, 1, 1, 0,
                                   ETextureFormat::RGBA8_UNorm, &clear, "Texture");
    };
    {
        AddressSpaceLimit limit(4ull << 20);
        // If the limit cannot be set, the refusals below would prove nothing, so the test stops.
        ASSERT_TRUE(limit.set());
        EXPECT_EQ(make(), nullptr);
        EXPECT_EQ(gfx::create_render_texture(mDevice, ETextureDimension::Tex2D, kSide, kSide, 1, 1,
                                             ESampleCount::One, 0, ETextureFormat::RGBA8_UNorm, &clear, "Target"),
                  nullptr);
        // A 16 MiB upload buffer needs a mapping of the same size, so it is refused the same way.
        EXPECT_EQ(gfx::create_graphics_buffer(mDevice, kBytes, 4, EGraphicsBufferType::Upload, 0, "Upload"), nullptr);
    }
    // The texture and the render texture each log the image line, and the buffer logs its own.
    // That makes three error lines in all.
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: Failed to map image memory."), 2u);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: Failed to map buffer memory."), 1u);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 3u);
    // Refused creations leave no texture, buffer or memory counted.
    expect_no_live_resources();

    Texture* texture = make();
    ASSERT_NE(texture, nullptr);
    // The full 16 MiB round trip checks that the texture now made really holds its texels.
    const std::vector<u8> data = byte_pattern(kBytes, 9);
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, kBytes, 4, EGraphicsBufferType::Upload, 0, "Upload");
    GraphicsBuffer* readback =
        gfx::create_graphics_buffer(mDevice, kBytes, 4, EGraphicsBufferType::Readback, 0, "Readback");
    ASSERT_TRUE(upload && readback);
    gfx::graphics_buffer_upload(upload, data.data(), kBytes, 0);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, upload, 0, texture);
    gfx::cmdb_copy_texture_to_buffer(mCmd, texture, 0, readback, 0);
    submit_and_wait();
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 16 MiB vectors.
    EXPECT_TRUE(read_buffer(readback, kBytes) == data);
    gfx::destroy_texture(texture);
    gfx::destroy_graphics_buffer(upload);
    gfx::destroy_graphics_buffer(readback);
    expect_no_live_resources();
#endif
}

TEST_F(VulkanResourceTest, ConstantBuffersRoundToSixteenAndCheckTheirWrites) {
    const u64 before = gfx::device_get_memory_buffers(mDevice);
    ConstantBuffer* staged48 = gfx::create_constant_buffer(mDevice, 48, EConstantBufferType::Staged);
    ASSERT_NE(staged48, nullptr);
    EXPECT_EQ(mDevice->mBufferCount.load(), 4u);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice) - before, 4u * 48u);
    ConstantBuffer* staged20 = gfx::create_constant_buffer(mDevice, 20, EConstantBufferType::Staged);
    ASSERT_NE(staged20, nullptr);
    EXPECT_EQ(staged20->mSize, 20u);
    EXPECT_EQ(staged20->mBuffer->mSize, 32u);
    for (GraphicsBuffer* copy : staged20->mCopies) EXPECT_EQ(copy->mSize, 32u);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice) - before, 4u * 48u + 4u * 32u);

    // Written on the CPU into the staging copy (the GPU's copy into the
    // buffer the shaders read, which is no transfer source, is read by a
    // shader in the compute command tests).
    const std::vector<u8> data = byte_pattern(48, 5);
    gfx::cbuffer_set_data(staged48, data.data(), 48);
    EXPECT_EQ(read_buffer(staged48->mCopies[0], 48), data);

    // Writes larger than the buffer and writes to GPU-only buffers are refused.
    std::vector<u8> big(64, 0xEE);
    gfx::cbuffer_set_data(staged48, big.data(), 64);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: 64 bytes do not fit a constant buffer of 48 bytes."),
              1u);
    EXPECT_EQ(read_buffer(staged48->mCopies[0], 48), data);
    ConstantBuffer* gpuOnly = gfx::create_constant_buffer(mDevice, 16, EConstantBufferType::GpuOnly);
    ASSERT_NE(gpuOnly, nullptr);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: Cannot not set from CPU on this type of constant buffer."),
              0u);
    gfx::cbuffer_set_data(gpuOnly, data.data(), 16);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: Cannot not set from CPU on this type of constant buffer."),
              1u);
    ConstantBuffer* writable = gfx::create_constant_buffer(mDevice, 16, EConstantBufferType::CpuWritable);
    ASSERT_NE(writable, nullptr);
    gfx::cbuffer_set_data(writable, data.data(), 16);
    EXPECT_EQ(read_buffer(writable->mBuffer, 16), std::vector<u8>(data.begin(), data.begin() + 16));

    for (ConstantBuffer* c : {staged48, staged20, gpuOnly, writable}) gfx::destroy_constant_buffer(c);
}

// Uploads every mip of every layer, then reads mip 0 of each layer back.
TEST_F(VulkanResourceTest, TexturesUploadEveryMipAndLayerAndReadBack) {
    // Each case gives a dimension, a square side, a layer count and a mip count.
    struct Case {
        ETextureDimension dimension;
        u32 size;
        u32 depth;
        u32 mips;
    };
    // The 2D case has the full chain 16, 8, 4, 2, 1. The cube has six faces of 4, 2, 1. The 1D
    // case has height 1.
    const Case cases[] = {
        {ETextureDimension::Tex2D, 16, 1, 5},
        {ETextureDimension::Tex2DArray, 8, 3, 2},
        {ETextureDimension::TexCube, 4, 6, 3},
        {ETextureDimension::Tex1D, 32, 1, 1},
    };
    for (const Case& c : cases) {
        // The trace tags failures with the dimension of the case being run.
        SCOPED_TRACE(int(c.dimension));
        const u32 height = c.dimension == ETextureDimension::Tex1D ? 1 : c.size;
        const float4 clear(0.0f, 0.0f, 0.0f, 1.0f);
        Texture* texture = gfx::create_texture(mDevice, c.dimension, c.size, height, c.depth, c.mips, 1,
                                               ETextureFormat::RGBA8_UNorm, &clear, "Texture");
        ASSERT_NE(texture, nullptr);
        // The count is 1 in every case, because each case destroys its texture before the next.
        EXPECT_EQ(mDevice->mTextureCount.load(), 1u);
        EXPECT_GT(gfx::device_get_memory_textures(mDevice), 0u);
        u32 w = 0, h = 0, d = 0;
        gfx::texture_get_size(texture, &w, &h, &d);
        EXPECT_EQ(w, c.size);
        EXPECT_EQ(h, height);
        EXPECT_EQ(d, c.depth);
        // A view exists exactly for the mips below the requested count. All 16 slots are checked.
        for (u32 mip = 0; mip < 16; ++mip) EXPECT_EQ(texture->mMipViews[mip] != VK_NULL_HANDLE, mip < c.mips);

        // Surfaces back to back, layers outer, mips inner.
        u64 total = 0;
        // layerStart holds each layer's byte offset in the upload. For the array case, a layer is
        // 8×8×4 + 4×4×4 = 320 bytes, so the starts are 0, 320 and 640, and the total is 960.
        std::vector<u64> layerStart;
        for (u32 layer = 0; layer < c.depth; ++layer) {
            layerStart.push_back(total);
            for (u32 mip = 0; mip < c.mips; ++mip) {
                // Smaller levels never shrink below one texel.
                const u32 mw = std::max(1u, c.size >> mip), mh = std::max(1u, height >> mip);
                total += u64(mw) * mh * 4;
            }
        }
        const std::vector<u8> data = byte_pattern(total, u8(c.size));
        GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, total, 4, EGraphicsBufferType::Upload, 0, "Upload");
        // Only mip 0 of each layer is read back. So the readback holds one mip-0 surface per
        // layer, back to back.
        const u64 layerBytes = u64(c.size) * height * 4;
        GraphicsBuffer* readback =
            gfx::create_graphics_buffer(mDevice, layerBytes * c.depth, 4, EGraphicsBufferType::Readback, 0, "Readback");
        gfx::graphics_buffer_upload(upload, data.data(), total, 0);
        begin();
        gfx::cmdb_copy_buffer_to_texture(mCmd, upload, 0, texture);
        // The layout is tracked at record time: it is already GENERAL before the commands are
        // submitted.
        EXPECT_EQ(texture->mLayout, u32(VK_IMAGE_LAYOUT_GENERAL));
        for (u32 layer = 0; layer < c.depth; ++layer)
            gfx::cmdb_copy_texture_to_buffer(mCmd, texture, i32(layer), readback, layer * layerBytes);
        submit_and_wait();
        const std::vector<u8> back = read_buffer(readback, layerBytes * c.depth);
        // Each layer's mip 0 is compared with that layer's start in the upload. In the array case,
        // readback bytes 256 to 511 are matched against upload bytes 320 to 575.
        for (u32 layer = 0; layer < c.depth; ++layer)
            EXPECT_EQ(std::memcmp(back.data() + layer * layerBytes, data.data() + layerStart[layer], layerBytes), 0)
                << "layer " << layer;

        gfx::destroy_texture(texture);
        gfx::destroy_graphics_buffer(upload);
        gfx::destroy_graphics_buffer(readback);
        // Checking after each case keeps one case's leftovers from hiding another's.
        expect_no_live_resources();
    }
}

TEST_F(VulkanResourceTest, RenderTexturesKeepColourMipsAndForceDepthToOne) {
    const float4 clear;
    // A colour render texture keeps all 3 mips, each with its own view. The argument 1 becomes
    // mRenderTarget.
    RenderTexture* color = gfx::create_render_texture(mDevice, ETextureDimension::Tex2D, 32, 16, 1, 3,
                                                      ESampleCount::One, 1, ETextureFormat::RGBA16_Float, &clear, "Color");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->mMipCount, 3u);
    EXPECT_EQ(color->mRenderTarget, 1u);
    EXPECT_NE(color->mMipViews[2], VK_NULL_HANDLE);

    // The logger is cleared so the single notice about forcing the mip count can be counted.
    mCapture.logger().clear();
    RenderTexture* depth = gfx::create_render_texture(mDevice, ETextureDimension::Tex2D, 32, 16, 1, 4, ESampleCount::One,
                                                      0, ETextureFormat::D32_Float_S8_UInt, &clear, "Depth");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(mCapture.logger().count("Vulkan API",
                                      "A render texture creation was requested with 4 mips. The mip count is forced to 1."),
              1u);
    EXPECT_EQ(depth->mMipCount, 1u);
    // A depth render texture keeps no per-mip view at all, not even for mip 0.
    for (VkImageView view : depth->mMipViews) EXPECT_EQ(view, VK_NULL_HANDLE);

    RenderTexture* msaa = gfx::create_render_texture(mDevice, ETextureDimension::Tex2D, 32, 16, 1, 1,
                                                     ESampleCount::Four, 0, ETextureFormat::RGBA8_UNorm, &clear, "MSAA");
    ASSERT_NE(msaa, nullptr);
    u32 w = 0, h = 0, d = 0;
    gfx::render_texture_get_size(msaa, &w, &h, &d);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 16u);
    EXPECT_EQ(d, 1u);
    // The three render textures are counted among the device's textures.
    EXPECT_EQ(mDevice->mTextureCount.load(), 3u);

    // A colour target reads back what was uploaded into it.
    const std::vector<u8> data = byte_pattern(32 * 16 * 8, 2);
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, data.size(), 8, EGraphicsBufferType::Upload, 0, "Up");
    GraphicsBuffer* readback =
        gfx::create_graphics_buffer(mDevice, data.size(), 8, EGraphicsBufferType::Readback, 0, "Back");
    gfx::graphics_buffer_upload(upload, data.data(), data.size(), 0);
    // The single-mip target is made after the count check. Its round trip shows that a colour
    // target takes buffer copies both ways.
    RenderTexture* single = gfx::create_render_texture(mDevice, ETextureDimension::Tex2D, 32, 16, 1, 1,
                                                       ESampleCount::One, 0, ETextureFormat::RGBA16_Float, &clear, "One");
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, upload, 0, single);
    gfx::cmdb_copy_texture_to_buffer(mCmd, single, 0, readback, 0);
    submit_and_wait();
    EXPECT_EQ(read_buffer(readback, data.size()), data);

    for (RenderTexture* t : {color, depth, msaa, single}) gfx::destroy_render_texture(t);
    gfx::destroy_graphics_buffer(upload);
    gfx::destroy_graphics_buffer(readback);
}

// A texture of a depth format is viewed through its depth aspect: a colour view
// of a depth image is invalid, which the validation layer reports.
TEST_F(VulkanResourceTest, DepthFormatTexturesAreViewedThroughTheirDepth) {
    const float4 clear;
    // These are three depth formats, one without stencil and two with it.
    for (ETextureFormat format :
         {ETextureFormat::D32_Float, ETextureFormat::D32_Float_S8_UInt, ETextureFormat::D24_UNorm_S8_UInt}) {
        SCOPED_TRACE(u32(format));
        Texture* texture = gfx::create_texture(mDevice, ETextureDimension::Tex2D, 8, 8, 1, 2, 0, format, &clear,
                                               "Depth texture");
        // A refused format skips the view checks. The logger is cleared, so the next format's
        // refusal counts on its own.
        if (!texture) {
            // Not every depth format is offered for sampling; a refusal is one line.
            EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 1u);
            mCapture.logger().clear();
            continue;
        }
        // The view and the view of mip 1 are made through the depth aspect. A colour view would
        // instead be reported by the validation layer.
        EXPECT_NE(texture->mView, VK_NULL_HANDLE);
        EXPECT_NE(texture->mMipViews[1], VK_NULL_HANDLE);
        gfx::destroy_texture(texture);
    }
    expect_no_live_resources();
}

TEST_F(VulkanResourceTest, SamplersOfEveryFilterAndAddressMode) {
    std::vector<Sampler*> samplers;
    // 3 filters × 5 address modes make 15 samplers. All three axes share the mode.
    for (u32 filter = 0; filter < 3; ++filter) {
        for (u32 address = 0; address < 5; ++address) {
            SamplerDesc desc;
            desc.filter = filter;
            desc.addressU = desc.addressV = desc.addressW = address;
            // Anisotropy, the LOD range and the border colour are set for every sampler, so each
            // mode is created with them.
            desc.maxAnisotropy = 8;
            desc.minLod = 1;
            desc.maxLod = 4;
            desc.borderColor = float4(1.0f, 1.0f, 1.0f, 1.0f);
            Sampler* s = gfx::create_sampler(mDevice, &desc);
            ASSERT_NE(s, nullptr);
            samplers.push_back(s);
        }
    }
    // All 15 samplers are alive at once before any is destroyed.
    EXPECT_EQ(mDevice->mSamplerCount.load(), 15u);
    for (Sampler* s : samplers) gfx::destroy_sampler(s);
}

TEST_F(VulkanResourceTest, QueriesReadZeroUntilWrittenAndThenTheirTicks) {
    Query* query = gfx::create_query(mDevice);
    ASSERT_NE(query, nullptr);
    // The outputs are seeded with 1, so the zeros read back must come from the query itself.
    u64 begin0 = 1, end0 = 1, duration0 = 1;
    gfx::query_read_timestamps(query, &begin0, &end0, &duration0);
    EXPECT_EQ(begin0, 0u);
    EXPECT_EQ(end0, 0u);
    EXPECT_EQ(duration0, 0u);

    GraphicsBuffer* a = gfx::create_graphics_buffer(mDevice, 1 << 20, 4, EGraphicsBufferType::Upload, 0, "A");
    GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, 1 << 20, 4, EGraphicsBufferType::Default, 0, "B");
    begin();
    // The timestamps bracket a 1 MiB copy, giving the GPU work to time between them.
    gfx::cmdb_enable_query(mCmd, query);
    gfx::cmdb_copy_graphics_buffer(mCmd, a, 0, b, 0, 1 << 20);
    gfx::cmdb_disable_query(mCmd, query);
    submit_and_wait();
    u64 begin1 = 0, end1 = 0, duration1 = 0;
    gfx::query_read_timestamps(query, &begin1, &end1, &duration1);
    EXPECT_GT(begin1, 0u);
    EXPECT_GE(end1, begin1);
    // The duration is the tick difference times mTimestampPeriod, divided by 1000. With the Vulkan
    // timestamp period in nanoseconds per tick, 5000 ticks at 1.0 give 5000 ns and so 5
    // microseconds.
    EXPECT_EQ(duration1, u64(double(end1 - begin1) * mDevice->mTimestampPeriod) / 1000);
    // A read clears the written flag.
    gfx::query_read_timestamps(query, &begin1, &end1, &duration1);
    // After the flag is cleared, the read reports zero again, as before any write.
    EXPECT_EQ(begin1, 0u);

    gfx::destroy_query(query);
    gfx::destroy_graphics_buffer(a);
    gfx::destroy_graphics_buffer(b);
}

TEST_F(VulkanResourceTest, AccelerationStructuresBuildFromUploadedGeometry) {
    // There are four vertices of three floats, 48 bytes in all. The indices use only the first
    // three; (5, 5, 5) lies past them.
    const float vertices[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0, 5, 5, 5};
    const u32 indices[] = {0, 1, 2};
    GraphicsBuffer* vb = gfx::create_graphics_buffer(mDevice, sizeof(vertices), 12, EGraphicsBufferType::Default,
                                                     u32(EGraphicsBufferFlags::BuildInput), "Vertices");
    GraphicsBuffer* ib = gfx::create_graphics_buffer(mDevice, sizeof(indices), 4, EGraphicsBufferType::Default,
                                                     u32(EGraphicsBufferFlags::BuildInput), "Indices");
    gfx::graphics_buffer_upload(vb, vertices, sizeof(vertices), 0);
    gfx::graphics_buffer_upload(ib, indices, sizeof(indices), 0);

    // The arguments are the vertex buffer, 3 vertices from vertex 0, the index buffer, 1 triangle
    // at offset 0, and a 12-byte stride.
    BLAS* blas = gfx::create_blas(mDevice, vb, 3, 0, ib, 1, 0, 12);
    ASSERT_NE(blas, nullptr);
    EXPECT_NE(blas->mBvh, nullptr);
    EXPECT_NE(blas->mScratch, nullptr);
    EXPECT_EQ(blas->mRange.primitiveCount, 1u);
    // Each candidate triangle is reported once to the rays that test every
    // candidate: the shadow rays' transmittance is a product over them.
    EXPECT_EQ(blas->mGeometry.flags,
              u32(VK_GEOMETRY_OPAQUE_BIT_KHR | VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR));
    EXPECT_NE(blas_device_address(blas), 0u);
    // The TLAS has room for two instances. With the BLAS, two acceleration structures are counted.
    TLAS* tlas = gfx::create_tlas(mDevice, 2);
    ASSERT_NE(tlas, nullptr);
    EXPECT_EQ(mDevice->mAccelerationStructureCount.load(), 2u);
    EXPECT_EQ(gfx::tlas_get_instance_buffer(tlas), tlas->mInstanceBuffer);

    // Identity rows, then a translation that lands in the fourth column.
    const float4x4 identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    gfx::tlas_instance_set_transform(tlas, 0, &identity);
    const float expectIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // The identity fills the three stored rows of the instance's 3 by 4 matrix.
    EXPECT_EQ(std::memcmp(tlas->mInstances.mData[0].transform.matrix, expectIdentity, sizeof(expectIdentity)), 0);
    // The 4 by 4 holds its translation 7, 8, 9 in its last row. Stored, it ends up in the fourth
    // column of each of the three rows.
    const float4x4 moved(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1);
    gfx::tlas_instance_set_transform(tlas, 1, &moved);
    EXPECT_EQ(tlas->mInstances.mData[1].transform.matrix[0][3], 7.0f);
    EXPECT_EQ(tlas->mInstances.mData[1].transform.matrix[2][3], 9.0f);
    // Setting an instance's BLAS returns that BLAS's device address. Both instances share the one
    // BLAS.
    const u64 address = gfx::tlas_instance_set_blas(tlas, 0, blas);
    EXPECT_EQ(address, blas_device_address(blas));
    EXPECT_EQ(gfx::tlas_instance_set_blas(tlas, 1, blas), address);
    // Each instance gets mask 0xFF and the force-opaque flag.
    EXPECT_EQ(tlas->mInstances.mData[0].mask, 0xFFu);
    EXPECT_EQ(tlas->mInstances.mData[0].flags, u32(VK_GEOMETRY_INSTANCE_FORCE_OPAQUE_BIT_KHR));
    mCapture.logger().clear();
    // Index 2 is past the two instances. It returns 0 and logs the failed bounds assertion once.
    EXPECT_EQ(gfx::tlas_instance_set_blas(tlas, 2, blas), 0u);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Assertion failed: i < mSize"), 1u);

    // The upload marks the instances dirty. The flag is back to 0 once the recorded build has run.
    gfx::tlas_upload_instances(tlas);
    EXPECT_EQ(tlas->mInstancesDirty, 1u);
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, 128, 64, EGraphicsBufferType::Readback, 0, "Back");
    begin();
    gfx::cmdb_build_blas(mCmd, blas);
    gfx::cmdb_build_tlas(mCmd, tlas);
    // 128 bytes are two instances of 64 bytes each, the size of a Vulkan acceleration structure
    // instance.
    gfx::cmdb_copy_graphics_buffer(mCmd, tlas->mInstanceBuffer, 0, readback, 0, 128);
    submit_and_wait();
    EXPECT_EQ(tlas->mInstancesDirty, 0u);
    const std::vector<u8> back = read_buffer(readback, 128);
    // The device-side instance buffer matches the host array byte for byte.
    EXPECT_EQ(std::memcmp(back.data(), tlas->mInstances.mData, 128), 0) << "the build copied the uploaded instances";

    gfx::destroy_tlas(tlas);
    gfx::destroy_blas(blas);
    for (GraphicsBuffer* b : {vb, ib, readback}) gfx::destroy_graphics_buffer(b);
}

// The build reads the triangles' indices from the index buffer and their
// vertices from the vertex buffer by device address: ranges that leave either
// buffer are refused at creation rather than read past its end.
TEST_F(VulkanResourceTest, BottomLevelRangesOutsideTheirBuffersAreRefused) {
    // The vertex buffer holds 4 vertices of 12 bytes, 48 bytes. The index buffer holds 3 indices
    // of 4 bytes, 12 bytes, or exactly one triangle.
    GraphicsBuffer* vb = gfx::create_graphics_buffer(mDevice, 4 * 12, 12, EGraphicsBufferType::Default,
                                                     u32(EGraphicsBufferFlags::BuildInput), "Vertices");
    GraphicsBuffer* ib = gfx::create_graphics_buffer(mDevice, 3 * 4, 4, EGraphicsBufferType::Default,
                                                     u32(EGraphicsBufferFlags::BuildInput), "Indices");
    ASSERT_TRUE(vb && ib);
    struct Case {
        const char* what;
        // The fields follow create_blas's argument order after the two buffers.
        u32 vertexCount, firstVertex, triangles, primitiveOffset, stride;
    };
    // In turn: two triangles need 24 index bytes of 12; offset 4 plus 12 is 16; offset 2 is not a
    // multiple of a 4-byte index; 5 vertices need 60 bytes of 48; vertices 2 to 4 end past vertex
    // 3; and 10 is not a multiple of 4-byte floats.
    const Case cases[] = {
        {"two triangles of indices in a buffer of one", 3, 0, 2, 0, 12},
        {"indices starting past the first triangle", 3, 0, 1, 4, 12},
        {"indices at an unaligned offset", 3, 0, 1, 2, 12},
        {"more vertices than the buffer holds", 5, 0, 1, 0, 12},
        {"vertices starting too far in", 3, 2, 1, 0, 12},
        {"a stride that is not whole floats", 3, 0, 1, 0, 10},
    };
    for (const Case& c : cases) {
        // The logger is cleared per case, so each refusal must log exactly one error line.
        mCapture.logger().clear();
        EXPECT_EQ(gfx::create_blas(mDevice, vb, c.vertexCount, c.firstVertex, ib, c.triangles, c.primitiveOffset,
                                   c.stride),
                  nullptr)
            << c.what;
        EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 1u) << c.what;
    }
    // No acceleration structure was made, and only the two input buffers remain. So a refusal
    // leaves no scratch or other buffer behind.
    EXPECT_EQ(mDevice->mAccelerationStructureCount.load(), 0u);
    EXPECT_EQ(mDevice->mBufferCount.load(), 2u);
    // The largest ranges that fit are made.
    BLAS* blas = gfx::create_blas(mDevice, vb, 4, 0, ib, 1, 0, 12);
    EXPECT_NE(blas, nullptr);
    gfx::destroy_blas(blas);
    gfx::destroy_graphics_buffer(vb);
    gfx::destroy_graphics_buffer(ib);
}

TEST_F(VulkanResourceTest, StorageRangesBeyondTheDeviceLimitAreCut) {
    GraphicsBuffer* small = gfx::create_graphics_buffer(mDevice, 1024, 4, EGraphicsBufferType::Default, 0, "Small");
    // The range is what is left after the offset. 1024 − 1000 = 24, and an offset past the end
    // gives 0.
    EXPECT_EQ(storage_buffer_descriptor_range(small, 0), 1024u);
    EXPECT_EQ(storage_buffer_descriptor_range(small, 1000), 24u);
    EXPECT_EQ(storage_buffer_descriptor_range(small, 4096), 0u);

    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(mDevice->mPhysicalDevice, &properties);
    // maxStorageBufferRange caps what one storage descriptor can cover.
    const u64 limit = properties.limits.maxStorageBufferRange;
    GraphicsBuffer* large =
        gfx::create_graphics_buffer(mDevice, limit + 4096, 4, EGraphicsBufferType::Default, 0, "Large");
    ASSERT_NE(large, nullptr);
    mCapture.logger().clear();
    // From offset 4096 the remainder equals the limit exactly. It is kept whole and draws no
    // warning.
    EXPECT_EQ(storage_buffer_descriptor_range(large, 4096), limit);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").size(), 0u);
    // From offset 0 the remainder is limit + 4096. It is cut to the limit, with one warning.
    EXPECT_EQ(storage_buffer_descriptor_range(large, 0), limit);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").size(), 1u);
    gfx::destroy_graphics_buffer(small);
    gfx::destroy_graphics_buffer(large);
}

}  // namespace
