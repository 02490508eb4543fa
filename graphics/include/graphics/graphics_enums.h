#pragma once
// The API-neutral vocabulary of the graphics layer: device, queue, buffer,
// binding, blend, depth-stencil and sampler enumerations. Every value is fixed;
// how each becomes a Vulkan value lives with the Vulkan backend.
#include "core/types.h"

// The backend behind the graphics function table.
enum class GraphicsBackend : i32 {
    Vulkan = 1,
    None = 2,
};

enum class EGPUVendor : u32 {
    Intel = 0,   // PCI vendor 0x8086
    AMD = 1,     // 0x1002
    NVIDIA = 2,  // 0x10DE
    Other = 3,   // any other vendor; converts back to 0xFFFF
};

// First argument of create_device; the second is an EGPUVendor for ByVendor and
// an enumeration index for ByIndex.
enum class EDeviceSelection : u32 {
    Best = 0,
    ByVendor = 1,
    ByIndex = 2,
};

// Capability bits of a device (device_has_feature takes a combination).
enum class EDeviceFeature : u32 {
    RayTracing = 1,
    ExternalMemory = 2,
    DebugUtils = 4,
    VideoEncode = 8,
};
constexpr u32 operator|(EDeviceFeature a, EDeviceFeature b) { return u32(a) | u32(b); }

enum class EQueueType : u32 {
    Graphics = 0,     // the graphics and compute family
    VideoEncode = 1,  // the video-encode family
};

// What a submission or a wait on a command queue came to. Whatever the
// result, nothing of the work runs on unless the device is out of use (lost,
// or a submission refused: graphics/device_failure.h). A result dropped
// unlooked-at does not compile: a failed submission must not pass for work done.
enum class [[nodiscard]] EQueueResult : u8 {
    Success = 0,
    OutOfHostMemory = 1,
    OutOfDeviceMemory = 2,
    DeviceLost = 3,
    Failed = 4,  // any other refusal of the driver
};

// The cause of a failed result, for the caller's line ("the device was lost").
constexpr const char* queue_result_text(EQueueResult result) {
    switch (result) {
        case EQueueResult::Success: return "it succeeded";
        case EQueueResult::OutOfHostMemory: return "the driver ran out of host memory";
        case EQueueResult::OutOfDeviceMemory: return "the GPU ran out of memory";
        case EQueueResult::DeviceLost: return "the device was lost";
        case EQueueResult::Failed: break;
    }
    return "the driver refused it";
}

// Memory class of a graphics buffer; every type is also usable as a storage buffer.
enum class EGraphicsBufferType : u32 {
    Default = 0,                // device-local, transfer source and destination
    Upload = 1,                 // host-visible and coherent, transfer source
    Readback = 2,               // host-visible and coherent, transfer destination
    AccelerationStructure = 3,  // device-local storage of acceleration structures
};

// Bit set of buffer creation. Exportable and VideoBitstream exclude each other.
enum class EGraphicsBufferFlags : u32 {
    None = 0,
    Vertex = 0x01,
    Index = 0x02,
    IndirectArgs = 0x04,
    BuildInput = 0x08,
    ShaderBindingTable = 0x10,
    Exportable = 0x20,
    VideoBitstream = 0x40,
};
constexpr u32 operator|(EGraphicsBufferFlags a, EGraphicsBufferFlags b) { return u32(a) | u32(b); }

// Bit 0 tells whether the CPU may write the buffer; every constant buffer of the
// engine is Staged.
enum class EConstantBufferType : u32 {
    GpuOnly = 0,
    CpuWritable = 1,  // (2 is accepted and behaves like GpuOnly)
    Staged = 3,      // device-local buffer plus three host-visible copies
};

// Kind of a reflected shader binding.
enum class EBindingKind : u8 {
    CBuffer = 0,
    RWTexture = 1,
    SampledTexture = 2,
    StorageBuffer = 3,
    SamplerState = 4,
    RTAS = 5,
    Unbound = 6,
};

enum class EBlendFactor : u32 {
    Zero = 0,
    One = 1,
    SrcColor = 2,
    InvSrcColor = 3,
    SrcAlpha = 4,
    InvSrcAlpha = 5,
    DstAlpha = 6,
    InvDstAlpha = 7,
    DstColor = 8,
    InvDstColor = 9,
};

enum class EBlendOp : u32 {
    Add = 0,
    Subtract = 1,
    RevSubtract = 2,
    Min = 3,
    Max = 4,
};

// Depth and stencil tests.
enum class ECompareFunc : u32 {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

enum class EStencilOp : u32 {
    Keep = 0,
    Zero = 1,
    Replace = 2,
    IncrSat = 3,
    DecrSat = 4,
    Invert = 5,
    IncrWrap = 6,
    DecrWrap = 7,
};

// Only Back culls; every other value culls nothing. Front faces are counter-clockwise.
enum class ECullMode : u32 {
    None = 0,
    Back = 2,
};

enum class EPrimitiveTopology : u32 {
    Points = 0,
    Lines = 1,
    Triangles = 2,
};

// Polygon mode byte of the draw commands.
enum class EPolygonMode : u8 {
    Fill = 0,
    Line = 1,
    Point = 2,
};

enum class EFilter : u32 {
    Point = 0,
    Linear = 1,
    Anisotropic = 2,
};

enum class EAddressMode : u32 {
    Wrap = 0,
    Mirror = 1,
    Clamp = 2,
    Border = 3,
    MirrorOnce = 4,
};
