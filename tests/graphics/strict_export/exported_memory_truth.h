#pragma once
// What the exporting driver knows about each memory object it handed out as an
// opaque file descriptor, for the strict stand-ins of the tests: the strict
// Vulkan layer (strict_export_layer.cpp) records it when an fd is exported, and
// the strict CUDA driver and the OpenImageDenoise stand-in read it back when
// the fd is imported, as a real importer learns it from the kernel driver. A
// memory object is named by the identity of the file behind its descriptors
// (st_dev, st_ino), which every fd exported from it shares.
//
// A shared library of its own, so that the layer (loaded by the Vulkan loader)
// and the stand-ins (loaded by the tests) see one table.

#include <cstddef>
#include <cstdint>

extern "C" {

struct KivExportedMemory {
    uint64_t allocationSize;  // VkMemoryAllocateInfo::allocationSize
    uint64_t dataOffset;      // where the memory's bytes begin in the descriptor's file
    uint8_t deviceUuid[16];   // the physical device that allocated it (all zero: unknown)
    int dedicated;            // a dedicated allocation (VkMemoryDedicatedAllocateInfo)
};

void kiv_exported_memory_record(uint64_t device, uint64_t inode, const KivExportedMemory* memory);
// 1 and *out filled when the memory object is known, else 0.
int kiv_exported_memory_lookup(uint64_t device, uint64_t inode, KivExportedMemory* out);
void kiv_exported_memory_reset();

// What an importer knows about the memory behind `fd`: the recorded truth, or
// for a file no driver exported (a test's own memfd) its size, bytes from
// offset 0, not dedicated, no device. Returns 1 when recorded, 0 when the file
// is a plain one, -1 when fd is not an open descriptor. *device and *inode
// receive the file's identity (either may be null).
int kiv_exported_memory_describe(int fd, KivExportedMemory* out, uint64_t* device, uint64_t* inode);

// Maps [offset, offset + size) of the memory behind `fd` (shared, read-write)
// as its importer sees it; null on failure. Unmap with kiv_exported_memory_unmap.
void* kiv_exported_memory_map(int fd, const KivExportedMemory* memory, uint64_t offset, uint64_t size);
void kiv_exported_memory_unmap(void* pointer, uint64_t size);

}  // extern "C"
