// What the leak checker of the sanitized test programs is told; compiled into
// every test program. Blocks that libraries outside the engine keep are theirs,
// not the engine's, and nothing the engine allocates is hidden.
//
// A library that is unloaded takes with it the globals through which its blocks
// are still reachable, and leaves no name by which a suppression could match
// them: its blocks would show as leaks under unknown frames. Two libraries are
// opened and closed again while the tests run, and stay loaded here instead:
// - libX11, which GLFW 3.4 opens itself to try the X11 platform and closes when
//   no display answers (GLFW 3.3 links it); its thread support and resource
//   database keep their blocks once set up;
// - lavapipe, which the Vulkan loader closes with the last instance; its LLVM
//   threads keep blocks of their own.
//
// The validation layer leaves blocks of its own behind when a device is
// destroyed (its synchronisation checks keep objects that refer to each other).
// A suppression cannot single them out: it matches any frame of a block's stack,
// and the layer's frames are also below every block that engine code allocates
// while the layer calls it (the messenger callback, the allocation callbacks).
// So in a program that links the Vulkan loader the layer is loaded here, kept
// loaded, and its own calls of the allocation functions are pointed at versions
// that allocate with the leak checker off for that block: a block the layer
// allocates itself is never a leak (nor what only it refers to), one that any
// other code allocates is checked as always.
#include "address_sanitizer.h"

#if KIV_ADDRESS_SANITIZER
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

[[maybe_unused]] void* const gX11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NODELETE);
[[maybe_unused]] void* const gLavapipe = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);

struct LeakCheckerOff {
    LeakCheckerOff() { __lsan_disable(); }
    ~LeakCheckerOff() { __lsan_enable(); }
    LeakCheckerOff(const LeakCheckerOff&) = delete;
    LeakCheckerOff& operator=(const LeakCheckerOff&) = delete;
};

// One allocation function that the layer imports: the function its import named
// before (the sanitizer's), and the version its import names after. Id tells
// apart functions of one signature.
template <int Id, class Signature>
struct LayerImport;
template <int Id, class Result, class... Args>
struct LayerImport<Id, Result(Args...)> {
    static inline Result (*original)(Args...) = nullptr;
    static Result replacement(Args... args) {
        LeakCheckerOff off;
        return original(args...);
    }
};

struct Replacement {
    const char* name;
    void* replacement;
    void** original;
};

template <int Id, class Signature>
Replacement replace(const char* name) {
    using Import = LayerImport<Id, Signature>;
    return {name, reinterpret_cast<void*>(&Import::replacement), reinterpret_cast<void**>(&Import::original)};
}

const Replacement kReplacements[] = {
    replace<0, void*(std::size_t)>("_Znwm"),
    replace<1, void*(std::size_t)>("_Znam"),
    replace<2, void*(std::size_t, const std::nothrow_t&)>("_ZnwmRKSt9nothrow_t"),
    replace<3, void*(std::size_t, const std::nothrow_t&)>("_ZnamRKSt9nothrow_t"),
    replace<4, void*(std::size_t, std::align_val_t)>("_ZnwmSt11align_val_t"),
    replace<5, void*(std::size_t, std::align_val_t)>("_ZnamSt11align_val_t"),
    replace<6, void*(std::size_t)>("malloc"),
    replace<7, void*(std::size_t, std::size_t)>("calloc"),
    replace<8, void*(void*, std::size_t)>("realloc"),
    replace<9, void*(std::size_t, std::size_t)>("aligned_alloc"),
    replace<10, int(void**, std::size_t, std::size_t)>("posix_memalign"),
    replace<11, char*(const char*)>("strdup"),
};

// Writes one slot of the library's table of imported addresses, which the
// dynamic linker may have made read-only.
void write_slot(void** slot, void* value) {
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = std::uintptr_t(slot) & ~(page - 1);
    if (mprotect(reinterpret_cast<void*>(start), page, PROT_READ | PROT_WRITE) == 0) *slot = value;
}

// Points the library's imports of the allocation functions at the replacements.
// Its imports were bound when it was opened (RTLD_NOW): each is one slot,
// named by a relocation of the PLT (calls) or of the data (function pointers).
void replace_allocation_imports(void* library) {
    link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return;
    const ElfW(Addr) base = map->l_addr;
    // The dynamic linker has made most of these addresses absolute already.
    auto at = [base](ElfW(Addr) p) { return p < base ? p + base : p; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela)* tables[2] = {nullptr, nullptr};
    std::size_t sizes[2] = {0, 0};
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr)); break;
        case DT_STRTAB: names = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
        case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
        case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr)); break;
        case DT_RELASZ: sizes[1] = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !names) return;
    for (const Replacement& r : kReplacements)
        if (!*r.original) *r.original = dlsym(RTLD_DEFAULT, r.name);
    for (int t = 0; t < 2; ++t) {
        if (!tables[t]) continue;
        for (std::size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& rel = tables[t][i];
            const auto type = ELF64_R_TYPE(rel.r_info);
            if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
            const char* name = names + symbols[ELF64_R_SYM(rel.r_info)].st_name;
            for (const Replacement& r : kReplacements)
                if (*r.original && std::strcmp(name, r.name) == 0)
                    write_slot(reinterpret_cast<void**>(base + rel.r_offset), r.replacement);
        }
    }
}

void* keep_validation_layer() {
    // Only where the tests can create instances.
    void* loader = dlopen("libvulkan.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!loader) return nullptr;
    dlclose(loader);
    void* layer = dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    replace_allocation_imports(layer);
    return layer;
}

[[maybe_unused]] void* const gValidationLayer = keep_validation_layer();

}  // namespace
#endif
