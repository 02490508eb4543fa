#pragma once
// The count behind file_lookup_testing::bytes_looked_up (platform.h).
#include <cstddef>

// Notes a lookup of `bytes` bytes of path text.
void count_file_lookup(size_t bytes);
