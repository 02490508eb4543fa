// Conversions from the graphics vocabulary to Vulkan.
#include "test_support.h"
#include "vulkan/vk_conversions.h"

using namespace vk_backend;

namespace {

// One row of the format table: the engine's format number, the Vulkan format it must convert to,
// and the size rule's bytes. Together with the block flag, the bytes give the expected surface
// size in the first test.
struct FormatCase {
    u32 format;
    VkFormat vulkan;
    u32 bytes;  // of one texel, or of one 4 x 4 block for block formats; 0: unknown to the size rule
    // Set only for the compressed rows. It switches the expected size from a texel count to a
    // block count.
    bool block;
};

// Every texture format 0 to 61 with its Vulkan format and size.
const FormatCase kFormatCases[] = {
    {0, VK_FORMAT_R8_SNORM, 1, false},
    {1, VK_FORMAT_R8_UNORM, 1, false},
    {2, VK_FORMAT_R8_SINT, 1, false},
    {3, VK_FORMAT_R8_UINT, 1, false},
    {4, VK_FORMAT_R8G8_SNORM, 2, false},
    {5, VK_FORMAT_R8G8_UNORM, 2, false},
    {6, VK_FORMAT_R8G8_SINT, 2, false},
    {7, VK_FORMAT_R8G8_UINT, 2, false},
    {8, VK_FORMAT_R8G8B8_SNORM, 0, false},
    {9, VK_FORMAT_R8G8B8_UNORM, 0, false},
    {10, VK_FORMAT_R8G8B8_SINT, 0, false},
    {11, VK_FORMAT_R8G8B8_UINT, 0, false},
    {12, VK_FORMAT_R8G8B8A8_SNORM, 4, false},
    {13, VK_FORMAT_R8G8B8A8_UNORM, 4, false},
    {14, VK_FORMAT_R8G8B8A8_SINT, 4, false},
    {15, VK_FORMAT_R8G8B8A8_UINT, 4, false},
    {16, VK_FORMAT_R8G8B8A8_SRGB, 4, false},
    {17, VK_FORMAT_B8G8R8A8_UNORM, 4, false},
    {18, VK_FORMAT_B8G8R8A8_SRGB, 4, false},
    {19, VK_FORMAT_R16_SFLOAT, 2, false},
    {20, VK_FORMAT_R16_SNORM, 2, false},
    {21, VK_FORMAT_R16_UNORM, 2, false},
    {22, VK_FORMAT_R16_SINT, 2, false},
    {23, VK_FORMAT_R16_UINT, 2, false},
    {24, VK_FORMAT_R16G16_SFLOAT, 4, false},
    {25, VK_FORMAT_R16G16_SNORM, 4, false},
    {26, VK_FORMAT_R16G16_UNORM, 4, false},
    {27, VK_FORMAT_R16G16_SINT, 4, false},
    {28, VK_FORMAT_R16G16_UINT, 4, false},
    {29, VK_FORMAT_R16G16B16A16_SFLOAT, 8, false},
    {30, VK_FORMAT_R16G16B16A16_SNORM, 8, false},
    {31, VK_FORMAT_R16G16B16A16_UNORM, 8, false},
    {32, VK_FORMAT_R16G16B16A16_SINT, 8, false},
    {33, VK_FORMAT_R16G16B16A16_UINT, 8, false},
    {34, VK_FORMAT_R32_SFLOAT, 4, false},
    {35, VK_FORMAT_R32_SINT, 4, false},
    {36, VK_FORMAT_R32_UINT, 4, false},
    {37, VK_FORMAT_R32G32_SFLOAT, 8, false},
    {38, VK_FORMAT_R32G32_SINT, 8, false},
    {39, VK_FORMAT_R32G32_UINT, 8, false},
    {40, VK_FORMAT_R32G32B32_SFLOAT, 12, false},
    {41, VK_FORMAT_R32G32B32_SINT, 12, false},
    {42, VK_FORMAT_R32G32B32_UINT, 12, false},
    {43, VK_FORMAT_R32G32B32A32_SFLOAT, 16, false},
    {44, VK_FORMAT_R32G32B32A32_SINT, 16, false},
    {45, VK_FORMAT_R32G32B32A32_UINT, 16, false},
    {46, VK_FORMAT_R64_SFLOAT, 0, false},
    {47, VK_FORMAT_R64_SINT, 0, false},
    {48, VK_FORMAT_R64_UINT, 0, false},
    {49, VK_FORMAT_D32_SFLOAT, 0, false},
    {50, VK_FORMAT_D32_SFLOAT_S8_UINT, 0, false},
    {51, VK_FORMAT_D24_UNORM_S8_UINT, 0, false},
    {52, VK_FORMAT_BC1_RGB_UNORM_BLOCK, 8, true},
    {53, VK_FORMAT_BC1_RGB_SRGB_BLOCK, 8, true},
    {54, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, true},
    {55, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 8, true},
    {56, VK_FORMAT_BC3_UNORM_BLOCK, 16, true},
    {57, VK_FORMAT_BC3_SRGB_BLOCK, 16, true},
    {58, VK_FORMAT_BC5_SNORM_BLOCK, 16, true},
    {59, VK_FORMAT_BC5_UNORM_BLOCK, 16, true},
    {60, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 0, false},
};

// For each row, checks the conversion, the size of a 7 x 5 surface, and whether the size rule
// knows the format. Rows with 0 bytes must log exactly one assert line and nothing else.
TEST(VkConversions, EveryFormatConvertsAndSizesAsTabled) {
    ScopedLogCapture capture;
    // Stops the test at once if a row is added or removed, so this loop and the one in
    // FormatPredicates cannot quietly skip a format.
    ASSERT_EQ(sizeof(kFormatCases) / sizeof(kFormatCases[0]), 61u);
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.format);
        // Cleared for each row, so the log counts below belong to that one format alone.
        capture.logger().clear();
        EXPECT_EQ(to_vk_format(c.format), c.vulkan);
        // A 7 x 5 surface: texel formats count 35 texels, block formats 2 x 2 blocks.
        const u32 expected = c.block ? 4 * c.bytes : 35 * c.bytes;
        // Rounded up to whole 4 x 4 blocks, 7 x 5 is 2 x 2 = 4 blocks, so a BC1 row expects 4 x 8
        // = 32 bytes. An R8G8B8A8 row expects 35 x 4 = 140, and a 0-byte row expects 0.
        EXPECT_EQ(vk_surface_size(7, 5, c.vulkan), expected);
        // The size rule reports a format as known exactly when the table gives it a nonzero size.
        EXPECT_EQ(vk_surface_size_known(c.vulkan), c.bytes != 0);
        // Only the formats unknown to the size rule log this line, and only once for the row in
        // all the calls above.
        EXPECT_EQ(capture.logger().count(kAssertTag, "Vulkan API: Missing required format, support it."),
                  c.bytes == 0 ? 1u : 0u);
        EXPECT_EQ(capture.logger().lines().size(), c.bytes == 0 ? 1u : 0u);
    }
}

// Format 61 converts to a two-plane 4:2:0 format that is outside the table. Values past it fall
// back, with a log line.
TEST(VkConversions, VideoAndOutOfTableFormats) {
    ScopedLogCapture capture;
    EXPECT_EQ(to_vk_format(61), VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
    // One byte per texel for the full plane, plus a second plane half that size. So 4 x 4 gives 16
    // + 8 = 24 bytes, which is width x height x 3 / 2.
    EXPECT_EQ(vk_surface_size(4, 4, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM), 24u);
    EXPECT_TRUE(vk_surface_size_known(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM));
    // At 1920 x 1080 this is 2073600 + 1036800 = 3110400 bytes.
    EXPECT_EQ(vk_surface_size(1920, 1080, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM), 1920u * 1080u * 3u / 2u);
    // The video format is known to every call above, so none of them logs.
    EXPECT_TRUE(capture.logger().lines().empty());

    // 62 and 63 lie just past the last format, and 0xFFFFFFFF is the largest u32. Each one
    // converts to R8G8B8A8_SNORM and logs once.
    for (u32 format : {62u, 63u, 0xFFFFFFFFu}) {
        // Cleared for each value, so each count belongs to that value alone.
        capture.logger().clear();
        EXPECT_EQ(to_vk_format(format), VK_FORMAT_R8G8B8A8_SNORM);
        EXPECT_EQ(capture.logger().count(kAssertTag, "Vulkan API: Unknown VK Format"), 1u);
    }
}

// Each side rounds up to whole 4 x 4 blocks. 5 x 5 BC1 is 2 x 2 blocks of 8 bytes, so 32. 3 x 3
// and 1 x 1 each take one 16-byte block. 8 x 4 BC1 is 2 x 1 blocks, so 16. 0 x 0 has no block at
// all.
TEST(VkConversions, BlockSurfacesCountWholeBlocks) {
    EXPECT_EQ(vk_surface_size(5, 5, VK_FORMAT_BC1_RGB_UNORM_BLOCK), 32u);
    EXPECT_EQ(vk_surface_size(3, 3, VK_FORMAT_BC3_UNORM_BLOCK), 16u);
    EXPECT_EQ(vk_surface_size(1, 1, VK_FORMAT_BC5_SNORM_BLOCK), 16u);
    EXPECT_EQ(vk_surface_size(8, 4, VK_FORMAT_BC1_RGBA_SRGB_BLOCK), 16u);
    EXPECT_EQ(vk_surface_size(0, 0, VK_FORMAT_BC1_RGBA_SRGB_BLOCK), 0u);
}

// Depth covers rows 49 to 51, and stencil only the two combined formats 50 and 51. No format in
// the table counts as video.
TEST(VkConversions, FormatPredicates) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(is_depth_format(c.vulkan), c.format >= 49 && c.format <= 51);
        EXPECT_EQ(has_stencil_aspect(c.vulkan), c.format == 50 || c.format == 51);
        EXPECT_FALSE(is_video_format(c.vulkan));
    }
    EXPECT_TRUE(is_video_format(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM));
}

TEST(VkConversions, EnumerationTablesAndFallbacks) {
    ScopedLogCapture capture;
    // Each enumeration table is indexed by the engine's value, so the arrays below list the Vulkan
    // values in that order. A reorder on either side fails here.
    EXPECT_EQ(vk_descriptor_type(0), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(vk_descriptor_type(1), VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
    EXPECT_EQ(vk_descriptor_type(2), VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    EXPECT_EQ(vk_descriptor_type(3), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(vk_descriptor_type(4), VK_DESCRIPTOR_TYPE_SAMPLER);
    EXPECT_EQ(vk_descriptor_type(5), VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR);
    EXPECT_EQ(vk_descriptor_type(0x100 | 3), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);  // the low byte counts

    const VkBlendFactor factors[] = {
        VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,       VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR};
    // Ten factors, at indices 0 to 9. Index 10 is the first fallback below.
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(vk_blend_factor(i), factors[i]) << i;

    const VkBlendOp ops[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_OP_MIN,
                             VK_BLEND_OP_MAX};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(vk_blend_op(i), ops[i]) << i;

    const VkCompareOp compares[] = {VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_LESS,      VK_COMPARE_OP_EQUAL,
                                    VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL,
                                    VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS};
    // Depth and stencil tests share one ordering of the eight compare operations.
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(vk_depth_compare(i), compares[i]) << i;
        EXPECT_EQ(vk_stencil_compare(i), compares[i]) << i;
    }

    const VkStencilOp stencilOps[] = {VK_STENCIL_OP_KEEP,   VK_STENCIL_OP_ZERO, VK_STENCIL_OP_REPLACE,
                                      VK_STENCIL_OP_INCREMENT_AND_CLAMP, VK_STENCIL_OP_DECREMENT_AND_CLAMP,
                                      VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INCREMENT_AND_WRAP,
                                      VK_STENCIL_OP_DECREMENT_AND_WRAP};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(vk_stencil_op(i), stencilOps[i]) << i;

    EXPECT_EQ(vk_filter(0), VK_FILTER_NEAREST);
    EXPECT_EQ(vk_filter(1), VK_FILTER_LINEAR);
    // Both engine filter values 1 and 2 map to linear, so the first fallback is 3.
    EXPECT_EQ(vk_filter(2), VK_FILTER_LINEAR);

    const VkSamplerAddressMode modes[] = {VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
                                          VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                          VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
                                          VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(vk_address_mode(i), modes[i]) << i;

    const VkSampleCountFlagBits samples[] = {VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_2_BIT, VK_SAMPLE_COUNT_4_BIT,
                                             VK_SAMPLE_COUNT_8_BIT};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(vk_sample_count(i), samples[i]) << i;

    const VkResolveModeFlagBits resolves[] = {VK_RESOLVE_MODE_SAMPLE_ZERO_BIT, VK_RESOLVE_MODE_AVERAGE_BIT,
                                              VK_RESOLVE_MODE_MIN_BIT, VK_RESOLVE_MODE_MAX_BIT};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(vk_resolve_mode(i), resolves[i]) << i;
    // No value inside the tables logs anything.
    EXPECT_TRUE(capture.logger().lines().empty());

    // Out of the tables: each conversion logs its own line once and falls back.
    struct Fallback {
        u32 value;
        const char* message;
    };
    // Each call runs while the array is built, so all nine fallback lines are in the log before
    // the loop starts. Each line counts once because every message differs.
    const Fallback fallbacks[] = {
        {u32(vk_descriptor_type(6)), "Vulkan API: Unknown binding type"},
        {u32(vk_blend_factor(10)), "Vulkan API: Unknown Blend Factor."},
        {u32(vk_blend_op(5)), "Vulkan API: Unknown Blend Operation."},
        {u32(vk_depth_compare(8)), "Vulkan API: Unknown Depth test."},
        {u32(vk_stencil_compare(8)), "Vulkan API: Unknown Stencil test."},
        {u32(vk_stencil_op(8)), "Vulkan API: Unknown Stencil operation."},
        {u32(vk_address_mode(5)), "Vulkan API: Unknown Sampler address mode."},
        {u32(vk_sample_count(4)), "Vulkan API: Unknown sample count."},
        {u32(vk_resolve_mode(4)), "Vulkan API: Unknown resolve mode."},
    };
    for (const Fallback& f : fallbacks) {
        // Every table falls back to the same invalid value, not to a valid Vulkan enum.
        EXPECT_EQ(f.value, kInvalidVkEnum) << f.message;
        EXPECT_EQ(capture.logger().count(kAssertTag, f.message), 1u) << f.message;
    }
    // The filter's message is not checked by its text. Instead the log is cleared, and its single
    // line is counted by level and tag.
    capture.logger().clear();
    EXPECT_EQ(u32(vk_filter(3)), kInvalidVkEnum);
    EXPECT_EQ(capture.logger().lines_with(LogLevel::Error, kAssertTag).size(), 1u);
}

TEST(VkConversions, DimensionsAndVendors) {
    struct DimensionCase {
        u16 dimension;
        VkImageType image;
        VkImageViewType view;
        bool array;
        bool cube;
    };
    // Dimensions 0 and 1 create 1D images but 2D views. Dimensions 5 and 6 are both cube views of
    // 2D images, and both count as array and cube.
    const DimensionCase cases[] = {
        {0, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_2D, false, false},
        {1, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_2D, true, false},
        {2, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, false, false},
        {3, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, true, false},
        {4, VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, false, false},
        {5, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, true, true},
        {6, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, true, true},
    };
    for (const DimensionCase& c : cases) {
        EXPECT_EQ(vk_image_type(c.dimension), c.image) << c.dimension;
        EXPECT_EQ(vk_view_type(c.dimension), c.view) << c.dimension;
        EXPECT_EQ(is_array_dimension(c.dimension), c.array) << c.dimension;
        EXPECT_EQ(is_cube_dimension(c.dimension), c.cube) << c.dimension;
    }
    // Captured only from here on: the image and view conversions fall back to the invalid value
    // without logging, unlike the tables in the previous test.
    ScopedLogCapture capture;
    EXPECT_EQ(u32(vk_image_type(7)), kInvalidVkEnum);
    EXPECT_EQ(u32(vk_view_type(9)), kInvalidVkEnum);
    EXPECT_TRUE(capture.logger().lines().empty());
    // Dimension 4 (3D images) reports one layer even when 32 are asked. Dimension 5 keeps the 6
    // asked, and dimension 2 gives 1.
    EXPECT_EQ(texture_view_layers(4, 32), 1u);
    EXPECT_EQ(texture_view_layers(5, 6), 6u);
    EXPECT_EQ(texture_view_layers(2, 1), 1u);

    // The three listed PCI ids map to their vendors; the other ids tried map to Other.
    EXPECT_EQ(vendor_from_id(0x8086), u32(EGPUVendor::Intel));
    EXPECT_EQ(vendor_from_id(0x1002), u32(EGPUVendor::AMD));
    EXPECT_EQ(vendor_from_id(0x10DE), u32(EGPUVendor::NVIDIA));
    EXPECT_EQ(vendor_from_id(0x10005), u32(EGPUVendor::Other));  // Mesa's software devices
    EXPECT_EQ(vendor_from_id(0xFFFF), u32(EGPUVendor::Other));
    // Indexed by vendor: 0 to 2 give their PCI ids, while 3 and larger values such as 17 give
    // 0xFFFF.
    EXPECT_EQ(vendor_to_id(0), 0x8086u);
    EXPECT_EQ(vendor_to_id(1), 0x1002u);
    EXPECT_EQ(vendor_to_id(2), 0x10DEu);
    EXPECT_EQ(vendor_to_id(3), 0xFFFFu);
    EXPECT_EQ(vendor_to_id(17), 0xFFFFu);
}

}  // namespace
