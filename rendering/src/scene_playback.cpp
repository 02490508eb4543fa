// The scene playback component's per-update and per-frame work.
#include "rendering/scene_playback.h"

#include "rendering/rendering_scene.h"
#include "rendering/scene_instance.h"

void ScenePlaybackComponent::update(SceneInstance* scene, RenderingScene& renderingScene, f32 deltaSeconds) {
    if (!scene) return;
    if (playing) {
        time += deltaSeconds;
        scene->sample_animation(time);
    }
    if (scene->instance_count() > 0) renderingScene.update(*scene, uploadEntities != 0);
}

void ScenePlaybackComponent::pre_render(RenderingScene& renderingScene, CommandBuffer* cmd) const {
    if (uploadEntities) renderingScene.upload_entities(cmd);
    renderingScene.upload_materials(cmd);
}
