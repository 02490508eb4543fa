// Captured datasets: "transforms.json" read with its keys, defaults and
// shapes, written back in its key order, and the asset type's stages.
#include <cmath>
#include <limits>

#include "assetdb/captured_dataset.h"
#include "test_support.h"

namespace {

class CapturedDatasetTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        register_captured_dataset_loader();
    }

    CapturedDataset* parse(const std::string& text, EAssetResult expected = EAssetResult::Success) {
        CapturedDataset* dataset = CapturedDataset::create(&heap());
        EXPECT_EQ(parse_transforms_json(text.c_str(), dataset, memory_globals::thread_linear_allocator()), expected)
            << text << "\n" << log_text();
        return dataset;
    }
    std::string read_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    AssetId load(const std::string& directory) {
        return db().acquire(directory.c_str(), EAssetType::CapturedDataset, -1, AssetBlob{}, 0, true);
    }
};

TEST_F(CapturedDatasetTest, EveryKeyIsReadIntoItsField) {
    CapturedDataset* d = parse(R"({
        "camera_angle_x": 0.5, "camera_angle_y": 0.25, "fl_x": 1000.5, "fl_y": 999, "k1": -0.1, "k2": 0.01,
        "k3": 0.001, "k4": 0.0001, "p1": 0.2, "p2": -0.2, "is_fisheye": true, "cx": 400, "cy": 300.5,
        "w": 800, "h": 600.0, "aabb_scale": 16, "camera_model": "OPENCV",
        "frames": [
            {"file_path": "images/0001.png", "sharpness": 42.5,
             "transform_matrix": [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]]},
            {"file_path": "images/0002.png"}
        ]})");
    EXPECT_EQ(d->type, 0u);
    EXPECT_EQ(d->cameraAngleX, 0.5f);
    EXPECT_EQ(d->cameraAngleY, 0.25f);
    EXPECT_EQ(d->flX, 1000.5f);
    EXPECT_EQ(d->flY, 999.0f);
    EXPECT_EQ(d->k1, -0.1f);
    EXPECT_EQ(d->k2, 0.01f);
    EXPECT_EQ(d->k3, 0.001f);
    EXPECT_EQ(d->k4, 0.0001f);
    EXPECT_EQ(d->p1, 0.2f);
    EXPECT_EQ(d->p2, -0.2f);
    EXPECT_TRUE(d->isFisheye);
    EXPECT_EQ(d->cx, 400.0f);
    EXPECT_EQ(d->cy, 300.5f);
    EXPECT_EQ(d->w, 800.0f);
    EXPECT_EQ(d->h, 600.0f);
    EXPECT_EQ(d->aabbScale, 16.0f);
    EXPECT_STREQ(d->cameraModel.c_str(), "OPENCV");
    ASSERT_EQ(d->frames.size(), 2u);
    EXPECT_STREQ(d->frames[0].filePath.c_str(), "images/0001.png");
    EXPECT_EQ(d->frames[0].sharpness, 42.5f);
    // Stored column by column: JSON row r, entry c at r + 4c.
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c) EXPECT_EQ(d->frames[0].transform[r + 4 * c], f32(1 + 4 * r + c));
    EXPECT_STREQ(d->frames[1].filePath.c_str(), "images/0002.png");
    EXPECT_EQ(d->frames[1].sharpness, 0.0f);
    for (const f32 v : d->frames[1].transform) EXPECT_EQ(v, 0.0f);  // no matrix: zero, not identity
    EXPECT_EQ(count_lines("[INFO][ASSETDB] Loaded dataset with 2 frames (800x600)"), 1u) << log_text();
    CapturedDataset::destroy(d);
}

TEST_F(CapturedDatasetTest, MissingMistypedAndMisshapenValuesKeepTheirDefaults) {
    CapturedDataset* d = parse("{}");
    EXPECT_EQ(d->frames.size(), 0u);
    EXPECT_EQ(d->aabbScale, 1.0f);
    EXPECT_EQ(d->w, 0.0f);
    EXPECT_TRUE(d->cameraModel.empty());
    EXPECT_EQ(count_lines("[INFO][ASSETDB] Loaded dataset with 0 frames (0x0)"), 1u) << log_text();
    CapturedDataset::destroy(d);

    d = parse(R"({"is_fisheye": 1, "w": "800", "fl_x": null, "aabb_scale": [2], "camera_model": 5,
                  "frames": [
                      7,
                      {"file_path": 3, "sharpness": "high", "transform_matrix": [[1, 2, 3, 4, 99], "row", [9, "x", 11]]},
                      {"transform_matrix": [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]},
                      {"transform_matrix": [[1], [2], [3], [4], [5]]},
                      {"transform_matrix": {"0": [1]}}
                  ]})");
    EXPECT_FALSE(d->isFisheye);
    EXPECT_EQ(d->w, 0.0f);
    EXPECT_EQ(d->flX, 0.0f);
    EXPECT_EQ(d->aabbScale, 1.0f);
    EXPECT_TRUE(d->cameraModel.empty());
    ASSERT_EQ(d->frames.size(), 4u);  // the number is not a frame
    const CapturedFrame& a = d->frames[0];
    EXPECT_TRUE(a.filePath.empty());
    EXPECT_EQ(a.sharpness, 0.0f);
    const f32 expectedA[16] = {1, 0, 9, 0, 2, 0, 0, 0, 3, 0, 11, 0, 4, 0, 0, 0};
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(a.transform[i], expectedA[i]) << i;
    // Three rows: the fourth stays 0; entry 3 of row 0 lands in transform[12].
    const CapturedFrame& b = d->frames[1];
    EXPECT_EQ(b.transform[12], 4.0f);
    for (u32 c = 0; c < 4; ++c) EXPECT_EQ(b.transform[3 + 4 * c], 0.0f);
    // Only the first four rows count.
    const CapturedFrame& c = d->frames[2];
    EXPECT_EQ(c.transform[0] + c.transform[1] + c.transform[2] + c.transform[3], 10.0f);
    for (const f32 v : d->frames[3].transform) EXPECT_EQ(v, 0.0f);
    CapturedDataset::destroy(d);
}

TEST_F(CapturedDatasetTest, TextsThatAreNotAnObjectFail) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"", "[ERROR][ASSETDB] JSON parse error at offset 0: The document is empty."},
        {"   ", "[ERROR][ASSETDB] JSON parse error at offset 3: The document is empty."},
        {"{\"w\": 1,}", "[ERROR][ASSETDB] JSON parse error at offset 8: Missing a name for object member."},
        {"{\"w\": 1} x", "[ERROR][ASSETDB] JSON parse error at offset 9: The document root must not be followed by other values."},
        {"[1, 2]", "[ERROR][ASSETDB] JSON parse error at offset 0: The root value is not an object."},
        {"\"frames\"", "[ERROR][ASSETDB] JSON parse error at offset 0: The root value is not an object."},
    };
    for (const Case& c : cases) {
        clear_log();
        CapturedDataset* d = parse(c.text, EAssetResult::InvalidData);
        EXPECT_EQ(count_lines(c.line), 1u) << c.text << "\n" << log_text();
        EXPECT_EQ(log_lines().size(), 1u) << log_text();
        CapturedDataset::destroy(d);
    }
}

TEST_F(CapturedDatasetTest, SavedFileHasTheKeysInOrderAndReadsBackExactly) {
    CapturedDataset* d = CapturedDataset::create(&heap());
    d->cameraAngleX = 0.1f;
    d->cameraAngleY = 0.7853982f;
    d->flX = 1111.125f;
    d->flY = 1e-7f;
    d->k1 = -3.4e38f;
    d->k2 = 1.17549435e-38f;
    d->p2 = 0.3f;
    d->isFisheye = true;
    d->cx = 960;
    d->w = 1920;
    d->h = 1080;
    d->aabbScale = 4;
    d->cameraModel.assign("OPENCV");
    d->frames.append_default(2);
    d->frames[0].filePath.assign("./images/r_0.png");
    d->frames[0].sharpness = 12.75f;
    for (u32 i = 0; i < 16; ++i) d->frames[0].transform[i] = f32(i) * 0.1f - 0.7f;
    const std::string directory = temp_dir() + "/saved/deeper";
    ASSERT_TRUE(save_captured_dataset(*d, directory.c_str())) << log_text();

    const std::string text = read_text(directory + "/transforms.json");
    const char* keys[] = {"\"camera_angle_x\"", "\"camera_angle_y\"", "\"fl_x\"", "\"fl_y\"", "\"k1\"", "\"k2\"",
                          "\"k3\"", "\"k4\"", "\"p1\"", "\"p2\"", "\"is_fisheye\"", "\"cx\"", "\"cy\"", "\"w\"",
                          "\"h\"", "\"aabb_scale\"", "\"frames\"", "\"file_path\"", "\"sharpness\"",
                          "\"transform_matrix\""};
    size_t at = 0;
    for (const char* key : keys) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << "\n" << text;
        at = found;
    }
    EXPECT_EQ(text.find("camera_model"), std::string::npos);
    EXPECT_EQ(text.rfind("{\n    \"camera_angle_x\": 0.10000000149011612,\n    \"camera_angle_y\"", 0), 0u) << text;
    EXPECT_NE(text.find("\"w\": 1920.0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"is_fisheye\": true,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"file_path\": \"\","), std::string::npos) << text;  // the second frame's empty path

    // Through the asset type: every written value comes back exactly.
    const AssetId id = load(directory);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const AssetBlob& blob = db().get_data(id);
    ASSERT_EQ(blob.size, sizeof(CapturedDataset));
    const CapturedDataset& back = *reinterpret_cast<const CapturedDataset*>(blob.data);
    EXPECT_EQ(back.cameraAngleX, d->cameraAngleX);
    EXPECT_EQ(back.cameraAngleY, d->cameraAngleY);
    EXPECT_EQ(back.flX, d->flX);
    EXPECT_EQ(back.flY, d->flY);
    EXPECT_EQ(back.k1, d->k1);
    EXPECT_EQ(back.k2, d->k2);
    EXPECT_EQ(back.p2, d->p2);
    EXPECT_TRUE(back.isFisheye);
    EXPECT_EQ(back.cx, 960.0f);
    EXPECT_EQ(back.aabbScale, 4.0f);
    EXPECT_TRUE(back.cameraModel.empty());  // not written
    ASSERT_EQ(back.frames.size(), 2u);
    EXPECT_STREQ(back.frames[0].filePath.c_str(), "./images/r_0.png");
    EXPECT_EQ(back.frames[0].sharpness, 12.75f);
    EXPECT_EQ(std::memcmp(back.frames[0].transform, d->frames[0].transform, sizeof(d->frames[0].transform)), 0);
    EXPECT_TRUE(back.frames[1].filePath.empty());
    db().release(id, true);

    // Saving again replaces the file.
    d->frames.resize(0);
    ASSERT_TRUE(save_captured_dataset(*d, directory.c_str()));
    EXPECT_NE(read_text(directory + "/transforms.json").find("\"frames\": []"), std::string::npos);
    CapturedDataset::destroy(d);
}

TEST_F(CapturedDatasetTest, SavingFailuresAreReported) {
    CapturedDataset* d = CapturedDataset::create(&heap());
    d->type = 1;
    clear_log();
    EXPECT_FALSE(save_captured_dataset(*d, (temp_dir() + "/kind").c_str()));
    EXPECT_EQ(count_lines("[ERROR][ASSETDB] Unsupported dataset type for saving: 1"), 1u) << log_text();

    d->type = 0;
    const std::string file = write_temp_file("a_file", "x");
    clear_log();
    EXPECT_FALSE(save_captured_dataset(*d, (file + "/below").c_str()));
    EXPECT_EQ(log_lines().size(), 1u) << log_text();
    clear_log();
    EXPECT_FALSE(save_captured_dataset(*d, file.c_str()));  // exists, but is no directory
    EXPECT_EQ(count_lines("[ERROR][ASSETDB] Failed to write transforms JSON: " + file + "/transforms.json"), 1u)
        << log_text();

    d->w = std::numeric_limits<f32>::infinity();
    clear_log();
    EXPECT_FALSE(save_captured_dataset(*d, temp_dir().c_str()));
    EXPECT_EQ(log_lines().size(), 1u) << log_text();
    EXPECT_FALSE(std::filesystem::exists(temp_dir() + "/transforms.json"));
    CapturedDataset::destroy(d);
}

TEST_F(CapturedDatasetTest, AssetTypeReadsTheDirectory) {
    const std::string file = write_temp_file("set/transforms.json", R"({"w": 4, "frames": [{"file_path": "a.png"}]})");
    const std::string directory = std::filesystem::path(file).parent_path().string();
    const AssetId id = load(directory);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const auto* dataset = reinterpret_cast<const CapturedDataset*>(db().get_data(id).data);
    EXPECT_EQ(dataset->frames.size(), 1u);
    db().unload(id, true);
    EXPECT_EQ(db().get_record(id).buffer.data, nullptr);
    db().release(id, true);

    struct Case {
        std::string uri;
        EAssetResult result;
        std::string line;
    };
    write_temp_file("broken/transforms.json", "{\"frames\": [");
    write_temp_file("empty/transforms.json", "");
    std::filesystem::create_directories(temp_dir() + "/none");
    const Case cases[] = {
        {file, EAssetResult::InvalidData, "[ERROR][ASSETDB] Captured dataset URI is not a valid directory: " + file},
        {temp_dir() + "/missing", EAssetResult::InvalidData,
         "[ERROR][ASSETDB] Captured dataset URI is not a valid directory: " + temp_dir() + "/missing"},
        {temp_dir() + "/none", EAssetResult::URINotFound,
         "[ERROR][ASSETDB] Failed to read transforms JSON: " + temp_dir() + "/none/transforms.json"},
        {temp_dir() + "/broken", EAssetResult::InvalidData,
         "[ERROR][ASSETDB] JSON parse error at offset 12: Invalid value."},
        {temp_dir() + "/empty", EAssetResult::InvalidData,
         "[ERROR][ASSETDB] JSON parse error at offset 0: The document is empty."},
    };
    for (const Case& c : cases) {
        clear_log();
        const AssetId failed = load(c.uri);
        const AssetRecord record = db().get_record(failed);
        EXPECT_EQ(record.status, EAssetStatus::Failed) << c.uri;
        EXPECT_EQ(record.result, c.result) << c.uri;
        EXPECT_EQ(record.buffer.data, nullptr) << c.uri;  // nothing left behind to leak
        EXPECT_EQ(count_lines(c.line), 1u) << log_text();
        EXPECT_EQ(log_lines().size(), 1u) << log_text();
        db().release(failed, true);
    }
}

}  // namespace
