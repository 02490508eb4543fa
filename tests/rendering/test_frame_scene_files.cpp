// What the frames show of a scene whose files lie in another folder, named by
// an absolute "asset_root_path" or by a relative one: every kind of reference
// (a mesh file with its MTL texture, a material override's texture, a
// sub-scene, a camera profile, an environment map) is found under either, and
// the two scenes render the same frame. An image that the MTL file and the
// override both name is one texture.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <string>
#include <vector>

#include "asset_model/camera_profile_json.h"
#include "asset_model/scene_json.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/texture_loader.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "hdr_files.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(160, 80);
constexpr f32 kDepth = -4.0f;
// The camera profile's field of view: at the default 60 degrees the mesh's
// left edge would show some 25 pixels further right.
constexpr f32 kFovDegrees = 40.0f;
// The environment's colour: the sky shows it.
const float3 kSkyColour(0.1f, 0.6f, 0.15f);

// An image of 16 x 16 texels: the left half red, the right half blue.
std::string red_blue_png() {
    u8 rgb[16 * 16 * 3];
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) {
            u8* p = &rgb[(y * 16 + x) * 3];
            p[0] = x < 8 ? 220 : 20;
            p[1] = 20;
            p[2] = x < 8 ? 20 : 220;
        }
    std::string bytes;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
        },
        &bytes, 16, 16, 3, rgb, 16 * 3);
    return bytes;
}

// A quad 1.8 x 1.2 about the origin, facing +z in the engine's axes, whose
// MTL material takes its colour from big.png across it (u along x).
std::string quad_obj() {
    const float3 corners[4] = {float3(-0.9f, -0.6f, 0), float3(0.9f, -0.6f, 0), float3(0.9f, 0.6f, 0),
                               float3(-0.9f, 0.6f, 0)};
    std::string obj = "mtllib quad.mtl\n";
    for (const float3& c : corners) {
        const float3 f = file_point(c);
        obj += "v " + std::to_string(f.x) + " " + std::to_string(f.y) + " " + std::to_string(f.z) + "\n";
    }
    const float3 n = file_point(float3(0, 0, 1));
    obj += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
    obj += "vn " + std::to_string(n.x) + " " + std::to_string(n.y) + " " + std::to_string(n.z) + "\n";
    obj += "usemtl picture\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";
    return obj;
}

class SceneFileFrameTest : public FrameImageTest {
protected:
    // The files, in the folder "assets" of the test's directory.
    void write_assets() {
        write("assets/big.png", red_blue_png());
        write("assets/quad.obj", quad_obj());
        write("assets/quad.mtl", "newmtl picture\nKd 1 1 1\nmap_Kd big.png\n");
        write("assets/sky.hdr", hdr_file_of_runs(32, 16, [](u32) {
                  return std::vector<std::pair<u32, float3>>{{32, kSkyColour}};
              }));
        CameraProfileAsset profile;
        profile.lens.optical.fovY = kFovDegrees * 3.1415927f / 180.0f;
        String text(memory_globals::default_allocator());
        ASSERT_TRUE(write_camera_profile_json(profile, text, true));
        write("assets/cam.json", std::string(text.c_str(), text.length()));
        // The sub-scene: a yellow ball at its origin.
        SceneAsset sub(*memory_globals::default_allocator());
        sub.instanceArray.push_back(
            primitive(1, "ball", EPrimitiveType::Sphere, float3(0, 0, 0), float3(1, 1, 1), float3(0.9f, 0.8f, 0.05f)));
        String subText(memory_globals::default_allocator());
        ASSERT_TRUE(write_scene_json(sub, subText, false));
        write("assets/sub.json", std::string(subText.c_str(), subText.length()));
    }

    // The scene: the textured quad on the left, a box wearing the same image
    // through its material override on the right, the sub-scene's ball above
    // between them, under the environment, seen through the camera profile.
    // Its files are named under `root`.
    SceneAsset scene_with_root(const std::string& root) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.rootFolder = string_cache_add(root.c_str(), 0, 0, false);
        scene.instanceArray.push_back(mesh_instance(1, "quad", "quad.obj", float3(-1.6f, -0.2f, kDepth)));
        InstanceAsset box = primitive(2, "box", EPrimitiveType::Box, float3(1.6f, -0.2f, kDepth),
                                      float3(1.8f, 1.2f, 0.1f), float3(1, 1, 1));
        box.matOverride.albedoTexture = string_cache_add("big.png", 0, 0, false);
        box.matOverride.properties |= EMaterialProperty::AlbedoTexture;
        scene.instanceArray.push_back(box);
        InstanceAsset sub;
        sub.uuid = 3;
        sub.type = EInstanceType::SubScene;
        sub.data.subscene.uri = string_cache_add("sub.json", 0, 0, false);
        sub.position = float3(0.0f, 0.9f, kDepth);
        sub.scale = float3(0.3f, 0.3f, 0.3f);
        scene.instanceArray.push_back(sub);
        CameraAsset view = camera(kSize);
        view.cameraProfileURI = string_cache_add("cam.json", 0, 0, false);
        scene.cameraArray.push_back(view);
        EnvironmentMapAsset sky;
        sky.uuid = 4;
        sky.texture = string_cache_add("sky.hdr", 0, 0, false);
        scene.envMapArray.push_back(sky);
        scene.lightArray.push_back(sun(float3(0.2f, -0.3f, -1.0f), 2.0f));
        return scene;
    }

    // Loads the scene as scenes/<name>.json, renders its camera in the forward
    // pass (saved as "scene_files_<name>"), and keeps the warnings and errors
    // of the load and the frame.
    Image frame(const SceneAsset& scene, const std::string& name) {
        mCapture.logger().clear();
        mLines.clear();
        load(scene, ("scenes/" + name + ".json").c_str());
        Image image = render(0);
        save_png(image, "scene_files_" + name);
        mCamera = renderer().cameras().get_camera(0);
        for (const LoggedLine& line : mCapture.logger().lines())
            if (line.level == LogLevel::Warning || line.level == LogLevel::Error) mLines.push_back(line.text);
        return image;
    }

    // The mean colour about where a world point shows.
    float3 colour_at(const Image& image, const float3& world, u32 r = 2) const {
        const uint2 p = pixel_of(mCamera, world, kSize);
        return linear_mean(image, p.x, p.y, r);
    }

    std::string lines() const {
        std::string all;
        for (const std::string& line : mLines) all += line + "\n";
        return all;
    }

    GpuCamera mCamera{};
    std::vector<std::string> mLines;
};

bool reddish(const float3& c) { return c.x > 0.1f && c.x > 4.0f * c.z && c.x > 4.0f * c.y; }
bool bluish(const float3& c) { return c.z > 0.1f && c.z > 4.0f * c.x && c.z > 4.0f * c.y; }

// A scene in one folder whose files lie in another: named by the absolute
// folder (once looked for under the scene's folder, which found none of them:
// "Mesh file does not exist: A//B/quad.obj") or by a relative one ending in a
// separator (which named the image "assets//big.png" for the override and
// "assets/big.png" for the MTL file: two textures, two decodes).
TEST_F(SceneFileFrameTest, AnAbsoluteAndARelativeRootFolderShowEveryReference) {
    start(kSize.x, kSize.y);
    write_assets();
    const std::string assets = mDir.path() + "/assets";
    const Image relative = frame(scene_with_root("../assets/"), "relative");
    ASSERT_FALSE(relative.empty());
    EXPECT_TRUE(mLines.empty()) << lines();

    // What the scene holds shows where it stands.
    const float3 sky = colour_at(relative, float3(0.0f, -1.2f, kDepth));
    EXPECT_TRUE(sky.y > 2.0f * sky.x && sky.y > 2.0f * sky.z) << "the environment's sky: " << sky.x << " " << sky.y
                                                                << " " << sky.z;
    for (const f32 x : {-1.6f, 1.6f}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(reddish(colour_at(relative, float3(x - 0.5f, -0.2f, kDepth))));
        EXPECT_TRUE(bluish(colour_at(relative, float3(x + 0.5f, -0.2f, kDepth))));
    }
    const float3 ball = colour_at(relative, float3(0.0f, 0.9f, kDepth));
    EXPECT_TRUE(ball.x > 0.1f && ball.y > 0.1f && ball.z < 0.25f * ball.y) << "the sub-scene's yellow ball: " << ball.x
                                                                              << " " << ball.y << " " << ball.z;
    // Through the profile's 40 degrees the quad's left edge stands here; at
    // the default 60 degrees the sky would.
    const float2 edge = screen_of(mCamera, float3(-2.5f, -0.2f, kDepth), kSize);
    EXPECT_LT(edge.x, 18.0f);
    EXPECT_TRUE(reddish(linear_mean(relative, u32(edge.x) + 3, u32(edge.y), 1)));

    // One image, one texture: the MTL file's and the override's names agree.
    AssetDB& db = *AssetDB::instance();
    const std::string image = mDir.path() + "/scenes/../assets/big.png";
    const AssetId texture = make_asset_id(image.c_str(), EAssetType::Texture, texture_variant(TextureFlags::Srgb));
    // (Its pixels went to the GPU; the record stays, held by the quad's
    // material and by the box's override.)
    EXPECT_EQ(db.get_record(texture).type, EAssetType::Texture);
    EXPECT_EQ(db.get_refcount(texture), 2);
    const std::string doubled = mDir.path() + "/scenes/../assets//big.png";
    EXPECT_EQ(db.get_record(make_asset_id(doubled.c_str(), EAssetType::Texture, texture_variant(TextureFlags::Srgb)))
                  .type,
              EAssetType::Unknown);
    unload();

    const Image absolute = frame(scene_with_root(assets), "absolute");
    ASSERT_FALSE(absolute.empty());
    EXPECT_TRUE(mLines.empty()) << lines();
    EXPECT_LT(mean_abs_difference(absolute, relative), 0.5);
    unload();
}

}  // namespace
