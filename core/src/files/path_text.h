#pragma once
// Path text rules shared by the file helpers: both '/' and '\' separate
// elements, a root name ("C:" or "//server") at the start belongs to no file
// name. Private to the core library.

#include <string>
#include <string_view>

namespace path_text {

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// Length of the root name at the start of path (0 when there is none).
size_t root_name_length(std::string_view path);

// The file name: the text after the last separator (empty when the path ends
// with one, or is only a root name).
std::string_view file_name(std::string_view path);

// The extension of a file name with its dot, as written ("" when there is none).
// The name ends at its first ':' (an alternate data stream is not part of it).
std::string_view extension_of_file_name(std::string_view name);

// The normal form in generic form ('/' separators); empty stays empty.
std::string normal_form(std::string_view path);

} // namespace path_text
