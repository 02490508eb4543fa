// The driver loader: its symbol table, the choice between the CUDA driver and the
// host-memory device, and the real-driver path through stand-in driver libraries.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cuda_test_support.h"

namespace {

int make_memfd(size_t size) {
    int fd = memfd_create("kiv-cuda-test", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, off_t(size)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A stand-in driver library opened by the test and handed to the layer.
class FakeDriver {
public:
    explicit FakeDriver(const char* path) : mLibrary(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~FakeDriver() {
        cuda_driver_testing::use_default_driver();
        if (mLibrary) dlclose(mLibrary);
    }
    template <typename F>
    F fn(const char* name) const {
        return reinterpret_cast<F>(dlsym(mLibrary, name));
    }
    void* mLibrary;
};

}  // namespace

TEST(CudaDriverLoader, ResolvesTheNineteenEntryPointsInOrder) {
    const char* const exported[] = {
        "cuInit", "cuCtxPushCurrent_v2", "cuCtxPopCurrent_v2", "cuCtxSynchronize", "cuGetErrorString",
        "cuDeviceGet", "cuDeviceGetCount", "cuDeviceGetUuid", "cuDevicePrimaryCtxRetain",
        "cuDevicePrimaryCtxRelease_v2", "cuImportExternalMemory", "cuExternalMemoryGetMappedBuffer",
        "cuDestroyExternalMemory", "cuMemcpyHtoD_v2", "cuMemcpyDtoH_v2", "cuMemAlloc_v2", "cuMemFree_v2",
        "cuMemcpyDtoD_v2", "cuPointerGetAttribute"};
    // The member names that reports print, where they differ from the exported names.
    const char* const members[] = {
        "cuInit", "cuCtxPushCurrent_v2", "cuCtxPopCurrent_v2", "cuCtxSynchronize", "cuGetErrorString",
        "cuDeviceGet", "cuDeviceGetCount", "cuDeviceGetUuid", "cuDevicePrimaryCtxRetain",
        "cuDevicePrimaryCtxRelease_v2", "cuImportExternalMemory", "cuExternalMemoryGetMappedBuffer",
        "cuDestroyExternalMemory", "cuMemcpyHtoD", "cuMemcpyDtoH", "cuMemAlloc", "cuMemFree", "cuMemcpyDtoD",
        "cuPointerGetAttribute"};
    ASSERT_EQ(CudaDriverLoader::kEntryCount, 19u);
    for (u32 i = 0; i < CudaDriverLoader::kEntryCount; ++i) {
        EXPECT_STREQ(CudaDriverLoader::kSymbolNames[i], exported[i]) << i;
        EXPECT_STREQ(CudaDriverLoader::kMemberNames[i], members[i]) << i;
    }
    EXPECT_STREQ(CudaDriverLoader::kLibraryName, "libcuda.so.1");
}

TEST(CudaDriverLoader, WithoutTheDriverLibraryTheHostMemoryDeviceStandsIn) {
    void* installed = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    if (installed) {
        dlclose(installed);
        GTEST_SKIP() << "a CUDA driver is installed";
    }
    ASSERT_NE(CudaDriverLoader::ensure_loaded(), nullptr);
    EXPECT_EQ(CudaDriverLoader::kind(), ECudaDriverKind::HostMemory);
    EXPECT_TRUE(backend::device_is_host_memory());
    // Loaded once: the same table every time.
    EXPECT_EQ(CudaDriverLoader::ensure_loaded(), CudaDriverLoader::ensure_loaded());
}

class CudaFakeDriverTest : public CudaTest {};

TEST_F(CudaFakeDriverTest, DriverLackingASymbolIsReportedAndEveryCallFailsCleanly) {
    FakeDriver fake(KIV_FAKE_CUDA_DRIVER_MISSING_SYMBOL);
    ASSERT_NE(fake.mLibrary, nullptr) << dlerror();
    EXPECT_FALSE(cuda_driver_testing::use_driver_library(fake.mLibrary));
    EXPECT_EQ(lines_of(mLog),
              std::vector<std::string>{"KIV][ASSERT_FAILURE|CUDA API: Failed to load CUDA driver symbol: cuMemFree_v2"});
    EXPECT_EQ(CudaDriverLoader::ensure_loaded(), nullptr);
    EXPECT_EQ(CudaDriverLoader::kind(), ECudaDriverKind::Unavailable);
    EXPECT_FALSE(backend::device_is_host_memory());

    Allocator* allocator = memory_globals::default_allocator();
    CudaContext* context = new (allocator->allocate(sizeof(CudaContext), 8)) CudaContext{allocator, 0, nullptr};
    CudaExternalMemory import{allocator, nullptr, 0x1000, -1, context, 64};
    u8 host[64] = {};

    struct Case {
        const char* wrapper;
        bool (*call)(CudaContext*, CudaExternalMemory*, u8*);
    };
    const Case cases[] = {
        {"backend::init_cuda", [](CudaContext*, CudaExternalMemory*, u8*) { return backend::init_cuda(); }},
        {"backend::retain_cuda_device",
         [](CudaContext*, CudaExternalMemory*, u8*) { return backend::retain_cuda_device(0) != nullptr; }},
        {"backend::retain_cuda_device",
         [](CudaContext*, CudaExternalMemory*, u8* h) { return backend::retain_cuda_device(h, 16) != nullptr; }},
        {"backend::cu_mem_allocate",
         [](CudaContext* c, CudaExternalMemory*, u8*) { return backend::cu_mem_allocate(c, 64) != 0; }},
        {"backend::cu_extmem_readback",
         [](CudaContext*, CudaExternalMemory* m, u8* h) { return backend::cu_extmem_readback(m, h, 64); }},
        {"backend::cu_extmem_upload",
         [](CudaContext*, CudaExternalMemory* m, u8* h) { return backend::cu_extmem_upload(m, h, 64); }},
        {"backend::cuda_mem_copy_from_ext_mem",
         [](CudaContext*, CudaExternalMemory* m, u8*) { return backend::cuda_mem_copy_from_ext_mem(m, 0x2000, 64); }},
        {"backend::cuda_mem_copy_to_ext_mem",
         [](CudaContext*, CudaExternalMemory* m, u8*) { return backend::cuda_mem_copy_to_ext_mem(0x2000, m, 64, 0); }},
        {"backend::cuda_mem_upload",
         [](CudaContext*, CudaExternalMemory*, u8* h) { return backend::cuda_mem_upload(0x2000, h, 64); }},
    };
    for (const Case& c : cases) {
        mLog.mLines.clear();
        EXPECT_FALSE(c.call(context, &import, host)) << c.wrapper;
        EXPECT_EQ(lines_of(mLog),
                  std::vector<std::string>{std::string("CUDA API|CUDA API: ") + c.wrapper + ": No usable CUDA driver."})
            << c.wrapper;
    }

    // The fd handed to a failing import is closed, not leaked.
    int fd = make_memfd(64);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(backend::cu_import_external_memory(context, fd, 64), nullptr);
    EXPECT_TRUE(fd_is_closed(fd));

    mLog.mLines.clear();
    backend::cu_mem_deallocate(context, 0x2000);
    backend::cu_synchronize(context);
    EXPECT_EQ(mLog.mLines.size(), 2u);
    // Releasing still frees the record.
    backend::release_cuda_device(context);
}

TEST_F(CudaFakeDriverTest, DriverLibraryIsCalledThroughTheResolvedEntryPoints) {
    FakeDriver fake(KIV_FAKE_CUDA_DRIVER_FULL);
    ASSERT_NE(fake.mLibrary, nullptr) << dlerror();
    ASSERT_TRUE(cuda_driver_testing::use_driver_library(fake.mLibrary));
    EXPECT_TRUE(mLog.mLines.empty());
    EXPECT_EQ(CudaDriverLoader::kind(), ECudaDriverKind::Driver);
    EXPECT_FALSE(backend::device_is_host_memory());

    auto depth = fake.fn<int (*)()>("fake_cuda_context_depth");
    auto live_imports = fake.fn<int (*)()>("fake_cuda_live_imports");
    auto live_mappings = fake.fn<int (*)()>("fake_cuda_live_mappings");
    auto import_type = fake.fn<int (*)()>("fake_cuda_last_import_type");
    auto import_size = fake.fn<unsigned long long (*)()>("fake_cuda_last_import_size");
    auto fail_mapping = fake.fn<void (*)(int)>("fake_cuda_fail_mapping");
    auto initialised = fake.fn<int (*)()>("fake_cuda_initialised");
    ASSERT_TRUE(depth && live_imports && live_mappings && import_type && import_size && fail_mapping && initialised);

    EXPECT_TRUE(backend::init_cuda());
    EXPECT_EQ(initialised(), 1);

    // Device lookup: by ordinal, by UUID (the library reports device d's bytes as d + 1).
    CudaContext* context = backend::retain_cuda_device(1);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->mDevice, 1);
    backend::release_cuda_device(context);
    u8 uuid[16];
    std::memset(uuid, 2, sizeof(uuid));
    context = backend::retain_cuda_device(uuid, 16);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->mDevice, 1);
    backend::release_cuda_device(context);
    context = backend::retain_cuda_device(uuid, 15);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->mDevice, 0);
    EXPECT_TRUE(mLog.mLines.empty());

    EXPECT_EQ(backend::retain_cuda_device(2), nullptr);
    EXPECT_EQ(lines_of(mLog), report_lines("backend::retain_cuda_device 0", "CudaDriverLoader::cuDeviceGet",
                                           "fake: invalid device", "fake: no error"));
    mLog.mLines.clear();

    EXPECT_EQ(backend::cu_mem_allocate(context, 2u << 20), 0u);
    EXPECT_EQ(lines_of(mLog), concat(report_lines("backend::cu_mem_allocate 0", "CudaDriverLoader::cuMemAlloc",
                                                  "fake: out of memory", "fake: no error"),
                                     {"KIV][ASSERT_FAILURE|CUDA API: Allocation failed."}));
    mLog.mLines.clear();
    EXPECT_EQ(depth(), 0);

    // Imports pass an opaque fd, which the driver owns once imported.
    int fd = make_memfd(96);
    ASSERT_GE(fd, 0);
    CudaExternalMemory* import = backend::cu_import_external_memory(context, fd, 96);
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import_type(), CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD);
    EXPECT_EQ(import_size(), 96u);
    EXPECT_EQ(import->mMappedPtr, 0xD000u);
    EXPECT_EQ(live_imports(), 1);
    EXPECT_EQ(live_mappings(), 1);
    EXPECT_TRUE(backend::cuda_mem_copy_to_ext_mem(0xE000, import, 96, 0));
    backend::cu_destroy_external_memory(import);
    EXPECT_EQ(live_imports(), 0);
    EXPECT_EQ(live_mappings(), 0);  // the mapped buffer is freed with the import

    // A failed mapping destroys the import it was made from.
    fail_mapping(1);
    fd = make_memfd(96);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(backend::cu_import_external_memory(context, fd, 96), nullptr);
    fail_mapping(0);
    EXPECT_EQ(live_imports(), 0);
    EXPECT_EQ(lines_of(mLog),
              report_lines("backend::cu_import_external_memory 1", "CudaDriverLoader::cuExternalMemoryGetMappedBuffer",
                           "fake: out of memory", "fake: no error"));
    EXPECT_EQ(depth(), 0);

    backend::release_cuda_device(context);
}

// The strict stand-in refuses what the driver API documents as wrong, each as a
// failed call that the layer reports, and lists the breach.
TEST_F(CudaFakeDriverTest, StrictDriverReportsEachBreachAsAFailedCall) {
    StrictCudaDriver strict;
    ASSERT_TRUE(strict.ready());
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);
    ExportedBuffer buffer(ExportedBuffer::EBacking::Memfd, 4096);
    ASSERT_TRUE(buffer.valid());

    struct Case {
        const char* breach;
        u64 size;
        bool dedicated;
    };
    const Case imports[] = {
        {"is not the size of the memory object", 4000, false},  // the buffer's size, not the memory object's
        {"memory that is not dedicated imported with the flag", 4096, true},
    };
    for (const Case& c : imports) {
        CudaMemoryImport import;
        import.fd = buffer.export_fd();
        import.allocationSize = c.size;
        import.dedicated = c.dedicated;
        import.size = 64;
        mLog.mLines.clear();
        EXPECT_EQ(backend::cu_import_external_memory(context, import), nullptr) << c.breach;
        EXPECT_TRUE(fd_is_closed(import.fd)) << "a failed import leaves the fd to its caller, who closes it";
        EXPECT_FALSE(mLog.mLines.empty()) << "reported";
        EXPECT_NE(strict.breaches().find(c.breach), std::string::npos) << strict.breaches();
        strict.clear_breaches();
    }

    // A call that needs a context, made without one.
    const CudaDriverLoader* driver = CudaDriverLoader::ensure_loaded();
    CUdeviceptr ptr = 0;
    EXPECT_EQ(driver->cuMemAlloc(&ptr, 64), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_NE(strict.breaches().find("without a current context"), std::string::npos);
    strict.clear_breaches();

    // Host memory is not device memory; a device-to-device copy is queued until
    // the context is synchronised.
    u8 host[64] = {};
    CudaExternalMemory* import = backend::cu_import_external_memory(context, buffer.export_fd(), 4096);
    ASSERT_NE(import, nullptr);
    EXPECT_FALSE(backend::cuda_mem_copy_to_ext_mem(reinterpret_cast<CUdeviceptr>(host), import, 64, 0));
    strict.clear_breaches();
    const CUdeviceptr device = backend::cu_mem_allocate(context, 64);
    ASSERT_NE(device, 0u);
    EXPECT_TRUE(backend::cuda_mem_copy_to_ext_mem(device, import, 64, 0));
    EXPECT_EQ(strict.pending(), 1u);
    EXPECT_TRUE(backend::cu_synchronize(context));
    EXPECT_EQ(strict.pending(), 0u);

    // The fd is the driver's after the import: taken from it (closed and the
    // number reused), the next call fails.
    const int planted = memfd_create("kiv-not-the-import", MFD_CLOEXEC);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(dup2(planted, import->mHandle), import->mHandle);
    close(planted);
    mLog.mLines.clear();
    EXPECT_FALSE(backend::cu_synchronize(context));
    EXPECT_NE(strict.breaches().find("closed or reused"), std::string::npos);
    // Every later call fails the same way; the stand-in closes the planted
    // number and frees what is left when it is reset.
    allocator_delete(import->mAllocator, import);
    backend::release_cuda_device(context);
}
