// InstanceAsset with EInstanceType and EPrimitiveType. The type-specific data is
// one storage area shared by four alternatives; `type` alone says which is
// meaningful: the primitive and dynamic-mesh accessors test it, the file names
// belong to Mesh and SubScene, and a change of type starts the new one afresh.
#include <cstring>
#include <new>
#include <sstream>

#include "asset_model/asset_strings.h"
#include "asset_model/instance_asset.h"
#include "binding_common.h"
#include "registrations.h"

namespace
{
constexpr const char* kNotPrimitive = "InstanceAsset is not of type EInstanceType::Primitive";
constexpr const char* kNotDynamicMesh = "InstanceAsset is not of type EInstanceType::DynamicMesh";
constexpr const char* kNoFile = "InstanceAsset is not of type EInstanceType::Mesh or EInstanceType::SubScene";

bool is_type(const InstanceAsset& r, EInstanceType type) { return static_cast<u32>(r.type) == static_cast<u32>(type); }

void require_type(const InstanceAsset& r, EInstanceType type, const char* message)
{
    if (!is_type(r, type))
        sdk::raise_wrong_type(message);
}

// Mesh and SubScene name a file through the same 64-bit id; the other two types
// keep a primitive's number or two counts in those bits.
bool names_a_file(EInstanceType type) { return type == EInstanceType::Mesh || type == EInstanceType::SubScene; }

// A file name of a Mesh or SubScene instance; the other types have none (their
// bits are no string id and are never looked up).
nb::str file_name_of(const InstanceAsset& r)
{
    return sdk::string_id_to_file_name(names_a_file(r.type) ? r.data.mesh.uri : 0);
}

// Writing a file name on an instance of another type would overwrite its
// primitive or its counts: refused, the instance unchanged. The argument is
// taken first, so an argument refused as such is refused on every type.
void set_file_name(InstanceAsset& r, const FileNameText& path, const char* property)
{
    const HeldBytes& bytes = property_bytes(path, property);
    if (!names_a_file(r.type))
        sdk::raise_wrong_type(kNoFile);
    r.data.mesh.uri = sdk::string_id_from_text(bytes);
}

// A new type starts from its own defaults (the Plane primitive, no vertices or
// triangles, fixed connectivity, no file), so that the data of the old type is
// never read as the new one's. Mesh and SubScene share their file name, and
// setting the type an instance already has changes nothing.
void set_instance_type(InstanceAsset& r, EInstanceType type)
{
    const bool keep = type == r.type || (names_a_file(type) && names_a_file(r.type));
    if (!keep)
        std::memset(static_cast<void*>(&r.data), 0, sizeof(r.data));
    r.type = type;
}

std::string instance_repr(const InstanceAsset& r)
{
    std::ostringstream out;
    out << "InstanceAsset = {uuid=" << r.uuid;
    out << ",  position=float3(";
    sdk::write_float3(out, r.position);
    out << "), rotation=quaternion(";
    sdk::write_quaternion(out, r.rotation);
    out << "), scale=float3(";
    sdk::write_float3(out, r.scale);
    out << "), type=" << instance_type_to_string(r.type);
    switch (static_cast<u32>(r.type))
    {
    case static_cast<u32>(EInstanceType::Primitive):
        out << ", data=PrimitiveData(type=" << primitive_type_to_string(r.data.primitive.type) << ")";
        break;
    case static_cast<u32>(EInstanceType::DynamicMesh):
        out << ", data=DynamicMeshData(numVertices=" << r.data.dynamicMesh.numVertices
            << ", numTriangles=" << r.data.dynamicMesh.numTriangles << ")";
        break;
    case static_cast<u32>(EInstanceType::Mesh):
        if (r.data.mesh.uri != 0)
            out << ", data=MeshData(uri=StringCache(" << sdk::string_id_text(r.data.mesh.uri) << "))";
        else
            out << ", data=MeshData(uri=Invalid)";
        break;
    case static_cast<u32>(EInstanceType::SubScene):
        if (r.data.subscene.uri != 0)
            out << ", data=SubSceneData(uri=StringCache(" << sdk::string_id_text(r.data.subscene.uri) << "))";
        else
            out << ", data=SubSceneData(uri=Invalid)";
        break;
    default:
        break;
    }
    out << ", matOverride=MaterialAsset(...)";
    out << ", enabled=" << sdk::bool_text(r.enabled) << ", smooth=" << sdk::bool_text(r.smooth)
        << ", convertAxis=" << sdk::bool_text(r.convertAxis) << "}";
    return out.str();
}
} // namespace

void register_instance_asset(nb::module_& m)
{
    nb::enum_<EInstanceType>(m, "EInstanceType",
                             "Kind of instance, which selects the active type-specific fields on InstanceAsset.")
        .value("Primitive", EInstanceType::Primitive, "Built-in analytic primitive (sphere, box, ...).")
        .value("DynamicMesh", EInstanceType::DynamicMesh, "Mesh whose vertex/index buffers are streamed in at runtime.")
        .value("Mesh", EInstanceType::Mesh, "Mesh loaded from a file referenced by 'mesh_uri'.")
        .value("SubScene", EInstanceType::SubScene, "Reference to another scene file via 'subscene_uri'.")
        .export_values();

    nb::enum_<EPrimitiveType>(m, "EPrimitiveType", "Built-in analytic primitive type.")
        .value("Plane", EPrimitiveType::Plane, "Unit plane primitive.")
        .value("Sphere", EPrimitiveType::Sphere, "Unit sphere primitive.")
        .value("Cylinder", EPrimitiveType::Cylinder, "Unit cylinder primitive.")
        .value("Capsule", EPrimitiveType::Capsule, "Unit capsule primitive.")
        .value("Box", EPrimitiveType::Box, "Unit box primitive.");

    nb::class_<InstanceAsset> cls(m, "InstanceAsset",
                                  "An instance placed in the scene. The active fields depend on 'type'; "
                                  "type-specific accessors raise RuntimeError when used on the wrong type.");
    cls.def(
        "__init__",
        [](InstanceAsset* self) {
            std::memset(static_cast<void*>(self), 0, sizeof(InstanceAsset));
            new (self) InstanceAsset();
        },
        "Construct a default-initialized instance asset.");

    cls.def_rw("uuid", &InstanceAsset::uuid, "Unique identifier of the instance.");
    def_string_property(cls, "name", &InstanceAsset::name, "Human-readable name of the instance.");
    cls.def_rw("position", &InstanceAsset::position, "World-space position of the instance.");
    cls.def_rw("rotation", &InstanceAsset::rotation, "World-space rotation of the instance.");
    cls.def_rw("scale", &InstanceAsset::scale, "World-space scale of the instance.");
    cls.def_prop_rw(
        "type", [](const InstanceAsset& r) { return r.type; }, set_instance_type,
        "Kind of instance; selects which type-specific fields are valid.");

    cls.def_prop_rw(
        "primitive_type",
        [](const InstanceAsset& r) {
            require_type(r, EInstanceType::Primitive, kNotPrimitive);
            return static_cast<EPrimitiveType>(r.data.primitive.type);
        },
        [](InstanceAsset& r, EPrimitiveType value) {
            require_type(r, EInstanceType::Primitive, kNotPrimitive);
            r.data.primitive.type = value;
        },
        "Shape of the 3D primitive." KIV_TYPE_TESTED_DOC);

    // The two URIs are one file name, shared by Mesh and SubScene instances and
    // taken and read as def_file_name_property does. A Primitive or DynamicMesh
    // instance reads "" and refuses a name with RuntimeError.
    cls.def_prop_rw(
        "mesh_uri", file_name_of,
        [](InstanceAsset& r, const FileNameText& path) { set_file_name(r, path, "InstanceAsset.mesh_uri"); },
        "Path to the mesh file. Valid only when type == EInstanceType.Mesh.");
    cls.def_prop_rw(
        "subscene_uri", file_name_of,
        [](InstanceAsset& r, const FileNameText& path) { set_file_name(r, path, "InstanceAsset.subscene_uri"); },
        "Path to the referenced scene file. Valid only when type == EInstanceType.SubScene.");

    cls.def_prop_rw(
        "dynamicMesh_numVertices",
        [](const InstanceAsset& r) {
            require_type(r, EInstanceType::DynamicMesh, kNotDynamicMesh);
            return r.data.dynamicMesh.numVertices;
        },
        [](InstanceAsset& r, u32 value) {
            require_type(r, EInstanceType::DynamicMesh, kNotDynamicMesh);
            r.data.dynamicMesh.numVertices = value;
        },
        "Number of vertices in the dynamic mesh buffer." KIV_TYPE_TESTED_DOC);
    cls.def_prop_rw(
        "dynamicMesh_numTriangles",
        [](const InstanceAsset& r) {
            require_type(r, EInstanceType::DynamicMesh, kNotDynamicMesh);
            return r.data.dynamicMesh.numTriangles;
        },
        [](InstanceAsset& r, u32 value) {
            require_type(r, EInstanceType::DynamicMesh, kNotDynamicMesh);
            r.data.dynamicMesh.numTriangles = value;
        },
        "Number of triangles in the dynamic mesh buffer." KIV_TYPE_TESTED_DOC);
    cls.def_prop_rw(
        "dynamicMesh_dynamicConnectivity",
        [](const InstanceAsset& r) {
            require_type(r, EInstanceType::DynamicMesh, kNotDynamicMesh);
            return r.data.dynamicMesh.dynamicConnectivity;
        },
        [](InstanceAsset& r, bool value) {
            require_type(r, EInstanceType::DynamicMesh, kNotDynamicMesh);
            r.data.dynamicMesh.dynamicConnectivity = value;
        },
        "If True, the dynamic mesh connectivity (triangle indices) can change at runtime, it's used for "
        "surfaces that are remeshed every frame. if False, it is fixed and only vertex data can "
        "change." KIV_TYPE_TESTED_DOC);

    cls.def_rw("matOverride", &InstanceAsset::matOverride,
               "Per-instance material override. Only fields whose 'properties' bit is set replace the asset's "
               "defaults.");
    cls.def_rw("enabled", &InstanceAsset::enabled, "If False, the instance is excluded from rendering.");
    cls.def_rw("smooth", &InstanceAsset::smooth, "If True, generate smooth shading normals on import.");
    cls.def_rw("convertAxis", &InstanceAsset::convertAxis,
               "If True, convert from Z-up source data to the engine's Y-up convention on import.");

    cls.def("__repr__", [](const InstanceAsset& r) { return sdk::repr_str(instance_repr(r)); });
}
