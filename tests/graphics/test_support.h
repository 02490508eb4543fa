#pragma once
// Shared pieces of the graphics tests: a logger that keeps every line, and a
// fixture that owns a Vulkan device on the validation layer.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "graphics/graphics_api.h"

struct LoggedLine {
    LogLevel level;
    std::string tag;
    std::string text;
};

// Keeps every line it receives (all levels) while installed.
class CapturingLogger final : public Logger {
public:
    CapturingLogger() { set_level_mask(0xFF); }
    void log_v(LogLevel level, const char* tag, const char* format, va_list args) override;

    std::vector<LoggedLine> lines();
    // Lines whose tag and text match exactly.
    u32 count(const char* tag, const char* text);
    // Lines of one level and tag.
    std::vector<LoggedLine> lines_with(LogLevel level, const char* tag);
    void clear();
    // Drops the lines of a tag whose text contains `part`; returns how many.
    u32 remove(const char* tag, const char* part);

private:
    std::mutex mMutex;
    std::vector<LoggedLine> mLines;
};

// Installs a CapturingLogger for the scope.
class ScopedLogCapture {
public:
    ScopedLogCapture() { log_globals::override_logger(&mLogger); }
    ~ScopedLogCapture() { log_globals::reset_logger(); }
    CapturingLogger& logger() { return mLogger; }

private:
    CapturingLogger mLogger;
};

constexpr const char* kAssertTag = "KIV][ASSERT_FAILURE";

// Fails the running test on every error the validation layer reported to the
// logger (a hazard among them, where the synchronisation checks are on).
void expect_no_validation_errors(CapturingLogger& logger);

// Selects the Vulkan backend and creates the best device with the validation
// layer; fails the test on any validation error and on memory the device leaves
// behind.
class VulkanDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Errors reported by the validation layer so far.
    std::vector<LoggedLine> validation_errors();

    ScopedLogCapture mCapture;
    Device* mDevice = nullptr;
    u64 mBytesBefore = 0;
};
