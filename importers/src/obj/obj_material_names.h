#pragma once
// The names of the materials that an OBJ file's libraries define, and the one
// that a "usemtl" name takes among them (see ObjMtlLibraries::material_for).
//
// A name with many " #" has as many readings, each nearly as long as the name:
// looking each one up, or keeping each one, would cost their summed lengths,
// which grow with the square of the name's. So a name is looked up by its text
// among the names (most names are found so), and otherwise in one walk of its
// text down a tree of the names' prefixes, in which the shorter readings of
// every name are marked too.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/types.h"

class ObjMaterialNames {
public:
    // A material's name: the whole rest of its "newmtl" line without its
    // outer blanks.
    void add(std::string_view name);

    // The material name that a "usemtl" name (the rest of its line without
    // its outer blanks) takes:
    //   1. the name of a material, for the first of its readings
    //      (name_readings) that names one;
    //   2. else the name of the one material whose name reads as one of them
    //      once a comment is taken off it, the longest such reading first;
    //   3. else its shortest reading, which names no material.
    // The view is of `text` or of a name kept here.
    std::string_view material_for(std::string_view text);

private:
    // A node of the tree: the prefix of the names below it that ends at
    // `end`, a prefix of `text`. The edge from its parent holds the bytes of
    // `text` from the parent's end to its own; its children's edges start
    // with different bytes (at most 256 of them).
    struct Node {
        const std::string* text;
        size_t end;
        const std::string* name;     // the material whose whole name this is
        const std::string* reading;  // a material whose shorter reading this is
        bool several;                // and others' as well
        char first;                  // the first byte of the edge
        size_t child;                // the first child, 0 for none
        size_t sibling;              // the parent's next child, 0 for none
    };

    // Adds the names that came since the last lookup to the tree.
    void grow();
    void insert(const std::string& name);
    // The child of a node whose edge starts with `byte`, or 0.
    size_t child(size_t node, char byte) const;
    // A node between `node` and its parent whose edge ends at `end`.
    size_t split(size_t parent, size_t node, size_t end);

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> mNames;
    std::vector<const std::string*> mWaiting;  // names not in the tree yet
    std::vector<Node> mNodes;                  // the root first
};
