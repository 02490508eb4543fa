// Programs from the shader library by slot, checked before the graphics layer
// sees them.
#include "rendering/shader_programs.h"

#include "core/log.h"
#include "core/singleton.h"
#include "graphics/graphics_api.h"

namespace {

constexpr const char* kTag = "ShaderPrograms";

}  // namespace

const char* shader_kind_name(u32 kind) {
    switch (EShaderKind(kind)) {
    case EShaderKind::Vertex: return "vertex";
    case EShaderKind::Fragment: return "fragment";
    case EShaderKind::RayGeneration: return "ray generation";
    case EShaderKind::Miss: return "miss";
    case EShaderKind::Compute: return "compute";
    case EShaderKind::ClosestHit: return "closest hit";
    }
    return "unknown";
}

const ShaderRecord* shader_program(u32 slot, EShaderKind kind) { return shader_program(nullptr, slot, kind); }

const ShaderRecord* shader_program(const ShaderLibrary* library, u32 slot, EShaderKind kind) {
    if (!library) {
        if (!Singleton<ShaderLibrary>::exists()) {
            KIV_LOG_ERROR(kTag, "ShaderPrograms: No shader library for slot %u.", slot);
            return nullptr;
        }
        library = Singleton<ShaderLibrary>::get();
    }
    if (slot >= library->slot_count()) {
        KIV_LOG_ERROR(kTag, "ShaderPrograms: Slot %u is not a slot of the shader library.", slot);
        return nullptr;
    }
    // Looked up here rather than through get_shader, so that a missing slot is
    // one line that names it.
    const u64 uuid = library->slot_uuid(slot);
    const ShaderRecord* record = uuid ? library->find_shader(uuid) : nullptr;
    if (!record) {
        KIV_LOG_ERROR(kTag, "ShaderPrograms: Slot %u of the shader library has no shader.", slot);
        return nullptr;
    }
    if (record->kind != u32(kind)) {
        KIV_LOG_ERROR(kTag, "ShaderPrograms: Slot %u holds a %s shader where a %s shader is needed.", slot,
                      shader_kind_name(record->kind), shader_kind_name(u32(kind)));
        return nullptr;
    }
    return record;
}

ComputeShader* create_compute_program(Device* device, u32 slot) {
    const ShaderRecord* shader = shader_program(slot, EShaderKind::Compute);
    if (!shader || !device) return nullptr;
    return gfx::create_compute_shader(device, shader);  // a refusal is reported by the graphics layer
}

GraphicsPipeline* create_graphics_program(Device* device, const GraphicsPipelineDescriptor& descriptor,
                                          u32 vertexSlot, u32 fragmentSlot) {
    const ShaderRecord* vertex = shader_program(vertexSlot, EShaderKind::Vertex);
    const ShaderRecord* fragment = shader_program(fragmentSlot, EShaderKind::Fragment);
    if (!vertex || !fragment || !device) return nullptr;
    return gfx::create_graphics_pipeline(device, &descriptor, vertex, fragment);
}

RTPipeline* create_ray_tracing_program(Device* device, u32 rayGenSlot, u32 missSlot, u32 closestHitSlot) {
    const ShaderRecord* rayGen = shader_program(rayGenSlot, EShaderKind::RayGeneration);
    const ShaderRecord* miss = shader_program(missSlot, EShaderKind::Miss);
    const ShaderRecord* hit = shader_program(closestHitSlot, EShaderKind::ClosestHit);
    if (!rayGen || !miss || !hit || !device) return nullptr;
    return gfx::create_rt_pipeline(device, rayGen, miss, hit);
}
