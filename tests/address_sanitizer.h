#pragma once
// Whether this program is built with AddressSanitizer, and so runs its leak
// checker at exit: GCC says so with __SANITIZE_ADDRESS__, clang only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KIV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KIV_ADDRESS_SANITIZER
#define KIV_ADDRESS_SANITIZER 0
#endif
