#pragma once
// The URDF importer's working memory and its XML document.
//
// UrdfScratch hands out the calling thread's linear scratch memory while a
// request fits in what is left of it, and blocks of the default allocator
// beyond that (so that a large document is read rather than refused); blocks
// of the latter go back on deallocate. The owner keeps a ScratchScope open
// around it, which rewinds the scratch memory at the end.
//
// UrdfDocument holds a NUL-terminated copy of the text and rapidxml's tree of
// it, both in that memory.
#include <rapidxml.hpp>

#include "core/allocator.h"
#include "core/linear_allocator.h"
#include "core/types.h"

class UrdfScratch final : public Allocator {
public:
    // linear may be null (a thread without scratch memory).
    explicit UrdfScratch(LinearAllocator* linear);

    void* allocate(u64 size, u32 alignment) override;
    // Not used by the importer: refused (null).
    void* reallocate(void* p, u64 size, u32 alignment) override;
    void deallocate(void* p) override;
    u64 allocation_size(void* p) override;

private:
    LinearAllocator* mLinear;
    Allocator* mHeap;
};

enum class UrdfParseResult { Parsed, NotXml, TooDeep, OutOfMemory };

class UrdfDocument {
public:
    explicit UrdfDocument(UrdfScratch& scratch) : mScratch(scratch) {}
    ~UrdfDocument();
    UrdfDocument(const UrdfDocument&) = delete;
    UrdfDocument& operator=(const UrdfDocument&) = delete;

    // Copies the text (a UTF-8 byte order mark skipped), checks its nesting
    // depth and parses it with rapidxml's default flags. On failure one line
    // is logged under `tag`.
    UrdfParseResult parse(const u8* text, u64 size, const char* tag);

    // The first top-level element of that name, or null.
    const rapidxml::xml_node<char>* first_root(const char* name) const;

private:
    UrdfScratch& mScratch;
    char* mText = nullptr;
    rapidxml::xml_document<char>* mDocument = nullptr;
};
