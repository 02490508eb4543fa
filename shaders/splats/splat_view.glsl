// The 32-byte view record of a visible splat, in draw order: what the splat
// vertex shader needs to place its quad.
//   word 0-1  centre, clip-space x and y over w (y up)
//   word 2    depth (clip z over w)
//   word 3    colour red, green (halves)
//   word 4    colour blue, opacity (halves)
//   word 5    first axis of the footprint's ellipse, one standard deviation (halves, clip units)
//   word 6    second axis
//   word 7    0
#ifndef KIV_SPLAT_VIEW_GLSL
#define KIV_SPLAT_VIEW_GLSL

struct SplatView
{
    uint words[8];
};

#endif
