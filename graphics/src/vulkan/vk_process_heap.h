#pragma once
// The process heap under a Vulkan implementation that runs on the CPU.
//
// Such an implementation (lavapipe) draws on this process's heap: its vertex
// stage allocates and frees a block of vertices for every draw instance, from
// its queue thread's arena. With glibc's default thresholds every free that
// leaves more than 128 KiB free at the top of that arena hands the pages back
// to the kernel (madvise), and the next draw faults them in again, zeroed:
// hundreds of page faults a frame. keep_process_heap sets the thresholds where
// glibc's own adjustment ends after a large free (blocks up to 32 MiB from the
// heap, up to 64 MiB kept at its top), once per process, unless the user chose
// malloc settings through the environment.

namespace vk_backend {

constexpr unsigned long kHeapMmapThreshold = 32ul << 20;
constexpr unsigned long kHeapTrimThreshold = 64ul << 20;

// True when the environment's values (null when unset) leave the malloc
// thresholds to us: GLIBC_TUNABLES names no glibc.malloc setting and none of
// MALLOC_TRIM_THRESHOLD_, MALLOC_MMAP_THRESHOLD_, MALLOC_TOP_PAD_ is set.
bool process_heap_is_ours(const char* tunables, const char* trimThreshold, const char* mmapThreshold,
                          const char* topPad);

// Applies the thresholds once (glibc only; elsewhere nothing); true when
// this call or an earlier one applied them.
bool keep_process_heap();

}  // namespace vk_backend
