#pragma once
// Fixture of the tests that drive a built rendering scene on the GPU: the
// renderer's shader library, the string cache, an asset database whose mesh
// stage makes unit quads ("quad..." file names: the square of side 1 around
// the origin in the XY plane, two triangles in one meshlet; names holding
// "linequad" put all four corners on its diagonal, "halfquad" the first
// triangle's three), and a runtime
// scene loaded from instances, cameras and SubScene files written to a
// temporary directory, flattened and built into a RenderingScene.
#include <memory>
#include <string>
#include <vector>

#include "asset_model/scene_asset.h"
#include "assetdb/asset_db.h"
#include "core/string_cache.h"
#include "rendering/rendering_scene.h"
#include "rendering/scene_instance.h"
#include "rendering_test_support.h"

class SceneGpuTest : public RenderingGpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    AssetDB& db() { return *AssetDB::instance(); }
    static StringCacheId text(const char* s) { return string_cache_add(s, 0, 0, false); }

    static InstanceAsset quad(u64 uuid, const char* name, float3 position, float3 scale = float3(1, 1, 1));
    static InstanceAsset dynamic_mesh(u64 uuid, const char* name, u32 vertices, u32 triangles,
                                      bool dynamicConnectivity = false);
    static InstanceAsset subscene(u64 uuid, const char* file, float3 position);

    // Writes a scene file into the temporary directory; its path.
    std::string write_scene(const char* file, const std::vector<InstanceAsset>& instances,
                            const std::vector<CameraAsset>& cameras = {});
    // Loads the top scene (written as "scene.json"), then clear, set_scene
    // and (optionally) build.
    void load(const std::vector<InstanceAsset>& instances, const std::vector<CameraAsset>& cameras = {},
              bool build = true);

    // A device buffer (exportable, as the bridge makes them) holding bytes.
    GraphicsBuffer* shared_buffer(const void* data, u64 bytes);
    void write_device(GraphicsBuffer* buffer, u64 offset, const void* data, u64 bytes);
    template <class T>
    std::vector<T> read_records(GraphicsBuffer* buffer, u32 count) {
        const std::vector<u8> raw = read_device_buffer(buffer, u64(count) * sizeof(T));
        std::vector<T> out(count);
        if (raw.size() == u64(count) * sizeof(T)) std::memcpy(static_cast<void*>(out.data()), raw.data(), raw.size());
        return out;
    }
    u32 count(const char* text) { return mCapture.logger().count(KIV_ASSERT_TAG, text); }

    TempDir mDir;
    std::unique_ptr<RenderingScene> mScene;
    SceneInstance* mRuntime = nullptr;
    std::vector<GraphicsBuffer*> mShared;  // destroyed at tear-down
};
