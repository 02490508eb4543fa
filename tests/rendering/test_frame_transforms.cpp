// What the frames show of instances whose transforms cannot be placed: one
// that is not finite, from a robot file's joint or a scene file's number too
// large for a float, is left out of the scene with one line, and everything
// else renders as it does without it, in every mode.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "asset_model/scene_json.h"
#include "core/memory_globals.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "graphics/graphics_api.h"
#include "test_images.h"

namespace {

using namespace scene_parts;

class TransformFrameTest : public FrameImageTest {
protected:
    // The frame of camera 0 in every mode, saved under prefix.
    std::vector<Image> frames(const std::string& prefix) {
        std::vector<Image> out;
        for (const ModeCase& m : kFrameModes) {
            set_mode(m.mode);
            out.push_back(render(0));
            // Four times their size: a small box that is missing shows.
            save_test_image_rgb8("frame_" + prefix + "_" + m.name, out.back().rgb, out.back().width,
                                 out.back().height, 4);
        }
        return out;
    }

    // Loads the scene file, renders it in every mode and unloads it.
    std::vector<Image> frames_of(const char* file, const std::string& prefix) {
        const std::string path = mDir.path() + "/" + file;
        EXPECT_TRUE(mServer->load_scene(path.c_str())) << file;
        if (!mServer->scene()) return {};
        share(ServerInteropBuffers{}, {});
        std::vector<Image> out = frames(prefix);
        unload();
        return out;
    }

    // The lines of the runtime scene that leave an instance out.
    std::vector<std::string> left_out() {
        std::vector<std::string> out;
        for (const LoggedLine& l : mCapture.logger().lines_with(LogLevel::Warning, "Scene Instance"))
            if (l.text.find("not finite") != std::string::npos) out.push_back(l.text);
        return out;
    }

    // The frames with the bad instance match those without it, and the
    // centre pixel shows the box standing there, not the sky.
    void expect_same_frames(const std::vector<Image>& bad, const std::vector<Image>& good, const char* what) {
        ASSERT_EQ(bad.size(), std::size(kFrameModes)) << what;
        ASSERT_EQ(good.size(), std::size(kFrameModes)) << what;
        for (u32 i = 0; i < bad.size(); ++i) {
            const char* mode = kFrameModes[i].name;
            ASSERT_FALSE(bad[i].empty()) << what << " " << mode;
            ASSERT_FALSE(good[i].empty()) << what << " " << mode;
            // The same samples for the same scene: the frames agree. A box
            // that a tracer loses near a bad instance, or only its shadow
            // (0.3 on average in the fast tracer), shows well above this.
            EXPECT_LE(mean_abs_difference(bad[i], good[i]), 0.1) << what << " " << mode;
            const u8* centre = bad[i].at(bad[i].width / 2, bad[i].height / 2);
            const u8* expected = good[i].at(good[i].width / 2, good[i].height / 2);
            for (u32 c = 0; c < 3; ++c)
                EXPECT_NEAR(int(centre[c]), int(expected[c]), 12) << what << " " << mode << " channel " << c;
        }
    }
};

constexpr uint2 kSize(96, 64);

// A scene file whose extra box stands at x = 1e30 and is 1e30 large: its
// matrices leave the float range (a number no float holds in the file itself
// is refused when the file is read). The box is left out, the demonstration
// scene beside it renders unchanged.
TEST_F(TransformFrameTest, AnInstanceBeyondTheFloatRangeIsLeftOutOfEveryFrame) {
    start(kSize.x, kSize.y);
    SceneAsset scene(*memory_globals::default_allocator());
    demo(scene, {demo_camera(kSize)});
    String text(memory_globals::default_allocator());
    ASSERT_TRUE(write_scene_json(scene, text, false));
    write("good.json", text.c_str());

    scene.instanceArray.push_back(primitive(5, "stray", EPrimitiveType::Box, float3(1e30f, 0.5f, 0),
                                            float3(1e30f, 1e30f, 1e30f), float3(0.2f, 0.9f, 0.2f)));
    text.clear();
    ASSERT_TRUE(write_scene_json(scene, text, false));
    write("bad.json", text.c_str());

    const std::vector<Image> good = frames_of("good.json", "nonfinite_scene_good");
    const std::vector<Image> bad = frames_of("bad.json", "nonfinite_scene_1e30");
    expect_same_frames(bad, good, "1e30");
    const std::vector<std::string> lines = left_out();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("'stray'"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("bad.json"), std::string::npos) << lines[0];
    EXPECT_EQ(errors(), 0u);
}

// A robot whose third link hangs from a joint at "nan 0 0" (or "inf 0 0"),
// included in a scene: that link is left out with one line, and the robot's
// other links and the scene around them render as the robot without it.
TEST_F(TransformFrameTest, ARobotLinkOnANonFiniteJointIsLeftOutOfEveryFrame) {
    auto robot = [](const char* strayJoint) {
        std::string urdf = R"(<?xml version="1.0"?>
<robot name="stack">
  <link name="base"><visual><origin xyz="0 0 0.5"/><geometry><box size="1 1 1"/></geometry>
    <material name="Orange"><color rgba="1 0.4 0.1 1"/></material></visual></link>
  <link name="top"><visual><origin xyz="0 0 0.15"/><geometry><box size="0.5 0.5 0.3"/></geometry>
    <material name="Blue"><color rgba="0.1 0.2 0.9 1"/></material></visual></link>
  <joint name="base_to_top" type="fixed"><parent link="base"/><child link="top"/><origin xyz="0 0 1"/></joint>
)";
        if (strayJoint)
            urdf += std::string(R"(  <link name="stray"><visual><geometry><box size="1 1 1"/></geometry></visual></link>
  <joint name="base_to_stray" type="fixed"><parent link="base"/><child link="stray"/><origin xyz=")") +
                    strayJoint + R"("/></joint>
)";
        return urdf + "</robot>\n";
    };
    write("good.urdf", robot(nullptr));
    write("nan.urdf", robot("nan 0 0"));
    write("inf.urdf", robot("0 inf 0"));
    for (const char* name : {"good", "nan", "inf"}) {
        SceneAsset scene(*memory_globals::default_allocator());
        // The floor, the sun and the camera of the demonstration scene; the
        // robot stands where its crate would.
        demo(scene, {demo_camera(kSize)});
        scene.instanceArray.erase(2);
        InstanceAsset robotInstance;
        robotInstance.uuid = 7;
        robotInstance.name = string_cache_add("stack", 0, 0, false);
        robotInstance.type = EInstanceType::SubScene;
        robotInstance.data.subscene.uri = string_cache_add((std::string(name) + ".urdf").c_str(), 0, 0, false);
        robotInstance.convertAxis = true;
        robotInstance.position = float3(0, 0, -1);
        scene.instanceArray.push_back(robotInstance);
        String text(memory_globals::default_allocator());
        ASSERT_TRUE(write_scene_json(scene, text, false));
        write(std::string(name) + ".json", text.c_str());
    }

    start(kSize.x, kSize.y);
    const std::vector<Image> good = frames_of("good.json", "nonfinite_urdf_good");
    ASSERT_TRUE(left_out().empty());
    for (const char* name : {"nan", "inf"}) {
        mCapture.logger().clear();
        const std::vector<Image> bad = frames_of((std::string(name) + ".json").c_str(),
                                                 std::string("nonfinite_urdf_") + name);
        expect_same_frames(bad, good, name);
        const std::vector<std::string> lines = left_out();
        EXPECT_EQ(lines.size(), 1u) << name;
        for (const std::string& line : lines) {
            EXPECT_NE(line.find("'stray'"), std::string::npos) << line;
            EXPECT_NE(line.find(std::string(name) + ".urdf"), std::string::npos) << line;
        }
        EXPECT_EQ(errors(), 0u) << name;
    }
}

// Flat instances: a floor plane written with scale (20, 0, 20) is the same
// surface as (20, 1, 20), and a box squashed to zero thickness is the plane of
// its top face. Their matrices are singular, with no inverse for normals, rays
// or acceleration-structure instances, yet each must render, pick and stop a
// ray as its twin does.
class FlatInstanceFrameTest : public TransformFrameTest {
protected:
    // What a ray straight down from (x, 5, z) meets, once in each mode.
    void expect_ray_down_meets(float x, float z, float y, const char* what) {
        for (const ModeCase& m : kFrameModes) {
            set_mode(m.mode);
            float3 hit;
            SceneReference reference{};
            EXPECT_TRUE(mServer->trace_ray(float3(x, 5, z), float3(0, -1, 0), float2(0, 100), hit, reference))
                << what << " " << m.name;
            EXPECT_LT(float3_length(hit - float3(x, y, z)), 1e-3f) << what << " " << m.name;
        }
    }

    // Renders the scene in every mode, checks the rays and the centre pick,
    // and unloads it. With a pose, the instance named `posed` is moved there
    // by the shared buffers first, as a simulation moves it.
    std::vector<Image> frames_and_rays(const SceneAsset& scene, const std::string& name, float3 down, float3& pick,
                                       const char* posed = nullptr, float3 pose = float3(0, 0, 0)) {
        load(scene, (name + ".json").c_str());
        ServerInteropBuffers shared;
        if (posed) {
            auto buffer = [&](const f32* values, u32 count) {
                GraphicsBuffer* b =
                    gfx::create_graphics_buffer(mServer->device(), count * 4, 4, EGraphicsBufferType::Upload, 0, "pose");
                gfx::graphics_buffer_upload(b, values, count * 4, 0);
                return b;
            };
            const f32 position[3] = {pose.x, pose.y, pose.z}, rotation[4] = {0, 0, 0, 1};
            shared.rigidPositions = buffer(position, 3);
            shared.rigidRotations = buffer(rotation, 4);
            shared.rigidCount = 1;
            share(shared, {SceneReference{3, string_cache_add(posed, 0, 0, false)}});
        }
        std::vector<Image> out = frames(name);
        expect_ray_down_meets(down.x, down.z, down.y, name.c_str());
        SceneReference reference{};
        EXPECT_TRUE(mServer->pick_pixel(0, uint2(kSize.x / 2, kSize.y / 2), pick, reference)) << name;
        unload();
        if (shared.rigidPositions) gfx::destroy_graphics_buffer(shared.rigidPositions);
        if (shared.rigidRotations) gfx::destroy_graphics_buffer(shared.rigidRotations);
        return out;
    }
};

TEST_F(FlatInstanceFrameTest, AFlatInstanceShowsAndMeetsRaysAsTheSurfaceItIs) {
    start(kSize.x, kSize.y);
    struct Case {
        const char* name;
        InstanceAsset twin, flat;  // in the crate's place, or the floor's
        u32 replaced;
        float3 down;               // where a ray straight down meets it
        bool posed;                // the flat instance is loaded aside and posed into place
    };
    // The box's top face lies where the camera's centre ray comes down.
    const float3 boxAt(0.0f, 0.3f, -0.8f), colour(0.7f, 0.5f, 0.2f);
    const Case cases[] = {
        {"floor", primitive(1, "floor", EPrimitiveType::Plane, float3(0, 0, 0), float3(20, 1, 20), float3(0.6f, 0.6f, 0.6f)),
         primitive(1, "floor", EPrimitiveType::Plane, float3(0, 0, 0), float3(20, 0, 20), float3(0.6f, 0.6f, 0.6f)), 0,
         float3(3, 0, 2), false},
        {"box", primitive(3, "crate", EPrimitiveType::Plane, boxAt, float3(1.5f, 1, 1.5f), colour),
         primitive(3, "crate", EPrimitiveType::Box, boxAt, float3(1.5f, 0, 1.5f), colour), 2,
         float3(0.2f, boxAt.y, -0.7f), false},
        // The pose programs build the matrices on the GPU from the entity's scale.
        {"posed_box", primitive(3, "crate", EPrimitiveType::Plane, boxAt, float3(1.5f, 1, 1.5f), colour),
         primitive(3, "crate", EPrimitiveType::Box, float3(4, 2, -3), float3(1.5f, 0, 1.5f), colour), 2,
         float3(0.2f, boxAt.y, -0.7f), true},
    };
    for (const Case& c : cases) {
        SceneAsset twin(*memory_globals::default_allocator()), flat(*memory_globals::default_allocator());
        demo(twin, {demo_camera(kSize)});
        demo(flat, {demo_camera(kSize)});
        twin.instanceArray[c.replaced] = c.twin;
        if (c.replaced == 2) {
            // A box squashed flat has a bottom face too: the twin plane shows
            // its underside to the bounce rays from the floor below.
            InstanceAsset& plane = twin.instanceArray[c.replaced];
            plane.matOverride.sidedness = EMaterialSidedness::Double;
            plane.matOverride.properties |= EMaterialProperty::Sidedness;
        }
        flat.instanceArray[c.replaced] = c.flat;
        float3 twinPick, flatPick;
        const std::vector<Image> twinFrames =
            frames_and_rays(twin, std::string("flat_") + c.name + "_twin", c.down, twinPick);
        const std::vector<Image> flatFrames = frames_and_rays(flat, std::string("flat_") + c.name + "_flat", c.down,
                                                              flatPick, c.posed ? "crate" : nullptr, boxAt);
        expect_same_frames(flatFrames, twinFrames, c.name);
        EXPECT_LT(float3_length(flatPick - twinPick), 1e-3f) << c.name;
        if (c.replaced == 2) {
            EXPECT_NEAR(flatPick.y, boxAt.y, 1e-3f) << c.name << ": the centre pixel picks the box's top face";
        }
    }
    EXPECT_TRUE(left_out().empty());
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
