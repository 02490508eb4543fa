// The OBJ/MTL parser, compiled into this library.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
