#pragma once
// The validation layer's synchronisation checks: a hazard between recorded
// commands (a read after a write, a write after a read or a write) that no
// barrier orders is reported as a validation error, among the accesses the
// installed layer sees (which differ between Debian 12's and Debian 13's: the
// README's "Tested here and not here"). Lavapipe runs commands in submission
// order, so a missing barrier shows in no frame here; these checks are what
// finds it.
#include "address_sanitizer.h"

// Whether the rendering and bridge tests put every frame under the checks: in
// the plain build. The sanitized build runs the same tests without them (the
// layer's checks on top of the sanitizers would lengthen that run by more than
// the CI run can spare); the command tests keep theirs in both.
constexpr bool kFramesUnderSynchronisationChecks = !KIV_ADDRESS_SANITIZER;

// Switches the checks on or off for the Vulkan instances created from now on
// (the layer reads its settings when an instance is created). Devices still
// need the validation layer asked for (request_validation_layer).
void synchronisation_checks(bool on);
