#pragma once
// Shared pieces of the CUDA layer's tests: a logger that keeps every line, and a
// fixture that brings up the memory globals and checks that each test leaves the
// host-memory device as it found it.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/memory_globals.h"
#include "renderer_python/cuda_backend.h"
#include "renderer_python/cuda_driver_loader.h"
#include "renderer_python/cuda_driver_testing.h"
#include "renderer_python/cuda_host_registry.h"

struct LogLine {
    LogLevel level;
    std::string tag;
    std::string text;
};

class CapturingLogger : public Logger {
public:
    // Lines of any length (a line may name every device of a machine).
    void log_v(LogLevel level, const char* tag, const char* format, va_list args) override {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(length > 0 ? size_t(length) : 0, '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, args);
        mLines.push_back(LogLine{level, tag ? tag : "", text});
    }
    std::vector<LogLine> mLines;
};

// "tag|text" per line, for exact comparisons.
inline std::vector<std::string> lines_of(const CapturingLogger& logger) {
    std::vector<std::string> out;
    for (const LogLine& line : logger.mLines) out.push_back(line.tag + "|" + line.text);
    return out;
}

// The five lines of a reported failure (flag clear).
inline std::vector<std::string> report_lines(const std::string& caller, const std::string& call,
                                             const std::string& launch, const std::string& kernel = "no error") {
    return {"CUDA API|Driver API ERROR:", "CUDA API|Caller: " + caller, "CUDA API|Call:   " + call + ", ",
            "CUDA API|Launch status: " + launch, "CUDA API|Kernel status: " + kernel};
}

inline std::vector<std::string> not_initialised_lines() {
    return {"CUDA API|Driver API ERROR:", "CUDA API|CUDA not initialized, call init_cuda()."};
}

inline std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CudaTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_globals::init(SystemAllocatorType::Track);
        // Load the driver table before capturing, so the line naming the device in
        // use does not land in a test's lines.
        CudaDriverLoader::ensure_loaded();
        cuda_driver_testing::host_device_clear_failures();
        cuda_driver_testing::host_device_set_initialised(true);
        mBaseDepth = cuda_driver_testing::host_device_context_depth();
        log_globals::override_logger(&mLog);
    }

    void TearDown() override {
        log_globals::reset_logger();
        cuda_driver_testing::host_device_clear_failures();
        cuda_driver_testing::host_device_set_initialised(true);
        EXPECT_EQ(cuda_driver_testing::host_device_context_depth(), mBaseDepth);
        EXPECT_EQ(cuda_driver_testing::host_device_allocation_count(), 0u);
        EXPECT_EQ(cuda_driver_testing::host_device_import_count(), 0u);
        EXPECT_EQ(cuda_driver_testing::host_device_mapping_count(), 0u);
        EXPECT_EQ(cuda_driver_testing::host_device_registration_count(), 0u);
        EXPECT_EQ(cuda_driver_testing::host_device_primary_refcount(), 0u);
        EXPECT_TRUE(memory_globals::has_no_leaks());
        memory_globals::shutdown();
    }

    // Skips the test where a CUDA driver is installed: it is about the host-memory device.
    bool on_host_memory_device() const { return backend::device_is_host_memory(); }

    CapturingLogger mLog;
    unsigned mBaseDepth = 0;
};

#define KIV_REQUIRE_HOST_MEMORY_DEVICE()                                           \
    do {                                                                          \
        if (!on_host_memory_device()) GTEST_SKIP() << "a CUDA driver is installed"; \
    } while (0)

// A buffer as the graphics side exports it: memory behind a file (a memfd, as the
// software Vulkan driver uses, or a plain file), mapped into the process; each export
// hands out a fresh fd of the same file.
class ExportedBuffer {
public:
    enum class EBacking { Memfd, File };

    ExportedBuffer(EBacking backing, size_t size);
    ~ExportedBuffer();
    ExportedBuffer(const ExportedBuffer&) = delete;
    ExportedBuffer& operator=(const ExportedBuffer&) = delete;

    bool valid() const { return mHost != nullptr; }
    int export_fd() const;
    // Registers the mapping with the CUDA layer, as the exporter does.
    bool register_with_cuda();
    bool unregister_from_cuda();

    int mFd = -1;
    u8* mHost = nullptr;
    size_t mSize = 0;
    CudaFdIdentity mIdentity = {};
    u32 mRegistrations = 0;
};

inline bool fd_is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// The strict stand-in for the CUDA driver (strict_driver/strict_cuda_driver.cpp),
// used by the CUDA layer while the object lives, initialised as the host
// process would have it. Device d's UUID is d + 1 in every byte until set.
class StrictCudaDriver {
public:
    explicit StrictCudaDriver(int devices = 1);
    ~StrictCudaDriver();
    StrictCudaDriver(const StrictCudaDriver&) = delete;
    StrictCudaDriver& operator=(const StrictCudaDriver&) = delete;

    bool ready() const { return mReady; }
    void set_device_uuid(int device, const u8* uuid) const;
    unsigned breach_count() const;
    std::string breaches() const;
    void clear_breaches() const;  // after a test has looked at the ones it provoked
    unsigned pending() const;  // copies queued and not yet done
    unsigned live_imports() const;
    unsigned live_mappings() const;
    unsigned live_allocations() const;
    CUDA_EXTERNAL_MEMORY_HANDLE_DESC last_import() const;
    // The caller's work on a stream of its own created non-blocking, as
    // PyTorch's side streams are: `bytes` from `source` to device memory at
    // `destination`, queued on that stream (in `context`) and not yet done.
    bool write_on_side_stream(CudaContext* context, CUdeviceptr destination, const void* source, size_t bytes);

private:
    template <typename F>
    F fn(const char* name) const {
        return mLibrary ? reinterpret_cast<F>(dlsym(mLibrary, name)) : nullptr;
    }
    void* mLibrary = nullptr;
    bool mReady = false;
    void* mSideStream = nullptr;  // CUstream, made by the first side-stream write
};
