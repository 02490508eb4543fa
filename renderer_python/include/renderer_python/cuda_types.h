#pragma once
// The types, result codes and descriptors of the CUDA driver API that the CUDA layer
// uses, declared from the driver API's documented values. The driver library is
// loaded at run time, so nothing here links against it.

#include <cstddef>

extern "C" {

// Result code of every driver call.
typedef int CUresult;
enum : CUresult {
    CUDA_SUCCESS = 0,
    CUDA_ERROR_INVALID_VALUE = 1,
    CUDA_ERROR_OUT_OF_MEMORY = 2,
    CUDA_ERROR_NOT_INITIALIZED = 3,
    CUDA_ERROR_DEINITIALIZED = 4,
    CUDA_ERROR_NO_DEVICE = 100,
    CUDA_ERROR_INVALID_DEVICE = 101,
    CUDA_ERROR_INVALID_CONTEXT = 201,
    CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND = 302,
    CUDA_ERROR_OPERATING_SYSTEM = 304,
    CUDA_ERROR_INVALID_HANDLE = 400,
    CUDA_ERROR_NOT_FOUND = 500,
    CUDA_ERROR_ILLEGAL_ADDRESS = 700,
    CUDA_ERROR_NOT_SUPPORTED = 801,
    CUDA_ERROR_UNKNOWN = 999,
};

typedef int CUdevice;                       // device ordinal handle
typedef struct CUctx_st* CUcontext;         // opaque context
typedef struct CUextMemory_st* CUexternalMemory;  // opaque imported memory object
typedef unsigned long long CUdeviceptr;     // device address (64-bit)

typedef struct CUuuid_st {
    char bytes[16];
} CUuuid;

// Kinds of handle an external memory object is imported from.
typedef int CUexternalMemoryHandleType;
enum : CUexternalMemoryHandleType {
    CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD = 1,
    CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32 = 2,
    CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32_KMT = 3,
};

// Flag of the handle descriptor: the memory is a dedicated allocation.
enum : unsigned int { CUDA_EXTERNAL_MEMORY_DEDICATED = 1 };

typedef struct CUDA_EXTERNAL_MEMORY_HANDLE_DESC_st {
    CUexternalMemoryHandleType type;
    union {
        int fd;
        struct {
            void* handle;
            const void* name;
        } win32;
        const void* nvSciBufObject;
    } handle;
    unsigned long long size;
    unsigned int flags;
    unsigned int reserved[16];
} CUDA_EXTERNAL_MEMORY_HANDLE_DESC;

typedef struct CUDA_EXTERNAL_MEMORY_BUFFER_DESC_st {
    unsigned long long offset;
    unsigned long long size;
    unsigned int flags;
    unsigned int reserved[16];
} CUDA_EXTERNAL_MEMORY_BUFFER_DESC;

// Pointer attributes answered by cuPointerGetAttribute.
typedef int CUpointer_attribute;
enum : CUpointer_attribute {
    CU_POINTER_ATTRIBUTE_CONTEXT = 1,
};

// Signatures of the driver entry points the layer resolves.
typedef CUresult (*PFN_cuInit)(unsigned int flags);
typedef CUresult (*PFN_cuCtxPushCurrent)(CUcontext ctx);
typedef CUresult (*PFN_cuCtxPopCurrent)(CUcontext* pctx);
typedef CUresult (*PFN_cuCtxSynchronize)(void);
typedef CUresult (*PFN_cuGetErrorString)(CUresult error, const char** pstr);
typedef CUresult (*PFN_cuDeviceGet)(CUdevice* device, int ordinal);
typedef CUresult (*PFN_cuDeviceGetCount)(int* count);
typedef CUresult (*PFN_cuDeviceGetUuid)(CUuuid* uuid, CUdevice dev);
typedef CUresult (*PFN_cuDevicePrimaryCtxRetain)(CUcontext* pctx, CUdevice dev);
typedef CUresult (*PFN_cuDevicePrimaryCtxRelease)(CUdevice dev);
typedef CUresult (*PFN_cuImportExternalMemory)(CUexternalMemory* ext_mem_out,
                                               const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc);
typedef CUresult (*PFN_cuExternalMemoryGetMappedBuffer)(CUdeviceptr* dev_ptr, CUexternalMemory ext_mem,
                                                        const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* desc);
typedef CUresult (*PFN_cuDestroyExternalMemory)(CUexternalMemory ext_mem);
typedef CUresult (*PFN_cuMemcpyHtoD)(CUdeviceptr dst, const void* src, size_t byte_count);
typedef CUresult (*PFN_cuMemcpyDtoH)(void* dst, CUdeviceptr src, size_t byte_count);
typedef CUresult (*PFN_cuMemAlloc)(CUdeviceptr* dptr, size_t byte_size);
typedef CUresult (*PFN_cuMemFree)(CUdeviceptr dptr);
typedef CUresult (*PFN_cuMemcpyDtoD)(CUdeviceptr dst, CUdeviceptr src, size_t byte_count);
typedef CUresult (*PFN_cuPointerGetAttribute)(void* data, CUpointer_attribute attribute, CUdeviceptr ptr);

}  // extern "C"

static_assert(sizeof(CUdeviceptr) == 8, "device addresses are 64-bit");
static_assert(sizeof(CUuuid) == 16, "a device UUID has 16 bytes");
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, handle) == 8, "handle descriptor layout");
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, size) == 24, "handle descriptor layout");
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, flags) == 32, "handle descriptor layout");
static_assert(sizeof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC) == 104, "handle descriptor layout");
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_BUFFER_DESC, flags) == 16, "buffer descriptor layout");
static_assert(sizeof(CUDA_EXTERNAL_MEMORY_BUFFER_DESC) == 88, "buffer descriptor layout");
