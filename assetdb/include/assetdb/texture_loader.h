#pragma once
// Texture assets: an image becomes a TextureAsset through three stages,
// "read_texture", "load_texture" and "mip_generation", with the texture flags
// of asset_flags.h (TextureFlags) read from the record and the type's word:
//
//   name                         flags          read                load
//   image file path              -              the file's bytes    decoded (image loader entry point)
//   plain name (e.g. "a.glb_embed_0")
//                                FromMemory     nothing: the buffer decoded; the bytes stay the
//                                               holds the bytes     acquirer's
//   "arm_m:<id>:<id>:<id>" or "arm__:<id>:<id>:<id>"
//                                ArmReference   the three sources   combined into one RGBA8
//   derived name                 Empty          nothing             an empty TextureAsset that
//                                                                   another asset type fills
//
// Srgb (record or type word) decodes 8-bit images as RGBA8_SRGB; GenerateMips
// (record or type word) builds a CPU mip chain unless the record says NoMips
// or Empty. After load the record's buffer holds {pixel bytes + structure
// size, TextureAsset*}.
//
// The type also converts its payload for the disk cache (the TextureAsset cache
// form, texture_asset.h) and stamps its sources: the file, the file that holds
// an embedded image (the name before "_embed_"), or the newest of the three
// sources of an ARM reference. Empty textures have no source: they are never
// cached.
//
// An empty texture is filled by the asset that acquired it, once, while that
// asset loads. Should it be unloaded and loaded again on its own (a forced
// unload), its load stage asks that asset to fill it again: the asset types
// that make empty textures register a filler for the prefix of their names
// ("<prefix>%016llX", the hexadecimal digits the filling asset's id).
#include <span>
#include <string_view>

#include "assetdb/asset_id.h"
#include "assetdb/asset_record.h"
#include "assetdb/texture_asset.h"
#include "core/types.h"

// The three sources of an ARM reference between the read and load stages
// (allocated zeroed from the database's allocator). A null source means the
// channel has none.
struct ArmCombinData {
    TextureAsset* ao;
    TextureAsset* roughness;
    TextureAsset* metalness;
    bool metalDefault;  // the name begins "arm_m": blue is 255 without metalness, else 0
};

// Registers type texture: the three stages in order, then the deserialize,
// serialize, release and source_stamp callbacks.
void register_texture_loader();

// Fills the empty texture that the Ready asset `owner` made; false when it
// cannot (the texture is then left empty).
using EmptyTextureFiller = bool (*)(AssetId owner, TextureAsset& texture);
// Registers the filler of the empty textures whose names start with `prefix`
// (a string that lives as long as the process; a prefix registered again
// takes the new filler). At most eight prefixes.
void register_empty_texture_filler(const char* prefix, EmptyTextureFiller filler);

// Why an image did not decode, for a load result other than 0: the image
// library's reason for a decode failure (result 4), else the result's name.
const char* image_failure_text(int result);

EAssetResult read_texture(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult load_texture(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
EAssetResult mip_generation(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);

EAssetResult serialize_texture_asset(const char* uri, AssetRecord* record);
EAssetResult deserialize_texture_asset(const char* uri, AssetRecord* record);
// Destroys the payload of a Ready or Complete texture and empties the buffer.
EAssetResult release_texture_asset(const char* uri, AssetRecord* record);
u64 texture_source_stamp(const char* uri, EAssetType type, u32 flags);

// ARM reference names: "arm_m:" or "arm__:" and three ids of 16 upper-case
// hexadecimal digits separated by ':' (AO, roughness, metalness at character
// positions 6, 23 and 40; 0 for a channel without source). An id that is not
// 16 hexadecimal digits reads as 0; a name shorter than 40 characters is
// refused. Every nonzero id must name a Ready RGBA8_UNorm texture.
EAssetResult parse_arm_texture_reference(const char* name, ArmCombinData* out);
// The Ready (or Complete) texture of id when it is in the expected format,
// with "%s source texture not ready: %s" or "%s source texture is not in the
// expected format: %s" (WARNING) and Invalid Data otherwise.
EAssetResult fetch_arm_source(AssetId id, TextureAsset** out, const char* kind, ETextureFormat expected);
// The same lookup without the format test.
EAssetResult get_ready_texture(AssetId id, TextureAsset** out, const char* kind);
// One RGBA8_UNorm texture of the largest width and height among the sources:
// red from the AO texel's red, green from the roughness texel's green, blue from
// the metalness texel's blue (nearest texel; 255, 255 and 255 or 0 without a
// source), alpha 255. Rows run in parallel.
EAssetResult combine_arm_textures(const ArmCombinData* data, TextureAsset* out);

// The CPU mip chain of a 2D RGBA8 (UNorm or sRGB) texture of one level and one
// layer whose sides are both above 1: every level down to 1 x 1 is appended
// after level 0, each texel the mean of a 2 x 2 box of the level above (the
// last column or row repeated at odd sizes; sRGB texels averaged in linear
// space). The pixels grow once to twice their size and are cut to the chain's
// end. False, with the texture unchanged, for any other texture or when the
// pixels cannot grow.
bool generate_texture_mips(TextureAsset& texture);

// The decoding choices among texture flags (Srgb, NoMips) as the variant of a
// texture asset's key: one image decoded two ways is two assets, whichever
// asks first. kNoVariant when there are none (linear colour data, mips as the
// type says), so such a texture is named by its name alone.
i32 texture_variant(u32 flags);

// Registers encoded image bytes held in memory under a plain name (FromMemory,
// not loaded), once per colour space (linear, then sRGB), so that
// acquire_relative_texture can decode them either way; the ids go to `ids` and
// their number is returned (0 without a database or a name). The bytes stay
// the caller's, who releases the records that nothing loaded before they go.
u32 register_memory_texture(const char* name, const AssetBlob& bytes, AssetId ids[2]);

// Acquires (and loads) the texture that a material of a mesh file names,
// relative to the mesh's directory, for the importers, under the variant of
// its colour space (texture_variant). A texture registered from memory under
// exactly that name (FromMemory) is used as it is: the record of the asked
// colour space (made over the plain record's bytes while that one is not
// loaded yet), its id when Ready, or once loaded from Created. Otherwise the
// path joined to base_dir (an absolute path stands alone; '\' becomes '/') is
// acquired with Srgb when asked. The id when the texture is Ready, else 0 (the
// reference stays with the database); 0 for a null or empty path.
AssetId acquire_relative_texture(const char* texturePath, const char* baseDir, bool srgb);
// Whether acquire_relative_texture finds a texture to load under this name:
// one registered from memory under it (in either colour space), or a regular
// file at the joined path. Nothing is acquired, and nothing is kept in the
// string cache.
bool relative_texture_named(const char* texturePath, const char* baseDir);
// Of `readings`, names that one texture name may stand for (each a prefix of
// the first, longest first, none empty), the index of the first that
// relative_texture_named finds; readings.size() where none does. It costs
// about what looking up the first alone costs, however many there are: their
// ids are hashed in one walk of it, each folder on its path is entered once
// (PathWalk), and only a reading found so is looked up whole.
size_t first_relative_texture_named(std::span<const std::string_view> readings, const char* baseDir);
