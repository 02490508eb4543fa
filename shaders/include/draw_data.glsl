// "_DrawDataTexture": the records the meshlet vertex shader reads for every
// vertex, copied for each camera into an RGBA32 unsigned-integer texture
// (ForwardPass::record_draw_data). On the CPU rasteriser a vertex reads them
// faster by texel fetches than from the storage buffers (a quarter less time
// in the forward pass of a vertex-bound frame); the bits are the buffers' own.
//
// Texel t lies at (t % kDrawDataWidth, t / kDrawDataWidth):
//   texels 0-23    the frame's camera record (GpuCamera, 384 bytes,
//                  "_CameraBuffer" at "_GlobalCB" camera slot)
//   texels 24 on   the entity records ("_EntityBuffer", 176 bytes = 11
//                  texels each, in entity order)
#ifndef KIV_DRAW_DATA_GLSL
#define KIV_DRAW_DATA_GLSL

const uint kDrawDataWidth = 4096u;
const uint kDrawDataWidthShift = 12u;
const uint kDrawDataCameraTexels = 24u;
const uint kDrawDataEntityTexels = 11u;
// Texels of the camera record: the view-projection matrix (four columns) and
// the position (xyz).
const uint kDrawDataViewProjection = 8u;
const uint kDrawDataPosition = 17u;
// Texels of an entity record: objectToWorld (four columns), worldToObject
// (four columns), then {scale, dynamic}, {vertexCount, triangleCount,
// activeTriangleCount, flags}, {meshletCount, firstInstance,
// vertexBlockCount, firstVertexBlock}.
const uint kDrawDataEntityDynamic = 8u;
const uint kDrawDataEntityCounts = 9u;
const uint kDrawDataEntityInstances = 10u;

ivec2 draw_data_texel(uint t) { return ivec2(int(t & (kDrawDataWidth - 1u)), int(t >> kDrawDataWidthShift)); }

#endif
