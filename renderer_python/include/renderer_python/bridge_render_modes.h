#pragma once
// What the renderer draws: the render mode and, in the debug mode, the channel
// shown. Both are stored as u32 in the records that carry them.
#include "core/types.h"

enum class ERenderMode : u32 {
    Forward = 0,         // rasterized forward renderer
    FastPathTracer = 1,  // real-time biased path tracer
    RefPathTracer = 2,   // offline reference path tracer
    Debug = 3,           // one EDebugView channel
    Count = 4,           // sentinel, not a mode
};

enum class EDebugView : u32 {
    Meshlet = 0,
    Triangle = 1,
    UVChecker = 2,
    Albedo = 3,
    Alpha = 4,
    Cutoff = 5,
    GeoNormalWS = 6,
    InvGeoNormalWS = 7,
    GeoTangentWS = 8,
    NormalWS = 9,
    NormalTS = 10,
    AO = 11,
    Roughness = 12,
    Metalness = 13,
    VertexColor = 14,
    Count = 15,  // sentinel, not a view
};
