/*
 * Marks a LinearAllocator's offset when built and rewinds to it when destroyed, locking the
 * allocator while the outermost scope lives. A scope that finds the allocator already locked
 * leaves lock and offset alone at exit; with a null allocator the scope does nothing.
 */
#include "core/scratch_scope.h"

#include "core/memory_globals.h"

ScratchScope::ScratchScope() : ScratchScope(memory_globals::thread_linear_allocator()) {}

ScratchScope::ScratchScope(LinearAllocator* allocator) : mAllocator(allocator) {
    if (!mAllocator) return;
    mMark = mAllocator->offset();
    if (!mAllocator->locked()) {
        mAllocator->set_locked(true);
        mLockedHere = true;
    }
}

ScratchScope::~ScratchScope() {
    if (!mAllocator) return;
    if (mAllocator->locked()) {
        if (mLockedHere) {
            mAllocator->set_locked(false);
            mAllocator->reset(mMark);
        }
    } else {
        mAllocator->reset(mMark);
    }
}
