#pragma once
// Callgrind's client requests, or statements that do nothing where valgrind's
// header is not installed (a build without it counts nothing under callgrind).
// Each stands where a statement does, also as the body of an `if`.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION ((void)0)
#define CALLGRIND_STOP_INSTRUMENTATION ((void)0)
#define CALLGRIND_DUMP_STATS_AT(label) ((void)(label))
#endif
