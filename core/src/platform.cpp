/*
 * Captures and prints call stacks, finds the directory of the module that holds this code, reads
 * the process's resident memory, and answers stat queries on paths while counting them.
 * capture_stack_trace fills a caller's buffer through the unwinder. print_call_stack hands each
 * address to print_frame, which resolves a name and source line through libbacktrace when built
 * with it, falls back to dladdr, demangles the name and logs one line per frame. module_directory
 * looks through the loaded modules' segments for the one holding a function of this file and cuts
 * the resolved path at its last separator. Every stat made through status_of adds the path's
 * length to an atomic counter that tests can read.
 */
#include "core/platform.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "file_lookups.h"

#ifdef KIV_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

// ---------------------------------------------------------------- stack capture

namespace {

// State for one unwinder walk: frames and count are the caller's buffer and its size, stored is
// how many slots are filled, and skip counts the frames still to drop before storing.
struct UnwindWalk {
    void** frames;
    u16 count;
    u16 stored;
    u16 skip;
};

// Unwinder callback, called once per frame starting at the innermost one; it stops the walk at a
// zero instruction pointer or when the buffer is full. Example: count 2 with skip 1 drops the
// first frame, stores the next two, and stops on the fourth call.
_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* arg) {
    auto* walk = static_cast<UnwindWalk*>(arg);
    const uintptr_t ip = _Unwind_GetIP(context);
    if (ip == 0) return _URC_END_OF_STACK;
    if (walk->skip > 0) {
        --walk->skip;
        return _URC_NO_REASON;
    }
    // Tested after the skip, so skipped frames never take a buffer slot.
    if (walk->stored >= walk->count) return _URC_END_OF_STACK;
    walk->frames[walk->stored++] = reinterpret_cast<void*>(ip);
    return _URC_NO_REASON;
}

}  // namespace

// noinline keeps this function as its own frame, so skipping exactly one frame lands on the
// caller. The return value is the number of addresses written, at most count; slots past it are
// left as they were.
__attribute__((noinline)) u16 capture_stack_trace(void** frames, u16 count) {
    if (count == 0 || !frames) return 0;
    // The first unwound frame is this function's own; the caller's comes next.
    UnwindWalk walk{frames, count, 0, 1};
    // Whatever _Unwind_Backtrace returns, walk.stored is the result.
    _Unwind_Backtrace(collect_frame, &walk);
    return walk.stored;
}

// ---------------------------------------------------------------- symbols

namespace {

#ifdef KIV_HAVE_LIBBACKTRACE
// libbacktrace errors are dropped; the frame just resolves to less.
void ignore_backtrace_error(void*, const char*, int) {}

// One symbol reader per module for the whole run: libbacktrace keeps what it
// reads and is safe to share between threads.
backtrace_state* symbol_state() {
    // Created once on first use; if creation fails the state stays null and print_frame relies on
    // dladdr alone.
    static backtrace_state* state = backtrace_create_state(nullptr, 1, ignore_backtrace_error, nullptr);
    return state;
}

struct SourceLocation {
    const char* file = nullptr;
    int line = 0;
    const char* function = nullptr;
    bool found = false;
};

// May be called more than once for one address; the first call that yields a file or a function is
// kept, and returning 0 lets libbacktrace go on.
int take_first_location(void* data, uintptr_t, const char* file, int line, const char* function) {
    auto* loc = static_cast<SourceLocation*>(data);
    if (loc->found) return 0;
    loc->file = file;
    loc->line = line;
    loc->function = function;
    loc->found = file != nullptr || function != nullptr;
    return 0;
}

// A lookup that finds no symbol leaves the name as it was.
void take_symbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
    if (symbol) *static_cast<const char**>(data) = symbol;
}
#endif

// Demangled copy of a symbol name (malloc'd) or null.
char* demangle(const char* name) {
    if (!name) return nullptr;
    int status = 0;
    // The result is malloc'd; names that fail to demangle, such as plain C names, give a nonzero
    // status and are shown as they are.
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    return status == 0 ? out : nullptr;
}

// The name comes from the symbol table, then the debug information's function name, then dladdr's
// symbol, else "<unknown>", and its demangled form wins when there is one. The logged address is
// the original one, not the adjusted lookup address.
void print_frame(u64 index, uintptr_t address, u8 level) {
    // A return address points after its call; look up the call itself.
    const uintptr_t lookup = address > 0 ? address - 1 : address;
    const char* name = nullptr;
    const char* file = nullptr;
    int line = 0;
#ifdef KIV_HAVE_LIBBACKTRACE
    SourceLocation loc;
    if (backtrace_state* state = symbol_state()) {
        // The symbol table gives the qualified name; the debug information
        // gives the source line (and a name when there is no symbol).
        backtrace_syminfo(state, lookup, take_symbol, ignore_backtrace_error, &name);
        backtrace_pcinfo(state, lookup, take_first_location, ignore_backtrace_error, &loc);
        if (loc.found) {
            if (!name) name = loc.function;
            // A file without a positive line is dropped, so the frame falls back to the short
            // form.
            if (loc.file && loc.line > 0) {
                file = loc.file;
                line = loc.line;
            }
        }
    }
#endif
    Dl_info info{};
    // A module match needs a file name; dli_sname can still be null, which leaves the name null.
    const bool haveModule = dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_fname;
    if (!name && haveModule) name = info.dli_sname;
    char* pretty = demangle(name);
    const char* shown = pretty ? pretty : (name ? name : "<unknown>");
    Logger* logger = log_globals::get_logger();
    const LogLevel lv = LogLevel(level);
    // Exactly two line forms: with the source line when the debug information
    // has one, else the address and the name alone.
    if (file) {
        logger->log(lv, "Callstack", "[%zu] %p : %s (%s:%lu)", size_t(index), reinterpret_cast<void*>(address), shown, file,
                    static_cast<unsigned long>(line));
    } else {
        logger->log(lv, "Callstack", "[%zu] %p : %s", size_t(index), reinterpret_cast<void*>(address), shown);
    }
    // Nothing was allocated when demangling failed, and free of null does nothing.
    std::free(pretty);
}

}  // namespace

// Stops at the first zero entry, so a zero-filled buffer longer than the captured frames prints
// only those frames.
void print_call_stack(const u64* frames, u16 count, u8 level) {
    if (!frames) return;
    for (u16 i = 0; i < count; ++i) {
        if (frames[i] == 0) break;
        print_frame(i, uintptr_t(frames[i]), level);
    }
}

// Same loop over the pointer buffer that capture_stack_trace fills.
void print_call_stack(void* const* frames, u16 count, u8 level) {
    if (!frames) return;
    for (u16 i = 0; i < count; ++i) {
        if (!frames[i]) break;
        print_frame(i, reinterpret_cast<uintptr_t>(frames[i]), level);
    }
}

// ---------------------------------------------------------------- module path

namespace {

// Result of one search: path is set by realpath and freed by module_directory.
struct ModuleSearch {
    uintptr_t address;
    bool found;
    bool isProgram;
    char* path;  // malloc'd
};

// Tests the address against each loaded segment's range, load base plus p_vaddr up to p_memsz
// bytes on; returning 1 ends the iteration at the first module that holds it. A module without a
// name is the program itself.
int find_module(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ModuleSearch*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (search->address >= start && search->address < start + ph.p_memsz) {
            search->found = true;
            search->isProgram = !info->dlpi_name || info->dlpi_name[0] == 0;
            // If realpath fails the path stays null, and the directory comes out as ".".
            if (!search->isProgram) search->path = realpath(info->dlpi_name, nullptr);
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Cuts at the last '/' or '\\'. Example: "/usr/lib/libkiv.so" gives "/usr/lib" and "/x" gives an
// empty string; a null or empty path, or one with no separator, gives ".".
void directory_of_path(const char* path, String& out) {
    if (!path || !*path) {
        out.assign(".");
        return;
    }
    const char* cut = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') cut = p;
    if (!cut) {
        out.assign(".");
        return;
    }
    out.assign(path, u32(cut - path));
}

void module_directory(String& out) {
    // The address of a function of this file picks out the module this code is linked into,
    // whether the program or a shared library.
    ModuleSearch search{reinterpret_cast<uintptr_t>(&directory_of_path), false, false, nullptr};
    dl_iterate_phdr(find_module, &search);
    // The program itself is listed without a name: its path is /proc/self/exe.
    if (search.found && search.isProgram) search.path = realpath("/proc/self/exe", nullptr);
    directory_of_path(search.path, out);
    std::free(search.path);
}

// ---------------------------------------------------------------- process

u64 process_working_set_size() {
    // statm gives sizes in pages, total first and resident set second; every failure returns 0.
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    // At most 127 bytes are read, which leaves room for the terminator set below.
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    unsigned long long total = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &total, &resident) != 2) return 0;
    const long page = sysconf(_SC_PAGESIZE);
    // Example: 2500 resident pages of 4096 bytes give 10240000 bytes.
    return page > 0 ? u64(resident) * u64(page) : 0;
}

// ---------------------------------------------------------------- paths

namespace {

// Sum of the lengths, without terminators, of the paths passed to stat; relaxed order suffices for
// a plain counter.
std::atomic<u64> gBytesLookedUp{0};

// stat() of the path, counted.
bool status_of(const char* path, struct stat& st) {
    if (!path) return false;
    // Counted before stat runs, so failed lookups count as well.
    count_file_lookup(std::strlen(path));
    return stat(path, &st) == 0;
}

}  // namespace

void count_file_lookup(size_t bytes) { gBytesLookedUp.fetch_add(bytes, std::memory_order_relaxed); }

u64 file_lookup_testing::bytes_looked_up() { return gBytesLookedUp.load(std::memory_order_relaxed); }

// stat follows symbolic links, so a link is judged by its target and a dangling link reports false
// here and in the two checks below.
bool path_exists(const char* path) {
    struct stat st;
    return status_of(path, st);
}

bool is_directory(const char* path) {
    struct stat st;
    return status_of(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const char* path) {
    struct stat st;
    return status_of(path, st) && S_ISREG(st.st_mode);
}
