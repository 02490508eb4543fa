// The denoising step of the path tracers at 640 x 480: a floor, a box and a
// sphere under the procedural sky and a sun, one sample per pixel, rendered
// by two cameras that differ only in asking for denoising. For each tracer
// it prints the median frame time without the step (the baseline) and with
// it, their difference (the step's cost: the pack, the mid-frame wait, the
// filter and the unpack), the profiler's "Denoise" stage, and the ratio of the
// two frame times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "asset_model/scene_json.h"
#include "assetdb/asset_system.h"
#include "core/memory_globals.h"
#include "vulkan_bench_main.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "graphics/graphics_api.h"
#include "graphics/shader_library.h"
#include "importers/entry_points.h"
#include "rendering/renderer.h"
#include "rendering/scene_instance.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kWidth = 640;
constexpr u32 kHeight = 480;
constexpr int kFrames = 9;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

InstanceAsset primitive(EPrimitiveType type, float3 position, float3 scale, float4 albedo) {
    InstanceAsset a;
    a.type = EInstanceType::Primitive;
    a.data.primitive.type = type;
    a.position = position;
    a.scale = scale;
    a.matOverride.properties = u32(EMaterialProperty::AlbedoColor);
    a.matOverride.albedoColor = albedo;
    return a;
}

// Writes the scene file; false when it cannot be written.
bool write_scene(Allocator& allocator, const std::string& path) {
    SceneAsset scene(allocator);
    scene.instanceArray.push_back(
        primitive(EPrimitiveType::Plane, float3(0, 0, -2), float3(20, 1, 20), float4(0.7f, 0.7f, 0.7f, 1)));
    scene.instanceArray.push_back(
        primitive(EPrimitiveType::Box, float3(-0.9f, 0.5f, -2.2f), float3(1, 1, 1), float4(0.8f, 0.3f, 0.2f, 1)));
    scene.instanceArray.push_back(
        primitive(EPrimitiveType::Sphere, float3(0.9f, 0.5f, -1.6f), float3(1, 1, 1), float4(0.3f, 0.6f, 0.8f, 1)));
    LightAsset sun;
    sun.type = ELightType::Directional;
    sun.color = float3(1, 1, 1);
    sun.intensity = 1.0f;
    sun.shadow = true;
    sun.data.directional.direction = float3(-0.4f, -1.0f, -0.5f);
    scene.lightArray.push_back(sun);
    for (bool denoise : {false, true}) {
        CameraAsset camera;
        camera.position = float3(0.0f, 3.0f, 1.2f);
        camera.rotation = quaternion_from_axis_angle(float3(1, 0, 0), 0.85f);
        camera.resolution = uint2(kWidth, kHeight);
        camera.spp = 1;
        camera.denoise = denoise;
        scene.cameraArray.push_back(camera);
    }
    String text(&allocator);
    if (!write_scene_json(scene, text, false)) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(text.c_str(), 1, text.length(), f) == text.length();
    return std::fclose(f) == 0 && written;
}

struct Timing {
    double plainMs = 0.0;     // frames without the step
    double denoisedMs = 0.0;  // frames with it
    double stageMs = 0.0;     // the "Denoise" stage of those
};

// Medians over kFrames frames of each camera after a warm-up frame of each,
// the two cameras taking turns so that both see the same machine.
Timing measure(Renderer& renderer, u32 mode) {
    renderer.mRenderMode = mode;
    renderer.render(0);
    renderer.render(1);
    std::vector<double> plain, denoised, stages;
    for (int i = 0; i < kFrames; ++i)
        for (i32 camera : {0, 1}) {
            const Clock::time_point start = Clock::now();
            renderer.render(camera);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            (camera == 0 ? plain : denoised).push_back(ms);
            if (camera == 1)
                stages.push_back(double(renderer.profiler().stage_timing(ProfilerStage::Denoise).duration) / 1000.0);
        }
    return {median(plain), median(denoised), median(stages)};
}

int run(const std::string& directory) {
    Device* device = gfx::create_device(EDeviceSelection::Best, 0);
    if (!device) {
        std::printf("denoiser: no Vulkan device\n");
        return 1;
    }
    std::printf("device: %s, %u x %u, 1 sample per pixel, median of %d frames\n", gfx::device_name(device), kWidth,
                kHeight, kFrames);
    Allocator* allocator = memory_globals::default_allocator();
    Singleton<ShaderLibrary>::create(allocator);
    Singleton<ShaderLibrary>::get()->set_root_path(KIV_ASSETS_DIR);
    Singleton<ShaderLibrary>::get()->load();
    Singleton<StringCache>::create(allocator);
    register_importer_entry_points();
    start_asset_system(*allocator, KIV_ASSETS_DIR, device, nullptr);

    int status = 0;
    const std::string scenePath = directory + "/scene.json";
    {
        Renderer renderer(allocator);
        RendererDesc desc;
        desc.device = device;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.format = u32(ETextureFormat::RGBA8_SRGB);
        SceneInstance* scene = nullptr;
        if (!renderer.init(desc, KIV_ASSETS_DIR) || !write_scene(*allocator, scenePath) ||
            !(scene = SceneInstance::create(scenePath.c_str(), allocator)) || !renderer.set_scene(scene)) {
            std::printf("denoiser: the renderer or the scene could not be set up\n");
            status = 1;
        } else if (!renderer.frame_renderer().mDenoiser.is_enabled()) {
            std::printf("denoiser: OpenImageDenoise is not available (run scripts/setup.sh)\n");
            status = 1;
        } else {
            std::printf("%-22s  %12s  %12s  %10s  %12s  %6s\n", "tracer", "frame ms", "denoised ms", "step ms",
                        "stage ms", "ratio");
            const struct {
                const char* name;
                u32 mode;
            } tracers[] = {{"reference path tracer", render_mode::kRefPathTracer},
                           {"fast path tracer", render_mode::kFastPathTracer}};
            for (const auto& tracer : tracers) {
                const Timing t = measure(renderer, tracer.mode);
                std::printf("%-22s  %12.1f  %12.1f  %10.1f  %12.1f  %6.2f\n", tracer.name, t.plainMs, t.denoisedMs,
                            t.denoisedMs - t.plainMs, t.stageMs, t.denoisedMs / t.plainMs);
            }
        }
        if (renderer.scene()) renderer.unset_scene();
        renderer.release();
        if (scene) scene->destroy();
    }
    stop_asset_system();
    Singleton<StringCache>::destroy();
    Singleton<ShaderLibrary>::destroy();
    gfx::destroy_device(device);
    return status;
}

}  // namespace

int main() {
    char scene[] = "/tmp/kiv-bench-denoiser-XXXXXX";
    if (!mkdtemp(scene)) return 1;
    const int status = run_vulkan_bench("denoiser", [&] { return run(scene); });
    unlink((std::string(scene) + "/scene.json").c_str());
    rmdir(scene);
    return status;
}
