// The seven math value classes and the axis and quaternion functions.
//
// The renderer module registers none of these classes: it finds them in the
// binding library's shared registry under the native types of core/math.h and
// reads the objects' storage by their layout, so the classes bind exactly those
// types, with no extra state.
#include <cstdio>
#include <string>
#include <type_traits>

#include "binding_common.h"
#include "registrations.h"

namespace
{
template <typename T> struct MathTraits;

template <> struct MathTraits<uint2>
{
    using Component = u32;
    static constexpr u32 kCount = 2;
};
template <> struct MathTraits<uint3>
{
    using Component = u32;
    static constexpr u32 kCount = 3;
};
template <> struct MathTraits<uint4>
{
    using Component = u32;
    static constexpr u32 kCount = 4;
};
template <> struct MathTraits<float2>
{
    using Component = float;
    static constexpr u32 kCount = 2;
};
template <> struct MathTraits<float3>
{
    using Component = float;
    static constexpr u32 kCount = 3;
};
template <> struct MathTraits<float4>
{
    using Component = float;
    static constexpr u32 kCount = 4;
};
template <> struct MathTraits<quaternion>
{
    using Component = float;
    static constexpr u32 kCount = 4;
};

// Component i of a value: the components lie at offsets 0, 4, 8 and 12.
template <typename T> typename MathTraits<T>::Component& component(T& v, u32 i)
{
    return reinterpret_cast<typename MathTraits<T>::Component*>(&v)[i];
}

template <typename T> const typename MathTraits<T>::Component& component(const T& v, u32 i)
{
    return reinterpret_cast<const typename MathTraits<T>::Component*>(&v)[i];
}

// "%f" of the value widened to double; the largest float takes 47 characters.
inline void append_component(std::string& out, float v)
{
    char buf[64];
    const int n = std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(v));
    out.append(buf, static_cast<size_t>(n));
}

inline void append_component(std::string& out, u32 v) { out += std::to_string(v); }

// "float3(0.100000, -0.500000, 1234.500000)", "uint3(0, 0, 0)".
template <typename T> std::string math_repr(const char* name, const T& v)
{
    std::string out = name;
    out += '(';
    for (u32 i = 0; i < MathTraits<T>::kCount; ++i)
    {
        if (i)
            out += ", ";
        append_component(out, component(v, i));
    }
    out += ')';
    return out;
}

struct ComponentDocs
{
    const char* x;
    const char* y;
    const char* z;
    const char* w;
};

constexpr ComponentDocs kVectorDocs{"X component.", "Y component.", "Z component.", "W component."};
constexpr ComponentDocs kQuaternionDocs{"X component (imaginary i).", "Y component (imaginary j).",
                                        "Z component (imaginary k).", "W component (scalar / real)."};

template <typename T>
void bind_component(nb::class_<T>& cls, const char* name, u32 index, const char* doc)
{
    using C = typename MathTraits<T>::Component;
    cls.def_prop_rw(
        name, [index](const T& v) { return component(v, index); },
        [index](T& v, C value) { component(v, index) = value; }, doc);
}

// The class with its default constructor; the component constructor differs in
// arity and is added by the caller, then bind_math_members adds the rest.
template <typename T>
nb::class_<T> bind_math_class(nb::module_& m, const char* name, const char* classDoc, const char* initDoc)
{
    nb::class_<T> cls(m, name, classDoc);
    cls.def(nb::init<>(), initDoc);
    return cls;
}

// The component properties, the text form and sequence-style length and indexing.
template <typename T>
void bind_math_members(nb::class_<T>& cls, const char* name, const ComponentDocs& docs)
{
    using C = typename MathTraits<T>::Component;
    constexpr u32 n = MathTraits<T>::kCount;

    bind_component(cls, "x", 0, docs.x);
    bind_component(cls, "y", 1, docs.y);
    if constexpr (n >= 3)
        bind_component(cls, "z", 2, docs.z);
    if constexpr (n >= 4)
        bind_component(cls, "w", 3, docs.w);

    cls.def("__repr__", [name](const T& v) { return math_repr(name, v); });
    cls.def("__len__", [](const T&) { return n; });
    // Indexing takes its arguments by position only, as a sequence does; the
    // signatures name them for help() and the typing stubs.
    constexpr bool kFloat = std::is_same_v<C, float>;
    cls.def(
        "__getitem__",
        [](const T& v, u64 index) {
            if (index >= n)
                throw nb::index_error();
            return component(v, static_cast<u32>(index));
        },
        nb::sig(kFloat ? "def __getitem__(self, index: int, /) -> float"
                       : "def __getitem__(self, index: int, /) -> int"));
    // The value converts before the index is looked at: a wrong value type is a
    // TypeError whatever the index.
    cls.def(
        "__setitem__",
        [](T& v, u64 index, C value) {
            if (index >= n)
                throw nb::index_error();
            component(v, static_cast<u32>(index)) = value;
        },
        nb::sig(kFloat ? "def __setitem__(self, index: int, value: float, /) -> None"
                       : "def __setitem__(self, index: int, value: int, /) -> None"));
}

template <typename T> void bind_vector2(nb::module_& m, const char* name, const char* classDoc,
                                        const char* initDoc, const char* initComponentsDoc)
{
    using C = typename MathTraits<T>::Component;
    auto cls = bind_math_class<T>(m, name, classDoc, initDoc);
    cls.def(
        "__init__", [](T* self, C x, C y) { new (self) T(x, y); }, "x"_a, "y"_a, initComponentsDoc);
    bind_math_members(cls, name, kVectorDocs);
}

template <typename T> void bind_vector3(nb::module_& m, const char* name, const char* classDoc,
                                        const char* initDoc, const char* initComponentsDoc)
{
    using C = typename MathTraits<T>::Component;
    auto cls = bind_math_class<T>(m, name, classDoc, initDoc);
    cls.def(
        "__init__", [](T* self, C x, C y, C z) { new (self) T(x, y, z); }, "x"_a, "y"_a, "z"_a,
        initComponentsDoc);
    bind_math_members(cls, name, kVectorDocs);
}

template <typename T> void bind_vector4(nb::module_& m, const char* name, const char* classDoc,
                                        const char* initDoc, const char* initComponentsDoc,
                                        const ComponentDocs& docs)
{
    using C = typename MathTraits<T>::Component;
    auto cls = bind_math_class<T>(m, name, classDoc, initDoc);
    cls.def(
        "__init__", [](T* self, C x, C y, C z, C w) { new (self) T(x, y, z, w); }, "x"_a, "y"_a, "z"_a,
        "w"_a, initComponentsDoc);
    bind_math_members(cls, name, docs);
}

void register_axis_functions(nb::module_& m)
{
    m.def(
        "float3_z_up_to_y_up_a", [](const float3& v) { return float3_z_up_to_y_up_a(v); }, "v"_a,
        "Convert a float3 from a Z-up coordinate system to the Y-up (variant A) convention.");
    m.def(
        "float3_y_up_a_to_z_up", [](const float3& v) { return float3_y_up_a_to_z_up(v); }, "v"_a,
        "Convert a float3 from the Y-up (variant A) convention to a Z-up coordinate system.");
    m.def(
        "quaternion_z_up_to_y_up_a", [](const quaternion& q) { return quaternion_z_up_to_y_up_a(q); },
        "q"_a, "Convert a quaternion from a Z-up coordinate system to the Y-up (variant A) convention.");
    m.def(
        "quaternion_y_up_a_to_z_up", [](const quaternion& q) { return quaternion_y_up_a_to_z_up(q); },
        "q"_a, "Convert a quaternion from the Y-up (variant A) convention to a Z-up coordinate system.");
    // The slots x, y, z, w of the argument hold w, x, y, z.
    m.def(
        "quaternion_wxyz_to_xyzw", [](const quaternion& q) { return quaternion(q.y, q.z, q.w, q.x); },
        "q"_a,
        "Reorder a quaternion stored as (w, x, y, z) into the (x, y, z, w) convention used by this SDK.");
    // The result holds w in slot x, x in slot y, y in slot z and z in slot w.
    m.def(
        "quaternion_xyzw_to_wxyz", [](const quaternion& q) { return quaternion(q.w, q.x, q.y, q.z); },
        "q"_a, "Reorder a quaternion stored as (x, y, z, w) into the (w, x, y, z) convention.");
    m.def(
        "quaternion_conjugate", [](const quaternion& q) { return quaternion_conjugate(q); }, "q"_a,
        "Return the conjugate of a quaternion (negated imaginary part).");
    m.def(
        "quaternion_mul", [](const quaternion& a, const quaternion& b) { return quaternion_mul(a, b); },
        "a"_a, "b"_a, "Return the Hamilton product a * b of two quaternions.");
}
} // namespace

void register_math_types(nb::module_& m)
{
    bind_vector2<uint2>(m, "uint2", "Two-component unsigned integer vector (x, y).",
                        "Construct a zero-initialized uint2.", "Construct a uint2 from explicit components.");
    bind_vector3<uint3>(m, "uint3", "Three-component unsigned integer vector (x, y, z).",
                        "Construct a zero-initialized uint3.", "Construct a uint3 from explicit components.");
    bind_vector4<uint4>(m, "uint4", "Four-component unsigned integer vector (x, y, z, w).",
                        "Construct a zero-initialized uint4.", "Construct a uint4 from explicit components.",
                        kVectorDocs);
    bind_vector2<float2>(m, "float2", "Two-component single-precision float vector (x, y).",
                         "Construct a zero-initialized float2.", "Construct a float2 from explicit components.");
    bind_vector3<float3>(m, "float3", "Three-component single-precision float vector (x, y, z).",
                         "Construct a zero-initialized float3.", "Construct a float3 from explicit components.");
    bind_vector4<float4>(m, "float4", "Four-component single-precision float vector (x, y, z, w).",
                         "Construct a zero-initialized float4.", "Construct a float4 from explicit components.",
                         kVectorDocs);
    bind_vector4<quaternion>(m, "quaternion", "Quaternion stored as (x, y, z, w) with w as the scalar component.",
                             "Construct the identity quaternion (0, 0, 0, 1).",
                             "Construct a quaternion from explicit components.", kQuaternionDocs);

    register_axis_functions(m);
}
