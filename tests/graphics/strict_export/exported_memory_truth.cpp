#include "exported_memory_truth.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#define TRUTH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
std::map<std::pair<uint64_t, uint64_t>, KivExportedMemory> g_memory;

uint64_t page_size() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? uint64_t(size) : 4096u;
}

}  // namespace

TRUTH_EXPORT void kiv_exported_memory_record(uint64_t device, uint64_t inode, const KivExportedMemory* memory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_memory[{device, inode}] = *memory;
}

TRUTH_EXPORT int kiv_exported_memory_lookup(uint64_t device, uint64_t inode, KivExportedMemory* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_memory.find({device, inode});
    if (it == g_memory.end()) return 0;
    *out = it->second;
    return 1;
}

TRUTH_EXPORT void kiv_exported_memory_reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_memory.clear();
}

TRUTH_EXPORT int kiv_exported_memory_describe(int fd, KivExportedMemory* out, uint64_t* device, uint64_t* inode) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    if (device) *device = uint64_t(st.st_dev);
    if (inode) *inode = uint64_t(st.st_ino);
    if (kiv_exported_memory_lookup(uint64_t(st.st_dev), uint64_t(st.st_ino), out)) return 1;
    std::memset(out, 0, sizeof(*out));
    out->allocationSize = uint64_t(st.st_size);
    return 0;
}

TRUTH_EXPORT void* kiv_exported_memory_map(int fd, const KivExportedMemory* memory, uint64_t offset, uint64_t size) {
    if (size == 0) return nullptr;
    const uint64_t start = memory->dataOffset + offset;
    const uint64_t aligned = start / page_size() * page_size();
    const uint64_t lead = start - aligned;
    void* base = mmap(nullptr, size_t(lead + size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(aligned));
    if (base == MAP_FAILED) return nullptr;
    return static_cast<char*>(base) + lead;
}

TRUTH_EXPORT void kiv_exported_memory_unmap(void* pointer, uint64_t size) {
    if (!pointer) return;
    const uint64_t address = reinterpret_cast<uint64_t>(pointer);
    const uint64_t aligned = address / page_size() * page_size();
    munmap(reinterpret_cast<void*>(aligned), size_t(address - aligned + size));
}
