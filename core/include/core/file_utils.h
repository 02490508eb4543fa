#pragma once
// Whole-file reads and writes, path text helpers, and the length-prefixed
// string codec of the engine's binary files.
//
// Paths are narrow strings. Both '/' and '\' separate path elements and a root
// name at the start ("C:", "//server") belongs to no file name, on every
// platform, so scene files written on one system read the same on another.
// Standard-library temporaries inside these functions use the global heap; the
// results the engine keeps come from the caller's allocator.

#include <cstdint>
#include <string>
#include <string_view>

// A byte block; whoever filled it knows the allocator it came from. Empty: {0, null}.
struct Blob
{
    uint32_t size = 0;
    uint8_t* data = nullptr;
};

// Result of every whole-file read and write (carried as a 32-bit integer).
enum class FileResult : int32_t
{
    Ok = 0,
    OpenFailed = 1,       // missing, no access, a directory
    AllocationFailed = 2, // the allocator returned null
    EmptyFile = 3,        // zero bytes
    ReadFailed = 4,       // size unknown or too large, or a read or write failed
};

// The extension of the path's file name with its dot, lower-cased ("" for none):
// "dir/Model.GLB" -> ".glb", "a.tar.gz" -> ".gz", ".gitignore" -> "", "name." -> ".".
std::string file_extension_lower(const char* path);

// Last-write time in 100-nanosecond units since 1601-01-01 00:00 UTC, following
// symbolic links; 0 when the path does not exist or the query fails.
uint64_t file_last_write_time(const char* path);

// The first 16 (8) characters as a base-16 number when the conversion consumes
// all of them; 0 otherwise, and for a shorter text.
uint64_t parse_hex_u64(std::string_view text);
uint32_t parse_hex_u32(std::string_view text);

// The normal form of a path in generic form ('/' separators): '.' elements and
// 'name/..' pairs removed, nothing above a root directory, "." for an empty
// result; the empty path stays empty.
std::string path_normal_form(std::string_view path);

// With B and P the normal forms of base and path: when B is shorter than P and a
// textual prefix of it, the length of B plus one when P continues with '/'
// (an offset into P); otherwise -1.
int32_t relative_path_offset(const char* base, const char* path);

// Walks fixed 260-byte name slots from first to last; the first slot whose
// NUL-terminated text equals key, or last.
inline constexpr uint32_t kNameSlotSize = 260;
const char* find_name_slot(const char* first, const char* last, const char* key);
