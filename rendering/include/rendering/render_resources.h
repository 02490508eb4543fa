#pragma once
// RenderResources: the GPU objects every pass shares that do not depend on the
// scene: the resources path, the blue-noise sample tables, the frame constant
// buffer "_GlobalCB" and the pre-integrated specular table "FGD" with its
// sampler (computed once on the GPU by the program of shader slot 0; its
// parametrisation is shaders/include/pre_integrated_fgd.glsl), and beside it
// the anisotropic lobes' table "FGD anisotropic" (shader slot 8), read with
// the same sampler.
#include "core/allocator.h"
#include "core/string.h"
#include "core/types.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "graphics/texture_format.h"
#include "rendering/ldbn.h"

struct TextureAsset;

// The 48-byte frame constant block "_GlobalCB", as every shader reads it.
struct GlobalConstants {
    u32 cameraSlot = 0;     // the camera index; the main camera's slot for -1
    u32 lightCount = 0;
    u32 entityCount = 0;
    u32 instanceCount = 0;
    u32 globalSetting = 0;
    u32 debugView = 0;
    i32 environmentMap = -1;  // active environment map, -1 = none
    f32 exposure = 1.0f;      // e raised to the exposure value
    u32 width = 0;            // render size
    u32 height = 0;
    f32 inverseWidth = 0.0f;
    f32 inverseHeight = 0.0f;
};
static_assert(sizeof(GlobalConstants) == 48);

// Bytes of one tightly packed width x height surface of a format (block
// formats in whole 4 x 4 blocks); 0 for formats without such a layout
// (depth-stencil, NV12, None).
u64 texture_surface_bytes(ETextureFormat format, u32 width, u32 height);
// Bytes a texture asset's pixels must hold for an upload: every mip of every
// layer (the first mip only for a volume, which uploads one mip), or mip 0 of
// layer 0 alone without mips; 0 when the format has no packed layout.
u64 texture_asset_upload_bytes(const TextureAsset& asset, bool withMips);

// Creates a texture for a texture asset and uploads its pixels through the
// staging buffer (which must hold at least those bytes); waits for the queue.
// With mips the texture has the asset's mip count and receives every mip of
// every layer, else one mip that receives mip 0 of layer 0. Null (one line)
// when the asset holds fewer pixel bytes than that, has a format without a
// packed layout, or the texture cannot be created; null without a line when
// the upload's submission or wait failed, which `gpu` (when given) receives.
Texture* upload_texture_asset(Device* device, CommandQueue* queue, CommandBuffer* cmd, GraphicsBuffer* staging,
                              const TextureAsset& asset, bool withMips, EQueueResult* gpu = nullptr);

class RenderResources {
public:
    static constexpr u32 kGlobalConstantsBytes = sizeof(GlobalConstants);
    static constexpr u32 kFGDSize = 64;          // texels per side
    static constexpr u32 kFGDGroupSize = 8;      // texels per side of one group of the program
    static constexpr const char* kFGDBinding = "_PreIntegratedFGDTextureRW";
    // The anisotropic table: 8 x 4 blocks of 16 x 16 texels; its program
    // writes it under kFGDBinding too.
    static constexpr u32 kFGDAnisotropicWidth = 128;
    static constexpr u32 kFGDAnisotropicHeight = 64;

    explicit RenderResources(Allocator* allocator);
    // Frees the CPU tables; GPU objects must have gone with release.
    ~RenderResources();
    RenderResources(const RenderResources&) = delete;
    RenderResources& operator=(const RenderResources&) = delete;

    // Keeps the path (empty for null or empty), loads the blue-noise tables and
    // creates "_GlobalCB", the "FGD" and "FGD anisotropic" textures, their
    // sampler and the programs of slots 0 and 8. Failures are reported where they happen; what could be created
    // stays. True when everything was created and every table file was read.
    bool init(Device* device, const char* resourcesPath);
    // Uploads the blue-noise tables, then computes the "FGD" table (8 x 8
    // groups) and the anisotropic one (16 x 8 groups) and waits for the
    // queue. A table without its program or texture is not computed
    // (reported) and keeps its clear value. The first
    // failed submission or wait, or success.
    EQueueResult upload(CommandQueue* queue, CommandBuffer* cmd);
    // Destroys every GPU object and releases the blue-noise buffers.
    void release();
    // Recreates the programs of slots 0 and 8 from the shader library.
    void reload();
    // Nothing depends on the output size.
    void resize(u32 width, u32 height) {}

    const char* resources_path() const { return mResourcesPath.c_str(); }
    const LDBN& ldbn() const { return mNoise; }
    ConstantBuffer* global_constants() const { return mGlobalConstants; }
    Texture* fgd_texture() const { return mFGDTexture; }
    Sampler* fgd_sampler() const { return mFGDSampler; }
    Texture* fgd_anisotropic_texture() const { return mFGDAnisotropicTexture; }
    // The samples a pixel of the raster targets that the frame's meshlet draws
    // go into (1, 2, 4 or 8): the frame renderer sets it before it records
    // them, and the raster bindings push it to their programs, which read the
    // surface at the centroid of a pixel's covered samples with it.
    void set_raster_samples(u32 samples) { mRasterSamples = samples; }
    u32 raster_samples() const { return mRasterSamples; }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    String mResourcesPath;
    LDBN mNoise;
    ConstantBuffer* mGlobalConstants = nullptr;
    Texture* mFGDTexture = nullptr;
    Sampler* mFGDSampler = nullptr;
    ComputeShader* mFGDProgram = nullptr;
    Texture* mFGDAnisotropicTexture = nullptr;
    ComputeShader* mFGDAnisotropicProgram = nullptr;
    u32 mRasterSamples = 1;
};
