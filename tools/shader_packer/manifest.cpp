/*
 * Turns the shader manifest text into ManifestEntry values and maps stage names to the library's
 * kind codes. Each line is trimmed, skipped if blank or starting with '#', split on '|' into
 * trimmed fields, and checked field by field. The first bad line stops parsing with a message
 * carrying its line number. A table of slotCount flags catches a slot listed twice. The packer
 * also calls shader_kind_of_stage to fill each record's kind.
 */
#include "manifest.h"

#include <cstdlib>
#include <sstream>

#include "graphics/shader_library.h"

namespace {

// A string of only whitespace gives an empty string. Stripping '\r' also removes the carriage
// return that getline leaves on CRLF lines, e.g. " a b\r" gives "a b".
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Always returns at least one field, and empty fields are kept: "a||b" gives "a", "", "b", and a
// trailing '|' adds an empty last field.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find('|', start);
        fields.push_back(trim(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return fields;
}

}  // namespace

// Linear search of a fixed table; on an unknown stage, kind is left as it was.
bool shader_kind_of_stage(const std::string& stage, u32& kind) {
    struct StageKind {
        const char* stage;
        EShaderKind kind;
    };
    static const StageKind kStages[] = {
        {"vert", EShaderKind::Vertex},         {"frag", EShaderKind::Fragment},
        {"comp", EShaderKind::Compute},        {"rgen", EShaderKind::RayGeneration},
        {"rmiss", EShaderKind::Miss},          {"rchit", EShaderKind::ClosestHit},
    };
    for (const StageKind& s : kStages) {
        if (stage == s.stage) {
            kind = u32(s.kind);
            return true;
        }
    }
    return false;
}

bool parse_manifest(const std::string& text, u32 slotCount, std::vector<ManifestEntry>& out,
                    std::string& error) {
    std::istringstream in(text);
    std::string raw;
    // Indexed by slot number, to reject a slot that appears on two lines.
    std::vector<bool> used(slotCount, false);
    u32 lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string line = trim(raw);
        // '#' marks a comment only as the first non-blank character; elsewhere it stays part of a
        // field.
        if (line.empty() || line[0] == '#') continue;
        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        std::vector<std::string> fields = split_fields(line);
        // Five fields leave the defines out; "0|vert|a.glsl|main|n|" has six fields with an empty
        // last one, which yields no defines.
        if (fields.size() < 5 || fields.size() > 6) return fail("expected 5 or 6 fields separated by '|'");

        ManifestEntry e;
        e.line = lineNumber;
        const std::string& slotText = fields[0];
        // At most nine digits keeps the value below 10^9, so strtoul cannot overflow a u32.
        // Leading zeros are accepted: "007" is slot 7.
        if (slotText.empty() || slotText.size() > 9 || slotText.find_first_not_of("0123456789") != std::string::npos)
            return fail("slot '" + slotText + "' is not a number");
        unsigned long slot = std::strtoul(slotText.c_str(), nullptr, 10);
        if (slot >= slotCount) return fail("slot " + slotText + " is outside 0 to " + std::to_string(slotCount - 1));
        if (used[slot]) return fail("slot " + slotText + " is listed twice");
        used[slot] = true;
        e.slot = u32(slot);

        e.stage = fields[1];
        u32 kind = 0;
        // The kind is discarded here; the call only rejects unknown stage names.
        if (!shader_kind_of_stage(e.stage, kind)) return fail("unknown stage '" + e.stage + "'");
        e.source = fields[2];
        if (e.source.empty()) return fail("the source is empty");
        e.entryPoint = fields[3];
        if (e.entryPoint.empty()) return fail("the entry point is empty");
        e.name = fields[4];
        if (fields.size() == 6) {
            // Defines are split on whitespace, so a define's value cannot contain spaces.
            std::istringstream defs(fields[5]);
            std::string d;
            while (defs >> d) e.defines.push_back(d);
        }
        // out is appended to, not cleared, so on failure the entries of earlier lines remain in
        // it.
        out.push_back(std::move(e));
    }
    return true;
}
