#include "renderer_python/interop_shared_buffer.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/log.h"
#include "graphics/exported_memory.h"
#include "graphics/graphics_api.h"
#include "renderer_python/cuda_backend.h"
#include "renderer_python/cuda_host_registry.h"

namespace {

// A buffer whose host view is registered for the host-memory device (once per buffer).
struct Registration {
    GraphicsBuffer* mBuffer;
    CudaFdIdentity mIdentity;
};

struct RegistrationTable {
    std::mutex mMutex;
    std::vector<Registration> mEntries;
    bool mHookInstalled = false;
};

RegistrationTable& table() {
    static RegistrationTable t;
    return t;
}

// Takes the buffer's entry out of the table; false when it has none.
bool take_registration(RegistrationTable& t, GraphicsBuffer* buffer, CudaFdIdentity* identity) {
    for (size_t i = 0; i < t.mEntries.size(); ++i) {
        if (t.mEntries[i].mBuffer != buffer) continue;
        *identity = t.mEntries[i].mIdentity;
        t.mEntries.erase(t.mEntries.begin() + i);
        return true;
    }
    return false;
}

// Runs just before an exportable buffer's memory is unmapped and freed.
void on_exported_memory_release(GraphicsBuffer* buffer, void*, u64, void*) {
    RegistrationTable& t = table();
    std::lock_guard<std::mutex> lock(t.mMutex);
    CudaFdIdentity identity;
    if (take_registration(t, buffer, &identity)) cuda_host_registry_unregister(identity);
}

// Makes the buffer's host view importable from `fd` on the host-memory device:
// the whole memory object, which the buffer keeps mapped from its start.
// False (one line logged) when it cannot be.
bool register_host_view(GraphicsBuffer* buffer, const ExportedMemoryInfo& memory, int fd, bool* registered_now) {
    *registered_now = false;
    RegistrationTable& t = table();
    std::lock_guard<std::mutex> lock(t.mMutex);
    if (!t.mHookInstalled) {
        gfx::set_exported_memory_release_hook(on_exported_memory_release, nullptr);
        t.mHookInstalled = true;
    }
    for (const Registration& r : t.mEntries) {
        if (r.mBuffer == buffer) return true;
    }
    ExportedMemoryView view;
    CudaFdIdentity identity;
    if (!gfx::buffer_exported_view(buffer, &view) || memory.offset != 0) {
        KIV_LOG_ERROR("GPUBridge", "Shared buffer memory has no host view for the host-memory CUDA device.");
        return false;
    }
    if (!cuda_fd_identity_of_fd(fd, &identity)) {
        KIV_LOG_ERROR("GPUBridge", "Shared buffer handle %d is not an open descriptor.", fd);
        return false;
    }
    if (!cuda_host_registry_register(identity, view.data, memory.allocationSize)) return false;
    t.mEntries.push_back(Registration{buffer, identity});
    *registered_now = true;
    return true;
}

// Undoes a registration made for an import that then failed.
void drop_registration(GraphicsBuffer* buffer) {
    RegistrationTable& t = table();
    std::lock_guard<std::mutex> lock(t.mMutex);
    CudaFdIdentity identity;
    if (take_registration(t, buffer, &identity)) cuda_host_registry_unregister(identity);
}

}  // namespace

EInteropImportResult interop_import_buffer(CudaContext* context, GraphicsBuffer* buffer, u64 size,
                                           CudaExternalMemory** out) {
    *out = nullptr;
    if (!buffer) return EInteropImportResult::NoSharedHandle;
    const SharedHandle fd = gfx::graphics_buffer_shared_handle(buffer);
    if (fd == kInvalidSharedHandle) return EInteropImportResult::NoSharedHandle;
    ExportedMemoryInfo memory;
    if (!gfx::buffer_exported_memory(buffer, &memory) || size == 0 || size > memory.size) {
        KIV_LOG_ERROR("GPUBridge", "Cannot map %llu bytes of a shared buffer of %llu bytes.",
                      static_cast<unsigned long long>(size), static_cast<unsigned long long>(memory.size));
        close(fd);
        return EInteropImportResult::ImportFailed;
    }

    bool registered_now = false;
    if (backend::device_is_host_memory() && !register_host_view(buffer, memory, fd, &registered_now)) {
        close(fd);
        return EInteropImportResult::ImportFailed;
    }
    // The driver is told the whole memory object (its size, whether it is
    // dedicated); the buffer's bytes are the range mapped. The import owns the
    // descriptor from here on, and closes it when it fails.
    CudaMemoryImport import;
    import.fd = fd;
    import.allocationSize = memory.allocationSize;
    import.dedicated = memory.dedicated;
    import.offset = memory.offset;
    import.size = size;
    CudaExternalMemory* imported = backend::cu_import_external_memory(context, import);
    if (!imported) {
        if (registered_now) drop_registration(buffer);
        return EInteropImportResult::ImportFailed;
    }
    *out = imported;
    return EInteropImportResult::Imported;
}

void interop_release_buffer(GraphicsBuffer* buffer, CudaExternalMemory* import) {
    // The import goes first, so that it never maps memory that is already gone; the
    // buffer's registration goes with the buffer (release hook).
    backend::cu_destroy_external_memory(import);
    if (buffer) gfx::destroy_graphics_buffer(buffer);
}
