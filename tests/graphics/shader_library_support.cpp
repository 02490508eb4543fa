#include "shader_library_support.h"

#include <unistd.h>

#include <climits>

std::string test_shader_directory() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return "test_shaders";
    std::string path(exe, size_t(n));
    return path.substr(0, path.find_last_of('/')) + "/test_shaders";
}
