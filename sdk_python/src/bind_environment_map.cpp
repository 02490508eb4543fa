// EnvironmentMapAsset with EEnvMapLayout and EEnvMapParallax. The three
// parallax-box vectors are reachable only while the parallax mode is Box.
#include <cstring>
#include <new>

#include "asset_model/environment_map_asset.h"
#include "binding_common.h"
#include "registrations.h"

namespace
{
// Shared by every box-vector getter and setter as the text of their wrong-type error.
constexpr const char* kNotBox = "EnvironmentMapAsset is not of type EEnvMapParallax::Box";

// The member pointer is captured by value in both lambdas, so one helper serves all three box
// vectors.
template <typename Field>
void def_box_vector(nb::class_<EnvironmentMapAsset>& cls, const char* name, Field field, const char* doc)
{
    // Both directions check the mode before touching the field. For example, with parallax set to
    // Off, reading parallax_box_extent raises, and so does assigning it; the stored vector is left
    // unchanged. Set parallax to Box first, then read or write the vector.
    cls.def_prop_rw(
        name,
        [field](const EnvironmentMapAsset& r) -> float3 {
            // The two enum values are compared as u32.
            if (static_cast<u32>(r.parallax) != static_cast<u32>(EEnvMapParallax::Box))
                sdk::raise_wrong_type(kNotBox);
            // The vector comes back by value, so editing one component of the result does not
            // write back; assign the whole float3 instead.
            return r.*field;
        },
        [field](EnvironmentMapAsset& r, const float3& value) {
            if (static_cast<u32>(r.parallax) != static_cast<u32>(EEnvMapParallax::Box))
                sdk::raise_wrong_type(kNotBox);
            // The store happens only after the check has passed, so a refused assignment leaves
            // the record untouched.
            r.*field = value;
        },
        doc);
}
} // namespace

void register_environment_map_asset(nb::module_& m)
{
    // Without export_values, the layouts are reachable only through the enum, e.g.
    // EEnvMapLayout.LongLat.
    nb::enum_<EEnvMapLayout>(m, "EEnvMapLayout", "Pixel layout used by an environment map texture.")
        .value("LongLat", EEnvMapLayout::LongLat, "Equirectangular (longitude/latitude) panorama.")
        .value("Column", EEnvMapLayout::Column, "Vertical strip of cube faces.")
        .value("Row", EEnvMapLayout::Row, "Horizontal strip of cube faces.")
        .value("HorizontalCross", EEnvMapLayout::HorizontalCross, "Horizontal cube cross layout.")
        .value("VerticalCross", EEnvMapLayout::VerticalCross, "Vertical cube cross layout.");

    // The record calls the value-0 mode None, which is no Python attribute name.
    nb::enum_<EEnvMapParallax>(m, "EEnvMapParallax", "Parallax correction applied to an environment map.")
        .value("Off", static_cast<EEnvMapParallax>(0), "No parallax correction.")
        .value("Box", EEnvMapParallax::Box, "Box-projected parallax correction.");

    nb::class_<EnvironmentMapAsset> cls(m, "EnvironmentMapAsset",
                                        "Image-based environment map providing infinite-distance lighting.");
    // As with the other records, the storage is zeroed before the constructor runs, so fields that
    // it leaves unset start at 0.
    cls.def(
        "__init__",
        [](EnvironmentMapAsset* self) {
            std::memset(static_cast<void*>(self), 0, sizeof(EnvironmentMapAsset));
            new (self) EnvironmentMapAsset();
        },
        "Construct a default-initialized environment map asset.");

    cls.def_rw("uuid", &EnvironmentMapAsset::uuid, "Unique identifier of the environment map asset.");
    // Read and written as EEnvMapLayout, with only the five registered layouts having Python
    // members.
    def_enum_property<EEnvMapLayout>(cls, "layout", &EnvironmentMapAsset::layout, "Pixel layout of the source texture.");
    cls.def_rw("multiplier", &EnvironmentMapAsset::multiplier, "Scalar multiplier applied to the environment radiance.");
    cls.def_rw("tint", &EnvironmentMapAsset::tint, "RGB tint multiplied with the environment radiance.");
    // A single angle about the up axis, unlike the quaternion rotations used by cameras and
    // instances.
    cls.def_rw("rotation", &EnvironmentMapAsset::rotation, "Rotation around the world up axis, in radians.");
    // Changing the mode here only governs access: the box vectors stay readable while the mode is
    // Box and raise otherwise.
    def_enum_property<EEnvMapParallax>(cls, "parallax", &EnvironmentMapAsset::parallax,
                                       "Parallax mode of the environment map.");
    def_box_vector(cls, "parallax_box_extent", &EnvironmentMapAsset::parallaxBoxExtent,
                   "Extent of the parallax correction box, in world units." KIV_TYPE_TESTED_DOC);
    def_box_vector(cls, "parallax_box_capture_origin", &EnvironmentMapAsset::parallaxBoxCaptureOrigin,
                   "Local-space position from which the environment map was captured." KIV_TYPE_TESTED_DOC);
    def_box_vector(cls, "parallax_box_world_position", &EnvironmentMapAsset::parallaxBoxWorldPosition,
                   "World-space center of the parallax correction box." KIV_TYPE_TESTED_DOC);
    // The texture file name is handled by the shared file-name helper, as the camera profile URI
    // is.
    def_file_name_property(cls, "texture", &EnvironmentMapAsset::texture,
                           "Path to the environment map texture file.");
}
