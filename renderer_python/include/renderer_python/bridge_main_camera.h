#pragma once
// The camera index of the main camera, the one the renderer takes from the scene's
// first camera. Every other index names a scene camera.
#include "core/types.h"

constexpr u32 kMainCameraIndex = 0xFFFFFFFFu;
