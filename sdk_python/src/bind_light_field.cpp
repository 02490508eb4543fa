// LightFieldAsset with ELightFieldType: a captured radiance field placed in the
// scene, loaded by the renderer as a gaussian field or a sparse grid.
#include <cstring>
#include <new>

#include "asset_model/light_field_asset.h"
#include "binding_common.h"
#include "registrations.h"

void register_light_field_asset(nb::module_& m)
{
    // SparseGrid is registered first, so iteration lists it before GaussianField.
    nb::enum_<ELightFieldType>(m, "ELightFieldType", "Representation used by a LightFieldAsset.")
        .value("SparseGrid", ELightFieldType::SparseGrid, "Volumetric sparse-grid radiance field.")
        .value("GaussianField", ELightFieldType::GaussianField, "Gaussian splat / 3DGS radiance field.");

    nb::class_<LightFieldAsset> cls(m, "LightFieldAsset", "A captured radiance field placed in the scene.");
    cls.def(
        "__init__",
        [](LightFieldAsset* self) {
            std::memset(static_cast<void*>(self), 0, sizeof(LightFieldAsset));
            new (self) LightFieldAsset();
        },
        "Construct a default-initialized light field asset.");

    cls.def_rw("uuid", &LightFieldAsset::uuid, "Unique identifier of the light field asset.");
    def_enum_property<ELightFieldType>(cls, "type", &LightFieldAsset::type,
                                       "Underlying representation of the light field.");
    cls.def_rw("position", &LightFieldAsset::position, "World-space position of the light field.");
    cls.def_rw("rotation", &LightFieldAsset::rotation, "World-space rotation of the light field.");
    cls.def_rw("scale", &LightFieldAsset::scale, "World-space scale of the light field.");
    cls.def_rw("tint", &LightFieldAsset::tint, "RGB tint multiplied with the light field radiance.");
    def_file_name_property(cls, "uri", &LightFieldAsset::uri, "Path to the light field data file.");
}
