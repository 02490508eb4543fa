// The scene asset type: reading, parsing and releasing scene files.
#include "assetdb/scene_loader.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "asset_model/asset_strings.h"
#include "asset_model/scene_json.h"
#include "assetdb/asset_db.h"
#include "assetdb/asset_paths.h"
#include "assetdb/importer_entry_points.h"
#include "core/file_utils.h"
#include "core/log.h"
#include "core/platform.h"
#include "loading_scenes.h"
#include "scratch_memory.h"

namespace {

constexpr const char* kTag = "ASSETDB";

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a root name: "C:" or "//server".
u32 root_name_length(const char* path, u32 length) {
    if (length >= 2 && path[1] == ':' && is_drive_letter(path[0])) return 2;
    if (length >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
        u32 end = 3;
        while (end < length && !is_separator(path[end])) ++end;
        return end;
    }
    return 0;
}

constexpr char kPackagePrefix[] = "package://";
constexpr u32 kPackagePrefixLength = sizeof(kPackagePrefix) - 1;

// A file named "package://PKG/rest" whose path beside the scene (`path`,
// directory/rootFolder/PKG/rest) names nothing, as in the usual layout of a
// robot package (PKG/urdf/robot.urdf naming PKG/meshes/x.stl): the package is
// the nearest folder named PKG among the scene's folder and its ancestors, or
// a folder PKG in one of those ancestors (a workspace holding the packages
// side by side). The first such folder holding the file gives the path; when
// none holds it, the nearest one, so that what is missing is named there.
// Without any, `path` stays.
void find_in_package(const char* directory, const char* folder, const char* packagePath, String& path) {
    namespace fs = std::filesystem;
    if (path_exists(path.c_str())) return;
    const char* split = packagePath;
    while (*split && *split != '/' && *split != '\\') ++split;
    if (split == packagePath || !split[0] || !split[1]) return;
    const std::string package(packagePath, split);
    const fs::path rest(split + 1);

    std::error_code error;
    fs::path at = fs::absolute(fs::path(directory) / fs::path(folder), error).lexically_normal();
    if (error) return;
    if (!at.has_filename()) at = at.parent_path();
    fs::path nearest;
    for (bool first = true;; first = false) {
        fs::path candidate;
        if (at.filename() == package)
            candidate = at / rest;
        else if (!first && is_directory((at / package).c_str()))  // beside the scene: the path already tried
            candidate = at / package / rest;
        if (!candidate.empty()) {
            if (path_exists(candidate.c_str())) {
                path.assign(candidate.c_str());
                return;
            }
            if (nearest.empty()) nearest = candidate;
        }
        const fs::path parent = at.parent_path();
        if (parent == at || parent.empty()) break;
        at = parent;
    }
    if (!nearest.empty()) path.assign(nearest.c_str());
}

}  // namespace

void register_scene_loader() {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    db->register_stage(EAssetType::Scene, "read_scene", read_scene);
    db->register_stage(EAssetType::Scene, "load_scene", load_scene);
    db->type_info(EAssetType::Scene).release = release_scene_asset;
}

EAssetResult read_scene(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    const FileResult file = read_file(uri, record->buffer, db->allocator());
    const EAssetResult result = asset_result_from_file_error(file);
    if (result != EAssetResult::Success)
        KIV_LOG_ERROR(kTag, "Failed to read scene file: %s (%s)", uri, asset_result_to_string(result));
    return result;
}

EAssetResult load_scene(const char* uri, AssetRecord* record, u32, u32) {
    AssetDB* db = AssetDB::instance();
    if (!db) return EAssetResult::InvalidData;
    Allocator& allocator = db->allocator();
    if (!record->buffer.data || record->buffer.size == 0) {
        KIV_LOG_ERROR(kTag, "No file content buffer for scene: %s", uri);
        return EAssetResult::InvalidData;
    }

    // The file bytes are ours from here on: they go back to the database's
    // allocator on every path, and a failed scene leaves an empty buffer.
    const AssetBlob bytes = record->buffer;
    record->buffer = AssetBlob{};
    const EFileFormat format = record->format;
    if (format != EFileFormat::JSON && format != EFileFormat::URDF) {
        allocator.deallocate(bytes.data);
        KIV_LOG_ERROR(kTag, "Unsupported scene format for: %s", uri);
        return EAssetResult::InvalidData;
    }
    const ImportUrdfFn importUrdf = importer_entry_points().import_urdf;
    if (format == EFileFormat::URDF && !importUrdf) {
        allocator.deallocate(bytes.data);
        KIV_LOG_ERROR(kTag, "No URDF importer is available for scene: %s", uri);
        return EAssetResult::InvalidData;
    }

    SceneAsset* scene = SceneAsset::create(allocator);
    if (!scene) {
        allocator.deallocate(bytes.data);
        KIV_LOG_ERROR(kTag, "Failed to allocate the scene for: %s", uri);
        return EAssetResult::OutOfMemory;
    }
    bool parsed;
    if (format == EFileFormat::JSON)
        parsed = parse_scene_json(reinterpret_cast<const char*>(bytes.data), bytes.size, *scene, uri);
    else
        parsed = importUrdf(bytes.data, bytes.size, ".", *scene);
    allocator.deallocate(bytes.data);
    if (!parsed) {
        SceneAsset::destroy(scene);
        KIV_LOG_ERROR(kTag, "Failed to parse scene file: %s", uri);
        return EAssetResult::InvalidData;
    }

    {
        ScratchMemory scratch(allocator);
        String directory(scratch.allocator());
        scene_directory(uri, directory);
        const LoadingSceneScope loading(uri);
        resolve_scene_references(*scene, directory.c_str());
    }
    record->buffer.data = reinterpret_cast<u8*>(scene);
    record->buffer.size = u32(sizeof(SceneAsset));
    return EAssetResult::Success;
}

EAssetResult release_scene_asset(const char*, AssetRecord* record) {
    if (record->status == EAssetStatus::Ready || record->status == EAssetStatus::Complete) {
        // Only a block of the scene's own size can be a scene; anything else is
        // reported and left alone rather than destroyed as one.
        if (!record->buffer.data || record->buffer.size != sizeof(SceneAsset)) {
            report_assertion("Incorrect buffer for scene file");
            return EAssetResult::Success;
        }
        SceneAsset::destroy(reinterpret_cast<SceneAsset*>(record->buffer.data));
        record->buffer = AssetBlob{};
    } else if (record->buffer.data || record->buffer.size) {
        report_assertion("Scene asset buffer should be empty");
    }
    return EAssetResult::Success;
}

void scene_directory(const char* scenePath, String& out) {
    const char* path = scenePath ? scenePath : "";
    const u32 length = u32(std::strlen(path));
    const u32 root = root_name_length(path, length);
    u32 last = length;
    while (last > root && !is_separator(path[last - 1])) --last;
    u32 end;
    if (last == root) {
        end = root;  // no separator after the root name: the root name alone
    } else {
        // Drop the file name and the separators before it; a root directory stays.
        end = last - 1;
        while (end > root && is_separator(path[end - 1])) --end;
        if (end == root) end = root + 1;
    }
    if (end == 0) {
        out.assign("./");
        return;
    }
    out.assign(path, end);
}

bool is_absolute_scene_path(const char* path) {
    if (!path || !path[0]) return false;
    if (path[0] == '/') return true;
    if (is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return true;
    return is_separator(path[0]) && is_separator(path[1]);
}

void join_scene_relative_path(const SceneAsset& scene, StringCacheId handle, const char* directory, String& out) {
    const char* text = string_cache_lookup(handle);
    const bool package = std::strncmp(text, kPackagePrefix, kPackagePrefixLength) == 0;
    if (package) text += kPackagePrefixLength;
    // An absolute name stands alone, and an absolute root folder takes the
    // place of the scene's folder (join_asset_path starts afresh at either).
    const char* folder = string_cache_lookup(scene.rootFolder);
    const char* parts[] = {directory, folder, text};
    if (!join_asset_path(parts, 3, out)) return;
    // Without a name the path is the folder's, and names no file.
    if (!text[0]) {
        if (out.empty() || out == ".")
            out.assign("./");
        else if (out.c_str()[out.length() - 1] != '/')
            out.append('/');
        return;
    }
    if (package && !is_absolute_scene_path(text)) find_in_package(directory, folder, text, out);
}
