// Dithering of colour written into targets of limited precision, so that
// smooth gradients leave no bands: the value moves by blue noise of one step
// of the target (-0.5 to 0.5 of a step) before the target rounds it, so a
// value between two levels lands on either with the right frequency and the
// mean over a region keeps the gradient. A value on a level stays on it (the
// target rounds to the nearest level), so a flat colour stays within one step.
// The noise comes from the pixel's 1-sample key of the blue-noise tables: the
// same pixel always gets the same noise, and identical frames stay identical.
//
// The includer includes ldbn.glsl first (bound with the 1-sample key table).
#ifndef KIV_DITHER_GLSL
#define KIV_DITHER_GLSL

// Blue noise in [-0.5, 0.5) for a pixel; each dimension pair is its own
// pattern, so that dithers stacked in one frame do not line up.
float dither_noise(uvec2 pixel, uint dimension) { return ldbn_sample(pixel, 0u, dimension) - 0.5; }

// One step of a float with `mantissaBits` bits of mantissa at value v.
float dither_float_step(float v, float mantissaBits)
{
    return v > 0.0 ? exp2(floor(log2(v)) - mantissaBits) : 0.0;
}

// For an R11G11B10 float target (6, 6 and 5 mantissa bits). Negative or
// non-finite values are left to the caller.
vec3 dither_r11g11b10(vec3 c, float noise)
{
    return c + noise * vec3(dither_float_step(c.r, 6.0), dither_float_step(c.g, 6.0), dither_float_step(c.b, 5.0));
}

float dither_linear_to_srgb(float c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055; }
float dither_srgb_to_linear(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }

// For an 8-bit unorm target: colour in [0, 1].
vec3 dither_unorm8(vec3 c, float noise) { return clamp(clamp(c, 0.0, 1.0) + noise / 255.0, 0.0, 1.0); }

// For an 8-bit sRGB target, which encodes the linear colour written: the
// step is one of the encoding.
vec3 dither_srgb8(vec3 c, float noise)
{
    c = clamp(c, 0.0, 1.0);
    vec3 s = vec3(dither_linear_to_srgb(c.r), dither_linear_to_srgb(c.g), dither_linear_to_srgb(c.b));
    s = clamp(s + noise / 255.0, 0.0, 1.0);
    return vec3(dither_srgb_to_linear(s.r), dither_srgb_to_linear(s.g), dither_srgb_to_linear(s.b));
}

#endif
