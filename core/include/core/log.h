#pragma once
// Logging and assertion reporting.
//
// One process-wide logger per module. Components fetch it with
// log_globals::get_logger() and call log(level, tag, format, ...); the tag names
// the component and the text starts with the component's name and a colon.
// An assertion is a log line at level Error under the tag "KIV][ASSERT_FAILURE";
// execution always continues after it.
#include <atomic>
#include <cstdarg>
#include <mutex>

#include "core/console_held_lines.h"
#include "core/types.h"

enum class LogLevel : u8 {
    Verbose = 1,
    Info = 2,
    Warning = 4,
    Error = 8,
};

constexpr LogLevel operator|(LogLevel a, LogLevel b) { return LogLevel(u8(u8(a) | u8(b))); }
constexpr LogLevel operator&(LogLevel a, LogLevel b) { return LogLevel(u8(u8(a) & u8(b))); }

// "VERBOSE", "INFO", "WARNING", "ERROR"; "UNKNOWN" for any other value.
const char* log_level_name(LogLevel level);

// The tag of every assertion line; with the console logger's "[%s][%s] " prefix
// the line shows three bracketed fields: [ERROR][KIV][ASSERT_FAILURE].
#define KIV_ASSERT_TAG "KIV][ASSERT_FAILURE"

class Logger {
public:
    constexpr Logger() = default;
    virtual ~Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Emits one line when level and the mask share a bit (implementations decide
    // how). The format's arguments arrive as a va_list.
    virtual void log_v(LogLevel level, const char* tag, const char* format, va_list args) = 0;

    // printf-style front of log_v.
    void log(LogLevel level, const char* tag, const char* format, ...) __attribute__((format(printf, 4, 5)));

    u8 level_mask() const { return mLevelMask.load(std::memory_order_relaxed); }
    void set_level_mask(u8 mask) { mLevelMask.store(mask, std::memory_order_relaxed); }

    // True when a message at this level would pass the mask.
    bool accepts(LogLevel level) const { return (u8(level) & level_mask()) != 0; }

private:
    std::atomic<u8> mLevelMask{u8(LogLevel::Warning) | u8(LogLevel::Error)};
};

class StdoutWithoutWaiting;

// A second descriptor of standard output that writes without waiting, where
// descriptor 1 is a terminal, with the file it is open on: kept while
// descriptor 1 is that file, to spare a line the cost of opening it.
struct StdoutSpare {
    std::atomic<int> fd{-1};
    u32 deviceMajor = 0;
    u32 deviceMinor = 0;
    u64 inode = 0;
};

// Prints "[LEVEL][tag] message\n" on standard output. The line is formatted
// whole and goes to the file descriptor in one write, after what C code left in
// stdout's buffer: each line reaches the file at once and in one piece, also
// beside other writers of the same file (another module's logger, the host's
// own output). It calls nothing outside the engine; a host that buffers its
// own output (an interpreter's print) writes it out before it calls the engine.
//
// A host may name threads that must not wait on standard output (see
// log_globals::set_console_hold_check): a thread that holds a lock which the
// reader of a pipe may need before it can empty it. Their lines are written at
// once where standard output takes them without waiting: always a file (a
// regular file, /dev/null); a pipe, a terminal or a socket while it has room
// (see StdoutWithoutWaiting in core/src/console_output.h). Only a line that
// would wait is held back, in the order of all lines, and written by the next
// thread that has the turn to write, as far as the file then takes it without
// waiting, or by a thread that may wait (the next one that writes a line of its
// own, or log_globals::write_held_console_lines). What is held is bounded
// (kConsoleHeldBytes, core/console_held_lines.h): past it lines are counted,
// not kept, and one line in their place says how many were left out. Such a
// thread never waits: not for room, not for the turn to write, which another
// thread may hold while it waits for room.
//
// One write a line: a pipe takes a line of at most PIPE_BUF (4096) bytes whole
// or not at all; a longer line that a thread which must not wait writes to a
// pipe (or any line it writes to a terminal or a stream socket) may go out in
// parts, as far as the file takes it, the rest before any other line.
//
// The turn to write is a mutex held across the write, which may wait for a
// reader; the held lines have a mutex of their own, held only for a moment. A
// child of fork() may log at once: fork() waits for none of the threads that
// write, the child makes the turn (and the log mutex) anew, since a thread that
// held it is not there, leaves the parent's held lines to the parent and
// closes its copy of the spare descriptor.
class ConsoleLogger final : public Logger {
public:
    constexpr ConsoleLogger() = default;
    void log_v(LogLevel level, const char* tag, const char* format, va_list args) override;

    // Whether lines are held back and not yet written whole; one load.
    bool has_held_lines() const { return !mHeld.empty(); }
    // Writes the held lines in their order; it may wait for standard output.
    void write_held_lines();
    // The bytes of held lines kept at most (kConsoleHeldBytes); for tests.
    void set_held_bytes_bound(size_t bytes) { mHeld.set_bound(bytes); }
    // Closes the spare descriptor of standard output, unless another thread
    // has the turn to write just now.
    void close_spare();

private:
    friend struct LogForkHandlers;
    // With the turn held: writes out the held lines, then the bytes given,
    // waiting for room.
    void write_after_held_lines(const char* data, size_t size);
    // With the turn held: writes out what standard output takes of the held
    // lines without waiting; whether all went out.
    bool write_held_without_waiting(StdoutWithoutWaiting& out);
    // With the turn held: keeps what standard output did not take of a line
    // (the rest of it, or all of it).
    void keep_rest_in_turn(const char* data, size_t size, size_t written);
    // Lets the turn go, and then writes what was held meanwhile.
    void release_turn();
    // Takes the turn where it is free and lines are held, and writes out what
    // standard output takes of them without waiting.
    void write_held_if_the_turn_is_free();

    std::mutex mMutex;
    ConsoleHeldLines mHeld;
    StdoutSpare mSpare;
};

namespace log_globals {

// The current logger: a single unlocked load.
Logger* get_logger();
// Installs a logger owned by the caller; it must stay alive while installed.
// A null logger is refused with an assertion line.
void override_logger(Logger* logger);
// Makes the module's console logger current again.
void reset_logger();
u8 get_level_mask();
void set_level_mask(u8 mask);

// Names the threads that must not wait on standard output: check answers, on
// the calling thread, whether it must not wait now. Their console lines go out
// as far as standard output takes them at once and are held back beyond.
// Null (the default) names none. Set it before any thread logs.
void set_console_hold_check(bool (*check)());
// Whether the module's console logger holds lines back; one load.
bool console_lines_held();
// Writes the console logger's held lines; it may wait for standard output.
void write_held_console_lines();
// Closes the descriptor through which the console logger writes to a
// terminal without waiting; it never waits. A host calls it where a thread
// that must not wait is done logging for a while (at the end of a call), so
// that the descriptor does not keep the terminal open once standard output is
// another file.
void close_console_spare();

}  // namespace log_globals

// Assertion lines. report_assertion logs the message text as it stands;
// report_assertion_failed logs "Assertion failed: <expression>".
void report_assertion(const char* message);
void report_assertion_failed(const char* expression);

inline bool kiv_assert_check(bool ok, const char* expression) {
    if (KIV_UNLIKELY(!ok)) report_assertion_failed(expression);
    return ok;
}
inline bool kiv_assert_check_msg(bool ok, const char* message) {
    if (KIV_UNLIKELY(!ok)) report_assertion(message);
    return ok;
}

// Checks a condition, logs "Assertion failed: <cond>" when it is false and
// yields the condition, so a site may go on or bail out:
//   if (!KIV_ASSERT(i < mSize)) return fallback;
#define KIV_ASSERT(cond) kiv_assert_check(static_cast<bool>(cond), #cond)
// Same, with a component's own message ("Singleton not initialized.").
#define KIV_ASSERT_MSG(cond, message) kiv_assert_check_msg(static_cast<bool>(cond), message)

// Shorthand for a log line through the current logger.
#define KIV_LOG(level, tag, ...) log_globals::get_logger()->log((level), (tag), __VA_ARGS__)
#define KIV_LOG_ERROR(tag, ...) KIV_LOG(LogLevel::Error, tag, __VA_ARGS__)
#define KIV_LOG_WARNING(tag, ...) KIV_LOG(LogLevel::Warning, tag, __VA_ARGS__)
#define KIV_LOG_INFO(tag, ...) KIV_LOG(LogLevel::Info, tag, __VA_ARGS__)
#define KIV_LOG_VERBOSE(tag, ...) KIV_LOG(LogLevel::Verbose, tag, __VA_ARGS__)
