#include "sdk_state.h"

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/allocator.h"
#include "core/memory_globals.h"

namespace sdk
{
namespace
{
bool gStarted = false;
std::thread::id gSdkThread;
OwnedRecord* gOwnedRecords = nullptr;

[[noreturn]] void raise_not_started(const char* what)
{
    throw std::runtime_error(std::string("Kiv Python SDK: ") + what +
                             " needs the SDK to be started: call kiv_py_sdk.startup() first.");
}
} // namespace

void mark_started()
{
    gStarted = true;
    gSdkThread = std::this_thread::get_id();
}

void mark_stopped() { gStarted = false; }

bool is_started() { return gStarted; }

void require_started(const char* what)
{
    if (!gStarted || memory_globals::default_allocator() == nullptr)
        raise_not_started(what);
}

void require_started_on_sdk_thread(const char* what)
{
    require_started(what);
    if (std::this_thread::get_id() != gSdkThread || memory_globals::thread_linear_allocator() == nullptr)
        throw std::runtime_error(std::string("Kiv Python SDK: ") + what +
                                 " must be called from the thread that called kiv_py_sdk.startup().");
}

Allocator& default_allocator() { return *memory_globals::default_allocator(); }

Allocator& detached_allocator()
{
    // Never destroyed: records may be freed during interpreter finalisation.
    alignas(SystemAllocator) static unsigned char storage[sizeof(SystemAllocator)];
    static SystemAllocator* allocator = new (storage) SystemAllocator();
    return *allocator;
}

OwnedRecord::OwnedRecord()
{
    next = gOwnedRecords;
    if (next)
        next->prev = this;
    gOwnedRecords = this;
}

OwnedRecord::OwnedRecord(const OwnedRecord&) : OwnedRecord() {}

OwnedRecord::~OwnedRecord()
{
    if (prev)
        prev->next = next;
    else
        gOwnedRecords = next;
    if (next)
        next->prev = prev;
}

void detach_owned_records(SystemAllocatorType ended)
{
    // A tracked block (of either tracking allocator) is a system block behind
    // a second header that says where the system block starts, so any tracking
    // allocator frees it; a plain system block frees through any system
    // allocator. Neither needs the allocator object that handed it out.
    static TrackAllocator trackedBlocks;
    static SystemAllocator systemBlocks;
    Allocator& oldBlocks = ended == SystemAllocatorType::System ? static_cast<Allocator&>(systemBlocks)
                                                                : static_cast<Allocator&>(trackedBlocks);
    Allocator& to = detached_allocator();
    for (OwnedRecord* r = gOwnedRecords; r; r = r->next)
        r->move_storage_to(to, oldBlocks);
}
} // namespace sdk
