/*
 * Stores one process-wide set of importer entry points, replaced whole by each set call.
 */
#include "assetdb/importer_entry_points.h"

namespace {

ImporterEntryPoints gEntryPoints;

}  // namespace

void set_importer_entry_points(const ImporterEntryPoints& entryPoints) { gEntryPoints = entryPoints; }

const ImporterEntryPoints& importer_entry_points() { return gEntryPoints; }
