// The denoiser of a build without an image-denoising library: init says why
// denoising is off, and the disabled denoiser does nothing in any step, so the
// frames of the path-tracing modes render without it.
#include <gtest/gtest.h>

#include "core/memory_globals.h"
#include "rendering/denoiser.h"
#include "rendering_test_support.h"

namespace {

class DenoiserTest : public RenderingGpuTest {};

TEST_F(DenoiserTest, InitReportsOnceAndLeavesItDisabled) {
    Denoiser denoiser(memory_globals::default_allocator());
    EXPECT_FALSE(denoiser.is_enabled()) << "disabled after construction";
    EXPECT_FALSE(denoiser.init(mDevice, 64, 64));
    EXPECT_FALSE(denoiser.is_enabled());
    const bool exportable = gfx::device_has_feature(mDevice, u32(EDeviceFeature::ExternalMemory));
    const char* line = exportable ? "Failed to create OIDN device. Denoising will be disabled. Is OIDN installed with "
                                    "the correct support?"
                                  : "Device does not support ExternalMemory feature. Denoising will be disabled.";
    EXPECT_EQ(mCapture.logger().count(Denoiser::kTag, line), 1u);
    EXPECT_EQ(reported().size(), 1u);

    Denoiser none(memory_globals::default_allocator());
    EXPECT_FALSE(none.init(nullptr, 64, 64));
    EXPECT_EQ(mCapture.logger().count(Denoiser::kTag,
                                      "Device does not support ExternalMemory feature. Denoising will be disabled."),
              exportable ? 1u : 2u);
}

TEST_F(DenoiserTest, DisabledStepsRecordNothingAndReleaseTwiceIsHarmless) {
    Denoiser denoiser(memory_globals::default_allocator());
    denoiser.release();  // before init
    denoiser.init(mDevice, 32, 32);
    mCapture.logger().clear();
    DenoiserInputs in;
    in.queue = mQueue;
    in.cmd = mCmd;
    in.width = in.height = 32;
    begin();
    // The frame renderer's step, skipped as a whole while disabled.
    if (denoiser.is_enabled()) ADD_FAILURE() << "no denoising device in this build";
    denoiser.pack(in);
    denoiser.execute(in);
    denoiser.unpack(in);
    submit_and_wait();
    denoiser.reload();
    denoiser.release();
    denoiser.release();
    EXPECT_FALSE(denoiser.is_enabled());
    EXPECT_TRUE(reported().empty());
}

}  // namespace
