/*
 * Gives a file descriptor an identity from its device and inode, and forwards registrations of
 * exported host memory under that identity to the host-memory device.
 */
#include "renderer_python/cuda_host_registry.h"

#include <sys/stat.h>

#include "host_device.h"

bool cuda_fd_identity_of_fd(int fd, CudaFdIdentity* out) {
    struct stat st;
    // A negative fd, a null out or a failing fstat returns false and leaves *out unchanged.
    if (fd < 0 || !out || fstat(fd, &st) != 0) return false;
    *out = cuda_fd_identity(u64(st.st_dev), u64(st.st_ino));
    return true;
}

bool cuda_host_registry_register(CudaFdIdentity identity, void* host_ptr, u64 size) {
    return host_device::registry_register(identity, host_ptr, size);
}

bool cuda_host_registry_unregister(CudaFdIdentity identity) { return host_device::registry_unregister(identity); }
