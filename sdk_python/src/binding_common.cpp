#include "binding_common.h"

#include <cstring>
#include <stdexcept>

#include "core/singleton.h"
#include "core/string_cache.h"
#include "sdk_state.h"

namespace sdk
{
namespace
{
// The string cache, or RuntimeError when there is none, after the cache's
// "Singleton not initialized." line.
StringCache& require_string_cache()
{
    StringCache* cache = string_cache_or_line();
    if (!cache)
        throw std::runtime_error("Kiv Python SDK: string properties need the SDK to be started: call "
                                 "kiv_py_sdk.startup() first.");
    return *cache;
}
} // namespace

const char* string_id_text(u64 id)
{
    if (id == 0)
        return "";
    require_string_cache();
    return string_cache_lookup(id);
}

nb::str string_id_to_str(u64 id)
{
    const char* text = string_id_text(id);
    return record_text_str(text, std::strlen(text));
}

nb::str string_id_to_file_name(u64 id)
{
    const char* text = string_id_text(id);
    return file_name_str(text, std::strlen(text));
}

u64 string_id_from_text(const HeldBytes& text)
{
    if (text.size == 0)
        return 0;
    StringCache& cache = require_string_cache();
    // Interning a new text takes scratch memory of the thread that called startup().
    require_started_on_sdk_thread("Setting a string property");
    return cache.add(text.data, 0, 0, false);
}

void raise_wrong_type(const char* message) { throw std::runtime_error(message); }

nb::str repr_str(const std::string& text)
{
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (!str)
        throw nb::python_error();
    return nb::steal<nb::str>(str);
}
} // namespace sdk
