// The scene's splat records in pages: one storage buffer per page of at most
// `splatsPerPage` records (0: every record in the first page). One descriptor
// reaches only the device's maxStorageBufferRange (128 MiB, 932,067 records,
// on lavapipe) while a scene draws up to 4,194,304 splats, so the records are
// split over SPLAT_PAGE_COUNT buffers bound as "_SplatDataBuffer",
// "_SplatDataBuffer1" ... "_SplatDataBuffer4". The includer defines
// SPLAT_PAGE_BINDING, the binding of the first page (the others follow it in
// set 0), after including scene_light_fields.glsl.
#ifndef KIV_SPLAT_PAGES_GLSL
#define KIV_SPLAT_PAGES_GLSL

#define SPLAT_PAGE_COUNT 5

layout(set = 0, binding = SPLAT_PAGE_BINDING + 0, std430) readonly buffer _SplatDataBuffer { GpuSplat splatPage0[]; };
layout(set = 0, binding = SPLAT_PAGE_BINDING + 1, std430) readonly buffer _SplatDataBuffer1 { GpuSplat splatPage1[]; };
layout(set = 0, binding = SPLAT_PAGE_BINDING + 2, std430) readonly buffer _SplatDataBuffer2 { GpuSplat splatPage2[]; };
layout(set = 0, binding = SPLAT_PAGE_BINDING + 3, std430) readonly buffer _SplatDataBuffer3 { GpuSplat splatPage3[]; };
layout(set = 0, binding = SPLAT_PAGE_BINDING + 4, std430) readonly buffer _SplatDataBuffer4 { GpuSplat splatPage4[]; };

// Record i of the scene.
GpuSplat load_splat(uint i, uint splatsPerPage)
{
    uint page = splatsPerPage == 0u ? 0u : min(i / splatsPerPage, uint(SPLAT_PAGE_COUNT - 1));
    uint k = i - page * splatsPerPage;
    switch (page)
    {
    case 0u: return splatPage0[k];
    case 1u: return splatPage1[k];
    case 2u: return splatPage2[k];
    case 3u: return splatPage3[k];
    default: return splatPage4[k];
    }
}

#endif
