#pragma once
// BridgeUpdateDesc: the shared buffers that Python will drive, and the scene node
// of each driven slot.
#include "core/allocator.h"
#include "core/memory_globals.h"
#include "core/types.h"
#include "core/vector.h"
#include "renderer_python/bridge_scene_reference.h"

struct BridgeUpdateDesc {
    // Owner of the reference array.
    Allocator* allocator;
    u32 numRigidGeom = 0;        // rigid geometry slots
    u32 numCameras = 0;          // Python-driven cameras
    u32 numDeformVertices = 0;   // vertices of all deformable objects together
    u32 numDeformTriangles = 0;  // triangles of all deformable objects together
    u32 numDeformObjects = 0;    // deformable objects
    // One entry per rigid slot in slot order, then one per deformable object in
    // object order (slot numRigidGeom + object index).
    Vector<SceneReference> references;

    // On the process default allocator (null, after the memory globals' report,
    // when they are not initialised: such a desc cannot hold references).
    BridgeUpdateDesc() : BridgeUpdateDesc(memory_globals::default_allocator()) {}
    explicit BridgeUpdateDesc(Allocator* owner) : allocator(owner), references(owner) {}

    // A copy keeps the allocator and the counts and builds its own reference array,
    // of capacity equal to the source's size.
    BridgeUpdateDesc(const BridgeUpdateDesc& o)
        : allocator(o.allocator),
          numRigidGeom(o.numRigidGeom),
          numCameras(o.numCameras),
          numDeformVertices(o.numDeformVertices),
          numDeformTriangles(o.numDeformTriangles),
          numDeformObjects(o.numDeformObjects),
          references(o.references) {}
    // A move is the same copy: the source keeps its references.
    BridgeUpdateDesc(BridgeUpdateDesc&& o) : BridgeUpdateDesc(static_cast<const BridgeUpdateDesc&>(o)) {}
    BridgeUpdateDesc& operator=(const BridgeUpdateDesc&) = delete;
    BridgeUpdateDesc& operator=(BridgeUpdateDesc&&) = delete;
    // The reference array goes back to its allocator; a never-filled one owns nothing.
    ~BridgeUpdateDesc() = default;
};
