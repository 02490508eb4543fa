// CameraAsset with EAntiAliasing. Only the post-process values of the record's
// enumeration have Python members; the multisample ones (3 to 5, which scene files
// can hold) read as ValueError while the text form still names them.
#include <cstring>
#include <new>
#include <sstream>

#include "asset_model/asset_strings.h"
#include "asset_model/camera_asset.h"
#include "binding_common.h"
#include "registrations.h"

namespace
{
// The text is built field by field into a stream. Anti-aliasing goes through the record's own
// string conversion rather than the Python enum, and the profile URI is printed as the text of its
// string id.
std::string camera_repr(const CameraAsset& r)
{
    std::ostringstream out;
    out << "CameraAsset(uuid=" << r.uuid << ", position=(";
    sdk::write_float3(out, r.position);
    out << "), rotation=(";
    sdk::write_quaternion(out, r.rotation);
    out << "), resolution=(" << r.resolution.x << ", " << r.resolution.y << ")";
    out << ", nearPlane=" << r.nearPlane << ", farPlane=" << r.farPlane;
    out << ", spp=" << r.spp << ", denoise=" << sdk::bool_text(r.denoise);
    out << ", antiAliasing=" << anti_aliasing_type_to_string(r.antiAliasing);
    out << ", cameraProfile=" << sdk::string_id_text(r.cameraProfileURI) << ")";
    return out.str();
}
} // namespace

void register_camera_asset(nb::module_& m)
{
    // export_values also places Off, FXAA and SMAA in module scope, alongside EAntiAliasing.Off
    // and the others.
    nb::enum_<EAntiAliasing>(m, "EAntiAliasing", "Post-process anti-aliasing technique.")
        .value("Off", EAntiAliasing::Off, "Anti-aliasing disabled.")
        .value("FXAA", EAntiAliasing::FXAA, "Fast Approximate Anti-Aliasing.")
        .value("SMAA", EAntiAliasing::SMAA, "Subpixel Morphological Anti-Aliasing.")
        .export_values();

    nb::class_<CameraAsset> cls(m, "CameraAsset",
                                "A view of the scene defined by a transform, projection and a referenced camera "
                                "profile.");
    // nanobind hands __init__ uninitialised storage. The bytes are zeroed first so that padding,
    // and any member the constructor does not set, read as 0 rather than leftover memory. The
    // placement new then stores the record's defaults.
    cls.def(
        "__init__",
        [](CameraAsset* self) {
            std::memset(static_cast<void*>(self), 0, sizeof(CameraAsset));
            new (self) CameraAsset();
        },
        "Construct a default-initialized camera asset.");

    cls.def_rw("uuid", &CameraAsset::uuid, "Unique identifier of the camera asset.");
    cls.def_rw("position", &CameraAsset::position, "World-space position of the camera.");
    cls.def_rw("rotation", &CameraAsset::rotation, "World-space rotation of the camera.");
    cls.def_rw("resolution", &CameraAsset::resolution, "Output image resolution in pixels (width, height).");
    cls.def_rw("nearPlane", &CameraAsset::nearPlane, "Near clipping plane distance.");
    cls.def_rw("farPlane", &CameraAsset::farPlane, "Far clipping plane distance.");
    cls.def_rw("spp", &CameraAsset::spp, "Samples per pixel for path-traced rendering.");
    cls.def_rw("denoise", &CameraAsset::denoise, "If True, run the denoiser on the rendered output.");
    // Read and written as EAntiAliasing, so only the three registered values map to Python
    // members.
    def_enum_property<EAntiAliasing>(cls, "antiAliasing", &CameraAsset::antiAliasing,
                                     "Post-process anti-aliasing technique.");
    def_file_name_property(cls, "cameraProfileURI", &CameraAsset::cameraProfileURI,
                           "URI of the camera profile asset file referenced by this camera.");

    // The text goes through sdk::repr_str; the profile repr in the camera profile bindings returns
    // its string directly.
    cls.def("__repr__", [](const CameraAsset& r) { return sdk::repr_str(camera_repr(r)); });
}
