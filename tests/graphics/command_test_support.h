#pragma once
// Fixture of the command-recording tests: a device on the validation layer
// with synchronisation validation, the tests' shader library, one command
// buffer on graphics queue 0, and resources that are destroyed with the test.
#include <cstring>
#include <functional>
#include <vector>

#include "graphics/shader_library.h"
#include "test_support.h"

// Slots of the tests' shader library (tests/graphics/command_shaders/manifest.txt).
enum CommandShader : u32 {
    kFillShader = 0,
    kIndirectArgsShader = 1,
    kPositionsVertexShader = 2,
    kFlatColorShader = 3,
    kRayQueryShader = 4,
    kProbeRayGenShader = 5,
    kProbeMissShader = 6,
    kProbeHitShader = 7,
    kImageWriteShader = 8,
    kImageReadShader = 9,
    kBindlessSumShader = 10,
    kTwoTargetsShader = 11,
    kFullscreenTriangleShader = 12,
    kSampleRowShader = 13,
    kConstantWordsShader = 14,
};

class CommandTest : public VulkanDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Whether the device traces rays (acceleration structures, ray queries and
    // pipelines); the ray-tracing tests skip themselves without.
    bool ray_tracing() const;

    const ShaderRecord* shader(u32 slot) const;

    // Resources destroyed at the end of the test, in reverse order.
    GraphicsBuffer* buffer(u64 size, EGraphicsBufferType type, u32 flags = 0, const char* name = "test buffer");
    Texture* texture(ETextureDimension dimension, u32 width, u32 height, u32 depth, u32 mips, ETextureFormat format,
                     u8 unorderedAccess = 0);
    RenderTexture* render_texture(u32 width, u32 height, ETextureFormat format, ESampleCount samples = ESampleCount::One,
                                  ETextureDimension dimension = ETextureDimension::Tex2D, u32 depth = 1,
                                  u32 mips = 1, u8 unorderedAccess = 0);
    ConstantBuffer* constant_buffer(u32 size);
    ComputeShader* compute(u32 slot);
    GraphicsPipeline* graphics(const GraphicsPipelineDescriptor& descriptor, u32 vertexSlot, u32 fragmentSlot);
    RTPipeline* ray_tracing_pipeline(u32 rayGen, u32 miss, u32 hit);
    void on_teardown(std::function<void()> destroy) { mCleanup.push_back(std::move(destroy)); }

    // An Upload buffer holding `bytes`.
    GraphicsBuffer* upload(const void* data, u64 bytes, u32 flags = 0);
    template <class T>
    GraphicsBuffer* upload(const std::vector<T>& values, u32 flags = 0) {
        return upload(values.data(), values.size() * sizeof(T), flags);
    }
    // Copies the whole of a host-visible buffer out.
    template <class T>
    std::vector<T> read(GraphicsBuffer* buffer, u64 count) {
        std::vector<T> out(count);
        void* mapped = gfx::graphics_buffer_map(buffer);
        if (mapped) std::memcpy(out.data(), mapped, count * sizeof(T));
        gfx::graphics_buffer_unmap(buffer);
        return out;
    }

    // Begins a recording of the fixture's command buffer.
    void begin() { gfx::cmdb_reset(mCmd); }
    // Closes, submits and waits for the recording.
    void submit_and_wait();

    // Messages of the validation layer so far, warnings included (the
    // synchronisation checks report hazards as errors).
    std::vector<LoggedLine> validation_messages();

    ShaderLibrary* mLibrary = nullptr;
    CommandBuffer* mCmd = nullptr;
    CommandQueue* mQueue = nullptr;

private:
    std::vector<std::function<void()>> mCleanup;
};

// RGBA8 texel packed as it sits in memory (R in the low byte).
constexpr u32 rgba8(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }
