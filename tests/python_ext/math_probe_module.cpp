// Test-only extension module. Like the renderer module, it binds functions that
// take float3 and uint2 but registers no class for them: the argument types are
// found in the binding library's shared type registry, where kiv_py_sdk put them,
// and the objects are read and written in place through the shared layout.
#include <nanobind/nanobind.h>

#include <cstdint>

#include "core/math.h"

namespace nb = nanobind;
using namespace nb::literals;

NB_MODULE(kiv_py_math_probe, m)
{
    m.doc() = "Test-only module: reads and writes the SDK's math objects by layout.";

    m.def("read_float3", [](const float3& v) { return nb::make_tuple(v.x, v.y, v.z); }, "v"_a,
          "Return the components of a float3 as a tuple.");

    m.def("read_uint2", [](const uint2& v) { return nb::make_tuple(v.x, v.y); }, "v"_a,
          "Return the components of a uint2 as a tuple.");

    m.def("float3_bytes", [](const float3& v) { return nb::bytes(reinterpret_cast<const char*>(&v), sizeof(v)); },
          "v"_a, "Return the storage of a float3 as bytes.");

    m.def("uint2_bytes", [](const uint2& v) { return nb::bytes(reinterpret_cast<const char*>(&v), sizeof(v)); },
          "v"_a, "Return the storage of a uint2 as bytes.");

    // out = (v.x * size.x, v.y * size.y, v.z), written into the caller's object.
    m.def("scale_into",
          [](const float3& v, const uint2& size, float3& out) {
              out.x = v.x * static_cast<float>(size.x);
              out.y = v.y * static_cast<float>(size.y);
              out.z = v.z;
          },
          "v"_a, "size"_a, "out"_a, "Write (v.x * size.x, v.y * size.y, v.z) into 'out' in place.");
}
