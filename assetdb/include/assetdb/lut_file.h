#pragma once
// Look-up table files: the ".cube" text format of colour-grading LUTs.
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
#include "core/allocator.h"
#include "core/string.h"
#include "core/types.h"
#include "core/vector.h"

enum class ELutDataType : u32 {
    Float32 = 0,  // every table that a ".cube" file gives
};

struct LutTable {
    u32 dimension = 0;  // 1 or 3
    u32 channels = 3;
    ELutDataType dataType = ELutDataType::Float32;
    u32 size[3] = {0, 0, 0};  // entries along x, y, z (a 1D table: n, 1, 1)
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

// Why a text was refused: the 1-based line and a sentence.
struct LutParseError {
    u32 line = 0;
    const char* message = "";
};

// Reads a ".cube" text into out, which must hold no table yet. A text with
// neither size nor data gives no table and true. False, with out's tables
// cleared and error filled, when the text is not a valid file. Logs nothing.
bool parse_cube_lut(const char* text, u64 size, LutFile& out, LutParseError* error);

// Loads a LUT file by its path: names ending in ".cube" (exactly; other
// suffixes are not LUT files this reader knows) are read and parsed. Null when
// the suffix is another, the file cannot be read, the text is not valid or the
// allocator has no room; error (optional) then says why. Logs nothing.
LutFile* lut_file_load(const char* path, Allocator& allocator, LutParseError* error = nullptr);

// Frees a loaded file and its tables (null is ignored).
void lut_file_free(LutFile* file);
