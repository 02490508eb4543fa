#pragma once
// The importers this library provides, as the asset system's importer entry
// points (assetdb/importer_entry_points.h). Call register_importer_entry_points
// once before the asset system loads anything; until then every entry is null
// and the asset types that need them fail their assets with one line.
#include "assetdb/importer_entry_points.h"

// The table of this library's importers.
ImporterEntryPoints importers_library_entry_points();
// Installs that table (set_importer_entry_points).
void register_importer_entry_points();
