// The denoiser: the data buffer shared with OpenImageDenoise, programs 72 and
// 73 around the "RT" filter, and the choice of the library's device by GPU.
#include "rendering/denoiser.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "graphics/exported_memory.h"
#include "graphics/graphics_api.h"
#include "graphics/storage_windows.h"
#include "rendering/denoiser_library.h"
#include "rendering/shader_programs.h"

namespace {

// The filter's images in the data buffer, in order.
constexpr const char* kImageNames[Denoiser::kImageCount] = {"color", "albedo", "normal", "output"};

void warn_disabled_device() {
    KIV_LOG_WARNING(Denoiser::kTag,
                    "Failed to create OIDN device. Denoising will be disabled. Is OIDN installed with the correct "
                    "support?");
}

// The library's GPU device on the physical device that Vulkan renders with:
// memory exported by one GPU can only be imported on that GPU. It is the one
// whose UUID is the one Vulkan reports; where the library's driver names the
// GPU otherwise (the documentation warns identifiers may differ) and the
// library sees a single GPU of the vendor's type, that one. The device must be
// of the type the vendor's GPUs have (HIP on AMD, CUDA on NVIDIA). Null when
// there is no such device, or no telling which.
OIDNDevice new_gpu_device(const DenoiserLibrary* oidn, Device* device, OIDNDeviceType type) {
    u8 uuid[16];
    OIDNDevice created = gfx::device_uuid(device, uuid) ? oidn->oidnNewDeviceByUUID(uuid) : nullptr;
    if (!created) {
        oidn->oidnGetDeviceError(nullptr, nullptr);  // the failed construction's error, cleared
        int ofType = 0;
        const int count = oidn->oidnGetNumPhysicalDevices();
        for (int i = 0; i < count; ++i) ofType += oidn->oidnGetPhysicalDeviceInt(i, "type") == int(type) ? 1 : 0;
        if (ofType == 1) created = oidn->oidnNewDevice(type);
        if (!created) {
            oidn->oidnGetDeviceError(nullptr, nullptr);
            return nullptr;
        }
    }
    if (oidn->oidnGetDeviceInt(created, "type") != int(type)) {
        oidn->oidnReleaseDevice(created);
        return nullptr;
    }
    return created;
}

// The identity of the file behind a descriptor; false when it is not open.
bool fd_identity(int fd, dev_t* device, ino_t* inode) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

}  // namespace

Denoiser::~Denoiser() {
    // The GPU objects went with release (or were never made); the library's
    // objects must not outlive the denoiser in any case.
    release_library_objects();
}

bool Denoiser::init(Device* device, u32 width, u32 height) {
    if (is_enabled()) release();
    mDevice = device;
    if (!device || !gfx::device_has_feature(device, u32(EDeviceFeature::ExternalMemory))) {
        KIV_LOG_WARNING(kTag, "Device does not support ExternalMemory feature. Denoising will be disabled.");
        return false;
    }

    // The library's device for the GPU: HIP on AMD, CUDA on NVIDIA, each
    // importing the buffer's memory; the CPU device over the buffer's host
    // mapping on anything else (a software rasteriser).
    const DenoiserLibrary* oidn = DenoiserLibrary::get();
    if (!oidn) {
        warn_disabled_device();
        return false;
    }
    mLibrary = oidn;
    EShare share = EShare::FileDescriptor;
    OIDNDeviceType type = OIDN_DEVICE_TYPE_CPU;
    switch (denoiser_device_vendor(device)) {
        case EGPUVendor::AMD: type = OIDN_DEVICE_TYPE_HIP; break;
        case EGPUVendor::NVIDIA: type = OIDN_DEVICE_TYPE_CUDA; break;
        default: share = EShare::HostMapping; break;
    }
    OIDNDevice created = nullptr;
    if (share == EShare::FileDescriptor) {
        created = new_gpu_device(oidn, device, type);
    } else {
        created = oidn->oidnNewDevice(type);
        if (!created) oidn->oidnGetDeviceError(nullptr, nullptr);  // the failed construction's error, cleared
    }
    if (!created) {
        warn_disabled_device();
        return false;
    }
    mOidnDevice = created;
    mShare = share;

    const bool programs = create_programs();
    oidn->oidnCommitDevice(mOidnDevice);
    const bool fits = programs && fits_device(u64(width) * height);
    if (!fits || !create_shared_data(u64(width) * height)) {
        // Programs that could not be made were reported by the shader library,
        // a frame too large for the device by fits_device.
        if (fits) KIV_LOG_WARNING(kTag, "Failed to create OIDN external memory buffer. Denoising will be disabled.");
        release();
        return false;
    }

    mConvert = gfx::create_constant_buffer(device, u32(sizeof(DenoiserConvertConstants)), EConstantBufferType::Staged);
    mFilter = oidn->oidnNewFilter(mOidnDevice, "RT");
    if (!mConvert || !mFilter) {
        KIV_LOG_WARNING(kTag, "Failed to create OIDN filter. Denoising will be disabled.");
        release();
        return false;
    }
    return true;
}

u64 Denoiser::max_pixels(const DeviceLimits& limits) {
    const u64 byBuffer = limits.maxBufferBytes / kBytesPerPixel;
    const u64 byIndex = u64(0xFFFFFFFFu) / (kImageCount * 3);
    return byBuffer < byIndex ? byBuffer : byIndex;
}

bool Denoiser::fits_device(u64 pixels) const {
    const DeviceLimits limits = gfx::device_limits(mDevice);
    if (pixels <= max_pixels(limits)) return true;
    KIV_LOG_WARNING(kTag,
                    "A frame of %llu pixels needs %llu bytes of denoiser data in one buffer; this device denoises at "
                    "most %llu pixels (its largest buffer holds %llu bytes). Denoising will be disabled.",
                    static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(pixels * kBytesPerPixel),
                    static_cast<unsigned long long>(max_pixels(limits)),
                    static_cast<unsigned long long>(limits.maxBufferBytes));
    return false;
}

bool Denoiser::create_programs() {
    mPack = create_compute_program(mDevice, shader_slot::kDenoiserPack);
    mUnpack = create_compute_program(mDevice, shader_slot::kDenoiserUnpack);
    return mPack && mUnpack;
}

void Denoiser::destroy_programs() {
    if (mPack) gfx::destroy_compute_shader(mPack);
    if (mUnpack) gfx::destroy_compute_shader(mUnpack);
    mPack = mUnpack = nullptr;
}

bool Denoiser::create_shared_data(u64 pixels) {
    const DenoiserLibrary* oidn = mLibrary;
    if (!oidn || !mOidnDevice) return false;
    // A frame of no pixels still gets a buffer; larger frames grow it.
    if (pixels == 0) pixels = 1;
    const u64 bytes = pixels * kBytesPerPixel;
    // The library cannot be told that memory is a dedicated allocation, so the
    // buffer gets one only where the driver leaves no choice.
    mData = gfx::create_exportable_buffer(mDevice, bytes, kBytesPerImagePixel, EExportDedication::OnlyWhereRequired,
                                          "Denoiser Data");
    if (!mData) return false;
    if (mShare == EShare::FileDescriptor) {
        mShared = import_data_buffer();
    } else {
        ExportedMemoryView view;
        if (gfx::buffer_exported_view(mData, &view) && view.data && view.size >= bytes)
            mShared = oidn->oidnNewSharedBuffer(mOidnDevice, view.data, size_t(bytes));
    }
    if (!mShared) {
        oidn->oidnGetDeviceError(mOidnDevice, nullptr);  // the import's error, cleared
        gfx::destroy_graphics_buffer(mData);
        mData = nullptr;
        return false;
    }
    mCapacity = pixels;
    return true;
}

OIDNBuffer Denoiser::import_data_buffer() {
    const DenoiserLibrary* oidn = mLibrary;
    // The device must import opaque file descriptors, the handle the data
    // buffer's memory is exported as.
    const int types = oidn->oidnGetDeviceInt(mOidnDevice, "externalMemoryTypes");
    ExportedMemoryInfo memory;
    if (!(types & OIDN_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_FD) || !gfx::buffer_exported_memory(mData, &memory) ||
        memory.dedicated || memory.offset != 0)
        return nullptr;
    const SharedHandle fd = gfx::graphics_buffer_shared_handle(mData);
    if (fd == kInvalidSharedHandle) return nullptr;
    dev_t device = 0;
    ino_t inode = 0;
    const bool known = fd_identity(fd, &device, &inode);
    // The library is told the size of the whole memory object, as the GPU APIs
    // it imports through require.
    OIDNBuffer shared = oidn->oidnNewSharedBufferFromFD(mOidnDevice, OIDN_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_FD, fd,
                                                        size_t(memory.allocationSize));
    if (!shared) {
        // A failed import leaves the descriptor with us, as an import into the
        // GPU APIs does: it is closed here unless it was already let go of
        // (then the number may belong to another file by now).
        dev_t afterDevice = 0;
        ino_t afterInode = 0;
        if (known && fd_identity(fd, &afterDevice, &afterInode) && afterDevice == device && afterInode == inode)
            close(fd);
    }
    // A successful import owns the descriptor: it is never closed here.
    return shared;
}

void Denoiser::destroy_shared_data() {
    const DenoiserLibrary* oidn = mLibrary;
    if (mShared && oidn) oidn->oidnReleaseBuffer(mShared);
    mShared = nullptr;
    if (mData) gfx::destroy_graphics_buffer(mData);
    mData = nullptr;
    mCapacity = 0;
}

void Denoiser::release_library_objects() {
    // The objects go back to the library that made them.
    const DenoiserLibrary* oidn = mLibrary;
    if (oidn) {
        if (mShared) oidn->oidnReleaseBuffer(mShared);
        if (mFilter) oidn->oidnReleaseFilter(mFilter);
        if (mOidnDevice) oidn->oidnReleaseDevice(mOidnDevice);
    }
    mShared = nullptr;
    mFilter = nullptr;
    mOidnDevice = nullptr;
    mShare = EShare::None;
    mLibrary = nullptr;
}

void Denoiser::release() {
    if (!is_enabled()) return;
    // The filter and the device let go of the buffer's memory before Vulkan frees it.
    release_library_objects();
    destroy_programs();
    if (mConvert) gfx::destroy_constant_buffer(mConvert);
    mConvert = nullptr;
    destroy_shared_data();
    mPackedWidth = mPackedHeight = 0;
    mDenoised = false;
}

void Denoiser::reload() {
    if (!is_enabled()) return;
    destroy_programs();
    create_programs();
}

bool Denoiser::frame_fits(const DenoiserInputs& in) const {
    return in.cmd && in.color && in.width != 0 && in.height != 0 && in.width == mPackedWidth &&
           in.height == mPackedHeight;
}

void Denoiser::pack(const DenoiserInputs& in) {
    mPackedWidth = mPackedHeight = 0;
    mDenoised = false;
    if (!is_enabled() || !in.cmd || !in.color || !in.gbuffer0 || !mPack || !mConvert || in.width == 0 ||
        in.height == 0)
        return;
    const u64 pixels = u64(in.width) * in.height;
    if (pixels > mCapacity) {
        // A frame larger than the buffer (the renderer grew since init): a
        // larger buffer, shared anew, and a filter that knows nothing of the old one.
        const DenoiserLibrary* oidn = mLibrary;
        if (mFilter) oidn->oidnReleaseFilter(mFilter);
        mFilter = nullptr;
        destroy_shared_data();
        const bool fits = fits_device(pixels);
        if (fits && create_shared_data(pixels)) mFilter = oidn->oidnNewFilter(mOidnDevice, "RT");
        if (!mFilter) {
            if (fits) KIV_LOG_WARNING(kTag, "Failed to create OIDN external memory buffer. Denoising will be disabled.");
            release();
            return;
        }
    }
    const DenoiserConvertConstants constants{in.width, in.height, 1.0f / f32(in.width), 1.0f / f32(in.height)};
    gfx::cbuffer_set_data(mConvert, &constants, u32(sizeof(constants)));
    gfx::cmdb_upload_constant_buffer(in.cmd, mConvert);
    // The data buffer is the filter's between the steps: taken for the pack and
    // handed to the filter with the packed images (which it reads once the
    // submission has been waited for).
    gfx::cmdb_acquire_exported_buffer(in.cmd, mData);
    // The three input images, 9 halves a pixel, in windows of whole words; a
    // word holds halves of at most two pixels, so the pixels of a window are
    // those of its first and last word and every one between.
    const u64 inputWords = (9 * pixels + 1) / 2;
    const u64 window = window_words(0);
    for (u64 first = 0; window != 0 && first < inputWords; first += window) {
        const u64 end = first + window < inputWords ? first + window : inputWords;
        const u64 firstRow = (2 * first / 9) / in.width;
        const u64 lastRow = (2 * (end - 1) / 9) / in.width;
        DenoiserWindowConstants w;
        w.firstRow = u32(firstRow);
        w.firstWord = u32(first);
        w.words = u32(end - first);
        gfx::cmdb_set_compute_shader_push_constants(in.cmd, mPack, &w);
        gfx::cmdb_set_compute_shader_cbuffer(in.cmd, mPack, "_ConvertCB", mConvert);
        gfx::cmdb_set_compute_shader_render_texture(in.cmd, mPack, "_InputTexture", in.color);
        gfx::cmdb_set_compute_shader_render_texture(in.cmd, mPack, "_GBuffer0Texture", in.gbuffer0);
        gfx::cmdb_set_compute_shader_buffer_range(in.cmd, mPack, "_OutputBuffer", mData, first * 4, (end - first) * 4);
        gfx::cmdb_dispatch(in.cmd, mPack, i32((in.width + kGroupSize - 1) / kGroupSize),
                           i32((lastRow - firstRow + kGroupSize) / kGroupSize), 1, true);
    }
    gfx::cmdb_release_exported_buffer(in.cmd, mData);
    mPackedWidth = in.width;
    mPackedHeight = in.height;
}

u64 Denoiser::window_words(u64 slackWords) const {
    const DeviceLimits limits = gfx::device_limits(mDevice);
    const u64 slack = slackWords * 4;
    if (limits.maxStorageBufferRange <= slack) return 0;
    return storage_window_bytes(limits.maxStorageBufferRange - slack, 4, limits.minStorageBufferOffsetAlignment) / 4;
}

void Denoiser::execute(const DenoiserInputs& in) {
    mDenoised = false;
    if (!is_enabled() || !mFilter || !mShared || in.width == 0 || in.width != mPackedWidth ||
        in.height != mPackedHeight)
        return;
    const DenoiserLibrary* oidn = mLibrary;
    const size_t imageBytes = size_t(in.width) * in.height * kBytesPerImagePixel;
    for (u32 i = 0; i < kImageCount; ++i)
        oidn->oidnSetFilterImage(mFilter, kImageNames[i], mShared, OIDN_FORMAT_HALF3, in.width, in.height,
                                 i * imageBytes, 0, 0);
    oidn->oidnSetFilterInt(mFilter, "quality", kQuality);
    oidn->oidnSetFilterBool(mFilter, "hdr", true);
    oidn->oidnSetFilterBool(mFilter, "srgb", false);
    oidn->oidnCommitFilter(mFilter);
    // A filter that failed leaves its output unwritten: the frame keeps its
    // noisy colour rather than whatever the output image held. A commit that
    // failed (the images or settings refused) is not executed at all. Each
    // failure is said: the library's error is cleared by reading it.
    const char* message = nullptr;
    if (oidn->oidnGetDeviceError(mOidnDevice, &message) == OIDN_ERROR_NONE) {
        oidn->oidnExecuteFilter(mFilter);
        if (oidn->oidnGetDeviceError(mOidnDevice, &message) == OIDN_ERROR_NONE) {
            mDenoised = true;
            return;
        }
    }
    KIV_LOG_WARNING(kTag, "OIDN filter failed: %s. The frame is not denoised.", message ? message : "unknown");
}

void Denoiser::unpack(const DenoiserInputs& in) {
    if (!is_enabled() || !mDenoised || !mUnpack || !frame_fits(in)) return;
    mDenoised = false;
    // The output image, in windows of whole words; a pixel's three halves lie
    // in its first word and the next, so each window's binding reaches one
    // word past it and the window converts the pixels whose first word it holds.
    // The first window starts at the aligned word at or before the image's.
    const u64 pixels = u64(in.width) * in.height;
    const u64 outputHalf = 9 * pixels;
    const u64 endWord = 6 * pixels;
    const u64 window = window_words(1);
    // Binding offsets go in steps of the alignment (a power of two), in words.
    const u64 alignment = gfx::device_limits(mDevice).minStorageBufferOffsetAlignment;
    const u64 step = alignment > 4 ? alignment / 4 : 1;
    // The filter has finished (its execution blocks): its output is taken back
    // for the unpack, and the buffer handed back afterwards.
    gfx::cmdb_acquire_exported_buffer(in.cmd, mData);
    for (u64 first = outputHalf / 2 / step * step; window != 0 && first < endWord; first += window) {
        const u64 end = first + window < endWord ? first + window : endWord;
        const u64 bound = (end + 1 < endWord ? end + 1 : endWord) - first;
        // Pixel p's first word is (outputHalf + 3p) / 2.
        const u64 firstPixel = 2 * first > outputHalf ? (2 * first - outputHalf) / 3 : 0;
        u64 lastPixel = (2 * end - outputHalf) / 3;
        if (lastPixel >= pixels) lastPixel = pixels - 1;
        const u64 firstRow = firstPixel / in.width;
        const u64 lastRow = lastPixel / in.width;
        DenoiserWindowConstants w;
        w.firstRow = u32(firstRow);
        w.firstWord = u32(first);
        w.words = u32(end - first);
        gfx::cmdb_set_compute_shader_push_constants(in.cmd, mUnpack, &w);
        gfx::cmdb_set_compute_shader_cbuffer(in.cmd, mUnpack, "_ConvertCB", mConvert);
        gfx::cmdb_set_compute_shader_buffer_range(in.cmd, mUnpack, "_InputBuffer", mData, first * 4, bound * 4);
        gfx::cmdb_set_compute_shader_render_texture(in.cmd, mUnpack, "_OutputTexture", in.color);
        gfx::cmdb_dispatch(in.cmd, mUnpack, i32((in.width + kGroupSize - 1) / kGroupSize),
                           i32((lastRow - firstRow + kGroupSize) / kGroupSize), 1, true);
    }
    gfx::cmdb_release_exported_buffer(in.cmd, mData);
    gfx::cmdb_barrier_render_texture(in.cmd, in.color);
}
