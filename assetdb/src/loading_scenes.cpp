#include "loading_scenes.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "assetdb/asset_db.h"
#include "assetdb/scene_loader.h"

namespace {

struct LoadingScene {
    std::string uri;
    bool identified;  // dev and ino hold the file's identity
    dev_t dev;
    ino_t ino;
};

// Loads run on one thread at a time (the asset database is not locked), so
// one chain serves them all.
std::vector<LoadingScene>& chain() {
    static std::vector<LoadingScene> scenes;
    return scenes;
}

bool identify(const char* path, dev_t& dev, ino_t& ino) {
    struct stat info;
    if (!path || ::stat(path, &info) != 0) return false;
    dev = info.st_dev;
    ino = info.st_ino;
    return true;
}

}  // namespace

LoadingSceneScope::LoadingSceneScope(const char* uri) {
    LoadingScene scene{uri ? uri : "", false, 0, 0};
    scene.identified = identify(uri, scene.dev, scene.ino);
    chain().push_back(std::move(scene));
}

LoadingSceneScope::~LoadingSceneScope() { chain().pop_back(); }

const char* loading_scene_named_by(const char* path) {
    if (!path) return nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
    const bool identified = identify(path, dev, ino);
    for (const LoadingScene& scene : chain())
        if (identified && scene.identified && scene.dev == dev && scene.ino == ino) return scene.uri.c_str();
    // Without a file to compare (gone, or never there): the same asset name,
    // whatever load choices it is keyed by.
    if (AssetDB* db = AssetDB::instance()) {
        for (u32 choices = 0; choices < 8; ++choices) {
            const AssetId id = make_asset_id(path, EAssetType::Scene, subscene_variant(choices));
            if (id != 0 && db->get_record(id).status == EAssetStatus::Loading) return path;
        }
    }
    return nullptr;
}
