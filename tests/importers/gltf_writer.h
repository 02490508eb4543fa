#pragma once
// A small glTF writer for tests: a document with one buffer, written as JSON
// (the buffer as a data URI) or as the binary container. The importers' tests
// build malformed files with it; the rendering tests build scenes' meshes.
#include <string>
#include <vector>

#include "core/types.h"

inline std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const u32 v = u32(u8(bytes[i])) << 16 | u32(u8(bytes[i + 1])) << 8 | u8(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        const u32 v = u32(u8(bytes[i])) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const u32 v = u32(u8(bytes[i])) << 16 | u32(u8(bytes[i + 1])) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// A glTF document with one buffer: parts are added as JSON texts, binary data
// through add_view / add_accessor.
struct GltfWriter {
    std::string bin;
    std::vector<std::string> views, accessors, meshes, nodes, materials, images, textures, scenes;
    std::string extra;  // further top-level members, each followed by ','

    template <class T>
    int add_view(const std::vector<T>& values, int stride = 0) {
        return add_view_bytes(std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)),
                              stride);
    }
    int add_view_bytes(const std::string& bytes, int stride = 0) {
        while (bin.size() % 4) bin += '\0';
        std::string v = "{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
                        ",\"byteLength\":" + std::to_string(bytes.size());
        if (stride) v += ",\"byteStride\":" + std::to_string(stride);
        views.push_back(v + "}");
        bin += bytes;
        return int(views.size()) - 1;
    }
    int add_accessor(int view, int componentType, size_t count, const char* type, const std::string& more = "") {
        accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" +
                            std::to_string(componentType) + ",\"count\":" + std::to_string(count) + ",\"type\":\"" +
                            type + "\"" + more + "}");
        return int(accessors.size()) - 1;
    }
    template <class T>
    int add_data(const std::vector<T>& values, int componentType, size_t count, const char* type) {
        return add_accessor(add_view(values), componentType, count, type);
    }

    static std::string list(const std::vector<std::string>& items) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
        return out + "]";
    }
    // The JSON text; the buffer as a data URI, or (binary) without a URI.
    std::string json(bool binary = false) const {
        std::string j = "{\"asset\":{\"version\":\"2.0\"}," + extra;
        auto member = [&](const char* name, const std::vector<std::string>& items) {
            if (!items.empty()) j += std::string("\"") + name + "\":" + list(items) + ",";
        };
        member("scenes", scenes);
        member("nodes", nodes);
        member("meshes", meshes);
        member("materials", materials);
        member("textures", textures);
        member("images", images);
        member("accessors", accessors);
        member("bufferViews", views);
        if (!bin.empty()) {
            j += "\"buffers\":[{\"byteLength\":" + std::to_string(bin.size());
            if (!binary) j += ",\"uri\":\"data:application/octet-stream;base64," + base64(bin) + "\"";
            j += "}],";
        }
        j.back() = '}';
        return j;
    }
    // The binary container: header, JSON chunk and (when there is data) BIN chunk.
    std::string glb() const {
        std::string text = json(true);
        while (text.size() % 4) text += ' ';
        std::string data = bin;
        while (data.size() % 4) data += '\0';
        std::string out = "glTF";
        auto u32le = [&](u32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        const u32 total = u32(12 + 8 + text.size() + (data.empty() ? 0 : 8 + data.size()));
        u32le(2);
        u32le(total);
        u32le(u32(text.size()));
        u32le(0x4E4F534A);
        out += text;
        if (!data.empty()) {
            u32le(u32(data.size()));
            u32le(0x004E4942);
            out += data;
        }
        return out;
    }
};

// Component types.
constexpr int kGltfU8 = 5121, kGltfU16 = 5123, kGltfU32 = 5125, kGltfFloat = 5126, kGltfDouble = 5130;
