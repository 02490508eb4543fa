#pragma once
// Holds the process to the address space it has plus a margin (RLIMIT_AS), as
// a limit on a shared machine does, until it goes or is lifted: what is made
// meanwhile runs out where its memory is mapped, the driver's device memory
// among it. The address sanitizer cannot run under such a limit (its shadow
// is address space): the tests that need one skip there.
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "address_sanitizer.h"
#include "core/types.h"

class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(u64 marginBytes) {
        if (getrlimit(RLIMIT_AS, &mSaved) != 0) return;
        u64 pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%" SCNu64, &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        rlimit limit = mSaved;
        limit.rlim_cur = pages * u64(sysconf(_SC_PAGESIZE)) + marginBytes;
        mSet = pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit() { lift(); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    // Whether the limit holds.
    bool set() const { return mSet; }
    // Gives the process back the limit it had.
    void lift() {
        if (mSet) setrlimit(RLIMIT_AS, &mSaved);
        mSet = false;
    }

private:
    rlimit mSaved{};
    bool mSet = false;
};
