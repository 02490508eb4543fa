// Fuzzes the shader library loader: any input loads whole or is refused whole,
// without a crash or an overrun. A loaded library answers every slot, and its
// file image reads back into the same slot table and entries.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/linear_allocator.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "graphics/shader_library.h"

namespace {

// Refusing bad input is logged by design; the lines are dropped.
class QuietLogger final : public Logger {
public:
    void log_v(LogLevel, const char*, const char*, va_list) override {}
};

bool same_record(const ShaderRecord* a, const ShaderRecord* b) {
    return a && b && a->kind == b->kind && std::strcmp(a->entryPoint.c_str(), b->entryPoint.c_str()) == 0 &&
           std::strcmp(a->name.c_str(), b->name.c_str()) == 0 && a->code.mSize == b->code.mSize &&
           (a->code.mSize == 0 || std::memcmp(a->code.mData, b->code.mData, a->code.mSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static QuietLogger logger;
    log_globals::override_logger(&logger);
    memory_globals::init(SystemAllocatorType::Track);
    memory_globals::register_thread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Allocator* allocator = memory_globals::default_allocator();
    {
        ShaderLibrary library(allocator);
        if (!library.load_from_bytes(data, size)) {
            // Refused whole: the 103 empty slots of a new library.
            if (library.slot_count() != ShaderLibrary::kSlotCount || library.shader_count() != 0) __builtin_trap();
        } else {
            for (u32 slot = 0; slot <= library.slot_count(); ++slot) {
                const ShaderRecord* record = library.get_shader(slot);
                if (record && record != library.find_shader(library.slot_uuid(slot))) __builtin_trap();
            }
            Vector<u8> image(allocator);
            if (library.serialize(image)) {
                ShaderLibrary again(allocator);
                if (!again.load_from_bytes(image.mData, image.mSize)) __builtin_trap();
                if (again.slot_count() != library.slot_count() || again.shader_count() != library.shader_count())
                    __builtin_trap();
                for (u32 slot = 0; slot < library.slot_count(); ++slot) {
                    const u64 uuid = library.slot_uuid(slot);
                    if (again.slot_uuid(slot) != uuid) __builtin_trap();
                    const ShaderRecord* record = library.find_shader(uuid);
                    if (record && !same_record(record, again.find_shader(uuid))) __builtin_trap();
                }
            }
        }
    }
    if (memory_globals::thread_linear_allocator()->offset() != 0) __builtin_trap();
    return 0;
}
