// The interop transform component's GPU work: the indirection upload and the
// four programs that write the caller's shared poses and geometry into the
// rendering scene.
#include "rendering/interop_transform.h"

#include "core/log.h"
#include "graphics/exported_memory.h"
#include "graphics/graphics_api.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"

namespace {

constexpr u32 kRigidGroup = 32;
constexpr u32 kVertexGroup = 32;
constexpr u32 kTriangleGroup = 64;
constexpr u32 kCameraGroup = 32;
// The programs loop over what one dispatch of this many groups does not
// cover, so a large object stays inside the device's group-count limit.
constexpr u32 kMaxGroups = 65535;

i32 groups(u64 items, u32 groupSize) {
    const u64 n = (items + groupSize - 1) / groupSize;
    return i32(n < kMaxGroups ? n : kMaxGroups);
}

void destroy(ComputeShader*& shader) {
    if (shader) gfx::destroy_compute_shader(shader);
    shader = nullptr;
}

void destroy(GraphicsBuffer*& buffer) {
    if (buffer) gfx::destroy_graphics_buffer(buffer);
    buffer = nullptr;
}

}  // namespace

void InteropTransformComponent::init(Device* device) {
    destroy(rigidShader);
    destroy(cameraShader);
    destroy(deformVertexShader);
    destroy(deformTriangleShader);
    if (device) {
        rigidShader = create_compute_program(device, shader_slot::kInteropRigidPoses);
        deformVertexShader = create_compute_program(device, shader_slot::kInteropDeformableVertices);
        deformTriangleShader = create_compute_program(device, shader_slot::kInteropDeformableTriangles);
        cameraShader = create_compute_program(device, shader_slot::kInteropCameraPoses);
    } else {
        KIV_LOG_ERROR("Transform Component", "Interop Transform: No device for the programs.");
    }
    indirectionDirty = 1;
}

void InteropTransformComponent::release() {
    destroy(rigidShader);
    destroy(cameraShader);
    destroy(deformVertexShader);
    destroy(deformTriangleShader);
    destroy(indirectionUpload);
    destroy(indirection);
    destroy(followerUpload);
    destroy(followerBuffer);
    indirectionDirty = 1;
}

namespace {

// A device buffer holding `bytes` of data (1 byte, which holds no element,
// when there is none), filled through an upload buffer by a copy recorded
// into cmd. False, both destroyed, when either cannot be made.
bool upload_table(Device* device, CommandBuffer* cmd, const void* data, u64 bytes, u32 stride, const char* name,
                  GraphicsBuffer*& upload, GraphicsBuffer*& buffer) {
    destroy(upload);
    destroy(buffer);
    const u64 size = bytes ? bytes : 1;
    upload = gfx::create_graphics_buffer(device, size, stride, EGraphicsBufferType::Upload, 0, name);
    buffer = gfx::create_graphics_buffer(device, size, stride, EGraphicsBufferType::Default, 0, name);
    if (!upload || !buffer) {
        destroy(upload);
        destroy(buffer);
        return false;
    }
    if (bytes) gfx::graphics_buffer_upload(upload, data, bytes, 0);
    gfx::cmdb_copy_graphics_buffer(cmd, upload, 0, buffer, 0, size);
    gfx::cmdb_barrier_graphics_buffer(cmd, buffer);
    return true;
}

}  // namespace

void InteropTransformComponent::upload_indirection(Device* device, CommandBuffer* cmd) {
    destroy(indirectionUpload);
    destroy(indirection);
    destroy(followerUpload);
    destroy(followerBuffer);
    if (!device) return;
    const u64 slotBytes = u64(slotToInstance.size()) * 4;
    const u64 followerBytes = u64(followers.size()) * sizeof(RigidFollower);
    if (!upload_table(device, cmd, slotToInstance.data(), slotBytes, 4, "Indirection", indirectionUpload,
                      indirection) ||
        !upload_table(device, cmd, followers.data(), followerBytes, sizeof(RigidFollower), "Rigid Followers",
                      followerUpload, followerBuffer)) {
        // Without the tables no slot can be applied; the next frame tries again.
        KIV_LOG_ERROR("Transform Component", "Interop Transform: Failed to create the indirection buffers.");
        destroy(indirectionUpload);
        destroy(indirection);
        destroy(followerUpload);
        destroy(followerBuffer);
        return;
    }
    indirectionDirty = 0;
}

void InteropTransformComponent::apply_rigid(RenderingScene& scene, CommandBuffer* cmd) {
    TLAS* tlas = scene.tlas();
    // A scene with nothing to draw has no structure, and no slot has anything to move.
    if (!tlas && scene.instance_count() == 0) return;
    if (!tlas) {
        report_assertion_failed("i < mSize");
        return;
    }
    GraphicsBuffer* entities = scene.entity_buffer();
    GraphicsBuffer* rtInstances = gfx::tlas_get_instance_buffer(tlas);
    if (!rigidShader || !indirection || !followerBuffer || !entities || !rtInstances) return;

    u32 push[16] = {};
    push[0] = rigidCount;
    push[1] = followers.size();
    gfx::cmdb_set_compute_shader_push_constants(cmd, rigidShader, push);
    gfx::cmdb_set_compute_shader_buffer(cmd, rigidShader, "_IndirectionBuffer", indirection);
    gfx::cmdb_set_compute_shader_buffer(cmd, rigidShader, "_RigidFollowerBuffer", followerBuffer);
    gfx::cmdb_set_compute_shader_buffer(cmd, rigidShader, "_RigidPositionBuffer", rigidPositions);
    gfx::cmdb_set_compute_shader_buffer(cmd, rigidShader, "_RigidRotationBuffer", rigidRotations);
    gfx::cmdb_set_compute_shader_buffer(cmd, rigidShader, "_RTInstanceDataRW", rtInstances);
    gfx::cmdb_set_compute_shader_buffer(cmd, rigidShader, "_EntityBufferRW", entities);
    gfx::cmdb_dispatch(cmd, rigidShader, groups(u64(rigidCount) + followers.size(), kRigidGroup), 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(cmd, entities);
    // The top-level build reads the instances next.
    gfx::cmdb_barrier_graphics_buffer(cmd, rtInstances);
    scene.mark_instances_moved();
}

bool InteropTransformComponent::apply_deformables(RenderingScene& scene, CommandBuffer* cmd, bool enterFaces) {
    GraphicsBuffer* entityBuffer = scene.entity_buffer();
    GraphicsBuffer* vertices = scene.vertex_buffer();
    GraphicsBuffer* meshlets = scene.meshlet_buffer();
    GraphicsBuffer* instances = scene.instance_buffer();
    GraphicsBuffer* faceCounter = scene.face_counter_buffer();
    GraphicsBuffer* connectivity = scene.connectivity_buffer();
    GraphicsBuffer* overflow = scene.connectivity_overflow_buffer();
    if (!deformVertexShader || !deformTriangleShader || !indirection || !entityBuffer || !vertices || !meshlets ||
        !instances || !faceCounter || !connectivity || !overflow)
        return false;
    // The triangles program enters the caller's triangles into a connectivity
    // cleared here, before the first object.
    enterFaces = enterFaces && scene.clear_connectivity(cmd);

    const Vector<GpuEntity>& entities = scene.entities();
    scene.mark_dynamic_geometry_changed();
    // Objects past the reference list have no slot: one line for all of them.
    const u64 slots = slotToInstance.size();
    const u64 first = deformSlotBase;
    const u64 objects = first >= slots ? 0 : (slots - first < deformObjectCount ? slots - first : deformObjectCount);
    if (objects < deformObjectCount) report_assertion("Interop Transform: Invalid entity index in indirection table.");

    // The push constants of each object that resolves to a dynamic mesh's
    // entity, with its offsets into the shared arrays, given to `apply`;
    // `report` says what does not resolve.
    auto for_each_object = [&](bool report, auto&& apply) {
        u64 vertexOffset = 0;
        u64 triangleOffset = 0;
        for (u32 d = 0; d < u32(objects); ++d) {
            const u32 slot = u32(first + d);
            const u32 e = slotToInstance[slot];
            if (e == kUnresolved && slot < leftOutMeshes.size() && leftOutMeshes[slot].named) {
                // Left out of the scene (reported with the references): its
                // object in the shared arrays is skipped.
                vertexOffset += leftOutMeshes[slot].vertexCount;
                triangleOffset += leftOutMeshes[slot].triangleCount;
                continue;
            }
            if (e == kUnresolved) {
                if (report) report_assertion("Interop Transform: Invalid entity index in indirection table.");
                continue;
            }
            if (e >= entities.size()) {
                if (report) report_assertion_failed("i < mSize");
                continue;
            }
            const GpuEntity& entity = entities[e];
            if (!entity.dynamic) {
                // A mesh asset's vertices are shared by all its instances, and its
                // record holds the mesh id where a dynamic mesh keeps its counts.
                if (report)
                    report_assertion("Interop Transform: Deformable slot names an instance that is not a dynamic mesh.");
                continue;
            }
            // Offsets past what the caller's arrays hold read nothing; the
            // programs then leave the vertices and empty the triangles.
            u32 push[16] = {};
            push[0] = deformObjectCount;
            push[1] = deformVertexCount;
            push[2] = deformTriangleCount;
            push[3] = e;
            push[4] = vertexOffset < deformVertexCount ? u32(vertexOffset) : deformVertexCount;
            push[5] = entity.vertexCount;
            push[6] = triangleOffset < deformTriangleCount ? u32(triangleOffset) : deformTriangleCount;
            push[7] = entity.triangleCount;
            push[8] = entity.activeTriangleCount;
            apply(push);
            vertexOffset += entity.vertexCount;
            triangleOffset += entity.triangleCount;
        }
    };
    auto dispatch_triangles = [&](u32* push) {
        gfx::cmdb_set_compute_shader_push_constants(cmd, deformTriangleShader, push);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformTriangleShader, "_EntityBuffer", entityBuffer);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformTriangleShader, "_InstanceBuffer", instances);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformTriangleShader, "_DeformableIndexBuffer", deformTriangles);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformTriangleShader, "_MeshletBufferRW", meshlets);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformTriangleShader, "_DeformablePositionBuffer", deformPositions);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformTriangleShader, "_FaceCounterBufferRW", faceCounter);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformTriangleShader, "_ConnectivityBufferRW", connectivity);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformTriangleShader, "_ConnectivityOverflowBufferRW", overflow);
        gfx::cmdb_dispatch(cmd, deformTriangleShader, groups(push[7], kTriangleGroup), 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, meshlets);
        if (push[9] != 0) {
            gfx::cmdb_barrier_graphics_buffer(cmd, faceCounter);
            gfx::cmdb_barrier_graphics_buffer(cmd, connectivity);
            gfx::cmdb_barrier_graphics_buffer(cmd, overflow);
        }
    };

    for_each_object(true, [&](u32* push) {
        push[9] = enterFaces ? 1u : 0u;
        gfx::cmdb_set_compute_shader_push_constants(cmd, deformVertexShader, push);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformVertexShader, "_DeformablePositionBuffer", deformPositions);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformVertexShader, "_DeformableUVBuffer", deformUVs);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformVertexShader, "_EntityBuffer", entityBuffer);
        gfx::cmdb_set_compute_shader_buffer(cmd, deformVertexShader, "_VertexBufferRW", vertices);
        gfx::cmdb_dispatch(cmd, deformVertexShader, groups(push[5], kVertexGroup), 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, vertices);
        dispatch_triangles(push);
    });
    if (enterFaces) {
        // The faces of vertices of more than 8 go into the ranges the
        // arrangement hands out, in a second pass over the same triangles.
        scene.arrange_connectivity(cmd, 0);
        for_each_object(false, [&](u32* push) {
            push[9] = 2u;
            dispatch_triangles(push);
        });
        scene.arrange_connectivity(cmd, 1);
    } else {
        // The triangles program binds the connectivity for writing and leaves
        // it alone unless it enters faces; the validation layer cannot tell and
        // takes each dispatch for a write, which the geometry update's vertex
        // program then reads. One barrier after the last object states the
        // order it wants.
        gfx::cmdb_barrier_graphics_buffer(cmd, faceCounter);
        gfx::cmdb_barrier_graphics_buffer(cmd, connectivity);
        gfx::cmdb_barrier_graphics_buffer(cmd, overflow);
    }
    return enterFaces;
}

u32 InteropTransformComponent::active_triangles(const RenderingScene& scene, u32 d) const {
    const u64 slot = u64(deformSlotBase) + d;
    const u32 e = slot < slotToInstance.size() ? slotToInstance[u32(slot)] : kUnresolved;
    const Vector<GpuEntity>& entities = scene.entities();
    return e < entities.size() && entities[e].dynamic ? entities[e].activeTriangleCount : kUnresolved;
}

bool InteropTransformComponent::active_counts_changed(const RenderingScene& scene) const {
    if (connectedActive.size() != deformObjectCount) return true;
    for (u32 d = 0; d < deformObjectCount; ++d)
        if (connectedActive[d] != active_triangles(scene, d)) return true;
    return false;
}

void InteropTransformComponent::apply_cameras(RenderingScene& scene, CommandBuffer* cmd) {
    GraphicsBuffer* camBuff = scene.cameras().cam_buffer();
    const u32 n = scene.cameras().camera_count();
    if (!cameraShader || !camBuff) return;
    u32 push[16] = {};
    push[0] = n;
    gfx::cmdb_set_compute_shader_push_constants(cmd, cameraShader, push);
    gfx::cmdb_set_compute_shader_buffer(cmd, cameraShader, "_CameraPositionBuffer", cameraPositions);
    gfx::cmdb_set_compute_shader_buffer(cmd, cameraShader, "_CameraRotationBuffer", cameraRotations);
    gfx::cmdb_set_compute_shader_buffer(cmd, cameraShader, "_CameraBufferRW", camBuff);
    gfx::cmdb_dispatch(cmd, cameraShader, groups(n, kCameraGroup), 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(cmd, camBuff);
}

void InteropTransformComponent::pre_render(RenderingScene& scene, CommandBuffer* cmd) {
    if (!cmd) return;
    // A new table routes the slots anew: everything is applied again.
    const bool rerouted = indirectionDirty != 0;
    if (rerouted) upload_indirection(scene.mDevice, cmd);
    const bool rigidDue = !writesReported || rigidPending || rerouted;
    const bool deformDue = !writesReported || deformPending || rerouted;
    rigidPending = 0;
    deformPending = 0;
    // The shared buffers hold what CUDA wrote (its copies have finished): each
    // read here is acquired from CUDA first and released back to it after, so
    // that the next frame's copies may write them again.
    if (rigidDue && rigidPositions && rigidRotations && rigidCount > 0) {
        GraphicsBuffer* shared[] = {rigidPositions, rigidRotations};
        for (GraphicsBuffer* b : shared) gfx::cmdb_acquire_exported_buffer(cmd, b);
        apply_rigid(scene, cmd);
        for (GraphicsBuffer* b : shared) gfx::cmdb_release_exported_buffer(cmd, b);
    }
    // The connectivity is built from the caller's triangles as they are
    // written: once per hand-over of the shared buffers and after a change of
    // the triangles an object draws, or every time when some dynamic mesh
    // asks for dynamic connectivity.
    if (deformPositions && deformUVs && deformTriangles && deformVertexCount > 0) {
        const bool connect = connectivityPending || dynamicConnectivity || active_counts_changed(scene);
        if (deformDue || connect) {
            GraphicsBuffer* shared[] = {deformPositions, deformUVs, deformTriangles};
            for (GraphicsBuffer* b : shared) gfx::cmdb_acquire_exported_buffer(cmd, b);
            const bool entered = apply_deformables(scene, cmd, connect);
            for (GraphicsBuffer* b : shared) gfx::cmdb_release_exported_buffer(cmd, b);
            if (entered) {
                if (!dynamicConnectivity) connectivityPending = 0;
                if (connectedActive.resize(deformObjectCount))
                    for (u32 d = 0; d < deformObjectCount; ++d) connectedActive[d] = active_triangles(scene, d);
            }
        }
    }
    if (cameraPositions && cameraRotations) {
        GraphicsBuffer* shared[] = {cameraPositions, cameraRotations};
        for (GraphicsBuffer* b : shared) gfx::cmdb_acquire_exported_buffer(cmd, b);
        apply_cameras(scene, cmd);
        for (GraphicsBuffer* b : shared) gfx::cmdb_release_exported_buffer(cmd, b);
    }
}
