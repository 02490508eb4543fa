#pragma once
// BridgeUpdateData: the per-frame payload. The pointers are CUDA device addresses
// of tightly packed arrays on the start-up device; they belong to the caller and
// the record carries them only as integers.
#include "core/types.h"

struct BridgeUpdateData {
    u32 numCameras = 0;                 // cameras in the two camera arrays
    u64 camPosPtr = 0;                  // float3 (3 x f32) per camera
    u64 camRotPtr = 0;                  // quaternion (x, y, z, w as 4 x f32) per camera
    u32 numRigidGeom = 0;               // rigid transforms in the two rigid arrays
    u64 rigidGeomPosPtr = 0;            // float3 per rigid slot
    u64 rigidGeomRotPtr = 0;            // quaternion per rigid slot
    u64 deformVertexPosPtr = 0;         // float3 per deformable vertex
    u64 deformVertexUVsPtr = 0;         // float2 (2 x f32) per deformable vertex
    u64 deformTriangleIndicesPtr = 0;   // uint3 (3 x u32) per deformable triangle
    u32 numDeformVertices = 0;          // vertices in the packed vertex arrays
    u32 numDeformTriangles = 0;         // triangles in the packed index array
    u32 numDeformObjects = 0;           // deformable objects packed in the arrays
};
