// What the frames show of scenes put together from parts, in the forward
// renderer and the reference tracer: a robot link drawn with every one of its
// visuals (a table's top and legs), still and driven, with rays and picks
// reporting the link; links whose first visual draws nothing, driven; a robot
// in a ROS package layout finding its meshes; a sub-scene placed inside placed
// sub-scenes; a lamp prop (a shade and a point light) placed twice; instances
// of a file that share a uuid and name, one driven; and one sub-scene placed
// with different load choices. Each scene shows what its flat twin shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "asset_model/scene_json.h"
#include "core/memory_globals.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "frame_image_support.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 64);
constexpr FrameView kViews[] = {
    {"forward", render_mode::kForward},
    {"reference_pt", render_mode::kRefPathTracer},
};
const quaternion kIdentity(0, 0, 0, 1);

quaternion about_y(f32 angle) { return quaternion_from_axis_angle(float3(0, 1, 0), angle); }

// A camera turned down by `down` radians.
CameraAsset camera_at(float3 position, f32 down) {
    return camera(kSize, position, quaternion_from_axis_angle(float3(1, 0, 0), down));
}

InstanceAsset subscene(u64 uuid, const char* name, const char* file, float3 position,
                       quaternion rotation = quaternion(0, 0, 0, 1), float3 scale = float3(1, 1, 1)) {
    InstanceAsset i;
    i.uuid = uuid;
    i.name = string_cache_add(name, 0, 0, false);
    i.type = EInstanceType::SubScene;
    i.data.subscene.uri = string_cache_add(file, 0, 0, false);
    i.position = position;
    i.rotation = rotation;
    i.scale = scale;
    return i;
}

InstanceAsset floor_plane() {
    return primitive(1, "floor", EPrimitiveType::Plane, float3(0, 0, 0), float3(20, 1, 20), float3(0.6f, 0.6f, 0.6f));
}

// Pixels of a clearly green surface (the table's legs).
u32 green_pixels(const Image& image) {
    u32 n = 0;
    for (u32 y = 0; y < image.height; ++y)
        for (u32 x = 0; x < image.width; ++x) {
            const u8* p = image.at(x, y);
            n += p[1] > 60 && p[1] > p[0] + 30 && p[1] > p[2] + 30 ? 1 : 0;
        }
    return n;
}

// A ray's or pick's reference is the slot's.
void expect_reference(const SceneReference& got, const SceneReference& slot, const char* view) {
    EXPECT_EQ(got.targetUUID, slot.targetUUID) << view;
    EXPECT_EQ(got.nodeName, slot.nodeName) << view;
}

class ScenePartsFrameTest : public FrameImageTest {
protected:
    // Writes a scene that is not loaded itself (a sub-scene's file).
    void write_scene(const std::string& file, const SceneAsset& scene) {
        String text(memory_globals::default_allocator());
        ASSERT_TRUE(write_scene_json(scene, text, false));
        write(file, text.c_str());
    }
    // One pose in a pair of shared buffers, as the bridge packs a caller's
    // row (a float3, then a quaternion x, y, z, w).
    void upload_pose(const float3& position, const quaternion& rotation, GraphicsBuffer*& positions,
                     GraphicsBuffer*& rotations) {
        upload_poses({position}, {rotation}, positions, rotations);
    }
    // Poses of consecutive slots, a row each.
    void upload_poses(const std::vector<float3>& position, const std::vector<quaternion>& rotation,
                      GraphicsBuffer*& positions, GraphicsBuffer*& rotations) {
        std::vector<f32> p, q;
        for (const float3& v : position) p.insert(p.end(), {v.x, v.y, v.z});
        for (const quaternion& r : rotation) q.insert(q.end(), {r.x, r.y, r.z, r.w});
        positions = upload(p.data(), u32(p.size() * sizeof(f32)));
        rotations = upload(q.data(), u32(q.size() * sizeof(f32)));
    }
    // What a ray along `direction` (of unit length) onto `point` meets and
    // reports, in each view: the point itself and `expected`.
    void expect_ray_onto(const float3& point, const float3& direction, const SceneReference& expected,
                         const char* what) {
        for (const FrameView& v : kViews) {
            set_mode(v.mode);
            float3 hit;
            SceneReference reference{};
            ASSERT_TRUE(mServer->trace_ray(point - direction * 3.0f, direction, float2(0, 100), hit, reference))
                << v.name << " " << what;
            EXPECT_LT(float3_length(hit - point), 1e-3f) << v.name << " " << what;
            expect_reference(reference, expected, (std::string(v.name) + " " + what).c_str());
        }
    }
    void expect_ray_down(const float3& top, const SceneReference& expected, const char* what) {
        expect_ray_onto(top, float3(0, -1, 0), expected, what);
    }
    // What a pick through the pixel of `point` in camera 0 meets and reports,
    // in each view: a point near it and `expected`.
    void expect_pick(const float3& point, const SceneReference& expected, const char* what) {
        const uint2 pixel = pixel_of(renderer().cameras().get_camera(0), point, kSize);
        for (const FrameView& v : kViews) {
            set_mode(v.mode);
            float3 hit;
            SceneReference reference{};
            ASSERT_TRUE(mServer->pick_pixel(0, pixel, hit, reference)) << v.name << " " << what;
            EXPECT_LT(float3_length(hit - point), 0.08f) << v.name << " " << what;
            expect_reference(reference, expected, (std::string(v.name) + " " + what).c_str());
        }
    }
};

// ------------------------------------------------------------ robot links

constexpr u64 kTable = 7;
const float3 kLegs[] = {float3(0.65f, 0.4f, 0.29f), float3(-0.65f, 0.4f, 0.29f), float3(0.65f, -0.4f, 0.29f),
                        float3(-0.65f, -0.4f, 0.29f)};

// A table as robot files lay it out (pybullet's table has this shape): a
// wooden top and four green legs, all visuals of the link "table", or split
// into a link each, joined to the top at the origin.
std::string table_urdf(bool oneLink) {
    const std::string top = R"(<visual><origin xyz="0 0 0.6"/><geometry><box size="1.5 1 0.05"/></geometry>)"
                            R"(<material name="wood"><color rgba="0.6 0.4 0.2 1"/></material></visual>)";
    std::string legs[4];
    for (u32 i = 0; i < 4; ++i) {
        char origin[64];
        std::snprintf(origin, sizeof(origin), "%g %g %g", double(kLegs[i].x), double(kLegs[i].y), double(kLegs[i].z));
        legs[i] = std::string("<visual><origin xyz=\"") + origin +
                  R"("/><geometry><box size="0.1 0.1 0.58"/></geometry>)"
                  R"(<material name="green"><color rgba="0.1 0.7 0.2 1"/></material></visual>)";
    }
    std::string urdf = "<?xml version=\"1.0\"?>\n<robot name=\"table\">\n";
    if (oneLink) {
        urdf += "<link name=\"table\">" + top + legs[0] + legs[1] + legs[2] + legs[3] + "</link>\n";
    } else {
        urdf += "<link name=\"table\">" + top + "</link>\n";
        for (u32 i = 0; i < 4; ++i) {
            const std::string leg = "leg" + std::to_string(i);
            urdf += "<link name=\"" + leg + "\">" + legs[i] + "</link>\n<joint name=\"j" + std::to_string(i) +
                    "\" type=\"fixed\"><parent link=\"table\"/><child link=\"" + leg +
                    "\"/><origin xyz=\"0 0 0\"/></joint>\n";
        }
    }
    return urdf + "</robot>\n";
}

// The floor, a sun, a camera in front of the table and the table robot (a
// sub-scene with convert_axis, uuid 7) placed at `position`, `rotation`.
void table_scene(SceneAsset& scene, const char* urdf, float3 position, quaternion rotation) {
    scene.instanceArray.push_back(floor_plane());
    InstanceAsset robot = subscene(kTable, "table", urdf, position, rotation);
    robot.convertAxis = true;
    scene.instanceArray.push_back(robot);
    scene.cameraArray.push_back(camera_at(float3(0, 1.3f, 2.4f), 0.4f));
    scene.lightArray.push_back(sun(float3(-0.3f, -1.0f, -0.5f), 3.0f));
}

// Every visual of a link draws: the table whose top and legs are one link's
// visuals shows as the same table split into links does, legs included.
TEST_F(ScenePartsFrameTest, ALinkWithSeveralVisualsDrawsThemAll) {
    write("table.urdf", table_urdf(true));
    write("table_links.urdf", table_urdf(false));
    start(kSize.x, kSize.y);
    SceneAsset one(*memory_globals::default_allocator()), split(*memory_globals::default_allocator());
    table_scene(one, "table.urdf", float3(0, 0, 0), kIdentity);
    table_scene(split, "table_links.urdf", float3(0, 0, 0), kIdentity);
    const std::vector<Image> shown = render_scene_views(one, kViews, "table_one_link");
    const std::vector<Image> twin = render_scene_views(split, kViews, "table_split_links");
    expect_frames_alike(shown, twin, kViews, 0.05, 8, 0, "one link against split links");
    for (size_t i = 0; i < shown.size(); ++i) {
        std::printf("  %s: %u leg pixels, %u in the split table\n", kViews[i].name, green_pixels(shown[i]),
                    green_pixels(twin[i]));
        EXPECT_GT(green_pixels(shown[i]), 60u) << kViews[i].name << ": the legs show";
    }
    EXPECT_EQ(errors(), 0u);
}

// A slot naming the link moves all its visuals, each where it stands relative
// to the first: the table driven to a pose shows as the table placed there by
// its scene file, and rays and picks that meet a leg report the link.
TEST_F(ScenePartsFrameTest, ADrivenLinkMovesEveryVisualAndReportsItsReference) {
    write("table.urdf", table_urdf(true));
    start(kSize.x, kSize.y);
    const float3 at(0.3f, 0, -0.4f);
    const quaternion turn = about_y(0.6f);
    SceneAsset placed(*memory_globals::default_allocator());
    table_scene(placed, "table.urdf", at, turn);
    const std::vector<Image> twin = render_scene_views(placed, kViews, "table_placed");

    // Standing at the origin, driven to where `placed` puts it: the pose of
    // the first visual (the top, 0.6 up the link) in the world.
    SceneAsset driven(*memory_globals::default_allocator());
    table_scene(driven, "table.urdf", float3(0, 0, 0), kIdentity);
    load(driven, "table_driven.json");
    ServerInteropBuffers shared;
    upload_pose(at + quaternion_rotate(turn, float3(0, 0.6f, 0)), turn, shared.rigidPositions, shared.rigidRotations);
    shared.rigidCount = 1;
    const SceneReference link{kTable, string_cache_add("table", 0, 0, false)};
    share(shared, {link});
    const std::vector<Image> shown = render_views(kViews, "table_driven");
    expect_frames_alike(shown, twin, kViews, 0.3, 24, 6, "driven against placed");
    for (const Image& frame : shown) EXPECT_GT(green_pixels(frame), 60u);

    // A ray along the table's x at leg height meets the near side of the leg
    // at (-0.4, 0.29, 0.65) of the table (Y-up), and a pick at that leg's
    // centre meets it too: both report the link.
    auto world = [&](float3 local) { return at + quaternion_rotate(turn, local); };
    for (const FrameView& v : kViews) {
        set_mode(v.mode);
        float3 hit;
        SceneReference reference{};
        ASSERT_TRUE(mServer->trace_ray(world(float3(-3, 0.29f, 0.65f)), quaternion_rotate(turn, float3(1, 0, 0)),
                                       float2(0, 100), hit, reference))
            << v.name;
        EXPECT_LT(float3_length(hit - world(float3(-0.45f, 0.29f, 0.65f))), 1e-3f) << v.name;
        expect_reference(reference, link, v.name);

        const uint2 pixel = pixel_of(renderer().cameras().get_camera(0), world(float3(-0.4f, 0.29f, 0.65f)), kSize);
        reference = SceneReference{};
        ASSERT_TRUE(mServer->pick_pixel(0, pixel, hit, reference)) << v.name;
        EXPECT_LT(float3_length(hit - world(float3(-0.4f, 0.29f, 0.65f))), 0.08f) << v.name << ": on the leg";
        expect_reference(reference, link, v.name);
    }
    unload();
    EXPECT_EQ(errors(), 0u);
}

// A URDF point or size (Z-up) in the engine's axes, as convert_axis turns
// the robot: (x, y, z) becomes (y, z, x).
float3 y_up(float3 p) { return float3(p.y, p.z, p.x); }

// A box as a URDF visual gives it: its colour alone overrides the material.
InstanceAsset coloured_box(u64 uuid, const char* name, float3 position, quaternion rotation, float3 scale,
                           float3 colour) {
    InstanceAsset i;
    i.uuid = uuid;
    i.name = string_cache_add(name, 0, 0, false);
    i.type = EInstanceType::Primitive;
    i.data.primitive.type = EPrimitiveType::Box;
    i.position = position;
    i.rotation = rotation;
    i.scale = scale;
    i.matOverride.albedoColor = float4(colour.x, colour.y, colour.z, 1.0f);
    i.matOverride.properties = u32(EMaterialProperty::AlbedoColor);
    return i;
}

constexpr u64 kRig = 9;

// The links of the rig: each has a first visual that draws nothing (a mesh
// file that is not there, a COLLADA file, which is not read, a box of size 0,
// a geometry that is not supported), then an orange box and a blue post that
// draw, each with its own origin. The links stand side by side across the
// view (the URDF's y).
struct RigLink {
    const char* name;
    const char* firstGeometry;
    f32 across;
};
const RigLink kRigLinks[] = {
    {"missing", R"(<mesh filename="meshes/missing.stl"/>)", -1.2f},
    {"collada", R"(<mesh filename="meshes/arm.dae"/>)", -0.4f},
    {"flat", R"(<box size="0 0 0"/>)", 0.4f},
    {"capsule", R"(<capsule radius="0.1" length="0.3"/>)", 1.2f},
};

// A visual that draws, as the URDF gives it (its origin's xyz and yaw, its
// box's size) and its colour.
struct RigVisual {
    float3 origin;
    f32 yaw;
    float3 size;
    float3 colour;
};
RigVisual rig_box(const RigLink& l) {
    return {float3(0, l.across, 0.15f), 0.3f, float3(0.3f, 0.3f, 0.3f), float3(0.9f, 0.4f, 0.1f)};
}
RigVisual rig_post(const RigLink& l) {
    return {float3(-0.25f, l.across + 0.1f, 0.25f), 0.0f, float3(0.1f, 0.1f, 0.5f), float3(0.1f, 0.2f, 0.9f)};
}

std::string rig_urdf() {
    std::string urdf = "<?xml version=\"1.0\"?>\n<robot name=\"rig\">\n";
    for (const RigLink& l : kRigLinks) {
        char text[1024];
        const RigVisual box = rig_box(l), post = rig_post(l);
        std::snprintf(text, sizeof(text),
                      "<link name=\"%s\">\n"
                      "  <visual><origin xyz=\"0 %g 0.45\" rpy=\"0 0 0.8\"/><geometry>%s</geometry></visual>\n"
                      "  <visual><origin xyz=\"%g %g %g\" rpy=\"0 0 %g\"/><geometry><box size=\"%g %g %g\"/></geometry>"
                      "<material name=\"orange\"><color rgba=\"%g %g %g 1\"/></material></visual>\n"
                      "  <visual><origin xyz=\"%g %g %g\"/><geometry><box size=\"%g %g %g\"/></geometry>"
                      "<material name=\"blue\"><color rgba=\"%g %g %g 1\"/></material></visual>\n"
                      "</link>\n",
                      l.name, double(l.across - 0.15f), l.firstGeometry, double(box.origin.x), double(box.origin.y),
                      double(box.origin.z), double(box.yaw), double(box.size.x), double(box.size.y),
                      double(box.size.z), double(box.colour.x), double(box.colour.y), double(box.colour.z),
                      double(post.origin.x), double(post.origin.y), double(post.origin.z), double(post.size.x),
                      double(post.size.y), double(post.size.z), double(post.colour.x), double(post.colour.y),
                      double(post.colour.z));
        urdf += text;
    }
    return urdf + "</robot>\n";
}

// A link whose first visual draws nothing is driven by the first one that
// does: each link of the rig, its frame moved and turned, shows its box and
// post where the flat twin (each visual placed by its own instance at the
// pose the link frame and its origin give) has them, and a ray and a pick on
// the box, and a ray on the post, report the link. The first visual of the
// missing and the COLLADA mesh once kept an instance of its own that the slot
// drove, and the box followed it 0.3 to 0.45 off.
TEST_F(ScenePartsFrameTest, ALinkWhoseFirstVisualDoesNotDrawIsDrivenByItsFirstThatDoes) {
    write("rig.urdf", rig_urdf());
    write("meshes/arm.dae",
          "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
          "version=\"1.4.1\"><asset/></COLLADA>\n");
    // The link frames the caller drives (at rest each is the identity).
    const float3 shifts[] = {float3(0.1f, 0, 0.3f), float3(-0.1f, 0, 0.2f), float3(0.1f, 0, -0.2f),
                             float3(-0.2f, 0, 0.1f)};
    const f32 turns[] = {0.5f, -0.4f, 0.6f, -0.5f};
    auto world = [&](u32 l, const RigVisual& v, float3& position, quaternion& rotation) {
        position = shifts[l] + quaternion_rotate(about_y(turns[l]), y_up(v.origin));
        rotation = about_y(turns[l]) * about_y(v.yaw);
    };

    SceneAsset flat(*memory_globals::default_allocator()), driven(*memory_globals::default_allocator());
    flat.instanceArray.push_back(floor_plane());
    std::vector<float3> slotPositions;
    std::vector<quaternion> slotRotations;
    std::vector<SceneReference> slots;
    for (u32 l = 0; l < std::size(kRigLinks); ++l) {
        for (const RigVisual& v : {rig_box(kRigLinks[l]), rig_post(kRigLinks[l])}) {
            float3 position;
            quaternion rotation;
            world(l, v, position, rotation);
            flat.instanceArray.push_back(coloured_box(20 + l, kRigLinks[l].name, position, rotation, y_up(v.size),
                                                      v.colour));
        }
        // The slot takes the pose of the box, the link's first visual that draws.
        const InstanceAsset& box = flat.instanceArray[flat.instanceArray.size() - 2];
        slotPositions.push_back(box.position);
        slotRotations.push_back(box.rotation);
        slots.push_back(SceneReference{kRig, string_cache_add(kRigLinks[l].name, 0, 0, false)});
    }
    for (SceneAsset* scene : {&flat, &driven}) {
        scene->cameraArray.push_back(camera_at(float3(0, 1.3f, 2.4f), 0.4f));
        scene->lightArray.push_back(sun(float3(-0.3f, -1.0f, -0.5f), 3.0f));
    }
    driven.instanceArray.push_back(floor_plane());
    InstanceAsset rig = subscene(kRig, "rig", "rig.urdf", float3(0, 0, 0));
    rig.convertAxis = true;
    driven.instanceArray.push_back(rig);

    start(kSize.x, kSize.y);
    const std::vector<Image> twin = render_scene_views(flat, kViews, "rig_flat_twin");
    load(driven, "rig_driven.json");
    ServerInteropBuffers shared;
    upload_poses(slotPositions, slotRotations, shared.rigidPositions, shared.rigidRotations);
    shared.rigidCount = u32(slots.size());
    share(shared, slots);
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Warning, "Transform Component").empty());
    const std::vector<Image> shown = render_views(kViews, "rig_driven");
    expect_frames_alike(shown, twin, kViews, 0.3, 24, 6, "driven rig against its flat twin");

    for (u32 l = 0; l < std::size(kRigLinks); ++l) {
        SCOPED_TRACE(kRigLinks[l].name);
        float3 box, post;
        quaternion rotation;
        world(l, rig_box(kRigLinks[l]), box, rotation);
        world(l, rig_post(kRigLinks[l]), post, rotation);
        const float3 boxTop = box + float3(0, 0.15f, 0), postTop = post + float3(0, 0.25f, 0);
        expect_ray_down(boxTop, slots[l], "box");
        expect_ray_down(postTop, slots[l], "post");
        expect_pick(boxTop, slots[l], "box");
    }
    unload();
    EXPECT_EQ(errors(), 0u);
}

// A robot in the usual ROS package layout (bot/urdf/bot.urdf naming its mesh
// package://bot/meshes/body.obj) finds its mesh in the package and shows as
// the same robot with the package beside the URDF file does.
TEST_F(ScenePartsFrameTest, ARobotInAPackageLayoutFindsItsMeshes) {
    // A unit cube, faces wound counter-clockwise seen from outside.
    const std::string cube =
        "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 -0.5\n"
        "v -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 0.5\n"
        "f 1 4 3 2\nf 5 6 7 8\nf 1 5 8 4\nf 2 3 7 6\nf 1 2 6 5\nf 4 8 7 3\n";
    const std::string urdf = R"(<?xml version="1.0"?>
<robot name="bot">
  <link name="base"><visual><origin xyz="0 0 0.25"/><geometry><mesh filename="package://bot/meshes/body.obj" scale="0.8 0.5 0.5"/></geometry>
    <material name="orange"><color rgba="1 0.4 0.1 1"/></material></visual></link>
  <link name="head"><visual><geometry><mesh filename="package://bot/meshes/body.obj" scale="0.3 0.3 0.3"/></geometry>
    <material name="blue"><color rgba="0.1 0.2 0.9 1"/></material></visual></link>
  <joint name="neck" type="fixed"><parent link="base"/><child link="head"/><origin xyz="0.2 0 0.65"/></joint>
</robot>
)";
    write("ws/src/bot/urdf/bot.urdf", urdf);
    write("ws/src/bot/meshes/body.obj", cube);
    write("flat/bot.urdf", urdf);
    write("flat/bot/meshes/body.obj", cube);
    start(kSize.x, kSize.y);
    std::vector<Image> frames[2];
    const char* files[2] = {"ws/src/bot/urdf/bot.urdf", "flat/bot.urdf"};
    for (u32 i = 0; i < 2; ++i) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(floor_plane());
        InstanceAsset robot = subscene(kTable, "bot", files[i], float3(0, 0, 0));
        robot.convertAxis = true;
        scene.instanceArray.push_back(robot);
        scene.cameraArray.push_back(camera_at(float3(0, 1.2f, 2.4f), 0.35f));
        scene.lightArray.push_back(sun(float3(-0.3f, -1.0f, -0.5f), 3.0f));
        frames[i] = render_scene_views(scene, kViews, i == 0 ? "package_ros_layout" : "package_beside_urdf");
    }
    expect_frames_alike(frames[0], frames[1], kViews, 0.05, 8, 0, "ROS layout against package beside the file");
    // The robot's orange body shows where the floor would be grey.
    for (size_t v = 0; v < frames[0].size(); ++v) {
        const Image& frame = frames[0][v];
        u32 orange = 0;
        for (u32 y = 0; y < frame.height; ++y)
            for (u32 x = 0; x < frame.width; ++x) {
                const u8* p = frame.at(x, y);
                orange += p[0] > p[2] + 80 ? 1 : 0;
            }
        std::printf("  %s: %u orange pixels\n", kViews[v].name, orange);
        EXPECT_GT(orange, 60u) << kViews[v].name;
    }
    // No mesh of the robot goes missing ("Mesh file does not exist: <path>").
    for (const LoggedLine& line : mCapture.logger().lines_with(LogLevel::Warning, "ASSETDB"))
        EXPECT_EQ(line.text.find("Mesh file does not exist"), std::string::npos) << line.text;
    EXPECT_EQ(errors(), 0u);
}

// ------------------------------------------------------------ nested scenes

// A box nested three files deep (top > wrapper > cell > inner), each level
// placed by its SubScene instance, with a box at each level and two cameras
// in the cell: the frame, a ray down onto the innermost box and a pick on
// it show what the flat scene with everything at the composed places shows,
// and the slot naming that box (the wrapper's uuid, the box's name) reports
// it. What the caller drives stays a world pose: the box driven through its
// slot and the cell's first camera driven through the camera poses stand
// where the caller puts them, while the cell's second camera, not driven,
// stays placed by the composed transform.
TEST_F(ScenePartsFrameTest, SubScenesInsideSubScenesComposeTheirPlacements) {
    struct Level {
        float3 position;
        quaternion rotation;
        float3 scale;
    };
    // wrapper in top, cell in wrapper, inner in cell.
    const Level levels[3] = {{float3(-0.4f, 0, -1), kIdentity, float3(0.8f, 0.8f, 0.8f)},
                             {float3(1.2f, 0, 0.2f), about_y(0.7f), float3(1, 1, 1)},
                             {float3(0, 0, 1.1f), about_y(-0.3f), float3(1, 1, 1)}};
    const InstanceAsset boxes[3] = {
        primitive(11, "wrapper_box", EPrimitiveType::Box, float3(-1, 0.4f, 0), float3(0.8f, 0.8f, 0.8f),
                  float3(0.1f, 0.2f, 0.9f)),
        primitive(12, "cell_box", EPrimitiveType::Box, float3(0, 0.3f, 0), float3(0.6f, 0.6f, 0.6f),
                  float3(0.1f, 0.8f, 0.2f)),
        primitive(13, "inner_box", EPrimitiveType::Box, float3(0.3f, 0.25f, 0), float3(0.5f, 0.5f, 0.5f),
                  float3(0.9f, 0.1f, 0.1f)),
    };
    // The cell's cameras, in the cell's own axes: one in front, one looking
    // down from above.
    const CameraAsset cellCameras[2] = {camera_at(float3(0.5f, 2.2f, 3.5f), 0.45f),
                                        camera_at(float3(0.3f, 4.0f, 0.8f), 1.25f)};

    SceneAsset inner(*memory_globals::default_allocator());
    inner.instanceArray.push_back(boxes[2]);
    write_scene("inner.json", inner);
    SceneAsset cell(*memory_globals::default_allocator());
    cell.instanceArray.push_back(subscene(22, "inner", "inner.json", levels[2].position, levels[2].rotation));
    cell.instanceArray.push_back(boxes[1]);
    for (const CameraAsset& c : cellCameras) cell.cameraArray.push_back(c);
    write_scene("cell.json", cell);
    SceneAsset wrapper(*memory_globals::default_allocator());
    wrapper.instanceArray.push_back(boxes[0]);
    wrapper.instanceArray.push_back(subscene(21, "cell", "cell.json", levels[1].position, levels[1].rotation));
    write_scene("wrapper.json", wrapper);
    SceneAsset top(*memory_globals::default_allocator());
    top.instanceArray.push_back(floor_plane());
    top.instanceArray.push_back(
        subscene(20, "wrapper", "wrapper.json", levels[0].position, levels[0].rotation, levels[0].scale));
    top.lightArray.push_back(sun(float3(-0.3f, -1.0f, -0.5f), 3.0f));

    // The flat twin: each box and the cameras at their composed places.
    SceneAsset flat(*memory_globals::default_allocator());
    flat.instanceArray.push_back(floor_plane());
    float3 p = float3(0, 0, 0), s = float3(1, 1, 1);
    quaternion r = kIdentity;
    float3 innerBoxTop;
    for (u32 depth = 0; depth < 3; ++depth) {
        compose_transforms(levels[depth].position, levels[depth].rotation, levels[depth].scale, p, r, s, p, r, s);
        InstanceAsset box = boxes[depth];
        compose_transforms(boxes[depth].position, boxes[depth].rotation, boxes[depth].scale, p, r, s, box.position,
                           box.rotation, box.scale);
        flat.instanceArray.push_back(box);
        if (depth == 1)
            for (const CameraAsset& cellCamera : cellCameras) {
                // Moved as a point of the cell; its rotation turns world
                // directions into its view, so the cell's turn comes in inverted.
                CameraAsset c = cellCamera;
                c.position = p + quaternion_rotate(r, s * cellCamera.position);
                c.rotation = cellCamera.rotation * quaternion_conjugate(r);
                flat.cameraArray.push_back(c);
            }
        if (depth == 2) innerBoxTop = box.position + float3(0, box.scale.y * 0.5f, 0);
    }
    flat.lightArray.push_back(sun(float3(-0.3f, -1.0f, -0.5f), 3.0f));

    // The driven twin: the innermost box and the first camera at the world
    // poses the caller gives, the second camera where the flat twin has it.
    const float3 boxAt(-0.3f, 0.2f, 0.4f);
    const quaternion boxTurn = about_y(0.5f);
    const float3 cameraAt(-0.6f, 1.4f, 2.6f);
    const quaternion cameraTurn = quaternion_normalize(quaternion_from_axis_angle(float3(1, 0, 0), 0.4f) * about_y(0.3f));
    SceneAsset drivenFlat = flat;
    drivenFlat.instanceArray[3].position = boxAt;
    drivenFlat.instanceArray[3].rotation = boxTurn;
    drivenFlat.cameraArray[0].position = cameraAt;
    drivenFlat.cameraArray[0].rotation = cameraTurn;
    const float3 drivenBoxTop = boxAt + float3(0, drivenFlat.instanceArray[3].scale.y * 0.5f, 0);

    start(kSize.x, kSize.y);
    const std::vector<Image> twin = render_scene_views(flat, kViews, "nested_flat_twin");
    load(drivenFlat, "nested_driven_twin.json");
    std::vector<Image> drivenTwin[2];
    for (i32 c = 0; c < 2; ++c) drivenTwin[c] = render_views(kViews, "nested_driven_twin_camera" + std::to_string(c), c);
    const GpuCamera drivenView = renderer().cameras().get_camera(0);
    unload();

    load(top, "nested.json");
    const std::vector<Image> shown = render_views(kViews, "nested_three_deep");
    expect_frames_alike(shown, twin, kViews, 0.3, 24, 6, "nested against flat");
    // The cell's camera sees all three boxes: red, green and blue.
    for (size_t v = 0; v < shown.size(); ++v)
        for (u32 c = 0; c < 3; ++c) {
            u32 n = 0;
            for (u32 y = 0; y < kSize.y; ++y)
                for (u32 x = 0; x < kSize.x; ++x) {
                    const u8* q = shown[v].at(x, y);
                    n += q[c] > q[(c + 1) % 3] + 40 && q[c] > q[(c + 2) % 3] + 40 ? 1 : 0;
                }
            std::printf("  %s: %u pixels of colour %u\n", kViews[v].name, n, c);
            EXPECT_GT(n, 20u) << kViews[v].name << " colour " << c;
        }

    // The box two sub-scenes down is named by the outer SubScene's uuid and
    // its own name; a ray and a pick that meet it where the composed
    // placement puts it report that reference.
    const SceneReference innerRef{20, string_cache_add("inner_box", 0, 0, false)};
    share(ServerInteropBuffers{}, {innerRef});
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Warning, "Transform Component").empty());
    const uint2 innerPixel = pixel_of(renderer().cameras().get_camera(0), innerBoxTop, kSize);
    for (const FrameView& v : kViews) {
        set_mode(v.mode);
        float3 hit;
        SceneReference reference{};
        ASSERT_TRUE(mServer->trace_ray(innerBoxTop + float3(0, 3, 0), float3(0, -1, 0), float2(0, 100), hit, reference))
            << v.name;
        EXPECT_LT(float3_length(hit - innerBoxTop), 1e-3f) << v.name << ": the ray meets the innermost box's top";
        expect_reference(reference, innerRef, v.name);

        reference = SceneReference{};
        ASSERT_TRUE(mServer->pick_pixel(0, innerPixel, hit, reference)) << v.name;
        std::printf("  %s: pick at (%u, %u) meets (%g, %g, %g), the box's top at (%g, %g, %g)\n", v.name,
                    innerPixel.x, innerPixel.y, double(hit.x), double(hit.y), double(hit.z), double(innerBoxTop.x),
                    double(innerBoxTop.y), double(innerBoxTop.z));
        EXPECT_LT(float3_length(hit - innerBoxTop), 0.08f) << v.name << ": the pick meets the innermost box's top";
        expect_reference(reference, innerRef, v.name);
    }

    // Driven: the box takes the slot's pose and the first camera the caller's,
    // neither composed with the placements above them; the second camera,
    // which no entry drives, keeps its composed pose. Loaded anew, so that
    // each camera's frames count from 0 as the twin's do (the tracer's
    // samples follow a camera's frame index).
    unload();
    load(top, "nested.json");
    ServerInteropBuffers driven;
    upload_pose(boxAt, boxTurn, driven.rigidPositions, driven.rigidRotations);
    driven.rigidCount = 1;
    upload_pose(cameraAt, cameraTurn, driven.cameraPositions, driven.cameraRotations);
    share(driven, {innerRef});
    for (i32 c = 0; c < 2; ++c) {
        const std::string name = "camera " + std::to_string(c);
        const std::vector<Image> frames = render_views(kViews, "nested_driven_camera" + std::to_string(c), c);
        expect_frames_alike(frames, drivenTwin[c], kViews, 0.3, 24, 6, "driven nested against driven flat, " + name);
    }
    const uint2 drivenPixel = pixel_of(drivenView, drivenBoxTop, kSize);
    for (const FrameView& v : kViews) {
        set_mode(v.mode);
        float3 hit;
        SceneReference reference{};
        ASSERT_TRUE(mServer->pick_pixel(0, drivenPixel, hit, reference)) << v.name;
        EXPECT_LT(float3_length(hit - drivenBoxTop), 0.08f) << v.name << ": the pick through the driven camera";
        expect_reference(reference, innerRef, v.name);
    }
    unload();
    EXPECT_EQ(errors(), 0u);
}

// A lamp prop (a point light above a pale shade, the light first) placed
// twice: each copy of the light stands over its own shade, so the scene shows
// what the flat scene with two boxes and two lights at those places shows.
TEST_F(ScenePartsFrameTest, ALampPropPlacedTwiceLightsEachShadeFromItsOwnLamp) {
    SceneAsset lamp(*memory_globals::default_allocator());
    LightAsset bulb;
    bulb.uuid = 31;
    bulb.type = ELightType::Point;
    bulb.color = float3(1.0f, 0.9f, 0.7f);
    bulb.intensity = 6.0f;
    bulb.data.point.position = float3(0.3f, 0.9f, 0);
    bulb.data.point.range = 10.0f;
    lamp.lightArray.push_back(bulb);
    const InstanceAsset shade = primitive(32, "shade", EPrimitiveType::Box, float3(0, 0.2f, 0), float3(0.4f, 0.4f, 0.4f),
                                          float3(0.9f, 0.9f, 0.9f));
    lamp.instanceArray.push_back(shade);
    write_scene("lamp.json", lamp);

    const float3 places[2] = {float3(-1.2f, 0, -0.5f), float3(1.3f, 0, 0)};
    const quaternion turns[2] = {about_y(1.2f), about_y(-2.0f)};
    SceneAsset props(*memory_globals::default_allocator()), flat(*memory_globals::default_allocator());
    for (SceneAsset* scene : {&props, &flat}) {
        scene->instanceArray.push_back(floor_plane());
        scene->cameraArray.push_back(camera_at(float3(0, 1.6f, 3.2f), 0.4f));
    }
    for (u32 i = 0; i < 2; ++i) {
        props.instanceArray.push_back(subscene(40 + i, "lamp", "lamp.json", places[i], turns[i]));
        InstanceAsset box = shade;
        box.uuid = 50 + i;
        box.position = places[i] + quaternion_rotate(turns[i], shade.position);
        box.rotation = turns[i];
        flat.instanceArray.push_back(box);
        LightAsset light = bulb;
        light.data.point.position = places[i] + quaternion_rotate(turns[i], bulb.data.point.position);
        flat.lightArray.push_back(light);
    }
    start(kSize.x, kSize.y);
    const std::vector<Image> twin = render_scene_views(flat, kViews, "lamps_flat_twin");
    const std::vector<Image> shown = render_scene_views(props, kViews, "lamps_placed_twice");
    expect_frames_alike(shown, twin, kViews, 0.3, 24, 6, "lamp props against flat lamps");
    EXPECT_EQ(errors(), 0u);
}

// ------------------------------------------------------------ instances sharing a reference

// A scene file whose instances are, in order, "crate", "crate", "ball" and
// "crate", all with one uuid (5, 0, or none, which reads as 2^64 - 1, as an
// instance authored in Python without one). The slot (uuid, "crate") drives
// the first crate alone and allocate_scene_buffers says once that the
// reference names more than one instance: the frame shows what the flat twin
// (the first crate where the slot puts it, the others where the file has
// them) shows, and rays and picks on the other crates report no slot. The
// second crate once moved with the first as if both were one robot link's
// visuals, while the fourth stayed.
TEST_F(ScenePartsFrameTest, InstancesOfAFileSharingAUuidAndNameAreNotMovedTogether) {
    const float3 crates[3] = {float3(-1.2f, 0.25f, 0), float3(-0.4f, 0.25f, 0), float3(1.2f, 0.25f, 0)};
    const float3 drivenAt(-0.9f, 0.25f, 0.7f);
    const quaternion drivenTurn = about_y(0.6f);
    auto scene_of = [&](SceneAsset& scene, u64 uuid, const float3& first, const quaternion& turn) {
        const float3 brown(0.55f, 0.3f, 0.1f), size(0.5f, 0.5f, 0.5f);
        scene.instanceArray.push_back(floor_plane());
        InstanceAsset crate = primitive(uuid, "crate", EPrimitiveType::Box, first, size, brown);
        crate.rotation = turn;
        scene.instanceArray.push_back(crate);
        scene.instanceArray.push_back(primitive(uuid, "crate", EPrimitiveType::Box, crates[1], size, brown));
        scene.instanceArray.push_back(primitive(uuid, "ball", EPrimitiveType::Sphere, float3(0.4f, 0.25f, 0),
                                                float3(0.25f, 0.25f, 0.25f), float3(0.8f, 0.1f, 0.1f)));
        scene.instanceArray.push_back(primitive(uuid, "crate", EPrimitiveType::Box, crates[2], size, brown));
        scene.cameraArray.push_back(camera_at(float3(0, 1.3f, 2.4f), 0.4f));
        scene.lightArray.push_back(sun(float3(-0.3f, -1.0f, -0.5f), 3.0f));
    };
    start(kSize.x, kSize.y);
    SceneAsset flat(*memory_globals::default_allocator());
    scene_of(flat, 99, drivenAt, drivenTurn);
    const std::vector<Image> twin = render_scene_views(flat, kViews, "crates_flat_twin");

    const struct {
        u64 uuid;
        const char* name;
    } cases[] = {{5, "5"}, {0, "0"}, {kInvalidUUID, "none"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneAsset scene(*memory_globals::default_allocator());
        scene_of(scene, c.uuid, crates[0], kIdentity);
        load(scene, "crates.json");
        const SceneReference slot{c.uuid, string_cache_add("crate", 0, 0, false)};
        ServerInteropBuffers shared;
        upload_pose(drivenAt, drivenTurn, shared.rigidPositions, shared.rigidRotations);
        shared.rigidCount = 1;
        mCapture.logger().clear();
        share(shared, {slot});
        const std::vector<LoggedLine> lines = mCapture.logger().lines_with(LogLevel::Warning, "Transform Component");
        EXPECT_EQ(lines.size(), 1u);
        if (!lines.empty()) {
            EXPECT_EQ(lines[0].text, "Interop Transform: Scene ref 'crate' (UUID: " + std::to_string(c.uuid) +
                                         ") names 3 instances; its slot drives the first.");
        }

        const std::vector<Image> shown = render_views(kViews, std::string("crates_uuid_") + c.name);
        expect_frames_alike(shown, twin, kViews, 0.3, 24, 6, std::string("crates of uuid ") + c.name);
        expect_ray_down(drivenAt + float3(0, 0.25f, 0), slot, "driven crate");
        expect_pick(drivenAt + float3(0, 0.25f, 0), slot, "driven crate");
        for (u32 k = 1; k < 3; ++k) {
            const std::string what = "crate " + std::to_string(k + 1);
            expect_ray_down(crates[k] + float3(0, 0.25f, 0), SceneReference{}, what.c_str());
            expect_pick(crates[k] + float3(0, 0.25f, 0), SceneReference{}, what.c_str());
        }
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

// ------------------------------------------------------------ load choices of sub-scenes

// A post of sixteen sides, 0.8 long along the file's z and 0.4 across, each
// face with its own normal: lying along the engine's x as written, standing
// converted, round when smoothed (its sides meet at 22.5 degrees, which
// smoothing takes as one surface; its ends stay flat).
std::string post_obj() {
    constexpr u32 kSides = 16;
    std::string text;
    char line[128];
    for (f32 z : {-0.4f, 0.4f})
        for (u32 i = 0; i < kSides; ++i) {
            const f32 a = 2.0f * 3.14159265f * f32(i) / f32(kSides);
            std::snprintf(line, sizeof(line), "v %.6g %.6g %.6g\n", double(0.2f * std::cos(a)),
                          double(0.2f * std::sin(a)), double(z));
            text += line;
        }
    for (u32 i = 0; i < kSides; ++i) {
        const f32 a = 2.0f * 3.14159265f * (f32(i) + 0.5f) / f32(kSides);
        std::snprintf(line, sizeof(line), "vn %.6g %.6g 0\n", double(std::cos(a)), double(std::sin(a)));
        text += line;
    }
    text += "vn 0 0 -1\nvn 0 0 1\n";
    // The sides, counter-clockwise seen from outside, then the ends.
    for (u32 i = 0; i < kSides; ++i) {
        const u32 b0 = i + 1, b1 = (i + 1) % kSides + 1, t0 = b0 + kSides, t1 = b1 + kSides, n = i + 1;
        std::snprintf(line, sizeof(line), "f %u//%u %u//%u %u//%u %u//%u\n", b0, n, b1, n, t1, n, t0, n);
        text += line;
    }
    std::string bottom = "f", top = "f";
    for (u32 i = 0; i < kSides; ++i) {
        bottom += " " + std::to_string(kSides - i) + "//" + std::to_string(kSides + 1);
        top += " " + std::to_string(kSides + 1 + i) + "//" + std::to_string(kSides + 2);
    }
    return text + bottom + "\n" + top + "\n";
}

// One sub-scene file placed with different load choices looks, at each
// place, as its mesh placed there directly with those choices: a scene file
// holding the post placed with and without convert_axis and with and without
// smooth, and (nested) a work-cell file that places that scene, and a robot
// whose link is the post, each placed with and without convert_axis. Each
// pair in either order shows what the flat twin of direct mesh instances
// shows, and a ray along y onto each post meets it where its choices put
// its end or side. The second placement of a pair once took the first one's
// choices.
TEST_F(ScenePartsFrameTest, ASubScenePlacedWithOtherLoadChoicesShowsItsMeshPlacedSo) {
    write("post.obj", post_obj());
    SceneAsset post(*memory_globals::default_allocator()), cell(*memory_globals::default_allocator());
    post.instanceArray.push_back(mesh_instance(1, "post", "post.obj", float3(0, 0, 0)));
    write_scene("post.json", post);
    cell.instanceArray.push_back(subscene(2, "post", "post.json", float3(0, 0, 0)));
    write_scene("cell.json", cell);
    write("post.urdf", "<?xml version=\"1.0\"?>\n<robot name=\"post\"><link name=\"post\"><visual><geometry>"
                       "<mesh filename=\"post.obj\"/></geometry></visual></link></robot>\n");

    struct Placement {
        const char* file;
        bool convertAxis;
        bool smooth;
    };
    const struct {
        const char* name;
        Placement placements[4];
    } sets[] = {
        {"file", {{"post.json", true, false}, {"post.json", false, false}, {"post.json", false, true},
                  {"post.json", false, false}}},
        {"nested", {{"cell.json", true, false}, {"cell.json", false, false}, {"post.urdf", true, false},
                    {"post.urdf", false, false}}},
    };
    // Two rows of two, in the quarters of the frame.
    const float3 places[4] = {float3(-0.7f, 0.5f, 0), float3(0.7f, 0.5f, 0), float3(-0.7f, -0.5f, 0),
                              float3(0.7f, -0.5f, 0)};
    auto view = [&](SceneAsset& scene) {
        scene.cameraArray.push_back(camera_at(float3(0, 0, 2.4f), 0.0f));
        scene.lightArray.push_back(sun(float3(0.4f, -1.0f, -0.6f), 1.0f));
    };
    auto twin_of = [&](const Placement (&placements)[4], bool choices) {
        SceneAsset flat(*memory_globals::default_allocator());
        for (u32 k = 0; k < 4; ++k) {
            InstanceAsset mesh = mesh_instance(10 + k, "post", "post.obj", places[k]);
            mesh.convertAxis = choices && placements[k].convertAxis;
            mesh.smooth = choices && placements[k].smooth;
            flat.instanceArray.push_back(mesh);
        }
        view(flat);
        return flat;
    };
    start(kSize.x, kSize.y);
    for (const auto& set : sets) {
        SCOPED_TRACE(set.name);
        const std::string prefix = std::string("choices_") + set.name;
        const std::vector<Image> twin = render_scene_views(twin_of(set.placements, true), kViews, prefix + "_twin");
        // Each choice shows: the quarter of a placement with one differs from
        // the same mesh placed without it.
        const std::vector<Image> plain =
            render_scene_views(twin_of(set.placements, false), std::span(kViews).first(1), prefix + "_plain");
        for (u32 k = 0; k < 4; ++k) {
            if (!set.placements[k].convertAxis && !set.placements[k].smooth) continue;
            const u32 x0 = kSize.x / 2 * (k % 2), y0 = kSize.y / 2 * (k / 2);
            u32 differing = 0;
            for (u32 y = y0; y < y0 + kSize.y / 2; ++y)
                for (u32 x = x0; x < x0 + kSize.x / 2; ++x)
                    for (u32 c = 0; c < 3; ++c)
                        if (std::abs(int(twin[0].at(x, y)[c]) - int(plain[0].at(x, y)[c])) > 6) {
                            ++differing;
                            break;
                        }
            std::printf("  %s placement %u: %u pixels show its choices\n", set.name, k, differing);
            EXPECT_GT(differing, 20u) << "placement " << k;
        }
        // Each pair in the file's order and turned round.
        for (const auto& order : {std::vector<u32>{0, 1, 2, 3}, std::vector<u32>{1, 0, 3, 2}}) {
            SceneAsset placed(*memory_globals::default_allocator());
            for (u32 k : order) {
                InstanceAsset sub = subscene(10 + k, "post", set.placements[k].file, places[k]);
                sub.convertAxis = set.placements[k].convertAxis;
                sub.smooth = set.placements[k].smooth;
                placed.instanceArray.push_back(sub);
            }
            view(placed);
            const std::string name = prefix + (order[0] == 0 ? "_in_order" : "_turned_round");
            load(placed, (name + ".json").c_str());
            const std::vector<Image> shown = render_views(kViews, name);
            // Close enough that a smoothed post told from a faceted one shows.
            expect_frames_alike(shown, twin, kViews, 0.05, 6, 0, name);
            // A ray down onto each post of the upper row meets its top, one up
            // onto each of the lower row its bottom: the end of a standing
            // post, the side of a lying one.
            for (u32 k = 0; k < 4; ++k) {
                const f32 reach = set.placements[k].convertAxis ? 0.4f : 0.2f;
                const float3 direction(0, k < 2 ? -1.0f : 1.0f, 0);
                expect_ray_onto(places[k] - direction * reach, direction, SceneReference{},
                                (name + " placement " + std::to_string(k)).c_str());
            }
            unload();
        }
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
