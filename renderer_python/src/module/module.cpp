// The kiv_py_renderer module: its definition (multi-phase initialisation) and the
// module body, which registers KivRenderer, the bridge records and enumerations
// and kMainCameraIndex. Importing creates no engine object and touches neither
// CUDA nor the GPU.
#include <exception>

#include "binding_common.h"
#include "kiv_bindings/engine_calls.h"
#include "renderer_python/bridge_main_camera.h"

namespace {
void init_renderer_module(nb::module_ m) {
    m.attr("__doc__") =
        "Kiv GPU renderer bindings: bridges a Vulkan scene to CUDA tensors for use from Python. Every call must come "
        "from the main thread: GLFW restricts window creation and event processing to it, Python runs signal "
        "handlers only there, and it is the thread 'startup' registers with the SDK's allocators.";
    m.attr("__version__") = "0.1.5";
    // Calls in flight with the interpreter lock released end before the
    // interpreter does.
    install_engine_calls();
    register_kiv_renderer(m);
    register_bridge_records(m);
    m.attr("kMainCameraIndex") = kMainCameraIndex;
}

int exec_renderer_module(PyObject* module) {
    // Not in a sub-interpreter, which 3.12 refuses by the slot below only when
    // it is isolated: refused before anything is registered or shared.
    if (!in_main_interpreter("kiv_py_renderer")) return -1;
    // The binding library's shared internals (its ABI tag, the default domain): the
    // SDK module's float2, float3 and uint2 are found there by type identity.
    nb::detail::init(NB_DOMAIN_STR);
    try {
        init_renderer_module(nb::borrow<nb::module_>(module));
        return 0;
    } catch (nb::python_error& e) {
        e.restore();
        nb::chain_error(PyExc_ImportError, "Encountered an error while initializing the extension.");
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

PyModuleDef_Slot gRendererModuleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_renderer_module)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef gRendererModuleDef = {
    PyModuleDef_HEAD_INIT,
    "kiv_py_renderer",
    nullptr,  // the execution step sets __doc__
    0,        // no per-module state
    nullptr,  // no methods: everything is added during execution
    gRendererModuleSlots,
    nullptr,
    nullptr,
    nullptr,
};
}  // namespace

extern "C" NB_EXPORT PyObject* PyInit_kiv_py_renderer(void) { return PyModuleDef_Init(&gRendererModuleDef); }
