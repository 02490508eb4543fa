#pragma once
// The MTL libraries of one OBJ file, read as its "mtllib" statements name
// them, and the materials they define.
//
// The text filter (obj_text_filter.h) asks for a statement's libraries as it
// passes the statement, so that each "usemtl" name after it is looked up
// among the materials of the libraries named before it, which are those the
// parser knows there; the parser's material reader then takes each library's
// text from here. A library is read once, however many statements name it.
//
// Names are read as written first (see obj_names.h):
// - "mtllib": the rest of the line names one library when a file of that
//   whole name exists, else each library that its words name. Where a " #"
//   follows, the text before it is tried only when the text as written names
//   no library (neither a file of its whole name nor files of all its words):
//   "mtllib m.mtl # note" reads m.mtl, "mtllib a.mtl #1.mtl" reads both where
//   "#1.mtl" exists.
// - "newmtl": a material's name is the whole rest of its line without its
//   outer blanks, '#'s and all, so that one library may hold both "Material"
//   and "Material #1", and "Material #1", "Material #2" and "Material #3" are
//   three materials (see mtl_text_for_parser).
// - "usemtl": see material_for.
// - A texture's file name in a library: read as written where that file (or
//   a texture registered under that name) exists, else the text before a
//   " #", the longest first (see mtl_text_for_parser).
// A name with many " #" has as many readings, and all of them together are
// looked for at about the cost of the name, not at that of each one's text
// (first_naming_libraries, first_relative_texture_named, ObjMaterialNames).
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/types.h"
#include "obj_material_names.h"

class ObjMtlLibraries {
public:
    // Libraries and textures are looked for in `directory` (the OBJ file's).
    explicit ObjMtlLibraries(std::string directory);

    // A library name of an "mtllib" statement and the library read under it,
    // or -1 when no file of that name can be read.
    struct Named {
        std::string name;
        i64 library;
    };
    // The libraries that the rest of an "mtllib" line names, in order (none
    // where it is a comment alone); the first time a library is named, it is
    // read.
    const std::vector<Named>& named(const std::string& text);

    // A library's file (its normal path), and its text as the parser reads it
    // (mtl_text_for_parser, then mark_missing_mtl_values), which the first
    // take_text hands over.
    const std::string& file(i64 library) const { return mLibraries[size_t(library)].file; }
    std::string take_text(i64 library);
    const std::string& directory() const { return mDirectory; }

    // The material name that a "usemtl" name (the rest of its line without
    // its outer blanks) takes among the materials of the libraries read so
    // far (ObjMaterialNames::material_for): "usemtl Material #1" takes
    // "Material #1" where there is one and "Material" where there is not,
    // "usemtl Material.001 # note" takes "Material.001", and "usemtl red"
    // takes "newmtl red # note" unless another material reads as "red" too.
    // A name that names none is its shortest reading, which the parser says
    // it does not know (the faces take the first material).
    std::string_view material_for(std::string_view text) { return mMaterials.material_for(text); }

private:
    struct Library {
        std::string file;
        std::string text;
    };

    std::vector<std::string> library_names(const std::string& text) const;
    // Of the readings of an "mtllib" text (as first_named gives them), the
    // first that names libraries.
    size_t first_naming_libraries(std::span<const std::string_view> readings) const;
    i64 read(const std::string& name);

    // Looked up by a view of the text.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::string mDirectory;
    std::vector<Library> mLibraries;
    std::unordered_map<std::string, std::vector<Named>, Hash, std::equal_to<>> mNamed;  // by the statement's text
    ObjMaterialNames mMaterials;
};
