// Fuzzes the disk cache as the asset database reads it: the input is the file
// found under an asset's cache entry. Whatever it holds, the asset loads
// without a crash, an overrun, a leak or an assertion line: from the entry
// when it is sound, else from its source (and the entry is written anew).

#include "assetdb/asset_cache.h"
#include "core/binary_serializer.h"
#include "core/file_utils.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The payload of the fuzzed type: a list of values. Its cache form is a u32
// magic word, then the list as a u32 count and the values.
constexpr u32 kMagic = 0x5A465543;  // "CUFZ"
struct Payload {
    Vector<u32> values;
    explicit Payload(Allocator* allocator) : values(allocator) {}
};

std::string gDirectory;
std::string gSource;
std::string gEntry;
AssetId gId = 0;

Allocator* db_allocator() { return &AssetDB::instance()->allocator(); }

EAssetResult load_stage(const char*, AssetRecord* record, u32, u32) {
    Payload* payload = allocator_new<Payload>(db_allocator(), db_allocator());
    for (u32 i = 0; i < 5; ++i) payload->values.push_back(i * 7);
    record->buffer = {u32(sizeof(Payload)), reinterpret_cast<u8*>(payload)};
    return EAssetResult::Success;
}

EAssetResult serialize(const char*, AssetRecord* record) {
    const Payload* payload = reinterpret_cast<const Payload*>(record->buffer.data);
    Vector<u8> bytes(db_allocator());
    if (!write_value(bytes, kMagic) || !write_values(bytes, payload->values)) return EAssetResult::OutOfMemory;
    u8* block = static_cast<u8*>(db_allocator()->allocate(bytes.size(), 8));
    std::memcpy(block, bytes.data(), bytes.size());
    record->buffer = {bytes.size(), block};
    return EAssetResult::Success;
}

// The cached bytes are untrusted: every count is checked before it sizes anything.
EAssetResult deserialize(const char*, AssetRecord* record) {
    const u8* cursor = record->buffer.data;
    const u8* end = cursor + record->buffer.size;
    u32 magic = 0;
    if (!read_value(cursor, end, magic) || magic != kMagic) return EAssetResult::InvalidData;
    Payload* payload = allocator_new<Payload>(db_allocator(), db_allocator());
    if (!read_values(cursor, end, payload->values) || cursor != end) {
        allocator_delete(db_allocator(), payload);
        return EAssetResult::InvalidData;
    }
    db_allocator()->deallocate(record->buffer.data);
    record->buffer = {u32(sizeof(Payload)), reinterpret_cast<u8*>(payload)};
    return EAssetResult::Success;
}

EAssetResult release(const char*, AssetRecord* record) {
    allocator_delete(db_allocator(), reinterpret_cast<Payload*>(record->buffer.data));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_engine();
    create_asset_db(*memory_globals::default_allocator());
    create_asset_cache(*memory_globals::default_allocator());
    char directory[] = "/tmp/kiv_fuzz_asset_cache_XXXXXX";
    if (!mkdtemp(directory)) __builtin_trap();
    gDirectory = directory;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gDirectory, ignored);
    });
    gSource = std::string(directory) + "/source.bin";
    const Blob source{6, reinterpret_cast<u8*>(const_cast<char*>("source"))};
    if (write_file(gSource.c_str(), source) != FileResult::Ok) __builtin_trap();
    if (!enable_asset_cache((std::string(directory) + "/cache").c_str())) __builtin_trap();

    AssetDB& db = *AssetDB::instance();
    db.register_stage(EAssetType::Binary, "load", load_stage);
    AssetTypeInfo& info = db.type_info(EAssetType::Binary);
    info.serialize = serialize;
    info.deserialize = deserialize;
    info.release = release;
    gId = make_asset_id(gSource.c_str(), EAssetType::Binary, -1);
    String entry(memory_globals::default_allocator());
    get_asset_cache()->entry_path(entry, gId, EAssetType::Binary,
                                  db.source_stamp(gSource.c_str(), EAssetType::Binary, 0), 0);
    gEntry = entry.c_str();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(gEntry).parent_path(), error);
    if (error) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AssetDB& db = *AssetDB::instance();
    // The input is the entry's file (an empty input: an empty file).
    const Blob bytes{uint32_t(size), const_cast<uint8_t*>(data)};
    if (write_file(gEntry.c_str(), bytes) != FileResult::Ok) __builtin_trap();
    const AssetId id = db.acquire(gSource.c_str(), EAssetType::Binary, -1, AssetBlob{}, 0, true);
    if (id != gId || db.get_record(id).status != EAssetStatus::Ready) __builtin_trap();
    const Payload* payload = reinterpret_cast<const Payload*>(db.get_data(id).data);
    if (!payload) __builtin_trap();
    db.release(id, true);
    if (db.record_count() != 0) __builtin_trap();
    fuzz_after_input();
    return 0;
}
