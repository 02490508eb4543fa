// Exits with 0 when this program sees the library's camera as the library made it.
#include "camera.h"

#include <cstddef>
#include <cstdio>

int main() {
    ScratchCamera camera{};
    scratch_make_camera(&camera);
    const unsigned long checksum = scratch_checksum("kiv");
    std::printf("near %g far %g, near plane at byte %zu here and %zu in the library, checksum %08lx\n",
                camera.nearPlane, camera.farPlane, offsetof(ScratchCamera, nearPlane),
                scratch_near_plane_offset(), checksum);
    const bool same = camera.nearPlane == 0.25f && camera.farPlane == 500.0f &&
                      offsetof(ScratchCamera, nearPlane) == scratch_near_plane_offset() &&
                      checksum == 0xB69AF934ul;
    return same ? 0 : 1;
}
