#pragma once
// Integer arguments and properties of both Python modules. The binding library
// converts any object that int() accepts, text included, so "1" and b"1" would
// pass as 1 where an integer is asked for. Here a str, bytes or bytearray is
// refused like any other wrong type (TypeError); ints, bools and objects with
// an integer value (numpy integers) convert as before, and floats stay refused.
//
// A module includes this header in every binding file before it names an
// integer argument or property (its shared binding header does), so these are
// the casters of the whole module.
#include <nanobind/nanobind.h>

#include <type_traits>

NAMESPACE_BEGIN(NB_NAMESPACE)
NAMESPACE_BEGIN(detail)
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
