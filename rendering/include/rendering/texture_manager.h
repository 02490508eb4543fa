#pragma once
// TextureManager: turns the asset ids of a scene's textures, samplers and
// environment maps into bindless indices, and creates their GPU objects.
//
// While a scene is set up, materials, environment maps and cameras register
// the ids they use and get a dense index at once (nothing is loaded then):
// id 0 gives kInvalidIndex and is not entered, a known id its index, a new id
// the table's entry count. When the scene is built, upload loads what is still
// unloaded, creates one texture per registered texture (a full mip chain), one
// sampler per registered sampler and the buffer of the environment maps'
// importance-sampling tables, then unloads the texture assets: the GPU holds
// the only copy of their pixels from then on (their records stay, so a later
// upload loads them again on demand).
//
// The passes bind the lists as "_BindlessTextures2D", "_BindlessTextures3D",
// "_BindlessTexturesCube", "_BindlessSamplers" and the table buffer as
// "_EnvMapCDFBuffer": kEnvMapCdfBytes per environment map, the table of slot s
// at byte kEnvMapCdfBytes x s, element stride 2.
//
// Each list holds at most as many entries as one bindless array of the device
// (DeviceLimits::maxBindlessDescriptors; without a device, any number): an id
// registered beyond that is refused, gives kInvalidIndex (a sampler: index 0,
// the scene's first sampler), so that what uses it draws without it, and the
// upload reports the refused ones in one line per list.
//
// While it uploads them, it notes what the forward pass's transparent draw
// needs to know without their pixels: the largest alpha of each 2D texture
// (texture_max_alpha of its decoded texels) and the alpha a sampler can read
// beyond the texture (its border's).
//
// A registered texture that cannot be loaded or uploaded (the GPU cannot make
// it: its memory, or the process's address space for it, is short) is
// reported and gets a 1 x 1 white RGBA8 stand-in (for a 3D texture, a colour
// look-up table, the 2 x 2 x 2 identity table), so that every index handed out
// names a texture of its kind; where not even that can be made, or the upload
// buffer cannot, the upload fails.
#include "assetdb/asset_id.h"
#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"

class TextureManager {
public:
    static constexpr u32 kInvalidIndex = 0xFFFFFFFFu;
    static constexpr u32 kEnvMapCdfBytes = 34960;

    explicit TextureManager(Allocator* allocator);
    // Frees the tables; the GPU objects must have gone with release.
    ~TextureManager();
    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    // Also takes the device's bindless capacity (none without a device).
    void set_device(Device* device);

    // Registration; the index of the id in its table (see above).
    u32 add_texture(AssetId texture);     // 2D: material textures, environment maps, distortion tables
    u32 add_texture_3d(AssetId texture);  // 3D: colour look-up tables
    u32 add_texture_cube(AssetId texture);
    u32 add_sampler(AssetId sampler);
    u32 add_env_map(AssetId ibl);         // slot of the environment map's table

    // Creates the GPU objects of everything registered; blocking (every
    // texture and the table buffer are submitted and waited for on queue).
    // Without any texture pixels and environment map only the 1-byte table
    // buffer is made: no texture and no sampler. A submission or wait that
    // fails ends the upload (one line): its result; so does an upload buffer
    // or a stand-in that cannot be made (OutOfDeviceMemory); else success.
    EQueueResult upload(CommandQueue* queue, CommandBuffer* cmd);
    // Empties the five tables (the lists and GPU objects stay until release).
    void clear();
    // Destroys every texture, sampler and the table buffer; empties the lists.
    void release();

    u32 texture_2d_count() const { return mTexture2DList.size(); }
    u32 texture_3d_count() const { return mTexture3DList.size(); }
    u32 texture_cube_count() const { return mTextureCubeList.size(); }
    u32 sampler_count() const { return mSamplerList.size(); }
    Texture* const* textures_2d() const { return mTexture2DList.data(); }
    Texture* const* textures_3d() const { return mTexture3DList.data(); }
    Texture* const* textures_cube() const { return mTextureCubeList.data(); }
    Sampler* const* samplers() const { return mSamplerList.data(); }
    GraphicsBuffer* cdf_buffer() const { return mCdfBuffer; }
    // The largest alpha a 2D texture of the list holds (1 for a stand-in),
    // as the upload found it; 1 for an index the list does not hold.
    f32 texture_2d_max_alpha(u32 index) const {
        return index < mTexture2DMaxAlpha.size() ? mTexture2DMaxAlpha[index] : 1.0f;
    }
    // The alpha a sampler of the list reads beyond the texture: 0 when it
    // wraps, mirrors or clamps in u and v, at least 1 when it reads a border
    // there (whatever the device makes of the border colour); 1 for an index
    // the list does not hold.
    f32 sampler_border_alpha(u32 index) const {
        return index < mSamplerBorderAlpha.size() ? mSamplerBorderAlpha[index] : 1.0f;
    }

    // Registered ids of one table in index order.
    const Vector<AssetId>& registered_2d() const { return mTextures2D.ids; }
    const Vector<AssetId>& registered_3d() const { return mTextures3D.ids; }
    const Vector<AssetId>& registered_cube() const { return mTexturesCube.ids; }
    const Vector<AssetId>& registered_samplers() const { return mSamplers.ids; }
    const Vector<AssetId>& registered_env_maps() const { return mEnvMaps.ids; }

    // One registration table: id -> index, and the ids in index order. Ids
    // refused for want of room map to kInvalidIndex.
    struct Table {
        HashMap<u64, u32> indices;
        Vector<AssetId> ids;
        explicit Table(Allocator* allocator) : indices(allocator), ids(allocator) {}
        u32 add(AssetId id, u32 capacity = kInvalidIndex);
        u32 refused() const { return indices.size() - ids.size(); }
        void clear();
    };

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    u32 mCapacity = kInvalidIndex;  // entries one list may hold
    Table mTextures2D;
    Table mTextures3D;
    Table mTexturesCube;
    Table mSamplers;
    Table mEnvMaps;
    Vector<Sampler*> mSamplerList;
    Vector<Texture*> mTexture2DList;
    Vector<Texture*> mTexture3DList;
    Vector<Texture*> mTextureCubeList;
    GraphicsBuffer* mCdfBuffer = nullptr;
    Vector<f32> mTexture2DMaxAlpha;   // per entry of the 2D list
    Vector<f32> mSamplerBorderAlpha;  // per entry of the sampler list

private:
    // maxAlpha (when given) receives the largest alpha of each texture.
    EQueueResult upload_table(const Table& table, u32 kind, Vector<Texture*>& list, CommandQueue* queue,
                              CommandBuffer* cmd, GraphicsBuffer* staging, Vector<f32>* maxAlpha);
    EQueueResult upload_env_maps(CommandQueue* queue, CommandBuffer* cmd, GraphicsBuffer* staging);
    void create_samplers();
    void report_refused() const;
};
