#pragma once
// Exported memory as the host-memory device sees it.
//
// Where no CUDA driver is installed, the host-memory device imports a buffer's exported
// fd without reading the exporter's private fd layout: the exporter registers the
// host address at which it maps the exported memory under the identity of the memory's
// file (st_dev, st_ino), which every fd exported from that memory shares. An import of
// such an fd then maps the same bytes the exporter sees (zero-copy).
//
// Contract for the exporter (the graphics backend's exportable buffers):
// - after allocating and mapping exportable memory, take an fd of it and register
//   cuda_fd_identity_of_fd(fd) with the mapped address and the memory's byte size;
// - unregister the identity before unmapping or freeing the memory. Imports of it
//   then stop being usable (copies from or to them fail) instead of touching freed
//   memory; destroying them still works.
// Registering the same identity again with the same address and size counts up;
// each registration needs its own unregistration. The registry is consulted only by
// the host-memory device; with the CUDA driver it is kept but never read.

#include "core/types.h"

struct CudaFdIdentity {
    u64 device;  // st_dev of the memory's file
    u64 inode;   // st_ino of the memory's file
};

inline CudaFdIdentity cuda_fd_identity(u64 st_dev, u64 st_ino) { return CudaFdIdentity{st_dev, st_ino}; }

// The identity of the file behind an fd (fstat). False when fd is not an open descriptor.
bool cuda_fd_identity_of_fd(int fd, CudaFdIdentity* out);

// Registers host_ptr .. host_ptr + size as the memory behind the identity. False (with
// one log line) for a null pointer, size 0, or an identity already registered with a
// different address or size.
bool cuda_host_registry_register(CudaFdIdentity identity, void* host_ptr, u64 size);
// Drops one registration of the identity; the last one revokes the imports made from
// it. False (with one log line) when the identity is not registered.
bool cuda_host_registry_unregister(CudaFdIdentity identity);
