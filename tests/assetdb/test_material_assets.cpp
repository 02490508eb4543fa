// Material assets (default, from memory, from imported meshes, named) and
// sampler assets described by their names.
#include <cstring>

#include "assetdb/material_loader.h"
#include "assetdb/sampler_loader.h"
#include "texture_test_support.h"

namespace {

// What the stand-in importers saw.
struct ImporterCalls {
    // One formatted line per importer call, appended in call order; tests compare the whole
    // vector, so both order and exact text matter.
    std::vector<std::string> calls;
    std::string textureDirectory;  // when set, the OBJ stand-in acquires "albedo.png" relative to it
};
// The importer functions are plain function pointers with no context argument, so they reach the
// fixture's mCalls only through this pointer, which SetUp sets and TearDown clears.
ImporterCalls* gCalls = nullptr;

// Both opaque pointers are read as C strings because the tests fill the glTF blob with string
// pointers. The line records material, model and directory. Metalness 0.75 shows that this
// function ran. The default sampler is acquired while the material is still loading, so the test
// expects it as the material's sampler.
void stand_in_gltf_material(MaterialData* material, const void* gltfMaterial, const void* gltfModel,
                            const char* directory) {
    gCalls->calls.push_back("gltf " + std::string(static_cast<const char*>(gltfMaterial)) + " " +
                            static_cast<const char*>(gltfModel) + " [" + directory + "]");
    material->metalness = 0.75f;
    material->sampler = AssetDB::instance()->acquire("default_sampler", EAssetType::Sampler, kNoVariant,
                                                     AssetBlob{}, 0, true);
}

// The OBJ record is read as a C string because the tests start each record with text. Roughness
// 0.25 shows that this function ran, and the material's sampler is left untouched.
void stand_in_obj_material(MaterialData* material, const char* name, const void* objMaterial, const char* directory) {
    gCalls->calls.push_back("obj " + std::string(name) + " " + static_cast<const char*>(objMaterial) + " [" +
                            directory + "]");
    material->perceptualRoughness = 0.25f;
    // A texture is acquired only when a test sets textureDirectory, so most materials load with no
    // texture dependency.
    if (!gCalls->textureDirectory.empty())
        material->albedoTexture = acquire_relative_texture("albedo.png", gCalls->textureDirectory.c_str(), true);
}

// Installed as obj_material_record_size. A "mtl:" blob of any other size, such as 47 bytes, gives
// the default material with one warning and no importer call.
constexpr u32 kObjRecordSize = 48;

class MaterialAssetTest : public TextureAssetTest {
protected:
    // Only the two material entry points are replaced, on a copy of the current table, so every
    // other field keeps what importer_entry_points() returned. Both loaders are registered before
    // any test acquires an asset.
    void SetUp() override {
        TextureAssetTest::SetUp();
        register_sampler_loader();
        register_material_loader();
        gCalls = &mCalls;
        ImporterEntryPoints entries = importer_entry_points();
        entries.load_gltf_material = stand_in_gltf_material;
        entries.load_obj_material = stand_in_obj_material;
        entries.obj_material_record_size = kObjRecordSize;
        set_importer_entry_points(entries);
    }
    // gCalls is cleared after the base teardown, so no later test can reach this fixture's mCalls.
    void TearDown() override {
        TextureAssetTest::TearDown();
        gCalls = nullptr;
    }
    // Material type, no variant, flags 0. The tests read the record's status right after this
    // returns and expect Ready, so the load completes inside the call.
    AssetId acquire_material(const std::string& name, const AssetBlob& source = AssetBlob{}) {
        return db().acquire(name.c_str(), EAssetType::Material, kNoVariant, source, 0, true);
    }
    // Valid only while the record holds a MaterialData-sized payload; the default-material test
    // checks that size before reading fields.
    const MaterialData& material(AssetId id) { return *static_cast<const MaterialData*>(db().get_payload(id)); }
    // The id is computed from name, type and variant without acquiring anything, so it can still
    // look up the sampler's record after the sampler has been released.
    AssetId default_sampler() { return make_asset_id("default_sampler", EAssetType::Sampler, kNoVariant); }

    // Every field but the sampler at its default. Field by field: the padding
    // after the enums holds no value, and a copy need not carry it.
    static void expect_defaults(const MaterialData& m) {
        // A freshly constructed MaterialData supplies the default values.
        const MaterialData d;
        // memcmp rather than ==, so float members must match bit for bit, including the sign of
        // zero.
        const auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
        // The sampler is left out because the default path sets it to the default sampler, which a
        // new MaterialData does not hold.
        EXPECT_TRUE(same(m.properties, d.properties) && same(m.opacity, d.opacity) && same(m.clipping, d.clipping) &&
                    same(m.sidedness, d.sidedness) && same(m.normalMode, d.normalMode) &&
                    same(m.features, d.features) && same(m.albedoColor, d.albedoColor) &&
                    same(m.emission, d.emission) && same(m.perceptualRoughness, d.perceptualRoughness) &&
                    same(m.metalness, d.metalness) && same(m.cutOff, d.cutOff) && same(m.anisotropy, d.anisotropy) &&
                    same(m.uvScale, d.uvScale) && same(m.albedoTexture, d.albedoTexture) &&
                    same(m.normalTexture, d.normalTexture) && same(m.armTexture, d.armTexture) &&
                    same(m.emissionTexture, d.emissionTexture));
        // These pin the defaults themselves; otherwise a changed default in MaterialData would
        // pass the comparison above on both sides.
        EXPECT_EQ(d.albedoColor.x, 1.0f);
        EXPECT_EQ(d.albedoColor.w, 1.0f);
        EXPECT_EQ(d.perceptualRoughness, 1.0f);
        EXPECT_EQ(d.cutOff, 0.5f);
        EXPECT_EQ(d.uvScale.y, 1.0f);
        EXPECT_EQ(d.metalness, 0.0f);
    }

    // Never cleared by the fixture, so calls accumulate across every acquisition in one test.
    ImporterCalls mCalls;
};

// Each name either has no recognised prefix or lacks the blob its prefix needs; every one must
// give a Ready default material. Short names such as "ab" and plain "name:" names produce no
// warning.
TEST_F(MaterialAssetTest, NamesThatGiveTheDefaultMaterial) {
    const struct {
        const char* name;
        const char* warning;
    } cases[] = {
        {"name:wood", nullptr},
        {"text:wood", "Text-based materials not yet implemented, using default for: text:wood"},
        {"ab", nullptr},
        {"abcd", nullptr},
        {"default", nullptr},
        {"mem:no_source", "Memory-based material without valid buffer data, using default for: mem:no_source"},
        {"mtl:no_source:a.mtl:dir", "Path-based material without buffer data, using default for: mtl:no_source:a.mtl:dir"},
        {"gltf:no_source:a.gltf:dir", "GLTF material without buffer data, using default for: gltf:no_source:a.gltf:dir"},
    };
    // The log is cleared for each case so its expected warning is checked on its own.
    for (const auto& c : cases) {
        clear_log();
        const AssetId id = acquire_material(c.name);
        const AssetRecord& r = db().get_record(id);
        ASSERT_EQ(r.status, EAssetStatus::Ready) << c.name;
        EXPECT_EQ(r.buffer.size, sizeof(MaterialData));
        expect_defaults(material(id));
        // The default sampler is acquired while the material loads: a dependency.
        EXPECT_EQ(material(id).sampler, default_sampler()) << c.name;
        EXPECT_EQ(db().get_record(default_sampler()).status, EAssetStatus::Ready);
        const Vector<AssetId>* deps = db().find_dependencies(id);
        ASSERT_NE(deps, nullptr);
        // Exactly one dependency: the default sampler acquired during the load.
        EXPECT_EQ(deps->size(), 1u);
        if (c.warning)
            EXPECT_EQ(log_lines(), std::vector<std::string>{std::string("[WARNING][ASSETDB] ") + c.warning});
        else
            EXPECT_TRUE(log_lines().empty()) << log_text();
        // No importer runs, even for the "mtl:" and "gltf:" names, because their blob is empty.
        EXPECT_TRUE(mCalls.calls.empty());
        // Releasing the material releases its sampler with it.
        EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
        EXPECT_EQ(db().get_record(default_sampler()).type, EAssetType::Unknown) << c.name;
    }
}

// A "mem:" name with a blob of exactly sizeof(MaterialData) bytes gives those bytes as the
// material.
TEST_F(MaterialAssetTest, MemoryMaterialIsTheBlobsBytes) {
    MaterialData given;
    given.properties = 0x15;
    given.opacity = EMaterialOpacity::Transparent;
    given.albedoColor = float4(0.1f, 0.2f, 0.3f, 0.4f);
    given.emission = float3(5, 6, 7);
    given.uvScale = float2(2, 3);
    given.albedoTexture = 0x1234;
    given.sampler = 0;  // none given: none acquired
    // The blob points at a stack object; the record must own a copy of it, which the next check
    // confirms.
    const AssetBlob blob{u32(sizeof(given)), reinterpret_cast<u8*>(&given)};
    const AssetId id = acquire_material("mem:material_override_7", blob);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready);
    EXPECT_NE(db().get_record(id).buffer.data, blob.data);  // a copy
    // Whole-struct memcmp here, unlike expect_defaults: the payload is a byte copy of the blob, so
    // padding matches as well.
    EXPECT_EQ(std::memcmp(&material(id), &given, sizeof(MaterialData)), 0);
    // With sampler 0 nothing is acquired, so the material has no dependency list at all (null, not
    // an empty list).
    EXPECT_EQ(db().find_dependencies(id), nullptr);
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // One byte short: the default material.
    const AssetBlob shortBlob{u32(sizeof(given) - 1), reinterpret_cast<u8*>(&given)};
    // The log is still empty from the first acquisition, so the warning below is the only line.
    const AssetId shortId = acquire_material("mem:material_override_8", shortBlob);
    expect_defaults(material(shortId));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] Memory-based material without valid buffer "
                                                    "data, using default for: mem:material_override_8"});
    // Unloaded: the payload goes, the record stays Created.
    EXPECT_EQ(db().unload(id, true).status, EAssetStatus::Created);
    EXPECT_EQ(db().get_record(id).buffer.data, nullptr);
}

// The name splits at colons into material "wood", then the file, whose own colon is escaped as
// %3A. Everything after the third colon, "C:/models/house", is the directory, colon included, as
// the recorded call "[C:/models/house]" shows.
TEST_F(MaterialAssetTest, ImportedMaterialsGoThroughTheirImporters) {
    // OBJ: the record of the reader's size; the directory is what follows the
    // material name and the file (a drive colon in it stays).
    char objRecord[kObjRecordSize] = "obj-record";
    const AssetBlob objBlob{kObjRecordSize, reinterpret_cast<u8*>(objRecord)};
    const AssetId obj = acquire_material("mtl:wood:C%3A/models/house/a.mtl:C:/models/house", objBlob);
    EXPECT_EQ(material(obj).perceptualRoughness, 0.25f);
    // The OBJ importer here sets no sampler, and the loader adds none afterwards.
    EXPECT_EQ(material(obj).sampler, 0u);  // left to the importer
    // With neither file nor directory the load still succeeds; the importer receives an empty
    // directory, as the second recorded call shows.
    const AssetId noDir = acquire_material("mtl:wood", objBlob);
    EXPECT_EQ(db().get_record(noDir).status, EAssetStatus::Ready);
    // A record of another size is no OBJ material record.
    const AssetBlob wrongSize{kObjRecordSize - 1, reinterpret_cast<u8*>(objRecord)};
    clear_log();
    // The wrong-size record never reaches the importer: only two "obj" lines appear in the call
    // list below.
    const AssetId wrong = acquire_material("mtl:other:a.mtl:dir", wrongSize);
    expect_defaults(material(wrong));
    EXPECT_EQ(log_lines().size(), 1u);

    // glTF: two pointers, material then model.
    const char* gltfMaterial = "gltf-material";
    const char* gltfModel = "gltf-model";
    // The glTF blob is two pointers, material first and model second. The importer receives them
    // in that order, as its recorded "gltf gltf-material gltf-model" line shows.
    const void* pointers[2] = {gltfMaterial, gltfModel};
    const AssetBlob gltfBlob{u32(sizeof(pointers)), reinterpret_cast<u8*>(pointers)};
    const AssetId gltf = acquire_material("gltf:metal:/data/robot/arm.gltf:/data/robot", gltfBlob);
    EXPECT_EQ(material(gltf).metalness, 0.75f);
    // This sampler comes from the importer's own acquisition, not from the default path.
    EXPECT_EQ(material(gltf).sampler, default_sampler());
    EXPECT_EQ(mCalls.calls,
              (std::vector<std::string>{"obj mtl:wood:C%3A/models/house/a.mtl:C:/models/house obj-record [C:/models/house]",
                                        "obj mtl:wood obj-record []",
                                        "gltf gltf-material gltf-model [/data/robot]"}));

    // Without the importers: the default material, with a warning.
    set_importer_entry_points(ImporterEntryPoints{});
    clear_log();
    const AssetId noImporter = acquire_material("gltf:metal:/elsewhere/b.gltf:/elsewhere", gltfBlob);
    expect_defaults(material(noImporter));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] No glTF importer is available, using default "
                                                    "for: gltf:metal:/elsewhere/b.gltf:/elsewhere"});
}

TEST_F(MaterialAssetTest, NamedMaterialsOfTheImporters) {
    // The directory written to is where write_ramp_png puts albedo.png, and the OBJ importer
    // acquires that file relative to it.
    const std::string dir = temp_dir();
    write_ramp_png("albedo.png", 2, 2);
    mCalls.textureDirectory = dir;
    char objRecord[kObjRecordSize] = "rec";
    const AssetBlob blob{kObjRecordSize, reinterpret_cast<u8*>(objRecord)};
    // The asset name is built as "prefix:name:file:directory", as the id comparison below
    // confirms.
    const AssetId id = acquire_named_material("mtl", "m", "f.mtl", kNoVariant, "p", blob);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(id, make_asset_id("mtl:m:f.mtl:p", EAssetType::Material, kNoVariant));
    // decode_asset_id recovers the name text and the type from the id alone.
    const AssetKeyInfo key = decode_asset_id(id);
    EXPECT_EQ(key.name, "mtl:m:f.mtl:p");
    EXPECT_EQ(key.type, EAssetType::Material);

    // The texture was acquired while the material loaded: it is Ready (sRGB),
    // a dependency of the material, and released with it.
    const AssetId albedo = material(id).albedoTexture;
    ASSERT_NE(albedo, 0u);
    // The texture was acquired with sRGB requested, so the 2x2 ramp loads as RGBA8_SRGB.
    EXPECT_EQ(texture(albedo)->format, ETextureFormat::RGBA8_SRGB);
    const Vector<AssetId>* deps = db().find_dependencies(id);
    ASSERT_NE(deps, nullptr);
    EXPECT_EQ((*deps)[0], albedo);

    // A second acquisition of the material of that file and name only adds a
    // reference.
    EXPECT_EQ(acquire_named_material("mtl", "m", "f.mtl", kNoVariant, "p", blob), id);
    EXPECT_EQ(db().get_refcount(id), 2);
    db().release(id, true);
    db().release(id, true);
    EXPECT_EQ(db().get_record(albedo).type, EAssetType::Unknown);

    // One of the same name in another file, or in another directory, is
    // another material.
    mCalls.calls.clear();
    // Clearing textureDirectory stops the materials below from acquiring textures.
    mCalls.textureDirectory.clear();
    // The count reached zero above, so f is a fresh load.
    const AssetId f = acquire_named_material("mtl", "m", "f.mtl", kNoVariant, "p", blob);
    // Changing only the file, or below only the directory, changes the name and therefore the id.
    EXPECT_NE(acquire_named_material("mtl", "m", "g.mtl", kNoVariant, "p", blob), f);
    EXPECT_NE(acquire_named_material("mtl", "m", "f.mtl", kNoVariant, "q", blob), f);

    // A material name or a file with ':' in it still gives the directory (both
    // are escaped in the asset's name; names without ':' or '%' stay as they are).
    mCalls.calls.clear();
    // ':' in the name and file becomes %3A and '%' becomes %25. The directory is taken as
    // everything after the third colon, so the importer still gets "/data/house".
    const AssetId colon = acquire_named_material("mtl", "Wood:Oak 50%", "/data/a:b.mtl", kNoVariant, "/data/house", blob);
    ASSERT_NE(colon, 0u);
    EXPECT_EQ(mCalls.calls,
              std::vector<std::string>{"obj mtl:Wood%3AOak 50%25:/data/a%3Ab.mtl:/data/house rec [/data/house]"});
    // The already-escaped text has its '%' escaped again, giving "Wood%253AOak 50%2525", so it
    // names a different asset.
    EXPECT_NE(acquire_named_material("mtl", "Wood%3AOak 50%25", "/data/a:b.mtl", kNoVariant, "/data/house", blob), colon);

    // glTF materials are told apart by their index in the file (the key's
    // variant), whatever their names; and a null prefix.
    const void* pointers[2] = {"x", "y"};
    // 16 bytes, the size of two pointers on a 64-bit build.
    const AssetBlob gltfBlob{16, reinterpret_cast<u8*>(pointers)};
    // An empty material name leaves two adjacent colons in the asset name.
    const AssetId gltf = acquire_named_material("gltf", "", "/d/m.gltf", 0, "/d", gltfBlob);
    EXPECT_EQ(decode_asset_id(gltf).name, "gltf::/d/m.gltf:/d");
    // The cached key text carries the variant and the type after the name.
    EXPECT_EQ(string_cache_lookup(gltf), std::string("gltf::/d/m.gltf:/d|v0|tmaterial"));
    const AssetId second = acquire_named_material("gltf", "", "/d/m.gltf", 1, "/d", gltfBlob);
    EXPECT_NE(second, gltf);
    EXPECT_EQ(decode_asset_id(second).variant, 1);
    // A null prefix is written as empty, so the name starts with the colon.
    EXPECT_EQ(decode_asset_id(acquire_named_material(nullptr, "m", "f", kNoVariant, "p", AssetBlob{})).name, ":m:f:p");
}

// Only the sampler loader is registered; these tests load no materials.
class SamplerAssetTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        register_sampler_loader();
    }
};

struct SamplerCase {
    const char* name;
    EFilter filter;
    EAddressMode address;
    u8 anisotropy;
    std::vector<std::string> unknown;  // words reported, in order
};

TEST_F(SamplerAssetTest, NamesDescribeTheSampler) {
    using F = EFilter;
    using A = EAddressMode;
    // Names split at '_'. Each known word sets the filter, the address mode or the anisotropy, and
    // later words override earlier ones: in "aniso16_point_aniso4", point replaces the filter,
    // then aniso4 sets Anisotropic and 4. A filter word leaves the anisotropy alone, so
    // "aniso16_linear" keeps 16. Words are case-sensitive. The split stops at the first empty
    // piece, so "linear__clamp" keeps Wrap. "sampler" is accepted silently, and only the whole
    // name "default_sampler" avoids a warning for "default".
    const std::vector<SamplerCase> cases = {
        {"default_sampler", F::Linear, A::Wrap, 1, {}},
        {"point_clamp", F::Point, A::Clamp, 1, {}},
        {"nearest_mirror-once", F::Point, A::MirrorOnce, 1, {}},
        {"aniso16_linear", F::Linear, A::Wrap, 16, {}},  // the anisotropy stays
        {"linear_clamp_sampler", F::Linear, A::Clamp, 1, {}},
        {"Linear_Clamp", F::Linear, A::Wrap, 1, {"Linear", "Clamp"}},
        {"linear__clamp", F::Linear, A::Wrap, 1, {}},  // the empty piece ends the list
        {"_point_clamp", F::Linear, A::Wrap, 1, {}},
        {"point_", F::Point, A::Wrap, 1, {}},
        {"aniso4_border", F::Anisotropic, A::Border, 4, {}},
        {"aniso8_mirror", F::Anisotropic, A::Mirror, 8, {}},
        {"clamp_repeat", F::Linear, A::Wrap, 1, {}},
        {"mirror_wrap_clamp", F::Linear, A::Clamp, 1, {}},
        {"aniso16_point_aniso4", F::Anisotropic, A::Wrap, 4, {}},
        {"sampler", F::Linear, A::Wrap, 1, {}},
        {"trilinear_clamp_x", F::Linear, A::Clamp, 1, {"trilinear", "x"}},
        {"default", F::Linear, A::Wrap, 1, {"default"}},
        {"default_sampler_point", F::Point, A::Wrap, 1, {"default"}},
    };
    for (const SamplerCase& c : cases) {
        clear_log();
        // Flags 0 and no blob: the sampler is built from the name alone.
        const AssetId id = db().acquire(c.name, EAssetType::Sampler, kNoVariant, AssetBlob{}, 0, true);
        const AssetRecord& r = db().get_record(id);
        ASSERT_EQ(r.status, EAssetStatus::Ready) << c.name;
        ASSERT_EQ(r.buffer.size, sizeof(SamplerDesc));
        // Read only after the size check above, since the payload is reinterpreted as a
        // SamplerDesc.
        const SamplerDesc& d = *reinterpret_cast<const SamplerDesc*>(r.buffer.data);
        // The description stores its enums as u32, so each expected enum is converted before
        // comparing.
        EXPECT_EQ(d.filter, u32(c.filter)) << c.name;
        EXPECT_EQ(d.addressU, u32(c.address)) << c.name;
        EXPECT_EQ(d.addressV, u32(c.address)) << c.name;
        EXPECT_EQ(d.addressW, u32(c.address)) << c.name;
        EXPECT_EQ(d.maxAnisotropy, c.anisotropy) << c.name;
        // Never changed by a name.
        EXPECT_EQ(d.minLod, 0);
        EXPECT_EQ(d.maxLod, 15);
        EXPECT_EQ(d.borderColor.x, 0.0f);
        EXPECT_EQ(d.borderColor.w, 1.0f);
        std::vector<std::string> expected;
        // One warning per unknown word, in the order the words appear in the name.
        for (const std::string& word : c.unknown)
            expected.push_back("[WARNING][Sampler Factory] Unknown sampler keyword " + word + ".");
        EXPECT_EQ(log_lines(), expected) << c.name;
        EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
    }
}

// The parser is called directly on a description it did not create.
TEST_F(SamplerAssetTest, ParserWithoutTheDatabaseAndOddNames) {
    SamplerDesc d;
    // An out-of-range filter proves the parser writes its defaults even when the text is null.
    d.filter = 99;
    parse_sampler_description(nullptr, &d);
    EXPECT_EQ(d.filter, u32(EFilter::Linear));
    parse_sampler_description("", &d);
    EXPECT_EQ(d.addressU, u32(EAddressMode::Wrap));
    // A null output is skipped, and the call must not crash.
    parse_sampler_description("point", nullptr);  // nothing to write into
    const std::string longName = std::string(5000, 'w') + "_clamp";
    // A 5000-character unknown word still lets the following "clamp" take effect.
    parse_sampler_description(longName.c_str(), &d);
    EXPECT_EQ(d.addressU, u32(EAddressMode::Clamp));
    // One line in all four calls: null text, empty text and the null output log nothing.
    EXPECT_EQ(log_lines().size(), 1u);

    // Unloading frees the description; the record goes back to Created.
    const AssetId id = db().acquire("point_wrap", EAssetType::Sampler, kNoVariant, AssetBlob{}, 0, true);
    EXPECT_EQ(db().unload(id, true).status, EAssetStatus::Created);
    EXPECT_EQ(db().get_record(id).buffer.data, nullptr);
}

TEST_F(SamplerAssetTest, SplittingText) {
    // Words are copied out of the custom Vector<String> so gtest can compare and print them.
    auto split = [this](const char* text, const char* delimiter) {
        Vector<String> out(&heap());
        split_string(text, delimiter, out);
        std::vector<std::string> words;
        for (const String& s : out) words.push_back(s.c_str());
        return words;
    };
    using W = std::vector<std::string>;
    // The split stops at the first empty piece: "a__b" gives only "a", and "_a" gives nothing. A
    // trailing delimiter adds no empty word, and a delimiter may be longer than one character. A
    // null or empty delimiter returns the whole text as one word, and null or empty text gives no
    // words.
    EXPECT_EQ(split("a_bb_ccc", "_"), (W{"a", "bb", "ccc"}));
    EXPECT_EQ(split("a__b", "_"), (W{"a"}));
    EXPECT_EQ(split("_a", "_"), W{});
    EXPECT_EQ(split("a_", "_"), (W{"a"}));
    EXPECT_EQ(split("one::two::", "::"), (W{"one", "two"}));
    EXPECT_EQ(split("whole", "_"), (W{"whole"}));
    EXPECT_EQ(split("", "_"), W{});
    EXPECT_EQ(split(nullptr, "_"), W{});
    EXPECT_EQ(split("a_b", ""), (W{"a_b"}));
    EXPECT_EQ(split("a_b", nullptr), (W{"a_b"}));

    String before(&heap()), after(&heap());
    // Splits at the first delimiter only, so a drive colon in the rest survives. This is how a
    // directory like "C:/dir" stays whole.
    split_first("wood:C:/dir", ":", before, after);
    EXPECT_STREQ(before.c_str(), "wood");
    EXPECT_STREQ(after.c_str(), "C:/dir");
    // With no delimiter, the whole text goes to before and after is empty.
    split_first("wood", ":", before, after);
    EXPECT_STREQ(before.c_str(), "wood");
    EXPECT_STREQ(after.c_str(), "");
    split_first(":x", ":", before, after);
    EXPECT_STREQ(before.c_str(), "");
    EXPECT_STREQ(after.c_str(), "x");
    split_first(nullptr, ":", before, after);
    EXPECT_STREQ(before.c_str(), "");
}

}  // namespace
