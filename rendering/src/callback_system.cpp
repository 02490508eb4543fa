// The renderer's callback lists: registration, removal, ordering and invocation.
#include "rendering/callback_system.h"

#include "core/log.h"

namespace {

// Shared by add, remove and invoke for a point outside the lists.
constexpr const char* kPointNotAvailable = "Callback system: injection point not available.";

}  // namespace

// If the resize fails, the lists stay shorter than kInjectionPointCount and point_valid rejects
// the missing points.
CallbackSystem::CallbackSystem(Allocator* allocator) : mAllocator(allocator), mLists(allocator) {
    if (!mLists.resize(kInjectionPointCount)) report_assertion("Callback system: could not create the callback lists.");
}

CallbackSystem::~CallbackSystem() {
    for (Vector<RendererCallback>& list : mLists) list.release();
    mLists.release();
}

// Both bounds are checked so that a point is refused when construction could not create its list.
bool CallbackSystem::point_valid(u8 point) const { return point < kInjectionPointCount && point < mLists.size(); }

// Returns 0 on success and 1 on any refusal, so a caller cannot tell the causes apart without the
// log. The same function and userData may be registered twice, which gives two entries.
u32 CallbackSystem::add(u8 point, RendererCallbackFunction function, u8 priority, void* userData) {
    if (point >= kInjectionPointCount) {
        report_assertion(kPointNotAvailable);
        return 1;
    }
    if (!function) {
        report_assertion("Callback system: a callback without a function is not registered.");
        return 1;
    }
    if (!point_valid(point)) {
        report_assertion(kPointNotAvailable);
        return 1;
    }
    RendererCallback callback;  // zero-filled, priority 255, then the caller's values
    callback.function = function;
    callback.userData = userData;
    callback.priority = priority;
    if (!mLists[point].push_back(callback)) {
        report_assertion("Callback system: out of memory, the callback is not registered.");
        return 1;
    }
    return 0;
}

// Removes every entry matching both the function and userData. The index advances only when
// nothing is erased, because an erase shifts later entries down. Returns the number removed, 0 for
// an invalid point.
u32 CallbackSystem::remove(u8 point, RendererCallbackFunction function, void* userData) {
    if (!point_valid(point)) {
        report_assertion(kPointNotAvailable);
        return 0;
    }
    Vector<RendererCallback>& list = mLists[point];
    u32 removed = 0;
    for (u32 i = 0; i < list.size();) {
        if (list.mData[i].function == function && list.mData[i].userData == userData) {
            list.erase(i);
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

// Matches userData alone, whatever the function, across every point's list.
u32 CallbackSystem::remove_user_data(void* userData) {
    u32 removed = 0;
    for (u32 p = 0; p < mLists.size(); ++p) {
        Vector<RendererCallback>& list = mLists.mData[p];
        for (u32 i = 0; i < list.size();) {
            if (list.mData[i].userData == userData) {
                list.erase(i);
                ++removed;
            } else {
                ++i;
            }
        }
    }
    return removed;
}

// Orders each list by descending priority. For example, priorities 1, 5, 5 become 5, 5, 1, with
// the two 5s in their old order. Always returns kInjectionPointCount.
u32 CallbackSystem::sort() {
    // Straight insertion: the lists are short, and an entry only passes
    // entries of strictly lower priority, so equals keep their order.
    for (Vector<RendererCallback>& list : mLists) {
        for (u32 i = 1; i < list.size(); ++i) {
            const RendererCallback moving = list.mData[i];
            u32 j = i;
            while (j > 0 && list.mData[j - 1].priority < moving.priority) {
                list.mData[j] = list.mData[j - 1];
                --j;
            }
            list.mData[j] = moving;
        }
    }
    return kInjectionPointCount;
}

// Stops at the first callback that returns false and returns false. An empty list gives true.
bool CallbackSystem::invoke(u8 point, Renderer* renderer, void* event) const {
    if (!point_valid(point)) {
        report_assertion(kPointNotAvailable);
        return false;
    }
    const Vector<RendererCallback>& list = mLists.mData[point];
    bool result = true;
    // By index, reading the entry afresh each time: a callback that registers
    // another one may move the list's storage.
    for (u32 i = 0; result && i < list.size(); ++i) {
        const RendererCallback callback = list.mData[i];
        result = callback.function(renderer, event, callback.userData);
    }
    return result;
}

u32 CallbackSystem::count(u8 point) const { return point_valid(point) ? mLists.mData[point].size() : 0; }

// The pointer stays valid only until the list is next added to, removed from or sorted.
const RendererCallback* CallbackSystem::entry(u8 point, u32 i) const {
    if (!point_valid(point) || i >= mLists.mData[point].size()) return nullptr;
    return &mLists.mData[point].mData[i];
}
