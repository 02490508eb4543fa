/*
 * Fills the camera's two planes and reports the library's near plane offset.
 */
#include "camera.h"

void scratch_make_camera(ScratchCamera* camera) {
    camera->nearPlane = 0.25f;
    camera->farPlane = 500.0f;
}

std::size_t scratch_near_plane_offset() { return offsetof(ScratchCamera, nearPlane); }
