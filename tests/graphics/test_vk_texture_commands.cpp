// Texture transfers of every dimension: whole, per-mip and per-subresource
// uploads, whole-layer, per-subresource and rectangle readbacks, copies between
// textures, clears, the barriers around storage images, and sampling through
// the address modes that need device features.
#include <string>

#include "command_log.h"
#include "command_test_support.h"
#include "vulkan/vk_command_buffer.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_resources.h"

namespace {

std::vector<u8> pattern(size_t n, u32 seed) {
    std::vector<u8> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = u8((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return out;
}

struct TextureCase {
    const char* name;
    ETextureDimension dimension;
    u32 width, height, depth, mips;
};

// Layers of the image and the depth of mip m (RGBA8: 4 bytes a texel).
u32 layers_of(const TextureCase& c) {
    switch (c.dimension) {
    case ETextureDimension::Tex1DArray:
    case ETextureDimension::Tex2DArray:
    case ETextureDimension::TexCube:
    case ETextureDimension::TexCubeArray: return c.depth;
    default: return 1;
    }
}
u32 at_mip(u32 size, u32 mip) { return (size >> mip) > 0 ? size >> mip : 1; }
u64 subresource_bytes(const TextureCase& c, u32 mip) {
    const u32 d = c.dimension == ETextureDimension::Tex3D ? at_mip(c.depth, mip) : 1;
    return u64(at_mip(c.width, mip)) * at_mip(c.height, mip) * d * 4;
}

class TextureCommandTest : public CommandTest {
protected:
    GraphicsBuffer* readback(u64 bytes) { return buffer(bytes, EGraphicsBufferType::Readback); }
    std::vector<u8> bytes_of(GraphicsBuffer* b, u64 n) { return read<u8>(b, n); }
};

const TextureCase kCases[] = {
    {"1D", ETextureDimension::Tex1D, 16, 1, 1, 3},
    {"1D array", ETextureDimension::Tex1DArray, 16, 1, 3, 2},
    {"2D", ETextureDimension::Tex2D, 16, 8, 1, 3},
    {"2D array", ETextureDimension::Tex2DArray, 8, 8, 4, 2},
    {"3D", ETextureDimension::Tex3D, 8, 4, 4, 1},
    {"cube", ETextureDimension::TexCube, 8, 8, 6, 2},
    {"cube array", ETextureDimension::TexCubeArray, 4, 4, 12, 1},
};

// Every subresource read back after the whole upload equals what was uploaded,
// surface for surface (layers outer, mips inner); a mip upload and a
// subresource upload replace exactly what they name.
TEST_F(TextureCommandTest, EveryKindUploadsAndReadsBack) {
    for (const TextureCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Texture* t = texture(c.dimension, c.width, c.height, c.depth, c.mips, ETextureFormat::RGBA8_UNorm);
        ASSERT_NE(t, nullptr);
        const u32 layers = layers_of(c);
        u64 total = 0;
        for (u32 m = 0; m < c.mips; ++m) total += subresource_bytes(c, m) * layers;
        const std::vector<u8> whole = pattern(total, 1);
        GraphicsBuffer* source = upload(whole);

        // Whole upload, then every subresource back in the upload's order.
        begin();
        gfx::cmdb_copy_buffer_to_texture(mCmd, source, 0, t);
        GraphicsBuffer* back = readback(total);
        u64 offset = 0;
        for (u32 l = 0; l < layers; ++l)
            for (u32 m = 0; m < c.mips; ++m) {
                gfx::cmdb_copy_texture_to_buffer_plane(mCmd, t, i32(l), i32(m), back, offset);
                offset += subresource_bytes(c, m);
            }
        // Mip 0 of the last layer through the whole-layer readback as well.
        GraphicsBuffer* lastLayer = readback(subresource_bytes(c, 0));
        gfx::cmdb_copy_texture_to_buffer(mCmd, t, i32(layers - 1), lastLayer, 0);
        submit_and_wait();
        EXPECT_EQ(bytes_of(back, total), whole);
        u64 lastOffset = 0;
        for (u32 m = 0; m < c.mips; ++m) lastOffset += subresource_bytes(c, m) * (layers - 1);
        const u64 sliceBytes = u64(c.width) * c.height * 4;  // the whole-layer readback reads one slice
        EXPECT_EQ(bytes_of(lastLayer, sliceBytes),
                  std::vector<u8>(whole.begin() + lastOffset, whole.begin() + lastOffset + sliceBytes));

        // One mip of every layer, and one subresource.
        const u32 mip = c.mips - 1;
        const std::vector<u8> mipBytes = pattern(subresource_bytes(c, mip) * layers, 2);
        const std::vector<u8> oneBytes = pattern(subresource_bytes(c, 0), 3);
        GraphicsBuffer* mipSource = upload(mipBytes);
        GraphicsBuffer* oneSource = upload(oneBytes);
        begin();
        gfx::cmdb_copy_buffer_to_texture_mip(mCmd, mipSource, 0, t, mip);
        gfx::cmdb_copy_buffer_to_texture_plane(mCmd, oneSource, 0, t, i32(layers - 1), 0);
        GraphicsBuffer* mipBack = readback(mipBytes.size());
        for (u32 l = 0; l < layers; ++l)
            gfx::cmdb_copy_texture_to_buffer_plane(mCmd, t, i32(l), i32(mip), mipBack,
                                                   l * subresource_bytes(c, mip));
        GraphicsBuffer* oneBack = readback(oneBytes.size());
        GraphicsBuffer* firstBack = readback(oneBytes.size());
        gfx::cmdb_copy_texture_to_buffer_plane(mCmd, t, i32(layers - 1), 0, oneBack, 0);
        gfx::cmdb_copy_texture_to_buffer_plane(mCmd, t, 0, 0, firstBack, 0);
        submit_and_wait();
        std::vector<u8> expectedMip = mipBytes;
        if (mip == 0) {
            // The subresource upload came after and replaced the last layer.
            std::copy(oneBytes.begin(), oneBytes.end(), expectedMip.begin() + (layers - 1) * oneBytes.size());
        }
        EXPECT_EQ(bytes_of(mipBack, mipBytes.size()), expectedMip);
        EXPECT_EQ(bytes_of(oneBack, oneBytes.size()), oneBytes);
        if (layers > 1) {
            EXPECT_EQ(bytes_of(firstBack, oneBytes.size()),
                      mip == 0 ? std::vector<u8>(mipBytes.begin(), mipBytes.begin() + oneBytes.size())
                               : std::vector<u8>(whole.begin(), whole.begin() + oneBytes.size()));
        }
    }
}

TEST_F(TextureCommandTest, CubeWithMipsUploadsEighteenSurfacesBackToBack) {
    // 6 faces x 3 mips of 4x4, 2x2, 1x1 RGBA8: 6 x (64 + 16 + 4) bytes.
    Texture* cube = texture(ETextureDimension::TexCube, 4, 4, 6, 3, ETextureFormat::RGBA8_UNorm);
    ASSERT_NE(cube, nullptr);
    const std::vector<u8> whole = pattern(6 * 84, 4);
    GraphicsBuffer* source = upload(whole);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, source, 0, cube);
    GraphicsBuffer* face3mip2 = readback(4);
    gfx::cmdb_copy_texture_to_buffer_plane(mCmd, cube, 3, 2, face3mip2, 0);
    submit_and_wait();
    EXPECT_EQ(bytes_of(face3mip2, 4), std::vector<u8>(whole.begin() + 3 * 84 + 80, whole.begin() + 3 * 84 + 84));
}

TEST_F(TextureCommandTest, ThreeDimensionalTextureWithMipsUploadsItsFirstMip) {
    Texture* volume = texture(ETextureDimension::Tex3D, 4, 4, 4, 2, ETextureFormat::RGBA8_UNorm);
    ASSERT_NE(volume, nullptr);
    const std::vector<u8> first = pattern(4 * 4 * 4 * 4, 5);
    GraphicsBuffer* source = upload(first);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, source, 0, volume);
    GraphicsBuffer* back = readback(first.size());
    gfx::cmdb_copy_texture_to_buffer_plane(mCmd, volume, 0, 0, back, 0);
    submit_and_wait();
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: We only support single mip 3D textures."), 1u);
    EXPECT_EQ(bytes_of(back, first.size()), first);
}

TEST_F(TextureCommandTest, TransfersOutsideTheTextureOrTheBufferAreRefused) {
    Texture* t = texture(ETextureDimension::Tex2DArray, 8, 8, 2, 2, ETextureFormat::RGBA8_UNorm);
    GraphicsBuffer* small = buffer(64, EGraphicsBufferType::Upload);
    GraphicsBuffer* out = readback(64);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, small, 0, t);               // needs 640 bytes
    gfx::cmdb_copy_buffer_to_texture_mip(mCmd, small, 0, t, 2);        // no mip 2
    gfx::cmdb_copy_buffer_to_texture_plane(mCmd, small, 0, t, 2, 0);   // no layer 2
    gfx::cmdb_copy_texture_to_buffer(mCmd, t, 0, out, 0);              // 256 bytes into 64
    gfx::cmdb_copy_texture_to_buffer_plane(mCmd, t, 0, 1, out, 8);     // 64 bytes at 8
    const i32 offset[2] = {6, 6}, extent[2] = {4, 4};
    gfx::cmdb_copy_texture_region_to_buffer(mCmd, t, 0, offset, extent, out, 0, 0);  // leaves the texture
    submit_and_wait();
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 6u);
    EXPECT_EQ(t->mLayout, u32(VK_IMAGE_LAYOUT_UNDEFINED)) << "nothing was recorded";
}

// A format whose surface size the size rule does not know (here R11G11B10) gives
// no byte count to check a buffer against: every transfer through a buffer is
// refused instead of reading or writing past a small one.
TEST_F(TextureCommandTest, TransfersOfFormatsWithoutASurfaceSizeAreRefused) {
    Texture* t = texture(ETextureDimension::Tex2D, 8, 8, 1, 2, ETextureFormat::R11G11B10_Float);
    ASSERT_NE(t, nullptr);
    GraphicsBuffer* small = buffer(16, EGraphicsBufferType::Upload);
    GraphicsBuffer* out = readback(16);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, small, 0, t);
    gfx::cmdb_copy_buffer_to_texture_mip(mCmd, small, 0, t, 1);
    gfx::cmdb_copy_buffer_to_texture_plane(mCmd, small, 0, t, 0, 0);
    gfx::cmdb_copy_texture_to_buffer(mCmd, t, 0, out, 0);
    gfx::cmdb_copy_texture_to_buffer_plane(mCmd, t, 0, 0, out, 0);
    const i32 offset[2] = {0, 0}, extent[2] = {4, 4};
    gfx::cmdb_copy_texture_region_to_buffer(mCmd, t, 0, offset, extent, out, 0, 0);
    submit_and_wait();
    const char* refusal = "Vulkan API: The texture's format has no known surface size; nothing is copied.";
    EXPECT_EQ(mCapture.logger().count(kAssertTag, refusal), 6u);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 6u);
    EXPECT_EQ(t->mLayout, u32(VK_IMAGE_LAYOUT_UNDEFINED)) << "nothing was recorded";
}

// BGRA8 is the window's colour format: its surfaces are four bytes a texel, so
// colour targets of that format upload and read back like RGBA8.
TEST_F(TextureCommandTest, BgraTexturesUploadAndReadBack) {
    for (ETextureFormat format : {ETextureFormat::BGRA8_UNorm, ETextureFormat::BGRA8_SRGB}) {
        SCOPED_TRACE(u32(format));
        Texture* t = texture(ETextureDimension::Tex2D, 8, 8, 1, 2, format);
        ASSERT_NE(t, nullptr);
        const u64 total = (8 * 8 + 4 * 4) * 4;
        const std::vector<u8> whole = pattern(total, 4);
        GraphicsBuffer* source = upload(whole);
        GraphicsBuffer* back = readback(total);
        begin();
        gfx::cmdb_copy_buffer_to_texture(mCmd, source, 0, t);
        gfx::cmdb_copy_texture_to_buffer_plane(mCmd, t, 0, 0, back, 0);
        gfx::cmdb_copy_texture_to_buffer_plane(mCmd, t, 0, 1, back, 8 * 8 * 4);
        submit_and_wait();
        EXPECT_EQ(bytes_of(back, total), whole);
    }
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).empty());
}

TEST_F(TextureCommandTest, RectangleReadbackWithARowLength) {
    Texture* t = texture(ETextureDimension::Tex2D, 16, 8, 1, 1, ETextureFormat::RGBA8_UNorm);
    const std::vector<u8> whole = pattern(16 * 8 * 4, 6);
    GraphicsBuffer* source = upload(whole);
    // Rectangle (3, 2) 5 x 4 into rows of 8 texels; the last row ends after 5.
    const u64 bytes = (3 * 8 + 5) * 4;
    GraphicsBuffer* out = readback(bytes);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, source, 0, t);
    const i32 offset[2] = {3, 2}, extent[2] = {5, 4};
    gfx::cmdb_copy_texture_region_to_buffer(mCmd, t, 0, offset, extent, out, 0, 8);
    submit_and_wait();
    const std::vector<u8> got = bytes_of(out, bytes);
    for (u32 row = 0; row < 4; ++row)
        for (u32 x = 0; x < 5 * 4; ++x)
            ASSERT_EQ(got[row * 8 * 4 + x], whole[((2 + row) * 16 + 3) * 4 + x]) << "row " << row << " byte " << x;
}

TEST_F(TextureCommandTest, CopiesBetweenTexturesAndMips) {
    Texture* a = texture(ETextureDimension::Tex2D, 16, 8, 1, 2, ETextureFormat::RGBA8_UNorm);
    Texture* b = texture(ETextureDimension::Tex2D, 16, 8, 1, 2, ETextureFormat::RGBA8_UNorm);
    Texture* c = texture(ETextureDimension::Tex2D, 16, 8, 1, 1, ETextureFormat::RGBA8_UNorm);
    const std::vector<u8> whole = pattern(16 * 8 * 4 + 8 * 4 * 4, 7);
    GraphicsBuffer* source = upload(whole);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, source, 0, a);
    gfx::cmdb_copy_texture(mCmd, a, b);
    gfx::cmdb_copy_texture_layer(mCmd, a, 1, c, 0);  // mip 1 (8 x 4) into the corner of c
    GraphicsBuffer* backB = readback(16 * 8 * 4);
    GraphicsBuffer* backC = readback(8 * 4 * 4);
    gfx::cmdb_copy_texture_to_buffer(mCmd, b, 0, backB, 0);
    const i32 offset[2] = {0, 0}, extent[2] = {8, 4};
    gfx::cmdb_copy_texture_region_to_buffer(mCmd, c, 0, offset, extent, backC, 0, 0);
    submit_and_wait();
    EXPECT_EQ(bytes_of(backB, 16 * 8 * 4), std::vector<u8>(whole.begin(), whole.begin() + 16 * 8 * 4));
    EXPECT_EQ(bytes_of(backC, 8 * 4 * 4), std::vector<u8>(whole.begin() + 16 * 8 * 4, whole.end()));
}

// A 3D target is one layer deep: its clear covers every depth slice without
// naming layers the image does not have.
TEST_F(TextureCommandTest, ThreeDimensionalTargetsClearEverySlice) {
    RenderTexture* volume = render_texture(4, 4, ETextureFormat::RGBA8_UNorm, ESampleCount::One,
                                           ETextureDimension::Tex3D, 4);
    ASSERT_NE(volume, nullptr);
    begin();
    const float4 colour{1.0f, 0.2f, 0.6f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, volume, &colour);
    GraphicsBuffer* back = readback(4 * 4 * 4 * 4);
    gfx::cmdb_copy_texture_to_buffer_plane(mCmd, volume, 0, 0, back, 0);
    submit_and_wait();
    for (u32 texel : read<u32>(back, 64)) ASSERT_EQ(texel, rgba8(255, 51, 153, 255));
}

TEST_F(TextureCommandTest, IntegerTargetsClearToIntegerValues) {
    RenderTexture* target = render_texture(4, 4, ETextureFormat::RGBA32_UInt);
    begin();
    const float4 value{1.0f, 7.0f, 300.0f, 65536.0f};
    gfx::cmdb_clear_render_texture(mCmd, target, &value);
    GraphicsBuffer* back = readback(4 * 4 * 16);
    gfx::cmdb_copy_texture_to_buffer(mCmd, target, 0, back, 0);
    submit_and_wait();
    const std::vector<u32> words = read<u32>(back, 64);
    for (u32 i = 0; i < 64; i += 4) {
        ASSERT_EQ(words[i], 1u);
        ASSERT_EQ(words[i + 1], 7u);
        ASSERT_EQ(words[i + 2], 300u);
        ASSERT_EQ(words[i + 3], 65536u);
    }
}

// A clear writes its whole target: it comes after whatever used the target
// before, even with the target already in the clear's layout (a clear after a
// clear), and whatever uses it next in that layout comes after it (a compute
// pass writing the colour target in GENERAL; a copy into the depth target in
// TRANSFER_DST_OPTIMAL). Every barrier also goes in as an execution-only
// memory barrier with its stages, the form both Debian's validation layers
// read as ordering every command in them.
TEST_F(TextureCommandTest, ClearsComeAfterEarlierUsesOfTheirTargetAndBeforeLaterOnes) {
    RenderTexture* colour = render_texture(16, 16, ETextureFormat::RGBA8_UNorm, ESampleCount::One,
                                           ETextureDimension::Tex2D, 1, 1, 1);
    RenderTexture* depth = render_texture(16, 16, ETextureFormat::D32_Float);
    Texture* depthSource = texture(ETextureDimension::Tex2D, 16, 16, 1, 1, ETextureFormat::D32_Float);
    ComputeShader* write = compute(kImageWriteShader);
    ASSERT_TRUE(colour && depth && depthSource && write);
    begin();
    const float4 grey{0.5f, 0.5f, 0.5f, 1.0f};
    std::vector<LoggedCommand> commands;
    {
        CommandLog log(mCmd->mCommandBuffer);
        for (u32 i = 0; i < 2; ++i) gfx::cmdb_clear_render_texture(mCmd, colour, &grey);
        gfx::cmdb_set_compute_shader_render_texture(mCmd, write, "_OutputTextureRW", colour);
        const u32 push[16] = {7};
        gfx::cmdb_set_compute_shader_push_constants(mCmd, write, push);
        gfx::cmdb_dispatch(mCmd, write, 2, 2, 1, true);
        for (u32 i = 0; i < 2; ++i) gfx::cmdb_clear_depth_only(mCmd, depth, 0.5f);
        gfx::cmdb_copy_texture(mCmd, depthSource, depth);
        commands = log.commands();
    }
    GraphicsBuffer* back = readback(16 * 16 * 4);
    gfx::cmdb_copy_texture_to_buffer(mCmd, colour, 0, back, 0);
    submit_and_wait();
    const std::vector<u32> texels = read<u32>(back, 256);
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) ASSERT_EQ(texels[y * 16 + x], rgba8(x, y, 7, 255));

    // The copy is not noted: it follows the last command noted.
    std::vector<size_t> clears, dispatches;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].kind == LoggedCommand::Clear) clears.push_back(i);
        if (commands[i].kind == LoggedCommand::Dispatch) dispatches.push_back(i);
    }
    ASSERT_EQ(clears.size(), 4u);
    ASSERT_EQ(dispatches.size(), 1u);
    const VkPipelineStageFlags2 transfers = VK_PIPELINE_STAGE_2_CLEAR_BIT | VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT |
                                            VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    const VkPipelineStageFlags2 compute = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    const VkAccessFlags2 writes = VK_ACCESS_2_TRANSFER_WRITE_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    const VkAccessFlags2 shaderWrites = VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    struct Step {
        const char* what;
        size_t first, last;  // the commands the barrier must stand between
        VkImage image;
        VkPipelineStageFlags2 nextStages;  // the next command's stages and writes
        VkAccessFlags2 nextWrites;
    } steps[] = {
        {"colour: a clear after a clear", clears[0], clears[1], colour->mImage, transfers, writes},
        {"colour: a dispatch after a clear", clears[1], dispatches[0], colour->mImage, compute, shaderWrites},
        {"depth: a clear after a clear", clears[2], clears[3], depth->mImage, transfers, writes},
        {"depth: a copy after a clear", clears[3], commands.size(), depth->mImage, transfers, writes},
    };
    // A barrier naming the image between the two, from the clear's writes to
    // the next command's.
    for (const Step& s : steps) {
        bool ordered = false;
        for (size_t i = s.first + 1; i < s.last; ++i)
            if (const VkImageMemoryBarrier2* b = commands[i].image_barrier(s.image))
                ordered = ordered || ((b->srcStageMask & transfers) && (b->srcAccessMask & writes) &&
                                      (b->dstStageMask & s.nextStages) && (b->dstAccessMask & s.nextWrites));
        EXPECT_TRUE(ordered) << s.what;
    }

    // Every buffer and image barrier's stages also stand in a memory barrier
    // without accesses (or one with accesses and the same stages).
    for (const LoggedCommand& c : commands) {
        if (c.kind != LoggedCommand::Barrier) continue;
        auto stated = [&](VkPipelineStageFlags2 src, VkPipelineStageFlags2 dst) {
            for (const VkMemoryBarrier2& m : c.memory)
                if (m.srcStageMask == src && m.dstStageMask == dst) return true;
            return false;
        };
        for (const VkImageMemoryBarrier2& b : c.images) EXPECT_TRUE(stated(b.srcStageMask, b.dstStageMask));
        for (const VkBufferMemoryBarrier2& b : c.buffers) EXPECT_TRUE(stated(b.srcStageMask, b.dstStageMask));
    }
}

// A compute shader writes a storage image left in GENERAL; the readback that
// follows must wait for that write (the synchronisation checks report it
// otherwise) and see it.
TEST_F(TextureCommandTest, ComputeWriteInGeneralIsVisibleToAReadback) {
    Texture* image = texture(ETextureDimension::Tex2D, 16, 16, 1, 1, ETextureFormat::RGBA8_UNorm, 1);
    ComputeShader* write = compute(kImageWriteShader);
    ASSERT_TRUE(image && write);
    begin();
    gfx::cmdb_set_compute_shader_texture(mCmd, write, "_OutputTextureRW", image);
    const u32 push[16] = {9};
    gfx::cmdb_set_compute_shader_push_constants(mCmd, write, push);
    gfx::cmdb_dispatch(mCmd, write, 2, 2, 1, true);
    GraphicsBuffer* back = readback(16 * 16 * 4);
    gfx::cmdb_copy_texture_to_buffer(mCmd, image, 0, back, 0);
    submit_and_wait();
    const std::vector<u32> texels = read<u32>(back, 256);
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) ASSERT_EQ(texels[y * 16 + x], rgba8(x, y, 9, 255));
}

// A pass writes mip 1 of a storage image through its mip view and the next
// one reads it through the same view: the texture barrier between them covers
// every mip, so the read waits for the write and sees it.
TEST_F(TextureCommandTest, TextureBarrierCoversEveryMip) {
    Texture* image = texture(ETextureDimension::Tex2D, 16, 16, 1, 2, ETextureFormat::RGBA8_UNorm, 1);
    ComputeShader* write = compute(kImageWriteShader);
    ComputeShader* readShader = compute(kImageReadShader);
    GraphicsBuffer* out = buffer(8 * 8 * 4, EGraphicsBufferType::Default);
    ASSERT_TRUE(image && write && readShader && out);
    begin();
    gfx::cmdb_set_compute_shader_texture_mip(mCmd, write, "_OutputTextureRW", image, 1);
    const u32 push[16] = {5};
    gfx::cmdb_set_compute_shader_push_constants(mCmd, write, push);
    gfx::cmdb_dispatch(mCmd, write, 1, 1, 1, true);
    gfx::cmdb_barrier_texture(mCmd, image);
    gfx::cmdb_set_compute_shader_texture_mip(mCmd, readShader, "_InputTexture", image, 1);
    gfx::cmdb_set_compute_shader_buffer(mCmd, readShader, "_OutputBufferRW", out);
    gfx::cmdb_dispatch(mCmd, readShader, 1, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCmd, out);
    GraphicsBuffer* back = readback(8 * 8 * 4);
    gfx::cmdb_copy_graphics_buffer(mCmd, out, 0, back, 0, 8 * 8 * 4);
    submit_and_wait();
    const std::vector<u32> texels = read<u32>(back, 64);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) ASSERT_EQ(texels[y * 8 + x], rgba8(x, y, 5, 255));
}

// A depth-stencil target is read by a shader through its depth: a sampled view
// may not hold both aspects, which the validation layer reports.
TEST_F(TextureCommandTest, DepthStencilTargetIsReadThroughItsDepth) {
    RenderTexture* depth = render_texture(8, 8, ETextureFormat::D32_Float_S8_UInt);
    ComputeShader* readShader = compute(kImageReadShader);
    GraphicsBuffer* out = buffer(8 * 8 * 4, EGraphicsBufferType::Default);
    ASSERT_TRUE(depth && readShader && out);
    begin();
    gfx::cmdb_clear_depth_and_stencil(mCmd, depth, 1.0f, 3);
    gfx::cmdb_set_compute_shader_render_texture(mCmd, readShader, "_InputTexture", depth);
    gfx::cmdb_set_compute_shader_buffer(mCmd, readShader, "_OutputBufferRW", out);
    gfx::cmdb_dispatch(mCmd, readShader, 1, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCmd, out);
    GraphicsBuffer* back = readback(8 * 8 * 4);
    gfx::cmdb_copy_graphics_buffer(mCmd, out, 0, back, 0, 8 * 8 * 4);
    submit_and_wait();
    // Depth 1 reads as (1, 0, 0, 1).
    for (u32 texel : read<u32>(back, 64)) ASSERT_EQ(texel, rgba8(255, 0, 0, 255));
}

// A texture uploaded in the recording is sampled by a later dispatch.
TEST_F(TextureCommandTest, UploadedTextureIsReadByAShader) {
    Texture* t = texture(ETextureDimension::Tex2D, 8, 8, 1, 1, ETextureFormat::RGBA8_UNorm);
    ComputeShader* readShader = compute(kImageReadShader);
    GraphicsBuffer* out = buffer(8 * 8 * 4, EGraphicsBufferType::Default);
    ASSERT_TRUE(t && readShader && out);
    const std::vector<u8> whole = pattern(8 * 8 * 4, 8);
    GraphicsBuffer* source = upload(whole);
    begin();
    gfx::cmdb_copy_buffer_to_texture(mCmd, source, 0, t);
    gfx::cmdb_set_compute_shader_texture(mCmd, readShader, "_InputTexture", t);
    gfx::cmdb_set_compute_shader_buffer(mCmd, readShader, "_OutputBufferRW", out);
    gfx::cmdb_dispatch(mCmd, readShader, 1, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCmd, out);
    GraphicsBuffer* back = readback(8 * 8 * 4);
    gfx::cmdb_copy_graphics_buffer(mCmd, out, 0, back, 0, 8 * 8 * 4);
    submit_and_wait();
    EXPECT_EQ(bytes_of(back, whole.size()), whole);
}

// Samples a 4 x 1 float texture whose texel k is (k + 1, 10 (k + 1), 0, 1) at
// the eight u of the sample_row shader (0.125, 0.625, -0.375, 1.375, 1.875,
// -1.875, 2.5, -0.625) with nearest filtering and the given address mode.
class SamplingTest : public TextureCommandTest {
protected:
    std::vector<float4> sample_row(EAddressMode mode, const float4& border) {
        Texture* t = texture(ETextureDimension::Tex2D, 4, 1, 1, 1, ETextureFormat::RGBA32_Float);
        ComputeShader* shader = compute(kSampleRowShader);
        GraphicsBuffer* out = buffer(8 * sizeof(float4), EGraphicsBufferType::Default);
        GraphicsBuffer* back = readback(8 * sizeof(float4));
        SamplerDesc desc;
        desc.filter = u32(EFilter::Point);
        desc.addressU = desc.addressV = desc.addressW = u32(mode);
        desc.borderColor = border;
        Sampler* sampler = gfx::create_sampler(mDevice, &desc);
        if (!t || !shader || !out || !back || !sampler) {
            ADD_FAILURE() << "resources";
            if (sampler) gfx::destroy_sampler(sampler);
            return {};
        }
        std::vector<float> texels;
        for (u32 k = 0; k < 4; ++k) texels.insert(texels.end(), {float(k + 1), float(10 * (k + 1)), 0.0f, 1.0f});
        GraphicsBuffer* source = upload(texels);
        begin();
        gfx::cmdb_copy_buffer_to_texture(mCmd, source, 0, t);
        gfx::cmdb_set_compute_shader_texture(mCmd, shader, "_InputTexture", t);
        gfx::cmdb_set_compute_shader_sampler(mCmd, shader, "_Sampler", sampler);
        gfx::cmdb_set_compute_shader_buffer(mCmd, shader, "_OutputBufferRW", out);
        gfx::cmdb_dispatch(mCmd, shader, 1, 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(mCmd, out);
        gfx::cmdb_copy_graphics_buffer(mCmd, out, 0, back, 0, 8 * sizeof(float4));
        submit_and_wait();
        gfx::destroy_sampler(sampler);
        return read<float4>(back, 8);
    }

    static float4 texel(u32 k) { return float4(float(k + 1), float(10 * (k + 1)), 0.0f, 1.0f); }

    static void expect_row(const std::vector<float4>& got, const std::vector<float4>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].x, want[i].x) << "sample " << i;
            EXPECT_EQ(got[i].y, want[i].y) << "sample " << i;
            EXPECT_EQ(got[i].z, want[i].z) << "sample " << i;
            EXPECT_EQ(got[i].w, want[i].w) << "sample " << i;
        }
    }

    u32 warnings() { return u32(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").size()); }
};

// Mirror-once mirrors about the texture's start once and then clamps; a plain
// mirror repeats.
TEST_F(SamplingTest, MirrorOnceClampsPastTheMirroredEdge) {
    ASSERT_TRUE(mDevice->mSamplerMirrorOnce) << "lavapipe has samplerMirrorClampToEdge";
    expect_row(sample_row(EAddressMode::MirrorOnce, float4()),
               {texel(0), texel(2), texel(1), texel(3), texel(3), texel(3), texel(3), texel(2)});
    expect_row(sample_row(EAddressMode::Mirror, float4()),
               {texel(0), texel(2), texel(1), texel(2), texel(0), texel(0), texel(2), texel(2)});
    EXPECT_EQ(warnings(), 0u);

    // A device without the feature mirrors, and says so.
    mDevice->mSamplerMirrorOnce = false;
    expect_row(sample_row(EAddressMode::MirrorOnce, float4()),
               {texel(0), texel(2), texel(1), texel(2), texel(0), texel(0), texel(2), texel(2)});
    EXPECT_EQ(warnings(), 1u);
}

// The border colour as given reaches the samples past the edges.
TEST_F(SamplingTest, BorderSamplesGetTheCustomColour) {
    ASSERT_TRUE(mDevice->mCustomBorderColors) << "lavapipe has custom border colours without a format";
    const float4 border(0.25f, 0.5f, 0.75f, 1.0f);
    expect_row(sample_row(EAddressMode::Border, border),
               {texel(0), texel(2), border, border, border, border, border, border});
    EXPECT_EQ(mDevice->mCustomBorderColorSamplers.load(), 0u) << "destroying the sampler gave its place back";
    EXPECT_EQ(warnings(), 0u);

    // Without custom colours the nearest standard one stands in, with a warning;
    // a standard colour needs none.
    mDevice->mCustomBorderColors = false;
    const float4 black(0.0f, 0.0f, 0.0f, 1.0f);
    expect_row(sample_row(EAddressMode::Border, border),
               {texel(0), texel(2), black, black, black, black, black, black});
    EXPECT_EQ(warnings(), 1u);
    const float4 white(1.0f, 1.0f, 1.0f, 1.0f);
    expect_row(sample_row(EAddressMode::Border, white),
               {texel(0), texel(2), white, white, white, white, white, white});
    EXPECT_EQ(warnings(), 1u);
}

}  // namespace
