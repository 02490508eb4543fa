// The kiv_py_sdk module: its definition (multi-phase initialisation), the module
// body that registers every class and function, and startup, shutdown and
// generate_uuid.
#include <exception>

#include "binding_common.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "core/uuid.h"
#include "kiv_bindings/engine_calls.h"
#include "registrations.h"
#include "sdk_state.h"

namespace
{
UuidGenerator& global_uuid_generator()
{
    static UuidGenerator generator;
    return generator;
}

void sdk_startup()
{
    EngineCall call;
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    Singleton<StringCache>::create(memory_globals::default_allocator());
    sdk::mark_started();
}

void sdk_shutdown()
{
    EngineCall call;
    if (!sdk::is_started())
    {
        // Nothing to take down: only the string cache's own report.
        Singleton<StringCache>::destroy();
        return;
    }
    // The scratch allocators to release belong to the thread that started the SDK;
    // from any other thread they would be left pointing into the ended allocator.
    sdk::require_started_on_sdk_thread("shutdown()");
    const SystemAllocatorType ended = memory_globals::allocator_type();
    Singleton<StringCache>::destroy();
    memory_globals::unregister_thread();
    // Records that Python still holds are leaks by the SDK's rules: both leak
    // lines name them. Then they keep their contents on an allocator that does
    // not end, so that the objects stay usable.
    if (!memory_globals::has_no_leaks())
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Kiv Python SDK: Memory leak detected.");
    memory_globals::shutdown();
    sdk::detach_owned_records(ended);
    sdk::mark_stopped();
}

void sdk_module_init(nb::module_ m)
{
    m.attr("__doc__") = "Kiv SDK Python bindings for authoring and serializing scene assets.";
    m.attr("__version__") = "0.1.5";
    // Calls in flight with the interpreter lock released end before the
    // interpreter does.
    install_engine_calls();

    register_math_types(m);
    register_scene_asset(m);

    m.def("startup", &sdk_startup,
          "Initialize the Kiv SDK's global memory and string-cache subsystems. Must be called once before any "
          "other SDK call.");
    m.def("shutdown", &sdk_shutdown, "Shutdown the Kiv SDK");
    m.def(
        "generate_uuid", []() -> u64 { return global_uuid_generator().next(); },
        "Return a fresh 64-bit UUID from the SDK's global generator.");
}

int exec_sdk_module(PyObject* module)
{
    // Not in a sub-interpreter, which 3.12 refuses by the slot below only when
    // it is isolated: refused before anything is registered or shared.
    if (!in_main_interpreter("kiv_py_sdk"))
        return -1;
    nb::detail::init(NB_DOMAIN_STR);
    try
    {
        sdk_module_init(nb::borrow<nb::module_>(module));
        return 0;
    }
    catch (nb::python_error& e)
    {
        e.restore();
        nb::chain_error(PyExc_ImportError, "Encountered an error while initializing the extension.");
    }
    catch (const std::exception& e)
    {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

PyModuleDef_Slot gSdkModuleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_sdk_module)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef gSdkModuleDef = {
    PyModuleDef_HEAD_INIT,
    "kiv_py_sdk",
    nullptr, // the execution step sets __doc__
    0,       // no per-module state
    nullptr, // every function is added during execution
    gSdkModuleSlots,
    nullptr,
    nullptr,
    nullptr, // nanobind 2.9 has no module free hook: its state lives in the shared internals
};
} // namespace

extern "C" NB_EXPORT PyObject* PyInit_kiv_py_sdk(void) { return PyModuleDef_Init(&gSdkModuleDef); }
