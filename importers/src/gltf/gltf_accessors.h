#pragma once
// glTF accessors read where they lie in the file's buffers: the sizes of
// their elements, the checks that keep every read inside the parsed buffers,
// their components as numbers, and one import's views of them.
#include <cstring>
#include <vector>

#include <tiny_gltf.h>

#include "importers/gltf_importer.h"

// Bytes of a component type (0 for an unknown one) and components of an
// element type (0 for an unknown one).
u32 gltf_component_size(int componentType);
u32 gltf_component_count(int type);

// The bytes of an accessor's element 0, once every element (`readBytes` bytes
// at every `stride`) is known to lie inside the accessor's buffer view and the
// view inside its buffer. Null for accessors without a (valid) buffer view.
// Sparse values are not applied here.
const u8* gltf_accessor_bytes(const tinygltf::Model& model, const tinygltf::Accessor& accessor, u64 readBytes,
                              u64 stride);

// `length` bytes at `offset` into a buffer view, once they lie inside the view
// and the view inside its buffer; null otherwise.
const u8* gltf_view_range(const tinygltf::Model& model, int viewIndex, u64 offset, u64 length);

// An unsigned byte, short or int (`size` 1, 2 or 4).
inline u32 read_gltf_unsigned(const u8* p, u32 size) {
    if (size == 1) return p[0];
    if (size == 2) {
        u16 v;
        std::memcpy(&v, p, 2);
        return v;
    }
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// A component as a float: floats as they are, doubles narrowed, unsigned
// bytes and shorts normalized.
inline float gltf_component_as_float(const u8* p, int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case TINYGLTF_COMPONENT_TYPE_DOUBLE: {
            double v;
            std::memcpy(&v, p, 8);
            return float(v);
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return float(p[0]) / 255.0f;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            u16 v;
            std::memcpy(&v, p, 2);
            return float(v) / 65535.0f;
        }
        default: return 0.0f;
    }
}

// An accessor's elements where they lie in the file: its buffer view's bytes
// (or zeros, for one without a view), with its sparse values over them.
// Nothing is copied, so reading an accessor costs no more than the elements
// read, whatever its count.
struct GltfAccessorView {
    static constexpr u32 kNotSparse = 0xFFFFFFFFu;

    const u8* bytes = nullptr;  // element 0; null: what the sparse values leave is zero
    u64 stride = 0;
    u32 count = 0;
    u32 components = 0;
    u32 componentSize = 0;
    int componentType = 0;
    // Sparse values: strictly increasing element indices, and the elements.
    const u8* sparseIndices = nullptr;
    const u8* sparseValues = nullptr;
    u32 sparseCount = 0;
    u32 sparseIndexSize = 0;

    bool empty() const { return count == 0; }
    // Elements the file holds data for: all of them with a buffer view, else
    // the sparse ones.
    u32 given_count() const { return bytes ? count : sparseCount; }
    // The element that sparse value i replaces.
    u32 sparse_index(u32 i) const {
        return read_gltf_unsigned(sparseIndices + u64(i) * sparseIndexSize, sparseIndexSize);
    }
    // Element e's place among the sparse values, or kNotSparse.
    u32 sparse_slot(u32 e) const {
        u32 lo = 0, hi = sparseCount;
        while (lo < hi) {
            const u32 mid = lo + (hi - lo) / 2;
            const u32 index = sparse_index(mid);
            if (index == e) return mid;
            if (index < e) lo = mid + 1;
            else hi = mid;
        }
        return kNotSparse;
    }
    // Whether the file gives element e (false: a zero it only implies).
    bool given(u32 e) const { return bytes || sparse_slot(e) != kNotSparse; }
    // The first n components of element e (n at most components).
    void read(u32 e, float* out, u32 n) const {
        const u32 slot = sparseCount ? sparse_slot(e) : kNotSparse;
        const u8* p = nullptr;
        if (slot != kNotSparse) p = sparseValues + u64(slot) * componentSize * components;
        else if (bytes) p = bytes + u64(e) * stride;
        for (u32 c = 0; c < n; ++c)
            out[c] = p ? gltf_component_as_float(p + u64(c) * componentSize, componentType) : 0.0f;
    }
};

// Checks an accessor and makes its view: its elements inside its buffer view
// and the view inside its buffer, or, without a view, a sparse one of at most
// kMaxGltfSparseZeroElements elements; its sparse indices (unsigned bytes,
// shorts or ints, strictly increasing, each below the count) and values
// inside their views at the file's byteOffsets. False when it is invalid.
bool make_gltf_accessor_view(const tinygltf::Model& model, const tinygltf::Accessor& accessor,
                             const GltfSparseOffsets& offsets, GltfAccessorView& view);

// One import's views of a model's accessors, each made at its first use, and
// the vertex attributes read through them.
class GltfAccessorViews {
public:
    // `sparseOffsets` holds one entry per accessor, or none when no accessor
    // is sparse; both it and the model outlive this.
    GltfAccessorViews(const tinygltf::Model& model, const std::vector<GltfSparseOffsets>& sparseOffsets);

    // The view of an accessor (null when it is invalid), made once.
    const GltfAccessorView* view(int accessorIndex);

    // A float or double attribute of at least `components` components; other
    // component types give an empty view (and true). False for an accessor that
    // cannot be read.
    bool float_attribute(int accessorIndex, u32 components, GltfAccessorView& out);
    // TEXCOORD_0: float or double, or unsigned byte or short normalized (read to
    // [0, 1]); other types give an empty view (and true). False for an accessor
    // that cannot be read.
    bool texcoord_attribute(int accessorIndex, GltfAccessorView& out);
    // COLOR_0: float, or unsigned byte or short normalized, as RGB or RGBA.
    // False (with `supported` saying whether the types were the cause) when the
    // colours cannot be read.
    bool color_attribute(int accessorIndex, GltfAccessorView& out, bool& supported);

private:
    const tinygltf::Model& mModel;
    const std::vector<GltfSparseOffsets>& mSparseOffsets;
    std::vector<u8> mState;  // per accessor: 0 no view made yet, 1 valid, 2 invalid
    std::vector<GltfAccessorView> mViews;
};
