#include "core/log.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "console_output.h"

namespace {

// Keeps the console logger alive until the module is unmapped: it is never
// destroyed, so a line logged from another static destructor at exit still
// reaches a live object.
union ConsoleLoggerStorage {
    ConsoleLogger logger;
    constexpr ConsoleLoggerStorage() : logger() {}
    ~ConsoleLoggerStorage() {}
};

// All are constant-initialised: the current logger points at the console
// logger from the moment the module is loaded, with no run-time step, and no
// thread's lines are held back until the host says which.
constinit ConsoleLoggerStorage gConsole;
constinit std::atomic<Logger*> gLogger{&gConsole.logger};
constinit std::mutex gLogMutex;
constinit std::atomic<bool (*)()> gHoldCheck{nullptr};

// Writes "[name][tag] text" into out, as much as fits in capacity bytes with
// the terminating NUL (capacity >= 1), and returns the length of the whole line.
size_t format_line(char* out, size_t capacity, const char* name, const char* tag, const char* format,
                   va_list args) {
    int prefix = std::snprintf(out, capacity, "[%s][%s] ", name, tag);
    if (prefix < 0) prefix = 0;
    const size_t used = std::min(size_t(prefix), capacity - 1);
    int body = format ? std::vsnprintf(out + used, capacity - used, format, args) : 0;
    if (body < 0) body = 0;
    return size_t(prefix) + size_t(body);
}

// One console line, "[LEVEL][tag] text\n", formatted whole before it is written:
// in the buffer inside the object when it fits, else on the heap. Should the
// heap have no room, the line is cut to the inner buffer, still ending in a
// newline.
class ConsoleLine {
public:
    ConsoleLine(LogLevel level, const char* tag, const char* format, va_list args) {
        const char* name = log_level_name(level);
        if (!tag) tag = "";
        va_list copy;
        va_copy(copy, args);
        // One byte of the inner buffer stays free for the newline.
        const size_t length = format_line(mInner, sizeof(mInner) - 1, name, tag, format, copy);
        va_end(copy);
        mData = mInner;
        if (length <= sizeof(mInner) - 2) {
            mSize = length;
        } else if ((mHeap = static_cast<char*>(std::malloc(length + 2)))) {
            format_line(mHeap, length + 1, name, tag, format, args);
            mData = mHeap;
            mSize = length;
        } else {
            mSize = sizeof(mInner) - 2;
        }
        mData[mSize++] = '\n';
    }
    ~ConsoleLine() { std::free(mHeap); }
    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    const char* data() const { return mData; }
    size_t size() const { return mSize; }

private:
    char mInner[1024];
    char* mHeap = nullptr;
    char* mData = nullptr;
    size_t mSize = 0;
};

}  // namespace

// fork() copies only the thread that calls it: a lock another thread holds at
// that moment would stay locked in the child for good. fork() must not wait
// for the turn to write, though: its holder may wait on a full pipe whose
// reader waits for the forking thread (an interpreter's lock, kept across
// fork()). So the child makes the turn and the log mutex anew (the state they
// guard is whole: the log mutex's is atomic, the turn's is the file). Only the
// held lines' list, whose mutex is never held across a wait, is kept still
// around fork(); in the child it is emptied, as its lines are the parent's to
// write.
struct LogForkHandlers {
    static void prepare() { gConsole.logger.mHeld.lock_for_fork(); }
    static void parent() { gConsole.logger.mHeld.unlock_in_parent(); }
    static void child() {
        ConsoleLogger& console = gConsole.logger;
        new (&console.mMutex) std::mutex();
        new (&gLogMutex) std::mutex();
        close_stdout_spare(console.mSpare);
        console.mHeld.clear_in_child();
    }
};

namespace {
// Registered as the module is loaded, before it can log from another thread.
[[maybe_unused]] const bool gForkHandlers =
    pthread_atfork(&LogForkHandlers::prepare, &LogForkHandlers::parent, &LogForkHandlers::child) == 0;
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
    // The caller may read errno after the line, as it stood before it.
    const int savedErrno = errno;
    const ConsoleLine line(level, tag, format, args);
    bool (*mustNotWait)() = gHoldCheck.load(std::memory_order_acquire);
    if (!mustNotWait || !mustNotWait()) {
        mMutex.lock();
        write_after_held_lines(line.data(), line.size());
        release_turn();
    } else if (mMutex.try_lock()) {
        {
            StdoutWithoutWaiting out(mSpare);
            const size_t written = write_held_without_waiting(out) ? out.write(line.data(), line.size()) : 0;
            if (written < line.size()) keep_rest_in_turn(line.data(), line.size(), written);
        }
        release_turn();
    } else {
        // Another thread has the turn, and may wait for room meanwhile: the
        // line is held, and written by that thread as it lets the turn go, or
        // by this one should the turn be free by now.
        mHeld.push_back(line.data(), line.size());
        write_held_if_the_turn_is_free();
    }
    errno = savedErrno;
}

void ConsoleLogger::keep_rest_in_turn(const char* data, size_t size, size_t written) {
    // A line not begun goes behind the lines held meanwhile (and is counted
    // past the bound); the rest of one begun goes ahead of them, and is written
    // as it comes should there be no memory to keep it.
    if (written == 0)
        mHeld.push_back(data, size);
    else if (!mHeld.push_front(data + written, size - written))
        write_after_held_lines(data + written, size - written);
}

void ConsoleLogger::write_after_held_lines(const char* data, size_t size) {
    const char* held;
    size_t heldSize;
    while (mHeld.head(held, heldSize)) {
        write_stdout(held, heldSize);
        mHeld.advance(heldSize);
    }
    write_stdout(data, size);
}

bool ConsoleLogger::write_held_without_waiting(StdoutWithoutWaiting& out) {
    const char* data;
    size_t size;
    while (mHeld.head(data, size)) {
        const size_t written = out.write(data, size);
        mHeld.advance(written);
        if (written < size) return false;
    }
    return true;
}

void ConsoleLogger::release_turn() {
    mMutex.unlock();
    write_held_if_the_turn_is_free();
}

void ConsoleLogger::write_held_if_the_turn_is_free() {
    for (;;) {
        // A thread that must not wait holds its line where it finds the turn
        // taken, then looks again; the holder looks for held lines after it
        // lets the turn go: one of the two sees the other.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (mHeld.empty() || !mMutex.try_lock()) return;
        bool allOut;
        {
            StdoutWithoutWaiting out(mSpare);
            allOut = write_held_without_waiting(out);
        }
        mMutex.unlock();
        if (!allOut) return;
    }
}

void ConsoleLogger::close_spare() {
    if (mSpare.fd.load() < 0 || !mMutex.try_lock()) return;
    close_stdout_spare(mSpare);
    release_turn();
}

void ConsoleLogger::write_held_lines() {
    if (!has_held_lines()) return;
    const int savedErrno = errno;
    mMutex.lock();
    write_after_held_lines(nullptr, 0);
    release_turn();
    errno = savedErrno;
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

void set_console_hold_check(bool (*check)()) { gHoldCheck.store(check, std::memory_order_release); }

bool console_lines_held() { return gConsole.logger.has_held_lines(); }

void write_held_console_lines() { gConsole.logger.write_held_lines(); }

void close_console_spare() { gConsole.logger.close_spare(); }

}  // namespace log_globals

void report_assertion(const char* message) {
    log_globals::get_logger()->log(LogLevel::Error, KIV_ASSERT_TAG, "%s", message ? message : "");
}

void report_assertion_failed(const char* expression) {
    log_globals::get_logger()->log(LogLevel::Error, KIV_ASSERT_TAG, "Assertion failed: %s", expression ? expression : "");
}
