// The rendering scene's GPU side: the build of the geometry buffers and the
// acceleration structures, and the two geometry compute steps (connectivity
// and deformation of dynamic meshes).
#include <cstring>

#include "core/log.h"
#include "graphics/device_limits.h"
#include "graphics/graphics_api.h"
#include "rendering/rendering_scene.h"
#include "rendering/transient_pool.h"

namespace {

// Builds the rendering scene's device data and records its two geometry compute steps. build is
// the entry point: it uploads lights, cameras and fields, then creates and fills the geometry
// buffers, builds the acceleration structures and the transparent-instance lists, and records the
// connectivity pass. Each step runs in its own submit_and_wait. The connectivity pass (clear, two
// build passes, each followed by an arrange) writes the connectivity, face-counter and overflow
// buffers once at build time. update_geometry reads them each time the dynamic geometry changes:
// it schedules the dynamic entities, writes per-instance deformation data, then rewrites the
// dynamic vertices in place.
constexpr const char* kRebuildMessage = "RenderingScene::build: The rendering scene was rebuild with pre-existing data.";

// Positions in mShaders. The connectivity steps use the last three, and update_geometry uses the
// first four; update_geometry returns at once if any entry of mShaders is null.
enum ShaderIndex : u32 {
    kArgumentClear = 0,  // slot 12
    kSchedule = 1,       // slot 13
    kTriangles = 2,      // slot 14
    kVertices = 3,       // slot 15
    kConnectivityClear = 4,  // slot 10
    kConnectivityBuild = 5,  // slot 11
    kConnectivityArrange = 6,  // slot 9
};

// The most work groups one dispatch may name (the smallest limit devices
// report for the x count).
constexpr u32 kMaxGroups = 65535;

// A buffer never smaller than one element.
u64 at_least(u64 bytes, u64 element) { return bytes < element ? element : bytes; }

}  // namespace

// Sizes every geometry buffer from the CPU-side arrays and also fixes mDynamicInstanceEnd, which
// update_geometry later uses to size its deformation buffer. Returns false, with everything
// released, if any buffer fails.
bool RenderingScene::create_geometry_buffers() {
    const u64 V = mVertices.size();
    const u64 MI = mMeshletIndices.size();
    const u64 I = mInstances.size();
    const u64 E = mEntities.size();
    const u64 M = mMaterials.count();
    const u64 L = mUvLayouts.size();
    // The overflow list of the connectivity: its counter, then room for every
    // corner of every triangle slot of the dynamic meshes.
    u64 dynamicSlots = 0;
    // mDynamicInstanceEnd ends up one past the highest instance index that any dynamic entity
    // reaches, or 0 when no entity is dynamic.
    mDynamicInstanceEnd = 0;
    for (const GpuEntity& entity : mEntities) {
        // Static entities, and entities whose meshlet count is kNone, add neither overflow room
        // nor deformation range.
        if (!entity.dynamic || entity.meshletCount == kNone) continue;
        dynamicSlots += u64(entity.meshletCount) * kMeshletTriangles;
        const u64 end = u64(entity.firstInstance) + entity.meshletCount;
        if (end > mDynamicInstanceEnd) mDynamicInstanceEnd = u32(end);
    }
    // One counter word plus three words per triangle slot. For example, 100 dynamic triangle slots
    // give (1 + 300) * 4 = 1204 bytes; with no dynamic meshes this is still 4 bytes.
    const u64 overflowBytes = (1 + 3 * dynamicSlots) * 4;
    constexpr u32 kDefault = u32(EGraphicsBufferType::Default);
    const u32 vertexFlags = u32(EGraphicsBufferFlags::Vertex) | u32(EGraphicsBufferFlags::BuildInput);
    const u32 indexFlags = u32(EGraphicsBufferFlags::Index) | u32(EGraphicsBufferFlags::BuildInput);
    // The staging buffer must hold every block that build copies back to back, so this sum must
    // stay at least as large as the blocks' total bytes.
    const u64 uploadBytes =
        V * 80 + E * sizeof(GpuEntity) + M * sizeof(GpuMaterial) + I * sizeof(GpuInstance) + MI * 4 + L * 4;

    // at_least keeps each buffer non-empty when its array is empty; for example, at_least(0, 4)
    // gives 4.
    mUploadBuffer = gfx::create_graphics_buffer(mDevice, at_least(uploadBytes, 4), 4, EGraphicsBufferType::Upload, 0,
                                                "Upload Buffer");
    mVertexBuffer = gfx::create_graphics_buffer(mDevice, at_least(V * sizeof(RenderVertex), sizeof(RenderVertex)),
                                                sizeof(RenderVertex), EGraphicsBufferType(kDefault), vertexFlags, "Vertices");
    mMeshletBuffer = gfx::create_graphics_buffer(mDevice, at_least(MI * 4, 4), 4, EGraphicsBufferType(kDefault),
                                                 indexFlags, "Meshlets");
    mConnectivityBuffer = gfx::create_graphics_buffer(mDevice, at_least(V * kConnectivityBytes, kConnectivityBytes),
                                                      kConnectivityBytes, EGraphicsBufferType(kDefault), 0, "Connectivity");
    mInstanceBuffer = gfx::create_graphics_buffer(mDevice, at_least(I * sizeof(GpuInstance), sizeof(GpuInstance)),
                                                  sizeof(GpuInstance), EGraphicsBufferType(kDefault), 0, "Instances");
    mEntityBuffer = gfx::create_graphics_buffer(mDevice, at_least(E * sizeof(GpuEntity), sizeof(GpuEntity)),
                                                sizeof(GpuEntity), EGraphicsBufferType(kDefault), 0, "Entities");
    mMaterialBuffer = gfx::create_graphics_buffer(mDevice, at_least(M * sizeof(GpuMaterial), sizeof(GpuMaterial)),
                                                  sizeof(GpuMaterial), EGraphicsBufferType(kDefault), 0, "Materials");
    mFaceCounterBuffer = gfx::create_graphics_buffer(mDevice, at_least(V * 4, 4), 4, EGraphicsBufferType(kDefault), 0,
                                                     nullptr);
    mUvLayoutBuffer = gfx::create_graphics_buffer(mDevice, at_least(L * 4, 4), 4, EGraphicsBufferType(kDefault), 0,
                                                  "Uv Layouts");
    mConnectivityOverflowBuffer = gfx::create_graphics_buffer(mDevice, overflowBytes, 4, EGraphicsBufferType(kDefault),
                                                              0, "Connectivity Overflow");
    // Success only when every allocation succeeded; a partial set is never kept.
    if (mUploadBuffer && mVertexBuffer && mMeshletBuffer && mConnectivityBuffer && mInstanceBuffer && mEntityBuffer &&
        mMaterialBuffer && mFaceCounterBuffer && mUvLayoutBuffer && mConnectivityOverflowBuffer)
        return true;
    KIV_LOG_ERROR("Rendering Server", "RenderingScene: Failed to create the scene's geometry buffers (%llu vertices, "
                  "%llu meshlet indices).",
                  (unsigned long long)V, (unsigned long long)MI);
    // On failure the upload buffer is destroyed and nulled here together with the others; build
    // then reports OutOfDeviceMemory.
    destroy_geometry_buffers();
    if (mUploadBuffer) gfx::destroy_graphics_buffer(mUploadBuffer);
    mUploadBuffer = nullptr;
    return false;
}

// Orders the transparent instances into runs for the forward mode, uploads them once, and creates
// the depth-entry buffer that prepare_transparent_depth fills later. Every failure is logged and
// only leaves the forward transparency without its buffers.
void RenderingScene::create_transparent_buffer() {
    if (!build_transparent_runs(mInstances.data(), mInstances.size(), mEntities.data(), mEntities.size(),
                                mVertices.data(), mVertices.size(), mMeshletIndices.data(), mMeshletIndices.size(),
                                mTransparentRuns)) {
        KIV_LOG_ERROR("Rendering Server", "RenderingScene: Out of memory for the transparent instances' order; "
                      "they are not drawn in the forward mode.");
        return;
    }
    // With no runs, neither buffer is created, so later code sees null buffers.
    if (mTransparentRuns.runCount == 0) return;
    // The words hold runCount run records of kRunWords each, followed by the instance list; list
    // points at that list.
    const u32* list = mTransparentRuns.words.data() + u64(mTransparentRuns.runCount) * TransparentRuns::kRunWords;
    mTransparentDoubleSided = 0;
    // Set to 1 if any listed instance is double-sided. Indices outside mInstances are skipped
    // rather than read.
    for (u32 entry = 0; entry < mTransparentRuns.instanceCount; ++entry)
        if (list[entry] < mInstances.size() && (mInstances[list[entry]].flags & GpuInstance::kDoubleSided))
            mTransparentDoubleSided = 1;
    // Written once by the CPU, read by the order program of every forward frame.
    const u64 bytes = u64(mTransparentRuns.words.size()) * 4;
    mTransparentBuffer = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0,
                                                     "Transparent Instances");
    if (mTransparentBuffer) {
        gfx::graphics_buffer_upload(mTransparentBuffer, mTransparentRuns.words.data(), bytes, 0);
    } else {
        KIV_LOG_ERROR("Rendering Server", "RenderingScene: Failed to create the transparent instances' buffer; they "
                      "are not drawn in the forward mode.");
        return;
    }
    // Room for every entry after the four header words, which stay zero;
    // written by the CPU whenever the entries that may hide change.
    const u64 depthBytes = (u64(kTransparentDepthHeaderWords) + mTransparentRuns.instanceCount) * 4;
    mTransparentDepthBuffer = gfx::create_graphics_buffer(mDevice, depthBytes, 4, EGraphicsBufferType::Upload, 0,
                                                          "Transparent Depth Instances");
    // Clearing the cached list makes the first prepare_transparent_depth call see a difference and
    // upload its entries.
    mTransparentDepthList.clear();
    if (mTransparentDepthBuffer) {
        const u32 header[kTransparentDepthHeaderWords] = {};
        // Only the header is written here; entries are written at an offset past it by
        // prepare_transparent_depth.
        gfx::graphics_buffer_upload(mTransparentDepthBuffer, header, sizeof(header), 0);
    } else {
        KIV_LOG_ERROR("Rendering Server", "RenderingScene: Failed to create the transparent instances' depth buffer; "
                      "their fragments of opacity 1 do not hide what lies behind them in the forward mode.");
    }
}

// Picks which transparent instances go into the depth-only draw and returns their count. It
// computes an alpha bound per material, chooses the entries into mTransparentDepthNext, and
// uploads them only when they differ from the list last uploaded.
u32 RenderingScene::prepare_transparent_depth() {
    if (!mTransparentDepthBuffer) return 0;
    const Vector<GpuMaterial>& materials = mMaterials.records();
    // ok stays false once any allocation fails, and the later steps are skipped.
    bool ok = mMaterialAlphaBounds.resize(materials.size());
    for (u32 m = 0; ok && m < materials.size(); ++m)
        mMaterialAlphaBounds[m] = material_alpha_bound(materials[m], mTextures);
    ok = ok && transparent_depth_entries(mTransparentRuns, mInstances.data(), mInstances.size(),
                                         mMaterialAlphaBounds.data(), mMaterialAlphaBounds.size(),
                                         mTransparentDepthNext);
    if (!ok) {
        // Without room to choose, every entry is drawn: the depth-only draw
        // leaves out on its own the fragments that do not hide.
        KIV_LOG_ERROR("Rendering Server", "RenderingScene: Out of memory for the transparent instances' depth "
                      "entries; all of them are drawn.");
        const u32* list = mTransparentRuns.words.data() + u64(mTransparentRuns.runCount) * TransparentRuns::kRunWords;
        mTransparentDepthNext.clear();
        // If even the full-list copy cannot be allocated, 0 entries are drawn and the previous
        // list stays cached.
        if (!mTransparentDepthNext.resize(mTransparentRuns.instanceCount)) return 0;
        std::memcpy(mTransparentDepthNext.data(), list, u64(mTransparentRuns.instanceCount) * 4);
    }
    const u32 count = mTransparentDepthNext.size();
    // Equal counts with equal bytes mean the device buffer already holds this list, so nothing is
    // uploaded.
    const bool same =
        count == mTransparentDepthList.size() &&
        (count == 0 || std::memcmp(mTransparentDepthNext.data(), mTransparentDepthList.data(), u64(count) * 4) == 0);
    if (same) return count;
    if (count > 0)
        gfx::graphics_buffer_upload(mTransparentDepthBuffer, mTransparentDepthNext.data(), u64(count) * 4,
                                    u64(kTransparentDepthHeaderWords) * 4);
    // The swap keeps the uploaded list as the new reference, and reuses the old storage for the
    // next call's candidate list.
    mTransparentDepthList.swap(mTransparentDepthNext);
    return count;
}

// Creates the draw-data texture on first use and returns it. It returns null without retrying once
// creation has been refused, and it also returns null when there is no device or no entity.
Texture* RenderingScene::ensure_draw_data_texture() {
    static_assert(sizeof(GpuCamera) == kDrawDataCameraTexels * 16 && sizeof(GpuEntity) == kDrawDataEntityTexels * 16,
                  "the draw data mirrors whole camera and entity records");
    if (mDrawDataTexture || mDrawDataRefused || !mDevice || mEntities.empty()) return mDrawDataTexture;
    // The camera record comes first, followed by one fixed-size record per entity, with 16 bytes
    // per texel.
    const u64 texels = kDrawDataCameraTexels + u64(mEntities.size()) * kDrawDataEntityTexels;
    // Rows are rounded up: for example, 1025 texels over a width of 1024 take 2 rows.
    const u64 rows = (texels + kDrawDataWidth - 1) / kDrawDataWidth;
    if (rows > gfx::device_limits(mDevice).maxImageDimension2D) {
        KIV_LOG_ERROR("Rendering Server", "RenderingScene: %u entities do not fit the draw-data texture; the scene "
                      "is not drawn by rasterisation.", mEntities.size());
        // mDrawDataRefused makes later calls return null at once instead of logging again.
        mDrawDataRefused = 1;
        return nullptr;
    }
    mDrawDataTexture = gfx::create_texture(mDevice, ETextureDimension::Tex2D, kDrawDataWidth, u32(rows), 1, 1, 1,
                                           ETextureFormat::RGBA32_UInt, nullptr, "Draw Data");
    if (!mDrawDataTexture) {
        KIV_LOG_ERROR("Rendering Server", "RenderingScene: Failed to create the draw-data texture (%u x %llu); the "
                      "scene is not drawn by rasterisation.", kDrawDataWidth, (unsigned long long)rows);
        mDrawDataRefused = 1;
    }
    return mDrawDataTexture;
}

// Runs the whole upload in separate submissions, each waited on before the next. A failure in any
// submission is returned at once, leaving the later steps undone.
EQueueResult RenderingScene::build(CommandQueue* queue, CommandBuffer* cmd) {
    // A second call only reports the assertion and carries on. The geometry block below is skipped
    // because mVertexBuffer is already set, but the connectivity and texture steps run again.
    if (mVertexBuffer) report_assertion(kRebuildMessage);

    gfx::cmdb_reset(cmd);
    mLights.upload(cmd);
    mCameras.upload(cmd);
    mSplatFields.copy(cmd);
    mVoxelLightField.copy(cmd);
    EQueueResult result = gfx::submit_and_wait(queue, cmd);
    if (result != EQueueResult::Success) return result;

    // Geometry buffers, acceleration structures and transparent lists are made only once, and only
    // for a scene with instances.
    if (!mInstances.empty() && !mVertexBuffer) {
        // Geometry that the device cannot hold, or that cannot be staged, is
        // no scene: the caller fails the load.
        if (!create_geometry_buffers()) return EQueueResult::OutOfDeviceMemory;
        struct Block {
            const void* data;
            u64 bytes;
            GraphicsBuffer* destination;
        };
        // The order here is the order of the blocks in the staging buffer; each block's bytes must
        // match the sizes that create_geometry_buffers summed.
        const Block blocks[] = {
            {mVertices.data(), u64(mVertices.size()) * sizeof(RenderVertex), mVertexBuffer},
            {mMeshletIndices.data(), u64(mMeshletIndices.size()) * 4, mMeshletBuffer},
            {mInstances.data(), u64(mInstances.size()) * sizeof(GpuInstance), mInstanceBuffer},
            {mEntities.data(), u64(mEntities.size()) * sizeof(GpuEntity), mEntityBuffer},
            {mMaterials.data(), u64(mMaterials.count()) * sizeof(GpuMaterial), mMaterialBuffer},
            {mUvLayouts.data(), u64(mUvLayouts.size()) * 4, mUvLayoutBuffer},
        };
        u8* staging = static_cast<u8*>(gfx::graphics_buffer_map(mUploadBuffer));
        if (!staging) return EQueueResult::OutOfHostMemory;
        gfx::cmdb_reset(cmd);
        u64 offset = 0;
        for (const Block& block : blocks) {
            // An empty array adds nothing and records no copy, so the offsets stay contiguous.
            if (block.bytes == 0) continue;
            std::memcpy(staging + offset, block.data, block.bytes);
            gfx::cmdb_copy_graphics_buffer(cmd, mUploadBuffer, offset, block.destination, 0, block.bytes);
            offset += block.bytes;
        }
        gfx::graphics_buffer_unmap(mUploadBuffer);
        // The copies must complete before the acceleration structures read the vertex and meshlet
        // buffers.
        result = gfx::submit_and_wait(queue, cmd);
        if (result == EQueueResult::Success) result = build_acceleration_structures(queue, cmd);
        if (result != EQueueResult::Success) return result;
        // Failures here are only logged, so they do not fail the build.
        create_transparent_buffer();
    }

    gfx::cmdb_reset(cmd);
    // Recorded on every build. It records nothing if the connectivity buffers or shaders are
    // missing, and the empty submission still runs.
    build_connectivity(cmd);
    result = gfx::submit_and_wait(queue, cmd);
    if (result != EQueueResult::Success) return result;

    return mTextures.upload(queue, cmd);
}

// Creates one BLAS per static mesh, one per dynamic entity, and a single TLAS whose instance j is
// entity j. It then uploads the instances and builds everything in one submission.
EQueueResult RenderingScene::build_acceleration_structures(CommandQueue* queue, CommandBuffer* cmd) {
    SceneAccelerationStructures& as = mAccelerationStructures;
    // A structure that a device with ray tracing cannot make (for want of
    // memory, reported by the backend) would leave the tracers without the
    // geometry: the scene fails.
    const bool tracing = gfx::device_has_feature(mDevice, u32(EDeviceFeature::RayTracing));
    for (SceneMesh& mesh : mMeshes) {
        // Empty meshes get no BLAS, so entities using them get an inactive instance.
        if (mesh.meshletCount == 0 || mesh.vertexCount == 0) continue;
        // A mesh with long triangles gets geometry of its structure's own.
        mesh.blas = as.add_mesh_blas(mVertexBuffer, mVertices.data(), mVertices.size(),
                                     mesh.firstVertexBlock * kVertexBlock, mesh.vertexCount, mMeshletBuffer,
                                     mMeshletIndices.data(), mMeshletIndices.size(), mesh.firstMeshlet,
                                     mesh.meshletCount);
        // On a device without ray tracing, kNone is accepted and the loop continues.
        if (tracing && mesh.blas == SceneAccelerationStructures::kNone) return EQueueResult::OutOfDeviceMemory;
    }
    const u32 E = mEntities.size();
    const u32 tlas = as.add_tlas(E);
    if (tracing && tlas == SceneAccelerationStructures::kNone) return EQueueResult::OutOfDeviceMemory;
    // The per-instance calls below address TLAS 0, so any other index is reported.
    if (tlas != 0) report_assertion("RenderingScene: Already allocated TLAS, shouldn't happen.");

    for (u32 j = 0; j < E; ++j) {
        const GpuEntity& entity = mEntities[j];
        u32 blas = SceneAccelerationStructures::kNone;
        if (entity.dynamic) {
            // mHasDynamic gates update_geometry; it is only set here.
            mHasDynamic = 1;
            SceneMesh* mesh = const_cast<SceneMesh*>(entity_mesh(j));
            if (mesh && mesh->meshletCount > 0 && mesh->vertexCount > 0) {
                const u32 firstMeshlet = mInstances[entity.firstInstance].meshlet;
                // A dynamic entity gets a BLAS over its own range of the shared vertex buffer,
                // marked dynamic. The handle is stored in the mesh record, replacing the value
                // add_mesh_blas gave it.
                mesh->blas = as.add_blas(mVertexBuffer, entity.firstVertexBlock * kVertexBlock + entity.vertexCount - 1,
                                         mMeshletBuffer, mesh->meshletCount * kMeshletTriangles, firstMeshlet * 768);
                if (tracing && mesh->blas == SceneAccelerationStructures::kNone) return EQueueResult::OutOfDeviceMemory;
                as.set_dynamic(mesh->blas, true);
                blas = mesh->blas;
            }
        } else if (const SceneMesh* mesh = entity_mesh(j)) {
            blas = mesh->blas;
        }
        // An entity without a structure keeps an inactive instance (no BLAS).
        as.set_instance_blas(0, j, blas);
        as.set_instance_transform(0, j, &entity.objectToWorld);
    }
    // With no TLAS made (for example, without ray tracing), nothing is uploaded or built, and this
    // counts as success.
    if (as.tlas_count() == 0) return EQueueResult::Success;
    as.upload_instances(0);
    gfx::cmdb_reset(cmd);
    as.upload_leaf_map(cmd);
    as.build(cmd, SceneAccelerationStructures::kBuildAllBlas | SceneAccelerationStructures::kBuildTlas);
    return gfx::submit_and_wait(queue, cmd);
}

// True only when there are vertices, all three connectivity buffers exist, and the clear and
// arrange shaders exist. The build shader is checked separately by build_connectivity.
bool RenderingScene::has_connectivity() const {
    return !mVertices.empty() && mConnectivityBuffer && mFaceCounterBuffer && mConnectivityOverflowBuffer &&
           mShaders[kConnectivityClear] && mShaders[kConnectivityArrange];
}

// Binds the three connectivity buffers and dispatches one group per full vertex block. The
// barriers make each pass's writes visible to the next pass.
void RenderingScene::record_connectivity_pass(CommandBuffer* cmd, ComputeShader* shader) {
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_ConnectivityBufferRW", mConnectivityBuffer);
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_FaceCounterBufferRW", mFaceCounterBuffer);
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_ConnectivityOverflowBufferRW", mConnectivityOverflowBuffer);
    // The programs loop over what the capped group count leaves.
    const u32 blocks = mVertices.size() / kVertexBlock;
    // For example, 70000 blocks dispatch 65535 groups; with fewer vertices than one block this
    // dispatches 0 groups.
    gfx::cmdb_dispatch(cmd, shader, i32(blocks < kMaxGroups ? blocks : kMaxGroups), 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(cmd, mFaceCounterBuffer);
    gfx::cmdb_barrier_graphics_buffer(cmd, mConnectivityBuffer);
    gfx::cmdb_barrier_graphics_buffer(cmd, mConnectivityOverflowBuffer);
}

bool RenderingScene::clear_connectivity(CommandBuffer* cmd) {
    if (!has_connectivity()) return false;
    record_connectivity_pass(cmd, mShaders[kConnectivityClear]);
    return true;
}

// step is passed as the first push constant, so the arrange program can tell which build pass (0
// or 1) it follows.
void RenderingScene::arrange_connectivity(CommandBuffer* cmd, u32 step) {
    if (!has_connectivity()) return;
    ComputeShader* arrange = mShaders[kConnectivityArrange];
    u32 push[16] = {};
    push[0] = step;
    gfx::cmdb_set_compute_shader_push_constants(cmd, arrange, push);
    record_connectivity_pass(cmd, arrange);
}

// Records clear, then build pass 0 and arrange step 0, then build pass 1 and arrange step 1. Pass
// 1 depends on the ranges that arrange step 0 handed out, so the order must not change.
void RenderingScene::build_connectivity(CommandBuffer* cmd) {
    ComputeShader* build = mShaders[kConnectivityBuild];
    if (!has_connectivity() || !build) return;

    gfx::cmdb_start_event(cmd, "Build Connectivity", nullptr);
    clear_connectivity(cmd);
    // Pass 0 counts every face at its vertices, pass 1 enters the faces of
    // vertices of more than 8 into the ranges the arrangement handed out.
    for (u32 pass = 0; pass < 2; ++pass) {
        for (u32 j = 0; j < mEntities.size(); ++j) {
            const GpuEntity& entity = mEntities[j];
            // Only dynamic entities with a real meshlet count take part, matching the overflow
            // room sized in create_geometry_buffers.
            if (!entity.dynamic || entity.meshletCount == 0 || entity.meshletCount == kNone) continue;
            // One group per meshlet, in dispatches the device's group-count
            // limit allows; each starts at its own first instance.
            for (u32 done = 0; done < entity.meshletCount;) {
                const u32 left = entity.meshletCount - done;
                // For example, 140000 meshlets give dispatches of 65535, 65535 and 4930 groups,
                // starting at firstInstance, firstInstance + 65535 and firstInstance + 131070.
                const u32 groups = left < kMaxGroups ? left : kMaxGroups;
                u32 push[16] = {};
                push[0] = entity.firstInstance + done;
                push[1] = pass;
                gfx::cmdb_set_compute_shader_push_constants(cmd, build, push);
                gfx::cmdb_set_compute_shader_buffer(cmd, build, "_FaceCounterBufferRW", mFaceCounterBuffer);
                gfx::cmdb_set_compute_shader_buffer(cmd, build, "_MeshletBuffer", mMeshletBuffer);
                gfx::cmdb_set_compute_shader_buffer(cmd, build, "_InstanceBuffer", mInstanceBuffer);
                gfx::cmdb_set_compute_shader_buffer(cmd, build, "_ConnectivityBufferRW", mConnectivityBuffer);
                gfx::cmdb_set_compute_shader_buffer(cmd, build, "_ConnectivityOverflowBufferRW",
                                                    mConnectivityOverflowBuffer);
                gfx::cmdb_dispatch(cmd, build, i32(groups), 1, 1, true);
                // Barriers after every dispatch keep the counter and overflow writes of
                // consecutive chunks in order.
                gfx::cmdb_barrier_graphics_buffer(cmd, mFaceCounterBuffer);
                gfx::cmdb_barrier_graphics_buffer(cmd, mConnectivityBuffer);
                gfx::cmdb_barrier_graphics_buffer(cmd, mConnectivityOverflowBuffer);
                done += groups;
            }
        }
        arrange_connectivity(cmd, pass);
    }
    gfx::cmdb_end_event(cmd);
}

// Records the deformation of the dynamic meshes into four transient buffers. A clear sets the
// indirect arguments, the schedule fills them along with the vertex-block and instance lists, the
// triangle step writes deformation data, and the vertex step reads it to rewrite the vertices.
void RenderingScene::update_geometry(CommandBuffer* cmd, TransientPool& pool) {
    // The step depends only on the dynamic vertices and triangles: without a
    // change it would write what the vertices already hold.
    if (!mHasDynamic || !mVertexBuffer || !mDynamicGeometryChanged) return;
    for (ComputeShader* shader : mShaders)
        if (!shader) return;
    const u32 V = mVertices.size();
    const u32 I = mInstances.size();
    const u32 E = mEntities.size();
    // The deformation data is kept at the instance's place among all
    // instances, but only the dynamic entities' instances have any: the
    // buffer ends with the last of them, not with the instances of the
    // meshes after it.
    const u32 deformed = mDynamicInstanceEnd;
    constexpr u32 kDefault = u32(EGraphicsBufferType::Default);
    // The step needs at least one full vertex block, at least one instance and some dynamic
    // instances. The last test keeps the deformation byte count within 32 bits.
    if (V < kVertexBlock || I == 0 || deformed == 0 || u64(deformed) * kDeformationBytesPerInstance > 0xFFFFFFFFull)
        return;

    // One word per vertex block and one word per instance, for the two schedules.
    TransientHandle vertexSchedule = pool.get_buffer(V / kVertexBlock * 4, 4, 0, kDefault);
    TransientHandle instanceSchedule = pool.get_buffer(I * 4, 4, 0, kDefault);
    // Two records of three words each: the vertex dispatch reads the one at offset 0, and the
    // triangle dispatch reads the one at offset 12.
    TransientHandle arguments = pool.get_buffer(24, 12, u32(EGraphicsBufferFlags::IndirectArgs), kDefault);
    TransientHandle deformation = pool.get_buffer(deformed * kDeformationBytesPerInstance, 32, 0, kDefault);
    // If any transient buffer is missing, nothing is recorded, but all four handles are still
    // released below.
    if (!vertexSchedule.empty() && !instanceSchedule.empty() && !arguments.empty() && !deformation.empty()) {
        GraphicsBuffer* args = arguments.buffer();
        ComputeShader* clear = mShaders[kArgumentClear];
        gfx::cmdb_set_compute_shader_buffer(cmd, clear, "_IndirectArgsBufferRW", args);
        // The arguments must be reset before the schedule adds to them.
        gfx::cmdb_dispatch(cmd, clear, 1, 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, args);

        ComputeShader* schedule = mShaders[kSchedule];
        u32 push[16] = {};
        push[0] = E;
        gfx::cmdb_set_compute_shader_push_constants(cmd, schedule, push);
        gfx::cmdb_set_compute_shader_buffer(cmd, schedule, "_EntityBuffer", mEntityBuffer);
        gfx::cmdb_set_compute_shader_buffer(cmd, schedule, "_IndirectArgsBufferRW", args);
        gfx::cmdb_set_compute_shader_buffer(cmd, schedule, "_VertexScheduleBufferRW", vertexSchedule.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, schedule, "_InstanceScheduleBufferRW", instanceSchedule.buffer());
        // One group per 32 entities, rounded up: for example, 70 entities give 3 groups.
        gfx::cmdb_dispatch(cmd, schedule, i32((E + 31) / 32), 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, args);
        gfx::cmdb_barrier_graphics_buffer(cmd, vertexSchedule.buffer());
        gfx::cmdb_barrier_graphics_buffer(cmd, instanceSchedule.buffer());

        ComputeShader* triangles = mShaders[kTriangles];
        gfx::cmdb_set_compute_shader_buffer(cmd, triangles, "_ScheduleBuffer", instanceSchedule.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, triangles, "_InstanceBuffer", mInstanceBuffer);
        gfx::cmdb_set_compute_shader_buffer(cmd, triangles, "_MeshletBuffer", mMeshletBuffer);
        gfx::cmdb_set_compute_shader_buffer(cmd, triangles, "_VertexBuffer", mVertexBuffer);
        gfx::cmdb_set_compute_shader_buffer(cmd, triangles, "_DeformationBufferRW", deformation.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, triangles, "_UvLayoutBufferRW", mUvLayoutBuffer);
        // The triangle step must finish before the vertex step, which reads the deformation data
        // it writes; the barriers below enforce this.
        gfx::cmdb_dispatch_indirect(cmd, triangles, args, 12, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, deformation.buffer());
        gfx::cmdb_barrier_graphics_buffer(cmd, mUvLayoutBuffer);

        ComputeShader* vertices = mShaders[kVertices];
        gfx::cmdb_set_compute_shader_buffer(cmd, vertices, "_ScheduleBuffer", vertexSchedule.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, vertices, "_DeformationBuffer", deformation.buffer());
        gfx::cmdb_set_compute_shader_buffer(cmd, vertices, "_ConnectivityBuffer", mConnectivityBuffer);
        gfx::cmdb_set_compute_shader_buffer(cmd, vertices, "_ConnectivityOverflowBuffer", mConnectivityOverflowBuffer);
        gfx::cmdb_set_compute_shader_buffer(cmd, vertices, "_VertexBufferRW", mVertexBuffer);
        // The vertex step also reads the connectivity built by build_connectivity, so it assumes
        // that pass ran after the geometry was uploaded.
        gfx::cmdb_dispatch_indirect(cmd, vertices, args, 0, true);
        gfx::cmdb_barrier_graphics_buffer(cmd, mVertexBuffer);
    }
    // Released even when nothing was recorded, so the pool gets back every handle it handed out.
    pool.release(vertexSchedule);
    pool.release(instanceSchedule);
    pool.release(arguments);
    pool.release(deformation);
}
