// Reads the engine's CPU copies of the GPU scene records: "Vertices",
// "Meshlets", the entities and their first meshlet's material, the camera
// record and the light list.
#include "engine_triangles.h"

#include <cstring>
#include <map>

#include "rendering/rendering_scene.h"
#include "rendering/scene_cameras.h"

bool raster_scene_from_engine(RenderingScene& scene, u32 cameraIndex, RasterScene& out) {
    out = RasterScene{};
    SceneCameras& cameras = scene.cameras();
    if (cameraIndex >= cameras.camera_count()) return false;
    const GpuCamera& camera = cameras.get_camera(cameraIndex);
    std::memcpy(out.viewProjection, &camera.viewProjection, sizeof(out.viewProjection));
    const float3 position = camera.get_position();
    out.cameraPosition[0] = position.x;
    out.cameraPosition[1] = position.y;
    out.cameraPosition[2] = position.z;
    out.width = camera.get_resolution().x;
    out.height = camera.get_resolution().y;
    const GpuLight* lights = scene.lights().lights();
    for (u32 i = 0; i < scene.lights().light_count(); ++i) {
        if ((lights[i].flags & GpuLight::kTypeMask) != u32(ELightType::Directional)) continue;
        out.lightDirection[0] = lights[i].direction.x;
        out.lightDirection[1] = lights[i].direction.y;
        out.lightDirection[2] = lights[i].direction.z;
        break;
    }

    const Vector<RenderVertex>& vertices = scene.vertices();
    const Vector<u32>& indices = scene.meshlet_indices();
    const Vector<GpuEntity>& entities = scene.entities();
    const Vector<GpuInstance>& instances = scene.instances();
    const Vector<GpuMaterial>& materials = scene.materials();

    // Entities grouped by the mesh they draw (first vertex block identifies it).
    std::map<u32, std::vector<u32>> byMesh;
    for (u32 e = 0; e < entities.size(); ++e) {
        if (entities[e].dynamic) return false;
        byMesh[entities[e].firstVertexBlock].push_back(e);
    }
    for (const auto& [block, group] : byMesh) {
        const SceneMesh* mesh = scene.entity_mesh(group.front());
        if (!mesh) return false;
        const u32 firstVertex = mesh->firstVertexBlock * RenderingScene::kVertexBlock;
        RasterDraw draw;
        draw.vertexOffset = i32(out.vertices.size() / 6);
        draw.firstIndex = u32(out.indices.size());
        draw.firstInstance = u32(out.instances.size());
        draw.instanceCount = u32(group.size());
        for (u32 v = 0; v < mesh->vertexCount; ++v) {
            const RenderVertex& rv = vertices[firstVertex + v];
            out.vertices.insert(out.vertices.end(), {rv.position.x, rv.position.y, rv.position.z, rv.normal.x,
                                                     rv.normal.y, rv.normal.z});
        }
        const u32 first = mesh->firstMeshlet * RenderingScene::kMeshletIndices;
        const u32 count = mesh->meshletCount * RenderingScene::kMeshletIndices;
        for (u32 i = first; i + 2 < first + count; i += 3) {
            const u32 a = indices[i], b = indices[i + 1], c = indices[i + 2];
            if (a == b && b == c) continue;  // an empty slot
            out.indices.insert(out.indices.end(), {a - firstVertex, b - firstVertex, c - firstVertex});
        }
        draw.indexCount = u32(out.indices.size()) - draw.firstIndex;
        out.draws.push_back(draw);
        for (u32 e : group) {
            RasterInstance instance;
            std::memcpy(instance.model, &entities[e].objectToWorld, sizeof(instance.model));
            const GpuEntity& entity = entities[e];
            u32 albedo = 0xFFFFFFFFu;
            if (entity.firstInstance < instances.size() && instances[entity.firstInstance].material < materials.size())
                albedo = materials[instances[entity.firstInstance].material].albedoColor;
            for (u32 c = 0; c < 4; ++c) instance.albedo[c] = f32((albedo >> (8 * c)) & 0xFF) / 255.0f;
            out.instances.push_back(instance);
        }
    }
    return true;
}
