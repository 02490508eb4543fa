#pragma once
// A logger for tests: keeps every line it is given, formatted as the console
// logger would print it ("[LEVEL][tag] message"), and installs itself for the
// life of the object.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

class CaptureLogger : public Logger {
public:
    CaptureLogger() {
        set_level_mask(0xFF);
        log_globals::override_logger(this);
    }
    ~CaptureLogger() override { log_globals::reset_logger(); }

    void log_v(LogLevel level, const char* tag, const char* format, va_list args) override {
        if ((u8(level) & level_mask()) == 0) return;
        char text[2048];
        std::vsnprintf(text, sizeof(text), format, args);
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(std::string("[") + log_level_name(level) + "][" + tag + "] " + text);
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines.size();
    }
    bool contains(const std::string& line) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& l : mLines)
            if (l == line) return true;
        return false;
    }
    // Number of lines equal to the assertion line with this message.
    size_t count_assert(const std::string& message) {
        std::lock_guard<std::mutex> lock(mMutex);
        size_t n = 0;
        for (const auto& l : mLines)
            if (l == "[ERROR][KIV][ASSERT_FAILURE] " + message) ++n;
        return n;
    }
    bool has_assert(const std::string& message) { return count_assert(message) > 0; }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.clear();
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
};
