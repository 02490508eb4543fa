#pragma once
// Fixtures of the scene record tests: the string cache, an asset database with
// the sampler loader and a test stage for ibl assets, and a texture manager;
// on the CPU alone or with the GPU fixture's device.
//
// Ibl assets: "ibl_broken..." fails to load; any other name becomes an
// IblAsset with the texture ids kIblRadiance and kIblPrefiltered, an empty
// table and the coefficient bytes 1 to 54.
#include <memory>
#include <vector>

#include "assetdb/asset_db.h"
#include "rendering/texture_manager.h"
#include "rendering_test_support.h"

constexpr AssetId kIblRadiance = 0xA11CE;
constexpr AssetId kIblPrefiltered = 0xB0B;

class SceneRecordsAssets {
public:
    void set_up();
    void tear_down();

    AssetDB& db() { return *AssetDB::instance(); }
    TextureManager& textures() { return *mTextures; }
    AssetId ibl_asset(const char* name);

    std::unique_ptr<TextureManager> mTextures;
};

class SceneRecordsTest : public ::testing::Test, public SceneRecordsAssets {
protected:
    void SetUp() override { set_up(); }
    void TearDown() override { tear_down(); }
    u32 count(const char* text) { return mCapture.logger().count(kAssertTag, text); }
    std::vector<LoggedLine> reported() { return mCapture.logger().lines(); }

    ScopedLogCapture mCapture;
};

class SceneRecordsGpuTest : public RenderingGpuTest, public SceneRecordsAssets {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        if (HasFatalFailure()) return;
        set_up();
        textures().set_device(mDevice);
    }
    void TearDown() override {
        if (mTextures) textures().release();
        tear_down();
        RenderingGpuTest::TearDown();
    }
    u32 count(const char* text) { return mCapture.logger().count(kAssertTag, text); }
};
