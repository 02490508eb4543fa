#pragma once
// SceneCameras: the camera set of the rendering scene.
//
// One main camera (camera index -1, kMainCameraIndex), set up by the rendering
// server from the scene's first camera and resized with the window, and one
// GpuCamera per camera of the loaded scene, in the runtime scene's order. The
// records reach the shaders through "CamUpBuff" (upload) and "CamBuff"
// (device-local), both of (n + 1) x 384 bytes for n scene cameras with stride
// 384: scene camera i at byte 384 i, the main camera in the last slot.
#include "assetdb/asset_id.h"
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_types.h"
#include "rendering/gpu_camera.h"

class SceneInstance;
class TextureManager;

class SceneCameras {
public:
    explicit SceneCameras(Allocator* allocator);
    // Frees the record list; the buffers must have gone with release.
    ~SceneCameras();
    SceneCameras(const SceneCameras&) = delete;
    SceneCameras& operator=(const SceneCameras&) = delete;

    // Keeps the device, builds the main camera from a default camera and
    // acquires the camera sampler "linear_clamp_sampler".
    void init(Device* device);
    // Empties the records, destroys the buffers, releases the sampler and
    // forgets the device.
    void release();
    // One record per runtime camera, built from its profile (the default one
    // when the profile is missing, reported when it is not loaded), with its
    // LUT, distortion table and sampler registered in the texture manager.
    void set_scene(const SceneInstance& scene, TextureManager& textures);
    // Empties the scene records only.
    void clear();
    // Destroys the buffers only.
    void release_buffers();
    // Index -1 gives the main camera; any other index is checked against the
    // camera count ("i < mSize") and must be valid.
    GpuCamera& get_camera(u32 index);
    const GpuCamera& get_camera(u32 index) const;
    GpuCamera& main_camera() { return mMainCamera; }
    u32 camera_count() const { return mCameras.size(); }

    // Makes the two buffers when their slot count differs from n + 1.
    void ensure_buffers();
    // Records the copy of every record (the main camera's too) into "CamBuff";
    // nothing without scene cameras.
    void upload(CommandBuffer* cmd);
    // Records the copy of the main record into its slot of "CamBuff".
    void upload_main(CommandBuffer* cmd);
    // Records the copy of one record (index -1: the main one) into its slot of
    // "CamBuff", so that a frame renders with what the CPU record holds now
    // (its frame index above all). An index the set does not have copies nothing.
    void upload_camera(CommandBuffer* cmd, u32 index);

    GraphicsBuffer* cam_buffer() const { return mCamBuff; }
    GraphicsBuffer* cam_upload_buffer() const { return mCamUpBuff; }
    u32 slots() const { return mSlots; }
    AssetId sampler() const { return mSampler; }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    GpuCamera mMainCamera;
    Vector<GpuCamera> mCameras;
    GraphicsBuffer* mCamBuff = nullptr;
    GraphicsBuffer* mCamUpBuff = nullptr;
    u32 mSlots = 0;
    AssetId mSampler = 0;
};
