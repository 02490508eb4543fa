// Mirrored objects through the whole engine: a box turned by a rotation and
// scaled by (-1, 1, 1) is, as a shape, the same box as its twin scaled by
// (1, 1, 1), so both must give the same frame in every mode, whether the
// mirror comes from the scene file, a robot file's mesh scale, a glTF node or
// a pose set after loading. Mirroring turns a triangle's winding over; a frame
// that used the world-space winding showed the box's inside (raster) or lit it
// from the wrong side (tracers). It turns the tangent frame's handedness over
// too, which a normal map shows.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "gltf_writer.h"
#include "graphics/graphics_api.h"

namespace {

using namespace scene_parts;

const quaternion kTurn = quaternion_normalize(quaternion(0.1f, 0.25f, 0.05f, 0.96f));
constexpr float3 kBoxAt(0.0f, 0.0f, -2.5f);
constexpr uint2 kSize(96, 72);

// Every mode a scene camera renders in, with the debug views that show the
// geometric and the shading normal.
constexpr FrameView kViews[] = {kShadedAndNormalViews[0], kShadedAndNormalViews[1], kShadedAndNormalViews[2],
                                {"debug_geo_normal", render_mode::kDebug, kGeoNormalView}, kShadedAndNormalViews[3]};
constexpr u32 kViewCount = sizeof(kViews) / sizeof(kViews[0]);

// A unit box (side 1, centred) as one glTF mesh: 24 corners with their face
// normals, every face wound counter-clockwise seen from outside. The node
// carries a rotation and a scale. The importer turns a file's (x, y, z) into
// (-z, y, x); a box is the same either way.
std::string gltf_box(const quaternion& rotation, const float3& scale) {
    std::vector<float> positions, normals;
    std::vector<u16> indices;
    const float3 axes[3] = {float3(1, 0, 0), float3(0, 1, 0), float3(0, 0, 1)};
    for (u32 a = 0; a < 3; ++a)
        for (const f32 side : {1.0f, -1.0f}) {
            const float3 n = axes[a] * side;
            const float3 u = axes[(a + 1) % 3] * side, v = axes[(a + 2) % 3];  // u x v = n
            const u16 base = u16(positions.size() / 3);
            for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
                const float3 p = (n + u * c.x + v * c.y) * 0.5f;
                positions.insert(positions.end(), {p.x, p.y, p.z});
                normals.insert(normals.end(), {n.x, n.y, n.z});
            }
            indices.insert(indices.end(), {base, u16(base + 1), u16(base + 2), base, u16(base + 2), u16(base + 3)});
        }
    GltfWriter w;
    const int position = w.add_data(positions, kGltfFloat, positions.size() / 3, "VEC3");
    const int normal = w.add_data(normals, kGltfFloat, normals.size() / 3, "VEC3");
    const int index = w.add_data(indices, kGltfU16, indices.size(), "SCALAR");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                       ",\"NORMAL\":" + std::to_string(normal) + "},\"indices\":" + std::to_string(index) +
                       ",\"material\":0}]}");
    w.materials.push_back(
        "{\"name\":\"clay\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.8,0.55,0.3,1],\"metallicFactor\":0,"
        "\"roughnessFactor\":0.6}}");
    auto numbers = [](std::initializer_list<f32> values) {
        std::string out;
        for (const f32 v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
        return "[" + out + "]";
    };
    w.nodes.push_back("{\"mesh\":0,\"rotation\":" + numbers({rotation.x, rotation.y, rotation.z, rotation.w}) +
                      ",\"scale\":" + numbers({scale.x, scale.y, scale.z}) + "}");
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

// A robot of one link whose visual is the glTF box above (unturned, unscaled),
// given a scale and an rpy by the visual. In the scene the robot is a
// SubScene with convert_axis, as the README says.
std::string urdf_box(const char* scale, const char* rpy) {
    return std::string("<robot name=\"gripper\"><link name=\"finger\"><visual><origin xyz=\"0 0 0\" rpy=\"") + rpy +
           "\"/><geometry><mesh filename=\"package://box.gltf\" scale=\"" + scale +
           "\"/></geometry></visual></link></robot>";
}

class MirrorFrameTest : public FrameImageTest {
protected:
    SceneAsset scene_with(const InstanceAsset& instance) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(instance);
        scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 4));
        scene.lightArray.push_back(sun(float3(-0.4f, -0.7f, -0.6f), 3.0f));
        return scene;
    }

    // The frames of the loaded scene's camera in every view, saved as
    // "mirror_<name>_<view>".
    std::vector<Image> frames(const std::string& name) { return render_views(kViews, "mirror_" + name); }

    // The world position the centre pixel picks.
    float3 centre_pick() {
        float3 hit(0.0f, 0.0f, 0.0f);
        SceneReference reference{};
        EXPECT_TRUE(mServer->pick_pixel(0, uint2(kSize.x / 2, kSize.y / 2), hit, reference));
        return hit;
    }

    // The twin's frames against the mirrored box's, view by view: the whole
    // frame alike (the tracers' noise is the same, the paths meet the same
    // surfaces), and the box's middle, where the three lit faces meet, alike
    // in every channel.
    void expect_alike(const std::vector<Image>& twin, const std::vector<Image>& mirrored) {
        ASSERT_EQ(twin.size(), kViewCount);
        ASSERT_EQ(mirrored.size(), kViewCount);
        for (u32 i = 0; i < kViewCount; ++i) {
            SCOPED_TRACE(kViews[i].name);
            ASSERT_FALSE(twin[i].empty());
            ASSERT_FALSE(mirrored[i].empty());
            EXPECT_LT(mean_abs_difference(twin[i], mirrored[i]), 1.0);
            const u32 x0 = kSize.x / 2 - 10, y0 = kSize.y / 2 - 10, x1 = kSize.x / 2 + 10, y1 = kSize.y / 2 + 10;
            for (u32 channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(mean_channel(mirrored[i], x0, y0, x1, y1, channel),
                            mean_channel(twin[i], x0, y0, x1, y1, channel), 2.0)
                    << "channel " << channel;
        }
        // The box is lit: not its inside, not black.
        EXPECT_GT(mean_channel(twin[0], kSize.x / 2 - 10, kSize.y / 2 - 10, kSize.x / 2 + 10, kSize.y / 2 + 10, 3), 60.0);
    }

    // Renders the twin and the mirrored scene and compares their frames and
    // their centre picks.
    void compare(const char* name, const SceneAsset& twin, const SceneAsset& mirrored) {
        load(twin, (std::string(name) + "_twin.json").c_str());
        const std::vector<Image> twinFrames = frames(std::string(name) + "_twin");
        const float3 twinHit = centre_pick();
        unload();
        load(mirrored, (std::string(name) + "_mirrored.json").c_str());
        const std::vector<Image> mirroredFrames = frames(std::string(name) + "_mirrored");
        const float3 mirroredHit = centre_pick();
        unload();
        expect_alike(twinFrames, mirroredFrames);
        EXPECT_LT(float3_length(mirroredHit - twinHit), 1e-3f) << "picking meets the same face";
        EXPECT_NEAR(twinHit.z, kBoxAt.z + 0.5f, 0.4f) << "on the box's near side";
    }
};

// A box primitive, mirrored by its scale in the scene file.
TEST_F(MirrorFrameTest, AMirroredBoxInASceneFileLooksLikeItsTwin) {
    start(kSize.x, kSize.y);
    InstanceAsset box = primitive(1, "box", EPrimitiveType::Box, kBoxAt, float3(1, 1, 1), float3(0.8f, 0.55f, 0.3f));
    box.rotation = kTurn;
    InstanceAsset mirrored = box;
    mirrored.scale = float3(-1, 1, 1);
    compare("scene_box", scene_with(box), scene_with(mirrored));
    EXPECT_EQ(errors(), 0u);
}

// The same box as a glTF mesh whose node mirrors it: the importer bakes the
// node's transform into the vertices and must reverse the winding with it.
TEST_F(MirrorFrameTest, AMirroringGltfNodeLooksLikeItsTwin) {
    start(kSize.x, kSize.y);
    write("twin.gltf", gltf_box(kTurn, float3(1, 1, 1)));
    write("mirrored.gltf", gltf_box(kTurn, float3(-1, 1, 1)));
    compare("gltf_node", scene_with(mesh_instance(1, "box", "twin.gltf", kBoxAt)),
            scene_with(mesh_instance(1, "box", "mirrored.gltf", kBoxAt)));
    EXPECT_EQ(errors(), 0u);
}

// A robot's link whose mesh has a negative scale component, as a left finger
// made from the right one.
TEST_F(MirrorFrameTest, ARobotMeshWithANegativeScaleLooksLikeItsTwin) {
    start(kSize.x, kSize.y);
    write("box.gltf", gltf_box(quaternion(0, 0, 0, 1), float3(1, 1, 1)));
    write("twin.urdf", urdf_box("1 1 1", "0.3 -0.5 0.2"));
    write("mirrored.urdf", urdf_box("-1 1 1", "0.3 -0.5 0.2"));
    auto robot = [&](const char* file) {
        InstanceAsset r;
        r.uuid = 7;
        r.name = string_cache_add("gripper", 0, 0, false);
        r.type = EInstanceType::SubScene;
        r.data.subscene.uri = string_cache_add(file, 0, 0, false);
        r.convertAxis = true;
        r.position = kBoxAt;
        return r;
    };
    compare("urdf_mesh", scene_with(robot("twin.urdf")), scene_with(robot("mirrored.urdf")));
    EXPECT_EQ(errors(), 0u);
}

// A mirrored box loaded unturned and turned afterwards by a pose from the
// shared buffers, as a simulation drives it: the pose keeps the scene's scale,
// and with it the mirror.
TEST_F(MirrorFrameTest, AMirroredBoxTurnedByAPoseLooksLikeItsTwin) {
    start(kSize.x, kSize.y);
    InstanceAsset twin = primitive(1, "box", EPrimitiveType::Box, kBoxAt, float3(1, 1, 1), float3(0.8f, 0.55f, 0.3f));
    twin.rotation = kTurn;
    InstanceAsset mirrored = twin;
    mirrored.rotation = quaternion(0, 0, 0, 1);
    mirrored.scale = float3(-1, 1, 1);

    load(scene_with(twin), "pose_twin.json");
    const std::vector<Image> twinFrames = frames("pose_twin");
    unload();

    load(scene_with(mirrored), "pose_mirrored.json");
    Device* device = mServer->device();
    auto buffer = [&](const f32* values, u32 count) {
        GraphicsBuffer* b = gfx::create_graphics_buffer(device, count * 4, 4, EGraphicsBufferType::Upload, 0, "test pose");
        gfx::graphics_buffer_upload(b, values, count * 4, 0);
        return b;
    };
    const f32 position[3] = {kBoxAt.x, kBoxAt.y, kBoxAt.z}, rotation[4] = {kTurn.x, kTurn.y, kTurn.z, kTurn.w};
    ServerInteropBuffers shared;
    shared.rigidPositions = buffer(position, 3);
    shared.rigidRotations = buffer(rotation, 4);
    shared.rigidCount = 1;
    share(shared, {SceneReference{1, string_cache_add("box", 0, 0, false)}});
    const std::vector<Image> posedFrames = frames("pose_mirrored");
    unload();
    gfx::destroy_graphics_buffer(shared.rigidPositions);
    gfx::destroy_graphics_buffer(shared.rigidRotations);

    expect_alike(twinFrames, posedFrames);
    EXPECT_EQ(errors(), 0u);
}

// A glTF quad of 1.6 x 1.6 facing the camera (+z in the engine), with its
// vertex normals, uvs and a normal map whose every texel is the tangent-space
// normal `tilt`. Its uvs lie u along +x and v down, or u along -x with
// `mirroredUvs` (as the two halves of a symmetric model share theirs); its
// node carries `nodeScale` (in the file's axes: the importer maps a file's
// (x, y, z) to (-z, y, x), so a file's z is the engine's -x).
std::string normal_mapped_quad(const std::string& map, const float3& tilt, const float3& nodeScale, bool mirroredUvs,
                               const std::string& directory) {
    std::vector<u8> texels;
    for (u32 i = 0; i < 16; ++i)
        texels.insert(texels.end(), {u8(std::lround((tilt.x * 0.5f + 0.5f) * 255.0f)),
                                     u8(std::lround((tilt.y * 0.5f + 0.5f) * 255.0f)),
                                     u8(std::lround((tilt.z * 0.5f + 0.5f) * 255.0f)), 255});
    EXPECT_TRUE(stbi_write_png((directory + "/" + map).c_str(), 4, 4, 4, texels.data(), 16));
    std::vector<float> positions, normals, uvs;
    for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
        positions.insert(positions.end(), {0.0f, c.y * 0.8f, -c.x * 0.8f});
        normals.insert(normals.end(), {1.0f, 0.0f, 0.0f});
        uvs.insert(uvs.end(), {(mirroredUvs ? -c.x : c.x) * 0.5f + 0.5f, 0.5f - c.y * 0.5f});
    }
    GltfWriter w;
    const int position = w.add_data(positions, kGltfFloat, 4, "VEC3");
    const int normal = w.add_data(normals, kGltfFloat, 4, "VEC3");
    const int uv = w.add_data(uvs, kGltfFloat, 4, "VEC2");
    const int index = w.add_data(std::vector<u16>{0, 1, 2, 0, 2, 3}, kGltfU16, 6, "SCALAR");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                       ",\"NORMAL\":" + std::to_string(normal) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
                       "},\"indices\":" + std::to_string(index) + ",\"material\":0}]}");
    w.materials.push_back("{\"name\":\"bumps\",\"normalTexture\":{\"index\":0},\"pbrMetallicRoughness\":{"
                          "\"baseColorFactor\":[0.8,0.8,0.8,1],\"metallicFactor\":0,\"roughnessFactor\":0.8}}");
    w.textures.push_back("{\"source\":0}");
    w.images.push_back("{\"uri\":\"" + map + "\"}");
    w.nodes.push_back("{\"mesh\":0,\"scale\":[" + std::to_string(nodeScale.x) + "," + std::to_string(nodeScale.y) +
                      "," + std::to_string(nodeScale.z) + "]}");
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

// A normal-mapped quad facing the camera whose map tilts every normal towards
// the bitangent (up the quad), mirrored left to right by its scale: the mirror
// image of an upward tilt is an upward tilt, so the shading normals and the
// light they catch from a sun above are its twin's.
TEST_F(MirrorFrameTest, AMirroredNormalMapTiltsLikeItsTwin) {
    start(kSize.x, kSize.y);
    write("bumps.gltf", normal_mapped_quad("tilt.png", float3(0.0f, 0.6f, 0.8f), float3(1, 1, 1), false, mDir.path()));
    InstanceAsset twin = mesh_instance(1, "bumps", "bumps.gltf", kBoxAt);
    InstanceAsset mirrored = twin;
    mirrored.scale = float3(-1, 1, 1);
    SceneAsset twinScene = scene_with(twin), mirroredScene = scene_with(mirrored);
    for (SceneAsset* scene : {&twinScene, &mirroredScene})
        scene->lightArray[0] = sun(float3(0.0f, -1.0f, -0.35f), 3.0f);
    load(twinScene, "bumps_twin.json");
    const std::vector<Image> twinFrames = frames("bumps_twin");
    unload();
    load(mirroredScene, "bumps_mirrored.json");
    const std::vector<Image> mirroredFrames = frames("bumps_mirrored");
    unload();
    expect_alike(twinFrames, mirroredFrames);
    // The map shows: the shading normal leans up (NormalWS encodes y as green).
    const u32 x0 = kSize.x / 2 - 10, y0 = kSize.y / 2 - 10, x1 = kSize.x / 2 + 10, y1 = kSize.y / 2 + 10;
    EXPECT_GT(mean_channel(twinFrames[4], x0, y0, x1, y1, 1), 0.5 * 255.0 + 50.0);
    EXPECT_EQ(errors(), 0u);
}

// A normal map that tilts every normal right and up, on a quad mirrored left
// to right in three ways: by a glTF node's scale, which the importer bakes
// into the vertices (reversing the winding); by uvs laid right to left on the
// unmirrored quad, as symmetric models share theirs; and by the instance's
// scale. Each must look like the mirror image of the twin: tilted left and
// up. Each triangle takes its tangent frame's handedness from its own uv
// layout against its winding; a frame taken from the instance's transform
// alone tilted the first two down.
TEST_F(MirrorFrameTest, ANormalMapUnderAMirrorLooksLikeTheMirrorImageOfItsTwin) {
    start(kSize.x, kSize.y);
    const float3 tilt(0.48f, 0.48f, 0.73f);
    write("twin.gltf", normal_mapped_quad("tilt.png", tilt, float3(1, 1, 1), false, mDir.path()));
    write("node.gltf", normal_mapped_quad("tilt.png", tilt, float3(1, 1, -1), false, mDir.path()));
    write("uvs.gltf", normal_mapped_quad("tilt.png", tilt, float3(1, 1, 1), true, mDir.path()));
    auto scene = [&](const char* file, float3 scale) {
        InstanceAsset quad = mesh_instance(1, "bumps", file, kBoxAt);
        quad.scale = scale;
        SceneAsset s = scene_with(quad);
        s.lightArray[0] = sun(float3(0.0f, -1.0f, -0.35f), 1.0f);  // from above, in the mirror's plane
        return s;
    };
    load(scene("twin.gltf", float3(1, 1, 1)), "diagonal_twin.json");
    const std::vector<Image> twin = frames("diagonal_twin");
    unload();
    // The twin leans right and up (NormalWS: x in red, y in green).
    const u32 x0 = kSize.x / 2 - 10, y0 = kSize.y / 2 - 10, x1 = kSize.x / 2 + 10, y1 = kSize.y / 2 + 10;
    EXPECT_GT(mean_channel(twin[4], x0, y0, x1, y1, 0), 0.5 * 255.0 + 40.0);
    EXPECT_GT(mean_channel(twin[4], x0, y0, x1, y1, 1), 0.5 * 255.0 + 40.0);
    // The tracers bend it the same way: they catch the sun as Forward does
    // (a normal leaning down catches a third less).
    for (u32 i : {1u, 2u})
        for (u32 channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(mean_channel(twin[i], x0, y0, x1, y1, channel), mean_channel(twin[0], x0, y0, x1, y1, channel),
                        10.0)
                << kViews[i].name << " channel " << channel;

    const struct {
        const char* name;
        const char* file;
        float3 scale;
    } cases[] = {
        {"node", "node.gltf", float3(1, 1, 1)},
        {"uvs", "uvs.gltf", float3(1, 1, 1)},
        {"instance", "twin.gltf", float3(-1, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(scene(c.file, c.scale), (std::string("diagonal_") + c.name + ".json").c_str());
        const std::vector<Image> mirrored = frames(std::string("diagonal_") + c.name);
        unload();
        // The raster views see the same pixels mirrored; the tracers' noise
        // falls on other pixels, so they compare over the quad.
        ASSERT_NO_FATAL_FAILURE(expect_mirror_images(mirrored, twin, kViews, 0, x0, y0, x1, y1, 3.0));
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
