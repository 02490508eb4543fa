#pragma once
// InteropTransformComponent: applies what the Python caller drives through the
// buffers it shares with CUDA, on the GPU, before each frame is drawn.
//
// The caller names each driven slot with a SceneReference (asset uuid and node
// name): rigid slots first, then one slot per deformable object. The component
// turns the reference list into an indirection table from slots to runtime
// instances once per hand-over (build_indirection) and uploads it as
// "_IndirectionBuffer", with the instances that follow a rigid slot's (the
// further visuals of a robot link) as "_RigidFollowerBuffer". Then, every
// PreRender, four compute programs
//   16  rigid poses        -> the entity records and the top-level instances
//                             (the slot's instance and its followers)
//   17  deformable vertices -> "Vertices" (positions and uvs)
//   18  deformable triangles -> "Meshlets", and the connectivity when due
//   19  camera poses        -> the scene cameras' records in "CamBuff"
//
// The connectivity of the dynamic meshes (the triangles around each vertex,
// which their smooth normals come from) is built from the caller's triangles
// as the triangles program reads them, before those with a corner that is not
// finite are left out of the frame: such a triangle keeps its place around
// its vertices and counts again once its corners are finite. It is built at
// the first deformable step after each hand-over of the shared buffers (a
// new scene comes with a new hand-over) and after a change of an object's
// active triangle count, and at every deformable step when a dynamic mesh of
// the scene asks for dynamic connectivity.
//
// The shared arrays:
//   rigid positions / rotations     float3 (12 bytes) / quaternion x, y, z, w per rigid slot
//   camera positions / rotations    the same per scene camera, in the scene's camera order
//   deformable positions / uvs      float3 / float2 per vertex, the objects back to back
//   deformable triangles            three u32 per triangle, the objects back to back;
//                                   indices count from the object's own first vertex
// Every object takes the vertex and triangle counts its dynamic mesh declares
// in the scene; an object whose dynamic mesh the scene left out (no geometry,
// a transform that cannot be placed, or more than the device's buffers hold)
// keeps its place in the arrays and is skipped, the others driven. What the caller's counts or buffers do not cover is left alone
// (vertices) or made degenerate (triangles, and those past the entity's active
// triangle count); an index past the object's vertices makes its triangle
// degenerate. The programs never read past a shared buffer nor write past the
// records of the entity a slot resolves to.
//
// The rendering server writes the buffer pointers and counts straight from the
// bridge's interop block; the bridge owns the buffers. An owner that reports
// every write to the rigid and deformable buffers (writesReported, see
// shared_buffers_written) has them applied only after a write: frames in
// between, such as those of further cameras, find the poses and geometry in
// place and leave the acceleration structures as they are. Otherwise they are
// applied every frame. Camera poses are applied every frame either way: the
// renderer writes each frame's camera record anew before the PreRender
// callbacks.
#include "assetdb/asset_id.h"
#include "core/allocator.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_types.h"
#include "renderer_python/bridge_scene_reference.h"

class CallbackSystem;
class RenderingScene;
class SceneInstance;

// A runtime instance that a rigid slot moves besides the one it names: a
// further instance of the same scene node (a robot link's further visuals).
// Its pose relative to the slot's instance, in that instance's frame, goes
// with the slot's pose. The GPU record of "_RigidFollowerBuffer".
struct RigidFollower {
    u32 entity = 0;  // its runtime instance (= entity) index
    u32 slot = 0;    // the rigid slot it follows
    u32 unused[2] = {0, 0};
    float4 position = float4(0.0f, 0.0f, 0.0f, 0.0f);  // xyz: offset in the slot's instance's frame
    float4 rotation = float4(0.0f, 0.0f, 0.0f, 1.0f);  // unit quaternion x, y, z, w after the slot's rotation
};
static_assert(sizeof(RigidFollower) == 48);

struct InteropTransformComponent {
    static constexpr u32 kUnresolved = 0xFFFFFFFFu;

    // A dynamic mesh of the scene asset that a slot names but the runtime
    // scene left out (no geometry, a transform that cannot be placed, or more
    // than the device's buffers hold): its object in the caller's arrays
    // holds the counts it declares, which the deformable step skips.
    struct LeftOutMesh {
        u8 named = 0;  // the slot names one
        u32 vertexCount = 0;
        u32 triangleCount = 0;
    };

    Allocator* allocator;  // owns the three lists
    ComputeShader* rigidShader = nullptr;           // slot 16
    ComputeShader* deformVertexShader = nullptr;    // slot 17
    ComputeShader* deformTriangleShader = nullptr;  // slot 18
    ComputeShader* cameraShader = nullptr;          // slot 19
    Vector<SceneReference> references;  // rigid slots, then one per deformable object
    Vector<u32> slotToInstance;         // per slot: runtime instance (= entity) index, or kUnresolved
    Vector<u32> instanceToSlot;         // per runtime instance: the slot that drives it, or kUnresolved
    Vector<LeftOutMesh> leftOutMeshes;  // per slot
    Vector<RigidFollower> followers;    // instances moved with a slot's instance, in slot order
    Vector<u32> connectedActive;        // per deformable object: its active triangle count in the connectivity
    u8 indirectionDirty = 1;
    u8 connectivityPending = 1;  // the next deformable step builds the connectivity
    u8 dynamicConnectivity = 0;
    u8 writesReported = 0;  // the owner reports its writes to the rigid and deformable buffers
    u8 rigidPending = 1;    // written since last applied (only read when writes are reported)
    u8 deformPending = 1;
    GraphicsBuffer* indirectionUpload = nullptr;
    GraphicsBuffer* indirection = nullptr;  // "_IndirectionBuffer"
    GraphicsBuffer* followerUpload = nullptr;
    GraphicsBuffer* followerBuffer = nullptr;  // "_RigidFollowerBuffer"
    GraphicsBuffer* cameraPositions = nullptr;
    GraphicsBuffer* cameraRotations = nullptr;
    GraphicsBuffer* rigidPositions = nullptr;
    GraphicsBuffer* rigidRotations = nullptr;
    u32 rigidCount = 0;
    GraphicsBuffer* deformPositions = nullptr;
    GraphicsBuffer* deformUVs = nullptr;
    GraphicsBuffer* deformTriangles = nullptr;
    u32 deformSlotBase = 0;       // slot of the first deformable object (the rigid count)
    u32 deformVertexCount = 0;    // vertices of all deformable objects
    u32 deformTriangleCount = 0;  // triangles of all deformable objects
    u32 deformObjectCount = 0;

    explicit InteropTransformComponent(Allocator* owner)
        : allocator(owner),
          references(owner),
          slotToInstance(owner),
          instanceToSlot(owner),
          leftOutMeshes(owner),
          followers(owner),
          connectedActive(owner) {}
    InteropTransformComponent(const InteropTransformComponent&) = delete;
    InteropTransformComponent& operator=(const InteropTransformComponent&) = delete;

    // Adds the Init, Release and PreRender callbacks at this priority with the
    // component as user data. 0 when all three are registered. The callbacks
    // find the device and the rendering scene through the renderer's rendering
    // scene (rendering/renderer_scenes.h).
    static u32 register_callbacks(CallbackSystem& callbacks, InteropTransformComponent* component, u8 priority);

    // Rebuilds slotToInstance, instanceToSlot, followers, leftOutMeshes and
    // dynamicConnectivity from `references` against the scene asset and its
    // runtime scene. A reference resolves to the runtime index of the
    // instance it names, counted as the runtime scene counts its instances
    // (SubScenes expanded in place; empty dynamic meshes, those the runtime
    // scene left out for the device's buffers and self-containing SubScenes
    // left out). A reference to a SubScene instance names an
    // instance of its scene, or, when that scene's own instances hold no such
    // name, one of the SubScenes inside it, at every depth (a robot inside a
    // work-cell). A robot link's visuals (the instances its importer marks
    // with the link's number) are one node: the reference resolves to the
    // first that has a runtime instance (a visual whose mesh did not load has
    // none), the others follow its slot's pose, and a hit on any of them
    // reports the slot's reference. Any other instance is a node alone: when
    // further instances of that file share its uuid and name, the slot drives
    // the first and says once how many the reference names. One that names
    // an instance the runtime scene left out is reported once, as one that
    // names none is.
    void build_indirection(AssetId scene, const SceneInstance& instances);

    // The Init callback's work: the four programs; marks the indirection dirty.
    void init(Device* device);
    // The Release callback's work: the programs and the indirection buffers go.
    void release();
    // The PreRender callback's work, recorded into cmd: the indirection upload
    // when dirty, then the rigid, deformable, connectivity and camera steps.
    void pre_render(RenderingScene& scene, CommandBuffer* cmd);
    // The owner wrote the rigid or deformable buffers (or changed what the
    // deformable step is given): the next PreRender applies them.
    void shared_buffers_written() { rigidPending = deformPending = 1; }

private:
    void upload_indirection(Device* device, CommandBuffer* cmd);
    void apply_rigid(RenderingScene& scene, CommandBuffer* cmd);
    // Whether the connectivity was built (asked for and the scene has one).
    bool apply_deformables(RenderingScene& scene, CommandBuffer* cmd, bool enterFaces);
    void apply_cameras(RenderingScene& scene, CommandBuffer* cmd);
    // The active triangle count of deformable object d's entity, kUnresolved
    // for an object without a dynamic-mesh entity.
    u32 active_triangles(const RenderingScene& scene, u32 d) const;
    // Whether an object's active triangle count differs from the one the
    // connectivity was built with.
    bool active_counts_changed(const RenderingScene& scene) const;
};
