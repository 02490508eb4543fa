// What the frames show of a deformable mesh driven from the caller's arrays
// when one of its vertices is not finite, as a cloth simulation that diverges
// hands it over: the triangles with that corner are left out of the frame and
// of its acceleration structure, and every other triangle, and every other
// object, renders and meets rays as it does without them, in every mode. An
// infinite corner in a structure's bounds once hid the floor and the box
// beside it from the rays.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 64);
constexpr u32 kGrid = 4;  // vertices per side of the cloth
constexpr u32 kVertices = kGrid * kGrid;
constexpr u32 kTriangles = 2 * (kGrid - 1) * (kGrid - 1);
constexpr float3 kClothAt(-1.4f, 0.1f, 0.0f);

// The cloth: a square of side 1.2 standing upright, facing the camera (+z),
// its lower left corner vertex 0.
std::vector<float3> cloth_positions() {
    std::vector<float3> p;
    for (u32 j = 0; j < kGrid; ++j)
        for (u32 i = 0; i < kGrid; ++i)
            p.push_back(float3(1.2f * float(i) / (kGrid - 1) - 0.6f, 1.2f * float(j) / (kGrid - 1), 0.1f * float(i % 2)));
    return p;
}

// Counter-clockwise seen from +z; the triangles of vertex 0 are the first two.
std::vector<u32> cloth_triangles() { return grid_triangles(kGrid); }

class DeformableFrameTest : public FrameImageTest {
protected:
    // The demonstration scene with the cloth in the ball's place, driven by
    // these arrays; its frames in every mode, saved as "deformable_<name>_<mode>".
    // With `flatFirst`, the scene has a dynamic mesh more ("flat", a quad
    // before the camera), scaled (1, 0, 0), which leaves it out of the scene,
    // and the arrays hold its object first.
    std::vector<Image> frames(const std::string& name, const std::vector<float3>& positions,
                              const std::vector<u32>& triangles, bool flatFirst = false) {
        SceneAsset scene(*memory_globals::default_allocator());
        demo(scene, {demo_camera(kSize)});
        std::vector<float3> p;
        std::vector<float2> uvs;
        std::vector<u32> t;
        std::vector<SceneReference> references;
        if (flatFirst) {
            InstanceAsset flat;
            flat.uuid = 5;
            flat.name = string_cache_add("flat", 0, 0, false);
            flat.type = EInstanceType::DynamicMesh;
            flat.data.dynamicMesh.numVertices = 4;
            flat.data.dynamicMesh.numTriangles = 2;
            flat.scale = float3(1, 0, 0);
            scene.instanceArray.push_back(flat);
            p = {float3(-2, 0, 3), float3(2, 0, 3), float3(2, 3, 3), float3(-2, 3, 3)};
            uvs.resize(4, float2(0, 0));
            t = {0, 1, 2, 0, 2, 3};
            references.push_back(SceneReference{5, flat.name});
        }
        InstanceAsset& cloth = scene.instanceArray[1];
        cloth = InstanceAsset();
        cloth.uuid = 2;
        cloth.name = string_cache_add("cloth", 0, 0, false);
        cloth.type = EInstanceType::DynamicMesh;
        cloth.data.dynamicMesh.numVertices = kVertices;
        cloth.data.dynamicMesh.numTriangles = kTriangles;
        cloth.position = kClothAt;
        cloth.matOverride.albedoColor = float4(0.2f, 0.7f, 0.3f, 1.0f);
        cloth.matOverride.sidedness = EMaterialSidedness::Double;
        cloth.matOverride.properties = EMaterialProperty::AlbedoColor | EMaterialProperty::Sidedness;
        load(scene, (name + ".json").c_str());

        for (const float3& v : cloth_positions()) uvs.push_back(float2(v.x + 0.5f, 1.0f - v.y));
        p.insert(p.end(), positions.begin(), positions.end());
        t.insert(t.end(), triangles.begin(), triangles.end());
        references.push_back(SceneReference{2, string_cache_add("cloth", 0, 0, false)});
        ServerInteropBuffers shared;
        shared.deformPositions = upload(p.data(), u32(p.size() * sizeof(float3)));
        shared.deformUVs = upload(uvs.data(), u32(uvs.size() * sizeof(float2)));
        shared.deformTriangles = upload(t.data(), u32(t.size() * sizeof(u32)));
        shared.deformObjectCount = u32(references.size());
        shared.deformVertexCount = u32(p.size());
        shared.deformTriangleCount = u32(t.size() / 3);
        share(shared, references);

        std::vector<Image> out;
        for (const ModeCase& m : kFrameModes) {
            set_mode(m.mode);
            out.push_back(render(0));
            save_png(out.back(), "deformable_" + name + "_" + m.name);
        }
        return out;
    }

    // Where a ray along -z (from the camera's side) meets something, or
    // FLT_MAX in every coordinate.
    float3 ray_towards_scene(float x, float y) { return ray(float3(x, y, 5), float3(0, 0, -1)); }
    float3 ray(float3 origin, float3 direction) {
        float3 hit;
        SceneReference reference{};
        mServer->trace_ray(origin, direction, float2(0, 100), hit, reference);
        return hit;
    }
};

// A vertex at y = inf (or -inf, or NaN) in the caller's array: its two
// triangles are left out, the rest of the cloth and the objects around it stay.
// The twin drives the same cloth with finite vertices and those two triangles
// given as empty (degenerate) ones.
TEST_F(DeformableFrameTest, ATriangleWithACornerThatIsNotFiniteIsLeftOutAndHidesNothing) {
    start(kSize.x, kSize.y);
    const std::vector<float3> good = cloth_positions();
    std::vector<u32> without = cloth_triangles();
    for (u32 k = 0; k < 6; ++k) without[k] = 0;
    const std::vector<Image> twin = frames("twin", good, without);
    // The box (the crate, 1 x 1 x 1 at (0, 0.5, -1)) and the cloth's upper
    // right, away from vertex 0, meet rays.
    const float3 boxHit = ray_towards_scene(0.2f, 0.5f);
    const float3 clothHit = ray_towards_scene(kClothAt.x + 0.4f, kClothAt.y + 1.0f);
    const float3 cornerHit = ray_towards_scene(kClothAt.x - 0.55f, kClothAt.y + 0.1f);
    EXPECT_NEAR(boxHit.z, -0.5f, 1e-3f) << "the box's front face";
    EXPECT_NEAR(clothHit.z, kClothAt.z, 0.11f) << "the cloth";
    EXPECT_EQ(cornerHit.z, FLT_MAX) << "nothing where the corner's triangles were";
    EXPECT_LT(float3_length(ray(float3(3, 5, 2), float3(0, -1, 0)) - float3(3, 0, 2)), 1e-4f) << "the floor";
    unload();

    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float3 corner;
    } cases[] = {
        {"inf_y", float3(-0.6f, kInf, 0.0f)},
        {"minus_inf_x", float3(-kInf, 0.0f, 0.0f)},
        {"nan_z", float3(-0.6f, 0.0f, std::nanf(""))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float3> bad = good;
        bad[0] = c.corner;
        const std::vector<Image> shown = frames(c.name, bad, cloth_triangles());
        ASSERT_EQ(shown.size(), twin.size());
        for (u32 i = 0; i < twin.size(); ++i) {
            ASSERT_FALSE(shown[i].empty()) << kFrameModes[i].name;
            // The same samples of the same surfaces: alike to rounding.
            EXPECT_LE(mean_abs_difference(shown[i], twin[i]), 0.1) << kFrameModes[i].name;
        }
        EXPECT_LT(float3_length(ray_towards_scene(0.2f, 0.5f) - boxHit), 1e-4f) << "the box";
        EXPECT_LT(float3_length(ray(float3(3, 5, 2), float3(0, -1, 0)) - float3(3, 0, 2)), 1e-4f) << "the floor";
        EXPECT_LT(float3_length(ray_towards_scene(kClothAt.x + 0.4f, kClothAt.y + 1.0f) - clothHit), 1e-4f)
            << "the cloth's good triangles";
        EXPECT_LT(float3_length(ray_towards_scene(kClothAt.x - 0.55f, kClothAt.y + 0.1f) - cornerHit), 1e-4f)
            << "the left-out corner";
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

// A dynamic mesh left out of the scene for its scale ((1, 0, 0), no area),
// first in the caller's arrays, costs the cloth after it nothing: its slot is
// reported once, its object in the arrays skipped, and the cloth renders in
// every mode as it does alone. The deformable step skipped the left-out
// slot without skipping its object, and the cloth read the flat quad's
// vertices and triangles (and the bridge refused the arrays).
TEST_F(DeformableFrameTest, ADynamicMeshLeftOutForItsScaleCostsTheOthersNothing) {
    start(kSize.x, kSize.y);
    const std::vector<Image> alone = frames("alone", cloth_positions(), cloth_triangles());
    unload();
    mCapture.logger().clear();
    const std::vector<Image> shown = frames("after_left_out", cloth_positions(), cloth_triangles(), true);
    for (u32 i = 0; i < alone.size(); ++i) {
        ASSERT_FALSE(shown[i].empty()) << kFrameModes[i].name;
        EXPECT_LE(mean_abs_difference(shown[i], alone[i]), 0.1) << kFrameModes[i].name;
    }
    // Two frames more: the left-out slot is not reported again.
    render(0);
    render(0);
    const std::vector<LoggedLine> slots = mCapture.logger().lines_with(LogLevel::Warning, "Transform Component");
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].text, "Interop Transform: Could not find instance for scene ref 'flat' (UUID: 5).");
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
