// Test-only extension module: asks the binding boundary whether the calling
// thread holds the interpreter lock, with the lock held and with it released.
#include <nanobind/nanobind.h>

#include "kiv_bindings/engine_calls.h"

namespace nb = nanobind;

NB_MODULE(kiv_py_boundary_probe, m)
{
    m.doc() = "Test-only module: the binding boundary's view of the interpreter lock.";

    m.def("lock_held", [] { return interpreter_lock_held(); },
          "Whether the calling thread holds the interpreter lock, asked with it held.");

    m.def(
        "lock_held_once_released",
        [] {
            nb::gil_scoped_release released;
            return interpreter_lock_held();
        },
        "Whether the calling thread holds the interpreter lock, asked after it released it.");
}
