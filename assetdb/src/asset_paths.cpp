// Joining and normalising the file names under which assets are acquired.
#include "assetdb/asset_paths.h"

#include <cstring>

#include "assetdb/scene_loader.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Writes the root of an absolute path ("/", "//server", "C:/") and returns the
// length of the text it stands for in `path`.
u32 write_root(const char* path, String& out, bool& ok) {
    if (is_drive_letter(path[0]) && path[1] == ':') {
        ok = ok && out.append(path, 2) && out.append('/');
        return 2;
    }
    if (is_separator(path[0]) && is_separator(path[1]) && path[2] && !is_separator(path[2])) {
        u32 end = 2;
        while (path[end] && !is_separator(path[end])) ++end;
        ok = ok && out.append("//", 2) && out.append(path + 2, end - 2) && out.append('/');
        return end;
    }
    ok = ok && out.append('/');
    return 0;
}

}  // namespace

bool join_asset_path(const char* const* parts, u32 count, String& out) {
    out.clear();
    // Where the path starts afresh: the last absolute part.
    u32 first = 0;
    for (u32 i = 0; i < count; ++i)
        if (parts[i] && is_absolute_scene_path(parts[i])) first = i;

    bool ok = true;
    bool dots = false;      // some "." element was dropped
    bool trailing = false;  // the last part that adds anything ends with a separator
    u32 rootLength = 0;     // the root's length in out ("/", "//server/", "C:/")
    for (u32 i = first; i < count && ok; ++i) {
        const char* part = parts[i];
        if (!part || !part[0]) continue;
        u32 at = 0;
        if (i == first && is_absolute_scene_path(part)) {
            at = write_root(part, out, ok);
            rootLength = out.length();
        }
        const u32 length = u32(std::strlen(part));
        while (at < length && ok) {
            while (at < length && is_separator(part[at])) ++at;
            u32 end = at;
            while (end < length && !is_separator(part[end])) ++end;
            if (end == at) break;
            if (end - at == 1 && part[at] == '.') {
                dots = true;
            } else {
                if (out.length() > rootLength) ok = out.append('/');
                ok = ok && out.append(part + at, end - at);
            }
            at = end;
        }
        trailing = is_separator(part[length - 1]);
    }
    if (ok && out.length() > rootLength && trailing) ok = out.append('/');
    if (ok && out.empty() && dots) ok = out.append('.');
    if (!ok) out.clear();
    return ok;
}
