#pragma once
// Shared pieces of the kiv_py_sdk bindings: the str, path and integer casters
// (shared with the renderer module), string and file-name properties through
// the string cache, type-tested accessors, enumeration properties over fields of
// any width, and the text-form helpers.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/math.h"
#include "core/types.h"
#include "kiv_bindings/engine_calls.h"
#include "kiv_bindings/integer_casters.h"
#include "kiv_bindings/text_casters.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace sdk
{
// The text of a string id as a Python str: "" for id 0 without touching the cache,
// the cached text, or "" for an id the cache does not know. Reading a non-zero id
// without a string cache (before startup() or after shutdown()) logs the
// singleton's assertion line and raises RuntimeError. A record's text is read
// as record_text_str gives it, a file name as os.fsdecode does (file_name_str):
// a byte that is not UTF-8 reads as a surrogate escape, never as an error.
nb::str string_id_to_str(u64 id);
nb::str string_id_to_file_name(u64 id);

// The string id of a text held as bytes (a property's value, property_bytes,
// or a path): 0 for the empty text without touching the cache, else the
// cache's id of the bytes up to the first NUL. Without a string cache, or from
// a thread that did not call startup(), it raises RuntimeError.
u64 string_id_from_text(const HeldBytes& text);

// The name a string property's refusals give it: its class's Python name and
// its own ("MaterialAsset.albedoTexture").
template <typename Class>
std::string property_name(const Class& cls, const char* name)
{
    return nb::cast<std::string>(cls.attr("__name__")) + "." + name;
}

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

// A text form as the str that __repr__ returns. A name in it that is not UTF-8
// shows its bytes as \xNN escapes, so the text prints on any stream.
nb::str repr_str(const std::string& text);
} // namespace sdk

// The sentence that ends the docstring of every type-tested accessor.
#define KIV_TYPE_TESTED_DOC " Raises RuntimeError if the object's 'type' does not match this property."

// A read-write string property over a StringCacheId field that holds text (a
// name, a sampler text): a str, its surrogate escapes standing for bytes that are
// not UTF-8. A text with a NUL character, or one that stands for no bytes, is
// refused with ValueError (property_bytes) and the field kept.
template <typename Class, typename Record>
void def_string_property(Class& cls, const char* name, u64 Record::*field, const char* doc)
{
    cls.def_prop_rw(
        name, [field](const Record& r) { return sdk::string_id_to_str(r.*field); },
        [field, property = sdk::property_name(cls, name)](Record& r, const RecordText& text) {
            r.*field = sdk::string_id_from_text(property_bytes(text, property.c_str()));
        },
        doc);
}

// A read-write property over a StringCacheId field that holds a file name: it
// reads as the str that os.fsdecode gives, and takes what a path argument takes
// (a str, bytes or an os.PathLike), so the name read gives the same bytes back.
// It refuses what def_string_property refuses.
template <typename Class, typename Record>
void def_file_name_property(Class& cls, const char* name, u64 Record::*field, const char* doc)
{
    cls.def_prop_rw(
        name, [field](const Record& r) { return sdk::string_id_to_file_name(r.*field); },
        [field, property = sdk::property_name(cls, name)](Record& r, const FileNameText& path) {
            r.*field = sdk::string_id_from_text(property_bytes(path, property.c_str()));
        },
        doc);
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
