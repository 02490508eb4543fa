#pragma once
// The baseline of the frame benchmark: a minimal program on raw Vulkan calls,
// with its own instance and device, that rasterises a set of triangles at a
// given size with a depth test and one directional light, and reads the image
// back to host memory every frame. It knows nothing of the engine: it draws what
// a RasterScene lists.
#include <cstdint>
#include <vector>

// One mesh range drawn instanced: indexCount indices from firstIndex (relative to
// vertexOffset), instances firstInstance .. firstInstance + instanceCount - 1.
struct RasterDraw {
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    int32_t vertexOffset = 0;
    uint32_t firstInstance = 0;
    uint32_t instanceCount = 0;
};

// Per-instance attributes: the object-to-world matrix as the engine stores it
// (read column-major, p' = M * p) and the albedo.
struct RasterInstance {
    float model[16];
    float albedo[4];
};

struct RasterScene {
    std::vector<float> vertices;  // position xyz, normal xyz
    std::vector<uint32_t> indices;
    std::vector<RasterInstance> instances;
    std::vector<RasterDraw> draws;
    float viewProjection[16] = {};  // of positions relative to the camera (column-major)
    float cameraPosition[4] = {};
    float lightDirection[4] = {0.0f, 1.0f, 0.0f, 0.0f};  // towards the light
    uint32_t width = 0;
    uint32_t height = 0;

    // Triangles drawn by one frame.
    uint64_t triangles() const;
};

class RawRaster {
public:
    RawRaster() = default;
    ~RawRaster() { destroy(); }
    RawRaster(const RawRaster&) = delete;
    RawRaster& operator=(const RawRaster&) = delete;

    // Instance, device, targets, pipeline and buffers for the scene. False (with
    // a line on stderr) when any of them cannot be made.
    bool init(const RasterScene& scene);
    // Records, submits and waits for one frame and copies the image (RGBA, 8 bits
    // per channel, rows tightly packed) into `image`.
    bool frame(std::vector<uint8_t>& image);
    // The device's name, once init succeeded.
    const char* device_name() const { return mDeviceName; }
    void destroy();

private:
    struct Impl;
    Impl* mImpl = nullptr;
    char mDeviceName[256] = {};
};
