#pragma once
// RenderingScene: the GPU-side form of the loaded scene.
//
// Given a runtime scene (SceneInstance), it flattens every mesh instance into
// records that all passes share:
//   "Vertices"     the RenderVertex of every mesh, each mesh starting at a
//                  multiple of 128 vertices (shared by all its instances);
//   "Meshlets"     the meshlet index stream: 192 u32 per meshlet (64 triangle
//                  slots), global indices (the mesh's own plus its first vertex);
//   "Entities"     one GpuEntity per runtime instance, entity index = position
//                  of the instance in the runtime scene's list;
//   "Instances"    one GpuInstance per meshlet of every entity, an entity's
//                  instances contiguous and in meshlet order;
//   "Materials"    one GpuMaterial per distinct (material, override) pair;
//   "Connectivity" per-vertex adjacency (32 bytes) and a per-vertex face
//                  counter, written only by the GPU; the faces of a vertex
//                  of more than 8 lie in "Connectivity Overflow" (three
//                  entries per triangle slot of the dynamic meshes);
//   "Uv Layouts"   one bit per triangle slot of the meshlet stream (2 u32 per
//                  meshlet), set where the triangle's uv layout is mirrored
//                  (uv_layout_mirrored in object space): prepared for mesh
//                  assets when they are added, written by the deformation
//                  step for dynamic meshes; the raster reads it;
// plus the lights, environment maps, gaussian splat fields, the voxel light
// field, cameras, textures and the ray-tracing structures. Everything is built once per scene with one staging buffer
// ("Upload Buffer") and blocking submits; per frame only records are
// rewritten in place: transforms and materials from the CPU, deformed
// geometry of dynamic meshes on the GPU.
//
// Calling order per scene: clear, set_scene, build; then per frame update,
// upload_entities, upload_materials, update_geometry, update_rtas; clear when
// the scene goes.
#include <cstddef>
#include <type_traits>

#include "assetdb/asset_id.h"
#include "assetdb/mesh_asset.h"
#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "rendering/mesh_bounds.h"
#include "rendering/scene_acceleration_structures.h"
#include "rendering/scene_cameras.h"
#include "rendering/scene_light_fields.h"
#include "rendering/scene_lights.h"
#include "rendering/scene_materials.h"
#include "rendering/texture_manager.h"
#include "rendering/transparent_runs.h"

class SceneInstance;
class TransientPool;
struct RuntimeInstance;

// One record per runtime instance ("_EntityBuffer"). A default record is zero
// in bytes 0-159 and 0xFF in bytes 160-175.
struct GpuEntity {
    float4x4 objectToWorld;  // float4x4_from_trs of the instance (row vectors, translation in row 3)
    float4x4 worldToObject;  // its inverse
    float3 scale;            // the scale the matrices were built from (entity_scale of the instance's)
    u32 dynamic;             // 1: dynamic mesh, 0: mesh asset
    // Mesh asset: bytes 144-151 hold the mesh AssetId (mesh_id). Dynamic
    // mesh: vertex and triangle count.
    u32 vertexCount;
    u32 triangleCount;
    u32 activeTriangleCount;  // dynamic mesh: triangles drawn (the caller may lower it)
    u32 flags;                // kFlatDoubleSided, kFlatTwoFaced
    u32 meshletCount;
    u32 firstInstance;       // index of the entity's first GpuInstance
    u32 vertexBlockCount;    // ceil(vertex count / 128)
    u32 firstVertexBlock;    // first vertex / 128

    // A flat entity (entity_is_flat) with a double-sided material: its two
    // faces lie in one plane, or nearer each other than a depth target or a
    // distance along a ray tells apart. Where a front face and a back face of
    // it meet at one depth, every mode shows the front face (a ray takes a
    // front face met at the same distance, the raster sees to it for the
    // entities marked kFlatTwoFaced), as a thin twin of it shows the face
    // turned towards the viewer.
    static constexpr u32 kFlatDoubleSided = 0x1u;
    // A flat double-sided entity whose faces turned each way lie over the
    // same place (faces_turned_both_ways along its thin axis: a closed mesh
    // flattened, a card of two faces turned apart): faces turned towards
    // the viewer cover those turned away. The raster draws such an
    // entity's back faces a little farther (a transparent instance leaves
    // them out), so that its front faces win between them. Other flat
    // entities (a sheet, either side up) draw as any double-sided surface:
    // nothing moves them against the surfaces around them.
    static constexpr u32 kFlatTwoFaced = 0x2u;

    GpuEntity();
    AssetId mesh_id() const;
    void set_mesh_id(AssetId mesh);
    // Matrix, inverse and scale from a transform (its scale through
    // entity_scale, against the bounds of the entity's mesh).
    void set_transform(const float3& position, const quaternion& rotation, const float3& scale,
                       const MeshBounds& bounds = MeshBounds());
};

// The scale an entity's matrices are built from. A scale without a zero
// component is used as given, however thin it makes the instance: a box 1e7
// deep at scale (1, 1, 1e-7) is a unit cube. A flat instance (a floor plane
// written with scale (20, 0, 20), a box squashed to its top face) has a
// singular matrix, and normals, acceleration-structure instances and rays all
// need its inverse: a zero component is raised to a thickness judged against
// the instance's world size (the extent of its mesh's bounds times its scale),
// so that none of the mesh's points moves by more than 2^-20 of that size,
// and never above 2^-20 of the largest component, so that normals keep
// pointing across the flat axis. It becomes positive. The bounds are read only
// for a scale with a zero component; a scale that leaves no area
// (scale_leaves_no_area) is returned as it is.
float3 entity_scale(const float3& scale, const MeshBounds& bounds);

// Whether a scale flattens an instance of a mesh with these bounds to a line
// or a point: the scale is zero on some axis and fewer than two axes keep an
// extent (mesh bounds times scale). A mesh without area of its own (bounds
// flat on two axes) is judged by its scale alone: zero on more than one axis.
bool scale_leaves_no_area(const float3& scale, const MeshBounds& bounds);
// The components of a scale that are zero (0 to 3).
u32 zero_axes(const float3& scale);

// Whether an instance of a mesh with these bounds is flat: its mesh lies in
// one plane (`meshFlat`, mesh_is_flat), or its scale leaves it along some
// axis at most 2^-20 as thick as its world size (a zero component, which
// entity_scale raises to that thickness, or a thin one such as 1e-30).
bool entity_is_flat(const float3& scale, const MeshBounds& bounds, bool meshFlat);

static_assert(sizeof(GpuEntity) == 176 && alignof(GpuEntity) == 4, "GpuEntity is a 176-byte GPU record");
static_assert(offsetof(GpuEntity, worldToObject) == 64 && offsetof(GpuEntity, scale) == 128 &&
              offsetof(GpuEntity, dynamic) == 140 && offsetof(GpuEntity, vertexCount) == 144 &&
              offsetof(GpuEntity, triangleCount) == 148 && offsetof(GpuEntity, activeTriangleCount) == 152 &&
              offsetof(GpuEntity, flags) == 156 && offsetof(GpuEntity, meshletCount) == 160 &&
              offsetof(GpuEntity, firstInstance) == 164 && offsetof(GpuEntity, vertexBlockCount) == 168 &&
              offsetof(GpuEntity, firstVertexBlock) == 172);
static_assert(std::is_trivially_copyable_v<GpuEntity> && std::is_standard_layout_v<GpuEntity>);

// One record per meshlet of every entity ("_InstanceBuffer").
struct GpuInstance {
    u32 entity;
    u32 meshlet;   // global meshlet index
    u32 material;  // index into "Materials"
    u32 flags;     // copied from the material: see below
    u32 reserved;

    static constexpr u32 kDoubleSided = 0x1u;
    static constexpr u32 kClipping = 0x2u;
    static constexpr u32 kTransparent = 0x4u;
};

static_assert(sizeof(GpuInstance) == 20 && alignof(GpuInstance) == 4, "GpuInstance is a 20-byte GPU record");
static_assert(offsetof(GpuInstance, meshlet) == 4 && offsetof(GpuInstance, material) == 8 &&
              offsetof(GpuInstance, flags) == 12 && offsetof(GpuInstance, reserved) == 16);
static_assert(std::is_trivially_copyable_v<GpuInstance> && std::is_standard_layout_v<GpuInstance>);

// The instance flags of a material record's flag word.
u32 instance_flags_of_material(u32 materialFlags);

// CPU-side geometry of one mesh asset (shared by its instances) or of one
// dynamic-mesh entity.
struct SceneMesh {
    AssetId mesh = 0;
    u32 meshletCount = 0;
    u32 vertexBlockCount = 0;
    u32 vertexCount = 0;
    u32 firstMeshlet = 0;
    u32 firstVertexBlock = 0;
    Vector<u32> meshletSubmesh;  // sub-mesh of each meshlet
    u32 blas = SceneAccelerationStructures::kNone;
    MeshBounds bounds;  // of a mesh asset; the unknown bounds for a dynamic mesh
    bool flat = false;  // a mesh asset that lies in one plane (mesh_is_flat)
    u32 flatAxis = 0;   // the axis a flat mesh's plane is seen best along (mesh_is_flat)
    // faces_turned_both_ways along each axis, once some flat entity asked:
    // 0 not yet known, 1 no, 2 yes.
    u8 facesBothWays[3] = {0, 0, 0};

    explicit SceneMesh(Allocator* allocator) : meshletSubmesh(allocator) {}
};

class RenderingScene {
public:
    static constexpr u32 kVertexBlock = 128;
    // Words before the instance indices of a buffer laid out as the batch
    // indirection buffer (shaders/include/meshlet_batches.glsl).
    static constexpr u32 kTransparentDepthHeaderWords = 4;
    static constexpr u32 kMeshletIndices = 192;
    static constexpr u32 kMeshletTriangles = 64;
    static constexpr u32 kConnectivityBytes = 32;
    static constexpr u32 kDeformationBytesPerInstance = 2048;
    static constexpr u32 kUvLayoutWords = 2;  // per meshlet
    static constexpr u32 kNone = 0xFFFFFFFFu;
    // The draw-data texture: its width and the texels of the camera record and
    // of one entity record.
    static constexpr u32 kDrawDataWidth = 4096;
    static constexpr u32 kDrawDataCameraTexels = 24;
    static constexpr u32 kDrawDataEntityTexels = 11;

    // The largest dynamic mesh that one storage-buffer binding of
    // `storageBufferRange` bytes holds: its vertices (48 bytes each, in whole
    // blocks of kVertexBlock) in the vertex buffer, and its triangle slots'
    // deformation data (kDeformationBytesPerInstance per meshlet of
    // kMeshletTriangles). Its other buffers take less per vertex or meshlet.
    struct DynamicMeshCapacity {
        u32 vertices;
        u32 triangles;
    };
    static DynamicMeshCapacity dynamic_mesh_capacity(u64 storageBufferRange);

    explicit RenderingScene(Allocator* allocator);
    // Frees CPU storage only: the GPU objects must have gone with release.
    ~RenderingScene();
    RenderingScene(const RenderingScene&) = delete;
    RenderingScene& operator=(const RenderingScene&) = delete;

    // Keeps the device, initialises the member components, acquires
    // "default_sampler" (sampler index 0) and creates the geometry programs.
    void init(Device* device);
    // clear, then gives back everything init took.
    void release();
    // Empties every table and list and destroys every per-scene GPU object.
    void clear();
    // Fills the CPU records from the runtime scene.
    void set_scene(const SceneInstance& scene);
    // Creates and fills the GPU objects; blocking. The first failed
    // submission or wait ends it (what the GPU holds of the scene is then
    // not to be used), else success.
    EQueueResult build(CommandQueue* queue, CommandBuffer* cmd);
    // Per-frame CPU refresh: lights, cameras, (with uploadEntities) entity
    // transforms and the top-level instances, and materials.
    void update(const SceneInstance& scene, bool uploadEntities);
    // Records the upload of lights, environment maps and materials.
    void upload_materials(CommandBuffer* cmd);
    // Records the upload of every entity.
    void upload_entities(CommandBuffer* cmd);
    // Records the deformation step (dynamic meshes only), when their vertices
    // or triangles changed since the acceleration structures were last brought
    // up to date.
    void update_geometry(CommandBuffer* cmd, TransientPool& pool);
    // Records what the changes since the last call need: the rebuild of the
    // dynamic BLAS and the TLAS after a change of dynamic geometry, of the TLAS
    // alone after instances moved, nothing when nothing changed.
    void update_rtas(CommandBuffer* cmd);
    // Whoever writes instance transforms into the entity records or the
    // top-level instances on the device, or vertices or triangles of dynamic
    // meshes, says so here for the next update_geometry and update_rtas.
    void mark_instances_moved() { mInstancesMoved = 1; }
    void mark_dynamic_geometry_changed() { mDynamicGeometryChanged = 1; }
    // Records the connectivity step: the clear, then every triangle of the
    // dynamic entities' meshlets entered at its vertices.
    void build_connectivity(CommandBuffer* cmd);
    // Records the clear alone, for a program that enters the triangles
    // itself (the interop transform enters the caller's). False when the
    // scene has no connectivity. Such a program enters them in two passes
    // (shaders/include/connectivity.glsl), each followed by the arrangement
    // of its step: 0 after the counting pass, 1 after the overflow pass.
    bool clear_connectivity(CommandBuffer* cmd);
    void arrange_connectivity(CommandBuffer* cmd, u32 step);
    // Creates the seven geometry programs again.
    void reload_shaders();

    // Material index of a (material, override) pair, a new record for a new pair.
    u32 add_material(AssetId material, AssetId materialOverride);
    // Rewrites the record of a known pair.
    void update_material(AssetId material, AssetId materialOverride);

    // Read access.
    u32 vertex_count() const { return mVertices.size(); }
    u32 meshlet_index_count() const { return mMeshletIndices.size(); }
    u32 entity_count() const { return mEntities.size(); }
    u32 instance_count() const { return mInstances.size(); }
    u32 material_count() const { return mMaterials.count(); }
    u32 mesh_count() const { return mMeshes.size(); }
    const Vector<RenderVertex>& vertices() const { return mVertices; }
    const Vector<u32>& meshlet_indices() const { return mMeshletIndices; }
    const Vector<u32>& uv_layouts() const { return mUvLayouts; }
    const Vector<GpuInstance>& instances() const { return mInstances; }
    Vector<GpuEntity>& entities() { return mEntities; }
    const Vector<GpuEntity>& entities() const { return mEntities; }
    const Vector<GpuMaterial>& materials() const { return mMaterials.records(); }
    // The SceneMesh of a mesh asset (null when the scene has none), or of a
    // dynamic entity.
    const SceneMesh* find_mesh(AssetId mesh) const;
    const SceneMesh* entity_mesh(u32 entity) const;
    bool has_dynamic() const { return mHasDynamic != 0; }
    AssetId default_sampler() const { return mDefaultSampler; }

    GraphicsBuffer* vertex_buffer() const { return mVertexBuffer; }
    GraphicsBuffer* meshlet_buffer() const { return mMeshletBuffer; }
    GraphicsBuffer* connectivity_buffer() const { return mConnectivityBuffer; }
    GraphicsBuffer* instance_buffer() const { return mInstanceBuffer; }
    GraphicsBuffer* entity_buffer() const { return mEntityBuffer; }
    GraphicsBuffer* material_buffer() const { return mMaterialBuffer; }
    GraphicsBuffer* face_counter_buffer() const { return mFaceCounterBuffer; }
    GraphicsBuffer* connectivity_overflow_buffer() const { return mConnectivityOverflowBuffer; }
    GraphicsBuffer* uv_layout_buffer() const { return mUvLayoutBuffer; }
    GraphicsBuffer* upload_buffer() const { return mUploadBuffer; }
    // "Draw Data": RGBA32 unsigned integers, 4096 texels wide, room for the
    // camera record and every entity record (shaders/include/draw_data.glsl);
    // the forward pass fills it for each camera. Made on first use and kept
    // with the geometry buffers; null while the scene has no entities or when
    // it could not be made (reported once).
    Texture* ensure_draw_data_texture();
    Texture* draw_data_texture() const { return mDrawDataTexture; }
    // "Transparent Instances" (rendering/transparent_runs.h): the transparent
    // instances in runs per entity, for the forward pass's back-to-front
    // draw; null while the scene has none.
    GraphicsBuffer* transparent_buffer() const { return mTransparentBuffer; }
    u32 transparent_run_count() const { return mTransparentBuffer ? mTransparentRuns.runCount : 0; }
    u32 transparent_instance_count() const { return mTransparentBuffer ? mTransparentRuns.instanceCount : 0; }
    u32 transparent_dynamic_run_count() const { return mTransparentBuffer ? mTransparentRuns.dynamicRunCount : 0; }
    const TransparentRuns& transparent_runs() const { return mTransparentRuns; }
    // Whether some transparent instance is double-sided (its back faces show).
    bool transparent_double_sided() const { return mTransparentDoubleSided != 0; }
    // "Transparent Depth Instances", laid out as the batch indirection buffer
    // (four header words, then GpuInstance indices): the transparent
    // instances whose fragments may show opacity 1 (transparent_depth_entries)
    // for the forward pass's depth-only draw. prepare_transparent_depth
    // brings it up to date with this frame's materials (written only when the
    // entries change) and gives their count: 0 when no transparent material
    // can reach opacity 1, or without the buffer. Null while the scene has no
    // transparent instances.
    u32 prepare_transparent_depth();
    GraphicsBuffer* transparent_depth_buffer() const { return mTransparentDepthBuffer; }
    // The count the last prepare_transparent_depth gave.
    u32 transparent_depth_count() const { return mTransparentDepthList.size(); }
    // TLAS 0, null while the scene has none.
    TLAS* tlas() const { return mAccelerationStructures.tlas(0); }

    SceneLights& lights() { return mLights; }
    SceneSplatFields& splat_fields() { return mSplatFields; }
    SceneVoxelLightField& voxel_light_field() { return mVoxelLightField; }
    SceneCameras& cameras() { return mCameras; }
    TextureManager& textures() { return mTextures; }
    SceneAccelerationStructures& acceleration_structures() { return mAccelerationStructures; }

    Allocator* mAllocator;
    Device* mDevice = nullptr;
    ComputeShader* mShaders[7] = {};  // slots 12, 13, 14, 15, then 10, 11, 9
    SceneLights mLights;
    SceneSplatFields mSplatFields;
    SceneCameras mCameras;
    TextureManager mTextures;
    SceneAccelerationStructures mAccelerationStructures;
    SceneVoxelLightField mVoxelLightField;
    SceneMaterials mMaterials;
    Vector<SceneMesh> mMeshes;          // shared meshes in first-use order
    HashMap<u64, u32> mMeshIndex;       // mesh AssetId -> position in mMeshes
    Vector<SceneMesh> mDynamicMeshes;   // one per dynamic entity
    Vector<u32> mEntityMesh;            // per entity: mMeshes index, or kDynamicBit | mDynamicMeshes index
    HashMap<const RuntimeInstance*, u32> mEntityIndex;
    u32 mHasDynamic = 0;
    u32 mDynamicInstanceEnd = 0;  // one past the last instance of a dynamic entity (the deformation data's reach)
    // Changes since the acceleration structures were last brought up to date;
    // a new scene starts with both, so that its first frame does all.
    u32 mInstancesMoved = 1;
    u32 mDynamicGeometryChanged = 1;
    AssetId mDefaultSampler = 0;
    Vector<RenderVertex> mVertices;
    Vector<u32> mMeshletIndices;
    Vector<u32> mUvLayouts;  // kUvLayoutWords per meshlet of mMeshletIndices
    Vector<GpuInstance> mInstances;
    Vector<GpuEntity> mEntities;
    GraphicsBuffer* mVertexBuffer = nullptr;
    GraphicsBuffer* mMeshletBuffer = nullptr;
    GraphicsBuffer* mConnectivityBuffer = nullptr;
    GraphicsBuffer* mInstanceBuffer = nullptr;
    GraphicsBuffer* mEntityBuffer = nullptr;
    GraphicsBuffer* mMaterialBuffer = nullptr;
    GraphicsBuffer* mUploadBuffer = nullptr;
    GraphicsBuffer* mFaceCounterBuffer = nullptr;
    GraphicsBuffer* mConnectivityOverflowBuffer = nullptr;
    GraphicsBuffer* mUvLayoutBuffer = nullptr;
    Texture* mDrawDataTexture = nullptr;
    u8 mDrawDataRefused = 0;  // reported; not tried again until the geometry goes
    TransparentRuns mTransparentRuns;
    GraphicsBuffer* mTransparentBuffer = nullptr;
    GraphicsBuffer* mTransparentDepthBuffer = nullptr;
    u8 mTransparentDoubleSided = 0;
    Vector<u32> mTransparentDepthList;      // the entries the buffer holds
    Vector<u32> mTransparentDepthNext;      // this frame's, before they are compared
    Vector<f32> mMaterialAlphaBounds;       // material_alpha_bound of every material

    static constexpr u32 kDynamicBit = 0x80000000u;

private:
    u32 add_entity(const RuntimeInstance& instance);
    u32 add_mesh(AssetId mesh);
    // faces_turned_both_ways of a mesh asset (mMeshes[mesh]) along an axis,
    // judged once for each mesh and axis.
    bool mesh_faces_turned_both_ways(u32 mesh, const MeshAsset& asset, u32 axis);
    SceneMesh* make_dynamic_mesh(const RuntimeInstance& instance);
    bool grow_vertices(u32 count, u32& firstVertex);
    // Vertices [first, first + count) become white: the colour of geometry
    // that has no vertex colours of its own.
    void give_vertices_white(u32 first, u32 count);
    void release_shaders();
    void create_shaders();
    // The connectivity's buffers and its clear and arrangement programs exist.
    bool has_connectivity() const;
    // Records one of those programs over every vertex, the connectivity's
    // three buffers bound.
    void record_connectivity_pass(CommandBuffer* cmd, ComputeShader* shader);
    bool create_geometry_buffers();
    // The transparent runs of the built records and their buffer (none
    // without transparent instances).
    void create_transparent_buffer();
    void destroy_geometry_buffers();
    EQueueResult build_acceleration_structures(CommandQueue* queue, CommandBuffer* cmd);
};
