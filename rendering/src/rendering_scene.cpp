// The rendering scene: CPU records of the runtime scene's geometry, their
// upload, and the per-frame refresh of transforms and materials.
#include "rendering/rendering_scene.h"

#include <cmath>
#include <cstring>

#include "assetdb/asset_db.h"
#include "core/log.h"
#include "graphics/graphics_api.h"
#include "rendering/flat_faces.h"
#include "rendering/geometry_extent.h"
#include "rendering/scene_instance.h"
#include "rendering/shader_programs.h"

namespace {

constexpr const char* kRebuildMessage = "RenderingScene::build: The rendering scene was rebuild with pre-existing data.";
// Far below what a u32 vertex list or the staging arithmetic could hold.
constexpr u64 kMaxVertices = 0x10000000ull;
constexpr u64 kMaxMeshletIndices = 0x20000000ull;

// How far a flat instance's raised axis may move its points, as a fraction of
// its world size: 2^-20.
constexpr int kFlatThicknessExponent = -20;

// The extent of the bounds along each axis.
double extent_of(const MeshBounds& b, u32 axis) { return double(b.hi.e[axis]) - double(b.lo.e[axis]); }

// The axis along which a scale leaves the bounds thinnest (the first of equals).
u32 thinnest_axis(const float3& s, const MeshBounds& bounds) {
    u32 axis = 0;
    double thinnest = INFINITY;
    for (u32 a = 0; a < 3; ++a) {
        // A zero scale makes an axis's extent 0, so scale (1, 0, 1) picks axis 1. An axis the mesh
        // does not span also counts as 0.
        const double extent = extent_of(bounds, a) * std::fabs(double(s.e[a]));
        if (extent < thinnest) {
            thinnest = extent;
            axis = a;
        }
    }
    return axis;
}

}  // namespace

// ---------------------------------------------------------------- records

GpuEntity::GpuEntity() {
    // Members before meshletCount are zeroed, and meshletCount and every member after it are
    // filled with 0xFF bytes, so this relies on the declared order of GpuEntity's fields.
    std::memset(static_cast<void*>(this), 0, offsetof(GpuEntity, meshletCount));
    std::memset(&meshletCount, 0xFF, sizeof(GpuEntity) - offsetof(GpuEntity, meshletCount));
}

// A static entity keeps its mesh id in the bytes starting at vertexCount, while a dynamic one
// keeps counts there, so only one reading is meaningful for a given entity.
AssetId GpuEntity::mesh_id() const {
    AssetId id;
    std::memcpy(&id, &vertexCount, sizeof(id));
    return id;
}

void GpuEntity::set_mesh_id(AssetId mesh) { std::memcpy(&vertexCount, &mesh, sizeof(mesh)); }

void GpuEntity::set_transform(const float3& position, const quaternion& rotation, const float3& s,
                              const MeshBounds& bounds) {
    // The scale goes through entity_scale first, so a zero component is raised where that is done;
    // worldToObject is the inverse of the resulting matrix.
    scale = entity_scale(s, bounds);
    objectToWorld = float4x4_from_trs(position, rotation, scale);
    worldToObject = float4x4_inverse(objectToWorld);
}

u32 zero_axes(const float3& s) { return u32(s.x == 0.0f) + u32(s.y == 0.0f) + u32(s.z == 0.0f); }

// Example: a mesh spanning all three axes with scale (0, 0, 1) keeps one axis and gives true,
// while (0, 1, 1) keeps two and gives false. A mesh spanning fewer than two axes counts as having
// no area only when more than one component is zero.
bool scale_leaves_no_area(const float3& s, const MeshBounds& bounds) {
    const u32 zeros = zero_axes(s);
    if (zeros == 0) return false;
    u32 meshAxes = 0, keptAxes = 0;
    for (u32 a = 0; a < 3; ++a) {
        const bool spans = extent_of(bounds, a) > 0.0;
        meshAxes += spans;
        keptAxes += spans && s.e[a] != 0.0f;
    }
    if (meshAxes < 2) return zeros > 1;
    return keptAxes < 2;
}

float3 entity_scale(const float3& s, const MeshBounds& bounds) {
    // The scale is returned unchanged when no component is zero, or when the zeros leave the mesh
    // no area.
    if (zero_axes(s) == 0 || scale_leaves_no_area(s, bounds)) return s;
    double largest = 0.0, size = 0.0;
    for (u32 a = 0; a < 3; ++a) {
        largest = std::fmax(largest, std::fabs(double(s.e[a])));
        size = std::fmax(size, extent_of(bounds, a) * std::fabs(double(s.e[a])));
    }
    float3 out = s;
    for (u32 a = 0; a < 3; ++a) {
        if (s.e[a] != 0.0f) continue;
        // The points of the mesh lie within reach of the flat plane: raised,
        // they move by at most reach x the component.
        const double reach = mesh_reach(bounds, a);
        // Example: scale (2, 0, 2), bounds 1 along x and z, and reach 4 give largest 2 and size 2,
        // so limit = min(2, 0.5) = 0.5. The y scale becomes 0.5 x 2^-20, which moves points by at
        // most 4 x 0.5 x 2^-20, that is size x 2^-20.
        const double limit = reach > 0.0 && size > 0.0 ? std::fmin(largest, size / reach) : largest;
        out.e[a] = float(std::ldexp(limit, kFlatThicknessExponent));
    }
    return out;
}

bool entity_is_flat(const float3& s, const MeshBounds& bounds, bool meshFlat) {
    if (meshFlat) return true;
    double extent[3], size = 0.0;
    for (u32 a = 0; a < 3; ++a) {
        extent[a] = extent_of(bounds, a) * std::fabs(double(s.e[a]));
        size = std::fmax(size, extent[a]);
    }
    // A zero or NaN size, whose negated test catches both, is never flat.
    if (!(size > 0.0)) return false;
    // Example: with a largest world extent of 1, any axis of 2^-20 (about 9.5e-7) or less makes
    // the entity flat.
    const double thin = std::ldexp(size, kFlatThicknessExponent);
    return extent[0] <= thin || extent[1] <= thin || extent[2] <= thin;
}

// Only the double-sided, clipping and transparent bits carry over; other material bits are
// dropped.
u32 instance_flags_of_material(u32 materialFlags) {
    u32 flags = 0;
    if (materialFlags & GpuMaterial::kDoubleSidedBit) flags |= GpuInstance::kDoubleSided;
    if (materialFlags & GpuMaterial::kClippingBit) flags |= GpuInstance::kClipping;
    if (materialFlags & GpuMaterial::kTransparentBit) flags |= GpuInstance::kTransparent;
    return flags;
}

RenderingScene::DynamicMeshCapacity RenderingScene::dynamic_mesh_capacity(u64 storageBufferRange) {
    // Vertices are counted in whole blocks of kVertexBlock, and triangles in whole meshlets of
    // deformation storage. Each count is clamped to the u32 maximum.
    const u64 blocks = storageBufferRange / (u64(kVertexBlock) * sizeof(RenderVertex));
    const u64 meshlets = storageBufferRange / kDeformationBytesPerInstance;
    const u64 vertices = blocks * kVertexBlock, triangles = meshlets * kMeshletTriangles;
    return DynamicMeshCapacity{u32(vertices < 0xFFFFFFFFull ? vertices : 0xFFFFFFFFull),
                               u32(triangles < 0xFFFFFFFFull ? triangles : 0xFFFFFFFFull)};
}

// ---------------------------------------------------------------- life

RenderingScene::RenderingScene(Allocator* allocator)
    : mAllocator(allocator),
      mLights(allocator),
      mSplatFields(allocator),
      mCameras(allocator),
      mTextures(allocator),
      mAccelerationStructures(allocator),
      mVoxelLightField(allocator),
      mMaterials(allocator),
      mMeshes(allocator),
      mMeshIndex(allocator),
      mDynamicMeshes(allocator),
      mEntityMesh(allocator),
      mEntityIndex(allocator),
      mVertices(allocator),
      mMeshletIndices(allocator),
      mUvLayouts(allocator),
      mInstances(allocator),
      mEntities(allocator),
      mTransparentRuns(allocator),
      mTransparentDepthList(allocator),
      mTransparentDepthNext(allocator),
      mMaterialAlphaBounds(allocator) {}

// release must run first; the destructor only reports leftovers.
RenderingScene::~RenderingScene() {
    if (mVertexBuffer || mUploadBuffer || mAccelerationStructures.blas_count() || mAccelerationStructures.tlas_count())
        report_assertion("RenderingScene: Destroyed before release; its GPU objects are lost.");
}

void RenderingScene::init(Device* device) {
    mDevice = device;
    mLights.init(device);
    mCameras.init(device);
    mSplatFields.set_device(device);
    mTextures.set_device(device);
    mAccelerationStructures.set_device(device);
    mVoxelLightField.set_device(device);

    if (AssetDB* db = AssetDB::instance()) {
        // A repeated init releases the sampler acquired earlier before acquiring it again.
        if (mDefaultSampler != 0) db->release(mDefaultSampler, true);
        mDefaultSampler = db->acquire("default_sampler", EAssetType::Sampler, kNoVariant, AssetBlob{}, 0, true);
    }
    // The default sampler is expected at bindless index 0, and any other index is reported.
    if (mTextures.add_sampler(mDefaultSampler) != 0)
        report_assertion("RenderingScene: A sampler was already present in the bindless list.");
    mMaterials.set_default_sampler(mDefaultSampler);

    release_shaders();
    create_shaders();
}

void RenderingScene::release_shaders() {
    for (ComputeShader*& shader : mShaders) {
        if (shader) gfx::destroy_compute_shader(shader);
        shader = nullptr;
    }
}

void RenderingScene::create_shaders() {
    // mShaders[i] is created from kSlots[i], so this order fixes which entry holds which program.
    static constexpr u32 kSlots[7] = {shader_slot::kDeformationArgumentClear, shader_slot::kDeformationSchedule,
                                      shader_slot::kDeformationTriangles,     shader_slot::kDeformationVertices,
                                      shader_slot::kConnectivityClear,        shader_slot::kConnectivityBuild,
                                      shader_slot::kConnectivityArrange};
    // Without a device, mShaders keeps the nulls that release_shaders left.
    if (!mDevice) return;
    for (u32 i = 0; i < 7; ++i) mShaders[i] = create_compute_program(mDevice, kSlots[i]);
}

void RenderingScene::reload_shaders() {
    release_shaders();
    create_shaders();
}

void RenderingScene::destroy_geometry_buffers() {
    GraphicsBuffer** buffers[] = {&mVertexBuffer,      &mMeshletBuffer,  &mConnectivityBuffer,
                                  &mInstanceBuffer,    &mEntityBuffer,   &mMaterialBuffer,
                                  &mFaceCounterBuffer, &mUvLayoutBuffer, &mConnectivityOverflowBuffer};
    // Every pointer is nulled, so a repeated call destroys nothing twice; the transparent
    // bookkeeping below is reset along with its buffers.
    for (GraphicsBuffer** b : buffers) {
        if (*b) gfx::destroy_graphics_buffer(*b);
        *b = nullptr;
    }
    if (mDrawDataTexture) gfx::destroy_texture(mDrawDataTexture);
    mDrawDataTexture = nullptr;
    mDrawDataRefused = 0;
    if (mTransparentBuffer) gfx::destroy_graphics_buffer(mTransparentBuffer);
    mTransparentBuffer = nullptr;
    if (mTransparentDepthBuffer) gfx::destroy_graphics_buffer(mTransparentDepthBuffer);
    mTransparentDepthBuffer = nullptr;
    mTransparentDepthList.clear();
    mTransparentDoubleSided = 0;
    mTransparentRuns.words.clear();
    mTransparentRuns.vertexAlpha.clear();
    mTransparentRuns.runCount = mTransparentRuns.instanceCount = mTransparentRuns.dynamicRunCount = 0;
}

void RenderingScene::clear() {
    mMeshes.clear();
    mMeshIndex.clear();
    mDynamicMeshes.clear();
    mEntityMesh.clear();
    mMaterials.clear();
    mEntityIndex.clear();
    mHasDynamic = 0;
    mDynamicInstanceEnd = 0;
    // Both flags are set, so the next update_rtas rebuilds the dynamic BLAS and the TLAS.
    mInstancesMoved = 1;
    mDynamicGeometryChanged = 1;
    mTextures.clear();
    mLights.clear();
    mCameras.clear();
    mVertices.clear();
    mMeshletIndices.clear();
    mUvLayouts.clear();
    mInstances.clear();
    mEntities.clear();

    destroy_geometry_buffers();

    mTextures.release();
    mLights.release_buffers();
    mCameras.release_buffers();
    mSplatFields.release();
    mAccelerationStructures.destroy_all();
    mVoxelLightField.release();
    if (mUploadBuffer) gfx::destroy_graphics_buffer(mUploadBuffer);
    mUploadBuffer = nullptr;

    // The default sampler keeps bindless sampler index 0 from one scene to
    // the next.
    if (mDefaultSampler != 0) mTextures.add_sampler(mDefaultSampler);
}

void RenderingScene::release() {
    clear();
    // clear re-added the default sampler, so the texture list is cleared again before the sampler
    // is released in the asset database.
    mTextures.clear();
    if (mDefaultSampler != 0)
        if (AssetDB* db = AssetDB::instance()) db->release(mDefaultSampler, true);
    mDefaultSampler = 0;
    mMaterials.set_default_sampler(0);
    release_shaders();
    mAccelerationStructures.destroy_all();
    // Each part is detached from the device, so init must run before the scene is used again.
    mAccelerationStructures.set_device(nullptr);
    mLights.release();
    mCameras.release();
    mSplatFields.release();
    mSplatFields.set_device(nullptr);
    mVoxelLightField.set_device(nullptr);
    mTextures.release();
    mTextures.set_device(nullptr);
    mDevice = nullptr;
}

// ---------------------------------------------------------------- CPU records

void RenderingScene::set_scene(const SceneInstance& scene) {
    // A call on a non-empty scene is only reported, and the work below still runs.
    if (!mEntities.empty()) report_assertion(kRebuildMessage);

    mLights.set(scene, mTextures);
    mCameras.set_scene(scene, mTextures);
    mSplatFields.set(scene);
    mVoxelLightField.set(scene);

    const u32 count = scene.instance_count();
    // Both tables are sized to the instance count first; add_entity writes only inside them, and
    // mEntityMesh starts as kNone for every instance.
    if (!mEntities.resize(count) || !mEntityMesh.resize(count, kNone)) {
        report_assertion("RenderingScene: Out of memory for the entity records.");
        mEntities.clear();
        mEntityMesh.clear();
        return;
    }
    // With fresh tables, entity i is the scene's instance i.
    for (u32 i = 0; i < count; ++i) add_entity(*scene.instances()[i]);
}

const SceneMesh* RenderingScene::find_mesh(AssetId mesh) const {
    // Only static meshes are indexed by id; dynamic ones are reached through entity_mesh.
    const u32* index = mMeshIndex.get(mesh);
    return index ? &mMeshes[*index] : nullptr;
}

const SceneMesh* RenderingScene::entity_mesh(u32 entity) const {
    if (entity >= mEntityMesh.size()) return nullptr;
    const u32 m = mEntityMesh[entity];
    if (m == kNone) return nullptr;
    // kDynamicBit marks an index into mDynamicMeshes rather than mMeshes.
    if (m & kDynamicBit) return &mDynamicMeshes[m & ~kDynamicBit];
    return &mMeshes[m];
}

bool RenderingScene::grow_vertices(u32 count, u32& firstVertex) {
    // firstVertex is set before the check, so the caller gets the current end even on failure.
    firstVertex = mVertices.size();
    const u64 padded = padded_vertex_count(count);
    // The count is padded to whole blocks, and the test is made in 64 bits before narrowing to
    // u32.
    if (u64(firstVertex) + padded > kMaxVertices || !mVertices.resize(u32(firstVertex + padded))) {
        report_assertion("RenderingScene: The scene's vertices do not fit the vertex buffer.");
        return false;
    }
    return true;
}

void RenderingScene::give_vertices_white(u32 first, u32 count) {
    RenderVertex* vertices = mVertices.data() + first;
    for (u32 i = 0; i < count; ++i) vertices[i].color = 0xFFFFFFFFu;
}

u32 RenderingScene::add_mesh(AssetId id) {
    // Each mesh id is stored once; later entities share its vertices and meshlets.
    if (const u32* found = mMeshIndex.get(id)) return *found;

    const MeshAsset* asset = ready_mesh_asset(id);
    // A missing asset is reported, but the mesh is still recorded without geometry, so the id
    // keeps mapping to that same empty mesh.
    if (!asset) report_assertion("Rendering Scene: Failed to fetch mesh.");

    const u32 index = mMeshes.size();
    if (!mMeshes.emplace_back(mAllocator)) return kNone;
    mMeshIndex[id] = index;
    SceneMesh& mesh = mMeshes[index];
    mesh.mesh = id;
    // Block and meshlet positions are taken before the lists grow, so they mark where this mesh's
    // data begin.
    mesh.firstVertexBlock = mVertices.size() / kVertexBlock;
    mesh.firstMeshlet = mMeshletIndices.size() / kMeshletIndices;
    // A mesh that is not loaded, or has no vertex to address, keeps no
    // geometry: its instances draw nothing.
    if (!asset || asset->vertices.empty()) return index;

    const u32 n = asset->vertices.size();
    u32 first = 0;
    if (!grow_vertices(n, first)) return index;
    // Only the n real vertices are copied; the padding vertices after them stay as resize left
    // them.
    std::memcpy(mVertices.data() + first, asset->vertices.data(), u64(n) * sizeof(RenderVertex));
    // The shaders multiply the albedo by the vertex colour. A mesh without
    // colours of its own (an STL file, a primitive) is drawn as white ones
    // would draw it; one with them keeps every value, black included.
    if (!asset->hasVertexColors) give_vertices_white(first, n);
    mesh.vertexCount = n;
    mesh.vertexBlockCount = u32(padded_vertex_count(n) / kVertexBlock);
    mesh.bounds = mesh_bounds(*asset);
    mesh.flat = mesh_is_flat(*asset, mesh.bounds, &mesh.flatAxis);

    // Sub-meshes in order over the packed stream. A range that runs past the
    // stream is cut at its end; an index that does not address one of the
    // mesh's vertices turns its triangle into a degenerate one, so the GPU
    // never reads another mesh's (or no) vertex.
    const u32* indices = asset->indices.data();
    u64 offset = 0;
    for (u32 j = 0; j < asset->submeshes.size(); ++j) {
        // The assertion only reports; meshlet_count still rounds the triangles up to whole
        // meshlets.
        if (asset->submeshes[j].count % kMeshletTriangles != 0)
            report_assertion("Rendering scene: Meshlet packing expected.");
        const u64 t = submesh_triangles(*asset, j, offset);
        // Whole meshlets; a partial one is padded with empty slots.
        const u64 k = meshlet_count(t);
        const u64 start = mMeshletIndices.size();
        const u64 layoutStart = mUvLayouts.size();
        // New slots are filled with `first`, the mesh's first vertex, so padding and skipped
        // triangles get three equal indices and are degenerate. On failure the index and layout
        // lists are trimmed back and the remaining sub-meshes are skipped.
        if (start + k * kMeshletIndices > kMaxMeshletIndices ||
            !mMeshletIndices.resize(u32(start + k * kMeshletIndices), first) ||
            !mUvLayouts.resize(u32(layoutStart + k * kUvLayoutWords), 0u) ||
            !mesh.meshletSubmesh.resize(u32(mesh.meshletSubmesh.size() + k), j)) {
            report_assertion("RenderingScene: The scene's meshlets do not fit the meshlet buffer.");
            mMeshletIndices.resize(u32(start));
            mUvLayouts.resize(u32(layoutStart));
            break;
        }
        u32* out = mMeshletIndices.data() + start;
        u32* layouts = mUvLayouts.data() + layoutStart;
        const RenderVertex* v = asset->vertices.data();
        for (u64 tri = 0; tri < t; ++tri) {
            const u32* in = indices + offset + tri * 3;
            if (in[0] < n && in[1] < n && in[2] < n) {
                out[tri * 3 + 0] = in[0] + first;
                out[tri * 3 + 1] = in[1] + first;
                out[tri * 3 + 2] = in[2] + first;
                // The decision the tracers take at every hit, taken once for
                // the raster.
                const RenderVertex &a = v[in[0]], &b = v[in[1]], &c = v[in[2]];
                // One mirror bit per triangle, 32 to a word within this sub-mesh's layout words:
                // triangle 37 sets bit 5 of word 1.
                if (uv_layout_mirrored(a.position, b.position, c.position, a.uv, b.uv, c.uv))
                    layouts[tri / 32] |= 1u << (tri % 32);
            }
        }
        // `offset` counts indices, three a triangle, so the next sub-mesh starts right after this
        // one.
        offset += t * 3;
        mesh.meshletCount += u32(k);
    }
    return index;
}

// A dynamic mesh is not shared: each dynamic entity gets its own record.
SceneMesh* RenderingScene::make_dynamic_mesh(const RuntimeInstance& r) {
    const u32 index = mDynamicMeshes.size();
    if (!mDynamicMeshes.emplace_back(mAllocator)) return nullptr;
    SceneMesh& mesh = mDynamicMeshes[index];
    mesh.firstVertexBlock = mVertices.size() / kVertexBlock;
    mesh.firstMeshlet = mMeshletIndices.size() / kMeshletIndices;
    u32 first = 0;
    // Empty counts, or vertices that do not fit, leave a mesh with no geometry.
    if (r.vertexCount == 0 || r.triangleCount == 0 || !grow_vertices(r.vertexCount, first)) return &mesh;
    const u64 k = meshlet_count(r.triangleCount);
    const u64 start = mMeshletIndices.size();
    const u64 layoutStart = mUvLayouts.size();
    if (start + k * kMeshletIndices > kMaxMeshletIndices || !mMeshletIndices.resize(u32(start + k * kMeshletIndices)) ||
        !mUvLayouts.resize(u32(layoutStart + k * kUvLayoutWords), 0u) || !mesh.meshletSubmesh.resize(u32(k))) {
        report_assertion("RenderingScene: The scene's meshlets do not fit the meshlet buffer.");
        mMeshletIndices.resize(u32(start));
        mUvLayouts.resize(u32(layoutStart));
        // The vertex growth is undone too, so a failed mesh leaves the vertex list as it found it.
        mVertices.resize(first);
        return &mesh;
    }
    // The indices stay zero (degenerate triangles) until the caller's arrive;
    // the caller's vertices bring no colour: they are drawn white.
    give_vertices_white(first, r.vertexCount);
    mesh.vertexCount = r.vertexCount;
    mesh.vertexBlockCount = u32(padded_vertex_count(r.vertexCount) / kVertexBlock);
    mesh.meshletCount = u32(k);
    // The returned pointer points into mDynamicMeshes and stays valid only until the next emplace
    // there.
    return &mesh;
}

u32 RenderingScene::add_entity(const RuntimeInstance& r) {
    u32 index;
    // Keyed by the instance's address: the same instance reuses its slot, and a new one gets the
    // next index.
    if (const u32* found = mEntityIndex.get(&r)) {
        index = *found;
    } else {
        index = mEntityIndex.size();
        mEntityIndex[&r] = index;
    }
    // An index past the tables that set_scene sized is only registered.
    if (index >= mEntities.size()) return index;

    const bool dynamic = r.kind == ERuntimeInstanceKind::DynamicMesh;
    const SceneMesh* mesh = nullptr;
    u32 m = kNone;
    if (dynamic) {
        mesh = make_dynamic_mesh(r);
        // The mesh just made is the last one in mDynamicMeshes.
        if (mesh) mEntityMesh[index] = kDynamicBit | (mDynamicMeshes.size() - 1);
    } else {
        m = add_mesh(r.mesh);
        if (m != kNone) {
            mEntityMesh[index] = m;
            mesh = &mMeshes[m];
        }
    }

    GpuEntity& entity = mEntities[index];
    if (dynamic) {
        entity.vertexCount = r.vertexCount;
        entity.triangleCount = r.triangleCount;
        entity.activeTriangleCount = r.triangleCount;
    } else {
        // A static entity writes its mesh id over the bytes from vertexCount.
        entity.set_mesh_id(r.mesh);
    }
    entity.dynamic = dynamic ? 1u : 0u;
    entity.set_transform(r.position, r.rotation, r.scale, r.bounds);
    entity.meshletCount = mesh ? mesh->meshletCount : 0;
    entity.vertexBlockCount = mesh ? mesh->vertexBlockCount : 0;
    // With no mesh, the counts are zero and the first block sits at the vertex list's end.
    entity.firstVertexBlock = mesh ? mesh->firstVertexBlock : mVertices.size() / kVertexBlock;
    // The entity's instances start here, one per meshlet, appended in meshlet order.
    entity.firstInstance = mInstances.size();
    if (!mesh) return index;

    const MeshAsset* asset = dynamic ? nullptr : ready_mesh_asset(r.mesh);
    // The caller moves a dynamic mesh's vertices frame by frame: it is never
    // taken as flat.
    const bool flat = !dynamic && entity_is_flat(r.scale, mesh->bounds, mesh->flat);
    // The axis it is flat along: its mesh's plane, or the one its scale
    // leaves thinnest.
    const u32 flatAxis = mesh->flat ? mesh->flatAxis : thinnest_axis(r.scale, mesh->bounds);
    const u32 meshletCount = mesh->meshletCount;
    const u32 firstMeshlet = mesh->firstMeshlet;
    // Room is reserved for all the meshlets up front; on failure the entity keeps no meshlets.
    if (!mInstances.reserve(mInstances.size() + meshletCount)) {
        report_assertion("RenderingScene: Out of memory for the instance records.");
        entity.meshletCount = 0;
        return index;
    }
    for (u32 i = 0; i < meshletCount; ++i) {
        AssetId material = r.materialOverride;
        AssetId materialOverride = 0;
        if (!dynamic) {
            // The pointer into mMeshes is re-read: add_material does not
            // touch the meshes, but stays clear of the vector anyway.
            const u32 submesh = entity_mesh(index)->meshletSubmesh[i];
            // A static instance uses its meshlet's sub-mesh material, or 0 past the asset's list,
            // with the override passed alongside; a dynamic instance uses the override itself as
            // its material.
            material = asset && submesh < asset->materials.size() ? asset->materials[submesh] : 0;
            materialOverride = r.materialOverride;
        }
        const u32 materialIndex = add_material(material, materialOverride);
        // A material index outside the table gives no flags.
        const u32 flags =
            materialIndex < mMaterials.count() ? instance_flags_of_material(mMaterials.data()[materialIndex].flags) : 0;
        // A flat entity's single-sided faces are seen from their own side
        // only; with a double-sided one its back faces give way to the front.
        if (flat && (flags & GpuInstance::kDoubleSided)) mEntities[index].flags |= GpuEntity::kFlatDoubleSided;
        mInstances.push_back(GpuInstance{index, firstMeshlet + i, materialIndex, flags, 0});
    }
    // Only flat static entities with a double-sided material are checked, and the result is cached
    // per mesh and axis.
    if ((mEntities[index].flags & GpuEntity::kFlatDoubleSided) && asset &&
        mesh_faces_turned_both_ways(m, *asset, flatAxis))
        mEntities[index].flags |= GpuEntity::kFlatTwoFaced;
    return index;
}

bool RenderingScene::mesh_faces_turned_both_ways(u32 mesh, const MeshAsset& asset, u32 axis) {
    // 0 means not yet known, 1 means no, 2 means yes, so the face scan runs at most once per mesh
    // and axis.
    u8& known = mMeshes[mesh].facesBothWays[axis];
    if (known == 0) known = faces_turned_both_ways(asset, axis, mAllocator) ? 2 : 1;
    return known == 2;
}

u32 RenderingScene::add_material(AssetId material, AssetId materialOverride) {
    return mMaterials.add(material, materialOverride, mTextures);
}

void RenderingScene::update_material(AssetId material, AssetId materialOverride) {
    mMaterials.update(material, materialOverride, mTextures);
}

// ---------------------------------------------------------------- per frame

void RenderingScene::update(const SceneInstance& scene, bool uploadEntities) {
    mLights.set(scene, mTextures);
    mCameras.set_scene(scene, mTextures);

    const u32 count = scene.instance_count();
    for (u32 i = 0; i < count; ++i) {
        const RuntimeInstance& r = *scene.instances()[i];
        // Transforms are refreshed only when uploadEntities is set, and the acceleration
        // structure's instance transform is updated along with each one.
        if (uploadEntities) {
            const u32* index = mEntityIndex.get(&r);
            if (!index || *index >= mEntities.size()) {
                // An instance that set_scene never saw is only reported and is not added.
                report_assertion("Rendering scene: Adding new mesh instance entity not supported in update");
            } else {
                GpuEntity& entity = mEntities[*index];
                entity.set_transform(r.position, r.rotation, r.scale, r.bounds);
                mAccelerationStructures.set_instance_transform(0, *index, &entity.objectToWorld);
            }
        }
        // Materials are refreshed on every call: a dynamic instance only its override, a static
        // one each of its asset's materials with the entity's override.
        if (r.kind == ERuntimeInstanceKind::DynamicMesh) {
            if (r.materialOverride != 0) update_material(r.materialOverride, 0);
        } else if (const MeshAsset* asset = ready_mesh_asset(r.mesh)) {
            for (AssetId material : asset->materials) update_material(material, r.materialOverride);
        }
    }
    if (uploadEntities) {
        mAccelerationStructures.upload_instances(0);
        // Marking instances as moved makes the next update_rtas rebuild the TLAS.
        mark_instances_moved();
    }
}

void RenderingScene::upload_materials(CommandBuffer* cmd) {
    mLights.upload(cmd);
    // Materials are staged at offset 0 of the shared upload buffer.
    const u64 bytes = u64(mMaterials.count()) * sizeof(GpuMaterial);
    if (bytes == 0 || !mUploadBuffer || !mMaterialBuffer) return;
    gfx::graphics_buffer_upload(mUploadBuffer, mMaterials.data(), bytes, 0);
    gfx::cmdb_copy_graphics_buffer(cmd, mUploadBuffer, 0, mMaterialBuffer, 0, bytes);
}

void RenderingScene::upload_entities(CommandBuffer* cmd) {
    const u64 bytes = u64(mEntities.size()) * sizeof(GpuEntity);
    if (bytes == 0 || !mUploadBuffer || !mEntityBuffer) return;
    // Entities are staged right after the materials, so the two copies from one staging buffer do
    // not overlap: with 3 materials, entities begin at 3 x sizeof(GpuMaterial).
    const u64 offset = u64(mMaterials.count()) * sizeof(GpuMaterial);
    gfx::graphics_buffer_upload(mUploadBuffer, mEntities.data(), bytes, offset);
    gfx::cmdb_copy_graphics_buffer(cmd, mUploadBuffer, offset, mEntityBuffer, 0, bytes);
}

void RenderingScene::update_rtas(CommandBuffer* cmd) {
    // A structure that nothing changed is kept as it was built: the rebuild
    // would give the same one.
    u32 flags = 0;
    // A dynamic geometry change rebuilds the dynamic BLAS and the TLAS, moved instances rebuild
    // only the TLAS, and with neither nothing is built.
    if (mDynamicGeometryChanged)
        flags = SceneAccelerationStructures::kBuildDynamicBlas | SceneAccelerationStructures::kBuildTlas;
    else if (mInstancesMoved)
        flags = SceneAccelerationStructures::kBuildTlas;
    if (flags) mAccelerationStructures.build(cmd, flags);
    // Both flags are cleared whether or not a build ran, so each change is acted on once.
    mInstancesMoved = 0;
    mDynamicGeometryChanged = 0;
}
