// Entering a triangle into the connectivity (scene_geometry.glsl): the
// program that includes this declares the per-vertex face counters as
// `faceCounter[]` and the face slots as `connectivity[]`, both writable.
#ifndef CONNECTIVITY_GLSL
#define CONNECTIVITY_GLSL

// Adds triangle slot `face` to vertex v; a vertex past either buffer, or one
// whose 8 slots are taken, is left as it is.
void add_face(uint v, uint face)
{
    if (v >= faceCounter.length() || v >= uint(connectivity.length()) / kConnectivityFaces) return;
    uint n = atomicAdd(faceCounter[v], 1u);
    if (n < kConnectivityFaces) connectivity[v * kConnectivityFaces + n] = face;
}

#endif
