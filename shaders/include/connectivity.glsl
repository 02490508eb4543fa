// Entering triangles into the connectivity (scene_geometry.glsl), in two
// passes over the triangles with the per-vertex arrangement of
// scene/connectivity_arrange.comp after each: add_face counts every face at
// its vertices and keeps up to 8 in the record; spill_face enters every face
// of a vertex of more into the vertex's range of the overflow list. The
// program that includes this declares the per-vertex face counters as
// `faceCounter[]`, the records as `connectivity[]` and the overflow list as
// `overflowFaces[]`, all writable.
#ifndef CONNECTIVITY_GLSL
#define CONNECTIVITY_GLSL

// Whether vertex v has a counter and a record.
bool connected_vertex(uint v)
{
    return v < faceCounter.length() && v < uint(connectivity.length()) / kConnectivityFaces;
}

// Counts triangle slot `face` at vertex v and keeps it in the record while
// it has room; a vertex past either buffer is left as it is.
void add_face(uint v, uint face)
{
    if (!connected_vertex(v)) return;
    uint n = atomicAdd(faceCounter[v], 1u);
    if (n < kConnectivityFaces) connectivity[v * kConnectivityFaces + n] = face;
}

// Whether some vertex took a range of the overflow list (its first word
// counts the entries handed out): the overflow pass has work.
bool faces_spilled() { return overflowFaces[0] != 0u; }

// Enters triangle slot `face` into the overflow range of vertex v, when the
// vertex has one (more than 8 faces).
void spill_face(uint v, uint face)
{
    if (!connected_vertex(v) || faceCounter[v] <= kConnectivityFaces) return;
    uint r = v * kConnectivityFaces;
    if (connectivity[r] != kSpilledFaces) return;
    uint k = atomicAdd(connectivity[r + 3u], 1u);
    uint entry = 1u + connectivity[r + 1u] + k;
    if (k < connectivity[r + 2u] && entry < uint(overflowFaces.length())) overflowFaces[entry] = face;
}

#endif
