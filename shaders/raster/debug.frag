#version 460
// One channel of the surface ("_GlobalCB".debugView, EDebugView) as a colour
// in [0, 1]: vectors as v * 0.5 + 0.5, scalars as grey. Views outside the
// list show magenta. The pass draws without culling: the back faces of
// single-sided materials are left out here, as the other modes leave them
// out. Transparent surfaces show their channels as opaque ones do (Alpha
// shows their opacity).
#extension GL_EXT_nonuniform_qualifier : require
#include "raster/raster_common.glsl"
#include "raster/surface_inputs.glsl"
#include "raster/shading.glsl"

layout(location = 0) in vec3 inRelativePosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec3 inTangent;
layout(location = 4) in vec4 inColor;
layout(location = 5) flat in uint inInstance;
layout(location = 6) flat in uint inMirrored;

layout(location = 0) out vec4 outColor;

// A bright colour of an index (the same index gives the same colour).
vec3 index_color(uint i)
{
    i ^= i >> 16;
    i *= 0x7FEB352Du;
    i ^= i >> 15;
    i *= 0x846CA68Bu;
    i ^= i >> 16;
    return vec3(0.25) + 0.75 * unpackUnorm4x8(i).rgb;
}

vec3 encode(vec3 v) { return clamp(v * 0.5 + 0.5, 0.0, 1.0); }

void main()
{
    RASTER_SURFACE_INPUTS(inUv, inColor);
    if (!gl_FrontFacing && inInstance < uint(instances.length()) &&
        (instances[inInstance].flags & kInstanceDoubleSided) == 0u)
        discard;
    SurfaceSample s = shade_surface(inInstance, inRelativePosition, inNormal, surfaceUv, inTangent, surfaceColor,
                                    inMirrored);
    vec3 c;
    switch (_GlobalCB.debugView) {
    case 0u: c = index_color(inInstance); break;                                                   // Meshlet
    case 1u: c = index_color(inInstance * kMeshletTriangles + uint(gl_PrimitiveID)); break;        // Triangle
    case 2u: {                                                                                     // UVChecker
        ivec2 cell = ivec2(floor(surfaceUv * 8.0));
        c = ((cell.x + cell.y) & 1) == 0 ? vec3(0.9) : vec3(0.2);
        break;
    }
    case 3u: c = s.albedo.rgb; break;                                                              // Albedo
    case 4u: c = vec3(s.albedo.a); break;                                                          // Alpha
    case 5u: c = s.clipped ? vec3(0.0) : vec3(1.0); break;                                         // Cutoff
    case 6u: c = encode(s.geometricNormal); break;                                                 // GeoNormalWS
    case 7u: c = encode(-s.geometricNormal); break;                                                // InvGeoNormalWS
    case 8u: c = encode(s.tangent); break;                                                         // GeoTangentWS
    case 9u: c = encode(s.normal); break;                                                          // NormalWS
    case 10u: c = encode(s.tangentNormal); break;                                                  // NormalTS
    case 11u: c = vec3(s.occlusion); break;                                                        // AO
    case 12u: c = vec3(s.roughness); break;                                                        // Roughness
    case 13u: c = vec3(s.metalness); break;                                                        // Metalness
    case 14u: c = surfaceColor.rgb; break;                                                         // VertexColor
    default: c = vec3(1.0, 0.0, 1.0); break;
    }
    outColor = vec4(c, 1.0);
}
