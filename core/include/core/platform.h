#pragma once
// The thin layer over the operating system: call stacks, the directory of the
// module holding this code, the process working set and path tests.
#include "core/string.h"
#include "core/types.h"

// Captures up to count return addresses of the calling thread's stack into
// frames, beginning with the return address into the caller; returns how
// many were stored.
u16 capture_stack_trace(void** frames, u16 count);

// Logs one line per address under the tag "Callstack" at the given level,
// stopping at the first 0 address:
//   "[i] address : symbol (file:line)" when the debug information has a line,
//   "[i] address : symbol" otherwise,
// with "<unknown>" for an address without a symbol.
void print_call_stack(const u64* frames, u16 count, u8 level);
void print_call_stack(void* const* frames, u16 count, u8 level);

// The directory of the shared object (or program) that holds this code, with
// symbolic links resolved; "." when it cannot be found.
void module_directory(String& out);
// The rule behind it: the text before the last '/' or '\' of path; "." for an
// empty path or one without a separator; empty when the separator is the
// first character.
void directory_of_path(const char* path, String& out);

// Resident set size of the process in bytes; 0 when it cannot be read.
u64 process_working_set_size();

// File-status tests that follow symbolic links. Types are read from the mode's
// file-type field: a socket or a device is neither a directory nor a regular
// file.
bool path_exists(const char* path);
bool is_directory(const char* path);
bool is_regular_file(const char* path);

// What the file-status tests above and PathWalk (path_walk.h) have asked the
// system to look up, for tests of what a lookup costs.
namespace file_lookup_testing {
// The bytes of the paths and path elements looked up so far in the process.
u64 bytes_looked_up();
}  // namespace file_lookup_testing
