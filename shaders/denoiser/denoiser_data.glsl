// The denoiser's data buffer (rendering/denoiser.h): four images of three half
// floats per pixel, rows packed back to back, one image after the other, for
// the frame's width w and height h:
//   image 0  noisy colour     bytes [0, 6wh)
//   image 1  albedo           bytes [6wh, 12wh)
//   image 2  normal           bytes [12wh, 18wh)
//   image 3  denoised output  bytes [18wh, 24wh)
// The shaders address it in 32-bit words holding two half floats each, the
// first in bits 0-15. Half h of the buffer (h = 3 x (image x wh + pixel) +
// channel) lies in word h / 2. As 6wh need not be a multiple of 4, an image
// may begin in the middle of a word.
//
// A buffer larger than one storage binding reaches is converted in windows of
// words, one dispatch each: the binding starts at the window's first word,
// and the dispatch's invocations stand for the rows from firstRow on.
#ifndef KIV_DENOISER_DATA_GLSL
#define KIV_DENOISER_DATA_GLSL

layout(set = 0, binding = 0) uniform block_ConvertCB
{
    uint width;
    uint height;
    float inverseWidth;
    float inverseHeight;
} _ConvertCB;

layout(push_constant) uniform DenoiserWindow
{
    uint firstRow;   // the frame's row of the dispatch's first invocations
    uint firstWord;  // the buffer's word at word 0 of the binding
    uint words;      // the words of the window (the binding may reach one more, read only)
} _Window;

uint denoiser_pixel_count() { return _ConvertCB.width * _ConvertCB.height; }

// The first half of an image's pixel.
uint denoiser_half_index(uint image, uint pixel) { return 3u * (image * denoiser_pixel_count() + pixel); }

#endif
