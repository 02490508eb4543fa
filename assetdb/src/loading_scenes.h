#pragma once
// The scene files whose load is under way on the loading thread, outermost
// first. A SubScene that names one of them (the same file under any path, or
// the same asset) would make the scene hold a reference to itself: resolution
// leaves it out instead.
#include "core/types.h"

// Puts a scene on the chain for the scope (its file identity is taken now).
class LoadingSceneScope {
public:
    explicit LoadingSceneScope(const char* uri);
    ~LoadingSceneScope();
    LoadingSceneScope(const LoadingSceneScope&) = delete;
    LoadingSceneScope& operator=(const LoadingSceneScope&) = delete;
};

// The uri of the loading scene that `path` (a scene file to acquire as a
// SubScene) names, or null when it names none of them.
const char* loading_scene_named_by(const char* path);
