// The interop transform component: the caller's scene references resolved to
// runtime instances, and the shared poses and deformable geometry written
// into the rendering scene on the GPU (entity records, top-level instances,
// vertices, meshlets, camera records), with the caller's counts and buffers
// never taken past what they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "assetdb/importer_entry_points.h"
#include "core/memory_globals.h"
#include "graphics/graphics_api.h"
#include "importers/urdf.h"
#include "rendering/interop_transform.h"
#include "rendering/scene_picking.h"
#include "scene_gpu_support.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;

SceneReference ref(u64 uuid, const char* name) { return SceneReference{uuid, string_cache_add(name, 0, 0, false)}; }

struct Pose {
    float3 position;
    quaternion rotation;
};

// A URDF visual of a mesh at the engine's (x, y, 0): its Z-up origin is (0, x, y).
std::string urdf_visual(const char* mesh, f32 x, f32 y, f32 scale = 1.0f) {
    char text[256];
    std::snprintf(text, sizeof(text),
                  "<visual><origin xyz=\"0 %g %g\"/><geometry><mesh filename=\"%s\" scale=\"%g %g %g\"/>"
                  "</geometry></visual>",
                  double(x), double(y), mesh, double(scale), double(scale), double(scale));
    return std::string(text);
}

class InteropTransformTest : public SceneGpuTest {
protected:
    void SetUp() override {
        SceneGpuTest::SetUp();
        if (HasFatalFailure()) return;
        mComponent = std::make_unique<InteropTransformComponent>(memory_globals::default_allocator());
        mComponent->init(mDevice);
        mPicking = std::make_unique<ScenePicking>(memory_globals::default_allocator());
        mPicking->init(mDevice);
    }
    void TearDown() override {
        if (mComponent) mComponent->release();
        if (mPicking) mPicking->release();
        mComponent.reset();
        mPicking.reset();
        SceneGpuTest::TearDown();
    }

    // Loads a scene whose SubScenes may name URDF files (read by the robot
    // importer; their meshes come from the fixture's mesh stage).
    void load_with_robots(const std::vector<InstanceAsset>& instances) {
        const ImporterEntryPoints saved = importer_entry_points();
        ImporterEntryPoints importers;
        importers.import_urdf = import_urdf;
        set_importer_entry_points(importers);
        load(instances);
        set_importer_entry_points(saved);
    }
    std::vector<std::string> transform_warnings() {
        std::vector<std::string> lines;
        for (const LoggedLine& line : mCapture.logger().lines_with(LogLevel::Warning, "Transform Component"))
            lines.push_back(line.text);
        return lines;
    }
    void set_references(const std::vector<SceneReference>& refs) {
        mComponent->references.clear();
        for (const SceneReference& r : refs) mComponent->references.push_back(r);
        mComponent->build_indirection(mRuntime->scene_asset(), *mRuntime);
        mComponent->indirectionDirty = 1;
    }
    std::vector<u32> slots() const {
        return std::vector<u32>(mComponent->slotToInstance.begin(), mComponent->slotToInstance.end());
    }
    // The rigid group from poses (positions and rotations as the bridge packs them).
    void set_rigid(const std::vector<Pose>& poses, u32 count) {
        std::vector<float3> p;
        std::vector<quaternion> q;
        for (const Pose& pose : poses) {
            p.push_back(pose.position);
            q.push_back(pose.rotation);
        }
        mComponent->rigidPositions = shared_buffer(p.data(), p.size() * sizeof(float3));
        mComponent->rigidRotations = shared_buffer(q.data(), q.size() * sizeof(quaternion));
        mComponent->rigidCount = count;
    }
    // One frame's pre-render work, then the structures' rebuild.
    void frame() {
        begin();
        mComponent->pre_render(*mScene, mCmd);
        mScene->update_rtas(mCmd);
        submit_and_wait();
    }
    // The instance a ray straight down +Z from z = -10 through (x, y) hits first.
    u32 hit_at(f32 x, f32 y) {
        PickRequest request;
        request.queue = mQueue;
        request.commandBuffer = mCmd;
        request.scene = mScene.get();
        request.origin = float3(x, y, -10.0f);
        request.direction = float3(0.0f, 0.0f, 1.0f);
        request.range = float2(0.0f, 100.0f);
        PickResult result{float3(0, 0, 0), 12345u};
        EXPECT_TRUE(mPicking->trace_ray(request, &result));
        return result.instance;
    }

    std::unique_ptr<InteropTransformComponent> mComponent;
    std::unique_ptr<ScenePicking> mPicking;
};

void expect_matrix_near(const float4x4& a, const float4x4& b, const char* what) {
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(a.rows[r].e[c], b.rows[r].e[c], 1e-4f) << what << " [" << r << "][" << c << "]";
}

// ------------------------------------------------------------ indirection

TEST_F(InteropTransformTest, ReferencesResolveToRuntimeInstances) {
    // inner.json: a dynamic mesh without vertices (no runtime instance), then
    // "x" and "y". Runtime order: a, b, [x, y], d, dup.
    write_scene("inner.json", {dynamic_mesh(7, "empty", 0, 0), quad(8, "x", float3(0, 0, 0)), quad(9, "y", float3(1, 0, 0))});
    load({quad(10, "a", float3(0, 0, 0)), quad(10, "b", float3(2, 0, 0)), subscene(20, "inner.json", float3(0, 5, 0)),
          dynamic_mesh(30, "d", 4, 2, true), quad(40, "dup", float3(0, 0, 9))},
         {}, false);
    ASSERT_EQ(mRuntime->instance_count(), 6u);

    set_references({ref(10, "b"), ref(20, "y"), ref(10, "nobody"), ref(40, "dup"), ref(40, "dup"), ref(30, "d"),
                    ref(20, "empty"), ref(99, "a"), ref(20, "x")});
    EXPECT_EQ(slots(), (std::vector<u32>{1, 3, kNone, 5, kNone, 4, kNone, kNone, 2}));
    // The reverse table: the later of two references to one instance owns it.
    EXPECT_EQ(std::vector<u32>(mComponent->instanceToSlot.begin(), mComponent->instanceToSlot.end()),
              (std::vector<u32>{kNone, 0, 8, 1, 5, 4}));
    EXPECT_EQ(mRuntime->instances()[3]->position.x, 1.0f) << "slot 1 names inner's y";
    EXPECT_EQ(mComponent->dynamicConnectivity, 1u);

    const std::vector<LoggedLine> warnings = mCapture.logger().lines_with(LogLevel::Warning, "Transform Component");
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0].text, "Interop Transform: Could not find instance for scene ref 'nobody' (UUID: 10).");
    EXPECT_EQ(warnings[1].text, "Multiple references at pointing to the same instance.");
    // Named inside the SubScene, but left out of the runtime scene.
    EXPECT_EQ(warnings[2].text, "Interop Transform: Could not find instance for scene ref 'empty' (UUID: 20).");
    EXPECT_EQ(warnings[3].text, "Interop Transform: Could not find instance for scene ref 'a' (UUID: 99).");
}

// Instances whose world transform is not finite, and dynamic meshes larger
// than the device binds, are left out of the runtime scene; the references
// after them still name the instances they meant, and a reference to one of
// them, or to a part a SubScene does not have (a link missing from a robot),
// is reported like a wrong name at the top.
TEST_F(InteropTransformTest, ReferencesSkipInstancesLeftOutAndReportPartsASubSceneLacks) {
    // "bad" has a finite position and scale, but the inverse of its matrix
    // overflows; inner.json's "far" is finite alone and overflows under the
    // SubScene's scale of 1e10; "x" stays.
    write_scene("inner.json", {quad(8, "far", float3(1e30f, 0, 0)), quad(9, "x", float3(1, 0, 0))});
    InstanceAsset scaled = subscene(20, "inner.json", float3(0, 5, 0));
    scaled.scale = float3(1e10f, 1e10f, 1e10f);
    load({quad(10, "bad", float3(1e30f, 0, 0), float3(1e30f, 1e30f, 1e30f)), dynamic_mesh(11, "huge", 16777216, 16777216),
          quad(10, "a", float3(0, 0, 0)), scaled, quad(30, "b", float3(2, 0, 0))},
         {}, false);
    ASSERT_EQ(mRuntime->instance_count(), 3u);  // a, x, b

    struct Case {
        SceneReference reference;
        u32 expected;
        const char* warning;  // the line, when the reference does not resolve
    };
    const Case cases[] = {
        {ref(10, "a"), 0, nullptr},
        {ref(20, "x"), 1, nullptr},
        {ref(30, "b"), 2, nullptr},
        {ref(10, "bad"), kNone, "Interop Transform: Could not find instance for scene ref 'bad' (UUID: 10)."},
        {ref(11, "huge"), kNone, "Interop Transform: Could not find instance for scene ref 'huge' (UUID: 11)."},
        {ref(20, "far"), kNone, "Interop Transform: Could not find instance for scene ref 'far' (UUID: 20)."},
        {ref(20, "gripper"), kNone, "Interop Transform: Could not find instance for scene ref 'gripper' (UUID: 20)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(string_cache_lookup(c.reference.nodeName));
        mCapture.logger().clear();
        set_references({c.reference});
        EXPECT_EQ(slots(), std::vector<u32>{c.expected});
        const std::vector<LoggedLine> warnings = mCapture.logger().lines_with(LogLevel::Warning, "Transform Component");
        if (!c.warning) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].text, c.warning);
    }
}

// The walk places a SubScene's content as the runtime scene does, under the
// placements composed at every depth: an instance that only the outer
// SubScene's scale carries past the float range is left out there and here,
// and the references after it keep their instances. A reference reaches
// into the SubScenes that its SubScene places (a robot inside a work-cell)
// by the outer SubScene's uuid and the instance's name: the SubScene's own
// instances come first, then those of the SubScenes inside it, in order
// (and the line says that the name names more than the one it drives).
TEST_F(InteropTransformTest, ReferencesCountNestedSubScenesUnderTheirComposedPlacement) {
    write_scene("inner.json",
                {quad(8, "far", float3(1e30f, 0, 0)), quad(9, "x", float3(1, 0, 0)), quad(9, "m", float3(1, 1, 0))});
    write_scene("middle.json", {subscene(21, "inner.json", float3(0, 0, 0)), quad(7, "m", float3(0, 2, 0))});
    InstanceAsset scaled = subscene(20, "middle.json", float3(0, 5, 0));
    scaled.scale = float3(1e10f, 1e10f, 1e10f);
    load({scaled, quad(30, "b", float3(2, 0, 0))}, {}, false);
    ASSERT_EQ(mRuntime->instance_count(), 4u);  // x, inner's m, middle's m, b
    set_references({ref(30, "b"), ref(20, "m"), ref(20, "x"), ref(20, "far")});
    EXPECT_EQ(slots(), (std::vector<u32>{3, 2, 0, kNone}));
    EXPECT_EQ(transform_warnings(),
              (std::vector<std::string>{
                  "Interop Transform: Scene ref 'm' (UUID: 20) names 2 instances; its slot drives the first.",
                  "Interop Transform: Could not find instance for scene ref 'far' (UUID: 20)."}));
}

TEST_F(InteropTransformTest, SceneThatIsNotLoadedLeavesTheTablesAlone) {
    load({quad(1, "a", float3(0, 0, 0))}, {}, false);
    set_references({ref(1, "a")});
    ASSERT_EQ(slots(), (std::vector<u32>{0}));
    mComponent->references.push_back(ref(1, "a"));
    mComponent->build_indirection(0xBADull, *mRuntime);
    EXPECT_EQ(count("Interop Transform: Sub-scene asset not ready."), 1u);
    EXPECT_EQ(slots(), (std::vector<u32>{0}));
}

TEST_F(InteropTransformTest, SelfContainingSubSceneEndsTheWalk) {
    // loop.json names itself: that sub-scene is left out when it loads.
    write_scene("loop.json", {quad(1, "m", float3(0, 0, 0)), subscene(2, "loop.json", float3(0, 0, 0))});
    load({subscene(3, "loop.json", float3(0, 0, 0)), quad(4, "after", float3(0, 0, 0))}, {}, false);
    set_references({ref(4, "after")});
    ASSERT_EQ(slots().size(), 1u);
    EXPECT_EQ(slots()[0], mRuntime->instance_count() - 1) << "the running index agrees with the runtime scene";
}

// ------------------------------------------------------------ rigid poses

TEST_F(InteropTransformTest, RigidPosesMoveEntitiesAndTheirTopLevelInstances) {
    load({quad(1, "a", float3(0, 0, 0)), quad(2, "b", float3(3, 0, 0), float3(2, 2, 2)), quad(3, "c", float3(6, 0, 0))});
    ASSERT_NE(mScene->tlas(), nullptr);
    ASSERT_EQ(hit_at(3.0f, 0.0f), 1u);

    const quaternion turn = quaternion_from_axis_angle(float3(0, 0, 1), 0.5f);
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // Slot 0 moves b, slot 1 is unresolved, slot 2 (c) gets a pose that is
    // not finite and keeps its own, slot 3 (a) has a zero rotation.
    set_references({ref(2, "b"), ref(1, "nobody"), ref(3, "c"), ref(1, "a")});
    set_rigid({{float3(10, 1, 0), turn},
               {float3(20, 0, 0), quaternion(0, 0, 0, 1)},
               {float3(nan, 0, 0), quaternion(0, 0, 0, 1)},
               {float3(30, 0, 0), quaternion(0, 0, 0, 0)}},
              4);
    frame();

    const std::vector<GpuEntity> entities = read_records<GpuEntity>(mScene->entity_buffer(), 3);
    const float4x4 expected = float4x4_from_trs(float3(10, 1, 0), turn, float3(2, 2, 2));
    expect_matrix_near(entities[1].objectToWorld, expected, "objectToWorld");
    expect_matrix_near(entities[1].worldToObject, float4x4_inverse(expected), "worldToObject");
    EXPECT_EQ(entities[1].scale.x, 2.0f);
    EXPECT_EQ(entities[1].meshletCount, mScene->entities()[1].meshletCount) << "the rest of the record stays";
    for (u32 e : {0u, 2u})
        EXPECT_EQ(std::memcmp(&entities[e], &mScene->entities()[e], sizeof(GpuEntity)), 0) << "entity " << e;

    EXPECT_EQ(hit_at(3.0f, 0.0f), kNone) << "b left";
    EXPECT_EQ(hit_at(10.0f, 1.0f), 1u);
    // Local (0.45, 0.45), scaled and turned: outside the quad had it not turned.
    const f32 c = std::cos(0.5f), s = std::sin(0.5f);
    EXPECT_EQ(hit_at(10.0f + 0.9f * (c - s), 1.0f + 0.9f * (s + c)), 1u) << "turned with its scale";
    EXPECT_EQ(hit_at(0.0f, 0.0f), 0u);
    EXPECT_EQ(hit_at(6.0f, 0.0f), 2u);
    EXPECT_EQ(hit_at(30.0f, 0.0f), kNone);
    EXPECT_TRUE(validation_errors().empty());
}

// A robot link's visuals are one scene node (the importer marks them with
// the link's number): a slot naming the link moves them all, each at its pose
// relative to the first that has a runtime instance, and a hit on any of them
// is the slot's. A visual whose mesh did not load has no runtime instance and
// does not stand for the link; a second link of the same name is a node of
// its own. Instances of a scene file are never one node, whatever their
// uuids and names: the slot drives the first, and says how many it names.
TEST_F(InteropTransformTest, ASlotMovesEveryVisualOfItsLinkAndOneInstanceOfAFile) {
    const auto visual = urdf_visual;
    // "link" three times (the second too large to be placed), "other", a
    // second link named "link", and "late" whose first visual's mesh is not
    // there (the mesh stage makes quads of "quad..." files only).
    const std::string urdf =
        "<robot name=\"r\"><link name=\"link\">" + visual("quad.glb", 0, 0, 1) + visual("quad.glb", 1e30f, 0, 1e30f) +
        visual("quad.glb", 2, 0, 1) + visual("quad.glb", 0, 3, 0.5f) + "</link><link name=\"other\">" +
        visual("quad.glb", 6, 0, 1) + "</link><link name=\"link\">" + visual("quad.glb", 9, 0, 1) +
        "</link><link name=\"late\">" + visual("missing.glb", 4, -6, 1) + visual("quad.glb", 4, -3, 1) +
        visual("quad.glb", 5, -3, 1) + "</link></robot>";
    mDir.write("/robot.urdf", urdf.data(), urdf.size());
    // The same layout as a scene file's instances, all of uuid 1, and one
    // whose mesh is not there: a scene file's instance keeps its place.
    InstanceAsset gone = quad(1, "gone", float3(12, 0, 0));
    gone.data.mesh.uri = text("missing.glb");
    write_scene("crates.json", {quad(1, "link", float3(0, 0, 0)), quad(1, "link", float3(1e30f, 0, 0), float3(1e30f, 1e30f, 1e30f)),
                                quad(1, "link", float3(2, 0, 0)), quad(1, "link", float3(0, 3, 0), float3(0.5f, 0.5f, 0.5f)),
                                quad(1, "other", float3(6, 0, 0)), quad(1, "link", float3(9, 0, 0)), gone});
    const quaternion placed = quaternion_from_axis_angle(float3(0, 0, 1), 0.3f);
    InstanceAsset robot = subscene(20, "robot.urdf", float3(1, 1, 0));
    robot.rotation = placed;
    load_with_robots({quad(10, "a", float3(-5, 0, 0)), robot, subscene(21, "crates.json", float3(0, 20, 0))});
    // Runtime order: a; the robot's link (0, 0), (2, 0), (0, 3), other, the
    // second link, late (4, -3), (5, -3); the file's link (0, 0), (2, 0),
    // (0, 3), other, link (9, 0), gone.
    ASSERT_EQ(mRuntime->instance_count(), 14u);

    mCapture.logger().clear();
    set_references({ref(20, "link"), ref(20, "other"), ref(20, "link"), ref(20, "late"), ref(21, "link"),
                    ref(21, "gone")});
    EXPECT_EQ(slots(), (std::vector<u32>{1, 4, kNone, 6, 8, 13}));
    EXPECT_EQ(std::vector<u32>(mComponent->instanceToSlot.begin(), mComponent->instanceToSlot.end()),
              (std::vector<u32>{kNone, 2, 2, 2, 1, kNone, 3, 3, 4, kNone, kNone, kNone, kNone, 5}));
    ASSERT_EQ(mComponent->followers.size(), 3u);
    EXPECT_EQ(mComponent->followers[0].entity, 2u);
    EXPECT_EQ(mComponent->followers[1].entity, 3u);
    EXPECT_EQ(mComponent->followers[2].entity, 7u);
    EXPECT_EQ(mComponent->followers[2].slot, 3u);
    EXPECT_EQ(transform_warnings(), (std::vector<std::string>{
                         "Interop Transform: Scene ref 'link' (UUID: 20) names 2 instances; its slot drives the first.",
                         "Interop Transform: Scene ref 'link' (UUID: 20) names 2 instances; its slot drives the first.",
                         "Multiple references at pointing to the same instance.",
                         "Interop Transform: Scene ref 'link' (UUID: 21) names 4 instances; its slot drives the first."}));

    const quaternion turn = quaternion_from_axis_angle(float3(0, 0, 1), 1.0f);
    set_references({ref(20, "link"), ref(20, "other"), ref(20, "late"), ref(21, "link")});
    set_rigid({{float3(20, 5, 0), turn},
               {float3(0, -7, 0), quaternion(0, 0, 0, 1)},
               {float3(20, -10, 0), turn},
               {float3(-20, -20, 0), quaternion(0, 0, 0, 1)}},
              4);
    frame();
    const std::vector<GpuEntity> entities = read_records<GpuEntity>(mScene->entity_buffer(), 14);
    expect_matrix_near(entities[1].objectToWorld, float4x4_from_trs(float3(20, 5, 0), turn, float3(1, 1, 1)), "first");
    expect_matrix_near(entities[2].objectToWorld,
                       float4x4_from_trs(float3(20, 5, 0) + quaternion_rotate(turn, float3(2, 0, 0)), turn,
                                         float3(1, 1, 1)),
                       "second");
    expect_matrix_near(entities[3].objectToWorld,
                       float4x4_from_trs(float3(20, 5, 0) + quaternion_rotate(turn, float3(0, 3, 0)), turn,
                                         float3(0.5f, 0.5f, 0.5f)),
                       "third");
    expect_matrix_near(entities[3].worldToObject,
                       float4x4_inverse(float4x4_from_trs(float3(20, 5, 0) + quaternion_rotate(turn, float3(0, 3, 0)),
                                                          turn, float3(0.5f, 0.5f, 0.5f))),
                       "third's inverse");
    // The late link is driven by the first visual that draws.
    expect_matrix_near(entities[6].objectToWorld, float4x4_from_trs(float3(20, -10, 0), turn, float3(1, 1, 1)),
                       "late first");
    expect_matrix_near(entities[7].objectToWorld,
                       float4x4_from_trs(float3(20, -10, 0) + quaternion_rotate(turn, float3(1, 0, 0)), turn,
                                         float3(1, 1, 1)),
                       "late second");
    for (u32 e : {0u, 5u, 9u, 10u, 11u, 12u})
        EXPECT_EQ(std::memcmp(&entities[e], &mScene->entities()[e], sizeof(GpuEntity)), 0) << "entity " << e;
    // The acceleration structure moved them too.
    const float3 second = float3(20, 5, 0) + quaternion_rotate(turn, float3(2, 0, 0));
    const float3 third = float3(20, 5, 0) + quaternion_rotate(turn, float3(0, 3, 0));
    EXPECT_EQ(hit_at(20.0f, 5.0f), 1u);
    EXPECT_EQ(hit_at(second.x, second.y), 2u);
    EXPECT_EQ(hit_at(third.x, third.y), 3u);
    EXPECT_EQ(hit_at(0.0f, -7.0f), 4u);
    const float3 apart = float3(1, 1, 0) + quaternion_rotate(placed, float3(9, 0, 0));
    EXPECT_EQ(hit_at(apart.x, apart.y), 5u) << "the second link of the name stays";
    EXPECT_EQ(hit_at(-20.0f, -20.0f), 8u);
    EXPECT_EQ(hit_at(2.0f, 20.0f), 9u) << "the file's second 'link' stays";

    // A slot past the rigid count moves nothing, its node's other parts neither.
    set_references({ref(20, "other"), ref(20, "link")});
    set_rigid({{float3(0, -9, 0), quaternion(0, 0, 0, 1)}, {float3(-20, 0, 0), turn}}, 1);
    frame();
    EXPECT_EQ(hit_at(0.0f, -9.0f), 4u);
    EXPECT_EQ(hit_at(20.0f, 5.0f), 1u);
    EXPECT_EQ(hit_at(second.x, second.y), 2u);
    EXPECT_EQ(hit_at(third.x, third.y), 3u);
    EXPECT_TRUE(validation_errors().empty());
}

// A visual draws nothing when its mesh did not load or when its triangles
// all have zero area: it does not stand for its link, whose slot then drives
// the first visual that draws (the others follow it), and a link with no
// other visual is not found. One triangle with area is enough to draw. The
// slot once drove the invisible visual, and the box beside it landed off by
// their offset.
TEST_F(InteropTransformTest, AVisualWhoseTrianglesHaveNoAreaDoesNotStandForItsLink) {
    const std::string urdf = "<robot name=\"r\"><link name=\"line\">" + urdf_visual("linequad.glb", 0, 0) +
                             urdf_visual("quad.glb", 3, 0) + "</link><link name=\"half\">" +
                             urdf_visual("halfquad.glb", 0, 6) + urdf_visual("quad.glb", 3, 6) +
                             "</link><link name=\"bare\">" + urdf_visual("linequad.glb", 9, 0) + "</link></robot>";
    mDir.write("/robot.urdf", urdf.data(), urdf.size());
    load_with_robots({subscene(20, "robot.urdf", float3(0, 0, 0))});
    // line's quad; half's half quad and quad.
    ASSERT_EQ(mRuntime->instance_count(), 3u);
    mCapture.logger().clear();
    set_references({ref(20, "line"), ref(20, "half"), ref(20, "bare")});
    EXPECT_EQ(slots(), (std::vector<u32>{0, 1, kNone}));
    EXPECT_EQ(transform_warnings(),
              std::vector<std::string>{"Interop Transform: Could not find instance for scene ref 'bare' (UUID: 20)."});

    set_rigid({{float3(20, 0, 0), quaternion(0, 0, 0, 1)}, {float3(20, 10, 0), quaternion(0, 0, 0, 1)}}, 2);
    frame();
    EXPECT_EQ(hit_at(20.0f, 0.0f), 0u) << "the quad stands where the line link's slot puts it";
    EXPECT_EQ(hit_at(23.0f, 0.0f), kNone);
    EXPECT_EQ(hit_at(3.0f, 0.0f), kNone);
    // The half quad's triangle with area is its upper left half.
    EXPECT_EQ(hit_at(19.75f, 10.25f), 1u) << "the half quad stands where the half link's slot puts it";
    EXPECT_EQ(hit_at(23.0f, 10.0f), 2u) << "and its quad beside it";
    EXPECT_TRUE(validation_errors().empty());
}

// A name a reference looks for inside its SubScene names every instance so
// named there, at every depth: two robots of one model in a work-cell both
// have the link, and the slot drives the first robot's and says how many it
// names, as for instances of one file that share a uuid and name (a link's
// visuals count once). So do a work-cell that has the name itself and in a
// robot it places, two SubScenes placed with one uuid, and an instance and a
// SubScene of one uuid. Each robot placed by the loaded scene with a uuid of
// its own is named alone.
TEST_F(InteropTransformTest, ANameFoundInsideSubScenesCountsTheInstancesItNamesInEach) {
    // The robot: "base" at (0, 0), "arm" with two visuals at (1, 0) and (1, 1).
    const std::string urdf = "<robot name=\"r\"><link name=\"base\">" + urdf_visual("quad.glb", 0, 0) +
                             "</link><link name=\"arm\">" + urdf_visual("quad.glb", 1, 0) +
                             urdf_visual("quad.glb", 1, 1) + "</link></robot>";
    mDir.write("/robot.urdf", urdf.data(), urdf.size());
    write_scene("cell.json",
                {subscene(11, "robot.urdf", float3(0, 0, 0)), subscene(12, "robot.urdf", float3(0, 3, 0))});
    write_scene("station.json", {quad(3, "arm", float3(5, 0, 0)), subscene(13, "robot.urdf", float3(0, 6, 0))});
    load_with_robots({subscene(7, "cell.json", float3(0, 0, 0)), subscene(8, "robot.urdf", float3(10, 0, 0)),
                      subscene(9, "robot.urdf", float3(20, 0, 0)), subscene(10, "robot.urdf", float3(30, 0, 0)),
                      subscene(10, "robot.urdf", float3(40, 0, 0)), subscene(6, "station.json", float3(50, 0, 0)),
                      quad(5, "arm", float3(60, 0, 0)), subscene(5, "robot.urdf", float3(70, 0, 0))});
    // Runtime order: the cell's robots (base, arm, arm) twice; robots 8, 9,
    // 10 and 10; the station's arm and robot; the quad of uuid 5 and robot 5.
    ASSERT_EQ(mRuntime->instance_count(), 6u + 12u + 4u + 1u + 3u);

    const auto names = [](const char* name, u64 uuid, u32 n) {
        return "Interop Transform: Scene ref '" + std::string(name) + "' (UUID: " + std::to_string(uuid) + ") names " +
               std::to_string(n) + " instances; its slot drives the first.";
    };
    struct Case {
        const char* what;
        SceneReference reference;
        u32 instance;
        std::string line;  // empty: none
    };
    const Case cases[] = {
        {"the first robot's arm in the cell", ref(7, "arm"), 1, names("arm", 7, 2)},
        {"the first robot's base in the cell", ref(7, "base"), 0, names("base", 7, 2)},
        {"robot 8 alone", ref(8, "arm"), 7, ""},
        {"robot 9 alone", ref(9, "arm"), 10, ""},
        {"two robots of one uuid", ref(10, "arm"), 13, names("arm", 10, 2)},
        {"the station's own arm before its robot's", ref(6, "arm"), 18, names("arm", 6, 2)},
        {"an instance before a robot of its uuid", ref(5, "arm"), 22, names("arm", 5, 2)},
        {"a link no robot has", ref(7, "gripper"), kNone,
         "Interop Transform: Could not find instance for scene ref 'gripper' (UUID: 7)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mCapture.logger().clear();
        set_references({c.reference});
        EXPECT_EQ(slots(), std::vector<u32>{c.instance});
        EXPECT_EQ(transform_warnings(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
    // One line per slot, as for one file.
    mCapture.logger().clear();
    set_references({ref(7, "arm"), ref(8, "arm"), ref(7, "base"), ref(9, "arm")});
    EXPECT_EQ(slots(), (std::vector<u32>{1, 7, 0, 10}));
    EXPECT_EQ(transform_warnings(), (std::vector<std::string>{names("arm", 7, 2), names("base", 7, 2)}));
}

TEST_F(InteropTransformTest, RigidCountsPastTheSharedBuffersReadNothingMore) {
    load({quad(1, "a", float3(0, 0, 0)), quad(2, "b", float3(3, 0, 0))});
    set_references({ref(1, "a"), ref(2, "b")});
    // Two slots named, one pose shared, a count of a million: only slot 0 moves.
    set_rigid({{float3(0, 7, 0), quaternion(0, 0, 0, 1)}}, 1000000);
    frame();
    EXPECT_EQ(hit_at(0.0f, 7.0f), 0u);
    EXPECT_EQ(hit_at(3.0f, 0.0f), 1u);

    // Count 0: the rigid step is skipped, the rest runs.
    mComponent->rigidCount = 0;
    frame();
    EXPECT_EQ(hit_at(0.0f, 7.0f), 0u);
    EXPECT_EQ(mComponent->connectivityPending, 1u) << "no caller's triangles yet to build it from";

    // An indirection that names an entity the scene does not have is ignored
    // on the GPU as well.
    mComponent->slotToInstance[0] = 57;
    mComponent->indirectionDirty = 1;
    mComponent->rigidCount = 1;
    frame();
    EXPECT_TRUE(validation_errors().empty());
}

// A scene that was not built has no top-level structure: a fault, reported.
// One whose only instance's mesh did not load has nothing to draw and none
// either: its slot moves nothing, without a line. It once gave the assertion
// every frame.
TEST_F(InteropTransformTest, RigidStepWithoutTopLevelStructureIsReportedUnlessThereIsNothingToMove) {
    InstanceAsset gone = quad(2, "gone", float3(0, 0, 0));
    gone.data.mesh.uri = text("missing.glb");
    for (const bool built : {false, true}) {
        SCOPED_TRACE(built ? "nothing to draw" : "not built");
        if (mRuntime) mRuntime->destroy();
        mRuntime = nullptr;
        if (built)
            load({gone});
        else
            load({quad(1, "a", float3(0, 0, 0))}, {}, false);
        ASSERT_EQ(mScene->tlas(), nullptr);
        set_references({built ? ref(2, "gone") : ref(1, "a")});
        ASSERT_EQ(slots(), std::vector<u32>{0});
        set_rigid({{float3(0, 7, 0), quaternion(0, 0, 0, 1)}}, 1);
        mCapture.logger().clear();
        begin();
        mComponent->pre_render(*mScene, mCmd);
        submit_and_wait();
        EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, KIV_ASSERT_TAG).size(), built ? 0u : 1u);
        EXPECT_EQ(count("Assertion failed: i < mSize"), built ? 0u : 1u);
    }
}

// ------------------------------------------------------------ deformables

TEST_F(InteropTransformTest, DeformableObjectsTakeTheirRangesOfTheSharedArrays) {
    // Two dynamic meshes of 4 vertices and 3 triangles, a quad between them.
    load({dynamic_mesh(1, "first", 4, 3), quad(2, "q", float3(0, 0, 0)), dynamic_mesh(3, "second", 4, 3)});
    const GpuEntity e0 = mScene->entities()[0];
    const GpuEntity e2 = mScene->entities()[2];
    // The caller's arrays: object 0 a unit square at x = 5, object 1 one at x = 9.
    std::vector<float3> positions;
    std::vector<float2> uvs;
    for (f32 cx : {5.0f, 9.0f})
        for (float2 c : {float2(-0.5f, -0.5f), float2(0.5f, -0.5f), float2(0.5f, 0.5f), float2(-0.5f, 0.5f)}) {
            positions.push_back(float3(cx + c.x, c.y, 0.0f));
            uvs.push_back(float2(c.x + 0.5f, c.y + 0.5f));
        }
    // Object 0: two good triangles and one with an index past its 4 vertices.
    // Object 1: three good triangles, but only 5 triangles are supplied in all.
    const u32 triangles[6][3] = {{0, 1, 2}, {0, 2, 3}, {0, 1, 7}, {0, 1, 2}, {0, 2, 3}, {1, 2, 3}};
    mComponent->deformPositions = shared_buffer(positions.data(), positions.size() * sizeof(float3));
    mComponent->deformUVs = shared_buffer(uvs.data(), uvs.size() * sizeof(float2));
    mComponent->deformTriangles = shared_buffer(triangles, sizeof(triangles));
    mComponent->deformSlotBase = 0;
    mComponent->deformObjectCount = 2;
    mComponent->deformVertexCount = 8;
    mComponent->deformTriangleCount = 5;
    set_references({ref(1, "first"), ref(3, "second")});
    frame();

    const std::vector<RenderVertex> v = read_records<RenderVertex>(mScene->vertex_buffer(), mScene->vertex_count());
    const u32 first0 = e0.firstVertexBlock * 128, first2 = e2.firstVertexBlock * 128;
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(v[first0 + i].position.x, positions[i].x) << i;
        EXPECT_EQ(v[first2 + i].position.x, positions[4 + i].x) << "object 1 starts at vertex offset 4: " << i;
        EXPECT_EQ(v[first2 + i].uv.y, uvs[4 + i].y) << i;
    }
    EXPECT_EQ(v[first0 + 4].position.x, 0.0f) << "past the object's vertices nothing is written";

    const std::vector<u32> m = read_records<u32>(mScene->meshlet_buffer(), mScene->meshlet_index_count());
    const u32 meshlet0 = mScene->instances()[e0.firstInstance].meshlet;
    const u32 meshlet2 = mScene->instances()[e2.firstInstance].meshlet;
    auto tri = [&](u32 meshlet, u32 t) {
        const u32 b = meshlet * 192 + t * 3;
        return std::vector<u32>{m[b], m[b + 1], m[b + 2]};
    };
    EXPECT_EQ(tri(meshlet0, 0), (std::vector<u32>{first0, first0 + 1, first0 + 2}));
    EXPECT_EQ(tri(meshlet0, 1), (std::vector<u32>{first0, first0 + 2, first0 + 3}));
    EXPECT_EQ(tri(meshlet0, 2), (std::vector<u32>{first0, first0, first0})) << "an index past the object's vertices";
    EXPECT_EQ(tri(meshlet2, 0), (std::vector<u32>{first2, first2 + 1, first2 + 2})) << "triangle offset 3";
    EXPECT_EQ(tri(meshlet2, 1), (std::vector<u32>{first2, first2 + 2, first2 + 3}));
    EXPECT_EQ(tri(meshlet2, 2), (std::vector<u32>{first2, first2, first2})) << "not supplied by the caller";

    // The rebuilt structures see the deformed geometry.
    EXPECT_EQ(hit_at(5.2f, 0.2f), 0u);
    EXPECT_EQ(hit_at(9.2f, 0.2f), 2u);
    EXPECT_EQ(hit_at(0.2f, 0.2f), 1u);

    // The active triangle count empties what lies past it.
    mScene->entities()[0].activeTriangleCount = 1;
    frame();
    const std::vector<u32> m2 = read_records<u32>(mScene->meshlet_buffer(), mScene->meshlet_index_count());
    EXPECT_EQ(m2[meshlet0 * 192 + 3], first0);
    EXPECT_EQ(m2[meshlet0 * 192 + 4], first0);
    EXPECT_EQ(m2[meshlet0 * 192 + 1], first0 + 1) << "the first triangle stays";
    EXPECT_TRUE(validation_errors().empty());
}

// Dynamic meshes that do not fit the device's buffers after the geometry
// before them are left out in scene order, wherever they are met: one
// instance of a SubScene placed three times is made twice and left out the
// third time. Their objects keep their places in the caller's arrays, and
// the meshes made after them read their own. With the range lowered to 1 MiB
// (170 vertex blocks): the quad 1 block, inner's "d" 84, "wide" 87, "twin" 1.
TEST_F(InteropTransformTest, DynamicMeshesPastWhatTheSceneHoldsKeepTheirObjectsInTheSharedArrays) {
    const LoweredStorageRange range(1u << 20);
    write_scene("inner.json", {dynamic_mesh(7, "d", 84 * 128, 64)});
    load({quad(3, "q", float3(0, 0, 0)), subscene(20, "inner.json", float3(0, 0, 0)),
          dynamic_mesh(2, "wide", 87 * 128 - 127, 64), subscene(21, "inner.json", float3(0, 0, 0)),
          subscene(22, "inner.json", float3(0, 0, 0)), dynamic_mesh(4, "twin", 128, 64),
          dynamic_mesh(4, "twin", 128, 64)});
    ASSERT_EQ(mRuntime->instance_count(), 4u);  // q, 20's d (85 blocks), 21's d (169), twin (170)
    EXPECT_EQ(mRuntime->left_out_dynamic_mesh_count(), 3u);

    // The deformable objects as the file lists them, then the quad; vertex i
    // of the arrays at x = i.
    set_references({ref(20, "d"), ref(2, "wide"), ref(21, "d"), ref(22, "d"), ref(4, "twin"), ref(3, "q")});
    EXPECT_EQ(slots(), (std::vector<u32>{1, kNone, 2, kNone, 3, 0}));
    EXPECT_EQ(transform_warnings(), (std::vector<std::string>{
                                        "Interop Transform: Could not find instance for scene ref 'wide' (UUID: 2).",
                                        "Interop Transform: Could not find instance for scene ref 'd' (UUID: 22)."}))
        << "the twin left out is no second instance of its name";
    const u32 objects[5] = {84 * 128, 87 * 128 - 127, 84 * 128, 84 * 128, 128};
    std::vector<float3> positions;
    for (u32 count : objects)
        for (u32 i = 0; i < count; ++i) positions.push_back(float3(f32(positions.size()), 0.0f, 0.0f));
    const std::vector<float2> uvs(positions.size(), float2(0, 0));
    const std::vector<u32> triangles(5 * 64 * 3, 0);
    mComponent->deformPositions = shared_buffer(positions.data(), positions.size() * sizeof(float3));
    mComponent->deformUVs = shared_buffer(uvs.data(), uvs.size() * sizeof(float2));
    mComponent->deformTriangles = shared_buffer(triangles.data(), triangles.size() * sizeof(u32));
    mComponent->deformSlotBase = 0;
    mComponent->deformObjectCount = 5;
    mComponent->deformVertexCount = u32(positions.size());
    mComponent->deformTriangleCount = 5 * 64;
    frame();

    const std::vector<RenderVertex> v = read_records<RenderVertex>(mScene->vertex_buffer(), mScene->vertex_count());
    const u32 firsts[3] = {0, objects[0] + objects[1], objects[0] + objects[1] + objects[2] + objects[3]};
    for (u32 e = 1; e < 4; ++e) {
        const GpuEntity& entity = mScene->entities()[e];
        const u32 first = entity.firstVertexBlock * 128;
        EXPECT_EQ(v[first].position.x, f32(firsts[e - 1])) << "entity " << e << "'s first vertex";
        EXPECT_EQ(v[first + entity.vertexCount - 1].position.x, f32(firsts[e - 1] + entity.vertexCount - 1))
            << "entity " << e << "'s last vertex";
    }
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").size(), 0u);
    EXPECT_TRUE(validation_errors().empty());
}

TEST_F(InteropTransformTest, DeformableSlotsThatNameNoDynamicMeshAreRefused) {
    load({quad(1, "q", float3(0, 0, 0)), dynamic_mesh(2, "d", 4, 2)});
    const std::vector<RenderVertex> before = read_records<RenderVertex>(mScene->vertex_buffer(), 4);
    const float3 positions[8] = {};
    const float2 uvs[8] = {};
    const u32 triangles[4][3] = {};
    mComponent->deformPositions = shared_buffer(positions, sizeof(positions));
    mComponent->deformUVs = shared_buffer(uvs, sizeof(uvs));
    mComponent->deformTriangles = shared_buffer(triangles, sizeof(triangles));
    mComponent->deformVertexCount = 8;
    mComponent->deformTriangleCount = 4;
    // Slot 0 is rigid; the deformable slots 1-3 name the quad, nobody, and
    // nothing at all (past the references).
    mComponent->deformSlotBase = 1;
    mComponent->deformObjectCount = 3;
    set_references({ref(2, "d"), ref(1, "q"), ref(1, "nobody")});
    frame();
    EXPECT_EQ(count("Interop Transform: Deformable slot names an instance that is not a dynamic mesh."), 1u);
    EXPECT_EQ(count("Interop Transform: Invalid entity index in indirection table."), 2u);
    const std::vector<RenderVertex> after = read_records<RenderVertex>(mScene->vertex_buffer(), 4);
    EXPECT_EQ(std::memcmp(before.data(), after.data(), 4 * sizeof(RenderVertex)), 0) << "the quad's shared vertices";
}

// ------------------------------------------------------------ cameras

TEST_F(InteropTransformTest, CameraPosesRewriteSceneCamerasButNeverTheMainOne) {
    CameraAsset camera;
    camera.resolution = uint2(64, 32);
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    load({quad(1, "q", float3(0, 0, 0))}, {camera, camera});
    begin();
    mScene->cameras().upload_main(mCmd);
    submit_and_wait();
    const std::vector<GpuCamera> before = read_records<GpuCamera>(mScene->cameras().cam_buffer(), 3);

    // One camera driven: the shared arrays hold a single entry.
    const quaternion turn = quaternion_normalize(quaternion(0.1f, 0.7f, 0.0f, 0.7f));
    const float3 position(1, 2, 3);
    mComponent->cameraPositions = shared_buffer(&position, sizeof(position));
    mComponent->cameraRotations = shared_buffer(&turn, sizeof(turn));
    frame();
    const std::vector<GpuCamera> after = read_records<GpuCamera>(mScene->cameras().cam_buffer(), 3);

    GpuCamera expected = before[0];
    expected.set_position(position);
    expected.set_rotation(turn);
    expected.update_matrices();
    EXPECT_EQ(after[0].position.z, 3.0f);
    EXPECT_EQ(after[0].rotationXY, expected.rotationXY);
    EXPECT_EQ(after[0].rotationZW, expected.rotationZW);
    expect_matrix_near(after[0].view, expected.view, "view");
    expect_matrix_near(after[0].projection, expected.projection, "projection");
    expect_matrix_near(after[0].viewProjection, expected.viewProjection, "viewProjection");
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c)
            EXPECT_NEAR(after[0].inverseViewProjection.rows[r].e[c], expected.inverseViewProjection.rows[r].e[c],
                        1e-3f * (1.0f + std::fabs(expected.inverseViewProjection.rows[r].e[c])));
    EXPECT_EQ(std::memcmp(&after[1], &before[1], sizeof(GpuCamera)), 0) << "no shared entry for camera 1";
    EXPECT_EQ(std::memcmp(&after[2], &before[2], sizeof(GpuCamera)), 0) << "the main camera's slot";
    EXPECT_TRUE(validation_errors().empty());
}

// The connectivity comes from the caller's triangles: built at the first
// deformable step (once, or at every step when a dynamic mesh asks for it)
// and again when an object's active triangle count changes, each triangle
// entered at its vertices even while a corner of it is not finite and the
// frame leaves it out.
TEST_F(InteropTransformTest, ConnectivityIsBuiltFromTheCallersTrianglesOnceOrEveryFrameWhenAsked) {
    const f32 inf = std::numeric_limits<f32>::infinity();
    for (bool dynamic : {false, true}) {
        if (mRuntime) mRuntime->destroy();
        mRuntime = nullptr;
        load({dynamic_mesh(1, "d", 4, 2, dynamic)});
        mComponent->release();
        mComponent = std::make_unique<InteropTransformComponent>(memory_globals::default_allocator());
        mComponent->init(mDevice);
        set_references({ref(1, "d")});
        const u32 first = mScene->entities()[0].firstVertexBlock * 128;
        auto faces = [&] {
            const std::vector<u32> counts = read_records<u32>(mScene->face_counter_buffer(), first + 4);
            return std::vector<u32>(counts.begin() + first, counts.end());
        };
        // Frame 0: no triangles yet. Frame 1: the caller's two triangles, the
        // second with a corner at infinity. Frame 2: two other triangles.
        // Frame 3: only the first of them active. Frame 4: both again.
        const u32 triangles[2][2][3] = {{{0, 1, 2}, {0, 2, 3}}, {{1, 2, 3}, {0, 1, 3}}};
        const struct {
            u32 triangles;  // 0: none, else the set
            u32 active;
            std::vector<u32> faces;
        } frames[] = {
            {0, 2, {0, 0, 0, 0}},
            {1, 2, {2, 1, 2, 1}},
            {2, 2, dynamic ? std::vector<u32>{1, 2, 1, 2} : std::vector<u32>{2, 1, 2, 1}},
            {2, 1, {0, 1, 1, 1}},
            {2, 2, {1, 2, 1, 2}},
        };
        for (u32 f = 0; f < std::size(frames); ++f) {
            SCOPED_TRACE("dynamic " + std::to_string(dynamic) + " frame " + std::to_string(f));
            if (frames[f].triangles > 0) {
                const float3 positions[4] = {float3(0, 0, 0), float3(1, 0, 0), float3(1, 1, 0),
                                             float3(0, f == 1 ? inf : 1.0f, 0)};
                const float2 uvs[4] = {};
                mComponent->deformPositions = shared_buffer(positions, sizeof(positions));
                mComponent->deformUVs = shared_buffer(uvs, sizeof(uvs));
                mComponent->deformTriangles = shared_buffer(triangles[frames[f].triangles - 1], sizeof(triangles[0]));
                mComponent->deformObjectCount = 1;
                mComponent->deformVertexCount = 4;
                mComponent->deformTriangleCount = 2;
            }
            mScene->entities()[0].activeTriangleCount = frames[f].active;
            begin();
            mComponent->pre_render(*mScene, mCmd);
            submit_and_wait();
            EXPECT_EQ(mComponent->connectivityPending, f == 0 || dynamic ? 1u : 0u);
            EXPECT_EQ(faces(), frames[f].faces);
        }
    }
    EXPECT_TRUE(validation_errors().empty());
}

}  // namespace
