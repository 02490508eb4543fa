// Programs taken from the shader library by slot.
#include <gtest/gtest.h>

#include "core/memory_globals.h"
#include "core/singleton.h"
#include "rendering/shader_programs.h"
#include "rendering_test_support.h"

namespace {

// Each line this module logs starts with this tag; the tests count only error lines that carry it.
constexpr const char* kTag = "ShaderPrograms";

class ShaderProgramsTest : public RenderingGpuTest {};

TEST_F(ShaderProgramsTest, TheRenderersLibraryHoldsTheFGDProgram) {
    load_shader_library();
    // The FGD slot holds a compute shader, so both the lookup and the program creation succeed
    // without a tagged error line.
    const ShaderRecord* fgd = shader_program(shader_slot::kPreIntegratedFGD, EShaderKind::Compute);
    ASSERT_NE(fgd, nullptr);
    EXPECT_EQ(fgd->kind, u32(EShaderKind::Compute));
    ComputeShader* program = create_compute_program(mDevice, shader_slot::kPreIntegratedFGD);
    ASSERT_NE(program, nullptr);
    gfx::destroy_compute_shader(program);
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, kTag).empty());
}

TEST_F(ShaderProgramsTest, SlotsWithoutTheNeededShaderAreOneLineEachAndNull) {
    load_shader_library();
    struct Case {
        u32 slot;
        EShaderKind kind;
        const char* line;
    };
    // Slot 91 is in range but empty; 103 and 0xFFFFFFFF lie past the library's slots; slot 0 holds
    // a compute shader, so asking it for another kind fails. Each failure returns null and logs
    // exactly one line.
    const Case cases[] = {
        {91, EShaderKind::Compute, "ShaderPrograms: Slot 91 of the shader library has no shader."},
        {103, EShaderKind::Compute, "ShaderPrograms: Slot 103 is not a slot of the shader library."},
        {0xFFFFFFFFu, EShaderKind::Compute, "ShaderPrograms: Slot 4294967295 is not a slot of the shader library."},
        {0, EShaderKind::Vertex, "ShaderPrograms: Slot 0 holds a compute shader where a vertex shader is needed."},
        {0, EShaderKind::ClosestHit,
         "ShaderPrograms: Slot 0 holds a compute shader where a closest hit shader is needed."},
    };
    for (const Case& c : cases) {
        mCapture.logger().clear();
        EXPECT_EQ(shader_program(c.slot, c.kind), nullptr) << c.slot;
        EXPECT_EQ(reported().size(), 1u) << c.slot;
        EXPECT_EQ(mCapture.logger().count(kTag, c.line), 1u) << c.line;
    }

    // The pipeline helpers create nothing and report each slot that fails.
    mCapture.logger().clear();
    // These calls log six lines in all: one for compute slot 91, two for the graphics program's
    // slots 0 and 91, three for the ray tracing slots. Each helper reports every failing slot
    // rather than stopping at the first.
    EXPECT_EQ(create_compute_program(mDevice, 91), nullptr);
    EXPECT_EQ(create_graphics_program(mDevice, GraphicsPipelineDescriptor{}, 0, 91), nullptr);
    EXPECT_EQ(create_ray_tracing_program(mDevice, 89, 90, 91), nullptr);  // free slots
    const auto lines = mCapture.logger().lines_with(LogLevel::Error, kTag);
    ASSERT_EQ(lines.size(), 6u);
    // The graphics helper's line for slot 0 follows the compute helper's single line.
    EXPECT_EQ(lines[1].text, "ShaderPrograms: Slot 0 holds a compute shader where a vertex shader is needed.");
    EXPECT_EQ(reported().size(), 6u) << "nothing reached the graphics layer";
}

TEST_F(ShaderProgramsTest, ASlotNamingAShaderTheLibraryDoesNotHoldIsMissing) {
    create_empty_shader_library();
    ShaderLibrary* library = Singleton<ShaderLibrary>::get();
    // The empty library holds no shader with this id, which reads the same as an empty slot.
    ASSERT_TRUE(library->set_slot(5, 0x1234567890ull));
    EXPECT_EQ(shader_program(5, EShaderKind::Compute), nullptr);
    EXPECT_EQ(mCapture.logger().count(kTag, "ShaderPrograms: Slot 5 of the shader library has no shader."), 1u);
    EXPECT_EQ(reported().size(), 1u);
}

TEST(ShaderProgramsWithoutLibrary, AreReportedOnce) {
    ScopedLogCapture capture;
    ASSERT_FALSE(Singleton<ShaderLibrary>::exists());
    // With no library singleton, the lookup returns null and logs just one line, which names the
    // slot.
    EXPECT_EQ(shader_program(0, EShaderKind::Compute), nullptr);
    EXPECT_EQ(capture.logger().count(kTag, "ShaderPrograms: No shader library for slot 0."), 1u);
    EXPECT_EQ(capture.logger().lines().size(), 1u);
}

TEST(ShaderProgramsGivenLibrary, LooksInThatLibrary) {
    ScopedLogCapture capture;
    ShaderLibrary library(memory_globals::default_allocator());
    library.set_root_path(assets_dir().c_str());
    library.load();
    // The overload that takes a library looks only there: it creates no singleton and logs
    // nothing.
    EXPECT_NE(shader_program(&library, 0, EShaderKind::Compute), nullptr);
    EXPECT_FALSE(Singleton<ShaderLibrary>::exists());
    EXPECT_TRUE(capture.logger().lines().empty());
}

TEST(ShaderKindNames, ByCode) {
    EXPECT_STREQ(shader_kind_name(u32(EShaderKind::Vertex)), "vertex");
    EXPECT_STREQ(shader_kind_name(u32(EShaderKind::RayGeneration)), "ray generation");
    // A code that names no kind gives "unknown".
    EXPECT_STREQ(shader_kind_name(99), "unknown");
}

}  // namespace
