// The transient pool: sharing by request, slots, growth, resize and release.
#include <gtest/gtest.h>

#include <optional>

#include "core/memory_globals.h"
#include "rendering/transient_pool.h"
#include "rendering_test_support.h"

namespace {

// The format and dimension enums cast to the integer widths that the pool's request functions
// take.
constexpr u32 kRGBA16F = u32(ETextureFormat::RGBA16_Float);
constexpr u16 k2D = u16(ETextureDimension::Tex2D);
// This must match the pool's log text exactly, because the logger counts messages by their text.
constexpr const char* kOutOfSlots = "Pool is out of render texture of a given type.";

// Each test gets a pool started on the fixture's device at 64 by 48. TearDown then checks that the
// pool ends with no live resources and no used slots.
class TransientPoolTest : public RenderingGpuTest {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        // If the base SetUp failed fatally, mDevice cannot be relied on, so init is skipped.
        // TearDown still runs release_all on the uninitialised pool.
        if (HasFatalFailure()) return;
        mPool.init(mDevice, 64, 48);
    }
    void TearDown() override {
        // release_all runs before the checks, so a test that still holds handles ends with zero
        // slots and resources.
        mPool.release_all();
        EXPECT_EQ(mPool.live_resources(), 0u);
        EXPECT_EQ(mPool.used_slots(), 0u);
        mPoolStorage.reset();  // its table goes back before the memory check
        RenderingGpuTest::TearDown();
    }

    // The arguments are dimension, sample count, storage flag, format and divisor. The texture
    // side is the pool side divided by the divisor.
    TransientHandle color(u32 divisor = 1) { return mPool.get_render_texture(k2D, 0, 1, kRGBA16F, divisor); }
    // The size is read back from the graphics layer rather than from the pool. Depth is always 1
    // for these 2D textures.
    void expect_size(const TransientHandle& h, u32 width, u32 height) {
        u32 w = 0, hgt = 0, d = 0;
        gfx::render_texture_get_size(h.render_texture(), &w, &hgt, &d);
        EXPECT_EQ(w, width);
        EXPECT_EQ(hgt, height);
        EXPECT_EQ(d, 1u);
    }

    // The pool is held in an optional so TearDown can destroy it early. mPool binds to it, so this
    // member must be declared before mPool.
    std::optional<TransientPool> mPoolStorage{std::in_place, memory_globals::default_allocator()};
    TransientPool& mPool = *mPoolStorage;
};

// Equal requests share one key but get separate slots with separate resources. Releasing a handle
// frees its slot and empties the handle.
TEST_F(TransientPoolTest, EqualRequestsShareSlotsAndReleasedSlotsAreReused) {
    TransientHandle a = color();
    TransientHandle b = color();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.slot, 0);
    EXPECT_EQ(b.slot, 1);
    EXPECT_NE(a.resource, b.resource);
    EXPECT_EQ(mPool.live_resources(), 2u);
    EXPECT_EQ(mPool.used_slots(), 2u);
    expect_size(a, 64, 48);

    // The pointer is kept because release clears the handle.
    void* first = a.resource;
    mPool.release(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.key, TransientHandle::kEmptyKey);
    EXPECT_EQ(a.slot, TransientHandle::kEmptySlot);
    EXPECT_EQ(mPool.used_slots(), 1u);

    // The steady state creates nothing: slot 0 comes back with its resource.
    TransientHandle c = color();
    EXPECT_EQ(c.slot, 0);
    EXPECT_EQ(c.resource, first);
    // Two live resources show that the reacquire reused slot 0's resource instead of creating a
    // new one.
    EXPECT_EQ(mPool.live_resources(), 2u);
    mPool.release(b);
    mPool.release(c);
    EXPECT_EQ(mPool.used_slots(), 0u);
    EXPECT_EQ(mPool.live_resources(), 2u) << "released resources stay pooled";
    EXPECT_EQ(mPool.entry_count(), 1u);
    EXPECT_TRUE(reported().empty());
}

// One request key holds 16 slots. The 17th acquire yields the empty handle and logs kOutOfSlots
// once.
TEST_F(TransientPoolTest, SixteenSlotsPerRequestThenTheEmptyHandle) {
    TransientHandle handles[16];
    for (u32 i = 0; i < 16; ++i) {
        // get_buffer takes size, stride, flags and buffer type, in that order.
        handles[i] = mPool.get_buffer(256, 4, 0, u32(EGraphicsBufferType::Default));
        ASSERT_FALSE(handles[i].empty());
        EXPECT_EQ(handles[i].slot, i);
    }
    TransientHandle extra = mPool.get_buffer(256, 4, 0, u32(EGraphicsBufferType::Default));
    EXPECT_TRUE(extra.empty());
    EXPECT_EQ(extra.key, TransientHandle::kEmptyKey);
    EXPECT_EQ(mCapture.logger().count("TransientPool", kOutOfSlots), 1u);
    EXPECT_EQ(mPool.used_slots(), 16u);

    // One back, one out again; the others stay valid.
    void* freed = handles[5].resource;
    mPool.release(handles[5]);
    extra = mPool.get_buffer(256, 4, 0, u32(EGraphicsBufferType::Default));
    // Slot 5 is the only free slot, so the next acquire takes it and gets back the resource it
    // already had.
    EXPECT_EQ(extra.slot, 5);
    EXPECT_EQ(extra.resource, freed);
    EXPECT_EQ(mPool.live_resources(), 16u);
    for (TransientHandle& h : handles) mPool.release(h);
    mPool.release(extra);
    EXPECT_EQ(mPool.used_slots(), 0u);
}

TEST_F(TransientPoolTest, EveryFieldOfARequestNamesItsOwnEntry) {
    // Divisor 0 is divisor 1.
    TransientHandle d0 = color(0);
    // The key from divisor 0 equals the key built directly from a divisor 1 request, so 0 is
    // treated as 1 before keying.
    EXPECT_EQ(d0.key, transient_request_key(TransientRenderTextureRequest{kRGBA16F, k2D, 1, 0, 1}));
    mPool.release(d0);
    TransientHandle d1 = color(1);
    // Because the key matches, d1 reuses d0's entry and slot 0 instead of adding an entry.
    EXPECT_EQ(d1.slot, 0);
    EXPECT_EQ(mPool.entry_count(), 1u);

    struct Case {
        const char* what;
        TransientHandle handle;
    };
    // Each case differs from d1 in one field only.
    Case cases[] = {
        {"format", mPool.get_render_texture(k2D, 0, 1, u32(ETextureFormat::R32_Float), 1)},
        {"storage flag", mPool.get_render_texture(k2D, 0, 0, kRGBA16F, 1)},
        {"samples", mPool.get_render_texture(k2D, u8(ESampleCount::Four), 0, kRGBA16F, 1)},
        {"divisor", color(2)},
    };
    for (Case& c : cases) {
        ASSERT_FALSE(c.handle.empty()) << c.what;
        EXPECT_NE(c.handle.key, d1.key) << c.what;
        EXPECT_EQ(c.handle.slot, 0) << c.what;
        EXPECT_NE(c.handle.resource, d1.resource) << c.what;
    }
    // d1's entry plus the four differing texture requests gives 5 entries.
    EXPECT_EQ(mPool.entry_count(), 5u);

    TransientHandle plain = mPool.get_buffer(1024, 4, 0, u32(EGraphicsBufferType::Default));
    TransientHandle indirect = mPool.get_buffer(1024, 4, u32(EGraphicsBufferFlags::IndirectArgs),
                                                u32(EGraphicsBufferType::Default));
    TransientHandle strided = mPool.get_buffer(1024, 16, 0, u32(EGraphicsBufferType::Default));
    TransientHandle upload = mPool.get_buffer(1024, 4, 0, u32(EGraphicsBufferType::Upload));
    for (TransientHandle* h : {&indirect, &strided, &upload}) {
        EXPECT_NE(h->key, plain.key);
        EXPECT_EQ(h->slot, 0);
    }
    // The four buffer requests each add an entry holding one resource: 5 + 4 = 9 entries and 9
    // resources.
    EXPECT_EQ(mPool.entry_count(), 9u);
    EXPECT_EQ(mPool.live_resources(), 9u);

    mPool.release(d1);
    for (Case& c : cases) mPool.release(c.handle);
    for (TransientHandle* h : {&plain, &indirect, &strided, &upload}) mPool.release(*h);
    EXPECT_EQ(mPool.used_slots(), 0u);
}

TEST_F(TransientPoolTest, TexturesAreThePoolSizeDividedRoundingUp) {
    struct Case {
        u32 width, height, divisor, expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {1921, 1081, 8, 241, 136}, {1920, 1080, 8, 240, 135}, {7, 5, 4, 2, 2}, {64, 48, 1, 64, 48}, {3, 3, 8, 1, 1},
    };
    for (const Case& c : cases) {
        // The width labels each case, so a failure names which one failed.
        SCOPED_TRACE(c.width);
        mPool.resize(c.width, c.height);
        TransientHandle h = color(c.divisor);
        ASSERT_FALSE(h.empty());
        expect_size(h, c.expectedWidth, c.expectedHeight);
        mPool.release(h);
    }
}

// resize destroys every pooled resource but keeps the entries. Textures come back at the new size,
// while buffers keep their requested byte size.
TEST_F(TransientPoolTest, ResizeRecreatesTexturesAtTheNewSizeAndBuffersAtTheirOwn) {
    TransientHandle t = color();
    TransientHandle b = mPool.get_buffer(4096, 4, 0, u32(EGraphicsBufferType::Default));
    mPool.release(t);
    mPool.release(b);
    EXPECT_EQ(mPool.live_resources(), 2u);

    // Both resources are idle in the pool when resize runs.
    mPool.resize(128, 96);
    EXPECT_EQ(mPool.live_resources(), 0u);
    EXPECT_EQ(mPool.entry_count(), 2u) << "keys stay for the next acquire";
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u);
    EXPECT_EQ(gfx::device_get_memory_textures(mDevice), 0u);

    t = color();
    b = mPool.get_buffer(4096, 4, 0, u32(EGraphicsBufferType::Default));
    expect_size(t, 128, 96);
    // This is a lower bound because the device may account more than the 4096 bytes requested.
    EXPECT_GE(gfx::device_get_memory_buffers(mDevice), 4096u);
    EXPECT_EQ(mPool.live_resources(), 2u);
    mPool.release(t);
    mPool.release(b);
    EXPECT_TRUE(reported().empty());
}

// A default-constructed handle holds the empty key. Releasing it leaves held's slot in use and
// adds no entry.
TEST_F(TransientPoolTest, ReleasingTheEmptyHandleChangesNothing) {
    TransientHandle held = color();
    TransientHandle empty;
    mPool.release(empty);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(mPool.used_slots(), 1u);
    EXPECT_EQ(mPool.entry_count(), 1u) << "the empty key is not entered";
    EXPECT_TRUE(reported().empty());
    mPool.release(held);
}

// Releasing a handle that is already emptied is silent. Releasing a stale copy asserts once and
// leaves b's slot alone.
TEST_F(TransientPoolTest, RepeatedAndStaleReleasesChangeNothing) {
    TransientHandle a = color();
    const TransientHandle copy = a;
    TransientHandle b = color();
    mPool.release(a);
    mPool.release(a);  // emptied by the first release
    EXPECT_TRUE(reported().empty());
    EXPECT_EQ(mPool.used_slots(), 1u);

    TransientHandle again = copy;  // a copy of a handle already given back
    mPool.release(again);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(mPool.used_slots(), 1u) << "b's slot must stay in use";
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "TransientPool: Released a handle whose slot is not in use."), 1u);

    // Kept across a resize: its resource is gone.
    mCapture.logger().clear();
    // kept is copied before b is released, and resize then drops its resource. Its slot is free,
    // so releasing kept takes the "not in use" assert.
    TransientHandle kept = b;
    mPool.release(b);
    mPool.resize(32, 32);
    mPool.release(kept);
    EXPECT_EQ(mPool.used_slots(), 0u);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "TransientPool: Released a handle whose slot is not in use."), 1u);
    TransientHandle fresh = color();
    ASSERT_EQ(fresh.slot, 0);

    // This handle reuses fresh's resource and slot but carries a key the pool has no entry for.
    // Its release must assert without freeing fresh's slot.
    TransientHandle unknown{0x1234, fresh.resource, 0};
    mPool.release(unknown);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "TransientPool: Released a handle that the pool did not hand out."),
              1u);
    // fresh still holds slot 0 here, and releasing it brings used slots back to zero.
    mPool.release(fresh);
    EXPECT_EQ(mPool.used_slots(), 0u);
}

// The device refuses a zero-size buffer. The pool then returns the empty handle and holds no slot
// and counts no resource for it.
TEST_F(TransientPoolTest, AResourceTheDeviceRefusesLeavesItsSlotFree) {
    TransientHandle h = mPool.get_buffer(0, 4, 0, u32(EGraphicsBufferType::Default));
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(mPool.used_slots(), 0u);
    EXPECT_EQ(mPool.live_resources(), 0u);
    EXPECT_FALSE(reported().empty()) << "the graphics layer reports the refusal";
}

// Unlike resize, release_all drops the entries as well as the resources. The next acquire
// therefore starts a new entry at slot 0.
TEST_F(TransientPoolTest, ReleaseAllEmptiesTheTableAndTheDeviceAndStartsAfresh) {
    // Three different requests create three entries.
    TransientHandle handles[3] = {color(), color(2), mPool.get_buffer(64, 4, 0, 0)};
    for (TransientHandle& h : handles) mPool.release(h);
    mPool.release_all();
    EXPECT_EQ(mPool.entry_count(), 0u);
    EXPECT_EQ(mPool.live_resources(), 0u);
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u);
    EXPECT_EQ(gfx::device_get_memory_textures(mDevice), 0u);

    TransientHandle again = color();
    EXPECT_EQ(again.slot, 0);
    EXPECT_EQ(mPool.entry_count(), 1u);
    mPool.release(again);
}

// The pool is constructed but never given a device through init. A request logs an assert and
// returns the empty handle instead of creating anything.
TEST(TransientPoolWithoutDevice, ReportsInsteadOfCreating) {
    ScopedLogCapture capture;
    TransientPool pool(memory_globals::default_allocator());
    TransientHandle h = pool.get_buffer(64, 4, 0, 0);
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(capture.logger().count(kAssertTag, "TransientPool: Resources requested before the pool has a device."),
              1u);
    // release_all can still be called on a pool that never had a device.
    pool.release_all();
}

}  // namespace
