// A small program on the core: the start-up and shut-down sequence that both
// Python modules run, with one log line and one interned string in between.
#include <cstdio>

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"

int main() {
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    Singleton<StringCache>::create(memory_globals::default_allocator());

    log_globals::get_logger()->log(LogLevel::Warning, "Hello", "Hello: core foundation up, %llu bytes in use.",
                                   static_cast<unsigned long long>(memory_globals::bytes_in_use()));
    const StringCacheId id = string_cache_add("kiv says hello");
    std::printf("interned \"%s\" as 0x%016llX\n", string_cache_lookup(id), static_cast<unsigned long long>(id));

    Singleton<StringCache>::destroy();
    memory_globals::unregister_thread();
    const bool clean = memory_globals::has_no_leaks();
    if (!clean) report_assertion("Hello: Memory leak detected.");
    std::printf("leaks: %s\n", clean ? "none" : "found");
    memory_globals::shutdown();
    return clean ? 0 : 1;
}
