// Gaussian splats from PLY files in the 3D-gaussian-splatting layout.
#include <cmath>
#include <cstdio>

#include "core/log.h"
#include "importers/gaussian_splats.h"
#include "importers/ply_reader.h"

namespace {

constexpr const char* kTag = "PLY Importer";

// Requested values, in this order.
constexpr u32 kPosition = 0;   // x, y, z
constexpr u32 kRotation = 3;   // rot_0..3 (w, x, y, z)
constexpr u32 kScale = 7;      // scale_0..2 (log)
constexpr u32 kDc = 10;        // f_dc_0..2
constexpr u32 kRest = 13;      // f_rest_0 .. f_rest_(3U - 1), channel by channel
constexpr u32 kFixedProperties = 14;  // with opacity last

struct SplatRows {
    GaussianField* field;
    u32 restPerChannel;  // U: 0, 3, 8 or 15
    bool outOfMemory;
};

bool begin_rows(void* user, u32 rowCount) {
    SplatRows& rows = *static_cast<SplatRows*>(user);
    if (!rows.field->splats.resize(rowCount)) {
        rows.outOfMemory = true;
        return false;
    }
    return true;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The higher-order coefficients of one colour channel (c[k] for k = 1 to 15,
// in band order) turned from the file's Z-up axes to Y-up, as positions are
// turned: evaluated in the Y-up direction (y, z, x) they give what the file's
// coefficients give in the direction (x, y, z). The axis change maps each
// band onto itself; the numbers follow the basis of the renderer's
// evaluation (rendering/spherical_harmonics.h).
void sh_z_up_to_y_up_a(float c[kSplatShCoefficients]) {
    constexpr float kHalfSqrt3 = 0.8660254f;  // sqrt(3) / 2
    constexpr float kA = 0.7905694f;          // sqrt(10) / 4
    constexpr float kB = 0.6123724f;          // sqrt(6) / 4
    constexpr float kQ = 0.9682458f;          // sqrt(15) / 4
    float o[kSplatShCoefficients];
    o[0] = c[0];
    o[1] = -c[2];
    o[2] = -c[3];
    o[3] = c[1];
    o[4] = -c[5];
    o[5] = c[7];
    o[6] = -0.5f * c[6] + kHalfSqrt3 * c[8];
    o[7] = -c[4];
    o[8] = -kHalfSqrt3 * c[6] - 0.5f * c[8];
    o[9] = kA * c[12] + kB * c[14];
    o[10] = c[10];
    o[11] = kB * c[12] - kA * c[14];
    o[12] = kB * c[13] - kA * c[15];
    o[13] = kQ * c[9] - 0.25f * c[11];
    o[14] = kA * c[13] + kB * c[15];
    o[15] = -0.25f * c[9] - kQ * c[11];
    for (u32 k = 0; k < kSplatShCoefficients; ++k) c[k] = o[k];
}

void read_row(void* user, u32 row, const float* v) {
    const SplatRows& rows = *static_cast<const SplatRows*>(user);
    const u32 u = rows.restPerChannel;
    GaussianSplat& splat = rows.field->splats.data()[row];

    splat.position = float3_z_up_to_y_up_a(float3(v[kPosition], v[kPosition + 1], v[kPosition + 2]));
    // (w, x, y, z) in the file.
    const quaternion q = quaternion_normalize(
        quaternion(v[kRotation + 1], v[kRotation + 2], v[kRotation + 3], v[kRotation]));
    splat.rotation = quaternion_z_up_to_y_up_a(q);
    splat.scale = float3_z_up_to_y_up_a(float3(std::fabs(std::exp(v[kScale])), std::fabs(std::exp(v[kScale + 1])),
                                               std::fabs(std::exp(v[kScale + 2]))));
    // Channel by channel in the file: f_rest_(c U + k - 1) is coefficient k
    // of channel c.
    for (u32 c = 0; c < 3; ++c) {
        float coefficients[kSplatShCoefficients];
        coefficients[0] = v[kDc + c];
        for (u32 k = 1; k < kSplatShCoefficients; ++k) coefficients[k] = k <= u ? v[kRest + c * u + k - 1] : 0.0f;
        sh_z_up_to_y_up_a(coefficients);
        // + 0 keeps a zero that the turn negated at +0: what a file lacks stays 0.
        for (u32 k = 0; k < kSplatShCoefficients; ++k) splat.sh[3 * k + c] = float_to_half(coefficients[k] + 0.0f);
    }
    splat.opacity = sigmoid(v[kRest + 3 * u]);
    splat.reserved = 0;
}

}  // namespace

bool import_ply_gaussian_splats(const u8* data, u32 size, GaussianField& field) {
    field.splats.clear();
    PlyFile file;
    // A header that does not parse leaves no element: the property lookups
    // below fail and report it.
    file.parse_header(data, size);

    const u32 rest = count_ply_sh_rest_properties(file);
    const u32 u = rest >= 45 ? 15 : rest >= 24 ? 8 : rest >= 9 ? 3 : 0;

    const char* fixedNames[] = {"x", "y", "z", "rot_0", "rot_1", "rot_2", "rot_3",
                                "scale_0", "scale_1", "scale_2", "f_dc_0", "f_dc_1", "f_dc_2"};
    u32 properties[kFixedProperties + 45];
    u32 count = 0;
    bool found = true;
    const i32 vertex = file.find_element("vertex");
    const auto request = [&](const char* name) {
        const i32 index = vertex >= 0 ? file.find_property(u32(vertex), name) : -1;
        if (index < 0) found = false;
        properties[count++] = index < 0 ? 0 : u32(index);
    };
    for (const char* name : fixedNames) request(name);
    char name[24];
    for (u32 i = 0; i < 3 * u; ++i) {
        std::snprintf(name, sizeof(name), "f_rest_%u", i);
        request(name);
    }
    request("opacity");

    SplatRows rows{&field, u, false};
    const PlyRowSink sink{begin_rows, read_row, &rows};
    if (found && file.read_element(u32(vertex), properties, count, sink)) return true;

    field.splats.release();
    if (rows.outOfMemory)
        KIV_LOG_WARNING(kTag, "Not enough memory for %u splats.", file.elements()[u32(vertex)].count);
    else
        KIV_LOG_WARNING(kTag, "The ply importer didn't found all the expected data.");
    return false;
}
