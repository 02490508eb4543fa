// The interop transform component's callbacks: the device and the rendering
// scene come from the renderer's rendering scene (rendering/renderer_scenes.h).
#include "rendering/callback_system.h"
#include "rendering/interop_transform.h"
#include "rendering/renderer_scenes.h"
#include "rendering/rendering_scene.h"

namespace {

// Init callback: userData is the component given at registration, and a null component is skipped.
// When the renderer has no rendering scene, the component is initialised with a null device. It
// returns true in every case, as the other two callbacks do.
bool interop_init(Renderer* renderer, void*, void* userData) {
    auto* component = static_cast<InteropTransformComponent*>(userData);
    if (!component) return true;
    RenderingScene* scene = renderer_rendering_scene(renderer);
    component->init(scene ? scene->mDevice : nullptr);
    return true;
}

bool interop_release(Renderer*, void*, void* userData) {
    if (auto* component = static_cast<InteropTransformComponent*>(userData)) component->release();
    return true;
}

// Runs only when the component, the renderer's scene and the event are all present. The event is
// read as a RenderEvent for its command buffer.
bool interop_pre_render(Renderer* renderer, void* event, void* userData) {
    auto* component = static_cast<InteropTransformComponent*>(userData);
    RenderingScene* scene = renderer_rendering_scene(renderer);
    if (!component || !scene || !event) return true;
    component->pre_render(*scene, static_cast<const RenderEvent*>(event)->commandBuffer);
    return true;
}

}  // namespace

// Registers all three callbacks at one priority, each with the component as its userData. The
// result is the OR of the three add results, so it is nonzero when any add returned nonzero.
u32 InteropTransformComponent::register_callbacks(CallbackSystem& callbacks, InteropTransformComponent* component,
                                                  u8 priority) {
    u32 refused = callbacks.add(u8(EInjectionPoint::Init), interop_init, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::Release), interop_release, priority, component);
    refused |= callbacks.add(u8(EInjectionPoint::PreRender), interop_pre_render, priority, component);
    return refused;
}
