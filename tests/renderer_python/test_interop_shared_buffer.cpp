// Buffers shared between the Vulkan device (lavapipe, on the validation layer) and the
// CUDA layer: the bytes one side writes are the bytes the other reads, with no copy.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cuda_test_support.h"
#include "graphics/exported_memory.h"
#include "graphics/graphics_api.h"
#include "renderer_python/interop_shared_buffer.h"
#include "strict_export_layer.h"

namespace {

// Open descriptors of the process.
int open_fd_count() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (readdir(dir)) ++n;
    closedir(dir);
    return n;
}

std::vector<u8> pattern(size_t n, u8 seed) {
    std::vector<u8> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = u8(seed + i * 7 + (i >> 8));
    return bytes;
}

// A runtime directory for the Vulkan driver when the environment has none.
class RuntimeDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("XDG_RUNTIME_DIR")) return;
        char dir[] = "/tmp/kiv-interop-tests-XXXXXX";
        if (mkdtemp(dir)) {
            setenv("XDG_RUNTIME_DIR", dir, 0);
            mDir = dir;
        }
    }
    void TearDown() override {
        if (!mDir.empty()) rmdir(mDir.c_str());
    }

private:
    std::string mDir;
};

const ::testing::Environment* const gRuntimeDir = ::testing::AddGlobalTestEnvironment(new RuntimeDirEnvironment);

// A Vulkan device on the validation layer with a queue and a command buffer, and the
// CUDA device's primary context. Each test must leave no buffer, import, registration
// or descriptor behind.
class InteropTest : public CudaTest {
protected:
    static constexpr u64 kSize = 64 * 48 * 3;  // a small colour buffer, not a multiple of 4 KiB

    void SetUp() override {
        CudaTest::SetUp();
        memory_globals::register_thread();
        mFdsBefore = open_fd_count();
        prepare();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
        gfx::request_validation_layer();
        mDevice = gfx::create_device(EDeviceSelection::Best, 0);
        ASSERT_NE(mDevice, nullptr);
        mQueue = gfx::queue_request(mDevice, EQueueType::Graphics, 0);
        ASSERT_NE(mQueue, nullptr);
        mCmd = gfx::create_command_buffer(mDevice, EQueueType::Graphics);
        ASSERT_NE(mCmd, nullptr);
        mContext = backend::retain_cuda_device(0);
        ASSERT_NE(mContext, nullptr);
    }

    void TearDown() override {
        backend::release_cuda_device(mContext);
        if (mCmd) gfx::destroy_command_buffer(mCmd);
        if (mDevice) {
            EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u) << "a buffer was left behind";
            gfx::destroy_device(mDevice);
        }
        gfx::shutdown_backend();
        for (const LogLine& line : mLog.mLines) {
            // The loader's own note that the environment adds a layer (the strict one) is no finding.
            const bool loaderNote = line.text.find("env var 'VK_INSTANCE_LAYERS'") != std::string::npos;
            if (line.tag == "VulkanDebugLayer" && !loaderNote &&
                (line.level == LogLevel::Warning || line.level == LogLevel::Error))
                ADD_FAILURE() << "validation message: " << line.text;
        }
        EXPECT_EQ(open_fd_count(), mFdsBefore) << "descriptors were left open";
        memory_globals::unregister_thread();
        CudaTest::TearDown();
    }

    // Runs before the device and the context are made.
    virtual void prepare() {}

    GraphicsBuffer* make_buffer(EGraphicsBufferType type, u32 flags, const char* name) {
        return gfx::create_graphics_buffer(mDevice, kSize, 1, type, flags, name);
    }
    GraphicsBuffer* make_shared_buffer() {
        return make_buffer(EGraphicsBufferType::Default, u32(EGraphicsBufferFlags::Exportable), "Shared");
    }

    // Records one buffer copy, submits it and waits for it. Shared buffers are
    // taken from CUDA for the copy and handed back after it.
    void gpu_copy(GraphicsBuffer* from, GraphicsBuffer* to, u64 size = kSize) {
        gfx::cmdb_reset(mCmd);
        gfx::cmdb_acquire_exported_buffer(mCmd, from);
        gfx::cmdb_acquire_exported_buffer(mCmd, to);
        gfx::cmdb_copy_graphics_buffer(mCmd, from, 0, to, 0, size);
        gfx::cmdb_release_exported_buffer(mCmd, from);
        gfx::cmdb_release_exported_buffer(mCmd, to);
        ASSERT_EQ(gfx::submit_and_wait(mQueue, mCmd), EQueueResult::Success);
    }

    u32 registrations() const { return cuda_driver_testing::host_device_registration_count(); }

    int mFdsBefore = 0;
    Device* mDevice = nullptr;
    CommandQueue* mQueue = nullptr;
    CommandBuffer* mCmd = nullptr;
    CudaContext* mContext = nullptr;
};

}  // namespace

TEST_F(InteropTest, VulkanAndCudaSeeTheSameBytesBothWays) {
    GraphicsBuffer* shared = make_shared_buffer();
    ASSERT_NE(shared, nullptr);
    CudaExternalMemory* import = nullptr;
    ASSERT_EQ(interop_import_buffer(mContext, shared, kSize, &import), EInteropImportResult::Imported);
    ASSERT_NE(import, nullptr);
    if (on_host_memory_device()) {
        // Zero-copy: the device range is the buffer's own mapping.
        ExportedMemoryView view;
        ASSERT_TRUE(gfx::buffer_exported_view(shared, &view));
        EXPECT_EQ(import->mMappedPtr, reinterpret_cast<CUdeviceptr>(view.data));
        EXPECT_EQ(registrations(), 1u);
    }

    // Written by the GPU, read through CUDA: into host memory, and into a device
    // allocation as a frame leaves the renderer.
    GraphicsBuffer* upload = make_buffer(EGraphicsBufferType::Upload, 0, "Upload");
    const std::vector<u8> frame = pattern(kSize, 11);
    gfx::graphics_buffer_upload(upload, frame.data(), kSize, 0);
    gpu_copy(upload, shared);
    std::vector<u8> seen(kSize);
    ASSERT_TRUE(backend::cu_extmem_readback(import, seen.data(), kSize));
    EXPECT_EQ(seen, frame);
    const CUdeviceptr output = backend::cu_mem_allocate(mContext, kSize);
    ASSERT_NE(output, 0u);
    ASSERT_TRUE(backend::cuda_mem_copy_from_ext_mem(import, output, kSize));
    if (on_host_memory_device()) {
        EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(output), frame.data(), kSize));
    }

    // Written through CUDA (host to device, then device to device at an offset, as the
    // per-frame poses arrive), read by the GPU.
    const std::vector<u8> whole = pattern(kSize, 200);
    ASSERT_TRUE(backend::cu_extmem_upload(import, whole.data(), kSize));
    const u64 offset = 1000, part = kSize - offset;
    const std::vector<u8> poses = pattern(part, 77);
    ASSERT_TRUE(backend::cuda_mem_upload(output, poses.data(), part));
    ASSERT_TRUE(backend::cuda_mem_copy_to_ext_mem(output, import, part, offset));
    GraphicsBuffer* readback = make_buffer(EGraphicsBufferType::Readback, 0, "Readback");
    gpu_copy(shared, readback);
    const u8* mapped = static_cast<const u8*>(gfx::graphics_buffer_map(readback));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(0, std::memcmp(mapped, whole.data(), offset));
    EXPECT_EQ(0, std::memcmp(mapped + offset, poses.data(), part));
    gfx::graphics_buffer_unmap(readback);

    backend::cu_mem_deallocate(mContext, output);
    gfx::destroy_graphics_buffer(readback);
    gfx::destroy_graphics_buffer(upload);
    interop_release_buffer(shared, import);
    EXPECT_EQ(registrations(), 0u);
}

// However the buffer and its imports go, no registration outlives the buffer's memory,
// and an import that outlives the buffer fails its copies instead of touching freed
// memory.
TEST_F(InteropTest, NoRegistrationOutlivesTheBuffer) {
    KIV_REQUIRE_HOST_MEMORY_DEVICE();
    std::vector<u8> bytes(kSize);

    // Imported twice (one registration), imports released before the buffer.
    GraphicsBuffer* shared = make_shared_buffer();
    CudaExternalMemory* first = nullptr;
    CudaExternalMemory* second = nullptr;
    ASSERT_EQ(interop_import_buffer(mContext, shared, kSize, &first), EInteropImportResult::Imported);
    ASSERT_EQ(interop_import_buffer(mContext, shared, kSize / 2, &second), EInteropImportResult::Imported);
    EXPECT_EQ(second->mMappedPtr, first->mMappedPtr);
    EXPECT_EQ(registrations(), 1u);
    backend::cu_destroy_external_memory(second);
    EXPECT_EQ(registrations(), 1u) << "the buffer's memory is still there";
    EXPECT_TRUE(backend::cu_extmem_readback(first, bytes.data(), kSize));
    interop_release_buffer(shared, first);
    EXPECT_EQ(registrations(), 0u);

    // The buffer destroyed while its import lives (the shut-down order of the bridge),
    // with a descriptor of its memory still held.
    shared = make_shared_buffer();
    CudaExternalMemory* import = nullptr;
    ASSERT_EQ(interop_import_buffer(mContext, shared, kSize, &import), EInteropImportResult::Imported);
    const int held = gfx::graphics_buffer_shared_handle(shared);
    ASSERT_GE(held, 0);
    gfx::destroy_graphics_buffer(shared);
    EXPECT_EQ(registrations(), 0u);
    mLog.mLines.clear();
    EXPECT_FALSE(backend::cu_extmem_readback(import, bytes.data(), kSize));
    EXPECT_FALSE(backend::cu_extmem_upload(import, bytes.data(), kSize));
    EXPECT_FALSE(mLog.mLines.empty()) << "failed copies are reported";
    backend::cu_destroy_external_memory(import);

    // An import of the held descriptor, made after the buffer went, fails and closes it.
    mLog.mLines.clear();
    EXPECT_EQ(backend::cu_import_external_memory(mContext, held, kSize), nullptr);
    EXPECT_TRUE(fd_is_closed(held));
    EXPECT_EQ(lines_of(mLog), report_lines("backend::cu_import_external_memory 0",
                                           "CudaDriverLoader::cuImportExternalMemory", "invalid resource handle"));
}

// Every failure leaves no descriptor, import or registration behind, and the buffer
// can be imported afterwards.
TEST_F(InteropTest, FailedImportsLeaveNothingBehind) {
    GraphicsBuffer* plain = make_buffer(EGraphicsBufferType::Default, 0, "Plain");
    GraphicsBuffer* shared = make_shared_buffer();
    CudaExternalMemory* import = reinterpret_cast<CudaExternalMemory*>(1);
    EXPECT_EQ(interop_import_buffer(mContext, plain, kSize, &import), EInteropImportResult::NoSharedHandle);
    EXPECT_EQ(import, nullptr);
    EXPECT_EQ(interop_import_buffer(mContext, nullptr, kSize, &import), EInteropImportResult::NoSharedHandle);

    struct Case {
        const char* what;
        CudaContext* context;
        u64 size;
        u32 failingEntry;  // kCudaEntryCount: none
        bool hostMemoryDeviceOnly;
    };
    const Case cases[] = {
        {"no context", nullptr, kSize, kCudaEntryCount, false},
        {"larger than the buffer", mContext, kSize + 1, kCudaEntryCount, true},
        {"import refused", mContext, kSize, kCudaEntry_cuImportExternalMemory, true},
        {"mapping refused", mContext, kSize, kCudaEntry_cuExternalMemoryGetMappedBuffer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hostMemoryDeviceOnly && !on_host_memory_device()) continue;
        if (c.failingEntry != kCudaEntryCount)
            cuda_driver_testing::host_device_fail_next(c.failingEntry, CUDA_ERROR_OUT_OF_MEMORY);
        const int fds = open_fd_count();
        import = reinterpret_cast<CudaExternalMemory*>(1);
        mLog.mLines.clear();
        EXPECT_EQ(interop_import_buffer(c.context, shared, c.size, &import), EInteropImportResult::ImportFailed);
        EXPECT_EQ(import, nullptr);
        EXPECT_FALSE(mLog.mLines.empty()) << "the failure is reported";
        EXPECT_EQ(open_fd_count(), fds);
        EXPECT_EQ(registrations(), 0u);
        EXPECT_EQ(cuda_driver_testing::host_device_import_count(), 0u);
    }

    ASSERT_EQ(interop_import_buffer(mContext, shared, kSize, &import), EInteropImportResult::Imported);
    interop_release_buffer(shared, import);
    interop_release_buffer(plain, nullptr);
}

// The same sharing on a device made to behave like a GPU driver (the strict
// export layer: memory objects larger than their buffers, dedicated memory
// where preferred or required) and through the strict CUDA driver, which holds
// every import to the size of the memory object, its dedication, the device
// that made it and the fd's ownership, and queues device-to-device copies
// until a synchronisation.
struct StrictExport {
    u64 granularity;
    EStrictDedication dedication;
    const char* name;
};

class StrictInteropTest : public InteropTest, public ::testing::WithParamInterface<StrictExport> {
protected:
    void prepare() override {
        mLayer = std::make_unique<StrictExportLayer>(GetParam().granularity, GetParam().dedication);
        ASSERT_TRUE(mLayer->ready());
        mDriver = std::make_unique<StrictCudaDriver>();
        ASSERT_TRUE(mDriver->ready());
    }
    void TearDown() override {
        InteropTest::TearDown();
        if (mDriver) {
            EXPECT_EQ(mDriver->breach_count(), 0u) << mDriver->breaches();
            EXPECT_EQ(mDriver->live_imports() + mDriver->live_mappings() + mDriver->live_allocations(), 0u);
        }
        if (mLayer) {
            EXPECT_EQ(mLayer->breach_count(), 0u) << mLayer->breaches();
        }
        mDriver.reset();
        mLayer.reset();
    }
    void prepare_device_uuid() {
        // The CUDA device is the GPU Vulkan renders with.
        u8 uuid[16];
        ASSERT_TRUE(gfx::device_uuid(mDevice, uuid));
        mDriver->set_device_uuid(0, uuid);
    }

    std::unique_ptr<StrictExportLayer> mLayer;
    std::unique_ptr<StrictCudaDriver> mDriver;
};

TEST_P(StrictInteropTest, TheWholeMemoryObjectIsImportedAndTheBuffersBytesShared) {
    prepare_device_uuid();
    constexpr u64 kBytes = 3000;  // not a multiple of any granularity
    GraphicsBuffer* shared = gfx::create_graphics_buffer(mDevice, kBytes, 3, EGraphicsBufferType::Default,
                                                         u32(EGraphicsBufferFlags::Exportable), "Shared");
    ASSERT_NE(shared, nullptr);
    ExportedMemoryInfo memory;
    ASSERT_TRUE(gfx::buffer_exported_memory(shared, &memory));
    CudaExternalMemory* import = nullptr;
    ASSERT_EQ(interop_import_buffer(mContext, shared, kBytes, &import), EInteropImportResult::Imported)
        << mDriver->breaches();
    const CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc = mDriver->last_import();
    EXPECT_EQ(desc.type, CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD);
    EXPECT_EQ(desc.size, memory.allocationSize);
    EXPECT_EQ(desc.flags, memory.dedicated ? CUDA_EXTERNAL_MEMORY_DEDICATED : 0u);
    EXPECT_EQ(memory.dedicated, GetParam().dedication != EStrictDedication::None);
    EXPECT_EQ(import->mSize, kBytes);
    EXPECT_FALSE(fd_is_closed(import->mHandle)) << "the driver holds the fd";

    // Written by the GPU, read through CUDA.
    GraphicsBuffer* upload = make_buffer(EGraphicsBufferType::Upload, 0, "Upload");
    const std::vector<u8> frame = pattern(kBytes, 31);
    gfx::graphics_buffer_upload(upload, frame.data(), kBytes, 0);
    gpu_copy(upload, shared, kBytes);
    std::vector<u8> seen(kBytes);
    ASSERT_TRUE(backend::cu_extmem_readback(import, seen.data(), kBytes));
    EXPECT_EQ(seen, frame);

    // Written through CUDA device to device, read by the GPU once synchronised.
    const CUdeviceptr poses = backend::cu_mem_allocate(mContext, kBytes);
    ASSERT_NE(poses, 0u);
    const std::vector<u8> written = pattern(kBytes, 77);
    ASSERT_TRUE(backend::cuda_mem_upload(poses, written.data(), kBytes));
    ASSERT_TRUE(backend::cuda_mem_copy_to_ext_mem(poses, import, kBytes, 0));
    EXPECT_GT(mDriver->pending(), 0u) << "a device-to-device copy is only queued";
    ASSERT_TRUE(backend::cu_synchronize(mContext));
    EXPECT_EQ(mDriver->pending(), 0u);
    GraphicsBuffer* readback = make_buffer(EGraphicsBufferType::Readback, 0, "Readback");
    gpu_copy(shared, readback, kBytes);
    const u8* mapped = static_cast<const u8*>(gfx::graphics_buffer_map(readback));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(0, std::memcmp(mapped, written.data(), kBytes));
    gfx::graphics_buffer_unmap(readback);

    backend::cu_mem_deallocate(mContext, poses);
    gfx::destroy_graphics_buffer(readback);
    gfx::destroy_graphics_buffer(upload);
    interop_release_buffer(shared, import);
}

// The import is on the device whose memory it is: a CUDA device that is not
// the GPU Vulkan renders with refuses it, and the fd goes back closed.
TEST_P(StrictInteropTest, MemoryOfAnotherGpuIsRefused) {
    GraphicsBuffer* shared = make_shared_buffer();
    ASSERT_NE(shared, nullptr);
    CudaExternalMemory* import = nullptr;
    const int fds = open_fd_count();
    EXPECT_EQ(interop_import_buffer(mContext, shared, kSize, &import), EInteropImportResult::ImportFailed);
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_EQ(mDriver->breach_count(), 1u);
    EXPECT_NE(mDriver->breaches().find("memory of another device imported"), std::string::npos);
    mDriver->clear_breaches();
    interop_release_buffer(shared, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drivers, StrictInteropTest,
                         ::testing::Values(StrictExport{4096, EStrictDedication::None, "Coarse"},
                                           StrictExport{256, EStrictDedication::Preferred, "DedicatedPreferred"},
                                           StrictExport{0, EStrictDedication::Required, "DedicatedRequired"}),
                         [](const ::testing::TestParamInfo<StrictExport>& info) { return info.param.name; });
