// The material names of an OBJ file's libraries (see obj_material_names.h).
#include "obj_material_names.h"

#include "obj_names.h"

void ObjMaterialNames::add(std::string_view name) {
    const auto [at, added] = mNames.emplace(name);
    // The same name again is the same material.
    if (added) mWaiting.push_back(&*at);
}

size_t ObjMaterialNames::child(size_t node, char byte) const {
    for (size_t c = mNodes[node].child; c != 0; c = mNodes[c].sibling)
        if (mNodes[c].first == byte) return c;
    return 0;
}

size_t ObjMaterialNames::split(size_t parent, size_t node, size_t end) {
    const size_t middle = mNodes.size();
    const Node& below = mNodes[node];
    mNodes.push_back(Node{below.text, end, nullptr, nullptr, false, below.first, node, below.sibling});
    // The middle node takes the node's place among its parent's children.
    size_t* place = &mNodes[parent].child;
    while (*place != node) place = &mNodes[*place].sibling;
    *place = middle;
    mNodes[node].sibling = 0;
    mNodes[node].first = (*mNodes[node].text)[end];
    return middle;
}

void ObjMaterialNames::grow() {
    if (mNodes.empty()) mNodes.push_back(Node{nullptr, 0, nullptr, nullptr, false, 0, 0, 0});
    for (const std::string* name : mWaiting) insert(*name);
    mWaiting.clear();
}

void ObjMaterialNames::insert(const std::string& name) {
    const std::vector<std::string_view> readings = name_readings(name);
    size_t node = 0, parent = 0, depth = 0;
    // The node of each reading, the shortest first, then of the whole name.
    for (size_t r = readings.size(); r-- > 0;) {
        const size_t end = readings[r].size();
        while (depth < end) {
            if (depth == mNodes[node].end) {
                const size_t next = child(node, name[depth]);
                if (next == 0) {
                    // A leaf up to the reading's end.
                    const size_t leaf = mNodes.size();
                    mNodes.push_back(Node{&name, end, nullptr, nullptr, false, name[depth], 0, mNodes[node].child});
                    mNodes[node].child = leaf;
                    parent = node;
                    node = leaf;
                    depth = end;
                    break;
                }
                parent = node;
                node = next;
            }
            // Along the edge as far as it goes with the name up to `end`; a
            // node where the name leaves it or the reading ends inside it.
            const std::string& edge = *mNodes[node].text;
            const size_t edgeEnd = mNodes[node].end;
            while (depth < end && depth < edgeEnd && edge[depth] == name[depth]) ++depth;
            if (depth < edgeEnd) node = split(parent, node, depth);
        }
        Node& at = mNodes[node];
        if (r == 0) {
            at.name = &name;
        } else if (!at.reading) {
            at.reading = &name;
        } else if (at.reading != &name) {
            at.several = true;
        }
    }
}

std::string_view ObjMaterialNames::material_for(std::string_view text) {
    // The text as written: the longest reading, and most names' only one.
    const auto found = mNames.find(text);
    if (found != mNames.end()) return *found;
    const std::vector<std::string_view> readings = name_readings(text);
    if (readings.empty()) return text;
    grow();
    // Down the tree along the text, the shortest reading first: the nodes
    // where readings end tell which name and which shorter reading of a name
    // each one is.
    const std::string* name = nullptr;
    const std::string* reading = nullptr;
    size_t node = 0, depth = 0;
    for (size_t r = readings.size(); r-- > 0;) {
        const size_t end = readings[r].size();
        for (; depth < end; ++depth) {
            if (depth == mNodes[node].end) {
                node = child(node, text[depth]);
                if (node == 0) break;
            } else if ((*mNodes[node].text)[depth] != text[depth]) {
                break;
            }
        }
        if (depth < end) break;
        const Node& at = mNodes[node];
        if (at.end != end) continue;
        if (at.name) name = at.name;
        if (at.reading && !at.several) reading = at.reading;
    }
    if (name) return *name;
    if (reading) return *reading;
    return readings.back();
}
