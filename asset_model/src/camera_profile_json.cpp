// Camera-profile JSON reader and writer.

#include "asset_model/asset_strings.h"
#include "asset_model/camera_profile_json.h"

#include "json_emitter.h"
#include "json_reading.h"

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/scratch_scope.h"
#include "core/string_cache.h"

#include <cstdio>

namespace {

constexpr const char* kTag = "CameraProfileAsset";
constexpr f32 kPi = 3.1415927f;
constexpr f32 kDefaultFovY = 1.0471976f;

// A field of view the camera can render: from 0.001 degrees (its record keeps
// the angle in radians as a half float, which holds 0.001 degrees to within
// half a percent, less below, and nothing below 3.4e-6 degrees) to below 180
// (tan(fov / 2) turns negative there).
constexpr f32 kMinFovDegrees = 0.001f;
constexpr f32 kMaxFovDegrees = 180.0f;

void parse_lens(const JsonValue& value, LensData& out, CheckedReads& check) {
    JsonMembers lens(value);
    check.at("lens", CheckedReads::kNoIndex);
    const JsonValue* fov = lens.find("fov_y");
    out.optical.fovY = kDefaultFovY;
    if (fov && fov->IsNumber()) {
        // A number no frame can be rendered with gets the default, aloud.
        const bool fits = json_number_fits_float(*fov);
        const f32 degrees = fits ? fov->GetFloat() : 0.0f;
        if (fits && degrees >= kMinFovDegrees && degrees < kMaxFovDegrees)
            out.optical.fovY = degrees * kPi / 180.0f;
        else
            check.refuse("fov_y", *fov, "a field of view of at least 0.001 and below 180 degrees",
                         "the default 60 degrees is used");
    }

    const JsonValue* distortion = lens.find("distortion");
    if (distortion && distortion->IsObject()) {
        JsonMembers members(*distortion);
        check.at("lens", CheckedReads::kNoIndex, "distortion");
        check.read_float(members, "k1", &out.distortion.k1);
        check.read_float(members, "k2", &out.distortion.k2);
        check.read_float(members, "k3", &out.distortion.k3);
    }
    const JsonValue* aberration = lens.find("chromatic_aberration");
    if (aberration && aberration->IsObject()) {
        JsonMembers members(*aberration);
        check.at("lens", CheckedReads::kNoIndex, "chromatic_aberration");
        check.read_float(members, "lateral_r_scale", &out.chromaticAberration.lateralRScale);
        check.read_float(members, "lateral_b_scale", &out.chromaticAberration.lateralBScale);
    }
    const JsonValue* vignette = lens.find("vignette");
    if (vignette && vignette->IsObject()) {
        JsonMembers members(*vignette);
        check.at("lens", CheckedReads::kNoIndex, "vignette");
        check.read_float(members, "strength", &out.vignette.strength);
        check.read_float(members, "k1", &out.vignette.k1);
        check.read_float(members, "k2", &out.vignette.k2);
        check.read_float3(members, "tint", &out.vignette.tint);
    }
}

void parse_color_management(const JsonValue& value, ColorManagementData& out, CheckedReads& check) {
    JsonMembers object(value);
    JsonText mapper;
    if (!json_read_string(object, "tone_mapper", &mapper)) return;
    check.at("color_management", CheckedReads::kNoIndex);
    if (text_is(mapper, "reinhard")) {
        out.toneMapper = EToneMapper::Reinhard;
        return;
    }
    if (text_is(mapper, "aces_1_3")) {
        out.toneMapper = EToneMapper::ACES_1_3;
        return;
    }
    if (text_is(mapper, "neutral")) {
        out.toneMapper = EToneMapper::Neutral;
        return;
    }
    if (text_is(mapper, "lut")) {
        JsonText uri;
        if (json_read_string(object, "lut_uri", &uri)) {
            out.toneMapper = EToneMapper::LUT;
            out.lutURI = intern(uri);
            return;
        }
        KIV_LOG_WARNING("CameraProfileAssetParser:", "The camera profile specified a LUT as a tonemapper without an URI.");
    } else if (!text_is(mapper, "none")) {
        check.refuse_word("tone_mapper", mapper, "\"none\", \"reinhard\", \"neutral\", \"aces_1_3\" or \"lut\"",
                          "no tone mapper is used");
    }
    out.toneMapper = EToneMapper::Off;
}

template <class Writer>
bool write_profile(const CameraProfileAsset& profile, JsonTextOutput& text, char (&failure)[160], bool* noMemory) {
    Writer writer(text.buffer());
    JsonEmitter<Writer> e(writer, text);
    const LensData& lens = profile.lens;
    // The whole profile is one record.
    if (!e.record()) {
        *noMemory = true;
        return true;
    }
    e.begin_object();
    e.put_uint("version", 1);

    e.key("lens");
    e.push("lens");
    e.begin_object();
    e.put_float("fov_y", lens.optical.fovY * 180.0f / kPi);
    e.key("distortion");
    e.push("distortion");
    e.begin_object();
    e.put_float("k1", lens.distortion.k1);
    e.put_float("k2", lens.distortion.k2);
    e.put_float("k3", lens.distortion.k3);
    e.end_object();
    e.pop();
    e.key("chromatic_aberration");
    e.push("chromatic_aberration");
    e.begin_object();
    e.put_float("lateral_r_scale", lens.chromaticAberration.lateralRScale);
    e.put_float("lateral_b_scale", lens.chromaticAberration.lateralBScale);
    e.end_object();
    e.pop();
    e.key("vignette");
    e.push("vignette");
    e.begin_object();
    e.put_float("strength", lens.vignette.strength);
    e.put_float("k1", lens.vignette.k1);
    e.put_float("k2", lens.vignette.k2);
    e.put_float3("tint", lens.vignette.tint);
    e.end_object();
    e.pop();
    e.end_object();
    e.pop();

    e.key("sensor");
    e.push("sensor");
    e.begin_object();
    e.put_float("height", profile.sensor.sensorHeight);
    e.end_object();
    e.pop();

    e.key("color_management");
    e.begin_object();
    e.put_string("tone_mapper", tone_map_type_to_string(profile.colorManagement.toneMapper));
    if (profile.colorManagement.toneMapper == EToneMapper::LUT)
        e.put_string("lut_uri", string_cache_lookup(profile.colorManagement.lutURI));
    e.end_object();

    e.end_object();
    *noMemory = e.out_of_memory();
    if (!e.failed()) return true;
    std::snprintf(failure, sizeof(failure), "%s", e.failure_path());
    return false;
}

}  // namespace

bool parse_camera_profile_document(const char* text, u64 size, CameraProfileAsset& profile, LinearAllocator* scratch,
                                   u64 heapLimit, const char* source) {
    JsonMemory memory(scratch, heapLimit);
    JsonAllocator allocator(&memory);
    JsonDocument document(&allocator, 0, memory.document_stack());
    if (!json_parse_text(document, memory, text, size, kTag)) return false;
    if (!document.IsObject()) {
        KIV_LOG_ERROR(kTag, "Error while parsing the json data: %s", "The root value is not an object.");
        return false;
    }
    JsonMembers root(document);
    // Members of another kind are passed over silently; a number beyond the
    // float range is refused aloud, as the writer would refuse it.
    CheckedReads check(kTag, source, false);
    const JsonValue* lens = root.find("lens");
    if (lens && lens->IsObject()) parse_lens(*lens, profile.lens, check);
    const JsonValue* sensor = root.find("sensor");
    if (sensor && sensor->IsObject()) {
        check.at("sensor", CheckedReads::kNoIndex);
        check.read_float(json_find_member(*sensor, "height"), "height", &profile.sensor.sensorHeight);
    }
    const JsonValue* color = root.find("color_management");
    if (color && color->IsObject()) parse_color_management(*color, profile.colorManagement, check);
    return true;
}

bool parse_camera_profile_json(const char* text, u64 size, CameraProfileAsset& profile, const char* source) {
    ScratchScope scope;
    return parse_camera_profile_document(text, size, profile, scope.allocator(), kJsonHeapLimit, source);
}

bool write_camera_profile_json(const CameraProfileAsset& profile, String& out, bool pretty, JsonWriteFailure* why) {
    using Buffer = JsonTextOutput::Buffer;
    JsonWriteFailure local;
    JsonWriteFailure& report = why ? *why : local;
    report = JsonWriteFailure{};
    JsonTextOutput text(1024, kJsonTextUnlimited);
    char failure[160] = {};
    bool noMemory = false;
    const bool ok = pretty ? write_profile<rapidjson::PrettyWriter<Buffer>>(profile, text, failure, &noMemory)
                           : write_profile<rapidjson::Writer<Buffer>>(profile, text, failure, &noMemory);
    if (!ok) {
        out.clear();
        std::snprintf(report.path, sizeof(report.path), "%s", failure);
        KIV_LOG_ERROR(kTag, "write_camera_profile_json: %s is not a finite number; the profile was not written.",
                      failure);
        return false;
    }
    if (!noMemory && json_copy_text(text.text(), text.size(), out)) return true;
    out.clear();
    report.noMemory = true;
    KIV_LOG_ERROR(kTag, "write_camera_profile_json: No memory for the profile text.");
    return false;
}
