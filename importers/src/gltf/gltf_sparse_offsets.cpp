// The byteOffsets of sparse accessors, read from the JSON text itself: the
// parser keeps them in an int in some versions (a value past its range wraps)
// and reads them as unsigned in others (a negative one is taken as absent, 0),
// so what it hands over is not always what the file holds.
#include <document.h>  // RapidJSON, as the parser includes it (see importers/CMakeLists.txt)

#include "gltf_internal.h"

namespace {

// The member `name` of an object value, or null. (Through HasMember: the
// iterators that FindMember returns compare ambiguously in C++20.)
const rapidjson::Value* member_of(const rapidjson::Value& object, const char* name) {
    return object.IsObject() && object.HasMember(name) ? &object[name] : nullptr;
}

// The member "byteOffset" of a sparse accessor's indices or values object:
// 0 when absent, kGltfNotAnOffset when it is not a non-negative integer.
u64 byte_offset_of(const rapidjson::Value& sparse, const char* part) {
    const rapidjson::Value* owner = member_of(sparse, part);
    const rapidjson::Value* offset = owner ? member_of(*owner, "byteOffset") : nullptr;
    if (!offset) return 0;
    return offset->IsUint64() ? offset->GetUint64() : kGltfNotAnOffset;
}

}  // namespace

std::vector<GltfSparseOffsets> read_gltf_sparse_offsets(const u8* text, u64 length, size_t accessorCount) {
    std::vector<GltfSparseOffsets> offsets(accessorCount);
    // The same parse as the parser's own, which took this text already.
    rapidjson::Document document;
    document.Parse(reinterpret_cast<const char*>(text), size_t(length));
    if (document.HasParseError()) return offsets;
    const rapidjson::Value* accessors = member_of(document, "accessors");
    if (!accessors || !accessors->IsArray()) return offsets;
    for (rapidjson::SizeType i = 0; i < accessors->Size() && i < accessorCount; ++i) {
        const rapidjson::Value* sparse = member_of((*accessors)[i], "sparse");
        if (sparse) offsets[i] = GltfSparseOffsets{byte_offset_of(*sparse, "indices"), byte_offset_of(*sparse, "values")};
    }
    return offsets;
}
