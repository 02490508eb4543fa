#pragma once
// OpenImageDenoise's entry points, resolved by name at run time.
//
// The library ("libOpenImageDenoise.so.2", as the PyPI package "pyoidn" ships
// it) is opened once per process, from the first of these that opens:
//   1. the library the build found in its Python environment (the path is
//      recorded at configure time; trees built for a wheel record none);
//   2. the "pyoidn" package installed beside the object that holds this code,
//      i.e. in the site-packages directory of the renderer module
//      ("<module dir>/pyoidn/oidn/lib/libOpenImageDenoise.so.2");
//   3. the system loader's own search for the bare file name.
// Nothing is looked up relative to the working directory, and nothing is read
// from the environment. The library stays loaded for the life of the process.
// A library that lacks one of the entry points counts as none.

#include "core/types.h"
#include "graphics/graphics_enums.h"
#include "graphics/graphics_types.h"
#include "rendering/oidn_api.h"

// The entry points in resolution order.
#define KIV_OIDN_ENTRIES(X)          \
    X(oidnNewDevice)                 \
    X(oidnNewCUDADevice)             \
    X(oidnNewHIPDevice)              \
    X(oidnNewDeviceByUUID)           \
    X(oidnGetNumPhysicalDevices)     \
    X(oidnGetPhysicalDeviceInt)      \
    X(oidnGetDeviceInt)              \
    X(oidnCommitDevice)              \
    X(oidnGetDeviceError)            \
    X(oidnReleaseDevice)             \
    X(oidnNewSharedBuffer)           \
    X(oidnNewSharedBufferFromFD)     \
    X(oidnReleaseBuffer)             \
    X(oidnNewFilter)                 \
    X(oidnSetFilterImage)            \
    X(oidnSetFilterBool)             \
    X(oidnSetFilterInt)              \
    X(oidnCommitFilter)              \
    X(oidnExecuteFilter)             \
    X(oidnReleaseFilter)

struct DenoiserLibrary {
    static const char* const kLibraryName;  // "libOpenImageDenoise.so.2"

#define KIV_OIDN_MEMBER(name) PFN_##name name = nullptr;
    KIV_OIDN_ENTRIES(KIV_OIDN_MEMBER)
#undef KIV_OIDN_MEMBER

    // The process-wide table, loaded on first use (thread-safe); null when no
    // usable library was found. One information line says which file was
    // loaded, or that none was.
    static const DenoiserLibrary* get();

    // Fills the table from an open library; false (table cleared) at the first
    // missing entry point.
    bool resolve(void* library);
};

// The GPU vendor the denoiser chooses the library's device by: the device's own
// (gfx::device_get_vendor) unless a test says otherwise.
EGPUVendor denoiser_device_vendor(Device* device);

// Where the build and the module look for the library (for diagnostics and
// tests): the path recorded by the build ("" when none), and the path beside
// the object holding this code ("" when that object's path is not absolute).
const char* denoiser_library_build_path();
const char* denoiser_library_module_path();
