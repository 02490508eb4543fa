#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/file_utils.h"
#include "files/path_text.h"

std::string file_extension_lower(const char* path)
{
    if (!path)
        return {};
    std::string ext(path_text::extension_of_file_name(path_text::file_name(path)));
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

uint64_t file_last_write_time(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return 0;
    // Seconds from 1601-01-01 to the Unix epoch.
    constexpr int64_t kEpochDelta = 11644473600;
    const int64_t seconds = int64_t(st.st_mtim.tv_sec) + kEpochDelta;
    if (seconds < 0)
        return 0;
    return uint64_t(seconds) * 10000000u + uint64_t(st.st_mtim.tv_nsec) / 100u;
}

namespace {

uint64_t parse_hex_digits(std::string_view text, size_t digits)
{
    if (text.size() < digits)
        return 0;
    char buffer[17];
    std::memcpy(buffer, text.data(), digits);
    buffer[digits] = '\0';
    char* end = nullptr;
    const unsigned long long value = std::strtoull(buffer, &end, 16);
    return end == buffer + digits ? uint64_t(value) : 0;
}

} // namespace

uint64_t parse_hex_u64(std::string_view text) { return parse_hex_digits(text, 16); }
uint32_t parse_hex_u32(std::string_view text) { return uint32_t(parse_hex_digits(text, 8)); }

std::string path_normal_form(std::string_view path) { return path_text::normal_form(path); }

int32_t relative_path_offset(const char* base, const char* path)
{
    const std::string b = path_text::normal_form(base ? base : "");
    const std::string p = path_text::normal_form(path ? path : "");
    if (b.size() >= p.size() || p.compare(0, b.size(), b) != 0 || b.size() >= size_t(INT32_MAX))
        return -1;
    return int32_t(b.size()) + (p[b.size()] == '/' ? 1 : 0);
}

const char* find_name_slot(const char* first, const char* last, const char* key)
{
    const size_t keyLen = std::strlen(key);
    if (keyLen >= kNameSlotSize) // a slot holds at most 259 characters and its NUL
        return last;
    for (const char* slot = first; last - slot >= ptrdiff_t(kNameSlotSize); slot += kNameSlotSize)
        if (std::memcmp(slot, key, keyLen + 1) == 0)
            return slot;
    return last;
}
