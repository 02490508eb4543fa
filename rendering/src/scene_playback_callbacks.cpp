// The scene playback component's callbacks: they find the renderer's scenes
// through the renderer (rendering/renderer_scenes.h).
#include "rendering/callback_system.h"
#include "rendering/renderer_scenes.h"
#include "rendering/rendering_scene.h"
#include "rendering/scene_playback.h"

namespace {

bool playback_update(Renderer* renderer, void* event, void* userData) {
    auto* state = static_cast<ScenePlaybackComponent*>(userData);
    RenderingScene* renderingScene = renderer_rendering_scene(renderer);
    if (!state || !renderingScene) return true;
    const f32 delta = event ? static_cast<const UpdateEvent*>(event)->deltaSeconds : 0.0f;
    state->update(renderer_scene_instance(renderer), *renderingScene, delta);
    return true;
}

bool playback_pre_render(Renderer* renderer, void* event, void* userData) {
    auto* state = static_cast<const ScenePlaybackComponent*>(userData);
    RenderingScene* renderingScene = renderer_rendering_scene(renderer);
    if (!state || !renderingScene || !event) return true;
    state->pre_render(*renderingScene, static_cast<const RenderEvent*>(event)->commandBuffer);
    return true;
}

}  // namespace

u32 ScenePlaybackComponent::register_callbacks(CallbackSystem& callbacks, ScenePlaybackComponent* state, u8 priority) {
    u32 refused = callbacks.add(u8(EInjectionPoint::Update), playback_update, priority, state);
    refused |= callbacks.add(u8(EInjectionPoint::PreRender), playback_pre_render, priority, state);
    return refused;
}
