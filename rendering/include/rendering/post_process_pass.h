#pragma once
// PostProcessPass: the last pass of a frame. It applies the camera's
// anti-aliasing (FXAA, or the three-step morphological anti-aliasing "SMAA"
// with its area and search tables) and writes the final image into the
// renderer's output target: exposure, the camera's tone mapper and, for the
// look-up-table mapper, the camera's 3D colour table from the texture manager.
//
// Programs (shader library slots): the shared full-screen vertex shader with
// the FXAA (74 / 75), SMAA edge (76 / 77), weight (78 / 79), blending (80 / 81)
// and final (82 / 83) fragment shaders. Targets and temporaries come from the
// caller and the transient pool.
#include "assetdb/asset_id.h"
#include "core/allocator.h"
#include "core/types.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "graphics/texture_format.h"

class TransientPool;
class RenderResources;
class RenderingScene;
struct GpuCamera;

// The dither of the final step's output (its push constant "dither").
namespace post_process_dither {
constexpr u32 kNone = 0;    // float or wider outputs
constexpr u32 kUnorm8 = 1;  // 8-bit unorm: one step of blue noise
constexpr u32 kSrgb8 = 2;   // 8-bit sRGB: one step of blue noise in the sRGB encoding
}  // namespace post_process_dither

struct PostProcessInputs {
    TransientPool* pool = nullptr;
    const RenderResources* resources = nullptr;
    RenderingScene* scene = nullptr;    // its texture manager's bindless arrays (may be null)
    const GpuCamera* camera = nullptr;  // resolution and anti-aliasing mode
    CommandBuffer* cmd = nullptr;
    RenderTexture* colorInput = nullptr;
    RenderTexture* output = nullptr;
    GraphicsBuffer* cameraBuffer = nullptr;  // "_CameraBuffer"
    // The bindless arrays of the final step when no scene is given (with a
    // scene, its texture manager's): the camera's colour table is 3D texture
    // lutTexture, read with sampler samplerIndex (the pass's linear sampler
    // when -1); its lens-distortion table is 2D texture distortionLut.
    Texture* const* textures2D = nullptr;
    u32 texture2DCount = 0;
    Texture* const* textures3D = nullptr;
    u32 texture3DCount = 0;
    Sampler* const* samplers = nullptr;
    u32 samplerCount = 0;
};

class PostProcessPass {
public:
    // The SMAA tables, below the resources directory.
    static constexpr const char* kAreaTexturePath = "/textures/smaa/area_tex.tga";
    static constexpr const char* kSearchTexturePath = "/textures/smaa/search_tex.tga";
    // Format of the anti-aliased temporary (packed 11/11/10-bit float colour).
    static constexpr ETextureFormat kTemporaryFormat = ETextureFormat::R11G11B10_Float;

    explicit PostProcessPass(Allocator* allocator) : mAllocator(allocator) {}
    ~PostProcessPass();
    PostProcessPass(const PostProcessPass&) = delete;
    PostProcessPass& operator=(const PostProcessPass&) = delete;

    // Creates the pipelines and samplers and loads the two SMAA tables through
    // the asset database; a table that does not load is reported and SMAA is
    // then skipped (the frame goes to the final step unfiltered). True.
    bool init(Device* device, const char* resourcesPath, ETextureFormat outputFormat);
    // Uploads the SMAA tables (once, after init); blocking. What the
    // submission came to (success when there is nothing to upload); SMAA
    // stays off when the tables did not arrive.
    EQueueResult upload(CommandQueue* queue, CommandBuffer* cmd);
    // Recreates the pipelines from the current shader library.
    void reload();
    void release();

    void record(const PostProcessInputs& inputs);

    // SMAA runs only with both tables on the GPU.
    bool smaa_ready() const { return mAreaTexture && mSearchTexture && mSmaaUploaded; }
    Texture* area_texture() const { return mAreaTexture; }
    Texture* search_texture() const { return mSearchTexture; }

private:
    void create_pipelines();
    void destroy_pipelines();
    Texture* load_table(const char* resourcesPath, const char* relative, AssetId& id);

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ETextureFormat mOutputFormat = ETextureFormat::None;
    Sampler* mLinearSampler = nullptr;
    Sampler* mPointSampler = nullptr;
    GraphicsPipeline* mFxaa = nullptr;
    GraphicsPipeline* mFinal = nullptr;
    GraphicsPipeline* mSmaaEdges = nullptr;
    GraphicsPipeline* mSmaaWeights = nullptr;
    GraphicsPipeline* mSmaaBlend = nullptr;
    AssetId mAreaAsset = 0;
    AssetId mSearchAsset = 0;
    Texture* mAreaTexture = nullptr;
    Texture* mSearchTexture = nullptr;
    u32 mSmaaUploaded = 0;
};
