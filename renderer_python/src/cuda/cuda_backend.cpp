/*
 * Wraps the CUDA driver API, reached through a loaded driver table, into calls that retain a
 * device's primary context, import memory shared by file descriptor, and copy between host memory,
 * device memory and imported buffers. Each public call fetches the driver through `ensure_loaded`.
 * When there is no driver it logs and returns false, null or 0. Around its driver calls it pushes
 * the relevant context with `ContextScope`. Context and import records come from the default
 * allocator and keep it, so the release functions free them with the allocator that made them. An
 * import record points at its `CudaContext`, and `cu_destroy_external_memory` reads it, so imports
 * are destroyed before their context is released. `init_cuda` is expected first: `check_cu_result`
 * answers `CUDA_ERROR_NOT_INITIALIZED` with only that hint.
 */
#include "renderer_python/cuda_backend.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "core/allocator.h"
#include "core/memory_globals.h"
#include "cuda_log.h"
#include "renderer_python/cuda_driver_loader.h"

namespace backend {
namespace {

// Makes a context current for the lifetime of the scope. The pop runs on every exit
// path, but only when the push took place: popping after a failed push would take the
// caller's own context off the thread's stack.
class ContextScope {
public:
    // The push result alone sets `mPushed`. A failed push is not logged here, and the driver calls
    // inside the scope run on whatever context the thread already had current.
    ContextScope(const CudaDriverLoader* driver, CUcontext context)
        : mDriver(driver), mPushed(driver->cuCtxPushCurrent_v2(context) == CUDA_SUCCESS) {}
    ~ContextScope() {
        if (mPushed) mDriver->cuCtxPopCurrent_v2(nullptr);
    }
    // Copying is deleted so that two objects can never pop the one push.
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    const CudaDriverLoader* mDriver;
    bool mPushed;
};

// The driver for a wrapper, or null (one line logged) when there is none to use.
const CudaDriverLoader* driver_for(const char* wrapper) {
    const CudaDriverLoader* driver = CudaDriverLoader::ensure_loaded();
    if (!driver) KIV_CUDA_LOG_ERROR("CUDA API: %s: No usable CUDA driver.", wrapper);
    return driver;
}

// Used for every driver call in this file. It does not synchronise or assert and adds no extra
// text, so it only logs and returns the outcome.
bool check(CUresult result, const char* caller, const char* call) {
    return check_cu_result(result, caller, call, "", false);
}

// Falls back to "unknown error" when there is no driver, when `cuGetErrorString` itself fails, or
// when it leaves the text null. The log lines therefore always get a string.
const char* error_text(const CudaDriverLoader* driver, CUresult code) {
    const char* text = nullptr;
    if (!driver || driver->cuGetErrorString(code, &text) != CUDA_SUCCESS || !text) return "unknown error";
    return text;
}

bool no_context(const char* wrapper) {
    KIV_CUDA_LOG_ERROR("CUDA API: %s: No CUDA context.", wrapper);
    return false;
}

bool no_import(const char* wrapper) {
    KIV_CUDA_LOG_ERROR("CUDA API: %s: No imported memory.", wrapper);
    return false;
}

// A copy of `size` bytes at `offset` must stay inside the import.
bool inside_import(const CudaExternalMemory* memory, u64 size, u64 offset, const char* wrapper) {
    // The offset is compared first so that `mSize - offset` cannot wrap. With 100 imported bytes,
    // 60 bytes at offset 40 fit and 61 do not. Offset 120 fails before any subtraction.
    if (offset <= memory->mSize && size <= memory->mSize - offset) return true;
    KIV_CUDA_LOG_ERROR("CUDA API: %s: %llu bytes at offset %llu do not fit the %llu imported bytes.", wrapper,
                       static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset),
                       static_cast<unsigned long long>(memory->mSize));
    return false;
}

// A record of `T` from the default allocator (which it keeps), or null.
template <typename T>
T* new_record() {
    Allocator* allocator = memory_globals::default_allocator();
    // A missing default allocator gives a null record, as an out-of-memory result does. The
    // allocator is stored so that deletion goes back to the same one.
    T* record = allocator ? allocator_new<T>(allocator) : nullptr;
    if (record) record->mAllocator = allocator;
    return record;
}

// Retains the device's primary context and wraps it in a record. The caller string only labels the
// log.
CudaContext* retain_primary(const CudaDriverLoader* driver, CUdevice device, const char* caller) {
    CUcontext context = nullptr;
    if (!check(driver->cuDevicePrimaryCtxRetain(&context, device), caller,
               "CudaDriverLoader::cuDevicePrimaryCtxRetain")) {
        return nullptr;
    }
    CudaContext* record = new_record<CudaContext>();
    if (!record) {
        KIV_CUDA_LOG_ERROR("CUDA API: backend::retain_cuda_device: Out of memory for the context record.");
        // Without a record no one could release the retain later, so it is undone here to keep the
        // primary context's reference count balanced.
        driver->cuDevicePrimaryCtxRelease_v2(device);
        return nullptr;
    }
    record->mDevice = device;
    record->mContext = context;
    return record;
}

}  // namespace

bool check_cu_result(CUresult result, const char* caller, const char* call, const char* extra,
                     bool sync_and_assert) {
    const CudaDriverLoader* driver = CudaDriverLoader::ensure_loaded();
    CUresult kernel = CUDA_SUCCESS;
    // Synchronising the current context brings out errors from work queued earlier. These are
    // reported as the kernel status, and a failure there fails the call even when `result`
    // succeeded.
    if (sync_and_assert && driver) kernel = driver->cuCtxSynchronize();
    if (result == CUDA_SUCCESS && kernel == CUDA_SUCCESS) return true;

    KIV_CUDA_LOG_ERROR("Driver API ERROR:");
    // An uninitialised driver gets only the hint, without caller, call or status lines.
    if (result == CUDA_ERROR_NOT_INITIALIZED) {
        KIV_CUDA_LOG_ERROR("CUDA not initialized, call init_cuda().");
        return false;
    }
    KIV_CUDA_LOG_ERROR("Caller: %s", caller ? caller : "");
    KIV_CUDA_LOG_ERROR("Call:   %s, %s", call ? call : "", extra ? extra : "");
    KIV_CUDA_LOG_ERROR("Launch status: %s", error_text(driver, result));
    KIV_CUDA_LOG_ERROR("Kernel status: %s", error_text(driver, kernel));
    // The assert is raised only in the synchronising mode; plain checks just log.
    if (sync_and_assert) KIV_CUDA_ASSERT_MESSAGE("CUDA API: Generating assert to examine call stack.");
    return false;
}

bool init_cuda() {
    const CudaDriverLoader* driver = driver_for("backend::init_cuda");
    if (!driver) return false;
    // `cuInit` takes no flags other than 0.
    return check(driver->cuInit(0), "backend::init_cuda 0", "CudaDriverLoader::cuInit");
}

CudaContext* retain_cuda_device(int device_index) {
    const CudaDriverLoader* driver = driver_for("backend::retain_cuda_device");
    if (!driver) return nullptr;
    CUdevice device = -1;
    if (!check(driver->cuDeviceGet(&device, device_index), "backend::retain_cuda_device 0",
               "CudaDriverLoader::cuDeviceGet") ||
        device == -1) {
        return nullptr;
    }
    return retain_primary(driver, device, "backend::retain_cuda_device 1");
}

// Picks the device whose UUID equals the given bytes. A null UUID, a wrong byte count or no match
// all fall back to ordinal 0, so a non-null result does not prove a match.
CudaContext* retain_cuda_device(const u8* uuid, u32 byte_count) {
    const CudaDriverLoader* driver = driver_for("backend::retain_cuda_device");
    if (!driver) return nullptr;
    CUdevice chosen = -1;
    // A UUID of any other length matches no device.
    int count = 0;
    if (uuid && byte_count == sizeof(CUuuid) &&
        check(driver->cuDeviceGetCount(&count), "backend::retain_cuda_device 0",
              "CudaDriverLoader::cuDeviceGetCount")) {
        // The loop stops at the first match. Ordinals whose device or UUID query fails are
        // skipped, not treated as fatal.
        for (int ordinal = 0; ordinal < count && chosen == -1; ++ordinal) {
            CUdevice device = -1;
            if (!check(driver->cuDeviceGet(&device, ordinal), "backend::retain_cuda_device 1",
                       "CudaDriverLoader::cuDeviceGet")) {
                continue;
            }
            CUuuid device_uuid;
            if (!check(driver->cuDeviceGetUuid(&device_uuid, device), "backend::retain_cuda_device 2",
                       "CudaDriverLoader::cuDeviceGetUuid")) {
                continue;
            }
            if (std::memcmp(device_uuid.bytes, uuid, sizeof(CUuuid)) == 0) chosen = device;
        }
    }
    // Fallback: for example, with two devices and no match, device ordinal 0 is retained.
    if (chosen == -1) {
        if (!check(driver->cuDeviceGet(&chosen, 0), "backend::retain_cuda_device 3",
                   "CudaDriverLoader::cuDeviceGet") ||
            chosen == -1) {
            return nullptr;
        }
    }
    return retain_primary(driver, chosen, "backend::retain_cuda_device 4");
}

// `out` must hold 16 bytes; the UUID bytes are copied whole.
bool cuda_device_uuid(const CudaContext* context, u8 out[16]) {
    if (!context || !out) return false;
    const CudaDriverLoader* driver = driver_for("backend::cuda_device_uuid");
    if (!driver) return false;
    CUuuid uuid;
    if (!check(driver->cuDeviceGetUuid(&uuid, context->mDevice), "backend::cuda_device_uuid 0",
               "CudaDriverLoader::cuDeviceGetUuid"))
        return false;
    std::memcpy(out, uuid.bytes, sizeof(uuid.bytes));
    return true;
}

void release_cuda_device(CudaContext* context) {
    if (!context) return;
    // Without a driver the primary context retain is not released, but the record is still freed
    // below.
    if (const CudaDriverLoader* driver = driver_for("backend::release_cuda_device")) {
        driver->cuDevicePrimaryCtxRelease_v2(context->mDevice);
    }
    allocator_delete(context->mAllocator, context);
}

// Imports an opaque-fd memory object of `allocationSize` bytes and maps the `size` bytes at
// `offset` as a device buffer. Example: allocationSize 4096, offset 1024, size 3072 is accepted;
// size 3073 is rejected. Offset is tested before the subtraction so it cannot wrap.
CudaExternalMemory* cu_import_external_memory(CudaContext* context, const CudaMemoryImport& import) {
    constexpr const char* kWrapper = "backend::cu_import_external_memory";
    const int fd = import.fd;
    if (fd < 0) {
        KIV_CUDA_LOG_ERROR("CUDA API: %s: Invalid handle %d.", kWrapper, fd);
        return nullptr;
    }
    // Until the driver has taken the fd it is ours, and closed once on every way out.
    if (import.allocationSize == 0 || import.size == 0 || import.offset > import.allocationSize ||
        import.size > import.allocationSize - import.offset) {
        KIV_CUDA_LOG_ERROR("CUDA API: %s: %llu bytes at offset %llu do not lie in a memory object of %llu bytes.",
                           kWrapper, static_cast<unsigned long long>(import.size),
                           static_cast<unsigned long long>(import.offset),
                           static_cast<unsigned long long>(import.allocationSize));
        close(fd);
        return nullptr;
    }
    // A null context skips the driver lookup; the context error is logged instead of the driver
    // one.
    const CudaDriverLoader* driver = context ? driver_for(kWrapper) : nullptr;
    if (!driver) {
        if (!context) no_context(kWrapper);
        close(fd);
        return nullptr;
    }
    // The context stays pushed for the rest of the function and is popped on every return below.
    ContextScope scope(driver, context->mContext);

    CUDA_EXTERNAL_MEMORY_HANDLE_DESC handle_desc;
    std::memset(&handle_desc, 0, sizeof(handle_desc));
    handle_desc.type = CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD;
    handle_desc.handle.fd = fd;
    // The handle describes the whole object, while the buffer description below selects the
    // sub-range.
    handle_desc.size = import.allocationSize;
    handle_desc.flags = import.dedicated ? CUDA_EXTERNAL_MEMORY_DEDICATED : 0u;
    CUexternalMemory memory = nullptr;
    if (!check(driver->cuImportExternalMemory(&memory, &handle_desc), "backend::cu_import_external_memory 0",
               "CudaDriverLoader::cuImportExternalMemory")) {
        // The driver takes the fd only when the import succeeds.
        close(fd);
        return nullptr;
    }
    // From here on the fd is the driver's: it is released with the memory object.

    CUDA_EXTERNAL_MEMORY_BUFFER_DESC buffer_desc;
    std::memset(&buffer_desc, 0, sizeof(buffer_desc));
    buffer_desc.offset = import.offset;
    buffer_desc.size = import.size;
    buffer_desc.flags = 0;
    CUdeviceptr mapped = 0;
    if (!check(driver->cuExternalMemoryGetMappedBuffer(&mapped, memory, &buffer_desc),
               "backend::cu_import_external_memory 1", "CudaDriverLoader::cuExternalMemoryGetMappedBuffer")) {
        // The fd now belongs to the memory object, so destroying the object releases it and there
        // is no `close` here.
        check(driver->cuDestroyExternalMemory(memory), "backend::cu_import_external_memory 2",
              "CudaDriverLoader::cuDestroyExternalMemory");
        return nullptr;
    }

    CudaExternalMemory* record = new_record<CudaExternalMemory>();
    if (!record) {
        KIV_CUDA_LOG_ERROR("CUDA API: %s: Out of memory for the import record.", kWrapper);
        // Frees in the same order as `cu_destroy_external_memory`: mapped buffer first, then the
        // memory object.
        check(driver->cuMemFree(mapped), "backend::cu_import_external_memory 3", "CudaDriverLoader::cuMemFree");
        check(driver->cuDestroyExternalMemory(memory), "backend::cu_import_external_memory 4",
              "CudaDriverLoader::cuDestroyExternalMemory");
        return nullptr;
    }
    record->mMemory = memory;
    record->mMappedPtr = mapped;
    // Kept in the record only. `cu_destroy_external_memory` never closes it, because the driver
    // releases it.
    record->mHandle = fd;
    record->mContext = context;
    // The size of the mapped sub-range, not of the allocation. Copy bounds in this file are
    // measured from the start of the mapped buffer.
    record->mSize = import.size;
    return record;
}

// Maps a whole object of `size` bytes. Fields not set here keep the defaults of
// `CudaMemoryImport`.
CudaExternalMemory* cu_import_external_memory(CudaContext* context, int fd, u64 size) {
    CudaMemoryImport import;
    import.fd = fd;
    import.allocationSize = size;
    import.size = size;
    return cu_import_external_memory(context, import);
}

void cu_destroy_external_memory(CudaExternalMemory* memory) {
    if (!memory) return;
    // With no driver, or no context in the record, only the record is freed and no driver call is
    // made.
    const CudaDriverLoader* driver = driver_for("backend::cu_destroy_external_memory");
    if (driver && memory->mContext) {
        ContextScope scope(driver, memory->mContext->mContext);
        // The mapped buffer is released on its own before the memory it maps.
        if (memory->mMappedPtr != 0) {
            check(driver->cuMemFree(memory->mMappedPtr), "backend::cu_destroy_external_memory 0",
                  "CudaDriverLoader::cuMemFree");
        }
        // The driver closes the imported fd with the memory object.
        check(driver->cuDestroyExternalMemory(memory->mMemory), "backend::cu_destroy_external_memory 1",
              "CudaDriverLoader::cuDestroyExternalMemory");
    }
    allocator_delete(memory->mAllocator, memory);
}

CUdeviceptr cu_mem_allocate(CudaContext* context, u64 size) {
    // A size of 0 returns 0 without a log line, and 0 is also the failure value, so callers cannot
    // tell the two apart from the result.
    if (size == 0) return 0;
    if (!context) {
        no_context("backend::cu_mem_allocate");
        return 0;
    }
    const CudaDriverLoader* driver = driver_for("backend::cu_mem_allocate");
    if (!driver) return 0;
    ContextScope scope(driver, context->mContext);
    CUdeviceptr ptr = 0;
    // A failed allocation both logs and asserts, unlike the copy helpers, which only return false.
    if (!check(driver->cuMemAlloc(&ptr, size), "backend::cu_mem_allocate 0", "CudaDriverLoader::cuMemAlloc")) {
        KIV_CUDA_ASSERT_MESSAGE("CUDA API: Allocation failed.");
        return 0;
    }
    return ptr;
}

void cu_mem_deallocate(CudaContext* context, CUdeviceptr ptr) {
    // A 0 pointer is ignored, matching what `cu_mem_allocate` returns for size 0 or failure.
    if (ptr == 0) return;
    if (!context) {
        no_context("backend::cu_mem_deallocate");
        return;
    }
    const CudaDriverLoader* driver = driver_for("backend::cu_mem_deallocate");
    if (!driver) return;
    ContextScope scope(driver, context->mContext);
    if (!check(driver->cuMemFree(ptr), "backend::cu_mem_deallocate 0", "CudaDriverLoader::cuMemFree")) {
        KIV_CUDA_ASSERT_MESSAGE("CUDA API: Deallocation failed.");
    }
}

// Copies `size` bytes from the start of the mapped buffer into `host_dst`, which must hold that
// many bytes. Any size up to the imported size is accepted.
bool cu_extmem_readback(CudaExternalMemory* memory, void* host_dst, u64 size) {
    constexpr const char* kWrapper = "backend::cu_extmem_readback";
    if (!memory || !memory->mContext) return no_import(kWrapper);
    if (!inside_import(memory, size, 0, kWrapper)) return false;
    const CudaDriverLoader* driver = driver_for(kWrapper);
    if (!driver) return false;
    ContextScope scope(driver, memory->mContext->mContext);
    return check(driver->cuMemcpyDtoH(host_dst, memory->mMappedPtr, size), "backend::cu_extmem_readback 0",
                 "CudaDriverLoader::cuMemcpyDtoH");
}

// The upload counterpart of the readback, into the start of the mapped buffer and bounded the same
// way.
bool cu_extmem_upload(CudaExternalMemory* memory, const void* host_src, u64 size) {
    constexpr const char* kWrapper = "backend::cu_extmem_upload";
    if (!memory || !memory->mContext) return no_import(kWrapper);
    if (!inside_import(memory, size, 0, kWrapper)) return false;
    const CudaDriverLoader* driver = driver_for(kWrapper);
    if (!driver) return false;
    ContextScope scope(driver, memory->mContext->mContext);
    return check(driver->cuMemcpyHtoD(memory->mMappedPtr, host_src, size), "backend::cu_extmem_upload 0",
                 "CudaDriverLoader::cuMemcpyHtoD");
}

bool cuda_mem_copy_from_ext_mem(CudaExternalMemory* memory, CUdeviceptr device_dst, u64 size) {
    constexpr const char* kWrapper = "backend::cuda_mem_copy_from_ext_mem";
    if (!memory || !memory->mContext) return no_import(kWrapper);
    if (!inside_import(memory, size, 0, kWrapper)) return false;
    const CudaDriverLoader* driver = driver_for(kWrapper);
    if (!driver) return false;
    // The import's context is the current one for the copy, so `device_dst` must be addressable
    // from that context.
    ContextScope scope(driver, memory->mContext->mContext);
    return check(driver->cuMemcpyDtoD(device_dst, memory->mMappedPtr, size), "backend::cuda_mem_copy_from_ext_mem 0",
                 "CudaDriverLoader::cuMemcpyDtoD");
}

// `offset` places the write inside the import, not in the source. With 256 imported bytes, 64
// bytes at offset 192 are accepted and land at `mMappedPtr + 192`, while 65 bytes are rejected.
bool cuda_mem_copy_to_ext_mem(CUdeviceptr device_src, CudaExternalMemory* memory, u64 size, u64 offset) {
    constexpr const char* kWrapper = "backend::cuda_mem_copy_to_ext_mem";
    if (!memory || !memory->mContext) return no_import(kWrapper);
    if (!inside_import(memory, size, offset, kWrapper)) return false;
    const CudaDriverLoader* driver = driver_for(kWrapper);
    if (!driver) return false;
    ContextScope scope(driver, memory->mContext->mContext);
    return check(driver->cuMemcpyDtoD(memory->mMappedPtr + offset, device_src, size),
                 "backend::cuda_mem_copy_to_ext_mem 0", "CudaDriverLoader::cuMemcpyDtoD");
}

// Needs no record: the context that owns `device_dst` is looked up from the pointer itself. A
// pointer the driver does not know fails that lookup and returns false before any copy.
bool cuda_mem_upload(CUdeviceptr device_dst, const void* host_src, u64 size) {
    const CudaDriverLoader* driver = driver_for("backend::cuda_mem_upload");
    if (!driver) return false;
    CUcontext context = nullptr;
    if (!check(driver->cuPointerGetAttribute(&context, CU_POINTER_ATTRIBUTE_CONTEXT, device_dst),
               "backend::cuda_mem_upload 0", "CudaDriverLoader::cuPointerGetAttribute")) {
        return false;
    }
    ContextScope scope(driver, context);
    return check(driver->cuMemcpyHtoD(device_dst, host_src, size), "backend::cuda_mem_upload 1",
                 "CudaDriverLoader::cuMemcpyHtoD");
}

bool cu_synchronize(CudaContext* context) {
    // Any copy error is reported here only when the context is synchronised.
    if (!context) return no_context("backend::cu_synchronize");
    const CudaDriverLoader* driver = driver_for("backend::cu_synchronize");
    if (!driver) return false;
    ContextScope scope(driver, context->mContext);
    // A failed synchronisation reports an error of work queued before it: the
    // copies it was to wait for cannot be relied on.
    return check(driver->cuCtxSynchronize(), "backend::cu_synchronize 0", "CudaDriverLoader::cuCtxSynchronize");
}

// True only when the loader reports the `HostMemory` driver kind; the answer depends on the loader
// alone, not on any context.
bool device_is_host_memory() { return CudaDriverLoader::kind() == ECudaDriverKind::HostMemory; }

}  // namespace backend
