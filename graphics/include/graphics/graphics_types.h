#pragma once
// The opaque records of the graphics layer and the small value types that cross
// the graphics function table. Records are created and used only through the
// table's operations; callers never look inside.
#include "core/types.h"

struct Device;
struct Window;
struct CommandQueue;
struct CommandBuffer;
struct SwapChain;
struct GraphicsBuffer;
struct ConstantBuffer;
struct Texture;
using RenderTexture = Texture;  // render textures share the texture record
struct Sampler;
struct ComputeShader;
struct GraphicsPipeline;
struct RTPipeline;
struct BLAS;
struct TLAS;
struct Query;
struct ImGuiBackend;
struct VideoEncoder;
struct ShaderRecord;  // a compiled shader of the shader library

// Handle of a buffer's memory exported for another API (CUDA, the denoiser): an
// opaque POSIX file descriptor that the importer takes over. kInvalidSharedHandle
// when there is none.
using SharedHandle = i32;
constexpr SharedHandle kInvalidSharedHandle = -1;

// Two integers of a window position or size, in screen coordinates.
struct WindowCoords {
    i32 x = 0;
    i32 y = 0;
};
