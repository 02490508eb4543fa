#pragma once
// Shared pieces of the kiv_py_renderer bindings: the str, path and integer
// casters (shared with the SDK module), the Python-side BridgeUpdateDesc and
// the registration functions.
#include <nanobind/nanobind.h>

#include "kiv_bindings/engine_calls.h"
#include "kiv_bindings/integer_casters.h"
#include "kiv_bindings/text_casters.h"
#include "renderer_python/bridge_update_desc.h"

namespace nb = nanobind;
using namespace nb::literals;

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
