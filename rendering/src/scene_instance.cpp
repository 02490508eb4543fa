// SceneInstance: a scene asset flattened into runtime records.
#include "rendering/scene_instance.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "asset_model/asset_strings.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_system.h"
#include "core/log.h"
#include "core/string_cache.h"
#include "core/uuid.h"
#include "rendering/gpu_camera.h"
#include "rendering/rendering_scene.h"
#include "rendering/scene_lights.h"

namespace {

constexpr const char* kTag = "Scene Instance";

UuidGenerator& runtime_id_generator() {
    static UuidGenerator generator;  // thread-safe first use; destroyed at exit
    return generator;
}

// A record of the runtime lists: allocated alone from the scene's allocator.
template <class Record, class Asset>
void append_copy(Allocator* allocator, Vector<Record*>& list, const Asset& asset) {
    Record* record = allocator_new<Record>(allocator);
    if (!record) {
        KIV_LOG_ERROR(kTag, "Out of memory for a runtime record.");
        return;
    }
    record->runtimeId = next_runtime_id();
    std::memcpy(static_cast<void*>(&record->asset), &asset, sizeof(Asset));
    if (!list.push_back(record)) {
        KIV_LOG_ERROR(kTag, "Out of memory for a runtime record.");
        allocator_delete(allocator, record);
    }
}

bool finite(const float3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const float4& v) { return finite(float3(v.x, v.y, v.z)) && std::isfinite(v.w); }
bool finite(const quaternion& q) { return finite(float4(q.x, q.y, q.z, q.w)); }
bool finite(const float4x4& m) { return finite(m.rows[0]) && finite(m.rows[1]) && finite(m.rows[2]) && finite(m.rows[3]); }

// Whether the inverse of an affine matrix is one: float4x4_inverse gives all
// zeros for a matrix it cannot invert (a determinant that underflows), and the
// inverse of an affine matrix keeps its 1 at (3, 3) up to rounding.
bool is_affine_inverse(const float4x4& inverse) { return std::fabs(inverse.rows[3].w - 1.0f) < 1e-3f; }

// Names an instance in a line: its name, else its uuid.
void describe_instance(const InstanceAsset& instance, char* out, size_t size) {
    const char* name = instance.name != 0 ? string_cache_lookup(instance.name) : "";
    if (name && name[0])
        std::snprintf(out, size, "'%s'", name);
    else
        std::snprintf(out, size, "with uuid %llu", static_cast<unsigned long long>(instance.uuid));
}

// The file a record comes from, for a line: the scene asset's path (length
// and text), or "the scene".
const char* file_text(AssetId file, int& length) {
    u32 n = 0;
    const char* text = asset_id_key_text(file, &n);
    if (!text) {
        text = "the scene";
        n = u32(std::strlen(text));
    }
    length = int(n);
    return text;
}

// The transform a scene's records are placed by.
struct Placement {
    float3 position;
    quaternion rotation;
    float3 scale;
};

bool is_identity(const Placement& p) {
    return p.position.x == 0.0f && p.position.y == 0.0f && p.position.z == 0.0f && p.rotation.x == 0.0f &&
           p.rotation.y == 0.0f && p.rotation.z == 0.0f && p.rotation.w == 1.0f && p.scale.x == 1.0f &&
           p.scale.y == 1.0f && p.scale.z == 1.0f;
}

// A point of a scene placed as an instance's position is (compose_transforms).
float3 placed_point(const float3& point, const Placement& p) {
    float3 position, scale;
    quaternion rotation;
    compose_transforms(point, quaternion(0.0f, 0.0f, 0.0f, 1.0f), float3(1.0f, 1.0f, 1.0f), p.position, p.rotation,
                       p.scale, position, rotation, scale);
    return position;
}

// A light of a scene placed: its position moved as an instance's is, its
// direction (or an area light's rotation) turned. False when the placed light
// is not finite.
bool place(LightAsset& light, const Placement& p) {
    switch (light.type) {
        case ELightType::Directional:
            light.data.directional.direction = quaternion_rotate(p.rotation, light.data.directional.direction);
            return finite(light.data.directional.direction);
        case ELightType::Point:
            light.data.point.position = placed_point(light.data.point.position, p);
            return finite(light.data.point.position);
        case ELightType::Spot:
            light.data.spot.position = placed_point(light.data.spot.position, p);
            light.data.spot.direction = quaternion_rotate(p.rotation, light.data.spot.direction);
            return finite(light.data.spot.position) && finite(light.data.spot.direction);
        case ELightType::Area:
            light.data.area.position = placed_point(light.data.area.position, p);
            light.data.area.rotation = p.rotation * light.data.area.rotation;
            return finite(light.data.area.position) && finite(light.data.area.rotation);
        default:
            return true;
    }
}

// A camera of a scene placed as an instance is: moved, and turned in the
// world by the placement's rotation. Its rotation turns world directions into
// its view (the inverse of how it stands in the world), so it takes the
// inverse of the placement's rotation after its own. False when its pose is
// not finite.
bool place(CameraAsset& camera, const Placement& p) {
    camera.position = placed_point(camera.position, p);
    camera.rotation = camera.rotation * quaternion_conjugate(quaternion_normalize(p.rotation));
    return finite(camera.position) && finite(camera.rotation);
}

// Appends a copy of a light or camera (`kind`) of the scene `file`, placed
// when a placement is given; one that it would put at a pose that is not
// finite keeps its file's, with one line.
template <class Record, class Asset>
void append_placed(Allocator* allocator, Vector<Record*>& list, const Asset& asset, const Placement* placement,
                   AssetId file, const char* kind) {
    Asset copy = asset;
    if (placement && !place(copy, *placement)) {
        int length = 0;
        const char* text = file_text(file, length);
        KIV_LOG_WARNING(kTag, "%s with uuid %llu of %.*s keeps the pose its file gives: placed by its sub-scene it "
                        "would not be finite.", kind, static_cast<unsigned long long>(asset.uuid), length, text);
        copy = asset;
    }
    append_copy(allocator, list, copy);
}

template <class Record>
void free_records(Allocator* allocator, Vector<Record*>& list) {
    for (Record* record : list) allocator_delete(allocator, record);
    list.clear();
    list.set_capacity(0);
}

}  // namespace

u64 next_runtime_id() { return runtime_id_generator().next(); }

namespace {

// The mesh a Mesh instance draws; null when its asset did not load (a file
// that is not there, or of a format that is not read). The scene loader has
// loaded the scene's meshes before its instances are placed.
const MeshAsset* loaded_mesh(const InstanceAsset& instance) {
    AssetDB* db = AssetDB::instance();
    if (instance.type != EInstanceType::Mesh || !db) return nullptr;
    const AssetRecord& record = db->get_record(instance.data.mesh.uri);
    if ((record.status != EAssetStatus::Ready && record.status != EAssetStatus::Complete) || !record.buffer.data ||
        record.buffer.size != sizeof(MeshAsset))
        return nullptr;
    return reinterpret_cast<const MeshAsset*>(record.buffer.data);
}

}  // namespace

MeshBounds instance_mesh_bounds(const InstanceAsset& instance) {
    if (instance.type == EInstanceType::Primitive) return primitive_bounds(instance.data.primitive.type);
    const MeshAsset* mesh = loaded_mesh(instance);
    return mesh ? mesh_bounds(*mesh) : MeshBounds();
}

EInstancePlacement world_transform_of(const InstanceAsset& instance, const float3& parentPosition,
                                      const quaternion& parentRotation, const float3& parentScale, float3& position,
                                      quaternion& rotation, float3& scale, MeshBounds& bounds) {
    compose_transforms(instance.position, instance.rotation, instance.scale, parentPosition, parentRotation,
                       parentScale, position, rotation, scale);
    bounds = MeshBounds();
    // A robot link's visual that draws nothing must not stand for its link:
    // the link's slot drives its first visual that draws.
    if (instance.robotLink != 0 && instance.type == EInstanceType::Mesh) {
        const MeshAsset* mesh = loaded_mesh(instance);
        if (!mesh || !mesh_has_area(*mesh)) return EInstancePlacement::NoMesh;
    }
    if (!finite(position) || !finite(rotation) || !finite(scale)) return EInstancePlacement::NotFinite;
    // Only a zero component is judged against the mesh (reading its bounds
    // takes a pass over its vertices).
    if (zero_axes(scale) > 0) {
        bounds = instance_mesh_bounds(instance);
        if (scale_leaves_no_area(scale, bounds)) return EInstancePlacement::NoArea;
    }
    // What the rendering scene builds from it: its entity matrices, which are
    // also the transform of its top-level acceleration-structure instance.
    GpuEntity entity;
    entity.set_transform(position, rotation, scale, bounds);
    if (!finite(entity.objectToWorld) || !finite(entity.worldToObject)) return EInstancePlacement::NotFinite;
    if (!is_affine_inverse(entity.worldToObject)) return EInstancePlacement::NotInvertible;
    // Only a scale that enlarges the mesh can carry it beyond the reach.
    if (std::fmax(std::fabs(scale.x), std::fmax(std::fabs(scale.y), std::fabs(scale.z))) > 1.0f) {
        const MeshBounds mesh = zero_axes(scale) > 0 ? bounds : instance_mesh_bounds(instance);
        for (u32 a = 0; a < 3; ++a)
            if (mesh_reach(mesh, a) * std::fabs(double(scale.e[a])) > kMaxInstanceReach)
                return EInstancePlacement::TooLarge;
    }
    return EInstancePlacement::Placed;
}

// The chain of scene assets being instantiated, innermost first: a SubScene
// that names one of them would expand forever.
struct SceneInstance::Ancestry {
    const SceneAsset* scene;
    const Ancestry* parent;
};

SceneInstance::SceneInstance(Allocator* allocator)
    : mAllocator(allocator),
      mInstances(allocator),
      mLights(allocator),
      mEnvironmentMaps(allocator),
      mLightFields(allocator),
      mCameras(allocator),
      mAnimation(allocator),
      mGeometry(allocator),
      mBufferRefusals(allocator) {}

SceneInstance* SceneInstance::create(const char* path, Allocator* allocator) {
    AssetDB* db = AssetDB::instance();
    if (!db || !allocator) return nullptr;
    const AssetId id = db->acquire(path, EAssetType::Scene, kNoVariant, AssetBlob{}, 0, true);
    const AssetRecord& record = db->get_record(id);
    if (i32(record.status) < i32(EAssetStatus::Ready) || !record.buffer.data ||
        record.buffer.size != sizeof(SceneAsset)) {
        // The failed asset is not kept for the rest of the session.
        if (id != 0) db->release(id, true);
        return nullptr;
    }
    const SceneAsset* asset = reinterpret_cast<const SceneAsset*>(record.buffer.data);

    void* block = allocator->allocate(sizeof(SceneInstance), 8);
    SceneInstance* scene = block ? new (block) SceneInstance(allocator) : nullptr;
    if (!scene) {
        KIV_LOG_ERROR(kTag, "Out of memory for the scene instance of %s.", path ? path : "");
        db->release(id, true);
        return nullptr;
    }
    instantiate_under(*asset, id, *scene, float3(0.0f, 0.0f, 0.0f), quaternion(0.0f, 0.0f, 0.0f, 1.0f),
                      float3(1.0f, 1.0f, 1.0f), nullptr);
    scene->mSceneAsset = id;
    return scene;
}

void SceneInstance::destroy() {
    AssetDB* db = AssetDB::instance();
    for (RuntimeInstance* instance : mInstances) {
        if (instance->ownsMesh && instance->mesh != 0) {
            if (db) db->release(instance->mesh, true);
            instance->mesh = 0;
        }
        if (instance->materialOverride != 0) {
            if (db) db->release(instance->materialOverride, true);
            instance->materialOverride = 0;
        }
    }
    if (mSceneAsset != 0 && db) db->release(mSceneAsset, true);
    mSceneAsset = 0;

    free_records(mAllocator, mInstances);
    free_records(mAllocator, mLights);
    free_records(mAllocator, mEnvironmentMaps);
    free_records(mAllocator, mLightFields);
    free_records(mAllocator, mCameras);
    mAnimation.clear();
    Allocator* allocator = mAllocator;
    this->~SceneInstance();
    allocator->deallocate(this);
}

void SceneInstance::instantiate(const SceneAsset& asset, SceneInstance& target, const float3& parentPosition,
                                const quaternion& parentRotation, const float3& parentScale) {
    instantiate_under(asset, 0, target, parentPosition, parentRotation, parentScale, nullptr);
}

void SceneInstance::instantiate_under(const SceneAsset& asset, AssetId file, SceneInstance& target,
                                      const float3& parentPosition, const quaternion& parentRotation,
                                      const float3& parentScale, const Ancestry* ancestry) {
    const Ancestry here{&asset, ancestry};
    AssetDB* db = AssetDB::instance();

    for (const InstanceAsset& instance : asset.instanceArray) {
        switch (instance.type) {
            case EInstanceType::Primitive:
            case EInstanceType::DynamicMesh:
            case EInstanceType::Mesh:
                target.add_instance(instance, file, parentPosition, parentRotation, parentScale);
                break;
            case EInstanceType::SubScene: {
                if (!db) break;
                const AssetId sub = instance.data.subscene.uri;
                const AssetRecord& record = db->get_record(sub);
                if (i32(record.status) < i32(EAssetStatus::Ready) || !record.buffer.data ||
                    record.buffer.size != sizeof(SceneAsset))
                    break;
                const SceneAsset* child = reinterpret_cast<const SceneAsset*>(record.buffer.data);
                bool cycle = false;
                for (const Ancestry* a = &here; a; a = a->parent) cycle |= a->scene == child;
                if (cycle) {
                    KIV_LOG_WARNING(kTag, "SubScene %s contains itself and is skipped.",
                                    decode_asset_id(sub).name.c_str());
                    break;
                }
                // The SubScene's own transform composed with the one handed down here.
                float3 position, scale;
                quaternion rotation;
                compose_transforms(instance.position, instance.rotation, instance.scale, parentPosition,
                                   parentRotation, parentScale, position, rotation, scale);
                instantiate_under(*child, sub, target, position, rotation, scale, &here);
                break;
            }
            default:
                break;
        }
    }
    // Lights and cameras stand where the transform handed down puts them, as
    // the instances do.
    const Placement placement{parentPosition, parentRotation, parentScale};
    const Placement* placed = is_identity(placement) ? nullptr : &placement;
    for (const LightAsset& light : asset.lightArray)
        append_placed(target.mAllocator, target.mLights, light, placed, file, "Light");
    for (const CameraAsset& camera : asset.cameraArray) {
        // Planes that leave nothing to see: every mode renders with the
        // planes the rule gives instead.
        const GpuCamera::Planes planes = GpuCamera::usable_planes(camera.nearPlane, camera.farPlane);
        if (planes.adjusted) {
            int length = 0;
            const char* text = file_text(file, length);
            KIV_LOG_WARNING(kTag,
                            "Camera with uuid %llu of %.*s renders between the near plane %g and the far plane %g "
                            "instead of %g and %g: a near plane must be finite, above 0 and below the far plane, and "
                            "one below 2^-100 renders as 2^-100; a far plane not above 0 or more than 2^104 times the "
                            "near plane counts as infinite.",
                            static_cast<unsigned long long>(camera.uuid), length, text, double(planes.nearPlane),
                            double(planes.farPlane), double(camera.nearPlane), double(camera.farPlane));
        }
        if (camera.spp > GpuCamera::kMaxSamplesPerPixel) {
            int length = 0;
            const char* text = file_text(file, length);
            KIV_LOG_WARNING(kTag, "Camera with uuid %llu of %.*s renders with %u samples per pixel instead of %u: a camera "
                            "takes at most %u.",
                            static_cast<unsigned long long>(camera.uuid), length, text,
                            GpuCamera::kMaxSamplesPerPixel, camera.spp, GpuCamera::kMaxSamplesPerPixel);
        }
        append_placed(target.mAllocator, target.mCameras, camera, placed, file, "Camera");
    }
    instantiate_animations(asset, target);
    for (const EnvironmentMapAsset& envMap : asset.envMapArray) {
        // A box the shaders cannot correct by is looked up without parallax.
        if (envMap.parallax == EEnvMapParallax::Box && !GpuEnvMap::box_usable(envMap))
            KIV_LOG_WARNING(kTag,
                            "Environment map with uuid %llu renders without parallax correction: its box (world "
                            "position (%g, %g, %g), extent (%g, %g, %g), capture position (%g, %g, %g)) needs a finite "
                            "extent above 0 on every axis and the capture position inside the box.",
                            static_cast<unsigned long long>(envMap.uuid), double(envMap.parallaxBoxWorldPosition.x),
                            double(envMap.parallaxBoxWorldPosition.y), double(envMap.parallaxBoxWorldPosition.z),
                            double(envMap.parallaxBoxExtent.x),
                            double(envMap.parallaxBoxExtent.y), double(envMap.parallaxBoxExtent.z),
                            double(envMap.parallaxBoxCaptureOrigin.x), double(envMap.parallaxBoxCaptureOrigin.y),
                            double(envMap.parallaxBoxCaptureOrigin.z));
        append_copy(target.mAllocator, target.mEnvironmentMaps, envMap);
    }
    for (const LightFieldAsset& lightField : asset.lightFieldArray)
        if (lightField.uri != 0) append_copy(target.mAllocator, target.mLightFields, lightField);
}

bool SceneInstance::dynamic_mesh_left_out(const InstanceAsset& instance, u32 position) const {
    // Met in runtime order, so sorted by position: the first at the position
    // or after it, then those met at the same one.
    u32 lo = 0, hi = mBufferRefusals.size();
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (mBufferRefusals[mid].position < position)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (u32 i = lo; i < mBufferRefusals.size() && mBufferRefusals[i].position == position; ++i)
        if (mBufferRefusals[i].instance == &instance) return true;
    return false;
}

void SceneInstance::leave_out_for_buffers(const InstanceAsset& instance) {
    ++mLeftOutDynamicMeshes;
    // Without room for the record, what walks the scene asset would count
    // the mesh as made: that is reported.
    if (!mBufferRefusals.push_back(BufferRefusal{&instance, mInstances.size()}))
        KIV_LOG_ERROR(kTag, "Out of memory for a runtime record.");
}

void SceneInstance::add_instance(const InstanceAsset& instance, AssetId file, const float3& parentPosition,
                                 const quaternion& parentRotation, const float3& parentScale) {
    if (instance.type == EInstanceType::DynamicMesh) {
        const u32 vertices = instance.data.dynamicMesh.numVertices, triangles = instance.data.dynamicMesh.numTriangles;
        if (vertices == 0 || triangles == 0) {
            KIV_LOG_WARNING("SceneAsset", "Instance of type DynamicMesh has a vertex count or triangle count of 0.");
            ++mLeftOutDynamicMeshes;
            return;
        }
        // Its capacity is its own to declare, but buffers the device cannot
        // bind would hold nothing the shaders reach: nothing is made for it.
        const RenderingScene::DynamicMeshCapacity capacity =
            RenderingScene::dynamic_mesh_capacity(asset_device_limits().maxStorageBufferRange);
        if (vertices > capacity.vertices || triangles > capacity.triangles) {
            char label[160];
            describe_instance(instance, label, sizeof(label));
            int length = 0;
            const char* text = file_text(file, length);
            KIV_LOG_WARNING(kTag, "Instance %s of %.*s is left out: its dynamic mesh of %u vertices and %u triangles "
                            "is larger than the device's buffers hold (%u vertices, %u triangles).",
                            label, int(length), text, vertices, triangles, capacity.vertices, capacity.triangles);
            leave_out_for_buffers(instance);
            return;
        }
    }
    // An instance that cannot be placed stays out: a transform that is not
    // finite in an acceleration structure's instance can hide the others, and
    // one without an inverse cannot be met by a ray.
    float3 position, scale;
    quaternion rotation;
    MeshBounds bounds;
    const EInstancePlacement placement =
        world_transform_of(instance, parentPosition, parentRotation, parentScale, position, rotation, scale, bounds);
    // A link's visual that draws nothing: its mesh's load has said why it
    // did not load, or its triangles have no area (they draw nothing).
    if (placement == EInstancePlacement::NoMesh) return;
    if (placement != EInstancePlacement::Placed) {
        char label[160];
        describe_instance(instance, label, sizeof(label));
        int length = 0;
        const char* text = file_text(file, length);
        if (placement == EInstancePlacement::NoArea && zero_axes(scale) > 1)
            KIV_LOG_WARNING(kTag, "Instance %s of %.*s is left out: its scale (%g, %g, %g) is zero on more than one "
                            "axis, which leaves it no area.", label, int(length), text, double(scale.x),
                            double(scale.y), double(scale.z));
        else if (placement == EInstancePlacement::NoArea)
            KIV_LOG_WARNING(kTag, "Instance %s of %.*s is left out: its mesh is flat and its scale (%g, %g, %g) "
                            "flattens it along a second axis, which leaves it no area.", label, int(length), text,
                            double(scale.x), double(scale.y), double(scale.z));
        else if (placement == EInstancePlacement::TooLarge)
            KIV_LOG_WARNING(kTag, "Instance %s of %.*s is left out: its scale (%g, %g, %g) carries its mesh more than "
                            "2^40 from its origin, where rasterisation cannot place its edges as the tracers do.",
                            label, int(length), text, double(scale.x), double(scale.y), double(scale.z));
        else if (placement == EInstancePlacement::NotInvertible)
            KIV_LOG_WARNING(kTag, "Instance %s of %.*s is left out: its transform has no inverse (scale %g, %g, %g).",
                            label, int(length), text, double(scale.x), double(scale.y), double(scale.z));
        else
            KIV_LOG_WARNING(kTag, "Instance %s of %.*s is left out: its transform is not finite.", label, int(length),
                            text);
        if (instance.type == EInstanceType::DynamicMesh) ++mLeftOutDynamicMeshes;
        return;
    }
    if (instance.type == EInstanceType::DynamicMesh) {
        // The dynamic meshes share the scene's buffers with everything laid
        // out before them, each at the end of what stands before it: one
        // that would reach past what one binding of the device reaches keeps
        // its deformation out of the shaders' reach, and is left out before
        // anything is made for it. A refused mesh takes no place in any
        // buffer, so a later one is judged against exactly what is laid out
        // before it, as if the refused one were not in the file: a smaller
        // one that still fits is made, and which are made depends only on
        // the scene's order.
        const u32 vertices = instance.data.dynamicMesh.numVertices, triangles = instance.data.dynamicMesh.numTriangles;
        const u64 range = asset_device_limits().maxStorageBufferRange;
        const u64 bytes = largest_geometry_buffer(mGeometry.with_dynamic_mesh(vertices, triangles));
        if (bytes > range) {
            char label[160];
            describe_instance(instance, label, sizeof(label));
            int length = 0;
            const char* text = file_text(file, length);
            KIV_LOG_WARNING(kTag, "Instance %s of %.*s is left out: with its dynamic mesh of %u vertices and %u "
                            "triangles, the scene's geometry would take %llu bytes of one buffer, more than the device's "
                            "buffers hold (%llu bytes).",
                            label, int(length), text, vertices, triangles, static_cast<unsigned long long>(bytes),
                            static_cast<unsigned long long>(range));
            leave_out_for_buffers(instance);
            return;
        }
    }
    RuntimeInstance* record = allocator_new<RuntimeInstance>(mAllocator);
    if (!record) {
        KIV_LOG_ERROR(kTag, "Out of memory for a runtime record.");
        return;
    }
    record->position = position;
    record->rotation = rotation;
    record->scale = scale;
    record->bounds = bounds;
    AssetDB* db = AssetDB::instance();
    switch (instance.type) {
        case EInstanceType::Mesh:
            record->mesh = instance.data.mesh.uri;
            break;
        case EInstanceType::Primitive:
            if (db) {
                record->mesh = db->acquire(primitive_type_to_string(instance.data.primitive.type),
                                           EAssetType::Primitive, kNoVariant, AssetBlob{}, 0, true);
                record->ownsMesh = record->mesh != 0;
            }
            break;
        default:  // DynamicMesh
            record->kind = ERuntimeInstanceKind::DynamicMesh;
            record->vertexCount = instance.data.dynamicMesh.numVertices;
            record->triangleCount = instance.data.dynamicMesh.numTriangles;
            break;
    }
    if (instance.matOverride.properties != 0 && db) {
        char name[64];
        std::snprintf(name, sizeof(name), "mem:material_override_%llu",
                      static_cast<unsigned long long>(record->runtimeId));
        // The material loader copies the bytes before acquire returns.
        MaterialAsset copy = instance.matOverride;
        const AssetBlob source{u32(sizeof(MaterialAsset)), reinterpret_cast<u8*>(&copy)};
        record->materialOverride = db->acquire(name, EAssetType::Material, kNoVariant, source, 0, true);
    }
    if (!mInstances.push_back(record)) {
        KIV_LOG_ERROR(kTag, "Out of memory for a runtime record.");
        if (db && record->ownsMesh) db->release(record->mesh, true);
        if (db && record->materialOverride) db->release(record->materialOverride, true);
        allocator_delete(mAllocator, record);
        return;
    }
    if (record->kind == ERuntimeInstanceKind::DynamicMesh)
        mGeometry.add_dynamic_mesh(record->vertexCount, record->triangleCount);
    else
        mGeometry.add_mesh_instance(record->mesh);
}
