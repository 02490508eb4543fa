#pragma once
// Set-up shared by the fuzz targets: the module state that the SDK creates at
// start-up, and a logger that drops ordinary lines but stops the run on any
// assertion line, since no input may make the code break one of its own checks.

#include "core/linear_allocator.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"

#include <cstring>

class FuzzLogger final : public Logger {
public:
    FuzzLogger() { set_level_mask(0xFF); }
    void log_v(LogLevel, const char* tag, const char*, va_list) override {
        if (std::strcmp(tag, KIV_ASSERT_TAG) == 0) __builtin_trap();
    }
};

inline void fuzz_start_engine() {
    static FuzzLogger logger;
    log_globals::override_logger(&logger);
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    Singleton<StringCache>::create(memory_globals::default_allocator());
}

// Checks after every input: the scratch memory is rewound, and now and then the
// string cache is emptied so that a long run does not grow without bound.
inline void fuzz_after_input() {
    if (memory_globals::thread_linear_allocator()->offset() != 0) __builtin_trap();
    static unsigned inputs = 0;
    if (++inputs % 4096 == 0) Singleton<StringCache>::get()->clear();
}
