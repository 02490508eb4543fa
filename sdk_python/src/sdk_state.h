#pragma once
// Module state of kiv_py_sdk beyond the core's memory globals and string cache:
// whether startup() has run, on which thread, and the list of live Python objects
// whose records own memory (scenes and animation tracks).
//
// Records that own memory take it from the default allocator, which shutdown()
// destroys. So that such an object can outlive shutdown() (Python decides when it
// is collected), shutdown() first moves every live one over to a process-lifetime
// heap allocator that is not tracked: the leak check then sees only real leaks,
// and freeing the record later goes to an allocator that still exists.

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

    // Move the record's storage to 'to' and make it the record's allocator.
    virtual void move_storage_to(Allocator& to) = 0;

protected:
    OwnedRecord();
    OwnedRecord(const OwnedRecord&);
    OwnedRecord& operator=(const OwnedRecord&) { return *this; }
    virtual ~OwnedRecord();
};

// Called by shutdown() before the leak check: every live owned record moves its
// storage to detached_allocator().
void detach_owned_records();
} // namespace sdk
