// Binary and gaussian field assets through the asset database, with stand-ins
// for the splat importers: the bytes read, the importer chosen by the format,
// what every failure leaves behind, and the release of both payloads.
#include <cstring>

#include "asset_model/asset_strings.h"
#include "assetdb/binary_loader.h"
#include "assetdb/gaussian_field.h"
#include "assetdb/gaussian_field_loader.h"
#include "assetdb/importer_entry_points.h"
#include "test_support.h"

namespace {

std::vector<std::string>* gImports = nullptr;

// One splat per byte of the file; a file that starts with "bad" is refused.
bool stand_in_import(const char* kind, const u8* bytes, u32 size, GaussianField& field) {
    gImports->push_back(std::string(kind) + " " + std::string(reinterpret_cast<const char*>(bytes), size));
    // The loader must hand over an empty field.
    EXPECT_TRUE(field.splats.empty());
    // Stands in for an importer failure: it logs under the importer's tag and reports false,
    // leaving the field empty.
    if (size >= 3 && std::memcmp(bytes, "bad", 3) == 0) {
        KIV_LOG_WARNING("PLY Importer", "The ply importer didn't found all the expected data.");
        return false;
    }
    // One splat per byte with the byte as its opacity, so "\x05\x07" yields opacities 5 and 7.
    field.splats.resize(size);
    for (u32 i = 0; i < size; ++i) field.splats[i].opacity = float(bytes[i]);
    return true;
}

class BinaryAssetTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        gImports = &mImports;
        ImporterEntryPoints entries;
        // The lambdas capture nothing and differ only in the kind they log, which shows which
        // importer the loader picked.
        entries.import_ply_gaussian_splats = [](const u8* b, u32 n, GaussianField& f) {
            return stand_in_import("ply", b, n, f);
        };
        entries.import_spz_gaussian_splats = [](const u8* b, u32 n, GaussianField& f) {
            return stand_in_import("spz", b, n, f);
        };
        set_importer_entry_points(entries);
        register_binary_loader();
        register_gaussian_field_loader();
    }
    void TearDown() override {
        // Entry points are reset before the base teardown, so later tests start without importers.
        set_importer_entry_points(ImporterEntryPoints{});
        AssetDBTest::TearDown();
        gImports = nullptr;
    }

    AssetId load(const std::string& name, EAssetType type) {
        // The path is loaded at once under the no-variant value.
        return db().acquire(name.c_str(), type, kNoVariant, AssetBlob{}, 0, true);
    }
    // `record.stage` is a string-cache id naming the last stage the record went through.
    std::string stage_name(const AssetRecord& record) { return string_cache_lookup(record.stage); }

    std::vector<std::string> mImports;
};

}  // namespace

TEST_F(BinaryAssetTest, ABinaryAssetHoldsTheFileBytes) {
    // The length form keeps the embedded NUL byte that a plain literal would cut short.
    const std::string content("\x00\x01raw\xff", 6);
    const std::string path = write_temp_file("data/blob.bin", content);
    const AssetId id = load(path, EAssetType::Binary);
    const AssetRecord& record = db().get_record(id);
    ASSERT_EQ(record.status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(stage_name(record), "load_binary");
    const AssetBlob& blob = db().get_data(id);
    ASSERT_EQ(blob.size, content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data), blob.size), content);

    // Unloading frees the bytes; the record returns to Created and loads again.
    EXPECT_EQ(db().unload(id, true).status, EAssetStatus::Created);
    EXPECT_EQ(db().get_record(id).buffer.data, nullptr);
    EXPECT_EQ(db().load(id, 0).status, EAssetStatus::Ready);
    EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(BinaryAssetTest, UnreadableFilesFailWithTheirFileError) {
    const struct {
        std::string path;
        EAssetResult result;
    } cases[] = {
        {temp_dir() + "/missing.bin", EAssetResult::URINotFound},
        {write_temp_file("empty.bin", ""), EAssetResult::InvalidData},
        {temp_dir(), EAssetResult::URINotFound},  // a directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clear_log();
        // A copy of the record is kept, since each case loads a fresh asset.
        const AssetRecord record = db().get_record(load(c.path, EAssetType::Binary));
        EXPECT_EQ(record.status, EAssetStatus::Failed);
        EXPECT_EQ(record.result, c.result);
        EXPECT_EQ(record.buffer.data, nullptr);
        // The message names the path and the text form of the file result.
        EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][ASSETDB] Failed to read binary file: " + c.path + " (" +
                                                        asset_result_to_string(c.result) + ")"});
    }
}

TEST_F(BinaryAssetTest, AGaussianFieldComesFromTheImporterOfItsFormat) {
    // The extension match ignores case ("SPZ"). `name[7]` is the first char after "splats/", which
    // tells the two expected importers apart.
    for (const char* name : {"splats/a.ply", "splats/b.SPZ"}) {
        SCOPED_TRACE(name);
        mImports.clear();
        const std::string path = write_temp_file(name, "\x05\x07");
        const AssetId id = load(path, EAssetType::GaussianField);
        const AssetRecord& record = db().get_record(id);
        ASSERT_EQ(record.status, EAssetStatus::Ready) << log_text();
        EXPECT_EQ(stage_name(record), "load_gaussian_field");
        EXPECT_EQ(mImports, std::vector<std::string>{std::string(name[7] == 'a' ? "ply" : "spz") + " \x05\x07"});
        const AssetBlob& blob = db().get_data(id);
        // The blob holds the GaussianField struct itself, not the splat data, so its size is
        // `sizeof(GaussianField)`.
        ASSERT_EQ(blob.size, sizeof(GaussianField));
        const GaussianField& field = *reinterpret_cast<const GaussianField*>(blob.data);
        // The field and its splat array both belong to the database's allocator, which is what
        // release frees them through.
        EXPECT_EQ(field.owner, &db().allocator());
        EXPECT_EQ(field.splats.allocator(), &db().allocator());
        ASSERT_EQ(field.splats.size(), 2u);
        EXPECT_EQ(field.splats[1].opacity, 7.0f);
        // Released: the splats and the field go back (the fixture checks for leaks).
        EXPECT_EQ(db().unload(id, true).status, EAssetStatus::Created);
        EXPECT_EQ(db().get_record(id).buffer.data, nullptr);
    }
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(BinaryAssetTest, AFailedGaussianFieldHoldsNothing) {
    const struct {
        const char* name;
        const char* content;
        EAssetResult result;
        const char* stage;
        std::vector<std::string> lines;  // "%s" stands for the path
    } cases[] = {
        {"a.splat", "12", EAssetResult::InvalidData, "load_gaussian_field",
         {"[ERROR][ASSETDB] Unsupported gaussian splat format for: %s",
          "[ERROR][ASSETDB] Failed to parse gaussian splat from buffer: %s"}},
        {"b.ply", "bad", EAssetResult::InvalidData, "load_gaussian_field",
         {"[WARNING][PLY Importer] The ply importer didn't found all the expected data.",
          "[ERROR][ASSETDB] Failed to parse gaussian splat from buffer: %s"}},
        {"c.ply", "", EAssetResult::InvalidData, "read_gaussian_field",
         {"[ERROR][ASSETDB] Failed to read gaussian field file: %s (Invalid Data)"}},
        {"d.spz", nullptr, EAssetResult::URINotFound, "read_gaussian_field",
         {"[ERROR][ASSETDB] Failed to read gaussian field file: %s (URI Not Found)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null content leaves the file unwritten, to test a missing path.
        const std::string path = c.content ? write_temp_file(c.name, c.content) : temp_dir() + "/" + c.name;
        clear_log();
        mImports.clear();
        const AssetRecord record = db().get_record(load(path, EAssetType::GaussianField));
        EXPECT_EQ(record.status, EAssetStatus::Failed);
        EXPECT_EQ(record.result, c.result);
        EXPECT_EQ(stage_name(record), c.stage);
        EXPECT_EQ(record.buffer.data, nullptr);
        EXPECT_EQ(record.buffer.size, 0u);
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) {
            std::string text = line;
            // Only the first "%s" of each line is replaced, and every line has at most one.
            if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
            expected.push_back(text);
        }
        EXPECT_EQ(log_lines(), expected);
    }

    // No importer for the format: one line, nothing left.
    set_importer_entry_points(ImporterEntryPoints{});
    const std::string path = write_temp_file("e.ply", "12");
    clear_log();
    const AssetRecord record = db().get_record(load(path, EAssetType::GaussianField));
    EXPECT_EQ(record.result, EAssetResult::InvalidData);
    EXPECT_EQ(record.buffer.data, nullptr);
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"[ERROR][ASSETDB] No gaussian splat importer is available for: " + path});

    // The load stage alone, without file bytes.
    AssetRecord empty = kAssetRecordNotFound;
    clear_log();
    EXPECT_EQ(load_gaussian_field("x.ply", &empty, 0, 0), EAssetResult::InvalidData);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][ASSETDB] No file content buffer for gaussian field: x.ply"});
}

TEST_F(BinaryAssetTest, ReleaseCallbacksCheckWhatTheyFree) {
    // A gaussian field's release frees only a field of a loaded record.
    GaussianField* field = create_gaussian_field(&db().allocator());
    // `resize` reports success as a bool.
    ASSERT_TRUE(field->splats.resize(3));
    EXPECT_EQ(field->splats[2].rotation.w, 1.0f);  // new splats: identity rotation, all else zero
    EXPECT_EQ(field->splats[2].rotation.x, 0.0f);
    EXPECT_EQ(field->splats[2].opacity, 0.0f);
    EXPECT_EQ(field->splats[2].sh[47], 0u);
    // Status Ready, with a size that is not `sizeof(GaussianField)`, gets an assert line and the
    // block is left alone. With the size right but status Failed it is still refused; only
    // Complete frees it.
    AssetRecord record = kAssetRecordNotFound;
    record.status = EAssetStatus::Ready;
    record.buffer = AssetBlob{8, reinterpret_cast<u8*>(field)};
    clear_log();
    release_gaussian_field_asset("f", &record);
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"[ERROR][KIV][ASSERT_FAILURE] Incorrect buffer for gaussian splat file"});
    EXPECT_EQ(record.buffer.data, reinterpret_cast<u8*>(field));  // left alone

    record.status = EAssetStatus::Failed;
    record.buffer.size = sizeof(GaussianField);
    clear_log();
    release_gaussian_field_asset("f", &record);
    EXPECT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(record.buffer.data, reinterpret_cast<u8*>(field));

    record.status = EAssetStatus::Complete;
    EXPECT_EQ(release_gaussian_field_asset("f", &record), EAssetResult::Success);
    EXPECT_EQ(record.buffer.data, nullptr);
    EXPECT_EQ(record.buffer.size, 0u);

    // A binary asset's release frees its bytes whatever the status.
    record.status = EAssetStatus::Failed;
    record.buffer = AssetBlob{4, static_cast<u8*>(db().allocator().allocate(4, 8))};
    EXPECT_EQ(release_binary_asset("b", &record), EAssetResult::Success);
    EXPECT_EQ(record.buffer.data, nullptr);
    EXPECT_EQ(release_binary_asset("b", &record), EAssetResult::Success);  // nothing left: nothing to do
}
