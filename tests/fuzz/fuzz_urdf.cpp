// Fuzzes the URDF importer: any input is read without a crash, an overrun, a
// runaway joint walk or an assertion line. A refused document leaves the scene
// as it was; an accepted one adds at most one instance per "visual" element
// (every visual of a link draws), each a mesh or one of the three primitives
// the importer makes, marked with its link's number (from 1, never above the
// links, in document order) while the scene's own instance keeps none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "asset_model/scene_asset.h"
#include "fuzz_support.h"
#include "importers/urdf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        SceneAsset scene(*memory_globals::default_allocator());
        scene.instanceArray.append_default(1);
        const bool imported = import_urdf(data, size, "base", scene);
        if (!imported) {
            if (scene.instanceArray.size() != 1 || scene.rootFolder != 0) __builtin_trap();
        } else {
            // Counting "<visual" overestimates the visual elements; never below them.
            const std::string_view text(reinterpret_cast<const char*>(data), size);
            size_t visuals = 0, links = 0;
            for (size_t at = text.find("<visual"); at != text.npos; at = text.find("<visual", at + 1)) ++visuals;
            for (size_t at = text.find("<link"); at != text.npos; at = text.find("<link", at + 1)) ++links;
            if (scene.instanceArray.size() > 1 + visuals || scene.rootFolder == 0) __builtin_trap();
            if (scene.instanceArray[0].robotLink != 0) __builtin_trap();
            u32 link = 1;
            for (u32 i = 1; i < scene.instanceArray.size(); ++i) {
                const InstanceAsset& instance = scene.instanceArray[i];
                if (instance.robotLink < link || instance.robotLink > links) __builtin_trap();
                link = instance.robotLink;
                if (instance.type == EInstanceType::Primitive) {
                    const EPrimitiveType type = instance.data.primitive.type;
                    if (type != EPrimitiveType::Box && type != EPrimitiveType::Sphere &&
                        type != EPrimitiveType::Cylinder)
                        __builtin_trap();
                } else if (instance.type != EInstanceType::Mesh) {
                    __builtin_trap();
                }
            }
        }
    }
    fuzz_after_input();
    return 0;
}
