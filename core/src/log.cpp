#include "core/log.h"

#include <cstdio>

namespace {

// Keeps the console logger alive until the module is unmapped: it is never
// destroyed, so a line logged from another static destructor at exit still
// reaches a live object.
union ConsoleLoggerStorage {
    ConsoleLogger logger;
    constexpr ConsoleLoggerStorage() : logger() {}
    ~ConsoleLoggerStorage() {}
};

// All three are constant-initialised: the current logger points at the console
// logger from the moment the module is loaded, with no run-time step.
constinit ConsoleLoggerStorage gConsole;
constinit std::atomic<Logger*> gLogger{&gConsole.logger};
constinit std::mutex gLogMutex;
constinit std::atomic<void (*)() noexcept> gConsoleLineHook{nullptr};
// Set while this thread runs the hook, so that a line the hook logs does not
// call it again.
thread_local bool tInConsoleLineHook = false;

void run_console_line_hook() {
    void (*hook)() noexcept = gConsoleLineHook.load(std::memory_order_acquire);
    if (!hook || tInConsoleLineHook) return;
    tInConsoleLineHook = true;
    hook();
    tInConsoleLineHook = false;
}

}  // namespace

const char* log_level_name(LogLevel level) {
    switch (u8(level)) {
    case u8(LogLevel::Verbose): return "VERBOSE";
    case u8(LogLevel::Info): return "INFO";
    case u8(LogLevel::Warning): return "WARNING";
    case u8(LogLevel::Error): return "ERROR";
    default: return "UNKNOWN";
    }
}

void Logger::log(LogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_v(level, tag, format, args);
    va_end(args);
}

void ConsoleLogger::log_v(LogLevel level, const char* tag, const char* format, va_list args) {
    if ((u8(level) & level_mask()) == 0) return;
    run_console_line_hook();
    std::lock_guard<std::mutex> lock(mMutex);
    std::fprintf(stdout, "[%s][%s] ", log_level_name(level), tag ? tag : "");
    if (format) std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace log_globals {

Logger* get_logger() { return gLogger.load(std::memory_order_acquire); }

void override_logger(Logger* logger) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (!logger) {
        get_logger()->log(LogLevel::Error, KIV_ASSERT_TAG, "log_globals::override_logger cannot take a null logger.");
        return;
    }
    gLogger.store(logger, std::memory_order_release);
}

void reset_logger() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogger.store(&gConsole.logger, std::memory_order_release);
}

u8 get_level_mask() { return get_logger()->level_mask(); }

void set_level_mask(u8 mask) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    get_logger()->set_level_mask(mask);
}

void set_console_line_hook(void (*hook)() noexcept) { gConsoleLineHook.store(hook, std::memory_order_release); }

}  // namespace log_globals

void report_assertion(const char* message) {
    log_globals::get_logger()->log(LogLevel::Error, KIV_ASSERT_TAG, "%s", message ? message : "");
}

void report_assertion_failed(const char* expression) {
    log_globals::get_logger()->log(LogLevel::Error, KIV_ASSERT_TAG, "Assertion failed: %s", expression ? expression : "");
}
