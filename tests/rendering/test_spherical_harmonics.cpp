// Spherical-harmonics evaluation on the CPU (the basis is orthonormal over the
// sphere, the documented values, degrees above 3), the colour of PLY splats
// in the scene's axes, and the GLSL twin against the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory_globals.h"
#include "importers/gaussian_splats.h"
#include "rendering/spherical_harmonics.h"
#include "rendering_test_support.h"
#include "splat_files.h"

namespace {

// Basis function i at a direction: the evaluation with coefficient i = 1 in
// the red channel, less the colour offset.
double basis(u32 i, float3 direction) {
    float3 c[kShMaxCoefficients] = {};
    c[i] = float3(1.0f, 0.0f, 0.0f);
    return double(evaluate_spherical_harmonics(c, 3, direction).x) - 0.5;
}

TEST(SphericalHarmonics, TheSixteenBasisFunctionsAreOrthonormal) {
    // Fibonacci points on the unit sphere, equal weights 4 pi / N.
    constexpr u32 kPoints = 40000;
    const double golden = 3.14159265358979 * (3.0 - std::sqrt(5.0));
    std::vector<float3> dirs(kPoints);
    for (u32 k = 0; k < kPoints; ++k) {
        const double z = 1.0 - (2.0 * k + 1.0) / kPoints;
        const double r = std::sqrt(1.0 - z * z);
        dirs[k] = float3(f32(r * std::cos(golden * k)), f32(r * std::sin(golden * k)), f32(z));
    }
    std::vector<double> values(16 * kPoints);
    for (u32 i = 0; i < 16; ++i)
        for (u32 k = 0; k < kPoints; ++k) values[i * kPoints + k] = basis(i, dirs[k]);
    for (u32 i = 0; i < 16; ++i)
        for (u32 j = i; j < 16; ++j) {
            double sum = 0.0;
            for (u32 k = 0; k < kPoints; ++k) sum += values[i * kPoints + k] * values[j * kPoints + k];
            EXPECT_NEAR(sum * 4.0 * 3.14159265358979 / kPoints, i == j ? 1.0 : 0.0, 2e-3) << i << ", " << j;
        }
}

TEST(SphericalHarmonics, BandOneFollowsTheDirectionWithItsSigns) {
    // Y1 = -c y, Y2 = c z, Y3 = -c x with c = 0.48860252.
    EXPECT_NEAR(basis(1, float3(0, 1, 0)), -0.48860252, 1e-6);
    EXPECT_NEAR(basis(2, float3(0, 0, 1)), 0.48860252, 1e-6);
    EXPECT_NEAR(basis(3, float3(1, 0, 0)), -0.48860252, 1e-6);
    // The direction is used as given: twice as long, twice the band-one term.
    EXPECT_NEAR(basis(3, float3(2, 0, 0)), -2.0 * 0.48860252, 1e-6);
}

TEST(SphericalHarmonics, DocumentedValuesAndDegreesAboveThree) {
    ScopedLogCapture capture;
    float3 c[kShMaxCoefficients] = {};
    c[0] = float3(1, 0, 0);
    const float3 d0 = evaluate_spherical_harmonics(c, 0, float3(0.3f, -0.2f, 0.9f));
    EXPECT_NEAR(d0.x, 0.7820948f, 1e-6f);
    EXPECT_NEAR(d0.y, 0.5f, 1e-6f);
    EXPECT_NEAR(d0.z, 0.5f, 1e-6f);

    float3 zero[kShMaxCoefficients] = {};
    const float3 d1 = evaluate_spherical_harmonics(zero, 1, float3(0, 0, 1));
    EXPECT_FLOAT_EQ(d1.x, 0.5f);
    EXPECT_FLOAT_EQ(d1.y, 0.5f);
    EXPECT_FLOAT_EQ(d1.z, 0.5f);

    // Degree 0 reads only c0; a lower degree ignores the higher bands.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float3& v : c) v = float3(u(rng), u(rng), u(rng));
    const float3 dir(0.48f, -0.6f, 0.64f);
    EXPECT_EQ(capture.logger().lines().size(), 0u);
    const float3 d3 = evaluate_spherical_harmonics(c, 3, dir);
    const float3 d5 = evaluate_spherical_harmonics(c, 5, dir);
    EXPECT_EQ(d5.x, d3.x);
    EXPECT_EQ(d5.y, d3.y);
    EXPECT_EQ(d5.z, d3.z);
    ASSERT_EQ(capture.logger().lines().size(), 1u);
    EXPECT_EQ(capture.logger().count(kAssertTag, "Spherical Harmonics: Unsupported SH degree for evaluation."), 1u);
    EXPECT_EQ(sh_coefficient_count(0), 1u);
    EXPECT_EQ(sh_coefficient_count(2), 9u);
    EXPECT_EQ(sh_coefficient_count(7), 16u);
}

TEST(SphericalHarmonics, PlySplatsGiveTheFilesColourInTheSceneAxes) {
    // A PLY file writes its coefficients for directions in its own Z-up axes;
    // the imported splat, evaluated in the Y-up scene direction of a file
    // direction (x, y, z) -> (y, z, x), must give the file's colour there,
    // whatever the degree and coefficients.
    ScopedLogCapture capture;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const u32 degree : {1u, 2u, 3u}) {
        SCOPED_TRACE(degree);
        const u32 perChannel = (degree + 1) * (degree + 1) - 1;
        PlyFileLayout layout;
        layout.properties = splat_properties(3 * perChannel);
        PlySplat splat{{0, 0, 0}, {0.2, -0.1, 0.3}, {}, 0.0, {0, 0, 0}, {1, 0, 0, 0}};
        for (u32 i = 0; i < 3 * perChannel; ++i) splat.rest.push_back(u(rng));
        layout.rows = {splat.row()};
        const std::string file = ply_file(layout);
        GaussianField field(memory_globals::default_allocator());
        ASSERT_TRUE(import_ply_gaussian_splats(bytes_of(file), u32(file.size()), field));
        ASSERT_EQ(field.splats.size(), 1u);
        float3 imported[kShMaxCoefficients], written[kShMaxCoefficients] = {};
        for (u32 k = 0; k < kShMaxCoefficients; ++k) {
            const u16* h = &field.splats[0].sh[3 * k];
            imported[k] = float3(half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]));
        }
        written[0] = float3(0.2f, -0.1f, 0.3f);
        for (u32 k = 1; k <= perChannel; ++k)
            written[k] = float3(f32(splat.rest[k - 1]), f32(splat.rest[perChannel + k - 1]),
                                f32(splat.rest[2 * perChannel + k - 1]));
        // Along the axes both ways, and scattered directions.
        std::vector<float3> directions = {float3(1, 0, 0), float3(-1, 0, 0), float3(0, 1, 0),
                                          float3(0, -1, 0), float3(0, 0, 1), float3(0, 0, -1)};
        for (u32 i = 0; i < 64; ++i) directions.push_back(float3_normalize(float3(u(rng), u(rng), u(rng))));
        for (const float3& fileDirection : directions) {
            const float3 expected = evaluate_spherical_harmonics(written, degree, fileDirection);
            const float3 seen = evaluate_spherical_harmonics(imported, 3, float3_z_up_to_y_up_a(fileDirection));
            for (u32 c = 0; c < 3; ++c)
                EXPECT_NEAR(seen.e[c], expected.e[c], 4e-3f)
                    << "channel " << c << " file direction " << fileDirection.x << ", " << fileDirection.y << ", "
                    << fileDirection.z;
        }
    }
    EXPECT_EQ(capture.logger().lines().size(), 0u);
}

// One case of the probe program: 16 coefficient triplets, direction, degree.
struct ShCase {
    float coefficients[48];
    float direction[3];
    u32 degree;
};
static_assert(sizeof(ShCase) == 208);

class SphericalHarmonicsGpuTest : public RenderingGpuTest {};

TEST_F(SphericalHarmonicsGpuTest, TheShaderEvaluationMatchesTheCpuForEveryDegree) {
    ShaderLibrary library(memory_globals::default_allocator());
    library.set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
    library.load();
    ComputeShader* probe = gfx::create_compute_shader(mDevice, library.get_shader(1));
    ASSERT_NE(probe, nullptr);

    constexpr u32 kCount = 1024;
    std::vector<ShCase> cases(kCount);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (u32 i = 0; i < kCount; ++i) {
        for (float& v : cases[i].coefficients) v = u(rng);
        // Unit directions, and some longer and degenerate ones.
        float3 d(u(rng), u(rng), u(rng));
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (i % 8 == 0) d = d * 3.0f;
        else if (i % 8 != 1 && len > 0.0f) d = d * (1.0f / len);
        if (i == 2) d = float3(0, 0, 0);
        cases[i].direction[0] = d.x;
        cases[i].direction[1] = d.y;
        cases[i].direction[2] = d.z;
        cases[i].degree = i % 5;  // 0 to 3, and 4 evaluated as 3
    }
    GraphicsBuffer* input =
        gfx::create_graphics_buffer(mDevice, kCount * sizeof(ShCase), sizeof(ShCase), EGraphicsBufferType::Upload, 0, "cases");
    GraphicsBuffer* output =
        gfx::create_graphics_buffer(mDevice, kCount * 12, 4, EGraphicsBufferType::Default, 0, "colours");
    gfx::graphics_buffer_upload(input, cases.data(), kCount * sizeof(ShCase), 0);
    u32 push[16] = {kCount};
    begin();
    gfx::cmdb_set_compute_shader_push_constants(mCmd, probe, push);
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_CaseBuffer", input);
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_ResultBufferRW", output);
    gfx::cmdb_dispatch(mCmd, probe, kCount / 64, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCmd, output);
    submit_and_wait();
    const std::vector<u8> bytes = read_device_buffer(output, kCount * 12);
    ASSERT_EQ(bytes.size(), kCount * 12u);
    std::vector<float> gpu(kCount * 3);
    std::memcpy(gpu.data(), bytes.data(), bytes.size());

    {
        ScopedLogCapture quiet;  // degree 4 reports itself on the CPU
        for (u32 i = 0; i < kCount; ++i) {
            float3 c[kShMaxCoefficients];
            for (u32 k = 0; k < 16; ++k)
                c[k] = float3(cases[i].coefficients[3 * k], cases[i].coefficients[3 * k + 1], cases[i].coefficients[3 * k + 2]);
            const float3 d(cases[i].direction[0], cases[i].direction[1], cases[i].direction[2]);
            const float3 cpu = evaluate_spherical_harmonics(c, cases[i].degree, d);
            const float scale = i % 8 == 0 ? 30.0f : 1.0f;  // degree-3 terms grow with the cube of the length
            EXPECT_NEAR(gpu[3 * i + 0], cpu.x, 2e-5f * scale) << i;
            EXPECT_NEAR(gpu[3 * i + 1], cpu.y, 2e-5f * scale) << i;
            EXPECT_NEAR(gpu[3 * i + 2], cpu.z, 2e-5f * scale) << i;
        }
    }
    gfx::destroy_compute_shader(probe);
    gfx::destroy_graphics_buffer(input);
    gfx::destroy_graphics_buffer(output);
}

}  // namespace
