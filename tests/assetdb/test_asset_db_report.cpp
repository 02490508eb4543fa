// The asset report and the auto-destruction of the assets left at shut-down.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "test_support.h"

namespace {

// Collects the uri of each release while a test has set it; the null check in `release_block`
// skips recording otherwise.
std::vector<std::string>* gReleased = nullptr;

// A "scene" stage that acquires the meshes named after its own name.
EAssetResult load_parent(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB& db = *AssetDB::instance();
    // Only the scene acquires children. Acquiring them from inside the stage is what makes the
    // report list box and ball beneath the scene.
    if (std::strcmp(uri, "scene.json") == 0) {
        db.acquire("box.glb", EAssetType::Mesh, -1, AssetBlob{}, 0, true);
        db.acquire("ball.glb", EAssetType::Mesh, -1, AssetBlob{}, 0, true);
    }
    // Every asset loaded by this stage holds 100 bytes, hence "size = 100 bytes" in the report.
    record->buffer.data = static_cast<u8*>(db.allocator().allocate(100, 8));
    record->buffer.size = 100;
    return EAssetResult::Success;
}
EAssetResult release_block(const char* uri, AssetRecord* record) {
    if (gReleased) gReleased->push_back(uri);
    AssetDB::instance()->allocator().deallocate(record->buffer.data);
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

std::string id_hex(AssetId id) {
    char text[17];
    // Sixteen uppercase hex digits plus the terminator fill the 17 chars, matching the bracketed
    // ids in report lines. Shutdown warnings print ids in decimal instead.
    std::snprintf(text, sizeof(text), "%016llX", (unsigned long long)id);
    return text;
}

class AssetReportTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        gReleased = &mReleased;
        // Scene and Mesh share the stage and the release callback.
        for (EAssetType type : {EAssetType::Scene, EAssetType::Mesh}) {
            db().register_stage(type, "load", load_parent);
            db().type_info(type).release = release_block;
        }
    }
    void TearDown() override {
        AssetDBTest::TearDown();
        gReleased = nullptr;
    }
    std::vector<std::string> mReleased;
};

}  // namespace

TEST_F(AssetReportTest, ReportPrintsTheTreeAtInfoWhateverTheMask) {
    const AssetId scene = db().acquire("scene.json", EAssetType::Scene, -1, AssetBlob{}, 0, true);
    const AssetId box = make_asset_id("box.glb", EAssetType::Mesh, -1);
    const AssetId ball = make_asset_id("ball.glb", EAssetType::Mesh, -1);
    // Variant 2, not loaded: reported with status Unknown and size 0.
    const AssetId created = db().acquire("later.json", EAssetType::Scene, 2, AssetBlob{}, 0, false);
    // 0x42 is reported in decimal, as "INVALID ASSET REF: 66".
    db().add_dependency(created, 0x42);  // a dependency without a record
    u8 raw[3] = {};
    // The blob is given as {size, data}, so the record reports 3 bytes.
    const AssetId failed = db().acquire("bad", EAssetType::Mesh, -1, AssetBlob{3, raw}, 0, false);
    // Set only after box and ball are Ready, so only the explicit load of "bad" meets this failing
    // prepare step and ends Failed.
    db().type_info(EAssetType::Mesh).on_prepare = [](const char*, AssetRecord*) { return EAssetResult::InvalidData; };
    db().load(failed, 0);
    // Moves ball to Complete, a status distinct from Ready in the report.
    db().complete(ball);

    // Info is masked out, yet the report still prints at Info and leaves the caller's mask as it
    // found it.
    logger().set_level_mask(u8(LogLevel::Warning) | u8(LogLevel::Error));
    clear_log();
    db().report();
    EXPECT_EQ(logger().level_mask(), u8(LogLevel::Warning) | u8(LogLevel::Error));

    std::vector<std::string> expected = {"[INFO][ASSETDB] --- Asset DB Report ------------"};
    // Roots come in the order of a table of ids; compare them as a set of blocks.
    std::vector<std::vector<std::string>> roots = {
        {"[INFO][ASSETDB] scene [" + id_hex(scene) + "] = scene.json, refcnt = 1, status = Ready, size = 100 bytes",
         "[INFO][ASSETDB] --- mesh [" + id_hex(box) + "] = box.glb, refcnt = 1, status = Ready, size = 100 bytes",
         "[INFO][ASSETDB] --- mesh [" + id_hex(ball) + "] = ball.glb, refcnt = 1, status = Complete, size = 100 bytes"},
        {"[INFO][ASSETDB] scene [" + id_hex(created) + "] = later.json, refcnt = 1, status = Unknown, size = 0 bytes",
         "[INFO][ASSETDB] --- INVALID ASSET REF: 66"},
        {"[INFO][ASSETDB] mesh [" + id_hex(failed) + "] = bad, refcnt = 1, status = Failed, size = 3 bytes"},
    };
    // Header, three roots, three dependency lines and the footer: 1 + 3 + 3 + 1 = 8.
    ASSERT_EQ(log_lines().size(), 8u) << log_text();
    EXPECT_EQ(log_lines().front(), expected[0]);
    EXPECT_EQ(log_lines().back(), "[INFO][ASSETDB] ---------------------------------");
    for (const auto& block : roots) {
        auto at = std::find(log_lines().begin(), log_lines().end(), block[0]);
        ASSERT_NE(at, log_lines().end()) << block[0] << "\n" << log_text();
        // Each root's dependencies must follow it directly, one level deeper.
        for (size_t i = 1; i < block.size(); ++i) EXPECT_EQ(*(at + i), block[i]);
    }

    // One line for one asset, indented by its depth (the mask is the caller's).
    logger().set_level_mask(0xFF);
    clear_log();
    // Depth 2 gives two "---" units, so six dashes before the type.
    db().report_asset(box, 2);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO][ASSETDB] ------ mesh [" + id_hex(box) +
                                                    "] = box.glb, refcnt = 1, status = Ready, size = 100 bytes"});
    // Box and ball are not released here; their only reference comes from the scene.
    db().release(scene, true);
    db().release(created, true);
    db().release(failed, true);
}

TEST_F(AssetReportTest, ShutdownDestroysRootsFirstThenWhatIsLeft) {
    const AssetId scene = db().acquire("scene.json", EAssetType::Scene, -1, AssetBlob{}, 0, true);
    const AssetId box = make_asset_id("box.glb", EAssetType::Mesh, -1);
    // The ball is also held by something that is not an asset.
    const AssetId ball = db().acquire("ball.glb", EAssetType::Mesh, -1, AssetBlob{}, 0, true);
    ASSERT_EQ(db().get_refcount(ball), 2);
    (void)box;

    clear_log();
    // Only roots are warned about. The scene goes first and releases box (one reference, silent)
    // and one of ball's two. Ball is then auto-destroyed on its own, giving the release order box,
    // scene, ball.
    destroy_asset_db();
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "[WARNING][ASSETDB] Auto-destroying asset [" + std::to_string(scene) + "] during shutdown: scene.json",
                  "[WARNING][ASSETDB] Auto-destroying asset [" + std::to_string(ball) + "] during shutdown: ball.glb",
              }))
        << log_text();
    EXPECT_EQ(mReleased, (std::vector<std::string>{"box.glb", "scene.json", "ball.glb"}));
}

TEST_F(AssetReportTest, ShutdownReleasesAnAssetHeldManyTimesOnePassEach) {
    // Three direct references, plus one more once the scene's stage acquires box: four in all.
    for (int i = 0; i < 3; ++i) db().acquire("box.glb", EAssetType::Mesh, -1, AssetBlob{}, 0, true);
    db().acquire("scene.json", EAssetType::Scene, -1, AssetBlob{}, 0, true);
    clear_log();
    destroy_asset_db();
    // box.glb: 3 + 1 references; the scene's goes with the scene, then one
    // per pass (the first pass skips it as somebody's dependency).
    EXPECT_EQ(log_lines().size(), 4u) << log_text();
    EXPECT_EQ(mReleased.back(), "box.glb");
}
