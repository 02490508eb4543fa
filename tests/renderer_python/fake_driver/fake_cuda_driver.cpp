// A stand-in "CUDA driver" library for the loader's tests: the 19 entry points with
// trivial behaviour and a few queries of its state. Built twice, once without
// cuMemFree_v2. It is opened only by the tests.

#include <unistd.h>

#include <cstring>

#include "renderer_python/cuda_types.h"

// C linkage and default visibility let the loader find each entry point by its plain name with
// dlsym.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Pushes minus pops across all threads and contexts; tests read it through fake_cuda_context_depth
// to check the calls balance.
int g_depth = 0;
int g_live_imports = 0;
int g_live_mappings = 0;
int g_last_import_type = -1;
unsigned long long g_last_import_size = 0;
bool g_fail_mapping = false;
bool g_initialised = false;

// Gives each device a distinct non-null handle derived from its ordinal; these handles are only
// compared and returned, never dereferenced.
CUcontext context_of(CUdevice dev) { return reinterpret_cast<CUcontext>(static_cast<size_t>(0x1000 + dev)); }
}  // namespace

FAKE_EXPORT int fake_cuda_context_depth() { return g_depth; }
FAKE_EXPORT int fake_cuda_live_imports() { return g_live_imports; }
FAKE_EXPORT int fake_cuda_live_mappings() { return g_live_mappings; }
FAKE_EXPORT int fake_cuda_last_import_type() { return g_last_import_type; }
FAKE_EXPORT unsigned long long fake_cuda_last_import_size() { return g_last_import_size; }
// Any nonzero value makes every later mapped-buffer request fail with out of memory until it is
// cleared with 0.
FAKE_EXPORT void fake_cuda_fail_mapping(int fail) { g_fail_mapping = fail != 0; }
FAKE_EXPORT int fake_cuda_initialised() { return g_initialised ? 1 : 0; }

FAKE_EXPORT CUresult cuInit(unsigned int flags) {
    if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
    g_initialised = true;
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext) {
    ++g_depth;
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* pctx) {
    // A pop with nothing pushed fails instead of driving the depth negative; every successful pop
    // reports device 0's context.
    if (g_depth == 0) return CUDA_ERROR_INVALID_CONTEXT;
    --g_depth;
    if (pctx) *pctx = context_of(0);
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuCtxSynchronize() { return CUDA_SUCCESS; }
FAKE_EXPORT CUresult cuGetErrorString(CUresult error, const char** pstr) {
    switch (error) {
        case CUDA_SUCCESS: *pstr = "fake: no error"; break;
        case CUDA_ERROR_OUT_OF_MEMORY: *pstr = "fake: out of memory"; break;
        case CUDA_ERROR_INVALID_DEVICE: *pstr = "fake: invalid device"; break;
        default: *pstr = "fake: error"; break;
    }
    return CUDA_SUCCESS;
}
// Only ordinals 0 and 1 exist, matching the count of 2 reported below.
FAKE_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (ordinal < 0 || ordinal > 1) return CUDA_ERROR_INVALID_DEVICE;
    *device = ordinal;
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuDeviceGetCount(int* count) {
    *count = 2;
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuDeviceGetUuid(CUuuid* uuid, CUdevice dev) {
    // Every byte of the UUID is dev + 1; device 1, for example, gives sixteen bytes of 2.
    std::memset(uuid->bytes, dev + 1, sizeof(uuid->bytes));
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* pctx, CUdevice dev) {
    *pctx = context_of(dev);
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuDevicePrimaryCtxRelease_v2(CUdevice) { return CUDA_SUCCESS; }
FAKE_EXPORT CUresult cuImportExternalMemory(CUexternalMemory* out, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc) {
    // The type and size are recorded before the type check, so tests can still inspect the
    // descriptor of a rejected import.
    g_last_import_type = desc->type;
    g_last_import_size = desc->size;
    if (desc->type != CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD) return CUDA_ERROR_INVALID_VALUE;
    close(desc->handle.fd);  // the driver owns the fd once the import succeeds
    ++g_live_imports;
    *out = reinterpret_cast<CUexternalMemory>(static_cast<size_t>(0x2000));
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* dev_ptr, CUexternalMemory,
                                                     const CUDA_EXTERNAL_MEMORY_BUFFER_DESC*) {
    if (g_fail_mapping) return CUDA_ERROR_OUT_OF_MEMORY;
    ++g_live_mappings;
    *dev_ptr = 0xD000;
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuDestroyExternalMemory(CUexternalMemory) {
    --g_live_imports;
    return CUDA_SUCCESS;
}
FAKE_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr, const void*, size_t) { return CUDA_SUCCESS; }
FAKE_EXPORT CUresult cuMemcpyDtoH_v2(void*, CUdeviceptr, size_t) { return CUDA_SUCCESS; }
FAKE_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t size) {
    // Requests above 1 << 20 bytes fail, which lets tests provoke out of memory; every success
    // returns the same address.
    if (size > (1u << 20)) return CUDA_ERROR_OUT_OF_MEMORY;
    *dptr = 0xE000;
    return CUDA_SUCCESS;
}
#ifndef KIV_FAKE_DRIVER_OMIT_MEM_FREE
// Only the address handed out by cuExternalMemoryGetMappedBuffer counts as a mapping; freeing any
// other address just succeeds. When KIV_FAKE_DRIVER_OMIT_MEM_FREE is defined this entry point is
// left out, so the library lacks one symbol.
FAKE_EXPORT CUresult cuMemFree_v2(CUdeviceptr dptr) {
    if (dptr == 0xD000) --g_live_mappings;
    return CUDA_SUCCESS;
}
#endif
FAKE_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr, CUdeviceptr, size_t) { return CUDA_SUCCESS; }
// Whatever attribute is asked for, the pointer is reported as belonging to device 0's context.
FAKE_EXPORT CUresult cuPointerGetAttribute(void* data, CUpointer_attribute, CUdeviceptr) {
    *static_cast<CUcontext*>(data) = context_of(0);
    return CUDA_SUCCESS;
}
