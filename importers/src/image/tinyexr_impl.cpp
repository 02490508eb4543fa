// tinyexr's implementation, built from the system's header: zlib for ZIP
// compression, single-threaded decoding. Its internal checks (assert) depend on
// file contents, so they are compiled out in every build type alike; the
// reader's own checks do not rely on them.
#ifndef NDEBUG
#define NDEBUG
#endif
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_USE_OPENMP 0
#define TINYEXR_USE_THREAD 0
#define TINYEXR_IMPLEMENTATION
#include <zlib.h>

#include <tinyexr.h>
