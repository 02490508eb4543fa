#include "cuda_test_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

ExportedBuffer::ExportedBuffer(EBacking backing, size_t size) : mSize(size) {
    if (backing == EBacking::Memfd) {
        mFd = memfd_create("kiv-exported-buffer", MFD_CLOEXEC);
    } else {
        char path[] = "/tmp/kiv-exported-buffer-XXXXXX";
        mFd = mkostemp(path, O_CLOEXEC);
        if (mFd >= 0) unlink(path);
    }
    if (mFd < 0 || ftruncate(mFd, off_t(size)) != 0) return;
    void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
    if (host == MAP_FAILED) return;
    mHost = static_cast<u8*>(host);
    cuda_fd_identity_of_fd(mFd, &mIdentity);
}

ExportedBuffer::~ExportedBuffer() {
    while (mRegistrations > 0) unregister_from_cuda();
    if (mHost) munmap(mHost, mSize);
    if (mFd >= 0) close(mFd);
}

int ExportedBuffer::export_fd() const { return fcntl(mFd, F_DUPFD_CLOEXEC, 0); }

bool ExportedBuffer::register_with_cuda() {
    if (!cuda_host_registry_register(mIdentity, mHost, mSize)) return false;
    ++mRegistrations;
    return true;
}

bool ExportedBuffer::unregister_from_cuda() {
    if (mRegistrations == 0) return false;
    --mRegistrations;
    return cuda_host_registry_unregister(mIdentity);
}
