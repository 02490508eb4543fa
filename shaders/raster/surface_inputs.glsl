// Where the meshlet-drawing fragment programs read the surface. With MSAA a
// fragment runs once for its pixel, at the pixel's centre, even where the
// centre lies outside the triangle (a pixel that the triangle's edge
// crosses): there the uv runs on past the triangle's, and a repeating
// sampler takes it round to the texels of the texture's far side (the
// opaque texels beyond an alpha-0 band along a quad's edge, which none of
// the pixel's covered samples sees). The programs read the uv and the vertex
// colour at the centroid of the samples the triangle covers instead, the
// centre where it covers them all and with one sample a pixel.
//
// The centroid is found from the fragment's coverage and the standard sample
// positions, and the inputs are carried there along their derivatives: the
// centroid interpolation of the inputs themselves (the `centroid` qualifier,
// interpolateAtCentroid) does not keep a constant constant under perspective
// on lavapipe (a white vertex colour read up to some 3% dark along the edges
// between a sphere's triangles).
//
// The includer includes raster/raster_common.glsl first; fragment programs
// only.
#ifndef KIV_RASTER_SURFACE_INPUTS_GLSL
#define KIV_RASTER_SURFACE_INPUTS_GLSL

// The standard sample positions of 2, 4 and 8 samples a pixel, in 1/16 of a
// pixel from its upper left corner.
const vec2 kSamplePositions2[2] = vec2[](vec2(12.0, 12.0), vec2(4.0, 4.0));
const vec2 kSamplePositions4[4] = vec2[](vec2(6.0, 2.0), vec2(14.0, 6.0), vec2(2.0, 10.0), vec2(10.0, 14.0));
const vec2 kSamplePositions8[8] = vec2[](vec2(9.0, 5.0), vec2(7.0, 11.0), vec2(13.0, 9.0), vec2(5.0, 3.0),
                                         vec2(3.0, 13.0), vec2(1.0, 7.0), vec2(11.0, 15.0), vec2(15.0, 1.0));

// The offset from the pixel's centre, in pixels (y down), of the centroid of
// the pixel's samples that the fragment covers; (0, 0) where it covers all.
vec2 raster_centroid_offset()
{
    uint n = rasterSamples.sampleCount;
    if (n != 2u && n != 4u && n != 8u)
        return vec2(0.0);
    uint all = (1u << n) - 1u;
    uint covered = uint(gl_SampleMaskIn[0]) & all;
    if (covered == all || covered == 0u)
        return vec2(0.0);
    vec2 sum = vec2(0.0);
    for (uint i = 0u; i < n; ++i) {
        if ((covered & (1u << i)) == 0u)
            continue;
        if (n == 2u)
            sum += kSamplePositions2[i];
        else if (n == 4u)
            sum += kSamplePositions4[i];
        else
            sum += kSamplePositions8[i];
    }
    return sum / (16.0 * float(bitCount(covered))) - vec2(0.5);
}

// An input at `offset` from the pixel's centre along its derivatives there;
// the value itself at the centre.
vec2 raster_input_at(vec2 v, vec2 dx, vec2 dy, vec2 offset)
{
    return offset == vec2(0.0) ? v : v + dx * offset.x + dy * offset.y;
}
vec4 raster_input_at(vec4 v, vec4 dx, vec4 dy, vec2 offset)
{
    return offset == vec2(0.0) ? v : v + dx * offset.x + dy * offset.y;
}

// At the start of main, before anything is discarded: declares `surfaceUv`
// and `surfaceColor`, the inputs `uvInput` and `colorInput` at the centroid,
// and keeps the uv and its derivatives at the centre (surfaceUvCentre,
// surfaceUvDx and surfaceUvDy of raster/raster_common.glsl), by which
// surface_texture reads the textures.
// With one sample a pixel (the same for the whole draw) they are the inputs
// themselves, and no derivative is taken.
#define RASTER_SURFACE_INPUTS(uvInput, colorInput)                                                    \
    vec2 surfaceUv = uvInput;                                                                         \
    vec4 surfaceColor = colorInput;                                                                   \
    if (rasterSamples.sampleCount > 1u) {                                                             \
        vec2 surfaceOffset = raster_centroid_offset();                                                \
        surfaceUvCentre = uvInput;                                                                    \
        surfaceUvDx = dFdx(uvInput);                                                                  \
        surfaceUvDy = dFdy(uvInput);                                                                  \
        surfaceUv = raster_input_at(uvInput, surfaceUvDx, surfaceUvDy, surfaceOffset);                \
        surfaceColor = raster_input_at(colorInput, dFdx(colorInput), dFdy(colorInput), surfaceOffset); \
    }

#endif
