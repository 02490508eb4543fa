#pragma once
// The triangles a loaded scene draws, as the baseline rasteriser takes them: the
// meshes' vertices and their non-empty triangle slots, one instance per entity
// with its matrix and albedo, the camera and the first directional light.
#include "core/types.h"
#include "raw_raster.h"

class RenderingScene;

// False when the camera does not exist or the scene holds a dynamic mesh (whose
// geometry lives on the GPU only).
bool raster_scene_from_engine(RenderingScene& scene, u32 cameraIndex, RasterScene& out);
