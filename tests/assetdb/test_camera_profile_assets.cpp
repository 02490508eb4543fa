// LUT assets, camera-profile assets with their LUT and lens-distortion table,
// and the lens-distortion model itself.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "asset_model/camera_profile_json.h"
#include "assetdb/asset_flags.h"
#include "assetdb/camera_profile_loader.h"
#include "assetdb/lens_distortion.h"
#include "assetdb/texture_asset.h"
#include "lut_test_support.h"
#include "test_support.h"

namespace {

u32 float_bits(f32 value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Stands in for the texture type's handling of empty textures: an empty
// TextureAsset that the acquiring asset fills.
EAssetResult make_empty_texture(const char*, AssetRecord* record, u32, u32) {
    if (!(record->flags & TextureFlags::Empty)) return EAssetResult::InvalidData;
    TextureAsset* texture = TextureAsset::create(&AssetDB::instance()->allocator());
    record->buffer = {u32(sizeof(TextureAsset)), reinterpret_cast<u8*>(texture)};
    return EAssetResult::Success;
}
EAssetResult release_texture(const char*, AssetRecord* record) {
    if (record->buffer.data) reinterpret_cast<TextureAsset*>(record->buffer.data)->destroy();
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

std::string cube_text(u32 n) {
    std::string text = "TITLE \"ramp\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
    char line[96];
    for (u32 i = 0; i < n * n * n; ++i) {
        std::snprintf(line, sizeof(line), "%u %u %u\n", i % n, (i / n) % n, i / (n * n));
        text += line;
    }
    return text;
}

class CameraProfileAssetTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        register_lut_loader();
        register_camera_profile_loader();
        db().register_stage(EAssetType::Texture, "make_empty_texture", make_empty_texture);
        db().type_info(EAssetType::Texture).release = release_texture;
    }

    AssetId acquire(const std::string& name, EAssetType type, u32 flags = 0) {
        return db().acquire(name.c_str(), type, -1, AssetBlob{}, flags, true);
    }
    // Writes a profile file; its full path.
    std::string write_profile(const std::string& relative, f32 k1, f32 k2, f32 k3, const char* lut = nullptr) {
        CameraProfileAsset profile;
        profile.lens.optical.fovY = 1.0f;
        profile.lens.distortion.k1 = k1;
        profile.lens.distortion.k2 = k2;
        profile.lens.distortion.k3 = k3;
        if (lut) {
            profile.colorManagement.toneMapper = EToneMapper::LUT;
            profile.colorManagement.lutURI = string_cache_add(lut, 0, 0, false);
        }
        String text(&heap());
        EXPECT_TRUE(write_camera_profile_json(profile, text, true));
        return write_temp_file(relative, std::string(text.c_str(), text.length()));
    }
    const CameraProfileAsset& profile_of(AssetId id) {
        const AssetBlob& blob = db().get_data(id);
        EXPECT_EQ(blob.size, sizeof(CameraProfileAsset));
        return *reinterpret_cast<const CameraProfileAsset*>(blob.data);
    }
    std::string disto_name(const std::string& profileName) {
        char name[64];
        std::snprintf(name, sizeof(name), "camera_disto_lut:%016" PRIX64,
                      make_asset_id(profileName.c_str(), EAssetType::CameraProfile, -1));
        return name;
    }
};

TEST_F(CameraProfileAssetTest, CubeFileBecomesAFloatVolumeWithOpaqueAlpha) {
    const std::string path = write_temp_file("ramp.cube", cube_text(33));
    const AssetId id = acquire(path, EAssetType::LUT);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const AssetBlob& blob = db().get_data(id);
    EXPECT_EQ(blob.size, 574992u + sizeof(TextureAsset));
    const TextureAsset& t = *reinterpret_cast<const TextureAsset*>(blob.data);
    EXPECT_EQ(t.format, ETextureFormat::RGBA32_Float);
    EXPECT_EQ(t.dimension, ETextureDimension::Tex3D);
    EXPECT_EQ(t.width, 33u);
    EXPECT_EQ(t.height, 33u);
    EXPECT_EQ(t.depth, 33u);
    EXPECT_EQ(t.mipCount, 1u);
    ASSERT_EQ(t.pixels.size(), 574992u);
    const f32* texels = reinterpret_cast<const f32*>(t.pixels.data());
    bool opaque = true;
    for (u32 i = 0; i < 33 * 33 * 33; ++i) opaque &= texels[4 * i + 3] == 1.0f;
    EXPECT_TRUE(opaque);
    // Texel (x, y, z) = x + 33 (y + 33 z) holds the entry of that place.
    const u32 at = 5 + 33 * (7 + 33 * 30);
    EXPECT_EQ(texels[4 * at + 0], 5.0f);
    EXPECT_EQ(texels[4 * at + 1], 7.0f);
    EXPECT_EQ(texels[4 * at + 2], 30.0f);
    db().unload(id, true);
    EXPECT_EQ(db().get_record(id).buffer.data, nullptr);
    db().release(id, true);
}

TEST_F(CameraProfileAssetTest, SmcubeFilesOfEitherDataTypeBecomeTheSameVolume) {
    // A profile naming a binary LUT gets its grade: f32 and filtered half
    // files give the volume the .cube file gives (the ramp's values are
    // exact in halves).
    SmTable ramp;
    ramp.size[0] = ramp.size[1] = ramp.size[2] = 5;
    for (u32 i = 0; i < 125; ++i)
        for (f32 v : {f32(i % 5), f32((i / 5) % 5), f32(i / 25)}) ramp.values.push_back(v);
    for (const u32 dataType : {0u, 1u}) {
        ramp.dataType = dataType;
        ramp.filter = dataType;
        const std::string name = "profiles" + std::to_string(dataType) + "/ramp.smcube";
        write_temp_file(name, smcube({ramp}));
        const std::string profileFile =
            write_profile("profiles" + std::to_string(dataType) + "/cam.json", 0.0f, 0.0f, 0.0f, "ramp.smcube");
        const AssetId profileId = acquire(profileFile, EAssetType::CameraProfile);
        ASSERT_EQ(db().get_record(profileId).status, EAssetStatus::Ready) << log_text();
        const AssetId lut = profile_of(profileId).colorManagement.lutURI;
        EXPECT_EQ(lut, make_asset_id((temp_dir() + "/" + name).c_str(), EAssetType::LUT, -1));
        ASSERT_EQ(db().get_record(lut).status, EAssetStatus::Ready) << log_text();
        const TextureAsset& t = *reinterpret_cast<const TextureAsset*>(db().get_data(lut).data);
        EXPECT_EQ(t.format, ETextureFormat::RGBA32_Float);
        EXPECT_EQ(t.dimension, ETextureDimension::Tex3D);
        EXPECT_EQ(t.width, 5u);
        EXPECT_EQ(t.depth, 5u);
        ASSERT_EQ(t.pixels.size(), 125u * 16u);
        const f32* texels = reinterpret_cast<const f32*>(t.pixels.data());
        const u32 at = 1 + 5 * (3 + 5 * 4);
        EXPECT_EQ(texels[4 * at + 0], 1.0f);
        EXPECT_EQ(texels[4 * at + 1], 3.0f);
        EXPECT_EQ(texels[4 * at + 2], 4.0f);
        EXPECT_EQ(texels[4 * at + 3], 1.0f);
        db().release(profileId, true);
    }
    EXPECT_TRUE(log_lines().empty()) << log_text();
    // A four-channel table is refused as the .cube reader's tables never are.
    write_temp_file("rgba.smcube", smcube({identity_table(2, 1, 0, 4)}));
    const AssetId rgba = acquire(temp_dir() + "/rgba.smcube", EAssetType::LUT);
    EXPECT_EQ(db().get_record(rgba).status, EAssetStatus::Failed);
    EXPECT_EQ(count_lines("[ERROR][ASSETDB] Only 3-channel LUTs are supported (got 4 channels): " + temp_dir() +
                          "/rgba.smcube"),
              1u)
        << log_text();
    db().release(rgba, true);
}

// A table no 3D texture of the device could hold is refused when it loads,
// with one line naming the file, its sizes and the device's limit (here the
// least every device takes, 256, as no texture processor holds a device).
TEST_F(CameraProfileAssetTest, LutsLargerThanTheDeviceTakesAreRefusedAtLoad) {
    const struct {
        u32 size[3];
        bool loads;
    } cases[] = {{{65536, 1, 1}, false}, {{1, 257, 1}, false}, {{2, 2, 300}, false}, {{256, 1, 1}, true}};
    for (const auto& c : cases) {
        SmTable table;
        std::copy(std::begin(c.size), std::end(c.size), table.size);
        table.values.assign(u64(c.size[0]) * c.size[1] * c.size[2] * 3, 0.5f);
        const std::string size = std::to_string(c.size[0]) + " x " + std::to_string(c.size[1]) + " x " +
                                 std::to_string(c.size[2]);
        SCOPED_TRACE(size);
        const std::string path = write_temp_file("wide.smcube", smcube({table}));
        clear_log();
        const AssetId id = acquire(path, EAssetType::LUT);
        const AssetRecord record = db().get_record(id);
        if (c.loads) {
            EXPECT_EQ(record.status, EAssetStatus::Ready) << log_text();
            EXPECT_TRUE(log_lines().empty()) << log_text();
        } else {
            EXPECT_EQ(record.status, EAssetStatus::Failed);
            EXPECT_EQ(record.result, EAssetResult::InvalidData);
            EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][ASSETDB] LUT " + path + " is " + size +
                                                            " texels; the device takes 3D textures of at most 256 "
                                                            "a side."});
        }
        db().release(id, true);
    }
}

TEST_F(CameraProfileAssetTest, LutFilesThatCannotBeUsedFail) {
    std::string oneD = "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
    std::string both = "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n" + cube_text(2).substr(27);
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"shaper.cube", oneD, "Only 3D LUTs are supported (got 1D): "},
        {"both.cube", both, "Only 3D LUTs are supported (got 1D): "},
        {"upper.CUBE", cube_text(2), "Failed to load LUT from file: "},
        {"image.png", cube_text(2), "Failed to load LUT from file: "},
        {"broken.cube", "LUT_3D_SIZE 2\n0 0 0\n", "Failed to load LUT from file: "},
        {"comments.cube", "# nothing\n", "LUT file contains no entries: "},
    };
    for (const Case& c : cases) {
        const std::string path = write_temp_file(c.name, c.text);
        clear_log();
        const AssetId id = acquire(path, EAssetType::LUT);
        const AssetRecord record = db().get_record(id);
        EXPECT_EQ(record.status, EAssetStatus::Failed) << c.name;
        EXPECT_EQ(record.result, EAssetResult::InvalidData) << c.name;
        EXPECT_EQ(record.buffer.data, nullptr) << c.name;
        EXPECT_EQ(count_lines("[ERROR][ASSETDB] " + c.message + path), 1u) << c.name << "\n" << log_text();
        EXPECT_EQ(log_lines().size(), 1u) << log_text();
        db().release(id, true);
    }
}

TEST_F(CameraProfileAssetTest, ProfileFileNameDropsOnlyAnAspectSuffix) {
    struct Case {
        const char* uri;
        const char* file;
    };
    const Case cases[] = {
        {"profile.json:1.7778", "profile.json"},
        {"/data/p/profile.json:1.0000", "/data/p/profile.json"},
        {"profile.json:final", "profile.json:final"},
        {"profile.json:", "profile.json:"},
        {"profile.json:1.5:2", "profile.json:1.5"},
        {"C:/data/profile.json", "C:/data/profile.json"},
        {"C:/data/profile.json:0.5", "C:/data/profile.json"},
        {"profile.json", "profile.json"},
    };
    for (const Case& c : cases) {
        String path(&heap());
        camera_profile_file_path(c.uri, path);
        EXPECT_STREQ(path.c_str(), c.file) << c.uri;
    }
    const struct {
        const char* profile;
        const char* lut;
        const char* path;
    } luts[] = {
        {"/data/profiles/cam.json:1.7778", "lut.cube", "/data/profiles/lut.cube"},
        {"/data/profiles/cam.json:1.7778", "looks/lut.cube", "/data/profiles/looks/lut.cube"},
        {"/data/profiles/cam.json:1.7778", "/opt/luts/lut.cube", "/opt/luts/lut.cube"},
        {"/data/profiles/cam.json", "D:\\luts\\lut.cube", "D:\\luts\\lut.cube"},
        {"/data/profiles/cam.json", "//server/share/lut.cube", "//server/share/lut.cube"},
        {"cam.json:1.7778", "lut.cube", "./lut.cube"},
        {"/cam.json", "lut.cube", "/lut.cube"},
    };
    for (const auto& c : luts) {
        String path(&heap());
        camera_profile_lut_path(c.profile, c.lut, path);
        EXPECT_STREQ(path.c_str(), c.path) << c.profile << " " << c.lut;
    }
}

TEST_F(CameraProfileAssetTest, ProfileWithLutAndDistortionTable) {
    write_temp_file("profiles/lut.cube", cube_text(2));
    const std::string file = write_profile("profiles/cam.json", 0.1f, 0.0f, 0.0f, "lut.cube");
    const std::string name = file + ":1.7778";
    const AssetId id = acquire(name, EAssetType::CameraProfile, float_bits(16.0f / 9.0f));
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const CameraProfileAsset& profile = profile_of(id);

    const AssetId lut = make_asset_id((temp_dir() + "/profiles/lut.cube").c_str(), EAssetType::LUT, -1);
    EXPECT_EQ(profile.colorManagement.lutURI, lut);
    EXPECT_EQ(profile.colorManagement.toneMapper, EToneMapper::LUT);
    EXPECT_EQ(db().get_record(lut).status, EAssetStatus::Ready);

    const AssetId table = make_asset_id(disto_name(name).c_str(), EAssetType::Texture, -1);
    EXPECT_EQ(profile.lens.distortion.lutAssetId, table);
    EXPECT_EQ(db().get_record(table).flags, TextureFlags::Empty);
    const TextureAsset& t = *static_cast<const TextureAsset*>(db().get_payload(table));
    EXPECT_EQ(t.format, ETextureFormat::R32_Float);
    EXPECT_EQ(t.width, 256u);
    EXPECT_EQ(t.height, 1u);
    ASSERT_EQ(t.pixels.size(), 1024u);
    TextureAsset expected(&heap());
    LensDistortion{0.1f, 0.0f, 0.0f}.build_lut(16.0f / 9.0f, 1.0f, expected);
    EXPECT_EQ(std::memcmp(t.pixels.data(), expected.pixels.data(), 1024), 0);
    expected.pixels.release();

    // Both are the profile's dependencies and go with it.
    const Vector<AssetId>* dependencies = db().find_dependencies(id);
    ASSERT_NE(dependencies, nullptr);
    ASSERT_EQ(dependencies->size(), 2u);
    EXPECT_EQ((*dependencies)[0], lut);
    EXPECT_EQ((*dependencies)[1], table);
    db().release(id, true);
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(CameraProfileAssetTest, NoTableWithoutDistortionOrAspect) {
    const std::string flat = write_profile("flat.json", 0.0f, 0.0f, 0.0f);
    const AssetId plain = acquire(flat + ":1.0000", EAssetType::CameraProfile, float_bits(1.0f));
    ASSERT_EQ(db().get_record(plain).status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(profile_of(plain).lens.distortion.lutAssetId, 0u);
    EXPECT_EQ(profile_of(plain).colorManagement.lutURI, 0u);
    EXPECT_EQ(db().find_dependencies(plain), nullptr);

    // Distortion, but no usable aspect ratio in the flags.
    const std::string bent = write_profile("bent.json", 0.0f, 0.0f, -0.05f);
    for (const f32 aspect : {0.0f, -1.0f, std::numeric_limits<f32>::infinity(), std::numeric_limits<f32>::quiet_NaN()}) {
        const AssetId id = acquire(bent, EAssetType::CameraProfile, float_bits(aspect));
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << aspect;
        EXPECT_EQ(profile_of(id).lens.distortion.lutAssetId, 0u) << aspect;
        db().release(id, true);
    }
    EXPECT_EQ(db().record_count(), 1u);
    db().release(plain, true);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(CameraProfileAssetTest, MissingLutKeepsTheProfile) {
    const std::string file = write_profile("cam.json", 0.0f, 0.0f, 0.0f, "absent.cube");
    clear_log();
    const AssetId id = acquire(file, EAssetType::CameraProfile);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready);
    const AssetId lut = profile_of(id).colorManagement.lutURI;
    EXPECT_EQ(lut, make_asset_id((temp_dir() + "/absent.cube").c_str(), EAssetType::LUT, -1));
    EXPECT_EQ(db().get_record(lut).status, EAssetStatus::Failed);
    EXPECT_EQ(count_lines("[ERROR][ASSETDB] Failed to load LUT from file: " + temp_dir() + "/absent.cube"), 1u)
        << log_text();
    db().release(id, true);
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(CameraProfileAssetTest, ProfilesThatCannotBeReadFail) {
    const std::string bad = write_temp_file("bad.json", "[1, 2]");
    const std::string empty = write_temp_file("empty.json", "");
    struct Case {
        std::string name;
        EAssetResult result;
        std::string line;
    };
    const Case cases[] = {
        {bad + ":1.5000", EAssetResult::InvalidData, "[ERROR][ASSETDB] Camera file was not valid: " + bad + ":1.5000"},
        {temp_dir() + "/none.json:2.0000", EAssetResult::URINotFound, ""},
        {empty, EAssetResult::InvalidData, ""},
        {bad + ":final", EAssetResult::URINotFound, ""},  // reads the file named so, which does not exist
    };
    for (const Case& c : cases) {
        const AssetId id = acquire(c.name, EAssetType::CameraProfile, float_bits(1.5f));
        const AssetRecord record = db().get_record(id);
        EXPECT_EQ(record.status, EAssetStatus::Failed) << c.name;
        EXPECT_EQ(record.result, c.result) << c.name;
        EXPECT_EQ(record.buffer.data, nullptr) << c.name;
        if (!c.line.empty()) {
            EXPECT_EQ(count_lines(c.line), 1u) << log_text();
        }
        db().release(id, true);
    }
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(CameraProfileAssetTest, DistortionTableNeedsTheTextureType) {
    // Without the texture type's stages the empty texture has no payload: the
    // profile loads without a table instead of writing through nothing.
    db().shutdown();
    db().startup();
    register_camera_profile_loader();
    const std::string file = write_profile("cam.json", 0.2f, 0.0f, 0.0f);
    clear_log();
    const AssetId id = acquire(file + ":2.0000", EAssetType::CameraProfile, float_bits(2.0f));
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready);
    EXPECT_EQ(profile_of(id).lens.distortion.lutAssetId, 0u);
    EXPECT_EQ(count_lines("[ERROR][ASSETDB] Failed to create the lens distortion table for camera profile: " + file +
                          ":2.0000"),
              1u)
        << log_text();
    db().release(id, true);
}

// ---- the model --------------------------------------------------------------

TEST(LensDistortionTest, IdentityLeavesTheFrameAlone) {
    CapturingLogger log;
    log_globals::override_logger(&log);
    memory_globals::init(SystemAllocatorType::Track);
    {
        const LensDistortion none;
        EXPECT_TRUE(none.is_identity());
        EXPECT_EQ(none.distorted_fov(1.5f, 0.9f), 0.9f);
        TextureAsset table(memory_globals::default_allocator());
        EXPECT_EQ(none.build_lut(1.5f, 0.9f, table), 1.0f);
        ASSERT_EQ(table.pixels.size(), 1024u);
        const f32* entries = reinterpret_cast<const f32*>(table.pixels.data());
        for (u32 i = 0; i < 256; ++i) EXPECT_EQ(entries[i], 1.0f) << i;
        EXPECT_EQ(table.format, ETextureFormat::R32_Float);
        EXPECT_EQ(table.dimension, ETextureDimension::Tex2D);
        EXPECT_EQ(table.depth, 1u);
        EXPECT_EQ(table.mipCount, 1u);
        table.pixels.release();
    }
    EXPECT_TRUE(log.lines.empty());
    memory_globals::shutdown();
    log_globals::reset_logger();
}

TEST(LensDistortionTest, InversionWideningAndTheFoldBackWarning) {
    CapturingLogger log;
    log_globals::override_logger(&log);
    memory_globals::init(SystemAllocatorType::Track);
    {
        const LensDistortion pincushion{0.1f, 0.0f, 0.0f};
        const f32 r = pincushion.undistort(0.5f);
        EXPECT_NEAR(r, 0.48835f, 2e-5f);
        EXPECT_NEAR(pincushion.distort(r), 0.5f, 1e-6f);

        // Barrel distortion widens the field, so the table's centre is below 1.
        const LensDistortion barrel{-0.05f, 0.0f, 0.0f};
        const f32 fov = 1.0f;
        EXPECT_GT(barrel.distorted_fov(16.0f / 9.0f, fov), fov);
        TextureAsset table(memory_globals::default_allocator());
        const f32 last = barrel.build_lut(16.0f / 9.0f, fov, table);
        const f32* entries = reinterpret_cast<const f32*>(table.pixels.data());
        EXPECT_LT(entries[0], 1.0f);
        EXPECT_EQ(entries[255], last);
        const f32 t = std::tan(fov / 2);
        EXPECT_FLOAT_EQ(entries[0], t / std::tan(barrel.distorted_fov(16.0f / 9.0f, fov) / 2));
        EXPECT_TRUE(log.lines.empty());

        // A polynomial that folds back inside the frame's corner cannot be inverted there.
        const LensDistortion folded{-1.0f, 0.0f, 0.0f};
        folded.build_lut(16.0f / 9.0f, 60.0f * 3.1415927f / 180.0f, table);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0],
                  "[WARNING][LensDistortion] The radial distortion could not be modeled for a 60 degree frame, the "
                  "distortion will not be accurate.");
        EXPECT_EQ(table.pixels.size(), 1024u);
        table.pixels.release();
    }
    memory_globals::shutdown();
    log_globals::reset_logger();
}

}  // namespace
