// A strict stand-in for the CUDA driver library, for the tests: the 19 entry
// points the renderer resolves, holding every call to the driver API's
// documented preconditions and reporting each breach as a failed call (and in
// a list the tests read):
// - the driver is initialised (cuInit) before anything else;
// - calls that work in the current context have one (a retained primary
//   context pushed on the calling thread);
// - an import names an opaque fd (the handle type on Linux), the size of the
//   whole memory object behind it and, exactly when that memory is a dedicated
//   allocation, CUDA_EXTERNAL_MEMORY_DEDICATED (what the exporter allocated is
//   read from exported_memory_truth.h; a plain file of the tests is its own
//   size, not dedicated), on the device that exported it; reserved fields are 0;
// - the fd belongs to the driver from a successful import until the memory
//   object is destroyed (the driver closes it then): it must stay open and name
//   the same file, and a failed import leaves it alone;
// - a mapped buffer lies inside its import and is freed with cuMemFree;
// - copies touch device memory only (allocations, live mapped buffers);
// - device-to-device copies are queued on the stream and done at the next
//   synchronisation (cuCtxSynchronize, a copy to the host, a free), a copy from
//   the host is staged at once and lands later, as the driver documents: the
//   tests see what is still pending;
// - streams (strict_cuda_streams.h): work on a stream created non-blocking is
//   not ordered with the legacy default stream, where the renderer's copies
//   run; it lands at a synchronisation of its stream or of the context, and
//   the context's synchronisation lets the legacy stream's work run first, as
//   a GPU may. A copy that reads what such a stream is still writing reads
//   what was there before. A blocking stream is ordered with the legacy one.
// Device memory is host memory here; mapped buffers map the exporter's bytes
// through the fd, so what Vulkan wrote is what the copies read.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "exported_memory_truth.h"
#include "renderer_python/cuda_types.h"
#include "strict_cuda_streams.h"

#define STRICT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMaxDevices = 4;

struct Context {
    int device = 0;
    unsigned refcount = 0;
};

struct Import {
    int fd = -1;
    uint64_t fileDevice = 0, fileInode = 0;
    KivExportedMemory truth{};
    uint64_t size = 0;
    int device = 0;
    bool destroyed = false;
};

struct Mapping {
    Import* import = nullptr;
    uint64_t size = 0;
};

struct Allocation {
    uint64_t size = 0;
    int device = 0;
};

// A queued copy: from device memory, or from bytes staged when it was made.
struct Copy {
    uint64_t dst = 0;
    uint64_t src = 0;
    std::vector<uint8_t> staged;
    uint64_t size = 0;
};

// A stream created non-blocking: its own queue.
struct Stream {
    int device = 0;
    std::vector<Copy> queue;
};

struct Driver {
    std::mutex mutex;
    bool initialised = false;
    int deviceCount = 1;
    uint8_t uuids[kMaxDevices][16] = {};
    Context contexts[kMaxDevices];
    std::vector<Import*> imports;
    std::map<uint64_t, Mapping> mappings;
    std::map<uint64_t, Allocation> allocations;
    std::vector<Copy> queue;  // the legacy default stream (and the blocking streams, ordered with it)
    std::vector<Stream*> streams;
    unsigned breachCount = 0;
    std::string breaches;
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC lastImport{};
};

Driver& driver() {
    static Driver d;
    return d;
}

thread_local std::vector<Context*> t_stack;

CUresult breach(CUresult result, const std::string& what) {
    Driver& d = driver();
    ++d.breachCount;
    d.breaches += what;
    d.breaches += '\n';
    return result;
}

bool all_zero(const unsigned* words, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (words[i] != 0) return false;
    return true;
}

Context* context_of(CUcontext ctx) {
    for (Context& c : driver().contexts)
        if (reinterpret_cast<CUcontext>(&c) == ctx) return &c;
    return nullptr;
}

// The fd of every live import must still be the driver's own.
CUresult check_owned_fds() {
    for (Import* i : driver().imports) {
        if (i->destroyed) continue;
        struct stat st;
        if (fstat(i->fd, &st) != 0 || uint64_t(st.st_dev) != i->fileDevice || uint64_t(st.st_ino) != i->fileInode)
            return breach(CUDA_ERROR_INVALID_HANDLE,
                          "the fd of an import was closed or reused by someone else (the driver owns it)");
    }
    return CUDA_SUCCESS;
}

// Preconditions of every call but cuInit and cuGetErrorString.
CUresult enter(const char* call) {
    if (!driver().initialised) return breach(CUDA_ERROR_NOT_INITIALIZED, std::string(call) + " before cuInit");
    return check_owned_fds();
}

// And of the calls that work in the current context.
CUresult need_context(const char* call, int* device = nullptr) {
    if (CUresult r = enter(call)) return r;
    if (t_stack.empty() || t_stack.back()->refcount == 0)
        return breach(CUDA_ERROR_INVALID_CONTEXT, std::string(call) + " without a current context");
    if (device) *device = t_stack.back()->device;
    return CUDA_SUCCESS;
}

// Device memory holding [address, address + size): an allocation or a live mapped buffer.
bool is_device_memory(uint64_t address, uint64_t size) {
    Driver& d = driver();
    if (size == 0) return true;
    for (const auto& [base, a] : d.allocations)
        if (address >= base && address - base <= a.size && size <= a.size - (address - base)) return true;
    for (const auto& [base, m] : d.mappings)
        if (!m.import->destroyed && address >= base && address - base <= m.size && size <= m.size - (address - base))
            return true;
    return false;
}

void run_copies(std::vector<Copy>& queue) {
    for (const Copy& c : queue) {
        const void* src = c.staged.empty() ? reinterpret_cast<const void*>(c.src) : c.staged.data();
        std::memmove(reinterpret_cast<void*>(c.dst), src, size_t(c.size));
    }
    queue.clear();
}

// The legacy default stream's work.
void run_queue() { run_copies(driver().queue); }

// Everything in the context: the legacy stream's work first, then the other
// streams' (an order a GPU may take, there being none between them).
void run_all() {
    run_queue();
    for (Stream* s : driver().streams) run_copies(s->queue);
}

// Everything a context holds goes with its last release.
void release_context_resources(int device) {
    Driver& d = driver();
    run_all();
    for (auto it = d.streams.begin(); it != d.streams.end();) {
        if ((*it)->device != device) {
            ++it;
            continue;
        }
        delete *it;
        it = d.streams.erase(it);
    }
    for (auto it = d.mappings.begin(); it != d.mappings.end();) {
        if (it->second.import->device != device) {
            ++it;
            continue;
        }
        kiv_exported_memory_unmap(reinterpret_cast<void*>(it->first), it->second.size);
        it = d.mappings.erase(it);
    }
    for (auto it = d.imports.begin(); it != d.imports.end();) {
        if ((*it)->device != device) {
            ++it;
            continue;
        }
        if (!(*it)->destroyed) close((*it)->fd);
        delete *it;
        it = d.imports.erase(it);
    }
    for (auto it = d.allocations.begin(); it != d.allocations.end();) {
        if (it->second.device != device) {
            ++it;
            continue;
        }
        std::free(reinterpret_cast<void*>(it->first));
        it = d.allocations.erase(it);
    }
}

}  // namespace

// ---- the driver entry points

STRICT_EXPORT CUresult cuInit(unsigned int flags) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (flags != 0) return breach(CUDA_ERROR_INVALID_VALUE, "cuInit with flags other than 0");
    driver().initialised = true;
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext ctx) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = enter("cuCtxPushCurrent")) return r;
    Context* c = context_of(ctx);
    if (!c || c->refcount == 0) return breach(CUDA_ERROR_INVALID_CONTEXT, "cuCtxPushCurrent of a context not retained");
    t_stack.push_back(c);
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* pctx) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = enter("cuCtxPopCurrent")) return r;
    if (t_stack.empty()) return breach(CUDA_ERROR_INVALID_CONTEXT, "cuCtxPopCurrent with no current context");
    if (pctx) *pctx = reinterpret_cast<CUcontext>(t_stack.back());
    t_stack.pop_back();
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuCtxSynchronize() {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuCtxSynchronize")) return r;
    run_all();  // every stream of the context
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuGetErrorString(CUresult error, const char** pstr) {
    if (!pstr) return CUDA_ERROR_INVALID_VALUE;
    switch (error) {
        case CUDA_SUCCESS: *pstr = "no error"; break;
        case CUDA_ERROR_INVALID_VALUE: *pstr = "invalid argument"; break;
        case CUDA_ERROR_OUT_OF_MEMORY: *pstr = "out of memory"; break;
        case CUDA_ERROR_NOT_INITIALIZED: *pstr = "initialization error"; break;
        case CUDA_ERROR_INVALID_DEVICE: *pstr = "invalid device ordinal"; break;
        case CUDA_ERROR_INVALID_CONTEXT: *pstr = "invalid device context"; break;
        case CUDA_ERROR_INVALID_HANDLE: *pstr = "invalid resource handle"; break;
        default: *pstr = "unknown error"; break;
    }
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = enter("cuDeviceGet")) return r;
    if (!device) return breach(CUDA_ERROR_INVALID_VALUE, "cuDeviceGet without an output");
    if (ordinal < 0 || ordinal >= driver().deviceCount) return CUDA_ERROR_INVALID_DEVICE;
    *device = ordinal;
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuDeviceGetCount(int* count) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = enter("cuDeviceGetCount")) return r;
    *count = driver().deviceCount;
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuDeviceGetUuid(CUuuid* uuid, CUdevice dev) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = enter("cuDeviceGetUuid")) return r;
    if (dev < 0 || dev >= driver().deviceCount) return CUDA_ERROR_INVALID_DEVICE;
    std::memcpy(uuid->bytes, driver().uuids[dev], 16);
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* pctx, CUdevice dev) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = enter("cuDevicePrimaryCtxRetain")) return r;
    if (dev < 0 || dev >= driver().deviceCount) return CUDA_ERROR_INVALID_DEVICE;
    Context& c = driver().contexts[dev];
    c.device = dev;
    ++c.refcount;
    *pctx = reinterpret_cast<CUcontext>(&c);
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuDevicePrimaryCtxRelease_v2(CUdevice dev) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = enter("cuDevicePrimaryCtxRelease")) return r;
    if (dev < 0 || dev >= driver().deviceCount) return CUDA_ERROR_INVALID_DEVICE;
    Context& c = driver().contexts[dev];
    if (c.refcount == 0) return breach(CUDA_ERROR_INVALID_CONTEXT, "cuDevicePrimaryCtxRelease of a context not retained");
    if (--c.refcount == 0) release_context_resources(dev);
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuImportExternalMemory(CUexternalMemory* out, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    int device = 0;
    if (CUresult r = need_context("cuImportExternalMemory", &device)) return r;
    if (!out || !desc) return breach(CUDA_ERROR_INVALID_VALUE, "cuImportExternalMemory without a descriptor");
    driver().lastImport = *desc;
    if (desc->type != CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD)
        return breach(CUDA_ERROR_INVALID_VALUE, "an import names a handle type other than an opaque fd");
    if (!all_zero(desc->reserved, 16)) return breach(CUDA_ERROR_INVALID_VALUE, "an import's reserved fields are not 0");
    if (desc->flags & ~CUDA_EXTERNAL_MEMORY_DEDICATED)
        return breach(CUDA_ERROR_INVALID_VALUE, "an import's flags are neither 0 nor CUDA_EXTERNAL_MEMORY_DEDICATED");
    KivExportedMemory truth{};
    uint64_t fileDevice = 0, fileInode = 0;
    const int known = kiv_exported_memory_describe(desc->handle.fd, &truth, &fileDevice, &fileInode);
    if (known < 0) return breach(CUDA_ERROR_INVALID_HANDLE, "an import names an fd that is not open");
    if (desc->size != truth.allocationSize)
        return breach(CUDA_ERROR_INVALID_VALUE, "an import's size (" + std::to_string(desc->size) +
                                                    ") is not the size of the memory object (" +
                                                    std::to_string(truth.allocationSize) + ")");
    const bool flagged = (desc->flags & CUDA_EXTERNAL_MEMORY_DEDICATED) != 0;
    if (flagged != (truth.dedicated != 0))
        return breach(CUDA_ERROR_INVALID_VALUE, truth.dedicated ? "a dedicated allocation imported without the flag"
                                                                : "memory that is not dedicated imported with the flag");
    static const uint8_t kUnknown[16] = {};
    if (std::memcmp(truth.deviceUuid, kUnknown, 16) != 0 && std::memcmp(truth.deviceUuid, driver().uuids[device], 16) != 0)
        return breach(CUDA_ERROR_INVALID_DEVICE, "memory of another device imported");
    Import* import = new Import;
    import->fd = desc->handle.fd;
    import->fileDevice = fileDevice;
    import->fileInode = fileInode;
    import->truth = truth;
    import->size = desc->size;
    import->device = device;
    driver().imports.push_back(import);
    *out = reinterpret_cast<CUexternalMemory>(import);
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* dev_ptr, CUexternalMemory ext_mem,
                                                       const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* desc) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuExternalMemoryGetMappedBuffer")) return r;
    Import* import = reinterpret_cast<Import*>(ext_mem);
    bool live = false;
    for (Import* i : driver().imports) live |= i == import && !i->destroyed;
    if (!live) return breach(CUDA_ERROR_INVALID_HANDLE, "a buffer mapped from an unknown or destroyed import");
    if (!dev_ptr || !desc || desc->flags != 0 || !all_zero(desc->reserved, 16))
        return breach(CUDA_ERROR_INVALID_VALUE, "a mapped buffer's descriptor has flags or reserved fields set");
    if (desc->size == 0 || desc->offset > import->size || desc->size > import->size - desc->offset)
        return breach(CUDA_ERROR_INVALID_VALUE, "a mapped buffer does not lie in its import");
    void* alias = kiv_exported_memory_map(import->fd, &import->truth, desc->offset, desc->size);
    if (!alias) return CUDA_ERROR_OUT_OF_MEMORY;
    driver().mappings[reinterpret_cast<uint64_t>(alias)] = Mapping{import, desc->size};
    *dev_ptr = reinterpret_cast<CUdeviceptr>(alias);
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuDestroyExternalMemory(CUexternalMemory ext_mem) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuDestroyExternalMemory")) return r;
    Import* import = reinterpret_cast<Import*>(ext_mem);
    for (Import* i : driver().imports) {
        if (i != import || i->destroyed) continue;
        run_queue();
        close(i->fd);  // the driver's own
        i->destroyed = true;
        return CUDA_SUCCESS;
    }
    return breach(CUDA_ERROR_INVALID_HANDLE, "cuDestroyExternalMemory of an unknown or destroyed import");
}

STRICT_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr dst, const void* src, size_t size) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuMemcpyHtoD")) return r;
    if (!is_device_memory(dst, size)) return breach(CUDA_ERROR_INVALID_VALUE, "cuMemcpyHtoD into memory that is not device memory");
    // The stream is synchronised, the bytes staged; they land later.
    run_queue();
    Copy c;
    c.dst = dst;
    c.staged.assign(static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + size);
    c.size = size;
    driver().queue.push_back(std::move(c));
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuMemcpyDtoH_v2(void* dst, CUdeviceptr src, size_t size) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuMemcpyDtoH")) return r;
    if (!is_device_memory(src, size)) return breach(CUDA_ERROR_INVALID_VALUE, "cuMemcpyDtoH from memory that is not device memory");
    run_queue();  // returns once the copy has completed
    std::memmove(dst, reinterpret_cast<const void*>(src), size);
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t size) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    int device = 0;
    if (CUresult r = need_context("cuMemAlloc", &device)) return r;
    if (!dptr || size == 0) return breach(CUDA_ERROR_INVALID_VALUE, "cuMemAlloc of nothing");
    void* block = std::aligned_alloc(256, (size + 255) / 256 * 256);
    if (!block) return CUDA_ERROR_OUT_OF_MEMORY;
    driver().allocations[reinterpret_cast<uint64_t>(block)] = Allocation{size, device};
    *dptr = reinterpret_cast<CUdeviceptr>(block);
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuMemFree_v2(CUdeviceptr dptr) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuMemFree")) return r;
    Driver& d = driver();
    run_all();  // the free synchronises the device
    if (auto it = d.allocations.find(dptr); it != d.allocations.end()) {
        std::free(reinterpret_cast<void*>(dptr));
        d.allocations.erase(it);
        return CUDA_SUCCESS;
    }
    if (auto it = d.mappings.find(dptr); it != d.mappings.end()) {
        kiv_exported_memory_unmap(reinterpret_cast<void*>(dptr), it->second.size);
        d.mappings.erase(it);
        return CUDA_SUCCESS;
    }
    return breach(CUDA_ERROR_INVALID_VALUE, "cuMemFree of memory the driver did not hand out");
}

STRICT_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr dst, CUdeviceptr src, size_t size) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuMemcpyDtoD")) return r;
    if (!is_device_memory(dst, size) || !is_device_memory(src, size))
        return breach(CUDA_ERROR_INVALID_VALUE, "cuMemcpyDtoD touches memory that is not device memory");
    Copy c;
    c.dst = dst;
    c.src = src;
    c.size = size;
    driver().queue.push_back(std::move(c));  // no host-side synchronisation
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuPointerGetAttribute(void* data, CUpointer_attribute attribute, CUdeviceptr ptr) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = enter("cuPointerGetAttribute")) return r;
    if (!data || attribute != CU_POINTER_ATTRIBUTE_CONTEXT) return CUDA_ERROR_INVALID_VALUE;
    Driver& d = driver();
    for (const auto& [base, a] : d.allocations) {
        if (ptr < base || ptr - base >= a.size) continue;
        *static_cast<CUcontext*>(data) = reinterpret_cast<CUcontext>(&d.contexts[a.device]);
        return CUDA_SUCCESS;
    }
    for (const auto& [base, m] : d.mappings) {
        if (ptr < base || ptr - base >= m.size) continue;
        *static_cast<CUcontext*>(data) = reinterpret_cast<CUcontext>(&d.contexts[m.import->device]);
        return CUDA_SUCCESS;
    }
    return CUDA_ERROR_INVALID_VALUE;
}

// ---- streams (not resolved by the renderer; the tests play the caller's work on them)

namespace {

// Blocking streams are ordered with the legacy stream: they share its queue,
// and their handles point here.
char g_blockingStream;

// The queue of a stream handle: the legacy stream's for 0, CU_STREAM_LEGACY
// and blocking streams; null for an unknown handle.
std::vector<Copy>* queue_of(CUstream stream) {
    Driver& d = driver();
    if (stream == nullptr || stream == reinterpret_cast<CUstream>(0x1) ||
        stream == reinterpret_cast<CUstream>(&g_blockingStream))
        return &d.queue;
    for (Stream* s : d.streams)
        if (reinterpret_cast<CUstream>(s) == stream) return &s->queue;
    return nullptr;
}

}  // namespace

STRICT_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int flags) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    int device = 0;
    if (CUresult r = need_context("cuStreamCreate", &device)) return r;
    if (!stream || (flags & ~kCuStreamNonBlocking)) return breach(CUDA_ERROR_INVALID_VALUE, "cuStreamCreate with unknown flags");
    if (!(flags & kCuStreamNonBlocking)) {
        *stream = reinterpret_cast<CUstream>(&g_blockingStream);
        return CUDA_SUCCESS;
    }
    Stream* s = new Stream;
    s->device = device;
    driver().streams.push_back(s);
    *stream = reinterpret_cast<CUstream>(s);
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuStreamDestroy")) return r;
    if (stream == reinterpret_cast<CUstream>(&g_blockingStream)) return CUDA_SUCCESS;
    Driver& d = driver();
    for (auto it = d.streams.begin(); it != d.streams.end(); ++it) {
        if (reinterpret_cast<CUstream>(*it) != stream) continue;
        // Work still queued completes, as the driver documents; it lands now.
        run_copies((*it)->queue);
        delete *it;
        d.streams.erase(it);
        return CUDA_SUCCESS;
    }
    return breach(CUDA_ERROR_INVALID_HANDLE, "cuStreamDestroy of an unknown stream");
}

STRICT_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dst, const void* src, size_t size, CUstream stream) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuMemcpyHtoDAsync")) return r;
    if (!is_device_memory(dst, size))
        return breach(CUDA_ERROR_INVALID_VALUE, "cuMemcpyHtoDAsync into memory that is not device memory");
    std::vector<Copy>* queue = queue_of(stream);
    if (!queue) return breach(CUDA_ERROR_INVALID_HANDLE, "cuMemcpyHtoDAsync on an unknown stream");
    Copy c;
    c.dst = dst;
    c.staged.assign(static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + size);
    c.size = size;
    queue->push_back(std::move(c));
    return CUDA_SUCCESS;
}

STRICT_EXPORT CUresult cuStreamSynchronize(CUstream stream) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (CUresult r = need_context("cuStreamSynchronize")) return r;
    std::vector<Copy>* queue = queue_of(stream);
    if (!queue) return breach(CUDA_ERROR_INVALID_HANDLE, "cuStreamSynchronize of an unknown stream");
    // The legacy stream waits for the blocking streams' work too: one queue.
    run_copies(*queue);
    return CUDA_SUCCESS;
}

// ---- the tests' controls

// A fresh driver of `count` devices (at most 4), not initialised, with nothing
// pending and no breaches. Device d's UUID is its index + 1 in every byte
// until set.
STRICT_EXPORT void strict_cuda_reset(int count) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    Driver& d = driver();
    for (int dev = 0; dev < kMaxDevices; ++dev) release_context_resources(dev);
    d.initialised = false;
    d.deviceCount = count < 1 ? 1 : (count > kMaxDevices ? kMaxDevices : count);
    for (int dev = 0; dev < kMaxDevices; ++dev) {
        std::memset(d.uuids[dev], dev + 1, 16);
        d.contexts[dev] = Context{dev, 0};
    }
    d.queue.clear();
    for (Stream* s : d.streams) delete s;
    d.streams.clear();
    d.breachCount = 0;
    d.breaches.clear();
    d.lastImport = CUDA_EXTERNAL_MEMORY_HANDLE_DESC{};
    t_stack.clear();
}

STRICT_EXPORT void strict_cuda_set_device_uuid(int device, const uint8_t* uuid) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    if (device >= 0 && device < kMaxDevices) std::memcpy(driver().uuids[device], uuid, 16);
}

STRICT_EXPORT unsigned strict_cuda_breach_count() {
    std::lock_guard<std::mutex> lock(driver().mutex);
    return driver().breachCount;
}

// The breaches so far, one a line; valid until the next call.
STRICT_EXPORT const char* strict_cuda_breaches() {
    static std::string copy;
    std::lock_guard<std::mutex> lock(driver().mutex);
    copy = driver().breaches;
    return copy.c_str();
}

// Forgets the breaches so far (a test that provoked them has looked).
STRICT_EXPORT void strict_cuda_clear_breaches() {
    std::lock_guard<std::mutex> lock(driver().mutex);
    driver().breachCount = 0;
    driver().breaches.clear();
}

// Copies queued and not yet done, on every stream.
STRICT_EXPORT unsigned strict_cuda_pending() {
    std::lock_guard<std::mutex> lock(driver().mutex);
    size_t n = driver().queue.size();
    for (const Stream* s : driver().streams) n += s->queue.size();
    return unsigned(n);
}

// Live imports (not destroyed), mapped buffers and allocations.
STRICT_EXPORT unsigned strict_cuda_live_imports() {
    std::lock_guard<std::mutex> lock(driver().mutex);
    unsigned n = 0;
    for (Import* i : driver().imports) n += i->destroyed ? 0u : 1u;
    return n;
}

STRICT_EXPORT unsigned strict_cuda_live_mappings() {
    std::lock_guard<std::mutex> lock(driver().mutex);
    return unsigned(driver().mappings.size());
}

STRICT_EXPORT unsigned strict_cuda_live_allocations() {
    std::lock_guard<std::mutex> lock(driver().mutex);
    return unsigned(driver().allocations.size());
}

// The descriptor of the last import asked for.
STRICT_EXPORT void strict_cuda_last_import(CUDA_EXTERNAL_MEMORY_HANDLE_DESC* out) {
    std::lock_guard<std::mutex> lock(driver().mutex);
    *out = driver().lastImport;
}
