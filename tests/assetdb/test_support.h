#pragma once
// Shared fixture of the asset database tests: memory globals with the tracking
// allocator, a registered thread, the string cache, the database singleton, and
// a logger that keeps every line ("[LEVEL][tag] text") while it honours its mask.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "assetdb/asset_db.h"
#include "core/linear_allocator.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"

class CapturingLogger final : public Logger {
public:
    CapturingLogger() { set_level_mask(0xFF); }
    void log_v(LogLevel level, const char* tag, const char* format, va_list args) override {
        if ((u8(level) & level_mask()) == 0) return;
        char text[4096];
        std::vsnprintf(text, sizeof(text), format, args);
        lines.push_back(std::string("[") + log_level_name(level) + "][" + tag + "] " + text);
    }
    std::vector<std::string> lines;
};

class AssetDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_globals::override_logger(&mLog);
        memory_globals::init(SystemAllocatorType::Track);
        memory_globals::register_thread();
        Singleton<StringCache>::create(memory_globals::default_allocator());
        ASSERT_TRUE(create_asset_db(heap()));
    }
    void TearDown() override {
        if (Singleton<AssetDB>::exists()) destroy_asset_db();
        // Every temporary went back: the thread's scratch memory is rewound.
        EXPECT_EQ(memory_globals::thread_linear_allocator()->offset(), 0u);
        EXPECT_FALSE(memory_globals::thread_linear_allocator()->locked());
        Singleton<StringCache>::destroy();
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::has_no_leaks());
        memory_globals::shutdown();
        log_globals::reset_logger();
        if (!mTempDir.empty()) std::filesystem::remove_all(mTempDir);
    }

    Allocator& heap() { return *memory_globals::default_allocator(); }
    AssetDB& db() { return *AssetDB::instance(); }
    CapturingLogger& logger() { return mLog; }
    std::vector<std::string>& log_lines() { return mLog.lines; }
    void clear_log() { mLog.lines.clear(); }
    std::string log_text() const {
        std::string all;
        for (const std::string& line : mLog.lines) all += line + "\n";
        return all;
    }
    size_t count_lines(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : mLog.lines) n += l == line;
        return n;
    }

    // A fresh directory for the test's files, removed afterwards.
    const std::string& temp_dir() {
        if (mTempDir.empty()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                        (std::string("kiv_assetdb_") + info->test_suite_name() + "_" + info->name() + "_" +
                                         std::to_string(getpid()));
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            mTempDir = dir.string();
        }
        return mTempDir;
    }
    // Writes a file below the temp directory (directories created); its full path.
    std::string write_temp_file(const std::string& relative, const std::string& content) {
        const std::filesystem::path path = std::filesystem::path(temp_dir()) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

private:
    CapturingLogger mLog;
    std::string mTempDir;
};
