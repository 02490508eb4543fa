#pragma once
// Shared fixture of the asset model tests: memory globals with the tracking
// allocator, a registered thread, the string cache, and a logger that keeps
// every line so that tests can check what was reported.

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string.h"
#include "core/string_cache.h"

#include <cstdio>
#include <string>
#include <vector>

class CapturingLogger final : public Logger {
public:
    CapturingLogger() { set_level_mask(0xFF); }
    void log_v(LogLevel level, const char* tag, const char* format, va_list args) override {
        char text[2048];
        vsnprintf(text, sizeof(text), format, args);
        lines.push_back(std::string("[") + log_level_name(level) + "][" + tag + "] " + text);
    }
    std::vector<std::string> lines;
};

class AssetModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_globals::override_logger(&mLog);
        memory_globals::init(SystemAllocatorType::Track);
        memory_globals::register_thread();
        Singleton<StringCache>::create(memory_globals::default_allocator());
    }
    void TearDown() override {
        Singleton<StringCache>::destroy();
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::has_no_leaks());
        memory_globals::shutdown();
        log_globals::reset_logger();
    }

    Allocator& heap() { return *memory_globals::default_allocator(); }
    StringCacheId id(const char* text) { return string_cache_add(text, 0, 0, false); }
    std::vector<std::string>& log_lines() { return mLog.lines; }
    void clear_log() { mLog.lines.clear(); }
    // The captured lines joined by newlines, for readable failure messages.
    std::string log_text() const {
        std::string all;
        for (const std::string& line : mLog.lines) all += line + "\n";
        return all;
    }

private:
    CapturingLogger mLog;
};

inline std::string to_std(const String& s) { return std::string(s.c_str(), s.length()); }
