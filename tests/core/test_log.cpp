#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "log_capture.h"

namespace {

std::string console_output_of(void (*emit)()) {
    testing::internal::CaptureStdout();
    emit();
    return testing::internal::GetCapturedStdout();
}

std::chrono::steady_clock::time_point a_minute_from_now() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(60);
}

// Waits until the condition holds or a minute has passed (a thread that never
// gets there is stuck); whether it holds.
template <class Condition>
bool within_a_minute(Condition holds) {
    const auto deadline = a_minute_from_now();
    while (!holds() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return holds();
}

// How a child of fork() has ended by the deadline: exited with status 0,
// ended otherwise, or still there (stuck), when it is killed.
enum class ChildEnd { Exited, Failed, Hung };
ChildEnd child_end(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return ChildEnd::Hung;
    }
    return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::Exited : ChildEnd::Failed;
}

// Fills the pipe behind fd, so that the next write to it waits for a reader.
void fill_pipe(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {}
    fcntl(fd, F_SETFL, flags);
}

// Whether the thread waits in a write to a full pipe ("pipe_write", or
// "anon_pipe_write" on newer kernels).
bool waits_in_a_pipe_write(pid_t tid) {
    std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("pipe_write") != std::string::npos;
}

thread_local bool tMustNotWait = false;
bool must_not_wait() { return tMustNotWait; }

TEST(Log, LevelNames) {
    EXPECT_STREQ(log_level_name(LogLevel::Verbose), "VERBOSE");
    EXPECT_STREQ(log_level_name(LogLevel::Info), "INFO");
    EXPECT_STREQ(log_level_name(LogLevel::Warning), "WARNING");
    EXPECT_STREQ(log_level_name(LogLevel::Error), "ERROR");
    EXPECT_STREQ(log_level_name(LogLevel(0)), "UNKNOWN");
    EXPECT_STREQ(log_level_name(LogLevel(12)), "UNKNOWN");
    EXPECT_EQ(u8(LogLevel::Warning | LogLevel::Error), 12);
    EXPECT_EQ(u8(LogLevel(12) & LogLevel::Error), 8);
}

TEST(Log, ConsoleDefaultMaskPrintsWarningsAndErrorsOnly) {
    EXPECT_EQ(log_globals::get_level_mask(), 12);
    const std::string out = console_output_of([] {
        Logger* l = log_globals::get_logger();
        l->log(LogLevel::Verbose, "Test", "verbose %d", 1);
        l->log(LogLevel::Info, "Test", "info %d", 2);
        l->log(LogLevel::Warning, "Test", "Test: warning %d", 3);
        l->log(LogLevel::Error, "Test", "Test: error %s", "x");
        l->log(LogLevel(12), "Test", "two bits");
        l->log(LogLevel(0), "Test", "never");
    });
    EXPECT_EQ(out, "[WARNING][Test] Test: warning 3\n[ERROR][Test] Test: error x\n[UNKNOWN][Test] two bits\n");
}

TEST(Log, AssertionLineIsExactAndExecutionContinues) {
    u32 i = 3, mSize = 2;
    bool continued = false;
    testing::internal::CaptureStdout();
    const bool ok = KIV_ASSERT(i < mSize);
    continued = true;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(continued);
    EXPECT_EQ(out, "[ERROR][KIV][ASSERT_FAILURE] Assertion failed: i < mSize\n");

    testing::internal::CaptureStdout();
    EXPECT_TRUE(KIV_ASSERT(mSize < i));
    report_assertion("Singleton not initialized.");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR][KIV][ASSERT_FAILURE] Singleton not initialized.\n");
}

TEST(Log, WideningTheMaskShowsInfoUntilRestored) {
    const u8 saved = log_globals::get_level_mask();
    log_globals::set_level_mask(saved | u8(LogLevel::Info));
    std::string out = console_output_of([] { log_globals::get_logger()->log(LogLevel::Info, "ASSETDB", "report"); });
    EXPECT_EQ(out, "[INFO][ASSETDB] report\n");
    log_globals::set_level_mask(saved);
    out = console_output_of([] { log_globals::get_logger()->log(LogLevel::Info, "ASSETDB", "report"); });
    EXPECT_EQ(out, "");
}

TEST(Log, OverrideAndResetLogger) {
    Logger* console = log_globals::get_logger();
    {
        CaptureLogger capture;
        EXPECT_EQ(log_globals::get_logger(), &capture);
        const std::string out = console_output_of([] {
            KIV_LOG_ERROR("RenderingServer", "RenderingServer: failed %d.", 7);
            KIV_LOG_VERBOSE("RenderingServer", "chatty");
        });
        EXPECT_EQ(out, "");
        ASSERT_EQ(capture.count(), 2u);
        EXPECT_EQ(capture.lines()[0], "[ERROR][RenderingServer] RenderingServer: failed 7.");
        EXPECT_EQ(capture.lines()[1], "[VERBOSE][RenderingServer] chatty");

        // A null logger is refused with an assertion line through the current one.
        log_globals::override_logger(nullptr);
        EXPECT_EQ(log_globals::get_logger(), &capture);
        EXPECT_TRUE(capture.has_assert("log_globals::override_logger cannot take a null logger."));
    }
    EXPECT_EQ(log_globals::get_logger(), console);
    const std::string out = console_output_of([] { KIV_LOG_WARNING("Back", "console again"); });
    EXPECT_EQ(out, "[WARNING][Back] console again\n");
}

// A file stands in for standard output: the stream is fully buffered, as it is
// on a pipe, and what reaches the file is read there without flushing the stream.
TEST(Log, EachLineReachesStandardOutputAtOnce) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(dup2(fileno(file), STDOUT_FILENO), STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    std::fputs("printed before ", stdout);
    KIV_LOG_WARNING("Test", "Test: at once");
    char text[128] = {};
    const ssize_t size = pread(fileno(file), text, sizeof(text) - 1, 0);

    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(file);
    std::setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    ASSERT_GE(size, 0);
    EXPECT_EQ(std::string(text, size_t(size)), "printed before [WARNING][Test] Test: at once\n");
}

// A sequenced-packet socket stands in for standard output: every write(2) on it
// arrives as one packet, so each line is read back as the writes that made it.
// A line longer than any buffer of the stream's own, and longer than a pipe
// keeps whole, is one write all the same; what C code left in the stream's
// buffer goes out first, in a write of its own.
TEST(Log, EachLineIsOneWriteAfterWhatTheStreamHeld) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
    const int big = 1 << 20;
    setsockopt(sockets[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(sockets[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(sockets[0], STDOUT_FILENO), STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    const std::string path(20000, 'p');
    std::fputs("printed before", stdout);
    KIV_LOG_WARNING("Test", "Test: short");
    KIV_LOG_ERROR("Test", "Test: no file %s here", path.c_str());
    const std::string prefixOnly(3000, 't');
    KIV_LOG_WARNING(prefixOnly.c_str(), "%s", "");

    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(sockets[0]);
    std::setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    std::vector<std::string> writes;
    std::vector<char> packet(size_t(1) << 16);
    for (ssize_t n; (n = recv(sockets[1], packet.data(), packet.size(), 0)) > 0;)
        writes.emplace_back(packet.data(), size_t(n));
    close(sockets[1]);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0], "printed before");
    EXPECT_EQ(writes[1], "[WARNING][Test] Test: short\n");
    EXPECT_EQ(writes[2], "[ERROR][Test] Test: no file " + path + " here\n");
    EXPECT_EQ(writes[3], "[WARNING][" + prefixOnly + "] \n");
}

// errno after a line is what it was before: a caller may log a failure and then
// read why it failed.
TEST(Log, ALineLeavesErrnoAsItWas) {
    testing::internal::CaptureStdout();
    errno = ENOENT;
    KIV_LOG_WARNING("Test", "Test: %s", "kept");
    const int after = errno;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(after, ENOENT);
}

TEST(Log, LinesFromThreadsNeverInterleave) {
    const std::string out = console_output_of([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i)
                    log_globals::get_logger()->log(LogLevel::Warning, "T", "thread %d line %d %s", t, i, "abcdefghijklmnop");
            });
        for (auto& th : threads) th.join();
    });
    size_t lines = 0, start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(start, end - start);
        EXPECT_EQ(line.rfind("[WARNING][T] thread ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 16), "abcdefghijklmnop") << line;
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, 800u);
}

// fork() while other threads log: each child logs a line of its own at once,
// also where another thread held the console logger's mutex or the log mutex
// at that moment, and the parent's threads go on.
TEST(Log, AChildForkedWhileOtherThreadsLogCanLog) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    ASSERT_EQ(dup2(null, STDOUT_FILENO), STDOUT_FILENO);
    close(null);

    std::atomic<bool> stop{false};
    std::atomic<unsigned> lines{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop) {
            KIV_LOG_WARNING("Test", "Test: a line from the parent's thread");
            ++lines;
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            log_globals::set_level_mask(log_globals::get_level_mask());
            log_globals::reset_logger();
            KIV_LOG_ERROR("Test", "Test: another line from the parent's thread");
            ++lines;
        }
    });

    std::vector<pid_t> children;
    for (int i = 0; i < 100; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            KIV_LOG_WARNING("Test", "Test: the child's line");
            log_globals::reset_logger();
            _exit(0);
        }
        if (pid > 0) children.push_back(pid);
    }
    // A child still there long after the others is stuck on a lock.
    int ended = 0, hung = 0;
    const auto deadline = a_minute_from_now();
    for (const pid_t pid : children) {
        const ChildEnd end = child_end(pid, deadline);
        ended += end == ChildEnd::Exited;
        hung += end == ChildEnd::Hung;
    }
    const unsigned afterForks = lines.load();
    const auto goOnDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines.load() < afterForks + 100 && std::chrono::steady_clock::now() < goOnDeadline)
        std::this_thread::yield();
    const unsigned later = lines.load();
    stop = true;
    for (auto& t : threads) t.join();

    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(children.size(), 100u);
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(ended, 100);
    EXPECT_GE(later, afterForks + 100) << "the parent's threads stopped logging";
}

// A thread that must not wait on standard output (it holds a lock that the
// reader may need) logs at once onto a full one: its lines are held back, and
// go out, each in one write and in the order of all lines, before the next line
// that another thread writes, or when the host writes them. A child of fork()
// leaves them to its parent. Its line logged while the reader empties the
// output goes out at once or is held, as the output has room, and in order
// either way. A sequenced-packet socket stands in for standard output, each
// write a packet.
TEST(Log, LinesOfAThreadThatMustNotWaitAreHeldBackInOrder) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(sockets[0], STDOUT_FILENO), STDOUT_FILENO);
    size_t filled = 0;
    while (send(sockets[0], "f", 1, MSG_DONTWAIT) == 1) ++filled;
    log_globals::set_console_hold_check(&must_not_wait);

    std::atomic<bool> logged{false};
    std::thread holder([&] {
        tMustNotWait = true;
        KIV_LOG_WARNING("Test", "Test: held %d", 1);
        KIV_LOG_ERROR("Test", "Test: held %d", 2);
        logged = true;
    });
    const bool loggedAtOnce = within_a_minute([&] { return logged.load(); });
    const bool heldBeforeTheReader = log_globals::console_lines_held();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        log_globals::write_held_console_lines();
        KIV_LOG_WARNING("Test", "Test: the child's line");
        _exit(log_globals::console_lines_held() ? 1 : 0);
    }

    std::vector<std::string> writes;
    std::thread reader([&] {
        std::vector<char> packet(size_t(1) << 16);
        for (ssize_t n; (n = recv(sockets[1], packet.data(), packet.size(), 0)) > 0;)
            writes.emplace_back(packet.data(), size_t(n));
    });
    holder.join();
    KIV_LOG_WARNING("Test", "Test: written at once");
    const bool heldAfterALineWritten = log_globals::console_lines_held();
    std::thread([] {
        tMustNotWait = true;
        KIV_LOG_WARNING("Test", "Test: held %d", 3);
    }).join();
    log_globals::write_held_console_lines();
    const bool heldAtTheEnd = log_globals::console_lines_held();
    log_globals::set_console_hold_check(nullptr);

    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(sockets[0]);
    reader.join();
    close(sockets[1]);
    EXPECT_TRUE(loggedAtOnce) << "the thread waited on standard output";
    EXPECT_TRUE(heldBeforeTheReader);
    EXPECT_FALSE(heldAfterALineWritten);
    EXPECT_FALSE(heldAtTheEnd);
    EXPECT_TRUE(child > 0 && child_end(child, a_minute_from_now()) == ChildEnd::Exited)
        << "the child had the parent's lines";
    ASSERT_EQ(writes.size(), filled + 4);
    EXPECT_EQ(std::vector<std::string>(writes.begin() + std::ptrdiff_t(filled), writes.end()),
              (std::vector<std::string>{"[WARNING][Test] Test: held 1\n", "[ERROR][Test] Test: held 2\n",
                                        "[WARNING][Test] Test: written at once\n", "[WARNING][Test] Test: held 3\n"}));
}

// fork() while a thread waits on a full standard output in the middle of a
// line, holding the log mutex (a refused override logs under it): fork() does
// not wait for that thread, whose reader may wait for the forking thread, and
// the child logs and takes the log mutex at once.
TEST(Log, ForkWaitsForNoThreadThatWaitsOnStandardOutput) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(pipeFds[1], STDOUT_FILENO), STDOUT_FILENO);
    close(pipeFds[1]);
    fill_pipe(STDOUT_FILENO);

    std::atomic<pid_t> writerId{0};
    std::thread writer([&] {
        writerId = pid_t(gettid());
        log_globals::override_logger(nullptr);
    });
    const bool writerWaits = within_a_minute([&] { return writerId != 0 && waits_in_a_pipe_write(writerId); });

    std::atomic<bool> forked{false};
    pid_t child = -1;
    std::thread forker([&] {
        child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            KIV_LOG_WARNING("Test", "Test: the child's line");
            log_globals::set_level_mask(log_globals::get_level_mask());
            log_globals::reset_logger();
            _exit(0);
        }
        forked = true;
    });
    const bool forkedWhileTheWriterWaits = within_a_minute([&] { return forked.load(); });

    // The pipe is read from now on, and the writer ends.
    std::thread reader([&] {
        char buffer[4096];
        while (read(pipeFds[0], buffer, sizeof(buffer)) > 0) {}
    });
    writer.join();
    forker.join();
    const bool childEnded = child > 0 && child_end(child, a_minute_from_now()) == ChildEnd::Exited;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    reader.join();
    close(pipeFds[0]);
    EXPECT_TRUE(writerWaits) << "the writer never waited on the pipe";
    EXPECT_TRUE(forkedWhileTheWriterWaits) << "fork() waited for the thread that waits on standard output";
    EXPECT_TRUE(childEnded) << "the child could not log";
}

}  // namespace

namespace {

// Standard output goes to fd for the object's life.
class StdoutOnto {
public:
    explicit StdoutOnto(int fd) : mSaved(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        dup2(fd, STDOUT_FILENO);
    }
    ~StdoutOnto() {
        std::fflush(stdout);
        dup2(mSaved, STDOUT_FILENO);
        close(mSaved);
    }
    StdoutOnto(const StdoutOnto&) = delete;
    StdoutOnto& operator=(const StdoutOnto&) = delete;

private:
    int mSaved;
};

// The calling thread must not wait on standard output for the object's life;
// held lines and the console logger's bound are as they were after it. Made
// before standard output is redirected, it writes what is still held (where
// a test fails) to the test's own output.
class MustNotWait {
public:
    MustNotWait() {
        log_globals::set_console_hold_check(&must_not_wait);
        tMustNotWait = true;
    }
    ~MustNotWait() {
        tMustNotWait = false;
        log_globals::write_held_console_lines();
        log_globals::close_console_spare();
        log_globals::set_console_hold_check(nullptr);
        console().set_held_bytes_bound(kConsoleHeldBytes);
    }
    MustNotWait(const MustNotWait&) = delete;
    MustNotWait& operator=(const MustNotWait&) = delete;

    static ConsoleLogger& console() {
        log_globals::reset_logger();
        return *static_cast<ConsoleLogger*>(log_globals::get_logger());
    }
};

// Fills what fd writes into until a write would wait: blocks, then single bytes
// (a socket or a terminal may have room for less than a block). The bytes are
// 'f's, which no log line starts with.
void fill_up(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {}
    while (write(fd, "f", 1) > 0) {}
    fcntl(fd, F_SETFL, flags);
}

// A kind of standard output: the descriptor put on standard output, the one
// its bytes are read from, and whether it can be filled up (a file cannot).
// stop() leaves it with no room for a line, until arrived() next reads it.
struct Output {
    int writing = -1;
    int reading = -1;
    bool fills = true;
    bool terminal = false;
    off_t readOffset = 0;
    ~Output() {
        close(writing);
        if (reading != writing) close(reading);
    }

    // A terminal's output is stopped as by Ctrl+S (filling one would not
    // last: the system moves its bytes along behind the writer's back).
    void stop() {
        if (terminal)
            tcflow(writing, TCOOFF);
        else
            fill_up(writing);
    }

    // What has arrived since the last call, without the filling 'f's.
    std::string arrived() {
        std::string text;
        char buffer[4096];
        if (!fills) {
            for (ssize_t n; (n = pread(reading, buffer, sizeof(buffer), readOffset)) > 0; readOffset += n)
                text.append(buffer, size_t(n));
            return text;
        }
        if (terminal) tcflow(writing, TCOON);
        const int flags = fcntl(reading, F_GETFL);
        fcntl(reading, F_SETFL, flags | O_NONBLOCK);
        for (ssize_t n; (n = read(reading, buffer, sizeof(buffer))) > 0;)
            text.append(buffer, size_t(n));
        fcntl(reading, F_SETFL, flags);
        return text.substr(std::min(text.find_first_not_of('f'), text.size()));
    }
};

// A pipe that keeps one page.
void open_pipe(Output& out) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    out.reading = fds[0];
    out.writing = fds[1];
}

// A terminal: a pseudo-terminal's other side, raw, so that its bytes read back
// as written.
void open_terminal(Output& out) {
    out.reading = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(out.reading, 0);
    ASSERT_EQ(grantpt(out.reading), 0);
    ASSERT_EQ(unlockpt(out.reading), 0);
    out.writing = open(ptsname(out.reading), O_RDWR | O_NOCTTY);
    ASSERT_GE(out.writing, 0);
    termios raw{};
    tcgetattr(out.writing, &raw);
    cfmakeraw(&raw);
    tcsetattr(out.writing, TCSANOW, &raw);
    out.terminal = true;
}

void open_socket(Output& out) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    out.writing = fds[0];
    out.reading = fds[1];
}

void open_file(Output& out) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    out.writing = out.reading = dup(fileno(file));
    std::fclose(file);
    out.fills = false;
}

// A thread that must not wait writes its line at once where standard output
// has room; where the output is full it holds it, and writes it, still ahead
// of its next line, as soon as the output has room at its next line. The file
// descriptor's own flags stay as they were (they are shared with other
// processes).
TEST(Log, AThreadThatMustNotWaitWritesWhereTheOutputHasRoomAndHoldsOnlyTheRest) {
    const std::pair<const char*, void (*)(Output&)> kinds[] = {
        {"pipe", open_pipe}, {"terminal", open_terminal}, {"stream socket", open_socket}, {"file", open_file}};
    for (const auto& [name, open_output] : kinds) {
        SCOPED_TRACE(name);
        Output out;
        open_output(out);
        if (testing::Test::HasFatalFailure()) return;
        const int flags = fcntl(out.writing, F_GETFL);
        std::string atOnce, whileFull, afterRoom;
        bool heldWhileFull = false, heldAtTheEnd = true;
        {
            MustNotWait mustNotWait;
            StdoutOnto onto(out.writing);
            KIV_LOG_WARNING("Test", "Test: at once");
            atOnce = out.arrived();
            if (out.fills) {
                out.stop();
                KIV_LOG_WARNING("Test", "Test: held %d", 1);
                KIV_LOG_ERROR("Test", "Test: held %d", 2);
                heldWhileFull = log_globals::console_lines_held();
                whileFull = out.arrived();
                KIV_LOG_WARNING("Test", "Test: room again");
                afterRoom = out.arrived();
            }
            heldAtTheEnd = log_globals::console_lines_held();
        }
        EXPECT_EQ(atOnce, "[WARNING][Test] Test: at once\n");
        if (out.fills) {
            EXPECT_TRUE(heldWhileFull);
            EXPECT_EQ(whileFull, "");
            EXPECT_EQ(afterRoom, "[WARNING][Test] Test: held 1\n[ERROR][Test] Test: held 2\n"
                                 "[WARNING][Test] Test: room again\n");
        }
        EXPECT_FALSE(heldAtTheEnd);
        EXPECT_EQ(fcntl(out.writing, F_GETFL), flags);
    }
}

// Past the bound, lines are counted, not kept: one line in their place says how
// many were left out, and the lines after it are kept again once it is out.
TEST(Log, LinesPastTheBoundOfHeldLinesAreCountedInOneLine) {
    const std::string line = "[WARNING][Test] Test: line 0\n";
    const size_t keptLines = 3;
    const std::pair<int, const char*> cases[] = {
        {4, "1 line left out"}, {10, "7 lines left out"}};
    for (const auto& [lines, leftOut] : cases) {
        SCOPED_TRACE(lines);
        Output out;
        open_pipe(out);
        if (testing::Test::HasFatalFailure()) return;
        std::string arrived;
        {
            MustNotWait mustNotWait;
            StdoutOnto onto(out.writing);
            MustNotWait::console().set_held_bytes_bound(keptLines * (sizeof(ConsoleHeldLine) + line.size()));
            out.stop();
            for (int i = 0; i < lines; ++i)
                KIV_LOG_WARNING("Test", "Test: line %d", i);
            out.arrived();
            KIV_LOG_WARNING("Test", "Test: room again");
            arrived = out.arrived();
        }
        EXPECT_EQ(arrived, "[WARNING][Test] Test: line 0\n[WARNING][Test] Test: line 1\n"
                           "[WARNING][Test] Test: line 2\n[WARNING][ConsoleLogger] ConsoleLogger: " +
                               std::string(leftOut) + " while standard output had no room.\n"
                               "[WARNING][Test] Test: room again\n");
    }
}

// The line that says how many were left out counts on while the output has no
// room for it: one line for the whole stretch. A pipe of two pages stands in:
// one full, the other with room for exactly the three lines kept.
TEST(Log, TheLineOfLinesLeftOutCountsOnWhileItFindsNoRoom) {
    const std::string line = "[WARNING][Test] Test: line 0\n";
    Output out;
    open_pipe(out);
    fcntl(out.writing, F_SETPIPE_SZ, 8192);
    std::string arrived;
    {
        MustNotWait mustNotWait;
        StdoutOnto onto(out.writing);
        MustNotWait::console().set_held_bytes_bound(3 * (sizeof(ConsoleHeldLine) + line.size()));
        out.stop();
        for (int i = 0; i < 10; ++i)
            KIV_LOG_WARNING("Test", "Test: line %d", i);
        char page[4096];
        ASSERT_EQ(read(out.reading, page, sizeof(page)), ssize_t(sizeof(page)));
        const std::string fill(sizeof(page) - 3 * line.size(), 'f');
        ASSERT_EQ(write(out.writing, fill.data(), fill.size()), ssize_t(fill.size()));
        for (int i = 10; i < 13; ++i)
            KIV_LOG_WARNING("Test", "Test: line %d", i);
        arrived = out.arrived();
        KIV_LOG_WARNING("Test", "Test: room again");
        arrived += out.arrived();
    }
    EXPECT_EQ(arrived, "[WARNING][Test] Test: line 0\n[WARNING][Test] Test: line 1\n[WARNING][Test] Test: line 2\n"
                       "[WARNING][ConsoleLogger] ConsoleLogger: 10 lines left out while standard output had no room.\n"
                       "[WARNING][Test] Test: room again\n");
}

// A line longer than a pipe takes whole goes out in part where the pipe has
// room for part of it; the rest stays ahead of the lines logged meanwhile.
TEST(Log, TheRestOfALinePartlyWrittenGoesOutBeforeTheNextLines) {
    Output out;
    open_pipe(out);
    const std::string path(6000, 'p');
    std::string first, rest;
    bool heldInPart = false;
    {
        MustNotWait mustNotWait;
        StdoutOnto onto(out.writing);
        KIV_LOG_ERROR("Test", "Test: no file %s here", path.c_str());
        heldInPart = log_globals::console_lines_held();
        KIV_LOG_WARNING("Test", "Test: next");
        first = out.arrived();
        KIV_LOG_WARNING("Test", "Test: after");
        rest = out.arrived();
    }
    EXPECT_TRUE(heldInPart);
    EXPECT_EQ(first.size(), 4096u);
    EXPECT_EQ(first + rest, "[ERROR][Test] Test: no file " + path +
                                " here\n[WARNING][Test] Test: next\n[WARNING][Test] Test: after\n");
}

// A thread that must not wait does not wait for the turn to write either, which
// another thread holds while it waits on a full pipe: its line is held, and
// the other thread writes it as it lets the turn go, once the pipe has room.
TEST(Log, AThreadThatMustNotWaitDoesNotWaitForTheTurnOfAThreadWaitingOnTheOutput) {
    Output out;
    open_pipe(out);
    std::string arrived;
    bool loggedAtOnce = false, writerWaited = false, writtenByTheWriter = false;
    {
        StdoutOnto onto(out.writing);
        log_globals::set_console_hold_check(&must_not_wait);
        out.stop();
        std::atomic<pid_t> writerId{0};
        std::thread writer([&] {
            writerId = pid_t(gettid());
            KIV_LOG_WARNING("Test", "Test: waits");
        });
        writerWaited = within_a_minute([&] { return writerId != 0 && waits_in_a_pipe_write(writerId); });
        // Left to end on its own should it wait after all.
        auto logged = std::make_shared<std::atomic<bool>>(false);
        std::thread([logged] {
            tMustNotWait = true;
            KIV_LOG_WARNING("Test", "Test: beside");
            *logged = true;
        }).detach();
        loggedAtOnce = within_a_minute([&] { return logged->load(); });
        arrived = out.arrived();
        writer.join();
        writtenByTheWriter = within_a_minute([] { return !log_globals::console_lines_held(); });
        arrived += out.arrived();
        log_globals::set_console_hold_check(nullptr);
    }
    EXPECT_TRUE(writerWaited) << "the writer never waited on the pipe";
    EXPECT_TRUE(loggedAtOnce) << "the thread that must not wait waited for the turn";
    EXPECT_TRUE(writtenByTheWriter);
    EXPECT_EQ(arrived, "[WARNING][Test] Test: waits\n[WARNING][Test] Test: beside\n");
}

}  // namespace
