// Scene JSON reader. Every value is tested for its shape before it is used;
// content problems skip a member or an element (with a WARNING where the format
// asks for one) and never fail the read.

#include <cstdio>
#include <cstring>

#include "asset_model/asset_strings.h"
#include "asset_model/scene_json.h"

#include "json_reading.h"

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/scratch_scope.h"
#include "core/string_cache.h"

namespace {

constexpr const char* kImporterTag = "SceneAssetImporter";
constexpr const char* kParserTag = "SceneAssetParser:";
constexpr const char* kEnumTag = "SceneParser";

// The member `name` when it is present and an array. Absent and null members are
// ignored silently; any other value is reported with `message` and ignored.
template <size_t N>
const JsonValue* array_member(JsonMembers& root, const char (&name)[N], const char* message) {
    const JsonValue* value = root.find(name);
    if (!value || value->IsNull()) return nullptr;
    if (!value->IsArray()) {
        KIV_LOG_WARNING(kImporterTag, "%s", message);
        return nullptr;
    }
    return value;
}

// Elements of the entity arrays must be objects; others are reported and skipped.
bool element_is_object(const JsonValue& element, const char* arrayName, u32 index) {
    if (element.IsObject()) return true;
    KIV_LOG_WARNING(kImporterTag, "%s element %u was not an object.", arrayName, index);
    return false;
}

// A short text of a JSON value for a message: numbers as written (to 17
// digits), arrays one level deep, other values by their kind.
void describe_json_value(const JsonValue& value, char* out, size_t size, bool nested = false) {
    if (value.IsNumber()) {
        std::snprintf(out, size, "%.17g", value.GetDouble());
    } else if (value.IsBool()) {
        std::snprintf(out, size, "%s", value.GetBool() ? "true" : "false");
    } else if (value.IsNull()) {
        std::snprintf(out, size, "null");
    } else if (value.IsString()) {
        std::snprintf(out, size, "a string");
    } else if (value.IsObject()) {
        std::snprintf(out, size, "an object");
    } else if (nested) {
        std::snprintf(out, size, "[...]");
    } else {
        size_t used = size_t(std::snprintf(out, size, "["));
        for (u32 i = 0; i < value.Size() && used + 1 < size; ++i) {
            if (i == 4) {
                used += size_t(std::snprintf(out + used, size - used, ", ..."));
                break;
            }
            if (i) used += size_t(std::snprintf(out + used, size - used, ", "));
            if (used + 1 >= size) break;
            describe_json_value(value[i], out + used, size - used, true);
            used += std::strlen(out + used);
        }
        if (used + 1 < size) std::snprintf(out + used, size - used, "]");
    }
}

// One read of a scene document. The functions of each entity kind read its
// elements into `scene`; texts are interned through `texts`.
struct SceneReader {
    SceneAsset& scene;
    TextInterner texts;
    const char* source;  // the file, for messages (null when not known)
    bool outOfMemory = false;

    // A camera value that is present but not one the renderer can take: the
    // default stays, with one line saying so.
    void refuse_camera_value(u32 index, const char* name, const JsonValue& value, const char* kept) {
        char text[128];
        describe_json_value(value, text, sizeof(text));
        KIV_LOG_WARNING(kImporterTag, "camera_array element %u%s%s: \"%s\" cannot be %s; the default %s is kept.", index,
                        source ? " of " : "", source ? source : "", name, text, kept);
    }

    // A record array of the scene could not grow: one line, and nothing more is read.
    void no_room(const char* records) {
        if (!outOfMemory)
            KIV_LOG_ERROR("SceneAsset",
                          "parse_scene_json: No memory for the scene's %s; the scene holds what was read before.",
                          records);
        outOfMemory = true;
    }

    void read_material_override(const JsonValue& value, MaterialAsset& m) {
        JsonMembers object(value);
        m = MaterialAsset();
        JsonText text;
        if (json_read_string(object, "opacity_type", &text)) {
            m.properties |= EMaterialProperty::Opacity;
            if (text_is(text, "transparent"))
                m.opacity = EMaterialOpacity::Transparent;
            else if (text_is(text, "opaque"))
                m.opacity = EMaterialOpacity::Opaque;
        }
        bool flag;
        if (json_read_bool(object, "cutoff", &flag)) {
            m.properties |= EMaterialProperty::Clipping;
            m.clipping = flag ? EMaterialClipping::On : EMaterialClipping::Off;
        }
        if (json_read_bool(object, "double_sided", &flag)) {
            m.properties |= EMaterialProperty::Sidedness;
            m.sidedness = flag ? EMaterialSidedness::Double : EMaterialSidedness::Single;
        }
        if (json_read_string(object, "normal_mode", &text)) {
            m.properties |= EMaterialProperty::NormalMode;
            m.normalMode = text_is(text, "none")     ? ENormalMode::Off
                           : text_is(text, "mirror") ? ENormalMode::Mirror
                                                     : ENormalMode::Flip;
        }
        if (json_read_color_opacity(object, "albedo_color", "opacity", &m.albedoColor))
            m.properties |= EMaterialProperty::AlbedoColor;
        if (json_read_color3(object, "emission", &m.emission)) m.properties |= EMaterialProperty::Emission;
        if (json_read_float(object, "perceptual_roughness", &m.perceptualRoughness))
            m.properties |= EMaterialProperty::PerceptualRoughness;
        if (json_read_float(object, "metalness", &m.metalness)) m.properties |= EMaterialProperty::Metalness;
        if (json_read_float(object, "cutoff_value", &m.cutOff)) m.properties |= EMaterialProperty::CutOffValue;
        if (json_read_float(object, "anisotropy", &m.anisotropy)) {
            m.properties |= EMaterialProperty::Anisotropy;
            m.properties |= EMaterialProperty::Features;
            m.features = EMaterialFeatures::Anisotropy;
        }
        if (json_read_float2(object, "uv_scale", &m.uvScale)) m.properties |= EMaterialProperty::UVScale;
        if (texts.read(object, "albedo_texture", &m.albedoTexture)) m.properties |= EMaterialProperty::AlbedoTexture;
        if (texts.read(object, "normal_texture", &m.normalTexture)) m.properties |= EMaterialProperty::NormalTexture;
        if (texts.read(object, "arm_texture", &m.armTexture)) m.properties |= EMaterialProperty::ArmTexture;
        if (texts.read(object, "emission_texture", &m.emissionTexture))
            m.properties |= EMaterialProperty::EmissionTexture;
        if (texts.read(object, "sampler", &m.sampler)) m.properties |= EMaterialProperty::Sampler;
    }

    void parse_instance_common(JsonMembers& object, InstanceAsset& inst, u32 index) {
        json_read_uint64(object, "uuid", &inst.uuid);
        texts.read(object, "name", &inst.name);
        json_read_float3(object, "position", &inst.position);
        json_read_quaternion(object, "rotation", &inst.rotation);
        json_read_float3(object, "scale", &inst.scale);
        json_read_bool(object, "smooth", &inst.smooth);
        json_read_bool(object, "convert_axis", &inst.convertAxis);
        if (const JsonValue* material = object.find("material_override")) {
            if (material->IsObject())
                read_material_override(*material, inst.matOverride);
            else
                KIV_LOG_WARNING(kImporterTag, "instance_array element %u: material_override field was not an object.",
                                index);
        }
    }

    static bool match_primitive(const JsonText& text, EPrimitiveType* out) {
        EPrimitiveType type;
        if (text_is(text, "plane"))
            type = EPrimitiveType::Plane;
        else if (text_is(text, "sphere"))
            type = EPrimitiveType::Sphere;
        else if (text_is(text, "cylinder"))
            type = EPrimitiveType::Cylinder;
        else if (text_is(text, "capsule"))
            type = EPrimitiveType::Capsule;
        else if (text_is(text, "box"))
            type = EPrimitiveType::Box;
        else
            return false;
        *out = type;
        return true;
    }

    void parse_instances(JsonMembers& root) {
        const JsonValue* array = array_member(root, "instance_array", "instance_array field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        scene.instanceArray.reserve(scene.instanceArray.mSize + count);
        for (u32 i = 0; i < count; ++i) {
            if (!element_is_object((*array)[i], "instance_array", i)) continue;
            JsonMembers object((*array)[i]);
            JsonText type;
            if (!json_read_string(object, "instance_type", &type)) continue;

            InstanceAsset* inst = nullptr;
            if (text_is(type, "primitive")) {
                JsonText primitiveText;
                EPrimitiveType primitive;
                if (!json_read_string(object, "primitive_type", &primitiveText) || !match_primitive(primitiveText, &primitive))
                    continue;
                inst = scene.instanceArray.append_default(1);
                if (!inst) return no_room("instances");
                inst->type = EInstanceType::Primitive;
                inst->data.primitive.type = primitive;
            } else if (text_is(type, "mesh") || text_is(type, "subscene")) {
                const bool mesh = text_is(type, "mesh");
                JsonText uri;
                if (!json_read_string(object, "uri", &uri)) {
                    KIV_LOG_WARNING(kParserTag, "%s",
                                    mesh ? "Mesh instance provided without an URI." : "SubScene instance provided without an URI.");
                    continue;
                }
                inst = scene.instanceArray.append_default(1);
                if (!inst) return no_room("instances");
                inst->type = mesh ? EInstanceType::Mesh : EInstanceType::SubScene;
                inst->data.mesh.uri = texts.intern(uri);
            } else if (text_is(type, "dynamic_mesh")) {
                inst = scene.instanceArray.append_default(1);
                if (!inst) return no_room("instances");
                inst->type = EInstanceType::DynamicMesh;
                json_read_uint(object, "num_vertices", &inst->data.dynamicMesh.numVertices);
                json_read_uint(object, "num_triangles", &inst->data.dynamicMesh.numTriangles);
                inst->data.dynamicMesh.dynamicConnectivity = false;
                json_read_bool(object, "dynamic_connectivity", &inst->data.dynamicMesh.dynamicConnectivity);
            } else {
                continue;
            }
            parse_instance_common(object, *inst, i);
        }
    }

    void parse_cameras(JsonMembers& root) {
        const JsonValue* array = array_member(root, "camera_array", "camera_entities field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        scene.cameraArray.reserve(scene.cameraArray.mSize + count);
        for (u32 i = 0; i < count; ++i) {
            if (!element_is_object((*array)[i], "camera_array", i)) continue;
            JsonMembers object((*array)[i]);
            CameraAsset* cam = scene.cameraArray.append_default(1);
            if (!cam) return no_room("cameras");
            json_read_uint64(object, "uuid", &cam->uuid);
            json_read_float3(object, "position", &cam->position);
            json_read_quaternion(object, "rotation", &cam->rotation);
            // A resolution or sample count that is not made of unsigned
            // integers (negative, fractional, too large) is refused aloud.
            if (const JsonValue* resolution = object.find("resolution");
                resolution && !json_value_uint2(resolution, &cam->resolution)) {
                char kept[48];
                std::snprintf(kept, sizeof(kept), "%u x %u", cam->resolution.x, cam->resolution.y);
                refuse_camera_value(i, "resolution", *resolution, kept);
            }
            json_read_float(object, "near_plane", &cam->nearPlane);
            json_read_float(object, "far_plane", &cam->farPlane);
            if (const JsonValue* spp = object.find("spp"); spp && !json_value_uint(spp, &cam->spp)) {
                char kept[16];
                std::snprintf(kept, sizeof(kept), "%u", cam->spp);
                refuse_camera_value(i, "spp", *spp, kept);
            }
            json_read_bool(object, "denoise", &cam->denoise);
            JsonText text;
            if (json_read_string(object, "anti_aliasing", &text)) {
                cam->antiAliasing = text_is(text, "fxaa")      ? EAntiAliasing::FXAA
                                    : text_is(text, "smaa")    ? EAntiAliasing::SMAA
                                    : text_is(text, "msaa_2x") ? EAntiAliasing::MSAA2x
                                    : text_is(text, "msaa_4x") ? EAntiAliasing::MSAA4x
                                    : text_is(text, "msaa_8x") ? EAntiAliasing::MSAA8x
                                                               : EAntiAliasing::Off;
            }
            texts.read(object, "camera_profile", &cam->cameraProfileURI);
        }
    }

    void parse_lights(JsonMembers& root) {
        const JsonValue* array = array_member(root, "light_array", "light_array field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        for (u32 i = 0; i < count; ++i) {
            if (!element_is_object((*array)[i], "light_array", i)) continue;
            JsonMembers object((*array)[i]);
            JsonText type;
            if (!json_read_string(object, "type", &type)) continue;
            LightAsset* light = scene.lightArray.append_default(1);
            if (!light) return no_room("lights");
            json_read_uint64(object, "uuid", &light->uuid);
            json_read_color3(object, "color", &light->color);
            json_read_float(object, "intensity", &light->intensity);
            json_read_bool(object, "shadow", &light->shadow);
            JsonText unit;
            if (json_read_string(object, "unit", &unit)) {
                if (text_is(unit, "lux"))
                    light->unit = ELightUnit::Lux;
                else if (text_is(unit, "lumen"))
                    light->unit = ELightUnit::Lumen;
                else if (text_is(unit, "candela"))
                    light->unit = ELightUnit::Candela;
                else if (text_is(unit, "nit"))
                    light->unit = ELightUnit::Nit;
                else if (text_is(unit, "ev100"))
                    light->unit = ELightUnit::EV100;
            }
            if (text_is(type, "directional")) {
                light->type = ELightType::Directional;
                json_read_float3(object, "direction", &light->data.directional.direction);
            } else if (text_is(type, "point")) {
                light->type = ELightType::Point;
                json_read_float3(object, "position", &light->data.point.position);
                json_read_float(object, "range", &light->data.point.range);
            } else if (text_is(type, "spot")) {
                light->type = ELightType::Spot;
                json_read_float3(object, "position", &light->data.spot.position);
                json_read_float3(object, "direction", &light->data.spot.direction);
                json_read_float(object, "range", &light->data.spot.range);
                json_read_float(object, "inner_cone_angle", &light->data.spot.innerAngle);
                json_read_float(object, "outer_cone_angle", &light->data.spot.outerAngle);
            } else if (text_is(type, "area")) {
                light->type = ELightType::Area;
                json_read_float3(object, "position", &light->data.area.position);
                json_read_quaternion(object, "rotation", &light->data.area.rotation);
                json_read_float(object, "range", &light->data.area.range);
            }
        }
    }

    void parse_env_maps(JsonMembers& root) {
        const JsonValue* array =
            array_member(root, "environment_map_array", "environment_map_array field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        scene.envMapArray.reserve(scene.envMapArray.mSize + count);
        for (u32 i = 0; i < count; ++i) {
            if (!element_is_object((*array)[i], "environment_map_array", i)) continue;
            JsonMembers object((*array)[i]);
            EnvironmentMapAsset* env = scene.envMapArray.append_default(1);
            if (!env) return no_room("environment maps");
            json_read_uint64(object, "uuid", &env->uuid);
            json_read_float(object, "rotation", &env->rotation);
            json_read_float(object, "multiplier", &env->multiplier);
            json_read_float3(object, "tint", &env->tint);
            env->parallax = EEnvMapParallax::None;
            if (const JsonValue* parallax = object.find("parallax")) {
                if (value_is(*parallax, "box")) {
                    env->parallax = EEnvMapParallax::Box;
                    json_read_float3(object, "parallax_box_extent", &env->parallaxBoxExtent);
                    json_read_float3(object, "parallax_box_capture_position", &env->parallaxBoxCaptureOrigin);
                    json_read_float3(object, "parallax_box_world_position", &env->parallaxBoxWorldPosition);
                } else if (!value_is(*parallax, "none")) {
                    LogText shown(*parallax);
                    KIV_LOG_WARNING(kEnumTag, "parse_env_maps: Unkown environment map type %s", shown.text);
                }
            }
            texts.read(object, "texture", &env->texture);
            if (const JsonValue* layout = object.find("layout")) {
                if (value_is(*layout, "long_lat")) {
                    env->layout = EEnvMapLayout::LongLat;
                } else if (value_is(*layout, "column")) {
                    env->layout = EEnvMapLayout::Column;
                } else if (value_is(*layout, "row")) {
                    env->layout = EEnvMapLayout::Row;
                } else if (value_is(*layout, "horizontal_cross")) {
                    env->layout = EEnvMapLayout::HorizontalCross;
                } else if (value_is(*layout, "vertical_cross")) {
                    env->layout = EEnvMapLayout::VerticalCross;
                } else {
                    LogText shown(*layout);
                    KIV_LOG_WARNING(kEnumTag, "parse_env_maps: Unkown environment map layout %s", shown.text);
                }
            }
        }
    }

    void parse_frames(JsonMembers& object, AnimationAsset& anim) {
        const JsonValue* frames = object.find("frame_array");
        if (!frames) return;
        if (!frames->IsArray()) {
            KIV_LOG_WARNING(kImporterTag, "animation frame_array field was not an array.");
            return;
        }
        const u32 count = frames->Size();
        if (!anim.frameArray.resize(count)) return no_room("animation frames");
        for (u32 f = 0; f < count; ++f) {
            if (!element_is_object((*frames)[f], "frame_array", f)) continue;
            JsonMembers frameObject((*frames)[f]);
            FrameAsset& frame = anim.frameArray.mData[f];
            json_read_float(frameObject, "time_stamp", &frame.timeStamp);
            json_read_float3(frameObject, "position", &frame.transform.position);
            json_read_quaternion(frameObject, "rotation", &frame.transform.rotation);
        }
    }

    void parse_scene_animation(const JsonValue& value, AnimationAsset& anim) {
        JsonMembers object(value);
        json_read_uint64(object, "uuid", &anim.uuid);
        json_read_uint64(object, "target_uuid", &anim.targetUUID);
        if (const JsonValue* type = object.find("type")) {
            if (value_is(*type, "transform")) {
                anim.type = EAnimationType::Transform;
            } else {
                LogText shown(*type);
                KIV_LOG_WARNING(kEnumTag, "parse_scene_animation: Unkown animation type %s", shown.text);
            }
        }
        parse_frames(object, anim);
    }

    void parse_animations(JsonMembers& root) {
        const JsonValue* array = array_member(root, "animation_array", "animation_array field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        if (!scene.animationArray.resize(count)) return no_room("animations");
        for (u32 i = 0; i < count && !outOfMemory; ++i) {
            const JsonValue& object = (*array)[i];
            if (!element_is_object(object, "animation_array", i)) continue;
            parse_scene_animation(object, scene.animationArray.mData[i]);
        }
    }

    void parse_scene_light_field(const JsonValue& value, LightFieldAsset& field) {
        JsonMembers object(value);
        json_read_uint64(object, "uuid", &field.uuid);
        if (const JsonValue* type = object.find("type")) {
            if (value_is(*type, "gaussian_field")) {
                field.type = ELightFieldType::GaussianField;
            } else if (value_is(*type, "sparse_grid")) {
                field.type = ELightFieldType::SparseGrid;
            } else {
                LogText shown(*type);
                KIV_LOG_WARNING(kEnumTag, "parse_scene_light_field: Unkown light field type %s", shown.text);
            }
        }
        const JsonValue* uri = object.find("uri");
        json_read_float3(object, "position", &field.position);
        json_read_quaternion(object, "rotation", &field.rotation);
        json_read_float3(object, "scale", &field.scale);
        json_read_float3(object, "tint", &field.tint);
        if (!texts.take(uri, &field.uri)) KIV_LOG_WARNING(kParserTag, "Light field provided without an URI.");
    }

    void parse_light_fields(JsonMembers& root) {
        const JsonValue* array = array_member(root, "light_field_array", "light_field_array field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        if (!scene.lightFieldArray.resize(count)) return no_room("light fields");
        for (u32 i = 0; i < count; ++i) {
            const JsonValue& object = (*array)[i];
            if (!element_is_object(object, "light_field_array", i)) continue;
            parse_scene_light_field(object, scene.lightFieldArray.mData[i]);
        }
    }
};

}  // namespace

bool parse_scene_document(const char* text, u64 size, SceneAsset& scene, LinearAllocator* scratch, u64 heapLimit,
                          const char* source) {
    JsonMemory memory(scratch, heapLimit);
    JsonAllocator allocator(&memory);
    JsonDocument document(&allocator, 0, memory.document_stack());
    if (!json_parse_text(document, memory, text, size, "SceneAsset")) return false;
    if (!document.IsObject()) {
        KIV_LOG_ERROR("SceneAsset", "Error while parsing the json data: %s", "The root value is not an object.");
        return false;
    }

    JsonMembers root(document);
    if (const JsonValue* version = root.find("version")) {
        if (!version->IsNull()) {
            if (!version->IsUint() || version->GetUint() != 1) return false;
            scene.version = 1;
        }
    }
    if (const JsonValue* folder = root.find("asset_root_path")) {
        JsonText folderText;
        if (json_value_string(folder, &folderText))
            scene.rootFolder = intern(folderText);
        else if (!folder->IsNull())
            KIV_LOG_WARNING(kImporterTag, "asset_root_path field was not a string.");
    }
    SceneReader reader{scene, {}, source};
    reader.parse_instances(root);
    if (!reader.outOfMemory) reader.parse_cameras(root);
    if (!reader.outOfMemory) reader.parse_lights(root);
    if (!reader.outOfMemory) reader.parse_env_maps(root);
    if (!reader.outOfMemory) reader.parse_animations(root);
    if (!reader.outOfMemory) reader.parse_light_fields(root);
    return !reader.outOfMemory;
}

bool parse_scene_json(const char* text, u64 size, SceneAsset& scene, const char* source) {
    ScratchScope scope;
    return parse_scene_document(text, size, scene, scope.allocator(), kJsonHeapLimit, source);
}
