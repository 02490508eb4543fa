#pragma once
// The LUT readers' fixture, and a ".smcube" writer for the tests, written from
// the format's description in assetdb/lut_file.h: tables of either data type,
// with or without the byte-delta filter.
#include <string>
#include <vector>

#include "assetdb/lut_file.h"
#include "core/math/half.h"
#include "core/types.h"
#include "test_support.h"

// One LUT file that each parse of a test fills again.
class LutParseTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        mFile = allocator_new<LutFile>(&heap(), &heap());
    }
    void TearDown() override {
        lut_file_free(mFile);
        AssetDBTest::TearDown();
    }
    // The file emptied for the next parse.
    LutFile& fresh_file() {
        mFile->tables.release();
        mFile->title.clear();
        return *mFile;
    }
    const LutTable& table(u32 i) { return mFile->tables.mData[i]; }

    LutFile* mFile = nullptr;
};

struct SmTable {
    u32 channels = 3;
    u32 dimension = 3;
    u32 dataType = 0;  // 0 f32, 1 half
    u32 filter = 0;    // 0 none, 1 byte delta
    u32 size[3] = {2, 2, 2};
    std::vector<f32> values;  // entries x channels, x fastest
};

inline void put_u32(std::string& out, u32 v) { out.append(reinterpret_cast<const char*>(&v), 4); }
inline void put_u64(std::string& out, u64 v) { out.append(reinterpret_cast<const char*>(&v), 8); }
inline void put_chunk(std::string& out, const char* code, const std::string& body) {
    out.append(code, 4);
    put_u64(out, body.size());
    out += body;
}

// The chunk body of a table, written the way the format describes it.
inline std::string table_body(const SmTable& t) {
    std::string body;
    put_u32(body, t.channels);
    put_u32(body, t.dimension);
    put_u32(body, t.dataType);
    put_u32(body, t.filter);
    for (u32 s : t.size) put_u32(body, s);
    std::string data;
    for (f32 v : t.values) {
        if (t.dataType == 1) {
            const u16 h = float_to_half(v);
            data.append(reinterpret_cast<const char*>(&h), 2);
        } else {
            data.append(reinterpret_cast<const char*>(&v), 4);
        }
    }
    if (t.filter == 1) {
        const size_t stride = t.channels * (t.dataType == 1 ? 2u : 4u);
        const size_t entries = data.size() / stride;
        std::string planes;
        for (size_t b = 0; b < stride; ++b) {
            u8 previous = 0;
            for (size_t i = 0; i < entries; ++i) {
                const u8 v = u8(data[i * stride + b]);
                planes.push_back(char(u8(v - previous)));
                previous = v;
            }
        }
        data = planes;
    }
    return body + data;
}

inline std::string smcube(const std::vector<SmTable>& tables, const std::string& title = "") {
    std::string out = "SML1";
    if (!title.empty()) put_chunk(out, "Titl", title);
    for (const SmTable& t : tables) put_chunk(out, "ALut", table_body(t));
    return out;
}

// A 3D table of size n mapping (r, g, b) to (r, g, b) / (n - 1) x gain, with
// `channels` numbers per entry (a fourth one 0.5).
inline SmTable identity_table(u32 n, u32 dataType, u32 filter, u32 channels = 3, f32 gain = 1.0f) {
    SmTable t;
    t.channels = channels;
    t.dataType = dataType;
    t.filter = filter;
    t.size[0] = t.size[1] = t.size[2] = n;
    for (u32 b = 0; b < n; ++b)
        for (u32 g = 0; g < n; ++g)
            for (u32 r = 0; r < n; ++r) {
                t.values.push_back(gain * f32(r) / f32(n - 1));
                t.values.push_back(gain * f32(g) / f32(n - 1));
                t.values.push_back(gain * f32(b) / f32(n - 1));
                if (channels == 4) t.values.push_back(0.5f);
            }
    return t;
}
