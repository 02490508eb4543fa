#pragma once
// What renderer components read from the renderer whose callbacks they are:
// its current runtime scene (null while no scene is set) and its rendering
// scene. The renderer defines both.
class Renderer;
class RenderingScene;
class SceneInstance;

SceneInstance* renderer_scene_instance(Renderer* renderer);
RenderingScene* renderer_rendering_scene(Renderer* renderer);
