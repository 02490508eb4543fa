/*
 * Helpers for the frame image tests: byte comparisons of rendered RGB8 images, sRGB conversions,
 * projection of world points to pixels, small scene-building pieces, and the FrameImageTest
 * fixture. The fixture is used in order: SetUp, start (a rendering server plus a readback buffer
 * for the camera colour), load (scene JSON written to the test directory, loaded, colour buffer
 * shared), then render, pick or trace, and finally stop, which TearDown also calls before checking
 * that bytes in use are back at their SetUp count. render copies the mapped readback bytes into an
 * Image, and the view helpers switch mode and debug view per FrameView and save every frame.
 */
#include "frame_image_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "asset_model/scene_json.h"
#include "assetdb/sparse_grid.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string.h"
#include "core/string_cache.h"
#include "graphics/graphics_api.h"
#include "importers/entry_points.h"
#include "test_images.h"

namespace {

// The allocator for the server object, the string cache and the scene text; stop hands mServer
// back to this same allocator.
Allocator* heap() { return memory_globals::default_allocator(); }

}  // namespace

void save_png(const Image& image, const std::string& name) {
    save_test_image_rgb8("frame_" + name, image.rgb, image.width, image.height);
}

double mean_abs_difference(const Image& a, const Image& b) {
    // Averages over every byte (channel), not every pixel: (10,20,30) against (13,20,27) gives 6 /
    // 3 = 2. A size mismatch or an empty image returns 1e9, so any tolerance check fails.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.empty()) return 1e9;
    double sum = 0.0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / double(a.rgb.size());
}

u32 pixels_differing(const Image& a, const Image& b, u32 levels) {
    // On a size mismatch the whole pixel count of a (at least 1) is returned. A pixel counts once
    // when any of its channels differs by more than levels: with levels 2, a difference of 3
    // counts and 2 does not.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return std::max(a.width * a.height, 1u);
    u32 n = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
        bool differs = false;
        for (size_t c = 0; c < 3; ++c) differs |= u32(std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c]))) > levels;
        n += differs;
    }
    return n;
}

u32 max_abs_difference(const Image& a, const Image& b) {
    // 255 on a mismatch, the largest difference two bytes can have.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 255;
    u32 m = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) m = std::max(m, u32(std::abs(int(a.rgb[i]) - int(b.rgb[i]))));
    return m;
}

// Builds what a left-right mirrored scene should show: columns are flipped, and for a normals view
// the channel normalAxis (-1 for none) holds a normal component stored as (n + 1) / 2 in linear
// light, so mirroring n to -n becomes 1 - linear, re-encoded. A byte of 188 (linear about 0.5, n
// of 0) stays about 188; 255 becomes 0.
Image mirrored_left_to_right(const Image& image, int normalAxis) {
    auto encoded = [](double v) {
        const double e = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        return u8(std::lround(std::clamp(e, 0.0, 1.0) * 255.0));
    };
    Image out = image;
    for (u32 y = 0; y < image.height; ++y)
        for (u32 x = 0; x < image.width; ++x) {
            u8* p = &out.rgb[(size_t(y) * image.width + x) * 3];
            const u8* q = image.at(image.width - 1 - x, y);
            // All-black pixels are sky and keep their bytes, since they hold no normal.
            const bool sky = (q[0] | q[1] | q[2]) == 0;
            for (int c = 0; c < 3; ++c)
                p[c] = c == normalAxis && !sky ? encoded(1.0 - srgb_byte_to_linear(q[c])) : q[c];
        }
    return out;
}

// Counts pixels whose three bytes are all zero; a trailing partial pixel is ignored.
u32 black_pixels(const Image& image) {
    u32 n = 0;
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3)
        n += (image.rgb[i] | image.rgb[i + 1] | image.rgb[i + 2]) == 0;
    return n;
}

// The rectangle is [x0, x1) by [y0, y1), clipped to the image. A channel of 3 or more gives Rec.
// 709 luma of the sRGB bytes themselves, not of linear values. An empty rectangle gives 0.
double mean_channel(const Image& image, u32 x0, u32 y0, u32 x1, u32 y1, u32 channel) {
    double sum = 0.0;
    u32 n = 0;
    for (u32 y = y0; y < y1 && y < image.height; ++y)
        for (u32 x = x0; x < x1 && x < image.width; ++x) {
            const u8* p = image.at(x, y);
            sum += channel < 3 ? double(p[channel]) : 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            ++n;
        }
    return n ? sum / n : 0.0;
}

// Decodes one sRGB byte to linear light: byte 10 is 0.0392, below 0.04045, so the linear value is
// 0.0392 / 12.92 = 0.00304.
double srgb_byte_to_linear(double byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Averages (2r + 1)^2 pixels in linear light, 9 for r of 1, without clipping: the caller must keep
// the square inside the image, and x and y must be at least r or the unsigned indices wrap.
float3 linear_mean(const Image& image, u32 x, u32 y, u32 r) {
    double sum[3] = {0, 0, 0};
    u32 n = 0;
    for (u32 j = y - r; j <= y + r; ++j)
        for (u32 i = x - r; i <= x + r; ++i) {
            const u8* p = image.at(i, j);
            for (u32 c = 0; c < 3; ++c) sum[c] += srgb_byte_to_linear(p[c]);
            ++n;
        }
    return float3(f32(sum[0] / n), f32(sum[1] / n), f32(sum[2] / n));
}

// The inverse of srgb_byte_to_linear on the 0 to 255 scale, neither rounded nor clamped: linear
// 0.5 gives 187.5.
double srgb_level(double linear) {
    const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return v * 255.0;
}

// Expects an image rendered at four times the width and height, and averages in linear light the
// four subpixels under the 4x MSAA sample positions, which are given in sixteenths of a pixel.
// That average is what a resolve of pixel (x, y) should show. A sample at (6, 2) reads pixel (4x +
// 1, 4y).
float3 msaa4x_samples_mean(const Image& fourTimesAsLarge, u32 x, u32 y) {
    double sum[3] = {0, 0, 0};
    for (const uint2 s : kMsaa4xSamplePositions) {
        // Position s / 16 of the pixel is the centre of pixel s / 4 of its 4 x 4.
        const u8* p = fourTimesAsLarge.at(4 * x + s.x / 4, 4 * y + s.y / 4);
        for (u32 c = 0; c < 3; ++c) sum[c] += srgb_byte_to_linear(p[c]);
    }
    return float3(f32(sum[0] / 4), f32(sum[1] / 4), f32(sum[2] / 4));
}

// Decodes a debug normal view: each channel's linear value times 2 minus 1, averaged over [x0, x1)
// by [y0, y1). There is no clipping, so the rectangle must lie inside the image. An empty
// rectangle gives the zero vector.
float3 shown_normal(const Image& image, u32 x0, u32 y0, u32 x1, u32 y1) {
    float3 sum(0.0f, 0.0f, 0.0f);
    u32 n = 0;
    for (u32 y = y0; y < y1; ++y)
        for (u32 x = x0; x < x1; ++x) {
            const u8* p = image.at(x, y);
            for (u32 c = 0; c < 3; ++c) sum.e[c] += float(srgb_byte_to_linear(p[c]) * 2.0 - 1.0);
            ++n;
        }
    return n ? sum / float(n) : sum;
}

// The largest of the three component differences, so one bad component is enough to fail a bound.
f32 largest_difference(const float3& a, const float3& b) {
    return std::fmax(std::fabs(a.x - b.x), std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}

// The point is made relative to the camera position before the multiply, matching how this
// projection is applied. After dividing by w, x runs from -1..1 to 0..width, and y is flipped so
// that +1 is the top row: NDC (0, 0) at 640 x 480 lands at (320, 240).
float2 screen_of(const GpuCamera& c, const float3& world, uint2 size) {
    const float3 p = world - c.get_position();
    const float4 clip = mul_float4_float4x4(float4(p.x, p.y, p.z, 1.0f), c.viewProjection);
    return float2((clip.x / clip.w * 0.5f + 0.5f) * f32(size.x), (0.5f - clip.y / clip.w * 0.5f) * f32(size.y));
}

// Truncates toward zero, so a point inside a pixel maps to that pixel's indices.
uint2 pixel_of(const GpuCamera& c, const float3& world, uint2 size) {
    const float2 s = screen_of(c, world, size);
    return uint2(u32(s.x), u32(s.y));
}

void expect_frames_alike(const std::vector<Image>& shown, const std::vector<Image>& twin,
                         std::span<const FrameView> views, double mean, u32 levels, u32 pixels,
                         const std::string& what) {
    // Both image lists must line up one to one with views. An ASSERT here ends the whole
    // comparison.
    ASSERT_EQ(shown.size(), views.size()) << what;
    ASSERT_EQ(twin.size(), views.size()) << what;
    for (size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(what.empty() ? std::string(views[i].name) : what + " " + views[i].name);
        ASSERT_FALSE(shown[i].empty());
        ASSERT_FALSE(twin[i].empty());
        const double difference = mean_abs_difference(shown[i], twin[i]);
        const u32 off = pixels_differing(shown[i], twin[i], levels);
        // Printed for every view, pass or fail, so a run shows how close each mode came.
        std::printf("  %s %-13s mean difference %.3f, largest %u, pixels off by more than %u: %u of %u\n", what.c_str(),
                    views[i].name, difference, max_abs_difference(shown[i], twin[i]), levels, off,
                    twin[i].width * twin[i].height);
        // Two bounds: the mean byte difference, and the count of pixels off by more than levels.
        EXPECT_LE(difference, mean);
        EXPECT_LE(off, pixels);
    }
}

void expect_mirror_images(const std::vector<Image>& shown, const std::vector<Image>& twin,
                          std::span<const FrameView> views, int normalAxis, u32 x0, u32 y0, u32 x1, u32 y1,
                          double tolerance, const std::string& what) {
    ASSERT_EQ(shown.size(), views.size()) << what;
    ASSERT_EQ(twin.size(), views.size()) << what;
    for (size_t i = 0; i < views.size(); ++i) {
        const FrameView& v = views[i];
        SCOPED_TRACE(what.empty() ? std::string(v.name) : what + " " + v.name);
        ASSERT_FALSE(shown[i].empty());
        ASSERT_FALSE(twin[i].empty());
        // Only the two normal debug views flip a channel when mirrored; every other view is
        // compared with plain column mirroring.
        const bool normals =
            v.mode == render_mode::kDebug && (v.debugView == kGeoNormalView || v.debugView == kNormalView);
        const Image expected = mirrored_left_to_right(twin[i], normals ? normalAxis : -1);
        const double mean = mean_abs_difference(expected, shown[i]);
        std::printf("  %s %-13s mean difference %.3f, largest %u\n", what.c_str(), v.name, mean,
                    max_abs_difference(expected, shown[i]));
        // Path tracer frames are noisy, so they skip the whole-image bound of one level and are
        // held only to the region means below.
        if (v.mode != render_mode::kFastPathTracer && v.mode != render_mode::kRefPathTracer) {
            EXPECT_LT(mean, 1.0);
        }
        // Per-channel means over the rectangle must agree within tolerance, which bounds a
        // mirrored scene even where single pixels differ.
        for (u32 channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(mean_channel(shown[i], x0, y0, x1, y1, channel),
                        mean_channel(expected, x0, y0, x1, y1, channel), tolerance)
                << "channel " << channel;
    }
}

// Row-major indices for an n by n vertex grid, two triangles per cell, (a,b,d) and (a,d,c). For n
// of 2 the result is {0,1,3,0,3,2}, and n below 2 gives an empty list.
std::vector<u32> grid_triangles(u32 n) {
    std::vector<u32> t;
    for (u32 j = 0; j + 1 < n; ++j)
        for (u32 i = 0; i + 1 < n; ++i) {
            const u32 a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            t.insert(t.end(), {a, b, d, a, d, c});
        }
    return t;
}

namespace scene_parts {

// Every camera made here has uuid 900 and near and far planes of 0.1 and 100.
CameraAsset camera(uint2 resolution, float3 position, quaternion rotation, EAntiAliasing antiAliasing, u32 spp) {
    CameraAsset c;
    c.uuid = 900;
    c.position = position;
    c.rotation = rotation;
    c.resolution = resolution;
    c.nearPlane = 0.1f;
    c.farPlane = 100.0f;
    c.antiAliasing = antiAliasing;
    c.spp = spp;
    return c;
}

// The name is added to the string cache, which SetUp creates, so this must run inside a test. Both
// material flags are set so that the albedo and the 0.4 roughness take effect as overrides.
InstanceAsset primitive(u64 uuid, const char* name, EPrimitiveType type, float3 position, float3 scale, float3 albedo) {
    InstanceAsset i;
    i.uuid = uuid;
    i.name = string_cache_add(name, 0, 0, false);
    i.type = EInstanceType::Primitive;
    i.data.primitive.type = type;
    i.position = position;
    i.scale = scale;
    i.matOverride.albedoColor = float4(albedo.x, albedo.y, albedo.z, 1.0f);
    i.matOverride.perceptualRoughness = 0.4f;
    i.matOverride.properties = EMaterialProperty::AlbedoColor | EMaterialProperty::PerceptualRoughness;
    return i;
}

InstanceAsset mesh_instance(u64 uuid, const char* name, const char* file, float3 position) {
    InstanceAsset i;
    i.uuid = uuid;
    i.name = string_cache_add(name, 0, 0, false);
    i.type = EInstanceType::Mesh;
    i.data.mesh.uri = string_cache_add(file, 0, 0, false);
    i.position = position;
    return i;
}

// A serialized sparse grid with one cell at level 0, eight corner values of 12 and degree-0 SH.
// The coefficient is (colour - 0.5) / 0.2820948, where 0.2820948 is the band-0 SH constant, so
// coefficient times constant plus 0.5 gives (0.9, 0.15, 0.1): red is 0.4 / 0.2820948 = 1.418. A
// failed write is reported by the EXPECT, and the returned string holds the bytes written.
std::string one_cell_grid(const float3& centre, f32 extent) {
    SparseGrid grid(memory_globals::default_allocator());
    grid.shDegree = 0;
    grid.center = centre;
    grid.extent = extent;
    grid.cellCodes.push_back(0);
    grid.cellLevels.push_back(0);
    for (u32 j = 0; j < 8; ++j) grid.cornerValues.push_back(12.0f);
    grid.shCoefficients.push_back((float3(0.9f, 0.15f, 0.1f) - float3(0.5f, 0.5f, 0.5f)) * (1.0f / 0.2820948f));
    Vector<u8> bytes(memory_globals::default_allocator());
    EXPECT_TRUE(write_sparse_grid(bytes, grid));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Directional light with uuid 800, its intensity in lux.
LightAsset sun(float3 direction, f32 lux) {
    LightAsset l;
    l.uuid = 800;
    l.type = ELightType::Directional;
    l.data.directional.direction = direction;
    l.intensity = lux;
    l.unit = ELightUnit::Lux;
    return l;
}

// Instance uuids 1 to 4 are fixed, so tests can name them, for example in pick results. Everything
// is placed relative to offset, and the floor plane is scaled 20 by 20.
void demo(SceneAsset& scene, const std::vector<CameraAsset>& cameras, float3 offset) {
    scene.instanceArray.push_back(primitive(1, "floor", EPrimitiveType::Plane, offset, float3(20, 1, 20),
                                            float3(0.6f, 0.6f, 0.6f)));
    scene.instanceArray.push_back(primitive(2, "ball", EPrimitiveType::Sphere, offset + float3(-1.5f, 0.5f, 0),
                                            float3(0.5f, 0.5f, 0.5f), float3(0.8f, 0.1f, 0.1f)));
    scene.instanceArray.push_back(primitive(3, "crate", EPrimitiveType::Box, offset + float3(0, 0.5f, -1),
                                            float3(1, 1, 1), float3(0.7f, 0.5f, 0.2f)));
    scene.instanceArray.push_back(primitive(4, "pill", EPrimitiveType::Capsule, offset + float3(1.5f, 1, 0),
                                            float3(0.5f, 0.5f, 0.5f), float3(0.1f, 0.3f, 0.8f)));
    for (const CameraAsset& c : cameras) scene.cameraArray.push_back(c);
    scene.lightArray.push_back(sun(float3(-0.3f, -1.0f, -0.4f), 3.0f));
}

CameraAsset demo_camera(uint2 resolution, EAntiAliasing antiAliasing, u32 spp, float3 offset) {
    // The quaternion is a turn of about 10 degrees about x (2 asin 0.0872).
    return camera(resolution, offset + float3(0.0f, 1.5f, 6.0f), quaternion(0.0872f, 0.0f, 0.0f, 0.9962f), antiAliasing,
                  spp);
}

// A quarter turn about y: (1, 2, 3) becomes (3, 2, -1).
float3 file_point(const float3& p) { return float3(p.z, p.y, -p.x); }

std::vector<float> file_points(const std::vector<float3>& points) {
    std::vector<float> out;
    for (const float3& p : points) {
        const float3 f = file_point(p);
        out.insert(out.end(), {f.x, f.y, f.z});
    }
    return out;
}

}  // namespace scene_parts

void FrameImageTest::SetUp() {
    // Taken before the string cache exists, so TearDown's comparison also covers the cache being
    // destroyed.
    mBytesBefore = memory_globals::bytes_in_use();
    Singleton<StringCache>::create(heap());
    register_importer_entry_points();
}

void FrameImageTest::TearDown() {
    // The server is released before the memory count is taken, otherwise its bytes would show as
    // left behind.
    stop();
    if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
    expect_no_validation_errors(mCapture.logger());
    EXPECT_EQ(memory_globals::bytes_in_use(), mBytesBefore) << "memory left behind";
    // Logs are printed only on failure, without the Vulkan debug layer's lines.
    if (HasFailure())
        for (const LoggedLine& l : mCapture.logger().lines())
            if (l.tag != "VulkanDebugLayer") std::printf("  log [%s] %s\n", l.tag.c_str(), l.text.c_str());
}

void FrameImageTest::start(u32 width, u32 height, u32 renderMode) {
    // Placement new into heap memory; stop pairs it with an explicit destructor call and a
    // deallocate. If an ASSERT returns early, mServer stays set so stop still cleans up.
    mServer = static_cast<RenderingServer*>(heap()->allocate(sizeof(RenderingServer), 8));
    new (mServer) RenderingServer(heap());
    ASSERT_TRUE(mServer->startup(width, height, assets_dir().c_str(), server_component::kInterop));
    mColorBytes = u64(width) * height * 3;
    // The size is rounded up to a multiple of 4: 5 x 3 pixels are 45 bytes, and the buffer gets
    // 48.
    mColor = gfx::create_graphics_buffer(mServer->device(), (mColorBytes + 3) & ~u64(3), 4,
                                         EGraphicsBufferType::Readback, 0, "test camera colour");
    ASSERT_NE(mColor, nullptr);
    set_mode(renderMode);
}

void FrameImageTest::stop() {
    // Returns at once when no server runs, so TearDown can call it after a test already has.
    if (!mServer) return;
    // Scene, uploads and colour buffer go before shutdown, because they were made with the
    // server's device.
    if (mServer->scene()) mServer->unload_scene();
    drop_uploads();
    if (mColor) gfx::destroy_graphics_buffer(mColor);
    mColor = nullptr;
    mServer->shutdown();
    mServer->~RenderingServer();
    heap()->deallocate(mServer);
    mServer = nullptr;
}

void FrameImageTest::load(const SceneAsset& scene, const char* file) {
    String text(heap());
    ASSERT_TRUE(write_scene_json(scene, text, false));
    // The leading slash joins the file name onto mDir's path.
    const std::string relative = std::string("/") + file;
    mDir.write(relative, text.c_str(), text.length());
    ASSERT_TRUE(mServer->load_scene((mDir.path() + relative).c_str()));
    // Shares no extra buffers, but share always attaches the camera colour buffer.
    share(ServerInteropBuffers{}, {});
}

void FrameImageTest::share(ServerInteropBuffers buffers, const std::vector<SceneReference>& references) {
    // These two fields always override whatever the caller put in them.
    buffers.cameraColor = mColor;
    buffers.cameraColorBytes = u32(mColorBytes);
    Vector<SceneReference> list(heap());
    for (const SceneReference& r : references) list.push_back(r);
    mServer->set_interop_buffers(buffers, list);
}

void FrameImageTest::unload() { mServer->unload_scene(); }

Image FrameImageTest::render(i32 camera) {
    Image image;
    // A failed render returns an empty image.
    if (!mServer->render(camera)) return image;
    const uint2 size = renderer().cameras().get_camera(u32(camera)).get_resolution();
    image.width = size.x;
    image.height = size.y;
    const u8* mapped = static_cast<const u8*>(gfx::graphics_buffer_map(mColor));
    // width x height x 3 bytes of the camera's resolution. Unmap is called even when the map
    // returned null.
    if (mapped) image.rgb.assign(mapped, mapped + size_t(size.x) * size.y * 3);
    gfx::graphics_buffer_unmap(mColor);
    return image;
}

// A per-byte mean over n frames. Any empty frame, or n of 0, gives an empty vector.
std::vector<double> FrameImageTest::render_mean(i32 camera, u32 n) {
    std::vector<double> sum;
    for (u32 i = 0; i < n; ++i) {
        const Image frame = render(camera);
        if (frame.empty()) return {};
        sum.resize(frame.rgb.size());
        for (size_t k = 0; k < frame.rgb.size(); ++k) sum[k] += frame.rgb[k];
    }
    for (double& v : sum) v /= n;
    return sum;
}

u32 FrameImageTest::pick(uint2 pixel) {
    PickRequest r;
    r.queue = renderer().queue();
    r.commandBuffer = mServer->mCmd;
    r.scene = &renderer().gpu_scene();
    r.cameraIndex = 0;
    r.x = pixel.x;
    r.y = pixel.y;
    // Zeroed so that a failed pick reports instance 0.
    PickResult out{};
    EXPECT_TRUE(mServer->picking().pick_pixel(r, &out));
    return out.instance;
}

u32 FrameImageTest::trace(const float3& origin, const float3& direction) {
    PickRequest r;
    r.queue = renderer().queue();
    r.commandBuffer = mServer->mCmd;
    r.scene = &renderer().gpu_scene();
    r.origin = origin;
    r.direction = direction;
    // Hits are sought only between 0 and 100 along the ray.
    r.range = float2(0.0f, 100.0f);
    PickResult out{};
    EXPECT_TRUE(mServer->picking().trace_ray(r, &out));
    return out.instance;
}

std::vector<Image> FrameImageTest::render_views(std::span<const FrameView> views, const std::string& name,
                                                i32 camera) {
    std::vector<Image> out;
    for (const FrameView& v : views) {
        // The mode and debug view of the last view are still in effect after the loop.
        set_mode(v.mode);
        renderer().mDebugView = v.debugView;
        out.push_back(render(camera));
        // Each frame is saved as name_view, even when it is empty.
        save_png(out.back(), name + "_" + v.name);
    }
    return out;
}

std::vector<Image> FrameImageTest::render_scene_views(const SceneAsset& scene, std::span<const FrameView> views,
                                                      const std::string& name) {
    // The scene is written as name.json, and it is unloaded after rendering.
    load(scene, (name + ".json").c_str());
    std::vector<Image> out = render_views(views, name);
    unload();
    return out;
}

GraphicsBuffer* FrameImageTest::upload(const void* data, u32 bytes) {
    GraphicsBuffer* b = gfx::create_graphics_buffer(mServer->device(), bytes, 4, EGraphicsBufferType::Upload, 0,
                                                    "test deformable");
    gfx::graphics_buffer_upload(b, data, bytes, 0);
    // Kept until drop_uploads, which stop calls before the server shuts down.
    mUploads.push_back(b);
    return b;
}

void FrameImageTest::drop_uploads() {
    for (GraphicsBuffer* b : mUploads) gfx::destroy_graphics_buffer(b);
    mUploads.clear();
}

u32 FrameImageTest::errors() {
    u32 n = 0;
    for (const LoggedLine& l : mCapture.logger().lines())
        if (l.level == LogLevel::Error && l.tag != "VulkanDebugLayer" && l.text != "PostProcessPass: Failed to texture.")
            ++n;
    return n;
}
