#pragma once
// Pictures of what the rendering tests draw, for a person to look at: each
// call writes one PNG into $KIV_TEST_IMAGE_DIR (or kiv_test_images in the
// system's temporary directory), texels scaled up so that small frames can
// be seen. Failing to write is not a test failure.
#include <string>
#include <vector>

#include "core/math.h"
#include "core/types.h"

// RGBA float texels, row by row (premultiplied colour as the light-field
// target holds it: written over black), each texel a scale x scale square.
// Returns the path written, empty when nothing was.
std::string save_test_image(const std::string& name, const std::vector<float4>& texels, u32 width, u32 height,
                            u32 scale = 8);
// 8-bit RGB pixels as a frame holds them (sRGB bytes, rows tightly packed),
// each pixel a scale x scale square.
std::string save_test_image_rgb8(const std::string& name, const std::vector<u8>& rgb, u32 width, u32 height,
                                 u32 scale = 1);
