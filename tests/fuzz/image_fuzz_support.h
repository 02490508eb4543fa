#pragma once
// Set-up shared by the image fuzz targets: a logger that drops ordinary lines
// but stops the run on any assertion line other than the DDS reader's two
// reports about the file (which bad files raise by design).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"

class ImageFuzzLogger final : public Logger {
public:
    ImageFuzzLogger() { set_level_mask(0xFF); }
    void log_v(LogLevel, const char* tag, const char* format, va_list args) override {
        if (std::strcmp(tag, KIV_ASSERT_TAG) != 0) return;
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        if (std::strncmp(text, "DDS Loader: ", 12) != 0) __builtin_trap();
    }
};
