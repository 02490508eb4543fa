// The bridge records: the layouts the bridge and the rendering server read, their
// defaults, and the reference array of BridgeUpdateDesc with its copy, move and
// release on the owning allocator.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "cuda_test_support.h"
#include "renderer_python/bridge_main_camera.h"
#include "renderer_python/bridge_render_modes.h"
#include "renderer_python/bridge_scene_reference.h"
#include "renderer_python/bridge_startup_params.h"
#include "renderer_python/bridge_update_data.h"
#include "renderer_python/bridge_update_desc.h"

namespace {

TEST(BridgeRecords, ScalarRecordLayoutsAndDefaults) {
    // SceneReference: two u64, the empty reference by default; copied as 16 bytes.
    static_assert(offsetof(SceneReference, targetUUID) == 0 && offsetof(SceneReference, nodeName) == 8);
    SceneReference ref;
    EXPECT_EQ(ref.targetUUID, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(ref.nodeName, 0u);

    // Fields in the order the bridge reads them, naturally aligned.
    static_assert(offsetof(BridgeStartupParams, cudaDevice) == 0);
    static_assert(offsetof(BridgeStartupParams, maxViewportWidth) == 8);
    static_assert(offsetof(BridgeStartupParams, maxViewportHeight) == 12);
    static_assert(offsetof(BridgeStartupParams, renderMode) == 16);
    static_assert(offsetof(BridgeStartupParams, debugView) == 20);
    static_assert(offsetof(BridgeStartupParams, openWindow) == 24);
    static_assert(sizeof(BridgeStartupParams::cudaDevice) == 8, "wide enough for a context address");
    static_assert(std::is_trivially_copyable_v<BridgeStartupParams>);
    BridgeStartupParams params;
    EXPECT_EQ(params.cudaDevice, 0u);
    EXPECT_EQ(params.maxViewportWidth, 1024u);
    EXPECT_EQ(params.maxViewportHeight, 1024u);
    EXPECT_EQ(params.renderMode, ERenderMode::FastPathTracer);
    EXPECT_EQ(params.debugView, EDebugView::Meshlet);
    EXPECT_FALSE(params.openWindow);

    static_assert(offsetof(BridgeUpdateData, numCameras) == 0);
    static_assert(offsetof(BridgeUpdateData, camPosPtr) == 8);
    static_assert(offsetof(BridgeUpdateData, camRotPtr) == 16);
    static_assert(offsetof(BridgeUpdateData, numRigidGeom) == 24);
    static_assert(offsetof(BridgeUpdateData, rigidGeomPosPtr) == 32);
    static_assert(offsetof(BridgeUpdateData, rigidGeomRotPtr) == 40);
    static_assert(offsetof(BridgeUpdateData, deformVertexPosPtr) == 48);
    static_assert(offsetof(BridgeUpdateData, deformVertexUVsPtr) == 56);
    static_assert(offsetof(BridgeUpdateData, deformTriangleIndicesPtr) == 64);
    static_assert(offsetof(BridgeUpdateData, numDeformVertices) == 72);
    static_assert(offsetof(BridgeUpdateData, numDeformTriangles) == 76);
    static_assert(offsetof(BridgeUpdateData, numDeformObjects) == 80);
    static_assert(std::is_trivially_copyable_v<BridgeUpdateData>);
    const BridgeUpdateData data;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&data);
    for (size_t i = 0; i < offsetof(BridgeUpdateData, numDeformObjects) + 4; ++i) {
        if ((i >= 4 && i < 8) || (i >= 28 && i < 32)) continue;  // padding
        EXPECT_EQ(bytes[i], 0u) << "byte " << i;
    }

    static_assert(offsetof(BridgeUpdateDesc, allocator) == 0);
    static_assert(offsetof(BridgeUpdateDesc, numRigidGeom) == 8);
    static_assert(offsetof(BridgeUpdateDesc, numDeformObjects) == 24);
    static_assert(offsetof(BridgeUpdateDesc, references) == 32);
}

TEST(BridgeRecords, EnumerationValues) {
    static_assert(std::is_same_v<std::underlying_type_t<ERenderMode>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<EDebugView>, u32>);
    EXPECT_EQ(u32(ERenderMode::Forward), 0u);
    EXPECT_EQ(u32(ERenderMode::RefPathTracer), 2u);
    EXPECT_EQ(u32(ERenderMode::Debug), 3u);
    EXPECT_EQ(u32(ERenderMode::Count), 4u);
    EXPECT_EQ(u32(EDebugView::UVChecker), 2u);
    EXPECT_EQ(u32(EDebugView::GeoNormalWS), 6u);
    EXPECT_EQ(u32(EDebugView::AO), 11u);
    EXPECT_EQ(u32(EDebugView::VertexColor), 14u);
    EXPECT_EQ(u32(EDebugView::Count), 15u);
    EXPECT_EQ(kMainCameraIndex, 0xFFFFFFFFu);
    EXPECT_EQ(kMainCameraIndex, u32(-1));
}

class BridgeUpdateDescTest : public ::testing::Test {
protected:
    void SetUp() override { memory_globals::init(SystemAllocatorType::Track); }
    void TearDown() override {
        EXPECT_TRUE(memory_globals::has_no_leaks());
        memory_globals::shutdown();
    }
};

TEST_F(BridgeUpdateDescTest, TakesTheDefaultAllocatorAndGrowsWithEmptyReferences) {
    {
        BridgeUpdateDesc desc;
        EXPECT_EQ(desc.allocator, memory_globals::default_allocator());
        EXPECT_EQ(desc.references.allocator(), desc.allocator);
        EXPECT_EQ(desc.numRigidGeom + desc.numCameras + desc.numDeformVertices + desc.numDeformTriangles +
                      desc.numDeformObjects,
                  0u);
        // A never-filled array owns no memory.
        EXPECT_EQ(desc.references.data(), nullptr);
        EXPECT_EQ(memory_globals::bytes_in_use(), 0u);

        ASSERT_TRUE(desc.references.resize(3));
        for (const SceneReference& r : desc.references) {
            EXPECT_EQ(r.targetUUID, 0xFFFFFFFFFFFFFFFFull);
            EXPECT_EQ(r.nodeName, 0u);
        }
        desc.references[0] = SceneReference{7, 9};
        // Shrinking only lowers the size; the first entry stays.
        const u32 capacity = desc.references.capacity();
        ASSERT_TRUE(desc.references.resize(1));
        EXPECT_EQ(desc.references.capacity(), capacity);
        EXPECT_EQ(desc.references[0].targetUUID, 7u);
        EXPECT_GT(memory_globals::bytes_in_use(), 0u);
    }
    // Destruction returned the array to the tracking allocator.
    EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
}

TEST_F(BridgeUpdateDescTest, CopyAndMoveBuildTheirOwnArrayAndLeaveTheSource) {
    TrackingAllocator other;
    {
        BridgeUpdateDesc desc(&other);
        desc.numRigidGeom = 2;
        desc.numCameras = 1;
        desc.numDeformVertices = 30;
        desc.numDeformTriangles = 10;
        desc.numDeformObjects = 1;
        ASSERT_TRUE(desc.references.resize(3));
        desc.references[2] = SceneReference{42, 43};
        ASSERT_GT(desc.references.capacity(), 3u);

        BridgeUpdateDesc copy(desc);
        BridgeUpdateDesc moved(std::move(desc));
        for (const BridgeUpdateDesc* d : {&copy, &moved}) {
            EXPECT_EQ(d->allocator, &other);
            EXPECT_EQ(d->references.allocator(), &other);
            EXPECT_EQ(d->numRigidGeom, 2u);
            EXPECT_EQ(d->numCameras, 1u);
            EXPECT_EQ(d->numDeformVertices, 30u);
            EXPECT_EQ(d->numDeformTriangles, 10u);
            EXPECT_EQ(d->numDeformObjects, 1u);
            ASSERT_EQ(d->references.size(), 3u);
            EXPECT_EQ(d->references.capacity(), 3u);
            EXPECT_NE(d->references.data(), desc.references.data());
            EXPECT_EQ(d->references[2].targetUUID, 42u);
            EXPECT_EQ(d->references[2].nodeName, 43u);
        }
        // The moved-from desc is unchanged.
        ASSERT_EQ(desc.references.size(), 3u);
        EXPECT_EQ(desc.references[2].targetUUID, 42u);
        EXPECT_EQ(desc.numDeformObjects, 1u);
        // Three arrays, all from the desc's allocator, none from the default one.
        EXPECT_EQ(other.live_blocks(), 3);
        EXPECT_EQ(memory_globals::bytes_in_use(), 0u);
    }
    EXPECT_EQ(other.live_blocks(), 0);
    EXPECT_EQ(other.live_bytes(), 0);
}

}  // namespace
