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

#include "core/allocator.h"
#include "core/string.h"
#include "core/types.h"
#include "core/vector.h"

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

// ---- whole files --------------------------------------------------------------

// Reads the whole file into one block (alignment 8) from allocator; the caller
// returns it to the same allocator. out is written only on Ok. A file of 4 GiB
// or more (a Blob holds a u32 size), a short read, or a pipe or socket (no
// size; refused without waiting for a writer) is ReadFailed; a directory is
// OpenFailed; a file of zero bytes is EmptyFile.
FileResult read_file(const char* path, Blob& out, Allocator& allocator);

// Reads the whole file into out (resized on out's allocator), plus a 0 byte when
// nulTerminate is set; an empty file gives Ok with no bytes. OpenFailed when the
// file cannot be opened, ReadFailed when it is too large for a Vector (with the
// terminator) or the read comes up short, AllocationFailed when out cannot grow.
// out is left as it was on every failure.
FileResult read_file_to_vector(const char* path, Vector<u8>& out, bool nulTerminate);
// read_file_to_vector(path, out, true).
FileResult read_text_file(const char* path, Vector<u8>& out);

// Replaces the file with exactly these bytes (created when missing). The bytes
// go to a temporary file in the same directory, every write and the close are
// checked, and only then is it renamed over the target, so a failed write
// leaves the previous file intact. An existing file keeps its permission bits;
// a symbolic link is written through to its target, as open() does (to the
// end of a chain of links, creating a target that does not exist yet; a chain
// that does not end is OpenFailed with ELOOP); an existing device or pipe
// is written in place (it cannot be replaced), and a pipe that no process reads
// fails at once (OpenFailed, errno ENXIO) instead of waiting for a reader.
// errno tells why on every failure. OpenFailed when the file
// cannot be created (missing directory, no access, a directory at the path, a
// write-protected file),
// ReadFailed when a write, the close or the rename fails.
FileResult write_file(const char* path, const Blob& blob);
FileResult write_file_from_vector(const char* path, const Vector<u8>& bytes);

// Appends to out (as Strings on out's allocator) the full paths of the regular
// files (following symbolic links) in directory, not recursive, sorted by name:
// directory, a '/' unless it ends with a separator, and the name. With extension
// not null only names whose extension (with its dot, case-sensitive) equals it.
// False when directory is not a directory or the listing fails.
bool list_directory_files(const char* directory, Vector<String>& out, const char* extension);

// ---- length-prefixed string codec ---------------------------------------------
// A u32 byte count n (little-endian, unaligned) followed by n bytes, no terminator.

// Appends; false when buffer cannot grow.
bool write_string(Vector<u8>& buffer, const String& s);
u32 serialized_string_size(const String& s);
bool write_bytes(Vector<u8>& buffer, u32 n, const void* src);

// Readers over [cursor, end): false, with cursor and out unchanged, when the
// bytes are not all there, so a truncated or corrupt file is never read past
// its end and never sizes an allocation beyond what it holds.
bool read_string(const u8*& cursor, const u8* end, String& out);
bool read_bytes(const u8*& cursor, const u8* end, u32 n, void* dst);
// For bytes the caller has already bounded: copies n bytes and advances.
void read_bytes(const u8*& cursor, u32 n, void* dst);

// ---- path text ----------------------------------------------------------------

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
// result; the empty path stays empty. String::normalize_path applies it in place.
std::string path_normal_form(std::string_view path);

// With B and P the normal forms of base and path: when B is shorter than P and a
// textual prefix of it, the length of B plus one when P continues with '/'
// (an offset into P); otherwise -1.
int32_t relative_path_offset(const char* base, const char* path);

// Walks fixed 260-byte name slots from first to last; the first slot whose
// NUL-terminated text equals key, or last.
inline constexpr uint32_t kNameSlotSize = 260;
const char* find_name_slot(const char* first, const char* last, const char* key);
