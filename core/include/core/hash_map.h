#pragma once
// HashMap: open hashing with the chains kept inside one flat table.
//
// The table is one block of the map's allocator: a u32 link per slot, then the
// {key, value} entries. Slots [0, mBuckets) are home slots; a key's chain starts
// at its home slot (hash modulo mBuckets) and continues in the spill area
// behind them ([mBuckets, mSlotCount), 0.37 x buckets + 1 slots) or in slots
// recycled through the free list. A home slot only ever holds a key of its own
// bucket, so chains never merge. The table grows to max(19, 2 x buckets + 1)
// buckets when no spill slot and no recycled slot is left.
//
// Links: 0xFFFFFFFE empty, 0x7FFFFFFF last of its chain, 0..0x7FFFFFFE next
// slot of the chain, bit 31 set: on the free list. Read as i32, exactly the
// used slots are non-negative.
//
// Keys and values are relocated bytewise. Allocator-aware keys and values
// (String, Vector, ...) are built on the map's allocator.
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/allocator.h"
#include "core/log.h"
#include "core/string.h"
#include "core/types.h"
#include "core/vector.h"

// MurmurHash64A as published (m = 0xC6A4A7935BD1E995, r = 47), little-endian
// 8-byte blocks and the 1..7 tail bytes.
inline u64 murmur_hash64a(const void* data, int length, u64 seed) {
    const u64 m = 0xC6A4A7935BD1E995ull;
    const int r = 47;
    u64 h = seed ^ (u64(length) * m);
    const u8* p = static_cast<const u8*>(data);
    const u8* end = p + (length / 8) * 8;
    for (; p != end; p += 8) {
        u64 k;
        std::memcpy(&k, p, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    switch (length & 7) {
    case 7: h ^= u64(p[6]) << 48; [[fallthrough]];
    case 6: h ^= u64(p[5]) << 40; [[fallthrough]];
    case 5: h ^= u64(p[4]) << 32; [[fallthrough]];
    case 4: h ^= u64(p[3]) << 24; [[fallthrough]];
    case 3: h ^= u64(p[2]) << 16; [[fallthrough]];
    case 2: h ^= u64(p[1]) << 8; [[fallthrough]];
    case 1: h ^= u64(p[0]); h *= m; break;
    default: break;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

// murmur_hash64a over the 8 little-endian bytes of a u64 with seed 0.
constexpr u64 murmur_hash64a_u64(u64 key) {
    const u64 m = 0xC6A4A7935BD1E995ull;
    u64 h = 8ull * m;
    u64 k = key * m;
    k ^= k >> 47;
    k *= m;
    h ^= k;
    h *= m;
    h ^= h >> 47;
    h *= m;
    h ^= h >> 47;
    return h;
}

// The 32-bit key mix: h = key x 0x5BD1E995; h ^= h >> 24; h x= 0x5BD1E995.
constexpr u32 hash_map_mix_u32(u32 key) {
    u32 h = key * 0x5BD1E995u;
    h ^= h >> 24;
    h *= 0x5BD1E995u;
    return h;
}

// Key hashers: hash(key) gives a 32-bit value whose remainder by the bucket
// count is the key's bucket; equal(stored, probe) compares keys. A map with
// composite keys passes its own hasher type with the same two members (it may
// carry state).
template <class K, class Enable = void>
struct HashMapHasher;

// Integers of up to 32 bits use the 32-bit mix.
template <class K>
struct HashMapHasher<K, std::enable_if_t<std::is_integral_v<K> && (sizeof(K) <= 4)>> {
    u32 hash(K key) const { return hash_map_mix_u32(u32(key)); }
    bool equal(K a, K b) const { return a == b; }
};

// 64-bit integers: the high 32 bits of MurmurHash64A of the key's bytes.
template <class K>
struct HashMapHasher<K, std::enable_if_t<std::is_integral_v<K> && (sizeof(K) == 8)>> {
    u32 hash(K key) const { return u32(murmur_hash64a_u64(u64(key)) >> 32); }
    bool equal(K a, K b) const { return a == b; }
};

// Enumerations hash as their underlying integer.
template <class K>
struct HashMapHasher<K, std::enable_if_t<std::is_enum_v<K>>> {
    using U = std::underlying_type_t<K>;
    u32 hash(K key) const { return HashMapHasher<U>().hash(U(key)); }
    bool equal(K a, K b) const { return a == b; }
};

// Pointers: the 32-bit mix of their low 32 bits.
template <class K>
struct HashMapHasher<K, std::enable_if_t<std::is_pointer_v<K>>> {
    u32 hash(K key) const { return hash_map_mix_u32(u32(reinterpret_cast<uintptr_t>(key))); }
    bool equal(K a, K b) const { return a == b; }
};

// Strings: the high 32 bits of MurmurHash64A (seed 0) of the characters
// without the terminator; compared as texts. C strings may be used as probes.
template <>
struct HashMapHasher<String> {
    u32 hash(const String& key) const { return u32(murmur_hash64a(key.c_str(), int(key.length()), 0) >> 32); }
    u32 hash(const char* key) const {
        if (!key) key = "";
        return u32(murmur_hash64a(key, int(std::strlen(key)), 0) >> 32);
    }
    bool equal(const String& a, const String& b) const { return a == b; }
    bool equal(const String& a, const char* b) const { return a.equals(b); }
};

template <class K, class V, class H = HashMapHasher<K>>
class HashMap {
public:
    struct Entry {
        K key;
        V value;
    };

    static constexpr u32 kNotFound = 0x7FFFFFFFu;     // find() of an absent key
    static constexpr u32 kLinkEmpty = 0xFFFFFFFEu;
    static constexpr u32 kLinkLast = 0x7FFFFFFFu;
    static constexpr u32 kFreeListEnd = 0xFFFFFFFFu;
    static constexpr u32 kFreeBit = 0x80000000u;
    static constexpr u32 kMinBuckets = 19;
    static constexpr u32 kEntryAlignment = alignof(Entry) > 8 ? u32(alignof(Entry)) : 8u;

    // With buckets + spill > 0 the table is allocated at once (all links
    // empty); otherwise the first insertion creates one of 19 + 8 slots.
    explicit HashMap(Allocator* allocator, u32 buckets = 0, u32 spill = 0, const H& hasher = H())
        : mAllocator(allocator), mHasher(hasher) {
        if (u64(buckets) + spill > 0 && allocate_storage(buckets + spill)) {
            mBuckets = buckets;
            mSpillUnused = spill;
        }
    }
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;
    HashMap(HashMap&& o) noexcept : mAllocator(o.mAllocator), mHasher(o.mHasher) { take_fields(o); }
    // The other map's allocator comes along with its table.
    HashMap& operator=(HashMap&& o) noexcept {
        if (this != &o) {
            free_storage();
            mAllocator = o.mAllocator;
            mHasher = o.mHasher;
            take_fields(o);
        }
        return *this;
    }
    ~HashMap() { free_storage(); }

    Allocator* allocator() const { return mAllocator; }
    u32 size() const { return mUsed; }
    bool empty() const { return mUsed == 0; }
    u32 bucket_count() const { return mBuckets; }
    u32 slot_count() const { return mSlotCount; }
    u32 spill_unused() const { return mSpillUnused; }
    u32 free_list() const { return mFreeList; }
    u32 link(u32 slot) const { return mNext[slot]; }
    bool slot_used(u32 slot) const { return slot < mSlotCount && i32(mNext[slot]) >= 0; }
    Entry& entry(u32 slot) { return mEntries[slot]; }
    const Entry& entry(u32 slot) const { return mEntries[slot]; }
    const H& hasher() const { return mHasher; }

    // No spill slot left and nothing on the free list.
    bool is_full() const { return mSpillUnused == 0 && mFreeList == kFreeListEnd; }

    // The slot holding the key, or kNotFound (0x7FFFFFFF).
    template <class Q = K>
    u32 find(const Q& key) const {
        if (mUsed == 0) return kNotFound;
        u32 s = mHasher.hash(key) % mBuckets;
        if (i32(mNext[s]) < 0) return kNotFound;
        for (;;) {
            if (mHasher.equal(mEntries[s].key, key)) return s;
            const u32 n = mNext[s];
            if (n == kLinkLast) return kNotFound;
            s = n;
        }
    }
    template <class Q = K>
    bool contains(const Q& key) const { return find(key) != kNotFound; }
    // The value of the key, or null.
    template <class Q = K>
    V* get(const Q& key) {
        const u32 s = find(key);
        return s == kNotFound ? nullptr : &mEntries[s].value;
    }
    template <class Q = K>
    const V* get(const Q& key) const {
        const u32 s = find(key);
        return s == kNotFound ? nullptr : &mEntries[s].value;
    }

    // Find or insert; a new value is value-initialised (zero for plain types,
    // bound to the map's allocator for allocator-aware ones). Grows first when
    // the table is full and the key is absent.
    template <class Q = K>
    V& operator[](const Q& key) {
        const u32 s = insert_key(key);
        if (KIV_UNLIKELY(s == kNotFound)) return vector_out_of_range_sink<V>();
        return mEntries[s].value;
    }

    // Find or insert, returning the slot. When the table is full it grows
    // before inserting, so a slot outside the table is never handed out.
    // kNotFound only when the allocator cannot give a table.
    template <class Q = K>
    u32 insert_key(const Q& key) {
        if (is_full() || mBuckets == 0) {
            if (mUsed > 0) {
                const u32 found = find(key);
                if (found != kNotFound) return found;
            }
            // A key that lives in this table (a value used as a key) would be
            // freed with the old table: grow with a copy of it.
            if constexpr (!std::is_array_v<Q>) {
                if (KIV_UNLIKELY(in_table(&key))) {
                    const Q copy(key);
                    return insert_key(copy);
                }
            }
            do {
                if (!rehash(grown_bucket_count())) return kNotFound;
            } while (is_full());
        }
        const u32 b = mHasher.hash(key) % mBuckets;
        if (mNext[b] == kLinkEmpty) {
            ++mUsed;
            construct_entry(b, key);
            mNext[b] = kLinkLast;
            return b;
        }
        u32 s = b;
        for (;;) {
            if (mHasher.equal(mEntries[s].key, key)) return s;
            if (mNext[s] == kLinkLast) break;
            s = mNext[s];
        }
        const u32 n = allocate_slot();
        if (n == kNotFound) return kNotFound;
        mNext[s] = n;
        construct_entry(n, key);
        mNext[n] = kLinkLast;
        return n;
    }

    // Removes the key if present.
    template <class Q = K>
    void erase(const Q& key) {
        if (mBuckets == 0 || mUsed == 0) return;
        const u32 b = mHasher.hash(key) % mBuckets;
        if (i32(mNext[b]) < 0) return;
        if (mHasher.equal(mEntries[b].key, key)) {
            destroy_entry(b);
            if (mNext[b] == kLinkLast) {
                mNext[b] = kLinkEmpty;
                --mUsed;
                return;
            }
            // The second entry of the chain moves into the home slot.
            const u32 c = mNext[b];
            mNext[b] = mNext[c];
            std::memcpy(static_cast<void*>(&mEntries[b]), static_cast<const void*>(&mEntries[c]), sizeof(Entry));
            release_slot(c);
            return;
        }
        u32 p = b;
        while (mNext[p] != kLinkLast) {
            const u32 c = mNext[p];
            if (mHasher.equal(mEntries[c].key, key)) {
                mNext[p] = mNext[c];
                destroy_entry(c);
                release_slot(c);
                return;
            }
            p = c;
        }
    }

    // Rebuilds the table with newBuckets home slots and 0.37 x newBuckets + 1
    // spill slots, moving every entry (in slot order) to its new chain. When the
    // keys cluster so that the spill area would not hold every collision, the
    // spill area grows by the number of collisions. False (map unchanged) when the
    // allocator cannot give the new table.
    bool rehash(u32 newBuckets) {
        KIV_ASSERT(newBuckets >= mUsed);
        if (newBuckets == 0) newBuckets = 1;
        drain_free_list();
        u32 spill = spill_for(newBuckets);
        if (mUsed > 0) {
            const u32 needed = spill_needed(newBuckets);
            if (needed == kNotFound) return false;
            // Clustered keys: room for every collision plus the usual headroom.
            if (needed > spill) spill += needed;
        }
        HashMap fresh(mAllocator, 0, 0, mHasher);
        if (u64(newBuckets) + spill > 0x7FFFFFFEull || !fresh.allocate_storage(newBuckets + spill)) return false;
        fresh.mBuckets = newBuckets;
        fresh.mSpillUnused = spill;
        for (u32 s = 0; s < mSlotCount; ++s) {
            if (i32(mNext[s]) < 0) continue;
            fresh.move_in(mEntries[s]);
            mNext[s] = kLinkEmpty;
        }
        mUsed = 0;
        kiv_assert_check(mAllocator == fresh.mAllocator, "&allocator() == &o.allocator()");
        free_storage();
        take_fields(fresh);
        return true;
    }

    // Room for count keys: max(26, count x 1.37) buckets.
    bool reserve(u32 count) {
        const u32 buckets = u32(float(count) * 1.37f);
        return rehash(buckets > 26 ? buckets : 26);
    }

    // Destroys every entry and marks every slot empty; the table stays and its
    // whole spill area is fresh again.
    void clear() {
        for (u32 s = 0; s < mSlotCount; ++s) {
            if (i32(mNext[s]) >= 0) destroy_entry(s);
            mNext[s] = kLinkEmpty;
        }
        mUsed = 0;
        mFreeList = kFreeListEnd;
        mSpillUnused = mSlotCount - mBuckets;
    }

    // Exchanges the contents of two maps. Maps should share their allocator
    // (reported when they do not); the allocators travel with their tables, so
    // each block still goes back to the allocator that gave it.
    void swap(HashMap& o) {
        kiv_assert_check(mAllocator == o.mAllocator, "&allocator() == &o.allocator()");
        std::swap(mAllocator, o.mAllocator);
        std::swap(mHasher, o.mHasher);
        std::swap(mSlotCount, o.mSlotCount);
        std::swap(mNext, o.mNext);
        std::swap(mEntries, o.mEntries);
        std::swap(mUsed, o.mUsed);
        std::swap(mBuckets, o.mBuckets);
        std::swap(mSpillUnused, o.mSpillUnused);
        std::swap(mFreeList, o.mFreeList);
    }

    // Allocates a table of `slots` slots with every link empty (none for 0).
    // A table must not exist yet.
    bool allocate_storage(u32 slots) {
        if (mNext != nullptr) {
            report_assertion("Data must be deallocated/cleared before allocating new data");
            return false;
        }
        if (slots == 0) return true;
        const u64 linkBytes = align_up_u64(u64(slots) * 4u, kEntryAlignment);
        void* block = mAllocator ? mAllocator->allocate(linkBytes + u64(slots) * sizeof(Entry), kEntryAlignment) : nullptr;
        if (!block) return false;
        mNext = static_cast<u32*>(block);
        mEntries = reinterpret_cast<Entry*>(static_cast<u8*>(block) + linkBytes);
        mSlotCount = slots;
        for (u32 s = 0; s < slots; ++s) mNext[s] = kLinkEmpty;
        return true;
    }

    // Takes a slot for a chain: a recycled one first, else the next fresh spill
    // slot. When neither is left the spill area is reported and extended (never
    // a slot outside the table); kNotFound when it cannot be extended.
    u32 allocate_slot() {
        if (mFreeList != kFreeListEnd) {
            const u32 s = mFreeList & ~kFreeBit;
            mFreeList = mNext[s];
            mNext[s] = kLinkEmpty;
            ++mUsed;
            return s;
        }
        if (mSpillUnused == 0) {
            report_assertion_failed("mSpillUnused > 0");
            const u32 extra = (mSlotCount - mBuckets) / 2 + 8;
            if (!extend_spill(extra)) return kNotFound;
        }
        const u32 s = mSlotCount - mSpillUnused;
        --mSpillUnused;
        mNext[s] = kLinkEmpty;
        ++mUsed;
        return s;
    }

    // Returns a slot to the free list (its entry has been destroyed or moved).
    void release_slot(u32 slot) {
        --mUsed;
        mNext[slot] = mFreeList;
        mFreeList = slot | kFreeBit;
    }

    template <bool Const>
    class IteratorT {
    public:
        using MapT = std::conditional_t<Const, const HashMap, HashMap>;
        using EntryT = std::conditional_t<Const, const Entry, Entry>;
        IteratorT(MapT* map, u32 slot) : mMap(map), mSlot(slot) {}
        EntryT& operator*() const { return mMap->mEntries[mSlot]; }
        EntryT* operator->() const { return &mMap->mEntries[mSlot]; }
        IteratorT& operator++() {
            if (mSlot >= mMap->mSlotCount) {
                report_assertion("iterating past end of container");
                return *this;
            }
            mSlot = mMap->next_used(mSlot + 1);
            return *this;
        }
        bool operator==(const IteratorT& o) const { return mMap == o.mMap && mSlot == o.mSlot; }
        bool operator!=(const IteratorT& o) const { return !(*this == o); }
        u32 slot() const { return mSlot; }

    private:
        MapT* mMap;
        u32 mSlot;
    };
    using iterator = IteratorT<false>;
    using const_iterator = IteratorT<true>;

    // Slot order: home slots in bucket order, then the spill area.
    iterator begin() { return iterator(this, next_used(0)); }
    iterator end() { return iterator(this, mSlotCount); }
    const_iterator begin() const { return const_iterator(this, next_used(0)); }
    const_iterator end() const { return const_iterator(this, mSlotCount); }

private:
    static constexpr u64 align_up_u64(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }
    static u32 spill_for(u32 buckets) { return u32(float(buckets) * 0.37f + 1.0f); }
    u32 grown_bucket_count() const {
        const u64 grown = 2ull * mBuckets + 1;
        if (grown > 0x40000000ull) return 0x40000000u;
        return grown < kMinBuckets ? kMinBuckets : u32(grown);
    }

    bool in_table(const void* p) const {
        const auto a = reinterpret_cast<uintptr_t>(p);
        const auto start = reinterpret_cast<uintptr_t>(mEntries);
        return mEntries && a >= start && a < start + uintptr_t(mSlotCount) * sizeof(Entry);
    }

    u32 next_used(u32 slot) const {
        while (slot < mSlotCount && i32(mNext[slot]) < 0) ++slot;
        return slot;
    }

    template <class Q>
    void construct_entry(u32 slot, const Q& key) {
        Entry* e = &mEntries[slot];
        if constexpr (kAllocatorAware<K>) {
            new (&e->key) K(mAllocator);
            e->key = key;
        } else {
            new (&e->key) K(key);
        }
        construct_element(&e->value, mAllocator);
    }
    void destroy_entry(u32 slot) {
        mEntries[slot].key.~K();
        mEntries[slot].value.~V();
    }

    // Marks every recycled slot empty: the spill slots on the free list are not
    // handed out again until the table is rebuilt or cleared.
    void drain_free_list() {
        u32 f = mFreeList;
        while (f != kFreeListEnd) {
            const u32 s = f & ~kFreeBit;
            f = mNext[s];
            mNext[s] = kLinkEmpty;
        }
        mFreeList = kFreeListEnd;
    }

    // How many keys would not find their home slot empty with newBuckets
    // buckets; kNotFound when the scratch bit set cannot be allocated.
    u32 spill_needed(u32 newBuckets) const {
        const u32 words = (newBuckets + 63) / 64;
        u64* taken = static_cast<u64*>(mAllocator->allocate(u64(words) * 8u, 8));
        if (!taken) return kNotFound;
        std::memset(taken, 0, u64(words) * 8u);
        u32 needed = 0;
        for (u32 s = 0; s < mSlotCount; ++s) {
            if (i32(mNext[s]) < 0) continue;
            const u32 b = mHasher.hash(mEntries[s].key) % newBuckets;
            const u64 bit = 1ull << (b & 63);
            if (taken[b >> 6] & bit) ++needed;
            taken[b >> 6] |= bit;
        }
        mAllocator->deallocate(taken);
        return needed;
    }

    // Appends an entry (bytewise) at the end of its chain; the caller has made
    // sure the spill area holds every collision.
    void move_in(const Entry& entry) {
        const u32 b = mHasher.hash(entry.key) % mBuckets;
        u32 slot = b;
        if (mNext[b] != kLinkEmpty) {
            u32 s = b;
            while (mNext[s] != kLinkLast) s = mNext[s];
            slot = mSlotCount - mSpillUnused;
            --mSpillUnused;
            mNext[s] = slot;
        }
        std::memcpy(static_cast<void*>(&mEntries[slot]), static_cast<const void*>(&entry), sizeof(Entry));
        mNext[slot] = kLinkLast;
        ++mUsed;
    }

    // Adds `extra` fresh spill slots behind the table; slot numbers stay.
    bool extend_spill(u32 extra) {
        if (u64(mSlotCount) + extra > 0x7FFFFFFEull) return false;
        HashMap grown(mAllocator, 0, 0, mHasher);
        if (!grown.allocate_storage(mSlotCount + extra)) return false;
        if (mSlotCount) {
            std::memcpy(grown.mNext, mNext, u64(mSlotCount) * 4u);
            std::memcpy(static_cast<void*>(grown.mEntries), static_cast<const void*>(mEntries), u64(mSlotCount) * sizeof(Entry));
        }
        grown.mBuckets = mBuckets;
        grown.mUsed = mUsed;
        grown.mFreeList = mFreeList;
        grown.mSpillUnused = mSpillUnused + extra;
        // The entries now belong to `grown`: drop the old block without
        // destroying them.
        if (mAllocator) mAllocator->deallocate(mNext);
        mNext = nullptr;
        mEntries = nullptr;
        mSlotCount = 0;
        mUsed = 0;
        take_fields(grown);
        return true;
    }

    void free_storage() {
        if (!mNext) return;
        clear();
        mAllocator->deallocate(mNext);
        mNext = nullptr;
        mEntries = nullptr;
        mSlotCount = 0;
        mBuckets = 0;
        mSpillUnused = 0;
        mFreeList = kFreeListEnd;
        mUsed = 0;
    }

    void take_fields(HashMap& o) {
        mSlotCount = o.mSlotCount;
        mNext = o.mNext;
        mEntries = o.mEntries;
        mUsed = o.mUsed;
        mBuckets = o.mBuckets;
        mSpillUnused = o.mSpillUnused;
        mFreeList = o.mFreeList;
        o.mSlotCount = 0;
        o.mNext = nullptr;
        o.mEntries = nullptr;
        o.mUsed = 0;
        o.mBuckets = 0;
        o.mSpillUnused = 0;
        o.mFreeList = kFreeListEnd;
    }

    Allocator* mAllocator;
    H mHasher;
    u32 mSlotCount = 0;
    u32* mNext = nullptr;
    Entry* mEntries = nullptr;
    u32 mUsed = 0;
    u32 mBuckets = 0;
    u32 mSpillUnused = 0;
    u32 mFreeList = kFreeListEnd;
};
