// LightAsset with ELightType, ELightUnit and EAreaShape. A new light has type 4,
// no kind: reading `type` raises ValueError and every type-specific accessor
// raises RuntimeError until Python assigns a kind.
#include <cstring>
#include <new>

#include "asset_model/light_asset.h"
#include "binding_common.h"
#include "registrations.h"

namespace
{
constexpr const char* kNotDirectional = "LightAsset is not of type ELightType::Directional";
constexpr const char* kNotSpot = "LightAsset is not of type ELightType::Spot";
constexpr const char* kNotPoint = "LightAsset is not of type ELightType::Point";
constexpr const char* kNotArea = "LightAsset is not of type ELightType::Area";

void require_type(const LightAsset& r, ELightType type, const char* message)
{
    if (static_cast<u32>(r.type) != static_cast<u32>(type))
        sdk::raise_wrong_type(message);
}

// A type-tested accessor: the getter returns a copy of the member, the setter
// converts its argument (binding layer), then tests the type, then stores.
template <typename Value, typename Access>
void def_typed(nb::class_<LightAsset>& cls, const char* name, ELightType type, const char* message, Access access,
               const char* doc)
{
    cls.def_prop_rw(
        name,
        [=](const LightAsset& r) -> Value {
            require_type(r, type, message);
            return access(const_cast<LightAsset&>(r));
        },
        [=](LightAsset& r, const Value& value) {
            require_type(r, type, message);
            access(r) = value;
        },
        doc);
}
} // namespace

void register_light_asset(nb::module_& m)
{
    nb::enum_<ELightType>(m, "ELightType", "Kind of light source.")
        .value("Directional", ELightType::Directional, "Infinite directional light (e.g. sun).")
        .value("Point", ELightType::Point, "Omnidirectional point light.")
        .value("Spot", ELightType::Spot, "Spot light with inner/outer cone angles.")
        .value("Area", ELightType::Area, "Area light with a shape and finite extent.");

    nb::enum_<ELightUnit>(m, "ELightUnit", "Photometric unit used to interpret the light intensity.")
        .value("Lux", ELightUnit::Lux, "Illuminance, lumens per square meter.")
        .value("Lumen", ELightUnit::Lumen, "Luminous flux.")
        .value("Candela", ELightUnit::Candela, "Luminous intensity.")
        .value("Nit", ELightUnit::Nit, "Luminance, candela per square meter.")
        .value("EV100", ELightUnit::EV100, "Exposure value at ISO 100.");

    nb::enum_<EAreaShape>(m, "EAreaShape", "Shape of an area light.")
        .value("Rectangle", EAreaShape::Rectangle, "Rectangular emitter.")
        .value("Sphere", EAreaShape::Sphere, "Spherical emitter.")
        .value("Tube", EAreaShape::Tube, "Tube/capsule emitter.")
        .value("Disc", EAreaShape::Disc, "Disc emitter.");

    nb::class_<LightAsset> cls(m, "LightAsset",
                               "A scene light. The active fields depend on 'type'; type-specific accessors raise "
                               "RuntimeError if used on the wrong type.");
    cls.def(
        "__init__",
        [](LightAsset* self) {
            std::memset(static_cast<void*>(self), 0, sizeof(LightAsset));
            new (self) LightAsset();
        },
        "Construct a default-initialized light asset.");

    cls.def_rw("uuid", &LightAsset::uuid, "Unique identifier of the light asset.");
    def_enum_property<ELightType>(cls, "type", &LightAsset::type,
                                  "Kind of light; determines which type-specific accessors are valid.");
    cls.def_rw("color", &LightAsset::color, "Linear RGB color of the light.");
    cls.def_rw("intensity", &LightAsset::intensity, "Intensity of the light, interpreted in the unit given by 'unit'.");
    def_enum_property<ELightUnit>(cls, "unit", &LightAsset::unit, "Photometric unit used to interpret 'intensity'.");
    cls.def_rw("shadow", &LightAsset::shadow, "If True, this light casts shadows.");

    def_typed<float3>(
        cls, "directional_direction", ELightType::Directional, kNotDirectional,
        [](LightAsset& r) -> float3& { return r.data.directional.direction; },
        "World-space direction the directional light points along." KIV_TYPE_TESTED_DOC);
    def_typed<float3>(
        cls, "spot_position", ELightType::Spot, kNotSpot, [](LightAsset& r) -> float3& { return r.data.spot.position; },
        "World-space position of the spot light." KIV_TYPE_TESTED_DOC);
    def_typed<float>(
        cls, "spot_range", ELightType::Spot, kNotSpot, [](LightAsset& r) -> float& { return r.data.spot.range; },
        "Maximum distance over which the spot light affects geometry." KIV_TYPE_TESTED_DOC);
    def_typed<float3>(
        cls, "spot_direction", ELightType::Spot, kNotSpot,
        [](LightAsset& r) -> float3& { return r.data.spot.direction; },
        "World-space direction the spot light points along." KIV_TYPE_TESTED_DOC);
    def_typed<float>(
        cls, "spot_outerAngle", ELightType::Spot, kNotSpot,
        [](LightAsset& r) -> float& { return r.data.spot.outerAngle; },
        "Outer cone half-angle, in degrees." KIV_TYPE_TESTED_DOC);
    def_typed<float>(
        cls, "spot_innerAngle", ELightType::Spot, kNotSpot,
        [](LightAsset& r) -> float& { return r.data.spot.innerAngle; },
        "Inner cone half-angle, in degrees, where the light is at full intensity." KIV_TYPE_TESTED_DOC);
    def_typed<float3>(
        cls, "point_position", ELightType::Point, kNotPoint,
        [](LightAsset& r) -> float3& { return r.data.point.position; },
        "World-space position of the point light." KIV_TYPE_TESTED_DOC);
    def_typed<float>(
        cls, "point_range", ELightType::Point, kNotPoint, [](LightAsset& r) -> float& { return r.data.point.range; },
        "Maximum distance over which the point light affects geometry." KIV_TYPE_TESTED_DOC);
    def_typed<float3>(
        cls, "area_position", ELightType::Area, kNotArea,
        [](LightAsset& r) -> float3& { return r.data.area.position; },
        "World-space position of the area light." KIV_TYPE_TESTED_DOC);
    def_typed<quaternion>(
        cls, "area_rotation", ELightType::Area, kNotArea,
        [](LightAsset& r) -> quaternion& { return r.data.area.rotation; },
        "World-space rotation of the area light." KIV_TYPE_TESTED_DOC);
    def_typed<float>(
        cls, "area_range", ELightType::Area, kNotArea, [](LightAsset& r) -> float& { return r.data.area.range; },
        "Maximum distance over which the area light affects geometry." KIV_TYPE_TESTED_DOC);
    cls.def_prop_rw(
        "area_shape",
        [](const LightAsset& r) {
            require_type(r, ELightType::Area, kNotArea);
            return static_cast<EAreaShape>(r.data.area.shape);
        },
        [](LightAsset& r, EAreaShape value) {
            require_type(r, ELightType::Area, kNotArea);
            r.data.area.shape = value;
        },
        "Shape of the area light emitter." KIV_TYPE_TESTED_DOC);
}
