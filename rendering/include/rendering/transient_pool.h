#pragma once
// TransientPool: temporary GPU buffers and render textures for the length of a
// pass or a frame.
//
// A request is described by value (a buffer's size, stride, type and flags; a
// render texture's format, dimension, sample count, storage flag and size
// divisor) and hashed into a key; equal requests share one entry of up to 16
// resources. A resource is created on the first use of its slot and then lives
// until the pool is resized or released, so a frame in the steady state
// creates nothing. Users release every handle before the frame ends; a handle
// is never kept across frames or across a resize.
#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/types.h"
#include "graphics/graphics_types.h"

// What an acquire returns and a release takes.
struct TransientHandle {
    static constexpr u64 kEmptyKey = 0xFFFFFFFFFFFFFFFFull;
    static constexpr u8 kEmptySlot = 255;

    u64 key = kEmptyKey;
    void* resource = nullptr;  // a GraphicsBuffer or a RenderTexture, by the request
    u8 slot = kEmptySlot;

    bool empty() const { return resource == nullptr; }
    GraphicsBuffer* buffer() const { return static_cast<GraphicsBuffer*>(resource); }
    RenderTexture* render_texture() const { return static_cast<RenderTexture*>(resource); }
};

// Kinds of a pool entry.
enum class ETransientKind : u16 {
    RenderTexture = 0,
    Buffer = 1,
    Untyped = 2,
};

struct TransientPoolEntry {
    static constexpr u32 kSlotCount = 16;
    static constexpr u16 kFullMask = 0xFFFF;

    u16 kind = u16(ETransientKind::Untyped);
    u16 usedMask = 0;  // bit i set while slot i is handed out
    void* resources[kSlotCount] = {};
};

// The request records, hashed as they lie (no padding).
struct TransientBufferRequest {
    u32 size;
    u32 stride;
    u32 type;   // EGraphicsBufferType
    u32 flags;  // EGraphicsBufferFlags bits
};
static_assert(sizeof(TransientBufferRequest) == 16);

struct TransientRenderTextureRequest {
    u32 format;     // ETextureFormat
    u16 dimension;  // ETextureDimension
    u8 storage;     // 1: shaders write it as a storage image
    u8 samples;     // ESampleCount code
    u32 divisor;    // at least 1: the texture is ceil(pool size / divisor)
};
static_assert(sizeof(TransientRenderTextureRequest) == 12);

// The key of a request: MurmurHash64A of its bytes with seed 666.
u64 transient_request_key(const TransientBufferRequest& request);
u64 transient_request_key(const TransientRenderTextureRequest& request);

class TransientPool {
public:
    static constexpr u64 kKeySeed = 666;

    explicit TransientPool(Allocator* allocator);
    // Frees the table only: GPU resources must have gone with release_all.
    ~TransientPool();
    TransientPool(const TransientPool&) = delete;
    TransientPool& operator=(const TransientPool&) = delete;

    // Stores the device and the output size; creates nothing.
    void init(Device* device, u32 width, u32 height);

    // Acquires a buffer ("Temp Buffer"). Its size does not depend on the pool size.
    TransientHandle get_buffer(u32 size, u32 stride, u32 flags, u32 type);
    // Acquires a render texture ("Temp RT", 2D of ceil(width / divisor) x
    // ceil(height / divisor), one mip, depth 1, clear value (0, 0, 0, 1)). A
    // divisor of 0 is taken as 1.
    TransientHandle get_render_texture(u16 dimension, u8 sampleCount, u8 storage, u32 format, u32 divisor);

    // Gives the handle's slot back and empties the handle; the resource stays
    // in the pool. The empty handle changes nothing.
    void release(TransientHandle& handle);

    // Destroys every pooled resource (keys stay, so the next acquire recreates
    // at the new size), then stores the new size.
    void resize(u32 width, u32 height);
    // Destroys every pooled resource and empties the table.
    void release_all();

    u32 width() const { return mWidth; }
    u32 height() const { return mHeight; }
    Device* device() const { return mDevice; }
    // Resources alive in the pool, and slots handed out and not yet released.
    u32 live_resources() const { return mLiveResources; }
    u32 used_slots() const { return mUsedSlots; }
    // Entries in the table (each distinct request seen since the last release_all).
    u32 entry_count() const { return mEntries.size(); }
    // The entry of a key, or null.
    const TransientPoolEntry* find_entry(u64 key) const { return mEntries.get(key); }

private:
    TransientHandle acquire(u64 key, ETransientKind kind, const void* request);
    void* create_resource(ETransientKind kind, const void* request);
    void destroy_resources();

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    u32 mWidth = 0;
    u32 mHeight = 0;
    HashMap<u64, TransientPoolEntry> mEntries;
    u32 mLiveResources = 0;
    u32 mUsedSlots = 0;
};
