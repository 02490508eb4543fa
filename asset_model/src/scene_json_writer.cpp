// Scene JSON writer. Keys follow the format's order; type-dependent keys are
// written only for the record's type, material keys only for the bits set.

#include "asset_model/asset_strings.h"
#include "asset_model/scene_json.h"

#include "json_emitter.h"

#include "core/log.h"
#include "core/string_cache.h"

namespace {

// Each key is written only when its property bit is set, in a fixed order, so a material with no
// bits set still gives an empty object. The name pushed here is popped at the end, and the caller
// has already written the object's key.
template <class E>
void write_material_override(E& e, const MaterialAsset& m) {
    e.push("material_override");
    e.begin_object();
    if (m.has(EMaterialProperty::Opacity)) e.put_string("opacity_type", opacity_type_to_string(m.opacity));
    if (m.has(EMaterialProperty::Clipping)) e.put_bool("cutoff", m.clipping == EMaterialClipping::On);
    if (m.has(EMaterialProperty::Sidedness)) e.put_bool("double_sided", m.sidedness == EMaterialSidedness::Double);
    if (m.has(EMaterialProperty::NormalMode)) e.put_string("normal_mode", normal_mode_to_string(m.normalMode));
    // The four-component albedo is split into two keys. For example, (0.8, 0.2, 0.1, 0.5) becomes
    // albedo_color [0.8, 0.2, 0.1] and opacity 0.5.
    if (m.has(EMaterialProperty::AlbedoColor)) {
        e.put_float3("albedo_color", float3(m.albedoColor.x, m.albedoColor.y, m.albedoColor.z));
        e.put_float("opacity", m.albedoColor.w);
    }
    if (m.has(EMaterialProperty::Emission)) e.put_float3("emission", m.emission);
    if (m.has(EMaterialProperty::PerceptualRoughness)) e.put_float("perceptual_roughness", m.perceptualRoughness);
    if (m.has(EMaterialProperty::Metalness)) e.put_float("metalness", m.metalness);
    if (m.has(EMaterialProperty::CutOffValue)) e.put_float("cutoff_value", m.cutOff);
    if (m.has(EMaterialProperty::Anisotropy)) e.put_float("anisotropy", m.anisotropy);
    if (m.has(EMaterialProperty::UVScale)) e.put_float2("uv_scale", m.uvScale);
    // Texture and sampler fields are string cache ids, so each one is turned back into its text
    // before it is written.
    if (m.has(EMaterialProperty::AlbedoTexture)) e.put_string("albedo_texture", string_cache_lookup(m.albedoTexture));
    if (m.has(EMaterialProperty::NormalTexture)) e.put_string("normal_texture", string_cache_lookup(m.normalTexture));
    if (m.has(EMaterialProperty::ArmTexture)) e.put_string("arm_texture", string_cache_lookup(m.armTexture));
    if (m.has(EMaterialProperty::EmissionTexture))
        e.put_string("emission_texture", string_cache_lookup(m.emissionTexture));
    if (m.has(EMaterialProperty::Sampler)) e.put_string("sampler", string_cache_lookup(m.sampler));
    e.end_object();
    e.pop();
}

template <class E>
void write_instances(E& e, const SceneAsset& scene) {
    // Every writer checks record() before starting and before each element, and returns at once on
    // false. That return leaves the open arrays and objects unclosed, and write_scene then also
    // skips closing the top object.
    if (!e.record()) return;
    e.key("instance_array");
    e.begin_array();
    for (u32 i = 0; i < scene.instanceArray.mSize; ++i) {
        const InstanceAsset& inst = scene.instanceArray.mData[i];
        if (!e.record()) return;
        // Each element is bracketed by push and pop with its array name and index. The pair must
        // stay balanced on the normal path for the element path read later by failure_path().
        e.push("instance_array", i);
        e.begin_object();
        e.put_uint64("uuid", inst.uuid);
        e.put_string("name", string_cache_lookup(inst.name));
        e.put_float3("position", inst.position);
        e.put_quaternion("rotation", inst.rotation);
        e.put_float3("scale", inst.scale);
        e.put_bool("smooth", inst.smooth);
        e.put_bool("convert_axis", inst.convertAxis);
        e.put_string("instance_type", instance_type_to_string(inst.type));
        // The switch has no default, so an instance type outside these four writes no
        // type-specific key.
        switch (inst.type) {
            case EInstanceType::Primitive:
                e.put_string("primitive_type", primitive_type_to_string(inst.data.primitive.type));
                break;
            case EInstanceType::DynamicMesh:
                e.put_uint("num_vertices", inst.data.dynamicMesh.numVertices);
                e.put_uint("num_triangles", inst.data.dynamicMesh.numTriangles);
                // The key is written only when the flag is true, so a false value is left out
                // rather than written.
                if (inst.data.dynamicMesh.dynamicConnectivity) e.put_bool("dynamic_connectivity", true);
                break;
            case EInstanceType::Mesh:
                e.put_string("uri", string_cache_lookup(inst.data.mesh.uri));
                break;
            case EInstanceType::SubScene:
                e.put_string("uri", string_cache_lookup(inst.data.subscene.uri));
                break;
        }
        // The key goes into the instance object before write_material_override pushes its own name
        // and opens the nested object.
        e.key("material_override");
        write_material_override(e, inst.matOverride);
        e.end_object();
        e.pop();
    }
    e.end_array();
}

template <class E>
void write_cameras(E& e, const SceneAsset& scene) {
    if (!e.record()) return;
    e.key("camera_array");
    e.begin_array();
    for (u32 i = 0; i < scene.cameraArray.mSize; ++i) {
        const CameraAsset& cam = scene.cameraArray.mData[i];
        if (!e.record()) return;
        e.push("camera_array", i);
        e.begin_object();
        e.put_uint64("uuid", cam.uuid);
        e.put_float3("position", cam.position);
        e.put_quaternion("rotation", cam.rotation);
        e.put_uint2("resolution", cam.resolution);
        e.put_float("near_plane", cam.nearPlane);
        e.put_float("far_plane", cam.farPlane);
        e.put_uint("spp", cam.spp);
        e.put_bool("denoise", cam.denoise);
        e.put_string("anti_aliasing", anti_aliasing_type_to_string(cam.antiAliasing));
        // A profile id of 0 means no profile, and the camera_profile key is then left out.
        if (cam.cameraProfileURI != 0) e.put_string("camera_profile", string_cache_lookup(cam.cameraProfileURI));
        e.end_object();
        e.pop();
    }
    e.end_array();
}

template <class E>
void write_lights(E& e, const SceneAsset& scene) {
    if (!e.record()) return;
    e.key("light_array");
    e.begin_array();
    for (u32 i = 0; i < scene.lightArray.mSize; ++i) {
        const LightAsset& light = scene.lightArray.mData[i];
        if (!e.record()) return;
        e.push("light_array", i);
        e.begin_object();
        e.put_uint64("uuid", light.uuid);
        e.put_float3("color", light.color);
        e.put_float("intensity", light.intensity);
        e.put_bool("shadow", light.shadow);
        e.put_string("unit", light_units_type_to_string(light.unit));
        // When light_type_text gives null, both the type key and every type-specific key are
        // skipped. The record then holds only the common fields.
        if (const char* type = light_type_text(light.type)) {
            e.put_string("type", type);
            switch (light.type) {
                case ELightType::Directional:
                    e.put_float3("direction", light.data.directional.direction);
                    break;
                case ELightType::Point:
                    e.put_float3("position", light.data.point.position);
                    e.put_float("range", light.data.point.range);
                    break;
                case ELightType::Spot:
                    e.put_float3("position", light.data.spot.position);
                    e.put_float3("direction", light.data.spot.direction);
                    e.put_float("range", light.data.spot.range);
                    e.put_float("inner_cone_angle", light.data.spot.innerAngle);
                    e.put_float("outer_cone_angle", light.data.spot.outerAngle);
                    break;
                case ELightType::Area:
                    e.put_float3("position", light.data.area.position);
                    e.put_quaternion("rotation", light.data.area.rotation);
                    e.put_float("range", light.data.area.range);
                    break;
            }
        }
        e.end_object();
        e.pop();
    }
    e.end_array();
}

template <class E>
void write_env_maps(E& e, const SceneAsset& scene) {
    if (!e.record()) return;
    e.key("environment_map_array");
    e.begin_array();
    for (u32 i = 0; i < scene.envMapArray.mSize; ++i) {
        const EnvironmentMapAsset& env = scene.envMapArray.mData[i];
        if (!e.record()) return;
        e.push("environment_map_array", i);
        e.begin_object();
        e.put_uint64("uuid", env.uuid);
        e.put_float("rotation", env.rotation);
        e.put_float("multiplier", env.multiplier);
        e.put_float3("tint", env.tint);
        // Only Box writes the three box vectors. Every other parallax value is written as "none"
        // without them.
        if (env.parallax == EEnvMapParallax::Box) {
            e.put_string("parallax", "box");
            e.put_float3("parallax_box_extent", env.parallaxBoxExtent);
            e.put_float3("parallax_box_capture_position", env.parallaxBoxCaptureOrigin);
            e.put_float3("parallax_box_world_position", env.parallaxBoxWorldPosition);
        } else {
            e.put_string("parallax", "none");
        }
        e.put_string("texture", string_cache_lookup(env.texture));
        // The layout key is left out when env_map_layout_text gives null.
        if (const char* layout = env_map_layout_text(env.layout)) e.put_string("layout", layout);
        e.end_object();
        e.pop();
    }
    e.end_array();
}

template <class E>
void write_animations(E& e, const SceneAsset& scene) {
    if (!e.record()) return;
    e.key("animation_array");
    e.begin_array();
    for (u32 i = 0; i < scene.animationArray.mSize; ++i) {
        const AnimationAsset& anim = scene.animationArray.mData[i];
        if (!e.record()) return;
        e.push("animation_array", i);
        e.begin_object();
        e.put_uint64("uuid", anim.uuid);
        e.put_uint64("target_uuid", anim.targetUUID);
        // The type key is optional, but frame_array is always written, so an animation without
        // frames gives [].
        if (const char* type = animation_type_text(anim.type)) e.put_string("type", type);
        e.key("frame_array");
        e.begin_array();
        for (u32 f = 0; f < anim.frameArray.mSize; ++f) {
            const FrameAsset& frame = anim.frameArray.mData[f];
            // A stop inside the frame loop leaves three levels open: the frame array, the
            // animation object and the outer array.
            if (!e.record()) return;
            e.push("frame_array", f);
            e.begin_object();
            e.put_float("time_stamp", frame.timeStamp);
            e.put_float3("position", frame.transform.position);
            e.put_quaternion("rotation", frame.transform.rotation);
            e.end_object();
            e.pop();
        }
        e.end_array();
        e.end_object();
        e.pop();
    }
    e.end_array();
}

template <class E>
void write_light_fields(E& e, const SceneAsset& scene) {
    if (!e.record()) return;
    e.key("light_field_array");
    e.begin_array();
    for (u32 i = 0; i < scene.lightFieldArray.mSize; ++i) {
        const LightFieldAsset& field = scene.lightFieldArray.mData[i];
        if (!e.record()) return;
        e.push("light_field_array", i);
        e.begin_object();
        e.put_uint64("uuid", field.uuid);
        // Only these two field types write a type key. Any other value writes the record without
        // one.
        if (field.type == ELightFieldType::GaussianField || field.type == ELightFieldType::SparseGrid)
            e.put_string("type", light_field_type_to_string(field.type));
        e.put_string("uri", string_cache_lookup(field.uri));
        e.put_float3("position", field.position);
        e.put_quaternion("rotation", field.rotation);
        e.put_float3("scale", field.scale);
        e.put_float3("tint", field.tint);
        e.end_object();
        e.pop();
    }
    e.end_array();
}

template <class Writer>
void write_scene(const SceneAsset& scene, JsonEmitter<Writer>& e) {
    if (!e.record()) return;
    e.begin_object();
    // The format version is fixed at 1 for every document this writer produces.
    e.put_uint("version", 1);
    e.put_string("asset_root_path", string_cache_lookup(scene.rootFolder));
    write_instances(e, scene);
    write_cameras(e, scene);
    write_lights(e, scene);
    write_env_maps(e, scene);
    write_animations(e, scene);
    write_light_fields(e, scene);
    // The closing brace is guarded like the sections. After a stop, the text stays unfinished, and
    // write_scene_document decides whether it is kept.
    if (e.record()) e.end_object();
}

// About the length of the text: its first block is taken for as much.
size_t estimated_text_bytes(const SceneAsset& scene, bool pretty) {
    // The frame count is summed over all animations because frames are costed separately from
    // their animation.
    const u64 frames = [&] {
        u64 n = 0;
        for (const AnimationAsset& anim : scene.animationArray) n += anim.frameArray.mSize;
        return n;
    }();
    // Per-record costs are multiplied in 64 bits so that large u32 counts cannot overflow. For
    // example, 2 instances, 1 camera and one animation with 3 frames give 256 + 900 + 300 + 100 +
    // 360 = 1916 bytes.
    const u64 compact = 256 + 450ull * scene.instanceArray.mSize + 300ull * scene.cameraArray.mSize +
                        250ull * scene.lightArray.mSize + 300ull * scene.envMapArray.mSize +
                        100ull * scene.animationArray.mSize + 120ull * frames + 250ull * scene.lightFieldArray.mSize;
    // Pretty output is assumed to take twice the compact size, so the example above becomes 3832.
    return size_t(pretty ? compact * 2 : compact);
}

}  // namespace

// Returns true only when the whole text was produced and copied into out. On either failure, out
// is emptied, the report is filled and one error line is logged.
bool write_scene_document(const SceneAsset& scene, String& out, bool pretty, u64 textLimit,
                          JsonWriteFailure* why) {
    // The local report lets the rest of the function write through report even when the caller
    // passed no why. Resetting it means a successful call leaves a zeroed report.
    JsonWriteFailure local;
    JsonWriteFailure& report = why ? *why : local;
    report = JsonWriteFailure{};
    // The estimate only sizes the first block, and textLimit is passed on to the output as given.
    JsonTextOutput text(estimated_text_bytes(scene, pretty), textLimit);
    bool nonFinite = false, noMemory = false;
    // The failure path is copied into this buffer while the emitter is still alive. The emitter
    // ends with the lambda, and snprintf truncates a path longer than 159 characters.
    char failure[160] = {};
    // A generic lambda lets the pretty and compact writers share one emitter body, because their
    // writer types differ.
    auto write = [&](auto& writer) {
        JsonEmitter e(writer, text);
        write_scene(scene, e);
        // failed() is read as a non-finite number, and out_of_memory() is kept separately for the
        // check after writing.
        nonFinite = e.failed();
        noMemory = e.out_of_memory();
        if (nonFinite) std::snprintf(failure, sizeof(failure), "%s", e.failure_path());
    };
    // Both writers append into the same text buffer, and only whitespace differs between them.
    if (pretty) {
        rapidjson::PrettyWriter<JsonTextOutput::Buffer> writer(text.buffer());
        write(writer);
    } else {
        rapidjson::Writer<JsonTextOutput::Buffer> writer(text.buffer());
        write(writer);
    }
    // The non-finite case is checked first, so it is reported with its path even if memory also
    // ran out.
    if (nonFinite) {
        out.clear();
        std::snprintf(report.path, sizeof(report.path), "%s", failure);
        KIV_LOG_ERROR("SceneAsset", "write_scene_json: %s is not a finite number; the scene was not written.",
                      failure);
        return false;
    }
    // A failed copy into out is reported the same way as the emitter running out of memory, both
    // as noMemory.
    if (!noMemory && json_copy_text(text.text(), text.size(), out)) return true;
    out.clear();
    report.noMemory = true;
    // The size logged is how much text was produced before the failure.
    KIV_LOG_ERROR("SceneAsset", "write_scene_json: No memory for the scene text (%llu bytes written).",
                  static_cast<unsigned long long>(text.size()));
    return false;
}

bool write_scene_json(const SceneAsset& scene, String& out, bool pretty, JsonWriteFailure* failure) {
    // This is the same as write_scene_document with no limit on the text size.
    return write_scene_document(scene, out, pretty, kJsonTextUnlimited, failure);
}
