#pragma once
// The importers this library provides, as the asset system's importer entry
// points (assetdb/importer_entry_points.h). Call register_importer_entry_points
// once before the asset system loads anything; the entries of importers that
// do not exist yet (URDF) stay null, and the asset types that
// need them fail their assets with one line.
#include "assetdb/importer_entry_points.h"

// The table of this library's importers.
ImporterEntryPoints importers_library_entry_points();
// Installs that table (set_importer_entry_points).
void register_importer_entry_points();
