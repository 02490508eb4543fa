/*
 * Finds the CUDA driver's entry points at run time and hands out one process-wide table of
 * function pointers. ensure_loaded returns the test table while a test has installed one, and
 * otherwise the process table, which is loaded on first use under call_once; kind reports what
 * backs that table. load opens the system driver library and resolves each listed entry by name.
 * If the library cannot be opened, the table is filled with the host-memory device's functions, so
 * callers still get a usable table. If an opened library lacks a symbol, the table is left empty
 * and ensure_loaded returns null.
 */
#include "renderer_python/cuda_driver_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "cuda_log.h"
#include "host_device.h"
#include "renderer_python/cuda_driver_testing.h"

// Both name tables expand the same entry list, so index i in kSymbolNames and kMemberNames
// describes the same entry.
const char* const CudaDriverLoader::kSymbolNames[kEntryCount] = {
#define KIV_CUDA_DRIVER_SYMBOL(member, symbol, type) symbol,
    KIV_CUDA_DRIVER_ENTRIES(KIV_CUDA_DRIVER_SYMBOL)
#undef KIV_CUDA_DRIVER_SYMBOL
};

const char* const CudaDriverLoader::kMemberNames[kEntryCount] = {
#define KIV_CUDA_DRIVER_MEMBER_NAME(member, symbol, type) #member,
    KIV_CUDA_DRIVER_ENTRIES(KIV_CUDA_DRIVER_MEMBER_NAME)
#undef KIV_CUDA_DRIVER_MEMBER_NAME
};

const char* const CudaDriverLoader::kLibraryName = "libcuda.so.1";

namespace {

// The process-wide table: filled once, never cleared.
std::once_flag g_load_once;
CudaDriverLoader g_driver;
bool g_driver_usable = false;

// A table the tests fill from a library of their own; used instead while set.
CudaDriverLoader g_test_driver;
bool g_test_driver_usable = false;
std::atomic<bool> g_use_test_driver{false};

const CudaDriverLoader* process_driver() {
    // Concurrent first callers wait for this one load; its result is kept for the process, even
    // when it failed.
    std::call_once(g_load_once, [] { g_driver_usable = g_driver.load(); });
    return g_driver_usable ? &g_driver : nullptr;
}

}  // namespace

const CudaDriverLoader* CudaDriverLoader::ensure_loaded() {
    // Acquire pairs with the release stores in the testing functions, so a thread that sees the
    // flag also sees the resolved test table and its usable flag.
    if (g_use_test_driver.load(std::memory_order_acquire)) {
        return g_test_driver_usable ? &g_test_driver : nullptr;
    }
    return process_driver();
}

ECudaDriverKind CudaDriverLoader::kind() {
    const CudaDriverLoader* driver = ensure_loaded();
    // No usable table reads as Unavailable rather than as a null dereference.
    return driver ? driver->mKind : ECudaDriverKind::Unavailable;
}

bool CudaDriverLoader::load() {
    // By file name only: the system loader searches its own directories, never the
    // working directory or the module's.
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        KIV_CUDA_LOG_WARNING("CUDA API: CUDA driver library %s is not available (%s); using the host-memory device: "
                             "device memory is host memory and frames are returned as CPU tensors.",
                             kLibraryName, why ? why : "not found");
        // Counts as a successful load: the host-memory table serves every call from here on.
        use_host_memory_device();
        return true;
    }
    // The library stays loaded for the life of the process.
    if (!resolve(library)) return false;
    KIV_CUDA_LOG_INFO("CUDA API: Using the CUDA driver library %s.", kLibraryName);
    return true;
}

bool CudaDriverLoader::resolve(void* library) {
    *this = CudaDriverLoader{};
    mKind = ECudaDriverKind::Unavailable;
    void* symbol = nullptr;
#define KIV_CUDA_DRIVER_RESOLVE(member, name, type)                                       \
    symbol = dlsym(library, name);                                                        \
    if (!symbol) {                                                                        \
        KIV_CUDA_ASSERT_MESSAGE("CUDA API: Failed to load CUDA driver symbol: %s", name); \
        *this = CudaDriverLoader{};                                                       \
        mKind = ECudaDriverKind::Unavailable;                                             \
        return false;                                                                     \
    }                                                                                     \
    member = reinterpret_cast<type>(symbol);
    KIV_CUDA_DRIVER_ENTRIES(KIV_CUDA_DRIVER_RESOLVE)
#undef KIV_CUDA_DRIVER_RESOLVE
    mKind = ECudaDriverKind::Driver;
    return true;
}

void CudaDriverLoader::use_host_memory_device() {
    cuInit = host_device::cuInit;
    cuCtxPushCurrent_v2 = host_device::cuCtxPushCurrent;
    cuCtxPopCurrent_v2 = host_device::cuCtxPopCurrent;
    cuCtxSynchronize = host_device::cuCtxSynchronize;
    cuGetErrorString = host_device::cuGetErrorString;
    cuDeviceGet = host_device::cuDeviceGet;
    cuDeviceGetCount = host_device::cuDeviceGetCount;
    cuDeviceGetUuid = host_device::cuDeviceGetUuid;
    cuDevicePrimaryCtxRetain = host_device::cuDevicePrimaryCtxRetain;
    cuDevicePrimaryCtxRelease_v2 = host_device::cuDevicePrimaryCtxRelease;
    cuImportExternalMemory = host_device::cuImportExternalMemory;
    cuExternalMemoryGetMappedBuffer = host_device::cuExternalMemoryGetMappedBuffer;
    cuDestroyExternalMemory = host_device::cuDestroyExternalMemory;
    cuMemcpyHtoD = host_device::cuMemcpyHtoD;
    cuMemcpyDtoH = host_device::cuMemcpyDtoH;
    cuMemAlloc = host_device::cuMemAlloc;
    cuMemFree = host_device::cuMemFree;
    cuMemcpyDtoD = host_device::cuMemcpyDtoD;
    cuPointerGetAttribute = host_device::cuPointerGetAttribute;
    // The kind is set last, after the pointers; no library is opened for this table.
    mKind = ECudaDriverKind::HostMemory;
}

namespace cuda_driver_testing {

bool use_driver_library(void* library) {
    // Settle the process-wide table first, so that it is never loaded over the test's.
    process_driver();
    // A null library or a failed resolve leaves the test table unusable, and ensure_loaded returns
    // null while it stays selected.
    g_test_driver_usable = library && g_test_driver.resolve(library);
    g_use_test_driver.store(true, std::memory_order_release);
    return g_test_driver_usable;
}

// Only the selection flag changes; the test table keeps its contents until the next
// use_driver_library.
void use_default_driver() { g_use_test_driver.store(false, std::memory_order_release); }

}  // namespace cuda_driver_testing
