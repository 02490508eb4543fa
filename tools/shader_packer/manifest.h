#pragma once
// The shader manifest: one line per library slot,
//   <slot> | <stage> | <source> | <entry> | <name> | <defines>
// with '#' comments and blank lines ignored (see cmake/KivShaderLibrary.cmake).
#include <string>
#include <vector>

#include "core/types.h"

struct ManifestEntry {
    u32 slot = 0;
    std::string stage;  // glslc stage name: vert, frag, comp, rgen, rmiss, rchit
    std::string source;  // relative to the manifest's source directory
    std::string entryPoint;
    std::string name;
    std::vector<std::string> defines;  // NAME or NAME=VALUE, in manifest order
    u32 line = 0;
};

// Parses the manifest text. On failure returns false and describes the first
// problem (with its line number) in error.
bool parse_manifest(const std::string& text, u32 slotCount, std::vector<ManifestEntry>& out,
                    std::string& error);

// The library's kind code of a glslc stage name; false for an unknown stage.
bool shader_kind_of_stage(const std::string& stage, u32& kind);
