// Opening OpenImageDenoise: the build's recorded path, the "pyoidn" package
// beside the module, then the system loader's search by file name.
#include "rendering/denoiser_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/log.h"
#include "graphics/graphics_api.h"
#include "rendering/denoiser_library_testing.h"

const char* const DenoiserLibrary::kLibraryName = "libOpenImageDenoise.so.2";

namespace {

constexpr const char* kTag = "Denoiser";

// Where the package "pyoidn" keeps the library, below a site-packages directory.
constexpr const char* kPackageLibrary = "/pyoidn/oidn/lib/libOpenImageDenoise.so.2";

#ifdef KIV_OIDN_BUILD_LIBRARY
constexpr const char* kBuildLibrary = KIV_OIDN_BUILD_LIBRARY;
#else
constexpr const char* kBuildLibrary = "";
#endif

std::once_flag g_load_once;
DenoiserLibrary g_library;
bool g_library_usable = false;

DenoiserLibrary g_test_library;
bool g_test_library_usable = false;
std::atomic<bool> g_use_test_library{false};

// The vendor the tests have the denoiser see.
std::atomic<u32> g_test_vendor{0};
std::atomic<bool> g_use_test_vendor{false};

// Opens one candidate; null when it does not open or lacks an entry point.
void* open_candidate(const char* path, DenoiserLibrary& table, std::string& why) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        if (!why.empty()) why += "; ";
        why += error ? error : path;
        return nullptr;
    }
    if (!table.resolve(library)) {
        if (!why.empty()) why += "; ";
        why += path;
        why += " lacks an entry point";
        // The handle is kept: a library's constructors may have run, and
        // unloading it again gains nothing.
        return nullptr;
    }
    return library;
}

// OpenImageDenoise's thread library opens its helpers with RTLD_DEEPBIND,
// which AddressSanitizer's runtime cannot allow: such a process would abort.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool load_process_library() {
    if (kSanitized) {
        KIV_LOG_INFO(kTag, "OpenImageDenoise: not opened in a build with AddressSanitizer.");
        return false;
    }
    std::string why;
    const char* candidates[3] = {denoiser_library_build_path(), denoiser_library_module_path(),
                                 DenoiserLibrary::kLibraryName};
    for (const char* path : candidates) {
        if (!path || !*path) continue;
        if (open_candidate(path, g_library, why)) {
            KIV_LOG_INFO(kTag, "OpenImageDenoise: using %s.", path);
            return true;
        }
    }
    KIV_LOG_INFO(kTag, "OpenImageDenoise: %s is not available (%s).", DenoiserLibrary::kLibraryName, why.c_str());
    return false;
}

const DenoiserLibrary* process_library() {
    std::call_once(g_load_once, [] { g_library_usable = load_process_library(); });
    return g_library_usable ? &g_library : nullptr;
}

}  // namespace

const DenoiserLibrary* DenoiserLibrary::get() {
    if (g_use_test_library.load(std::memory_order_acquire)) return g_test_library_usable ? &g_test_library : nullptr;
    return process_library();
}

bool DenoiserLibrary::resolve(void* library) {
    *this = DenoiserLibrary{};
    void* symbol = nullptr;
#define KIV_OIDN_RESOLVE(name)                         \
    symbol = dlsym(library, #name);                    \
    if (!symbol) {                                     \
        *this = DenoiserLibrary{};                     \
        return false;                                  \
    }                                                  \
    name = reinterpret_cast<PFN_##name>(symbol);
    KIV_OIDN_ENTRIES(KIV_OIDN_RESOLVE)
#undef KIV_OIDN_RESOLVE
    return true;
}

EGPUVendor denoiser_device_vendor(Device* device) {
    if (g_use_test_vendor.load(std::memory_order_acquire)) return EGPUVendor(g_test_vendor.load());
    return gfx::device_get_vendor(device);
}

const char* denoiser_library_build_path() { return kBuildLibrary; }

const char* denoiser_library_module_path() {
    static const std::string path = [] {
        // The object holding this code: the renderer module, or the program
        // the engine is linked into. Only an absolute path is trusted; a
        // relative one would resolve against the working directory.
        Dl_info info{};
        link_map* object = nullptr;
        if (!dladdr1(reinterpret_cast<const void*>(&denoiser_library_module_path), &info,
                     reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) ||
            !object || !object->l_name)
            return std::string();
        std::string file = object->l_name;
        if (file.empty()) {
            // The main program, which the loader names "": its file as the kernel knows it.
            char exe[PATH_MAX + 1] = {};
            const ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
            if (n <= 0) return std::string();
            file.assign(exe, size_t(n));
        }
        if (file[0] != '/') return std::string();
        file.resize(file.find_last_of('/'));
        return file + kPackageLibrary;
    }();
    return path.c_str();
}

namespace denoiser_library_testing {

bool use_library(const char* path) {
    // Settle the process-wide table first, so that it is never loaded over the test's.
    process_library();
    std::string why;
    g_test_library_usable = path && open_candidate(path, g_test_library, why) != nullptr;
    g_use_test_library.store(true, std::memory_order_release);
    return g_test_library_usable;
}

void use_default_library() { g_use_test_library.store(false, std::memory_order_release); }

void treat_device_as(EGPUVendor vendor) {
    g_test_vendor.store(u32(vendor), std::memory_order_release);
    g_use_test_vendor.store(true, std::memory_order_release);
}

void use_reported_vendor() { g_use_test_vendor.store(false, std::memory_order_release); }

}  // namespace denoiser_library_testing
