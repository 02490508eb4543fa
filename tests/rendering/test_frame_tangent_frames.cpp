// Normal maps through the tangent frame, each frame against a twin that must
// look the same: a strip whose halves share their uvs mirrored about a seam
// (u = 1 on the centre line), its seam vertices shared, against the strip
// with them doubled, as a mesh file and as a deformable, and a square whose
// halves mirror across u, across v or across a line of an island turned 45
// degrees, against its twin with the centre line doubled; a negative uv scale
// against uvs laid mirrored; the back faces of a double-sided quad in each
// normal mode against the front of a quad whose map tilts as the mode's rule
// says; and a quad whose uvs have a determinant at rounding level against
// the plain quad. Forward, both tracers and the NormalWS view each time.
//
// The tangents of the two halves of a mirror seam point opposite ways: summed
// per vertex, they cancelled and the seam fell back to an arbitrary tangent
// (a dark wedge); summed with each triangle's sign, they cancelled across v
// instead. A negative uv scale read mirrored texels in an unmirrored
// frame. Back faces were reversed before the normal map bent them, and the
// material's normal mode was not read. The raster programs took a sliver's
// handedness from the sign of screen derivatives at rounding level.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "gltf_writer.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(96, 64);
constexpr float3 kAt(0.0f, 0.0f, -2.5f);

// A mesh in the engine's axes, every vertex with one normal.
struct Mesh {
    std::vector<float3> positions;
    std::vector<float2> uvs;
    std::vector<u32> triangles;  // counter-clockwise seen from +z
    float3 normal = float3(0.0f, 0.0f, 1.0f);
};

// A quad of 1.6 x 1.6 in the plane z = 0 facing +z, its uvs laid u right and
// v down, then passed through `uv`.
Mesh quad(const std::function<float2(float2)>& uv = [](float2 t) { return t; }) {
    Mesh m;
    for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
        m.positions.push_back(float3(c.x * 0.8f, c.y * 0.8f, 0.0f));
        m.uvs.push_back(uv(float2(c.x * 0.5f + 0.5f, 0.5f - c.y * 0.5f)));
    }
    m.triangles = {0, 1, 2, 0, 2, 3};
    return m;
}

// A strip of 2 x 1 in the plane z = 0 facing +z: its left half laid with u
// right, its right half with u left (mirrored), u = 1 on the centre line, v
// down. With `shared` the two halves share the two vertices of the centre
// line; otherwise each half has its own (the same positions and uvs). The
// triangles are the same either way.
Mesh strip(bool shared) {
    Mesh m;
    auto vertex = [&](float x, float y) {
        m.positions.push_back(float3(x, y, 0.0f));
        m.uvs.push_back(float2(1.0f - std::fabs(x), 0.5f - y));
        return u32(m.positions.size() - 1);
    };
    if (shared) {
        const u32 a = vertex(-1, -0.5f), b = vertex(0, -0.5f), c = vertex(1, -0.5f);
        const u32 d = vertex(-1, 0.5f), e = vertex(0, 0.5f), f = vertex(1, 0.5f);
        m.triangles = {a, b, e, a, e, d, b, c, f, b, f, e};
    } else {
        const u32 a = vertex(-1, -0.5f), b = vertex(0, -0.5f), e = vertex(0, 0.5f), d = vertex(-1, 0.5f);
        const u32 b2 = vertex(0, -0.5f), c = vertex(1, -0.5f), f = vertex(1, 0.5f), e2 = vertex(0, 0.5f);
        m.triangles = {a, b, e, a, e, d, b2, c, f, b2, f, e2};
    }
    return m;
}

// A square of 1.6 x 1.6 in the plane z = 0 facing +z, in two halves on
// either side of its centre line (x = 0, or y = 0 with `acrossY`): the first
// half's uvs are `uv` of the point, the second half's the first's mirrored
// across the line, `uv` of the point mirrored. With `shared` the halves share
// the vertices of the centre line; otherwise each half has its own (the same
// positions and uvs). The triangles are the same either way.
Mesh mirrored_halves(bool acrossY, const std::function<float2(float2)>& uv, bool shared) {
    Mesh m;
    // Corners of the first half (x <= 0, or y <= 0), counter-clockwise.
    const float2 first[4] = {float2(-1, -1), float2(0, -1), float2(0, 1), float2(-1, 1)};
    auto vertex = [&](float2 q, bool second) {
        const float2 p = acrossY ? float2(q.y, q.x) : q;  // the square's point, in units of 0.8
        const float2 mirrored = second ? (acrossY ? float2(p.x, -p.y) : float2(-p.x, p.y)) : p;
        const float3 position(p.x * 0.8f, p.y * 0.8f, 0.0f);
        const float2 t = uv(mirrored);
        if (shared)
            for (u32 i = 0; i < m.positions.size(); ++i)
                if (m.positions[i].x == position.x && m.positions[i].y == position.y && m.uvs[i].x == t.x &&
                    m.uvs[i].y == t.y)
                    return i;
        m.positions.push_back(position);
        m.uvs.push_back(t);
        return u32(m.positions.size() - 1);
    };
    for (const bool second : {false, true}) {
        u32 c[4];
        for (u32 k = 0; k < 4; ++k) {
            // The second half's corners are the first's mirrored, in reverse
            // order to keep the winding.
            float2 q = first[second ? 3 - k : k];
            if (second) q.x = -q.x;
            c[k] = vertex(q, second);
        }
        // Swapping x and y reverses the winding as well.
        if (acrossY) std::swap(c[1], c[3]);
        m.triangles.insert(m.triangles.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
    }
    return m;
}

// Mesh files take engine-space points: the importers map a file's (x, y, z)
// to (-z, y, x).
float3 file_point(const float3& p) { return float3(p.z, p.y, -p.x); }

// The mesh as a glTF file with one grey material whose normal texture is `map`.
std::string gltf_of(const Mesh& m, const std::string& map, bool doubleSided) {
    std::vector<float> positions, normals, uvs;
    for (size_t i = 0; i < m.positions.size(); ++i) {
        const float3 p = file_point(m.positions[i]), n = file_point(m.normal);
        positions.insert(positions.end(), {p.x, p.y, p.z});
        normals.insert(normals.end(), {n.x, n.y, n.z});
        uvs.insert(uvs.end(), {m.uvs[i].x, m.uvs[i].y});
    }
    GltfWriter w;
    const size_t count = m.positions.size();
    const int position = w.add_data(positions, kGltfFloat, count, "VEC3");
    const int normal = w.add_data(normals, kGltfFloat, count, "VEC3");
    const int uv = w.add_data(uvs, kGltfFloat, count, "VEC2");
    const int index = w.add_data(m.triangles, kGltfU32, m.triangles.size(), "SCALAR");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                       ",\"NORMAL\":" + std::to_string(normal) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
                       "},\"indices\":" + std::to_string(index) + ",\"material\":0}]}");
    w.materials.push_back(std::string("{\"name\":\"bumps\",\"doubleSided\":") + (doubleSided ? "true" : "false") +
                          ",\"normalTexture\":{\"index\":0},\"pbrMetallicRoughness\":{"
                          "\"baseColorFactor\":[0.8,0.8,0.8,1],\"metallicFactor\":0,\"roughnessFactor\":0.5}}");
    w.textures.push_back("{\"source\":0}");
    w.images.push_back("{\"uri\":\"" + map + "\"}");
    w.nodes.push_back("{\"mesh\":0}");
    w.scenes.push_back("{\"nodes\":[0]}");
    return w.json();
}

// A normal map of size x size texels, texel (i, j) the tangent-space normal
// tilt(i, j) (unit, z > 0).
void write_normal_map(const std::string& path, u32 size, const std::function<float3(u32, u32)>& tilt) {
    std::vector<u8> texels;
    for (u32 j = 0; j < size; ++j)
        for (u32 i = 0; i < size; ++i) {
            const float3 t = tilt(i, j);
            texels.insert(texels.end(), {u8(std::lround((t.x * 0.5f + 0.5f) * 255.0f)),
                                         u8(std::lround((t.y * 0.5f + 0.5f) * 255.0f)),
                                         u8(std::lround((t.z * 0.5f + 0.5f) * 255.0f)), 255});
        }
    EXPECT_TRUE(stbi_write_png(path.c_str(), int(size), int(size), 4, texels.data(), int(size) * 4));
}

float3 uniform_tilt(float x, float y) { return float3(x, y, std::sqrt(1.0f - x * x - y * y)); }

class TangentFrameTest : public FrameImageTest {
protected:
    // One instance seen by a camera from the origin along -z (or, `fromBehind`,
    // from (0, 0, -5) along +z: the front camera mirrored across the plane
    // z = -2.5), lit by a sun that shines along `sunDirection`.
    SceneAsset scene_with(const InstanceAsset& instance, float3 sunDirection, bool fromBehind = false) {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.push_back(instance);
        scene.cameraArray.push_back(fromBehind ? camera(kSize, float3(0, 0, -5), quaternion(0, 1, 0, 0))
                                               : camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1)));
        scene.lightArray.push_back(sun(sunDirection, 2.0f));
        return scene;
    }

    // The loaded scene's frames in every view, saved as "tangent_<name>_<view>";
    // frames_of loads the scene first and unloads it after.
    std::vector<Image> frames(const std::string& name) {
        return render_views(kShadedAndNormalViews, "tangent_" + name);
    }
    std::vector<Image> frames_of(const SceneAsset& scene, const std::string& name) {
        return render_scene_views(scene, kShadedAndNormalViews, "tangent_" + name);
    }

    // The mesh as a deformable driven from the caller's arrays, with the
    // normal texture `map` in its material, its instance scaled by
    // `instanceScale`, and its frames, in a renderer of its own (as a
    // simulation starts one).
    std::vector<Image> deformable_frames(const Mesh& m, const std::string& map, float3 sunDirection,
                                         const std::string& name, float instanceScale = 1.0f) {
        stop();
        start(kSize.x, kSize.y);
        InstanceAsset cloth;
        cloth.uuid = 2;
        cloth.name = string_cache_add("cloth", 0, 0, false);
        cloth.type = EInstanceType::DynamicMesh;
        cloth.data.dynamicMesh.numVertices = u32(m.positions.size());
        cloth.data.dynamicMesh.numTriangles = u32(m.triangles.size() / 3);
        cloth.position = kAt;
        cloth.scale = float3(instanceScale, instanceScale, instanceScale);
        cloth.matOverride.albedoColor = float4(0.8f, 0.8f, 0.8f, 1.0f);
        cloth.matOverride.perceptualRoughness = 0.5f;
        cloth.matOverride.normalTexture = string_cache_add(map.c_str(), 0, 0, false);
        cloth.matOverride.properties =
            EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness | EMaterialProperty::NormalTexture;
        load(scene_with(cloth, sunDirection), (name + ".json").c_str());
        ServerInteropBuffers shared;
        shared.deformPositions = upload(m.positions.data(), u32(m.positions.size() * sizeof(float3)));
        shared.deformUVs = upload(m.uvs.data(), u32(m.uvs.size() * sizeof(float2)));
        shared.deformTriangles = upload(m.triangles.data(), u32(m.triangles.size() * sizeof(u32)));
        shared.deformObjectCount = 1;
        shared.deformVertexCount = u32(m.positions.size());
        shared.deformTriangleCount = u32(m.triangles.size() / 3);
        share(shared, {SceneReference{2, string_cache_add("cloth", 0, 0, false)}});
        std::vector<Image> out = frames(name);
        unload();
        drop_uploads();
        return out;
    }

    // Frames that must match pixel for pixel: the same surfaces under the same
    // pixels, so the tracers' samples are the same too.
    void expect_same(const std::vector<Image>& expected, const std::vector<Image>& shown) {
        expect_frames_alike(shown, expected, kShadedAndNormalViews, 0.3, 6, kSize.x * kSize.y / 500);
    }
};

// A mirror seam: the strip with its centre vertices shared renders like the
// strip with them doubled, as a mesh file and as a deformable (whose tangents
// the deformation step sums), and the map tilts each half as the mirror
// image of the other.
TEST_F(TangentFrameTest, AMirrorSeamWithSharedVerticesLooksLikeTheSeamWithDoubledVertices) {
    start(kSize.x, kSize.y);
    write_normal_map(mDir.path() + "/tilt.png", 4, [](u32, u32) { return uniform_tilt(0.45f, 0.45f); });
    write("shared.gltf", gltf_of(strip(true), "tilt.png", false));
    write("doubled.gltf", gltf_of(strip(false), "tilt.png", false));
    const float3 light(0.0f, -1.0f, -0.6f);

    for (const bool deformable : {false, true}) {
        SCOPED_TRACE(deformable ? "deformable" : "mesh file");
        const std::string kind = deformable ? "seam_deformable_" : "seam_mesh_";
        std::vector<Image> doubled, shared;
        if (deformable) {
            doubled = deformable_frames(strip(false), "tilt.png", light, kind + "doubled");
            shared = deformable_frames(strip(true), "tilt.png", light, kind + "shared");
        } else {
            doubled = frames_of(scene_with(mesh_instance(1, "strip", "doubled.gltf", kAt), light), kind + "doubled");
            shared = frames_of(scene_with(mesh_instance(1, "strip", "shared.gltf", kAt), light), kind + "shared");
        }
        expect_same(doubled, shared);
        // The halves lean apart and up: the left one right, the right one left.
        const Image& normals = doubled[3];
        const u32 y0 = kSize.y / 2 - 4, y1 = kSize.y / 2 + 4, cx = kSize.x / 2;
        const float3 left = shown_normal(normals, cx - 14, y0, cx - 4, y1);
        const float3 right = shown_normal(normals, cx + 4, y0, cx + 14, y1);
        EXPECT_GT(left.x, 0.3f);
        EXPECT_LT(right.x, -0.3f);
        EXPECT_GT(left.y, 0.3f);
        EXPECT_GT(right.y, 0.3f);
    }
    EXPECT_EQ(errors(), 0u);
}

// A mirror seam in every direction: a square whose halves are laid mirrored
// across its centre line, across u, across v (the issue of one tangent sum
// for both halves: their dP/du point the same way and cancel) and across a
// line of a uv island turned 45 degrees (neither the same way nor opposite),
// renders with its seam vertices shared as it does with them doubled, as a
// mesh file and as a deformable, in every mode; and the halves lean as
// mirror images of each other across the line.
TEST_F(TangentFrameTest, MirrorSeamsInEveryDirectionLookLikeTheirDoubledTwins) {
    start(kSize.x, kSize.y);
    write_normal_map(mDir.path() + "/lean.png", 4, [](u32, u32) { return uniform_tilt(0.6f, 0.2f); });
    const float3 light(0.0f, -1.0f, -0.6f);
    const float h = 0.5f * std::sqrt(0.5f);
    const struct {
        const char* name;
        bool acrossY;
        std::function<float2(float2)> uv;  // of the first half's points
    } cases[] = {
        {"u", false, [](float2 p) { return float2(1.0f + p.x, 0.5f - 0.5f * p.y); }},
        {"v", true, [](float2 p) { return float2(0.5f + 0.5f * p.x, 1.0f + p.y); }},
        {"turned", false, [h](float2 p) { return float2(0.5f + h * (p.x + p.y), 0.5f + h * (p.x - p.y)); }},
    };
    for (const auto& c : cases) {
        const std::string seam = std::string("seam_") + c.name;
        write(seam + "_shared.gltf", gltf_of(mirrored_halves(c.acrossY, c.uv, true), "lean.png", false));
        write(seam + "_doubled.gltf", gltf_of(mirrored_halves(c.acrossY, c.uv, false), "lean.png", false));
        ASSERT_EQ(mirrored_halves(c.acrossY, c.uv, true).positions.size(), 6u);
        for (const bool deformable : {false, true}) {
            SCOPED_TRACE(seam + (deformable ? " deformable" : " mesh file"));
            const std::string kind = seam + (deformable ? "_deformable_" : "_mesh_");
            std::vector<Image> doubled, shared;
            if (deformable) {
                doubled = deformable_frames(mirrored_halves(c.acrossY, c.uv, false), "lean.png", light, kind + "doubled");
                shared = deformable_frames(mirrored_halves(c.acrossY, c.uv, true), "lean.png", light, kind + "shared");
            } else {
                doubled = frames_of(scene_with(mesh_instance(1, "square", (seam + "_doubled.gltf").c_str(), kAt), light),
                                    kind + "doubled");
                shared = frames_of(scene_with(mesh_instance(1, "square", (seam + "_shared.gltf").c_str(), kAt), light),
                                   kind + "shared");
            }
            expect_same(doubled, shared);
            // Either side of the line, the shading normals are mirror images.
            const Image& normals = shared[3];
            const u32 cx = kSize.x / 2, cy = kSize.y / 2;
            const float3 first = c.acrossY ? shown_normal(normals, cx - 5, cy + 4, cx + 5, cy + 14)
                                           : shown_normal(normals, cx - 14, cy - 5, cx - 4, cy + 5);
            const float3 second = c.acrossY ? shown_normal(normals, cx - 5, cy - 14, cx + 5, cy - 4)
                                            : shown_normal(normals, cx + 4, cy - 5, cx + 14, cy + 5);
            std::printf("  normals either side (%.3f, %.3f, %.3f) and (%.3f, %.3f, %.3f)\n", first.x, first.y, first.z,
                        second.x, second.y, second.z);
            const float3 mirroredSecond = c.acrossY ? float3(second.x, -second.y, second.z)
                                                    : float3(-second.x, second.y, second.z);
            EXPECT_LT(float3_length(first - mirroredSecond), 0.04f);
            EXPECT_GT(std::fabs(c.acrossY ? first.y : first.x), 0.15f) << "the map leans across the line";
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// A normal-mapped grid of 9 x 9 vertices modelled in micrometres (1.6 um
// across) and drawn 1.6 m across by its instance renders as the grid
// modelled in metres, as a deformable, in every mode; and so does one
// modelled in kilometres. The deformation step took an area-weighted tangent
// sum of at most 1e-12 for none at all, and the micrometre grid's sums are
// about 1e-13: its normals fell back to a tangent of no uv direction.
TEST_F(TangentFrameTest, ADeformableModelledAtAnyUnitKeepsItsTangents) {
    write_normal_map(mDir.path() + "/tilt.png", 4, [](u32, u32) { return uniform_tilt(0.45f, 0.45f); });
    const float3 light(0.0f, -1.0f, -0.6f);
    // The grid modelled 1.6 units across, a unit being `unit` metres, its uvs
    // laid plainly (u right, v down).
    auto grid = [](float unit) {
        Mesh m;
        for (u32 j = 0; j < 9; ++j)
            for (u32 i = 0; i < 9; ++i) {
                const float x = float(i) / 8.0f, y = float(j) / 8.0f;
                m.positions.push_back(float3((x - 0.5f) * 1.6f * unit, (y - 0.5f) * 1.6f * unit, 0.0f));
                m.uvs.push_back(float2(x, 1.0f - y));
            }
        m.triangles = grid_triangles(9);
        return m;
    };
    const std::vector<Image> metres = deformable_frames(grid(1.0f), "tilt.png", light, "grid_1m");
    for (const float unit : {1e-6f, 1e3f}) {
        const std::string name = unit < 1.0f ? "grid_1um" : "grid_1km";
        SCOPED_TRACE(name);
        expect_same(metres, deformable_frames(grid(unit), "tilt.png", light, name, 1.0f / unit));
    }
    // The metre grid's normals lean as the map says.
    const float3 n = shown_normal(metres[3], kSize.x / 2 - 6, kSize.y / 2 - 4, kSize.x / 2 + 6, kSize.y / 2 + 4);
    EXPECT_NEAR(n.x, 0.45f, 0.03f);
    EXPECT_NEAR(n.y, 0.45f, 0.03f);
    EXPECT_EQ(errors(), 0u);
}

// A material whose uv scale is negative in u, in v or in both reads the same
// texels as uvs laid 1 - u, 1 - v or both, and its normal map bends the
// normals as it does on those uvs. The map's tilt turns over the quad, so
// the texels read show too.
TEST_F(TangentFrameTest, ANegativeUvScaleMirrorsTheFrameAsMirroredUvsDo) {
    start(kSize.x, kSize.y);
    write_normal_map(mDir.path() + "/swirl.png", 8, [](u32 i, u32 j) {
        const float a = 0.7f * float(i) + 0.35f * float(j);
        return uniform_tilt(0.5f * std::cos(a), 0.5f * std::sin(a));
    });
    const float3 light(0.3f, -1.0f, -0.6f);
    const struct {
        const char* name;
        float2 scale;
        std::function<float2(float2)> uv;
    } cases[] = {
        {"u", float2(-1, 1), [](float2 t) { return float2(1.0f - t.x, t.y); }},
        {"v", float2(1, -1), [](float2 t) { return float2(t.x, 1.0f - t.y); }},
        {"uv", float2(-1, -1), [](float2 t) { return float2(1.0f - t.x, 1.0f - t.y); }},
    };
    write("plain.gltf", gltf_of(quad(), "swirl.png", false));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("laid_") + c.name + ".gltf";
        write(file, gltf_of(quad(c.uv), "swirl.png", false));
        const std::vector<Image> laid =
            frames_of(scene_with(mesh_instance(1, "quad", file.c_str(), kAt), light), std::string("uvs_laid_") + c.name);
        InstanceAsset scaled = mesh_instance(1, "quad", "plain.gltf", kAt);
        scaled.matOverride.uvScale = c.scale;
        scaled.matOverride.properties = u32(EMaterialProperty::UVScale);
        const std::vector<Image> shown = frames_of(scene_with(scaled, light), std::string("uvs_scaled_") + c.name);
        expect_same(laid, shown);
    }
    EXPECT_EQ(errors(), 0u);
}

// The back of a double-sided normal-mapped quad, seen by the front camera
// mirrored across the quad's plane and lit by the mirrored sun, is the mirror
// image of the front of a quad whose shading normal is the back's mirrored:
// Flip (the front's shading normal reversed) against a map tilted (-x, -y);
// Mirror (the front's shading normal mirrored across the geometric normal)
// against the same map; Off (the front's shading normal as it is, facing
// away) against a map tilted (x, -y) under vertex normals that face away.
TEST_F(TangentFrameTest, BackFacesTakeTheFrontsShadingNormalByTheNormalMode) {
    start(kSize.x, kSize.y);
    const float2 tilt(0.4f, 0.3f);
    write_normal_map(mDir.path() + "/tilt.png", 4, [&](u32, u32) { return uniform_tilt(tilt.x, tilt.y); });
    write("quad.gltf", gltf_of(quad(), "tilt.png", true));
    const float3 light(0.3f, -1.0f, -0.5f);
    const float3 mirroredLight(light.x, light.y, -light.z);
    const u32 x0 = kSize.x / 2 - 12, y0 = kSize.y / 2 - 12, x1 = kSize.x / 2 + 12, y1 = kSize.y / 2 + 12;

    const struct {
        const char* name;
        ENormalMode mode;
        float2 twinTilt;
        bool twinNormalsAway;
    } cases[] = {
        {"mirror", ENormalMode::Mirror, tilt, false},
        {"flip", ENormalMode::Flip, float2(-tilt.x, -tilt.y), false},
        {"off", ENormalMode::Off, float2(tilt.x, -tilt.y), true},
    };
    float3 front(0.0f, 0.0f, 0.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_normal_map(mDir.path() + "/twin_" + c.name + ".png", 4,
                         [&](u32, u32) { return uniform_tilt(c.twinTilt.x, c.twinTilt.y); });
        Mesh twinQuad = quad();
        if (c.twinNormalsAway) twinQuad.normal = float3(0.0f, 0.0f, -1.0f);
        const std::string twinFile = std::string("twin_") + c.name + ".gltf";
        write(twinFile, gltf_of(twinQuad, std::string("twin_") + c.name + ".png", true));
        const std::vector<Image> twin =
            frames_of(scene_with(mesh_instance(1, "quad", twinFile.c_str(), kAt), light), std::string("back_twin_") + c.name);
        if (c.mode == ENormalMode::Mirror) front = shown_normal(twin[3], x0, y0, x1, y1);  // the quad's own front

        InstanceAsset back = mesh_instance(1, "quad", "quad.gltf", kAt);
        back.matOverride.normalMode = c.mode;
        back.matOverride.properties = u32(EMaterialProperty::NormalMode);
        const std::vector<Image> shown =
            frames_of(scene_with(back, mirroredLight, true), std::string("back_") + c.name);

        // The raster views see the same pixels mirrored (the views of normals
        // with z turned over); the tracers' noise falls on other pixels, so
        // they compare over the quad.
        ASSERT_NO_FATAL_FAILURE(
            expect_mirror_images(shown, twin, kShadedAndNormalViews, 2, x0, y0, x1, y1, 3.0, c.name));
        if (c.mode == ENormalMode::Mirror) {
            // The front leans as the map says.
            EXPECT_NEAR(front.x, tilt.x, 0.04f);
            EXPECT_NEAR(front.y, tilt.y, 0.04f);
        } else if (c.mode == ENormalMode::Flip) {
            // Flip, said directly: the back shows the front's shading normal reversed.
            const float3 back = shown_normal(shown[3], x0, y0, x1, y1);
            std::printf("  front (%.3f, %.3f, %.3f), back (%.3f, %.3f, %.3f)\n", front.x, front.y, front.z, back.x,
                        back.y, back.z);
            EXPECT_LT(float3_length(back + front), 0.05f);
        }
    }
    EXPECT_EQ(errors(), 0u);
}

// A quad whose uvs lie on one line but for a rounding step in v (a uv
// determinant at rounding level, of either sign on screen) keeps its tangent
// frame unflipped in every mode, as the quad laid plainly does: a normal
// map of one tilt bends both alike.
TEST_F(TangentFrameTest, UvsWithADeterminantAtRoundingLevelKeepTheFrameUnflipped) {
    start(kSize.x, kSize.y);
    write_normal_map(mDir.path() + "/tilt.png", 4, [](u32, u32) { return uniform_tilt(0.45f, 0.45f); });
    write("plain.gltf", gltf_of(quad(), "tilt.png", false));
    const float step = std::nextafter(0.5f, 1.0f) - 0.5f;
    write("sliver.gltf", gltf_of(quad([&](float2 t) { return float2(t.x, t.y < 0.5f ? 0.5f + step : 0.5f); }),
                                 "tilt.png", false));
    const float3 light(0.0f, -1.0f, -0.6f);
    const std::vector<Image> plain = frames_of(scene_with(mesh_instance(1, "quad", "plain.gltf", kAt), light),
                                               "sliver_twin");
    const std::vector<Image> sliver = frames_of(scene_with(mesh_instance(1, "quad", "sliver.gltf", kAt), light),
                                                "sliver");
    expect_same(plain, sliver);
    EXPECT_EQ(errors(), 0u);
}

// A quad laid mirrored but nearly without extent in v (a sliver of a layout:
// its map from the uvs is 8e-4 of a similarity, under the tolerance of
// 2^-10, so it counts as unmirrored) renders as the same sliver laid
// unmirrored, in every mode, seen frontally and turned 60 degrees away (its
// height foreshortened by half, which doubles the measure the screen's
// derivatives show). The raster judged the layout from those derivatives and
// turned the frame over obliquely, where the tracers, judging it in object
// space, did not.
TEST_F(TangentFrameTest, ASliverOfALayoutTurnsItsFrameAlikeInEveryModeAtEveryAngle) {
    start(kSize.x, kSize.y);
    write_normal_map(mDir.path() + "/tilt.png", 4, [](u32, u32) { return uniform_tilt(0.45f, 0.45f); });
    constexpr float kMeasure = 8e-4f;
    // v = 0.5 -+ 0.5 kMeasure y: laid unmirrored (v down) or mirrored (v up).
    write("unmirrored.gltf", gltf_of(quad([&](float2 t) { return float2(t.x, 0.5f + kMeasure * (t.y - 0.5f)); }),
                                     "tilt.png", false));
    write("mirrored.gltf", gltf_of(quad([&](float2 t) { return float2(t.x, 0.5f - kMeasure * (t.y - 0.5f)); }),
                                   "tilt.png", false));
    // From the side: a frame turned over bends the normals away from it.
    const float3 light(0.8f, -1.0f, -0.6f);
    for (const float degrees : {0.0f, 60.0f}) {
        const std::string angle = std::to_string(int(degrees));
        SCOPED_TRACE(angle + " degrees");
        auto turned = [&](const char* file) {
            InstanceAsset i = mesh_instance(1, "quad", file, kAt);
            i.rotation = quaternion_from_axis_angle(float3(1, 0, 0), -degrees * 3.14159265f / 180.0f);
            return scene_with(i, light);
        };
        const std::vector<Image> plain = frames_of(turned("unmirrored.gltf"), "sliver_unmirrored_" + angle);
        const std::vector<Image> sliver = frames_of(turned("mirrored.gltf"), "sliver_mirrored_" + angle);
        expect_same(plain, sliver);
        // Its frame is unturned: the map bends the normals up the quad.
        const u32 cx = kSize.x / 2, cy = kSize.y / 2;
        const float3 n = shown_normal(sliver[3], cx - 6, cy - 3, cx + 6, cy + 3);
        std::printf("  normal (%.3f, %.3f, %.3f)\n", n.x, n.y, n.z);
        EXPECT_GT(n.x, 0.3f);
        EXPECT_GT(n.y, 0.3f);
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
