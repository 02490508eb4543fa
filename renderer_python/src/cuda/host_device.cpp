#include "host_device.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "cuda_log.h"
#include "renderer_python/cuda_driver_loader.h"
#include "renderer_python/cuda_driver_testing.h"

// The device's bookkeeping stands in for the driver's own and, like a driver's, lives
// on the C++ heap: it exists before and after the engine's memory globals.

namespace host_device {
namespace {

constexpr u64 kAllocationAlignment = 256;  // what device allocations are aligned to

struct PrimaryContext {
    u32 mRefcount;
};

// Memory the device owns or knows, by kind.
enum class ERangeKind : u8 { Allocation, Mapping };

struct Import;

struct Range {
    u64 mBase;
    u64 mSize;
    ERangeKind mKind;
    Import* mImport;  // the import a mapping belongs to
};

struct Import {
    CudaFdIdentity mIdentity;
    u8* mHost;      // the exporter's bytes
    u64 mSize;
    int mFd;        // owned from a successful import until destruction
    bool mRevoked;  // the exporter unregistered the memory
};

struct RegistryEntry {
    CudaFdIdentity mIdentity;
    void* mHost;
    u64 mSize;
    u32 mCount;
};

struct InjectedFailure {
    CUresult mResult;
    u32 mCount;
};

struct DeviceState {
    std::mutex mMutex;
    bool mInitialised = true;  // the host process has no driver to initialise this one
    PrimaryContext mPrimary = {0};
    std::vector<Range> mRanges;
    std::vector<Import*> mImports;
    std::vector<RegistryEntry> mRegistry;
    u64 mAllocatedBytes = 0;
    InjectedFailure mFailures[kCudaEntryCount] = {};
};

DeviceState& state() {
    static DeviceState s;
    return s;
}

// The calling thread's context stack.
thread_local std::vector<CUcontext> t_context_stack;

const CUuuid kDeviceUuid = {{'\x6b', '\x69', '\x76', '\x2d', '\x68', '\x6f', '\x73', '\x74',
                             '\x2d', '\x6d', '\x65', '\x6d', '\x6f', '\x72', '\x79', '\x30'}};

CUcontext primary_handle() { return reinterpret_cast<CUcontext>(&state().mPrimary); }

bool same_identity(const CudaFdIdentity& a, const CudaFdIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

// The device's memory: physical memory, so that an impossible request fails as an
// out-of-memory result instead of reaching the heap.
u64 device_capacity() {
    static const u64 capacity = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long page_size = sysconf(_SC_PAGE_SIZE);
        if (pages <= 0 || page_size <= 0) return u64(1) << 32;
        return u64(pages) * u64(page_size);
    }();
    return capacity;
}

// First failure check of every entry point (the caller holds the mutex).
CUresult injected(u32 entry) {
    InjectedFailure& f = state().mFailures[entry];
    if (f.mCount == 0) return CUDA_SUCCESS;
    --f.mCount;
    return f.mResult;
}

// The checks every entry point but cuInit and cuGetErrorString starts with.
CUresult enter(u32 entry) {
    if (CUresult r = injected(entry)) return r;
    if (!state().mInitialised) return CUDA_ERROR_NOT_INITIALIZED;
    return CUDA_SUCCESS;
}

// Entry points that work in the current context need a live one.
CUresult need_current_context() {
    if (t_context_stack.empty() || t_context_stack.back() != primary_handle() || state().mPrimary.mRefcount == 0) {
        return CUDA_ERROR_INVALID_CONTEXT;
    }
    return CUDA_SUCCESS;
}

// The usable range that holds [addr, addr + size), or null.
const Range* find_range(u64 addr, u64 size) {
    for (const Range& r : state().mRanges) {
        if (r.mKind == ERangeKind::Mapping && r.mImport->mRevoked) continue;
        if (addr >= r.mBase && addr - r.mBase <= r.mSize && size <= r.mSize - (addr - r.mBase)) return &r;
    }
    return nullptr;
}

// What a copy finds at [addr, addr + size) (size > 0).
enum class ESpan : u8 {
    Device,   // inside one usable allocation or mapped import
    Caller,   // memory the device does not know: the caller's own
    Refused,  // null, wrapping, running out of device memory, or revoked memory
};

// Device memory is host memory here, so an address the device does not know is
// the caller's own memory, which a driver with unified addressing reaches as well:
// it is used as given. Where the bytes touch memory the device does know, they must
// lie inside one usable range of it: a copy running past an allocation, or into an
// import whose exporter has let it go, is refused.
ESpan classify(u64 addr, u64 size) {
    if (addr == 0 || size > ~u64(0) - addr) return ESpan::Refused;
    if (find_range(addr, size)) return ESpan::Device;
    const u64 end = addr + size;
    for (const Range& r : state().mRanges) {
        if (addr < r.mBase + r.mSize && r.mBase < end) return ESpan::Refused;
    }
    return ESpan::Caller;
}

// Copies where one side or both is the caller's memory. The kernel does the copy
// (process_vm_readv on this process), so an address that is not mapped, or a
// destination that is not writable, fails the copy as it fails on a driver instead
// of faulting. Where the kernel does not offer the call (a sandbox may filter it)
// the copy is a plain one.
bool copy_caller_bytes(void* dst, const void* src, u64 size) {
    constexpr u64 kChunk = u64(1) << 30;  // below the kernel's limit for one transfer
    for (u64 done = 0; done < size;) {
        const u64 n = size - done < kChunk ? size - done : kChunk;
        iovec local{static_cast<u8*>(dst) + done, size_t(n)};
        iovec remote{const_cast<u8*>(static_cast<const u8*>(src)) + done, size_t(n)};
        const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (copied < 0 && (errno == ENOSYS || errno == EPERM)) {
            std::memmove(local.iov_base, remote.iov_base, size_t(n));
        } else if (copied != ssize_t(n)) {
            return false;
        }
        done += n;
    }
    return true;
}

// One copy of a memcpy entry point, once both sides are classified.
CUresult copy_spans(void* dst, ESpan dst_span, const void* src, ESpan src_span, u64 size) {
    if (dst_span == ESpan::Refused || src_span == ESpan::Refused) return CUDA_ERROR_INVALID_VALUE;
    if (dst_span == ESpan::Device && src_span == ESpan::Device) {
        std::memmove(dst, src, size_t(size));
        return CUDA_SUCCESS;
    }
    return copy_caller_bytes(dst, src, size) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

bool knows_import(Import* import) {
    for (Import* i : state().mImports) {
        if (i == import) return true;
    }
    return false;
}

void remove_mappings_of(Import* import) {
    std::vector<Range>& ranges = state().mRanges;
    for (size_t i = 0; i < ranges.size();) {
        if (ranges[i].mKind == ERangeKind::Mapping && ranges[i].mImport == import) {
            ranges.erase(ranges.begin() + i);
        } else {
            ++i;
        }
    }
}

void destroy_import(Import* import) {
    remove_mappings_of(import);
    std::vector<Import*>& imports = state().mImports;
    for (size_t i = 0; i < imports.size(); ++i) {
        if (imports[i] == import) {
            imports.erase(imports.begin() + i);
            break;
        }
    }
    close(import->mFd);
    delete import;
}

// The primary context is destroyed with its last release, and with it everything made
// in it.
void destroy_primary_context_resources() {
    DeviceState& s = state();
    while (!s.mImports.empty()) destroy_import(s.mImports.back());
    for (size_t i = 0; i < s.mRanges.size();) {
        if (s.mRanges[i].mKind == ERangeKind::Allocation) {
            std::free(reinterpret_cast<void*>(s.mRanges[i].mBase));
            s.mRanges.erase(s.mRanges.begin() + i);
        } else {
            ++i;
        }
    }
    s.mAllocatedBytes = 0;
}

}  // namespace

CUresult cuInit(unsigned int flags) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = injected(kCudaEntry_cuInit)) return r;
    if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
    state().mInitialised = true;
    return CUDA_SUCCESS;
}

CUresult cuCtxPushCurrent(CUcontext ctx) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuCtxPushCurrent_v2)) return r;
    if (ctx != primary_handle() || state().mPrimary.mRefcount == 0) return CUDA_ERROR_INVALID_CONTEXT;
    t_context_stack.push_back(ctx);
    return CUDA_SUCCESS;
}

CUresult cuCtxPopCurrent(CUcontext* pctx) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuCtxPopCurrent_v2)) return r;
    if (t_context_stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
    if (pctx) *pctx = t_context_stack.back();
    t_context_stack.pop_back();
    return CUDA_SUCCESS;
}

CUresult cuCtxSynchronize() {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuCtxSynchronize)) return r;
    // Every copy has finished when it returns; nothing runs behind the host's back.
    return need_current_context();
}

CUresult cuGetErrorString(CUresult error, const char** pstr) {
    {
        std::lock_guard<std::mutex> lock(state().mMutex);
        if (CUresult r = injected(kCudaEntry_cuGetErrorString)) return r;
    }
    if (!pstr) return CUDA_ERROR_INVALID_VALUE;
    const char* text = nullptr;
    switch (error) {
        case CUDA_SUCCESS: text = "no error"; break;
        case CUDA_ERROR_INVALID_VALUE: text = "invalid argument"; break;
        case CUDA_ERROR_OUT_OF_MEMORY: text = "out of memory"; break;
        case CUDA_ERROR_NOT_INITIALIZED: text = "initialization error"; break;
        case CUDA_ERROR_DEINITIALIZED: text = "driver shutting down"; break;
        case CUDA_ERROR_NO_DEVICE: text = "no CUDA-capable device is detected"; break;
        case CUDA_ERROR_INVALID_DEVICE: text = "invalid device ordinal"; break;
        case CUDA_ERROR_INVALID_CONTEXT: text = "invalid device context"; break;
        case CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND: text = "shared object symbol not found"; break;
        case CUDA_ERROR_OPERATING_SYSTEM: text = "OS call failed or operation not supported on this OS"; break;
        case CUDA_ERROR_INVALID_HANDLE: text = "invalid resource handle"; break;
        case CUDA_ERROR_NOT_FOUND: text = "named symbol not found"; break;
        case CUDA_ERROR_ILLEGAL_ADDRESS: text = "an illegal memory access was encountered"; break;
        case CUDA_ERROR_NOT_SUPPORTED: text = "operation not supported"; break;
        case CUDA_ERROR_UNKNOWN: text = "unknown error"; break;
        default: break;
    }
    *pstr = text;
    return text ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuDeviceGet)) return r;
    if (!device) return CUDA_ERROR_INVALID_VALUE;
    if (ordinal != 0) return CUDA_ERROR_INVALID_DEVICE;
    *device = 0;
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetCount(int* count) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuDeviceGetCount)) return r;
    if (!count) return CUDA_ERROR_INVALID_VALUE;
    *count = 1;
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetUuid(CUuuid* uuid, CUdevice dev) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuDeviceGetUuid)) return r;
    if (!uuid) return CUDA_ERROR_INVALID_VALUE;
    if (dev != 0) return CUDA_ERROR_INVALID_DEVICE;
    *uuid = kDeviceUuid;
    return CUDA_SUCCESS;
}

CUresult cuDevicePrimaryCtxRetain(CUcontext* pctx, CUdevice dev) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuDevicePrimaryCtxRetain)) return r;
    if (!pctx) return CUDA_ERROR_INVALID_VALUE;
    if (dev != 0) return CUDA_ERROR_INVALID_DEVICE;
    ++state().mPrimary.mRefcount;
    *pctx = primary_handle();
    return CUDA_SUCCESS;
}

CUresult cuDevicePrimaryCtxRelease(CUdevice dev) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuDevicePrimaryCtxRelease_v2)) return r;
    if (dev != 0) return CUDA_ERROR_INVALID_DEVICE;
    PrimaryContext& primary = state().mPrimary;
    if (primary.mRefcount == 0) return CUDA_ERROR_INVALID_CONTEXT;
    if (--primary.mRefcount == 0) destroy_primary_context_resources();
    return CUDA_SUCCESS;
}

CUresult cuImportExternalMemory(CUexternalMemory* ext_mem_out, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuImportExternalMemory)) return r;
    if (CUresult r = need_current_context()) return r;
    if (!ext_mem_out || !desc) return CUDA_ERROR_INVALID_VALUE;
    // The device imports opaque fds only, as a driver on this platform does.
    if (desc->type != CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD) return CUDA_ERROR_INVALID_VALUE;
    if (desc->size == 0 || (desc->flags & ~CUDA_EXTERNAL_MEMORY_DEDICATED) != 0) return CUDA_ERROR_INVALID_VALUE;
    int fd = desc->handle.fd;
    if (fd < 0) return CUDA_ERROR_INVALID_VALUE;
    struct stat st;
    if (fstat(fd, &st) != 0) return CUDA_ERROR_INVALID_HANDLE;
    CudaFdIdentity identity = cuda_fd_identity(u64(st.st_dev), u64(st.st_ino));
    const RegistryEntry* entry = nullptr;
    for (const RegistryEntry& e : state().mRegistry) {
        if (same_identity(e.mIdentity, identity)) entry = &e;
    }
    if (!entry) return CUDA_ERROR_INVALID_HANDLE;  // memory no exporter has registered
    if (desc->size > entry->mSize) return CUDA_ERROR_INVALID_VALUE;
    Import* import = new Import{identity, static_cast<u8*>(entry->mHost), desc->size, fd, false};
    state().mImports.push_back(import);
    *ext_mem_out = reinterpret_cast<CUexternalMemory>(import);
    return CUDA_SUCCESS;
}

CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* dev_ptr, CUexternalMemory ext_mem,
                                         const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* desc) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuExternalMemoryGetMappedBuffer)) return r;
    if (CUresult r = need_current_context()) return r;
    if (!dev_ptr || !desc) return CUDA_ERROR_INVALID_VALUE;
    Import* import = reinterpret_cast<Import*>(ext_mem);
    if (!knows_import(import) || import->mRevoked) return CUDA_ERROR_INVALID_HANDLE;
    if (desc->flags != 0 || desc->size == 0 || desc->offset > import->mSize ||
        desc->size > import->mSize - desc->offset) {
        return CUDA_ERROR_INVALID_VALUE;
    }
    u64 base = reinterpret_cast<u64>(import->mHost) + desc->offset;
    state().mRanges.push_back(Range{base, desc->size, ERangeKind::Mapping, import});
    *dev_ptr = base;
    return CUDA_SUCCESS;
}

CUresult cuDestroyExternalMemory(CUexternalMemory ext_mem) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuDestroyExternalMemory)) return r;
    if (CUresult r = need_current_context()) return r;
    Import* import = reinterpret_cast<Import*>(ext_mem);
    if (!knows_import(import)) return CUDA_ERROR_INVALID_HANDLE;
    // Buffers still mapped from it become unusable with it.
    destroy_import(import);
    return CUDA_SUCCESS;
}

CUresult cuMemcpyHtoD(CUdeviceptr dst, const void* src, size_t byte_count) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuMemcpyHtoD)) return r;
    if (CUresult r = need_current_context()) return r;
    if (byte_count == 0) return CUDA_SUCCESS;
    if (!src) return CUDA_ERROR_INVALID_VALUE;
    // The host source is the caller's memory either way.
    return copy_spans(reinterpret_cast<void*>(dst), classify(dst, byte_count), src, ESpan::Caller, byte_count);
}

CUresult cuMemcpyDtoH(void* dst, CUdeviceptr src, size_t byte_count) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuMemcpyDtoH)) return r;
    if (CUresult r = need_current_context()) return r;
    if (byte_count == 0) return CUDA_SUCCESS;
    if (!dst) return CUDA_ERROR_INVALID_VALUE;
    return copy_spans(dst, ESpan::Caller, reinterpret_cast<const void*>(src), classify(src, byte_count), byte_count);
}

CUresult cuMemAlloc(CUdeviceptr* dptr, size_t byte_size) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuMemAlloc)) return r;
    if (CUresult r = need_current_context()) return r;
    if (!dptr || byte_size == 0) return CUDA_ERROR_INVALID_VALUE;
    DeviceState& s = state();
    if (byte_size > device_capacity() - s.mAllocatedBytes) return CUDA_ERROR_OUT_OF_MEMORY;
    u64 rounded = (u64(byte_size) + kAllocationAlignment - 1) & ~(kAllocationAlignment - 1);
    void* block = std::aligned_alloc(kAllocationAlignment, rounded);
    if (!block) return CUDA_ERROR_OUT_OF_MEMORY;
    s.mRanges.push_back(Range{reinterpret_cast<u64>(block), byte_size, ERangeKind::Allocation, nullptr});
    s.mAllocatedBytes += byte_size;
    *dptr = reinterpret_cast<u64>(block);
    return CUDA_SUCCESS;
}

CUresult cuMemFree(CUdeviceptr dptr) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuMemFree)) return r;
    if (CUresult r = need_current_context()) return r;
    // Newest first: buffers mapped at one address (imports of the same memory share
    // the exporter's address) are freed in the reverse order of their mapping.
    std::vector<Range>& ranges = state().mRanges;
    for (size_t i = ranges.size(); i-- > 0;) {
        const Range& r = ranges[i];
        if (r.mBase != dptr) continue;
        if (r.mKind == ERangeKind::Allocation) {
            std::free(reinterpret_cast<void*>(r.mBase));
            state().mAllocatedBytes -= r.mSize;
        }
        // A mapped buffer is the exporter's memory: unmapping frees nothing.
        ranges.erase(ranges.begin() + i);
        return CUDA_SUCCESS;
    }
    return CUDA_ERROR_INVALID_VALUE;
}

CUresult cuMemcpyDtoD(CUdeviceptr dst, CUdeviceptr src, size_t byte_count) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuMemcpyDtoD)) return r;
    if (CUresult r = need_current_context()) return r;
    if (byte_count == 0) return CUDA_SUCCESS;
    return copy_spans(reinterpret_cast<void*>(dst), classify(dst, byte_count), reinterpret_cast<const void*>(src),
                      classify(src, byte_count), byte_count);
}

CUresult cuPointerGetAttribute(void* data, CUpointer_attribute attribute, CUdeviceptr ptr) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    if (CUresult r = enter(kCudaEntry_cuPointerGetAttribute)) return r;
    if (!data || attribute != CU_POINTER_ATTRIBUTE_CONTEXT) return CUDA_ERROR_INVALID_VALUE;
    if (!find_range(ptr, 1) || state().mPrimary.mRefcount == 0) return CUDA_ERROR_INVALID_VALUE;
    // One device, one context: every address the device knows belongs to it.
    *static_cast<CUcontext*>(data) = primary_handle();
    return CUDA_SUCCESS;
}

bool registry_register(CudaFdIdentity identity, void* host_ptr, u64 size) {
    if (!host_ptr || size == 0) {
        KIV_CUDA_LOG_ERROR("CUDA API: Exported memory needs a host address and a size.");
        return false;
    }
    std::lock_guard<std::mutex> lock(state().mMutex);
    for (RegistryEntry& e : state().mRegistry) {
        if (!same_identity(e.mIdentity, identity)) continue;
        if (e.mHost != host_ptr || e.mSize != size) {
            KIV_CUDA_LOG_ERROR("CUDA API: Exported memory (device %llu, inode %llu) is already registered at another "
                               "address or size.",
                               static_cast<unsigned long long>(identity.device),
                               static_cast<unsigned long long>(identity.inode));
            return false;
        }
        ++e.mCount;
        return true;
    }
    state().mRegistry.push_back(RegistryEntry{identity, host_ptr, size, 1});
    return true;
}

bool registry_unregister(CudaFdIdentity identity) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    std::vector<RegistryEntry>& registry = state().mRegistry;
    for (size_t i = 0; i < registry.size(); ++i) {
        if (!same_identity(registry[i].mIdentity, identity)) continue;
        if (--registry[i].mCount == 0) {
            registry.erase(registry.begin() + i);
            // The exporter's memory is going away: imports of it may be destroyed but
            // no longer read or written.
            for (Import* import : state().mImports) {
                if (same_identity(import->mIdentity, identity)) import->mRevoked = true;
            }
        }
        return true;
    }
    KIV_CUDA_LOG_ERROR("CUDA API: Exported memory (device %llu, inode %llu) is not registered.",
                       static_cast<unsigned long long>(identity.device),
                       static_cast<unsigned long long>(identity.inode));
    return false;
}

}  // namespace host_device

namespace cuda_driver_testing {

using host_device::state;

void host_device_set_initialised(bool initialised) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    state().mInitialised = initialised;
}

void host_device_fail_next(u32 entry, CUresult result, u32 count) {
    if (entry >= kCudaEntryCount) return;
    std::lock_guard<std::mutex> lock(state().mMutex);
    state().mFailures[entry] = host_device::InjectedFailure{result, count};
}

void host_device_clear_failures() {
    std::lock_guard<std::mutex> lock(state().mMutex);
    for (auto& f : state().mFailures) f = host_device::InjectedFailure{CUDA_SUCCESS, 0};
}

u32 host_device_context_depth() { return u32(host_device::t_context_stack.size()); }

CUcontext host_device_current_context() {
    return host_device::t_context_stack.empty() ? nullptr : host_device::t_context_stack.back();
}

u32 host_device_primary_refcount() {
    std::lock_guard<std::mutex> lock(state().mMutex);
    return state().mPrimary.mRefcount;
}

namespace {
u32 count_ranges(host_device::ERangeKind kind) {
    std::lock_guard<std::mutex> lock(state().mMutex);
    u32 n = 0;
    for (const auto& r : state().mRanges) n += r.mKind == kind ? 1 : 0;
    return n;
}
}  // namespace

u32 host_device_allocation_count() { return count_ranges(host_device::ERangeKind::Allocation); }
u32 host_device_mapping_count() { return count_ranges(host_device::ERangeKind::Mapping); }

u32 host_device_import_count() {
    std::lock_guard<std::mutex> lock(state().mMutex);
    return u32(state().mImports.size());
}

u32 host_device_registration_count() {
    std::lock_guard<std::mutex> lock(state().mMutex);
    return u32(state().mRegistry.size());
}

CUuuid host_device_uuid() { return host_device::kDeviceUuid; }

}  // namespace cuda_driver_testing
