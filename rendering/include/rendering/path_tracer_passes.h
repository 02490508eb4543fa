#pragma once
// The two passes that shade the scene by tracing rays against its top-level
// acceleration structure.
//
// FastPathTracerPass (real time) shades the visibility and G-buffer targets of
// the visibility pass in two halves: record_indirect traces the indirect light
// over 8 x 8 pixel tiles in up to four indirect dispatches, listing and then
// refining the tiles that still need samples on the GPU; record_direct adds
// the direct light of the scene's lights over the whole image. The frame
// renderer may denoise the colour target between the two.
//
// ReferencePathTracerPass (offline) traces whole paths from the camera in one
// ray-tracing dispatch, writing colour, G-buffer 0, coverage and a float depth
// that a full-screen draw then copies into the depth target.
//
// Both shade with the forward pass's material model (the surface code and
// the BRDF are shared: shaders/include/surface_material.glsl, brdf.glsl),
// sample the scene's lights and, with the environment's importance-sampling
// table ("_EnvMapCDFBuffer", which the reference tracer binds too), the sky.
// The direct half binds the FGD table and the bindless textures beside its
// G-buffers: the BRDF's multiple-scattering term reads the table, and shadow
// rays pass texels that alpha clipping removes.
//
// Both are stateless between calls: they own their programs only; every
// target comes from the caller or the transient pool. Programs come from the
// shader library by slot (rendering/shader_programs.h).
//
// What the programs read from the visibility pass's targets (the encoding is
// in shaders/include/path_tracing.glsl): visibility = GpuInstance index x 64 +
// triangle slot, 0xFFFFFFFF for nothing; G-buffer 0 = {octahedral normal as
// two snorm16, albedo RGBA8}; G-buffer 1 = RGBA8 {roughness, metalness,
// occlusion, front face}.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"

class RenderingScene;
class RenderResources;
class TransientPool;

// How the indirect half splits a pixel's samples over its iterations.
struct PathTracerIterationPlan {
    u32 iterations;           // 1 to 4
    u32 samplesPerIteration;  // at least 1
};
// Samples per pixel from the camera's word: the low 16 bits are the count (the
// frame index lies above them); 0 is taken as 1.
u32 path_tracer_samples_per_pixel(u32 cameraSamplesWord);
// iterations = samples clamped to 1..4; samples per iteration =
// max(1, ceil(samples / iterations)).
PathTracerIterationPlan path_tracer_iteration_plan(u32 samplesPerPixel);

// The 64-byte push-constant block of the indirect iterations (first 24 bytes).
struct FastPathTracerIterationConstants {
    u32 iteration;
    u32 readListFirst;   // first entry of the tile list read in this iteration
    u32 tilesX;
    u32 samplesPerIteration;
    u32 writeListFirst;  // first entry of the list written for the next one
    u32 sampleCount;     // 1, 2, 4 or 8
    u32 reserved[10];
};
static_assert(sizeof(FastPathTracerIterationConstants) == 64);

struct FastPathTracerInputs {
    TransientPool* pool = nullptr;
    RenderingScene* scene = nullptr;
    RenderResources* resources = nullptr;
    CommandBuffer* cmd = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32 samplesPerPixel = 1;
    u8 sampleCountCode = 0;  // 0 single-sampled inputs; 1, 2, 3 for 2, 4, 8 samples
    RenderTexture* visibility = nullptr;  // visibility pass target 0
    RenderTexture* gbuffer0 = nullptr;    // target 1
    RenderTexture* gbuffer1 = nullptr;    // target 2
    RenderTexture* depth = nullptr;       // single-sampled depth
    RenderTexture* coverage = nullptr;    // null when single-sampled
    RenderTexture* color = nullptr;       // packed 11/11/10 float, storage
};

class FastPathTracerPass {
public:
    static constexpr u32 kProgramCount = 10;  // slots 46 to 55, in slot order
    static constexpr u32 kTileSize = 8;
    static constexpr u32 kMaxIterations = 4;
    static constexpr u32 kArgumentBytes = 48;  // four dispatch records of 3 u32
    static constexpr u32 kArgumentRecordBytes = 12;
    // Program positions in mPrograms.
    static constexpr u32 kDirect = 0;
    static constexpr u32 kDirectMS = 1;
    static constexpr u32 kIndirectLights = 2;
    static constexpr u32 kIndirectNoLights = 3;
    static constexpr u32 kIndirectLightsMS = 4;
    static constexpr u32 kIndirectNoLightsMS = 5;
    static constexpr u32 kClearArguments = 6;
    static constexpr u32 kClassify = 7;
    static constexpr u32 kClassifyMS = 8;
    static constexpr u32 kRefine = 9;

    explicit FastPathTracerPass(Allocator* allocator) : mAllocator(allocator) {}
    // Destroys nothing: only release does.
    ~FastPathTracerPass() = default;
    FastPathTracerPass(const FastPathTracerPass&) = delete;
    FastPathTracerPass& operator=(const FastPathTracerPass&) = delete;

    // Stores the device and creates programs 46 to 55 (a missing one is
    // reported by the shader programs and stays null); true.
    bool init(Device* device);
    void reload();
    void release();

    void record_indirect(const FastPathTracerInputs& in);
    void record_direct(const FastPathTracerInputs& in);

    // The indirect program for these inputs (position in mPrograms).
    static u32 indirect_program(u8 sampleCountCode, u32 lightCount);

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ComputeShader* mPrograms[kProgramCount] = {};

private:
    void create_programs();
    void bind_scene(ComputeShader* program, const FastPathTracerInputs& in, bool withLights);
};

struct ReferencePathTracerInputs {
    RenderingScene* scene = nullptr;
    RenderResources* resources = nullptr;
    TransientPool* pool = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32 samplesPerPixel = 1;
    CommandBuffer* cmd = nullptr;
    RenderTexture* color = nullptr;     // packed 11/11/10 float, storage
    RenderTexture* gbuffer0 = nullptr;  // RG32 uint, storage
    RenderTexture* depth = nullptr;     // D32 float
    RenderTexture* coverage = nullptr;  // RG8 unorm, storage
};

class ReferencePathTracerPass {
public:
    explicit ReferencePathTracerPass(Allocator* allocator) : mAllocator(allocator) {}
    ~ReferencePathTracerPass() = default;
    ReferencePathTracerPass(const ReferencePathTracerPass&) = delete;
    ReferencePathTracerPass& operator=(const ReferencePathTracerPass&) = delete;

    // Stores the device and creates the ray-tracing pipeline (56, 57, 58) and
    // the depth-copy pipeline (100, 102); true.
    bool init(Device* device);
    void reload();
    void release();

    void record(const ReferencePathTracerInputs& in);

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    RTPipeline* mTracer = nullptr;
    GraphicsPipeline* mDepthCopy = nullptr;

private:
    void create_programs();
};
