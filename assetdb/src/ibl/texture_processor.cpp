// The texture processor: its GPU objects and the four environment-map
// operations (radiance map, sampling table, prefiltered map, spherical
// harmonics), each one recording, submitting and waiting.
#include "assetdb/texture_processor.h"

#include <cmath>
#include <cstring>

#include "assetdb/ibl_asset.h"
#include "assetdb/texture_loader.h"
#include "assetdb/texture_pixels.h"
#include "core/log.h"
#include "core/singleton.h"
#include "graphics/graphics_api.h"
#include "graphics/sampler_desc.h"
#include "graphics/shader_library.h"

namespace {

// Log tag of every message in this file.
constexpr const char* kTag = "ASSETDB";

// Dispatches take signed group counts.
constexpr u32 kGroupSide = 8;
// Side of the square thread groups of the mip pass, which covers half the map per side: s = 1024
// gives 512 threads and 16 groups per side.
constexpr u32 kMipGroupSide = 32;
// Groups per side of the sampling-table cell pass: 8 x 8 = 64 groups.
constexpr i32 kCdfCellRows = 8;
// 64 entries at the 4-byte stride the buffer is created with.
constexpr u32 kCellTotalsBytes = 256;
// The spherical-harmonic output is written as whole 32-bit words: 54 bytes
// of halves in a buffer of 56.
constexpr u32 kShBufferBytes = 56;
// Clear colour given to every temporary texture: opaque black.
const float4 kClear{0.0f, 0.0f, 0.0f, 1.0f};

// The 64-byte push-constant block of the passes.
struct PushConstants {
    // Sixteen words of 4 bytes, zero-initialised, so any word a pass does not set reaches the
    // shader as 0.
    u32 words[16] = {};
};

// The temporary GPU objects of one operation, destroyed when it ends.
class Temporaries {
public:
    // Buffers are destroyed in reverse creation order, and textures and samplers in creation
    // order. The destructor runs on every return of an operation, early failures included, and
    // after submit_and_wait on the normal path.
    ~Temporaries() {
        for (u32 i = mBufferCount; i > 0; --i) gfx::destroy_graphics_buffer(mBuffers[i - 1]);
        for (u32 i = 0; i < mTextureCount; ++i) gfx::destroy_texture(mTextures[i]);
        for (u32 i = 0; i < mSamplerCount; ++i) gfx::destroy_sampler(mSamplers[i]);
    }
    // The arrays hold 8 buffers, 2 textures and 2 samplers, while the operations below make at
    // most five buffers, one texture and one sampler. A failed creation only sets mFailed, so a
    // caller makes everything first and tests failed() once before recording.
    GraphicsBuffer* buffer(Device* device, u64 size, u32 stride, EGraphicsBufferType type) {
        GraphicsBuffer* b = gfx::create_graphics_buffer(device, size, stride, type, 0, nullptr);
        if (b) mBuffers[mBufferCount++] = b;
        else mFailed = true;
        return b;
    }
    Texture* texture(Device* device, ETextureDimension dimension, u32 width, u32 height, u32 depth, u32 mips,
                     ETextureFormat format) {
        Texture* t = gfx::create_texture(device, dimension, width, height, depth, mips, 0, format, &kClear, "");
        if (t) mTextures[mTextureCount++] = t;
        else mFailed = true;
        return t;
    }
    // maxLod caps the level the sampler may read; the other settings are SamplerDesc's defaults.
    Sampler* sampler(Device* device, u8 maxLod) {
        SamplerDesc desc;  // Linear, Wrap, anisotropy 1, levels from 0, border (0, 0, 0, 1)
        desc.maxLod = maxLod;
        Sampler* s = gfx::create_sampler(device, &desc);
        if (s) mSamplers[mSamplerCount++] = s;
        else mFailed = true;
        return s;
    }
    // An upload buffer holding the bytes.
    GraphicsBuffer* upload(Device* device, const void* data, u64 size, u32 stride) {
        // The bytes are written at offset 0 only when the buffer was created; a failure is left
        // for failed() to report.
        GraphicsBuffer* b = buffer(device, size, stride, EGraphicsBufferType::Upload);
        if (b) gfx::graphics_buffer_upload(b, data, size, 0);
        return b;
    }
    bool failed() const { return mFailed; }

private:
    GraphicsBuffer* mBuffers[8] = {};
    Texture* mTextures[2] = {};
    Sampler* mSamplers[2] = {};
    u32 mBufferCount = 0, mTextureCount = 0, mSamplerCount = 0;
    bool mFailed = false;
};

// Copies size bytes of a readback buffer into out (resized); false when it
// cannot be mapped or out cannot hold them.
bool read_back(GraphicsBuffer* readback, u64 size, Vector<u8>& out) {
    // Vector sizes are u32, so a size above 0xFFFFFFFF is refused before any resize.
    if (size > 0xFFFFFFFFull || !out.resize_uninitialized(u32(size))) return false;
    const void* mapped = gfx::graphics_buffer_map(readback);
    if (!mapped) return false;
    std::memcpy(out.data(), mapped, size);
    gfx::graphics_buffer_unmap(readback);
    return true;
}

// Bytes of every level of every layer of a texture of known texel size
// (layers outer, levels inner, as the pixels hold them).
u64 texture_bytes(const TextureAsset& texture, u32 layers, u32 mips) {
    // Counts texels level by level, halving each side per level and holding it at 1, then scales
    // by layers and texel size: a 4 x 2 image with 3 levels gives 8 + 2 + 1 = 11 texels per layer.
    u64 bytes = 0;
    // The mip < 32 bound keeps the shifts below the 32 bits of a u32.
    for (u32 mip = 0; mip < mips && mip < 32; ++mip) {
        const u64 w = (texture.width >> mip) > 1 ? texture.width >> mip : 1u;
        const u64 h = (texture.height >> mip) > 1 ? texture.height >> mip : 1u;
        bytes += w * h;
    }
    return bytes * layers * texel_size(texture);
}

// Rounds up in 64 bits so threads + side - 1 cannot wrap: 1000 threads in groups of 8 give 125
// groups, 1001 give 126.
i32 groups(u32 threads, u32 side) { return i32((u64(threads) + side - 1) / side); }

}  // namespace

// Widths under kIblMinRadianceSize are raised to it. A side fits when it is within the device's 2D
// image limit and its chain of kIblMipCount levels fits one storage buffer range.
u32 radiance_map_size(u32 width, const DeviceLimits& limits) {
    auto fits = [&](u32 s) {
        return s <= limits.maxImageDimension2D && mip_chain_bytes(s, kIblMipCount) <= limits.maxStorageBufferRange;
    };
    const u32 wanted = width < kIblMinRadianceSize ? kIblMinRadianceSize : width;
    if (fits(wanted)) return wanted;
    // The largest side that fits: the chain grows with the side.
    u32 lo = kIblMinRadianceSize, hi = wanted;
    // If even the minimum side does not fit, the minimum is returned anyway; accepts_radiance
    // still compares a map's width with this result.
    if (!fits(lo)) return lo;
    // The search keeps lo fitting and hi not fitting and ends when they are adjacent, so lo is the
    // largest fitting side below wanted.
    while (hi - lo > 1) {
        const u32 mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

// Out-of-class definition of the static constexpr array, which indexing it odr-uses; required
// before C++17 and deprecated but allowed after.
constexpr u32 TextureProcessor::kPipelineSlots[kPipelineCount];

// Only CPU state is set here; every GPU object is made by init.
TextureProcessor::TextureProcessor(Allocator* allocator) : mAllocator(allocator), mNoise(allocator) {}

// shutdown clears mDevice, so a device still set here means the GPU objects were never destroyed.
TextureProcessor::~TextureProcessor() {
    if (mDevice) report_assertion("TextureProcessor: Destroyed before shutdown; its GPU objects are lost.");
}

// Nothing is prepared before init, so startup always succeeds.
bool TextureProcessor::startup() { return true; }

// init keeps going past failures, making what it can. It returns true only when the noise tables,
// the queue, the command buffer, every pipeline and the cell-totals buffer are all in place.
bool TextureProcessor::init(Device* device, const char* resourcesPath) {
    if (!device) return false;
    shutdown();  // a second init replaces what the first made
    mDevice = device;
    mLimits = gfx::device_limits(device);
    mQueue = gfx::queue_request(device, EQueueType::Graphics, 0);
    if (!mQueue) report_assertion("TextureProcessor: Failed to request command queue 0.");
    mCommandBuffer = gfx::create_command_buffer(device, EQueueType::Graphics);
    if (!mCommandBuffer) report_assertion("TextureProcessor: Failed to create command buffer.");

    bool ok = mNoise.init(device, resourcesPath);
    // The noise upload needs both the queue and the command buffer; without them it is skipped as
    // a success, but the final test still fails.
    const EQueueResult uploaded =
        mQueue && mCommandBuffer ? mNoise.upload(mQueue, mCommandBuffer) : EQueueResult::Success;
    if (uploaded != EQueueResult::Success) {
        KIV_LOG_ERROR(kTag, "TextureProcessor: The noise tables did not reach the GPU: %s.",
                      queue_result_text(uploaded));
        ok = false;
    }

    ShaderLibrary* library = Singleton<ShaderLibrary>::get();
    // Pipeline i is built from the shader at kPipelineSlots[i]; with no shader library every slot
    // stays null and init returns false.
    for (u32 i = 0; i < kPipelineCount; ++i) {
        const ShaderRecord* shader = library ? library->get_shader(kPipelineSlots[i]) : nullptr;
        mPipelines[i] = shader ? gfx::create_compute_shader(device, shader) : nullptr;
        ok &= mPipelines[i] != nullptr;
    }
    // One cell-totals buffer lives across calls; build_env_map_cdf writes and reads it within one
    // submission.
    mCellTotals = gfx::create_graphics_buffer(device, kCellTotalsBytes, 4, EGraphicsBufferType::Default, 0, nullptr);
    return ok && mQueue && mCommandBuffer && mCellTotals;
}

void TextureProcessor::shutdown() {
    if (!mDevice) return;
    // The seven positions 0 to 6 are destroyed in this fixed order, and each slot is then cleared
    // so ready() fails.
    for (u32 position : {4u, 3u, 0u, 1u, 2u, 5u, 6u}) {
        if (mPipelines[position]) gfx::destroy_compute_shader(mPipelines[position]);
        mPipelines[position] = nullptr;
    }
    mNoise.release();
    if (mCellTotals) gfx::destroy_graphics_buffer(mCellTotals);
    mCellTotals = nullptr;
    if (mCommandBuffer) gfx::destroy_command_buffer(mCommandBuffer);
    mCommandBuffer = nullptr;
    // The queue was requested from the device, not created, so it is only forgotten.
    mQueue = nullptr;
    mDevice = nullptr;
}

// True only when init made every object an operation uses.
bool TextureProcessor::ready() const {
    if (!mDevice || !mQueue || !mCommandBuffer || !mCellTotals) return false;
    for (ComputeShader* pipeline : mPipelines)
        if (!pipeline) return false;
    return true;
}

// A null texture gives false without calling generate_texture_mips.
bool TextureProcessor::generate_mips(TextureAsset* texture) { return texture && generate_texture_mips(*texture); }

// All operations record into the one shared command buffer, so each recording starts from an empty
// buffer.
void TextureProcessor::begin() { gfx::cmdb_reset(mCommandBuffer); }

bool TextureProcessor::submit_and_wait(const char* operation) {
    const EQueueResult result = gfx::submit_and_wait(mQueue, mCommandBuffer);
    if (result == EQueueResult::Success) return true;
    // What the read-back buffers hold was never written.
    KIV_LOG_ERROR(kTag, "TextureProcessor: %s did not run on the GPU: %s.", operation, queue_result_text(result));
    return false;
}

bool TextureProcessor::accepts_radiance(const TextureAsset& radiance, const char* operation) const {
    if (!ready()) {
        KIV_LOG_ERROR(kTag, "TextureProcessor: %s needs an initialised processor.", operation);
        return false;
    }
    // A map passes only in the shape build_radiance_map writes: RGBA16 half floats, square, at
    // least the minimum side, a side this device's limits give back unchanged, kIblMipCount
    // levels, and pixels covering the whole chain.
    if (radiance.format != ETextureFormat::RGBA16_Float || radiance.width < kIblMinRadianceSize ||
        radiance.width != radiance.height || radiance_map_size(radiance.width, mLimits) != radiance.width ||
        radiance.mipCount != kIblMipCount ||
        radiance.pixels.size() < mip_chain_bytes(radiance.width, kIblMipCount)) {
        KIV_LOG_ERROR(kTag, "TextureProcessor: %s needs a radiance map of its own making.", operation);
        return false;
    }
    return true;
}

bool TextureProcessor::build_radiance_map(const TextureAsset& input, TextureAsset& out) {
    if (!ready()) {
        KIV_LOG_ERROR(kTag, "TextureProcessor: build_radiance_map needs an initialised processor.");
        return false;
    }
    const bool cube = input.dimension == ETextureDimension::TexCube;
    const u32 layers = cube ? 6u : 1u;
    // A mip count of 0 is treated as one level.
    const u32 mips = input.mipCount > 0 ? input.mipCount : 1u;
    const u64 bytes = texture_bytes(input, layers, mips);
    // A cube must be 6 square layers; anything else must be a single-layer 2D image.
    const bool shapeOk = cube ? input.depth == 6 && input.width == input.height
                              : input.dimension == ETextureDimension::Tex2D && input.depth == 1;
    // The 16-level cap matches the sampler below, whose maxLod of 15 reaches levels 0 to 15.
    if (texel_size(input) == 0 || !shapeOk || input.width == 0 || input.height == 0 || mips > 16 ||
        bytes > input.pixels.size()) {
        KIV_LOG_ERROR(kTag,
                      "TextureProcessor: An environment image of format %u, %u x %u x %u texels in %u levels "
                      "cannot be prepared.",
                      u32(input.format), input.width, input.height, input.depth, input.mipCount);
        return false;
    }
    // The output side can be smaller than the input width when the device limits are lower.
    const u32 s = radiance_map_size(input.width, mLimits);
    if (s < input.width)
        KIV_LOG_WARNING(kTag,
                        "TextureProcessor: An environment image %u texels wide is prepared as a radiance map of %u "
                        "texels per side, the largest this device allows.",
                        input.width, s);
    const u64 n = mip_chain_bytes(s, kIblMipCount);

    Temporaries temp;
    // The layer count goes in as depth: 6 for a cube.
    Texture* T = temp.texture(mDevice, input.dimension, input.width, input.height, layers, mips, input.format);
    GraphicsBuffer* U = temp.upload(mDevice, input.pixels.data(), bytes, 4);
    // Output and readback use 8-byte elements, one RGBA16 half-float texel each, across the whole
    // level chain.
    GraphicsBuffer* O = temp.buffer(mDevice, n, 8, EGraphicsBufferType::Default);
    GraphicsBuffer* R = temp.buffer(mDevice, n, 8, EGraphicsBufferType::Readback);
    Sampler* sampler = temp.sampler(mDevice, 15);
    // If any object failed, the operation returns before recording anything, and Temporaries frees
    // what was made.
    if (temp.failed()) return false;

    begin();
    gfx::cmdb_copy_buffer_to_texture(mCommandBuffer, U, 0, T);
    ComputeShader* radiance = mPipelines[cube ? kRadianceCube : kRadiance2D];
    PushConstants constants;
    // Word 0 is the side, and word 1 holds the bits of 1/s as a float, copied bytewise: s = 512
    // stores 0.001953125.
    constants.words[0] = s;
    const f32 inverse = 1.0f / f32(s);
    std::memcpy(&constants.words[1], &inverse, 4);
    gfx::cmdb_set_compute_shader_push_constants(mCommandBuffer, radiance, &constants);
    gfx::cmdb_set_compute_shader_texture(mCommandBuffer, radiance, cube ? "_InputTexCube" : "_InputTex2D", T);
    gfx::cmdb_set_compute_shader_sampler(mCommandBuffer, radiance, "_LinearWrapSampler", sampler);
    gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, radiance, "_OutputBufferRW", O);
    // One thread per texel of level 0, in groups of 8 x 8.
    gfx::cmdb_dispatch(mCommandBuffer, radiance, groups(s, kGroupSide), groups(s, kGroupSide), 1, true);
    // The mip pass reads level 0 from O, so these writes must finish first.
    gfx::cmdb_barrier_graphics_buffer(mCommandBuffer, O);

    ComputeShader* mipsProgram = mPipelines[kRadianceMips];
    // The mip pass gets the same constants, so it also knows the side s.
    gfx::cmdb_set_compute_shader_push_constants(mCommandBuffer, mipsProgram, &constants);
    gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, mipsProgram, "_OutputBufferRW", O);
    const i32 g = groups(s >> 1 > 0 ? s >> 1 : 1, kMipGroupSide);
    gfx::cmdb_dispatch(mCommandBuffer, mipsProgram, g, g, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCommandBuffer, O);
    // The barrier before this orders the mip writes ahead of the copy into the readback buffer.
    gfx::cmdb_copy_graphics_buffer(mCommandBuffer, O, 0, R, 0, n);
    if (!submit_and_wait("build_radiance_map")) return false;

    // The format and shape of out change only once its pixels have been read back.
    if (!read_back(R, n, out.pixels)) return false;
    out.format = ETextureFormat::RGBA16_Float;
    out.dimension = ETextureDimension::Tex2D;
    out.width = out.height = s;
    out.depth = 1;
    out.mipCount = kIblMipCount;
    return true;
}

bool TextureProcessor::build_env_map_cdf(const TextureAsset& radiance, Vector<u8>& cdf) {
    if (!accepts_radiance(radiance, "build_env_map_cdf")) return false;
    const u64 chain = mip_chain_bytes(radiance.width, kIblMipCount);

    Temporaries temp;
    // The whole chain goes into the texture at 8 bytes a texel.
    GraphicsBuffer* U = temp.upload(mDevice, radiance.pixels.data(), chain, 8);
    // The table is kIblCdfBytes long at a 2-byte stride; convolve_env_map and project_env_map_sh
    // accept exactly that size.
    GraphicsBuffer* C = temp.buffer(mDevice, kIblCdfBytes, 2, EGraphicsBufferType::Default);
    GraphicsBuffer* R = temp.buffer(mDevice, kIblCdfBytes, 2, EGraphicsBufferType::Readback);
    Texture* T = temp.texture(mDevice, ETextureDimension::Tex2D, radiance.width, radiance.height, 1, kIblMipCount,
                              radiance.format);
    if (temp.failed()) return false;

    begin();
    gfx::cmdb_copy_buffer_to_texture(mCommandBuffer, U, 0, T);
    // The level of 128 texels per side (for widths of 128 to 8192), kept
    // within the stored levels.
    i32 level = i32(std::log2(f32(radiance.width))) - 7;
    // Truncating log2 picks the level at or just above 128 texels: 1024 gives 10 - 7 = 3 (128
    // texels), and 1500 also gives 3 (187 texels).
    level = level < 0 ? 0 : (level > i32(kIblMipCount) - 1 ? i32(kIblMipCount) - 1 : level);
    PushConstants constants;
    // The signed level is copied bitwise into word 0.
    std::memcpy(&constants.words[0], &level, 4);
    ComputeShader* cells = mPipelines[kCdfCells];
    gfx::cmdb_set_compute_shader_push_constants(mCommandBuffer, cells, &constants);
    gfx::cmdb_set_compute_shader_texture(mCommandBuffer, cells, "_InputTexture", T);
    gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, cells, "_CDFBufferRW", C);
    gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, cells, "_CellTotalsBufferRW", mCellTotals);
    // The 64 cells as 8 x 8 groups: lavapipe runs only the first three groups
    // of a one-row dispatch of 64 groups of this program (with its shared
    // arrays); a grid of 8 x 8 runs them all.
    gfx::cmdb_dispatch(mCommandBuffer, cells, kCdfCellRows, kCdfCellRows, 1, true);
    // The totals pass reads the cell results in C.
    gfx::cmdb_barrier_graphics_buffer(mCommandBuffer, C);
    // The totals pass reads what the cells wrote there too.
    gfx::cmdb_barrier_graphics_buffer(mCommandBuffer, mCellTotals);

    ComputeShader* totals = mPipelines[kCdfTotals];
    gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, totals, "_CDFBufferRW", C);
    gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, totals, "_CellTotalsBufferRW", mCellTotals);
    // A single group does the totals pass.
    gfx::cmdb_dispatch(mCommandBuffer, totals, 1, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCommandBuffer, C);
    // The barrier after the totals pass orders its writes before this copy to readback.
    gfx::cmdb_copy_graphics_buffer(mCommandBuffer, C, 0, R, 0, kIblCdfBytes);
    if (!submit_and_wait("build_env_map_cdf")) return false;
    return read_back(R, kIblCdfBytes, cdf);
}

bool TextureProcessor::convolve_env_map(const TextureAsset& radiance, const Vector<u8>& cdf, TextureAsset& out) {
    if (!accepts_radiance(radiance, "convolve_env_map")) return false;
    // The table must be exactly the size build_env_map_cdf writes.
    if (cdf.size() != kIblCdfBytes) {
        KIV_LOG_ERROR(kTag, "TextureProcessor: convolve_env_map needs a sampling table of %u bytes.", kIblCdfBytes);
        return false;
    }
    const u32 W = radiance.width;
    const u64 n = mip_chain_bytes(W, kIblMipCount);

    Temporaries temp;
    GraphicsBuffer* U = temp.upload(mDevice, radiance.pixels.data(), n, 8);
    GraphicsBuffer* O = temp.buffer(mDevice, n, 8, EGraphicsBufferType::Default);
    GraphicsBuffer* R = temp.buffer(mDevice, n, 8, EGraphicsBufferType::Readback);
    // The radiance is rebuilt as a texture for sampling, while O receives the result chain.
    Texture* T = temp.texture(mDevice, ETextureDimension::Tex2D, W, W, 1, kIblMipCount, ETextureFormat::RGBA16_Float);
    GraphicsBuffer* CU = temp.upload(mDevice, cdf.data(), kIblCdfBytes, 2);
    GraphicsBuffer* C = temp.buffer(mDevice, kIblCdfBytes, 2, EGraphicsBufferType::Default);
    // This sampler reaches levels 0 to 7.
    Sampler* sampler = temp.sampler(mDevice, 7);
    if (temp.failed()) return false;

    begin();
    gfx::cmdb_copy_buffer_to_texture(mCommandBuffer, U, 0, T);
    gfx::cmdb_copy_graphics_buffer(mCommandBuffer, CU, 0, C, 0, kIblCdfBytes);
    // Level 0 is the radiance itself.
    gfx::cmdb_copy_graphics_buffer(mCommandBuffer, U, 0, O, 0, u64(W) * W * 8u);
    ComputeShader* prefilter = mPipelines[kPrefilter];
    // offset counts 8-byte texels, not bytes, and starts after level 0: for W = 512, level 1 (256
    // texels) starts at 262144 and level 2 (128 texels) at 327680.
    u64 offset = u64(W) * W;
    for (u32 level = 1; level < kIblMipCount; ++level) {
        const u32 w = W >> level > 0 ? W >> level : 1u;
        PushConstants constants;
        // The words hold the level's side, the level index and where in O the level is written.
        constants.words[0] = w;
        constants.words[1] = level;
        constants.words[2] = u32(offset);
        gfx::cmdb_set_compute_shader_push_constants(mCommandBuffer, prefilter, &constants);
        // The bindings are set again with the push constants for each level.
        gfx::cmdb_set_compute_shader_texture(mCommandBuffer, prefilter, "_InputTexture", T);
        gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, prefilter, "_EnvMapCDFBuffer", C);
        gfx::cmdb_set_compute_shader_sampler(mCommandBuffer, prefilter, "_LinearSampler", sampler);
        gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, prefilter, "_OutputH4BufferRW", O);
        gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, prefilter, "_Rank1Buffer", mNoise.rank1_buffer());
        gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, prefilter, "_ScramblingKeyBuffer",
                                            mNoise.scrambling_key_buffer());
        gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, prefilter, "_LDBNOffsetBuffer", mNoise.offsets_buffer());
        gfx::cmdb_dispatch(mCommandBuffer, prefilter, groups(w, kGroupSide), groups(w, kGroupSide), 1, true);
        // Each level's writes to O finish before the next dispatch and before the final copy.
        gfx::cmdb_barrier_graphics_buffer(mCommandBuffer, O);
        offset += u64(w) * w;
    }
    gfx::cmdb_copy_graphics_buffer(mCommandBuffer, O, 0, R, 0, n);
    if (!submit_and_wait("convolve_env_map")) return false;

    if (!read_back(R, n, out.pixels)) return false;
    out.format = ETextureFormat::RGBA16_Float;
    out.dimension = ETextureDimension::Tex2D;
    out.width = out.height = W;
    out.depth = 1;
    out.mipCount = kIblMipCount;
    return true;
}

bool TextureProcessor::project_env_map_sh(const TextureAsset& radiance, const Vector<u8>& cdf, Vector<u8>& sh) {
    if (!accepts_radiance(radiance, "project_env_map_sh")) return false;
    if (cdf.size() != kIblCdfBytes) {
        KIV_LOG_ERROR(kTag, "TextureProcessor: project_env_map_sh needs a sampling table of %u bytes.",
                      kIblCdfBytes);
        return false;
    }
    const u32 W = radiance.width;
    Temporaries temp;
    GraphicsBuffer* U = temp.upload(mDevice, radiance.pixels.data(), mip_chain_bytes(W, kIblMipCount), 8);
    Texture* T = temp.texture(mDevice, ETextureDimension::Tex2D, W, W, 1, kIblMipCount, ETextureFormat::RGBA16_Float);
    GraphicsBuffer* CU = temp.upload(mDevice, cdf.data(), kIblCdfBytes, 2);
    GraphicsBuffer* C = temp.buffer(mDevice, kIblCdfBytes, 2, EGraphicsBufferType::Default);
    // At a 6-byte stride, the 54 data bytes are 9 elements.
    GraphicsBuffer* S = temp.buffer(mDevice, kShBufferBytes, 6, EGraphicsBufferType::Default);
    GraphicsBuffer* SR = temp.buffer(mDevice, kShBufferBytes, 6, EGraphicsBufferType::Readback);
    Sampler* sampler = temp.sampler(mDevice, 7);
    if (temp.failed()) return false;

    begin();
    gfx::cmdb_copy_buffer_to_texture(mCommandBuffer, U, 0, T);
    gfx::cmdb_copy_graphics_buffer(mCommandBuffer, CU, 0, C, 0, kIblCdfBytes);
    ComputeShader* project = mPipelines[kDiffuseSH];
    gfx::cmdb_set_compute_shader_texture(mCommandBuffer, project, "_InputTexture", T);
    gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, project, "_EnvMapCDFBuffer", C);
    gfx::cmdb_set_compute_shader_sampler(mCommandBuffer, project, "_LinearSampler", sampler);
    gfx::cmdb_set_compute_shader_buffer(mCommandBuffer, project, "_OutputH3BufferRW", S);
    // The whole projection runs in one thread group.
    gfx::cmdb_dispatch(mCommandBuffer, project, 1, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCommandBuffer, S);
    gfx::cmdb_copy_graphics_buffer(mCommandBuffer, S, 0, SR, 0, kShBufferBytes);
    if (!submit_and_wait("project_env_map_sh")) return false;
    // All 56 bytes are copied to readback, but only kIblShBytes of them go into sh.
    return read_back(SR, kIblShBytes, sh);
}
