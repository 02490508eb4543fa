// Reading glTF files: the parser's settings, embedded images and the
// GltfSource that the mesh import consumes.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <concepts>

#include <tiny_gltf.h>

#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/texture_loader.h"
#include "core/file_utils.h"
#include "core/platform.h"
#include "core/log.h"
#include "gltf_internal.h"
#include "importers/gltf_importer.h"

namespace {

constexpr const char* kTag = "ASSETDB";

// What the image callback needs while the parser runs.
struct ReadContext {
    const char* path;
    tinygltf::Model* model;
    std::vector<AssetId> textures;
    std::vector<std::vector<u8>> copies;
    std::vector<int> embeddedImages;  // indices of the images the callback named
};

// Extensions whose content the importer applies; a file that requires any
// other one is read without it, with one line.
constexpr const char* kAppliedExtensions[] = {"KHR_materials_anisotropy"};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A relative URI as a file path: its percent-encoded bytes ("%20") decoded,
// as the parser decodes buffer URIs. A '%' not followed by two hexadecimal
// digits stays, and so does '+' (which the parser's form decoding would turn
// into a space in a buffer URI).
std::string percent_decoded(const std::string& uri) {
    std::string out;
    out.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && hex_digit(uri[i + 1]) >= 0 && hex_digit(uri[i + 2]) >= 0) {
            out += char(hex_digit(uri[i + 1]) * 16 + hex_digit(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

// The parser's base directory: the path up to its last separator.
std::string base_directory(const char* path) {
    const std::string text(path);
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

// The parser reads JSON recursively: nesting is bounded before it sees the text.
bool json_depth_within(const u8* text, u64 size, u32 limit) {
    u32 depth = 0;
    bool inString = false;
    bool escaped = false;
    for (u64 i = 0; i < size; ++i) {
        const u8 c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The JSON chunk of a binary file, or the whole text when the header does not
// describe one (the parser then refuses the file itself).
void json_chunk_of(const u8* bytes, u64 size, bool binary, const u8*& text, u64& length) {
    text = bytes;
    length = size;
    if (!binary || size < 20) return;
    u32 chunkLength;
    std::memcpy(&chunkLength, bytes + 12, 4);
    if (20ull + chunkLength <= size) {
        text = bytes + 20;
        length = chunkLength;
    }
}

// The parser's file reads (external buffers): regular files only, so that a
// URI naming a directory, a pipe or a device can neither block the read nor
// ask for an absurd size, and without exceptions escaping.
const char* regular_file_size(const std::string& path, u64& size) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return "cannot be opened";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_size <= 0) return "file is empty";
    if (u64(info.st_size) > 0xFFFFFFFFull) return "file is too large";
    size = u64(info.st_size);
    return nullptr;
}

bool file_read_failed(std::string* error, const std::string& path, const char* why) {
    if (error) *error += "File read error : " + path + " : " + why + "\n";
    return false;
}

bool read_whole_file(std::vector<unsigned char>* out, std::string* error, const std::string& path, void*) {
    u64 size = 0;
    if (const char* why = regular_file_size(path, size)) return file_read_failed(error, path, why);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return file_read_failed(error, path, "cannot be opened");
    bool ok;
    try {
        out->resize(size_t(size));
        ok = std::fread(out->data(), 1, out->size(), file) == out->size();
    } catch (...) {
        ok = false;
    }
    std::fclose(file);
    if (!ok) {
        out->clear();
        return file_read_failed(error, path, "read failed");
    }
    return true;
}

// Newer parsers ask for a file's size before reading it; their own answer
// opens the file, which blocks on a pipe.
[[maybe_unused]] bool regular_file_size_in_bytes(size_t* sizeOut, std::string* error, const std::string& path, void*) {
    u64 size = 0;
    if (const char* why = regular_file_size(path, size)) return file_read_failed(error, path, why);
    if (sizeOut) *sizeOut = size_t(size);
    return true;
}

// The parser opens a file to see whether it exists, which blocks on a pipe:
// only regular files exist for it.
bool regular_file_exists(const std::string& path, void*) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The parser's callbacks set one by one, so that every version's set is
// complete: 2.9 adds the size query and refuses a set with any member null.
// (Templates, so that the member and the call one version lacks are not
// looked for in the other.)
template <class Callbacks>
void set_size_query(Callbacks& callbacks) {
    if constexpr (requires { callbacks.GetFileSizeInBytes; })
        callbacks.GetFileSizeInBytes = regular_file_size_in_bytes;
}

template <class Loader>
bool install_file_callbacks(Loader& loader, const tinygltf::FsCallbacks& callbacks, std::string& error) {
    if constexpr (requires(std::string* why) { { loader.SetFsCallbacks(callbacks, why) } -> std::same_as<bool>; }) {
        std::string why;
        if (loader.SetFsCallbacks(callbacks, &why)) return true;
        error = "the parser refused the file callbacks (" + why + ")";
        return false;
    } else {
        loader.SetFsCallbacks(callbacks);
        return true;
    }
}

bool set_file_callbacks(tinygltf::TinyGLTF& loader, std::string& error) {
    tinygltf::FsCallbacks callbacks{};
    callbacks.FileExists = regular_file_exists;
    callbacks.ExpandFilePath = tinygltf::ExpandFilePath;
    callbacks.ReadWholeFile = read_whole_file;
    callbacks.WriteWholeFile = tinygltf::WriteWholeFile;
    set_size_query(callbacks);
    callbacks.user_data = nullptr;
    return install_file_callbacks(loader, callbacks, error);
}

void release_textures(const std::vector<AssetId>& textures) {
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    for (AssetId id : textures) db->release(id, true);
}

template <class T>
void destroy_on(Allocator& allocator, T* object) {
    if (!object) return;
    object->~T();
    allocator.deallocate(object);
}

template <class T>
T* create_on(Allocator& allocator) {
    void* block = allocator.allocate(sizeof(T), alignof(T));
    return block ? new (block) T() : nullptr;
}

// The parser throws on some malformed files (a standard container's range
// check, an allocation it cannot make): the exception ends here as a refused
// file with the parser's text replaced by what was thrown.
bool parse_gltf(tinygltf::TinyGLTF& loader, tinygltf::Model& model, bool binary, const Vector<u8>& bytes,
                const char* path, std::string& error, std::string& warning) {
    try {
        if (binary)
            return loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), bytes.size(),
                                               base_directory(path));
        return loader.LoadASCIIFromString(&model, &error, &warning, reinterpret_cast<const char*>(bytes.data()),
                                          bytes.size(), base_directory(path));
    } catch (const std::exception& thrown) {
        error = std::string("Malformed file (") + thrown.what() + "): " + path;
    } catch (...) {
        error = std::string("Malformed file: ") + path;
    }
    return false;
}

}  // namespace

std::string gltf_embedded_image_name(const char* path, int index, const std::string& imageName,
                                     const std::string& mimeType) {
    std::string name = path ? path : "";
    name += "_embed_image_";
    name += std::to_string(index);
    if (!imageName.empty()) {
        name += '_';
        name += imageName;
    }
    name += '.';
    if (mimeType == "image/jpeg")
        name += "jpg";
    else if (mimeType == "image/png")
        name += "png";
    else if (mimeType == "image/bmp")
        name += "bmp";
    else if (mimeType == "image/gif")
        name += "gif";
    return name;
}

bool name_gltf_embedded_image(tinygltf::Image* image, const int imageIndex, std::string* error, std::string*, int,
                              int, const unsigned char* bytes, int size, void* userData) {
    ReadContext* context = static_cast<ReadContext*>(userData);
    if (!image || !bytes || size <= 0 || !context) return false;

    // Bytes from a buffer view point into the model's buffers, which live as
    // long as the model; the parser hands them over unchecked, so the view
    // must lie inside its buffer. Any other bytes (a data URI) are the
    // parser's temporary and are copied to live as long as the model.
    const tinygltf::Model& model = *context->model;
    const u8* data = bytes;
    if (image->bufferView >= 0) {
        const size_t viewIndex = size_t(image->bufferView);
        bool inside = viewIndex < model.bufferViews.size();
        if (inside) {
            const tinygltf::BufferView& view = model.bufferViews[viewIndex];
            inside = view.buffer >= 0 && size_t(view.buffer) < model.buffers.size() &&
                     view.byteOffset <= model.buffers[size_t(view.buffer)].data.size() &&
                     view.byteLength <= model.buffers[size_t(view.buffer)].data.size() - view.byteOffset &&
                     u64(size) <= view.byteLength;
        }
        if (!inside) {
            if (error) *error += "image[" + std::to_string(imageIndex) + "] bufferView lies outside its buffer.\n";
            return false;
        }
    } else {
        context->copies.emplace_back(bytes, bytes + size);
        data = context->copies.back().data();
    }

    image->uri = gltf_embedded_image_name(context->path, imageIndex, image->name, image->mimeType);
    context->embeddedImages.push_back(imageIndex);
    AssetDB* db = AssetDB::instance();
    if (!db) return false;
    // One record per colour space: a material may use the image as colour and another as a linear map.
    AssetId ids[2];
    const u32 registered = register_memory_texture(image->uri.c_str(), AssetBlob{u32(size), const_cast<u8*>(data)}, ids);
    context->textures.insert(context->textures.end(), ids, ids + registered);
    return true;
}

bool read_gltf_file(const char* path, const char*, AssetBlob& buffer) {
    AssetDB* db = AssetDB::instance();
    if (!db || !path) return false;
    Allocator& allocator = db->allocator();

    tinygltf::TinyGLTF* loader = create_on<tinygltf::TinyGLTF>(allocator);
    tinygltf::Model* model = create_on<tinygltf::Model>(allocator);
    GltfSource* source = static_cast<GltfSource*>(allocator.allocate(sizeof(GltfSource), alignof(GltfSource)));
    if (!loader || !model || !source) {
        KIV_LOG_ERROR(kTag, "Failed to allocate the glTF parser for: %s", path);
        destroy_on(allocator, model);
        destroy_on(allocator, loader);
        allocator.deallocate(source);
        return false;
    }

    // The file's own name tells the two kinds apart, as it does for the asset
    // database: a folder named "assets.glb_dir" holds JSON files too.
    const bool binary = file_extension_lower(path) == ".glb";
    ReadContext context{path, model, {}, {}, {}};
    // Images held in the file (a buffer view or a data URI) become textures
    // over their bytes, in JSON files as in binary ones.
    loader->SetImageLoader(name_gltf_embedded_image, &context);

    std::string error;
    std::string warning;
    std::vector<GltfSparseOffsets> sparseOffsets;
    bool ok = false;
    if (set_file_callbacks(*loader, error)) {
        // The model keeps copies of everything it needs from the file's bytes.
        Vector<u8> bytes(&allocator);
        // Only regular files: opening a pipe would wait for a writer.
        const FileResult read =
            is_regular_file(path) ? read_file_to_vector(path, bytes, false) : FileResult::OpenFailed;
        if (read != FileResult::Ok) {
            error = std::string("Failed to read file: ") + path;
        } else {
            const u8* text;
            u64 length;
            json_chunk_of(bytes.data(), bytes.size(), binary, text, length);
            if (!json_depth_within(text, length, kMaxGltfJsonDepth))
                error = "JSON nested deeper than " + std::to_string(kMaxGltfJsonDepth) + " levels: " + path;
            else
                ok = parse_gltf(*loader, *model, binary, bytes, path, error, warning);
            // The parser loses some sparse byteOffsets (see gltf_sparse_offsets.cpp).
            bool sparse = false;
            for (const tinygltf::Accessor& accessor : model->accessors) sparse = sparse || accessor.sparse.isSparse;
            if (ok && sparse) sparseOffsets = read_gltf_sparse_offsets(text, length, model->accessors.size());
        }
    }

    if (!ok) {
        if (!error.empty()) KIV_LOG_WARNING(kTag, "TinyGLTF: %s", error.c_str());
        // Textures registered before the failure point at the model's bytes.
        release_textures(context.textures);
        destroy_on(allocator, model);
        destroy_on(allocator, loader);
        allocator.deallocate(source);
        return false;
    }
    if (!warning.empty()) KIV_LOG_WARNING(kTag, "TinyGLTF Warning: %s", warning.c_str());
    loader->SetImageLoader(nullptr, nullptr);
    // Image files are named by URIs: the texture requests take file paths.
    std::vector<u8> embedded(model->images.size(), 0);
    for (int index : context.embeddedImages)
        if (index >= 0 && size_t(index) < embedded.size()) embedded[size_t(index)] = 1;
    for (size_t i = 0; i < model->images.size(); ++i)
        if (!embedded[i]) model->images[i].uri = percent_decoded(model->images[i].uri);
    for (const std::string& extension : model->extensionsRequired) {
        bool applied = false;
        for (const char* known : kAppliedExtensions) applied = applied || extension == known;
        if (!applied)
            KIV_LOG_WARNING(kTag, "The file requires the glTF extension %s, which is not applied: %s",
                            extension.c_str(), path);
    }
    new (source) GltfSource{&allocator, loader, model, std::move(context.textures), std::move(context.copies), path,
                            std::move(sparseOffsets)};
    buffer = AssetBlob{u32(sizeof(GltfSource)), reinterpret_cast<u8*>(source)};
    return true;
}

// Frees what the read stage built (the texture references are the caller's
// business) and empties the buffer.
void destroy_gltf_source(GltfSource* source) {
    if (!source) return;
    Allocator& allocator = *source->owner;
    destroy_on(allocator, source->model);
    destroy_on(allocator, source->loader);
    destroy_on(allocator, source);
}
