#pragma once
// Raw binary layout of plain values and vectors of plain values: a value is its
// sizeof(T) bytes as they lie in memory (little-endian, no padding added, no
// tag); a Vector<T> is a u32 element count followed by the elements. No header,
// version or alignment: fields follow each other in the order they are written.
//
// BinarySerializer reads and writes that layout in a caller-provided Blob with
// a bounds check before every access; the caller holds the offset, which each
// access advances. The Blob is neither owned nor grown: size it exactly with
// serialized_size. A failed check is reported as an assertion line and the
// access is refused (nothing is copied or resized, the offset stays where the
// failed check was made) and returns false. Reads check the bytes that remain before sizing anything,
// so a truncated or corrupt image can never demand a large allocation.
//
// Next to it, the unchecked appenders write_value / write_values over a growable
// byte Vector, and the cursor readers read_value / read_values, bounded by an
// end pointer.

#include <cstring>
#include <type_traits>

#include "core/file_utils.h"
#include "core/log.h"
#include "core/types.h"
#include "core/vector.h"

class BinarySerializer
{
public:
    BinarySerializer() = default;
    explicit BinarySerializer(const Blob& buffer) : mBuff(buffer) {}

    template <typename T>
    bool write(u32& offset, const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "only plain values are serialised");
        if (!check(offset, sizeof(T), kMessageValue))
            return false;
        std::memcpy(mBuff.data + offset, &value, sizeof(T));
        offset += u32(sizeof(T));
        return true;
    }

    template <typename T>
    bool read(u32& offset, T& value) const
    {
        static_assert(std::is_trivially_copyable_v<T>, "only plain values are serialised");
        if (!check(offset, sizeof(T), kMessageValue))
            return false;
        std::memcpy(&value, mBuff.data + offset, sizeof(T));
        offset += u32(sizeof(T));
        return true;
    }

    // The count is written first; the body check follows (also for an empty
    // vector, so an empty vector ending exactly at the buffer's end reports it).
    template <typename T>
    bool write_vector(u32& offset, const Vector<T>& v)
    {
        static_assert(std::is_trivially_copyable_v<T>, "only plain values are serialised");
        if (!check(offset, 4, kMessageCount))
            return false;
        const u32 count = v.mSize;
        if (!write(offset, count))
            return false;
        const u64 bytes = u64(count) * sizeof(T);
        if (!check(offset, bytes, kMessageBody))
            return false;
        if (count > 0)
        {
            std::memcpy(mBuff.data + offset, v.mData, size_t(bytes));
            offset += u32(bytes);
        }
        return true;
    }

    // Mirrors write_vector. The count read from the data is checked against the
    // bytes that remain before v is resized; on a failed check v is unchanged.
    template <typename T>
    bool read_vector(u32& offset, Vector<T>& v) const
    {
        static_assert(std::is_trivially_copyable_v<T>, "only plain values are serialised");
        if (!check(offset, 4, kMessageCount))
            return false;
        u32 count = 0;
        if (!read(offset, count))
            return false;
        const u64 bytes = u64(count) * sizeof(T);
        if (!check(offset, bytes, kMessageBody))
            return false;
        if (!v.resize(count))
            return false;
        if (count > 0)
        {
            std::memcpy(static_cast<void*>(v.mData), mBuff.data + offset, size_t(bytes));
            offset += u32(bytes);
        }
        return true;
    }

    Blob mBuff;

private:
    static constexpr const char* kMessageValue = "offset < mBuff.size && sizeof(T) <= (mBuff.size - offset)";
    static constexpr const char* kMessageCount = "offset < mBuff.size && sizeof(uint32_t) <= (mBuff.size - offset)";
    static constexpr const char* kMessageBody = "offset < mBuff.size && (sizeof(T) * vecSize) <= (mBuff.size - offset)";

    // Out of bounds when offset is at or past the end, or fewer than needed bytes remain.
    bool check(u32 offset, u64 needed, const char* message) const
    {
        if (KIV_UNLIKELY(!mBuff.data || offset >= mBuff.size || u64(mBuff.size - offset) < needed))
        {
            report_assertion_failed(message);
            return false;
        }
        return true;
    }
};

// Bytes that write / write_vector use; size the Blob with their sum.
template <typename T>
inline u32 serialized_size(const T&)
{
    return u32(sizeof(T));
}

template <typename T>
inline u32 serialized_size(const Vector<T>& v)
{
    return 4 + v.mSize * u32(sizeof(T));
}

// ---- unchecked appenders over a growable byte vector ------------------------------

// False when buffer cannot grow.
template <typename T>
inline bool write_value(Vector<u8>& buffer, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain values are serialised");
    return buffer.append(reinterpret_cast<const u8*>(&value), u32(sizeof(T)));
}

template <typename T>
inline bool write_values(Vector<u8>& buffer, const Vector<T>& v)
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain values are serialised");
    if (!write_value(buffer, v.mSize))
        return false;
    const u64 bytes = u64(v.mSize) * sizeof(T);
    if (bytes == 0)
        return true;
    if (bytes > 0xFFFFFFFFull)
        return false;
    return buffer.append(reinterpret_cast<const u8*>(v.mData), u32(bytes));
}

// ---- cursor readers over [cursor, end) ---------------------------------------------
// False, with cursor and the destination unchanged, when the bytes are not all there.

template <typename T>
inline bool read_value(const u8*& cursor, const u8* end, T& value)
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain values are serialised");
    if (!cursor || end < cursor || u64(end - cursor) < sizeof(T))
        return false;
    std::memcpy(&value, cursor, sizeof(T));
    cursor += sizeof(T);
    return true;
}

// For values the caller has already bounded.
template <typename T>
inline void read_value(const u8*& cursor, T& value)
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain values are serialised");
    std::memcpy(&value, cursor, sizeof(T));
    cursor += sizeof(T);
}

// The count is checked against the bytes that remain before v is resized.
template <typename T>
inline bool read_values(const u8*& cursor, const u8* end, Vector<T>& v)
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain values are serialised");
    const u8* p = cursor;
    u32 count = 0;
    if (!read_value(p, end, count))
        return false;
    const u64 bytes = u64(count) * sizeof(T);
    if (u64(end - p) < bytes || !v.resize(count))
        return false;
    if (bytes > 0)
        std::memcpy(static_cast<void*>(v.mData), p, size_t(bytes));
    cursor = p + bytes;
    return true;
}
