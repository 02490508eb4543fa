// The rendering scene's cameras and their two GPU buffers.
#include "rendering/scene_cameras.h"

#include <cstring>

#include "assetdb/asset_db.h"
#include "core/log.h"
#include "graphics/graphics_api.h"
#include "rendering/scene_instance.h"
#include "rendering/texture_manager.h"

namespace {
// The stride of both buffers and the unit of every upload offset.
constexpr u32 kRecordBytes = sizeof(GpuCamera);
}

SceneCameras::SceneCameras(Allocator* allocator) : mAllocator(allocator), mCameras(allocator) {}

// release() must run first; it is the only place the buffers are destroyed.
SceneCameras::~SceneCameras() {
    if (mCamBuff || mCamUpBuff) report_assertion("SceneCameras: Destroyed before release; its buffers are lost.");
}

void SceneCameras::init(Device* device) {
    mDevice = device;
    GpuCamera::build(CameraAsset(), mMainCamera);
    if (AssetDB* db = AssetDB::instance()) {
        // Releasing the earlier sampler first means a repeated init still holds one reference.
        if (mSampler != 0) db->release(mSampler, true);
        mSampler = db->acquire("linear_clamp_sampler", EAssetType::Sampler, kNoVariant, AssetBlob{}, 0, true);
    }
}

// Records go first, then their storage, the GPU buffers and the sampler. mDevice is cleared last,
// so ensure_buffers refuses to recreate buffers until init runs again.
void SceneCameras::release() {
    clear();
    mCameras.release();
    release_buffers();
    if (mSampler != 0)
        if (AssetDB* db = AssetDB::instance()) db->release(mSampler, true);
    mSampler = 0;
    mDevice = nullptr;
}

// Builds one GpuCamera per scene camera, in scene order, and stores the texture manager's indices
// for its LUTs and sampler.
void SceneCameras::set_scene(const SceneInstance& scene, TextureManager& textures) {
    const u32 count = scene.camera_count();
    if (!mCameras.resize(count)) {
        report_assertion("SceneCameras: Out of memory for the camera records.");
        return;
    }
    AssetDB* db = AssetDB::instance();
    for (u32 i = 0; i < count; ++i) {
        const CameraAsset& camera = scene.cameras()[i]->asset;
        if (camera.cameraProfileURI != 0 && db) db->get_payload(camera.cameraProfileURI);  // reports one not loaded
        CameraProfileAsset profile;  // the default profile unless the camera's is ready
        GpuCamera::read_profile(camera, profile);
        GpuCamera& record = mCameras[i];
        GpuCamera::build_from_profile(camera, profile, record);
        record.lutTexture = i32(textures.add_texture_3d(profile.colorManagement.lutURI));
        record.distortionLut = i32(textures.add_texture(profile.lens.distortion.lutAssetId));
        record.samplerIndex = i32(textures.add_sampler(mSampler));
    }
}

void SceneCameras::clear() { mCameras.clear(); }

void SceneCameras::release_buffers() {
    if (mCamBuff) gfx::destroy_graphics_buffer(mCamBuff);
    if (mCamUpBuff) gfx::destroy_graphics_buffer(mCamUpBuff);
    mCamBuff = mCamUpBuff = nullptr;
    // mSlots 0 marks that no buffers exist, which both upload paths check.
    mSlots = 0;
}

GpuCamera& SceneCameras::get_camera(u32 index) {
    if (index == kMainCameraIndex) return mMainCamera;
    // No bounds check here; only kMainCameraIndex is special.
    return mCameras[index];
}

const GpuCamera& SceneCameras::get_camera(u32 index) const {
    return const_cast<SceneCameras*>(this)->get_camera(index);
}

void SceneCameras::ensure_buffers() {
    // One slot per scene camera plus the main camera in the last slot. For example, 3 cameras give
    // 4 slots, with the main camera at slot 3.
    const u32 slots = mCameras.size() + 1;
    // Buffers are recreated only when the slot count changes or one is missing. Recreating them
    // loses whatever they held.
    if (mSlots == slots && mCamBuff && mCamUpBuff) return;
    release_buffers();
    if (!mDevice) {
        report_assertion("SceneCameras: No device for the camera buffers.");
        return;
    }
    const u64 bytes = u64(slots) * kRecordBytes;
    mCamUpBuff = gfx::create_graphics_buffer(mDevice, bytes, kRecordBytes, EGraphicsBufferType::Upload, 0, "CamUpBuff");
    mCamBuff = gfx::create_graphics_buffer(mDevice, bytes, kRecordBytes, EGraphicsBufferType::Default, 0, "CamBuff");
    // If either creation fails, both are destroyed and mSlots stays 0.
    if (!mCamUpBuff || !mCamBuff) {
        release_buffers();
        return;
    }
    mSlots = slots;
}

void SceneCameras::upload(CommandBuffer* cmd) {
    ensure_buffers();
    const u32 count = mCameras.size();
    // With no scene cameras, nothing is uploaded, not even the main camera.
    if (count == 0 || mSlots == 0) return;
    gfx::graphics_buffer_upload(mCamUpBuff, mCameras.data(), u64(count) * kRecordBytes, 0);
    // The main slot too, so that a fresh "CamBuff" never receives stale bytes there.
    gfx::graphics_buffer_upload(mCamUpBuff, &mMainCamera, kRecordBytes, u64(count) * kRecordBytes);
    // Copies every slot, the main one included, in one command.
    gfx::cmdb_copy_graphics_buffer(cmd, mCamUpBuff, 0, mCamBuff, 0, u64(mSlots) * kRecordBytes);
}

void SceneCameras::upload_main(CommandBuffer* cmd) { upload_camera(cmd, kMainCameraIndex); }

void SceneCameras::upload_camera(CommandBuffer* cmd, u32 index) {
    const bool main = index == kMainCameraIndex;
    // An index past the scene cameras is ignored unless it is the main one.
    if (!main && index >= mCameras.size()) return;
    ensure_buffers();
    if (mSlots == 0) return;
    // The main camera lives after the scene cameras. Scene camera 1 is at offset kRecordBytes.
    const u32 slot = main ? mCameras.size() : index;
    const u64 offset = u64(slot) * kRecordBytes;
    gfx::graphics_buffer_upload(mCamUpBuff, main ? &mMainCamera : &mCameras[index], kRecordBytes, offset);
    gfx::cmdb_copy_graphics_buffer(cmd, mCamUpBuff, offset, mCamBuff, offset, kRecordBytes);
}
