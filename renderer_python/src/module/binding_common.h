#pragma once
// Shared pieces of the kiv_py_renderer bindings: str arguments as UTF-8 text,
// the Python-side BridgeUpdateDesc and the registration functions.
#include <nanobind/nanobind.h>

#include <cstring>

#include "renderer_python/bridge_update_desc.h"

namespace nb = nanobind;
using namespace nb::literals;

// A Python str argument as UTF-8 text. Only str objects (subclasses included)
// convert; bytes, path objects and a str without a UTF-8 form (a lone surrogate)
// do not, and end in the binding library's TypeError. The text belongs to the
// argument object and stays valid for the whole call, also while the interpreter
// lock is released.
struct Utf8Text {
    const char* data = "";
    size_t size = 0;
};

// The same for a file path, which the engine takes as a C string: a str with an
// embedded NUL character is refused as well, since it would name another file.
struct Utf8Path : Utf8Text {};

NAMESPACE_BEGIN(NB_NAMESPACE)
NAMESPACE_BEGIN(detail)
inline bool utf8_from_python(handle src, Utf8Text& value) noexcept {
    if (!PyUnicode_Check(src.ptr())) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
    if (!text) {
        PyErr_Clear();
        return false;
    }
    value.data = text;
    value.size = static_cast<size_t>(size);
    return true;
}

template <>
struct type_caster<Utf8Text> {
    NB_TYPE_CASTER(Utf8Text, const_name("str"))
    bool from_python(handle src, uint8_t, cleanup_list*) noexcept { return utf8_from_python(src, value); }
    static handle from_cpp(const Utf8Text& v, rv_policy, cleanup_list*) noexcept {
        return PyUnicode_FromStringAndSize(v.data, static_cast<Py_ssize_t>(v.size));
    }
};

template <>
struct type_caster<Utf8Path> {
    NB_TYPE_CASTER(Utf8Path, const_name("str"))
    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        return utf8_from_python(src, value) && std::memchr(value.data, 0, value.size) == nullptr;
    }
    static handle from_cpp(const Utf8Path& v, rv_policy, cleanup_list*) noexcept {
        return PyUnicode_FromStringAndSize(v.data, static_cast<Py_ssize_t>(v.size));
    }
};
NAMESPACE_END(detail)
NAMESPACE_END(NB_NAMESPACE)

// The object that a Python BridgeUpdateDesc holds: the record itself, linked into
// the module's list of live descs. The record takes the default allocator of the
// renderer's memory globals, which shutdown() destroys; shutdown therefore moves
// the reference array of every desc still alive to a process-lifetime allocator
// (after the leak check has counted it), so that the desc can be read, changed and
// collected later without touching the ended allocator.
struct PyBridgeUpdateDesc : BridgeUpdateDesc {
    PyBridgeUpdateDesc* mPrev = nullptr;
    PyBridgeUpdateDesc* mNext = nullptr;

    explicit PyBridgeUpdateDesc(Allocator* owner);
    PyBridgeUpdateDesc(const PyBridgeUpdateDesc& o);
    PyBridgeUpdateDesc(PyBridgeUpdateDesc&& o);
    ~PyBridgeUpdateDesc();
    PyBridgeUpdateDesc& operator=(const PyBridgeUpdateDesc&) = delete;
    PyBridgeUpdateDesc& operator=(PyBridgeUpdateDesc&&) = delete;

private:
    void link();
};

// Moves the reference array of every live desc to the process-lifetime allocator.
// Runs with the interpreter lock held (the descs belong to Python objects).
void detach_live_update_descs();

// Registration functions, called in this order by the module's initialisation.
void register_kiv_renderer(nb::module_& m);
void register_bridge_records(nb::module_& m);
