// Scene JSON throughput. Builds a scene of 50,000 instances with cameras, lights,
// environment maps, animations and light fields, then measures, on the same text
// in the same run:
//   read   parse_scene_json into a new scene      vs  a bare RapidJSON DOM parse
//   write  write_scene_json into a String          vs  a bare RapidJSON write of that DOM
// for the pretty and the compact layout, and prints MB/s and the ratios.

#include "asset_model/json.h"  // before any other RapidJSON include

#include "asset_model/scene_json.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string.h"
#include "core/string_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// All 50,000 instances go into one scene; each read run checks that this count comes back.
constexpr u32 kInstances = 50000;

void build_scene(SceneAsset& scene) {
    char text[128];
    // text is reused by every call, so each field keeps whatever string_cache_add returns, not the
    // buffer.
    auto intern = [&](const char* format, u32 i) {
        std::snprintf(text, sizeof(text), format, i);
        return string_cache_add(text, 0, 0, false);
    };
    scene.rootFolder = intern("D:/projects/warehouse_%u", 7);
    scene.instanceArray.resize(kInstances);
    for (u32 i = 0; i < kInstances; ++i) {
        InstanceAsset& inst = scene.instanceArray[i];
        // The step of 977 gives each instance a distinct uuid.
        inst.uuid = 0x1000000000ull + i * 977ull;
        inst.name = intern("shelf_item_%05u", i);
        // x cycles over 100 columns, y over 50 rows, and z steps every 5000 instances. For i =
        // 5123: x = 23 x 0.37, y = 1 x 1.25, z = 1 x -2.5.
        inst.position = float3(f32(i % 100) * 0.37f, f32(i / 100 % 50) * 1.25f, f32(i / 5000) * -2.5f);
        inst.rotation = quaternion(0.0f, 0.38268343f, 0.0f, 0.92387953f);
        inst.scale = float3(1.0f, 1.0f + f32(i % 7) * 0.1f, 1.0f);
        inst.smooth = i % 3 == 0;
        // i % 10 picks the type: 5,000 primitives, 5,000 dynamic meshes and 40,000 meshes.
        switch (i % 10) {
            case 0:
                inst.type = EInstanceType::Primitive;
                // Here i is a multiple of 10, so i % 5 is 0 and every primitive gets
                // EPrimitiveType(0).
                inst.data.primitive.type = EPrimitiveType(i % 5);
                break;
            case 1:
                inst.type = EInstanceType::DynamicMesh;
                inst.data.dynamicMesh.numVertices = 1024 + i;
                inst.data.dynamicMesh.numTriangles = 2000 + i;
                // Among i % 10 == 1, only i % 20 == 1 holds this, so half of the dynamic meshes,
                // 2,500, have the flag set.
                inst.data.dynamicMesh.dynamicConnectivity = i % 20 == 1;
                break;
            default:
                inst.type = EInstanceType::Mesh;
                inst.data.mesh.uri = intern("meshes/props/crate_variant_%02u.glb", i % 40);
        }
        // Every fourth instance gets an override, 12,500 in all. The properties mask lists the
        // four fields set below it.
        if (i % 4 == 0) {
            MaterialAsset& m = inst.matOverride;
            m.properties = EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness |
                           EMaterialProperty::Metalness | EMaterialProperty::AlbedoTexture;
            m.albedoColor = float4(0.8f, 0.6f, f32(i % 10) * 0.1f, 1.0f);
            m.perceptualRoughness = 0.45f;
            m.metalness = 0.1f;
            m.albedoTexture = intern("textures/wood_%02u_albedo.png", i % 12);
        }
    }
    scene.cameraArray.resize(64);
    for (u32 i = 0; i < 64; ++i) {
        scene.cameraArray[i].uuid = 900 + i;
        scene.cameraArray[i].position = float3(f32(i), 1.7f, -10.0f);
        scene.cameraArray[i].resolution = uint2(1920, 1080);
        scene.cameraArray[i].antiAliasing = EAntiAliasing::SMAA;
    }
    scene.lightArray.resize(2000);
    for (u32 i = 0; i < 2000; ++i) {
        LightAsset& light = scene.lightArray[i];
        light.uuid = 5000 + i;
        light.type = ELightType(i % 4);
        light.intensity = 800.0f + f32(i);
        light.unit = ELightUnit::Lumen;
        // The spot fields are written for every light, whatever its type.
        light.data.spot.position = float3(f32(i % 40), 4.0f, f32(i / 40));
        light.data.spot.range = 12.0f;
        light.data.spot.direction = float3(0.0f, -1.0f, 0.0f);
        light.data.spot.outerAngle = 40.0f;
        light.data.spot.innerAngle = 25.0f;
    }
    scene.envMapArray.resize(4);
    // Only the first of the four environment maps gets a texture.
    scene.envMapArray[0].texture = intern("hdri/warehouse_%u.hdr", 4);
    scene.animationArray.resize(32);
    for (u32 i = 0; i < 32; ++i) {
        AnimationAsset& anim = scene.animationArray[i];
        anim.type = EAnimationType::Transform;
        // Animations target the first 32 instances by uuid.
        anim.targetUUID = scene.instanceArray[i].uuid;
        anim.frameArray.resize(60);
        // 60 frames spaced 1/30 s apart, running from 0 to 59/30 s.
        for (u32 f = 0; f < 60; ++f) anim.frameArray[f].timeStamp = f32(f) / 30.0f;
    }
    scene.lightFieldArray.resize(8);
    for (u32 i = 0; i < 8; ++i) scene.lightFieldArray[i].uri = intern("captures/field_%u.spz", i);
}

using Clock = std::chrono::steady_clock;

// Best of several runs, in seconds.
template <class F>
double best_seconds(u32 runs, F&& work) {
    // If runs is 0, the 1e30 start value is returned unchanged.
    double best = 1e30;
    for (u32 r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

struct Figures {
    // Each field holds MB/s, computed as decimal megabytes of text over the best time.
    double read, bareRead, write, bareWrite;
};

Figures measure(const SceneAsset& scene, bool pretty, size_t* textBytes) {
    Allocator& heap = *memory_globals::default_allocator();
    String text(&heap);
    // The text is written once, and every read and write timing below uses this same text.
    write_scene_json(scene, text, pretty);
    const double mb = double(text.length()) / 1e6;
    *textBytes = text.length();
    const u32 runs = 5;

    Figures f{};
    f.read = mb / best_seconds(runs, [&] {
                 // A fresh scene is built on each run, so its construction and destruction are
                 // part of the read time.
                 SceneAsset back(heap);
                 if (!parse_scene_json(text.c_str(), text.length(), back) || back.instanceArray.mSize != kInstances)
                     std::fprintf(stderr, "read failed\n");
             });
    // Kept outside the timed runs. It is parsed once afterwards and used as the input for the bare
    // write timing.
    rapidjson::Document dom;
    f.bareRead = mb / best_seconds(runs, [&] {
                     rapidjson::Document d;
                     d.Parse(text.c_str(), text.length());
                     if (d.HasParseError()) std::fprintf(stderr, "bare parse failed\n");
                 });
    dom.Parse(text.c_str(), text.length());

    f.write = mb / best_seconds(runs, [&] {
                  String out(&heap);
                  write_scene_json(scene, out, pretty);
                  // A length different from the reference text shows the write did not reproduce
                  // it.
                  if (out.length() != text.length()) std::fprintf(stderr, "write size differs\n");
              });
    f.bareWrite = mb / best_seconds(runs, [&] {
                      // The writer matches the layout, so the bare write produces text of the same
                      // kind as write_scene_json.
                      rapidjson::StringBuffer buffer;
                      if (pretty) {
                          rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
                          dom.Accept(writer);
                      } else {
                          rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                          dom.Accept(writer);
                      }
                  });
    return f;
}

}  // namespace

int main() {
    // The tracking allocator is what lets has_no_leaks report at the end.
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    // The string cache must exist before build_scene interns its strings.
    Singleton<StringCache>::create(memory_globals::default_allocator());
    {
        // This inner scope destroys the scene before the string cache and before the leak check.
        SceneAsset scene(*memory_globals::default_allocator());
        build_scene(scene);
        std::printf("scene_json: %u instances, %u cameras, %u lights, %u animations\n", scene.instanceArray.mSize,
                    scene.cameraArray.mSize, scene.lightArray.mSize, scene.animationArray.mSize);
        std::printf("%-8s %9s  %12s %12s %6s  %12s %12s %6s\n", "layout", "MB", "read MB/s", "bare MB/s", "ratio",
                    "write MB/s", "bare MB/s", "ratio");
        bool belowTarget = false;
        for (bool pretty : {true, false}) {
            size_t bytes = 0;
            const Figures f = measure(scene, pretty, &bytes);
            std::printf("%-8s %9.1f  %12.1f %12.1f %6.2f  %12.1f %12.1f %6.2f\n", pretty ? "pretty" : "compact",
                        double(bytes) / 1e6, f.read, f.bareRead, f.read / f.bareRead, f.write, f.bareWrite,
                        f.write / f.bareWrite);
            // The target is missed when either read or write, in either layout, falls below half
            // the bare rate.
            belowTarget |= f.read < 0.5 * f.bareRead || f.write < 0.5 * f.bareWrite;
        }
        std::printf("target: reading and writing at least 0.5 x the bare RapidJSON rate: %s\n",
                    belowTarget ? "MISSED" : "met");
    }
    Singleton<StringCache>::destroy();
    memory_globals::unregister_thread();
    // A leak is only reported; the exit code stays 0.
    if (!memory_globals::has_no_leaks()) std::printf("scene_json: memory leak detected\n");
    memory_globals::shutdown();
    return 0;
}
