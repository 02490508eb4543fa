#pragma once
// TextureProcessor: the GPU preparation of environment maps (image-based
// lighting) and the CPU mip chain of textures; one process-wide object that
// the asset system creates (asset_system.h).
//
// It owns a graphics command queue and command buffer, blue-noise sample
// tables for the prefiltering, a 256-byte buffer of per-cell totals and seven
// compute programs of the shader library:
//
//   position  slot  program
//   0         2     radiance map from a cube texture
//   1         1     radiance map from a 2D (lat-long) texture
//   2         3     mip levels of the radiance map
//   3         6     importance-sampling table, per-cell pass
//   4         7     importance-sampling table, totals pass
//   5         4     prefiltering of one level
//   6         5     diffuse spherical-harmonic projection
//
// Each GPU operation records into the processor's command buffer, submits it
// and waits: it returns when the GPU has finished, with its temporary GPU
// objects destroyed. Operations must not overlap (the asset database runs one
// stage at a time). An operation refuses (false, with one line) input it
// cannot prepare and never runs without its queue, command buffer or program.
//
// Radiance maps are square RGBA16_Float maps whose texels stand for directions
// through the equal-area octahedral mapping below (env_map_direction), with
// kIblMipCount levels; see ibl_asset.h.
#include "assetdb/asset_record.h"
#include "assetdb/texture_asset.h"
#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"

// Bytes of a square RGBA16_Float chain: the sum over i < levels of
// max(1, size >> i)^2 x 8. mip_chain_bytes(2048, 7) is 44,736,512 and
// mip_chain_bytes(1, 7) 56.
u64 mip_chain_bytes(u32 size, u32 levels);

// The side of the radiance map of an environment image `width` texels wide (a
// lat-long image's width, a column image's face width): the width itself, at
// least kIblMinRadianceSize, and at most the largest side whose kIblMipCount
// levels (mip_chain_bytes) one storage buffer of the device reaches and whose
// level 0 a 2D texture of the device holds.
u32 radiance_map_size(u32 width, const DeviceLimits& limits);

// The direction of a point of the unit square in the equal-area octahedral
// mapping: the centre (0.5, 0.5) is +Y, the four corners -Y, the upper
// hemisphere is the inner diamond |u - 0.5| + |v - 0.5| <= 0.5; u grows with
// +X and v with +Z. Equal areas of the square map to equal solid angles.
float3 env_map_direction(const float2& uv);
// Its inverse: the point of the unit square of a direction (normalised first;
// the zero vector gives the centre).
float2 env_map_uv(const float3& direction);

// The six square faces of a lat-long image (RGBA8_SRGB, RGBA16_Float or
// RGBA32_Float): out becomes a TexCube of faces of width / 2 texels, in the
// input's format, each texel the wrapping bilinear sample of the input at the
// face direction (blended in linear light). Other formats report
// "cubemap_longlat_to_face_array Only support RGBA8_SRGB RGBA16_Float
// RGBA32_Float Textures." and give Invalid Data; so does an image narrower
// than 2 texels (with its own line), and Out of Memory when the faces cannot
// be held.
EAssetResult cubemap_longlat_to_face_array(const TextureAsset& input, TextureAsset& out);
// Face f's direction (table in the .cpp) at s = 2u - 1, t = 2v - 1, normalised.
float3 cube_face_direction(u32 face, const float2& uv);
// The lat-long point of a direction: u = (atan2(z, x) + pi) / 2pi,
// v = (asin(y) + pi / 2) / pi (normalised first).
float2 direction_to_longlat_uv(const float3& direction);

// The blue-noise tables the prefiltering samples with: the rank-1 lattice, the
// scrambling keys of 256 samples per pixel and the 64 tile offsets, in the
// layout of the renderer's tables (shaders/include/ldbn.glsl), read from the
// same files below the resources directory and kept in three GPU buffers.
class IblNoise {
public:
    explicit IblNoise(Allocator* allocator);
    ~IblNoise();
    IblNoise(const IblNoise&) = delete;
    IblNoise& operator=(const IblNoise&) = delete;

    // Reads the tables (a file that cannot be read, or of another size, is
    // reported and leaves zeros) and creates the buffers. True when all of it
    // worked.
    bool init(Device* device, const char* resourcesPath);
    // Copies the tables into the buffers and waits for the queue: what the
    // submission came to (success when there was nothing to copy).
    EQueueResult upload(CommandQueue* queue, CommandBuffer* cmd);
    // Destroys the buffers.
    void release();

    GraphicsBuffer* rank1_buffer() const { return mRank1Buffer; }
    GraphicsBuffer* scrambling_key_buffer() const { return mKeyBuffer; }
    GraphicsBuffer* offsets_buffer() const { return mOffsetsBuffer; }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    Vector<f32> mRank1;
    Vector<u32> mKeys;
    Vector<u32> mOffsets;
    GraphicsBuffer* mRank1Buffer = nullptr;
    GraphicsBuffer* mKeyBuffer = nullptr;
    GraphicsBuffer* mOffsetsBuffer = nullptr;
};

class TextureProcessorBase {
public:
    virtual ~TextureProcessorBase() = default;
};

class TextureProcessor : public TextureProcessorBase {
public:
    static constexpr u32 kPipelineCount = 7;
    // Shader library slots of the seven programs, by position.
    static constexpr u32 kPipelineSlots[kPipelineCount] = {2, 1, 3, 6, 7, 4, 5};
    enum Position : u32 {
        kRadianceCube = 0,
        kRadiance2D = 1,
        kRadianceMips = 2,
        kCdfCells = 3,
        kCdfTotals = 4,
        kPrefilter = 5,
        kDiffuseSH = 6,
    };

    explicit TextureProcessor(Allocator* allocator);
    // Frees the noise tables; GPU objects must have gone with shutdown.
    ~TextureProcessor() override;
    TextureProcessor(const TextureProcessor&) = delete;
    TextureProcessor& operator=(const TextureProcessor&) = delete;

    // Returns true; nothing else.
    bool startup();
    // With a device: takes graphics queue 0 and a command buffer, loads and
    // uploads the noise tables, creates the seven programs from the shader
    // library and the cell-totals buffer. Failures are reported one by one and
    // initialisation goes on; true when everything was made. Nothing without a
    // device.
    bool init(Device* device, const char* resourcesPath);
    // Destroys every GPU object of init. Nothing without a device.
    void shutdown();
    // True when init made the queue, the command buffer and every program.
    bool ready() const;

    // Each of the four operations below is false (one line naming why) when
    // its submission or wait failed.
    //
    // The square radiance map (kIblMipCount levels, RGBA16_Float) of a lat-long
    // image (2D) or of a cube (TexCube, six faces as layers), of the side
    // radiance_map_size gives for the input's width on this device (a width
    // beyond what the device allows is reported once, naming both sides). The
    // input must be in a format of known texel size (RGBA8, RGBA8_SRGB,
    // RGBA16_Float, RGBA32_Float) and hold the texels its sizes claim; a cube's
    // faces must be square. False, out unchanged, otherwise.
    bool build_radiance_map(const TextureAsset& input, TextureAsset& out);
    // The importance-sampling table of a radiance map (kIblCdfBytes).
    bool build_env_map_cdf(const TextureAsset& radiance, Vector<u8>& cdf);
    // The prefiltered map: level 0 the radiance map's, level i the radiance
    // convolved with the GGX lobe of perceptual roughness i / 6.
    bool convolve_env_map(const TextureAsset& radiance, const Vector<u8>& cdf, TextureAsset& out);
    // The nine diffuse spherical-harmonic coefficients (kIblShBytes).
    bool project_env_map_sh(const TextureAsset& radiance, const Vector<u8>& cdf, Vector<u8>& sh);
    // The CPU mip chain of a 2D RGBA8 texture (generate_texture_mips,
    // texture_loader.h); uses no GPU object.
    bool generate_mips(TextureAsset* texture);

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    DeviceLimits mLimits;  // the device's, read at init
    CommandQueue* mQueue = nullptr;
    CommandBuffer* mCommandBuffer = nullptr;
    GraphicsBuffer* mCellTotals = nullptr;
    IblNoise mNoise;
    ComputeShader* mPipelines[kPipelineCount] = {};

private:
    // True when a radiance map is one this processor made (square,
    // RGBA16_Float, kIblMipCount levels, every byte there) and the processor
    // is ready; reports the operation's refusal otherwise.
    bool accepts_radiance(const TextureAsset& radiance, const char* operation) const;
    void begin();
    // Submits the recording and waits for it; false after one line naming the
    // operation and why it did not run.
    bool submit_and_wait(const char* operation);
};
