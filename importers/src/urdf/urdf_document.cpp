#include "urdf/urdf_document.h"

#include <cstring>
#include <new>

#include "core/log.h"
#include "core/memory_globals.h"
#include "importers/urdf.h"

namespace {

// rapidxml takes plain allocation functions; they reach the scratch memory of
// the document being parsed on this thread. Allocation failures are thrown, as
// rapidxml requires, and caught around the parse.
thread_local UrdfScratch* tXmlScratch = nullptr;

void* xml_allocate(std::size_t size) {
    void* p = tXmlScratch ? tXmlScratch->allocate(size, 16) : nullptr;
    if (!p) throw std::bad_alloc();
    return p;
}

void xml_free(void* p) {
    if (tXmlScratch) tXmlScratch->deallocate(p);
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool starts_with(const char* p, const char* prefix) { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; }

// Moves p past the first occurrence of `end`; null when the text ends first.
const char* skip_past(const char* p, const char* end) {
    const char* found = std::strstr(p, end);
    return found ? found + std::strlen(end) : nullptr;
}

}  // namespace

UrdfScratch::UrdfScratch(LinearAllocator* linear)
    : mLinear(linear), mHeap(memory_globals::initialized() ? memory_globals::default_allocator() : nullptr) {}

void* UrdfScratch::allocate(u64 size, u32 alignment) {
    if (size == 0) return nullptr;
    if (mLinear) {
        // The linear allocator reports a request it cannot meet; ask it only
        // for what it still holds.
        const u64 left = u64(mLinear->storage_size()) - mLinear->offset();
        if (size < left && left - size > u64(alignment) + 1) return mLinear->allocate(size, alignment);
    }
    return mHeap ? mHeap->allocate(size, alignment) : nullptr;
}

void* UrdfScratch::reallocate(void*, u64, u32) { return nullptr; }

void UrdfScratch::deallocate(void* p) {
    if (!p || (mLinear && mLinear->owns(p))) return;
    if (mHeap) mHeap->deallocate(p);
}

u64 UrdfScratch::allocation_size(void* p) {
    if (!p || (mLinear && mLinear->owns(p)) || !mHeap) return 0;
    return mHeap->allocation_size(p);
}

u32 urdf_element_depth(const char* p, u32 limit) {
    u32 depth = 0;
    u32 deepest = 0;
    while (*p) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (p[1] == '/') {
            // A closing tag at the top level is an error to rapidxml: it stops there.
            if (depth == 0) return deepest;
            --depth;
            p += 2;
            while (*p && *p != '>') ++p;
            if (*p) ++p;
            continue;
        }
        if (p[1] == '?') {
            p = skip_past(p + 2, "?>");
            if (!p) return deepest;
            continue;
        }
        if (p[1] == '!') {
            if (p[2] == '-' && p[3] == '-') {
                p = skip_past(p + 4, "-->");
            } else if (starts_with(p + 2, "[CDATA[")) {
                p = skip_past(p + 9, "]]>");
            } else if (starts_with(p + 2, "DOCTYPE") && is_xml_space(p[9])) {
                // To the first '>' outside brackets, nested brackets counted.
                p += 10;
                while (*p && *p != '>') {
                    if (*p == '[') {
                        ++p;
                        u32 brackets = 1;
                        while (brackets > 0) {
                            if (*p == 0) return deepest;
                            if (*p == '[') ++brackets;
                            if (*p == ']') --brackets;
                            ++p;
                        }
                    } else {
                        ++p;
                    }
                }
                p = *p ? p + 1 : nullptr;
            } else {
                p = std::strchr(p + 2, '>');
                if (p) ++p;
            }
            if (!p) return deepest;
            continue;
        }
        // An element: its tag runs to the first '>' outside quoted values.
        ++depth;
        if (depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
        ++p;
        while (*p && *p != '>') {
            if (*p == '"' || *p == '\'') {
                const char quote = *p++;
                while (*p && *p != quote) ++p;
                if (!*p) return deepest;
            }
            ++p;
        }
        if (!*p) return deepest;
        if (p[-1] == '/') --depth;  // an empty element closes itself
        ++p;
    }
    return deepest;
}

UrdfDocument::~UrdfDocument() {
    if (mDocument) {
        // Its memory pool returns its blocks through xml_free.
        UrdfScratch* saved = tXmlScratch;
        tXmlScratch = &mScratch;
        using XmlDocument = rapidxml::xml_document<char>;
        mDocument->~XmlDocument();
        tXmlScratch = saved;
        mScratch.deallocate(mDocument);
    }
    mScratch.deallocate(mText);
}

UrdfParseResult UrdfDocument::parse(const u8* text, u64 size, const char* tag) {
    if (!text) size = 0;
    u64 skipped = 0;
    if (size >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) skipped = 3;
    const u64 length = size - skipped;
    mText = length < ~u64(0) ? static_cast<char*>(mScratch.allocate(length + 1, 8)) : nullptr;
    if (!mText) {
        KIV_LOG_ERROR(tag, "Out of memory for the urdf file (%llu bytes).", static_cast<unsigned long long>(size));
        return UrdfParseResult::OutOfMemory;
    }
    if (length > 0) std::memcpy(mText, text + skipped, length);
    mText[length] = 0;

    // rapidxml descends one call per element level: a document nested deeper
    // than any robot needs would run the thread out of stack.
    if (urdf_element_depth(mText, kUrdfMaxElementDepth) > kUrdfMaxElementDepth) {
        KIV_LOG_WARNING(tag, "The urdf file nests elements deeper than %u levels.", kUrdfMaxElementDepth);
        return UrdfParseResult::TooDeep;
    }

    void* block = mScratch.allocate(sizeof(rapidxml::xml_document<char>), alignof(rapidxml::xml_document<char>));
    if (!block) {
        KIV_LOG_ERROR(tag, "Out of memory for the urdf document (%llu bytes).", static_cast<unsigned long long>(size));
        return UrdfParseResult::OutOfMemory;
    }
    mDocument = new (block) rapidxml::xml_document<char>();
    mDocument->set_allocator(xml_allocate, xml_free);

    UrdfScratch* saved = tXmlScratch;
    tXmlScratch = &mScratch;
    UrdfParseResult result = UrdfParseResult::Parsed;
    try {
        mDocument->parse<0>(mText);
    } catch (const rapidxml::parse_error& error) {
        const char* where = error.where<char>();
        const u64 offset = where ? u64(where - mText) + skipped : 0;
        KIV_LOG_ERROR(tag, "Failed to parse the urdf file: %s at byte %llu.", error.what(),
                      static_cast<unsigned long long>(offset));
        result = UrdfParseResult::NotXml;
    } catch (const std::bad_alloc&) {
        KIV_LOG_ERROR(tag, "Out of memory while parsing the urdf file (%llu bytes).",
                      static_cast<unsigned long long>(size));
        result = UrdfParseResult::OutOfMemory;
    }
    tXmlScratch = saved;
    return result;
}

const rapidxml::xml_node<char>* UrdfDocument::first_root(const char* name) const {
    return mDocument ? mDocument->first_node(name) : nullptr;
}
