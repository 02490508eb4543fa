// URDF robot descriptions as scene instances.
//
// Links are read in document order, each visual that draws into a record kept
// in scratch memory; links without one still anchor joints. A visual may name
// a material defined under the robot or by an earlier visual. Joints then give
// each child link its parent and the joint origin (the identity when the joint
// has none), and every record is carried up its link's chain of joints to the
// robot's root. The scene is only touched once everything has been read:
// on failure it stays as it was.
#include "importers/urdf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hash_map.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/scratch_scope.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "core/vector.h"
#include "urdf/urdf_document.h"

namespace {

constexpr const char* kTag = "URDF Importer";

using XmlNode = rapidxml::xml_node<char>;

// The value of an attribute, or null when the element does not have it.
const char* find_attribute(const XmlNode* node, const char* name) {
    const rapidxml::xml_attribute<char>* attribute = node->first_attribute(name);
    return attribute ? attribute->value() : nullptr;
}

// The value of an attribute; a missing one reads as empty.
const char* attribute_text(const XmlNode* node, const char* name) {
    const char* value = find_attribute(node, name);
    return value ? value : "";
}

// Mesh and texture file names: from the first "package://" on, which the
// scene loader looks up in the robot's package, or the text as written.
StringCacheId intern_file_name(const char* text) {
    const char* package = std::strstr(text, "package://");
    return string_cache_add(package ? package : text);
}

// Angles "rpy" (roll, pitch, yaw about the Z-up axes X, Y, Z) as a rotation in
// the engine's Y-up axes: roll about Z first, then pitch about X, then yaw
// about Y. Unreadable angles are 0.
quaternion rotation_from_rpy(const char* rpy) {
    return quaternion_from_euler(float3_z_up_to_y_up_a(parse_urdf_vec3(rpy, float3(0.0f, 0.0f, 0.0f))));
}

// A size of a sphere or cylinder, read as std::stof reads it: leading white
// space skipped, trailing text ignored; no number at all, or one out of float
// range, is an error whose text says which.
bool read_size(const char* text, float& out, const char*& error) {
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text, &end);
    if (end == text) {
        error = "invalid stof argument";
        return false;
    }
    if (errno == ERANGE) {
        error = "stof argument out of range";
        return false;
    }
    out = value;
    return true;
}

void log_out_of_memory() { KIV_LOG_ERROR(kTag, "Out of memory while importing the urdf file."); }

// What a "material" element gives a visual: a colour, a texture or both
// (the AlbedoColor and AlbedoTexture bits of `properties`).
struct UrdfMaterial {
    u32 properties = 0;
    float4 color = float4(1.0f, 1.0f, 1.0f, 1.0f);
    StringCacheId texture = 0;
};

// Materials by name: those defined under the robot, then those a visual
// defines inline, for visuals that name one without defining it. The first
// definition of a name counts.
using UrdfMaterials = HashMap<String, UrdfMaterial>;

// The colour and texture a "material" element defines; false when it has
// neither (a reference by name, or nothing).
bool read_material(const XmlNode* material, UrdfMaterial& out) {
    out = UrdfMaterial{};
    if (const XmlNode* color = material->first_node("color")) {
        out.color = parse_urdf_vec4(attribute_text(color, "rgba"), float4(1.0f, 1.0f, 1.0f, 1.0f));
        out.properties |= u32(EMaterialProperty::AlbedoColor);
    }
    if (const XmlNode* texture = material->first_node("texture")) {
        out.texture = intern_file_name(attribute_text(texture, "filename"));
        out.properties |= u32(EMaterialProperty::AlbedoTexture);
    }
    return out.properties != 0;
}

// Enters a named definition unless the name has one. False when memory runs out.
bool define_material(UrdfMaterials& materials, const char* name, const UrdfMaterial& material) {
    if (!name || !name[0] || materials.contains(name)) return true;
    const u32 slot = materials.insert_key(name);
    if (slot == materials.kNotFound || !materials.entry(slot).key.equals(name)) return false;
    materials.entry(slot).value = material;
    return true;
}

enum class VisualResult { Recorded, NoGeometry, Skipped, Failed };

// Fills the record of one visual of a link: its origin, material and
// geometry. A visual that cannot draw is reported here; a size that is not a
// number fails the whole document.
VisualResult read_visual(const XmlNode* visual, const char* linkName, UrdfMaterials& materials,
                         InstanceAsset& record) {
    if (const XmlNode* origin = visual->first_node("origin")) {
        record.position = float3_z_up_to_y_up_a(parse_urdf_vec3(find_attribute(origin, "xyz"), float3(0.0f, 0.0f, 0.0f)));
        if (const char* rpy = find_attribute(origin, "rpy")) record.rotation = rotation_from_rpy(rpy);
    }

    if (const XmlNode* material = visual->first_node("material")) {
        // Defined here (and then by name for later visuals), or named only:
        // the definition of that name.
        const char* materialName = find_attribute(material, "name");
        UrdfMaterial m;
        if (read_material(material, m)) {
            if (!define_material(materials, materialName, m)) {
                log_out_of_memory();
                return VisualResult::Failed;
            }
        } else if (materialName && materialName[0]) {
            if (const UrdfMaterial* defined = materials.get(materialName))
                m = *defined;
            else
                KIV_LOG_WARNING(kTag, "Link %s uses the material %s, which the file does not define.", linkName,
                                materialName);
        }
        if (m.properties & u32(EMaterialProperty::AlbedoColor)) record.matOverride.albedoColor = m.color;
        if (m.properties & u32(EMaterialProperty::AlbedoTexture)) record.matOverride.albedoTexture = m.texture;
        record.matOverride.properties |= m.properties;
    }

    const XmlNode* geometry = visual->first_node("geometry");
    if (!geometry) return VisualResult::NoGeometry;

    if (const XmlNode* mesh = geometry->first_node("mesh")) {
        const char* fileName = find_attribute(mesh, "filename");
        if (!fileName) {
            KIV_LOG_WARNING(kTag, "Link %s has no mesh geometry.", linkName);
            return VisualResult::Skipped;
        }
        record.type = EInstanceType::Mesh;
        record.data.mesh.uri = intern_file_name(fileName);
        record.scale = float3_z_up_to_y_up_a(parse_urdf_vec3(find_attribute(mesh, "scale"), float3(1.0f, 1.0f, 1.0f)));
        return VisualResult::Recorded;
    }
    if (const XmlNode* box = geometry->first_node("box")) {
        record.type = EInstanceType::Primitive;
        record.data.primitive.type = EPrimitiveType::Box;
        record.scale = float3_z_up_to_y_up_a(parse_urdf_vec3(find_attribute(box, "size"), float3(1.0f, 1.0f, 1.0f)));
        return VisualResult::Recorded;
    }

    // The unit sphere and cylinder have radius 1 and the cylinder height 2.
    const char* error = nullptr;
    if (const XmlNode* sphere = geometry->first_node("sphere")) {
        record.type = EInstanceType::Primitive;
        record.data.primitive.type = EPrimitiveType::Sphere;
        float radius = 1.0f;
        if (const char* text = find_attribute(sphere, "radius")) {
            if (!read_size(text, radius, error)) {
                KIV_LOG_ERROR(kTag, "Link %s has an unreadable sphere radius \"%s\": %s.", linkName, text, error);
                return VisualResult::Failed;
            }
        }
        record.scale = float3(radius, radius, radius);
        return VisualResult::Recorded;
    }
    if (const XmlNode* cylinder = geometry->first_node("cylinder")) {
        record.type = EInstanceType::Primitive;
        record.data.primitive.type = EPrimitiveType::Cylinder;
        if (const char* text = find_attribute(cylinder, "radius")) {
            float radius = 0.0f;
            if (!read_size(text, radius, error)) {
                KIV_LOG_ERROR(kTag, "Link %s has an unreadable cylinder radius \"%s\": %s.", linkName, text, error);
                return VisualResult::Failed;
            }
            record.scale.x = radius;
            record.scale.z = radius;
        }
        if (const char* text = find_attribute(cylinder, "length")) {
            float length = 0.0f;
            if (!read_size(text, length, error)) {
                KIV_LOG_ERROR(kTag, "Link %s has an unreadable cylinder length \"%s\": %s.", linkName, text, error);
                return VisualResult::Failed;
            }
            record.scale.y = length * 0.5f;
        }
        return VisualResult::Recorded;
    }

    KIV_LOG_WARNING(kTag, "Link %s has an unsupported geometry.", linkName);
    return VisualResult::Skipped;
}

// The record index of a link named by a joint's "parent" or "child"; -1 when
// the element has no "link" attribute or no link of that name was recorded.
i32 joint_link(const HashMap<String, u32>& links, const XmlNode* node) {
    const char* name = find_attribute(node, "link");
    if (!name) return -1;
    const u32* index = links.get(name);
    return index ? i32(*index) : -1;
}

}  // namespace

float3 parse_urdf_vec3(const char* value, const float3& fallback) {
    float3 v(0.0f, 0.0f, 0.0f);
    if (!value || std::sscanf(value, "%f %f %f", &v.x, &v.y, &v.z) < 1) return fallback;
    return v;
}

float4 parse_urdf_vec4(const char* value, const float4& fallback) {
    float4 v(0.0f, 0.0f, 0.0f, 0.0f);
    if (!value || std::sscanf(value, "%f %f %f %f", &v.x, &v.y, &v.z, &v.w) < 1) return fallback;
    return v;
}

bool import_urdf(const u8* text, u64 size, const char* baseDirectory, SceneAsset& scene) {
    ScratchScope scope;
    UrdfScratch scratch(scope.allocator());
    UrdfDocument document(scratch);
    if (document.parse(text, size, kTag) != UrdfParseResult::Parsed) return false;

    const XmlNode* robot = document.first_root("robot");
    if (!robot) {
        KIV_LOG_WARNING(kTag, "There is no \"robot\" root node in the urdf file.");
        return false;
    }
    if (const char* robotName = find_attribute(robot, "name")) KIV_LOG_INFO(kTag, "Importing the urdf model %s.", robotName);

    u32 linkCount = 0;
    u32 visualCount = 0;
    for (const XmlNode* link = robot->first_node("link"); link; link = link->next_sibling("link")) {
        ++linkCount;
        for (const XmlNode* v = link->first_node("visual"); v; v = v->next_sibling("visual")) ++visualCount;
    }

    // Links: each recorded one gets an index, in document order, those
    // without a drawing visual included (they anchor joints); the name table
    // keeps the last link of a name. Visuals: one record each, in document
    // order, with the index of their link.
    HashMap<String, u32> links(&scratch);
    Vector<InstanceAsset> records(&scratch);
    Vector<u32> recordLink(&scratch);
    if (!links.reserve(linkCount) || !records.reserve(visualCount) || !recordLink.reserve(visualCount)) {
        log_out_of_memory();
        return false;
    }
    // Materials the robot defines by name, wherever they stand in it.
    UrdfMaterials materials(&scratch);
    for (const XmlNode* material = robot->first_node("material"); material;
         material = material->next_sibling("material")) {
        UrdfMaterial m;
        if (read_material(material, m) && !define_material(materials, find_attribute(material, "name"), m)) {
            log_out_of_memory();
            return false;
        }
    }

    u32 count = 0;  // links recorded
    for (const XmlNode* link = robot->first_node("link"); link; link = link->next_sibling("link")) {
        const char* linkName = attribute_text(link, "name");
        // Every visual of the link draws, each with its own origin, material
        // and geometry. A link is skipped when it has visuals and none of
        // them can draw nor lacks a geometry (a lone visual of a kind that is
        // not supported); a link without a drawing visual is still recorded.
        const u32 firstRecord = records.size();
        bool skipped = false;
        bool withoutGeometry = false;
        for (const XmlNode* visual = link->first_node("visual"); visual; visual = visual->next_sibling("visual")) {
            InstanceAsset record;
            record.name = string_cache_add(linkName);
            // The link's visuals are one node of the scene: they share its number.
            record.robotLink = count + 1;
            const VisualResult result = read_visual(visual, linkName, materials, record);
            if (result == VisualResult::Failed) return false;
            skipped |= result == VisualResult::Skipped;
            withoutGeometry |= result == VisualResult::NoGeometry;
            if (result != VisualResult::Recorded) continue;
            if (!records.push_back(record) || !recordLink.push_back(count)) {
                log_out_of_memory();
                return false;
            }
        }
        if (records.size() == firstRecord && skipped && !withoutGeometry) continue;
        const u32 slot = links.insert_key(linkName);
        if (slot == links.kNotFound || !links.entry(slot).key.equals(linkName)) {
            log_out_of_memory();
            return false;
        }
        links.entry(slot).value = count++;
    }

    // Joints: one entry per recorded link (a name given to two links leaves
    // the earlier one without joints), indexed by the child's link.
    Vector<UrdfJointTransform> joints(&scratch);
    if (!joints.resize(count, UrdfJointTransform{})) {
        log_out_of_memory();
        return false;
    }
    for (const XmlNode* joint = robot->first_node("joint"); joint; joint = joint->next_sibling("joint")) {
        const char* jointName = attribute_text(joint, "name");
        const XmlNode* parentNode = joint->first_node("parent");
        const XmlNode* childNode = joint->first_node("child");
        // The origin is optional: without one the joint is the identity.
        const XmlNode* origin = joint->first_node("origin");
        if (!parentNode || !childNode) {
            KIV_LOG_WARNING(kTag, "Joint %s is missing parent, child or origin node", jointName);
            continue;
        }
        const i32 parent = joint_link(links, parentNode);
        const i32 child = joint_link(links, childNode);
        if (parent < 0 || child < 0) {
            KIV_LOG_WARNING(kTag, "Joint %s has invalid parent or child link.", jointName);
            continue;
        }
        // The joints form a forest: a joint that would make the child its own
        // ancestor is left out, so every chain below ends at a root.
        i32 ancestor = parent;
        while (ancestor >= 0 && ancestor != child) ancestor = joints[u32(ancestor)].parent;
        if (ancestor == child) {
            KIV_LOG_WARNING(kTag, "Joint %s would close a cycle of joints.", jointName);
            continue;
        }
        UrdfJointTransform& entry = joints[u32(child)];
        entry.parent = parent;
        if (const char* xyz = origin ? find_attribute(origin, "xyz") : nullptr)
            entry.translation = float3_z_up_to_y_up_a(parse_urdf_vec3(xyz, float3(0.0f, 0.0f, 0.0f)));
        if (const char* rpy = origin ? find_attribute(origin, "rpy") : nullptr) entry.rotation = rotation_from_rpy(rpy);
    }

    // Each visual is carried through its link's joint, then its parent's, up
    // to the root: T(root joint) ... T(own joint) x T(visual origin).
    const u32 kept = records.size();
    for (u32 i = 0; i < kept; ++i) {
        InstanceAsset& record = records[i];
        u32 steps = 0;
        for (i32 j = i32(recordLink[i]); j >= 0 && steps < count; j = joints[u32(j)].parent, ++steps) {
            const UrdfJointTransform& entry = joints[u32(j)];
            record.position = entry.translation + quaternion_rotate(entry.rotation, record.position);
            record.rotation = quaternion_mul(entry.rotation, record.rotation);
        }
    }

    // The instances in document order: the links', each link's visuals in turn.
    // An empty robot loads as an empty scene, and says so.
    if (linkCount == 0)
        KIV_LOG_WARNING(kTag, "The robot in the urdf file has no links: its scene is empty.");
    else if (kept == 0)
        KIV_LOG_WARNING(kTag, "No link of the robot in the urdf file has a visual geometry: its scene is empty.");
    const u32 first = scene.instanceArray.size();
    if (u64(first) + kept > 0xFFFFFFFFull || !scene.instanceArray.reserve(first + kept)) {
        log_out_of_memory();
        return false;
    }
    for (u32 i = 0; i < kept; ++i) scene.instanceArray.push_back(records[i]);
    scene.rootFolder = string_cache_add(baseDirectory);
    return true;
}
