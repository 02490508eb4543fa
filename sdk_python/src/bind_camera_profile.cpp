// The camera profile: EToneMapper, the lens, sensor and colour-management records,
// CameraProfileAsset, and the profile file import and export.
#include <cstring>
#include <new>
#include <sstream>

#include "asset_model/asset_strings.h"
#include "asset_model/camera_profile_asset.h"
#include "asset_model/camera_profile_json.h"
#include "binding_common.h"
#include "file_io.h"
#include "registrations.h"
#include "sdk_state.h"

namespace
{
// Every constructor clears the record and then stores its defaults.
template <typename Record, typename Class> void def_default_init(Class& cls, const char* doc)
{
    // Record must be the type wrapped by cls, because the lambda's parameter type is what nanobind
    // matches against the class being constructed.
    cls.def(
        "__init__",
        [](Record* self) {
            std::memset(static_cast<void*>(self), 0, sizeof(Record));
            new (self) Record();
        },
        doc);
}

// Only the vertical field of view and the tone mapper appear in the text; every other lens, sensor
// and colour setting is left out.
std::string camera_profile_repr(const CameraProfileAsset& r)
{
    std::ostringstream out;
    out << "CameraProfileAsset(fovY=" << r.lens.optical.fovY
        << ", toneMapper=" << tone_map_type_to_string(r.colorManagement.toneMapper) << ")";
    return out.str();
}

// Returns False instead of raising when the bytes cannot be read, and otherwise returns the
// parser's result. The profile passed in is the object that receives the parsed values.
bool import_camera_profile_file(const FilePath& path, CameraProfileAsset& profile)
{
    // The guard is held for the whole call, so it spans the thread check, the read and the parse,
    // and is released on return or on an exception.
    EngineCall call;
    const char* file = path.c_str();
    // The check runs before the file is opened, so a call from the wrong thread or before start-up
    // touches no file.
    sdk::require_started_on_sdk_thread("import_camera_profile_file");
    sdk::FileBytes bytes(file);
    if (!bytes.read_ok("camera profile"))
        return false;
    // The file name is passed alongside the bytes; the bytes are not required to be
    // null-terminated, since their size is given explicitly.
    return parse_camera_profile_json(bytes.data(), bytes.size(), profile, file);
}

void export_camera_profile_file(const FilePath& path, const CameraProfileAsset& profile)
{
    // As in the import, the guard spans the thread check, the serialisation and the write.
    EngineCall call;
    const char* file = path.c_str();
    sdk::require_started_on_sdk_thread("export_camera_profile_file");
    // The JSON text is built with the SDK's default allocator before anything touches the disk.
    String text(&sdk::default_allocator());
    // A profile the format cannot hold is refused: nothing is written and the
    // file is left as it was.
    JsonWriteFailure failure;
    if (!write_camera_profile_json(profile, text, true, &failure))
        sdk::raise_write_refused(failure, "camera profile");
    // This point is reached only when serialisation succeeded, so the file is never replaced by a
    // partial or refused profile.
    sdk::write_text_file(file, text, "camera profile");
}
} // namespace

void register_camera_profile_asset(nb::module_& m)
{
    nb::enum_<EToneMapper>(m, "EToneMapper", "Tone mapping operator applied to the final image.")
        .value("Off", EToneMapper::Off, "No tone mapping; output is linear HDR.")
        .value("Reinhard", EToneMapper::Reinhard, "Reinhard tone mapping operator.")
        .value("Neutral", EToneMapper::Neutral, "Neutral tone mapping operator (Frostbite Neutral).")
        .value("ACES_1_3", EToneMapper::ACES_1_3, "ACES 1.3 tone mapping operator.")
        .value("LUT", EToneMapper::LUT, "Use a Look Up Table for tone mapping and grading.")
        .export_values();

    // Nested records bound with def_rw return a reference into their parent, so
    // profile.lens.optical.fovY = x edits the profile in place. These nested types can also be
    // built on their own with their defaults.
    nb::class_<LensOpticalData> optical(m, "LensOpticalData", "Lens optical settings of the camera profile.");
    def_default_init<LensOpticalData>(optical, "Construct default-initialized lens optical settings.");
    optical.def_rw("fovY", &LensOpticalData::fovY, "Vertical field of view, in radians.");

    nb::class_<LensDistortionData> distortion(m, "LensDistortionData", "Lens distortion (radial k1..k3).");
    def_default_init<LensDistortionData>(distortion, "Construct default-initialized lens distortion settings.");
    distortion.def_rw("k1", &LensDistortionData::k1, "Radial lens distortion coefficient k1.");
    distortion.def_rw("k2", &LensDistortionData::k2, "Radial lens distortion coefficient k2.");
    distortion.def_rw("k3", &LensDistortionData::k3, "Radial lens distortion coefficient k3.");

    nb::class_<ChromaticAberrationData> aberration(m, "ChromaticAberrationData",
                                                   "Chromatic aberration settings of the lens.");
    def_default_init<ChromaticAberrationData>(aberration,
                                              "Construct default-initialized chromatic aberration settings.");
    aberration.def_rw("lateralRScale", &ChromaticAberrationData::lateralRScale,
                      "Lateral chromatic aberration scale for the red channel.");
    aberration.def_rw("lateralBScale", &ChromaticAberrationData::lateralBScale,
                      "Lateral chromatic aberration scale for the blue channel.");

    nb::class_<LensVignetteData> vignette(m, "LensVignetteData", "Vignetting settings of the lens.");
    def_default_init<LensVignetteData>(vignette, "Construct default-initialized vignetting settings.");
    vignette.def_rw("tint", &LensVignetteData::tint,
                    "Vignette chromatic tint color (RGB). Realistic values are close to cyan.");
    vignette.def_rw("strength", &LensVignetteData::strength, "Controls the strength vignette effect.");
    vignette.def_rw("k1", &LensVignetteData::k1, "Achromatic barrel occlusion, radial polynomial coefficient 1.");
    vignette.def_rw("k2", &LensVignetteData::k2, "Achromatic barrel occlusion, radial polynomial coefficient 2.");

    // Assigning a whole LensData, or any of its parts, copies the given record into the profile's
    // field.
    nb::class_<LensData> lens(m, "LensData", "Lens settings of the camera profile.");
    def_default_init<LensData>(lens, "Construct default-initialized lens settings.");
    lens.def_rw("optical", &LensData::optical, "Optical parameters of the lens system.");
    lens.def_rw("distortion", &LensData::distortion, "Lens distortion settings.");
    lens.def_rw("chromaticAberration", &LensData::chromaticAberration, "Chromatic aberration settings.");
    lens.def_rw("vignette", &LensData::vignette, "Vignetting settings.");

    nb::class_<SensorData> sensor(m, "SensorData", "Sensor settings of the camera profile.");
    def_default_init<SensorData>(sensor, "Construct default-initialized sensor settings.");
    sensor.def_rw("sensorHeight", &SensorData::sensorHeight, "Physical sensor height, in millimeters.");

    nb::class_<ColorManagementData> color(m, "ColorManagementData", "Color management settings of the camera profile.");
    def_default_init<ColorManagementData>(color, "Construct default-initialized color management settings.");
    // Read and written as EToneMapper. LUT makes lutURI the table in use; the other modes leave it
    // in place.
    def_enum_property<EToneMapper>(color, "toneMapper", &ColorManagementData::toneMapper,
                                   "Tone mapping operator applied to the final image.");
    // The LUT file name is taken and read by the same helper that handles the camera's profile
    // URI.
    def_file_name_property(color, "lutURI", &ColorManagementData::lutURI,
                           "Look up table to be used for tone mapping and grading.");

    nb::class_<CameraProfileAsset> profile(m, "CameraProfileAsset",
                                           "Optical and imaging settings of a camera, stored as a reusable asset.");
    // Default construction gives the profile the record's own defaults. An imported file then
    // overwrites whatever it contains.
    def_default_init<CameraProfileAsset>(profile, "Construct a default-initialized camera profile asset.");
    profile.def_rw("lens", &CameraProfileAsset::lens, "Lens optical settings.");
    profile.def_rw("sensor", &CameraProfileAsset::sensor, "Sensor settings.");
    profile.def_rw("colorManagement", &CameraProfileAsset::colorManagement, "Color management settings.");
    // The helper is bound directly, so repr() returns its string as built.
    profile.def("__repr__", &camera_profile_repr);

    // The profile argument is filled in place, so create a CameraProfileAsset first and pass it
    // in. A read failure shows up as False, not as an exception.
    m.def("import_camera_profile_file", &import_camera_profile_file, "path"_a, "camera_profile"_a,
          "Load a JSON camera profile file from 'path' into the given CameraProfileAsset. Returns True on success.");
    // Raises when the profile cannot be serialised, and in that case the target file is left as it
    // was.
    m.def("export_camera_profile_file", &export_camera_profile_file, "path"_a, "camera_profile"_a,
          "Serialize 'camera_profile' to JSON and write it to 'path'.");
}
