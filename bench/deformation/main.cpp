// The GPU work the deformable meshes cost per frame, as CPU time of the whole
// process (lavapipe runs the programs on its threads), median of the
// measured repeats:
//   deformation    the deformation step (RenderingScene::update_geometry):
//                  face normals and tangents, then every vertex's sums;
//   interop        the interop transform's deformable step: the caller's
//                  positions, uvs and triangles into the scene;
//   + connectivity the same with the connectivity built again from the
//                  caller's triangles, as a dynamic mesh that asks for dynamic
//                  connectivity has it every frame.
// Cases: a cloth of 256 x 256 vertices with its uvs laid plainly, the same
// with its right half laid mirrored (a mirror seam down the middle), and a fan
// of 4096 triangles about one vertex. The last line is one JSON object of
// every figure (milliseconds), which bench/deformation/run.sh compares
// between two builds.
//
// Usage: kiv_bench_deformation [--repeats N] [--cloth N] [--step NAME]
// --cloth sets the cloth's vertices a side (256), --step measures that step
// alone. Under valgrind's callgrind with --instr-atstart=no only the measured
// submissions are counted, each figure's into a dump of its own named after
// it: the instruction count of a step, the CPU time's counterpart that other
// processes cannot disturb:
//   LP_NUM_THREADS=0 valgrind --tool=callgrind --instr-atstart=no
//       kiv_bench_deformation --cloth 64 --repeats 3
// (bench/deformation/run.sh --callgrind runs it).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "callgrind_marks.h"

#include "asset_model/scene_json.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "graphics/graphics_api.h"
#include "importers/entry_points.h"
#include "rendering/rendering_server.h"
#include "rendering/transient_pool.h"

namespace {

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Mesh {
    std::vector<float3> positions;
    std::vector<float2> uvs;
    std::vector<u32> triangles;
};

// n x n vertices over a square of side 2 in the plane z = 0, two triangles a
// cell; with `mirroredHalf` the right half's uvs are the left half's mirrored.
Mesh cloth(u32 n, bool mirroredHalf) {
    Mesh m;
    for (u32 j = 0; j < n; ++j)
        for (u32 i = 0; i < n; ++i) {
            const float x = 2.0f * float(i) / float(n - 1) - 1.0f, y = 2.0f * float(j) / float(n - 1) - 1.0f;
            m.positions.push_back(float3(x, y, 0.05f * float((i * 7 + j * 3) % 5)));
            const float u = mirroredHalf ? 1.0f - std::abs(x) : 0.5f + 0.5f * x;
            m.uvs.push_back(float2(u, 0.5f - 0.5f * y));
        }
    for (u32 j = 0; j + 1 < n; ++j)
        for (u32 i = 0; i + 1 < n; ++i) {
            const u32 a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
        }
    return m;
}

// `count` triangles about vertex 0, their outer corners on a circle.
Mesh fan(u32 count) {
    Mesh m;
    m.positions.push_back(float3(0, 0, 0.3f));
    m.uvs.push_back(float2(0.5f, 0.5f));
    for (u32 i = 0; i < count; ++i) {
        const float a = 6.2831853f * float(i) / float(count);
        m.positions.push_back(float3(std::cos(a), std::sin(a), 0));
        m.uvs.push_back(float2(0.5f + 0.5f * std::cos(a), 0.5f - 0.5f * std::sin(a)));
    }
    for (u32 i = 0; i < count; ++i) m.triangles.insert(m.triangles.end(), {0, 1 + i, 1 + (i + 1) % count});
    return m;
}

struct Bench {
    RenderingServer* server = nullptr;
    std::string dir;
    u32 repeats = 15;
    u32 clothSide = 256;
    std::string step;  // the only step measured, or every step
    bool measuring = false;
    std::string json;

    GraphicsBuffer* upload(const void* data, u64 bytes) {
        GraphicsBuffer* b = gfx::create_graphics_buffer(server->device(), bytes, 4, EGraphicsBufferType::Upload, 0,
                                                        "bench deformable");
        if (b) gfx::graphics_buffer_upload(b, data, bytes, 0);
        return b;
    }

    // Milliseconds of CPU time of one recorded step, submitted and waited for.
    // Negative when the GPU refused the work.
    template <class Record>
    double measure(Record&& record) {
        Renderer& r = server->renderer();
        std::vector<double> times;
        for (u32 k = 0; k < repeats + 3; ++k) {
            gfx::cmdb_reset(r.command_buffer());
            record(r.command_buffer());
            const bool counted = k >= 3 && measuring;
            if (counted) CALLGRIND_START_INSTRUMENTATION;
            const double start = cpu_ms();
            const EQueueResult result = gfx::submit_and_wait(r.queue(), r.command_buffer());
            const double ms = cpu_ms() - start;
            if (counted) CALLGRIND_STOP_INSTRUMENTATION;
            if (result != EQueueResult::Success) return -1.0;
            if (k >= 3) times.push_back(ms);  // after the warm-up
        }
        return median(times);
    }

    // Measures a step (unless another step alone is asked for) and reports it.
    template <class Record>
    void report(const char* name, const char* stepName, Record&& record) {
        if (!step.empty() && step != stepName) return;
        measuring = true;
        const double ms = measure(record);
        measuring = false;
        // Under callgrind: the instructions of this step's measured repeats.
        const std::string label = std::string(name) + " / " + stepName;
        CALLGRIND_DUMP_STATS_AT(label.c_str());
        std::printf("%-34s %-26s %9.3f ms\n", name, stepName, ms);
        if (!json.empty()) json += ", ";
        json += std::string("\"") + name + " / " + stepName + "\": " + std::to_string(ms);
    }

    bool run_case(const char* name, const Mesh& m) {
        SceneAsset scene(*memory_globals::default_allocator());
        InstanceAsset mesh;
        mesh.uuid = 2;
        mesh.name = string_cache_add("mesh", 0, 0, false);
        mesh.type = EInstanceType::DynamicMesh;
        mesh.data.dynamicMesh.numVertices = u32(m.positions.size());
        mesh.data.dynamicMesh.numTriangles = u32(m.triangles.size() / 3);
        mesh.position = float3(0, 0, -4);
        scene.instanceArray.push_back(mesh);
        CameraAsset camera;
        camera.uuid = 900;
        camera.resolution = uint2(64, 64);
        camera.nearPlane = 0.1f;
        camera.farPlane = 100.0f;
        scene.cameraArray.push_back(camera);
        String text(memory_globals::default_allocator());
        if (!write_scene_json(scene, text, false)) return false;
        const std::string path = dir + "/" + name + ".json";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        std::fwrite(text.c_str(), 1, text.length(), f);
        std::fclose(f);
        if (!server->load_scene(path.c_str())) return false;

        GraphicsBuffer* buffers[3] = {upload(m.positions.data(), m.positions.size() * sizeof(float3)),
                                      upload(m.uvs.data(), m.uvs.size() * sizeof(float2)),
                                      upload(m.triangles.data(), m.triangles.size() * sizeof(u32))};
        ServerInteropBuffers shared;
        shared.deformPositions = buffers[0];
        shared.deformUVs = buffers[1];
        shared.deformTriangles = buffers[2];
        shared.deformObjectCount = 1;
        shared.deformVertexCount = u32(m.positions.size());
        shared.deformTriangleCount = u32(m.triangles.size() / 3);
        Vector<SceneReference> references(memory_globals::default_allocator());
        references.push_back(SceneReference{2, mesh.name});
        server->set_interop_buffers(shared, references);

        RenderingScene& scene_ = server->renderer().gpu_scene();
        InteropTransformComponent& interop = server->interop_transform();
        TransientPool& pool = server->renderer().transient_pool();
        // A first frame's worth: the indirection, the vertices and triangles,
        // the connectivity, the deformation.
        if (measure([&](CommandBuffer* cmd) {
                interop.pre_render(scene_, cmd);
                scene_.update_geometry(cmd, pool);
            }) < 0.0)
            return false;
        report(name, "deformation", [&](CommandBuffer* cmd) {
            scene_.mark_dynamic_geometry_changed();
            scene_.update_geometry(cmd, pool);
        });
        report(name, "interop", [&](CommandBuffer* cmd) { interop.pre_render(scene_, cmd); });
        report(name, "interop + connectivity", [&](CommandBuffer* cmd) {
            interop.connectivityPending = 1;
            interop.pre_render(scene_, cmd);
        });
        server->unload_scene();
        for (GraphicsBuffer* b : buffers)
            if (b) gfx::destroy_graphics_buffer(b);
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--repeats") == 0) bench.repeats = u32(std::max(1, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--cloth") == 0) bench.clothSide = u32(std::max(2, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--step") == 0) bench.step = argv[++i];
    }
    char dirTemplate[] = "/tmp/kiv-bench-deformation-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    bench.dir = dirTemplate;
    std::string runtime = bench.dir + "/runtime";
    if (!std::getenv("XDG_RUNTIME_DIR") && mkdir(runtime.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    Singleton<StringCache>::create(memory_globals::default_allocator());
    register_importer_entry_points();
    int status = 1;
    void* block = memory_globals::default_allocator()->allocate(sizeof(RenderingServer), 8);
    bench.server = new (block) RenderingServer(memory_globals::default_allocator());
    if (bench.server->startup(64, 64, KIV_ASSETS_DIR, server_component::kInterop)) {
        std::printf("%-34s %-26s %12s\n", "case", "step", "CPU time");
        const std::string side = std::to_string(bench.clothSide);
        const std::string plain = "cloth " + side + "x" + side, seam = plain + " mirrored half";
        const bool ran = bench.run_case(plain.c_str(), cloth(bench.clothSide, false)) &&
                         bench.run_case(seam.c_str(), cloth(bench.clothSide, true)) &&
                         bench.run_case("fan of 4096", fan(4096));
        std::printf("{%s}\n", bench.json.c_str());
        status = ran ? 0 : 1;
    }
    bench.server->shutdown();
    bench.server->~RenderingServer();
    memory_globals::default_allocator()->deallocate(block);
    Singleton<StringCache>::destroy();
    memory_globals::unregister_thread();
    memory_globals::shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(bench.dir, ignored);
    return status;
}
