#pragma once
// Shared pieces of the kiv_py_sdk bindings: the str argument type, string
// properties through the string cache, type-tested accessors, enumeration
// properties over fields of any width, and the text-form helpers.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/math.h"
#include "core/types.h"

namespace nb = nanobind;
using namespace nb::literals;

// A Python str argument as UTF-8 text. Only str objects (subclasses included)
// convert; a str that has no UTF-8 form (a lone surrogate) does not, so both end
// in the binding library's TypeError for incompatible arguments. The text stays
// valid while the argument object lives, that is for the whole call.
struct Utf8Text
{
    const char* data = "";
    size_t size = 0;
};

NAMESPACE_BEGIN(NB_NAMESPACE)
NAMESPACE_BEGIN(detail)
template <> struct type_caster<Utf8Text>
{
    NB_TYPE_CASTER(Utf8Text, const_name("str"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept
    {
        if (!PyUnicode_Check(src.ptr()))
            return false;
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
        if (!text)
        {
            PyErr_Clear();
            return false;
        }
        value.data = text;
        value.size = static_cast<size_t>(size);
        return true;
    }

    static handle from_cpp(const Utf8Text& v, rv_policy, cleanup_list*) noexcept
    {
        return PyUnicode_FromStringAndSize(v.data, static_cast<Py_ssize_t>(v.size));
    }
};

// Integers. The binding library converts any object that int() accepts, text
// included, so "1" and b"1" would pass as 1 where an integer is asked for. Here
// a str, bytes or bytearray is refused like any other wrong type (TypeError);
// ints, bools and objects with an integer value (numpy integers) convert as
// before, and floats stay refused. Every binding file includes this header
// before it names an integer argument or property, so these are the casters of
// the whole module.
template <typename T> struct kiv_integer_caster
{
    NB_TYPE_CASTER(T, const_name("int"))

    bool from_python(handle src, uint8_t flags, cleanup_list*) noexcept
    {
        PyObject* o = src.ptr();
        if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o))
            return false;
        if constexpr (std::is_signed_v<T>)
        {
            if constexpr (sizeof(T) == 8)
                return load_i64(o, flags, reinterpret_cast<int64_t*>(&value));
            else if constexpr (sizeof(T) == 4)
                return load_i32(o, flags, reinterpret_cast<int32_t*>(&value));
            else if constexpr (sizeof(T) == 2)
                return load_i16(o, flags, reinterpret_cast<int16_t*>(&value));
            else
                return load_i8(o, flags, reinterpret_cast<int8_t*>(&value));
        }
        else
        {
            if constexpr (sizeof(T) == 8)
                return load_u64(o, flags, reinterpret_cast<uint64_t*>(&value));
            else if constexpr (sizeof(T) == 4)
                return load_u32(o, flags, reinterpret_cast<uint32_t*>(&value));
            else if constexpr (sizeof(T) == 2)
                return load_u16(o, flags, reinterpret_cast<uint16_t*>(&value));
            else
                return load_u8(o, flags, reinterpret_cast<uint8_t*>(&value));
        }
    }

    static handle from_cpp(T v, rv_policy, cleanup_list*) noexcept
    {
        if constexpr (std::is_signed_v<T>)
            return PyLong_FromLongLong(static_cast<long long>(v));
        else
            return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v));
    }
};
template <> struct type_caster<signed char> : kiv_integer_caster<signed char> {};
template <> struct type_caster<unsigned char> : kiv_integer_caster<unsigned char> {};
template <> struct type_caster<short> : kiv_integer_caster<short> {};
template <> struct type_caster<unsigned short> : kiv_integer_caster<unsigned short> {};
template <> struct type_caster<int> : kiv_integer_caster<int> {};
template <> struct type_caster<unsigned int> : kiv_integer_caster<unsigned int> {};
template <> struct type_caster<long> : kiv_integer_caster<long> {};
template <> struct type_caster<unsigned long> : kiv_integer_caster<unsigned long> {};
template <> struct type_caster<long long> : kiv_integer_caster<long long> {};
template <> struct type_caster<unsigned long long> : kiv_integer_caster<unsigned long long> {};
NAMESPACE_END(detail)
NAMESPACE_END(NB_NAMESPACE)

namespace sdk
{
// The text of a string id as a Python str: "" for id 0 without touching the cache,
// the cached text, or "" for an id the cache does not know. Reading a non-zero id
// without a string cache (before startup() or after shutdown()) logs the
// singleton's assertion line and raises RuntimeError.
nb::str string_id_to_str(u64 id);

// The string id of a text: 0 for the empty text without touching the cache, else
// the cache's id of the text up to its first NUL. Without a string cache, or from
// a thread that did not call startup(), it raises RuntimeError.
u64 string_id_from_text(const Utf8Text& text);

// The text of a string id for a text form (an empty text for 0); needs the cache
// for a non-zero id, like string_id_to_str.
const char* string_id_text(u64 id);

// Raises RuntimeError with the text of a type-tested accessor used on a record of
// another type ("InstanceAsset is not of type EInstanceType::Primitive").
[[noreturn]] void raise_wrong_type(const char* message);

// Text-form helpers: the stream's default formatting gives floats with six
// significant digits, as "%g" does.
inline const char* bool_text(bool v) { return v ? "True" : "False"; }

inline void write_float3(std::ostream& out, const float3& v)
{
    out << v.x << ", " << v.y << ", " << v.z;
}

inline void write_quaternion(std::ostream& out, const quaternion& q)
{
    out << q.x << ", " << q.y << ", " << q.z << ", " << q.w;
}
} // namespace sdk

// The sentence that ends the docstring of every type-tested accessor.
#define KIV_TYPE_TESTED_DOC " Raises RuntimeError if the object's 'type' does not match this property."

// A read-write string property over a StringCacheId field.
template <typename Class, typename Record>
void def_string_property(Class& cls, const char* name, u64 Record::*field, const char* doc)
{
    cls.def_prop_rw(
        name, [field](const Record& r) { return sdk::string_id_to_str(r.*field); },
        [field](Record& r, const Utf8Text& text) { r.*field = sdk::string_id_from_text(text); }, doc);
}

// A read-write enumeration property over a field that stores the enumeration's
// number in its own width (16 or 32 bits). Reading a number without a member raises
// the binding library's ValueError.
template <typename Enum, typename Class, typename Record, typename Field>
void def_enum_property(Class& cls, const char* name, Field Record::*field, const char* doc)
{
    cls.def_prop_rw(
        name, [field](const Record& r) { return static_cast<Enum>(r.*field); },
        [field](Record& r, Enum value) { r.*field = static_cast<Field>(value); }, doc);
}
