#pragma once
// Joining the file names under which assets are acquired. An asset's name is
// its identity in the database, so one file must be named one way whichever
// scene, mesh or material names it: "dir//assets/./big.png" and
// "dir/assets/big.png" are the same texture.
#include "core/string.h"
#include "core/types.h"

// The parts joined in order into `out`, each starting where the one before
// ends; a part that is an absolute path (is_absolute_scene_path) starts the
// path afresh, dropping the parts before it. Null and empty parts add nothing.
// The result is written in generic form:
//   - '/' and '\' both separate and are written '/'; a run of separators is
//     one separator, a leading network root ("//server") keeps its two;
//   - "." elements are dropped ("./a" is "a");
//   - ".." elements stay as written: "a/b/.." is not folded into "a", since b
//     may be a symbolic link and its parent another folder than a; links are
//     never resolved;
//   - a separator at the end of the last part stays (it names a folder);
//   - a path made of "." elements only is ".", and nothing at all is "".
// So two names give one result only when they name one file on every file
// system. False when `out` cannot grow (out is then empty).
bool join_asset_path(const char* const* parts, u32 count, String& out);
