#pragma once
// The OBJ text as the parser reads it, but for one change, and a second when
// asked for:
//
// - The parser splits the names of an "mtllib" statement at every space, so a
//   statement whose whole name (spaces included) names an existing file has
//   its spaces escaped and the name is taken whole.
// - Parser versions differ on a relative (negative) index of a face, line or
//   point statement that reaches before the first element of its array,
//   counted at that point of the file: some refuse the whole file, the others
//   keep the index as it counts back (so the import drops its face; a texture
//   coordinate or normal index one before the first reads as none). With
//   `rewriteRelativeIndices`, such an index is written as the latter read it:
//   an index past every array the parser can hold, or 0 (none) for a texture
//   coordinate or normal one before the first.
//
// The text passes in blocks of whole lines ('\n' or '\r' end them; a line that
// runs past a read waits for its end), as read unless a line of the block
// changes.
#include <memory>
#include <streambuf>
#include <string>

#include "core/types.h"

class ObjTextFilter final : public std::streambuf {
public:
    ObjTextFilter(std::streambuf* source, std::string directory, bool rewriteRelativeIndices)
        : mSource(source), mDirectory(std::move(directory)), mRewriteRelativeIndices(rewriteRelativeIndices) {}

protected:
    int_type underflow() override;

private:
    static constexpr size_t kRead = size_t(1) << 16;

    // Notes the statement on the line (without its end) and, when it changes,
    // writes the changed line to `out` and returns true.
    bool filter_line(const char* line, size_t size, std::string& out);
    bool escape_mtllib_name(const char* line, size_t size, size_t at, std::string& out) const;
    bool rewrite_relative_indices(const char* line, size_t size, size_t at, std::string& out) const;

    std::streambuf* mSource;
    std::string mDirectory;
    bool mRewriteRelativeIndices;
    // The lines served (mServed bytes), then the start of the next line: mSize
    // bytes of mCapacity.
    std::unique_ptr<char[]> mBlock;
    size_t mCapacity = 0;
    size_t mSize = 0;
    size_t mServed = 0;
    std::string mOut;   // the lines served when one of the block's changes
    std::string mLine;  // a changed line
    // "v", "vt" and "vn" statements so far (counted when indices are rewritten).
    i64 mPositions = 0;
    i64 mTexcoords = 0;
    i64 mNormals = 0;
};
