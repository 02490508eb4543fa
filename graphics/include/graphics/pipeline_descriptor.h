#pragma once
// Description of a graphics pipeline. A caller starts from a default-constructed
// descriptor (one half-float colour target, no depth or stencil test, opaque,
// back faces culled, triangles) and changes fields. The pipeline keeps a copy.
#include "core/types.h"
#include "graphics/graphics_enums.h"
#include "graphics/texture_format.h"

struct GraphicsPipelineDescriptor {
    u32 renderTargetCount = 1;  // 0 to 8 colour targets
    // ETextureFormat of each colour target; only the first renderTargetCount are read.
    u32 renderTargetFormats[8] = {u32(ETextureFormat::RGBA16_Float), 0, 0, 0, 0, 0, 0, 0};
    // Depth (and stencil) target format; read only when a depth or stencil test is on.
    u32 depthFormat = u32(ETextureFormat::D32_Float_S8_UInt);
    u8 depthTest = 0;
    u32 depthFunc = u32(ECompareFunc::Always);
    u8 depthWrite = 1;  // read only with the depth test on
    u32 reserved = 0;
    u8 stencilTest = 0;
    u32 stencilFunc = u32(ECompareFunc::Always);
    u8 stencilReadMask = 255;
    u32 stencilPassOp = u32(EStencilOp::Keep);  // stencil fail and depth fail always keep
    u8 stencilWriteMask = 255;
    u8 stencilRef = 0;
    u8 blendEnable = 0;  // one blend state for every colour target, all channels written
    u32 srcColorBlend = u32(EBlendFactor::One);
    u32 dstColorBlend = u32(EBlendFactor::Zero);
    u32 colorBlendOp = u32(EBlendOp::Add);
    u32 srcAlphaBlend = u32(EBlendFactor::One);
    u32 dstAlphaBlend = u32(EBlendFactor::Zero);
    u32 alphaBlendOp = u32(EBlendOp::Add);
    u32 cullMode = u32(ECullMode::Back);
    u32 primitiveType = u32(EPrimitiveTopology::Triangles);
};
