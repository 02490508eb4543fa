// The native half of the frame benchmark (bench/frame/bench_frame.py drives it
// and measures the engine through the Python module). For one scene file and
// one camera it:
//   1. starts the engine through the GPU bridge, renders the camera in the
//      forward mode and reports the frame rate of that native path and the
//      rendering profiler's split of a frame (CPU phases, GPU stages, each
//      the median over the measured frames);
//   2. takes the triangles, instances, camera and light the engine built from
//      the scene and shuts the engine down;
//   3. draws those triangles with the raw-Vulkan baseline (its own instance and
//      device) at the camera's size and reports its frame rate.
// The last line of the output is one JSON object with every figure.
//
// Usage: kiv_bench_frame <scene.json> <width> <height> [--camera N]
//        [--frames N] [--engine-frames N] [--baseline-image out.ppm]
//        [--engine-image out.ppm] [--no-engine]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "engine_triangles.h"
#include "raw_raster.h"
#include "rendering/rendering_profiler.h"
#include "rendering/rendering_server.h"
#include "renderer_python/cuda_backend.h"
#include "renderer_python/gpu_bridge.h"

// Under valgrind's callgrind with --instr-atstart=no only the measured frames
// of the engine are counted: their instructions, the CPU time's counterpart
// that other processes on the machine do not change (a build without
// valgrind's header counts nothing).
//   LP_NUM_THREADS=0 valgrind --tool=callgrind --instr-atstart=no kiv_bench_frame ...
#include "callgrind_marks.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Options {
    const char* scene = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32 camera = 0;
    u32 frames = 20;
    u32 engineFrames = 20;
    const char* baselineImage = nullptr;
    const char* engineImage = nullptr;
    bool engine = true;
};

bool parse(int argc, char** argv, Options& o) {
    if (argc < 4) return false;
    o.scene = argv[1];
    o.width = u32(std::atoi(argv[2]));
    o.height = u32(std::atoi(argv[3]));
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--camera" && hasValue) o.camera = u32(std::atoi(argv[++i]));
        else if (a == "--frames" && hasValue) o.frames = u32(std::atoi(argv[++i]));
        else if (a == "--engine-frames" && hasValue) o.engineFrames = u32(std::atoi(argv[++i]));
        else if (a == "--baseline-image" && hasValue) o.baselineImage = argv[++i];
        else if (a == "--engine-image" && hasValue) o.engineImage = argv[++i];
        else if (a == "--no-engine") o.engine = false;
        else return false;
    }
    return o.width > 0 && o.height > 0 && o.frames > 0;
}

bool write_ppm(const char* path, const u8* pixels, u32 width, u32 height, u32 channels) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", width, height);
    for (u64 p = 0; p < u64(width) * height; ++p) std::fwrite(pixels + p * channels, 1, 3, f);
    std::fclose(f);
    return true;
}

struct EngineFigures {
    double fps = 0.0;
    std::string split;  // JSON members
};

// The engine as the module drives it, without Python: start-up, the scene, an
// empty allocation (nothing driven), then frames of one camera.
bool run_engine(const Options& o, RasterScene& triangles, EngineFigures& figures) {
    CudaContext* context = backend::retain_cuda_device(0);
    if (!context) {
        std::fprintf(stderr, "no CUDA context (not even the host-memory device)\n");
        return false;
    }
    GPUBridge bridge{};
    BridgeStartupParams params;
    params.cudaDevice = reinterpret_cast<u64>(context);
    params.maxViewportWidth = o.width;
    params.maxViewportHeight = o.height;
    params.renderMode = ERenderMode::Forward;
    bool ok = bridge.startup(params, KIV_ASSETS_DIR) && bridge.load_scene_from_file(o.scene);
    if (ok) {
        BridgeUpdateDesc desc;
        ok = bridge.allocate_scene_buffers(desc);
    }
    // Per measured frame: its time, and the profiler's phases and stages (a
    // stage that frame did not record is left out).
    std::vector<double> times;
    std::vector<double> phases[kProfilerPhaseCount];
    std::vector<double> stages[kProfilerStageCount];
    for (u32 i = 0; ok && i < 3 + o.engineFrames; ++i) {
        const Clock::time_point start = Clock::now();
        if (i >= 3) CALLGRIND_START_INSTRUMENTATION;
        bridge.update();
        ok = bridge.render_frame(o.camera) != 0;
        if (i >= 3) CALLGRIND_STOP_INSTRUMENTATION;
        if (i < 3 || !ok) continue;
        times.push_back(seconds_since(start));
        const RenderingProfiler& profiler = bridge.mServer->renderer().profiler();
        for (u32 p = 0; p < kProfilerPhaseCount; ++p)
            phases[p].push_back(f64(profiler.phase_timing(ProfilerPhase(p)).duration));
        for (u32 s = 0; s < kProfilerStageCount; ++s) {
            const ProfilerTiming& t = profiler.stage_timing(ProfilerStage(s));
            if (t.start != 0 || t.end != 0) stages[s].push_back(f64(t.duration));
        }
    }
    if (ok) {
        figures.fps = 1.0 / median(times);
        // The median of each over the measured frames.
        char line[128];
        figures.split = "\"phases_us\": {";
        for (u32 p = 0; p < kProfilerPhaseCount; ++p) {
            std::snprintf(line, sizeof(line), "%s\"%s\": %.0f", p ? ", " : "", profiler_phase_name(p),
                          median(phases[p]));
            figures.split += line;
        }
        figures.split += "}, \"stages_us\": {";
        bool first = true;
        for (u32 s = 0; s < kProfilerStageCount; ++s) {
            if (stages[s].empty()) continue;
            std::snprintf(line, sizeof(line), "%s\"%s\": %.0f", first ? "" : ", ", profiler_stage_name(s),
                          median(stages[s]));
            figures.split += line;
            first = false;
        }
        figures.split += "}";
        if (o.engineImage) {
            std::vector<u8> pixels(size_t(o.width) * o.height * 3);
            const CUdeviceptr frame = bridge.render_frame(o.camera);
            if (frame && backend::cu_extmem_readback(bridge.mCameraColorImport, pixels.data(), pixels.size()))
                write_ppm(o.engineImage, pixels.data(), o.width, o.height, 3);
        }
        ok = raster_scene_from_engine(bridge.mServer->renderer().gpu_scene(), o.camera, triangles);
        if (!ok) std::fprintf(stderr, "the scene's triangles could not be read\n");
    }
    if (bridge.mStarted) bridge.shutdown();
    backend::release_cuda_device(context);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s <scene.json> <width> <height> [--camera N] [--frames N] [--engine-frames N] "
                     "[--baseline-image out.ppm] [--engine-image out.ppm]\n",
                     argv[0]);
        return 2;
    }
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    Singleton<StringCache>::create(memory_globals::default_allocator());
    RasterScene triangles;
    EngineFigures engine;
    o.engineFrames = o.engine ? o.engineFrames : 0;
    const bool engineOk = run_engine(o, triangles, engine);
    Singleton<StringCache>::destroy();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    if (!engineOk) return 1;

    RawRaster raster;
    if (!raster.init(triangles)) return 1;
    std::vector<u8> image;
    std::vector<double> times;
    for (u32 i = 0; i < 3 + o.frames; ++i) {
        const Clock::time_point start = Clock::now();
        if (!raster.frame(image)) return 1;
        if (i >= 3) times.push_back(seconds_since(start));
    }
    if (o.baselineImage) write_ppm(o.baselineImage, image.data(), triangles.width, triangles.height, 4);
    const double baselineFps = 1.0 / median(times);
    std::printf("{\"device\": \"%s\", \"width\": %u, \"height\": %u, \"triangles\": %llu, \"baseline_fps\": %.3f",
                raster.device_name(), triangles.width, triangles.height,
                static_cast<unsigned long long>(triangles.triangles()), baselineFps);
    if (o.engine) std::printf(", \"engine_native_fps\": %.3f, %s", engine.fps, engine.split.c_str());
    std::printf("}\n");
    return 0;
}
