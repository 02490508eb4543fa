// The GPU bridge over a running rendering server on the software Vulkan device
// and the host-memory CUDA device: shared buffers, frames handed back through
// CUDA, and the caller's buffers that are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asset_model/scene_json.h"
#include "core/singleton.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "cuda_test_support.h"
#include "rendering/rendering_server.h"
#include "graphics/device_identity.h"
#include "graphics/device_limits_testing.h"
#include "graphics/exported_memory.h"
#include "graphics/graphics_api.h"
#include "renderer_python/gpu_bridge.h"
#include "software_device_copies.h"
#include "strict_export_layer.h"
#include "splat_files.h"
#include "strict_queue_failure.h"
#include "synchronisation_checks.h"
#include "test_images.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_resources.h"

namespace {

constexpr u32 kSize = 32;

// The bridge's device runs on the validation layer with its synchronisation
// checks (in the plain build): a frame path that leaves out a barrier fails
// the test that renders it.
class GPUBridgeRenderingTest : public CudaTest {
protected:
    void SetUp() override {
        CudaTest::SetUp();
        if (HasFatalFailure()) return;
        if (kFramesUnderSynchronisationChecks) {
            synchronisation_checks(true);
            vk_backend::request_validation_layer();
        }
        // The engine takes its temporaries from the calling thread's scratch allocators.
        memory_globals::register_thread();
        Singleton<StringCache>::create(memory_globals::default_allocator());
        char dir[] = "/tmp/kiv-bridge-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        prepare();
        if (HasFatalFailure()) return;
        mContext = backend::retain_cuda_device(0);
        ASSERT_NE(mContext, nullptr);
    }
    // Runs before the context is retained.
    virtual void prepare() {}
    void TearDown() override {
        if (mBridge.mStarted) mBridge.shutdown();
        for (const LogLine& l : mLog.mLines)
            if (l.tag == "VulkanDebugLayer" && l.level == LogLevel::Error) ADD_FAILURE() << "validation error: " << l.text;
        if (mContext) backend::release_cuda_device(mContext);
        for (const std::string& f : mFiles) std::remove(f.c_str());
        if (!mDir.empty()) rmdir(mDir.c_str());
        if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
        memory_globals::unregister_thread();
        if (HasFailure())
            for (const LogLine& l : mLog.mLines)
                if (l.tag != "VulkanDebugLayer") std::printf("  log [%s] %s\n", l.tag.c_str(), l.text.c_str());
        CudaTest::TearDown();
    }

    // A box primitive of a uniform scale.
    static InstanceAsset box_instance(u64 uuid, const char* name, const float3& position, f32 size = 1.0f) {
        InstanceAsset box;
        box.uuid = uuid;
        box.name = string_cache_add(name, 0, 0, false);
        box.type = EInstanceType::Primitive;
        box.data.primitive.type = EPrimitiveType::Box;
        box.position = position;
        box.scale = float3(size, size, size);
        return box;
    }
    // A dynamic mesh whose vertices and triangles the caller's arrays give.
    static InstanceAsset dynamic_mesh(u64 uuid, const char* name, u32 vertices, u32 triangles,
                                      const float3& scale = float3(1.0f, 1.0f, 1.0f)) {
        InstanceAsset mesh;
        mesh.uuid = uuid;
        mesh.name = string_cache_add(name, 0, 0, false);
        mesh.type = EInstanceType::DynamicMesh;
        mesh.data.dynamicMesh.numVertices = vertices;
        mesh.data.dynamicMesh.numTriangles = triangles;
        mesh.scale = scale;
        return mesh;
    }

    // A box ahead of a camera at the origin looking down -z (uuid 20, "box"),
    // and with `cloth` a dynamic mesh of 3 vertices and 1 triangle (uuid 21,
    // "cloth"); with `flat` also one of 4 vertices and 2 triangles (uuid 22,
    // "flat") scaled (1, 0, 0), which leaves it out of the scene.
    std::string write_scene(const char* name, uint2 resolution, u32 cameras = 1, bool cloth = false,
                            bool flat = false) {
        Allocator* heap = memory_globals::default_allocator();
        SceneAsset scene(*heap);
        scene.instanceArray.push_back(box_instance(20, "box", float3(0.0f, 0.0f, -3.0f)));
        if (cloth) scene.instanceArray.push_back(dynamic_mesh(21, "cloth", 3, 1));
        if (flat) scene.instanceArray.push_back(dynamic_mesh(22, "flat", 4, 2, float3(1.0f, 0.0f, 0.0f)));
        CameraAsset camera;
        camera.nearPlane = 0.1f;
        camera.farPlane = 100.0f;
        camera.resolution = resolution;
        for (u32 i = 0; i < cameras; ++i) scene.cameraArray.push_back(camera);
        String text(heap);
        EXPECT_TRUE(write_scene_json(scene, text, false));
        return write_file(name, std::string(text.c_str(), text.length()));
    }

    // Writes a file into the test's directory (removed with it); its path.
    std::string write_file(const char* name, const std::string& bytes) {
        const std::string path = mDir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        mFiles.push_back(path);
        return path;
    }

    // A description that drives the box of a scene with `cloth` (one rigid
    // slot) and the cloth (one deformable object).
    static BridgeUpdateDesc box_and_cloth() {
        BridgeUpdateDesc desc;
        desc.numRigidGeom = 1;
        desc.numDeformVertices = 3;
        desc.numDeformTriangles = 1;
        desc.numDeformObjects = 1;
        desc.references.push_back(SceneReference{20, string_cache_add("box", 0, 0, false)});
        desc.references.push_back(SceneReference{21, string_cache_add("cloth", 0, 0, false)});
        return desc;
    }

    bool start(ERenderMode mode = ERenderMode::Forward) {
        BridgeStartupParams params;
        params.cudaDevice = reinterpret_cast<u64>(mContext);
        params.maxViewportWidth = kSize;
        params.maxViewportHeight = kSize;
        params.renderMode = mode;
        return mBridge.startup(params, KIV_ASSETS_DIR);
    }

    // How far the middle of a frame is from the left end of its row, summed
    // over the channels: the sky changes little along a row, the box a lot.
    static int middle_against_edge(const std::vector<u8>& rgb) {
        const size_t middle = (size_t(kSize / 2) * kSize + kSize / 2) * 3, edge = size_t(kSize / 2) * kSize * 3;
        int d = 0;
        for (int c = 0; c < 3 && middle + c < rgb.size(); ++c) d += std::abs(int(rgb[middle + c]) - int(rgb[edge + c]));
        return d;
    }
    static constexpr int kBoxAhead = 40;  // at least this with the box in the middle
    static constexpr int kNoBox = 8;      // below this without it

    u32 count(const std::string& tagAndText) const {
        u32 n = 0;
        for (const std::string& l : lines_of(mLog)) n += l == tagAndText;
        return n;
    }

    GPUBridge mBridge{};
    CudaContext* mContext = nullptr;
    std::string mDir;
    std::vector<std::string> mFiles;
};

TEST_F(GPUBridgeRenderingTest, RendersASceneCameraIntoTheColourOutput) {
    ASSERT_TRUE(start());
    // Start-up prepares the chosen mode's programs and says how long it took.
    EXPECT_TRUE(mBridge.mServer->renderer().frame_renderer().prepared(u32(ERenderMode::Forward)));
    EXPECT_FALSE(mBridge.mServer->renderer().frame_renderer().prepared(u32(ERenderMode::Debug)));
    u32 startedLines = 0;
    for (const std::string& l : lines_of(mLog)) startedLines += l.rfind("GPUBridge|startup: Started in ", 0) == 0;
    EXPECT_EQ(startedLines, 1u);
    ASSERT_NE(mBridge.mServer, nullptr);
    EXPECT_EQ(mBridge.mInteropBuffers.cameraColorBufferSize, kSize * kSize * 3);
    ASSERT_NE(mBridge.mColorOutput, 0u);
    // Render before a scene: nothing to render, nothing handed back.
    EXPECT_EQ(mBridge.render_frame(kMainCameraIndex), 0u);
    EXPECT_EQ(mBridge.render_frame(0), 0u);

    ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("scene.json", uint2(kSize, kSize)).c_str()));
    // A second load while one is loaded is refused, aloud.
    mLog.mLines.clear();
    EXPECT_FALSE(mBridge.load_scene_from_file(mFiles.back().c_str()));
    EXPECT_EQ(lines_of(mLog), std::vector<std::string>{"GPUBridge|load_scene_from_file: A scene is already loaded: call "
                                                       "unload_scene first (" + mFiles.back() + ")."});

    // A scene camera before the first allocation: no frame can reach the colour
    // output, and the call says so instead of handing back an empty one.
    mLog.mLines.clear();
    EXPECT_EQ(mBridge.render_frame(0), 0u);
    EXPECT_EQ(count("GPUBridge|render_frame: No scene buffers allocated: call allocate_scene_buffers first."), 1u);
    EXPECT_EQ(mLog.mLines.size(), 1u);

    BridgeUpdateDesc desc;
    ASSERT_TRUE(mBridge.allocate_scene_buffers(desc));
    const CUdeviceptr frame = mBridge.render_frame(0);
    ASSERT_EQ(frame, mBridge.mColorOutput);
    const u8* rgb = reinterpret_cast<const u8*>(static_cast<uintptr_t>(frame));
    // The box fills the middle of the image; the corners show what lies behind it.
    const u8* centre = rgb + (size_t(kSize / 2) * kSize + kSize / 2) * 3;
    const u8* corner = rgb;
    EXPECT_NE(std::vector<u8>(centre, centre + 3), std::vector<u8>(corner, corner + 3));

    // The same frame rendered and copied into the caller's memory: the camera's
    // bytes only, the colour output untouched; no copy past the colour buffer.
    const std::vector<u8> kept(rgb, rgb + kSize * kSize * 3);
    std::vector<u8> own(kSize * kSize * 3 + 1, 0xAB);
    const CUdeviceptr ownAddress = static_cast<CUdeviceptr>(reinterpret_cast<uintptr_t>(own.data()));
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(mBridge.mColorOutput)), 0, kept.size());
    ASSERT_TRUE(mBridge.render_camera(0));
    ASSERT_TRUE(mBridge.copy_frame(ownAddress, kept.size()));
    EXPECT_EQ(std::vector<u8>(own.begin(), own.end() - 1), kept);
    EXPECT_EQ(own.back(), 0xAB);
    EXPECT_EQ(rgb[0] | rgb[kept.size() - 1], 0);
    mLog.mLines.clear();
    EXPECT_FALSE(mBridge.copy_frame(ownAddress, kept.size() + 1));
    EXPECT_EQ(count("GPUBridge|copy_frame: 3073 bytes asked of a colour buffer of 3072."), 1u);

    // The main camera renders too; the scene camera's frame stays as it was.
    EXPECT_EQ(mBridge.render_frame(kMainCameraIndex), mBridge.mColorOutput);

    // A frame that could not be copied out is no frame.
    cuda_driver_testing::host_device_fail_next(kCudaEntry_cuMemcpyDtoD, CUDA_ERROR_ILLEGAL_ADDRESS);
    mLog.mLines.clear();
    EXPECT_EQ(mBridge.render_frame(0), 0u);
    EXPECT_EQ(count("KIV][ASSERT_FAILURE|GPUBridge: Failed to copy camera color buffer to CUDA."), 1u);

    // An index past the scene's cameras.
    EXPECT_EQ(mBridge.render_frame(1), 0u);
    EXPECT_EQ(count("KIV][ASSERT_FAILURE|GPUBridge: render_frame: Invalid camera index 1, only 1 cameras in the scene."), 1u);

    EXPECT_FALSE(mBridge.set_env_map(0));  // the scene has no environment map
    float3 position;
    SceneReference ref;
    EXPECT_TRUE(mBridge.trace_ray(float3(0, 0, 0), float3(0, 0, -1), float2(0, 100), position, ref));
    EXPECT_NEAR(position.z, -2.5f, 1e-3f);

    EXPECT_TRUE(mBridge.unload_scene());
    EXPECT_FALSE(mBridge.unload_scene());
    EXPECT_EQ(mBridge.render_frame(0), 0u);
    EXPECT_TRUE(mBridge.shutdown());
    EXPECT_EQ(mBridge.mServer, nullptr);
    EXPECT_EQ(mBridge.mColorOutput, 0u);
    EXPECT_EQ(mBridge.mCameraColorImport, nullptr);
}

// Fault: a maximum viewport beyond the device's largest image started without
// a colour target, so every frame failed later. The start fails in one line
// naming the limit; the bridge keeps what it brought up for shutdown().
TEST_F(GPUBridgeRenderingTest, AViewportBeyondTheDevicesLargestImageFailsTheStart) {
    BridgeStartupParams params;
    params.cudaDevice = reinterpret_cast<u64>(mContext);
    params.maxViewportWidth = 30000;
    params.maxViewportHeight = 16;
    params.renderMode = ERenderMode::Forward;
    EXPECT_FALSE(mBridge.startup(params, KIV_ASSETS_DIR));
    u32 limitLines = 0;
    for (const std::string& l : lines_of(mLog))
        limitLines += l.rfind("GPUBridge|startup: The maximum viewport size (30000 x 16) is larger than the device's "
                              "largest image (", 0) == 0;
    EXPECT_EQ(limitLines, 1u);
    EXPECT_TRUE(mBridge.mStarted);
    EXPECT_TRUE(mBridge.shutdown());
    EXPECT_EQ(mBridge.mServer, nullptr);
    EXPECT_EQ(mBridge.mColorOutput, 0u);
}

// Fault: a maximum viewport whose buffers the device cannot make started all
// the same ("Failed to create a buffer." and success, at 16384 x 16384 on
// lavapipe, whose largest buffer is 2 GiB): the path tracers then never
// denoised. The colour buffer in every mode, and the denoiser's data in the
// path-tracing modes, must fit the device's largest buffer; a size that does
// not fails the start in one line naming the limit (here lowered so that 64 x 64
// meets it), and no buffer creation is tried and failed.
TEST_F(GPUBridgeRenderingTest, AViewportWhoseBuffersTheDeviceCannotHoldFailsTheStart) {
    struct Case {
        ERenderMode mode;
        u64 largestBuffer;
        const char* line;  // empty: the start succeeds
    } cases[] = {
        {ERenderMode::Forward, 64 * 64 * 3 - 1,
         "GPUBridge|startup: The maximum viewport size (64 x 64) needs a colour buffer of 12288 bytes; the device's "
         "largest buffer holds 12287 bytes."},
        {ERenderMode::FastPathTracer, 64 * 64 * 24 - 1,
         "GPUBridge|startup: The maximum viewport size (64 x 64) needs 98304 bytes of denoiser data in one buffer; "
         "this device denoises at most 4095 pixels (its largest buffer holds 98303 bytes)."},
        {ERenderMode::RefPathTracer, 64 * 64 * 24 - 1,
         "GPUBridge|startup: The maximum viewport size (64 x 64) needs 98304 bytes of denoiser data in one buffer; "
         "this device denoises at most 4095 pixels (its largest buffer holds 98303 bytes)."},
        // The modes that never denoise start, with the denoiser disabled.
        {ERenderMode::Forward, 64 * 64 * 24 - 1, ""},
        {ERenderMode::Debug, 64 * 64 * 24 - 1, ""},
        {ERenderMode::FastPathTracer, 64 * 64 * 24, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + std::to_string(u32(c.mode)) + ", largest buffer " +
                     std::to_string(c.largestBuffer));
        mLog.mLines.clear();
        device_limits_testing::lower_buffer_bytes(c.largestBuffer);
        BridgeStartupParams params;
        params.cudaDevice = reinterpret_cast<u64>(mContext);
        params.maxViewportWidth = 64;
        params.maxViewportHeight = 64;
        params.renderMode = c.mode;
        const bool started = mBridge.startup(params, KIV_ASSETS_DIR);
        device_limits_testing::use_device_limits();
        std::vector<std::string> errors;
        for (const LogLine& l : mLog.mLines)
            if (l.level == LogLevel::Error && l.tag != "VulkanDebugLayer") errors.push_back(l.tag + "|" + l.text);
        if (c.line[0] == '\0') {
            EXPECT_TRUE(started);
            EXPECT_EQ(errors, std::vector<std::string>{});
        } else {
            EXPECT_FALSE(started);
            EXPECT_EQ(errors, std::vector<std::string>{c.line});
        }
        EXPECT_TRUE(mBridge.shutdown());
        mBridge = GPUBridge{};
    }
}

TEST_F(GPUBridgeRenderingTest, CameraLargerThanTheViewportIsRefused) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("large.json", uint2(kSize * 2, kSize)).c_str()));
    EXPECT_EQ(mBridge.render_frame(0), 0u);
    EXPECT_EQ(count("GPUBridge|render_frame: Camera resolution (64 x 32) exceeds maximum viewport size (32 x 32)."),
              1u);
}

TEST_F(GPUBridgeRenderingTest, AllocationsThatCannotBeServedAreRefused) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("two.json", uint2(kSize, kSize), 2).c_str()));
    BridgeUpdateDesc desc;
    desc.numCameras = 1;  // the camera update would read a second entry
    EXPECT_FALSE(mBridge.allocate_scene_buffers(desc));
    EXPECT_EQ(count("GPUBridge|allocate_scene_buffers: 1 cameras driven but the scene has 2; drive all of them or none."),
              1u);
    EXPECT_EQ(mBridge.mInteropBuffers.cameraPositionBuffer, nullptr);
    desc.numCameras = 2;
    EXPECT_TRUE(mBridge.allocate_scene_buffers(desc));
    EXPECT_NE(mBridge.mInteropBuffers.cameraPositionBuffer, nullptr);

    // More poses than any buffer can hold: the group is left out, the others stay.
    desc.numRigidGeom = 0x40000000u;
    EXPECT_FALSE(mBridge.allocate_scene_buffers(desc));
    EXPECT_EQ(mBridge.mInteropBuffers.meshPositionBuffer, nullptr);
    EXPECT_EQ(mBridge.mInteropBuffers.numRigidGeom, 0u);
    EXPECT_EQ(mBridge.mUpdateData.numRigidGeom, 0u);
    EXPECT_NE(mBridge.mInteropBuffers.cameraPositionBuffer, nullptr);
    EXPECT_NE(mBridge.render_frame(0), 0u);
}

TEST_F(GPUBridgeRenderingTest, SharedBuffersFollowTheDescriptionAndRefuseBadUpdates) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("scene.json", uint2(kSize, kSize), 1, true).c_str()));

    BridgeUpdateDesc desc = box_and_cloth();
    desc.numCameras = 1;
    ASSERT_TRUE(mBridge.allocate_scene_buffers(desc));
    const BridgeInteropBuffers& b = mBridge.mInteropBuffers;
    EXPECT_NE(b.meshPositionBuffer, nullptr);
    EXPECT_NE(b.deformTriangleIndicesBuffer, nullptr);
    EXPECT_NE(mBridge.mCameraRotationsImport, nullptr);
    EXPECT_EQ(b.numDeformVertices, 3u);

    // Fewer groups: the deformable counts go back to 0 with their buffers.
    desc.numDeformObjects = 0;
    desc.numDeformVertices = 0;
    desc.numDeformTriangles = 0;
    ASSERT_TRUE(mBridge.allocate_scene_buffers(desc));
    EXPECT_EQ(b.deformVertexPositionBuffer, nullptr);
    EXPECT_EQ(mBridge.mDeformPositionsImport, nullptr);
    EXPECT_EQ(b.numDeformObjects, 0u);
    EXPECT_EQ(b.numDeformVertices, 0u);
    EXPECT_EQ(b.numDeformTriangles, 0u);

    // The caller's arrays: one rigid pose and one camera pose.
    alignas(16) f32 rigidPos[3] = {0, 0, 4}, rigidRot[4] = {0, 0, 0, 1};
    alignas(16) f32 camPos[3] = {0, 0, 0}, camRot[4] = {0, 0, 0, 1};
    BridgeUpdateData data;
    data.numRigidGeom = 1;
    data.numCameras = 1;
    data.rigidGeomPosPtr = reinterpret_cast<u64>(rigidPos);
    data.rigidGeomRotPtr = reinterpret_cast<u64>(rigidRot);
    data.camPosPtr = reinterpret_cast<u64>(camPos);
    data.camRotPtr = reinterpret_cast<u64>(camRot);
    data.deformVertexPosPtr = data.deformVertexUVsPtr = data.deformTriangleIndicesPtr = 1;

    struct Case {
        const char* what;
        void (*change)(BridgeUpdateData&);
        const char* line;
    } cases[] = {
        {"camera count", [](BridgeUpdateData& d) { d.numCameras = 2; },
         "KIV][ASSERT_FAILURE|GPUBridge: Scene structure has changed, re-allocation required."},
        {"more triangles", [](BridgeUpdateData& d) { d.numDeformTriangles = 1; },
         "KIV][ASSERT_FAILURE|GPUBridge: Scene structure has changed, re-allocation required."},
        {"rigid rotations", [](BridgeUpdateData& d) { d.rigidGeomRotPtr = 0; },
         "KIV][ASSERT_FAILURE|Inconsistency detected in rigid geometries."},
        {"deformable objects", [](BridgeUpdateData& d) { d.numDeformObjects = 1; },
         "KIV][ASSERT_FAILURE|GPUBridge: Scene structure has changed, re-allocation required."},
        {"camera rotations", [](BridgeUpdateData& d) { d.camRotPtr = 0; },
         "KIV][ASSERT_FAILURE|Inconsistency detected in cameras."},
    };
    for (const Case& c : cases) {
        BridgeUpdateData bad = data;
        c.change(bad);
        mLog.mLines.clear();
        EXPECT_FALSE(mBridge.update_scene_buffers(bad)) << c.what;
        EXPECT_EQ(lines_of(mLog), std::vector<std::string>{c.line}) << c.what;
        // Nothing of the refused record was taken over.
        EXPECT_EQ(mBridge.mUpdateData.camPosPtr, 0u) << c.what;
    }

    // The caller's host arrays are device memory on the host-memory device: copied
    // as given.
    EXPECT_TRUE(mBridge.update_scene_buffers(data));
    f32 back[3] = {};
    ASSERT_TRUE(backend::cu_extmem_readback(mBridge.mRigidPositionsImport, back, sizeof(back)));
    EXPECT_EQ(back[2], 4.0f);
    // Copies whose synchronisation reports a failure did not arrive: no success.
    cuda_driver_testing::host_device_fail_next(kCudaEntry_cuCtxSynchronize, CUDA_ERROR_ILLEGAL_ADDRESS);
    mLog.mLines.clear();
    EXPECT_FALSE(mBridge.update_scene_buffers(data));
    EXPECT_EQ(count("CUDA API|Call:   CudaDriverLoader::cuCtxSynchronize, "), 1u);
    EXPECT_TRUE(mBridge.update());
    EXPECT_NE(mBridge.render_frame(0), 0u);

    // No deformable object: the index is out of range.
    mLog.mLines.clear();
    EXPECT_FALSE(mBridge.set_deform_entity_active_triangles(0, 10));
    EXPECT_EQ(count("GPUBridge|set_deform_entity_active_triangles: deformIdx 0 out of range (numDeformGeom = 0)."),
              1u);
}

// A description that does not fit the scene's deformable objects would have
// the deformable update read the caller's arrays at the wrong places (or a
// primitive's shared vertices overwritten): it is refused with one line. Found
// before the hand-over, the earlier allocation stays; found once the references
// resolved, nothing stays allocated.
TEST_F(GPUBridgeRenderingTest, DescriptionsThatDoNotFitTheDeformablesAreRefused) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("cloth.json", uint2(kSize, kSize), 1, true).c_str()));
    const SceneReference box{20, string_cache_add("box", 0, 0, false)};
    const SceneReference cloth{21, string_cache_add("cloth", 0, 0, false)};
    const SceneReference nobody{99, string_cache_add("nobody", 0, 0, false)};
    struct Case {
        const char* what;
        u32 objects, vertices, triangles;
        std::vector<SceneReference> references;  // one rigid slot (box) first
        std::string line;
        bool keepsEarlier = false;
    } cases[] = {
        {"more objects than dynamic meshes", 2, 6, 2, {box, cloth, cloth},
         "allocate_scene_buffers: 2 deformable objects but the scene has 1 dynamic meshes.", true},
        {"a primitive as deformable", 1, 3, 1, {cloth, box},
         "allocate_scene_buffers: Deformable object 0 (reference 1) names an instance that is not a dynamic mesh."},
        {"no such instance", 1, 3, 1, {box, nobody},
         "allocate_scene_buffers: Deformable object 0 (reference 1) names no instance of the scene."},
        {"no reference", 1, 3, 1, {box},
         "allocate_scene_buffers: Deformable object 0 (reference 1) names no instance of the scene."},
        {"wrong triangle count", 1, 3, 2, {box, cloth},
         "allocate_scene_buffers: The deformable objects have 3 vertices and 1 triangles, the description gives 3 "
         "and 2."},
        {"wrong vertex count", 1, 4, 1, {box, cloth},
         "allocate_scene_buffers: The deformable objects have 3 vertices and 1 triangles, the description gives 4 "
         "and 1."},
        {"vertices without objects", 0, 3, 1, {box},
         "allocate_scene_buffers: The deformable objects have 0 vertices and 0 triangles, the description gives 3 "
         "and 1."},
    };
    BridgeUpdateDesc good;
    good.numRigidGeom = 1;
    good.numDeformObjects = 1;
    good.numDeformVertices = 3;
    good.numDeformTriangles = 1;
    good.references.push_back(box);
    good.references.push_back(cloth);
    for (const Case& c : cases) {
        ASSERT_TRUE(mBridge.allocate_scene_buffers(good)) << c.what;
        BridgeUpdateDesc desc;
        desc.numRigidGeom = 1;
        desc.numDeformObjects = c.objects;
        desc.numDeformVertices = c.vertices;
        desc.numDeformTriangles = c.triangles;
        for (const SceneReference& r : c.references) desc.references.push_back(r);
        mLog.mLines.clear();
        EXPECT_FALSE(mBridge.allocate_scene_buffers(desc)) << c.what;
        std::vector<std::string> ours;
        for (const std::string& l : lines_of(mLog))
            if (l.rfind("GPUBridge|", 0) == 0) ours.push_back(l.substr(10));
        EXPECT_EQ(ours, std::vector<std::string>{c.line}) << c.what;
        const BridgeInteropBuffers& b = mBridge.mInteropBuffers;
        const u32 left = c.keepsEarlier ? 1u : 0u;
        EXPECT_EQ(b.deformVertexPositionBuffer != nullptr, c.keepsEarlier) << c.what;
        EXPECT_EQ(b.numDeformObjects, left) << c.what;
        EXPECT_EQ(mBridge.mUpdateData.numDeformVertices, 3 * left) << c.what;
        EXPECT_EQ(mBridge.mServer->interop_transform().deformObjectCount, left) << c.what;
    }
    // The scene renders on after a refusal; allocating again works.
    ASSERT_TRUE(mBridge.allocate_scene_buffers(good));
    EXPECT_NE(mBridge.render_frame(0), 0u);
}

// A dynamic mesh the scene left out for its scale ((1, 0, 0)) keeps its
// object in the caller's arrays: the description that counts it is taken,
// its slot reported once (with the references), and the other objects and
// the frames go on without a line more. It was refused whole: "2 deformable
// objects but the scene has 1 dynamic meshes."
TEST_F(GPUBridgeRenderingTest, ADynamicMeshLeftOutOfTheSceneKeepsItsObjectInTheArrays) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(
        mBridge.load_scene_from_file(write_scene("left_out.json", uint2(kSize, kSize), 1, true, true).c_str()));
    BridgeUpdateDesc desc;
    desc.numRigidGeom = 1;
    desc.numDeformObjects = 2;
    desc.numDeformVertices = 4 + 3;
    desc.numDeformTriangles = 2 + 1;
    desc.references.push_back(SceneReference{20, string_cache_add("box", 0, 0, false)});
    desc.references.push_back(SceneReference{22, string_cache_add("flat", 0, 0, false)});
    desc.references.push_back(SceneReference{21, string_cache_add("cloth", 0, 0, false)});
    mLog.mLines.clear();
    ASSERT_TRUE(mBridge.allocate_scene_buffers(desc));
    EXPECT_EQ(lines_of(mLog), std::vector<std::string>{"Transform Component|Interop Transform: Could not find "
                                                       "instance for scene ref 'flat' (UUID: 22)."});
    EXPECT_EQ(mBridge.mServer->interop_transform().deformObjectCount, 2u);

    alignas(16) f32 rigidPos[3] = {0, 0, -3}, rigidRot[4] = {0, 0, 0, 1};
    alignas(16) f32 positions[7 * 3] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -0.5f, -0.5f, -2, 0.5f, -0.5f, -2, 0, 0.5f, -2};
    alignas(16) f32 uvs[7 * 2] = {};
    alignas(16) u32 triangles[3 * 3] = {0, 1, 2, 0, 2, 3, 0, 1, 2};
    BridgeUpdateData data;
    data.numRigidGeom = 1;
    data.numDeformObjects = 2;
    data.numDeformVertices = 7;
    data.numDeformTriangles = 3;
    data.rigidGeomPosPtr = reinterpret_cast<u64>(rigidPos);
    data.rigidGeomRotPtr = reinterpret_cast<u64>(rigidRot);
    data.deformVertexPosPtr = reinterpret_cast<u64>(positions);
    data.deformVertexUVsPtr = reinterpret_cast<u64>(uvs);
    data.deformTriangleIndicesPtr = reinterpret_cast<u64>(triangles);
    mLog.mLines.clear();
    for (u32 frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(mBridge.update_scene_buffers(data));
        EXPECT_TRUE(mBridge.update());
        EXPECT_NE(mBridge.render_frame(0), 0u);
    }
    EXPECT_EQ(lines_of(mLog), std::vector<std::string>{}) << "nothing more of the left-out slot";
}

// A camera without pixels has no frame to hand back: one line, nothing rendered.
TEST_F(GPUBridgeRenderingTest, ACameraWithoutPixelsIsRefused) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("empty.json", uint2(0, 0)).c_str()));
    ASSERT_TRUE(mBridge.allocate_scene_buffers(BridgeUpdateDesc{}));
    mLog.mLines.clear();
    EXPECT_EQ(mBridge.render_frame(0), 0u);
    EXPECT_EQ(lines_of(mLog),
              std::vector<std::string>{"GPUBridge|render_frame: Camera 0 has a resolution of 0 x 0: there is nothing to render."});
}

TEST_F(GPUBridgeRenderingTest, ReallocationDropsThePointersGivenForOtherCounts) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("scene.json", uint2(kSize, kSize)).c_str()));
    BridgeUpdateDesc desc;
    desc.numRigidGeom = 1;
    desc.references.push_back(SceneReference{20, string_cache_add("box", 0, 0, false)});
    ASSERT_TRUE(mBridge.allocate_scene_buffers(desc));

    // One pose each, followed in the same device block by data of the caller's
    // that is no part of the arrays.
    alignas(16) f32 positions[12] = {0, 0, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    alignas(16) f32 rotations[16] = {0, 0, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    BridgeUpdateData data;
    data.numRigidGeom = 1;
    data.rigidGeomPosPtr = reinterpret_cast<u64>(positions);
    data.rigidGeomRotPtr = reinterpret_cast<u64>(rotations);
    EXPECT_TRUE(mBridge.update_scene_buffers(data));

    // The same counts again: the pointers stay and the data is copied again.
    ASSERT_TRUE(mBridge.allocate_scene_buffers(desc));
    EXPECT_TRUE(mBridge.update_scene());
    f32 back[12] = {};
    ASSERT_TRUE(backend::cu_extmem_readback(mBridge.mRigidPositionsImport, back, 3 * sizeof(f32)));
    EXPECT_EQ(back[2], 4.0f);

    // Four slots now: the one-pose arrays are not read as four.
    desc.numRigidGeom = 4;
    ASSERT_TRUE(mBridge.allocate_scene_buffers(desc));
    EXPECT_EQ(mBridge.mUpdateData.rigidGeomPosPtr, 0u);
    EXPECT_EQ(mBridge.mUpdateData.rigidGeomRotPtr, 0u);
    mLog.mLines.clear();
    EXPECT_FALSE(mBridge.update_scene());
    EXPECT_EQ(count("KIV][ASSERT_FAILURE|GPUBridge: Invalid rigid geometry pointers."), 1u);
    ASSERT_TRUE(backend::cu_extmem_readback(mBridge.mRigidPositionsImport, back, sizeof(back)));
    for (f32 v : back) EXPECT_NE(v, 9.0f);
}

// Updates that would drive nothing are refused with one line: without a
// scene, for a scene loaded again without a new allocation (the slots of the
// scene before it were let go with it, so the box would stay at its file
// pose), and for data of another deformable object count. An episode loop
// that loads, allocates and drives goes on working, and so does a static
// scene's empty allocation.
TEST_F(GPUBridgeRenderingTest, UpdatesThatWouldDriveNothingAreRefused) {
    ASSERT_TRUE(start());
    const std::string loadFirst =
        "No scene buffers allocated since the scene was loaded: call allocate_scene_buffers first.";
    auto refused = [&](const BridgeUpdateData& data, const std::string& why) {
        mLog.mLines.clear();
        EXPECT_FALSE(mBridge.update_scene_buffers(data)) << why;
        EXPECT_FALSE(mBridge.update_scene()) << why;
        EXPECT_EQ(lines_of(mLog), (std::vector<std::string>{"GPUBridge|update_scene_buffers: " + why,
                                                            "GPUBridge|update_scene: " + why}));
    };
    refused(BridgeUpdateData{}, "No scene is loaded.");

    const std::string scene = write_scene("episode.json", uint2(kSize, kSize), 1, true);
    ASSERT_TRUE(mBridge.load_scene_from_file(scene.c_str()));
    refused(BridgeUpdateData{}, loadFirst);

    const BridgeUpdateDesc desc = box_and_cloth();
    // The box pushed back from 3 to 6 ahead; the cloth off to the side.
    alignas(16) f32 boxPos[3] = {0, 0, -6}, boxRot[4] = {0, 0, 0, 1};
    alignas(16) f32 clothPos[9] = {5, 0, -3, 6, 0, -3, 5, 1, -3}, clothUVs[6] = {0, 0, 1, 0, 0, 1};
    alignas(16) u32 clothTriangles[3] = {0, 1, 2};
    BridgeUpdateData data;
    data.numRigidGeom = 1;
    data.rigidGeomPosPtr = reinterpret_cast<u64>(boxPos);
    data.rigidGeomRotPtr = reinterpret_cast<u64>(boxRot);
    data.numDeformObjects = 1;
    data.numDeformVertices = 3;
    data.numDeformTriangles = 1;
    data.deformVertexPosPtr = reinterpret_cast<u64>(clothPos);
    data.deformVertexUVsPtr = reinterpret_cast<u64>(clothUVs);
    data.deformTriangleIndicesPtr = reinterpret_cast<u64>(clothTriangles);
    // Where a ray along the camera's axis meets the box, and whom it names.
    auto box_front = [&](f32 expectedZ, u64 expectedUuid) {
        ASSERT_NE(mBridge.render_frame(0), 0u);
        float3 position;
        SceneReference ref;
        ASSERT_TRUE(mBridge.trace_ray(float3(0, 0, 0), float3(0, 0, -1), float2(0, 100), position, ref));
        EXPECT_NEAR(position.z, expectedZ, 1e-3f);
        EXPECT_EQ(ref.targetUUID, expectedUuid);
    };

    for (int episode = 0; episode < 2; ++episode) {
        ASSERT_TRUE(mBridge.allocate_scene_buffers(desc)) << episode;
        ASSERT_TRUE(mBridge.update_scene_buffers(data)) << episode;
        box_front(-5.5f, 20);

        // Counts other than the allocation's: the deformable objects too.
        for (u32 objects : {0u, 2u}) {
            BridgeUpdateData other = data;
            other.numDeformObjects = objects;
            mLog.mLines.clear();
            EXPECT_FALSE(mBridge.update_scene_buffers(other)) << objects;
            EXPECT_EQ(lines_of(mLog), std::vector<std::string>{"KIV][ASSERT_FAILURE|GPUBridge: Scene structure has "
                                                               "changed, re-allocation required."});
        }
        BridgeUpdateData noUVs = data;
        noUVs.deformVertexUVsPtr = 0;
        mLog.mLines.clear();
        EXPECT_FALSE(mBridge.update_scene_buffers(noUVs));
        EXPECT_EQ(lines_of(mLog),
                  std::vector<std::string>{"KIV][ASSERT_FAILURE|Inconsistency detected in deformable geometries."});

        // The episode ends: the scene is loaded again. Until its allocation
        // nothing is driven, and every update says so.
        ASSERT_TRUE(mBridge.unload_scene());
        refused(data, "No scene is loaded.");
        ASSERT_TRUE(mBridge.load_scene_from_file(scene.c_str()));
        refused(data, loadFirst);
        box_front(-2.5f, ~0ull);
    }

    // A static scene: an allocation without slots, and updates without data.
    ASSERT_TRUE(mBridge.allocate_scene_buffers(BridgeUpdateDesc{}));
    mLog.mLines.clear();
    EXPECT_TRUE(mBridge.update_scene_buffers(BridgeUpdateData{}));
    EXPECT_TRUE(mBridge.update_scene());
    EXPECT_TRUE(lines_of(mLog).empty());
    // An allocation refused once the references resolved leaves none.
    BridgeUpdateDesc wrong = desc;
    wrong.numDeformVertices = 4;
    EXPECT_FALSE(mBridge.allocate_scene_buffers(wrong));
    refused(BridgeUpdateData{}, loadFirst);
}

// A camera's resolution is measured whole: a side of 65536 or more, which the
// GPU camera record keeps modulo 65536, is refused as being above the maximum
// viewport, by the line that names it, along either axis.
TEST_F(GPUBridgeRenderingTest, CameraSidesOf65536AndMoreAreRefusedByTheirRealSize) {
    ASSERT_TRUE(start());
    const uint2 sizes[] = {uint2(65536 + kSize, kSize), uint2(65536, kSize), uint2(kSize, 65536 + kSize),
                           uint2(kSize, 65536), uint2(3000000000u, kSize)};
    for (const uint2 size : sizes) {
        ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("huge.json", size).c_str()));
        ASSERT_TRUE(mBridge.allocate_scene_buffers(BridgeUpdateDesc{}));
        mLog.mLines.clear();
        EXPECT_EQ(mBridge.render_frame(0), 0u) << size.x << " x " << size.y;
        EXPECT_EQ(lines_of(mLog), std::vector<std::string>{"GPUBridge|render_frame: Camera resolution (" +
                                                           std::to_string(size.x) + " x " + std::to_string(size.y) +
                                                           ") exceeds maximum viewport size (32 x 32)."});
        u32 width = 0, height = 0;
        EXPECT_TRUE(mBridge.camera_resolution(0, &width, &height));
        EXPECT_EQ(width, size.x);
        EXPECT_EQ(height, size.y);
        ASSERT_TRUE(mBridge.unload_scene());
    }
}

// Every frame path the bridge drives, on the validation layer with its
// synchronisation checks (the fixture fails the test on a hazard): in each
// shaded mode, without anti-aliasing and with MSAA 4x, a box placed by the
// caller's pose, a transparent box beside it, a cloth shaped by the caller's
// vertices and a gaussian splat; each frame read back through the shared
// colour buffer, then a pick and a ray. The frames show the box in the middle
// and the pick names it.
TEST_F(GPUBridgeRenderingTest, EveryShadedModeDrawsTransparencySplatsAndDrivenGeometryWithItsBarriers) {
    Allocator* heap = memory_globals::default_allocator();
    SceneAsset scene(*heap);
    scene.instanceArray.push_back(box_instance(20, "box", float3(0, 0, -3)));
    InstanceAsset glass = box_instance(23, "glass", float3(-0.7f, -0.4f, -2), 0.4f);
    glass.matOverride.albedoColor = float4(0.2f, 0.4f, 0.9f, 0.4f);
    glass.matOverride.opacity = EMaterialOpacity::Transparent;
    glass.matOverride.properties |= EMaterialProperty::Opacity | EMaterialProperty::AlbedoColor;
    scene.instanceArray.push_back(glass);
    scene.instanceArray.push_back(dynamic_mesh(21, "cloth", 3, 1));
    // One splat at the file's origin, placed up and to the left.
    PlyFileLayout ply;
    ply.properties = splat_properties(0);
    ply.rows = {PlySplat{{0, 0, 0}, {1.5, -1.0, -1.0}, {}, 9.0, {-2.5, -2.5, -2.5}, {1, 0, 0, 0}}.row()};
    write_file("splat.ply", ply_file(ply));
    LightFieldAsset splat;
    splat.uuid = 50;
    splat.type = ELightFieldType::GaussianField;
    splat.uri = string_cache_add("splat.ply", 0, 0, false);
    splat.position = float3(-0.6f, 0.5f, -2.5f);
    scene.lightFieldArray.push_back(splat);
    // Camera 0 denoises its traced frames, camera 1 draws and traces with
    // four samples a pixel; 16 paths a pixel take the fast tracer through its
    // refining iterations.
    for (const EAntiAliasing aa : {EAntiAliasing::Off, EAntiAliasing::MSAA4x}) {
        CameraAsset camera;
        camera.nearPlane = 0.1f;
        camera.farPlane = 100.0f;
        camera.resolution = uint2(kSize, kSize);
        camera.antiAliasing = aa;
        camera.spp = 16;
        camera.denoise = aa == EAntiAliasing::Off;
        scene.cameraArray.push_back(camera);
    }
    String text(heap);
    ASSERT_TRUE(write_scene_json(scene, text, false));
    const std::string file = write_file("frames.json", std::string(text.c_str(), text.length()));

    BridgeUpdateDesc desc = box_and_cloth();
    desc.numCameras = 2;
    alignas(16) f32 boxPos[3] = {0, 0, -3}, boxRot[4] = {0, 0, 0, 1};
    alignas(16) f32 camPos[6] = {}, camRot[8] = {0, 0, 0, 1, 0, 0, 0, 1};
    alignas(16) f32 clothPos[9] = {0.4f, 0.4f, -2, 0.9f, 0.4f, -2, 0.65f, 0.9f, -2}, clothUVs[6] = {0, 0, 1, 0, 0, 1};
    alignas(16) u32 clothTriangles[3] = {0, 1, 2};
    BridgeUpdateData data;
    data.numRigidGeom = 1;
    data.numCameras = 2;
    data.numDeformObjects = 1;
    data.numDeformVertices = 3;
    data.numDeformTriangles = 1;
    data.rigidGeomPosPtr = reinterpret_cast<u64>(boxPos);
    data.rigidGeomRotPtr = reinterpret_cast<u64>(boxRot);
    data.camPosPtr = reinterpret_cast<u64>(camPos);
    data.camRotPtr = reinterpret_cast<u64>(camRot);
    data.deformVertexPosPtr = reinterpret_cast<u64>(clothPos);
    data.deformVertexUVsPtr = reinterpret_cast<u64>(clothUVs);
    data.deformTriangleIndicesPtr = reinterpret_cast<u64>(clothTriangles);

    const struct {
        ERenderMode mode;
        const char* name;
    } modes[] = {{ERenderMode::Forward, "forward"},
                 {ERenderMode::FastPathTracer, "fast_path_tracer"},
                 {ERenderMode::RefPathTracer, "reference_path_tracer"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(start(m.mode));
        ASSERT_TRUE(mBridge.load_scene_from_file(file.c_str()));
        ASSERT_TRUE(mBridge.allocate_scene_buffers(desc));
        // Two frames a camera: the second with the cloth moved, so that the
        // deformation runs again on connectivity it built in the first.
        for (u32 frame = 0; frame < 2; ++frame) {
            clothPos[1] = clothPos[4] = 0.4f + 0.1f * f32(frame);
            ASSERT_TRUE(mBridge.update_scene_buffers(data));
            ASSERT_TRUE(mBridge.update());
            for (u32 c = 0; c < 2; ++c) {
                SCOPED_TRACE(c == 0 ? "no anti-aliasing" : "MSAA 4x");
                const CUdeviceptr out = mBridge.render_frame(c);
                ASSERT_EQ(out, mBridge.mColorOutput);
                const u8* rgb = reinterpret_cast<const u8*>(static_cast<uintptr_t>(out));
                const std::vector<u8> pixels(rgb, rgb + kSize * kSize * 3);
                save_test_image_rgb8(std::string("bridge_frames_") + m.name + (c == 0 ? "_1x_" : "_4x_") +
                                         std::to_string(frame),
                                     pixels, kSize, kSize, 8);
                EXPECT_GT(middle_against_edge(pixels), kBoxAhead);
            }
        }
        float3 position;
        SceneReference ref;
        ASSERT_TRUE(mBridge.pick_pixel(0, uint2(kSize / 2, kSize / 2), position, ref));
        EXPECT_EQ(ref.targetUUID, 20u);
        EXPECT_NEAR(position.z, -2.5f, 0.05f);
        ASSERT_TRUE(mBridge.trace_ray(float3(0, 0, 0), float3(0, 0, -1), float2(0, 100), position, ref));
        EXPECT_EQ(ref.targetUUID, 20u);
        EXPECT_TRUE(mBridge.shutdown());
        mBridge = GPUBridge{};
    }
}

}  // namespace

// The bridge on a device made to behave like a GPU driver (memory objects
// larger than their buffers, dedicated memory preferred: the strict export
// layer) and the strict CUDA driver, with the caller's poses in device memory.
// Every import is held to the driver's contract, and nothing the bridge queued
// on the CUDA stream is still pending when it returns: the frame read back is
// the frame rendered.
class GPUBridgeStrictTest : public GPUBridgeRenderingTest {
protected:
    void prepare() override {
        // The CUDA device is the GPU Vulkan renders with.
        u8 uuid[16];
        ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
        Device* device = gfx::create_device(EDeviceSelection::Best, 0);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(gfx::device_uuid(device, uuid));
        gfx::destroy_device(device);
        gfx::shutdown_backend();
        mLayer = std::make_unique<StrictExportLayer>(4096, EStrictDedication::Preferred);
        ASSERT_TRUE(mLayer->ready());
        mDriver = std::make_unique<StrictCudaDriver>(mCudaDevices);
        ASSERT_TRUE(mDriver->ready());
        mDriver->set_device_uuid(mVulkanGpu, uuid);
        mVulkanUuid.assign(uuid, uuid + 16);
    }
    void TearDown() override {
        if (mBridge.mStarted) mBridge.shutdown();
        for (CUdeviceptr p : mCallerMemory) backend::cu_mem_deallocate(mContext, p);
        if (mDriver) {
            EXPECT_EQ(mDriver->breach_count(), 0u) << mDriver->breaches();
            EXPECT_EQ(mDriver->live_imports() + mDriver->live_mappings() + mDriver->live_allocations(), 0u);
        }
        if (mLayer) {
            EXPECT_EQ(mLayer->breach_count(), 0u) << mLayer->breaches();
        }
        GPUBridgeRenderingTest::TearDown();
        mDriver.reset();
        mLayer.reset();
    }

    // Device memory of the caller holding these floats.
    u64 device_array(std::initializer_list<f32> values) {
        const std::vector<f32> host(values);
        const CUdeviceptr p = backend::cu_mem_allocate(mContext, host.size() * sizeof(f32));
        EXPECT_NE(p, 0u);
        EXPECT_TRUE(backend::cuda_mem_upload(p, host.data(), host.size() * sizeof(f32)));
        mCallerMemory.push_back(p);
        return p;
    }
    void write_floats(u64 device, std::initializer_list<f32> values) {
        const std::vector<f32> host(values);
        EXPECT_TRUE(backend::cuda_mem_upload(device, host.data(), host.size() * sizeof(f32)));
    }

    // The scene of write_scene with its box (slot 0) and camera driven from
    // device memory of the caller's: the box 3 ahead, the camera at the origin.
    void drive_box() {
        ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("scene.json", uint2(kSize, kSize)).c_str()));
        BridgeUpdateDesc desc;
        desc.numRigidGeom = 1;
        desc.numCameras = 1;
        desc.references.push_back(SceneReference{20, string_cache_add("box", 0, 0, false)});
        ASSERT_TRUE(mBridge.allocate_scene_buffers(desc)) << mDriver->breaches();
        mData.numRigidGeom = 1;
        mData.numCameras = 1;
        mData.rigidGeomPosPtr = device_array({0, 0, -3});
        mData.rigidGeomRotPtr = device_array({0, 0, 0, 1});
        mData.camPosPtr = device_array({0, 0, 0});
        mData.camRotPtr = device_array({0, 0, 0, 1});
    }
    // Camera 0's frame as the colour output holds it after render_frame
    // (empty when it handed none back), saved under `name`.
    std::vector<u8> frame(const char* name) {
        const CUdeviceptr out = mBridge.render_frame(0);
        if (out == 0) return {};
        EXPECT_EQ(out, mBridge.mColorOutput);
        EXPECT_EQ(mDriver->pending(), 0u) << "the frame's copy finished before it was handed on";
        // Read as another stream would: straight from the device memory.
        const u8* rgb = reinterpret_cast<const u8*>(static_cast<uintptr_t>(out));
        std::vector<u8> pixels(rgb, rgb + kSize * kSize * 3);
        save_test_image_rgb8(name, pixels, kSize, kSize, 8);
        return pixels;
    }

    std::unique_ptr<StrictExportLayer> mLayer;
    std::unique_ptr<StrictCudaDriver> mDriver;
    std::vector<CUdeviceptr> mCallerMemory;
    int mCudaDevices = 1;  // the GPUs the CUDA driver presents
    int mVulkanGpu = 0;    // the one of them Vulkan renders on (its UUID is the software device's)
    std::vector<u8> mVulkanUuid;
    BridgeUpdateData mData;
};

// A machine with two GPUs of which Vulkan has only CUDA's device 1, as when
// CUDA and Vulkan count the GPUs differently.
class GPUBridgeStrictTwoGpuTest : public GPUBridgeStrictTest {
protected:
    void prepare() override {
        mCudaDevices = 2;
        mVulkanGpu = 1;
        GPUBridgeStrictTest::prepare();
    }
    std::vector<std::string> error_lines() const {
        std::vector<std::string> out;
        for (const LogLine& l : mLog.mLines)
            if (l.level == LogLevel::Error && l.tag != "VulkanDebugLayer") out.push_back(l.tag + "|" + l.text);
        return out;
    }
    // Starts on CUDA device 1, the software device: the start shares memory
    // with it, renders on its GPU and camera 0's frame (saved under `name`)
    // shows the box, without an error line.
    void start_on_cuda_device_1(const char* name) {
        backend::release_cuda_device(mContext);
        mContext = backend::retain_cuda_device(1);
        ASSERT_NE(mContext, nullptr);
        mLog.mLines.clear();
        ASSERT_TRUE(start()) << mDriver->breaches();
        u8 uuid[16];
        ASSERT_TRUE(gfx::device_uuid(mBridge.mServer->device(), uuid));
        EXPECT_EQ(std::vector<u8>(uuid, uuid + 16), mVulkanUuid);
        ASSERT_TRUE(mBridge.load_scene_from_file(write_scene("scene.json", uint2(kSize, kSize)).c_str()));
        ASSERT_TRUE(mBridge.allocate_scene_buffers(BridgeUpdateDesc{}));
        EXPECT_GT(middle_against_edge(frame(name)), kBoxAhead);
        EXPECT_TRUE(error_lines().empty());
    }
};

TEST_F(GPUBridgeStrictTest, PosesFromDeviceMemoryReachTheFrameAndTheFrameIsCompleteOnReturn) {
    ASSERT_TRUE(start());
    ExportedMemoryInfo color;
    ASSERT_TRUE(gfx::buffer_exported_memory(mBridge.mInteropBuffers.cameraColorBuffer, &color));
    EXPECT_EQ(color.allocationSize, 4096u) << "the colour buffer's memory object is larger than its 3072 bytes";
    EXPECT_TRUE(color.dedicated);
    ASSERT_NE(mBridge.mCameraColorImport, nullptr) << mDriver->breaches();
    drive_box();
    if (HasFatalFailure()) return;
    const BridgeUpdateData& data = mData;

    // CUDA writes the poses and reads the colour buffer between frames: each
    // of those uses must find the buffer released by Vulkan, and Vulkan must
    // acquire it back before its own.
    const BridgeInteropBuffers& shared = mBridge.mInteropBuffers;
    const std::vector<GraphicsBuffer*> written = {shared.meshPositionBuffer, shared.meshRotationBuffer,
                                                  shared.cameraPositionBuffer, shared.cameraRotationBuffer};
    auto frame = [&](const char* name) {
        EXPECT_TRUE(mBridge.update_scene_buffers(data));
        for (GraphicsBuffer* b : written) mLayer->external_use(u64(b->mBuffer));
        EXPECT_EQ(mDriver->pending(), 0u) << "the copies into the shared buffers finished before the frame";
        const CUdeviceptr out = mBridge.render_frame(0);
        mLayer->external_use(u64(shared.cameraColorBuffer->mBuffer));
        EXPECT_EQ(out, mBridge.mColorOutput);
        EXPECT_EQ(mDriver->pending(), 0u) << "the frame's copy finished before it was handed on";
        // Read as another stream would: straight from the device memory.
        const u8* rgb = reinterpret_cast<const u8*>(static_cast<uintptr_t>(mBridge.mColorOutput));
        std::vector<u8> pixels(rgb, rgb + kSize * kSize * 3);
        save_test_image_rgb8(name, pixels, kSize, kSize, 8);
        return pixels;
    };
    // How far the middle of a frame is from the left end of its row, summed
    // over the channels: the sky changes little along a row, the box a lot.
    auto middle_against_edge = [](const std::vector<u8>& rgb) {
        const size_t middle = (size_t(kSize / 2) * kSize + kSize / 2) * 3, edge = size_t(kSize / 2) * kSize * 3;
        int d = 0;
        for (int c = 0; c < 3; ++c) d += std::abs(int(rgb[middle + c]) - int(rgb[edge + c]));
        return d;
    };

    // The box ahead of the camera fills the middle; moved aside, the middle
    // shows the sky behind it, as the left edge of the same row does (the sky
    // changes with height only).
    const std::vector<u8> ahead = frame("bridge_strict_box_ahead");
    EXPECT_GT(middle_against_edge(ahead), 40);
    write_floats(data.rigidGeomPosPtr, {100, 0, -3});
    const std::vector<u8> aside = frame("bridge_strict_box_aside");
    EXPECT_LT(middle_against_edge(aside), 8);
    // The camera turned half a turn about y looks away from where the box was
    // put back: the middle shows the background again.
    write_floats(data.rigidGeomPosPtr, {0, 0, -3});
    write_floats(data.camRotPtr, {0, 1, 0, 0});
    const std::vector<u8> away = frame("bridge_strict_camera_away");
    EXPECT_LT(middle_against_edge(away), 8);
    write_floats(data.camRotPtr, {0, 0, 0, 1});
    EXPECT_EQ(frame("bridge_strict_box_back"), ahead);
    for (GraphicsBuffer* b : {written[0], written[1], written[2], written[3], shared.cameraColorBuffer}) {
        const std::string record = mLayer->ownership(u64(b->mBuffer));
        EXPECT_EQ(ownership_breaks(record), "");
        EXPECT_EQ(std::count(record.begin(), record.end(), 'A'), 4) << record;
    }

    EXPECT_TRUE(mBridge.shutdown());
    EXPECT_EQ(mDriver->live_imports(), 0u);
    EXPECT_EQ(mDriver->live_mappings(), 0u);
}

// The GPU CUDA works on is the one Vulkan renders on; a CUDA device that no
// Vulkan device is refuses the start in one line naming both sides' devices,
// before anything is made or shared.
TEST_F(GPUBridgeStrictTwoGpuTest, RendersOnCudasGpuAndRefusesAGpuVulkanDoesNotHave) {
    // mContext is CUDA device 0, which Vulkan does not have.
    PhysicalDeviceIdentity vulkan[4];
    ASSERT_EQ(gfx::physical_device_identities(vulkan, 4), 1u);
    EXPECT_EQ(std::memcmp(vulkan[0].uuid, mVulkanUuid.data(), 16), 0);
    EXPECT_FALSE(start());
    EXPECT_FALSE(mBridge.mStarted);
    const std::string line = std::string("GPUBridge|startup: CUDA device 0 (UUID 01010101-0101-0101-0101-010101010101) "
                                         "is none of the Vulkan devices: \"") +
                             vulkan[0].name + "\" (UUID ";
    const std::vector<std::string> errors = error_lines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(line, 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("Memory cannot be shared across GPUs."), std::string::npos) << errors[0];
    EXPECT_EQ(mDriver->live_imports(), 0u);

    // CUDA device 1 is the software device: the start shares memory with it
    // and the frame comes back.
    start_on_cuda_device_1("bridge_strict_cuda_device_1");
}

// A machine with more GPUs than there once was room for: the software device
// listed kVulkanDevices times over and told apart by UUID (the strict export
// layer), so that only the last is the GPU of CUDA's device 1; device 0 is
// none of them.
class GPUBridgeStrictManyGpuTest : public GPUBridgeStrictTwoGpuTest {
protected:
    static constexpr u32 kVulkanDevices = 17;
    void prepare() override {
        // The UUID is the software device's own, taken while there is one.
        GPUBridgeStrictTwoGpuTest::prepare();
        if (HasFatalFailure()) return;
        mCopies = std::make_unique<SoftwareDeviceCopies>(kVulkanDevices);
        ASSERT_TRUE(mCopies->ready());
        mLayer->tell_devices_apart(true);
    }
    void TearDown() override {
        GPUBridgeStrictTwoGpuTest::TearDown();
        mCopies.reset();
    }
    static std::string uuid_text(const u8* uuid) {
        char text[37];
        std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                      uuid[0], uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7], uuid[8], uuid[9],
                      uuid[10], uuid[11], uuid[12], uuid[13], uuid[14], uuid[15]);
        return text;
    }
    std::unique_ptr<SoftwareDeviceCopies> mCopies;
};

// CUDA's GPU is found wherever the loader lists it, past the sixteenth device
// too, and the start renders on it; a CUDA device that no Vulkan device is
// refuses the start in one line that names every device looked through by its
// name and UUID.
TEST_F(GPUBridgeStrictManyGpuTest, FindsCudasGpuPastTheSixteenthDeviceAndNamesEveryDeviceItLooksThrough) {
    const std::vector<LoaderDevice> vulkan = loader_devices();
    ASSERT_EQ(vulkan.size(), kVulkanDevices);
    size_t gpu = vulkan.size();
    std::string listed;
    for (size_t i = 0; i < vulkan.size(); ++i) {
        if (std::memcmp(vulkan[i].uuid, mVulkanUuid.data(), 16) == 0) {
            EXPECT_EQ(gpu, vulkan.size()) << "CUDA's GPU is one Vulkan device";
            gpu = i;
        }
        listed += (i > 0 ? ", \"" : "\"") + vulkan[i].name + "\" (UUID " + uuid_text(vulkan[i].uuid) + ")";
    }
    ASSERT_GE(gpu, 16u) << "CUDA's GPU is past the sixteenth Vulkan device";

    // mContext is CUDA device 0, which Vulkan does not have.
    EXPECT_FALSE(start());
    EXPECT_FALSE(mBridge.mStarted);
    EXPECT_EQ(error_lines(), std::vector<std::string>{"GPUBridge|startup: CUDA device 0 (UUID "
                                                      "01010101-0101-0101-0101-010101010101) is none of the Vulkan "
                                                      "devices: " +
                                                      listed + ". Memory cannot be shared across GPUs."});

    // CUDA device 1 is the last Vulkan device: the start shares memory with it
    // and the frame comes back.
    start_on_cuda_device_1("bridge_strict_cuda_gpu_past_sixteen");
}

// A caller that writes its poses on a stream of its own that is not ordered
// with the legacy default stream (a PyTorch side stream, `with
// torch.cuda.stream(s)`) and calls update_scene_buffers right after: the copy
// reads the poses once they are written, never what was there before.
TEST_F(GPUBridgeStrictTest, PosesWrittenOnASideStreamAreCopiedOnceWritten) {
    ASSERT_TRUE(start());
    drive_box();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(mBridge.update_scene_buffers(mData));
    EXPECT_GT(middle_against_edge(frame("bridge_side_stream_box_ahead")), kBoxAhead);

    const f32 aside[3] = {100, 0, -3};
    ASSERT_TRUE(mDriver->write_on_side_stream(mContext, mData.rigidGeomPosPtr, aside, sizeof(aside)));
    ASSERT_EQ(mDriver->pending(), 1u) << "the write is still in flight on its stream";
    ASSERT_TRUE(mBridge.update_scene_buffers(mData));
    EXPECT_EQ(mDriver->pending(), 0u);
    f32 shared[3] = {};
    ASSERT_TRUE(backend::cu_extmem_readback(mBridge.mRigidPositionsImport, shared, sizeof(shared)));
    EXPECT_EQ(shared[0], 100.0f) << "the shared buffer holds the pose from before the write";
    EXPECT_LT(middle_against_edge(frame("bridge_side_stream_box_aside")), kNoBox);
}

// A device lost in the middle of a frame (its submission refused, or its wait
// failed after the GPU ran it), or one that refused the frame's submission
// for want of memory (what the engine recorded of the GPU's state then no
// longer holds), gives no frame: render_frame hands back nothing and says
// why, once. From then on every call fails at once with one line; shutdown()
// still brings everything down, and nothing is left behind.
struct DeviceOutOfUseCase {
    const char* name;
    EStrictQueueCall call;
    VkResult driver;
    const char* frameLine;  // render_frame's line
    const char* callLine;   // every later call's, after "<method>: "
};

class GPUBridgeStrictLossTest : public GPUBridgeStrictTest, public ::testing::WithParamInterface<DeviceOutOfUseCase> {};

TEST_P(GPUBridgeStrictLossTest, TheFrameAndEveryCallAfterItFailUntilShutdown) {
    const DeviceOutOfUseCase& c = GetParam();
    StrictQueueFailure failure;
    ASSERT_TRUE(failure.ready());
    ASSERT_TRUE(start());
    drive_box();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(mBridge.update_scene_buffers(mData));
    ASSERT_FALSE(frame("bridge_before_loss").empty());

    write_floats(mData.rigidGeomPosPtr, {100, 0, -3});
    ASSERT_TRUE(mBridge.update_scene_buffers(mData));
    failure.fail(c.call, 1, c.driver);
    mLog.mLines.clear();
    EXPECT_EQ(mBridge.render_frame(0), 0u) << "a frame the GPU did not run is handed back as a good one";
    EXPECT_EQ(failure.failed(), 1u);
    EXPECT_EQ(lines_of(mLog), std::vector<std::string>{std::string("GPUBridge|render_frame: ") + c.frameLine});

    mLog.mLines.clear();
    float3 position;
    SceneReference ref;
    BridgeUpdateDesc desc;
    EXPECT_EQ(mBridge.render_frame(0), 0u);
    EXPECT_EQ(mBridge.render_frame(kMainCameraIndex), 0u);
    EXPECT_FALSE(mBridge.update_scene_buffers(mData));
    EXPECT_FALSE(mBridge.update());
    EXPECT_FALSE(mBridge.pick_pixel(0, uint2(kSize / 2, kSize / 2), position, ref));
    EXPECT_FALSE(mBridge.trace_ray(float3(0, 0, 0), float3(0, 0, -1), float2(0, 100), position, ref));
    EXPECT_FALSE(mBridge.set_env_map(0));
    EXPECT_FALSE(mBridge.allocate_scene_buffers(desc));
    EXPECT_FALSE(mBridge.unload_scene());
    const std::vector<std::string> methods = {"render_frame", "render_frame", "update_scene_buffers", "update",
                                              "pick_pixel",   "trace_ray",    "set_env_map",          "allocate_scene_buffers",
                                              "unload_scene"};
    std::vector<std::string> expected;
    for (const std::string& m : methods) expected.push_back("GPUBridge|" + m + ": " + c.callLine);
    EXPECT_EQ(lines_of(mLog), expected);
    EXPECT_EQ(failure.failed(), 1u) << "nothing reached the driver's queue after the failure";

    EXPECT_TRUE(mBridge.shutdown());
    EXPECT_EQ(mBridge.mServer, nullptr);
}

constexpr const char* kLostLine = "The GPU device was lost: shut the renderer down and start it again.";
constexpr const char* kLostFrameLine =
    "The GPU device was lost while camera 0 rendered: shut the renderer down and start it again.";

INSTANTIATE_TEST_SUITE_P(
    Calls, GPUBridgeStrictLossTest,
    ::testing::Values(
        DeviceOutOfUseCase{"SubmissionLost", EStrictQueueCall::Submit, VK_ERROR_DEVICE_LOST, kLostFrameLine, kLostLine},
        DeviceOutOfUseCase{"WaitLost", EStrictQueueCall::Wait, VK_ERROR_DEVICE_LOST, kLostFrameLine, kLostLine},
        DeviceOutOfUseCase{"SubmissionRefused", EStrictQueueCall::Submit, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                           "The GPU device refused the frame of camera 0 (the GPU ran out of memory): shut the "
                           "renderer down and start it again.",
                           "The GPU device refused work (the GPU ran out of memory) and is of no further use: shut "
                           "the renderer down and start it again."}),
    [](const auto& info) { return std::string(info.param.name); });

// A wait that fails for want of memory while the GPU still finishes the work:
// the frame, the scene load or the query whose wait it was fails (one line
// naming why), the device stays of use, and the same call then succeeds.
TEST_F(GPUBridgeStrictTest, WorkWhoseWaitFailedFailsAndTheSameCallThenSucceeds) {
    StrictQueueFailure failure;
    ASSERT_TRUE(failure.ready());
    ASSERT_TRUE(start());
    const std::string path = write_scene("scene.json", uint2(kSize, kSize));
    failure.fail(EStrictQueueCall::Wait, 1, VK_ERROR_OUT_OF_HOST_MEMORY);
    mLog.mLines.clear();
    EXPECT_FALSE(mBridge.load_scene_from_file(path.c_str()));
    EXPECT_EQ(count("Renderer|set_scene: The scene did not reach the GPU: the driver ran out of host memory."), 1u);
    EXPECT_EQ(mBridge.mServer->scene(), nullptr);
    drive_box();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(mBridge.update_scene_buffers(mData));
    failure.fail(EStrictQueueCall::Wait, 1, VK_ERROR_OUT_OF_HOST_MEMORY);
    mLog.mLines.clear();
    EXPECT_EQ(mBridge.render_frame(0), 0u);
    EXPECT_EQ(lines_of(mLog), std::vector<std::string>{"GPUBridge|render_frame: The GPU could not finish the frame of "
                                                       "camera 0: the driver ran out of host memory."});
    const std::vector<u8> ahead = frame("bridge_wait_failed_box_ahead");
    EXPECT_GT(middle_against_edge(ahead), kBoxAhead);

    float3 position;
    SceneReference ref;
    failure.fail(EStrictQueueCall::Wait, 1, VK_ERROR_OUT_OF_HOST_MEMORY);
    mLog.mLines.clear();
    EXPECT_FALSE(mBridge.trace_ray(float3(0, 0, 0), float3(0, 0, -1), float2(0, 100), position, ref));
    EXPECT_EQ(lines_of(mLog), std::vector<std::string>{"Scene Picking|ScenePicking: The query did not run on the GPU: "
                                                       "the driver ran out of host memory."});
    EXPECT_TRUE(mBridge.trace_ray(float3(0, 0, 0), float3(0, 0, -1), float2(0, 100), position, ref));
    EXPECT_NEAR(position.z, -2.5f, 1e-3f);
    EXPECT_EQ(failure.failed(), 3u);
}

// A device lost while the renderer uploads its tables at start-up: the start
// fails (the frames would read tables that never arrived), and shutdown()
// brings down what was brought up.
TEST_F(GPUBridgeStrictTest, AStartWhoseUploadsTheGpuDidNotRunFails) {
    StrictQueueFailure failure;
    ASSERT_TRUE(failure.ready());
    failure.fail(EStrictQueueCall::Submit, 1, VK_ERROR_DEVICE_LOST);
    EXPECT_FALSE(start());
    EXPECT_EQ(count("Renderer|init: The renderer's tables did not reach the GPU: the device was lost."), 1u);
    EXPECT_EQ(count("GPUBridge|startup: Failed to startup rendering server."), 1u);
    EXPECT_TRUE(mBridge.shutdown());
}
