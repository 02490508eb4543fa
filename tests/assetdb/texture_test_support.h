#pragma once
// Texture asset tests: the texture type registered with the real image loader
// behind the importer entry points, and image files written for the tests.
#include <cstring>
#include <string>
#include <vector>

#include "assetdb/asset_flags.h"
#include "assetdb/asset_system.h"
#include "assetdb/importer_entry_points.h"
#include "assetdb/texture_asset.h"
#include "assetdb/texture_loader.h"
#include "assetdb/texture_pixels.h"
#include "importers/entry_points.h"
#include "test_support.h"

// An RGBA8 texel with red in the low byte.
constexpr u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }

// The bytes of a PNG file of w x h RGBA8 texels (row by row).
std::string png_bytes(u32 w, u32 h, const std::vector<u32>& texels);
// The bytes of a Radiance file of w x h float RGBA texels.
std::string hdr_bytes(u32 w, u32 h, const float* texels);
// The bytes of a DDS file of RGBA8 texels (R8G8B8A8, legacy header), with
// `levels` mip levels (texel values i for texel i of the file's data) and,
// when layers is above 1, the extended header of a 2D array of that many layers.
std::string dds_rgba8_bytes(u32 w, u32 h, u32 levels, u32 layers);
// A 16-byte BC6H block in mode 3 whose two endpoints are both (r, g, b)
// (10-bit values): all 16 texels decode alike. Unsigned, the texels' half
// bits are about 31 x the value (0x200 gives 0x3E0F, 1.5146); signed, about
// 62 x the value for values below 0x1FF.
std::string bc6h_constant_block(u32 r, u32 g, u32 b);
// The bytes of a DDS file with the extended header: one w x h 2D surface of
// the DXGI format, its data as given.
std::string dds_dx10_bytes(u32 w, u32 h, u32 dxgiFormat, const std::string& data);

class TextureAssetTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        register_texture_loader();
        register_importer_entry_points();
        // The mip stage asks for the processor (its CPU chain needs no device).
        ASSERT_TRUE(create_texture_processor(heap()));
    }
    void TearDown() override {
        if (texture_processor_exists()) destroy_texture_processor();
        set_importer_entry_points(ImporterEntryPoints{});
        AssetDBTest::TearDown();
    }

    std::string write_png(const std::string& name, u32 w, u32 h, const std::vector<u32>& texels) {
        return write_temp_file(name, png_bytes(w, h, texels));
    }
    // A w x h PNG whose texel (x, y) is (x, y, x + y, 255) scaled by step.
    std::string write_ramp_png(const std::string& name, u32 w, u32 h, u32 step = 1) {
        std::vector<u32> texels;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) texels.push_back(rgba((x * step) & 255, (y * step) & 255, ((x + y) * step) & 255, 255));
        return write_png(name, w, h, texels);
    }

    AssetId acquire_texture(const std::string& name, u32 flags = 0, const AssetBlob& source = AssetBlob{}) {
        return db().acquire(name.c_str(), EAssetType::Texture, kNoVariant, source, flags, true);
    }
    const AssetRecord& record(AssetId id) { return db().get_record(id); }
    TextureAsset* texture(AssetId id) { return static_cast<TextureAsset*>(db().get_payload(id)); }
    static u32 texel(const TextureAsset& t, u64 index) {
        u32 v;
        std::memcpy(&v, t.pixels.data() + index * 4, 4);
        return v;
    }
    static std::string hex_id(AssetId id) {
        char text[17];
        std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(id));
        return text;
    }
    static std::string arm_name(const char* prefix, AssetId ao, AssetId roughness, AssetId metalness) {
        return std::string(prefix) + ":" + hex_id(ao) + ":" + hex_id(roughness) + ":" + hex_id(metalness);
    }
};
