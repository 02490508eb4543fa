// The voxel light-field trace on a 16 x 16 frame: a unit cube of uniform
// density in front of the camera gives the expected opacity and colour on the
// view axis and nothing outside its outline, the depth target shortens the
// path, an octree with one occupied octant fills only that quarter of the
// image, and without a voxel light field nothing is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/memory_globals.h"
#include "fx_pass_support.h"
#include "graphics/graphics_api.h"
#include "rendering/spherical_harmonics.h"
#include "rendering/voxel_light_field_trace_pass.h"
#include "test_images.h"

namespace {

constexpr float kShC0 = 0.2820948f;

VoxelLightFieldLeaf uniform_leaf(float3 color) {
    VoxelLightFieldLeaf leaf{};
    for (u8& c : leaf.cornerDensity) c = 255;
    for (auto& triple : leaf.shCoefficients) triple[0] = triple[1] = triple[2] = 0;
    leaf.shCoefficients[0][0] = float_to_half((color.x - 0.5f) / kShC0);
    leaf.shCoefficients[0][1] = float_to_half((color.y - 0.5f) / kShC0);
    leaf.shCoefficients[0][2] = float_to_half((color.z - 0.5f) / kShC0);
    return leaf;
}

class VoxelLightFieldTracePassTest : public FxPassTest {
protected:
    void SetUp() override {
        FxPassTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(mPass.init(mDevice));
        mCamera = make_camera(kWidth, kHeight);
        mCameras = camera_buffer({mCamera});
    }
    void TearDown() override {
        mPass.release();
        FxPassTest::TearDown();
    }

    GraphicsBuffer* device_buffer(const void* data, u64 bytes) {
        GraphicsBuffer* buffer = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Default, 0, "test data");
        GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "upload");
        gfx::graphics_buffer_upload(upload, data, bytes, 0);
        begin();
        gfx::cmdb_copy_graphics_buffer(mCmd, upload, 0, buffer, 0, bytes);
        gfx::cmdb_barrier_graphics_buffer(mCmd, buffer);
        submit_and_wait();
        gfx::destroy_graphics_buffer(upload);
        mBuffers.push_back(buffer);
        return buffer;
    }

    // A grid of edge 1 whose minimum corner sits at (-0.5, -0.5, -3): the view
    // axis crosses it from z = -2 to z = -3. Densities: corner byte 255 is `density`.
    VoxelLightFieldSource source(const std::vector<OctreeNode>& nodes, const std::vector<VoxelLightFieldLeaf>& leaves,
                                 float density, bool present = true) {
        VoxelLightFieldSource s;
        s.present = present;
        s.properties.gridToWorld = float4x4_from_trs(float3(-0.5f, -0.5f, -3.0f), quaternion(0, 0, 0, 1), float3(1, 1, 1));
        s.properties.worldToGrid = float4x4_inverse(s.properties.gridToWorld);
        s.properties.maxDepth = VoxelLightFieldProperties::kMaxDepth;
        s.properties.valueScale = density / 255.0f;
        s.properties.valueOffset = 0.0f;
        s.properties.cellSize = 1.0f;
        s.properties.tint = float3(1.0f, 1.0f, 1.0f);
        s.nodes = device_buffer(nodes.data(), nodes.size() * sizeof(OctreeNode));
        s.voxels = device_buffer(leaves.data(), leaves.size() * sizeof(VoxelLightFieldLeaf));
        s.cameras = mCameras;
        return s;
    }

    std::vector<float4> trace(const VoxelLightFieldSource& s, float depth = kFarDepth, bool* traced = nullptr) {
        RenderTexture* field = target(kWidth, kHeight, ETextureFormat::RGBA16_Float, 1);
        RenderTexture* depthTarget = target(kWidth, kHeight, ETextureFormat::D32_Float, 0, float4(depth, 0, 0, 0));
        begin();
        set_globals(frame_globals());
        const LightFieldPassInputs in = light_field_inputs(field, depthTarget);
        const bool result = mPass.record(in, s);
        if (traced) *traced = result;
        submit_and_wait();
        return read(field, kWidth, kHeight, ETextureFormat::RGBA16_Float);
    }

    float ndc_depth(float d) const {
        const float4 clip = mul_float4_float4x4(float4(0.0f, 0.0f, -d, 1.0f), mCamera.viewProjection);
        return clip.z / clip.w;
    }

    VoxelLightFieldTracePass mPass{memory_globals::default_allocator()};
    GpuCamera mCamera;
    GraphicsBuffer* mCameras = nullptr;
};

TEST_F(VoxelLightFieldTracePassTest, UniformCubeGivesTheExpectedOpacityAndColour) {
    const float density = 1.5f;
    const float3 color(0.8f, 0.4f, 0.2f);
    const VoxelLightFieldSource s = source({{1u, 0u}}, {uniform_leaf(color)}, density);
    const std::vector<float4> out = trace(s);
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    // Pixel (7, 7) looks almost straight down the axis: a path of about 1.
    const float alpha = 1.0f - std::exp(-density);
    const float4 c = out[7 * kWidth + 7];
    EXPECT_NEAR(c.w, alpha, 0.02f);
    EXPECT_NEAR(c.x, color.x * alpha, 0.02f);
    EXPECT_NEAR(c.y, color.y * alpha, 0.02f);
    EXPECT_NEAR(c.z, color.z * alpha, 0.02f);
    EXPECT_EQ(out[0].w, 0.0f) << "the corner of the image misses the cube";
    EXPECT_EQ(out[kWidth * kHeight - 1].w, 0.0f);

    // Geometry halfway through the cube halves the path.
    const std::vector<float4> half = trace(s, ndc_depth(2.5f));
    EXPECT_NEAR(half[7 * kWidth + 7].w, 1.0f - std::exp(-0.5f * density), 0.02f);
    // Geometry in front of it hides it.
    const std::vector<float4> hidden = trace(s, ndc_depth(1.5f));
    EXPECT_EQ(hidden[7 * kWidth + 7].w, 0.0f);
}

// A camera smaller than the light-field target (pooled at the render size)
// traces only its own corner, with rays through its own pixels: the cube on
// its axis shows in the middle of that corner.
TEST_F(VoxelLightFieldTracePassTest, SmallerCameraTracesItsOwnCorner) {
    constexpr u32 size = kWidth / 2;
    const float density = 1.5f;
    VoxelLightFieldSource s = source({{1u, 0u}}, {uniform_leaf(float3(1, 1, 1))}, density);
    s.cameras = camera_buffer({make_camera(size, size)});
    RenderTexture* field = target(kWidth, kHeight, ETextureFormat::RGBA16_Float, 1);
    RenderTexture* depthTarget = target(kWidth, kHeight, ETextureFormat::D32_Float, 0, float4(kFarDepth, 0, 0, 0));
    begin();
    set_globals(frame_globals());
    const LightFieldPassInputs in = light_field_inputs(field, depthTarget, size, size);
    ASSERT_TRUE(mPass.record(in, s));
    submit_and_wait();
    const std::vector<float4> out = read(field, kWidth, kHeight, ETextureFormat::RGBA16_Float);
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    EXPECT_NEAR(out[(size / 2) * kWidth + size / 2].w, 1.0f - std::exp(-density), 0.05f) << "the axis, mid-corner";
    EXPECT_EQ(out[0].w, 0.0f) << "the corner's corner misses the cube";
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x)
            if (x >= size || y >= size) {
                EXPECT_EQ(out[y * kWidth + x].w, 0.0f) << "outside the camera: " << x << ", " << y;
            }
}

TEST_F(VoxelLightFieldTracePassTest, OnlyTheOccupiedOctantShows) {
    // Root with one child, octant 1 (x high, y low, z low): a leaf.
    const std::vector<OctreeNode> nodes = {{1u << 1, 1u << 1}, {1u, 0u}};
    const VoxelLightFieldSource s = source(nodes, {uniform_leaf(float3(1, 1, 1))}, 4.0f);
    const std::vector<float4> out = trace(s);
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    float quadrant[2][2] = {};  // [bottom][right]
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x) quadrant[y >= kHeight / 2][x >= kWidth / 2] += out[y * kWidth + x].w;
    EXPECT_GT(quadrant[1][1], 0.5f) << "x high and y low: the lower right of the image";
    EXPECT_EQ(quadrant[0][0], 0.0f);
    EXPECT_EQ(quadrant[0][1], 0.0f);
    EXPECT_EQ(quadrant[1][0], 0.0f);
}

TEST_F(VoxelLightFieldTracePassTest, NothingWithoutAVoxelLightField) {
    const VoxelLightFieldSource s = source({{1u, 0u}}, {uniform_leaf(float3(1, 1, 1))}, 1.0f, false);
    bool traced = true;
    const std::vector<float4> out = trace(s, kFarDepth, &traced);
    EXPECT_FALSE(traced);
    ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
    for (const float4& o : out) EXPECT_EQ(o.w, 0.0f);
}

TEST_F(VoxelLightFieldTracePassTest, ViewDependentColourIsTakenInTheGridsOwnFrame) {
    // A cube whose colour follows the viewing direction's x in the grid's
    // frame (red = 0.5 + x), seen straight ahead (world direction -z).
    // Unturned, x is 0: red 0.5. The grid turned a quarter about y (and moved
    // to stay where it was) sees that direction as its +x or -x. The trace
    // used to evaluate the world direction.
    constexpr f32 kBand1 = 0.48860252f;
    VoxelLightFieldLeaf leaf = uniform_leaf(float3(0.5f, 0.5f, 0.5f));
    leaf.shCoefficients[3][0] = float_to_half(-1.0f / kBand1);
    float3 coefficients[16] = {};
    for (u32 k = 0; k < 16; ++k)
        coefficients[k] = float3(half_to_float(leaf.shCoefficients[k][0]), half_to_float(leaf.shCoefficients[k][1]),
                                 half_to_float(leaf.shCoefficients[k][2]));
    const f32 density = 3.0f;
    const quaternion quarter = quaternion_normalize(quaternion(0.0f, 0.70710678f, 0.0f, 0.70710678f));
    for (const bool turned : {false, true}) {
        VoxelLightFieldSource s = source({{1u, 0u}}, {leaf}, density);
        if (turned) {
            // The cube [0, 1]^3 turned about y spans x [0, 1] and z [-1, 0] from
            // its corner: the corner moves so that the cube keeps its place.
            s.properties.gridToWorld = float4x4_from_trs(float3(-0.5f, -0.5f, -2.0f), quarter, float3(1, 1, 1));
            s.properties.worldToGrid = float4x4_inverse(s.properties.gridToWorld);
        }
        const std::vector<float4> out = trace(s);
        save_test_image(turned ? "voxel_colour_turned_grid" : "voxel_colour_unturned_grid", out, kWidth, kHeight);
        ASSERT_EQ(out.size(), u64(kWidth) * kHeight);
        const float4 c = out[7 * kWidth + 7];
        ASSERT_NEAR(c.w, 1.0f - std::exp(-density), 0.03f) << "the cube is in the same place";
        const float3 world(0.0f, 0.0f, -1.0f);
        const quaternion rotation = turned ? quarter : quaternion(0, 0, 0, 1);
        const quaternion inverse(-rotation.x, -rotation.y, -rotation.z, rotation.w);
        const float3 expected = evaluate_spherical_harmonics(coefficients, 3, quaternion_rotate(inverse, world));
        EXPECT_NEAR(c.x / c.w, std::max(expected.x, 0.0f), 0.05f) << (turned ? "turned" : "unturned");
        EXPECT_NEAR(c.y / c.w, 0.5f, 0.02f);
        if (turned) {
            EXPECT_GT(std::fabs(expected.x - 0.5f), 0.45f) << "the turn must change the colour";
        }
    }
}

}  // namespace
