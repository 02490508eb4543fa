#pragma once
// Host views of exported buffer memory.
//
// A buffer created with the Exportable flag hands its memory to another API
// through graphics_buffer_shared_handle (a new file descriptor that the caller
// owns and must close or pass on). Where that memory is host-visible (always on
// a software device), the buffer also keeps it mapped for its whole life, and
// the upper layers may read that mapping: the host-memory stand-in of the CUDA
// driver registers it under the descriptor's file identity so that an import
// of the descriptor finds the same bytes the GPU writes.
#include "core/types.h"
#include "graphics/graphics_types.h"

struct ExportedMemoryView {
    void* data = nullptr;  // the buffer's memory, mapped while the buffer lives
    u64 size = 0;          // the buffer's size in bytes
};

// Called for an exportable buffer with a host view just before the buffer and
// its mapping go away, so that whoever registered the view can drop it.
using ExportedMemoryReleaseHook = void (*)(GraphicsBuffer* buffer, void* data, u64 size, void* user);

namespace gfx {

// The host view of an exportable buffer's memory; false (out untouched) for a
// buffer that is not exportable or whose memory the host cannot see.
bool buffer_exported_view(GraphicsBuffer* buffer, ExportedMemoryView* out);

// Installs the hook (null removes it); one hook per process.
void set_exported_memory_release_hook(ExportedMemoryReleaseHook hook, void* user);

}  // namespace gfx
