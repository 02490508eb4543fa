// Environment-map assets and the texture processor: the CPU mappings and face
// conversion, the four stages on the GPU (lavapipe) with their products, the
// failures, and the asset system's start and stop.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <tuple>

#include "asset_model/camera_profile_json.h"
#include "assetdb/asset_cache.h"
#include "assetdb/asset_system.h"
#include "assetdb/ibl_asset.h"
#include "assetdb/texture_processor.h"
#include "core/math/half.h"
#include "core/singleton.h"
#include "graphics/graphics_api.h"
#include "graphics/shader_library.h"
#include "hdr_files.h"
#include "texture_test_support.h"

namespace {

constexpr f32 kPi = 3.14159265f;

float3 normalize3(const float3& v) {
    const f32 l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return float3(v.x / l, v.y / l, v.z / l);
}

TEST(EnvMapMapping, ChainSizesAndDirections) {
    EXPECT_EQ(mip_chain_bytes(2048, 7), 44736512u);
    EXPECT_EQ(mip_chain_bytes(1, 7), 56u);
    EXPECT_EQ(mip_chain_bytes(16, 7), (256u + 64u + 16u + 4u + 1u + 1u + 1u) * 8u);

    // The centre of face 4 is +X at the middle of the lat-long image; the
    // centre of face 0 is -Z at a quarter.
    const float2 x = direction_to_longlat_uv(cube_face_direction(4, float2(0.5f, 0.5f)));
    EXPECT_NEAR(x.x, 0.5f, 1e-6f);
    EXPECT_NEAR(x.y, 0.5f, 1e-6f);
    const float2 z = direction_to_longlat_uv(float3(0, 0, -1));
    EXPECT_NEAR(z.x, 0.25f, 1e-6f);
    EXPECT_NEAR(z.y, 0.5f, 1e-6f);
    const float3 f0 = cube_face_direction(0, float2(0.5f, 0.5f));
    EXPECT_NEAR(f0.z, -1.0f, 1e-6f);

    // The octahedral square: centre +Y, corners -Y, u along +X, v along +Z,
    // and each point back where it came from.
    EXPECT_NEAR(env_map_direction(float2(0.5f, 0.5f)).y, 1.0f, 1e-6f);
    EXPECT_NEAR(env_map_direction(float2(0.0f, 0.0f)).y, -1.0f, 1e-6f);
    EXPECT_NEAR(env_map_direction(float2(1.0f, 0.5f)).x, 1.0f, 1e-6f);
    EXPECT_NEAR(env_map_direction(float2(0.5f, 1.0f)).z, 1.0f, 1e-6f);
    for (f32 u = 0.03f; u < 1.0f; u += 0.07f)
        for (f32 v = 0.02f; v < 1.0f; v += 0.09f) {
            const float3 d = env_map_direction(float2(u, v));
            EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-5f);
            const float2 back = env_map_uv(d);
            EXPECT_NEAR(back.x, u, 1e-4f) << u << "," << v;
            EXPECT_NEAR(back.y, v, 1e-4f) << u << "," << v;
        }
    // Equal area: the inner diamond (the upper hemisphere) is half the square.
    u32 upper = 0;
    const u32 n = 200;
    for (u32 j = 0; j < n; ++j)
        for (u32 i = 0; i < n; ++i) upper += env_map_direction(float2((i + 0.5f) / n, (j + 0.5f) / n)).y > 0.0f;
    EXPECT_NEAR(f32(upper) / f32(n * n), 0.5f, 0.01f);
    const float2 centre = env_map_uv(float3(0, 0, 0));
    EXPECT_EQ(centre.x, 0.5f);
}

class CubeFacesTest : public AssetDBTest {};

TEST_F(CubeFacesTest, LongLatImageBecomesSixFaces) {
    TextureAsset* input = TextureAsset::create(&heap());
    input->format = ETextureFormat::RGBA16_Float;
    input->dimension = ETextureDimension::Tex2D;
    input->width = 512;
    input->height = 256;
    input->depth = 1;
    input->mipCount = 1;
    ASSERT_TRUE(input->pixels.resize(512 * 256 * 8));
    // Red grows with u, green with v: each face texel reads its direction's
    // lat-long point.
    for (u32 y = 0; y < 256; ++y)
        for (u32 x = 0; x < 512; ++x) input->store(float4((x + 0.5f) / 512, (y + 0.5f) / 256, 0, 1), x, y, 0);
    TextureAsset* faces = TextureAsset::create(&heap());
    ASSERT_EQ(cubemap_longlat_to_face_array(*input, *faces), EAssetResult::Success);
    EXPECT_EQ(faces->width, 256u);
    EXPECT_EQ(faces->height, 256u);
    EXPECT_EQ(faces->depth, 6u);
    EXPECT_EQ(faces->mipCount, 1u);
    EXPECT_EQ(faces->dimension, ETextureDimension::TexCube);
    EXPECT_EQ(faces->format, ETextureFormat::RGBA16_Float);
    EXPECT_EQ(faces->pixels.size(), 3145728u);
    // Face 4 at its centre faces +X: u 0.5, v 0.5.
    const float4 c = faces->load_f4(128, 128, 4);
    EXPECT_NEAR(c.x, 0.5f, 0.01f);
    EXPECT_NEAR(c.y, 0.5f, 0.01f);
    // Face 3 looks up (+Y): v near 1 around its centre (blended with the
    // wrapped first row).
    EXPECT_GT(faces->load_f4(128, 128, 3).y, 0.9f);
    EXPECT_TRUE(log_lines().empty()) << log_text();

    // RGBA8_UNorm is refused with the assertion text; so is an image too
    // narrow for a face.
    input->format = ETextureFormat::RGBA8_UNorm;
    EXPECT_EQ(cubemap_longlat_to_face_array(*input, *faces), EAssetResult::InvalidData);
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "[ERROR][KIV][ASSERT_FAILURE] cubemap_longlat_to_face_array Only support RGBA8_SRGB "
                               "RGBA16_Float RGBA32_Float Textures."});
    input->format = ETextureFormat::RGBA32_Float;
    input->width = 1;
    EXPECT_EQ(cubemap_longlat_to_face_array(*input, *faces), EAssetResult::InvalidData);
    // An image whose texels fall short of its sizes is refused with one line
    // (not one per sample).
    input->width = 512;
    clear_log();
    EXPECT_EQ(cubemap_longlat_to_face_array(*input, *faces), EAssetResult::InvalidData);
    EXPECT_EQ(log_lines().size(), 1u);
    faces->destroy();
    input->destroy();
}

// The texture and ibl types with a Vulkan device, the renderer's shader
// library and a started texture processor.
class IblAssetTest : public TextureAssetTest {
protected:
    void SetUp() override {
        if (!std::getenv("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", "/tmp", 0);
        TextureAssetTest::SetUp();
        if (HasFatalFailure()) return;
        register_ibl_loader();
        ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
        gfx::request_validation_layer();
        mDevice = gfx::create_device(EDeviceSelection::Best, 0);
        ASSERT_NE(mDevice, nullptr);
        ASSERT_TRUE(Singleton<ShaderLibrary>::create(&heap()));
        Singleton<ShaderLibrary>::get()->set_root_path(KIV_ASSETS_DIR);
        Singleton<ShaderLibrary>::get()->load();
        ASSERT_TRUE(get_texture_processor()->init(mDevice, KIV_ASSETS_DIR)) << log_text();
        clear_log();
    }
    void TearDown() override {
        if (texture_processor_exists()) destroy_texture_processor();
        if (Singleton<AssetDB>::exists()) destroy_asset_db();
        if (Singleton<ShaderLibrary>::exists()) Singleton<ShaderLibrary>::destroy();
        if (mDevice) {
            EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u);
            EXPECT_EQ(gfx::device_get_memory_textures(mDevice), 0u);
            gfx::destroy_device(mDevice);
        }
        gfx::shutdown_backend();
        TextureAssetTest::TearDown();
    }

    // A w x h lat-long HDR image, texel (x, y) given by the function.
    template <class F>
    std::string write_hdr(const std::string& name, u32 w, u32 h, F texel) {
        std::vector<float> texels(u64(w) * h * 4);
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                const float4 c = texel(x, y);
                std::memcpy(&texels[(u64(y) * w + x) * 4], &c, 16);
            }
        return write_temp_file(name, hdr_bytes(w, h, texels.data()));
    }
    AssetId acquire_ibl(const std::string& path, u32 layout = 0) {
        return db().acquire(path.c_str(), EAssetType::IBL, kNoVariant, AssetBlob{}, layout, true);
    }
    IblAsset* ibl(AssetId id) { return static_cast<IblAsset*>(db().get_payload(id)); }
    static float4 texel_of(const TextureAsset& t, u64 index) {
        u16 h[4];
        std::memcpy(h, t.pixels.data() + index * 8, 8);
        return float4(half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3]));
    }
    static u32 entry(const IblAsset& a, u32 i) {
        u16 v;
        std::memcpy(&v, a.cdf.data() + 2 * i, 2);
        return v;
    }
    static f32 sh(const IblAsset& a, u32 coefficient, u32 channel) {
        u16 v;
        std::memcpy(&v, a.sh.data() + (3 * coefficient + channel) * 2, 2);
        return half_to_float(v);
    }
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const std::string& l : log_lines())
            if (l.rfind("[ERROR]", 0) == 0 || l.rfind("[WARNING]", 0) == 0) out.push_back(l);
        return out;
    }

    Device* mDevice = nullptr;
};

TEST_F(IblAssetTest, ConstantEnvironmentGivesConstantMapsAndOneSHTerm) {
    const float4 value(1.0f, 0.5f, 0.25f, 1.0f);
    const std::string path = write_hdr("constant.hdr", 256, 128, [&](u32, u32) { return value; });
    const AssetId id = acquire_ibl(path);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    EXPECT_TRUE(errors().empty()) << log_text();
    const IblAsset& a = *ibl(id);

    // The two textures, named after the ibl asset's id, are its dependencies.
    char name[32];
    std::snprintf(name, sizeof(name), "ibl_rad:%016llX", static_cast<unsigned long long>(id));
    EXPECT_EQ(a.radiance, make_asset_id(name, EAssetType::Texture, kNoVariant));
    std::snprintf(name, sizeof(name), "ibl_pre:%016llX", static_cast<unsigned long long>(id));
    EXPECT_EQ(a.prefiltered, make_asset_id(name, EAssetType::Texture, kNoVariant));
    const Vector<AssetId>* deps = db().find_dependencies(id);
    ASSERT_NE(deps, nullptr);
    EXPECT_EQ(deps->size(), 2u);

    for (AssetId textureId : {a.radiance, a.prefiltered}) {
        const TextureAsset& t = *texture(textureId);
        EXPECT_EQ(t.format, ETextureFormat::RGBA16_Float);
        EXPECT_EQ(t.dimension, ETextureDimension::Tex2D);
        EXPECT_EQ(t.width, 256u);
        EXPECT_EQ(t.height, 256u);
        EXPECT_EQ(t.depth, 1u);
        EXPECT_EQ(t.mipCount, 7u);
        ASSERT_EQ(t.pixels.size(), mip_chain_bytes(256, 7));
        const u64 texels = t.pixels.size() / 8;
        for (u64 i = 0; i < texels; i += 37) {
            const float4 c = texel_of(t, i);
            ASSERT_NEAR(c.x, 1.0f, 0.01f) << i;
            ASSERT_NEAR(c.y, 0.5f, 0.01f) << i;
            ASSERT_NEAR(c.z, 0.25f, 0.01f) << i;
        }
    }
    // Level 0 of the prefiltered map is the radiance map's.
    EXPECT_EQ(std::memcmp(texture(a.radiance)->pixels.data(), texture(a.prefiltered)->pixels.data(), 256 * 256 * 8), 0);

    // A uniform table: every texel and every cell equally likely.
    ASSERT_EQ(a.cdf.size(), kIblCdfBytes);
    for (u32 cell : {0u, 37u, 63u}) {
        EXPECT_EQ(entry(a, cell * 256 + 255), 65535u);
        EXPECT_NEAR(f32(entry(a, cell * 256 + 127)), 65535.0f / 2, 2.0f);
    }
    EXPECT_EQ(entry(a, 16384 + 63), 65535u);
    EXPECT_NEAR(f32(entry(a, 16384 + 31)), 65535.0f / 2, 2.0f);
    f32 mean;
    const u32 meanBits = entry(a, 16576) | entry(a, 16577) << 16;
    std::memcpy(&mean, &meanBits, 4);
    EXPECT_NEAR(mean, 0.2126f * 1.0f + 0.7152f * 0.5f + 0.0722f * 0.25f, 0.01f);
    for (u32 i = 16578; i < kIblCdfBytes / 2; i += 53) EXPECT_EQ(entry(a, i), 0u);

    // Spherical harmonics: only the constant term, c * 0.2820948 * 4 pi.
    ASSERT_EQ(a.sh.size(), kIblShBytes);
    EXPECT_NEAR(sh(a, 0, 0), 0.2820948f * 4 * kPi * 1.0f, 0.02f);
    EXPECT_NEAR(sh(a, 0, 1), 0.2820948f * 4 * kPi * 0.5f, 0.01f);
    for (u32 k = 1; k < 9; ++k) EXPECT_NEAR(sh(a, k, 0), 0.0f, 0.02f) << k;

    // The reported size: both textures' cache forms, the structure and the table.
    EXPECT_EQ(db().get_record(id).buffer.size,
              2 * (mip_chain_bytes(256, 7) + 26) + sizeof(IblAsset) + kIblCdfBytes);

    // Released: its textures go with it.
    const AssetId radiance = a.radiance;
    EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);
    EXPECT_EQ(db().get_record(radiance).type, EAssetType::Unknown);
}

TEST_F(IblAssetTest, DdsImagesInFormatsTheProcessorLacksAreConverted) {
    // BC1, BC3 and three-float DDS environments used to load without
    // image-based lighting (the processor takes four formats only). Each is a
    // constant 128 x 64 image here: its maps hold its colour.
    auto bc1_block = [](u16 colour) {
        std::string b;
        b.append(reinterpret_cast<const char*>(&colour), 2);
        b.append(reinterpret_cast<const char*>(&colour), 2);
        return b + std::string(4, '\0');
    };
    const u32 blocks = 32 * 16;
    std::string bc1, bc3, rgb32;
    for (u32 i = 0; i < blocks; ++i) {
        bc1 += bc1_block(u16(31 << 11));                                          // red
        bc3 += std::string("\xFF\xFF", 2) + std::string(6, '\0') + bc1_block(u16(63 << 5));  // opaque green
    }
    for (u32 i = 0; i < 128 * 64; ++i)
        for (f32 v : {2.0f, 0.5f, 0.25f}) rgb32.append(reinterpret_cast<const char*>(&v), 4);
    const struct {
        const char* name;
        u32 dxgi;
        const std::string& data;
        float3 colour;
    } cases[] = {{"bc1.dds", 71, bc1, float3(1, 0, 0)},
                 {"bc3.dds", 77, bc3, float3(0, 1, 0)},
                 {"rgb32.dds", 6, rgb32, float3(2, 0.5f, 0.25f)}};
    for (const auto& c : cases) {
        const AssetId id = acquire_ibl(write_temp_file(c.name, dds_dx10_bytes(128, 64, c.dxgi, c.data)));
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << c.name << log_text();
        const TextureAsset& radiance = *texture(ibl(id)->radiance);
        EXPECT_EQ(radiance.width, 128u) << c.name;
        for (u64 i : {u64(0), u64(128 * 64 + 77), u64(128 * 128 - 1)}) {
            const float4 t = texel_of(radiance, i);
            EXPECT_NEAR(t.x, c.colour.x, 0.01f) << c.name << " " << i;
            EXPECT_NEAR(t.y, c.colour.y, 0.01f) << c.name << " " << i;
            EXPECT_NEAR(t.z, c.colour.z, 0.01f) << c.name << " " << i;
        }
        EXPECT_NEAR(sh(*ibl(id), 0, 1), 0.2820948f * 4 * kPi * c.colour.y, 0.02f) << c.name;
        db().release(id, true);
    }
    EXPECT_TRUE(errors().empty()) << log_text();
    // A format no conversion knows is refused with one line naming the file.
    const std::string uint = write_temp_file("uint.dds", dds_dx10_bytes(4, 4, 3, std::string(4 * 4 * 16, '\1')));
    const AssetId refused = acquire_ibl(uint);
    EXPECT_EQ(db().get_record(refused).status, EAssetStatus::Failed);
    EXPECT_EQ(count_lines("[ERROR][ASSETDB] IBL images of texture format 45 cannot be prepared: " + uint), 1u)
        << log_text();
    db().release(refused, true);
}

TEST_F(IblAssetTest, Bc6hEnvironmentsLightLikeTheSameImageInHalfFloats) {
    // A 128 x 64 sky, one colour per 4 x 4 block: bright and bluish above the
    // horizon with a warm band around +X, dim below. Written once as RGBA16
    // floats and once in BC6H (unsigned and signed), each block a constant
    // BC6H block of the nearest 10-bit endpoint (about 31 half steps apart
    // unsigned, 62 signed): both must light alike within that quantization.
    const u32 w = 128, h = 64;
    const auto colourOf = [](u32 bx, u32 by) {
        const f32 around = 0.5f + 0.5f * std::cos(2 * kPi * (f32(bx) + 0.5f) / 32);
        if (by < 8) return float3(0.6f + 1.5f * around, 0.8f + 0.5f * around, 1.6f - 0.1f * f32(by));
        return float3(0.05f + 0.02f * f32(by - 8), 0.04f, 0.03f + 0.1f * around);
    };
    std::string halves;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const float3 c = colourOf(x / 4, y / 4);
            for (f32 v : {c.x, c.y, c.z, 1.0f}) {
                const u16 bits = float_to_half(v);
                halves.append(reinterpret_cast<const char*>(&bits), 2);
            }
        }
    // The 10-bit endpoint whose decoded half is nearest to v's half.
    const auto endpoint = [](f32 v, bool isSigned) {
        const f64 bits = float_to_half(v);
        const f64 x = isSigned ? std::round((bits - 31) / 62) : std::round((bits - 15) / 31);
        return u32(std::clamp(x, 0.0, isSigned ? 510.0 : 1022.0));
    };
    std::string unsignedBlocks, signedBlocks;
    for (u32 by = 0; by < h / 4; ++by)
        for (u32 bx = 0; bx < w / 4; ++bx) {
            const float3 c = colourOf(bx, by);
            unsignedBlocks += bc6h_constant_block(endpoint(c.x, false), endpoint(c.y, false), endpoint(c.z, false));
            signedBlocks += bc6h_constant_block(endpoint(c.x, true), endpoint(c.y, true), endpoint(c.z, true));
        }

    const AssetId reference = acquire_ibl(write_temp_file("sky_rgba16f.dds", dds_dx10_bytes(w, h, 10, halves)));
    ASSERT_EQ(db().get_record(reference).status, EAssetStatus::Ready) << log_text();
    const IblAsset& ref = *ibl(reference);
    // The reference has light to compare: strong constant and directional
    // terms.
    ASSERT_GT(sh(ref, 0, 2), 1.0f);
    ASSERT_GT(std::fabs(sh(ref, 1, 0)), 1.0f);
    ASSERT_GT(std::fabs(sh(ref, 3, 0)), 0.5f);
    for (const auto& [name, dxgi, blocks] : {std::tuple{"sky_bc6h_uf16.dds", 95u, unsignedBlocks},
                                              std::tuple{"sky_bc6h_sf16.dds", 96u, signedBlocks}}) {
        SCOPED_TRACE(name);
        const AssetId id = acquire_ibl(write_temp_file(name, dds_dx10_bytes(w, h, dxgi, blocks)));
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        const IblAsset& a = *ibl(id);
        // The nine diffuse coefficients, each within 1.5% of the channel's
        // constant term (the quantization moves them by up to 0.5%).
        for (u32 k = 0; k < 9; ++k)
            for (u32 c = 0; c < 3; ++c)
                EXPECT_NEAR(sh(a, k, c), sh(ref, k, c), 0.015f * std::fabs(sh(ref, 0, c)) + 0.002f)
                    << "coefficient " << k << " channel " << c;
        // The radiance maps texel by texel, within the quantization.
        const TextureAsset& radiance = *texture(a.radiance);
        const TextureAsset& refRadiance = *texture(ref.radiance);
        ASSERT_EQ(radiance.pixels.size(), refRadiance.pixels.size());
        for (u64 i = 0; i < u64(w) * w; i += 97) {
            const float4 got = texel_of(radiance, i), want = texel_of(refRadiance, i);
            ASSERT_NEAR(got.x, want.x, 0.035f * want.x + 1e-3f) << i;
            ASSERT_NEAR(got.y, want.y, 0.035f * want.y + 1e-3f) << i;
            ASSERT_NEAR(got.z, want.z, 0.035f * want.z + 1e-3f) << i;
        }
        db().release(id, true);
    }
    db().release(reference, true);
    EXPECT_TRUE(errors().empty()) << log_text();

    // A BC6H environment cut short fails with the decoder's result and one
    // line naming it.
    const std::string cut = unsignedBlocks.substr(0, unsignedBlocks.size() - 1);
    const std::string cutPath = write_temp_file("cut_bc6h.dds", dds_dx10_bytes(w, h, 95, cut));
    const AssetId refused = acquire_ibl(cutPath);
    EXPECT_EQ(db().get_record(refused).status, EAssetStatus::Failed);
    EXPECT_EQ(db().get_record(refused).result, EAssetResult::InvalidData);
    EXPECT_EQ(errors(), std::vector<std::string>{"[ERROR][ASSETDB] Failed to load environment map: " + cutPath +
                                                 " - Invalid Data"});
    db().release(refused, true);
}

TEST_F(IblAssetTest, SkyAboveGroundAndABrightSpotWhereItIs) {
    // Top half of the image bright (the sky), bottom dark, and a small hot
    // spot at u 0.5 (+X) just above the horizon.
    const auto radianceAt = [](u32 x, u32 y) {
        if (x >= 126 && x < 130 && y >= 56 && y < 60) return float4(200, 200, 200, 1);
        return y < 64 ? float4(1, 1, 1, 1) : float4(0.01f, 0.01f, 0.01f, 1);
    };
    const std::string path = write_hdr("sky.hdr", 256, 128, radianceAt);
    const AssetId id = acquire_ibl(path);
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const IblAsset& a = *ibl(id);
    const TextureAsset& radiance = *texture(a.radiance);
    // +Y (the square's centre) is sky, -Y (a corner) ground.
    EXPECT_NEAR(texel_of(radiance, 128 * 256 + 128).x, 1.0f, 0.01f);
    EXPECT_NEAR(texel_of(radiance, 0).x, 0.01f, 0.001f);
    // The nine coefficients against an integration of the image itself
    // (its top row up, its middle column facing +X).
    double expected[9] = {};
    for (u32 y = 0; y < 128; ++y)
        for (u32 x = 0; x < 256; ++x) {
            const double phi = (x + 0.5) / 256 * 2 * kPi - kPi, elevation = kPi / 2 - (y + 0.5) / 128 * kPi;
            const double dx = std::cos(elevation) * std::cos(phi), dy = std::sin(elevation),
                         dz = std::cos(elevation) * std::sin(phi);
            const double w = radianceAt(x, y).x * std::cos(elevation) * (2 * kPi / 256) * (kPi / 128);
            const double basis[9] = {0.2820948,
                                     0.48860252 * dy,
                                     0.48860252 * dz,
                                     0.48860252 * dx,
                                     1.0925485 * dx * dy,
                                     1.0925485 * dy * dz,
                                     0.31539157 * (3 * dz * dz - 1),
                                     1.0925485 * dx * dz,
                                     0.54627424 * (dx * dx - dy * dy)};
            for (u32 k = 0; k < 9; ++k) expected[k] += w * basis[k];
        }
    for (u32 k = 0; k < 9; ++k) EXPECT_NEAR(sh(a, k, 0), expected[k], 0.03 * expected[0]) << "coefficient " << k;
    EXPECT_GT(sh(a, 1, 0), 0.5f);  // light from above

    // The table favours the cell of the hot spot.
    const float2 uv = env_map_uv(normalize3(float3(1.0f, 0.05f, 0.0f)));
    const u32 gx = u32(uv.x * 128), gy = u32(uv.y * 128);
    const u32 cell = (gy / 16) * 8 + gx / 16;
    const u32 below = cell == 0 ? 0 : entry(a, 16384 + cell - 1);
    const f32 pCell = f32(entry(a, 16384 + cell) - below) / 65535.0f;
    EXPECT_GT(pCell, 0.1f) << "cell " << cell;
    // Every cell keeps some probability.
    for (u32 c = 0; c < 64; ++c) EXPECT_GT(entry(a, 16384 + c), c == 0 ? 0u : entry(a, 16384 + c - 1));

    // The rough levels of the prefiltered map spread the spot: level 6 near
    // +X is brighter than the sky elsewhere at the horizon.
    const TextureAsset& prefiltered = *texture(a.prefiltered);
    u64 offset = 0;
    for (u32 level = 0; level < 6; ++level) offset += u64(256 >> level) * (256 >> level);
    const u32 side = 256 >> 6;
    const float2 spot = env_map_uv(float3(1, 0.05f, 0));
    const float2 away = env_map_uv(float3(-1, 0.05f, 0));
    const f32 near = texel_of(prefiltered, offset + u32(spot.y * side) * side + u32(spot.x * side)).x;
    const f32 far = texel_of(prefiltered, offset + u32(away.y * side) * side + u32(away.x * side)).x;
    EXPECT_GT(near, far);
    EXPECT_TRUE(errors().empty()) << log_text();
}

// The sampling table read as the renderer reads it (env_map.glsl, run on the
// GPU by a probe): it is a distribution, draws follow the map's luminance, and
// the density a draw reports is the one env_cdf_pdf gives for its direction
// and integrates to one over the sphere.
TEST_F(IblAssetTest, SamplingTableDrawsDirectionsWithTheDensityItReports) {
    // Sky 1, ground 0.25 and a spot of 20 above the horizon at +X.
    const auto radianceAt = [](u32 x, u32 y) {
        if (x >= 120 && x < 136 && y >= 50 && y < 60) return float4(20, 20, 20, 1);
        return y < 64 ? float4(1, 1, 1, 1) : float4(0.25f, 0.25f, 0.25f, 1);
    };
    const AssetId id = acquire_ibl(write_hdr("sampled.hdr", 256, 128, radianceAt));
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const IblAsset& a = *ibl(id);

    // Each cell's distribution and that of the cells rise (every texel and
    // every cell keeps some probability) and end at 65535.
    for (u32 c = 0; c <= 64; ++c) {
        const u32 first = c < 64 ? c * 256u : 16384u, count = c < 64 ? 256u : 64u;
        ASSERT_GT(entry(a, first), 0u) << c;
        for (u32 i = 1; i < count; ++i) ASSERT_GT(entry(a, first + i), entry(a, first + i - 1)) << c << " " << i;
        EXPECT_EQ(entry(a, first + count - 1), 65535u) << c;
    }

    ShaderLibrary library(&heap());
    library.set_root_path(KIV_ASSETDB_TEST_SHADERS_DIR);
    library.load();
    ComputeShader* probe = gfx::create_compute_shader(mDevice, library.get_shader(0));
    ASSERT_NE(probe, nullptr) << log_text();
    constexpr u32 kCount = 1u << 16;
    std::vector<float4> randoms(kCount);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (float4& r : randoms) r = float4(uniform(rng), uniform(rng), uniform(rng), uniform(rng));
    GraphicsBuffer* table = gfx::create_graphics_buffer(mDevice, kIblCdfBytes, 4, EGraphicsBufferType::Upload, 0, nullptr);
    GraphicsBuffer* input = gfx::create_graphics_buffer(mDevice, kCount * 16u, 16, EGraphicsBufferType::Upload, 0, nullptr);
    GraphicsBuffer* output = gfx::create_graphics_buffer(mDevice, kCount * 32u, 16, EGraphicsBufferType::Default, 0, nullptr);
    GraphicsBuffer* readback = gfx::create_graphics_buffer(mDevice, kCount * 32u, 16, EGraphicsBufferType::Readback, 0, nullptr);
    ASSERT_TRUE(table && input && output && readback);
    gfx::graphics_buffer_upload(table, a.cdf.data(), kIblCdfBytes, 0);
    gfx::graphics_buffer_upload(input, randoms.data(), kCount * 16u, 0);
    TextureProcessor& processor = *get_texture_processor();
    u32 push[16] = {kCount};
    gfx::cmdb_reset(processor.mCommandBuffer);
    gfx::cmdb_set_compute_shader_push_constants(processor.mCommandBuffer, probe, push);
    gfx::cmdb_set_compute_shader_buffer(processor.mCommandBuffer, probe, "_EnvMapCDFBuffer", table);
    gfx::cmdb_set_compute_shader_buffer(processor.mCommandBuffer, probe, "_RandomBuffer", input);
    gfx::cmdb_set_compute_shader_buffer(processor.mCommandBuffer, probe, "_ResultBufferRW", output);
    gfx::cmdb_dispatch(processor.mCommandBuffer, probe, kCount / 64, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(processor.mCommandBuffer, output);
    gfx::cmdb_copy_graphics_buffer(processor.mCommandBuffer, output, 0, readback, 0, kCount * 32u);
    ASSERT_EQ(gfx::submit_and_wait(processor.mQueue, processor.mCommandBuffer), EQueueResult::Success);
    std::vector<float4> results(kCount * 2u);
    const void* mapped = gfx::graphics_buffer_map(readback);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(results.data(), mapped, kCount * 32u);
    gfx::graphics_buffer_unmap(readback);
    for (GraphicsBuffer* b : {table, input, output, readback}) gfx::destroy_graphics_buffer(b);
    gfx::destroy_compute_shader(probe);

    // The luminance of the radiance map above the horizon, against the whole
    // (every texel covers the same solid angle).
    const TextureAsset& radiance = *texture(a.radiance);
    double upper = 0.0, all = 0.0;
    for (u32 y = 0; y < radiance.height; ++y)
        for (u32 x = 0; x < radiance.width; ++x) {
            const float4 c = texel_of(radiance, u64(y) * radiance.width + x);
            const f32 l = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
            all += l;
            if (env_map_direction(float2((x + 0.5f) / radiance.width, (y + 0.5f) / radiance.height)).y > 0.0f) upper += l;
        }

    u32 agreeing = 0, above = 0;
    double sphere = 0.0, hemisphere = 0.0;
    for (u32 i = 0; i < kCount; ++i) {
        const float4 drawn = results[2 * i];
        const f32 evaluated = results[2 * i + 1].x;
        ASSERT_TRUE(std::isfinite(drawn.w) && drawn.w > 0.0f) << i;
        ASSERT_NEAR(drawn.x * drawn.x + drawn.y * drawn.y + drawn.z * drawn.z, 1.0f, 1e-4f) << i;
        agreeing += std::fabs(evaluated - drawn.w) <= 1e-4f * drawn.w;
        above += drawn.y > 0.0f;
        // Estimates of the sphere's and the upper hemisphere's solid angle.
        sphere += 1.0 / drawn.w;
        if (drawn.y > 0.0f) hemisphere += 1.0 / drawn.w;
    }
    // Only draws at a texel's very edge may land in the neighbour.
    EXPECT_GT(agreeing, kCount - kCount / 200) << agreeing;
    EXPECT_NEAR(f64(above) / kCount, upper / all, 0.01);
    EXPECT_NEAR(sphere / kCount, 4.0 * kPi, 0.03 * 4.0 * kPi);
    EXPECT_NEAR(hemisphere / kCount, 2.0 * kPi, 0.03 * 2.0 * kPi);
    EXPECT_NEAR(f64(results[1].y), all / (f64(radiance.width) * radiance.height), 0.05 * all / (f64(radiance.width) * radiance.height));
    EXPECT_TRUE(errors().empty()) << log_text();
}

TEST(EnvMapMapping, RadianceMapSizeFollowsTheImageWithinTheDeviceLimits) {
    DeviceLimits limits;
    limits.maxStorageBufferRange = u64(1) << 27;
    limits.maxImageDimension2D = 16384;
    // The image's width, at least 64, wherever the device allows it.
    for (u32 width : {64u, 100u, 2048u, 2049u, 2560u, 3000u}) EXPECT_EQ(radiance_map_size(width, limits), width);
    EXPECT_EQ(radiance_map_size(16, limits), kIblMinRadianceSize);
    // Beyond 128 MiB of storage buffer: the largest side whose chain fits.
    const u32 largest = radiance_map_size(8192, limits);
    EXPECT_LE(mip_chain_bytes(largest, kIblMipCount), limits.maxStorageBufferRange);
    EXPECT_GT(mip_chain_bytes(largest + 1, kIblMipCount), limits.maxStorageBufferRange);
    EXPECT_GT(largest, 3000u);
    EXPECT_EQ(radiance_map_size(4096, limits), largest);
    // A device of 4 GiB buffers keeps 8192; one of 1024-texel textures caps there.
    limits.maxStorageBufferRange = 0xFFFFFFFFull;
    EXPECT_EQ(radiance_map_size(8192, limits), 8192u);
    limits.maxImageDimension2D = 1024;
    EXPECT_EQ(radiance_map_size(2048, limits), 1024u);
}

TEST_F(IblAssetTest, RadianceMapTakesTheImageWidthUpToTheDeviceLimit) {
    // Wider than the 2048 texels every device used to be held to: the map
    // keeps the width. Far wider than this device allows (lavapipe's storage
    // buffers reach 128 MiB): the largest side it allows, with one warning
    // that names both.
    const DeviceLimits limits = gfx::device_limits(mDevice);
    for (const u32 width : {2560u, 16384u}) {
        TextureAsset* input = TextureAsset::create(&heap());
        input->format = ETextureFormat::RGBA32_Float;
        input->dimension = ETextureDimension::Tex2D;
        input->width = width;
        input->height = 2;
        input->depth = 1;
        input->mipCount = 1;
        ASSERT_TRUE(input->pixels.resize(width * 2 * 16));
        for (u32 y = 0; y < 2; ++y)
            for (u32 x = 0; x < width; ++x) input->store(float4(2, 2, 2, 1), x, y, 0);
        TextureAsset* out = TextureAsset::create(&heap());
        clear_log();
        ASSERT_TRUE(get_texture_processor()->build_radiance_map(*input, *out)) << log_text();
        const u32 expected = radiance_map_size(width, limits);
        EXPECT_EQ(out->width, expected);
        EXPECT_EQ(out->height, expected);
        EXPECT_EQ(out->pixels.size(), mip_chain_bytes(expected, kIblMipCount));
        EXPECT_NEAR(texel_of(*out, u64(expected) * expected / 2 + expected / 3).x, 2.0f, 0.01f);
        if (width == 2560) {
            EXPECT_EQ(expected, 2560u);
            EXPECT_TRUE(errors().empty()) << log_text();
        } else {
            EXPECT_LT(expected, width);
            EXPECT_EQ(errors(), std::vector<std::string>{
                                    "[WARNING][ASSETDB] TextureProcessor: An environment image 16384 texels wide is "
                                    "prepared as a radiance map of " +
                                    std::to_string(expected) + " texels per side, the largest this device allows."});
        }
        out->destroy();
        input->destroy();
    }
}

TEST_F(IblAssetTest, WideHdrMapsAreReadAtTheLargestRadianceMapTheDeviceAllows) {
    // A lat-long HDR image wider than the radiance map this device allows is
    // read row by row at that map's width, with one line naming both sizes:
    // the largest published maps (16384 x 8192, 1.5 GiB of float RGB) load
    // and hold the light of the same sky at 512 x 256. The device is held to
    // radiance maps of 512 texels per side (storage buffers of that chain's
    // bytes), so that the maps are prepared quickly; lavapipe's own limit
    // (about 3547) takes the same path.
    const AssetId small = acquire_ibl(write_temp_file("sky_512.hdr", sky_and_sun_hdr(512, 256)));
    ASSERT_EQ(db().get_record(small).status, EAssetStatus::Ready) << log_text();
    EXPECT_TRUE(errors().empty()) << log_text();
    get_texture_processor()->mLimits.maxStorageBufferRange = mip_chain_bytes(512, kIblMipCount);
    const u32 side = 512;
    for (const u32 width : {1024u, 16384u}) {
        SCOPED_TRACE(width);
        clear_log();
        const std::string path = write_temp_file("sky_" + std::to_string(width) + ".hdr",
                                                 sky_and_sun_hdr(width, width / 2));
        const AssetId id = acquire_ibl(path);
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        const std::string size = std::to_string(width) + " x " + std::to_string(width / 2);
        EXPECT_EQ(errors(), std::vector<std::string>{"[WARNING][ASSETDB] The environment map " + path + " (" + size +
                                                     " texels) is read at " + std::to_string(side) + " x " +
                                                     std::to_string(std::lround(side / 2.0)) +
                                                     " texels: its radiance map is " + std::to_string(side) +
                                                     " texels per side, the largest this device allows."});
        const IblAsset& a = *ibl(id);
        const TextureAsset& radiance = *texture(a.radiance);
        EXPECT_EQ(radiance.width, side);
        EXPECT_EQ(texture(a.prefiltered)->width, side);
        // +Y (the square's centre) is sky, -Y (a corner) ground.
        const float3 sky = rgbe_value(kHdrSky), ground = rgbe_value(kHdrGround);
        const float4 up = texel_of(radiance, u64(side / 2) * side + side / 2);
        EXPECT_NEAR(up.x, sky.x, 0.01f);
        EXPECT_NEAR(up.z, sky.z, 0.01f);
        EXPECT_NEAR(texel_of(radiance, 0).x, ground.x, 0.01f);
        // The same light as the small map, the sun included.
        for (u32 k = 0; k < 9; ++k)
            for (u32 c = 0; c < 3; ++c)
                EXPECT_NEAR(sh(a, k, c), sh(*ibl(small), k, c), 0.02f * sh(*ibl(small), 0, c)) << k << " " << c;
        db().release(id, true);
    }

    // Such a map cut short fails with the line that says so and why.
    clear_log();
    const std::string whole = sky_and_sun_hdr(16384, 8192);
    const std::string path = write_temp_file("sky_cut.hdr", whole.substr(0, whole.size() / 2));
    const AssetId cut = acquire_ibl(path);
    EXPECT_EQ(db().get_record(cut).status, EAssetStatus::Failed);
    EXPECT_EQ(db().get_record(cut).buffer.data, nullptr);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "[WARNING][ASSETDB] The environment map " + path +
                                " (16384 x 8192 texels) is read at 512 x 256 texels: its radiance map is 512 texels "
                                "per side, the largest this device allows.",
                            "[ERROR][ASSETDB] Failed to load environment map: " + path + " - bad RLE data in HDR"}));
}

TEST_F(IblAssetTest, ColumnLayoutIsACube) {
    // Six 16 x 16 faces stacked vertically, face f of red f + 1: the cube's
    // layer order is +X, -X, +Y, -Y, +Z, -Z. The map is at least 64 texels wide.
    const std::string path =
        write_hdr("column.hdr", 16, 96, [](u32, u32 y) { return float4(f32(y / 16 + 1), 0, 0, 1); });
    const AssetId id = acquire_ibl(path, u32(EEnvMapLayout::Column));
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const TextureAsset& radiance = *texture(ibl(id)->radiance);
    EXPECT_EQ(radiance.width, 64u);
    EXPECT_EQ(radiance.mipCount, 7u);
    const auto at = [&](const float3& d) {
        const float2 uv = env_map_uv(d);
        return texel_of(radiance, u32(uv.y * 64) * 64 + u32(uv.x * 64)).x;
    };
    EXPECT_NEAR(at(float3(1, 0.1f, 0.1f)), 1.0f, 0.01f);
    EXPECT_NEAR(at(float3(-1, 0.1f, 0.1f)), 2.0f, 0.01f);
    EXPECT_NEAR(at(float3(0.1f, 1, 0.1f)), 3.0f, 0.01f);
    EXPECT_NEAR(at(float3(0.1f, -1, 0.1f)), 4.0f, 0.01f);
    EXPECT_NEAR(at(float3(0.1f, 0.1f, 1)), 5.0f, 0.01f);
    EXPECT_NEAR(at(float3(0.1f, 0.1f, -1)), 6.0f, 0.01f);
    EXPECT_TRUE(errors().empty()) << log_text();
}

TEST_F(IblAssetTest, ColumnImageWithMipLevelsUsesItsFirstLevelFaces) {
    // A DDS column of six 16 x 16 faces with three levels: texel i of the
    // file holds i, so green (i >> 8) is the face number throughout level 0.
    const std::string path = write_temp_file("column.dds", dds_rgba8_bytes(16, 96, 3, 1));
    const AssetId id = acquire_ibl(path, u32(EEnvMapLayout::Column));
    ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
    const TextureAsset& radiance = *texture(ibl(id)->radiance);
    const auto green = [&](const float3& d) {
        const float2 uv = env_map_uv(d);
        return texel_of(radiance, u32(uv.y * 64) * 64 + u32(uv.x * 64)).y;
    };
    const float3 faces[6] = {float3(1, 0.1f, 0.1f), float3(-1, 0.1f, 0.1f), float3(0.1f, 1, 0.1f),
                             float3(0.1f, -1, 0.1f), float3(0.1f, 0.1f, 1), float3(0.1f, 0.1f, -1)};
    const f32 one = green(faces[1]);
    EXPECT_GT(one, 0.0f);
    EXPECT_EQ(green(faces[0]), 0.0f);
    // Faces 2 to 5 hold 2 to 5 (small values decode linearly, sRGB or not).
    for (u32 f = 2; f < 6; ++f) EXPECT_NEAR(green(faces[f]), f * one, 0.02f * f * one) << "face " << f;
    EXPECT_TRUE(errors().empty()) << log_text();
}

TEST_F(IblAssetTest, TinyAndOddSizedImagesGiveWholeConstantMaps) {
    // Resampled up to the smallest map, or kept at an odd or non-power-of-two
    // width (the centre texel of an odd map looks straight up).
    struct Case { u32 w, h, side; };
    for (const Case c : {Case{1, 1, 64}, Case{3, 2, 64}, Case{129, 65, 129}, Case{300, 150, 300}}) {
        clear_log();
        const std::string name = "size" + std::to_string(c.w) + ".hdr";
        const AssetId id = acquire_ibl(write_hdr(name, c.w, c.h, [](u32, u32) { return float4(3, 2, 1, 1); }));
        ASSERT_EQ(db().get_record(id).status, EAssetStatus::Ready) << c.w << "\n" << log_text();
        for (AssetId textureId : {ibl(id)->radiance, ibl(id)->prefiltered}) {
            const TextureAsset& t = *texture(textureId);
            ASSERT_EQ(t.width, c.side);
            ASSERT_EQ(t.pixels.size(), mip_chain_bytes(c.side, 7));
            for (u64 i = 0; i < t.pixels.size() / 8; ++i) {
                const float4 v = texel_of(t, i);
                ASSERT_NEAR(v.x, 3.0f, 0.01f) << c.w << " texel " << i;
                ASSERT_NEAR(v.z, 1.0f, 0.01f) << c.w << " texel " << i;
            }
        }
        EXPECT_NEAR(sh(*ibl(id), 0, 0), 0.2820948f * 4 * kPi * 3.0f, 0.05f) << c.w;
        EXPECT_TRUE(errors().empty()) << log_text();
        db().release(id, true);
    }
}

TEST_F(IblAssetTest, NonFiniteAndNegativeTexelsGiveFiniteResults) {
    TextureProcessor& processor = *get_texture_processor();
    TextureAsset* input = TextureAsset::create(&heap());
    input->format = ETextureFormat::RGBA32_Float;
    input->dimension = ETextureDimension::Tex2D;
    input->width = 128;
    input->height = 64;
    input->depth = 1;
    input->mipCount = 1;
    ASSERT_TRUE(input->pixels.resize(128 * 64 * 16));
    const f32 hostile[] = {NAN, INFINITY, -INFINITY, 1e30f, -5.0f};
    f32* f = reinterpret_cast<f32*>(input->pixels.data());
    for (u32 i = 0; i < 128 * 64 * 4; ++i) f[i] = i % 7 == 0 ? hostile[(i / 7) % 5] : 1.0f;
    TextureAsset* radiance = TextureAsset::create(&heap());
    TextureAsset* prefiltered = TextureAsset::create(&heap());
    Vector<u8> cdf(&heap()), sh(&heap());
    ASSERT_TRUE(processor.build_radiance_map(*input, *radiance));
    ASSERT_TRUE(processor.build_env_map_cdf(*radiance, cdf));
    ASSERT_TRUE(processor.convolve_env_map(*radiance, cdf, *prefiltered));
    ASSERT_TRUE(processor.project_env_map_sh(*radiance, cdf, sh));
    // No infinity or NaN half anywhere (exponent bits all set), nothing negative.
    const auto finite_halves = [](const u8* data, u64 count) {
        for (u64 i = 0; i < count; ++i) {
            u16 h;
            std::memcpy(&h, data + 2 * i, 2);
            if ((h & 0x7C00u) == 0x7C00u) return false;
        }
        return true;
    };
    for (const TextureAsset* t : {radiance, prefiltered}) {
        EXPECT_TRUE(finite_halves(t->pixels.data(), t->pixels.size() / 2));
        for (u64 i = 0; i < t->pixels.size() / 8; i += 5) EXPECT_GE(texel_of(*t, i).x, 0.0f) << i;
    }
    EXPECT_TRUE(finite_halves(sh.data(), kIblShBytes / 2));
    for (u32 c = 0; c < 64; ++c) {
        u16 last;
        std::memcpy(&last, cdf.data() + (c * 256 + 255) * 2, 2);
        EXPECT_EQ(last, 65535u) << c;
    }
    f32 mean;
    std::memcpy(&mean, cdf.data() + 16576 * 2, 4);
    EXPECT_TRUE(std::isfinite(mean));
    cdf.release();
    sh.release();
    prefiltered->destroy();
    radiance->destroy();
    input->destroy();
    EXPECT_TRUE(errors().empty()) << log_text();
}

TEST_F(IblAssetTest, OtherLayoutsAndBadFilesFail) {
    const std::string path = write_hdr("cross.hdr", 64, 32, [](u32, u32) { return float4(1, 1, 1, 1); });
    const AssetId id = acquire_ibl(path, u32(EEnvMapLayout::HorizontalCross));
    EXPECT_EQ(db().get_record(id).status, EAssetStatus::Failed);
    EXPECT_EQ(db().get_record(id).result, EAssetResult::InvalidData);
    EXPECT_EQ(db().get_record(id).buffer.data, nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{"[ERROR][ASSETDB] IBL conversion only supports longlat layout for now."});
    // The two textures it acquired are gone.
    char name[32];
    std::snprintf(name, sizeof(name), "ibl_rad:%016llX", static_cast<unsigned long long>(id));
    EXPECT_EQ(db().get_record(make_asset_id(name, EAssetType::Texture, kNoVariant)).type, EAssetType::Unknown);
    EXPECT_EQ(db().release(id, true).status, EAssetStatus::Empty);

    // A missing file fails quietly with the file result; one that does not
    // decode with the decoder's result and one line giving its reason.
    // Nothing stays allocated.
    clear_log();
    const AssetId missing = acquire_ibl(temp_dir() + "/missing.hdr");
    EXPECT_EQ(db().get_record(missing).result, EAssetResult::URINotFound);
    EXPECT_TRUE(errors().empty()) << log_text();
    const std::string garbagePath = write_temp_file("garbage.hdr", "#?RADIANCE\nnonsense");
    const AssetId garbage = acquire_ibl(garbagePath);
    EXPECT_EQ(db().get_record(garbage).status, EAssetStatus::Failed);
    EXPECT_EQ(db().get_record(garbage).buffer.data, nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{"[ERROR][ASSETDB] Failed to load environment map: " + garbagePath +
                                                 " - unsupported format"});
}

TEST_F(IblAssetTest, ProcessorRefusesWhatItCannotPrepare) {
    TextureProcessor& processor = *get_texture_processor();
    TextureAsset* input = TextureAsset::create(&heap());
    TextureAsset* out = TextureAsset::create(&heap());
    input->format = ETextureFormat::RGBA32_Float;
    input->dimension = ETextureDimension::Tex2D;
    input->width = 64;
    input->height = 32;
    input->depth = 1;
    input->mipCount = 1;
    ASSERT_TRUE(input->pixels.resize(64 * 32 * 16 - 1));  // one byte short
    EXPECT_FALSE(processor.build_radiance_map(*input, *out));
    input->format = ETextureFormat::BC1_RGB_UNorm;  // no texel size known here
    EXPECT_FALSE(processor.build_radiance_map(*input, *out));
    EXPECT_EQ(errors().size(), 2u) << log_text();
    EXPECT_EQ(out->width, 0u);

    // Only radiance maps of its own making go on to the other operations.
    Vector<u8> cdf(&heap());
    EXPECT_FALSE(processor.build_env_map_cdf(*input, cdf));
    EXPECT_FALSE(processor.convolve_env_map(*input, cdf, *out));
    EXPECT_FALSE(processor.project_env_map_sh(*input, cdf, cdf));
    EXPECT_EQ(cdf.size(), 0u);
    input->destroy();
    out->destroy();

    // A second init replaces the GPU objects of the first (none is left
    // behind when the device goes, see TearDown).
    EXPECT_TRUE(processor.init(mDevice, KIV_ASSETS_DIR));
    EXPECT_TRUE(processor.ready());

    // Without a device the processor makes nothing and is not ready.
    TextureProcessor idle(&heap());
    EXPECT_TRUE(idle.startup());
    EXPECT_FALSE(idle.init(nullptr, KIV_ASSETS_DIR));
    EXPECT_FALSE(idle.ready());
    idle.shutdown();
}

class AssetSystemTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        // The system makes its own database.
        destroy_asset_db();
    }
    // A Vulkan device, the renderer's shader library and the importers, for the
    // stages that fill textures on the GPU.
    void start_gpu(Device** device) {
        if (!std::getenv("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", "/tmp", 0);
        ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
        *device = gfx::create_device(EDeviceSelection::Best, 0);
        ASSERT_NE(*device, nullptr);
        ASSERT_TRUE(Singleton<ShaderLibrary>::create(&heap()));
        Singleton<ShaderLibrary>::get()->set_root_path(KIV_ASSETS_DIR);
        Singleton<ShaderLibrary>::get()->load();
        register_importer_entry_points();
    }
    void stop_gpu(Device* device) {
        set_importer_entry_points(ImporterEntryPoints{});
        Singleton<ShaderLibrary>::destroy();
        gfx::destroy_device(device);
        gfx::shutdown_backend();
    }
};

TEST_F(AssetSystemTest, StartsEveryTypeAndStopsInReverse) {
    for (int round = 0; round < 2; ++round) {
        clear_log();
        start_asset_system(heap(), "", nullptr, nullptr);
        EXPECT_EQ(log_lines(),
                  std::vector<std::string>{"[ERROR][KIV][ASSERT_FAILURE] AssetDB: Shader library not started."});
        ASSERT_TRUE(Singleton<AssetDB>::exists());
        for (EAssetType type : {EAssetType::Binary, EAssetType::Primitive, EAssetType::Texture, EAssetType::Sampler,
                                EAssetType::IBL, EAssetType::Material, EAssetType::Mesh, EAssetType::Scene,
                                EAssetType::GaussianField, EAssetType::SparseGrid, EAssetType::CapturedDataset,
                                EAssetType::LUT, EAssetType::CameraProfile})
            EXPECT_NE(db().find_stages(type), nullptr) << u32(type);
        EXPECT_EQ(db().find_stages(EAssetType::Animation), nullptr);
        EXPECT_EQ(db().find_stages(EAssetType::IBL)->size(), 4u);
        ASSERT_TRUE(texture_processor_exists());
        EXPECT_FALSE(get_texture_processor()->ready());
        // Without a cache directory the cache exists with its default root and
        // the database never consults it.
        ASSERT_NE(get_asset_cache(), nullptr);
        EXPECT_FALSE(db().cache_enabled());
        stop_asset_system();
        EXPECT_FALSE(Singleton<AssetDB>::exists());
        EXPECT_FALSE(texture_processor_exists());
        EXPECT_FALSE(Singleton<AssetCache>::exists());
    }

    // With a cache directory, caching is on.
    ASSERT_TRUE(Singleton<ShaderLibrary>::create(&heap()));
    clear_log();
    start_asset_system(heap(), "", nullptr, (temp_dir() + "/cache").c_str());
    EXPECT_TRUE(log_lines().empty()) << log_text();
    EXPECT_TRUE(db().cache_enabled());
    stop_asset_system();
    Singleton<ShaderLibrary>::destroy();

    // Stopping what is not started only reports it.
    clear_log();
    stop_asset_system();
    EXPECT_FALSE(log_lines().empty());
    for (const std::string& line : log_lines())
        EXPECT_EQ(line, "[ERROR][KIV][ASSERT_FAILURE] Singleton not initialized.");
}

TEST_F(AssetSystemTest, RepeatedStartAndStopWithADeviceLeaveNothingBehind) {
    Device* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_gpu(&device));
    std::vector<float> texels(64 * 32 * 4, 1.0f);
    const std::string path = write_temp_file("sky.hdr", hdr_bytes(64, 32, texels.data()));
    for (int round = 0; round < 2; ++round) {
        clear_log();
        start_asset_system(heap(), KIV_ASSETS_DIR, device, nullptr);
        ASSERT_TRUE(get_texture_processor()->ready()) << log_text();
        // An environment map still loaded when the system stops goes with it.
        const AssetId id = db().acquire(path.c_str(), EAssetType::IBL, kNoVariant, AssetBlob{}, 0, true);
        EXPECT_EQ(db().get_record(id).status, EAssetStatus::Ready) << log_text();
        stop_asset_system();
        EXPECT_EQ(gfx::device_get_memory_buffers(device), 0u);
        EXPECT_EQ(gfx::device_get_memory_textures(device), 0u);
        // Only the line of the auto-destroyed asset (its textures go with it).
        EXPECT_EQ(log_lines().size(), 1u) << log_text();
        EXPECT_EQ(count_lines("[WARNING][ASSETDB] Auto-destroying asset [" + std::to_string(id) +
                              "] during shutdown: " + path), 1u) << log_text();
    }
    stop_gpu(device);
}

TEST_F(AssetSystemTest, TexturesFilledByOtherAssetsWithACacheFolder) {
    // With a cache folder, environment maps and distorted camera profiles used
    // to log "Assertion failed: offset < mBuff.size ..." for every empty
    // texture the cache tried to store. Those textures are never cached, the
    // database knows their filled size, and a forced unload and load gives
    // them their contents back.
    Device* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_gpu(&device));
    std::vector<float> texels(64 * 32 * 4);
    for (u32 i = 0; i < 64 * 32; ++i) {
        texels[4 * i + 0] = f32(i % 64) / 16.0f;  // a gradient, so that contents can be told apart
        texels[4 * i + 1] = 1.0f;
        texels[4 * i + 2] = f32(i / 64) / 8.0f;
        texels[4 * i + 3] = 1.0f;
    }
    const std::string sky = write_temp_file("sky.hdr", hdr_bytes(64, 32, texels.data()));
    CameraProfileAsset lens;
    lens.lens.distortion.k1 = 0.02f;
    String text(&heap());
    ASSERT_TRUE(write_camera_profile_json(lens, text, true));
    const std::string profile = write_temp_file("lens.json", std::string(text.c_str(), text.length())) + ":1.5000";
    const std::string cache = temp_dir() + "/cache";

    start_asset_system(heap(), KIV_ASSETS_DIR, device, cache.c_str());
    const AssetId ibl = db().acquire(sky.c_str(), EAssetType::IBL, kNoVariant, AssetBlob{}, 0, true);
    f32 aspect = 1.5f;
    u32 aspectBits;
    std::memcpy(&aspectBits, &aspect, 4);
    const AssetId camera = db().acquire(profile.c_str(), EAssetType::CameraProfile, kNoVariant, AssetBlob{}, aspectBits, true);
    ASSERT_EQ(db().get_record(ibl).status, EAssetStatus::Ready) << log_text();
    ASSERT_EQ(db().get_record(camera).status, EAssetStatus::Ready) << log_text();
    auto reported = [&] {
        u32 n = 0;
        for (const std::string& line : log_lines()) n += line.rfind("[ERROR]", 0) == 0 || line.rfind("[WARNING]", 0) == 0;
        return n;
    };
    EXPECT_EQ(reported(), 0u) << log_text();
    // Nothing of theirs is in the cache (nothing at all: there is no other texture).
    EXPECT_FALSE(std::filesystem::exists(cache + "/textures")) << "an empty texture was cached";

    const IblAsset& a = *static_cast<IblAsset*>(db().get_payload(ibl));
    const AssetId table =
        static_cast<CameraProfileAsset*>(db().get_payload(camera))->lens.distortion.lutAssetId;
    ASSERT_NE(table, 0u);
    struct Filled {
        AssetId id;
        u64 bytes;
    };
    const Filled filled[] = {{a.radiance, mip_chain_bytes(64, kIblMipCount)},
                             {a.prefiltered, mip_chain_bytes(64, kIblMipCount)},
                             {table, 256u * 4u}};
    std::vector<std::vector<u8>> contents;
    for (const Filled& f : filled) {
        const AssetRecord& record = db().get_record(f.id);
        EXPECT_EQ(record.buffer.size, f.bytes + sizeof(TextureAsset)) << decode_asset_id(f.id).name;
        const TextureAsset& t = *reinterpret_cast<const TextureAsset*>(record.buffer.data);
        contents.emplace_back(t.pixels.data(), t.pixels.data() + t.pixels.size());
    }
    // Unloaded and loaded again on their own: the same contents. The
    // prefiltered map first, while the radiance map it is made from is gone.
    db().unload(a.radiance, true);
    db().unload(a.prefiltered, true);
    db().unload(table, true);
    for (const AssetId id : {a.prefiltered, a.radiance, table}) db().load(id, 0);
    for (u32 i = 0; i < 3; ++i) {
        const AssetRecord& record = db().get_record(filled[i].id);
        ASSERT_EQ(record.status, EAssetStatus::Ready) << i;
        EXPECT_EQ(record.buffer.size, filled[i].bytes + sizeof(TextureAsset)) << i;
        const TextureAsset& t = *reinterpret_cast<const TextureAsset*>(record.buffer.data);
        ASSERT_EQ(t.pixels.size(), contents[i].size()) << i;
        // The prefiltering draws the same samples every time.
        EXPECT_EQ(std::memcmp(t.pixels.data(), contents[i].data(), contents[i].size()), 0) << i;
    }
    EXPECT_EQ(reported(), 0u) << log_text();
    EXPECT_FALSE(std::filesystem::exists(cache + "/textures"));

    db().release(camera, true);
    db().release(ibl, true);
    stop_asset_system();
    stop_gpu(device);
}

}  // namespace

