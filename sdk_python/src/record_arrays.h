#pragma once
// Index checks and resizing of the record arrays that Python reaches (a scene's
// six arrays and a track's keyframes).
#include <cstring>
#include <new>

#include <nanobind/nanobind.h>

#include "core/types.h"
#include "core/vector.h"

namespace sdk
{
// IndexError "Index out of range" for an index at or beyond the size.
inline void check_index(u32 index, u32 size)
{
    if (index >= size)
        throw nanobind::index_error("Index out of range");
}

// The array's resize; when the allocator cannot give the grown block the array is
// left as it was and Python gets MemoryError.
template <typename T> void checked_resize(Vector<T>& v, u32 size)
{
    if (!v.resize(size))
        throw std::bad_alloc();
}

// Moves the array's block to `to` and makes `to` its allocator; elements move
// bytewise, as every relocation of a Vector does. The old block is returned
// through `oldBlocks`, which frees what the array's allocator gave out (the
// allocator itself may be gone). Should `to` have no room, the elements are
// dropped: the array ends empty on `to` either way, never still bound to the
// old allocator.
template <typename T> void move_vector_storage(Vector<T>& v, Allocator& to, Allocator& oldBlocks)
{
    if (v.mAllocator == &to)
        return;
    T* block = nullptr;
    if (v.mCapacity > 0)
    {
        block = static_cast<T*>(to.allocate(u64(v.mCapacity) * sizeof(T), Vector<T>::kBlockAlignment));
        if (block && v.mSize)
            std::memcpy(static_cast<void*>(block), static_cast<const void*>(v.mData), u64(v.mSize) * sizeof(T));
        oldBlocks.deallocate(v.mData);
    }
    v.mAllocator = &to;
    v.mData = block;
    if (!block)
    {
        v.mSize = 0;
        v.mCapacity = 0;
    }
}
} // namespace sdk
