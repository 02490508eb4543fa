#pragma once
// The part of OpenImageDenoise's C API (version 2) that the denoiser uses: its
// handle types, enumerations and entry-point signatures, declared from the
// library's API documentation. The library is opened at run time (see
// denoiser_library.h), so nothing here links against it.

#include <cstddef>

extern "C" {

typedef struct OIDNDeviceImpl* OIDNDevice;  // reference-counted device
typedef struct OIDNBufferImpl* OIDNBuffer;  // reference-counted data buffer
typedef struct OIDNFilterImpl* OIDNFilter;  // reference-counted filter
typedef struct CUstream_st* cudaStream_t;   // CUDA stream (null: the default stream)
typedef struct ihipStream_t* hipStream_t;   // HIP stream (null: the default stream)

typedef enum {
    OIDN_DEVICE_TYPE_DEFAULT = 0,
    OIDN_DEVICE_TYPE_CPU = 1,
    OIDN_DEVICE_TYPE_SYCL = 2,
    OIDN_DEVICE_TYPE_CUDA = 3,
    OIDN_DEVICE_TYPE_HIP = 4,
    OIDN_DEVICE_TYPE_METAL = 5,
} OIDNDeviceType;

typedef enum {
    OIDN_ERROR_NONE = 0,
    OIDN_ERROR_UNKNOWN = 1,
    OIDN_ERROR_INVALID_ARGUMENT = 2,
    OIDN_ERROR_INVALID_OPERATION = 3,
    OIDN_ERROR_OUT_OF_MEMORY = 4,
    OIDN_ERROR_UNSUPPORTED_HARDWARE = 5,
    OIDN_ERROR_CANCELLED = 6,
} OIDNError;

// Pixel formats of filter images: 32-bit floats from 1, 16-bit floats from 257.
typedef enum {
    OIDN_FORMAT_UNDEFINED = 0,
    OIDN_FORMAT_FLOAT = 1,
    OIDN_FORMAT_FLOAT2 = 2,
    OIDN_FORMAT_FLOAT3 = 3,
    OIDN_FORMAT_FLOAT4 = 4,
    OIDN_FORMAT_HALF = 257,
    OIDN_FORMAT_HALF2 = 258,
    OIDN_FORMAT_HALF3 = 259,
    OIDN_FORMAT_HALF4 = 260,
} OIDNFormat;

// Kinds of memory another API hands over (bit flags; "externalMemoryTypes"
// of a device reports the ones it imports).
typedef enum {
    OIDN_EXTERNAL_MEMORY_TYPE_FLAG_NONE = 0,
    OIDN_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_FD = 1 << 0,
    OIDN_EXTERNAL_MEMORY_TYPE_FLAG_DMA_BUF = 1 << 1,
    OIDN_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32 = 1 << 2,
} OIDNExternalMemoryTypeFlag;

// Values of a filter's "quality" parameter.
typedef enum {
    OIDN_QUALITY_DEFAULT = 0,
    OIDN_QUALITY_FAST = 4,
    OIDN_QUALITY_BALANCED = 5,
    OIDN_QUALITY_HIGH = 6,
} OIDNQuality;

typedef OIDNDevice (*PFN_oidnNewDevice)(OIDNDeviceType type);
typedef OIDNDevice (*PFN_oidnNewCUDADevice)(const int* deviceIDs, const cudaStream_t* streams, int numPairs);
typedef OIDNDevice (*PFN_oidnNewHIPDevice)(const int* deviceIDs, const hipStream_t* streams, int numPairs);
// The device of the physical device with this 16-byte UUID (as Vulkan reports
// it): how an importer of Vulkan memory runs on the GPU that exported it.
typedef OIDNDevice (*PFN_oidnNewDeviceByUUID)(const void* uuid);
// The physical devices the library sees, and their parameters ("type").
typedef int (*PFN_oidnGetNumPhysicalDevices)(void);
typedef int (*PFN_oidnGetPhysicalDeviceInt)(int physicalDeviceID, const char* name);
// Device parameters: "type" (an OIDNDeviceType), "externalMemoryTypes" (the
// OIDNExternalMemoryTypeFlag bits the device imports).
typedef int (*PFN_oidnGetDeviceInt)(OIDNDevice device, const char* name);
typedef void (*PFN_oidnCommitDevice)(OIDNDevice device);
// Returns and clears the calling thread's first error since the last call;
// the message stays valid until the next call.
typedef OIDNError (*PFN_oidnGetDeviceError)(OIDNDevice device, const char** outMessage);
typedef void (*PFN_oidnReleaseDevice)(OIDNDevice device);
// Wraps memory the caller owns and keeps alive (host memory on a CPU device).
typedef OIDNBuffer (*PFN_oidnNewSharedBuffer)(OIDNDevice device, void* devPtr, size_t byteSize);
// Imports another API's memory from a file descriptor.
typedef OIDNBuffer (*PFN_oidnNewSharedBufferFromFD)(OIDNDevice device, OIDNExternalMemoryTypeFlag fdType, int fd,
                                                    size_t byteSize);
typedef void (*PFN_oidnReleaseBuffer)(OIDNBuffer buffer);
typedef OIDNFilter (*PFN_oidnNewFilter)(OIDNDevice device, const char* type);
// Pixel and row strides of 0 mean packed.
typedef void (*PFN_oidnSetFilterImage)(OIDNFilter filter, const char* name, OIDNBuffer buffer, OIDNFormat format,
                                       size_t width, size_t height, size_t byteOffset, size_t pixelByteStride,
                                       size_t rowByteStride);
typedef void (*PFN_oidnSetFilterBool)(OIDNFilter filter, const char* name, bool value);
typedef void (*PFN_oidnSetFilterInt)(OIDNFilter filter, const char* name, int value);
typedef void (*PFN_oidnCommitFilter)(OIDNFilter filter);
// Blocks until the output image is written.
typedef void (*PFN_oidnExecuteFilter)(OIDNFilter filter);
typedef void (*PFN_oidnReleaseFilter)(OIDNFilter filter);

}  // extern "C"
