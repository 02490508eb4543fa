#pragma once
// Buffers shared between the graphics device and CUDA.
//
// A shared buffer is a graphics buffer created Exportable whose memory CUDA imports
// and maps as one device range: the GPU passes and CUDA then read and write the same
// bytes, with no copy between them. The graphics side keeps owning the buffer; the
// import owns its mapping and the descriptor it was made from.
//
// On the host-memory CUDA device (no driver installed), an import finds the
// exporter's bytes through the registry of exported memory (cuda_host_registry.h).
// interop_import_buffer registers the buffer's host view there the first time the
// buffer is imported, and the registration is dropped from the graphics layer's
// release hook, just before the buffer's memory is unmapped and freed; it never
// outlives the memory, whichever of buffer and import goes first. The release hook
// belongs to this file from the first import on. Imports whose buffer went first stop
// being usable (their copies fail) and can still be destroyed. With the CUDA driver
// nothing is registered: the driver reads the descriptor itself.

#include "core/types.h"
#include "graphics/graphics_types.h"

struct CudaContext;
struct CudaExternalMemory;

enum class EInteropImportResult : u8 {
    Imported = 0,
    NoSharedHandle = 1,  // the buffer's memory has no exported handle (graphics reported it)
    ImportFailed = 2,    // CUDA refused the import (reported); the handle was closed
};

// Exports the buffer's memory (graphics_buffer_shared_handle), imports the whole
// memory object into the context (its size and dedication as the graphics side
// allocated it, graphics/exported_memory.h) and maps the first `size` bytes of
// the buffer (at most its size). On success *out is the new import (destroy it
// with backend::cu_destroy_external_memory or interop_release_buffer); on failure
// *out is null and no descriptor is left open.
EInteropImportResult interop_import_buffer(CudaContext* context, GraphicsBuffer* buffer, u64 size,
                                           CudaExternalMemory** out);

// Destroys the import, then the buffer; either may be null.
void interop_release_buffer(GraphicsBuffer* buffer, CudaExternalMemory* import);
