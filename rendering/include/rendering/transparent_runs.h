#pragma once
// TransparentRuns: the transparent instances of a scene as the forward pass
// orders them for its blended draw, back to front for each camera.
//
// A run is the transparent GpuInstances of one entity. The forward pass draws
// the runs by the squared distance of their centres from the camera, farthest
// first (ties in run order), each run's instances in list order: the key
// program (shaders/batch/transparent_order.comp) gives each run its key, the
// runs are sorted stably in one work group and the expansion program
// (shaders/batch/transparent_expand.comp) lays their entries out in that
// order; a list of more runs than one work group sorts gives every entry its
// run's key, and the GPU radix sort orders the entries stably by it, which
// is the same order. The centre of a static mesh's run is known when the
// scene is built; a dynamic mesh's triangles are where the caller's vertices
// put them in the frame, so the centres program
// (shaders/batch/transparent_centres.comp) finds its centre every frame.
// Words (u32), as the buffer "Transparent Instances" holds them:
//   per run, kRunWords words: entity, first entry of its instances in the
//   list, their count, flags (kRunDynamic: the entity is a dynamic mesh),
//   the centre of their vertices' bounds in the entity's own space (three
//   floats; zero for a dynamic mesh), and for a dynamic mesh the run's place
//   among the dynamic runs (else 0);
//   then the list: the GpuInstance index of every transparent instance, run
//   after run, each run in instance order;
//   then the run of each entry of the list;
//   then the dynamic runs: the index of each run of a dynamic mesh.
//
// Fragments of opacity 1 hide what lies behind them whatever order their
// mesh's triangles come in: a depth-only draw before the blended one keeps
// their depth. It draws only the entries that can show opacity 1, which the
// scene tells from their material (the albedo factor's alpha x the largest
// alpha of its texture) and their vertex colours, known when the scene is
// built (vertexAlpha: the alpha all of an entry's vertices share, or
// kVaryingAlpha).
#include <cmath>

#include "assetdb/mesh_asset.h"
#include "core/allocator.h"
#include "core/types.h"
#include "core/vector.h"

struct GpuInstance;
struct GpuEntity;
struct GpuMaterial;
class TextureManager;

struct TransparentRuns {
    static constexpr u32 kRunWords = 8;
    static constexpr u32 kRunDynamic = 1u;
    // The vertex alpha of an entry whose vertices differ in alpha: at a
    // multisampled pixel whose centre lies outside a triangle the colour is
    // read past its corners, beyond the largest of them.
    static constexpr f32 kVaryingAlpha = INFINITY;

    explicit TransparentRuns(Allocator* allocator) : words(allocator), vertexAlpha(allocator) {}

    Vector<u32> words;
    Vector<f32> vertexAlpha;  // per entry of the list
    u32 runCount = 0;
    u32 instanceCount = 0;    // entries of the list
    u32 dynamicRunCount = 0;  // runs of dynamic meshes
};

// Fills `out` from the scene's records: `vertices` and `meshletIndices` are
// the "Vertices" and "Meshlets" contents (indices global). Indices outside the
// vertices are left out of a run's bounds; a run without any keeps the
// entity's origin as its centre, and so does a dynamic mesh's (its vertices
// are the caller's). An entry's vertex alpha is that of the vertices its
// meshlet's indices name (a dynamic mesh's: of all its vertices, whose
// triangles are the caller's), 1 when they name none. False (out empty) when
// memory runs out.
bool build_transparent_runs(const GpuInstance* instances, u32 instanceCount, const GpuEntity* entities, u32 entityCount,
                            const RenderVertex* vertices, u32 vertexCount, const u32* meshletIndices,
                            u32 meshletIndexCount, TransparentRuns& out);

// The opacity the transparent draw keeps as hiding what lies behind: alpha
// that rounds to 1 in 8 bits (the depth-only draw's test).
constexpr f32 kTransparentOpaqueAlpha = 1.0f - 0.5f / 255.0f;

// The largest albedo alpha a material gives anywhere (before the vertex
// colour): its factor's alpha x the largest alpha of its albedo texture (1
// without one; at least its sampler's border alpha), as the texture manager
// noted them at the upload.
f32 material_alpha_bound(const GpuMaterial& material, const TextureManager& textures);

// The GpuInstance indices of the entries of the list that may show opacity
// 1: their material's bound (materialBounds, by the instance's material
// index; 1 for an index past them) x their vertex alpha reaches
// kTransparentOpaqueAlpha, less a margin for the rounding of the GPU's
// product. Appended to `out` (emptied first) in list order; false when it
// cannot grow.
bool transparent_depth_entries(const TransparentRuns& runs, const GpuInstance* instances, u32 instanceCount,
                               const f32* materialBounds, u32 materialCount, Vector<u32>& out);
