// What every test program gets from tests/leak_checker.cpp: under the leak
// checker, the libraries that would be unloaded while the tests run stay loaded,
// whichever compiler built the program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "address_sanitizer.h"

namespace {

// Asked of the running process, not of the compiler: the sanitizer runtime
// exports its interface.
bool leak_checker_in_process() { return dlsym(RTLD_DEFAULT, "__lsan_do_leak_check") != nullptr; }

TEST(LeakChecker, TheBuildKnowsItIsSanitized) {
    EXPECT_EQ(leak_checker_in_process(), KIV_ADDRESS_SANITIZER == 1);
}

TEST(LeakChecker, LibrariesThatUnloadStayLoadedUnderTheLeakChecker) {
    if (!leak_checker_in_process()) GTEST_SKIP() << "no leak checker in this build";
    for (const char* name : {"libX11.so.6", "libvulkan_lvp.so"}) {
        void* library = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_NE(library, nullptr) << name << " is not kept loaded";
        if (library) dlclose(library);
    }
}

}  // namespace
