// Transparent materials in every mode: a red sphere of opacity (albedo alpha)
// alpha before a grey wall shows alpha of itself and 1 - alpha of the wall in
// the forward pass and, converged, in both tracers; alpha 1 renders as the
// opaque material, alpha 0 as nothing (no shadow either), and clipping still
// removes what lies below the cut-off. Its shadow lets through 1 - alpha at
// each of its faces. Transparent surfaces are drawn back to front; glTF's
// "BLEND" and an OBJ material's "d" below 1 are transparent end to end; picking
// by pixel meets a transparent surface where it shows at all, a ray query
// meets it always.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "gltf_writer.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 72);

// The three modes that shade, and how many samples each frame of them takes:
// the tracers converge on the mix.
constexpr ModeCase kShadingModes[] = {kFrameModes[0], kFrameModes[1], kFrameModes[2]};

// A plane primitive turned to face +z (towards a camera at the origin).
InstanceAsset wall(u64 uuid, float3 position, float3 scale, float3 albedo) {
    InstanceAsset w = primitive(uuid, "wall", EPrimitiveType::Plane, position, scale, albedo);
    w.rotation = quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f);
    return w;
}

void make_transparent(InstanceAsset& i, f32 alpha) {
    i.matOverride.albedoColor.w = alpha;
    i.matOverride.opacity = EMaterialOpacity::Transparent;
    i.matOverride.properties |= EMaterialProperty::Opacity;
}

class TransparencyFrameTest : public FrameImageTest {};

// The scene: a grey wall 8 in front of the camera, a red sphere of radius 1
// at 4 (none when `alpha` is negative; opaque when `transparent` is false),
// a sun from the camera's side leaning to +x, so that the sphere's shadow
// falls on the wall to the right of where the sphere hides it.
void sphere_scene(SceneAsset& scene, f32 alpha, bool transparent, u32 spp, EAntiAliasing aa = EAntiAliasing::Off,
                  bool clipped = false) {
    scene.instanceArray.push_back(wall(1, float3(0, 0, -8), float3(16, 1, 16), float3(0.5f, 0.5f, 0.5f)));
    if (alpha >= 0.0f) {
        InstanceAsset ball = primitive(2, "ball", EPrimitiveType::Sphere, float3(0, 0, -4), float3(1, 1, 1),
                                       float3(0.8f, 0.1f, 0.1f));
        ball.matOverride.albedoColor.w = alpha;
        if (transparent) make_transparent(ball, alpha);
        if (clipped) {
            ball.matOverride.clipping = EMaterialClipping::On;
            ball.matOverride.cutOff = 0.5f;
            ball.matOverride.properties |= EMaterialProperty::Clipping | EMaterialProperty::CutOffValue;
        }
        scene.instanceArray.push_back(ball);
    }
    scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), aa, spp));
    scene.lightArray.push_back(sun(float3(1.0f, 0.0f, -1.0f), 2.0f));
}

// Alpha 0.3 shows 0.3 of the sphere and 0.7 of the wall, in linear light,
// where the sphere hides the wall, and the modes agree on it; alpha 1 is the
// opaque sphere and alpha 0 (or, clipped, alpha below the cut-off) nothing,
// its shadow included; the shadow of alpha 0.3 lets 0.7 through at each of
// the sphere's two faces. Picking by pixel meets the sphere where it shows.
TEST_F(TransparencyFrameTest, ASphereShowsTheWallBehindItByItsOpacityInEveryMode) {
    start(kSize.x, kSize.y);
    const u32 spp[3] = {1, 64, 64};
    struct Frames {
        Image none, opaque, zero, clipped, one, mix;
    } frames[3];
    struct Case {
        const char* name;
        f32 alpha;
        bool transparent, clipped;
        Image Frames::*frame;
    } cases[] = {
        {"none", -1.0f, false, false, &Frames::none},   {"opaque", 1.0f, false, false, &Frames::opaque},
        {"alpha0", 0.0f, true, false, &Frames::zero},   {"alpha03_clipped", 0.3f, true, true, &Frames::clipped},
        {"alpha1", 1.0f, true, false, &Frames::one},    {"alpha03", 0.3f, true, false, &Frames::mix},
    };
    uint2 centre, shadow, lit;
    for (const Case& c : cases) {
        SceneAsset scene(*memory_globals::default_allocator());
        sphere_scene(scene, c.alpha, c.transparent, spp[0], EAntiAliasing::Off, c.clipped);
        for (u32 m = 0; m < 3; ++m) scene.cameraArray.push_back(scene.cameraArray[0]);
        for (u32 m = 0; m < 3; ++m) scene.cameraArray[m].spp = spp[m];
        load(scene, (std::string(c.name) + ".json").c_str());
        const GpuCamera& view = renderer().cameras().get_camera(0);
        centre = pixel_of(view, float3(0, 0, -4), kSize);
        shadow = pixel_of(view, float3(4, 0, -8), kSize);
        lit = pixel_of(view, float3(-3.5f, 0, -8), kSize);
        for (u32 m = 0; m < 3; ++m) {
            set_mode(kShadingModes[m].mode);
            Image frame = render(i32(m));
            ASSERT_FALSE(frame.empty()) << c.name;
            save_png(frame, std::string("transparent_sphere_") + c.name + "_" + kShadingModes[m].name);
            frames[m].*c.frame = std::move(frame);
        }
        if (c.alpha == 0.3f && !c.clipped) {
            EXPECT_EQ(pick(centre), 1u) << "the sphere shows through its centre pixel";
            EXPECT_EQ(trace(float3(0, 0, 0), float3(0, 0, -1)), 1u) << "a ray query meets every surface";
            // The debug views show the transparent sphere's own channels: its
            // albedo red, its alpha 0.3.
            set_mode(render_mode::kDebug);
            for (const u32 view : {3u, 4u}) {
                renderer().mDebugView = view;
                const Image d = render(0);
                ASSERT_FALSE(d.empty());
                save_png(d, std::string("transparent_sphere_alpha03_debug_") + (view == 3 ? "albedo" : "alpha"));
                const float3 v = linear_mean(d, centre.x, centre.y, 2);
                if (view == 3) {
                    EXPECT_GT(v.x, 3.0f * v.z) << "albedo";
                } else {
                    EXPECT_NEAR(v.y, 0.3f, 0.03f) << "alpha";
                }
            }
            renderer().mDebugView = kDebugViewCount;
        }
        if (c.alpha == 0.0f) {
            EXPECT_EQ(pick(centre), 0u) << "an invisible sphere is not picked: the wall is";
            EXPECT_EQ(trace(float3(0, 0, 0), float3(0, 0, -1)), 1u) << "a ray query meets every surface";
        }
        unload();
    }
    const f32 alpha = 0.3f;
    for (u32 m = 0; m < 3; ++m) {
        SCOPED_TRACE(kShadingModes[m].name);
        const Frames& f = frames[m];
        // Forward gives the exact answers, the tracers theirs within their noise.
        const f32 tolerance = m == 0 ? 0.01f : 0.03f;
        const float3 none = linear_mean(f.none, centre.x, centre.y, 4);
        const float3 opaque = linear_mean(f.opaque, centre.x, centre.y, 4);
        EXPECT_GT(opaque.x, 2.0f * opaque.z) << "the opaque sphere is red";
        EXPECT_NEAR(none.x, none.y, 0.1f * none.y) << "the wall is grey";
        EXPECT_LE(largest_difference(linear_mean(f.one, centre.x, centre.y, 4), opaque), tolerance) << "alpha 1";
        EXPECT_LE(largest_difference(linear_mean(f.zero, centre.x, centre.y, 4), none), tolerance) << "alpha 0";
        EXPECT_LE(largest_difference(linear_mean(f.clipped, centre.x, centre.y, 4), none), tolerance) << "clipped";
        const float3 expected = opaque * alpha + none * (1.0f - alpha);
        const float3 mix = linear_mean(f.mix, centre.x, centre.y, 4);
        EXPECT_LE(largest_difference(mix, expected), tolerance)
            << "mix " << mix.x << " " << mix.y << " " << mix.z << ", expected " << expected.x << " " << expected.y
            << " " << expected.z;
        // The shadow (red: the sun's light more than the blue sky's): alpha 0
        // leaves none; at 0.3 each of the sphere's faces lets 0.7 through.
        const f32 bare = linear_mean(f.none, shadow.x, shadow.y, 2).x;
        const f32 dark = linear_mean(f.opaque, shadow.x, shadow.y, 2).x;
        EXPECT_LT(dark, 0.6f * bare) << "the opaque sphere's shadow";
        EXPECT_NEAR(linear_mean(f.zero, shadow.x, shadow.y, 2).x, bare, tolerance) << "no shadow";
        const f32 through = (1.0f - alpha) * (1.0f - alpha);
        const f32 shade = linear_mean(f.mix, shadow.x, shadow.y, 2).x;
        EXPECT_NEAR(shade, dark + (bare - dark) * through, tolerance)
            << "the shadow between " << dark << " and " << bare;
        // Away from the sphere the frames agree.
        EXPECT_LE(largest_difference(linear_mean(f.mix, lit.x, lit.y, 2), linear_mean(f.none, lit.x, lit.y, 2)),
                  tolerance);
    }
    // The modes agree on the mix as they agree on opaque surfaces (the
    // tracers light with the sky they trace, the forward pass with its
    // prefiltered form): within 16 steps of the frame's bytes.
    auto bytes = [&](const Image& image) {
        return float3(f32(mean_channel(image, centre.x - 4, centre.y - 4, centre.x + 5, centre.y + 5, 0)),
                      f32(mean_channel(image, centre.x - 4, centre.y - 4, centre.x + 5, centre.y + 5, 1)),
                      f32(mean_channel(image, centre.x - 4, centre.y - 4, centre.x + 5, centre.y + 5, 2)));
    };
    for (u32 m = 1; m < 3; ++m)
        EXPECT_LE(largest_difference(bytes(frames[m].mix), bytes(frames[0].mix)), 16.0f)
            << kShadingModes[m].name << " against forward";
    EXPECT_EQ(errors(), 0u);
}

// Forward draws transparent surfaces back to front whatever their order in
// the scene: a red square of opacity 0.5 before a green one of 0.5 before
// the wall shows 0.5 red, 0.25 green and 0.25 wall where they overlap, in
// forward with and without multisampling as in the reference tracer.
TEST_F(TransparencyFrameTest, LayersBlendBackToFrontInEveryMode) {
    start(kSize.x, kSize.y);
    SceneAsset scene(*memory_globals::default_allocator());
    scene.instanceArray.push_back(wall(1, float3(0, 0, -8), float3(16, 1, 16), float3(0.5f, 0.5f, 0.5f)));
    // The near square first in the scene.
    InstanceAsset red = wall(2, float3(-0.4f, 0, -3), float3(1.6f, 1, 1.6f), float3(0.9f, 0.05f, 0.05f));
    InstanceAsset green = wall(3, float3(0.4f, 0, -5), float3(2.6f, 1, 2.6f), float3(0.05f, 0.9f, 0.05f));
    make_transparent(red, 0.5f);
    make_transparent(green, 0.5f);
    scene.instanceArray.push_back(red);
    scene.instanceArray.push_back(green);
    scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 1));
    scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::MSAA4x, 1));
    scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 64));
    // Without shadows every layer is lit alike wherever it lies.
    scene.lightArray.push_back(sun(float3(0.0f, -0.3f, -1.0f), 3.0f));
    scene.lightArray[0].shadow = false;
    load(scene);
    set_mode(render_mode::kForward);
    const Image forward = render(0);
    const Image msaa = render(1);
    set_mode(render_mode::kRefPathTracer);
    const Image traced = render(2);
    ASSERT_FALSE(forward.empty());
    ASSERT_FALSE(msaa.empty());
    ASSERT_FALSE(traced.empty());
    save_png(forward, "transparent_layers_forward");
    save_png(msaa, "transparent_layers_forward_msaa4x");
    save_png(traced, "transparent_layers_reference_pt");
    const uint2 overlap = pixel_of(renderer().cameras().get_camera(0), float3(0, 0, -3), kSize);
    // Red over green: red takes 0.5 of the light, green 0.25 (drawn the other
    // way round, green would take 0.5 and red 0.25); where the red square lies
    // over the wall alone, the wall takes green's share: less green.
    const uint2 redOnly = pixel_of(renderer().cameras().get_camera(0), float3(-0.9f, 0, -3), kSize);
    const float3 f = linear_mean(forward, overlap.x, overlap.y, 2);
    const float3 t = linear_mean(traced, overlap.x, overlap.y, 2);
    EXPECT_GT(f.x, 1.15f * f.y) << "the near red layer over the far green one";
    EXPECT_GT(f.y, linear_mean(forward, redOnly.x, redOnly.y, 2).y + 0.05f) << "the far green layer shows through";
    EXPECT_LE(largest_difference(linear_mean(msaa, overlap.x, overlap.y, 2), f), 0.01f) << "multisampled";
    EXPECT_NEAR(f.x / f.y, t.x / t.y, 0.15f) << "the reference tracer's layers";
    EXPECT_LE(largest_difference(t, f), 0.06f) << "reference";
    EXPECT_EQ(errors(), 0u);
}

// A glTF material with "alphaMode" "BLEND" and an OBJ material with "d" 0.3
// are transparent: each quad shows the wall behind it by one minus its
// alpha, in forward and in the reference tracer.
TEST_F(TransparencyFrameTest, GltfBlendAndObjDissolveAreTransparent) {
    // Mesh files take engine-space points as (-z, y, x) of the file's.
    auto file_point = [](const float3& p) { return float3(p.z, p.y, -p.x); };
    GltfWriter w;
    std::vector<float> positions;
    for (const float3& p : {float3(-1.6f, -0.6f, 0), float3(-0.4f, -0.6f, 0), float3(-0.4f, 0.6f, 0), float3(-1.6f, 0.6f, 0)}) {
        const float3 f = file_point(p);
        positions.insert(positions.end(), {f.x, f.y, f.z});
    }
    const float3 n = file_point(float3(0, 0, 1));
    const int position = w.add_data(positions, kGltfFloat, 4, "VEC3");
    const int normal = w.add_data(std::vector<float>{n.x, n.y, n.z, n.x, n.y, n.z, n.x, n.y, n.z, n.x, n.y, n.z},
                                  kGltfFloat, 4, "VEC3");
    const int indices = w.add_data(std::vector<u16>{0, 1, 2, 0, 2, 3}, kGltfU16, 6, "SCALAR");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                       ",\"NORMAL\":" + std::to_string(normal) + "},\"indices\":" + std::to_string(indices) +
                       ",\"material\":0}]}");
    w.materials = {"{\"name\":\"glass\",\"alphaMode\":\"BLEND\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.9,0.05,"
                   "0.05,0.3],\"metallicFactor\":0,\"roughnessFactor\":1}}"};
    w.nodes.push_back("{\"mesh\":0}");
    w.scenes.push_back("{\"nodes\":[0]}");
    write("glass.gltf", w.json());
    std::string obj = "mtllib glass.mtl\nusemtl glass\n";
    for (const float3& p : {float3(0.4f, -0.6f, 0), float3(1.6f, -0.6f, 0), float3(1.6f, 0.6f, 0), float3(0.4f, 0.6f, 0)}) {
        const float3 f = file_point(p);
        obj += "v " + std::to_string(f.x) + " " + std::to_string(f.y) + " " + std::to_string(f.z) + "\n";
    }
    obj += "vn " + std::to_string(n.x) + " " + std::to_string(n.y) + " " + std::to_string(n.z) + "\n";
    obj += "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\n";
    write("glass.obj", obj);
    write("glass.mtl", "newmtl glass\nKd 0.9 0.05 0.05\nd 0.3\n");

    start(kSize.x, kSize.y);
    float3 bare[2][2];  // per mode, the wall where the glTF and the OBJ quad go
    for (const bool files : {false, true}) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(wall(1, float3(0, 0, -8), float3(16, 1, 16), float3(0.5f, 0.5f, 0.5f)));
        if (files) {
            scene.instanceArray.push_back(mesh_instance(2, "gltf", "glass.gltf", float3(0, 0, -4)));
            scene.instanceArray.push_back(mesh_instance(3, "obj", "glass.obj", float3(0, 0, -4)));
        }
        scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 1));
        scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 64));
        scene.lightArray.push_back(sun(float3(0.0f, -0.3f, -1.0f), 3.0f));
        load(scene, files ? "files.json" : "bare.json");
        const GpuCamera& view = renderer().cameras().get_camera(0);
        const uint2 gltf = pixel_of(view, float3(-1.0f, 0, -4), kSize), objQuad = pixel_of(view, float3(1.0f, 0, -4), kSize);
        for (const u32 mode : {render_mode::kForward, render_mode::kRefPathTracer}) {
            set_mode(mode);
            const Image frame = render(mode == render_mode::kForward ? 0 : 1);
            ASSERT_FALSE(frame.empty());
            const char* name = mode == render_mode::kForward ? "forward" : "reference_pt";
            save_png(frame, std::string("transparent_files_") + (files ? "quads_" : "bare_") + name);
            const u32 m = mode == render_mode::kForward ? 0 : 1;
            const float3 a = linear_mean(frame, gltf.x, gltf.y, 2), b = linear_mean(frame, objQuad.x, objQuad.y, 2);
            if (!files) {
                bare[m][0] = a;
                bare[m][1] = b;
                continue;
            }
            SCOPED_TRACE(name);
            // The wall shows through at 0.7: its blue stays above 0.6 of what it was.
            EXPECT_GT(a.z, 0.6f * bare[m][0].z) << "glTF BLEND";
            EXPECT_GT(b.z, 0.6f * bare[m][1].z) << "OBJ d 0.3";
            EXPECT_LT(a.z, 0.8f * bare[m][0].z) << "glTF BLEND";
            EXPECT_LT(b.z, 0.8f * bare[m][1].z) << "OBJ d 0.3";
            EXPECT_GT(a.x, bare[m][0].x + 0.02f) << "and some red";
            EXPECT_GT(b.x, bare[m][1].x + 0.02f) << "and some red";
        }
        unload();
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
