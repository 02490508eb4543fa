// The denoiser of a build without an image-denoising library: always disabled.
#include "rendering/denoiser.h"

#include "core/log.h"
#include "graphics/graphics_api.h"

bool Denoiser::init(Device* device, u32 width, u32 height) {
    mDevice = device;
    mWidth = width;
    mHeight = height;
    mDenoiseDevice = nullptr;
    if (!device || !gfx::device_has_feature(device, u32(EDeviceFeature::ExternalMemory))) {
        KIV_LOG_WARNING(kTag, "Device does not support ExternalMemory feature. Denoising will be disabled.");
        return false;
    }
    // No denoising library is linked, whatever the GPU's vendor.
    KIV_LOG_WARNING(kTag,
                    "Failed to create OIDN device. Denoising will be disabled. Is OIDN installed with the correct "
                    "support?");
    return false;
}

// Without a denoising device there is nothing to record, run or release.
void Denoiser::pack(const DenoiserInputs&) {}
void Denoiser::execute(const DenoiserInputs&) {}
void Denoiser::unpack(const DenoiserInputs&) {}
void Denoiser::reload() {}
void Denoiser::release() { mDenoiseDevice = nullptr; }
