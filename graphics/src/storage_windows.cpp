// The size of the windows a program binds a large storage buffer in.
#include "graphics/storage_windows.h"

#include <numeric>

u64 storage_window_bytes(u64 reach, u64 unit, u64 alignment) {
    if (unit == 0) return 0;
    if (alignment == 0) alignment = 1;
    const u64 step = std::lcm(unit, alignment);
    return reach / step * step;
}
