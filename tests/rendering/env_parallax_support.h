#pragma once
// What the box parallax tests of environment maps expect: the direction a
// ray is looked up in under a parallax box, computed here from the box.
#include "core/math.h"
#include "core/types.h"

// The direction the map holds the light of a ray from p along d in (world
// frame): from the capture point (the box's centre plus `captureOffset`) to
// where the ray leaves the box of `centre` and half-sizes `extent`; d itself
// for p outside the box.
float3 box_corrected(const float3& p, const float3& d, const float3& centre, const float3& extent,
                     const float3& captureOffset);
