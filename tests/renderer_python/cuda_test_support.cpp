/*
 * Implements the CUDA tests' helpers. ExportedBuffer makes a file-backed shared host mapping and
 * registers it with the CUDA host registry under the file's identity; it counts registrations so
 * that its destructor can undo each one before unmapping and closing. StrictCudaDriver loads the
 * strict driver library, resets it to the requested device count, points the CUDA layer at it and
 * initialises the backend. Its queries reach the library's controls by name through dlsym, and
 * each answers 0, empty or nothing when the library or symbol is missing. Its destructor restores
 * the default driver before resetting and unloading the library.
 */
#include "cuda_test_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "strict_driver/strict_cuda_streams.h"

ExportedBuffer::ExportedBuffer(EBacking backing, size_t size) : mSize(size) {
    if (backing == EBacking::Memfd) {
        mFd = memfd_create("kiv-exported-buffer", MFD_CLOEXEC);
    } else {
        // mkostemp replaces the six X's in place, so the array must be writable; unlinking at once
        // leaves the file reachable only through the fd.
        char path[] = "/tmp/kiv-exported-buffer-XXXXXX";
        mFd = mkostemp(path, O_CLOEXEC);
        if (mFd >= 0) unlink(path);
    }
    // On any failure mHost stays null, so valid() reports false and the destructor releases only
    // what was opened.
    if (mFd < 0 || ftruncate(mFd, off_t(size)) != 0) return;
    void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
    if (host == MAP_FAILED) return;
    mHost = static_cast<u8*>(host);
    // The identity is read from the fd only once the mapping exists; registering and unregistering
    // both key on it.
    cuda_fd_identity_of_fd(mFd, &mIdentity);
}

ExportedBuffer::~ExportedBuffer() {
    while (mRegistrations > 0) unregister_from_cuda();
    if (mHost) munmap(mHost, mSize);
    if (mFd >= 0) close(mFd);
}

// Each call returns a new close-on-exec descriptor of the same file, or -1, and the caller owns
// it.
int ExportedBuffer::export_fd() const { return fcntl(mFd, F_DUPFD_CLOEXEC, 0); }

bool ExportedBuffer::register_with_cuda() {
    if (!cuda_host_registry_register(mIdentity, mHost, mSize)) return false;
    ++mRegistrations;
    return true;
}

bool ExportedBuffer::unregister_from_cuda() {
    if (mRegistrations == 0) return false;
    --mRegistrations;
    return cuda_host_registry_unregister(mIdentity);
}

StrictCudaDriver::StrictCudaDriver(int devices) {
    mLibrary = dlopen(KIV_STRICT_CUDA_DRIVER, RTLD_NOW | RTLD_LOCAL);
    auto reset = fn<void (*)(int)>("strict_cuda_reset");
    if (!reset) return;
    reset(devices);
    if (!cuda_driver_testing::use_driver_library(mLibrary)) return;
    // The host process (its tensor framework) has initialised the driver.
    mReady = backend::init_cuda();
}

StrictCudaDriver::~StrictCudaDriver() {
    cuda_driver_testing::use_default_driver();
    if (auto reset = fn<void (*)(int)>("strict_cuda_reset")) reset(1);
    if (mLibrary) dlclose(mLibrary);
}

void StrictCudaDriver::set_device_uuid(int device, const u8* uuid) const {
    if (auto set = fn<void (*)(int, const u8*)>("strict_cuda_set_device_uuid")) set(device, uuid);
}

unsigned StrictCudaDriver::breach_count() const {
    auto count = fn<unsigned (*)()>("strict_cuda_breach_count");
    return count ? count() : 0;
}

std::string StrictCudaDriver::breaches() const {
    auto text = fn<const char* (*)()>("strict_cuda_breaches");
    return text ? text() : "";
}

void StrictCudaDriver::clear_breaches() const {
    if (auto clear = fn<void (*)()>("strict_cuda_clear_breaches")) clear();
}

unsigned StrictCudaDriver::pending() const {
    auto count = fn<unsigned (*)()>("strict_cuda_pending");
    return count ? count() : 0;
}

bool StrictCudaDriver::write_on_side_stream(CudaContext* context, CUdeviceptr destination, const void* source,
                                            size_t bytes) {
    auto push = fn<CUresult (*)(CUcontext)>("cuCtxPushCurrent_v2");
    auto pop = fn<CUresult (*)(CUcontext*)>("cuCtxPopCurrent_v2");
    auto create = fn<StrictCuStreamCreate>("cuStreamCreate");
    auto copy = fn<StrictCuMemcpyHtoDAsync>("cuMemcpyHtoDAsync_v2");
    // The strict driver refuses stream creation and copies without a current context, hence the
    // push before either.
    if (!context || !push || !pop || !create || !copy || push(context->mContext) != CUDA_SUCCESS) return false;
    CUstream stream = static_cast<CUstream>(mSideStream);
    // The stream is created on the first call and reused afterwards; if creation fails, the stored
    // handle stays null.
    bool ok = stream || create(&stream, kCuStreamNonBlocking) == CUDA_SUCCESS;
    mSideStream = stream;
    ok = ok && copy(destination, source, bytes, stream) == CUDA_SUCCESS;
    // After a successful push this pop always runs, so the thread's context depth returns to where
    // it was.
    pop(nullptr);
    return ok;
}

unsigned StrictCudaDriver::live_imports() const {
    auto count = fn<unsigned (*)()>("strict_cuda_live_imports");
    return count ? count() : 0;
}

unsigned StrictCudaDriver::live_mappings() const {
    auto count = fn<unsigned (*)()>("strict_cuda_live_mappings");
    return count ? count() : 0;
}

unsigned StrictCudaDriver::live_allocations() const {
    auto count = fn<unsigned (*)()>("strict_cuda_live_allocations");
    return count ? count() : 0;
}

CUDA_EXTERNAL_MEMORY_HANDLE_DESC StrictCudaDriver::last_import() const {
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc{};
    if (auto last = fn<void (*)(CUDA_EXTERNAL_MEMORY_HANDLE_DESC*)>("strict_cuda_last_import")) last(&desc);
    return desc;
}
