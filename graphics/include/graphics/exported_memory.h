#pragma once
// Buffer memory shared with other APIs (CUDA, OpenImageDenoise).
//
// A buffer created with the Exportable flag hands its memory to another API
// through graphics_buffer_shared_handle (a new file descriptor that the caller
// owns and must close or pass on). What the importer must be told about that
// memory (the size of the memory object, where the buffer lies in it, whether
// it is a dedicated allocation) comes from buffer_exported_memory.
//
// Where that memory is host-visible (always on a software device), the buffer
// also keeps it mapped for its whole life, and the upper layers may read that
// mapping: the host-memory stand-in of the CUDA driver registers it under the
// descriptor's file identity so that an import of the descriptor finds the
// same bytes the GPU writes.
//
// Ownership: memory shared with another API belongs to one side at a time.
// Commands that read bytes another API wrote first acquire the buffer from it
// (cmdb_acquire_exported_buffer); commands whose writes another API reads
// afterwards release it (cmdb_release_exported_buffer), and the submission is
// waited for before the other API touches the bytes.
#include "core/types.h"
#include "graphics/graphics_types.h"

struct ExportedMemoryView {
    void* data = nullptr;  // the buffer's memory, mapped while the buffer lives
    u64 size = 0;          // the buffer's size in bytes
};

// The memory behind an exportable buffer, as an importer must describe it.
struct ExportedMemoryInfo {
    u64 allocationSize = 0;  // size of the memory object (the driver's requirement, not the buffer's size)
    u64 offset = 0;          // where the buffer's bytes begin in the memory object
    u64 size = 0;            // the buffer's size in bytes
    bool dedicated = false;  // the memory object is a dedicated allocation of this buffer
};

// Whether an exportable buffer's memory may be a dedicated allocation.
enum class EExportDedication : u8 {
    // Dedicated where the driver prefers or requires it: for importers that can
    // be told (CUDA's dedicated-memory flag). What Exportable buffers get.
    WherePreferred = 0,
    // Dedicated only where the driver requires it: for importers that cannot be
    // told (OpenImageDenoise).
    OnlyWhereRequired = 1,
};

// Called for an exportable buffer with a host view just before the buffer and
// its mapping go away, so that whoever registered the view can drop it.
using ExportedMemoryReleaseHook = void (*)(GraphicsBuffer* buffer, void* data, u64 size, void* user);

namespace gfx {

// Creates a Default-type buffer with exportable memory and the given choice of
// dedication (create_graphics_buffer with the Exportable flag is this with
// WherePreferred). Null when the buffer cannot be made.
GraphicsBuffer* create_exportable_buffer(Device* device, u64 size, u32 stride, EExportDedication dedication,
                                         const char* name);

// The host view of an exportable buffer's memory; false (out untouched) for a
// buffer that is not exportable or whose memory the host cannot see.
bool buffer_exported_view(GraphicsBuffer* buffer, ExportedMemoryView* out);

// What an importer must be told about an exportable buffer's memory; false (out
// untouched) for a buffer whose memory was not allocated exportable.
bool buffer_exported_memory(GraphicsBuffer* buffer, ExportedMemoryInfo* out);

// The device's UUID as other APIs name the same physical device
// (VkPhysicalDeviceIDProperties::deviceUUID); false when the device reports none.
bool device_uuid(Device* device, u8 out[16]);

// Ownership of an exported buffer's memory between this device and the APIs
// it is shared with (the external queue family). Acquire before the commands
// that use bytes another API wrote; release after the commands whose writes
// another API reads (the release also makes them visible to the host, for
// importers that read the buffer's host view). Buffers whose memory was not
// allocated exportable get a plain barrier instead.
void cmdb_acquire_exported_buffer(CommandBuffer* cmd, GraphicsBuffer* buffer);
void cmdb_release_exported_buffer(CommandBuffer* cmd, GraphicsBuffer* buffer);

// Installs the hook (null removes it); one hook per process.
void set_exported_memory_release_hook(ExportedMemoryReleaseHook hook, void* user);

}  // namespace gfx
