#pragma once
// Robot descriptions in URDF as scenes: one mesh or primitive instance per
// visual geometry of a link, all named after the link, marked with the link's
// number (`robotLink`, from 1 in document order, which makes them one node of
// the scene) and standing together in the link's document order, placed where
// the robot stands with every joint at its origin (joint types, axes and limits play no part; a joint without an
// origin is the identity). A visual's material gives its colour and texture,
// defined in place or named: a name refers to a material defined under the
// robot, or in place by an earlier visual. Collision and inertial elements are
// ignored.
#include "asset_model/scene_asset.h"
#include "core/math.h"
#include "core/types.h"

// Appends the robot's instances to the scene and sets its root folder to the
// interned base directory. Mesh and texture file names are stored as written,
// from a "package://" prefix on where they have one, to be joined with the
// scene's location by the scene loader (join_scene_relative_path, which looks
// a package path up in the robot's package). Visuals, links or joints that
// cannot be used are skipped with one warning each (a link only when it has
// visuals and none of them can draw nor lacks a geometry). False, the scene
// left as it was, when the document is not XML, nests deeper than
// kUrdfMaxElementDepth, has no "robot" element, holds a sphere or cylinder
// size that is not a number, or memory runs out; one line is logged.
bool import_urdf(const u8* text, u64 size, const char* baseDirectory, SceneAsset& scene);

// Elements may nest this deep (real robot files use five levels); deeper
// documents are refused before parsing.
constexpr u32 kUrdfMaxElementDepth = 256;

// The deepest element nesting of a NUL-terminated XML text, counted the way
// rapidxml reads it (comments, CDATA, processing instructions, declarations
// and quoted attribute values hold no elements); it stops counting once the
// depth passes `limit`. Malformed input gives a depth at least as large as
// what rapidxml would reach before it refuses the text.
u32 urdf_element_depth(const char* text, u32 limit);

// "%f %f %f" (and four numbers): components that were not read are 0; when
// not even one number is read, the default. A null value counts as empty.
float3 parse_urdf_vec3(const char* value, const float3& fallback);
float4 parse_urdf_vec4(const char* value, const float4& fallback);

// One joint as the importer composes it, indexed by the child link's record:
// the parent link's record (-1 for none) and the joint's origin in Y-up axes.
struct UrdfJointTransform {
    i32 parent = -1;
    float3 translation = float3(0.0f, 0.0f, 0.0f);
    quaternion rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);
};
