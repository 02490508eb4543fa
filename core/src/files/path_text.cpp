#include "files/path_text.h"

#include <cctype>
#include <vector>

namespace path_text {

size_t root_name_length(std::string_view path)
{
    // A drive: a letter and a colon.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return 2;
    // A network name: two separators, then a name up to the next separator.
    if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]))
    {
        size_t end = 3;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        return end;
    }
    return 0;
}

std::string_view file_name(std::string_view path)
{
    const size_t root = root_name_length(path);
    size_t start = path.size();
    while (start > root && !is_separator(path[start - 1]))
        --start;
    return path.substr(start);
}

std::string_view extension_of_file_name(std::string_view name)
{
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos)
        name = name.substr(0, colon);
    if (name.empty() || name == "." || name == "..")
        return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot);
}

std::string normal_form(std::string_view path)
{
    if (path.empty())
        return {};

    // Split: root name, root directory, then the elements. A trailing separator
    // after an element is kept as a final empty element.
    const size_t rootLen = root_name_length(path);
    size_t pos = rootLen;
    const bool hasRootDir = pos < path.size() && is_separator(path[pos]);
    while (pos < path.size() && is_separator(path[pos]))
        ++pos;
    std::vector<std::string_view> elems;
    while (pos < path.size())
    {
        size_t end = pos;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        elems.push_back(path.substr(pos, end - pos));
        pos = end;
        if (pos < path.size())
        {
            while (pos < path.size() && is_separator(path[pos]))
                ++pos;
            if (pos == path.size())
                elems.push_back({});
        }
    }

    // Remove '.' elements with the separator after them; a final '.' leaves the
    // separator before it in place.
    std::vector<std::string_view> out;
    for (size_t i = 0; i < elems.size(); ++i)
    {
        if (elems[i] == ".")
        {
            if (i + 1 == elems.size())
                out.push_back({});
            continue;
        }
        out.push_back(elems[i]);
    }
    elems.swap(out);

    // Remove every 'name/..' pair, repeatedly; at the end of the path the
    // separator before the pair stays.
    for (bool changed = true; changed;)
    {
        changed = false;
        for (size_t i = 0; i + 1 < elems.size(); ++i)
        {
            if (elems[i] != ".." && !elems[i].empty() && elems[i + 1] == "..")
            {
                const bool atEnd = i + 2 == elems.size();
                elems.erase(elems.begin() + i, elems.begin() + i + 2);
                if (atEnd && i > 0)
                    elems.push_back({});
                changed = true;
                break;
            }
        }
    }

    // Nothing goes above a root directory.
    if (hasRootDir)
    {
        size_t n = 0;
        while (n < elems.size() && elems[n] == "..")
            ++n;
        elems.erase(elems.begin(), elems.begin() + n);
    }

    // A trailing '..' keeps no separator after it.
    if (elems.size() >= 2 && elems.back().empty() && elems[elems.size() - 2] == "..")
        elems.pop_back();

    size_t total = rootLen + 1 + elems.size();
    for (std::string_view e : elems)
        total += e.size();
    std::string result;
    result.reserve(total);
    for (size_t i = 0; i < rootLen; ++i)
        result.push_back(path[i] == '\\' ? '/' : path[i]);
    if (hasRootDir)
        result.push_back('/');
    for (size_t i = 0; i < elems.size(); ++i)
    {
        if (i > 0)
            result.push_back('/');
        result.append(elems[i].data(), elems[i].size());
    }
    if (result.empty())
        result.push_back('.');
    return result;
}

} // namespace path_text
