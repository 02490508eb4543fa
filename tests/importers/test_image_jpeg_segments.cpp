// JPEG files as cameras and editors write them (data after the end of the
// image, large application segments) and damaged ones: each gets the same
// verdict whichever stb_image version decodes it.
#include <string>
#include <vector>

#include "importers/image_loader.h"
#include "jpeg_files.h"
#include "test_image_support.h"

namespace {

class JpegSegmentTest : public ImageTest {
protected:
    int load(const Bytes& file, EFileFormat format = EFileFormat::JPG) {
        reset_texture();
        return load_image_from_memory(format, file.data(), file.size(), false, &texture(), &caller);
    }
    // The texels of a file that decodes.
    Bytes decoded(const Bytes& file, EFileFormat format = EFileFormat::JPG) {
        EXPECT_EQ(load(file, format), kImageLoadSuccess) << (image_failure_reason() ? image_failure_reason() : "");
        return Bytes(texture().pixels.data(), texture().pixels.data() + texture().pixels.size());
    }
    CountingAllocator caller;  // serves stb_image
};

// A baseline JPEG as stb_image_write writes one: quantisation tables, the
// frame, one Huffman segment after it, the scan.
Bytes baseline_jpeg() {
    u8 rgb[16 * 16 * 3];
    for (u32 i = 0; i < sizeof(rgb); ++i) rgb[i] = u8(i * 7 + i / 48);
    return write_jpg(16, 16, 3, rgb, 90);
}

// The offset of the n-th (from 0) 0xFF `code` pair.
size_t find_marker(const Bytes& file, u8 code, int n = 0) {
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == code && n-- == 0) return i;
    ADD_FAILURE() << "no marker " << int(code);
    return 0;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes insert_at(Bytes file, size_t at, const Bytes& bytes) {
    file.insert(file.begin() + long(at), bytes.begin(), bytes.end());
    return file;
}

// A segment's 16-bit length changed by `delta`.
Bytes with_length(Bytes file, size_t marker, int delta) {
    const int length = (file[marker + 2] << 8 | file[marker + 3]) + delta;
    file[marker + 2] = u8(length >> 8);
    file[marker + 3] = u8(length);
    return file;
}

// What a Huffman table segment with more than 256 symbols looks like: 0xFF
// 0xC4, a length, a class and slot byte and sixteen counts of 255.
const Bytes kTableLike = {0xFF, 0xC4, 0x00, 0x20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Bytes of no meaning, holding the table-like run every 4099 bytes.
Bytes noise(size_t size, u32 seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = u8(seed >> 24);
    }
    for (size_t i = 0; i + kTableLike.size() < size; i += 4099)
        std::copy(kTableLike.begin(), kTableLike.end(), out.begin() + long(i));
    return out;
}

// An application (APPn) or comment segment holding `payload`.
Bytes segment(u8 code, const Bytes& payload) {
    Bytes s = {0xFF, code, u8((payload.size() + 2) >> 8), u8(payload.size() + 2)};
    return concat(s, payload);
}

}  // namespace

// Bytes that the decoder never reads are not taken for Huffman tables: data
// after the end of the image (the video of a motion photo, a second JPEG of a
// gain-map image) and application and comment segments (a large colour
// profile, a thumbnail), before the frame or between scans, all holding
// 0xFF 0xC4 runs with more than 256 symbols. Such files were refused with
// "bad DHT header". Nor is fill that a scan leaves before the next marker
// taken for a marker: zero fill holding a stuffed 0xFF 0x00, or 0xFF fill
// before the marker, which older decoder versions refused.
TEST_F(JpegSegmentTest, BytesTheDecoderNeverReadsAreNotTakenForTables) {
    const Bytes base = baseline_jpeg();
    const Bytes progressive = progressive_jpeg();
    const Bytes baseTexels = decoded(base);
    const Bytes progressiveTexels = decoded(progressive);
    const size_t firstScan = find_marker(progressive, 0xDA);
    const size_t secondTable = find_marker(progressive, 0xC4, 2);  // between the first two scans
    ASSERT_LT(firstScan, secondTable);
    // Fill after the scan's last block: zeros past what the decoder reads
    // ahead, then the given bytes.
    auto fill = [](const Bytes& tail) { return concat(Bytes(16, 0x00), tail); };
    std::vector<u8> rgb(97 * 61 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = u8(i * 7 + i / 291);
    const Bytes photo = write_jpg(97, 61, 3, rgb.data(), 90);
    const Bytes photoTexels = decoded(photo);
    const struct Case {
        const char* name;
        Bytes file;
        const Bytes* texels;
    } cases[] = {
        {"21 bytes after the end", concat(base, kTableLike), &baseTexels},
        {"4 MiB after the end", concat(base, noise(4u << 20, 1)), &baseTexels},
        {"a second image after the end", concat(concat(base, progressive), kTableLike), &baseTexels},
        {"an application segment of 60000 bytes", insert_at(base, 2, segment(0xE1, noise(60000, 2))), &baseTexels},
        {"four of them", insert_at(base, 2, concat(concat(segment(0xE1, noise(60000, 3)), segment(0xE2, noise(60000, 4))),
                                                   concat(segment(0xED, noise(60000, 5)), segment(0xEE, noise(60000, 6))))),
         &baseTexels},
        {"a comment", insert_at(base, 2, segment(0xFE, kTableLike)), &baseTexels},
        {"an application segment between scans", insert_at(progressive, secondTable, segment(0xE1, noise(5000, 7))),
         &progressiveTexels},
        {"zero fill holding 0xFF 0x00 before the end", insert_at(base, base.size() - 2, fill({0xFF, 0, 0, 0})),
         &baseTexels},
        {"the same in a 97 x 61 image", insert_at(photo, photo.size() - 2, fill({0xFF, 0, 0, 0})), &photoTexels},
        {"zero fill and 0xFF fill before the end", insert_at(base, base.size() - 2, fill({0xFF})), &baseTexels},
        {"zero fill holding 0xFF 0xFF 0x00", insert_at(base, base.size() - 2, fill({0xFF, 0xFF, 0, 0xFF, 0, 0})),
         &baseTexels},
        {"fill holding 0xFF 0x00 between scans", insert_at(progressive, secondTable, fill({0xFF, 0, 0, 0xFF})),
         &progressiveTexels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.file), *c.texels);
    }
    // Under a Radiance name too (the float path).
    EXPECT_EQ(decoded(insert_at(photo, photo.size() - 2, fill({0xFF, 0, 0, 0})), EFileFormat::HDR),
              decoded(photo, EFileFormat::HDR));
    // A table that the decoder reads is still checked, before the frame too.
    Bytes bad = insert_at(base, 2, {0xFF, 0xC4, 0x00, 0x13, 0x00, 200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(load(bad), kImageLoadDecodeFailed);
    EXPECT_STREQ(image_failure_reason(), "bad DHT header");
}

// Damaged files that older stb_image versions refuse and newer ones decode as
// far as they can (a segment that its length does not fit, one the decoder
// does not know after the frame, bytes between segments, restart markers out
// of their places, a file cut and followed by a second image) are refused by
// every version, with the same reason.
TEST_F(JpegSegmentTest, DamagedSegmentsAreRefusedByEveryVersion) {
    const Bytes base = baseline_jpeg();
    const Bytes progressive = progressive_jpeg();
    const size_t frame = find_marker(base, 0xC0);
    const size_t table = find_marker(base, 0xC4);
    const size_t scan = find_marker(base, 0xDA);
    const size_t end = base.size() - 2;
    ASSERT_TRUE(frame < table && table < scan);
    ASSERT_EQ(base[end + 1], 0xD9);
    const size_t scanData = scan + 2 + (base[scan + 2] << 8 | base[scan + 3]);
    // Somewhere in the coded data, not inside a coded 0xFF.
    size_t middle = (scanData + end) / 2;
    while (base[middle - 1] == 0xFF || base[middle] == 0xFF) ++middle;
    // The progressive file: a Huffman segment between scans, restart markers.
    const size_t laterTable = find_marker(progressive, 0xC4, 2);
    const size_t restart = find_marker(progressive, 0xD0);
    Bytes withoutRestart = progressive;
    withoutRestart.erase(withoutRestart.begin() + long(restart), withoutRestart.begin() + long(restart) + 2);
    const struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"Huffman segment one byte short", with_length(base, table, -1), "bad DHT len"},
        {"Huffman segment one byte long", with_length(base, table, 1), "bad DHT header"},
        {"Huffman segment past the scan", with_length(base, table, 40), "bad DHT header"},
        {"Huffman segment between scans one byte short", with_length(progressive, laterTable, -1), "bad DHT len"},
        {"a byte between segments", insert_at(base, scan, {0x00}), "expected marker"},
        {"a frame after the frame", insert_at(base, scan, Bytes(base.begin() + long(frame), base.begin() + long(table))),
         "unknown marker"},
        {"cut and followed by a second image", concat(Bytes(base.begin(), base.begin() + long(middle)), base),
         "unknown marker"},
        {"cut and followed by a progressive image", concat(Bytes(base.begin(), base.begin() + long(middle)), progressive),
         "unknown marker"},
        {"a restart marker without restart interval", insert_at(base, middle, {0xFF, 0xD0}), "bad restart markers"},
        {"a restart marker missing", withoutRestart, "bad restart markers"},
        {"a restart marker too many", insert_at(progressive, restart, {0xFF, 0xD7}), "bad restart markers"},
        {"two too many", insert_at(progressive, restart, {0xFF, 0xD7, 0xFF, 0xD7}), "bad restart markers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.file), kImageLoadDecodeFailed);
        ASSERT_NE(image_failure_reason(), nullptr);
        EXPECT_STREQ(image_failure_reason(), c.reason);
        EXPECT_EQ(caller.live_blocks(), 0);
    }
    // A restart marker after the last interval of a scan, right before the
    // scan's end, is read by every version.
    const size_t scanEnd = find_marker(progressive, 0xC4, 2);
    EXPECT_EQ(decoded(insert_at(progressive, scanEnd, {0xFF, 0xD3})), decoded(progressive));
}
