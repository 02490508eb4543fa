#pragma once
// The CUDA driver's entry points, resolved by name at run time.
//
// The driver library "libcuda.so.1" is opened through the system loader by that name
// only. Where it is not installed, a host-memory device stands in behind the same
// entry points (one device whose memory is host memory; see cuda_host_registry.h for
// how imported memory is found). Where the library is installed but lacks one of the
// entry points, the loader reports the missing symbol once and the driver stays
// unusable: every call of the CUDA layer then fails with one log line.

#include "core/types.h"
#include "renderer_python/cuda_types.h"

// The entry points in resolution order: exported symbol and member name.
#define KIV_CUDA_DRIVER_ENTRIES(X)                                      \
    X(cuInit, "cuInit", PFN_cuInit)                                     \
    X(cuCtxPushCurrent_v2, "cuCtxPushCurrent_v2", PFN_cuCtxPushCurrent) \
    X(cuCtxPopCurrent_v2, "cuCtxPopCurrent_v2", PFN_cuCtxPopCurrent)    \
    X(cuCtxSynchronize, "cuCtxSynchronize", PFN_cuCtxSynchronize)       \
    X(cuGetErrorString, "cuGetErrorString", PFN_cuGetErrorString)       \
    X(cuDeviceGet, "cuDeviceGet", PFN_cuDeviceGet)                      \
    X(cuDeviceGetCount, "cuDeviceGetCount", PFN_cuDeviceGetCount)       \
    X(cuDeviceGetUuid, "cuDeviceGetUuid", PFN_cuDeviceGetUuid)          \
    X(cuDevicePrimaryCtxRetain, "cuDevicePrimaryCtxRetain", PFN_cuDevicePrimaryCtxRetain)             \
    X(cuDevicePrimaryCtxRelease_v2, "cuDevicePrimaryCtxRelease_v2", PFN_cuDevicePrimaryCtxRelease)    \
    X(cuImportExternalMemory, "cuImportExternalMemory", PFN_cuImportExternalMemory)                   \
    X(cuExternalMemoryGetMappedBuffer, "cuExternalMemoryGetMappedBuffer", PFN_cuExternalMemoryGetMappedBuffer) \
    X(cuDestroyExternalMemory, "cuDestroyExternalMemory", PFN_cuDestroyExternalMemory)                \
    X(cuMemcpyHtoD, "cuMemcpyHtoD_v2", PFN_cuMemcpyHtoD)                \
    X(cuMemcpyDtoH, "cuMemcpyDtoH_v2", PFN_cuMemcpyDtoH)                \
    X(cuMemAlloc, "cuMemAlloc_v2", PFN_cuMemAlloc)                      \
    X(cuMemFree, "cuMemFree_v2", PFN_cuMemFree)                         \
    X(cuMemcpyDtoD, "cuMemcpyDtoD_v2", PFN_cuMemcpyDtoD)                \
    X(cuPointerGetAttribute, "cuPointerGetAttribute", PFN_cuPointerGetAttribute)

// Index of each entry point in resolution order.
enum ECudaDriverEntry : u32 {
#define KIV_CUDA_DRIVER_INDEX(member, symbol, type) kCudaEntry_##member,
    KIV_CUDA_DRIVER_ENTRIES(KIV_CUDA_DRIVER_INDEX)
#undef KIV_CUDA_DRIVER_INDEX
    kCudaEntryCount
};

// What stands behind the entry points.
enum class ECudaDriverKind : u8 {
    Unavailable = 0,  // the driver library lacks an entry point: every call fails
    Driver = 1,       // the CUDA driver library
    HostMemory = 2,   // the host-memory device (no driver library installed)
};

struct CudaDriverLoader {
    static constexpr u32 kEntryCount = kCudaEntryCount;
    static_assert(kCudaEntryCount == 19, "the layer resolves 19 driver entry points");
    // Exported names in resolution order, and the member names that reports print
    // after "CudaDriverLoader::".
    static const char* const kSymbolNames[kEntryCount];
    static const char* const kMemberNames[kEntryCount];
    // The file name of the driver library, opened through the system loader.
    static const char* const kLibraryName;

#define KIV_CUDA_DRIVER_MEMBER(member, symbol, type) type member;
    KIV_CUDA_DRIVER_ENTRIES(KIV_CUDA_DRIVER_MEMBER)
#undef KIV_CUDA_DRIVER_MEMBER

    ECudaDriverKind mKind;

    // Loads the process-wide table on first use (thread-safe, once per process) and
    // returns it, or null when the driver library lacks an entry point. The table is
    // never cleared and the library never closed.
    static const CudaDriverLoader* ensure_loaded();
    // What stands behind the process-wide table (loading it first).
    static ECudaDriverKind kind();

    // Fills this table: from the driver library when the system loader finds it, else
    // from the host-memory device. False when the library lacks an entry point (the
    // first missing one is reported). Logs which device is in use.
    bool load();
    // Resolves the entry points in table order from an open library handle. False at
    // the first missing symbol, which is reported; the table is then unusable.
    bool resolve(void* library);
    // Fills the table with the host-memory device's entry points.
    void use_host_memory_device();
};
