// Which way a mesh file faces when an instance places it unturned: the
// importers turn a file's (x, y, z) into (-z, y, x), a quarter turn about the
// up axis, and with the axis conversion into (y, z, x), the Z-up file made
// Y-up. The conversion applies to OBJ and STL files when the instance asks
// for it, to glTF files only when it is forced (a robot's meshes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "gltf_writer.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(48, 48);

// A single-sided quad in the file's XY plane, 1 on a side, facing the file's
// +z: its corners counter-clockwise seen from +z. Its centre lies off the
// origin along both of the file's axes in the plane, so that where a frame
// shows it tells where each axis went.
const float3 kCentre(0.6f, 0.3f, 0.0f);
const float3 kCorners[4] = {kCentre + float3(-0.5f, -0.5f, 0), kCentre + float3(0.5f, -0.5f, 0),
                            kCentre + float3(0.5f, 0.5f, 0), kCentre + float3(-0.5f, 0.5f, 0)};

std::string quad_obj() {
    std::string obj = "mtllib quad.mtl\n";
    for (const float3& c : kCorners)
        obj += "v " + std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.z) + "\n";
    return obj + "vn 0 0 1\nusemtl orange\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n";
}

std::string quad_stl() {
    std::string stl(80, '\0');
    const u32 facets = 2;
    stl.append(reinterpret_cast<const char*>(&facets), 4);
    const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& t : triangles) {
        float facet[12] = {0, 0, 1};
        for (int k = 0; k < 3; ++k) std::memcpy(&facet[3 + 3 * k], &kCorners[t[k]], sizeof(float3));
        stl.append(reinterpret_cast<const char*>(facet), sizeof(facet));
        stl += std::string(2, '\0');
    }
    return stl;
}

std::string quad_gltf() {
    GltfWriter w;
    std::vector<float> points, normals;
    for (const float3& c : kCorners) {
        points.insert(points.end(), {c.x, c.y, c.z});
        normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
    }
    const int position = w.add_data(points, kGltfFloat, 4, "VEC3");
    const int normal = w.add_data(normals, kGltfFloat, 4, "VEC3");
    const int indices = w.add_data(std::vector<u16>{0, 1, 2, 0, 2, 3}, kGltfU16, 6, "SCALAR");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                       ",\"NORMAL\":" + std::to_string(normal) + "},\"indices\":" + std::to_string(indices) +
                       ",\"material\":0}]}");
    w.materials.push_back("{\"name\":\"orange\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.9,0.5,0.1,1],"
                          "\"metallicFactor\":0,\"roughnessFactor\":1}}");
    w.nodes.push_back("{\"mesh\":0}");
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

// The cameras, 4 from the origin, each looking at it: from +z (the file's
// facing side, before any turn), from -x and +x, from above and from below.
// A camera's rotation turns world directions into its view (which looks down
// -z): a quarter turn about y takes +x or -x there, about x +y or -y.
constexpr f32 kHalf = 0.70710678f;
struct View {
    const char* name;
    float3 position;
    quaternion rotation;
};
const View kViews[] = {
    {"front_z", float3(0, 0, 4), quaternion(0, 0, 0, 1)},
    {"minus_x", float3(-4, 0, 0), quaternion(0, kHalf, 0, kHalf)},
    {"plus_x", float3(4, 0, 0), quaternion(0, -kHalf, 0, kHalf)},
    {"above", float3(0, 4, 0), quaternion(kHalf, 0, 0, kHalf)},
    {"below", float3(0, -4, 0), quaternion(-kHalf, 0, 0, kHalf)},
};
constexpr u32 kViewCount = sizeof(kViews) / sizeof(kViews[0]);

class MeshAxesFrameTest : public FrameImageTest {
protected:
    void write_files() {
        write("quad.obj", quad_obj());
        write("quad.mtl", "newmtl orange\nKd 0.9 0.5 0.1\n");
        write("quad.stl", quad_stl());
        write("quad.gltf", quad_gltf());
        write("robot.urdf", "<robot name=\"r\"><link name=\"l\"><visual><geometry><mesh filename=\"quad.gltf\"/>"
                            "</geometry></visual></link></robot>");
    }

    // The scene of one instance (none for the sky) seen by the five cameras,
    // each frame saved as "mesh_axes_<name>_<view>".
    std::vector<Image> frames(const InstanceAsset* instance, const std::string& name) {
        SceneAsset scene(*memory_globals::default_allocator());
        if (instance) scene.instanceArray.push_back(*instance);
        for (const View& v : kViews) scene.cameraArray.push_back(camera(kSize, v.position, v.rotation));
        scene.lightArray.push_back(sun(float3(0.6f, -0.7f, -0.4f), 3.0f));
        mCapture.logger().clear();
        load(scene, ("mesh_axes_" + name + ".json").c_str());
        std::vector<Image> out;
        mCameras.clear();
        for (u32 i = 0; i < kViewCount; ++i) {
            mCameras.push_back(renderer().cameras().get_camera(i));
            out.push_back(render(i32(i)));
            save_png(out.back(), "mesh_axes_" + name + "_" + kViews[i].name);
        }
        unload();
        return out;
    }

    // The pixels that differ from the sky, and their centre (in pixels from
    // the upper left corner, as screen_of gives points).
    u32 shown(const Image& image, const Image& sky, float2* centre) const {
        u32 n = 0;
        float2 sum(0.0f, 0.0f);
        for (u32 y = 0; y < kSize.y; ++y)
            for (u32 x = 0; x < kSize.x; ++x) {
                const u8* p = image.at(x, y);
                const u8* s = sky.at(x, y);
                for (u32 c = 0; c < 3; ++c)
                    if (std::abs(int(p[c]) - int(s[c])) > 8) {
                        ++n;
                        sum = sum + float2(f32(x) + 0.5f, f32(y) + 0.5f);
                        break;
                    }
            }
        if (n) *centre = float2(sum.x / f32(n), sum.y / f32(n));
        return n;
    }

    std::vector<GpuCamera> mCameras;
};

TEST_F(MeshAxesFrameTest, MeshFilesAreTurnedByTheAxisRule) {
    start(kSize.x, kSize.y);
    write_files();
    const std::vector<Image> sky = frames(nullptr, "sky");
    ASSERT_EQ(sky.size(), kViewCount);

    struct Case {
        const char* name;
        const char* file;
        bool subscene;     // the file is a robot placing the mesh
        bool convertAxis;  // the instance's convert_axis
        bool turned;       // (x, y, z) became (y, z, x) rather than (-z, y, x)
    };
    const Case cases[] = {
        {"obj", "quad.obj", false, false, false},
        {"obj_converted", "quad.obj", false, true, true},
        {"stl", "quad.stl", false, false, false},
        {"stl_converted", "quad.stl", false, true, true},
        {"gltf", "quad.gltf", false, false, false},
        // A glTF file is Y-up: convert_axis on its instance is refused aloud.
        {"gltf_convert_asked", "quad.gltf", false, true, false},
        // A robot's glTF meshes are converted, as its links are.
        {"gltf_forced", "robot.urdf", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceAsset instance = mesh_instance(1, "quad", c.file, float3(0, 0, 0));
        if (c.subscene) instance.type = EInstanceType::SubScene;
        instance.convertAxis = c.convertAxis;
        const std::vector<Image> images = frames(&instance, c.name);
        ASSERT_EQ(images.size(), kViewCount);
        // The file's +z faces -x, or up when turned; the quad's centre stands
        // where the rule puts it.
        const char* seenFrom = c.turned ? "above" : "minus_x";
        const float3 centre = c.turned ? float3(kCentre.y, kCentre.z, kCentre.x) : float3(-kCentre.z, kCentre.y, kCentre.x);
        for (u32 i = 0; i < kViewCount; ++i) {
            SCOPED_TRACE(kViews[i].name);
            ASSERT_FALSE(images[i].empty());
            float2 at(0.0f, 0.0f);
            const u32 n = shown(images[i], sky[i], &at);
            if (std::strcmp(kViews[i].name, seenFrom) == 0) {
                EXPECT_GT(n, 80u) << "the quad's face, some 10 pixels on a side";
                const float2 want = screen_of(mCameras[i], centre, kSize);
                EXPECT_NEAR(at.x, want.x, 1.0f);
                EXPECT_NEAR(at.y, want.y, 1.0f);
            } else {
                EXPECT_LE(n, 2u) << "its edge or its back";
            }
        }
        const std::string refusal =
            "Mesh asset: " + mDir.path() + "/quad.gltf - Direct aixs conversion not allowed for GLTF/GLB files.";
        const bool refused = mCapture.logger().count("ASSETDB", refusal.c_str()) == 1;
        EXPECT_EQ(refused, std::strcmp(c.name, "gltf_convert_asked") == 0);
    }
}

}  // namespace
