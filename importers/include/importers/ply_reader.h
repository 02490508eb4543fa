#pragma once
// A reader of PLY files held in memory: the header is parsed into elements and
// properties, and the rows of one element are read with the properties a
// caller asks for converted to 32-bit floats. ASCII, binary little-endian and
// binary big-endian bodies; scalar properties of every PLY type and list
// properties (walked over, never returned).
//
// The caller's bytes are read in place, without a copy, and never past their
// end: a header or body that is cut short, malformed or larger than the bytes
// can hold fails with an error text instead. The bytes must outlive the
// PlyFile. Header records use the global heap (they are small and bounded by
// the file).
#include <string>
#include <vector>

#include "core/types.h"

enum class PlyFormat : u8 { Ascii, BinaryLittleEndian, BinaryBigEndian };

enum class PlyType : u8 { None, Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Size in bytes of one binary value; 0 for None.
u32 ply_type_size(PlyType type);
// The type of a PLY type name ("char", "uchar", "short", "ushort", "int",
// "uint", "float", "double" and their sized forms "int8" ... "float64"); None
// for any other text.
PlyType ply_type_from_name(const char* name, u32 length);

struct PlyProperty {
    std::string name;
    PlyType type = PlyType::None;       // of the value, or of a list's items
    PlyType countType = PlyType::None;  // of a list's length; None for a scalar
    bool is_list() const { return countType != PlyType::None; }
};

struct PlyElement {
    std::string name;
    u32 count = 0;  // rows
    std::vector<PlyProperty> properties;
};

// Receives the rows of an element. begin gets the row count once the body is
// known to have room for that many rows (a lower bound for ASCII rows and rows
// with lists, exact for fixed-size binary rows), before any row; false stops
// the read. row gets the requested values of each row in the order requested.
struct PlyRowSink {
    bool (*begin)(void* user, u32 rowCount) = nullptr;
    void (*row)(void* user, u32 row, const float* values) = nullptr;
    void* user = nullptr;
};

class PlyFile {
public:
    // Parses the header at the start of [data, data + size). False, with
    // error() set, for anything but a well-formed header: "ply" on the first
    // line, one "format" line, "element" lines each followed by its
    // "property" lines, "comment" and "obj_info" lines anywhere, and
    // "end_header". Lines end with "\n" or "\r\n".
    bool parse_header(const u8* data, u64 size);

    const char* error() const { return mError.c_str(); }
    PlyFormat format() const { return mFormat; }
    const std::vector<PlyElement>& elements() const { return mElements; }

    // Index of the first element (property of an element) of that name; -1 when absent.
    i32 find_element(const char* name) const;
    i32 find_property(u32 element, const char* name) const;

    // Reads the rows of an element, walking over the rows of the elements
    // before it. properties lists indices of scalar properties of the element
    // (at most 256). False, with error() set, when a property is missing or a
    // list, when the element has rows but no properties (nothing bounds how
    // many such rows a header claims), when the body is cut short or
    // malformed, or when the sink stops;
    // rows handed to the sink before the failure stay handed out.
    bool read_element(u32 element, const u32* properties, u32 propertyCount, const PlyRowSink& sink);

private:
    struct Cursor;
    bool fail(const char* message);
    bool skip_rows(Cursor& cursor, const PlyElement& element);
    bool read_rows(Cursor& cursor, const PlyElement& element, const u32* properties, u32 propertyCount,
                   const PlyRowSink& sink);

    const u8* mData = nullptr;
    u64 mSize = 0;
    u64 mBodyOffset = 0;
    bool mParsed = false;
    PlyFormat mFormat = PlyFormat::Ascii;
    std::vector<PlyElement> mElements;
    std::string mError;
};

// Header queries of the splat importer.
//
// Whether element `element` has a property named `property`.
bool ply_find_property(const PlyFile& file, const char* element, const char* property);
// The number of higher-order spherical-harmonic properties of element "vertex":
// f_rest_0, f_rest_1 ... up to the first missing one, at most 45.
u32 count_ply_sh_rest_properties(const PlyFile& file);
