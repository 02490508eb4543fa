// The light a scene light (scene_lights.glsl) sends to a point, shared by the
// forward shading and the path tracers:
//   directional  parallel light of the record's radiance from its direction
//   point, spot  radiance / distance^2, faded to zero at the range by
//                (1 - (d / range)^4)^2 when the range is positive; a spot
//                light fades between its outer and inner cone half-angles
//                (a hard edge when inner is not inside outer)
// Area lights are not supported (the scene reports them) and unknown types
// give no light.
#ifndef KIV_PUNCTUAL_LIGHTS_GLSL
#define KIV_PUNCTUAL_LIGHTS_GLSL

const float kPunctualLightFar = 1.0e30;

// False when the light sends nothing to the point; otherwise L (unit, towards
// the light), the distance to it (kPunctualLightFar for directional lights)
// and the radiance arriving.
bool punctual_light_at(GpuLight light, vec3 position, out vec3 L, out float distance, out vec3 radiance)
{
    uint type = light_type(light);
    L = vec3(0.0, 1.0, 0.0);
    distance = kPunctualLightFar;
    radiance = light_radiance(light);
    if (type > KIV_LIGHT_SPOT)
        return false;
    if (type == KIV_LIGHT_DIRECTIONAL) {
        vec3 d = light_direction(light);
        if (!(dot(d, d) > 0.0))
            return false;  // no direction: no light
        L = normalize(d);
    } else {
        vec3 toLight = light_position(light) - position;
        distance = length(toLight);
        if (!(distance > 0.0))
            return false;
        L = toLight / distance;
        radiance /= distance * distance;
        if (light.range > 0.0) {
            float r = distance / light.range;
            float window = clamp(1.0 - r * r * r * r, 0.0, 1.0);
            radiance *= window * window;
        }
        if (type == KIV_LIGHT_SPOT) {
            float cosOuter = cos(light.outerAngle);
            float cosInner = cos(min(light.innerAngle, light.outerAngle));
            vec3 axis = light_direction(light);
            float cone = dot(-L, dot(axis, axis) > 0.0 ? normalize(axis) : vec3(0.0));
            radiance *= cosInner > cosOuter ? smoothstep(cosOuter, cosInner, cone) : step(cosOuter, cone);
        }
    }
    return any(greaterThan(radiance, vec3(0.0)));
}

#endif
