// URDF robots as scenes: instances per link with a visual geometry, placed
// along the joint chain in Y-up axes, with every malformed part of a document
// refused or skipped with one line and the scene left as it was on failure.
#include <cmath>
#include <string>
#include <vector>

#include "assetdb/asset_id.h"
#include "assetdb/mesh_loader.h"
#include "assetdb/scene_loader.h"
#include "core/scratch_scope.h"
#include "importers/entry_points.h"
#include "importers/urdf.h"
#include "mesh_file_support.h"

namespace {

constexpr float kHalfPi = 1.57079632679f;

class UrdfImporterTest : public ImportersTest {
protected:
    void SetUp() override {
        ImportersTest::SetUp();
        mScenePtr = SceneAsset::create(heap());
        ASSERT_NE(mScenePtr, nullptr);
    }
    void TearDown() override {
        SceneAsset::destroy(mScenePtr);
        ImportersTest::TearDown();
    }

    bool import(const std::string& text) {
        return import_urdf(reinterpret_cast<const u8*>(text.data()), text.size(), ".", scene());
    }
    // A robot made of the given elements, imported; the test fails when the
    // import does.
    void import_robot(const std::string& body) {
        ASSERT_TRUE(import("<robot name=\"r\">" + body + "</robot>")) << log_text();
    }
    const InstanceAsset& instance(u32 i) { return scene().instanceArray[i]; }
    u32 instance_count() const { return scene().instanceArray.size(); }
    std::string name_of(u32 i) { return string_cache_lookup(scene().instanceArray[i].name); }
    // The lines of the importer, without the INFO line naming the robot.
    std::vector<std::string> importer_lines() {
        std::vector<std::string> lines;
        for (const std::string& line : log_lines())
            if (line.rfind("[INFO]", 0) != 0) lines.push_back(line);
        return lines;
    }

    SceneAsset& scene() const { return *mScenePtr; }
    SceneAsset* mScenePtr = nullptr;
};

std::string link(const std::string& name, const std::string& visual) {
    return "<link name=\"" + name + "\">" + visual + "</link>";
}
std::string box_visual(const std::string& originAttributes = "") {
    std::string origin = originAttributes.empty() ? "" : "<origin " + originAttributes + "/>";
    return "<visual>" + origin + "<geometry><box size=\"1 1 1\"/></geometry></visual>";
}
std::string joint(const std::string& name, const std::string& parent, const std::string& child,
                  const std::string& originAttributes) {
    return "<joint name=\"" + name + "\" type=\"revolute\"><parent link=\"" + parent + "\"/><child link=\"" + child +
           "\"/><origin " + originAttributes + "/><axis xyz=\"0 0 1\"/></joint>";
}

void expect_near(const float3& a, const float3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}
void expect_near(const quaternion& a, const quaternion& b) {
    EXPECT_TRUE(quaternion_approx_equal(a, b, 1e-5f))
        << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x << ", " << b.y << ", " << b.z
        << ", " << b.w << ")";
}

TEST(UrdfVectors, ReadWhatIsThereAndZeroTheRest) {
    const float3 d3(7, 8, 9);
    const struct {
        const char* text;
        float3 expected;
    } cases3[] = {{nullptr, d3},           {"", d3},
                  {"x 1 2", d3},           {"1", float3(1, 0, 0)},
                  {"1 2", float3(1, 2, 0)}, {" 1\t2\n3 4", float3(1, 2, 3)},
                  {"1 x 3", float3(1, 0, 0)}, {"-1.5e1 0.25 .5", float3(-15, 0.25f, 0.5f)}};
    for (const auto& c : cases3) {
        SCOPED_TRACE(c.text ? c.text : "null");
        const float3 v = parse_urdf_vec3(c.text, d3);
        EXPECT_EQ(v.x, c.expected.x);
        EXPECT_EQ(v.y, c.expected.y);
        EXPECT_EQ(v.z, c.expected.z);
    }
    const float4 white(1, 1, 1, 1);
    const float4 rgb = parse_urdf_vec4("0.5 0.25 1", white);
    EXPECT_EQ(rgb.x, 0.5f);
    EXPECT_EQ(rgb.z, 1.0f);
    EXPECT_EQ(rgb.w, 0.0f);  // three numbers: alpha 0
    EXPECT_EQ(parse_urdf_vec4("none", white).w, 1.0f);
    EXPECT_EQ(parse_urdf_vec4("1 2 3 4", white).w, 4.0f);
}

TEST_F(UrdfImporterTest, DocumentsWithoutARobotAreRefusedAndTheSceneStays) {
    scene().instanceArray.append_default(1);
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"<link name=\"a\"><visual><geometry><box/></geometry></visual></link>",
         "[WARNING][URDF Importer] There is no \"robot\" root node in the urdf file."},
        {"", "[WARNING][URDF Importer] There is no \"robot\" root node in the urdf file."},
        {"<!-- a comment only -->", "[WARNING][URDF Importer] There is no \"robot\" root node in the urdf file."},
        {"<robot>", "[ERROR][URDF Importer] Failed to parse the urdf file: unexpected end of data at byte 7."},
        {"robot", "[ERROR][URDF Importer] Failed to parse the urdf file: expected < at byte 0."},
        {"<robot><link name=\"a></robot>",
         "[ERROR][URDF Importer] Failed to parse the urdf file: expected ' or \" at byte 29."},
        {"<robot a=\"&#xFFFFFF;\"/>",
         "[ERROR][URDF Importer] Failed to parse the urdf file: invalid numeric character entity at byte 10."},
        {"\xEF\xBB\xBF</robot>", "[ERROR][URDF Importer] Failed to parse the urdf file: expected element name at byte 4."},
        {"<robot>" + std::string(300, 'x') + "<a><b></robot", "[ERROR][URDF Importer] Failed to parse the urdf file: "
                                                             "expected > at byte 320."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clear_log();
        EXPECT_FALSE(import(c.text));
        EXPECT_EQ(log_lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(instance_count(), 1u);
        EXPECT_EQ(scene().rootFolder, 0u);
    }
}

// A robot that gives no instance still loads, as an empty scene, and says so
// in one line.
TEST_F(UrdfImporterTest, RobotsWithoutAnyVisualLinkLoadEmptyWithOneLine) {
    constexpr const char* kNoLinks = "[WARNING][URDF Importer] The robot in the urdf file has no links: its scene is empty.";
    constexpr const char* kNoVisuals =
        "[WARNING][URDF Importer] No link of the robot in the urdf file has a visual geometry: its scene is empty.";
    const struct {
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {kNoLinks}},
        {"<material name=\"m\"><color rgba=\"1 0 0 1\"/></material>", {kNoLinks}},
        {link("world", "") + link("base", "<visual><origin xyz=\"1 0 0\"/></visual>"), {kNoVisuals}},
        {link("a", "<visual><geometry/></visual>"),
         {"[WARNING][URDF Importer] Link a has an unsupported geometry.", kNoVisuals}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        clear_log();
        ASSERT_TRUE(import("<robot name=\"r\">" + c.body + "</robot>"));
        EXPECT_EQ(importer_lines(), c.lines);
        EXPECT_EQ(instance_count(), 0u);
    }
}

TEST_F(UrdfImporterTest, NestingIsBoundedBeforeParsing) {
    // Far deeper than the parser's recursion could take on the stack.
    std::string deep = "<robot>";
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    EXPECT_FALSE(import(deep));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][URDF Importer] The urdf file nests elements deeper "
                                                    "than 256 levels."});

    // At the limit the document is read; comments, CDATA, declarations and
    // quoted values that look like tags do not count.
    std::string atLimit = "<?xml version=\"1.0\"?><!DOCTYPE robot [<!ENTITY x \"</a>\">]><robot name=\"deep\">";
    for (int i = 1; i < 256; ++i) atLimit += "<a q='</a>' p=\"/>\"><!-- </a> --><![CDATA[</a>]]>";
    for (int i = 1; i < 256; ++i) atLimit += "</a>";
    atLimit += link("l", box_visual()) + "</robot>";
    EXPECT_EQ(urdf_element_depth(atLimit.c_str(), 1000), 256u);
    clear_log();
    EXPECT_TRUE(import(atLimit)) << log_text();
    EXPECT_EQ(instance_count(), 1u);
    // Closing tags hidden in places the parser skips must not lower the count.
    EXPECT_EQ(urdf_element_depth("<a><!-- </a></a> --><b><?pi </b> ?><c/><d>", 100), 3u);
    EXPECT_EQ(urdf_element_depth("<a><![CDATA[</a>]]><b x='</b>'><c>", 100), 3u);
    EXPECT_EQ(urdf_element_depth("<!DOCTYPE r [ <!ELEMENT a [</a>]> ]><a><b>", 100), 2u);
}

TEST_F(UrdfImporterTest, GeometriesGiveTypesAndScalesForTheUnitShapes) {
    import_robot(link("cyl", "<visual><geometry><cylinder radius=\"0.1\" length=\"2\"/></geometry></visual>") +
                 link("ball", "<visual><geometry><sphere radius=\"0.5\"/></geometry></visual>") +
                 link("crate", "<visual><geometry><box size=\"1 2 3\"/></geometry></visual>") +
                 link("arm", "<visual><geometry><mesh filename=\"package://robot/meshes/arm.stl\" scale=\"1 2 3\"/>"
                             "</geometry></visual>") +
                 link("plain", "<visual><geometry><mesh filename=\"meshes/arm.stl\"/></geometry></visual>") +
                 link("stub", "<visual><geometry><cylinder radius=\" 0.25m\"/></geometry></visual>") +
                 link("unit", "<visual><geometry><sphere/><box size=\"5 5 5\"/></geometry></visual>") +
                 link("first", "<visual><geometry><box size=\"2 2 2\"/><mesh filename=\"m.obj\"/></geometry>"
                               "</visual><visual><geometry><sphere radius=\"9\"/></geometry></visual>") +
                 link("table", box_visual() + box_visual("xyz=\"1 1 -1\"") + box_visual("xyz=\"1 -1 -1\"") +
                                   box_visual("xyz=\"-1 1 -1\"") + box_visual("xyz=\"-1 -1 -1\"")));
    const struct {
        const char* name;
        EInstanceType type;
        EPrimitiveType primitive;
        const char* mesh;
        float3 scale;
        float3 position = float3(0, 0, 0);
    } expected[] = {
        {"cyl", EInstanceType::Primitive, EPrimitiveType::Cylinder, nullptr, float3(0.1f, 1.0f, 0.1f)},
        {"ball", EInstanceType::Primitive, EPrimitiveType::Sphere, nullptr, float3(0.5f, 0.5f, 0.5f)},
        {"crate", EInstanceType::Primitive, EPrimitiveType::Box, nullptr, float3(2, 3, 1)},
        // The package path stays one: the scene loader looks it up.
        {"arm", EInstanceType::Mesh, EPrimitiveType::Plane, "package://robot/meshes/arm.stl", float3(2, 3, 1)},
        {"plain", EInstanceType::Mesh, EPrimitiveType::Plane, "meshes/arm.stl", float3(1, 1, 1)},
        // std::stof reading: leading space skipped, trailing text ignored, a
        // missing length leaves its component at 1.
        {"stub", EInstanceType::Primitive, EPrimitiveType::Cylinder, nullptr, float3(0.25f, 1.0f, 0.25f)},
        // The kinds are tried in the order mesh, box, sphere, cylinder.
        {"unit", EInstanceType::Primitive, EPrimitiveType::Box, nullptr, float3(5, 5, 5)},
        // Every visual of a link, in order, each an instance named after it.
        {"first", EInstanceType::Mesh, EPrimitiveType::Plane, "m.obj", float3(1, 1, 1)},
        {"first", EInstanceType::Primitive, EPrimitiveType::Sphere, nullptr, float3(9, 9, 9)},
        {"table", EInstanceType::Primitive, EPrimitiveType::Box, nullptr, float3(1, 1, 1)},
        {"table", EInstanceType::Primitive, EPrimitiveType::Box, nullptr, float3(1, 1, 1), float3(1, -1, 1)},
        {"table", EInstanceType::Primitive, EPrimitiveType::Box, nullptr, float3(1, 1, 1), float3(-1, -1, 1)},
        {"table", EInstanceType::Primitive, EPrimitiveType::Box, nullptr, float3(1, 1, 1), float3(1, -1, -1)},
        {"table", EInstanceType::Primitive, EPrimitiveType::Box, nullptr, float3(1, 1, 1), float3(-1, -1, -1)},
    };
    ASSERT_EQ(instance_count(), std::size(expected));
    for (u32 i = 0; i < instance_count(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        const InstanceAsset& inst = instance(i);
        EXPECT_EQ(name_of(i), e.name);
        EXPECT_EQ(inst.type, e.type);
        if (e.mesh)
            EXPECT_STREQ(string_cache_lookup(inst.data.mesh.uri), e.mesh);
        else
            EXPECT_EQ(inst.data.primitive.type, e.primitive);
        expect_near(inst.scale, e.scale);
        // Everything else keeps the record defaults.
        EXPECT_EQ(inst.uuid, kInvalidUUID);
        EXPECT_TRUE(inst.enabled);
        EXPECT_FALSE(inst.smooth);
        EXPECT_FALSE(inst.convertAxis);
        EXPECT_EQ(inst.matOverride.properties, 0u);
        expect_near(inst.position, e.position);
        expect_near(inst.rotation, quaternion(0, 0, 0, 1));
    }
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"[INFO][URDF Importer] Importing the urdf model r."}));
    EXPECT_STREQ(string_cache_lookup(scene().rootFolder), ".");
}

TEST_F(UrdfImporterTest, VisualsArePlacedAlongTheJointChain) {
    import_robot(
        // A root without a visual still anchors its children.
        link("base", "") +
        link("lone", box_visual("xyz=\"1 2 3\"")) + link("lifted", box_visual("xyz=\"1 2 3\"")) +
        link("yawed", box_visual("rpy=\"0 0 1.5708\"")) + link("arm", box_visual("xyz=\"1 0 0\"")) +
        link("wrist", "<visual><origin xyz=\"5 5 5\"/></visual>") + link("hand", box_visual()) +
        joint("j_lift", "base", "lifted", "xyz=\"0 0 1\"") + joint("j_arm", "base", "arm", "xyz=\"0 0 1\" rpy=\"0 0 1.5708\"") +
        joint("j_wrist", "arm", "wrist", "xyz=\"2 0 0\"") + joint("j_hand", "wrist", "hand", "rpy=\"1.5708 0 0\""));
    ASSERT_EQ(instance_count(), 5u);
    const char* names[] = {"lone", "lifted", "yawed", "arm", "hand"};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(name_of(i), names[i]);

    const quaternion yaw90(0, std::sin(kHalfPi / 2), 0, std::cos(kHalfPi / 2));
    expect_near(instance(0).position, float3(2, 3, 1));  // Z-up (1, 2, 3) in Y-up axes
    expect_near(instance(1).position, float3(2, 4, 1));  // lifted by its joint
    expect_near(instance(2).rotation, yaw90);            // a yaw turns about Y
    expect_near(quaternion_rotate(instance(2).rotation, float3(0, 0, 1)), float3(1, 0, 0));
    // The arm's joint lifts and turns it: its visual at +X of the arm ends at
    // +Y of the robot, one up.
    expect_near(instance(3).position, float3(1, 1, 0));
    expect_near(instance(3).rotation, yaw90);
    // The hand hangs below the wrist (a placeholder with a visual but no
    // geometry), two along the turned arm: T(arm) x T(wrist) x T(hand).
    expect_near(instance(4).position, float3(2, 1, 0));
    const quaternion roll90(0, 0, std::sin(kHalfPi / 2), std::cos(kHalfPi / 2));
    expect_near(instance(4).rotation, quaternion_mul(yaw90, roll90));
    EXPECT_EQ(importer_lines(), std::vector<std::string>{});
}

// Every visual of a link draws: a table's top and legs in one link become
// instances named after it, each with its own origin, geometry and material,
// all carried along the link's joint and marked with the link's number (one
// scene node). A visual that cannot draw is left out with its line while the
// link's others stay and it anchors its children; a link none of whose
// visuals can draw is skipped as one with a lone visual is. A second link of
// a name has a number of its own.
TEST_F(UrdfImporterTest, EveryVisualOfALinkDrawsAlongItsJoint) {
    const std::string top = "<visual><origin xyz=\"0 0 0.6\"/><geometry><box size=\"1.5 1 0.05\"/></geometry>"
                            "<material name=\"wood\"><color rgba=\"0.6 0.4 0.2 1\"/></material></visual>";
    auto leg = [](const char* xyz) {
        return std::string("<visual><origin xyz=\"") + xyz +
               "\"/><geometry><box size=\"0.1 0.1 0.58\"/></geometry><material name=\"wood\"/></visual>";
    };
    const std::string capsule = "<visual><geometry><capsule/></geometry></visual>";
    import_robot(link("base", box_visual()) +
                 link("table", top + leg("0.65 0.4 0.29") + leg("-0.65 -0.4 0.29") +
                                   "<visual><geometry><sphere radius=\"0.2\"/></geometry>"
                                   "<material><color rgba=\"0 0 1 1\"/></material></visual>") +
                 link("mixed", capsule + box_visual("xyz=\"0 0 1\"") + "<visual/>") + link("lamp", box_visual()) +
                 link("pills", capsule + capsule) + link("base", box_visual("xyz=\"0 0 5\"")) +
                 joint("j_table", "base", "table", "xyz=\"2 0 0\" rpy=\"0 0 1.5708\"") +
                 joint("j_lamp", "mixed", "lamp", "xyz=\"0 0 3\"") + joint("j_pills", "base", "pills", "xyz=\"0 0 1\""));
    EXPECT_EQ(importer_lines(), (std::vector<std::string>{
                                    "[WARNING][URDF Importer] Link mixed has an unsupported geometry.",
                                    "[WARNING][URDF Importer] Link pills has an unsupported geometry.",
                                    "[WARNING][URDF Importer] Link pills has an unsupported geometry.",
                                    "[WARNING][URDF Importer] Joint j_pills has invalid parent or child link.",
                                }));
    const quaternion identity(0, 0, 0, 1);
    const quaternion yaw90(0, std::sin(kHalfPi / 2), 0, std::cos(kHalfPi / 2));
    const float4 wood(0.6f, 0.4f, 0.2f, 1), blue(0, 0, 1, 1), none(1, 1, 1, 1);
    const struct {
        const char* name;
        EPrimitiveType shape;
        float3 scale;
        float3 position;  // the joint (2 along x, turned a quarter about z) times the visual's origin, Y-up
        quaternion rotation;
        float4 albedo;
        u32 link;
    } expected[] = {
        {"base", EPrimitiveType::Box, float3(1, 1, 1), float3(0, 0, 0), identity, none, 1},
        {"table", EPrimitiveType::Box, float3(1, 0.05f, 1.5f), float3(0, 0.6f, 2), yaw90, wood, 2},
        {"table", EPrimitiveType::Box, float3(0.1f, 0.58f, 0.1f), float3(0.65f, 0.29f, 1.6f), yaw90, wood, 2},
        {"table", EPrimitiveType::Box, float3(0.1f, 0.58f, 0.1f), float3(-0.65f, 0.29f, 2.4f), yaw90, wood, 2},
        {"table", EPrimitiveType::Sphere, float3(0.2f, 0.2f, 0.2f), float3(0, 0, 2), yaw90, blue, 2},
        {"mixed", EPrimitiveType::Box, float3(1, 1, 1), float3(0, 1, 0), identity, none, 3},
        {"lamp", EPrimitiveType::Box, float3(1, 1, 1), float3(0, 3, 0), identity, none, 4},  // hangs from "mixed"
        // The second "base", which the joints name from now on (a file that
        // names two links alike is no valid robot).
        {"base", EPrimitiveType::Box, float3(1, 1, 1), float3(0, 5, 0), identity, none, 5},
    };
    ASSERT_EQ(instance_count(), std::size(expected));
    for (u32 i = 0; i < instance_count(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(std::to_string(i) + " " + e.name);
        EXPECT_EQ(name_of(i), e.name);
        EXPECT_EQ(instance(i).type, EInstanceType::Primitive);
        EXPECT_EQ(instance(i).data.primitive.type, e.shape);
        expect_near(instance(i).scale, e.scale);
        expect_near(instance(i).position, e.position);
        expect_near(instance(i).rotation, e.rotation);
        const float4& albedo = instance(i).matOverride.albedoColor;
        expect_near(float3(albedo.x, albedo.y, albedo.z), float3(e.albedo.x, e.albedo.y, e.albedo.z));
        EXPECT_EQ(instance(i).robotLink, e.link);
    }
}

TEST_F(UrdfImporterTest, MaterialsOverrideColourAndTexture) {
    const std::string geometry = "<geometry><box/></geometry>";
    import_robot(
        link("red", "<visual><material name=\"m\"><color rgba=\"1 0 0 0.5\"/></material>" + geometry + "</visual>") +
        link("rgb", "<visual><material><color rgba=\"0.5 0.5 0.5\"/></material>" + geometry + "</visual>") +
        link("junk", "<visual><material><color rgba=\"red\"/></material>" + geometry + "</visual>") +
        link("bare", "<visual><material><color/></material>" + geometry + "</visual>") +
        link("both", "<visual><material><color rgba=\"0 1 0 1\"/><texture filename=\"package://r/t/wood.png\"/>"
                     "</material>" + geometry + "</visual>") +
        link("named", "<visual><material name=\"steel\"/>" + geometry + "</visual>"));
    // A name without a definition keeps the visual's colour and says so.
    EXPECT_EQ(importer_lines(), std::vector<std::string>{"[WARNING][URDF Importer] Link named uses the material steel, "
                                                         "which the file does not define."});
    ASSERT_EQ(instance_count(), 6u);
    const u32 color = u32(EMaterialProperty::AlbedoColor);
    const u32 texture = u32(EMaterialProperty::AlbedoTexture);
    const struct {
        u32 properties;
        float4 albedo;
    } expected[] = {{color, float4(1, 0, 0, 0.5f)},   {color, float4(0.5f, 0.5f, 0.5f, 0)},
                    {color, float4(1, 1, 1, 1)},      {color, float4(1, 1, 1, 1)},
                    {color | texture, float4(0, 1, 0, 1)}, {0, float4(1, 1, 1, 1)}};
    for (u32 i = 0; i < 6; ++i) {
        SCOPED_TRACE(name_of(i));
        const MaterialAsset& m = instance(i).matOverride;
        EXPECT_EQ(m.properties, expected[i].properties);
        EXPECT_EQ(m.albedoColor.x, expected[i].albedo.x);
        EXPECT_EQ(m.albedoColor.y, expected[i].albedo.y);
        EXPECT_EQ(m.albedoColor.z, expected[i].albedo.z);
        EXPECT_EQ(m.albedoColor.w, expected[i].albedo.w);
    }
    EXPECT_STREQ(string_cache_lookup(instance(4).matOverride.albedoTexture), "package://r/t/wood.png");
    EXPECT_EQ(instance(0).matOverride.albedoTexture, 0u);
}

// A visual's material may name one defined under the robot (before or after
// the link) or in place by an earlier visual; the robot's definition of a
// name comes first, and a material defined in place serves its own visual
// whatever its name.
TEST_F(UrdfImporterTest, NamedMaterialsResolveToTheirDefinitions) {
    const std::string geometry = "<geometry><box/></geometry>";
    auto named = [&](const std::string& linkName, const std::string& material) {
        return link(linkName, "<visual><material name=\"" + material + "\"/>" + geometry + "</visual>");
    };
    import_robot("<material name=\"Orange\"><color rgba=\"1 0.4 0 1\"/></material>" +
                 named("orange", "Orange") + named("wood", "Wood") + named("grey", "Grey") +
                 link("painted", "<visual><material name=\"Grey\"><color rgba=\"0.5 0.5 0.5 1\"/></material>" +
                                     geometry + "</visual>") +
                 named("grey_again", "Grey") +
                 link("own", "<visual><material name=\"Orange\"><color rgba=\"0 0 1 1\"/></material>" + geometry +
                                 "</visual>") +
                 named("orange_again", "Orange") + named("nothing", "") +
                 "<material name=\"Wood\"><texture filename=\"package://bot/wood.png\"/>"
                 "<color rgba=\"0.9 0.8 0.7 1\"/></material>"
                 "<material name=\"Orange\"><color rgba=\"0 1 0 1\"/></material>");
    const u32 color = u32(EMaterialProperty::AlbedoColor);
    const u32 texture = u32(EMaterialProperty::AlbedoTexture);
    const struct {
        const char* name;
        u32 properties;
        float4 albedo;
        const char* texture;
    } expected[] = {
        {"orange", color, float4(1, 0.4f, 0, 1), nullptr},
        {"wood", color | texture, float4(0.9f, 0.8f, 0.7f, 1), "package://bot/wood.png"},
        {"grey", 0, float4(1, 1, 1, 1), nullptr},  // defined only by a later visual
        {"painted", color, float4(0.5f, 0.5f, 0.5f, 1), nullptr},
        {"grey_again", color, float4(0.5f, 0.5f, 0.5f, 1), nullptr},
        {"own", color, float4(0, 0, 1, 1), nullptr},
        {"orange_again", color, float4(1, 0.4f, 0, 1), nullptr},
        {"nothing", 0, float4(1, 1, 1, 1), nullptr},
    };
    ASSERT_EQ(instance_count(), std::size(expected));
    for (u32 i = 0; i < instance_count(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(name_of(i), e.name);
        const MaterialAsset& m = instance(i).matOverride;
        EXPECT_EQ(m.properties, e.properties);
        expect_near(float3(m.albedoColor.x, m.albedoColor.y, m.albedoColor.z), float3(e.albedo.x, e.albedo.y, e.albedo.z));
        EXPECT_EQ(m.albedoColor.w, e.albedo.w);
        if (e.texture)
            EXPECT_STREQ(string_cache_lookup(m.albedoTexture), e.texture);
        else
            EXPECT_EQ(m.albedoTexture, 0u);
    }
    EXPECT_EQ(importer_lines(), std::vector<std::string>{"[WARNING][URDF Importer] Link grey uses the material Grey, "
                                                         "which the file does not define."});
}

// URDF makes a joint's origin optional: without one the child sits at its
// parent's frame (the identity), not at the world's origin.
TEST_F(UrdfImporterTest, AJointWithoutAnOriginIsTheIdentity) {
    import_robot(link("base", box_visual()) + link("plate", box_visual("xyz=\"0 0 0.145\"")) +
                 link("tip", box_visual("xyz=\"0.1 0 0\"")) +
                 joint("lift", "base", "plate", "xyz=\"0 0 1\" rpy=\"0 0 1.5708\"") +
                 "<joint name=\"fixed_tip\" type=\"fixed\"><parent link=\"plate\"/><child link=\"tip\"/></joint>");
    ASSERT_EQ(instance_count(), 3u);
    // The plate's visual origin, 0.145 up, over the lifting joint.
    expect_near(instance(1).position, float3(0, 1.145f, 0));
    // The tip hangs from the plate's frame through the identity: its visual,
    // 0.1 along the plate's x, turned by the plate's yaw.
    const quaternion yaw90(0, std::sin(kHalfPi / 2), 0, std::cos(kHalfPi / 2));
    expect_near(instance(2).position, float3(0, 1, 0) + quaternion_rotate(yaw90, float3(0, 0, 0.1f)));
    expect_near(instance(2).rotation, yaw90);
    EXPECT_EQ(importer_lines(), std::vector<std::string>{});
}

TEST_F(UrdfImporterTest, UnusableLinksAndJointsAreSkippedWithOneLineEach) {
    import_robot(
        link("base", box_visual()) +
        link("pill", "<visual><geometry><capsule radius=\"1\" length=\"2\"/></geometry></visual>") +
        link("below_pill", box_visual("xyz=\"1 0 0\"")) +
        link("nofile", "<visual><geometry><mesh scale=\"2 2 2\"/></geometry></visual>") +
        link("empty", "<visual><geometry/></visual>") +
        link("loose", box_visual("xyz=\"0 1 0\"")) +
        "<link><visual><geometry><sphere/></geometry></visual></link>" +
        joint("to_pill", "base", "pill", "xyz=\"0 0 5\"") +
        joint("pill_child", "pill", "below_pill", "xyz=\"0 0 5\"") +
        "<joint name=\"no_origin\"><parent link=\"base\"/><child link=\"loose\"/></joint>"
        "<joint name=\"no_parent\"><child link=\"loose\"/><origin/></joint>"
        "<joint name=\"no_link\"><parent/><child link=\"loose\"/><origin xyz=\"9 9 9\"/></joint>"
        "<joint><parent link=\"base\"/><child link=\"ghost\"/><origin/></joint>");
    const std::vector<std::string> expected = {
        "[WARNING][URDF Importer] Link pill has an unsupported geometry.",
        "[WARNING][URDF Importer] Link nofile has no mesh geometry.",
        "[WARNING][URDF Importer] Link empty has an unsupported geometry.",
        "[WARNING][URDF Importer] Joint to_pill has invalid parent or child link.",
        "[WARNING][URDF Importer] Joint pill_child has invalid parent or child link.",
        "[WARNING][URDF Importer] Joint no_parent is missing parent, child or origin node",
        "[WARNING][URDF Importer] Joint no_link has invalid parent or child link.",
        "[WARNING][URDF Importer] Joint  has invalid parent or child link.",
    };
    EXPECT_EQ(importer_lines(), expected);
    // Document order of the links that made instances; the unnamed link has
    // name 0. Skipped joints leave their children where their visuals put them
    // (the joint without an origin hangs "loose" from the base, unmoved).
    ASSERT_EQ(instance_count(), 4u);
    EXPECT_EQ(name_of(0), "base");
    EXPECT_EQ(name_of(1), "below_pill");
    expect_near(instance(1).position, float3(0, 0, 1));
    EXPECT_EQ(name_of(2), "loose");
    expect_near(instance(2).position, float3(1, 0, 0));
    EXPECT_EQ(instance(3).name, 0u);
}

TEST_F(UrdfImporterTest, CyclesAndRepeatedNamesStayInsideTheJointTable) {
    import_robot(link("a", box_visual()) + link("b", box_visual()) + link("c", box_visual()) +
                 link("a", box_visual("xyz=\"0 0 3\"")) +
                 joint("ab", "a", "b", "xyz=\"1 0 0\"") + joint("bc", "b", "c", "xyz=\"1 0 0\"") +
                 joint("ca", "c", "a", "xyz=\"1 0 0\"") + joint("self", "b", "b", "xyz=\"1 0 0\"") +
                 // A later joint of the same child replaces the earlier one.
                 joint("ac", "a", "c", "xyz=\"0 0 7\""));
    EXPECT_EQ(importer_lines(), (std::vector<std::string>{
                                    "[WARNING][URDF Importer] Joint ca would close a cycle of joints.",
                                    "[WARNING][URDF Importer] Joint self would close a cycle of joints.",
                                }));
    ASSERT_EQ(instance_count(), 4u);
    // "a" names the later link: the joints hang from it, the earlier one stays alone.
    expect_near(instance(0).position, float3(0, 0, 0));
    expect_near(instance(1).position, float3(0, 0, 1));  // a visual origin moves its own link only
    expect_near(instance(2).position, float3(0, 7, 0));
    expect_near(instance(3).position, float3(0, 3, 0));
}

TEST_F(UrdfImporterTest, SizesThatAreNotNumbersFailTheWholeRobot) {
    scene().instanceArray.append_default(2);
    const struct {
        const char* geometry;
        const char* line;
    } cases[] = {
        {"<sphere radius=\"big\"/>",
         "[ERROR][URDF Importer] Link bad has an unreadable sphere radius \"big\": invalid stof argument."},
        {"<sphere radius=\"\"/>",
         "[ERROR][URDF Importer] Link bad has an unreadable sphere radius \"\": invalid stof argument."},
        {"<cylinder radius=\"1e99\" length=\"1\"/>",
         "[ERROR][URDF Importer] Link bad has an unreadable cylinder radius \"1e99\": stof argument out of range."},
        {"<cylinder radius=\"1\" length=\"-\"/>",
         "[ERROR][URDF Importer] Link bad has an unreadable cylinder length \"-\": invalid stof argument."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geometry);
        clear_log();
        const std::string text = std::string("<robot>") + link("good", box_visual()) +
                                 link("bad", std::string("<visual><geometry>") + c.geometry + "</geometry></visual>") +
                                 "</robot>";
        EXPECT_FALSE(import(text));
        EXPECT_EQ(log_lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(instance_count(), 2u);
        EXPECT_EQ(scene().rootFolder, 0u);
    }
}

TEST_F(UrdfImporterTest, InstancesFollowThoseTheSceneHasAndTheTextMayStartWithAMark) {
    scene().instanceArray.append_default(1)->name = string_cache_add("existing");
    ASSERT_TRUE(import("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<robot name=\"marked\">" + link("a", box_visual()) +
                       "</robot>"))
        << log_text();
    ASSERT_EQ(instance_count(), 2u);
    EXPECT_EQ(name_of(0), "existing");
    EXPECT_EQ(name_of(1), "a");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO][URDF Importer] Importing the urdf model marked."});
}

TEST_F(UrdfImporterTest, ScratchMemoryRunningShortFallsBackToTheHeap) {
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += link("l" + std::to_string(i), box_visual()) +
                (i ? joint("j" + std::to_string(i), "l" + std::to_string(i - 1), "l" + std::to_string(i), "xyz=\"0 0 1\"")
                   : "");
    // Leave the importer only a little scratch memory.
    LinearAllocator& linear = *memory_globals::thread_linear_allocator();
    {
        ScratchScope outer;
        ASSERT_NE(outer.allocate(linear.storage_size() - linear.offset() - 4096), nullptr);
        import_robot(body);
    }
    ASSERT_EQ(instance_count(), 2000u);
    expect_near(instance(1999).position, float3(0, 1999, 0));
    EXPECT_EQ(importer_lines(), std::vector<std::string>{});
}

// A robot file through the asset database: the scene stage imports it, and
// a mesh named with "package://" resolves next to the file and loads.
using UrdfSceneTest = MeshFileTest;

TEST_F(UrdfSceneTest, ARobotFileLoadsWithItsMeshesAndPrimitives) {
    register_scene_loader();
    register_primitive_loader();
    // One STL facet (80-byte header, count, normal and corners, attribute).
    std::string stl(80, 'h');
    const u32 facets = 1;
    const float facet[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    stl.append(reinterpret_cast<const char*>(&facets), 4);
    stl.append(reinterpret_cast<const char*>(facet), sizeof(facet));
    stl += std::string(2, '\0');
    write_file("bot/meshes/body.stl", stl);
    const std::string path = write_file(
        "robot.urdf", "<robot name=\"bot\">" +
                          link("base", "<visual><geometry><mesh filename=\"package://bot/meshes/body.stl\"/>"
                                       "</geometry></visual>") +
                          link("head", "<visual><geometry><sphere radius=\"0.5\"/></geometry></visual>") +
                          joint("neck", "base", "head", "xyz=\"0 0 2\"") + "</robot>");

    const AssetId id = db().acquire(path.c_str(), EAssetType::Scene, kNoVariant, AssetBlob{}, 0, true);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const SceneAsset& scene = *reinterpret_cast<const SceneAsset*>(db().get_data(id).data);
    ASSERT_EQ(scene.instanceArray.size(), 2u);
    const AssetId mesh = scene.instanceArray[0].data.mesh.uri;
    // Keyed as smoothed, as every STL mesh is.
    EXPECT_EQ(mesh, make_asset_id((dir() + "/bot/meshes/body.stl").c_str(), EAssetType::Mesh, 1));
    EXPECT_EQ(db().get_record(mesh).status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(scene.instanceArray[1].type, EInstanceType::Primitive);
    EXPECT_EQ(scene.instanceArray[1].data.primitive.type, EPrimitiveType::Sphere);
    expect_near(scene.instanceArray[1].position, float3(0, 2, 0));
    EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
}

}  // namespace
