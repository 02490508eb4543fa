#pragma once
// Description of a sampler: the argument of create_sampler and the payload of a
// sampler asset. Callers start from the defaults.
#include "core/math/vector_types.h"
#include "core/types.h"
#include "graphics/graphics_enums.h"

struct SamplerDesc {
    u32 filter = u32(EFilter::Linear);  // magnification, minification and mip selection
    u32 addressU = u32(EAddressMode::Wrap);
    u32 addressV = u32(EAddressMode::Wrap);
    u32 addressW = u32(EAddressMode::Wrap);
    u8 maxAnisotropy = 1;  // used only with Anisotropic
    u8 minLod = 0;         // smallest mip level
    u8 maxLod = 15;        // largest mip level
    float4 borderColor = {0.0f, 0.0f, 0.0f, 1.0f};
};
