// Environment maps at the edges photographers' files reach, through the whole
// engine from scene files, in the forward renderer and the reference path
// tracer: a 16384 x 8192 HDR map lights a sphere as the same sky at 512 x 256
// does, and a map with one texel that is infinite (either sign) or not a
// number lights it as the map with that texel black does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "assetdb/asset_system.h"
#include "assetdb/ibl_asset.h"
#include "assetdb/texture_processor.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "frame_image_support.h"
#include "hdr_files.h"

namespace {

using namespace scene_parts;

constexpr uint2 kSize(64, 64);
constexpr ModeCase kModes[] = {kFrameModes[0], kFrameModes[2]};
constexpr FrameView kViews[] = {{"forward", render_mode::kForward}, {"reference_pt", render_mode::kRefPathTracer}};

// A white diffuse sphere before the camera, lit by the environment alone.
SceneAsset sphere_under(const char* envMap) {
    SceneAsset scene(*memory_globals::default_allocator());
    InstanceAsset sphere = primitive(1, "sphere", EPrimitiveType::Sphere, float3(0, 0, -3), float3(1, 1, 1),
                                     float3(0.8f, 0.8f, 0.8f));
    sphere.matOverride.perceptualRoughness = 0.8f;
    scene.instanceArray.push_back(sphere);
    scene.cameraArray.push_back(camera(kSize, float3(0, 0, 0), quaternion(0, 0, 0, 1), EAntiAliasing::Off, 16));
    EnvironmentMapAsset map;
    map.uuid = 30;
    map.texture = string_cache_add(envMap, 0, 0, false);
    scene.envMapArray.push_back(map);
    return scene;
}

// A DDS file of w x h RGBA32 float texels (DXGI format 2).
std::string dds_rgba32f(u32 w, u32 h, const std::vector<f32>& texels) {
    std::string out = "DDS ";
    const auto put = [&](u32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    put(124);
    put(0x1 | 0x2 | 0x4 | 0x1000);  // caps, height, width, pixel format
    put(h);
    put(w);
    put(0);  // pitch
    put(0);  // depth
    put(1);  // levels
    for (int i = 0; i < 11; ++i) put(0);
    put(32);   // pixel format size
    put(0x4);  // FourCC
    out += "DX10";
    for (int i = 0; i < 5; ++i) put(0);
    put(0x1000);  // caps
    for (int i = 0; i < 4; ++i) put(0);
    put(2);  // DXGI_FORMAT_R32G32B32A32_FLOAT
    put(3);  // 2D
    put(0);
    put(1);  // one layer
    put(0);
    out.append(reinterpret_cast<const char*>(texels.data()), texels.size() * 4);
    return out;
}

class EnvMapFrameTest : public FrameImageTest {
protected:
    // The scene's frames in both modes, saved as "env_<name>_<mode>".
    std::vector<Image> frames_of(const SceneAsset& scene, const std::string& name) {
        load(scene, (name + ".json").c_str());
        std::vector<Image> out;
        for (const ModeCase& m : kModes) {
            set_mode(m.mode);
            out.push_back(render(0));
            save_png(out.back(), "env_" + name + "_" + m.name);
        }
        unload();
        return out;
    }
};

TEST_F(EnvMapFrameTest, MapOf16384By8192LightsAsTheSameSkySmall) {
    start(kSize.x, kSize.y);
    // Radiance maps of at most 512 texels per side (storage buffers of that
    // chain's bytes) keep the preparation quick; the 16384-texel map is read
    // at 512 x 256 as it is read at lavapipe's own limit (about 3547).
    get_texture_processor()->mLimits.maxStorageBufferRange = mip_chain_bytes(512, kIblMipCount);
    write("sky_512.hdr", sky_and_sun_hdr(512, 256));
    write("sky_16k.hdr", sky_and_sun_hdr(16384, 8192));
    const std::vector<Image> small = frames_of(sphere_under("sky_512.hdr"), "sky_512");
    EXPECT_EQ(errors(), 0u);
    mCapture.logger().clear();
    const std::vector<Image> large = frames_of(sphere_under("sky_16k.hdr"), "sky_16k");
    EXPECT_EQ(errors(), 0u);
    u32 lines = 0;
    for (const LoggedLine& l : mCapture.logger().lines())
        lines += l.level == LogLevel::Warning &&
                 l.text.find("(16384 x 8192 texels) is read at 512 x 256 texels: its radiance map is 512 texels per "
                             "side, the largest this device allows.") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    expect_frames_alike(large, small, kViews, 1.5, 12, 40, "16384 against 512");
    // The sky shows: the top of the frame is the map's sky, not the default's.
    for (const Image& frame : large) {
        const float3 sky = linear_mean(frame, 4, 2, 2);
        EXPECT_GT(sky.z, sky.x) << "blue above";
    }
}

TEST_F(EnvMapFrameTest, AnInfiniteOrNotANumberTexelGivesNoLight) {
    // A 64 x 32 map of grey-blue with one texel, above the sphere, broken.
    constexpr u32 w = 64, h = 32;
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case {
        const char* name;
        float4 texel;
    };
    const Case cases[] = {
        {"black", float4(0, 0, 0, 1)},         {"plus_inf_red", float4(inf, 0.5f, 0.6f, 1)},
        {"plus_inf_all", float4(inf, inf, inf, 1)}, {"minus_inf_green", float4(0.5f, -inf, 0.6f, 1)},
        {"nan_blue", float4(0.5f, 0.5f, nan, 1)},
    };
    start(kSize.x, kSize.y);
    std::vector<std::vector<Image>> frames;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<f32> texels;
        for (u32 i = 0; i < w * h; ++i) texels.insert(texels.end(), {0.4f, 0.5f, 0.6f, 1.0f});
        std::memcpy(&texels[(8 * w + 40) * 4], &c.texel, 16);
        const std::string file = std::string("broken_") + c.name + ".dds";
        write(file, dds_rgba32f(w, h, texels));
        frames.push_back(frames_of(sphere_under(file.c_str()), std::string("broken_") + c.name));
        EXPECT_EQ(errors(), 0u);
    }
    for (size_t i = 1; i < frames.size(); ++i)
        expect_frames_alike(frames[i], frames[0], kViews, 1.0, 12, 20, std::string(cases[i].name) + " against black");
}

}  // namespace
