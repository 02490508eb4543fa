#pragma once
// Sampler assets: a SamplerDesc described entirely by the asset's name, a list
// of keywords joined by '_' applied from left to right (a later keyword
// overrides an earlier one of its kind):
//
//   linear                        filter Linear
//   point, nearest                filter Point
//   aniso4, aniso8, aniso16       filter Anisotropic, maxAnisotropy 4, 8, 16
//   wrap, repeat                  U, V and W Wrap
//   mirror                        U, V and W Mirror
//   clamp                         U, V and W Clamp
//   border                        U, V and W Border
//   mirror-once                   U, V and W MirrorOnce
//   sampler                       nothing
//   anything else                 WARNING "Unknown sampler keyword %s." (tag "Sampler Factory")
//
// Keywords match whole and case-sensitively. "default_sampler" gives the
// defaults (Linear, Wrap, anisotropy 1, levels 0 to 15, border (0, 0, 0, 1));
// names never change the levels or the border colour, and maxAnisotropy keeps
// its value when a later keyword picks another filter. An empty piece ends the
// list: a name that begins with '_' gives the defaults, and two '_' in a row
// keep only the words before them.
#include "assetdb/asset_record.h"
#include "core/string.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/sampler_desc.h"

// Registers type sampler: the stage "load_sampler" and the release callback.
void register_sampler_loader();

EAssetResult load_sampler(const char* uri, AssetRecord* record, u32 typeFlags, u32 globalFlags);
// Frees the payload (whatever the status) and empties the buffer.
EAssetResult release_sampler_asset(const char* uri, AssetRecord* record);

// The description of a sampler name (rules above), built on the calling
// thread's scratch memory.
void parse_sampler_description(const char* name, SamplerDesc* out);

// Appends to out (Strings on out's allocator) the pieces of text between the
// delimiters, from the left, stopping at the first empty piece. A null text
// gives nothing; a null or empty delimiter never occurs (the text is one piece).
void split_string(const char* text, const char* delimiter, Vector<String>& out);
// At the first delimiter: before = the text up to it, after = the text behind
// it; without one, before = the whole text and after is empty.
void split_first(const char* text, const char* delimiter, String& before, String& after);
