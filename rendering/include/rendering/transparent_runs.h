#pragma once
// TransparentRuns: the transparent instances of a scene as the forward pass
// orders them for its blended draw, back to front for each camera.
//
// A run is the transparent GpuInstances of one entity. The forward pass draws
// the runs by the squared distance of their centres from the camera, farthest
// first (ties in run order), each run's instances in list order: the key
// program (shaders/batch/transparent_order.comp) gives every entry of the
// list its run's key, and the GPU radix sort orders the entries stably by it.
// The centre of a static
// mesh's run is known when the scene is built; a dynamic mesh's triangles
// are where the caller's vertices put them in the frame, so the centres
// program (shaders/batch/transparent_centres.comp) finds its centre every
// frame. Words (u32), as the buffer "Transparent Instances" holds them:
//   per run, kRunWords words: entity, first entry of its instances in the
//   list, their count, flags (kRunDynamic: the entity is a dynamic mesh),
//   the centre of their vertices' bounds in the entity's own space (three
//   floats; zero for a dynamic mesh), and for a dynamic mesh the run's place
//   among the dynamic runs (else 0);
//   then the list: the GpuInstance index of every transparent instance, run
//   after run, each run in instance order;
//   then the run of each entry of the list;
//   then the dynamic runs: the index of each run of a dynamic mesh.
#include "assetdb/mesh_asset.h"
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

struct GpuInstance;
struct GpuEntity;

struct TransparentRuns {
    static constexpr u32 kRunWords = 8;
    static constexpr u32 kRunDynamic = 1u;

    explicit TransparentRuns(Allocator* allocator) : words(allocator) {}

    Vector<u32> words;
    u32 runCount = 0;
    u32 instanceCount = 0;    // entries of the list
    u32 dynamicRunCount = 0;  // runs of dynamic meshes
};

// Fills `out` from the scene's records: `vertices` and `meshletIndices` are
// the "Vertices" and "Meshlets" contents (indices global). Indices outside the
// vertices are left out of a run's bounds; a run without any keeps the
// entity's origin as its centre, and so does a dynamic mesh's (its vertices
// are the caller's). False (out empty) when memory runs out.
bool build_transparent_runs(const GpuInstance* instances, u32 instanceCount, const GpuEntity* entities, u32 entityCount,
                            const RenderVertex* vertices, u32 vertexCount, const u32* meshletIndices,
                            u32 meshletIndexCount, TransparentRuns& out);
