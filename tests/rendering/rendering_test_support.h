#pragma once
// Fixture of the rendering tests that use the GPU: a device on the validation
// layer (with its synchronisation checks in the plain build, as every device
// of these tests) with graphics queue 0 and a command buffer, and (on request)
// the renderer's own shader library as the process-wide one. At the end of
// each test every buffer and texture must have been destroyed.
#include <memory>
#include <string>
#include <vector>

#include "graphics/device_limits_testing.h"
#include "graphics/graphics_api.h"
#include "graphics/shader_library.h"
#include "test_support.h"

// The build tree's resources directory: the shader library and "/noise".
std::string assets_dir();

class RenderingGpuTest : public VulkanDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the process-wide shader library and loads the renderer's file.
    void load_shader_library();
    // Creates an empty process-wide shader library (every slot without a shader).
    void create_empty_shader_library();

    void begin() { gfx::cmdb_reset(mCmd); }
    // Closes, submits and waits for the command buffer.
    void submit_and_wait();
    // The first size bytes of a host-visible buffer.
    std::vector<u8> read_buffer(GraphicsBuffer* buffer, u64 size);
    // A device buffer's first size bytes, copied through a read-back buffer.
    std::vector<u8> read_device_buffer(GraphicsBuffer* buffer, u64 size);

    // What the engine logged: every line but the validation layer's.
    std::vector<LoggedLine> reported();

    CommandQueue* mQueue = nullptr;
    CommandBuffer* mCmd = nullptr;
};

// A fresh directory under the system's temporary directory, removed with its
// files (one level of subdirectories) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return mPath; }
    // Writes a file below the directory (creating one level of subdirectory).
    void write(const std::string& relative, const void* data, size_t bytes);

private:
    std::string mPath;
};

// Devices reach at most `bytes` in one storage-buffer binding while it lives.
struct LoweredStorageRange {
    explicit LoweredStorageRange(u64 bytes) { device_limits_testing::lower_storage_buffer_range(bytes); }
    ~LoweredStorageRange() { device_limits_testing::use_device_limits(); }
    LoweredStorageRange(const LoweredStorageRange&) = delete;
    LoweredStorageRange& operator=(const LoweredStorageRange&) = delete;
};

class Renderer;
class SceneAsset;
class SceneInstance;

// A renderer on that device, with the asset system started on the build
// tree's resources and the importers registered; the test calls init on it.
// At the end the renderer lets go of its scene and is released, mScene (when
// set) destroyed and the asset system stopped.
class RendererGpuTest : public RenderingGpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the scene as `name` in the test's directory, loads it as mScene
    // and gives it to the renderer.
    void set_scene_asset(const SceneAsset& scene, const char* name = "scene.json");

    TempDir mDir;

    std::unique_ptr<Renderer> mRenderer;
    SceneInstance* mScene = nullptr;
};

