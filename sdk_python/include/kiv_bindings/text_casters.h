#pragma once
// Text arguments of both Python modules: a str as its UTF-8 text, a file path,
// and the text of a record's field; and the str that Python is given back for a
// file name or a record's text.
#include <nanobind/nanobind.h>

#include <cstring>
#include <utility>

// A Python str argument as UTF-8 text. Only str objects (subclasses included)
// convert; bytes, path objects and a str without a UTF-8 form (a lone surrogate)
// do not, and end in the binding library's TypeError. The text belongs to the
// argument object and stays valid for the whole call, also while the interpreter
// lock is released.
struct Utf8Text
{
    const char* data = "";
    size_t size = 0;
};

// Bytes taken from a Python argument. They belong to `owner`, a bytes object the
// argument holds for the whole call, also while the interpreter lock is released.
struct HeldBytes
{
    const char* data = "";
    size_t size = 0;
    nanobind::object owner;
};

// A file path, taken as open() takes it: a str, bytes, or any os.PathLike whose
// __fspath__ gives either. A file name is bytes to the system; a str is encoded
// with the file-system encoding and its surrogate escapes (os.fsencode), so a
// name that is not UTF-8, which Python reads into a str as surrogate escapes,
// names the same file again. The engine gets the bytes unchanged. Anything else
// (None, bytearray, an int, a str with a surrogate that is no escape) ends in the
// binding library's TypeError.
//
// The engine takes the path as a C string, where an embedded NUL character would
// cut it short and name another file: c_str() refuses such a path with
// ValueError, as Python's open() does. Call it with the interpreter lock held,
// before the file is touched.
struct FilePath : HeldBytes
{
    const char* c_str() const
    {
        if (std::memchr(data, 0, size) != nullptr)
            throw nanobind::value_error("embedded null character in path");
        return data;
    }
};

// The text of a record's field that is no file name (a name, a sampler text),
// taken from a str: its UTF-8 form, where a surrogate escape gives back the byte
// it stands for. A record can hold text that is not UTF-8 (a scene file is read
// byte for byte), which Python reads as such escapes (record_text_str), so
// what was read can be written back. Only str objects (subclasses included)
// convert; bytes, path objects and a str with a surrogate that is no escape end
// in the binding library's TypeError.
struct RecordText : HeldBytes
{
};

// A file name's bytes as the str that os.fsdecode gives: decoded with the
// file-system encoding, a byte that does not decode becoming a surrogate escape,
// so that the str names the same file again (FilePath). Raises the Python error
// (MemoryError) when there is no str.
inline nanobind::str file_name_str(const char* data, size_t size)
{
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(data, static_cast<Py_ssize_t>(size));
    if (!text)
        throw nanobind::python_error();
    return nanobind::steal<nanobind::str>(text);
}

// A record's text as a str: its UTF-8 form, a byte that is not UTF-8 becoming a
// surrogate escape, which RecordText takes back to the same byte.
inline nanobind::str record_text_str(const char* data, size_t size)
{
    PyObject* text = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "surrogateescape");
    if (!text)
        throw nanobind::python_error();
    return nanobind::steal<nanobind::str>(text);
}

NAMESPACE_BEGIN(NB_NAMESPACE)
NAMESPACE_BEGIN(detail)
template <typename T> struct kiv_text_caster
{
    NB_TYPE_CASTER(T, const_name("str"))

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

    static handle from_cpp(const T& v, rv_policy, cleanup_list*) noexcept
    {
        return PyUnicode_FromStringAndSize(v.data, static_cast<Py_ssize_t>(v.size));
    }
};
template <> struct type_caster<Utf8Text> : kiv_text_caster<Utf8Text> {};

// The bytes of a bytes object (a subclass included) into `value`, which keeps
// the object; false, with no Python error left set, for an invalid object (a
// failed conversion) or one that is no bytes.
inline bool kiv_hold_bytes(object bytes, HeldBytes& value) noexcept
{
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!bytes.is_valid() || PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0)
    {
        PyErr_Clear();
        return false;
    }
    value.data = data;
    value.size = static_cast<size_t>(size);
    value.owner = std::move(bytes);
    return true;
}

template <> struct type_caster<FilePath>
{
    NB_TYPE_CASTER(FilePath, const_name("str | bytes | os.PathLike[str] | os.PathLike[bytes]"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept
    {
        // str or bytes (subclasses included), as they stand or from __fspath__.
        object path = steal(PyOS_FSPath(src.ptr()));
        if (!path.is_valid())
        {
            PyErr_Clear();
            return false;
        }
        return kiv_hold_bytes(PyUnicode_Check(path.ptr()) ? steal(PyUnicode_EncodeFSDefault(path.ptr())) : path,
                              value);
    }
};

template <> struct type_caster<RecordText>
{
    NB_TYPE_CASTER(RecordText, const_name("str"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept
    {
        if (!PyUnicode_Check(src.ptr()))
            return false;
        return kiv_hold_bytes(steal(PyUnicode_AsEncodedString(src.ptr(), "utf-8", "surrogateescape")), value);
    }
};
NAMESPACE_END(detail)
NAMESPACE_END(NB_NAMESPACE)
