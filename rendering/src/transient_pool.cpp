// The transient pool: temporary GPU resources shared by equal requests.
#include "rendering/transient_pool.h"

#include "core/bit_utils.h"
#include "core/log.h"
#include "graphics/graphics_api.h"

namespace {

constexpr const char* kTag = "TransientPool";

}  // namespace

// The key hashes every byte of the request, so two requests share an entry only when all their
// bytes are equal, barring hash collisions.
u64 transient_request_key(const TransientBufferRequest& request) {
    return murmur_hash64a(&request, int(sizeof(request)), TransientPool::kKeySeed);
}

u64 transient_request_key(const TransientRenderTextureRequest& request) {
    return murmur_hash64a(&request, int(sizeof(request)), TransientPool::kKeySeed);
}

TransientPool::TransientPool(Allocator* allocator) : mAllocator(allocator), mEntries(allocator, 0, 0) {}

TransientPool::~TransientPool() {
    if (mLiveResources > 0)
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "TransientPool: Destroyed with %u resources alive; release_all comes first.",
                      mLiveResources);
}

// The width and height are the base for render textures: each one takes this size divided by its
// divisor, rounded up.
void TransientPool::init(Device* device, u32 width, u32 height) {
    mDevice = device;
    mWidth = width;
    mHeight = height;
}

TransientHandle TransientPool::get_buffer(u32 size, u32 stride, u32 flags, u32 type) {
    const TransientBufferRequest request{size, stride, type, flags};
    return acquire(transient_request_key(request), ETransientKind::Buffer, &request);
}

TransientHandle TransientPool::get_render_texture(u16 dimension, u8 sampleCount, u8 storage, u32 format,
                                                  u32 divisor) {
    // A divisor of 0 is treated as 1 (full size), so create_resource never divides by zero.
    const TransientRenderTextureRequest request{format, dimension, storage, sampleCount, divisor == 0 ? 1u : divisor};
    return acquire(transient_request_key(request), ETransientKind::RenderTexture, &request);
}

// Each key names one entry holding up to kSlotCount resources of one kind, and bit i of usedMask
// marks slot i as handed out. The lowest free slot is taken: its earlier resource is reused if it
// has one, otherwise one is created. Every failure returns an empty handle.
TransientHandle TransientPool::acquire(u64 key, ETransientKind kind, const void* request) {
    const u32 at = mEntries.insert_key(key);
    if (at == mEntries.kNotFound) {
        KIV_LOG_ERROR(kTag, "TransientPool: Out of memory for the pool's table.");
        return TransientHandle{};
    }
    TransientPoolEntry& entry = mEntries.entry(at).value;
    // A new entry takes the kind of its first request.
    if (entry.kind == u16(ETransientKind::Untyped)) {
        entry.kind = u16(kind);
    } else if (entry.kind != u16(kind)) {
        // Two requests of different kinds under one key: the entry's resources
        // are of the other kind and cannot be handed out for this request.
        report_assertion("TransientPool: Hash collision.");
        return TransientHandle{};
    }
    if (entry.usedMask == TransientPoolEntry::kFullMask) {
        KIV_LOG_ERROR(kTag, "Pool is out of render texture of a given type.");
        return TransientHandle{};
    }
    // Example: usedMask 0b0111 leaves bit 3 as the lowest clear bit, so slot 3 is taken.
    const u32 slot = count_trailing_zeros(~u32(entry.usedMask));
    if (!entry.resources[slot]) {
        void* resource = create_resource(kind, request);
        if (!resource) return TransientHandle{};  // reported by the graphics layer; the slot stays free
        entry.resources[slot] = resource;  // nothing inserts into the table meanwhile
        ++mLiveResources;
    }
    entry.usedMask = u16(entry.usedMask | (1u << slot));
    ++mUsedSlots;
    TransientHandle handle;
    handle.key = key;
    handle.resource = entry.resources[slot];
    handle.slot = u8(slot);
    return handle;
}

void* TransientPool::create_resource(ETransientKind kind, const void* request) {
    if (!mDevice) {
        report_assertion("TransientPool: Resources requested before the pool has a device.");
        return nullptr;
    }
    if (kind == ETransientKind::Buffer) {
        const auto* r = static_cast<const TransientBufferRequest*>(request);
        return gfx::create_graphics_buffer(mDevice, r->size, r->stride, EGraphicsBufferType(r->type), r->flags,
                                           "Temp Buffer");
    }
    const auto* r = static_cast<const TransientRenderTextureRequest*>(request);
    // Example: width 1921 with divisor 2 gives (1921 + 1) / 2 = 961. The u64 keeps the addition
    // from overflowing.
    const u32 width = u32((u64(mWidth) + r->divisor - 1) / r->divisor);
    const u32 height = u32((u64(mHeight) + r->divisor - 1) / r->divisor);
    const float4 clear{0.0f, 0.0f, 0.0f, 1.0f};
    return gfx::create_render_texture(mDevice, ETextureDimension(r->dimension), width, height, 1, 1,
                                      ESampleCount(r->samples), r->storage, ETextureFormat(r->format), &clear,
                                      "Temp RT");
}

// The caller's handle is emptied before any check. An empty handle is ignored. The resource stays
// in its slot to be reused by a later acquire.
void TransientPool::release(TransientHandle& handle) {
    const TransientHandle given = handle;
    handle = TransientHandle{};
    if (given.key == TransientHandle::kEmptyKey && given.resource == nullptr) return;

    TransientPoolEntry* entry = mEntries.get(given.key);
    if (!entry) {
        report_assertion("TransientPool: Released a handle that the pool did not hand out.");
        return;
    }
    if (given.slot >= TransientPoolEntry::kSlotCount) {
        report_assertion("TransientPool: Released a handle with an invalid slot.");
        return;
    }
    const u16 bit = u16(1u << given.slot);
    if (!(entry->usedMask & bit) || entry->resources[given.slot] != given.resource) {
        // Released twice, or kept across a resize: the slot is not this handle's
        // any more and may belong to another user.
        report_assertion("TransientPool: Released a handle whose slot is not in use.");
        return;
    }
    entry->usedMask = u16(entry->usedMask & ~bit);
    --mUsedSlots;
}

// Destroys every resource and frees every slot, but keeps the keys and their kinds. Later requests
// recreate resources in the same entries.
void TransientPool::destroy_resources() {
    if (mUsedSlots > 0)
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "TransientPool: %u handles are still out while the pool drops its resources.",
                      mUsedSlots);
    for (auto& e : mEntries) {
        TransientPoolEntry& entry = e.value;
        entry.usedMask = 0;
        for (void*& resource : entry.resources) {
            if (!resource) continue;
            if (entry.kind == u16(ETransientKind::RenderTexture))
                gfx::destroy_render_texture(static_cast<RenderTexture*>(resource));
            else if (entry.kind == u16(ETransientKind::Buffer))
                gfx::destroy_graphics_buffer(static_cast<GraphicsBuffer*>(resource));
            resource = nullptr;
            --mLiveResources;
        }
    }
    mUsedSlots = 0;
}

// Render-texture sizes depend on the width and height, so every resource, buffers included, is
// dropped and recreated on demand.
void TransientPool::resize(u32 width, u32 height) {
    destroy_resources();
    mWidth = width;
    mHeight = height;
}

// Also forgets the keys, so a key can later take a different kind.
void TransientPool::release_all() {
    destroy_resources();
    mEntries.clear();
}
