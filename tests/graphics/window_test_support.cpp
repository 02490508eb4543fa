// The private X server and the window fixture.
#include "window_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The Xvfb program on the PATH, or "".
std::string find_xvfb() {
    // Each PATH entry is tried in order, with "/usr/bin:/bin" when PATH is unset; empty entries
    // are skipped by the end > start test, so "/a::/b" tries only "/a/Xvfb" and "/b/Xvfb". The
    // loop runs while start <= size so that the last entry, which has no colon after it, is still
    // checked once find returns npos and is clamped to the size.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace

bool XvfbServer::start() {
    const std::string program = find_xvfb();
    if (program.empty()) return false;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    // Only the read end is closed on exec; the write end must survive into Xvfb, which gets its
    // number through -displayfd.
    fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);

    // Everything the child needs is prepared before the fork: between fork and
    // exec it only makes system calls.
    const std::string fd = std::to_string(pipeFds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                          nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        // The server ends with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl ran would never send the signal, so the child compares
        // against the pid recorded before the fork and gives up.
        if (getppid() != parent) _exit(1);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execv(program.c_str(), const_cast<char* const*>(argv));
        // Reached only when execv fails.
        _exit(127);
    }
    // The parent drops its copy of the write end so that read sees end of file once the server
    // exits or closes it, rather than waiting out the poll timeout.
    close(pipeFds[1]);
    mPid = pid;

    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd wait{pipeFds[0], POLLIN, 0};
    // Reading stops at the first newline, at end of file or error, or after 20 seconds without
    // data.
    while (number.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0) {
        char chunk[32];
        const ssize_t n = read(pipeFds[0], chunk, sizeof(chunk));
        if (n <= 0) break;
        number.append(chunk, size_t(n));
    }
    close(pipeFds[0]);
    // For "7\n" the first non-digit is at 1, giving ":7"; output that starts with a non-digit, or
    // no output, stops the server and fails.
    const size_t digits = number.find_first_not_of("0123456789");
    if (digits == 0 || number.empty()) {
        stop();
        return false;
    }
    mDisplay = ":" + number.substr(0, digits);
    return true;
}

void XvfbServer::stop() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
    mDisplay.clear();
}

// A null value unsets the variable; the destructor puts back the earlier value, or unsets it if
// there was none.
ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : mName(name) {
    if (const char* old = std::getenv(name)) {
        mOld = old;
        mHadOld = true;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (mHadOld)
        setenv(mName.c_str(), mOld.c_str(), 1);
    else
        unsetenv(mName.c_str());
}

XvfbServer WindowTest::sServer;
ScopedEnvironment* WindowTest::sDisplay = nullptr;

// If the server does not start, DISPLAY is left alone and SetUp skips every test in the suite.
void WindowTest::SetUpTestSuite() {
    if (!sServer.start()) return;
    sDisplay = new ScopedEnvironment("DISPLAY", sServer.display().c_str());
}

void WindowTest::TearDownTestSuite() {
    delete sDisplay;
    sDisplay = nullptr;
    sServer.stop();
}

void WindowTest::SetUp() {
    // A skipped test leaves mStarted false, so TearDown does not touch a device that was never
    // created.
    if (!sServer.running()) GTEST_SKIP() << "Xvfb is not installed or did not start";
    mStarted = true;
    CommandTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(mDevice->mWindowSystemAvailable) << "no window system on " << sServer.display();
    // Events left in the queue by an earlier test are thrown away so each test drains only its
    // own.
    InputEvent discard;
    while (pop_input_event(&discard)) {
    }
}

// The overlay goes first, then swap chains and windows each in reverse order of creation, swap
// chains before the windows they sit on, and only then the queue and the device.
void WindowTest::TearDown() {
    if (!mStarted) return;
    if (mOverlay) gfx::destroy_imgui(mOverlay);
    for (auto it = mSwapChains.rbegin(); it != mSwapChains.rend(); ++it) gfx::destroy_swap_chain(*it);
    for (auto it = mWindows.rbegin(); it != mWindows.rend(); ++it) gfx::destroy_window(*it);
    mOverlay = nullptr;
    mSwapChains.clear();
    mWindows.clear();
    destroy_input_event_queue();
    CommandTest::TearDown();
}

Window* WindowTest::window(i32 width, i32 height, const char* title) {
    Window* w = gfx::create_window(mDevice, width, height, title);
    EXPECT_NE(w, nullptr);
    if (w) mWindows.push_back(w);
    return w;
}

SwapChain* WindowTest::swap_chain(Window* window, ETextureFormat format) {
    SwapChain* s = gfx::create_swap_chain(mDevice, window, mQueue, format);
    EXPECT_NE(s, nullptr);
    if (s) mSwapChains.push_back(s);
    return s;
}

ImGuiBackend* WindowTest::overlay(Window* window, ETextureFormat format) {
    ImGuiBackend* o = gfx::create_imgui(mDevice, window, format);
    EXPECT_NE(o, nullptr);
    if (o) mOverlay = o;
    return o;
}

// A test that destroys a record itself calls this so TearDown does not destroy it a second time.
void WindowTest::forget(const void* record) {
    mWindows.erase(std::remove(mWindows.begin(), mWindows.end(), record), mWindows.end());
    mSwapChains.erase(std::remove(mSwapChains.begin(), mSwapChains.end(), record), mSwapChains.end());
    if (mOverlay == record) mOverlay = nullptr;
}

std::vector<InputEvent> WindowTest::drain_events() {
    std::vector<InputEvent> events;
    InputEvent e;
    while (pop_input_event(&e)) events.push_back(e);
    return events;
}

// The u64 cast keeps width * height * 4 from overflowing 32 bits; an 8 by 8 readback uses a
// 256-byte buffer.
WindowTest::Readback WindowTest::readback(u32 width, u32 height) {
    return {render_texture(width, height, ETextureFormat::RGBA8_UNorm),
            buffer(u64(width) * height * 4, EGraphicsBufferType::Readback)};
}

// The image is copied into the RGBA8 staging texture first, and the staging texture then into the
// buffer.
void WindowTest::record_readback(RenderTexture* image, const Readback& out) {
    gfx::cmdb_copy_texture(mCmd, image, out.staging);
    gfx::cmdb_copy_texture_to_buffer(mCmd, out.staging, 0, out.buffer, 0);
}
