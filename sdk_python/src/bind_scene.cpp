// SceneAsset with its six record arrays, the scene file import and export, and
// register_scene_asset, which first registers every record a scene holds.
#include <sstream>

#include "asset_model/scene_asset.h"
#include "asset_model/scene_json.h"
#include "binding_common.h"
#include "file_io.h"
#include "owned_records.h"
#include "record_arrays.h"
#include "registrations.h"
#include "sdk_state.h"

namespace
{
// The Python face of one record array: get, set, resize and size, registered in
// that order. Get returns a copy of the element, set copies the value in.
template <typename PyRecord, typename Record>
void def_record_array(nb::class_<SdkSceneAsset>& cls, const char* family, Vector<Record> SceneAsset::*array,
                      const char* getDoc, const char* setDoc, const char* resizeDoc, const char* sizeDoc)
{
    // The member pointer picks one of the scene's arrays. For family "instance" this registers
    // get_instance, set_instance, instance_resize and instance_size. Get and set raise IndexError
    // for any index at or beyond the current size, so an empty array refuses index 0.
    cls.def(
        (std::string("get_") + family).c_str(),
        [array](const SdkSceneAsset& s, u32 index) -> PyRecord {
            const Vector<Record>& v = s.*array;
            sdk::check_index(index, v.size());
            // For the animation family PyRecord is SdkAnimationAsset. Building one from the stored
            // track gives Python a deep copy with its own keyframe storage, linked into the
            // owned-record list. Edits to the returned object therefore never reach the scene
            // until they are passed to set_.
            return PyRecord(v[index]);
        },
        "index"_a, getDoc);
    cls.def(
        (std::string("set_") + family).c_str(),
        [array](SdkSceneAsset& s, u32 index, const PyRecord& value) {
            Vector<Record>& v = s.*array;
            sdk::check_index(index, v.size());
            // Only the base record part of the Python value is assigned. The value keeps its own
            // link in the owned-record list, and the scene element keeps its place in the array.
            v[index] = static_cast<const Record&>(value);
        },
        "index"_a, "value"_a, setDoc);
    cls.def(
        (std::string(family) + "_resize").c_str(),
        [array](SdkSceneAsset& s, u32 size) { sdk::checked_resize(s.*array, size); }, "size"_a, resizeDoc);
    cls.def(
        (std::string(family) + "_size").c_str(), [array](const SdkSceneAsset& s) { return (s.*array).size(); },
        sizeDoc);
}

// rootFolder is turned into text through the string cache, so a scene with a non-zero rootFolder
// raises RuntimeError here before startup() or after shutdown().
std::string scene_repr(const SdkSceneAsset& s)
{
    std::ostringstream out;
    out << "SceneAsset(version=" << s.version << ", rootFolder=" << sdk::string_id_text(s.rootFolder)
        << ", instanceArray.size=" << s.instanceArray.size() << ", lightArray.size=" << s.lightArray.size()
        << ", cameraArray.size=" << s.cameraArray.size() << ", envMapArray.size=" << s.envMapArray.size()
        << ", animationArray.size=" << s.animationArray.size() << ")";
    return out.str();
}

// Returns False without raising when the file cannot be read or is empty; FileBytes::read_ok has
// already logged one line naming the file and the reason. Otherwise the result is whatever the
// JSON parser returns.
bool import_scene_file(const FilePath& path, SdkSceneAsset& scene)
{
    EngineCall call;
    const char* file = path.c_str();
    // The thread check comes before any file work, because the bytes are taken from the default
    // allocator that startup() creates.
    sdk::require_started_on_sdk_thread("import_scene_file");
    sdk::FileBytes bytes(file);
    if (!bytes.read_ok("scene"))
        return false;
    return parse_scene_json(bytes.data(), bytes.size(), scene, file);
}

void export_scene_file(const FilePath& path, const SdkSceneAsset& scene)
{
    EngineCall call;
    const char* file = path.c_str();
    sdk::require_started_on_sdk_thread("export_scene_file");
    String text(&sdk::default_allocator());
    // A scene the format cannot hold (a number that is not finite) is refused:
    // nothing is written and the file is left as it was.
    JsonWriteFailure failure;
    // A refusal raises ValueError naming the field that is not finite, or MemoryError.
    // write_text_file is then never reached.
    if (!write_scene_json(scene, text, true, &failure))
        sdk::raise_write_refused(failure, "scene");
    // The write replaces the file atomically, and a failure raises an OSError subclass naming the
    // file.
    sdk::write_text_file(file, text, "scene");
}
} // namespace

// Every record family is registered before SceneAsset, so the classes its accessors take and
// return already exist in the module. The order also matters because a later enumeration export
// replaces a module attribute of the same name.
void register_scene_asset(nb::module_& m)
{
    register_material_asset(m);
    register_instance_asset(m);
    register_camera_profile_asset(m);
    register_camera_asset(m);
    register_light_asset(m);
    register_environment_map_asset(m);
    register_animation_asset(m);
    register_light_field_asset(m);

    nb::class_<SdkSceneAsset> cls(m, "SceneAsset",
                                  "Top-level scene container holding all instances, lights, cameras, environment "
                                  "maps, animations and light fields.");
    cls.def(
        "__init__",
        [](SdkSceneAsset* self) {
            sdk::require_started("SceneAsset()");
            // The object is constructed in place in the storage the binding library provides. As
            // an SdkSceneAsset it joins the owned-record list, so shutdown() can move its arrays
            // off the ending allocator.
            new (self) SdkSceneAsset(sdk::default_allocator());
        },
        "Construct an empty scene using the SDK's default allocator.");
    cls.def_prop_rw(
        "version", [](const SdkSceneAsset& s) { return s.version; }, [](SdkSceneAsset& s, u32 v) { s.version = v; },
        "Scene file format version.");
    // Reads as os.fsdecode gives the name. Setting an empty text stores 0 without the cache; any
    // other text needs the SDK started and the caller on the startup() thread.
    cls.def_prop_rw(
        "rootFolder", [](const SdkSceneAsset& s) { return sdk::string_id_to_file_name(s.rootFolder); },
        [](SdkSceneAsset& s, const FileNameText& path) {
            s.rootFolder = sdk::string_id_from_text(property_bytes(path, "SceneAsset.rootFolder"));
        },
        "Root folder used to resolve relative asset paths within the scene.");

    // Only PyRecord is spelled out; Record is deduced from the member pointer. For animations
    // PyRecord is SdkAnimationAsset while Record is AnimationAsset.
    def_record_array<InstanceAsset>(
        cls, "instance", &SceneAsset::instanceArray,
        "Return the instance at the given index. An InstanceAsset is a renderable object placed in the scene.",
        "Replace the instance at the given index. An InstanceAsset is a renderable object placed in the scene.",
        "Resize the instance array to the given length.", "Return the number of instance entries.");
    def_record_array<LightAsset>(
        cls, "light", &SceneAsset::lightArray,
        "Return the light at the given index. A LightAsset is a directional, point, spot or area light source.",
        "Replace the light at the given index. A LightAsset is a directional, point, spot or area light source.",
        "Resize the light array to the given length.", "Return the number of light entries.");
    def_record_array<CameraAsset>(
        cls, "camera", &SceneAsset::cameraArray,
        "Return the camera at the given index. A CameraAsset is a view used to render the scene.",
        "Replace the camera at the given index. A CameraAsset is a view used to render the scene.",
        "Resize the camera array to the given length.", "Return the number of camera entries.");
    def_record_array<EnvironmentMapAsset>(
        cls, "env_map", &SceneAsset::envMapArray,
        "Return the env_map at the given index. An EnvironmentMapAsset provides image-based lighting.",
        "Replace the env_map at the given index. An EnvironmentMapAsset provides image-based lighting.",
        "Resize the env_map array to the given length.", "Return the number of env_map entries.");
    def_record_array<SdkAnimationAsset>(
        cls, "animation", &SceneAsset::animationArray,
        "Return the animation at the given index. An AnimationAsset drives the transform of a target asset over "
        "time.",
        "Replace the animation at the given index. An AnimationAsset drives the transform of a target asset over "
        "time.",
        "Resize the animation array to the given length.", "Return the number of animation entries.");
    def_record_array<LightFieldAsset>(
        cls, "light_field", &SceneAsset::lightFieldArray,
        "Return the light_field at the given index. A LightFieldAsset is a captured radiance field placed in the "
        "scene.",
        "Replace the light_field at the given index. A LightFieldAsset is a captured radiance field placed in the "
        "scene.",
        "Resize the light_field array to the given length.", "Return the number of light_field entries.");

    // Name bytes that are not UTF-8 show as \xNN escapes instead of failing the repr.
    cls.def("__repr__", [](const SdkSceneAsset& s) { return sdk::repr_str(scene_repr(s)); });

    // Import reports failure through its bool and the log, while export raises, so callers must
    // check the return value of import.
    m.def("import_scene_file", &import_scene_file, "path"_a, "scene"_a,
          "Load a JSON scene file from 'path' into the given SceneAsset. Returns True on success.");
    m.def("export_scene_file", &export_scene_file, "path"_a, "scene"_a,
          "Serialize 'scene' to JSON and write it to 'path'.");
}
