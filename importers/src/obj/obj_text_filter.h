#pragma once
// The OBJ text as the parser reads it, with the statements that parser
// versions read differently, or not as the tools that write them mean,
// written so that every version reads them alike:
//
// - A UTF-8 byte-order mark at the start of the file is dropped.
// - "mtllib": the rest of the line (without its outer blanks) reaches the
//   material reader whole (its blanks and backslashes escaped), which reads
//   every library it names; the libraries are read here already
//   (ObjMtlLibraries), so that the "usemtl" names after it are looked up
//   among their materials. One that holds a comment alone is left out.
// - "usemtl": the name of the material it takes (ObjMtlLibraries::
//   material_for: the rest of the line as written, or without a comment) is
//   encoded as one word (encode_material_name), as "newmtl" names are in the
//   MTL text (mtl_text_for_parser); the names of the parsed materials are
//   decoded again.
// - "v x y z w": the weight is dropped (one parser version reads it as a red
//   vertex colour).
// - "v", "vt", "vn" and "vw": a number that the parser would read with
//   undefined behaviour, or as another float than it stands for (an exponent
//   of three digits or more, or hundreds of digits), is written as that float
//   (see guard_number in the source).
// - "t" (tags): left out. Nothing reads them, and the parser sizes each from
//   the counts it gives.
// - Face, line and point statements: the corners are the words between
//   blanks, each "v", "v/t", "v//n" or "v/t/n". A corner that a parser would
//   read otherwise, or refuse the file for, is written out whole:
//     - a vertex index that is 0, not a number, beyond 32 bits, or relative
//       (negative) and reaching before the first position given so far, and
//       a corner of more than three parts, become an index past every array
//       the parser can hold, so the import drops the face;
//     - a texture coordinate or normal index that is empty, 0 or not a
//       number, or relative and reaching one before the first element,
//       becomes none (the part is left out); one beyond 32 bits or reaching
//       further back lies past every array.
// - A face of more than 255 corners (one parser version keeps a face's corner
//   count in a byte) is kept here whole (long_faces()), and the parser reads
//   the face of its first three corners in its place.
//
// The text passes in blocks of whole lines ('\n' or '\r' end them; a line that
// runs past a read waits for its end), as read unless a line of the block
// changes.
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "obj_names.h"

class ObjMtlLibraries;

// A corner's indices as the parser resolves them: 0-based, -1 for none.
struct ObjCorner {
    i32 vertex, texcoord, normal;
};

// The faces of more corners than the parser keeps in one face.
struct ObjLongFaces {
    std::vector<u64> faces;      // each one's number among the faces the parser reads (of three or more corners)
    std::vector<size_t> firsts;  // its first corner in `corners`
    std::vector<ObjCorner> corners;
};

class ObjTextFilter final : public std::streambuf {
public:
    ObjTextFilter(std::streambuf* source, ObjMtlLibraries& libraries) : mSource(source), mLibraries(libraries) {}

    // The long faces of the text read so far.
    ObjLongFaces& long_faces() { return mLongFaces; }

protected:
    int_type underflow() override;

private:
    static constexpr size_t kRead = size_t(1) << 16;
    // Zeros after the bytes read, so that a line's bytes can be read 16 at a
    // time up to 128 bytes from its start.
    static constexpr size_t kSlack = 128;

    // Notes the statement on the line (without its end) and, when it changes,
    // writes the changed line(s) to `out` and returns true. The line is
    // followed by its end or by the block's zeros.
    bool filter_line(const char* line, size_t size, std::string& out);
    bool filter_vertex(const char* line, size_t size, size_t at, std::string& out) const;
    bool filter_corners(const char* line, size_t size, size_t at, std::string& out);

    std::streambuf* mSource;
    ObjMtlLibraries& mLibraries;
    // The lines served (mServed bytes), then the start of the next line: mSize
    // bytes of mCapacity (and kSlack more, zeros after the bytes read).
    std::unique_ptr<char[]> mBlock;
    size_t mCapacity = 0;
    size_t mSize = 0;
    size_t mServed = 0;
    bool mStarted = false;  // the start of the file has been served
    std::string mOut;       // the lines served when one of the block's changes
    std::string mLine;      // a changed line
    // "v", "vt" and "vn" statements so far, and faces of three or more corners.
    i64 mPositions = 0;
    i64 mTexcoords = 0;
    i64 mNormals = 0;
    u64 mFaces = 0;
    ObjLongFaces mLongFaces;
};

// The MTL text as the parser reads it: without a UTF-8 byte-order mark at its
// start, each "newmtl" name (the rest of the line without its outer blanks)
// encoded as one word, a texture's file name read as written where
// `firstTexture` finds that reading, else without a comment (see
// obj_libraries.h), and the numbers of its statements and texture options
// written as the OBJ text's are (not a texture's file name). The names of its
// materials go to `names`, in order, when given.
std::string mtl_text_for_parser(std::string_view mtl, const FirstNamed& firstTexture,
                                std::vector<std::string>* names = nullptr);
