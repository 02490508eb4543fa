#include "vk_process_heap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vk_backend {

namespace {
#if defined(__GLIBC__)
std::mutex gHeapMutex;
unsigned gKeepingDevices = 0;  // devices on the CPU alive with the thresholds applied

// Setting either threshold ends glibc's own adjustment of both: both are set.
bool set_thresholds(unsigned long mmapThreshold, unsigned long trimThreshold) {
    return mallopt(M_MMAP_THRESHOLD, int(mmapThreshold)) == 1 && mallopt(M_TRIM_THRESHOLD, int(trimThreshold)) == 1;
}
#endif
}  // namespace

bool process_heap_is_ours(const char* tunables, const char* trimThreshold, const char* mmapThreshold,
                          const char* topPad) {
    if (tunables && std::strstr(tunables, "glibc.malloc.")) return false;
    return !trimThreshold && !mmapThreshold && !topPad;
}

bool keep_process_heap() {
#if defined(__GLIBC__)
    static const bool ours = process_heap_is_ours(std::getenv("GLIBC_TUNABLES"), std::getenv("MALLOC_TRIM_THRESHOLD_"),
                                                  std::getenv("MALLOC_MMAP_THRESHOLD_"), std::getenv("MALLOC_TOP_PAD_"));
    if (!ours) return false;
    std::lock_guard<std::mutex> lock(gHeapMutex);
    if (gKeepingDevices == 0 && !set_thresholds(kHeapMmapThreshold, kHeapTrimThreshold)) return false;
    ++gKeepingDevices;
    return true;
#else
    return false;
#endif
}

void release_process_heap() {
#if defined(__GLIBC__)
    std::lock_guard<std::mutex> lock(gHeapMutex);
    if (gKeepingDevices == 0) return;
    if (--gKeepingDevices == 0) set_thresholds(kDefaultHeapMmapThreshold, kDefaultHeapTrimThreshold);
#endif
}

}  // namespace vk_backend
