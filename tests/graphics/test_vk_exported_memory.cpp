// Exportable buffer memory as importers must be told about it (size of the
// memory object, dedication), on lavapipe as it is and under the strict export
// layer, which makes it behave like a GPU driver: coarser requirements,
// dedicated allocations preferred or required, and its answer on whether memory
// can be exported. And the ownership transfers of shared buffers, as the layer
// records them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gpu_test_support.h"
#include "graphics/exported_memory.h"
#include "strict_export_layer.h"

using namespace vk_backend;

namespace {

using ExportedMemoryTest = GpuWorkTest;

// The device runs through the strict export layer, set up before it is made.
class StrictExportedMemoryTest : public GpuWorkTest {
protected:
    void start(u64 granularity, EStrictDedication dedication) {
        mLayer = std::make_unique<StrictExportLayer>(granularity, dedication);
        ASSERT_TRUE(mLayer->ready());
        GpuWorkTest::SetUp();
    }
    void SetUp() override {}
    void TearDown() override {
        if (mDevice) GpuWorkTest::TearDown();
        if (mLayer) {
            EXPECT_EQ(mLayer->breach_count(), 0u) << mLayer->breaches();
        }
        mLayer.reset();
    }

    // What an importer of the buffer's exported fd learns from the driver.
    KivExportedMemory exported_truth(GraphicsBuffer* buffer) {
        KivExportedMemory truth{};
        const int fd = gfx::graphics_buffer_shared_handle(buffer);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(kiv_exported_memory_describe(fd, &truth, nullptr, nullptr), 1) << "the layer recorded the export";
        close(fd);
        return truth;
    }

    std::unique_ptr<StrictExportLayer> mLayer;
};

}  // namespace

TEST_F(ExportedMemoryTest, ImportersAreToldTheMemoryObjectOfTheBuffer) {
    GraphicsBuffer* shared = gfx::create_graphics_buffer(mDevice, 3000, 12, EGraphicsBufferType::Default,
                                                         u32(EGraphicsBufferFlags::Exportable), "Shared");
    ASSERT_NE(shared, nullptr);
    ExportedMemoryInfo info;
    ASSERT_TRUE(gfx::buffer_exported_memory(shared, &info));
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(mDevice->mDevice, shared->mBuffer, &requirements);
    EXPECT_EQ(info.allocationSize, requirements.size);
    EXPECT_EQ(info.offset, 0u);
    EXPECT_EQ(info.size, 3000u);
    EXPECT_FALSE(info.dedicated) << "lavapipe neither prefers nor requires dedicated memory";

    GraphicsBuffer* plain = gfx::create_graphics_buffer(mDevice, 64, 4, EGraphicsBufferType::Default, 0, "Plain");
    EXPECT_FALSE(gfx::buffer_exported_memory(plain, &info));

    u8 uuid[16];
    EXPECT_TRUE(gfx::device_uuid(mDevice, uuid));
    gfx::destroy_graphics_buffer(plain);
    gfx::destroy_graphics_buffer(shared);
}

TEST_F(StrictExportedMemoryTest, MemoryObjectsLargerThanTheirBuffersAreAllocatedAndReportedWhole) {
    start(4096, EStrictDedication::None);
    if (HasFatalFailure()) return;
    GraphicsBuffer* shared = gfx::create_graphics_buffer(mDevice, 3000, 12, EGraphicsBufferType::Default,
                                                         u32(EGraphicsBufferFlags::Exportable), "Shared");
    ASSERT_NE(shared, nullptr);
    ExportedMemoryInfo info;
    ASSERT_TRUE(gfx::buffer_exported_memory(shared, &info));
    EXPECT_EQ(info.allocationSize, 4096u);
    EXPECT_EQ(info.size, 3000u);
    EXPECT_FALSE(info.dedicated);
    const KivExportedMemory truth = exported_truth(shared);
    EXPECT_EQ(truth.allocationSize, 4096u);
    EXPECT_EQ(truth.dedicated, 0);
    u8 uuid[16];
    ASSERT_TRUE(gfx::device_uuid(mDevice, uuid));
    EXPECT_EQ(std::memcmp(truth.deviceUuid, uuid, 16), 0);

    // An importer's mapping of the fd sees the bytes the GPU writes.
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, 3000, 4, EGraphicsBufferType::Upload, 0, "Upload");
    const std::vector<u8> data = byte_pattern(3000, 5);
    gfx::graphics_buffer_upload(upload, data.data(), data.size(), 0);
    begin();
    gfx::cmdb_acquire_exported_buffer(mCmd, shared);
    gfx::cmdb_copy_graphics_buffer(mCmd, upload, 0, shared, 0, data.size());
    gfx::cmdb_release_exported_buffer(mCmd, shared);
    submit_and_wait();
    const int fd = gfx::graphics_buffer_shared_handle(shared);
    void* alias = kiv_exported_memory_map(fd, &truth, 0, 3000);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(std::memcmp(alias, data.data(), data.size()), 0);
    kiv_exported_memory_unmap(alias, 3000);
    close(fd);
    gfx::destroy_graphics_buffer(upload);
    gfx::destroy_graphics_buffer(shared);
}

// Dedicated where the driver requires it, and where it only prefers it for an
// importer that can be told (CUDA), not for one that cannot (the denoiser).
TEST_F(StrictExportedMemoryTest, MemoryIsDedicatedWhereTheDriverAsksAndTheImporterCanBeTold) {
    start(0, EStrictDedication::None);
    if (HasFatalFailure()) return;
    struct Case {
        u64 granularity;
        EStrictDedication dedication;
        bool forCuda, forDenoiser;
        u64 allocation;
    };
    const Case cases[] = {
        {0, EStrictDedication::None, false, false, 1000},
        {256, EStrictDedication::Preferred, true, false, 1024},
        {0, EStrictDedication::Required, true, true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.dedication));
        mLayer->configure(c.granularity, c.dedication);
        GraphicsBuffer* cuda = gfx::create_graphics_buffer(mDevice, 1000, 4, EGraphicsBufferType::Default,
                                                           u32(EGraphicsBufferFlags::Exportable), "For CUDA");
        GraphicsBuffer* oidn =
            gfx::create_exportable_buffer(mDevice, 1000, 6, EExportDedication::OnlyWhereRequired, "For the denoiser");
        ASSERT_TRUE(cuda && oidn);
        ExportedMemoryInfo info;
        ASSERT_TRUE(gfx::buffer_exported_memory(cuda, &info));
        EXPECT_EQ(info.dedicated, c.forCuda);
        EXPECT_EQ(info.allocationSize, c.allocation);
        EXPECT_EQ(exported_truth(cuda).dedicated, c.forCuda ? 1 : 0);
        ASSERT_TRUE(gfx::buffer_exported_memory(oidn, &info));
        EXPECT_EQ(info.dedicated, c.forDenoiser);
        EXPECT_EQ(exported_truth(oidn).dedicated, c.forDenoiser ? 1 : 0);
        gfx::destroy_graphics_buffer(cuda);
        gfx::destroy_graphics_buffer(oidn);
        EXPECT_EQ(mLayer->breach_count(), 0u) << mLayer->breaches();
    }
}

// Ownership goes to the external queue family and back around the commands
// that use a shared buffer: the layer records the transfers and the copies in
// the order the GPU runs them, and each use by the other API (through the host
// view here) must come after a release and before the next acquire. What the
// copies moved arrives.
TEST_F(StrictExportedMemoryTest, SharedBuffersAreAcquiredAndReleasedAroundTheirUse) {
    start(0, EStrictDedication::None);
    if (HasFatalFailure()) return;
    GraphicsBuffer* shared = gfx::create_graphics_buffer(mDevice, 4096, 4, EGraphicsBufferType::Default,
                                                         u32(EGraphicsBufferFlags::Exportable), "Shared");
    GraphicsBuffer* plain = gfx::create_graphics_buffer(mDevice, 4096, 4, EGraphicsBufferType::Default, 0, "Plain");
    GraphicsBuffer* upload = gfx::create_graphics_buffer(mDevice, 4096, 4, EGraphicsBufferType::Upload, 0, "Upload");
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, 4096, 4, EGraphicsBufferType::Readback, 0, "Readback");
    ASSERT_TRUE(shared && plain && upload && readback);
    ExportedMemoryView view;
    ASSERT_TRUE(gfx::buffer_exported_view(shared, &view));
    const u64 handle = u64(shared->mBuffer);

    // Another API writes the shared bytes, then a frame reads them and writes
    // new ones, which the other API reads; twice over.
    for (u8 round = 0; round < 2; ++round) {
        const std::vector<u8> theirs = byte_pattern(4096, u8(10 + round));
        std::memcpy(view.data, theirs.data(), theirs.size());
        mLayer->external_use(handle);
        const std::vector<u8> ours = byte_pattern(4096, u8(90 + round));
        gfx::graphics_buffer_upload(upload, ours.data(), ours.size(), 0);
        begin();
        gfx::cmdb_acquire_exported_buffer(mCmd, shared);
        gfx::cmdb_copy_graphics_buffer(mCmd, shared, 0, plain, 0, 4096);
        gfx::cmdb_copy_graphics_buffer(mCmd, upload, 0, shared, 0, 4096);
        gfx::cmdb_release_exported_buffer(mCmd, shared);
        // A buffer that is not shared gets a plain barrier.
        gfx::cmdb_acquire_exported_buffer(mCmd, plain);
        gfx::cmdb_copy_graphics_buffer(mCmd, plain, 0, readback, 0, 4096);
        gfx::cmdb_release_exported_buffer(mCmd, plain);
        submit_and_wait();
        EXPECT_EQ(read_buffer(readback, 4096), theirs);
        EXPECT_EQ(std::memcmp(view.data, ours.data(), ours.size()), 0);
        mLayer->external_use(handle);
    }
    const std::string record = mLayer->ownership(handle);
    EXPECT_EQ(ownership_breaks(record), "");
    EXPECT_EQ(std::count(record.begin(), record.end(), 'U'), 4) << record;
    EXPECT_EQ(mLayer->ownership(u64(plain->mBuffer)), "") << "only exported buffers change owners";
    for (GraphicsBuffer* b : {shared, plain, upload, readback}) gfx::destroy_graphics_buffer(b);
}

// The driver's answer on exporting buffer memory decides: memory it exports
// only as dedicated allocations is dedicated for every importer, and a buffer
// whose memory it cannot export is made without export, with one warning.
TEST_F(StrictExportedMemoryTest, TheDriversAnswerOnExportIsHonoured) {
    start(0, EStrictDedication::None);
    if (HasFatalFailure()) return;
    mLayer->answer_export(EStrictExportAnswer::DedicatedOnly);
    GraphicsBuffer* cuda = gfx::create_graphics_buffer(mDevice, 1000, 4, EGraphicsBufferType::Default,
                                                       u32(EGraphicsBufferFlags::Exportable), "For CUDA");
    GraphicsBuffer* oidn =
        gfx::create_exportable_buffer(mDevice, 1000, 6, EExportDedication::OnlyWhereRequired, "For the denoiser");
    ASSERT_TRUE(cuda && oidn);
    for (GraphicsBuffer* b : {cuda, oidn}) {
        ExportedMemoryInfo info;
        ASSERT_TRUE(gfx::buffer_exported_memory(b, &info));
        EXPECT_TRUE(info.dedicated);
        EXPECT_EQ(exported_truth(b).dedicated, 1);
        gfx::destroy_graphics_buffer(b);
    }

    mLayer->answer_export(EStrictExportAnswer::NotExportable);
    mCapture.logger().clear();
    GraphicsBuffer* plain = gfx::create_graphics_buffer(mDevice, 1000, 4, EGraphicsBufferType::Default,
                                                        u32(EGraphicsBufferFlags::Exportable), "Not shareable");
    ASSERT_NE(plain, nullptr);
    ExportedMemoryInfo info;
    EXPECT_FALSE(gfx::buffer_exported_memory(plain, &info));
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").size(), 1u);
    gfx::destroy_graphics_buffer(plain);
}
