#pragma once
// VoxelLightFieldTracePass: traces the scene's voxel light field (an octree
// of cells with corner densities and spherical-harmonic colours) into the
// light-field target, one invocation per pixel in 8 x 8 groups (shader
// library slot 69), stopping at the main pass's depth. The scene's 176-byte
// properties record is copied into the pass's constant buffer every call.
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_types.h"
#include "rendering/gaussian_splatting_pass.h"
#include "rendering/scene_light_fields.h"

// What the trace reads of a scene.
struct VoxelLightFieldSource {
    bool present = false;
    VoxelLightFieldProperties properties = {};
    GraphicsBuffer* nodes = nullptr;    // "_LightFieldOctree", 8-byte nodes
    GraphicsBuffer* voxels = nullptr;   // "_VoxelLightFieldData", 104-byte voxels
    GraphicsBuffer* cameras = nullptr;  // "_CameraBuffer"
};

class VoxelLightFieldTracePass {
public:
    static constexpr u32 kGroupSize = 8;

    explicit VoxelLightFieldTracePass(Allocator* allocator) : mAllocator(allocator) {}
    ~VoxelLightFieldTracePass();
    VoxelLightFieldTracePass(const VoxelLightFieldTracePass&) = delete;
    VoxelLightFieldTracePass& operator=(const VoxelLightFieldTracePass&) = delete;

    // Creates the program and the constant buffer.
    bool init(Device* device);
    void reload();
    // Destroys the program and the constant buffer.
    void release();

    // Records the trace; false (nothing recorded) without a voxel light field.
    bool record(const LightFieldPassInputs& inputs);
    bool record(const LightFieldPassInputs& inputs, const VoxelLightFieldSource& source);

private:
    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ComputeShader* mTrace = nullptr;
    ConstantBuffer* mProperties = nullptr;
};
