#pragma once

#include <cstddef>

// A record whose layout depends on a definition: the library and the code that
// links it must be compiled alike.
struct ScratchCamera {
#ifdef KIV_SCRATCH_FAR_FIRST
    float farPlane;
    float nearPlane;
#else
    float nearPlane;
    float farPlane;
#endif
};

// A camera with the near plane at 0.25 and the far plane at 500.
void scratch_make_camera(ScratchCamera* camera);
// Where the library puts the near plane.
std::size_t scratch_near_plane_offset();
// The CRC-32 of a text.
unsigned long scratch_checksum(const char* text);
