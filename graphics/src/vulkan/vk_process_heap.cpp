#include "vk_process_heap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vk_backend {

bool process_heap_is_ours(const char* tunables, const char* trimThreshold, const char* mmapThreshold,
                          const char* topPad) {
    if (tunables && std::strstr(tunables, "glibc.malloc.")) return false;
    return !trimThreshold && !mmapThreshold && !topPad;
}

bool keep_process_heap() {
#if defined(__GLIBC__)
    static std::once_flag once;
    static bool applied = false;
    std::call_once(once, [] {
        if (!process_heap_is_ours(std::getenv("GLIBC_TUNABLES"), std::getenv("MALLOC_TRIM_THRESHOLD_"),
                                  std::getenv("MALLOC_MMAP_THRESHOLD_"), std::getenv("MALLOC_TOP_PAD_")))
            return;
        // Setting either threshold ends glibc's own adjustment of both: both are
        // set, to where that adjustment would take them.
        applied = mallopt(M_MMAP_THRESHOLD, int(kHeapMmapThreshold)) == 1 &&
                  mallopt(M_TRIM_THRESHOLD, int(kHeapTrimThreshold)) == 1;
    });
    return applied;
#else
    return false;
#endif
}

}  // namespace vk_backend
