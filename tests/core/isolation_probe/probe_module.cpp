// A shared object that links its own copy of the core, used to show that two
// such objects in one process keep separate core state.
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "probe_api.h"

// The control: default visibility and external linkage, as a template static
// of a header would have in a build without hidden visibility.
template <class T>
struct __attribute__((visibility("default"))) DefaultVisibleSlot {
    static inline T* sPointer = nullptr;
};

namespace {

const void* logger() { return log_globals::get_logger(); }
u8 level_mask() { return log_globals::get_level_mask(); }
void set_level_mask(u8 mask) { log_globals::set_level_mask(mask); }

void memory_start() {
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
}

bool memory_stop() {
    memory_globals::unregister_thread();
    const bool clean = memory_globals::has_no_leaks();
    memory_globals::shutdown();
    return clean;
}

bool memory_initialized() { return memory_globals::initialized(); }
const void* default_allocator() { return memory_globals::initialized() ? memory_globals::default_allocator() : nullptr; }
const void* thread_linear_allocator() {
    return memory_globals::initialized() ? static_cast<const void*>(memory_globals::thread_linear_allocator()) : nullptr;
}
u64 bytes_in_use() { return memory_globals::initialized() ? memory_globals::bytes_in_use() : 0; }

bool cache_create() { return Singleton<StringCache>::create(memory_globals::default_allocator()); }
void cache_destroy() { Singleton<StringCache>::destroy(); }
const void* cache() { return Singleton<StringCache>::exists() ? Singleton<StringCache>::get() : nullptr; }
const void* cache_slot() { return Singleton<StringCache>::instance_slot(); }
u64 cache_add(const char* text) { return string_cache_add(text); }
const char* cache_lookup(u64 id) { return string_cache_lookup(id); }

const void* control_slot() { return &DefaultVisibleSlot<int>::sPointer; }

const IsolationProbeApi kApi = {
    logger,       level_mask,    set_level_mask, memory_start, memory_stop,  memory_initialized,
    default_allocator, thread_linear_allocator, bytes_in_use, cache_create, cache_destroy, cache,
    cache_slot,   cache_add,     cache_lookup,   control_slot,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const IsolationProbeApi* kiv_isolation_probe_api() { return &kApi; }
