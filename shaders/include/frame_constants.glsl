// The 48-byte frame constant block "_GlobalCB" (GlobalConstants in
// rendering/render_resources.h), filled once per frame.
//
// The includer declares the block with KIV_DECLARE_GLOBAL_CB(set, binding);
// the fields are then read as _GlobalCB.cameraSlot and so on.
#ifndef KIV_FRAME_CONSTANTS_GLSL
#define KIV_FRAME_CONSTANTS_GLSL

struct GlobalConstants
{
    uint cameraSlot;     // index into "_CameraBuffer"; the main camera's slot
    uint lightCount;
    uint entityCount;
    uint instanceCount;  // GpuInstance records
    uint globalSetting;
    uint debugView;      // EDebugView
    int environmentMap;  // active environment map, -1 = none
    float exposure;
    uint width;
    uint height;
    float inverseWidth;
    float inverseHeight;
};

#define KIV_DECLARE_GLOBAL_CB(s, b) \
    layout(set = s, binding = b) uniform block_GlobalCB { GlobalConstants _GlobalCB; }

#endif
