#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/binary_serializer.h"
#include "core/math.h"
#include "log_capture.h"

namespace {

// The exact assertion texts of the three checks: a single value, a vector's u32 count, and a
// vector's body. Matching the text tells which check refused.
const char* kValueMessage = "Assertion failed: offset < mBuff.size && sizeof(T) <= (mBuff.size - offset)";
const char* kCountMessage = "Assertion failed: offset < mBuff.size && sizeof(uint32_t) <= (mBuff.size - offset)";
const char* kBodyMessage = "Assertion failed: offset < mBuff.size && (sizeof(T) * vecSize) <= (mBuff.size - offset)";

// Counts allocate calls only. reallocate, deallocate and allocation_size forward to a
// SystemAllocator without counting.
class CountingAllocator : public Allocator
{
public:
    void* allocate(u64 size, u32 alignment) override
    {
        ++allocations;
        return mSystem.allocate(size, alignment);
    }
    void* reallocate(void* p, u64 size, u32 alignment) override { return mSystem.reallocate(p, size, alignment); }
    void deallocate(void* p) override { mSystem.deallocate(p); }
    u64 allocation_size(void* p) override { return mSystem.allocation_size(p); }
    int allocations = 0;

private:
    SystemAllocator mSystem;
};

// A serializer over a zeroed buffer of n bytes.
struct Buffer
{
    // s refers to bytes.data(), so bytes must not be resized while s is in use. The bytes start at
    // zero, so untouched positions read back as 0.
    explicit Buffer(u32 n) : bytes(n, 0)
    {
        Blob b;
        b.size = n;
        b.data = bytes.data();
        s = BinarySerializer(b);
    }
    std::vector<u8> bytes;
    BinarySerializer s;
};

TEST(BinarySerializer, ValuesUpToTheEnd)
{
    CaptureLogger log;
    Buffer buf(12);
    u32 offset = 0;
    EXPECT_TRUE(buf.s.write(offset, 1.5f));
    EXPECT_TRUE(buf.s.write(offset, i32(-2)));
    // Offsets 0, 4 and 8 take 4 bytes each, so this value ends exactly at 12.
    EXPECT_TRUE(buf.s.write(offset, u32(0xDEADBEEF))); // at size - 4
    EXPECT_EQ(offset, 12u);
    EXPECT_EQ(log.count(), 0u);
    // offset 12 equals the size, so the check offset < size fails. Nothing is written and offset
    // stays 12.
    EXPECT_FALSE(buf.s.write(offset, u32(1)));
    EXPECT_TRUE(log.contains(std::string("[ERROR][KIV][ASSERT_FAILURE] ") + kValueMessage));
    EXPECT_EQ(offset, 12u);
    // Byte 8 holds the low byte of 0xDEADBEEF when the host is little-endian.
    EXPECT_EQ(buf.bytes[8], 0xEF); // little-endian memory image

    offset = 0;
    float f = 0;
    i32 i = 0;
    u32 u = 0;
    EXPECT_TRUE(buf.s.read(offset, f));
    EXPECT_TRUE(buf.s.read(offset, i));
    EXPECT_TRUE(buf.s.read(offset, u));
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(u, 0xDEADBEEFu);
    log.clear();
    EXPECT_FALSE(buf.s.read(offset, u));
    EXPECT_EQ(log.count(), 1u);

    // A value that straddles the end is refused without a partial copy.
    offset = 10;
    // u is preset to 7 so that any partial copy would show.
    u = 7;
    // At offset 10, 10 < 12 passes, but the 4 bytes needed exceed the 2 that are left.
    EXPECT_FALSE(buf.s.read(offset, u));
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(offset, 10u);

    // An empty serializer refuses everything.
    BinarySerializer none;
    offset = 0;
    EXPECT_FALSE(none.write(offset, u));
    EXPECT_FALSE(none.read(offset, u));
}

TEST(BinarySerializer, VectorsAndSizes)
{
    CaptureLogger log;
    CountingAllocator alloc;
    Vector<float3> points(&alloc);
    points.push_back(float3(1, 2, 3));
    points.push_back(float3(4, 5, 6));
    points.push_back(float3(7, 8, 9));
    Vector<u8> empty(&alloc);
    Vector<float3> five(&alloc, 5);
    // Five float3 take a 4-byte count plus 5 × 12 = 64 bytes.
    EXPECT_EQ(serialized_size(five), 64u);
    EXPECT_EQ(serialized_size(u32(0)), 4u);

    // Three points take 4 + 36 bytes, the empty vector takes 4, and the u64 takes 8: a total of
    // 52.
    const u32 total = serialized_size(points) + serialized_size(empty) + serialized_size(u64(0));
    Buffer buf(total);
    u32 offset = 0;
    ASSERT_TRUE(buf.s.write_vector(offset, points));
    ASSERT_TRUE(buf.s.write_vector(offset, empty));
    ASSERT_TRUE(buf.s.write(offset, u64(0x0102030405060708ull)));
    EXPECT_EQ(offset, total);
    EXPECT_EQ(log.count(), 0u);
    // Low byte of the little-endian count 3.
    EXPECT_EQ(buf.bytes[0], 3);               // the count
    // The points fill bytes 0 to 39, so bytes 40 to 43 hold the empty vector's zero count.
    EXPECT_EQ(buf.bytes[40], 0);              // the empty vector: four zero bytes
    EXPECT_EQ(buf.bytes[43], 0);

    offset = 0;
    Vector<float3> back(&alloc);
    ASSERT_TRUE(buf.s.read_vector(offset, back));
    // Reading stops where the points ended, at 4 + 3 × 12 = 40.
    EXPECT_EQ(offset, 40u);
    ASSERT_EQ(back.mSize, 3u);
    EXPECT_EQ(back[2].z, 9.0f);
    Vector<u8> backEmpty(&alloc);
    ASSERT_TRUE(buf.s.read_vector(offset, backEmpty));
    EXPECT_EQ(backEmpty.mSize, 0u);
    u64 tail = 0;
    ASSERT_TRUE(buf.s.read(offset, tail));
    EXPECT_EQ(tail, 0x0102030405060708ull);
}

TEST(BinarySerializer, EmptyVectorEndingTheBufferReportsTheBodyCheck)
{
    CaptureLogger log;
    CountingAllocator alloc;
    Vector<u32> empty(&alloc);
    Buffer buf(4);
    u32 offset = 0;
    // The result is not checked here. The count is written, and then the body check logs because
    // offset 4 is no longer below size 4, even though the body is empty.
    buf.s.write_vector(offset, empty);
    EXPECT_EQ(offset, 4u); // the count is written
    EXPECT_EQ(buf.bytes, (std::vector<u8>{0, 0, 0, 0}));
    EXPECT_TRUE(log.contains(std::string("[ERROR][KIV][ASSERT_FAILURE] ") + kBodyMessage));

    log.clear();
    // Only 2 bytes remain, so the 4-byte count is refused and the offset does not move.
    offset = 2;
    EXPECT_FALSE(buf.s.write_vector(offset, empty));
    EXPECT_TRUE(log.contains(std::string("[ERROR][KIV][ASSERT_FAILURE] ") + kCountMessage));
    EXPECT_EQ(offset, 2u);
}

TEST(BinarySerializer, WriteVectorRefusesABodyThatDoesNotFit)
{
    CaptureLogger log;
    CountingAllocator alloc;
    Vector<u32> v(&alloc);
    for (u32 i = 0; i < 4; ++i)
        v.push_back(i + 1);
    Buffer buf(12);
    u32 offset = 0;
    // Four u32 need 16 bytes of body after the count, but only 8 are left in 12, so the body is
    // refused.
    EXPECT_FALSE(buf.s.write_vector(offset, v));
    EXPECT_TRUE(log.contains(std::string("[ERROR][KIV][ASSERT_FAILURE] ") + kBodyMessage));
    // Byte 4 would hold the first element, so a zero there shows no element was written.
    EXPECT_EQ(buf.bytes[4], 0); // no element was copied
}

// A corrupt or truncated image must not make the reader allocate what its count
// claims: the count is checked against the bytes left before the vector grows.
TEST(BinarySerializer, CorruptCountIsRefusedBeforeAnyAllocation)
{
    CaptureLogger log;
    CountingAllocator alloc;
    Buffer buf(16);
    // 0xFFFFFFF0 elements of 12 bytes each vastly exceed the 12 bytes left after the count.
    const u32 hugeCount = 0xFFFFFFF0u;
    std::memcpy(buf.bytes.data(), &hugeCount, 4);

    Vector<float3> v(&alloc);
    v.push_back(float3(1, 1, 1));
    // v already owns a block from push_back. Any request made by read_vector would raise the count
    // above this snapshot.
    const int before = alloc.allocations;
    u32 offset = 0;
    EXPECT_FALSE(buf.s.read_vector(offset, v));
    EXPECT_EQ(alloc.allocations, before);
    ASSERT_EQ(v.mSize, 1u); // unchanged
    EXPECT_EQ(v[0].x, 1.0f);
    EXPECT_TRUE(log.contains(std::string("[ERROR][KIV][ASSERT_FAILURE] ") + kBodyMessage));

    // One element more than the bytes hold is refused as well.
    const u32 justTooMany = 2; // 2 x 12 bytes after the count, 12 remain
    std::memcpy(buf.bytes.data(), &justTooMany, 4);
    offset = 0;
    EXPECT_FALSE(buf.s.read_vector(offset, v));
    EXPECT_EQ(v.mSize, 1u);
    // One element of 12 bytes fills the rest exactly, so offset ends at 4 + 12 = 16.
    const u32 fits = 1;
    std::memcpy(buf.bytes.data(), &fits, 4);
    offset = 0;
    EXPECT_TRUE(buf.s.read_vector(offset, v));
    EXPECT_EQ(offset, 16u);
}

// write_value appends a value's raw bytes to a Vector<u8>. write_values appends a u32 count and
// then the elements. The reads advance a cursor that may not pass end.
TEST(UncheckedForms, AppendAndBoundedCursorReads)
{
    CountingAllocator alloc;
    Vector<u8> buf(&alloc);
    Vector<uint3> tris(&alloc);
    tris.push_back(uint3(0, 1, 2));
    tris.push_back(uint3(2, 3, 0));
    ASSERT_TRUE(write_value(buf, 2.5f));
    ASSERT_TRUE(write_values(buf, tris));
    ASSERT_TRUE(write_values(buf, Vector<u32>(&alloc)));
    // The float takes 4 bytes, the count 4, two uint3 take 24, and the empty vector's count 4, for
    // 36 in all.
    EXPECT_EQ(buf.mSize, 4u + 4u + 24u + 4u);

    const u8* cursor = buf.mData;
    const u8* end = buf.mData + buf.mSize;
    float f = 0;
    ASSERT_TRUE(read_value(cursor, end, f));
    EXPECT_EQ(f, 2.5f);
    Vector<uint3> back(&alloc);
    ASSERT_TRUE(read_values(cursor, end, back));
    ASSERT_EQ(back.mSize, 2u);
    EXPECT_EQ(back[1].y, 3u);
    Vector<u32> none(&alloc);
    ASSERT_TRUE(read_values(cursor, end, none));
    EXPECT_EQ(none.mSize, 0u);
    EXPECT_EQ(cursor, end);
    // The cursor is at end, so nothing remains for another value.
    EXPECT_FALSE(read_value(cursor, end, f));

    // Truncated: the count says two elements, one is there.
    const u8* start = buf.mData + 4;
    // The cut leaves room for the count and exactly one 12-byte uint3.
    const u8* cut = start + 4 + 12;
    Vector<uint3> partial(&alloc);
    const int before = alloc.allocations;
    // A count of 2 needs 24 bytes but only 12 remain. The read is refused, and the cursor, the
    // vector and the allocation count are all unchanged.
    EXPECT_FALSE(read_values(start, cut, partial));
    EXPECT_EQ(start, buf.mData + 4);
    EXPECT_EQ(partial.mSize, 0u);
    EXPECT_EQ(alloc.allocations, before);

    const u8* p = buf.mData;
    // The two-argument form takes no end bound and moves p forward by the size of a float.
    read_value(p, f);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(p, buf.mData + 4);
}

} // namespace
