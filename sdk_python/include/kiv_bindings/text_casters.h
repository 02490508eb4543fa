#pragma once
// Text arguments of both Python modules: a file path, and the value of a
// string property (a record's file name or text, a scene reference's node
// name); and the str that Python is given back for a file name or a record's
// text.
#include <nanobind/nanobind.h>

#include <cstring>
#include <utility>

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

// The value given to a string property, as the bytes it stands for. A str
// that stands for no bytes (a surrogate that is no escape of a byte) converts
// all the same and is kept here, so that the property refuses it by its own
// name (property_bytes) rather than the binding library refusing a str as if
// the property took none. Take the bytes with property_bytes.
struct PropertyText : HeldBytes
{
    nanobind::object unencodable;              // the str that stands for no bytes
    PyObject* (*encode)(PyObject*) = nullptr;  // how it failed to encode
};

// A property that holds a file name takes what a path argument takes (a str,
// bytes or an os.PathLike), encoded as FilePath encodes it.
struct FileNameText : PropertyText
{
};

// A record's text that is no file name (a name, a sampler text), taken from a
// str: its UTF-8 form, where a surrogate escape gives back the byte it stands
// for. A record can hold text that is not UTF-8 (a scene file is read byte for
// byte), which Python reads as such escapes (record_text_str), so what was read
// can be written back. Only str objects (subclasses included) convert; bytes
// and path objects end in the binding library's TypeError.
struct RecordText : PropertyText
{
};

// A node name of a scene reference: the name of a record (an instance, a
// robot's link) as the record's text reads (a str, RecordText), or its bytes.
struct NodeNameText : PropertyText
{
};

inline PyObject* kiv_encode_file_name(PyObject* text) { return PyUnicode_EncodeFSDefault(text); }
inline PyObject* kiv_encode_record_text(PyObject* text)
{
    return PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape");
}

// At most this many characters of a refused value are quoted in the message
// (a name of a megabyte would otherwise fill it).
constexpr Py_ssize_t kQuotedCharacters = 40;

// Refuses a property's str that stands for no bytes with ValueError, naming
// the property, what it holds (a file name or a name), a short prefix of the
// value and the first character that stands for no byte.
[[noreturn]] inline void kiv_refuse_unencodable(const PropertyText& text, const char* property)
{
    PyObject* str = text.unencodable.ptr();
    const char* what = text.encode == kiv_encode_file_name ? "a file name" : "a name";
    const Py_ssize_t length = PyUnicode_GetLength(str);
    nanobind::object quoted;
    if (length <= kQuotedCharacters)
    {
        quoted = nanobind::steal(PyObject_Repr(str));
    }
    else
    {
        nanobind::object prefix = nanobind::steal(PyUnicode_Substring(str, 0, kQuotedCharacters));
        if (prefix.is_valid())
            quoted = nanobind::steal(PyUnicode_FromFormat("%R... (%zd characters)", prefix.ptr(), length));
    }
    if (!quoted.is_valid())
        throw nanobind::python_error();
    for (Py_ssize_t at = 0; at < length; ++at)
    {
        nanobind::object character = nanobind::steal(PyUnicode_Substring(str, at, at + 1));
        if (!character.is_valid())
            throw nanobind::python_error();
        if (nanobind::steal(text.encode(character.ptr())).is_valid())
            continue;
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError,
                     "%s: %U cannot be encoded as %s: the character %R at position %zd stands for no byte.", property,
                     quoted.ptr(), what, character.ptr(), at);
        throw nanobind::python_error();
    }
    PyErr_Format(PyExc_ValueError, "%s: %U cannot be encoded as %s.", property, quoted.ptr(), what);
    throw nanobind::python_error();
}

// The bytes of the value given to the string property `property` (its class
// and name, "MaterialAsset.albedoTexture"). The engine keeps a property's
// text as a C string, where an embedded NUL character would cut it short and
// make it another name: such a value is refused with ValueError, as a path
// argument is (FilePath::c_str). A str that stands for no bytes is refused with
// ValueError naming the property. Call it with the interpreter lock held.
inline const HeldBytes& property_bytes(const PropertyText& text, const char* property)
{
    if (text.unencodable.is_valid())
        kiv_refuse_unencodable(text, property);
    if (std::memchr(text.data, 0, text.size) != nullptr)
    {
        PyErr_Format(PyExc_ValueError, "embedded null character in %s", property);
        throw nanobind::python_error();
    }
    return text;
}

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

// A str's bytes, encoded by `encode`, into a property's `value`. A str that
// stands for no bytes is kept in it for property_bytes to refuse; false, with
// no Python error left set, for any other failure.
inline bool kiv_hold_property_str(handle text, PyObject* (*encode)(PyObject*), PropertyText& value) noexcept
{
    object bytes = steal(encode(text.ptr()));
    if (!bytes.is_valid() && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
    {
        PyErr_Clear();
        value.unencodable = borrow(text);
        value.encode = encode;
        return true;
    }
    return kiv_hold_bytes(std::move(bytes), value);
}

// What a path names: a str or bytes (subclasses included), as they stand or
// from __fspath__; an invalid object, with no Python error left set, for
// anything else.
inline object kiv_fspath(handle src) noexcept
{
    object path = steal(PyOS_FSPath(src.ptr()));
    if (!path.is_valid())
        PyErr_Clear();
    return path;
}

template <> struct type_caster<FilePath>
{
    NB_TYPE_CASTER(FilePath, const_name("str | bytes | os.PathLike[str] | os.PathLike[bytes]"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept
    {
        object path = kiv_fspath(src);
        if (!path.is_valid())
            return false;
        return kiv_hold_bytes(PyUnicode_Check(path.ptr()) ? steal(kiv_encode_file_name(path.ptr())) : path, value);
    }
};

template <> struct type_caster<FileNameText>
{
    NB_TYPE_CASTER(FileNameText, const_name("str | bytes | os.PathLike[str] | os.PathLike[bytes]"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept
    {
        object path = kiv_fspath(src);
        if (!path.is_valid())
            return false;
        if (PyUnicode_Check(path.ptr()))
            return kiv_hold_property_str(path, kiv_encode_file_name, value);
        return kiv_hold_bytes(std::move(path), value);
    }
};

template <> struct type_caster<RecordText>
{
    NB_TYPE_CASTER(RecordText, const_name("str"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept
    {
        if (!PyUnicode_Check(src.ptr()))
            return false;
        return kiv_hold_property_str(src, kiv_encode_record_text, value);
    }
};

template <> struct type_caster<NodeNameText>
{
    NB_TYPE_CASTER(NodeNameText, const_name("str | bytes"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept
    {
        if (PyUnicode_Check(src.ptr()))
            return kiv_hold_property_str(src, kiv_encode_record_text, value);
        if (!PyBytes_Check(src.ptr()))
            return false;
        return kiv_hold_bytes(borrow(src), value);
    }
};
NAMESPACE_END(detail)
NAMESPACE_END(NB_NAMESPACE)
