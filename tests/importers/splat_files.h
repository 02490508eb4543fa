#pragma once
// Builders of the splat files the importer tests feed: PLY files of any
// format and property set, SPZ payloads, and gzip compression.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/types.h"

// A PLY file of one element "vertex" (after the extra header lines and body
// bytes of elements before it), every property of the given type.
struct PlyFileLayout {
    std::string format = "binary_little_endian";  // or "ascii", "binary_big_endian"
    std::string type = "float";
    std::vector<std::string> properties;
    std::vector<std::vector<double>> rows;
    std::string before;      // header lines of elements before "vertex"
    std::string beforeBody;  // their body bytes
    std::string vertexCount; // as written in the header; the row count when empty
};

inline void append_binary(std::string& out, const std::string& type, double value, bool bigEndian) {
    unsigned char bytes[8];
    size_t size = 0;
    const auto put = [&](const auto v) {
        size = sizeof(v);
        std::memcpy(bytes, &v, size);
    };
    if (type == "float") put(float(value));
    else if (type == "double") put(value);
    else if (type == "uchar") put(u8(value));
    else if (type == "char") put(i8(value));
    else if (type == "short") put(i16(value));
    else if (type == "ushort") put(u16(value));
    else if (type == "int") put(i32(value));
    else if (type == "uint") put(u32(value));
    if (bigEndian)
        for (size_t i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
    out.append(reinterpret_cast<const char*>(bytes), size);
}

inline std::string ply_file(const PlyFileLayout& layout) {
    std::string text = "ply\nformat " + layout.format + " 1.0\ncomment made by the importer tests\n" + layout.before;
    text += "element vertex " + (layout.vertexCount.empty() ? std::to_string(layout.rows.size()) : layout.vertexCount) + "\n";
    for (const std::string& name : layout.properties) text += "property " + layout.type + " " + name + "\n";
    text += "end_header\n" + layout.beforeBody;
    for (const std::vector<double>& row : layout.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (layout.format == "ascii") {
                char number[64];
                std::snprintf(number, sizeof(number), "%.9g", row[i]);
                text += number;
                text += i + 1 < row.size() ? " " : "\n";
            } else {
                append_binary(text, layout.type, row[i], layout.format == "binary_big_endian");
            }
        }
    }
    return text;
}

// The property order of the files written by 3D gaussian splatting trainers,
// with `rest` f_rest properties.
inline std::vector<std::string> splat_properties(unsigned rest) {
    std::vector<std::string> names = {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"};
    for (unsigned i = 0; i < rest; ++i) names.push_back("f_rest_" + std::to_string(i));
    for (const char* n : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
        names.push_back(n);
    return names;
}

// One splat's values in the order of splat_properties.
struct PlySplat {
    double position[3];
    double dc[3];
    std::vector<double> rest;
    double opacity;
    double scale[3];
    double rot[4];
    std::vector<double> row() const {
        std::vector<double> r = {position[0], position[1], position[2], 0, 0, 1, dc[0], dc[1], dc[2]};
        r.insert(r.end(), rest.begin(), rest.end());
        r.push_back(opacity);
        r.insert(r.end(), scale, scale + 3);
        r.insert(r.end(), rot, rot + 4);
        return r;
    }
};

// One SPZ point before quantisation is undone: the raw column bytes.
struct SpzPoint {
    i32 position[3] = {0, 0, 0};  // 24-bit fixed point
    u8 alpha = 255;
    u8 color[3] = {128, 128, 128};
    u8 scale[3] = {160, 160, 160};
    u8 rotation[4] = {0, 0, 0, 0xC0};  // v3: largest component w, others 0; v2 uses the first three
    std::vector<u8> sh;                // 3 x coefficients per channel, interleaved
};

inline std::string spz_payload(u32 version, u8 shDegree, u8 fractionalBits, const std::vector<SpzPoint>& points,
                               u32 numPoints = 0xFFFFFFFFu, u32 magic = 0x5053474Eu) {
    const u32 n = numPoints == 0xFFFFFFFFu ? u32(points.size()) : numPoints;
    const u32 shBytes = shDegree == 0 ? 0 : shDegree == 1 ? 9 : shDegree == 2 ? 24 : 45;
    std::string out;
    const auto put32 = [&](u32 v) {
        for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    put32(magic);
    put32(version);
    put32(n);
    out.push_back(char(shDegree));
    out.push_back(char(fractionalBits));
    out.push_back(0);
    out.push_back(0);
    for (const SpzPoint& p : points)
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < 3; ++i) out.push_back(char((u32(p.position[a]) >> (8 * i)) & 0xFF));
    for (const SpzPoint& p : points) out.push_back(char(p.alpha));
    for (const SpzPoint& p : points) out.append(reinterpret_cast<const char*>(p.color), 3);
    for (const SpzPoint& p : points) out.append(reinterpret_cast<const char*>(p.scale), 3);
    for (const SpzPoint& p : points) out.append(reinterpret_cast<const char*>(p.rotation), version == 2 ? 3 : 4);
    for (const SpzPoint& p : points) {
        std::vector<u8> sh = p.sh;
        sh.resize(shBytes, 128);
        out.append(reinterpret_cast<const char*>(sh.data()), sh.size());
    }
    return out;
}

// data compressed as one stream with the given zlib window bits: 31 gzip,
// 15 zlib, -15 raw deflate.
inline std::string deflate_stream(const std::string& data, int windowBits = 31) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, uLong(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
inline std::string gzip(const std::string& data) { return deflate_stream(data, 31); }

inline const u8* bytes_of(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }
