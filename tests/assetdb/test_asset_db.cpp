// The database's record life cycle: acquire, load through registered stages,
// reference counts, dependencies, unload, release, complete, payload access.
#include <cstring>
#include <functional>

#include "test_support.h"

namespace {

// What the test callbacks saw, in order, and what they are told to do.
struct Probe {
    // Each callback appends one line here, so tests compare the full sequence of calls.
    std::vector<std::string> events;
    // Returned by stage_a or stage_b when its name equals failStage; stage_payload never consults
    // it.
    EAssetResult failAt = EAssetResult::Success;  // result of the stage named in failStage
    std::string failStage;
    // Lets a test acquire other assets from inside a load, while the database treats the loading
    // asset as their parent.
    std::function<void(const char* uri, AssetRecord* record)> inStage;  // runs inside stage "b"
    // Returned by the matching callbacks, so a test can make release, on_create, on_destroy or
    // on_complete fail.
    EAssetResult releaseResult = EAssetResult::Success;
    EAssetResult createResult = EAssetResult::Success;
    EAssetResult destroyResult = EAssetResult::Success;
    EAssetResult completeResult = EAssetResult::Success;
};
// Points at the running test's probe from SetUp on; every callback below dereferences it.
Probe* gProbe = nullptr;

std::string text(u32 v) { return std::to_string(v); }

EAssetResult stage(const char* name, const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags) {
    gProbe->events.push_back(std::string(name) + " " + uri + " flags=" + text(record->flags) + " type=" +
                             text(typeFlags) + " global=" + text(globalFlags));
    if (gProbe->failStage == name) return gProbe->failAt;
    return EAssetResult::Success;
}
EAssetResult stage_a(const char* uri, AssetRecord* r, u32 t, u32 g) { return stage("a", uri, r, t, g); }
// The hook runs after the result is chosen, so it still runs when "b" is set to fail.
EAssetResult stage_b(const char* uri, AssetRecord* r, u32 t, u32 g) {
    const EAssetResult result = stage("b", uri, r, t, g);
    if (gProbe->inStage) gProbe->inStage(uri, r);
    return result;
}
// Gives the asset a payload of its own: a block of the database's allocator.
EAssetResult stage_payload(const char* uri, AssetRecord* r, u32, u32) {
    gProbe->events.push_back(std::string("payload ") + uri);
    // Allocates 64 bytes from the database's allocator. release_payload frees the block, so every
    // record that reached this stage must be released through it.
    r->buffer.data = static_cast<u8*>(AssetDB::instance()->allocator().allocate(64, 8));
    r->buffer.size = 64;
    return EAssetResult::Success;
}
// Empties the buffer even when releaseResult reports a failure.
EAssetResult release_payload(const char* uri, AssetRecord* r) {
    gProbe->events.push_back(std::string("release ") + uri);
    AssetDB::instance()->allocator().deallocate(r->buffer.data);
    r->buffer = AssetBlob{};
    return gProbe->releaseResult;
}
// acquire with a null name reaches this callback with null, which is logged as "null".
EAssetResult on_create(const char* name, AssetRecord*) {
    gProbe->events.push_back(std::string("create ") + (name ? name : "null"));
    return gProbe->createResult;
}
EAssetResult on_destroy(const char* uri, AssetRecord*) {
    gProbe->events.push_back(std::string("destroy ") + uri);
    return gProbe->destroyResult;
}
EAssetResult on_complete(const char* uri, AssetRecord*) {
    gProbe->events.push_back(std::string("complete ") + uri);
    return gProbe->completeResult;
}
EAssetResult on_prepare(const char* uri, AssetRecord*) {
    gProbe->events.push_back(std::string("prepare ") + uri);
    return EAssetResult::Success;
}

class AssetDBLifecycleTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        gProbe = &mProbe;
    }
    // The probe stays set through the base TearDown, so any callback that runs while the database
    // is torn down still has somewhere to write.
    void TearDown() override {
        AssetDBTest::TearDown();
        gProbe = nullptr;
    }
    // Type binary: stages "a", "b" and a payload; its release frees the payload.
    void register_test_type(EAssetType type = EAssetType::Binary) {
        // Stages run in registration order: a, then b, then payload.
        db().register_stage(type, "a", stage_a);
        db().register_stage(type, "b", stage_b);
        db().register_stage(type, "payload", stage_payload);
        db().type_info(type).release = release_payload;
    }
    // Defaults to variant -1 and an empty blob; loadNow and flags only take effect when the record
    // is new.
    AssetId acquire(const char* name, bool loadNow = true, u32 flags = 0, EAssetType type = EAssetType::Binary) {
        return db().acquire(name, type, -1, AssetBlob{}, flags, loadNow);
    }
    std::vector<std::string>& events() { return mProbe.events; }

    Probe mProbe;
};

}  // namespace

// "a" is registered twice and so runs twice, the second time after payload. The record's flags
// merge acquire's 1 and load's 2 into 3, and its stage field holds the hash of the last stage run,
// the second "a".
TEST_F(AssetDBLifecycleTest, StagesRunInRegistrationOrderWithTheirFlags) {
    register_test_type();
    db().register_stage(EAssetType::Binary, "a", stage_a);  // a second time: runs twice
    db().set_load_flags(0x10, EAssetType::Binary);
    db().set_load_flags(0x100, EAssetType::Unknown);

    const AssetId id = acquire("data/x.bin", false, 1);
    EXPECT_EQ(db().get_record(id).status, EAssetStatus::Created);
    const AssetRecord loaded = db().load(id, 2);
    EXPECT_EQ(loaded.status, EAssetStatus::Ready);
    EXPECT_EQ(loaded.result, EAssetResult::Success);
    EXPECT_EQ(loaded.flags, 3u);
    EXPECT_EQ(loaded.stage, StringCache::hash("a"));
    EXPECT_EQ(loaded.buffer.size, 64u);
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "a data/x.bin flags=3 type=16 global=256",
                            "b data/x.bin flags=3 type=16 global=256",
                            "payload data/x.bin",
                            "a data/x.bin flags=3 type=16 global=256",
                        }));
    // Loading a Ready asset again changes nothing and merges no flags.
    events().clear();
    // A Ready record is returned as it is: load flags 8 are not merged and no stage runs.
    EXPECT_EQ(db().load(id, 8).flags, 3u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(db().get_data(id).size, 64u);
    EXPECT_NE(db().get_payload(id), nullptr);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// set_load_flags replaces rather than merges: 5 then 2 leaves 2, and other types keep 0.
TEST_F(AssetDBLifecycleTest, LoadFlagsAreReplacedPerType) {
    EXPECT_EQ(db().get_load_flags(EAssetType::Texture), 0u);
    db().set_load_flags(5, EAssetType::Texture);
    db().set_load_flags(2, EAssetType::Texture);
    EXPECT_EQ(db().get_load_flags(EAssetType::Texture), 2u);
    EXPECT_EQ(db().get_load_flags(EAssetType::Mesh), 0u);
}

// Because "b" fails, "payload" never runs. The record ends Failed with result URINotFound, its
// stage is the hash of "b", and get_data gives no data for a record that is not Ready.
TEST_F(AssetDBLifecycleTest, AFailingStageStopsTheProcessing) {
    register_test_type();
    mProbe.failStage = "b";
    mProbe.failAt = EAssetResult::URINotFound;
    const AssetId id = acquire("gone.bin");
    const AssetRecord& record = db().get_record(id);
    EXPECT_EQ(record.status, EAssetStatus::Failed);
    EXPECT_EQ(record.result, EAssetResult::URINotFound);
    EXPECT_EQ(record.stage, StringCache::hash("b"));
    EXPECT_EQ(events().size(), 2u);  // "payload" never ran
    EXPECT_EQ(db().get_refcount(id), 1);
    EXPECT_EQ(db().get_data(id).data, nullptr);
    // Failed is final for load, and a release with unload removes it.
    EXPECT_EQ(db().load(id, 0).status, EAssetStatus::Failed);
    EXPECT_EQ(events().size(), 2u);
    // The returned copy is Empty, yet it still carries the failure result.
    const AssetRecord removed = db().release(id, true);
    EXPECT_EQ(removed.status, EAssetStatus::Empty);
    EXPECT_EQ(removed.result, EAssetResult::URINotFound);
    EXPECT_EQ(db().record_count(), 0u);
}

// Covers three kinds of setup: no type info at all, callbacks without stages, and stages without
// callbacks. All three reach Ready.
TEST_F(AssetDBLifecycleTest, TypesWithoutStagesOrCallbacks) {
    // No callback entry at all: Ready at once, keeping the buffer it was given.
    u8 bytes[4] = {1, 2, 3, 4};
    const AssetId plain = db().acquire("anim", EAssetType::Animation, -1, AssetBlob{4, bytes}, 0, true);
    EXPECT_EQ(db().get_record(plain).status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_data(plain).data, bytes);

    // A callback entry but no stage: Loading straight to Ready through on_prepare.
    db().type_info(EAssetType::LUT).on_prepare = on_prepare;
    const AssetId lut = acquire("a.cube", true, 0, EAssetType::LUT);
    EXPECT_EQ(db().get_record(lut).status, EAssetStatus::Ready);
    EXPECT_EQ(events(), std::vector<std::string>{"prepare a.cube"});

    // Stages registered without touching the callbacks still run.
    db().register_stage(EAssetType::Sampler, "a", stage_a);
    const AssetId sampler = acquire("linear_wrap", true, 0, EAssetType::Sampler);
    EXPECT_EQ(db().get_record(sampler).status, EAssetStatus::Ready);
    // Sampler has no load flags of its own and none are global, so type and global are both 0.
    EXPECT_EQ(events().back(), "a linear_wrap flags=0 type=0 global=0");
}

// For "a|b.bin" the stages and the release callback all get "a".
TEST_F(AssetDBLifecycleTest, CallbacksGetTheNameBeforeTheFirstBar) {
    register_test_type();
    const AssetId id = acquire("a|b.bin");
    EXPECT_EQ(events().front(), "a a flags=0 type=0 global=0");
    EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
    EXPECT_EQ(events().back(), "release a");
}

// The second acquire finds the existing record, so its loadNow and flags 7 are ignored. The record
// stays Created with flags 0 and a count of 2.
TEST_F(AssetDBLifecycleTest, AcquiringTwiceCountsOneRecordTwice) {
    register_test_type();
    const AssetId first = acquire("x.bin", false);
    const AssetId second = acquire("x.bin", true, 7);  // existing: not loaded, flags ignored
    EXPECT_EQ(first, second);
    EXPECT_EQ(db().record_count(), 1u);
    EXPECT_EQ(db().get_refcount(first), 2);
    EXPECT_EQ(db().get_record(first).status, EAssetStatus::Created);
    EXPECT_EQ(db().get_record(first).flags, 0u);
    EXPECT_TRUE(events().empty());

    // Releasing from 2 leaves the record at count 1; the release to 0 with unload removes it.
    EXPECT_EQ(db().release(first, true).status, EAssetStatus::Created);
    EXPECT_EQ(db().get_refcount(first), 1);
    EXPECT_EQ(db().release(first, true).status, EAssetStatus::Empty);
    EXPECT_EQ(db().record_count(), 0u);
    // Variants are separate assets.
    EXPECT_NE(db().acquire("x.bin", EAssetType::Binary, 1, AssetBlob{}, 0, false), first);
}

// Every call on an unknown id returns the same not-found record that id 0 gives: Failed,
// AssetNotFound, unknown type and format, and no buffer.
TEST_F(AssetDBLifecycleTest, UnknownIdsGiveTheNotFoundRecord) {
    const AssetId unknown = make_asset_id("nothing", EAssetType::Mesh, -1);
    for (const AssetRecord& r : {db().load(unknown, 0), db().release(unknown, true), db().unload(unknown, true),
                                 db().complete(unknown), db().get_record(unknown)}) {
        EXPECT_EQ(r.status, EAssetStatus::Failed);
        EXPECT_EQ(r.result, EAssetResult::AssetNotFound);
        EXPECT_EQ(r.type, EAssetType::Unknown);
        EXPECT_EQ(r.format, EFileFormat::Unknown);
        EXPECT_EQ(r.buffer.data, nullptr);
    }
    EXPECT_EQ(&db().get_record(unknown), &db().get_record(0));
    // get_data logs nothing for an unknown id; the two get_payload calls below are each reported,
    // naming "nothing" and "INVALID_REF".
    EXPECT_EQ(db().get_data(unknown).size, 0u);
    EXPECT_TRUE(log_lines().empty());
    EXPECT_EQ(db().get_payload(unknown), nullptr);
    EXPECT_EQ(db().get_payload(0), nullptr);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"[ERROR][KIV][ASSERT_FAILURE] Failed to load asset: nothing",
                                                     "[ERROR][KIV][ASSERT_FAILURE] Failed to load asset: INVALID_REF"}));
}

// get_payload reports a record that is not Ready but still returns its buffer. get_data gives null
// while the record is Created and the bytes once it is Complete. The two reports come from the
// Created and Complete calls.
TEST_F(AssetDBLifecycleTest, PayloadOfAnAssetThatIsNotReadyIsReportedButHandedOut) {
    u8 bytes[8] = {};
    const AssetId id = db().acquire("raw", EAssetType::Animation, -1, AssetBlob{8, bytes}, 0, false);
    EXPECT_EQ(db().get_payload(id), bytes);  // Created
    EXPECT_EQ(db().get_data(id).data, nullptr);
    db().load(id, 0);
    db().complete(id);
    EXPECT_EQ(db().get_record(id).status, EAssetStatus::Complete);
    EXPECT_EQ(db().get_data(id).data, bytes);
    EXPECT_EQ(db().get_payload(id), bytes);  // Complete is not Ready either
    EXPECT_EQ(count_lines("[ERROR][KIV][ASSERT_FAILURE] Failed to load asset: raw"), 2u) << log_text();
}

// A failing on_create leaves a Failed record at count 1. It runs no stages, and release removes it
// without calling on_destroy.
TEST_F(AssetDBLifecycleTest, CreateAndDestroyCallbacks) {
    register_test_type();
    db().type_info(EAssetType::Binary).on_create = on_create;
    db().type_info(EAssetType::Binary).on_destroy = on_destroy;

    mProbe.createResult = EAssetResult::InvalidData;
    const AssetId failed = acquire("bad.bin", true);
    EXPECT_EQ(db().get_record(failed).status, EAssetStatus::Failed);
    EXPECT_EQ(db().get_record(failed).result, EAssetResult::InvalidData);
    EXPECT_EQ(db().get_refcount(failed), 1);
    EXPECT_EQ(db().load(failed, 0).status, EAssetStatus::Failed);
    EXPECT_EQ(events(), std::vector<std::string>{"create bad.bin"});
    EXPECT_EQ(db().release(failed, true).status, EAssetStatus::Empty);
    EXPECT_EQ(events().size(), 1u);  // a Failed record goes without on_destroy

    mProbe.createResult = EAssetResult::Success;
    db().acquire(nullptr, EAssetType::Binary, -1, AssetBlob{}, 0, false);
    EXPECT_EQ(events().back(), "create null");

    // A Created record at count 0 passes on_destroy; a failure keeps it (count 0).
    events().clear();
    // With on_destroy failing, the release to count 0 marks the Created record Failed with
    // AssetWrongState and keeps it. The next release removes it, since Failed records skip
    // on_destroy.
    mProbe.destroyResult = EAssetResult::AssetWrongState;
    const AssetId kept = acquire("kept.bin", false);
    const AssetRecord first = db().release(kept, true);
    EXPECT_EQ(first.status, EAssetStatus::Failed);
    EXPECT_EQ(first.result, EAssetResult::AssetWrongState);
    EXPECT_EQ(db().get_refcount(kept), 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"create kept.bin", "destroy kept.bin"}));
    EXPECT_EQ(db().release(kept, true).status, EAssetStatus::Empty);
    EXPECT_EQ(db().get_record(kept).result, EAssetResult::AssetNotFound);
}

TEST_F(AssetDBLifecycleTest, UnloadNeedsNoReferenceOrForce) {
    register_test_type();
    const AssetId id = acquire("x.bin");
    // At count 1, unload without force leaves the Ready record and its 64 bytes alone.
    EXPECT_EQ(db().unload(id, false).status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_data(id).size, 64u);

    // A forced unload runs release_payload and returns the record to Created, keeping its count at
    // 1.
    const AssetRecord unloaded = db().unload(id, true);
    EXPECT_EQ(unloaded.status, EAssetStatus::Created);
    EXPECT_EQ(unloaded.buffer.data, nullptr);
    EXPECT_EQ(db().get_refcount(id), 1);
    EXPECT_EQ(events().back(), "release x.bin");
    // Created, Loading and Failed records are left alone.
    EXPECT_EQ(db().unload(id, true).status, EAssetStatus::Created);
    // It loads again with new flags.
    EXPECT_EQ(db().load(id, 4).status, EAssetStatus::Ready);
    // Reloading from Created runs the stages again, and the record ends with the new flags 4.
    EXPECT_EQ(db().get_record(id).flags, 4u);

    // A failing release makes unload leave the record Failed with that result; release with unload
    // still removes it.
    mProbe.releaseResult = EAssetResult::InvalidData;
    const AssetRecord failed = db().unload(id, true);
    EXPECT_EQ(failed.status, EAssetStatus::Failed);
    EXPECT_EQ(failed.result, EAssetResult::InvalidData);
    db().release(id, true);
    EXPECT_EQ(db().record_count(), 0u);
}

// Releasing to count 0 without unload keeps the record Ready with its payload. The next acquire
// takes the count back to 1 without reloading.
TEST_F(AssetDBLifecycleTest, ReleaseWithoutUnloadKeepsTheRecordAtCountZero) {
    register_test_type();
    const AssetId id = acquire("x.bin");
    const AssetRecord kept = db().release(id, false);
    EXPECT_EQ(kept.status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_refcount(id), 0);
    EXPECT_EQ(db().get_data(id).size, 64u);
    // A new acquire counts from 0 again.
    acquire("x.bin");
    EXPECT_EQ(db().get_refcount(id), 1);
    EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
    EXPECT_EQ(events().back(), "release x.bin");
}

TEST_F(AssetDBLifecycleTest, CompleteRunsOnReadyAssetsOnly) {
    register_test_type();
    const AssetId id = acquire("x.bin", false);
    // complete does nothing to a Created record. A Ready one becomes Complete even without
    // on_complete, and a second call keeps it Complete.
    EXPECT_EQ(db().complete(id).status, EAssetStatus::Created);
    db().load(id, 0);
    EXPECT_EQ(db().complete(id).status, EAssetStatus::Complete);
    EXPECT_EQ(db().complete(id).status, EAssetStatus::Complete);

    db().type_info(EAssetType::Binary).on_complete = on_complete;
    // A failing on_complete marks the record Failed with that result.
    mProbe.completeResult = EAssetResult::OutOfMemory;
    const AssetId other = acquire("y.bin");
    const AssetRecord failed = db().complete(other);
    EXPECT_EQ(failed.status, EAssetStatus::Failed);
    EXPECT_EQ(failed.result, EAssetResult::OutOfMemory);
    EXPECT_EQ(events().back(), "complete y.bin");
    // A Complete asset unloads like a Ready one; a Failed one keeps its payload
    // until its stages free it (this test's release does).
    db().release(id, true);
    EXPECT_EQ(events().back(), "release x.bin");
    // The release below leaves the Failed record's payload in place, so the test saves the block
    // and frees it itself to keep the leak check passing.
    AssetBlob leftover = db().get_record(other).buffer;
    db().release(other, true);
    heap().deallocate(leftover.data);
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(AssetDBLifecycleTest, AssetsAcquiredWhileLoadingBecomeDependencies) {
    // Assets acquired during a stage become dependencies of the asset being loaded, and nested
    // loads give the chain parent, child, grandchild.
    register_test_type();
    const AssetId parent = make_asset_id("parent.bin", EAssetType::Binary, -1);
    const AssetId child = make_asset_id("child.bin", EAssetType::Binary, -1);
    const AssetId grandchild = make_asset_id("grandchild.bin", EAssetType::Binary, -1);
    mProbe.inStage = [&](const char* uri, AssetRecord*) {
        if (std::strcmp(uri, "parent.bin") == 0) {
            EXPECT_EQ(db().loading_parent(), parent);
            EXPECT_EQ(acquire("child.bin"), child);
            // The second acquire of child in the same load adds neither a second entry nor a
            // second count, so child ends at count 1.
            EXPECT_EQ(acquire("child.bin"), child);  // listed once, counted once
        } else if (std::strcmp(uri, "child.bin") == 0) {
            EXPECT_EQ(db().loading_parent(), child);
            acquire("grandchild.bin");
        }
    };
    acquire("parent.bin");
    // Once the outer load has finished there is no loading parent.
    EXPECT_EQ(db().loading_parent(), 0u);
    ASSERT_NE(db().find_dependencies(parent), nullptr);
    EXPECT_EQ(db().find_dependencies(parent)->size(), 1u);
    EXPECT_EQ((*db().find_dependencies(parent))[0], child);
    ASSERT_NE(db().find_dependencies(child), nullptr);
    EXPECT_EQ((*db().find_dependencies(child))[0], grandchild);
    EXPECT_EQ(db().find_dependencies(grandchild), nullptr);
    EXPECT_EQ(db().get_refcount(child), 1);
    EXPECT_EQ(db().get_refcount(grandchild), 1);

    // Somebody else holds the child too: it survives the parent.
    acquire("child.bin");
    // An outside acquire raises child to 2, so releasing parent brings it to 1 and releases only
    // parent.
    EXPECT_EQ(db().get_refcount(child), 2);

    mProbe.inStage = nullptr;
    events().clear();
    const AssetRecord removed = db().release(parent, true);
    EXPECT_EQ(removed.status, EAssetStatus::Empty);
    EXPECT_EQ(removed.buffer.data, nullptr);
    EXPECT_EQ(events(), std::vector<std::string>{"release parent.bin"});
    EXPECT_EQ(db().get_refcount(child), 1);
    EXPECT_EQ(db().find_dependencies(parent), nullptr);

    // Dependencies are released before their parent, depth first.
    db().release(child, true);
    // With child at count 1 it now goes too, and its dependency grandchild is released before it.
    EXPECT_EQ(events(), (std::vector<std::string>{"release parent.bin", "release grandchild.bin", "release child.bin"}));
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(AssetDBLifecycleTest, AddDependencyListsEachChildOnce) {
    // Works on bare ids that have no records. A repeated pair is dropped, and the order of first
    // insertion is kept.
    db().add_dependency(1, 2);
    db().add_dependency(1, 3);
    db().add_dependency(1, 2);
    const Vector<AssetId>* list = db().find_dependencies(1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], 2u);
    EXPECT_EQ((*list)[1], 3u);
}

TEST_F(AssetDBLifecycleTest, RecordsMayMoveWhileAStageRuns) {
    // A stage that adds many records makes the table grow under the copy it
    // works on; the copy is written back into the moved record.
    register_test_type();
    // The stage works on a copy of the record while the 200 acquires below may move the stored
    // one.
    mProbe.inStage = [&](const char* uri, AssetRecord* record) {
        if (std::strcmp(uri, "big.bin") != 0) return;
        // Adds 200 Animation records, each Ready at once and each listed as a dependency of
        // big.bin.
        for (int i = 0; i < 200; ++i)
            db().acquire(("leaf" + std::to_string(i)).c_str(), EAssetType::Animation, -1, AssetBlob{}, 0, true);
        // Written to the stage's record copy; the stored record shows 77 afterwards because the
        // copy is written back.
        record->variant = 77;
    };
    const AssetId id = acquire("big.bin");
    EXPECT_EQ(db().get_record(id).status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_record(id).variant, 77);
    EXPECT_EQ(db().find_dependencies(id)->size(), 200u);
    // Releasing big.bin also removes the 200 leaves, since each is held only as its dependency.
    db().release(id, true);
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(AssetDBLifecycleTest, DependencyCyclesEndWithoutCrashing) {
    register_test_type();
    // An asset that acquires itself while loading, and two that acquire each other.
    mProbe.inStage = [&](const char* uri, AssetRecord*) {
        // self.bin acquires itself and ends Ready at count 2; a.bin and b.bin acquire each other.
        const std::string name = uri;
        if (name == "self.bin") acquire("self.bin");
        if (name == "a.bin") acquire("b.bin");
        if (name == "b.bin") acquire("a.bin");
    };
    const AssetId self = acquire("self.bin");
    EXPECT_EQ(db().get_record(self).status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_refcount(self), 2);
    const AssetId a = acquire("a.bin");
    EXPECT_EQ(db().get_record(a).status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_record(make_asset_id("b.bin", EAssetType::Binary, -1)).status, EAssetStatus::Ready);

    // The report must terminate: fewer than 20 lines despite the cycles.
    db().report();  // cycles are printed once
    EXPECT_LT(log_lines().size(), 20u) << log_text();
    db().release(self, true);
    db().release(a, true);
    clear_log();
    // The releases leave records that are still held through the cycles. Destroying the database
    // reports each leftover with an "Auto-destroying" warning and logs nothing else.
    destroy_asset_db();
    EXPECT_GE(log_lines().size(), 1u);
    for (const std::string& line : log_lines()) EXPECT_EQ(line.rfind("[WARNING][ASSETDB] Auto-destroying", 0), 0u) << line;
}

TEST_F(AssetDBLifecycleTest, SourceStampIsTheFileTimeUnlessTheTypeGivesOne) {
    // An existing file gets a nonzero stamp and a missing one gets 0. The type's own hook replaces
    // the file time: it returns flags + 40, so flags 2 give 42.
    const std::string file = write_temp_file("stamp.bin", "x");
    EXPECT_NE(db().source_stamp(file.c_str(), EAssetType::Texture, 0), 0u);
    EXPECT_EQ(db().source_stamp((file + ".missing").c_str(), EAssetType::Texture, 0), 0u);
    db().type_info(EAssetType::Texture).source_stamp = [](const char*, EAssetType, u32 flags) { return u64(flags) + 40; };
    EXPECT_EQ(db().source_stamp(file.c_str(), EAssetType::Texture, 2), 42u);
}

TEST_F(AssetDBLifecycleTest, StartupEmptiesRecordsAndShutdownEmptiesTheRegistry) {
    register_test_type();
    db().set_load_flags(1, EAssetType::Binary);
    acquire("x.bin");
    clear_log();
    // After shutdown, records, type info, stages and load flags are all gone; one line is logged
    // across both shutdowns.
    db().shutdown();
    EXPECT_FALSE(db().started());
    EXPECT_EQ(db().record_count(), 0u);
    EXPECT_EQ(db().find_type_info(EAssetType::Binary), nullptr);
    EXPECT_EQ(db().find_stages(EAssetType::Binary), nullptr);
    EXPECT_EQ(db().get_load_flags(EAssetType::Binary), 0u);
    db().shutdown();  // not started: nothing
    EXPECT_EQ(log_lines().size(), 1u);
    // startup succeeds again after a shutdown.
    EXPECT_TRUE(db().startup());
    EXPECT_TRUE(db().started());
}

TEST_F(AssetDBLifecycleTest, SingletonMisuseIsReported) {
    clear_log();
    {
        // A started AssetDB that is destroyed without shutdown reports it.
        AssetDB local(heap());
        local.startup();
    }
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][KIV][ASSERT_FAILURE] Asset DB was not properly shutdown."});
    destroy_asset_db();
    clear_log();
    // After destroy_asset_db, instance() and a second destroy each report the missing singleton,
    // which gives the two lines.
    EXPECT_EQ(AssetDB::instance(), nullptr);
    destroy_asset_db();
    EXPECT_EQ(log_lines(), std::vector<std::string>(2, "[ERROR][KIV][ASSERT_FAILURE] Singleton not initialized."));
}
