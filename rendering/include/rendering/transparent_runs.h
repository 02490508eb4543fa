#pragma once
// TransparentRuns: the transparent instances of a scene as the forward pass
// orders them for its blended draw, back to front for each camera.
//
// A run is the transparent GpuInstances of one entity; the order program
// (shaders/batch/transparent_order.comp) sorts the runs by the squared
// distance of their centres from the camera, farthest first (ties in run
// order), and writes their instances in that order. Words (u32), as the
// buffer "Transparent Instances" holds them:
//   per run, kRunWords words: entity, first entry of its instances in the
//   list, their count, 0, the centre of their vertices' bounds in the
//   entity's own space (three floats), 0;
//   then the list: the GpuInstance index of every transparent instance, run
//   after run, each run in instance order.
#include "assetdb/mesh_asset.h"
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

struct GpuInstance;
struct GpuEntity;

struct TransparentRuns {
    static constexpr u32 kRunWords = 8;

    explicit TransparentRuns(Allocator* allocator) : words(allocator) {}

    Vector<u32> words;
    u32 runCount = 0;
    u32 instanceCount = 0;  // entries of the list
};

// Fills `out` from the scene's records: `vertices` and `meshletIndices` are
// the "Vertices" and "Meshlets" contents (indices global). Indices outside the
// vertices are left out of a run's bounds; a run without any keeps the
// entity's origin as its centre. False (out empty) when memory runs out.
bool build_transparent_runs(const GpuInstance* instances, u32 instanceCount, const GpuEntity* entities, u32 entityCount,
                            const RenderVertex* vertices, u32 vertexCount, const u32* meshletIndices,
                            u32 meshletIndexCount, TransparentRuns& out);
