// glTF accessors: element sizes, the bounds of what they read, their views
// and the vertex attributes read through them.
#include "gltf_accessors.h"

// Byte width of one component; 0 for a type outside glTF's list, which make_gltf_accessor_view
// takes as an invalid accessor.
u32 gltf_component_size(int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_INT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        case TINYGLTF_COMPONENT_TYPE_DOUBLE: return 8;
        default: return 0;
    }
}

// Components per element; matrix types count every entry, so MAT3 gives 9 and MAT4 16, and 0 marks
// an unknown type.
u32 gltf_component_count(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR: return 1;
        case TINYGLTF_TYPE_VEC2: return 2;
        case TINYGLTF_TYPE_VEC3: return 3;
        case TINYGLTF_TYPE_VEC4: return 4;
        case TINYGLTF_TYPE_MAT2: return 4;
        case TINYGLTF_TYPE_MAT3: return 9;
        case TINYGLTF_TYPE_MAT4: return 16;
        default: return 0;
    }
}

// Example: a view of 100 bytes, accessor byteOffset 4, stride 12, readBytes 12. Count 8 passes (7
// ≤ 96/12 = 8; last = 88; 12 ≤ 12). Count 9 also passes the division test (8 ≤ 8), but last = 100
// leaves 0 bytes for 12, so the result is null.
const u8* gltf_accessor_bytes(const tinygltf::Model& model, const tinygltf::Accessor& accessor, u64 readBytes,
                              u64 stride) {
    if (accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size()) return nullptr;
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) return nullptr;
    const std::vector<unsigned char>& data = model.buffers[size_t(view.buffer)].data;
    const u64 bufferSize = data.size();
    // Compared by subtraction so that a byteOffset plus byteLength beyond 64 bits cannot wrap past
    // the check.
    if (view.byteOffset > bufferSize || view.byteLength > bufferSize - view.byteOffset) return nullptr;
    const u64 size = view.byteLength;
    const u64 start = accessor.byteOffset;
    if (start > size) return nullptr;
    const u8* first = data.data() + view.byteOffset + start;
    // An empty accessor reads nothing, so only its offset inside the view is checked.
    if (accessor.count == 0) return first;
    // Last element: start + (count - 1) x stride + readBytes, without overflow.
    const u64 count = accessor.count;
    // Bounds count - 1 by division before multiplying, so a huge count or stride cannot overflow;
    // with stride 0 every element lies at start.
    if (stride != 0 && count - 1 > (size - start) / stride) return nullptr;
    const u64 last = start + (count - 1) * stride;
    if (readBytes > size - last) return nullptr;
    return first;
}

// The same two checks as above, for one byte range; used for the sparse indices and values.
const u8* gltf_view_range(const tinygltf::Model& model, int viewIndex, u64 offset, u64 length) {
    if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size()) return nullptr;
    const tinygltf::BufferView& view = model.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) return nullptr;
    const std::vector<unsigned char>& data = model.buffers[size_t(view.buffer)].data;
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) return nullptr;
    if (offset > view.byteLength || length > view.byteLength - offset) return nullptr;
    return data.data() + view.byteOffset + offset;
}

bool make_gltf_accessor_view(const tinygltf::Model& model, const tinygltf::Accessor& accessor,
                             const GltfSparseOffsets& offsets, GltfAccessorView& view) {
    view = GltfAccessorView{};
    const u32 components = gltf_component_count(accessor.type);
    const u32 size = gltf_component_size(accessor.componentType);
    if (components == 0 || size == 0) return false;
    // The count and element indices are kept as u32, so both the count and count × components must
    // fit in 32 bits.
    if (accessor.count > 0xFFFFFFFFull || u64(accessor.count) * components > 0xFFFFFFFFull) return false;
    view.count = u32(accessor.count);
    view.components = components;
    view.componentSize = size;
    view.componentType = accessor.componentType;
    const bool sparse = accessor.sparse.isSparse;
    if (accessor.bufferView < 0 && sparse) {
        // Zeros that nothing in the file backs: the sparse values are all it gives.
        if (accessor.count > kMaxGltfSparseZeroElements) return false;
    } else {
        if (accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size()) return false;
        u64 stride = model.bufferViews[size_t(accessor.bufferView)].byteStride;
        // byteStride 0 means tightly packed elements: a float VEC3 then steps 12 bytes.
        if (stride == 0) stride = u64(size) * components;
        view.stride = stride;
        view.bytes = gltf_accessor_bytes(model, accessor, u64(size) * components, stride);
        if (!view.bytes) return false;
    }
    if (!sparse) return true;
    const auto& s = accessor.sparse;
    // A sparse block must replace between 1 and count elements.
    if (s.count < 1 || u64(s.count) > accessor.count) return false;
    const int indexType = s.indices.componentType;
    if (indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        return false;
    const u64 n = u64(s.count);
    view.sparseIndexSize = gltf_component_size(indexType);
    // Both ranges start at the byteOffsets passed in. For example, 10 unsigned-short indices span
    // 20 bytes, and 10 float VEC3 values span 120.
    view.sparseIndices = gltf_view_range(model, s.indices.bufferView, offsets.indices, n * view.sparseIndexSize);
    view.sparseValues = gltf_view_range(model, s.values.bufferView, offsets.values, n * size * components);
    if (!view.sparseIndices || !view.sparseValues) return false;
    view.sparseCount = u32(n);
    // Looked up by bisection: the indices must increase, as glTF requires.
    for (u32 i = 0; i < view.sparseCount; ++i) {
        const u32 index = view.sparse_index(i);
        // An index at or past count would name an element outside the accessor.
        if (index >= view.count) return false;
        // Equal neighbours fail too, so each element has at most one sparse value.
        if (i > 0 && index <= view.sparse_index(i - 1)) return false;
    }
    return true;
}

// mState starts at 0 for every accessor, and mViews is sized only here, so the pointers that view
// returns stay valid while this object lives.
GltfAccessorViews::GltfAccessorViews(const tinygltf::Model& model, const std::vector<GltfSparseOffsets>& sparseOffsets)
    : mModel(model),
      mSparseOffsets(sparseOffsets),
      mState(model.accessors.size(), 0),
      mViews(model.accessors.size()) {}

const GltfAccessorView* GltfAccessorViews::view(int accessorIndex) {
    if (accessorIndex < 0 || size_t(accessorIndex) >= mModel.accessors.size()) return nullptr;
    const size_t a = size_t(accessorIndex);
    // Each accessor is checked at most once: the outcome, 1 valid or 2 invalid, is cached, and
    // later calls only read it.
    if (mState[a] == 0) {
        // The file's sparse byteOffsets (zeros when no accessor is sparse).
        static const GltfSparseOffsets kNone;
        // An accessor past the end of mSparseOffsets, as with an empty vector, gets zero offsets.
        const GltfSparseOffsets& offsets = a < mSparseOffsets.size() ? mSparseOffsets[a] : kNone;
        mState[a] = make_gltf_accessor_view(mModel, mModel.accessors[a], offsets, mViews[a]) ? 1 : 2;
    }
    return mState[a] == 1 ? &mViews[a] : nullptr;
}

// Other component types count as an absent attribute: an empty view and true, without checking the
// accessor. The result is false only when a float or double accessor fails its checks or has too
// few components, such as a VEC2 asked for 3.
bool GltfAccessorViews::float_attribute(int accessorIndex, u32 components, GltfAccessorView& out) {
    out = GltfAccessorView{};
    if (accessorIndex < 0 || size_t(accessorIndex) >= mModel.accessors.size()) return false;
    const int type = mModel.accessors[size_t(accessorIndex)].componentType;
    if (type != TINYGLTF_COMPONENT_TYPE_FLOAT && type != TINYGLTF_COMPONENT_TYPE_DOUBLE) return true;
    const GltfAccessorView* found = view(accessorIndex);
    if (!found || found->components < components) return false;
    out = *found;
    return true;
}

bool GltfAccessorViews::texcoord_attribute(int accessorIndex, GltfAccessorView& out) {
    out = GltfAccessorView{};
    if (accessorIndex < 0 || size_t(accessorIndex) >= mModel.accessors.size()) return false;
    const tinygltf::Accessor& accessor = mModel.accessors[size_t(accessorIndex)];
    switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
        case TINYGLTF_COMPONENT_TYPE_DOUBLE: break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            // Integer coordinates that are not normalized are treated as absent, like other types.
            if (!accessor.normalized) return true;
            break;
        default: return true;
    }
    const GltfAccessorView* found = view(accessorIndex);
    if (!found || found->components < 2) return false;
    out = *found;
    return true;
}

// supported is set only after the element and component types pass. So false with supported true
// means the accessor itself failed its checks. False with supported false covers an index out of
// range or an unaccepted type.
bool GltfAccessorViews::color_attribute(int accessorIndex, GltfAccessorView& out, bool& supported) {
    out = GltfAccessorView{};
    supported = false;
    if (accessorIndex < 0 || size_t(accessorIndex) >= mModel.accessors.size()) return false;
    const tinygltf::Accessor& accessor = mModel.accessors[size_t(accessorIndex)];
    // Unlike the other attribute readers, this one checks the element type: only VEC3 or VEC4.
    if (accessor.type != TINYGLTF_TYPE_VEC3 && accessor.type != TINYGLTF_TYPE_VEC4) return false;
    if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT &&
        accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
        return false;
    supported = true;
    const GltfAccessorView* found = view(accessorIndex);
    if (!found) return false;
    out = *found;
    return true;
}
