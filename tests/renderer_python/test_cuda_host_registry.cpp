// The registry of exported memory and zero-copy imports on the host-memory device.

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "cuda_test_support.h"

namespace {

class CudaHostRegistryTest : public CudaTest {
protected:
    void SetUp() override {
        CudaTest::SetUp();
        if (!on_host_memory_device()) GTEST_SKIP() << "a CUDA driver is installed";
        mContext = backend::retain_cuda_device(0);
        ASSERT_NE(mContext, nullptr);
    }
    void TearDown() override {
        backend::release_cuda_device(mContext);
        CudaTest::TearDown();
    }
    CudaContext* mContext = nullptr;
};

}  // namespace

TEST_F(CudaHostRegistryTest, ImportSharesTheExportersBytesBothWays) {
    for (auto backing : {ExportedBuffer::EBacking::Memfd, ExportedBuffer::EBacking::File}) {
        SCOPED_TRACE(backing == ExportedBuffer::EBacking::Memfd ? "memfd" : "file");
        const size_t size = 3 * 4096 + 100;
        ExportedBuffer buffer(backing, size);
        ASSERT_TRUE(buffer.valid());
        ASSERT_TRUE(buffer.register_with_cuda());

        // Every export is a fresh fd of the same memory.
        CudaExternalMemory* import = backend::cu_import_external_memory(mContext, buffer.export_fd(), size);
        ASSERT_NE(import, nullptr);
        EXPECT_EQ(import->mMappedPtr, reinterpret_cast<CUdeviceptr>(buffer.mHost));

        // Written by the exporter, read through the layer.
        for (size_t i = 0; i < size; ++i) buffer.mHost[i] = u8(i * 13 + 1);
        std::vector<u8> read(size);
        ASSERT_TRUE(backend::cu_extmem_readback(import, read.data(), size));
        EXPECT_EQ(0, std::memcmp(read.data(), buffer.mHost, size));

        // Written through the layer, read by the exporter and through a second mapping of
        // the exported file.
        std::vector<u8> written(size);
        for (size_t i = 0; i < size; ++i) written[i] = u8(255 - i * 3);
        ASSERT_TRUE(backend::cu_extmem_upload(import, written.data(), size));
        EXPECT_EQ(0, std::memcmp(buffer.mHost, written.data(), size));
        void* second = mmap(nullptr, size, PROT_READ, MAP_SHARED, buffer.mFd, 0);
        ASSERT_NE(second, MAP_FAILED);
        EXPECT_EQ(0, std::memcmp(second, written.data(), size));
        munmap(second, size);

        // A second import of the same memory sees the same bytes.
        CudaExternalMemory* again = backend::cu_import_external_memory(mContext, buffer.export_fd(), 4096);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->mMappedPtr, import->mMappedPtr);
        backend::cu_destroy_external_memory(again);
        backend::cu_destroy_external_memory(import);
        EXPECT_TRUE(mLog.mLines.empty());
    }
}

TEST_F(CudaHostRegistryTest, RegistrationsCountAndConflictsAreRefused) {
    ExportedBuffer buffer(ExportedBuffer::EBacking::Memfd, 4096);
    ASSERT_TRUE(buffer.valid());
    CudaFdIdentity identity;
    int exported = buffer.export_fd();
    ASSERT_TRUE(cuda_fd_identity_of_fd(exported, &identity));  // an exported fd names the same file
    close(exported);
    EXPECT_EQ(identity.device, buffer.mIdentity.device);
    EXPECT_EQ(identity.inode, buffer.mIdentity.inode);
    EXPECT_FALSE(cuda_fd_identity_of_fd(-1, &identity));

    // Registered twice: imports work until the second unregistration.
    ASSERT_TRUE(buffer.register_with_cuda());
    ASSERT_TRUE(buffer.register_with_cuda());
    ASSERT_TRUE(buffer.unregister_from_cuda());
    CudaExternalMemory* import = backend::cu_import_external_memory(mContext, buffer.export_fd(), 4096);
    ASSERT_NE(import, nullptr);
    backend::cu_destroy_external_memory(import);
    ASSERT_TRUE(buffer.unregister_from_cuda());
    EXPECT_TRUE(mLog.mLines.empty());

    EXPECT_EQ(backend::cu_import_external_memory(mContext, buffer.export_fd(), 4096), nullptr);
    mLog.mLines.clear();

    // The same file cannot stand for two mappings; nor can nothing be registered.
    ASSERT_TRUE(buffer.register_with_cuda());
    EXPECT_FALSE(cuda_host_registry_register(buffer.mIdentity, buffer.mHost + 64, 4096));
    EXPECT_FALSE(cuda_host_registry_register(buffer.mIdentity, buffer.mHost, 2048));
    EXPECT_FALSE(cuda_host_registry_register(cuda_fd_identity(1, 2), nullptr, 4096));
    EXPECT_FALSE(cuda_host_registry_register(cuda_fd_identity(1, 2), buffer.mHost, 0));
    EXPECT_FALSE(cuda_host_registry_unregister(cuda_fd_identity(1, 2)));
    ASSERT_EQ(mLog.mLines.size(), 5u);
    for (const LogLine& line : mLog.mLines) EXPECT_EQ(line.tag, "CUDA API");
    EXPECT_EQ(mLog.mLines[4].text, "CUDA API: Exported memory (device 1, inode 2) is not registered.");
}

TEST_F(CudaHostRegistryTest, ImportsOfUnregisteredMemoryStopWorkingButStillDestroy) {
    ExportedBuffer buffer(ExportedBuffer::EBacking::Memfd, 4096);
    ASSERT_TRUE(buffer.valid());
    ASSERT_TRUE(buffer.register_with_cuda());
    CudaExternalMemory* import = backend::cu_import_external_memory(mContext, buffer.export_fd(), 4096);
    ASSERT_NE(import, nullptr);

    // The exporter frees its buffer first (as the bridge's shut-down order has it).
    ASSERT_TRUE(buffer.unregister_from_cuda());
    std::vector<u8> host(4096);
    EXPECT_FALSE(backend::cu_extmem_readback(import, host.data(), host.size()));
    EXPECT_FALSE(backend::cu_extmem_upload(import, host.data(), host.size()));
    mLog.mLines.clear();

    backend::cu_destroy_external_memory(import);
    EXPECT_TRUE(mLog.mLines.empty());
}
