#pragma once
// The math library: half floats, scalar helpers, float2/3/4, uint2/3/4,
// quaternion, float3x3, float4x4, transforms, projections and camera math, and
// the uv layout of a triangle.

#include "core/math/half.h"
#include "core/math/scalar.h"
#include "core/math/vector_types.h"
#include "core/math/vector.h"
#include "core/math/quaternion.h"
#include "core/math/matrix.h"
#include "core/math/transform.h"
#include "core/math/camera.h"
#include "core/math/uv_layout.h"
