#pragma once
// ScenePlaybackComponent: plays the runtime scene's transform animations.
//
// At every update, while playing, the clock advances by the update's delta
// and the runtime instances take the sampled transforms; then the rendering
// scene takes the instances' transforms (with uploadEntities) and refreshes
// its lights, cameras and materials. Before each frame the entity records
// (with uploadEntities) and the materials are uploaded. The state is three
// words held by the rendering server; it lives as long as the server and is
// not reset when another scene is loaded.
//
// The registered callbacks reach the renderer's current runtime scene and
// rendering scene through renderer_scene_instance / renderer_rendering_scene
// (rendering/renderer_scenes.h), which the renderer defines.
#include "core/types.h"
#include "graphics/graphics_types.h"

class CallbackSystem;
class RenderingScene;
class SceneInstance;

struct ScenePlaybackComponent {
    u32 playing = 0;         // the clock advances and animations are sampled only when set
    f32 time = 0.0f;         // playback clock in seconds
    u32 uploadEntities = 1;  // the rendering scene rewrites and uploads its entity records

    // The Update callback's work: advance and sample (when playing), then
    // RenderingScene::update when the scene has an instance. Nothing without
    // a scene.
    void update(SceneInstance* scene, RenderingScene& renderingScene, f32 deltaSeconds);
    // The PreRender callback's work: the entity upload (with uploadEntities),
    // then the lights' and materials' upload.
    void pre_render(RenderingScene& renderingScene, CommandBuffer* cmd) const;

    // Adds the Update and PreRender callbacks at this priority (the rendering
    // server passes 255) with the state as user data. 0 when both are
    // registered.
    static u32 register_callbacks(CallbackSystem& callbacks, ScenePlaybackComponent* state, u8 priority);
};

static_assert(sizeof(ScenePlaybackComponent) == 12, "three 32-bit words");
