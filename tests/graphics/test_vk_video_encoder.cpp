// The H.264 encoder on a device without video encode (lavapipe): no encoder,
// no video textures or bitstream buffers, no video-encode command buffer, and
// every encoder operation given no encoder refuses with one line; the settings
// a device with encode would refuse; the encoder's own state (IDR requests,
// rate-control changes) on an encoder record made by hand; and what it asks of a
// GPU's video driver, through a strict stand-in of one.
#include <cstring>
#include <string>
#include <vector>

#include "command_test_support.h"
#include "strict_video_driver.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_video_encoder.h"

namespace {

class VideoEncoderTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        if (HasFatalFailure()) return;
        if (gfx::device_has_feature(mDevice, u32(EDeviceFeature::VideoEncode)))
            GTEST_SKIP() << "these tests are about a device without H.264 encode";
        mCapture.logger().clear();
    }

    u32 assertions() { return u32(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).size()); }
    bool logged(const char* part) {
        for (const LoggedLine& l : mCapture.logger().lines())
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(VideoEncoderTest, DeviceWithoutEncodeMakesNoEncoderAndSaysSoOnce) {
    EXPECT_EQ(gfx::create_video_encoder(mDevice, 1920, 1080, 5000000, 30, 30), nullptr);
    ASSERT_EQ(assertions(), 1u);
    const std::string line = mCapture.logger().lines_with(LogLevel::Error, kAssertTag)[0].text;
    EXPECT_NE(line.find("has no H.264 encode"), std::string::npos) << line;
    EXPECT_NE(line.find(gfx::device_name(mDevice)), std::string::npos) << line;
}

TEST_F(VideoEncoderTest, EveryOperationGivenNoEncoderRefusesWithOneLine) {
    gfx::destroy_video_encoder(nullptr);  // like every destroy: nothing to do, nothing said
    EXPECT_EQ(assertions(), 0u);

    EXPECT_EQ(gfx::video_encoder_bytes_written(nullptr), 0u);
    EXPECT_EQ(assertions(), 1u);
    // The size is written on every path.
    u32 size = 12345;
    EXPECT_EQ(gfx::video_encoder_get_header(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(assertions(), 2u);
    EXPECT_EQ(gfx::video_encoder_get_header(nullptr, nullptr), nullptr);
    EXPECT_EQ(assertions(), 3u);
    gfx::video_encoder_set_bitrate(nullptr, 1000);
    EXPECT_EQ(assertions(), 4u);
    gfx::video_encoder_set_frame_rate(nullptr, 30);
    EXPECT_EQ(assertions(), 5u);
    gfx::video_encoder_force_idr(nullptr);
    EXPECT_EQ(assertions(), 6u);
    EXPECT_FALSE(gfx::video_encoder_is_idr_frame(nullptr));
    EXPECT_EQ(assertions(), 7u);

    // The encode records nothing: the command buffer still closes and runs.
    Texture* input = texture(ETextureDimension::Tex2D, 64, 64, 1, 1, ETextureFormat::RGBA8_UNorm);
    GraphicsBuffer* bitstream = buffer(4096, EGraphicsBufferType::Readback);
    begin();
    gfx::cmdb_encode_video(mCmd, nullptr, input, bitstream);
    submit_and_wait();
    EXPECT_EQ(assertions(), 8u);
    EXPECT_TRUE(logged("cmdb_encode_video"));
}

TEST_F(VideoEncoderTest, VideoResourcesAndCommandBuffersNeedADeviceWithEncode) {
    const float4 zero;
    EXPECT_EQ(gfx::create_texture(mDevice, ETextureDimension::Tex2D, 64, 64, 1, 1, 0, ETextureFormat::NV12, &zero, "NV12"),
              nullptr);
    EXPECT_EQ(assertions(), 1u);
    EXPECT_TRUE(logged("Video textures need a device with H.264 encode."));
    EXPECT_EQ(gfx::create_graphics_buffer(mDevice, 4096, 1, EGraphicsBufferType::Readback,
                                          u32(EGraphicsBufferFlags::VideoBitstream), "Bitstream"),
              nullptr);
    EXPECT_EQ(assertions(), 2u);
    EXPECT_TRUE(logged("Video bitstream buffers need a device with H.264 encode."));

    // No video-encode family: no command pool is asked for on a family that does
    // not exist (the validation layer would crash on it); one line, null.
    EXPECT_EQ(gfx::create_command_buffer(mDevice, EQueueType::VideoEncode), nullptr);
    EXPECT_EQ(assertions(), 3u);
    EXPECT_TRUE(logged("has no video-encode queue family"));
    EXPECT_EQ(mDevice->mTextureCount.load(), 0u);
    EXPECT_EQ(mDevice->mBufferCount.load(), 0u);
}

// A device record that reports H.264 encode with the limits of a typical GPU;
// the cases then take one thing away each. Nothing of it reaches Vulkan.
struct FakeEncodeDevice {
    FakeEncodeDevice() : device(gfx::allocator()) {
        device.mName.assign("fake encoder");
        device.mCapabilities = u32(EDeviceFeature::VideoEncode);
        device.mVideoQueueCount = 1;
        device.mVideoFamily = 1;
        device.mVideoMaxExtent[0] = 4096;
        device.mVideoMaxExtent[1] = 4096;
        VideoEncodeLimits& l = device.mVideoLimits;
        l.flags = VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR;
        l.minExtent[0] = 32;
        l.minExtent[1] = 32;
        l.maxDpbSlots = 17;
        l.maxActiveReferencePictures = 16;
        l.rateControlModes = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR | VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR;
        l.maxBitrate = 100000000;
        l.feedbackFlags = VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR;
        l.maxLevel = STD_VIDEO_H264_LEVEL_IDC_5_2;
    }
    Device device;
};

TEST_F(VideoEncoderTest, SettingsTheEncoderCannotUseAreRefusedWithTheReason) {
    struct Case {
        const char* what;
        i32 width, height;
        u32 bitrate;
        i32 fps, gop;
        void (*change)(Device&);
        const char* reason;  // part of the one line; null when the settings are usable
    };
    const Case cases[] = {
        {"usable", 1920, 1080, 5000000, 30, 30, nullptr, nullptr},
        {"GOP of one", 1280, 720, 5000000, 60, 1, nullptr, nullptr},
        {"largest GOP", 1280, 720, 5000000, 60, 32768, nullptr, nullptr},
        {"GOP of zero", 1920, 1080, 5000000, 30, 0, nullptr, "gopSize must be at least 1."},
        {"negative GOP", 1920, 1080, 5000000, 30, -4, nullptr, "gopSize must be at least 1."},
        {"GOP beyond the counters", 1920, 1080, 5000000, 30, 32769, nullptr, "gopSize must be at most 32768"},
        {"odd width", 1921, 1080, 5000000, 30, 30, nullptr, "even, positive width and height"},
        {"zero height", 1920, 0, 5000000, 30, 30, nullptr, "even, positive width and height"},
        {"negative width", -1920, 1080, 5000000, 30, 30, nullptr, "even, positive width and height"},
        {"too large", 8192, 1080, 5000000, 30, 30, nullptr, "encodes pictures from 32x32 to 4096x4096"},
        {"too small", 16, 16, 5000000, 30, 30, nullptr, "encodes pictures from 32x32 to 4096x4096"},
        {"no bitrate", 1920, 1080, 0, 30, 30, nullptr, "bitrate and frame rate are at least 1"},
        {"no frame rate", 1920, 1080, 5000000, 0, 30, nullptr, "bitrate and frame rate are at least 1"},
        {"no encode", 1920, 1080, 5000000, 30, 30, [](Device& d) { d.mCapabilities = 0; }, "has no H.264 encode"},
        {"no encode queue", 1920, 1080, 5000000, 30, 30, [](Device& d) { d.mVideoQueueCount = 0; },
         "has no H.264 encode"},
        {"one DPB slot", 1920, 1080, 5000000, 30, 30, [](Device& d) { d.mVideoLimits.maxDpbSlots = 1; },
         "two DPB slots"},
        {"shared reference image", 1920, 1080, 5000000, 30, 30, [](Device& d) { d.mVideoLimits.flags = 0; },
         "reference pictures in separate images"},
        {"no CBR", 1920, 1080, 5000000, 30, 30,
         [](Device& d) { d.mVideoLimits.rateControlModes = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR; },
         "constant-bit-rate control"},
        {"no feedback", 1920, 1080, 5000000, 30, 30, [](Device& d) { d.mVideoLimits.feedbackFlags = 0; },
         "bytes-written feedback"},
        {"4K at 30", 3840, 2160, 20000000, 30, 30, nullptr, nullptr},
        {"4K on a device up to 4.1", 3840, 2160, 20000000, 30, 30,
         [](Device& d) { d.mVideoLimits.maxLevel = STD_VIDEO_H264_LEVEL_IDC_4_1; },
         "needs H.264 level 5.1; the device encodes up to level 4.1"},
        {"4K at 1000", 3840, 2160, 20000000, 1000, 30, nullptr, "needs H.264 level beyond 6.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEncodeDevice fake;
        if (c.change) c.change(fake.device);
        mCapture.logger().clear();
        const bool usable =
            vk_backend::video_encoder_settings_usable(&fake.device, c.width, c.height, c.bitrate, c.fps, c.gop);
        EXPECT_EQ(usable, c.reason == nullptr);
        const std::vector<LoggedLine> lines = mCapture.logger().lines_with(LogLevel::Error, kAssertTag);
        if (!c.reason) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].text.find(c.reason), std::string::npos) << lines[0].text;
    }
    // The GOP message is the one the users of the encoder know.
    FakeEncodeDevice fake;
    mCapture.logger().clear();
    vk_backend::video_encoder_settings_usable(&fake.device, 1920, 1080, 5000000, 30, 0);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: gopSize must be at least 1."), 1u);
}

// The encoder's state as the settings and IDR requests change it, on a record
// that has no session (nothing here records or submits work).
TEST_F(VideoEncoderTest, IdrRequestsAndRateChangesOnAnEncoderRecord) {
    FakeEncodeDevice fake;
    VideoEncoder e(gfx::allocator());
    e.mDevice = &fake.device;
    e.mGopSize = 2;
    e.mGop.gopSize = 2;
    e.mRateControlDirty = 0;
    e.mRateControl.layer.averageBitrate = 1000;
    e.mRateControl.layer.maxBitrate = 1000;
    e.mRateControl.layer.frameRateNumerator = 30;

    // Created: the next frame is an IDR frame; after one frame of a GOP of two it
    // is not, after the second it is again.
    EXPECT_TRUE(gfx::video_encoder_is_idr_frame(&e));
    vk_backend::h264_commit_frame(e.mGop, vk_backend::h264_plan_frame(e.mGop));
    EXPECT_FALSE(gfx::video_encoder_is_idr_frame(&e));
    vk_backend::h264_commit_frame(e.mGop, vk_backend::h264_plan_frame(e.mGop));
    EXPECT_TRUE(gfx::video_encoder_is_idr_frame(&e));
    vk_backend::h264_commit_frame(e.mGop, vk_backend::h264_plan_frame(e.mGop));
    gfx::video_encoder_force_idr(&e);
    EXPECT_TRUE(gfx::video_encoder_is_idr_frame(&e));

    gfx::video_encoder_set_bitrate(&e, 8000000);
    EXPECT_EQ(e.mRateControl.layer.averageBitrate, 8000000u);
    EXPECT_EQ(e.mRateControl.layer.maxBitrate, 8000000u);
    EXPECT_EQ(e.mRateControlDirty, 1);
    e.mRateControlDirty = 0;
    gfx::video_encoder_set_frame_rate(&e, 60);
    EXPECT_EQ(e.mRateControl.layer.frameRateNumerator, 60u);
    EXPECT_EQ(e.mRateControlDirty, 1);
    EXPECT_EQ(assertions(), 0u);

    // Values the rate control cannot take are refused and the old ones kept; a
    // bitrate above the device's maximum is cut to it.
    e.mRateControlDirty = 0;
    gfx::video_encoder_set_bitrate(&e, 0);
    gfx::video_encoder_set_frame_rate(&e, -5);
    EXPECT_EQ(assertions(), 2u);
    EXPECT_EQ(e.mRateControl.layer.averageBitrate, 8000000u);
    EXPECT_EQ(e.mRateControl.layer.frameRateNumerator, 60u);
    EXPECT_EQ(e.mRateControlDirty, 0);
    gfx::video_encoder_set_bitrate(&e, 400000000);
    EXPECT_EQ(e.mRateControl.layer.averageBitrate, 100000000u);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").size(), 1u);

    // The header of an encoder whose parameters were never read is empty, and
    // says so through the size.
    u32 size = 99;
    EXPECT_EQ(gfx::video_encoder_get_header(&e, &size), nullptr);
    EXPECT_EQ(size, 0u);

    // No encode was recorded: reading its feedback does not wait forever.
    EXPECT_EQ(gfx::video_encoder_bytes_written(&e), 0u);
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").size(), 2u);
}

TEST_F(VideoEncoderTest, RateControlChainLinksItsFourStructures) {
    VideoRateControl rc;
    const VkVideoEncodeRateControlInfoKHR* info = rc.chain();
    EXPECT_EQ(info, &rc.info);
    EXPECT_EQ(info->pNext, &rc.h264);
    EXPECT_EQ(info->layerCount, 1u);
    EXPECT_EQ(info->pLayers, &rc.layer);
    EXPECT_EQ(rc.layer.pNext, &rc.h264Layer);
    // A copy links to its own structures, not the original's.
    VideoRateControl copy = rc;
    EXPECT_EQ(copy.chain()->pNext, &copy.h264);
    EXPECT_EQ(copy.info.pLayers, &copy.layer);
}

}  // namespace

// A frame rate or bitrate the stream's level cannot hold is refused and the
// old one kept: the SPS names the level the encoder was made with.
TEST_F(VideoEncoderTest, RateChangesBeyondTheStreamsLevelAreRefused) {
    FakeEncodeDevice fake;
    VideoEncoder e(gfx::allocator());
    e.mDevice = &fake.device;
    e.mWidth = 1920;
    e.mHeight = 1080;
    e.mLevel = vk_backend::h264_level_for(1920, 1080, 30, 5000000);
    ASSERT_EQ(e.mLevel, STD_VIDEO_H264_LEVEL_IDC_4_0);
    e.mRateControl.layer.averageBitrate = 5000000;
    e.mRateControl.layer.frameRateNumerator = 30;
    gfx::video_encoder_set_frame_rate(&e, 60);
    gfx::video_encoder_set_bitrate(&e, 40000000);
    EXPECT_EQ(e.mRateControl.layer.frameRateNumerator, 30u);
    EXPECT_EQ(e.mRateControl.layer.averageBitrate, 5000000u);
    EXPECT_EQ(e.mRateControlDirty, 1) << "as made, untouched";
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: A video frame rate of 60 exceeds the stream's H.264 level "
                                                  "4; the frame rate is kept."),
              1u);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: A video bitrate of 40000000 exceeds the stream's H.264 "
                                                  "level 4; the bitrate is kept."),
              1u);
    gfx::video_encoder_set_frame_rate(&e, 25);
    EXPECT_EQ(e.mRateControl.layer.frameRateNumerator, 25u);
}

// Each coding scope that carries rate control tells a device that asks for it
// how many frames are left in the GOP; a device that does not ask gets the
// rate control alone, and a scope before any rate control gets nothing.
TEST_F(VideoEncoderTest, CodingScopesCarryTheGopRemainingFramesWhereTheDeviceAsksForThem) {
    FakeEncodeDevice fake;
    VideoEncoder e(gfx::allocator());
    e.mDevice = &fake.device;
    e.mGop.gopSize = 5;
    EXPECT_EQ(vk_backend::video_begin_coding_chain(&e), nullptr) << "no rate control applied yet";
    e.mRateControlApplied = true;
    const void* rateControl = e.mAppliedRateControl.chain();
    EXPECT_EQ(vk_backend::video_begin_coding_chain(&e), rateControl);

    fake.device.mVideoLimits.requiresGopRemainingFrames = true;
    vk_backend::h264_commit_frame(e.mGop, vk_backend::h264_plan_frame(e.mGop));
    vk_backend::h264_commit_frame(e.mGop, vk_backend::h264_plan_frame(e.mGop));
    const auto* remaining = static_cast<const VkVideoEncodeH264GopRemainingFrameInfoKHR*>(
        vk_backend::video_begin_coding_chain(&e));
    ASSERT_EQ(remaining, &e.mGopRemaining);
    EXPECT_EQ(remaining->sType, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_GOP_REMAINING_FRAME_INFO_KHR);
    EXPECT_EQ(remaining->useGopRemainingFrames, VK_TRUE);
    EXPECT_EQ(remaining->gopRemainingI, 0u);
    EXPECT_EQ(remaining->gopRemainingP, 3u) << "frames 2, 3 and 4 of five";
    EXPECT_EQ(remaining->gopRemainingB, 0u);
    EXPECT_EQ(remaining->pNext, rateControl);
}

// The encoder's dealings with a GPU's video driver, through the strict stand-in
// of one (strict_video_driver.h) put into a device record's tables: the queue
// family it encodes on, the capability query, and the feedback of an encode.
namespace {

class StrictVideoEncoderTest : public VideoEncoderTest {
protected:
    void SetUp() override {
        VideoEncoderTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        strict_video::reset();
    }
    void TearDown() override {
        EXPECT_TRUE(strict_video::state().breaches.empty()) << strict_video::breaches();
        VideoEncoderTest::TearDown();
    }

    std::vector<std::string> assertion_lines() {
        std::vector<std::string> out;
        for (const LoggedLine& l : mCapture.logger().lines_with(LogLevel::Error, kAssertTag)) out.push_back(l.text);
        return out;
    }
};

}  // namespace

// The count of an encode's feedback is read with its result status: a failed
// encode, or one whose frame did not fit the bitstream buffer, leaves an
// undefined count and is reported as a failure, never as a size.
TEST_F(StrictVideoEncoderTest, TheEncodeFeedbackIsACountOnlyForACompletedEncode) {
    FakeEncodeDevice fake;
    fake.device.mVideo.getQueryPoolResults = strict_video::get_query_pool_results;
    VideoEncoder e(gfx::allocator());
    e.mDevice = &fake.device;
    e.mFeedbackRecorded = true;
    e.mBitstreamRange = 65536;
    struct Case {
        const char* what;
        VkResult result;
        int32_t status;
        u32 expected;
        const char* line;  // the one assertion line, or none
    };
    const Case cases[] = {
        {"completed", VK_SUCCESS, VK_QUERY_RESULT_STATUS_COMPLETE_KHR, 1234, nullptr},
        {"bitstream buffer too small", VK_SUCCESS, VK_QUERY_RESULT_STATUS_INSUFFICIENT_BITSTREAM_BUFFER_RANGE_KHR, 0,
         "Vulkan API: The encoded frame did not fit the bitstream buffer's 65536 bytes; it has no bitstream."},
        {"failed", VK_SUCCESS, VK_QUERY_RESULT_STATUS_ERROR_KHR, 0,
         "Vulkan API: The video encode failed (status -1); it has no bitstream."},
        {"device lost", VK_ERROR_DEVICE_LOST, VK_QUERY_RESULT_STATUS_COMPLETE_KHR, 0,
         "Vulkan API: Failing retrieving video encode stats."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        strict_video::state().feedback.result = c.result;
        strict_video::state().feedback.status = c.status;
        strict_video::state().feedback.bytes = 1234;
        mCapture.logger().clear();
        EXPECT_EQ(gfx::video_encoder_bytes_written(&e), c.expected);
        const std::vector<std::string> expected = c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{};
        EXPECT_EQ(assertion_lines(), expected);
    }
}

// Video queues come from a family that encodes H.264: a family that encodes
// other codecs only (or decodes H.264) is none.
TEST_F(StrictVideoEncoderTest, TheEncodeFamilyIsOneThatEncodesH264) {
    constexpr VkQueueFlags kDraw = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    constexpr VkQueueFlags kEncode = VK_QUEUE_VIDEO_ENCODE_BIT_KHR | VK_QUEUE_TRANSFER_BIT;
    constexpr VkVideoCodecOperationFlagsKHR kH264 = VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
    constexpr VkVideoCodecOperationFlagsKHR kH265 = VK_VIDEO_CODEC_OPERATION_ENCODE_H265_BIT_KHR;
    struct Case {
        const char* what;
        std::vector<strict_video::QueueFamily> families;
        u32 family, queues;
    };
    const Case cases[] = {
        {"H.265 family first", {{kDraw, 16, 0}, {kEncode, 1, kH265}, {kEncode, 2, kH264 | kH265}}, 2, 2},
        {"H.265 family last", {{kDraw, 16, 0}, {kEncode, 8, kH264}, {kEncode, 1, kH265}}, 1, 4},
        {"H.265 only", {{kDraw, 16, 0}, {kEncode, 1, kH265}}, 0xFFFFFFFFu, 0},
        {"decode only",
         {{kDraw, 16, 0}, {VK_QUEUE_VIDEO_DECODE_BIT_KHR, 1, VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR}},
         0xFFFFFFFFu, 0},
        {"one family for all", {{kDraw | VK_QUEUE_VIDEO_ENCODE_BIT_KHR, 2, kH264}}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        strict_video::state().families = c.families;
        FakeEncodeDevice fake;
        vk_backend::find_video_encode_family(&fake.device, strict_video::get_queue_family_properties2);
        EXPECT_EQ(fake.device.mVideoFamily, c.family);
        EXPECT_EQ(fake.device.mVideoQueueCount, c.queues);
    }
}

// A capability query that fails leaves outputs that look usable: encoding is
// off all the same, and one line says why. One that succeeds keeps it on with
// the limits the driver gave.
TEST_F(StrictVideoEncoderTest, AFailedCapabilityQueryTurnsEncodingOffAndSaysSoOnce) {
    for (const VkResult result : {VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR, VK_SUCCESS}) {
        SCOPED_TRACE(result);
        strict_video::state().capabilitiesResult = result;
        Device device(gfx::allocator());
        device.mName.assign("strict encoder");
        device.mCapabilities = u32(EDeviceFeature::VideoEncode);
        device.mVideoFamily = 1;
        device.mVideoQueueCount = 1;
        device.mVideo.getPhysicalDeviceVideoCapabilities = strict_video::get_video_capabilities;
        device.mVideo.getPhysicalDeviceVideoFormatProperties = strict_video::get_video_format_properties;
        device.mVideo.createVideoSession = strict_video::create_video_session;
        mCapture.logger().clear();
        vk_backend::probe_video_encode(&device);
        if (result != VK_SUCCESS) {
            EXPECT_EQ(assertion_lines(), std::vector<std::string>{"Video Encoder Extension: Failed to query capabilities."});
            EXPECT_FALSE(gfx::device_has_feature(&device, u32(EDeviceFeature::VideoEncode)));
            EXPECT_EQ(device.mVideoMaxExtent[0], 0u);
            EXPECT_NE(device.mVideo.createVideoSession, strict_video::create_video_session) << "entry points replaced";
            continue;
        }
        EXPECT_TRUE(assertion_lines().empty());
        EXPECT_TRUE(gfx::device_has_feature(&device, u32(EDeviceFeature::VideoEncode)));
        EXPECT_EQ(device.mVideoMaxExtent[0], strict_video::kMaxCodedExtent);
        EXPECT_EQ(device.mVideoPictureFormat, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
        EXPECT_TRUE(vk_backend::video_encoder_settings_usable(&device, 1920, 1080, 5000000, 30, 30));
    }
}
