#include "core/log.h"

#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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

// Writes the bytes to the file descriptor in one write(2) where the system
// takes them so, going on after a partial write or an interruption, and
// waiting for room on a non-blocking descriptor. An error (a closed pipe, a
// full disk) drops the rest: a log line has nowhere else to go.
void write_whole(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= size_t(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) < 0 && errno != EINTR) return;
        } else {
            return;
        }
    }
}

// Writes out what C code left in stdout's buffer, then the line. The stream is
// flushed only when it holds something: a flush takes the stream's locks (and
// those of a sanitizer's interceptors), which a thread of the parent that
// writes a line may hold as fork() copies it.
void write_line(const char* data, size_t size) {
    if (__fpending(stdout) != 0) std::fflush(stdout);
    write_whole(fileno(stdout), data, size);
}

}  // namespace

// A line held back, with its text right behind it.
struct ConsoleHeldLine {
    ConsoleHeldLine* next;
    size_t size;
    char* text() { return reinterpret_cast<char*>(this + 1); }
};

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
    static void prepare() { gConsole.logger.mHeldMutex.lock(); }
    static void parent() { gConsole.logger.mHeldMutex.unlock(); }
    static void child() {
        ConsoleLogger& console = gConsole.logger;
        for (ConsoleHeldLine* held = console.mHeldFirst; held;) {
            ConsoleHeldLine* next = held->next;
            std::free(held);
            held = next;
        }
        console.mHeldFirst = console.mHeldLast = nullptr;
        console.mHeldCount.store(0, std::memory_order_relaxed);
        new (&console.mMutex) std::mutex();
        new (&gLogMutex) std::mutex();
        console.mHeldMutex.unlock();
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
    bool (*holds)() = gHoldCheck.load(std::memory_order_acquire);
    // Held back where the thread must not wait; written at once where the line
    // cannot be kept.
    if (!holds || !holds() || !hold_back(line.data(), line.size())) {
        std::lock_guard<std::mutex> turn(mMutex);
        // The lines held back before this one go first.
        write_held_in_turn();
        write_line(line.data(), line.size());
    }
    errno = savedErrno;
}

bool ConsoleLogger::hold_back(const char* data, size_t size) {
    auto* held = static_cast<ConsoleHeldLine*>(std::malloc(sizeof(ConsoleHeldLine) + size));
    if (!held) return false;
    held->next = nullptr;
    held->size = size;
    std::memcpy(held->text(), data, size);
    std::lock_guard<std::mutex> lock(mHeldMutex);
    (mHeldLast ? mHeldLast->next : mHeldFirst) = held;
    mHeldLast = held;
    mHeldCount.fetch_add(1, std::memory_order_release);
    return true;
}

void ConsoleLogger::write_held_in_turn() {
    while (has_held_lines()) {
        ConsoleHeldLine* held;
        {
            std::lock_guard<std::mutex> lock(mHeldMutex);
            held = mHeldFirst;
            if (!held) return;
            mHeldFirst = held->next;
            if (!mHeldFirst) mHeldLast = nullptr;
        }
        write_line(held->text(), held->size);
        std::free(held);
        mHeldCount.fetch_sub(1, std::memory_order_release);
    }
}

void ConsoleLogger::write_held_lines() {
    if (!has_held_lines()) return;
    const int savedErrno = errno;
    {
        std::lock_guard<std::mutex> turn(mMutex);
        write_held_in_turn();
    }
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

}  // namespace log_globals

void report_assertion(const char* message) {
    log_globals::get_logger()->log(LogLevel::Error, KIV_ASSERT_TAG, "%s", message ? message : "");
}

void report_assertion_failed(const char* expression) {
    log_globals::get_logger()->log(LogLevel::Error, KIV_ASSERT_TAG, "Assertion failed: %s", expression ? expression : "");
}
