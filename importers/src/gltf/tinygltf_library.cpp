// The glTF parser, compiled into this library with the settings the glTF
// importer relies on (see importers/CMakeLists.txt): JSON through RapidJSON,
// no image decoding and no loading of image files; images reach the importer
// only through its image callback.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
