// The backend wrappers on the host-memory device: success and failure paths, the
// reports they print, their edge cases, and the thread's context stack around them.

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "cuda_test_support.h"

namespace {

class CudaBackendTest : public CudaTest {
protected:
    void SetUp() override {
        CudaTest::SetUp();
        if (!on_host_memory_device()) GTEST_SKIP() << "a CUDA driver is installed";
    }
};

// The buffer registered with the device and imported whole into the context;
// null, with a failure, when a step fails.
CudaExternalMemory* import_registered(CudaContext* context, ExportedBuffer& buffer, u64 size) {
    if (!buffer.valid() || !buffer.register_with_cuda()) {
        ADD_FAILURE() << "the buffer could not be exported and registered";
        return nullptr;
    }
    return backend::cu_import_external_memory(context, buffer.export_fd(), size);
}

std::vector<u8> pattern(size_t size, u8 seed) {
    std::vector<u8> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = u8(seed + i * 7);
    return bytes;
}

}  // namespace

TEST_F(CudaBackendTest, RetainAndReleaseCountPrimaryContextReferences) {
    CudaContext* a = backend::retain_cuda_device(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mDevice, 0);
    EXPECT_NE(a->mContext, nullptr);
    EXPECT_EQ(a->mAllocator, memory_globals::default_allocator());
    CudaContext* b = backend::retain_cuda_device(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mContext, a->mContext);  // one primary context per device
    EXPECT_EQ(cuda_driver_testing::host_device_primary_refcount(), 2u);
    backend::release_cuda_device(a);
    EXPECT_EQ(cuda_driver_testing::host_device_primary_refcount(), 1u);
    backend::release_cuda_device(b);
    backend::release_cuda_device(nullptr);
    EXPECT_TRUE(mLog.mLines.empty());
}

TEST_F(CudaBackendTest, RetainOfAnOrdinalWithoutADeviceFails) {
    for (int ordinal : {1, 7, -1}) {
        mLog.mLines.clear();
        EXPECT_EQ(backend::retain_cuda_device(ordinal), nullptr) << ordinal;
        EXPECT_EQ(lines_of(mLog), report_lines("backend::retain_cuda_device 0", "CudaDriverLoader::cuDeviceGet",
                                               "invalid device ordinal"));
    }
    EXPECT_EQ(cuda_driver_testing::host_device_primary_refcount(), 0u);
}

TEST_F(CudaBackendTest, RetainFailsWhenThePrimaryContextCannotBeRetained) {
    cuda_driver_testing::host_device_fail_next(kCudaEntry_cuDevicePrimaryCtxRetain, CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(backend::retain_cuda_device(0), nullptr);
    EXPECT_EQ(lines_of(mLog), report_lines("backend::retain_cuda_device 1",
                                           "CudaDriverLoader::cuDevicePrimaryCtxRetain", "out of memory"));
    EXPECT_EQ(cuda_driver_testing::host_device_primary_refcount(), 0u);
}

TEST_F(CudaBackendTest, RetainByUuidTakesTheMatchingDeviceOrFallsBackToDeviceZero) {
    CUuuid own = cuda_driver_testing::host_device_uuid();
    u8 other[16];
    std::memset(other, 0xAB, sizeof(other));
    struct Case {
        const char* what;
        const u8* uuid;
        u32 count;
    };
    const Case cases[] = {
        {"the device's own UUID", reinterpret_cast<const u8*>(own.bytes), 16},
        {"a 15-byte UUID", reinterpret_cast<const u8*>(own.bytes), 15},
        {"a UUID no device has", other, 16},
        {"no UUID", nullptr, 0},
    };
    for (const Case& c : cases) {
        CudaContext* context = backend::retain_cuda_device(c.uuid, c.count);
        ASSERT_NE(context, nullptr) << c.what;
        EXPECT_EQ(context->mDevice, 0) << c.what;
        backend::release_cuda_device(context);
    }
    EXPECT_TRUE(mLog.mLines.empty());

    // An ordinal whose UUID cannot be read is skipped, and device 0 taken.
    cuda_driver_testing::host_device_fail_next(kCudaEntry_cuDeviceGetUuid, CUDA_ERROR_INVALID_DEVICE);
    CudaContext* context = backend::retain_cuda_device(reinterpret_cast<const u8*>(own.bytes), 16);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(lines_of(mLog), report_lines("backend::retain_cuda_device 2", "CudaDriverLoader::cuDeviceGetUuid",
                                           "invalid device ordinal"));
    backend::release_cuda_device(context);
    mLog.mLines.clear();

    // Without device 0 there is nothing to fall back to.
    cuda_driver_testing::host_device_fail_next(kCudaEntry_cuDeviceGet, CUDA_ERROR_NO_DEVICE);
    EXPECT_EQ(backend::retain_cuda_device(other, 15), nullptr);
    EXPECT_EQ(lines_of(mLog), report_lines("backend::retain_cuda_device 3", "CudaDriverLoader::cuDeviceGet",
                                           "no CUDA-capable device is detected"));
}

TEST_F(CudaBackendTest, UninitialisedDriverReportsTwoLinesPerCallUntilInitialised) {
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);
    cuda_driver_testing::host_device_set_initialised(false);

    EXPECT_EQ(backend::retain_cuda_device(0), nullptr);
    EXPECT_EQ(lines_of(mLog), not_initialised_lines());
    mLog.mLines.clear();

    EXPECT_EQ(backend::cu_mem_allocate(context, 64), 0u);
    EXPECT_EQ(lines_of(mLog),
              concat(not_initialised_lines(), {"KIV][ASSERT_FAILURE|CUDA API: Allocation failed."}));
    mLog.mLines.clear();

    EXPECT_TRUE(backend::init_cuda());
    EXPECT_TRUE(mLog.mLines.empty());
    CUdeviceptr ptr = backend::cu_mem_allocate(context, 64);
    EXPECT_NE(ptr, 0u);
    backend::cu_mem_deallocate(context, ptr);
    backend::release_cuda_device(context);
    EXPECT_TRUE(mLog.mLines.empty());
}

TEST_F(CudaBackendTest, AllocateAndDeallocate) {
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);

    // Size 0 and pointer 0 make no driver call: an uninitialised driver reports nothing.
    cuda_driver_testing::host_device_set_initialised(false);
    EXPECT_EQ(backend::cu_mem_allocate(context, 0), 0u);
    backend::cu_mem_deallocate(context, 0);
    EXPECT_TRUE(mLog.mLines.empty());
    cuda_driver_testing::host_device_set_initialised(true);

    CUdeviceptr ptr = backend::cu_mem_allocate(context, 1000);
    ASSERT_NE(ptr, 0u);
    EXPECT_EQ(ptr % 256, 0u);
    EXPECT_EQ(cuda_driver_testing::host_device_allocation_count(), 1u);
    backend::cu_mem_deallocate(context, ptr);
    EXPECT_EQ(cuda_driver_testing::host_device_allocation_count(), 0u);
    EXPECT_TRUE(mLog.mLines.empty());

    // More than the device holds.
    EXPECT_EQ(backend::cu_mem_allocate(context, u64(1) << 62), 0u);
    EXPECT_EQ(lines_of(mLog), concat(report_lines("backend::cu_mem_allocate 0", "CudaDriverLoader::cuMemAlloc",
                                                  "out of memory"),
                                     {"KIV][ASSERT_FAILURE|CUDA API: Allocation failed."}));
    mLog.mLines.clear();

    // Freeing what was never allocated (or twice).
    backend::cu_mem_deallocate(context, ptr);
    EXPECT_EQ(lines_of(mLog), concat(report_lines("backend::cu_mem_deallocate 0", "CudaDriverLoader::cuMemFree",
                                                  "invalid argument"),
                                     {"KIV][ASSERT_FAILURE|CUDA API: Deallocation failed."}));
    mLog.mLines.clear();

    // No context.
    EXPECT_EQ(backend::cu_mem_allocate(nullptr, 64), 0u);
    EXPECT_EQ(lines_of(mLog), std::vector<std::string>{"CUDA API|CUDA API: backend::cu_mem_allocate: No CUDA context."});

    backend::release_cuda_device(context);
}

TEST_F(CudaBackendTest, CopiesMoveBytesBetweenHostAllocationsAndImports) {
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);
    ExportedBuffer buffer(ExportedBuffer::EBacking::Memfd, 512);
    CudaExternalMemory* import = import_registered(context, buffer, 512);
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->mSize, 512u);
    EXPECT_EQ(import->mContext, context);
    CUdeviceptr device = backend::cu_mem_allocate(context, 512);
    ASSERT_NE(device, 0u);

    // Host -> device allocation -> import at an offset -> host.
    std::vector<u8> in = pattern(256, 3);
    EXPECT_TRUE(backend::cuda_mem_upload(device, in.data(), in.size()));
    EXPECT_TRUE(backend::cuda_mem_copy_to_ext_mem(device, import, 256, 128));
    std::vector<u8> out(512, 0xEE);
    EXPECT_TRUE(backend::cu_extmem_readback(import, out.data(), out.size()));
    EXPECT_EQ(0, std::memcmp(out.data() + 128, in.data(), 256));
    EXPECT_EQ(0, std::memcmp(buffer.mHost + 128, in.data(), 256));  // the exporter sees the same bytes

    // Host -> import -> device allocation -> import again (through the exporter's view).
    std::vector<u8> whole = pattern(512, 90);
    EXPECT_TRUE(backend::cu_extmem_upload(import, whole.data(), whole.size()));
    EXPECT_EQ(0, std::memcmp(buffer.mHost, whole.data(), 512));
    EXPECT_TRUE(backend::cuda_mem_copy_from_ext_mem(import, device, 512));
    std::memset(buffer.mHost, 0, 512);
    EXPECT_TRUE(backend::cuda_mem_copy_to_ext_mem(device, import, 512, 0));
    EXPECT_EQ(0, std::memcmp(buffer.mHost, whole.data(), 512));

    // Zero bytes copy nothing and succeed.
    EXPECT_TRUE(backend::cuda_mem_copy_to_ext_mem(device, import, 0, 512));
    backend::cu_synchronize(context);
    EXPECT_TRUE(mLog.mLines.empty());

    backend::cu_mem_deallocate(context, device);
    backend::cu_destroy_external_memory(import);
    backend::cu_destroy_external_memory(nullptr);
    EXPECT_TRUE(mLog.mLines.empty());
    backend::release_cuda_device(context);
}

TEST_F(CudaBackendTest, ImportFailuresCloseTheHandle) {
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);
    ExportedBuffer buffer(ExportedBuffer::EBacking::Memfd, 256);
    ASSERT_TRUE(buffer.valid());

    // Memory nobody registered.
    int fd = buffer.export_fd();
    EXPECT_EQ(backend::cu_import_external_memory(context, fd, 256), nullptr);
    EXPECT_TRUE(fd_is_closed(fd));
    EXPECT_EQ(lines_of(mLog), report_lines("backend::cu_import_external_memory 0",
                                           "CudaDriverLoader::cuImportExternalMemory", "invalid resource handle"));
    mLog.mLines.clear();

    // More bytes than the exporter has: the driver refuses.
    ASSERT_TRUE(buffer.register_with_cuda());
    fd = buffer.export_fd();
    EXPECT_EQ(backend::cu_import_external_memory(context, fd, 257), nullptr);
    EXPECT_TRUE(fd_is_closed(fd));
    EXPECT_EQ(lines_of(mLog), report_lines("backend::cu_import_external_memory 0",
                                           "CudaDriverLoader::cuImportExternalMemory", "invalid argument"));
    mLog.mLines.clear();

    // A range that does not lie in the memory object (or is empty) is refused
    // before the driver is asked.
    struct Range {
        u64 allocation, offset, size;
        const char* line;
    };
    const Range ranges[] = {
        {0, 0, 0, "0 bytes at offset 0 do not lie in a memory object of 0 bytes."},
        {256, 0, 0, "0 bytes at offset 0 do not lie in a memory object of 256 bytes."},
        {256, 200, 100, "100 bytes at offset 200 do not lie in a memory object of 256 bytes."},
        {256, 257, 1, "1 bytes at offset 257 do not lie in a memory object of 256 bytes."},
    };
    for (const Range& r : ranges) {
        CudaMemoryImport import;
        import.fd = buffer.export_fd();
        import.allocationSize = r.allocation;
        import.offset = r.offset;
        import.size = r.size;
        EXPECT_EQ(backend::cu_import_external_memory(context, import), nullptr) << r.line;
        EXPECT_TRUE(fd_is_closed(import.fd));
        EXPECT_EQ(lines_of(mLog), std::vector<std::string>{std::string("CUDA API|CUDA API: "
                                                                        "backend::cu_import_external_memory: ") +
                                                            r.line});
        mLog.mLines.clear();
    }

    // No context; no handle.
    fd = buffer.export_fd();
    EXPECT_EQ(backend::cu_import_external_memory(nullptr, fd, 256), nullptr);
    EXPECT_TRUE(fd_is_closed(fd));
    EXPECT_EQ(backend::cu_import_external_memory(context, -1, 256), nullptr);
    EXPECT_EQ(lines_of(mLog), (std::vector<std::string>{
                                  "CUDA API|CUDA API: backend::cu_import_external_memory: No CUDA context.",
                                  "CUDA API|CUDA API: backend::cu_import_external_memory: Invalid handle -1."}));
    mLog.mLines.clear();

    // A failed mapping destroys the import, which releases the handle.
    fd = buffer.export_fd();
    cuda_driver_testing::host_device_fail_next(kCudaEntry_cuExternalMemoryGetMappedBuffer, CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(backend::cu_import_external_memory(context, fd, 256), nullptr);
    EXPECT_EQ(cuda_driver_testing::host_device_import_count(), 0u);
    EXPECT_TRUE(fd_is_closed(fd));
    EXPECT_EQ(lines_of(mLog),
              report_lines("backend::cu_import_external_memory 1",
                           "CudaDriverLoader::cuExternalMemoryGetMappedBuffer", "out of memory"));

    backend::release_cuda_device(context);
}

TEST_F(CudaBackendTest, DestroyReleasesTheMappingTheImportAndItsHandle) {
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);
    ExportedBuffer buffer(ExportedBuffer::EBacking::Memfd, 128);
    ASSERT_TRUE(buffer.valid());
    ASSERT_TRUE(buffer.register_with_cuda());

    int fd = buffer.export_fd();
    CudaExternalMemory* import = backend::cu_import_external_memory(context, fd, 128);
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->mHandle, fd);
    EXPECT_FALSE(fd_is_closed(fd));  // the device holds it now
    EXPECT_EQ(cuda_driver_testing::host_device_mapping_count(), 1u);
    backend::cu_destroy_external_memory(import);
    EXPECT_EQ(cuda_driver_testing::host_device_mapping_count(), 0u);
    EXPECT_EQ(cuda_driver_testing::host_device_import_count(), 0u);
    EXPECT_TRUE(fd_is_closed(fd));
    EXPECT_TRUE(mLog.mLines.empty());

    // A failing destroy is reported; the record is freed all the same.
    import = backend::cu_import_external_memory(context, buffer.export_fd(), 128);
    ASSERT_NE(import, nullptr);
    cuda_driver_testing::host_device_fail_next(kCudaEntry_cuDestroyExternalMemory, CUDA_ERROR_INVALID_HANDLE);
    backend::cu_destroy_external_memory(import);
    EXPECT_EQ(lines_of(mLog), report_lines("backend::cu_destroy_external_memory 1",
                                           "CudaDriverLoader::cuDestroyExternalMemory", "invalid resource handle"));
    // The last release of the primary context takes the leftover import with it.
    backend::release_cuda_device(context);
    EXPECT_EQ(cuda_driver_testing::host_device_import_count(), 0u);
}

TEST_F(CudaBackendTest, CopiesOutsideKnownMemoryAreRefused) {
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);
    ExportedBuffer buffer(ExportedBuffer::EBacking::Memfd, 256);
    CudaExternalMemory* import = import_registered(context, buffer, 256);
    ASSERT_NE(import, nullptr);
    CUdeviceptr small = backend::cu_mem_allocate(context, 64);
    ASSERT_NE(small, 0u);
    std::vector<u8> host(1024, 1);

    // Past the end of the import, at any offset.
    EXPECT_FALSE(backend::cu_extmem_upload(import, host.data(), 257));
    EXPECT_FALSE(backend::cu_extmem_readback(import, host.data(), 257));
    EXPECT_FALSE(backend::cuda_mem_copy_from_ext_mem(import, small, 257));
    EXPECT_FALSE(backend::cuda_mem_copy_to_ext_mem(small, import, 64, 193));
    EXPECT_FALSE(backend::cuda_mem_copy_to_ext_mem(small, import, 64, ~u64(0)));
    ASSERT_EQ(mLog.mLines.size(), 5u);
    EXPECT_EQ(mLog.mLines[3].text,
              "CUDA API: backend::cuda_mem_copy_to_ext_mem: 64 bytes at offset 193 do not fit the 256 imported bytes.");
    mLog.mLines.clear();

    // Copies that run out of the device's own memory are refused.
    EXPECT_FALSE(backend::cuda_mem_copy_from_ext_mem(import, small, 256));  // 64-byte destination
    EXPECT_EQ(lines_of(mLog), report_lines("backend::cuda_mem_copy_from_ext_mem 0", "CudaDriverLoader::cuMemcpyDtoD",
                                           "invalid argument"));
    mLog.mLines.clear();
    EXPECT_FALSE(backend::cuda_mem_upload(small + 32, host.data(), 64));
    EXPECT_EQ(lines_of(mLog), report_lines("backend::cuda_mem_upload 1", "CudaDriverLoader::cuMemcpyHtoD",
                                           "invalid argument"));
    mLog.mLines.clear();
    // Bytes that begin outside the allocation and run into it.
    EXPECT_FALSE(backend::cuda_mem_copy_to_ext_mem(small - 16, import, 32, 0));
    EXPECT_FALSE(backend::cuda_mem_copy_from_ext_mem(import, small - 8, 16));
    EXPECT_EQ(mLog.mLines.size(), 10u);
    mLog.mLines.clear();
    // A plain host address has no context to upload in (as on a driver).
    CUdeviceptr unknown = reinterpret_cast<CUdeviceptr>(host.data());
    EXPECT_FALSE(backend::cuda_mem_upload(unknown, host.data() + 512, 64));
    EXPECT_EQ(lines_of(mLog), report_lines("backend::cuda_mem_upload 0", "CudaDriverLoader::cuPointerGetAttribute",
                                           "invalid argument"));
    mLog.mLines.clear();
    backend::cu_mem_deallocate(context, small);
    backend::cu_destroy_external_memory(import);
    backend::release_cuda_device(context);
}

// Device memory is host memory here: a device address the device does not know is
// the caller's own memory (a CPU tensor's data, a NumPy array) and is copied as it
// would be with a driver's unified addressing, without naming it first.
TEST_F(CudaBackendTest, CallerMemoryIsCopiedAsGivenAndBadAddressesFail) {
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);
    ExportedBuffer buffer(ExportedBuffer::EBacking::Memfd, 256);
    CudaExternalMemory* import = import_registered(context, buffer, 256);
    ASSERT_NE(import, nullptr);

    std::vector<u8> caller = pattern(512, 40);
    const CUdeviceptr caller_ptr = reinterpret_cast<CUdeviceptr>(caller.data());
    EXPECT_TRUE(backend::cuda_mem_copy_to_ext_mem(caller_ptr, import, 256, 0));
    EXPECT_EQ(0, std::memcmp(buffer.mHost, caller.data(), 256));
    EXPECT_TRUE(backend::cuda_mem_copy_to_ext_mem(caller_ptr + 100, import, 128, 64));
    EXPECT_EQ(0, std::memcmp(buffer.mHost + 64, caller.data() + 100, 128));
    // And back into the caller's memory.
    std::vector<u8> back(256, 0);
    EXPECT_TRUE(backend::cuda_mem_copy_from_ext_mem(import, reinterpret_cast<CUdeviceptr>(back.data()), 256));
    EXPECT_EQ(0, std::memcmp(back.data(), buffer.mHost, 256));
    EXPECT_TRUE(mLog.mLines.empty());

    // An address that is not mapped, a destination that cannot be written, the null
    // address and a range wrapping the address space fail the copy (no fault).
    const size_t page = size_t(sysconf(_SC_PAGE_SIZE));
    u8* pages = static_cast<u8*>(mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    u8* read_only = pages;
    u8* gone = pages + page;
    mLog.mLines.clear();
    EXPECT_FALSE(backend::cuda_mem_copy_to_ext_mem(reinterpret_cast<CUdeviceptr>(gone), import, 64, 0));
    EXPECT_FALSE(backend::cuda_mem_copy_to_ext_mem(reinterpret_cast<CUdeviceptr>(gone - 32), import, 64, 0));
    EXPECT_FALSE(backend::cuda_mem_copy_from_ext_mem(import, reinterpret_cast<CUdeviceptr>(read_only), 64));
    EXPECT_FALSE(backend::cuda_mem_copy_to_ext_mem(0, import, 64, 0));
    EXPECT_FALSE(backend::cuda_mem_copy_to_ext_mem(~CUdeviceptr(0) - 8, import, 64, 0));
    EXPECT_EQ(lines_of(mLog).front(), "CUDA API|Driver API ERROR:");
    ASSERT_EQ(munmap(pages, 2 * page), 0);

    // Memory of an import whose exporter let it go is refused, also as caller memory.
    ASSERT_TRUE(buffer.unregister_from_cuda());
    std::vector<u8> out(64, 0);
    mLog.mLines.clear();
    EXPECT_FALSE(backend::cu_extmem_readback(import, out.data(), out.size()));
    CudaExternalMemory* other = nullptr;
    {
        ExportedBuffer second(ExportedBuffer::EBacking::Memfd, 64);
        ASSERT_TRUE(second.valid());
        ASSERT_TRUE(second.register_with_cuda());
        other = backend::cu_import_external_memory(context, second.export_fd(), 64);
        ASSERT_NE(other, nullptr);
        EXPECT_FALSE(backend::cuda_mem_copy_to_ext_mem(import->mMappedPtr, other, 64, 0));
        backend::cu_destroy_external_memory(other);
        ASSERT_TRUE(second.unregister_from_cuda());
    }
    backend::cu_destroy_external_memory(import);
    backend::release_cuda_device(context);
}

TEST_F(CudaBackendTest, ContextStackIsBalancedAfterEveryWrapper) {
    const CudaDriverLoader* driver = CudaDriverLoader::ensure_loaded();
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);
    ExportedBuffer buffer(ExportedBuffer::EBacking::Memfd, 256);
    CudaExternalMemory* import = import_registered(context, buffer, 256);
    ASSERT_NE(import, nullptr);
    CUdeviceptr device = backend::cu_mem_allocate(context, 256);
    ASSERT_NE(device, 0u);
    std::vector<u8> host(256, 5);

    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"init", [] { backend::init_cuda(); }},
        {"retain and release", [] { backend::release_cuda_device(backend::retain_cuda_device(0)); }},
        {"retain out of range", [] { backend::retain_cuda_device(3); }},
        {"import and destroy",
         [&] { backend::cu_destroy_external_memory(backend::cu_import_external_memory(context, buffer.export_fd(), 256)); }},
        {"failed import", [&] { backend::cu_import_external_memory(context, buffer.export_fd(), 4096); }},
        {"allocate and free", [&] { backend::cu_mem_deallocate(context, backend::cu_mem_allocate(context, 32)); }},
        {"failed allocation", [&] { backend::cu_mem_allocate(context, u64(1) << 62); }},
        {"failed free", [&] { backend::cu_mem_deallocate(context, 16); }},
        {"readback", [&] { backend::cu_extmem_readback(import, host.data(), 256); }},
        {"upload", [&] { backend::cu_extmem_upload(import, host.data(), 256); }},
        {"copy from import", [&] { backend::cuda_mem_copy_from_ext_mem(import, device, 256); }},
        {"failed copy from import", [&] { backend::cuda_mem_copy_from_ext_mem(import, 16, 256); }},
        {"copy to import", [&] { backend::cuda_mem_copy_to_ext_mem(device, import, 128, 128); }},
        {"failed copy to import", [&] { backend::cuda_mem_copy_to_ext_mem(16, import, 128, 0); }},
        {"upload to device", [&] { backend::cuda_mem_upload(device, host.data(), 256); }},
        {"failed upload to device", [&] { backend::cuda_mem_upload(device + 8, host.data(), 256); }},
        {"synchronize", [&] { backend::cu_synchronize(context); }},
    };
    // With an empty stack and with a context of the caller's on it.
    for (bool outer : {false, true}) {
        if (outer) {
            ASSERT_EQ(driver->cuCtxPushCurrent_v2(context->mContext), CUDA_SUCCESS);
        }
        for (const Case& c : cases) {
            u32 depth = cuda_driver_testing::host_device_context_depth();
            CUcontext current = cuda_driver_testing::host_device_current_context();
            c.call();
            EXPECT_EQ(cuda_driver_testing::host_device_context_depth(), depth) << c.what;
            EXPECT_EQ(cuda_driver_testing::host_device_current_context(), current) << c.what;
        }
        // A push that fails must not be answered by a pop of the caller's context.
        u32 depth = cuda_driver_testing::host_device_context_depth();
        cuda_driver_testing::host_device_fail_next(kCudaEntry_cuCtxPushCurrent_v2, CUDA_ERROR_INVALID_CONTEXT);
        backend::cu_synchronize(context);
        EXPECT_EQ(cuda_driver_testing::host_device_context_depth(), depth);
        if (outer) {
            ASSERT_EQ(driver->cuCtxPopCurrent_v2(nullptr), CUDA_SUCCESS);
        }
    }

    backend::cu_mem_deallocate(context, device);
    backend::cu_destroy_external_memory(import);
    backend::release_cuda_device(context);
}
