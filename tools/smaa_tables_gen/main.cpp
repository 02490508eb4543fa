// Writes the look-up tables of the renderer's morphological anti-aliasing as
// uncompressed 8-bit grey TGA images (the texture loader reads them as RGBA
// 8-bit unorm, grey in every colour channel):
//
//   area_tex.tga    9 x 9: texel (l, r) is the blend weight across an edge for
//                   a pixel l pixels from one end of its edge run and r from
//                   the other (runs are searched up to 8 pixels each way). The
//                   edge line is taken to cross the run from one end to the
//                   other, half a pixel on each side of it, so the pixel
//                   takes the area the line cuts off it:
//                   |0.5 - (l + 0.5) / (l + r + 1)|; a run whose both ends lie
//                   out of reach is a straight edge and keeps 0.
//   search_tex.tga  1 x 1: the scale of a search step (1).
//
// Usage: kiv_smaa_tables_gen <output directory>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kMaxSearch = 8;

bool write_grey_tga(const std::string& path, int width, int height, const std::vector<unsigned char>& pixels) {
    unsigned char header[18] = {};
    header[2] = 3;  // uncompressed grey
    header[12] = static_cast<unsigned char>(width & 0xFF);
    header[13] = static_cast<unsigned char>(width >> 8);
    header[14] = static_cast<unsigned char>(height & 0xFF);
    header[15] = static_cast<unsigned char>(height >> 8);
    header[16] = 8;     // bits per pixel
    header[17] = 0x20;  // rows top to bottom
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "kiv_smaa_tables_gen: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(header, 1, sizeof(header), f) == sizeof(header) &&
                    std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kiv_smaa_tables_gen <output directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int size = kMaxSearch + 1;
    std::vector<unsigned char> area(size * size);
    for (int r = 0; r < size; ++r)
        for (int l = 0; l < size; ++l) {
            double weight = std::fabs(0.5 - (l + 0.5) / double(l + r + 1));
            if (l == kMaxSearch && r == kMaxSearch) weight = 0.0;
            area[r * size + l] = static_cast<unsigned char>(std::lround(weight * 255.0));
        }
    const std::vector<unsigned char> search = {255};
    if (!write_grey_tga(dir + "/area_tex.tga", size, size, area)) return 1;
    if (!write_grey_tga(dir + "/search_tex.tga", 1, 1, search)) return 1;
    return 0;
}
