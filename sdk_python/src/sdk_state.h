#pragma once
// Module state of kiv_py_sdk beyond the core's memory globals and string cache:
// whether startup() has run, on which thread, and the list of live Python objects
// whose records own memory (scenes and animation tracks).
//
// Records that own memory take it from the default allocator, which shutdown()
// destroys. A record still alive then is a leak by the SDK's rules, and
// shutdown() reports it as such; but Python decides when the object is
// collected, so once the memory globals have ended (with their own leak line)
// shutdown() moves every live one over to a process-lifetime heap allocator that
// is not tracked, and returns its old blocks: the object keeps its contents and
// stays usable, and freeing it later goes to an allocator that still exists.

#include "core/memory_globals.h"

class Allocator;

namespace sdk
{
// Start-up and shut-down bookkeeping, called by startup() and shutdown().
void mark_started();
void mark_stopped();
bool is_started();

// Raise RuntimeError unless startup() has run and shutdown() has not. 'what' names
// the call in the message ("SceneAsset()", "import_scene_file").
void require_started(const char* what);

// As require_started, and also that the calling thread is the one that called
// startup(): file import and export and the string cache use its scratch memory.
void require_started_on_sdk_thread(const char* what);

// The default allocator of the memory globals; require_started first.
Allocator& default_allocator();

// Process-lifetime allocator, untracked, that records surviving shutdown() move to.
Allocator& detached_allocator();

// A live Python object whose record owns memory.
struct OwnedRecord
{
    OwnedRecord* prev = nullptr;
    OwnedRecord* next = nullptr;

    // Move the record's storage to 'to' and make it the record's allocator; the
    // old blocks are returned through 'oldBlocks'.
    virtual void move_storage_to(Allocator& to, Allocator& oldBlocks) = 0;

protected:
    OwnedRecord();
    OwnedRecord(const OwnedRecord&);
    OwnedRecord& operator=(const OwnedRecord&) { return *this; }
    virtual ~OwnedRecord();
};

// Called by shutdown() after the memory globals ended: every live owned record
// moves its storage to detached_allocator(). `ended` is the default allocator
// the records used, already destroyed; its blocks are freed by layout (a
// tracking allocator's blocks, see core/allocator.h).
void detach_owned_records(SystemAllocatorType ended);
} // namespace sdk
