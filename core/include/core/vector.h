#pragma once
// Vector: the engine's growable array over an explicit Allocator.
//
// Layout {allocator, size, capacity, data}. Elements are relocated bytewise
// (memcpy/memmove), so every stored type must be trivially relocatable; no copy
// or move constructor runs when the block moves. Growth takes the larger of the
// request and twice the capacity plus ten (saturated at 0xFFFFFFFF), so the
// first block holds at least ten elements.
//
// Allocator-aware element types (classes constructible from Allocator*, such as
// String, Vector or records that own vectors) are always built on the
// vector's own allocator, also when copied in from a value that lives elsewhere.
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/allocator.h"
#include "core/log.h"
#include "core/types.h"

template <class T>
inline constexpr bool kAllocatorAware = std::is_class_v<T> && std::is_constructible_v<T, Allocator*>;

// Default-constructs (value-initialises) an element in place; allocator-aware
// types are bound to `allocator`.
template <class T>
inline void construct_element(T* p, Allocator* allocator) {
    if constexpr (kAllocatorAware<T>)
        new (p) T(allocator);
    else
        new (p) T();
}

// Copy-constructs an element in place; allocator-aware types are bound to
// `allocator` and then assigned from the source.
template <class T>
inline void copy_construct_element(T* p, Allocator* allocator, const T& src) {
    if constexpr (kAllocatorAware<T> && std::is_copy_assignable_v<T>) {
        new (p) T(allocator);
        *p = src;
    } else {
        new (p) T(src);
    }
}

template <class T>
inline void move_construct_element(T* p, Allocator* allocator, T&& src) {
    if constexpr (kAllocatorAware<T> && std::is_move_assignable_v<T>) {
        new (p) T(allocator);
        *p = std::move(src);
    } else {
        new (p) T(std::move(src));
    }
}

// Capacity after growing a block of capacity c for a request of n elements:
// max(n, 2c + 10), where 2c + 10 saturates at 0xFFFFFFFF for c >= 0x7FFFFFFB.
constexpr u32 vector_grown_capacity(u32 capacity, u32 request) {
    const u32 doubled = capacity >= 0x7FFFFFFBu ? 0xFFFFFFFFu : 2u * capacity + 10u;
    return request > doubled ? request : doubled;
}

// What an out-of-range access hands back after its assertion line: a zeroed
// per-thread object, so a bad index never reads or writes outside the block.
template <class T>
T& vector_out_of_range_sink() {
    alignas(T) static thread_local unsigned char storage[sizeof(T)];
    std::memset(storage, 0, sizeof(storage));
    return *std::launder(reinterpret_cast<T*>(storage));
}

template <class T>
class Vector {
public:
    using value_type = T;
    static constexpr u32 kBlockAlignment = alignof(T) > 8 ? u32(alignof(T)) : 8u;

    // A vector without an allocator cannot grow (growth is reported and refused).
    Vector() = default;
    explicit Vector(Allocator* allocator, u32 n = 0) : mAllocator(allocator) {
        if (n > 0) resize(n);
    }
    // Same allocator as the other; exactly its size as capacity.
    Vector(const Vector& o) : mAllocator(o.mAllocator) {
        if (o.mSize == 0 || !set_capacity(o.mSize)) return;
        for (u32 i = 0; i < o.mSize; ++i) copy_construct_element(mData + i, mAllocator, o.mData[i]);
        mSize = o.mSize;
    }
    Vector(Vector&& o) noexcept
        : mAllocator(o.mAllocator), mSize(o.mSize), mCapacity(o.mCapacity), mData(o.mData) {
        o.mSize = 0;
        o.mCapacity = 0;
        o.mData = nullptr;
    }
    // Assignment keeps this vector's allocator.
    Vector& operator=(const Vector& o) {
        if (this == &o) return *this;
        clear();
        if (!mAllocator) mAllocator = o.mAllocator;
        if (o.mSize > mCapacity && !set_capacity(o.mSize)) return *this;
        for (u32 i = 0; i < o.mSize; ++i) copy_construct_element(mData + i, mAllocator, o.mData[i]);
        mSize = o.mSize;
        return *this;
    }
    Vector& operator=(Vector&& o) noexcept {
        if (this == &o) return *this;
        if (mAllocator != o.mAllocator && mAllocator != nullptr) return *this = static_cast<const Vector&>(o);
        release();
        mAllocator = o.mAllocator;
        mSize = o.mSize;
        mCapacity = o.mCapacity;
        mData = o.mData;
        o.mSize = 0;
        o.mCapacity = 0;
        o.mData = nullptr;
        return *this;
    }
    ~Vector() { release(); }

    T& operator[](u32 i) {
        if (KIV_UNLIKELY(i >= mSize)) {
            report_assertion_failed("i < mSize");
            return vector_out_of_range_sink<T>();
        }
        return mData[i];
    }
    const T& operator[](u32 i) const { return const_cast<Vector*>(this)->operator[](i); }

    T& last() {
        if (KIV_UNLIKELY(mSize == 0)) {
            report_assertion_failed("mSize > 0");
            return vector_out_of_range_sink<T>();
        }
        return mData[mSize - 1];
    }
    const T& last() const { return const_cast<Vector*>(this)->last(); }

    u32 size() const { return mSize; }
    u32 capacity() const { return mCapacity; }
    bool empty() const { return mSize == 0; }
    T* data() { return mData; }
    const T* data() const { return mData; }
    T* begin() { return mData; }
    T* end() { return mData + mSize; }
    const T* begin() const { return mData; }
    const T* end() const { return mData + mSize; }
    Allocator* allocator() const { return mAllocator; }

    // Sets the size to n: new elements are value-initialised (zero for plain
    // types, bound to this allocator for allocator-aware ones); a smaller n
    // destroys the tail and keeps the block. False when the block cannot grow.
    bool resize(u32 n) {
        if (n > mCapacity && !set_capacity(vector_grown_capacity(mCapacity, n))) return false;
        for (u32 i = mSize; i < n; ++i) construct_element(mData + i, mAllocator);
        destroy_range(n, mSize);
        mSize = n;
        return true;
    }
    // Same, new elements copied from fill (which may be an element of this vector).
    bool resize(u32 n, const T& fill) {
        if (n <= mSize) return resize(n);
        const T* src = &fill;
        if (n > mCapacity) {
            const i64 at = offset_of_alias(src);
            if (!set_capacity(vector_grown_capacity(mCapacity, n))) return false;
            if (at >= 0) src = reinterpret_cast<const T*>(reinterpret_cast<const u8*>(mData) + at);
        }
        for (u32 i = mSize; i < n; ++i) copy_construct_element(mData + i, mAllocator, *src);
        mSize = n;
        return true;
    }
    // Sets the size without touching new elements; for plain byte-like types
    // whose contents the caller writes (large scratch storage).
    bool resize_uninitialized(u32 n) {
        static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
        if (n > mCapacity && !set_capacity(vector_grown_capacity(mCapacity, n))) return false;
        mSize = n;
        return true;
    }
    // Grows by n value-initialised elements; the first new one, or null when the
    // block cannot grow.
    T* append_default(u32 n) {
        const u32 first = mSize;
        if (u64(mSize) + n > 0xFFFFFFFFull || !resize(mSize + n)) return nullptr;
        return mData + first;
    }

    // Appends a copy of value, which may be an element of this vector.
    bool push_back(const T& value) {
        const T* src = &value;
        if (mSize + 1 > mCapacity) {
            const i64 at = offset_of_alias(src);
            if (mSize == 0xFFFFFFFFu || !set_capacity(vector_grown_capacity(mCapacity, mSize + 1))) return false;
            if (at >= 0) src = reinterpret_cast<const T*>(reinterpret_cast<const u8*>(mData) + at);
        }
        copy_construct_element(mData + mSize, mAllocator, *src);
        ++mSize;
        return true;
    }
    bool push_back(T&& value) {
        if (mSize + 1 > mCapacity) {
            if (offset_of_alias(&value) >= 0) return push_back(static_cast<const T&>(value));
            if (mSize == 0xFFFFFFFFu || !set_capacity(vector_grown_capacity(mCapacity, mSize + 1))) return false;
        }
        move_construct_element(mData + mSize, mAllocator, std::move(value));
        ++mSize;
        return true;
    }
    // Constructs an element from args in place; null when the block cannot grow.
    // The arguments must not refer to elements of this vector.
    template <class... Args>
    T* emplace_back(Args&&... args) {
        if (mSize + 1 > mCapacity &&
            (mSize == 0xFFFFFFFFu || !set_capacity(vector_grown_capacity(mCapacity, mSize + 1))))
            return nullptr;
        T* p = new (mData + mSize) T(std::forward<Args>(args)...);
        ++mSize;
        return p;
    }
    // Appends n copies of src[0..n) (which may lie inside this vector).
    bool append(const T* src, u32 n) {
        if (n == 0) return true;
        if (u64(mSize) + n > 0xFFFFFFFFull) return false;
        if (mSize + n > mCapacity) {
            const i64 at = offset_of_alias(src);
            if (!set_capacity(vector_grown_capacity(mCapacity, mSize + n))) return false;
            if (at >= 0) src = reinterpret_cast<const T*>(reinterpret_cast<const u8*>(mData) + at);
        }
        for (u32 i = 0; i < n; ++i) copy_construct_element(mData + mSize + i, mAllocator, src[i]);
        mSize += n;
        return true;
    }

    void pop_back() {
        if (KIV_UNLIKELY(mSize == 0)) {
            report_assertion_failed("mSize > 0");
            return;
        }
        --mSize;
        mData[mSize].~T();
    }
    // Removes element i, keeping the order of the others.
    void erase(u32 i) {
        if (KIV_UNLIKELY(i >= mSize)) {
            report_assertion_failed("i < mSize");
            return;
        }
        mData[i].~T();
        std::memmove(static_cast<void*>(mData + i), static_cast<const void*>(mData + i + 1), sizeof(T) * (mSize - i - 1));
        --mSize;
    }
    // Removes element i by moving the last element into its place.
    void erase_swap(u32 i) {
        if (KIV_UNLIKELY(i >= mSize)) {
            report_assertion_failed("i < mSize");
            return;
        }
        mData[i].~T();
        if (i != mSize - 1) std::memcpy(static_cast<void*>(mData + i), static_cast<const void*>(mData + mSize - 1), sizeof(T));
        --mSize;
    }
    // Destroys every element; the block stays.
    void clear() {
        destroy_range(0, mSize);
        mSize = 0;
    }

    // Capacity rules: reserve grows only when n exceeds the capacity, grow always
    // grows; both use the growth rule.
    bool reserve(u32 n) { return n > mCapacity ? set_capacity(vector_grown_capacity(mCapacity, n)) : true; }
    bool grow(u32 n) { return set_capacity(vector_grown_capacity(mCapacity, n)); }

    // Exact capacity: shrinking below the size destroys the tail; elements move
    // bytewise into the new block (alignment 8), the old block is freed. False
    // (nothing moved) when the allocator cannot give the block.
    bool set_capacity(u32 n) {
        if (n == mCapacity) return true;
        if (n < mSize) {
            destroy_range(n, mSize);
            mSize = n;
        }
        T* block = nullptr;
        if (n > 0) {
            if (KIV_UNLIKELY(mAllocator == nullptr)) {
                report_assertion_failed("mAllocator != nullptr");
                return false;
            }
            block = static_cast<T*>(mAllocator->allocate(u64(n) * sizeof(T), kBlockAlignment));
            if (!block) return false;
            if (mSize) std::memcpy(static_cast<void*>(block), static_cast<const void*>(mData), u64(mSize) * sizeof(T));
        }
        if (mAllocator) mAllocator->deallocate(mData);
        mData = block;
        mCapacity = n;
        return true;
    }
    // Destroys every element and returns the block.
    void release() { set_capacity(0); }

    // Exchanges contents (allocators included, so every block keeps going back
    // to the allocator that gave it).
    void swap(Vector& o) {
        std::swap(mAllocator, o.mAllocator);
        std::swap(mSize, o.mSize);
        std::swap(mCapacity, o.mCapacity);
        std::swap(mData, o.mData);
    }

    // The fields are readable by everyone; change them only through the
    // operations above.
    Allocator* mAllocator = nullptr;
    u32 mSize = 0;
    u32 mCapacity = 0;
    T* mData = nullptr;

private:
    void destroy_range(u32 from, u32 to) {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (u32 i = from; i < to; ++i) mData[i].~T();
        }
    }
    // Byte offset of p inside the live elements, or -1 when it lies elsewhere.
    i64 offset_of_alias(const void* p) const {
        const auto a = reinterpret_cast<uintptr_t>(p);
        const auto b = reinterpret_cast<uintptr_t>(mData);
        if (mData && a >= b && a < b + uintptr_t(mSize) * sizeof(T)) return i64(a - b);
        return -1;
    }
};
