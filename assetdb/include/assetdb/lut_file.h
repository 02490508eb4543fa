#pragma once
// Look-up table files: the ".cube" text format of colour-grading LUTs and the
// ".smcube" binary form of the same tables.
//
// A ".cube" file is a text of lines (LF, CR LF or CR). Blank lines and lines
// that start with '#' are ignored, and so is the rest of a line after a '#'.
// The header comes first, keywords in capitals, each at most once:
//   TITLE "text"                      a name in double quotes
//   LUT_1D_SIZE n                     a 1D table of n entries, 2 to 65536
//   LUT_3D_SIZE n                     a 3D table of n x n x n entries, 2 to 256
//   DOMAIN_MIN r g b, DOMAIN_MAX r g b  input range of both tables (0 0 0 and
//                                     1 1 1 by default), min below max
//   LUT_1D_INPUT_RANGE min max,       input range of one table, the same for
//   LUT_3D_INPUT_RANGE min max        the three channels
// Other words that start a header line are skipped. The data follows the
// header: one line of three numbers (red, green, blue output) per entry, the
// 1D table first when a file has both (a shaper before the cube); in a 3D
// table red changes fastest, then green, then blue. Numbers are decimal
// floats, finite, read the same whatever the C locale. Anything else (a
// keyword after the data, a line of more or fewer than three numbers, fewer
// or more entries than declared, data without a size) makes the file invalid.
//
// A file names its tables in order: with both sizes, table 0 is the 1D one.
//
// A ".smcube" file is binary, little-endian: the four characters "SML1", then
// chunks, each a four-character code, a u64 byte count and that many bytes.
//   "Titl"  the title text (not NUL-terminated)
//   "Comm"  a comment (read and dropped)
//   "Domn"  u32 channel count c (1 to 4), c f32 lower and c f32 upper input
//           bounds, for every table of the file (the first three channels)
//   "ALut"  one table: u32 channels (1 to 4), u32 dimension (1 to 3), u32
//           data type (0 f32, 1 IEEE half), u32 filter (0 none, 1 byte delta),
//           u32 sizes x, y, z (1 to 65536 each; a 1D table uses x, a 2D table
//           x and y), then exactly the entries: x fastest, each entry
//           `channels` numbers of the data type
// Chunks of other codes are skipped. With the byte-delta filter, an entry of
// s bytes is stored as s planes (byte 0 of every entry, then byte 1, ...), and
// each plane holds the differences (modulo 256) between consecutive bytes,
// the first against 0. Tables keep the file's order. Anything else (a chunk
// running past the end, a bad field, a data size that differs from what the
// header declares, a number that is not finite) makes the file invalid.
#include "core/allocator.h"
#include "core/string.h"
#include "core/types.h"
#include "core/vector.h"

// How a file stores a table's numbers; LutTable::data holds them as f32 either way.
enum class ELutDataType : u32 {
    Float32 = 0,  // every ".cube" table, and ".smcube" tables of 32-bit floats
    Float16 = 1,  // ".smcube" tables of IEEE halves
};

struct LutTable {
    u32 dimension = 0;  // 1 or 3 (".smcube" also 2)
    u32 channels = 3;   // 3 (".smcube" 1 to 4)
    ELutDataType dataType = ELutDataType::Float32;
    u32 size[3] = {0, 0, 0};  // entries along x, y, z (1 along the axes a table lacks)
    f32 domainMin[3] = {0, 0, 0};
    f32 domainMax[3] = {1, 1, 1};
    Vector<f32> data;  // size[0] x size[1] x size[2] entries of `channels` floats, x fastest

    explicit LutTable(Allocator* allocator) : data(allocator) {}
    LutTable(const LutTable&) = delete;
    LutTable& operator=(const LutTable&) = delete;
};

struct LutFile {
    Allocator* owner;
    String title;
    Vector<LutTable> tables;

    explicit LutFile(Allocator* allocator) : owner(allocator), title(allocator), tables(allocator) {}
    LutFile(const LutFile&) = delete;
    LutFile& operator=(const LutFile&) = delete;
};

// Why a file was refused: a sentence, and for a text the 1-based line (0 for
// binary files and for reasons that concern the whole file).
struct LutParseError {
    u32 line = 0;
    const char* message = "";
};

// Reads a ".cube" text into out, which must hold no table yet. A text with
// neither size nor data gives no table and true. False, with out's tables
// cleared and error filled, when the text is not a valid file. Logs nothing.
bool parse_cube_lut(const char* text, u64 size, LutFile& out, LutParseError* error);

// Reads ".smcube" bytes into out, which must hold no table yet. False, with
// out's tables cleared and error filled, when they are not a valid file. Logs
// nothing.
bool parse_smcube_lut(const u8* bytes, u64 size, LutFile& out, LutParseError* error);

// Loads a LUT file by its path, chosen by the name's suffix: ".cube" is read
// as text, ".smcube" as binary (exactly these; other suffixes are not LUT
// files these readers know). Null when the suffix is another, the file cannot
// be read, its content is not valid or the allocator has no room; error
// (optional) then says why. Logs nothing.
LutFile* lut_file_load(const char* path, Allocator& allocator, LutParseError* error = nullptr);

// Frees a loaded file and its tables (null is ignored).
void lut_file_free(LutFile* file);
