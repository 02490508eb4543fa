#version 460
// The gaussian falloff of a splat's opacity over its quad; premultiplied
// colour for the front-to-back blend (source x (1 - destination alpha) +
// destination).
layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inLocal;
layout(location = 0) out vec4 outColor;

void main()
{
    float alpha = min(inColor.a * exp(-0.5 * dot(inLocal, inLocal)), 1.0);
    if (alpha < 1.0 / 255.0)
        discard;
    outColor = vec4(inColor.rgb * alpha, alpha);
}
