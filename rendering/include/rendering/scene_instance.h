#pragma once
// SceneInstance: the runtime form of a loaded scene.
//
// Created from the path of a scene file: the scene asset is acquired through
// the asset database (which parses the file and replaces every reference by
// the id of a loaded asset), then flattened into five lists of runtime
// records: instances, lights, environment maps, light fields and cameras.
// SubScene instances are expanded in place, each under its own transform
// composed with the one handed down to it, so the lists describe the whole
// scene tree:
//   - a SubScene's instances stand where the SubScene instance stood among its
//     siblings;
//   - a SubScene's lights, cameras, environment maps and light fields come
//     before those of the scene that contains it.
// Instances that cannot be placed (world_transform_of), dynamic meshes
// without geometry and dynamic meshes that the device's buffers do not hold
// (dynamic_mesh_left_out) are left out, each with one line; so is, silently
// (its mesh's load has said why), a robot link's visual whose mesh did not
// load, so that the link stands and is driven by its visuals that draw.
// Every runtime record starts with a runtime id unique within the process.
//
// The position of a runtime instance in `mInstances` is its index everywhere
// on the GPU side (entity, acceleration-structure instance, picking result,
// interop indirection). The lists do not change length after creation; only
// the scene playback writes into them (instance transforms).
#include "asset_model/camera_asset.h"
#include "asset_model/environment_map_asset.h"
#include "asset_model/light_asset.h"
#include "asset_model/light_field_asset.h"
#include "asset_model/scene_asset.h"
#include "assetdb/asset_id.h"
#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"
#include "rendering/geometry_extent.h"
#include "rendering/mesh_bounds.h"
#include "rendering/scene_animation.h"

// A new runtime id: unique within the process and distinct from the uuids of
// scene files (one generator of the runtime scene's own, created on first use).
u64 next_runtime_id();

// Whether a scene's instance can be placed in the runtime scene, and if not, why.
enum class EInstancePlacement : u8 {
    Placed,
    NotFinite,      // a world position, rotation or scale, or a matrix built from them, is not finite
    NoArea,         // the scale flattens the mesh to a line or a point (scale_leaves_no_area)
    NotInvertible,  // the matrix's determinant is too small for a float (a uniform scale of 1e-20)
    TooLarge,       // the scale carries the mesh beyond kMaxInstanceReach from its origin
    NoMesh,         // a robot link's visual whose mesh did not load (or has no triangle of some area): it draws nothing
};

// The farthest an instance's scale may carry its mesh from the instance's
// origin along an axis: 2^40. The raster modes clip triangles in float clip
// coordinates, which place the edges of longer ones wrongly at ordinary
// viewing distances (a sphere of radius 0.5 scaled 1e14 along x, seen from
// 1.5 away, breaks into bands the tracers do not draw; at 1e13 it holds).
constexpr double kMaxInstanceReach = 1099511627776.0;

// The bounds of the mesh an instance draws: a loaded mesh asset's, a
// primitive's shape, the unknown bounds of a dynamic mesh (mesh_bounds.h).
MeshBounds instance_mesh_bounds(const InstanceAsset& instance);

// The world transform of a scene's instance under its parent's transform
// (compose_transforms), and whether it can be placed: a scale with a zero
// component must leave the mesh some area (judged against its bounds), and
// the object-to-world matrix and inverse the rendering scene builds from it
// (entity_scale raises a zero component so that a flat instance has one)
// must be finite and inverse to each other (a scale of 1e30 at a position of
// 1e30 overflows; a uniform scale of 1e-20 has no inverse a float holds), and
// a scale above 1 must not carry the mesh beyond kMaxInstanceReach (judged
// against its bounds). A visual of a robot link (robotLink) whose mesh did
// not load, or whose triangles all have zero area, draws nothing and is not
// placed either.
// `bounds` receives what entity_scale judges the scale against: the mesh's
// bounds when the scale has a zero component, else the unknown bounds (a
// scale without a zero is used as given). The runtime scene leaves an
// instance that cannot be placed out, and what walks a scene asset in runtime
// order (the interop indirection) skips it too.
EInstancePlacement world_transform_of(const InstanceAsset& instance, const float3& parentPosition,
                                      const quaternion& parentRotation, const float3& parentScale, float3& position,
                                      quaternion& rotation, float3& scale, MeshBounds& bounds);

enum class ERuntimeInstanceKind : u8 { MeshAsset = 0, DynamicMesh = 1 };

// A mesh, primitive or dynamic-mesh instance with its world transform.
struct RuntimeInstance {
    u64 runtimeId;
    float3 position = float3(0.0f, 0.0f, 0.0f);
    quaternion rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    float3 scale = float3(1.0f, 1.0f, 1.0f);
    MeshBounds bounds;            // what a zero scale component is raised against (world_transform_of)
    ERuntimeInstanceKind kind = ERuntimeInstanceKind::MeshAsset;
    AssetId mesh = 0;             // mesh (or primitive) asset; 0 for a dynamic mesh
    u8 ownsMesh = 0;              // 1: acquired by the SceneInstance, released with it (primitives)
    u32 vertexCount = 0;          // dynamic mesh only
    u32 triangleCount = 0;        // dynamic mesh only
    AssetId materialOverride = 0; // material asset of the instance's override; 0 = none

    // A fresh runtime id and the identity transform.
    RuntimeInstance() : runtimeId(next_runtime_id()) {}
};

// The other records: a runtime id and a byte copy of the scene's record (its
// references already asset ids). A SubScene's lights and cameras are placed by
// the same transform as its instances (a position moved, a direction or a
// rotation turned); environment maps and light fields are copied as they are.
struct RuntimeCamera {
    u64 runtimeId;
    CameraAsset asset;
};
struct RuntimeLight {
    u64 runtimeId;
    LightAsset asset;
};
struct RuntimeEnvironmentMap {
    u64 runtimeId;
    EnvironmentMapAsset asset;
};
struct RuntimeLightField {
    u64 runtimeId;
    LightFieldAsset asset;
};

class SceneInstance {
public:
    // Loads the scene file at path through the asset database and builds the
    // lists. Null when the scene asset is not Ready (its reference is given
    // back) or the object cannot be allocated.
    static SceneInstance* create(const char* path, Allocator* allocator);

    // Releases the primitive meshes and override materials it acquired, then
    // the scene asset (with unload), frees every record and the object.
    void destroy();

    // Appends the records of one scene asset under a parent transform (its
    // instances, lights and cameras placed by it); called by create and, for
    // SubScene instances, recursively with the SubScene's transform composed
    // with the parent's.
    static void instantiate(const SceneAsset& asset, SceneInstance& target, const float3& parentPosition,
                            const quaternion& parentRotation, const float3& parentScale);

    // Rebuilds the keyframe tables from the asset's animations (a no-op for an
    // asset without any).
    static void instantiate_animations(const SceneAsset& asset, SceneInstance& scene);

    // Writes the instance transforms at time (seconds; the playback loops over
    // keyframes 0 to frameCount - 1) into the runtime instances; scales are
    // untouched. Nothing without animation.
    void sample_animation(f32 time);

    u32 instance_count() const { return mInstances.size(); }
    u32 light_count() const { return mLights.size(); }
    u32 environment_map_count() const { return mEnvironmentMaps.size(); }
    u32 light_field_count() const { return mLightFields.size(); }
    u32 camera_count() const { return mCameras.size(); }
    // Dynamic meshes of the scene asset left out of the runtime scene (no
    // geometry, a transform that cannot be placed, or more than the device's
    // buffers hold): their slots in the caller's arrays are skipped, not
    // driven.
    u32 left_out_dynamic_mesh_count() const { return mLeftOutDynamicMeshes; }
    // Whether the dynamic mesh `instance`, met where `position` runtime
    // instances stand before it, was left out for the device's buffers: the
    // buffers of one storage-buffer binding (RenderingScene::
    // dynamic_mesh_capacity of maxStorageBufferRange) do not hold it alone,
    // or do not hold it after the geometry laid out before it
    // (largest_geometry_buffer). What walks a scene asset in runtime order
    // (the interop indirection) skips it too; one instance of a SubScene
    // placed twice is met at two positions.
    bool dynamic_mesh_left_out(const InstanceAsset& instance, u32 position) const;
    u32 buffer_refusal_count() const { return mBufferRefusals.size(); }
    RuntimeInstance* const* instances() const { return mInstances.data(); }
    RuntimeLight* const* lights() const { return mLights.data(); }
    RuntimeEnvironmentMap* const* environment_maps() const { return mEnvironmentMaps.data(); }
    RuntimeLightField* const* light_fields() const { return mLightFields.data(); }
    RuntimeCamera* const* cameras() const { return mCameras.data(); }
    AssetId scene_asset() const { return mSceneAsset; }
    const SceneAnimation& animation() const { return mAnimation; }

    Allocator* mAllocator;
    AssetId mSceneAsset = 0;
    Vector<RuntimeInstance*> mInstances;
    Vector<RuntimeLight*> mLights;
    Vector<RuntimeEnvironmentMap*> mEnvironmentMaps;
    Vector<RuntimeLightField*> mLightFields;
    Vector<RuntimeCamera*> mCameras;
    SceneAnimation mAnimation;
    u32 mLeftOutDynamicMeshes = 0;
    // The geometry of the instances made so far, as the rendering scene
    // lays it out.
    GeometryTally mGeometry;
    // The dynamic meshes left out for the device's buffers, in the order met.
    struct BufferRefusal {
        const InstanceAsset* instance;
        u32 position;  // runtime instances before it
    };
    Vector<BufferRefusal> mBufferRefusals;

private:
    struct Ancestry;
    explicit SceneInstance(Allocator* allocator);
    ~SceneInstance() = default;
    SceneInstance(const SceneInstance&) = delete;
    SceneInstance& operator=(const SceneInstance&) = delete;

    static void instantiate_under(const SceneAsset& asset, AssetId file, SceneInstance& target,
                                  const float3& parentPosition, const quaternion& parentRotation,
                                  const float3& parentScale, const Ancestry* ancestry);
    void add_instance(const InstanceAsset& instance, AssetId file, const float3& parentPosition,
                      const quaternion& parentRotation, const float3& parentScale);
    // Counts a dynamic mesh left out for the device's buffers (reported by
    // the caller) where it was met.
    void leave_out_for_buffers(const InstanceAsset& instance);
};
