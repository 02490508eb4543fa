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
// heap, up to 64 MiB kept at its top) while a device on the CPU exists,
// unless the user chose malloc settings through the environment.
//
// The kept tops must go when the last such device goes. Every device starts
// threads of its own (a queue thread, rasterizer and compiler threads), and
// glibc hands each new thread one of its free arenas, a different one from
// device to device; malloc_trim gives back the free chunks of those arenas but
// never their tops. Kept, each arena that once served a queue thread stays
// resident, and a program that starts renderers again and again grew by about
// a megabyte a cycle, until every arena (eight per core) was filled. So
// release_process_heap puts glibc's default thresholds (128 KiB each) back
// before the last device is torn down: the frees of its tear-down trim the
// arenas they land in.

namespace vk_backend {

constexpr unsigned long kHeapMmapThreshold = 32ul << 20;
constexpr unsigned long kHeapTrimThreshold = 64ul << 20;
// glibc's defaults, before its own adjustment.
constexpr unsigned long kDefaultHeapMmapThreshold = 128ul << 10;
constexpr unsigned long kDefaultHeapTrimThreshold = 128ul << 10;

// True when the environment's values (null when unset) leave the malloc
// thresholds to us: GLIBC_TUNABLES names no glibc.malloc setting and none of
// MALLOC_TRIM_THRESHOLD_, MALLOC_MMAP_THRESHOLD_, MALLOC_TOP_PAD_ is set.
bool process_heap_is_ours(const char* tunables, const char* trimThreshold, const char* mmapThreshold,
                          const char* topPad);

// A device on the CPU is made: applies the keeping thresholds when it is the
// first (glibc only; elsewhere nothing). True when they are in force; the
// device then calls release_process_heap once, before it is torn down.
bool keep_process_heap();

// A device that keep_process_heap answered true for is about to be torn down:
// when it is the last, glibc's default thresholds are set again.
void release_process_heap();

}  // namespace vk_backend
