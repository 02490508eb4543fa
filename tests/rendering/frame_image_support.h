#pragma once
// Fixture of the image tests: a rendering server started at a maximum
// viewport, scenes written as files and loaded through it, and the frames as
// the interop read-back hands them out (8-bit RGB, the camera's size, rows
// tightly packed), saved as PNG files for a look (test_images.h: into
// $KIV_TEST_IMAGE_DIR, or kiv_test_images in the temporary directory).
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "asset_model/scene_asset.h"
#include "core/math.h"
#include "rendering/rendering_server.h"
#include "rendering_test_support.h"
#include "test_support.h"

// One frame: width x height pixels of 8-bit RGB, row-major.
struct Image {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> rgb;

    const u8* at(u32 x, u32 y) const { return &rgb[(size_t(y) * width + x) * 3]; }
    bool empty() const { return rgb.empty(); }
};

// Writes the image as "frame_<name>.png" (test_images.h).
void save_png(const Image& image, const std::string& name);
// Mean of |a - b| over every channel of every pixel, in 8-bit steps; a large
// value when the sizes differ.
double mean_abs_difference(const Image& a, const Image& b);
// Pixels of which some channel differs by more than `levels` 8-bit steps; all
// of them when the sizes differ.
u32 pixels_differing(const Image& a, const Image& b, u32 levels);
// The largest difference of one channel of one pixel, in 8-bit steps; 255
// when the sizes differ.
u32 max_abs_difference(const Image& a, const Image& b);
// The frame mirrored left to right. In a view of normals that component of
// the normals (`normalAxis` 0 x, 1 y, 2 z; -1 for no view of normals) turns
// over as well: such a view holds n x 0.5 + 0.5, sRGB-encoded, on the
// surfaces; black (the sky) stays black.
Image mirrored_left_to_right(const Image& image, int normalAxis = -1);
// Pixels whose channels are all zero.
u32 black_pixels(const Image& image);
// Mean of one channel (0 red, 1 green, 2 blue, 3 Rec. 709 luma) over a rectangle.
double mean_channel(const Image& image, u32 x0, u32 y0, u32 x1, u32 y1, u32 channel);
// The linear value an sRGB byte encodes.
double srgb_byte_to_linear(double byte);
// The mean linear colour of a square of pixels about (x, y), half-width r.
float3 linear_mean(const Image& image, u32 x, u32 y, u32 r);
// The sRGB value of a linear one, in 8-bit steps (unrounded, not clipped).
double srgb_level(double linear);
// The standard positions of the four samples of a pixel under 4x MSAA, in
// 1/16 of a pixel from its upper left corner.
constexpr uint2 kMsaa4xSamplePositions[4] = {uint2(6, 2), uint2(14, 6), uint2(2, 10), uint2(10, 14)};
// What the four samples of pixel (x, y) of a 4x MSAA frame see, in linear
// light: the mean of the frame of the same view rendered four times as large
// without anti-aliasing, read at the four sample positions (each of them the
// centre of one of its pixels).
float3 msaa4x_samples_mean(const Image& fourTimesAsLarge, u32 x, u32 y);
// The mean normal a view of normals (NormalWS, GeoNormalWS) shows over the
// rectangle (x0, y0) to (x1, y1), exclusive: its texels hold n x 0.5 + 0.5,
// sRGB-encoded.
float3 shown_normal(const Image& image, u32 x0, u32 y0, u32 x1, u32 y1);
// The largest difference of one component.
f32 largest_difference(const float3& a, const float3& b);
// Where a world point shows in a camera's frame of `size` pixels: in pixels
// from the frame's upper left corner (y down), and the pixel that holds it.
float2 screen_of(const GpuCamera& c, const float3& world, uint2 size);
uint2 pixel_of(const GpuCamera& c, const float3& world, uint2 size);

// A render mode and the name its images are saved under.
struct ModeCase {
    const char* name;
    u32 mode;
};
// The modes a scene camera's frame is rendered in: the three that shade
// (forward, fast, reference) and the debug view.
constexpr ModeCase kFrameModes[] = {
    {"forward", render_mode::kForward},
    {"fast_pt", render_mode::kFastPathTracer},
    {"reference_pt", render_mode::kRefPathTracer},
    {"debug", render_mode::kDebug},
};

// A render mode, the debug view (EDebugView) it shows in the debug mode, and
// the name its images are saved under.
struct FrameView {
    const char* name;
    u32 mode;
    u32 debugView = 0;
};
// The debug views that show the geometric and the shading normal.
constexpr u32 kGeoNormalView = 6;  // GeoNormalWS
constexpr u32 kNormalView = 9;     // NormalWS
// The three modes that shade and the view of the shading normal, which shows
// how the normals bend over a surface.
constexpr FrameView kShadedAndNormalViews[] = {
    {"forward", render_mode::kForward},
    {"fast_pt", render_mode::kFastPathTracer},
    {"reference_pt", render_mode::kRefPathTracer},
    {"debug_normal", render_mode::kDebug, kNormalView},
};

// The frames of a scene against its twin's, view by view (`views` names
// them): none empty, the mean difference at most `mean`, and at most `pixels`
// pixels in which some channel is off by more than `levels`. Prints the
// measures; `what` names the pair in failures.
void expect_frames_alike(const std::vector<Image>& shown, const std::vector<Image>& twin,
                         std::span<const FrameView> views, double mean, u32 levels, u32 pixels,
                         const std::string& what = "");
// The frames of a scene against the mirror images (left to right) of its
// twin's, view by view: none empty; in the raster views the twin's frame
// mirrored (mirrored_left_to_right, the views of normals turning the
// `normalAxis` component over) with a mean difference below 1; in every view,
// the tracers' noise falling on other pixels, each channel's mean over the
// rectangle (x0, y0) to (x1, y1) within `tolerance`. Prints the measures;
// `what` names the pair.
void expect_mirror_images(const std::vector<Image>& shown, const std::vector<Image>& twin,
                          std::span<const FrameView> views, int normalAxis, u32 x0, u32 y0, u32 x1, u32 y1,
                          double tolerance, const std::string& what = "");

// The triangles of a grid of n x n vertices laid row by row (vertex j n + i
// the i-th of row j), two a cell, cell by cell from vertex 0's: wound
// counter-clockwise where the rows run along +x and follow one another up +y.
std::vector<u32> grid_triangles(u32 n);

// The parts of a scene the image tests put together.
namespace scene_parts {
// A camera at position looking along -z turned by rotation (a positive
// rotation about +x turns it down).
CameraAsset camera(uint2 resolution, float3 position = float3(0.0f, 0.0f, 0.0f),
                   quaternion rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f),
                   EAntiAliasing antiAliasing = EAntiAliasing::Off, u32 spp = 1);
// A procedural primitive with an albedo and roughness override.
InstanceAsset primitive(u64 uuid, const char* name, EPrimitiveType type, float3 position, float3 scale, float3 albedo);
// An instance of a mesh file (a path relative to the scene file).
InstanceAsset mesh_instance(u64 uuid, const char* name, const char* file, float3 position);
LightAsset sun(float3 direction, f32 lux);
// A sparse-grid file of one cell (level 0, the whole root cube) around
// `centre` with edge `extent`, of uniform density 12 and colour
// (0.9, 0.15, 0.1): a voxel light field.
std::string one_cell_grid(const float3& centre, f32 extent);
// The demonstration scene (as examples/author_scene.py writes it): a grey
// floor with a red ball, a brown crate and a blue pill standing on it, and a
// sun, seen by the given cameras, all moved by offset. The primitives have
// unit sizes (a sphere of radius 1): the ball and the pill are scaled by 0.5.
void demo(SceneAsset& scene, const std::vector<CameraAsset>& cameras, float3 offset = float3(0.0f, 0.0f, 0.0f));
// The camera of the demonstration scene, 10 degrees down from (0, 1.5, 6) + offset.
CameraAsset demo_camera(uint2 resolution, EAntiAliasing antiAliasing = EAntiAliasing::Off, u32 spp = 1,
                        float3 offset = float3(0.0f, 0.0f, 0.0f));
// Mesh files take engine-space points: their importers map a file's (x, y, z)
// to (-z, y, x). The file's point of an engine-space point, and the file's
// floats (x, y, z each) of a list of them.
float3 file_point(const float3& p);
std::vector<float> file_points(const std::vector<float3>& points);
}  // namespace scene_parts

class FrameImageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the server at a maximum viewport (the engine's render size) with
    // the interop components, in a render mode.
    void start(u32 width, u32 height, u32 renderMode = render_mode::kForward);
    void stop();
    // Writes the scene as a file in the temporary directory and loads it;
    // hands the server a shared colour buffer of the maximum viewport.
    void load(const SceneAsset& scene, const char* file = "scene.json");
    void unload();
    // Writes a file (a mesh, a texture) beside the scenes, in the temporary
    // directory.
    void write(const std::string& file, const std::string& bytes) { mDir.write("/" + file, bytes.data(), bytes.size()); }
    // Hands the server shared buffers (with the colour buffer) and the
    // references of their slots.
    void share(ServerInteropBuffers buffers, const std::vector<SceneReference>& references);
    // Renders a camera and reads its frame from the shared colour buffer;
    // empty when nothing was rendered.
    Image render(i32 camera);
    // The mean of n frames of a camera, in 8-bit steps per channel.
    std::vector<double> render_mean(i32 camera, u32 n);
    // What the picking pass meets through a pixel of camera 0, and along a ray
    // up to 100 from its origin: the instance index, kNoHit for nothing.
    u32 pick(uint2 pixel);
    u32 trace(const float3& origin, const float3& direction);
    // A camera of the loaded scene (camera 0 unless told) in each view, each
    // frame saved as "<name>_<view>".
    std::vector<Image> render_views(std::span<const FrameView> views, const std::string& name, i32 camera = 0);
    // Loads the scene as "<name>.json", renders it in each view (saved as
    // render_views saves them) and unloads it.
    std::vector<Image> render_scene_views(const SceneAsset& scene, std::span<const FrameView> views,
                                          const std::string& name);
    // An upload buffer holding `bytes` of data, as a caller shares the arrays
    // that drive deformable meshes; kept until drop_uploads() or stop().
    GraphicsBuffer* upload(const void* data, u32 bytes);
    void drop_uploads();

    Renderer& renderer() { return mServer->renderer(); }
    void set_mode(u32 mode) { renderer().mRenderMode = mode; }
    u32 errors();

    ScopedLogCapture mCapture;
    TempDir mDir;
    RenderingServer* mServer = nullptr;
    GraphicsBuffer* mColor = nullptr;
    u64 mColorBytes = 0;
    u64 mBytesBefore = 0;
    std::vector<GraphicsBuffer*> mUploads;
};
