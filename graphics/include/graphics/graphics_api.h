#pragma once
// The graphics function table and its front-end.
//
// Every GPU operation of the engine goes through one process-wide record: the
// backend kind, the allocator of every backend object, a 1 MiB arena for the
// driver's command-scope host allocations, and the 149 function slots listed in
// graphics_slots.h. set_backend fills the slots with the Vulkan implementations;
// shutdown_backend empties them. Callers use the free functions of namespace gfx,
// each of which only jumps through its slot: no checks, no locking. Calling one
// while no backend is set is outside the contract.
#include "core/allocator.h"
#include "core/arena_allocator.h"
#include "graphics/graphics_slots.h"

struct GraphicsAPI {
    GraphicsBackend mBackend = GraphicsBackend::None;
    Allocator* mAllocator = nullptr;               // every backend record comes from it
    ArenaAllocator* mTemporaryAllocator = nullptr;  // command-scope driver allocations only

#define KIV_GRAPHICS_SLOT_FIELD(slot, field, name, Result, params, args) Result(*field) params = nullptr;
    KIV_GRAPHICS_SLOTS(KIV_GRAPHICS_SLOT_FIELD)
#undef KIV_GRAPHICS_SLOT_FIELD
};

namespace gfx {

// Size of the arena of command-scope driver allocations.
constexpr u32 kTemporaryArenaBytes = 0x100000;

// The process-wide record. Read without a lock by the front-end functions.
extern GraphicsAPI g_api;

// Selects and installs a backend; only Vulkan (1) is accepted. Takes the default
// allocator of the memory globals, creates the arena and fills every slot.
bool set_backend(GraphicsBackend kind);
// Uninstalls the backend: removes the host-allocation callbacks, destroys the
// arena and resets the record. Every backend object must be destroyed before.
void shutdown_backend();

// The allocator of every backend record; null while no backend is set.
inline Allocator* allocator() { return g_api.mAllocator; }
// The arena of command-scope driver allocations; null while no backend is set.
inline ArenaAllocator* temporary_allocator() { return g_api.mTemporaryAllocator; }

#define KIV_GRAPHICS_FRONT_END(slot, field, name, Result, params, args) \
    inline Result name params { return g_api.field args; }
KIV_GRAPHICS_SLOTS(KIV_GRAPHICS_FRONT_END)
#undef KIV_GRAPHICS_FRONT_END

// Closes a recorded command buffer, submits it and waits for it: what the
// submission came to, or else the wait (not attempted after a refused
// submission). Whatever the result, nothing of the work runs on unless the
// device is out of use (graphics/device_failure.h).
inline EQueueResult submit_and_wait(CommandQueue* queue, CommandBuffer* cmd) {
    cmdb_close(cmd);
    const EQueueResult submitted = cmdq_submit(queue, cmd);
    return submitted == EQueueResult::Success ? cmdq_wait(queue) : submitted;
}

}  // namespace gfx
