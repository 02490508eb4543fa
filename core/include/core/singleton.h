#pragma once
// Singleton<T>: one explicit process-wide object per type, created with an
// allocator at start-up and destroyed at shut-down. Its pointer is a static of
// the template, kept inside the shared object that instantiates it (each Python
// module has its own).
//
// Misuse is reported and execution goes on: "Singleton already initialized."
// from a second create (the old object is abandoned and replaced), "Singleton
// not initialized." from get or destroy without an object.
#include <type_traits>
#include <utility>

#include "core/allocator.h"
#include "core/log.h"
#include "core/types.h"

template <class T>
class KIV_HIDDEN Singleton {
public:
    // Allocates the object from `allocator` (alignment 8) and constructs it with
    // (allocator, args...) when T takes an allocator first, else with (args...).
    // False when the allocator cannot give the block.
    template <class... Args>
    static bool create(Allocator* allocator, Args&&... args) {
        if (sInstance) report_assertion("Singleton already initialized.");
        if (!allocator) return false;
        constexpr u32 alignment = alignof(T) > 8 ? u32(alignof(T)) : 8u;
        void* block = allocator->allocate(sizeof(T), alignment);
        if (!block) return false;
        if constexpr (std::is_constructible_v<T, Allocator*, Args...>)
            sInstance = new (block) T(allocator, std::forward<Args>(args)...);
        else
            sInstance = new (block) T(std::forward<Args>(args)...);
        sAllocator = allocator;
        return true;
    }

    static T* get() {
        if (KIV_UNLIKELY(!sInstance)) report_assertion("Singleton not initialized.");
        return sInstance;
    }

    // True while an object exists; no message.
    static bool exists() { return sInstance != nullptr; }

    // Destroys the object and returns its block to the allocator it came from.
    static void destroy() {
        if (!sInstance) {
            report_assertion("Singleton not initialized.");
            return;
        }
        T* object = sInstance;
        Allocator* allocator = sAllocator;
        sInstance = nullptr;
        sAllocator = nullptr;
        object->~T();
        allocator->deallocate(object);
    }

    // Address of the pointer itself, to show that modules keep separate ones.
    static T* const* instance_slot() { return &sInstance; }

private:
    static inline T* sInstance = nullptr;
    static inline Allocator* sAllocator = nullptr;
};
