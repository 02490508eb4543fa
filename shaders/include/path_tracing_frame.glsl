// The frame constants and camera of the path tracers' small programs (tile
// classification and refinement), without the scene.
#ifndef KIV_PATH_TRACING_FRAME_GLSL
#define KIV_PATH_TRACING_FRAME_GLSL
#define PT_FRAME_ONLY
#include "path_tracing.glsl"
#endif
