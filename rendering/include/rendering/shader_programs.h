#pragma once
// The renderer's GPU programs, taken from the shader library by slot.
//
// Every program is an entry of the shader library file ("/kiv_sl.slbin" in the
// resources directory, built from shaders/manifest.txt). The slot numbers below
// are fixed: the code that uses a slot and the manifest line that fills it
// must agree. The helpers look a slot up in the process-wide library
// (Singleton<ShaderLibrary>), check that it holds a shader of the kind the
// caller needs and create the pipeline; a slot without a shader, a shader of
// another kind or a missing library is reported with one line under
// "ShaderPrograms" and gives null.
#include "core/types.h"
#include "graphics/graphics_types.h"
#include "graphics/pipeline_descriptor.h"
#include "graphics/shader_library.h"

// Slot numbers of the library (0 to 102). Slots 1 to 7 belong to the asset
// system's texture processor; 89 to 91 are free.
namespace shader_slot {
constexpr u32 kPreIntegratedFGD = 0;            // compute: fills the "FGD" table
constexpr u32 kPreIntegratedFGDAnisotropic = 8; // compute: fills the "FGD anisotropic" table
constexpr u32 kConnectivityArrange = 9;         // compute: sorts each vertex's faces, hands out overflow ranges
constexpr u32 kConnectivityClear = 10;          // compute
constexpr u32 kConnectivityBuild = 11;          // compute
constexpr u32 kDeformationArgumentClear = 12;   // compute
constexpr u32 kDeformationSchedule = 13;        // compute
constexpr u32 kDeformationTriangles = 14;       // compute
constexpr u32 kDeformationVertices = 15;        // compute
constexpr u32 kDrawData = 35;                   // compute: the camera and entity records into "_DrawDataTexture"
constexpr u32 kInteropRigidPoses = 16;          // compute
constexpr u32 kInteropDeformableVertices = 17;  // compute
constexpr u32 kInteropDeformableTriangles = 18; // compute
constexpr u32 kInteropCameraPoses = 19;         // compute
constexpr u32 kSkyVertex = 20;
constexpr u32 kSkyFragment = 21;
constexpr u32 kBatchClear = 22;      // compute
constexpr u32 kBatchCount = 23;      // compute
constexpr u32 kBatchArguments = 24;  // compute
constexpr u32 kBatchScatter = 25;    // compute
constexpr u32 kForwardFirst = 26;    // four vertex/fragment pairs, 26 to 33
constexpr u32 kForwardResolve = 34;  // compute
constexpr u32 kVisibilityFirst = 37; // four vertex/fragment pairs, 37 to 44
constexpr u32 kGBufferResolve = 45;  // compute
constexpr u32 kDepthResolveVertex = 36;    // the full-screen triangle
constexpr u32 kDepthResolveFragment = 101; // a multisampled depth to its farthest sample
constexpr u32 kFastPathTracerFirst = 46;  // compute, 46 to 55
constexpr u32 kReferencePathTracerRayGen = 56;
constexpr u32 kReferencePathTracerMiss = 57;
constexpr u32 kReferencePathTracerClosestHit = 58;
constexpr u32 kRadixSortFirst = 59;  // compute, 59 to 62
constexpr u32 kRadixSortOneGroup = 95;  // compute: a short list sorted in one work group
constexpr u32 kSplatFirst = 63;      // compute, 63 to 66
constexpr u32 kSplatQuadVertex = 67;
constexpr u32 kSplatQuadFragment = 68;
constexpr u32 kVoxelLightFieldTrace = 69;  // compute
constexpr u32 kCompositeFirst = 70;        // compute, 70 and 71
constexpr u32 kLightFieldOverSamples = 94;  // fragment, with vertex 74
constexpr u32 kDenoiserPack = 72;          // compute
constexpr u32 kDenoiserUnpack = 73;        // compute
constexpr u32 kPostProcessFirst = 74;      // five vertex/fragment pairs, 74 to 83
constexpr u32 kDebugVertex = 84;
constexpr u32 kDebugFragment = 85;
constexpr u32 kTransparentOrder = 86;     // compute: the transparent instances' sort keys
constexpr u32 kForwardTransparentVertex = 87;
constexpr u32 kForwardTransparentFragment = 88;
constexpr u32 kForwardTransparentDepthFragment = 92;  // with vertex 87
constexpr u32 kTransparentCentres = 93;  // compute: the centres of dynamic meshes' transparent runs
constexpr u32 kTransparentExpand = 96;   // compute: the transparent instances in the order of their runs
constexpr u32 kPackColor = 97;   // compute: a colour target into 8-bit RGB
constexpr u32 kPickByRay = 98;   // compute
constexpr u32 kPickByPixel = 99; // compute
constexpr u32 kReferenceDepthCopyVertex = 100;
constexpr u32 kReferenceDepthCopyFragment = 102;
}  // namespace shader_slot

// "vertex", "fragment", "ray generation", "miss", "compute", "closest hit";
// "unknown" for any other code.
const char* shader_kind_name(u32 kind);

// The record of a slot of the process-wide library when it holds a shader of
// this kind; null (one line) otherwise.
const ShaderRecord* shader_program(u32 slot, EShaderKind kind);
// The same against a given library (null: the process-wide one).
const ShaderRecord* shader_program(const ShaderLibrary* library, u32 slot, EShaderKind kind);

// Pipelines from slots; null (reported) when a slot does not hold a shader of
// the needed kind or the graphics layer refuses the pipeline.
ComputeShader* create_compute_program(Device* device, u32 slot);
GraphicsPipeline* create_graphics_program(Device* device, const GraphicsPipelineDescriptor& descriptor,
                                          u32 vertexSlot, u32 fragmentSlot);
RTPipeline* create_ray_tracing_program(Device* device, u32 rayGenSlot, u32 missSlot, u32 closestHitSlot);
