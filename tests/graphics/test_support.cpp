// Test environment of the graphics tests and the shared fixture.
#include "test_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "core/memory_globals.h"

// Formats into a fixed 4096-byte buffer, so longer text is cut to 4095 characters. Formatting
// happens before the lock is taken, so other threads never wait on vsnprintf.
void CapturingLogger::log_v(LogLevel level, const char* tag, const char* format, va_list args) {
    char buffer[4096];
    va_list copy;
    // vsnprintf consumes the va_list it is given, so it works on a copy and leaves the caller's
    // args usable.
    va_copy(copy, args);
    std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> lock(mMutex);
    // A null tag is stored as an empty string, so the tag comparisons in count, lines_with and
    // remove always have a string to compare.
    mLines.push_back({level, tag ? tag : "", buffer});
}

std::vector<LoggedLine> CapturingLogger::lines() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
}

// Tag and text must both match exactly: a text ending in a period is not counted for the same
// words without it.
u32 CapturingLogger::count(const char* tag, const char* text) {
    std::lock_guard<std::mutex> lock(mMutex);
    u32 n = 0;
    for (const LoggedLine& l : mLines)
        if (l.tag == tag && l.text == text) ++n;
    return n;
}

std::vector<LoggedLine> CapturingLogger::lines_with(LogLevel level, const char* tag) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<LoggedLine> out;
    for (const LoggedLine& l : mLines)
        if (l.level == level && l.tag == tag) out.push_back(l);
    return out;
}

u32 CapturingLogger::remove(const char* tag, const char* part) {
    std::lock_guard<std::mutex> lock(mMutex);
    const size_t before = mLines.size();
    // remove_if moves the kept lines to the front in their order and erase trims the rest, so the
    // size difference is the number dropped.
    mLines.erase(std::remove_if(mLines.begin(), mLines.end(),
                                [&](const LoggedLine& l) { return l.tag == tag && l.text.find(part) != std::string::npos; }),
                 mLines.end());
    return u32(before - mLines.size());
}

void CapturingLogger::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
}

namespace {

// Memory globals for the whole program, and a runtime directory for the Vulkan
// driver and the validation layer when the environment has none.
class GraphicsTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Only when unset. mkdtemp replaces the XXXXXX in place, and setenv with overwrite 0 keeps
        // a value that was set in the meantime.
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            char dir[] = "/tmp/kiv-graphics-tests-XXXXXX";
            if (mkdtemp(dir)) {
                setenv("XDG_RUNTIME_DIR", dir, 0);
                mRuntimeDir = dir;
            }
        }
        // Tracking starts before any test runs, so the leak check in TearDown covers the whole
        // program.
        memory_globals::init(SystemAllocatorType::Track);
        memory_globals::register_thread();
    }
    void TearDown() override {
        // The thread is unregistered before the leak check and the globals are shut down after it,
        // the reverse of SetUp.
        memory_globals::unregister_thread();
        EXPECT_TRUE(memory_globals::has_no_leaks());
        memory_globals::shutdown();
        // rmdir removes only an empty directory, so one left holding files stays.
        if (!mRuntimeDir.empty()) rmdir(mRuntimeDir.c_str());
    }

private:
    std::string mRuntimeDir;  // made here, removed when empty
};

// Registering during static initialisation makes gtest run this environment around every test
// without main naming it.
const ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new GraphicsTestEnvironment);

}  // namespace

void VulkanDeviceTest::SetUp() {
    // Sampled before the device exists, so TearDown can tell what the device left behind.
    mBytesBefore = memory_globals::bytes_in_use();
    ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
    gfx::request_validation_layer();
    mDevice = gfx::create_device(EDeviceSelection::Best, 0);
    ASSERT_NE(mDevice, nullptr);
}

void VulkanDeviceTest::TearDown() {
    if (mDevice) gfx::destroy_device(mDevice);
    mDevice = nullptr;
    gfx::shutdown_backend();
    // Checked after the backend shuts down, so errors reported while the device and backend are
    // torn down also fail the test.
    expect_no_validation_errors(mCapture.logger());
    EXPECT_EQ(memory_globals::bytes_in_use(), mBytesBefore) << "memory left behind by the device";
}

void expect_no_validation_errors(CapturingLogger& logger) {
    for (const LoggedLine& l : logger.lines_with(LogLevel::Error, "VulkanDebugLayer"))
        ADD_FAILURE() << "validation error: " << l.text;
}

std::vector<LoggedLine> VulkanDeviceTest::validation_errors() {
    return mCapture.logger().lines_with(LogLevel::Error, "VulkanDebugLayer");
}
