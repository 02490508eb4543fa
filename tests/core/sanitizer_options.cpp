// Under AddressSanitizer, oversized requests must come back as null (as from
// the C runtime) rather than stop the test program: some tests ask for them.
// The sanitizer runtime looks this up dynamically, so it must be exported.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
