// The sampler asset type: sampler descriptions from their names.
#include "assetdb/sampler_loader.h"

#include <cstring>
#include <new>

#include "assetdb/asset_db.h"
#include "core/log.h"
#include "scratch_memory.h"

namespace {

constexpr const char* kFactoryTag = "Sampler Factory";

// Sets one mode on all three axes.
void set_address(SamplerDesc* desc, EAddressMode mode) {
    desc->addressU = desc->addressV = desc->addressW = u32(mode);
}

void set_anisotropic(SamplerDesc* desc, u8 anisotropy) {
    desc->filter = u32(EFilter::Anisotropic);
    desc->maxAnisotropy = anisotropy;
}

// Later words override earlier ones for the same field. "linear_aniso8" ends anisotropic at 8,
// while "aniso8_linear" ends linear with maxAnisotropy still 8. "sampler" is accepted silently.
void apply_keyword(const String& word, SamplerDesc* desc) {
    if (word == "linear")
        desc->filter = u32(EFilter::Linear);
    else if (word == "point" || word == "nearest")
        desc->filter = u32(EFilter::Point);
    else if (word == "aniso4")
        set_anisotropic(desc, 4);
    else if (word == "aniso8")
        set_anisotropic(desc, 8);
    else if (word == "aniso16")
        set_anisotropic(desc, 16);
    else if (word == "wrap" || word == "repeat")
        set_address(desc, EAddressMode::Wrap);
    else if (word == "mirror")
        set_address(desc, EAddressMode::Mirror);
    else if (word == "clamp")
        set_address(desc, EAddressMode::Clamp);
    else if (word == "border")
        set_address(desc, EAddressMode::Border);
    else if (word == "mirror-once")
        set_address(desc, EAddressMode::MirrorOnce);
    else if (!(word == "sampler"))
        KIV_LOG_WARNING(kFactoryTag, "Unknown sampler keyword %s.", word.c_str());
}

// Position of the first delimiter in text, or null; an empty delimiter never occurs.
const char* find_delimiter(const char* text, const char* delimiter) {
    if (!delimiter || !delimiter[0]) return nullptr;
    return std::strstr(text, delimiter);
}

}  // namespace

// Does nothing without an AssetDB.
void register_sampler_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::Sampler, "load_sampler", load_sampler);
    db->type_info(EAssetType::Sampler).release = release_sampler_asset;
}

// The uri itself is the description parsed into the SamplerDesc; the record then owns the block.
EAssetResult load_sampler(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    void* block = db->allocator().allocate(sizeof(SamplerDesc), alignof(SamplerDesc));
    if (!block) {
        report_assertion("AssetDB: Allocation failed.");
        return EAssetResult::OutOfMemory;
    }
    SamplerDesc* desc = new (block) SamplerDesc();
    parse_sampler_description(uri, desc);
    record->buffer = AssetBlob{u32(sizeof(SamplerDesc)), static_cast<u8*>(block)};
    return EAssetResult::Success;
}

EAssetResult release_sampler_asset(const char*, AssetRecord* record) {
    if (AssetDB* db = AssetDB::instance()) db->allocator().deallocate(record->buffer.data);
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

// The reset comes first, so a null name or "default_sampler" yields a default SamplerDesc.
void parse_sampler_description(const char* name, SamplerDesc* out) {
    if (!out) return;
    *out = SamplerDesc{};
    if (!name || std::strcmp(name, "default_sampler") == 0) return;
    AssetDB* db = AssetDB::instance();
    SystemAllocator heap;
    // Uses the AssetDB allocator when there is one, otherwise the heap.
    ScratchMemory scratch(db ? db->allocator() : static_cast<Allocator&>(heap));
    {
        // Scoped so the words are freed before the scratch memory.
        Vector<String> words(scratch.allocator());
        split_string(name, "_", words);
        for (const String& word : words) apply_keyword(word, out);
    }
}

// Stops at the first empty piece: "linear__wrap" gives only "linear", and "_linear" gives nothing.
// An empty delimiter yields the whole text as one piece.
void split_string(const char* text, const char* delimiter, Vector<String>& out) {
    if (!text) return;
    const u32 delimiterLength = delimiter ? u32(std::strlen(delimiter)) : 0;
    const char* rest = text;
    for (;;) {
        const char* at = find_delimiter(rest, delimiter);
        const u32 headLength = at ? u32(at - rest) : u32(std::strlen(rest));
        if (headLength == 0) return;
        String* head = out.emplace_back(out.allocator(), rest, headLength);
        // A failed append ends the split silently.
        if (!head) return;
        if (!at) return;
        rest = at + delimiterLength;
        // A trailing delimiter ends the split without an empty piece.
        if (!rest[0]) return;
    }
}

// A null text reads as "". Without the delimiter, before takes all of the text and after is
// cleared.
void split_first(const char* text, const char* delimiter, String& before, String& after) {
    const char* source = text ? text : "";
    const char* at = find_delimiter(source, delimiter);
    if (!at) {
        before.assign(source);
        after.clear();
        return;
    }
    before.assign(source, u32(at - source));
    after.assign(at + std::strlen(delimiter));
}
