// The bridge records and enumerations as Python classes: SceneReference,
// BridgeUpdateDesc, BridgeUpdateData, ERenderMode, EDebugView and
// BridgeStartupParams, in that order. The classes hold one record by value and
// expose its fields as read-write properties; every member runs with the
// interpreter lock held.
#include <cstring>
#include <new>
#include <stdexcept>

#include "binding_common.h"
#include "core/allocator.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "renderer_python/bridge_render_modes.h"
#include "renderer_python/bridge_scene_reference.h"
#include "renderer_python/bridge_startup_params.h"
#include "renderer_python/bridge_update_data.h"

namespace {
PyBridgeUpdateDesc* gLiveDescs = nullptr;

// Where the reference arrays of descs that outlive shutdown() go. Never destroyed:
// a desc may be collected during interpreter finalisation.
Allocator& detached_allocator() {
    alignas(SystemAllocator) static unsigned char storage[sizeof(SystemAllocator)];
    static SystemAllocator* allocator = new (storage) SystemAllocator();
    return *allocator;
}

// The renderer's string cache, or RuntimeError when there is none (after the
// singleton's own "Singleton not initialized." line).
StringCache& require_string_cache() {
    StringCache* cache = string_cache_or_line();
    if (!cache)
        throw std::runtime_error(
            "SceneReference.nodeName: node names need a started renderer: call KivRenderer.startup() first.");
    return *cache;
}

// A node name reads as the SDK's records read their names (an instance's, a
// robot link's): a byte that is not UTF-8 becomes a surrogate escape.
nb::str node_name_text(u64 id) {
    if (id == 0) return nb::str("");
    require_string_cache();
    const char* text = string_cache_lookup(id);
    return record_text_str(text, std::strlen(text));
}

// A name is taken back as the SDK takes a record's name, or as its bytes; a name
// with a NUL character, or a str that stands for no bytes, is refused.
u64 node_name_id(const NodeNameText& name) {
    const HeldBytes& text = property_bytes(name, "SceneReference.nodeName");
    if (text.size == 0) return 0;
    // The bytes as the SDK stores them, so both modules give a name the same id.
    return require_string_cache().add(text.data, 0, 0, false);
}

// The allocator of a new desc. The memory globals report themselves missing,
// after what Python printed and before what it prints next.
Allocator* desc_allocator() {
    if (memory_globals::initialized()) return memory_globals::default_allocator();
    EngineCall call;
    return memory_globals::default_allocator();
}

SceneReference& reference_at(BridgeUpdateDesc& desc, u32 index) {
    if (index >= desc.references.size()) throw std::out_of_range("Index out of range");
    return desc.references[index];
}

void register_scene_reference(nb::module_& m) {
    nb::class_<SceneReference>(m, "SceneReference",
                               "Reference to a specific node inside a loaded scene by target UUID and node name.")
        .def(nb::init<>(), "Construct an empty scene reference.")
        .def_rw("targetUUID", &SceneReference::targetUUID, "UUID of the referenced asset.")
        .def_prop_rw(
            "nodeName", [](const SceneReference& r) { return node_name_text(r.nodeName); },
            [](SceneReference& r, const NodeNameText& name) { r.nodeName = node_name_id(name); },
            "Name of the referenced node within the target asset.");
}

void register_update_desc(nb::module_& m) {
    nb::class_<PyBridgeUpdateDesc>(m, "BridgeUpdateDesc",
                                   "Describes the GPU buffers the renderer must allocate to be driven from Python "
                                   "(counts of cameras, geometry, references).")
        .def(
            "__init__",
            [](PyBridgeUpdateDesc* self) {
                Allocator* allocator = desc_allocator();
                if (!allocator)
                    throw std::runtime_error(
                        "BridgeUpdateDesc: a desc needs a started renderer: call KivRenderer.startup() first.");
                new (self) PyBridgeUpdateDesc(allocator);
            },
            "Construct an empty BridgeUpdateDesc using the SDK's default allocator.")
        .def_rw("numRigidGeom", &PyBridgeUpdateDesc::numRigidGeom,
                "Number of rigid-body geometry instances driven from Python.")
        .def(
            "get_reference",
            [](PyBridgeUpdateDesc& desc, u32 index) { return reference_at(desc, index); }, "index"_a,
            "Return the reference at the given index. A SceneReference identifies which node in the loaded scene "
            "each rigid geometry slot drives.")
        .def(
            "set_reference",
            [](PyBridgeUpdateDesc& desc, u32 index, const SceneReference& value) {
                reference_at(desc, index) = value;
            },
            "index"_a, "value"_a,
            "Replace the reference at the given index. A SceneReference identifies which node in the loaded scene "
            "each rigid geometry slot drives.")
        .def(
            "reference_resize",
            [](PyBridgeUpdateDesc& desc, u32 size) {
                if (!desc.references.resize(size)) {
                    PyErr_Format(PyExc_MemoryError, "BridgeUpdateDesc: Out of memory for %u references.", size);
                    throw nb::python_error();
                }
            },
            "size"_a, "Resize the reference array to the given length.")
        .def(
            "reference_size", [](const PyBridgeUpdateDesc& desc) { return desc.references.size(); },
            "Return the number of reference entries.")
        .def_rw("numCameras", &PyBridgeUpdateDesc::numCameras, "Number of cameras driven from Python.")
        .def_rw("numDeformVertices", &PyBridgeUpdateDesc::numDeformVertices,
                "Total number of deformable mesh vertices across all deformable objects.")
        .def_rw("numDeformTriangles", &PyBridgeUpdateDesc::numDeformTriangles,
                "Total number of deformable mesh triangles across all deformable objects.")
        .def_rw("numDeformObjects", &PyBridgeUpdateDesc::numDeformObjects,
                "Number of deformable mesh objects driven from Python.");
}

void register_update_data(nb::module_& m) {
    using D = BridgeUpdateData;
    nb::class_<D>(m, "BridgeUpdateData",
                  "Per-frame update payload: CUDA device pointers (as uint64) and counts that the renderer reads to "
                  "refresh GPU scene state.")
        .def(nb::init<>(), "Construct a zero-initialized BridgeUpdateData.")
        .def_rw("camPosPtr", &D::camPosPtr, "CUDA device pointer to camera position array (float3 per camera).")
        .def_rw("camRotPtr", &D::camRotPtr, "CUDA device pointer to camera rotation array (quaternion per camera).")
        .def_rw("numCameras", &D::numCameras, "Number of cameras referenced by 'camPosPtr' / 'camRotPtr'.")
        .def_rw("numRigidGeom", &D::numRigidGeom, "Number of rigid geometry transforms in the rigid pointers.")
        .def_rw("rigidGeomPosPtr", &D::rigidGeomPosPtr,
                "CUDA device pointer to rigid geometry positions (float3 per rigid).")
        .def_rw("rigidGeomRotPtr", &D::rigidGeomRotPtr,
                "CUDA device pointer to rigid geometry rotations (quaternion per rigid).")
        .def_rw("deformVertexPosPtr", &D::deformVertexPosPtr,
                "CUDA device pointer to packed deformable vertex positions (float3 per vertex).")
        .def_rw("deformVertexUVsPtr", &D::deformVertexUVsPtr,
                "CUDA device pointer to packed deformable vertex UVs (float2 per vertex).")
        .def_rw("deformTriangleIndicesPtr", &D::deformTriangleIndicesPtr,
                "CUDA device pointer to packed deformable triangle indices (uint3 per triangle).")
        .def_rw("numDeformVertices", &D::numDeformVertices,
                "Total number of deformable vertices in the packed buffer.")
        .def_rw("numDeformTriangles", &D::numDeformTriangles,
                "Total number of deformable triangles in the packed buffer.")
        .def_rw("numDeformObjects", &D::numDeformObjects,
                "Number of deformable objects whose data is packed in the buffers.");
}

void register_render_modes(nb::module_& m) {
    nb::enum_<ERenderMode>(m, "ERenderMode", "Renderer execution mode.")
        .value("Forward", ERenderMode::Forward, "Rasterized forward renderer.")
        .value("FastPathTracer", ERenderMode::FastPathTracer, "Real-time biased path tracer.")
        .value("RefPathTracer", ERenderMode::RefPathTracer, "Offline reference path tracer.")
        .value("Debug", ERenderMode::Debug, "Debug visualization mode (see EDebugView).")
        .value("Count", ERenderMode::Count, "Sentinel value; not a valid render mode.");

    nb::enum_<EDebugView>(m, "EDebugView", "Channel visualized when ERenderMode.Debug is active.")
        .value("Meshlet", EDebugView::Meshlet, "Per-meshlet color.")
        .value("Triangle", EDebugView::Triangle, "Per-triangle color.")
        .value("UVChecker", EDebugView::UVChecker, "UV checker pattern.")
        .value("Albedo", EDebugView::Albedo, "Material albedo.")
        .value("Alpha", EDebugView::Alpha, "Material alpha channel.")
        .value("Cutoff", EDebugView::Cutoff, "Alpha cutoff test result.")
        .value("GeoNormalWS", EDebugView::GeoNormalWS, "Geometric normal, world space.")
        .value("InvGeoNormalWS", EDebugView::InvGeoNormalWS, "Inverted geometric normal, world space.")
        .value("GeoTangentWS", EDebugView::GeoTangentWS, "Geometric tangent, world space.")
        .value("NormalWS", EDebugView::NormalWS, "Shading normal, world space.")
        .value("NormalTS", EDebugView::NormalTS, "Shading normal, tangent space.")
        .value("AO", EDebugView::AO, "Ambient occlusion channel of the ARM texture.")
        .value("Roughness", EDebugView::Roughness, "Roughness channel of the ARM texture.")
        .value("Metalness", EDebugView::Metalness, "Metalness channel of the ARM texture.")
        .value("VertexColor", EDebugView::VertexColor, "Per-vertex color attribute.")
        .value("Count", EDebugView::Count, "Sentinel value; not a valid debug view.");
}

void register_startup_params(nb::module_& m) {
    using P = BridgeStartupParams;
    nb::class_<P>(m, "BridgeStartupParams", "Parameters passed to KivRenderer.startup.")
        .def(nb::init<>(), "Construct BridgeStartupParams with default values.")
        .def_prop_rw(
            "cudaDevice", [](const P& p) { return p.cudaDevice; }, [](P& p, u32 ordinal) { p.cudaDevice = ordinal; },
            "Index of the CUDA device the renderer should use.")
        .def_rw("maxViewportWidth", &P::maxViewportWidth, "Maximum supported viewport width in pixels.")
        .def_rw("maxViewportHeight", &P::maxViewportHeight, "Maximum supported viewport height in pixels.")
        .def_rw("renderMode", &P::renderMode, "Initial render mode.")
        .def_rw("debugView", &P::debugView, "Initial debug view when 'renderMode' is Debug.")
        .def_rw("openWindow", &P::openWindow,
                "If True, open a native window for the renderer (off-screen otherwise).");
}
}  // namespace

PyBridgeUpdateDesc::PyBridgeUpdateDesc(Allocator* owner) : BridgeUpdateDesc(owner) { link(); }

PyBridgeUpdateDesc::PyBridgeUpdateDesc(const PyBridgeUpdateDesc& o) : BridgeUpdateDesc(o) { link(); }

PyBridgeUpdateDesc::PyBridgeUpdateDesc(PyBridgeUpdateDesc&& o) : BridgeUpdateDesc(o) { link(); }

PyBridgeUpdateDesc::~PyBridgeUpdateDesc() {
    if (mPrev)
        mPrev->mNext = mNext;
    else
        gLiveDescs = mNext;
    if (mNext) mNext->mPrev = mPrev;
}

void PyBridgeUpdateDesc::link() {
    mNext = gLiveDescs;
    if (mNext) mNext->mPrev = this;
    gLiveDescs = this;
}

void detach_live_update_descs() {
    Allocator& to = detached_allocator();
    for (PyBridgeUpdateDesc* d = gLiveDescs; d; d = d->mNext) {
        if (d->allocator == &to) continue;
        // Copy the entries onto the lasting allocator and free the old block while its
        // allocator still exists. Without memory for the copy the entries are dropped:
        // the old block goes with its allocator, which must not be touched later.
        Vector<SceneReference> moved(&to);
        if (moved.append(d->references.data(), d->references.size())) {
            d->references.swap(moved);
        } else {
            d->references.mAllocator = &to;
            d->references.mSize = 0;
            d->references.mCapacity = 0;
            d->references.mData = nullptr;
        }
        d->allocator = &to;
    }
}

void register_bridge_records(nb::module_& m) {
    register_scene_reference(m);
    register_update_desc(m);
    register_update_data(m);
    register_render_modes(m);
    register_startup_params(m);
}
