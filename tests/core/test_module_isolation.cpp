#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "probe_api.h"

namespace {

struct LoadedProbe {
    void* handle = nullptr;
    const IsolationProbeApi* api = nullptr;
};

LoadedProbe load_probe(const char* name, int mode) {
    LoadedProbe p;
    const std::string path = std::string(KIV_PROBE_DIR) + "/" + name + ".so";
    p.handle = dlopen(path.c_str(), RTLD_NOW | mode);
    EXPECT_NE(p.handle, nullptr) << dlerror();
    if (!p.handle) return p;
    auto entry = reinterpret_cast<IsolationProbeEntry>(dlsym(p.handle, KIV_ISOLATION_PROBE_ENTRY));
    EXPECT_NE(entry, nullptr);
    if (entry) p.api = entry();
    return p;
}

// The two probes and this test program each hold their own logger, memory
// globals, thread allocators, string cache and singleton pointer.
void expect_separate_state(const IsolationProbeApi& x, const IsolationProbeApi& y) {
    ASSERT_NE(&x, &y);

    // Loggers: different objects; a mask change stays in its module.
    EXPECT_NE(x.logger(), y.logger());
    EXPECT_NE(x.logger(), log_globals::get_logger());
    const u8 savedMask = y.level_mask();
    x.set_level_mask(0xFF);
    EXPECT_EQ(x.level_mask(), 0xFF);
    EXPECT_EQ(y.level_mask(), savedMask);
    EXPECT_EQ(log_globals::get_level_mask(), 12);
    x.set_level_mask(12);

    // Memory globals: initialising one module initialises nothing else.
    EXPECT_FALSE(x.memory_initialized());
    EXPECT_FALSE(y.memory_initialized());
    x.memory_start();
    EXPECT_TRUE(x.memory_initialized());
    EXPECT_FALSE(y.memory_initialized());
    EXPECT_FALSE(memory_globals::initialized());
    EXPECT_NE(x.default_allocator(), nullptr);
    EXPECT_NE(x.thread_linear_allocator(), nullptr);
    EXPECT_EQ(y.default_allocator(), nullptr);
    EXPECT_EQ(y.thread_linear_allocator(), nullptr);

    y.memory_start();
    EXPECT_NE(x.default_allocator(), y.default_allocator());
    EXPECT_NE(x.thread_linear_allocator(), y.thread_linear_allocator());

    // String caches and the singleton pointer behind them.
    EXPECT_NE(x.cache_slot(), y.cache_slot());
    EXPECT_NE(x.cache_slot(), Singleton<StringCache>::instance_slot());
    ASSERT_TRUE(x.cache_create());
    EXPECT_NE(x.cache(), nullptr);
    EXPECT_EQ(y.cache(), nullptr);
    EXPECT_FALSE(Singleton<StringCache>::exists());
    const u64 id = x.cache_add("only in the first module");
    EXPECT_STREQ(x.cache_lookup(id), "only in the first module");
    ASSERT_TRUE(y.cache_create());
    EXPECT_NE(x.cache(), y.cache());
    EXPECT_STREQ(y.cache_lookup(id), "");

    // Each module's bytes are its own, and each shuts down clean.
    const u64 xBytes = x.bytes_in_use();
    y.cache_add("a text that makes the second module's cache allocate a table");
    EXPECT_EQ(x.bytes_in_use(), xBytes);
    x.cache_destroy();
    y.cache_destroy();
    EXPECT_TRUE(x.memory_stop());
    EXPECT_FALSE(x.memory_initialized());
    EXPECT_TRUE(y.memory_initialized());
    EXPECT_TRUE(y.memory_stop());
}

// None of the core's symbols is visible from outside a module.
void expect_nothing_exported(void* handle) {
    for (const char* symbol : {"_ZN9SingletonI11StringCacheE9sInstanceE", "_ZN11log_globals10get_loggerEv",
                               "_ZN14memory_globals4initE19SystemAllocatorType", "_Z16string_cache_addPKcmmb",
                               "backtrace_create_state"})
        EXPECT_EQ(dlsym(handle, symbol), nullptr) << symbol;
}

TEST(ModuleIsolation, LocallyLoadedModulesKeepSeparateCoreState) {
    LoadedProbe a = load_probe("probe_a", RTLD_LOCAL);
    LoadedProbe b = load_probe("probe_b", RTLD_LOCAL);
    ASSERT_TRUE(a.api && b.api);
#if defined(__GNUC__) && !defined(__clang__)
    // The control: GCC makes a default-visibility template static a unique
    // symbol, which the loader shares between modules even when they are
    // loaded locally. The core's statics must not behave like it.
    EXPECT_EQ(a.api->control_slot(), b.api->control_slot());
#endif
    expect_separate_state(*a.api, *b.api);
    expect_nothing_exported(a.handle);
    expect_nothing_exported(b.handle);
}

TEST(ModuleIsolation, GloballyLoadedModulesKeepSeparateCoreState) {
    LoadedProbe c = load_probe("probe_c", RTLD_GLOBAL);
    LoadedProbe d = load_probe("probe_d", RTLD_GLOBAL);
    ASSERT_TRUE(c.api && d.api);
    // The control: a template static of default visibility is shared by the
    // two modules once both sit in the global scope...
    EXPECT_EQ(c.api->control_slot(), d.api->control_slot());
    // ...while every piece of the core's state stays apart.
    expect_separate_state(*c.api, *d.api);
    expect_nothing_exported(c.handle);
    expect_nothing_exported(d.handle);
    expect_nothing_exported(RTLD_DEFAULT);
}

}  // namespace
