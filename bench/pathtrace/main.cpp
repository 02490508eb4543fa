// The path tracers on one scene at 320 x 240: a floor and three spheres (rough
// gold, a mirror, white plastic; or three rough plastics) and a directional
// light, under an HDR sky with a small sun and under the same sky without it.
// For each tracer:
//   - how busy a frame keeps the driver's threads at 160 x 120, 640 x 480 and
//     1280 x 720: the CPU time of every thread of the process over the frame,
//     over threads x wall time (threads: LP_NUM_THREADS, else the CPUs the
//     process may use), also with the time the threads waited, runnable, for
//     a CPU another process held (what a shared machine takes away), and how
//     much of the frame its busiest thread ran;
//   - its paths and rays per second at 4 samples per pixel, next to the raw
//     ray-query throughput of the same device on the same rays: the tracers'
//     programs built to count and log every ray they trace (this benchmark's
//     shader library, PT_COUNT_RAYS) replay one frame's rays through the
//     ray-tracing benchmark's query program. Rays per second over the raw rate
//     is the share of the tracer's time spent tracing;
//   - the time it needs to get within 2/255 RMSE of its own 4096-sample image
//     (accumulating frames of a few samples, each frame with its own index, as
//     a caller does), timed from the submit to the end of the wait of each
//     frame; the RMSE is taken over the pixels that show geometry, on colours
//     clamped to [0, 1]. The same time in units of the raw ray-query rate
//     (seconds x raw rays per second) is less moved by the machine's load.
// With KIV_BENCH_BASELINE naming the directory of another build's shader
// library (scripts: bench/pathtrace/baseline_library.sh), its path tracers are
// measured beside these, frame by frame in turn, so that both see the same
// machine. KIV_BENCH_SKY=sun or overcast measures one sky only,
// KIV_BENCH_MATERIALS=glossy or rough one set of spheres,
// KIV_BENCH_ANISOTROPY=<a in [-1, 1]> gives the gold and the white plastic
// of the glossy set that anisotropy (a baseline without anisotropy shades
// them isotropic: the difference is its cost),
// KIV_BENCH_THROUGHPUT_ONLY skips the convergence runs, KIV_BENCH_NO_OCCUPANCY
// the occupancy frames and KIV_BENCH_OCCUPANCY_ONLY everything else;
// KIV_BENCH_OCCUPANCY_SIZES and KIV_BENCH_OCCUPANCY_SAMPLES change their
// sizes and samples per pixel. KIV_BENCH_PARALLAX=box gives the sky a
// parallax box around the whole scene (a room captured from above the
// floor), whose correction every ray that leaves the scene then pays.
// The machine may be shared: compare the ratios printed in one run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include "bench_submitter.h"
#include "core/log.h"
#include "core/math.h"
#include "core/math/half.h"
#include "core/memory_globals.h"
#include "vulkan_bench_main.h"
#include "core/singleton.h"
#include "graphics/graphics_api.h"
#include "graphics/shader_library.h"
#include "path_tracing_scene.h"
#include "rendering/batch_pass.h"
#include "rendering/path_tracer_passes.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/transient_pool.h"
#include "rendering/vg_pass.h"
#include "test_images.h"

namespace {

using Clock = std::chrono::steady_clock;

// The size of the throughput and convergence runs; the occupancy runs take
// the sizes of kOccupancySizes, at most kMaxWidth x kMaxHeight.
constexpr u32 kWidth = 320;
constexpr u32 kHeight = 240;
constexpr u32 kMaxWidth = 1280;
constexpr u32 kMaxHeight = 720;
constexpr u32 kReferenceSamples = 4096;
constexpr f64 kTargetRmse = 2.0 / 255.0;
constexpr f32 kPi = 3.14159265358979f;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The skies: a gradient over a darker ground, once with a sun of 3 degrees'
// radius that gives about as much light as the rest of the sky.
const float3 kSunDirection = float3_normalize(float3(0.6f, 0.55f, 0.35f));
float3 overcast_sky(const float3& d) {
    if (d.y >= 0.0f) {
        const f32 t = std::sqrt(d.y);
        return float3(0.9f, 0.95f, 1.0f) * (1.0f - t) + float3(0.25f, 0.4f, 0.8f) * t;
    }
    return float3(0.25f, 0.22f, 0.2f);
}
float3 sky_with_sun(const float3& d) {
    const f32 cosSun = std::cos(3.0f * kPi / 180.0f);
    if (float3_dot(d, kSunDirection) > cosSun) return float3(160.0f, 150.0f, 130.0f);
    return overcast_sky(d);
}

// The floor and three spheres: rough gold, a mirror and white plastic
// ("glossy"), or three rough coloured plastics ("rough"), where the Lambertian
// surfaces of a tracer without the material model show about the same light.
std::vector<PtMesh> bench_meshes(bool glossy) {
    PtMesh floor = pt_plane(30.0f);
    floor.material.albedo = float4(0.6f, 0.6f, 0.6f, 1.0f);
    floor.material.roughness = 0.7f;
    PtMesh gold = pt_sphere(float3(-1.7f, 1.0f, 0.0f), 1.0f, 32, 64);
    gold.material.albedo = float4(1.0f, 0.78f, 0.34f, 1.0f);
    gold.material.metalness = 1.0f;
    gold.material.roughness = 0.35f;
    PtMesh mirror = pt_sphere(float3(0.5f, 0.7f, 1.2f), 0.7f, 32, 64);
    mirror.material.albedo = float4(0.95f, 0.95f, 0.95f, 1.0f);
    mirror.material.metalness = 1.0f;
    mirror.material.roughness = 0.0f;
    PtMesh plastic = pt_sphere(float3(1.8f, 1.0f, -1.0f), 1.0f, 32, 64);
    plastic.material.albedo = float4(0.8f, 0.8f, 0.8f, 1.0f);
    plastic.material.roughness = 0.5f;
    const char* anisotropy = std::getenv("KIV_BENCH_ANISOTROPY");
    if (glossy && anisotropy && *anisotropy) {
        for (PtMesh* sphere : {&gold, &plastic}) {
            sphere->material.anisotropic = true;
            sphere->material.anisotropy = std::clamp(f32(std::atof(anisotropy)), -1.0f, 1.0f);
        }
    }
    if (!glossy) {
        const float4 colours[3] = {float4(0.8f, 0.6f, 0.3f, 1.0f), float4(0.3f, 0.5f, 0.8f, 1.0f),
                                   float4(0.8f, 0.8f, 0.8f, 1.0f)};
        PtMesh* spheres[3] = {&gold, &mirror, &plastic};
        for (u32 i = 0; i < 3; ++i) {
            spheres[i]->material.albedo = colours[i];
            spheres[i]->material.metalness = 0.0f;
            spheres[i]->material.roughness = 1.0f;
        }
    }
    return {floor, gold, mirror, plastic};
}

// The programs of both tracers from one shader library.
struct Tracers {
    const char* name = "";
    std::unique_ptr<ReferencePathTracerPass> reference;
    std::unique_ptr<FastPathTracerPass> fast;
    bool made() const { return reference && reference->mTracer && fast; }
};

struct Bench {
    Device* device = nullptr;
    CommandQueue* queue = nullptr;
    CommandBuffer* cmd = nullptr;
    Allocator* allocator = nullptr;
    std::unique_ptr<RenderResources> resources;
    std::unique_ptr<RenderingScene> scene;
    std::unique_ptr<TransientPool> pool;
    std::unique_ptr<PathTracingScene> builder;
    Tracers current, counting, baseline;
    u32 width = kWidth;
    u32 height = kHeight;
    // Targets of both tracers (pool handles, kept for the whole run).
    TransientHandle color, gbuffer0, depth, coverage, visibility, gbuffer1, words;
    GraphicsBuffer* readback = nullptr;
    // The counting programs' ray log: four words (rays, paths, two spare),
    // then two vec4 per ray; a zero header to clear it and a read-back one.
    GraphicsBuffer* log = nullptr;
    GraphicsBuffer* zero = nullptr;
    GraphicsBuffer* header = nullptr;
    // Holds whether a submission failed: no figure measured after that is printed.
    BenchSubmitter gpu{"pathtrace"};

    bool submit_and_wait() {
        gfx::cmdb_close(cmd);
        return gpu.submit_and_wait(queue, cmd);
    }

    u32 pixels() const { return width * height; }

    TransientHandle target(ETextureFormat format, bool storage) {
        return pool->get_render_texture(u16(ETextureDimension::Tex2D), u8(ESampleCount::One), storage ? 1 : 0,
                                        u32(format), 1);
    }

    TransientHandle* targets[7] = {&color, &gbuffer0, &depth, &coverage, &visibility, &gbuffer1, &words};
    void release_targets() {
        for (TransientHandle* h : targets) pool->release(*h);
    }
    // The frame size, and the targets of both tracers at that size.
    void set_size(u32 w, u32 h) {
        release_targets();
        width = w;
        height = h;
        pool->resize(w, h);
        color = target(ETextureFormat::R11G11B10_Float, true);
        gbuffer0 = target(ETextureFormat::RG32_UInt, true);
        depth = target(ETextureFormat::D32_Float, false);
        coverage = target(ETextureFormat::RG8_UNorm, true);
        visibility = target(ETextureFormat::R32_UInt, true);
        gbuffer1 = target(ETextureFormat::R32_UInt, true);
        words = target(ETextureFormat::R32_UInt, false);
    }

    // Both tracers' programs from a shader library directory; the renderer's
    // own library is the process-wide one again afterwards.
    Tracers make_tracers(const char* name, const char* directory) {
        Tracers t;
        t.name = name;
        Singleton<ShaderLibrary>::get()->set_root_path(directory);
        Singleton<ShaderLibrary>::get()->load();
        t.reference = std::make_unique<ReferencePathTracerPass>(allocator);
        t.fast = std::make_unique<FastPathTracerPass>(allocator);
        t.reference->init(device);
        t.fast->init(device);
        Singleton<ShaderLibrary>::get()->set_root_path(KIV_ASSETS_DIR);
        Singleton<ShaderLibrary>::get()->load();
        return t;
    }
    static void release(Tracers& t) {
        if (t.reference) t.reference->release();
        if (t.fast) t.fast->release();
        t.reference.reset();
        t.fast.reset();
    }

    // The camera of a frame and the frame constants, recorded into cmd.
    void begin_frame(u32 samples, u16 frame) {
        builder->set_camera(width, height, float3(0.0f, 2.2f, 7.0f), float3(0.0f, -0.2f, -1.0f), 50.0f * kPi / 180.0f,
                            samples, frame);
        gfx::cmdb_reset(cmd);
        scene->cameras().upload_main(cmd);
        GlobalConstants g;
        g.cameraSlot = 0;
        g.lightCount = scene->lights().light_count();
        g.entityCount = builder->entity_count();
        g.instanceCount = builder->instance_count();
        g.environmentMap = 0;
        g.width = width;
        g.height = height;
        g.inverseWidth = 1.0f / f32(width);
        g.inverseHeight = 1.0f / f32(height);
        gfx::cbuffer_set_data(resources->global_constants(), &g, sizeof(g));
        gfx::cmdb_upload_constant_buffer(cmd, resources->global_constants());
    }

    // Records one frame of a tracer into cmd (after begin_frame); with a log,
    // the counting programs write their rays into it.
    void record(Tracers& t, bool fastTracer, u32 samples, GraphicsBuffer* rayLog) {
        // Another build's programs may lack bindings this build's passes set
        // (each such binding is a warning line): only errors while they record.
        const u8 mask = log_globals::get_level_mask();
        if (&t == &baseline) log_globals::set_level_mask(u8(LogLevel::Error));
        record_passes(t, fastTracer, samples, rayLog);
        log_globals::set_level_mask(mask);
    }
    void record_passes(Tracers& t, bool fastTracer, u32 samples, GraphicsBuffer* rayLog) {
        if (fastTracer) {
            const float4 black(0, 0, 0, 0);
            gfx::cmdb_clear_render_texture(cmd, color.render_texture(), &black);
            FastPathTracerInputs in;
            in.pool = pool.get();
            in.scene = scene.get();
            in.resources = resources.get();
            in.cmd = cmd;
            in.width = width;
            in.height = height;
            in.samplesPerPixel = samples;
            in.sampleCountCode = 0;
            in.visibility = visibility.render_texture();
            in.gbuffer0 = gbuffer0.render_texture();
            in.gbuffer1 = gbuffer1.render_texture();
            in.depth = depth.render_texture();
            in.color = color.render_texture();
            if (rayLog) {
                const u32 indirect = FastPathTracerPass::indirect_program(0, scene->lights().light_count());
                gfx::cmdb_set_compute_shader_buffer(cmd, t.fast->mPrograms[indirect], "_RayLogRW", rayLog);
                gfx::cmdb_set_compute_shader_buffer(cmd, t.fast->mPrograms[FastPathTracerPass::kDirect], "_RayLogRW", rayLog);
            }
            t.fast->record_indirect(in);
            t.fast->record_direct(in);
        } else {
            ReferencePathTracerInputs in;
            in.scene = scene.get();
            in.resources = resources.get();
            in.pool = pool.get();
            in.width = width;
            in.height = height;
            in.samplesPerPixel = samples;
            in.cmd = cmd;
            in.color = color.render_texture();
            in.gbuffer0 = gbuffer0.render_texture();
            in.depth = depth.render_texture();
            in.coverage = coverage.render_texture();
            if (rayLog) gfx::cmdb_set_rt_pipeline_buffer(cmd, t.reference->mTracer, "_RayLogRW", rayLog, 0);
            t.reference->record(in);
        }
    }

    // One frame of a tracer: seconds from the submit to the end of the wait (0
    // when the GPU did not run it: `gpu` says so).
    double trace_frame(Tracers& t, bool fastTracer, u32 samples, u16 frame) {
        begin_frame(samples, frame);
        record(t, fastTracer, samples, nullptr);
        gfx::cmdb_close(cmd);
        const auto start = Clock::now();
        if (!gpu.submit_and_wait(queue, cmd)) return 0.0;
        return seconds_since(start);
    }

    // The visibility pass's targets for the bench camera (the camera does
    // not move, so once per tracer run: the reference tracer writes G-buffer 0
    // and the depth too).
    void draw_visibility() {
        BatchPass batch(allocator);
        VGPass vg(allocator);
        batch.init(device);
        vg.init(device);
        TransientHandle args = pool->get_buffer(64, 4, u32(EGraphicsBufferFlags::IndirectArgs), 0);
        TransientHandle indirection = pool->get_buffer(builder->instance_count() * 4 + 16, 4, 0, 0);
        begin_frame(1, 0);
        batch.record(*scene, *resources, *pool, cmd, args.buffer(), indirection.buffer());
        vg.record(*scene, *resources, width, height, cmd, args.buffer(), indirection.buffer(), visibility.render_texture(),
                  gbuffer0.render_texture(), gbuffer1.render_texture(), depth.render_texture());
        submit_and_wait();
        pool->release(args);
        pool->release(indirection);
        batch.release();
        vg.release();
    }

    std::vector<u32> read_words(RenderTexture* source) {
        gfx::cmdb_reset(cmd);
        gfx::cmdb_copy_texture(cmd, source, words.render_texture());
        gfx::cmdb_copy_texture_to_buffer(cmd, words.render_texture(), 0, readback, 0);
        std::vector<u32> out(pixels());
        if (!submit_and_wait()) return out;
        const void* mapped = gfx::graphics_buffer_map(readback);
        if (mapped) std::memcpy(out.data(), mapped, out.size() * 4);
        gfx::graphics_buffer_unmap(readback);
        return out;
    }

    void add_color(std::vector<f64>& sum) {
        const std::vector<u32> packed = read_words(color.render_texture());
        for (u32 i = 0; i < pixels(); ++i) {
            const float3 c = pt_unpack_r11g11b10(packed[i]);
            for (u32 k = 0; k < 3; ++k) sum[3 * i + k] += c.e[k];
        }
    }
};

// Pixels that show geometry: the fast tracer's visibility target.
std::vector<u8> geometry_mask(Bench& b) {
    const std::vector<u32> v = b.read_words(b.visibility.render_texture());
    std::vector<u8> mask(b.pixels());
    for (u32 i = 0; i < b.pixels(); ++i) mask[i] = v[i] != 0xFFFFFFFFu ? 1 : 0;
    return mask;
}

f64 rmse(const std::vector<f64>& sum, f64 count, const std::vector<f64>& reference, const std::vector<u8>& mask) {
    f64 e = 0.0;
    u64 n = 0;
    for (u32 i = 0; i < u32(mask.size()); ++i) {
        if (!mask[i]) continue;
        for (u32 k = 0; k < 3; ++k) {
            const f64 a = std::clamp(sum[3 * i + k] / count, 0.0, 1.0);
            const f64 r = std::clamp(reference[3 * i + k], 0.0, 1.0);
            e += (a - r) * (a - r);
        }
        n += 3;
    }
    return n ? std::sqrt(e / f64(n)) : 0.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// ------------------------------------------------------------ throughput

constexpr u32 kLogCapacity = 3u << 20;  // logged rays (32 bytes each)
constexpr u32 kTimedFrames = 9;
// Samples per pixel of the timed frames: those of the convergence runs' frames.
constexpr u32 kTimedSamples = 4;

struct Throughput {
    double secondsPerFrame = 0.0;  // median, kTimedSamples samples per pixel
    double baselineSecondsPerFrame = 0.0;
    double raysPerFrame = 0.0;
    double pathsPerFrame = 0.0;
    double rawRaysPerSecond = 0.0;  // the logged rays of frame 0 replayed
    u32 replayed = 0;
};

Throughput measure_throughput(Bench& b, bool fastTracer) {
    Throughput t;
    // The programs (and the baseline's, alternately).
    std::vector<double> times, baselineTimes;
    for (u32 f = 0; f < kTimedFrames; ++f) {
        times.push_back(b.trace_frame(b.current, fastTracer, kTimedSamples, u16(f)));
        if (b.baseline.made()) baselineTimes.push_back(b.trace_frame(b.baseline, fastTracer, kTimedSamples, u16(f)));
    }
    t.secondsPerFrame = median(times);
    t.baselineSecondsPerFrame = median(baselineTimes);

    // The counting programs on the same frames, frame 0 last so that its rays
    // stay in the log for the replay.
    double rays = 0.0, paths = 0.0;
    for (u32 k = 0; k < kTimedFrames; ++k) {
        const u32 f = kTimedFrames - 1 - k;
        b.begin_frame(kTimedSamples, u16(f));
        gfx::cmdb_copy_graphics_buffer(b.cmd, b.zero, 0, b.log, 0, 16);
        gfx::cmdb_barrier_graphics_buffer(b.cmd, b.log);
        b.record(b.counting, fastTracer, kTimedSamples, b.log);
        gfx::cmdb_barrier_graphics_buffer(b.cmd, b.log);
        gfx::cmdb_copy_graphics_buffer(b.cmd, b.log, 0, b.header, 0, 16);
        if (!b.submit_and_wait()) return t;
        u32 words[4] = {};
        if (const void* mapped = gfx::graphics_buffer_map(b.header)) std::memcpy(words, mapped, sizeof(words));
        gfx::graphics_buffer_unmap(b.header);
        rays += words[0];
        paths += words[1];
        if (f == 0) t.replayed = std::min(words[0], kLogCapacity);
    }
    t.raysPerFrame = rays / kTimedFrames;
    t.pathsPerFrame = paths / kTimedFrames;

    // Frame 0's rays through the ray-tracing benchmark's query program, four
    // replays per submit so that the submit and the wait weigh little.
    ShaderLibrary library(b.allocator);
    library.set_root_path(KIV_BENCH_SHADERS_DIR);
    library.load();
    const ShaderRecord* record = library.get_shader(0);
    ComputeShader* replay = record ? gfx::create_compute_shader(b.device, record) : nullptr;
    GraphicsBuffer* hits =
        gfx::create_graphics_buffer(b.device, u64(std::max(t.replayed, 1u)) * 8, 8, EGraphicsBufferType::Default, 0, "hits");
    if (replay && hits && t.replayed > 0) {
        constexpr u32 kReplays = 4;
        std::vector<double> replays;
        for (u32 k = 0; k < kTimedFrames; ++k) {
            gfx::cmdb_reset(b.cmd);
            for (u32 r = 0; r < kReplays; ++r) {
                gfx::cmdb_set_compute_shader_rtas(b.cmd, replay, "_SceneAS", b.scene->tlas());
                gfx::cmdb_set_compute_shader_buffer(b.cmd, replay, "_RaysBuffer", b.log);
                gfx::cmdb_set_compute_shader_buffer(b.cmd, replay, "_HitsRW", hits);
                const u32 push[16] = {t.replayed};
                gfx::cmdb_set_compute_shader_push_constants(b.cmd, replay, push);
                gfx::cmdb_dispatch(b.cmd, replay, i32((t.replayed + 63) / 64), 1, 1, true);
                gfx::cmdb_barrier_graphics_buffer(b.cmd, hits);
            }
            gfx::cmdb_close(b.cmd);
            const auto start = Clock::now();
            if (!b.gpu.submit_and_wait(b.queue, b.cmd)) break;
            replays.push_back(seconds_since(start) / kReplays);
        }
        if (!b.gpu.failed()) t.rawRaysPerSecond = t.replayed / median(replays);
    }
    if (hits) gfx::destroy_graphics_buffer(hits);
    if (replay) gfx::destroy_compute_shader(replay);
    return t;
}

void print_throughput(const char* name, const Throughput& t) {
    const double pathsPerSecond = t.pathsPerFrame / t.secondsPerFrame;
    const double raysPerSecond = t.raysPerFrame / t.secondsPerFrame;
    std::printf("%-9s %6.1f ms per sample per pixel: %5.2f M paths/s, %5.2f M rays/s (%.1f rays per path); raw ray "
                "queries on the same %u rays %5.2f M rays/s; tracing share %.0f%%\n",
                name, t.secondsPerFrame * 1e3 / kTimedSamples, pathsPerSecond * 1e-6, raysPerSecond * 1e-6,
                t.pathsPerFrame > 0 ? t.raysPerFrame / t.pathsPerFrame : 0.0, t.replayed, t.rawRaysPerSecond * 1e-6,
                t.rawRaysPerSecond > 0 ? 100.0 * raysPerSecond / t.rawRaysPerSecond : 0.0);
    // The baseline traces the same rays (its frames are the same paths): its
    // share from the same count.
    if (t.baselineSecondsPerFrame > 0.0)
        std::printf("%-9s %6.1f ms per sample per pixel with the baseline's programs (%.2f x the time); tracing "
                    "share %.0f%%\n",
                    "", t.baselineSecondsPerFrame * 1e3 / kTimedSamples, t.baselineSecondsPerFrame / t.secondsPerFrame,
                    t.rawRaysPerSecond > 0 ? 100.0 * t.raysPerFrame / t.baselineSecondsPerFrame / t.rawRaysPerSecond
                                           : 0.0);
}

// ------------------------------------------------------------ occupancy

// Per thread of the process (the driver's threads and this one), from
// /proc/self/task/<tid>/schedstat: nanoseconds it has run on a CPU and
// nanoseconds it waited, runnable, for one (another process had it).
struct ThreadTime {
    u64 run = 0;
    u64 waited = 0;
};
std::map<int, ThreadTime> thread_times() {
    std::map<int, ThreadTime> times;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return times;
    while (const dirent* e = readdir(tasks)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0) continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/schedstat";
        if (std::FILE* f = std::fopen(path.c_str(), "r")) {
            unsigned long long run = 0, waited = 0;
            if (std::fscanf(f, "%llu %llu", &run, &waited) == 2) times[tid] = {run, waited};
            std::fclose(f);
        }
    }
    closedir(tasks);
    return times;
}

// The driver's worker threads: LP_NUM_THREADS when set, else the CPUs this
// process may run on (what lavapipe starts by default).
u32 driver_threads() {
    if (const char* n = std::getenv("LP_NUM_THREADS"); n && std::atoi(n) > 0) return u32(std::atoi(n));
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return u32(CPU_COUNT(&set));
    return u32(sysconf(_SC_NPROCESSORS_ONLN));
}

const uint2 kOccupancySizes[] = {uint2(160, 120), uint2(640, 480), uint2(kMaxWidth, kMaxHeight)};
constexpr u32 kOccupancySamples = 4;  // per frame, as in the timed frames

// KIV_BENCH_OCCUPANCY_SIZES ("160x120,640x480") measures other sizes (each at
// most kMaxWidth x kMaxHeight), KIV_BENCH_OCCUPANCY_SAMPLES other frames.
std::vector<uint2> occupancy_sizes() {
    const char* list = std::getenv("KIV_BENCH_OCCUPANCY_SIZES");
    if (!list || !*list) return std::vector<uint2>(std::begin(kOccupancySizes), std::end(kOccupancySizes));
    std::vector<uint2> sizes;
    for (const char* p = list; *p;) {
        unsigned w = 0, h = 0;
        int used = 0;
        if (std::sscanf(p, "%ux%u%n", &w, &h, &used) != 2) break;
        if (w > 0 && h > 0 && w <= kMaxWidth && h <= kMaxHeight) sizes.push_back(uint2(w, h));
        p += used;
        if (*p == ',') ++p;
    }
    return sizes;
}
u32 occupancy_samples() {
    const char* s = std::getenv("KIV_BENCH_OCCUPANCY_SAMPLES");
    return s && std::atoi(s) > 0 ? u32(std::atoi(s)) : kOccupancySamples;
}
constexpr u32 kOccupancyFrames = 2;

struct Occupancy {
    double wall = 0.0;     // seconds from the submits to the ends of the waits
    double cpu = 0.0;      // CPU seconds of all threads in that time
    double waited = 0.0;   // seconds the threads waited, runnable, for a CPU
    double busiest = 0.0;  // CPU seconds of each frame's busiest thread, summed
    double share(u32 threads) const { return wall > 0.0 ? cpu / (threads * wall) : 0.0; }
    // The share the threads would have had on CPUs of their own: the time
    // other processes held their CPUs counts as busy (a shared machine).
    double runnable_share(u32 threads) const { return wall > 0.0 ? (cpu + waited) / (threads * wall) : 0.0; }
};

// Frames of a tracer at the bench's size, timed with the CPU time of every
// thread of the process over each frame (the sets take turns frame by frame).
std::vector<Occupancy> measure_occupancy(Bench& b, const std::vector<Tracers*>& sets, bool fastTracer, u32 samples,
                                         u32 frames) {
    std::vector<Occupancy> o(sets.size());
    // One frame first, untimed: the driver compiles a program when it first runs.
    for (Tracers* t : sets) b.trace_frame(*t, fastTracer, samples, 0);
    for (u32 f = 0; f < frames; ++f)
        for (size_t i = 0; i < sets.size(); ++i) {
            b.begin_frame(samples, u16(f));
            b.record(*sets[i], fastTracer, samples, nullptr);
            gfx::cmdb_close(b.cmd);
            const std::map<int, ThreadTime> before = thread_times();
            const auto start = Clock::now();
            if (!b.gpu.submit_and_wait(b.queue, b.cmd)) return o;
            o[i].wall += seconds_since(start);
            u64 busiest = 0;
            for (const auto& [tid, t] : thread_times()) {
                const auto was = before.find(tid);
                const ThreadTime zero;
                const ThreadTime& w = was == before.end() ? zero : was->second;
                busiest = std::max(busiest, t.run - w.run);
                o[i].cpu += f64(t.run - w.run) * 1e-9;
                o[i].waited += f64(t.waited - w.waited) * 1e-9;
            }
            o[i].busiest += f64(busiest) * 1e-9;
        }
    return o;
}

void print_occupancy(const char* name, u32 width, u32 height, const std::vector<Tracers*>& sets,
                     const std::vector<Occupancy>& o, u32 threads) {
    for (size_t i = 0; i < sets.size(); ++i)
        std::printf("%-9s %4ux%-4u %-8s CPU / (%u threads x wall) %3.0f%% (%3.0f%% with the time other processes "
                    "held their CPUs): %6.2f CPU s in %6.3f s; the busiest thread ran %3.0f%% of the time\n",
                    i == 0 ? name : "", width, height, sets[i]->name, threads, 100.0 * o[i].share(threads),
                    100.0 * o[i].runnable_share(threads), o[i].cpu, o[i].wall,
                    o[i].wall > 0.0 ? 100.0 * o[i].busiest / o[i].wall : 0.0);
}

// ------------------------------------------------------------ convergence

struct Convergence {
    f64 seconds = 0.0;     // traced time to the target
    u32 samples = 0;       // samples per pixel at the target
    bool reached = false;
    f64 finalRmse = 0.0;   // where the run stopped
    std::vector<std::pair<f64, f64>> curve;  // (traced seconds, RMSE) after each frame

    // Traced seconds until the RMSE first fell below an error (the whole run
    // when it never did).
    f64 seconds_to(f64 error) const {
        for (const auto& point : curve)
            if (point.second < error) return point.first;
        return seconds;
    }
};

// Each set of programs' own image of 4096 samples per pixel (frames of
// `perFrame` samples), then frames of `perStep` samples until the RMSE against
// it is below the target; the sets take turns frame by frame, so that they
// see the same machine.
std::vector<Convergence> converge(Bench& b, const std::vector<Tracers*>& sets, bool fastTracer, u32 perFrame,
                                  u32 perStep, const std::vector<u8>& mask, const std::string& png) {
    const size_t n = sets.size();
    const u32 pixels = b.pixels();
    std::vector<std::vector<f64>> reference(n, std::vector<f64>(size_t(pixels) * 3, 0.0));
    const u32 frames = kReferenceSamples / perFrame;
    for (u32 f = 0; f < frames; ++f)
        for (size_t i = 0; i < n; ++i) {
            b.trace_frame(*sets[i], fastTracer, perFrame, u16(f));
            b.add_color(reference[i]);
        }
    // No image of a frame the GPU did not run.
    if (b.gpu.failed()) return std::vector<Convergence>(n);
    for (size_t i = 0; i < n; ++i) {
        std::vector<float4> texels(pixels);
        for (u32 p = 0; p < pixels; ++p) {
            for (u32 k = 0; k < 3; ++k) reference[i][3 * p + k] /= f64(frames);
            texels[p] = float4(f32(reference[i][3 * p]), f32(reference[i][3 * p + 1]), f32(reference[i][3 * p + 2]), 1.0f);
        }
        save_test_image(png + "_" + sets[i]->name, texels, b.width, b.height, 1);
    }

    std::vector<Convergence> c(n);
    std::vector<std::vector<f64>> sum(n, std::vector<f64>(size_t(pixels) * 3, 0.0));
    const u32 steps = kReferenceSamples / perStep;
    for (u32 f = 0; f < steps; ++f) {
        bool running = false;
        for (size_t i = 0; i < n; ++i) {
            if (c[i].reached) continue;
            running = true;
            c[i].seconds += b.trace_frame(*sets[i], fastTracer, perStep, u16(f));
            b.add_color(sum[i]);
            c[i].samples = (f + 1) * perStep;
            c[i].finalRmse = rmse(sum[i], f64(f + 1), reference[i], mask);
            c[i].curve.emplace_back(c[i].seconds, c[i].finalRmse);
            c[i].reached = c[i].finalRmse < kTargetRmse;
        }
        if (!running || b.gpu.failed()) break;
    }
    return c;
}

void print_convergence(const char* name, const char* set, const Convergence& c, double rawRaysPerSecond) {
    char label[64];
    std::snprintf(label, sizeof(label), "%s (%s)", name, set);
    if (c.reached)
        std::printf("%-20s %7.2f s to RMSE < 2/255 of its own 4096-sample image: %4u samples per pixel (%.1f ms "
                    "each); %5.0f M raw ray-query times\n",
                    label, c.seconds, c.samples, c.seconds / c.samples * 1e3, c.seconds * rawRaysPerSecond * 1e-6);
    else
        std::printf("%-20s not within 2/255 after %u samples per pixel (%.2f s, %.0f M raw ray-query times): RMSE "
                    "%.2f / 255\n",
                    label, c.samples, c.seconds, c.seconds * rawRaysPerSecond * 1e-6, c.finalRmse * 255.0);
}

void print_speedup(const Convergence& current, const Convergence& baseline) {
    if (current.reached) {
        std::printf("%-20s %s%.2f x sooner than the baseline\n", "", baseline.reached ? "" : "at least ",
                    baseline.seconds / current.seconds);
        if (baseline.reached) return;
    }
    // Not both reached the target (a tracer whose own 4096-sample image is
    // noisier than the target may never reach it): the time each took to the
    // larger of their final errors, which both reached.
    const f64 error = std::max(current.finalRmse, baseline.finalRmse) * 1.0001;
    std::printf("%-20s to RMSE %.2f / 255, which both reached: %.2f s, the baseline %.2f s (%.2f x sooner%s)\n", "",
                error * 255.0, current.seconds_to(error), baseline.seconds_to(error),
                baseline.seconds_to(error) / current.seconds_to(error),
                baseline.finalRmse > current.finalRmse ? "; the baseline's whole run" : "");
}

// ------------------------------------------------------------ the run

int run() {
    Bench b;
    b.allocator = memory_globals::default_allocator();
    b.device = gfx::create_device(EDeviceSelection::Best, 0);
    if (!b.device) {
        std::printf("pathtrace: no Vulkan device\n");
        return 1;
    }
    if (!gfx::device_has_feature(b.device, u32(EDeviceFeature::RayTracing))) {
        std::printf("pathtrace: the device (%s) does not trace rays; nothing measured\n", gfx::device_name(b.device));
        gfx::destroy_device(b.device);
        return 0;
    }
    std::printf("device: %s\n", gfx::device_name(b.device));
    Singleton<ShaderLibrary>::create(b.allocator);
    Singleton<ShaderLibrary>::get()->set_root_path(KIV_ASSETS_DIR);
    Singleton<ShaderLibrary>::get()->load();
    b.queue = gfx::queue_request(b.device, EQueueType::Graphics, 0);
    b.cmd = gfx::create_command_buffer(b.device, EQueueType::Graphics);

    int status = 0;
    b.resources = std::make_unique<RenderResources>(b.allocator);
    b.resources->init(b.device, KIV_ASSETS_DIR);
    if (!b.gpu.ran(b.resources->upload(b.queue, b.cmd))) status = 1;
    b.scene = std::make_unique<RenderingScene>(b.allocator);
    b.scene->mDevice = b.device;
    b.scene->acceleration_structures().set_device(b.device);
    b.scene->textures().set_device(b.device);
    b.scene->lights().mDevice = b.device;
    b.scene->cameras().mDevice = b.device;
    b.pool = std::make_unique<TransientPool>(b.allocator);
    b.pool->init(b.device, kWidth, kHeight);
    b.current = b.make_tracers("current", KIV_ASSETS_DIR);
    b.counting = b.make_tracers("counting", KIV_BENCH_SHADERS_DIR);
    // A baseline to compare with: another build's shader library (for
    // instance the renderer's programs before a change), given as the
    // directory that holds its kiv_sl.slbin. It runs with this build's passes.
    const char* baselineDir = std::getenv("KIV_BENCH_BASELINE");
    if (baselineDir && *baselineDir) {
        b.baseline = b.make_tracers("baseline", baselineDir);
        if (!b.baseline.made()) {
            std::printf("pathtrace: no path tracers in the baseline library %s\n", baselineDir);
            status = 1;
        } else {
            std::printf("baseline: the programs of %s/kiv_sl.slbin\n", baselineDir);
        }
    }

    b.set_size(kWidth, kHeight);
    b.readback = gfx::create_graphics_buffer(b.device, u64(kMaxWidth) * kMaxHeight * 4, 4, EGraphicsBufferType::Readback, 0, "readback");
    b.log = gfx::create_graphics_buffer(b.device, 16 + u64(kLogCapacity) * 32, 16, EGraphicsBufferType::Default, 0, "ray log");
    b.zero = gfx::create_graphics_buffer(b.device, 16, 4, EGraphicsBufferType::Upload, 0, "zero");
    b.header = gfx::create_graphics_buffer(b.device, 16, 4, EGraphicsBufferType::Readback, 0, "log header");
    if (b.zero) {
        const u32 words[4] = {};
        gfx::graphics_buffer_upload(b.zero, words, sizeof(words), 0);
    }
    if (!b.current.made() || !b.counting.made() || !b.readback || !b.log || !b.zero || !b.header) {
        std::printf("pathtrace: setting up failed\n");
        status = 1;
    }

    struct Sky {
        const char* name;
        float3 (*radiance)(const float3&);
    };
    struct Setting {
        Sky sky;
        bool glossy;
    };
    const Setting settings[] = {{{"sun", sky_with_sun}, true},
                                {{"overcast", overcast_sky}, true},
                                {{"sun", sky_with_sun}, false},
                                {{"overcast", overcast_sky}, false}};
    const char* only = std::getenv("KIV_BENCH_SKY");             // one sky by name
    const char* onlyMaterials = std::getenv("KIV_BENCH_MATERIALS");  // "glossy" or "rough"
    const bool throughputOnly = std::getenv("KIV_BENCH_THROUGHPUT_ONLY") != nullptr;
    const bool occupancyOnly = std::getenv("KIV_BENCH_OCCUPANCY_ONLY") != nullptr;
    const bool skipOccupancy = std::getenv("KIV_BENCH_NO_OCCUPANCY") != nullptr;
    const char* parallax = std::getenv("KIV_BENCH_PARALLAX");
    const bool parallaxBox = parallax && std::strcmp(parallax, "box") == 0;
    for (const Setting& setting : settings) {
        const Sky& sky = setting.sky;
        const char* materials = setting.glossy ? "glossy" : "rough";
        if (status != 0) break;
        if (only && std::strcmp(only, sky.name) != 0) continue;
        if (onlyMaterials && std::strcmp(onlyMaterials, materials) != 0) continue;
        b.scene->clear();
        b.builder = std::make_unique<PathTracingScene>(b.device, b.queue, b.cmd, b.scene.get());
        if (!b.builder->set_hdr_sky(256, sky.radiance, KIV_ASSETS_DIR)) {
            if (b.gpu.ran(b.builder->gpu_failure())) std::printf("pathtrace: the sky could not be prepared\n");
            status = 1;
            break;
        }
        b.builder->add_directional_light(float3(-0.5f, 0.8f, 0.4f), float3(1.5f, 1.4f, 1.3f));
        if (!b.builder->build(bench_meshes(setting.glossy))) {
            if (b.gpu.ran(b.builder->gpu_failure())) std::printf("pathtrace: the scene could not be built\n");
            status = 1;
            break;
        }
        if (parallaxBox) {
            EnvironmentMapAsset room;
            room.parallax = EEnvMapParallax::Box;
            room.parallaxBoxExtent = float3(32.0f, 10.0f, 32.0f);
            room.parallaxBoxCaptureOrigin = float3(0.0f, -7.0f, 3.0f);
            room.parallaxBoxWorldPosition = float3(0.0f, 9.0f, 0.0f);
            if (!b.builder->set_sky_record(room)) {
                std::printf("pathtrace: the sky's parallax box could not be uploaded\n");
                status = 1;
                break;
            }
        }
        std::printf("\nscene: floor and three %s spheres (%u meshlet instances), %s sky%s, one directional light; %u x %u\n",
                    materials, b.builder->instance_count(), sky.name, parallaxBox ? " in a parallax box" : "", kWidth,
                    kHeight);
        if (setting.glossy && std::getenv("KIV_BENCH_ANISOTROPY"))
            std::printf("       the gold and the plastic with anisotropy %s\n", std::getenv("KIV_BENCH_ANISOTROPY"));
        std::vector<Tracers*> sets = {&b.current};
        if (b.baseline.made()) sets.push_back(&b.baseline);
        if (!skipOccupancy) {
            // How much of the driver's threads a frame keeps busy, at three sizes.
            const u32 threads = driver_threads();
            for (const uint2 size : occupancy_sizes()) {
                b.set_size(size.x, size.y);
                b.draw_visibility();
                for (const bool fastTracer : {false, true}) {
                    const std::vector<Occupancy> o =
                        measure_occupancy(b, sets, fastTracer, occupancy_samples(), kOccupancyFrames);
                    if (b.gpu.failed()) break;
                    print_occupancy(fastTracer ? "fast" : "reference", size.x, size.y, sets, o, threads);
                }
                std::fflush(stdout);
                if (b.gpu.failed()) break;
            }
            b.set_size(kWidth, kHeight);
        }
        if (b.gpu.failed()) break;
        if (occupancyOnly) continue;
        b.draw_visibility();
        const std::vector<u8> mask = geometry_mask(b);
        const Throughput refRate = measure_throughput(b, false);
        if (b.gpu.failed()) break;
        print_throughput("reference", refRate);
        b.draw_visibility();
        const Throughput fastRate = measure_throughput(b, true);
        if (b.gpu.failed()) break;
        print_throughput("fast", fastRate);
        std::fflush(stdout);
        if (throughputOnly) continue;

        const std::string prefix = std::string("pathtrace_") + sky.name + "_" + materials;
        const std::vector<Convergence> ref = converge(b, sets, false, 64, 4, mask, prefix + "_reference");
        if (b.gpu.failed()) break;
        for (size_t i = 0; i < sets.size(); ++i) print_convergence("reference", sets[i]->name, ref[i], refRate.rawRaysPerSecond);
        if (ref.size() > 1) print_speedup(ref[0], ref[1]);
        std::fflush(stdout);
        b.draw_visibility();
        const std::vector<Convergence> fst = converge(b, sets, true, 16, 4, mask, prefix + "_fast");
        if (b.gpu.failed()) break;
        for (size_t i = 0; i < sets.size(); ++i) print_convergence("fast", sets[i]->name, fst[i], fastRate.rawRaysPerSecond);
        if (fst.size() > 1) print_speedup(fst[0], fst[1]);
        std::fflush(stdout);
    }

    if (b.gpu.failed()) status = 1;
    b.release_targets();
    for (GraphicsBuffer* buffer : {b.readback, b.log, b.zero, b.header})
        if (buffer) gfx::destroy_graphics_buffer(buffer);
    Bench::release(b.current);
    Bench::release(b.counting);
    Bench::release(b.baseline);
    b.pool->release_all();
    b.scene->clear();
    b.resources->release();
    b.builder.reset();
    b.pool.reset();
    b.scene.reset();
    b.resources.reset();
    gfx::destroy_command_buffer(b.cmd);
    Singleton<ShaderLibrary>::destroy();
    gfx::destroy_device(b.device);
    return status;
}

}  // namespace

int main() { return run_vulkan_bench("pathtrace", run); }
