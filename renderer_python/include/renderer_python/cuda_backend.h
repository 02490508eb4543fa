#pragma once
// The CUDA layer of the renderer module: primary-context retention, import of exported
// buffer memory, device allocations and copies, all through the driver entry points of
// CudaDriverLoader. Each wrapper loads the driver on first use, makes the given
// context current for exactly the duration of its driver calls, and reports every
// failed driver call through backend::check_cu_result under the tag "CUDA API".
//
// Memory handles are file descriptors (opaque-fd handles). On the host-memory device
// (no driver library installed) device addresses are host addresses: a caller's
// device pointer may be any host address (a CPU tensor's data, a NumPy array), as
// with a driver's unified addressing, while copies touching the device's own
// allocations and mapped imports must stay inside them.

#include "core/types.h"
#include "renderer_python/cuda_types.h"

class Allocator;

// A retained primary context of one device.
struct CudaContext {
    Allocator* mAllocator;  // the default allocator at creation; frees the record
    CUdevice mDevice;
    CUcontext mContext;     // the device's primary context
};

// Buffer memory imported from its exporter, with one range of it mapped as a
// device buffer.
struct CudaExternalMemory {
    Allocator* mAllocator;   // the default allocator at creation; frees the record
    CUexternalMemory mMemory;
    CUdeviceptr mMappedPtr;  // device address of the mapped range
    int mHandle;             // the imported fd; the driver owns it after the import
    CudaContext* mContext;   // not owned
    u64 mSize;               // bytes mapped at mMappedPtr
};

// What the exporter says about the memory behind an opaque fd, and the range of
// it to map. The driver is told the size of the whole memory object (not the
// size of the buffer in it) and whether it is a dedicated allocation.
struct CudaMemoryImport {
    int fd = -1;
    u64 allocationSize = 0;  // size of the exported memory object
    bool dedicated = false;  // a dedicated allocation: imported with CUDA_EXTERNAL_MEMORY_DEDICATED
    u64 offset = 0;          // the mapped range: where it begins in the memory object
    u64 size = 0;            // and its bytes
};

namespace backend {

// Reports a failed driver call. result 0 (and, with sync_and_assert, a successful
// context synchronisation) -> true without output. Otherwise ERROR lines under
// "CUDA API": "Driver API ERROR:", then for CUDA_ERROR_NOT_INITIALIZED only
// "CUDA not initialized, call init_cuda()."; for any other code "Caller: %s",
// "Call:   %s, %s", "Launch status: %s", "Kernel status: %s"; with sync_and_assert
// finally the assertion "CUDA API: Generating assert to examine call stack.". False.
bool check_cu_result(CUresult result, const char* caller, const char* call, const char* extra,
                     bool sync_and_assert);

// cuInit(0). The renderer module never calls it: the host process initialises the driver.
bool init_cuda();

// Retains the primary context of a device. Null on failure (nothing is created).
CudaContext* retain_cuda_device(int device_index);
// By UUID: the first device whose 16 UUID bytes equal the given ones; ordinal 0 without
// a match, without a UUID, or when byte_count is not 16.
CudaContext* retain_cuda_device(const u8* uuid, u32 byte_count);
// The 16-byte UUID of the context's device (cuDeviceGetUuid), by which other
// APIs (Vulkan's deviceUUID) name the same GPU. False (reported) on failure.
bool cuda_device_uuid(const CudaContext* context, u8 out[16]);
// Releases the primary context and frees the record. Null does nothing.
void release_cuda_device(CudaContext* context);

// Imports the memory object behind memory.fd and maps [offset, offset + size) of
// it. Takes ownership of the fd in every case: the driver owns it from a
// successful import on (it is never closed here again), and it is closed here,
// once, when the import cannot be made. A range that does not lie in the memory
// object is refused before the driver is asked. Null on failure.
CudaExternalMemory* cu_import_external_memory(CudaContext* context, const CudaMemoryImport& memory);
// A memory object of `size` bytes, not dedicated, mapped whole.
CudaExternalMemory* cu_import_external_memory(CudaContext* context, int fd, u64 size);
// Unmaps and destroys the import and frees the record. Null does nothing.
void cu_destroy_external_memory(CudaExternalMemory* memory);

// Device allocation; size 0 gives 0 without a driver call; 0 on failure.
CUdeviceptr cu_mem_allocate(CudaContext* context, u64 size);
// Frees a device allocation; 0 does nothing.
void cu_mem_deallocate(CudaContext* context, CUdeviceptr ptr);

// Copies between imports, device addresses and host memory, on the context's
// legacy default stream, so that each is ordered after the work already queued
// in the context's blocking streams (the caller's writes on its default stream).
// As the driver documents: a copy into host memory has finished when it
// returns; a copy from host memory may still be on its way to the device; a
// copy between device addresses only is queued. Whoever hands the destination
// to another API or to the caller synchronises first (cu_synchronize).
bool cu_extmem_readback(CudaExternalMemory* memory, void* host_dst, u64 size);
bool cu_extmem_upload(CudaExternalMemory* memory, const void* host_src, u64 size);
bool cuda_mem_copy_from_ext_mem(CudaExternalMemory* memory, CUdeviceptr device_dst, u64 size);
bool cuda_mem_copy_to_ext_mem(CUdeviceptr device_src, CudaExternalMemory* memory, u64 size, u64 offset);
// Host to device in the context that owns the destination address.
bool cuda_mem_upload(CUdeviceptr device_dst, const void* host_src, u64 size);

// Waits until everything queued in the context has finished. False (reported)
// when the driver says the work failed or the context cannot be synchronised.
bool cu_synchronize(CudaContext* context);

// True when the device in use is the host-memory device: its addresses are host
// addresses, so tensors made from them live on the CPU (DLPack device type 1) rather
// than on the CUDA device (type 2).
bool device_is_host_memory();

}  // namespace backend
