// The material a "usemtl" name takes among the names of the libraries read so
// far, against the rule written out plainly: its readings looked up one by one
// among the names, then among the names' shorter readings.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "obj/obj_material_names.h"
#include "obj/obj_names.h"

namespace {

std::string plain_rule(const std::set<std::string>& names, std::string_view text) {
    const std::vector<std::string_view> readings = name_readings(text);
    if (readings.empty()) return std::string(text);
    for (const std::string_view reading : readings)
        if (names.count(std::string(reading))) return std::string(reading);
    for (const std::string_view reading : readings) {
        std::vector<std::string> readingOf;
        for (const std::string& name : names) {
            const std::vector<std::string_view> shorter = name_readings(name);
            for (size_t i = 1; i < shorter.size(); ++i)
                if (shorter[i] == reading) readingOf.push_back(name);
        }
        if (readingOf.size() == 1) return readingOf[0];
    }
    return std::string(readings.back());
}

}  // namespace

// Names that share their starts and end where others' readings end, added in
// two groups with lookups between them (the tree grows where it was split),
// looked up by every name and reading, with comments after them, and by names
// that are none.
TEST(ObjMaterialNames, AUsemtlNameTakesTheMaterialThePlainRuleGives) {
    const std::vector<std::vector<std::string>> groups = {
        {"Material", "Material #1", "Material #2", "red # a", "a # b # c", "abc # d", "#ff0000", "M # 1 # 2 # 3",
         "x\t#y", "Material #1"},
        {"red # b", "red # a # z", "a # b", "ab", "abd # e", "Mat #1", "M # 1 # 2 # 4", "M # 1", "", "x #y # z"},
    };
    std::vector<std::string> queries = {"zzz", "a", "ab # q", "Material #3", "red # c", "M # 1 # 2", "Mat",
                                        "#", "# x", "x", "x\t#y # z", "abd", "ab", "Material # 1"};
    for (const std::vector<std::string>& group : groups)
        for (const std::string& name : group) {
            for (const std::string_view reading : name_readings(name)) {
                queries.emplace_back(reading);
                queries.push_back(std::string(reading) + " # x");
                queries.push_back(std::string(reading) + "x");
            }
        }
    ObjMaterialNames names;
    std::set<std::string> added;
    for (const std::vector<std::string>& group : groups) {
        for (const std::string& name : group) {
            names.add(name);
            added.insert(name);
        }
        for (const std::string& query : queries) {
            SCOPED_TRACE(query);
            EXPECT_EQ(std::string(names.material_for(query)), plain_rule(added, query));
        }
    }
}
