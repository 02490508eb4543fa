// Scene JSON reader. Every value is tested for its shape before it is used;
// content problems skip a member or an element (with a WARNING where the format
// asks for one) and never fail the read.

#include <cmath>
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

// Tag of this reader's own lines, including every CheckedReads line written through `check`.
constexpr const char* kImporterTag = "SceneAssetImporter";
// Tag of the lines for a mesh, subscene or light field that has no URI.
constexpr const char* kParserTag = "SceneAssetParser:";
// Tag of the unknown_word lines for parallax, layout, animation type and light field type.
constexpr const char* kEnumTag = "SceneParser";
// What follows the refusal of a key an element cannot do without.
constexpr const char* kElementSkipped = "the element is skipped";

// The words of each enumeration key, as its lines name them.
constexpr const char* kInstanceTypes = "\"primitive\", \"dynamic_mesh\", \"mesh\" or \"subscene\"";
// Each list is the `expected` text of a refusal and must name the same words that the matching
// branch below accepts; a word added to a branch belongs here too.
constexpr const char* kPrimitiveTypes = "\"plane\", \"sphere\", \"cylinder\", \"capsule\" or \"box\"";
constexpr const char* kAntiAliasings = "\"none\", \"fxaa\", \"smaa\", \"msaa_2x\", \"msaa_4x\" or \"msaa_8x\"";
constexpr const char* kLightTypes = "\"directional\", \"point\", \"spot\" or \"area\"";
constexpr const char* kLightUnits = "\"lux\", \"lumen\", \"candela\", \"nit\" or \"ev100\"";
constexpr const char* kOpacities = "\"opaque\" or \"transparent\"";
constexpr const char* kNormalModes = "\"flip\", \"mirror\" or \"none\"";

// The member `name` when it is present and an array. Absent and null members are
// ignored silently; any other value is reported with `message` and ignored.
template <size_t N>
const JsonValue* array_member(JsonMembers& root, const char (&name)[N], const char* message) {
    const JsonValue* value = root.find(name);
    // A null member is treated like an absent one.
    if (!value || value->IsNull()) return nullptr;
    if (!value->IsArray()) {
        // The caller's message is logged as given, naming neither element nor file.
        KIV_LOG_WARNING(kImporterTag, "%s", message);
        return nullptr;
    }
    return value;
}

// Elements of the entity arrays must be objects; others are reported and skipped.
bool element_is_object(const JsonValue& element, const char* arrayName, u32 index) {
    if (element.IsObject()) return true;
    // The index is the element's position in the file's array, so skipped elements still count.
    KIV_LOG_WARNING(kImporterTag, "%s element %u was not an object.", arrayName, index);
    return false;
}

// One read of a scene document. The functions of each entity kind read its
// elements into `scene`; texts are interned through `texts`.
struct SceneReader {
    // Records are appended after whatever the scene already holds; the reserve calls add to mSize.
    SceneAsset& scene;
    // Per-read cache. The texts it remembers point into the parsed document, which lives until
    // parse_scene_document returns.
    TextInterner texts;
    // Null is allowed; a null source leaves the file out of the lines.
    const char* source;  // the file, for messages (null when not known)
    // Values present but not of the kind their key takes are refused aloud.
    CheckedReads check{kImporterTag, source};
    // Set by no_room. Once it is set, parse_scene_document skips each later parse_ call and
    // returns false.
    bool outOfMemory = false;

    // A camera value that is present but not one the renderer can take: the
    // default stays, with one line saying so.
    void refuse_camera_value(u32 index, const char* name, const JsonValue& value, const char* kept) {
        char text[128];
        describe_json_value(value, text, sizeof(text));
        KIV_LOG_WARNING(kImporterTag, "camera_array element %u%s%s: \"%s\" cannot be %s; the default %s is kept.", index,
                        source ? " of " : "", source ? source : "", name, text, kept);
    }

    // A key the element cannot do without: its string into `out`; else (absent,
    // null, or of another kind) one line naming the element and the key, and false.
    template <size_t N>
    bool read_required_word(JsonMembers& object, const char (&key)[N], JsonText* out, const char* expected) {
        // An absent or null key gets the missing line, and a value of another kind gets a refusal;
        // both end with "the element is skipped". The caller skips the element whenever this
        // returns false.
        const JsonValue* value = object.find(key);
        if (!value || value->IsNull()) {
            check.missing(key, expected, kElementSkipped);
            return false;
        }
        return check.read_text(value, key, out, expected, kElementSkipped);
    }

    // A value of an environment map's, an animation's or a light field's
    // enumeration key that names none of its words: the line these keys always
    // gave, then the element and the key.
    void unknown_word(const char* message, const char* key, const JsonValue& value) const {
        // LogText escapes and bounds the whole value, of any kind. describe_json_value would show
        // a string only as "a string".
        LogText shown(value);
        char where[256];
        check.place(where, sizeof(where));
        // The line is the message, the value, the place from check, and the key.
        KIV_LOG_WARNING(kEnumTag, "%s %s (%s, \"%s\")", message, shown.text, where, key);
    }

    // A camera plane: a number beyond the float range (or of another kind) is
    // refused with a line that names the plane the camera keeps.
    template <size_t N>
    void read_plane(JsonMembers& object, const char (&key)[N], const char* plane, f32* out) {
        // Only a finite float is taken. A number past the float range reads as infinity and fails
        // isfinite, so it is refused like a value of another kind; absent or null planes pass
        // silently.
        const JsonValue* value = object.find(key);
        f32 read;
        if (json_value_float(value, &read) && std::isfinite(read)) {
            *out = read;
        } else if (value && !value->IsNull()) {
            char kept[64];
            // %g of the current *out, so the line names the plane value the camera keeps.
            std::snprintf(kept, sizeof(kept), "the camera keeps the %s %g", plane, double(*out));
            check.refuse(key, *value, "a number within +-3.4028235e38", kept);
        }
    }

    // A record array of the scene could not grow: one line, and nothing more is read.
    void no_room(const char* records) {
        // Only the first shortage is logged. The flag then ends the loop that hit it, because it
        // returns, and parse_scene_document skips the arrays after it.
        if (!outOfMemory)
            KIV_LOG_ERROR("SceneAsset",
                          "parse_scene_json: No memory for the scene's %s; the scene holds what was read before.",
                          records);
        outOfMemory = true;
    }

    // Each key taken sets its bit in `properties`; the bits mark which fields override the mesh's
    // own material.
    void read_material_override(const JsonValue& value, MaterialAsset& m) {
        JsonMembers object(value);
        // Resets to a default MaterialAsset, so nothing of an earlier value lingers in the fields
        // or the bits.
        m = MaterialAsset();
        JsonText text;
        // A word of neither mode overrides nothing: the mesh's own material stays.
        if (check.read_text(object, "opacity_type", &text, kOpacities)) {
            if (text_is(text, "transparent") || text_is(text, "opaque")) {
                m.properties |= EMaterialProperty::Opacity;
                m.opacity = text_is(text, "transparent") ? EMaterialOpacity::Transparent : EMaterialOpacity::Opaque;
            } else {
                check.refuse_word("opacity_type", text, kOpacities);
            }
        }
        // Reused for both boolean keys; read_bool writes it only on success.
        bool flag;
        if (check.read_bool(object, "cutoff", &flag)) {
            m.properties |= EMaterialProperty::Clipping;
            m.clipping = flag ? EMaterialClipping::On : EMaterialClipping::Off;
        }
        if (check.read_bool(object, "double_sided", &flag)) {
            m.properties |= EMaterialProperty::Sidedness;
            m.sidedness = flag ? EMaterialSidedness::Double : EMaterialSidedness::Single;
        }
        if (check.read_text(object, "normal_mode", &text, kNormalModes)) {
            if (text_is(text, "none") || text_is(text, "mirror") || text_is(text, "flip")) {
                m.properties |= EMaterialProperty::NormalMode;
                // Maps "none" to Off and "mirror" to Mirror; the remaining accepted word is
                // "flip".
                m.normalMode = text_is(text, "none")     ? ENormalMode::Off
                               : text_is(text, "mirror") ? ENormalMode::Mirror
                                                         : ENormalMode::Flip;
            } else {
                check.refuse_word("normal_mode", text, kNormalModes);
            }
        }
        // Colour and opacity together: either one sets both, the other white or 1.
        float3 rgb(1.0f, 1.0f, 1.0f);
        f32 alpha = 1.0f;
        // Read into a const before the condition. Because read_float sits on the left of ||,
        // opacity is always read as well, and both reads can log a refusal. Example: albedo_color
        // [0.5, 0.5, 0.5] with no opacity gives (0.5, 0.5, 0.5, 1).
        const bool color = check.read_color3(object, "albedo_color", &rgb);
        if (check.read_float(object, "opacity", &alpha) || color) {
            m.albedoColor = float4(rgb, alpha);
            m.properties |= EMaterialProperty::AlbedoColor;
        }
        if (check.read_color3(object, "emission", &m.emission)) m.properties |= EMaterialProperty::Emission;
        if (check.read_float(object, "perceptual_roughness", &m.perceptualRoughness))
            m.properties |= EMaterialProperty::PerceptualRoughness;
        if (check.read_float(object, "metalness", &m.metalness)) m.properties |= EMaterialProperty::Metalness;
        if (check.read_float(object, "cutoff_value", &m.cutOff)) m.properties |= EMaterialProperty::CutOffValue;
        // A taken anisotropy also sets `features`. The assignment makes Anisotropy the only
        // feature.
        if (check.read_float(object, "anisotropy", &m.anisotropy)) {
            m.properties |= EMaterialProperty::Anisotropy;
            m.properties |= EMaterialProperty::Features;
            m.features = EMaterialFeatures::Anisotropy;
        }
        if (check.read_float2(object, "uv_scale", &m.uvScale)) m.properties |= EMaterialProperty::UVScale;
        // Texture and sampler names are interned through the per-document cache, since files
        // repeat them often.
        if (check.read_string(object, "albedo_texture", texts, &m.albedoTexture))
            m.properties |= EMaterialProperty::AlbedoTexture;
        if (check.read_string(object, "normal_texture", texts, &m.normalTexture))
            m.properties |= EMaterialProperty::NormalTexture;
        if (check.read_string(object, "arm_texture", texts, &m.armTexture)) m.properties |= EMaterialProperty::ArmTexture;
        if (check.read_string(object, "emission_texture", texts, &m.emissionTexture))
            m.properties |= EMaterialProperty::EmissionTexture;
        if (check.read_string(object, "sampler", texts, &m.sampler)) m.properties |= EMaterialProperty::Sampler;
    }

    // Runs after the kind-specific data, for every element that got a record. check.at still names
    // the element from parse_instances.
    void parse_instance_common(JsonMembers& object, InstanceAsset& inst, u32 index) {
        check.read_uuid(object, "uuid", &inst.uuid);
        check.read_string(object, "name", texts, &inst.name);
        check.read_float3(object, "position", &inst.position);
        check.read_quaternion(object, "rotation", &inst.rotation);
        check.read_float3(object, "scale", &inst.scale);
        check.read_bool(object, "smooth", &inst.smooth);
        check.read_bool(object, "convert_axis", &inst.convertAxis);
        if (const JsonValue* material = object.find("material_override")) {
            if (material->IsObject()) {
                // The part is set only here; the next element's at call in parse_instances clears
                // it.
                check.at("instance_array", index, "material_override");
                read_material_override(*material, inst.matOverride);
            } else
                KIV_LOG_WARNING(kImporterTag, "instance_array element %u: material_override field was not an object.",
                                index);
        }
    }

    // Writes `out` only on a match; on false, `out` is left untouched.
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

    // An element gets a record only after its required words pass, so a refused element leaves
    // none. The reserve counts skipped elements too, so it can exceed what is appended.
    void parse_instances(JsonMembers& root) {
        const JsonValue* array = array_member(root, "instance_array", "instance_array field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        // The result of reserve is not checked here; append_default reports any shortage.
        scene.instanceArray.reserve(scene.instanceArray.mSize + count);
        for (u32 i = 0; i < count; ++i) {
            if (!element_is_object((*array)[i], "instance_array", i)) continue;
            JsonMembers object((*array)[i]);
            check.at("instance_array", i);
            JsonText type;
            // Without a usable instance_type the element is skipped; a missing line or refusal has
            // been logged.
            if (!read_required_word(object, "instance_type", &type, kInstanceTypes)) continue;

            InstanceAsset* inst = nullptr;
            if (text_is(type, "primitive")) {
                JsonText primitiveText;
                EPrimitiveType primitive;
                if (!read_required_word(object, "primitive_type", &primitiveText, kPrimitiveTypes)) continue;
                if (!match_primitive(primitiveText, &primitive)) {
                    check.refuse_word("primitive_type", primitiveText, kPrimitiveTypes, kElementSkipped);
                    continue;
                }
                inst = scene.instanceArray.append_default(1);
                // Returning no_room ends the whole array; later elements are not read.
                if (!inst) return no_room("instances");
                inst->type = EInstanceType::Primitive;
                inst->data.primitive.type = primitive;
            } else if (text_is(type, "mesh") || text_is(type, "subscene")) {
                const bool mesh = text_is(type, "mesh");
                JsonText uri;
                // json_read_string is used, not check. A missing uri and one of another kind both
                // give the same kParserTag line, without the place.
                if (!json_read_string(object, "uri", &uri)) {
                    KIV_LOG_WARNING(kParserTag, "%s",
                                    mesh ? "Mesh instance provided without an URI." : "SubScene instance provided without an URI.");
                    continue;
                }
                inst = scene.instanceArray.append_default(1);
                if (!inst) return no_room("instances");
                inst->type = mesh ? EInstanceType::Mesh : EInstanceType::SubScene;
                // Mesh and subscene both store their URI in data.mesh; only `type` tells them
                // apart.
                inst->data.mesh.uri = texts.intern(uri);
            } else if (text_is(type, "dynamic_mesh")) {
                inst = scene.instanceArray.append_default(1);
                if (!inst) return no_room("instances");
                inst->type = EInstanceType::DynamicMesh;
                check.read_uint(object, "num_vertices", &inst->data.dynamicMesh.numVertices);
                check.read_uint(object, "num_triangles", &inst->data.dynamicMesh.numTriangles);
                // Set to false before the optional read, so false is the value when the key is
                // absent or refused; read_bool writes only on success.
                inst->data.dynamicMesh.dynamicConnectivity = false;
                check.read_bool(object, "dynamic_connectivity", &inst->data.dynamicMesh.dynamicConnectivity);
            } else {
                check.refuse_word("instance_type", type, kInstanceTypes, kElementSkipped);
                continue;
            }
            // The common members go into the record that was just appended.
            parse_instance_common(object, *inst, i);
        }
    }

    // A record is appended before any member is read, so every object element becomes a camera,
    // with defaults for the keys it lacks or refuses.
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
            check.at("camera_array", i);
            check.read_uuid(object, "uuid", &cam->uuid);
            check.read_float3(object, "position", &cam->position);
            check.read_quaternion(object, "rotation", &cam->rotation);
            // A resolution or sample count that is not made of unsigned
            // integers (negative, fractional, too large) is refused aloud.
            if (const JsonValue* resolution = object.find("resolution");
                resolution && !json_value_uint2(resolution, &cam->resolution)) {
                char kept[48];
                std::snprintf(kept, sizeof(kept), "%u x %u", cam->resolution.x, cam->resolution.y);
                refuse_camera_value(i, "resolution", *resolution, kept);
            }
            // read_plane keeps the current plane and names it when a value is refused.
            read_plane(object, "near_plane", "near plane", &cam->nearPlane);
            read_plane(object, "far_plane", "far plane", &cam->farPlane);
            // Unlike the CheckedReads paths, this refuses any present spp that json_value_uint
            // rejects, and the line names the sample count kept.
            if (const JsonValue* spp = object.find("spp"); spp && !json_value_uint(spp, &cam->spp)) {
                char kept[16];
                std::snprintf(kept, sizeof(kept), "%u", cam->spp);
                refuse_camera_value(i, "spp", *spp, kept);
            }
            check.read_bool(object, "denoise", &cam->denoise);
            JsonText text;
            // A word outside the list is refused with kAntiAliasings, and the camera keeps its
            // anti-aliasing.
            if (check.read_text(object, "anti_aliasing", &text, kAntiAliasings)) {
                if (text_is(text, "none"))
                    cam->antiAliasing = EAntiAliasing::Off;
                else if (text_is(text, "fxaa"))
                    cam->antiAliasing = EAntiAliasing::FXAA;
                else if (text_is(text, "smaa"))
                    cam->antiAliasing = EAntiAliasing::SMAA;
                else if (text_is(text, "msaa_2x"))
                    cam->antiAliasing = EAntiAliasing::MSAA2x;
                else if (text_is(text, "msaa_4x"))
                    cam->antiAliasing = EAntiAliasing::MSAA4x;
                else if (text_is(text, "msaa_8x"))
                    cam->antiAliasing = EAntiAliasing::MSAA8x;
                else
                    check.refuse_word("anti_aliasing", text, kAntiAliasings);
            }
            // camera_profile is stored as an interned id.
            check.read_string(object, "camera_profile", texts, &cam->cameraProfileURI);
        }
    }

    // There is no reserve here. The kind is matched before append_default, so an unknown type
    // leaves no record.
    void parse_lights(JsonMembers& root) {
        const JsonValue* array = array_member(root, "light_array", "light_array field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        for (u32 i = 0; i < count; ++i) {
            if (!element_is_object((*array)[i], "light_array", i)) continue;
            JsonMembers object((*array)[i]);
            check.at("light_array", i);
            // A light is made only of a kind the renderer knows.
            JsonText type;
            if (!read_required_word(object, "type", &type, kLightTypes)) continue;
            ELightType kind;
            if (text_is(type, "directional"))
                kind = ELightType::Directional;
            else if (text_is(type, "point"))
                kind = ELightType::Point;
            else if (text_is(type, "spot"))
                kind = ELightType::Spot;
            else if (text_is(type, "area"))
                kind = ELightType::Area;
            else {
                check.refuse_word("type", type, kLightTypes, kElementSkipped);
                continue;
            }
            // Members read below fill this record; keys it lacks keep the values append_default
            // gave.
            LightAsset* light = scene.lightArray.append_default(1);
            if (!light) return no_room("lights");
            check.read_uuid(object, "uuid", &light->uuid);
            check.read_color3(object, "color", &light->color);
            check.read_float(object, "intensity", &light->intensity);
            check.read_bool(object, "shadow", &light->shadow);
            JsonText unit;
            if (check.read_text(object, "unit", &unit, kLightUnits)) {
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
                else
                    check.refuse_word("unit", unit, kLightUnits);
            }
            // Only the members of this kind are read into `data`. For example, a point light's
            // "direction" is never read.
            light->type = kind;
            if (kind == ELightType::Directional) {
                check.read_float3(object, "direction", &light->data.directional.direction);
            } else if (kind == ELightType::Point) {
                check.read_float3(object, "position", &light->data.point.position);
                check.read_float(object, "range", &light->data.point.range);
            } else if (kind == ELightType::Spot) {
                check.read_float3(object, "position", &light->data.spot.position);
                check.read_float3(object, "direction", &light->data.spot.direction);
                check.read_float(object, "range", &light->data.spot.range);
                check.read_float(object, "inner_cone_angle", &light->data.spot.innerAngle);
                check.read_float(object, "outer_cone_angle", &light->data.spot.outerAngle);
            } else {
                // This is the area branch, since `kind` was limited to four values above.
                check.read_float3(object, "position", &light->data.area.position);
                check.read_quaternion(object, "rotation", &light->data.area.rotation);
                check.read_float(object, "range", &light->data.area.range);
            }
        }
    }

    // Like cameras, each object element gets a record before its members are read.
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
            check.at("environment_map_array", i);
            check.read_uuid(object, "uuid", &env->uuid);
            check.read_float(object, "rotation", &env->rotation);
            check.read_float(object, "multiplier", &env->multiplier);
            check.read_float3(object, "tint", &env->tint);
            // Reset before the lookup, so a missing parallax or an unknown word leaves None. The
            // box members are read only when the value is "box".
            env->parallax = EEnvMapParallax::None;
            if (const JsonValue* parallax = object.find("parallax")) {
                // Any value other than the strings "box" and "none" gets the unknown_word line,
                // whatever its kind, null included.
                if (value_is(*parallax, "box")) {
                    env->parallax = EEnvMapParallax::Box;
                    check.read_float3(object, "parallax_box_extent", &env->parallaxBoxExtent);
                    check.read_float3(object, "parallax_box_capture_position", &env->parallaxBoxCaptureOrigin);
                    check.read_float3(object, "parallax_box_world_position", &env->parallaxBoxWorldPosition);
                } else if (!value_is(*parallax, "none")) {
                    unknown_word("parse_env_maps: Unkown environment map type", "parallax", *parallax);
                }
            }
            check.read_string(object, "texture", texts, &env->texture);
            // layout is not reset. An unknown value, logged below, leaves what append_default
            // gave.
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
                    unknown_word("parse_env_maps: Unkown environment map layout", "layout", *layout);
                }
            }
        }
    }

    // frameArray is resized to the file's count, so slot f is file element f. A non-object element
    // leaves its slot as resize left it.
    void parse_frames(JsonMembers& object, AnimationAsset& anim, u32 index) {
        const JsonValue* frames = object.find("frame_array");
        if (!frames) return;
        if (!frames->IsArray()) {
            KIV_LOG_WARNING(kImporterTag, "animation frame_array field was not an array.");
            return;
        }
        const u32 count = frames->Size();
        // After no_room, parse_animations sees outOfMemory and stops before the next animation.
        if (!anim.frameArray.resize(count)) return no_room("animation frames");
        for (u32 f = 0; f < count; ++f) {
            if (!element_is_object((*frames)[f], "frame_array", f)) continue;
            JsonMembers frameObject((*frames)[f]);
            FrameAsset& frame = anim.frameArray.mData[f];
            // The place reads like "animation_array element 1 of file, frame_array element 0".
            check.at("animation_array", index, "frame_array", f);
            check.read_float(frameObject, "time_stamp", &frame.timeStamp);
            check.read_float3(frameObject, "position", &frame.transform.position);
            check.read_quaternion(frameObject, "rotation", &frame.transform.rotation);
        }
    }

    // at is set per animation, clearing the frame part left by the previous animation's frames.
    void parse_scene_animation(const JsonValue& value, AnimationAsset& anim, u32 index) {
        JsonMembers object(value);
        check.at("animation_array", index);
        check.read_uuid(object, "uuid", &anim.uuid);
        check.read_uuid(object, "target_uuid", &anim.targetUUID);
        if (const JsonValue* type = object.find("type")) {
            if (value_is(*type, "transform")) {
                anim.type = EAnimationType::Transform;
            } else {
                unknown_word("parse_scene_animation: Unkown animation type", "type", *type);
            }
        }
        // Frames are read last because they switch the part in check; members read after them
        // would be misplaced in lines.
        parse_frames(object, anim, index);
    }

    // resize makes animationArray slot i file element i. A non-object element leaves its slot as
    // resize made it.
    void parse_animations(JsonMembers& root) {
        const JsonValue* array = array_member(root, "animation_array", "animation_array field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        if (!scene.animationArray.resize(count)) return no_room("animations");
        // Checks outOfMemory because parse_frames can run out inside an element.
        for (u32 i = 0; i < count && !outOfMemory; ++i) {
            const JsonValue& object = (*array)[i];
            if (!element_is_object(object, "animation_array", i)) continue;
            parse_scene_animation(object, scene.animationArray.mData[i], i);
        }
    }

    void parse_scene_light_field(const JsonValue& value, LightFieldAsset& field, u32 index) {
        JsonMembers object(value);
        // Resets the place to the field alone.
        check.at("light_field_array", index);
        check.read_uuid(object, "uuid", &field.uuid);
        if (const JsonValue* type = object.find("type")) {
            if (value_is(*type, "gaussian_field")) {
                field.type = ELightFieldType::GaussianField;
            } else if (value_is(*type, "sparse_grid")) {
                field.type = ELightFieldType::SparseGrid;
            } else {
                unknown_word("parse_scene_light_field: Unkown light field type", "type", *type);
            }
        }
        // Looked up here but taken last. A uri that is missing or not a string gets the kParserTag
        // line, and field.uri keeps its value.
        const JsonValue* uri = object.find("uri");
        check.read_float3(object, "position", &field.position);
        check.read_quaternion(object, "rotation", &field.rotation);
        check.read_float3(object, "scale", &field.scale);
        check.read_float3(object, "tint", &field.tint);
        if (!texts.take(uri, &field.uri)) KIV_LOG_WARNING(kParserTag, "Light field provided without an URI.");
    }

    void parse_light_fields(JsonMembers& root) {
        const JsonValue* array = array_member(root, "light_field_array", "light_field_array field was not an array.");
        if (!array) return;
        const u32 count = array->Size();
        // resize matches slots to file indices, as for animations. The loop below has no
        // outOfMemory check because nothing inside it calls no_room.
        if (!scene.lightFieldArray.resize(count)) return no_room("light fields");
        for (u32 i = 0; i < count; ++i) {
            const JsonValue& object = (*array)[i];
            if (!element_is_object(object, "light_field_array", i)) continue;
            parse_scene_light_field(object, scene.lightFieldArray.mData[i], i);
        }
    }
};

}  // namespace

// Returns false on a parse error, a root that is not an object, another version, or no room.
// Content problems only log and still return true. JsonMemory backs the document with `scratch` up
// to `heapLimit`.
bool parse_scene_document(const char* text, u64 size, SceneAsset& scene, LinearAllocator* scratch, u64 heapLimit,
                          const char* source) {
    JsonMemory memory(scratch, heapLimit);
    JsonAllocator allocator(&memory);
    JsonDocument document(&allocator, 0, memory.document_stack());
    // On failure, scene has not been touched yet.
    if (!json_parse_text(document, memory, text, size, "SceneAsset")) return false;
    if (!document.IsObject()) {
        KIV_LOG_ERROR("SceneAsset", "Error while parsing the json data: %s", "The root value is not an object.");
        return false;
    }

    JsonMembers root(document);
    // An absent or null version leaves scene.version as it was. Only the unsigned integer 1
    // passes: 1.0 is a double and is shown "1.0", and "1" is shown as "a string".
    if (const JsonValue* version = root.find("version")) {
        if (!version->IsNull()) {
            if (!version->IsUint() || version->GetUint() != 1) {
                // Valid JSON of another version: the one line says that the
                // version is why nothing was read.
                char shown[128];
                describe_json_value(*version, shown, sizeof(shown));
                char file[160] = "";
                // The file name is passed through log_safe_text before it enters the line; with no
                // source the line starts at "\"version\"".
                if (source) log_safe_text(source, std::strlen(source), file, sizeof(file));
                KIV_LOG_ERROR("SceneAsset",
                              "parse_scene_json: %s%s\"version\" is %s, not 1: this reader knows version 1 only; the "
                              "scene is not read.",
                              file, source ? ": " : "", shown);
                return false;
            }
            scene.version = 1;
        }
    }
    // Uses the free intern, because the reader and its cache are built only below.
    if (const JsonValue* folder = root.find("asset_root_path")) {
        JsonText folderText;
        if (json_value_string(folder, &folderText))
            scene.rootFolder = intern(folderText);
        else if (!folder->IsNull())
            KIV_LOG_WARNING(kImporterTag, "asset_root_path field was not a string.");
    }
    // The cache starts empty and `check` takes its default members; positions follow the
    // initializer order of SceneReader.
    SceneReader reader{scene, {}, source};
    reader.parse_instances(root);
    // The arrays are read in a fixed order, and the first no_room stops all that follow.
    if (!reader.outOfMemory) reader.parse_cameras(root);
    if (!reader.outOfMemory) reader.parse_lights(root);
    if (!reader.outOfMemory) reader.parse_env_maps(root);
    if (!reader.outOfMemory) reader.parse_animations(root);
    if (!reader.outOfMemory) reader.parse_light_fields(root);
    return !reader.outOfMemory;
}

// The scratch memory lives only for this call. The scene keeps interned ids, not pointers into the
// document, so its texts survive the scope.
bool parse_scene_json(const char* text, u64 size, SceneAsset& scene, const char* source) {
    ScratchScope scope;
    return parse_scene_document(text, size, scene, scope.allocator(), kJsonHeapLimit, source);
}
