#pragma once
// The host-memory device: the driver entry points for machines without a CUDA driver.
// One device (ordinal 0) with a reference-counted primary context and a per-thread
// context stack; device memory is host memory and every copy is synchronous.
// An address a copy reads or writes is either inside memory the device knows (an
// allocation or a mapped import), and must then stay inside it, or the caller's own
// memory, used as given as a driver with unified addressing does; a caller address
// that is not mapped fails the copy instead of faulting.
// Imports resolve an fd through the registry of exported memory (cuda_host_registry.h)
// and map the exporter's own bytes.

#include "core/types.h"
#include "renderer_python/cuda_host_registry.h"
#include "renderer_python/cuda_types.h"

namespace host_device {

CUresult cuInit(unsigned int flags);
CUresult cuCtxPushCurrent(CUcontext ctx);
CUresult cuCtxPopCurrent(CUcontext* pctx);
CUresult cuCtxSynchronize();
CUresult cuGetErrorString(CUresult error, const char** pstr);
CUresult cuDeviceGet(CUdevice* device, int ordinal);
CUresult cuDeviceGetCount(int* count);
CUresult cuDeviceGetUuid(CUuuid* uuid, CUdevice dev);
CUresult cuDevicePrimaryCtxRetain(CUcontext* pctx, CUdevice dev);
CUresult cuDevicePrimaryCtxRelease(CUdevice dev);
CUresult cuImportExternalMemory(CUexternalMemory* ext_mem_out, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc);
CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* dev_ptr, CUexternalMemory ext_mem,
                                         const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* desc);
CUresult cuDestroyExternalMemory(CUexternalMemory ext_mem);
CUresult cuMemcpyHtoD(CUdeviceptr dst, const void* src, size_t byte_count);
CUresult cuMemcpyDtoH(void* dst, CUdeviceptr src, size_t byte_count);
CUresult cuMemAlloc(CUdeviceptr* dptr, size_t byte_size);
CUresult cuMemFree(CUdeviceptr dptr);
CUresult cuMemcpyDtoD(CUdeviceptr dst, CUdeviceptr src, size_t byte_count);
CUresult cuPointerGetAttribute(void* data, CUpointer_attribute attribute, CUdeviceptr ptr);

// Registry of exported memory (logs its own failures).
bool registry_register(CudaFdIdentity identity, void* host_ptr, u64 size);
bool registry_unregister(CudaFdIdentity identity);

}  // namespace host_device
