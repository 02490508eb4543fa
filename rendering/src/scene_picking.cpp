// Scene picking: one ray query on the GPU per call, read back at once.
#include "rendering/scene_picking.h"

#include <cfloat>
#include <cstring>

#include "core/log.h"
#include "graphics/graphics_api.h"
#include "ray_hit_bindings.h"
#include "rendering/rendering_scene.h"
#include "rendering/shader_programs.h"

namespace {

constexpr const char* kTag = "Scene Picking";

void destroy(ComputeShader*& shader) {
    if (shader) gfx::destroy_compute_shader(shader);
    shader = nullptr;
}

void destroy(GraphicsBuffer*& buffer) {
    if (buffer) gfx::destroy_graphics_buffer(buffer);
    buffer = nullptr;
}

u32 bits(f32 value) {
    u32 word;
    std::memcpy(&word, &value, 4);
    return word;
}

}  // namespace

void ScenePicking::init(Device* device) {
    mDevice = device;
    destroy(mRayShader);
    destroy(mPixelShader);
    destroy(mResult);
    destroy(mReadback);
    if (!device) return;
    mRayShader = create_compute_program(device, shader_slot::kPickByRay);
    mPixelShader = create_compute_program(device, shader_slot::kPickByPixel);
    mResult = gfx::create_graphics_buffer(device, sizeof(PickResult), sizeof(PickResult), EGraphicsBufferType::Default,
                                          0, "Scene Picking Result");
    mReadback = gfx::create_graphics_buffer(device, sizeof(PickResult), sizeof(PickResult),
                                            EGraphicsBufferType::Readback, 0, "Scene Picking Readback");
}

void ScenePicking::release() {
    destroy(mReadback);
    destroy(mResult);
    destroy(mPixelShader);
    destroy(mRayShader);
    mDevice = nullptr;
}

bool ScenePicking::run(const PickRequest& request, ComputeShader* shader, const u32* push, bool pixel,
                       PickResult* out) {
    if (!out || !request.scene || !request.queue || !request.commandBuffer) return false;
    TLAS* tlas = request.scene->tlas();
    if (!tlas && request.scene->instance_count() == 0) {
        // A scene with nothing to draw (no instance, or none whose mesh
        // loaded) has no structure to trace: every ray misses.
        *out = PickResult{float3(FLT_MAX, FLT_MAX, FLT_MAX), kNoHit};
        return true;
    }
    if (!tlas) {
        report_assertion_failed("i < mSize");
        return false;
    }
    if (!shader || !mResult || !mReadback) {
        KIV_LOG_ERROR(kTag, "ScenePicking: Not initialised; the query does not run.");
        return false;
    }
    GraphicsBuffer* cameras = pixel ? request.scene->cameras().cam_buffer() : nullptr;
    if (pixel && !cameras) {
        KIV_LOG_ERROR(kTag, "ScenePicking: The scene has no camera buffer; the query does not run.");
        return false;
    }

    CommandBuffer* cmd = request.commandBuffer;
    gfx::cmdb_reset(cmd);
    if (pixel && request.cameraIndex == -1) {
        // The main camera's slot is written only when a frame renders it; a pick
        // before that (or after the main camera moved) would see an old record.
        request.scene->cameras().upload_main(cmd);
        gfx::cmdb_barrier_graphics_buffer(cmd, cameras);
    }
    gfx::cmdb_set_compute_shader_push_constants(cmd, shader, push);
    if (pixel) {
        // A pixel meets what the frame shows: the materials decide (clipped
        // texels, single-sided faces, transparency).
        gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_CameraBuffer", cameras);
        bind_ray_hit_inputs(cmd, shader, *request.scene);
    }
    gfx::cmdb_set_compute_shader_rtas(cmd, shader, "_SceneRTAS", tlas);
    gfx::cmdb_set_compute_shader_buffer(cmd, shader, "_RayCastResBufferRW", mResult);
    gfx::cmdb_dispatch(cmd, shader, 1, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(cmd, mResult);
    gfx::cmdb_copy_graphics_buffer(cmd, mResult, 0, mReadback, 0, sizeof(PickResult));
    const EQueueResult result = gfx::submit_and_wait(request.queue, cmd);
    if (result != EQueueResult::Success) {
        // The read-back holds an earlier query's answer, or nothing.
        KIV_LOG_ERROR(kTag, "ScenePicking: The query did not run on the GPU: %s.", queue_result_text(result));
        return false;
    }

    const void* mapped = gfx::graphics_buffer_map(mReadback);
    if (!mapped) return false;
    std::memcpy(out, mapped, sizeof(PickResult));
    gfx::graphics_buffer_unmap(mReadback);
    return true;
}

bool ScenePicking::pick_pixel(const PickRequest& request, PickResult* out) {
    if (request.scene && request.cameraIndex != -1 &&
        (request.cameraIndex < 0 || u32(request.cameraIndex) >= request.scene->cameras().camera_count())) {
        KIV_LOG_ERROR(kTag, "ScenePicking: Camera %d is not a camera of the scene.", request.cameraIndex);
        return false;
    }
    u32 push[16] = {};
    push[0] = u32(request.cameraIndex);
    push[1] = request.x;
    push[2] = request.y;
    push[3] = request.lensDistortion ? 1u : 0u;
    push[4] = request.scene ? request.scene->textures().texture_2d_count() : 0u;
    return run(request, mPixelShader, push, true, out);
}

bool ScenePicking::trace_ray(const PickRequest& request, PickResult* out) {
    u32 push[16] = {};
    const f32 words[8] = {request.origin.x,    request.origin.y,    request.origin.z, request.direction.x,
                          request.direction.y, request.direction.z, request.range.x,  request.range.y};
    for (u32 i = 0; i < 8; ++i) push[i] = bits(words[i]);
    return run(request, mRayShader, push, false, out);
}
