#pragma once
// The one entry point of the isolation probe modules: a table of functions
// that report and change the module's own core state.
#include "core/types.h"

struct IsolationProbeApi {
    const void* (*logger)();
    u8 (*level_mask)();
    void (*set_level_mask)(u8 mask);

    void (*memory_start)();          // init (Track) and register_thread
    bool (*memory_stop)();           // unregister_thread, has_no_leaks, shutdown
    bool (*memory_initialized)();
    const void* (*default_allocator)();  // null when not initialized (no log line)
    const void* (*thread_linear_allocator)();
    u64 (*bytes_in_use)();

    bool (*cache_create)();
    void (*cache_destroy)();
    const void* (*cache)();          // null when there is none (no log line)
    const void* (*cache_slot)();     // address of Singleton<StringCache>'s pointer
    u64 (*cache_add)(const char* text);
    const char* (*cache_lookup)(u64 id);

    // A template static with default visibility, as a control: modules share
    // it when they are loaded into the global scope.
    const void* (*control_slot)();
};

using IsolationProbeEntry = const IsolationProbeApi* (*)();
#define KIV_ISOLATION_PROBE_ENTRY "kiv_isolation_probe_api"
