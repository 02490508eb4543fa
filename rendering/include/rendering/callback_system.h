#pragma once
// The renderer's callback system: the only way components (window, read-back,
// interop, scene playback) add work around the renderer's life and its frames.
//
// Eight injection points, each with a list of plain function callbacks. A
// callback receives the renderer, the point's event record (or null) and the
// user data it was registered with, and returns whether the point may go on:
// the first false stops the point and becomes its result. Components register
// first, the owner sorts once (highest priority first, registration order among
// equals), and callbacks added after the sort run after every earlier entry of
// their point.
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_types.h"

class Renderer;

// The injection points, numbered as every component addresses them.
enum class EInjectionPoint : u8 {
    Init = 0,        // last step of the renderer's init; InitEvent
    Release = 1,     // first step of the renderer's release; no event
    Resize = 2,      // last step of a resize; ResizeEvent
    SceneSet = 3,    // last step of setting a scene; no event
    SceneUnset = 4,  // first step of unsetting a scene; no event
    Update = 5,      // the renderer's update; UpdateEvent
    PreRender = 6,   // pre-render phase of a frame; RenderEvent (camera index -1)
    PostRender = 7,  // post-render phase of a frame; RenderEvent (the rendered camera)
    Count = 8,
};

constexpr u32 kInjectionPointCount = u32(EInjectionPoint::Count);

// Event records, owned by the raiser and valid only during the call.
struct InitEvent {
    u32 format = 0;  // colour format of the renderer's colour target (ETextureFormat number)
    u32 width = 0;
    u32 height = 0;
    const char* resourcesPath = nullptr;
};

struct ResizeEvent {
    u32 width = 0;
    u32 height = 0;
};

struct UpdateEvent {
    f32 deltaSeconds = 0.0f;
};

struct RenderEvent {
    CommandBuffer* commandBuffer = nullptr;  // open for recording
    RenderTexture* target = nullptr;         // null when raised by the renderer
    i32 cameraIndex = -1;                    // -1: the main camera
};

using RendererCallbackFunction = bool (*)(Renderer* renderer, void* event, void* userData);

// One registered callback.
struct RendererCallback {
    RendererCallbackFunction function = nullptr;
    void* userData = nullptr;
    u8 priority = 255;  // only an order: 255 runs first, 0 last
};

class CallbackSystem {
public:
    // Eight empty lists on the allocator.
    explicit CallbackSystem(Allocator* allocator);
    ~CallbackSystem();
    CallbackSystem(const CallbackSystem&) = delete;
    CallbackSystem& operator=(const CallbackSystem&) = delete;

    // Appends a callback to the list of a point (no de-duplication). Returns 0
    // when registered; 1 when refused with one line: a point of 8 or more
    // ("Callback system: injection point not available."), a null function, or a
    // list that cannot grow.
    u32 add(u8 point, RendererCallbackFunction function, u8 priority, void* userData);

    // Removes every entry of a point with this function and user data; returns
    // how many. The others keep their order.
    u32 remove(u8 point, RendererCallbackFunction function, void* userData);
    // Removes every entry registered with this user data, at every point (a
    // component going away); returns how many.
    u32 remove_user_data(void* userData);

    // Orders every point's list by descending priority, equal priorities in
    // registration order. Returns the number of points.
    u32 sort();

    // Calls the point's callbacks in list order while the result is true; the
    // result starts true (a point without callbacks yields true). A callback may
    // add or remove entries while the point runs: the list is read afresh at
    // every step. A point of 8 or more is reported and yields false.
    bool invoke(u8 point, Renderer* renderer, void* event) const;

    // Entries of a point (0 for a point out of range).
    u32 count(u8 point) const;
    // The entry at index i of a point; null out of range.
    const RendererCallback* entry(u8 point, u32 i) const;

private:
    bool point_valid(u8 point) const;

    Allocator* mAllocator;
    Vector<Vector<RendererCallback>> mLists;
};
