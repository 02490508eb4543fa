// The OBJ/MTL parser, compiled into this library. The fuzz build leaves one
// check out of its code (tests/fuzz/sanitizer_ignorelist.txt).
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
