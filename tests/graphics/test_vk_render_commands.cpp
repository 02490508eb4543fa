// Draws into render textures: targets, viewport, clears, depth, indirect draws,
// multisampling and the resolve, read back pixel by pixel.
#include "command_log.h"
#include "command_test_support.h"
#include "vulkan/vk_command_buffer.h"
#include "vulkan/vk_commands.h"
#include "vulkan/vk_pipelines.h"
#include "vulkan/vk_resources.h"

namespace {

// Side of the square targets in pixels; add_rect takes pixel coordinates in this unit, so with 64
// one pixel is 2/64 = 0.03125 of clip space.
constexpr u32 kSize = 64;

// Push-constant block handed to the graphics pipelines: four colour floats, one instance offset,
// then eleven pads, 16 floats or 64 bytes in all, so its layout must match what the shaders read.
struct DrawPush {
    float color[4];
    // Added per instance in clip space: the indirect test sets 1.0 and expects its second instance
    // 32 pixels to the right, half of the 2-unit clip range of a 64-pixel target.
    float instanceOffset;
    float pad[11];
};

// Value-initialises the block first, so the pad floats and any field left unset go out as zero.
DrawPush push_color(float r, float g, float b, float a, float instanceOffset = 0.0f) {
    DrawPush p{};
    p.color[0] = r;
    p.color[1] = g;
    p.color[2] = b;
    p.color[3] = a;
    p.instanceOffset = instanceOffset;
    return p;
}

// Two triangles covering the pixels [x0, x1) x [y0, y1) of a size x size target,
// at depth z. Edges lie on pixel boundaries, so coverage is exact.
void add_rect(std::vector<float>& v, u32 size, u32 x0, u32 y0, u32 x1, u32 y1, float z = 0.5f) {
    // Clip units per pixel; for size 64, x0 = 16 gives 16 * 0.03125 - 1 = -0.5 and x1 = 48 gives
    // 0.5.
    const float s = 2.0f / float(size);
    const float ax = x0 * s - 1.0f, bx = x1 * s - 1.0f, ay = y0 * s - 1.0f, by = y1 * s - 1.0f;
    // Two triangles sharing the (ax, ay)-(bx, by) diagonal, so together they tile the rectangle
    // with no gap or overlap.
    const float corners[6][2] = {{ax, ay}, {bx, ay}, {bx, by}, {ax, ay}, {bx, by}, {ax, by}};
    // Each vertex is four floats (x, y, z, w = 1), so one rectangle adds 6 vertices and 24 floats;
    // draw_rects passes the triangle count, rects * 2.
    for (const auto& c : corners) v.insert(v.end(), {c[0], c[1], z, 1.0f});
}

// Puts the same format in each of the first `targets` slots and turns culling off, so the winding
// of the test geometry never decides whether it is drawn.
GraphicsPipelineDescriptor colour_pipeline(ETextureFormat format, u32 targets = 1) {
    GraphicsPipelineDescriptor d;
    d.renderTargetCount = targets;
    for (u32 i = 0; i < targets; ++i) d.renderTargetFormats[i] = u32(format);
    d.cullMode = u32(ECullMode::None);
    return d;
}

// Adds read-back and drawing helpers to CommandTest; each test records into mCmd between begin()
// and submit_and_wait(), and read-back buffers only hold data after the wait.
class RenderCommandTest : public CommandTest {
protected:
    // Reads back layer 0 of a colour target as RGBA8 texels.
    GraphicsBuffer* read_back(RenderTexture* target) {
        // Width * height * 4 bytes, computed in 64 bits; the size fits RGBA8 only, so depth
        // targets are read back into their own buffers in the tests.
        GraphicsBuffer* out = buffer(u64(target->mWidth) * target->mHeight * 4, EGraphicsBufferType::Readback);
        // Recorded after the draws in the same command buffer, so the copy sees everything drawn
        // before it.
        gfx::cmdb_copy_texture_to_buffer(mCmd, target, 0, out, 0);
        return out;
    }

    // Checks every texel of a size x size RGBA8 image against `expected`(x, y).
    template <class F>
    void expect_pixels(GraphicsBuffer* readback, u32 size, F expected) {
        // One u32 per texel, compared as a whole against the packed value from rgba8.
        const std::vector<u32> texels = read<u32>(readback, u64(size) * size);
        u32 mismatches = 0;
        for (u32 y = 0; y < size; ++y)
            for (u32 x = 0; x < size; ++x) {
                const u32 want = expected(x, y);
                // The counter only grows on a mismatch; the first five mismatches get their own
                // message with coordinates, the rest are only counted.
                if (texels[y * size + x] != want && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << texels[y * size + x]
                                  << ", expected " << want;
            }
        // A bad frame fails once with the total count rather than once per texel.
        EXPECT_EQ(mismatches, 0u);
    }

    // Binds the vertices at offset 0, then the push constants, then draws rects * 2 triangles
    // `instances` times; binding and push must come before the draw that uses them.
    void draw_rects(GraphicsPipeline* pipeline, GraphicsBuffer* vertices, u32 rects, const DrawPush& push,
                    u32 instances = 1) {
        gfx::cmdb_set_graphics_pipeline_buffer(mCmd, pipeline, "_VertexBuffer", vertices, 0);
        gfx::cmdb_set_graphics_pipeline_push_constants(mCmd, pipeline, &push);
        gfx::cmdb_draw(mCmd, pipeline, i32(rects * 2), i32(instances), EPrimitiveTopology::Triangles, 0);
    }
};

constexpr u32 kBlack = rgba8(0, 0, 0, 255);
// 0.2 * 255 = 51 and 0.6 * 255 = 153, the colour most tests push.
constexpr u32 kColour = rgba8(255, 51, 153, 255);  // (1, 0.2, 0.6, 1)

TEST_F(RenderCommandTest, DrawIntoARenderTextureIsReadBackPixelByPixel) {
    RenderTexture* target = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kPositionsVertexShader,
                                          kFlatColorShader);
    ASSERT_TRUE(target && pipeline);
    std::vector<float> v;
    // Covers columns 16 to 47 and rows 8 to 39, the same bounds the expectation below checks.
    add_rect(v, kSize, 16, 8, 48, 40);
    GraphicsBuffer* vertices = upload(v);

    begin();
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    // Clearing before the targets are set; the draw must keep the cleared black outside the
    // rectangle.
    gfx::cmdb_clear_render_texture(mCmd, target, &black);
    gfx::cmdb_set_render_targets(mCmd, target);
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    draw_rects(pipeline, vertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
    EXPECT_EQ(pipeline->mSetIndex, 1u) << "a draw always moves to the next group";
    GraphicsBuffer* readback = read_back(target);
    submit_and_wait();

    // Only the rectangle's pixels take the pushed colour; every other pixel keeps the clear.
    expect_pixels(readback, kSize,
                  [](u32 x, u32 y) { return x >= 16 && x < 48 && y >= 8 && y < 40 ? kColour : kBlack; });
}

TEST_F(RenderCommandTest, ViewportLimitsTheDrawAndTheRenderArea) {
    RenderTexture* target = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kPositionsVertexShader,
                                          kFlatColorShader);
    std::vector<float> v;
    // Spans clip space from -1 to 1, so whatever the viewport maps it to is filled completely.
    add_rect(v, kSize, 0, 0, kSize, kSize);  // the whole viewport
    GraphicsBuffer* vertices = upload(v);

    begin();
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, target, &black);
    gfx::cmdb_set_render_targets(mCmd, target);
    // The right half of the top half; the viewport reaches past the target, the
    // render area stays inside it.
    gfx::cmdb_set_viewport(mCmd, 32, 0, 64, 32);
    // The viewport maps the rectangle onto columns 32 to 95 and rows 0 to 31; only columns 32 to
    // 63 lie on the target.
    draw_rects(pipeline, vertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
    GraphicsBuffer* readback = read_back(target);
    submit_and_wait();

    // Columns 64 to 95 fall off the target, so the expected colour stops at the right edge and the
    // lower half stays black.
    expect_pixels(readback, kSize, [](u32 x, u32 y) { return x >= 32 && y < 32 ? kColour : kBlack; });
}

TEST_F(RenderCommandTest, DepthTargetHidesFartherDraws) {
    RenderTexture* colour = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    RenderTexture* depth = render_texture(kSize, kSize, ETextureFormat::D32_Float);
    GraphicsPipelineDescriptor d = colour_pipeline(ETextureFormat::RGBA8_UNorm);
    d.depthTest = 1;
    d.depthWrite = 1;
    d.depthFunc = u32(ECompareFunc::Less);
    d.depthFormat = u32(ETextureFormat::D32_Float);
    GraphicsPipeline* pipeline = graphics(d, kPositionsVertexShader, kFlatColorShader);
    ASSERT_TRUE(colour && depth && pipeline);
    std::vector<float> nearRect, farRect;
    // The near rectangle (z 0.25) covers 0 to 39 on both axes, the far one (z 0.75) 24 to 63, so
    // they overlap on 24 to 39.
    add_rect(nearRect, kSize, 0, 0, 40, 40, 0.25f);
    add_rect(farRect, kSize, 24, 24, 64, 64, 0.75f);
    GraphicsBuffer* nearVertices = upload(nearRect);
    GraphicsBuffer* farVertices = upload(farRect);

    begin();
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, colour, &black);
    // The clear leaves the depth target in the transfer layout; the checks around
    // set_render_targets show that call, not the draw, moves it to the attachment layout.
    gfx::cmdb_clear_depth_only(mCmd, depth, 1.0f);
    EXPECT_EQ(depth->mLayout, u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL));
    gfx::cmdb_set_render_targets(mCmd, colour, depth);
    EXPECT_EQ(depth->mLayout, u32(VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    // Drawn first: 0.25 < 1.0 passes everywhere in its rectangle and writes 0.25 there.
    draw_rects(pipeline, nearVertices, 1, push_color(1.0f, 0.0f, 0.0f, 1.0f));
    // In the overlap 0.75 < 0.25 is false, so green only lands where the depth still holds the
    // cleared 1.0.
    draw_rects(pipeline, farVertices, 1, push_color(0.0f, 1.0f, 0.0f, 1.0f));
    GraphicsBuffer* readback = read_back(colour);
    submit_and_wait();

    const u32 red = rgba8(255, 0, 0, 255), green = rgba8(0, 255, 0, 255);
    // Red takes precedence because the near draw won the overlap; green fills the rest of the far
    // rectangle, e.g. (30, 30) is red and (50, 30) green.
    expect_pixels(readback, kSize, [&](u32 x, u32 y) {
        if (x < 40 && y < 40) return red;
        if (x >= 24 && y >= 24) return green;
        return kBlack;
    });
}

// A first pipeline writes stencil 1 where it draws; a second one draws only
// where the stencil holds 1. The target is attached as stencil only (neither
// pipeline tests depth).
TEST_F(RenderCommandTest, StencilTargetMasksLaterDraws) {
    RenderTexture* colour = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    RenderTexture* depthStencil = render_texture(kSize, kSize, ETextureFormat::D32_Float_S8_UInt);
    GraphicsPipelineDescriptor mark = colour_pipeline(ETextureFormat::RGBA8_UNorm);
    mark.stencilTest = 1;
    mark.stencilFunc = u32(ECompareFunc::Always);
    mark.stencilPassOp = u32(EStencilOp::Replace);
    mark.stencilRef = 1;
    mark.depthFormat = u32(ETextureFormat::D32_Float_S8_UInt);
    // Copies stencilRef 1 and the depth format from `mark`, so only the compare function and the
    // pass operation differ.
    GraphicsPipelineDescriptor masked = mark;
    masked.stencilFunc = u32(ECompareFunc::Equal);
    masked.stencilPassOp = u32(EStencilOp::Keep);
    GraphicsPipeline* marker = graphics(mark, kPositionsVertexShader, kFlatColorShader);
    GraphicsPipeline* maskedDraw = graphics(masked, kPositionsVertexShader, kFlatColorShader);
    ASSERT_TRUE(colour && depthStencil && marker && maskedDraw);
    std::vector<float> quarter, whole;
    add_rect(quarter, kSize, 0, 0, 32, 32);
    add_rect(whole, kSize, 0, 0, kSize, kSize);
    GraphicsBuffer* quarterVertices = upload(quarter);
    GraphicsBuffer* wholeVertices = upload(whole);

    begin();
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, colour, &black);
    // Stencil starts at 0 everywhere, so only texels the marker touches can ever equal 1.
    gfx::cmdb_clear_depth_and_stencil(mCmd, depthStencil, 1.0f, 0);
    gfx::cmdb_set_render_targets(mCmd, colour, depthStencil);
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    // Writes 1 into the stencil and blue into the colour over the top-left quarter.
    draw_rects(marker, quarterVertices, 1, push_color(0.0f, 0.0f, 1.0f, 1.0f));
    // Passes the Equal test only in that quarter and overwrites its blue, so no blue survives
    // anywhere.
    draw_rects(maskedDraw, wholeVertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
    GraphicsBuffer* readback = read_back(colour);
    // Four bytes per texel, one float each; neither descriptor enables a depth test or depth
    // write, so every value must still be the cleared 1.0.
    GraphicsBuffer* depthBack = buffer(kSize * kSize * 4, EGraphicsBufferType::Readback);
    gfx::cmdb_copy_texture_to_buffer(mCmd, depthStencil, 0, depthBack, 0);
    submit_and_wait();

    expect_pixels(readback, kSize, [](u32 x, u32 y) { return x < 32 && y < 32 ? kColour : kBlack; });
    // ASSERT stops at the first differing float instead of reporting all 4096.
    for (float d : read<float>(depthBack, kSize * kSize)) ASSERT_EQ(d, 1.0f);
}

TEST_F(RenderCommandTest, TwoColourTargetsReceiveTheirOwnOutputs) {
    RenderTexture* a = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    RenderTexture* b = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm, 2), kPositionsVertexShader,
                                          kTwoTargetsShader);
    ASSERT_TRUE(a && b && pipeline);
    std::vector<float> v;
    // The left half only, so the right half of both targets shows whether either output leaked
    // past the rectangle.
    add_rect(v, kSize, 0, 0, 32, kSize);
    GraphicsBuffer* vertices = upload(v);

    begin();
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, a, &black);
    gfx::cmdb_clear_render_texture(mCmd, b, &black);
    gfx::cmdb_set_render_targets(mCmd, a, b);
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    draw_rects(pipeline, vertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
    GraphicsBuffer* readA = read_back(a);
    GraphicsBuffer* readB = read_back(b);
    submit_and_wait();

    expect_pixels(readA, kSize, [](u32 x, u32) { return x < 32 ? kColour : kBlack; });
    // The second target's expected 204 and 102 are 0.8 and 0.4 on the 0-255 scale.
    expect_pixels(readB, kSize, [](u32 x, u32) { return x < 32 ? rgba8(0, 204, 102, 255) : kBlack; });
}

// A target drawn into, read by a compute pass (which moves it to GENERAL) and
// drawn into again: the second draw's pass takes it back as an attachment.
TEST_F(RenderCommandTest, TargetReadBetweenDrawsIsAttachedAgain) {
    RenderTexture* target = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kPositionsVertexShader,
                                          kFlatColorShader);
    ComputeShader* reader = compute(kImageReadShader);
    // Default buffer with one u32 per texel, written by the compute shader from what it reads in
    // the target.
    GraphicsBuffer* copy = buffer(kSize * kSize * 4, EGraphicsBufferType::Default);
    ASSERT_TRUE(target && pipeline && reader && copy);
    std::vector<float> left, right;
    add_rect(left, kSize, 0, 0, 32, kSize);
    add_rect(right, kSize, 32, 0, kSize, kSize);
    GraphicsBuffer* leftVertices = upload(left);
    GraphicsBuffer* rightVertices = upload(right);

    begin();
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, target, &black);
    gfx::cmdb_set_render_targets(mCmd, target);
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    draw_rects(pipeline, leftVertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
    gfx::cmdb_set_compute_shader_render_texture(mCmd, reader, "_InputTexture", target);
    gfx::cmdb_set_compute_shader_buffer(mCmd, reader, "_OutputBufferRW", copy);
    // Placed between the two draws, so it must see the left half drawn and the right half still
    // black.
    gfx::cmdb_dispatch(mCmd, reader, kSize / 8, kSize / 8, 1, true);
    EXPECT_EQ(target->mLayout, u32(VK_IMAGE_LAYOUT_GENERAL));
    draw_rects(pipeline, rightVertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
    EXPECT_EQ(target->mLayout, u32(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
    GraphicsBuffer* readTarget = read_back(target);
    // Orders the compute writes to `copy` before the transfer that reads it below.
    gfx::cmdb_barrier_graphics_buffer(mCmd, copy);
    GraphicsBuffer* readCopy = buffer(kSize * kSize * 4, EGraphicsBufferType::Readback);
    gfx::cmdb_copy_graphics_buffer(mCmd, copy, 0, readCopy, 0, kSize * kSize * 4);
    submit_and_wait();

    // Both halves coloured: the left from the first draw, the right from the draw after the
    // compute pass.
    expect_pixels(readTarget, kSize, [](u32, u32) { return kColour; });
    // The copy taken in between shows only the left half, so the compute read ran after the first
    // draw and before the second.
    expect_pixels(readCopy, kSize, [](u32 x, u32) { return x < 32 ? kColour : kBlack; });
}

// Shaders without descriptor sets: the pipeline has no group and its draws
// bind none, draw after draw.
TEST_F(RenderCommandTest, PipelineWithoutDescriptorSetsDraws) {
    RenderTexture* target = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kFullscreenTriangleShader,
                                          kFlatColorShader);
    ASSERT_TRUE(target && pipeline);
    // No descriptor sets, no groups: the draws below must not bind any.
    EXPECT_EQ(pipeline->mSetGroups.size(), 0u);
    begin();
    // No clear is recorded; the expectation that every pixel ends in kColour shows the triangle
    // covers the whole target.
    gfx::cmdb_set_render_targets(mCmd, target);
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    for (u32 i = 0; i < 2; ++i) {
        // Green is 0 on the first pass and 0.2 on the second, so the final colour proves the
        // second draw ran over the first.
        const DrawPush push = push_color(1.0f, 0.2f * i, 0.6f, 1.0f);
        gfx::cmdb_set_graphics_pipeline_push_constants(mCmd, pipeline, &push);
        // One triangle and no vertex buffer bound; the expectations show the shader covers the
        // target without one.
        gfx::cmdb_draw(mCmd, pipeline, 1, 1, EPrimitiveTopology::Triangles, 0);
    }
    GraphicsBuffer* readback = read_back(target);
    submit_and_wait();
    // Two draws in a row on a pipeline with no groups must log no assertion error.
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).empty());
    expect_pixels(readback, kSize, [](u32, u32) { return kColour; });
}

// The arguments of an instanced draw come from a compute shader: two instances
// of one rectangle, the second moved right by half the target.
TEST_F(RenderCommandTest, IndirectDrawTakesItsArgumentsFromTheGpu) {
    RenderTexture* target = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kPositionsVertexShader,
                                          kFlatColorShader);
    ComputeShader* args = compute(kIndirectArgsShader);
    // 32 bytes flagged for indirect arguments; the draw reads its arguments at byte 16.
    GraphicsBuffer* argBuffer = buffer(32, EGraphicsBufferType::Default, u32(EGraphicsBufferFlags::IndirectArgs));
    ASSERT_TRUE(target && pipeline && args && argBuffer);
    std::vector<float> v;
    add_rect(v, kSize, 0, 16, 16, 32);
    GraphicsBuffer* vertices = upload(v);

    begin();
    // Sixteen push words, the first three set and the other thirteen zero; what they mean is up to
    // kIndirectArgsShader.
    const u32 argPush[16] = {1, 6, 2};
    gfx::cmdb_set_compute_shader_buffer(mCmd, args, "_ArgsRW", argBuffer);
    gfx::cmdb_set_compute_shader_push_constants(mCmd, args, argPush);
    gfx::cmdb_dispatch(mCmd, args, 1, 1, 1, true);
    // Makes the compute writes visible before the indirect draw reads the arguments.
    gfx::cmdb_barrier_graphics_buffer(mCmd, argBuffer);

    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, target, &black);
    gfx::cmdb_set_render_targets(mCmd, target);
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    gfx::cmdb_set_graphics_pipeline_buffer(mCmd, pipeline, "_VertexBuffer", vertices, 0);
    const DrawPush push = push_color(1.0f, 0.2f, 0.6f, 1.0f, 1.0f);  // half the target in clip space
    gfx::cmdb_set_graphics_pipeline_push_constants(mCmd, pipeline, &push);
    // Reads the arguments from byte 16 of the buffer the compute pass filled.
    gfx::cmdb_draw_indirect(mCmd, pipeline, argBuffer, 16, EPrimitiveTopology::Triangles, 0);
    GraphicsBuffer* readback = read_back(target);
    submit_and_wait();

    // The first instance stays on columns 0 to 15, the second moves by 1.0 in clip space, 32
    // pixels, to columns 32 to 47; both keep rows 16 to 31.
    expect_pixels(readback, kSize, [](u32 x, u32 y) {
        return y >= 16 && y < 32 && (x < 16 || (x >= 32 && x < 48)) ? kColour : kBlack;
    });
}

TEST_F(RenderCommandTest, DrawsWithoutTargetsOrAKnownTopology) {
    RenderTexture* target = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kPositionsVertexShader,
                                          kFlatColorShader);
    std::vector<float> v;
    add_rect(v, kSize, 0, 0, kSize, kSize);
    GraphicsBuffer* vertices = upload(v);

    begin();
    // No target since the reset: reported, nothing recorded, no group used.
    draw_rects(pipeline, vertices, 1, push_color(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: The API expects at least one render target."), 1u);
    // Still 0: a draw that records nothing takes no group.
    EXPECT_EQ(pipeline->mSetIndex, 0u);

    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, target, &black);
    gfx::cmdb_set_render_targets(mCmd, target);
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    // Type 3 is no topology: the pass begins and ends, nothing is drawn, the
    // group is used up all the same.
    gfx::cmdb_set_graphics_pipeline_buffer(mCmd, pipeline, "_VertexBuffer", vertices, 0);
    // Two triangles with a topology value outside the named ones.
    gfx::cmdb_draw(mCmd, pipeline, 2, 1, EPrimitiveTopology(3), 0);
    EXPECT_EQ(pipeline->mSetIndex, 1u);
    GraphicsBuffer* readback = read_back(target);
    submit_and_wait();
    // All black: the first draw recorded nothing and the second drew nothing, so only the clear
    // shows.
    expect_pixels(readback, kSize, [](u32, u32) { return kBlack; });
}

// Four samples per pixel along a diagonal edge, resolved into a single-sample
// target: pixels inside and outside are exact, pixels on the edge in between.
TEST_F(RenderCommandTest, MultisampledTargetIsResolved) {
    // 32 pixels per side, so the edge diagonal holds 32 pixels.
    constexpr u32 kMsaa = 32;
    RenderTexture* msaa = render_texture(kMsaa, kMsaa, ETextureFormat::RGBA8_UNorm, ESampleCount::Four);
    RenderTexture* resolved = render_texture(kMsaa, kMsaa, ETextureFormat::RGBA8_UNorm);
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kPositionsVertexShader,
                                          kFlatColorShader);
    ASSERT_TRUE(msaa && resolved && pipeline);
    // The triangle above the anti-diagonal x + y = size.
    const std::vector<float> v = {-1.0f, -1.0f, 0.5f, 1.0f, 1.0f, -1.0f, 0.5f, 1.0f, -1.0f, 1.0f, 0.5f, 1.0f};
    GraphicsBuffer* vertices = upload(v);

    begin();
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, msaa, &black);
    gfx::cmdb_set_render_targets(mCmd, msaa);
    gfx::cmdb_set_viewport(mCmd, 0, 0, kMsaa, kMsaa);
    gfx::cmdb_set_graphics_pipeline_buffer(mCmd, pipeline, "_VertexBuffer", vertices, 0);
    const DrawPush push = push_color(1.0f, 1.0f, 1.0f, 1.0f);
    gfx::cmdb_set_graphics_pipeline_push_constants(mCmd, pipeline, &push);
    gfx::cmdb_draw(mCmd, pipeline, 1, 1, EPrimitiveTopology::Triangles, 0);
    // Averages the four samples of each pixel into the single-sample target, which is then read
    // back.
    gfx::cmdb_resolve_render_texture(mCmd, msaa, resolved, EResolveMode::Average);
    GraphicsBuffer* readback = read_back(resolved);
    submit_and_wait();

    const std::vector<u32> texels = read<u32>(readback, kMsaa * kMsaa);
    u32 partial = 0;
    for (u32 y = 0; y < kMsaa; ++y)
        for (u32 x = 0; x < kMsaa; ++x) {
            const u32 t = texels[y * kMsaa + x];
            // Red sits in the low byte of the packed texel, the same order rgba8 uses.
            const u32 red = t & 0xFF;
            // Pixel (x, y) spans sums x + y to x + y + 2; at most 29 keeps the whole pixel below
            // 32, e.g. (14, 15), while at least 33 keeps it wholly above.
            if (x + y + 2 <= kMsaa - 1) {
                ASSERT_EQ(t, rgba8(255, 255, 255, 255)) << "inside at (" << x << ", " << y << ")";
            } else if (x + y >= kMsaa + 1) {
                ASSERT_EQ(t, kBlack) << "outside at (" << x << ", " << y << ")";
            } else if (red > 0 && red < 255) {
                ++partial;
            }
        }
    // 32 pixels sit on the x + y = 31 diagonal; at least 30 must come out strictly between 0 and
    // 255 in red.
    EXPECT_GE(partial, kMsaa - 2) << "edge pixels are averaged";
}

// The depth resolve reads the multisampled depth with colour-attachment reads
// in the colour-output stage: the move of the cleared image into
// DEPTH_STENCIL_ATTACHMENT_OPTIMAL makes the clear visible to those.
TEST_F(RenderCommandTest, MultisampledDepthIsResolved) {
    constexpr u32 kMsaa = 16;
    RenderTexture* msaa = render_texture(kMsaa, kMsaa, ETextureFormat::D32_Float, ESampleCount::Four);
    RenderTexture* resolved = render_texture(kMsaa, kMsaa, ETextureFormat::D32_Float);
    ASSERT_TRUE(msaa && resolved);
    begin();
    // Every sample holds 0.25, and the clear leaves the image in the transfer layout the barrier
    // below starts from.
    gfx::cmdb_clear_depth_only(mCmd, msaa, 0.25f);
    std::vector<VkImageMemoryBarrier2> moves;
    {
        // Logs only the commands recorded while it is in scope, here those of the resolve.
        CommandLog log(mCmd->mCommandBuffer);
        gfx::cmdb_resolve_render_texture(mCmd, msaa, resolved, EResolveMode::Average);
        const std::vector<size_t> passes = log.indices(LoggedCommand::BeginRendering);
        ASSERT_EQ(passes.size(), 1u);
        // Collects the barriers on the multisampled image recorded before the resolve's pass
        // begins.
        for (const VkImageMemoryBarrier2* b : log.image_barriers(0, passes[0], msaa->mImage)) moves.push_back(*b);
    }
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(moves[0].newLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_TRUE(moves[0].dstStageMask & VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT);
    EXPECT_TRUE(moves[0].dstAccessMask & VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT);
    GraphicsBuffer* readback = buffer(kMsaa * kMsaa * 4, EGraphicsBufferType::Readback);
    gfx::cmdb_copy_texture_to_buffer(mCmd, resolved, 0, readback, 0);
    submit_and_wait();

    // The Average mode is reported as unsupported for depth, yet the resolve still runs.
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API::cmdb_resolve_render_texture EResolveMode::Average "
                                                  "unsupported for depth."),
              1u);
    // With all four samples equal to 0.25, any resolve that picks or combines them gives 0.25.
    for (float d : read<float>(readback, kMsaa * kMsaa)) ASSERT_EQ(d, 0.25f);
}

// Each draw and each resolve is a rendering pass of its own, and two passes
// on one attachment are not ordered by themselves (a GPU may overlap them;
// neither Debian's validation layer checks two passes on one attachment). A
// pass that attaches a target an earlier pass wrote, in the layout it is in,
// comes after that pass: colour and depth attachments alike, the resolve's
// source and destination too. A barrier the caller put on the target already
// does that, and no second one is recorded.
TEST_F(RenderCommandTest, ARenderingPassComesAfterTheLastPassOnItsAttachments) {
    RenderTexture* colour = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    RenderTexture* depth = render_texture(kSize, kSize, ETextureFormat::D32_Float);
    RenderTexture* msaa = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm, ESampleCount::Four);
    GraphicsPipelineDescriptor d = colour_pipeline(ETextureFormat::RGBA8_UNorm);
    d.depthTest = 1;
    d.depthWrite = 1;
    d.depthFormat = u32(ETextureFormat::D32_Float);
    GraphicsPipeline* depthTested = graphics(d, kPositionsVertexShader, kFlatColorShader);
    GraphicsPipeline* flat = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kPositionsVertexShader,
                                      kFlatColorShader);
    ASSERT_TRUE(colour && depth && msaa && depthTested && flat);
    std::vector<float> left, right, middle;
    add_rect(left, kSize, 0, 0, 32, kSize, 0.5f);
    add_rect(right, kSize, 32, 0, kSize, kSize, 0.5f);
    // Covers 16 to 47 on both axes and lies behind both halves at z 0.75.
    add_rect(middle, kSize, 16, 16, 48, 48, 0.75f);  // behind both
    GraphicsBuffer* leftVertices = upload(left);
    GraphicsBuffer* rightVertices = upload(right);
    GraphicsBuffer* middleVertices = upload(middle);

    begin();
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, colour, &black);
    gfx::cmdb_clear_depth_only(mCmd, depth, 1.0f);
    gfx::cmdb_clear_render_texture(mCmd, msaa, &black);
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    std::vector<LoggedCommand> commands;
    std::vector<size_t> passes;
    {
        CommandLog log(mCmd->mCommandBuffer);
        gfx::cmdb_set_render_targets(mCmd, colour, depth);
        // Every draw, and the resolve, begins its own pass: left (0), right (1), middle (2),
        // multisampled middle (3), resolve (4), left again (5).
        draw_rects(depthTested, leftVertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
        draw_rects(depthTested, rightVertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
        // Barriers set by the caller between passes 1 and 2; the pass that follows must not add
        // its own.
        gfx::cmdb_barrier_render_texture(mCmd, colour);
        gfx::cmdb_barrier_render_texture(mCmd, depth);
        draw_rects(depthTested, middleVertices, 1, push_color(0.0f, 0.0f, 1.0f, 1.0f));
        gfx::cmdb_set_render_targets(mCmd, msaa);
        draw_rects(flat, middleVertices, 1, push_color(1.0f, 1.0f, 1.0f, 1.0f));
        // Overwrites the whole colour target with the multisampled image, the white square on
        // black.
        gfx::cmdb_resolve_render_texture(mCmd, msaa, colour, EResolveMode::Average);
        gfx::cmdb_set_render_targets(mCmd, colour);
        draw_rects(flat, leftVertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
        commands = log.commands();
        passes = log.indices(LoggedCommand::BeginRendering);
    }
    GraphicsBuffer* readback = read_back(colour);
    submit_and_wait();
    // Six passes, matching the numbering of the draws and the resolve above.
    ASSERT_EQ(passes.size(), 6u);

    // The image barriers naming `image` between two passes.
    auto between = [&](size_t first, size_t second, const RenderTexture* image) {
        std::vector<VkImageMemoryBarrier2> out;
        for (size_t i = passes[first] + 1; i < passes[second]; ++i)
            if (const VkImageMemoryBarrier2* b = commands[i].image_barrier(image->mImage)) out.push_back(*b);
        return out;
    };
    // Depth is written and tested in both fragment-test stages, so a barrier for it must cover
    // both.
    const VkPipelineStageFlags2 depthTests =
        VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
    // Exactly one barrier, layout unchanged, from colour writes to colour reads and writes in the
    // colour-output stage.
    auto expect_colour_order = [&](const std::vector<VkImageMemoryBarrier2>& b, const char* what) {
        ASSERT_EQ(b.size(), 1u) << what;
        EXPECT_EQ(b[0].oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) << what;
        EXPECT_EQ(b[0].newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) << what;
        EXPECT_TRUE(b[0].srcStageMask & VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT) << what;
        EXPECT_TRUE(b[0].srcAccessMask & VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT) << what;
        EXPECT_TRUE(b[0].dstStageMask & VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT) << what;
        EXPECT_EQ(b[0].dstAccessMask & (VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT),
                  VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT)
            << what;
    };
    // Draw after draw: colour and depth.
    expect_colour_order(between(0, 1, colour), "colour, second draw");
    const std::vector<VkImageMemoryBarrier2> depthOrder = between(0, 1, depth);
    ASSERT_EQ(depthOrder.size(), 1u);
    EXPECT_EQ(depthOrder[0].oldLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(depthOrder[0].newLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    // Both stages must be present in the source and the destination masks, not just one of them.
    EXPECT_EQ(depthOrder[0].srcStageMask & depthTests, depthTests);
    EXPECT_TRUE(depthOrder[0].srcAccessMask & VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    EXPECT_EQ(depthOrder[0].dstStageMask & depthTests, depthTests);
    EXPECT_TRUE(depthOrder[0].dstAccessMask & VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT);
    // The caller's barriers stand alone.
    for (const RenderTexture* t : {colour, depth}) {
        const std::vector<VkImageMemoryBarrier2> b = between(1, 2, t);
        ASSERT_EQ(b.size(), 1u);
        // Only the caller's barrier with its all-commands source; a second barrier from the pass
        // would make the count 2.
        EXPECT_EQ(b[0].srcStageMask, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
    }
    // The resolve after the draw into its source and after the last draw
    // into its destination; the draw after the resolve into its destination.
    expect_colour_order(between(3, 4, msaa), "resolve source");
    expect_colour_order(between(3, 4, colour), "resolve destination");
    expect_colour_order(between(4, 5, colour), "draw into the resolve's destination");

    // The frame itself: the middle rectangle lay behind the two halves and
    // the depth test kept it out; the resolve then wrote the multisampled
    // target's white square on black over everything, and the last draw the
    // left half.
    expect_pixels(readback, kSize, [](u32 x, u32 y) {
        if (x < 32) return kColour;
        return x < 48 && y >= 16 && y < 48 ? rgba8(255, 255, 255, 255) : kBlack;
    });
}

// The render-target count holds 0xFFFFFFFF until the first reset; beginning a
// pass then must stay inside the four target slots. With no viewport set
// either, there is no render area: no pass is begun.
TEST_F(RenderCommandTest, RenderingBeforeTheFirstResetStaysInsideTheTargets) {
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kPositionsVertexShader,
                                          kFlatColorShader);
    // Nothing has reset the buffer yet, so the count still holds the unset value.
    ASSERT_EQ(mCmd->mRenderTargetCount, 0xFFFFFFFFu);
    // Starts recording with the Vulkan call itself rather than begin(), so the count is still the
    // unset value when the pass is attempted.
    VkCommandBufferBeginInfo info = vk_backend::vk_init<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    ASSERT_EQ(vkBeginCommandBuffer(mCmd->mCommandBuffer, &info), VK_SUCCESS);
    {
        CommandLog log(mCmd->mCommandBuffer);
        // Returns false and the log below shows nothing recorded, no barrier and no pass begin.
        EXPECT_FALSE(vk_backend::begin_dynamic_rendering(mCmd, pipeline));
        EXPECT_TRUE(log.commands().empty());
    }
    // The messages are checked after closing; each must appear once, so neither is repeated on
    // close.
    gfx::cmdb_close(mCmd);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: Incoherence detected in the render target count."), 1u);
    EXPECT_EQ(mCapture.logger().count("Vulkan API", "Vulkan API: The viewport (0, 0, 0 x 0) leaves nothing of the "
                                                    "render targets to draw into; its draws are not recorded."),
              1u);
}

// Vulkan takes no rendering pass with an empty render area. A draw with no
// viewport, an empty one or one outside its target records nothing (no
// barrier, no pass, no draw, no group taken) and says so in one warning, not
// again for the next draw under the same viewport; a draw with a viewport over
// the target then draws as ever.
TEST_F(RenderCommandTest, ADrawWithNoRenderAreaRecordsNothing) {
    RenderTexture* target = render_texture(kSize, kSize, ETextureFormat::RGBA8_UNorm);
    GraphicsPipeline* pipeline = graphics(colour_pipeline(ETextureFormat::RGBA8_UNorm), kPositionsVertexShader,
                                          kFlatColorShader);
    ASSERT_TRUE(target && pipeline);
    std::vector<float> v;
    add_rect(v, kSize, 0, 0, kSize, kSize);
    GraphicsBuffer* vertices = upload(v);
    // Never written: the draws under these viewports must not record a read of it.
    GraphicsBuffer* arguments = buffer(16, EGraphicsBufferType::Default, u32(EGraphicsBufferFlags::IndirectArgs));
    // A viewport and the one warning line it must produce; the first case leaves the viewport
    // unset, so it reports (0, 0, 0 x 0).
    struct Case {
        const char* what;
        bool setViewport;
        i32 x, y;
        u32 width, height;
        const char* line;
    } cases[] = {
        {"no viewport set", false, 0, 0, 0, 0,
         "Vulkan API: The viewport (0, 0, 0 x 0) leaves nothing of the render targets to draw into; its draws are not "
         "recorded."},
        {"an empty viewport", true, 8, 8, 0, 16,
         "Vulkan API: The viewport (8, 8, 0 x 16) leaves nothing of the render targets to draw into; its draws are not "
         "recorded."},
        {"right of the target", true, 64, 0, 32, 32,
         "Vulkan API: The viewport (64, 0, 32 x 32) leaves nothing of the render targets to draw into; its draws are "
         "not recorded."},
        {"above the target", true, 0, -40, 64, 40,
         "Vulkan API: The viewport (0, -40, 64 x 40) leaves nothing of the render targets to draw into; its draws are "
         "not recorded."},
    };

    begin();
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
    gfx::cmdb_clear_render_texture(mCmd, target, &black);
    gfx::cmdb_set_render_targets(mCmd, target);
    // Viewports carry from case to case; each one gives an empty render area: zero width, starting
    // at the right edge (x 64 on a 64-wide target), or ending at the top edge (y -40 + 40 = 0).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setViewport) gfx::cmdb_set_viewport(mCmd, c.x, c.y, c.width, c.height);
        std::vector<LoggedCommand::Kind> recorded;
        {
            CommandLog log(mCmd->mCommandBuffer);
            draw_rects(pipeline, vertices, 1, push_color(1.0f, 1.0f, 1.0f, 1.0f));
            // A second draw under the same viewport, this time indirect, to show it is skipped too
            // without a second warning.
            gfx::cmdb_draw_indirect(mCmd, pipeline, arguments, 0, EPrimitiveTopology::Triangles, 0);
            for (const LoggedCommand& command : log.commands()) recorded.push_back(command.kind);
        }
        EXPECT_TRUE(recorded.empty()) << recorded.size() << " commands recorded";
        EXPECT_EQ(pipeline->mSetIndex, 0u);
        // Counted over the whole log, so a warning repeated for the second draw would make it 2.
        EXPECT_EQ(mCapture.logger().count("Vulkan API", c.line), 1u) << "one line for the two draws";
    }
    // One warning per case and no more, four in all.
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").size(), std::size(cases));
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).empty());
    // A viewport over the whole target brings drawing back in the same command buffer.
    gfx::cmdb_set_viewport(mCmd, 0, 0, kSize, kSize);
    draw_rects(pipeline, vertices, 1, push_color(1.0f, 0.2f, 0.6f, 1.0f));
    // The first group is only taken now, by the first draw that was recorded.
    EXPECT_EQ(pipeline->mSetIndex, 1u);
    GraphicsBuffer* readback = read_back(target);
    submit_and_wait();
    // The full-viewport rectangle covers every pixel with the pushed colour; the skipped draws
    // left nothing behind.
    expect_pixels(readback, kSize, [](u32, u32) { return kColour; });
}

}  // namespace
